// comparer finalize remesh: word-level re-meshing of mixed paragraphs.
//
// The story-wide passes leave the story as it is until their rules are
// built; the text rewrites that other passes call are complete.
#include "comparer/finalize/remesh.h"

#include "comparer/finalize/predicates.h"
#include "namespaces.h"

namespace comparer::finalize {

using namespaces::W;

void peel_trailing_del_from_mix_into_following_pure_ins(Dom&, NodeId) {}
void free_mesh_bookended_ins_del(Dom&, NodeId) {}
bool fold_short_label_ins_into_del_with_settings(Dom&, NodeId, NodeId, const DuzAzizazuvSettings&) {
  return false;
}

void rewrite_rev_text(Dom& dom, NodeId wrapper, std::string_view text, bool deleted) {
  const XName text_name = deleted ? W::del_text() : W::t();
  const auto runs = dom.elements(wrapper, W::r());
  NodeId run;
  if (!runs.empty()) {
    run = runs.front();
    for (NodeId c : dom.elements(run, text_name)) dom.remove(c);
    for (std::size_t i = 1; i < runs.size(); ++i) dom.remove(runs[i]);
  } else {
    run = dom.new_element(W::r());
    dom.add(wrapper, run);
  }
  const NodeId t = dom.new_element(text_name);
  if (text.find(' ') != std::string_view::npos)
    dom.set_attribute_value(t, xmllinq::XName::get("space", "http://www.w3.org/XML/1998/namespace"), "preserve");
  dom.add_text(t, text);
  dom.add(run, t);
}

void rebuild_body_free_mesh_lcs(Dom&, NodeId, std::span<const std::string>, std::span<const std::string>,
                                std::span<const std::pair<std::size_t, std::size_t>>, const MeshRunStyle&, bool) {}

void rebuild_title_free_mesh(Dom&, NodeId, std::string_view, std::string_view, std::string_view, std::string_view,
                             const MeshRunStyle&) {}

}  // namespace comparer::finalize
