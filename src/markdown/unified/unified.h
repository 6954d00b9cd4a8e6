// markdown::unified: the paragraph patch. Lists block by block what changed
// between two versions of a document, from one Markdown text that carries the
// differences as CriticMarkup; locates each hunk at a line of a Markdown side
// or a paragraph of a Word document; writes the patch as text with its long
// lines wrapped where a break cannot change how the Markdown reads, and the
// hunks as JSON.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "markdown/markdown.h"

namespace markdown::unified {

// The names of the two sides and the patch's own author and date.
struct PatchOptions {
  std::string old_name;
  std::string new_name;
  std::string author;
  std::string date;
};

// Where a hunk sits: a story paragraph ("{story}:p:{index}") or a line of a
// Markdown side ("line:{n}", 1-based).
struct Locator {
  struct Paragraph {
    std::string story;
    std::size_t index;
    bool operator==(const Paragraph&) const = default;
  };
  struct Line {
    std::size_t number;
    bool operator==(const Line&) const = default;
  };
  std::variant<Paragraph, Line> at;

  // The locator as the patch text and the JSON show it.
  std::string display() const;
  bool operator==(const Locator&) const = default;
};

struct Comment {
  std::string author;
  std::string date;
  std::string text;
  std::optional<std::string> quote;
};

struct Change {
  std::string old_text;
  std::string new_text;
  std::string author;
  std::string date;
  std::optional<Comment> comment;
};

struct Hunk {
  std::string text;
  std::vector<Change> changes;
  std::vector<Comment> comments;
  Locator locator;
  bool removed = false;
};

struct Patch {
  std::string old_name;
  std::string new_name;
  std::string author;
  std::string date;
  std::vector<Hunk> hunks;
};

// One block of the marked text: unchanged, or changed with its hunk's index;
// both with the block's plain text of each side.
struct Paragraphs {
  bool changed = false;
  std::size_t hunk = 0;
  std::string old_text;
  std::string new_text;
  // A changed block's text of each side before its first change.
  std::string old_before;
  std::string new_before;
};

// A change of the marked text: the plain texts of both sides, the same with
// the highlight marks that stood inside, and an attribution read from a
// comment right after it.
struct Edit {
  std::string old_text;
  std::string new_text;
  std::string old_marked;
  std::string new_marked;
  std::optional<std::pair<std::string, std::string>> attribution;
};

// A piece of the marked text.
struct Segment {
  enum class Kind { Text, Edit, HighlightStart, HighlightEnd, Note };
  Kind kind = Kind::Text;
  std::string text;  // Text and Note
  Edit edit;         // Edit
};

// The pieces of a text with CriticMarkup.
std::vector<Segment> segments(std::string_view marked);

// The patch of a marked text and its blocks; a block whose only differences
// are comments of the known set holds no change.
std::pair<Patch, std::vector<Paragraphs>> build_with(std::string_view marked, const PatchOptions& options,
                                                     const std::optional<std::set<std::string>>& known_notes);

// Whether a block's text shows anything (a table row more than its rules).
bool visible(std::string_view text);

// "[-" and "{+" (unless escaped) and "-]" and "+}" with a backslash.
std::string escape(std::string_view text);

// The patch text with long lines wrapped at columns characters (0: none);
// the empty text for a patch without hunks.
std::string render(const Patch& patch, std::size_t columns);

// The hunks as a compact JSON array of {"at", "removed", "text"}, or the
// JSON writer's message.
std::expected<std::string, std::string> hunks_json(const Patch& patch);

// The byte offsets of the blanks at which the line may be broken.
std::vector<std::size_t> break_line(std::string_view line);

// Whether a line beginning with the text would start a Markdown block.
bool starts_block(std::string_view text);

// The patch of two Markdown texts, hunks located by line.
Patch patch_markdown(std::string_view old_text, std::string_view new_text, const PatchOptions& options);

// One paragraph of a Word document as the locating searches it.
struct WordParagraph {
  std::string letters;
  std::string story;
  std::size_t index = 0;
};

// The body paragraphs, then those of every other story, of a document.
std::expected<std::vector<WordParagraph>, MarkdownError> word_paragraphs(std::string_view docx);

// The text's letters and digits only.
std::string letters(std::string_view text);

// The forward search of one side's paragraphs.
struct Search {
  std::vector<WordParagraph> paragraphs;
  std::size_t cursor = 0;
  std::size_t last = 0;

  // The story and index of the paragraph a block text stands for.
  std::optional<std::pair<std::string, std::size_t>> next(std::string_view block_text);
  // The story and index of the paragraph, from the one the last block was
  // found at, in which the text before the block's first change ends: the
  // next paragraph where that text ends with a cell or line boundary.
  std::pair<std::string, std::size_t> first_change(std::string_view before) const;
};

// The patch of a Word redline, hunks located at the paragraphs of the old
// and the new document.
std::expected<Patch, MarkdownError> patch_word(std::string_view redline, std::string_view old_docx,
                                               std::string_view new_docx,
                                               const std::optional<std::set<std::string>>& known_notes,
                                               const PatchOptions& options);

// The patch of a redline alone: rejected as the old side, accepted as the new.
std::expected<Patch, MarkdownError> patch_redline(std::string_view redline, const PatchOptions& options);

// The Markdown options of the plain conversion the patches read: every
// change inline, comments and page markers on, dates off.
MarkdownOptions plain_options();

}  // namespace markdown::unified
