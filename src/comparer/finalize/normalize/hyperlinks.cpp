#include "comparer/finalize/normalize/hyperlinks.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "comparer/finalize/helpers.h"
#include "comparer/finalize/rev_el.h"
#include "namespaces.h"
#include "util/ascii.h"

namespace comparer::finalize {

namespace {

constexpr std::string_view R_URI = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr int MAX_HOIST_SWEEPS = 16;

bool has_child_named(const Dom& tree, NodeId node, const XName& a, const XName& b) {
  for (const NodeId k : tree.elements(node)) {
    const auto& n = tree.name_ref(k);
    if (n.eq(a) || n.eq(b)) return true;
  }
  return false;
}

// Whether some w:t below node with non-blank text has no w:ins among itself
// and its ancestors up to (and including) the top of the tree.
bool text_outside_insertion(const Dom& tree, NodeId node) {
  const auto ins = W::ins();
  for (const NodeId t : tree.descendants(node, W::t())) {
    if (trim_ws(tree.value_str(t).view()).empty()) continue;
    if (tree.ancestors(t, ins).empty()) return true;
  }
  return false;
}

NodeId instruction_run(Dom& tree, const XName& element, std::string_view text) {
  const NodeId run = tree.new_element(W::r());
  const NodeId instr = tree.new_element(element);
  tree.add_text(instr, text);
  tree.add(run, instr);
  return run;
}

// The four runs of a field: begin, instruction, separate, end.
struct FieldRuns {
  NodeId begin;
  NodeId instr;
  NodeId separate;
  NodeId end;
};

FieldRuns field_runs(Dom& tree, const XName& element, std::string_view instruction) {
  const NodeId begin = hyperlink_field_char_run(tree, "begin");
  const NodeId instr = instruction_run(tree, element, instruction);
  const NodeId separate = hyperlink_field_char_run(tree, "separate");
  const NodeId end = hyperlink_field_char_run(tree, "end");
  return {begin, instr, separate, end};
}

// Puts the field's code (begin, instruction, separate) before node.
void put_code_before(Dom& tree, NodeId node, const FieldRuns& f) {
  tree.add_before_self(node, f.begin);
  tree.add_before_self(node, f.instr);
  tree.add_before_self(node, f.separate);
}

// Puts the field's code before node and its end after it.
void put_field_around(Dom& tree, NodeId node, const FieldRuns& f) {
  put_code_before(tree, node, f);
  tree.add_after_self(node, f.end);
}

// Puts the field's code first in first and its end last in last.
void put_field_inside(Dom& tree, NodeId first, NodeId last, const FieldRuns& f) {
  tree.add_first(first, f.separate);
  tree.add_first(first, f.instr);
  tree.add_first(first, f.begin);
  tree.add(last, f.end);
}

// Moves every child of node before it, then detaches node.
void dissolve(Dom& tree, NodeId node) {
  for (const NodeId child : tree.nodes(node)) {
    tree.remove(child);
    tree.add_before_self(node, child);
  }
  tree.remove(node);
}

// Whether every child of h is a revision named kind, and h holds one.
bool made_of(const Dom& tree, NodeId h, const XName& kind) {
  const std::vector<NodeId> kids = tree.nodes(h);
  return !kids.empty() && std::all_of(kids.begin(), kids.end(), [&](NodeId k) { return tree.name_is(k, kind); });
}

// Whether node shows nothing once the revisions named kind stand and the
// others go: a revision named other, a bookmark edge or proofing mark, or a
// content control holding such revisions alone.
bool gone_beside(const Dom& tree, NodeId node, const XName& other) {
  if (!tree.is_element(node)) return false;
  if (tree.name_is(node, other) || tree.name_is(node, W::bookmark_start()) || tree.name_is(node, W::bookmark_end()) ||
      tree.name_is(node, W::name("proofErr")))
    return true;
  if (!tree.name_is(node, W::sdt())) return false;
  for (const NodeId k : tree.elements(node)) {
    if (tree.name_is(k, W::sdt_pr()) || tree.name_is(k, W::name("sdtEndPr"))) continue;
    if (!tree.name_is(k, W::sdt_content())) return false;
    for (const NodeId c : tree.nodes(k))
      if (tree.name_is(c, W::sdt()) || !gone_beside(tree, c, other)) return false;
  }
  return true;
}

// The further pieces of the link h, where the comparison split one
// inserted (kind w:ins) or deleted (kind w:del) link around content of the
// other kind: the following links that same_link reads as h's, each made
// of revisions named kind, with nothing between them but what shows
// nothing beside them. Empty where h is not made of such revisions.
template <typename SameLink>
std::vector<NodeId> further_pieces(const Dom& tree, NodeId h, const XName& kind, const XName& other,
                                   const SameLink& same_link) {
  std::vector<NodeId> out;
  if (!made_of(tree, h, kind)) return out;
  for (auto at = tree.next_element(h); at; at = tree.next_element(*at)) {
    const NodeId next = *at;
    if (tree.name_is(next, tree.name_ref(h))) {
      if (!same_link(next) || !made_of(tree, next, kind)) break;
      out.push_back(next);
    } else if (!gone_beside(tree, next, other)) {
      break;
    }
  }
  return out;
}

// Writes a link and its further pieces as one field, its code first in the
// link's first revision and its end last in the last piece's, and dissolves
// them all; false (nothing changed) where the link has no further piece.
template <typename SameLink>
bool wrap_pieces_as_one_field(Dom& tree, NodeId h, const XName& kind, const XName& other, const SameLink& same_link,
                              const XName& instruction_element, std::string_view instruction) {
  const std::vector<NodeId> pieces = further_pieces(tree, h, kind, other, same_link);
  if (pieces.empty()) return false;
  const FieldRuns field = field_runs(tree, instruction_element, instruction);
  put_field_inside(tree, tree.elements(h).front(), tree.elements(pieces.back()).back(), field);
  dissolve(tree, h);
  for (const NodeId piece : pieces) dissolve(tree, piece);
  return true;
}

}  // namespace

NodeId hyperlink_field_char_run(Dom& tree, std::string_view type) { return field_char_run(tree, type); }

std::vector<NodeId> revisions_holding_hyperlinks(const Dom& tree, NodeId root) {
  const auto hyperlink = W::hyperlink();
  const auto fld_simple = W::fld_simple();
  std::vector<NodeId> out;
  // A tree that never took either name holds neither: it is not walked.
  if (tree.find_name(hyperlink) == nullptr && tree.find_name(fld_simple) == nullptr) return out;
  for (const auto& name : {W::ins(), W::del()}) {
    for (const NodeId w : tree.descendants(root, name)) {
      if (has_child_named(tree, w, hyperlink, fld_simple)) out.push_back(w);
    }
  }
  return out;
}

NodeId fresh_revision_wrapper(Dom& tree, NodeId wrapper, std::uint32_t& next_id) {
  const NodeId fresh = tree.new_element(tree.name_ref(wrapper));
  for (const auto& [name, value] : tree.attributes(wrapper)) tree.set_attribute_value(fresh, name, value);
  tree.set_attribute_value(fresh, W::id(), std::to_string(next_id));
  if (next_id < 0xFFFFFFFFu) ++next_id;
  return fresh;
}

void split_revision_around_hyperlinks(Dom& tree, NodeId wrapper, std::uint32_t& next_id) {
  const auto hyperlink = W::hyperlink();
  const auto fld_simple = W::fld_simple();
  const bool deleted = tree.name_ref(wrapper).eq(W::del());
  std::optional<NodeId> current;
  for (const NodeId child : tree.nodes(wrapper)) {
    tree.remove(child);
    const bool is_element = tree.is_element(child);
    const bool is_field = is_element && tree.name_ref(child).eq(fld_simple);
    const bool is_link = is_element && tree.name_ref(child).eq(hyperlink);
    if (is_field && tree.elements(child).empty()) {
      if (!current) {
        current = fresh_revision_wrapper(tree, wrapper, next_id);
        tree.add_before_self(wrapper, *current);
      }
      for (const NodeId run : complex_field_runs(tree, child, deleted)) tree.add(*current, run);
    } else if (is_field || is_link) {
      if (tree.child_count(child) > 0) {
        const NodeId inner = fresh_revision_wrapper(tree, wrapper, next_id);
        for (const NodeId k : tree.nodes(child)) {
          tree.remove(k);
          tree.add(inner, k);
        }
        tree.add(child, inner);
      }
      tree.add_before_self(wrapper, child);
      current.reset();
    } else {
      if (!current) {
        current = fresh_revision_wrapper(tree, wrapper, next_id);
        tree.add_before_self(wrapper, *current);
      }
      tree.add(*current, child);
    }
  }
  tree.remove(wrapper);
}

void keep_fields_whole_in_revisions(Dom& tree, NodeId root) {
  const auto fld_simple = W::fld_simple();
  if (tree.find_name(fld_simple) == nullptr) return;
  for (const NodeId field : tree.descendants(root, fld_simple)) {
    const auto kids = tree.elements(field);
    if (kids.empty()) continue;
    const XName& kind = tree.name_ref(kids.front());
    if (!kind.eq(W::ins()) && !kind.eq(W::del()) && !kind.eq(W::move_from()) && !kind.eq(W::move_to())) continue;
    if (!std::all_of(kids.begin(), kids.end(), [&](NodeId k) { return tree.name_ref(k).eq(kind); })) continue;
    const auto runs = complex_field_runs(tree, field, kind.eq(W::del()));
    for (std::size_t k = runs.size() - 1; k-- > 0;) tree.add_first(kids.front(), runs[k]);
    tree.add(kids.back(), runs.back());
    tree.replace_with(field, tree.nodes(field));
  }
}

void hoist_hyperlinks_out_of_revisions(Dom& tree, NodeId root) {
  // A story with nothing to hoist needs no free id.
  auto wrappers = revisions_holding_hyperlinks(tree, root);
  if (wrappers.empty()) return;
  std::uint32_t largest = max_numeric_id(tree, root);
  if (const auto own = tree.attribute(root, W::id())) {
    if (const auto v = util::ascii::parse_u32(*own)) largest = std::max(largest, *v);
  }
  std::uint32_t next_id = largest == 0xFFFFFFFFu ? largest : largest + 1;
  for (int sweep = 0; sweep < MAX_HOIST_SWEEPS; ++sweep) {
    if (sweep > 0) wrappers = revisions_holding_hyperlinks(tree, root);
    if (wrappers.empty()) return;
    for (const NodeId w : wrappers) {
      // A wrapper detached by an earlier split of this sweep is left for the
      // next sweep to find again.
      if (!tree.parent(w)) continue;
      split_revision_around_hyperlinks(tree, w, next_id);
    }
  }
}

void rewrite_inserted_external_hyperlinks(Dom& tree, NodeId root,
                                          const std::map<std::string, std::string>& hyperlink_targets_by_id,
                                          const std::set<std::string>& original_hyperlink_targets) {
  const auto anchor = W::name("anchor");
  const auto rid = XName::get("id", R_URI);
  const auto ins = W::ins();
  for (const NodeId h : tree.descendants(root, W::hyperlink())) {
    // A piece written into the field of the piece before it is gone.
    if (tree.attribute(h, anchor) || !tree.parent(h)) continue;
    const auto id = tree.attribute(h, rid);
    if (!id || hyperlink_targets_by_id.empty()) continue;
    const auto it = hyperlink_targets_by_id.find(std::string(*id));
    if (it == hyperlink_targets_by_id.end()) continue;
    const std::string& target = it->second;
    if (original_hyperlink_targets.count(target) || target.find('"') != std::string::npos) continue;
    const bool all_inserted = !text_outside_insertion(tree, h);
    const auto parent = tree.parent(h);
    const bool in_insertion = parent && tree.is_element(*parent) && tree.name_ref(*parent).eq(ins);
    bool qualifies = false;
    if (in_insertion) {
      qualifies = all_inserted;
    } else {
      qualifies = all_inserted && !tree.has_descendant(h, W::del_text()) && tree.has_descendant(h, ins);
    }
    if (!qualifies) continue;
    const std::vector<NodeId> direct_ins = tree.elements(h, ins);
    if (!in_insertion && direct_ins.empty()) continue;
    // The link's tooltip and target frame go with it as the field's
    // switches; one of a quotation mark keeps the link as it is.
    std::string instruction = "HYPERLINK \"" + target + "\" \\h";
    bool quoted = false;
    for (const auto& [attribute, flag] : {std::pair{"tooltip", "o"}, std::pair{"tgtFrame", "t"}}) {
      const auto value = tree.attribute(h, W::name(attribute));
      if (!value) continue;
      quoted = quoted || value->find('"') != std::string_view::npos;
      instruction += std::string(" \\") + flag + " \"" + std::string(*value) + "\"";
    }
    if (quoted) continue;
    // A link the comparison split around deleted words is one field; each
    // piece names a relationship of its own, to the same target.
    const auto same_link = [&](NodeId next) {
      std::vector<xmllinq::AttrPair> mine = tree.attributes(h), theirs = tree.attributes(next);
      const auto id_of = [&](const xmllinq::AttrPair& a) { return a.first == rid; };
      std::erase_if(mine, id_of);
      std::erase_if(theirs, id_of);
      const auto next_id = tree.attribute(next, rid);
      const auto next_target =
          next_id ? hyperlink_targets_by_id.find(std::string(*next_id)) : hyperlink_targets_by_id.end();
      return mine == theirs && next_target != hyperlink_targets_by_id.end() && next_target->second == target;
    };
    if (!in_insertion && wrap_pieces_as_one_field(tree, h, ins, W::del(), same_link, W::instr_text(), instruction))
      continue;
    const FieldRuns field = field_runs(tree, W::instr_text(), instruction);
    if (in_insertion)
      put_field_around(tree, h, field);
    else
      put_field_inside(tree, direct_ins.front(), direct_ins.back(), field);
    dissolve(tree, h);
  }
}

namespace {

// Where the field of one internal hyperlink goes, as its revision asks.
struct FieldPlacement {
  bool deleted;  // a field of deleted instruction text
  bool outside;  // around the hyperlink, not inside its revisions
};

std::optional<FieldPlacement> field_placement(const Dom& tree, NodeId h) {
  if (!tree.attribute(h, W::name("anchor"))) return std::nullopt;
  const auto ins = W::ins();
  const auto del = W::del();
  const bool outside_text = text_outside_insertion(tree, h);
  const std::size_t deleted_texts = tree.descendants(h, W::del_text()).size();
  const std::size_t insertions = tree.descendants(h, ins).size();
  const auto parent = tree.parent(h);
  const bool parent_del = parent && tree.is_element(*parent) && tree.name_ref(*parent).eq(del);
  const bool parent_ins = parent && tree.is_element(*parent) && tree.name_ref(*parent).eq(ins);
  if (parent_del) return FieldPlacement{true, true};
  if (parent_ins) return FieldPlacement{false, true};
  if (deleted_texts != 0) {
    if (outside_text) return std::nullopt;
    return FieldPlacement{true, false};
  }
  if (insertions == 0 || outside_text) return std::nullopt;
  return FieldPlacement{false, false};
}

// A new empty element with the name and attributes of revision; the
// closing renumbering gives it an id of its own.
NodeId revision_like(Dom& tree, NodeId revision) {
  const NodeId fresh = tree.new_element(tree.name_ref(revision));
  for (const auto& [name, value] : tree.attributes(revision)) tree.set_attribute_value(fresh, name, value);
  return fresh;
}

// The paragraph holding node, if any.
std::optional<NodeId> paragraph_of(const Dom& tree, NodeId node) {
  const auto up = tree.ancestors(node, W::p());
  if (up.empty()) return std::nullopt;
  return up.front();
}

// The HYPERLINK instruction of an internal link: its place and tooltip.
std::string internal_link_instruction(const Dom& tree, NodeId h) {
  std::string instruction = "HYPERLINK \\l \"" + std::string(*tree.attribute(h, W::name("anchor"))) + "\"";
  if (const auto tooltip = tree.attribute(h, W::name("tooltip"))) {
    instruction += " \\o \"" + std::string(*tooltip) + "\"";
  }
  return instruction;
}

// An internal link made of one kind of revision, which the comparison
// split around content of the other kind, written as one field of that
// revision; false (nothing changed) where it has no further piece.
bool wrap_split_hyperlink_as_one_field(Dom& tree, NodeId h) {
  const auto placement = field_placement(tree, h);
  if (!placement || placement->outside) return false;
  const bool deleted = placement->deleted;
  const std::vector<xmllinq::AttrPair> attributes = tree.attributes(h);
  const auto same_link = [&](NodeId next) { return tree.attributes(next) == attributes; };
  return wrap_pieces_as_one_field(tree, h, deleted ? W::del() : W::ins(), deleted ? W::ins() : W::del(), same_link,
                                  deleted ? W::del_instr_text() : W::instr_text(),
                                  internal_link_instruction(tree, h));
}

}  // namespace

bool wrap_revised_hyperlink_as_field(Dom& tree, NodeId h) {
  const auto placement = field_placement(tree, h);
  if (!placement) return false;
  const auto ins = W::ins();
  const auto del = W::del();
  const bool deleted_field = placement->deleted;
  const std::string instruction = internal_link_instruction(tree, h);
  const FieldRuns field = field_runs(tree, deleted_field ? W::del_instr_text() : W::instr_text(), instruction);
  if (placement->outside) {
    put_field_around(tree, h, field);
    return true;
  }
  const auto revisions = tree.elements(h, deleted_field ? del : ins);
  if (!revisions.empty()) {
    // A link nested in this one before its first revision or after its last
    // is part of its result: the code or the end goes beyond it, in a
    // revision of the same kind, so that the inner link's field nests in
    // this one's.
    const std::vector<NodeId> kids = tree.elements(h);
    const auto nested_link = [&](auto from, auto to) {
      return std::any_of(from, to, [&](NodeId k) { return tree.name_ref(k).eq(W::hyperlink()); });
    };
    const auto first = std::find(kids.begin(), kids.end(), revisions.front());
    const auto last = std::find(kids.begin(), kids.end(), revisions.back());
    NodeId head = revisions.front();
    NodeId tail = revisions.back();
    if (nested_link(kids.begin(), first)) {
      head = revision_like(tree, revisions.front());
      tree.add_first(h, head);
    }
    if (nested_link(last + 1, kids.end())) {
      tail = revision_like(tree, revisions.back());
      tree.add(h, tail);
    }
    put_field_inside(tree, head, tail, field);
  } else if (const auto kids = tree.elements(h); !kids.empty()) {
    put_code_before(tree, kids.front(), field);
    tree.add(h, field.end);
  } else {
    for (const NodeId run : {field.begin, field.instr, field.separate, field.end}) tree.add(h, run);
  }
  return true;
}

void unwrap_hyperlinks_to_styled_runs(Dom& tree, NodeId root) {
  // Only a link that becomes a field is taken apart: any other keeps its
  // element, so that the link stays in both readings, and its runs keep
  // their own properties (a link element gives its runs no look of its
  // own).
  const auto rid = XName::get("id", R_URI);
  std::vector<NodeId> links;
  for (const NodeId h : tree.descendants(root, W::hyperlink())) {
    if (!tree.attribute(h, rid)) links.push_back(h);
  }
  // A link the comparison split into pieces around a revision, one of
  // them standing as a link in its paragraph, was neither inserted nor
  // deleted: none of its pieces becomes a field of its own.
  std::set<std::pair<NodeId, std::string>> standing;
  for (const NodeId h : links) {
    const auto anchor = tree.attribute(h, W::name("anchor"));
    const auto paragraph = paragraph_of(tree, h);
    if (anchor && paragraph && !field_placement(tree, h)) standing.emplace(*paragraph, std::string(*anchor));
  }
  for (const NodeId h : links) {
    // A piece written into the field of the piece before it is gone.
    if (!tree.parent(h)) continue;
    const auto anchor = tree.attribute(h, W::name("anchor"));
    const auto paragraph = paragraph_of(tree, h);
    if (anchor && paragraph && standing.contains({*paragraph, std::string(*anchor)})) continue;
    if (wrap_split_hyperlink_as_one_field(tree, h)) continue;
    if (wrap_revised_hyperlink_as_field(tree, h) && tree.parent(h)) dissolve(tree, h);
  }
}

}  // namespace comparer::finalize
