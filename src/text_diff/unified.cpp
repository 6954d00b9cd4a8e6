/*
 * Builds a Git-style patch from two whole texts. Equal texts end the work at once; otherwise the
 * names are quoted, both texts are cut into lines and diffed, and each group of ops becomes a
 * header followed by tagged lines. The cut lines are views into the caller's texts, so those texts
 * must outlive any LineDiff. Op indices are 0-based and become 1-based only when a header is
 * written.
 */
#include "text_diff/unified.h"

#include <algorithm>


namespace text_diff {

namespace {

using sequence::Op;
using sequence::Tag;

// Takes a 0-based start: start 4 with len 3 gives "5,3". An empty range keeps start unshifted,
// because it names the line before the gap: start 4 with len 0 gives "4,0".
std::string range_text(std::size_t start, std::size_t len) {
  if (len == 1) return std::to_string(start + 1);
  if (len == 0) return std::to_string(start) + ",0";
  return std::to_string(start + 1) + "," + std::to_string(len);
}

bool needs_quoting(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F || c == ' ' || c == '"' || c == '\\') return true;
    // C1 controls U+0080..U+009F are C2 80..C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < s.size()) {
      const auto d = static_cast<unsigned char>(s[i + 1]);
      if (d >= 0x80 && d <= 0x9F) return true;
    }
    ++i;
  }
  return false;
}

void write_line(std::string& out, char tag, std::string_view line) {
  out += tag;
  out += line;
  // The added line feed comes first so that the marker stands on a line of its own.
  if (line.empty() || (line.back() != '\n' && line.back() != '\r')) out += "\n\\ No newline at end of file\n";
}

}  // namespace

std::string git_path(std::string_view prefix, std::string_view name) {
  std::string s;
  s.reserve(prefix.size() + name.size() + 1);
  s += prefix;
  s += '/';
  s += name;
  if (!needs_quoting(s)) return s;
  std::string out = "\"";
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c >= 0x20 && c <= 0x7E) {
          out += ch;
        } else {
          // Three octal digits per byte, from two, three and three bits: 0xC3 gives \303. Once a
          // name is quoted for some other character, its UTF-8 bytes are escaped here too, so é
          // becomes \303\251.
          out += '\\';
          out += static_cast<char>('0' + ((c >> 6) & 7));
          out += static_cast<char>('0' + ((c >> 3) & 7));
          out += static_cast<char>('0' + (c & 7));
        }
    }
  }
  out += '"';
  return out;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      lines.push_back(text.substr(start, i + 1 - start));
      start = i + 1;
    } else if (text[i] == '\r') {
      // The "\r" of a "\r\n" must not end the line; the "\n" met on the next step does, which
      // keeps both bytes together.
      if (i + 1 < text.size() && text[i + 1] == '\n') continue;
      lines.push_back(text.substr(start, i + 1 - start));
      start = i + 1;
    }
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// A lone "\r" is not counted: "a\rb" gives 1 here but two lines in split_lines.
std::size_t line_count(std::string_view text) {
  std::size_t count = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  if (!text.empty() && text.back() != '\n') ++count;
  return count;
}

LineDiff diff_lines(std::string_view old_text, std::string_view new_text) {
  LineDiff d;
  d.old_lines = split_lines(old_text);
  d.new_lines = split_lines(new_text);
  d.ops = sequence::diff_items(d.old_lines, d.new_lines, sequence::Algorithm::Myers);
  return d;
}

std::string hunk_header(std::span<const Op> hunk) {
  // The hunk must hold at least one op. With a first old_index of 2 and a last old_end of 9, the
  // old range reads "3,7".
  const Op& first = hunk.front();
  const Op& last = hunk.back();
  return "@@ -" + range_text(first.old_index, last.old_end() - first.old_index) + " +" +
         range_text(first.new_index, last.new_end() - first.new_index) + " @@";
}

std::string diff_text(std::string_view old_text, std::string_view new_text, const UnifiedOptions& options) {
  if (old_text == new_text) return {};
  const std::string a = git_path("a", options.old_name);
  const std::string b = git_path("b", options.new_name);
  const LineDiff d = diff_lines(old_text, new_text);
  const std::size_t radius = std::min(options.context, std::max(line_count(old_text), line_count(new_text)));
  std::string out;
  out.reserve(old_text.size() / 8 + 256);
  out += "diff --git " + a + " " + b + "\n";
  out += "--- " + a + "\n+++ " + b + "\n";
  for (const auto& hunk : sequence::group(d.ops, radius)) {
    out += hunk_header(hunk);
    out += '\n';
    for (const Op& op : hunk) {
      if (op.tag == Tag::Equal) {
        for (std::size_t i = 0; i < op.old_len; ++i) write_line(out, ' ', d.old_lines[op.old_index + i]);
        continue;
      }
      for (std::size_t i = 0; i < op.old_len; ++i) write_line(out, '-', d.old_lines[op.old_index + i]);
      for (std::size_t j = 0; j < op.new_len; ++j) write_line(out, '+', d.new_lines[op.new_index + j]);
    }
  }
  return out;
}

}  // namespace text_diff
