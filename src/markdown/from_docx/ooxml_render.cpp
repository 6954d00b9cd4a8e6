// The Markdown side of the light reader: inline rendering with emphasis and
// links, the block list, and image links.
#include <cmark-gfm.h>
#include <openssl/sha.h>

#include <algorithm>
#include <span>
#include <optional>
#include <tuple>


#include "markdown/from_docx/critic.h"
#include "markdown/from_docx/ooxml.h"
#include "markdown/from_docx/text.h"
#include "markdown/image_header.h"

namespace markdown::from_docx::ooxml {
namespace {

// The no-break space as its two UTF-8 bytes; tidy_lines steps over it by 2 for that reason.
constexpr std::string_view NBSP = "\xC2\xA0";

// Looks at one end of the text only. A line feed there does not count as a space, and empty text
// has no edge, which also keeps front() and back() off an empty view.
bool edge_space(std::string_view s, bool at_end) {
  if (s.empty()) return false;
  if (at_end) {
    if (s.back() == ' ' || s.back() == '\t') return true;
    return s.ends_with(NBSP);
  }
  if (s.front() == ' ' || s.front() == '\t') return true;
  return s.starts_with(NBSP);
}

// The parts are views into s, so the string behind s must outlive them. Empty input gives one
// empty line, and "a\n" gives "a" and an empty line.
std::vector<std::string_view> split_lines(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (true) {
    const std::size_t nl = s.find('\n', at);
    if (nl == std::string_view::npos) {
      out.push_back(s.substr(at));
      return out;
    }
    out.push_back(s.substr(at, nl - at));
    at = nl + 1;
  }
}

// Spaces and no-break spaces become spaces (runs collapsed unless agent),
// lines trimmed, empty lines at both ends dropped.
std::string tidy_lines(std::string_view s, bool agent) {
  // The trimmed lines below are views into this string, so it must stay alive and unchanged until
  // they have been copied to the result.
  std::string spaced;
  spaced.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const bool space = s[i] == ' ';
    const bool nbsp = !space && s.substr(i).starts_with(NBSP);
    if (space || nbsp) {
      // The test looks at what was written, not at the input, so a space next to a no-break space
      // also collapses: "a", no-break space, space, "b" becomes "a b".
      if (agent || spaced.empty() || spaced.back() != ' ') spaced.push_back(' ');
      i += space ? 1 : 2;
      continue;
    }
    spaced.push_back(s[i]);
    ++i;
  }
  std::vector<std::string_view> lines;
  for (std::string_view l : split_lines(spaced)) lines.push_back(text::trim(l));
  // Only the ends are cut; an empty line between two filled ones stays. When every line is empty,
  // first meets last and the result is empty.
  std::size_t first = 0, last = lines.size();
  while (first < last && lines[first].empty()) ++first;
  while (last > first && lines[last - 1].empty()) --last;
  std::string out;
  for (std::size_t i = first; i < last; ++i) {
    if (i > first) out.push_back('\n');
    out.append(lines[i]);
  }
  return out;
}

// Bits that combine in one byte per byte of text. Their numeric order matters too: of spans that
// end together, emphasise_line puts the lower value outside.
enum : std::uint8_t { BOLD = 1, ITALIC = 2, UNDERLINE = 4 };

// CommonMark's flanking rules for a delimiter run between the characters
// before and after it (0 where the line begins or ends).
bool edge_or_space(char32_t c) { return c == 0 || text::is_ws(c); }
// For example, a run between "a" and "(" does not open, since punctuation follows it and a letter
// stands before it; between a space and "(" it does.
bool left_flanking(char32_t before, char32_t after) {
  return !edge_or_space(after) && (!text::is_punct(after) || edge_or_space(before) || text::is_punct(before));
}
bool right_flanking(char32_t before, char32_t after) {
  return !edge_or_space(before) && (!text::is_punct(before) || edge_or_space(after) || text::is_punct(after));
}
// "_" also needs no letter or digit outside it.
bool underscore_opens(char32_t before, char32_t after) {
  return left_flanking(before, after) && (edge_or_space(before) || text::is_punct(before));
}
bool underscore_closes(char32_t before, char32_t after) {
  return right_flanking(before, after) && (edge_or_space(after) || text::is_punct(after));
}

// The text of a Markdown line as a reader gets it, and the number of strong
// and of emphasis spans it reads.
struct Reading {
  std::string text;
  std::size_t strong = 0, emph = 0;
};

// Inline HTML adds nothing to the text, so the "<u>" tags written for underline vanish here and do
// not upset the comparison in emphasise_line. If the parser gives no document, the reading is
// empty with zero counts.
Reading read_line(std::string_view line) {
  Reading r;
  cmark_node* doc = cmark_parse_document(line.data(), line.size(), CMARK_OPT_DEFAULT);
  if (doc == nullptr) return r;
  cmark_iter* it = cmark_iter_new(doc);
  for (cmark_event_type ev; (ev = cmark_iter_next(it)) != CMARK_EVENT_DONE;) {
    // Container nodes are reported on entry and again on exit; taking entries alone counts each
    // strong or emphasis node once.
    if (ev != CMARK_EVENT_ENTER) continue;
    cmark_node* n = cmark_iter_get_node(it);
    switch (cmark_node_get_type(n)) {
      case CMARK_NODE_TEXT:
      case CMARK_NODE_CODE:
      case CMARK_NODE_CODE_BLOCK:
      case CMARK_NODE_HTML_BLOCK:
        if (const char* lit = cmark_node_get_literal(n)) r.text += lit;
        break;
      case CMARK_NODE_SOFTBREAK:
      case CMARK_NODE_LINEBREAK:
        r.text += '\n';
        break;
      case CMARK_NODE_STRONG: ++r.strong; break;
      case CMARK_NODE_EMPH: ++r.emph; break;
      default: break;
    }
  }
  // The iterator walks the tree, so it is released before the tree. The literals were copied into
  // r.text and stay valid.
  cmark_iter_free(it);
  cmark_node_free(doc);
  return r;
}

// One line of stretches (`marks` per byte) with emphasis a CommonMark reader
// reads back as those stretches: each stretch without the white space at its
// ends, and without the punctuation at an end where its delimiter would not
// flank; "_" for italic where it flanks, "*" inside a word. Stretches are
// nested, the longer outside. A line the reader would read otherwise (the
// delimiters taken as text, or paired another way) is written without
// emphasis, so that its text reads back as it is.
std::string emphasise_line(std::string_view line, std::span<const std::uint8_t> marks) {
  // One decoded character: its byte offset and length in the line, and the marks of its first
  // byte. From here on spans are counted in characters, and the offsets lead back to bytes when
  // writing.
  struct Point {
    std::size_t at, len;
    char32_t c;
    std::uint8_t marks;
  };
  std::vector<Point> pts;
  for (std::size_t at = 0; at < line.size();) {
    std::size_t len = 0;
    const char32_t c = text::decode(line, at, len);
    pts.push_back(Point{at, len, c, marks[at]});
    at += len;
  }
  const std::size_t n = pts.size();
  // Both helpers give 0 beyond the line, which the flanking tests take as the line's edge.
  const auto ch = [&](std::size_t k) -> char32_t { return k < n ? pts[k].c : 0; };
  const auto before = [&](std::size_t k) -> char32_t { return k > 0 ? pts[k - 1].c : 0; };
  // The half-open range from s to e of indexes into pts.
  struct Span {
    std::uint8_t mark;
    std::size_t s, e;
    bool star = false;  // italic written with "*"
  };
  std::vector<Span> spans;
  // Each mark is gathered by itself, so spans of different marks may overlap in any way, while
  // spans of one mark never do.
  for (const std::uint8_t mark : {BOLD, ITALIC, UNDERLINE}) {
    for (std::size_t k = 0; k < n;) {
      if (!(pts[k].marks & mark)) {
        ++k;
        continue;
      }
      std::size_t s = k, e = k;
      while (e < n && (pts[e].marks & mark)) ++e;
      // The scan goes on from the untrimmed end of the run, so it advances even when the trimming
      // below leaves nothing.
      k = e;
      while (s < e && text::is_ws(pts[s].c)) ++s;
      while (e > s && text::is_ws(pts[e - 1].c)) --e;
      if (mark != UNDERLINE) {
        // Moving one end changes the characters around it, so both ends are tested again after
        // each step. With "(b" bold in "a(b", the start cannot open between "a" and "(", moves on
        // to "b", and the line becomes "a(**b**". The neighbours are those of the bare line,
        // without the delimiters of other spans, so the reading at the end has the last word.
        for (bool moved = true; moved && s < e;) {
          moved = false;
          if (!left_flanking(before(s), ch(s))) {
            ++s;
            moved = true;
          } else if (!right_flanking(ch(e - 1), ch(e))) {
            --e;
            moved = true;
          }
        }
      }
      if (s >= e) continue;
      Span sp{mark, s, e};
      // Italic on the "b" of "abc" has letters outside it, so "_" could not open there and the
      // span takes "*".
      sp.star = mark == ITALIC && !(underscore_opens(before(s), ch(s)) && underscore_closes(ch(e - 1), ch(e)));
      spans.push_back(sp);
    }
  }
  if (spans.empty()) return std::string(line);
  // Outer first: the longer reach, then bold, italic, underline.
  const auto outer = [&](std::size_t a, std::size_t b) {
    // Two spans of one mark never share an end, so equal ends are always told apart by the mark.
    return spans[a].e != spans[b].e ? spans[a].e > spans[b].e : spans[a].mark < spans[b].mark;
  };
  // Indexes of the spans in order of their start, so that the writer can pick them up with one
  // cursor that moves forward.
  std::vector<std::size_t> by_start(spans.size());
  for (std::size_t x = 0; x < spans.size(); ++x) by_start[x] = x;
  std::stable_sort(by_start.begin(), by_start.end(), [&](std::size_t a, std::size_t b) { return spans[a].s < spans[b].s; });
  // Writes the whole line once and counts the bold and italic openings, reopened ones included,
  // since a reader sees each as a span of its own.
  const auto write = [&](bool all_star) {
    const auto open_of = [&](const Span& sp) -> std::string_view {
      if (sp.mark == BOLD) return "**";
      if (sp.mark == UNDERLINE) return "<u>";
      return all_star || sp.star ? "*" : "_";
    };
    const auto close_of = [&](const Span& sp) -> std::string_view {
      return sp.mark == UNDERLINE ? "</u>" : open_of(sp);
    };
    std::string out;
    std::vector<std::size_t> stack;
    std::size_t strong = 0, emph = 0, starting = 0;
    // Runs one step past the last character, so that spans reaching the end of the line are closed
    // before the loop stops.
    for (std::size_t k = 0; k <= n; ++k) {
      // Close what ends here, and what stands inside it (to open again).
      std::size_t low = stack.size();
      // Finds the outermost open span that ends here. Delimiters must nest, so what was opened
      // inside it has to be closed first, even if it reaches further; such spans go to "again" and
      // reopen after it.
      for (std::size_t j = 0; j < stack.size(); ++j) {
        if (spans[stack[j]].e <= k) {
          low = j;
          break;
        }
      }
      std::vector<std::size_t> again;
      while (stack.size() > low) {
        const std::size_t top = stack.back();
        stack.pop_back();
        out.append(close_of(spans[top]));
        if (spans[top].e > k) again.push_back(top);
      }
      if (k == n) break;
      for (; starting < by_start.size() && spans[by_start[starting]].s == k; ++starting) again.push_back(by_start[starting]);
      // Reopened and newly starting spans are opened together, the longest outside. With "ab cd"
      // bold and its "cd" italic, the result is "**ab _cd_**".
      std::sort(again.begin(), again.end(), [&](std::size_t a, std::size_t b) { return outer(a, b); });
      for (const std::size_t x : again) {
        out.append(open_of(spans[x]));
        if (spans[x].mark == BOLD) ++strong;
        if (spans[x].mark == ITALIC) ++emph;
        stack.push_back(x);
      }
      out.append(line.substr(pts[k].at, pts[k].len));
    }
    return std::make_tuple(std::move(out), strong, emph);
  };
  // The measure is the text a reader gets from the bare line, not its bytes, so Markdown already
  // standing in the line is parsed on both sides of the comparison.
  const std::string plain = read_line(line).text;
  // The first try uses "_" where it flanks, the second "*" throughout. In "ab cd ef" with "ab cd"
  // bold and "cd ef" italic, the italic is reopened before a space, where no delimiter opens. The
  // reader then counts fewer italic spans than were written, both tries fail, and the line goes
  // out bare.
  for (const bool all_star : {false, true}) {
    auto [out, strong, emph] = write(all_star);
    const Reading r = read_line(out);
    if (r.text == plain && r.strong == strong && r.emph == emph) return out;
  }
  return std::string(line);
}

// A CommonMark absolute URI as an autolink holds it: a scheme of 2 to 32
// characters, ":", and no space, control character, "<" or ">".
bool autolink_uri(std::string_view s) {
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  // The index of the colon is also the length of the scheme, so "C:" with its one letter is
  // refused. The first character must be a letter; the loop checks the rest of the scheme.
  const std::size_t colon = s.find(':');
  if (colon == std::string_view::npos || colon < 2 || colon > 32 || !letter(s[0])) return false;
  for (std::size_t i = 1; i < colon; ++i) {
    const char c = s[i];
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '.' && c != '-') return false;
  }
  for (const char c : s.substr(colon + 1)) {
    // Without the cast, bytes of 0x80 and above would be negative where char is signed, and would
    // be refused as control characters.
    if (static_cast<unsigned char>(c) <= 0x20 || c == '<' || c == '>' || c == 0x7F) return false;
  }
  return true;
}

// A CommonMark e-mail autolink's address.
bool email_address(std::string_view s) {
  // Splits at the first "@"; a second one lands in the domain, where no label may hold it.
  const std::size_t at = s.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  const auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
  for (const char c : s.substr(0, at)) {
    if (!alnum(c) && std::string_view(".!#$%&'*+/=?^_`{|}~-").find(c) == std::string_view::npos) return false;
  }
  std::string_view rest = s.substr(at + 1);
  // Takes the domain label by label. One label is enough, so "a@b" passes, while "a@b." fails on
  // the empty label after the dot.
  for (;;) {
    const std::size_t dot = rest.find('.');
    const std::string_view label = rest.substr(0, dot);
    if (label.empty() || label.size() > 63 || !alnum(label.front()) || !alnum(label.back())) return false;
    for (const char c : label) {
      if (!alnum(c) && c != '-') return false;
    }
    if (dot == std::string_view::npos) return true;
    rest.remove_prefix(dot + 1);
  }
}

}  // namespace

std::string render_emphasis(const std::vector<const Piece*>& pieces, bool emphasis) {
  // Adjacent pieces of equal formatting are one stretch, white space joins
  // the stretch before it.
  std::string all;
  // Kept exactly as long as "all", one entry per byte, so that the offsets of a line select its
  // marks as well.
  std::vector<std::uint8_t> marks;
  bool any = false;
  std::uint8_t last = 0;
  for (const Piece* p : pieces) {
    std::uint8_t m = 0;
    if (emphasis) m = (p->bold ? BOLD : 0) | (p->italic ? ITALIC : 0) | (p->underline ? UNDERLINE : 0);
    // Bold "a", a plain space and bold "b" thus form one run, written "**a b**". White space left
    // at the end of a run is trimmed off in emphasise_line. A blank first piece has nothing before
    // it and keeps its own marks.
    if (!marks.empty() && text::all_ws(p->text)) m = last;
    all.append(p->text);
    marks.insert(marks.end(), p->text.size(), m);
    any = any || m != 0;
    last = m;
  }
  // Without marks the text goes back as it is, and no line has to be parsed.
  if (!any) return all;
  std::string out;
  std::size_t at = 0;
  for (;;) {
    // emphasise_line takes a single line, so a stretch that crosses a line feed is closed and
    // opened again on each line.
    const std::size_t nl = all.find('\n', at);
    const std::size_t end = nl == std::string::npos ? all.size() : nl;
    out.append(emphasise_line(std::string_view(all).substr(at, end - at),
                              std::span<const std::uint8_t>(marks).subspan(at, end - at)));
    if (nl == std::string::npos) break;
    out.push_back('\n');
    at = nl + 1;
  }
  return out;
}

// Neighbouring pieces with the same link are rendered as one group, so a link split over several
// pieces gives one label. A link whose text is all white space is written as plain text, without
// its destination.
std::string Inline::render(bool emphasis) const {
  std::string out;
  std::size_t i = 0;
  while (i < pieces.size()) {
    std::size_t j = i + 1;
    while (j < pieces.size() && pieces[j].link == pieces[i].link) ++j;
    std::vector<const Piece*> group;
    bool blank = true;
    for (std::size_t k = i; k < j; ++k) {
      group.push_back(&pieces[k]);
      blank = blank && text::all_ws(pieces[k].text);
    }
    if (!pieces[i].link || blank) {
      out.append(render_emphasis(group, emphasis));
    } else {
      const std::string label_text = render_emphasis(group, emphasis);
      const text::Split parts = text::split_ws(label_text);
      // White space at the ends is kept outside the brackets, and brackets in the label are
      // escaped so that they cannot end it early.
      const std::string label = text::replace_all(text::replace_all(parts.core, "[", "\\["), "]", "\\]");
      std::string dest = *pieces[i].link;
      static constexpr std::pair<std::string_view, std::string_view> ENCODED[] = {
          {" ", "%20"}, {"(", "%28"}, {")", "%29"}, {"<", "%3C"}, {">", "%3E"}};
      // Encodes what would end or break a bare destination: "a (1).pdf" becomes "a%20%281%29.pdf".
      // A percent sign is left alone, so a destination already encoded is not encoded twice.
      for (const auto& [from, to] : ENCODED) dest = text::replace_all(dest, from, to);
      // An autolink reads back as its own text: the address itself, or an
      // e-mail address whose destination is that address after "mailto:".
      const bool autolink = (label == dest && autolink_uri(dest)) ||
                            (email_address(label) && dest == "mailto:" + label);
      // The label compared here carries its emphasis and escapes, so an address set in bold
      // differs from its destination and takes the bracket form.
      if (autolink) out += text::fill("{}<{}>{}", parts.lead, label, parts.trail);
      else out += text::fill("{}[{}]({}){}", parts.lead, label, dest, parts.trail);
    }
    i = j;
  }
  // Tidied after joining, so that spaces meeting where two groups touch are collapsed as well.
  return tidy_lines(out, agent);
}

// Reads the pieces themselves, because render trims the white space at the ends away. Empty pieces
// are passed over, and if there are no others both results are false.
std::pair<bool, bool> Inline::edges() const {
  bool first = false, last = false;
  for (const Piece& p : pieces)
    if (!p.text.empty()) {
      first = edge_space(p.text, false);
      break;
    }
  for (auto it = pieces.rbegin(); it != pieces.rend(); ++it)
    if (!it->text.empty()) {
      last = edge_space(it->text, true);
      break;
    }
  return {first, last};
}

// Gives the indent, the number if there is one, and the marker's last character: "  3. " gives 2,
// 3 and ".", while "- " gives 0, no number and "-". A blank prefix gives a space as its character.
std::tuple<std::size_t, std::optional<unsigned long long>, char> Blocks::list_marker(std::string_view prefix) {
  std::size_t indent = 0;
  while (indent < prefix.size() && prefix[indent] == ' ') ++indent;
  std::string_view m = text::trim(prefix.substr(indent));
  if (m.empty()) return {indent, std::nullopt, ' '};
  const char end = m.back();
  unsigned long long number = 0;
  if ((end == '.' || end == ')') && text::read_unsigned(m.substr(0, m.size() - 1), number)) return {indent, number, end};
  return {indent, std::nullopt, end};
}

// Searches the open lists from the innermost outwards. With a list ending in "." open at the same
// indent, "2." continues it and the answer is false, while "2)" starts another list and the answer
// is true. The search can stop at the first smaller indent because push_paragraph keeps the
// indents rising.
bool Blocks::starts_list_not_at_one(std::string_view prefix) const {
  const auto [indent, number, end] = list_marker(prefix);
  if (!number || *number == 1) return false;
  for (auto it = lists.rbegin(); it != lists.rend(); ++it) {
    if (it->first < indent) break;
    if (it->first == indent) return it->second != end;
  }
  return true;
}

void Blocks::push_paragraph(std::string_view prefix, std::string_view body, bool item, bool space_before,
                            bool space_after_this) {
  const std::string_view kept = text::trim_end(body);
  // Returns before any state is touched, so after a blank paragraph the pending change, the open
  // lists and the spacing flags still apply to the next one.
  if (kept.empty() || text::all_ws(kept)) return;
  std::optional<Change> taken = std::move(change);
  // An optional that was moved from still holds a value; without the reset the same change would
  // be applied to the next paragraph too.
  change.reset();
  if (out.empty()) {
    out.append(prefix);
    out.append(kept);
  } else {
    // Two items in a row, or a paragraph after push_line, are set apart by one line feed, other
    // blocks by an empty line.
    std::string_view sep = (after_line || (list_item && item)) ? "\n" : "\n\n";
    // A list whose first number is not 1 cannot interrupt a paragraph: the
    // line would read as more of the item before it.
    if (sep == "\n" && !after_line && item && starts_list_not_at_one(prefix)) sep = "\n\n";
    critic::splice(out, sep, prefix, kept, taken, space_before || space_after);
  }
  if (item) {
    // Closes the lists deeper than this item: with lists open at 0, 2 and 4, an item at 2 leaves 0
    // and 2. The entry at its own indent then takes the new marker character, which the next item
    // is compared with.
    const auto [indent, number, end] = list_marker(prefix);
    while (!lists.empty() && lists.back().first > indent) lists.pop_back();
    if (!lists.empty() && lists.back().first == indent) lists.back().second = end;
    else lists.emplace_back(indent, end);
  } else {
    lists.clear();
  }
  list_item = item;
  space_after = space_after_this;
  after_line = false;
}

// A pending change is dropped here, not carried over to the next paragraph. The open lists stay,
// and after_line lets that paragraph follow after a single line feed.
void Blocks::push_line(std::string_view line) {
  change.reset();
  if (!out.empty()) out.append("\n\n");
  out.append(line_indent, ' ');
  out.append(line);
  list_item = false;
  space_after = false;
  after_line = true;
}

// Links to an extracted file if the image's bytes are at hand and its header passes the checks.
// Otherwise it falls back to the target's bare file name, for which alternative text is required.
std::optional<std::string> Media::markdown(std::string_view alt_source, const std::optional<std::string>& target) {
  std::string alt;
  {
    std::size_t at = 0;
    std::string word;
    // Writes a space only between two words, so runs of white space, line feeds included, shrink
    // to one space and none stays at the ends.
    const auto flush = [&] {
      if (word.empty()) return;
      if (!alt.empty()) alt.push_back(' ');
      alt.append(word);
      word.clear();
    };
    while (at < alt_source.size()) {
      std::size_t len = 0;
      const char32_t c = text::decode(alt_source, at, len);
      if (text::is_ws(c)) flush();
      else word.append(alt_source.substr(at, len));
      at += len;
    }
    flush();
    alt = text::replace_all(text::replace_all(alt, "[", "\\["), "]", "\\]");
  }
  if (target && extracted) {
    auto it = bytes.find(*target);
    if (it != bytes.end()) {
      const auto info = image_header::read(it->second);
      // The cast makes the product 64 bits wide: 100000 by 50000 is 5,000,000,000, more than 32
      // bits hold. 10000 by 5000 is exactly the limit and still passes.
      if (info && info->width != 0 && info->height != 0 &&
          static_cast<std::uint64_t>(info->width) * info->height <= 50'000'000ull) {
        unsigned char digest[SHA256_DIGEST_LENGTH];
        SHA256(reinterpret_cast<const unsigned char*>(it->second.data()), it->second.size(), digest);
        std::string hex;
        // Eight bytes of the digest give a name of 16 hexadecimal digits, high half of each byte
        // first.
        for (int k = 0; k < 8; ++k) { static const char* d = "0123456789abcdef"; hex.push_back(d[digest[k] >> 4]); hex.push_back(d[digest[k] & 15]); }
        const std::string name = text::fill("{}.{}", hex, image_header::extension(info->format));
        // Equal bytes give an equal name, and an entry already there is kept, so an image used
        // twice is stored once.
        extracted->files.try_emplace(name, it->second);
        std::string path = extracted->dir.empty() ? name : text::fill("{}/{}", extracted->dir, name);
        // Changes the path in the link alone; the key in "files" stays the bare name.
        path = text::replace_all(text::replace_all(path, "{", "%7B"), "}", "%7D");
        bool wrap = path.find_first_of("()<>") != std::string::npos;
        for (std::size_t at = 0; at < path.size() && !wrap;) {
          std::size_t len = 0;
          wrap = text::is_ws(text::decode(path, at, len));
          at += len;
        }
        // Angle brackets let a destination hold spaces and parentheses, but not further angle
        // brackets, so those are encoded first.
        if (wrap) path = "<" + text::replace_all(text::replace_all(path, "<", "%3C"), ">", "%3E") + ">";
        return text::fill("![{}]({})", alt, path);
      }
    }
  }
  if (alt.empty()) return std::nullopt;
  std::string name;
  if (target) {
    // "media/pic 1.png" becomes "pic%201.png". A missing target, or one ending in a slash, leaves
    // the name empty and "image" is used.
    const std::size_t slash = target->rfind('/');
    name = slash == std::string::npos ? *target : target->substr(slash + 1);
  }
  if (name.empty()) name = "image";
  name = text::replace_all(name, " ", "%20");
  name = text::replace_all(name, "{", "%7B");
  name = text::replace_all(name, "}", "%7D");
  name = text::replace_all(name, "<", "%3C");
  name = text::replace_all(name, ">", "%3E");
  return text::fill("![{}]({})", alt, name);
}

}  // namespace markdown::from_docx::ooxml
