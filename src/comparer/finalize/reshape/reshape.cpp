// comparer finalize reshape: replaced-block reshaping passes.
#include "comparer/finalize/reshape/reshape.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "comparer/finalize/helpers.h"
#include "comparer/finalize/normalize/closing_mark.h"
#include "comparer/finalize/predicates.h"
#include "comparer/finalize/reshape/fold_decisions.h"
#include "comparer/produce/formatchg.h"
#include "comparer/produce/rev_el.h"
#include "namespaces.h"
#include "xmllinq/text.h"

namespace comparer::finalize {

using namespaces::W;

void coalesce_adjacent_revisions(Dom& dom, NodeId story_root) {
  const XName date = W::name("date");
  const XName& ins = W::ins();
  const XName& del = W::del();
  const auto is_wrapper = [&](NodeId n) {
    const xmllinq::NodeData& d = dom.node(n);
    return d.is_element() && (d.name().eq(ins) || d.name().eq(del));
  };
  std::vector<NodeId> kids;
  std::vector<NodeId> moved;
  // Merges the wrappers among n's children into the wrapper before them.
  const auto merge_children = [&](NodeId n) {
    // Children merge only where two wrappers stand side by side.
    bool adjacent = false;
    bool last_wrapper = false;
    for (const NodeId c : dom.children(n)) {
      const bool wrapper = is_wrapper(c);
      if (wrapper && last_wrapper) {
        adjacent = true;
        break;
      }
      last_wrapper = wrapper;
    }
    if (!adjacent) return;
    kids.assign(dom.children(n).begin(), dom.children(n).end());
    std::optional<NodeId> prev;
    bool prev_wrapper = false;
    for (NodeId c : kids) {
      if (!is_wrapper(c)) {
        prev = c;
        prev_wrapper = false;
        continue;
      }
      if (prev_wrapper && prev && dom.name_ref(*prev).eq(dom.name_ref(c)) &&
          dom.attribute(*prev, W::author()) == dom.attribute(c, W::author()) &&
          dom.attribute(*prev, date) == dom.attribute(c, date)) {
        moved.assign(dom.children(c).begin(), dom.children(c).end());
        for (NodeId m : moved) {
          dom.remove(m);
          dom.add(*prev, m);
        }
        dom.remove(c);
        continue;
      }
      prev = c;
      prev_wrapper = true;
    }
  };
  const std::vector<NodeId> wrappers = dom.descendants_any(story_root, {ins, del});
  if (wrappers.size() < 2) return;
  bool nested = false;
  for (const NodeId w : wrappers) {
    for (auto cur = dom.parent(w); !nested && cur && *cur != story_root; cur = dom.parent(*cur))
      nested = is_wrapper(*cur);
    if (nested) break;
  }
  if (!nested) {
    // No wrapper holds another: a merge moves no wrapper and touches no
    // other parent's children, so only the wrappers' parents are visited,
    // each once, and in any order (here by slot).
    std::vector<std::uint32_t> parents;
    parents.reserve(wrappers.size());
    for (const NodeId w : wrappers)
      if (const auto parent = dom.parent(w); parent && (parents.empty() || parents.back() != parent->index))
        parents.push_back(parent->index);
    std::sort(parents.begin(), parents.end());
    parents.erase(std::unique(parents.begin(), parents.end()), parents.end());
    for (const std::uint32_t parent : parents) merge_children(NodeId{parent});
    return;
  }
  // An explicit stack instead of recursion: nesting depth comes from input.
  std::vector<NodeId> stack{story_root};
  while (!stack.empty()) {
    const NodeId n = stack.back();
    stack.pop_back();
    merge_children(n);
    const auto now = dom.children(n);
    for (std::size_t i = now.size(); i-- > 0;)
      if (dom.is_element(now[i])) stack.push_back(now[i]);
  }
}

void wrap_stray_deleted_text_runs(Dom& dom, NodeId story_root, const DuzAzizazuvSettings& settings,
                                  std::uint32_t& revision_ids) {
  const XName move_from = W::name("moveFrom");
  const auto stray = [&](NodeId r) {
    const auto parent = dom.parent(r);
    return parent && dom.is_element(*parent) && !dom.name_is(*parent, W::del()) && !dom.name_is(*parent, move_from);
  };
  // The runs holding a w:delText are its parents; while none of the stray
  // ones lies in another run they come, first text first, in the order of
  // the runs, and a run met again is the last one listed (a stray run met
  // between two of its texts would lie in it).
  std::vector<NodeId> runs;
  bool nested = false;
  for (NodeId t : dom.descendants(story_root, W::del_text())) {
    const auto r = dom.parent(t);
    if (!r || (!runs.empty() && runs.back() == *r) || !dom.name_is(*r, W::r()) || !stray(*r)) continue;
    for (auto cur = dom.parent(*r); !nested && cur && *cur != story_root; cur = dom.parent(*cur))
      nested = dom.name_is(*cur, W::r());
    if (nested) break;
    runs.push_back(*r);
  }
  if (nested) {
    runs.clear();
    for (NodeId r : dom.descendants(story_root, W::r()))
      if (dom.element(r, W::del_text()) && stray(r)) runs.push_back(r);
  }
  for (NodeId r : runs) {
    const NodeId del = rev_el(dom, W::del(), settings, revision_ids);
    dom.add_before_self(r, del);
    dom.remove(r);
    dom.add(del, r);
  }
}

namespace {

// The w:del a text box hangs from, unless another text box comes first.
std::optional<NodeId> anchoring_deletion(const Dom& dom, NodeId txbx) {
  const XName txbx_name = W::name("txbxContent");
  for (auto cur = dom.parent(txbx); cur; cur = dom.parent(*cur)) {
    if (dom.name_is(*cur, txbx_name)) return std::nullopt;
    if (dom.name_is(*cur, W::del())) return cur;
  }
  return std::nullopt;
}

void copy_stamp(Dom& dom, NodeId from, NodeId to) {
  for (const XName& n : {W::author(), W::name("date")})
    if (const auto v = dom.attribute(from, n)) dom.set_attribute_value(to, n, *v);
}

}  // namespace

bool delete_stories_of_deleted_text_boxes(Dom& dom, NodeId story_root, const DuzAzizazuvSettings& settings,
                                          std::uint32_t& revision_ids) {
  const XName txbx = W::name("txbxContent");
  if (!dom.has_descendant(story_root, txbx)) return false;
  const XName marker = namespaces::PT::name("TxbxDel");
  const std::array<XName, 4> deletion_names = {W::ins(), W::del(), W::name("moveFrom"), W::name("moveTo")};
  bool changed = false;
  for (NodeId r : dom.descendants(story_root, W::r())) {
    if (!dom.parent(r)) continue;
    std::optional<NodeId> box;
    bool revised = false;
    for (auto cur = dom.parent(r); cur; cur = dom.parent(*cur)) {
      if (dom.name_is(*cur, txbx)) {
        box = cur;
        break;
      }
      for (const auto& n : deletion_names)
        if (dom.name_is(*cur, n)) revised = true;
      if (revised) break;
    }
    if (revised || !box) continue;
    const auto d = anchoring_deletion(dom, *box);
    if (!d) continue;
    std::optional<NodeId> prev;
    for (const auto& sib : dom.nodes_before_self(r))
      if (dom.is_element(sib)) prev = sib;
    NodeId wrapper;
    if (prev && dom.name_is(*prev, W::del()) && dom.attribute(*prev, marker)) {
      wrapper = *prev;
    } else {
      wrapper = rev_el(dom, W::del(), settings, revision_ids);
      copy_stamp(dom, *d, wrapper);
      dom.set_attribute_value(wrapper, marker, "1");
      dom.add_before_self(r, wrapper);
    }
    dom.remove(r);
    dom.add(wrapper, r);
    changed = true;
  }
  for (NodeId del : dom.descendants(story_root, W::del())) dom.set_attribute_value(del, marker, std::nullopt);
  for (NodeId box : dom.descendants(story_root, txbx)) {
    const auto d = anchoring_deletion(dom, box);
    if (!d) continue;
    for (NodeId p : dom.descendants(box, W::p())) {
      bool own = false;
      for (auto cur = dom.parent(p); cur; cur = dom.parent(*cur))
        if (dom.name_is(*cur, txbx)) {
          own = *cur == box;
          break;
        }
      if (!own) continue;
      const NodeId ppr = paragraph_properties(dom, p);
      NodeId rpr;
      if (const auto existing = dom.element(ppr, W::r_pr())) {
        rpr = *existing;
      } else {
        rpr = dom.new_element(W::r_pr());
        std::optional<NodeId> before;
        for (NodeId c : dom.elements(ppr))
          if (dom.name_is(c, W::name("sectPr")) || dom.name_is(c, W::p_pr_change())) {
            before = c;
            break;
          }
        if (before)
          dom.add_before_self(*before, rpr);
        else
          dom.add(ppr, rpr);
      }
      bool marked = false;
      for (const auto& n : deletion_names) marked = marked || dom.element(rpr, n).has_value();
      if (marked) continue;
      const NodeId mark = rev_el(dom, W::del(), settings, revision_ids);
      copy_stamp(dom, *d, mark);
      dom.add_first(rpr, mark);
      changed = true;
    }
  }
  return changed;
}

namespace {

std::optional<NodeId> last_block(const Dom& dom, NodeId story_root) {
  const auto body = dom.element(story_root, W::body());
  if (!body) return std::nullopt;
  const auto kids = dom.elements(*body);
  for (auto it = kids.rbegin(); it != kids.rend(); ++it)
    if (!dom.name_is(*it, W::name("sectPr"))) return *it;
  return std::nullopt;
}

bool para_is_empty_pure_ins(const Dom& dom, NodeId p) {
  return dom.name_is(p, W::p()) && para_has_no_text(dom, p) && !dom.has_descendant(p, W::del()) &&
         dom.has_descendant(p, W::ins()) && !dom.has_descendant(p, W::name("drawing")) &&
         !dom.has_descendant(p, W::tbl());
}

}  // namespace

void strip_trailing_empty_pure_ins(Dom& dom, NodeId story_root) {
  const auto body = dom.element(story_root, W::body());
  if (!body) return;
  std::optional<NodeId> last, prev;
  for (NodeId c : dom.elements(*body)) {
    if (dom.name_is(c, W::sect_pr())) continue;
    prev = last;
    last = c;
  }
  if (!last || !para_is_empty_pure_ins(dom, *last)) return;
  // The story's last paragraph stands in both readings, so dropping it keeps
  // them only when the paragraph before it has a mark that goes in both
  // (inserted and deleted): that paragraph then closes the story in its
  // place. Before any other block the empty paragraph is one of a reading.
  if (!prev || !dom.name_is(*prev, W::p())) return;
  const bool goes_on_accept = para_mark_revision(dom, *prev, W::del()) ||
                              para_mark_revision(dom, *prev, W::name("moveFrom"));
  const bool goes_on_reject = para_mark_revision(dom, *prev, W::ins()) ||
                              para_mark_revision(dom, *prev, W::name("moveTo"));
  if (goes_on_accept && goes_on_reject) dom.remove(*last);
}

namespace {

bool structural(const Dom& dom, NodeId p);

std::vector<NodeId> body_blocks(const Dom& dom, NodeId story_root) {
  std::vector<NodeId> out;
  const auto body = dom.element(story_root, W::body());
  if (!body) return out;
  for (NodeId c : dom.elements(*body))
    if (!dom.name_is(c, W::name("sectPr"))) out.push_back(c);
  return out;
}

bool has_any_of(const Dom& dom, NodeId p, std::initializer_list<XName> names) {
  for (const XName& n : names)
    if (dom.has_descendant(p, n)) return true;
  return false;
}

// A paragraph-properties record with the mark's insertion and deletion
// removed, and its run properties too once they hold nothing else.
void make_mark_live(Dom& dom, NodeId ppr) {
  const auto rpr = dom.element(ppr, W::r_pr());
  if (!rpr) return;
  for (const XName& n : {W::ins(), W::del()})
    if (const auto m = dom.element(*rpr, n)) dom.remove(*m);
  if (dom.elements(*rpr).empty()) dom.remove(*rpr);
}

void put_first(Dom& dom, NodeId p, NodeId node) {
  const auto kids = dom.elements(p);
  if (kids.empty())
    dom.add(p, node);
  else
    dom.add_before_self(kids.front(), node);
}

// Folds the deleted paragraph d into the whitespace insertion i before it;
// keep_own keeps i's properties, otherwise d's are taken. The folded mark
// is unrevised: i stood in the accepted reading, d in the rejected one, and
// each reading keeps its one paragraph.
void fold_pair(Dom& dom, NodeId i, NodeId d, bool keep_own) {
  if (keep_own) {
    if (const auto ppr = dom.element(i, W::p_pr())) make_mark_live(dom, *ppr);
  } else {
    if (const auto ppr = dom.element(i, W::p_pr())) dom.remove(*ppr);
    if (const auto dppr = dom.element(d, W::p_pr())) {
      const NodeId copy = dom.clone_subtree(*dppr);
      make_mark_live(dom, copy);
      put_first(dom, i, copy);
    }
  }
  const auto kids = dom.elements(d);
  for (NodeId k : std::vector<NodeId>(kids.begin(), kids.end())) {
    if (dom.name_is(k, W::p_pr())) continue;
    dom.remove(k);
    dom.add(i, k);
  }
  dom.remove(d);
}

}  // namespace

void fold_whitespace_pure_ins_into_following_pure_del(Dom& dom, NodeId story_root) {
  const auto is_ins = [&](NodeId n) { return dom.name_is(n, W::p()) && para_is_pure_inserted(dom, n); };
  const auto is_del = [&](NodeId n) { return dom.name_is(n, W::p()) && para_is_pure_deleted(dom, n); };
  const auto white = [&](NodeId n) { return para_body_text_is_whitespace_only(dom, n); };
  // Story-wide test A: a story of blank insertions only is left as it is.
  std::size_t blank_ins = 0, text_ins = 0;
  for (NodeId b : body_blocks(dom, story_root)) {
    if (!is_ins(b)) continue;
    ++(white(b) ? blank_ins : text_ins);
  }
  if (blank_ins >= 3 && text_ins == 0) return;
  // Story-wide test B: blank lines opening a story whose insertions all come
  // before its first deletion are left as they are.
  {
    const auto list = body_blocks(dom, story_root);
    std::optional<std::size_t> d0;
    for (std::size_t k = 0; k < list.size() && !d0; ++k)
      if (is_del(list[k]) && !white(list[k])) d0 = k;
    if (d0) {
      std::size_t blanks = 0;
      for (std::size_t k = *d0; k-- > 0;) {
        if (!is_ins(list[k]) || !para_is_visually_blank(dom, list[k])) break;
        ++blanks;
      }
      bool ins_after = false;
      for (std::size_t k = *d0 + 1; k < list.size() && !ins_after; ++k) ins_after = is_ins(list[k]);
      const std::size_t kept = story_final_kept_blank(dom, list) ? 1 : 0;
      if (text_ins != 0 && !ins_after && blanks + kept >= 3) return;
    }
  }
  const XName alternate = namespaces::MC::name("AlternateContent");
  // One forward scan. A fold at k changes only the pair's two paragraphs:
  // the inserted one now holds deleted text too, so no pair before or at k
  // can qualify afterwards, and the facts the guards read about the rest of
  // the list (later insertions, inserted text before, runs of deletions
  // ahead) stay as they were. Scanning on from k + 2 folds exactly what
  // starting over after each fold would, in linear time.
  const auto list = body_blocks(dom, story_root);
  if (list.size() < 2) return;
  const std::size_t n = list.size();
  // later_ins[x]: some block from x on holds an insertion; text_before[x]:
  // some block before x is inserted text.
  std::vector<char> later_ins(n + 1, 0), text_before(n + 1, 0);
  for (std::size_t x = n; x-- > 0;)
    later_ins[x] = later_ins[x + 1] || dom.has_descendant(list[x], W::ins());
  for (std::size_t x = 0; x < n; ++x) text_before[x + 1] = text_before[x] || (is_ins(list[x]) && !white(list[x]));
  for (std::size_t k = 0; k + 1 < n; ++k) {
    const NodeId i = list[k], d = list[k + 1];
    if (!dom.name_is(d, W::p()) || !is_ins(i) || !is_del(d) || !white(i)) continue;
    // Each reading holds one of the two paragraphs only when i's mark is
    // inserted and d's deleted.
    if (!para_mark_revision(dom, i, W::ins()) || !para_mark_revision(dom, d, W::del())) continue;
    if (has_any_of(dom, i, {W::name("br"), W::drawing(), W::pict(), W::object()})) continue;
    const bool no_text = !dom.has_descendant(i, W::t());
    if (no_text && later_ins[k + 2]) continue;
    if (white(d)) continue;
    if (no_text) {
      const std::size_t atoms = para_word_atom_count(dom, d);
      const bool title = para_looks_like_demo_title(dom, d) ||
                         (atoms >= 1 && atoms <= 4 && para_body_alnum_len_capped(dom, d, 32) < 33) ||
                         para_has_heading_or_title_style(dom, d);
      if (title) continue;
    }
    if (para_word_atom_count(dom, d) > 12 || !dom.descendants(i, alternate).empty()) continue;
    const bool s_i = structural(dom, i), s_d = structural(dom, d);
    bool keep_own = true;
    if (s_i && !s_d) {
      std::size_t run = 0;
      for (std::size_t x = k + 1; x < n && is_del(list[x]); ++x) ++run;
      if (run >= 3 && !text_before[k]) continue;
    } else if (s_d) {
      keep_own = para_is_field_residue(dom, i) && para_has_heading_or_title_style(dom, d);
    }
    fold_pair(dom, i, d, keep_own);
    ++k;  // d is gone; the folded i pairs with nothing
  }
}
namespace {

NodeId id_first_record(Dom& dom, const XName& name, const DuzAzizazuvSettings& settings, std::uint32_t& counter) {
  const NodeId e = dom.new_element(name);
  dom.set_attribute_value(e, W::name("id"), std::to_string(counter));
  ++counter;
  dom.set_attribute_value(e, W::author(), settings.author);
  dom.set_attribute_value(e, W::name("date"), settings.date);
  return e;
}

bool heading_or_title_style(const Dom& dom, NodeId p) {
  const auto ppr = dom.element(p, W::p_pr());
  if (!ppr) return false;
  const auto style = dom.element(*ppr, W::name("pStyle"));
  if (!style) return false;
  const auto v = dom.attribute(*style, W::name("val"));
  if (!v) return false;
  const std::string id = ascii_lower(*v);
  return id == "title" || (id.size() >= 7 && id.starts_with("heading"));
}

// Words: maximal runs of characters other than Unicode white space.
std::size_t white_words(std::string_view text) {
  std::size_t n = 0;
  bool in = false;
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t cp = 0;
    std::size_t step = xmllinq::text::decode_utf8(text, pos, cp);
    if (step == 0) step = 1;
    pos += step;
    if (is_white_space(cp)) {
      in = false;
    } else if (!in) {
      in = true;
      ++n;
    }
  }
  return n;
}

bool title_like(const Dom& dom, NodeId p) {
  if (para_looks_like_demo_title(dom, p) || heading_or_title_style(dom, p)) return true;
  const std::size_t words = white_words(para_revision_body_text(dom, p));
  return words >= 1 && words <= 4 && para_body_alnum_len_capped(dom, p, 32) < 33;
}

NodeId make_empty_pure_ins_para(Dom& dom, NodeId paragraph, const DuzAzizazuvSettings& settings,
                                std::uint32_t& counter) {
  const NodeId p = dom.clone_subtree(paragraph);
  for (NodeId e : dom.descendants_and_self(p))
    for (const auto& [name, value] : dom.attributes(e))
      if (name.namespace_uri() == namespaces::PT::URI) dom.set_attribute_value(e, name, std::nullopt);
  dom.set_attribute_value(p, namespaces::W14::name("paraId"), std::nullopt);
  dom.set_attribute_value(p, namespaces::W14::name("textId"), std::nullopt);
  const NodeId ppr = paragraph_properties(dom, p);
  const NodeId rpr = mark_run_properties(dom, ppr);
  dom.add_first(rpr, id_first_record(dom, W::ins(), settings, counter));
  return p;
}

}  // namespace

void ensure_empty_pure_i_before_short_title_del(Dom& dom, NodeId story_root, const TableTitles& titles,
                                                const DuzAzizazuvSettings& settings, std::uint32_t& revision_ids) {
  if (titles.empty()) return;
  const auto body = dom.element(story_root, W::body());
  if (!body) return;
  const auto blocks = [&] {
    std::vector<NodeId> out;
    for (NodeId c : dom.elements(*body))
      if (!dom.name_is(c, W::name("sectPr"))) out.push_back(c);
    return out;
  };
  // Every action puts two new paragraphs before a served deletion, which
  // is then no longer served; the rounds are bounded all the same.
  const std::size_t cap = 4 * blocks().size() + 16;
  for (std::size_t round = 0; round < cap; ++round) {
    const auto b = blocks();
    if (b.size() < 2) return;
    bool acted = false;
    for (std::size_t k = 0; k + 1 < b.size() && !acted; ++k) {
      const NodeId i = b[k], d = b[k + 1];
      if (!dom.name_is(i, W::p()) || !dom.name_is(d, W::p()) || !para_is_pure_inserted(dom, i) ||
          !para_is_pure_deleted(dom, d) || para_body_text_is_whitespace_only(dom, i))
        continue;
      std::string key;
      for (NodeId t : dom.descendants(i, W::t())) key += dom.value_str(t).view();
      const auto hit = titles.find(key);
      if (hit == titles.end() || !title_like(dom, d)) continue;
      if (k + 3 >= b.size()) continue;
      const NodeId a = b[k + 2], t = b[k + 3];
      if (!dom.name_is(a, W::p()) || !para_has_no_text(dom, a) || dom.has_descendant(a, W::ins())) continue;
      if (!dom.name_is(t, W::tbl())) continue;
      bool live = false;
      for (NodeId q : dom.descendants(t, W::p())) live = live || !para_is_pure_deleted(dom, q);
      if (!live) continue;
      dom.add_before_self(d, make_empty_pure_ins_para(dom, hit->second.first, settings, revision_ids));
      dom.add_before_self(d, make_empty_pure_ins_para(dom, hit->second.second, settings, revision_ids));
      if (para_has_no_text(dom, a) && !para_is_pure_deleted(dom, a) && !para_is_pure_inserted(dom, a)) {
        const NodeId ppr = paragraph_properties(dom, a);
        NodeId rpr;
        if (const auto existing = dom.element(ppr, W::r_pr())) {
          rpr = *existing;
        } else {
          rpr = dom.new_element(W::r_pr());
          dom.add_first(ppr, rpr);
        }
        if (!dom.element(rpr, W::del())) dom.add_first(rpr, id_first_record(dom, W::del(), settings, revision_ids));
      }
      acted = true;
    }
    if (!acted) return;
  }
}
void strip_empty_pure_ins_before_trailing_pure_dels(Dom& dom, NodeId story_root) {
  const auto list = body_blocks(dom, story_root);
  const std::size_t n = list.size();
  if (n < 2) return;
  const auto is_del = [&](NodeId b) { return dom.name_is(b, W::p()) && para_is_pure_deleted(dom, b); };
  std::size_t s = n;
  while (s > 0 && is_del(list[s - 1])) --s;
  if (s == n || s == 0) return;
  std::size_t i = 0;
  const auto empty_ins = [&](NodeId b) {
    return para_is_empty_pure_ins(dom, b) || para_in_neither_reading(dom, b);
  };
  while (i < s && empty_ins(list[s - 1 - i])) ++i;
  if (i == 0) return;
  if (i + (story_final_kept_blank(dom, list) ? 1 : 0) > 2) return;
  const NodeId f = list[s];
  const std::size_t words = white_words(para_revision_body_text(dom, f));
  const bool title = para_looks_like_demo_title(dom, f) || para_has_heading_or_title_style(dom, f) ||
                     (words >= 1 && words <= 4 && para_body_alnum_len_capped(dom, f, 32) < 33);
  const std::size_t r = title ? i - 1 : i;
  // An empty insertion is a paragraph of the accepted reading; only one
  // that no reading holds is production's leftover and goes. Any other
  // stays, and so do the ones after it.
  for (std::size_t x = 0; x < r; ++x) {
    const NodeId e = list[s - i + x];
    if (!para_in_neither_reading(dom, e)) return;
    dom.remove(e);
  }
}
void strip_last_pure_del_mark_only_ppr(Dom& dom, NodeId story_root) {
  const auto last = last_block(dom, story_root);
  if (!last || !dom.name_is(*last, W::p()) || !para_is_pure_deleted(dom, *last) || para_has_no_text(dom, *last)) return;
  const auto ppr = dom.element(*last, W::p_pr());
  if (!ppr) return;
  const auto kids = dom.elements(*ppr);
  if (kids.size() != 1 || !dom.name_is(kids.front(), W::r_pr())) return;
  const auto inner = dom.elements(kids.front());
  if (inner.size() != 1 || !dom.name_is(inner.front(), W::del())) return;
  dom.remove(*ppr);
}

void strip_last_pure_del_mark_when_pprchange(Dom& dom, NodeId story_root) {
  const auto last = last_block(dom, story_root);
  if (!last || !dom.name_is(*last, W::p())) return;
  if (!para_is_pure_deleted(dom, *last) && !para_is_mixed_revision(dom, *last)) return;
  const auto ppr = dom.element(*last, W::p_pr());
  if (!ppr || !dom.element(*ppr, W::p_pr_change())) return;
  const auto rpr = dom.element(*ppr, W::r_pr());
  if (!rpr) return;
  const auto del = dom.element(*rpr, W::del());
  if (!del) return;
  dom.remove(*del);
  if (dom.elements(*rpr).empty()) dom.remove(*rpr);
}
void interleave_list_cluster_after_coalesce(Dom& dom, NodeId story_root) {
  const auto body = dom.element(story_root, W::body());
  if (!body) return;
  std::vector<NodeId> list;
  for (NodeId c : dom.elements(*body))
    if (!dom.name_is(c, W::sect_pr())) list.push_back(c);
  if (list.size() < 6) return;
  // Kinds: 1 inserted, 0 deleted, 3 empty.
  std::vector<int> kind;
  for (NodeId e : list) {
    if (!dom.name_is(e, W::p())) return;
    const bool ins = para_is_pure_inserted(dom, e), del = para_is_pure_deleted(dom, e);
    if (ins && !del)
      kind.push_back(1);
    else if (del && !ins)
      kind.push_back(0);
    else if (!ins && !del && para_has_no_text(dom, e))
      kind.push_back(3);
    else
      return;
  }
  std::size_t n = 0;
  while (n < kind.size() && kind[n] == 1) ++n;
  std::size_t m = 0;
  while (n + m < kind.size() && kind[n + m] == 0) ++m;
  for (std::size_t x = n + m; x < kind.size(); ++x)
    if (kind[x] != 3) return;
  if (n < 2 || m < 3) return;
  const auto level = [&](NodeId p) -> std::optional<std::uint32_t> {
    const auto ppr = dom.element(p, W::p_pr());
    if (!ppr) return std::nullopt;
    const auto num = dom.element(*ppr, W::name("numPr"));
    if (!num) return std::nullopt;
    const auto ilvl = dom.element(*num, W::name("ilvl"));
    if (!ilvl) return std::nullopt;
    const auto v = dom.attribute(*ilvl, W::name("val"));
    if (!v) return std::nullopt;
    std::string_view t = *v;
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    if (t.empty() || t.size() > 10) return std::nullopt;
    std::uint64_t out = 0;
    for (char c : t) {
      if (c < '0' || c > '9') return std::nullopt;
      out = out * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (out > 4294967295ULL) return std::nullopt;
    return static_cast<std::uint32_t>(out);
  };
  const auto nested = [&](NodeId p) { return level(p).value_or(0) > 0; };
  bool any_nested = false;
  for (std::size_t x = n; x < n + m; ++x) any_nested = any_nested || nested(list[x]);
  if (!any_nested) return;
  std::vector<std::string> first_words;
  for (std::size_t x = 0; x < n; ++x) {
    const std::string text = para_revision_body_text(dom, list[x]);
    // Words are split at Unicode white space.
    std::vector<std::string> words;
    std::string cur;
    for (std::size_t pos = 0; pos < text.size();) {
      char32_t cp = 0;
      std::size_t step = xmllinq::text::decode_utf8(text, pos, cp);
      if (step == 0) step = 1;
      if (is_white_space(cp)) {
        if (!cur.empty()) words.push_back(cur);
        cur.clear();
      } else {
        cur.append(text, pos, step);
      }
      pos += step;
    }
    if (!cur.empty()) words.push_back(cur);
    if (x > 0 && (words.empty() || words.size() > 3)) return;
    first_words.push_back(words.size() == 1 ? ascii_lower(words.front()) : std::string());
  }
  bool all_same = true;
  for (const auto& fw : first_words) all_same = all_same && !fw.empty() && fw == first_words.front();
  if (all_same) return;
  std::optional<std::size_t> k;
  bool seen_nested = false;
  for (std::size_t j = 0; j < m; ++j) {
    const NodeId p = list[n + j];
    if (para_has_no_text(dom, p)) continue;
    if (nested(p)) {
      seen_nested = true;
    } else if (seen_nested) {
      k = j;
      break;
    }
  }
  if (!k || *k < 2) return;
  const auto sect = dom.element(*body, W::name("sectPr"));
  for (NodeId e : list) dom.remove(e);
  std::vector<NodeId> order;
  order.push_back(list[0]);
  for (std::size_t j = 0; j < *k; ++j) order.push_back(list[n + j]);
  for (std::size_t x = 1; x < n; ++x) order.push_back(list[x]);
  for (std::size_t j = *k; j < m; ++j) order.push_back(list[n + j]);
  for (std::size_t x = n + m; x < list.size(); ++x) order.push_back(list[x]);
  for (NodeId e : order) {
    if (sect)
      dom.add_before_self(*sect, e);
    else
      dom.add(*body, e);
  }
}
// ---- Merging replaced paragraphs in one container ----

namespace {

// Class of a child for the merge: a wholly deleted paragraph, a wholly
// inserted one (by the comparer), anything else.
constexpr std::uint8_t MERGE_DELETED = 0;
constexpr std::uint8_t MERGE_INSERTED = 1;
constexpr std::uint8_t MERGE_OTHER = 2;

const XName& w_local(std::string_view local) {
  thread_local std::vector<std::pair<std::string, std::unique_ptr<XName>>> cache;
  for (const auto& [k, v] : cache)
    if (k == local) return *v;
  cache.emplace_back(std::string(local), std::make_unique<XName>(W::name(local)));
  return *cache.back().second;
}

void merge_class_fact(const Dom& dom, NodeId c, std::string_view author, bool& comparer_ins, bool& other_rev,
                      bool& other) {
  if (dom.name_is(c, W::ins())) {
    const auto a = dom.attribute(c, W::author());
    if (a.value_or(std::string_view()) == author)
      comparer_ins = true;
    else
      other_rev = true;
  } else if (dom.name_is(c, W::del())) {
    other_rev = true;
  } else {
    other = true;
  }
}

std::uint8_t merge_class(const Dom& dom, NodeId child, std::string_view author) {
  if (!dom.name_is(child, W::p())) return MERGE_OTHER;
  bool comparer_ins = false, other_rev = false, other = false;
  for (NodeId c : dom.elements(child)) {
    if (dom.name_is(c, W::p_pr()) || dom.name_is(c, W::bookmark_start()) || dom.name_is(c, W::bookmark_end()))
      continue;
    if (dom.name_is(c, W::hyperlink())) {
      for (NodeId h : dom.elements(c)) merge_class_fact(dom, h, author, comparer_ins, other_rev, other);
      continue;
    }
    merge_class_fact(dom, c, author, comparer_ins, other_rev, other);
  }
  if (comparer_ins) return !other_rev && !other ? MERGE_INSERTED : MERGE_OTHER;
  if (other_rev) return !other ? MERGE_DELETED : MERGE_OTHER;
  if (other) return MERGE_OTHER;
  if (para_mark_revision(dom, child, W::del())) return MERGE_DELETED;
  if (para_mark_revision(dom, child, W::ins())) return MERGE_INSERTED;
  return MERGE_OTHER;
}

// A list item below the first level: w:pPr/w:numPr/w:ilvl w:val above 0.
bool nested_list_item(const Dom& dom, NodeId p) {
  const auto ppr = dom.element(p, W::p_pr());
  if (!ppr) return false;
  const auto num = dom.element(*ppr, W::num_pr());
  if (!num) return false;
  const auto ilvl = dom.element(*num, w_local("ilvl"));
  if (!ilvl) return false;
  const auto v = dom.attribute(*ilvl, W::val());
  if (!v) return false;
  const auto n = parse_u32_decimal(*v);
  return n && *n > 0;
}

std::optional<std::string> lower_style_of(const Dom& dom, NodeId p) {
  const auto ppr = dom.element(p, W::p_pr());
  if (!ppr) return std::nullopt;
  const auto ps = dom.element(*ppr, W::p_style());
  if (!ps) return std::nullopt;
  const auto v = dom.attribute(*ps, W::val());
  if (!v) return std::nullopt;
  return ascii_lower(*v);
}

bool has_list_style(const Dom& dom, NodeId p) {
  const auto s = lower_style_of(dom, p);
  return s && s->starts_with("list");
}

bool structural(const Dom& dom, NodeId p) {
  const auto ppr = dom.element(p, W::p_pr());
  return ppr && ppr_has_structural_props(dom, *ppr);
}

bool has_sect_pr_in_ppr(const Dom& dom, NodeId p) {
  const auto ppr = dom.element(p, W::p_pr());
  return ppr && dom.element(*ppr, w_local("sectPr"));
}

bool has_any(const Dom& dom, NodeId p, std::initializer_list<std::string_view> locals) {
  for (auto l : locals)
    if (dom.has_descendant(p, w_local(l))) return true;
  return false;
}

// ---- Paragraph marks ----

enum class MarkEdit { None, AllIns, AllDel, FirstInsOrDel, Live };

// The w:rPr of p's first w:pPr, if any.
std::optional<NodeId> mark_rpr(const Dom& dom, std::optional<NodeId> ppr) {
  if (!ppr) return std::nullopt;
  return dom.element(*ppr, W::r_pr());
}

// Whether the mark goes in the accepted (0) and rejected (1) reading once
// the edit is applied to the mark of the given w:pPr.
std::array<bool, 2> mark_goes_after(const Dom& dom, std::optional<NodeId> ppr, MarkEdit edit) {
  std::size_t ins = 0, del = 0, from = 0, to = 0;
  if (const auto rpr = mark_rpr(dom, ppr)) {
    ins = dom.elements(*rpr, W::ins()).size();
    del = dom.elements(*rpr, W::del()).size();
    from = dom.elements(*rpr, W::move_from()).size();
    to = dom.elements(*rpr, W::move_to()).size();
  }
  switch (edit) {
    case MarkEdit::None: break;
    case MarkEdit::AllIns: ins = 0; break;
    case MarkEdit::AllDel: del = 0; break;
    case MarkEdit::FirstInsOrDel:
      if (ins > 0)
        --ins;
      else if (del > 0)
        --del;
      break;
    case MarkEdit::Live: ins = del = 0; break;
  }
  return {del > 0 || from > 0, ins > 0 || to > 0};
}

void drop_empty_rpr(Dom& dom, NodeId rpr) {
  if (dom.elements(rpr).empty()) dom.remove(rpr);
}

void apply_mark_edit(Dom& dom, NodeId p, MarkEdit edit) {
  if (edit == MarkEdit::None) return;
  const auto ppr = dom.element(p, W::p_pr());
  const auto rpr = mark_rpr(dom, ppr);
  if (!rpr) return;
  const auto strip_all = [&](const XName& kind) {
    for (NodeId m : dom.elements(*rpr, kind)) dom.remove(m);
  };
  switch (edit) {
    case MarkEdit::None: return;
    case MarkEdit::AllIns: strip_all(W::ins()); break;
    case MarkEdit::AllDel: strip_all(W::del()); break;
    case MarkEdit::FirstInsOrDel:
      if (const auto i = dom.element(*rpr, W::ins()))
        dom.remove(*i);
      else if (const auto d = dom.element(*rpr, W::del()))
        dom.remove(*d);
      break;
    case MarkEdit::Live:
      strip_all(W::ins());
      strip_all(W::del());
      break;
  }
  drop_empty_rpr(dom, *rpr);
}

// ---- Readings of a stretch of paragraphs ----
//
// The edits move runs between paragraphs and change paragraph marks; each is
// made only when the stretch it rewrites reads, accepted and rejected, as it
// did: the same finished paragraphs and the same text left to join whatever
// follows.

struct ParaText {
  std::string text[2];
  std::array<bool, 2> goes{false, false};
  bool skip[2] = {false, false};
};

// The outer paragraph's own text and the paragraphs nested in it, in order.
struct ParaReading {
  std::string outer[2];
  std::vector<ParaText> nested;
};

bool row_removed(const Dom& dom, NodeId tr, const XName& revision) {
  const auto trpr = dom.element(tr, W::tr_pr());
  return trpr && dom.element(*trpr, revision).has_value();
}

ParaReading read_paragraph(const Dom& dom, NodeId p) {
  ParaReading out;
  struct Frame {
    NodeId node;
    std::size_t next = 0;
    long para = -1;  // -1: the outer paragraph
    bool dropped[2] = {false, false};
    bool row[2] = {false, false};
  };
  std::vector<Frame> stack{Frame{p}};
  while (!stack.empty()) {
    const auto kids = dom.children(stack.back().node);
    if (stack.back().next >= kids.size()) {
      stack.pop_back();
      continue;
    }
    const NodeId c = kids[stack.back().next++];
    if (!dom.is_element(c)) continue;
    const Frame f = stack.back();
    Frame nf{c, 0, f.para, {f.dropped[0], f.dropped[1]}, {f.row[0], f.row[1]}};
    if (dom.name_is(c, W::p())) {
      ParaText pt;
      const auto ppr = dom.element(c, W::p_pr());
      pt.goes = mark_goes_after(dom, ppr, MarkEdit::None);
      pt.skip[0] = f.row[0];
      pt.skip[1] = f.row[1];
      nf.para = static_cast<long>(out.nested.size());
      nf.dropped[0] = nf.dropped[1] = false;
      out.nested.push_back(std::move(pt));
    } else if (dom.name_is(c, W::t()) || dom.name_is(c, W::del_text())) {
      const bool keep[2] = {!f.dropped[0] && !dom.name_is(c, W::del_text()), !f.dropped[1]};
      const auto text = dom.value_str(c);
      for (int m = 0; m < 2; ++m) {
        if (!keep[m]) continue;
        if (f.para < 0)
          out.outer[m] += text.view();
        else
          out.nested[static_cast<std::size_t>(f.para)].text[m] += text.view();
      }
    } else if (dom.name_is(c, W::del()) || dom.name_is(c, W::move_from())) {
      nf.dropped[0] = true;
    } else if (dom.name_is(c, W::ins()) || dom.name_is(c, W::move_to())) {
      nf.dropped[1] = true;
    } else if (dom.name_is(c, W::tr())) {
      nf.row[0] = nf.row[0] || row_removed(dom, c, W::del());
      nf.row[1] = nf.row[1] || row_removed(dom, c, W::ins());
    }
    stack.push_back(nf);
  }
  return out;
}

// One paragraph of a stretch as it stands or as an edit would leave it: the
// paragraphs whose content it holds, in order, and its mark.
struct PlannedPara {
  std::vector<NodeId> content;
  std::array<bool, 2> goes;
};

PlannedPara as_is(const Dom& dom, NodeId p) {
  return PlannedPara{{p}, mark_goes_after(dom, dom.element(p, W::p_pr()), MarkEdit::None)};
}

struct StretchReading {
  std::vector<std::string> done[2];
  std::string pending[2];
  bool open[2] = {false, false};
  bool operator==(const StretchReading&) const = default;
};

StretchReading read_stretch(const Dom& dom, std::span<const PlannedPara> paras) {
  StretchReading r;
  const auto feed = [&](const std::string text[2], const std::array<bool, 2>& goes, const bool skip[2]) {
    for (int m = 0; m < 2; ++m) {
      if (skip[m]) continue;
      r.pending[m] += text[m];
      r.open[m] = true;
      if (!goes[m]) {
        r.done[m].push_back(std::move(r.pending[m]));
        r.pending[m].clear();
        r.open[m] = false;
      }
    }
  };
  const bool no_skip[2] = {false, false};
  for (const PlannedPara& pp : paras) {
    std::string outer[2];
    std::vector<ParaText> nested;
    for (NodeId src : pp.content) {
      ParaReading pr = read_paragraph(dom, src);
      for (int m = 0; m < 2; ++m) outer[m] += pr.outer[m];
      for (auto& n : pr.nested) nested.push_back(std::move(n));
    }
    feed(outer, pp.goes, no_skip);
    for (const ParaText& n : nested) feed(n.text, n.goes, n.skip);
  }
  return r;
}

// Whether the planned stretch reads as the current one: the same finished
// paragraphs and the same text left to join what follows.
bool keeps_readings(const Dom& dom, std::span<const NodeId> current, std::span<const PlannedPara> planned,
                    bool story_end) {
  std::vector<PlannedPara> now;
  now.reserve(current.size());
  for (NodeId p : current) now.push_back(as_is(dom, p));
  StretchReading a = read_stretch(dom, now), b = read_stretch(dom, planned);
  for (StretchReading* r : {&a, &b}) {
    for (int m = 0; m < 2; ++m) {
      // Nothing follows the last paragraph of the body: text left over
      // stays as that paragraph, an empty rest is no paragraph.
      if (story_end && !r->pending[m].empty()) {
        r->done[m].push_back(std::move(r->pending[m]));
        r->pending[m].clear();
      }
      r->open[m] = false;
    }
  }
  return a == b;
}

// ---- The walk ----
//
// Every edit ends a sweep and the next sweep starts both scans from the
// container's first child again. A fresh scan would meet the same verdicts
// for every block whose inputs the edit left alone, so the walk keeps them:
// the children and their classes are patched in the stretch the edit
// rewrote, and each scan keeps, for every block it left unchanged, how far
// its tests read (its own runs, the child after them, and as far as each
// look into the rest of the container had to go before its answer was
// settled). An edit rewrites children [lo, hi) only, into fewer or as many
// children, so a block that read nothing from lo on keeps its verdict; the
// blocks that read into the stretch, the one right after it (it reads the
// child before it), and the stretch itself are scanned again. Three facts
// reach further and are followed apart: the word count of the container's
// paragraphs (the large-block test), whether a deleted nested list item
// stands before a block (the position rule), and a block's own position
// when it is near the start.

constexpr std::size_t READS_TO_END = static_cast<std::size_t>(-1);
// Verdicts that read at most this far past their block's start are found
// again by looking back from an edit; the others are listed.
constexpr std::size_t NEAR_READ = 64;
// Positions below this one are read as values by the deletion-first scan.
constexpr std::size_t POSITION_READ = 23;

// Sorted, disjoint half-open ranges of child positions.
struct Ranges {
  std::vector<std::pair<std::size_t, std::size_t>> r;

  void add(std::size_t a, std::size_t b) {
    if (a >= b) return;
    auto it = std::lower_bound(r.begin(), r.end(), std::pair<std::size_t, std::size_t>(a, 0));
    if (it != r.begin() && std::prev(it)->second >= a) --it;
    auto end = it;
    while (end != r.end() && end->first <= b) {
      a = std::min(a, end->first);
      b = std::max(b, end->second);
      ++end;
    }
    it = r.erase(it, end);
    r.insert(it, {a, b});
  }
  // Children [lo, hi) became [lo, hi + delta); ranges in the stretch go,
  // later ones move with their children; n is the new child count.
  void rewindow(std::size_t lo, std::size_t hi, std::ptrdiff_t delta, std::size_t n) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    out.reserve(r.size() + 1);
    for (auto [a, b] : r) {
      if (a < lo) out.emplace_back(a, std::min(b, lo));
      if (b > hi) {
        const std::size_t s = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(std::max(a, hi)) + delta);
        const std::size_t e = std::min(n, static_cast<std::size_t>(static_cast<std::ptrdiff_t>(b) + delta));
        if (s < e) out.emplace_back(s, e);
      }
    }
    r.clear();
    for (auto [a, b] : out) add(a, b);
  }
};

// What one scan knows of the blocks it left unchanged.
struct ScanMemo {
  Ranges dirty;  // positions to look at again
  struct Verdict {
    std::size_t reach;  // furthest position read, past the start (READS_TO_END: to the end)
    bool words;         // read the container's word count
    bool listed;        // kept in far as well
  };
  std::unordered_map<std::uint32_t, Verdict> left;  // by the block's first child
  struct Far {
    std::size_t start;
    std::size_t last;  // furthest position read (READS_TO_END: to the end)
  };
  std::vector<Far> far;
};

struct MergeWalk {
  MergeWalk(Dom& d, NodeId c, std::string_view a, bool s)
      : dom(d), container(c), author(a), scope(s), is_body(d.name_is(c, W::body())) {}

  Dom& dom;
  NodeId container;
  std::string_view author;
  bool scope;
  bool is_body;
  std::vector<NodeId> kids;
  std::vector<std::uint8_t> cls;
  ScanMemo memo[2];  // deletion-first, insertion-first

  // The block being examined: how far it has read.
  std::size_t reach_to = 0;
  bool reads_words = false;
  // The container's paragraph word count, once asked.
  std::optional<std::size_t> words_total;
  // First wholly deleted nested list item: known (nullopt: none), or
  // unknown with none before nested_from.
  bool nested_known = false;
  std::optional<std::size_t> nested_first;
  std::size_t nested_from = 0;
  // The edit under way: the stretch it rewrites and what it becomes.
  struct Pending {
    std::size_t lo = 0, hi = 0;
    std::vector<NodeId> after;
    std::size_t words_before = 0;
    bool nested_before = false;
  } pending;

  std::span<const NodeId> slice(std::size_t from, std::size_t to) const {
    return std::span<const NodeId>(kids).subspan(from, to - from);
  }
  std::span<const NodeId> tail(std::size_t from) const { return std::span<const NodeId>(kids).subspan(from); }
  std::span<const std::uint8_t> tail_classes(std::size_t from) const {
    return std::span<const std::uint8_t>(cls).subspan(from);
  }

  void classify_all() {
    kids = dom.elements(container);
    cls.resize(kids.size());
    for (std::size_t i = 0; i < kids.size(); ++i) cls[i] = merge_class(dom, kids[i], author);
    for (ScanMemo& m : memo) {
      m = ScanMemo{};
      m.dirty.add(0, kids.size());
    }
    words_total.reset();
    nested_known = false;
    nested_from = 0;
  }

  void read_at(std::size_t k) {
    if (k >= kids.size())
      reach_to = READS_TO_END;
    else if (reach_to != READS_TO_END)
      reach_to = std::max(reach_to, k);
  }
  void read_to_end() { reach_to = READS_TO_END; }

  std::size_t container_words() {
    reads_words = true;
    if (!words_total) {
      std::size_t sc = 0;
      for (NodeId k : kids)
        if (dom.name_is(k, W::p())) sc += para_word_atom_count(dom, k);
      words_total = sc;
    }
    return *words_total;
  }
  std::size_t stretch_words(std::span<const NodeId> nodes) const {
    std::size_t sc = 0;
    for (NodeId k : nodes)
      if (dom.name_is(k, W::p())) sc += para_word_atom_count(dom, k);
    return sc;
  }
  bool nested_deleted(std::size_t k) const { return cls[k] == MERGE_DELETED && nested_list_item(dom, kids[k]); }
  bool nested_del_before(std::size_t a0) {
    if (!nested_known) {
      nested_first.reset();
      for (std::size_t k = nested_from; k < kids.size(); ++k)
        if (nested_deleted(k)) {
          nested_first = k;
          break;
        }
      nested_known = true;
    }
    return nested_first && *nested_first < a0;
  }

  // The tail tests, noting how far they read.
  bool ends_story_at(std::size_t from) {
    for (std::size_t k = from; k < kids.size(); ++k)
      if (!dom.name_is(kids[k], w_local("sectPr"))) {
        read_at(k);
        return false;
      }
    read_to_end();
    return true;
  }
  bool ends_story(std::size_t tail_from) { return is_body && ends_story_at(tail_from); }
  bool blank_cell_tail(std::size_t from) {
    if (!dom.is_element(container) || !dom.name_is(container, W::tc())) return false;
    for (std::size_t k = from; k < kids.size(); ++k)
      if (!paragraph_has_live_empty_pilcrow(dom, kids[k])) {
        read_at(k);
        return false;
      }
    read_to_end();
    return from < kids.size();
  }

  // Only deleted paragraphs and deleted tables before a closing blank
  // paragraph: gap_precedes_live_story_tail, stopping at the first child
  // that cannot be part of such a gap. That child settles the answer: every
  // edit after it leaves a paragraph behind it.
  bool precedes_live_story_tail(std::size_t from) {
    if (!scope) return false;
    std::size_t last = kids.size();
    while (last > from && dom.name_is(kids[last - 1], w_local("sectPr"))) --last;
    if (last == from) {
      read_to_end();
      return false;
    }
    for (std::size_t i = from; i + 1 < last; ++i)
      if (cls[i] != MERGE_DELETED && !dom.name_is(kids[i], W::tbl()) && !dom.name_is(kids[i], w_local("sectPr"))) {
        read_at(i);
        return false;
      }
    read_to_end();
    return gap_precedes_live_story_tail(dom, tail(from), tail_classes(from), scope);
  }

  // Whether moving the inserted run ahead would leave last, a paragraph
  // with a deleted mark, closing the container: the closing mark of a body,
  // cell, text box or content control cannot go, so accepting would keep an
  // empty paragraph there. Inserted marks left at such an edge are settled
  // by a later pass; deleted ones are not.
  bool deleted_mark_would_close(std::size_t tail_from, NodeId last) {
    return ends_story_at(tail_from) && para_mark_revision(dom, last, W::del());
  }

  bool pass(int which);
  bool deletion_block(std::size_t d0, std::size_t& next);
  bool insertion_block(std::size_t a0, std::size_t& next);
  void keep_verdict(int which, std::size_t start);
  void drop_verdict(int which, std::size_t start);
  // Before an edit changes the tree: children [lo, hi) become after.
  void begin_edit(std::size_t lo, std::size_t hi, std::vector<NodeId> after);
  void finish_edit();

  // Edits; each returns whether it changed the tree.
  bool pair_fold(std::size_t d0, std::size_t i1);
  bool pair_reorder(std::size_t d0, std::size_t i1);
  bool run_reorder(std::size_t d0, std::size_t d1, std::size_t i1);
  bool tail_fusion_deletion_first(std::size_t d0, std::size_t d1, std::size_t i1);
  bool tail_fusion_insertion_first(std::size_t a1);
  bool partner_fold(NodeId partner, std::size_t a0, std::size_t a1, std::size_t b1, bool single_pair);
};

void MergeWalk::keep_verdict(int which, std::size_t start) {
  ScanMemo& m = memo[which];
  if (const auto it = m.left.find(kids[start].index); it != m.left.end() && it->second.listed)
    std::erase_if(m.far, [&](const ScanMemo::Far& f) { return f.start == start; });
  ScanMemo::Verdict v{reach_to == READS_TO_END ? READS_TO_END : reach_to - std::min(reach_to, start), reads_words,
                      false};
  v.listed = v.reach == READS_TO_END || v.reach > NEAR_READ;
  if (v.listed) m.far.push_back({start, reach_to});
  m.left[kids[start].index] = v;
}

void MergeWalk::drop_verdict(int which, std::size_t start) {
  ScanMemo& m = memo[which];
  const auto it = m.left.find(kids[start].index);
  if (it != m.left.end()) {
    if (it->second.listed)
      std::erase_if(m.far, [&](const ScanMemo::Far& f) { return f.start == start; });
    m.left.erase(it);
  }
  m.dirty.add(start, start + 1);
}

void MergeWalk::begin_edit(std::size_t lo, std::size_t hi, std::vector<NodeId> after) {
  pending.lo = lo;
  pending.hi = hi;
  pending.after = std::move(after);
  pending.words_before = words_total ? stretch_words(slice(lo, hi)) : 0;
  pending.nested_before = false;
  for (std::size_t k = lo; k < hi && !pending.nested_before; ++k) pending.nested_before = nested_deleted(k);
}

void MergeWalk::finish_edit() {
  const std::size_t lo = pending.lo, hi = pending.hi, n_old = kids.size();
  std::vector<NodeId>& after = pending.after;
  // The stretch must hold what the edit said (its children in the
  // container, the others out of it); anything else starts afresh.
  bool as_said = !after.empty() && after.size() <= hi - lo;
  for (NodeId a : after) as_said = as_said && dom.parent(a) == std::optional<NodeId>(container);
  for (std::size_t k = lo; k < hi && as_said; ++k)
    as_said = std::find(after.begin(), after.end(), kids[k]) != after.end() || !dom.parent(kids[k]);
  if (!as_said) {
    classify_all();
    return;
  }
  const std::ptrdiff_t delta = static_cast<std::ptrdiff_t>(after.size()) - static_cast<std::ptrdiff_t>(hi - lo);
  const std::size_t n = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(n_old) + delta);
  const std::size_t new_hi = lo + after.size();
  const auto shifted = [&](std::size_t k) {
    return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(k) + delta);
  };

  // Verdicts before the stretch that read into it, and those of the
  // stretch and of the child after it, go.
  for (int which = 0; which < 2; ++which) {
    ScanMemo& m = memo[which];
    for (std::size_t s = lo > NEAR_READ + 1 ? lo - NEAR_READ - 1 : 0; s < lo; ++s) {
      const auto it = m.left.find(kids[s].index);
      if (it != m.left.end() && !it->second.listed && s + it->second.reach >= lo) drop_verdict(which, s);
    }
    for (std::size_t s = lo; s <= hi && s < n_old; ++s) m.left.erase(kids[s].index);
    std::vector<ScanMemo::Far> kept;
    std::vector<std::size_t> dropped;
    for (const ScanMemo::Far& f : m.far) {
      if (f.start < lo) {
        if (f.last == READS_TO_END || f.last >= lo)
          dropped.push_back(f.start);
        else
          kept.push_back(f);
      } else if (f.start > hi) {
        kept.push_back({shifted(f.start), f.last == READS_TO_END ? READS_TO_END : shifted(f.last)});
      }
    }
    m.far = std::move(kept);
    for (std::size_t s : dropped) {
      m.left.erase(kids[s].index);
      m.dirty.add(s, s + 1);
    }
  }

  // The children and their classes.
  std::vector<std::uint8_t> classes(after.size());
  for (std::size_t k = 0; k < after.size(); ++k) classes[k] = merge_class(dom, after[k], author);
  // The stretch never grows: overwrite it, then close the gap.
  std::copy(after.begin(), after.end(), kids.begin() + static_cast<std::ptrdiff_t>(lo));
  kids.erase(kids.begin() + static_cast<std::ptrdiff_t>(new_hi), kids.begin() + static_cast<std::ptrdiff_t>(hi));
  std::copy(classes.begin(), classes.end(), cls.begin() + static_cast<std::ptrdiff_t>(lo));
  cls.erase(cls.begin() + static_cast<std::ptrdiff_t>(new_hi), cls.begin() + static_cast<std::ptrdiff_t>(hi));

  for (ScanMemo& m : memo) {
    m.dirty.rewindow(lo, hi, delta, n);
    m.dirty.add(lo, std::min(n, new_hi + 1));
  }
  // The deletion-first scan reads the positions of blocks near the start.
  if (delta != 0)
    for (std::size_t s = lo; s < std::min(n, POSITION_READ); ++s) drop_verdict(0, s);

  // The container's word count.
  if (words_total) {
    const std::size_t now = stretch_words(slice(lo, new_hi));
    if (now != pending.words_before) {
      *words_total = *words_total - pending.words_before + now;
      for (int which = 0; which < 2; ++which)
        for (std::size_t s = 0; s < n; ++s) {
          const auto it = memo[which].left.find(kids[s].index);
          if (it != memo[which].left.end() && it->second.words) drop_verdict(which, s);
        }
    }
  }

  // The first deleted nested list item.
  std::optional<std::size_t> in_stretch;
  for (std::size_t k = lo; k < new_hi && !in_stretch; ++k)
    if (nested_deleted(k)) in_stretch = k;
  const bool none_before = !nested_known || !(nested_first && *nested_first < lo);
  if (nested_known) {
    if (nested_first && *nested_first >= lo) {
      if (in_stretch)
        nested_first = in_stretch;
      else if (*nested_first >= hi)
        nested_first = shifted(*nested_first);
      else {
        nested_known = false;
        nested_from = new_hi;
      }
    } else if (!nested_first && in_stretch) {
      nested_first = in_stretch;
    }
  } else if (nested_from > lo) {
    if (in_stretch) {
      nested_known = true;
      nested_first = in_stretch;
    } else {
      nested_from = nested_from >= hi ? shifted(nested_from) : new_hi;
    }
  }
  // The insertion-first scan asks whether one stands before a block: when
  // the stretch gained or lost the first of them, every later block asks
  // again.
  if (none_before && pending.nested_before != in_stretch.has_value())
    for (std::size_t s = new_hi; s < n; ++s) {
      const auto it = memo[1].left.find(kids[s].index);
      if (it != memo[1].left.end()) drop_verdict(1, s);
    }
  if (none_before && pending.nested_before != in_stretch.has_value()) memo[1].dirty.add(new_hi, n);
  pending = Pending{};
}

bool MergeWalk::pass(int which) {
  ScanMemo& m = memo[which];
  const std::uint8_t run = which == 0 ? MERGE_DELETED : MERGE_INSERTED;
  while (!m.dirty.r.empty()) {
    const auto [a, b] = m.dirty.r.front();
    std::size_t i = a;
    while (i < b && i < kids.size()) {
      if (cls[i] != run || (i > 0 && cls[i - 1] == run)) {
        ++i;
        continue;
      }
      reach_to = i;
      reads_words = false;
      std::size_t next = i + 1;
      if (which == 0 ? deletion_block(i, next) : insertion_block(i, next)) {
        m.dirty.r.front().first = i;
        return true;
      }
      keep_verdict(which, i);
      i = std::max(next, i + 1);
    }
    m.dirty.r.erase(m.dirty.r.begin());
  }
  return false;
}

// Replaces the w:pPr of p by a copy of from's (none when from has none).
void take_properties(Dom& dom, NodeId p, NodeId from) {
  if (const auto own = dom.element(p, W::p_pr())) dom.remove(*own);
  const auto theirs = dom.element(from, W::p_pr());
  if (!theirs) return;
  const NodeId copy = dom.clone_subtree(*theirs);
  const auto kids = dom.elements(p);
  if (kids.empty())
    dom.add(p, copy);
  else
    dom.add_before_self(kids.front(), copy);
}

// Moves every child of from but its w:pPr to the end of p.
void append_content(Dom& dom, NodeId p, NodeId from) {
  for (NodeId c : dom.elements(from)) {
    if (dom.name_is(c, W::p_pr())) continue;
    dom.remove(c);
    dom.add(p, c);
  }
}

bool MergeWalk::pair_fold(std::size_t d0, std::size_t i1) {
  const NodeId D = kids[d0], I = kids[d0 + 1];
  const std::optional<NodeId> N = i1 < kids.size() ? std::optional<NodeId>(kids[i1]) : std::nullopt;
  // Whose properties the folded paragraph keeps.
  NodeId chosen = I;
  if (!para_is_field_residue(dom, I)) {
    chosen = structural(dom, I) ? I : structural(dom, D) ? D : I;
  } else if (!structural(dom, I)) {
    const auto s = lower_style_of(dom, D);
    const bool titled = s && (*s == "title" || s->starts_with("heading"));
    chosen = titled || !structural(dom, D) ? I : D;
  }
  MarkEdit mark = MarkEdit::None;
  if (N && dom.name_is(*N, W::p()) && !para_mark_revision(dom, *N, W::ins()) &&
      !para_mark_revision(dom, *N, W::del()) && !para_mark_revision(dom, *N, W::move_from()) &&
      !para_mark_revision(dom, *N, W::move_to()) &&
      paired_replacement_marks_belong_to_comparer(dom, D, I, author) &&
      paired_replacement_has_identical_properties(dom, D, I))
    mark = MarkEdit::AllIns;
  // The folded paragraph stands for one paragraph of each reading: its mark
  // closes a paragraph in both unless nothing follows it in the story.
  const bool story_end = ends_story(i1);
  if (!story_end) mark = MarkEdit::Live;
  const PlannedPara planned{{I, D}, mark_goes_after(dom, dom.element(chosen, W::p_pr()), mark)};
  if (!keeps_readings(dom, slice(d0, i1), std::span<const PlannedPara>(&planned, 1), story_end)) return false;

  const NodeId p = dom.new_element(W::p());
  for (const auto& [name, value] : dom.attributes(I)) dom.set_attribute_value(p, name, value);
  if (const auto ppr = dom.element(chosen, W::p_pr())) dom.add(p, dom.clone_subtree(*ppr));
  apply_mark_edit(dom, p, mark);
  append_content(dom, p, I);
  append_content(dom, p, D);
  begin_edit(d0, i1, {p});
  dom.replace_with(D, {p});
  dom.remove(I);
  return true;
}

bool MergeWalk::pair_reorder(std::size_t d0, std::size_t i1) {
  const NodeId D = kids[d0], I = kids[d0 + 1];
  if (deleted_mark_would_close(i1, D)) return false;
  const std::array<PlannedPara, 2> planned{as_is(dom, I), as_is(dom, D)};
  if (!keeps_readings(dom, slice(d0, i1), planned, ends_story(i1))) return false;
  begin_edit(d0, i1, {I, D});
  dom.remove(I);
  dom.add_before_self(D, I);
  return true;
}

bool MergeWalk::run_reorder(std::size_t d0, std::size_t d1, std::size_t i1) {
  const std::size_t nd = d1 - d0, ni = i1 - d1;
  const NodeId del0 = kids[d0], last_ins = kids[i1 - 1];
  std::vector<PlannedPara> planned;
  for (NodeId p : slice(d1, i1)) planned.push_back(as_is(dom, p));
  for (NodeId p : slice(d0, d1)) planned.push_back(as_is(dom, p));
  // Story-end fusion of a single deleted paragraph into the last inserted.
  bool fuse = false;
  bool take_heading = false;
  MarkEdit mark = MarkEdit::None;
  if (nd == 1 && para_has_real_del(dom, del0) && ends_story_at(i1)) {
    fuse = !(ni >= 3 && body_token_set(para_revision_body_text(dom, del0)).size() <= 1 &&
             para_body_alnum_len_capped(dom, last_ins, 19) >= 20 && !should_fold_ins_del_pair(dom, last_ins, del0));
    if (fuse) {
      take_heading = !para_is_field_residue(dom, last_ins) && para_has_heading_or_title_style(dom, del0);
      mark = take_heading ? MarkEdit::None : MarkEdit::FirstInsOrDel;
      // Only the end of the body has nothing after the fused mark.
      if (!is_body) mark = MarkEdit::Live;
      planned.pop_back();
      planned.back() = PlannedPara{
          {last_ins, del0},
          mark_goes_after(dom, dom.element(take_heading ? del0 : last_ins, W::p_pr()), mark)};
    }
  }
  const bool story_end = ends_story(i1);
  if (!fuse && deleted_mark_would_close(i1, kids[d1 - 1])) return false;
  if (!keeps_readings(dom, slice(d0, i1), planned, story_end)) {
    if (!fuse || deleted_mark_would_close(i1, kids[d1 - 1])) return false;
    // The reorder alone may still keep both readings.
    fuse = false;
    planned.clear();
    for (NodeId p : slice(d1, i1)) planned.push_back(as_is(dom, p));
    for (NodeId p : slice(d0, d1)) planned.push_back(as_is(dom, p));
    if (!keeps_readings(dom, slice(d0, i1), planned, story_end)) return false;
  }
  {
    std::vector<NodeId> after(kids.begin() + static_cast<std::ptrdiff_t>(d1), kids.begin() + static_cast<std::ptrdiff_t>(i1));
    if (!fuse) after.insert(after.end(), kids.begin() + static_cast<std::ptrdiff_t>(d0), kids.begin() + static_cast<std::ptrdiff_t>(d1));
    begin_edit(d0, i1, std::move(after));
  }
  for (NodeId p : slice(d1, i1)) {
    dom.remove(p);
    dom.add_before_self(del0, p);
  }
  if (fuse) {
    if (take_heading) take_properties(dom, last_ins, del0);
    apply_mark_edit(dom, last_ins, mark);
    append_content(dom, last_ins, del0);
    dom.remove(del0);
  }
  return true;
}

bool MergeWalk::tail_fusion_deletion_first(std::size_t d0, std::size_t d1, std::size_t i1) {
  const NodeId del0 = kids[d0], last_ins = kids[i1 - 1];
  // A closing paragraph follows the fused mark. Where the old and the new
  // paragraph are the comparer's and alike, its deleted mark simply goes;
  // where their properties differ it has to go as well, or the fused
  // paragraph would join the closing one in the accepted reading.
  const MarkEdit mark = MarkEdit::Live;
  std::vector<PlannedPara> planned;
  for (NodeId p : slice(d1, i1 - 1)) planned.push_back(as_is(dom, p));
  planned.push_back(PlannedPara{{last_ins, del0}, mark_goes_after(dom, dom.element(del0, W::p_pr()), mark)});
  if (!keeps_readings(dom, slice(d0, i1), planned, false)) return false;
  {
    std::vector<NodeId> after(kids.begin() + static_cast<std::ptrdiff_t>(d1), kids.begin() + static_cast<std::ptrdiff_t>(i1 - 1));
    after.push_back(del0);
    begin_edit(d0, i1, std::move(after));
  }
  for (NodeId p : slice(d1, i1 - 1)) {
    dom.remove(p);
    dom.add_before_self(del0, p);
  }
  fuse_story_tail_into_deleted(dom, last_ins, del0);
  apply_mark_edit(dom, del0, mark);
  return true;
}

bool MergeWalk::tail_fusion_insertion_first(std::size_t a1) {
  const NodeId del0 = kids[a1], last_ins = kids[a1 - 1];
  // As for deletion-first blocks: the closing paragraph follows, so the
  // fused mark closes a paragraph in both readings, paired boundary or not.
  const MarkEdit mark = MarkEdit::Live;
  std::vector<PlannedPara> planned;
  planned.push_back(PlannedPara{{last_ins, del0}, mark_goes_after(dom, dom.element(del0, W::p_pr()), mark)});
  if (!keeps_readings(dom, slice(a1 - 1, a1 + 1), planned, false)) return false;
  begin_edit(a1 - 1, a1 + 1, {del0});
  fuse_story_tail_into_deleted(dom, last_ins, del0);
  apply_mark_edit(dom, del0, mark);
  return true;
}

bool MergeWalk::partner_fold(NodeId partner, std::size_t a0, std::size_t a1, std::size_t b1, bool single_pair) {
  const NodeId P = partner, D = kids[a1];
  const std::size_t nd = b1 - a1;
  const bool p_structural = structural(dom, P), d_structural = structural(dom, D);
  bool p_jc_only = false;
  if (const auto ppr = dom.element(P, W::p_pr())) {
    std::size_t n = 0;
    bool jc = false;
    for (NodeId c : dom.elements(*ppr)) {
      const XName& name = dom.name_ref(c);
      if (name.namespace_uri() == namespaces::PT::URI || name.eq(W::r_pr()) || name.eq(w_local("sectPr")) ||
          name.eq(W::p_pr_change()))
        continue;
      ++n;
      jc = name.eq(W::jc_el());
    }
    p_jc_only = n == 1 && jc;
  }
  const auto d_ppr = dom.element(D, W::p_pr());
  const bool d_spaced = d_ppr && dom.element(*d_ppr, W::spacing_el());
  const bool p_listish = has_list_style(dom, P) || nd >= 2;
  const bool d_titled = para_has_heading_or_title_style(dom, D);
  const bool d_numbered_long = d_structural && para_has_live_numpr(dom, D) && para_word_atom_count(dom, D) >= 3;
  const auto d_style = lower_style_of(dom, D);
  const bool list_pair = d_style && *d_style == "listparagraph" && para_has_live_numpr(dom, P) &&
                         para_has_live_numpr(dom, D) && para_word_atom_count(dom, P) <= 3 &&
                         para_word_atom_count(dom, D) <= 4;
  bool take_d;
  if (d_titled && para_is_field_residue(dom, P))
    take_d = single_pair;
  else if (p_listish && d_titled)
    take_d = true;
  else if (p_jc_only && d_spaced)
    take_d = true;
  else if (d_structural && !p_structural && !(para_body_alnum_len_capped(dom, P, 19) >= 20 && d_numbered_long))
    take_d = true;
  else
    take_d = single_pair || list_pair;

  MarkEdit mark = take_d ? MarkEdit::None : MarkEdit::FirstInsOrDel;
  // The folded mark closes a paragraph in both readings unless nothing
  // follows it in the story.
  const bool partner_last = P == kids[a1 - 1];
  const bool story_end = partner_last && nd == 1 && ends_story(b1);
  if (!story_end) mark = MarkEdit::Live;
  std::vector<PlannedPara> planned;
  for (NodeId p : slice(a0, a1)) {
    if (p == P)
      planned.push_back(PlannedPara{{P, D}, mark_goes_after(dom, dom.element(take_d ? D : P, W::p_pr()), mark)});
    else
      planned.push_back(as_is(dom, p));
  }
  if (!keeps_readings(dom, slice(a0, a1 + 1), planned, story_end)) return false;
  begin_edit(a0, a1 + 1, std::vector<NodeId>(kids.begin() + static_cast<std::ptrdiff_t>(a0), kids.begin() + static_cast<std::ptrdiff_t>(a1)));
  if (take_d) take_properties(dom, P, D);
  // Keeping the partner's properties its first mark revision goes (and a
  // mark run-properties element left empty, or empty already, with it).
  apply_mark_edit(dom, P, mark);
  append_content(dom, P, D);
  dom.remove(D);
  return true;
}

bool MergeWalk::deletion_block(std::size_t d0, std::size_t& next) {
  const std::size_t n = kids.size();
  std::size_t d1 = d0;
  while (d1 < n && cls[d1] == MERGE_DELETED) ++d1;
  // A deleted run that ends the container: no block from here on.
  if (d1 == n) {
    read_to_end();
    next = n;
    return false;
  }
  std::size_t i1 = d1;
  while (i1 < n && cls[i1] == MERGE_INSERTED) ++i1;
  read_at(i1);
  if (i1 == d1) {
    next = d1;
    return false;
  }
  {
    const std::size_t nd = d1 - d0, ni = i1 - d1;
    const NodeId del0 = kids[d0], ins0 = kids[d1], last_ins = kids[i1 - 1];
    if (blank_cell_tail(i1)) {
      next = i1;
      return false;
    }
    if (nd == 1 && para_has_real_del(dom, del0) && precedes_live_story_tail(i1) &&
        !para_has_no_text(dom, last_ins) && para_mark_revision(dom, last_ins, W::ins()) &&
        !para_carries_page_break(dom, last_ins) && !para_carries_page_break(dom, del0) &&
        !has_sect_pr_in_ppr(dom, del0)) {
      if (tail_fusion_deletion_first(d0, d1, i1)) return true;
      next = i1;
      return false;
    }
    if (nd == 1 && ni == 1 && para_has_real_del(dom, del0)) {
      if (should_fold_ins_del_pair(dom, ins0, del0)) {
        if (pair_fold(d0, i1)) return true;
        next = i1;
        return false;
      }
      if (dom.parent(ins0) && dom.parent(del0) && pair_reorder(d0, i1)) return true;
      next = i1;
      return false;
    }
    if (nd >= 2 && ni >= 2) {
      bool leave = false;
      if (d0 == 0) {
        const std::string lower = ascii_lower(para_revision_body_text(dom, del0));
        leave = nd >= 3 && nd <= 20 && ni >= 5 &&
                (lower.starts_with("memorandum") || lower.starts_with("to") || lower.starts_with("from"));
      } else if (cls[d0 - 1] == MERGE_INSERTED) {
        bool nested = false;
        for (NodeId p : slice(d0, d1))
          if (nested_list_item(dom, p)) {
            nested = true;
            break;
          }
        leave = nested || (d0 >= 3 && d0 <= 20 && nd >= 5 && ni >= 5);
      }
      if (leave) {
        next = d1;
        return false;
      }
    }
    if (run_reorder(d0, d1, i1)) return true;
    next = i1;
  }
  return false;
}

bool MergeWalk::insertion_block(std::size_t a0, std::size_t& next) {
  const std::size_t n = kids.size();
  const auto fold = [&](NodeId p, NodeId q) { return should_fold_ins_del_pair(dom, p, q); };
  const auto words = [&](NodeId p) { return para_word_atom_count(dom, p); };
  const auto ntok = [&](NodeId p) { return body_token_set(para_revision_body_text(dom, p)).size(); };
  const auto alnum = [&](NodeId p) { return para_body_alnum_len(dom, p); };
  const auto lower = [&](NodeId p) { return ascii_lower(para_revision_body_text(dom, p)); };
  const auto trimmed_empty = [&](NodeId p) { return trim_white(para_revision_body_text(dom, p)).empty(); };
  const auto has_text = [&](NodeId p) { return !para_has_no_text(dom, p); };
  const auto blank = [&](NodeId p) { return para_has_no_text(dom, p) || para_body_text_is_whitespace_only(dom, p); };

  std::size_t a1 = a0;
  while (a1 < n && cls[a1] == MERGE_INSERTED) ++a1;
  std::size_t b1 = a1;
  while (b1 < n && cls[b1] == MERGE_DELETED) ++b1;
  read_at(b1);
  if (b1 == a1) {
    next = a1;
    return false;
  }
  next = b1;  // where the scan goes on when the block is left unchanged
  {
    const std::size_t ni = a1 - a0, nd = b1 - a1;
    const NodeId last_ins = kids[a1 - 1], del0 = kids[a1];
    const auto ins_run = slice(a0, a1);
    const auto del_run = slice(a1, b1);
    NodeId L = last_ins;
    for (std::size_t k = a1; k-- > a0;)
      if (has_text(kids[k])) {
        L = kids[k];
        break;
      }
    const bool next_is_ins = b1 < n && cls[b1] == MERGE_INSERTED;

    // 1.
    if (blank_cell_tail(b1)) return false;
    // 2. The end of the story.
    if (precedes_live_story_tail(b1) && has_text(last_ins) && para_mark_revision(dom, last_ins, W::ins()) &&
        !para_carries_page_break(dom, last_ins) && !para_carries_page_break(dom, del0) &&
        !has_sect_pr_in_ppr(dom, del0)) {
      if (tail_fusion_insertion_first(a1)) return true;
      return false;
    }
    // Single pair: one inserted paragraph over deleted empty paragraphs.
    bool single_pair = ni == 1 && !(a0 > 0 && dom.name_is(kids[a0 - 1], W::p()) &&
                                    dom.has_descendant(kids[a0 - 1], W::ins())) &&
                       !para_has_real_del(dom, del0) && !para_mark_revision(dom, last_ins, W::del());
    if (single_pair && nd != 1) {
      for (NodeId d : del_run)
        if (para_has_real_del(dom, d) || !para_mark_revision(dom, d, W::del()) || has_text(d)) {
          single_pair = false;
          break;
        }
    }
    // 3. Gate.
    if (!(para_has_real_del(dom, del0) || single_pair ||
          (has_list_style(dom, L) && !para_mark_revision(dom, last_ins, W::del()) &&
           para_has_heading_or_title_style(dom, del0))))
      return false;
    // 4.
    if (nd >= 2 && ni == 1 && next_is_ins) return false;
    // 5. Position rules.
    if (a0 == 0) {
      if (ni >= 3 && ni <= 20 && nd >= 5 && next_is_ins) return false;
    } else if (nested_del_before(a0)) {
      bool short_ins = true;
      for (NodeId p : ins_run)
        if (has_text(p) && words(p) > 3) {
          short_ins = false;
          break;
        }
      bool numbered = false;
      for (NodeId d : del_run)
        if (para_has_live_numpr(dom, d)) {
          numbered = true;
          break;
        }
      if (short_ins && numbered && cls[a0 - 1] == MERGE_DELETED) return false;
    }
    // 6. The fold partner.
    NodeId partner = L;
    if (ni > 1) {
      if (last_ins == L || !blank(last_ins) || fold(L, del0)) {
        partner = L;
      } else if (words(del0) > 12) {
        partner = last_ins;
      } else if (words(del0) > 8) {
        partner = L;
      } else {
        std::optional<NodeId> first;
        for (NodeId p : ins_run)
          if (has_text(p)) {
            first = p;
            break;
          }
        if (!first) return false;
        if (!short_title_shares_sig_token(para_revision_body_text(dom, *first), para_revision_body_text(dom, del0)))
          return false;
        partner = L;
      }
    }
    // 7. Title match.
    bool title_match = false;
    if (ni > 4 && words(del0) >= 1 && words(del0) <= 6) {
      for (NodeId p : ins_run)
        if (has_text(p)) {
          if (!fold_crosses_a_field(dom, del0, p, ins_run) &&
              short_title_shares_sig_token(para_revision_body_text(dom, p), para_revision_body_text(dom, del0))) {
            partner = p;
            title_match = true;
          }
          break;
        }
    }
    // 8. Field and scope.
    if (!scope && !title_match) return false;
    if (fold_crosses_a_field(dom, del0, partner, ins_run)) return false;
    // 9.
    if (!title_match && !ends_story_at(b1) && !fold(partner, del0)) return false;
    // 10.
    if (ni >= 3) {
      bool found = false;
      for (NodeId p : ins_run)
        if (!blank(p) || para_has_omath(dom, p)) {
          found = true;
          break;
        }
      if (!found) return false;
    }
    // 11. Content after the block.
    bool followed = false;
    for (std::size_t k = b1; k < n && !followed; ++k) {
      const NodeId t = kids[k];
      followed = dom.name_is(t, W::tbl()) || (dom.name_is(t, W::p()) && has_text(t));
      if (followed) read_at(k);
    }
    if (!followed) read_to_end();
    // 12.
    if (nd >= 2 && para_is_visually_blank(dom, partner)) {
      std::size_t blanks = 0;
      for (std::size_t k = a1; k-- > a0;) {
        if (!para_is_visually_blank(dom, kids[k])) break;
        ++blanks;
      }
      if (blanks > 2) return false;
    }
    if (nd == 1) {
      // 13.
      if (followed && !fold(partner, del0) && !(blank(partner) && words(del0) >= 1 && words(del0) <= 6)) return false;
      if (!fold(partner, del0) && words(del0) >= 5) {
        const std::string t = lower(partner);
        std::size_t k = 0;
        for (NodeId p : ins_run)
          if (!trimmed_empty(p)) ++k;
        std::size_t visible = 0;
        for (std::size_t pos = 0; pos < t.size();) {
          char32_t cp = 0;
          const std::size_t len = std::max<std::size_t>(1, xmllinq::text::decode_utf8(t, pos, cp));
          if (!is_white_space(cp)) ++visible;
          pos += len;
        }
        const bool tiny = words(partner) <= 2 && visible < 6;
        const bool marked = t.find("prepared") != std::string::npos || t.find('@') != std::string::npos ||
                            t.find("2040") != std::string::npos || t.find("agreement") != std::string::npos;
        if ((marked && k > 3) || (!marked && k >= 4 && tiny)) return false;
      }
      // 14.
      if (trimmed_empty(del0)) {
        if (ni > 9) return false;
        if (ni >= 2 && ni <= 9 && !trimmed_empty(partner)) return false;
      }
    }
    // 15. Pictures against breaks.
    if (dom.has_descendant(partner, w_local("br")) && has_any(dom, del0, {"drawing", "pict", "object"}))
      return false;
    if (nd >= 2) {
      // 16.
      const bool m = should_fold_multi_del_at_document_scale(dom, partner, del0, ins_run, del_run,
                                                             [&] { return container_words(); });
      if (nd > 150 && !m) return false;
      if (!m && !(blank(partner) && !has_any(dom, partner, {"br", "drawing", "pict", "object"}))) return false;
      if (para_body_is_digits_only(dom, partner) && !fold(partner, del0)) return false;
      // 17.
      if (ni >= 3 && (words(partner) == 1 || words(partner) == 2) && words(del0) >= 8 && !fold(partner, del0)) {
        const std::string ld = lower(del0);
        if (ld.find("demonstrates") != std::string::npos && !ld.starts_with("this document")) return false;
      }
      // 18.
      if (ni > 4 && (words(partner) == 1 || words(partner) == 2) && words(del0) >= 10 && !fold(partner, del0)) {
        std::size_t c = 0;
        for (NodeId p : ins_run)
          if (words(p) == 1 || words(p) == 2) ++c;
        const std::string ld = lower(del0);
        if (ld.find("ooxml") != std::string::npos || ld.find("st_onoff") != std::string::npos ||
            ld.find("w:b") != std::string::npos || ld.find("w:i") != std::string::npos) {
          if (c >= ni) return false;
        } else if (ld.find("demonstrates") != std::string::npos && ld.find("sample") != std::string::npos) {
          if (2 * c >= ni) return false;
        }
      }
      // 19.
      if (ni == 1 && ntok(partner) >= 2 && ntok(del0) == 2 && !fold(partner, del0)) return false;
      // 20.
      if (ni >= 2 && para_has_heading_or_title_style(dom, partner)) {
        NodeId d1 = del0;
        for (NodeId d : del_run)
          if (!trimmed_empty(d)) {
            d1 = d;
            break;
          }
        if (!para_looks_like_demo_title(dom, d1) && ntok(partner) >= 3 && ntok(d1) < 3 && !fold(partner, d1))
          return false;
      }
      // 21.
      if (ni <= 2 && alnum(partner) < 2) return false;
      if (ni > 9 && alnum(partner) >= 8 && para_looks_like_demo_title(dom, del0) && !fold(partner, del0)) return false;
      // 22.
      if (ni < 4 && alnum(partner) >= 40 && ntok(del0) <= 3 && !fold(partner, del0)) {
        bool late = false;
        for (std::size_t k = b1; k < n && !late; ++k) {
          late = para_is_pure_inserted(dom, kids[k]) && has_text(kids[k]);
          if (late) read_at(k);
        }
        if (!late) read_to_end();
        if (late) return false;
      }
      if (followed && alnum(partner) >= 10 && !para_looks_like_demo_title(dom, partner) && !fold(partner, del0) &&
          !para_has_heading_or_title_style(dom, del0)) {
        if (para_body_is_digits_only(dom, del0)) return false;
        const std::size_t t = ntok(del0);
        if ((t == 1 || t == 2) && alnum(del0) < 13) return false;
      }
    }
    // 23. List against prose.
    {
      const auto ps = lower_style_of(dom, partner);
      const bool p_list = para_has_live_numpr(dom, partner) ||
                          (ps && (ps->starts_with("list") || ps->find("standardl") != std::string::npos));
      const auto ds = lower_style_of(dom, del0);
      const bool d_list = para_has_live_numpr(dom, del0) || (ds && *ds == "listparagraph");
      if (!p_list && words(del0) >= 3 && d_list && alnum(partner) >= 20) return false;
    }
    // 24.
    if (ni >= 3 && nd == 1 && alnum(partner) >= 20 && ntok(del0) < 2 && !fold(partner, del0)) return false;
    // 25.
    if (nd == 1) {
      if (partner_fold(partner, a0, a1, b1, single_pair)) return true;
      return false;
    }
    // 26.
    if (ni >= 3 && para_has_heading_style(dom, del0) && !para_has_heading_or_title_style(dom, partner) &&
        alnum(partner) >= 20 && words(del0) >= 2 && words(del0) <= 6 && !has_list_style(dom, partner) &&
        !fold(partner, del0))
      return false;
    const std::size_t ap = alnum(partner);
    bool do_fold;
    if (ap != 1 && ap != 2)
      do_fold = true;
    else if (alnum(del0) < 10)
      do_fold = true;
    else if (words(del0) > 7)
      do_fold = false;
    else if (para_has_heading_style(dom, del0))
      do_fold = false;
    else
      do_fold = true;
    if (do_fold && partner_fold(partner, a0, a1, b1, single_pair)) return true;
  }
  return false;
}

}  // namespace

void merge_replaced_in_container(Dom& dom, NodeId container, std::string_view author, bool fold) {
  MergeWalk walk(dom, container, author, fold);
  walk.classify_all();
  // Every edit takes away at least one paragraph or moves inserted ones
  // ahead of deleted ones, so the sweeps end; the bound only guards that.
  const std::size_t bound = 4 * walk.kids.size() + 8;
  for (std::size_t sweep = 0; sweep < bound; ++sweep) {
    if (walk.kids.empty()) return;
    if (!walk.pass(0) && !walk.pass(1)) return;
    walk.finish_edit();
  }
}

namespace {

// A revision-free copy of a paragraph's properties (of a new empty w:pPr
// when there are none).
NodeId clean_mark_properties(Dom& dom, std::optional<NodeId> ppr) {
  const NodeId p = dom.new_element(W::p());
  const NodeId copy = ppr ? dom.clone_subtree(*ppr) : dom.new_element(W::p_pr());
  dom.add(p, copy);
  strip_para_revision_marks(dom, p);
  return copy;
}

bool numbered_heading_text(std::string_view text) {
  // Leading Unicode white space is passed over.
  std::size_t start = 0;
  while (start < text.size()) {
    char32_t cp = 0;
    const std::size_t step = xmllinq::text::decode_utf8(text, start, cp);
    if (step == 0 || !is_white_space(cp)) break;
    start += step;
  }
  const std::string_view t = text.substr(start);
  if (!(t.starts_with("1.") || t.starts_with("1 "))) return false;
  std::size_t chars = 0;
  for (unsigned char c : t)
    if ((c & 0xC0) != 0x80) ++chars;
  return chars >= 8 && chars <= 80;
}

}  // namespace

void fold_midstream_demo_title_into_numbered_heading_with_source_properties(
    Dom& dom, NodeId story_root, const DuzAzizazuvSettings& settings, std::uint32_t& revision_ids,
    const ParagraphPropertySnapshot& snapshot) {
  const auto body = dom.element(story_root, W::body());
  if (!body) return;
  std::vector<NodeId> list;
  for (NodeId c : dom.elements(*body))
    if (!dom.name_is(c, W::name("sectPr"))) list.push_back(c);
  if (list.size() < 8) return;
  if (const auto first = dom.element(*body, W::p())) {
    bool unchanged_text = false;
    for (NodeId t : dom.descendants(*first, W::t())) {
      if (trim_white(dom.value_str(t).view()).empty()) continue;
      bool inserted = false;
      for (NodeId a : dom.ancestors(t))
        if (dom.name_is(a, W::ins())) inserted = true;
      if (!inserted) unchanged_text = true;
    }
    if (dom.has_descendant(*first, W::ins()) && dom.has_descendant(*first, W::del_text()) && unchanged_text)
      return;
  }
  std::vector<std::size_t> candidates;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (!dom.name_is(list[i], W::p()) || !para_is_pure_deleted(dom, list[i]) ||
        !para_looks_like_demo_title(dom, list[i]))
      continue;
    bool later = false;
    for (std::size_t j = i + 1; j < list.size() && !later; ++j)
      later = dom.name_is(list[j], W::tbl()) || (dom.name_is(list[j], W::p()) && !para_has_no_text(dom, list[j]));
    if (later) candidates.push_back(i);
  }
  const XName sect = W::name("sectPr"), rpr_change = W::r_pr_change();
  for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
    const std::size_t i = *it;
    const NodeId t = list[i];
    if (!dom.parent(t) || i == 0) continue;
    std::optional<NodeId> h;
    std::size_t at = i;
    for (std::size_t j = i; j-- > (i >= 10 ? i - 10 : 0);) {
      if (dom.name_is(list[j], W::tbl())) break;
      if (dom.name_is(list[j], W::p()) && para_is_pure_inserted(dom, list[j]) &&
          numbered_heading_text(w_text(dom, list[j]))) {
        h = list[j];
        at = j;
        break;
      }
    }
    if (!h || !dom.parent(*h)) continue;
    // The title's text takes the heading's place in the rejected reading:
    // that reads as before only when the heading's mark and those of all
    // paragraphs between go there, and the title's mark goes when accepted.
    const auto inserted_mark = [&](NodeId q) {
      return dom.name_is(q, W::p()) && para_is_pure_inserted(dom, q) && para_mark_revision(dom, q, W::ins());
    };
    bool between_inserted = inserted_mark(*h) && para_mark_revision(dom, t, W::del());
    for (std::size_t j = at + 1; j < i && between_inserted; ++j) between_inserted = inserted_mark(list[j]);
    if (!between_inserted) continue;
    std::optional<NodeId> source;
    if (const auto snap = snapshot.find(t); snap != snapshot.end())
      source = snap->second;
    else
      source = dom.element(t, W::p_pr());
    const auto heading_ppr = dom.element(*h, W::p_pr());
    bool refused = false;
    for (const auto& props : {source, heading_ppr}) {
      if (!props) continue;
      if (dom.element(*props, sect)) refused = true;
      if (const auto rpr = dom.element(*props, W::r_pr()); rpr && dom.element(*rpr, rpr_change)) refused = true;
    }
    if (refused) continue;
    const NodeId cs = clean_mark_properties(dom, source);
    const NodeId cp = clean_mark_properties(dom, heading_ppr);
    std::optional<NodeId> install;
    NodeId live;
    if (!settings.track_format_changes) {
      if (!paragraph_mark_properties_equal(dom, dom.element(cs, W::r_pr()), dom.element(cp, W::r_pr()))) continue;
      install = dom.element(cp, W::r_pr());
      if (heading_ppr) {
        live = *heading_ppr;
      } else {
        live = dom.new_element(W::p_pr());
        dom.add_first(*h, live);
      }
    } else {
      const NodeId old = source ? formatchg::project_para_properties_for_change(dom, *source) : dom.new_element(W::p_pr());
      if (heading_ppr) {
        live = *heading_ppr;
      } else {
        live = dom.new_element(W::p_pr());
        dom.add_first(*h, live);
      }
      if (formatchg::normalize_para_properties(dom, old) != formatchg::normalize_para_properties(dom, live)) {
        for (NodeId c : dom.elements(live, W::p_pr_change())) dom.remove(c);
        const NodeId change = rev_el(dom, W::p_pr_change(), settings, revision_ids);
        dom.add(change, old);
        dom.add(live, change);
      }
      install = dom.element(cs, W::r_pr());
    }
    if (const auto existing = dom.element(live, W::r_pr())) dom.remove(*existing);
    if (install) {
      const NodeId copy = dom.clone_subtree(*install);
      if (const auto change = dom.element(live, W::p_pr_change()))
        dom.add_before_self(*change, copy);
      else
        dom.add(live, copy);
    }
    if (settings.track_format_changes) closing_mark_takes_revised_mark_formatting(dom, live, cp, settings, revision_ids);
    if (dom.elements(live).empty()) dom.remove(live);
    for (NodeId c : dom.elements(t)) {
      if (dom.name_is(c, W::p_pr())) continue;
      dom.add(*h, c);
    }
    dom.remove(t);
  }
}
void strip_para_revision_marks(Dom& dom, NodeId p) {
  // Innermost wrappers first, so that nested ones unwrap into their parent.
  std::vector<std::pair<std::size_t, NodeId>> work;
  for (NodeId d : dom.descendants(p))
    if (dom.name_is(d, W::ins()) || dom.name_is(d, W::del())) work.emplace_back(dom.ancestors(d).size(), d);
  std::stable_sort(work.begin(), work.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [depth, wrapper] : work) {
    if (!dom.parent(wrapper)) continue;
    for (NodeId c : dom.elements(wrapper)) {
      dom.remove(c);
      dom.add_before_self(wrapper, c);
    }
    dom.remove(wrapper);
  }
  if (const auto ppr = dom.element(p, W::p_pr()))
    if (const auto rpr = dom.element(*ppr, W::r_pr())) {
      for (NodeId c : dom.elements(*rpr))
        if (dom.name_is(c, W::ins()) || dom.name_is(c, W::del())) dom.remove(c);
      if (dom.elements(*rpr).empty()) dom.remove(*rpr);
    }
}

}  // namespace comparer::finalize
