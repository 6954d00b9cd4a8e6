// The numbers the paragraphs of a document's lists show, counted as Word
// counts them.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "xmllinq/dom.h"

namespace document_comparer {

// Counts list paragraphs met in document order against one numbering part.
// The count is kept by abstract list: lists of one abstract definition
// count on from each other; a list's start override restarts the count at
// the list's first paragraph of that level; a paragraph restarts the levels
// under it (as their lvlRestart allows).
class ListCounter {
 public:
  // numbering: the numbering part's root in dom (which must outlive the
  // counter), or none.
  ListCounter(const xmllinq::Dom& dom, std::optional<xmllinq::NodeId> numbering);

  // The counts a paragraph of the list and level shows, levels 0 to its
  // own; empty where the list or level cannot be read.
  std::vector<long long> next(std::string_view num_id, std::string_view ilvl);

 private:
  using Counts = std::array<std::optional<long long>, 9>;
  // A level of a list as counting reads it, read once.
  struct Level {
    bool read = false;
    bool found = false;
    long long start = 0;
    std::vector<std::size_t> resets;  // the levels under it that start again after it
  };
  using Levels = std::array<Level, 9>;
  struct List {
    std::string abstract;
    std::optional<xmllinq::NodeId> num;
    Counts pending;  // start overrides not yet met
    // Its levels: its own where it overrides one, else its definition's.
    Levels* levels = nullptr;
    Counts* counts = nullptr;  // its definition's count
    bool overrides = false;
  };
  std::optional<xmllinq::NodeId> level(const List& list, std::size_t k) const;

  const xmllinq::Dom& dom_;
  std::map<std::string, xmllinq::NodeId, std::less<>> abstracts_;
  std::map<std::string, List, std::less<>> lists_;
  std::map<std::string, Counts, std::less<>> counts_;
  std::map<std::string, Levels, std::less<>> levels_;  // by "a" + definition or "n" + list
};

}  // namespace document_comparer
