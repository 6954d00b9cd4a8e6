/*
 * Renders the difference of two texts or documents in one of several formats. Each side is first
 * read into plain text, then line endings are evened out, the lines are diffed, and one view
 * function per format walks the resulting ops. The views share the helpers at the end: op_lines
 * strips terminators, replacement_rows decides which old line stands beside which new one, and
 * clip cuts long lines around their first difference. Windows and widths count decoded characters,
 * not bytes. The LineDiff holds views into texts owned by render_view, so it must not outlive that
 * call.
 */
#include "text_diff/view.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>

#include "debug/text_view.h"
#include "markdown/diff/diff.h"
#include "markdown/marks.h"
#include "util/words.h"

namespace text_diff {

namespace {

using sequence::Op;
using sequence::Tag;

// ---- Characters -------------------------------------------------------------

bool is_lead(unsigned char c) { return (c & 0xC0) != 0x80; }

// The code point at byte i and its byte length; a stray byte reads as itself.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  // The lead byte's high bits give the length. A sequence that runs past the end or lacks a
  // continuation byte falls back to length 1, so a caller that adds the length always moves
  // forward and stays within the text. The index i must be inside the text.
  std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  if (i + len > s.size()) len = 1;
  for (std::size_t k = 1; k < len; ++k) {
    if (is_lead(static_cast<unsigned char>(s[i + k]))) {
      len = 1;
      break;
    }
  }
  if (len == 1) return {c, 1};
  // The shift leaves just the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3
  // and 4. For E2 80 A6 the value grows from 0x2 to 0x80 to 0x2026.
  char32_t cp = c & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return {cp, len};
}

// Byte offsets of each character start, with the text's size at the end.
std::vector<std::size_t> char_starts(std::string_view s) {
  std::vector<std::size_t> starts;
  starts.reserve(s.size() + 1);
  for (std::size_t i = 0; i < s.size();) {
    starts.push_back(i);
    i += decode_at(s, i).second;
  }
  // The closing entry lets character k end at starts[k + 1] without a special case for the last
  // one. It also means that an empty text yields one entry, and so a count of 0.
  starts.push_back(s.size());
  return starts;
}

std::size_t char_count(std::string_view s) { return char_starts(s).size() - 1; }

// Characters [from, to) of a text by character index.
std::string_view char_slice(std::string_view s, const std::vector<std::size_t>& starts, std::size_t from,
                            std::size_t to) {
  const std::size_t n = starts.size() - 1;
  // Both bounds are clamped, and to is raised to at least from, so an out-of-range or reversed
  // request gives an empty or shorter slice instead of a bad index.
  from = std::min(from, n);
  to = std::min(std::max(to, from), n);
  return s.substr(starts[from], starts[to] - starts[from]);
}

std::size_t common_prefix_chars(std::string_view a, std::string_view b) {
  std::size_t i = 0, count = 0;
  while (i < a.size() && i < b.size()) {
    const auto [ca, la] = decode_at(a, i);
    const auto [cb, lb] = decode_at(b, i);
    // Lengths are compared as well because a stray byte decodes to its own value: a lone 0xE9 and
    // the pair C3 A9 both read as U+00E9 but are different bytes.
    if (ca != cb || la != lb) break;
    i += la;
    ++count;
  }
  return count;
}

constexpr std::string_view ELLIPSIS = "\xE2\x80\xA6";
constexpr std::string_view NO_NEWLINE = "\\ No newline at end of file\n";

// ---- Markdown sides, accepted ------------------------------------------------

// The accepted reading of a Markdown text with CriticMarkup: insertions,
// highlights and the new side of substitutions kept; deletions, old sides
// and comments dropped; a line on which a deletion or substitution opened
// and nothing visible was kept disappears with its line feed.
class AcceptMarks {
 public:
  // Keeps a view of the text, which must stay alive until run returns. An object serves for one
  // run, since run moves the output away and does not reset the line state.
  explicit AcceptMarks(std::string_view text) : text_(text) {}

  std::string run() {
    using markdown::marks::Token;
    out_.reserve(text_.size());
    Mode mode = Mode::Plain;
    std::vector<Mode> stack;
    // The stack holds the mode to return to at each closing token, so marks may nest. Text pieces
    // reach the output only in the Plain, Insert and New modes.
    for (const auto& piece : markdown::marks::read(text_)) {
      if (!piece.token) {
        if (mode == Mode::Plain || mode == Mode::Insert || mode == Mode::New) put(piece.text);
        continue;
      }
      switch (*piece.token) {
        case Token::InsertOpen:
          stack.push_back(mode);
          mode = Mode::Insert;
          break;
        case Token::DeleteOpen:
          stack.push_back(mode);
          mode = Mode::Delete;
          marked_ = true;
          break;
        case Token::SubstituteOpen:
          stack.push_back(mode);
          mode = Mode::Old;
          marked_ = true;
          break;
        // No push here: the separator swaps the old side for the new one within the same mark, so
        // the closing token still pops the mode saved when the substitution opened.
        case Token::SubstituteSeparator: mode = Mode::New; break;
        // A highlight leaves the mode as it is, but it must still push, because its closing token
        // pops one entry.
        case Token::HighlightOpen: stack.push_back(mode); break;
        case Token::CommentOpen:
          stack.push_back(mode);
          mode = Mode::Comment;
          break;
        default:
          // Handles the tokens without a case of their own, such as the closing ones. With nothing
          // on the stack the mode falls back to Plain, so an unmatched close does no harm to the
          // stack.
          mode = stack.empty() ? Mode::Plain : stack.back();
          if (!stack.empty()) stack.pop_back();
      }
    }
    // The last line may have no line feed to trigger the check in put_char, so the same rule is
    // applied once more at the end.
    if (marked_ && !visible_) out_.resize(line_start_);
    return std::move(out_);
  }

 private:
  enum class Mode { Plain, Insert, Delete, Old, New, Comment };

  void put(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
      const auto [cp, len] = decode_at(text, i);
      put_char(text.substr(i, len), cp);
      i += len;
    }
  }

  void put_char(std::string_view ch, char32_t cp) {
    if (cp == '\n') {
      // Line feeds inside dropped text do not get here, so a deletion over several lines is judged
      // together with what surrounds it: "x{--a\nb--}y" stays as the single line "xy".
      if (marked_ && !visible_) {
        out_.resize(line_start_);
        dropped_ = true;
      } else {
        const bool empty = out_.size() == line_start_;
        const bool blank_before = out_.empty() || out_.ends_with("\n\n");
        // Avoids a doubled blank line where a paragraph vanished. In "a\n\n{--b--}\n\nc" the
        // marked line is dropped, the output already ends in a blank line, and the next empty line
        // is skipped, which leaves "a\n\nc".
        if (!(empty && dropped_ && blank_before)) out_ += '\n';
        dropped_ = false;
      }
      line_start_ = out_.size();
      marked_ = visible_ = false;
      return;
    }
    out_ += ch;
    // White space alone does not make a line visible, so spaces left around a deletion disappear
    // with it.
    if (!u_isUWhiteSpace(static_cast<UChar32>(cp))) visible_ = true;
  }

  std::string_view text_;
  std::string out_;
  std::size_t line_start_ = 0;
  bool marked_ = false, visible_ = false, dropped_ = false;
};

// ---- Word pieces of the word view -------------------------------------------

struct Piece {
  // For Equal both texts are filled and rendering uses the old one; a Delete or an Insert fills
  // just its own side.
  Tag tag;
  std::string old_text;
  std::string new_text;
};

std::vector<Piece> word_pieces(std::string_view old_line, std::string_view new_line) {
  const auto a = util::words::word_tokens(old_line);
  const auto b = util::words::word_tokens(new_line);
  const auto ops = sequence::diff_items(a, b);
  std::vector<Piece> pieces;
  for (const Op& op : ops) {
    Piece p{op.tag, {}, {}};
    for (std::size_t i = 0; i < op.old_len; ++i) p.old_text += a[op.old_index + i];
    for (std::size_t j = 0; j < op.new_len; ++j) p.new_text += b[op.new_index + j];
    pieces.push_back(std::move(p));
  }
  return pieces;
}

std::string escape_piece(std::string_view text) {
  // Backslashes are doubled before escape_lines runs, so that any backslash it adds is not doubled
  // as well. A trailing line feed is cut afterwards because word_view ends each row itself.
  std::string doubled;
  doubled.reserve(text.size());
  for (char c : text) {
    doubled += c;
    if (c == '\\') doubled += '\\';
  }
  std::string out = markdown::diff::escape_lines(doubled);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Lays all pieces on one axis of characters, picks the visible stretch of that axis, then writes
// each piece as far as it falls inside. Marks and ellipses are not counted in the window, nor are
// characters added by escaping, since slices are cut before they are escaped.
std::string render_pieces(const std::vector<Piece>& pieces, std::optional<std::size_t> window) {
  struct Span {
    std::size_t start, end;
  };
  // Character ranges: one per text, old then new for a replacement.
  std::vector<std::array<Span, 2>> ranges;
  std::size_t total = 0;
  for (const Piece& p : pieces) {
    std::array<Span, 2> r{};
    const std::string& first = p.tag == Tag::Insert ? p.new_text : p.old_text;
    const std::size_t n1 = char_count(first);
    r[0] = {total, total + n1};
    total += n1;
    if (p.tag == Tag::Replace) {
      const std::size_t n2 = char_count(p.new_text);
      // The new side follows the old one on the axis, so a replacement of 3 characters by 5 takes
      // up 8.
      r[1] = {total, total + n2};
      total += n2;
    }
    ranges.push_back(r);
  }
  std::size_t start = 0, end = total;
  if (window && total > *window) {
    const std::size_t w = *window;
    // The window is placed around the first change, which begins where a leading Equal piece ends.
    // With 50 equal characters, a total of 100 and a window of 20, characters 40 to 59 are shown.
    // As start never passes that point, a changed piece can lose its tail but not its head.
    const std::size_t offset = (!pieces.empty() && pieces[0].tag == Tag::Equal) ? ranges[0][0].end : 0;
    start = offset >= w / 2 ? offset - w / 2 : 0;
    start = std::min(start, total);
    // The comparison avoids overflow in start + w when the window is huge.
    end = std::min(total, start > SIZE_MAX - w ? SIZE_MAX : start + w);
  }
  // The visible characters of a text occupying span.
  auto visible = [&](std::string_view text, Span s, std::string& out) -> std::optional<Span> {
    // Turns axis positions into positions within this text by taking off s.start. The returned
    // range tells the caller whether the tail was cut; no value means that nothing was visible.
    const std::size_t a = std::max(s.start, start), b = std::min(s.end, end);
    if (a >= b) return std::nullopt;
    const auto starts = char_starts(text);
    out += escape_piece(char_slice(text, starts, a - s.start, b - s.start));
    return Span{a, b};
  };
  std::string out;
  // The axis position up to which text is accounted for. A piece starting beyond it means that
  // something was skipped, and an ellipsis fills the gap.
  std::size_t last = 0;
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    const Piece& p = pieces[k];
    if (p.tag == Tag::Equal) {
      const Span s = ranges[k][0];
      const std::size_t a = std::max(s.start, start), b = std::min(s.end, end);
      if (a >= b) continue;
      if (a > last) out += ELLIPSIS;
      visible(p.old_text, s, out);
      last = b;
      continue;
    }
    const Span whole{ranges[k][0].start, p.tag == Tag::Replace ? ranges[k][1].end : ranges[k][0].end};
    if (whole.end <= start || whole.start >= end) continue;
    if (whole.start > last) out += ELLIPSIS;
    const std::string_view open = p.tag == Tag::Delete ? "{--" : p.tag == Tag::Insert ? "{++" : "{~~";
    const std::string_view close = p.tag == Tag::Delete ? "--}" : p.tag == Tag::Insert ? "++}" : "~~}";
    out += open;
    const int texts = p.tag == Tag::Replace ? 2 : 1;
    for (int t = 0; t < texts; ++t) {
      if (t == 1) out += "~>";
      const std::string& text = (p.tag == Tag::Insert || t == 1) ? p.new_text : p.old_text;
      const Span s = ranges[k][static_cast<std::size_t>(t)];
      const auto shown = visible(text, s, out);
      // A replacement can be cut between its sides. If the window ends with the old text, the new
      // side is reduced to an ellipsis, as in "{~~old~>…~~}", and the mark stays well formed.
      if (!shown) {
        out += ELLIPSIS;
      } else if (shown->end < s.end) {
        out += ELLIPSIS;
      }
    }
    out += close;
    // Set to the end of the whole piece, even if it was cut, because the missing tail already has
    // its ellipsis inside the mark.
    last = whole.end;
  }
  if (last < total) out += ELLIPSIS;
  return out;
}

// ---- Views ------------------------------------------------------------------

bool lacks_newline(std::string_view full_line) {
  // A lone "\r" counts as a line end here, while lacks_lf accepts "\n" only. Both need the full
  // line from the LineDiff, since the clipped lines have lost their terminators.
  return full_line.empty() || (full_line.back() != '\n' && full_line.back() != '\r');
}

std::string github_view(const LineDiff& d, const TextOptions& o, std::size_t radius) {
  const std::string a = git_path("a", o.old_name), b = git_path("b", o.new_name);
  std::string out = "diff --git " + a + " " + b + "\n--- " + a + "\n+++ " + b + "\n";
  for (const auto& hunk : sequence::group(d.ops, radius)) {
    out += hunk_header(hunk);
    out += '\n';
    for (const Op& op : hunk) {
      // The two lists run parallel to the op's old and new lines, which is why one index serves
      // for the clipped text and for the full line.
      const auto [ow, nw] = op_windows(d, op, o.window);
      const char old_tag = op.tag == Tag::Equal ? ' ' : '-';
      for (std::size_t i = 0; i < op.old_len; ++i) {
        out += old_tag;
        out += ow[i];
        out += '\n';
        if (lacks_newline(d.old_lines[op.old_index + i])) out += NO_NEWLINE;
      }
      if (op.tag == Tag::Equal) continue;
      for (std::size_t j = 0; j < op.new_len; ++j) {
        out += '+';
        out += nw[j];
        out += '\n';
        if (lacks_newline(d.new_lines[op.new_index + j])) out += NO_NEWLINE;
      }
    }
  }
  return out;
}

bool lacks_lf(std::string_view full_line) { return full_line.empty() || full_line.back() != '\n'; }

std::string normal_view(const LineDiff& d, const TextOptions& o) {
  std::string out;
  for (const Op& op : d.ops) {
    if (op.tag == Tag::Equal) continue;
    // Deleting the lines at 0-based 2 and 3, with new_index 2, gives "3,4d2": the empty new range
    // names the line after which the deleted lines would have stood.
    const char letter = op.tag == Tag::Delete ? 'd' : op.tag == Tag::Insert ? 'a' : 'c';
    out += address(op.old_index, op.old_end());
    out += letter;
    out += address(op.new_index, op.new_end());
    out += '\n';
    const auto [ow, nw] = op_windows(d, op, o.window);
    for (std::size_t i = 0; i < op.old_len; ++i) {
      out += "< " + ow[i] + "\n";
      if (lacks_lf(d.old_lines[op.old_index + i])) out += NO_NEWLINE;
    }
    if (op.tag == Tag::Replace) out += "---\n";
    for (std::size_t j = 0; j < op.new_len; ++j) {
      out += "> " + nw[j] + "\n";
      if (lacks_lf(d.new_lines[op.new_index + j])) out += NO_NEWLINE;
    }
  }
  return out;
}

std::string word_view(const LineDiff& d, const TextOptions& o) {
  std::string out;
  for (const auto& hunk : sequence::group(d.ops, 0)) {
    for (const Op& op : hunk) {
      if (op.tag == Tag::Equal) continue;
      const auto [ol, nl] = op_lines(d, op);
      for (const ReplacementRow& row : replacement_rows(ol, nl)) {
        if (const auto* p = std::get_if<ReplacementRow::Pair>(&row.row)) {
          out += render_pieces(word_pieces(ol[p->old_line], nl[p->new_line]), o.window);
        } else if (const auto* x = std::get_if<ReplacementRow::Old>(&row.row)) {
          const std::string_view line = ol[x->old_line];
          // An empty line needs its own text because render_pieces skips a piece without
          // characters and would return nothing.
          out += line.empty() ? std::string("{----}")
                              : render_pieces({Piece{Tag::Delete, std::string(line), {}}}, o.window);
        } else {
          const std::string_view line = nl[std::get<ReplacementRow::New>(row.row).new_line];
          out += line.empty() ? std::string("{++++}")
                              : render_pieces({Piece{Tag::Insert, {}, std::string(line)}}, o.window);
        }
        out += '\n';
      }
    }
  }
  return out;
}

std::string side_by_side_view(const LineDiff& d, const TextOptions& o, std::size_t radius) {
  struct Row {
    std::string left;
    char gutter;
    std::string right;
  };
  std::vector<Row> rows;
  for (const auto& hunk : sequence::group(d.ops, radius)) {
    for (const Op& op : hunk) {
      const auto [ol, nl] = op_lines(d, op);
      if (op.tag == Tag::Equal) {
        for (auto line : ol) {
          std::string c = clip(line, 0, o.window);
          rows.push_back({c, ' ', c});
        }
        continue;
      }
      for (const ReplacementRow& row : replacement_rows(ol, nl)) {
        if (const auto* p = std::get_if<ReplacementRow::Pair>(&row.row)) {
          const std::string_view a = ol[p->old_line], b = nl[p->new_line];
          // Both sides are clipped at the same offset, so the first difference stays in sight and
          // the two cells line up.
          const std::size_t prefix = a.empty() ? 0 : common_prefix_chars(a, b);
          rows.push_back({clip(a, prefix, o.window), '|', clip(b, prefix, o.window)});
        } else if (const auto* x = std::get_if<ReplacementRow::Old>(&row.row)) {
          rows.push_back({clip(ol[x->old_line], 0, o.window), '<', {}});
        } else {
          rows.push_back({{}, '>', clip(nl[std::get<ReplacementRow::New>(row.row).new_line], 0, o.window)});
        }
      }
    }
  }
  std::size_t width = 0;
  for (const Row& r : rows) width = std::max(width, char_count(r.left));
  // Without a window one very long line would push the gutter far to the right. The cap limits the
  // padding only: a left cell over 72 characters is printed whole and its gutter moves out.
  if (!o.window) width = std::min<std::size_t>(width, 72);
  std::string out;
  for (const Row& r : rows) {
    std::string line = r.left;
    const std::size_t n = char_count(r.left);
    if (n < width) line.append(width - n, ' ');
    line += ' ';
    line += r.gutter;
    // With no right cell, trailing blanks are trimmed. This turns an equal empty line into an
    // empty row; after '<' or '|' the gutter character itself stops the trimming.
    if (!r.right.empty()) {
      line += ' ';
      line += r.right;
    } else {
      while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
    }
    out += line;
    out += '\n';
  }
  return out;
}

float word_similarity(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  // Two lines without words count as alike, which also avoids dividing 0 by 0. Otherwise 3 matched
  // words between lines of 3 and 5 words give 6 / 8 = 0.75.
  if (a.empty() && b.empty()) return 1.0f;
  const auto ops = sequence::diff_items(a, b);
  return 2.0f * static_cast<float>(sequence::matched(ops)) / static_cast<float>(a.size() + b.size());
}

}  // namespace

// ---- Entry ----------------------------------------------------------------

std::expected<std::string, std::string> view_snapshot(const SideRef& side, bool accept, bool marks) {
  // The marks flag matters for Word content only; a Markdown side is either copied as it is or
  // read through AcceptMarks, and neither of those paths returns an error.
  if (side.word) return debug::document_text_view(side.content, marks, accept);
  if (!accept) return std::string(side.content);
  return AcceptMarks(side.content).run();
}

std::expected<std::string, std::string> diff_documents_view(const SideRef& old_side, const SideRef& new_side,
                                                            const TextOptions& options) {
  const bool word = options.format == ViewFormat::Word;
  // The word view writes change marks of its own, so both sides are read as accepted and without
  // marks, whatever accept_changes says. An error on the old side returns before the new side is
  // read.
  auto old_text = view_snapshot(old_side, word || options.accept_changes, !word);
  if (!old_text) return old_text;
  auto new_text = view_snapshot(new_side, word || options.accept_changes, !word);
  if (!new_text) return new_text;
  return render_view(*old_text, *new_text, options);
}

std::string line_endings(std::string_view text, bool final_newline) {
  std::string out;
  // Only a "\r" directly before "\n" is dropped; a lone "\r" stays and still ends a line in
  // split_lines.
  if (text.find("\r\n") != std::string_view::npos) {
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
      out += text[i];
    }
  } else {
    out = std::string(text);
  }
  // An empty text stays empty, so it has no lines at all rather than one blank line.
  if (final_newline && !out.empty() && out.back() != '\n') out += '\n';
  return out;
}

std::string render_view(std::string_view old_in, std::string_view new_in, const TextOptions& options) {
  // These two views print no marker for a missing final line feed, so the feed is added to both
  // sides and a difference in it alone does not show.
  const bool final_newline = options.format == ViewFormat::Word || options.format == ViewFormat::SideBySide;
  const std::string old_text = line_endings(old_in, final_newline);
  const std::string new_text = line_endings(new_in, final_newline);
  // Compared after the line endings are evened out: "a\r\nb" against "a\nb" gives an empty view.
  if (old_text == new_text) return {};
  if (options.format == ViewFormat::Github && !options.window) {
    return diff_text(old_text, new_text, UnifiedOptions{options.old_name, options.new_name, options.context});
  }
  const LineDiff d = diff_lines(old_text, new_text);
  std::size_t radius = std::min(options.context, std::max(d.old_lines.size(), d.new_lines.size()));
  switch (options.format) {
    case ViewFormat::Github: return github_view(d, options, radius);
    case ViewFormat::Word: return word_view(d, options);
    case ViewFormat::Normal: return normal_view(d, options);
    case ViewFormat::Context: return context_view(d, options, radius);
    case ViewFormat::SideBySide: return side_by_side_view(d, options, radius);
  }
  return {};
}

std::pair<std::vector<std::string_view>, std::vector<std::string_view>> op_lines(const LineDiff& diff,
                                                                                 const Op& op) {
  auto strip = [](std::string_view line) {
    // The order matters: the "\n" must go first to expose the "\r" of a "\r\n". A lone "\r" is
    // removed by the second test.
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
  };
  std::pair<std::vector<std::string_view>, std::vector<std::string_view>> out;
  for (std::size_t i = 0; i < op.old_len; ++i) out.first.push_back(strip(diff.old_lines[op.old_index + i]));
  for (std::size_t j = 0; j < op.new_len; ++j) out.second.push_back(strip(diff.new_lines[op.new_index + j]));
  return out;
}

// Each old index and each new index appears in exactly one row, and both run upwards through the
// rows, so pairs never cross and views can print rows in order.
std::vector<ReplacementRow> replacement_rows(const std::vector<std::string_view>& old_lines,
                                             const std::vector<std::string_view>& new_lines) {
  const std::size_t n = old_lines.size(), m = new_lines.size();
  std::vector<ReplacementRow> rows;
  // Means n * m > 400 without the risk of overflow; n is tested first because it divides. 20 by 20
  // lines are still compared by words, while 30 by 14 (14 > 13) are paired by position, with the
  // surplus as single rows.
  if (n != 0 && m > 400 / n) {
    const std::size_t k = std::min(n, m);
    for (std::size_t i = 0; i < k; ++i) rows.push_back({ReplacementRow::Pair{i, i}});
    for (std::size_t i = k; i < n; ++i) rows.push_back({ReplacementRow::Old{i}});
    for (std::size_t j = k; j < m; ++j) rows.push_back({ReplacementRow::New{j}});
    return rows;
  }
  std::vector<std::vector<std::string_view>> ow, nw;
  for (auto l : old_lines) ow.push_back(matching_words(l));
  for (auto l : new_lines) nw.push_back(matching_words(l));
  std::size_t next = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // A candidate must score above 0.3, and on a tie the earliest new line wins because the
    // comparison is strict.
    float best = 0.3f;
    std::optional<std::size_t> chosen;
    for (std::size_t j = next; j < m; ++j) {
      const float s = word_similarity(ow[i], nw[j]);
      if (s > best) {
        best = s;
        chosen = j;
      }
    }
    if (chosen) {
      bool later_better = false;
      // If a later old line fits the chosen new line better, this one stands alone and next does
      // not move, which leaves the new line free for the better match.
      for (std::size_t k = i + 1; k < n && !later_better; ++k) later_better = word_similarity(ow[k], nw[*chosen]) > best;
      if (later_better) {
        rows.push_back({ReplacementRow::Old{i}});
      } else {
        // New lines passed over must be written before the pair, or they would be lost once next
        // moves beyond them.
        for (std::size_t j = next; j < *chosen; ++j) rows.push_back({ReplacementRow::New{j}});
        rows.push_back({ReplacementRow::Pair{i, *chosen}});
        next = *chosen + 1;
      }
    } else if (next < m && n - i == m - next) {
      rows.push_back({ReplacementRow::Pair{i, next}});
      ++next;
    } else {
      rows.push_back({ReplacementRow::Old{i}});
    }
  }
  for (std::size_t j = next; j < m; ++j) rows.push_back({ReplacementRow::New{j}});
  return rows;
}

std::vector<std::string_view> matching_words(std::string_view text) {
  std::vector<std::string_view> out;
  for (std::string_view token : util::words::word_tokens(text)) {
    for (std::size_t i = 0; i < token.size();) {
      const auto [cp, len] = decode_at(token, i);
      // One letter or digit is enough to keep a token. Tokens of spaces or punctuation are left
      // out so that they do not make unrelated lines look similar.
      if (u_isalnum(static_cast<UChar32>(cp)) || u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC)) {
        out.push_back(token);
        break;
      }
      i += len;
    }
  }
  return out;
}

std::string clip(std::string_view line, std::size_t offset, std::optional<std::size_t> window) {
  if (!window) return std::string(line);
  const auto starts = char_starts(line);
  const std::size_t n = starts.size() - 1;
  const std::size_t w = *window;
  if (n <= w) return std::string(line);
  const std::size_t half = w / 2;
  // Puts half the window before offset. For 100 characters, offset 50 and window 20 the slice is
  // 40 to 60 with an ellipsis at both ends; for offset 95 it is 85 to 100 with one in front only.
  // The ellipses come on top of the window.
  std::size_t start = offset >= half ? offset - half : 0;
  start = std::min(start, n);
  const std::size_t reach = start > SIZE_MAX - w ? SIZE_MAX : start + w;
  const std::size_t end = std::min(n, reach);
  std::string out;
  if (offset > half) out += ELLIPSIS;
  out += char_slice(line, starts, start, end);
  if (reach < n) out += ELLIPSIS;
  return out;
}

std::pair<std::vector<std::string>, std::vector<std::string>> op_windows(const LineDiff& diff, const Op& op,
                                                                         std::optional<std::size_t> window) {
  const auto [ol, nl] = op_lines(diff, op);
  // Lines without a partner keep offset 0 and are clipped from their start.
  std::vector<std::size_t> old_offset(ol.size(), 0), new_offset(nl.size(), 0);
  if (op.tag == Tag::Replace) {
    for (const ReplacementRow& row : replacement_rows(ol, nl)) {
      if (const auto* p = std::get_if<ReplacementRow::Pair>(&row.row)) {
        const std::size_t k = common_prefix_chars(ol[p->old_line], nl[p->new_line]);
        old_offset[p->old_line] = k;
        new_offset[p->new_line] = k;
      }
    }
  }
  std::pair<std::vector<std::string>, std::vector<std::string>> out;
  for (std::size_t i = 0; i < ol.size(); ++i) out.first.push_back(clip(ol[i], old_offset[i], window));
  for (std::size_t j = 0; j < nl.size(); ++j) out.second.push_back(clip(nl[j], new_offset[j], window));
  return out;
}

// Takes a 0-based range with an exclusive end: 4 to 7 gives "5,7" and 4 to 5 gives "5". Unlike in
// range_text, the second number is the last line, not a length.
std::string address(std::size_t start, std::size_t end) {
  if (end <= start) return std::to_string(start);
  if (end == start + 1) return std::to_string(end);
  return std::to_string(start + 1) + "," + std::to_string(end);
}

std::string context_name(std::string_view name) {
  std::string quoted = git_path("", name);
  // With an empty prefix the first slash is the one git_path added, even behind an opening quote,
  // so slashes within the name survive: "my file" passes through "\"/my file\"" and comes out
  // quoted without the slash.
  const std::size_t slash = quoted.find('/');
  if (slash != std::string::npos) quoted.erase(slash, 1);
  return quoted;
}

std::string context_view(const LineDiff& d, const TextOptions& o, std::size_t radius) {
  std::string out = "*** " + context_name(o.old_name) + "\n--- " + context_name(o.new_name) + "\n";
  for (const auto& hunk : sequence::group(d.ops, radius)) {
    out += "***************\n";
    out += "*** " + address(hunk.front().old_index, hunk.back().old_end()) + " ****\n";
    // Computed once per op, since the hunk is walked twice: first for the old half, then for the
    // new half. Entry k belongs to hunk[k] in both walks.
    std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> windows;
    for (const Op& op : hunk) windows.push_back(op_windows(d, op, o.window));
    for (std::size_t k = 0; k < hunk.size(); ++k) {
      const Op& op = hunk[k];
      const char* prefix = op.tag == Tag::Equal ? "  " : op.tag == Tag::Replace ? "! " : "- ";
      for (std::size_t i = 0; i < op.old_len; ++i) {
        out += prefix + windows[k].first[i] + "\n";
        if (lacks_lf(d.old_lines[op.old_index + i])) out += NO_NEWLINE;
      }
    }
    out += "--- " + address(hunk.front().new_index, hunk.back().new_end()) + " ----\n";
    for (std::size_t k = 0; k < hunk.size(); ++k) {
      const Op& op = hunk[k];
      const char* prefix = op.tag == Tag::Equal ? "  " : op.tag == Tag::Replace ? "! " : "+ ";
      for (std::size_t j = 0; j < op.new_len; ++j) {
        out += prefix + windows[k].second[j] + "\n";
        if (lacks_lf(d.new_lines[op.new_index + j])) out += NO_NEWLINE;
      }
    }
  }
  return out;
}

}  // namespace text_diff
