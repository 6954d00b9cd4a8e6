// comparer produce, the ancestor Unids: every atom keyed to the elements it
// is rebuilt under, content controls on one side aligned first.
#include "comparer/produce/produce.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "comparer/produce/produce_internal.h"
#include "namespaces.h"
#include "revision_processor/nodes.h"
#include "unid.h"
#include "util/stop.h"

namespace comparer::produce {

using namespace detail;

namespace detail {

std::string unid_of_or_new(Dom& dom, NodeId element) {
  if (const auto u = dom.attribute(element, fixed_names().pt_unid)) return std::string(*u);
  std::string fresh = unid::next_unid();
  dom.set_attribute_value(element, fixed_names().pt_unid, fresh);
  return fresh;
}

}  // namespace detail

namespace {

// The element's unid as the Dom stores it, given one first when it has
// none: a view that stays valid and unchanged while the Dom lives.
std::string_view stored_unid_of_or_new(Dom& dom, NodeId element) {
  if (const auto u = dom.attribute(element, fixed_names().pt_unid)) return *u;
  dom.set_attribute_value(element, fixed_names().pt_unid, unid::next_unid());
  return *dom.attribute(element, fixed_names().pt_unid);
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

// The first element after position pos of chain that is no w:sdt or
// w:sdtContent: the block a run of control wrappers holds there (none past
// the chain's end).
std::optional<NodeId> held_below(const Dom& dom, const std::vector<NodeId>& chain, std::size_t pos) {
  for (std::size_t k = pos + 1; k < chain.size(); ++k)
    if (!is_sdt_or_content(dom, chain[k])) return chain[k];
  return std::nullopt;
}

// Control wrappers of the original only, each with the blocks below it
// whose content is rebuilt without it. A control around several blocks
// may stand around a paired block the modified holds in a control of its
// own: that block keeps the wrapper, and so does all its content, deleted
// content among it.
struct Drops {
  std::unordered_set<NodeId> wrappers;
  std::unordered_set<std::uint64_t> pairs;  // wrapper index, block index

  static std::uint64_t key(NodeId wrapper, std::optional<NodeId> block) {
    return (std::uint64_t{wrapper.index} << 32) | (block ? block->index : UINT32_MAX);
  }
  void add(NodeId wrapper, std::optional<NodeId> block) {
    wrappers.insert(wrapper);
    pairs.insert(key(wrapper, block));
  }
  bool empty() const { return wrappers.empty(); }
};

bool dropped(const Dom& dom, const Drops& drop, const std::vector<NodeId>& chain, std::size_t pos) {
  if (!drop.wrappers.contains(chain[pos])) return false;
  return drop.pairs.contains(Drops::key(chain[pos], held_below(dom, chain, pos)));
}

// Rewrites every chain of the atom list (and of their paired atoms) once
// per distinct shared list: elements of drop leave the chains holding
// their blocks, and the wrappers of splice go in before their anchor
// element.
void rewrite_chains(const Dom& dom, std::vector<ComparisonUnitAtom>& atoms, const Drops& drop,
                    const std::unordered_map<NodeId, std::vector<NodeId>>& splice) {
  std::unordered_map<const std::vector<NodeId>*, AncestorList> memo;
  auto rewrite = [&](const AncestorList& chain) -> AncestorList {
    if (!chain) return chain;
    if (auto it = memo.find(chain.get()); it != memo.end()) return it->second;
    bool touched = false;
    std::vector<NodeId> out;
    out.reserve(chain->size());
    for (std::size_t k = 0; k < chain->size(); ++k) {
      const NodeId e = (*chain)[k];
      if (dropped(dom, drop, *chain, k)) {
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
    AncestorList chain = rewrite(atom.ancestors());
    if (chain != atom.ancestors()) {
      atom.set_lineage(chain, {});
    }
    if (atom.paired()) {
      const ComparisonUnitAtom* key = atom.paired();
      auto [it, fresh] = paired_memo.try_emplace(key);
      if (fresh) {
        AncestorList pchain = rewrite(key->ancestors());
        if (pchain != key->ancestors()) {
          auto copy = std::make_shared<ComparisonUnitAtom>(*key);
          copy->set_lineage(pchain, {});
          it->second = std::move(copy);
        }
      }
      if (it->second) atom.set_own_pair(it->second);
    }
  }
}

// The chains of an atom and of its paired atom.
using ChainPair = std::pair<const std::vector<NodeId>*, const std::vector<NodeId>*>;

// What the alignment of one pair of chains changes in the original's
// chain: its control wrappers the modified's lacks go out, the modified's
// own wrappers go in before the anchor.
struct Unwrapped {
  std::vector<NodeId> wrappers;
  std::vector<NodeId> added;
  std::optional<NodeId> anchor;
  // The original element each run of the added wrappers stands before,
  // anchor first.
  std::vector<NodeId> anchors;
  // The elements above the paragraphs both chains hold, each as (the
  // modified's, the original's): a control both sides hold among them.
  // Split, the two halves stand in them as paired content does.
  std::vector<std::pair<NodeId, NodeId>> matched;

  // The elements only one side's paragraph stands in: the original's
  // wrappers, or the modified's with the original's paragraph they would
  // go around; nothing where both sides have wrappers of their own.
  std::vector<NodeId> own() const {
    if (!wrappers.empty() && added.empty()) return wrappers;
    if (wrappers.empty() && !added.empty() && anchor) {
      std::vector<NodeId> out = added;
      out.push_back(*anchor);
      return out;
    }
    return {};
  }
};

bool is_mark(const Dom& dom, const ComparisonUnitAtom& atom) { return dom.name_is(atom.content, W::p_pr()); }

// A control of one side only whose paragraph pairs with one of the other
// side's by its mark alone (all else of the two paragraphs deleted or
// inserted, and something of them there) stays with its own side's paragraph: the mark is split, the
// original's paragraph wholly deleted, then the modified's wholly
// inserted, each in its own controls. Aligned, the control would be lost
// to rejecting (the original's) or found by it around the original's
// content (the modified's). Several such paragraphs in a row of one
// control are split as one, and the control may hold content of its own
// side alone beside them. A control that holds paired content other than
// those marks, or such paragraphs with other content between them, or that
// stands beside controls of the other side's own, is left to the alignment.
void keep_replaced_controls(Dom& dom, std::vector<ComparisonUnitAtom>& atoms, Drops& drop,
                            std::unordered_map<NodeId, std::vector<NodeId>>& splice,
                            const std::map<ChainPair, Unwrapped>& unwrapped) {
  using S = CorrelationStatus;
  auto walk_of = [&](const ComparisonUnitAtom& atom) -> const Unwrapped* {
    if ((atom.status != S::Equal && atom.status != S::FormatChanged) || !atom.paired() || !atom.ancestors() ||
        !atom.paired()->ancestors())
      return nullptr;
    const auto it = unwrapped.find({atom.ancestors().get(), atom.paired()->ancestors().get()});
    return it == unwrapped.end() ? nullptr : &it->second;
  };
  // The marks to split, each with where its paragraph's atoms begin.
  std::vector<std::pair<std::size_t, std::size_t>> splits;  // (first, mark)
  std::unordered_set<NodeId> blocked;
  std::unordered_map<NodeId, std::vector<std::size_t>> owner;  // wrapper -> its marks, in order
  for (std::size_t k = 0; k < atoms.size(); ++k) {
    const Unwrapped* u = walk_of(atoms[k]);
    if (!u) continue;
    const std::vector<NodeId> own = u->own();
    bool fits = is_mark(dom, atoms[k]) && !own.empty() && (u->added.empty() || dom.name_is(*u->anchor, W::p()));
    std::size_t first = k;
    while (fits && first > 0 && !is_mark(dom, atoms[first - 1])) {
      const S st = atoms[first - 1].status;
      if (st != S::Deleted && st != S::Inserted) fits = false;
      --first;
    }
    // Two paragraphs of nothing but their marks hold the same content:
    // nothing of them is replaced, and splitting them would mark an
    // unchanged paragraph.
    if (first == k) fits = false;
    std::vector<NodeId> touched = own;
    if (!fits) {
      touched = u->wrappers;
      touched.insert(touched.end(), u->added.begin(), u->added.end());
      if (u->anchor) touched.push_back(*u->anchor);
    }
    for (const NodeId wrapper : touched) {
      if (!fits) {
        blocked.insert(wrapper);
        continue;
      }
      std::vector<std::size_t>& marks = owner[wrapper];
      if (marks.empty() || marks.back() != k) marks.push_back(k);
    }
    if (fits) splits.emplace_back(first, k);
  }
  // A wrapper around several such paragraphs is kept only where they follow
  // each other with nothing between them: they are split as one, all of the
  // wrapper's side's paragraphs first, else the wrapper would be cut into a
  // copy around each.
  {
    std::unordered_map<std::size_t, std::size_t> split_at;  // mark -> its split
    for (std::size_t x = 0; x < splits.size(); ++x) split_at.emplace(splits[x].second, x);
    for (const auto& [wrapper, marks] : owner) {
      for (std::size_t x = 1; x < marks.size(); ++x) {
        const std::size_t before = split_at.at(marks[x - 1]);
        if (split_at.at(marks[x]) != before + 1 || splits[before + 1].first != splits[before].second + 1)
          blocked.insert(wrapper);
      }
    }
  }
  // Atoms outside the marks' paragraphs under a wrapper keep it from being
  // kept; so does a blocked wrapper beside it on one chain.
  std::unordered_set<NodeId> candidates;
  for (const auto& [wrapper, mark] : owner)
    if (!blocked.contains(wrapper)) candidates.insert(wrapper);
  if (candidates.empty()) return;
  {
    // Atoms of one run or paragraph share their chains: each is read once.
    std::unordered_set<const std::vector<NodeId>*> read;
    std::size_t next = 0;
    for (std::size_t k = 0; k < atoms.size(); ++k) {
      while (next < splits.size() && splits[next].second < k) ++next;
      if (next < splits.size() && splits[next].first <= k) continue;
      const ComparisonUnitAtom& atom = atoms[k];
      // Content of one side alone stands in that side's controls only, and
      // in both readings as its side has it: a wrapper it shares with a
      // split paragraph stays with the paragraph (a Table of Contents whose
      // other entries are all deleted).
      if ((atom.status == S::Deleted || atom.status == S::Inserted) && !atom.paired()) continue;
      for (const AncestorList* chain : {&atom.ancestors(), atom.paired() ? &atom.paired()->ancestors() : nullptr}) {
        if (!chain || !*chain || !read.insert(chain->get()).second) continue;
        for (const NodeId e : **chain)
          if (candidates.contains(e)) blocked.insert(e);
      }
    }
  }
  for (bool changed = true; changed;) {
    changed = false;
    for (const auto& [first, mark] : splits) {
      const auto ws = walk_of(atoms[mark])->own();
      const bool any = std::any_of(ws.begin(), ws.end(), [&](NodeId w) { return blocked.contains(w); });
      if (!any) continue;
      for (const NodeId w : ws) changed = blocked.insert(w).second || changed;
    }
  }
  std::erase_if(splits, [&](const auto& split) {
    const auto ws = walk_of(atoms[split.second])->own();
    return std::any_of(ws.begin(), ws.end(), [&](NodeId w) { return blocked.contains(w); });
  });
  if (splits.empty()) return;
  for (const auto& [first, mark] : splits) {
    const Unwrapped& u = *walk_of(atoms[mark]);
    for (const NodeId w : u.wrappers) drop.wrappers.erase(w);
    for (const NodeId at : u.anchors) splice.erase(at);
    // The original's unids go to the modified's elements both hold, as a
    // paired mark gives them: else each half would be rebuilt in a copy of
    // the control both hold.
    for (const auto& [mine, theirs] : u.matched) {
      const auto a = dom.attribute(mine, fixed_names().pt_unid);
      const auto b = dom.attribute(theirs, fixed_names().pt_unid);
      if (a && b) dom.set_attribute_value(mine, fixed_names().pt_unid, std::string(*b));
    }
  }
  std::unordered_map<std::size_t, const Unwrapped*> split_walks;
  for (const auto& [first, mark] : splits) split_walks.emplace(mark, walk_of(atoms[mark]));
  auto walk_of_split = [&](std::size_t mark) { return split_walks.at(mark); };
  // Splits that follow each other and share a wrapper, as [begin, end) of
  // splits.
  std::vector<std::pair<std::size_t, std::size_t>> groups;
  for (std::size_t x = 0; x < splits.size(); ++x) {
    if (!groups.empty() && groups.back().second == x && splits[x].first == splits[x - 1].second + 1) {
      const Unwrapped& previous = *walk_of_split(splits[x - 1].second);
      const Unwrapped& current = *walk_of_split(splits[x].second);
      const auto a = previous.own();
      const auto b = current.own();
      const bool shared = std::any_of(a.begin(), a.end(), [&](NodeId w) {
        return std::find(b.begin(), b.end(), w) != b.end();
      });
      if (shared && previous.added.empty() == current.added.empty()) {
        groups.back().second = x + 1;
        continue;
      }
    }
    groups.emplace_back(x, x + 1);
  }
  std::vector<ComparisonUnitAtom> out;
  out.reserve(atoms.size() + splits.size());
  std::size_t k = 0;
  // The paragraph in the control goes first: accepting or rejecting the
  // other's mark then joins that paragraph with the one after it, outside
  // the control, and the control's paragraph stands as it was. Of several
  // in one control, all of the control's paragraphs go first.
  for (const auto& [begin, end] : groups) {
    for (; k < splits[begin].first; ++k) out.push_back(std::move(atoms[k]));
    std::vector<ComparisonUnitAtom> later;
    const bool deleted_first = walk_of_split(splits[begin].second)->added.empty();
    for (std::size_t g = begin; g < end; ++g) {
      const auto [first, mark] = splits[g];
      ComparisonUnitAtom original = *atoms[mark].paired();
      original.status = S::Deleted;
      original.set_paired(nullptr);
      original.clear_format_change();
      ComparisonUnitAtom modified = std::move(atoms[mark]);
      modified.status = S::Inserted;
      modified.set_paired(nullptr);
      modified.clear_format_change();
      auto deleted_paragraph = [&](std::vector<ComparisonUnitAtom>& to) {
        for (std::size_t x = first; x < mark; ++x)
          if (atoms[x].status == S::Deleted) to.push_back(std::move(atoms[x]));
        to.push_back(std::move(original));
      };
      auto inserted_paragraph = [&](std::vector<ComparisonUnitAtom>& to) {
        for (std::size_t x = first; x < mark; ++x)
          if (atoms[x].status != S::Deleted) to.push_back(std::move(atoms[x]));
        to.push_back(std::move(modified));
      };
      if (deleted_first) {
        deleted_paragraph(out);
        inserted_paragraph(later);
      } else {
        inserted_paragraph(out);
        deleted_paragraph(later);
      }
      k = mark + 1;
    }
    for (ComparisonUnitAtom& atom : later) out.push_back(std::move(atom));
  }
  for (; k < atoms.size(); ++k) out.push_back(std::move(atoms[k]));
  atoms = std::move(out);
}

}  // namespace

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
  if (!atom.ancestors()) return std::nullopt;
  for (std::size_t k = 0; k < atom.ancestors()->size(); ++k)
    if (dom.name_is((*atom.ancestors())[k], fixed_names().w_txbx_content)) return k;
  return std::nullopt;
}

void align_content_control_ancestry(Dom& dom, std::vector<ComparisonUnitAtom>& atoms) {
  // Without a content control in the Dom no chain holds one, and nothing is
  // aligned.
  if (!dom.find_name(fixed_names().w_sdt) && !dom.find_name(fixed_names().w_sdt_content)) return;
  Drops drop;
  std::unordered_map<NodeId, std::vector<NodeId>> splice;
  std::map<ChainPair, Unwrapped> unwrapped;
  std::set<std::pair<const std::vector<NodeId>*, const std::vector<NodeId>*>> walked;
  std::pair<const std::vector<NodeId>*, const std::vector<NodeId>*> last_walked{nullptr, nullptr};
  // Chains share a few name records of the Dom: each is compared once.
  revision_processor::NameCodes control_codes(dom, [](const XName& name) -> std::uint8_t {
    return name == fixed_names().w_sdt || name == fixed_names().w_sdt_content;
  });
  for (const auto& atom : atoms) {
    // Content whose formatting changed is paired content all the same: a
    // closing mark whose properties differ aligns its controls as an equal
    // one does, else the other side's content of its paragraph is rebuilt
    // outside the control, in a paragraph with a mark of its own.
    if ((atom.status != CorrelationStatus::Equal && atom.status != CorrelationStatus::FormatChanged) ||
        !atom.paired() || !atom.ancestors() || atom.ancestors()->empty() || !atom.paired()->ancestors())
      continue;
    // Atoms of one run share both chains: walk each pair of chains once.
    const std::pair<const std::vector<NodeId>*, const std::vector<NodeId>*> chains{atom.ancestors().get(),
                                                                                    atom.paired()->ancestors().get()};
    if (chains == last_walked) continue;
    last_walked = chains;
    const auto& mchain = *atom.ancestors();
    const auto& ochain = *atom.paired()->ancestors();
    // Without a content control on either side the walk below matches
    // names only and changes nothing.
    if (!holds_control(control_codes, mchain) && !holds_control(control_codes, ochain)) continue;
    if (!walked.insert(chains).second) continue;
    std::size_t i = 0;
    std::size_t j = 0;
    bool paragraph_matched = false;
    std::vector<NodeId> from_modified;  // wrappers only the modified side has
    std::optional<NodeId> anchor;       // the original element they stand before
    // Each run of those wrappers with the original element it stands
    // before: a cell's own control below a table's goes in above the
    // original's cell, not above its table with the table's control.
    std::vector<std::pair<NodeId, std::vector<NodeId>>> runs;
    bool in_run = false;
    std::vector<std::size_t> from_original;  // positions in ochain
    bool shared = false;                     // a control of both sides matched
    std::vector<std::pair<NodeId, NodeId>> matched;  // above the paragraph
    auto add_modified = [&](std::size_t count) {
      if (from_modified.empty()) anchor = ochain[j];
      if (!in_run) runs.emplace_back(ochain[j], std::vector<NodeId>{});
      in_run = true;
      for (std::size_t k = 0; k < count; ++k) {
        from_modified.push_back(mchain[i + k]);
        runs.back().second.push_back(mchain[i + k]);
      }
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
          from_original.push_back(j);
          ++j;
          if (j < ochain.size() && dom.name_is(ochain[j], fixed_names().w_sdt_content)) {
            from_original.push_back(j);
            ++j;
          }
          continue;
        }
      }
      if (dom.name_ref(m) == dom.name_ref(o)) {
        if (dom.name_is(m, fixed_names().w_p)) paragraph_matched = true;
        if (dom.name_is(m, fixed_names().w_sdt)) shared = true;
        if (!paragraph_matched) matched.emplace_back(m, o);
        in_run = false;
        ++i;
        ++j;
      } else if (is_sdt_or_content(dom, m)) {
        add_modified(1);
      } else if (is_sdt_or_content(dom, o)) {
        from_original.push_back(j);
        ++j;
      } else {
        break;
      }
    }
    if (i == mchain.size() && j == ochain.size() && paragraph_matched) {
      for (const std::size_t at : from_original) drop.add(ochain[at], held_below(dom, ochain, at));
      if (!from_modified.empty() && anchor)
        for (const auto& [at, wrappers] : runs) splice.try_emplace(at, wrappers);
      if (!from_original.empty() || !from_modified.empty()) {
        Unwrapped& u = unwrapped[chains];
        for (const std::size_t at : from_original) u.wrappers.push_back(ochain[at]);
        u.added = from_modified;
        u.anchor = anchor;
        for (const auto& run : runs) u.anchors.push_back(run.first);
        if (shared) u.matched = std::move(matched);
      }
    }
  }
  if (drop.empty() && splice.empty()) return;
  keep_replaced_controls(dom, atoms, drop, splice, unwrapped);
  rewrite_chains(dom, atoms, drop, splice);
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

// Gives the atom the unids of its chain: the list and the atom's new
// lineage record are made in the pass's slabs (one record per run or
// paragraph, by the hundred thousand in a long story).
// The chain without the run of content-control wrappers that stands, where
// it first parts from the anchor's chain, in the place of the anchor's
// paragraph; none where it parts otherwise.
AncestorList outside_anchor_controls(const Dom& dom, const std::vector<NodeId>& chain,
                                     const std::vector<NodeId>& anchor) {
  std::size_t at = 0;
  while (at < chain.size() && at < anchor.size() && dom.name_ref(chain[at]) == dom.name_ref(anchor[at])) ++at;
  if (at >= anchor.size() || !dom.name_is(anchor[at], fixed_names().w_p)) return {};
  std::size_t past = at;
  while (past < chain.size() && is_sdt_or_content(dom, chain[past])) ++past;
  if (past == at || past >= chain.size() || !dom.name_is(chain[past], fixed_names().w_p)) return {};
  std::vector<NodeId> out(chain.begin(), chain.begin() + static_cast<std::ptrdiff_t>(at));
  out.insert(out.end(), chain.begin() + static_cast<std::ptrdiff_t>(past), chain.end());
  return AncestorList(std::move(out));
}

void give_unids(atoms::RecordSlabs& slabs, ComparisonUnitAtom& atom, std::vector<std::string_view>&& unids) {
  atom.lineage = atoms::Shared<atoms::Lineage>::make_in(slabs, atom.ancestors(),
                                                        UnidList::make_in(slabs, std::move(unids)));
}

}  // namespace

void assemble_ancestor_unids(Dom& dom, std::vector<ComparisonUnitAtom>& atoms) {
  if (atoms.empty()) return;
  keep_replaced_paragraph_apart_from_its_control(dom, atoms);
  keep_control_paragraph_content_by_its_mark(dom, atoms);
  keep_control_paragraph_content_by_its_text(dom, atoms);
  align_content_control_ancestry(dom, atoms);
  // Whether an atom sits in a text box depends on its ancestor list only;
  // neighbours mostly share one.
  const std::vector<NodeId>* tb_list = nullptr;
  std::optional<std::size_t> tb_at;
  auto in_textbox = [&](const ComparisonUnitAtom& atom) {
    if (!atom.ancestors()) return std::optional<std::size_t>();
    if (atom.ancestors().get() != tb_list) {
      tb_list = atom.ancestors().get();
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
  // Each (modified table, original table) pair a paired mark joins, in the
  // order met: a modified table whose marks pair into two or more original
  // tables (tables joined into one) is rebuilt as one table.
  std::vector<std::pair<NodeId, NodeId>> table_sources;
  std::set<std::pair<NodeId, NodeId>> table_sources_seen;
  for (std::size_t i = 0; (i = std::find(mark_at + i, mark_at + count, Mark::Yes) - mark_at) < count; ++i) {
    auto& atom = data[i];
    // A mark whose formatting changed is paired all the same.
    if (atom.status != CorrelationStatus::Equal && atom.status != CorrelationStatus::FormatChanged &&
        !in_textbox(atom))
      continue;
    if (!atom.paired() || !atom.ancestors() || !atom.paired()->ancestors()) continue;
    const auto& mine = *atom.ancestors();
    const auto& theirs = *atom.paired()->ancestors();
    if (mine.size() != theirs.size()) continue;
    for (std::size_t k = 0; k < mine.size(); ++k) {
      const auto a = dom.attribute(mine[k], fixed_names().pt_unid);
      const auto b = dom.attribute(theirs[k], fixed_names().pt_unid);
      if (a && b) {
        if (dom.name_is(mine[k], fixed_names().w_tbl) &&
            (table_sources.empty() || table_sources.back() != std::pair(mine[k], theirs[k])) &&
            table_sources_seen.emplace(mine[k], theirs[k]).second)
          table_sources.emplace_back(mine[k], theirs[k]);
        const std::string value(*b);
        dom.set_attribute_value(mine[k], fixed_names().pt_unid, value);
      }
    }
  }
  // The modified table took the unid of the last original table paired with
  // it; the rows deleted from the others would be rebuilt in tables of their
  // own after it (groups keep the order of their first atoms), out of the
  // places they were deleted from. They take that unid too, so that every
  // row is rebuilt in the one table in sequence order.
  std::unordered_map<std::uint32_t, std::size_t> sources_of;
  for (const auto& pair : table_sources) ++sources_of[pair.first.index];
  for (const auto& [joined, source] : table_sources) {
    if (sources_of[joined.index] < 2) continue;
    if (const auto u = dom.attribute(joined, fixed_names().pt_unid)) {
      const std::string value(*u);
      dom.set_attribute_value(source, fixed_names().pt_unid, value);
    }
  }

  // Ancestor unids, walking backwards so that a paragraph's mark comes first.
  std::optional<std::string_view> note_root;
  {
    const auto& last = atoms.back();
    if (last.ancestors() && !last.ancestors()->empty()) {
      const NodeId first = last.ancestors()->front();
      if (dom.name_is(first, fixed_names().w_footnote) || dom.name_is(first, fixed_names().w_endnote)) {
        if (const auto u = dom.attribute(first, fixed_names().pt_unid)) note_root = *u;
      }
    }
  }
  atoms::RecordSlabs slabs;
  AncestorList anchor_chain;
  UnidList anchor_unids;
  const ComparisonUnitAtom* prev = nullptr;
  bool prev_was_mark = false;
  const std::vector<NodeId> empty;
  bool box_marks = false;  // whether any mark stands in a text box
  for (std::size_t i = atoms.size(); i-- > 0;) {
    auto& atom = atoms[i];
    // The record the atom held: neighbours holding it too hold its chain.
    const atoms::Shared<atoms::Lineage> before = atom.lineage;
    // Deleted or inserted content rebuilt in the paragraph of a mark that
    // stands outside the controls around its own paragraph (words of a
    // paragraph paired into a control, left before the paragraphs inserted
    // ahead of it) leaves those controls: inside a copy of them it would
    // stand as a paragraph of no mark.
    if (mark_at[i] == Mark::No && anchor_chain && atom.ancestors() &&
        (atom.status == CorrelationStatus::Deleted || atom.status == CorrelationStatus::Inserted))
      if (auto outside = outside_anchor_controls(dom, *atom.ancestors(), *anchor_chain))
        atom.set_lineage(std::move(outside), {});
    const auto& chain = atom.ancestors() ? *atom.ancestors() : empty;
    const bool box_mark = mark_at[i] == Mark::Yes && in_textbox(atom).has_value();
    box_marks = box_marks || box_mark;
    const bool mark = mark_at[i] == Mark::Yes && !box_mark;
    if (mark) {
      std::vector<std::string_view> list;
      list.reserve(chain.size());
      for (const NodeId e : chain) list.push_back(stored_unid_of_or_new(dom, e));
      if (note_root && !list.empty()) list.front() = *note_root;
      give_unids(slabs, atom, std::move(list));
      anchor_chain = atom.ancestors();
      anchor_unids = atom.ancestor_unids();
      prev = &atom;
      prev_was_mark = true;
      continue;
    }
    if (prev && !prev_was_mark && prev->ancestors() && atom.ancestors() &&
        prev->ancestors().get() == atom.ancestors().get()) {
      atom.lineage = prev->lineage;
    } else {
      std::size_t shared = 0;
      if (anchor_chain) {
        const std::size_t limit = std::min(chain.size(), anchor_chain->size());
        while (shared < limit && dom.name_ref(chain[shared]) == dom.name_ref((*anchor_chain)[shared]))
          ++shared;
      }
      std::vector<std::string_view> list;
      list.reserve(chain.size());
      for (std::size_t k = 0; k < chain.size(); ++k)
        list.push_back(k < shared ? (*anchor_unids)[k] : stored_unid_of_or_new(dom, chain[k]));
      if (note_root && !list.empty()) list.front() = *note_root;
      give_unids(slabs, atom, std::move(list));
    }
    prev = &atom;
    prev_was_mark = false;
    // The neighbours before it on its chain that are no marks share its
    // unids: the whole run is given them at once.
    if (atom.ancestors()) {
      while (i > 0 && mark_at[i - 1] == Mark::No &&
             (data[i - 1].lineage == before || data[i - 1].ancestors() == atom.ancestors())) {
        --i;
        data[i].lineage = atom.lineage;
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
      std::vector<std::string_view> list;
      for (const NodeId e : atom.ancestors() ? *atom.ancestors() : std::vector<NodeId>{}) {
        const auto u = dom.attribute(e, fixed_names().pt_unid);
        if (!u) util::stop::fail("text-box pPr ancestor must have a Unid (Phase B)");
        list.emplace_back(*u);
      }
      give_unids(slabs, atom, std::move(list));
      tb_chain = atom.ancestors();
      tb_unids = atom.ancestor_unids();
    } else if (is_mark) {
      tb_chain.reset();
      tb_unids.reset();
    } else if (tb_chain && atom.ancestors()) {
      if (atom.ancestors()->size() < tb_chain->size()) {
        tb_chain.reset();
        tb_unids.reset();
      } else if (prev && prev->ancestors().get() == atom.ancestors().get()) {
        atom.lineage = prev->lineage;
      } else {
        std::vector<std::string_view> list(tb_unids->begin(), tb_unids->end());
        for (std::size_t k = tb_chain->size(); k < atom.ancestors()->size(); ++k)
          list.push_back(stored_unid_of_or_new(dom, (*atom.ancestors())[k]));
        give_unids(slabs, atom, std::move(list));
      }
    }
    prev = &atom;
  }
}
}  // namespace comparer::produce
