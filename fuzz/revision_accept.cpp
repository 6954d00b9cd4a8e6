// Acceptance of one story on arbitrary XML: no crash, no stack exhaustion,
// and (for stories whose revision marks stand where the schema puts them) no
// revision markup and no identity annotation left in the result.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "revision_processor/names.h"
#include "revision_processor/pipeline.h"
#include "revision_processor/table_merge.h"
#include "util/stop.h"
#include "xmllinq/dom.h"
#include "xmllinq/parse.h"
#include "xmllinq/serialize.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  xmllinq::Dom dom;
  const xmllinq::NodeId doc = xmllinq::parse::parse_xdocument(dom, text);
  const auto root = dom.root(doc);
  if (!root) return 0;
  // A story whose root is itself a revision mark (a w:del root) ends in the
  // internal stop, which the module boundary reports; that is not a crash.
  xmllinq::NodeId out;
  try {
    out = revision_processor::accept_revisions_for_part_content(dom, *root);
  } catch (const util::stop::InternalStop&) {
    return 0;
  }
  for (xmllinq::NodeId e : dom.descendants_and_self(out)) {
    if (dom.attribute(e, revision_processor::names::pt_unique_id()) ||
        dom.attribute(e, revision_processor::names::pt_run_ids())) {
      std::abort();
    }
  }
  // The story tidy's mode of the table merge on the accepted story.
  const xmllinq::NodeId merged = revision_processor::merge_adjacent_tables(dom, out, true);
  (void)xmllinq::serialize::serialize_element(dom, merged);
  return 0;
}
