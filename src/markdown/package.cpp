// markdown::package: shared package helpers.
#include "markdown/package.h"

#include <algorithm>
#include <limits>

#include "admission/admit.h"
#include "document_comparer/whole_document.h"
#include "namespaces.h"
#include "strict_translation.h"
#include "util/utf8.h"
#include "xmllinq/dom.h"
#include "xmllinq/parse.h"
#include "xmllinq/serialize.h"
#include "zip/writer.h"

namespace markdown::package {

namespace {

// Base of the relationship types. A suffix such as "/numbering" is appended when a relationship is
// written, while lookups compare the suffix alone.
constexpr std::string_view R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view NUMBERING_TYPE = "application/vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml";

// Creates a part beside main (under a name no part holds) with its
// relationship, Override and content, unless main already relates one.
std::string related_or_new(opc::PartFs& package, std::string_view main, std::string_view suffix, std::string_view file,
                           std::string_view content_type, std::string content) {
  // A part that main already relates is returned untouched; the content type and content passed in
  // are then ignored.
  if (auto existing = related(package, main, suffix)) return *existing;
  // An unrelated part may already hold the wanted name, so a free one is chosen before set_part.
  // If "word/styles.xml" is taken, the new part becomes "word/styles2.xml".
  const std::string name = free_sibling(package, main, file);
  package.part_rels_mut(main).add(std::string(R) + std::string(suffix), opc::relative_rel_target(main, name));
  package.add_content_type_override("/" + name, content_type);
  package.set_part(name, std::move(content));
  return name;
}

// Every value of the attribute on the element's start tags that reads as a
// signed 64-bit decimal.
std::vector<std::int64_t> attribute_values(std::string_view xml, std::string_view element, std::string_view attribute) {
  // The trailing space ends the element name, so a search for "w:num" does not stop at
  // "<w:numbering" or "<w:numFmt". A tag without attributes is not matched, and it would have no
  // value to give.
  const std::string open = "<" + std::string(element) + " ";
  const std::string attr = std::string(attribute) + "=\"";
  std::vector<std::int64_t> values;
  for (std::size_t at = xml.find(open); at != std::string_view::npos; at = xml.find(open, at + 1)) {
    const std::size_t end = xml.find('>', at);
    // The attribute search is confined to this start tag; without the cut, a tag lacking the
    // attribute would pick up the value of a later element.
    const std::string_view tag = xml.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    const std::size_t a = tag.find(attr);
    if (a == std::string_view::npos) continue;
    const std::size_t start = a + attr.size();
    const std::size_t close = tag.find('"', start);
    if (close == std::string_view::npos) continue;
    // Values that do not parse as a number are dropped, so the result can be shorter than the
    // number of tags.
    if (const auto v = util::utf8::parse_i64(tag.substr(start, close - start))) values.push_back(*v);
  }
  return values;
}

}  // namespace

// The first internal relationship whose type ends with the suffix decides the answer. If the
// package does not hold its target, the result is none, and later relationships of the same type
// are not tried.
std::optional<std::string> related(const opc::PartFs& package, std::string_view part, std::string_view suffix) {
  const opc::PartRels* rels = package.read_rels_for(part);
  if (!rels) return std::nullopt;
  for (const opc::Rel& r : rels->rels) {
    // An external relationship points outside the package, so it cannot name a part.
    if (r.external() || !r.rel_type.ends_with(suffix)) continue;
    // The target is still XML-escaped, so "a&amp;b.xml" has to become "a&b.xml" before it is
    // resolved against the part that owns the relationship.
    const std::string name = opc::denorm(opc::resolve_rel_target(part, xmllinq::parse::unescape_xml_text(r.target)));
    if (package.part_bytes(name)) return name;
    return std::nullopt;
  }
  return std::nullopt;
}

// Puts the name in the folder of the part: "word/document.xml" with "styles.xml" gives
// "word/styles.xml". A part without a slash is at the root, so the name is returned alone.
std::string sibling(std::string_view part, std::string_view name) {
  const std::size_t slash = part.rfind('/');
  if (slash == std::string_view::npos) return std::string(name);
  return std::string(part.substr(0, slash + 1)) + std::string(name);
}

// Tries the plain name first, then numbers from 2 placed before the extension: "numbering.xml",
// "numbering2.xml", "numbering3.xml". A file name without a dot is tried as it stands, and its
// numbered forms get "xml" as extension.
std::string free_sibling(const opc::PartFs& package, std::string_view part, std::string_view file) {
  std::string_view stem = file, extension = "xml";
  if (const std::size_t dot = file.rfind('.'); dot != std::string_view::npos) {
    stem = file.substr(0, dot);
    extension = file.substr(dot + 1);
  }
  std::string candidate = sibling(part, file);
  for (std::uint64_t n = 2; package.part_bytes(candidate); ++n)
    candidate = sibling(part, std::string(stem) + std::to_string(n) + "." + std::string(extension));
  return candidate;
}

// May change the package, as a missing part is created on the spot. The new root has separate
// start and end tags because assemble() inserts the definitions in front of "</w:styles>".
std::string styles_part(opc::PartFs& package, std::string_view main) {
  return related_or_new(package, main, "/styles", "styles.xml",
                        "application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml",
                        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:styles xmlns:w=\""
                        "http://schemas.openxmlformats.org/wordprocessingml/2006/main\"></w:styles>");
}

// The new part starts with the two separator notes under ids -1 and 0, which leaves 1 and up for
// real notes. The r and wp prefixes are declared on the root so that note content can use
// relationship ids and drawings.
std::string ensure_footnotes_part(opc::PartFs& package, std::string_view main) {
  return related_or_new(
      package, main, "/footnotes", "footnotes.xml",
      "application/vnd.openxmlformats-officedocument.wordprocessingml.footnotes+xml",
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:footnotes "
      "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
      "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\"><w:footnote "
      "w:type=\"separator\" w:id=\"-1\"><w:p><w:pPr><w:spacing w:after=\"0\" w:line=\"240\" "
      "w:lineRule=\"auto\"/></w:pPr><w:r><w:separator/></w:r></w:p></w:footnote><w:footnote "
      "w:type=\"continuationSeparator\" w:id=\"0\"><w:p><w:pPr><w:spacing w:after=\"0\" w:line=\"240\" "
      "w:lineRule=\"auto\"/></w:pPr><w:r><w:continuationSeparator/></w:r></w:p></w:footnote></w:footnotes>");
}

// The new part holds no definitions yet. Its separate end tag "</w:numbering>" is what assemble()
// falls back on as the insertion point when no list is defined.
std::string numbering_part(opc::PartFs& package, std::string_view main) {
  if (auto existing = related(package, main, "/numbering")) return *existing;
  // A part of that name may exist unrelated; it is never replaced.
  const std::string name = free_sibling(package, main, "numbering.xml");
  package.part_rels_mut(main).add(std::string(R) + "/numbering", opc::relative_rel_target(main, name));
  package.add_content_type_override("/" + name, NUMBERING_TYPE);
  package.set_part(name, "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:numbering xmlns:w=\""
                         "http://schemas.openxmlformats.org/wordprocessingml/2006/main\"></w:numbering>");
  return name;
}

std::optional<std::int64_t> max_attribute(std::string_view xml, std::string_view element, std::string_view attribute) {
  const std::vector<std::int64_t> values = attribute_values(xml, element, attribute);
  // No value at all is reported as none, which callers can tell apart from a largest value of 0.
  if (values.empty()) return std::nullopt;
  return *std::max_element(values.begin(), values.end());
}

}  // namespace markdown::package

namespace markdown::package {

namespace {

// These are the transitional namespaces. A Strict reference is translated before it is opened, so
// later text searches and generated markup can rely on them.
constexpr std::string_view W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr std::string_view WP = "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing";
constexpr std::string_view DECLARATION = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

// Sizes are in twentieths of a point: 12240 by 15840 is 8.5 by 11 inches at 1440 to the inch, with
// one-inch margins.
constexpr std::string_view LETTER =
    "<w:sectPr><w:pgSz w:w=\"12240\" w:h=\"15840\"/><w:pgMar w:top=\"1440\" w:right=\"1440\" w:bottom=\"1440\" "
    "w:left=\"1440\" w:header=\"720\" w:footer=\"720\" w:gutter=\"0\"/><w:cols w:space=\"720\"/></w:sectPr>";
// 11906 by 16838 twentieths of a point is 210 by 297 millimetres, with the same margins as the
// Letter page.
constexpr std::string_view A4 =
    "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/><w:pgMar w:top=\"1440\" w:right=\"1440\" w:bottom=\"1440\" "
    "w:left=\"1440\" w:header=\"720\" w:footer=\"720\" w:gutter=\"0\"/><w:cols w:space=\"720\"/></w:sectPr>";

// Relationship kinds of a reference's main part that outlive its old body.
constexpr std::array<std::string_view, 14> KEPT{
    "/styles",  "/stylesWithEffects", "/settings",  "/webSettings", "/fontTable",        "/theme",  "/numbering",
    "/header",  "/footer",            "/footnotes", "/endnotes",    "/customXml", "/glossaryDocument", "/people",
};

// The kind selects the prefix that display() puts before the message: this one for trouble with
// the base package, write_error for trouble while producing the result.
MarkdownError reference_error(std::string message) { return MarkdownError{MarkdownError::Kind::Reference, std::move(message)}; }
MarkdownError write_error(std::string message) { return MarkdownError{MarkdownError::Kind::Write, std::move(message)}; }

// Builds the base package used when no reference is given. Its body holds just the section
// properties, and its styles part just the defaults; assemble() adds the content and the style
// definitions. Going through a real package lets both cases share all later steps.
std::expected<std::string, MarkdownError> skeleton(Page page) {
  const std::string r(R), w(W), wp(WP), decl(DECLARATION);
  // Part names are repeated in the content type overrides and in the relationship targets, so a
  // part added, renamed or removed here needs the same change in all three places.
  const std::pair<std::string_view, std::string> entries[] = {
      {"[Content_Types].xml",
       decl + "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"rels\" "
              "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" "
              "ContentType=\"application/xml\"/><Override PartName=\"/word/document.xml\" "
              "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/><Override "
              "PartName=\"/word/styles.xml\" "
              "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/><Override "
              "PartName=\"/word/settings.xml\" "
              "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.settings+xml\"/><Override "
              "PartName=\"/docProps/core.xml\" ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
              "<Override PartName=\"/docProps/app.xml\" "
              "ContentType=\"application/vnd.openxmlformats-officedocument.extended-properties+xml\"/></Types>"},
      {"_rels/.rels",
       decl + "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
              "Id=\"rId1\" Type=\"" + r + "/officeDocument\" Target=\"word/document.xml\"/><Relationship Id=\"rId2\" "
              "Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties\" "
              "Target=\"docProps/core.xml\"/><Relationship Id=\"rId3\" Type=\"" + r + "/extended-properties\" "
              "Target=\"docProps/app.xml\"/></Relationships>"},
      {"word/document.xml", decl + "<w:document xmlns:w=\"" + w + "\" xmlns:r=\"" + r + "\" xmlns:wp=\"" + wp +
                                "\"><w:body>" + std::string(page == Page::A4 ? A4 : LETTER) + "</w:body></w:document>"},
      {"word/_rels/document.xml.rels",
       decl + "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
              "Id=\"rId1\" Type=\"" + r + "/styles\" Target=\"styles.xml\"/><Relationship Id=\"rId2\" Type=\"" + r +
              "/settings\" Target=\"settings.xml\"/></Relationships>"},
      {"word/styles.xml",
       decl + "<w:styles xmlns:w=\"" + w + "\"><w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii=\"Calibri\" "
              "w:hAnsi=\"Calibri\" w:eastAsia=\"Calibri\" w:cs=\"Calibri\"/><w:sz w:val=\"22\"/><w:szCs w:val=\"22\"/>"
              "<w:lang w:val=\"en-US\" w:eastAsia=\"en-US\" w:bidi=\"ar-SA\"/></w:rPr></w:rPrDefault><w:pPrDefault><w:pPr>"
              "<w:spacing w:after=\"160\" w:line=\"259\" w:lineRule=\"auto\"/></w:pPr></w:pPrDefault></w:docDefaults>"
              "</w:styles>"},
      {"word/settings.xml",
       decl + "<w:settings xmlns:w=\"" + w + "\"><w:defaultTabStop w:val=\"720\"/><w:characterSpacingControl "
              "w:val=\"doNotCompress\"/><w:compat><w:compatSetting w:name=\"compatibilityMode\" "
              "w:uri=\"http://schemas.microsoft.com/office/word\" w:val=\"15\"/></w:compat></w:settings>"},
      {"docProps/core.xml",
       decl + "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
              "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
              "xmlns:dcmitype=\"http://purl.org/dc/dcmitype/\" "
              "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"></cp:coreProperties>"},
      {"docProps/app.xml",
       decl + "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\">"
              "<Application>quorvel</Application></Properties>"},
  };
  zip::Writer writer(1);
  // The first entry that cannot be added ends the build with a write error, so no partial package
  // is returned.
  for (const auto& [name, content] : entries)
    if (auto added = writer.add(name, content); !added) return std::unexpected(write_error(added.error().message));
  auto bytes = writer.finish();
  if (!bytes) return std::unexpected(write_error(bytes.error().message));
  return std::move(*bytes);
}

// The reference admitted under the admission defaults, translated from
// Strict and opened.
std::expected<opc::PartFs, MarkdownError> open_reference(std::string_view bytes) {
  // Admission comes first, so input over the limits is turned away before the translation and the
  // package reader do any work on it.
  if (auto admitted = admission::admit(bytes, admission::InputLimits{}); !admitted)
    return std::unexpected(reference_error("not a readable .docx: " + admitted.error().display()));
  // Strict documents use other namespace addresses. Without this step the searches for
  // transitional names would find nothing in them.
  const std::string translated = strict_translation::strict_to_transitional_docx_within(bytes, 536'870'912ULL, 2'147'483'648ULL);
  auto package = opc::PartFs::open(translated);
  if (!package) return std::unexpected(reference_error("not a readable .docx: INVALID_PACKAGE: " + package.error().display()));
  return std::move(*package);
}


// The first of count consecutive ids, none of them held, at least low and
// within 32 bits: one above the largest held id when that run fits, else the
// lowest free run. None when there is no such run.
std::optional<std::uint32_t> fresh_run(std::vector<std::int64_t> held, std::uint32_t low, std::uint64_t count) {
  constexpr std::int64_t TOP = std::numeric_limits<std::uint32_t>::max();
  // Ids outside the range from low to TOP cannot collide with the run. With low 1, separator notes
  // numbered -1 and 0 are ignored here.
  std::erase_if(held, [&](std::int64_t v) { return v < low || v > TOP; });
  std::sort(held.begin(), held.end());
  held.erase(std::unique(held.begin(), held.end()), held.end());
  // Signed 64-bit arithmetic lets this reach TOP + 1 without wrapping when the largest 32-bit id
  // is held; the next test then rejects it.
  const std::int64_t above = held.empty() ? low : held.back() + 1;
  // TOP - above + 1 is how many ids are left from above upwards, and all of the run must fit in
  // them.
  if (above <= TOP && static_cast<std::uint64_t>(TOP - above) + 1 >= count) return static_cast<std::uint32_t>(above);
  // Walks the gaps between held ids from the bottom. For held 1, 2, 5 and TOP with count 2, the
  // candidate moves from 1 to 2 to 3; at 5 the gap is 5 - 3 = 2, so the run starts at 3.
  std::int64_t candidate = low;
  for (const std::int64_t v : held) {
    if (v - candidate >= static_cast<std::int64_t>(count)) return static_cast<std::uint32_t>(candidate);
    candidate = v + 1;
  }
  if (candidate <= TOP && static_cast<std::uint64_t>(TOP - candidate) + 1 >= count) return static_cast<std::uint32_t>(candidate);
  return std::nullopt;
}

// One u32 attribute of the first "<w:{element} " tag, or none.
std::optional<std::uint32_t> first_attribute(std::string_view xml, std::string_view element, std::string_view attribute) {
  // Looks at the first such tag alone; if that one lacks the attribute, the result is none even
  // when a later tag has it.
  const std::size_t at = xml.find("<w:" + std::string(element) + " ");
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t end = xml.find('>', at);
  const std::string_view tag = xml.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
  const std::string attr = "w:" + std::string(attribute) + "=\"";
  const std::size_t a = tag.find(attr);
  if (a == std::string_view::npos) return std::nullopt;
  const std::size_t start = a + attr.size();
  const std::size_t close = tag.find('"', start);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view digits = tag.substr(start, close - start);
  // One leading plus sign is accepted. A minus sign fails the digit test below, so a negative
  // value reads as none and the caller's default applies.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  // The largest 32-bit value, 4294967295, has ten digits. Capping the length there keeps the
  // 64-bit sum from overflowing, and the range check after the loop rejects values such as
  // 4294967296.
  if (digits.empty() || digits.size() > 10) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

// The notes part with only its separator notes left.
std::string separators_only(std::string_view text) {
  std::string out;
  std::size_t at = 0;
  while (true) {
    // npos is the largest value, so std::min yields the earliest match of the four forms, or npos
    // when none is left. The space or ">" after the name keeps the root "<w:footnotes" from
    // counting as a note.
    std::size_t next = std::string_view::npos;
    for (std::string_view open : {"<w:footnote ", "<w:footnote>", "<w:endnote ", "<w:endnote>"})
      next = std::min(next, text.find(open, at));
    if (next == std::string_view::npos) break;
    out += text.substr(at, next - at);
    const std::size_t tag_end = text.find('>', next);
    std::size_t end;
    // A start tag that is not closed takes in the rest of the text, which ends the loop on the
    // next pass.
    if (tag_end == std::string_view::npos) {
      end = text.size();
    } else if (text[tag_end - 1] == '/') {
      // A self-closing note is just its tag; searching for an end tag would swallow the note after
      // it.
      end = tag_end + 1;
    } else {
      // "<w:footnote" is 11 characters long, so the comparison tells the two kinds apart and picks
      // the matching end tag.
      const std::string_view close = text.substr(next, 11) == "<w:footnote" ? "</w:footnote>" : "</w:endnote>";
      const std::size_t c = text.find(close, tag_end);
      end = c == std::string_view::npos ? text.size() : c + close.size();
    }
    // The type is tested in the start tag alone, so the same words inside a note's content do not
    // save it.
    const std::string_view tag = text.substr(next, (tag_end == std::string_view::npos ? text.size() : tag_end) - next);
    if (tag.find("w:type=\"separator\"") != std::string_view::npos ||
        tag.find("w:type=\"continuationSeparator\"") != std::string_view::npos ||
        tag.find("w:type=\"continuationNotice\"") != std::string_view::npos)
      out += text.substr(next, end - next);
    at = end;
  }
  // The remainder after the last note includes the end tag of the root.
  out += text.substr(at);
  return out;
}

// Unicode White_Space, for the initials of a name.
bool white_at(std::string_view text, std::size_t at, std::size_t& length) {
  const unsigned char c = static_cast<unsigned char>(text[at]);
  // The leading bits of the first byte give the UTF-8 length: 0xC3 >> 5 is 6, so two bytes. A
  // stray continuation byte counts as one, which keeps the caller moving forward.
  length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  // A sequence cut off by the end of the text is shortened to what is there.
  length = std::min(length, text.size() - at);
  return util::utf8::trim_white(text.substr(at, length)).empty();
}

// Takes the first character of each word separated by white space, with its case kept: "north sea"
// gives "ns". An empty or blank name gives an empty text.
std::string initials(std::string_view name) {
  std::string out;
  bool in_word = false;
  for (std::size_t at = 0; at < name.size();) {
    std::size_t n = 1;
    const bool white = white_at(name, at, n);
    // Copies all bytes of the character, so an initial outside ASCII stays valid UTF-8.
    if (!white && !in_word) out += name.substr(at, n);
    in_word = !white;
    at += n;
  }
  return out;
}

// Sets one property by three attempts in order: replace the element with its content, replace its
// self-closing form, or insert a new element before the end of the root. The first two keep a
// property from appearing twice. A text with none of these places is left unchanged.
void put_core(std::string& text, std::string_view tag, std::string_view value) {
  const std::string open = "<" + std::string(tag) + ">", close = "</" + std::string(tag) + ">", empty = "<" + std::string(tag) + "/>";
  // The value is escaped here, so callers pass plain text.
  const std::string element = open + xml::escape(value) + close;
  const std::size_t o = text.find(open), c = text.find(close);
  if (o != std::string::npos && c != std::string::npos && c >= o) {
    text.replace(o, c + close.size() - o, element);
  } else if (const std::size_t e = text.find(empty); e != std::string::npos) {
    text.replace(e, empty.size(), element);
  } else if (const std::size_t end = text.rfind("</cp:coreProperties>"); end != std::string::npos) {
    text.insert(end, element);
  }
}

// The number of picture runs the stories hold.
std::uint64_t picture_runs(const xml::Document& document) {
  std::uint64_t n = 0;
  const auto count = [&](const std::vector<xml::Item>& items) {
    for (const xml::Item& item : items)
      if (const auto* run = std::get_if<xml::Run>(&item); run && run->content.kind == xml::RunContent::Kind::Picture) ++n;
  };
  // Body and footnotes are written with one shared context and draw their ids from the same run,
  // so both are counted.
  count(document.body);
  for (const xml::Note& note : document.footnotes) count(note.items);
  return n;
}

}  // namespace

// Drops the main part's relationships whose type ends with none of the KEPT suffixes, such as
// images, links and comments that belonged to the replaced body. Styles, headers, notes and
// settings stay. It has to run before new content is written, or it would remove the new
// relationships too.
void prune(opc::PartFs& package, std::string_view main) {
  const opc::PartRels* rels = package.read_rels_for(main);
  if (!rels) return;
  // The ids are collected first because each removal changes the list being read.
  std::vector<std::string> ids;
  for (const opc::Rel& r : rels->rels) {
    const bool kept = std::any_of(KEPT.begin(), KEPT.end(), [&](std::string_view k) { return r.rel_type.ends_with(k); });
    if (!kept) ids.push_back(r.id);
  }
  for (const std::string& id : ids) {
    // Read afresh in each round, since the previous removal may have changed or replaced the list.
    const opc::PartRels* now = package.read_rels_for(main);
    if (!now) return;
    const auto it = std::find_if(now->rels.begin(), now->rels.end(), [&](const opc::Rel& r) { return r.id == id; });
    // Removing an external relationship takes out others of the same type, so an id collected
    // earlier may already be gone.
    if (it == now->rels.end()) continue;
    if (it->external()) {
      // Copied because the call below alters the list that holds it. Removal by type is no wider
      // than intended: whether a relationship is kept depends on its type alone, so others of this
      // type were to go as well.
      const std::string type = it->rel_type;
      package.remove_relationships_by_type(main, type);
    } else {
      package.remove_related_part(main, id);
    }
  }
}

// Looks through all XML parts, not just the main one, as headers, footers and notes can hold
// drawings too.
std::uint32_t max_drawing_id(const opc::PartFs& package) {
  std::int64_t best = 0;
  for (const std::string& name : package.parts()) {
    if (!name.ends_with(".xml")) continue;
    const auto bytes = package.part_bytes(name);
    if (!bytes) continue;
    if (const auto v = max_attribute(*bytes, "wp:docPr", "id")) best = std::max(best, *v);
  }
  // Returns 0 when no positive id is found and also when the largest one does not fit in 32 bits.
  if (best <= 0 || best > std::numeric_limits<std::uint32_t>::max()) return 0;
  return static_cast<std::uint32_t>(best);
}

// Page width less both side margins, in twentieths of a point; the Letter page gives 12240 - 1440
// - 1440 = 9360. A value that is absent or unreadable falls back to that page's figure.
std::uint32_t text_width(std::string_view sect_pr) {
  const std::int64_t width = first_attribute(sect_pr, "pgSz", "w").value_or(12240);
  const std::int64_t left = first_attribute(sect_pr, "pgMar", "left").value_or(1440);
  const std::int64_t right = first_attribute(sect_pr, "pgMar", "right").value_or(1440);
  // The signed 64-bit difference may go below zero when the margins are wider than the page; the
  // floor of 1440, one inch, then applies before the cast.
  return static_cast<std::uint32_t>(std::max<std::int64_t>(1440, width - left - right));
}

// Builds the output package in memory and returns its bytes; any error ends the work without a
// result. The order of steps matters: old relationships and notes go before new ones are added,
// list, drawing and note ids are settled before the stories that use them, and the stories are
// written before the main part is put together and saved.
std::expected<std::string, MarkdownError> assemble(const xml::Document& document, const DocxOptions& options) {
  // 1. The base package.
  std::optional<opc::PartFs> opened;
  if (options.reference) {
    auto reference = open_reference(*options.reference);
    if (!reference) return std::unexpected(reference.error());
    opened.emplace(std::move(*reference));
  } else {
    // The skeleton is opened like a reference, so from here on the steps need not know which of
    // the two they work on.
    auto bytes = skeleton(options.page);
    if (!bytes) return std::unexpected(bytes.error());
    auto package = opc::PartFs::open(*bytes);
    if (!package) return std::unexpected(reference_error("not a readable .docx: INVALID_PACKAGE: " + package.error().display()));
    opened.emplace(std::move(*package));
  }
  opc::PartFs& package = *opened;

  // 2. The main part.
  const auto main_uri = package.main_document_part();
  if (!main_uri) return std::unexpected(reference_error("it has no main document part"));
  // Part names are used without a leading slash from here on; the content type calls add it back
  // themselves.
  const std::string main = opc::denorm(*main_uri);
  const auto main_text = package.part_string(main);
  if (!main_text) return std::unexpected(reference_error("'" + main + "' cannot be read"));

  // 3, 4. The root start tag and the final section properties.
  const std::string r(R), w(W), wp(WP);
  // Stands in when the main part has no usable start tag, and declares the three prefixes that
  // generated content uses.
  std::string root = "<w:document xmlns:w=\"" + w + "\" xmlns:r=\"" + r + "\" xmlns:wp=\"" + wp + "\">";
  // A reference without final section properties gets the Letter page whatever options.page says,
  // as that option applies to documents written without a reference.
  std::string sect_pr(options.reference || options.page == Page::Letter ? LETTER : A4);
  if (const std::size_t open = main_text->find("<w:document"); open != std::string::npos) {
    // A self-closing root has no body to take a section from, so the defaults stay.
    if (const std::size_t close = main_text->find('>', open); close != std::string::npos && (*main_text)[close - 1] != '/') {
      // The closing ">" is left off so that missing declarations can be appended. Keeping the
      // original tag preserves other prefixes that the copied section properties may use.
      std::string tag = main_text->substr(open, close - open);
      for (const auto& [prefix, uri] : {std::pair<std::string_view, std::string_view>{"w", W}, {"r", R}, {"wp", WP}})
        if (tag.find("xmlns:" + std::string(prefix) + "=") == std::string::npos)
          tag += " xmlns:" + std::string(prefix) + "=\"" + std::string(uri) + "\"";
      root = tag + ">";
      xmllinq::Dom dom;
      const xmllinq::NodeId doc = xmllinq::parse::parse_xdocument(dom, *main_text);
      if (const auto element = dom.root(doc))
        if (const auto body = dom.element(*element, namespaces::W::body())) {
          const auto children = dom.elements(*body);
          // Word keeps the section properties of the last section as the final child of the body.
          // Those of earlier sections sit inside paragraphs and go away with the old content.
          if (!children.empty() && dom.name(children.back()) == namespaces::W::sect_pr()) {
            // A tracked change to the page setup belongs to the old document's history, so it is
            // taken out before the properties are copied.
            for (const xmllinq::NodeId change : dom.elements(children.back(), namespaces::W::name("sectPrChange")))
              dom.remove(change);
            // Header and footer references in the copied properties still resolve, because prune()
            // keeps relationships of those types.
            sect_pr = xmllinq::serialize::serialize_element(dom, children.back());
          }
        }
    }
  }

  // 5, 6. The reference's old body relationships and notes.
  prune(package, main);
  // Both notes parts stay related after prune(), but the body that referred to their notes is
  // being replaced. The separators remain because the settings part may refer to them.
  for (std::string_view suffix : {"/footnotes", "/endnotes"})
    if (const auto part = related(package, main, suffix))
      if (const auto text = package.part_string(*part)) package.set_part(*part, separators_only(*text));

  // 7. Styles.
  const std::string styles_name = styles_part(package, main);
  if (auto text = package.part_string(styles_name)) {
    // These four are requested for every document. The set removes repeats among the document's
    // styles and puts the added definitions in a fixed order, so equal input gives equal text.
    std::set<std::string_view> ids{"Normal", "DefaultParagraphFont", "TableNormal", "NoList"};
    ids.insert(document.styles.begin(), document.styles.end());
    std::string definitions;
    // A style id the part already defines is left alone, which lets the reference's look win over
    // the built-in definition.
    for (std::string_view id : ids)
      if (text->find("w:styleId=\"" + std::string(id) + "\"") == std::string::npos)
        if (auto definition = xml::style_definition(id)) definitions += *definition;
    if (const std::size_t end = text->rfind("</w:styles>"); !definitions.empty() && end != std::string::npos) {
      text->insert(end, definitions);
      package.set_part(styles_name, std::move(*text));
    }
  }

  // 8. Numbering: fresh ids that no definition of the part holds.
  std::vector<std::uint32_t> num_ids;
  // Without lists no numbering part is looked up or created, and num_ids stays empty.
  if (!document.lists.empty()) {
    const std::string numbering_name = numbering_part(package, main);
    if (auto text = package.part_string(numbering_name)) {
      // Two neighbouring ids are reserved even if one kind of list is used: the first for bullets,
      // the second for decimals. With 0 to 4 held, bullets get 5 and decimals 6.
      const auto a = fresh_run(attribute_values(*text, "w:abstractNum", "w:abstractNumId"), 1, 2);
      // Each list gets its own instance id, so the run is as long as the list count.
      const auto n = fresh_run(attribute_values(*text, "w:num", "w:numId"), 1, document.lists.size());
      if (!a || !n) return std::unexpected(write_error("no free numbering ids in '" + numbering_name + "'"));
      const std::uint32_t bullet = *a, decimal = *a + 1;
      const bool any_bullet = std::any_of(document.lists.begin(), document.lists.end(), [](const xml::List& l) { return !l.ordered; });
      const bool any_ordered = std::any_of(document.lists.begin(), document.lists.end(), [](const xml::List& l) { return l.ordered; });
      std::string abstracts, instances;
      if (any_bullet) abstracts += xml::abstract_num(bullet, xml::Kind::Bullet);
      if (any_ordered) abstracts += xml::abstract_num(decimal, xml::Kind::Decimal);
      for (std::size_t i = 0; i < document.lists.size(); ++i) {
        const xml::List& list = document.lists[i];
        const std::uint32_t id = *n + static_cast<std::uint32_t>(i);
        // Pushed in list order, so num_ids[i] is the instance of document.lists[i]. With 1 to 3
        // held, two lists get 4 and 5.
        num_ids.push_back(id);
        // All ordered lists share one decimal definition, so the level and start number go into
        // the instance; bullets need neither.
        instances += list.ordered ? xml::num(id, decimal, std::pair{list.level, list.start}) : xml::num(id, bullet, std::nullopt);
      }
      // The schema wants abstract definitions before instances, and numIdMacAtCleanup last. The
      // abstracts therefore go before the earliest of these places, and the instances before the
      // cleanup element or the end tag.
      std::size_t first = std::string::npos;
      for (std::string_view at : {"<w:num ", "<w:num>", "<w:numIdMacAtCleanup", "</w:numbering>"})
        first = std::min(first, text->find(at));
      std::size_t second = text->find("<w:numIdMacAtCleanup");
      if (second == std::string::npos) second = text->find("</w:numbering>");
      if (first != std::string::npos && second != std::string::npos) {
        // The later position is filled first so that `first` stays valid. When both are equal, the
        // second insert still lands in front, leaving the abstracts before the instances.
        text->insert(second, instances);
        text->insert(first, abstracts);
        package.set_part(numbering_name, std::move(*text));
      }
    }
  }

  // 9 to 11. The context shared by the stories.
  xml::Context context;
  // Author and date are stored already escaped, unlike the comment step below, which escapes the
  // raw options itself.
  context.author = xml::escape(options.author);
  context.date = xml::escape(options.date);
  context.num_ids = std::move(num_ids);
  // A plain pointer, so the document must live as long as the context.
  context.document = &document;
  context.text_width = text_width(sect_pr);
  {
    // Gathers drawing ids from the whole package, since headers and other parts kept from a
    // reference may contain pictures whose ids must not be repeated.
    std::vector<std::int64_t> held;
    for (const std::string& name : package.parts())
      if (name.ends_with(".xml"))
        if (const auto bytes = package.part_bytes(name)) {
          auto values = attribute_values(*bytes, "wp:docPr", "id");
          held.insert(held.end(), values.begin(), values.end());
        }
    // At least one id is asked for, so next_drawing_id gets a free value even in a document
    // without pictures.
    const auto first = fresh_run(std::move(held), 1, std::max<std::uint64_t>(1, picture_runs(document)));
    if (!first) return std::unexpected(write_error("no free drawing ids"));
    context.next_drawing_id = *first;
  }
  // One object serves both the footnote and the body target.
  Media media;

  // 12. Footnotes, written before the body so they take the first ids.
  if (!document.footnotes.empty()) {
    const std::string notes_name = ensure_footnotes_part(package, main);
    if (auto text = package.part_string(notes_name)) {
      // Starting at 1 steps over the separator ids. A reference's ordinary notes were cut out
      // above, so their ids are usually free again.
      const auto base = fresh_run(attribute_values(*text, "w:footnote", "w:id"), 1, document.footnotes.size());
      if (!base) return std::unexpected(write_error("no free footnote ids in '" + notes_name + "'"));
      // The base is one less than the first id because notes count from 1: a run starting at 5
      // gives base 4, and the first note gets 4 + 0 + 1 = 5.
      context.note_id_base = *base - 1;
      xml::StoryTarget target{notes_name, package, media};
      std::string notes;
      for (std::size_t i = 0; i < document.footnotes.size(); ++i) {
        const xml::Note& note = document.footnotes[i];
        notes += "<w:footnote w:id=\"" + std::to_string(context.note_id_base + i + 1) + "\">";
        // The note's change kind and id go along with its items; the body below has no such pair
        // and passes none.
        notes += xml::story(context, note.items, target, std::pair{note.change_kind, note.change_id});
        notes += "</w:footnote>";
      }
      // A notes part taken from a reference may lack the r and wp prefixes that the new notes can
      // use, so they are added to its root tag when absent.
      if (const std::size_t open = text->find("<w:footnotes"); open != std::string::npos)
        if (const std::size_t close = text->find('>', open); close != std::string::npos) {
          std::string extra;
          // This is a view into the text, so both tests must finish before the insert below
          // changes it.
          const std::string_view tag = std::string_view(*text).substr(open, close - open);
          if (tag.find("xmlns:r=") == std::string_view::npos) extra += " xmlns:r=\"" + r + "\"";
          if (tag.find("xmlns:wp=") == std::string_view::npos) extra += " xmlns:wp=\"" + wp + "\"";
          const std::size_t at = (*text)[close - 1] == '/' ? close - 1 : close;
          text->insert(at, extra);
        }
      // Searched for after the insert above, which may have moved the end tag.
      if (const std::size_t end = text->rfind("</w:footnotes>"); end != std::string::npos) {
        text->insert(end, notes);
        package.set_part(notes_name, std::move(*text));
      }
    }
  }

  // 13. The body.
  xml::StoryTarget body_target{main, package, media};
  // Runs after the footnotes with the same context, and before the save, since the target gives it
  // the package to work on.
  const std::string body = xml::story(context, document.body, body_target, std::nullopt);

  // 14. Comments.
  if (!document.comments.empty()) {
    // The "/comments" type is not in KEPT, so prune() has already dropped a reference's own
    // comments relationship and this new one does not double it.
    const std::string part = sibling(main, "comments.xml");
    std::string text = std::string(DECLARATION) + "<w:comments xmlns:w=\"" + w + "\">";
    for (const xml::Comment& comment : document.comments) {
      // A comment with its own attribution keeps that author and date; the others take those of
      // the options. The initials follow whichever author was chosen.
      const std::string& author = comment.attribution ? comment.attribution->first : options.author;
      const std::string& date = comment.attribution ? comment.attribution->second : options.date;
      text += "<w:comment w:id=\"" + std::to_string(comment.number) + "\" w:author=\"" + xml::escape(author) +
              "\" w:date=\"" + xml::escape(date) + "\" w:initials=\"" + xml::escape(initials(author)) + "\">";
      // The first paragraph is written even when it is empty, because it carries the annotation
      // reference mark.
      const std::string_view first = comment.paragraphs.empty() ? "" : util::utf8::trim_white(comment.paragraphs[0]);
      text += "<w:p><w:pPr><w:pStyle w:val=\"CommentText\"/></w:pPr><w:r><w:rPr><w:rStyle w:val=\"CommentReference\"/>"
              "</w:rPr><w:annotationRef/></w:r><w:r><w:t xml:space=\"preserve\">" + xml::escape(first) + "</w:t></w:r></w:p>";
      for (std::size_t i = 1; i < comment.paragraphs.size(); ++i) {
        const std::string_view p = util::utf8::trim_white(comment.paragraphs[i]);
        // Later paragraphs that are blank after trimming are skipped: "a", " ", "b" gives two
        // paragraphs.
        if (p.empty()) continue;
        text += "<w:p><w:pPr><w:pStyle w:val=\"CommentText\"/></w:pPr><w:r><w:t xml:space=\"preserve\">" + xml::escape(p) +
                "</w:t></w:r></w:p>";
      }
      text += "</w:comment>";
    }
    text += "</w:comments>";
    package.set_part(part, std::move(text));
    package.add_content_type_override("/" + part, "application/vnd.openxmlformats-officedocument.wordprocessingml.comments+xml");
    package.part_rels_mut(main).add(r + "/comments", opc::relative_rel_target(main, part));
  }

  // 15. Core properties.
  if (document.title || document.author) {
    // Only the first matching part is updated. When the package has none, title and author are not
    // written, as no part is created for them.
    for (const std::string& name : package.parts()) {
      if (!name.starts_with("docProps/") || !name.ends_with("core.xml")) continue;
      if (auto text = package.part_string(name)) {
        if (document.title) put_core(*text, "dc:title", *document.title);
        if (document.author) put_core(*text, "dc:creator", *document.author);
        package.set_part(name, std::move(*text));
      }
      break;
    }
  }

  // 16, 17. The main part, and the save.
  package.set_part(main, std::string(DECLARATION) + root + "<w:body>" + body + sect_pr + "</w:body></w:document>");
  // A content type already declared for the main part is kept; the override is added just when
  // there is none.
  if (!package.content_type_for("/" + main))
    package.add_content_type_override("/" + main, "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml");
  // The save comes last because the steps above change parts, relationships and content types in
  // memory alone.
  auto bytes = package.to_zip();
  if (!bytes) return std::unexpected(write_error(bytes.error().display()));
  return std::move(*bytes);
}

}  // namespace markdown::package
