// comparer: the body comparison driver.
#include "comparer/mod.h"

#include "util/stop.h"

namespace comparer {

// Yields neither a node nor a BodyCompareError: every call goes straight to util::stop::fail,
// whatever the arguments.
std::expected<NodeId, BodyCompareError> try_compare_bodies_faithful_with_notes(
    Dom&, NodeId, NodeId, NodeId, NodeId, const DuzAzizazuvSettings&, const std::optional<footnotes::NotePartRoots>&) {
  util::stop::fail("body comparison: driver not built yet");
}

}  // namespace comparer
