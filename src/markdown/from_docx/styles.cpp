/*
 * Reads style and numbering definitions into lookup tables, the target out of HYPERLINK field
 * text, and math elements into LaTeX. Styles name their parent by id, so inheritance is followed
 * at the time of a query, through chain. Numbering is likewise resolved on lookup, from a number
 * to its abstract definition and on to a level. The math functions call each other through
 * math_inner and pass the depth along; math_inline and math_display start it, tidy the white space
 * and add the dollar signs.
 */
#include "markdown/from_docx/styles.h"

#include <algorithm>
#include <array>
#include <limits>

#include "markdown/from_docx/text.h"
#include "util/ascii.h"

namespace markdown::from_docx {
namespace {

using ooxml::Element;

// A missing attribute and an unreadable one give the same empty result, so callers need a single
// fallback.
std::optional<unsigned long long> read_number(std::optional<std::string_view> s) {
  unsigned long long v = 0;
  if (!s || !text::read_unsigned(*s, v)) return std::nullopt;
  return v;
}

// Markdown has six heading levels, so 9 becomes 6; 0 is raised to 1.
std::optional<unsigned> level_from_name_number(std::string_view rest) {
  unsigned long long n = 0;
  if (!text::read_unsigned(rest, n)) return std::nullopt;
  return n == 0 ? 1u : static_cast<unsigned>(std::min<unsigned long long>(n, 6));
}

}  // namespace

// Without a numId value there is no reference at all, while a missing or unreadable ilvl means
// level 0.
std::optional<NumRef> num_pr(const Element& e) {
  const Element* id = e.child("numId");
  if (!id) return std::nullopt;
  const auto val = id->attr("val");
  if (!val) return std::nullopt;
  unsigned long long level = 0;
  if (const Element* ilvl = e.child("ilvl")) level = read_number(ilvl->attr("val")).value_or(0);
  return NumRef{std::string(*val), level};
}

// The style itself comes first, then its ancestors; an unknown id gives an empty chain. The
// pointers lead into the map and hold only while its entries stay.
std::vector<const Style*> Styles::chain(std::string_view id) const {
  std::vector<const Style*> out;
  std::string current(id);
  // The limit of 16 also ends a chain of styles that are based on each other in a circle.
  while (out.size() < 16) {
    auto it = map.find(current);
    if (it == map.end()) break;
    out.push_back(&it->second);
    if (!it->second.based_on) break;
    current = *it->second.based_on;
  }
  return out;
}

std::optional<unsigned> Styles::heading_level(std::string_view id) const {
  // The nearest style that says anything decides, and within one style the name goes before the
  // outline level. The names were lowered in read_styles, so plain comparison is enough.
  for (const Style* s : chain(id)) {
    if (s->name == "title") return 1u;
    if (s->name.size() >= 8 && s->name.starts_with("heading ")) {
      if (auto level = level_from_name_number(text::trim(std::string_view(s->name).substr(8)))) return level;
    }
    if (s->outline_level) {
      // Outline levels count from 0: 0 gives heading 1, and 7 gives 8, capped to 6. A value of 9
      // or more says body text and ends the search, even if an ancestor is a heading.
      if (*s->outline_level < 9) return static_cast<unsigned>(std::min<unsigned long long>(*s->outline_level + 1, 6));
      return std::nullopt;
    }
  }
  // The chain gave no answer, or the id is not in the map, so the id itself is read: "Heading2"
  // gives 2.
  const std::string lower = util::ascii::lower(id);
  if (lower.size() == 5) return lower == "title" ? std::optional<unsigned>(1u) : std::nullopt;
  if (lower.size() < 7 || !lower.starts_with("heading") || lower == "heading") return std::nullopt;
  return level_from_name_number(std::string_view(lower).substr(7));
}

Styles read_styles(const Element& root) {
  Styles out;
  for (const Element* s : root.children_named("style")) {
    const auto id = s->attr("styleId");
    if (!id) continue;
    Style style;
    const Element* ppr = s->child("pPr");
    if (ppr) {
      if (const Element* o = ppr->child("outlineLvl")) style.outline_level = read_number(o->attr("val"));
      if (const Element* n = ppr->child("numPr")) style.num = num_pr(*n);
    }
    const Element* name = s->child("name");
    const auto name_val = name ? name->attr("val") : std::nullopt;
    // A style without a name goes by its id. Lowering it here is what lets heading_level compare
    // without regard to case.
    style.name = util::ascii::lower(name_val ? *name_val : *id);
    if (const Element* b = s->child("basedOn"))
      if (auto v = b->attr("val")) style.based_on = std::string(*v);
    if (const Element* rpr = s->child("rPr")) {
      style.bold = rpr->toggle("b");
      style.italic = rpr->toggle("i");
      if (const Element* u = rpr->child("u")) {
        const auto v = u->attr("val");
        // An underline element without a value counts as underlined; "none" alone turns it off.
        style.underline = !(v && *v == "none");
      }
    }
    // The first paragraph style marked as default is kept, and later ones are passed over.
    if (!out.default_style) {
      const auto type = s->attr("type");
      const auto def = s->attr("default");
      if (type && *type == "paragraph" && def && (*def == "1" || *def == "true")) out.default_style = std::string(*id);
    }
    // The style is moved away, so this comes after its last use. A later style with the same id
    // replaces the earlier one.
    out.map[std::string(*id)] = std::move(style);
  }
  return out;
}

// ---- Numbering -------------------------------------------------------------

Level level_of(const Element& lvl) {
  Level out;
  if (const Element* f = lvl.child("numFmt"))
    if (auto v = f->attr("val")) out.num_fmt = std::string(*v);
  if (const Element* t = lvl.child("lvlText"))
    if (auto v = t->attr("val")) out.lvl_text = std::string(*v);
  if (const Element* s = lvl.child("start")) {
    const auto v = read_number(s->attr("val"));
    // A start beyond 32 bits is ignored, since the cast would wrap it: 4294967296 would become 0.
    if (v && *v <= std::numeric_limits<std::uint32_t>::max()) out.start = static_cast<std::uint32_t>(*v);
  }
  return out;
}

// A level defined on the number itself wins over the one in its abstract definition. The abstract
// id is returned in either case; an unknown number gives nothing.
std::optional<std::pair<std::string, Level>> Numbering::level(std::string_view num_id,
                                                              unsigned long long index) const {
  auto n = nums.find(std::string(num_id));
  if (n == nums.end()) return std::nullopt;
  if (auto own = n->second.levels.find(index); own != n->second.levels.end())
    return std::pair{n->second.abstract_id, own->second};
  auto a = abstracts.find(n->second.abstract_id);
  if (a != abstracts.end()) {
    auto l = a->second.find(index);
    if (l != a->second.end()) return std::pair{n->second.abstract_id, l->second};
  }
  // The number exists but this level is defined nowhere, so it is shown as a bullet and not as
  // missing.
  Level fallback;
  fallback.num_fmt = "bullet";
  return std::pair{n->second.abstract_id, fallback};
}

// A number stores just the id of its abstract definition, which level looks up later, so the two
// kinds of element may stand in any order.
Numbering read_numbering(const Element& root) {
  Numbering out;
  for (const Element* e : root.elements()) {
    if (e->is("abstractNum")) {
      const auto id = e->attr("abstractNumId");
      if (!id) continue;
      std::map<unsigned long long, Level> levels;
      for (const Element* lvl : e->children_named("lvl"))
        if (auto ilvl = read_number(lvl->attr("ilvl"))) levels[*ilvl] = level_of(*lvl);
      out.abstracts[std::string(*id)] = std::move(levels);
    } else if (e->is("num")) {
      const auto id = e->attr("numId");
      const Element* abs = e->child("abstractNumId");
      const auto abs_val = abs ? abs->attr("val") : std::nullopt;
      // A number that names no abstract definition is left out, and level then reports it as
      // unknown.
      if (!id || !abs_val) continue;
      NumEntry entry;
      entry.abstract_id = std::string(*abs_val);
      for (const Element* o : e->children_named("lvlOverride")) {
        const auto ilvl = read_number(o->attr("ilvl"));
        if (!ilvl) continue;
        std::optional<std::uint32_t> start;
        if (const Element* so = o->child("startOverride")) {
          const auto v = read_number(so->attr("val"));
          if (v && *v <= std::numeric_limits<std::uint32_t>::max()) start = static_cast<std::uint32_t>(*v);
        }
        // An overriding w:lvl without w:startOverride reformats the level
        // and counts on; only w:startOverride restarts.
        if (start) entry.start_overrides[*ilvl] = *start;
        if (const Element* lvl = o->child("lvl")) entry.levels[*ilvl] = level_of(*lvl);
      }
      out.nums[std::string(*id)] = std::move(entry);
    }
  }
  return out;
}

// ---- HYPERLINK fields --------------------------------------------------------

std::optional<std::string> hyperlink_instruction(std::string_view instruction) {
  std::string_view s = text::trim(instruction);
  if (!s.starts_with("HYPERLINK")) return std::nullopt;
  std::string_view rest = s.substr(9);
  if (!rest.empty()) {
    std::size_t len = 0;
    // The keyword must end here, so a longer word that begins with HYPERLINK is not taken for the
    // field.
    if (!text::is_ws(text::decode(rest, 0, len))) return std::nullopt;
  }
  rest = text::trim(rest);
  // The byte length of the first word, or of the whole text if it holds no white space.
  const auto token_end = [](std::string_view t) {
    std::size_t at = 0;
    while (at < t.size()) {
      std::size_t len = 0;
      if (text::is_ws(text::decode(t, at, len))) break;
      at += len;
    }
    return at;
  };
  // Leading switches are skipped with their arguments; the location switch
  // first means the field names no target.
  while (rest.starts_with('\\')) {
    if (rest.size() >= 2 && rest[1] == 'l') return std::nullopt;
    const bool takes_argument = rest.size() >= 2 && (rest[1] == 'o' || rest[1] == 't');
    rest = text::trim(rest.substr(token_end(rest)));
    // An argument that begins with a backslash is read as the next switch instead. For \o "tip"
    // page, the switch goes first, then the quoted tip, and page is left as the target.
    if (takes_argument && !rest.empty() && !rest.starts_with('\\')) {
      if (rest.starts_with('"')) {
        const std::size_t close = rest.find('"', 1);
        // A quote that is never closed swallows the rest, which leaves no target.
        rest = close == std::string_view::npos ? std::string_view() : rest.substr(close + 1);
      } else {
        rest = rest.substr(token_end(rest));
      }
      rest = text::trim(rest);
    }
  }
  if (rest.starts_with('"')) {
    const std::size_t close = rest.find('"', 1);
    // Here an unclosed quote is forgiven, and the target runs to the end of the text.
    const std::string_view target = close == std::string_view::npos ? rest.substr(1) : rest.substr(1, close - 1);
    if (target.empty()) return std::nullopt;
    return std::string(target);
  }
  const std::string_view target = rest.substr(0, token_end(rest));
  if (target.empty()) return std::nullopt;
  return std::string(target);
}

// ---- Math --------------------------------------------------------------------

namespace {

constexpr std::array<std::string_view, 19> FUNCTIONS = {"ln",  "sin", "cos", "tan", "cot",  "sec",    "csc",
                                                        "log", "exp", "lim", "max", "min",  "det",    "sinh",
                                                        "cosh", "tanh", "arcsin", "arccos", "arctan"};

// A missing child counts as empty text, so a fraction without a denominator still gets its second
// pair of braces.
std::string child_math(const Element& e, std::string_view name, unsigned depth) {
  const Element* c = e.child(name);
  return c ? math_inner(*c, depth + 1) : std::string();
}

// An empty result means the property is absent, which lets the caller put in its own default.
std::optional<std::string> property(const Element& e, std::string_view p, std::string_view c) {
  const Element* pe = e.child(p);
  if (!pe) return std::nullopt;
  const Element* ce = pe->child(c);
  if (!ce) return std::nullopt;
  const auto v = ce->attr("val");
  if (!v) return std::nullopt;
  return std::string(*v);
}

std::string joined(const Element& e, std::string_view name, std::string_view sep, unsigned depth) {
  std::string out;
  bool first = true;
  for (const Element* c : e.children_named(name)) {
    if (!first) out.append(sep);
    first = false;
    out.append(math_inner(*c, depth + 1));
  }
  return out;
}

std::string normalise_ws(std::string_view s) {
  std::string out;
  bool pending = false;
  std::size_t at = 0;
  while (at < s.size()) {
    std::size_t len = 0;
    const char32_t c = text::decode(s, at, len);
    if (text::is_ws(c)) {
      // Stays false until something has been written, so leading white space is dropped; trailing
      // white space is never written, as no character follows it.
      pending = !out.empty();
    } else {
      if (pending) out.push_back(' ');
      pending = false;
      out.append(s.substr(at, len));
    }
    at += len;
  }
  return out;
}

}  // namespace

// Matches the whole trimmed text: " sin " gives \sin, while "sin x" gives nothing.
std::optional<std::string> math_function(std::string_view t) {
  const std::string_view trimmed = text::trim(t);
  for (std::string_view f : FUNCTIONS)
    if (f == trimmed) return "\\" + std::string(trimmed);
  return std::nullopt;
}

// A script without braces takes one character, so a single one stays bare and anything else is
// wrapped: "2" stays, "10" becomes {10}, and empty text becomes {}. The length is that of the
// decoded character, so one of several bytes stays bare too.
std::string group(std::string_view t) {
  const std::string_view s = text::trim(t);
  std::size_t len = 0;
  if (!s.empty()) text::decode(s, 0, len);
  if (!s.empty() && len == s.size()) return std::string(s);
  return "{" + std::string(s) + "}";
}

// Text that brings its own opening bracket is not wrapped, so a function reads \sin(x) but
// \sin{x}.
std::string group_always(std::string_view t) {
  const std::string_view s = text::trim(t);
  if (s.starts_with('(') || s.starts_with('[')) return std::string(s);
  return "{" + std::string(s) + "}";
}

// The text a script is attached to: "sin" with the superscript "2" becomes \sin^2.
std::string base(std::string_view t) {
  if (auto f = math_function(t)) return *f;
  return group(t);
}

std::string math_inner(const Element& e, unsigned depth) {
  // Bounds the recursion; content nested deeper is left out. Each helper adds to the depth on its
  // way down.
  if (depth > 64) return {};
  const std::string_view n = e.local();
  if (n == "d") {
    std::string open = property(e, "dPr", "begChr").value_or("(");
    std::string close = property(e, "dPr", "endChr").value_or(")");
    const std::string sep = property(e, "dPr", "sepChr").value_or("|");
    // A bare brace only groups in LaTeX and does not print, so it is escaped when used as a
    // delimiter.
    const auto brace = [](std::string& s) {
      if (s == "{") s = "\\{";
      else if (s == "}") s = "\\}";
    };
    brace(open);
    brace(close);
    // With the defaults, two parts x and y give (x|y).
    return open + joined(e, "e", sep, depth) + close;
  }
  if (n == "f") return "\\frac{" + child_math(e, "num", depth) + "}{" + child_math(e, "den", depth) + "}";
  if (n == "m") {
    std::string out = "\\begin{matrix}";
    bool first = true;
    for (const Element* row : e.children_named("mr")) {
      if (!first) out.append(" \\\\ ");
      first = false;
      // Cells are joined with an ampersand and rows with a double backslash, so no separator is
      // left over at the end of either.
      out.append(joined(*row, "e", " & ", depth + 1));
    }
    return out + "\\end{matrix}";
  }
  if (n == "r") {
    std::string out;
    for (const Element* t : e.children_named("t")) out.append(t->text());
    return text::replace_all(out, "\xE2\x81\xA1", "");
  }
  if (n == "rad") {
    const std::string deg = child_math(e, "deg", depth);
    const std::string body = child_math(e, "e", depth);
    // An empty degree means a square root and would otherwise leave empty brackets.
    if (text::trim(deg).empty()) return "\\sqrt{" + body + "}";
    return "\\sqrt[" + deg + "]{" + body + "}";
  }
  if (n == "acc") {
    const auto chr = property(e, "accPr", "chr");
    // Used when no character is given, and also for one that is not in the list below.
    std::string cmd = "hat";
    if (chr) {
      const std::string& c = *chr;
      if (c == "~" || c == "\xCC\x83") cmd = "tilde";
      else if (c == "\xE2\x83\x97" || c == "\xE2\x86\x92") cmd = "vec";
      else if (c == "\xCC\x84" || c == "\xCC\x85" || c == "\xC2\xAF") cmd = "bar";
      else if (c == "\xCC\x87" || c == "\xCB\x99") cmd = "dot";
      else if (c == "\xCC\x88") cmd = "ddot";
    }
    return "\\" + cmd + "{" + child_math(e, "e", depth) + "}";
  }
  if (n == "bar") {
    const auto pos = property(e, "barPr", "pos");
    // The line goes above only when the position says top; a missing position puts it below.
    return std::string(pos && *pos == "top" ? "\\overline{" : "\\underline{") + child_math(e, "e", depth) + "}";
  }
  if (n == "sSup") return base(child_math(e, "e", depth)) + "^" + group(child_math(e, "sup", depth));
  if (n == "sSub") return base(child_math(e, "e", depth)) + "_" + group(child_math(e, "sub", depth));
  if (n == "sPre")
    return "{}_" + group(child_math(e, "sub", depth)) + "^" + group(child_math(e, "sup", depth)) +
           child_math(e, "e", depth);
  if (n == "func") {
    const std::string name = child_math(e, "fName", depth);
    // A name that was itself built as a limit, such as \lim with its subscript, is not in the
    // table and is used as it stands.
    return math_function(name).value_or(name) + group_always(child_math(e, "e", depth));
  }
  if (n == "nary") {
    const auto chr = property(e, "naryPr", "chr");
    std::string op;
    // An operator without a character is an integral; one not listed below is written as the
    // character itself.
    if (!chr || *chr == "\xE2\x88\xAB") op = "\\int";
    else if (*chr == "\xE2\x88\x91") op = "\\sum";
    else if (*chr == "\xE2\x88\x8F") op = "\\prod";
    else if (*chr == "\xE2\x88\xAC") op = "\\iint";
    else if (*chr == "\xE2\x88\xAE") op = "\\oint";
    else if (*chr == "\xE2\x8B\x83") op = "\\bigcup";
    else if (*chr == "\xE2\x8B\x82") op = "\\bigcap";
    else op = *chr;
    const std::string sub = child_math(e, "sub", depth);
    const std::string sup = child_math(e, "sup", depth);
    // Blank limits are left out, since group would turn them into empty braces.
    if (!text::all_ws(sub)) op += "_" + group(sub);
    if (!text::all_ws(sup)) op += "^" + group(sup);
    return op + " " + child_math(e, "e", depth);
  }
  if (n == "eqArr") return "\\begin{aligned}" + joined(e, "e", " \\\\ ", depth) + "\\end{aligned}";
  if (n == "limLow") return base(child_math(e, "e", depth)) + "_" + group(child_math(e, "lim", depth));
  if (n == "limUpp") return base(child_math(e, "e", depth)) + "^" + group(child_math(e, "lim", depth));
  if (n == "sSubSup")
    return base(child_math(e, "e", depth)) + "_" + group(child_math(e, "sub", depth)) + "^" +
           group(child_math(e, "sup", depth));
  // Property elements describe their parent and are read by property; their content must not show
  // up as math.
  if (n.ends_with("Pr")) return {};
  // Containers without a notation of their own, the outer oMath among them, give the math of their
  // children one after another.
  std::string out;
  for (const Element* c : e.elements()) out.append(math_inner(*c, depth + 1));
  return out;
}

std::string math_inline(const Element& omath) {
  const std::string t = normalise_ws(math_inner(omath, 0));
  // Empty math gives no text at all, since two dollar signs side by side would read as the start
  // of display math.
  return t.empty() ? std::string() : "$" + t + "$";
}

std::string math_display(const Element& para) {
  std::string joined_text;
  for (const Element* m : para.children_named("oMath")) {
    const std::string t = normalise_ws(math_inner(*m, 0));
    // Empty formulas are skipped before the separator is written, so no blank row appears between
    // two others.
    if (t.empty()) continue;
    if (!joined_text.empty()) joined_text.append(" \\\\ ");
    joined_text.append(t);
  }
  return joined_text.empty() ? std::string() : "$$" + joined_text + "$$";
}

}  // namespace markdown::from_docx
