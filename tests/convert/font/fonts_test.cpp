/*
 * Follows a requested family name to the face that gets used and to the report entry that explains
 * the choice. The name helpers reduce a name to a key, mapped_face turns a key into a catalogue
 * slot, and Fonts::resolve returns a reference to a document face or a slot. Reports are collected
 * while a ReportScope is alive. The font root and the active font table are shared state, so the
 * tests that set them also see to it that they are reset.
 */
#include "convert/font/fonts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "convert/word_subst.h"

namespace convert::font {
namespace {

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(QRV_FIXTURE_DIR) + "/fonts/" + name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Resolved {
  FaceRef ref;
  FontReportEntry entry;
};

// Opens the scope before resolving, because an entry is recorded only while one is alive. A new
// scope for each call keeps earlier requests out of the count.
Resolved resolve_one(const Fonts& fonts, std::string_view family, bool bold, bool italic) {
  ReportScope scope;
  const FaceRef r = fonts.resolve(family, bold, italic);
  auto entries = scope.take();
  EXPECT_EQ(entries.size(), 1u);
  // The count check above does not stop the function, so an empty list needs its own answer here.
  return {r, entries.empty() ? FontReportEntry{} : entries.front()};
}

// Quotes go when they enclose the entire trimmed name, but stay when they enclose just the first
// item of a list. That is why "'Times New Roman', serif" ends as an unknown family further down,
// while the unquoted list resolves.
TEST(NameForms, Table) {
  EXPECT_EQ(family_token("Times New Roman, serif"), "Times New Roman");
  EXPECT_EQ(family_token("  'Foo Bar' "), "Foo Bar");
  EXPECT_EQ(family_token("'Foo', serif"), "'Foo'");
  EXPECT_EQ(family_token(""), "");
  EXPECT_EQ(fold_family("\uFF2D\uFF33 \uFF2D\uFF49\uFF4E\uFF43\uFF48\uFF4F"), "msmincho");
  EXPECT_EQ(fold_family("MS-Mincho"), "msmincho");
  EXPECT_EQ(fold_family("Ab_c-d \u00C9"), "abcd\u00C9");
  EXPECT_EQ(names_family("TimesNewRomanPSMT"), "timesnewroman");
  EXPECT_EQ(names_family("Arial-BoldMT"), "arialbold");
  EXPECT_EQ(catalogue_key("Arial MT"), "arial");
  // catalogue_key takes off just the "mt" and leaves "ps", while names_family above removes the
  // whole "PSMT" ending. Keys from the two are therefore not interchangeable.
  EXPECT_EQ(catalogue_key("Times New Roman PSMT"), "timesnewromanps");
  EXPECT_EQ(compact_key("Times New Roman PS"), "timesnewromanps");
  // An accented letter becomes one hyphen although it takes two bytes in UTF-8, and the plus sign
  // is kept. The other two hyphens come from spaces.
  EXPECT_EQ(sanitize_pdf_name("Foo Sans é+1"), "Foo-Sans--+1");
}

TEST(Catalogue, MappedFace) {
  struct Row {
    std::string_view key;
    bool bold, italic;
    // Empty when the catalogue has no face for the key. A known name at the start is not enough:
    // "inter" maps but "interdisplay" does not.
    std::optional<int> slot;
  };
  const Row rows[] = {
      {"calibri", false, false, 0},        {"calibrilight", true, false, 24}, {"calibrilight", false, true, 25},
      {"anysymbolfont", true, true, 46},   {"arial", false, false, 4},        {"dejavusansmono", false, false, {}},
      {"sansserif", false, false, 4},      {"notoserif", false, false, 8},    {"notoserifsans", false, false, {}},
      {"inter", false, false, 30},         {"interdisplay", false, false, {}}, {"aptosdisplay", true, true, 23},
      {"aptosnarrow", false, true, 18},    {"couriernew", false, false, 12},  {"verdanapro", false, false, 26},
      {"helveticaneue", false, false, 4},  {"palatinolinotype", true, false, 43},
  };
  for (const auto& r : rows) {
    const auto got = mapped_face(r.key, r.bold, r.italic);
    ASSERT_EQ(got.has_value(), r.slot.has_value()) << r.key;
    if (got) {
      EXPECT_EQ(*got, *r.slot) << r.key;
    }
  }
  // A family with four styles takes four slots in a row: regular, bold, italic, bold italic. The
  // unknown family starts at 30, so bold italic is 30 + 3 = 33. Calibri Light has just two, 24 and
  // 25, so its bold request above stays at 24.
  EXPECT_EQ(face_from_physical("Unknown Family", true, true), 33);
  EXPECT_EQ(slot_builtin_name(21), "AptosDisplay-Bold");
  EXPECT_EQ(slot_builtin_name(25), "Calibri-LightItalic");
}

TEST(Catalogue, PaintsFamily) {
  for (auto f : {"Aptos", "Aptos Display", "Calibri Light", "Verdana", "Cambria", "Consolas", "Georgia",
                 "Book Antiqua", "Symbol"})
    EXPECT_TRUE(catalogue_paints_family(f)) << f;
  // Having a slot is not enough to count as painted: Calibri and Arial map to Carlito and
  // Liberation Sans, which are different families.
  for (auto f : {"Calibri", "Arial", "Times New Roman", "Courier New", "Foo"})
    EXPECT_FALSE(catalogue_paints_family(f)) << f;
}

TEST(FontResolve, ExactEntries) {
  // An empty map means the document brings no fonts, so the answers come from the catalogue and
  // the substitution steps.
  auto fonts = Fonts::for_document({});
  struct Row {
    std::string_view family;
    bool bold, italic;
    int slot;
    std::string_view json;
  };
  // The JSON is compared as text, so key order and spelling are fixed too, and "requested" repeats
  // the name exactly as asked. Bold Calibri Light is synthetic because slot 24 is not a bold face.
  // DejaVu Sans Mono has no catalogue slot, so the word substitution step supplies Verdana.
  const Row rows[] = {
      {"Calibri", false, false, 0,
       R"({"requested":"Calibri","step":"open_fallback","physical":"Carlito","bold":false,"italic":false,"synthetic":false,"substituted":true})"},
      {"Aptos", false, false, 16,
       R"({"requested":"Aptos","step":"open_fallback","physical":"Aptos","bold":false,"italic":false,"synthetic":false,"substituted":false})"},
      {"Foo Sans", false, false, 30,
       R"({"requested":"Foo Sans","step":"unknown","physical":"Cambria","bold":false,"italic":false,"synthetic":false,"substituted":true})"},
      {"Helvetica Neue", false, false, 4,
       R"({"requested":"Helvetica Neue","step":"open_fallback","physical":"LiberationSans","bold":false,"italic":false,"synthetic":false,"substituted":true})"},
      {"Calibri Light", true, false, 24,
       R"({"requested":"Calibri Light","step":"open_fallback","physical":"Calibri-Light","bold":true,"italic":false,"synthetic":true,"substituted":true})"},
      {"Times New Roman, serif", false, false, 8,
       R"({"requested":"Times New Roman, serif","step":"open_fallback","physical":"LiberationSerif","bold":false,"italic":false,"synthetic":false,"substituted":true})"},
      {"'Times New Roman', serif", false, false, 30,
       R"({"requested":"'Times New Roman', serif","step":"unknown","physical":"Cambria","bold":false,"italic":false,"synthetic":false,"substituted":true})"},
      {"Inter", false, true, 32,
       R"({"requested":"Inter","step":"open_fallback","physical":"Cambria-Italic","bold":false,"italic":true,"synthetic":false,"substituted":true})"},
      {"Arial MT", true, false, 5,
       R"({"requested":"Arial MT","step":"open_fallback","physical":"LiberationSans-Bold","bold":true,"italic":false,"synthetic":false,"substituted":true})"},
      {"DejaVu Sans Mono", false, false, 26,
       R"({"requested":"DejaVu Sans Mono","step":"word_substitution","physical":"Verdana","bold":false,"italic":false,"synthetic":false,"substituted":true})"},
  };
  for (const auto& r : rows) {
    const auto got = resolve_one(*fonts, r.family, r.bold, r.italic);
    EXPECT_FALSE(got.ref.is_document());
    EXPECT_EQ(got.ref.slot_id(), r.slot) << r.family;
    EXPECT_EQ(got.entry.to_json(), r.json) << r.family;
  }
}

TEST(FontResolve, ReportHoldsOneEntryPerRequest) {
  auto fonts = Fonts::for_document({});
  ReportScope scope;
  fonts->resolve("Calibri", false, false);
  fonts->resolve("Calibri", false, false);
  fonts->resolve("Calibri", true, false);
  // Style is part of what makes a request distinct: the repeated regular request is merged, and
  // the bold one adds a second entry.
  EXPECT_EQ(scope.take().size(), 2u);
}

TEST(FontResolve, NoReportOutsideARender) {
  auto fonts = Fonts::for_document({});
  fonts->resolve("Calibri", false, false);
  EXPECT_FALSE(font_report().has_value());
}

TEST(FontResolve, InstalledOverrideMakesStepsExplicit) {
  const auto root = std::filesystem::temp_directory_path() / ("qrv-font-root-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root / "Library/Fonts");
  std::filesystem::create_directories(root / "System/Library/Fonts/Supplemental");
  // One fixture serves under both names, since the check concerns where a file is found and not
  // what it draws.
  const std::string bytes = fixture("typo.ttf");
  std::ofstream(root / "Library/Fonts/Calibri.ttf", std::ios::binary) << bytes;
  std::ofstream(root / "System/Library/Fonts/Supplemental/Times New Roman.ttf", std::ios::binary) << bytes;
  // The root is shared by the whole process. It is set after both files are written and set back
  // before the test ends, or later tests would look into the deleted folder.
  set_font_root(root.string());
  auto fonts = Fonts::for_document({});
  EXPECT_EQ(system_override(0), (root / "Library/Fonts/Calibri.ttf").string());
  EXPECT_EQ(resolve_one(*fonts, "Calibri", false, false).entry.step, ResolutionStep::explicit_);
  // An installed Calibri also answers for Carlito, the built-in face of the same slot, and Times
  // New Roman does so for Liberation Serif. Arial has no file under this root, so it stays on the
  // open fallback.
  EXPECT_EQ(resolve_one(*fonts, "Carlito", false, false).entry.step, ResolutionStep::explicit_);
  EXPECT_EQ(resolve_one(*fonts, "Liberation Serif", false, false).entry.step, ResolutionStep::explicit_);
  EXPECT_EQ(resolve_one(*fonts, "Caladea", false, false).entry.step, ResolutionStep::generic);
  EXPECT_EQ(resolve_one(*fonts, "Arial", false, false).entry.step, ResolutionStep::open_fallback);
  set_font_root("");
  // Uses the same Fonts object as before, which shows that installed files are looked up when
  // resolving and not fixed when the object is made.
  EXPECT_EQ(resolve_one(*fonts, "Calibri", false, false).entry.step, ResolutionStep::open_fallback);
  std::filesystem::remove_all(root);
}

TEST(FontResolve, DocumentFacesAndAltNames) {
  auto bytes = std::make_shared<const std::string>(fixture("typo.ttf"));
  DocFaceMap map;
  // Keys hold the family in lower case, and a request in capitals still finds them. Both entries
  // share one buffer, yet count as two faces.
  map[{"foo sans", false, false}] = bytes;
  map[{"@cjk-ja", false, false}] = bytes;
  auto fonts = Fonts::for_document(map);
  ASSERT_EQ(fonts->face_count(), 2u);
  auto bold = resolve_one(*fonts, "FOO SANS", true, false);
  EXPECT_TRUE(bold.ref.is_document());
  EXPECT_EQ(bold.entry.step, ResolutionStep::embedded);
  // The document has just the regular style, so the bold request takes that face and marks the
  // bold as synthetic.
  EXPECT_TRUE(bold.entry.synthetic);
  EXPECT_EQ(bold.entry.physical, "TypoTest-Regular");
  // A Japanese name that matches no family falls to the "@cjk-ja" face. The step is generic here,
  // not embedded, although the face comes from the document.
  auto kana = resolve_one(*fonts, "\u30E1\u30A4\u30EA\u30AA", false, false);
  EXPECT_TRUE(kana.ref.is_document());
  EXPECT_EQ(kana.entry.step, ResolutionStep::generic);
  EXPECT_FALSE(kana.entry.synthetic);

  font_table::FontTable table;
  auto entry = [&](std::string name, std::optional<std::string> alt, std::optional<std::string> charset,
                   font_table::FamilyClass family) {
    font_table::FontEntry e;
    e.name = name;
    e.alt_name = std::move(alt);
    e.charset = std::move(charset);
    e.family = family;
    table.entries[name] = e;
  };
  // The two alternative names point at each other, so following them has to stop by itself. The
  // request then ends at the unknown family's slot 30, still reported as alt_name.
  entry("Loop A", "Loop B", {}, font_table::FamilyClass::other);
  entry("Loop B", "Loop A", {}, font_table::FamilyClass::other);
  entry("Guessed", {}, "B1", font_table::FamilyClass::other);
  entry("Roman", {}, {}, font_table::FamilyClass::roman);
  // The table is active only while the callback runs, which the check after it confirms.
  with_font_table(table, [&] {
    auto loop = resolve_one(*fonts, "Loop A", false, false);
    EXPECT_EQ(loop.entry.step, ResolutionStep::alt_name);
    EXPECT_EQ(loop.ref.slot_id(), 30);
    auto guessed = resolve_one(*fonts, "Guessed", false, false);
    EXPECT_EQ(guessed.entry.step, ResolutionStep::generic);
    EXPECT_EQ(guessed.ref.slot_id(), 4);
    EXPECT_EQ(resolve_one(*fonts, "roman", false, false).ref.slot_id(), 30);
  });
  EXPECT_TRUE(active_font_table().entries.empty());
}

TEST(FontResolve, DocumentCalibriStandsForItsSlots) {
  DocFaceMap map;
  map[{"calibri", false, false}] = std::make_shared<const std::string>(fixture("typo.ttf"));
  auto fonts = Fonts::for_document(map);
  EXPECT_TRUE(fonts->catalogue_slot(0).is_document());
  // get also follows the replacement, so code that holds a plain reference to slot 0 draws with
  // the document's font. Slot 4 belongs to another family and is untouched.
  EXPECT_EQ(fonts->get(FaceRef::slot(0)).pdf_name, "TypoTest-Regular");
  EXPECT_EQ(fonts->get(FaceRef::slot(4)).pdf_name, "LiberationSans");
}

// Indexes follow the order of the map keys (family, bold, italic), with false before true: "a"
// regular 0, "a" italic 1, "b" italic 2, "b" bold 3. The lookup is exact on the name, so a
// trailing space finds nothing.
TEST(EmbeddedIndex, StyleFallbacks) {
  auto bytes = std::make_shared<const std::string>(fixture("typo.ttf"));
  DocFaceMap map;
  map[{"a", false, false}] = bytes;
  map[{"a", false, true}] = bytes;
  map[{"b", true, false}] = bytes;
  map[{"b", false, true}] = bytes;
  auto fonts = Fonts::for_document(map);
  EXPECT_EQ(fonts->embedded_index("a", true, false), 0);  // regular before italic
  EXPECT_EQ(fonts->embedded_index("b", true, true), 3);   // bold (index 3 in key order) before italic
  EXPECT_EQ(fonts->embedded_index("a ", false, false), std::nullopt);
}

TEST(Report, JsonStringAndSubstitution) {
  // Tab has its short escape, while backspace, form feed and the control character 0x85 take the
  // four-digit form. The slash and the accented letter pass through unchanged.
  EXPECT_EQ(json_string("a\"b\\c\td\u0085\u00e9/\b\f"), "\"a\\\"b\\\\c\\td\\u0085\u00e9/\\u0008\\u000c\"");
  FontReportEntry e{"Aptos", "Aptos", false, false, false, ResolutionStep::open_fallback};
  EXPECT_FALSE(e.substituted());
  e.physical = "Aptos-Bold";
  // A style suffix on the physical name does not make it another family. With alt_name as the
  // step, the entry counts as not substituted even though the names below differ.
  EXPECT_FALSE(e.substituted());
  e.requested = "Calibri Light";
  e.physical = "Calibri-Light";
  EXPECT_TRUE(e.substituted());
  e.step = ResolutionStep::alt_name;
  EXPECT_FALSE(e.substituted());
}

TEST(WordSubst, TableAndSubstitutes) {
  const auto& rows = word_subst::rows();
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[3].key, "");
  EXPECT_EQ(rows[5].key, "*");
  ASSERT_EQ(rows[5].stems.size(), 1u);
  EXPECT_EQ(rows[5].stems[0], "quoted CSS list \"Times New Roman\", Times, serif; unknown family without altName");
  EXPECT_EQ(word_subst::unknown_physical(), "Cambria");
  // The pairs before the first [[row]] belong to no row and are dropped, so this text yields one
  // row.
  EXPECT_EQ(word_subst::parse_table("key = \"a\"\nphysical = b\n[[row]]\nkey=\"c\"\nphysical = d\n").size(), 1u);
  EXPECT_EQ(word_subst::unquote("\"a\\\"b\""), "a\"b");
  EXPECT_EQ(word_subst::unquote("\"\""), "");
  // Without a closing quote the text comes back unchanged, opening quote included.
  EXPECT_EQ(word_subst::unquote("\"open"), "\"open");
  // Names are matched by whole words: "Futura PT Book" is found but "Futurama" is not, and neither
  // is "MyriadPro" written together. A leading space does no harm, and "Light" carries over into
  // the substitute while "Condensed" and "Semibold" do not.
  EXPECT_EQ(word_subst::word_name_substitute("Myriad Pro Light Condensed"), "Segoe UI Light");
  EXPECT_EQ(word_subst::word_name_substitute(" Myriad Pro Semibold"), "Segoe UI");
  EXPECT_EQ(word_subst::word_name_substitute("Myriad Pro-Light"), std::nullopt);
  EXPECT_EQ(word_subst::word_name_substitute("MyriadPro"), std::nullopt);
  EXPECT_EQ(word_subst::word_name_substitute("Futurama"), std::nullopt);
  EXPECT_EQ(word_subst::word_name_substitute("Futura PT Book"), "Century Gothic");
}

}  // namespace
}  // namespace convert::font
