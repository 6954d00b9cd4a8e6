/*
 * Turns a patch into its two output forms, patch text and JSON. For the text, render writes a
 * header and each hunk's locator, then wrap_lines breaks long lines only at the blanks break_line
 * allows. break_line in turn asks protected_spans which stretches must stay whole and starts_block
 * whether the remainder would read as a new block. Widths are counted in characters, while all
 * positions are byte offsets.
 */
#include <nlohmann/json.hpp>

#include "markdown/diff/diff.h"
#include "markdown/unified/unified.h"

namespace markdown::unified {

namespace {

// Counts the UTF-8 bytes that are not continuation bytes (10xxxxxx), so a two-byte "é" counts as
// one.
std::size_t chars(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

std::string_view lstrip(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// Leading slashes go because render puts "a/" or "b/" in front: "./x.md" and "/x.md" both become
// "x.md".
std::string header_name(std::string_view name) {
  if (name.starts_with("./")) name.remove_prefix(2);
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  return std::string(name);
}

// Byte ranges [start, end) of the line inside which no break may fall.
std::vector<std::pair<std::size_t, std::size_t>> protected_spans(std::string_view line) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  std::size_t i = 0;
  const std::size_t n = line.size();
  while (i < n) {
    const char c = line[i];
    // An escaped character opens nothing, so it is skipped with its backslash. The index may pass
    // the end here, which the loop conditions allow for.
    if (c == '\\') {
      i += 2;
      continue;
    }
    if (c == '<' && (line.substr(i + 1).starts_with("http") || line.substr(i + 1).starts_with("mailto:"))) {
      const std::size_t close = line.find('>', i);
      const std::size_t end = close == std::string_view::npos ? n : close + 1;
      spans.emplace_back(i, end);
      i = end;
      continue;
    }
    if (c == ']' && i + 1 < n && line[i + 1] == '(') {
      // Counts nested parentheses, so "](a(b)c)" ends at the last one. Without a matching close
      // the span runs to the end of the line.
      std::size_t depth = 0, j = i + 1, end = n;
      while (j < n) {
        if (line[j] == '\\') {
          j += 2;
          continue;
        }
        if (line[j] == '(') ++depth;
        if (line[j] == ')' && --depth == 0) {
          end = j + 1;
          break;
        }
        ++j;
      }
      spans.emplace_back(i, end);
      i = end;
      continue;
    }
    if (c == '`') {
      std::size_t run = 0;
      while (i + run < n && line[i + run] == '`') ++run;
      std::size_t j = i + run;
      std::optional<std::size_t> end;
      while (j < n) {
        if (line[j] != '`') {
          ++j;
          continue;
        }
        std::size_t r = 0;
        while (j + r < n && line[j + r] == '`') ++r;
        // A code span closes only at a run of exactly as many backticks as opened it. If none
        // follows, the opening run is plain text and scanning resumes after it.
        if (r == run) {
          end = j + r;
          break;
        }
        j += r;
      }
      if (end) {
        spans.emplace_back(i, *end);
        i = *end;
      } else {
        i += run;
      }
      continue;
    }
    ++i;
  }
  return spans;
}

// The hunk text's output lines, long ones broken at the allowed blanks.
void wrap_lines(std::string_view text, std::size_t columns, std::string& out) {
  bool fence = false;
  std::size_t start = 0;
  bool first = true;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    const std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    auto emit = [&](std::string_view piece) {
      // Newlines go between lines, not after the last; render adds that one. The flag is needed
      // because out already holds earlier output.
      if (!first) out += '\n';
      out += piece;
      first = false;
    };
    const std::string_view lead = lstrip(line);
    if (lead.starts_with("```") || lead.starts_with("~~~")) {
      fence = !fence;
      emit(line);
    } else if (columns == 0 || fence || lead.starts_with("#") || lead.starts_with("|") || chars(line) <= columns) {
      emit(line);
    } else {
      const auto breaks = break_line(line);
      std::size_t w = 0;
      // Takes the last break that fits. "aaa bbb ccc" at 7 columns has breaks at 3 and 7; both
      // fit, so "aaa bbb" is written and "ccc" remains.
      while (chars(line.substr(w)) > columns) {
        std::optional<std::size_t> cut;
        for (std::size_t p : breaks) {
          if (p <= w) continue;
          if (chars(line.substr(w, p - w)) <= columns) {
            cut = p;
          } else {
            break;
          }
        }
        // No break fits, so the next one after w is taken: a line that is too long is preferred to
        // a break at a forbidden place.
        if (!cut) {
          for (std::size_t p : breaks) {
            if (p > w) {
              cut = p;
              break;
            }
          }
        }
        if (!cut) break;
        emit(line.substr(w, *cut - w));
        // The newline replaces the blank, so the next piece starts one byte after it.
        w = *cut + 1;
      }
      emit(line.substr(w));
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}

}  // namespace

// Leans towards true, as a wrong yes merely costs break_line one possible break.
bool starts_block(std::string_view text) {
  if (diff::marker_len(text) != 0) return true;
  if (text.starts_with("#") || text.starts_with("<") || text.starts_with(">") || text.starts_with("|")) return true;
  if (text.size() > 2 && (text.starts_with("```") || text.starts_with("~~~"))) return true;
  const std::string_view word = text.substr(0, text.find(' '));
  // A line of dashes or equals signs could turn the line above into a heading.
  if (!word.empty() && word.find_first_not_of("-=") == std::string_view::npos) return true;
  if (word.size() > 1 && word.find_first_not_of("_*") == std::string_view::npos) return true;
  std::size_t d = 0;
  while (d < word.size() && word[d] >= '0' && word[d] <= '9') ++d;
  // "12." and "12)" count as list numbers; "12.5" does not, because the digits must end one
  // character before the word does.
  return d > 0 && d + 1 == word.size() && (word[d] == '.' || word[d] == ')');
}

std::vector<std::size_t> break_line(std::string_view line) {
  const auto spans = protected_spans(line);
  std::vector<std::size_t> out;
  for (std::size_t p = 0; p < line.size(); ++p) {
    if (line[p] != ' ') continue;
    bool inside = false;
    for (const auto& [s, e] : spans) inside = inside || (s < p && p < e);
    if (inside || p == 0 || p + 1 == line.size()) continue;
    const char before = line[p - 1];
    // Two blanks or a backslash at the end of a line are a hard break in Markdown, so a newline
    // there would add one.
    if (before == ' ' || before == '\\' || line[p + 1] == ' ') continue;
    const std::string_view head = line.substr(0, p);
    // A blank just inside a change, highlight or comment mark belongs to the marked text, so it is
    // kept, here after the opening and below before the closing.
    if (head.ends_with("[-") || head.ends_with("{+") || head.ends_with("{==") || head.ends_with("{>>")) continue;
    const std::string_view tail = line.substr(p + 1);
    if (tail.starts_with("-]") || tail.starts_with("+}") || tail.starts_with("==}") || tail.starts_with("<<}")) continue;
    // In "on 12. May" the blank before "12." is refused, since the new line would begin a list.
    if (starts_block(tail)) continue;
    out.push_back(p);
  }
  return out;
}

// The columns limit applies to hunk text alone; header and locator lines are never wrapped. A
// blank line separates hunks, and a leading "-" in the locator line marks a removed one.
std::string render(const Patch& patch, std::size_t columns) {
  if (patch.hunks.empty()) return {};
  std::string out = "--- a/" + header_name(patch.old_name) + "\n+++ b/" + header_name(patch.new_name) + "\t" +
                    patch.author + "\t" + patch.date + "\n";
  for (std::size_t k = 0; k < patch.hunks.size(); ++k) {
    const Hunk& h = patch.hunks[k];
    if (k > 0) out += '\n';
    out += "@@ ";
    if (h.removed) out += '-';
    out += "[" + h.locator.display() + "] @@\n";
    wrap_lines(h.text, columns, out);
    out += '\n';
  }
  return out;
}

std::expected<std::string, std::string> hunks_json(const Patch& patch) {
  // The ordered type keeps the keys in the order they are set below.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const Hunk& h : patch.hunks) {
    nlohmann::ordered_json item;
    item["at"] = h.locator.display();
    item["removed"] = h.removed;
    item["text"] = h.text;
    list.push_back(std::move(item));
  }
  // dump() throws on strings that are not valid UTF-8; the message is returned so that no
  // exception reaches the caller from here.
  try {
    return list.dump();
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace markdown::unified
