// comparer footnotes: comparing the notes a main body references, renumbering
// them into the redline's notes parts, and the note, style and numbering
// helpers the package comparison uses while it prepares both inputs.
//
// Everything works on the comparison's one Dom. Ids are compared as exact
// text. Only the note comparison can fail; its error is the body
// comparison's only error value.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "comparer/input/atoms.h"
#include "comparer/settings.h"
#include "xmllinq/dom.h"

namespace comparer::footnotes {

using xmllinq::Dom;
using xmllinq::NodeId;
using xmllinq::XName;

// The body comparison's error on notes; shown by its display text.
struct RectifyError {
  enum class Kind { MissingNoteDef, MissingTargetPart, MissingSourcePart, UnsupportedReferenceStatus };
  Kind kind = Kind::MissingNoteDef;
  // MissingNoteDef: the reference's id ("" when absent).
  std::string id;
  // MissingTargetPart / MissingSourcePart: "footnotes" or "endnotes".
  std::string part_kind;
  // MissingSourcePart: "before" (original) or "after" (modified).
  std::string side;
  // UnsupportedReferenceStatus: the status's printed name.
  std::string status;

  static RectifyError missing_note_def(std::string id);
  static RectifyError missing_target_part(std::string kind);
  static RectifyError missing_source_part(std::string side, std::string kind);
  static RectifyError unsupported_reference_status(std::string status);

  // The message, beginning "Internal error".
  std::string display() const;
};

// The notes context of a main-body comparison: the root elements of the
// notes parts in the shared tree, each absent when the part does not exist.
struct NotePartRoots {
  std::optional<NodeId> original_footnotes;
  std::optional<NodeId> modified_footnotes;
  std::optional<NodeId> original_endnotes;
  std::optional<NodeId> modified_endnotes;
  std::optional<NodeId> redline_footnotes;
  std::optional<NodeId> redline_endnotes;
};

// The renumbering plan of one note kind: references in document order and,
// index for index, the definition each names.
struct RectifyPlan {
  std::vector<NodeId> references;
  std::vector<NodeId> definitions;
};

// ---- Note comparison ----

// The whole note step of a main-body comparison: collects the note references
// among atoms, compares (or marks wholly inserted / deleted) each referenced
// note in place, renumbers references and refills the redline notes parts,
// then runs the finishing passes over them. revision_ids is read and advanced.
std::expected<void, RectifyError> process_footnote_endnote(Dom& dom, NodeId story_root,
                                                           const std::vector<atoms::ComparisonUnitAtom>& atoms,
                                                           const NotePartRoots& notes,
                                                           const DuzAzizazuvSettings& settings,
                                                           std::uint32_t& revision_ids);

// A note reference among the atoms of a story: the reference element, the
// original's element it is paired with (Equal and FormatChanged), and its
// status.
struct NoteReference {
  std::optional<NodeId> before;
  NodeId element;
  CorrelationStatus status;
};
// The note references among atoms, in their order: all the note step reads
// of the atoms, so that the atoms may go before the step runs.
std::vector<NoteReference> note_references(const Dom& dom, const std::vector<atoms::ComparisonUnitAtom>& atoms);
// The note step from the references read before.
std::expected<void, RectifyError> process_footnote_endnote(Dom& dom, NodeId story_root,
                                                           const std::vector<NoteReference>& refs,
                                                           const NotePartRoots& notes,
                                                           const DuzAzizazuvSettings& settings,
                                                           std::uint32_t& revision_ids);

// The definitions one reference needs: (original's, modified's), by status.
std::expected<std::pair<std::optional<NodeId>, std::optional<NodeId>>, RectifyError> find_note_defs(
    const Dom& dom, const NotePartRoots& notes, bool is_footnote, CorrelationStatus status,
    const std::optional<std::string>& before_id, const std::optional<std::string>& own_id);

// A definition among the children of a notes root, by its w:id text.
std::optional<NodeId> note_def_by_id(const Dom& dom, std::optional<NodeId> root,
                                     const std::optional<std::string>& id);

// The reference mark runs (w:footnoteRef / w:endnoteRef) of the notes a
// redline note stands for; the comparison leaves the marks out of its
// atoms, so the note's redline writes its mark anew from these. Each is
// the first run holding the mark in that note, or nothing where the note
// holds none (or the side has no note).
struct NoteMarkRuns {
  std::optional<NodeId> original;
  std::optional<NodeId> modified;
};
// The mark run of a note definition: the first w:r below it holding a
// w:footnoteRef or w:endnoteRef.
std::optional<NodeId> note_mark_run(const Dom& dom, std::optional<NodeId> def, bool is_footnote);

// One note's redline content from its status-tagged atoms: a new detached
// note element whose children are the revision markup; none when nothing
// could be produced. matched: the note was compared with its counterpart.
// A mark the atoms do not give is written with the run properties of the
// note's mark run (the modified's, or the only note's; the style reference
// alone where there is none), and, for a matched note whose original mark
// run has other properties, those recorded as their change.
std::optional<NodeId> produce_note_redline(Dom& dom, std::vector<atoms::ComparisonUnitAtom>& atoms,
                                           bool is_footnote, bool matched,
                                           const DuzAzizazuvSettings& settings, std::uint32_t& revision_ids,
                                           const NoteMarkRuns& marks = {});

// Detaches every child of target, then moves the children of source into it.
void replace_nodes(Dom& dom, NodeId target, NodeId source);

// Custom note marks (w:customMarkFollows references) keep their mark text.
void fix_up_footnotes_endnotes_with_custom_markers(Dom& dom, NodeId story_root);

// ---- Renumbering ----

// Plans the renumbering of one kind below story_root; fails before changing
// anything (MissingNoteDef, MissingTargetPart).
std::expected<RectifyPlan, RectifyError> plan_rectify(const Dom& dom, NodeId story_root,
                                                      const XName& reference_name,
                                                      const XName& definition_name,
                                                      std::optional<NodeId> original_root,
                                                      std::optional<NodeId> modified_root,
                                                      std::optional<NodeId> redline_root);

// Gives the planned references fresh ids 1, 2, 3 (skipping structural ids),
// empties the redline part of its other notes and appends renumbered copies.
void apply_rectify(Dom& dom, const XName& definition_name, std::optional<NodeId> redline_root,
                   const RectifyPlan& plan);
// The same; when the redline part holds no structural note, the ids to skip
// are taken from the modified part's structural notes.
void apply_rectify(Dom& dom, const XName& definition_name, std::optional<NodeId> redline_root,
                   const RectifyPlan& plan, std::optional<NodeId> modified_root);

// A definition named definition_name among root's children with w:id == id.
std::optional<NodeId> lookup_def(const Dom& dom, std::optional<NodeId> root, const XName& definition_name,
                                 std::string_view id);

// Whether a note is structural: w:id "0" or "-1", or w:type separator,
// continuationSeparator or continuationNotice.
bool is_structural_note(const Dom& dom, NodeId note);

// ---- Note preparation ----

// Sets w:id of node to value (in place, or appended last).
void set_id(Dom& dom, NodeId node, std::string_view value);

// Gives every empty w:footnote (w:endnote) child of notes_root a minimal
// styled paragraph holding the note's reference mark.
void fill_in_empty_footnotes_endnotes(Dom& dom, NodeId notes_root, bool is_footnote);

// ---- Numbering carried into the redline ----

// An attribute parsed as a signed 32-bit decimal; none when not a number.
std::optional<std::int32_t> get_int_attribute(const Dom& dom, NodeId node, const XName& name);

// Inserts child among parent's children by numbering schema rank
// (numPicBullet, abstractNum, num, numIdMacAtCleanup).
void add_numbering_child_in_schema_order(Dom& dom, NodeId parent, NodeId child);

// The comparison key of a w:abstractNum (nsid, tmpl and restart flags left out).
std::string normalized_abstract_num_signature(const Dom& dom, NodeId abstract_num);

// Result of copy_missing_numbering: the w:numPicBullet elements copied into
// the target (in copy order), and the modified's w:numId values that had to
// be renumbered, mapped to their new ids (decimal texts).
struct CopiedNumbering {
  std::vector<NodeId> copied;
  std::map<std::string, std::string> num_id_remap;
};

// Merges the source numbering definitions the target lacks into target.
CopiedNumbering copy_missing_numbering(Dom& dom, NodeId target_root, NodeId source_root);

// Adds a decimal outline list definition and instance for each missing id.
void synthesize_dangling_numbering(Dom& dom, NodeId numbering_root, const std::vector<std::string>& num_ids);

// ---- Styles carried into the redline ----

// The non-empty w:styleId values of styles_root's w:style children.
std::set<std::string> defined_style_ids(const Dom& dom, NodeId styles_root);

// Copies the source's w:style definitions whose ids the target lacks.
void copy_missing_styles(Dom& dom, NodeId target_root, NodeId source_root);

// Removes w:pStyle / w:rStyle below root naming a style not in ids; returns
// how many it removed. With lost given, only references to the ids it holds
// are removed (those not in ids among them): a style that no side defined
// stays referenced as it stood, and with kept given its id is entered there
// (true for a paragraph style).
std::size_t strip_unresolved_style_refs(Dom& dom, NodeId root, const std::set<std::string>& ids,
                                        const std::set<std::string>* lost = nullptr,
                                        std::map<std::string, bool>* kept = nullptr);

// ---- Special note ids in settings ----

// Aligns the w:footnote / w:endnote children of the settings' w:footnotePr
// and w:endnotePr with the ids present in the notes parts.
void sync_settings_special_note_ids(Dom& dom, NodeId settings_root, const std::set<std::string>& footnote_ids,
                                    const std::set<std::string>& endnote_ids);

}  // namespace comparer::footnotes
