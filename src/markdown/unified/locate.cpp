/*
 * Finds the place of each changed block: a line of one of two Markdown texts, or a paragraph of
 * one of two Word documents. In both cases build_with yields the hunks and a list of blocks, and a
 * forward cursor per side matches those blocks in order, so repeated text resolves to successive
 * places. Word matching compares letters and digits only, so Markdown syntax, blanks and
 * punctuation do not count. Search holds the state of one side: next must run over the blocks in
 * order, and first_change refines the result of the latest next call.
 */
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "document_comparer/whole_document.h"
#include "inspect/opened.h"
#include "markdown/diff/diff.h"
#include "markdown/unified/unified.h"

namespace markdown::unified {

namespace {

// The views point into text, so the string must outlive them. "a\r\nb\n" gives "a" and "b": one
// closing newline ends the last line and does not open another.
std::vector<std::string_view> side_lines(const std::string& text) {
  std::vector<std::string_view> lines;
  std::string_view t = text;
  if (t.ends_with('\n')) t.remove_suffix(1);
  // Tests text and not t, so a text of a single newline still counts as one empty line, while an
  // empty text has none.
  if (text.empty()) return lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = t.find('\n', start);
    std::string_view line = t.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

// Comes back empty for a text of newlines alone, which patch_markdown takes as nothing to look
// for.
std::string_view first_line(std::string_view text) {
  while (!text.empty() && text.front() == '\n') text.remove_prefix(1);
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// Drops pictures (their descriptions are no paragraph's text), ruby
// groups (nor are theirs), link targets, footnote references and HTML tags
// from a block text.
std::string strip_inline(std::string_view t) {
  std::string out;
  for (std::size_t i = 0; i < t.size();) {
    if (t.substr(i).starts_with("<ruby>")) {
      const std::size_t close = t.find("</ruby>", i);
      // An unclosed group falls through to the tag case below, which drops the tag and keeps the
      // text after it.
      if (close != std::string_view::npos) {
        i = close + 7;
        continue;
      }
    }
    // Must stand before the link case, which would keep the description. A picture that is
    // unclosed or runs over a newline falls through, and its description stays.
    if (t.substr(i).starts_with("![")) {
      const std::size_t mid = t.find("](", i + 2);
      const std::size_t close = mid == std::string_view::npos ? mid : t.find(')', mid + 2);
      if (close != std::string_view::npos && t.substr(i, close - i).find('\n') == std::string_view::npos) {
        i = close + 1;
        continue;
      }
    }
    // Only the target goes: "[a](b) c" becomes "[a] c", and letters() later discards the brackets.
    // Without a closing parenthesis the rest of the text is dropped.
    if (t.substr(i).starts_with("](")) {
      const std::size_t close = t.find(')', i + 2);
      out += ']';
      i = close == std::string_view::npos ? t.size() : close + 1;
      continue;
    }
    if (t.substr(i).starts_with("[^")) {
      const std::size_t close = t.find(']', i + 2);
      i = close == std::string_view::npos ? t.size() : close + 1;
      continue;
    }
    // The character after "<" must be a slash or an ASCII letter, so the comparison in "a < b" is
    // kept as text.
    if (t[i] == '<' && i + 1 < t.size() &&
        (t[i + 1] == '/' || (t[i + 1] >= 'a' && t[i + 1] <= 'z') || (t[i + 1] >= 'A' && t[i + 1] <= 'Z'))) {
      const std::size_t close = t.find('>', i + 1);
      // An autolink ("<https://…>", "<name@host>") shows its address.
      const std::string_view inner = t.substr(i + 1, close == std::string_view::npos ? 0 : close - i - 1);
      // inner is empty when no ">" follows, so this branch is taken only where close is a real
      // position.
      if (inner.find_first_of(":@") != std::string_view::npos && inner.find_first_of(" \t\n<") == std::string_view::npos) {
        out += inner;
        i = close + 1;
        continue;
      }
      i = close == std::string_view::npos ? t.size() : close + 1;
      continue;
    }
    out += t[i];
    ++i;
  }
  return out;
}

MarkdownError read_error(std::string message) { return MarkdownError{MarkdownError::Kind::Read, std::move(message)}; }
MarkdownError write_error(std::string message) { return MarkdownError{MarkdownError::Kind::Write, std::move(message)}; }

}  // namespace

MarkdownOptions plain_options() {
  MarkdownOptions o;
  o.agent_view = false;
  o.track_changes = ChangeView::All;
  o.comments = true;
  o.dates = false;
  o.page_markers = true;
  return o;
}

// Pairs the hunks with the changed entries of the list by order alone, the first with the first
// and so on, then looks for the block's first line on the side the hunk belongs to.
Patch patch_markdown(std::string_view old_text, std::string_view new_text, const PatchOptions& options) {
  const std::string marked = diff::diff_markdown(old_text, new_text);
  auto [patch, list] = build_with(marked, options, std::nullopt);
  // The line views below refer to these strings, which therefore have to live until the loop ends.
  const std::string old_norm = diff::crlf_to_lf(old_text), new_norm = diff::crlf_to_lf(new_text);
  const auto old_lines = side_lines(old_norm);
  const auto new_lines = side_lines(new_norm);
  std::size_t old_cursor = 0, new_cursor = 0;
  std::size_t next_entry = 0;
  for (Hunk& h : patch.hunks) {
    while (next_entry < list.size() && !list[next_entry].changed) ++next_entry;
    if (next_entry == list.size()) break;
    const Paragraphs& entry = list[next_entry++];
    const auto& lines = h.removed ? old_lines : new_lines;
    std::size_t& cursor = h.removed ? old_cursor : new_cursor;
    const std::string_view line = first_line(h.removed ? entry.old_text : entry.new_text);
    // The entry is already used up at this point, so the next hunk still gets its own entry. This
    // hunk's locator stays as build_with left it.
    if (line.empty()) continue;
    // The cursor moves only on a match, so a line that is not found costs later hunks nothing. If
    // the same line stands at 3 and 9, the first hunk gets 3 and leaves the cursor at index 3, and
    // the next one finds 9.
    for (std::size_t i = cursor; i < lines.size(); ++i) {
      if (lines[i] == line) {
        h.locator.at = Locator::Line{i + 1};
        cursor = i + 1;
        break;
      }
    }
  }
  // The binding names a part of the pair from build_with; the explicit move hands it over without
  // a copy.
  return std::move(patch);
}

// Copies the original bytes of each kept character, so case and accents still count in
// comparisons. "1. Foo bar" becomes "1Foobar".
std::string letters(std::string_view text) {
  std::string out;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  // ICU's U8_NEXT works with 32-bit offsets, so the length is capped and text beyond the cap is
  // ignored.
  const auto n = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
  for (std::int32_t i = 0; i < n;) {
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    // U8_NEXT gives a negative value for ill-formed UTF-8, and those bytes are skipped. The
    // numeric type also admits characters such as fractions.
    if (c >= 0 && (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || u_isdigit(c) ||
                   u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE)) {
      out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  return out;
}

// Search scans this list forward, so its order decides which of several equal paragraphs is found
// first. Each index comes from the paragraph's own story and is not the position in the list.
std::expected<std::vector<WordParagraph>, MarkdownError> word_paragraphs(std::string_view docx) {
  auto body = inspect::paragraphs(docx);
  if (!body) return std::unexpected(read_error(body.error().display()));
  auto stories = inspect::stories(docx);
  if (!stories) return std::unexpected(read_error(stories.error().display()));
  std::vector<WordParagraph> out;
  for (const auto& p : *body) out.push_back({letters(p.text), "body", p.index});
  for (const auto& story : *stories) {
    for (const auto& p : story.paragraphs) out.push_back({letters(p.text), story.id, p.index});
  }
  return out;
}

std::optional<std::pair<std::string, std::size_t>> Search::next(std::string_view block_text) {
  // A side with nothing to show has no paragraph, and the cursor stays where it was.
  if (!visible(block_text)) return std::nullopt;
  std::string_view t = block_text;
  while (!t.empty() && t.front() == '\n') t.remove_prefix(1);
  // A list item's marker is the paragraph's numbering, or, where the
  // paragraph holds its number as typed text ("1.<tab>…"), its text.
  const std::string typed = letters(strip_inline(t));
  t.remove_prefix(diff::marker_len(t));
  const std::string stripped = letters(strip_inline(t));
  // One pass, the first paragraph of the best kind: equal to the block;
  // the block begins with it or it begins with the block (a block of
  // several paragraphs, or one that an edit across a paragraph break cut
  // short); it inside the block; the block inside it (the rest of a
  // paragraph that such an edit began).
  enum Kind : int { Equal, Starts, Inside, Holds, None };
  Kind best = None;
  std::size_t match = 0;
  const std::string* matched = &stripped;
  // A smaller Kind is better, and only a strictly better one replaces the match, so ties go to the
  // earliest paragraph. The scan runs to the end of the document unless an equal paragraph stops
  // it.
  for (std::size_t i = cursor; i < paragraphs.size() && best != Equal; ++i) {
    const std::string& l = paragraphs[i].letters;
    for (const std::string* k : {&stripped, &typed}) {
      const std::string& key = *k;
      // An empty string is a prefix of every other, so empty keys and paragraphs would match
      // everywhere.
      if (l.empty() || key.empty() || (k == &typed && typed == stripped)) continue;
      Kind kind = None;
      if (l == key) {
        kind = Equal;
      } else if (key.starts_with(l) || l.starts_with(key)) {
        kind = Starts;
      } else if (best > Inside && l.size() < key.size() && key.find(l) != std::string::npos) {
        kind = Inside;
      } else if (best > Holds && l.size() > key.size() && l.find(key) != std::string::npos) {
        kind = Holds;
      }
      if (kind < best) {
        best = kind;
        match = i;
        matched = k;
      }
    }
  }
  // Nothing fits, for instance when the block has no letters: answer with the paragraph matched
  // last, or the first one if there was none, and leave the cursor alone.
  if (best == None) {
    if (paragraphs.empty()) return std::nullopt;
    return std::make_pair(paragraphs[last].story, paragraphs[last].index);
  }
  // The cursor moves past the paragraphs the block covers whole; one it
  // covers in part may hold the next block too.
  const std::string& key = *matched;
  const std::string& l = paragraphs[match].letters;
  std::size_t next = match;
  // False when the paragraph is longer than the block. The cursor then stays on it: after block
  // "Alpha" matched "AlphaBeta", a following block "Beta" can still be found there.
  if (l.size() <= key.size()) {
    std::size_t at = key.find(l) + l.size();
    next = match + 1;
    // With key "AlphaBetaGamma" and paragraphs "Alpha", "Beta", "Gamma", at goes 5, 9, 14 and the
    // cursor ends behind all three. Empty paragraphs between them are passed over.
    while (next < paragraphs.size() && at < key.size()) {
      const std::string& n = paragraphs[next].letters;
      if (n.empty()) {
        ++next;
        continue;
      }
      if (key.compare(at, n.size(), n) != 0) break;
      at += n.size();
      ++next;
    }
  }
  cursor = next;
  last = match;
  return std::make_pair(paragraphs[match].story, paragraphs[match].index);
}

// Counts the letters before the change against the lengths of the paragraphs from last on, within
// one story. It is meaningful only right after next() for the same block, and gives an empty story
// if there are no paragraphs.
std::pair<std::string, std::size_t> Search::first_change(std::string_view before) const {
  std::size_t k = last;
  if (k >= paragraphs.size()) return {};
  std::string_view t = before;
  while (!t.empty() && t.front() == '\n') t.remove_prefix(1);
  t.remove_prefix(diff::marker_len(t));
  const std::string key = letters(strip_inline(t));
  std::string_view tail = t;
  while (!tail.empty() && (tail.back() == ' ' || tail.back() == '\t')) tail.remove_suffix(1);
  // Looked up in the raw text, because strip_inline removes "<br>" and letters() the other two.
  const bool boundary = tail.ends_with('|') || tail.ends_with('\n') || tail.ends_with("<br>");
  std::size_t used = 0;
  for (std::size_t i = k; i < paragraphs.size() && paragraphs[i].story == paragraphs[k].story; ++i) {
    const std::size_t n = paragraphs[i].letters.size();
    if (n == 0) continue;
    k = i;
    // With paragraphs of 5 and 4 letters, 7 letters before the change lead to the second, since 5
    // + 4 exceeds 7. Exactly 5 stay in the first, unless a boundary follows them.
    if (used + n > key.size() || (used + n == key.size() && !boundary)) break;
    used += n;
    if (used == key.size()) {
      // The change begins at the next paragraph with letters.
      for (std::size_t j = i + 1; j < paragraphs.size() && paragraphs[j].story == paragraphs[i].story; ++j) {
        if (!paragraphs[j].letters.empty()) return {paragraphs[j].story, paragraphs[j].index};
      }
      break;
    }
  }
  return {paragraphs[k].story, paragraphs[k].index};
}

// The converted redline supplies the hunks, while the old and new documents supply only the
// paragraphs to locate them in. The first failing step ends the work with its error.
std::expected<Patch, MarkdownError> patch_word(std::string_view redline, std::string_view old_docx,
                                               std::string_view new_docx,
                                               const std::optional<std::set<std::string>>& known_notes,
                                               const PatchOptions& options) {
  auto md = docx_to_markdown(redline, plain_options());
  if (!md) return std::unexpected(md.error());
  auto [patch, list] = build_with(md->text, options, known_notes);
  auto old_paragraphs = word_paragraphs(old_docx);
  if (!old_paragraphs) return std::unexpected(old_paragraphs.error());
  auto new_paragraphs = word_paragraphs(new_docx);
  if (!new_paragraphs) return std::unexpected(new_paragraphs.error());
  Search old_search{std::move(*old_paragraphs)};
  Search new_search{std::move(*new_paragraphs)};
  for (const Paragraphs& entry : list) {
    // Both searches advance for unchanged blocks too, before the skip below; otherwise the cursors
    // would lag behind and a later hunk could match an earlier paragraph.
    const auto old_at = old_search.next(entry.old_text);
    const auto new_at = new_search.next(entry.new_text);
    if (!entry.changed || entry.hunk >= patch.hunks.size()) continue;
    Hunk& h = patch.hunks[entry.hunk];
    const auto& at = h.removed ? old_at : new_at;
    if (!at) continue;
    const Search& search = h.removed ? old_search : new_search;
    const auto [story, index] = search.first_change(h.removed ? entry.old_before : entry.new_before);
    // Without a story from first_change, the paragraph found for the whole block is used.
    h.locator.at = story.empty() ? Locator::Paragraph{at->first, at->second} : Locator::Paragraph{story, index};
  }
  return std::move(patch);
}

// Derives both sides from the redline itself. A failure to produce either is reported as a Write
// error, unlike the Read errors of word_paragraphs.
std::expected<Patch, MarkdownError> patch_redline(std::string_view redline, const PatchOptions& options) {
  auto old_docx = document_comparer::reject_revisions(redline);
  if (!old_docx) return std::unexpected(write_error(old_docx.error().display()));
  auto new_docx = document_comparer::accept_revisions(redline);
  if (!new_docx) return std::unexpected(write_error(new_docx.error().display()));
  return patch_word(redline, *old_docx, *new_docx, std::nullopt, options);
}

}  // namespace markdown::unified
