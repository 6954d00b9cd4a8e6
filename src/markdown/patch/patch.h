// markdown::patch: an edited Markdown view applied back to its Word
// document. Reads the document's non-empty body paragraphs and the
// Markdown's blocks, aligns them, turns the alignment into an edit plan of
// rewrites, insertions and deletions and runs it; edits that cannot be
// carried over become notes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "edit/operations.h"
#include "edit/plan.h"
#include "edit/values.h"
#include "inspect/opened.h"
#include "markdown/markdown.h"

namespace markdown::patch {

enum class Kind : std::uint8_t { Heading, ListItem, TableCell, Plain };

// One non-empty body paragraph of the document.
struct Paragraph {
  std::string text;
  std::size_t index = 0;
  Kind kind = Kind::Plain;
  std::uint8_t level = 0;
  // Bytes at the start of the text that a drop cap paragraph before this one
  // holds (the views write the two as one paragraph).
  std::size_t lead = 0;
};

// One block of the Markdown; its text is its runs' texts joined.
struct Block {
  std::vector<edit::RunSpec> runs;
  // One `edit::TextMarks` mask per byte of text(): the bold, italic,
  // underline, superscript and subscript the Markdown shows there.
  std::vector<std::uint8_t> marks;
  Kind kind = Kind::Plain;
  std::uint8_t level = 0;
  // Byte offsets in text() where paragraphs the view shows with a deleted
  // mark were joined to the next (the view writes no white space at the
  // ends of a paragraph, so the join may have lost some).
  std::vector<std::size_t> joins;
  // The text of each picture the block shows ("![text](…)"), in order.
  std::vector<std::string> pictures;
  // Each ruby group the block shows ("<ruby>base<rt>reading</rt></ruby>"):
  // its base text and its reading, which are not part of text().
  std::vector<std::pair<std::string, std::string>> rubies;

  std::string text() const;
};

// One alignment step: a paragraph paired with a block, a new block after a
// paragraph (or at the start), or a paragraph without counterpart.
struct Step {
  enum class Type : std::uint8_t { Pair, Insert, Delete };
  Type type = Type::Pair;
  std::size_t paragraph = 0;            // Pair, Delete
  std::size_t block = 0;                // Pair, Insert
  std::optional<std::size_t> after;     // Insert
  bool operator==(const Step&) const = default;
};

// The document's non-empty body paragraphs with their kinds.
std::expected<std::vector<Paragraph>, inspect::InspectError> paragraphs(std::string_view docx);

// The Markdown's blocks in order (one that shows only pictures too), and
// whether a footnote definition was seen.
std::pair<std::vector<Block>, bool> blocks(std::string_view markdown);

// The comparison key: U+FFFC and soft hyphens dropped, no-break
// hyphens as "-", white space collapsed, a leading typed enumerator dropped.
std::string key(std::string_view text);

// The byte length of a typed list enumerator at the text's start with the
// white space after it ("1. ", "(a) ", "iv. ", "1.2 "), or nothing.
std::optional<std::size_t> enumerator_len(std::string_view text);

// Pair, insert and delete steps covering every paragraph and every block
// once, in document order.
std::vector<Step> align(const std::vector<Paragraph>& paragraphs, const std::vector<Block>& blocks);

// The marks of `edit::TextMarks` that a Markdown text shows wherever the
// document has them: bold, italic, superscript and subscript always;
// underline in the agent view (told by its paragraph id lines) or where the
// text writes "<u>" or "<ins>".
std::uint8_t shown_marks(std::string_view markdown);

// The plan of one attempt by the fixed author "quorvel" (revisions
// accepted first): rewrites of changed pairs (inserted and deleted for
// pairs in replace), insertions modelled on a nearby paragraph, deletions
// (a table cell emptied instead); steps in skip left out. Rewrites carry
// the block's marks of `shown` (the scripts alone in headings).
edit::EditPlan plan_attempt(const std::vector<Paragraph>& paragraphs, const std::vector<Block>& blocks,
                            const std::vector<Step>& steps, const std::set<std::string>& style_names,
                            const std::set<std::size_t>& replace, const std::set<std::size_t>& skip,
                            std::uint8_t shown = edit::TextMarks::BOLD | edit::TextMarks::ITALIC |
                                                 edit::TextMarks::SUPERSCRIPT | edit::TextMarks::SUBSCRIPT);

// The edited document (the plan run's clean copy) and the notes.
struct Applied {
  std::string docx;
  std::vector<std::string> notes;
  std::vector<std::string> warnings;  // what the caller should be told
};

// Applies the Markdown to the document's body. Errors are of the write kind.
std::expected<Applied, MarkdownError> apply_markdown(std::string_view docx, std::string_view markdown);

}  // namespace markdown::patch
