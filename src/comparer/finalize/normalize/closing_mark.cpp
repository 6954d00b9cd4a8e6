/*
 * Gives the closing paragraph of a redline the revised document's mark formatting and paragraph
 * properties, keeping the old ones in change records. Each of the three entry points first
 * compares normal forms or signatures and returns without touching the target when nothing is left
 * to do. Paragraph properties are compared as normalised text, mark formatting by a run property
 * comparison plus signatures of nested elements. New change records draw their ids from the
 * caller's running counter. Of the two property passes, the early one finds the paragraph itself
 * and demands mixed revisions, while the other works on the target it is handed.
 */
#include "comparer/finalize/normalize/closing_mark.h"

#include <algorithm>
#include <unordered_map>

#include "comparer/finalize/measures.h"
#include "comparer/finalize/normalize/word_defaults.h"
#include "comparer/finalize/predicates.h"
#include "comparer/lcs/formatchg.h"
#include "comparer/finalize/rev_el.h"
#include "namespaces.h"
#include "util/stop.h"
#include "xmllinq/parse.h"
#include "xmllinq/serialize.h"

namespace comparer::finalize {

namespace {

// These children of a mark's w:rPr record revisions instead of formatting, so they are left out
// when the revised formatting is copied over.
bool is_mark_revision(const XName& n) {
  return n.eq(W::ins()) || n.eq(W::del()) || n.eq(W::move_from()) || n.eq(W::move_to()) || n.eq(W::r_pr_change());
}

bool is_blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

// Folds ASCII capitals by hand, so "rsidR" and "RSIDR" both match whatever the locale.
bool starts_with_rsid(std::string_view local) {
  if (local.size() < 4) return false;
  const std::string_view want = "rsid";
  for (std::size_t i = 0; i < 4; ++i) {
    char c = local[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != want[i]) return false;
  }
  return true;
}

// The length prefix keeps neighbouring pieces apart: "ab" and "c" give "2:ab1:c", while "a" and
// "bc" give "1:a2:bc".
void put(std::string& out, std::string_view piece) {
  out += std::to_string(piece.size());
  out += ':';
  out += piece;
}

// The children a signature counts: elements outside the annotation namespace
// and text or comment nodes whose text is not blank.
std::vector<NodeId> signature_children(const Dom& tree, NodeId node) {
  std::vector<NodeId> out;
  for (const NodeId k : tree.children(node)) {
    const auto& data = tree.node(k);
    if (data.is_element()) {
      if (data.name().ns() != PT::URI) out.push_back(k);
    } else if ((data.is_text() || data.is_comment()) && !is_blank(data.text())) {
      out.push_back(k);
    }
  }
  return out;
}

// The first w:pPr child of the story's closing paragraph, the paragraph
// itself, or nothing.
std::optional<NodeId> closing_paragraph(const Dom& tree, NodeId story_root) {
  // A story root without a w:body yields nothing, and the early pass then does no work.
  const auto body = tree.element(story_root, W::body());
  if (!body) return std::nullopt;
  return closing_paragraph_of_story(tree, *body);
}

// True when the target already records a change whose old properties have the given normal text,
// so the original needs no new record. Without a change, or without old properties in it, the
// answer is false.
bool old_matches(Dom& tree, NodeId ppr, std::string_view normal) {
  const auto change = tree.element(ppr, W::p_pr_change());
  if (!change) return false;
  const auto old = change_old_properties(tree, *change);
  return old && normalizes_to(tree, normal, *old);
}

}  // namespace

std::string paragraph_mark_signature(const Dom& tree, NodeId node) {
  // Post-order over the counted nodes with an explicit stack.
  std::unordered_map<std::uint32_t, std::string> done;
  // Each node is popped twice: first it goes back marked as expanded with its children above it,
  // then, once their signatures are done, its own is put together. Deep nesting therefore does not
  // use up the call stack.
  std::vector<std::pair<NodeId, bool>> stack{{node, false}};
  while (!stack.empty()) {
    auto [current, expanded] = stack.back();
    stack.pop_back();
    const auto kids = signature_children(tree, current);
    if (!expanded) {
      stack.emplace_back(current, true);
      for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.emplace_back(*it, false);
      continue;
    }
    const auto& data = tree.node(current);
    // Layout is name, attributes, text and children, each with a count or length. A text node "hi"
    // gives "N0:A0T2:hiC0".
    std::string sig = "N";
    put(sig, data.is_element() ? data.name().clark() : std::string());
    std::vector<std::tuple<std::string, std::string, std::string>> attrs;
    for (const auto& attr : data.attributes()) {
      const auto& n = attr.name();
      if (n.ns() == xmllinq::XMLNS_NS || (n.ns().empty() && n.local() == "xmlns")) continue;
      if (n.ns() == PT::URI || starts_with_rsid(n.local())) continue;
      attrs.emplace_back(std::string(n.ns()), std::string(n.local()), std::string(attr.value()));
    }
    // Sorted so that the order in which attributes were written makes no difference.
    std::sort(attrs.begin(), attrs.end());
    sig += "A" + std::to_string(attrs.size());
    for (const auto& [ns, local, value] : attrs) {
      put(sig, ns);
      put(sig, local);
      put(sig, value);
    }
    if (data.is_text() || data.is_comment()) {
      sig += data.is_text() ? "T" : "M";
      put(sig, data.text());
    } else {
      sig += "-";
    }
    sig += "C" + std::to_string(kids.size());
    for (const NodeId k : kids) {
      auto it = done.find(k.index);
      // The entry must exist, because children sit above their parent on the stack. It is erased
      // after use, since a node has one parent and is not asked for again.
      put(sig, it->second);
      done.erase(it);
    }
    done[current.index] = std::move(sig);
  }
  return done[node.index];
}

std::vector<std::string> nested_property_signatures(const Dom& tree, std::optional<NodeId> rpr) {
  std::vector<std::string> out;
  if (!rpr) return out;
  for (const NodeId c : tree.elements(*rpr)) {
    const auto& n = tree.name_ref(c);
    // Plain children without elements of their own are left to the run property comparison; this
    // list covers what has inner structure.
    if (n.eq(W::r_pr_change()) || n.ns() == PT::URI || tree.elements(c).empty()) continue;
    out.push_back(paragraph_mark_signature(tree, c));
  }
  // Sorting makes the comparison blind to the order of the children.
  std::stable_sort(out.begin(), out.end());
  return out;
}

bool paragraph_mark_properties_equal(Dom& tree, std::optional<NodeId> a, std::optional<NodeId> b) {
  // Both sides are serialised and parsed into a separate Dom, so the comparison works on copies
  // and whatever it does there stays out of the tree. A missing side stays missing and is passed
  // on as such.
  Dom scratch;
  auto copy = [&](std::optional<NodeId> side) -> std::optional<NodeId> {
    if (!side) return std::nullopt;
    const std::string text = xmllinq::serialize::serialize_element(tree, *side);
    const NodeId doc = xmllinq::parse::parse_xdocument(scratch, text);
    const auto root = scratch.root(doc);
    if (!root) util::stop::fail("serialized run properties have a root");
    return root;
  };
  const auto ca = copy(a);
  const auto cb = copy(b);
  if (!formatchg::are_run_properties_equal(scratch, ca, cb)) return false;
  // The second test reads the original nodes and catches differences inside nested elements.
  return nested_property_signatures(tree, a) == nested_property_signatures(tree, b);
}

void closing_mark_takes_revised_mark_formatting(Dom& tree, NodeId target_ppr, NodeId revised_ppr,
                                                const DuzAzizazuvSettings& settings, std::uint32_t& next_id) {
  if (!settings.track_format_changes) return;
  const auto t = tree.element(target_ppr, W::r_pr());
  // A change already recorded holds earlier formatting; replacing the properties would lose it.
  if (t && tree.element(*t, W::r_pr_change())) return;
  const auto r = tree.element(revised_ppr, W::r_pr());
  if (paragraph_mark_properties_equal(tree, t, r)) return;
  const NodeId n = tree.new_element(W::r_pr());
  // When the revised mark has no properties, the new element ends up holding nothing but the
  // change record, and the old formatting lives on inside that.
  if (r) {
    for (const NodeId k : tree.elements(*r)) {
      if (!is_mark_revision(tree.name_ref(k))) tree.add(n, tree.clone_subtree(k));
    }
  }
  // The old side is cloned because the original element is replaced below. A target without
  // properties records an empty w:rPr, so rejecting brings back a mark without formatting.
  const NodeId o = t ? tree.clone_subtree(*t) : tree.new_element(W::r_pr());
  const NodeId c = id_first_rev_el(tree, W::r_pr_change(), settings, next_id);
  tree.add(c, o);
  // The schema wants w:rPrChange last, so it is added after the formatting.
  tree.add(n, c);
  // An existing element is swapped in place. Otherwise the new one must stand before w:sectPr and
  // w:pPrChange, which follow it in the schema; w:sectPr is tried first as it comes earlier of the
  // two.
  if (t) {
    tree.replace_with(*t, {n});
  } else if (const auto sect = tree.element(target_ppr, W::sect_pr())) {
    tree.add_before_self(*sect, n);
  } else if (const auto change = tree.element(target_ppr, W::p_pr_change())) {
    tree.add_before_self(*change, n);
  } else {
    tree.add(target_ppr, n);
  }
}

std::optional<NodeId> change_old_properties(const Dom& tree, NodeId ppr_change) {
  return tree.element(ppr_change, W::p_pr());
}

// The given text must itself come from normalize_para_properties, as the two are compared
// character by character.
bool normalizes_to(Dom& tree, std::string_view normal, NodeId element) {
  return formatchg::normalize_para_properties(tree, element) == normal;
}

bool same_section_identity(Dom& tree, NodeId ppr, NodeId sect_pr) {
  const auto own = tree.element(ppr, W::sect_pr());
  if (!own) return false;
  return sectpr_identity(tree, *own) == sectpr_identity(tree, sect_pr);
}

// Results follow the order of the names, not of the document, and a name without a child is
// skipped, so positions in the result do not map to positions in names.
std::vector<NodeId> children_named(const Dom& tree, NodeId node, std::span<const XName> names) {
  std::vector<NodeId> out;
  for (const auto& name : names) {
    if (const auto k = tree.element(node, name)) out.push_back(*k);
  }
  return out;
}

void closing_mark_takes_revised_properties_early(Dom& tree, NodeId story_root, NodeId a, NodeId b,
                                                 const DuzAzizazuvSettings& settings, std::uint32_t& next_id) {
  if (!settings.track_format_changes) return;
  const auto p = closing_paragraph(tree, story_root);
  if (!p || !para_mark_revision(tree, *p, W::del())) return;
  const auto l = tree.element(*p, W::p_pr());
  if (!l) return;
  const auto marks = content_revision_marks(tree, *p, l);
  // Both inserted and deleted content must be present; a paragraph with one kind alone is left as
  // it is.
  if (!marks.inserted || !marks.deleted) return;
  // Both projections are taken before the target is altered: the children of pb are moved into it,
  // and pa becomes the recorded old side.
  const NodeId pa = formatchg::project_para_properties_for_change(tree, a);
  const NodeId pb = formatchg::project_para_properties_for_change(tree, b);
  const std::string na = formatchg::normalize_para_properties(tree, pa);
  const std::string nb = formatchg::normalize_para_properties(tree, pb);
  const std::string nl = formatchg::normalize_para_properties(tree, *l);
  const bool matched = old_matches(tree, *l, na);
  const bool alike = na == nb || formatchg::same_look(tree, a, b);
  // Done when the target already reads as the revised side and the original is either recorded or
  // no different in look. If the target differs, it is rewritten even when the two sides are
  // alike.
  if (nl == nb && (matched || alike)) return;
  for (const NodeId k : tree.elements(*l)) {
    const auto& n = tree.name_ref(k);
    // Mark formatting and section stay. An older w:pPrChange goes with the rest, and a new one is
    // written below if the sides differ.
    if (!n.eq(W::r_pr()) && !n.eq(W::sect_pr())) tree.remove(k);
  }
  for (const NodeId k : tree.elements(pb)) {
    // Detached first, so the node moves from the projection to the target.
    tree.remove(k);
    tree.add(*l, k);
  }
  if (!alike) {
    const NodeId change = rev_el(tree, W::p_pr_change(), settings, next_id);
    tree.add(change, pa);
    tree.add(*l, change);
  }
}

void closing_mark_takes_revised_properties(Dom& tree, NodeId target_ppr, NodeId a, NodeId revised,
                                           const DuzAzizazuvSettings& settings, std::uint32_t& next_id) {
  const std::string nl = formatchg::normalize_para_properties(tree, target_ppr);
  const std::string nr = formatchg::normalize_para_properties(tree, revised);
  const NodeId pa = formatchg::project_para_properties_for_change(tree, a);
  const std::string na = formatchg::normalize_para_properties(tree, pa);
  const bool matched = old_matches(tree, target_ppr, na);
  // A reference to its document's default paragraph style says what its
  // absence says, on either side.
  const auto read_as_default = [&](NodeId p_pr, const std::string& form, bool project) {
    const auto plain = without_closing_default_style(tree, p_pr);
    if (!plain) return form;
    return formatchg::normalize_para_properties(
        tree, project ? formatchg::project_para_properties_for_change(tree, *plain) : *plain);
  };
  const bool alike = na == nr || formatchg::same_look(tree, a, revised) ||
                     read_as_default(a, na, true) == read_as_default(revised, nr, false);
  // True when the original has no section here and the target's section is the revised one. The
  // section is then itself a change, so a record is written even if the remaining properties are
  // alike.
  bool section_added = false;
  if (settings.track_format_changes && !tree.element(a, W::sect_pr())) {
    if (const auto rs = tree.element(revised, W::sect_pr())) section_added = same_section_identity(tree, target_ppr, *rs);
  }
  if (nl == nr && (matched || (alike && !section_added))) return;
  // The order of these names matters: the kept children are added back after the plain properties
  // as w:rPr, then w:sectPr, and the change record comes last, as the schema asks.
  const std::array<XName, 2> keep_names = {W::r_pr(), W::sect_pr()};
  const auto keep = children_named(tree, target_ppr, keep_names);
  // Clears everything, an older w:pPrChange included; the nodes in keep stay valid while detached
  // and return below.
  for (const NodeId k : tree.elements(target_ppr)) tree.remove(k);
  const NodeId pr = formatchg::project_para_properties_for_change(tree, revised);
  for (const NodeId k : tree.elements(pr)) {
    tree.remove(k);
    tree.add(target_ppr, k);
  }
  for (const NodeId k : keep) tree.add(target_ppr, k);
  // Written when the sides differ or a section was added; alike sides with no new section get the
  // revised properties without a record.
  if (!(alike && !section_added)) {
    const NodeId change = id_first_rev_el(tree, W::p_pr_change(), settings, next_id);
    tree.add(change, pa);
    tree.add(target_ppr, change);
  }
  // Comes last so that it also reaches the old properties inside the new record: an indent of
  // "1in" becomes 1440 on both sides.
  normalize_universal_measures(tree, target_ppr);
}

}  // namespace comparer::finalize
