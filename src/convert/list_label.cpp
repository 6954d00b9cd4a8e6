/*
 * Works out list labels under two numberings side by side: the current one and a shadow of how it
 * stood before tracked changes. list_marker advances the counters and notes when the two labels
 * differ, label_rev decides which revision the label shows, and revise_list_label applies that to
 * the text runs. The shadow is created at the first tracked change that matters to numbering; from
 * then on unchanged paragraphs advance both, while inserted or removed ones advance one side.
 */
#include "convert/list_label.h"

#include "convert/xml_access.h"
#include "namespaces.h"

namespace convert {
namespace {

using xmllinq::Dom;
using xmllinq::NodeId;

// The numbering of the style a w:pPr names, when it names a list.
std::optional<NumPr> style_numbering(const Dom& dom, NodeId ppr,
                                     const StyleSheet& styles,
                                     std::optional<std::string_view>* style_id) {
  auto ps = first_named(dom, ppr, "pStyle");
  if (!ps) return std::nullopt;
  auto id = attr_any(dom, *ps, "val");
  if (!id) return std::nullopt;
  // Set even when the style has no list, because list_marker compares it with the style linked to
  // a level.
  if (style_id) *style_id = id;
  const NamedStyle* st = styles.para_style(*id);
  if (!st || !st->num || !st->num->num_id) return std::nullopt;
  return st->num;
}

// The shadow copies the counters as they stand, so the first call has to come before the current
// numbering counts the paragraph in hand.
Numbering& shadow(Numbering& n) {
  if (!n.prior) {
    auto copy = std::make_unique<Numbering>(n);
    copy->prior.reset();
    n.prior = std::move(copy);
  }
  return *n.prior;
}

}  // namespace

// If any element on the way to the old properties is missing, the state stays none_recorded, which
// callers treat differently from a recorded lack of numbering.
PriorList prior_list(const Dom& dom, NodeId paragraph, const StyleSheet& styles) {
  PriorList out;
  auto ppr = dom.element(paragraph, namespaces::W::p_pr());
  if (!ppr) return out;
  auto change = dom.element(*ppr, namespaces::W::p_pr_change());
  if (!change) return out;
  auto old = dom.element(*change, namespaces::W::p_pr());
  if (!old) return out;
  out.state = PriorList::State::not_numbered;
  NumPr np = num_pr(dom, *old);
  if (!np.num_id) {
    // The old properties' own list wins; their style is asked only when they name none.
    if (auto sn = style_numbering(dom, *old, styles, nullptr)) np = *sn;
  }
  // A numId of 0 means numbering was switched off, even where the style names a list.
  if (np.num_id && *np.num_id != "0") {
    out.state = PriorList::State::numbered;
    out.num_id = *np.num_id;
    out.ilvl = np.ilvl;
  }
  return out;
}

ListMarker list_marker(const Dom& dom, NodeId paragraph, const StyleSheet& styles,
                       Numbering& numbering) {
  auto ppr = dom.element(paragraph, namespaces::W::p_pr());
  std::optional<NumPr> direct;
  std::optional<NumPr> styled;
  std::optional<std::string_view> style_id;
  if (ppr) {
    NumPr np = num_pr(dom, *ppr);
    if (np.num_id) direct = np;
    styled = style_numbering(dom, *ppr, styles, &style_id);
  }

  std::string num_id;
  std::uint32_t ilvl = 0;
  if (direct) {
    num_id = *direct->num_id;
    ilvl = direct->ilvl;
  } else if (styled) {
    num_id = *styled->num_id;
    ilvl = styled->ilvl;
    const std::string* linked = numbering.linked_style(num_id, ilvl);
    // A style's level that is linked to another style draws no label and advances no counter,
    // though list and level are still reported.
    if (linked && (!style_id || *linked != *style_id))
      return ListMarker{"", num_id, ilvl};
  } else {
    PriorList before = prior_list(dom, paragraph, styles);
    // The paragraph has left its list, but the old numbering still has to count it, or later old
    // labels would come out too low.
    if (before.state == PriorList::State::numbered)
      (void)shadow(numbering).next_marker(before.num_id, before.ilvl);
    return ListMarker{};
  }

  std::optional<RevKind> kind;
  // A revision of the paragraph mark takes precedence over a property change.
  if (auto mark = para_mark_rev(dom, paragraph)) {
    kind = mark->kind;
  } else {
    PriorList before = prior_list(dom, paragraph, styles);
    switch (before.state) {
      case PriorList::State::none_recorded:
        break;
      case PriorList::State::not_numbered:
        kind = RevKind::inserted;
        break;
      case PriorList::State::numbered:
        if (before.num_id != num_id || before.ilvl != ilvl) {
          (void)shadow(numbering).next_marker(before.num_id, before.ilvl);
          kind = RevKind::inserted;
        }
        break;
    }
  }

  numbering.prior_label.reset();
  std::string label;
  if (!kind) {
    label = numbering.next_marker(num_id, ilvl);
    if (numbering.prior) {
      // Both sides count an unchanged paragraph. After one inserted item the next may be "3." now
      // and "2." before, and the "2." is kept.
      std::string old = numbering.prior->next_marker(num_id, ilvl);
      if (old != label) numbering.prior_label = std::move(old);
    }
  } else if (*kind == RevKind::inserted || *kind == RevKind::moved_to) {
    (void)shadow(numbering);
    label = numbering.next_marker(num_id, ilvl);
  } else {
    // Only the shadow counts a removed paragraph. If the second of three items is deleted, it
    // shows "2.", and the third becomes "2." now against "3." before.
    label = shadow(numbering).next_marker(num_id, ilvl);
  }
  return ListMarker{std::move(label), std::move(num_id), ilvl};
}

std::optional<Revision> label_rev(const Dom& dom, NodeId paragraph,
                                  const StyleSheet& styles,
                                  std::string_view num_id, std::uint32_t ilvl) {
  if (auto mark = para_mark_rev(dom, paragraph)) return mark;
  PriorList before = prior_list(dom, paragraph, styles);
  if (before.state == PriorList::State::none_recorded) return std::nullopt;
  // A property change that leaves list and level alone does not mark the label.
  if (before.state == PriorList::State::numbered && before.num_id == num_id &&
      before.ilvl == ilvl)
    return std::nullopt;
  Revision r;
  r.kind = RevKind::inserted;
  auto ppr = dom.element(paragraph, namespaces::W::p_pr());
  // Both elements exist here, since prior_list reports a recorded state only after finding them.
  auto change = dom.element(*ppr, namespaces::W::p_pr_change());
  r.author = std::string(dom.attribute(*change, namespaces::W::author()).value_or(""));
  return r;
}

void revise_list_label(std::vector<TextRun>& runs,
                       const std::optional<Revision>& revision,
                       const std::optional<std::string>& old_label,
                       AuthorColors& colors) {
  if (runs.empty() || !runs.front().is_list_label) return;
  if (revision) {
    apply_rev(runs.front().style, revision->kind, colors.color(revision->author));
    runs.front().revised = true;
    return;
  }
  if (old_label && current_revision_style().kind == RevisionStyle::Kind::word) {
    std::string_view text = *old_label;
    // The separator after the old label is dropped, so the two labels stand directly together.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
      text.remove_suffix(1);
    // Copied before the new label gets its inserted look, so the old one keeps the plain style.
    TextRun old_run = runs.front().with_text(text);
    apply_rev(runs.front().style, RevKind::inserted,
              colors.color(RENUMBERED_AUTHOR));
    runs.front().revised = true;
    runs.insert(runs.begin(), std::move(old_run));
  }
}

}  // namespace convert
