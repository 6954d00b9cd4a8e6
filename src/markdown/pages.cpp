/*
 * Inserts "page N of M" marker comments into Markdown by finding where its lines occur in the text
 * of the pages. Both sides are reduced to lower-case letters and digits, so markup, spacing and
 * punctuation do not hinder a match. Each Markdown line first loses its images, link definitions
 * and inline markup, then its opening letters are searched for from a cursor that only moves
 * forward through the joined letters of the pages. The page of the match decides whether a marker
 * goes before the line. The Markdown lines themselves come out unchanged and in order.
 */
#include "markdown/pages.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "markdown/extensions.h"
#include "markdown/from_docx/text.h"
#include "util/ascii.h"

namespace markdown::pages {
namespace {

namespace text = from_docx::text;

using Span = std::pair<std::size_t, std::size_t>;  // [start, end) bytes

// How many page letters past the cursor a search may cover; a match has to end inside this
// stretch. It bounds the work per line and keeps a stray match from throwing the cursor far ahead.
constexpr std::size_t WINDOW = 20000;

// Names are compared after lower-casing, so entries must be lower case. An unlisted name leaves
// its "<" as ordinary text.
constexpr std::array<std::string_view, 52> TAGS = {
    "a",      "abbr", "b",   "bdi",  "bdo",     "big",  "blockquote", "br",     "center", "cite", "code",
    "col",    "colgroup", "data", "dd", "del",  "details", "dfn",     "div",    "dl",     "dt",   "em",
    "font",   "h1",   "h2",  "h3",   "h4",      "h5",   "h6",         "hr",     "i",      "img",  "ins",
    "kbd",    "li",   "mark", "ol",  "p",       "pre",  "q",          "s",      "samp",   "small", "span",
    "strong", "sub",  "summary", "sup", "table", "u",   "ul",         "wbr",
};

// Appends rather than replaces, which lets paginate join the pages into one string. "Ab-1" adds
// "ab1".
void append_letters(std::string_view s, std::u32string& out) {
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      const char c = static_cast<char>(b);
      if (c >= 'A' && c <= 'Z') out.push_back(static_cast<char32_t>(c - 'A' + 'a'));
      else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out.push_back(static_cast<char32_t>(c));
      ++i;
      continue;
    }
    std::size_t n = 0;
    const char32_t c = text::decode(s, i, n);
    // Lower-casing can turn one character into several code points, so the result is decoded in a
    // loop instead of being taken as a single one.
    if (text::is_alnum(c)) {
      const std::string low = text::lower(s.substr(i, n));
      for (std::size_t j = 0; j < low.size();) {
        std::size_t k = 0;
        out.push_back(text::decode(low, j, k));
        j += k;
      }
    }
    i += n;
  }
}

// Byte offsets where each line starts.
std::vector<std::size_t> line_starts(std::string_view s) {
  // A text ending in a line feed gets a last entry equal to its size: "a\n" gives 0 and 2.
  std::vector<std::size_t> out{0};
  for (std::size_t i = 0; i < s.size(); ++i)
    if (s[i] == '\n') out.push_back(i + 1);
  return out;
}

// A leading "---" metadata block, blanked for the parser (line feeds kept).
std::optional<std::size_t> metadata_end(std::string_view s) {
  if (!s.starts_with("---\n") && s != "---") return std::nullopt;
  // at is the line feed before the line under test. For "---\na: 1\n---\nx" it is 3, then 8, and
  // the result is 13, the offset just past the closing line. Without a closing line there is no
  // block and nothing gets blanked.
  std::size_t at = s.find('\n');
  while (at != std::string_view::npos && at < s.size()) {
    const std::size_t start = at + 1;
    const std::size_t nl = s.find('\n', start);
    const std::string_view l = text::trim_end(s.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (l == "---" || l == "...") return nl == std::string_view::npos ? s.size() : nl + 1;
    at = nl;
  }
  return std::nullopt;
}

// Single-line link reference definitions at block starts: "[label]: dest".
void reference_definitions(std::string_view s, std::vector<Span>& out) {
  // True at the start of the text, after a blank line and after another definition, so definitions
  // may follow each other directly but cannot interrupt a paragraph.
  bool block_start = true;
  std::size_t at = 0;
  bool fence = false;
  while (at < s.size()) {
    const std::size_t nl = s.find('\n', at);
    const std::size_t end = nl == std::string_view::npos ? s.size() : nl + 1;
    const std::string_view l = s.substr(at, end - at);
    const std::string_view t = text::trim(l);
    if (t.starts_with("```") || t.starts_with("~~~")) fence = !fence;
    bool definition = false;
    if (!fence && block_start) {
      std::size_t i = 0;
      while (i < l.size() && i < 3 && l[i] == ' ') ++i;
      if (i < l.size() && l[i] == '[') {
        // A backslash takes the next character with it, so an escaped bracket does not end the
        // label.
        std::size_t j = i + 1;
        while (j < l.size() && l[j] != ']' && l[j] != '[' && l[j] != '\n') j += l[j] == '\\' ? 2 : 1;
        // Label and destination must both hold something other than white space. A footnote line
        // such as "[^1]: note" fits this pattern too, and its span is then skipped like the
        // others.
        if (j + 1 < l.size() && j > i + 1 && l[j] == ']' && l[j + 1] == ':' &&
            !text::trim(l.substr(i + 1, j - i - 1)).empty() && !text::trim(l.substr(j + 2)).empty())
          definition = true;
      }
    }
    if (definition) out.emplace_back(at, end);
    block_start = definition || t.empty();
    at = end;
  }
}

// Byte ranges of md that must not take part in the search: definitions come from a text scan, as
// cmark leaves no node for them, and images from the parsed tree.
std::vector<Span> skip_spans(std::string_view md) {
  std::vector<Span> spans;
  // The copy keeps the length and the line feeds of md, so line and column numbers from the parser
  // also hold for md.
  std::string fed(md);
  if (const auto meta = metadata_end(md))
    for (std::size_t i = 0; i < *meta; ++i)
      if (fed[i] != '\n') fed[i] = ' ';
  reference_definitions(fed, spans);
  // Must come before the lookups below: an extension that is not registered is not found and would
  // be left out without notice.
  extensions::ensure_registered();
  cmark_parser* parser = cmark_parser_new(CMARK_OPT_FOOTNOTES);
  for (const char* name : {"table", "strikethrough", "tasklist"})
    if (cmark_syntax_extension* e = cmark_find_syntax_extension(name)) cmark_parser_attach_syntax_extension(parser, e);
  cmark_parser_feed(parser, fed.data(), fed.size());
  cmark_node* root = cmark_parser_finish(parser);
  const std::vector<std::size_t> starts = line_starts(md);
  const auto offset = [&](int line, int column) -> std::optional<std::size_t> {
    if (line < 1 || column < 1 || static_cast<std::size_t>(line) > starts.size()) return std::nullopt;
    const std::size_t o = starts[static_cast<std::size_t>(line) - 1] + static_cast<std::size_t>(column) - 1;
    return std::min(o, md.size());
  };
  cmark_iter* it = cmark_iter_new(root);
  cmark_event_type ev;
  while ((ev = cmark_iter_next(it)) != CMARK_EVENT_DONE) {
    if (ev != CMARK_EVENT_ENTER) continue;
    cmark_node* n = cmark_iter_get_node(it);
    if (cmark_node_get_type(n) != CMARK_NODE_IMAGE) continue;
    const auto a = offset(cmark_node_get_start_line(n), cmark_node_get_start_column(n));
    const auto b = offset(cmark_node_get_end_line(n), cmark_node_get_end_column(n));
    if (!a || !b || *b < *a) continue;
    // The end column names the last byte of the image, while a Span ends one past it.
    std::size_t end = std::min(*b + 1, md.size());
    if (md.substr(end, 2) == "[]") end += 2;
    spans.emplace_back(*a, end);
  }
  // cmark_parser_finish hands the tree to the caller, so it needs its own free besides the
  // parser's.
  cmark_iter_free(it);
  cmark_node_free(root);
  cmark_parser_free(parser);
  // visible walks the spans with an index that only advances, and definitions were added ahead of
  // the images.
  std::sort(spans.begin(), spans.end());
  return spans;
}

// at is the offset of "<". On success close is the offset of the first ">" after the name, even
// one inside a quoted attribute value. "</B>" gives name "b" and close 3.
bool tag_start(std::string_view s, std::size_t at, std::size_t& close) {
  std::size_t i = at + 1;
  if (i < s.size() && s[i] == '/') ++i;
  const std::size_t name_at = i;
  while (i < s.size() && ((s[i] >= 'a' && s[i] <= 'z') || (s[i] >= 'A' && s[i] <= 'Z') ||
                          (s[i] >= '0' && s[i] <= '9') || s[i] == '-'))
    ++i;
  if (i == name_at || i >= s.size()) return false;
  if (std::string_view("\t\n\f\r />").find(s[i]) == std::string_view::npos) return false;
  const std::string name = util::ascii::lower(s.substr(name_at, i - name_at));
  if (std::find(TAGS.begin(), TAGS.end(), name) == TAGS.end()) return false;
  close = s.find('>', i);
  return close != std::string_view::npos;
}

// Drops inline markup whose text a page would not show. "[Go](a.md) now[^1]" becomes "[Go] now";
// the brackets left over vanish later in letters.
std::string clean(std::string_view s) {
  std::string out;
  std::size_t i = 0;
  // Leaves i alone when the closing mark is missing, so the caller falls through and keeps the
  // opening mark as plain text.
  const auto skip_to = [&](std::string_view close, std::size_t from) {
    const std::size_t at = s.find(close, from);
    if (at == std::string_view::npos) return false;
    i = at + close.size();
    return true;
  };
  while (i < s.size()) {
    const std::string_view rest = s.substr(i);
    if (rest.starts_with("](")) {
      const std::size_t at = s.find(')', i + 2);
      if (at != std::string_view::npos) {
        out.push_back(']');
        i = at + 1;
        continue;
      }
    } else if (rest.starts_with("{>>")) {
      if (skip_to("<<}", i + 3)) continue;
    } else if (rest.starts_with("[^")) {
      if (skip_to("]", i + 2)) continue;
    } else if (rest[0] == '<') {
      // Tested ahead of comments and tags because the address inside the angle brackets is itself
      // visible text and has to be kept.
      const std::size_t gt = s.find('>', i + 1);
      if (gt != std::string_view::npos && gt > i + 1 && autolink(s.substr(i + 1, gt - i - 1))) {
        out.append(s.substr(i + 1, gt - i - 1));
        i = gt + 1;
        continue;
      }
      if (rest.starts_with("<!--")) {
        if (skip_to("-->", i + 4)) continue;
      } else {
        std::size_t close = 0;
        if (tag_start(s, i, close)) {
          i = close + 1;
          continue;
        }
      }
    }
    out.push_back(s[i]);
    ++i;
  }
  return out;
}

// The text of a line outside the skip spans.
std::string visible(std::string_view md, std::size_t start, std::size_t end, const std::vector<Span>& spans,
                    std::size_t& first_span) {
  while (first_span < spans.size() && spans[first_span].second <= start) ++first_span;
  // first_span lives in the caller and never goes back, so lines must be asked for in ascending
  // order.
  std::string kept;
  std::size_t at = start;
  for (std::size_t k = first_span; k < spans.size() && spans[k].first < end; ++k) {
    const auto [a, b] = spans[k];
    // Skips a span already covered by an earlier one, such as an image nested in another.
    if (b <= at) continue;
    if (a > at) kept.append(md.substr(at, a - at));
    // A span running past the line is cut at its end; it stays current, so the next line skips the
    // rest.
    at = std::max(at, std::min(b, end));
  }
  if (at < end) kept.append(md.substr(at, end - at));
  return kept;
}

// Picks the first cell with content, so letters of neighbouring cells are not run together in the
// search. "|  | a | b |" gives " a ". The row must begin with a pipe, as scanning starts at offset
// 1.
std::string table_cell(std::string_view t) {
  std::vector<std::string_view> cells;
  std::size_t cell_start = 1;
  for (std::size_t i = 1; i < t.size(); ++i) {
    if (t[i] == '\\') {
      ++i;
      continue;
    }
    if (t[i] == '|') {
      cells.push_back(t.substr(cell_start, i - cell_start));
      cell_start = i + 1;
    }
  }
  for (std::string_view c : cells)
    if (!text::all_ws(c)) return std::string(c);
  // Content after the last pipe serves rows without a closing one: "| x" gives " x". The min keeps
  // substr in range for an empty row.
  const std::string_view after = t.substr(std::min(cell_start, t.size()));
  if (!text::all_ws(after)) return std::string(after);
  return {};
}

}  // namespace

std::u32string letters(std::string_view s) {
  std::u32string out;
  append_letters(s, out);
  return out;
}

// White space or the line's end must follow the mark: "12) x" and a bare "-" are items, "1.5" and
// "**bold" are not.
bool list_item(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  if (i >= line.size()) return false;
  std::size_t end = i;
  if (line[i] == '-' || line[i] == '*' || line[i] == '+') {
    end = i + 1;
  } else {
    while (end < line.size() && line[end] >= '0' && line[end] <= '9') ++end;
    if (end == i || end >= line.size() || (line[end] != '.' && line[end] != ')')) return false;
    ++end;
  }
  const std::string_view rest = line.substr(end);
  return rest.empty() || rest == "\n" || rest[0] == ' ' || rest[0] == '\t';
}

// Expects the text between the angle brackets, without them. Empty text is refused, as it has
// neither a colon nor an "@".
bool autolink(std::string_view t) {
  for (const char c : t) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || c == ' ' || c == '<' || u == 0x7F) return false;
  }
  const std::size_t colon = t.find(':');
  // "mailto:x" has its colon at 6 and passes; "c:x" has it at 1, too short for a scheme, and goes
  // on to the mail test, as does a scheme with a bad character.
  if (colon != std::string_view::npos && colon >= 2 && colon <= 32) {
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    bool ok = letter(t[0]);
    for (std::size_t i = 0; i < colon && ok; ++i) {
      const char c = t[i];
      ok = letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    }
    if (ok) return true;
  }
  const std::size_t at = t.find('@');
  if (at == std::string_view::npos || at == 0 || at + 1 >= t.size()) return false;
  const auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
  for (std::size_t i = 0; i < at; ++i)
    if (!alnum(t[i]) && std::string_view(".!#$%&'*+/=?^_`{|}~-").find(t[i]) == std::string_view::npos) return false;
  // A second "@" fails here, while a domain without a dot passes.
  for (std::size_t i = at + 1; i < t.size(); ++i)
    if (!alnum(t[i]) && t[i] != '-' && t[i] != '.') return false;
  return true;
}

std::string paginate(std::string_view md, const std::vector<std::string>& page_texts) {
  if (page_texts.empty()) return std::string(md);
  std::u32string page_letters;
  // Zero-based page of each letter in page_letters. Pages "Ab" and "c" give "abc" and 0, 0, 1.
  std::vector<std::uint32_t> page_of;
  for (std::size_t p = 0; p < page_texts.size(); ++p) {
    const std::size_t before = page_letters.size();
    append_letters(page_texts[p], page_letters);
    // resize fills only the new entries with p, leaving earlier pages as they are. A page without
    // letters gets no entry, so no line can be matched to it.
    page_of.resize(page_letters.size(), static_cast<std::uint32_t>(p));
    (void)before;
  }
  const std::size_t total = page_texts.size();
  const std::vector<Span> spans = skip_spans(md);
  const std::size_t m = page_letters.size();
  std::string out = from_docx::text::fill("<!-- page 1 of {} -->\n\n", total);
  // cursor is an index into page_letters; current is the zero-based page of the last marker
  // written.
  std::size_t cursor = 0, current = 0, first_span = 0;
  bool block_start = true, list_region = false;
  std::optional<std::pair<char, std::size_t>> fence;
  std::string held;
  // Finds the first place at or after the cursor where the first k letters of l occur, or nothing
  // when fewer than k letters remain.
  const auto probe = [&](const std::u32string& l, std::size_t k) -> std::optional<std::size_t> {
    if (k == 0) return std::nullopt;
    const std::size_t e = std::min(cursor + WINDOW, m);
    if (e < k) return std::nullopt;
    for (std::size_t p = cursor; p + k <= e; ++p)
      if (std::equal(l.begin(), l.begin() + static_cast<std::ptrdiff_t>(k), page_letters.begin() + static_cast<std::ptrdiff_t>(p)))
        return p;
    return std::nullopt;
  };
  std::size_t at = 0;
  while (at < md.size()) {
    const std::size_t nl = md.find('\n', at);
    const std::size_t end = nl == std::string_view::npos ? md.size() : nl + 1;
    const std::string_view line = md.substr(at, end - at);
    const std::string_view trimmed = text::trim(line);
    const std::size_t line_at = at;
    at = end;
    // Comment lines such as "<!-- p3 -->" are held back until the next other line, so that a page
    // marker lands before them and they stay attached to the block they precede.
    if (((block_start && !fence) || !held.empty()) && trimmed.size() >= 5 && trimmed.starts_with("<!-- ") &&
        trimmed.size() > 6 && (trimmed[5] == 'p' || trimmed[5] == 't') && trimmed[6] >= '0' && trimmed[6] <= '9' &&
        trimmed.ends_with("-->")) {
      held.append(line);
      block_start = true;
      fence.reset();
      continue;
    }
    // Read before the fence state changes: the opening line is not code and may get a marker
    // before it, while the closing line still counts as code.
    bool code = fence.has_value();
    {
      std::size_t run = 0;
      const char c = trimmed.empty() ? '\0' : trimmed[0];
      if (c == '`' || c == '~')
        while (run < trimmed.size() && trimmed[run] == c) ++run;
      if (run >= 3) {
        if (fence) {
          // A fence closes only on the same character, a run at least as long and nothing after
          // it; a fence of four is not closed by three.
          if (c == fence->first && run >= fence->second && text::all_ws(trimmed.substr(run))) fence.reset();
        } else if (block_start) {
          fence = std::pair{c, run};
        }
      }
    }
    // Further items and indented lines keep the list going, and blank lines do not end it, so no
    // marker splits a list. The first item is not a continuation and can have one before it.
    const bool continuation =
        list_region && (list_item(line) || (!line.empty() && (line[0] == ' ' || line[0] == '\t') && !text::all_ws(line)));
    std::optional<std::size_t> line_page;
    {
      std::string vis(text::trim(visible(md, line_at, end, spans, first_span)));
      if (!vis.empty() && vis[0] == '|') vis = table_cell(vis);
      const std::u32string l = letters(clean(vis));
      const std::size_t n = l.size();
      if (n > 0) {
        std::optional<std::size_t> p;
        if (!trimmed.empty() && trimmed[0] == '|') {
          const std::size_t k2 = std::min<std::size_t>(n, 12);
          // The shorter prefix can occur earlier than the longer one, and for table rows the
          // earlier place wins.
          const auto a = probe(l, std::min<std::size_t>(n, 24));
          const auto b = probe(l, k2);
          if (a && b) p = std::min(*a, *b);
          else p = a ? a : b;
          // Passes only the short prefix, since just one cell of the row was searched for.
          if (p) cursor = *p + k2;
        } else {
          // Up to 24 letters are tried first as the more telling match; 12 serve when the line and
          // the page text differ further on.
          p = probe(l, std::min<std::size_t>(n, 24));
          if (!p) p = probe(l, std::min<std::size_t>(n, 12));
          if (p) {
            // Extends the match as far as the letters agree, so the cursor ends behind this line's
            // text and a repeated sentence is next found at its later occurrence.
            std::size_t same = 0;
            while (same < n && *p + same < m && l[same] == page_letters[*p + same]) ++same;
            cursor = *p + same;
          }
        }
        // A line that runs over a page break counts for the page it starts on.
        if (p) line_page = page_of[*p];
      }
    }
    // Markers never go backwards or inside a block. A break within a paragraph is marked before
    // the next eligible block found on a later page. Going from page 1 straight to a match on page
    // 3 writes only the marker for page 3.
    if (block_start && line_page && *line_page > current && !code && !continuation) {
      out += from_docx::text::fill("<!-- page {} of {} -->\n\n", *line_page + 1, total);
      current = *line_page;
    }
    out += held;
    held.clear();
    out.append(line);
    if (text::all_ws(line)) {
      // A blank line inside a fence does not start a block. list_region is left as it is here.
      block_start = !fence;
    } else {
      block_start = false;
      list_region = list_item(line) || continuation;
    }
  }
  // Held lines at the end of the text have no following line to carry them out.
  out += held;
  return out;
}

}  // namespace markdown::pages
