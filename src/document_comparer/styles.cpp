#include "document_comparer/styles.h"

#include <algorithm>
#include <array>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "builtin_styles.h"
#include "comparer/notes/footnotes.h"
#include "comparer/notes/parts.h"
#include "document_comparer/ids.h"
#include "document_comparer/inputs.h"
#include "document_comparer/list_counts.h"
#include "document_comparer/style_steps.h"
#include "namespaces.h"
#include "opc/xml_pull.h"
#include "revision_processor/style_records.h"
#include "util/bytes.h"
#include "xmllinq/parse.h"
#include "xmllinq/serialize.h"

namespace document_comparer {

using xmllinq::XName;

namespace {

using namespaces::W;

constexpr std::array<std::string_view, 36> PPR_ORDER = {
    "pStyle",        "keepNext",      "keepLines",     "pageBreakBefore",   "framePr",      "widowControl",
    "numPr",         "suppressLineNumbers", "pBdr",    "shd",               "tabs",         "suppressAutoHyphens",
    "kinsoku",       "wordWrap",      "overflowPunct", "topLinePunct",      "autoSpaceDE",  "autoSpaceDN",
    "bidi",          "adjustRightInd", "snapToGrid",   "spacing",           "ind",          "contextualSpacing",
    "mirrorIndents", "suppressOverlap", "jc",          "textDirection",     "textAlignment", "textboxTightWrap",
    "outlineLvl",    "divId",         "cnfStyle",      "rPr",               "sectPr",       "pPrChange"};
constexpr std::array<std::int32_t, 36> PPR_RANK = {10,  20,  30,  40,  50,  60,  70,  80,  90,  100, 120, 130,
                                                   140, 150, 160, 170, 180, 190, 200, 210, 220, 230, 240, 250,
                                                   260, 270, 280, 290, 300, 310, 320, 330, 340, 350, 360, 370};
constexpr std::array<std::string_view, 22> STYLE_ORDER = {
    "name",   "aliases",     "basedOn",     "next",           "link",  "autoRedefine", "hidden",    "uiPriority",
    "semiHidden", "unhideWhenUsed", "qFormat", "locked",      "personal", "personalCompose", "personalReply", "rsid",
    "pPr",    "rPr",         "tblPr",       "trPr",           "tcPr",  "tblStylePr"};

}  // namespace

std::int32_t ppr_child_rank(std::string_view local) {
  for (std::size_t i = 0; i < PPR_ORDER.size(); ++i) {
    if (PPR_ORDER[i] == local) return PPR_RANK[i];
  }
  return -1;
}

std::int32_t style_child_rank(std::string_view local) {
  for (std::size_t i = 0; i < STYLE_ORDER.size(); ++i) {
    if (STYLE_ORDER[i] == local) return static_cast<std::int32_t>(i);
  }
  return -1;
}

void insert_child_by_rank(Dom& dom, NodeId parent, NodeId child, std::string_view local,
                          std::int32_t (*rank)(std::string_view)) {
  const auto own = static_cast<std::uint32_t>(rank(local));
  for (const NodeId existing : dom.elements(parent)) {
    if (static_cast<std::uint32_t>(rank(dom.name_ref(existing).local())) > own) {
      dom.add_before_self(existing, child);
      return;
    }
  }
  dom.add(parent, child);
}

namespace {
void relate_once(opc::PartFs& redline, std::string_view main_part, std::string_view type, std::string_view target);
}  // namespace

std::optional<std::string> referenced_theme_part(const opc::PartFs& package, std::string_view main_part) {
  const opc::PartRels* rels = package.read_rels_for(main_part);
  if (!rels) return std::nullopt;
  for (const opc::Rel& rel : rels->rels) {
    if (!rel.rel_type.ends_with("/relationships/theme")) continue;
    std::string name = opc::resolve_rel_target(main_part, rel.target);
    if (package.part_bytes(name)) return name;
  }
  return std::nullopt;
}

namespace {

// Whether XML text may name a theme's font or colour: it holds "theme" or
// "Theme" other than in w:themeFontLang.
bool names_a_theme(std::string_view text) {
  static constexpr std::string_view LANGUAGES = "themeFontLang";
  for (std::size_t at = text.find("heme"); at != std::string_view::npos; at = text.find("heme", at + 4)) {
    if (at == 0 || (text[at - 1] != 't' && text[at - 1] != 'T')) continue;
    if (text.substr(at - 1).starts_with(LANGUAGES)) continue;
    return true;
  }
  return false;
}

}  // namespace

void adopt_revised_styles_chrome(opc::PartFs& redline, const opc::PartFs& original, const opc::PartFs& modified,
                                 std::string_view main_part) {
  struct Chrome {
    std::string_view name, content_type, kind;
  };
  static constexpr std::array<Chrome, 4> PARTS = {{
      {"word/settings.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.settings+xml", "settings"},
      {"word/webSettings.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.webSettings+xml",
       "webSettings"},
      {"word/fontTable.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.fontTable+xml",
       "fontTable"},
      {"word/people.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.people+xml", "people"},
  }};
  for (const Chrome& c : PARTS) {
    if (redline.part_bytes(c.name)) continue;
    const auto bytes = modified.part_bytes(c.name);
    if (!bytes) continue;
    redline.set_part(c.name, std::string(*bytes));
    redline.add_content_type_override("/" + std::string(c.name), c.content_type);
    const std::string type = c.kind == "people" ? "http://schemas.microsoft.com/office/2011/relationships/people"
                                                : "http://schemas.openxmlformats.org/officeDocument/2006/relationships/" +
                                                      std::string(c.kind);
    relate_once(redline, main_part, type, opc::relative_rel_target(main_part, c.name));
  }
  // A redline without a theme takes the modified's, which its text's theme
  // fonts and colours name, where nothing of the original names a theme's
  // font or colour (which Word reads by its own theme); one relating other
  // parts is left to the factory theme too.
  // The languages the theme's fonts are read in (w:themeFontLang, which
  // settings state whether or not any font is the theme's) name no font.
  if (referenced_theme_part(redline, main_part)) return;
  for (const std::string& name : original.parts()) {
    if (!name.starts_with("word/") || !name.ends_with(".xml")) continue;
    const auto bytes = original.part_bytes(name);
    if (bytes && names_a_theme(*bytes)) return;
  }
  static constexpr std::string_view THEME_PART = "word/theme/theme1.xml";
  const auto theme = referenced_theme_part(modified, main_part_name(modified));
  if (!theme || redline.part_bytes(THEME_PART)) return;
  if (const opc::PartRels* rels = modified.read_rels_for(*theme); rels && !rels->rels.empty()) return;
  const auto bytes = modified.part_bytes(*theme);
  if (!bytes) return;
  redline.set_part(std::string(THEME_PART), std::string(*bytes));
  redline.add_content_type_override("/" + std::string(THEME_PART), "application/vnd.openxmlformats-officedocument.theme+xml");
  std::vector<std::string> dangling;
  if (const opc::PartRels* rels = redline.read_rels_for(main_part))
    for (const opc::Rel& rel : rels->rels)
      if (rel.rel_type.ends_with("/relationships/theme")) dangling.push_back(rel.rel_type);
  for (const std::string& type : dangling) redline.remove_relationships_by_type(main_part, type);
  redline.part_rels_mut(main_part).add("http://schemas.openxmlformats.org/officeDocument/2006/relationships/theme",
                                       opc::relative_rel_target(main_part, THEME_PART));
}
std::optional<StyleMatchKey> style_match_key(const Dom& dom, NodeId style) {
  std::string type(dom.attribute(style, W::name("type")).value_or("paragraph"));
  std::optional<std::string> name;
  if (const auto name_el = dom.element(style, W::name("name"))) {
    if (const auto val = dom.attribute(*name_el, W::val())) name = std::string(*val);
  }
  if (!name) {
    if (const auto id = dom.attribute(style, W::name("styleId"))) name = std::string(*id);
  }
  if (!name) return std::nullopt;
  if (builtin_styles::is_built_in(*name)) {
    for (char& c : *name) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return StyleMatchKey{std::move(type), std::move(*name)};
}

namespace {

// Renames the w:val of every element under root that names(el) accepts by
// map; true where any changed.
template <typename Names>
bool remap_style_values(Dom& dom, NodeId root, const StyleRenameMap& map, const Names& names) {
  if (map.empty()) return false;
  bool changed = false;
  for (const NodeId el : dom.descendants(root)) {
    if (!names(el)) continue;
    const auto val = dom.attribute(el, W::val());
    if (!val) continue;
    const auto it = map.find(std::string(*val));
    if (it == map.end() || it->second == *val) continue;
    dom.set_attribute_value(el, W::val(), it->second);
    changed = true;
  }
  return changed;
}

}  // namespace

bool remap_style_refs(Dom& dom, NodeId root, const StyleRenameMap& map) {
  return remap_style_values(dom, root, map, [&](NodeId el) {
    const XName& name = dom.name_ref(el);
    return name.ns() == W::URI && (name.local() == "pStyle" || name.local() == "rStyle" || name.local() == "tblStyle");
  });
}

bool remap_list_style_links(Dom& dom, NodeId root, const StyleRenameMap& map) {
  const XName style_link = W::name("styleLink");
  const XName num_style_link = W::name("numStyleLink");
  return remap_style_values(dom, root, map,
                            [&](NodeId el) { return dom.name_is(el, style_link) || dom.name_is(el, num_style_link); });
}

namespace {

constexpr std::string_view STYLES_CT = "application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml";
constexpr std::string_view NUMBERING_CT =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml";
constexpr std::string_view STYLES_REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles";
constexpr std::string_view NUMBERING_REL =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/numbering";

void relate_once(opc::PartFs& redline, std::string_view main_part, std::string_view type, std::string_view target) {
  const std::string suffix(type.substr(type.rfind('/')));
  if (const opc::PartRels* rels = redline.read_rels_for(main_part)) {
    for (const opc::Rel& rel : rels->rels) {
      if (rel.rel_type.ends_with(suffix)) return;
    }
  }
  redline.part_rels_mut(main_part).add(type, target);
}

// The modified document's lists that the comparison read by what they
// show: those of no level override whose abstract definition is there.
// A paragraph the comparison left unchanged in one of them reads as the
// original's paragraph did, whichever list id that had.
std::set<std::string> lists_read_alike(const Dom& dom, NodeId numbering) {
  std::set<std::string> abstracts, out;
  for (const NodeId a : dom.elements(numbering, W::name("abstractNum")))
    if (const auto id = dom.attribute(a, W::name("abstractNumId"))) abstracts.emplace(*id);
  for (const NodeId n : dom.elements(numbering, W::name("num"))) {
    if (dom.element(n, W::name("lvlOverride"))) continue;
    const auto ref = dom.element(n, W::name("abstractNumId"));
    const auto id = dom.attribute(n, W::name("numId"));
    if (ref && id && abstracts.contains(std::string(dom.attribute(*ref, W::val()).value_or("")))) out.emplace(*id);
  }
  return out;
}

// Takes away the stamps of unchanged paragraphs whose original names their
// list by the same id (stamps) where either numbering part (under
// numbering_a and numbering_b) defines that id more than once: which of
// the lists a paragraph shows is not read alike then, and its list stays
// recorded.
void drop_same_id_stamps_of_doubled_lists(MainTree& main, std::unordered_map<NodeId, std::string>& stamps,
                                          const Dom& numbering, NodeId numbering_a, NodeId numbering_b) {
  if (stamps.empty()) return;
  std::set<std::string, std::less<>> doubled;
  for (const NodeId root : {numbering_a, numbering_b}) {
    std::set<std::string, std::less<>> here;
    for (const NodeId n : numbering.elements(root, W::name("num"))) {
      std::string id(numbering.attribute(n, W::name("numId")).value_or(""));
      if (here.contains(id)) doubled.insert(id);
      else here.insert(std::move(id));
    }
  }
  if (doubled.empty()) return;
  const Dom& dom = main.dom();
  std::erase_if(stamps, [&](const auto& stamp) {
    return dom.attribute(stamp.first, W::val()).value_or("") == stamp.second && doubled.contains(stamp.second);
  });
}

// The first id a recorded change may take: above every revision id and
// above every comment and bookmark id below root.
std::uint32_t first_free_change_id(const Dom& dom, NodeId root) {
  RevisionIds revision_ids;
  std::optional<std::uint32_t> marks_above;  // one above the largest comment or bookmark id
  for (const NodeId el : dom.descendants(root)) {
    const XName& name = dom.name_ref(el);
    if (name.ns() != W::URI) continue;
    const std::string_view local = name.local();
    if (local == "p") continue;
    if (local != "commentRangeStart" && local != "commentRangeEnd" && local != "commentReference" &&
        local != "bookmarkStart" && local != "bookmarkEnd") {
      revision_ids.see(dom, el);
      continue;
    }
    const auto id = dom.attribute(el, W::id());
    const auto value = id ? parse_revision_id(*id) : std::nullopt;
    if (value && *value < 0xFFFF'FFFFU) marks_above = std::max(marks_above.value_or(0), *value + 1);
  }
  std::uint32_t first = revision_ids.next_free();
  if (marks_above && *marks_above > first) first = *marks_above;
  return first;
}

// The renumbered list references of the redline main part, recorded as
// paragraph property changes where the gate asks for it. An unchanged
// paragraph of a list in read_alike under an id no paragraph of the
// original names (original_ids) takes no record: its original paragraph
// stood in a list of another id that the comparison found to show alike,
// and the record would name the modified document's id, which in the
// redline's numbering is the original's list of that id, not the
// paragraph's.
void renumber_list_references(MainTree& main, const std::map<std::string, std::string>& remap,
                              const comparer::DuzAzizazuvSettings& settings, const std::set<std::string>& read_alike,
                              const std::optional<std::set<std::string>>& original_ids,
                              const std::unordered_map<NodeId, std::string>& original_lists) {
  if (remap.empty()) return;
  const auto root = main.root();
  if (!root) return;
  Dom& dom = main.dom();
  // The id counter of the recorded changes starts above every revision id
  // and above every comment and bookmark id: it is read in one walk, made
  // only when the first change is recorded (renumbering alone reads no id).
  std::optional<std::uint32_t> counter;
  const auto first_free_id = [&] { return first_free_change_id(dom, *root); };
  const std::vector<NodeId> paragraphs = dom.descendants_any(*root, {W::p()});
  const XName num_pr_name = W::name("numPr"), num_id_name = W::name("numId");
  bool changed = false;
  for (const NodeId p : paragraphs) {
    const auto ppr = dom.element(p, W::p_pr());
    if (!ppr) continue;
    const auto rpr = dom.element(*ppr, W::r_pr());
    const bool inserted = rpr && dom.element(*rpr, W::ins());
    const bool deleted = rpr && dom.element(*rpr, W::del());
    if (!settings.merge_replaced_paragraphs && !inserted) continue;
    if (settings.merge_replaced_paragraphs && deleted && !inserted) continue;
    const auto num_pr = dom.element(*ppr, num_pr_name);
    const auto num_id = num_pr ? dom.element(*num_pr, num_id_name) : std::nullopt;
    const auto val = num_id ? dom.attribute(*num_id, W::val()) : std::nullopt;
    if (!val) continue;
    const auto mapped = remap.find(std::string(*val));
    if (mapped == remap.end()) continue;
    const bool moved = rpr && (dom.element(*rpr, W::name("moveTo")) || dom.element(*rpr, W::name("moveFrom")));
    // The comparison paired the paragraph with an original one whose list,
    // under another id, reads as this one: its new id is no change either.
    const bool paired_alike = settings.track_format_changes && !moved && original_lists.contains(*num_id);
    const bool read = paired_alike || (settings.track_format_changes && !moved && original_ids &&
                                       !original_ids->contains(std::string(*val)) &&
                                       read_alike.contains(std::string(*val)));
    if (settings.merge_replaced_paragraphs && !inserted && !read && !dom.element(*ppr, W::p_pr_change())) {
      if (!counter) counter = first_free_id();
      const NodeId change = dom.new_element(W::p_pr_change());
      dom.set_attribute_value(change, W::id(), std::to_string(*counter));
      dom.set_attribute_value(change, W::author(), settings.author);
      dom.set_attribute_value(change, W::date(), settings.date);
      const NodeId old = dom.new_element(W::p_pr());
      for (const NodeId c : dom.children(*ppr)) {
        if (dom.is_element(c) && (dom.name_is(c, W::r_pr()) || dom.name_is(c, W::name("sectPr")))) continue;
        dom.add(old, dom.clone_subtree(c));
      }
      dom.add(change, old);
      dom.add(*ppr, change);
      if (*counter < 0xFFFF'FFFFU) ++*counter;
    }
    dom.set_attribute_value(*num_id, W::val(), mapped->second);
    changed = true;
  }
  if (changed) main.edited();
}

// What the redline's numbering says of its lists: each list's definition
// and whether it overrides a level, and the format and level text of each
// definition's levels.
struct ListReading {
  struct List {
    std::string abstract;
    bool overrides = false;
  };
  std::map<std::string, List> lists;
  std::map<std::pair<std::string, std::string>, std::pair<std::string, std::string>> levels;

  // root: the numbering part's root in dom, if it has one.
  ListReading(const Dom& dom, std::optional<NodeId> root) {
    if (!root) return;
    for (const NodeId a : dom.elements(*root, W::name("abstractNum"))) {
      const std::string id(dom.attribute(a, W::name("abstractNumId")).value_or(""));
      for (const NodeId lvl : dom.elements(a, W::name("lvl"))) {
        const auto val = [&](const char* name) {
          const auto el = dom.element(lvl, W::name(name));
          return std::string(el ? dom.attribute(*el, W::val()).value_or("") : "");
        };
        levels.try_emplace({id, std::string(dom.attribute(lvl, W::name("ilvl")).value_or(""))}, val("numFmt"),
                           val("lvlText"));
      }
    }
    for (const NodeId n : dom.elements(*root, W::name("num"))) {
      const auto ref = dom.element(n, W::name("abstractNumId"));
      lists.try_emplace(std::string(dom.attribute(n, W::name("numId")).value_or("")),
                        List{std::string(ref ? dom.attribute(*ref, W::val()).value_or("") : ""),
                             dom.element(n, W::name("lvlOverride")).has_value()});
    }
  }

  // Whether the two lists count their paragraphs as one: one definition,
  // neither overriding a level.
  bool count_as_one(const std::string& a, const std::string& b) const {
    const auto x = lists.find(a), y = lists.find(b);
    return x != lists.end() && y != lists.end() && !x->second.overrides && !y->second.overrides &&
           x->second.abstract == y->second.abstract;
  }

  // Whether a paragraph of the level shows the same label in either list
  // whatever it counts: a bullet or no label, its text naming no number.
  bool label_counts_nothing(const std::string& a, const std::string& b, const std::string& ilvl) const {
    for (const std::string* id : {&a, &b}) {
      const auto list = lists.find(*id);
      if (list == lists.end()) return false;
      const auto lvl = levels.find({list->second.abstract, ilvl});
      if (lvl == levels.end()) return false;
      const auto& [format, text] = lvl->second;
      if ((format != "bullet" && format != "none") || text.find('%') != std::string::npos) return false;
    }
    return true;
  }
};

// An unchanged paragraph of a list that the comparison read as a paragraph
// of an original list under another id: its list reference, the
// original's id and the new one, and its level.
struct StampedList {
  NodeId ppr, num_id;
  std::string original, now, ilvl;
};

// A paragraph's list reference (its w:numPr's w:numId), if any.
std::optional<NodeId> list_reference(const Dom& dom, NodeId ppr) {
  // Read for every paragraph: the names are made once a thread (names are
  // pooled per thread).
  thread_local const XName num_pr = W::name("numPr"), num_id = W::name("numId");
  const auto pr = dom.element(ppr, num_pr);
  return pr ? dom.element(*pr, num_id) : std::nullopt;
}

// How rejecting the redline counts the list paragraphs whether the stamped
// paragraphs keep their new lists or go back to their original ones: the
// paragraphs of the main part read as rejecting reads them (recorded
// properties for changed ones, inserted marks passed over) and counted in
// the redline's numbering both ways. alike: every list paragraph shows the
// same numbers either way (a numbering written in another form, such as a
// restarting first list and a plain one where the original had one list
// restarting its count, needs no record); differing: the stamped
// paragraphs that show other numbers, or none that can be read.
struct CountsEitherWay {
  bool alike = false;
  std::unordered_set<NodeId> differing;
};

CountsEitherWay counts_either_way(const Dom& dom, NodeId root, const Dom& numbering,
                                  std::optional<NodeId> numbering_root, const std::vector<StampedList>& stamped) {
  CountsEitherWay out;
  if (stamped.empty()) {
    out.alike = true;
    return out;
  }
  if (!numbering_root) return out;
  ListCounter as_now(numbering, numbering_root), as_original(numbering, numbering_root);
  std::unordered_map<NodeId, const StampedList*> by_ppr;
  for (const StampedList& s : stamped) by_ppr.emplace(s.ppr, &s);
  const XName num_pr = W::name("numPr"), ilvl_name = W::name("ilvl");
  out.alike = true;
  for (const NodeId p : dom.descendants_any(root, {W::p()})) {
    auto ppr = dom.element(p, W::p_pr());
    if (!ppr) continue;
    const auto rpr = dom.element(*ppr, W::r_pr());
    if (rpr && dom.element(*rpr, W::ins())) continue;
    const auto stamp = by_ppr.find(*ppr);
    if (stamp == by_ppr.end())
      if (const auto change = dom.element(*ppr, W::p_pr_change())) ppr = dom.element(*change, W::p_pr());
    if (!ppr) continue;
    const auto ref = list_reference(dom, *ppr);
    if (!ref) continue;
    const auto pr = dom.element(*ppr, num_pr);
    const auto ilvl_el = pr ? dom.element(*pr, ilvl_name) : std::nullopt;
    const std::string_view ilvl = ilvl_el ? dom.attribute(*ilvl_el, W::val()).value_or("0") : "0";
    const std::string_view now = dom.attribute(*ref, W::val()).value_or("");
    const std::string_view original = stamp == by_ppr.end() ? now : std::string_view(stamp->second->original);
    const auto a = as_now.next(now, ilvl);
    const auto b = as_original.next(original, ilvl);
    const bool differs = a != b || (stamp != by_ppr.end() && a.empty());
    if (!differs) continue;
    out.alike = false;
    if (stamp != by_ppr.end()) out.differing.insert(stamp->first);
  }
  return out;
}

// The unchanged paragraphs the comparison read as paragraphs of an original
// list under another id (stamps) keep their new id without a record where
// rejecting still counts them as their original list did: the two lists
// count as one, their labels count nothing, or no other paragraph stands in
// either list whichever way the redline is read. Elsewhere rejecting would
// number them apart from their original list's other paragraphs (or with
// another list's), and they are recorded with their original list's id.
void keep_original_list_counts(MainTree& main, std::string_view numbering_text,
                               const std::unordered_map<NodeId, std::string>& stamps,
                               const comparer::DuzAzizazuvSettings& settings) {
  if (stamps.empty() || !settings.merge_replaced_paragraphs || !settings.track_format_changes) return;
  const auto root = main.root();
  if (!root) return;
  Dom& dom = main.dom();
  // Paragraphs whose list kept its id stand in the list they stood in.
  if (std::ranges::none_of(stamps, [&](const auto& s) { return dom.attribute(s.first, W::val()).value_or("") != s.second; }))
    return;
  // The redline's numbering, read once for what it says of its lists and
  // for counting the paragraphs either way.
  Dom numbering;
  const auto numbering_root = numbering.root(xmllinq::parse::parse_xdocument(numbering, numbering_text));
  const ListReading reading(numbering, numbering_root);
  std::vector<StampedList> stamped;
  // The lists each id is read in by a paragraph either way, and by which
  // stamped pair of lists (empty for any other paragraph).
  std::map<std::string, std::set<std::pair<std::string, std::string>>> touching;
  const XName num_pr = W::name("numPr"), num_id_name = W::name("numId"), ilvl_name = W::name("ilvl");
  const auto list_of = [&](NodeId ppr) { return list_reference(dom, ppr); };
  for (const NodeId p : dom.descendants_any(*root, {W::p()})) {
    const auto ppr = dom.element(p, W::p_pr());
    if (!ppr) continue;
    const auto rpr = dom.element(*ppr, W::r_pr());
    if (rpr && dom.element(*rpr, W::ins())) continue;
    const bool moved = rpr && (dom.element(*rpr, W::name("moveTo")) || dom.element(*rpr, W::name("moveFrom")));
    const auto change = dom.element(*ppr, W::p_pr_change());
    const auto now = list_of(*ppr);
    const auto now_id = now ? dom.attribute(*now, W::val()) : std::nullopt;
    std::pair<std::string, std::string> pair;
    if (now && now_id && !change && !moved && !(rpr && dom.element(*rpr, W::del())))
      if (const auto stamp = stamps.find(*now); stamp != stamps.end() && stamp->second != *now_id) {
        const auto pr = dom.element(*ppr, num_pr);
        const auto ilvl = pr ? dom.element(*pr, ilvl_name) : std::nullopt;
        pair = {stamp->second, std::string(*now_id)};
        stamped.push_back({*ppr, *now, stamp->second, std::string(*now_id),
                           std::string(ilvl ? dom.attribute(*ilvl, W::val()).value_or("0") : "0")});
      }
    std::vector<std::string> ids;
    if (now_id) ids.emplace_back(*now_id);
    if (change)
      if (const auto old = dom.element(*change, W::p_pr()))
        if (const auto o = list_of(*old))
          if (const auto v = dom.attribute(*o, W::val())) ids.emplace_back(*v);
    if (!pair.first.empty()) ids.push_back(pair.first);
    for (const std::string& id : ids) touching[id].insert(pair);
  }
  const CountsEitherWay counts = counts_either_way(dom, *root, numbering, numbering_root, stamped);
  if (counts.alike) return;
  std::optional<std::uint32_t> counter;
  bool changed = false;
  for (const StampedList& s : stamped) {
    if (reading.count_as_one(s.original, s.now) || reading.label_counts_nothing(s.original, s.now, s.ilvl)) continue;
    const std::pair<std::string, std::string> pair{s.original, s.now};
    const auto alone = [&](const std::string& id) {
      const auto it = touching.find(id);
      return it == touching.end() || (it->second.size() == 1 && *it->second.begin() == pair);
    };
    // Lists no other paragraph stands in count alike, unless the redline's
    // numbering counts this paragraph on from another list's.
    if (alone(s.original) && alone(s.now) && !counts.differing.contains(s.ppr)) continue;
    if (!counter) counter = first_free_change_id(dom, *root);
    const NodeId change = dom.new_element(W::p_pr_change());
    dom.set_attribute_value(change, W::id(), std::to_string(*counter));
    dom.set_attribute_value(change, W::author(), settings.author);
    dom.set_attribute_value(change, W::date(), settings.date);
    const NodeId old = dom.new_element(W::p_pr());
    for (const NodeId c : dom.children(s.ppr)) {
      if (dom.is_element(c) && (dom.name_is(c, W::r_pr()) || dom.name_is(c, W::name("sectPr")))) continue;
      dom.add(old, dom.clone_subtree(c));
    }
    if (const auto o = list_of(old)) dom.set_attribute_value(*o, W::val(), s.original);
    dom.add(change, old);
    dom.add(s.ppr, change);
    if (*counter < 0xFFFF'FFFFU) ++*counter;
    changed = true;
  }
  if (changed) main.edited();
}

}  // namespace

std::unordered_map<NodeId, std::string> take_original_lists(MainTree& main) {
  std::unordered_map<NodeId, std::string> out;
  const auto root = main.root();
  if (!root) return out;
  Dom& dom = main.dom();
  const XName& stamp = namespaces::PT::original_list();
  for (const NodeId n : dom.descendants(*root, W::name("numId"))) {
    const auto v = dom.attribute(n, stamp);
    if (!v) continue;
    out.emplace(n, std::string(*v));
    dom.set_attribute_value(n, stamp, std::nullopt);
  }
  return out;
}

namespace {

// Both numbering parts' style references put through the renames the
// styles part has taken, so that a list naming a renamed style matches the
// same list of the other side. Only a map that a second pass leaves alone
// is applied: the redline's numbering part is put through it again later.
void read_lists_under_renamed_styles(Dom& dom, NodeId redline_root, NodeId modified_root,
                                     const StyleRenameMap& renames) {
  if (renames.empty()) return;
  for (const auto& [from, to] : renames) {
    if (const auto next = renames.find(to); next != renames.end() && next->second != to) return;
  }
  for (const NodeId root : {redline_root, modified_root}) {
    remap_style_refs(dom, root, renames);
    remap_list_style_links(dom, root, renames);
  }
}

}  // namespace

namespace {

// The ids of the redline's styles that the modified gives a style of the
// same type and another name: the comparison read the modified's style
// as the redline's renamed (the two defined alike), so the redline keeps
// the id both documents share, and the accepted redline reads as the
// modified again. The id the redline's name gives would be a style of
// another name than the modified's.
std::set<std::string> renamed_styles(const Dom& dom, NodeId redline_root, NodeId modified_root) {
  const XName style_name = W::name("style");
  const XName style_id = W::name("styleId");
  std::map<std::string, NodeId, std::less<>> modified_by_id;
  for (const NodeId s : dom.elements(modified_root, style_name))
    if (const auto id = dom.attribute(s, style_id)) modified_by_id.try_emplace(std::string(*id), s);
  std::set<std::string> out;
  for (const NodeId s : dom.elements(redline_root, style_name)) {
    const auto id = dom.attribute(s, style_id);
    if (!id) continue;
    const auto theirs = modified_by_id.find(*id);
    if (theirs == modified_by_id.end()) continue;
    const auto mine_key = style_match_key(dom, s);
    const auto their_key = style_match_key(dom, theirs->second);
    if (mine_key && their_key && mine_key->first == their_key->first && mine_key->second != their_key->second)
      out.emplace(*id);
  }
  return out;
}

}  // namespace

void merge_styles_and_numbering(opc::PartFs& redline, const opc::PartFs& modified, MainTree& main,
                                const comparer::DuzAzizazuvSettings& settings, StylesState& state) {
  const std::string_view main_part = main.part();
  const bool gate = settings.merge_replaced_paragraphs;
  // Both packages' parts are the ones their main parts relate.
  const std::string modified_main = main_part_name(modified);
  const auto part_of = [&](const opc::PartFs& package, std::string_view main, std::string_view suffix,
                           std::string_view usual) {
    return related_part(package, main, suffix).value_or(std::string(usual));
  };
  // Styles.
  {
    const std::string mine_name = part_of(redline, main_part, "/styles", "word/styles.xml");
    const auto mine = redline.part_string(mine_name);
    const auto theirs = modified.part_string(part_of(modified, modified_main, "/styles", "word/styles.xml"));
    if (!mine && theirs && gate) {
      Dom dom;
      const auto root = dom.root(xmllinq::parse::parse_xdocument(dom, *theirs));
      if (root) {
        state.renames = canonicalize_style_ids(dom, *root);
        factory_scaffold_bake_b_styles(dom, *root, settings);
        redline.set_part(mine_name, xmllinq::serialize::serialize_element(dom, *root));
        redline.add_content_type_override("/" + mine_name, STYLES_CT);
        relate_once(redline, main_part, STYLES_REL, "styles.xml");
      }
    } else if (mine && !theirs && gate) {
      Dom dom;
      if (const auto root = dom.root(xmllinq::parse::parse_xdocument(dom, *mine))) {
        state.renames = canonicalize_style_ids(dom, *root);
        factory_scaffold_bake_a_styles(dom, *root, settings);
        redline.set_part(mine_name, xmllinq::serialize::serialize_element(dom, *root));
      }
    } else if (mine && theirs) {
      Dom dom;
      const auto r = dom.root(xmllinq::parse::parse_xdocument(dom, *mine));
      const auto b = dom.root(xmllinq::parse::parse_xdocument(dom, *theirs));
      if (r && b) {
        if (gate) {
          const auto defined = comparer::footnotes::defined_style_ids(dom, *r);
          // The redline's styles rest on the original's defaults: where it
          // states none, on what it read over none, not on the modified's.
          state_built_in_document_defaults(dom, *r);
          materialize_builtin_paragraph_defaults(dom, *r);
          materialize_builtin_paragraph_defaults(dom, *b);
          const StyleRenameMap copied = copy_missing_styles_by_name(dom, *r, *b);
          adopt_missing_styles_structure(dom, *r, *b);
          state.renames = canonicalize_style_ids(dom, *r, renamed_styles(dom, *r, *b));
          StyleRenameMap m;
          for (const auto& [old_id, new_id] : copied) {
            const auto k = state.renames.find(new_id);
            const std::string final_id = k == state.renames.end() ? new_id : k->second;
            if (final_id != old_id && !defined.contains(old_id)) m[old_id] = final_id;
          }
          for (const NodeId el : dom.descendants(*r)) {
            const XName& name = dom.name_ref(el);
            if (name.ns() != W::URI || (name.local() != "basedOn" && name.local() != "next" && name.local() != "link")) {
              continue;
            }
            const auto val = dom.attribute(el, W::val());
            if (!val) continue;
            if (const auto it = m.find(std::string(*val)); it != m.end()) dom.set_attribute_value(el, W::val(), it->second);
          }
          for (const auto& [k, v] : m) state.renames[k] = v;
        }
        // Styles the modified defines and the redline lacks, by id (with the
        // gate on, copying by name has brought them).
        if (!gate) comparer::footnotes::copy_missing_styles(dom, *r, *b);
        state.defined_ids = comparer::footnotes::defined_style_ids(dom, *r);
        redline.set_part(mine_name, xmllinq::serialize::serialize_element(dom, *r));
      }
    }
  }
  // Numbering.
  {
    const std::string mine_name = part_of(redline, main_part, "/numbering", "word/numbering.xml");
    const auto mine = redline.part_string(mine_name);
    const std::string theirs_name = part_of(modified, modified_main, "/numbering", "word/numbering.xml");
    const auto theirs = modified.part_string(theirs_name);
    if (!mine && theirs) {
      redline.set_part(mine_name, *theirs);
      redline.add_content_type_override("/" + mine_name, NUMBERING_CT);
      relate_once(redline, main_part, NUMBERING_REL, "numbering.xml");
    } else if (mine && theirs && *mine != *theirs && !opc::xml_pull::same_xml(*mine, *theirs)) {
      // (Numbering parts that read the same have nothing to merge.)
      Dom dom;
      const auto r = dom.root(xmllinq::parse::parse_xdocument(dom, *mine));
      const auto b = dom.root(xmllinq::parse::parse_xdocument(dom, *theirs));
      if (r && b) {
        read_lists_under_renamed_styles(dom, *r, *b, state.renames);
        const auto copied = comparer::footnotes::copy_missing_numbering(dom, *r, *b);
        // Copied picture bullets bring the pictures their relationships name.
        for (const NodeId bullet : copied.copied)
          comparer::parts::carry_subtree_relationships(redline, mine_name, modified, theirs_name, dom, bullet);
        redline.set_part(mine_name, xmllinq::serialize::serialize_element(dom, *r));
        drop_same_id_stamps_of_doubled_lists(main, state.original_lists, dom, *r, *b);
        renumber_list_references(main, copied.num_id_remap, settings, lists_read_alike(dom, *b),
                                 state.original_list_ids, state.original_lists);
        state.list_renumbering = copied.num_id_remap;
      }
    }
    if (!state.original_lists.empty())
      if (const auto text = redline.part_string(mine_name))
        keep_original_list_counts(main, *text, state.original_lists, settings);
  }
}

void renumber_style_list_references(opc::PartFs& redline, const opc::PartFs& original, std::string_view main_part,
                                    const std::map<std::string, std::string>& renumbering) {
  if (renumbering.empty()) return;
  const std::string name = related_part(redline, main_part, "/styles").value_or("word/styles.xml");
  const auto text = redline.part_string(name);
  if (!text) return;
  Dom dom;
  const auto root = dom.root(xmllinq::parse::parse_xdocument(dom, *text));
  if (!root) return;
  // The original's styles, by what names them across ids.
  std::set<StyleMatchKey> originals;
  const std::string original_main = main_part_name(original);
  if (const auto theirs = original.part_string(related_part(original, original_main, "/styles").value_or("word/styles.xml")))
    if (const auto o = dom.root(xmllinq::parse::parse_xdocument(dom, *theirs)))
      for (const NodeId s : dom.elements(*o, W::name("style")))
        if (auto key = style_match_key(dom, s)) originals.insert(std::move(*key));
  const XName num_id = W::name("numId");
  bool changed = false;
  for (const NodeId s : dom.elements(*root, W::name("style"))) {
    const auto ppr = dom.element(s, W::p_pr());
    if (!ppr) continue;
    const auto key = style_match_key(dom, s);
    const bool from_modified = (key && !originals.contains(*key)) || dom.element(*ppr, W::p_pr_change());
    if (!from_modified) continue;
    // The recorded properties are the original's: only the present ones
    // are renumbered.
    const auto pr = dom.element(*ppr, W::name("numPr"));
    const auto ref = pr ? dom.element(*pr, num_id) : std::nullopt;
    const auto val = ref ? dom.attribute(*ref, W::val()) : std::nullopt;
    if (!val) continue;
    const auto to = renumbering.find(std::string(*val));
    if (to == renumbering.end()) continue;
    dom.set_attribute_value(*ref, W::val(), to->second);
    changed = true;
  }
  if (changed) redline.set_part(name, xmllinq::serialize::serialize_element(dom, *root));
}

void mark_styles_whose_lists_changed(MainTree& main, const opc::PartFs& original, const opc::PartFs& modified,
                                     const std::map<std::string, std::string>& renumbering, StyleLists& lists,
                                     const comparer::DuzAzizazuvSettings& settings,
                                     std::span<const std::string> pending_texts) {
  if (renumbering.empty()) return;
  opc::PartFs& redline = main.package();
  const std::string_view main_part = main.part();
  const std::string name = related_part(redline, main_part, "/styles").value_or("word/styles.xml");
  const auto text = redline.part_string(name);
  if (!text || text->find("numPr") == std::string::npos) return;
  const auto theirs = modified.part_string(related_part(modified, main_part_name(modified), "/styles").value_or("word/styles.xml"));
  if (!theirs) return;
  Dom dom;
  const auto root = dom.root(xmllinq::parse::parse_xdocument(dom, *text));
  const auto modified_root = dom.root(xmllinq::parse::parse_xdocument(dom, *theirs));
  if (!root || !modified_root) return;
  const auto own = original.part_string(related_part(original, main_part_name(original), "/styles").value_or("word/styles.xml"));
  const auto original_root = own ? dom.root(xmllinq::parse::parse_xdocument(dom, *own)) : std::nullopt;
  if (!original_root) return;
  const MatchKeyIndex originals = match_key_index(dom, *original_root);
  const revision_processor::style_records::StyleIndex original_index =
      revision_processor::style_records::index_styles(dom, *original_root);
  const MatchKeyIndex pairing = match_key_index(dom, *modified_root);
  const XName num_pr = W::name("numPr");
  const XName num_id = W::name("numId");
  const XName ilvl = W::name("ilvl");
  // A style's own list reference: its w:numId and the w:val of its w:ilvl.
  const auto list_of = [&](NodeId style) -> std::optional<std::pair<NodeId, std::string>> {
    const auto ppr = dom.element(style, W::p_pr());
    const auto pr = ppr ? dom.element(*ppr, num_pr) : std::nullopt;
    const auto ref = pr ? dom.element(*pr, num_id) : std::nullopt;
    if (!ref || !dom.attribute(*ref, W::val())) return std::nullopt;
    const auto level = dom.element(*pr, ilvl);
    return std::pair{*ref, std::string(level ? dom.attribute(*level, W::val()).value_or("") : "-")};
  };
  struct Marked {
    NodeId style, ref;
    std::string to;
  };
  std::vector<Marked> marked;
  std::set<std::string> ids;
  for (const NodeId st : dom.elements(*root, W::name("style"))) {
    if (dom.attribute(st, W::name("type")).value_or("paragraph") != "paragraph") continue;
    const auto key = style_match_key(dom, st);
    const auto counterpart = key ? pairing.find(*key) : pairing.end();
    if (counterpart == pairing.end() || !originals.contains(*key)) continue;
    const auto ppr = dom.element(st, W::p_pr());
    if (!ppr || dom.element(*ppr, W::p_pr_change())) continue;
    const auto mine = list_of(st);
    const auto their_list = list_of(counterpart->second);
    if (!mine || !their_list || mine->second != their_list->second) continue;
    const std::string id(dom.attribute(mine->first, W::val()).value_or(""));
    if (dom.attribute(their_list->first, W::val()).value_or("") != id) continue;
    const auto to = renumbering.find(id);
    if (to == renumbering.end()) continue;
    // The same id names another list in each document; the modified's
    // stands in the redline's numbering under its new id.
    const std::string& shown = lists.modified.shows(id);
    if (shown.empty() || lists.redline.shows(id) == shown || lists.redline.shows(to->second) != shown) continue;
    marked.push_back({st, mine->first, to->second});
    ids.emplace(dom.attribute(st, W::name("styleId")).value_or(""));
  }
  if (marked.empty()) return;
  // A style nothing uses shows on no page.
  const std::set<std::string> used = styles_in_use(main, name, dom, *root, ids, pending_texts);
  bool changed = false;
  for (const Marked& m : marked) {
    if (!used.contains(std::string(dom.attribute(m.style, W::name("styleId")).value_or("")))) continue;
    // Rejecting reads what the record lacks as the built-in value: it
    // holds what the original's chain and defaults gave.
    const NodeId ppr = *dom.element(m.style, W::p_pr());
    const NodeId old = dom.clone_subtree(ppr);
    if (const auto in_original = style_match_key(dom, m.style))
      revision_processor::style_records::complete_from_original_chain(dom, *original_root, original_index,
                                                                      originals.at(*in_original), "pPr", old, nullptr);
    dom.set_attribute_value(m.ref, W::val(), m.to);
    append_style_change_record(dom, *root, ppr, old, "pPrChange", settings);
    changed = true;
  }
  if (changed) redline.set_part(name, xmllinq::serialize::serialize_element(dom, *root));
}

void remap_package_style_refs(opc::PartFs& redline, MainTree& main, const StyleRenameMap& map) {
  if (map.empty()) return;
  for (const std::string& part : redline.parts()) {
    if (!part.ends_with(".xml") || !part.starts_with("word/")) continue;
    // A part the redline took from the modified document is named after
    // its own ("word/redlineB_header1.xml", "word/redlineB_2_footer1.xml").
    std::string_view own = part;
    if (own.starts_with("word/redlineB_")) {
      std::string_view rest = own.substr(std::string_view("word/redlineB_").size());
      std::size_t digits = 0;
      while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
      if (digits > 0 && digits < rest.size() && rest[digits] == '_') rest.remove_prefix(digits + 1);
      own = rest;
    } else {
      own.remove_prefix(std::string_view("word/").size());
    }
    bool story = false;
    for (const std::string_view prefix :
         {"document", "header", "footer", "footnotes", "endnotes", "comments", "numbering"}) {
      story = story || own.starts_with(prefix);
    }
    if (!story) continue;
    if (part == main.part()) {
      if (const auto root = main.root(); root && remap_style_refs(main.dom(), *root, map)) main.edited();
      continue;
    }
    const auto text = redline.part_string(part);
    if (!text) continue;
    Dom dom;
    const auto root = dom.root(xmllinq::parse::parse_xdocument(dom, *text));
    if (!root) continue;
    bool changed = remap_style_refs(dom, *root, map);
    if (own.starts_with("numbering")) changed = remap_list_style_links(dom, *root, map) || changed;
    if (changed) {
      redline.set_part(part, xmllinq::serialize::serialize_element(dom, *root));
    }
  }
}

}  // namespace document_comparer
