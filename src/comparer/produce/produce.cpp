#include "comparer/produce/produce.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <array>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "comparer/lcs/lcs.h"
#include "comparer/lcs/tables.h"
#include "comparer/produce/formatchg.h"
#include "comparer/produce/rev_el.h"
#include "namespaces.h"
#include "revision_processor/nodes.h"
#include "unid.h"
#include "util/background.h"
#include "util/pages.h"
#include "util/stop.h"
#include "xmllinq/serialize.h"

namespace comparer::produce {

namespace {

// A stretch of an atom list, viewed in place.
using Refs = std::span<const ComparisonUnitAtom* const>;

using atoms::AncestorList;
using atoms::UnidList;
using comparer::CorrelationStatus;
using namespaces::M;
using namespaces::MC;
using namespaces::PT;
using namespaces::W;
using xmllinq::XName;


// Names looked up on hot paths, built once per thread (names are pooled
// per thread, so a thread's own instances compare by identity).
struct FixedNames {
  XName pt_status = PT::status();
  XName pt_unid = PT::unid();
  XName w_author = W::author();
  XName w_date = W::date();
  XName w_del = W::del();
  XName w_del_text = W::del_text();
  XName w_drawing = W::drawing();
  XName w_endnote = W::endnote();
  XName w_fld_simple = W::fld_simple();
  XName w_footnote = W::footnote();
  XName w_grid_span = W::grid_span();
  XName w_id = W::id();
  XName w_ins = W::ins();
  XName w_move_from = W::move_from();
  XName w_move_to = W::move_to();
  XName w_object = W::object();
  XName w_p = W::p();
  XName w_pict = W::pict();
  XName w_r = W::r();
  XName w_r_pr = W::r_pr();
  XName w_sdt = W::sdt();
  XName w_sdt_content = W::sdt_content();
  XName w_sdt_pr = W::sdt_pr();
  XName w_sect_pr = W::sect_pr();
  XName w_t = W::t();
  XName w_tbl = W::tbl();
  XName w_tbl_pr = W::tbl_pr();
  XName w_tc = W::tc();
  XName w_tc_pr = W::tc_pr();
  XName w_tr = W::tr();
  XName w_tr_pr = W::tr_pr();
  XName w_txbx_content = W::txbx_content();
  XName w_val = W::val();
};

const FixedNames& fixed_names() {
  thread_local const FixedNames n;
  return n;
}

struct Names {
  XName tbl_grid = W::name("tblGrid");
  XName grid_col = W::name("gridCol");
  XName tbl_w = W::name("tblW");
  XName tbl_pr_change = W::name("tblPrChange");
  XName tbl_grid_change = W::name("tblGridChange");
  XName tbl_pr_ex = W::name("tblPrEx");
  XName pg_sz = W::name("pgSz");
  XName pg_mar = W::name("pgMar");
  XName w_w = W::name("w");
  XName w_type = W::name("type");
  XName w_left = W::name("left");
  XName w_right = W::name("right");
  XName tag = W::name("tag");
  XName alias = W::name("alias");
  XName ruby = W::name("ruby");
  XName alternate_content = MC::name("AlternateContent");
  XName o_math = M::name("oMath");
  XName o_math_para = M::name("oMathPara");
  XName m_r = M::name("r");
  XName m_r_pr = M::name("rPr");
  XName m_ctrl_pr = M::name("ctrlPr");
  XName r_fonts = W::name("rFonts");
  XName ascii = W::name("ascii");
  XName h_ansi = W::name("hAnsi");
  XName footnote = fixed_names().w_footnote;
  XName endnote = fixed_names().w_endnote;
  XName pre_delete = PT::name("PreDelete");
  XName move_group_id = PT::name("MoveGroupId");
  XName move_name = PT::name("MoveName");
  XName old_r_pr = PT::name("OldRPr");
  XName old_p_pr = PT::name("OldPPr");
  XName space = XName::get("space", xmllinq::XML_NS);
  std::vector<XName> stamps = {PT::name("PreIns"),     PT::name("PreDelete"),
                               PT::name("PreDelDate"), PT::name("PreInsDate"),
                               PT::name("PreDelAuthor"), PT::name("PreInsAuthor")};
};

const Names& names() {
  static const Names n;
  return n;
}

[[noreturn]] void internal(std::string_view message) {
  util::stop::fail(std::string("Internal error: ") + std::string(message));
}

// ---------------------------------------------------------------------------
// Flattening

// A row of neighbouring atoms of one atom list; keep is the entry of the
// flattening's kept lists that holds it.
struct AtomRow {
  const ComparisonUnitAtom* first = nullptr;
  std::uint32_t count = 0;
  std::uint32_t keep = 0;
};

// True when any of the atoms of the rows carries an original deletion; an
// ancestor list shared with the atom before it is not walked again.
bool any_carries_orig_deletion(const Dom& dom, const std::vector<AtomRow>& rows) {
  const XName& pre_delete = names().pre_delete;
  const std::size_t length = pre_delete.local().size();
  // Every atom and ancestor is asked: attributes of another name length are
  // passed over without comparing names.
  auto is_orig = [&](NodeId e) {
    for (const xmllinq::Attr& a : dom.attrs(e))
      if (a.name().local().size() == length && a.name().eq(pre_delete)) return a.value() == "orig";
    return false;
  };
  const std::vector<NodeId>* walked = nullptr;
  for (const AtomRow& row : rows) {
    for (const ComparisonUnitAtom* a = row.first; a != row.first + row.count; ++a) {
      if (is_orig(a->content)) return true;
      if (!a->ancestors || a->ancestors.get() == walked) continue;
      walked = a->ancestors.get();
      for (const NodeId e : *a->ancestors)
        if (is_orig(e)) return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
// Ancestor unids

std::string unid_of_or_new(Dom& dom, NodeId element) {
  if (const auto u = dom.attribute(element, fixed_names().pt_unid)) return std::string(*u);
  std::string fresh = unid::next_unid();
  dom.set_attribute_value(element, fixed_names().pt_unid, fresh);
  return fresh;
}

bool is_sdt_or_content(const Dom& dom, NodeId e) {
  return dom.name_is(e, fixed_names().w_sdt) || dom.name_is(e, fixed_names().w_sdt_content);
}

// Whether a chain holds a w:sdt or w:sdtContent; codes tells the Dom's
// name records of those two apart.
bool holds_control(revision_processor::NameCodes& codes, const std::vector<NodeId>& chain) {
  for (const NodeId e : chain)
    if (codes.of(e)) return true;
  return false;
}

// How far along a run of nested w:sdt / w:sdtContent elements a matching
// control is looked for: content controls nest a few levels deep in real
// documents, and the bound keeps hostile nesting linear in its depth.
constexpr std::size_t CONTROL_LOOKAHEAD = 256;

// The highest strength of against over the run of w:sdt / w:sdtContent
// elements that directly follows position pos of chain (its first
// CONTROL_LOOKAHEAD elements).
int best_following(const Dom& dom, const std::vector<NodeId>& chain, std::size_t pos,
                   NodeId against) {
  int best = 0;
  const std::size_t end = std::min(chain.size(), pos + 1 + CONTROL_LOOKAHEAD);
  for (std::size_t k = pos + 1; k < end && is_sdt_or_content(dom, chain[k]); ++k) {
    if (dom.name_is(chain[k], fixed_names().w_sdt))
      best = std::max(best, authored_control_match_strength(dom, chain[k], against));
  }
  return best;
}

std::optional<std::string> sdt_val(const Dom& dom, NodeId sdt_pr, const XName& child) {
  const auto c = dom.element(sdt_pr, child);
  if (!c) return std::nullopt;
  const auto v = dom.attribute(*c, fixed_names().w_val);
  if (!v) return std::nullopt;
  return std::string(*v);
}

// Rewrites every chain of the atom list (and of their paired atoms) once
// per distinct shared list: elements of drop leave the chain, and the
// wrappers of splice go in before their anchor element.
void rewrite_chains(std::vector<ComparisonUnitAtom>& atoms, const std::unordered_set<NodeId>& drop,
                    const std::unordered_map<NodeId, std::vector<NodeId>>& splice) {
  std::unordered_map<const std::vector<NodeId>*, AncestorList> memo;
  auto rewrite = [&](const AncestorList& chain) -> AncestorList {
    if (!chain) return chain;
    if (auto it = memo.find(chain.get()); it != memo.end()) return it->second;
    bool touched = false;
    std::vector<NodeId> out;
    out.reserve(chain->size());
    for (const NodeId e : *chain) {
      if (drop.contains(e)) {
        touched = true;
        continue;
      }
      if (auto s = splice.find(e); s != splice.end()) {
        const bool present = std::find(chain->begin(), chain->end(), s->second.front()) != chain->end();
        if (!present) {
          out.insert(out.end(), s->second.begin(), s->second.end());
          touched = true;
        }
      }
      out.push_back(e);
    }
    AncestorList result = touched ? AncestorList(std::move(out)) : chain;
    memo.emplace(chain.get(), result);
    return result;
  };
  // A paired atom whose chain changes is copied once, the copy kept by the
  // atoms paired with it (none when its chain stays).
  std::unordered_map<const ComparisonUnitAtom*, atoms::SharedAtom> paired_memo;
  for (auto& atom : atoms) {
    AncestorList chain = rewrite(atom.ancestors);
    if (chain != atom.ancestors) {
      atom.ancestors = chain;
      atom.ancestor_unids.reset();
    }
    if (atom.paired_atom) {
      const ComparisonUnitAtom* key = atom.paired_atom;
      auto [it, fresh] = paired_memo.try_emplace(key);
      if (fresh) {
        AncestorList pchain = rewrite(key->ancestors);
        if (pchain != key->ancestors) {
          auto copy = std::make_shared<ComparisonUnitAtom>(*key);
          copy->ancestors = pchain;
          copy->ancestor_unids.reset();
          it->second = std::move(copy);
        }
      }
      if (it->second) atom.set_own_pair(it->second);
    }
  }
}

// ---------------------------------------------------------------------------
// Reconstruction

std::string_view status_name(CorrelationStatus s) {
  switch (s) {
    case CorrelationStatus::Inserted: return "Inserted";
    case CorrelationStatus::Deleted: return "Deleted";
    case CorrelationStatus::Equal: return "Equal";
    case CorrelationStatus::MovedSource: return "MovedSource";
    case CorrelationStatus::MovedDestination: return "MovedDestination";
    case CorrelationStatus::FormatChanged: return "FormatChanged";
    default: return "Nil";
  }
}

[[gnu::always_inline]] inline const std::string* unid_at(const ComparisonUnitAtom& a, std::size_t level) {
  if (!a.ancestors || !a.ancestor_unids) return nullptr;
  if (a.ancestors->size() <= level || a.ancestor_unids->size() <= level) return nullptr;
  const std::string& u = (*a.ancestor_unids)[level];
  return u.empty() ? nullptr : &u;
}

// The key of the atom's element at level, viewed in place: its unid, or,
// when the atom's chain reaches the level but carries no unid there, the
// element itself (so that such content is rebuilt under its own element
// rather than lost); no key when the chain does not reach the level.
struct LevelKey {
  bool reaches = false;
  std::string_view unid;  // empty for a key by element
  std::uint32_t element = 0;
  // Keys of one list's unid view the same text: the texts are compared only
  // when they stand apart.
  bool operator==(const LevelKey& o) const noexcept {
    return reaches == o.reaches && element == o.element && unid.size() == o.unid.size() &&
           (unid.data() == o.unid.data() || unid == o.unid);
  }
  std::size_t hash() const noexcept {
    return unid.empty() ? std::hash<std::uint32_t>{}(element) : std::hash<std::string_view>{}(unid);
  }
};

[[gnu::always_inline]] inline LevelKey level_key(const ComparisonUnitAtom& a, std::size_t level) {
  if (const std::string* u = unid_at(a, level)) return {true, *u, 0};
  if (a.ancestors && a.ancestors->size() > level) return {true, {}, (*a.ancestors)[level].index};
  return {};
}

bool in_textbox_from(const Dom& dom, const ComparisonUnitAtom& a, std::size_t level) {
  if (!a.ancestors) return false;
  for (std::size_t k = level; k < a.ancestors->size(); ++k)
    if (dom.name_is((*a.ancestors)[k], fixed_names().w_txbx_content)) return true;
  return false;
}

std::optional<NodeId> format_old_rpr(const ComparisonUnitAtom& a) {
  if (a.status != CorrelationStatus::FormatChanged || !a.format_change()) return std::nullopt;
  return a.format_change()->old_r_pr;
}

// True when two atoms share every input their grouping keys are made of.
bool same_key_inputs(const ComparisonUnitAtom& x, const ComparisonUnitAtom& y) {
  // Shared lists compare by what they hold in place, without the test for an
  // empty one that reading their value takes.
  if (!(x.ancestors == y.ancestors) || !(x.ancestor_unids == y.ancestor_unids)) return false;
  if (x.status != y.status) return false;
  return format_old_rpr(x) == format_old_rpr(y);
}

// Runs of neighbouring atoms of one story that share every input of their
// grouping keys, for stepping over such a run at once. Every list of atoms
// a story's rebuild splits off keeps the story's order, so a stretch whose
// last atom lies where the run's would is the run itself.
struct KeyRuns {
  const ComparisonUnitAtom* base = nullptr;
  std::size_t size = 0;
  // Per atom of the story: one past its run (every entry written by build).
  std::unique_ptr<std::uint32_t[]> end;

  // Also writes the address of every atom of the story into refs (room for
  // as many), in the same walk.
  void build(const std::vector<ComparisonUnitAtom>& story, const ComparisonUnitAtom** refs) {
    base = story.data();
    size = story.size();
    end = std::make_unique_for_overwrite<std::uint32_t[]>(size);
    const ComparisonUnitAtom* const atoms = base;
    std::uint32_t* const ends = end.get();
    if (size == 0) return;
    ends[size - 1] = static_cast<std::uint32_t>(size);
    refs[size - 1] = atoms + (size - 1);
    for (std::size_t k = size - 1; k-- > 0;) {
      ends[k] = same_key_inputs(atoms[k], atoms[k + 1]) ? ends[k + 1] : static_cast<std::uint32_t>(k + 1);
      refs[k] = atoms + k;
    }
  }

  // A position past i up to which the atoms all share atoms[i]'s key inputs.
  std::size_t skip(Refs atoms, std::size_t i) const {
    const ComparisonUnitAtom* a = atoms[i];
    const std::less<const ComparisonUnitAtom*> before;
    if (!base || before(a, base) || !before(a, base + size)) return i + 1;
    const std::size_t k = static_cast<std::size_t>(a - base);
    const std::size_t len = std::min<std::size_t>(end[k] - k, atoms.size() - i);
    return len > 1 && atoms[i + len - 1] == a + (len - 1) ? i + len : i + 1;
  }
};

struct SubKey {
  LevelKey unid;
  std::string_view status;
  std::optional<NodeId> old_rpr;
  bool operator==(const SubKey&) const = default;
};

using SubGroups = std::vector<std::pair<SubKey, Refs>>;

// The stretches of group sharing a key, in order, viewed in place: written
// into out (the caller's scratch list), which is returned.
// Without a text box in the Dom (boxes false) no chain holds one.
SubGroups& sub_groups(const Dom& dom, Refs group, std::size_t level, bool source_is_p, bool boxes, const KeyRuns& runs,
                      SubGroups& out) {
  out.clear();
  std::size_t start = 0;
  for (std::size_t i = 0; i < group.size();) {
    const ComparisonUnitAtom* a = group[i];
    SubKey key;
    key.unid = level_key(*a, level + 1);
    key.status = boxes && in_textbox_from(dom, *a, level) ? std::string_view("Equal") : status_name(a->status);
    if (source_is_p && a->status == CorrelationStatus::FormatChanged && a->format_change() &&
        a->ancestors->size() > level + 1 && dom.name_is((*a->ancestors)[level + 1], fixed_names().w_r)) {
      key.old_rpr = a->format_change()->old_r_pr;
    }
    if (out.empty() || !(out.back().first == key)) {
      out.push_back({key, {}});
      start = i;
    }
    // Neighbours with the same chains, status and old properties have the
    // same key: the whole stretch joins at once.
    std::size_t j = runs.skip(group, i);
    while (j < group.size() && same_key_inputs(*a, *group[j])) ++j;
    out.back().second = group.subspan(start, j - start);
    i = j;
  }
  return out;
}

// The written forms of old run properties by element, for one rebuild (the
// source trees it reads do not change while it runs).
using OldRprTexts = std::unordered_map<std::uint32_t, std::string>;

// tag_status, taking the old run properties' written form from texts when
// given (and keeping it there).
void tag_status_in(Dom& dom, NodeId element, CorrelationStatus status, const ComparisonUnitAtom& atom,
                   OldRprTexts* texts) {
  const auto& n = names();
  switch (status) {
    case CorrelationStatus::Inserted:
    case CorrelationStatus::Deleted:
      dom.set_attribute_value(element, fixed_names().pt_status, status_name(status));
      break;
    case CorrelationStatus::MovedSource:
    case CorrelationStatus::MovedDestination:
      dom.set_attribute_value(element, fixed_names().pt_status, status_name(status));
      if (atom.move_group) {
        dom.set_attribute_value(element, n.move_group_id, std::to_string(*atom.move_group));
        dom.set_attribute_value(element, n.move_name, atom.move_name() ? *atom.move_name() : std::string());
      }
      break;
    case CorrelationStatus::FormatChanged:
      dom.set_attribute_value(element, fixed_names().pt_status, "FormatChanged");
      if (const auto* change = atom.format_change()) {
        if (const auto old = change->old_r_pr) {
          if (texts) {
            auto it = texts->find(old->index);
            if (it == texts->end()) it = texts->emplace(old->index, xmllinq::serialize::serialize_element(dom, *old)).first;
            dom.set_attribute_value(element, n.old_r_pr, it->second);
          } else {
            dom.set_attribute_value(element, n.old_r_pr, xmllinq::serialize::serialize_element(dom, *old));
          }
        }
        if (change->old_p_pr)
          dom.set_attribute_value(element, n.old_p_pr,
                                  xmllinq::serialize::serialize_element(dom, *change->old_p_pr));
      }
      break;
    default:
      break;
  }
}

NodeId tagged_copy(Dom& dom, const ComparisonUnitAtom& a, OldRprTexts* texts) {
  const NodeId copy = dom.clone_subtree(a.content);
  tag_status_in(dom, copy, a.status, a, texts);
  return copy;
}

bool is_changed(CorrelationStatus s) {
  return s == CorrelationStatus::Inserted || s == CorrelationStatus::Deleted ||
         s == CorrelationStatus::MovedSource || s == CorrelationStatus::MovedDestination ||
         s == CorrelationStatus::FormatChanged;
}

std::span<const std::string_view> prop_names_for(const Dom& dom, NodeId source) {
  static constexpr std::string_view TBL[] = {"tblPr", "tblGrid"};
  static constexpr std::string_view TR[] = {"trPr"};
  static constexpr std::string_view TC[] = {"tcPr"};
  static constexpr std::string_view SDT[] = {"sdtPr", "sdtEndPr"};
  static constexpr std::string_view RUBY[] = {"rubyPr"};
  if (dom.name_is(source, fixed_names().w_tbl)) return TBL;
  if (dom.name_is(source, fixed_names().w_tr)) return TR;
  if (dom.name_is(source, fixed_names().w_tc)) return TC;
  if (dom.name_is(source, fixed_names().w_sdt)) return SDT;
  if (dom.name_is(source, names().ruby)) return RUBY;
  return {};
}

// ---------------------------------------------------------------------------
// Containers

// A revision element with w:id first, then w:author and w:date.
NodeId id_first_rev(Dom& dom, const XName& name, const DuzAzizazuvSettings& settings,
                    std::uint32_t& revision_id) {
  const NodeId el = dom.new_element(name);
  dom.set_attribute_value(el, fixed_names().w_id, std::to_string(revision_id));
  ++revision_id;
  dom.set_attribute_value(el, fixed_names().w_author, settings.author);
  dom.set_attribute_value(el, fixed_names().w_date, settings.date);
  return el;
}

std::optional<NodeId> ancestor_at(const ComparisonUnitAtom& a, std::size_t level) {
  if (!a.ancestors || a.ancestors->size() <= level) return std::nullopt;
  return (*a.ancestors)[level];
}

std::optional<NodeId> paired_ancestor_at(const ComparisonUnitAtom& a, std::size_t level) {
  if (!a.paired_atom) return std::nullopt;
  return ancestor_at(*a.paired_atom, level);
}

// An unsigned decimal with an optional leading "+"; nothing on anything
// else or past the 64-bit range.
std::optional<std::uint64_t> parse_unsigned(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    if (v > (UINT64_MAX - static_cast<std::uint64_t>(c - '0')) / 10) return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

// A signed decimal with an optional "+" or "-"; nothing on overflow.
std::optional<std::int64_t> parse_signed(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  std::int64_t v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const int d = c - '0';
    if (__builtin_mul_overflow(v, 10, &v)) return std::nullopt;
    if (negative ? __builtin_sub_overflow(v, d, &v) : __builtin_add_overflow(v, d, &v))
      return std::nullopt;
  }
  return v;
}

std::optional<std::int64_t> signed_attr(const Dom& dom, std::optional<NodeId> el, const XName& name) {
  if (!el) return std::nullopt;
  const auto v = dom.attribute(*el, name);
  if (!v) return std::nullopt;
  return parse_signed(*v);
}

// The grid columns a row spans, each cell's span clamped to the grid limit
// and the sum saturating there.
std::uint64_t row_span(const Dom& dom, NodeId row) {
  std::uint64_t total = 0;
  for (const NodeId tc : dom.elements(row, fixed_names().w_tc)) {
    std::uint64_t span = 1;
    if (const auto tc_pr = dom.element(tc, fixed_names().w_tc_pr)) {
      if (const auto gs = dom.element(*tc_pr, fixed_names().w_grid_span)) {
        if (const auto v = dom.attribute(*gs, fixed_names().w_val)) {
          if (const auto parsed = parse_unsigned(*v)) span = std::min(*parsed, MAX_GRID_COLUMNS);
        }
      }
    }
    total = std::min(total + span, MAX_GRID_COLUMNS);
  }
  return total;
}

void repair_grid(Dom& dom, NodeId table, NodeId source) {
  const auto& n = names();
  const auto grid = dom.element(table, n.tbl_grid);
  if (!grid) return;
  std::uint64_t cols = 0;
  for (const NodeId tr : dom.elements(table, fixed_names().w_tr)) cols = std::max(cols, row_span(dom, tr));
  const auto existing = dom.elements(*grid, n.grid_col);
  if (cols <= 1 || existing.size() >= cols) return;

  std::int64_t total = 0;
  bool have_total = false;
  NodeId outer = source;
  for (const NodeId a : dom.ancestors(source)) outer = a;
  const auto sects = dom.descendants(outer, fixed_names().w_sect_pr);
  if (!sects.empty()) {
    const auto w = signed_attr(dom, dom.element(sects.front(), n.pg_sz), n.w_w);
    const auto mar = dom.element(sects.front(), n.pg_mar);
    const auto left = signed_attr(dom, mar, n.w_left);
    const auto right = signed_attr(dom, mar, n.w_right);
    std::int64_t t = 0;
    if (w && left && right && !__builtin_sub_overflow(*w, *left, &t) &&
        !__builtin_sub_overflow(t, *right, &t) && t > 0) {
      total = t;
      have_total = true;
    }
  }
  if (!have_total) {
    total = 0;
    for (const NodeId gc : existing) {
      if (const auto v = signed_attr(dom, gc, n.w_w)) {
        if (__builtin_add_overflow(total, *v, &total)) {
          total = 0;
          break;
        }
      }
    }
  }
  if (total <= 0) return;
  for (const NodeId gc : existing) dom.remove(gc);
  const auto count = static_cast<std::int64_t>(cols);
  const std::int64_t each = total / count;
  std::vector<NodeId> made;
  for (std::int64_t k = 0; k < count; ++k) {
    const NodeId gc = dom.new_element(n.grid_col);
    const std::int64_t width = k + 1 < count ? each : total - (count - 1) * each;
    dom.set_attribute_value(gc, n.w_w, std::to_string(width));
    made.push_back(gc);
  }
  for (auto it = made.rbegin(); it != made.rend(); ++it) dom.add_first(*grid, *it);
  if (const auto tbl_pr = dom.element(table, fixed_names().w_tbl_pr)) {
    auto tbl_w = dom.element(*tbl_pr, n.tbl_w);
    if (!tbl_w) {
      tbl_w = dom.new_element(n.tbl_w);
      add_tblpr_child_in_order(dom, *tbl_pr, *tbl_w);
    }
    dom.set_attribute_value(*tbl_w, n.w_w, "0");
    dom.set_attribute_value(*tbl_w, n.w_type, "auto");
  }
}

void table_property_revisions(Dom& dom, NodeId built, Refs group, NodeId source,
                              std::size_t level, const DuzAzizazuvSettings& settings,
                              std::uint32_t& revision_id) {
  const auto& n = names();
  std::optional<NodeId> counterpart;
  for (const ComparisonUnitAtom* a : group) {
    for (const auto cand : {ancestor_at(*a, level), paired_ancestor_at(*a, level)}) {
      if (cand && *cand != source && dom.is_element(*cand) && dom.name_ref(*cand).local() == "tbl") {
        counterpart = cand;
        break;
      }
    }
    if (counterpart) break;
  }
  if (!counterpart) return;
  bool source_is_original = false;
  for (const ComparisonUnitAtom* a : group) {
    if ((a->status == CorrelationStatus::Deleted && ancestor_at(*a, level) == source) ||
        paired_ancestor_at(*a, level) == source) {
      source_is_original = true;
      break;
    }
  }
  NodeId old_side = *counterpart;
  if (source_is_original) {
    for (const XName& prop : {fixed_names().w_tbl_pr, n.tbl_grid}) {
      for (const NodeId c : dom.elements(built, prop)) dom.remove(c);
      for (const NodeId c : dom.elements(*counterpart, prop)) dom.add(built, dom.clone_subtree(c));
    }
    old_side = source;
  }
  auto record = [&](const XName& prop, const XName& change, bool id_only) {
    const auto now = dom.element(built, prop);
    const auto old = dom.element(old_side, prop);
    if (!now || !old) return;
    const NodeId copy = dom.clone_subtree(*old);
    for (const NodeId c : dom.elements(copy, change)) dom.remove(c);
    // Identity annotations differ between the two documents' elements and
    // are no property: they take no part in the comparison.
    if (xmllinq::serialize::serialize_element(dom, finalize::drop_pt_bookkeeping(dom, copy)) ==
        xmllinq::serialize::serialize_element(dom, finalize::drop_pt_bookkeeping(dom, *now)))
      return;
    NodeId rev;
    if (id_only) {
      rev = dom.new_element(change);
      dom.set_attribute_value(rev, fixed_names().w_id, std::to_string(revision_id));
      ++revision_id;
    } else {
      rev = id_first_rev(dom, change, settings, revision_id);
    }
    dom.add(rev, copy);
    dom.add(*now, rev);
  };
  record(fixed_names().w_tbl_pr, n.tbl_pr_change, false);
  record(n.tbl_grid, n.tbl_grid_change, true);
}

bool is_props_noise(const Dom& dom, NodeId c) {
  const auto local = dom.name_ref(c).local();
  return local == "trPrChange" || local == "tcPrChange" || local == "ins" || local == "del";
}

void row_cell_property_revisions(Dom& dom, NodeId built, Refs group, NodeId source,
                                 std::size_t level, const DuzAzizazuvSettings& settings,
                                 std::uint32_t& revision_id) {
  const bool row = dom.name_is(source, fixed_names().w_tr);
  const XName props_name = row ? fixed_names().w_tr_pr : fixed_names().w_tc_pr;
  const XName change_name = W::name(row ? "trPrChange" : "tcPrChange");
  const XName& kind = dom.name_ref(source);
  std::optional<NodeId> original;
  std::optional<NodeId> modified;
  for (const ComparisonUnitAtom* a : group) {
    const bool old_side =
        a->status == CorrelationStatus::Deleted || a->status == CorrelationStatus::MovedSource;
    if (!original) {
      const auto cand = old_side ? ancestor_at(*a, level) : paired_ancestor_at(*a, level);
      if (cand && dom.name_is(*cand, kind)) original = cand;
    }
    if (!modified && !old_side) {
      const auto cand = ancestor_at(*a, level);
      if (cand && dom.name_is(*cand, kind)) modified = cand;
    }
  }
  if (!original || !modified || *original == *modified) return;
  if (*modified != source) {
    for (const NodeId c : dom.elements(built, props_name)) dom.remove(c);
    if (const auto mp = dom.element(*modified, props_name))
      place_row_cell_props(dom, built, dom.clone_subtree(*mp));
  }
  NodeId old_props;
  if (const auto op = dom.element(*original, props_name))
    old_props = dom.clone_subtree(*op);
  else
    old_props = dom.new_element(props_name);
  for (const NodeId c : dom.elements(old_props))
    if (is_props_noise(dom, c)) dom.remove(c);
  auto new_props = dom.element(built, props_name);
  if (!new_props) {
    new_props = dom.new_element(props_name);
    place_row_cell_props(dom, built, *new_props);
  }
  auto signature = [&](NodeId props) {
    std::string s;
    for (const NodeId c : dom.elements(props))
      if (!is_props_noise(dom, c)) s += props_signature(dom, c);
    return s;
  };
  if (signature(*new_props) != signature(old_props)) {
    const NodeId rev = id_first_rev(dom, change_name, settings, revision_id);
    dom.add(rev, old_props);
    dom.add(*new_props, rev);
  } else if (dom.elements(*new_props).empty()) {
    dom.remove(*new_props);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Flattening

std::vector<ComparisonUnitAtom> flatten_atoms(const std::vector<ComparisonUnit>& units) {
  std::vector<const ComparisonUnitAtom*> refs;
  for (const auto& u : units) u.collect_atoms(refs);
  std::vector<ComparisonUnitAtom> out;
  out.reserve(refs.size());
  for (const auto* a : refs) out.push_back(*a);
  return out;
}

namespace {

// The flattening is planned before any atom is copied: the plan names, in
// output order, rows of neighbouring atoms of one list with their status
// and, for an Equal pair, the row of before atoms they are paired with, and
// it keeps the atom lists alive. A caller that gives up its sequences has
// their units freed before the list is made, so units and list are never
// held together.
struct FlatStep {
  const ComparisonUnitAtom* atom = nullptr;    // the first of count atoms
  const ComparisonUnitAtom* paired = nullptr;  // the first of the count atoms they pair with, or null
  std::uint32_t count = 0;
  std::uint32_t keep = 0;  // the entry of keeps that holds paired's list
  CorrelationStatus status = CorrelationStatus::Equal;
};

struct FlatPlan {
  std::vector<FlatStep> steps;
  // One share per run of atoms from one list.
  std::vector<atoms::SharedAtom> keeps;
  std::size_t atoms = 0;

  // The entry of keeps that holds share's list, added when the last one
  // holds another.
  std::uint32_t keep(const atoms::SharedAtom& share) {
    if (keeps.empty() || keeps.back().owner_before(share) || share.owner_before(keeps.back()))
      keeps.push_back(share);
    return static_cast<std::uint32_t>(keeps.size() - 1);
  }

  // Adds count atoms from atom on (paired with as many from paired on, kept
  // by keep), joining the last step when they continue its rows.
  void take(const ComparisonUnitAtom* atom, const ComparisonUnitAtom* paired, std::uint32_t count,
            std::uint32_t keep, CorrelationStatus status) {
    if (count == 0) return;
    atoms += count;
    if (!steps.empty()) {
      FlatStep& last = steps.back();
      if (last.status == status && last.atom + last.count == atom &&
          (paired ? last.paired && last.keep == keep && last.paired + last.count == paired : !last.paired)) {
        last.count += count;
        return;
      }
    }
    steps.push_back(FlatStep{atom, paired, count, paired ? keep : 0, status});
  }
};

// Calls f(word) for every word of a side with atoms, in document order. A
// group of words only (a paragraph's, mostly) is read in place; the stack
// of groups still open is kept by the thread from side to side.
template <typename F>
void for_each_word(const std::optional<std::vector<ComparisonUnit>>& side, F&& f) {
  if (!side) return;
  thread_local std::vector<std::pair<const ComparisonUnit*, const ComparisonUnit*>> stack;
  stack.clear();
  stack.emplace_back(side->data(), side->data() + side->size());
  while (!stack.empty()) {
    auto& [next, end] = stack.back();
    if (next == end) {
      stack.pop_back();
      continue;
    }
    const ComparisonUnit& u = *next++;
    if (u.is_group()) {
      const auto& contents = u.group().contents;
      if (std::all_of(contents.begin(), contents.end(), [](const ComparisonUnit& c) { return c.is_word(); })) {
        for (const ComparisonUnit& c : contents)
          if (!c.word().atoms.empty()) f(c.word());
      } else {
        stack.emplace_back(contents.data(), contents.data() + contents.size());
      }
    } else if (!u.word().atoms.empty()) {
      f(u.word());
    }
  }
}

FlatPlan plan_flattening(const Dom& dom, const std::vector<CorrelatedSequence>& sequences) {
  FlatPlan plan;
  // A Dom that never took the original-deletion stamp has it on no atom.
  const bool stamps_held = dom.find_name(names().pre_delete) != nullptr;
  std::vector<AtomRow> before;
  std::vector<AtomRow> after;
  // The rows of a side: its words, a word that continues the row before it
  // in the same atom list joining that row (the steps made from the rows
  // join there all the same).
  auto rows_of = [&](const std::optional<std::vector<ComparisonUnit>>& side, std::vector<AtomRow>& rows) {
    rows.clear();
    for_each_word(side, [&](const atoms::ComparisonUnitWord& w) {
      const std::uint32_t k = plan.keep(w.atoms.first_share());
      const auto count = static_cast<std::uint32_t>(w.atoms.size());
      if (!rows.empty() && rows.back().keep == k && rows.back().first + rows.back().count == w.atoms.begin() &&
          rows.back().count <= UINT32_MAX - count) {
        rows.back().count += count;
        return;
      }
      rows.push_back(AtomRow{w.atoms.begin(), count, k});
    });
  };
  auto take_rows = [&](const std::vector<AtomRow>& rows, std::size_t from_row, std::uint32_t from_atom,
                       CorrelationStatus status) {
    for (std::size_t r = from_row; r < rows.size(); ++r) {
      const std::uint32_t skip = r == from_row ? from_atom : 0;
      plan.take(rows[r].first + skip, nullptr, rows[r].count - skip, 0, status);
    }
  };
  for (const auto& seq : sequences) {
    switch (seq.status) {
      case CorrelationStatus::Inserted:
        rows_of(seq.after, after);
        take_rows(after, 0, 0, CorrelationStatus::Inserted);
        break;
      case CorrelationStatus::Deleted:
        rows_of(seq.before, before);
        take_rows(before, 0, 0, CorrelationStatus::Deleted);
        break;
      case CorrelationStatus::Equal: {
        rows_of(seq.before, before);
        rows_of(seq.after, after);
        if (stamps_held && any_carries_orig_deletion(dom, before)) {
          take_rows(before, 0, 0, CorrelationStatus::Deleted);
          take_rows(after, 0, 0, CorrelationStatus::Inserted);
          break;
        }
        // The sides pair by position, row against row.
        std::size_t b = 0, a = 0;
        std::uint32_t in_b = 0, in_a = 0;
        while (b < before.size() && a < after.size()) {
          const std::uint32_t n = std::min(before[b].count - in_b, after[a].count - in_a);
          plan.take(after[a].first + in_a, before[b].first + in_b, n, before[b].keep, CorrelationStatus::Equal);
          in_b += n;
          in_a += n;
          if (in_b == before[b].count) {
            ++b;
            in_b = 0;
          }
          if (in_a == after[a].count) {
            ++a;
            in_a = 0;
          }
        }
        // Atoms one side holds beyond the other are kept as changes, never lost.
        take_rows(before, b, in_b, CorrelationStatus::Deleted);
        take_rows(after, a, in_a, CorrelationStatus::Inserted);
        break;
      }
      default:
        util::stop::fail(std::string("Internal error: unexpected status in flatten: ") +
                         std::string(to_string(seq.status)));
    }
  }
  return plan;
}

// A whole copy of an atom, given status (for atoms with extras, which are
// copied deeply).
[[gnu::noinline]] void copy_atom_with_extras(std::vector<ComparisonUnitAtom>& out, const ComparisonUnitAtom& atom,
                                             CorrelationStatus status) {
  out.emplace_back(atom).status = status;
}

// The fields copy_atoms makes an atom from: an atom of another size has
// fields it would miss.
static_assert(sizeof(ComparisonUnitAtom) == 48, "copy_atoms names every field of an atom");

// Appends copies of the count atoms from src on, given status and, when
// Paired, the count atoms from paired on as their paired atoms. Most atoms
// carry no extras: theirs are made from their fields in place, in a loop of
// its own whose few values stay in registers.
template <bool Paired>
[[gnu::noinline]] void copy_atoms(std::vector<ComparisonUnitAtom>& out, const ComparisonUnitAtom* src,
                                  std::uint32_t count, CorrelationStatus status, const ComparisonUnitAtom* paired) {
  for (const ComparisonUnitAtom* const stop = src + count; src != stop; ++src) {
    if (src->extras) [[unlikely]] {
      copy_atom_with_extras(out, *src, status);
      if constexpr (Paired) out.back().paired_atom = paired++;
      continue;
    }
    out.emplace_back(src->content, src->revision_element, src->move_group, status, src->predeleted, src->ancestors,
                     src->ancestor_unids, Paired ? paired++ : src->paired_atom);
  }
}

// The atoms the plan names, copied; the paired before atoms are read where
// they stand in their story's atom list, which the result keeps.
FlatAtoms flatten_planned(const FlatPlan& plan) {
  FlatAtoms flat;
  std::vector<ComparisonUnitAtom>& out = flat.atoms;
  out.reserve(plan.atoms);
  util::pages::prepare_fresh(out.data(), out.capacity() * sizeof(ComparisonUnitAtom));
  for (const auto& step : plan.steps) {
    if (step.paired) {
      copy_atoms<true>(out, step.atom, step.count, step.status, step.paired);
      const atoms::SharedAtom& list = plan.keeps[step.keep];
      if (flat.lists.empty() || flat.lists.back().owner_before(list) || list.owner_before(flat.lists.back()))
        flat.lists.push_back(list);
    } else {
      copy_atoms<false>(out, step.atom, step.count, step.status, nullptr);
    }
  }
  return flat;
}

}  // namespace

FlatAtoms flatten_to_comparison_unit_atom_list(const Dom& dom, const std::vector<CorrelatedSequence>& sequences) {
  return flatten_planned(plan_flattening(dom, sequences));
}

// How many atoms a flattening takes before the heap is trimmed.
constexpr std::size_t TRIM_FROM_ATOMS = std::size_t{1} << 16;

FlatAtoms flatten_to_comparison_unit_atom_list(const Dom& dom, std::vector<CorrelatedSequence>&& sequences) {
  // The units go before the list is made; the plan keeps their atom lists.
  std::vector<CorrelatedSequence> given(std::move(sequences));
  FlatPlan plan = plan_flattening(dom, given);
  std::vector<CorrelatedSequence>().swap(given);
  if (plan.atoms < TRIM_FROM_ATOMS) return flatten_planned(plan);
#if defined(__GLIBC__)
  // The units were many small blocks: the pages they held go back to the
  // system, or the list would come on top of them. A small comparison (a
  // text box's, nested in a story) frees too little to matter, and each
  // trim hands back free pages of the whole heap that are soon faulted in
  // again.
  malloc_trim(0);
#endif
  FlatAtoms flat = flatten_planned(plan);
  // The plan holds the last references to the atom lists that no paired
  // atom stands in: they are freed on another thread.
  util::background::drop(std::move(plan));
  return flat;
}

// ---------------------------------------------------------------------------
// Ancestor unids

int authored_control_match_strength(const Dom& dom, NodeId sdt_a, NodeId sdt_b) {
  const auto& n = names();
  const auto pa = dom.element(sdt_a, fixed_names().w_sdt_pr);
  const auto pb = dom.element(sdt_b, fixed_names().w_sdt_pr);
  if (!pa || !pb) return 0;
  bool decided = false;
  const XName id = fixed_names().w_id;
  for (const XName* prop : {&n.tag, &id, &n.alias}) {
    const auto va = sdt_val(dom, *pa, *prop);
    const auto vb = sdt_val(dom, *pb, *prop);
    if (!va || !vb || va->empty() || vb->empty()) continue;
    if (*va != *vb) return 0;
    decided = true;
    break;
  }
  if (!decided) return 0;
  const auto ia = sdt_val(dom, *pa, fixed_names().w_id);
  const auto ib = sdt_val(dom, *pb, fixed_names().w_id);
  return ia && ib && *ia == *ib ? 2 : 1;
}

std::optional<std::size_t> atom_in_textbox(const Dom& dom, const ComparisonUnitAtom& atom) {
  if (!atom.ancestors) return std::nullopt;
  for (std::size_t k = 0; k < atom.ancestors->size(); ++k)
    if (dom.name_is((*atom.ancestors)[k], fixed_names().w_txbx_content)) return k;
  return std::nullopt;
}

void align_content_control_ancestry(Dom& dom, std::vector<ComparisonUnitAtom>& atoms) {
  // Without a content control in the Dom no chain holds one, and nothing is
  // aligned.
  if (!dom.find_name(fixed_names().w_sdt) && !dom.find_name(fixed_names().w_sdt_content)) return;
  std::unordered_set<NodeId> drop;
  std::unordered_map<NodeId, std::vector<NodeId>> splice;
  std::set<std::pair<const std::vector<NodeId>*, const std::vector<NodeId>*>> walked;
  std::pair<const std::vector<NodeId>*, const std::vector<NodeId>*> last_walked{nullptr, nullptr};
  // Chains share a few name records of the Dom: each is compared once.
  revision_processor::NameCodes control_codes(dom, [](const XName& name) -> std::uint8_t {
    return name == fixed_names().w_sdt || name == fixed_names().w_sdt_content;
  });
  for (const auto& atom : atoms) {
    if (atom.status != CorrelationStatus::Equal || !atom.paired_atom || !atom.ancestors ||
        atom.ancestors->empty() || !atom.paired_atom->ancestors)
      continue;
    // Atoms of one run share both chains: walk each pair of chains once.
    const std::pair<const std::vector<NodeId>*, const std::vector<NodeId>*> chains{atom.ancestors.get(),
                                                                                    atom.paired_atom->ancestors.get()};
    if (chains == last_walked) continue;
    last_walked = chains;
    const auto& mchain = *atom.ancestors;
    const auto& ochain = *atom.paired_atom->ancestors;
    // Without a content control on either side the walk below matches
    // names only and changes nothing.
    if (!holds_control(control_codes, mchain) && !holds_control(control_codes, ochain)) continue;
    if (!walked.insert(chains).second) continue;
    std::size_t i = 0;
    std::size_t j = 0;
    bool paragraph_matched = false;
    std::vector<NodeId> from_modified;  // wrappers only the modified side has
    std::optional<NodeId> anchor;       // the original element they stand before
    std::vector<NodeId> from_original;
    auto add_modified = [&](std::size_t count) {
      if (from_modified.empty()) anchor = ochain[j];
      for (std::size_t k = 0; k < count; ++k) from_modified.push_back(mchain[i + k]);
      i += count;
    };
    while (i < mchain.size() && j < ochain.size()) {
      const NodeId m = mchain[i];
      const NodeId o = ochain[j];
      if (dom.name_is(m, fixed_names().w_sdt) && dom.name_is(o, fixed_names().w_sdt)) {
        const int s = authored_control_match_strength(dom, m, o);
        const int bm = best_following(dom, mchain, i, o);
        const int bo = best_following(dom, ochain, j, m);
        if (bm > s && bm > bo) {
          const bool with_content = i + 1 < mchain.size() && dom.name_is(mchain[i + 1], fixed_names().w_sdt_content);
          add_modified(with_content ? 2 : 1);
          continue;
        }
        if (bo > s && bo > bm) {
          from_original.push_back(o);
          ++j;
          if (j < ochain.size() && dom.name_is(ochain[j], fixed_names().w_sdt_content)) {
            from_original.push_back(ochain[j]);
            ++j;
          }
          continue;
        }
      }
      if (dom.name_ref(m) == dom.name_ref(o)) {
        if (dom.name_is(m, fixed_names().w_p)) paragraph_matched = true;
        ++i;
        ++j;
      } else if (is_sdt_or_content(dom, m)) {
        add_modified(1);
      } else if (is_sdt_or_content(dom, o)) {
        from_original.push_back(o);
        ++j;
      } else {
        break;
      }
    }
    if (i == mchain.size() && j == ochain.size() && paragraph_matched) {
      drop.insert(from_original.begin(), from_original.end());
      if (!from_modified.empty() && anchor) splice.try_emplace(*anchor, from_modified);
    }
  }
  if (drop.empty() && splice.empty()) return;
  rewrite_chains(atoms, drop, splice);
}

namespace {

// Whether an atom is a paragraph mark.
enum class Mark : std::uint8_t { No, Yes };

// Whether each of the count atoms from data on is a paragraph mark (its
// content a w:pPr): a loop of its own, whose few values stay in registers,
// telling the content's name record from the last two it met.
[[gnu::noinline]] void find_marks(const Dom& dom, const ComparisonUnitAtom* data, std::size_t count, Mark* marks) {
  const XName p_pr = W::p_pr();
  const XName* yes = nullptr;
  const XName* no = nullptr;
  for (std::size_t i = 0; i < count; ++i) {
    const XName* record = dom.node(data[i].content).name_record();
    bool mark = false;
    if (record == no || !record) {
      mark = false;
    } else if (record == yes) {
      mark = true;
    } else {
      mark = record->eq(p_pr);
      (mark ? yes : no) = record;
    }
    marks[i] = mark ? Mark::Yes : Mark::No;
  }
}

}  // namespace

void assemble_ancestor_unids(Dom& dom, std::vector<ComparisonUnitAtom>& atoms) {
  if (atoms.empty()) return;
  align_content_control_ancestry(dom, atoms);
  // Whether an atom sits in a text box depends on its ancestor list only;
  // neighbours mostly share one.
  const std::vector<NodeId>* tb_list = nullptr;
  std::optional<std::size_t> tb_at;
  auto in_textbox = [&](const ComparisonUnitAtom& atom) {
    if (!atom.ancestors) return std::optional<std::size_t>();
    if (atom.ancestors.get() != tb_list) {
      tb_list = atom.ancestors.get();
      tb_at = atom_in_textbox(dom, atom);
    }
    return tb_at;
  };
  // Which atoms are paragraph marks, read once for the walks below; paired
  // paragraph marks carry the original's unids on both sides.
  // The walks read the atoms and marks through pointers held in registers:
  // marks are of an enumeration, whose stores (unlike those of bytes) leave
  // the atom list and the Dom's tables in registers too.
  std::vector<Mark> marks(atoms.size());
  Mark* const mark_at = marks.data();
  ComparisonUnitAtom* const data = atoms.data();
  const std::size_t count = atoms.size();
  find_marks(dom, data, count, mark_at);
  for (std::size_t i = 0; (i = std::find(mark_at + i, mark_at + count, Mark::Yes) - mark_at) < count; ++i) {
    auto& atom = data[i];
    // A mark whose formatting changed is paired all the same.
    if (atom.status != CorrelationStatus::Equal && atom.status != CorrelationStatus::FormatChanged &&
        !in_textbox(atom))
      continue;
    if (!atom.paired_atom || !atom.ancestors || !atom.paired_atom->ancestors) continue;
    const auto& mine = *atom.ancestors;
    const auto& theirs = *atom.paired_atom->ancestors;
    if (mine.size() != theirs.size()) continue;
    for (std::size_t k = 0; k < mine.size(); ++k) {
      const auto a = dom.attribute(mine[k], fixed_names().pt_unid);
      const auto b = dom.attribute(theirs[k], fixed_names().pt_unid);
      if (a && b) {
        const std::string value(*b);
        dom.set_attribute_value(mine[k], fixed_names().pt_unid, value);
      }
    }
  }

  // Ancestor unids, walking backwards so that a paragraph's mark comes first.
  std::optional<std::string> note_root;
  {
    const auto& last = atoms.back();
    if (last.ancestors && !last.ancestors->empty()) {
      const NodeId first = last.ancestors->front();
      if (dom.name_is(first, fixed_names().w_footnote) || dom.name_is(first, fixed_names().w_endnote)) {
        if (const auto u = dom.attribute(first, fixed_names().pt_unid)) note_root = std::string(*u);
      }
    }
  }
  AncestorList anchor_chain;
  UnidList anchor_unids;
  const ComparisonUnitAtom* prev = nullptr;
  bool prev_was_mark = false;
  const std::vector<NodeId> empty;
  bool box_marks = false;  // whether any mark stands in a text box
  for (std::size_t i = atoms.size(); i-- > 0;) {
    auto& atom = atoms[i];
    const auto& chain = atom.ancestors ? *atom.ancestors : empty;
    const bool box_mark = mark_at[i] == Mark::Yes && in_textbox(atom).has_value();
    box_marks = box_marks || box_mark;
    const bool mark = mark_at[i] == Mark::Yes && !box_mark;
    if (mark) {
      std::vector<std::string> list;
      list.reserve(chain.size());
      for (const NodeId e : chain) list.push_back(unid_of_or_new(dom, e));
      if (note_root && !list.empty()) list.front() = *note_root;
      atom.ancestor_unids = UnidList(std::move(list));
      anchor_chain = atom.ancestors;
      anchor_unids = atom.ancestor_unids;
      prev = &atom;
      prev_was_mark = true;
      continue;
    }
    if (prev && !prev_was_mark && prev->ancestors && atom.ancestors &&
        prev->ancestors.get() == atom.ancestors.get()) {
      atom.ancestor_unids = prev->ancestor_unids;
    } else {
      std::size_t shared = 0;
      if (anchor_chain) {
        const std::size_t limit = std::min(chain.size(), anchor_chain->size());
        while (shared < limit && dom.name_ref(chain[shared]) == dom.name_ref((*anchor_chain)[shared]))
          ++shared;
      }
      std::vector<std::string> list;
      list.reserve(chain.size());
      for (std::size_t k = 0; k < chain.size(); ++k)
        list.push_back(k < shared ? (*anchor_unids)[k] : unid_of_or_new(dom, chain[k]));
      if (note_root && !list.empty()) list.front() = *note_root;
      atom.ancestor_unids = UnidList(std::move(list));
    }
    prev = &atom;
    prev_was_mark = false;
    // The neighbours before it on its chain that are no marks share its
    // unids: the whole run is given them at once.
    if (atom.ancestors) {
      const UnidList& unids = atom.ancestor_unids;
      while (i > 0 && mark_at[i - 1] == Mark::No && data[i - 1].ancestors == atom.ancestors) {
        --i;
        // Made and moved in, which stays in line where the loop is hot.
        data[i].ancestor_unids = UnidList(unids);
      }
      prev = &data[i];
    }
  }

  // Text boxes: content keyed to the text box's own paragraphs (nothing to
  // key without a text-box paragraph).
  if (!box_marks) return;
  AncestorList tb_chain;
  UnidList tb_unids;
  prev = nullptr;
  for (std::size_t i = atoms.size(); i-- > 0;) {
    auto& atom = atoms[i];
    const bool is_mark = mark_at[i] == Mark::Yes;
    const bool in_tb = in_textbox(atom).has_value();
    if (is_mark && in_tb) {
      std::vector<std::string> list;
      for (const NodeId e : atom.ancestors ? *atom.ancestors : std::vector<NodeId>{}) {
        const auto u = dom.attribute(e, fixed_names().pt_unid);
        if (!u) util::stop::fail("text-box pPr ancestor must have a Unid (Phase B)");
        list.emplace_back(*u);
      }
      atom.ancestor_unids = UnidList(std::move(list));
      tb_chain = atom.ancestors;
      tb_unids = atom.ancestor_unids;
    } else if (is_mark) {
      tb_chain.reset();
      tb_unids.reset();
    } else if (tb_chain && atom.ancestors) {
      if (atom.ancestors->size() < tb_chain->size()) {
        tb_chain.reset();
        tb_unids.reset();
      } else if (prev && prev->ancestors.get() == atom.ancestors.get()) {
        atom.ancestor_unids = prev->ancestor_unids;
      } else {
        std::vector<std::string> list(tb_unids->begin(), tb_unids->end());
        for (std::size_t k = tb_chain->size(); k < atom.ancestors->size(); ++k)
          list.push_back(unid_of_or_new(dom, (*atom.ancestors)[k]));
        atom.ancestor_unids = UnidList(std::move(list));
      }
    }
    prev = &atom;
  }
}

// ---------------------------------------------------------------------------
// Reconstruction

void tag_status(Dom& dom, NodeId element, comparer::CorrelationStatus status,
                const ComparisonUnitAtom& atom) {
  tag_status_in(dom, element, status, atom, nullptr);
}

void delete_text_in_opaque(Dom& dom, NodeId element, comparer::CorrelationStatus status) {
  if (status != CorrelationStatus::Deleted) return;
  for (const NodeId t : dom.descendants(element, fixed_names().w_t)) dom.set_name(t, fixed_names().w_del_text);
}

namespace {

// Where rebuilt nodes go: appended to an element, or to a collected list.
struct Sink {
  bool to_list = true;
  NodeId element{};
  std::size_t list = 0;
};

// The level-by-level rebuild as an explicit stack of tasks, run depth first
// so that nodes and revision ids come out in document order however deep
// the story nests. A task views its atoms in place: in the caller's list,
// or in a list made for a group that is not one stretch of its parent's,
// which the tasks viewing it keep alive.
class Rebuild {
 public:
  Rebuild(Dom& dom, const DuzAzizazuvSettings& settings, std::uint32_t& revision_id)
      : dom_(dom), settings_(settings), revision_id_(revision_id),
        boxes_(dom.find_name(fixed_names().w_txbx_content) != nullptr) {}

  std::size_t new_list() {
    lists_.emplace_back();
    return lists_.size() - 1;
  }
  std::vector<NodeId>& list(std::size_t k) { return lists_[k]; }
  // Rebuilding the atoms of story (in its order) only: its runs are read once.
  // refs: room for the addresses of the story's atoms, written here.
  void for_story(const std::vector<ComparisonUnitAtom>& story, const ComparisonUnitAtom** refs) {
    runs_.build(story, refs);
  }

  // The list behind the atoms given to level or container outlives run.
  void level(Refs atoms, std::size_t level, Sink sink) { this->level(atoms, nullptr, level, sink); }

  // props outlives run.
  void container(Refs atoms, NodeId source, std::span<const std::string_view> props, std::size_t level, Sink sink) {
    container(atoms, nullptr, source, props, level, sink);
  }

  void run() {
    while (!stack_.empty()) {
      Task t = std::move(stack_.back());
      stack_.pop_back();
      switch (t.kind) {
        case Kind::Level: run_level(t); break;
        case Kind::Group: run_group(std::move(t)); break;
        case Kind::Copy:
          for (const ComparisonUnitAtom* a : t.atoms) deliver(t.sink, tagged_copy(dom_, *a, &old_rpr_texts_));
          break;
        case Kind::Finish: run_finish(t); break;
      }
    }
  }

 private:
  using Keep = std::shared_ptr<const AtomRefs>;

  void level(Refs atoms, Keep keep, std::size_t level, Sink sink) {
    Task t;
    t.kind = Kind::Level;
    t.atoms = atoms;
    t.keep = std::move(keep);
    t.level = level;
    t.sink = sink;
    stack_.push_back(std::move(t));
  }

  // Queues a container's rebuild: its content one level deeper first, then
  // the element with its properties and property revisions.
  void container(Refs atoms, Keep keep, NodeId source, std::span<const std::string_view> props, std::size_t level,
                 Sink sink) {
    if (!dom_.is_element(source)) internal("a container being rebuilt is not an element");
    const std::size_t content = new_list();
    const bool any_format = std::any_of(atoms.begin(), atoms.end(), [](const auto* a) {
      return a->status == CorrelationStatus::FormatChanged;
    });
    const bool runs_below = std::all_of(atoms.begin(), atoms.end(), [&](const auto* a) {
      return a->ancestors && a->ancestors->size() > level + 1 && dom_.name_is((*a->ancestors)[level + 1], fixed_names().w_r);
    });
    const auto deeper = [&](const ComparisonUnitAtom* a) { return a->ancestors && a->ancestors->size() > level + 1; };
    Refs below = atoms;
    Keep below_keep = keep;
    if (!std::all_of(atoms.begin(), atoms.end(), deeper)) {
      auto list = std::make_shared<AtomRefs>();
      for (const ComparisonUnitAtom* a : atoms) {
        if (deeper(a)) {
          list->push_back(a);
        } else {
          // An atom whose chain ends at the container itself: its content is
          // copied into the container rather than dropped.
          lists_[content].push_back(tagged_copy(dom_, *a, &old_rpr_texts_));
        }
      }
      below = *list;
      below_keep = std::move(list);
    }
    std::vector<Refs> stretches;
    if (any_format && runs_below) {
      std::optional<SubKey> last;
      std::size_t start = 0;
      for (std::size_t i = 0; i < below.size(); ++i) {
        const ComparisonUnitAtom* a = below[i];
        SubKey key;
        key.unid = level_key(*a, level + 1);
        key.status = status_name(a->status);
        key.old_rpr = format_old_rpr(*a);
        if (!last || !(*last == key)) {
          stretches.emplace_back();
          start = i;
        }
        last = key;
        stretches.back() = below.subspan(start, i + 1 - start);
      }
    } else if (!below.empty()) {
      stretches.push_back(below);
    }
    Task finish;
    finish.kind = Kind::Finish;
    const bool needs_atoms = dom_.name_is(source, fixed_names().w_tbl) || dom_.name_is(source, fixed_names().w_tr) ||
                             dom_.name_is(source, fixed_names().w_tc);
    if (needs_atoms) {
      finish.atoms = atoms;
      finish.keep = std::move(keep);
    }
    finish.level = level;
    finish.sink = sink;
    finish.source = source;
    finish.props = props;
    finish.content = content;
    stack_.push_back(std::move(finish));
    for (auto it = stretches.rbegin(); it != stretches.rend(); ++it)
      this->level(*it, below_keep, level + 1, Sink{true, {}, content});
  }

  enum class Kind { Level, Group, Copy, Finish };
  // A group of a level: the key of its element and the element's local name.
  struct GroupKey {
    LevelKey key;
    std::string_view local;
    bool operator==(const GroupKey&) const = default;
  };
  struct GroupKeyHash {
    std::size_t operator()(const GroupKey& k) const noexcept {
      return k.key.hash() * 31 + std::hash<std::string_view>{}(k.local);
    }
  };
  // A group of a level's atoms: where it starts and ends, and whether it is
  // one stretch.
  struct Group {
    GroupKey key;
    std::size_t begin = 0;
    std::size_t end = 0;
    bool stretch = true;
  };
  struct Task {
    Kind kind = Kind::Level;
    Refs atoms;
    Keep keep;
    std::size_t level = 0;
    Sink sink;
    NodeId source{};
    std::span<const std::string_view> props;
    std::size_t content = 0;
  };

  // Appends the text of a text atom's content: its one text child read in
  // place, else all its text. The atoms of a text share one content element
  // per character, whose one-byte texts are kept by element.
  void append_text(NodeId content, std::string& out) {
    CharText& known = char_texts_[content.index % char_texts_.size()];
    if (known.element == content.index) {
      out += known.ch;
      return;
    }
    const auto kids = dom_.children(content);
    if (kids.size() == 1) {
      if (const xmllinq::NodeData& only = dom_.node(kids.front()); only.is_text()) {
        const std::string_view text = only.text();
        if (text.size() == 1) known = CharText{content.index, text.front()};
        out += text;
        return;
      }
    }
    out += dom_.value_str(content).view();
  }

  // The texts of the atoms joined into text. Room for one byte an atom is
  // made at once, so that a character known by its element is written in
  // place; a text of another length is appended and room made again for the
  // atoms after it.
  void join_texts(Refs members, std::string& text) {
    const std::size_t count = members.size();
    text.resize(count);
    std::size_t at = 0;  // text holds at bytes, and room for the atoms from x on
    for (std::size_t x = 0; x < count; ++x) {
      const NodeId content = members[x]->content;
      if (const CharText& known = char_texts_[content.index % char_texts_.size()]; known.element == content.index) {
        text[at++] = known.ch;
        continue;
      }
      text.resize(at);
      append_text(content, text);
      at = text.size();
      text.resize(at + (count - x - 1));
    }
    text.resize(at);
  }

  void deliver(const Sink& sink, NodeId node) {
    if (sink.to_list)
      lists_[sink.list].push_back(node);
    else
      dom_.add(sink.element, node);
  }

  // Groups by (unid, local name) at the level, ordered by first atom. An
  // atom whose element at the level has no unid is grouped by the element
  // itself, so that it is rebuilt rather than lost.
  void run_level(const Task& t) {
    std::vector<Group>& groups = groups_;
    groups.clear();
    // Few groups are looked up among themselves; many through an index.
    constexpr std::size_t few = 16;
    std::unordered_map<GroupKey, std::size_t, GroupKeyHash> index;
    auto find = [&](const GroupKey& key) {
      if (groups.size() < few) {
        for (std::size_t k = groups.size(); k-- > 0;)
          if (groups[k].key == key) return k;
        return groups.size();
      }
      if (index.empty())
        for (std::size_t k = 0; k < groups.size(); ++k) index.emplace(groups[k].key, k);
      return index.try_emplace(key, groups.size()).first->second;
    };
    std::vector<std::size_t>& of = range_group_;  // the group of each range of neighbours
    std::vector<std::size_t>& bounds = range_bounds_;
    of.clear();
    bounds.clear();
    const Refs atoms = t.atoms;
    for (std::size_t i = 0; i < atoms.size();) {
      const ComparisonUnitAtom* a = atoms[i];
      if (!a->ancestors || a->ancestors->size() <= t.level)
        internal("an atom has no ancestor at the level being rebuilt");
      const NodeId el = (*a->ancestors)[t.level];
      GroupKey key{level_key(*a, t.level), dom_.name_ref(el).local()};
      const std::size_t k = find(key);
      if (k == groups.size()) groups.push_back(Group{key, i, i, true});
      // The key depends on the two chains only: the neighbours sharing both
      // join the same group at once.
      std::size_t j = runs_.skip(atoms, i);
      while (j < atoms.size() && atoms[j]->ancestors == a->ancestors && atoms[j]->ancestor_unids == a->ancestor_unids)
        ++j;
      Group& g = groups[k];
      if (g.end != i) g.stretch = false;
      g.end = j;
      of.push_back(k);
      bounds.push_back(i);
      i = j;
    }
    bounds.push_back(atoms.size());
    if (groups.size() == 1 && groups.front().stretch) {
      // One group, the next task either way: rebuilt at once.
      Task g;
      g.kind = Kind::Group;
      g.atoms = atoms;
      g.keep = t.keep;
      g.level = t.level;
      g.sink = t.sink;
      run_group(std::move(g));
      return;
    }
    for (std::size_t k = groups.size(); k-- > 0;) {
      Task g;
      g.kind = Kind::Group;
      if (groups[k].stretch) {
        g.atoms = atoms.subspan(groups[k].begin, groups[k].end - groups[k].begin);
        g.keep = t.keep;
      } else {
        auto list = std::make_shared<AtomRefs>();
        for (std::size_t r = 0; r < of.size(); ++r)
          if (of[r] == k) {
            const Refs range = atoms.subspan(bounds[r], bounds[r + 1] - bounds[r]);
            list->insert(list->end(), range.begin(), range.end());
          }
        g.atoms = *list;
        g.keep = std::move(list);
      }
      g.level = t.level;
      g.sink = t.sink;
      stack_.push_back(std::move(g));
    }
  }

  // The children of a rebuilt paragraph or run, queued in order.
  void children(NodeId target, Refs group, const Keep& keep, std::size_t level, bool is_p) {
    const SubGroups& subs = sub_groups(dom_, group, level, is_p, boxes_, runs_, subs_);
    for (auto it = subs.rbegin(); it != subs.rend(); ++it) {
      if (it->first.unid.reaches) {
        this->level(it->second, keep, level + 1, Sink{false, target, 0});
      } else {
        Task c;
        c.kind = Kind::Copy;
        c.atoms = it->second;
        c.keep = keep;
        c.sink = Sink{false, target, 0};
        stack_.push_back(std::move(c));
      }
    }
  }

  void run_group(Task t) {
    const auto& n = names();
    const Refs group = t.atoms;
    const std::size_t level = t.level;
    const ComparisonUnitAtom& first = *group.front();
    const NodeId source = (*first.ancestors)[level];
    if (!dom_.is_element(source)) internal("the ancestor being rebuilt is not an element");
    const std::string* unid = unid_at(first, level);
    const XName& name = dom_.name_ref(source);
    // Names tested in line (the Dom's own test).
    const auto is = [&name](const XName& other) __attribute__((always_inline)) { return xmllinq::same_name(name, other); };

    if (is(fixed_names().w_p)) {
      const NodeId p = dom_.new_element(fixed_names().w_p);
      finalize::copy_attrs(dom_, source, p, true);
      dom_.set_attribute_value(p, fixed_names().pt_unid, unid ? *unid : unid_of_or_new(dom_, source));
      deliver(t.sink, p);
      children(p, group, t.keep, level, true);
    } else if (is(fixed_names().w_r)) {
      const NodeId r = dom_.new_element(fixed_names().w_r);
      finalize::copy_attrs(dom_, source, r, true);
      // The stamps are annotations whose names start "Pre": a run without
      // one is not searched for each.
      const bool stamped = std::any_of(dom_.attrs(source).begin(), dom_.attrs(source).end(), [](const xmllinq::Attr& a) {
        return a.name().local().starts_with("Pre") && a.name().ns() == PT::URI;
      });
      for (const XName& stamp : stamped ? std::span<const XName>(n.stamps) : std::span<const XName>()) {
        if (const auto v = dom_.attribute(source, stamp)) {
          const std::string value(*v);
          dom_.set_attribute_value(r, stamp, value);
        }
      }
      if (const auto r_pr = dom_.element(source, fixed_names().w_r_pr)) dom_.add(r, dom_.clone_subtree(*r_pr));
      deliver(t.sink, r);
      children(r, group, t.keep, level, false);
    } else if (is(fixed_names().w_t)) {
      for (auto& [sub, members] : sub_groups(dom_, group, level, false, boxes_, runs_, subs_)) {
        // One buffer for every text run: joining the atoms' characters
        // allocates only while it grows past the longest run so far.
        std::string& text = text_;
        join_texts(members, text);
        const ComparisonUnitAtom& lead = *members.front();
        const NodeId el = dom_.new_element(lead.status == CorrelationStatus::Deleted ? fixed_names().w_del_text : fixed_names().w_t);
        tag_status_in(dom_, el, lead.status, lead, &old_rpr_texts_);
        if (const auto space = finalize::xml_space_attr(text)) dom_.set_attribute_value(el, n.space, *space);
        dom_.add_text(el, text);
        deliver(t.sink, el);
      }
    } else if (is(fixed_names().w_drawing) || is(fixed_names().w_pict) || is(fixed_names().w_object) ||
               is(n.alternate_content)) {
      for (const ComparisonUnitAtom* a : group) {
        const NodeId copy = tagged_copy(dom_, *a, &old_rpr_texts_);
        delete_text_in_opaque(dom_, copy, a->status);
        deliver(t.sink, copy);
      }
    } else if (is(fixed_names().w_fld_simple) && dom_.elements(source).empty()) {
      for (const ComparisonUnitAtom* a : group) deliver(t.sink, tagged_copy(dom_, *a, &old_rpr_texts_));
    } else if (is(n.o_math) || is(n.o_math_para)) {
      for (const ComparisonUnitAtom* a : group) {
        const NodeId copy = dom_.clone_subtree(a->content);
        std::optional<XName> wrap;
        switch (a->status) {
          case CorrelationStatus::Inserted: wrap = fixed_names().w_ins; break;
          case CorrelationStatus::Deleted: wrap = fixed_names().w_del; break;
          case CorrelationStatus::MovedSource: wrap = fixed_names().w_move_from; break;
          case CorrelationStatus::MovedDestination: wrap = fixed_names().w_move_to; break;
          default: break;
        }
        if (wrap) {
          const NodeId w = finalize::rev_el(dom_, *wrap, settings_, revision_id_);
          dom_.add(w, copy);
          deliver(t.sink, w);
        } else {
          deliver(t.sink, copy);
        }
      }
    } else if (tables::ALLOWABLE_RUN_CHILDREN().contains(name)) {
      for (auto& [sub, members] : sub_groups(dom_, group, level, false, boxes_, runs_, subs_)) {
        const bool changed = is_changed(members.front()->status);
        for (const ComparisonUnitAtom* a : members) {
          if (!changed) {
            deliver(t.sink, dom_.clone_subtree(a->content));
            continue;
          }
          const NodeId el = dom_.new_element(name);
          finalize::copy_attrs(dom_, source, el, true);
          for (const NodeId c : dom_.nodes(a->content)) dom_.add(el, dom_.clone_subtree(c));
          tag_status_in(dom_, el, a->status, *a, &old_rpr_texts_);
          deliver(t.sink, el);
        }
      }
    } else {
      container(group, std::move(t.keep), source, prop_names_for(dom_, source), level, t.sink);
    }
  }

  void run_finish(const Task& t) {
    const NodeId source = t.source;
    // 2, 3. The element and its property children.
    const NodeId built = dom_.new_element(dom_.name_ref(source));
    finalize::copy_attrs(dom_, source, built, false);
    for (const std::string_view prop : t.props) {
      const XName pname = W::name(prop);
      for (const NodeId c : dom_.elements(source, pname)) dom_.add(built, dom_.clone_subtree(c));
    }
    const bool is_tbl = dom_.name_is(source, fixed_names().w_tbl);
    // 4. Table property revisions.
    if (is_tbl && settings_.merge_replaced_paragraphs)
      table_property_revisions(dom_, built, t.atoms, source, t.level, settings_, revision_id_);
    // 5. Content.
    for (const NodeId c : lists_[t.content]) dom_.add(built, c);
    lists_[t.content].clear();
    // 6. Row and cell property revisions.
    if ((dom_.name_is(source, fixed_names().w_tr) || dom_.name_is(source, fixed_names().w_tc)) && settings_.track_format_changes)
      row_cell_property_revisions(dom_, built, t.atoms, source, t.level, settings_, revision_id_);
    // 7. Grid repair.
    if (is_tbl && settings_.merge_replaced_paragraphs) repair_grid(dom_, built, source);
    deliver(t.sink, built);
  }

  Dom& dom_;
  const DuzAzizazuvSettings& settings_;
  std::uint32_t& revision_id_;
  // Whether the Dom holds a text box at all: a name it never took is on no
  // element, and then no atom's chain is looked through for one.
  bool boxes_;
  std::deque<std::vector<NodeId>> lists_;
  std::vector<Task> stack_;
  std::string text_;
  // The one-byte texts of content elements met, by element (no element's
  // text changes while the story is rebuilt).
  struct CharText {
    std::uint32_t element = UINT32_MAX;
    char ch = 0;
  };
  std::array<CharText, 256> char_texts_{};
  OldRprTexts old_rpr_texts_;
  KeyRuns runs_;
  // The stretches of the group being rebuilt (read before anything else
  // asks for stretches again).
  SubGroups subs_;
  // The groups of the level being rebuilt, and per range of neighbours its
  // group and first atom (read before the next level is rebuilt).
  std::vector<Group> groups_;
  std::vector<std::size_t> range_group_;
  std::vector<std::size_t> range_bounds_;
};

}  // namespace

std::vector<NodeId> coalesce_recurse(Dom& dom, const AtomRefs& atoms, std::size_t level,
                                     const DuzAzizazuvSettings& settings,
                                     std::uint32_t& revision_id) {
  Rebuild rebuild(dom, settings, revision_id);
  const std::size_t out = rebuild.new_list();
  rebuild.level(atoms, level, Sink{true, {}, out});
  rebuild.run();
  return std::move(rebuild.list(out));
}

std::vector<NodeId> produce_new_wml_markup_from_correlated_sequence(
    Dom& dom, const std::vector<ComparisonUnitAtom>& atoms, const DuzAzizazuvSettings& settings,
    std::uint32_t& revision_id) {
  // The atoms' addresses are written while their runs are read; a long
  // story's on huge pages.
  const util::pages::Block block(atoms.size() * sizeof(const ComparisonUnitAtom*));
  const auto refs = reinterpret_cast<const ComparisonUnitAtom**>(block.data());
  Rebuild rebuild(dom, settings, revision_id);
  rebuild.for_story(atoms, refs);
  const std::size_t out = rebuild.new_list();
  rebuild.level(Refs(refs, atoms.size()), 0, Sink{true, {}, out});
  rebuild.run();
  return std::move(rebuild.list(out));
}

// ---------------------------------------------------------------------------
// Containers

NodeId reconstruct_element(Dom& dom, const AtomRefs& atoms, NodeId source,
                           std::span<const std::string_view> prop_names, std::size_t level,
                           const DuzAzizazuvSettings& settings, std::uint32_t& revision_id) {
  Rebuild rebuild(dom, settings, revision_id);
  const std::size_t out = rebuild.new_list();
  rebuild.container(atoms, source, prop_names, level, Sink{true, {}, out});
  rebuild.run();
  return rebuild.list(out).front();
}

std::string props_signature(const Dom& dom, NodeId node) {
  if (!dom.is_element(node)) return std::string();
  // Explicit stack: enter pushes the element's opening text and schedules
  // its close after its children.
  std::string out;
  struct Frame {
    NodeId node;
    bool close;
  };
  std::vector<Frame> stack{{node, false}};
  while (!stack.empty()) {
    const Frame f = stack.back();
    stack.pop_back();
    if (f.close) {
      out += "</>";
      continue;
    }
    out += '<';
    out += dom.name_ref(f.node).local();
    std::vector<std::string> attrs;
    for (const auto& a : dom.attrs(f.node)) {
      if (a.name().ns() == PT::URI || a.name().local().starts_with("rsid")) continue;
      std::string s(a.name().local());
      s += '=';
      s += a.value();
      attrs.push_back(std::move(s));
    }
    std::sort(attrs.begin(), attrs.end());
    for (std::size_t k = 0; k < attrs.size(); ++k) {
      if (k) out += ' ';
      out += attrs[k];
    }
    out += '>';
    stack.push_back({f.node, true});
    const auto kids = dom.elements(f.node);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back({*it, false});
  }
  return out;
}

void place_row_cell_props(Dom& dom, NodeId row_or_cell, NodeId props) {
  if (const auto ex = dom.element(row_or_cell, names().tbl_pr_ex))
    dom.add_after_self(*ex, props);
  else
    dom.add_first(row_or_cell, props);
}

void add_tblpr_child_in_order(Dom& dom, NodeId tbl_pr, NodeId child) {
  static constexpr std::string_view BEFORE[] = {"tblStyle", "tblpPr", "tblOverlap", "bidiVisual",
                                                "tblStyleRowBandSize", "tblStyleColBandSize"};
  const auto kids = dom.elements(tbl_pr);
  for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
    const auto local = dom.name_ref(*it).local();
    if (std::find(std::begin(BEFORE), std::end(BEFORE), local) != std::end(BEFORE)) {
      dom.add_after_self(*it, child);
      return;
    }
  }
  dom.add_first(tbl_pr, child);
}

// ---------------------------------------------------------------------------
// Math

void convert_outer_math_wraps_to_internal(Dom& dom, NodeId root, const DuzAzizazuvSettings& settings) {
  const auto& n = names();
  // Only a wrapper holding equations changes anything, and a story without
  // an equation holds none: the Dom answers that at once for names it never
  // held.
  if (!dom.has_descendant(root, n.o_math) && !dom.has_descendant(root, n.o_math_para)) return;
  // The next free revision id, read from the story as it stands before the
  // first wrapper is unwrapped.
  std::optional<std::uint64_t> next;
  auto first_free_id = [&] {
    std::uint64_t highest = 0;
    bool any = false;
    for (const NodeId e : dom.descendants(root)) {
      const auto v = dom.attribute(e, fixed_names().w_id);
      if (!v) continue;
      const auto parsed = parse_unsigned(*v);
      if (!parsed || *parsed > UINT32_MAX) continue;
      highest = std::max(highest, *parsed);
      any = true;
    }
    return any ? highest + 1 : 1;
  };
  for (const XName& kind : {fixed_names().w_ins, fixed_names().w_del}) {
    for (const NodeId wrapper : dom.descendants(root, kind)) {
      const auto kids = dom.elements(wrapper);
      if (kids.empty()) continue;
      const bool only_math = std::all_of(kids.begin(), kids.end(), [&](NodeId c) {
        return dom.name_is(c, n.o_math) || dom.name_is(c, n.o_math_para);
      });
      if (!only_math) continue;
      if (!next) next = first_free_id();
      for (const NodeId eq : kids) {
        std::vector<NodeId> targets = dom.descendants(eq, n.m_r);
        for (const NodeId c : dom.descendants(eq, n.m_ctrl_pr)) targets.push_back(c);
        for (const NodeId t : targets) {
          if (dom.element(t, fixed_names().w_ins) || dom.element(t, fixed_names().w_del)) continue;
          const NodeId mark = dom.new_element(kind);
          dom.set_attribute_value(mark, fixed_names().w_id, std::to_string(*next));
          dom.set_attribute_value(mark, fixed_names().w_author, settings.author);
          dom.set_attribute_value(mark, fixed_names().w_date, settings.date);
          bool has_rpr = false;
          for (const NodeId c : dom.elements(t)) {
            if (dom.name_is(c, fixed_names().w_r_pr)) has_rpr = true;
            dom.remove(c);
            dom.add(mark, c);
          }
          if (!has_rpr) {
            const NodeId r_pr = dom.new_element(fixed_names().w_r_pr);
            const NodeId fonts = dom.new_element(n.r_fonts);
            dom.set_attribute_value(fonts, n.ascii, "Cambria Math");
            dom.set_attribute_value(fonts, n.h_ansi, "Cambria Math");
            dom.add(r_pr, fonts);
            if (const auto m_rpr = dom.element(mark, n.m_r_pr))
              dom.add_after_self(*m_rpr, r_pr);
            else
              dom.add_first(mark, r_pr);
          }
          dom.add(t, mark);
          ++*next;
        }
      }
      for (const NodeId c : kids) {
        dom.remove(c);
        dom.add_before_self(wrapper, c);
      }
      dom.remove(wrapper);
    }
  }
}

}  // namespace comparer::produce
