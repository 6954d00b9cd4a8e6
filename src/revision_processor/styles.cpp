#include "revision_processor/styles.h"

#include "namespaces.h"
#include "revision_processor/rebuild.h"

namespace revision_processor {

namespace {

std::optional<xmllinq::NodeId> first_of(std::vector<xmllinq::NodeId>&& nodes) {
  if (nodes.empty()) return std::nullopt;
  return nodes.front();
}

}  // namespace

std::optional<xmllinq::NodeId> accept_revisions_for_styles_transform(xmllinq::Dom& dom, xmllinq::NodeId node) {
  const xmllinq::XName ppr_change = namespaces::W::p_pr_change();
  const xmllinq::XName rpr_change = namespaces::W::name("rPrChange");
  auto enter = [&](xmllinq::NodeId n) -> rebuild::Plan {
    if (!dom.is_element(n)) return rebuild::finished({dom.clone_subtree(n)});
    const xmllinq::XName& name = dom.name_ref(n);
    if (name.eq(ppr_change) || name.eq(rpr_change)) return rebuild::finished({});
    return rebuild::children_into(dom, n, rebuild::shallow_copy(dom, n));
  };
  auto leave = [](xmllinq::NodeId, xmllinq::NodeId built, std::vector<xmllinq::NodeId>&& collected, int) {
    return rebuild::default_leave(built, std::move(collected));
  };
  return first_of(rebuild::run(dom, node, enter, leave));
}

std::optional<xmllinq::NodeId> reject_revisions_for_styles_transform(xmllinq::Dom& dom, xmllinq::NodeId node) {
  const xmllinq::XName ppr = namespaces::W::p_pr();
  const xmllinq::XName rpr = namespaces::W::r_pr();
  const xmllinq::XName ppr_change = namespaces::W::p_pr_change();
  const xmllinq::XName rpr_change = namespaces::W::name("rPrChange");
  auto enter = [&](xmllinq::NodeId n) -> rebuild::Plan {
    if (!dom.is_element(n)) return rebuild::finished({dom.clone_subtree(n)});
    const xmllinq::XName& name = dom.name_ref(n);
    const bool is_ppr = name.eq(ppr);
    if (is_ppr || name.eq(rpr)) {
      if (auto change = dom.element(n, is_ppr ? ppr_change : rpr_change)) {
        auto inner = dom.element(*change, is_ppr ? ppr : rpr);
        if (!inner) return rebuild::finished({});
        rebuild::Plan p;
        p.built = rebuild::COLLECT;
        p.items.push_back({*inner, rebuild::COLLECT, true});
        return p;
      }
    }
    return rebuild::children_into(dom, n, rebuild::shallow_copy(dom, n));
  };
  auto leave = [](xmllinq::NodeId, xmllinq::NodeId built, std::vector<xmllinq::NodeId>&& collected, int) {
    return rebuild::default_leave(built, std::move(collected));
  };
  return first_of(rebuild::run(dom, node, enter, leave));
}

}  // namespace revision_processor
