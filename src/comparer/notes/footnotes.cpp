// comparer footnotes: note comparison, renumbering and note / style helpers.
#include "comparer/notes/footnotes.h"

#include <algorithm>
#include <charconv>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "comparer/finalize/helpers.h"
#include "comparer/finalize/rev_el.h"
#include "comparer/input/atomize.h"
#include "comparer/input/preprocess.h"
#include "comparer/input/units.h"
#include "comparer/lcs/lcs.h"
#include "comparer/lcs/lcs_table.h"
#include "comparer/produce/cleanup.h"
#include "comparer/input/coalesce.h"
#include "comparer/lcs/formatchg.h"
#include "comparer/produce/moves.h"
#include "comparer/produce/produce.h"
#include "comparer/produce/status_transform.h"
#include "namespaces.h"
#include "revision_processor/nodes.h"
#include "util/stop.h"
#include "xmllinq/escape.h"
#include "xmllinq/parse.h"
#include "xmllinq/serialize.h"

namespace comparer::footnotes {

namespace {

using namespaces::W;

XName w(std::string_view local) { return W::name(local); }


}  // namespace

// ---- Errors ----

RectifyError RectifyError::missing_note_def(std::string id) {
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
  return "Internal error";
}

// ---- Lookups ----

namespace {

// The child elements of a notes root filed by w:id text (the first of each
// id), with the first child element that has no w:id; of one name, or of
// any. Filed once in one walk over the children, it answers as the scans of
// lookup_def / note_def_by_id would while the root keeps its children and
// their ids, which holds for every pass that files one: those only rewrite
// what is inside a definition, or work on detached copies.
class DefIndex {
 public:
  DefIndex(const Dom& dom, std::optional<NodeId> root, const std::optional<XName>& name) : root_(root) {
    if (!root) return;
    const XName id = w("id");
    for (NodeId c : name ? dom.elements(*root, *name) : dom.elements(*root)) {
      if (const auto v = dom.attribute(c, id))
        by_id_.try_emplace(std::string(*v), c);
      else if (!without_id_)
        without_id_ = c;
    }
  }

  bool has_root() const { return root_.has_value(); }

  // The first filed child with w:id == *id; when id is none, the first
  // without a w:id.
  std::optional<NodeId> find(const std::optional<std::string_view>& id) const {
    if (!id) return without_id_;
    const auto it = by_id_.find(*id);
    if (it == by_id_.end()) return std::nullopt;
    return it->second;
  }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  std::optional<NodeId> root_;
  std::unordered_map<std::string, NodeId, Hash, std::equal_to<>> by_id_;
  std::optional<NodeId> without_id_;
};

// The notes roots of a comparison, filed by id (children of any name).
struct NoteDefIndexes {
  DefIndex original_footnotes, modified_footnotes, original_endnotes, modified_endnotes;

  NoteDefIndexes(const Dom& dom, const NotePartRoots& notes)
      : original_footnotes(dom, notes.original_footnotes, std::nullopt),
        modified_footnotes(dom, notes.modified_footnotes, std::nullopt),
        original_endnotes(dom, notes.original_endnotes, std::nullopt),
        modified_endnotes(dom, notes.modified_endnotes, std::nullopt) {}
};

std::expected<std::pair<std::optional<NodeId>, std::optional<NodeId>>, RectifyError> find_note_defs_in(
    const NoteDefIndexes& indexes, bool is_footnote, CorrelationStatus status,
    const std::optional<std::string>& before_id, const std::optional<std::string>& own_id) {
  const auto kind = std::string(is_footnote ? "footnotes" : "endnotes");
  const DefIndex& original = is_footnote ? indexes.original_footnotes : indexes.original_endnotes;
  const DefIndex& modified = is_footnote ? indexes.modified_footnotes : indexes.modified_endnotes;
  const auto need = [&](const DefIndex& root, const std::optional<std::string>& id,
                        const char* side) -> std::expected<NodeId, RectifyError> {
    if (!root.has_root()) return std::unexpected(RectifyError::missing_source_part(side, kind));
    const auto def = root.find(id ? std::optional<std::string_view>(*id) : std::nullopt);
    if (!def) return std::unexpected(RectifyError::missing_note_def(id.value_or("")));
    return *def;
  };
  switch (status) {
    case CorrelationStatus::Equal:
    case CorrelationStatus::FormatChanged: {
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
      auto a = need(original, own_id, "before");
      if (!a) return std::unexpected(a.error());
      return std::make_pair(std::optional<NodeId>(*a), std::optional<NodeId>());
    }
    default:
      return std::unexpected(RectifyError::unsupported_reference_status(std::string(to_string(status))));
  }
}

}  // namespace

std::optional<NodeId> lookup_def(const Dom& dom, std::optional<NodeId> root, const XName& definition_name,
                                 std::string_view id) {
  if (!root) return std::nullopt;
  for (NodeId c : dom.elements(*root, definition_name)) {
    const auto v = dom.attribute(c, w("id"));
    if (v && *v == id) return c;
  }
  return std::nullopt;
}

std::optional<NodeId> note_def_by_id(const Dom& dom, std::optional<NodeId> root,
                                     const std::optional<std::string>& id) {
  if (!root) return std::nullopt;
  for (NodeId c : dom.elements(*root)) {
    const auto v = dom.attribute(c, w("id"));
    if (id ? (v && *v == *id) : !v) return c;
  }
  return std::nullopt;
}

bool is_structural_note(const Dom& dom, NodeId note) {
  if (const auto id = dom.attribute(note, w("id")); id && (*id == "0" || *id == "-1")) return true;
  const auto type = dom.attribute(note, w("type"));
  return type && (*type == "separator" || *type == "continuationSeparator" || *type == "continuationNotice");
}

void replace_nodes(Dom& dom, NodeId target, NodeId source) {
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
  return find_note_defs_in(NoteDefIndexes(dom, notes), is_footnote, status, before_id, own_id);
}

// ---- Preparation ----

void set_id(Dom& dom, NodeId node, std::string_view value) { dom.set_attribute_value(node, w("id"), value); }

void fill_in_empty_footnotes_endnotes(Dom& dom, NodeId notes_root, bool is_footnote) {
  const XName def = w(is_footnote ? "footnote" : "endnote");
  for (NodeId note : dom.elements(notes_root, def)) {
    if (!dom.elements(note).empty()) continue;
    const NodeId p = dom.new_element(W::p());
    const NodeId ppr = dom.new_element(W::p_pr());
    const NodeId pstyle = dom.new_element(w("pStyle"));
    dom.set_attribute_value(pstyle, w("val"), is_footnote ? "FootnoteText" : "EndnoteText");
    dom.add(ppr, pstyle);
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
    if (v && !v->empty()) out.insert(std::string(*v));
  }
  return out;
}

void copy_missing_styles(Dom& dom, NodeId target_root, NodeId source_root) {
  std::set<std::string> have;
  for (NodeId t : dom.elements(target_root, w("style"))) {
    const auto v = dom.attribute(t, w("styleId"));
    have.insert(v ? std::string(*v) : std::string());
  }
  for (NodeId s : dom.elements(source_root, w("style"))) {
    const auto v = dom.attribute(s, w("styleId"));
    const std::string key = v ? std::string(*v) : std::string();
    if (have.contains(key)) continue;
    have.insert(key);
    const NodeId copy = dom.clone_subtree(s);
    dom.set_attribute_value(copy, w("default"), std::nullopt);
    dom.add(target_root, copy);
  }
}

std::size_t strip_unresolved_style_refs(Dom& dom, NodeId root, const std::set<std::string>& ids,
                                        const std::set<std::string>* lost, std::map<std::string, bool>* kept) {
  const XName p_style = w("pStyle"), r_style = w("rStyle"), val = w("val");
  // The ids are looked up in a hash of their texts, made when the first
  // reference is met. Neighbouring references mostly name the same style:
  // the last answer is kept for its value (a view into the tree, which the
  // walk leaves as it is).
  std::unordered_set<std::string_view> defined;
  std::string_view last_value;
  bool last_undefined = false, asked = false;
  const auto unresolved = [&](NodeId d, bool paragraph) {
    const auto v = dom.attribute(d, val);
    if (!v || v->empty()) return false;
    if (!ids.empty()) {
      if (!asked || *v != last_value) {
        if (!asked) defined.insert(ids.begin(), ids.end());
        last_value = *v;
        last_undefined = !defined.contains(last_value);
        asked = true;
      }
      if (!last_undefined) return false;
    }
    if (!lost || lost->contains(std::string(*v))) return true;
    if (kept) kept->emplace(std::string(*v), paragraph);
    return false;
  };
  // One walk lists both; the w:pStyle go first, and a w:rStyle gone with
  // one of them is not counted again.
  enum : std::uint8_t { OTHER, PARAGRAPH_REF, RUN_REF };
  revision_processor::NameCodes codes(dom, [&](const XName& name) -> std::uint8_t {
    if (name == p_style) return PARAGRAPH_REF;
    if (name == r_style) return RUN_REF;
    return OTHER;
  });
  std::vector<NodeId> paragraph_refs, run_refs;
  revision_processor::for_each_descendant_element(dom, root, [&](NodeId d, const xmllinq::NodeData& data) {
    switch (codes.of(data)) {
      case PARAGRAPH_REF:
        if (unresolved(d, true)) paragraph_refs.push_back(d);
        break;
      case RUN_REF:
        if (unresolved(d, false)) run_refs.push_back(d);
        break;
      default: break;
    }
  });
  for (const NodeId d : paragraph_refs) dom.remove(d);
  // Those still below root (no removed w:pStyle held them) go next.
  std::erase_if(run_refs, [&](NodeId d) {
    std::optional<NodeId> up = dom.parent(d);
    while (up && *up != root) up = dom.parent(*up);
    return !up;
  });
  for (const NodeId d : run_refs) dom.remove(d);
  return paragraph_refs.size() + run_refs.size();
}

// ---- Note comparison ----

namespace {

std::optional<std::string> w_id(const Dom& dom, std::optional<NodeId> node) {
  if (!node) return std::nullopt;
  const auto v = dom.attribute(*node, w("id"));
  if (!v) return std::nullopt;
  return std::string(*v);
}

// The units of a note's definition; the atom list goes into the words.
void note_atoms(Dom& dom, NodeId def, const DuzAzizazuvSettings& settings, std::vector<atoms::ComparisonUnit>& units) {
  preprocess::add_sha1_hash_to_block_level_content(dom, def, settings);
  auto list = atomize::create_comparison_unit_atom_list(dom, def, settings);
  // A note holding content the comparison does not handle compares as empty.
  if (!list) return;
  units = units::get_comparison_unit_list(dom, std::move(*list), settings);
}

// Moves found in one note are numbered on from those of the notes before
// it (moves restart at 1 in every comparison), so that no two moves of a
// notes part share a name; count becomes the highest number given.
void number_note_moves(std::vector<atoms::ComparisonUnitAtom>& atoms, std::uint32_t& count) {
  std::uint32_t highest = count;
  for (auto& atom : atoms) {
    if (atom.status != CorrelationStatus::MovedSource && atom.status != CorrelationStatus::MovedDestination) continue;
    const std::uint32_t group = count + atom.move_group().value_or(1);
    atom.set_move_group(group);
    atom.set_move_name("move" + std::to_string(group));
    highest = std::max(highest, group);
  }
  count = highest;
}

}  // namespace

std::vector<NoteReference> note_references(const Dom& dom, const std::vector<atoms::ComparisonUnitAtom>& atoms) {
  const XName fref = w("footnoteReference"), eref = w("endnoteReference");
  std::vector<NoteReference> refs;
  // A Dom that never took either name holds no reference. Atoms in a row
  // mostly share one name record (the characters of a text): the name test
  // is made once per change of record.
  const bool references_held = dom.find_name(fref) || dom.find_name(eref);
  const XName* last_name = nullptr;
  bool last_is_reference = false;
  const std::span<const atoms::ComparisonUnitAtom> scanned =
      references_held ? std::span<const atoms::ComparisonUnitAtom>(atoms) : std::span<const atoms::ComparisonUnitAtom>();
  for (const auto& atom : scanned) {
    const XName* name = &dom.name_ref(atom.content);
    if (name != last_name) {
      last_name = name;
      last_is_reference = dom.name_is(atom.content, fref) || dom.name_is(atom.content, eref);
    }
    if (!last_is_reference) continue;
    std::optional<NodeId> before;
    if (atom.status == CorrelationStatus::Equal || atom.status == CorrelationStatus::FormatChanged)
      before = atom.paired_content();
    refs.push_back(NoteReference{before, atom.content, atom.status});
  }
  return refs;
}

std::expected<void, RectifyError> process_footnote_endnote(Dom& dom, NodeId story_root,
                                                           const std::vector<atoms::ComparisonUnitAtom>& atoms,
                                                           const NotePartRoots& notes,
                                                           const DuzAzizazuvSettings& settings,
                                                           std::uint32_t& revision_ids) {
  return process_footnote_endnote(dom, story_root, note_references(dom, atoms), notes, settings, revision_ids);
}

std::expected<void, RectifyError> process_footnote_endnote(Dom& dom, NodeId story_root,
                                                           const std::vector<NoteReference>& refs,
                                                           const NotePartRoots& notes,
                                                           const DuzAzizazuvSettings& settings,
                                                           std::uint32_t& revision_ids) {
  const XName fref = w("footnoteReference"), eref = w("endnoteReference");
  // Every definition is found before any is rewritten; the comparisons
  // below change only what lies inside definitions (and detached copies),
  // never which child of a notes root holds which id.
  std::vector<std::pair<std::optional<NodeId>, std::optional<NodeId>>> defs;
  defs.reserve(refs.size());
  if (!refs.empty()) {
    const NoteDefIndexes indexes(dom, notes);
    for (const auto& r : refs) {
      auto found = find_note_defs_in(indexes, dom.name_is(r.element, fref), r.status, w_id(dom, r.before),
                                     w_id(dom, r.element));
      if (!found) return std::unexpected(found.error());
      defs.push_back(*found);
    }
  }
  // A definition named by a second reference is compared again from the
  // content it had before the first comparison rewrote it, so that both
  // comparisons see the same two notes.
  std::map<std::uint32_t, NodeId> pristine;
  const auto remember = [&](std::optional<NodeId> def) {
    if (def && !pristine.contains(def->index)) pristine.emplace(def->index, dom.clone_subtree(*def));
  };
  std::set<std::uint32_t> compared;
  // The moves of every note share the notes part: numbered on from note to note.
  std::uint32_t note_moves = 0;
  for (std::size_t i = 0; i < refs.size(); ++i) {
    const NoteReference& r = refs[i];
    const bool is_footnote = dom.name_is(r.element, fref);
    auto [da, db] = defs[i];
    remember(da);
    remember(db);
    const bool again = (da && compared.contains(da->index)) || (db && compared.contains(db->index));
    if (da) compared.insert(da->index);
    if (db) compared.insert(db->index);
    const std::optional<NodeId> target_a = da, target_b = db;
    if (again) {
      if (da) da = dom.clone_subtree(pristine.at(da->index));
      if (db) db = dom.clone_subtree(pristine.at(db->index));
    }
    using S = CorrelationStatus;
    if (r.status == S::Equal || r.status == S::FormatChanged) {
      std::vector<atoms::ComparisonUnit> ua, ub;
      note_atoms(dom, *da, settings, ua);
      note_atoms(dom, *db, settings, ub);
      if (ua.empty() && ub.empty()) continue;
      std::vector<atoms::CorrelatedSequence> one(1);
      one[0].before = std::move(ua);
      one[0].after = std::move(ub);
      one[0].status = S::Unknown;
      auto resolved = lcs::resolve_correlated_sequences(dom, std::move(one), settings);
      lcs::slide_changes_to_alike_formatting(dom, resolved);
      lcs_table::mark_rows_as_deleted_or_inserted(dom, settings, resolved, revision_ids);
      auto flat = produce::flatten_to_comparison_unit_atom_list(dom, std::move(resolved));
      produce::split_pairs_of_other_text_or_links(dom, flat.atoms, settings);
      if (settings.move_detection) {
        moves::detect_moves_memoized(dom, flat.atoms, settings);
        number_note_moves(flat.atoms, note_moves);
      }
      if (settings.merge_replaced_paragraphs)
        formatchg::detect_format_changes_in_atom_list(dom, flat.atoms, settings.track_format_changes);
      const NoteMarkRuns marks{note_mark_run(dom, da, is_footnote), note_mark_run(dom, db, is_footnote)};
      const auto produced = produce_note_redline(dom, flat.atoms, is_footnote, true, settings, revision_ids, marks);
      if (!produced) return std::unexpected(RectifyError::missing_note_def(w_id(dom, r.element).value_or("")));
      replace_nodes(dom, *target_b, *produced);
    } else {
      const bool inserted = r.status == S::Inserted || r.status == S::MovedDestination;
      const NodeId def = inserted ? *db : *da;
      const NodeId target = inserted ? *target_b : *target_a;
      std::vector<atoms::ComparisonUnit> units;
      note_atoms(dom, def, settings, units);
      std::vector<atoms::CorrelatedSequence> one(1);
      if (inserted)
        one[0].after = std::move(units);
      else
        one[0].before = std::move(units);
      one[0].status = inserted ? S::Inserted : S::Deleted;
      lcs_table::mark_rows_as_deleted_or_inserted(dom, settings, one, revision_ids);
      auto flat = produce::flatten_to_comparison_unit_atom_list(dom, std::move(one));
      if (!inserted && flat.atoms.empty()) continue;
      NoteMarkRuns marks;
      (inserted ? marks.modified : marks.original) = note_mark_run(dom, def, is_footnote);
      const auto produced = produce_note_redline(dom, flat.atoms, is_footnote, false, settings, revision_ids, marks);
      if (produced) replace_nodes(dom, target, *produced);
    }
  }
  auto plan_f = plan_rectify(dom, story_root, fref, w("footnote"), notes.original_footnotes,
                             notes.modified_footnotes, notes.redline_footnotes);
  if (!plan_f) return std::unexpected(plan_f.error());
  auto plan_e = plan_rectify(dom, story_root, eref, w("endnote"), notes.original_endnotes, notes.modified_endnotes,
                             notes.redline_endnotes);
  if (!plan_e) return std::unexpected(plan_e.error());
  apply_rectify(dom, w("footnote"), notes.redline_footnotes, *plan_f, notes.modified_footnotes);
  apply_rectify(dom, w("endnote"), notes.redline_endnotes, *plan_e, notes.modified_endnotes);
  for (const auto& root : {notes.redline_footnotes, notes.redline_endnotes}) {
    if (!root) continue;
    const auto out = produce::mark_content_transform(dom, *root, settings, revision_ids);
    if (out.empty()) util::stop::fail("root transform yields one node");
    if (out.front() != *root) replace_nodes(dom, *root, out.front());
    input::coalesce_all_paragraphs(dom, *root);
    produce::move_paragraph_properties_first(dom, *root);
    produce::fix_paragraph_mark_revision_order(dom, *root);
    finalize::remove_vovevizeda_scratch_markup(dom, *root);
    produce::ignore_pt14_namespace(dom, *root);
  }
  return {};
}

std::optional<NodeId> note_mark_run(const Dom& dom, std::optional<NodeId> def, bool is_footnote) {
  if (!def) return std::nullopt;
  const XName mark = w(is_footnote ? "footnoteRef" : "endnoteRef");
  for (NodeId r : dom.descendants(*def, W::r()))
    if (dom.element(r, mark)) return r;
  return std::nullopt;
}

namespace {

// The property elements of a run's w:rPr as one text (the empty text for
// none): each element's name, its child count and its attributes in name
// order, namespace declarations and the style reference left out. Two mark
// runs whose texts agree look alike, whatever namespaces their documents
// declare and whatever ids they give the mark's style.
std::string run_properties_text(const Dom& dom, std::optional<NodeId> r_pr) {
  std::string out;
  if (!r_pr) return out;
  const XName r_style = w("rStyle");
  for (NodeId d : dom.descendants(*r_pr)) {
    if (!dom.is_element(d) || dom.name_is(d, r_style)) continue;
    const XName& name = dom.name_ref(d);
    out.append(name.ns()).append("|").append(name.local()).append("/");
    out.append(std::to_string(dom.child_count(d)));
    std::vector<std::pair<std::string, std::string>> attrs;
    for (const auto& [an, av] : dom.attributes(d)) {
      if (an.ns() == xmllinq::XMLNS_NS || (an.ns().empty() && an.local() == "xmlns")) continue;
      attrs.emplace_back(std::string(an.ns()) + "|" + std::string(an.local()), std::string(av));
    }
    std::sort(attrs.begin(), attrs.end());
    for (const auto& [an, av] : attrs) out.append(" ").append(an).append("=").append(av);
    out.append(";");
  }
  return out;
}

// Whether two mark runs' character styles read alike: the bases they carry
// (their styles' names and what the styles give) are equal, or one is not
// read.
bool same_mark_style(const Dom& dom, NodeId original, NodeId modified) {
  const auto a = dom.attribute(original, formatchg::run_base_look_name());
  const auto b = dom.attribute(modified, formatchg::run_base_look_name());
  return !a || !b || *a == *b;
}

// Whether two mark runs, written otherwise, read alike in both readings of
// the redline: their looks through their documents' styles are equal, their
// paragraphs' styles give a run alike, and their character styles either
// read alike (the base each mark carries: the style's name and what it
// gives) or are two styles of other names and ids, each of which the
// redline keeps as its document defines it.
bool alike_through_styles(const Dom& dom, NodeId original, NodeId modified) {
  if (!formatchg::same_look(dom, original, modified)) return false;
  const auto paragraph = [&](NodeId run) {
    std::optional<NodeId> out;
    for (auto p = dom.parent(run); p && !out; p = dom.parent(*p))
      if (dom.name_is(*p, W::p())) out = *p;
    return out;
  };
  if (!formatchg::same_run_base(dom, paragraph(original), paragraph(modified))) return false;
  const auto a = dom.attribute(original, formatchg::run_base_look_name());
  const auto b = dom.attribute(modified, formatchg::run_base_look_name());
  if (!a || !b) return false;
  if (*a == *b) return true;
  const auto style_id = [&](NodeId run) -> std::string_view {
    const auto r_pr = dom.element(run, W::r_pr());
    const auto r_style = r_pr ? dom.element(*r_pr, w("rStyle")) : std::nullopt;
    return r_style ? dom.attribute(*r_style, w("val")).value_or("") : std::string_view();
  };
  const std::string_view name_a = a->substr(0, a->rfind('|')), name_b = b->substr(0, b->rfind('|'));
  return !name_a.empty() && !name_b.empty() && name_a != name_b && style_id(original) != style_id(modified);
}

// The w:rPr of a mark written anew: a clean copy of the shown mark run's
// own (none where it has none), carrying the original's as its change
// where a matched note's two mark runs differ; the style reference alone
// where no mark run is known.
std::optional<NodeId> written_mark_properties(Dom& dom, const NoteMarkRuns& marks, bool matched,
                                              std::string_view style, const DuzAzizazuvSettings& settings,
                                              std::uint32_t& revision_ids) {
  const std::optional<NodeId> shown = marks.modified ? marks.modified : matched ? std::nullopt : marks.original;
  if (!shown) {
    const NodeId rpr = dom.new_element(W::r_pr());
    const NodeId rs = dom.new_element(w("rStyle"));
    dom.set_attribute_value(rs, w("val"), style);
    dom.add(rpr, rs);
    return rpr;
  }
  std::optional<NodeId> rpr;
  if (const auto own = dom.element(*shown, W::r_pr())) rpr = finalize::drop_pt_bookkeeping(dom, *own);
  if (!matched || !marks.original || !settings.track_format_changes) return rpr;
  std::optional<NodeId> before;
  if (const auto own = dom.element(*marks.original, W::r_pr())) before = finalize::drop_pt_bookkeeping(dom, *own);
  const bool styles_alike = same_mark_style(dom, *marks.original, *marks.modified);
  if (styles_alike && run_properties_text(dom, before) == run_properties_text(dom, rpr)) return rpr;
  if (alike_through_styles(dom, *marks.original, *marks.modified)) return rpr;
  if (!rpr) rpr = dom.new_element(W::r_pr());
  // The style reference stays the shown run's in the change too where the
  // two styles read alike: the two documents may name one style by
  // different ids until their styles are reconciled, and the mark's style
  // is not what changed. Where they read otherwise the original's stays,
  // as the rest of its properties do.
  const NodeId old = before ? *before : dom.new_element(W::r_pr());
  if (styles_alike) {
    if (const auto style = dom.element(old, w("rStyle"))) dom.remove(*style);
    if (const auto style = dom.element(*rpr, w("rStyle"))) dom.add_first(old, dom.clone_subtree(*style));
  }
  const NodeId change = finalize::rev_el(dom, W::r_pr_change(), settings, revision_ids);
  dom.add(change, old);
  dom.add(*rpr, change);
  return rpr;
}

}  // namespace

std::optional<NodeId> produce_note_redline(Dom& dom, std::vector<atoms::ComparisonUnitAtom>& atoms,
                                           bool is_footnote, bool matched, const DuzAzizazuvSettings& settings,
                                           std::uint32_t& revision_ids, const NoteMarkRuns& marks) {
  produce::assemble_ancestor_unids(dom, atoms);
  const auto produced = produce::produce_new_wml_markup_from_correlated_sequence(dom, atoms, settings, revision_ids);
  const NodeId holder = dom.new_element(W::body());
  for (NodeId n : produced) dom.add(holder, n);
  const std::string_view style = is_footnote ? "FootnoteReference" : "EndnoteReference";
  const XName mark = w(is_footnote ? "footnoteRef" : "endnoteRef");
  bool has_mark = false;
  for (NodeId r : dom.descendants(holder, W::r())) {
    std::optional<std::string_view> run_style;
    for (NodeId rpr : dom.elements(r, W::r_pr())) {
      for (NodeId rs : dom.elements(rpr, w("rStyle")))
        if (const auto v = dom.attribute(rs, w("val"))) {
          run_style = v;
          break;
        }
      if (run_style) break;
    }
    if ((run_style && *run_style == style) || dom.has_descendant(r, mark)) {
      has_mark = true;
      break;
    }
  }
  if (!has_mark) {
    const auto ps = dom.descendants(holder, W::p());
    if (!ps.empty()) {
      std::optional<NodeId> at;
      if (matched) {
        at = dom.element(ps.front(), W::r());
      } else {
        const auto rs = dom.descendants(ps.front(), W::r());
        if (!rs.empty()) at = rs.front();
      }
      if (at) {
        const NodeId run = dom.new_element(W::r());
        if (const auto rpr = written_mark_properties(dom, marks, matched, style, settings, revision_ids))
          dom.add(run, *rpr);
        dom.add(run, dom.new_element(mark));
        dom.add_before_self(*at, run);
      }
    }
  }
  produce::move_paragraph_properties_first(dom, holder);
  produce::fix_paragraph_mark_revision_order(dom, holder);
  for (NodeId d : dom.descendants(holder))
    if (dom.name_is(d, w("footnote")) || dom.name_is(d, w("endnote"))) return d;
  return std::nullopt;
}

void fix_up_footnotes_endnotes_with_custom_markers(Dom& dom, NodeId story_root) {
  std::vector<NodeId> refs;
  for (const char* local : {"footnoteReference", "endnoteReference"})
    for (NodeId r : dom.descendants(story_root, w(local)))
      if (dom.attribute(r, w("customMarkFollows"))) refs.push_back(r);
  for (NodeId f : refs) {
    const auto run = dom.parent(f);
    if (!run || !dom.name_is(*run, W::r())) continue;
    const auto wrapper = dom.parent(*run);
    if (!wrapper) continue;
    XName text_name = W::t();
    if (dom.name_is(*wrapper, W::del()))
      text_name = W::del_text();
    else if (!dom.name_is(*wrapper, W::ins()))
      continue;
    if (dom.element(*run, text_name)) continue;
    const auto next = dom.next_element(*wrapper);
    if (!next || !dom.name_is(*next, dom.name_ref(*wrapper))) continue;
    std::optional<NodeId> text;
    for (NodeId r : dom.elements(*next, W::r()))
      if (const auto t = dom.element(r, text_name)) {
        text = t;
        break;
      }
    if (!text) continue;
    dom.add(*run, dom.clone_subtree(*text));
    dom.remove(*text);
  }
}

// ---- Renumbering ----

std::expected<RectifyPlan, RectifyError> plan_rectify(const Dom& dom, NodeId story_root, const XName& reference_name,
                                                      const XName& definition_name,
                                                      std::optional<NodeId> original_root,
                                                      std::optional<NodeId> modified_root,
                                                      std::optional<NodeId> redline_root) {
  RectifyPlan plan;
  const auto found = dom.descendants(story_root, reference_name);
  // Filed only when there is a reference to look up; the tree is not
  // changed while the plan is made.
  const std::optional<NodeId> none;
  const DefIndex modified(dom, found.empty() ? none : modified_root, definition_name);
  const DefIndex original(dom, found.empty() ? none : original_root, definition_name);
  const XName id_name = w("id");
  for (NodeId r : found) {
    const auto v = dom.attribute(r, id_name);
    const std::string_view id = v ? *v : std::string_view();
    auto def = modified.find(id);
    if (!def) def = original.find(id);
    if (!def) return std::unexpected(RectifyError::missing_note_def(std::string(id)));
    plan.references.push_back(r);
    plan.definitions.push_back(*def);
  }
  if (!plan.references.empty() && !redline_root)
    return std::unexpected(
        RectifyError::missing_target_part(definition_name.eq(w("footnote")) ? "footnotes" : "endnotes"));
  return plan;
}

void apply_rectify(Dom& dom, const XName& definition_name, std::optional<NodeId> redline_root, const RectifyPlan& plan,
                   std::optional<NodeId> modified_root) {
  std::set<std::string> used;
  const auto structural_ids = [&](NodeId root) {
    std::set<std::string> out;
    for (NodeId c : dom.elements(root, definition_name))
      if (is_structural_note(dom, c))
        if (const auto v = dom.attribute(c, w("id"))) out.insert(std::string(*v));
    return out;
  };
  if (redline_root) {
    for (NodeId c : dom.elements(*redline_root, definition_name))
      if (!is_structural_note(dom, c)) dom.remove(c);
    used = structural_ids(*redline_root);
  }
  if (used.empty() && modified_root) used = structural_ids(*modified_root);
  std::vector<std::string> ids;
  std::uint64_t counter = 1;
  for (std::size_t i = 0; i < plan.references.size(); ++i) {
    while (used.contains(std::to_string(counter))) ++counter;
    ids.push_back(std::to_string(counter));
    ++counter;
  }
  for (std::size_t i = 0; i < plan.references.size(); ++i) set_id(dom, plan.references[i], ids[i]);
  if (!redline_root) return;
  for (std::size_t i = 0; i < plan.definitions.size(); ++i) {
    const NodeId copy = dom.clone_subtree(plan.definitions[i]);
    set_id(dom, copy, ids[i]);
    dom.add(*redline_root, copy);
  }
}

void apply_rectify(Dom& dom, const XName& definition_name, std::optional<NodeId> redline_root,
                   const RectifyPlan& plan) {
  apply_rectify(dom, definition_name, redline_root, plan, std::nullopt);
}

std::optional<std::int32_t> get_int_attribute(const Dom& dom, NodeId node, const XName& name) {
  const auto v = dom.attribute(node, name);
  if (!v || v->empty()) return std::nullopt;
  std::string_view t = *v;
  bool negative = false;
  if (t.front() == '+' || t.front() == '-') {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  if (t.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > 2147483648LL) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > 2147483647LL || value < -2147483648LL) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

namespace {

int numbering_rank(const Dom& dom, NodeId node) {
  if (!dom.is_element(node)) return 3;
  const auto local = dom.name_ref(node).local_name();
  if (local == "numPicBullet") return 0;
  if (local == "abstractNum") return 1;
  if (local == "num") return 2;
  return 3;
}

std::int32_t saturating_next(std::int32_t v) { return v == 2147483647 ? v : v + 1; }

std::int32_t max_id(const Dom& dom, NodeId root, const XName& element, const XName& attribute) {
  std::int32_t m = 0;
  for (NodeId c : dom.elements(root, element)) m = std::max(m, get_int_attribute(dom, c, attribute).value_or(0));
  return m;
}

bool has_id(const Dom& dom, NodeId root, const XName& element, const XName& attribute, std::int32_t id) {
  for (NodeId c : dom.elements(root, element))
    if (get_int_attribute(dom, c, attribute) == id) return true;
  return false;
}

}  // namespace

void add_numbering_child_in_schema_order(Dom& dom, NodeId parent, NodeId child) {
  const int rank = numbering_rank(dom, child);
  for (NodeId c : dom.elements(parent)) {
    if (numbering_rank(dom, c) > rank) {
      dom.add_before_self(c, child);
      return;
    }
  }
  dom.add(parent, child);
}

namespace {

// A whole number of twips, if the text is one.
std::optional<long long> twips(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  long long v = 0;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), v);
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return v;
}

// Whether an element says nothing: no attributes and no child elements.
bool says_nothing(const Dom& dom, NodeId el) { return dom.attrs(el).empty() && dom.elements(el).empty(); }

// One level written in the form every program's equal level takes: its
// label justified left or right as start or end, a tab suffix (the one
// none gives) left out, a number tab stop that no text reaches (at or
// before where the label starts, or at the indent the text takes anyway
// after it) dropped, and property sets that say nothing left out.
void settle_level_forms(Dom& dom, NodeId lvl) {
  if (const auto jc = dom.element(lvl, w("lvlJc"))) {
    const auto v = dom.attribute(*jc, w("val"));
    if (v == std::optional<std::string_view>("start")) dom.set_attribute_value(*jc, w("val"), "left");
    else if (v == std::optional<std::string_view>("end")) dom.set_attribute_value(*jc, w("val"), "right");
  }
  if (const auto suff = dom.element(lvl, w("suff")); suff && dom.attribute(*suff, w("val")) == std::optional<std::string_view>("tab"))
    dom.remove(*suff);
  if (const auto ppr = dom.element(lvl, w("pPr"))) {
    if (const auto tabs = dom.element(*ppr, w("tabs"))) {
      std::optional<long long> left = 0, start = 0;
      if (const auto ind = dom.element(*ppr, w("ind"))) {
        const auto l = dom.attribute(*ind, w("left")) ? dom.attribute(*ind, w("left")) : dom.attribute(*ind, w("start"));
        left = l ? twips(l) : std::optional<long long>(0);
        const auto hanging = dom.attribute(*ind, w("hanging"));
        const auto first = dom.attribute(*ind, w("firstLine"));
        const auto shift = hanging ? twips(hanging) : first ? twips(first) : std::optional<long long>(0);
        if (left && shift) start = hanging ? *left - *shift : *left + *shift;
        else start = std::nullopt;
      }
      std::vector<NodeId> unreached;
      for (const NodeId tab : dom.elements(*tabs, w("tab"))) {
        if (dom.attribute(tab, w("val")) != std::optional<std::string_view>("num")) continue;
        const auto pos = twips(dom.attribute(tab, w("pos")));
        if (!pos || !left || !start) continue;
        if (*pos <= 0 || *pos <= *start || *pos == *left) unreached.push_back(tab);
      }
      for (const NodeId tab : unreached) dom.remove(tab);
      if (says_nothing(dom, *tabs)) dom.remove(*tabs);
    }
    if (says_nothing(dom, *ppr)) dom.remove(*ppr);
  }
  if (const auto rpr = dom.element(lvl, w("rPr")); rpr && says_nothing(dom, *rpr)) dom.remove(*rpr);
}

}  // namespace

std::string normalized_abstract_num_signature(const Dom& dom, NodeId abstract_num) {
  // The copy lives in a scratch tree so the caller's tree is left as it is.
  Dom scratch;
  const std::string text = xmllinq::serialize::serialize_element(dom, abstract_num);
  const NodeId copy = *scratch.root(xmllinq::parse::parse_xdocument(scratch, text));
  scratch.set_attribute_value(copy, w("abstractNumId"), std::nullopt);
  scratch.set_attribute_value(
      copy, XName::get("restartNumberingAfterBreak", "http://schemas.microsoft.com/office/word/2012/wordml"),
      std::nullopt);
  if (const auto nsid = scratch.element(copy, w("nsid"))) scratch.remove(*nsid);
  if (const auto tmpl = scratch.element(copy, w("tmpl"))) scratch.remove(*tmpl);
  // What a list shows does not depend on how the program that wrote it
  // keeps its levels: the kind of the definition (single, multi- or
  // hybrid-level), the levels' template codes and tentative marks. Nor is
  // a label's font another where its complex-script or East Asian slot
  // repeats its ASCII font, or where it only hints which slot serves.
  if (const auto kind = scratch.element(copy, w("multiLevelType"))) scratch.remove(*kind);
  for (const NodeId lvl : scratch.elements(copy, w("lvl"))) {
    scratch.set_attribute_value(lvl, w("tplc"), std::nullopt);
    scratch.set_attribute_value(lvl, w("tentative"), std::nullopt);
    if (const auto rpr = scratch.element(lvl, w("rPr")))
      if (const auto fonts = scratch.element(*rpr, w("rFonts"))) {
        const auto ascii = scratch.attribute(*fonts, w("ascii"));
        const std::string face = ascii ? std::string(*ascii) : std::string();
        for (const char* slot : {"cs", "eastAsia"})
          if (ascii && scratch.attribute(*fonts, w(slot)) == std::optional<std::string_view>(face))
            scratch.set_attribute_value(*fonts, w(slot), std::nullopt);
        scratch.set_attribute_value(*fonts, w("hint"), std::nullopt);
        if (scratch.attrs(*fonts).empty()) scratch.remove(*fonts);
      }
    settle_level_forms(scratch, lvl);
  }
  // A definition holds no text: white space in it is the part's layout
  // (indented by one program, compact by another).
  std::vector<NodeId> layout;
  for (const NodeId e : scratch.descendants_and_self(copy))
    for (const NodeId n : scratch.children(e))
      if (const auto& d = scratch.node(n); d.is_text() && std::ranges::all_of(d.text(), [](char c) {
            return c == ' ' || c == '\t' || c == '\n' || c == '\r';
          }))
        layout.push_back(n);
  for (const NodeId n : layout) scratch.remove(n);
  // Nor does a declaration of a namespace nothing in it uses any more (that
  // of the restart flag left out above).
  std::unordered_set<std::string_view> used;
  for (const NodeId e : scratch.descendants_and_self(copy)) {
    used.insert(scratch.name_ref(e).ns());
    for (const auto& a : scratch.attrs(e)) used.insert(a.name().ns());
  }
  std::vector<XName> unused;
  for (const auto& a : scratch.attrs(copy))
    if (a.name().ns() == xmllinq::XMLNS_NS && !used.contains(a.value())) unused.push_back(a.name());
  for (const XName& name : unused) scratch.set_attribute_value(copy, name, std::nullopt);
  return xmllinq::serialize::serialize_element(scratch, copy);
}

namespace {

// The target definition each source definition joins: one equal to it
// (by signature) that has a readable id, that under the source's own id
// first, else the first equal one in order. A target definition takes at
// most one source definition: two definitions of the modified document
// are two lists that count apart, even where they are written alike, and
// joining both onto one would make the redline count the second on from
// the first. Keyed by the source definition's node index.
std::unordered_map<std::uint32_t, std::int32_t> equal_definition_partners(const Dom& dom, NodeId target_root,
                                                                          NodeId source_root) {
  const XName abs = w("abstractNum"), abs_id = w("abstractNumId");
  struct Definition {
    NodeId node;
    std::int32_t id;
    std::string signature;
  };
  const auto read = [&](NodeId root) {
    std::vector<Definition> out;
    for (const NodeId d : dom.elements(root, abs))
      if (const auto id = get_int_attribute(dom, d, abs_id))
        out.push_back({d, *id, normalized_abstract_num_signature(dom, d)});
    return out;
  };
  const std::vector<Definition> targets = read(target_root), sources = read(source_root);
  // The target definitions of each signature, in order.
  std::unordered_map<std::string_view, std::vector<std::size_t>> by_signature;
  for (std::size_t i = 0; i < targets.size(); ++i) by_signature[targets[i].signature].push_back(i);
  std::unordered_map<std::uint32_t, std::int32_t> out;
  std::vector<bool> taken(targets.size(), false);
  const auto join = [&](const Definition& s, bool same_id_only) {
    if (out.contains(s.node.index)) return;
    const auto equal = by_signature.find(s.signature);
    if (equal == by_signature.end()) return;
    for (const std::size_t i : equal->second) {
      if (taken[i] || (same_id_only && targets[i].id != s.id)) continue;
      taken[i] = true;
      out.emplace(s.node.index, targets[i].id);
      return;
    }
  };
  for (const Definition& s : sources) join(s, true);
  for (const Definition& s : sources) join(s, false);
  return out;
}

// A list instance's level overrides in one comparable form: each
// overridden level's number, its start override and its own level
// definition (in the form every program's equal level takes), in level
// order. Two instances of one definition count alike only where these are
// equal.
std::string level_overrides_signature(const Dom& dom, NodeId num) {
  std::vector<std::string> overrides;
  for (const NodeId o : dom.elements(num, w("lvlOverride"))) {
    std::string text(dom.attribute(o, w("ilvl")).value_or(""));
    text += '|';
    if (const auto start = dom.element(o, w("startOverride"))) text += dom.attribute(*start, w("val")).value_or("");
    text += '|';
    if (const auto lvl = dom.element(o, w("lvl"))) {
      Dom scratch;
      const NodeId copy =
          *scratch.root(xmllinq::parse::parse_xdocument(scratch, xmllinq::serialize::serialize_element(dom, *lvl)));
      scratch.set_attribute_value(copy, w("tplc"), std::nullopt);
      scratch.set_attribute_value(copy, w("tentative"), std::nullopt);
      std::vector<NodeId> layout;
      for (const NodeId e : scratch.descendants_and_self(copy))
        for (const NodeId n : scratch.children(e))
          if (scratch.node(n).is_text()) layout.push_back(n);
      for (const NodeId n : layout) scratch.remove(n);
      settle_level_forms(scratch, copy);
      text += xmllinq::serialize::serialize_element(scratch, copy);
    }
    overrides.push_back(std::move(text));
  }
  std::ranges::sort(overrides);
  std::string out;
  for (const std::string& o : overrides) (out += o) += '\n';
  return out;
}

}  // namespace

CopiedNumbering copy_missing_numbering(Dom& dom, NodeId target_root, NodeId source_root) {
  CopiedNumbering out;
  const XName abs = w("abstractNum"), abs_id = w("abstractNumId"), num = w("num"), num_id = w("numId"),
              pic = w("numPicBullet"), pic_id = w("numPicBulletId"), lvl_pic = w("lvlPicBulletId"), val = w("val");
  std::int32_t max_abs = max_id(dom, target_root, abs, abs_id);
  std::int32_t max_num = max_id(dom, target_root, num, num_id);
  std::int32_t max_pic = max_id(dom, target_root, pic, pic_id);
  std::map<std::int32_t, std::int32_t> abs_map, pic_map;
  // Which target definitions the source's join is settled before any is
  // copied: a copy belongs to its own source definition and joins no other.
  const auto partners = equal_definition_partners(dom, target_root, source_root);
  for (NodeId source : dom.elements(source_root, abs)) {
    const auto a = get_int_attribute(dom, source, abs_id);
    if (!a) continue;
    if (const auto partner = partners.find(source.index); partner != partners.end()) {
      abs_map[*a] = partner->second;
      continue;
    }
    std::int32_t id = *a;
    if (has_id(dom, target_root, abs, abs_id, *a)) {
      id = saturating_next(max_abs);
      max_abs = id;
    } else {
      max_abs = std::max(max_abs, *a);
    }
    const NodeId copy = dom.clone_subtree(source);
    dom.set_attribute_value(copy, abs_id, std::to_string(id));
    abs_map[*a] = id;
    add_numbering_child_in_schema_order(dom, target_root, copy);
    for (NodeId ref : dom.descendants(copy, lvl_pic)) {
      const auto v = get_int_attribute(dom, ref, val);
      if (!v) continue;
      if (const auto it = pic_map.find(*v); it != pic_map.end()) {
        dom.set_attribute_value(ref, val, std::to_string(it->second));
        continue;
      }
      std::optional<NodeId> bullet;
      for (NodeId b : dom.elements(source_root, pic))
        if (get_int_attribute(dom, b, pic_id) == *v) {
          bullet = b;
          break;
        }
      if (!bullet) continue;
      std::int32_t nid = *v;
      if (has_id(dom, target_root, pic, pic_id, *v)) {
        nid = saturating_next(max_pic);
        max_pic = nid;
      } else {
        max_pic = std::max(max_pic, *v);
      }
      const NodeId bcopy = dom.clone_subtree(*bullet);
      dom.set_attribute_value(bcopy, pic_id, std::to_string(nid));
      add_numbering_child_in_schema_order(dom, target_root, bcopy);
      out.copied.push_back(bcopy);
      pic_map[*v] = nid;
      dom.set_attribute_value(ref, val, std::to_string(nid));
    }
  }
  // The first target instance of each id. A copy joins it under an id no
  // instance had; one under a taken id (the largest id saturated) leaves the
  // instances to be searched in order from then on.
  std::unordered_map<std::int32_t, NodeId> first_num;
  bool num_index_exact = true;
  for (NodeId t : dom.elements(target_root, num))
    if (const auto id = get_int_attribute(dom, t, num_id)) first_num.try_emplace(*id, t);
  const auto add_num = [&](NodeId copy) {
    add_numbering_child_in_schema_order(dom, target_root, copy);
    const auto id = get_int_attribute(dom, copy, num_id);
    if (id && !first_num.try_emplace(*id, copy).second) num_index_exact = false;
  };
  for (NodeId source : dom.elements(source_root, num)) {
    const auto n = get_int_attribute(dom, source, num_id);
    if (!n) continue;
    const auto abs_child = dom.element(source, abs_id);
    if (!abs_child) continue;
    const auto a = get_int_attribute(dom, *abs_child, val);
    if (!a) continue;
    const auto mapped = abs_map.find(*a);
    const std::int32_t m = mapped == abs_map.end() ? *a : mapped->second;
    std::optional<NodeId> existing;
    if (num_index_exact) {
      if (const auto it = first_num.find(*n); it != first_num.end()) existing = it->second;
    } else {
      for (NodeId t : dom.elements(target_root, num))
        if (get_int_attribute(dom, t, num_id) == *n) {
          existing = t;
          break;
        }
    }
    if (existing) {
      // The instance is there where it names the same definition and
      // overrides the same levels alike (another start or level under the
      // same id is another list).
      const auto tabs = dom.element(*existing, abs_id);
      if (tabs && get_int_attribute(dom, *tabs, val) == m &&
          level_overrides_signature(dom, *existing) == level_overrides_signature(dom, source))
        continue;
      max_num = saturating_next(max_num);
      const NodeId copy = dom.clone_subtree(source);
      dom.set_attribute_value(copy, num_id, std::to_string(max_num));
      if (const auto c = dom.element(copy, abs_id)) dom.set_attribute_value(*c, val, std::to_string(m));
      out.num_id_remap[std::to_string(*n)] = std::to_string(max_num);
      add_num(copy);
    } else {
      max_num = std::max(max_num, *n);
      const NodeId copy = dom.clone_subtree(source);
      if (m != *a)
        if (const auto c = dom.element(copy, abs_id)) dom.set_attribute_value(*c, val, std::to_string(m));
      add_num(copy);
    }
  }
  return out;
}

void synthesize_dangling_numbering(Dom& dom, NodeId numbering_root, const std::vector<std::string>& num_ids) {
  std::optional<std::int32_t> highest;
  for (NodeId c : dom.elements(numbering_root, w("abstractNum")))
    if (const auto v = get_int_attribute(dom, c, w("abstractNumId"))) highest = std::max(highest.value_or(*v), *v);
  const std::int32_t id = highest ? saturating_next(*highest) : 0;
  const std::string decl = " xmlns:w=\"" + std::string(W::URI) + "\"";
  std::string text = "<w:abstractNum" + decl + " w:abstractNumId=\"" + std::to_string(id) +
                     "\"><w:multiLevelType w:val=\"multilevel\"/>";
  for (int j = 0; j <= 8; ++j) {
    const std::string pos = std::to_string(720 * (j + 1));
    text += "<w:lvl w:ilvl=\"" + std::to_string(j) + "\"><w:start w:val=\"1\"/><w:numFmt w:val=\"decimal\"/>";
    text += "<w:lvlText w:val=\"%" + std::to_string(j + 1) + ".\"/><w:lvlJc w:val=\"left\"/>";
    text += "<w:pPr><w:tabs><w:tab w:val=\"num\" w:pos=\"" + pos + "\"/></w:tabs><w:ind w:left=\"" + pos +
            "\" w:hanging=\"720\"/></w:pPr></w:lvl>";
  }
  text += "</w:abstractNum>";
  const auto add_parsed = [&](const std::string& xml) {
    const NodeId doc = xmllinq::parse::parse_xdocument(dom, xml);
    const auto root = dom.root(doc);
    if (!root) return;
    dom.remove(*root);
    add_numbering_child_in_schema_order(dom, numbering_root, *root);
  };
  add_parsed(text);
  for (const auto& n : num_ids) {
    constexpr xmllinq::escape::Escaping ID_VALUE{xmllinq::escape::AMP | xmllinq::escape::LT | xmllinq::escape::QUOT,
                                                 xmllinq::escape::Controls::keep, xmllinq::escape::Beyond::keep};
    const std::string escaped = xmllinq::escape::escaped(n, ID_VALUE);
    add_parsed("<w:num" + decl + " w:numId=\"" + escaped + "\"><w:abstractNumId w:val=\"" + std::to_string(id) +
               "\"/></w:num>");
  }
}

void sync_settings_special_note_ids(Dom& dom, NodeId settings_root, const std::set<std::string>& footnote_ids,
                                    const std::set<std::string>& endnote_ids) {
  const std::pair<const char*, const char*> kinds[] = {{"footnotePr", "footnote"}, {"endnotePr", "endnote"}};
  for (int k = 0; k < 2; ++k) {
    const auto& ids = k == 0 ? footnote_ids : endnote_ids;
    for (NodeId container : dom.descendants(settings_root, w(kinds[k].first))) {
      std::vector<NodeId> gone;
      for (NodeId entry : dom.elements(container, w(kinds[k].second))) {
        const auto id = dom.attribute(entry, w("id"));
        if (!id || id->empty()) continue;
        if (ids.empty() || !ids.contains(std::string(*id))) gone.push_back(entry);
      }
      for (NodeId g : gone) dom.remove(g);
    }
  }
}

}  // namespace comparer::footnotes
