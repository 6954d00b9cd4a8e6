// The strict check of xmllinq::parse looking out for a few element names
// on its way through a text, for callers that ask about them afterwards.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "xmllinq/parse.h"

namespace xmllinq::parse {

// A few local names (at most 32, each of ASCII bytes, three or more) a
// check looks out for among the elements it reads; a set given more names
// or a shorter one holds every name, so that none is missed. The names are
// viewed, not copied: they must outlive the set.
class LocalNames {
 public:
  explicit LocalNames(std::span<const std::string_view> names);
  // Whether local is one of the names: its first four bytes rule out all
  // but a few names, mostly all.
  bool holds(std::string_view local) const {
    if (every_) return true;
    if (local.size() < 3) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(local.data());
    const std::uint32_t maybe =
        at_[0][p[0]] & at_[1][p[1]] & at_[2][p[2]] & (local.size() == 3 ? three_ : at_[3][p[3]]);
    return maybe != 0 && holds_among(local, maybe);
  }

 private:
  // Whether local is one of the names whose bits maybe sets.
  bool holds_among(std::string_view local, std::uint32_t maybe) const;
  // Bit k of at_[j][c]: the k-th name has byte c at offset j; of three_,
  // the k-th name is three bytes long.
  std::array<std::array<std::uint32_t, 256>, 4> at_{};
  std::uint32_t three_ = 0;
  std::array<std::string_view, 32> names_{};
  bool every_ = false;
};

// faithful_xml with tag_test and quick (parse.h), also telling in met
// whether some element's name, past its first ":", is one of watched: where
// the text passed and met is false, no element of the lenient parse of
// text has a local name among them.
std::optional<std::string> faithful_xml(std::string_view text, std::size_t max_depth, TagTest tag_test,
                                        bool& quick, const LocalNames& watched, bool& met);

}  // namespace xmllinq::parse
