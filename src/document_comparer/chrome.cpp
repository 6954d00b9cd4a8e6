/*
 * Completes and tidies what surrounds the compared text in a redline package: the settings, web
 * settings, font table and theme parts, their relationships, custom properties, and two details of
 * the main part's paragraphs. The merges add and do not replace, so what the redline already holds
 * wins over the modified document's version. The two paragraph functions match paragraphs between
 * documents by w14:paraId and screen the raw text for that name first, which spares a parse when
 * it cannot help. No state is kept between calls; results go into the package or tree passed in,
 * or come back as new text, with nullopt meaning the old text stands.
 */
#include "document_comparer/chrome.h"

#include <array>
#include <map>
#include <set>
#include <vector>

#include "document_comparer/ids.h"
#include "document_comparer/inputs.h"
#include "document_comparer/styles.h"
#include "namespaces.h"
#include "util/bytes.h"
#include "xmllinq/parse.h"
#include "xmllinq/serialize.h"

namespace document_comparer {

// Stored as it stands when the redline has no settings part, so it must remain a complete XML
// document. The default tab stop of 720 is in twentieths of a point: 36 points, or half an inch.
const std::string_view FACTORY_SETTINGS_XML =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<w:settings xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">\n"
    "  <w:zoom w:percent=\"100\"/>\n"
    "  <w:defaultTabStop w:val=\"720\"/>\n"
    "  <w:characterSpacingControl w:val=\"doNotCompress\"/>\n"
    "  <w:compat/>\n"
    "</w:settings>";
const std::string_view FACTORY_WEB_SETTINGS_XML =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<w:webSettings xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">\n"
    "  <w:optimizeForBrowser/>\n"
    "  <w:allowPNG/>\n"
    "</w:webSettings>";
// The panose, charset, family and pitch values let an application choose a similar font where the
// named one is not installed.
const std::string_view FACTORY_FONT_TABLE_XML =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<w:fonts xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">\n"
    "  <w:font w:name=\"Calibri\"><w:panose1 w:val=\"020F0502020204030204\"/><w:charset w:val=\"00\"/>"
    "<w:family w:val=\"swiss\"/><w:pitch w:val=\"variable\"/></w:font>\n"
    "  <w:font w:name=\"Times New Roman\"><w:panose1 w:val=\"02020603050405020304\"/><w:charset w:val=\"00\"/>"
    "<w:family w:val=\"roman\"/><w:pitch w:val=\"variable\"/></w:font>\n"
    "  <w:font w:name=\"Arial\"><w:panose1 w:val=\"020B0604020202020204\"/><w:charset w:val=\"00\"/>"
    "<w:family w:val=\"swiss\"/><w:pitch w:val=\"variable\"/></w:font>\n"
    "</w:fonts>";
// Word's Office theme: colours, the Aptos font scheme and the format
// scheme, on one line after the declaration.
const std::string_view FACTORY_THEME_XML =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<a:theme xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" name=\"Office Theme\">"
    "<a:themeElements><a:clrScheme name=\"Office\"><a:dk1><a:sysClr val=\"windowText\" lastClr=\"000000\"/>"
    "</a:dk1><a:lt1><a:sysClr val=\"window\" lastClr=\"FFFFFF\"/></a:lt1><a:dk2><a:srgbClr val=\"0E2841\"/>"
    "</a:dk2><a:lt2><a:srgbClr val=\"E8E8E8\"/></a:lt2><a:accent1><a:srgbClr val=\"156082\"/></a:accent1>"
    "<a:accent2><a:srgbClr val=\"E97132\"/></a:accent2><a:accent3><a:srgbClr val=\"196B24\"/></a:accent3>"
    "<a:accent4><a:srgbClr val=\"0F9ED5\"/></a:accent4><a:accent5><a:srgbClr val=\"A02B93\"/></a:accent5>"
    "<a:accent6><a:srgbClr val=\"4EA72E\"/></a:accent6><a:hlink><a:srgbClr val=\"467886\"/></a:hlink>"
    "<a:folHlink><a:srgbClr val=\"96607D\"/></a:folHlink></a:clrScheme><a:fontScheme name=\"Office\">"
    "<a:majorFont><a:latin typeface=\"Aptos Display\" panose=\"02110004020202020204\"/><a:ea typeface=\"\"/>"
    "<a:cs typeface=\"\"/><a:font script=\"Jpan\" typeface=\"游ゴシック Light\"/>"
    "<a:font script=\"Hang\" typeface=\"맑은 고딕\"/><a:font script=\"Hans\" typeface=\"等线 Light\"/>"
    "<a:font script=\"Hant\" typeface=\"新細明體\"/><a:font script=\"Arab\" typeface=\"Times New Roman\"/>"
    "<a:font script=\"Hebr\" typeface=\"Times New Roman\"/><a:font script=\"Thai\" typeface=\"Angsana New\"/>"
    "<a:font script=\"Ethi\" typeface=\"Nyala\"/><a:font script=\"Beng\" typeface=\"Vrinda\"/>"
    "<a:font script=\"Gujr\" typeface=\"Shruti\"/><a:font script=\"Khmr\" typeface=\"MoolBoran\"/>"
    "<a:font script=\"Knda\" typeface=\"Tunga\"/><a:font script=\"Guru\" typeface=\"Raavi\"/>"
    "<a:font script=\"Cans\" typeface=\"Euphemia\"/><a:font script=\"Cher\" typeface=\"Plantagenet Cherokee\"/>"
    "<a:font script=\"Yiii\" typeface=\"Microsoft Yi Baiti\"/>"
    "<a:font script=\"Tibt\" typeface=\"Microsoft Himalaya\"/><a:font script=\"Thaa\" typeface=\"MV Boli\"/>"
    "<a:font script=\"Deva\" typeface=\"Mangal\"/><a:font script=\"Telu\" typeface=\"Gautami\"/>"
    "<a:font script=\"Taml\" typeface=\"Latha\"/><a:font script=\"Syrc\" typeface=\"Estrangelo Edessa\"/>"
    "<a:font script=\"Orya\" typeface=\"Kalinga\"/><a:font script=\"Mlym\" typeface=\"Kartika\"/>"
    "<a:font script=\"Laoo\" typeface=\"DokChampa\"/><a:font script=\"Sinh\" typeface=\"Iskoola Pota\"/>"
    "<a:font script=\"Mong\" typeface=\"Mongolian Baiti\"/><a:font script=\"Viet\" typeface=\"Times New Roman\"/>"
    "<a:font script=\"Uigh\" typeface=\"Microsoft Uighur\"/><a:font script=\"Geor\" typeface=\"Sylfaen\"/>"
    "<a:font script=\"Armn\" typeface=\"Arial\"/><a:font script=\"Bugi\" typeface=\"Leelawadee UI\"/>"
    "<a:font script=\"Bopo\" typeface=\"Microsoft JhengHei\"/>"
    "<a:font script=\"Java\" typeface=\"Javanese Text\"/><a:font script=\"Lisu\" typeface=\"Segoe UI\"/>"
    "<a:font script=\"Mymr\" typeface=\"Myanmar Text\"/><a:font script=\"Nkoo\" typeface=\"Ebrima\"/>"
    "<a:font script=\"Olck\" typeface=\"Nirmala UI\"/><a:font script=\"Osma\" typeface=\"Ebrima\"/>"
    "<a:font script=\"Phag\" typeface=\"Phagspa\"/><a:font script=\"Syrn\" typeface=\"Estrangelo Edessa\"/>"
    "<a:font script=\"Syrj\" typeface=\"Estrangelo Edessa\"/>"
    "<a:font script=\"Syre\" typeface=\"Estrangelo Edessa\"/><a:font script=\"Sora\" typeface=\"Nirmala UI\"/>"
    "<a:font script=\"Tale\" typeface=\"Microsoft Tai Le\"/>"
    "<a:font script=\"Talu\" typeface=\"Microsoft New Tai Lue\"/><a:font script=\"Tfng\" typeface=\"Ebrima\"/>"
    "</a:majorFont><a:minorFont><a:latin typeface=\"Aptos\" panose=\"02110004020202020204\"/>"
    "<a:ea typeface=\"\"/><a:cs typeface=\"\"/><a:font script=\"Jpan\" typeface=\"游明朝\"/>"
    "<a:font script=\"Hang\" typeface=\"맑은 고딕\"/><a:font script=\"Hans\" typeface=\"等线\"/>"
    "<a:font script=\"Hant\" typeface=\"新細明體\"/><a:font script=\"Arab\" typeface=\"Arial\"/>"
    "<a:font script=\"Hebr\" typeface=\"Arial\"/><a:font script=\"Thai\" typeface=\"Cordia New\"/>"
    "<a:font script=\"Ethi\" typeface=\"Nyala\"/><a:font script=\"Beng\" typeface=\"Vrinda\"/>"
    "<a:font script=\"Gujr\" typeface=\"Shruti\"/><a:font script=\"Khmr\" typeface=\"DaunPenh\"/>"
    "<a:font script=\"Knda\" typeface=\"Tunga\"/><a:font script=\"Guru\" typeface=\"Raavi\"/>"
    "<a:font script=\"Cans\" typeface=\"Euphemia\"/><a:font script=\"Cher\" typeface=\"Plantagenet Cherokee\"/>"
    "<a:font script=\"Yiii\" typeface=\"Microsoft Yi Baiti\"/>"
    "<a:font script=\"Tibt\" typeface=\"Microsoft Himalaya\"/><a:font script=\"Thaa\" typeface=\"MV Boli\"/>"
    "<a:font script=\"Deva\" typeface=\"Mangal\"/><a:font script=\"Telu\" typeface=\"Gautami\"/>"
    "<a:font script=\"Taml\" typeface=\"Latha\"/><a:font script=\"Syrc\" typeface=\"Estrangelo Edessa\"/>"
    "<a:font script=\"Orya\" typeface=\"Kalinga\"/><a:font script=\"Mlym\" typeface=\"Kartika\"/>"
    "<a:font script=\"Laoo\" typeface=\"DokChampa\"/><a:font script=\"Sinh\" typeface=\"Iskoola Pota\"/>"
    "<a:font script=\"Mong\" typeface=\"Mongolian Baiti\"/><a:font script=\"Viet\" typeface=\"Arial\"/>"
    "<a:font script=\"Uigh\" typeface=\"Microsoft Uighur\"/><a:font script=\"Geor\" typeface=\"Sylfaen\"/>"
    "<a:font script=\"Armn\" typeface=\"Arial\"/><a:font script=\"Bugi\" typeface=\"Leelawadee UI\"/>"
    "<a:font script=\"Bopo\" typeface=\"Microsoft JhengHei\"/>"
    "<a:font script=\"Java\" typeface=\"Javanese Text\"/><a:font script=\"Lisu\" typeface=\"Segoe UI\"/>"
    "<a:font script=\"Mymr\" typeface=\"Myanmar Text\"/><a:font script=\"Nkoo\" typeface=\"Ebrima\"/>"
    "<a:font script=\"Olck\" typeface=\"Nirmala UI\"/><a:font script=\"Osma\" typeface=\"Ebrima\"/>"
    "<a:font script=\"Phag\" typeface=\"Phagspa\"/><a:font script=\"Syrn\" typeface=\"Estrangelo Edessa\"/>"
    "<a:font script=\"Syrj\" typeface=\"Estrangelo Edessa\"/>"
    "<a:font script=\"Syre\" typeface=\"Estrangelo Edessa\"/><a:font script=\"Sora\" typeface=\"Nirmala UI\"/>"
    "<a:font script=\"Tale\" typeface=\"Microsoft Tai Le\"/>"
    "<a:font script=\"Talu\" typeface=\"Microsoft New Tai Lue\"/><a:font script=\"Tfng\" typeface=\"Ebrima\"/>"
    "</a:minorFont></a:fontScheme><a:fmtScheme name=\"Office\"><a:fillStyleLst><a:solidFill>"
    "<a:schemeClr val=\"phClr\"/></a:solidFill><a:gradFill rotWithShape=\"1\"><a:gsLst><a:gs pos=\"0\">"
    "<a:schemeClr val=\"phClr\"><a:lumMod val=\"110000\"/><a:satMod val=\"105000\"/><a:tint val=\"67000\"/>"
    "</a:schemeClr></a:gs><a:gs pos=\"50000\"><a:schemeClr val=\"phClr\"><a:lumMod val=\"105000\"/>"
    "<a:satMod val=\"103000\"/><a:tint val=\"73000\"/></a:schemeClr></a:gs><a:gs pos=\"100000\">"
    "<a:schemeClr val=\"phClr\"><a:lumMod val=\"105000\"/><a:satMod val=\"109000\"/><a:tint val=\"81000\"/>"
    "</a:schemeClr></a:gs></a:gsLst><a:lin ang=\"5400000\" scaled=\"0\"/></a:gradFill>"
    "<a:gradFill rotWithShape=\"1\"><a:gsLst><a:gs pos=\"0\"><a:schemeClr val=\"phClr\">"
    "<a:satMod val=\"103000\"/><a:lumMod val=\"102000\"/><a:tint val=\"94000\"/></a:schemeClr></a:gs>"
    "<a:gs pos=\"50000\"><a:schemeClr val=\"phClr\"><a:satMod val=\"110000\"/><a:lumMod val=\"100000\"/>"
    "<a:shade val=\"100000\"/></a:schemeClr></a:gs><a:gs pos=\"100000\"><a:schemeClr val=\"phClr\">"
    "<a:lumMod val=\"99000\"/><a:satMod val=\"120000\"/><a:shade val=\"78000\"/></a:schemeClr></a:gs></a:gsLst>"
    "<a:lin ang=\"5400000\" scaled=\"0\"/></a:gradFill></a:fillStyleLst><a:lnStyleLst>"
    "<a:ln w=\"12700\" cap=\"flat\" cmpd=\"sng\" algn=\"ctr\"><a:solidFill><a:schemeClr val=\"phClr\"/>"
    "</a:solidFill><a:prstDash val=\"solid\"/><a:miter lim=\"800000\"/></a:ln>"
    "<a:ln w=\"19050\" cap=\"flat\" cmpd=\"sng\" algn=\"ctr\"><a:solidFill><a:schemeClr val=\"phClr\"/>"
    "</a:solidFill><a:prstDash val=\"solid\"/><a:miter lim=\"800000\"/></a:ln>"
    "<a:ln w=\"25400\" cap=\"flat\" cmpd=\"sng\" algn=\"ctr\"><a:solidFill><a:schemeClr val=\"phClr\"/>"
    "</a:solidFill><a:prstDash val=\"solid\"/><a:miter lim=\"800000\"/></a:ln></a:lnStyleLst>"
    "<a:effectStyleLst><a:effectStyle><a:effectLst/></a:effectStyle><a:effectStyle><a:effectLst/>"
    "</a:effectStyle><a:effectStyle><a:effectLst>"
    "<a:outerShdw blurRad=\"57150\" dist=\"19050\" dir=\"5400000\" algn=\"ctr\" rotWithShape=\"0\">"
    "<a:srgbClr val=\"000000\"><a:alpha val=\"63000\"/></a:srgbClr></a:outerShdw></a:effectLst>"
    "</a:effectStyle></a:effectStyleLst><a:bgFillStyleLst><a:solidFill><a:schemeClr val=\"phClr\"/>"
    "</a:solidFill><a:solidFill><a:schemeClr val=\"phClr\"><a:tint val=\"95000\"/><a:satMod val=\"170000\"/>"
    "</a:schemeClr></a:solidFill><a:gradFill rotWithShape=\"1\"><a:gsLst><a:gs pos=\"0\">"
    "<a:schemeClr val=\"phClr\"><a:tint val=\"93000\"/><a:satMod val=\"150000\"/><a:shade val=\"98000\"/>"
    "<a:lumMod val=\"102000\"/></a:schemeClr></a:gs><a:gs pos=\"50000\"><a:schemeClr val=\"phClr\">"
    "<a:tint val=\"98000\"/><a:satMod val=\"130000\"/><a:shade val=\"90000\"/><a:lumMod val=\"103000\"/>"
    "</a:schemeClr></a:gs><a:gs pos=\"100000\"><a:schemeClr val=\"phClr\"><a:shade val=\"63000\"/>"
    "<a:satMod val=\"120000\"/></a:schemeClr></a:gs></a:gsLst><a:lin ang=\"5400000\" scaled=\"0\"/>"
    "</a:gradFill></a:bgFillStyleLst></a:fmtScheme></a:themeElements><a:objectDefaults><a:lnDef><a:spPr/>"
    "<a:bodyPr/><a:lstStyle/><a:style><a:lnRef idx=\"2\"><a:schemeClr val=\"accent1\"/></a:lnRef>"
    "<a:fillRef idx=\"0\"><a:schemeClr val=\"accent1\"/></a:fillRef><a:effectRef idx=\"1\">"
    "<a:schemeClr val=\"accent1\"/></a:effectRef><a:fontRef idx=\"minor\"><a:schemeClr val=\"tx1\"/>"
    "</a:fontRef></a:style></a:lnDef></a:objectDefaults><a:extraClrSchemeLst/><a:extLst>"
    "<a:ext uri=\"{05A4C25C-085E-4340-85A3-A5531E510DB2}\">"
    "<thm15:themeFamily xmlns:thm15=\"http://schemas.microsoft.com/office/thememl/2012/main\" name=\"Office Theme\" id=\"{2E142A2C-CD16-42D6-873A-C26D2A0506FA}\" vid=\"{1BDDFF52-6CD6-40A5-AB3C-68EB2F1E4D0A}\"/>"
    "</a:ext></a:extLst></a:theme>";

namespace {

using namespaces::W;
using xmllinq::Dom;
using xmllinq::NodeId;

// The Transitional base; a relationship type is this plus its kind, as in REL_BASE + "theme".
constexpr std::string_view REL_BASE = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
// The namespace of the paraId attribute that identifies paragraphs across the documents.
constexpr std::string_view W14_NS = "http://schemas.microsoft.com/office/word/2010/wordml";

// Callers pass the suffix with its leading slash, so the whole last segment of the type has to
// match, whichever base it stands on. This tells that a relationship of the kind exists, not that
// its target does. A main part without relationships gives false.
bool main_has_rel_ending(const opc::PartFs& package, std::string_view main_part, std::string_view suffix) {
  if (const opc::PartRels* rels = package.read_rels_for(main_part)) {
    for (const opc::Rel& rel : rels->rels) {
      if (rel.rel_type.ends_with(suffix)) return true;
    }
  }
  return false;
}

}  // namespace

// Adds the fonts that only the modified table names to the redline's table. Returns nullopt both
// when a text has no root and when there is nothing to add, so the caller keeps the redline text
// in either case.
std::optional<std::string> merge_revised_font_table(std::string_view redline_text, std::string_view modified_text) {
  // Both texts are parsed into one Dom, so that a font cloned from the modified tree can be
  // attached to the redline's.
  Dom dom;
  const auto r = dom.root(xmllinq::parse::parse_xdocument(dom, redline_text));
  const auto b = dom.root(xmllinq::parse::parse_xdocument(dom, modified_text));
  if (!r || !b) return std::nullopt;
  const xmllinq::XName font = W::name("font");
  const xmllinq::XName name = W::name("name");
  std::set<std::string> known;
  for (const NodeId f : dom.elements(*r, font)) {
    if (auto n = dom.attribute(f, name)) known.insert(std::string(*n));
  }
  bool added = false;
  for (const NodeId f : dom.elements(*b, font)) {
    const auto n = dom.attribute(f, name);
    // Names are compared exactly, case included. A font without a name cannot be matched and is
    // passed over.
    if (!n || known.contains(std::string(*n))) continue;
    // The clone is what gets trimmed and moved; the modified tree being looped over keeps its
    // fonts.
    const NodeId copy = dom.clone_subtree(f);
    for (const NodeId c : dom.elements(copy)) {
      const xmllinq::XName& cn = dom.name_ref(c);
      // The embed elements, such as embedRegular, point to font files through relationship ids of
      // the modified font table part. Those relationships are not brought along here, so a kept id
      // would lead nowhere or to a different target.
      if (cn.ns() == W::URI && cn.local().starts_with("embed")) dom.remove(c);
    }
    dom.add(*r, copy);
    added = true;
  }
  if (!added) return std::nullopt;
  return xmllinq::serialize::serialize_element(dom, *r);
}

// Gives the redline the settings, web settings, font table and theme it lacks. Each new part needs
// three things to be found by a reader: its bytes, a content type override and a relationship from
// the main part.
void ensure_factory_package_chrome(opc::PartFs& redline, std::string_view main_part) {
  struct Factory {
    // suffix looks for a relationship that is already there, while kind completes the type of a
    // new one; the two must name the same thing.
    std::string_view name, content_type, suffix, kind, target, text;
  };
  const std::array<Factory, 3> parts = {{
      {"word/settings.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.settings+xml",
       "/settings", "settings", "settings.xml", FACTORY_SETTINGS_XML},
      {"word/webSettings.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.webSettings+xml",
       "/webSettings", "webSettings", "webSettings.xml", FACTORY_WEB_SETTINGS_XML},
      {"word/fontTable.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.fontTable+xml",
       "/fontTable", "fontTable", "fontTable.xml", FACTORY_FONT_TABLE_XML},
  }};
  for (const Factory& f : parts) {
    // A part that exists is left alone even when nothing relates it;
    // repair_missing_core_relationships covers that case.
    if (redline.part_bytes(f.name)) continue;
    redline.set_part(f.name, std::string(f.text));
    redline.add_content_type_override("/" + std::string(f.name), f.content_type);
    // A relationship of this kind can outlive its part, so it is looked for before one is added,
    // to avoid a second of the same kind.
    if (!main_has_rel_ending(redline, main_part, f.suffix)) {
      redline.part_rels_mut(main_part).add(std::string(REL_BASE) + std::string(f.kind), f.target);
    }
  }
  // A main part that relates no existing theme gets the factory one, its
  // theme relationships (dangling ones among them) replaced by one to it.
  if (referenced_theme_part(redline, main_part)) return;
  static constexpr std::string_view THEME_PART = "word/theme/theme1.xml";
  redline.set_part(THEME_PART, std::string(FACTORY_THEME_XML));
  redline.add_content_type_override("/" + std::string(THEME_PART), "application/vnd.openxmlformats-officedocument.theme+xml");
  // The types are copied before anything is removed, since removal edits the list they are read
  // from. Matching by ending also collects a theme type with another base, which removal by the
  // one Transitional type would miss.
  std::vector<std::string> theme_types;
  if (const opc::PartRels* rels = redline.read_rels_for(main_part)) {
    for (const opc::Rel& rel : rels->rels)
      if (rel.rel_type.ends_with("/relationships/theme")) theme_types.push_back(rel.rel_type);
  }
  for (const std::string& type : theme_types) redline.remove_relationships_by_type(main_part, type);
  // This has to follow the removal, which would otherwise take the new relationship along with the
  // old ones of its type. The target is relative to the main part: from word/document.xml it is
  // theme/theme1.xml.
  redline.part_rels_mut(main_part).add(std::string(REL_BASE) + "theme", opc::relative_rel_target(main_part, THEME_PART));
}

// Relates core parts that are in the package but that the main part does not point to. It creates
// no parts: one that is absent is skipped, in contrast to ensure_factory_package_chrome.
void repair_missing_core_relationships(opc::PartFs& redline, std::string_view main_part) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> CORE = {{
      {"word/styles.xml", "styles"},
      {"word/settings.xml", "settings"},
      {"word/webSettings.xml", "webSettings"},
      {"word/fontTable.xml", "fontTable"},
      {"word/theme/theme1.xml", "theme"},
  }};
  // For styles, say, the check looks for a type ending in "/styles"; if there is none, a
  // relationship of type REL_BASE + "styles" is added. A relationship of the kind that points to
  // some other part also counts as present.
  for (const auto& [part, kind] : CORE) {
    if (!redline.part_bytes(part)) continue;
    if (main_has_rel_ending(redline, main_part, "/" + std::string(kind))) continue;
    redline.part_rels_mut(main_part).add(std::string(REL_BASE) + std::string(kind),
                                         opc::relative_rel_target(main_part, part));
  }
}

// Finds the part through the package's own relationships, not the main part's, so it need not have
// the usual name. The first relationship of the type decides: if its part is missing the answer is
// nullopt, without trying a further one.
std::optional<std::string> custom_props_part(const opc::PartFs& package) {
  for (const opc::Rel& rel : package.package_rels.rels) {
    if (rel.rel_type != "http://schemas.openxmlformats.org/officeDocument/2006/relationships/custom-properties") continue;
    std::string name = opc::denorm(rel.target);
    if (package.part_bytes(name)) return name;
    return std::nullopt;
  }
  return std::nullopt;
}

// Brings over the custom properties that only the modified document has. With no such part in the
// redline the modified one is copied whole; otherwise properties are added one at a time by name.
// Where either text is unreadable or has no root the redline stays as it is.
void merge_custom_properties(opc::PartFs& redline, const opc::PartFs& modified) {
  const auto source = custom_props_part(modified);
  if (!source) return;
  const auto text_b = modified.part_string(*source);
  if (!text_b) return;
  const auto target = custom_props_part(redline);
  if (!target) {
    // A part of that name may exist although no custom-properties relationship leads to it; it is
    // left untouched and not overwritten.
    if (redline.part_bytes(*source)) return;
    redline.set_part(*source, *text_b);
    redline.add_content_type_override("/" + *source, "application/vnd.openxmlformats-officedocument.custom-properties+xml");
    redline.package_rels.add("http://schemas.openxmlformats.org/officeDocument/2006/relationships/custom-properties",
                             *source);
    return;
  }
  const auto text_r = redline.part_string(*target);
  if (!text_r) return;
  // One Dom holds both trees, as in merge_revised_font_table, so clones can move from one to the
  // other. doc is kept beside its root because the whole document is written back at the end.
  Dom dom;
  const NodeId doc = xmllinq::parse::parse_xdocument(dom, *text_r);
  const auto r = dom.root(doc);
  const auto b = dom.root(xmllinq::parse::parse_xdocument(dom, *text_b));
  if (!r || !b) return;
  // Both attributes have no namespace, hence the empty second argument.
  const auto name_attr = xmllinq::XName::get("name", "");
  const auto pid_attr = xmllinq::XName::get("pid", "");
  // Names are compared without regard to ASCII case, so "Client" and "client" are one property.
  // Other letters are compared as they are.
  auto lower = [](std::string_view s) {
    std::string out(s);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  };
  // New properties are numbered after the highest pid in the redline: with pids 2 and 5 present,
  // the added ones get 6 and 7. A pid that does not parse is ignored.
  std::uint32_t highest = 0;
  std::set<std::string> known;
  for (const NodeId p : dom.elements(*r)) {
    if (auto pid = dom.attribute(p, pid_attr)) {
      if (auto v = parse_revision_id(*pid)) highest = std::max(highest, *v);
    }
    if (auto n = dom.attribute(p, name_attr)) known.insert(lower(*n));
  }
  // Custom property ids start at 2, so with no pid found the count is set to 1 and the first added
  // property gets 2.
  if (highest == 0) highest = 1;
  bool added = false;
  for (const NodeId p : dom.elements(*b)) {
    const auto n = dom.attribute(p, name_attr);
    // insert does two jobs: it reports a name the redline already has, whose value then stands,
    // and it records a new one, so that a name repeated in the modified part is added once.
    if (!n || !known.insert(lower(*n)).second) continue;
    const NodeId copy = dom.clone_subtree(p);
    // The count stops at the 32-bit maximum instead of wrapping round to 0.
    if (highest < 0xFFFF'FFFFU) ++highest;
    // The pid from the modified document is replaced because it may already belong to another
    // property in the redline.
    dom.set_attribute_value(copy, pid_attr, std::to_string(highest));
    dom.add(*r, copy);
    added = true;
  }
  // With nothing added the part keeps its exact bytes and is not serialized again.
  if (added) redline.set_part(*target, xmllinq::serialize::serialize_document(dom, doc));
}

// A quick screen before a parse. A true answer is no proof, since the letters may stand in
// ordinary text, so callers still look up the attribute. The 4 is the position of the "I" in
// "paraId", counted from 0.
bool may_hold_paragraph_ids(std::string_view text) {
  // Led by its "I", far rarer in the markup than its "p".
  return util::bytes::contains_led_by(text, "paraId", 4);
}

std::optional<std::string> restore_deleted_paragraph_spacing(std::string_view original_main,
                                                             std::string_view redline_main) {
  // The tree overload makes the same test, but making it here first saves parsing the redline when
  // the original has no ids.
  if (!may_hold_paragraph_ids(original_main)) return std::nullopt;
  Dom dom;
  const auto r = dom.root(xmllinq::parse::parse_xdocument(dom, redline_main));
  if (!r || !restore_deleted_paragraph_spacing(original_main, dom, *r)) return std::nullopt;
  return xmllinq::serialize::serialize_element(dom, *r);
}

// Works in three steps: collect the ids of deleted paragraphs that lack spacing, read the spacing
// of those ids from the original, then insert it. The tree is changed in the last step alone, and
// the result tells the caller whether it was.
bool restore_deleted_paragraph_spacing(std::string_view original_main, Dom& tree, NodeId redline_root) {
  // Paragraphs are matched by w14:paraId; without one nothing is restored.
  if (!may_hold_paragraph_ids(original_main)) return false;
  const auto para_id = xmllinq::XName::get("paraId", W14_NS);
  // Only a paragraph with an id whose deleted mark states no spacing takes
  // any: the original is read for those ids alone, and not at all without one.
  const auto takes_spacing = [&](NodeId p) {
    // The deleted state of a paragraph mark is a del inside pPr/rPr; a paragraph missing either
    // level has no such mark and does not qualify.
    const auto ppr = tree.element(p, W::p_pr());
    const auto rpr = ppr ? tree.element(*ppr, W::r_pr()) : std::nullopt;
    return rpr && tree.element(*rpr, W::del()) && !tree.element(*ppr, W::spacing_el());
  };
  // The transparent comparison lets ids be looked up as string views without building a string for
  // each paragraph of the original.
  std::set<std::string, std::less<>> wanted;
  for (const NodeId p : tree.descendants(redline_root, W::p()))
    if (const auto id = tree.attribute(p, para_id); id && takes_spacing(p)) wanted.emplace(*id);
  if (wanted.empty()) return false;
  // The original gets its own Dom because nothing of it is attached to the redline; the values
  // needed are copied out as strings.
  Dom dom;
  const auto a = dom.root(xmllinq::parse::parse_xdocument(dom, original_main));
  if (!a) return false;
  // Maps a paragraph id to the spacing attributes stated for it. For example, an original
  // paragraph with before 120 and after 0 yields those two pairs, and its deleted counterpart
  // receives a spacing element with both. Should an id occur twice in the original, the later
  // spacing replaces the earlier.
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> spacing;
  for (const NodeId p : dom.descendants(*a, W::p())) {
    const auto id = dom.attribute(p, para_id);
    if (!id || !wanted.contains(*id)) continue;
    const auto ppr = dom.element(p, W::p_pr());
    const auto sp = ppr ? dom.element(*ppr, W::spacing_el()) : std::nullopt;
    if (!sp) continue;
    std::vector<std::pair<std::string, std::string>> attrs;
    for (const auto& [n, v] : dom.attributes(*sp)) {
      // Names are kept without their namespace, so only attributes of the main one are taken: they
      // are rebuilt with W::name below, which would put a foreign attribute in the wrong
      // namespace.
      if (n.ns() == W::URI) attrs.emplace_back(std::string(n.local()), v);
    }
    // Spacing without such attributes is not recorded, which avoids inserting an empty element.
    if (!attrs.empty()) spacing[std::string(*id)] = std::move(attrs);
  }
  if (spacing.empty()) return false;
  bool changed = false;
  for (const NodeId p : tree.descendants(redline_root, W::p())) {
    const auto id = tree.attribute(p, para_id);
    if (!id) continue;
    const auto found = spacing.find(std::string(*id));
    if (found == spacing.end()) continue;
    const auto ppr = tree.element(p, W::p_pr());
    const auto rpr = ppr ? tree.element(*ppr, W::r_pr()) : std::nullopt;
    // The conditions are tested again because an id can occur more than once in the redline: one
    // paragraph may have put it in wanted while another with the same id is not deleted or has
    // spacing of its own.
    if (!rpr || !tree.element(*rpr, W::del()) || tree.element(*ppr, W::spacing_el())) continue;
    const NodeId sp = tree.new_element(W::spacing_el());
    for (const auto& [n, v] : found->second) tree.set_attribute_value(sp, W::name(n), v);
    // The children of pPr have a fixed order in the schema, so the element is placed by rank and
    // not appended.
    insert_child_by_rank(tree, *ppr, sp, "spacing", ppr_child_rank);
    changed = true;
  }
  return changed;
}

// Tells whether a paragraph has an inserted mark and nothing to show. Both uses are in
// remove_stray_final_inserted_paragraph, where a wrong true could delete content, so pictures,
// embedded objects, text boxes and deleted text all count as content, at whatever depth they sit.
bool is_empty_inserted_paragraph(const Dom& dom, NodeId paragraph) {
  const auto ppr = dom.element(paragraph, W::p_pr());
  const auto rpr = ppr ? dom.element(*ppr, W::r_pr()) : std::nullopt;
  if (!rpr || !dom.element(*rpr, W::ins())) return false;
  for (const NodeId d : dom.descendants(paragraph)) {
    const xmllinq::XName& n = dom.name_ref(d);
    const std::string_view local = n.local();
    // AlternateContent is refused without looking inside, since it commonly wraps a drawing and
    // its fallback. VML images and the 2006 text box form are matched in their own namespaces.
    if ((n.ns() == W::URI && (local == "drawing" || local == "object" || local == "txbxContent" || local == "delText")) ||
        (local == "AlternateContent" && n.ns() == "http://schemas.openxmlformats.org/markup-compatibility/2006") ||
        (local == "imagedata" && n.ns() == "urn:schemas-microsoft-com:vml") ||
        (local == "txbxContent" && n.ns() == "http://schemas.microsoft.com/office/word/2006/wordml")) {
      return false;
    }
    if (n.ns() == W::URI && local == "t") {
      // Text made up of these four blanks still counts as empty. The test goes by bytes, so a
      // no-break space, which is not among them, counts as content.
      for (const char c : dom.value(d)) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
      }
    }
  }
  return true;
}

namespace {

// Whether a body paragraph after the one at `from` keeps its mark once
// every change is accepted (its mark is not marked deleted): only then
// does a paragraph of the redline follow the modified document's last one
// in the accepted reading, and a copy of that last one before it is stray.
bool paragraph_stays_after(const Dom& tree, const std::vector<NodeId>& paras, std::size_t from) {
  // Starting from the last paragraph the loop does not run and the answer is false.
  for (std::size_t k = from + 1; k < paras.size(); ++k) {
    const auto ppr = tree.element(paras[k], W::p_pr());
    const auto rpr = ppr ? tree.element(*ppr, W::r_pr()) : std::nullopt;
    // A paragraph without mark properties cannot be marked deleted, so it counts as staying.
    if (!rpr || !tree.element(*rpr, W::del())) return true;
  }
  return false;
}

}  // namespace

// Removes the redline's copy of the modified document's last body paragraph when it is an empty
// inserted one directly after another such and a later paragraph stays. Tests run from cheap to
// costly: the id screen on the modified part, a scan of the redline tree already at hand, and then
// the parse of the modified text.
void remove_stray_final_inserted_paragraph(MainTree& main, const opc::PartFs& modified) {
  // The final paragraph is found by its w14:paraId: none, nothing to do.
  // A text still to be made says whether it names one.
  if (const auto known = modified.known_of(main_part_name(modified), "paraId"); known && !*known) return;
  const auto bytes_b = modified.part_bytes(main_part_name(modified));
  if (!bytes_b || !may_hold_paragraph_ids(*bytes_b)) return;
  // Declared out here because text_b may view into it: it has to live until the parse below is
  // done.
  std::string owned_b;
  const auto text_b = part_text_view(modified, main_part_name(modified), owned_b);
  if (!text_b || !main.package().part_bytes(main.part())) return;
  {
    // Only an empty inserted paragraph after another, with a paragraph
    // after it that keeps its mark, can be stray: without one the
    // modified text is not read.
    const auto r = main.root();
    const Dom& tree = main.dom();
    const auto r_body = r ? tree.element(*r, W::body()) : std::nullopt;
    if (!r_body) return;
    const auto paras = tree.elements(*r_body, W::p());
    // The same test as in paragraph_stays_after, applied to one paragraph at a time so that the
    // scan needs a single pass.
    const auto keeps_mark = [&](NodeId p) {
      const auto ppr = tree.element(p, W::p_pr());
      const auto rpr = ppr ? tree.element(*ppr, W::r_pr()) : std::nullopt;
      return !rpr || !tree.element(*rpr, W::del());
    };
    bool stray = false;
    bool later_stays = false;  // whether a paragraph after i keeps its mark
    // Runs from the last paragraph but one down to index 1, so that i + 1 and i - 1 both exist:
    // with 5 paragraphs i takes 3, 2 and 1. With fewer than 3 the body never runs, and the
    // unsigned i is not used after its final decrement.
    for (std::size_t i = paras.size() > 1 ? paras.size() - 1 : 0; i-- > 1 && !stray;) {
      // Going backwards, one flag can gather the answer for all the paragraphs after i, instead of
      // searching them anew for each candidate.
      later_stays = later_stays || keeps_mark(paras[i + 1]);
      stray = later_stays && is_empty_inserted_paragraph(tree, paras[i]) &&
              is_empty_inserted_paragraph(tree, paras[i - 1]);
    }
    // The scan shows only that some paragraph fits; whether it is the one with the wanted id is
    // settled at the end.
    if (!stray) return;
  }
  Dom dom;
  const auto b = dom.root(xmllinq::parse::parse_xdocument(dom, *text_b));
  const auto b_body = b ? dom.element(*b, W::body()) : std::nullopt;
  if (!b_body) return;
  // These are direct children of the body, so the last paragraph of a closing table is not taken
  // for the final one.
  const auto b_paras = dom.elements(*b_body, W::p());
  if (b_paras.empty()) return;
  const auto para_id = xmllinq::XName::get("paraId", W14_NS);
  const auto key = dom.attribute(b_paras.back(), para_id);
  if (!key) return;
  const std::string wanted(*key);
  const auto r = main.root();
  Dom& tree = main.dom();
  const auto r_body = r ? tree.element(*r, W::body()) : std::nullopt;
  if (!r_body) return;
  const auto paras = tree.elements(*r_body, W::p());
  // The redline's own last paragraph is left out, as nothing can stay after it. Writing i + 1 on
  // the left also keeps an empty list from wrapping below zero.
  for (std::size_t i = 0; i + 1 < paras.size(); ++i) {
    // Comparing optionals means that a paragraph without an id is simply unequal and is skipped.
    if (tree.attribute(paras[i], para_id) != std::optional<std::string_view>(wanted)) continue;
    if (i > 0 && is_empty_inserted_paragraph(tree, paras[i]) && is_empty_inserted_paragraph(tree, paras[i - 1]) &&
        paragraph_stays_after(tree, paras, i)) {
      // Just the later of the two empty paragraphs goes; the one before it remains.
      tree.remove(paras[i]);
      main.edited();
    }
    // The first paragraph with the wanted id settles the matter, whether or not it was removed.
    // Returning here also means that paras, which still lists the removed node, is not read again.
    return;
  }
}

}  // namespace document_comparer
