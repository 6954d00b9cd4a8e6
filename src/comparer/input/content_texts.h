// comparer content_texts: the texts of atoms' content elements, read once
// per element.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "xmllinq/dom.h"

namespace comparer::content_texts {

// Dom::value_str of atoms' content elements, remembered by element in a few
// direct-mapped slots: a story's characters share their elements, so long
// runs of atoms read few distinct ones. A view stays valid until the next
// call; the Dom's texts must not change while the cache is used.
class ContentTexts {
 public:
  std::string_view operator()(const xmllinq::Dom& dom, xmllinq::NodeId content) {
    if (!slots_.empty()) {
      const Slot& slot = slots_[content.index & (slots_.size() - 1)];
      if (slot.node == content) return slot.text;
    }
    return read(dom, content);
  }

 private:
  struct Slot {
    xmllinq::NodeId node{UINT32_MAX};
    std::string text;
  };
  std::string_view read(const xmllinq::Dom& dom, xmllinq::NodeId content);
  std::vector<Slot> slots_;
};

}  // namespace comparer::content_texts
