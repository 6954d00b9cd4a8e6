#include "revision_processor/content_controls.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "revision_processor/names.h"
#include "revision_processor/nodes.h"

namespace revision_processor {

namespace {

namespace n = names;
using xmllinq::Dom;
using xmllinq::NodeId;
using xmllinq::XName;

std::string uid_of(const Dom& dom, NodeId e) {
  auto v = dom.attribute(e, n::pt_unique_id());
  return v ? std::string(*v) : std::string();
}

bool has_uid(const Dom& dom, NodeId e) { return dom.attribute(e, n::pt_unique_id()).has_value(); }

bool is_wrapper_name(const XName& nm) { return nm == n::sdt() || nm == n::sdt_content(); }

bool is_revision_wrapper_name(const XName& nm) {
  return nm == n::del() || nm == n::ins() || nm == n::move_from() || nm == n::move_to();
}

std::vector<std::string> split_commas(std::string_view s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    std::size_t comma = s.find(',', start);
    if (comma == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      break;
    }
    out.emplace_back(s.substr(start, comma - start));
    start = comma + 1;
  }
  return out;
}

std::vector<NodeId> sorted_by_sdt_rank(const Dom& dom, std::vector<NodeId> kids) {
  std::stable_sort(kids.begin(), kids.end(),
                   [&](NodeId a, NodeId b) { return order_sdt(dom.name_ref(a)) < order_sdt(dom.name_ref(b)); });
  return kids;
}

// The child of c that is node or holds it.
std::optional<NodeId> branch_of(const Dom& dom, NodeId c, NodeId node) {
  NodeId cur = node;
  while (true) {
    auto p = dom.parent(cur);
    if (!p) return std::nullopt;
    if (*p == c) return cur;
    cur = *p;
  }
}

// An ordered list kept free of repeats.
struct UniqueList {
  std::vector<NodeId> items;
  std::unordered_set<NodeId> seen;
  void push(NodeId x) {
    if (seen.insert(x).second) items.push_back(x);
  }
};

// The targets narrowed to blocks: a target whose old run stood in a
// paragraph or table of the control's content stands for the new tree's
// block at the same depth, when the control owned all of that block.
std::vector<NodeId> narrowed_targets(const Dom& dom, NodeId s, NodeId content, const std::vector<NodeId>& targets,
                                     const OwnersMap& owners, const std::vector<NodeId>& source_paras,
                                     const std::unordered_set<NodeId>& source_set) {
  std::unordered_map<std::string, NodeId> old_runs;
  for (NodeId r : dom.descendants(s, n::r())) {
    if (has_uid(dom, r)) old_runs[uid_of(dom, r)] = r;
  }
  UniqueList narrowed;
  for (NodeId t : targets) {
    auto it = has_uid(dom, t) ? old_runs.find(uid_of(dom, t)) : old_runs.end();
    if (it == old_runs.end()) {
      narrowed.push(t);
      continue;
    }
    const NodeId r = it->second;
    std::vector<NodeId> chain{r};
    for (auto a = dom.parent(r); a && *a != content; a = dom.parent(*a)) {
      if (dom.is_element(*a)) chain.push_back(*a);
    }
    std::optional<NodeId> top;
    for (std::size_t i = chain.size(); i-- > 0;) {
      if (!is_wrapper_name(dom.name_ref(chain[i]))) {
        top = chain[i];
        break;
      }
    }
    if (!top || !(dom.name_ref(*top) == n::p() || dom.name_ref(*top) == n::tbl())) {
      narrowed.push(t);
      continue;
    }
    const XName top_name = dom.name_ref(*top);
    std::size_t same = 0;
    for (auto a = dom.parent(r); a && *a != *top; a = dom.parent(*a)) {
      if (dom.is_element(*a) && dom.name_ref(*a) == top_name) ++same;
    }
    std::optional<NodeId> new_block;
    std::size_t skipped = 0;
    for (NodeId a : dom.ancestors(t, top_name)) {
      if (skipped < same) {
        ++skipped;
        continue;
      }
      new_block = a;
      break;
    }
    if (!new_block) {
      narrowed.push(t);
      continue;
    }
    if (top_name == n::tbl()) {
      narrowed.push(*new_block);
      continue;
    }
    auto entry = owners.empty() ? owners.end() : owners.find(*new_block);
    if (entry == owners.end()) {
      narrowed.push(t);
    } else if (entry->second.empty()) {
      narrowed.push(*new_block);
    } else if (source_paras.empty()) {
      narrowed.push(t);
    } else if (std::all_of(entry->second.begin(), entry->second.end(),
                           [&](NodeId q) { return source_set.contains(q); })) {
      narrowed.push(*new_block);
    } else {
      narrowed.push(t);
    }
  }
  return std::move(narrowed.items);
}

// The nearest element that holds every target and is no revision wrapper.
std::optional<NodeId> common_container(const Dom& dom, const std::vector<NodeId>& targets) {
  std::vector<NodeId> common = dom.ancestors(targets.front());
  for (std::size_t i = 1; i < targets.size() && !common.empty(); ++i) {
    const auto other = dom.ancestors(targets[i]);
    const std::unordered_set<NodeId> other_set(other.begin(), other.end());
    std::erase_if(common, [&](NodeId a) { return !other_set.contains(a); });
  }
  std::optional<NodeId> container;
  for (NodeId a : common) {
    if (!is_revision_wrapper_name(dom.name_ref(a))) {
      container = a;
      break;
    }
  }
  return container;
}

// Whether the control, which held paragraphs, takes the place of paragraph
// `c` whole: the paragraph is not partly owned by other content, and its
// content from the first branch to the last is all it holds besides its
// properties and comment range marks. A paragraph of the control's content
// joined after one outside it whose content is all removed is the
// control's alone (removed_owner tells so).
bool replaces_whole_paragraph(Dom& dom, NodeId c, NodeId first_branch, NodeId last_branch, const OwnersMap& owners,
                              const std::vector<NodeId>& source_paras, const std::unordered_set<NodeId>& source_set,
                              bool& removed_owner) {
  static const XName comment_start = n::comment_range_start();
  static const XName comment_end = n::comment_range_end();
  bool partly_owned = false;
  removed_owner = false;
  if (!owners.empty()) {
    auto entry = owners.find(c);
    if (entry != owners.end() && !entry->second.empty()) {
      partly_owned = source_paras.empty() ||
                     std::any_of(entry->second.begin(), entry->second.end(), [&](NodeId q) {
                       if (source_set.contains(q)) return false;
                       if (!all_para_content_is_deleted(dom, q)) return true;
                       removed_owner = true;
                       return false;
                     });
    }
  }
  if (!partly_owned) {
    std::vector<NodeId> significant;
    for (NodeId k : dom.elements(c)) {
      const XName& kn = dom.name_ref(k);
      if (kn == n::p_pr() || kn == comment_start || kn == comment_end) continue;
      // The removed content of the paragraph joined before the control's.
      if (removed_owner && (kn == n::del() || kn == n::move_from())) continue;
      significant.push_back(k);
    }
    return !significant.empty() && significant.front() == first_branch && significant.back() == last_branch;
  }
  return false;
}

}  // namespace

std::int32_t order_sdt(const XName& name) {
  if (name == n::sdt_pr()) return 10;
  if (name == n::sdt_end_pr()) return 20;
  if (name == n::sdt_content()) return 30;
  if (name == n::bookmark_start()) return 40;
  if (name == n::bookmark_end()) return 50;
  return 999;
}

NodeId add_content_controls_with_owners(Dom& dom, NodeId new_root, NodeId old_root, const OwnersMap& owners) {
  const std::vector<NodeId> old_controls = dom.descendants(old_root, n::sdt());
  // Without controls there is nothing to carry over, and the indexes below
  // walk both trees whole.
  if (old_controls.empty()) return new_root;
  std::unordered_set<std::string> present;
  for (NodeId s : dom.descendants(new_root, n::sdt())) {
    if (has_uid(dom, s)) present.insert(uid_of(dom, s));
  }
  // Nodes of the new tree (kept up to date as whole paragraphs leave it),
  // and those below a w:del or w:moveFrom.
  std::unordered_set<NodeId> in_new;
  std::unordered_set<NodeId> under_gone;
  for (NodeId e : dom.descendants(new_root)) {
    in_new.insert(e);
    const NodeId parent = *dom.parent(e);
    const XName& pn = dom.name_ref(parent);
    if (under_gone.contains(parent) || pn == n::del() || pn == n::move_from()) under_gone.insert(e);
  }
  std::unordered_map<std::string, NodeId> run_index, para_index;
  for (NodeId r : dom.descendants(new_root, n::r())) {
    if (has_uid(dom, r)) run_index.emplace(uid_of(dom, r), r);
  }
  for (NodeId p : dom.descendants(new_root, n::p())) {
    if (has_uid(dom, p)) para_index.emplace(uid_of(dom, p), p);
  }
  // Structural depth of every old-tree node: its element ancestors whose
  // names are not content-control wrappers, counted once for the whole tree.
  std::unordered_map<NodeId, std::size_t> depth_of;
  {
    std::size_t top = 0;
    for (auto a = dom.parent(old_root); a; a = dom.parent(*a)) {
      if (dom.is_element(*a) && !is_wrapper_name(dom.name_ref(*a))) ++top;
    }
    depth_of[old_root] = top;
    for (NodeId e : dom.descendants(old_root)) {
      const NodeId parent = *dom.parent(e);
      const std::size_t pd = depth_of[parent];
      depth_of[e] = pd + (is_wrapper_name(dom.name_ref(parent)) ? 0 : 1);
    }
  }
  auto structural_depth = [&](NodeId e) -> std::size_t {
    auto it = depth_of.find(e);
    return it == depth_of.end() ? 0 : it->second;
  };
  for (NodeId s : old_controls) {
    if (!present.empty() && present.contains(uid_of(dom, s))) continue;
    const auto run_ids_attr = dom.attribute(s, n::pt_run_ids());
    const std::vector<std::string> run_id_list = split_commas(run_ids_attr ? *run_ids_attr : std::string_view());
    std::vector<std::string> kept_run_ids;
    for (NodeId r : dom.descendants(s, n::r())) {
      if (!has_uid(dom, r)) continue;
      std::string id = uid_of(dom, r);
      if (std::find(run_id_list.begin(), run_id_list.end(), id) != run_id_list.end()) kept_run_ids.push_back(id);
    }
    const std::vector<NodeId> source_paras = dom.descendants(s, n::p());
    const std::unordered_set<NodeId> source_set(source_paras.begin(), source_paras.end());
    bool all_marks = !source_paras.empty();
    for (NodeId p : source_paras) {
      if (!paragraph_mark_is_deleted_or_moved_from(dom, p)) {
        all_marks = false;
        break;
      }
    }
    // Run path.
    std::vector<NodeId> targets;
    for (const std::string& id : kept_run_ids) {
      auto it = run_index.find(id);
      if (it == run_index.end()) continue;
      const NodeId r = it->second;
      if (!in_new.contains(r)) continue;
      if (all_marks && under_gone.contains(r)) continue;
      targets.push_back(r);
    }
    if (targets.empty() && all_marks) continue;
    const std::optional<NodeId> content = dom.element(s, n::sdt_content());
    // A paragraph of the control's content that holds no run is found by
    // no run: found by its own unid, it stays in the control beside the
    // paragraphs its runs bring.
    bool runless_found = false;
    if (!targets.empty() && content) {
      const std::size_t content_depth = structural_depth(*content);
      for (NodeId p : source_paras) {
        if (structural_depth(p) != content_depth || dom.has_descendant(p, n::r()) || !has_uid(dom, p)) continue;
        auto it = para_index.find(uid_of(dom, p));
        if (it == para_index.end() || !in_new.contains(it->second)) continue;
        targets.push_back(it->second);
        runless_found = true;
      }
    }
    // A removed run in a paragraph joined with one the control never held
    // (the control's last paragraph, its mark deleted, closed by a
    // paragraph after the control) stands for nothing the control keeps,
    // and would take that other paragraph into the control. Where the
    // control keeps other content, it goes around that alone.
    if (!all_marks && !owners.empty()) {
      auto joined_outside = [&](NodeId r) {
        if (!under_gone.contains(r)) return false;
        const std::vector<NodeId> paragraphs = dom.ancestors(r, n::p());
        if (paragraphs.empty()) return false;
        const auto entry = owners.find(paragraphs.front());
        return entry != owners.end() && entry->second.size() > 1 &&
               std::any_of(entry->second.begin(), entry->second.end(),
                           [&](NodeId q) { return !source_set.contains(q); });
      };
      std::vector<NodeId> kept;
      for (NodeId r : targets) {
        if (!joined_outside(r)) kept.push_back(r);
      }
      if (!kept.empty() && kept.size() < targets.size()) targets = std::move(kept);
    }
    // Paragraph path.
    if (targets.empty()) {
      UniqueList found;
      const std::size_t content_depth = content ? structural_depth(*content) : 0;
      for (NodeId p : source_paras) {
        const std::size_t own = structural_depth(p);
        const std::size_t depth = own >= content_depth ? own - content_depth : own;
        if (!has_uid(dom, p)) continue;
        auto it = para_index.find(uid_of(dom, p));
        if (it == para_index.end()) continue;
        NodeId cur = it->second;
        if (!in_new.contains(cur)) continue;
        std::size_t count = 0;
        while (count < depth) {
          auto parent = dom.parent(cur);
          if (!parent || *parent == new_root) break;
          cur = *parent;
          if (dom.is_element(cur) && !is_wrapper_name(dom.name_ref(cur))) ++count;
        }
        found.push(cur);
      }
      targets = std::move(found.items);
    }
    // Narrowing.
    if (content) targets = narrowed_targets(dom, s, *content, targets, owners, source_paras, source_set);
    if (targets.empty()) continue;
    // Common container.
    const std::optional<NodeId> container = common_container(dom, targets);
    if (!container) continue;
    const NodeId c = *container;
    // The targets' branches of the container, the first and the last of
    // them in its order (with runless paragraphs after the runs' targets,
    // every target is looked at).
    std::optional<NodeId> first_branch = branch_of(dom, c, targets.front());
    std::optional<NodeId> last_branch = branch_of(dom, c, targets.back());
    if (!first_branch || !last_branch) continue;
    if (runless_found) {
      const std::vector<NodeId> order = dom.elements(c);
      std::unordered_map<NodeId, std::size_t> at;
      for (std::size_t k = 0; k < order.size(); ++k) at.emplace(order[k], k);
      const auto f = at.find(*first_branch), l = at.find(*last_branch);
      if (f == at.end() || l == at.end()) continue;
      std::size_t lo = std::min(f->second, l->second), hi = std::max(f->second, l->second);
      bool found = true;
      for (NodeId t : targets) {
        const auto b = branch_of(dom, c, t);
        const auto k = b ? at.find(*b) : at.end();
        if (k == at.end()) {
          found = false;
          break;
        }
        lo = std::min(lo, k->second);
        hi = std::max(hi, k->second);
      }
      if (!found) continue;
      first_branch = order[lo];
      last_branch = order[hi];
    }
    // Whole-paragraph case.
    // A control that held no paragraph never replaces one: its copy would
    // stand where the paragraph's properties and other content were.
    bool removed_owner = false;
    const bool whole = dom.name_ref(c) == n::p() && !source_paras.empty() &&
                       replaces_whole_paragraph(dom, c, *first_branch, *last_branch, owners, source_paras, source_set,
                                                removed_owner);
    if (whole && removed_owner) {
      // The joined paragraph itself goes into a copy of the control: the
      // control's own paragraphs are joined in it already.
      NodeId wrapper = dom.new_element(dom.name_ref(s));
      for (const auto& [name, value] : dom.attributes(s)) dom.set_attribute_value(wrapper, name, value);
      NodeId new_content = dom.new_element(n::sdt_content());
      std::vector<NodeId> parts;
      for (NodeId k : dom.elements(s)) {
        if (!(dom.name_ref(k) == n::sdt_content())) parts.push_back(dom.clone_subtree(k));
      }
      parts.push_back(new_content);
      for (NodeId k : sorted_by_sdt_rank(dom, std::move(parts))) dom.add(wrapper, k);
      dom.add_before_self(c, wrapper);
      dom.remove(c);
      dom.add(new_content, c);
      continue;
    }
    if (whole) {
      NodeId copy = dom.new_element(dom.name_ref(s));
      for (const auto& [name, value] : dom.attributes(s)) dom.set_attribute_value(copy, name, value);
      for (NodeId k : sorted_by_sdt_rank(dom, dom.elements(s))) dom.add(copy, dom.clone_subtree(k));
      dom.add_before_self(c, copy);
      dom.remove(c);
      for (NodeId gone : dom.descendants_and_self(c)) in_new.erase(gone);
      continue;
    }
    // Range case.
    const std::vector<NodeId> kids = dom.elements(c);
    std::size_t i = kids.size(), j = kids.size();
    for (std::size_t k = 0; k < kids.size(); ++k) {
      if (kids[k] == *first_branch) i = k;
      if (kids[k] == *last_branch) j = k;
    }
    if (i == kids.size() || j == kids.size()) continue;
    if (j < i) std::swap(i, j);  // targets in another order than before: wrap the span between them
    for (NodeId k : kids) dom.remove(k);
    NodeId wrapper = dom.new_element(dom.name_ref(s));
    for (const auto& [name, value] : dom.attributes(s)) dom.set_attribute_value(wrapper, name, value);
    NodeId new_content = dom.new_element(n::sdt_content());
    for (std::size_t k = i; k <= j; ++k) dom.add(new_content, kids[k]);
    std::vector<NodeId> parts;
    for (NodeId k : dom.elements(s)) {
      if (!(dom.name_ref(k) == n::sdt_content())) parts.push_back(dom.clone_subtree(k));
    }
    parts.push_back(new_content);
    for (NodeId k : sorted_by_sdt_rank(dom, std::move(parts))) dom.add(wrapper, k);
    for (std::size_t k = 0; k < i; ++k) dom.add(c, kids[k]);
    dom.add(c, wrapper);
    for (std::size_t k = j + 1; k < kids.size(); ++k) dom.add(c, kids[k]);
  }
  return new_root;
}

}  // namespace revision_processor
