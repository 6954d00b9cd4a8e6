/*
 * Rewrites the w:spacing, w:jc and w:pPrChange found directly in paragraph properties so that
 * redundant or half-filled formatting does not survive into the finished markup. Three passes walk
 * the paragraphs below a root, note what to change and edit only after the walk. Two others work
 * on the blocks of the body, one on its last block and one on the paragraphs among them. The
 * decisions rest on reading four attribute values as plain strings and on whether the paragraph is
 * wholly inserted, wholly deleted or mixed. No state is kept between passes; what they hand on
 * lies in the tree, apart from the id counter passed in by the caller.
 */
#include "comparer/finalize/normalize/spacing.h"

#include <algorithm>
#include <map>

#include "comparer/finalize/helpers.h"
#include "comparer/finalize/predicates.h"
#include "comparer/finalize/rev_el.h"
#include "namespaces.h"
#include "util/ascii.h"

namespace comparer::finalize {

namespace {

// The four spacing values; absent and empty both read as empty.
struct SpacingValues {
  std::string line;
  std::string after;
  std::string before;
  std::string line_rule;
};

std::string attr_text(const Dom& tree, NodeId el, std::string_view local) {
  return std::string(tree.attribute(el, W::name(local)).value_or(""));
}

SpacingValues read_spacing(const Dom& tree, NodeId s) {
  // The initializer fills SpacingValues by position, so this order must follow the order of its
  // fields; swapping two would compile and silently mix up the values.
  return {attr_text(tree, s, "line"), attr_text(tree, s, "after"), attr_text(tree, s, "before"),
          attr_text(tree, s, "lineRule")};
}

// Equal when each of line, after, before and lineRule is absent on both or
// present on both with the same value.
bool same_four(const Dom& tree, NodeId a, NodeId b, std::initializer_list<std::string_view> order) {
  // Unlike SpacingValues, this tells an empty attribute from a missing one: after="" against no
  // w:after gives false. The order of the names affects only how soon a difference is found.
  for (const auto local : order) {
    const auto x = tree.attribute(a, W::name(local));
    const auto y = tree.attribute(b, W::name(local));
    if (x.has_value() != y.has_value()) return false;
    if (x && *x != *y) return false;
  }
  return true;
}

// Compares text, not numbers: "00" counts as a real value.
bool zero_or_absent(const std::string& v) { return v.empty() || v == "0"; }

// Child elements of the root's first w:body that are not w:sectPr.
std::vector<NodeId> body_blocks(const Dom& tree, NodeId body) { return body_blocks_of(tree, body); }

// Looks at local names without their namespace. An element with no child elements passes, which
// lets callers use this to ask whether nothing else is left.
bool only_locals(const Dom& tree, NodeId el, std::initializer_list<std::string_view> allowed) {
  for (const NodeId k : tree.elements(el)) {
    const auto local = tree.name_ref(k).local();
    if (std::find(allowed.begin(), allowed.end(), local) == allowed.end()) return false;
  }
  return true;
}

}  // namespace

void strip_redundant_demo_default_spacing(Dom& tree, NodeId root, const DefaultLines& default_lines) {
  // Nodes are gathered first and removed after the loop, so the later checks and the comparison
  // with the old properties still see the spacing in place.
  std::vector<NodeId> removal;
  for (const NodeId p : paragraphs_below(tree, root)) {
    const auto ppr = tree.element(p, W::p_pr());
    if (!ppr) continue;
    const auto s = tree.element(*ppr, W::spacing_el());
    if (!s) continue;
    const SpacingValues v = read_spacing(tree, *s);
    const bool deleted = para_is_pure_deleted(tree, p);
    // A deleted paragraph belongs to the original document and is judged by that default; other
    // paragraphs use the modified document's.
    const auto& applicable = deleted ? default_lines.first : default_lines.second;
    // 276 is in 240ths of a line, so 276 / 240 = 1.15 lines. A document default of another value,
    // such as "240", makes the direct 276 meaningful and keeps it; an absent default does not.
    const bool line_default = v.line == "276" && (!applicable || *applicable == "276");
    const bool after_allowed = v.after.empty() || v.after == "200";
    const bool rule_allowed = v.line_rule.empty() || v.line_rule == "auto";
    const bool before_empty = v.before.empty();
    const bool styled = tree.element(*ppr, W::p_style()).has_value();
    const bool indented = tree.element(*ppr, W::name("ind")).has_value();
    bool rule_a = false;
    // Inserted paragraphs with neither a style nor a w:after face a stricter test: at least two
    // words and no indent. With line="276" alone, an inserted "Total" keeps its spacing while
    // "Total cost" loses it. Inserted paragraphs that are styled or carry a w:after take the
    // general test below.
    if (v.after.empty() && para_is_pure_inserted(tree, p) && !styled) {
      rule_a = count_words(para_revision_body_text(tree, p)) >= 2 && line_default && before_empty && rule_allowed &&
               !indented;
    } else {
      rule_a = line_default && after_allowed && rule_allowed && before_empty;
    }
    if (rule_a) {
      removal.push_back(*s);
      // The recorded old spacing goes only if it matches the live one exactly; the w:pPrChange
      // around it stays either way.
      if (const auto change = tree.element(*ppr, W::p_pr_change())) {
        if (const auto old = tree.element(*change, W::p_pr())) {
          if (const auto s2 = tree.element(*old, W::spacing_el())) {
            if (same_four(tree, *s, *s2, {"line", "after", "before", "lineRule"})) removal.push_back(*s2);
          }
        }
      }
    }
    // A wholly deleted paragraph's own spacing, however large, is what
    // rejecting gives back: it stays unless it restates the default.
  }
  for (const NodeId n : removal) {
    if (tree.parent(n)) tree.remove(n);
  }
}

void normalize_incomplete_spacing(Dom& tree, NodeId root) {
  std::vector<NodeId> removal;
  std::vector<std::pair<NodeId, bool>> rewrite;  // (spacing, list layout)
  std::vector<NodeId> rule;
  for (const NodeId p : paragraphs_below(tree, root)) {
    const auto ppr = tree.element(p, W::p_pr());
    if (!ppr) continue;
    const auto s = tree.element(*ppr, W::spacing_el());
    if (!s) continue;
    const bool numbered = tree.element(*ppr, W::num_pr()).has_value();
    const SpacingValues v = read_spacing(tree, *s);
    // Only the "auto" rule is completed when the line is missing. Spacing with another rule and no
    // line, or with neither line nor rule, falls through both branches unchanged.
    if (v.line.empty() && v.line_rule == "auto") {
      if (zero_or_absent(v.before) && zero_or_absent(v.after)) {
        if (numbered) {
          rewrite.emplace_back(*s, true);
        } else {
          removal.push_back(*s);
        }
      } else {
        rewrite.emplace_back(*s, false);
      }
    } else if (!v.line.empty() && v.line_rule.empty()) {
      rule.push_back(*s);
    }
  }
  for (const NodeId s : removal) tree.remove(s);
  for (const auto& [s, list] : rewrite) {
    if (list) {
      // The result satisfies spacing_is_list_single_line, which reads a missing w:before as zero.
      tree.set_attribute_value(s, W::name("before"), std::nullopt);
      tree.set_attribute_value(s, W::name("after"), "0");
      tree.set_attribute_value(s, W::name("line"), "240");
      tree.set_attribute_value(s, W::name("lineRule"), "auto");
    } else {
      // Space before and after is kept: before="120" lineRule="auto" only gains line="240".
      tree.set_attribute_value(s, W::name("line"), "240");
    }
  }
  for (const NodeId s : rule) tree.set_attribute_value(s, W::name("lineRule"), "auto");
}

void single_space_repeated_short_inserted_list_items(Dom& tree, NodeId root) {
  // Counting needs the whole walk before any edit, since the first occurrence of a text cannot
  // tell whether two more follow. Keys are trimmed but case-sensitive, so "Yes" and "yes" are
  // counted apart.
  std::map<std::string, std::size_t> counts;
  std::vector<std::pair<NodeId, std::string>> candidates;
  for (const NodeId p : paragraphs_below(tree, root)) {
    if (!para_is_pure_inserted(tree, p)) continue;
    const auto ppr = tree.element(p, W::p_pr());
    if (!ppr || !tree.element(*ppr, W::num_pr()) || tree.element(*ppr, W::spacing_el())) continue;
    if (const auto style = tree.element(*ppr, W::p_style())) {
      const auto v = tree.attribute(*style, W::val());
      if (v && util::ascii::iequals(*v, "ListParagraph")) continue;
    }
    const std::string text = para_revision_body_text(tree, p);
    if (count_words(text) != 1) continue;
    const std::string trimmed(trim_ws(text));
    if (trimmed.empty() || count_chars(trimmed) > 12) continue;
    ++counts[trimmed];
    candidates.emplace_back(p, trimmed);
  }
  for (const auto& [p, text] : candidates) {
    // With "Yes" three times and "No" twice, the three "Yes" paragraphs get spacing and the "No"
    // ones stay as they are.
    if (counts[text] < 3) continue;
    const auto ppr = tree.element(p, W::p_pr());
    // Properties are looked up again so that a paragraph which has gained a w:spacing since the
    // count does not get a second one.
    if (!ppr || tree.element(*ppr, W::spacing_el())) continue;
    const NodeId s = tree.new_element(W::spacing_el());
    tree.set_attribute_value(s, W::name("before"), "0");
    tree.set_attribute_value(s, W::name("after"), "0");
    tree.set_attribute_value(s, W::name("line"), "240");
    tree.set_attribute_value(s, W::name("lineRule"), "auto");
    // The schema places w:spacing ahead of w:rPr and w:pPrChange, so the new element goes before
    // whichever of them is found first in this test.
    if (const auto rpr = tree.element(*ppr, W::r_pr())) {
      tree.add_before_self(*rpr, s);
    } else if (const auto change = tree.element(*ppr, W::p_pr_change())) {
      tree.add_before_self(*change, s);
    } else {
      tree.add(*ppr, s);
    }
  }
}

// Reads direct formatting only: properties without a w:spacing give false, even if a style would
// supply the same layout.
bool spacing_is_list_single_line(const Dom& tree, NodeId ppr) {
  const auto s = tree.element(ppr, W::spacing_el());
  if (!s) return false;
  const SpacingValues v = read_spacing(tree, *s);
  return v.line == "240" && v.line_rule == "auto" && zero_or_absent(v.before) && zero_or_absent(v.after);
}

std::vector<AttrTriple> sorted_attributes(const Dom& tree, NodeId element) {
  std::vector<AttrTriple> out;
  for (const auto& attr : tree.attrs(element)) {
    if (attr.name().ns() != W::URI) continue;
    out.push_back({std::string(attr.name().ns()), std::string(attr.name().local()), std::string(attr.value())});
  }
  // Sorting makes the result independent of the order in which attributes were written, so two
  // lists can be compared with ==.
  std::stable_sort(out.begin(), out.end());
  return out;
}

bool same_sorted_attributes(const Dom& tree, NodeId element, const std::vector<AttrTriple>& list) {
  return sorted_attributes(tree, element) == list;
}

void trailing_empty_spacing_to_pprchange(Dom& tree, NodeId document_root,
                                         const std::optional<std::vector<AttrTriple>>& revised_final_spacing,
                                         const DuzAzizazuvSettings& settings, std::uint32_t& next_id) {
  const auto body = tree.element(document_root, W::body());
  if (!body) return;
  const auto blocks = body_blocks(tree, *body);
  if (blocks.empty()) return;
  const NodeId p = blocks.back();
  // A body that ends in a table or another non-paragraph block is left alone.
  if (!tree.name_ref(p).eq(W::p())) return;
  if (!para_has_no_text(tree, p) || tree.has_descendant(p, W::ins()) || tree.has_descendant(p, W::del())) {
    return;
  }
  const auto ppr = tree.element(p, W::p_pr());
  if (!ppr || tree.element(*ppr, W::p_pr_change())) return;
  const auto s = tree.element(*ppr, W::spacing_el());
  if (!s) return;
  if (revised_final_spacing && same_sorted_attributes(tree, *s, *revised_final_spacing)) return;
  // The old properties built below hold nothing but the spacing. Any further property, such as
  // w:jc, would be missing from that record and lost on rejecting, so its presence stops the move.
  for (const NodeId k : tree.elements(*ppr)) {
    const auto& n = tree.name_ref(k);
    if (!n.eq(W::r_pr()) && !n.eq(W::spacing_el())) return;
  }
  const NodeId old = tree.new_element(W::p_pr());
  // The clone must be taken before the live spacing is removed. Afterwards accepting the change
  // leaves no direct spacing, and rejecting it restores the old one.
  tree.add(old, tree.clone_subtree(*s));
  tree.remove(*s);
  const NodeId change = id_first_rev_el(tree, W::p_pr_change(), settings, next_id);
  tree.add(change, old);
  // Appended because w:pPrChange has to be the last child of w:pPr.
  tree.add(*ppr, change);
  if (const auto rpr = tree.element(*ppr, W::r_pr()); rpr && tree.elements(*rpr).empty()) tree.remove(*rpr);
}

void cleanup_spacing_and_default_jc(Dom& tree, NodeId document_root) {
  const auto body = tree.element(document_root, W::body());
  if (!body) return;
  const auto blocks = body_blocks(tree, *body);
  if (blocks.empty()) return;
  // Taken once, before any edit, and for the whole body: one w:del anywhere in it enables the
  // deleted-paragraph step for every block.
  const bool deletions_present = tree.has_descendant(*body, W::del());
  auto default_jc = [&](NodeId jc) {
    const auto v = tree.attribute(jc, W::val());
    return v && (*v == "left" || *v == "start");
  };
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const NodeId p = blocks[i];
    if (!tree.name_ref(p).eq(W::p())) continue;
    const auto live = tree.element(p, W::p_pr());
    if (!live) continue;
    if (const auto jc = tree.element(*live, W::jc_el()); jc && default_jc(*jc)) tree.remove(*jc);
    const auto change = tree.element(*live, W::p_pr_change());
    const auto old = change ? tree.element(*change, W::p_pr()) : std::nullopt;
    if (old) {
      if (const auto jc = tree.element(*old, W::jc_el()); jc && default_jc(*jc)) {
        tree.remove(*jc);
        // If only w:rPr or nothing remains once the default justification is gone, the change is
        // dropped whole. This runs only when a justification was removed here, so old properties
        // that were already bare keep their change.
        if (only_locals(tree, *old, {"rPr"})) {
          tree.remove(*change);
          continue;
        }
      }
    }
    if (!change || !old) continue;
    const auto s = tree.element(*live, W::spacing_el());
    const auto t = tree.element(*old, W::spacing_el());
    const bool plain_old = only_locals(tree, *old, {"rPr", "pStyle", "spacing"});
    // In a mixed paragraph the change goes only if both sides state a line, the four values agree
    // and the old side holds nothing beyond run properties, style and spacing.
    if (para_is_mixed_revision(tree, p)) {
      if (s && t && tree.attribute(*s, W::name("line")) && tree.attribute(*t, W::name("line")) &&
          same_four(tree, *s, *t, {"before", "after", "line", "lineRule"}) && plain_old) {
        tree.remove(*change);
      }
      continue;
    }
    if (!deletions_present || s || !t || !para_is_pure_deleted(tree, p) || !plain_old) continue;
    // Old spacing of just line="276" restates the default, so its change is dropped; line="276"
    // after="0" does not qualify and is moved to the live properties instead, except in the last
    // block, which keeps its change.
    const bool default_line_only = attr_text(tree, *t, "line") == "276" && attr_text(tree, *t, "before").empty() &&
                                   attr_text(tree, *t, "after").empty() && attr_text(tree, *t, "lineRule").empty();
    if (default_line_only) {
      tree.remove(*change);
    } else if (i + 1 == blocks.size()) {
      continue;
    } else {
      // The old spacing sits inside the change, so it is copied out before the change is removed.
      tree.add_before_self(*change, tree.clone_subtree(*t));
      tree.remove(*change);
    }
  }
}

}  // namespace comparer::finalize
