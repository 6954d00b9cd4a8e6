/*
 * Checks what a Face derives from font bytes: line metrics, character maps, symbol replacements
 * and shaped runs. Faces come either from small fixture fonts passed to Face::from_bytes or from
 * built-in catalogue slots. Catalogue faces are shared and keep a cache of shaped runs, so tests
 * that fill that cache, use it from threads or remove the shaper build a face of their own.
 */
#include "convert/font/face.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "convert/font/fonts.h"

namespace convert::font {
namespace {

// A file that can't be opened yields an empty string, so a missing fixture shows up later as a
// face that does not parse.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(QRV_FIXTURE_DIR) + "/fonts/" + name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Font bytes that live for the whole test program.
std::string_view kept(const std::string& name) {
  static std::map<std::string, std::string> files;
  // Entries of a std::map stay where they are when others are added, so views returned earlier
  // remain valid. For a known name emplace keeps the stored bytes.
  auto [it, _] = files.emplace(name, fixture(name));
  return it->second;
}

TEST(FaceMetrics, RulesOnSmallFonts) {
  struct Row {
    std::string file;
    std::string pdf_name;
    float line_height, descent, ascent, typo_descender, strike_pos, strike_size, avg;
    bool east_asian, serif;
  };
  // Values are in font units, 1000 to the em. The Japanese row starts from a line of 1000: 30 %
  // adds 300, with 150 going to each side, so descent 120 becomes 270 and ascent 880 becomes 1030.
  // The Helvetica rule depends on the PDF name, not the file: typo.ttf gets 1200 as Helvetica-Bold
  // but stays at 1100 as HelveticaNeue.
  const Row rows[] = {
      // USE_TYPO_METRICS: typographic values, ascent = line height - descent.
      {"typo.ttf", "Typo", 1100, 300, 800, -300, 280, 60, 0.45f, false, true},
      // hhea values; Windows ascent + descent above the line height.
      {"hhea.ttf", "Hhea", 1100, 200, 900, -250, 0, 0, 0.5f, false, false},
      // No OS/2: strikeout and average width defaults.
      {"noos2.ttf", "NoOS2", 1100, 200, 800, -200, 250, 65, 0.5f, false, false},
      // A Japanese code page widens the line by 30 %, split above and below.
      {"cjk.ttf", "Cjk", 1300, 270, 1030, -120, 0, 0, 0.583f, true, false},
      // The Helvetica rule: 1.2 em and the Windows descent.
      {"typo.ttf", "Helvetica-Bold", 1200, 300, 900, -300, 280, 60, 0.45f, false, true},
      {"typo.ttf", "HelveticaNeue", 1100, 300, 800, -300, 280, 60, 0.45f, false, true},
      // A collection gives its first member.
      {"pair.ttc", "Pair", 1100, 300, 800, -300, 280, 60, 0.45f, false, true},
  };
  for (const auto& r : rows) {
    auto face = Face::from_bytes(0, kept(r.file), r.pdf_name);
    ASSERT_TRUE(face) << r.file;
    EXPECT_EQ(face->units_per_em, 1000) << r.file;
    EXPECT_FLOAT_EQ(face->line_height, r.line_height) << r.file << " " << r.pdf_name;
    EXPECT_FLOAT_EQ(face->descent, r.descent) << r.file;
    EXPECT_FLOAT_EQ(face->ascent, r.ascent) << r.file << " " << r.pdf_name;
    EXPECT_FLOAT_EQ(face->typo_descender, r.typo_descender) << r.file;
    EXPECT_FLOAT_EQ(face->strike_pos, r.strike_pos) << r.file;
    EXPECT_FLOAT_EQ(face->strike_size, r.strike_size) << r.file;
    EXPECT_FLOAT_EQ(face->avg_width_em, r.avg) << r.file;
    EXPECT_EQ(face->east_asian, r.east_asian) << r.file;
    EXPECT_EQ(face->serif, r.serif) << r.file;
    // The fixtures share a layout of four glyphs, with glyph 1 being 600 units wide.
    EXPECT_EQ(face->advances.size(), 4u);
    EXPECT_EQ(face->advances[1], 600);
  }
}

TEST(FaceMetrics, BuiltInFaces) {
  struct Row {
    FaceId slot;
    std::string_view name;
    float upem, line_height, descent, ascent;
    bool serif;
  };
  // In the Liberation and Symbol rows ascent and descent fill the line exactly, as in 1921 + 434 =
  // 2355. With Carlito and Aptos they make 2462 of 2500, so ascent can't be worked out there as
  // line height minus descent.
  const Row rows[] = {
      {0, "Carlito", 2048, 2500, 512, 1950, false},
      {4, "LiberationSans", 2048, 2355, 434, 1921, false},
      {9, "LiberationSerif-Bold", 2048, 2355, 443, 1912, true},
      {12, "LiberationMono", 2048, 2320, 615, 1705, true},
      {16, "Aptos", 2048, 2500, 512, 1950, false},
      {46, "Symbol", 2048, 2355, 434, 1921, false},
  };
  for (const auto& r : rows) {
    const Face& f = catalogue_get(r.slot);
    EXPECT_EQ(f.pdf_name, r.name);
    EXPECT_EQ(f.units_per_em, r.upem);
    EXPECT_FLOAT_EQ(f.line_height, r.line_height) << r.name;
    EXPECT_FLOAT_EQ(f.descent, r.descent) << r.name;
    EXPECT_FLOAT_EQ(f.ascent, r.ascent) << r.name;
    EXPECT_EQ(f.serif, r.serif) << r.name;
    EXPECT_EQ(f.symbol, r.slot == 46);
    EXPECT_TRUE(f.shaper.has_value());
  }
  EXPECT_EQ(catalogue_get(0).advances.size(), 2782u);
}

TEST(FaceCmap, FileOrderDecides) {
  auto sym = Face::from_bytes(0, kept("symbolonly.ttf"), "S");
  ASSERT_TRUE(sym);
  // A font with nothing but a symbol subtable parses, but its map is left empty, so even a plain
  // letter gives glyph 0.
  EXPECT_TRUE(sym->cmap.empty());
  EXPECT_EQ(sym->glyph_of('A'), 0);
  auto order = Face::from_bytes(0, kept("order.ttf"), "O");
  ASSERT_TRUE(order);
  // Lookup asks the subtables in file order and takes the first that has the character. 'C' is
  // missing from the first, so the second answers; a character in neither gives glyph 0.
  ASSERT_EQ(order->cmap.size(), 2u);
  EXPECT_EQ(order->glyph_of('A'), 1);  // the (0,3) subtable stands first
  EXPECT_EQ(order->glyph_of('C'), 3);  // only the (3,1) subtable answers
  EXPECT_EQ(order->glyph_of('Z'), 0);
}

TEST(FaceParse, RejectsWhatIsNoFont) {
  EXPECT_FALSE(Face::from_bytes(0, "", "x"));
  EXPECT_FALSE(Face::from_bytes(0, "not a font at all", "x"));
  // Forty bytes hold the 12-byte header and less than two directory entries, so the table list
  // itself is cut off.
  std::string truncated(kept("typo.ttf").substr(0, 40));
  EXPECT_FALSE(Face::from_bytes(0, truncated, "x"));
  // A collection whose count claims more members than it can hold.
  std::string coll = "ttcf";
  // The explicit length keeps the zero bytes in the string. The count reads as 0xFFFFFFFF, and
  // member_count answers 0 for it instead of passing it on.
  coll += std::string("\0\1\0\0\xff\xff\xff\xff", 8);
  EXPECT_EQ(sfnt::member_count(coll), 0u);
  EXPECT_FALSE(Face::from_bytes(0, coll, "x"));
}

// The answer depends on the face as well as the code: 0xF0B7 is a bullet in the Symbol face and
// nothing in the text face. Codes just outside 0xF020 to 0xF0FF have no replacement.
TEST(SymbolStandIn, Tables) {
  const Face& symbol = catalogue_get(46);
  const Face& text = catalogue_get(4);
  EXPECT_EQ(symbol.symbol_stand_in(0xF041), U'\u0391');
  EXPECT_EQ(symbol.symbol_stand_in(0xF0B7), U'\u2022');
  EXPECT_EQ(symbol.symbol_stand_in(0xF030), U'0');
  EXPECT_EQ(symbol.symbol_stand_in(0xF060), std::nullopt);
  EXPECT_EQ(symbol.symbol_stand_in(0xF0BD), std::nullopt);
  EXPECT_EQ(symbol.symbol_stand_in(0xF01F), std::nullopt);
  EXPECT_EQ(symbol.symbol_stand_in(0xF100), std::nullopt);
  // Liberation Sans has U+25AA.
  EXPECT_EQ(text.symbol_stand_in(0xF0A7), U'\u25AA');
  EXPECT_EQ(text.symbol_stand_in(0xF0B7), std::nullopt);
  // The expected value makes the same choice by glyph coverage, so the check holds whether or not
  // the face has U+25BA.
  EXPECT_EQ(text.symbol_stand_in(0xF0D8), text.glyph_of(0x25BA) ? std::optional<char32_t>(0x25BA) : U'>');
}

TEST(Shaping, Units) {
  const Face& f = catalogue_get(4);  // Liberation Sans
  EXPECT_TRUE(f.shaped_units("", false)->empty());
  EXPECT_TRUE(f.shape_kern("", false, 11).empty());
  EXPECT_TRUE(f.glyph_texts("", false).empty());
  // No ligatures: f and i stay two glyphs.
  const auto fi = f.shaped_units("fi", false);
  ASSERT_EQ(fi->size(), 2u);
  EXPECT_EQ((*fi)[0].glyph, f.glyph_of('f'));
  // A cluster is the position in the input where the glyph's text starts, so the second letter
  // reports 1.
  EXPECT_EQ((*fi)[1].cluster, 1u);
  // U+2011 is shaped as a hyphen-minus.
  const auto nb = f.shaped_units("a\u2011b", false);
  ASSERT_EQ(nb->size(), 3u);
  EXPECT_EQ((*nb)[1].glyph, f.glyph_of('-'));
  EXPECT_EQ(f.glyph_texts("a\u2011b", false)[1], "-");
  // Hebrew runs are in visual order: clusters descend.
  const auto he = f.shaped_units("\u05E9\u05DC\u05D5\u05DD", false);
  ASSERT_EQ(he->size(), 4u);
  EXPECT_GT(he->front().cluster, he->back().cluster);
  // A missing ideograph gets glyph 0 and a full em.
  const auto cjk = f.shaped_units("\u4E00", false);
  ASSERT_EQ(cjk->size(), 1u);
  EXPECT_EQ((*cjk)[0].glyph, 0);
  EXPECT_EQ((*cjk)[0].advance, 2048);
  EXPECT_FLOAT_EQ(f.advance_pt(0x4E00, 10), 10.0f);
  // Kerning on and off are two cache entries.
  const std::size_t before = f.run_cache_size();
  f.shaped_units("AVAV", true);
  f.shaped_units("AVAV", false);
  EXPECT_EQ(f.run_cache_size(), before + 2);
}

TEST(Shaping, RunCacheEmptiesPastItsLimit) {
  auto face = Face::from_bytes(0, slot_builtin_data(4), "S");
  // Runs up to and including the limit, which stores one run more than RUN_CACHE_LIMIT. The size
  // is tested before a new run is added, so the next one finds the cache too large, empties it and
  // is stored alone.
  for (std::size_t i = 0; i <= RUN_CACHE_LIMIT; ++i) face->shaped_units(std::to_string(i), false);
  EXPECT_EQ(face->run_cache_size(), RUN_CACHE_LIMIT + 1);
  face->shaped_units("one more", false);
  EXPECT_EQ(face->run_cache_size(), 1u);
}

TEST(Shaping, ThreadsShareOneFace) {
  auto face = Face::from_bytes(0, slot_builtin_data(8), "S");
  // Sized before the threads start, so the outer vector never moves and each thread appends to its
  // own element.
  std::vector<std::vector<std::uint16_t>> results(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // With 300 different words in 2000 rounds, the threads both add new runs and read ones
      // already cached.
      for (int i = 0; i < 2000; ++i)
        for (auto g : face->glyphs("word " + std::to_string(i % 300))) results[t].push_back(g);
    });
  for (auto& th : threads) th.join();
  for (int t = 1; t < 4; ++t) EXPECT_EQ(results[t], results[0]);
}

TEST(Shaping, SizeCorrection) {
  const Face& f = catalogue_get(0);
  const float adv = f.advances[f.glyph_of('a')];
  struct Row {
    float size, correction;
  };
  // The correction is a share of the size added to each advance: at 11.04 pt it takes off 0.0015 x
  // 11.04, about 0.0166 pt. The whole sizes listed get none. shape_kern and advance_pt have to
  // agree on it, or measured and placed text would drift apart.
  const Row rows[] = {{11.04f, -0.0015f}, {11.03f, -0.0015f}, {16.08f, -0.0018f}, {11, 0}, {12, 0}, {16, 0}};
  for (const auto& r : rows) {
    const auto g = f.shape_kern("a", false, r.size);
    ASSERT_EQ(g.size(), 1u);
    EXPECT_FLOAT_EQ(g[0].advance, adv / 2048.0f * r.size + r.correction * r.size) << r.size;
    EXPECT_FLOAT_EQ(f.advance_pt('a', r.size), r.size * adv / 2048.0f + r.correction * r.size) << r.size;
  }
}

TEST(Shaping, FaceWithoutShaper) {
  auto face = Face::from_bytes(0, kept("typo.ttf"), "T");
  ASSERT_TRUE(face);
  // Without a shaper, characters map one to one through the cmap and the advance table. 'A' is
  // glyph 1 with 600 of 1000 units, so 6 pt at size 10; 'x' is not in the font and takes glyph 0
  // with its 5 pt.
  face->shaper.reset();
  const auto g = face->shape_kern("ABx", false, 10);
  ASSERT_EQ(g.size(), 3u);
  EXPECT_EQ(g[0].glyph, 1);
  EXPECT_FLOAT_EQ(g[0].advance, 6.0f);
  EXPECT_EQ(g[2].glyph, 0);
  EXPECT_FLOAT_EQ(g[2].advance, 5.0f);  // glyph 0's advance
  EXPECT_EQ(face->glyph_texts("ABx", false).size(), 3u);
}

}  // namespace
}  // namespace convert::font
