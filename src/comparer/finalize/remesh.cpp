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

namespace {

XName xml_space() { return XName::get("space", "http://www.w3.org/XML/1998/namespace"); }

NodeId text_element(Dom& dom, bool deleted, std::string_view text, bool preserve) {
  const NodeId t = dom.new_element(deleted ? W::del_text() : W::t());
  if (preserve) dom.set_attribute_value(t, xml_space(), "preserve");
  dom.add_text(t, text);
  return t;
}

NodeId styled_run(Dom& dom, const std::optional<NodeId>& rpr) {
  const NodeId r = dom.new_element(W::r());
  if (rpr) dom.add(r, dom.clone_subtree(*rpr));
  return r;
}

// A new revision wrapper (w:author, w:date, w:id) holding one run.
void add_revision_text_run(Dom& dom, NodeId parent, const XName& wrapper, std::string_view text, bool deleted,
                           const MeshRunStyle& style, bool with_rpr, std::uint32_t& counter) {
  const NodeId w = dom.new_element(wrapper);
  dom.set_attribute_value(w, W::author(), style.author);
  dom.set_attribute_value(w, W::name("date"), style.date);
  dom.set_attribute_value(w, W::name("id"), std::to_string(counter));
  ++counter;
  const NodeId r = styled_run(dom, with_rpr ? style.rpr : std::nullopt);
  const bool preserve = !text.empty() && (text.front() == ' ' || text.back() == ' ');
  dom.add(r, text_element(dom, deleted, text, preserve));
  dom.add(w, r);
  dom.add(parent, w);
}

std::string_view rtrim_white(std::string_view text) {
  const auto core = trim_white(text);
  if (core.empty()) return {};
  return text.substr(0, static_cast<std::size_t>(core.data() - text.data()) + core.size());
}

}  // namespace

void rebuild_body_free_mesh_lcs(Dom& dom, NodeId p, std::span<const std::string> inserted,
                                std::span<const std::string> deleted,
                                std::span<const std::pair<std::size_t, std::size_t>> pairs, const MeshRunStyle& style,
                                bool period) {
  std::size_t i = 0, j = 0;
  bool first = true;
  std::uint32_t counter = 1;
  const auto emit = [&](std::string_view kind, std::span<const std::string> words) {
    std::string text = first ? "" : " ";
    first = false;
    for (std::size_t k = 0; k < words.size(); ++k) {
      if (k) text += ' ';
      text += words[k];
    }
    if (kind == "eq") {
      const NodeId r = styled_run(dom, style.rpr);
      dom.add(r, text_element(dom, false, text, !text.empty() && (text.front() == ' ' || text.back() == ' ')));
      dom.add(p, r);
      return;
    }
    const bool del = kind == "del";
    const NodeId w = dom.new_element(del ? W::del() : W::ins());
    dom.set_attribute_value(w, W::name("id"), std::to_string(counter));
    ++counter;
    dom.set_attribute_value(w, W::author(), style.author);
    dom.set_attribute_value(w, W::name("date"), style.date);
    const NodeId r = styled_run(dom, style.rpr);
    dom.add(r, text_element(dom, del, text, text.find(' ') != std::string::npos));
    dom.add(w, r);
    dom.add(p, w);
  };
  for (const auto& [a, b] : pairs) {
    if (a >= inserted.size() || b >= deleted.size() || a < i || b < j) continue;
    if (i < a) emit("ins", inserted.subspan(i, a - i));
    if (j < b) emit("del", deleted.subspan(j, b - j));
    emit("eq", deleted.subspan(b, 1));
    i = a + 1;
    j = b + 1;
  }
  if (j < deleted.size()) emit("del", deleted.subspan(j));
  if (i < inserted.size()) emit("ins", inserted.subspan(i));
  if (period) {
    const NodeId r = styled_run(dom, style.rpr);
    dom.add(r, text_element(dom, false, ".", false));
    dom.add(p, r);
  }
}

void rebuild_title_free_mesh(Dom& dom, NodeId p, std::string_view ins_before, std::string_view del_head,
                             std::string_view token, std::string_view ins_after, const MeshRunStyle& style) {
  std::uint32_t counter = 1;
  if (const auto before = rtrim_white(ins_before); !before.empty())
    add_revision_text_run(dom, p, W::ins(), before, false, style, true, counter);
  if (const auto head = rtrim_white(del_head); !head.empty())
    add_revision_text_run(dom, p, W::del(), head, true, style, false, counter);
  const NodeId r = styled_run(dom, style.rpr);
  dom.add(r, text_element(dom, false, " " + std::string(token), true));
  dom.add(p, r);
  if (!ins_after.empty()) add_revision_text_run(dom, p, W::ins(), ins_after, false, style, true, counter);
}

}  // namespace comparer::finalize
