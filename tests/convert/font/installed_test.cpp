/*
 * Checks how fonts installed on a machine are found: names are scanned out of document XML,
 * matched against the names inside font files, looked up in folders and remembered in an index
 * file. Most tests build a throwaway folder from fixtures and call the library directly. Where
 * HOME or the index setting must differ, the parent test starts this same executable again on a
 * disabled InstalledChild test and searches its printed output for a FACES or SLOT mark. The font
 * root and the environment are shared by the whole process, so tests that set the root put it back
 * to the empty text.
 */
#include "convert/font/installed.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "convert/font/doc_faces.h"
#include "convert/font/fonts.h"
#include "support/render_tools.h"

namespace convert::font {
namespace {

namespace fs = std::filesystem;

// Tests in this process never touch a persistent index unless a child
// process asks for one.
const bool INDEX_OFF = [] {
  // This initialiser runs before any test body, so the setting is in place before the first
  // lookup. A child carries QRV_INSTALLED_CHILD and keeps the index setting its command line gave
  // it, even when that is no setting at all.
  if (!std::getenv("QRV_INSTALLED_CHILD")) ::setenv("QUORVEL_FONT_INDEX", "off", 1);
  return true;
}();

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(QRV_FIXTURE_DIR) + "/fonts/" + name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The process id keeps parallel runs apart and the counter keeps calls within one run apart.
// Clearing first matters because an aborted run with the same id may have left files. The caller
// removes the folder.
fs::path fresh_dir(const std::string& tag) {
  static int n = 0;
  const fs::path p = fs::temp_directory_path() / ("qrv-" + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

// Parent folders are made on the way, so one call can plant a deeply nested file. The unnamed
// stream is closed at the end of its statement, so the bytes can be read back as soon as this
// returns.
void put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

TEST(FontNames, RfontNamesScan) {
  const std::string xml =
      R"(<w:rFonts w:ascii="Foo" w:hAnsi="Bar" w:eastAsia="SimSun" w:cs="Foo"/><w:rFonts w:ascii="" w:hAnsi="Foo"/>)"
      R"(<a:latin typeface="+mn-lt"/><w:lang w:eastAsia="ja-JP"/><w:rFonts w:ascii="&amp;X"/><w:rFonts w:ascii=)";
  // The names come grouped by attribute, not in document order: the ascii values Foo and &amp;X
  // come before the hAnsi value Bar. Repeats and empty values are dropped, entities stay
  // undecoded, and the attribute cut off at the end adds nothing.
  EXPECT_EQ(rfont_names(xml), (std::vector<std::string>{"Foo", "&amp;X", "Bar", "SimSun", "ja-JP", "+mn-lt"}));
  EXPECT_EQ(font_attr_names(xml, {"w:cs=\""}), (std::vector<std::string>{"Foo"}));
  EXPECT_TRUE(takes_cjk_fallback(0x2460));
  // Devanagari has a second block starting at U+A8E0, far from the main one, which ends at U+097F.
  // U+0980 is therefore the first code point outside the main block.
  EXPECT_TRUE(is_devanagari(0xA8E0));
  EXPECT_FALSE(is_devanagari(0x0980));
  // Decimal 3585 is 0x0E01, so both references name the same Thai letter. The second has no
  // closing semicolon and must not raise the flag of another script.
  const auto thai = scripts_in("<w:t>&#3585;</w:t><w:t>&#x0E01</w:t>");
  EXPECT_TRUE(thai.thai);
  EXPECT_FALSE(thai.cjk || thai.thaana || thai.devanagari);
  EXPECT_TRUE(scripts_in("<w:t>&#xAC00;</w:t>").cjk);
  EXPECT_TRUE(scripts_in("\u2460").cjk);
  EXPECT_FALSE(scripts_in("<w:t>plain &amp; &#65;</w:t>").cjk);
}

TEST(FaceNames, StyleRankAndCollections) {
  const std::string typo = fixture("typo.ttf");
  auto st = face_family_style(typo, "TYPO TEST");
  ASSERT_TRUE(st);
  EXPECT_EQ(st->rank, 0);
  EXPECT_FALSE(st->bold);
  // Matching ignores case, as the upper-case query above shows, but not accents.
  EXPECT_FALSE(face_family_style(typo, "Typo Tést"));
  const std::string pair = fixture("pair.ttc");
  const auto m0 = ttc_face_bytes(pair, 0), m1 = ttc_face_bytes(pair, 1);
  ASSERT_TRUE(m0 && m1);
  EXPECT_TRUE(face_family_style(*m1, "Hhea Test"));
  const auto dir = sfnt::open(*m1);
  ASSERT_TRUE(dir);
  // A member taken out of a collection becomes a font of its own, so its table offsets are
  // rewritten. Data starts right after the 12-byte header and the 16-byte table records: with 10
  // tables, at 12 + 160 = 172.
  EXPECT_EQ(dir->tables.front().offset, 12 + 16 * dir->tables.size());
  for (const auto& t : dir->tables) EXPECT_EQ(t.offset % 4, 0u);
  EXPECT_FALSE(ttc_face_bytes(typo, 0));
  // Eighteen bytes hold the 12-byte collection header, the four-byte offset of member 0 and just
  // half the offset of member 1, so member 1 cannot be located.
  EXPECT_FALSE(ttc_face_bytes(pair.substr(0, 18), 1));
  std::vector<Candidate> c;
  // A, B and D carry the same two flags and compete with ranks 4, 0 and 1. The lowest rank wins,
  // so B stays although A was added first, and C stays because its flags differ.
  c.push_back({4, false, false, {"A", {}}, ""});
  c.push_back({0, false, false, {"B", {}}, ""});
  c.push_back({0, true, false, {"C", {}}, ""});
  c.push_back({1, false, false, {"D", {}}, ""});
  const auto picked = pick_ranked_faces(c);
  ASSERT_EQ(picked.size(), 2u);
  EXPECT_EQ(picked[0].source.path, "B");
  EXPECT_EQ(picked[1].source.path, "C");
}

TEST(FamilySearch, FoldersAndCollectionCounts) {
  const fs::path dir = fresh_dir("search");
  put(dir / "TypoTest.ttf", fixture("typo.ttf"));
  put(dir / "Other.ttf", fixture("hhea.ttf"));
  put(dir / "notes.txt", "x");
  // A collection whose member count claims four thousand million members.
  std::string pair = fixture("pair.ttc");
  // The count sits in bytes 8 to 11, and all ones make it 4294967295. The search has to finish
  // regardless and still find the real member 1.
  pair[8] = pair[9] = pair[10] = pair[11] = '\xff';
  put(dir / "HheaTest.ttc", pair);
  const auto typo = family_faces_in("Typo Test", {{dir.string(), false}});
  ASSERT_EQ(typo.size(), 1u);
  EXPECT_EQ(typo[0].source.path, (dir / "TypoTest.ttf").string());
  // With the flag false, files are chosen by their own names. Other.ttf holds this family as well
  // but is passed over, while HheaTest.ttc is opened and its second member matches.
  const auto hhea = family_faces_in("Hhea Test", {{dir.string(), false}});
  ASSERT_EQ(hhea.size(), 1u);
  EXPECT_EQ(hhea[0].source.index, 1u);
  EXPECT_TRUE(family_faces_in("Hhea Test", {{(dir / "missing").string(), true}}).empty());
  const auto all = family_faces_in("Hhea Test", {{dir.string(), true}});
  ASSERT_EQ(all.size(), 1u);
  EXPECT_FALSE(all[0].source.index);  // Other.ttf, found by reading every file
  const auto listing = sorted_dir_listing(dir.string() + "/");
  // The listing does not filter by type: notes.txt counts along with the three font files.
  EXPECT_EQ(listing->size(), 4u);
  EXPECT_TRUE(std::is_sorted(listing->begin(), listing->end()));
  fs::remove_all(dir);
}

TEST(FamilySearch, FolderNameIndexReadsSingleFaceFilesOnce) {
  // The name index is cached by folder path, so a path used twice could be answered with an
  // earlier test's files. The counter in fresh_dir prevents that.
  const fs::path dir = fresh_dir("names");
  const std::string typo = fixture("typo.ttf");
  // Only files whose extension is ttf or otf, in any case, are read; a
  // collection, a name that is all extension and a backup are not.
  for (const char* name : {"a.TTF", "b.otf", "c.ttc", ".ttf", "d.ttf.bak"}) put(dir / name, typo);
  put(dir / "e.ttf", "not a font");  // does not parse: left out
  const auto list = font_name_index(dir.string());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].first, (dir / "a.TTF").string());
  EXPECT_EQ((*list)[1].first, (dir / "b.otf").string());
  EXPECT_FALSE((*list)[0].second.empty());
  // The same folder written with a trailing separator is served from the
  // cache: a file added meanwhile is not seen.
  put(dir / "f.ttf", typo);
  // Comparing the pointers shows that the very same list is handed out, which equal contents would
  // not prove.
  EXPECT_EQ(font_name_index(dir.string() + "/").get(), list.get());
  fs::remove_all(dir);
}

TEST(FontIndexFile, ParseTable) {
  const std::string h(INDEX_HEADER);
  // A row is key, folders and faces, split by tabs; \x1e separates records and \x1f the fields in
  // a record, with "-" for an absent value. The literals are broken after \x1f because a hex
  // escape swallows any hex digits that follow: "\x1f5" would be one escape.
  const std::string text = h + "\n" + "k1\t/a\x1f" "5\x1e\x1e/b\x1f-\t/f.ttf\x1f-\x1f" "1\x1f" "0\x1f" "10\x1f" "20\n" +
                           "empty\t\t\r\n" + "three\ttabs\there\t\n" + "badfolder\t/a\x1f" "1\x1f" "2\t\n" +
                           "badface\t\t/f\x1f-\x1f" "1\x1f" "0\x1f" "10\n" + "k1dup\t\t\n";
  const auto entries = parse_font_index(text);
  // Kept are k1, empty (despite its carriage return) and k1dup. The other rows are dropped singly:
  // one has too many tabs, one a folder with three fields, one a face with half a stamp.
  ASSERT_EQ(entries.size(), 3u);
  const auto& k1 = entries.at("k1");
  ASSERT_EQ(k1.dirs.size(), 2u);
  EXPECT_EQ(k1.dirs[0].second, (unsigned __int128)5);
  EXPECT_FALSE(k1.dirs[1].second);
  ASSERT_EQ(k1.faces.size(), 1u);
  EXPECT_TRUE(k1.faces[0].bold);
  EXPECT_FALSE(k1.faces[0].italic);
  ASSERT_TRUE(k1.faces[0].stamp);
  EXPECT_EQ(k1.faces[0].stamp->first, 10u);
  // An entry without faces loads as an empty list, which means "known to have none". A stale entry
  // gives no value instead, and the two must stay distinct.
  EXPECT_TRUE(entries.at("empty").load().value().empty());
  EXPECT_TRUE(parse_font_index(std::string("quorvel-font-index\t3\t0.12.0\nk\t\t\n")).empty());
  EXPECT_TRUE(parse_font_index(h + " \nk\t\t\n").empty());
  // Writing: sorted rows, entries with separators in their key left out.
  std::map<std::string, IndexEntry> w;
  w["b"] = {};
  w["a\tb"] = {};
  w["a"] = {{{"/d", std::nullopt}}, {}};
  // A tab in a key would shift the columns when the row is read back, so "a\tb" is left out. The
  // missing folder stamp is written as "-".
  EXPECT_EQ(write_font_index(w), h + "\na\t/d\x1f-\t\nb\t\t\n");
  EXPECT_EQ(write_font_index({}), h + "\n");
}

TEST(FontIndexFile, TemporaryFileIsFreshAndPrivate) {
  const fs::path dir = fresh_dir("index-temp");
  const fs::path index = dir / "font-index.tsv";
  const fs::path expected = dir / ("font-index.tsv." + std::to_string(::getpid()) + ".tmp");
  const fs::path victim = dir / "victim";
  put(victim, "keep");
  // The link occupies the name that index path and process id would give. Opening that name and
  // following the link would overwrite victim, so the temporary file needs another name.
  fs::create_symlink(victim, expected);
  const auto tmp = create_index_temp(index.string());
  ASSERT_TRUE(tmp);
  EXPECT_NE(tmp->second, expected.string());
  struct stat st {};
  ASSERT_EQ(::fstat(tmp->first, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::close(tmp->first);
  std::ifstream in(victim);
  // The extra parentheses keep this from being read as a function declaration.
  std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, "keep");
  fs::remove_all(dir);
}

// Runs in a child process (see InstalledDiscovery): discovers a family with
// the index, HOME and the user font folder on temporary folders.
TEST(InstalledChild, DISABLED_Discover) {
  const char* family = std::getenv("QRV_FAMILY");
  ASSERT_TRUE(family);
  set_font_root(std::getenv("QRV_ROOT"));
  const auto faces = installed_family_faces(family);
  std::printf("FACES=%zu\n", faces.size());
}

// Runs in a child process: the catalogue slot of Calibri regular with an
// installed replacement under the font root.
TEST(InstalledChild, DISABLED_CatalogueSlot) {
  set_font_root(std::getenv("QRV_ROOT"));
  std::printf("SLOT0=%s\n", catalogue_get(0).pdf_name.c_str());
  std::printf("SLOT4=%s\n", catalogue_get(4).pdf_name.c_str());
}

// The process id in the /proc path is the parent's, since "self" would name the env program by
// then. index_env comes first because it may hold an env option such as -u, which must stand
// before the assignments. The quotes keep a family name with spaces in one piece.
std::string child(const fs::path& root, const std::string& family, const std::string& index_env) {
  const std::string cmd = "env " + index_env + " QRV_INSTALLED_CHILD=1 HOME=" + (root / "home").string() +
                          " QUORVEL_FONT_DIR=" + (root / "user/fonts").string() + " QRV_ROOT=" + (root / "sys").string() +
                          " QRV_FAMILY='" + family + "' /proc/" + std::to_string(::getpid()) +
                          "/exe --gtest_also_run_disabled_tests --gtest_filter=InstalledChild.DISABLED_Discover";
  // A failed run gives the empty text, which holds neither mark. That is why callers look for
  // FACES=0 rather than for FACES=1 being absent.
  return testrender::run(cmd).value_or("");
}

TEST(InstalledDiscovery, MachineFoldersAreSearchedByTheNamesInside) {
  // Freely named files in nested system and user folders: found by the
  // family names they hold, a collection member too; the off switch hides
  // them.
  const fs::path root = fresh_dir("machine");
  put(root / "sys/usr/share/fonts/truetype/vendor/tt0001m_.ttf", fixture("typo.ttf"));
  put(root / "home/.local/share/fonts/deep/er/bundle.ttc", fixture("pair.ttc"));
  fs::create_directories(root / "user/fonts");
  EXPECT_NE(child(root, "Typo Test", "QUORVEL_FONT_INDEX=off QUORVEL_SYSTEM_FONTS=on").find("FACES=1"), std::string::npos);
  EXPECT_NE(child(root, "Hhea Test", "QUORVEL_FONT_INDEX=off QUORVEL_SYSTEM_FONTS=on").find("FACES=1"), std::string::npos);
  EXPECT_NE(child(root, "Typo Test", "QUORVEL_FONT_INDEX=off QUORVEL_SYSTEM_FONTS=off").find("FACES=0"), std::string::npos);
  // The folder list is taken while the switch is on and checked after root and switch are set
  // back, so a failing assertion cannot leave them changed.
  set_font_root((root / "sys").string());
  ::setenv("QUORVEL_SYSTEM_FONTS", "on", 1);
  const auto dirs = platform_font_dirs(false);
  ::setenv("QUORVEL_SYSTEM_FONTS", "off", 1);
  set_font_root("");
  ASSERT_EQ(dirs.size(), 3u);  // each folder before its sub-folders
  EXPECT_EQ(dirs[0], (root / "sys/usr/share/fonts").string());
  EXPECT_EQ(dirs[2], (root / "sys/usr/share/fonts/truetype/vendor").string());
  EXPECT_TRUE(platform_font_dirs(false).empty());
  fs::remove_all(root);
}

TEST(InstalledDiscovery, IndexRecordsAndRevalidates) {
  const fs::path root = fresh_dir("installed");
  put(root / "user/fonts/TypoTest.ttf", fixture("typo.ttf"));
  fs::create_directories(root / "home");
  // Neither index nor sub exists yet, so writing the index has to create both.
  const fs::path index = root / "index/sub/font-index.tsv";
  const std::string env = "QUORVEL_FONT_INDEX=" + index.string();
  EXPECT_NE(child(root, "Typo Test", env).find("FACES=1"), std::string::npos);
  std::ifstream in(index);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(text.starts_with(std::string(INDEX_HEADER) + "\n")) << text;
  const auto entries = parse_font_index(text);
  ASSERT_EQ(entries.size(), 1u);
  const auto& entry = entries.begin()->second;
  EXPECT_TRUE(entries.begin()->first.starts_with("family\x1fTypo Test\x1f"));
  ASSERT_EQ(entry.faces.size(), 1u);
  EXPECT_EQ(entry.faces[0].path, (root / "user/fonts/TypoTest.ttf").string());
  ASSERT_TRUE(entry.load());
  EXPECT_EQ(entry.load()->size(), 1u);
  struct stat st {};
  ASSERT_EQ(::stat(index.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (const auto& e : fs::directory_iterator(index.parent_path()))
    EXPECT_FALSE(e.path().string().ends_with(".tmp")) << e.path();
  // A family found nowhere is recorded too; the first row stays.
  EXPECT_NE(child(root, "Nowhere Sans", env).find("FACES=0"), std::string::npos);
  std::ifstream in2(index);
  std::string text2((std::istreambuf_iterator<char>(in2)), std::istreambuf_iterator<char>());
  EXPECT_EQ(parse_font_index(text2).size(), 2u);
  // A touched face file makes the entry stale.
  fs::last_write_time(root / "user/fonts/TypoTest.ttf", fs::file_time_type::clock::now() + std::chrono::hours(1));
  EXPECT_FALSE(parse_font_index(text2).at(entries.begin()->first).load());
  // "off" and the empty text write nothing.
  const fs::path other = root / "index/other.tsv";
  child(root, "Typo Test", "QUORVEL_FONT_INDEX=off");
  child(root, "Typo Test", "QUORVEL_FONT_INDEX=");
  EXPECT_FALSE(fs::exists(other));
  // This has to come before the next run, which creates exactly this file.
  EXPECT_FALSE(fs::exists(root / "user/font-index.tsv"));
  // Unset: the file beside the user font folder.
  EXPECT_NE(child(root, "Typo Test", "-u QUORVEL_FONT_INDEX").find("FACES=1"), std::string::npos);
  EXPECT_TRUE(fs::exists(root / "user/font-index.tsv"));
  fs::remove_all(root);
}

TEST(InstalledDiscovery, CatalogueLoadsInstalledReplacements) {
  const fs::path root = fresh_dir("override");
  put(root / "sys/Library/Fonts/Calibri.ttf", fixture("typo.ttf"));
  fs::create_directories(root / "home");
  const std::string cmd = "env QRV_INSTALLED_CHILD=1 QUORVEL_FONT_INDEX=off HOME=" + (root / "home").string() +
                          " QRV_ROOT=" + (root / "sys").string() + " /proc/" + std::to_string(::getpid()) +
                          "/exe --gtest_also_run_disabled_tests --gtest_filter=InstalledChild.DISABLED_CatalogueSlot";
  const std::string out = testrender::run(cmd).value_or("");
  // The file is named Calibri.ttf but holds the Typo Test face, so the replacement is picked by
  // file name. Slot 4 has no such file and keeps its usual face.
  EXPECT_NE(out.find("SLOT0=TypoTest-Regular\n"), std::string::npos) << out;
  EXPECT_NE(out.find("SLOT4=LiberationSans\n"), std::string::npos) << out;
  fs::remove_all(root);
}

TEST(InstalledDiscovery, CloudFamilyFolderReadsEveryFile) {
  const fs::path root = fresh_dir("cloud");
  const fs::path cloud = root / "home/Library/Group Containers/UBF8T346G9.Office/FontCache/4/CloudFonts";
  // The file name gives no hint of the family; the folder name does, so the files inside have to
  // be opened.
  put(cloud / "Typo Test" / "a1b2c3.ttf", fixture("typo.ttf"));
  put(cloud / "Typo" / "zz.ttf", fixture("hhea.ttf"));
  EXPECT_NE(child(root, "Typo Test", "QUORVEL_FONT_INDEX=off").find("FACES=1"), std::string::npos);
  // Another family's folder is not searched: only its own (absent) folder
  // and folders whose names begin its name are.
  EXPECT_NE(child(root, "Hhea Test", "QUORVEL_FONT_INDEX=off").find("FACES=0"), std::string::npos);
  fs::remove_all(root);
}

TEST(InstalledFacesMap, RequestedAndTableFamilies) {
  const fs::path root = fresh_dir("docfaces");
  put(root / "Library/Fonts/TypoTest.ttf", fixture("typo.ttf"));
  set_font_root(root.string());
  DocFaceMap map;
  font_table::FontTable table;
  font_table::FontEntry e;
  e.name = "Table Family";
  e.alt_name = "Typo Test";
  table.entries[e.name] = e;
  // Not explicit: not looked up in the first pass.
  add_installed_faces(map, table, {"Typo Test"}, {}, false);
  // Keys use the lower-cased name that was asked for, not the one inside the file. The same file
  // is already loaded for "Table Family", yet "typo test" stays absent.
  EXPECT_FALSE(map.contains(FaceKey{"typo test", false, false}));
  EXPECT_TRUE(map.contains(FaceKey{"table family", false, false}));  // through its altName
  add_installed_faces(map, table, {"Typo Test"}, {"Typo Test"}, false);
  EXPECT_TRUE(map.contains(FaceKey{"typo test", false, false}));
  // Without this, later tests would search below a folder that no longer exists.
  set_font_root("");
  fs::remove_all(root);
}

}  // namespace
}  // namespace convert::font
