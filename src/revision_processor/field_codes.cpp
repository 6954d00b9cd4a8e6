/*
 * Wraps field instruction runs in w:del or w:ins when the field characters on both sides are
 * wrapped that way. Within each paragraph, child elements are sorted into kinds and neighbours of
 * one kind are joined into groups. An instruction group is then judged by the groups directly
 * before and after it. Subtrees without field characters or instruction text are not rebuilt.
 */
#include "revision_processor/field_codes.h"

#include <array>
#include <span>
#include <vector>

#include "revision_processor/names.h"
#include "revision_processor/rebuild.h"

namespace revision_processor {

namespace {

namespace n = names;
using rebuild::Plan;
using xmllinq::Dom;
using xmllinq::NodeId;
using xmllinq::XName;

enum class Kind { DelWrapper, InsWrapper, Instr, Other };

bool has_child_with(const Dom& dom, NodeId e, const XName& child, const XName& grandchild) {
  for (NodeId c : dom.children(e)) {
    if (dom.is_element(c) && dom.name_ref(c) == child && dom.element(c, grandchild)) return true;
  }
  return false;
}

// A wrapper counts only if one of its direct runs holds a w:fldChar; a w:del or w:ins around plain
// text is Other, and so breaks the link between a field character and its instruction.
Kind kind_of(const Dom& dom, NodeId e) {
  const XName& nm = dom.name_ref(e);
  if (nm == n::del() && has_child_with(dom, e, n::r(), n::fld_char())) return Kind::DelWrapper;
  if (nm == n::ins() && has_child_with(dom, e, n::r(), n::fld_char())) return Kind::InsWrapper;
  if (nm == n::r() && dom.element(e, n::instr_text())) return Kind::Instr;
  return Kind::Other;
}

}  // namespace

NodeId transform_instr_text_to_del_instr_text(Dom& dom, NodeId node) {
  NodeId copy = dom.clone_subtree(node);
  for (NodeId d : dom.descendants_and_self(copy, n::instr_text())) dom.set_name(d, n::del_instr_text());
  return copy;
}

NodeId fix_up_deleted_or_inserted_field_codes_transform(Dom& dom, NodeId node) {
  const std::array<XName, 2> field_names = {n::fld_char(), n::instr_text()};
  const rebuild::SubtreeFlags has_field(rebuild::SubtreeFlags::ByName{}, dom, node,
                                        std::span<const XName>(field_names));
  auto enter = [&](NodeId x) -> Plan {
    if (!dom.is_element(x) || !has_field.at(x)) return rebuild::kept(dom, x, node);
    NodeId built = rebuild::shallow_copy(dom, x);
    if (!(dom.name_ref(x) == n::p())) return rebuild::children_into(dom, x, built);
    // A paragraph: group its child elements by kind.
    const std::vector<NodeId> kids = dom.elements(x);
    struct Group {
      Kind kind;
      std::size_t begin, end;
    };
    std::vector<Group> groups;
    for (std::size_t i = 0; i < kids.size(); ++i) {
      Kind k = kind_of(dom, kids[i]);
      // Neighbouring groups always differ in kind, so several instruction runs in a row are judged
      // and wrapped as one.
      if (groups.empty() || groups.back().kind != k) {
        groups.push_back({k, i, i + 1});
      } else {
        groups.back().end = i + 1;
      }
    }
    Plan p;
    p.built = built;
    for (std::size_t g = 0; g < groups.size(); ++g) {
      const Group& gr = groups[g];
      Kind around = Kind::Other;
      // Both neighbours must exist and agree. For DelWrapper, Instr, Instr, DelWrapper there are
      // three groups, and the middle one goes into a single w:del; with InsWrapper at one end it
      // stays as it is.
      if (gr.kind == Kind::Instr && g > 0 && g + 1 < groups.size() &&
          groups[g - 1].kind == groups[g + 1].kind &&
          (groups[g - 1].kind == Kind::DelWrapper || groups[g - 1].kind == Kind::InsWrapper)) {
        around = groups[g - 1].kind;
      }
      if (around == Kind::DelWrapper) {
        NodeId del = dom.new_element(n::del());
        p.items.push_back({del, built, false});
        for (std::size_t i = gr.begin; i < gr.end; ++i) {
          // Deleted instructions need w:delInstrText in place of w:instrText. The transformed copy
          // is final, so it is not entered again.
          p.items.push_back({transform_instr_text_to_del_instr_text(dom, kids[i]), del, false});
        }
      } else if (around == Kind::InsWrapper) {
        NodeId ins = dom.new_element(n::ins());
        p.items.push_back({ins, built, false});
        // Inserted runs keep w:instrText and go through enter like other children; only their
        // parent changes.
        for (std::size_t i = gr.begin; i < gr.end; ++i) p.items.push_back({kids[i], ins, true});
      } else {
        for (std::size_t i = gr.begin; i < gr.end; ++i) p.items.push_back({kids[i], built, true});
      }
    }
    return p;
  };
  auto leave = [&](NodeId, NodeId built, std::vector<NodeId>&& collected, int) {
    return rebuild::default_leave(built, std::move(collected));
  };
  auto out = rebuild::run(dom, node, enter, leave);
  return out.empty() ? node : out.front();
}

}  // namespace revision_processor
