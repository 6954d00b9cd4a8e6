// The unit cache scope of the matching engine: the per-thread cache of unit
// text measures its outermost scope installs and frees.
#include "comparer/lcs/lcs_internal.h"

#include "util/background.h"

namespace comparer::lcs {

using namespace detail;

UnitCacheScope::UnitCacheScope(const Dom& dom, const DuzAzizazuvSettings& settings) {
  if (active_cache && active_cache->dom == &dom) return;
  previous_ = active_cache;
  own_ = std::make_unique<UnitCache>();
  own_->dom = &dom;
  own_->separators = settings.word_separators;
  active_cache = own_.get();
}

UnitCacheScope::~UnitCacheScope() {
  if (!own_) return;
  active_cache = previous_;
  // The cache owns all it holds (its hash texts are shared by atomic
  // counts), and a long story's is large: it is freed on another thread.
  util::background::drop(std::move(own_));
}

}  // namespace comparer::lcs
