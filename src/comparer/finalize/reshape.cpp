// comparer finalize reshape: replaced-block reshaping passes.
//
// Not built yet, and leaving the story as it is: the folds of whitespace and
// empty insertions and the container merge of replaced paragraphs. The redline stays correct
// (accepting or rejecting it gives the inputs back), only less Word-like.
#include "comparer/finalize/reshape.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "comparer/finalize/helpers.h"
#include "comparer/finalize/predicates.h"
#include "comparer/finalize/closing_mark.h"
#include "comparer/finalize/rev_el.h"
#include "comparer/formatchg.h"
#include "namespaces.h"

namespace comparer::finalize {

using namespaces::W;

void coalesce_adjacent_revisions(Dom& dom, NodeId story_root) {
  const XName date = W::name("date");
  const auto is_wrapper = [&](NodeId n) {
    return dom.is_element(n) && (dom.name_is(n, W::ins()) || dom.name_is(n, W::del()));
  };
  // An explicit stack instead of recursion: nesting depth comes from input.
  std::vector<NodeId> stack{story_root};
  while (!stack.empty()) {
    const NodeId n = stack.back();
    stack.pop_back();
    const std::vector<NodeId> kids(dom.children(n).begin(), dom.children(n).end());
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
        const std::vector<NodeId> moved(dom.children(c).begin(), dom.children(c).end());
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
    const auto now = dom.elements(n);
    for (auto it = now.rbegin(); it != now.rend(); ++it) stack.push_back(*it);
  }
}

void wrap_stray_deleted_text_runs(Dom& dom, NodeId story_root, const DuzAzizazuvSettings& settings,
                                  std::uint32_t& revision_ids) {
  const XName move_from = W::name("moveFrom");
  std::vector<NodeId> runs;
  for (NodeId r : dom.descendants(story_root, W::r())) {
    if (!dom.element(r, W::del_text())) continue;
    const auto parent = dom.parent(r);
    if (!parent || !dom.is_element(*parent)) continue;
    if (dom.name_is(*parent, W::del()) || dom.name_is(*parent, move_from)) continue;
    runs.push_back(r);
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
  if (dom.descendants(story_root, txbx).empty()) return false;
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
  return dom.name_is(p, W::p()) && para_has_no_text(dom, p) && dom.descendants(p, W::del()).empty() &&
         !dom.descendants(p, W::ins()).empty() && dom.descendants(p, W::name("drawing")).empty() &&
         dom.descendants(p, W::tbl()).empty();
}

}  // namespace

void strip_trailing_empty_pure_ins(Dom& dom, NodeId story_root) {
  const auto last = last_block(dom, story_root);
  if (last && para_is_empty_pure_ins(dom, *last)) dom.remove(*last);
}
void fold_whitespace_pure_ins_into_following_pure_del(Dom&, NodeId) {}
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

std::size_t white_words(std::string_view text) {
  std::size_t n = 0;
  bool in = false;
  for (unsigned char c : text) {
    const bool ws = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    if (ws) {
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
  return words >= 1 && words <= 4 && para_body_alnum_len(dom, p) < 33;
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
      if (!dom.name_is(a, W::p()) || !para_has_no_text(dom, a) || !dom.descendants(a, W::ins()).empty()) continue;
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
void strip_empty_pure_ins_before_trailing_pure_dels(Dom&, NodeId) {}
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
    if (!dom.name_is(c, W::name("sectPr"))) list.push_back(c);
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
    std::vector<std::string> words;
    std::string cur;
    for (char c : text) {
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        if (!cur.empty()) words.push_back(cur);
        cur.clear();
      } else {
        cur += c;
      }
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
void merge_replaced_in_container(Dom&, NodeId, std::string_view, bool) {}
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
  std::size_t start = 0;
  while (start < text.size() && (text[start] == ' ' || text[start] == '\t' || text[start] == '\n' || text[start] == '\r'))
    ++start;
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
    if (!dom.descendants(*first, W::ins()).empty() && !dom.descendants(*first, W::del_text()).empty() && unchanged_text)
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
    for (std::size_t j = i; j-- > (i >= 10 ? i - 10 : 0);) {
      if (dom.name_is(list[j], W::tbl())) break;
      if (dom.name_is(list[j], W::p()) && para_is_pure_inserted(dom, list[j]) &&
          numbered_heading_text(w_text(dom, list[j]))) {
        h = list[j];
        break;
      }
    }
    if (!h || !dom.parent(*h)) continue;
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
