/*
 * Turns the deleted or inserted mark of a wholly moved paragraph into a moved one. The pass walks
 * the move wrappers, takes each one's parent paragraph, and tests that its other children belong
 * to the same move. Only then is the mark looked up and replaced, and a closing range end shifted
 * behind the paragraph.
 */
#include "comparer/finalize/reshape/moved_marks.h"

#include <algorithm>
#include <vector>

#include "namespaces.h"

namespace comparer::finalize {

namespace {

using namespaces::W;
using xmllinq::Dom;
using xmllinq::NodeId;
using xmllinq::XName;

// The mark revision of a paragraph's properties, named kind, when the mark
// does not end a section.
std::optional<NodeId> mark_revision(const Dom& dom, std::optional<NodeId> p_pr, const XName& kind) {
  if (!p_pr || dom.element(*p_pr, W::sect_pr())) return std::nullopt;
  const auto r_pr = dom.element(*p_pr, W::r_pr());
  return r_pr ? dom.element(*r_pr, kind) : std::nullopt;
}

// Replaces a deleted or inserted mark by a moved one with its attributes.
void mark_moved(Dom& dom, NodeId mark, bool from) {
  const NodeId moved = dom.new_element(from ? W::move_from() : W::move_to());
  dom.set_attributes(moved, dom.attributes(mark));
  dom.replace_with(mark, {moved});
}

}  // namespace

void move_marks_of_moved_paragraphs(Dom& dom, NodeId root) {
  if (!dom.find_name(W::move_from()) && !dom.find_name(W::move_to())) return;
  std::vector<NodeId> seen;
  for (const NodeId wrapper : dom.descendants_any(root, {W::move_from(), W::move_to()})) {
    const auto p = dom.parent(wrapper);
    // Moved marks bear the same names as wrappers, but sit in run properties, so the parent test
    // drops them. A paragraph's first direct wrapper sets its direction; later ones are skipped.
    if (!p || !dom.name_is(*p, W::p()) || (!seen.empty() && seen.back() == *p)) continue;
    seen.push_back(*p);
    const bool from = dom.name_is(wrapper, W::move_from());
    const XName& kind = from ? W::del() : W::ins();
    const XName& range_start = from ? W::move_from_range_start() : W::move_to_range_start();
    const XName& range_end = from ? W::move_from_range_end() : W::move_to_range_end();
    // A link of moved runs, kept as a link, moved with them.
    const auto moved = [&](NodeId c) {
      const XName& name = dom.name_ref(c);
      // Names are compared with this wrapper's, so a paragraph mixing moved-from and moved-to runs
      // is not whole.
      return name == dom.name_ref(wrapper) || name == range_start || name == range_end;
    };
    bool whole = true;
    for (const NodeId c : dom.elements(*p)) {
      if (dom.name_ref(c) == W::p_pr() || moved(c)) continue;
      bool link = false;
      if (dom.name_ref(c) == W::hyperlink()) {
        const std::vector<NodeId> kids = dom.elements(c);
        // An empty link must be ruled out first, since all_of is true for no children.
        link = !kids.empty() && std::all_of(kids.begin(), kids.end(), moved);
      }
      if (!link) {
        whole = false;
        break;
      }
    }
    if (!whole) continue;
    const auto p_pr = dom.element(*p, W::p_pr());
    if (p_pr && dom.element(*p_pr, W::sect_pr())) continue;
    if (const auto mark = mark_revision(dom, p_pr, kind)) {
      mark_moved(dom, *mark, from);
      const NodeId last = dom.elements(*p).back();
      // Reached only once the mark is converted: children start, run, end become start, run, with
      // the end after the paragraph.
      if (dom.name_ref(last) == range_end) {
        dom.remove(last);
        dom.add_after_self(*p, last);
      }
    }
  }
}

}  // namespace comparer::finalize
