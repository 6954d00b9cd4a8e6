/*
 * Cuts two texts into units, diffs the units and turns each differing stretch into byte-range
 * replacements of the old text. With usable masks, changes first pairs units by text and
 * formatting, then has Differ compare the stretches left between the pairs by text alone; without
 * them the text comparison covers everything. Paired units still get a check of their tabs and
 * line breaks. Differ sends each replacement through split_around_kept, so no changed range covers
 * a U+FFFC. keep_points takes a finished list and needs the same old text, since its offsets are
 * those of the changes.
 */
#include "edit/rewrite.h"

#include "edit/text.h"
#include "text_diff/sequence.h"
#include "util/words.h"

namespace edit::rewrite {
namespace {

// Three bytes in UTF-8, hence the steps of 3 past each hit.
constexpr std::string_view SYMBOL = "\xEF\xBF\xBC";  // U+FFFC

// True for an empty token too. text::next moves i on, so the loop has no step of its own.
bool all_symbols(std::string_view token) {
  for (std::size_t i = 0; i < token.size();) {
    if (text::next(token, i) != 0xFFFC) return false;
  }
  return true;
}

bool all_white(std::string_view token) {
  for (std::size_t i = 0; i < token.size();) {
    if (!text::is_white(text::next(token, i))) return false;
  }
  return true;
}

// The pieces between U+FFFC characters, as byte ranges [a, b) of text.
std::vector<std::pair<std::size_t, std::size_t>> pieces(std::string_view text, std::size_t s, std::size_t e) {
  // n placeholders give n + 1 pieces, empty ones included, so piece counts of two texts agree
  // exactly when their placeholder counts do. For "a", U+FFFC, "b" the pieces are [0, 1) and [4,
  // 5).
  std::vector<std::pair<std::size_t, std::size_t>> out;
  std::size_t from = s;
  for (std::size_t at = text.find(SYMBOL, s); at != std::string_view::npos && at < e; at = text.find(SYMBOL, at + 3)) {
    out.emplace_back(from, at);
    from = at + 3;
  }
  out.emplace_back(from, e);
  return out;
}

// Spaces are dropped and the order is kept, so white space that differs only in its spaces
// compares equal.
std::string breaks_of(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\t' || c == '\n') out += c;
  }
  return out;
}

}  // namespace

std::vector<Unit> units(std::string_view text) {
  std::vector<Unit> out;
  std::size_t at = 0;
  for (const auto token : util::words::word_tokens(text)) {
    const std::size_t start = at;
    // Offsets are running sums of token sizes, which holds only if the tokens cover the text
    // without gaps; the sum must therefore grow before a placeholder token is skipped.
    at += token.size();
    if (all_symbols(token)) continue;
    if (!all_white(token)) {
      out.push_back(Unit{std::string(token), start, at});
      continue;
    }
    // A skipped placeholder leaves the white space before it as the last unit, so the white space
    // after it extends that unit. Space, U+FFFC, space becomes one unit of 5 bytes with the
    // placeholder inside its range.
    if (!out.empty() && out.back().text == " ") {
      out.back().end = at;
    } else {
      out.push_back(Unit{" ", start, at});
    }
  }
  return out;
}

std::vector<Change> split_around_kept(std::string_view old_text, std::size_t s, std::size_t e,
                                      std::string_view new_piece) {
  const auto old_pieces = pieces(old_text, s, e);
  std::vector<std::string_view> new_pieces;
  {
    std::size_t from = 0;
    for (std::size_t at = new_piece.find(SYMBOL); at != std::string_view::npos; at = new_piece.find(SYMBOL, at + 3)) {
      new_pieces.push_back(new_piece.substr(from, at - from));
      from = at + 3;
    }
    new_pieces.push_back(new_piece.substr(from));
  }
  std::vector<Change> out;
  // With equal counts the k-th old piece becomes the k-th new one, and pieces already alike make
  // no change.
  if (old_pieces.size() == new_pieces.size()) {
    for (std::size_t k = 0; k < old_pieces.size(); ++k) {
      const auto [a, b] = old_pieces[k];
      if (old_text.substr(a, b - a) != new_pieces[k]) out.push_back(Change{a, b, std::string(new_pieces[k])});
    }
    return out;
  }
  // With unequal counts there is no pairing: all the new text goes into the first old piece that
  // is not empty and the others are deleted. Old "a", U+FFFC, "b" with new "xy" gives [0, 1) to
  // "xy" and [4, 5) to "".
  std::string joined;
  for (const auto piece : new_pieces) joined += piece;
  std::vector<std::pair<std::size_t, std::size_t>> kept;
  for (const auto& r : old_pieces) {
    if (r.first < r.second) kept.push_back(r);
  }
  // The old range is empty or holds placeholders alone, so the new text is inserted at its end;
  // the next line drops that insertion when there is no text.
  if (kept.empty()) kept.emplace_back(e, e);
  if (!(kept[0].first == kept[0].second && joined.empty())) out.push_back(Change{kept[0].first, kept[0].second, joined});
  for (std::size_t k = 1; k < kept.size(); ++k) out.push_back(Change{kept[k].first, kept[k].second, ""});
  return out;
}

namespace {

// The bytes at the start and at the end that two texts share, whole
// characters, the two not overlapping in the shorter text.
std::pair<std::size_t, std::size_t> shared_ends(std::string_view a, std::string_view b) {
  // Bytes are compared singly, so a match can stop inside a character: é (C3 A9) and è (C3 A8)
  // share C3. Stepping back while the next byte is a continuation byte keeps such a character
  // whole.
  const auto continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
  std::size_t head = 0, tail = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
  while (head > 0 && head < a.size() && continuation(a[head])) --head;
  while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) ++tail;
  while (tail > 0 && continuation(a[a.size() - tail])) --tail;
  return {head, tail};
}

// Collects the changes of ranges of the old units into ranges of the new.
struct Differ {
  std::string_view old_text, new_text;
  const std::vector<Unit>& old_units;
  const std::vector<Unit>& new_units;
  std::vector<Change>& out;
  // The old text's masks when the new text comes with its own, else empty.
  std::span<const std::uint8_t> old_marks = {};

  std::string_view new_slice(const Unit& u) const { return new_text.substr(u.start, u.end - u.start); }

  void add(std::vector<Change> more) {
    for (auto& c : more) out.push_back(std::move(c));
  }

  // Equal units: only a white space unit whose tabs or line breaks differ
  // is changed.
  void equal(std::size_t a, std::size_t b, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) {
      const Unit& ou = old_units[a + k];
      const Unit& nu = new_units[b + k];
      if (ou.text != " ") continue;
      const std::string nb = breaks_of(new_slice(nu));
      // New white space without tabs or line breaks leaves the old as it is, even where the old
      // has some.
      if (nb.empty()) continue;
      if (nb != breaks_of(old_text.substr(ou.start, ou.end - ou.start))) {
        add(split_around_kept(old_text, ou.start, ou.end, new_slice(nu)));
      }
    }
  }

  void replace(std::size_t a, std::size_t a_len, std::size_t b, std::size_t b_len) {
    std::size_t s = 0, e = 0;
    if (a_len > 0) {
      s = old_units[a].start;
      e = old_units[a + a_len - 1].end;
    } else if (a > 0) {
      // A pure insertion goes right after the unit before it, or at 0 when there is none.
      s = e = old_units[a - 1].end;
    }
    std::string replacement;
    for (std::size_t k = 0; k < b_len; ++k) replacement += new_slice(new_units[b + k]);
    // For "cats" to "cars" the shared ends are 2 and 1 bytes, so only [2, 3) changes, to "r".
    if (a_len == 1 && b_len == 1 && mixed(s, e)) {
      // A word of runs of different formatting keeps the letters the new
      // word shares at either end in their own runs.
      const auto [head, tail] = shared_ends(old_text.substr(s, e - s), replacement);
      add(split_around_kept(old_text, s + head, e - tail, replacement.substr(head, replacement.size() - head - tail)));
      return;
    }
    add(split_around_kept(old_text, s, e, replacement));
  }

  // The old range [s, e) holds more than one mask and no placeholder.
  bool mixed(std::size_t s, std::size_t e) const {
    // Without usable masks old_marks stays empty, so the sizes differ and no word is trimmed. The
    // masks are compared whole here, not cut down to `shown`.
    if (old_marks.size() != old_text.size() || e <= s) return false;
    if (old_text.substr(s, e - s).find(SYMBOL) != std::string_view::npos) return false;
    for (std::size_t i = s + 1; i < e; ++i) {
      if (old_marks[i] != old_marks[s]) return true;
    }
    return false;
  }

  // Text alone over [a0, a0 + a_len) and [b0, b0 + b_len).
  void by_text(std::size_t a0, std::size_t a_len, std::size_t b0, std::size_t b_len) {
    std::vector<std::string_view> a, b;
    for (std::size_t k = 0; k < a_len; ++k) a.push_back(old_units[a0 + k].text);
    for (std::size_t k = 0; k < b_len; ++k) b.push_back(new_units[b0 + k].text);
    for (const auto& op : text_diff::sequence::diff_items(a, b)) {
      if (op.tag == text_diff::sequence::Tag::Equal) {
        // The diff counts from the start of the two stretches, so a0 and b0 bring its indices back
        // to the full unit lists.
        equal(a0 + op.old_index, b0 + op.new_index, op.old_len);
      } else {
        replace(a0 + op.old_index, op.old_len, b0 + op.new_index, op.new_len);
      }
    }
  }
};

// A word's text with the masks of its bytes; white space is its text alone.
std::string marked_key(const Unit& u, std::span<const std::uint8_t> marks, std::uint8_t shown) {
  std::string key = u.text;
  if (key == " ") return key;
  key += '\x1f';
  for (std::size_t i = u.start; i < u.end; ++i) key += static_cast<char>(marks[i] & shown);
  return key;
}

}  // namespace

std::vector<Change> changes(std::string_view old_text, std::string_view new_text) {
  return changes(old_text, new_text, {}, {}, 0);
}

std::vector<Change> changes(std::string_view old_text, std::string_view new_text,
                            std::span<const std::uint8_t> old_marks, std::span<const std::uint8_t> new_marks,
                            std::uint8_t shown) {
  const auto old_units = units(old_text);
  const auto new_units = units(new_text);
  std::vector<Change> out;
  Differ d{old_text, new_text, old_units, new_units, out};
  // marked_key reads a mask for every byte of a word, so both sizes must match; otherwise the text
  // alone decides.
  const bool marked = shown != 0 && old_marks.size() == old_text.size() && new_marks.size() == new_text.size();
  if (!marked) {
    d.by_text(0, old_units.size(), 0, new_units.size());
    return out;
  }
  d.old_marks = old_marks;
  std::vector<std::string> ak, bk;
  for (const auto& u : old_units) ak.push_back(marked_key(u, old_marks, shown));
  for (const auto& u : new_units) bk.push_back(marked_key(u, new_marks, shown));
  // The views point into ak and bk, so they are taken only once both lists are complete.
  const std::vector<std::string_view> a(ak.begin(), ak.end()), b(bk.begin(), bk.end());
  // Units paired by text and formatting stay; between them the text alone
  // decides, so a word whose formatting alone differs is no change.
  for (const auto& op : text_diff::sequence::diff_items(a, b)) {
    if (op.tag == text_diff::sequence::Tag::Equal) {
      d.equal(op.old_index, op.new_index, op.old_len);
    } else {
      // If the old text is a bold "red" and a plain "red" and the new text keeps the plain one,
      // that pair matches above and the bold one arrives here to be deleted.
      d.by_text(op.old_index, op.old_len, op.new_index, op.new_len);
    }
  }
  return out;
}

std::vector<Change> keep_points(std::string_view old_text, std::vector<Change> changes,
                                std::span<const std::size_t> kept) {
  const auto inside = [&](std::size_t s, std::size_t e) {
    for (const std::size_t k : kept) {
      // Strict on both sides: a point at either edge of a change is not covered by it.
      if (s < k && k < e) return true;
    }
    return false;
  };
  std::vector<Change> out;
  for (Change& c : changes) {
    if (!inside(c.start, c.end)) {
      out.push_back(std::move(c));
      continue;
    }
    const std::string_view next = c.text;
    const auto [head, tail] = shared_ends(old_text.substr(c.start, c.end - c.start), next);
    const std::size_t s = c.start + head, e = c.end - tail;
    std::string text(next.substr(head, next.size() - head - tail));
    std::size_t from = s;
    for (const std::size_t k : kept) {
      if (k <= s || k >= e) continue;
      // Cuts the change at each point, the first part taking all the new text. [0, 4) to "xy" with
      // a point at 2 gives [0, 2) to "xy", then [2, 4) to "" after the loop.
      if (from < k || !text.empty()) out.push_back(Change{from, k, std::move(text)});
      // A moved-from string has no specified content, so it is cleared before it is tested again.
      text.clear();
      from = k;
    }
    if (from < e || !text.empty()) out.push_back(Change{from, e, std::move(text)});
  }
  return out;
}

}  // namespace edit::rewrite
