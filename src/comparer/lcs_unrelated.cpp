// The unrelated-source verdict of the matching engine.
#include "comparer/lcs.h"

namespace comparer::lcs {

// The verdict ladder is not built yet: the stories count as related and the
// ordinary matching runs.
std::optional<Sequences> detect_unrelated_sources_word_mode_inner(Dom&, const Units&, const Units&,
                                                                  const DuzAzizazuvSettings&) {
  return std::nullopt;
}

}  // namespace comparer::lcs
