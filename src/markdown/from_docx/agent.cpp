/*
 * Turns the tracked changes, comments and page breaks of a WordprocessingML tree into short tags
 * for Markdown output, and escapes text for that output. Handles come first: they give each author
 * a unique short name, which tag_of joins with a revision's id. stamp_in then writes paragraph
 * numbers, table numbers and revision tags into the tree as extra attributes. index_of,
 * stamped_revs, table_line and page_sections read those attributes, so they find nothing in a tree
 * that was not stamped. The remaining walkers read the revision elements directly.
 */
#include "markdown/from_docx/agent.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "markdown/from_docx/text.h"
#include "markdown/from_docx/writer.h"
#include "util/range_markers.h"

namespace markdown::from_docx::agent {
namespace {

using ooxml::Element;
using ooxml::Node;

// Compares local names, so the first attribute with that local name wins whatever its prefix. The
// view points into attrs and must not outlive them.
std::optional<std::string_view> first_attr(const Attrs& attrs, std::string_view name) {
  for (const auto& [k, v] : attrs)
    if (text::local_name(k) == name) return std::string_view(v);
  return std::nullopt;
}

// Compares the whole key, so a stamp is not confused with a document attribute that merely shares
// its local name.
std::optional<std::string_view> exact_attr(const Attrs& attrs, std::string_view name) {
  for (const auto& [k, v] : attrs)
    if (k == name) return std::string_view(v);
  return std::nullopt;
}

std::optional<std::string> owned(std::optional<std::string_view> v) {
  if (!v) return std::nullopt;
  return std::string(*v);
}

// Letters and digits of a text, in order.
std::string alnum_only(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = 0;
    const char32_t c = text::decode(s, i, n);
    if (text::is_alnum(c)) out.append(s.substr(i, n));
    i += n;
  }
  return out;
}

// The handle base of an author from the name.
std::string name_base(std::string_view name) {
  std::string initials;
  bool in_word = false, taken = false;
  for (std::size_t i = 0; i < name.size();) {
    std::size_t n = 0;
    const char32_t c = text::decode(name, i, n);
    if (text::is_ws(c)) {
      in_word = false;
    } else {
      if (!in_word) {
        in_word = true;
        taken = false;
      }
      // Only the first letter or digit of each word counts and leading punctuation is passed over:
      // "jo (van) dyk-el" gives "JVD" after upper-casing.
      if (!taken && text::is_alnum(c)) {
        initials.append(name.substr(i, n));
        taken = true;
      }
    }
    i += n;
  }
  std::string base = alnum_only(text::upper(initials));
  if (base.empty()) base = "??";
  return base;
}

bool is_property_change(std::string_view l) { return l.size() >= 8 && l.ends_with("PrChange"); }

}  // namespace

// ---- Handles ---------------------------------------------------------------------

std::optional<std::string> Handles::of(std::string_view author) const {
  auto it = by_author.find(std::string(author));
  if (it == by_author.end()) return std::nullopt;
  return it->second;
}

// Dates are compared as text, so an author needs a date in tags once two different date strings
// were seen. An unknown author or one without dates gives false.
bool Handles::needs_date(const std::optional<std::string_view>& author) const {
  if (!author) return false;
  auto it = dates.find(std::string(*author));
  return it != dates.end() && it->second.size() > 1;
}

// seen keeps the list free of duplicates while list keeps the order of first appearance, which
// later decides who gets a handle without a suffix.
void Authors::add(std::string_view author, const std::optional<std::string_view>& date) {
  std::string a(author);
  if (seen.insert(a).second) list.push_back(a);
  if (date) dates[a].insert(std::string(*date));
}

// Tests e itself and then its shown children, so an author who appears only in the unused branch
// of an AlternateContent is not collected here.
void walk_revision_authors(const Element& e, Authors& authors) {
  const std::string_view l = e.local();
  if (is_revision(l) || l.ends_with("PrChange"))
    if (const auto a = e.attr("author")) authors.add(*a, e.attr("date"));
  for (const Element* c : shown_children(e)) walk_revision_authors(*c, authors);
}

Handles handles(const Element& document, const std::vector<const Element*>& others, const Element* comments) {
  Authors authors;
  walk_revision_authors(document, authors);
  for (const Element* o : others)
    if (o) walk_revision_authors(*o, authors);
  // Initials are read from comments only. emplace keeps the first non-blank initials of an author
  // and ignores later ones.
  std::map<std::string, std::string> initials;
  if (comments)
    for (const Element* c : comments->children_named("comment")) {
      const auto a = c->attr("author");
      if (!a) continue;
      authors.add(*a, c->attr("date"));
      if (const auto i = c->attr("initials")) {
        const std::string_view t = text::trim(*i);
        if (!t.empty()) initials.emplace(std::string(*a), std::string(t));
      }
    }
  Handles out;
  out.authors = std::move(authors.list);
  out.dates = std::move(authors.dates);
  std::set<std::string> taken;
  // The last suffix given for each base: later searches continue from it,
  // since every candidate before it is taken already.
  std::map<std::string, std::uint64_t> last_suffix;
  for (const std::string& a : out.authors) {
    std::string base;
    if (auto it = initials.find(a); it != initials.end()) base = alnum_only(it->second);
    if (base.empty()) base = name_base(a);
    std::string candidate = base;
    // Zero means that this base has not collided yet. Three authors with the base "AB" get "AB",
    // "AB2" and "AB3" in the order of the list.
    auto& suffix = last_suffix[base];
    if (suffix != 0 || taken.contains(candidate)) {
      if (suffix == 0) suffix = 1;
      // taken is checked for suffixed candidates too, because a base may itself end in a digit: an
      // author with the initials "AB2" may already hold the handle that the second "AB" would get.
      do {
        ++suffix;
        candidate = base + std::to_string(suffix);
      } while (taken.contains(candidate));
    }
    taken.insert(candidate);
    out.by_author.emplace(a, std::move(candidate));
  }
  return out;
}

// ---- Tags ----------------------------------------------------------------------------

std::string tag_of(const Attrs& attrs, const Handles& handles) {
  const auto id = first_attr(attrs, "id");
  std::optional<std::string> handle;
  if (const auto a = first_attr(attrs, "author")) handle = handles.of(*a);
  return text::fill("{}@{}", id ? *id : std::string_view("?"), handle ? *handle : std::string("??"));
}

// Writes each piece between bars for display: "3+4@AB|7@CD" becomes "#3+4 @AB; #7 @CD". The split
// is at the last "@", since a handle holds none while an id is taken over unchecked.
std::string format_tag(std::string_view compact) {
  std::string out;
  std::size_t at = 0;
  while (true) {
    const std::size_t bar = compact.find('|', at);
    const std::string_view piece = compact.substr(at, bar == std::string_view::npos ? std::string_view::npos : bar - at);
    if (at != 0) out += "; ";
    const std::size_t sign = piece.rfind('@');
    if (sign == std::string_view::npos) out += text::fill("#{}", piece);
    else out += text::fill("#{} @{}", piece.substr(0, sign), piece.substr(sign + 1));
    if (bar == std::string_view::npos) break;
    at = bar + 1;
  }
  return out;
}

std::string format_tags(const std::vector<std::string>& compact) {
  std::string out;
  for (std::size_t i = 0; i < compact.size(); ++i) {
    if (i) out += "; ";
    out += format_tag(compact[i]);
  }
  return out;
}

// Tags with the same handle share it: "3@AB" and "4@AB" give "3+4@AB". Different handles are
// listed with a bar, as in "3@AB|5@CD". A side that is already a list stays one, because the text
// after its last "@" names only its last author.
std::string join_tags(std::string_view a, std::string_view b) {
  const auto listed = [&] { return std::string(a) + "|" + std::string(b); };
  if (a.find('|') != std::string_view::npos || b.find('|') != std::string_view::npos) return listed();
  const std::size_t sa = a.rfind('@');
  const std::size_t sb = b.rfind('@');
  if (sa == std::string_view::npos || sb == std::string_view::npos || a.substr(sa + 1) != b.substr(sb + 1))
    return listed();
  return text::fill("{}+{}@{}", a.substr(0, sa), b.substr(0, sb), a.substr(sa + 1));
}

// ---- Paragraph change tags --------------------------------------------------------

void flatten(const Element& e, std::vector<const Element*>& out) {
  // Wrappers are replaced by their content in document order, so a run inside a hyperlink counts
  // as a neighbour of the run outside it. Revision elements are pushed whole and not opened, which
  // means that a revision nested in another one does not reach revision_tags.
  for (const Element* c : e.elements()) {
    const std::string_view l = c->local();
    if (l == "bdo" || l == "dir" || l == "smartTag" || l == "hyperlink" || l == "customXml" || l == "fldSimple") {
      flatten(*c, out);
    } else if (l == "sdt") {
      // Only the content of the control is taken; its properties would otherwise count as a gap
      // between two changes.
      if (const Element* content = c->child("sdtContent")) flatten(*content, out);
    } else {
      out.push_back(c);
    }
  }
}

namespace {

bool transparent(std::string_view l) { return util::range_markers::is_marker(l); }

}  // namespace

std::vector<RevTag> revision_tags(const Element& p, const Handles& handles) {
  std::vector<const Element*> flat;
  flatten(p, flat);
  std::vector<std::optional<RevTag>> merged;  // none: a gap
  for (const Element* e : flat) {
    const std::string_view l = e->local();
    // Skipped before the gap rule below, so a range marker between two changes does not keep them
    // from being merged.
    if (transparent(l)) continue;
    std::string kind;
    if (l == "ins" || l == "moveTo") kind = "ins";
    else if (l == "del" || l == "moveFrom") kind = "del";
    if (kind.empty()) {
      // Any other element is a gap. Consecutive ones share a single empty entry, which is enough
      // to keep the changes on both sides from merging or pairing.
      if (merged.empty() || merged.back()) merged.emplace_back();
      continue;
    }
    RevTag t{tag_of(e->attrs, handles), owned(e->attr("author")), owned(e->attr("date")), kind};
    // Neighbours of the same kind and author become one entry with the date of the first. Two
    // changes without an author compare equal and merge as well.
    if (!merged.empty() && merged.back() && merged.back()->kind == t.kind && merged.back()->author == t.author) {
      merged.back()->tag = join_tags(merged.back()->tag, t.tag);
      continue;
    }
    merged.emplace_back(std::move(t));
  }
  std::vector<RevTag> out;
  for (std::size_t i = 0; i < merged.size(); ++i) {
    if (!merged[i]) continue;
    RevTag& a = *merged[i];
    if (i + 1 < merged.size() && merged[i + 1]) {
      RevTag& b = *merged[i + 1];
      // A deletion and an insertion side by side form one "sub", in either order and even by
      // different authors. The deletion's tag comes first, and its author and date stand for the
      // pair. Skipping the partner means it is used once: del, ins, del gives a sub and a del.
      if ((a.kind == "del" && b.kind == "ins") || (a.kind == "ins" && b.kind == "del")) {
        RevTag& del = a.kind == "del" ? a : b;
        RevTag& ins = a.kind == "del" ? b : a;
        out.push_back(RevTag{join_tags(del.tag, ins.tag), del.author, del.date, "sub"});
        ++i;
        continue;
      }
    }
    out.push_back(std::move(a));
  }
  return out;
}

// The revisions of the paragraph mark itself sit in rPr inside pPr, apart from those of the text.
// Insertions go into first and deletions into second, with the two halves of a move counted
// accordingly.
std::pair<std::vector<std::string>, std::vector<std::string>> mark_tags(const Element& p, const Handles& handles) {
  std::pair<std::vector<std::string>, std::vector<std::string>> out;
  const Element* ppr = p.child("pPr");
  const Element* rpr = ppr ? ppr->child("rPr") : nullptr;
  if (!rpr) return out;
  for (const Element* c : rpr->elements()) {
    const std::string_view l = c->local();
    if (l == "ins" || l == "moveTo") out.first.push_back(tag_of(c->attrs, handles));
    else if (l == "del" || l == "moveFrom") out.second.push_back(tag_of(c->attrs, handles));
  }
  return out;
}

// Collects only changes of run and paragraph properties. It does not descend into a change it has
// found, since that holds the former properties and not further content.
void format_change_tags::walk(const Element& e, const Handles& handles, std::vector<std::string>& out) {
  for (const Element* c : shown_children(e)) {
    const std::string_view l = c->local();
    if (l == "rPrChange" || l == "pPrChange") out.push_back(tag_of(c->attrs, handles));
    else walk(*c, handles, out);
  }
}

// ---- Predicates ------------------------------------------------------------------------

const Element* alternate_branch(const Element& alternate) {
  const Element* choice = alternate.child("Choice");
  const Element* fallback = alternate.child("Fallback");
  // A symbol extension (w16se:symEx) names a character by font and code
  // point; its fallback holds the same character as text.
  if (choice && fallback && choice->find("symEx")) return fallback;
  // Null comes back only when both branches are missing; shown_children then answers with no
  // children at all.
  return choice ? choice : fallback;
}

// An AlternateContent stores the same content in several forms. Walkers that go through here see
// one of them and count it once, while those that call elements() directly, such as
// comment_anchors, see all.
std::vector<const Element*> shown_children(const Element& e) {
  if (e.is("AlternateContent")) {
    if (const Element* branch = alternate_branch(e)) return {branch};
    return {};
  }
  return e.elements();
}

// Property changes and cellMerge are not included; callers that want them, such as revised_by,
// test for them separately.
bool is_revision(std::string_view l) {
  return l == "ins" || l == "del" || l == "moveFrom" || l == "moveTo" || l == "cellIns" || l == "cellDel";
}

// Tests e itself before its descendants. A text box is turned away before pred is asked, so
// neither it nor its content can match.
bool holds(const Element& e, Predicate pred) {
  if (e.is("txbxContent")) return false;
  if (pred(e)) return true;
  for (const Node& n : e.children)
    if (!n.is_text && holds(n.element, pred)) return true;
  return false;
}

bool holds(const Node& n, Predicate pred) { return !n.is_text && holds(n.element, pred); }

// A match does not end the descent, so matches nested in one another are all counted. Text boxes
// are left out as in holds.
std::uint64_t count(const std::vector<Node>& nodes, Predicate pred) {
  std::uint64_t total = 0;
  for (const Node& n : nodes) {
    if (n.is_text || n.element.is("txbxContent")) continue;
    if (pred(n.element)) ++total;
    total += count(n.element.children, pred);
  }
  return total;
}

// A br without a type is a plain line break, so a missing attribute means no.
bool is_page_break(const Element& e) {
  if (!e.is("br")) return false;
  const auto t = e.attr("type");
  return t && *t == "page";
}

bool is_rendered_break(const Element& e) { return e.is("lastRenderedPageBreak"); }

std::uint64_t rendered_page_breaks(const std::vector<Node>& nodes) { return count(nodes, is_rendered_break); }

std::uint64_t page_breaks(const std::vector<Node>& nodes) { return count(nodes, is_page_break); }

// A sectPr in the paragraph properties makes this paragraph the last of its section. The final
// section has its sectPr in the body and is not found here.
bool has_section_break(const Element& p) {
  const Element* ppr = p.child("pPr");
  return ppr && ppr->child("sectPr");
}

bool has_rendered_page_break(const Element& p) {
  for (const Node& n : p.children)
    if (holds(n, is_rendered_break)) return true;
  return false;
}

// Adds a backslash where the start of a line would open a Markdown block, keeping the leading
// spaces: "# a" becomes "\# a", "  - b" becomes "  \- b" and "12. c" becomes "12\. c", while
// "#tag" stays as it is.
std::string escape_block_start(std::string_view line) {
  if (line.empty()) return {};
  std::size_t spaces = 0;
  while (spaces < line.size() && line[spaces] == ' ') ++spaces;
  // Block markers are recognised behind at most three spaces, so a deeper line needs no backslash.
  if (spaces >= 4) return std::string(line);
  const std::string lead(line.substr(0, spaces));
  const std::string_view rest = line.substr(spaces);
  const auto prefixed = [&] { return lead + "\\" + std::string(rest); };
  if (rest.empty()) return std::string(line);
  std::size_t hashes = 0;
  while (hashes < rest.size() && rest[hashes] == '#') ++hashes;
  // An ATX heading has one to six hashes followed by a space or the line end; seven hashes are
  // plain text.
  if (hashes >= 1 && hashes <= 6 && (hashes == rest.size() || rest[hashes] == ' ')) return prefixed();
  const char first = rest[0];
  // True when the line repeats one character, blanks at the end aside. A row of "-" could be read
  // as a thematic break or a heading underline, a row of "=" as a heading underline.
  const auto only = [&](char c) {
    const std::string_view t = text::trim_end(rest);
    return !t.empty() && t.find_first_not_of(c) == std::string_view::npos;
  };
  if (first == '+' || first == '-') {
    if (rest.size() == 1 || rest[1] == ' ') return prefixed();
    if (first == '-' && only('-')) return prefixed();
    return std::string(line);
  }
  if (first == '=') return only('=') ? prefixed() : std::string(line);
  // A quote or a table row needs no blank after its first character, so these two are escaped
  // whatever follows.
  if (first == '>' || first == '|') return prefixed();
  std::size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  // A list number has at most nine digits in CommonMark. The backslash goes before the delimiter,
  // because one before a digit would show up as text.
  if (digits >= 1 && digits <= 9 && digits < rest.size() && (rest[digits] == '.' || rest[digits] == ')') &&
      (digits + 1 == rest.size() || rest[digits + 1] == ' '))
    return lead + std::string(rest.substr(0, digits)) + "\\" + std::string(rest.substr(digits));
  return std::string(line);
}

namespace {

// "&name;", "&#123;" or "&#x1F;": a reference a Markdown reader replaces.
bool starts_reference(std::string_view s) {
  if (s.size() < 3 || s[0] != '&') return false;
  std::size_t i = 1;
  const auto ascii_alnum = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  };
  if (s[i] == '#') {
    ++i;
    if (i < s.size() && (s[i] == 'x' || s[i] == 'X')) ++i;
  }
  const std::size_t body = i;
  while (i < s.size() && i - body < 32 && ascii_alnum(s[i])) ++i;
  // Only the form is checked, not whether the name exists. "&#;" and "&#x;" fail for want of a
  // body, and a body over 32 characters fails because the loop stops before its end.
  return i > body && i < s.size() && s[i] == ';';
}

}  // namespace

std::string escape_inline(std::string text) {
  if (text.find_first_of("*\\`_<=~[]&") == std::string::npos) return text;
  // t views the parameter, which was taken by value and stays unchanged while out is built.
  const std::string_view t = text;
  std::string out;
  out.reserve(t.size() + 8);
  const auto ascii_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  const auto alnum_before = [&](std::size_t at) {
    if (at == 0) return false;
    std::size_t start = at - 1;
    while (start > 0 && (static_cast<unsigned char>(t[start]) & 0xC0) == 0x80) --start;
    std::size_t len = 0;
    return text::is_alnum(text::decode(t, start, len));
  };
  const auto alnum_after = [&](std::size_t at) {
    if (at + 1 >= t.size()) return false;
    std::size_t len = 0;
    return text::is_alnum(text::decode(t, at + 1, len));
  };
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    const char prev = i > 0 ? t[i - 1] : '\0';
    const char next = i + 1 < t.size() ? t[i + 1] : '\0';
    bool escape = false;
    switch (c) {
      case '*': case '\\': case '`': escape = true; break;
      // An underscore between two letters or digits cannot delimit emphasis: "a_b" stays, "_a"
      // becomes "\_a".
      case '_': escape = !(alnum_before(i) && alnum_after(i)); break;
      // At the end of a text the next run may begin a tag.
      case '<': escape = ascii_letter(next) || next == '/' || next == '!' || next == '?' || next == '\0'; break;
      // A single "=" stays; in a run each one is escaped, so "==" becomes "\=\=" and cannot begin
      // or end a highlight.
      case '=': escape = prev == c || next == c; break;
      // A strike-through delimiter may be a single "~": only one between
      // blanks flanks nothing.
      case '~': escape = !((prev == ' ' || prev == '\t') && (next == ' ' || next == '\t')); break;
      // Brackets matter only as the start of a footnote reference, "[^", or as the joint of a
      // link, "](". Escaping the joint alone turns "[a](b)" into "[a\](b)".
      case '[': escape = next == '^'; break;
      case ']': escape = next == '('; break;
      case '&': escape = starts_reference(t.substr(i)); break;
      default: break;
    }
    if (escape) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// ---- Stamps ---------------------------------------------------------------------------------

namespace {

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

// Numbers and tags the tree in document order. The counters are references shared by the whole
// recursion, so the caller can carry the numbering on from one body to the next. Text boxes are
// not entered, and their paragraphs get no number.
void stamp(Element& e, const Handles& handles, std::uint64_t& paragraphs, std::uint64_t& tables, bool in_cell) {
  const std::string_view l = e.local();
  std::vector<std::string> entries;
  if (l == "p") {
    for (const RevTag& t : revision_tags(e, handles)) entries.push_back(text::fill("{}:{}", t.kind, t.tag));
    std::vector<std::string> fmt;
    format_change_tags::walk(e, handles, fmt);
    for (const std::string& t : fmt) entries.push_back("fmt:" + t);
    const auto [ins, del] = mark_tags(e, handles);
    for (const std::string& t : ins) entries.push_back("mark-ins:" + t);
    for (const std::string& t : del) entries.push_back("mark-del:" + t);
    // Stamps are appended, not replaced, and exact_attr reads the first match. A second stamping
    // of the same tree would therefore leave the old numbers in force.
    e.attrs.emplace_back(std::string(INDEX), std::to_string(paragraphs));
    ++paragraphs;
  } else if (l == "tr" || l == "tc") {
    const Element* props = e.child(l == "tr" ? "trPr" : "tcPr");
    if (props)
      for (const Element* c : props->elements()) {
        const std::string_view k = c->local();
        if (k == "ins" || k == "del" || k == "cellIns" || k == "cellDel")
          entries.push_back(text::fill("{}:{}", l == "tr" ? "row" : "cell", tag_of(c->attrs, handles)));
      }
  } else if (l == "tbl" && !in_cell) {
    e.attrs.emplace_back(std::string(TABLE), std::to_string(tables));
    ++tables;
  }
  // Entries are separated by blanks, as in "sub:3+4@AB mark-ins:5@AB", and stamped_revs splits
  // them at the same places. Elements without revisions get no attribute.
  if (!entries.empty()) e.attrs.emplace_back(std::string(REVS), join(entries, " "));
  // Once inside a cell, the whole subtree stays inside it. A nested table gets no number at any
  // depth, and table_line then returns nothing for it.
  const bool inner = in_cell || l == "tc";
  for (Node& n : e.children)
    if (!n.is_text && !n.element.is("txbxContent")) stamp(n.element, handles, paragraphs, tables, inner);
}

}  // namespace

void stamp_in(Element& body, const Handles& handles, std::uint64_t& paragraphs, std::uint64_t& tables) {
  stamp(body, handles, paragraphs, tables, false);
}

std::vector<std::pair<std::string, std::string>> stamped_revs(const Attrs& attrs) {
  std::vector<std::pair<std::string, std::string>> out;
  const auto v = exact_attr(attrs, REVS);
  if (!v) return out;
  std::size_t at = 0;
  // After a trailing blank, at equals the size; substr allows that and gives an empty piece, which
  // is dropped for lack of a colon.
  while (at <= v->size()) {
    const std::size_t sp = v->find(' ', at);
    const std::string_view piece = v->substr(at, sp == std::string_view::npos ? std::string_view::npos : sp - at);
    const std::size_t colon = piece.find(':');
    if (colon != std::string_view::npos)
      out.emplace_back(std::string(piece.substr(0, colon)), std::string(piece.substr(colon + 1)));
    if (sp == std::string_view::npos) break;
    at = sp + 1;
  }
  return out;
}

// None means either that the paragraph was not stamped or that its value does not read as an
// unsigned number.
std::optional<std::uint64_t> index_of(const Element& e) {
  const auto v = exact_attr(e.attrs, INDEX);
  unsigned long long n = 0;
  if (!v || !text::read_unsigned(*v, n)) return std::nullopt;
  return n;
}

std::string line(std::string_view id, const std::vector<std::string>& tags) {
  if (tags.empty()) return text::fill("<!-- {} -->", id);
  // The comma separates whole tags. Lists within one tag use a semicolon or a blank, which keeps
  // the two levels apart.
  return text::fill("<!-- {} {} -->", id, join(tags, ", "));
}

// ---- Table id lines -------------------------------------------------------------------------------

void comment_ids::walk(const Element& e, std::vector<std::string>& out) {
  // A comment can show up both as a range start and as a reference with the same id. The lookup in
  // out keeps one entry for it, at the place of its first appearance.
  for (const Element* c : e.elements()) {
    const std::string_view l = c->local();
    if (l == "commentRangeStart" || l == "commentReference") {
      if (const auto id = c->attr("id"))
        if (std::find(out.begin(), out.end(), *id) == out.end()) out.emplace_back(*id);
      continue;
    }
    walk(*c, out);
  }
}

// Describes a numbered table in one line: its id and size, the paragraph numbers of its cells,
// then revisions and comments. resolved adds the stamped revisions. With comments null, no comment
// is reported per paragraph, and every id in open ends up in the closing "in" tag.
std::optional<std::string> table_line(const Element& tbl, bool resolved,
                                      const std::unordered_map<std::string, Element>* comments,
                                      const std::vector<std::string>& open, const Handles& handles) {
  const auto number = exact_attr(tbl.attrs, TABLE);
  if (!number) return std::nullopt;
  std::vector<const Element*> rows;
  collect_named(tbl, "tr", rows);
  std::size_t columns = 0;
  if (const Element* grid = tbl.child("tblGrid")) columns = grid->children_named("gridCol").size();
  // Without grid columns the widest row decides, counted in tc elements.
  if (columns == 0)
    for (const Element* r : rows) {
      std::vector<const Element*> cells;
      collect_named(*r, "tc", cells);
      columns = std::max(columns, cells.size());
    }
  std::string id = text::fill("t{}", *number);
  if (const Element* pr = tbl.child("tblPr"))
    if (const Element* jc = pr->child("jc"))
      if (const auto v = jc->attr("val")) {
        if (*v == "center") id += " center";
        else if (*v == "end" || *v == "right") id += " right";
      }
  std::vector<std::string> tags{text::fill("{}x{}", rows.size(), columns)};
  std::vector<std::string> break_ins, break_del, rev, commented, seen;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  bool one_each = true, merged = false;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Element& row = *rows[i];
    if (resolved)
      for (const auto& [kind, tag] : stamped_revs(row.attrs)) rev.push_back(text::fill("{} in r{}", format_tag(tag), i));
    std::vector<const Element*> cells;
    collect_named(row, "tc", cells);
    std::optional<std::pair<std::uint64_t, std::uint64_t>> range;
    for (std::size_t j = 0; j < cells.size(); ++j) {
      const Element& cell = *cells[j];
      // Rows and cells count from zero. The cell number counts tc elements, not grid columns, so a
      // cell that spans two columns still takes one number.
      if (resolved)
        for (const auto& [kind, tag] : stamped_revs(cell.attrs))
          rev.push_back(text::fill("{} in r{}.c{}", format_tag(tag), i, j));
      if (const Element* pr = cell.child("tcPr"))
        if (pr->child("gridSpan") || pr->child("vMerge")) merged = true;
      std::vector<const Element*> numbered_ps;
      cell.find_all("p", numbered_ps);
      std::vector<std::uint64_t> numbers;
      for (const Element* p : numbered_ps) {
        const auto k = index_of(*p);
        // Paragraphs that stamp did not number, such as those in a text box, have no number to
        // refer to and are passed over.
        if (!k) continue;
        numbers.push_back(*k);
        const std::string ks = std::string(*exact_attr(p->attrs, INDEX));
        // Mark revisions are read from the tree and not from the stamps, so they are reported even
        // when resolved is false.
        const auto [ins, del] = mark_tags(*p, handles);
        for (const std::string& t : ins) break_ins.push_back(text::fill("{} in p{}", format_tag(t), ks));
        for (const std::string& t : del) break_del.push_back(text::fill("{} in p{}", format_tag(t), ks));
        if (resolved)
          for (const auto& [kind, tag] : stamped_revs(p->attrs))
            rev.push_back(text::fill("{} in p{}", format_tag(tag), ks));
        if (comments) {
          std::vector<std::string> ids;
          comment_ids::walk(*p, ids);
          std::vector<std::string> kept;
          // Ids without an entry in comments are dropped. The kept ones also go into seen, which
          // keeps them out of the closing "in" tag.
          for (const std::string& c : ids)
            if (comments->contains(c)) kept.push_back(text::fill("#c{}", c)), seen.push_back(c);
          if (!kept.empty()) commented.push_back(text::fill("{} in p{}", join(kept, " "), ks));
        }
      }
      // The short form below lets a reader find a cell by counting, which works only if each cell
      // holds exactly one numbered paragraph.
      if (numbers.size() != 1) one_each = false;
      if (!numbers.empty()) {
        if (!range) range = std::pair{numbers.front(), numbers.back()};
        else range->second = numbers.back();
      }
    }
    if (range) ranges.push_back(*range);
  }
  // A table of 2 rows and 3 columns with one paragraph per cell, starting at paragraph 5, gives
  // "cells p5-p10 by row".
  if (one_each && !ranges.empty()) {
    tags.push_back(text::fill("cells p{}-p{} by row", ranges.front().first, ranges.back().second));
  } else if (!one_each) {
    std::vector<std::string> items;
    for (std::size_t r = 0; r < ranges.size(); ++r)
      items.push_back(ranges[r].first == ranges[r].second ? text::fill("r{} p{}", r, ranges[r].first)
                                                          : text::fill("r{} p{}-p{}", r, ranges[r].first, ranges[r].second));
    tags.push_back(text::fill("cells {}", join(items, " ")));
  }
  // Only the first row is asked, and the presence of tblHeader is enough, whatever its value.
  if (!rows.empty())
    if (const Element* pr = rows.front()->child("trPr"))
      if (pr->child("tblHeader")) tags.push_back("header row repeats");
  if (merged) tags.push_back("merged cells");
  if (!break_ins.empty()) tags.push_back(text::fill("break-ins {}", join(break_ins, "; ")));
  if (!break_del.empty()) tags.push_back(text::fill("break-del {}", join(break_del, "; ")));
  if (!rev.empty()) tags.push_back(text::fill("rev {}", join(rev, "; ")));
  if (!commented.empty()) tags.push_back(text::fill("comments {}", join(commented, "; ")));
  std::vector<std::string> left;
  // What remains are the open comments with no anchor reported in a cell of this table. seen may
  // hold an id twice, which does not matter for this lookup.
  for (const std::string& c : open)
    if (std::find(seen.begin(), seen.end(), c) == seen.end()) left.push_back(text::fill("#c{}", c));
  if (!left.empty()) tags.push_back(text::fill("in {}", join(left, " ")));
  return line(id, tags);
}

// ---- Collectors -----------------------------------------------------------------------------------

void collect_in(const Element& e, const Handles& handles, std::vector<RevTag>& out) {
  // Collects revisions as records instead of stamps. A paragraph gives its merged content changes
  // first and then those of its mark, with the kind "mark"; rows and cells give "row" and "cell".
  // Nested content follows its container, and unlike stamp this also enters text boxes.
  const std::string_view l = e.local();
  const auto add = [&](const Element& c, std::string_view kind) {
    out.push_back(RevTag{tag_of(c.attrs, handles), owned(c.attr("author")), owned(c.attr("date")), std::string(kind)});
  };
  if (l == "p") {
    for (RevTag& t : revision_tags(e, handles)) out.push_back(std::move(t));
    const Element* ppr = e.child("pPr");
    if (const Element* rpr = ppr ? ppr->child("rPr") : nullptr)
      for (const Element* c : rpr->elements()) {
        const std::string_view k = c->local();
        if (k == "ins" || k == "del" || k == "moveFrom" || k == "moveTo") add(*c, "mark");
      }
  } else if (l == "tr") {
    if (const Element* pr = e.child("trPr"))
      for (const Element* c : pr->elements()) {
        const std::string_view k = c->local();
        if (k == "ins" || k == "del" || k == "moveFrom" || k == "moveTo") add(*c, "row");
      }
  } else if (l == "tc") {
    if (const Element* pr = e.child("tcPr"))
      for (const Element* c : pr->elements()) {
        const std::string_view k = c->local();
        if (k == "cellIns" || k == "cellDel") add(*c, "cell");
      }
  }
  for (const Element* c : shown_children(e)) collect_in(*c, handles, out);
}

// first counts revisions, second property changes, each element by itself. A deletion next to an
// insertion counts as two here, where revision_tags makes one "sub" of them.
std::pair<std::uint64_t, std::uint64_t> count_marks(const Element& e) {
  std::pair<std::uint64_t, std::uint64_t> n{0, 0};
  const std::string_view l = e.local();
  if (is_revision(l)) ++n.first;
  if (is_property_change(l)) ++n.second;
  for (const Element* c : shown_children(e)) {
    const auto [a, b] = count_marks(*c);
    n.first += a;
    n.second += b;
  }
  return n;
}

// Gathers the same ids as comment_ids::walk, but as a set: without duplicates and sorted, not in
// document order.
void comment_anchors(const Element& e, std::set<std::string>& out) {
  for (const Element* c : e.elements()) {
    const std::string_view l = c->local();
    if (l == "commentReference" || l == "commentRangeStart")
      if (const auto id = c->attr("id")) out.emplace(*id);
    comment_anchors(*c, out);
  }
}

// Leaves text boxes unentered just as stamp does, so the paragraphs listed here are those that
// stamp numbers.
void paragraphs::walk(const Element& e, std::vector<const Element*>& out) {
  for (const Element* c : e.elements()) {
    if (c->is("p")) out.push_back(c);
    if (!c->is("txbxContent")) walk(*c, out);
  }
}

// Nested tables are listed too, after the table that holds them, although stamp gives them no
// number.
void tables::walk(const Element& e, std::vector<const Element*>& out) {
  for (const Element* c : e.elements()) {
    if (c->is("txbxContent")) continue;
    if (c->is("tbl")) out.push_back(c);
    walk(*c, out);
  }
}

// Takes every property change, not only those of runs and paragraphs, and searches inside each one
// as well. A change without an author adds an empty entry, so out has one entry per change.
void format_change_authors::walk(const Element& e, std::vector<std::optional<std::string>>& out) {
  for (const Element* c : shown_children(e)) {
    if (c->local().ends_with("PrChange")) out.push_back(owned(c->attr("author")));
    walk(*c, out);
  }
}

// ---- Page counts and revision facts ----------------------------------------------------------------

std::set<std::uint64_t> page_sections(const Element& body) {
  std::vector<const Element*> ps;
  paragraphs::walk(body, ps);
  // Pairs the number of each section-ending paragraph with its sectPr; a paragraph without a stamp
  // is left out.
  std::vector<std::pair<std::uint64_t, const Element*>> ends;
  for (const Element* p : ps) {
    const auto k = index_of(*p);
    const Element* ppr = p->child("pPr");
    const Element* sect = ppr ? ppr->child("sectPr") : nullptr;
    if (k && sect) ends.emplace_back(*k, sect);
  }
  const Element* own = body.child("sectPr");
  std::set<std::uint64_t> out;
  for (std::size_t i = 0; i < ends.size(); ++i) {
    // How a section starts is written in its own sectPr, which stands at its end. Whether a page
    // ends after paragraph i therefore depends on the following sectPr, and for the last one on
    // that of the body.
    const Element* next = i + 1 < ends.size() ? ends[i + 1].second : own;
    if (!next) {
      out.insert(ends[i].first);
      continue;
    }
    const Element* type = next->child("type");
    const auto v = type ? type->attr("val") : std::nullopt;
    // A continuous section goes on in place and nextColumn only moves to the next column. A
    // missing type means a new page, so it counts like the other values.
    if (v && (*v == "continuous" || *v == "nextColumn")) continue;
    out.insert(ends[i].first);
  }
  return out;
}

std::pair<std::uint64_t, std::uint64_t> page_counts(const Element& body) {
  std::vector<const Element*> ps;
  paragraphs::walk(body, ps);
  std::uint64_t rendered = 0, explicit_breaks = 0;
  for (const Element* p : ps) {
    rendered += rendered_page_breaks(p->children);
    explicit_breaks += page_breaks(p->children);
  }
  // first holds the breaks recorded at the last layout, second those set by the document itself.
  // Two page breaks and one section that starts a new page give 3 in second, provided the body was
  // stamped.
  return {rendered, explicit_breaks + page_sections(body).size()};
}

bool holds_revision_facts(const Element& p, bool stamps, const Handles& handles) {
  const auto [ins, del] = mark_tags(p, handles);
  if (!ins.empty() || !del.empty()) return true;
  std::vector<std::string> fmt;
  format_change_tags::walk(p, handles, fmt);
  if (!fmt.empty()) return true;
  // Changes of the paragraph's text are found only through the stamps. With stamps false, a
  // paragraph whose sole revision is an inserted run gives false.
  return stamps && !stamped_revs(p.attrs).empty();
}

// Looks at the descendants of e, not at e itself. Without wanted any change will do; "@AB" is
// compared with the author's handle, and any other text must equal the full name. A change without
// an author matches only when wanted is empty.
bool revised_by(const Element& e, const std::optional<std::string>& wanted, const Handles& handles) {
  for (const Element* c : e.elements()) {
    const std::string_view l = c->local();
    const bool change = is_revision(l) || l == "cellMerge" || l.ends_with("PrChange") || l == "tblGridChange";
    if (change) {
      const auto author = c->attr("author");
      if (!wanted) return true;
      if (wanted->starts_with('@')) {
        if (author)
          if (const auto h = handles.of(*author); h && *h == std::string_view(*wanted).substr(1)) return true;
      } else if (author && *author == *wanted) {
        return true;
      }
    }
    // A change by someone else is searched too, since one by the wanted author may be nested in
    // it.
    if (revised_by(*c, wanted, handles)) return true;
  }
  return false;
}

std::string inches(double twips) {
  char buf[64];
  // An inch has 1440 twips. Two decimals are printed, then trailing zeros and the point go: 2160
  // gives "1.50" and "1.5in", 14400 gives "10.00" and "10in". The point stops the first loop, so
  // the zero of "10" survives.
  std::snprintf(buf, sizeof buf, "%.2f", twips / 1440.0);
  std::string s = buf;
  while (!s.empty() && s.back() == '0') s.pop_back();
  while (!s.empty() && s.back() == '.') s.pop_back();
  return s + "in";
}

}  // namespace markdown::from_docx::agent
