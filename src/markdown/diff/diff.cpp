/*
 * Compares two Markdown texts and writes the new one with the differences as CriticMarkup.
 * diff_markdown diffs whole lines and hands each changed run to hunk, which pairs similar old and
 * new lines. Paired lines go through pair_line to words_diff, where a change is widened until it
 * splits no atom, such as a number or an emphasis mark; unpaired lines go to group as deletions,
 * then insertions. Block markers are kept outside the marks. All lines pass through one Output,
 * whose last line and pending closing text carry state from one group to the next, so they must be
 * written in order.
 */
#include "markdown/diff/diff.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <limits>

#include "text_diff/sequence.h"
#include "util/utf8.h"
#include "util/words.h"
#include "markdown/extensions.h"

namespace markdown::diff {

namespace {

using text_diff::sequence::Op;
using text_diff::sequence::Tag;

std::string_view lstrip_ws(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

bool blank(std::string_view s) { return util::utf8::trim_white(s).empty(); }

// The text written to the output, line by line.
struct Output {
  std::string buf;
  // The last line as written, including what append added, but without a pending closing text put
  // before it. group reads it to see which block it would continue.
  std::string last;
  // A closing text held back until the next line starts, which places the line feed inside the
  // mark: "{--x", then "--}y".
  std::optional<std::string> pending;
  bool started = false;

  void line(std::string_view text) {
    if (started) buf += '\n';
    if (pending) {
      buf += *pending;
      pending.reset();
    }
    buf += text;
    started = true;
    last = std::string(text);
  }
  void append(std::string_view text) {
    buf += text;
    last += text;
  }
};


// A line that can continue a paragraph. marker_len counts leading blanks, so an indented line is
// not prose here.
bool prose_line(std::string_view line) {
  if (blank(line) || marker_len(line) != 0) return false;
  const std::string_view t = lstrip_ws(line);
  return !t.starts_with("```") && !t.starts_with("|");
}

// Whether a prose line written next would join the block of the last line. List items and quotes
// count, since a paragraph in them can run on.
bool last_continues(const Output& out) {
  if (!out.started) return false;
  const std::string_view t = lstrip_ws(out.last);
  return !t.empty() && !t.starts_with("#") && !t.starts_with("```") && !t.starts_with("|");
}

std::string table_row_change(std::string_view line, std::string_view open, std::string_view close) {
  std::string out;
  std::size_t cell_start = 0;
  auto cell = [&](std::string_view c) {
    const std::string_view trimmed = util::utf8::trim_white(c);
    // A cell of only colons and dashes belongs to the delimiter row, which must stay free of marks
    // for the table to remain a table.
    const bool rule = std::all_of(trimmed.begin(), trimmed.end(), [](char ch) { return ch == ':' || ch == '-'; });
    if (trimmed.empty() || rule) {
      out += c;
      return;
    }
    // trimmed is a view into c, so the pointer difference is the width of the blanks before it.
    // They stay outside the mark: "| a |" inserted becomes "| {++a++} |".
    const std::size_t lead = static_cast<std::size_t>(trimmed.data() - c.data());
    out += c.substr(0, lead);
    out += open;
    out += escape(trimmed);
    out += close;
    out += c.substr(lead + trimmed.size());
  };
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\') {
      // Steps over the escaped character, so an escaped pipe does not end the cell.
      ++i;
      continue;
    }
    if (line[i] == '|') {
      cell(line.substr(cell_start, i - cell_start));
      out += '|';
      cell_start = i + 1;
    }
  }
  cell(line.substr(std::min(cell_start, line.size())));
  return out;
}

// Lines of one side written as a deletion or an insertion group.
void group(Output& out, bool inserted, const std::vector<std::string_view>& lines,
           std::optional<std::string_view> next) {
  const std::string_view open = inserted ? "{++" : "{--";
  const std::string_view close = inserted ? "++}" : "--}";
  std::size_t k = 0;
  // The lines would run on from the paragraph above, so the mark is opened at the end of that line
  // and holds the line feed itself. Leaving the mark out then restores the paragraph without an
  // empty line.
  if (!lines.empty() && last_continues(out) && prose_line(lines[0])) {
    std::string joined;
    while (k < lines.size() && prose_line(lines[k])) {
      if (k > 0) joined += '\n';
      joined += escape(lines[k]);
      ++k;
    }
    std::string piece(open);
    piece += '\n';
    piece += joined;
    piece += close;
    out.append(piece);
  }
  while (k < lines.size()) {
    const std::string_view line = lines[k];
    if (blank(line)) {
      out.line(line);
      ++k;
      continue;
    }
    if (lstrip_ws(line).starts_with("|")) {
      out.line(table_row_change(line, open, close));
      ++k;
      continue;
    }
    // A block is its first line and the prose lines that continue it; they share one mark, opened
    // in the first line and closed after the last.
    std::size_t end = k + 1;
    while (end < lines.size() && prose_line(lines[end])) ++end;
    const std::size_t marker = marker_len(line);
    {
      const std::string_view t = lstrip_ws(out.last);
      // A line without a marker, such as a code fence, would otherwise follow directly on the text
      // above, so an empty line parts them.
      if (!t.empty() && !t.starts_with("#") && !t.starts_with("```") && !t.starts_with("|") && marker == 0) {
        out.line("");
      }
    }
    // Nothing is left to wrap when the line is only a marker, so it is written without a mark.
    if (end == k + 1 && line.substr(marker).empty()) {
      out.line(escape(line));
      k = end;
      continue;
    }
    // When prose follows the last block, closing at the line end would leave the line feed outside
    // the mark. Deleting "x" before "y" thus gives "{--x" and "--}y", and accepting it leaves just
    // "y".
    const bool hold = end == lines.size() && next && prose_line(*next);
    for (std::size_t i = k; i < end; ++i) {
      std::string text;
      if (i == k) {
        text = escape(line.substr(0, marker));
        text += open;
        text += escape(line.substr(marker));
      } else {
        text = escape(lines[i]);
      }
      if (i + 1 == end && !hold) text += close;
      out.line(text);
    }
    if (hold) out.pending = std::string(close);
    k = end;
  }
}

// ---- Atoms ------------------------------------------------------------------

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Finds numbers with an optional currency sign, inner separators and a percent sign. In "$1,200 or
// 5%." the atoms are [0, 6) and [10, 12).
void number_atoms(std::string_view t, std::vector<Atom>& out) {
  std::size_t i = 0;
  while (i < t.size()) {
    std::size_t start = i;
    std::size_t j = i;
    bool number = false;
    if (ascii_digit(t[i])) {
      number = true;
    } else {
      for (std::string_view sign : {"$", "\xC2\xA3", "\xC2\xA5", "\xE2\x82\xAC"}) {
        if (t.substr(i).starts_with(sign) && i + sign.size() < t.size() && ascii_digit(t[i + sign.size()])) {
          number = true;
          j = i + sign.size();
          break;
        }
      }
    }
    if (!number) {
      // Moves on by a whole character, past its continuation bytes, so that the next test starts
      // at a lead byte.
      ++i;
      while (i < t.size() && (static_cast<unsigned char>(t[i]) & 0xC0) == 0x80) ++i;
      continue;
    }
    while (j < t.size()) {
      if (ascii_digit(t[j])) {
        ++j;
      } else if ((t[j] == ',' || t[j] == '-' || t[j] == '.' || t[j] == '/' || t[j] == ':') && j + 1 < t.size() &&
                 ascii_digit(t[j + 1])) {
        // A separator belongs to the number only with a digit behind it: "2024-01-05" is one atom,
        // while the full stop that ends a sentence stays out.
        ++j;
      } else {
        break;
      }
    }
    if (j < t.size() && t[j] == '%') ++j;
    // A number is a single part equal to its span, so a change that touches it anywhere takes it
    // whole.
    out.push_back({{{start, j}}, {start, j}});
    i = j;
  }
}

cmark_syntax_extension* strikethrough() {
  // The lookup finds only registered extensions, so registration has to come first.
  extensions::ensure_registered();
  return cmark_find_syntax_extension("strikethrough");
}

// Byte offset of a one-line source position (1-based column), or nothing.
std::optional<std::size_t> start_of(cmark_node* n) {
  const int c = cmark_node_get_start_column(n);
  if (cmark_node_get_start_line(n) != 1 || c <= 0) return std::nullopt;
  return static_cast<std::size_t>(c - 1);
}

std::optional<std::size_t> end_of(cmark_node* n) {
  const int c = cmark_node_get_end_column(n);
  if (cmark_node_get_end_line(n) != 1 || c <= 0) return std::nullopt;
  // The end column is 1-based and inclusive, which makes it the 0-based exclusive end without any
  // correction.
  return static_cast<std::size_t>(c);
}

void markup_atoms(std::string_view t, std::vector<Atom>& out) {
  // Saves a parse for text that holds none of the characters these atoms start with.
  if (t.find_first_of("*_~[`") == std::string_view::npos) return;
  cmark_parser* parser = cmark_parser_new(CMARK_OPT_SOURCEPOS);
  if (auto* ext = strikethrough()) cmark_parser_attach_syntax_extension(parser, ext);
  cmark_parser_feed(parser, t.data(), t.size());
  cmark_node* doc = cmark_parser_finish(parser);
  cmark_iter* it = cmark_iter_new(doc);
  for (cmark_event_type ev; (ev = cmark_iter_next(it)) != CMARK_EVENT_DONE;) {
    if (ev != CMARK_EVENT_ENTER) continue;
    cmark_node* n = cmark_iter_get_node(it);
    const cmark_node_type type = cmark_node_get_type(n);
    const bool strike = std::string_view(cmark_node_get_type_string(n)) == "strikethrough";
    // The code uses positions that cover the content of a code span without its backticks, so the
    // fences are searched for outward from there.
    if (type == CMARK_NODE_CODE) {
      const auto s = start_of(n), e = end_of(n);
      if (!s || !e || *e > t.size() || *s > *e) continue;
      std::size_t lead_end = *s;
      // A blank between the backticks and the content is stepped over, or the count of backticks
      // would stop at once with 0.
      if (lead_end > 0 && t[lead_end - 1] == ' ' && lead_end > 1 && t[lead_end - 2] == '`') --lead_end;
      std::size_t lead = lead_end;
      while (lead > 0 && t[lead - 1] == '`') --lead;
      const std::size_t k = lead_end - lead;
      std::size_t trail = *e;
      if (trail < t.size() && t[trail] == ' ' && trail + 1 < t.size() && t[trail + 1] == '`') ++trail;
      const std::size_t trail_end = std::min(t.size(), trail + k);
      if (k == 0) continue;
      // The two fences are the parts. With single backticks around one letter, s = 1 and e = 2
      // give the parts [0, 1) and [2, 3) and the span [0, 3).
      out.push_back({{{lead, lead_end}, {trail, trail_end}}, {lead, trail_end}});
      continue;
    }
    if (type != CMARK_NODE_EMPH && type != CMARK_NODE_STRONG && type != CMARK_NODE_LINK && !strike) continue;
    const auto s = start_of(n), e = end_of(n);
    if (!s || !e || *e > t.size() || *s > *e) continue;
    std::size_t inner_s = std::numeric_limits<std::size_t>::max(), inner_e = 0;
    // Every node nested inside, iteratively.
    std::vector<cmark_node*> stack;
    for (cmark_node* c = cmark_node_first_child(n); c; c = cmark_node_next(c)) stack.push_back(c);
    while (!stack.empty()) {
      cmark_node* c = stack.back();
      stack.pop_back();
      // Takes the extremes over all descendants that have a position, so a child without one does
      // not spoil the inner range.
      if (const auto cs = start_of(c)) inner_s = std::min(inner_s, *cs);
      if (const auto ce = end_of(c)) inner_e = std::max(inner_e, *ce);
      for (cmark_node* g = cmark_node_first_child(c); g; g = cmark_node_next(g)) stack.push_back(g);
    }
    if (inner_s == std::numeric_limits<std::size_t>::max() || inner_e < inner_s || inner_s < *s || inner_e > *e) {
      // Without a usable inner range the whole node becomes one part, so a change inside it takes
      // all of it; the second part is empty.
      out.push_back({{{*s, *e}, {*e, *e}}, {*s, *e}});
    } else {
      // Only the marks are parts: "**bold**" has [0, 2) and [6, 8), so a change within the word
      // stays small, while one that cuts a mark takes the whole span.
      out.push_back({{{*s, inner_s}, {inner_e, *e}}, {*s, *e}});
    }
  }
  cmark_iter_free(it);
  cmark_node_free(doc);
  cmark_parser_free(parser);
}

// Whether a part touches the range (a part strictly around an empty range).
bool touches(std::pair<std::size_t, std::size_t> part, std::size_t s, std::size_t e) {
  // An empty range is a pure insertion or deletion seen from the other side. At the edge of a part
  // it splits nothing, so only a place strictly inside counts.
  if (s == e) return part.first < s && s < part.second;
  return part.first < e && s < part.second;
}

// The wanted range around [s, e) so that no atom is split.
std::pair<std::size_t, std::size_t> wanted(const std::vector<Atom>& list, std::size_t s, std::size_t e) {
  std::size_t ws = s, we = e;
  for (const Atom& a : list) {
    for (const auto& part : a.parts) {
      if (touches(part, s, e)) {
        ws = std::min(ws, a.span.first);
        we = std::max(we, a.span.second);
        // The span covers all parts of the atom, so one touched part is enough. Atoms are tested
        // against the range given, not the widened one; words_diff repeats the call until nothing
        // grows.
        break;
      }
    }
  }
  return {ws, we};
}

std::size_t boundary_left(std::string_view s, std::size_t i) {
  while (i > 0 && i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

std::size_t boundary_right(std::string_view s, std::size_t i) {
  while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  return i;
}

std::string pair_line(std::string_view old_line, std::string_view new_line) {
  const std::string_view old_rest = old_line.substr(marker_len(old_line));
  const std::size_t nm = marker_len(new_line);
  const std::string_view new_rest = new_line.substr(nm);
  // The new marker is written outside any mark and the old one is not shown, so a renumbered list
  // item carries no change for its number.
  std::string out = escape(new_line.substr(0, nm));
  // hunk may pair lines by position alone, so a pair can have little in common; one whole
  // replacement is then clearer than scattered word changes.
  if (similarity(old_rest, new_rest) < 0.3) {
    out += change(old_rest, new_rest);
  } else {
    out += words_diff(old_rest, new_rest);
  }
  return out;
}

std::vector<std::string_view> split(std::string_view text) {
  std::vector<std::string_view> lines;
  if (text.empty()) return lines;
  // A final line feed ends the last line and does not start an empty one: "a" with two line feeds
  // gives "a" and "". The views point into text, which must outlive them.
  if (text.back() == '\n') text.remove_suffix(1);
  if (text.empty()) return lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string crlf_to_lf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only a carriage return right before a line feed is dropped; a lone one stays.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

struct LineItem {
  bool paired = false;
  std::string_view old_line;
  std::string_view new_line;  // the line of a Single item sits here when inserted
  bool inserted = false;
};

// One changed run of the line diff.
void hunk(Output& out, const std::vector<std::string_view>& O, const std::vector<std::string_view>& N,
          std::optional<std::string_view> next) {
  const std::size_t n = O.size(), m = N.size();
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  // The division bounds n * m by 400 without forming the product: for m = 30, n may be at most 13.
  // A larger run skips the table and is paired by position only.
  if (n > 0 && m > 0 && n <= 400 / m) {
    const double NEG = std::numeric_limits<double>::lowest();
    std::vector<double> T((n + 1) * (m + 1), 0.0), S(n * m, 0.0);
    std::vector<std::uint8_t> ok(n * m, 0);
    // t(i, j) is the best sum of similarities for the lines from O[i] and N[j] on. The extra row
    // and column stay 0 for a side that is used up, and the loops run backwards because each cell
    // needs its successors.
    auto t = [&](std::size_t i, std::size_t j) -> double& { return T[i * (m + 1) + j]; };
    for (std::size_t i = n; i-- > 0;) {
      for (std::size_t j = m; j-- > 0;) {
        const double s = similarity(O[i], N[j]);
        S[i * m + j] = s;
        ok[i * m + j] = s >= 0.3 && same_marker(O[i], N[j]);
        // A pair that is not allowed gets the lowest double, so the maximum falls to skipping a
        // line on either side.
        const double diag = ok[i * m + j] ? s + t(i + 1, j + 1) : NEG;
        t(i, j) = std::max({diag, t(i + 1, j), t(i, j + 1)});
      }
    }
    std::size_t i = 0, j = 0;
    while (i < n && j < m) {
      // Retraces the choices from the start by comparing sums, with a tolerance for rounding. On a
      // tie a pair wins over a skip.
      if (ok[i * m + j] && std::abs(t(i, j) - (S[i * m + j] + t(i + 1, j + 1))) < 1e-9) {
        pairs.emplace_back(i, j);
        ++i;
        ++j;
      } else if (std::abs(t(i, j) - t(i + 1, j)) < 1e-9) {
        ++i;
      } else {
        ++j;
      }
    }
  }
  std::vector<LineItem> items;
  std::size_t i = 0, j = 0;
  // A closing pair behind both ends lets the loop also handle the lines after the last real pair.
  // The k + 1 test below keeps it from becoming an item.
  pairs.emplace_back(n, m);
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    const auto [pi, pj] = pairs[k];
    // In the gap before a pair, lines are matched in order while their markers agree, however
    // unlike the texts are. The first mismatch ends this, and the rest become deletions, then
    // insertions.
    while (i < pi && j < pj && same_marker(O[i], N[j]) && !blank(O[i])) {
      items.push_back({true, O[i], N[j], false});
      ++i;
      ++j;
    }
    for (; i < pi; ++i) items.push_back({false, O[i], {}, false});
    for (; j < pj; ++j) items.push_back({false, {}, N[j], true});
    if (k + 1 < pairs.size()) {
      items.push_back({true, O[pi], N[pj], false});
      i = pi + 1;
      j = pj + 1;
    }
  }
  for (std::size_t k = 0; k < items.size();) {
    if (items[k].paired) {
      out.line(pair_line(items[k].old_line, items[k].new_line));
      ++k;
      continue;
    }
    std::vector<std::string_view> olds, news;
    std::size_t e = k;
    for (; e < items.size() && !items[e].paired; ++e) {
      if (items[e].inserted) {
        news.push_back(items[e].new_line);
      } else {
        olds.push_back(items[e].old_line);
      }
    }
    const std::optional<std::string_view> after =
        e < items.size() ? std::optional<std::string_view>(items[e].new_line) : next;
    // Deleted lines are followed by the inserted ones if there are any, so only without them may
    // the deletion hold its closing text for the line after.
    group(out, false, olds, news.empty() ? after : std::nullopt);
    group(out, true, news, after);
    k = e;
  }
}

}  // namespace

std::size_t marker_len(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  // A blank line counts as marker throughout, so nothing of it is left to compare or wrap.
  if (i == line.size()) return i;
  while (i < line.size() && line[i] == '>') {
    ++i;
    if (i < line.size() && line[i] == ' ') ++i;
  }
  const std::string_view rest = line.substr(i);
  if (rest.starts_with("[^")) {
    const std::size_t close = rest.find(']', 2);
    // The label may hold no space, and a space must follow the colon. The 3 below covers "]: ".
    if (close != std::string_view::npos && rest.substr(close).starts_with("]: ") &&
        rest.substr(2, close - 2).find(' ') == std::string_view::npos) {
      return i + close + 3;
    }
  }
  std::size_t h = 0;
  while (h < rest.size() && rest[h] == '#') ++h;
  // One to six signs make a heading, and only with a space or the line end behind them, so "#tag"
  // has no marker.
  if (h >= 1 && h <= 6) {
    if (h == rest.size()) return i + h;
    if (rest[h] == ' ') return i + h + 1;
  }
  std::size_t b = 0;
  if (!rest.empty() && (rest[0] == '-' || rest[0] == '*' || rest[0] == '+')) {
    b = 1;
  } else {
    std::size_t d = 0;
    while (d < rest.size() && ascii_digit(rest[d])) ++d;
    if (d >= 1 && d <= 9 && d < rest.size() && (rest[d] == '.' || rest[d] == ')')) b = d + 1;
  }
  if (b > 0 && b < rest.size() && (rest[b] == ' ' || rest[b] == '\t')) {
    std::size_t end = b + 1;
    const std::string_view after = rest.substr(end);
    // A task box belongs to the marker: "> - [x] done" has 2 bytes of quote, 2 of bullet and 4 of
    // box, 8 in all.
    if (after.size() >= 4 && (after.starts_with("[ ] ") || after.starts_with("[x] ") || after.starts_with("[X] "))) {
      end += 4;
    }
    return i + end;
  }
  return i;
}

// Each run of digits becomes a single 0, so "9. " and "10. " have the same shape and renumbered
// items can still be paired.
std::string shape(std::string_view marker) {
  std::string out;
  for (std::size_t i = 0; i < marker.size(); ++i) {
    if (ascii_digit(marker[i])) {
      out += '0';
      while (i + 1 < marker.size() && ascii_digit(marker[i + 1])) ++i;
    } else {
      out += marker[i];
    }
  }
  return out;
}

bool same_marker(std::string_view a, std::string_view b) {
  // Everything but the digits must agree, indentation and task box included, so a ticked and an
  // unticked item do not match.
  return shape(a.substr(0, marker_len(a))) == shape(b.substr(0, marker_len(b)));
}

std::string change(std::string_view old_text, std::string_view new_text) {
  if (!old_text.empty() && !new_text.empty()) return "{~~" + escape(old_text) + "~>" + escape(new_text) + "~~}";
  if (!old_text.empty()) return "{--" + escape(old_text) + "--}";
  if (!new_text.empty()) return "{++" + escape(new_text) + "++}";
  return {};
}

std::vector<Atom> atoms(std::string_view text) {
  std::vector<Atom> out;
  number_atoms(text, out);
  markup_atoms(text, out);
  return out;
}

// Moves about count bytes of segment i into a neighbour: its tail into the next one with from_end,
// else its head into the previous one. True means that segment i was used up and erased, so later
// indices have shifted by one.
bool take(std::vector<WordSegment>& segments, std::size_t i, std::size_t count, bool from_end) {
  if (i >= segments.size()) return false;
  const std::size_t target = from_end ? i + 1 : i - 1;
  if ((from_end && target >= segments.size()) || (!from_end && i == 0)) return false;
  WordSegment& seg = segments[i];
  // Only an equal segment can be cut, since one byte count then fits both sides. A changed
  // segment, or one no longer than count, moves whole.
  if (seg.equal && seg.old_text.size() > count) {
    const std::string& t = seg.old_text;
    std::string piece;
    if (from_end) {
      // The cut is moved off continuation bytes, so a few bytes more than count may go. Callers
      // therefore measure the sizes again.
      const std::size_t at = boundary_left(t, t.size() - count);
      piece = t.substr(at);
      seg.old_text.resize(at);
      seg.new_text = seg.old_text;
      segments[target].old_text.insert(0, piece);
      segments[target].new_text.insert(0, piece);
    } else {
      const std::size_t at = boundary_right(t, count);
      piece = t.substr(0, at);
      seg.old_text.erase(0, at);
      seg.new_text = seg.old_text;
      segments[target].old_text += piece;
      segments[target].new_text += piece;
    }
    return false;
  }
  WordSegment moved = std::move(seg);
  if (from_end) {
    segments[target].old_text.insert(0, moved.old_text);
    segments[target].new_text.insert(0, moved.new_text);
  } else {
    segments[target].old_text += moved.old_text;
    segments[target].new_text += moved.new_text;
  }
  segments.erase(segments.begin() + static_cast<std::ptrdiff_t>(i));
  return true;
}

std::string words_diff(std::string_view old_rest, std::string_view new_rest) {
  const auto a = util::words::word_tokens(old_rest);
  const auto b = util::words::word_tokens(new_rest);
  const auto ops = text_diff::sequence::diff_items(a, b);
  std::vector<WordSegment> segs;
  for (const Op& op : ops) {
    WordSegment s;
    s.equal = op.tag == Tag::Equal;
    for (std::size_t i = 0; i < op.old_len; ++i) s.old_text += a[op.old_index + i];
    for (std::size_t j = 0; j < op.new_len; ++j) s.new_text += b[op.new_index + j];
    // Neighbouring deletions and insertions are gathered in one segment, so that change can write
    // them as one substitution.
    if (!s.equal && !segs.empty() && !segs.back().equal) {
      segs.back().old_text += s.old_text;
      segs.back().new_text += s.new_text;
      continue;
    }
    segs.push_back(std::move(s));
  }
  // A lone blank between two changes joins them.
  std::vector<WordSegment> merged;
  for (std::size_t k = 0; k < segs.size(); ++k) {
    WordSegment& s = segs[k];
    const bool ws_only = s.equal && !s.old_text.empty() &&
                         std::all_of(s.old_text.begin(), s.old_text.end(),
                                     [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
    if (ws_only && k > 0 && k + 1 < segs.size() && !merged.empty() && !merged.back().equal) {
      // With "red car" against "blue van", the changes around the equal blank become one from "red
      // car" to "blue van". The next segment is used up here, hence the extra step of k.
      merged.back().old_text += s.old_text + segs[k + 1].old_text;
      merged.back().new_text += s.new_text + segs[k + 1].new_text;
      ++k;
      continue;
    }
    merged.push_back(std::move(s));
  }
  segs = std::move(merged);
  const auto old_atoms = atoms(old_rest);
  const auto new_atoms = atoms(new_rest);
  // os and ns: the old and new lengths of the segments before k.
  std::size_t os = 0, ns = 0;
  // os and ns serve as byte offsets into old_rest and new_rest, so the segments, joined in order,
  // have to give back both texts.
  for (std::size_t k = 0; k < segs.size(); ++k) {
    if (!segs[k].equal) {
      // Repeats because a widened change may touch a further atom. If only "2" and "3" differ in
      // "cost 1,200" and "cost 1,300", the range [7, 8) grows by 2 on each side to [5, 10), and
      // the next round finds nothing to add. The guard bounds the rounds.
      for (std::size_t guard = 0; guard < 4 * (old_rest.size() + new_rest.size() + 4); ++guard) {
        const std::size_t oe = os + segs[k].old_text.size(), ne = ns + segs[k].new_text.size();
        const auto [wos, woe] = wanted(old_atoms, os, oe);
        const auto [wns, wne] = wanted(new_atoms, ns, ne);
        // An equal neighbour gives the same bytes to both sides, so the larger need of the two
        // decides.
        const std::size_t left = std::max(os - wos, ns - wns);
        const std::size_t right = std::max(woe - oe, wne - ne);
        if (left == 0 && right == 0) break;
        bool moved = false;
        if (left > 0 && k > 0) {
          const std::size_t ob = segs[k - 1].old_text.size(), nb = segs[k - 1].new_text.size();
          if (take(segs, k - 1, left, true)) {
            // The segment before was erased, so the current one moved down by one and now starts
            // where that one did.
            --k;
            os -= ob;
            ns -= nb;
          } else {
            // The neighbour only became shorter, and the change starts earlier by what it lost on
            // each side.
            os -= ob - segs[k - 1].old_text.size();
            ns -= nb - segs[k - 1].new_text.size();
          }
          moved = true;
        }
        if (right > 0 && k + 1 < segs.size()) {
          // Growth to the right leaves the start of the change and its index alone, so the result
          // of take is not needed.
          take(segs, k + 1, right, false);
          moved = true;
        }
        // At the ends of the line there may be no neighbour left to take from.
        if (!moved) break;
      }
    }
    os += segs[k].old_text.size();
    ns += segs[k].new_text.size();
  }
  std::string out;
  for (const WordSegment& s : segs) out += s.equal ? escape(s.new_text) : change(s.old_text, s.new_text);
  return out;
}

std::string diff_markdown(std::string_view old_in, std::string_view new_in) {
  const std::string old_text = crlf_to_lf(old_in);
  const std::string new_text = crlf_to_lf(new_in);
  // The lines are views into the two converted texts, which have to stay alive until the output is
  // built.
  const auto O = split(old_text);
  const auto N = split(new_text);
  const auto ops = text_diff::sequence::diff_items(O, N, text_diff::sequence::Algorithm::Patience);
  Output out;
  for (std::size_t k = 0; k < ops.size(); ++k) {
    const Op& op = ops[k];
    if (op.tag == Tag::Equal) {
      for (std::size_t j = 0; j < op.new_len; ++j) out.line(escape(N[op.new_index + j]));
      continue;
    }
    std::optional<std::string_view> next;
    // The new line that follows the run tells group whether its closing text can wait for it.
    if (k + 1 < ops.size() && ops[k + 1].new_index < N.size()) next = N[ops[k + 1].new_index];
    const std::vector<std::string_view> olds(O.begin() + static_cast<std::ptrdiff_t>(op.old_index),
                                             O.begin() + static_cast<std::ptrdiff_t>(op.old_end()));
    const std::vector<std::string_view> news(N.begin() + static_cast<std::ptrdiff_t>(op.new_index),
                                             N.begin() + static_cast<std::ptrdiff_t>(op.new_end()));
    hunk(out, olds, news, next);
  }
  // A closing text still held has no next line to precede, and without it the mark would stay
  // open.
  if (out.pending) out.buf += *out.pending;
  // The new text decides on the final line feed. When it is empty the output holds only deletions,
  // so the old text decides.
  const bool final_newline = new_text.empty() ? old_text.ends_with('\n') : new_text.ends_with('\n');
  if (out.started && final_newline) out.buf += '\n';
  // A member of a local object is not moved on return by itself, so std::move avoids copying the
  // buffer.
  return std::move(out.buf);
}

}  // namespace markdown::diff
