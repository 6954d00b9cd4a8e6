// The PDF 1.4 writer: pages of the display list with embedded TrueType
// subsets, ToUnicode maps, pictures and comment annotations.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "convert/font/fonts.h"
#include "convert/pdf/display_list.h"

namespace convert::pdf {

// The revision style byte that selects Word's own revision markup (no
// comment annotations).
inline constexpr std::uint8_t REVISIONS_WORD = 4;

// Writes the pages as one PDF file. Never fails: what cannot be written is
// skipped, a compression failure stores bytes uncompressed.
std::string emit(const font::Fonts& fonts, const std::vector<Page>& pages, bool compress,
                 std::uint8_t revision_style);

// Bytes compressed as a zlib stream (level 6) with the filter text, or the
// bytes unchanged and no filter when `on` is false or compression fails.
std::pair<std::string, std::string> deflate(std::string_view bytes, bool on);

// The object list of one document: numbers are positions plus one.
class ObjectList {
 public:
  std::vector<std::string> bodies;
  // Appends a body; returns its number.
  std::uint32_t append(std::string body);
  // Appends a body unless an identical one was interned; returns its number.
  std::uint32_t intern_object(std::string body);

 private:
  std::unordered_map<std::size_t, std::vector<std::uint32_t>> interned_;
};

// The WinAnsiEncoding code of a character, or nothing.
std::optional<std::uint8_t> winansi_byte(char32_t c);

// A resource name not yet used (name, name-2, name-3 ...), recorded as used.
std::string uniquify(std::string_view name, std::vector<std::string>& used);

// Where a page's content and its comment pane go.
struct PanePlacement {
  float pane_x = 0, pane_y = 0, pane_w = 0, pane_h = 0;
  float scale = 1;
  float offset_x = 0, offset_y = 0;
};
// The comment pane placement of a page of that width, height and right
// margin (points), or nothing when the page leaves no room.
std::optional<PanePlacement> markup_chrome(float width, float height, float right_margin);

// Text moves in hundredths of a point, and their shortest decimal form.
std::int64_t hundredths(float v);
void push_hundredths(std::string& out, std::int64_t n);

// Numbers with a fixed count of decimals; NaN and infinities as 0.
std::string fixed(float v, int decimals);

// A font dictionary pages can select.
struct FontResource {
  std::uint32_t object = 0;
  font::FaceRef face;
  std::string name;
};

// The glyph text map of one face for ToUnicode: glyph -> text.
std::map<std::uint16_t, std::u32string> face_unicode_map(const font::Face& face, const std::vector<const Op*>& ops,
                                                         bool symbol_face);

// Whether a character stands upright on a vertical page (CJK ideographs,
// kana and full-width forms, but not their brackets, dashes or the
// prolonged sound mark): it is drawn turned back against the page's turn.
bool upright_on_vertical_page(char32_t c);

// The advance of one character of a text op drawn a glyph at a time on a
// vertical page, in points, the op's scale included: its glyph's advance in
// the face, a full em for a wide character the face lacks.
float vertical_page_advance(const font::Face& face, const Text& op, char32_t c);

// How far an upright ideographic comma or full stop stands off its cell's
// middle, towards its corner (0 for every other character).
float vertical_page_punctuation_offset(char32_t c, float size);

}  // namespace convert::pdf
