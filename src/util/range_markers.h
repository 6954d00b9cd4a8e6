// util::range_markers: the WordprocessingML range markers, the empty
// elements that open or close a range (bookmarks, comment ranges, custom XML
// and move ranges of tracked changes, permissions) and the proofing mark, in
// one table. Each module that treats markers alike names the families it
// means; a module's own name table builds from them.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace util::range_markers {

// The families of markers, as a set of bits.
enum Family : std::uint8_t {
  BOOKMARK = 1u << 0,    // bookmarkStart, bookmarkEnd
  COMMENT = 1u << 1,     // commentRangeStart, commentRangeEnd
  CUSTOM_XML = 1u << 2,  // the custom XML ranges of tracked changes
  MOVE = 1u << 3,        // moveFromRange*, moveToRange*
  PERMISSION = 1u << 4,  // permStart, permEnd
  PROOFING = 1u << 5,    // proofErr
};
inline constexpr std::uint8_t ALL = BOOKMARK | COMMENT | CUSTOM_XML | MOVE | PERMISSION | PROOFING;
// The markers of annotations that carry no tracked change.
inline constexpr std::uint8_t ANNOTATIONS = BOOKMARK | COMMENT | PERMISSION | PROOFING;
// The markers of tracked changes.
inline constexpr std::uint8_t TRACKED = CUSTOM_XML | MOVE;

struct Marker {
  std::string_view local;
  Family family;
};

// Every marker's local name and family, sorted by local name (byte order).
inline constexpr std::array<Marker, 19> MARKERS = {{
    {"bookmarkEnd", BOOKMARK},
    {"bookmarkStart", BOOKMARK},
    {"commentRangeEnd", COMMENT},
    {"commentRangeStart", COMMENT},
    {"customXmlDelRangeEnd", CUSTOM_XML},
    {"customXmlDelRangeStart", CUSTOM_XML},
    {"customXmlInsRangeEnd", CUSTOM_XML},
    {"customXmlInsRangeStart", CUSTOM_XML},
    {"customXmlMoveFromRangeEnd", CUSTOM_XML},
    {"customXmlMoveFromRangeStart", CUSTOM_XML},
    {"customXmlMoveToRangeEnd", CUSTOM_XML},
    {"customXmlMoveToRangeStart", CUSTOM_XML},
    {"moveFromRangeEnd", MOVE},
    {"moveFromRangeStart", MOVE},
    {"moveToRangeEnd", MOVE},
    {"moveToRangeStart", MOVE},
    {"permEnd", PERMISSION},
    {"permStart", PERMISSION},
    {"proofErr", PROOFING},
}};

// Whether `local` is the local name of a marker of one of `families`.
constexpr bool is_marker(std::string_view local, std::uint8_t families = ALL) {
  for (const Marker& m : MARKERS)
    if (m.local == local) return (m.family & families) != 0;
  return false;
}

// The number of markers of `families`.
constexpr std::size_t count(std::uint8_t families) {
  std::size_t n = 0;
  for (const Marker& m : MARKERS) n += (m.family & families) != 0 ? 1 : 0;
  return n;
}

// The local names of the markers of `Families` and the names of `extra`, in
// one sorted table (byte order), for a module whose table holds markers and
// elements of its own.
template <std::uint8_t Families, std::size_t N>
constexpr std::array<std::string_view, count(Families) + N> sorted_with(const std::array<std::string_view, N>& extra) {
  std::array<std::string_view, count(Families) + N> out{};
  std::size_t k = 0;
  for (const Marker& m : MARKERS)
    if ((m.family & Families) != 0) out[k++] = m.local;
  for (const std::string_view e : extra) out[k++] = e;
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace util::range_markers
