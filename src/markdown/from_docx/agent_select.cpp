// The block selection of the agent view: the body text cut at its id lines,
// the blocks chosen, and the note definitions they still need.
#include <algorithm>
#include <limits>
#include <set>

#include "markdown/from_docx/agent.h"
#include "markdown/from_docx/text.h"

namespace markdown::from_docx::agent {
namespace {

// Cuts the body text into blocks at its id lines, marks the blocks a selection picks and joins
// those back into text, with a label for what was picked and the note definitions that go with it.
// cut runs first and gives blocks in text order; select_blocks then sets chosen on them by count,
// by number or by change. The label of a head, tail or changed selection and the output text read
// that flag, so choosing has to be finished first. Block numbers are read from the id lines, not
// from the document tree. A bad request returns an error before any output is assembled.
struct Block {
  // First and last paragraph number, both inclusive. A table has this only when its id line lists
  // cells, and text ahead of the first id line has none.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> para_range;
  std::optional<std::uint64_t> table_number;
  std::string text;
  // The latest page line met since the previous block started. It belongs ahead of this block's
  // text and is not part of it.
  std::optional<std::string> page_marker;
  bool chosen = false;
};

bool digit(char c) { return c >= '0' && c <= '9'; }

// Reads ASCII digits at `at` into a 64-bit number; advances `at`.
std::optional<std::uint64_t> digits_at(std::string_view s, std::size_t& at) {
  const std::size_t start = at;
  std::uint64_t v = 0;
  bool overflow = false;
  while (at < s.size() && digit(s[at])) {
    const std::uint64_t d = static_cast<std::uint64_t>(s[at] - '0');
    // Tests before multiplying because unsigned arithmetic would wrap silently: v * 10 + d fits
    // exactly when v is at most (max - d) / 10. The loop still runs on, so `at` ends past the
    // whole digit run even on overflow.
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
    else v = v * 10 + d;
    ++at;
  }
  if (at == start || overflow) return std::nullopt;
  return v;
}

std::string_view first_line(std::string_view piece) {
  std::string_view l = piece.substr(0, piece.find('\n'));
  if (l.ends_with('\r')) l.remove_suffix(1);
  return l;
}

std::vector<Block> cut(std::string_view body) {
  std::vector<Block> blocks;
  std::optional<std::string> pending;
  std::size_t at = 0;
  while (at <= body.size()) {
    const std::size_t sep = body.find("\n\n", at);
    const std::string_view raw = body.substr(at, sep == std::string_view::npos ? std::string_view::npos : sep - at);
    // One past the end stops the loop after the last piece, since the loop condition lets `at`
    // equal the size.
    at = sep == std::string_view::npos ? body.size() + 1 : sep + 2;
    const std::string_view piece = text::trim(raw);
    if (piece.empty()) continue;
    const std::string_view first = first_line(piece);
    if (first.size() >= 10 && first.starts_with("<!-- page ")) {
      // Held until the next block starts. A second page line before then replaces it, and one with
      // no block after it is dropped.
      pending = std::string(first);
      continue;
    }
    std::optional<std::uint64_t> n;
    std::optional<std::uint64_t> m;
    char kind = 0;
    if (first.size() >= 6 && first.starts_with("<!-- ") && (first[5] == 'p' || first[5] == 't')) {
      std::size_t k = 6;
      n = digits_at(first, k);
      if (n) {
        kind = first[5];
        // An id of p3-p5 gives n = 3 and m = 5. Without a readable second number the block covers
        // n alone.
        if (kind == 'p' && first.substr(k).starts_with("-p")) {
          std::size_t j = k + 2;
          m = digits_at(first, j);
        }
      }
    }
    if (kind == 'p') {
      Block b;
      b.para_range = std::pair{*n, m ? *m : *n};
      b.text = std::string(piece);
      b.page_marker = std::move(pending);
      pending.reset();
      blocks.push_back(std::move(b));
    } else if (kind == 't') {
      Block b;
      b.table_number = n;
      const std::size_t cells = first.find("cells ");
      if (cells != std::string_view::npos) {
        // Cells listed as "p4, p6-p9" give 4, 6 and 9, so the table's range becomes 4 to 9.
        const auto nums = numbers_after(first.substr(cells + 6));
        if (!nums.empty())
          b.para_range = std::pair{*std::min_element(nums.begin(), nums.end()), *std::max_element(nums.begin(), nums.end())};
      }
      b.text = std::string(piece);
      b.page_marker = std::move(pending);
      pending.reset();
      blocks.push_back(std::move(b));
    } else if (!blocks.empty()) {
      // A piece without an id belongs to the block above, which keeps content with blank lines in
      // it whole. A pending page line stays pending for the next block.
      blocks.back().text += "\n\n";
      blocks.back().text += piece;
    } else {
      // Reached only by text ahead of the first id line. It has no number, so head, tail and
      // changed selections can choose it but ids cannot.
      Block b;
      b.text = std::string(piece);
      b.page_marker = std::move(pending);
      pending.reset();
      blocks.push_back(std::move(b));
    }
  }
  return blocks;
}

std::string span_label(std::uint64_t a, std::uint64_t b) {
  return a == b ? text::fill("p{}", a) : text::fill("p{}-p{}", a, b);
}

// Relies on the blocks being in document order: the start comes from the first chosen block with a
// range and the end from the last, with no minimum or maximum taken. With no such block the result
// is p0.
std::string paragraph_span(const std::vector<Block>& blocks) {
  std::optional<std::uint64_t> first, last;
  for (const Block& b : blocks)
    if (b.chosen && b.para_range) {
      if (!first) first = b.para_range->first;
      last = b.para_range->second;
    }
  return span_label(first.value_or(0), last.value_or(0));
}

// A comment opener followed by # counts anywhere in the text, but the tag words count only on the
// first line, so the same words further down do not make a block changed.
bool is_changed(std::string_view text) {
  if (text.find("{>>#") != std::string_view::npos) return true;
  const std::string_view first = first_line(text);
  for (std::string_view tag : {" rev #", " comments #", " in #", " break-ins #", " break-del #", " fmt #"})
    if (first.find(tag) != std::string_view::npos) return true;
  return false;
}

// `h` comes without its @. The author is looked for in three places in turn: handles on the first
// line, comment ids on that line, then the inline comments of the whole text.
bool by_author(std::string_view text, std::string_view h, const std::unordered_map<std::string, std::string>& authors) {
  const std::string_view first = first_line(text);
  if (names_handle(first, h)) return true;
  std::size_t at = 0;
  while (at < first.size()) {
    std::size_t end = at;
    while (end < first.size() && first[end] != ',' && first[end] != ';' && first[end] != ' ' && first[end] != '\t' &&
           first[end] != '\n' && first[end] != '\r' && first[end] != '\f' && first[end] != '\v')
      ++end;
    const std::string_view token = first.substr(at, end - at);
    // The token "#c12" is looked up as comment "12", because the id alone does not tell whose
    // comment it is.
    if (token.size() > 1 && token.starts_with("#c")) {
      auto it = authors.find(std::string(token.substr(2)));
      if (it != authors.end() && it->second == h) return true;
    }
    at = end + 1;
  }
  std::size_t from = 0;
  while (true) {
    const std::size_t open = text.find("{>>", from);
    if (open == std::string_view::npos) break;
    std::string_view inner = text.substr(open + 3);
    const std::size_t close = inner.find("<<}");
    if (close != std::string_view::npos) inner = inner.substr(0, close);
    // Only the part ahead of the first colon is searched, so a handle mentioned in the wording
    // after it does not count.
    inner = inner.substr(0, inner.find(':'));
    if (names_handle(inner, h)) return true;
    from = open + 3;
  }
  return false;
}

}  // namespace

// Splits at every character other than p and digits, and keeps a piece only if it is one p with
// digits up to its end: "p3-p5" gives 3 and 5, while "p3p4" gives nothing.
std::vector<std::uint64_t> numbers_after(std::string_view s) {
  std::vector<std::uint64_t> out;
  std::size_t at = 0;
  while (at < s.size()) {
    std::size_t end = at;
    while (end < s.size() && (s[end] == 'p' || digit(s[end]))) ++end;
    const std::string_view piece = s.substr(at, end - at);
    if (piece.size() > 1 && piece[0] == 'p') {
      std::size_t k = 1;
      const auto n = digits_at(piece, k);
      if (n && k == piece.size()) out.push_back(*n);
    }
    at = end + 1;
  }
  return out;
}

std::optional<std::string> note_label(std::string_view l) {
  // A definition wrapped in insertion or deletion markup has its bracket behind the opener, so the
  // opener is removed before the test.
  if (l.size() >= 3 && (l.starts_with("{++") || l.starts_with("{--"))) l.remove_prefix(3);
  if (l.size() < 2 || !l.starts_with("[^")) return std::nullopt;
  const std::size_t end = l.find("]:", 2);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(l.substr(2, end - 2));
}

bool names_handle(std::string_view t, std::string_view handle) {
  const std::string needle = "@" + std::string(handle);
  std::size_t at = 0;
  while (true) {
    const std::size_t hit = t.find(needle, at);
    if (hit == std::string_view::npos) return false;
    const std::size_t after = hit + needle.size();
    if (after >= t.size()) return true;
    std::size_t n = 0;
    // Keeps a handle from matching inside a longer one: "@AC" is passed over in "@ACE", and the
    // search goes on after that hit.
    if (!text::is_alnum(text::decode(t, after, n))) return true;
    at = after;
  }
}

std::expected<Selected, std::string> select_blocks(std::string_view body, const std::vector<std::string>& definitions,
                                                   const Select& select, std::uint64_t paragraph_count,
                                                   const std::unordered_map<std::string, ooxml::Element>& comments,
                                                   const Handles& handles) {
  std::vector<Block> blocks = cut(body);
  std::string range;
  std::vector<std::string> changed_notes;
  if (const auto* head = std::get_if<Select::Head>(&select.value)) {
    if (head->count == 0) return std::unexpected(text::fill("INVALID_ARGUMENT: {} needs a count above 0", "head"));
    // Counts blocks, not paragraphs, so a whole table or a joined p3-p5 uses up one. A count past
    // the end chooses everything.
    for (std::size_t i = 0; i < blocks.size() && i < head->count; ++i) blocks[i].chosen = true;
    range = text::fill("head {} ({})", head->count, paragraph_span(blocks));
  } else if (const auto* tail = std::get_if<Select::Tail>(&select.value)) {
    if (tail->count == 0) return std::unexpected(text::fill("INVALID_ARGUMENT: {} needs a count above 0", "tail"));
    // The first test also keeps the unsigned subtraction from wrapping when the count exceeds the
    // blocks. With 10 blocks and a count of 3, indexes 7 to 9 are chosen.
    for (std::size_t i = 0; i < blocks.size(); ++i)
      if (tail->count >= blocks.size() || i >= blocks.size() - tail->count) blocks[i].chosen = true;
    range = text::fill("tail {} ({})", tail->count, paragraph_span(blocks));
  } else if (const auto* ids = std::get_if<Select::Ids>(&select.value)) {
    std::set<std::uint64_t> tables;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> wanted;
    std::vector<std::pair<std::uint64_t, std::string>> labels;
    for (const Select::Item& item : ids->items) {
      if (const auto* t = std::get_if<Select::Table>(&item)) {
        const Block* found = nullptr;
        for (const Block& b : blocks)
          if (b.table_number == t->number) {
            found = &b;
            break;
          }
        if (!found) return std::unexpected(text::fill("ANCHOR_NOT_FOUND: t{} is not a table of this document", t->number));
        tables.insert(t->number);
        // The key is the table's first cell paragraph, which sorts its label in among the
        // paragraph labels. A table without listed cells gets 0.
        labels.emplace_back(found->para_range ? found->para_range->first : 0, text::fill("t{}", t->number));
        continue;
      }
      if (paragraph_count == 0) return std::unexpected(std::string("ANCHOR_NOT_FOUND: the body has no paragraphs"));
      // Paragraph numbers start at 0. The check above keeps this subtraction from wrapping.
      const std::uint64_t last = paragraph_count - 1;
      std::uint64_t s = 0, e = 0;
      if (const auto* r = std::get_if<Select::Range>(&item)) s = r->first, e = r->last;
      else s = std::get<Select::From>(item).first, e = last;
      if (s > last) return std::unexpected(text::fill("ANCHOR_NOT_FOUND: p{} is past the last paragraph p{}", s, last));
      if (e > last) return std::unexpected(text::fill("ANCHOR_NOT_FOUND: p{} is past the last paragraph p{}", e, last));
      wanted.emplace_back(s, e);
      labels.emplace_back(s, span_label(s, e));
    }
    // A number within the count can still have no block of its own. If blocks cover only p3 and
    // p5, a request for p4 overlaps neither, `before` ends as 3 and the error points to p3. A
    // range that overlaps at least one block passes.
    if (!wanted.empty() && !blocks.empty())
      for (const auto& [s, e] : wanted) {
        bool covered = false;
        std::optional<std::uint64_t> before;
        for (const Block& b : blocks) {
          if (!b.para_range) continue;
          const auto [a, z] = *b.para_range;
          if (a <= e && s <= z) {
            covered = true;
            break;
          }
          if (a < s && (!before || a > *before)) before = a;
        }
        if (!covered && before)
          return std::unexpected(text::fill(
              "ANCHOR_NOT_FOUND: p{} is part of p{} in this view (accepting or rejecting joined them); pick p{}, or read the tracked view",
              s, *before, *before));
      }
    for (Block& b : blocks) {
      if (b.table_number && tables.contains(*b.table_number)) b.chosen = true;
      // Any overlap takes the whole block, so asking for one cell paragraph brings its entire
      // table.
      if (b.para_range)
        for (const auto& [s, e] : wanted)
          if (b.para_range->first <= e && s <= b.para_range->second) b.chosen = true;
    }
    // Puts the labels in document order whatever the order of the request; being stable, it leaves
    // equal starts as they were asked for.
    std::stable_sort(labels.begin(), labels.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    std::vector<std::string> texts;
    for (auto& [key, label] : labels) texts.push_back(std::move(label));
    for (std::size_t i = 0; i < texts.size(); ++i) range += (i ? ", " : "") + texts[i];
  } else {
    const auto& changed = std::get<Select::Changed>(select.value);
    std::unordered_map<std::string, std::string> comment_authors;
    // Lets by_author go from a comment id to a handle. Comments without an author, or whose author
    // has no handle, are left out and cannot match by id.
    for (const auto& [id, c] : comments)
      if (const auto a = c.attr("author"))
        if (auto h = handles.of(*a)) comment_authors.emplace(id, std::move(*h));
    const auto chosen = [&](std::string_view t) {
      if (!is_changed(t)) return false;
      if (!changed.by) return true;
      // Only the handle form can be compared with the text, so any other name chooses nothing and
      // the range reads "none".
      if (!changed.by->starts_with('@')) return false;
      return by_author(t, std::string_view(*changed.by).substr(1), comment_authors);
    };
    for (Block& b : blocks) b.chosen = chosen(b.text);
    // Definitions pass the same test as blocks. Their labels are kept so that a changed note is
    // returned even when no chosen block cites it.
    for (const std::string& d : definitions)
      if (chosen(d))
        if (auto label = note_label(d)) changed_notes.push_back(std::move(*label));
    std::vector<std::string> items;
    for (const Block& b : blocks) {
      if (!b.chosen) continue;
      // Tested first because a table can have a paragraph range as well.
      if (b.table_number) items.push_back(text::fill("t{}", *b.table_number));
      else if (b.para_range) items.push_back(span_label(b.para_range->first, b.para_range->second));
    }
    for (const std::string& n : changed_notes) items.push_back(text::fill("[^{}]", n));
    std::string list;
    for (std::size_t i = 0; i < items.size(); ++i) list += (i ? ", " : "") + items[i];
    if (list.empty()) list = "none";
    range = text::fill("changed{} ({})", changed.by ? " by " + *changed.by : std::string(), list);
  }
  Selected out;
  std::optional<std::string> in_force, written;
  for (Block& b : blocks) {
    // Skipped blocks still update the page line, so a chosen block shows the page it is on. If
    // page 2 starts at a skipped block and the next two are chosen, the line goes before the first
    // of them, and the reset keeps it from being repeated before the second.
    if (b.page_marker) in_force = b.page_marker;
    if (!b.chosen) continue;
    if (in_force && in_force != written) {
      out.text += *in_force + "\n\n";
      written = in_force;
    }
    in_force.reset();
    out.text += b.text + "\n\n";
  }
  while (!out.text.empty() && out.text.back() == '\n') out.text.pop_back();
  // These are views into out.text, so that string must not change until the definitions have been
  // picked.
  std::set<std::string_view> cited;
  for (std::size_t at = out.text.find("[^"); at != std::string::npos; at = out.text.find("[^", at + 2)) {
    const std::size_t end = out.text.find(']', at + 2);
    if (end == std::string::npos) break;
    cited.insert(std::string_view(out.text).substr(at + 2, end - at - 2));
  }
  for (const std::string& d : definitions) {
    const auto label = note_label(d);
    if (!label) continue;
    const bool listed = std::find(changed_notes.begin(), changed_notes.end(), *label) != changed_notes.end();
    if (listed || cited.contains(*label)) out.definitions.push_back(d);
  }
  out.range = std::move(range);
  return out;
}

}  // namespace markdown::from_docx::agent
