// comparer footnotes: note comparison, renumbering and note / style helpers.
#include "comparer/footnotes.h"

#include <algorithm>

#include "namespaces.h"

namespace comparer::footnotes {

namespace {

using namespaces::W;

XName w(std::string_view local) { return W::name(local); }


}  // namespace

// ---- Errors ----

RectifyError RectifyError::missing_note_def(std::string id) {
  // Each factory sets kind and just the fields that display() reads for that kind; the others keep
  // their defaults.
  RectifyError e;
  e.kind = Kind::MissingNoteDef;
  e.id = std::move(id);
  return e;
}

RectifyError RectifyError::missing_target_part(std::string kind) {
  RectifyError e;
  e.kind = Kind::MissingTargetPart;
  e.part_kind = std::move(kind);
  return e;
}

// find_note_defs passes "before" or "after" as side and "footnotes" or "endnotes" as kind, so
// display() reads "needs the before document's footnotes part".
RectifyError RectifyError::missing_source_part(std::string side, std::string kind) {
  RectifyError e;
  e.kind = Kind::MissingSourcePart;
  e.side = std::move(side);
  e.part_kind = std::move(kind);
  return e;
}

RectifyError RectifyError::unsupported_reference_status(std::string status) {
  RectifyError e;
  e.kind = Kind::UnsupportedReferenceStatus;
  e.status = std::move(status);
  return e;
}

std::string RectifyError::display() const {
  switch (kind) {
    case Kind::MissingNoteDef:
      return "Internal error: note definition id '" + id + "' not found in the notes parts";
    case Kind::MissingTargetPart:
      return "Internal error: withRevisions " + part_kind +
             " part is absent, cannot write renumbered note definitions";
    case Kind::MissingSourcePart:
      return "Internal error: a note reference needs the " + side + " document's " + part_kind +
             " part, which is absent";
    case Kind::UnsupportedReferenceStatus:
      return "Internal error: note reference with unsupported status " + status;
  }
  // Reached only when kind matches none of the cases. The switch has no default, so a compiler can
  // warn when a new Kind has no case.
  return "Internal error";
}

// ---- Lookups ----

std::optional<NodeId> lookup_def(const Dom& dom, std::optional<NodeId> root, const XName& definition_name,
                                 std::string_view id) {
  // Without a root nothing is found. The first matching definition wins, so a later one with the
  // same id stays hidden. Ids are compared as text: "01" does not match "1".
  if (!root) return std::nullopt;
  for (NodeId c : dom.elements(*root, definition_name)) {
    const auto v = dom.attribute(c, w("id"));
    if (v && *v == id) return c;
  }
  return std::nullopt;
}

// Unlike lookup_def, this accepts an element of whatever name under root. A missing id finds
// nothing, which find_note_defs reports as a missing definition.
std::optional<NodeId> note_def_by_id(const Dom& dom, std::optional<NodeId> root,
                                     const std::optional<std::string>& id) {
  if (!root || !id) return std::nullopt;
  for (NodeId c : dom.elements(*root)) {
    const auto v = dom.attribute(c, w("id"));
    if (v && *v == *id) return c;
  }
  return std::nullopt;
}

// Either sign is enough: id "0" or "-1" decides without a look at the type, and a separator or
// continuation type decides whatever the id. A note with id "2" and no type is an ordinary one.
bool is_structural_note(const Dom& dom, NodeId note) {
  if (const auto id = dom.attribute(note, w("id")); id && (*id == "0" || *id == "-1")) return true;
  const auto type = dom.attribute(note, w("type"));
  return type && (*type == "separator" || *type == "continuationSeparator" || *type == "continuationNotice");
}

// Moves the children rather than copying them: source ends up empty, while target keeps its own
// attributes and its place in the tree. The two must be different nodes, since target is emptied
// first and one node passed twice would lose its content.
void replace_nodes(Dom& dom, NodeId target, NodeId source) {
  // The child list is copied before the loop because dom.remove changes the list that dom.children
  // reads from; the same holds for the source's children below.
  const std::vector<NodeId> old(dom.children(target).begin(), dom.children(target).end());
  for (NodeId c : old) dom.remove(c);
  const std::vector<NodeId> moved(dom.children(source).begin(), dom.children(source).end());
  for (NodeId c : moved) {
    dom.remove(c);
    dom.add(target, c);
  }
}

// ---- Note comparison (entry points; see mod_notes.cpp for the driver step) ----

std::expected<std::pair<std::optional<NodeId>, std::optional<NodeId>>, RectifyError> find_note_defs(
    const Dom& dom, const NotePartRoots& notes, bool is_footnote, CorrelationStatus status,
    const std::optional<std::string>& before_id, const std::optional<std::string>& own_id) {
  // The status decides which documents must hold the definition: both for Equal and FormatChanged,
  // the modified one for insertions and move destinations, the original one for deletions and move
  // sources. The pair is (original, modified), with the side that does not apply left empty.
  const auto kind = std::string(is_footnote ? "footnotes" : "endnotes");
  const auto original = is_footnote ? notes.original_footnotes : notes.original_endnotes;
  const auto modified = is_footnote ? notes.modified_footnotes : notes.modified_endnotes;
  // The part is checked before the id, so an absent notes part and an id missing from a present
  // part give different errors. An absent id is reported as an empty one.
  const auto need = [&](std::optional<NodeId> root, const std::optional<std::string>& id,
                        const char* side) -> std::expected<NodeId, RectifyError> {
    if (!root) return std::unexpected(RectifyError::missing_source_part(side, kind));
    const auto def = note_def_by_id(dom, root, id);
    if (!def) return std::unexpected(RectifyError::missing_note_def(id.value_or("")));
    return *def;
  };
  switch (status) {
    case CorrelationStatus::Equal:
    case CorrelationStatus::FormatChanged: {
      // A reference present on both sides may carry different ids, such as 2 before and 3 after,
      // so each id is looked up in its own document. When both lookups would fail, the error names
      // the before side.
      auto a = need(original, before_id, "before");
      if (!a) return std::unexpected(a.error());
      auto b = need(modified, own_id, "after");
      if (!b) return std::unexpected(b.error());
      return std::make_pair(std::optional<NodeId>(*a), std::optional<NodeId>(*b));
    }
    case CorrelationStatus::Inserted:
    case CorrelationStatus::MovedDestination: {
      auto b = need(modified, own_id, "after");
      if (!b) return std::unexpected(b.error());
      return std::make_pair(std::optional<NodeId>(), std::optional<NodeId>(*b));
    }
    case CorrelationStatus::Deleted:
    case CorrelationStatus::MovedSource: {
      // A deleted or moved-away reference stands in the original document, so here own_id, not
      // before_id, is the id to look up there.
      auto a = need(original, own_id, "before");
      if (!a) return std::unexpected(a.error());
      return std::make_pair(std::optional<NodeId>(*a), std::optional<NodeId>());
    }
    default:
      return std::unexpected(RectifyError::unsupported_reference_status(std::string(to_string(status))));
  }
}

// ---- Preparation ----

void set_id(Dom& dom, NodeId node, std::string_view value) { dom.set_attribute_value(node, w("id"), value); }

// Gives each note without child elements one paragraph holding the styled reference mark. Notes
// that already have an element are left alone, so a second run adds nothing.
void fill_in_empty_footnotes_endnotes(Dom& dom, NodeId notes_root, bool is_footnote) {
  const XName def = w(is_footnote ? "footnote" : "endnote");
  for (NodeId note : dom.elements(notes_root, def)) {
    if (!dom.elements(note).empty()) continue;
    const NodeId p = dom.new_element(W::p());
    const NodeId ppr = dom.new_element(W::p_pr());
    const NodeId pstyle = dom.new_element(w("pStyle"));
    dom.set_attribute_value(pstyle, w("val"), is_footnote ? "FootnoteText" : "EndnoteText");
    dom.add(ppr, pstyle);
    // The order of the adds matters: WordprocessingML wants w:pPr first in a paragraph and w:rPr
    // first in a run, so the properties go in before the run and the mark.
    dom.add(p, ppr);
    const NodeId r = dom.new_element(W::r());
    const NodeId rpr = dom.new_element(W::r_pr());
    const NodeId rstyle = dom.new_element(w("rStyle"));
    dom.set_attribute_value(rstyle, w("val"), is_footnote ? "FootnoteReference" : "EndnoteReference");
    dom.add(rpr, rstyle);
    dom.add(r, rpr);
    dom.add(r, dom.new_element(w(is_footnote ? "footnoteRef" : "endnoteRef")));
    dom.add(p, r);
    dom.add(note, p);
  }
}

// ---- Styles ----

std::set<std::string> defined_style_ids(const Dom& dom, NodeId styles_root) {
  std::set<std::string> out;
  for (NodeId s : dom.elements(styles_root, w("style"))) {
    const auto v = dom.attribute(s, w("styleId"));
    // Empty ids are left out, so a reference with an empty value counts as unresolved in
    // strip_unresolved_style_refs.
    if (v && !v->empty()) out.insert(std::string(*v));
  }
  return out;
}

// On a clash of ids the target's own definition stays. Styles are compared by id alone, so a
// source style with the same id but other formatting is not copied.
void copy_missing_styles(Dom& dom, NodeId target_root, NodeId source_root) {
  auto have = defined_style_ids(dom, target_root);
  for (NodeId s : dom.elements(source_root, w("style"))) {
    const auto v = dom.attribute(s, w("styleId"));
    if (!v || v->empty() || have.contains(std::string(*v))) continue;
    // Recorded at once so that a second source style with the same id is skipped too. The style is
    // cloned, which leaves the source tree whole.
    have.insert(std::string(*v));
    dom.add(target_root, dom.clone_subtree(s));
  }
}

// Removes the w:pStyle and w:rStyle elements whose value is missing or not in ids, and returns how
// many went. Other kinds of style reference, such as w:tblStyle, are not looked at.
std::size_t strip_unresolved_style_refs(Dom& dom, NodeId root, const std::set<std::string>& ids) {
  std::vector<NodeId> gone;
  const XName pstyle = w("pStyle"), rstyle = w("rStyle");
  for (NodeId d : dom.descendants(root)) {
    if (!dom.name_is(d, pstyle) && !dom.name_is(d, rstyle)) continue;
    const auto v = dom.attribute(d, w("val"));
    if (!v || !ids.contains(std::string(*v))) gone.push_back(d);
  }
  // Removal waits until the walk is over, so the tree does not change while its descendants are
  // being visited.
  for (NodeId d : gone) dom.remove(d);
  return gone.size();
}

// ---- Pending entry points ----

std::expected<void, RectifyError> process_footnote_endnote(Dom&, NodeId, const std::vector<atoms::ComparisonUnitAtom>&,
                                                           const NotePartRoots&, const DuzAzizazuvSettings&,
                                                           std::uint32_t&) {
  return {};
}

std::optional<NodeId> produce_note_redline(Dom&, std::vector<atoms::ComparisonUnitAtom>&, bool, bool,
                                           const DuzAzizazuvSettings&, std::uint32_t&) {
  return std::nullopt;
}

void fix_up_footnotes_endnotes_with_custom_markers(Dom&, NodeId) {}

std::expected<RectifyPlan, RectifyError> plan_rectify(const Dom&, NodeId, const XName&, const XName&,
                                                      std::optional<NodeId>, std::optional<NodeId>,
                                                      std::optional<NodeId>) {
  return RectifyPlan{};
}

void apply_rectify(Dom&, const XName&, std::optional<NodeId>, const RectifyPlan&) {}

std::optional<std::int32_t> get_int_attribute(const Dom&, NodeId, const XName&) { return std::nullopt; }
void add_numbering_child_in_schema_order(Dom& dom, NodeId parent, NodeId child) { dom.add(parent, child); }
std::string normalized_abstract_num_signature(const Dom&, NodeId) { return {}; }
CopiedNumbering copy_missing_numbering(Dom&, NodeId, NodeId) { return {}; }
void synthesize_dangling_numbering(Dom&, NodeId, const std::vector<std::string>&) {}
void sync_settings_special_note_ids(Dom&, NodeId, const std::set<std::string>&, const std::set<std::string>&) {}

}  // namespace comparer::footnotes
