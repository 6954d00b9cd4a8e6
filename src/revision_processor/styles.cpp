/*
 * Builds a copy of a styles tree in which the listed property changes are settled, either for the
 * new or for the old properties. Both transforms hand rebuild::run an enter step, which decides
 * per node whether to drop it, copy it with its children or put something else in its place, and a
 * leave step that passes the collected children to default_leave. They share the table of change
 * records and the list of marks, so an entry added there takes effect in both directions.
 */
#include "revision_processor/styles.h"

#include <string_view>
#include <utility>

#include "namespaces.h"
#include "revision_processor/names.h"
#include "revision_processor/rebuild.h"
#include "revision_processor/rejection.h"

namespace revision_processor {

namespace {

// (property element, its change record) pairs a styles part can carry:
// paragraph and run properties, and the table, row and cell properties of
// table styles, so that every change the list shows there can be resolved.
constexpr std::pair<std::string_view, std::string_view> STYLE_CHANGES[] = {
    {"pPr", "pPrChange"},   {"rPr", "rPrChange"},       {"tblPr", "tblPrChange"},    {"trPr", "trPrChange"},
    {"tcPr", "tcPrChange"}, {"tblPrEx", "tblPrExChange"}, {"tblGrid", "tblGridChange"}};

// Change marks with no old properties to restore: dropped either way.
constexpr std::string_view MARKS[] = {"numberingChange", "cellMerge"};

using xmllinq::NodeId;

bool has_frozen_child(const xmllinq::Dom& dom, NodeId n) {
  for (NodeId c : dom.children(n)) {
    if (dom.is_element(c) && dom.name_ref(c).ns() == names::FROZEN_NS) return true;
  }
  return false;
}

bool is_mark(const xmllinq::XName& name) {
  if (name.ns() != namespaces::W::URI) return false;
  for (std::string_view m : MARKS) {
    if (name.local_name() == m) return true;
  }
  return false;
}

bool in_w(const xmllinq::XName& name) { return name.ns() == namespaces::W::URI; }

std::optional<xmllinq::NodeId> first_of(std::vector<xmllinq::NodeId>&& nodes) {
  if (nodes.empty()) return std::nullopt;
  return nodes.front();
}

}  // namespace

std::optional<xmllinq::NodeId> accept_revisions_for_styles_transform(xmllinq::Dom& dom, xmllinq::NodeId node) {
  auto enter = [&](xmllinq::NodeId n) -> rebuild::Plan {
    if (!dom.is_element(n)) return rebuild::finished({dom.clone_subtree(n)});
    const xmllinq::XName& name = dom.name_ref(n);
    if (in_w(name)) {
      for (const auto& [prop, record] : STYLE_CHANGES) {
        // The old properties go with the record; the current ones beside it are copied as they
        // stand.
        if (name.local_name() == record) return rebuild::finished({});
      }
    }
    if (is_mark(name)) return rebuild::finished({});
    return rebuild::children_into(dom, n, rebuild::shallow_copy(dom, n));
  };
  auto leave = [](xmllinq::NodeId, xmllinq::NodeId built, std::vector<xmllinq::NodeId>&& collected, int) {
    return rebuild::default_leave(built, std::move(collected));
  };
  return first_of(rebuild::run(dom, node, enter, leave));
}

std::optional<xmllinq::NodeId> reject_revisions_for_styles_transform(xmllinq::Dom& dom, xmllinq::NodeId node) {
  auto enter = [&](xmllinq::NodeId n) -> rebuild::Plan {
    if (!dom.is_element(n)) return rebuild::finished({dom.clone_subtree(n)});
    const xmllinq::XName& name = dom.name_ref(n);
    for (const auto& [prop, record] : STYLE_CHANGES) {
      if (!in_w(name) || name.local_name() != prop) continue;
      auto change = dom.element(n, namespaces::W::name(record));
      // Without a record the element has nothing to restore and falls through to the plain copy.
      if (!change) break;
      auto inner = dom.element(*change, namespaces::W::name(prop));
      if (!inner) return rebuild::finished({});
      // Changes a selective rejection keeps (frozen siblings of the record)
      // stay with the restored properties.
      NodeId source = *inner;
      if (has_frozen_child(dom, n)) {
        // Cloned first so that the carried changes end up in the copy and the record in the input
        // tree stays as it was.
        source = dom.clone_subtree(*inner);
        carry_kept_revisions(dom, n, source, prop == "rPr");
      }
      rebuild::Plan p;
      // The element itself is not built: the old properties are queued in its place, so that they
      // pass through the same steps and marks inside them are dropped as well.
      p.built = rebuild::COLLECT;
      p.items.push_back({source, rebuild::COLLECT, true});
      return p;
    }
    if (is_mark(name)) return rebuild::finished({});
    return rebuild::children_into(dom, n, rebuild::shallow_copy(dom, n));
  };
  auto leave = [](xmllinq::NodeId, xmllinq::NodeId built, std::vector<xmllinq::NodeId>&& collected, int) {
    return rebuild::default_leave(built, std::move(collected));
  };
  return first_of(rebuild::run(dom, node, enter, leave));
}

}  // namespace revision_processor
