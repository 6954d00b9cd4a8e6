// Font bytes as a document embeds them: parsing a face, shaping, names,
// subsetting and a PDF of one text, and a PNG of it at a low resolution.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "convert/font/fonts.h"
#include "convert/font/installed.h"
#include "convert/pdf/subset.h"
#include "convert/pdf/writer.h"
#include "convert/raster.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto bytes = std::make_shared<const std::string>(reinterpret_cast<const char*>(data), size);
  convert::font::ttf_postscript_name(*bytes);
  convert::font::face_family_style(*bytes, "Fuzz");
  convert::font::ttc_face_bytes(*bytes, 1);
  convert::pdf::subset_keep_gids(*bytes, {0, 1, 2, 3, 36, 68});
  convert::font::DocFaceMap map;
  map[{"fuzz", false, false}] = bytes;
  auto fonts = convert::font::Fonts::for_document(map);
  if (fonts->face_count() == 0) return 0;
  const auto ref = fonts->resolve("Fuzz", false, false);
  const auto& face = fonts->get(ref);
  const std::string text = "Fi \xD7\xA9\xD7\x9C \xE4\xB8\x80 x\xEF\x80\xB7";
  convert::pdf::Page page;
  page.width = 100, page.height = 50;
  convert::pdf::Text t;
  t.face = ref;
  t.glyphs = face.glyphs(text);
  t.text = text;
  t.x = 5, t.y = 20;
  page.ops.push_back(t);
  face.glyph_texts(text, true);
  convert::pdf::emit(*fonts, {page}, true, 0);
  convert::raster::rasterize_page(page, 18, 1, *fonts);
  return 0;
}
