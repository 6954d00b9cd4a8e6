// comparer produce, the math wrappers: w:ins / w:del wrappers holding only
// whole equations made marks inside the math.
#include "comparer/produce/produce.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "comparer/produce/produce_internal.h"
#include "namespaces.h"

namespace comparer::produce {

using namespace detail;

void convert_outer_math_wraps_to_internal(Dom& dom, NodeId root, const DuzAzizazuvSettings& settings) {
  const auto& n = names();
  // Only a wrapper holding equations changes anything, and a story without
  // an equation holds none: the Dom answers that at once for names it never
  // held.
  if (!dom.has_descendant(root, n.o_math) && !dom.has_descendant(root, n.o_math_para)) return;
  // The next free revision id, read from the story as it stands before the
  // first wrapper is unwrapped.
  std::optional<std::uint64_t> next;
  auto first_free_id = [&] {
    std::uint64_t highest = 0;
    bool any = false;
    for (const NodeId e : dom.descendants(root)) {
      const auto v = dom.attribute(e, fixed_names().w_id);
      if (!v) continue;
      const auto parsed = parse_unsigned(*v);
      if (!parsed || *parsed > UINT32_MAX) continue;
      highest = std::max(highest, *parsed);
      any = true;
    }
    return any ? highest + 1 : 1;
  };
  for (const XName& kind : {fixed_names().w_ins, fixed_names().w_del}) {
    for (const NodeId wrapper : dom.descendants(root, kind)) {
      const auto kids = dom.elements(wrapper);
      if (kids.empty()) continue;
      const bool only_math = std::all_of(kids.begin(), kids.end(), [&](NodeId c) {
        return dom.name_is(c, n.o_math) || dom.name_is(c, n.o_math_para);
      });
      if (!only_math) continue;
      if (!next) next = first_free_id();
      for (const NodeId eq : kids) {
        std::vector<NodeId> targets = dom.descendants(eq, n.m_r);
        for (const NodeId c : dom.descendants(eq, n.m_ctrl_pr)) targets.push_back(c);
        for (const NodeId t : targets) {
          if (dom.element(t, fixed_names().w_ins) || dom.element(t, fixed_names().w_del)) continue;
          const NodeId mark = dom.new_element(kind);
          dom.set_attribute_value(mark, fixed_names().w_id, std::to_string(*next));
          dom.set_attribute_value(mark, fixed_names().w_author, settings.author);
          dom.set_attribute_value(mark, fixed_names().w_date, settings.date);
          bool has_rpr = false;
          for (const NodeId c : dom.elements(t)) {
            if (dom.name_is(c, fixed_names().w_r_pr)) has_rpr = true;
            dom.remove(c);
            dom.add(mark, c);
          }
          if (!has_rpr) {
            const NodeId r_pr = dom.new_element(fixed_names().w_r_pr);
            const NodeId fonts = dom.new_element(n.r_fonts);
            dom.set_attribute_value(fonts, n.ascii, "Cambria Math");
            dom.set_attribute_value(fonts, n.h_ansi, "Cambria Math");
            dom.add(r_pr, fonts);
            if (const auto m_rpr = dom.element(mark, n.m_r_pr))
              dom.add_after_self(*m_rpr, r_pr);
            else
              dom.add_first(mark, r_pr);
          }
          dom.add(t, mark);
          ++*next;
        }
      }
      for (const NodeId c : kids) {
        dom.remove(c);
        dom.add_before_self(wrapper, c);
      }
      dom.remove(wrapper);
    }
  }
}

}  // namespace comparer::produce
