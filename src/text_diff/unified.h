// text_diff::unified: two whole texts as the patch Git prints for a changed
// file: the "diff --git" line, the "---" and "+++" file lines and unified
// hunks of lines. Also the Git path quoting and the line cutting that the
// review views share.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "text_diff/sequence.h"

namespace text_diff {

// The options of the Git patch, read only.
struct UnifiedOptions {
  std::string old_name = "old.docx";
  std::string new_name = "new.docx";
  std::size_t context = 3;
};

// The whole patch of old against new, or the empty text when the two are
// byte-for-byte equal. Never fails.
std::string diff_text(std::string_view old_text, std::string_view new_text, const UnifiedOptions& options);

// prefix + "/" + name as a Git header shows it, quoted with octal escapes
// when it holds a control character, DEL, a C1 control, a space, a double
// quote or a backslash.
std::string git_path(std::string_view prefix, std::string_view name);

// The lines of a text for the line diff: each ends after "\n", "\r\n" or a
// lone "\r" and keeps its terminator; a remainder is a last line.
std::vector<std::string_view> split_lines(std::string_view text);

// The line count of the context clamp: pieces between "\n", the last one
// counted only when not empty.
std::size_t line_count(std::string_view text);

// A line diff of two texts as the patch and the review views ask of the
// sequence library: the lines of both sides and the compacted Myers script.
struct LineDiff {
  std::vector<std::string_view> old_lines;
  std::vector<std::string_view> new_lines;
  std::vector<sequence::Op> ops;
};

// Splits both texts (split_lines) and diffs them.
LineDiff diff_lines(std::string_view old_text, std::string_view new_text);

// "@@ -{old range} +{new range} @@" of a hunk, without the line feed.
std::string hunk_header(std::span<const sequence::Op> hunk);

}  // namespace text_diff
