/*
 * Tests names against the sorted set of revision names and searches subtrees for one. A
 * compile-time table of lengths and first letters turns names away before the namespace check and
 * the binary search.
 */
#include "revision_processor/tracked.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "revision_processor/names.h"

namespace revision_processor {

namespace {

// Per local-name length, a bit for each first letter (modulo 32) the set
// holds at that length: most names of a document fail this test, and are
// answered without a search.
constexpr std::array<std::uint32_t, 32> first_letters_by_length() {
  std::array<std::uint32_t, 32> out{};
  for (std::string_view local : TRACKED_REVISION_LOCAL_SET) {
    // For "del" the length is 3 and 'd' is 100, so bit 100 & 31 = 4 of entry 3 is set. Letters can
    // share a bit, so a hit proves nothing until the search confirms it.
    if (local.size() < out.size()) out[local.size()] |= 1u << (static_cast<unsigned char>(local[0]) & 31u);
  }
  return out;
}

constexpr std::array<std::uint32_t, 32> FIRST_LETTERS = first_letters_by_length();

// A longer name would have no place in the table and could not be found; an empty one has no first
// letter to read.
static_assert(std::all_of(TRACKED_REVISION_LOCAL_SET.begin(), TRACKED_REVISION_LOCAL_SET.end(),
                          [](std::string_view local) { return !local.empty() && local.size() < 32; }));

}  // namespace

bool is_tracked_revision_name(const xmllinq::XName& name) {
  const std::string_view local = name.local_name();
  if (local.empty() || local.size() >= FIRST_LETTERS.size() ||
      !((FIRST_LETTERS[local.size()] >> (static_cast<unsigned char>(local[0]) & 31u)) & 1u)) {
    return false;
  }
  if (!names::in_w(name)) return false;
  return std::binary_search(TRACKED_REVISION_LOCAL_SET.begin(), TRACKED_REVISION_LOCAL_SET.end(),
                            name.local_name());
}

const std::array<xmllinq::XName, TRACKED_REVISION_LOCAL_SET.size()>& tracked_revision_names() {
  static const auto names = [] {
    std::array<xmllinq::XName, TRACKED_REVISION_LOCAL_SET.size()> out;
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = names::w(TRACKED_REVISION_LOCAL_SET[i]);
    return out;
  }();
  return names;
}

bool element_has_tracked_revisions::walk(const xmllinq::Dom& dom, xmllinq::NodeId node) {
  // An explicit stack keeps deep documents from using up the call stack. Children are pushed last
  // to first, so nodes are visited in document order.
  std::vector<xmllinq::NodeId> st{node};
  while (!st.empty()) {
    xmllinq::NodeId cur = st.back();
    st.pop_back();
    if (dom.is_element(cur) && is_tracked_revision_name(dom.name_ref(cur))) return true;
    auto kids = dom.children(cur);
    for (std::size_t i = kids.size(); i-- > 0;) st.push_back(kids[i]);
  }
  return false;
}

}  // namespace revision_processor
