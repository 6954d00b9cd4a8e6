#include "document_comparer/notes.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <unordered_set>

#include "comparer/notes/footnotes.h"
#include "comparer/produce/cleanup.h"
#include "document_comparer/ids.h"
#include "document_comparer/inputs.h"
#include "namespaces.h"
#include "revision_processor/nodes.h"
#include "unid.h"
#include "util/bytes.h"
#include "xmllinq/parse.h"
#include "xmllinq/serialize.h"

namespace document_comparer {

const std::string_view NOTES_PART_NAMESPACES =
    "xmlns:wpc=\"http://schemas.microsoft.com/office/word/2010/wordprocessingCanvas\" "
    "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" "
    "xmlns:o=\"urn:schemas-microsoft-com:office:office\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
    "xmlns:m=\"http://schemas.openxmlformats.org/officeDocument/2006/math\" "
    "xmlns:v=\"urn:schemas-microsoft-com:vml\" "
    "xmlns:wp14=\"http://schemas.microsoft.com/office/word/2010/wordprocessingDrawing\" "
    "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
    "xmlns:w10=\"urn:schemas-microsoft-com:office:word\" "
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:w14=\"http://schemas.microsoft.com/office/word/2010/wordml\" "
    "xmlns:wpg=\"http://schemas.microsoft.com/office/word/2010/wordprocessingGroup\" "
    "xmlns:wpi=\"http://schemas.microsoft.com/office/word/2010/wordprocessingInk\" "
    "xmlns:wne=\"http://schemas.microsoft.com/office/word/2006/wordml\" "
    "xmlns:wps=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\" "
    "mc:Ignorable=\"w14 wp14\"";

namespace {

using namespaces::W;
using xmllinq::Dom;
using xmllinq::NodeId;

constexpr std::string_view REL_BASE = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
constexpr std::string_view CHART_NS = "http://schemas.openxmlformats.org/drawingml/2006/chart";

// The notes parts the main part's relationships name (the last of each kind).
struct NoteRels {
  std::optional<std::string> footnotes;
  std::optional<std::string> endnotes;
};

std::string_view last_segment(std::string_view type) {
  const std::size_t slash = type.rfind('/');
  return slash == std::string_view::npos ? type : type.substr(slash + 1);
}

NoteRels find_note_rels(const opc::PartFs& package) {
  NoteRels found;
  const std::string main = main_part_name(package);
  const opc::PartRels* rels = package.read_rels_for(main);
  if (!rels) return found;
  for (const opc::Rel& rel : rels->rels) {
    if (rel.target_mode && *rel.target_mode == "External") continue;
    const std::string_view last = last_segment(rel.rel_type);
    if (last == "footnotes") found.footnotes = opc::resolve_rel_target(main, rel.target);
    if (last == "endnotes") found.endnotes = opc::resolve_rel_target(main, rel.target);
  }
  return found;
}

opc::PackageError missing_definition(std::string_view kind, std::string_view id) {
  return opc::PackageError{opc::PackageError::Kind::Io, "Invalid document: " + std::string(kind) + " reference id '" +
                                                            std::string(id) + "' has no definition"};
}

// Every w:br of the list standing directly in a w:p wrapped in a run of its
// own.
void wrap_stray_breaks(Dom& dom, std::span<const NodeId> breaks) {
  const xmllinq::XName p = W::p();
  for (const NodeId br : breaks) {
    const auto parent = dom.parent(br);
    if (!parent || !dom.name_is(*parent, p)) continue;
    const NodeId run = dom.new_element(W::r());
    dom.add_before_self(br, run);
    dom.remove(br);
    dom.add(run, br);
  }
}

}  // namespace

std::pair<std::string, std::string> notes_part_names(const opc::PartFs& package) {
  const NoteRels found = find_note_rels(package);
  return {found.footnotes.value_or("word/footnotes.xml"), found.endnotes.value_or("word/endnotes.xml")};
}

std::expected<Prepared, opc::PackageError> pre_process_markup(opc::PartFs& package, std::int64_t note_id_base,
                                                              Dom* tree, const MainJudge* judge) {
  Prepared prepared;
  prepared.next_note_id = note_id_base;
  std::vector<std::string>& written = prepared.written;
  const std::string main = main_part_name(package);
  std::string owned_main;
  const auto main_text = part_text_view(package, main, owned_main);
  if (!main_text) return prepared;
  const NoteRels rels = find_note_rels(package);

  Dom own_dom;
  Dom& dom = tree ? *tree : own_dom;
  // Every element of the stories takes its identity below: each is read
  // with room for it.
  dom.set_read_room(1);
  bool sound = false;
  const NodeId main_doc = judge ? xmllinq::parse::parse_xdocument(dom, *main_text, judge->max_depth, judge->tag_test, sound)
                                : xmllinq::parse::parse_xdocument(dom, *main_text);
  // A repaired text is not the part's bytes: nothing is vouched for it.
  if (judge)
    if (auto refused = judge->told(main, sound && owned_main.empty())) {
      dom.set_read_room(0);
      return std::unexpected(std::move(*refused));
    }
  const auto main_root = dom.root(main_doc);
  if (!main_root) {
    dom.set_read_room(0);
    return prepared;
  }
  // White space laid out between elements is no content of the stories.
  if (may_hold_layout_white_space(*main_text)) drop_layout_white_space(dom, *main_root);
  struct NotesDoc {
    std::optional<std::string> name;
    std::optional<NodeId> doc;
    std::optional<NodeId> root;
  };
  NotesDoc foot{rels.footnotes, {}, {}};
  NotesDoc end{rels.endnotes, {}, {}};
  for (NotesDoc* notes : {&foot, &end}) {
    if (!notes->name) continue;
    if (const auto text = package.part_string(*notes->name)) {
      notes->doc = xmllinq::parse::parse_xdocument(dom, *text);
      notes->root = dom.root(*notes->doc);
      if (notes->root && may_hold_layout_white_space(*text)) drop_layout_white_space(dom, *notes->root);
    }
  }
  dom.set_read_room(0);

  // Note references renumbered into one sequence from the base; the main
  // story's breaks are listed in the same walk.
  const xmllinq::XName foot_ref = W::name("footnoteReference");
  const xmllinq::XName end_ref = W::name("endnoteReference");
  const xmllinq::XName br = W::name("br");
  std::vector<NodeId> refs;
  std::vector<NodeId> main_breaks;
  {
    enum : std::uint8_t { OTHER, NOTE_REF, BREAK };
    revision_processor::NameCodes codes(dom, [&](const xmllinq::XName& name) -> std::uint8_t {
      if (name == foot_ref || name == end_ref) return NOTE_REF;
      if (name == br) return BREAK;
      return OTHER;
    });
    revision_processor::for_each_descendant_element(dom, *main_root, [&](NodeId el, const xmllinq::NodeData& data) {
      switch (codes.of(data)) {
        case NOTE_REF: refs.push_back(el); break;
        case BREAK: main_breaks.push_back(el); break;
        default: break;
      }
    });
  }
  // A definition named by several references is renumbered once: later
  // references take the id the first one gave it.
  std::int64_t counter = std::min<std::int64_t>(note_id_base, INT32_MAX);
  if (!refs.empty() || foot.root || end.root) {
    std::map<std::pair<bool, std::string>, std::string> renamed;
    // Definitions are found by the ids they were read with: a new id may
    // equal the old id of a later note.
    std::map<std::pair<bool, std::string>, NodeId> definitions;
    for (const bool is_foot : {true, false}) {
      const auto& notes_root = is_foot ? foot.root : end.root;
      if (!notes_root) continue;
      for (const NodeId def : dom.elements(*notes_root, is_foot ? W::footnote() : W::endnote()))
        if (const auto id = dom.attribute(def, W::id())) definitions.emplace(std::pair{is_foot, std::string(*id)}, def);
    }
    for (const NodeId ref : refs) {
      const std::string old_id(dom.attribute(ref, W::id()).value_or(""));
      const bool is_foot = dom.name_is(ref, foot_ref);
      const std::string_view kind = is_foot ? "footnote" : "endnote";
      const auto& notes_root = is_foot ? foot.root : end.root;
      if (!notes_root) return std::unexpected(missing_definition(kind, old_id));
      if (const auto seen = renamed.find({is_foot, old_id}); seen != renamed.end()) {
        comparer::footnotes::set_id(dom, ref, seen->second);
        continue;
      }
      const std::string new_id = std::to_string(counter);
      counter = std::min<std::int64_t>(counter + 1, INT32_MAX);
      const auto found = definitions.find({is_foot, old_id});
      if (found == definitions.end()) return std::unexpected(missing_definition(kind, old_id));
      const std::optional<NodeId> def = found->second;
      comparer::footnotes::set_id(dom, ref, new_id);
      comparer::footnotes::set_id(dom, *def, new_id);
      renamed.emplace(std::pair{is_foot, old_id}, new_id);
    }
  }
  prepared.next_note_id = counter;

  // The headers, footers and styles are read from their parts: one laid out
  // with white space between its elements is written again without it (the
  // styles' definitions are compared element by element, and indenting is
  // no property).
  if (const opc::PartRels* main_rels = package.read_rels_for(main)) {
    std::vector<std::string> chrome;
    for (const opc::Rel& rel : main_rels->rels)
      if (!rel.external() && (rel.rel_type.ends_with("/header") || rel.rel_type.ends_with("/footer") ||
                              rel.rel_type.ends_with("/styles")))
        chrome.push_back(opc::resolve_rel_target(main, rel.target));
    for (const std::string& part : chrome) {
      const auto text = package.part_string(part);
      if (!text || !may_hold_layout_white_space(*text)) continue;
      Dom part_dom;
      const NodeId doc = xmllinq::parse::parse_xdocument(part_dom, *text);
      const auto root = part_dom.root(doc);
      if (root && drop_layout_white_space(part_dom, *root))
        package.set_part(part, xmllinq::serialize::serialize_document(part_dom, doc));
    }
  }

  // Breaks standing directly in paragraphs are wrapped in runs. Style
  // references stay as the document holds them, those to styles it does not
  // define too: the redline drops only the ones whose style it lost.
  std::vector<NodeId> stories{*main_root};
  if (foot.root) stories.push_back(*foot.root);
  if (end.root) stories.push_back(*end.root);
  wrap_stray_breaks(dom, main_breaks);
  for (std::size_t i = 1; i < stories.size(); ++i) wrap_stray_breaks(dom, dom.descendants(stories[i], br));
  // The main part is written before its identities when the caller keeps
  // the tree: they live only there (no reader of the part's bytes looks for
  // them), and its text is a third of the size without them. A text the
  // comparison parses again (repaired, or naming a Strict namespace) keeps
  // them, as does a part whose tree goes.
  const bool bare_main =
      tree && owned_main.empty() && !util::bytes::contains(*main_text, "purl.oclc.org/ooxml/");
  if (bare_main) {
    comparer::produce::ignore_pt14_namespace(dom, *main_root);
    package.set_part(main, xmllinq::serialize::serialize_document(dom, main_doc));
  }
  for (const NodeId story : stories) {
    unid::assign_to_all_elements(dom, story);
    comparer::produce::ignore_pt14_namespace(dom, story);
  }
  if (foot.root) comparer::footnotes::fill_in_empty_footnotes_endnotes(dom, *foot.root, true);
  if (end.root) comparer::footnotes::fill_in_empty_footnotes_endnotes(dom, *end.root, false);

  if (!bare_main) package.set_part(main, xmllinq::serialize::serialize_document(dom, main_doc));
  written.push_back(main);
  if (tree) prepared.main_document = main_doc;
  for (const NotesDoc* notes : {&foot, &end}) {
    if (notes->name && notes->doc) {
      package.set_part(*notes->name, xmllinq::serialize::serialize_document(dom, *notes->doc));
      written.push_back(*notes->name);
    }
  }

  // Missing notes parts created empty; a part already under the wanted name
  // that nothing relates is kept, and the new part takes a free name.
  const std::size_t slash = main.rfind('/');
  const std::string folder = slash == std::string::npos ? "word" : main.substr(0, slash);
  for (const auto& [found, word] : {std::pair{rels.footnotes.has_value(), std::string("footnotes")},
                                    std::pair{rels.endnotes.has_value(), std::string("endnotes")}}) {
    if (found) continue;
    const std::string text = std::string(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)") + "<w:" +
                             word + " " + std::string(NOTES_PART_NAMESPACES) + "></w:" + word + ">";
    const std::string name = unique_part_name(package, folder + "/" + word + ".xml", text);
    package.set_part(name, text);
    package.part_rels_mut(main).add(std::string(REL_BASE) + word, opc::relative_rel_target(main, name));
    package.add_content_type_override("/" + name,
                                      "application/vnd.openxmlformats-officedocument.wordprocessingml." + word + "+xml");
    written.push_back(name);
  }

  // External data links cut out of the main story's charts.
  if (const opc::PartRels* main_rels = package.read_rels_for(main)) {
    std::vector<std::string> charts;
    for (const opc::Rel& rel : main_rels->rels) {
      if (!rel.external() && rel.rel_type.ends_with("/chart")) charts.push_back(opc::resolve_rel_target(main, rel.target));
    }
    for (const std::string& chart : charts) {
      const auto text = package.part_string(chart);
      // A chart whose text names no such element is left as it stands.
      if (!text || !may_hold_element(*text, "externalData")) continue;
      Dom chart_dom;
      const NodeId doc = xmllinq::parse::parse_xdocument(chart_dom, *text);
      const auto root = chart_dom.root(doc);
      if (!root) continue;
      const auto links = chart_dom.descendants(*root, xmllinq::XName::get("externalData", CHART_NS));
      if (links.empty()) continue;
      for (const NodeId link : links) chart_dom.remove(link);
      package.set_part(chart, xmllinq::serialize::serialize_document(chart_dom, doc));
      written.push_back(chart);
    }
  }
  return prepared;
}

namespace {

bool has_separator_note(const Dom& dom, NodeId root, const xmllinq::XName& note) {
  for (const NodeId n : dom.elements(root, note)) {
    if (dom.attribute(n, W::name("type")) == std::optional<std::string_view>("separator")) return true;
  }
  return false;
}

// Whether the notes part text holds a separator note (read as elements).
bool part_has_separator(std::string_view text, const xmllinq::XName& note) {
  Dom dom;
  const auto root = dom.root(xmllinq::parse::parse_xdocument(dom, text));
  return root && has_separator_note(dom, *root, note);
}

}  // namespace

void adopt_b_notes_when_a_lacks_separators(opc::PartFs& redline, const opc::PartFs& original,
                                           const opc::PartFs& modified, std::string_view main_part) {
  const auto names_a = notes_part_names(original);
  const auto names_b = notes_part_names(modified);
  const auto names_r = notes_part_names(redline);
  struct Kind {
    std::string a, b, r;
    std::string word;
    xmllinq::XName note;
  };
  const std::array<Kind, 2> kinds = {{{names_a.first, names_b.first, names_r.first, "footnotes", W::footnote()},
                                      {names_a.second, names_b.second, names_r.second, "endnotes", W::endnote()}}};
  for (const Kind& kind : kinds) {
    if (const auto a = original.part_string(kind.a); a && part_has_separator(*a, kind.note)) continue;
    const auto b = modified.part_string(kind.b);
    if (!b || !part_has_separator(*b, kind.note)) continue;
    if (const auto r = redline.part_string(kind.r)) {
      if (part_has_separator(*r, kind.note)) continue;
      Dom dom;
      const auto r_root = dom.root(xmllinq::parse::parse_xdocument(dom, *r));
      const auto b_root = dom.root(xmllinq::parse::parse_xdocument(dom, *b));
      if (!r_root || !b_root) continue;
      std::vector<NodeId> copies;
      for (const NodeId n : dom.elements(*b_root, kind.note)) {
        if (comparer::footnotes::is_structural_note(dom, n)) copies.push_back(dom.clone_subtree(n));
      }
      const auto existing = dom.elements(*r_root, kind.note);
      for (const NodeId copy : copies) {
        if (existing.empty()) dom.add(*r_root, copy); else dom.add_before_self(existing.front(), copy);
      }
      redline.set_part(kind.r, xmllinq::serialize::serialize_element(dom, *r_root));
      continue;
    }
    // No notes part of this kind in the redline: the modified's is adopted
    // whole under a name that overwrites nothing, with its related parts.
    const std::string name = unique_part_name(redline, kind.b, *b);
    redline.set_part(name, *b);
    redline.add_content_type_override(
        "/" + name, "application/vnd.openxmlformats-officedocument.wordprocessingml." + kind.word + "+xml");
    bool related = false;
    if (const opc::PartRels* rels = redline.read_rels_for(main_part)) {
      for (const opc::Rel& rel : rels->rels) related = related || rel.rel_type.ends_with("/" + kind.word);
    }
    if (!related) {
      redline.part_rels_mut(main_part).add(std::string(REL_BASE) + kind.word, opc::relative_rel_target(main_part, name));
    }
    if (const opc::PartRels* rels = modified.read_rels_for(kind.b)) {
      opc::PartRels carried;
      for (const opc::Rel& rel : rels->rels) {
        opc::Rel copy = rel;
        if (!rel.external()) {
          const std::string source = opc::resolve_rel_target(kind.b, rel.target);
          if (const auto bytes = modified.part_bytes(source)) {
            const std::string stored = unique_part_name(redline, source, *bytes);
            if (!redline.part_bytes(stored)) redline.set_part(stored, std::string(*bytes));
            if (stored != source) copy.target = opc::relative_rel_target(name, stored);
          }
        }
        carried.rels.push_back(std::move(copy));
      }
      const std::size_t slash = name.rfind('/');
      const std::string rels_name = slash == std::string::npos
                                        ? "_rels/" + name + ".rels"
                                        : name.substr(0, slash) + "/_rels/" + name.substr(slash + 1) + ".rels";
      redline.set_part(rels_name, opc::write_relationships(carried));
    }
  }
}

}  // namespace document_comparer
