#include "comparer/lcs/formatchg.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <map>
#include <unordered_map>

#include "comparer/fixed_names.h"
#include "namespaces.h"
#include "xmllinq/serialize.h"

namespace comparer::formatchg {

const std::array<FriendlyName, 25> FRIENDLY_NAMES = {{
    {"b", "bold"},
    {"bCs", "boldComplex"},
    {"caps", "allCaps"},
    {"color", "color"},
    {"dstrike", "doubleStrikethrough"},
    {"emboss", "emboss"},
    {"highlight", "highlight"},
    {"i", "italic"},
    {"iCs", "italicComplex"},
    {"imprint", "imprint"},
    {"kern", "kerning"},
    {"outline", "outline"},
    {"position", "position"},
    {"rFonts", "font"},
    {"shadow", "shadow"},
    {"shd", "shading"},
    {"smallCaps", "smallCaps"},
    {"spacing", "characterSpacing"},
    {"strike", "strikethrough"},
    {"sz", "fontSize"},
    {"szCs", "fontSizeComplex"},
    {"u", "underline"},
    {"vanish", "hidden"},
    {"vertAlign", "verticalAlign"},
    {"w", "characterWidth"},
}};

const xmllinq::XName& run_base_look_name() {
  static const xmllinq::XName name = namespaces::PT::name("RunBaseLook");
  return name;
}

namespace {

using comparer::CorrelationStatus;
using namespaces::PT;
using namespaces::W;
using xmllinq::XName;

// Stable sort of a short list in place without a scratch buffer (an
// insertion sort up to a few dozen entries, the library's beyond).
template <typename T, typename Less>
void stable_sort_short(std::vector<T>& v, Less less) {
  static constexpr std::size_t SHORT = 32;
  if (v.size() > SHORT) {
    std::stable_sort(v.begin(), v.end(), less);
    return;
  }
  for (std::size_t i = 1; i < v.size(); ++i) {
    T x = std::move(v[i]);
    std::size_t j = i;
    for (; j > 0 && less(x, v[j - 1]); --j) v[j] = std::move(v[j - 1]);
    v[j] = std::move(x);
  }
}

// An attribute that enters a normal form, viewed in place.
struct AttrRef {
  const XName* name;
  std::string_view value;
};

// An element's name read in line from its slot's record (the Dom's own
// read of a name is called out of line in large units); the empty name for
// other nodes, as the Dom gives it. The run and paragraph properties
// compared below ask it of every child.
[[gnu::always_inline]] inline const XName& name_of(const Dom& dom, NodeId node) {
  const XName* record = dom.node(node).name_record();
  return record ? *record : dom.name_ref(node);
}

// Whether a local name starts with "rsid" in any letter case.
bool is_rsid_name(std::string_view local) {
  if (local.size() < 4) return false;
  static constexpr std::string_view RSID = "rsid";
  for (std::size_t k = 0; k < 4; ++k)
    if (std::tolower(static_cast<unsigned char>(local[k])) != RSID[k]) return false;
  return true;
}

// The list a w:numId names, as the comparison stamps it on both documents'
// list references: equal keys are one list read alike (the same abstract
// definition, no overrides), whatever the ids.
const XName& list_key_name() {
  static const XName name = PT::name("ListKey");
  return name;
}

// The mark the comparison stamps on a w:pStyle naming its document's
// default paragraph style: such a reference says what its absence says.
const XName& default_style_name() {
  static const XName name = PT::name("DefaultStyle");
  return name;
}

// The look the comparison stamps on paragraphs and runs: their properties
// as their document's styles, defaults, lists and theme resolve them.
// Equal looks show alike, however each document writes them.
const XName& look_name() {
  static const XName name = PT::name("Look");
  return name;
}


// The innermost element of a name in an ancestor chain.
std::optional<NodeId> innermost(const Dom& dom, const std::vector<NodeId>& ancestors, const XName& name) {
  for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it)
    if (dom.name_is(*it, name)) return *it;
  return std::nullopt;
}

// The stamps of what a paragraph's styles give a paragraph of that style
// with no properties of its own (pt:BaseLook) and a run with none in it
// (pt:RunBaseLook), as the paragraph's document resolves them.
const XName& base_look_name() {
  static const XName name = PT::name("BaseLook");
  return name;
}

// The stamp of what a paragraph's style and the document defaults give a
// paragraph in a table, its table style left out (pt:PlainBaseLook).
const XName& plain_base_look_name() {
  static const XName name = PT::name("PlainBaseLook");
  return name;
}

// Whether the paragraphs a and b rest on bases that read alike (the base
// stamp of the given name: what their styles give a paragraph, or a run,
// with no properties of its own), where both bases are read. Only then does
// a look alike, written otherwise, read alike in the redline when rejected,
// which reads the modified's markup over the original's styles.
bool same_base(const Dom& dom, std::optional<NodeId> a, std::optional<NodeId> b, const XName& name) {
  const auto x = a ? dom.attribute(*a, name) : std::nullopt;
  const auto y = b ? dom.attribute(*b, name) : std::nullopt;
  return !x || !y || *x == *y;
}

// The test of same_base over what the paragraphs' styles and document
// defaults give them, a table style left out: the plain stamp of a
// paragraph in a table, the base of one outside.
bool same_plain_base(const Dom& dom, std::optional<NodeId> a, std::optional<NodeId> b) {
  const auto read = [&](std::optional<NodeId> p) -> std::optional<std::string_view> {
    if (!p) return std::nullopt;
    if (const auto plain = dom.attribute(*p, plain_base_look_name())) return plain;
    return dom.attribute(*p, base_look_name());
  };
  const auto x = read(a);
  const auto y = read(b);
  return !x || !y || *x == *y;
}

// Whether a run holds field characters and instructions alone: they show on
// no page, and read alike over any styles.
bool holds_only_field_code(const Dom& dom, std::optional<NodeId> run) {
  if (!run) return false;
  bool code = false;
  for (const NodeId c : dom.children(*run)) {
    if (!dom.is_element(c)) continue;
    const std::string_view local = name_of(dom, c).local();
    if (local == "rPr") continue;
    if (local != "fldChar" && local != "instrText" && local != "delInstrText") return false;
    code = true;
  }
  return code;
}

// Whether an attribute of element enters a normal form: rsid and annotation
// attributes do not, except the list key, which stands for the w:val of its
// w:numId; nor does a leader of "none", the value its absence gives.
bool enters_form(const Dom& dom, NodeId element, const xmllinq::Attr& a) {
  const XName& n = a.name();
  if (n.ns() == PT::URI) return n.eq(list_key_name());
  // Told apart by length first: most attributes are a w:val, and names of
  // other lengths need no comparing.
  const std::string_view local = n.local();
  switch (local.size()) {
    case 3:
      if (local[0] != 'v' || local[1] != 'a' || local[2] != 'l') return true;
      return !(name_of(dom, element).local() == "numId" && dom.attribute(element, list_key_name()));
    case 6:
      if (local == "leader") return a.value() != "none";
      break;
    default:
      break;
  }
  return !is_rsid_name(local);
}

// The attributes that enter a normal form into out (enters_form), stably
// sorted by local name.
void comparable_attrs(const Dom& dom, NodeId element, std::vector<AttrRef>& out) {
  out.clear();
  for (const auto& a : dom.attrs(element)) {
    if (!enters_form(dom, element, a)) continue;
    out.push_back({&a.name(), a.value()});
  }
  stable_sort_short(out, [](const AttrRef& x, const AttrRef& y) { return x.name->local() < y.name->local(); });
}

AttrList filtered_sorted_attrs(const Dom& dom, NodeId element) {
  std::vector<AttrRef> refs;
  comparable_attrs(dom, element, refs);
  AttrList out;
  out.reserve(refs.size());
  for (const AttrRef& r : refs) out.emplace_back(*r.name, std::string(r.value));
  return out;
}

// A piece of a cache key: its length, then its bytes, so that no two
// different lists of pieces give one key.
void put_piece(std::string& out, std::string_view piece) {
  const auto size = static_cast<std::uint32_t>(piece.size());
  out.append(reinterpret_cast<const char*>(&size), sizeof size);
  out += piece;
}

// The key of an element's name and comparable attributes by the identity
// of the names, for elements of one Dom (which holds one copy of each name
// it stores, alive as long as it is): equal keys mean equal names and
// values; equal entries under other name copies only miss.
void put_shell_identity_key(std::string& out, const XName& name, const std::vector<AttrRef>& attrs) {
  const XName* const element = &name;
  out.append(reinterpret_cast<const char*>(&element), sizeof element);
  const auto count = static_cast<std::uint32_t>(attrs.size());
  out.append(reinterpret_cast<const char*>(&count), sizeof count);
  for (const AttrRef& a : attrs) {
    out.append(reinterpret_cast<const char*>(&a.name), sizeof a.name);
    put_piece(out, a.value);
  }
}

// The key of an element's name and comparable attributes.
void put_shell_key(std::string& out, const XName& name, const std::vector<AttrRef>& attrs) {
  put_piece(out, name.local());
  put_piece(out, name.ns());
  const auto count = static_cast<std::uint32_t>(attrs.size());
  out.append(reinterpret_cast<const char*>(&count), sizeof count);
  for (const AttrRef& a : attrs) {
    put_piece(out, a.name->local());
    put_piece(out, a.name->ns());
    put_piece(out, a.value);
  }
}

bool is_default_jc(const Dom& dom, NodeId el) {
  if (!dom.name_is(el, fixed_names().w_jc_el)) return false;
  const auto v = dom.attribute(el, fixed_names().w_val);
  return v && (*v == "start" || *v == "left");
}

// The comparable children of a w:pPr (noise and, optionally, every w:jc or
// only the default ones left out), in order.
// Drops from a list of property elements each one a later one of the same
// name overrides (a property written twice reads as its last).
void drop_overridden(const Dom& dom, std::vector<NodeId>& kids) {
  if (kids.size() < 2) return;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < kids.size(); ++i) {
    bool overridden = false;
    for (std::size_t j = i + 1; j < kids.size() && !overridden; ++j)
      overridden = dom.name_ref(kids[j]).eq(dom.name_ref(kids[i]));
    if (!overridden) kids[kept++] = kids[i];
  }
  kids.resize(kept);
}

std::vector<NodeId> comparable_children(const Dom& dom, NodeId p_pr, bool drop_every_jc) {
  std::vector<NodeId> out;
  for (const NodeId c : dom.nodes(p_pr)) {
    if (is_para_comparison_noise(dom, c)) continue;
    if (dom.name_is(c, fixed_names().w_jc_el) && (drop_every_jc || is_default_jc(dom, c))) continue;
    if (dom.attribute(c, default_style_name())) continue;
    out.push_back(c);
  }
  drop_overridden(dom, out);
  return out;
}

// The normal form of the given comparable children of a w:pPr.
std::string form_of_children(Dom& dom, const std::vector<NodeId>& children) {
  std::vector<std::string> sigs;
  for (const NodeId c : children) sigs.push_back(para_property_signature(dom, c));
  stable_sort_short(sigs, std::less<>());
  std::string out;
  for (std::size_t k = 0; k < sigs.size(); ++k) {
    if (k) out += '\x01';
    out += sigs[k];
  }
  return out;
}

std::string normal_form(Dom& dom, NodeId p_pr, bool drop_every_jc) {
  return form_of_children(dom, comparable_children(dom, p_pr, drop_every_jc));
}

// The children of a w:rPr that enter its canonical form into out: elements
// other than w:rPrChange and annotations, stably sorted by local name.
// Whether a w:rFonts says nothing but a w:hint: which font slot serves
// characters that two slots could show, with no font named.
bool hint_alone(const Dom& dom, NodeId c) {
  if (dom.name_ref(c).local() != "rFonts" || dom.name_ref(c).ns() != W::URI) return false;
  bool hint = false;
  for (const auto& a : dom.attrs(c)) {
    if (!enters_form(dom, c, a)) continue;
    if (a.name().local() != "hint") return false;
    hint = true;
  }
  return hint;
}

void canonical_kids(const Dom& dom, NodeId r_pr, std::vector<NodeId>& out) {
  out.clear();
  for (const NodeId c : dom.children(r_pr)) {
    if (!dom.is_element(c) || dom.name_is(c, fixed_names().w_r_pr_change) || dom.name_ref(c).ns() == PT::URI)
      continue;
    if (hint_alone(dom, c)) continue;
    out.push_back(c);
  }
  drop_overridden(dom, out);
  stable_sort_short(out, [&](NodeId a, NodeId b) { return dom.name_ref(a).local() < dom.name_ref(b).local(); });
}

// Whether an attribute enters a normal form (rsid and annotation
// attributes do not).


// Whether the items of xs and ys that keep admits pair up one to one, in
// order, each pair same.
template <typename Items, typename Keep, typename Same>
bool kept_items_pair(const Items& xs, const Items& ys, Keep keep, Same same) {
  std::size_t i = 0;
  std::size_t j = 0;
  for (;;) {
    while (i < xs.size() && !keep(xs[i])) ++i;
    while (j < ys.size() && !keep(ys[j])) ++j;
    if (i == xs.size() || j == ys.size()) return i == xs.size() && j == ys.size();
    if (!same(xs[i], ys[j])) return false;
    ++i;
    ++j;
  }
}

// Whether two elements carry the same comparable attributes in the same
// order.
bool same_comparable_attrs(const Dom& dom, NodeId a, NodeId b) {
  const auto xs = dom.attrs(a);
  const auto ys = dom.attrs(b);
  std::size_t i = 0;
  std::size_t j = 0;
  for (;;) {
    while (i < xs.size() && !enters_form(dom, a, xs[i])) ++i;
    while (j < ys.size() && !enters_form(dom, b, ys[j])) ++j;
    if (i == xs.size() || j == ys.size()) return i == xs.size() && j == ys.size();
    if (!xs[i].name().eq(ys[j].name()) || xs[i].value() != ys[j].value()) return false;
    ++i;
    ++j;
  }
}

// Whether two subtrees are alike in everything a paragraph-property normal
// form reads: children of the same kinds in order, elements of one name with
// the same comparable attributes in order. Alike subtrees have one normal
// form (unlike ones may still share theirs), which spares writing the forms
// of the many paragraphs whose properties are untouched. todo is the
// caller's scratch list.
bool alike_subtrees(const Dom& dom, NodeId a, NodeId b, std::vector<std::pair<NodeId, NodeId>>& todo) {
  todo.assign(1, {a, b});
  while (!todo.empty()) {
    const auto [x, y] = todo.back();
    todo.pop_back();
    const xmllinq::NodeData& dx = dom.node(x);
    const xmllinq::NodeData& dy = dom.node(y);
    if (dx.kind() != dy.kind()) return false;
    if (!dx.is_element()) continue;
    if (!xmllinq::same_name(name_of(dom, x), name_of(dom, y)) || !same_comparable_attrs(dom, x, y)) return false;
    const auto kx = dx.children();
    const auto ky = dy.children();
    if (kx.size() != ky.size()) return false;
    for (std::size_t k = 0; k < kx.size(); ++k) todo.emplace_back(kx[k], ky[k]);
  }
  return true;
}

// Whether two w:rPr (or their absence) have one canonical form because
// their canonical children, in document order, have the same names and
// comparable attributes. Unlike ones may still share their form.
bool alike_run_properties(const Dom& dom, std::optional<NodeId> a, std::optional<NodeId> b) {
  if (!a || !b) return !a && !b;
  const auto enters = [&](NodeId c) {
    return dom.is_element(c) && !dom.name_is(c, fixed_names().w_r_pr_change) && name_of(dom, c).ns() != PT::URI;
  };
  return kept_items_pair(dom.children(*a), dom.children(*b), enters, [&](NodeId x, NodeId y) {
    return xmllinq::same_name(name_of(dom, x), name_of(dom, y)) && same_comparable_attrs(dom, x, y);
  });
}

// The run-property normal form built in a scratch tree, memoised per w:rPr.
class RprForms {
 public:
  explicit RprForms(const Dom& dom) : dom_(dom) {}
  const std::string& get(std::optional<NodeId> r_pr) {
    const std::uint64_t key = r_pr ? r_pr->index : UINT64_MAX;
    if (auto it = memo_.find(key); it != memo_.end()) return *it->second;
    // The written form follows from the canonical entries alone, and run
    // properties repeat: entries met before are not built and written again.
    spec_key_.clear();
    if (r_pr) {
      canonical_kids(dom_, *r_pr, kids_);
      for (const NodeId c : kids_) {
        comparable_attrs(dom_, c, attrs_);
        put_shell_identity_key(spec_key_, dom_.name_ref(c), attrs_);
      }
    }
    auto it = by_spec_.find(spec_key_);
    if (it == by_spec_.end()) {
      const NodeId built = build_canonical_rpr(scratch_, canonical_rpr_spec(dom_, r_pr));
      it = by_spec_.emplace(spec_key_, xmllinq::serialize::serialize_element(scratch_, built)).first;
      if (scratch_.size() > 1u << 16) scratch_ = Dom();
    }
    return *memo_.emplace(key, &it->second).first->second;
  }

 private:
  const Dom& dom_;
  Dom scratch_;
  std::vector<NodeId> kids_;
  std::vector<AttrRef> attrs_;
  std::string spec_key_;
  // Forms by w:rPr, pointing into by_spec_ (whose entries never move).
  std::unordered_map<std::uint64_t, const std::string*> memo_;
  std::unordered_map<std::string, std::string> by_spec_;
};

// Paragraph-property normal forms, memoised by the shape of the comparable
// children: their subtrees in pre-order, each element by the identity of its
// name, its comparable attributes in order and the count of its children
// that enter the form. Equal shapes have one form; paragraphs repeat their
// properties, so a shape met before is not signed again. Names are told by
// identity within the one Dom, as for run properties.
class ParaForms {
 public:
  explicit ParaForms(Dom& dom) : dom_(dom) {}
  const std::string& get(NodeId p_pr, bool drop_every_jc) {
    const std::vector<NodeId> children = comparable_children(dom_, p_pr, drop_every_jc);
    key_.assign(1, drop_every_jc ? 'j' : 'p');
    for (const NodeId c : children) put_shape(c);
    auto it = forms_.find(key_);
    if (it == forms_.end()) it = forms_.emplace(key_, form_of_children(dom_, children)).first;
    return it->second;
  }

 private:
  template <typename T>
  void put_raw(const T& value) {
    key_.append(reinterpret_cast<const char*>(&value), sizeof value);
  }
  // The shape of one subtree, with an explicit stack.
  void put_shape(NodeId root) {
    todo_.assign(1, root);
    while (!todo_.empty()) {
      const NodeId e = todo_.back();
      todo_.pop_back();
      put_raw(&dom_.name_ref(e));
      std::uint32_t count = 0;
      for (const auto& a : dom_.attrs(e)) count += enters_form(dom_, e, a) ? 1 : 0;
      put_raw(count);
      for (const auto& a : dom_.attrs(e)) {
        if (!enters_form(dom_, e, a)) continue;
        put_raw(&a.name());
        put_raw(static_cast<std::uint32_t>(a.value().size()));
        key_ += a.value();
      }
      // Children enter the form in order: they are stacked last first.
      const std::size_t mark = todo_.size();
      for (const NodeId c : dom_.children(e))
        if (dom_.is_element(c) && dom_.name_ref(c).ns() != PT::URI) todo_.push_back(c);
      put_raw(static_cast<std::uint32_t>(todo_.size() - mark));
      std::reverse(todo_.begin() + static_cast<std::ptrdiff_t>(mark), todo_.end());
    }
  }

  Dom& dom_;
  std::string key_;
  std::vector<NodeId> todo_;
  std::unordered_map<std::string, std::string> forms_;
};

struct Noted {
  std::size_t index;
  atoms::FormatChangeInfo info;
};

}  // namespace

bool same_look(const Dom& dom, std::optional<NodeId> a, std::optional<NodeId> b) {
  if (!a || !b) return false;
  static const XName latin = PT::name("LatinLook");
  for (const XName* name : {&look_name(), &latin}) {
    const auto x = dom.attribute(*a, *name);
    const auto y = dom.attribute(*b, *name);
    if (x && y && *x == *y) return true;
  }
  return false;
}

bool same_run_base(const Dom& dom, std::optional<NodeId> a, std::optional<NodeId> b) {
  return same_base(dom, a, b, run_base_look_name());
}

namespace {

// Whether two lists of widths read alike: numbers (or measures of another
// kind, which must be equal) parted by commas; a table's first one, its
// width, may add up the rounding of every column.
bool alike_widths(std::string_view l, std::string_view r) {
  const std::size_t slack = static_cast<std::size_t>(std::count(l.begin(), l.end(), ','));
  for (std::size_t k = 0;; ++k) {
    const std::size_t cl = l.find(','), cr = r.find(',');
    const std::string_view el = l.substr(0, cl), er = r.substr(0, cr);
    long long vl = 0, vr = 0;
    const auto [pl, ecl] = std::from_chars(el.data(), el.data() + el.size(), vl);
    const auto [pr, ecr] = std::from_chars(er.data(), er.data() + er.size(), vr);
    const bool numbers = ecl == std::errc() && ecr == std::errc() && pl == el.data() + el.size() &&
                         pr == er.data() + er.size();
    const long long tolerance = 2 + (k == 0 ? static_cast<long long>(slack) : 0);
    if (numbers ? (vl - vr > tolerance || vr - vl > tolerance) : el != er) return false;
    if ((cl == std::string_view::npos) != (cr == std::string_view::npos)) return false;
    if (cl == std::string_view::npos) return true;
    l.remove_prefix(cl + 1);
    r.remove_prefix(cr + 1);
  }
}

}  // namespace

namespace {

// The test of same_table_look over the looks and widths of the given
// names, each element's plain look and widths standing where it has none
// of those names.
bool same_table_look_as(const Dom& dom, NodeId a, NodeId b, const XName& look, const XName& widths) {
  static const XName plain_widths = PT::name("Widths");
  const auto read = [&](NodeId el, const XName& name, const XName& plain) {
    const auto v = dom.attribute(el, name);
    return v ? v : dom.attribute(el, plain);
  };
  const auto x = read(a, look, look_name());
  const auto y = read(b, look, look_name());
  if (!x || !y || *x != *y) return false;
  const auto wx = read(a, widths, plain_widths);
  const auto wy = read(b, widths, plain_widths);
  if (!wx && !wy) return true;
  if (!wx || !wy) return false;
  // The widths in twips, and after a ';' the same widths as parts of a
  // table as wide as a share of the text width: alike in either reading.
  // A cell's width in twips may carry after a '|' the width the layout
  // saved in its table's grid gives it, or end in a '!' where its row is
  // laid out by the widths its cells state: the laid-out width is what
  // shows against a cell of such a row.
  const std::string_view l = *wx, r = *wy;
  const std::size_t sl = l.find(';'), sr = r.find(';');
  std::string_view tl = l.substr(0, sl), tr = r.substr(0, sr);
  const auto fixed = [](std::string_view& v) {
    if (!v.ends_with('!')) return false;
    v.remove_suffix(1);
    return true;
  };
  const bool fl = fixed(tl), fr = fixed(tr);
  const std::size_t ll = tl.find('|'), lr = tr.find('|');
  if (alike_widths(tl.substr(0, ll), tr.substr(0, lr))) return true;
  if (ll != std::string_view::npos && fr && alike_widths(tl.substr(ll + 1), tr)) return true;
  if (lr != std::string_view::npos && fl && alike_widths(tr.substr(lr + 1), tl)) return true;
  return sl != std::string_view::npos && sr != std::string_view::npos &&
         alike_widths(l.substr(sl + 1), r.substr(sr + 1));
}

}  // namespace

bool same_table_look(const Dom& dom, NodeId a, NodeId b) {
  static const XName widths = PT::name("Widths");
  return same_table_look_as(dom, a, b, look_name(), widths);
}

bool same_filled_table_look(const Dom& dom, NodeId a, NodeId b) {
  static const XName look = PT::name("FilledLook");
  static const XName widths = PT::name("FilledWidths");
  return same_table_look_as(dom, a, b, look, widths);
}

std::string friendly_property_name(std::string_view local) {
  const auto it = std::lower_bound(FRIENDLY_NAMES.begin(), FRIENDLY_NAMES.end(), local,
                                   [](const FriendlyName& f, std::string_view v) { return f.local < v; });
  if (it != FRIENDLY_NAMES.end() && it->local == local) return std::string(it->friendly);
  return std::string(local);
}

bool is_para_comparison_noise(const Dom& dom, NodeId node) {
  if (!dom.is_element(node)) return true;
  const XName& name = dom.name_ref(node);
  if (name == fixed_names().w_r_pr || name == fixed_names().w_sect_pr || name == fixed_names().w_p_pr_change) return true;
  return name.ns() == PT::URI;
}

std::string prop_signature(Dom& dom, NodeId element) {
  // The signature follows from the name and the comparable attributes
  // alone, and property elements repeat across a document: each distinct
  // one is built (in a scratch tree of this thread) and written once.
  struct Cache {
    Dom scratch;
    std::unordered_map<std::string, std::string> written;
    std::vector<AttrRef> attrs;
    std::string key;
  };
  thread_local Cache cache;
  static constexpr std::size_t MAX_ENTRIES = 1u << 14;
  comparable_attrs(dom, element, cache.attrs);
  cache.key.clear();
  put_shell_key(cache.key, dom.name_ref(element), cache.attrs);
  if (auto it = cache.written.find(cache.key); it != cache.written.end()) return it->second;
  const NodeId bare = cache.scratch.new_element(dom.name_ref(element));
  for (const AttrRef& a : cache.attrs) cache.scratch.set_attribute_value(bare, *a.name, a.value);
  std::string text = xmllinq::serialize::serialize_element(cache.scratch, bare);
  if (cache.scratch.size() > 1u << 16) cache.scratch = Dom();
  if (cache.written.size() >= MAX_ENTRIES) cache.written.clear();
  cache.written.emplace(cache.key, text);
  return text;
}

std::string para_property_signature(Dom& dom, NodeId element) {
  // Post-order over the element's subtree with an explicit stack: each
  // element's text is its own signature followed by its children's, each
  // with its byte length.
  struct Frame {
    NodeId node;
    std::vector<NodeId> kids;
    std::size_t next = 0;
    std::string text;
  };
  auto open = [&](NodeId n) {
    Frame f{n, {}, 0, prop_signature(dom, n)};
    for (const NodeId c : dom.elements(n))
      if (dom.name_ref(c).ns() != PT::URI) f.kids.push_back(c);
    return f;
  };
  std::vector<Frame> stack;
  stack.push_back(open(element));
  std::string result;
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next < top.kids.size()) {
      const NodeId c = top.kids[top.next++];
      stack.push_back(open(c));
      continue;
    }
    std::string done = std::move(top.text);
    stack.pop_back();
    if (stack.empty()) {
      result = std::move(done);
    } else {
      stack.back().text += std::to_string(done.size());
      stack.back().text += ':';
      stack.back().text += done;
    }
  }
  return result;
}

std::string normalize_para_properties(Dom& dom, NodeId p_pr) { return normal_form(dom, p_pr, false); }

std::string normalize_para_properties_without_jc(Dom& dom, NodeId p_pr) {
  return normal_form(dom, p_pr, true);
}

NodeId project_para_properties_for_change(Dom& dom, NodeId p_pr) {
  const NodeId out = dom.new_element(fixed_names().w_p_pr);
  for (const NodeId c : comparable_children(dom, p_pr, false)) dom.add(out, dom.clone_subtree(c));
  return out;
}

std::vector<std::pair<XName, AttrList>> canonical_rpr_spec(const Dom& dom, std::optional<NodeId> r_pr) {
  std::vector<std::pair<XName, AttrList>> out;
  if (!r_pr) return out;
  std::vector<NodeId> kids;
  canonical_kids(dom, *r_pr, kids);
  for (const NodeId c : kids) out.emplace_back(dom.name_ref(c), filtered_sorted_attrs(dom, c));
  return out;
}

NodeId build_canonical_rpr(Dom& dom, const std::vector<std::pair<XName, AttrList>>& spec) {
  const NodeId r_pr = dom.new_element(fixed_names().w_r_pr);
  for (const auto& [name, attrs] : spec) {
    const NodeId el = dom.new_element(name);
    for (const auto& [an, av] : attrs) dom.set_attribute_value(el, an, av);
    dom.add(r_pr, el);
  }
  return r_pr;
}

NodeId normalize_run_properties(Dom& dom, std::optional<NodeId> r_pr) {
  return build_canonical_rpr(dom, canonical_rpr_spec(dom, r_pr));
}

bool are_run_properties_equal(Dom& dom, std::optional<NodeId> a, std::optional<NodeId> b) {
  if (alike_run_properties(dom, a, b)) return true;
  const NodeId na = normalize_run_properties(dom, a);
  const NodeId nb = normalize_run_properties(dom, b);
  return xmllinq::serialize::serialize_element(dom, na) == xmllinq::serialize::serialize_element(dom, nb);
}

std::optional<NodeId> get_run_properties_from_atom(const Dom& dom, const std::vector<NodeId>& ancestors) {
  NameTest is_run(dom, fixed_names().w_r);
  return get_run_properties_from_atom(dom, ancestors, is_run);
}

std::optional<NodeId> get_run_properties_from_atom(const Dom& dom, const std::vector<NodeId>& ancestors,
                                                   NameTest& is_run) {
  for (const NodeId a : ancestors)
    if (is_run(a)) return dom.element(a, fixed_names().w_r_pr);
  return std::nullopt;
}

std::optional<NodeId> innermost_run_properties(const Dom& dom, const std::vector<NodeId>& ancestors,
                                               NameTest& is_run) {
  for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it)
    if (is_run(*it)) return dom.element(*it, fixed_names().w_r_pr);
  return std::nullopt;
}

std::vector<std::string> get_changed_property_names(Dom& dom, std::optional<NodeId> old_r_pr,
                                                    std::optional<NodeId> new_r_pr) {
  auto map_of = [&](std::optional<NodeId> r_pr) {
    std::map<std::string, NodeId> m;
    if (!r_pr) return m;
    for (const NodeId c : dom.elements(*r_pr)) {
      if (dom.name_is(c, fixed_names().w_r_pr_change)) continue;
      m[dom.name_ref(c).clark()] = c;
    }
    return m;
  };
  const auto old_map = map_of(old_r_pr);
  const auto new_map = map_of(new_r_pr);
  std::vector<std::string> keys;
  for (const auto& [k, v] : old_map) keys.push_back(k);
  for (const auto& [k, v] : new_map) keys.push_back(k);
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::vector<std::string> out;
  for (const auto& key : keys) {
    const auto o = old_map.find(key);
    const auto n = new_map.find(key);
    bool changed = o == old_map.end() || n == new_map.end();
    if (!changed) changed = prop_signature(dom, o->second) != prop_signature(dom, n->second);
    if (!changed) continue;
    std::string_view local = key;
    if (!local.empty() && local.front() == '{') {
      const auto close = local.find('}');
      if (close != std::string_view::npos) local.remove_prefix(close + 1);
    }
    out.push_back(friendly_property_name(local));
  }
  return out;
}

void detect_format_changes_in_atom_list(Dom& dom, std::vector<ComparisonUnitAtom>& atoms, bool track) {
  if (!track) return;
  FormatTest formats(dom);
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::vector<std::string>> changed_names;
  std::vector<Noted> runs;
  std::vector<Noted> marks;
  struct LastRun {
    bool known = false;
    const std::vector<NodeId>* new_chain = nullptr;
    const std::vector<NodeId>* old_chain = nullptr;
    // The lists themselves, whose holders compare in one step.
    const atoms::AncestorList* new_list = nullptr;
    const atoms::AncestorList* old_list = nullptr;
    std::optional<NodeId> old_rpr;
    std::optional<NodeId> new_rpr;
    bool same = false;
  } last;
  NameTest is_mark(dom, fixed_names().w_p_pr);
  // Whether a content is a paragraph mark, remembered by node in a small
  // direct-mapped table: the characters of a story share their contents.
  struct MarkSeen {
    NodeId node{UINT32_MAX};
    bool mark = false;
  };
  std::array<MarkSeen, 256> mark_seen{};
  auto content_is_mark = [&](NodeId content) {
    MarkSeen& seen = mark_seen[content.index & (mark_seen.size() - 1)];
    if (seen.node != content) seen = {content, is_mark(content)};
    return seen.mark;
  };
  NameTest is_run(dom, fixed_names().w_r);
  // A ruby's text and base are runs inside the run that holds the ruby:
  // what shows is the innermost run's look.
  auto run_properties = [&](const std::vector<NodeId>& ancestors) {
    return innermost_run_properties(dom, ancestors, is_run);
  };
  static const std::vector<NodeId> none;
  const std::size_t count = atoms.size();
  for (std::size_t i = 0; i < count; ++i) {
    // The atoms that follow a run whose properties are alike, on the same
    // two chains, give the same answer: they are passed over in a loop of
    // their own, up to the first that may not.
    if (last.known && last.same) {
      const atoms::AncestorList& new_list = *last.new_list;
      const atoms::AncestorList& old_list = *last.old_list;
      // Atoms holding the lineage records of the last ones read hold their
      // lists too: those are not read again.
      const atoms::Lineage* new_lineage = nullptr;
      const atoms::Lineage* old_lineage = nullptr;
      for (; i < count; ++i) {
        const auto& atom = atoms[i];
        if (atom.status != CorrelationStatus::Equal || !atom.paired()) continue;
        const atoms::Lineage* mine = atom.lineage.get();
        const atoms::Lineage* theirs = atom.paired()->lineage.get();
        if (!(mine && mine == new_lineage && theirs && theirs == old_lineage)) {
          if (!(atom.ancestors() == new_list) || !(atom.paired()->ancestors() == old_list)) break;
          new_lineage = mine;
          old_lineage = theirs;
        }
        if (content_is_mark(atom.content)) break;
      }
      if (i == count) break;
    }
    const auto& atom = atoms[i];
    if (atom.status != CorrelationStatus::Equal || !atom.paired()) {
      // Atoms that are not equal or have no pair give nothing: the ones
      // that follow this one are passed over in a loop of their own.
      while (i + 1 < count && (atoms[i + 1].status != CorrelationStatus::Equal || !atoms[i + 1].paired())) ++i;
      continue;
    }
    if (content_is_mark(atom.content)) {
      const NodeId n_ppr = atom.content;
      const NodeId o_ppr = atom.paired()->content;
      if (!dom.name_is(o_ppr, fixed_names().w_p_pr)) continue;
      if (formats.same_marks(o_ppr, n_ppr)) continue;
      const auto n_p = atom.ancestors() ? innermost(dom, *atom.ancestors(), fixed_names().w_p) : std::nullopt;
      const auto o_p =
          atom.paired()->ancestors() ? innermost(dom, *atom.paired()->ancestors(), fixed_names().w_p) : std::nullopt;
      // In a table, the table style stands between the styles and the
      // paragraph: there the bases are read without it, as the paragraph
      // style and the document defaults give them. A list item's list is
      // read through the numbering merge, which reads unchanged marks
      // alone: its base is not read.
      static const XName num_pr = W::name("numPr");
      const bool in_table =
          (atom.ancestors() && innermost(dom, *atom.ancestors(), fixed_names().w_tc).has_value()) ||
          (atom.paired()->ancestors() && innermost(dom, *atom.paired()->ancestors(), fixed_names().w_tc).has_value());
      const bool base_unread = dom.element(o_ppr, num_pr) || dom.element(n_ppr, num_pr);
      if (same_look(dom, n_p, o_p) &&
          (base_unread || (in_table ? same_plain_base(dom, n_p, o_p) : same_base(dom, n_p, o_p, base_look_name()))))
        continue;
      const std::string& no = formats.para_form(o_ppr, false);
      // The record holds every property the original showed, the alignment
      // among them where only it went: rejecting writes the record back.
      const NodeId recorded =
          no.empty() ? dom.new_element(fixed_names().w_p_pr) : project_para_properties_for_change(dom, o_ppr);
      atoms::FormatChangeInfo info;
      info.changed_properties = {"paragraphFormatting"};
      const auto o_rpr = dom.element(o_ppr, fixed_names().w_r_pr);
      const auto n_rpr = dom.element(n_ppr, fixed_names().w_r_pr);
      // The mark's own properties are recorded where they read otherwise.
      if (!are_run_properties_equal(dom, o_rpr, n_rpr) &&
          !(same_look(dom, o_rpr, n_rpr) && same_base(dom, n_p, o_p, run_base_look_name())))
        info.old_r_pr = o_rpr;
      info.new_r_pr = n_rpr;
      info.old_p_pr = recorded;
      marks.push_back({i, std::move(info)});
      continue;
    }
    // Neighbours of one run share both ancestor lists, and so the answer.
    const std::vector<NodeId>* new_chain = atom.ancestors().get();
    const std::vector<NodeId>* old_chain = atom.paired()->ancestors().get();
    if (!last.known || last.new_chain != new_chain || last.old_chain != old_chain) {
      last.known = true;
      last.new_chain = new_chain;
      last.old_chain = old_chain;
      last.new_list = &atom.ancestors();
      last.old_list = &atom.paired()->ancestors();
      last.old_rpr = run_properties(old_chain ? *old_chain : none);
      last.new_rpr = run_properties(new_chain ? *new_chain : none);
      last.same = formats.same_runs(last.old_rpr, last.new_rpr) ||
                  (new_chain && old_chain &&
                   same_look(dom, innermost(dom, *new_chain, fixed_names().w_r),
                             innermost(dom, *old_chain, fixed_names().w_r)) &&
                   (holds_only_field_code(dom, innermost(dom, *new_chain, fixed_names().w_r)) ||
                    innermost(dom, *new_chain, fixed_names().w_tc).has_value() ||
                    innermost(dom, *old_chain, fixed_names().w_tc).has_value() ||
                    same_base(dom, innermost(dom, *new_chain, fixed_names().w_p),
                              innermost(dom, *old_chain, fixed_names().w_p), run_base_look_name())));
    }
    if (last.same) continue;
    const auto old_rpr = last.old_rpr;
    const auto new_rpr = last.new_rpr;
    atoms::FormatChangeInfo info;
    // One run gives many atoms: the names are worked out once per pair.
    const std::pair<std::uint64_t, std::uint64_t> key{old_rpr ? old_rpr->index : UINT64_MAX,
                                                      new_rpr ? new_rpr->index : UINT64_MAX};
    auto named = changed_names.find(key);
    if (named == changed_names.end())
      named = changed_names.emplace(key, get_changed_property_names(dom, old_rpr, new_rpr)).first;
    info.changed_properties = named->second;
    info.old_r_pr = old_rpr;
    info.new_r_pr = new_rpr;
    runs.push_back({i, std::move(info)});
  }
  for (auto* list : {&runs, &marks}) {
    for (auto& noted : *list) {
      atoms[noted.index].status = CorrelationStatus::FormatChanged;
      atoms[noted.index].set_format_change(std::move(noted.info));
    }
  }
}

struct FormatTest::Forms {
  explicit Forms(Dom& dom) : runs(dom), paragraphs(dom) {}
  RprForms runs;
  ParaForms paragraphs;
  std::vector<std::pair<NodeId, NodeId>> alike_todo;
};

FormatTest::FormatTest(Dom& dom)
    : dom_(dom),
      forms_(std::make_unique<Forms>(dom)),
      is_run_(dom, fixed_names().w_r),
      is_mark_(dom, fixed_names().w_p_pr) {}

FormatTest::~FormatTest() = default;

bool FormatTest::same_runs(std::optional<NodeId> a, std::optional<NodeId> b) {
  return alike_run_properties(dom_, a, b) || forms_->runs.get(a) == forms_->runs.get(b);
}

bool FormatTest::same_marks(NodeId a, NodeId b) {
  return alike_subtrees(dom_, a, b, forms_->alike_todo) || para_form(a, false) == para_form(b, false);
}

const std::string& FormatTest::para_form(NodeId p_pr, bool drop_every_jc) {
  return forms_->paragraphs.get(p_pr, drop_every_jc);
}

bool FormatTest::same_atoms(const ComparisonUnitAtom& a, const ComparisonUnitAtom& b) {
  const bool a_mark = is_mark_(a.content), b_mark = is_mark_(b.content);
  if (a_mark || b_mark) return a_mark && b_mark && same_marks(a.content, b.content);
  if (a.ancestors().get() == b.ancestors().get()) return true;
  static const std::vector<NodeId> none;
  return same_runs(get_run_properties_from_atom(dom_, a.ancestors() ? *a.ancestors() : none, is_run_),
                   get_run_properties_from_atom(dom_, b.ancestors() ? *b.ancestors() : none, is_run_));
}

}  // namespace comparer::formatchg
