/*
 * Exercises the questions asked of an input package: whether it holds tracked changes, what its
 * main part reads as, whether two packages read alike, which scripts its text shows, and what
 * looks its styles and lists give. Most tests run a table of named cases, building a package in
 * memory with build_docx, opening it with opc::PartFs and checking the answer row by row. Where a
 * function takes a quick look at raw text, its answer is often set against a parsed reading or an
 * open package as well. The last test changes the QRV_THREADS environment variable and puts it
 * back.
 */
#include "document_comparer/inputs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <span>
#include <set>
#include <string>
#include <vector>

#include "admission/admit.h"
#include "comparer/notes/footnotes.h"
#include "document_comparer/ids.h"
#include "docx_builder.h"
#include "namespaces.h"
#include "opc/package.h"
#include "xmllinq/local_names.h"
#include "xmllinq/parse.h"
#include "xmllinq/serialize.h"

namespace {

using doctest_support::build_docx;
using doctest_support::para;

// The answer for a package opened from its admission's entries, the parts
// admission read holding no revision element passed over; nothing when
// admission refuses it.
std::optional<bool> answer_after_admission(const std::string& docx) {
  // Built once, on the first call, and kept for the calls after it, since admit_keeping is handed
  // its address. REVISION_ID_ELEMENTS is the same list the reference reading further down walks,
  // so both look for the same names.
  static const xmllinq::parse::LocalNames watched(document_comparer::REVISION_ID_ELEMENTS);
  auto admitted =
      admission::admit_keeping(docx, admission::InputLimits{}, admission::XmlRule::Faithful, &watched);
  if (!admitted) return std::nullopt;
  // The list is sorted before it is handed on, so the answer does not hang on the order in which
  // admission met the parts. A part wrongly on this list would be passed over and its revision
  // missed, which the rows expecting true would show.
  std::sort(admitted->unwatched.begin(), admitted->unwatched.end());
  // Only inflated is moved from; unwatched is a separate member and is still read in the return
  // below. Opening from entries that admission has already inflated is the route under test, in
  // place of a plain open of the bytes.
  const auto package = opc::PartFs::open(docx, std::move(admitted->inflated));
  if (!package) return std::nullopt;
  return document_comparer::docx_has_tracked_changes(*package, admitted->unwatched);
}

TEST(DocxHasTrackedChanges, ReadsRevisionElementsNotSubstrings) {
  struct Case {
    const char* name;
    std::string docx;
    bool expected;
  };
  // The false rows come close without holding a revision: insideH and instrText begin with ins,
  // escaped markup is only text, and insX and xtblGridChange contain a revision name but are
  // longer than it. The true rows show that the namespace decides and the prefix does not, as
  // x:del bound to the same namespace counts. The header1.XML row holds a w:del and still expects
  // false, so a part with an upper-case extension is not searched.
  const std::vector<Case> cases = {
      {"plain", build_docx(para("x")), false},
      {"field instruction", build_docx("<w:p><w:r><w:instrText>PAGE</w:instrText></w:r></w:p>"), false},
      {"table borders", build_docx("<w:tbl><w:tblPr><w:tblBorders><w:insideH/><w:insideV/></w:tblBorders></w:tblPr></w:tbl>"),
       false},
      {"text naming an element", build_docx(para("&lt;w:ins w:id=&quot;1&quot;/&gt;")), false},
      {"insertion", build_docx("<w:p><w:ins w:id=\"1\"><w:r><w:t>x</w:t></w:r></w:ins></w:p>"), true},
      {"run property change", build_docx("<w:p><w:r><w:rPr><w:rPrChange w:id=\"1\"/></w:rPr></w:r></w:p>"), true},
      {"revision in another part",
       build_docx(para("x"), "", {{"word/header1.xml", std::string("<w:hdr xmlns:w=\"") + doctest_support::W_NS +
                                                           "\"><w:p><w:del w:id=\"2\"/></w:p></w:hdr>", ""}}),
       true},
      {"upper-case extension",
       build_docx(para("x"), "", {{"word/header1.XML", std::string("<w:hdr xmlns:w=\"") + doctest_support::W_NS +
                                                           "\"><w:p><w:del w:id=\"2\"/></w:p></w:hdr>", ""}}),
       false},
      {"not a package", "nope", false},
      {"words holding the letters", build_docx(para("deliver the insured cellDelivery")), false},
      {"other prefix", build_docx(std::string("<w:p><x:del xmlns:x=\"") + doctest_support::W_NS + "\" x:id=\"1\"/></w:p>"),
       true},
      {"default namespace", build_docx(std::string("<w:p><ins xmlns=\"") + doctest_support::W_NS + "\"/></w:p>"), true},
      {"white space after the name", build_docx("<w:p><w:moveTo\tw:id=\"1\"></w:moveTo></w:p>"), true},
      {"longer local name", build_docx("<w:p><w:insX/></w:p>"), false},
      {"long name read past eight bytes", build_docx("<w:p><w:moveFromRangeStart w:id=\"1\" w:name=\"m\"/></w:p>"), true},
      {"long name ending in a revision name", build_docx("<w:p><w:r><w:rPr><w:xtblGridChange/></w:rPr></w:r></w:p>"),
       false},
  };
  // A row is asked by up to three routes that must agree: the raw bytes, an opened package, and a
  // package opened from admission's entries. The last two are skipped when the open fails or
  // admission refuses, so the row that is no package may rest on the first route alone.
  for (const auto& c : cases) {
    EXPECT_EQ(document_comparer::docx_has_tracked_changes(c.docx), c.expected) << c.name;
    if (auto package = opc::PartFs::open(c.docx)) {
      EXPECT_EQ(document_comparer::docx_has_tracked_changes(*package), c.expected) << c.name;
    }
    if (const auto answer = answer_after_admission(c.docx)) {
      EXPECT_EQ(*answer, c.expected) << c.name;
    }
  }
}

// The quick look over the bytes never hides a revision element: on bodies
// made of revision names and their look-alikes, in and out of tags, the
// answer is the one a parse and a look at every element gives.
TEST(DocxHasTrackedChanges, AnswersAsAParseOnMixedBodies) {
  // Real revision elements stand here beside plain ones and beside look-alikes: longer names such
  // as insideH and insert, the right local name in the urn:other namespace, and names inside text
  // or an attribute value. Some names are followed by a tab, a line end or a blank, which a scan
  // has to take as the end of the name.
  const std::vector<std::string> fragments = {
      "<w:ins w:id=\"1\"/>", "<w:del w:id=\"2\"></w:del>", "<w:insideH/>", "<w:delText>x</w:delText>",
      "<w:r><w:t>ins del moveTo</w:t></w:r>", "<w:t>&lt;w:ins&gt; a:del b:cellMerge</w:t>",
      "<w:moveFromRangeStart w:id=\"3\"/>", "<w:moveFromRangeStartX/>", "<w:pPr><w:pPrChange w:id=\"4\"/></w:pPr>",
      "<w:rPr><w:b/></w:rPr>", "<w:pPr/>", "<x:ins xmlns:x=\"urn:other\"/>", "<ins xmlns=\"urn:other\"/>",
      "<w:numberingChange/>", "<w:cellIns/>", "<w:cellDel\t/>", "<w:tblGridChange\n/>", "<w:sectPrChange />",
      "<w:insert/>", "<w:dele/>", "<w:moveTo/>", "<w:moveToRangeEnd/>", "<w:tcPrChanges/>",
      "<w:trPr><w:trPrChange w:id=\"5\"/></w:trPr>", "<w:p w:val=\"w:ins\"/>", "<w:tblPrChange/>", "<w:ins><w:r/></w:ins>",
      "<w:r/>", "<w:rPrChange></w:rPrChange>", "<w:p a=\"&lt;w:del/&gt;\"/>",
  };
  // The slow answer with no shortcut: parse word/document.xml, walk every element, and compare
  // first its namespace and then its local name with the list. Reading the main part alone is
  // enough because the loop below puts its fragments nowhere else. A package that does not open,
  // or has no root, counts as holding no revision.
  const auto reference = [](const std::string& docx) {
    const auto package = opc::PartFs::open(docx);
    if (!package) return false;
    const auto text = package->part_string("word/document.xml");
    if (!text) return false;
    xmllinq::Dom dom;
    const auto root = dom.root(xmllinq::parse::parse_xdocument(dom, *text));
    if (!root) return false;
    for (const xmllinq::NodeId el : dom.descendants_and_self(*root)) {
      const xmllinq::XName& name = dom.name_ref(el);
      if (name.ns() != namespaces::W::URI) continue;
      for (const std::string_view local : document_comparer::REVISION_ID_ELEMENTS)
        if (name.local() == local) return true;
    }
    return false;
  };
  // A fixed starting state makes the 300 bodies the same on every run, so a failure can be
  // repeated from the body it prints.
  std::uint64_t state = 59;
  const auto next = [&] {
    // A linear congruential step that wraps modulo 2 to the power 64, as unsigned arithmetic does.
    // The low bits of such a generator repeat after short cycles, so the shift drops 33 of them
    // and keeps the top 31. The small remainders taken below would otherwise be drawn from those
    // weak bits.
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::size_t>(state >> 33);
  };
  int with = 0;
  for (int round = 0; round < 300; ++round) {
    std::string body = "<w:p>";
    // A paragraph gets one to four fragments, repeats allowed, so a look-alike can stand before or
    // after a real revision and must neither hide it nor be taken for it.
    const std::size_t count = 1 + next() % 4;
    for (std::size_t k = 0; k < count; ++k) body += fragments[next() % fragments.size()];
    body += "</w:p>";
    const std::string docx = build_docx(body);
    const bool expected = reference(docx);
    with += expected;
    EXPECT_EQ(document_comparer::docx_has_tracked_changes(docx), expected) << body;
    const auto answer = answer_after_admission(docx);
    // Comparing optionals makes a refusal by admission a failure here, because an empty answer
    // equals neither true nor false. The table test above passes over a refusal instead.
    EXPECT_EQ(answer, std::optional<bool>(expected)) << body;
  }
  // These two lines guard the random mix itself. If every body held a revision, or none did, a
  // function giving one constant answer would pass the whole loop.
  EXPECT_GT(with, 0);
  EXPECT_LT(with, 300);
}

// Read from the bytes, the main part is what the open package gives: its
// UTF-8 repaired and Strict namespaces made Transitional.
TEST(MainPartXml, BytesReadAsTheOpenPackage) {
  struct Case {
    const char* name;
    std::string docx;
    std::string holds;
  };
  // Each row names one telling piece of the result. The byte E9 standing alone is not valid UTF-8
  // and has to come out as EF BF BD, the encoding of U+FFFD. The Strict row puts the namespace
  // into the paragraph's text, which shows that the replacement works on the characters of the
  // part and does not ask whether they stand in a declaration.
  const std::vector<Case> cases = {
      {"plain", build_docx(para("x")), "<w:t xml:space=\"preserve\">x</w:t>"},
      {"invalid UTF-8", build_docx(para("caf\xE9")), "caf\xEF\xBF\xBD</w:t>"},
      {"Strict namespace", build_docx(para("http://purl.oclc.org/ooxml/wordprocessingml/main")),
       ">http://schemas.openxmlformats.org/wordprocessingml/2006/main</w:t>"},
  };
  for (const auto& c : cases) {
    const auto from_bytes = document_comparer::main_part_xml(c.docx);
    ASSERT_TRUE(from_bytes) << c.name;
    EXPECT_NE(from_bytes->find(c.holds), std::string::npos) << c.name;
    const auto package = opc::PartFs::open(c.docx);
    ASSERT_TRUE(package) << c.name;
    // Comparing the full text with the open package's catches a difference anywhere in the part,
    // which the short sample looked for above would miss.
    EXPECT_EQ(from_bytes, document_comparer::main_part_xml(*package)) << c.name;
  }
  // Bytes that are no package give no value at all, which a caller can tell from a main part that
  // is merely empty.
  EXPECT_FALSE(document_comparer::main_part_xml(std::string_view("nope")));
}

// Read through its one entry, the main part is what opening the whole
// package gives: the last entry of its name, its UTF-8 repaired, Strict
// namespaces made Transitional, other encodings read as an open reads them.
TEST(MainPartXml, OneEntryReadsAsTheWholePackage) {
  const std::string declaration = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
  const std::string document = std::string("<w:document xmlns:w=\"") + doctest_support::W_NS +
                               "\"><w:body><w:p><w:r><w:t>again</w:t></w:r></w:p></w:body></w:document>";
  // Builds UTF-16 in little-endian order: the byte order mark FF FE, then each character's byte
  // followed by a zero byte. Widening like this is right only for ASCII text, which is what the
  // declaration and the document are.
  std::string utf16 = "\xFF\xFE";
  for (const char c : std::string("<?xml version=\"1.0\" encoding=\"UTF-16\"?>") + document) {
    utf16 += c;
    utf16 += '\0';
  }
  struct Case {
    const char* name;
    std::string docx;
  };
  // An extra part named word/document.xml gives the package two entries for the main part, one
  // saying "first" and one saying "again". If the one-entry reading picked a different entry from
  // the whole-package reading, the texts would differ. The slash row asks the same of a name
  // written with a leading slash. The ISO-8859-1 row ends in a byte that is a letter in that
  // encoding but broken UTF-8, so both readings have to treat the declared encoding alike.
  const std::vector<Case> cases = {
      {"plain", build_docx(para("x"))},
      {"invalid UTF-8", build_docx(para("caf\xE9"))},
      {"Strict namespace", build_docx(para("http://purl.oclc.org/ooxml/wordprocessingml/main"))},
      {"repeated entry", build_docx(para("first"), "", {{"word/document.xml", declaration + document, ""}})},
      {"repeated with a slash", build_docx(para("first"), "", {{"/word/document.xml", declaration + document, ""}})},
      {"other encoding", build_docx(para("first"), "",
                                    {{"word/document.xml",
                                      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + document + "<!-- \xE9 -->",
                                      ""}})},
      {"lower-case UTF-8", build_docx(para("first"), "",
                                      {{"word/document.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?>" + document, ""}})},
      {"UTF-16", build_docx(para("first"), "", {{"word/document.xml", utf16, ""}})},
  };
  for (const auto& c : cases) {
    const auto package = opc::PartFs::open(c.docx);
    ASSERT_TRUE(package) << c.name;
    // The one-entry reading is handed the part's name and does not look for it, so the name used
    // below must be the one the package itself reports.
    ASSERT_EQ(document_comparer::main_part_name(*package), "word/document.xml") << c.name;
    const auto whole = document_comparer::main_part_xml(c.docx);
    // Without this check two missing results would compare equal, and the row would pass although
    // no part had been read.
    ASSERT_TRUE(whole) << c.name;
    EXPECT_EQ(document_comparer::main_part_xml(c.docx, "word/document.xml"), whole) << c.name;
  }
}

// Packages are the same when every part reads the same, whatever bytes
// their writers chose; a changed part, relationship or content type, or a
// changed binary part, tells them apart.
TEST(SameParts, PartsThatReadTheSame) {
  const std::string styles = std::string("<w:styles xmlns:w=\"") + doctest_support::W_NS + "\"><w:style w:styleId=\"A\"/></w:styles>";
  // The same styles tree written another way: a declaration and a line end in front, single
  // quotes, and an explicit end tag in place of the empty-element form. A comparison of bytes
  // would call the two parts different.
  const std::string requoted = std::string("<?xml version='1.0'?>\n<w:styles xmlns:w='") + doctest_support::W_NS +
                               "'><w:style w:styleId='A'></w:style></w:styles>";
  const std::string rel = R"(<Relationship Id="rId9" Type="urn:t" Target="styles.xml"/>)";
  struct Case {
    const char* name;
    std::string other;
    bool same;
  };
  const std::string base = build_docx(para("x"), rel, {{"word/styles.xml", styles, ""}, {"word/media/a.bin", "AB", ""}});
  // Each row expecting false departs from base in a single respect, so a failure points at the
  // kind of part or entry that was not compared. In the last row b.bin repeats the bytes of a.bin,
  // so it is the presence of another part that tells the packages apart, not unfamiliar content.
  const std::vector<Case> cases = {
      {"same bytes", base, true},
      {"rewritten XML", build_docx(para("x"), rel, {{"word/styles.xml", requoted, ""}, {"word/media/a.bin", "AB", ""}}), true},
      {"other text", build_docx(para("y"), rel, {{"word/styles.xml", styles, ""}, {"word/media/a.bin", "AB", ""}}), false},
      {"other binary part", build_docx(para("x"), rel, {{"word/styles.xml", styles, ""}, {"word/media/a.bin", "AC", ""}}), false},
      {"other relationship", build_docx(para("x"), R"(<Relationship Id="rId8" Type="urn:t" Target="styles.xml"/>)",
                                        {{"word/styles.xml", styles, ""}, {"word/media/a.bin", "AB", ""}}), false},
      {"other content type", build_docx(para("x"), rel, {{"word/styles.xml", styles, "application/x-t+xml"},
                                                          {"word/media/a.bin", "AB", ""}}), false},
      {"one part more", build_docx(para("x"), rel, {{"word/styles.xml", styles, ""}, {"word/media/a.bin", "AB", ""},
                                                     {"word/media/b.bin", "AB", ""}}), false},
  };
  const auto a = opc::PartFs::open(base);
  ASSERT_TRUE(a);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto b = opc::PartFs::open(c.other);
    ASSERT_TRUE(b);
    // Asked both ways round, because a walk over the first package's parts alone would miss the
    // additional part whenever the larger package is the second argument.
    EXPECT_EQ(document_comparer::same_parts(*a, *b), c.same);
    EXPECT_EQ(document_comparer::same_parts(*b, *a), c.same);
  }
}

// A numbering part's number formats show their scripts wherever the part
// names them; a name standing after no quote names no format.
TEST(ShownScripts, NumberFormatsOfEitherScript) {
  // Forty plain decimal levels stand in front of the formats under test, so a match has to be
  // found deep in the part and not just near its start. Decimal itself sets neither flag, as the
  // first row confirms.
  const auto numbering = [](const std::string& formats) {
    std::string levels;
    for (std::size_t k = 0; k < 40; ++k) levels += "<w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"decimal\"/></w:lvl>";
    return std::string("<w:numbering xmlns:w=\"") + doctest_support::W_NS + "\"><w:abstractNum w:abstractNumId=\"0\">" +
           levels + formats + "</w:abstractNum></w:numbering>";
  };
  const auto format = [](const std::string& name) { return "<w:lvl><w:numFmt w:val=\"" + name + "\"/></w:lvl>"; };
  struct Case {
    const char* name;
    std::string formats;
    bool east_asian;
    bool complex;
  };
  // The format's name decides. chineseCounting, decimalEnclosedCircle, decimalFullWidth,
  // ideographDigital and iroha count as East Asian; hebrew1, thaiLetters and arabicAlpha count as
  // complex-script. The two-script rows make sure that finding one kind does not end the search
  // for the other. In the lvlText row the words chinese and hindi follow blanks, not a quote, so
  // neither flag is set.
  const std::vector<Case> cases = {
      {"plain formats", format("lowerRoman") + format("bullet"), false, false},
      {"an East Asian format", format("chineseCounting"), true, false},
      {"an East Asian format last", format("decimal") + format("decimalEnclosedCircle"), true, false},
      {"a full-width format", format("decimalFullWidth"), true, false},
      {"a complex-script format", format("hebrew1"), false, true},
      {"both", format("thaiLetters") + format("ideographDigital"), true, true},
      {"names after no quote", "<w:lvl><w:lvlText w:val=\"x chinese hindi\"/></w:lvl>", false, false},
      {"an East Asian format, then a complex-script one", format("iroha") + format("arabicAlpha"), true, true},
  };
  // shown_scripts takes two packages. This second one holds a single Latin letter and is given no
  // numbering, so a flag that comes back set must stem from the first.
  const auto plain = opc::PartFs::open(build_docx(para("x")));
  ASSERT_TRUE(plain);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto package = opc::PartFs::open(build_docx(para("x"), "", {{"word/numbering.xml", numbering(c.formats), ""}}));
    ASSERT_TRUE(package);
    const document_comparer::ShownScripts shown = document_comparer::shown_scripts(*package, *plain);
    EXPECT_EQ(shown.east_asian, c.east_asian);
    EXPECT_EQ(shown.complex, c.complex);
  }
}

// Scripts are read from the text of text elements alone, wherever in a long
// story it stands.
TEST(ShownScripts, TextOfEitherScriptAnywhereInTheStory) {
  // Plain filler placed before, after or between the telling characters, so that they can lie
  // thousands of bytes away from either end of the story's text.
  const std::string ascii(5000, 'a');
  // A run whose only sign of a script is the hint on its fonts. Its text is the Latin letter x, so
  // a flag set by such a run can come from the hint alone.
  const auto hinted = [](std::string_view hint) {
    return "<w:p><w:r><w:rPr><w:rFonts w:hint=\"" + std::string(hint) + "\"/></w:rPr><w:t>x</w:t></w:r></w:p>";
  };
  struct Case {
    const char* name;
    std::string body;
    bool east_asian;
    bool complex;
  };
  // E4 B8 AD is the UTF-8 form of a Chinese character and D8 B9 that of an Arabic letter. C3 A9
  // and C3 AF are accented Latin letters: they lie past ASCII but set no flag, so finding a byte
  // above 7F is not enough and the character itself has to be told. Field code in instrText is
  // passed over, while deleted text in delText counts. For hints the whole value must match:
  // eastAsian, css and cst begin like real hints and name no script.
  const std::vector<Case> cases = {
      {"ASCII only", para(ascii) + para("b"), false, false},
      {"Latin letters", para(ascii) + para("caf\xC3\xA9 na\xC3\xAFve"), false, false},
      {"East Asian after a long run", para(ascii) + para("x\xE4\xB8\xADy") + para(ascii), true, false},
      {"Arabic at the very end", para(ascii) + para("\xD8\xB9"), false, true},
      {"both, far apart", para("\xD8\xB9") + para(ascii) + para("\xE4\xB8\xAD"), true, true},
      {"outside text elements", para(ascii) + "<w:p><w:r><w:instrText>\xE4\xB8\xAD</w:instrText></w:r></w:p>" +
                                    "<w:p><w:r><w:t/><w:t a=\"\xD8\xB9\"/></w:r></w:p>",
       false, false},
      {"deleted text", para(ascii) + "<w:p><w:del><w:r><w:delText>\xD8\xB9</w:delText></w:r></w:del></w:p>", false, true},
      // A text element's attributes are no text of it; its content is,
      // after any attribute of either script.
      {"text element's attribute only", "<w:p><w:r><w:t a=\"\xE4\xB8\xAD\">x</w:t></w:r></w:p>" + para(ascii),
       false, false},
      {"attribute, then text", "<w:p><w:r><w:t a=\"\xC3\xA9\">\xD8\xB9</w:t></w:r></w:p>", false, true},
      {"after a non-text element of either script",
       "<w:p><w:r><w:instrText>\xD8\xB9</w:instrText><w:t>\xE4\xB8\xAD</w:t></w:r></w:p>", true, false},
      // A run's font hint names the script its text is shown in, whatever
      // other hints stand before it; a value merely beginning so names none.
      {"East Asian hint", hinted("eastAsia") + para(ascii), true, false},
      {"complex hint after other hints", hinted("default") + hinted("eastAsian") + hinted("cst") + hinted("cs"), false,
       true},
      {"both hints, many times", hinted("cs") + hinted("cs") + hinted("eastAsia") + hinted("cs") + hinted("eastAsia"),
       true, true},
      {"hint values that only begin so", hinted("eastAsian") + hinted("css") + hinted("") + para("hint=\"x"), false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto package = opc::PartFs::open(build_docx(c.body));
    ASSERT_TRUE(package);
    const auto plain = opc::PartFs::open(build_docx(para("x")));
    ASSERT_TRUE(plain);
    const document_comparer::ShownScripts shown = document_comparer::shown_scripts(*package, *plain);
    EXPECT_EQ(shown.east_asian, c.east_asian);
    EXPECT_EQ(shown.complex, c.complex);
  }
  // One character past ASCII at every place of a block of the story's text.
  const auto plain = opc::PartFs::open(build_docx(para("x")));
  ASSERT_TRUE(plain);
  // From 5000 to 5032 ASCII letters stand before the character in the paragraph, so its three
  // bytes begin at 33 successive offsets. That covers every position within a block of up to 32
  // bytes, including those where the character straddles two blocks.
  for (std::size_t extra = 0; extra <= 32; ++extra) {
    const auto package = opc::PartFs::open(build_docx(para(ascii + std::string(extra, 'b') + "\xE4\xB8\xAD" + ascii)));
    ASSERT_TRUE(package);
    EXPECT_TRUE(document_comparer::shown_scripts(*package, *plain).east_asian) << extra;
  }
}

TEST(MayHoldElement, FalseOnlyWhenNoElementCanHaveTheName) {
  struct Case {
    const char* text;
    bool expected;
  };
  // The answer may err towards true but not towards false. A name standing in text is no element,
  // and headerReferences is a longer name, so both give false. A name cut off by the end of the
  // text, or followed by a control byte, cannot be ruled out and gives true. The prefix is
  // optional, as the row without one shows.
  const std::vector<Case> cases = {
      {"<w:hdr><w:t>headerReference</w:t></w:hdr>", false},
      {"<w:headerReferences/>", false},
      {"<w:headerReference r:id=\"rId1\"/>", true},
      {"<headerReference/>", true},
      {"<w:headerReference>", true},
      {"<w:headerReference\n/>", true},
      {"<w:headerReference", true},
      {"<w:headerReference\x01/>", true},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(document_comparer::may_hold_element(c.text, "headerReference"), c.expected) << c.text;
}

TEST(LayoutWhiteSpace, DroppedBetweenElementsKeptInText) {
  struct Case {
    const char* xml;
    const char* expected;  // the root element as serialised after the drop
    bool changed;
  };
  const std::string ns = " xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";
  // The flag also reports rewritten line ends: CR LF and a lone CR inside text both become LF,
  // which counts as a change although no layout was dropped. The serialiser writes an empty
  // element with a blank before its slash, and the expected strings follow that, so such a blank
  // is no sign of a change.
  const std::vector<Case> cases = {
      {"<w:p>\r\n\t<w:r>\n\t\t<w:t>a b</w:t>\n\t</w:r>\r\n</w:p>", "<w:p><w:r><w:t>a b</w:t></w:r></w:p>", true},
      // Text that is the whole content of its element stays, blanks and all.
      {"<w:p><w:r><w:t xml:space=\"preserve\"> </w:t></w:r></w:p>",
       "<w:p><w:r><w:t xml:space=\"preserve\"> </w:t></w:r></w:p>", false},
      {"<w:p><w:r><w:t>\n</w:t></w:r></w:p>", "<w:p><w:r><w:t>\n</w:t></w:r></w:p>", false},
      // Inside an element that holds text, white space beside a nested element is text.
      {"<w:p><w:r><w:t>x <w:r/> y</w:t></w:r></w:p>", "<w:p><w:r><w:t>x <w:r /> y</w:t></w:r></w:p>", false},
      {"<w:p><w:r><w:t> <w:r/> </w:t></w:r></w:p>", "<w:p><w:r><w:t> <w:r /> </w:t></w:r></w:p>", false},
      // Line ends read as XML reads them.
      {"<w:p><w:r><w:t>a\r\nb\rc</w:t></w:r></w:p>", "<w:p><w:r><w:t>a\nb\nc</w:t></w:r></w:p>", true},
      {"<w:p><w:r><w:t>a</w:t></w:r></w:p>", "<w:p><w:r><w:t>a</w:t></w:r></w:p>", false},
  };
  for (const auto& c : cases) {
    // Every row's root opens with a bracket and the name w:p, four characters in all, so the
    // declaration lands right behind the name. A row with a root name of another length would need
    // another offset.
    const std::string xml = std::string(c.xml).insert(4, ns);
    // The quick check is coarser than the drop itself. It says yes for every row here with a tab
    // or a line end, even the one whose line end is the sole content of a text element and is
    // kept. Blanks alone do not make it say yes, and in the rows that have only blanks nothing is
    // dropped.
    EXPECT_EQ(document_comparer::may_hold_layout_white_space(xml),
              xml.find_first_of("\t\r\n") != std::string::npos) << c.xml;
    xmllinq::Dom dom;
    const auto root = *dom.root(xmllinq::parse::parse_xdocument(dom, xml));
    // The drop works on the tree in place and returns whether it altered anything, so the text to
    // compare has to be serialised after this call.
    EXPECT_EQ(document_comparer::drop_layout_white_space(dom, root), c.changed) << c.xml;
    std::string got = xmllinq::serialize::serialize_element(dom, root);
    // The declaration inserted above comes back in the serialised root and is cut out again, which
    // lets the table state its results without it.
    if (const auto at = got.find(ns); at != std::string::npos) got.erase(at, ns.size());
    EXPECT_EQ(got, c.expected) << c.xml;
  }
  // Nothing after the root's start tag: the prologue's line ends do not count.
  EXPECT_FALSE(document_comparer::may_hold_layout_white_space("<?xml version=\"1.0\"?>\r\n<w:document><w:body/></w:document>"));
  // The pair of checks differs only in the line end behind the root's start tag. Both prologues
  // end in CR LF, yet only the second text gives yes, so counting starts at the root.
  EXPECT_TRUE(document_comparer::may_hold_layout_white_space("<?xml version=\"1.0\"?>\r\n<w:document>\n<w:body/></w:document>"));
}

// The quick answer may say yes where the parsed reading strips nothing, never
// no where it strips something.
TEST(MayHoldUnresolvedStyleRef, NoOnlyWhenEveryReferenceIsDefined) {
  const std::string w = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";
  const std::set<std::string> ids = {"Heading1", "Strong"};
  struct Case {
    std::string body;
    bool expected;
  };
  // Some rows expect yes without a plainly missing style, because the raw text cannot be read with
  // certainty. Heading&#49; is Heading1 once its character reference is resolved, yet the
  // reference alone is enough for yes. So is an unclosed or absent quote, or a no-break space (C2
  // A0) behind the element name, which is not XML white space. An empty or absent value names no
  // style and gives no, and so does pStyles, which is another element.
  const std::vector<Case> cases = {
      {"<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr></w:p>", false},
      {"<w:r><w:rPr><w:rStyle w:val='Strong' /></w:rPr><w:t>pStyle rStyle</w:t></w:r>", false},
      {"<w:pStyle w:val=\"\"/><w:pStyle/>", false},
      {"<w:pStyle w:val=\"Missing\"/>", true},
      {"<w:rStyle w:val=\"Heading1\"/><w:rStyle w:val=\"Missing\"/>", true},
      {"<w:pStyle w:val=\"Heading&#49;\"/>", true},
      {"<w:pStyle w:val=\"Head&amp;ing1\"/>", true},
      {"<w:pStyle w:val=\"Heading1\"\n w:other=\"x\"/>", false},
      {"<w:pStyle\tw:val=\"Heading\t1\"/>", true},
      {"<w:pStyle w:val=\"Heading1/>", true},
      {"<w:pStyle w:val=Heading1/>", true},
      {"<w:pStyle\xc2\xa0w:val=\"Heading1\"/>", true},
      {"<w:pStyles w:val=\"Missing\"/>", false},
  };
  for (const Case& c : cases) {
    const std::string text = "<w:document " + w + ">" + c.body + "</w:document>";
    EXPECT_EQ(document_comparer::may_hold_unresolved_style_ref(text, ids), c.expected) << c.body;
    xmllinq::Dom dom;
    const auto root = dom.root(xmllinq::parse::parse_xdocument(dom, text));
    // The parser has to yield a root even for the rows with broken quotes; otherwise there would
    // be no parsed reading to set against the quick one.
    ASSERT_TRUE(root) << c.body;
    // Only one direction is asserted. If the parsed reading strips at least one reference, the
    // quick answer must be yes; if it strips none, nothing follows, since an uncertain row may
    // still say yes. The text is parsed afresh for each row because stripping alters the tree.
    if (comparer::footnotes::strip_unresolved_style_refs(dom, *root, ids) > 0) {
      EXPECT_TRUE(c.expected) << c.body;
    }
  }
  // With no style defined at all, the very reference that resolves in the first row becomes
  // unresolved.
  EXPECT_TRUE(document_comparer::may_hold_unresolved_style_ref("<w:pStyle w:val=\"Heading1\"/>", {}));
}

TEST(NormalizeStrictNamespaces, ReplacesTheThreePrefixes) {
  EXPECT_EQ(document_comparer::normalize_strict_namespaces("<a xmlns=\"urn:x\"/>"), "<a xmlns=\"urn:x\"/>");
  // The three names stand here as bare text separated by blanks, not in xmlns attributes, so the
  // replacement goes by character sequence. Besides the new host, each gains 2006 before its last
  // segment: officeDocument/relationships becomes officeDocument/2006/relationships. The check
  // above shows that text holding none of them comes back unchanged.
  EXPECT_EQ(document_comparer::normalize_strict_namespaces("http://purl.oclc.org/ooxml/wordprocessingml/main "
                                                           "http://purl.oclc.org/ooxml/officeDocument/relationships "
                                                           "http://purl.oclc.org/ooxml/drawingml/main"),
            "http://schemas.openxmlformats.org/wordprocessingml/2006/main "
            "http://schemas.openxmlformats.org/officeDocument/2006/relationships "
            "http://schemas.openxmlformats.org/drawingml/2006/main");
}

TEST(MergedBody, JoinsBodiesAndKeepsTheLastSectionProperties) {
  xmllinq::Dom dom;
  const auto doc = xmllinq::parse::parse_xdocument(
      dom, std::string("<w:document xmlns:w=\"") + doctest_support::W_NS +
               "\"><w:body><w:p>1</w:p><w:sectPr>A</w:sectPr></w:body><w:body><w:p>2</w:p><w:sectPr>B</w:sectPr>"
               "</w:body></w:document>");
  const auto root = *dom.root(doc);
  // Merging changes the tree itself: the root held two bodies and has a single child element
  // afterwards. The paragraphs keep their order, and of the two section properties only the later
  // stays, so the values read 1, 2, B, and A is gone.
  const auto body = document_comparer::merged_body(dom, root);
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(dom.elements(root).size(), 1u);
  std::string texts;
  for (const auto child : dom.elements(*body)) texts += dom.value(child);
  EXPECT_EQ(texts, "12B");
  xmllinq::Dom empty;
  const auto none = xmllinq::parse::parse_xdocument(empty, std::string("<w:document xmlns:w=\"") +
                                                               doctest_support::W_NS + "\"/>");
  // A document element without a body gives no value, so a caller has to check the result before
  // it uses the id.
  EXPECT_FALSE(document_comparer::merged_body(empty, *empty.root(none)).has_value());
}

}  // namespace

namespace {

TEST(UnstatedLooksOf, TableStylesFormattingRowsThroughTheirChains) {
  const std::string W = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";
  const auto styles = [&](const std::string& inner) { return "<w:styles " + W + ">" + inner + "</w:styles>"; };
  // Formatting for the first row is what makes a table style count here. The cell properties
  // inside are empty, so the presence of the element decides and not what it sets.
  const std::string rows = "<w:tblStylePr w:type=\"firstRow\"><w:tcPr/></w:tblStylePr>";
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> known, formatting;
    bool by_default;
  };
  // known holds the table styles' ids in the order written, and formatting those that format rows
  // themselves or through basedOn. B has no formats of its own but rests on A, so both are listed,
  // while C is merely known. D is defined twice; the first definition wins, so its formats stand,
  // its id appears once, and as the default it sets by_default. X and Y rest on each other, so
  // following the chain has to end, and neither counts. The paragraph style P enters neither list.
  const Case cases[] = {
      {"own formats and one resting on it",
       styles("<w:style w:type=\"table\" w:styleId=\"A\">" + rows + "</w:style>"
              "<w:style w:type=\"table\" w:styleId=\"B\"><w:basedOn w:val=\"A\"/></w:style>"
              "<w:style w:type=\"table\" w:styleId=\"C\"/>"),
       {"A", "B", "C"}, {"A", "B"}, false},
      {"the default one, and its first definition only",
       styles("<w:style w:type=\"table\" w:default=\"1\" w:styleId=\"D\">" + rows + "</w:style>"
              "<w:style w:type=\"table\" w:styleId=\"D\"/>"),
       {"D"}, {"D"}, true},
      {"other types, and a chain turning on itself",
       styles("<w:style w:type=\"paragraph\" w:styleId=\"P\">" + rows + "</w:style>"
              "<w:style w:type=\"table\" w:styleId=\"X\"><w:basedOn w:val=\"Y\"/></w:style>"
              "<w:style w:type=\"table\" w:styleId=\"Y\"><w:basedOn w:val=\"X\"/></w:style>"),
       {"X", "Y"}, {}, false},
      {"no styles part", "not xml", {}, {}, false},
  };
  for (const Case& c : cases) {
    // Text that is not XML gives empty lists and a false flag and no failure, so the last row goes
    // through the same three comparisons as the others.
    const auto looks = document_comparer::unstated_looks_of(c.text);
    EXPECT_EQ(looks.known, c.known) << c.name;
    EXPECT_EQ(looks.formatting, c.formatting) << c.name;
    EXPECT_EQ(looks.by_default, c.by_default) << c.name;
  }
}

TEST(TableStylesAlignedApart, StylesAligningTablesOtherwiseThroughTheirChains) {
  const std::string W = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";
  const auto styles = [&](const std::string& inner) { return "<w:styles " + W + ">" + inner + "</w:styles>"; };
  // The alignment is the jc inside a style's table properties. In the rows below, center and right
  // set a style apart, while left and start do not.
  const auto aligned = [](const char* jc) { return "<w:tblPr><w:jc w:val=\"" + std::string(jc) + "\"/></w:tblPr>"; };
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> apart;
  };
  // The nearest alignment in a chain wins. B states none and takes center from A, so both are
  // apart; C rests on A too but states left itself and is not. The default style D yields two
  // entries, an empty one and then its id, and rows without a default style have no empty entry.
  // The second definition of D is ignored, and the ring of X and Y ends with no alignment found.
  const Case cases[] = {
      {"own alignment and one resting on it",
       styles("<w:style w:type=\"table\" w:styleId=\"A\">" + aligned("center") + "</w:style>"
              "<w:style w:type=\"table\" w:styleId=\"B\"><w:basedOn w:val=\"A\"/></w:style>"
              "<w:style w:type=\"table\" w:styleId=\"C\"><w:basedOn w:val=\"A\"/>" + aligned("left") + "</w:style>"),
       {"A", "B"}},
      {"the default one, and its first definition only",
       styles("<w:style w:type=\"table\" w:default=\"1\" w:styleId=\"D\">" + aligned("right") + "</w:style>"
              "<w:style w:type=\"table\" w:styleId=\"D\"/>"),
       {"", "D"}},
      {"at the start, other types, and a chain turning on itself",
       styles("<w:style w:type=\"table\" w:styleId=\"S\">" + aligned("start") + "</w:style>"
              "<w:style w:type=\"paragraph\" w:styleId=\"P\">" + aligned("center") + "</w:style>"
              "<w:style w:type=\"table\" w:styleId=\"X\"><w:basedOn w:val=\"Y\"/></w:style>"
              "<w:style w:type=\"table\" w:styleId=\"Y\"><w:basedOn w:val=\"X\"/></w:style>"),
       {}},
      {"no styles part", "not xml", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(document_comparer::table_styles_aligned_apart(c.text), c.apart) << c.name;
}

}  // namespace

// Lists of two documents compare by what their levels show, read through
// the overrides of each list, whatever ids the two numbering parts give
// them.
TEST(ListShows, ListsOfTwoDocumentsCompareByWhatTheyShow) {
  // Writes one numbering level. The text pattern and the indents are fixed, so levels made here
  // can differ only in number, format, start value and side. A row expecting false can thus be
  // traced to one of these or to an override in its list.
  const auto level = [](const std::string& ilvl, const std::string& format, const std::string& start = "1",
                        const std::string& jc = "left") {
    return "<w:lvl w:ilvl=\"" + ilvl + "\"><w:start w:val=\"" + start + "\"/><w:numFmt w:val=\"" + format +
           "\"/><w:lvlText w:val=\"%1.\"/><w:lvlJc w:val=\"" + jc +
           "\"/><w:pPr><w:ind w:left=\"720\" w:hanging=\"360\"/></w:pPr></w:lvl>";
  };
  const auto package = [](const std::string& numbering) {
    // The numbering part gets a relationship from the document as well as its entry in the
    // package, so a reader that finds parts by following relationships reaches it too.
    return build_docx(para("x"),
                      "<Relationship Id=\"rId9\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                      "relationships/numbering\" Target=\"numbering.xml\"/>",
                      {{"word/numbering.xml",
                        std::string("<w:numbering xmlns:w=\"") + doctest_support::W_NS + "\">" + numbering +
                            "</w:numbering>",
                        ""}});
  };
  const std::string decimal = level("0", "decimal") + level("1", "lowerLetter");
  // The original's list 1 in every row: two levels, numbers then letters.
  const std::string original = "<w:abstractNum w:abstractNumId=\"0\">" + decimal +
                               "</w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num>";
  struct Case {
    const char* name;
    std::string numbering;  // the other document's
    std::string id;         // its list read against the original's list 1
    bool alike;
  };
  // The first row renames everything: list 7 on definition 4 shows the same two levels as list 1
  // on definition 0, so they are alike. A side written start counts the same as left. A
  // startOverride of 5 at level 0 replaces the level's own start of 1, so that list differs. A
  // lvlOverride holding a whole level replaces the level of that number: a bullet at level 1 tells
  // the lists apart, while the same lowerLetter level again changes nothing.
  const std::vector<Case> cases = {
      {"the same list under other ids",
       "<w:abstractNum w:abstractNumId=\"4\">" + decimal +
           "</w:abstractNum><w:num w:numId=\"7\"><w:abstractNumId w:val=\"4\"/></w:num>",
       "7", true},
      {"a level's start written as its side", "<w:abstractNum w:abstractNumId=\"0\">" + level("0", "decimal", "1", "start") +
                                                    level("1", "lowerLetter") +
                                                    "</w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num>",
       "1", true},
      {"another format", "<w:abstractNum w:abstractNumId=\"0\">" + level("0", "upperRoman") + level("1", "lowerLetter") +
                             "</w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num>",
       "1", false},
      {"a second level in another format", "<w:abstractNum w:abstractNumId=\"0\">" + level("0", "decimal") +
                                               level("1", "bullet") +
                                               "</w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num>",
       "1", false},
      {"another start", "<w:abstractNum w:abstractNumId=\"0\">" + level("0", "decimal", "3") + level("1", "lowerLetter") +
                            "</w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num>",
       "1", false},
      {"a start override", "<w:abstractNum w:abstractNumId=\"0\">" + decimal +
                               "</w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/><w:lvlOverride "
                               "w:ilvl=\"0\"><w:startOverride w:val=\"5\"/></w:lvlOverride></w:num>",
       "1", false},
      {"a level overridden by another", "<w:abstractNum w:abstractNumId=\"0\">" + decimal +
                                            "</w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/>"
                                            "<w:lvlOverride w:ilvl=\"1\">" + level("1", "bullet") +
                                            "</w:lvlOverride></w:num>",
       "1", false},
      {"a level overridden by the same one", "<w:abstractNum w:abstractNumId=\"0\">" + decimal +
                                                 "</w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/>"
                                                 "<w:lvlOverride w:ilvl=\"1\">" + level("1", "lowerLetter") +
                                                 "</w:lvlOverride></w:num>",
       "1", true},
  };
  const auto a = opc::PartFs::open(package(original));
  ASSERT_TRUE(a);
  // The original's lists are read once and set against every row. Both sides get a default
  // ShownScripts, so a difference between them can come only from the numbering parts.
  document_comparer::ListShows mine(*a, document_comparer::ShownScripts{});
  ASSERT_FALSE(mine.shows("1").empty());
  // Ids that name no list read as none.
  EXPECT_TRUE(mine.shows("0").empty());
  EXPECT_TRUE(mine.shows("2").empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto b = opc::PartFs::open(package(c.numbering));
    ASSERT_TRUE(b);
    document_comparer::ListShows theirs(*b, document_comparer::ShownScripts{});
    // Like the check on the original's list 1 above, this keeps the comparison honest: two empty
    // results would be equal, and a row expecting true could pass with neither list found.
    ASSERT_FALSE(theirs.shows(c.id).empty());
    EXPECT_EQ(mine.shows("1") == theirs.shows(c.id), c.alike);
  }
}

namespace {

// Both inputs' looks read at once give the tree the stamps that
// stamp_looks gives it, the original's stories first: the same bytes on one
// thread and on two, for inputs that share looks and inputs that differ
// in them.
TEST(StampLooks, BothInputsReadAtOnceStampAsOneAfterTheOther) {
  const std::string styles_rel =
      R"(<Relationship Id="rIdStyles" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>)";
  // The body's style names resolve here to something visible: Heading1 and Strong are bold and
  // Grid is italic, over a default size of 22 half-points. Normal, the default paragraph style,
  // sets nothing, so a paragraph naming no style shows the document defaults.
  const std::vector<doctest_support::ExtraPart> styles = {
      {"word/styles.xml",
       R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
       R"(<w:styles xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
       R"(<w:docDefaults><w:rPrDefault><w:rPr><w:sz w:val="22"/></w:rPr></w:rPrDefault></w:docDefaults>)"
       R"(<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/></w:style>)"
       R"(<w:style w:type="paragraph" w:styleId="Heading1"><w:name w:val="heading 1"/><w:basedOn w:val="Normal"/>)"
       R"(<w:rPr><w:b/></w:rPr></w:style>)"
       R"(<w:style w:type="character" w:styleId="Strong"><w:name w:val="Strong"/><w:rPr><w:b/></w:rPr></w:style>)"
       R"(<w:style w:type="table" w:styleId="Grid"><w:name w:val="Table Grid"/><w:rPr><w:i/></w:rPr></w:style>)"
       R"(</w:styles>)",
       "application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"}};
  // Styled and directly formatted paragraphs, marks and runs, text of other
  // scripts, field code and a table; revised, some formatted otherwise.
  const auto body = [](int paragraphs, bool revised) {
    std::string out;
    for (int i = 0; i < paragraphs; ++i) {
      // When revised, every third round is formatted otherwise: with nine rounds these are 0, 3
      // and 6. There the mark's size goes from 28 to 30 and the strong run gains italics, while
      // the words stay the same, so in the rounds both inputs have only the looks differ.
      const bool changed = revised && i % 3 == 0;
      const std::string n = std::to_string(i);
      // The size sits in the run properties within the paragraph's own properties, so it formats
      // the paragraph mark. The run behind it carries no formatting of its own and takes its look
      // from Heading1.
      out += "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/><w:rPr><w:sz w:val=\"" + std::string(changed ? "30" : "28") +
             "\"/></w:rPr></w:pPr><w:r><w:t>Part " + n + "</w:t></w:r></w:p>";
      out += "<w:p><w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\">Bold " + n + " </w:t></w:r>"
             "<w:r><w:rPr><w:rStyle w:val=\"Strong\"/>" + std::string(changed ? "<w:i/>" : "") +
             "</w:rPr><w:t>strong</w:t></w:r><w:r><w:t>\u03b1\u03b2 \u4e2d\u6587</w:t></w:r>"
             "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText> PAGE </w:instrText></w:r>"
             "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>";
      // Tables follow rounds 0, 4 and 8, so the bodies of twelve and of nine rounds both get
      // three. The paragraph in the cell names no style, which leaves Grid to act on its text.
      if (i % 4 == 0)
        out += "<w:tbl><w:tblPr><w:tblStyle w:val=\"Grid\"/></w:tblPr><w:tr><w:tc><w:p><w:r><w:t>Cell " + n +
               "</w:t></w:r></w:p></w:tc></w:tr></w:tbl>";
    }
    return out;
  };
  struct Case {
    const char* name;
    std::string original, modified;
  };
  // In the last case the modified package is given neither a styles part nor the relationship to
  // one, while its body still names Heading1, Strong and Grid. Stamping has to cope with ids that
  // lead to no definition, and both ways of stamping must do so alike.
  const std::vector<Case> cases = {
      {"looks alike", build_docx(body(12, false), styles_rel, styles), build_docx(body(12, false), styles_rel, styles)},
      {"looks apart", build_docx(body(12, false), styles_rel, styles), build_docx(body(9, true), styles_rel, styles)},
      {"the modified without styles", build_docx(body(6, false), styles_rel, styles), build_docx(body(6, true))},
  };
  // The two main parts parsed into one tree, stamped by stamp, written out.
  const auto stamped = [](const opc::PartFs& a, const opc::PartFs& b, const auto& stamp) {
    // Both bodies live in one tree, and each call makes a new one, so stamps written by one run
    // cannot show up in the next.
    xmllinq::Dom dom;
    const auto root = [&](const opc::PartFs& package) {
      return *dom.root(xmllinq::parse::parse_xdocument(dom, *package.part_string("word/document.xml")));
    };
    // The two roots are parsed in separate statements, so a enters the tree before b on every call
    // and the runs compared below start from trees built in the same order.
    const xmllinq::NodeId body_a = *dom.element(root(a), namespaces::W::body());
    const xmllinq::NodeId body_b = *dom.element(root(b), namespaces::W::body());
    stamp(dom, body_a, body_b);
    return xmllinq::serialize::serialize_element(dom, body_a) + xmllinq::serialize::serialize_element(dom, body_b);
  };
  const char* was = std::getenv("QRV_THREADS");
  // The value is copied at once, because the pointer that getenv returns may no longer hold it
  // after the setenv calls below.
  const std::optional<std::string> kept = was ? std::optional<std::string>(was) : std::nullopt;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto a = opc::PartFs::open(c.original);
    const auto b = opc::PartFs::open(c.modified);
    ASSERT_TRUE(a && b);
    const document_comparer::ShownScripts scripts;
    // The yardstick: stamp_looks is called for the original's body and then for the modified
    // one's. The four runs below, two thread settings with at_once false and true, must all give
    // these bytes.
    const std::string in_turn = stamped(*a, *b, [&](xmllinq::Dom& dom, xmllinq::NodeId x, xmllinq::NodeId y) {
      document_comparer::stamp_looks(dom, std::span(&x, 1), *a, scripts);
      document_comparer::stamp_looks(dom, std::span(&y, 1), *b, scripts);
    });
    // Every kind of stamp is written: looks of paragraphs, marks, runs and
    // tables, the Latin looks of runs and the bases of paragraphs.
    for (const char* stamp : {":Look=\"", ":LatinLook=\"", ":BaseLook=\"", ":RunBaseLook=\""})
      EXPECT_NE(in_turn.find(stamp), std::string::npos) << stamp;
    for (const char* cap : {"1", "2"})
      for (const bool at_once : {false, true}) {
        SCOPED_TRACE(std::string(cap) + (at_once ? " at once" : " in turn"));
        // Set before stamping starts so that the call runs under it; the last argument tells
        // setenv to replace a value already present. at_once is a separate switch, so reading both
        // at once is also tried with the setting at 1.
        setenv("QRV_THREADS", cap, 1);
        EXPECT_EQ(stamped(*a, *b,
                          [&](xmllinq::Dom& dom, xmllinq::NodeId x, xmllinq::NodeId y) {
                            // Each span views a single body id held in the lambda's own parameter,
                            // which lives until the call returns, so the spans must not be kept
                            // beyond it.
                            document_comparer::stamp_looks_of_both(dom, std::span(&x, 1), *a, std::span(&y, 1), *b,
                                                                   scripts, at_once);
                          }),
                  in_turn);
      }
  }
  // Puts the environment back for whatever runs later in this process. A variable that was not set
  // is removed again and not set to an empty text, since a reader can tell the two apart.
  if (kept) setenv("QRV_THREADS", kept->c_str(), 1);
  else unsetenv("QRV_THREADS");
}

}  // namespace
