#include <algorithm>
#include <map>
#include <set>

#include "admission/admit.h"
#include "document_comparer/whole_document.h"
#include "edit/apply_plan.h"
#include "inspect/project.h"
#include "markdown/critic.h"
#include "markdown/diff/diff.h"
#include "markdown/from_docx/ooxml.h"
#include "markdown/from_docx/styles.h"
#include "markdown/patch/patch.h"
#include "markdown/write/write.h"
#include "opc/package.h"
#include "text_diff/sequence.h"
#include "util/ascii.h"
#include "util/utf8.h"
#include "xmllinq/parse.h"

namespace markdown::patch {

namespace {

MarkdownError write_error(std::string message) { return MarkdownError{MarkdownError::Kind::Write, std::move(message)}; }

std::string quoted_text(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (static_cast<unsigned char>(c) < 0x20) {
      static constexpr char HEX[] = "0123456789abcdef";
      out += "\\u{";
      out += HEX[(c >> 4) & 0xF];
      out += HEX[c & 0xF];
      out += '}';
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string excerpt(std::string_view text) {
  std::size_t chars = 0, cut = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars == 40) {
      cut = i;
      break;
    }
    ++chars;
  }
  std::string out = "\"" + std::string(text.substr(0, cut));
  if (cut < text.size()) out += "\xE2\x80\xA6";
  return out + "\"";
}

std::string replaced(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  for (std::size_t at = 0;;) {
    const std::size_t hit = from.empty() ? std::string_view::npos : text.find(from, at);
    if (hit == std::string_view::npos) {
      out.append(text.substr(at));
      return out;
    }
    out.append(text.substr(at, hit - at));
    out.append(to);
    at = hit + from.size();
  }
}

bool white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t white_prefix(std::string_view s) {
  std::size_t n = 0;
  while (n < s.size() && white(s[n])) ++n;
  return n;
}

std::size_t white_suffix(std::string_view s) {
  std::size_t n = 0;
  while (n < s.size() && white(s[s.size() - 1 - n])) ++n;
  return n;
}

constexpr std::string_view OBJECT_MARK = "\xEF\xBF\xBC";  // U+FFFC

// The bytes of white space and objects (which the views write apart from
// the text) at the start or the end of a paragraph's text.
std::size_t loose_prefix(std::string_view s) {
  std::size_t n = 0;
  for (;;) {
    if (n < s.size() && white(s[n])) {
      ++n;
    } else if (s.substr(n).starts_with(OBJECT_MARK)) {
      n += OBJECT_MARK.size();
    } else {
      return n;
    }
  }
}

std::size_t loose_suffix(std::string_view s) {
  std::size_t n = 0;
  for (;;) {
    if (n < s.size() && white(s[s.size() - 1 - n])) {
      ++n;
    } else if (s.substr(0, s.size() - n).ends_with(OBJECT_MARK)) {
      n += OBJECT_MARK.size();
    } else {
      return n;
    }
  }
}

// The text with the soft hyphens, no-break hyphens and objects of the
// paragraph's own words put back into the words it keeps (the views write
// no soft hyphen, a no-break hyphen as "-" and a symbol or picture apart
// from the word), its marks alongside.
void keep_hyphens(std::string_view own, std::string& text, std::vector<std::uint8_t>& marks) {
  constexpr std::string_view SOFT = "\xC2\xAD", NO_BREAK = "\xE2\x80\x91", OBJECT = "\xEF\xBF\xBC";
  const auto kept = [&](std::string_view w) {
    return w.find(SOFT) != std::string_view::npos || w.find(NO_BREAK) != std::string_view::npos ||
           w.find(OBJECT) != std::string_view::npos;
  };
  if (!kept(own) || marks.size() != text.size() || text.find(OBJECT) != std::string::npos) return;
  const auto words = [](std::string_view s) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (std::size_t i = 0; i < s.size();) {
      while (i < s.size() && white(s[i])) ++i;
      const std::size_t from = i;
      while (i < s.size() && !white(s[i])) ++i;
      if (i > from) out.emplace_back(from, i);
    }
    return out;
  };
  const auto bare = [&](std::string_view w) {
    std::string out;
    for (std::size_t i = 0; i < w.size(); ++i) {
      if (w.substr(i).starts_with(SOFT)) {
        ++i;
      } else if (w.substr(i).starts_with(OBJECT)) {
        i += 2;
      } else if (w.substr(i).starts_with(NO_BREAK)) {
        out += '-';
        i += 2;
      } else {
        out += w[i];
      }
    }
    return out;
  };
  const auto a = words(own), b = words(text);
  std::vector<std::string> ak, bk;
  for (const auto& [s, e] : a) ak.push_back(bare(own.substr(s, e - s)));
  for (const auto& [s, e] : b) bk.push_back(std::string(std::string_view(text).substr(s, e - s)));
  const std::vector<std::string_view> av(ak.begin(), ak.end()), bv(bk.begin(), bk.end());
  std::vector<std::optional<std::size_t>> from_own(b.size());
  for (const auto& op : text_diff::sequence::diff_items(av, bv)) {
    if (op.tag != text_diff::sequence::Tag::Equal) continue;
    for (std::size_t k = 0; k < op.old_len; ++k) from_own[op.new_index + k] = op.old_index + k;
  }
  std::string out;
  std::vector<std::uint8_t> out_marks;
  std::size_t at = 0;
  for (std::size_t j = 0; j < b.size(); ++j) {
    const auto [s, e] = b[j];
    out.append(text, at, s - at);
    out_marks.insert(out_marks.end(), marks.begin() + static_cast<std::ptrdiff_t>(at),
                     marks.begin() + static_cast<std::ptrdiff_t>(s));
    at = e;
    std::string_view mine;
    if (from_own[j]) mine = own.substr(a[*from_own[j]].first, a[*from_own[j]].second - a[*from_own[j]].first);
    if (!kept(mine)) {
      out.append(text, s, e - s);
      out_marks.insert(out_marks.end(), marks.begin() + static_cast<std::ptrdiff_t>(s),
                       marks.begin() + static_cast<std::ptrdiff_t>(e));
      continue;
    }
    // The word is the own word's bare form: its letters, with the hyphens
    // between them, take the marks of the letters written.
    std::size_t k = s;
    for (std::size_t i = 0; i < mine.size(); ++i) {
      const std::uint8_t m = marks[std::min(k, e - 1)];
      if (mine.substr(i).starts_with(SOFT)) {
        out += SOFT;
        out_marks.insert(out_marks.end(), SOFT.size(), m);
        ++i;
      } else if (mine.substr(i).starts_with(OBJECT)) {
        out += OBJECT;
        out_marks.insert(out_marks.end(), OBJECT.size(), m);
        i += 2;
      } else if (mine.substr(i).starts_with(NO_BREAK)) {
        out += NO_BREAK;
        out_marks.insert(out_marks.end(), NO_BREAK.size(), m);
        i += 2;
        ++k;
      } else {
        out += mine[i];
        out_marks.push_back(m);
        ++k;
      }
    }
  }
  out.append(text, at, std::string::npos);
  out_marks.insert(out_marks.end(), marks.begin() + static_cast<std::ptrdiff_t>(at), marks.end());
  text = std::move(out);
  marks = std::move(out_marks);
}

using util::ascii::lower;

// The lower-cased names of the paragraph styles; empty when anything on the
// way is missing.
std::set<std::string> style_names(std::string_view docx) {
  std::set<std::string> names;
  auto package = opc::PartFs::open(docx);
  if (!package) return names;
  const auto main = package->main_document_part();
  if (!main) return names;
  const std::string main_name = opc::denorm(*main);
  const opc::PartRels* rels = package->read_rels_for(main_name);
  if (rels == nullptr) return names;
  for (const auto& rel : rels->rels) {
    if (!rel.rel_type.ends_with("/styles")) continue;
    const std::string target = opc::resolve_rel_target(main_name, xmllinq::parse::unescape_xml_text(rel.target));
    const auto bytes = package->part_string(target);
    if (!bytes) return names;
    xmllinq::Dom dom;
    const auto doc = xmllinq::parse::parse_xdocument(dom, *bytes);
    for (const auto root : dom.children(doc)) {
      if (!dom.is_element(root)) continue;
      for (const auto style : dom.children(root)) {
        if (!dom.is_element(style) || dom.name_ref(style).local() != "style") continue;
        std::string_view type;
        for (const auto& a : dom.attrs(style)) {
          if (a.name().local() == "type") type = a.value();
        }
        if (type != "paragraph") continue;
        for (const auto child : dom.children(style)) {
          if (!dom.is_element(child) || dom.name_ref(child).local() != "name") continue;
          for (const auto& a : dom.attrs(child)) {
            if (a.name().local() == "val") names.insert(lower(a.value()));
          }
        }
      }
      break;
    }
    break;
  }
  return names;
}

// A comment the document's views write for their own marks: a revision or
// comment reference of the agent view ("#3 @UA", "#c0 @jkr: text") or an
// attribution "Name (date)" with an optional ": text".
bool view_note(std::string_view note) {
  note = util::utf8::trim_white(note);
  if (note.size() >= 2 && note[0] == '#') {
    const char c = note[1] == 'c' && note.size() >= 3 ? note[2] : note[1];
    return c >= '0' && c <= '9';
  }
  const auto n = write::named(note);
  return n && (n->rest.empty() || n->rest.starts_with(':'));
}

// Whether the Markdown holds CriticMarkup that no view of a document writes:
// a change without the reference or attribution comment that follows each
// change the views write, or a comment that is neither of those.
bool foreign_marks(std::string_view markdown) {
  const std::string encoded = critic::encode_spans(markdown, false);
  bool escape = false;
  const std::vector<critic::Piece> list = critic::pieces(encoded, escape);
  using critic::Token;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (!list[i].token) continue;
    const Token t = *list[i].token;
    if (t == Token::InsertClose || t == Token::DeleteClose || t == Token::SubstituteClose) {
      if (i + 2 >= list.size() || list[i + 1].token != Token::CommentOpen || list[i + 2].token) return true;
      if (!view_note(list[i + 2].text)) return true;
    } else if (t == Token::CommentOpen) {
      if (i + 1 < list.size() && !list[i + 1].token && !view_note(list[i + 1].text)) return true;
    }
  }
  return false;
}

// What the views write elsewhere than the body's paragraph list has it: the
// comparison keys of the paragraphs of text boxes (written after the
// paragraph that holds the box) and the texts of drop cap paragraphs with
// the texts of the paragraphs they begin (written as one paragraph).
struct BodyFacts {
  std::multiset<std::string> boxes;
  std::vector<std::pair<std::string, std::string>> drop_caps;
  // The equations: the TeX spans the views write for them ("$…$", "$$…$$"),
  // and how many each body paragraph (by index) holds.
  std::vector<std::string> math;
  std::map<std::size_t, std::size_t> math_in;
  // The texts of the hidden runs (w:vanish), which the views do not write,
  // of each body paragraph (by index) that has any.
  std::map<std::size_t, std::vector<std::string>> hidden;
  // The body paragraphs (by index) that stand inside another paragraph.
  std::set<std::size_t> nested;
  // The texts the views write for the pictures (their descriptions, else
  // titles), as picture_key reads them.
  std::multiset<std::string> pictures;
  // The ruby groups (their base texts and readings, as ruby_key reads them),
  // which the views write as HTML apart from the paragraph's text.
  std::multiset<std::string> rubies;
  // The body paragraphs (by index) that hold a ruby group.
  std::set<std::size_t> ruby_in;
};

// The words of a text joined by single spaces.
std::string collapsed(std::string_view text) {
  std::string out;
  for (const std::string_view word : util::utf8::split_white(text)) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

// A ruby group's base text and reading, white space collapsed.
std::string ruby_key(std::string_view base, std::string_view reading) {
  return collapsed(base) + '\x1f' + collapsed(reading);
}

// A picture's text as the views write it and a reader reads it back: its
// words joined by single spaces, without the escapes and emphasis marks a
// reader may take out.
std::string picture_key(std::string_view text) {
  std::string bare;
  for (const char c : text) {
    if (c != '\\' && c != '*' && c != '_' && c != '`') bare += c;
  }
  return collapsed(bare);
}

// The TeX spans the views write for the equations of a main part, as the
// views' own reader reads it.
std::vector<std::string> math_spans(std::string_view bytes) {
  std::vector<std::string> out;
  auto root = from_docx::ooxml::parse(bytes);
  if (!root) return out;
  std::vector<const from_docx::ooxml::Element*> stack{&*root};
  while (!stack.empty()) {
    const from_docx::ooxml::Element* e = stack.back();
    stack.pop_back();
    if (e->is("oMathPara")) {
      if (std::string t = from_docx::math_display(*e); !t.empty()) out.push_back(std::move(t));
      continue;
    }
    if (e->is("oMath")) {
      if (std::string t = from_docx::math_inline(*e); !t.empty()) out.push_back(std::move(t));
      continue;
    }
    const auto children = e->elements();
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
  }
  // Longer spans first, so that one holding another is taken whole.
  std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Whether a w:p stands inside another (written with the prefix w:).
bool nested_paragraphs(std::string_view xml) {
  std::size_t depth = 0;
  for (std::size_t at = xml.find('<'); at != std::string_view::npos; at = xml.find('<', at + 1)) {
    const std::string_view rest = xml.substr(at);
    if (rest.starts_with("</w:p>")) {
      if (depth > 0) --depth;
      continue;
    }
    if (rest.size() <= 4 || !rest.starts_with("<w:p")) continue;
    const char c = rest[4];
    if (c != '>' && c != '/' && c != ' ' && c != '\t' && c != '\n' && c != '\r') continue;
    if (depth > 0) return true;
    const std::size_t end = rest.find('>');
    if (end == std::string_view::npos) return false;
    if (rest[end - 1] != '/') ++depth;
  }
  return false;
}

BodyFacts body_facts(std::string_view docx) {
  BodyFacts facts;
  auto package = opc::PartFs::open(docx);
  if (!package) return facts;
  const auto main = package->main_document_part();
  if (!main) return facts;
  const auto bytes = package->part_string(opc::denorm(*main));
  const bool math = bytes && bytes->find("oMath") != std::string::npos;
  const bool vanish = bytes && bytes->find("vanish") != std::string::npos;
  const bool nesting = bytes && nested_paragraphs(*bytes);
  const bool pictures = bytes && bytes->find("docPr") != std::string::npos;
  const bool ruby = bytes && bytes->find("ruby") != std::string::npos;
  if (!bytes || (bytes->find("txbxContent") == std::string::npos && bytes->find("dropCap") == std::string::npos &&
                 !math && !vanish && !nesting && !pictures && !ruby)) {
    return facts;
  }
  xmllinq::Dom dom;
  const auto doc = xmllinq::parse::parse_xdocument(dom, *bytes);
  const auto text_of = [&](xmllinq::NodeId p) {
    std::string text;
    for (const auto e : dom.descendants(p)) {
      if (!dom.is_element(e)) continue;
      const std::string_view l = dom.name_ref(e).local();
      if (l == "t") text += dom.value(e);
      else if (l == "tab" || l == "br" || l == "cr") text += ' ';
    }
    return text;
  };
  std::map<xmllinq::NodeId, std::size_t> index;
  if (math || vanish || nesting || ruby) {
    for (const auto body : dom.descendants_local(doc, "body")) {
      for (const auto p : inspect::body_paragraph_nodes(dom, body)) index.emplace(p, index.size());
      break;
    }
  }
  // The body paragraph (by index) an element stands in.
  const auto paragraph_of = [&](xmllinq::NodeId e) -> std::optional<std::size_t> {
    for (auto a = dom.parent(e); a; a = dom.parent(*a)) {
      if (dom.name_ref(*a).local() != "p") continue;
      const auto it = index.find(*a);
      return it == index.end() ? std::nullopt : std::optional<std::size_t>(it->second);
    }
    return std::nullopt;
  };
  if (nesting) {
    for (const auto& [p, at] : index) {
      if (paragraph_of(p)) facts.nested.insert(at);
    }
  }
  if (vanish) {
    for (const auto v : dom.descendants_local(doc, "vanish")) {
      const auto rpr = dom.parent(v);
      const auto run = rpr ? dom.parent(*rpr) : std::nullopt;
      if (!run || dom.name_ref(*rpr).local() != "rPr" || dom.name_ref(*run).local() != "r") continue;
      bool on = true;
      for (const auto& a : dom.attrs(v)) {
        if (a.name().local() == "val") on = a.value() != "0" && a.value() != "false" && a.value() != "off";
      }
      const auto at = paragraph_of(*run);
      if (!on || !at) continue;
      std::string text = text_of(*run);
      if (!text.empty()) facts.hidden[*at].push_back(std::move(text));
    }
  }
  if (math) {
    facts.math = math_spans(*bytes);
    for (const std::string_view name : {"oMathPara", "oMath"}) {
      for (const auto m : dom.descendants_local(doc, name)) {
        const auto up = dom.parent(m);
        if (name == "oMath" && up && dom.name_ref(*up).local() == "oMathPara") continue;
        if (const auto at = paragraph_of(m)) ++facts.math_in[*at];
      }
    }
  }
  for (const auto pr : dom.descendants_local(doc, "docPr")) {
    std::string_view descr, title;
    for (const auto& a : dom.attrs(pr)) {
      if (a.name().local() == "descr") descr = a.value();
      if (a.name().local() == "title") title = a.value();
    }
    std::string k = picture_key(util::utf8::trim_white(descr).empty() ? title : descr);
    if (!k.empty()) facts.pictures.insert(std::move(k));
  }
  for (const auto group : dom.descendants_local(doc, "ruby")) {
    std::string base, reading;
    for (const auto part : dom.children(group)) {
      if (!dom.is_element(part)) continue;
      if (dom.name_ref(part).local() == "rubyBase") base += text_of(part);
      if (dom.name_ref(part).local() == "rt") reading += text_of(part);
    }
    facts.rubies.insert(ruby_key(base, reading));
    if (const auto at = paragraph_of(group)) facts.ruby_in.insert(*at);
  }
  for (const auto box : dom.descendants_local(doc, "txbxContent")) {
    for (const auto p : dom.descendants_local(box, "p")) {
      std::string k = key(text_of(p));
      if (!k.empty()) facts.boxes.insert(std::move(k));
    }
  }
  for (const auto frame : dom.descendants_local(doc, "framePr")) {
    bool drop = false;
    for (const auto& a : dom.attrs(frame)) {
      if (a.name().local() == "dropCap") drop = a.value() == "drop" || a.value() == "margin";
    }
    if (!drop) continue;
    const auto ppr = dom.parent(frame);
    const auto p = ppr ? dom.parent(*ppr) : std::nullopt;
    if (!p) continue;
    const auto next = dom.next_element(*p);
    if (!next || dom.name_ref(*next).local() != "p") continue;
    facts.drop_caps.emplace_back(text_of(*p), text_of(*next));
  }
  return facts;
}

edit::Selector selector(std::size_t index) {
  edit::Selector s;
  s.form = edit::Selector::Form::Index;
  s.index = index;
  return s;
}

struct Context {
  const std::vector<Paragraph>& paragraphs;
  const std::vector<Block>& blocks;
  const std::set<std::string>& styles;
  const std::set<std::size_t>& deleted;
};

// The insertion of a block near the previous or the next paragraph.
std::optional<edit::Operation> insertion(const Context& c, const Block& block, std::optional<std::size_t> previous,
                                         std::optional<std::size_t> next) {
  std::optional<std::size_t> anchor;
  edit::Side position = edit::Side::After;
  if (previous) {
    for (std::size_t p = *previous + 1; p-- > 0;) {
      if (!c.deleted.contains(p)) {
        anchor = p;
        break;
      }
    }
  }
  if (!anchor && next) {
    for (std::size_t p = *next; p < c.paragraphs.size(); ++p) {
      if (!c.deleted.contains(p)) {
        anchor = p;
        position = edit::Side::Before;
        break;
      }
    }
  }
  if (!anchor) return std::nullopt;
  auto nearest = [&](auto&& test) -> std::optional<std::size_t> {
    std::optional<std::size_t> best;
    std::size_t best_distance = SIZE_MAX;
    for (std::size_t p = 0; p < c.paragraphs.size(); ++p) {
      if (c.deleted.contains(p) || !test(c.paragraphs[p])) continue;
      const std::size_t d = p > *anchor ? p - *anchor : *anchor - p;
      if (d < best_distance) {
        best = p;
        best_distance = d;
      }
    }
    return best;
  };
  std::optional<std::size_t> model =
      nearest([&](const Paragraph& p) { return p.kind == block.kind && (block.kind != Kind::Heading || p.level == block.level); });
  std::optional<std::string> style;
  if (!model) {
    if (block.kind != Kind::Heading) {
      model = nearest([](const Paragraph& p) { return p.kind == Kind::Plain; });
      if (!model) model = anchor;
    } else {
      const std::string wanted = "heading " + std::to_string(block.level);
      if (c.styles.contains(wanted)) {
        style = wanted;
        model = nearest([](const Paragraph& p) { return p.kind == Kind::Heading; });
      }
      if (!model) model = nearest([](const Paragraph& p) { return p.kind == Kind::Plain; });
      if (!model) model = anchor;
    }
  }
  edit::InsertParagraph op;
  op.paragraph = selector(c.paragraphs[*anchor].index);
  op.position = position;
  op.runs = block.runs;
  if (*model != *anchor) op.like = selector(c.paragraphs[*model].index);
  op.style = style;
  return edit::Operation{std::nullopt, edit::OperationKind{std::move(op)}};
}

std::optional<std::size_t> step_of(std::string_view id) {
  const std::size_t first = id.find(':');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view num = id.substr(first + 1);
  num = num.substr(0, num.find(':'));
  if (num.starts_with("+")) num.remove_prefix(1);
  if (num.empty() || num.size() > 18 || num.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(std::stoull(std::string(num)));
}

}  // namespace

std::uint8_t shown_marks(std::string_view markdown) {
  std::uint8_t shown = edit::TextMarks::BOLD | edit::TextMarks::ITALIC | edit::TextMarks::SUPERSCRIPT |
                       edit::TextMarks::SUBSCRIPT;
  const std::string low = lower(markdown);
  bool underline = low.find("<u>") != std::string::npos || low.find("<ins>") != std::string::npos;
  for (std::size_t at = 0; !underline && at < markdown.size();) {
    const std::size_t end = std::min(markdown.find('\n', at), markdown.size());
    const std::string_view line = util::utf8::trim_white(markdown.substr(at, end - at));
    underline = line.starts_with("<!-- p") && line.size() > 6 && line[6] >= '0' && line[6] <= '9';
    at = end + 1;
  }
  if (underline) shown |= edit::TextMarks::UNDERLINE;
  return shown;
}

edit::EditPlan plan_attempt(const std::vector<Paragraph>& P, const std::vector<Block>& blks,
                            const std::vector<Step>& steps, const std::set<std::string>& styles,
                            const std::set<std::size_t>& replace, const std::set<std::size_t>& skip,
                            std::uint8_t shown) {
  std::set<std::size_t> deleted;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (skip.contains(i)) continue;
    const Step& s = steps[i];
    if (s.type == Step::Type::Delete && P[s.paragraph].kind != Kind::TableCell) deleted.insert(s.paragraph);
    if (s.type == Step::Type::Pair && replace.contains(i)) deleted.insert(s.paragraph);
  }
  const Context ctx{P, blks, styles, deleted};
  edit::EditPlan plan;
  plan.author = "quorvel";
  plan.existing_revisions = edit::ExistingRevisions::Accept;
  plan.update_fields = false;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (skip.contains(i)) continue;
    const Step& s = steps[i];
    const std::string id = "edit:" + std::to_string(i);
    if (s.type == Step::Type::Pair) {
      const Paragraph& p = P[s.paragraph];
      const std::string block_text = blks[s.block].text();
      if (key(p.text) == key(block_text)) continue;
      if (replace.contains(i)) {
        const std::optional<std::size_t> prev =
            s.paragraph > 0 ? std::optional<std::size_t>(s.paragraph - 1) : std::nullopt;
        const std::optional<std::size_t> next =
            s.paragraph + 1 < P.size() ? std::optional<std::size_t>(s.paragraph + 1) : std::nullopt;
        // The paragraph's own typed enumerator goes with its new text.
        Block block = blks[s.block];
        if (const auto own = enumerator_len(p.text); own && !enumerator_len(block_text)) {
          edit::RunSpec lead;
          lead.text = p.text.substr(0, *own);
          block.runs.insert(block.runs.begin(), std::move(lead));
          block.marks.insert(block.marks.begin(), *own, 0);
        }
        if (auto op = insertion(ctx, block, prev, next)) {
          op->id = id + ":new";
          plan.operations.push_back(std::move(*op));
          plan.operations.push_back(
              {id, edit::OperationKind{edit::DeleteParagraph{selector(p.index), std::nullopt}}});
        }
        continue;
      }
      std::string text = block_text;
      // The formatting the block shows goes with its text, so that of two
      // runs with the same text the rewrite keeps the one the block kept.
      std::vector<std::uint8_t> marks = blks[s.block].marks;
      if (marks.size() != text.size()) marks.assign(text.size(), 0);
      if (const auto own = enumerator_len(p.text)) {
        const std::size_t drop = enumerator_len(block_text).value_or(0);
        text = p.text.substr(0, *own) + block_text.substr(drop);
        marks.erase(marks.begin(), marks.begin() + static_cast<std::ptrdiff_t>(drop));
        marks.insert(marks.begin(), *own, 0);
      }
      // The drop cap's letters stay in their own paragraph.
      const std::string_view cap = std::string_view(p.text).substr(0, std::min(p.lead, p.text.size()));
      if (!cap.empty() && text.starts_with(cap)) {
        text.erase(0, cap.size());
        marks.erase(marks.begin(), marks.begin() + static_cast<std::ptrdiff_t>(cap.size()));
      }
      keep_hyphens(p.text, text, marks);
      // White space at either end of the paragraph is more than the
      // Markdown can show: what the block has none of stays as it was.
      const std::size_t lead = loose_prefix(p.text), trail = loose_suffix(p.text);
      if (lead > 0 && white_prefix(text) == 0 && lead < p.text.size()) {
        text.insert(0, p.text, 0, lead);
        marks.insert(marks.begin(), lead, 0);
      }
      if (trail > 0 && white_suffix(text) == 0 && !text.empty()) {
        text += p.text.substr(p.text.size() - trail);
        marks.insert(marks.end(), trail, 0);
      }
      // The views write headings without emphasis.
      const std::uint8_t counted =
          p.kind == Kind::Heading || blks[s.block].kind == Kind::Heading ? shown & (edit::TextMarks::SUPERSCRIPT | edit::TextMarks::SUBSCRIPT) : shown;
      edit::Rewrite rewrite{selector(p.index), text, edit::TextMarks{std::move(marks), counted}};
      // The views write the text of a hyperlink or content control in place,
      // so an edit of it is an edit of that text.
      rewrite.into_links = true;
      plan.operations.push_back({id, edit::OperationKind{std::move(rewrite)}});
    } else if (s.type == Step::Type::Insert) {
      if (blks[s.block].kind == Kind::TableCell) continue;
      std::optional<std::size_t> next;
      for (std::size_t k = i + 1; k < steps.size() && !next; ++k) {
        if (steps[k].type != Step::Type::Insert) next = steps[k].paragraph;
      }
      if (auto op = insertion(ctx, blks[s.block], s.after, next)) {
        op->id = id;
        plan.operations.push_back(std::move(*op));
      }
    } else {
      const Paragraph& p = P[s.paragraph];
      if (p.kind == Kind::TableCell) {
        plan.operations.push_back({id, edit::OperationKind{edit::Rewrite{selector(p.index), "", std::nullopt}}});
      } else {
        plan.operations.push_back({id, edit::OperationKind{edit::DeleteParagraph{selector(p.index), std::nullopt}}});
      }
    }
  }
  return plan;
}

namespace {

// What an equation of the views reads as in a block: an object mark.
constexpr std::string_view EQUATION = "\xEF\xBF\xBC";

// Notes for the picture texts and ruby groups the blocks edit: neither is
// carried back into the document.
void note_unedited_pictures_and_rubies(const std::vector<Block>& blocks_read, const BodyFacts& facts,
                                       std::vector<std::string>& notes) {
  // A picture's text edited in a view cannot be carried into the picture.
  std::multiset<std::string> pictures = facts.pictures;
  for (const Block& b : blocks_read) {
    for (const std::string& text : b.pictures) {
      const std::string k = picture_key(text);
      if (k.empty()) continue;
      if (const auto found = pictures.find(k); found != pictures.end()) {
        pictures.erase(found);
      } else {
        notes.push_back("picture text " + quoted_text(k) +
                               " not applied: a picture's description is not edited through the view");
      }
    }
  }
  // Nor can a ruby group's: the views write it apart from the text.
  std::multiset<std::string> rubies = facts.rubies;
  for (const Block& b : blocks_read) {
    for (const auto& [base, reading] : b.rubies) {
      if (const auto found = rubies.find(ruby_key(base, reading)); found != rubies.end()) {
        rubies.erase(found);
      } else {
        notes.push_back("ruby text " + quoted_text(collapsed(base)) + " over " + quoted_text(collapsed(reading)) +
                               " not applied: a ruby group is not edited through the view");
      }
    }
  }
}

// Where paragraphs were joined, the white space between them is the
// document's: a space goes in where the paragraph reads the two words
// around the join apart.
void space_joins(const std::vector<Step>& steps, const std::vector<Paragraph>& paras, std::vector<Block>& blocks_read) {
  for (const Step& s : steps) {
    if (s.type != Step::Type::Pair || blocks_read[s.block].joins.empty()) continue;
    Block& b = blocks_read[s.block];
    const std::string& own = paras[s.paragraph].text;
    std::string text = b.text();
    for (auto j = b.joins.rbegin(); j != b.joins.rend(); ++j) {
      const std::size_t at = *j;
      if (at == 0 || at >= text.size() || white(text[at - 1]) || white(text[at])) continue;
      std::size_t from = at, to = at;
      while (from > 0 && at - from < 12 && !white(text[from - 1])) --from;
      while (to < text.size() && to - at < 12 && !white(text[to])) ++to;
      const std::string apart = text.substr(from, at - from) + " " + text.substr(at, to - at);
      if (own.find(apart) == std::string::npos) continue;
      text.insert(at, " ");
      std::size_t run_start = 0;
      for (edit::RunSpec& r : b.runs) {
        if (at <= run_start + r.text.size()) {
          r.text.insert(at - run_start, " ");
          break;
        }
        run_start += r.text.size();
      }
      if (b.marks.size() >= at) b.marks.insert(b.marks.begin() + static_cast<std::ptrdiff_t>(at), std::uint8_t{0});
    }
  }
}

// The steps that insert a text box paragraph the view wrote after its
// anchor, or one edited, are skipped: they stay in their boxes.
void skip_text_boxes(const std::vector<Step>& steps, const std::vector<Block>& blks, const BodyFacts& facts,
                     std::set<std::size_t>& skip, std::vector<std::string>& notes) {
  // Text box paragraphs the view wrote after their anchor stay in their box:
  // a block without counterpart that says what one of them says is no
  // insertion.
  std::multiset<std::string> boxes = facts.boxes;
  for (std::size_t i = 0; i < steps.size() && !boxes.empty(); ++i) {
    if (steps[i].type != Step::Type::Insert) continue;
    const auto found = boxes.find(key(blks[steps[i].block].text()));
    if (found == boxes.end()) continue;
    boxes.erase(found);
    skip.insert(i);
  }
  // One that reads much like a text box paragraph the view wrote is that
  // paragraph edited: the edit cannot be carried into the box, and a new
  // body paragraph would put it where it does not belong.
  // Each likeness reads both texts: past this many bytes read in all, the
  // blocks left stay insertions, so that many new blocks against many boxes
  // cost no more than that.
  constexpr std::size_t LIKENESS_BUDGET = std::size_t{1} << 25;
  std::size_t read = 0;
  for (std::size_t i = 0; i < steps.size() && !boxes.empty() && read < LIKENESS_BUDGET; ++i) {
    if (steps[i].type != Step::Type::Insert || skip.contains(i)) continue;
    const std::string text = blks[steps[i].block].text();
    const std::string k = key(text);
    const auto found = std::find_if(boxes.begin(), boxes.end(), [&](const std::string& box) {
      if (read >= LIKENESS_BUDGET) return false;
      read += box.size() + k.size();
      return diff::similarity(box, k) >= 0.5;
    });
    if (found == boxes.end()) continue;
    boxes.erase(found);
    skip.insert(i);
    notes.push_back("text box text " + quoted_text(text) + " not applied: only the body's paragraphs are edited");
  }
}

// The steps whose edits cannot be carried soundly are skipped and noted:
// paragraphs inside other paragraphs, paragraphs holding hidden text, a
// drop cap's letters changed, equations edited or written anew; table cells
// without counterpart are noted.
void skip_unreachable(const std::vector<Step>& steps, const std::vector<Paragraph>& paras,
                      const std::vector<Block>& blks, const BodyFacts& facts, const std::set<std::size_t>& holds_hidden,
                      std::set<std::size_t>& skip, std::vector<std::string>& notes) {
  // A paragraph inside another paragraph (a content control holding
  // paragraphs there) is not one the edits can reach on its own.
  for (std::size_t i = 0; i < steps.size() && !facts.nested.empty(); ++i) {
    const Step& s = steps[i];
    if (s.type == Step::Type::Insert || skip.contains(i)) continue;
    const Paragraph& p = paras[s.paragraph];
    if (!facts.nested.contains(p.index)) continue;
    if (s.type == Step::Type::Pair && key(p.text) == key(blks[s.block].text())) continue;
    skip.insert(i);
    notes.push_back("paragraph " + std::to_string(p.index) +
                           " not applied: it stands inside another paragraph");
  }
  for (std::size_t i = 0; i < steps.size() && !holds_hidden.empty(); ++i) {
    const Step& s = steps[i];
    if (s.type != Step::Type::Pair || skip.contains(i)) continue;
    const Paragraph& p = paras[s.paragraph];
    if (!holds_hidden.contains(p.index) || key(p.text) == key(blks[s.block].text())) continue;
    skip.insert(i);
    notes.push_back("paragraph " + std::to_string(p.index) +
                           " not applied: it holds hidden text, which the views do not show");
  }
  // The letters of a drop cap stand in a paragraph of their own that the
  // views join to the paragraph it begins: an edit that keeps them is
  // carried into the rest, one that changes them cannot be split between
  // the two paragraphs soundly, so that paragraph stays as it was.
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    if (s.type != Step::Type::Pair || skip.contains(i)) continue;
    const Paragraph& p = paras[s.paragraph];
    if (p.lead == 0 || p.lead > p.text.size()) continue;
    const std::string text = blks[s.block].text();
    if (key(p.text) == key(text) || text.starts_with(std::string_view(p.text).substr(0, p.lead))) continue;
    skip.insert(i);
    notes.push_back("paragraph " + std::to_string(p.index) + " not applied: its first letters " +
                           quoted_text(p.text.substr(0, p.lead)) + " stand in a drop cap, which is not edited");
  }
  // An equation edited in a view, or written anew, cannot be carried into
  // the document's Office Math: its paragraph stays as it was.
  for (std::size_t i = 0; i < steps.size() && !facts.math.empty(); ++i) {
    const Step& s = steps[i];
    if (skip.contains(i)) continue;
    const std::string text = blks[s.block].text();
    if (s.type == Step::Type::Pair) {
      const auto held = facts.math_in.find(paras[s.paragraph].index);
      if (held == facts.math_in.end() || key(paras[s.paragraph].text) == key(text)) continue;
      std::size_t kept = 0;
      for (std::size_t at = text.find(EQUATION); at != std::string::npos; at = text.find(EQUATION, at + 1)) ++kept;
      if (kept >= held->second) continue;
      skip.insert(i);
      notes.push_back("paragraph " + std::to_string(paras[s.paragraph].index) +
                             " not applied: an equation in it is edited, and equations are not edited");
    } else if (s.type == Step::Type::Insert) {
      const std::string_view t = util::utf8::trim_white(text);
      if (t.size() < 4 || !t.starts_with("$$") || !t.ends_with("$$")) continue;
      skip.insert(i);
      notes.push_back("equation " + quoted_text(t) + " not applied: equations are not edited");
    }
  }
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    if (s.type == Step::Type::Insert && blks[s.block].kind == Kind::TableCell && !skip.contains(i)) {
      notes.push_back("table cell " + quoted_text(blks[s.block].text()) +
                             " not applied: rows and columns are not added");
    }
  }
}

// The blocks with the equations' object marks taken out of their runs and
// marks.
std::vector<Block> without_equations(const std::vector<Block>& blks) {
  std::vector<Block> kept = blks;
  for (Block& b : kept) {
    std::size_t at = 0;
    for (edit::RunSpec& r : b.runs) {
      for (std::size_t hit; (hit = r.text.find(EQUATION)) != std::string::npos;) {
        r.text.erase(hit, EQUATION.size());
        if (b.marks.size() >= at + hit + EQUATION.size()) {
          const auto from = b.marks.begin() + static_cast<std::ptrdiff_t>(at + hit);
          b.marks.erase(from, from + static_cast<std::ptrdiff_t>(EQUATION.size()));
        }
      }
      at += r.text.size();
    }
  }
  return kept;
}

// The failed steps of a refused plan, latest first, with their messages.
std::vector<std::pair<std::size_t, std::string>> failed_steps(const edit::EditError& e) {
  std::vector<std::pair<std::size_t, std::string>> failed;
  if (e.operation) {
    for (const auto& o : e.outcomes) {
      if (o.id != *e.operation) continue;
      if (const auto st = step_of(o.id)) failed.emplace_back(*st, o.message.value_or(e.message));
      break;
    }
  }
  for (auto it = e.outcomes.rbegin(); it != e.outcomes.rend(); ++it) {
    if (it->status != "failed") continue;
    if (const auto st = step_of(it->id)) failed.emplace_back(*st, it->message.value_or(e.message));
  }
  return failed;
}

}  // namespace

std::expected<Applied, MarkdownError> apply_markdown(std::string_view input, std::string_view markdown) {
  // What the views refuse to read, the road back refuses alike (a size
  // limit of the readers aside: the comparison has budgets of its own).
  if (auto refusal = inspect::reading_refusal(input)) {
    if (refusal->kind != inspect::InspectError::Kind::Refused ||
        admission::code(refusal->refusal.kind) != "INPUT_LIMIT") {
      return std::unexpected(write_error(refusal->display()));
    }
  }
  const std::string_view docx = input;
  auto opened = inspect::Opened::open(docx);
  if (!opened) return std::unexpected(write_error(opened.error().display()));
  auto summary = opened->summary();
  if (!summary) return std::unexpected(write_error(summary.error().display()));
  std::string accepted(docx);
  if (summary->revisions > 0) {
    auto a = document_comparer::accept_revisions(docx);
    if (!a) return std::unexpected(write_error(a.error().display()));
    accepted = std::move(*a);
  }
  auto paras = paragraphs(accepted);
  if (!paras) return std::unexpected(write_error(paras.error().display()));
  // A paragraph that shows no text (a picture, a shape) has nothing in the
  // Markdown to stand for it: it is neither paired nor deleted.
  std::erase_if(*paras, [](const Paragraph& p) { return key(p.text).empty(); });
  const BodyFacts facts = body_facts(accepted);
  // Hidden text is not in the views: a paragraph of hidden text alone
  // stands for nothing, one that holds some is read without it and not
  // rewritten, as a rewrite would lose it.
  std::set<std::size_t> holds_hidden;
  if (!facts.hidden.empty()) {
    for (Paragraph& p : *paras) {
      const auto it = facts.hidden.find(p.index);
      if (it == facts.hidden.end()) continue;
      std::size_t at = 0;
      for (const std::string& h : it->second) {
        const std::size_t hit = p.text.find(h, at);
        if (hit == std::string::npos) continue;
        p.text.erase(hit, h.size());
        at = hit;
      }
      holds_hidden.insert(p.index);
    }
    std::erase_if(*paras, [](const Paragraph& p) { return key(p.text).empty(); });
  }
  for (const auto& [cap, rest] : facts.drop_caps) {
    const std::string cap_key = key(cap), rest_key = key(rest);
    for (std::size_t i = 0; i + 1 < paras->size(); ++i) {
      Paragraph& a = (*paras)[i];
      Paragraph& b = (*paras)[i + 1];
      if (a.lead > 0 || key(a.text) != cap_key || key(b.text) != rest_key) continue;
      b.lead = a.text.size();
      b.text = a.text + b.text;
      paras->erase(paras->begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  Applied result;
  // The marks a view writes for the document's own revisions and comments
  // stand for what the document already holds: they are read as the
  // accepted text that the paragraphs are read from.
  std::string resolved;
  if (markdown.find('{') != std::string_view::npos) {
    const std::string encoded = critic::encode_spans(markdown, false);
    if (encoded != markdown) {
      if (foreign_marks(markdown)) {
        result.warnings.push_back(
            "CriticMarkup in the Markdown is not carried over as marks: its insertions are read as text and its "
            "deletions and comments are dropped");
      }
      resolved = critic::resolve_with_policy(markdown, true, true);
      markdown = resolved;
    }
  }
  const std::uint8_t shown = shown_marks(markdown);
  // The equations the views wrote stand for what the paragraphs hold: each
  // reads as an object mark, which the comparison key leaves out.
  std::string spanned;
  if (!facts.math.empty()) {
    spanned = std::string(markdown);
    for (const std::string& span : facts.math) spanned = replaced(spanned, span, EQUATION);
    markdown = spanned;
  }
  auto [blocks_read, footnote] = blocks(markdown);
  note_unedited_pictures_and_rubies(blocks_read, facts, result.notes);
  std::erase_if(blocks_read, [](const Block& b) { return key(b.text()).empty(); });
  const std::vector<Block>& blks = blocks_read;
  if (footnote) result.notes.push_back("footnote text is not applied: only the body is edited");
  const std::vector<Step> steps = align(*paras, blks);
  space_joins(steps, *paras, blocks_read);
  const std::set<std::string> styles = style_names(accepted);
  std::set<std::size_t> replace, skip;
  skip_text_boxes(steps, blks, facts, skip, result.notes);
  skip_unreachable(steps, *paras, blks, facts, holds_hidden, skip, result.notes);
  const auto& P = *paras;
  // The equations kept stay in their paragraphs: a rewrite writes the text
  // around them.
  const std::vector<Block> kept_equations = facts.math.empty() ? std::vector<Block>{} : without_equations(blks);
  const std::vector<Block>& planned = facts.math.empty() ? blks : kept_equations;
  // An edit of the view that is not applied is told, not only noted; the
  // footnote note stands for the notes the view always writes.
  const auto told = [&]() {
    for (const std::string& note : result.notes) {
      if (!note.starts_with("footnote text is not applied")) result.warnings.push_back(note);
    }
    return std::move(result);
  };
  for (int refused = 0;;) {
    const edit::EditPlan plan = plan_attempt(P, planned, steps, styles, replace, skip, shown);
    if (plan.operations.empty()) {
      result.docx = std::move(accepted);
      return told();
    }
    // The plan runs on the accepted copy its paragraph indexes were read
    // from: a run on the input would read them against the input's
    // paragraphs, which accepting a deleted paragraph mark renumbers.
    auto run = edit::apply_plan(accepted, plan);
    if (run) {
      result.docx = std::move(run->clean);
      return told();
    }
    const edit::EditError& e = run.error();
    const std::vector<std::pair<std::size_t, std::string>> failed = failed_steps(e);
    if (failed.empty()) {
      return std::unexpected(write_error(e.operation ? e.code + " (" + *e.operation + "): " + e.message
                                                     : e.code + ": " + e.message));
    }
    if (++refused >= 4) return std::unexpected(write_error("the Markdown's changes could not be applied"));
    std::map<std::size_t, std::string> by_step;
    for (const auto& [st, msg] : failed) by_step[st] = msg;
    for (const auto& [st, msg] : by_step) {
      if (st >= steps.size()) continue;
      const Step& s = steps[st];
      // A content control the edit may not change (locked, bound to data or
      // showing its placeholder) stays: replacing its paragraph would drop
      // it.
      const bool kept_control = msg.find("a content control") != std::string::npos;
      // Nor is a paragraph holding a ruby group replaced, which would drop
      // the group.
      const bool kept_ruby = s.type == Step::Type::Pair && facts.ruby_in.contains(P[s.paragraph].index);
      if (s.type == Step::Type::Pair && !replace.contains(st) && !kept_control && !kept_ruby) {
        replace.insert(st);
        continue;
      }
      if (!skip.insert(st).second) continue;
      std::string what;
      if (s.type == Step::Type::Pair) {
        what = "rewriting paragraph " + std::to_string(P[s.paragraph].index) + " as " + excerpt(blks[s.block].text());
      } else if (s.type == Step::Type::Insert) {
        what = "inserting " + excerpt(blks[s.block].text());
      } else {
        what = "deleting paragraph " + std::to_string(P[s.paragraph].index) + " " + excerpt(P[s.paragraph].text);
      }
      result.notes.push_back(what + " not applied: " + msg);
    }
  }
}

}  // namespace markdown::patch
