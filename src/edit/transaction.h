// edit transaction: the whole state of one plan run over one document: its
// start (refusals, settling, stories, projections, the origin map), the
// resolution of every operation to exact locations with the plan-wide
// conflict checks, and the report of what resolution found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "comments/family.h"
#include "edit/error.h"
#include "edit/origin.h"
#include "edit/plan.h"
#include "edit/report.h"
#include "edit/resolved.h"
#include "edit/stories.h"
#include "edit/whole.h"
#include "inspect/controls.h"
#include "inspect/opened.h"
#include "inspect/project.h"
#include "settings/request.h"

namespace edit {

// What a kind routine gives back: its entries and its draft outcome, or the
// refusal together with the draft as far as it was filled.
struct Draft {
  std::vector<Resolved> entries;
  EditOutcome outcome;
};
struct Refused {
  EditError error;
  EditOutcome outcome;
};
using KindResult = std::expected<Draft, Refused>;

// A paragraph style entry of the styles part.
struct StyleEntry {
  std::string id;
  std::string name;
};

// The styles part's styles by id, read once for the formatting of runs.
struct StyleChains;

struct Transaction {
  explicit Transaction(inspect::Opened settled_document) : opened(std::move(settled_document)) {}

  const EditPlan* plan = nullptr;
  std::string source_sha256;
  std::string settled;
  std::string base_sha256;
  ResolvedRevisions resolved_revisions;
  std::string date;
  std::string initials;
  inspect::Opened opened;
  std::vector<StoryPart> stories;
  std::vector<std::string> ids;  // the stories' ids, in story order
  std::vector<xmllinq::NodeId> paragraphs;
  std::vector<Location> locations;
  std::vector<inspect::Projection> projections;
  std::vector<xmllinq::NodeId> control_nodes;
  std::vector<inspect::ContentControl> controls;
  std::optional<origin::Origin> origin;
  std::optional<comments::CommentFamily> comments;
  std::uint64_t next_comment_id = 0;
  std::vector<EditOutcome> outcomes;
  std::vector<std::pair<std::size_t, Resolved>> resolved;
  std::optional<watermark::Spec> watermark;
  std::optional<settings::SettingsRequest> settings;
  std::optional<std::size_t> footnotes_story;
  std::uint64_t comments_added = 0;
  std::vector<std::pair<std::uint32_t, std::string>> text_comments;
  std::vector<std::pair<std::uint32_t, std::size_t>> deleted_paragraph_comments;
  std::vector<std::string> new_abstract_nums;
  std::vector<std::string> new_nums;
  std::set<std::string> new_styles;
  std::map<std::uint32_t, std::uint32_t> reply_parents;
  // The body's tables that t-ids number.
  std::vector<xmllinq::NodeId> tables;
  // The global index of every paragraph node.
  std::unordered_map<xmllinq::NodeId, std::size_t> paragraph_index;

  // What application records: comment ids to take before counting new ones
  // (the last one first), the comment id of every operation that adds a
  // comment, the tables it inserted and the last drawing id it gave.
  std::vector<std::uint32_t> reserved_ids;
  std::map<std::size_t, std::uint32_t> operation_comments;
  std::vector<xmllinq::NodeId> new_tables;
  std::optional<std::uint32_t> drawing_id;
  std::vector<whole::Mark> whole_marks;

  // Opens a plan run: the schema version, the source digest, the author,
  // the package (signed or macro-bearing refused), settling, the stories,
  // the origin map when settling changed the document, projections,
  // initials, the next comment id, the controls and the comment family.
  static std::expected<Transaction, EditError> start(std::string_view bytes, const EditPlan& plan);

  // Resolves every operation in plan order, one outcome each; the first
  // refusal is returned with every outcome; then the conflict checks.
  std::expected<void, EditError> resolve();

  // The plan-wide clashes between resolved operations (OVERLAPPING_EDITS),
  // and the room for new comment ids (INVALID_DOCUMENT).
  std::expected<void, EditError> check_conflicts() const;

  // An OVERLAPPING_EDITS refusal of the operation at index with the
  // sentence, with every outcome and that one turned "failed".
  static EditError conflict(const std::vector<EditOutcome>& outcomes, std::size_t index, std::string sentence);

  // Applies every resolved operation to the settled document, without
  // revision marks. Refuses only a footnotes part it cannot read or whose
  // ids leave no room, and a document without room for a new drawing id
  // (INVALID_DOCUMENT).
  std::expected<void, EditError> apply();
  // The phases of apply() that stand on their own, in the order it runs them:
  // comment ids, new blocks, paragraph formats, lists, merges, deleted
  // paragraphs, comment-thread markers and page setups.
  void number_comments();
  std::expected<void, EditError> place_new_blocks();
  void format_paragraphs();
  void number_lists();
  void apply_merges();
  void remove_deleted_paragraphs();
  void place_thread_markers();
  void write_section_setups();
  // The comment id phase 1 gave an operation.
  std::uint32_t comment_id(std::size_t op) const;

  // The footnote phase: the plan's new notes appended to the footnotes
  // story (found, or created with its part), and per paragraph index the
  // (offset, note id) pairs of their references, in note order.
  // INVALID_DOCUMENT "missing part {}", "{}: no XML root", or "the source's
  // footnote ids leave no room for new footnotes".
  using References = std::map<std::size_t, std::vector<std::pair<std::size_t, std::uint32_t>>>;
  std::expected<References, EditError> add_footnotes(std::optional<std::string_view> reference_style);

  // The content-control fills, in resolved order: placeholder state
  // cleared, checkbox and date properties updated, the content replaced by
  // one run formatted like the control's first formatted run.
  void apply_fills();

  // The watermark of the finish step: into every default header the
  // sections name (once per header), or a new default header for the first
  // section when it has none; the header stories changed join touched.
  // INVALID_DOCUMENT "{part}: watermark" when the markup cannot be placed.
  std::expected<void, EditError> place_watermark(std::set<std::size_t>& touched);

  // The detached paragraph of a picture insertion, its image part and
  // relationship added to the package; INVALID_DOCUMENT when no drawing id
  // is left.
  std::expected<xmllinq::NodeId, EditError> picture_paragraph(const PictureInsertion& insertion);

  // Writes the comment parts, styles, numbering and touched stories back
  // and saves the clean copy, and before it, when whole replacements were
  // marked, the marked copy (PACKAGE_WRITE, INVALID_DOCUMENT).
  struct Finished {
    std::string clean;
    std::optional<std::string> marked;
  };
  std::expected<Finished, EditError> finish();

  // The stories finishing writes back: the body and every story an
  // operation changed, ascending.
  std::vector<std::size_t> touched_stories() const;

  // The base of the comparison: the settled source, or the clean copy of a
  // second run that adds the comments of commented deletions and repeats
  // the comment edits and deletions and the redactions.
  std::expected<std::string, EditError> commented_base() const;

  // REDACTION_LEAK when a redacted text still occurs in either document (or
  // either cannot be read as a package).
  std::expected<void, EditError> check_redactions(std::string_view clean, std::string_view redline) const;

  // The report of the run as it stands: revisions zero, fields empty, both
  // paragraph counts the body's.
  EditReport report() const;

  // "{story}:p:{index}" of a global paragraph index.
  std::string paragraph_id(std::size_t index) const;
  // The story element holding node with its words ("a footnote", "an
  // endnote", "a header", "a footer", "the body").
  std::pair<xmllinq::NodeId, std::string_view> story_container(xmllinq::NodeId node) const;
  // The settled document's own id view.
  origin::Ids view() const;
  std::vector<std::string> story_ids() const;

  // A selector as a global paragraph index of the settled document, read
  // through the origin map when settling changed the document.
  std::expected<std::size_t, Refusal> select(const Selector& selector, bool accept_merged) const;

  // The per-operation routine of the fourteen paragraph kinds.
  KindResult resolve_one(std::string_view outcome_id, const Operation& op) const;
  KindResult resolve_rewrite(std::string_view outcome_id, const Rewrite& op) const;
  KindResult resolve_list(std::string_view outcome_id, const List& op) const;
  KindResult resolve_page_setup(std::string_view outcome_id, const PageSetup& op) const;
  KindResult resolve_thread(std::string_view outcome_id, const ThreadOp& op) const;
  KindResult resolve_settings(std::string_view outcome_id, const Settings& op);
  KindResult resolve_watermark(std::string_view outcome_id, const Watermark& op);
  KindResult resolve_fill_control(std::string_view outcome_id, const FillControl& op) const;

  // The description of the structure that holds a run, for the position
  // checks' messages.
  std::optional<std::string> opaque_structure(xmllinq::NodeId node) const;
  // A range that will be replaced, deleted, formatted or redacted; with
  // into_links, text of a hyperlink or of an inline content control whose
  // text is free to edit passes in a paragraph without fields.
  std::optional<std::string> check_range(const inspect::Projection& projection, std::size_t start,
                                         std::size_t end, bool into_links = false) const;
  // An insertion point; into_links as for check_range.
  std::optional<std::string> check_insert_position(const inspect::Projection& projection, std::size_t point,
                                                   bool join_previous, bool into_links = false) const;
  // locate followed by the range check (UNSUPPORTED_STRUCTURE).
  std::expected<std::pair<std::size_t, std::size_t>, Refusal> find_range(const inspect::Projection& projection,
                                                                        std::string_view find,
                                                                        std::optional<std::uint64_t> occurrence,
                                                                        EditOutcome& outcome) const;
  // The paragraph that follows p, which a merge joins, or a message.
  std::expected<std::size_t, std::string> merge_partner(std::size_t p) const;

  // The paragraph styles of the styles part, in order.
  std::vector<StyleEntry> paragraph_styles() const;
  // The formatting mask (`TextMarks` bits) of every byte of paragraph p's
  // projected text as the Markdown views show it: bold and italic direct,
  // else from the run's character style, else from the paragraph style;
  // underline direct or from the character style; superscript and
  // subscript direct, except on a note reference.
  std::vector<std::uint8_t> text_marks(std::size_t p) const;
  // The styles text_marks reads, parsed on its first call.
  mutable std::shared_ptr<const StyleChains> style_chains;
  // A style id or name as a style id, or the refusal message.
  std::expected<std::string, std::string> resolve_style(std::string_view text) const;
  // Whether the styles part defines the style id, of any type.
  bool style_defined(std::string_view id) const;
};


}  // namespace edit
