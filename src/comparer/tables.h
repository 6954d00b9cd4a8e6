// comparer tables: the fixed element and attribute tables of the comparer.
//
// They decide what counts as content, what is refused, what is walked through
// and what is ignored. Each list is a constexpr array (its order is the order
// in which the set is built and carries no meaning); each set is built once,
// on first use, and read only afterwards.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "xmllinq/name.h"

namespace comparer::tables {

// The namespaces the tables use.
enum class Ns : unsigned char { W, M, R, A, C, Dgm, V, O, W10, Wp14, Wne, Mc, None };

// The URI of a table namespace ("" for None).
std::string_view ns_uri(Ns ns);

// One name of a table: a namespace and a local name.
struct NameSpec {
  Ns ns;
  std::string_view local;
};

// The name a spec stands for.
xmllinq::XName to_xname(const NameSpec& spec);

// Hashes a name by the length and three letters of its local name and the
// length of its namespace URI only: equal names hash alike, and the tables'
// names differ in their local names.
struct NameHash {
  std::size_t operator()(const xmllinq::XName& name) const noexcept {
    // The sets are asked about nearly every element and attribute of a
    // story: a few instructions tell the tables' names apart, and a rare
    // clash costs one more compare.
    const std::string_view local = name.local();
    std::size_t h = local.size() << 24 ^ name.ns().size();
    if (!local.empty()) {
      const auto at = [&](std::size_t i) { return static_cast<std::size_t>(static_cast<unsigned char>(local[i])); };
      h ^= at(0) << 32 ^ at(local.size() / 2) << 40 ^ at(local.size() - 1) << 48;
    }
    return h * 0x9e3779b97f4a7c15ull;
  }
};

// A small set of names, read only once built. The sets are asked about
// nearly every element and attribute of a story: a name is found by its
// hash in an open table at most a quarter full and compared only there.
class NameSet {
 public:
  // Adds name (nothing when it is held already). Fatal past 64 names.
  void insert(const xmllinq::XName& name);
  bool contains(const xmllinq::XName& name) const noexcept {
    for (std::size_t k = home(name);; k = (k + 1) & (SLOTS - 1)) {
      const std::uint8_t at = slots_[k];
      if (at == 0) return false;
      if (names_[at - 1].eq(name)) return true;
    }
  }
  std::size_t size() const noexcept { return names_.size(); }

 private:
  static constexpr std::size_t SLOTS = 256;
  static std::size_t home(const xmllinq::XName& name) noexcept { return NameHash{}(name) >> 56; }
  std::vector<xmllinq::XName> names_;
  std::array<std::uint8_t, SLOTS> slots_{};  // 1 + the name's place, 0 for none
};

// Builds a set with room for count names holding every name of the list.
NameSet set(std::span<const NameSpec> names, std::size_t count);

// The lists behind the set tables.
extern const std::array<NameSpec, 11> INVALID_ELEMENTS_LIST;
extern const std::array<NameSpec, 21> ALLOWABLE_RUN_CHILDREN_LIST;
extern const std::array<NameSpec, 18> ELEMENTS_TO_THROW_AWAY_LIST;
extern const std::array<NameSpec, 24> WORD_BREAK_ELEMENTS_LIST;
extern const std::array<NameSpec, 5> COMPARISON_GROUPING_ELEMENTS_LIST;
extern const std::array<NameSpec, 7> ELEMENTS_TO_HAVE_SHA1_LIST;
extern const std::array<NameSpec, 6> ATTRIBUTES_TO_TRIM_WHEN_CLONING_LIST;
extern const std::array<NameSpec, 9> S_RELATIONSHIP_ATTRIBUTE_NAMES_LIST;
extern const std::array<NameSpec, 30> S_ELEMENTS_WITH_RELATIONSHIP_IDS_LIST;

// The shared read-only sets, built on first use.
const NameSet& INVALID_ELEMENTS();
const NameSet& ALLOWABLE_RUN_CHILDREN();
const NameSet& ELEMENTS_TO_THROW_AWAY();
const NameSet& WORD_BREAK_ELEMENTS();
const NameSet& COMPARISON_GROUPING_ELEMENTS();
const NameSet& ELEMENTS_TO_HAVE_SHA1();
const NameSet& ATTRIBUTES_TO_TRIM_WHEN_CLONING();
const NameSet& S_RELATIONSHIP_ATTRIBUTE_NAMES();
const NameSet& S_ELEMENTS_WITH_RELATIONSHIP_IDS();

// An element atomization walks through without making an atom of it, and
// the child elements it does not enter (none: every child is entered).
struct RecursionInfo {
  xmllinq::XName name;
  std::optional<std::vector<xmllinq::XName>> skip_children;
};

// The 22 records, in list order.
const std::vector<RecursionInfo>& RECURSION_ELEMENTS();

// The first record whose name equals name, or null.
const RecursionInfo* recursion_info(const xmllinq::XName& name);

}  // namespace comparer::tables
