// The paragraph-stream order test of the matching engine: whether the
// paragraphs of two sides pair up in order by their token sets.
#include "comparer/lcs/lcs_internal.h"

namespace comparer::lcs {

using namespace detail;

// ---- Paragraph-stream order test ----


bool word_sets_pair_in_order(std::size_t left_n, std::size_t right_n,
                             const std::function<const TokenSet&(bool right, std::size_t i)>& set) {
  return sets_pair_in_order(left_n, right_n, set, [](const TokenSet& small, const TokenSet& large) {
    std::size_t inter = 0;
    for (const auto& t : small)
      if (large.contains(t)) ++inter;
    return inter;
  });
}

bool word_id_sets_pair_in_order(std::size_t left_n, std::size_t right_n,
                                const std::function<const TokenIds&(bool right, std::size_t i)>& set) {
  return sets_pair_in_order(left_n, right_n, set, shared_token_count);
}

bool word_sets_pair_in_order(const std::vector<TokenSet>& left, const std::vector<TokenSet>& right) {
  return word_sets_pair_in_order(left.size(), right.size(), [&](bool r, std::size_t i) -> const TokenSet& {
    return r ? right[i] : left[i];
  });
}

namespace {
// The token sets of each paragraph of units (cut after each lone paragraph
// mark), leaving out empty ones; read(span) gives one paragraph's set.
template <typename Set, typename Read>
std::vector<Set> paragraph_sets(const Dom& dom, UnitSpan units, Read read) {
  std::vector<Set> out;
  std::size_t start = 0;
  auto flush = [&](std::size_t end) {
    if (end > start) {
      auto set = read(units.subspan(start, end - start));
      if (!set.empty()) out.push_back(std::move(set));
    }
    start = end;
  };
  for (std::size_t k = 0; k < units.size(); ++k)
    if (is_lone_mark_word(dom, units[k])) flush(k + 1);
  flush(units.size());
  return out;
}

std::vector<TokenSet> paragraph_token_sets(const Dom& dom, UnitSpan units) {
  return paragraph_sets<TokenSet>(dom, units, [&](UnitSpan p) { return para_text_tokens_from_units(dom, p); });
}

// paragraph_token_sets as numbers, inside a unit cache scope.
std::vector<TokenIds> paragraph_token_ids(const Dom& dom, UnitSpan units) {
  return paragraph_sets<TokenIds>(dom, units, [&](UnitSpan p) { return *para_token_ids_from_units(dom, p); });
}
}  // namespace

bool stream_paragraphs_pair_in_order(const Dom& dom, UnitSpan before, UnitSpan after) {
  // Each side has at most as many sets as paragraphs, and a side of three
  // or fewer never pairs: its sets need not be made.
  auto paragraphs = [&](UnitSpan units) {
    std::size_t n = 0, start = 0;
    for (std::size_t k = 0; k < units.size(); ++k)
      if (is_lone_mark_word(dom, units[k])) {
        ++n;
        start = k + 1;
      }
    return n + (units.size() > start ? 1 : 0);
  };
  if (paragraphs(before) <= 3 || paragraphs(after) <= 3) return false;
  if (active_cache && active_cache->dom == &dom) {
    const auto left = paragraph_token_ids(dom, before);
    const auto right = paragraph_token_ids(dom, after);
    return word_id_sets_pair_in_order(left.size(), right.size(), [&](bool r, std::size_t i) -> const TokenIds& {
      return r ? right[i] : left[i];
    });
  }
  return word_sets_pair_in_order(paragraph_token_sets(dom, before), paragraph_token_sets(dom, after));
}

}  // namespace comparer::lcs
