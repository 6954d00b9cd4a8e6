// Positional tabs written as plain tabs, rewritten in the modified
// document's form before the comparison.
#include "document_comparer/tab_forms.h"

#include <charconv>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "document_comparer/ids.h"
#include "document_comparer/inputs.h"
#include "namespaces.h"
#include "xmllinq/parse.h"

namespace document_comparer {

namespace {

using namespaces::W;
using xmllinq::Dom;
using xmllinq::NodeId;
using xmllinq::XName;

// Programs write a stop at the middle of the text width rounded either way.
constexpr long long STOP_SLACK = 10;
constexpr std::size_t MAX_STYLE_CHAIN = 32;

std::optional<long long> twips(const Dom& dom, NodeId el, std::string_view attribute, long long absent) {
  const auto v = dom.attribute(el, W::name(attribute));
  if (!v) return absent;
  long long out = 0;
  const auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), out);
  if (ec != std::errc() || end != v->data() + v->size()) return std::nullopt;
  return out;
}

// The width between the margins of one section; nothing where it names a
// gutter or a measure that is no number.
std::optional<long long> section_text_width(const Dom& dom, NodeId sect_pr) {
  long long page = 12240, left = 1440, right = 1440;
  if (const auto size = dom.element(sect_pr, W::name("pgSz"))) {
    const auto w = twips(dom, *size, "w", 12240);
    if (!w) return std::nullopt;
    page = *w;
  }
  if (const auto margins = dom.element(sect_pr, W::name("pgMar"))) {
    const auto l = twips(dom, *margins, "left", 1440);
    const auto r = twips(dom, *margins, "right", 1440);
    const auto g = twips(dom, *margins, "gutter", 0);
    if (!l || !r || !g || *g != 0) return std::nullopt;
    left = *l;
    right = *r;
  }
  return page - left - right;
}

// A tab stop as it sends text: its alignment and leader.
struct Stop {
  std::string alignment;
  std::string leader;
};

std::string stop_alignment(std::string_view val) {
  if (val == "end") return "right";
  if (val == "start") return "left";
  return std::string(val);
}

// The paragraph styles of a styles part by id, with the id of the default.
struct Styles {
  Dom dom;
  std::map<std::string, NodeId, std::less<>> by_id;
  std::optional<std::string> default_id;
  std::optional<NodeId> defaults_ppr;
};

void read_styles(Styles& out, const opc::PartFs& package) {
  const std::string main = main_part_name(package);
  const auto name = related_part(package, main, "/styles");
  if (!name) return;
  const auto text = package.part_string(*name);
  if (!text) return;
  const auto root = out.dom.root(xmllinq::parse::parse_xdocument(out.dom, *text));
  if (!root) return;
  if (const auto defaults = out.dom.element(*root, W::name("docDefaults")))
    if (const auto p = out.dom.element(*defaults, W::name("pPrDefault"))) out.defaults_ppr = out.dom.element(*p, W::p_pr());
  for (const NodeId s : out.dom.elements(*root, W::name("style"))) {
    if (out.dom.attribute(s, W::name("type")).value_or("") != "paragraph") continue;
    const std::string id(out.dom.attribute(s, W::name("styleId")).value_or(""));
    out.by_id.emplace(id, s);
    const auto d = out.dom.attribute(s, W::name("default"));
    if (!out.default_id && d && (*d == "1" || *d == "true" || *d == "on")) out.default_id = id;
  }
}

// Applies the w:tabs of a w:pPr to stops: a clear takes the stop of its
// place away, any other stop sets it.
void apply_tabs(const Dom& dom, std::optional<NodeId> ppr, std::map<long long, Stop>& stops) {
  if (!ppr) return;
  const auto tabs = dom.element(*ppr, W::name("tabs"));
  if (!tabs) return;
  for (const NodeId tab : dom.elements(*tabs, W::name("tab"))) {
    const auto pos = twips(dom, tab, "pos", 0);
    if (!pos) continue;
    const std::string val(dom.attribute(tab, W::val()).value_or(""));
    if (val == "clear") {
      stops.erase(*pos);
      continue;
    }
    stops[*pos] = Stop{stop_alignment(val), std::string(dom.attribute(tab, W::name("leader")).value_or("none"))};
  }
}

// Whether a w:pPr makes its paragraph a list paragraph or one read right
// to left.
bool lists_or_turns(const Dom& dom, std::optional<NodeId> ppr) {
  if (!ppr) return false;
  if (dom.element(*ppr, W::name("numPr"))) return true;
  if (const auto bidi = dom.element(*ppr, W::name("bidi"))) {
    const auto v = dom.attribute(*bidi, W::val());
    return !v || (*v != "0" && *v != "false" && *v != "off");
  }
  return false;
}

// The tab stops of a paragraph, by place: the document defaults', its
// style chain's from the farthest base on, then its own. Nothing for a
// list paragraph, one read right to left, or a chain that cannot be read.
std::optional<std::map<long long, Stop>> paragraph_stops(const Dom& dom, NodeId para, const Styles& styles) {
  const auto ppr = dom.element(para, W::p_pr());
  std::optional<std::string> id = styles.default_id;
  if (ppr)
    if (const auto ps = dom.element(*ppr, W::name("pStyle"))) id = std::string(dom.attribute(*ps, W::val()).value_or(""));
  std::vector<NodeId> chain;
  std::set<std::string> seen;
  while (id) {
    const auto s = styles.by_id.find(*id);
    if (s == styles.by_id.end() || !seen.insert(*id).second || chain.size() >= MAX_STYLE_CHAIN) break;
    chain.push_back(s->second);
    id.reset();
    if (const auto based = styles.dom.element(s->second, W::name("basedOn")))
      id = std::string(styles.dom.attribute(*based, W::val()).value_or(""));
  }
  std::map<long long, Stop> stops;
  if (lists_or_turns(styles.dom, styles.defaults_ppr)) return std::nullopt;
  apply_tabs(styles.dom, styles.defaults_ppr, stops);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const auto style_ppr = styles.dom.element(*it, W::p_pr());
    if (lists_or_turns(styles.dom, style_ppr)) return std::nullopt;
    apply_tabs(styles.dom, style_ppr, stops);
  }
  if (lists_or_turns(dom, ppr)) return std::nullopt;
  apply_tabs(dom, ppr, stops);
  return stops;
}

// What a paragraph reads: its text, a tab ('\t') for each plain tab of a
// run and for each positional tab in tabs, and '\x01' for any other
// positional tab. Nothing for a paragraph holding another paragraph.
std::optional<std::string> tab_key(const Dom& dom, NodeId para, const std::set<NodeId>& tabs = {}) {
  std::string out;
  const XName r = W::r();
  for (const NodeId el : dom.descendants(para)) {
    if (dom.name_is(el, W::p())) return std::nullopt;
    if (dom.name_is(el, W::t())) {
      out += dom.value_str(el).view();
    } else if (dom.name_is(el, W::name("tab"))) {
      const auto parent = dom.parent(el);
      if (parent && dom.name_is(*parent, r)) out += '\t';
    } else if (dom.name_is(el, W::name("ptab"))) {
      out += tabs.contains(el) ? '\t' : '\x01';
    }
  }
  return out;
}

// The positional tabs of a paragraph that its stops put where plain tabs
// would go, all of them or none.
std::set<NodeId> rewritable_tabs(const Dom& dom, NodeId para, const Styles& styles, long long text_width) {
  std::vector<NodeId> positional;
  const XName r = W::r();
  for (const NodeId el : dom.descendants(para)) {
    if (dom.name_is(el, W::name("ptab"))) positional.push_back(el);
    if (dom.name_is(el, W::name("tab")))
      if (const auto parent = dom.parent(el); parent && dom.name_is(*parent, r)) return {};
  }
  if (positional.empty()) return {};
  const auto stops = paragraph_stops(dom, para, styles);
  if (!stops || stops->size() != positional.size()) return {};
  auto stop = stops->begin();
  for (const NodeId tab : positional) {
    const std::string_view alignment = dom.attribute(tab, W::name("alignment")).value_or("");
    if (dom.attribute(tab, W::name("relativeTo")).value_or("") != "margin") return {};
    if (alignment != "center" && alignment != "right") return {};
    const long long at = alignment == "center" ? text_width / 2 : text_width;
    if (std::llabs(stop->first - at) > STOP_SLACK || stop->second.alignment != alignment ||
        stop->second.leader != dom.attribute(tab, W::name("leader")).value_or("none"))
      return {};
    ++stop;
  }
  return {positional.begin(), positional.end()};
}

}  // namespace

std::optional<long long> shared_text_width(const Dom& dom, NodeId body) {
  std::optional<long long> width;
  for (const NodeId s : dom.descendants(body, W::name("sectPr"))) {
    const auto w = section_text_width(dom, s);
    if (!w || (width && *width != *w)) return std::nullopt;
    width = w;
  }
  return width;
}

std::optional<long long> shared_text_width(const opc::PartFs& package) {
  const auto text = package.part_string(main_part_name(package));
  if (!text) return std::nullopt;
  Dom dom;
  const auto root = dom.root(xmllinq::parse::parse_xdocument(dom, *text));
  if (!root) return std::nullopt;
  const auto body = dom.element(*root, W::body());
  if (!body) return std::nullopt;
  return shared_text_width(dom, *body);
}

bool align_tab_forms(Dom& dom, NodeId story_a, NodeId story_b, const opc::PartFs& original, long long text_width) {
  if (!dom.has_descendant(story_a, W::name("ptab"))) return false;
  std::set<std::string> written_b;
  for (const NodeId para : dom.descendants(story_b, W::p()))
    if (const auto key = tab_key(dom, para); key && key->find('\t') != std::string::npos) written_b.insert(*key);
  if (written_b.empty()) return false;
  Styles styles;
  read_styles(styles, original);
  bool changed = false;
  for (const NodeId para : dom.descendants(story_a, W::p())) {
    const std::set<NodeId> tabs = rewritable_tabs(dom, para, styles, text_width);
    if (tabs.empty()) continue;
    const auto key = tab_key(dom, para, tabs);
    if (!key || !written_b.contains(*key)) continue;
    for (const NodeId tab : tabs) {
      for (const char* attribute : {"alignment", "relativeTo", "leader"})
        dom.set_attribute_value(tab, W::name(attribute), std::nullopt);
      dom.set_name(tab, W::name("tab"));
    }
    changed = true;
  }
  return changed;
}

}  // namespace document_comparer
