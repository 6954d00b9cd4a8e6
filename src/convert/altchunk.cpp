/*
 * Turns the HTML held in altChunk parts into WordprocessingML text and splices it into the main
 * document text. expand_alt_chunks finds each element and loads its part, chunk_html extracts the
 * HTML, and html_to_wml scans that tag by tag, feeding text and tags to a Builder. The Builder
 * keeps stacks of formats, tables and output buffers: text gathers in an open paragraph, flush
 * writes it to the top buffer, and finished cells and tables move down a level. Style rules are
 * collected before the scan, since start looks them up for each opening tag.
 */
#include "convert/altchunk.h"

#include <algorithm>
#include <cmath>

#include "convert/package_parts.h"
#include "convert/text.h"
#include "edit/watermark.h"

namespace convert::altchunk {
namespace {

using Props = std::map<std::string, std::string, std::less<>>;

// Changes ASCII letters only, so the result has the same byte length as the input. chunk_html and
// html_to_wml rely on this when they search the lowered copy and use the offsets on the original
// text.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Unicode white space, U+00A0 included.
bool ws(char32_t c) { return is_unicode_space(c) || c == 0xA0; }

// Strips white space, U+00A0 included, from both ends. The result is a view into the argument, so
// the text behind it must outlive the result.
std::string_view trim(std::string_view s) {
  while (!s.empty()) {
    std::size_t p = 0;
    if (!ws(next_char(s, p))) break;
    s.remove_prefix(p);
  }
  while (!s.empty()) {
    // Steps back over UTF-8 continuation bytes (binary 10xxxxxx) to the first byte of the last
    // character, so that a multi-byte space is decoded and removed whole.
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t p = start;
    if (!ws(next_char(s, p))) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

// Also true for an empty string.
bool only_ws(std::string_view s) { return trim(s).empty(); }

// Reads a decimal number with at most one leading plus sign; any other character, or no digits,
// gives nothing.
std::optional<std::uint64_t> parse_unsigned(std::string_view v) {
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  // Nineteen digits reach at most 10^19 - 1, which is below 2^64, so the sum below cannot
  // overflow.
  if (v.empty() || v.size() > 19) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

// Rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3.
std::int64_t round_away(float v) {
  const double r = std::round(static_cast<double>(v));
  // The bounds keep the cast inside the 64-bit range, as converting a larger double is undefined.
  // The negated comparison is also true for NaN, which therefore takes the lower bound.
  if (!(r > -9e18)) return -9'000'000'000'000'000'000LL;
  if (!(r < 9e18)) return 9'000'000'000'000'000'000LL;
  return static_cast<std::int64_t>(r);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A complete character format, not a difference from its parent: a child scope starts as a copy
// and apply overwrites only what its declarations mention.
struct Fmt {
  std::optional<std::string> font;
  std::optional<std::uint32_t> size;  // half-points
  bool bold = false, italic = false, underline = false;

  // A property missing from the map keeps the inherited value, while one that is present can also
  // switch a format off: font-weight normal clears the bold that a heading or th sets beforehand.
  void apply(const Props& m) {
    if (auto it = m.find("font-weight"); it != m.end()) {
      auto n = parse_unsigned(it->second);
      // Numeric weights count as bold from 600 up, so 700 is bold and 400 is not.
      bold = it->second == "bold" || (n && *n >= 600);
    }
    if (auto it = m.find("font-style"); it != m.end()) italic = it->second == "italic" || it->second == "oblique";
    if (auto it = m.find("text-decoration"); it != m.end())
      underline = it->second.find("underline") != std::string::npos;
    if (auto it = m.find("font-size"); it != m.end())
      if (auto pt = css_pt(it->second)) size = static_cast<std::uint32_t>(std::clamp<std::int64_t>(round_away(*pt * 2), 0, UINT32_MAX));
    if (auto it = m.find("font-family"); it != m.end()) {
      std::string_view v = it->second;
      // Only the first family of a list is used. Its quotes are stripped next, and if nothing
      // remains the inherited font stays.
      v = trim(v.substr(0, v.find(',')));
      while (!v.empty() && (v.front() == '\'' || v.front() == '"')) v.remove_prefix(1);
      while (!v.empty() && (v.back() == '\'' || v.back() == '"')) v.remove_suffix(1);
      if (!v.empty()) font = std::string(v);
    }
  }

  std::string rpr() const {
    std::string out = "<w:rPr>";
    if (font) {
      const std::string f = edit::watermark::escape(*font);
      out += "<w:rFonts w:ascii=\"" + f + "\" w:hAnsi=\"" + f + "\" w:cs=\"" + f + "\"/>";
    }
    if (bold) out += "<w:b/>";
    if (italic) out += "<w:i/>";
    if (underline) out += "<w:u w:val=\"single\"/>";
    if (size) out += "<w:sz w:val=\"" + std::to_string(*size) + "\"/><w:szCs w:val=\"" + std::to_string(*size) + "\"/>";
    return out + "</w:rPr>";
  }
};

// A stretch of text with the format that was current when it was read, so later changes to the
// format stack do not affect it.
struct Run {
  Fmt fmt;
  std::string text;  // "\n" is a line break
};

// The paragraph being collected. Its properties are fixed as finished XML when it opens, and the
// runs are turned into XML only in flush, once both ends are known and can be trimmed.
struct Para {
  std::string ppr;
  std::vector<Run> runs;
  bool all_blank = true;  // every run is white space or a line break
};

// A finished cell: its content is already WordprocessingML, and span is the number of grid columns
// it covers.
struct Cell {
  std::string xml;
  std::uint64_t span = 1;
};

// A table being read. Its XML is written only at the end, because the column count depends on all
// rows.
struct Table {
  std::vector<std::vector<Cell>> rows;
  // Number of output buffers when the table began. While more than this exist, one of the table's
  // cells is open; see cell_open.
  std::size_t depth = 0;
  bool border = false;
};

// A twip is a twentieth of a point, so 9 points give 180.
std::string twips(float pt) { return std::to_string(round_away(pt * 20)); }

// The character of an HTML named reference beyond the five of XML: the
// Latin-1 names and the typographic ones Word's HTML writes; 0 for others.
char32_t named_char(std::string_view name) {
  // The position in this table is the code point less 0xA0, so the order must not change: "copy"
  // is at index 9 and gives U+00A9. Names are case-sensitive, as Agrave and agrave are different
  // letters.
  static constexpr std::string_view LATIN1[96] = {
      "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",   "ordf",
      "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",   "sup3",   "acute",  "micro",
      "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12", "frac34", "iquest", "Agrave",
      "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",
      "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",
      "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",  "szlig",  "agrave", "aacute",
      "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave",
      "iacute", "icirc",  "iuml",   "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide",
      "oslash", "ugrave", "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml"};
  for (std::size_t i = 0; i < 96; ++i)
    if (LATIN1[i] == name) return static_cast<char32_t>(0xA0 + i);
  static constexpr std::pair<std::string_view, char32_t> OTHERS[] = {
      {"OElig", 0x152},  {"oelig", 0x153},  {"Scaron", 0x160}, {"scaron", 0x161}, {"Yuml", 0x178},
      {"fnof", 0x192},   {"circ", 0x2C6},   {"tilde", 0x2DC},  {"ensp", 0x2002},  {"emsp", 0x2003},
      {"thinsp", 0x2009}, {"zwnj", 0x200C}, {"zwj", 0x200D},   {"lrm", 0x200E},   {"rlm", 0x200F},
      {"ndash", 0x2013}, {"mdash", 0x2014}, {"lsquo", 0x2018}, {"rsquo", 0x2019}, {"sbquo", 0x201A},
      {"ldquo", 0x201C}, {"rdquo", 0x201D}, {"bdquo", 0x201E}, {"dagger", 0x2020}, {"Dagger", 0x2021},
      {"bull", 0x2022},  {"hellip", 0x2026}, {"permil", 0x2030}, {"prime", 0x2032}, {"Prime", 0x2033},
      {"lsaquo", 0x2039}, {"rsaquo", 0x203A}, {"euro", 0x20AC}, {"trade", 0x2122}, {"larr", 0x2190},
      {"uarr", 0x2191},  {"rarr", 0x2192},  {"darr", 0x2193},  {"harr", 0x2194},  {"minus", 0x2212},
      {"infin", 0x221E}, {"ne", 0x2260},    {"le", 0x2264},    {"ge", 0x2265}};
  for (const auto& [n, c] : OTHERS)
    if (n == name) return c;
  return 0;
}

// Replaces character references in a single pass, so the output is not decoded again: the text
// &amp;lt; becomes &lt; and stays so. A reference that is not recognised is copied as written,
// ampersand included.
std::string decode_refs(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == '&') {
      const std::size_t semi = s.find(';', i + 1);
      // Allows up to nine characters between the ampersand and the semicolon, enough for #x10FFFF,
      // and keeps a plain ampersand from pairing with a distant semicolon.
      if (semi != std::string_view::npos && semi - i <= 10) {
        const std::string_view name = s.substr(i + 1, semi - i - 1);
        std::optional<std::string> rep;
        if (name == "lt") rep = "<";
        else if (name == "gt") rep = ">";
        else if (name == "amp") rep = "&";
        else if (name == "quot") rep = "\"";
        else if (name == "apos") rep = "'";
        else if (const char32_t c = named_char(name)) {
          std::string t;
          append_utf8(t, c);
          rep = t;
        } else if (name.size() > 1 && name[0] == '#') {
          std::string_view digits = name.substr(1);
          int base = 10;
          if (!digits.empty() && (digits[0] == 'x' || digits[0] == 'X')) {
            base = 16;
            digits.remove_prefix(1);
          }
          if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
          std::uint64_t cp = 0;
          bool ok = !digits.empty();
          for (char c : digits) {
            const int d = base == 16 ? hex_digit(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
            if (d < 0) {
              ok = false;
              break;
            }
            cp = cp * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
            // Checking after each digit stops at the end of the Unicode range, long before the sum
            // could overflow.
            if (cp > 0x10FFFF) {
              ok = false;
              break;
            }
          }
          // Surrogate values are not characters and have no valid UTF-8 form, so such references
          // stay as text.
          if (ok && !(cp >= 0xD800 && cp <= 0xDFFF)) {
            std::string t;
            append_utf8(t, static_cast<char32_t>(cp));
            rep = t;
          }
        }
        if (rep) {
          out += *rep;
          i = semi + 1;
          continue;
        }
      }
    }
    out += s[i++];
  }
  return out;
}

// Collapses white space (not U+00A0) to single spaces.
std::string collapse(std::string_view s) {
  std::string out;
  bool in = false;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t start = i;
    const char32_t c = next_char(s, i);
    // U+00A0 is excluded explicitly because HTML does not collapse no-break spaces; it is copied
    // like any other character and ends a stretch of white space.
    if (is_unicode_space(c) && c != 0xA0) {
      if (!in) out += ' ';
      in = true;
    } else {
      out.append(s.substr(start, i - start));
      in = false;
    }
  }
  return out;
}

// Strips the start only. A trailing space has to stay, as it may separate this run from the next
// one.
std::string_view ltrim_ws(std::string_view s) {
  while (!s.empty()) {
    std::size_t p = 0;
    if (!ws(next_char(s, p))) break;
    s.remove_prefix(p);
  }
  return s;
}

// Holds the state of one conversion. Tags arrive through start and close, character data through
// text, and a final flush plus end_cell and end_table calls empty the stacks.
struct Builder {
  // Output buffers, innermost last. The first takes the body text and stays for the whole
  // conversion; every open cell adds one on top.
  std::vector<std::string> sinks{std::string()};
  // Open formatting scopes by tag name. The constructor puts a root entry at the bottom, which
  // close does not remove.
  std::vector<std::pair<std::string, Fmt>> fmt_stack;
  std::vector<Table> tables;
  // Column spans of the open cells. It is pushed and popped together with the buffers above the
  // first, so the two stacks must change in step.
  std::vector<std::uint64_t> spans;
  // Empty while no paragraph is open; text and line_break then open one with default properties.
  std::optional<Para> para;
  // Declarations by lower-case selector text, such as p, .note or p.note.
  std::map<std::string, Props, std::less<>> rules;

  Builder() {
    Fmt root;
    root.font = "Times New Roman";
    // 24 half-points are 12 points, the same size css_pt takes for one em.
    root.size = 24;
    fmt_stack.push_back({"#root", root});
  }

  Fmt current() const { return fmt_stack.empty() ? Fmt{} : fmt_stack.back().second; }

  // Copies the rule for one selector over m. Later calls overwrite earlier ones, so the order of
  // calls in start decides which declaration wins.
  void props(std::string_view key, Props& m) const {
    auto it = rules.find(key);
    if (it == rules.end()) return;
    for (const auto& [k, v] : it->second) m[k] = v;
  }

  // Writes out the paragraph still open, then starts a new one from m. A missing top or bottom
  // margin becomes automatic spacing rather than zero.
  void open_para(const Props& m) {
    flush();
    std::string ppr = "<w:spacing";
    auto len = [&](const char* name) -> std::optional<float> {
      auto it = m.find(name);
      if (it == m.end()) return std::nullopt;
      return css_pt(it->second);
    };
    if (auto v = len("margin-top")) ppr += " w:before=\"" + twips(*v) + "\"";
    else ppr += " w:beforeAutospacing=\"1\"";
    if (auto v = len("margin-bottom")) ppr += " w:after=\"" + twips(*v) + "\"";
    else ppr += " w:afterAutospacing=\"1\"";
    // With the auto line rule the value counts 240ths of a line, so 240 is single spacing.
    std::string line = "240";
    if (auto it = m.find("line-height"); it != m.end()) {
      std::string_view v = it->second;
      while (!v.empty() && ws(static_cast<unsigned char>(v.back()))) v.remove_suffix(1);
      if (!v.empty() && v.back() == '%') {
        while (!v.empty() && v.back() == '%') v.remove_suffix(1);
        // css_pt hands back a bare number unchanged, so 150% gives 150 * 2.4 = 360, one and a half
        // lines. Line heights that are not percentages keep 240.
        if (auto x = css_pt(v)) line = std::to_string(round_away(*x * 2.4f));
      }
    }
    ppr += " w:line=\"" + line + "\" w:lineRule=\"auto\"/>";
    // Zero and negative left margins write no indent.
    if (auto v = len("margin-left"); v && *v > 0) ppr += "<w:ind w:left=\"" + twips(*v) + "\"/>";
    if (auto it = m.find("text-align"); it != m.end()) {
      if (it->second == "right") ppr += "<w:jc w:val=\"right\"/>";
      else if (it->second == "justify") ppr += "<w:jc w:val=\"both\"/>";
      else if (it->second == "center") ppr += "<w:jc w:val=\"center\"/>";
    }
    para = Para{ppr, {}};
  }

  void text(std::string_view raw) {
    // References are decoded first so that white space written as a reference collapses too, while
    // a decoded nbsp survives.
    std::string t = collapse(decode_refs(raw));
    if (t.empty()) return;
    if (!para) {
      // Blank text between blocks, such as the indentation of the source, must not create a
      // paragraph.
      if (only_ws(t)) return;
      open_para({});
    }
    if (t.front() == ' ') {
      // Collapsing works on one piece of text at a time, so spaces that meet across a tag are
      // merged here: "a " followed by " b" keeps one space. A space with nothing but blanks before
      // it in the paragraph is dropped as well.
      const bool drop = para->runs.empty() || para->all_blank || para->runs.back().text.ends_with(' ');
      if (drop) {
        t = std::string(ltrim_ws(t));
        if (t.empty()) return;
      }
    }
    para->all_blank = para->all_blank && only_ws(t);
    para->runs.push_back({current(), std::move(t)});
  }

  void line_break() {
    if (!para) open_para({});
    // A run whose whole text is a line feed marks a break. flush writes it as w:br and does not
    // trim it.
    para->runs.push_back({current(), "\n"});
  }

  // Trims the open paragraph at both ends and appends it to the top buffer; without an open
  // paragraph it does nothing. A paragraph with no runs is still written, as an empty w:p. It must
  // run before the buffer stack changes, or the text would land in the wrong cell.
  void flush() {
    if (!para) return;
    Para p = std::move(*para);
    para.reset();
    if (!p.runs.empty()) {
      if (p.runs.front().text != "\n") p.runs.front().text = std::string(ltrim_ws(p.runs.front().text));
      if (p.runs.back().text != "\n") {
        std::string_view v = p.runs.back().text;
        std::string_view kept = v;
        // Trailing white space.
        while (!kept.empty()) {
          std::size_t start = kept.size() - 1;
          while (start > 0 && (static_cast<unsigned char>(kept[start]) & 0xC0) == 0x80) --start;
          std::size_t q = start;
          if (!ws(next_char(kept, q))) break;
          kept.remove_suffix(kept.size() - start);
        }
        p.runs.back().text = std::string(kept);
      }
    }
    std::string& out = sinks.back();
    out += "<w:p><w:pPr>" + p.ppr + "</w:pPr>";
    for (const Run& r : p.runs) {
      // Trimming can leave the first or last run empty.
      if (r.text.empty()) continue;
      out += "<w:r>" + r.fmt.rpr();
      if (r.text == "\n") out += "<w:br/>";
      else out += "<w:t xml:space=\"preserve\">" + edit::watermark::escape(r.text) + "</w:t>";
      out += "</w:r>";
    }
    out += "</w:p>";
  }

  bool cell_open() const { return !tables.empty() && sinks.size() > tables.back().depth; }

  // Closes the innermost cell: flushes its last paragraph into its own buffer, then pops that
  // buffer and its span and files both in the last row of the innermost table.
  void end_cell() {
    flush();
    // The first buffer belongs to the body and must not be popped.
    if (sinks.size() <= 1) return;
    std::string xml = std::move(sinks.back());
    sinks.pop_back();
    std::uint64_t span = 1;
    if (!spans.empty()) {
      span = spans.back();
      spans.pop_back();
    }
    if (!tables.empty()) {
      if (!tables.back().rows.empty()) tables.back().rows.back().push_back({std::move(xml), span});
      return;
    }
    // A cell outside any table: its content joins the text around it.
    sinks.back() += xml;
  }

  // HTML allows the end tags of cells to be left out, so a new cell, a new row or the end of the
  // table closes the open one here.
  void close_open_cell() {
    if (!cell_open()) return;
    for (std::size_t i = fmt_stack.size(); i-- > 0;)
      if (fmt_stack[i].first == "td" || fmt_stack[i].first == "th") {
        // Drops the cell's scope and everything opened inside it, so an unclosed b does not carry
        // over into the next cell.
        fmt_stack.resize(i);
        break;
      }
    end_cell();
  }

  // Writes the innermost table into the buffer below it, which is the enclosing cell's when tables
  // nest. The open cell has to be closed first, while its table is still on the stack.
  void end_table() {
    close_open_cell();
    flush();
    if (tables.empty()) return;
    Table t = std::move(tables.back());
    tables.pop_back();
    // The grid is as wide as the widest row, counted in spans: rows with spans 1+1 and 3 give
    // three columns.
    std::uint64_t cols = 0;
    for (const auto& row : t.rows) {
      std::uint64_t sum = 0;
      for (const Cell& c : row) sum += c.span;
      cols = std::max(cols, sum);
    }
    if (cols == 0) cols = 1;
    // Whole-number division into equal columns: three get 3120 each, and a cell spanning two of
    // them gets 6240. The minimum of one column above avoids division by zero.
    const std::uint64_t width = 9360 / cols;
    std::string out = "<w:tbl><w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/>";
    if (t.border) {
      out += "<w:tblBorders>";
      for (const char* side : {"top", "left", "bottom", "right", "insideH", "insideV"})
        out += std::string("<w:") + side + " w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/>";
      out += "</w:tblBorders>";
    }
    out += "<w:tblLayout w:type=\"fixed\"/></w:tblPr><w:tblGrid>";
    for (std::uint64_t i = 0; i < cols; ++i) out += "<w:gridCol w:w=\"" + std::to_string(width) + "\"/>";
    out += "</w:tblGrid>";
    for (const auto& row : t.rows) {
      out += "<w:tr>";
      for (const Cell& c : row) {
        out += "<w:tc><w:tcPr><w:tcW w:w=\"" + std::to_string(c.span * width) + "\" w:type=\"dxa\"/>";
        if (c.span >= 2) out += "<w:gridSpan w:val=\"" + std::to_string(c.span) + "\"/>";
        out += "</w:tcPr>";
        // WordprocessingML requires a paragraph in a cell, so content without one is replaced by
        // an empty paragraph. The literal search works because flush writes w:p without
        // attributes.
        out += c.xml.find("<w:p>") != std::string::npos ? c.xml : "<w:p/>";
        out += "</w:tc>";
      }
      out += "</w:tr>";
    }
    out += "</w:tbl>";
    sinks.back() += out;
  }

  // Formatting scopes nest at most this deep; deeper ones keep the format
  // of the deepest (so unclosed tags cannot make closing quadratic).
  static constexpr std::size_t MAX_SCOPES = 1024;

  // Takes the format by value: the caller sets the tag's own default, such as bold for th, and the
  // declarations in m are applied on top.
  void push_fmt(const std::string& name, Fmt f, const Props& m) {
    if (fmt_stack.size() >= MAX_SCOPES) return;
    f.apply(m);
    fmt_stack.push_back({name, f});
  }

  // Handles an opening tag. Declarations are layered from weak to strong: the tag name, then for
  // each class word .word and tag.word, then the style attribute. A p with class "A b" looks up p,
  // .a, p.a, .b and p.b.
  void start(const std::string& name, std::string_view tag) {
    Props m;
    props(name, m);
    if (auto cls = attr(tag, "class")) {
      std::string_view rest = *cls;
      while (true) {
        rest = ltrim_ws(rest);
        if (rest.empty()) break;
        std::size_t end = 0;
        while (end < rest.size()) {
          std::size_t q = end;
          if (ws(next_char(rest, q))) break;
          end = q;
        }
        // Lowered because parse_rules stores its selectors in lower case.
        const std::string word = lower(rest.substr(0, end));
        rest.remove_prefix(end);
        props("." + word, m);
        props(name + "." + word, m);
      }
    }
    if (auto style = attr(tag, "style")) {
      // Character references in the value are read first, so that a quoted
      // family (font-family:&quot;Arial&quot;) keeps its name.
      const std::string decoded = decode_refs(*style);
      std::string_view s = decoded;
      while (!s.empty()) {
        const std::size_t semi = s.find(';');
        std::string_view part = s.substr(0, semi);
        s = semi == std::string_view::npos ? std::string_view{} : s.substr(semi + 1);
        const std::size_t colon = part.find(':');
        if (colon == std::string_view::npos) continue;
        // The property name is lowered for lookup; the value keeps its case, which matters for
        // font names. A repeated property keeps the last value.
        m[lower(trim(part.substr(0, colon)))] = std::string(trim(part.substr(colon + 1)));
      }
    }
    const bool heading = name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6';
    if (name == "p" || name == "div" || name == "blockquote" || name == "li" || heading) {
      Fmt f = current();
      if (heading) f.bold = true;
      push_fmt(name, f, m);
      // Margins, alignment and line height come from this tag's own declarations alone; only the
      // character format is inherited through the scope stack.
      open_para(m);
    } else if (name == "br") {
      line_break();
    } else if (name == "table") {
      flush();
      auto b = attr(tag, "border");
      // The buffer count is taken before any cell opens, as cell_open compares against it. Any
      // border value except 0, even an empty one, turns the borders on.
      tables.push_back({{}, sinks.size(), b && trim(*b) != "0"});
    } else if (name == "tr") {
      close_open_cell();
      if (!tables.empty()) tables.back().rows.emplace_back();
    } else if (name == "td" || name == "th") {
      close_open_cell();
      // Text pending outside a cell has to go to the surrounding buffer before the cell's own
      // buffer is pushed.
      flush();
      sinks.emplace_back();
      std::uint64_t span = 1;
      if (auto cs = attr(tag, "colspan"))
        if (auto n = parse_unsigned(trim(*cs)); n && *n > 0) span = std::min(*n, MAX_SPAN);
      spans.push_back(span);
      Fmt f = current();
      if (name == "th") f.bold = true;
      push_fmt(name, f, m);
    } else if (name == "b" || name == "strong") {
      Fmt f = current();
      f.bold = true;
      push_fmt(name, f, m);
    } else if (name == "i" || name == "em") {
      Fmt f = current();
      f.italic = true;
      push_fmt(name, f, m);
    } else if (name == "u") {
      Fmt f = current();
      f.underline = true;
      push_fmt(name, f, m);
    } else {
      // Every other tag still gets a scope, so a font or colour rule on body or span reaches the
      // text inside it, and close can undo it.
      push_fmt(name, current(), m);
    }
  }

  void close(const std::string& name) {
    // Finds the nearest scope of this name and drops it with all scopes inside it. The search
    // stops above index 0, so the root stays, and an end tag without a matching scope changes no
    // format.
    for (std::size_t i = fmt_stack.size(); i-- > 1;)
      if (fmt_stack[i].first == name) {
        fmt_stack.resize(i);
        break;
      }
    const bool heading = name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6';
    if (name == "p" || name == "li" || name == "div" || name == "blockquote" || heading) flush();
    else if (name == "td" || name == "th") {
      if (cell_open()) end_cell();
    } else if (name == "table") {
      end_table();
    }
  }
};

// Splits the style text at closing braces and adds each rule to the map. A last rule without its
// closing brace is still read; a piece without an opening brace is skipped.
void parse_rules(std::string_view css, std::map<std::string, Props, std::less<>>& rules) {
  while (!css.empty()) {
    const std::size_t close = css.find('}');
    std::string_view piece = css.substr(0, close);
    css = close == std::string_view::npos ? std::string_view{} : css.substr(close + 1);
    const std::size_t open = piece.find('{');
    if (open == std::string_view::npos) continue;
    Props decl;
    std::string_view body = piece.substr(open + 1);
    while (!body.empty()) {
      const std::size_t semi = body.find(';');
      std::string_view d = body.substr(0, semi);
      body = semi == std::string_view::npos ? std::string_view{} : body.substr(semi + 1);
      const std::size_t colon = d.find(':');
      if (colon == std::string_view::npos) continue;
      decl[lower(trim(d.substr(0, colon)))] = std::string(trim(d.substr(colon + 1)));
    }
    std::string_view sels = piece.substr(0, open);
    while (true) {
      const std::size_t comma = sels.find(',');
      Props& rule = rules[lower(trim(sels.substr(0, comma)))];
      // Merges into what the selector already has, so a later rule replaces single properties and
      // leaves the others. Every selector of a comma list gets its own copy of the declarations.
      for (const auto& [k, v] : decl) rule[k] = v;
      if (comma == std::string_view::npos) break;
      sels.remove_prefix(comma + 1);
    }
  }
}

// Skips leading slashes and stops at the first character that is not a letter or digit, so /TD
// gives td and o:p gives o. The result is empty when no name follows.
std::string tag_name(std::string_view inner) {
  std::size_t i = 0;
  while (i < inner.size() && inner[i] == '/') ++i;
  std::string out;
  while (i < inner.size() && std::isalnum(static_cast<unsigned char>(inner[i]))) out += inner[i++];
  return lower(out);
}

}  // namespace

// Decodes =41 to the byte 0x41, the letter A. An equals sign that starts no known form is kept as
// text.
std::string quoted_printable(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == '=') {
      // An equals sign at the end of a line is a soft break: both it and the line end disappear,
      // with either kind of line ending.
      if (i + 1 < s.size() && s[i + 1] == '\n') {
        i += 2;
        continue;
      }
      if (i + 2 < s.size() && s[i + 1] == '\r' && s[i + 2] == '\n') {
        i += 3;
        continue;
      }
      if (i + 2 < s.size()) {
        const int a = hex_digit(s[i + 1]), b = hex_digit(s[i + 2]);
        if (a >= 0 && b >= 0) {
          out += static_cast<char>(a * 16 + b);
          i += 3;
          continue;
        }
        // A plus sign in place of the first digit is accepted, and the second digit alone gives
        // the byte: =+9 yields 9.
        if (s[i + 1] == '+' && b >= 0) {
          out += static_cast<char>(b);
          i += 3;
          continue;
        }
      }
    }
    out += s[i++];
  }
  return out;
}

// Collects six bits per character and emits a byte whenever eight are there, so TWFu gives Man.
// Decoding ends at the first equals sign, other foreign characters such as line ends are skipped,
// and a remainder under eight bits is dropped.
std::string base64(std::string_view s) {
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : s) {
    if (c == '=') break;
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else continue;
    // At most 12 bits are pending at a time; older ones may shift out of the top because their
    // bytes are already written.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

std::optional<std::string> chunk_html(std::string_view bytes) {
  const std::string text = utf8_lossy(bytes);
  const std::string low = lower(text);
  // Text without these MIME marks is taken to be plain HTML.
  if (low.find("mime-version") == std::string::npos && !low.starts_with("content-type")) return text;
  const std::size_t ct = low.find("content-type: text/html");
  if (ct == std::string::npos) return std::nullopt;
  std::size_t body;
  if (std::size_t crlf = low.find("\r\n\r\n", ct); crlf != std::string::npos) body = crlf + 4;
  else if (std::size_t lf = low.find("\n\n", ct); lf != std::string::npos) body = lf + 2;
  else return std::nullopt;
  // Looks back for the boundary line, known by its six dashes, so that the headers searched below
  // include those written before Content-Type. Without one, everything from the start of the text
  // counts as headers.
  const std::size_t delim = low.rfind("------", body);
  const std::string headers = low.substr(delim == std::string::npos ? 0 : delim, body - (delim == std::string::npos ? 0 : delim));
  // The part ends before the next boundary line, or at the end of the text if there is none.
  const std::size_t end = text.find("\n------", body);
  const std::string_view part = std::string_view(text).substr(body, end == std::string::npos ? std::string::npos : end - body);
  // The decoded bytes need not be valid UTF-8, hence the second conversion.
  if (headers.find("quoted-printable") != std::string::npos) return utf8_lossy(quoted_printable(part));
  if (headers.find("base64") != std::string::npos) return utf8_lossy(base64(part));
  return std::string(part);
}

// Returns a view into tag, with references not decoded. A quoted empty value gives an empty view,
// not nothing.
std::optional<std::string_view> attr(std::string_view tag, std::string_view name) {
  const std::string key = std::string(name) + "=";
  std::size_t from = 0;
  while (true) {
    const std::size_t at = tag.find(key, from);
    if (at == std::string_view::npos) return std::nullopt;
    from = at + 1;
    if (at > 0) {
      const char b = tag[at - 1];
      // The name must begin a word or follow a prefix: id matches in r:id= but not in grid=.
      if (b != '\t' && b != '\n' && b != '\r' && b != ' ' && b != ':') continue;
    }
    std::size_t v = at + key.size();
    if (v >= tag.size()) continue;
    if (tag[v] == '"' || tag[v] == '\'') {
      const std::size_t close = tag.find(tag[v], v + 1);
      if (close == std::string_view::npos) return std::nullopt;
      return tag.substr(v + 1, close - v - 1);
    }
    std::size_t e = v;
    while (e < tag.size() && tag[e] != '/' && tag[e] != '>' && !std::isspace(static_cast<unsigned char>(tag[e]))) ++e;
    return tag.substr(v, e - v);
  }
}

std::optional<float> css_pt(std::string_view value) {
  std::string v = lower(trim(value));
  std::replace(v.begin(), v.end(), ',', '.');
  std::size_t split = 0;
  while (split < v.size() && v[split] != '%' && !(v[split] >= 'a' && v[split] <= 'z')) ++split;
  std::string_view num = trim(std::string_view(v).substr(0, split));
  const std::string_view unit = std::string_view(v).substr(split);
  if (num.empty()) return std::nullopt;
  std::string_view digits = num;
  if (digits.front() == '+' || digits.front() == '-') digits.remove_prefix(1);
  // Admits digits and at most one point, so strtof sees nothing but a plain decimal number.
  if (digits.empty() || digits.find_first_not_of("0123456789.") != std::string_view::npos ||
      std::count(digits.begin(), digits.end(), '.') > 1 || digits == ".")
    return std::nullopt;
  float n = std::strtof(std::string(num).c_str(), nullptr);
  // A very long row of digits can overflow to infinity, which counts as unreadable.
  if (!std::isfinite(n)) return std::nullopt;
  if (unit.size() == 2) {
    if (unit == "px") n *= 0.75f;
    else if (unit == "in") n *= 72;
    else if (unit == "cm") n = n * 72 / 2.54f;
    else if (unit == "mm") n = n * 72 / 25.4f;
    else if (unit == "em") n *= 12;
  }
  return n;
}

std::string html_to_wml(std::string_view html) {
  const std::string low = lower(html);
  Builder b;
  // Style rules.
  std::string css;
  // Gathers every style block first, wherever it stands, so a rule also applies to tags that come
  // before it. Tags are found in the lowered copy, but the text is taken from the original to keep
  // the case of values.
  for (std::size_t at = 0;;) {
    const std::size_t open = low.find("<style", at);
    if (open == std::string::npos) break;
    const std::size_t gt = low.find('>', open);
    if (gt == std::string::npos) {
      css.clear();
      break;
    }
    const std::size_t end = low.find("</style>", gt);
    css.append(html.substr(gt + 1, end == std::string::npos ? std::string::npos : end - gt - 1));
    css += '\n';
    if (end == std::string::npos) break;
    at = end;
  }
  if (!css.empty()) parse_rules(css, b.rules);

  std::size_t pos = 0;
  // Starts at the body tag itself, which skips the title and other head text but still lets the
  // body's own style set the format. Without a body tag the whole text is read.
  if (std::size_t body = low.find("<body"); body != std::string::npos) pos = body;
  while (pos < html.size()) {
    const std::size_t lt = html.find('<', pos);
    if (lt == std::string::npos) {
      b.text(html.substr(pos));
      break;
    }
    if (lt > pos) b.text(html.substr(pos, lt - pos));
    if (html.substr(lt).starts_with("<!--")) {
      const std::size_t end = html.find("-->", lt);
      // A comment that is never closed hides the rest of the text.
      pos = end == std::string::npos ? html.size() : end + 3;
      continue;
    }
    const std::size_t gt = html.find('>', lt);
    if (gt == std::string::npos) break;
    pos = gt + 1;
    const std::string_view tag = html.substr(lt, gt - lt + 1);
    const std::string_view inner = trim(html.substr(lt + 1, gt - lt - 1));
    // Declarations and conditional markers such as ![if ...] are dropped, while the text between
    // them is still read.
    if (!inner.empty() && (inner.front() == '!' || inner.front() == '?')) continue;
    const std::string name = tag_name(inner);
    if (name.empty()) continue;
    const bool closing = !inner.empty() && inner.front() == '/';
    const bool self_closing = !inner.empty() && inner.back() == '/';
    if (name == "script" || name == "style") {
      if (closing || self_closing) continue;
      // The content is skipped as raw text, since a script may contain characters that look like
      // tags. With no end tag the rest of the input is skipped.
      const std::size_t end = low.find("</" + name, pos);
      const std::size_t after = end == std::string::npos ? std::string::npos : low.find('>', end);
      pos = after == std::string::npos ? html.size() : after + 1;
      continue;
    }
    if (closing) {
      b.close(name);
    } else {
      b.start(name, tag);
      // A self-closed tag opens and closes at once, so its scope does not reach the text that
      // follows.
      if (self_closing && name != "br") b.close(name);
    }
  }
  // The input may end with tags still open. Each call below removes one buffer or one table, so
  // both loops finish, and the first buffer then holds the result.
  b.flush();
  while (b.sinks.size() > 1) b.end_cell();
  while (!b.tables.empty()) b.end_table();
  return b.sinks.front();
}

}  // namespace convert::altchunk

namespace convert {

// Works on the raw XML text and copies everything outside the altChunk elements unchanged. The
// search position moves only through the input, so inserted markup is not scanned again.
std::string expand_alt_chunks(const opc::PartFs& fs, std::string_view main_part, std::string_view text) {
  constexpr std::string_view OPEN = "<w:altChunk", CLOSE = "</w:altChunk>";
  if (text.find(OPEN) == std::string_view::npos) return std::string(text);
  std::string out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t at = text.find(OPEN, pos);
    if (at == std::string_view::npos) {
      out.append(text.substr(pos));
      break;
    }
    out.append(text.substr(pos, at - pos));
    const std::size_t gt = text.find('>', at);
    if (gt == std::string_view::npos) {
      // A start tag that is never closed is copied as it stands, together with the rest of the
      // text.
      out.append(text.substr(at));
      break;
    }
    const std::string_view start = text.substr(at, gt - at + 1);
    std::size_t end = gt + 1;
    // An element with content is removed up to its end tag; if that is missing, only the start tag
    // is removed.
    if (!start.ends_with("/>")) {
      const std::size_t close = text.find(CLOSE, gt);
      if (close != std::string_view::npos) end = close + CLOSE.size();
    }
    // If the id, the part or the HTML is missing, nothing is added, yet pos still moves past the
    // element, so it disappears from the output.
    if (auto id = altchunk::attr(start, "id"))
      if (auto bytes = resolve_media(fs, main_part, *id)) {
        const std::string_view data(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        if (auto html = altchunk::chunk_html(data)) out += altchunk::html_to_wml(*html);
      }
    pos = end;
  }
  return out;
}

}  // namespace convert
