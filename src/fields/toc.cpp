/*
 * Rebuilds tables of contents in place from the headings of a document body. rebuild_tocs picks
 * the TOC fields whose switches are on its list, has headings collect the matching paragraphs,
 * makes sure each has a _Toc bookmark to point at, and hands the entries to write_toc, which
 * clears the old result and lays out one paragraph per entry. One BookmarkNamer serves the whole
 * pass, so names found or given earlier are not given again. The old text of a field is read
 * before the rewrite, because the rewrite removes it. text_width supplies the place of the right
 * tab stop that style_entry sets.
 */
#include "fields/toc.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "fields/field_chars.h"
#include "fields/result.h"
#include "inspect/project.h"
#include "namespaces.h"

namespace fields {
namespace {

using namespaces::W;
using xmllinq::Dom;
using xmllinq::NodeId;
using xmllinq::XName;

// Each use defines a function returning a name that is built once, on the first call.
#define QRV_W_NAME(fn, local)            \
  const XName& fn() {                    \
    static const XName n = W::name(local); \
    return n;                            \
  }
QRV_W_NAME(name_attr, "name")
QRV_W_NAME(type_attr, "type")
QRV_W_NAME(style_id_attr, "styleId")
QRV_W_NAME(style_el, "style")
QRV_W_NAME(name_el, "name")
QRV_W_NAME(outline_el, "outlineLvl")
QRV_W_NAME(tabs_el, "tabs")
QRV_W_NAME(tab_el, "tab")
QRV_W_NAME(leader_attr, "leader")
QRV_W_NAME(pos_attr, "pos")
QRV_W_NAME(anchor_attr, "anchor")
QRV_W_NAME(history_attr, "history")
QRV_W_NAME(pg_sz, "pgSz")
QRV_W_NAME(pg_mar, "pgMar")
QRV_W_NAME(w_attr, "w")
QRV_W_NAME(left_attr, "left")
QRV_W_NAME(right_attr, "right")
QRV_W_NAME(gutter_attr, "gutter")
#undef QRV_W_NAME

const XName& xml_space() {
  static const XName n = XName::get("space", xmllinq::XML_NS);
  return n;
}

// Digits must fill the whole text after one optional plus. White space, a minus sign or a value
// too large for T gives nothing: "256" fails for std::uint8_t.
template <typename T>
std::optional<T> read_unsigned(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  T v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Takes the sign apart and reads the digits as an unsigned magnitude, so that the lowest value can
// be read too: its magnitude, 2^63, is one more than INT64_MAX.
std::optional<std::int64_t> read_signed(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s[0] == '+' || s[0] == '-') return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  if (neg) {
    if (v > static_cast<std::uint64_t>(INT64_MAX) + 1) return std::nullopt;
    // Unsigned subtraction wraps to the two's complement pattern, so for v = 5 the cast gives -5.
    return static_cast<std::int64_t>(0 - v);
  }
  if (v > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<std::int64_t>(v);
}

// A level 1 to 9 after a prefix, as in "Heading2" or "heading 2".
std::optional<std::uint8_t> level_after(std::string_view text, std::string_view prefix) {
  // The prefix must match in case and have something after it. "Heading10" is refused for its
  // level and "Heading1x" for the trailing letter.
  if (text.size() <= prefix.size() || !text.starts_with(prefix)) return std::nullopt;
  auto n = read_unsigned<std::uint8_t>(text.substr(prefix.size()));
  if (!n || *n < 1 || *n > 9) return std::nullopt;
  return n;
}

// The position among all child nodes, or the number of children when child is not one of them.
std::size_t index_in(const Dom& dom, NodeId parent, NodeId child) {
  const auto kids = dom.children(parent);
  return static_cast<std::size_t>(std::find(kids.begin(), kids.end(), child) - kids.begin());
}

bool has_instr(const Dom& dom, NodeId node) {
  return dom.is_element(node) && dom.has_descendant(node, W::instr_text());
}

NodeId tab_run(Dom& dom) {
  const NodeId r = dom.new_element(W::r());
  dom.add(r, dom.new_element(tab_el()));
  return r;
}

NodeId instr_run(Dom& dom, std::string_view anchor) {
  const NodeId r = dom.new_element(W::r());
  const NodeId i = dom.new_element(W::instr_text());
  // The instruction starts and ends with a space, which this attribute asks readers to keep.
  dom.set_attribute_value(i, xml_space(), "preserve");
  std::string text = " PAGEREF ";
  text += anchor;
  text += " \\h ";
  dom.add_text(i, text);
  dom.add(r, i);
  return r;
}

// The nodes of one entry: six runs, in a hyperlink when asked.
std::vector<NodeId> entry_nodes(Dom& dom, const TocEntry& e, bool hyperlinks) {
  // The PAGEREF field is made with nothing between its separate and its end, so no page number is
  // written here.
  std::vector<NodeId> runs = {result_run(dom, std::nullopt, e.text), tab_run(dom), fld_char_run(dom, "begin"),
                              instr_run(dom, e.anchor), fld_char_run(dom, "separate"), fld_char_run(dom, "end")};
  if (!hyperlinks) return runs;
  const NodeId h = dom.new_element(W::hyperlink());
  dom.set_attribute_value(h, anchor_attr(), e.anchor);
  dom.set_attribute_value(h, history_attr(), "1");
  for (NodeId r : runs) dom.add(h, r);
  return {h};
}

// Gives an entry paragraph its style and its one right tab stop.
void style_entry(Dom& dom, NodeId p, std::uint8_t level, std::int64_t tab_position) {
  std::optional<NodeId> ppr = dom.element(p, W::p_pr());
  if (!ppr) {
    ppr = dom.new_element(W::p_pr());
    dom.add_first(p, *ppr);
  }
  const std::string style = "TOC" + std::to_string(level);
  if (auto ps = dom.element(*ppr, W::p_style())) {
    const std::optional<std::string_view> val = dom.attribute(*ps, W::val());
    // A paragraph whose style does not start with TOC keeps it; only a missing value or an earlier
    // TOC style is replaced.
    if (!val || val->starts_with("TOC")) dom.set_attribute_value(*ps, W::val(), style);
  } else {
    const NodeId ps2 = dom.new_element(W::p_style());
    dom.set_attribute_value(ps2, W::val(), style);
    // WordprocessingML fixes the order of the children of w:pPr, with w:pStyle first.
    dom.add_first(*ppr, ps2);
  }
  // With old stops left in place, the entry's tab could halt at one of them before reaching the
  // right edge.
  if (auto old = dom.element(*ppr, tabs_el())) dom.remove(*old);
  const NodeId tabs = dom.new_element(tabs_el());
  const NodeId tab = dom.new_element(tab_el());
  dom.set_attribute_value(tab, W::val(), "right");
  dom.set_attribute_value(tab, leader_attr(), "dot");
  dom.set_attribute_value(tab, pos_attr(), std::to_string(tab_position));
  dom.add(tabs, tab);
  // The elements the schema places before w:tabs. The walk below stops at the first child not
  // listed, so the new w:tabs lands behind pStyle and keepNext, for example, but ahead of spacing.
  static constexpr std::array<std::string_view, 10> LEADING = {
      "pStyle", "keepNext", "keepLines", "pageBreakBefore", "framePr", "widowControl", "numPr",
      "suppressLineNumbers", "pBdr", "shd"};
  std::optional<NodeId> after;
  for (NodeId c : dom.nodes(*ppr)) {
    if (!dom.is_element(c)) break;
    const std::string_view local = dom.name_ref(c).local();
    if (std::find(LEADING.begin(), LEADING.end(), local) == LEADING.end()) break;
    after = c;
  }
  if (after)
    dom.add_after_self(*after, tabs);
  else
    dom.add_first(*ppr, tabs);
}

}  // namespace

BookmarkNamer BookmarkNamer::make(const Dom& dom, NodeId body) {
  BookmarkNamer n;
  // Empty until an id parses, so that no ids at all give 0 as the next id, while a highest id of 0
  // gives 1.
  std::optional<std::uint64_t> highest;
  for (NodeId b : dom.descendants(body, W::bookmark_start())) {
    if (auto id = dom.attribute(b, W::id()))
      if (auto v = read_unsigned<std::uint64_t>(*id)) highest = std::max(highest.value_or(0), *v);
    if (auto name = dom.attribute(b, name_attr())) n.names.emplace(*name);
  }
  // A highest id at the top of the range leaves the next one there.
  n.next_id = !highest ? 0 : *highest == UINT64_MAX ? UINT64_MAX : *highest + 1;
  return n;
}

std::string BookmarkNamer::new_name() {
  for (;;) {
    std::string name = "_Toc" + std::to_string(next_number);
    if (next_number < UINT64_MAX) ++next_number;
    // insert both tests and reserves the name, so a later call cannot return it again. If
    // next_number is 5 and _Toc5 is taken, the result is _Toc6.
    if (names.insert(name).second) return name;
  }
}

std::map<std::string, std::string, std::less<>> style_names(const Dom& dom, NodeId styles_root) {
  std::map<std::string, std::string, std::less<>> out;
  for (NodeId s : dom.elements(styles_root, style_el())) {
    // A style without a type attribute compares unequal as well and is left out.
    if (dom.attribute(s, type_attr()) != std::optional<std::string_view>("paragraph")) continue;
    const auto id = dom.attribute(s, style_id_attr());
    if (!id) continue;
    const auto name = dom.element(s, name_el());
    if (!name) continue;
    const auto val = dom.attribute(*name, W::val());
    if (!val) continue;
    std::string lower(*val);
    // Names are lowered because headings compares them with the lower-case prefix "heading "; the
    // ids used as keys keep their case.
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // When a style id occurs twice, emplace keeps the first entry.
    out.emplace(std::string(*id), std::move(lower));
  }
  return out;
}

std::vector<Heading> headings(const Dom& dom, const std::vector<NodeId>& paragraphs,
                              const std::map<std::string, std::string, std::less<>>& names, bool use_outline,
                              std::uint8_t min_level, std::uint8_t max_level) {
  std::vector<Heading> out;
  for (NodeId p : paragraphs) {
    const std::optional<NodeId> ppr = dom.element(p, W::p_pr());
    // Both sources of a level lie in w:pPr, so a paragraph without one cannot be a heading.
    if (!ppr) continue;
    std::optional<std::uint8_t> style_level;
    if (auto ps = dom.element(*ppr, W::p_style()))
      if (auto val = dom.attribute(*ps, W::val())) {
        // The style id is tried first, then the style's name: an id such as "Titre2" still gives
        // level 2 when its style is named "heading 2".
        style_level = level_after(*val, "Heading");
        if (!style_level) {
          auto it = names.find(*val);
          if (it != names.end()) style_level = level_after(it->second, "heading ");
        }
      }
    std::optional<std::uint8_t> level = style_level;
    // A valid outline level on the paragraph itself overrides the style's. It counts from 0, so a
    // value of 1 means level 2; values of 9 and above are ignored and leave the style's level
    // standing.
    if (use_outline)
      if (auto ol = dom.element(*ppr, outline_el()))
        if (auto val = dom.attribute(*ol, W::val()))
          if (auto v = read_unsigned<std::uint8_t>(*val); v && *v < 9) level = static_cast<std::uint8_t>(*v + 1);
    if (!level || *level < min_level || *level > max_level) continue;
    std::string text = inspect::project_paragraph(dom, p).text;
    // Line breaks and tabs become spaces, so the one tab in an entry is the tab before its page
    // reference.
    for (char& c : text)
      if (c == '\n' || c == '\t') c = ' ';
    const std::string_view trimmed = trim(text);
    if (trimmed.empty()) continue;
    // trimmed is a view into text, which ends with this iteration, so the heading takes its own
    // copy.
    out.push_back({std::string(trimmed), p, *level});
  }
  return out;
}

// Repeated names are kept, and a w:bookmarkStart without a name adds nothing.
std::vector<std::string> bookmark_names(const Dom& dom, NodeId root) {
  std::vector<std::string> out;
  for (NodeId b : dom.descendants(root, W::bookmark_start()))
    if (auto name = dom.attribute(b, name_attr())) out.emplace_back(*name);
  return out;
}

// Page width less both side margins and the gutter. Each missing or unreadable value falls back on
// its own default; with none given the result is 12240 - 1440 - 1440 - 0 = 9360.
std::int64_t text_width(const Dom& dom, NodeId body) {
  std::optional<NodeId> sect;
  for (NodeId c : dom.elements(body, W::sect_pr())) sect = c;  // the body's own (last) one
  const auto read = [&](const XName& el, const XName& attr) -> std::optional<std::int64_t> {
    if (!sect) return std::nullopt;
    const auto e = dom.element(*sect, el);
    if (!e) return std::nullopt;
    const auto v = dom.attribute(*e, attr);
    if (!v) return std::nullopt;
    return read_signed(*v);
  };
  // Wide arithmetic: attribute values are any 64-bit numbers.
  __int128 width = read(pg_sz(), w_attr()).value_or(12'240);
  width -= read(pg_mar(), left_attr()).value_or(1'440);
  width -= read(pg_mar(), right_attr()).value_or(1'440);
  width -= read(pg_mar(), gutter_attr()).value_or(0);
  // Large margins could otherwise make the width negative; the floor also keeps the tab position
  // positive after rebuild_tocs subtracts 10.
  if (width < 720) width = 720;
  if (width > INT64_MAX) width = INT64_MAX;
  return static_cast<std::int64_t>(width);
}

// Checks the layout, empties the old result, then inserts the entries. Each refusal comes before
// the first edit, so a false return means this call changed nothing. field is const, so its
// separate stays empty even when one is created here.
bool write_toc(Dom& dom, const Field& field, const std::vector<TocEntry>& entries, bool hyperlinks,
               std::int64_t tab_position) {
  const std::optional<NodeId> begin_run = dom.parent(field.begin);
  const std::optional<NodeId> end_run = dom.parent(field.end);
  // If begin and end shared a run, there would be no place between them for sibling runs.
  if (!begin_run || !end_run || *begin_run == *end_run) return false;
  std::optional<NodeId> sep_run;
  if (field.separate) {
    sep_run = dom.parent(*field.separate);
    if (!sep_run || *sep_run == *end_run) return false;
  }
  const std::optional<NodeId> begin_p = dom.parent(*begin_run);
  const std::optional<NodeId> end_p = dom.parent(*end_run);
  if (!begin_p || !end_p || !dom.name_is(*begin_p, W::p())) return false;
  // The first entry goes right after the separate and is styled as the begin paragraph, so the two
  // must share that paragraph.
  if (sep_run && dom.parent(*sep_run) != begin_p) return false;
  const bool same = *begin_p == *end_p;
  std::optional<NodeId> container;
  if (!same) {
    // The end paragraph must be a later sibling of the begin paragraph;
    // anything else would remove content outside the old result.
    container = dom.parent(*begin_p);
    if (!container || dom.parent(*end_p) != container ||
        index_in(dom, *container, *end_p) <= index_in(dom, *container, *begin_p))
      return false;
  }
  // A field without a separate gets one after the last sibling that holds instruction text, or
  // straight after the begin run when none does. The code thus stays between begin and separate,
  // out of reach of the removal below.
  if (!sep_run) {
    NodeId after = *begin_run;
    for (NodeId n : dom.nodes_after_self(*begin_run)) {
      if (n == *end_run) break;
      if (has_instr(dom, n)) after = n;
    }
    sep_run = fld_char_run(dom, "separate");
    dom.add_after_self(after, *sep_run);
  }
  if (!same) {
    // Over several paragraphs the old result is the tail of the first, everything between, and the
    // head of the last. The last paragraph keeps its w:pPr, the end run and whatever follows it.
    for (NodeId n : dom.nodes_after_self(*sep_run)) dom.remove(n);
    for (NodeId n : dom.nodes_after_self(*begin_p)) {
      if (n == *end_p) break;
      dom.remove(n);
    }
    for (NodeId n : dom.nodes_before_self(*end_run))
      if (!dom.name_is(n, W::p_pr())) dom.remove(n);
  } else if (index_in(dom, *begin_p, *sep_run) < index_in(dom, *begin_p, *end_run)) {
    // The order is tested first because this loop stops only at the end run; started behind it,
    // the loop would clear the rest of the paragraph.
    for (NodeId n : dom.nodes_after_self(*sep_run)) {
      if (n == *end_run) break;
      dom.remove(n);
    }
  }
  // With nothing to list, the message takes the place of the entries, and the paragraph's style
  // and tabs are left alone.
  if (entries.empty()) {
    dom.add_after_self(*sep_run, result_run(dom, std::nullopt, NO_ENTRIES));
    return true;
  }
  NodeId prev_p = *begin_p;
  // Three entries over an old result of several paragraphs go to the begin paragraph, a new one
  // and the end paragraph. If the field lay in one paragraph, entries 2 and 3 both get new ones. A
  // single entry goes to the begin paragraph in either case.
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const TocEntry& e = entries[k];
    const std::vector<NodeId> nodes = entry_nodes(dom, e, hyperlinks);
    NodeId p;
    if (k == 0) {
      p = *begin_p;
      NodeId at = *sep_run;
      for (NodeId n : nodes) {
        dom.add_after_self(at, n);
        at = n;
      }
    } else if (k + 1 == entries.size() && !same) {
      p = *end_p;
      for (NodeId n : nodes) dom.add_before_self(*end_run, n);
    } else {
      p = dom.new_element(W::p());
      dom.add_after_self(prev_p, p);
      for (NodeId n : nodes) dom.add(p, n);
    }
    style_entry(dom, p, e.level, tab_position);
    prev_p = p;
  }
  if (same && entries.size() > 1) {
    // The end run and all that follows it move to the last entry's paragraph, so that the field
    // closes behind that entry. They are listed before the first one moves, because a moved end
    // run no longer has these siblings.
    std::vector<NodeId> moving = {*end_run};
    for (NodeId n : dom.nodes_after_self(*end_run)) moving.push_back(n);
    for (NodeId n : moving) {
      dom.remove(n);
      dom.add(prev_p, n);
    }
  }
  return true;
}

Tocs rebuild_tocs(Dom& dom, NodeId body, const std::vector<Field>& fields,
                  const std::map<std::string, std::string, std::less<>>& names) {
  Tocs out;
  std::vector<const Field*> candidates;
  // A TOC inside another field's result is passed over, since rewriting the outer field could
  // remove it.
  for (const Field& f : fields)
    if (f.kind == "TOC" && !f.simple && !f.parent) candidates.push_back(&f);
  if (candidates.empty()) return out;
  const std::int64_t tab = text_width(dom, body) - 10;
  BookmarkNamer namer = BookmarkNamer::make(dom, body);
  // VALUES tells which switches take the next token, so that the 1-3 of \o is not read as an
  // argument. ALLOWED decides what is rebuilt: a field with \b, for example, is parsed and then
  // left as it is.
  static constexpr std::array<std::string_view, 11> VALUES = {"o", "t", "b", "c", "f", "l", "n", "p", "s", "d", "a"};
  static constexpr std::array<std::string_view, 6> ALLOWED = {"o", "h", "z", "u", "w", "x"};
  for (const Field* f : candidates) {
    const Code code = parse_code(f->code, VALUES);
    if (!code.args.empty() || !only_switches(code.switches, ALLOWED)) continue;
    std::uint8_t lo = 1, hi = 9;
    const auto o = std::find_if(code.switches.begin(), code.switches.end(), [](const auto& s) { return s.first == "o"; });
    // Without \o, or with \o and no value, levels 1 to 9 are taken. "1-3" gives 1 and 3; "2" has
    // no dash, so both ends become 2.
    if (o != code.switches.end() && o->second) {
      const std::string_view v = *o->second;
      const std::size_t dash = v.find('-');
      const std::string_view a = trim(dash == std::string_view::npos ? v : v.substr(0, dash));
      const std::string_view b = trim(dash == std::string_view::npos ? v : v.substr(dash + 1));
      const auto min = read_unsigned<std::uint8_t>(a);
      const auto max = read_unsigned<std::uint8_t>(b);
      // A range that is malformed, reversed or outside 1 to 9 leaves the field as it is.
      if (!min || !max || *min < 1 || *min > *max || *max > 9) continue;
      lo = *min;
      hi = *max;
    }
    bool outline = false, links = false;
    for (const auto& s : code.switches) {
      outline = outline || s.first == "u";
      links = links || s.first == "h";
    }
    std::string old = result_text(dom, body, *f);
    std::vector<TocEntry> entries;
    // Collected anew for each field, because the level range and the use of outline levels depend
    // on its switches.
    for (const Heading& h : headings(dom, inspect::body_paragraph_nodes(dom, body), names, outline, lo, hi)) {
      std::optional<std::string> anchor;
      // A _Toc bookmark already in the heading is reused, including one added for an earlier field
      // of this loop, so several tables can share an anchor.
      for (NodeId b : dom.descendants(h.paragraph, W::bookmark_start()))
        if (auto n = dom.attribute(b, name_attr()); n && n->starts_with("_Toc")) {
          anchor = std::string(*n);
          break;
        }
      if (!anchor) {
        anchor = namer.new_name();
        const std::string id = std::to_string(namer.next_id);
        if (namer.next_id < UINT64_MAX) ++namer.next_id;
        const NodeId start = dom.new_element(W::bookmark_start());
        dom.set_attribute_value(start, W::id(), id);
        dom.set_attribute_value(start, name_attr(), *anchor);
        // w:pPr has to stay the first child, so the start goes right behind it; the end is added
        // last, and the bookmark spans the content of the heading.
        if (auto ppr = dom.element(h.paragraph, W::p_pr()))
          dom.add_after_self(*ppr, start);
        else
          dom.add_first(h.paragraph, start);
        const NodeId end = dom.new_element(W::bookmark_end());
        dom.set_attribute_value(end, W::id(), id);
        dom.add(h.paragraph, end);
      }
      entries.push_back({h.text, h.level, *anchor});
    }
    if (!write_toc(dom, *f, entries, links, tab)) continue;
    out.old_texts[f->begin] = std::move(old);
    // Reached only for rewritten fields. max_level becomes the deepest level among their entries
    // and stays empty when there are none.
    for (const TocEntry& e : entries) out.max_level = std::max(out.max_level.value_or(0), e.level);
  }
  return out;
}

}  // namespace fields
