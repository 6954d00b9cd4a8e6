// What a font file says about itself, read from small faces built in memory:
// the family and style test with its rank, name records in their encodings,
// collection members cut out, and the folders the family search lists.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "convert/font/fonts.h"
#include "convert/font/installed.h"
#include "convert/font/sfnt.h"

namespace convert::font {
namespace {

// Font files store numbers with the high byte first, whatever the host does: 0x0409 becomes the
// bytes 04 09.
std::string be16(unsigned v) { return {char((v >> 8) & 0xFF), char(v & 0xFF)}; }
std::string be32(std::uint32_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }

// Writes code units one by one without pairing surrogates, so a test can also produce a lone
// surrogate on purpose.
std::string utf16(std::u16string_view s) {
  std::string out;
  for (char16_t c : s) out += be16(c);
  return out;
}

// The defaults describe a Windows Unicode record (platform 3, encoding 1) for name id 1, the
// family name.
struct Name {
  unsigned platform = 3, encoding = 1, id = 1;
  std::string bytes;
};

Name win(unsigned id, std::u16string_view text) { return {3, 1, id, utf16(text)}; }
// The bytes go in as given, so a test can place a byte above 0x7F in a Macintosh Roman record.
Name mac(unsigned id, std::string text) { return {1, 0, id, std::move(text)}; }

// A name table; `overrun` makes record `overrun` point past the storage.
std::string name_table(const std::vector<Name>& names, std::optional<std::size_t> overrun = std::nullopt) {
  std::string records, storage;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const Name& n = names[i];
    // An unset optional equals no index, so without an overrun each record gets its true length. A
    // length of 4000 runs past the few bytes these tests store.
    const unsigned len = overrun == i ? 4000 : unsigned(n.bytes.size());
    // The offset is the storage size before this name is appended, so this line has to come before
    // the append below. 0x409 is the language id for US English.
    records += be16(n.platform) + be16(n.encoding) + be16(0x409) + be16(n.id) + be16(len) + be16(unsigned(storage.size()));
    storage += n.bytes;
  }
  // The string storage starts after the 6-byte header and 12 bytes per record, at 18 for a single
  // name.
  return be16(0) + be16(unsigned(names.size())) + be16(unsigned(6 + records.size())) + records + storage;
}

// Describes a plain regular face: weight 400 and width 5 are the normal values, and no style bit
// is set.
struct Os2 {
  unsigned version = 3, weight = 400, width = 5, selection = 0;
};

// Fills in the four fields the tests vary at their fixed offsets (0, 4, 6 and 62) and leaves the
// rest of the 78 bytes zero.
std::string os2_table(const Os2& o) {
  std::string t(78, '\0');
  t.replace(0, 2, be16(o.version));
  t.replace(4, 2, be16(o.weight));
  t.replace(6, 2, be16(o.width));
  t.replace(62, 2, be16(o.selection));
  return t;
}

std::string post_table(double angle) {
  std::string t(32, '\0');
  t.replace(0, 4, be32(0x00030000));
  // The angle is 16.16 fixed point: -12 becomes -786432, stored as FFF40000. The step through a
  // signed integer is needed because converting a negative double straight to unsigned is
  // undefined.
  t.replace(4, 4, be32(std::uint32_t(std::int32_t(angle * 65536))));
  return t;
}

using Tables = std::vector<std::pair<std::string, std::string>>;

// The bytes of one face directory at `at` in the file (its tables after
// `data_at`), each table padded to four bytes.
std::string directory(const Tables& tables, std::size_t data_at, std::string& data) {
  // A header of 12 bytes: the version, the table count and three search fields left at zero. Each
  // table then adds an entry of 16 bytes.
  std::string dir = be32(0x00010000) + be16(unsigned(tables.size())) + be16(0) + be16(0) + be16(0);
  for (const auto& [tag, bytes] : tables) {
    // The offset counts from the start of the file, and the length is the true one without
    // padding. The checksum is left at zero.
    dir += tag + be32(0) + be32(std::uint32_t(data_at + data.size())) + be32(std::uint32_t(bytes.size()));
    data += bytes;
    // Padding works on the running size, so the next table starts on a multiple of four as long as
    // `data_at` is one too. A table of five bytes gets three zero bytes.
    data.append((4 - data.size() % 4) % 4, '\0');
  }
  return dir;
}

// The tables shared by the built faces: head with 1000 units per em at offset 18, and a version
// 0.5 maxp that declares one glyph.
Tables base_tables() {
  std::string head(54, '\0');
  head.replace(18, 2, be16(1000));
  return {{"head", head}, {"maxp", be32(0x00005000) + be16(1)}};
}

// Passing nullopt for `os2` leaves the table out altogether, which is not the same as a table of
// default values; the slope rows depend on that difference.
std::string face(const std::vector<Name>& names, std::optional<Os2> os2 = Os2{}, std::optional<double> angle = {},
                 std::optional<std::size_t> overrun = std::nullopt) {
  Tables tables = base_tables();
  tables.push_back({"name", name_table(names, overrun)});
  if (os2) tables.push_back({"OS/2", os2_table(*os2)});
  if (angle) tables.push_back({"post", post_table(*angle)});
  std::string data;
  // Needs the final table count, because table data begins right after the directory. With head,
  // maxp, name and OS/2 that is 12 + 16 x 4 = 76.
  const std::string dir = directory(tables, 12 + 16 * tables.size(), data);
  return dir + data;
}

struct Expect {
  // Grows as the face departs from what was asked. Weight 600 without the bold bit gives 1 and
  // width 3 gives 2; the same narrow face asked for by its typographic family (name id 16) gives
  // 6.
  unsigned rank;
  bool bold, italic;
};

TEST(FaceFamilyStyle, NamesRanksAndStyles) {
  struct Row {
    const char* what;
    std::string bytes;
    std::string request;
    std::optional<Expect> expect;
  };
  const auto arial = face({win(1, u"Arial")});
  const auto condensed = face({win(1, u"Foo Condensed"), win(16, u"Foo")}, Os2{.width = 3});
  // The slope of -12 degrees is fixed, so these rows differ just in subfamily name and OS/2. With
  // OS/2 present the angle needs "Italic" or "Oblique" in the subfamily; without OS/2 the angle is
  // enough.
  const auto sloped = [](std::u16string_view sub, std::optional<Os2> os2) {
    return face({win(1, u"Slope"), win(2, sub)}, os2, -12.0);
  };
  // Selection 0x20 is the bold bit and 0x200 the oblique bit, which counts in the version 4 row
  // but not in the version 3 one. The two bad-record rows differ on purpose: a Macintosh name that
  // can't be decoded is passed over and "Other" after it is still found, while a record past the
  // storage ends the search before "Later".
  const Row rows[] = {
      {"ASCII case is ignored", arial, "ARIAL", Expect{0, false, false}},
      {"lower case too", arial, "arial", Expect{0, false, false}},
      {"an accent is not", arial, "Ari\u00e1l", std::nullopt},
      {"nor a full-width letter", arial, "\uff21rial", std::nullopt},
      {"typographic family and a narrow width", condensed, "Foo", Expect{6, false, false}},
      {"the family itself, narrow", condensed, "Foo Condensed", Expect{2, false, false}},
      {"weight 600 without the bold bit is off", face({win(1, u"W")}, Os2{.weight = 600}), "W", Expect{1, false, false}},
      {"weight 450 is near enough", face({win(1, u"W")}, Os2{.weight = 450}), "W", Expect{0, false, false}},
      {"weight 700 with the bold bit", face({win(1, u"W")}, Os2{.weight = 700, .selection = 0x20}), "W",
       Expect{0, true, false}},
      {"the weight alone never makes bold", face({win(1, u"W")}, Os2{.weight = 800}), "W", Expect{1, false, false}},
      {"width 0 is no width", face({win(1, u"W")}, Os2{.width = 0}), "W", Expect{0, false, false}},
      {"width 10 neither", face({win(1, u"W")}, Os2{.width = 10}), "W", Expect{0, false, false}},
      {"oblique bit in a version 3 table", face({win(1, u"O")}, Os2{.version = 3, .selection = 0x200}), "O",
       Expect{0, false, false}},
      {"oblique bit in a version 4 table", face({win(1, u"O")}, Os2{.version = 4, .selection = 0x200}), "O",
       Expect{0, false, true}},
      {"a slope and an italic subfamily", sloped(u"Italic", Os2{}), "Slope", Expect{0, false, true}},
      {"a slope alone in a face with OS/2", sloped(u"Regular", Os2{}), "Slope", Expect{0, false, false}},
      {"a slope without OS/2", sloped(u"Regular", std::nullopt), "Slope", Expect{0, false, true}},
      {"Bold Oblique names the slope", sloped(u"Bold Oblique", Os2{}), "Slope", Expect{0, false, true}},
      {"Slanted does not", sloped(u"Slanted", Os2{}), "Slope", Expect{0, false, false}},
      {"an ASCII Macintosh name", face({mac(1, "MacFace")}), "macface", Expect{0, false, false}},
      {"a Macintosh name with a high byte is skipped", face({mac(1, "Mac\xe9"), win(1, u"Other")}), "Other",
       Expect{0, false, false}},
      {"a record past the storage ends the walk", face({win(1, u"First"), win(1, u"Later")}, Os2{}, {}, 0), "Later",
       std::nullopt},
      {"not a face", "not a font at all", "Arial", std::nullopt},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const auto got = face_family_style(r.bytes, r.request);
    // Once both sides agree on having a value, a missing result also means a missing expectation,
    // so the dereferences below are valid.
    ASSERT_EQ(got.has_value(), r.expect.has_value());
    if (!got) continue;
    EXPECT_EQ(got->rank, r.expect->rank);
    EXPECT_EQ(got->bold, r.expect->bold);
    EXPECT_EQ(got->italic, r.expect->italic);
  }
}

TEST(FaceFamilyStyle, NameRecordTexts) {
  EXPECT_EQ(sfnt::name_text({0, 3, 0, 1, utf16(u"Uni")}), "Uni");
  EXPECT_EQ(sfnt::name_text({3, 0, 0, 1, utf16(u"Sym")}), "Sym");
  // The pair D83D DE00 combines into the single code point U+1F600, which comes back as UTF-8.
  EXPECT_EQ(sfnt::name_text({3, 1, 0, 1, utf16(u"\xd83d\xde00")}), "\U0001F600");
  EXPECT_FALSE(sfnt::name_text({3, 1, 0, 1, utf16(u"a\xd83d")}));  // an unpaired surrogate
  EXPECT_FALSE(sfnt::name_text({3, 10, 0, 1, utf16(u"Wide")}));    // Windows, encoding 10
  EXPECT_FALSE(sfnt::name_text({1, 0, 0, 1, "Caf\x8e"}));          // Macintosh Roman, accented
  // A name without ASCII letters can leave an empty key, so such a key can't tell two names apart.
  EXPECT_EQ(compact_key("\u65e5\u672c\u8a9e"), "");
  EXPECT_EQ(names_family("ArialMT"), "arial");
  EXPECT_EQ(names_family("Symbol"), "symbol");
}

TEST(FaceFamilyStyle, CollectionMembersStandAlone) {
  // Two members whose tables sit after both directories; the second has a
  // table of five bytes.
  Tables one = base_tables(), two = base_tables();
  one.push_back({"name", name_table({win(1, u"One")})});
  two.push_back({"name", name_table({win(1, u"Two")})});
  two.push_back({"odd ", "12345"});
  // The collection header is 12 bytes plus two 4-byte offsets, 20 in all. With three and four
  // tables the directories take 60 and 76 bytes, so the first sits at 20, the second at 80 and the
  // table data at 156.
  const std::size_t dirs_at = 12 + 8, dir1 = 12 + 16 * one.size(), dir2 = 12 + 16 * two.size();
  std::string data;
  const std::string d1 = directory(one, dirs_at + dir1 + dir2, data);
  // Uses the same data start as the first call, because `data` already holds the first member's
  // tables and its size moves the offsets on. Swapping the two calls would change the layout.
  const std::string d2 = directory(two, dirs_at + dir1 + dir2, data);
  const std::string ttc = "ttcf" + be32(0x00010000) + be32(2) + be32(std::uint32_t(dirs_at)) +
                          be32(std::uint32_t(dirs_at + dir1)) + d1 + d2 + data;
  for (std::uint32_t i = 0; i < 2; ++i) {
    const auto member = ttc_face_bytes(ttc, i);
    ASSERT_TRUE(member);
    const auto font = sfnt::open(*member);
    ASSERT_TRUE(font);
    // Shows that offsets were rewritten for a file of its own: the first table follows directly
    // after the member's directory, at 60 for the first member and 76 for the second.
    EXPECT_EQ(font->tables.front().offset, 12 + 16 * font->tables.size());
    for (const auto& t : font->tables) EXPECT_EQ(t.offset % 4, 0u);
    EXPECT_TRUE(face_family_style(*member, i == 0 ? "One" : "Two"));
  }
  const auto second = ttc_face_bytes(ttc, 1);
  const auto odd = sfnt::open(*second)->tables.back();
  // The length of 8 is spelled out because the literal contains zero bytes, which would otherwise
  // end the string after five characters.
  EXPECT_EQ(second->substr(odd.offset, 8), std::string("12345\0\0\0", 8));
  EXPECT_FALSE(ttc_face_bytes("ttc", 0));
  EXPECT_FALSE(ttc_face_bytes(face({win(1, u"One")}), 0));  // not a collection
  EXPECT_FALSE(ttc_face_bytes(ttc.substr(0, 19), 1));       // shorter than 16 + 4 x index
}

TEST(FontFolders, UserFolderCloudFoldersAndListings) {
  const char* saved_dir = std::getenv("QUORVEL_FONT_DIR");
  // Copied into a string because the pointer from getenv may no longer hold after setenv changes
  // the variable. The environment belongs to the whole process, so the old value is put back
  // below.
  const std::optional<std::string> saved = saved_dir ? std::optional<std::string>(saved_dir) : std::nullopt;
  ::setenv("QUORVEL_FONT_DIR", "", 1);
  const auto empty = user_font_dir();
  ::setenv("QUORVEL_FONT_DIR", "rel/fonts", 1);
  EXPECT_EQ(user_font_dir(), "rel/fonts");  // used as it stands
  ::unsetenv("QUORVEL_FONT_DIR");
  EXPECT_EQ(empty, user_font_dir());  // empty is unset
  if (saved) ::setenv("QUORVEL_FONT_DIR", saved->c_str(), 1);

  EXPECT_EQ(cloud_font_dir("/h", "Arial"), "/h/Library/Group Containers/UBF8T346G9.Office/FontCache/4/CloudFonts/Arial");
  // The name becomes one path component, so an empty name, dot names and anything with a slash
  // give no folder.
  for (const char* name : {"a/b", "..", "", ".", "/abs"}) EXPECT_FALSE(cloud_font_dir("/h", name)) << name;

  namespace fs = std::filesystem;
  // The process id keeps test runs that share the temp folder apart.
  const fs::path dir = fs::temp_directory_path() / ("qrv-listing-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  // Asked before the folder exists, so that the empty answer is the one remembered for this path.
  const auto missing = sorted_dir_listing(dir.string());
  EXPECT_TRUE(missing->empty());
  fs::create_directories(dir / "sub");
  for (const char* name : {"b.ttf", "a.ttf", "B.ttf"}) std::ofstream(dir / name) << "x";
  std::ofstream(dir / "sub" / "inner.ttf") << "x";
  EXPECT_TRUE(sorted_dir_listing(dir.string())->empty());  // the first listing of the folder stands
  // The first path keeps its remembered empty listing, so checking the order needs a path that has
  // not been listed yet.
  const std::string fresh = (fs::temp_directory_path() / ("qrv-listing2-" + std::to_string(::getpid()))).string();
  fs::remove_all(fresh);
  fs::create_directories(fs::path(fresh) / "sub");
  for (const char* name : {"b.ttf", "a.ttf", "B.ttf"}) std::ofstream(fs::path(fresh) / name) << "x";
  std::ofstream(fs::path(fresh) / "sub" / "inner.ttf") << "x";
  const auto list = sorted_dir_listing(fresh);
  // In byte order the capital B (0x42) comes before a (0x61).
  const std::vector<std::string> want = {fresh + "/B.ttf", fresh + "/a.ttf", fresh + "/b.ttf", fresh + "/sub"};
  EXPECT_EQ(*list, want);  // byte order, sub-folders as entries, not their contents
  fs::remove_all(dir);
  fs::remove_all(fresh);
}

}  // namespace
}  // namespace convert::font
