/*
 * Exercises the package debugging checks on small hand-written markup and then on real documents.
 * Markup is wrapped in a document part, parsed through the same entry point that real packages
 * use, and handed to one check, which adds to a Findings collection. That collection is flattened
 * into text rows, so a test compares the complete outcome and an unexpected extra finding fails it
 * too. Later tests run whole packages and the analyze driver, which chooses checks by option and
 * filters by part.
 */
#include "debug/analyze.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "debug/checks.h"
#include "support/zip_builder.h"

namespace {

using debug::Findings;
using debug::ParsedPart;

constexpr std::string_view W = R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")";
constexpr std::string_view R_NS = R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";

// A document part whose body holds the given markup.
std::string body(std::string_view inner) {
  return "<w:document " + std::string(W) + " " + std::string(R_NS) + "><w:body>" + std::string(inner) +
         "</w:body></w:document>";
}

// The name must end in .xml or .rels in lower case, because xml_parts passes over other entries
// and there would be no part to return. Findings made while parsing go to scratch and are dropped,
// so a test sees only what its own check adds.
ParsedPart parse(std::string name, const std::string& xml) {
  Findings scratch;
  auto parts = debug::Package::xml_parts({{std::move(name), xml}}, std::nullopt, scratch);
  EXPECT_EQ(parts.size(), 1u);
  return std::move(parts.front());
}

// Every finding as "code|part|text", codes in order, examples as added.
std::vector<std::string> rows(const Findings& f) {
  std::vector<std::string> out;
  // The rows follow the order of the codes, not of the markup. A stray separate mark that stands
  // before a stray end mark is still listed after it, because field-end sorts before
  // field-separate. Expected lists must be written in that order.
  for (const auto& [code, examples] : f.by_code)
    for (const auto& [part, text] : examples) out.push_back(code + "|" + part + "|" + text);
  return out;
}

using PartCheck = void (*)(const xmllinq::Dom&, xmllinq::NodeId, std::string_view, Findings&);

struct Case {
  const char* name;
  // A plain function pointer, so a check with a different signature has to be wrapped in a lambda
  // without captures, as the bookmark test does.
  PartCheck check;
  std::string body;
  std::vector<std::string> expected;
};

// Each case gets its own part and its own Findings, so nothing carries over between cases. The
// part name is fixed, which lets the expected rows share one prefix.
void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const ParsedPart p = parse("word/document.xml", body(c.body));
    Findings f;
    c.check(p.dom, p.root, p.name, f);
    EXPECT_EQ(rows(f), c.expected) << c.name;
  }
}

// Ends with the bar, so an expected row is the code, a bar, this prefix and then the text.
const std::string D = "word/document.xml|";

TEST(DebugHelpers, DecodeXmlByteOrderMarks) {
  EXPECT_EQ(debug::decode_xml("\xEF\xBB\xBF<a/>"), "<a/>");
  EXPECT_EQ(debug::decode_xml(std::string("\xFF\xFE<\0a\0/\0>\0x", 10)), "<a/>");  // odd byte dropped
  // The length is spelled out because the literal holds zero bytes, at which a plain C string
  // would end. Here two bytes of mark and two big-endian units make 6, and they decode to two
  // characters.
  EXPECT_EQ(debug::decode_xml(std::string("\xFE\xFF\0<\0a", 6)), "<a");
  EXPECT_EQ(debug::decode_xml(std::string("\xFE\xFF\xD8\x00", 4)), std::nullopt);  // lone high surrogate
  EXPECT_EQ(debug::decode_xml("\xEF\xBB"), std::nullopt);
  EXPECT_EQ(debug::decode_xml("caf\xE9"), std::nullopt);  // Latin-1 is not decoded
}

TEST(DebugHelpers, ClipCollapsesAndCuts) {
  EXPECT_EQ(debug::clip("  two\n words  ", 40), "two words");
  const std::string forty(40, 'x');
  EXPECT_EQ(debug::clip(forty, 40), forty);
  // The limit covers the kept text only: 41 characters become 40 plus an ellipsis, which is 41
  // again, while exactly 40 stay as they are.
  EXPECT_EQ(debug::clip(forty + "y", 40), forty + "\xE2\x80\xA6");
  EXPECT_EQ(debug::clip("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xC3\xA9\xE2\x80\xA6");  // characters, not bytes
}

TEST(DebugHelpers, PathStateAttr) {
  const ParsedPart p = parse("word/document.xml",
                             body(R"(<w:tbl><w:tr><w:tc><w:p><w:r><w:t>x</w:t></w:r></w:p></w:tc></w:tr></w:tbl>)"
                                  R"(<w:del><w:ins><w:r w:id="1" r:id="2"><w:delText>y</w:delText></w:r></w:ins></w:del>)"));
  // The checks sit inside a walk over the parsed tree, with each element picked out by its local
  // name. The tree holds two runs; only the one under the insertion has state I, so the attribute
  // check skips the run in the table.
  for (const auto e : p.dom.descendants(p.root)) {
    const auto l = debug::local(p.dom, e);
    if (l == "t") {
      // A path keeps only the last six steps. The full chain here is
      // document/body/tbl/tr/tc/p/r/t, eight steps, so the first two fall away. Shorter chains
      // still start at document, which is why expected paths elsewhere begin at different depths.
      EXPECT_EQ(debug::path(p.dom, e), "tbl/tr/tc/p/r/t");
    } else if (l == "delText") {
      EXPECT_EQ(debug::state(p.dom, e), 'I');  // the nearest wrapper wins
    } else if (l == "r" && debug::state(p.dom, e) == 'I') {
      EXPECT_EQ(debug::attr(p.dom, e, "id"), "1");  // the first attribute of that local name
    }
  }
  EXPECT_EQ(debug::path(p.dom, p.root), "document");
  EXPECT_EQ(debug::state(p.dom, p.root), '-');
}

TEST(DebugPackage, OpenAndXmlParts) {
  EXPECT_TRUE(debug::Package::open("not a zip").error().starts_with("not a zip: "));
  // An archive without entries is still a valid zip, so opening it succeeds and gives an empty
  // list.
  const auto empty = debug::Package::open(testzip::build({}));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->entries.empty());
  // Opening keeps all eight entries, the folder included; the choice is made later in xml_parts.
  // The folder has no matching ending and X.XML fails because the ending is compared with case.
  // The last two do match but yield findings instead of parts: one can't be decoded, and the other
  // has no root element.
  std::vector<testzip::RawEntry> raw = {{"word/", ""},
                                        {".xml", "<a/>"},
                                        {".rels", "<b/>"},
                                        {"X.XML", "<c/>"},
                                        {"word/document.xml", "<w/>"},
                                        {"word/_rels/document.xml.rels", "<r/>"},
                                        {"bad.xml", "caf\xE9"},
                                        {"comment.xml", "<!-- only -->"}};
  const auto pkg = debug::Package::open(testzip::build(raw));
  ASSERT_TRUE(pkg) << pkg.error();
  ASSERT_EQ(pkg->entries.size(), raw.size());
  Findings f;
  const auto all = debug::Package::xml_parts(pkg->entries, std::nullopt, f);
  std::vector<std::string> names;
  for (const auto& p : all) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{".xml", ".rels", "word/document.xml", "word/_rels/document.xml.rels"}));
  EXPECT_EQ(rows(f), (std::vector<std::string>{"xml-undecodable|bad.xml|", "xml-unparsable|comment.xml|"}));
  Findings g;
  // The filter matches anywhere in the name, so it takes both word/document.xml and
  // word/_rels/document.xml.rels. The two broken entries don't match, are not decoded and so leave
  // no findings.
  const auto filtered = debug::Package::xml_parts(pkg->entries, std::string("document.xml"), g);
  ASSERT_EQ(filtered.size(), 2u);
  EXPECT_TRUE(rows(g).empty());
  // An entry that lies about its size is not read.
  std::vector<testzip::RawEntry> lying = {{"a.xml", "<a/>"}};
  // The content is four bytes long but the entry claims two, and the whole package is refused, not
  // just that entry.
  lying[0].declared_size = 2;
  EXPECT_FALSE(debug::Package::open(testzip::build(lying)));
}

// The nearest revision wrapper decides. Deleted text is fine under del or moveFrom and is an
// orphan under ins or with no wrapper. Live text is reported directly under del, but not under
// moveFrom, nor when an ins stands between it and the del.
TEST(DebugChecks, RevisionPlacement) {
  // A deletion around a text box doesn't reach into the box's story: its runs need a wrapper of
  // their own, and live text there is reported as a bare run, not as text under a deletion. The
  // row lists the run's children without rPr, then the joined text, so t, tab, t gives "ab". For
  // nested boxes only the outer story's run is reported, once. Long text is clipped: 50 letters
  // show as 40 and an ellipsis.
  run_cases({
      {"delText in del", debug::check_revisions, "<w:p><w:del><w:r><w:delText>a</w:delText></w:r></w:del></w:p>", {}},
      {"delText in moveFrom", debug::check_revisions,
       "<w:p><w:moveFrom><w:r><w:delText>a</w:delText></w:r></w:moveFrom></w:p>", {}},
      {"delText bare", debug::check_revisions, "<w:p><w:r><w:delText>gone</w:delText></w:r></w:p>",
       {"orphan-delText|" + D + "document/body/p/r/delText \"gone\""}},
      {"delText in ins, 50 chars", debug::check_revisions,
       "<w:p><w:ins><w:r><w:delText>" + std::string(50, 'a') + "</w:delText></w:r></w:ins></w:p>",
       {"orphan-delText|" + D + "document/body/p/ins/r/delText \"" + std::string(40, 'a') + "\xE2\x80\xA6\""}},
      {"t in del", debug::check_revisions, "<w:p><w:del><w:r><w:t>x</w:t></w:r></w:del></w:p>",
       {"t-under-del|" + D + "document/body/p/del/r/t \"x\""}},
      {"t in moveFrom", debug::check_revisions, "<w:p><w:moveFrom><w:r><w:t>x</w:t></w:r></w:moveFrom></w:p>", {}},
      {"t in ins in del", debug::check_revisions, "<w:p><w:del><w:ins><w:r><w:t>x</w:t></w:r></w:ins></w:del></w:p>", {}},
      {"bare run in deleted text box", debug::check_revisions,
       "<w:p><w:del><w:r><w:pict><w:txbxContent><w:p><w:r><w:rPr/><w:t>a</w:t><w:tab/><w:t>b</w:t></w:r></w:p>"
       "</w:txbxContent></w:pict></w:r></w:del></w:p>",
       {"bare-run-in-deleted-textbox|" + D + "del/r/pict/txbxContent/p/r [t,tab,t] \"ab\""}},
      {"wrapped run in deleted text box", debug::check_revisions,
       "<w:p><w:del><w:r><w:pict><w:txbxContent><w:p><w:del><w:r><w:delText>a</w:delText></w:r></w:del></w:p>"
       "</w:txbxContent></w:pict></w:r></w:del></w:p>",
       {}},
      {"inner text box of a deleted outer one", debug::check_revisions,
       "<w:p><w:del><w:r><w:pict><w:txbxContent><w:p><w:r><w:pict><w:txbxContent><w:p><w:r><w:t>a</w:t></w:r></w:p>"
       "</w:txbxContent></w:pict></w:r></w:p></w:txbxContent></w:pict></w:r></w:del></w:p>",
       // only the outer story's own run, which anchors the inner box
       {"bare-run-in-deleted-textbox|" + D + "del/r/pict/txbxContent/p/r [pict] \"a\""}},
  });
}

TEST(DebugChecks, FieldState) {
  // The fragments below are joined in different orders and wrapped in different places, so each
  // case varies just one thing about an otherwise ordinary field.
  const std::string begin = R"(<w:r><w:fldChar w:fldCharType="begin"/></w:r>)";
  const std::string sep = R"(<w:r><w:fldChar w:fldCharType="separate"/></w:r>)";
  const std::string end = R"(<w:r><w:fldChar w:fldCharType="end"/></w:r>)";
  const std::string code = "<w:r><w:instrText>PAGE</w:instrText></w:r>";
  const std::string del_code = "<w:r><w:delInstrText>PAGE</w:delInstrText></w:r>";
  // A finding about a whole field is placed at its begin mark, here one that sits inside a
  // deletion.
  const std::string at = " at document/body/p/del/r/fldChar";
  // A field is judged as a unit. Its four letters stand for begin, code, separate and end, with D
  // for deleted and a dash for live, so D-DD means that only the code survived. When the states
  // agree, the kind of code element must still match them: instrText in a live field, delInstrText
  // in a deleted one. Inner fields close first, so two begins need two ends. Each story keeps its
  // own open fields, hence an end inside a footnote can't close a begin outside it and both are
  // reported.
  run_cases({
      {"live field", debug::check_fields, "<w:p>" + begin + code + sep + end + "</w:p>", {}},
      {"deleted field", debug::check_fields, "<w:p><w:del>" + begin + del_code + sep + end + "</w:del></w:p>", {}},
      {"marks deleted, code live", debug::check_fields,
       "<w:p><w:del>" + begin + "</w:del>" + code + "<w:del>" + sep + end + "</w:del></w:p>",
       {"field-partly-deleted|" + D + "begin/code/separate/end=D-DD \"PAGE\"" + at}},
      {"live code in a deletion", debug::check_fields, "<w:p><w:del>" + begin + code + sep + end + "</w:del></w:p>",
       {"field-code-kind-vs-state|" + D + "states=DDDD \"PAGE\"" + at}},
      {"deleted code outside a deletion", debug::check_fields, "<w:p>" + begin + del_code + sep + end + "</w:p>",
       {"field-code-kind-vs-state|" + D + "states=---- \"PAGE\" at document/body/p/r/fldChar"}},
      {"code, separate and end without begin", debug::check_fields, "<w:p>" + code + sep + end + "</w:p>",
       {"field-code-outside-field|" + D + "document/body/p/r/instrText",
        "field-end-without-begin|" + D + "document/body/p/r/fldChar",
        "field-separate-without-begin|" + D + "document/body/p/r/fldChar"}},
      {"end in a footnote story", debug::check_fields,
       "<w:p>" + begin + "<w:r><w:footnote><w:p>" + end + "</w:p></w:footnote></w:r></w:p>",
       {"field-end-without-begin|" + D + "p/r/footnote/p/r/fldChar", "field-unclosed|" + D + "\"\" at document/body/p/r/fldChar"}},
      {"nested fields", debug::check_fields,
       "<w:p>" + begin + "<w:r><w:instrText>A </w:instrText></w:r>" + begin +
           "<w:r><w:instrText>B</w:instrText></w:r>" + end + end + "</w:p>",
       {}},
      {"capitalised type is passed over", debug::check_fields, R"(<w:p><w:r><w:fldChar w:fldCharType="Begin"/></w:r></w:p>)",
       {}},
      {"unclosed", debug::check_fields, "<w:p>" + begin + code + "</w:p>",
       {"field-unclosed|" + D + "\"PAGE\" at document/body/p/r/fldChar"}},
  });
}

// A cell must end in a paragraph, or in a content control whose own content ends in one. The check
// looks at the very last child, so even a bookmark end after the paragraph is reported. A cell
// with nothing but properties shows an empty name after "last=".
TEST(DebugChecks, Structure) {
  // Nesting is reported once for each inner wrapper, so three dels inside each other give two
  // rows. A text box starts afresh, and an ins in it doesn't count as nested in the ins around the
  // box. The section position counts from zero: "at 1 of 3" is the second of three children. A
  // field code holding a single space is not empty, so only one of the two is reported.
  run_cases({
      {"cell with a paragraph", debug::check_structure, "<w:tbl><w:tr><w:tc><w:tcPr/><w:p/></w:tc></w:tr></w:tbl>", {}},
      {"cell with tcPr only", debug::check_structure, "<w:tbl><w:tr><w:tc><w:tcPr/></w:tc></w:tr></w:tbl>",
       {"cell-not-ending-in-p|" + D + "document/body/tbl/tr/tc last="}},
      {"cell ending in a table", debug::check_structure,
       "<w:tbl><w:tr><w:tc><w:p/><w:tbl><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl></w:tc></w:tr></w:tbl>",
       {"cell-not-ending-in-p|" + D + "document/body/tbl/tr/tc last=tbl"}},
      {"cell ending in a control ending in p", debug::check_structure,
       "<w:tbl><w:tr><w:tc><w:sdt><w:sdtContent><w:p/></w:sdtContent></w:sdt></w:tc></w:tr></w:tbl>", {}},
      {"cell ending in a control ending in a table", debug::check_structure,
       "<w:tbl><w:tr><w:tc><w:sdt><w:sdtContent><w:tbl><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl></w:sdtContent>"
       "</w:sdt></w:tc></w:tr></w:tbl>",
       {"cell-not-ending-in-p|" + D + "document/body/tbl/tr/tc last=sdt"}},
      {"cell ending in a bookmark end", debug::check_structure,
       R"(<w:tbl><w:tr><w:tc><w:p/><w:bookmarkEnd w:id="1"/></w:tc></w:tr></w:tbl>)",
       {"cell-not-ending-in-p|" + D + "document/body/tbl/tr/tc last=bookmarkEnd"}},
      {"row without cell", debug::check_structure, "<w:tbl><w:tr><w:trPr/></w:tr></w:tbl>",
       {"row-without-cell|" + D + "document/body/tbl/tr"}},
      {"ins in ins", debug::check_structure, "<w:p><w:ins><w:ins><w:r/></w:ins></w:ins></w:p>",
       {"ins-nested-in-ins|" + D + "document/body/p/ins/ins"}},
      {"three dels", debug::check_structure, "<w:p><w:del><w:del><w:del/></w:del></w:del></w:p>",
       {"del-nested-in-del|" + D + "document/body/p/del/del", "del-nested-in-del|" + D + "document/body/p/del/del/del"}},
      {"ins in a text box of an ins", debug::check_structure,
       "<w:p><w:ins><w:r><w:pict><w:txbxContent><w:p><w:ins/></w:p></w:txbxContent></w:pict></w:r></w:ins></w:p>", {}},
      {"sectPr in the middle", debug::check_structure, "<w:p/><w:sectPr/><w:p/>",
       {"body-sectPr-not-last|" + D + "at 1 of 3"}},
      {"empty instrText", debug::check_structure, "<w:p><w:r><w:instrText/><w:instrText> </w:instrText></w:r></w:p>",
       {"instrText-empty|" + D + "document/body/p/r/instrText"}},
  });
}

TEST(DebugChecks, DuplicateIds) {
  // Id 8 is shared by a range start and its own range end, which belong together, so it is not a
  // duplicate. Id 7 is one, because the range start and the moveFrom element are separate
  // revisions.
  const ParsedPart doc = parse("word/document.xml",
                               body(R"(<w:p><w:ins w:id="5"/><w:moveFromRangeStart w:id="7"/><w:moveFrom w:id="7"/>)"
                                    R"(<w:moveToRangeStart w:id="8"/><w:moveToRangeEnd w:id="8"/><w:del w:id="10"/>)"
                                    R"(<w:del w:id="10"/><w:del w:id="9"/><w:del w:id="9"/><w:docPr/><w:docPr/></w:p>)"));
  const ParsedPart notes = parse("word/footnotes.xml", "<w:footnotes " + std::string(W) + R"(><w:del w:id="5"/></w:footnotes>)");
  // Ids are gathered over several parts before anything is reported. That is what catches id 5,
  // used once in the body and once in the footnotes; reporting part by part would miss it.
  debug::IdCollections ids;
  debug::collect_ids(doc.dom, doc.root, doc.name, ids);
  debug::collect_ids(notes.dom, notes.root, notes.name, ids);
  Findings f;
  debug::report_ids(ids, f);
  // Ids are ordered as text, so 10 comes before 5. The two docPr elements have no id and count as
  // two uses of an empty one. The literals are split after the multiplication sign because a hex
  // escape takes in as many hex digits as follow, and the 2 would become part of it.
  EXPECT_EQ(rows(f), (std::vector<std::string>{
                         "docpr-duplicate-id|package|id  \xC3\x97" "2",
                         "revision-duplicate-id|package|id 10 \xC3\x97" "2: word/document.xml:del, word/document.xml:del",
                         "revision-duplicate-id|package|id 5 \xC3\x97" "2: word/document.xml:ins, word/footnotes.xml:del",
                         "revision-duplicate-id|package|id 7 \xC3\x97" "2: word/document.xml:moveFromRangeStart, word/document.xml:moveFrom",
                         "revision-duplicate-id|package|id 9 \xC3\x97" "2: word/document.xml:del, word/document.xml:del",
                     }));
}

TEST(DebugChecks, TextBoxLines) {
  const std::string box = "<w:r><w:pict><w:txbxContent><w:p><w:r><w:t>Note</w:t></w:r></w:p></w:txbxContent></w:pict></w:r>";
  // The same box is anchored once in a deletion and once in an insertion; only the deleted anchor
  // gets a note in its heading line.
  const ParsedPart p = parse("word/document.xml", body("<w:p><w:del>" + box + "</w:del>" + "<w:ins>" + box + "</w:ins></w:p>"));
  std::vector<std::string> lines;
  debug::textbox_lines(p.dom, p.root, p.name, std::nullopt, lines);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "word/document.xml body/p/del/r/pict/txbxContent (anchor deleted)\n  "
                      "<w:txbxContent><w:p><w:r><w:t>Note</w:t></w:r></w:p></w:txbxContent>");
  EXPECT_EQ(lines[1].substr(0, lines[1].find('\n')), "word/document.xml body/p/ins/r/pict/txbxContent");
  // The two earlier lines must go first, or the test for an empty result would fail whatever the
  // filter does.
  lines.clear();
  debug::textbox_lines(p.dom, p.root, p.name, std::string("note"), lines);
  EXPECT_TRUE(lines.empty());  // the filter is case-sensitive
  // A long story is cut at 1500 characters with its full count.
  const std::string long_text(1600, 'x');
  const ParsedPart q = parse("word/document.xml",
                             body("<w:p><w:r><w:pict><w:txbxContent><w:p><w:r><w:t>" + long_text +
                                  "</w:t></w:r></w:p></w:txbxContent></w:pict></w:r></w:p>"));
  debug::textbox_lines(q.dom, q.root, q.name, std::nullopt, lines);
  ASSERT_EQ(lines.size(), 1u);
  // Skips the line break and the two spaces of indent that separate the heading from the markup.
  const std::string xml = lines[0].substr(lines[0].find("\n  ") + 3);
  EXPECT_TRUE(xml.ends_with("\xE2\x80\xA6 (1664 chars; narrow with --grep)")) << xml.substr(1500);
}

TEST(DebugPackageCheck, PercentDecodeAndTargets) {
  EXPECT_EQ(debug::percent_decode("my%20doc"), "my doc");
  // Decoding makes a single pass: %25 turns into a percent sign, and the result is not read again
  // together with the 41 behind it.
  EXPECT_EQ(debug::percent_decode("%2541"), "%41");
  // A percent sign without two hex digits after it stays as written.
  EXPECT_EQ(debug::percent_decode("50%"), "50%");
  EXPECT_EQ(debug::percent_decode("%zz%4"), "%zz%4");
  // The byte FF can't occur in UTF-8, so the replacement character takes its place.
  EXPECT_EQ(debug::percent_decode("%FF"), "\xEF\xBF\xBD");
  struct T { const char* rels; const char* target; const char* resolved; };
  // A target is resolved from the folder that holds the _rels folder, so for
  // word/_rels/document.xml.rels it starts in word. A leading slash starts at the package root
  // instead, and an empty target leaves just the folder. A relationship file outside any _rels
  // folder resolves from the root, as the last row shows.
  for (const T t : {T{"word/_rels/document.xml.rels", "media/image1.png", "word/media/image1.png"},
                    T{"word/_rels/document.xml.rels", "../customXml/item1.xml", "customXml/item1.xml"},
                    T{"word/_rels/document.xml.rels", "/word/styles.xml", "word/styles.xml"},
                    T{"_rels/.rels", "word/document.xml", "word/document.xml"},
                    T{"word/_rels/document.xml.rels", "./media/../theme/theme1.xml", "word/theme/theme1.xml"},
                    T{"word/_rels/document.xml.rels", "", "word"},
                    T{"extra.rels", "word/document.xml", "word/document.xml"}})
    EXPECT_EQ(debug::resolve_rel_target(t.rels, t.target), t.resolved) << t.target;
}

// A package of the given entries, analysed with the package check only.
std::vector<std::string> package_findings(const std::vector<debug::Entry>& entries) {
  // Parsing findings are thrown away here, so the rows hold only what the package check adds.
  Findings scratch;
  const auto parts = debug::Package::xml_parts(entries, std::nullopt, scratch);
  Findings f;
  // The check needs both lists: parts holds only the parsed markup, while an image or a folder
  // appears among the entries alone.
  debug::check_package(entries, parts, f);
  return rows(f);
}

// Both heads leave their root element open; each use has to add the matching closing tag.
const std::string CT_HEAD = R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)";
const std::string RELS_HEAD = R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";

TEST(DebugPackageCheck, ContentTypesAndRelationships) {
  // Without a content types part this is the only row: the document is not also reported for
  // lacking a type.
  EXPECT_EQ(package_findings({{"word/document.xml", body("")}}),
            (std::vector<std::string>{"content-types-missing|[Content_Types].xml|"}));
  // Extensions are compared without case, so PNG covers Image1.png, but the leading dot in .jpg
  // keeps it from covering photo.jpg. Override names are percent-decoded before comparing, which
  // pairs "my doc.xml" with my%20doc.xml. The folder and the [trash] entry need no content type.
  const std::vector<debug::Entry> entries = {
      {"[Content_Types].xml", CT_HEAD + R"(<Default Extension="PNG"/><Default Extension=".jpg"/>)"
                                        R"(<Override PartName="/Word/Document.xml"/><Override PartName="/word/my doc.xml"/>)"
                                        R"(<Default Extension="rels"/></Types>)"},
      {"word/", ""},
      {"[trash]/0001.dat", ""},
      {"word/media/Image1.png", "png"},
      {"word/media/photo.jpg", "jpg"},
      {"word/my%20doc.xml", body("")},
      {"word/_rels/my%20doc.xml.rels",
       RELS_HEAD + R"(<Relationship Id="rId1" Target="media/Image1.png"/><Relationship Id="rId1" Target="media/none.png"/>)"
                   R"(<Relationship Id="rId1" TargetMode="External" Target="https://example.com/"/>)"
                   R"(<Relationship Id="rId9" Target="media"/></Relationships>)"},
  };
  // The id rId1 is used three times, and each use after the first gives a row. The external target
  // is not looked up in the package. The target "media" is missing because a folder prefix is not
  // a part, even though entries lie below it.
  EXPECT_EQ(package_findings(entries),
            (std::vector<std::string>{"override-without-part|[Content_Types].xml|Word/Document.xml",
                                      "part-without-content-type|word/media/photo.jpg|",
                                      "rel-duplicate-id|word/_rels/my%20doc.xml.rels|rId1",
                                      "rel-duplicate-id|word/_rels/my%20doc.xml.rels|rId1",
                                      "rel-target-missing|word/_rels/my%20doc.xml.rels|rId1 \xE2\x86\x92 media/none.png",
                                      "rel-target-missing|word/_rels/my%20doc.xml.rels|rId9 \xE2\x86\x92 media"}));
}

TEST(DebugPackageCheck, ReferencesRangesAndPrefixes) {
  const std::string ct = CT_HEAD + R"(<Default Extension="xml"/><Default Extension="rels"/></Types>)";
  // One fault of each kind stands beside a sound counterpart: footnote 3 has no note while 1 does,
  // comment 0 exists, range 4 starts but never ends, and wp14 is listed as ignorable without being
  // declared while w14 is. The r:id on the root element and the empty r:link are left out of the
  // relationship check, so rId9 is the only id reported.
  const std::string doc =
      "<w:document " + std::string(W) + " " + std::string(R_NS) +
      R"( xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006" xmlns:w14="urn:w14" mc:Ignorable="w14 wp14" r:id="rIdRoot"><w:body><w:p>)"
      R"(<w:r><w:footnoteReference w:id="1"/><w:footnoteReference w:id="3"/><w:commentReference w:id="0"/></w:r>)"
      R"(<w:commentRangeStart w:id="4"/><w:r><w:drawing><a:blip xmlns:a="urn:a" r:embed="rId9" r:link=""/></w:drawing></w:r>)"
      R"(</w:p></w:body></w:document>)";
  // The notes and comments live under other names, named by the main part's relationships.
  const std::vector<debug::Entry> entries = {
      {"[Content_Types].xml", ct},
      {"_rels/.rels", RELS_HEAD + R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/main.xml"/></Relationships>)"},
      {"word/main.xml", doc},
      {"word/_rels/main.xml.rels",
       RELS_HEAD + R"(<Relationship Id="rIdF" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/footnotes" Target="notes.xml"/>)"
                   R"(<Relationship Id="rIdC" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/comments" Target="remarks.xml"/></Relationships>)"},
      {"word/notes.xml", "<w:footnotes " + std::string(W) + R"(><w:footnote w:id="-1"/><w:footnote w:id="0"/><w:footnote w:id="1"/></w:footnotes>)"},
      {"word/remarks.xml", "<w:comments " + std::string(W) + R"(><w:comment w:id="0"/></w:comments>)"},
  };
  EXPECT_EQ(package_findings(entries),
            (std::vector<std::string>{"comment-range-unpaired|word/main.xml|id 4",
                                      "footnoteReference-dangling|word/main.xml|id 3",
                                      "ignorable-prefix-undeclared|word/main.xml|wp14",
                                      "rid-not-in-rels|word/main.xml|document/body/p/r/drawing/blip r:embed=\"rId9\""}));
  // Without the relationships, the usual names stand in; absent parts make every reference dangle.
  const std::vector<debug::Entry> bare = {{"[Content_Types].xml", ct}, {"word/document.xml", doc}};
  // The fallback package is searched for two rows only; its other findings are left open here.
  const auto f = package_findings(bare);
  EXPECT_NE(std::find(f.begin(), f.end(), "commentReference-dangling|word/document.xml|id 0"), f.end());
  EXPECT_NE(std::find(f.begin(), f.end(), "footnoteReference-dangling|word/document.xml|id 1"), f.end());
}

TEST(DebugChecks, Bookmarks) {
  // Drops the fifth parameter, the optional context counts, to fit the signature that run_cases
  // expects. It captures nothing, so it converts to a function pointer.
  const auto check = [](const xmllinq::Dom& d, xmllinq::NodeId r, std::string_view n, Findings& f) {
    debug::check_bookmarks(d, r, n, f, nullptr);
  };
  // Starts and ends are paired by id. A second start with the same id is reported as a duplicate,
  // not as a start without an end. A repeated end gives one duplicate row, and one more if no
  // start exists. Missing names compare equal, so two unnamed bookmarks clash and the row's text
  // is empty. Pairs that cross a cell or a revision wrapper show both ends. In plain-text and
  // drop-down controls the start and the end are reported separately; rich-text controls may hold
  // bookmarks.
  run_cases({
      {"paired", check, R"(<w:p><w:bookmarkStart w:id="1" w:name="a"/><w:bookmarkEnd w:id="1"/></w:p>)", {}},
      {"end before start", check, R"(<w:p><w:bookmarkEnd w:id="5"/><w:bookmarkStart w:id="5" w:name="x"/></w:p>)",
       {"bookmark-end-before-start|" + D + "id 5 (x)"}},
      {"two starts, one end", check,
       R"(<w:p><w:bookmarkStart w:id="1" w:name="a"/><w:bookmarkStart w:id="1" w:name="b"/><w:bookmarkEnd w:id="1"/></w:p>)",
       {"bookmark-duplicate-id|" + D + "id 1 (b)"}},
      {"unpaired both ways", check, R"(<w:p><w:bookmarkStart w:id="2" w:name="s"/><w:bookmarkEnd w:id="3"/><w:bookmarkEnd w:id="3"/></w:p>)",
       {"bookmark-duplicate-end|" + D + "id 3", "bookmark-end-without-start|" + D + "id 3",
        "bookmark-start-without-end|" + D + "id 2 (s)"}},
      {"unnamed twice", check,
       R"(<w:p><w:bookmarkStart w:id="1"/><w:bookmarkStart w:id="2"/><w:bookmarkEnd w:id="1"/><w:bookmarkEnd w:id="2"/></w:p>)",
       {"bookmark-duplicate-name|" + D}},
      {"across cells", check,
       R"(<w:tbl><w:tr><w:tc><w:p><w:bookmarkStart w:id="1" w:name="c"/></w:p></w:tc><w:tc><w:p><w:bookmarkEnd w:id="1"/></w:p></w:tc></w:tr></w:tbl>)",
       {"bookmark-crosses-cell|" + D + "c: start body/tbl/tr/tc/p/bookmarkStart and end body/tbl/tr/tc/p/bookmarkEnd sit in different cell containers"}},
      {"across an insertion", check,
       R"(<w:p><w:ins><w:bookmarkStart w:id="1" w:name="i"/></w:ins><w:bookmarkEnd w:id="1"/></w:p>)",
       {"bookmark-crosses-revision|" + D + "i: start document/body/p/ins/bookmarkStart and end document/body/p/bookmarkEnd sit in different revision containers"}},
      {"in a plain-text control", check,
       R"(<w:sdt><w:sdtPr><w:text/></w:sdtPr><w:sdtContent><w:p><w:bookmarkStart w:id="1" w:name="t"/><w:bookmarkEnd w:id="1"/></w:p></w:sdtContent></w:sdt>)",
       {"bookmark-in-text-control|" + D + "t (id 1) document/body/sdt/sdtContent/p/bookmarkStart",
        "bookmark-in-text-control|" + D + "t (id 1) document/body/sdt/sdtContent/p/bookmarkEnd"}},
      {"in a drop-down control", check,
       R"(<w:sdt><w:sdtPr><w:alias/><w:dropDownList/></w:sdtPr><w:sdtContent><w:p><w:bookmarkStart w:id="1" w:name="d"/><w:bookmarkEnd w:id="1"/></w:p></w:sdtContent></w:sdt>)",
       {"bookmark-in-dropDownList-control|" + D + "d (id 1) document/body/sdt/sdtContent/p/bookmarkStart",
        "bookmark-in-dropDownList-control|" + D + "d (id 1) document/body/sdt/sdtContent/p/bookmarkEnd"}},
      {"in a rich-text control", check,
       R"(<w:sdt><w:sdtPr/><w:sdtContent><w:p><w:bookmarkStart w:id="1" w:name="r"/><w:bookmarkEnd w:id="1"/></w:p></w:sdtContent></w:sdt>)",
       {}},
  });
  // Context counts: the chain below the story, outermost first.
  const ParsedPart p = parse("word/document.xml",
                             body(R"(<w:bookmarkStart w:id="1" w:name="a"/><w:tbl><w:tr><w:tc><w:p><w:bookmarkEnd w:id="1"/></w:p></w:tc></w:tr></w:tbl>)"));
  // The map type, including its transparent comparison, must be exactly the one the check takes a
  // pointer to.
  std::map<std::string, std::size_t, std::less<>> counts;
  Findings f;
  debug::check_bookmarks(p.dom, p.root, p.name, f, &counts);
  // A key is the part, then start or end, then the chain. The start lies directly in the body, so
  // its chain is empty and the key ends in a space.
  EXPECT_EQ(counts, (std::map<std::string, std::size_t, std::less<>>{{"word/document.xml end tbl/tr/tc/p", 1},
                                                                       {"word/document.xml start ", 1}}));
}

TEST(DebugChecks, Styles) {
  // Names are compared without case but only within one type, so the character style H1Char is no
  // twin of Heading1. A style without a type counts as a paragraph style, which makes MyHeading a
  // twin. Missing names are equal to each other, as with tables A and B.
  const std::string styles =
      "<w:styles " + std::string(W) + R"(>)"
      R"(<w:style w:type="paragraph" w:styleId="Heading1"><w:name w:val="Heading 1"/><w:basedOn w:val="Normal2"/><w:next w:val="MyHeading"/></w:style>)"
      R"(<w:style w:styleId="MyHeading"><w:name w:val="HEADING 1"/></w:style>)"
      R"(<w:style w:type="character" w:styleId="H1Char"><w:name w:val="heading 1"/><w:link w:val="Heading1"/></w:style>)"
      R"(<w:style w:type="table" w:styleId="A"/><w:style w:type="table" w:styleId="B"/>)"
      R"(<w:style w:type="numbering" w:styleId="Q1"><w:name w:val="say &quot;hi&quot;"/></w:style>)"
      R"(<w:style w:type="numbering" w:styleId="Q2"><w:name w:val="Say &quot;Hi&quot;"/></w:style></w:styles>)";
  Findings scratch;
  const auto parts = debug::Package::xml_parts(
      {{"word/styles.xml", styles},
       {"word/document.xml", body(R"(<w:p><w:pPr><w:pStyle w:val="Heading9"/></w:pPr></w:p><w:p><w:pPr><w:pStyle w:val="heading1"/></w:pPr></w:p>)")}},
      std::nullopt, scratch);
  Findings f;
  debug::check_styles(parts, f);
  // The shared name is shown in lower case, with its quotation marks escaped. Ids, unlike names,
  // are compared with case: heading1 dangles although Heading1 exists. Normal2 is named in basedOn
  // but not defined, while the next and link targets are found.
  EXPECT_EQ(rows(f), (std::vector<std::string>{
                         "style-link-dangling|word/styles.xml|Heading1 basedOn Normal2",
                         "style-name-twin|word/styles.xml|numbering \"say \\\"hi\\\"\": Q1, Q2",
                         "style-name-twin|word/styles.xml|paragraph \"heading 1\": Heading1, MyHeading",
                         "style-name-twin|word/styles.xml|table \"\": A, B",
                         "style-ref-dangling|word/document.xml|pStyle Heading9",
                         "style-ref-dangling|word/document.xml|pStyle heading1",
                     }));
  // Without a part named word/styles.xml nothing is checked.
  Findings none;
  debug::check_styles({}, none);
  EXPECT_TRUE(none.by_code.empty());
}

// Hands the entries over by moving them out of the package. On failure it records the error and
// returns an empty list, so the caller carries on.
std::vector<debug::Entry> entries_of(const std::string& bytes) {
  auto pkg = debug::Package::open(bytes);
  EXPECT_TRUE(pkg) << pkg.error();
  return pkg ? std::move(pkg->entries) : std::vector<debug::Entry>{};
}

TEST(DebugAnalyze, DriverOptions) {
  auto raw = testzip::minimal_docx();
  // Gives one finding that comes from parsing itself, so it appears even when no check is chosen.
  raw.emplace_back("word/styles.xml", "no markup at all");  // no root element
  // The three paragraphs set the lower bound for the element count below, and the bookmark start
  // has no end on purpose.
  raw.emplace_back("word/header1.xml",
                   "<w:hdr " + std::string(W) + R"(><w:p/><w:p/><w:p><w:bookmarkStart w:id="1" w:name="h"/></w:p></w:hdr>)");
  const auto entries = entries_of(testzip::build(raw));
  // No checks: decoding and parsing findings only.
  const auto nothing = debug::analyze(entries, {});
  EXPECT_EQ(rows(nothing.findings), (std::vector<std::string>{"xml-unparsable|word/styles.xml|"}));
  EXPECT_TRUE(nothing.lines.empty() && nothing.elements.empty() && nothing.chains.empty());
  // A part filter keeps the package check complete but drops findings outside it.
  debug::Options filtered;
  filtered.checks = {cli::DebugCheck::Package};
  // The filter doesn't occur in word/styles.xml, so the parsing finding for that part must be
  // gone.
  filtered.part_filter = "document.xml";
  const auto f = debug::analyze(entries, filtered);
  for (const auto& row : rows(f.findings)) EXPECT_EQ(row.find("xml-unparsable"), std::string::npos) << row;
  // Chains without bookmarks: counts but no findings; elements count over parts.
  debug::Options chains;
  chains.checks = {cli::DebugCheck::Chains, cli::DebugCheck::Elements, cli::DebugCheck::Text};
  const auto c = debug::analyze(entries, chains);
  // The driver reads bookmarks for their chains here but must not report the unfinished one, since
  // the bookmark check itself was not asked for.
  EXPECT_EQ(c.findings.count("bookmark-start-without-end"), 0u);
  // A missing key makes at() throw, which fails the test with no separate lookup.
  EXPECT_EQ(c.chains.at("word/header1.xml start p"), 1u);
  // Root elements are not counted, only what lies below them.
  EXPECT_EQ(c.elements.count("hdr"), 0u);
  EXPECT_GE(c.elements.at("p"), 3u);
  debug::Options marks;
  marks.checks = {cli::DebugCheck::Bookmarks};
  const auto b = debug::analyze(entries, marks);
  // The same header bookmark is now reported, and the chains stay empty: the two options work
  // independently although they share one check.
  EXPECT_EQ(b.findings.count("bookmark-start-without-end"), 1u);
  EXPECT_TRUE(b.chains.empty());
}

// Binary mode keeps the zip bytes unchanged on platforms that translate line endings. A file that
// can't be opened reads as an empty string.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Validation's five checks find nothing in documents that real writers made.
TEST(DebugAnalyze, RealWriterDocumentsAreClean) {
  const std::filesystem::path dir = QRV_FIXTURE_DIR;
  debug::Options validation;
  validation.checks = {cli::DebugCheck::Orphans, cli::DebugCheck::Fields, cli::DebugCheck::Bookmarks,
                       cli::DebugCheck::Package, cli::DebugCheck::Structure};
  int seen = 0;
  for (const char* name : {"changes/contract.docx", "changes/contract.modified.docx", "changes/contract.tracked.docx",
                           "changes/table.docx", "changes/table.tracked.docx", "changes/notes.docx",
                           "changes/notes.tracked.docx", "changes/header-lists.docx", "changes/header-lists.tracked.docx",
                           "comments/review.docx"}) {
    const auto entries = entries_of(read_file(dir / name));
    const auto a = debug::analyze(entries, validation);
    // Comparing with an empty list instead of testing for emptiness makes a failure print every
    // row.
    EXPECT_EQ(rows(a.findings), std::vector<std::string>{}) << name;
    ++seen;
  }
  EXPECT_EQ(seen, 10);
}

}  // namespace
