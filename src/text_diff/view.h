// text_diff::view: the review views of two document sides: a github patch
// with a character window around each change, the word view in
// CriticMarkup, the classic normal and context diffs and two columns side
// by side; with the snapshots of the sides and the line functions the views
// share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "text_diff/unified.h"

namespace text_diff {

// The views, in this order (values 0 to 4).
enum class ViewFormat : std::uint8_t { Github = 0, Word = 1, Normal = 2, Context = 3, SideBySide = 4 };

// The options of one review view, read only.
struct TextOptions {
  std::optional<std::size_t> window = 70;
  std::string old_name = "old.docx";
  std::string new_name = "new.docx";
  std::size_t context = 3;
  bool accept_changes = false;
  ViewFormat format = ViewFormat::Github;

  // Window 70, "old.docx", "new.docx", 3 lines, changes kept, github.
  static TextOptions defaults() { return {}; }
};

// One side of a view: Word bytes or a Markdown text, read in place.
struct SideRef {
  bool word = false;
  std::string_view content;
};

// The view text of two sides, or the error text of the first side whose
// text view fails (the new side is not read when the old one fails).
std::expected<std::string, std::string> diff_documents_view(const SideRef& old_side, const SideRef& new_side,
                                                            const TextOptions& options);

// The compared text of one side: a Word side's text view (accept and
// CriticMarkup switches as given); a Markdown side as it is, or resolved to
// its accepted form with emptied lines dropped when accept is set.
std::expected<std::string, std::string> view_snapshot(const SideRef& side, bool accept, bool marks);

// Every "\r\n" as "\n", and a final "\n" added to a non-empty text lacking
// one when final_newline is set.
std::string line_endings(std::string_view text, bool final_newline);

// The view of two texts. Never fails.
std::string render_view(std::string_view old_text, std::string_view new_text, const TextOptions& options);

// The old and the new lines of an operation, without their terminators.
std::pair<std::vector<std::string_view>, std::vector<std::string_view>> op_lines(const LineDiff& diff,
                                                                                 const sequence::Op& op);

// One display row of a changed run: a pair of lines, an old line alone or a
// new line alone; indexes relative to the run's lines.
struct ReplacementRow {
  struct Pair {
    std::size_t old_line, new_line;
    bool operator==(const Pair&) const = default;
  };
  struct Old {
    std::size_t old_line;
    bool operator==(const Old&) const = default;
  };
  struct New {
    std::size_t new_line;
    bool operator==(const New&) const = default;
  };
  std::variant<Pair, Old, New> row;
  bool operator==(const ReplacementRow&) const = default;
};

// The rows of a changed run in display order: by word similarity for at most
// 400 line couples, by position beyond.
std::vector<ReplacementRow> replacement_rows(const std::vector<std::string_view>& old_lines,
                                             const std::vector<std::string_view>& new_lines);

// The word tokens of the text that hold a letter or a digit.
std::vector<std::string_view> matching_words(std::string_view text);

// The window of a line around a change at a character offset, with "…"
// where text is cut; the whole line with no window or when it fits.
std::string clip(std::string_view line, std::size_t offset, std::optional<std::size_t> window);

// The windows of an operation's old and new lines, in line order.
std::pair<std::vector<std::string>, std::vector<std::string>> op_windows(const LineDiff& diff,
                                                                         const sequence::Op& op,
                                                                         std::optional<std::size_t> window);

// A half-open zero-based range as the classic diffs write it.
std::string address(std::size_t start, std::size_t end);

// The context view of a line diff.
std::string context_view(const LineDiff& diff, const TextOptions& options, std::size_t radius);

// A name as the context header writes it: quoted as git_path does, no prefix.
std::string context_name(std::string_view name);

}  // namespace text_diff
