#include "document_comparer/finish.h"

#include <array>
#include <map>
#include <set>
#include <span>
#include <vector>

#include "comparer/finalize/normalize/chrome.h"
#include "comparer/finalize/normalize/deleted_text.h"
#include "comparer/finalize/normalize/extensions.h"
#include "comparer/finalize/normalize/hyperlinks.h"
#include "comparer/finalize/normalize/ladder.h"
#include "comparer/finalize/measures.h"
#include "comparer/finalize/normalize/schema_order.h"
#include "comparer/finalize/normalize/scratch.h"
#include "comparer/finalize/normalize/strict_repairs.h"
#include "comparer/finalize/normalize/word_defaults.h"
#include "comparer/finalize/reshape/alike_runs.h"
#include "comparer/finalize/reshape/moved_marks.h"
#include "comparer/finalize/reshape/stretch_sides.h"
#include "document_comparer/ids.h"
#include "document_comparer/inputs.h"
#include "document_comparer/styles.h"
#include "namespaces.h"
#include "util/bytes.h"
#include "xmllinq/parse.h"
#include "xmllinq/serialize.h"

namespace document_comparer {

namespace {

constexpr std::string_view STRICT_MARK = "purl.oclc.org/ooxml/";

bool ends_with_hyperlink(std::string_view type) { return type.ends_with("/hyperlink"); }

// Whether the tree's serialisation would hold the ASCII mark, which no
// escaping touches: some namespace, attribute value or text holds it.
bool tree_holds(const xmllinq::Dom& dom, xmllinq::NodeId root, std::string_view mark) {
  // A text shorter than the mark cannot hold it; a namespace is mostly one
  // shared string met again and again, looked at once.
  const auto holds = [&](std::string_view text) {
    return text.size() >= mark.size() && text.find(mark) != std::string_view::npos;
  };
  std::array<std::string_view, 4> clean{};  // namespaces seen without it, by their storage
  std::size_t next_clean = 0;
  const auto ns_holds = [&](std::string_view ns) {
    if (ns.size() < mark.size()) return false;
    for (const std::string_view seen : clean)
      if (seen.data() == ns.data() && seen.size() == ns.size()) return false;
    if (holds(ns)) return true;
    clean[next_clean++ % clean.size()] = ns;
    return false;
  };
  // Names whose namespace was looked at and holds no mark, by their record
  // (names are records of the Dom, met again and again).
  std::array<const xmllinq::XName*, 64> clean_names{};
  const auto name_holds = [&](const xmllinq::XName& name) {
    const std::size_t slot = (reinterpret_cast<std::uintptr_t>(&name) >> 4) & (clean_names.size() - 1);
    if (clean_names[slot] == &name) return false;
    if (ns_holds(name.ns())) return true;
    clean_names[slot] = &name;
    return false;
  };
  const auto node_holds = [&](xmllinq::NodeId n) {
    const xmllinq::NodeData& d = dom.node(n);
    if (d.is_element()) {
      if (name_holds(d.name())) return true;
      for (const auto& attr : d.attributes()) {
        if (holds(attr.value()) || name_holds(attr.name())) return true;
      }
    } else if (d.is_text() || d.is_comment()) {
      return holds(d.text());
    } else if (const xmllinq::PiData* pi = d.pi();
               pi && (pi->target.find(mark) != std::string::npos || pi->data.find(mark) != std::string::npos)) {
      return true;
    }
    return false;
  };
  if (node_holds(root)) return true;
  // The nodes below root in place, without listing them first: the answer
  // does not depend on the order they are met in.
  std::vector<std::span<const xmllinq::NodeId>> stack{dom.children(root)};
  while (!stack.empty()) {
    const std::span<const xmllinq::NodeId> kids = stack.back();
    stack.pop_back();
    for (const xmllinq::NodeId n : kids) {
      if (node_holds(n)) return true;
      if (const auto below = dom.children(n); !below.empty()) stack.push_back(below);
    }
  }
  return false;
}

}  // namespace

bool is_finished_part(std::string_view part, std::string_view main_part) {
  if (part == main_part) return true;
  for (const std::string_view fixed : {"word/numbering.xml", "word/footnotes.xml", "word/endnotes.xml",
                                       "word/settings.xml", "word/styles.xml"}) {
    if (part == fixed) return true;
  }
  if (!part.ends_with(".xml")) return false;
  for (const std::string_view prefix :
       {"word/header", "word/footer", "word/diagrams/", "word/charts/", "word/theme/", "word/media/"}) {
    if (part.starts_with(prefix)) return true;
  }
  return false;
}

void finish_redline_parts(MainTree& main, const opc::PartFs& original, const comparer::DuzAzizazuvSettings& settings,
                          const std::optional<comparer::finalize::LadderInputs>& ladder) {
  namespace fin = comparer::finalize;
  opc::PartFs& redline = main.package();
  const std::string_view main_part = main.part();
  for (const std::string& name : redline.parts()) {
    const bool xml = name.size() > 3 && name.ends_with(".xml");
    const bool rels = name.size() > 4 && name.ends_with(".rels");
    if (!xml && !rels) continue;
    if (name == main_part) {
      // An edited tree is looked at instead of its stale bytes; it is
      // written out only to be normalised.
      if (main.is_edited()) {
        if (!tree_holds(main.dom(), *main.root(), STRICT_MARK)) continue;
        main.write();
      }
      const auto raw = redline.part_bytes(name);
      if (!raw || !util::bytes::contains(*raw, STRICT_MARK)) continue;
      const auto text = redline.part_string(name);
      if (text && text->find(STRICT_MARK) != std::string::npos) main.replace(normalize_strict_namespaces(*text));
      continue;
    }
    // The mark is ASCII: the raw bytes hold it exactly when the text does.
    const auto raw = redline.part_bytes(name);
    if (!raw || !util::bytes::contains(*raw, STRICT_MARK)) continue;
    const auto text = redline.part_string(name);
    if (text && text->find(STRICT_MARK) != std::string::npos) redline.set_part(name, normalize_strict_namespaces(*text));
  }

  const bool gate = settings.merge_replaced_paragraphs;
  std::optional<std::string> default_line;
  if (const auto styles = original.part_string("word/styles.xml")) default_line = default_paragraph_line(*styles);
  std::map<std::string, std::string> hyperlink_targets;
  if (const opc::PartRels* rels = redline.read_rels_for(main_part)) {
    for (const opc::Rel& rel : rels->rels) {
      if (ends_with_hyperlink(rel.rel_type)) hyperlink_targets[rel.id] = rel.target;
    }
  }
  std::set<std::string> original_targets;
  if (const opc::PartRels* rels = original.read_rels_for(main_part)) {
    for (const opc::Rel& rel : rels->rels) {
      if (ends_with_hyperlink(rel.rel_type)) original_targets.insert(rel.target);
    }
  }

  for (const std::string& name : redline.parts()) {
    if (!is_finished_part(name, main_part)) continue;
    const bool is_main = name == main_part;
    std::string owned;
    xmllinq::Dom own_dom;
    std::optional<xmllinq::NodeId> root;
    if (is_main) {
      root = main.root();
    } else if (const auto text = part_text_view(redline, name, owned)) {
      root = own_dom.root(xmllinq::parse::parse_xdocument(own_dom, *text));
    }
    if (!root) continue;
    xmllinq::Dom& dom = is_main ? main.dom() : own_dom;
    fin::normalize_universal_measures(dom, *root);
    // The scratch markup goes in the repairs' walk: hoisting hyperlinks and
    // enforcing deleted text kinds between them neither read annotation
    // attributes nor make any (what they copy comes from the tree, which
    // holds none by then).
    fin::repair_strict_and_inherited_invalidity_dropping_scratch(dom, *root);
    fin::keep_fields_whole_in_revisions(dom, *root);
    fin::hoist_hyperlinks_out_of_revisions(dom, *root);
    // A simple field that a revision held (a header or footer marked
    // deleted or inserted whole) now holds that revision: it goes whole
    // with its result, as one the comparison marked.
    fin::keep_fields_whole_in_revisions(dom, *root);
    fin::enforce_deleted_text_kinds(dom, *root);
    if (is_main) {
      fin::strip_propertyless_ppr(dom, *root);
      if (gate) {
        const auto styles =
            redline.part_string(related_part(redline, main_part, "/styles").value_or("word/styles.xml"));
        const std::vector<std::string> aligned_apart =
            styles ? table_styles_aligned_apart(*styles) : std::vector<std::string>{};
        fin::strip_unrecorded_word_defaults(
            dom, *root, default_line ? std::optional<std::string_view>(*default_line) : std::nullopt, aligned_apart);
        fin::rewrite_inserted_external_hyperlinks(dom, *root, hyperlink_targets, original_targets);
        const std::array looks{styles ? unstated_looks_of(*styles) : fin::UnstatedLooks{}};
        fin::align_word_table_and_comment_chrome(dom, *root, looks);
      }
      if (ladder) fin::align_remaining_ladder_rungs(dom, *root, *ladder);
    }
    fin::finish_part_markup(dom, *root);
    fin::keep_runs_alike_on_both_sides(dom, *root);
    fin::group_stretch_sides(dom, *root);
    // Last, so that every pass before reads the moved marks as the deleted
    // and inserted marks they stand for.
    fin::move_marks_of_moved_paragraphs(dom, *root);
    if (is_main) {
      // Written out by the caller, which may edit the tree further.
      main.edited();
    } else {
      redline.set_part(name, xmllinq::serialize::serialize_element(dom, *root));
    }
  }

  // Package parts the loop above does not finish can still carry the internal
  // annotation namespace (comments, settings, anything copied from a tree
  // the comparison touched); it never leaves the engine.
  for (const std::string& name : redline.parts()) {
    if (is_finished_part(name, main_part)) continue;
    const auto raw = redline.part_bytes(name);
    if (!raw || !util::bytes::contains(*raw, namespaces::PT::URI)) continue;
    const auto text = redline.part_string(name);
    if (!text || text->find(namespaces::PT::URI) == std::string::npos) continue;
    xmllinq::Dom dom;
    const auto root = dom.root(xmllinq::parse::parse_xdocument(dom, *text));
    if (!root) continue;
    fin::strip_annotation_namespace(dom, *root);
    redline.set_part(name, xmllinq::serialize::serialize_element(dom, *root));
  }
}

}  // namespace document_comparer
