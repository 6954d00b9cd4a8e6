// comparer finalize predicates: the paragraph predicates and text helpers the
// finishing passes of a body comparison share.
//
// Paragraph revision tests (wholly deleted, wholly inserted, mixed, mark
// revisions), text measures of a paragraph on both sides of the redline, the
// block classes of the reshaping passes, and the word-level text helpers of
// the re-meshing passes. Everything here only reads the tree, except the two
// per-thread memo cells of the wholly-deleted and mixed tests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "xmllinq/dom.h"

namespace comparer::finalize {

using xmllinq::Dom;
using xmllinq::NodeId;
using xmllinq::XName;

// ---- Per-thread paragraph memo cells ----

// One memo map from (tree, paragraph) to an answer, or none. While a map is
// held a predicate looks its paragraph up first and stores what it computes;
// while none is held it computes every time. Taking a cell that is already
// borrowed is a broken invariant (internal stop).
class ParagraphMemoCell {
 public:
  struct Key {
    const Dom* dom;
    std::uint32_t node;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const noexcept;
  };
  using Map = std::unordered_map<Key, bool, KeyHash>;

  // Installs a fresh empty map.
  void install();
  // Drops the map (none is held afterwards).
  void clear();
  bool active() const noexcept { return map_.has_value(); }
  // The remembered answer for node, when a map is held and has one.
  std::optional<bool> lookup(const Dom& dom, NodeId node);
  // Remembers an answer, when a map is held.
  void store(const Dom& dom, NodeId node, bool value);
  std::size_t size() const noexcept { return map_ ? map_->size() : 0; }

 private:
  void borrow();
  std::optional<Map> map_;
  bool borrowed_ = false;
};

// Memo of para_is_pure_deleted on this thread.
inline thread_local ParagraphMemoCell PURE_DEL_CACHE;
// Memo of para_is_mixed_revision on this thread.
inline thread_local ParagraphMemoCell MIXED_CACHE;

// Installs empty maps in both cells (PURE_DEL_CACHE first).
void install_paragraph_memos();
// Drops both maps (PURE_DEL_CACHE first).
void clear_paragraph_memos();

// Clears both memo cells when it goes out of scope, on every exit of the
// comparison that holds it (returns and internal stops alike).
class ParagraphMemoScope {
 public:
  ParagraphMemoScope() = default;
  ~ParagraphMemoScope() { clear_paragraph_memos(); }
  ParagraphMemoScope(const ParagraphMemoScope&) = delete;
  ParagraphMemoScope& operator=(const ParagraphMemoScope&) = delete;
};

// Which of w:ins and w:del lie below a paragraph, remembered per paragraph
// until the Dom changes a node in it: while a RevisionKindScope for that Dom
// is open on this thread the Dom tells the scope each node it changes, and
// the answers of the paragraphs holding one are forgotten, so that passes
// share their walks over the paragraphs no pass changed. Otherwise every
// question walks.
class RevisionKindScope {
 public:
  explicit RevisionKindScope(Dom& dom);
  ~RevisionKindScope();
  RevisionKindScope(const RevisionKindScope&) = delete;
  RevisionKindScope& operator=(const RevisionKindScope&) = delete;
  // The nodes the Dom changed (as its change log tells them) since a reader
  // last looked, cursor being where it stopped; moves cursor past them.
  // Nothing when the changes of dom are not logged on this thread (no
  // scope for it is open).
  static std::optional<std::span<const NodeId>> changes_since(const Dom& dom, std::size_t& cursor);

 private:
  Dom* dom_ = nullptr;
  std::vector<NodeId>* log_before_ = nullptr;
  bool owner_ = false;
};

// The w:p elements below root in document order, as Dom::descendants lists
// them. While a RevisionKindScope is open for dom, the list last made is
// given again as long as no tree of the Dom changed since.
std::vector<NodeId> paragraphs_below(const Dom& dom, NodeId root);

// The element children of body that are not w:sectPr, in order: the blocks
// of a story's body. While a RevisionKindScope is open for dom, the list
// last made is given again as long as no tree of the Dom changed since.
std::vector<NodeId> body_blocks_of(const Dom& dom, NodeId body);

// ---- Paragraph revision predicates ----

// Whether some w:ins (has_ins_below) or w:del (has_del_below) element lies
// below node; remembered while a RevisionKindScope is open.
bool has_ins_below(const Dom& dom, NodeId node);
bool has_del_below(const Dom& dom, NodeId node);

// Whether p is wholly deleted: a w:del below it, no w:ins below it, and no
// w:t with non-blank text outside a w:del. Memoised in PURE_DEL_CACHE.
bool para_is_pure_deleted(const Dom& dom, NodeId p);
// Whether p is a w:p with no w:del below it and no deleted mark, and with a
// w:ins below it or an inserted mark. Not memoised.
bool para_is_pure_inserted(const Dom& dom, NodeId p);
// Whether p is a w:p with inserted content or mark and deleted content or
// mark. Memoised in MIXED_CACHE.
bool para_is_mixed_revision(const Dom& dom, NodeId p);
// Whether p's w:pPr/w:rPr has a child named revision (w:ins, w:del, ...).
bool para_mark_revision(const Dom& dom, NodeId p, const XName& revision);
// Whether p is a textless w:p whose mark is both inserted and deleted, so
// that no reading of the story holds it.
bool para_in_neither_reading(const Dom& dom, NodeId p);
// Whether p has at least one w:del element child.
bool para_has_real_del(const Dom& dom, NodeId p);
// Whether p's own w:pPr has a w:numPr child.
bool para_has_live_numpr(const Dom& dom, NodeId p);
// Whether p has an m:oMath descendant.
bool para_has_omath(const Dom& dom, NodeId p);
// Whether p has no w:t / w:delText text and no drawing, picture, embedded
// object or math content.
bool para_has_no_text(const Dom& dom, NodeId p);
// Whether p's properties hold a section break (p's mark ends a section).
bool para_ends_section(const Dom& dom, NodeId p);
// Whether the block right before p, wholly deleted paragraphs passed over,
// is a paragraph whose mark ends a section (its properties hold a section
// break). Such a mark cannot take the
// deletion of the marks after it: joined to them on accepting, its section
// would go.
bool para_follows_section_end(const Dom& dom, NodeId p);
// Replacement class of p: 0 deleted, 1 inserted, 2 neither (moves count as
// deleted / inserted when with_moves).
int para_replacement_class_with_moves(const Dom& dom, NodeId p, bool with_moves);
// Whether a w:pPr holds a child other than w:rPr, w:sectPr, w:pPrChange and
// annotation elements.
bool ppr_has_structural_props(const Dom& dom, NodeId ppr);
// Block class of the replacement reordering: 0 all deletions, 1 all
// insertions, 2 otherwise. A w:p by its revisions (moves not counted), a
// w:tbl by its row marks, a w:sdt by the common class of its content's
// blocks (2 for an empty one); anything else 2.
int block_class(const Dom& dom, NodeId block);

// ---- Paragraph text measures ----

// The values of every w:t and w:delText below p, each followed by one blank.
std::string para_revision_body_text(const Dom& dom, NodeId p);
// Alphanumeric characters (Unicode alphabetic or numeric) of the body text.
std::size_t para_body_alnum_len(const Dom& dom, NodeId p);
// The same count, read only as far as it takes to pass cap: the count when it
// is at most cap, else some number above cap.
std::size_t para_body_alnum_len_capped(const Dom& dom, NodeId p, std::size_t cap);
// Whether the w:t and w:delText text of p is empty or white space only.
bool para_body_text_is_whitespace_only(const Dom& dom, NodeId p);
// Words of p's text under w:ins (inserted) or under w:del (otherwise).
std::size_t para_side_word_count(const Dom& dom, NodeId p, bool inserted);
// Whether p's body text looks like a short title.
bool para_looks_like_demo_title(const Dom& dom, NodeId p);
// Words (white-space separated) of p's body text.
std::size_t para_word_atom_count(const Dom& dom, NodeId p);
// The values of p's w:t descendants not under a w:del below p, joined.
std::string revised_text(const Dom& dom, NodeId p);
// Whether p's trimmed body text is not empty and holds only ASCII digits and
// white space.
bool para_body_is_digits_only(const Dom& dom, NodeId p);
// Whether p's text is white space only and it holds no math, drawing,
// picture, embedded object or break.
bool para_is_visually_blank(const Dom& dom, NodeId p);
// The distinct lower-cased alphanumeric tokens of a text.
std::set<std::string> body_token_set(std::string_view text);
// The text p shows once every revision is accepted; the paragraphs directly
// before it in blocks whose marks are deleted merge into it and lead.
std::string accepted_text(const Dom& dom, std::span<const NodeId> blocks, NodeId p);
// The values of node's w:t descendants concatenated in document order.
std::string w_text(const Dom& dom, NodeId node);

// ---- Paragraph style and content classifiers ----

// Whether p's style id (ASCII lower case) begins with "heading".
bool para_has_heading_style(const Dom& dom, NodeId p);
// The lower-cased w:val of the first w:pStyle of p's first w:pPr; nothing
// when there is none or p is no element.
std::optional<std::string> para_lower_style_id(const Dom& dom, NodeId p);
// Whether p's style id (ASCII lower case) is "title", or has at least seven
// bytes and begins with "heading".
bool para_has_heading_or_title_style(const Dom& dom, NodeId p);
// Whether p's own w:pPr has a w:pageBreakBefore, or a w:br of type "page"
// lies below p.
bool para_carries_page_break(const Dom& dom, NodeId p);
// Whether p holds a w:fldChar and no w:t with non-blank text.
bool para_is_field_residue(const Dom& dom, NodeId p);
// Whether p is a w:p with an unrevised mark whose children are its w:pPr and
// runs of empty w:t and plain run properties only.
bool paragraph_has_live_empty_pilcrow(const Dom& dom, NodeId p);
// Whether blocks end in a wholly deleted paragraph followed by an unrevised,
// visually blank one.
bool story_final_kept_blank(const Dom& dom, std::span<const NodeId> blocks);

// ---- Tests of the reshaping passes ----

// Whether node is content that keeps a textless paragraph from counting as
// blank (w:object, w:pict, mc:AlternateContent, w:fldSimple).
bool is_nonblank_content(const Dom& dom, NodeId node);
// Whether some paragraph mark among paragraphs carries a revision of the
// kind: inserted (w:ins or w:moveTo) or deleted (w:del or w:moveFrom).
bool some_mark_has_revision(const Dom& dom, std::span<const NodeId> paragraphs, bool inserted);
// Whether every block is a wholly deleted w:p with more than bound
// alphanumeric characters.
bool all_long_pure_dels(const Dom& dom, std::span<const NodeId> blocks, std::size_t bound);
// Whether every block is new: a w:p wholly inserted (moves not counted) or a
// w:tbl with rows, each row marked inserted and not deleted.
bool only_inserted_blocks(const Dom& dom, std::span<const NodeId> blocks);

// ---- Word-level text helpers ----

// The 41 stop words of the free meshes.
extern const std::array<std::string_view, 41> FREE_MESH_STOP_WORDS;
// The 29 stop words of the title mesh.
extern const std::array<std::string_view, 29> TITLE_MESH_STOP_WORDS;
// Whether word is one of the free-mesh stop words.
bool is_free_mesh_stop_word(std::string_view word);
// Whether word is one of the title-mesh stop words.
bool is_title_mesh_stop_word(std::string_view word);

// Whether c is a Unicode alphabetic or numeric character.
bool is_alnum_char(char32_t c);
// Whether c is a Unicode White_Space character.
bool is_white_space(char32_t c);
// The text with leading and trailing white space removed.
std::string_view trim_white(std::string_view text);

// The alphanumeric tokens of text, in order, case kept.
std::vector<std::string> alnum_tokens(std::string_view text);
// The text of node's text leaves with white-space runs collapsed to blanks;
// none when the node has no text leaf.
std::optional<std::string> collapsed_text(const Dom& dom, NodeId node);
// Whether the runs under node hold only text (w:rPr, w:t, w:delText, w:tab).
bool holds_only_text(const Dom& dom, NodeId node);
// Whether text, trailing white space removed, ends in an alphanumeric.
bool side_needs_borrowed_period(std::string_view text);
// The text of p's text leaves on one side ("ins", "del", "eq", ...).
std::string side_text(const Dom& dom, NodeId p, std::string_view side);
// The text p read in the original: its text leaves on every side but "ins".
std::string original_side_text(const Dom& dom, NodeId p);
// Text before and after the first occurrence of token (ASCII case ignored).
std::optional<std::pair<std::string, std::string>> split_around_token(std::string_view text,
                                                                      std::string_view token);
// Words keeping their spacing: joined they give the text back.
std::vector<std::string> split_words_preserve(std::string_view text);
// The text without its trailing token; none when it does not end in it.
std::optional<std::string> strip_trailing_alnum_token(std::string_view text, std::string_view token);
// Side of a text leaf from its nearest revision ancestor below scope:
// "ins", "del", "moveTo", "moveFrom" or "eq".
std::string text_side(const Dom& dom, NodeId leaf, NodeId scope);
// The last alphanumeric token of text.
std::optional<std::string> trailing_alnum_token(std::string_view text);
// p's last text leaf when it is unchanged, exactly "." and its run is a
// child of p.
std::optional<NodeId> trailing_equal_period(const Dom& dom, NodeId p);
// The w:t and w:delText descendants of node in document order.
std::vector<NodeId> text_leaves_of(const Dom& dom, NodeId node);
// Word-level longest common subsequence of two lower-cased word lists as
// matched (inserted index, deleted index) pairs, blank words not matched.
std::vector<std::pair<std::size_t, std::size_t>> word_lcs_indices_eligible(std::span<const std::string> inserted,
                                                                           std::span<const std::string> deleted);

}  // namespace comparer::finalize
