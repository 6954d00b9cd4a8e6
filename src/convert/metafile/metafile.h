// The metafile player: EMF and placeable WMF pictures played onto a canvas
// of pixels, with the texts they write kept apart.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "convert/image.h"

namespace convert::metafile {

// One text a metafile wrote: its reference point (fractions of the picture
// from its top-left), its font height as a fraction of the picture's
// height, the picture's width-to-height ratio, the alignment flags, its
// colour and its text.
struct MetaText {
  float x = 0, y = 0;
  float height = 0;
  float aspect = 1;
  std::uint16_t align = 0;
  bool cell_height = false;  // the font height counts the cell, not the character
  float color[3] = {0, 0, 0};
  std::string text;
  std::string font;
  bool bold = false, italic = false;
  // A text written as glyph indices of its font (`text` then empty): the
  // painter reads them back to characters through the face it draws with.
  std::vector<std::uint16_t> glyph_ids;
};

// What a played metafile gives: its pixels and its texts.
struct Played {
  RasterImage raster;
  std::vector<MetaText> texts;
};

// Plays EMF or placeable WMF bytes onto a white raster at most 384 pixels
// on its longer side; nothing for bytes that are neither, or whose played
// records reach past the data. The texts either writes are returned apart.
std::optional<Played> render(const std::vector<std::uint8_t>& bytes);

}  // namespace convert::metafile
