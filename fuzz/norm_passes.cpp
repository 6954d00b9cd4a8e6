// The redline normalisation passes on arbitrary XML: no crash, no stack
// overflow, no read out of bounds; what they leave serialises to
// well-formed text whose revision ids run 1, 2, 3 and whose property
// children stand in schema order once the last two passes have run.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "comparer/finalize/normalize/chrome.h"
#include "comparer/finalize/normalize/closing_mark.h"
#include "comparer/finalize/normalize/deleted_text.h"
#include "comparer/finalize/normalize/extensions.h"
#include "comparer/finalize/normalize/hyperlinks.h"
#include "comparer/finalize/normalize/ids.h"
#include "comparer/finalize/normalize/ladder.h"
#include "comparer/finalize/measures.h"
#include "comparer/finalize/normalize/norm_check.h"
#include "comparer/finalize/normalize/schema_order.h"
#include "comparer/finalize/normalize/scratch.h"
#include "comparer/finalize/normalize/spacing.h"
#include "comparer/finalize/normalize/strict_repairs.h"
#include "comparer/finalize/normalize/word_defaults.h"
#include "comparer/settings.h"
#include "namespaces.h"
#include "xmllinq/parse.h"
#include "xmllinq/serialize.h"

// The passes run one after another on a single tree, each seeing what the earlier ones left, and
// most of their inputs are fixed or empty so that the fuzzed text alone decides the path.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Text that fails the strict check is skipped here. That gives the abort on the serialised
  // output its meaning: the input was well-formed, so ill-formed output came from the passes or
  // the serialiser.
  if (xmllinq::parse::validate_xml(text)) return 0;
  namespace fin = comparer::finalize;
  const comparer::DuzAzizazuvSettings settings;
  xmllinq::Dom dom;
  const auto root = dom.root(xmllinq::parse::parse_xdocument(dom, text));
  if (!root) return 0;
  std::uint32_t counter = 1;
  fin::normalize_universal_measures(dom, *root);
  fin::fix_strict_validity_artifacts(dom, *root);
  fin::repair_inherited_invalidity(dom, *root);
  fin::hoist_hyperlinks_out_of_revisions(dom, *root);
  fin::enforce_deleted_text_kinds(dom, *root);
  fin::strip_propertyless_ppr(dom, *root);
  fin::strip_unrecorded_word_defaults(dom, *root, std::nullopt);
  // The map gives a target to rId1 alone, so a hyperlink in the input that names another id meets
  // a relationship table without an entry for it.
  fin::rewrite_inserted_external_hyperlinks(dom, *root, {{"rId1", "http://x/"}}, {});
  fin::align_word_table_and_comment_chrome(dom, *root);
  fin::align_remaining_ladder_rungs(dom, *root, fin::LadderInputs{text, text, settings});
  fin::reorder_replacements_ins_before_del(dom, *root);
  fin::unwrap_hyperlinks_to_styled_runs(dom, *root);
  fin::strip_redundant_demo_default_spacing(dom, *root, {});
  fin::normalize_incomplete_spacing(dom, *root);
  fin::single_space_repeated_short_inserted_list_items(dom, *root);
  fin::trailing_empty_spacing_to_pprchange(dom, *root, std::nullopt, settings, counter);
  fin::cleanup_spacing_and_default_jc(dom, *root);
  // The properties are collected only now, after the passes above may have removed or added some.
  // Two are needed because the closing-mark passes work on a pair; with none or one they are
  // skipped.
  const auto pprs = dom.descendants(*root, namespaces::W::p_pr());
  if (pprs.size() >= 2) {
    fin::closing_mark_takes_revised_mark_formatting(dom, pprs[0], pprs[1], settings, counter);
    fin::closing_mark_takes_revised_properties(dom, pprs[0], pprs[1], pprs[1], settings, counter);
  }
  fin::declare_extension_namespaces_ignorable(dom, *root);
  fin::bind_compatibility_prefixes(dom, *root);
  fin::strip_annotation_namespace(dom, *root);
  // Schema order and revision ids come last because redline_problems checks the finished tree. A
  // pass placed after them that added a property or a revision mark could undo what they set up
  // and trip the final abort.
  fin::enforce_part_schema_order(dom, *root);
  fin::fix_up_revision_ids(dom, *root);
  const std::string out = xmllinq::serialize::serialize_element(dom, *root);
  if (xmllinq::parse::validate_xml(out)) std::abort();
  if (!fin::redline_problems(dom, *root).empty()) std::abort();
  return 0;
}
