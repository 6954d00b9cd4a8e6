/*
 * Tests the hashing of WordprocessingML blocks by holding each quick way of getting a hash against
 * a slow reference. The reference is a normalised copy of a block, built inside the Dom and then
 * serialised; streamed texts, digests stamped as pt: attributes and digests reused through a memo
 * must agree with it. A typical test parses a body into its own Dom, runs a hashing pass, then
 * reads the stamps back and compares them with a fresh copy or a block hash. The first tests pin
 * the normal form as literal text, and the later ones rest on it.
 */
#include "comparer/input/preprocess.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "comparer/body.h"
#include "namespaces.h"
#include "revision_processor/pipeline.h"
#include "util/sha1.h"
#include "xmllinq/serialize.h"

namespace {

using comparer::DuzAzizazuvSettings;
using comparer_test::parse_body;
namespace pp = comparer::preprocess;
namespace ser = xmllinq::serialize;
using xmllinq::Dom;
using xmllinq::NodeId;

// Spliced in right after the tag name of an expected root, so it starts with a space. Inner
// elements do not repeat it, because the root's declaration is already in scope for them.
const std::string W_DECL = " xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";

// The serialised normalised copy of the first element named local below the body.
std::string copy_text(std::string_view body, std::string_view local = "p",
                      const DuzAzizazuvSettings& s = {},
                      const pp::RelResolver& resolver = pp::null_rel_resolver) {
  Dom dom;
  const auto root = parse_body(dom, body);
  // front() on an empty list is undefined, so a body must hold at least one element of the wanted
  // name.
  const auto block = dom.descendants(root, namespaces::W::name(local)).front();
  // The copy lives in the same Dom as its source and is turned into text before that Dom goes out
  // of scope, so callers get a plain string with no ties to it.
  return ser::serialize_element(dom, pp::clone_block_level_content_for_hashing(dom, block, s, resolver));
}

// Pins the normal form of a paragraph as literal text. If one of these strings changes, the
// digests of such paragraphs change too, and the other tests here, which compare two ways of
// getting the same text, would not notice.
TEST(ComparerPreprocess, NormalisedCopyOfParagraphs) {
  // The expected text is a std::string because W_DECL is joined in at run time, while the bodies
  // can stay literals.
  struct Case {
    const char* body;
    std::string copy;
  };
  // What the cases fix: rsids, paraId, paragraph and run properties and bookmarks drop out, and
  // then the runs "ab" and "cd", told apart by formatting alone, join into one run "abcd". A run
  // of text, tab, text splits into three runs with one child each. An empty w:t stays, but a run
  // left with nothing but properties goes. A comment directly under the paragraph is dropped,
  // while one inside a hyperlink is kept. A space in text comes out as the no-break space C2 A0.
  const std::vector<Case> cases = {
      {"<w:p><w:r><w:t>abcd</w:t></w:r></w:p>", "<w:p" + W_DECL + "><w:r><w:t>abcd</w:t></w:r></w:p>"},
      {"<w:p w:rsidR=\"1\" w14:paraId=\"2\"><w:pPr><w:jc w:val=\"center\"/></w:pPr><w:bookmarkStart "
       "w:id=\"0\"/><w:r><w:rPr><w:b/></w:rPr><w:t>ab</w:t></w:r><w:r><w:rPr><w:i/></w:rPr><w:t "
       "xml:space=\"preserve\">cd</w:t></w:r><w:bookmarkEnd w:id=\"0\"/></w:p>",
       "<w:p" + W_DECL + "><w:r><w:t>abcd</w:t></w:r></w:p>"},
      {"<w:p><w:r><w:t>a</w:t><w:tab/><w:t>b</w:t></w:r></w:p>",
       "<w:p" + W_DECL + "><w:r><w:t>a</w:t></w:r><w:r><w:tab /></w:r><w:r><w:t>b</w:t></w:r></w:p>"},
      {"<w:p/>", "<w:p" + W_DECL + " />"},
      {"<w:p><w:r><w:t></w:t></w:r></w:p>", "<w:p" + W_DECL + "><w:r><w:t></w:t></w:r></w:p>"},
      {"<w:p><w:r><w:footnoteReference w:id=\"3\"/></w:r></w:p>",
       "<w:p" + W_DECL + "><w:r><w:footnoteReference /></w:r></w:p>"},
      {"<w:p><!--c--><w:hyperlink><!--d--><w:r><w:t>x</w:t></w:r></w:hyperlink></w:p>",
       "<w:p" + W_DECL + "><w:hyperlink><!--d--><w:r><w:t>x</w:t></w:r></w:hyperlink></w:p>"},
      {"<w:p><w:r><w:t>a b</w:t></w:r></w:p>",
       "<w:p" + W_DECL + "><w:r><w:t>a\xC2\xA0" "b</w:t></w:r></w:p>"},
      {"<w:p><w:r><w:rPr><w:b/></w:rPr></w:r></w:p>", "<w:p" + W_DECL + " />"},
      {"<w:p><w:r><w:br w:type=\"page\" wp14:anchorId=\"1\" id=\"7\"/></w:r></w:p>",
       "<w:p" + W_DECL + "><w:r><w:br w:type=\"page\" /></w:r></w:p>"},
  };
  // The body is printed on failure, since the cases have no names of their own.
  for (const auto& c : cases) EXPECT_EQ(copy_text(c.body), c.copy) << c.body;
}

TEST(ComparerPreprocess, TextSwitchesInTheCopy) {
  // Upper-casing is a full case mapping, not letter by letter: the sharp s, C3 9F, becomes two
  // letters, so the two spellings meet as STRASSE.
  DuzAzizazuvSettings ci;
  ci.case_insensitive = true;
  // The literal is split before the "e" because a hex escape takes in each hex digit that follows.
  // Unsplit, \x9Fe would be read as one escape and not as the byte 9F and a letter.
  EXPECT_EQ(copy_text("<w:p><w:r><w:t>Stra\xC3\x9F" "e</w:t></w:r></w:p>", "p", ci),
            copy_text("<w:p><w:r><w:t>STRASSE</w:t></w:r></w:p>", "p", ci));
  // The same pair under default settings must differ, which shows that the equality above comes
  // from the switch and not from the normal form.
  EXPECT_NE(copy_text("<w:p><w:r><w:t>Stra\xC3\x9F" "e</w:t></w:r></w:p>"),
            copy_text("<w:p><w:r><w:t>STRASSE</w:t></w:r></w:p>"));
  // Conflating spaces is on by default: the plain space is written as a no-break space, so both
  // texts end up as the same bytes.
  EXPECT_EQ(copy_text("<w:p><w:r><w:t>a b</w:t></w:r></w:p>"),
            copy_text("<w:p><w:r><w:t>a\xC2\xA0" "b</w:t></w:r></w:p>"));
  // With the switch off the two spaces keep their own bytes, and the texts that were equal just
  // above differ.
  DuzAzizazuvSettings keep;
  keep.conflate_spaces = false;
  EXPECT_NE(copy_text("<w:p><w:r><w:t>a b</w:t></w:r></w:p>", "p", keep),
            copy_text("<w:p><w:r><w:t>a\xC2\xA0" "b</w:t></w:r></w:p>", "p", keep));
  // Attribute values keep their spaces.
  EXPECT_NE(copy_text("<w:p><w:hyperlink w:anchor=\"a b\"/></w:p>").find("w:anchor=\"a b\""),
            std::string::npos);
}

// In the expected cell text the grid span carries val without a prefix, although the input has
// w:val. That is part of the normal form, so a streamed writer has to write it the same way to
// reach the same digest.
TEST(ComparerPreprocess, NormalisedCopyOfTablesAndDrawings) {
  // Shared by both tables of the comparison below, so the properties, the grid and the row's rsid
  // are the sole differences, and none of them may count.
  const std::string cell_a = "<w:tc><w:p><w:r><w:t>a</w:t></w:r></w:p></w:tc>";
  // Cell properties: only the grid span counts.
  EXPECT_EQ(copy_text("<w:tbl><w:tr><w:tc><w:tcPr><w:tcW w:w=\"5\"/><w:vMerge/><w:gridSpan "
                      "w:val=\"2\"/></w:tcPr><w:p/></w:tc></w:tr></w:tbl>",
                      "tc"),
            "<w:tc" + W_DECL + "><w:tcPr><w:gridSpan val=\"2\" /></w:tcPr><w:p /></w:tc>");
  EXPECT_EQ(copy_text("<w:tbl><w:tblPr><w:tblW/></w:tblPr><w:tblGrid><w:gridCol/></w:tblGrid><w:tr>" +
                          cell_a + "</w:tr></w:tbl>",
                      "tbl"),
            copy_text("<w:tbl><w:tr w:rsidR=\"9\">" + cell_a + "</w:tr></w:tbl>", "tbl"));
  // Pictures that differ only in their image part copy alike.
  const std::string pic1 =
      "<w:p><w:r><w:drawing><wp:inline><wp:docPr id=\"1\" name=\"P\"/><a:blip r:embed=\"rId5\"/>"
      "</wp:inline></w:drawing></w:r></w:p>";
  // Differs from pic1 in two places, the docPr id and the relationship id. Both have to drop out
  // or be replaced for the two copies to match.
  const std::string pic2 =
      "<w:p><w:r><w:drawing><wp:inline><wp:docPr id=\"2\" name=\"P\"/><a:blip r:embed=\"rId6\"/>"
      "</wp:inline></w:drawing></w:r></w:p>";
  EXPECT_EQ(copy_text(pic1, "drawing"), copy_text(pic2, "drawing"));
  // Without a resolver that knows the part, the relationship id is replaced by a fixed text.
  // Keeping rId5 itself would make the hash depend on how a package happens to number its
  // relationships.
  EXPECT_NE(copy_text(pic1, "drawing").find("r:embed=\"NULL Relationship\""), std::string::npos);
  // With the part digests at hand, a replaced image counts.
  const auto by_part = pp::digest_rel_resolver({{"rId5", "sha1:aaaa"}, {"rId6", "sha1:bbbb"}});
  // The equality above, under the null resolver, shows that nothing else in the two drawings
  // counts, so this difference can come from the two digests alone.
  EXPECT_NE(copy_text(pic1, "drawing", {}, by_part), copy_text(pic2, "drawing", {}, by_part));
  // Namespace declarations and a14 elements are left out.
  EXPECT_EQ(copy_text("<w:p><w:r><w:pict xmlns:x=\"urn:x\"><a14:useLocalDpi/></w:pict></w:r></w:p>",
                      "pict"),
            "<w:pict" + W_DECL + " />");
}

// Three paragraphs hold the same text "a": the first is marked on the paragraph, the second not at
// all, the third on its run. Without a salt their normalised texts would match and the hashes
// could not tell deleted content from kept content.
TEST(ComparerPreprocess, PreDeletedContentIsSalted) {
  Dom dom;
  const auto root = parse_body(dom, "<w:p pt:PreDelete=\"orig\"><w:r><w:t>a</w:t></w:r></w:p>"
                                    "<w:p><w:r><w:t>a</w:t></w:r></w:p>"
                                    "<w:p><w:r pt:PreDelete=\"orig\"><w:t>a</w:t></w:r></w:p>");
  const auto ps = dom.elements(root, namespaces::W::p());
  // Here the salt is seen directly on the copy; the hashing pass below shows its effect on the
  // digests.
  const auto copy = pp::clone_block_level_content_for_hashing(dom, ps[0], {});
  EXPECT_EQ(dom.attribute(copy, namespaces::PT::name("PreDeleteSalt")),
            std::optional<std::string_view>("1"));
  pp::add_sha1_hash_to_block_level_content(dom, root, {});
  // Dereferences the optional without a check, so it must be called after the hashing pass and for
  // paragraphs that the pass stamps.
  const auto h = [&](int i) { return std::string(*dom.attribute(ps[i], namespaces::PT::sha1_hash())); };
  // The three comparisons cover each pair: a mark on the paragraph, a mark on the run and no mark
  // at all must give three different hashes.
  EXPECT_NE(h(0), h(1));
  EXPECT_NE(h(2), h(1));
  EXPECT_NE(h(2), h(0));
}

// Checks the small text functions that the streamed writers are made of. Each must write byte for
// byte what the serializer writes, because a single different byte changes the whole digest.
TEST(ComparerPreprocess, StreamedTextPieces) {
  // The ampersand from the input is escaped once and the ampersands of the new entities are not
  // escaped again.
  EXPECT_EQ(pp::escape_xml_attr("a\"&<>b"), "a&quot;&amp;&lt;&gt;b");
  EXPECT_EQ(pp::escape_xml_attr("plain"), "plain");
  std::string out;
  pp::emit_open_root(out, "tr");
  // The root opens with the same declaration in the same place as a serialised copy, otherwise no
  // streamed text could equal one.
  EXPECT_EQ(out, "<w:tr" + W_DECL + ">");
  // Texts written as they stand or escaped, each as the serializer writes
  // it: no-break spaces (what conflated spaces are) in and across words of
  // eight bytes, a lone lead byte at the end, another scalar after the same
  // lead byte, markup and a carriage return late in the text.
  std::vector<std::string> escaped_cases = {
      "a\xC2\xA0" "b\xC2\xA0" "cdefghij\xC2\xA0k",
      "abcdefg\xC2\xA0" "hijklmnop",
      "abcdefg\xC2",
      "abcdefgh\xC2\xA9 x",
      "long enough\xC2\xA0text then <b> & more",
      "line\tend\nnext\xC2\xA0\rlast",
  };
  // Each mark at every place of the sixteen- and eight-byte blocks a text
  // is told in, in texts of plain bytes and of no-break spaces.
  for (const std::string mark : {"\xC2\xA0", "\xC2", "\xA0", "\xC2\xC2\xA0", "\xC2\xA0\xA0", "\xC2\xA9", "&", ">",
                                 "\r", "\x01", "\x7F", "\t", "\n"}) {
    // The offsets 0 to 34 carry a mark through two blocks of sixteen bytes and into the next. With
    // 13 marks and three texts for each offset, the two loops add 13 * 35 * 3 = 1365 texts to the
    // six above.
    for (std::size_t at = 0; at <= 34; ++at) {
      // The tail is 36 - at bytes, so it never falls below two and the unsigned subtraction cannot
      // wrap.
      escaped_cases.push_back(std::string(at, 'a') + mark + std::string(36 - at, 'b'));
      std::string spaced;
      // Eighteen pieces, of which number at / 2 is the mark, so each pair of offsets puts the mark
      // on the same piece with another filler. For at = 5 the filler is the bare two-byte space
      // and the mark starts at byte 4; for at = 4 the filler is three bytes and the mark starts at
      // byte 6.
      for (std::size_t k = 0; k < 18; ++k) spaced += k == at / 2 ? mark : std::string(at % 2 ? "\xC2\xA0" : "x\xC2\xA0");
      escaped_cases.push_back(spaced);
      // The mark ends the text here, so a lone lead byte has nothing after it and a reader that
      // looks ahead must stop at the end.
      escaped_cases.push_back(std::string(at, 'a') + mark);
    }
  }
  for (const std::string& text : escaped_cases) {
    std::string written;
    // Appends to its argument, so the string has to start out empty for the comparison below.
    pp::append_text_escaped(written, text);
    ser::StringXmlBuf expected;
    // The serializer's own escaping is the reference; no expected bytes are written by hand.
    ser::write_escape_text(expected, text);
    EXPECT_EQ(written, expected.out) << text;
  }
  // Three sides of the rule: a known rsid name in the w namespace counts, an unknown name that
  // merely starts with rsid does not, and a known name without the namespace does not either.
  EXPECT_TRUE(pp::is_rsid_attr(namespaces::W::name("rsidRDefault")));
  EXPECT_FALSE(pp::is_rsid_attr(namespaces::W::name("rsidFoo")));
  EXPECT_FALSE(pp::is_rsid_attr(xmllinq::XName::get("rsidR", "")));
  // Space, tab, the no-break space and the ideographic space U+3000 are removed. The zero width
  // space U+200B, E2 80 8B, stays, because Unicode does not class it as white space.
  EXPECT_EQ(pp::whitespace_invariant_for_hash("a \t\xC2\xA0\xE3\x80\x80" "b\xE2\x80\x8B"),
            "ab\xE2\x80\x8B");
  // White space at either end, none, only white space, and ill-formed bytes
  // (kept as they stand, each read as one scalar that is not white space).
  const std::vector<std::pair<std::string, std::string>> white_space_cases = {
      {" a b ", "ab"},
      {"ab", "ab"},
      {"", ""},
      {" \t\r\n\xC2\x85\xE2\x80\xA8\xE2\x80\xAF", ""},
      {"\x80 \xC2", "\x80\xC2"},
      {"\xE2\x80 x\xE2\x80\x80y", "\xE2\x80xy"},
      {"\xC3\xA9 \xF0\x9F\x98\x80\xE3\x80\x80.", "\xC3\xA9\xF0\x9F\x98\x80."},
      // Long texts: white space at each place of the eight-byte words they
      // are read in, whole words of it, and scalars past ASCII among them.
      {"abcdefg hijklmno\tpqrstuvw\x0b\x0cxyz  0123456789 ", "abcdefghijklmnopqrstuvwxyz0123456789"},
      {"        x        ", "x"},
      {"1234567 ", "1234567"},
      {" 1234567", "1234567"},
      {"\r\n\r\n\r\n\r\nabcdefgh", "abcdefgh"},
      {"abcdefgh\xC2\xA0ijklmnop qrstu\xE2\x80\x99s x", "abcdefghijklmnopqrstu\xE2\x80\x99sx"},
  };
  // Bad bytes must not swallow their neighbours. In "\xE2\x80 x" the cut-off sequence is followed
  // by a real space: the space goes, the two bytes stay, and the later E2 80 80, a complete
  // U+2000, is removed as white space.
  for (const auto& [text, kept] : white_space_cases)
    EXPECT_EQ(pp::whitespace_invariant_for_hash(text), kept) << text;
  // Both changes in one call, and both change the length: the sharp s turns into two letters and
  // the one-byte space into two bytes, so 9 bytes come in and 10 go out.
  EXPECT_EQ(pp::apply_text_transform("stra\xC3\x9F" "e x", true, true), "STRASSE\xC2\xA0X");
}

// The simple stream may refuse a block but may not write it wrongly. An empty result sends the
// caller to the copy, so these cases fix where the border between the two runs.
TEST(ComparerPreprocess, StreamDeclinesWhatItCannotWrite) {
  // The flag says whether the stream gives a text at all; whether that text is right is checked by
  // check_story.
  struct Case {
    const char* body;
    bool simple;
  };
  // The same w:br passes with wp14:anchorId, which the normal form drops, and is refused with
  // w14:foo, which it does not know as droppable. Properties and bookmarks pass because they leave
  // no trace in the copy. Hyperlinks are refused by this stream and have their own,
  // stream_linked_paragraph.
  const std::vector<Case> cases = {
      {"<w:p><w:r><w:t>a</w:t></w:r><w:r><w:t>b</w:t></w:r></w:p>", true},
      {"<w:p><w:pPr/><w:bookmarkStart/><w:bookmarkEnd/></w:p>", true},
      {"<w:p><w:r><w:br w:type=\"page\" wp14:anchorId=\"1\"/></w:r></w:p>", true},
      {"<w:p><w:r><w:br w14:foo=\"1\"/></w:r></w:p>", false},
      {"<w:p w14:foo=\"1\"/>", false},
      {"<w:p><w:hyperlink/></w:p>", false},
      {"<w:p><w:ins><w:r><w:t>a</w:t></w:r></w:ins></w:p>", false},
      {"<w:p><w:fldSimple/></w:p>", false},
      {"<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r></w:p>", false},
      {"<w:p><w:r><w:drawing/></w:r></w:p>", false},
      {"<w:p><w:commentRangeStart w:id=\"1\"/></w:p>", false},
      {"<w:p><w:sdt/></w:p>", false},
      {"<w:p><w:r><w:tab>x</w:tab></w:r></w:p>", false},
      {"<w:p pt:PreDelete=\"orig\"/>", false},
      {"<w:p><w:r><w:t>a<w:b/></w:t></w:r></w:p>", false},
  };
  for (const auto& c : cases) {
    Dom dom;
    const auto root = parse_body(dom, c.body);
    const auto p = dom.elements(root)[0];
    // Default settings with white space kept; has_value() alone is compared, against the flag of
    // the case.
    EXPECT_EQ(pp::stream_simple_paragraph(dom, p, {}, false).has_value(), c.simple) << c.body;
  }
  Dom dom;
  // Two tables that look simple from outside: the first hides a content control in its second
  // cell, the second a pre-deleted paragraph. Either must make the whole table decline, however
  // deep it sits.
  const auto root = parse_body(
      dom, "<w:tbl><w:tr><w:tc><w:p/></w:tc><w:tc><w:sdt><w:sdtContent><w:p/></w:sdtContent></w:sdt>"
           "</w:tc></w:tr></w:tbl><w:tbl pt:Unid=\"1\"><w:tr><w:tc><w:p pt:PreDelete=\"orig\"/></w:tc>"
           "</w:tr></w:tbl>");
  const auto tbls = dom.elements(root);
  EXPECT_FALSE(pp::try_stream_hash_simple_table_or_tr(dom, tbls[0], {}, false));
  EXPECT_FALSE(pp::try_stream_hash_simple_table_or_tr(dom, tbls[1], {}, false));
  // The body is neither a table nor a row, so it is declined whatever it holds.
  EXPECT_FALSE(pp::try_stream_hash_simple_table_or_tr(dom, root, {}, false));
}

// ---- The differential test: streamed text == serialised copy ----

struct Counts {
  // Paragraphs, tables, rows and cells that the simple streams wrote; each table, row and cell is
  // tried on its own as well as within what encloses it.
  int accepted = 0;
  // Blocks that a simple stream refused. A paragraph with a link can count here and under linked
  // too, because both streams are tried on it.
  int declined = 0;
  int linked = 0;  // paragraphs the linked-paragraph text wrote
};

// Walks every element below root and, for each paragraph, table, row and cell, holds the streamed
// text against the serialised copy. The Dom is not const because the copies are built in it and
// their texts may be changed. With ws set, both sides leave white space out of the texts.
void check_story(Dom& dom, NodeId root, const DuzAzizazuvSettings& s, bool ws, Counts& counts,
                 const std::string& label,
                 const pp::RelResolver& resolver = pp::null_rel_resolver) {
  // The reference side. The structure flag picks between the full serialisation and the structure
  // text; both start from the same kind of copy.
  auto copy_serialised = [&](NodeId block, bool structure) {
    const auto copy = pp::clone_block_level_content_for_hashing(dom, block, s, resolver);
    // The copy comes with its white space, so the texts are stripped afterwards, node by node. The
    // streams do this while they write, which is the step that could go wrong.
    if (ws) {
      // The nodes are listed first and changed after, so the walk does not run over a tree that is
      // being edited.
      std::vector<NodeId> all;
      dom.walk_descendant_nodes(copy, all);
      for (auto id : all)
        if (dom.node(id).is_text())
          dom.set_text_value(id, pp::whitespace_invariant_for_hash(*dom.text_value(id)));
    }
    if (!structure) return ser::serialize_element(dom, copy);
    ser::StringXmlBuf buf;
    // Starts from zero for each block, as does the scope, so the structure text of a block does
    // not depend on the blocks checked before it.
    std::uint64_t counter = 0;
    ser::emit_structure(dom, copy, ser::Scope::root(), counter, buf);
    return buf.out;
  };
  for (NodeId e : dom.descendants(root)) {
    const auto& name = dom.name_ref(e);
    if (name == namespaces::W::p()) {
      // An empty result is not a failure, it is merely counted. When there is a text it must equal
      // the copy exactly.
      if (auto streamed = pp::stream_simple_paragraph(dom, e, s, ws)) {
        ++counts.accepted;
        EXPECT_EQ(*streamed, copy_serialised(e, false)) << label;
      } else {
        ++counts.declined;
      }
      // Tried whether or not the simple stream took the paragraph. It is given the resolver
      // because a link's target is part of its text.
      if (auto linked = pp::stream_linked_paragraph(dom, e, s, ws, resolver)) {
        ++counts.linked;
        EXPECT_EQ(*linked, copy_serialised(e, false)) << label;
      }
    } else if (name == namespaces::W::tbl() || name == namespaces::W::tr() ||
               name == namespaces::W::tc()) {
      // One pass yields a pair: first the content text, then the structure text, each checked
      // against its own form of the copy. No resolver is passed along; the one caller that hands
      // check_story a resolver uses a body without tables.
      if (auto texts = pp::stream_simple_table_or_tr_texts(dom, e, s, ws)) {
        ++counts.accepted;
        EXPECT_EQ(texts->first, copy_serialised(e, false)) << label;
        EXPECT_EQ(texts->second, copy_serialised(e, true)) << label;
      } else {
        ++counts.declined;
      }
    }
    // Besides the texts, the digest taken straight from the source is checked, and for declined
    // blocks too, since block_sha1_from_source has to answer for any of these four names.
    if (name == namespaces::W::p() || name == namespaces::W::tbl() || name == namespaces::W::tr() ||
        name == namespaces::W::tc()) {
      const auto copy = pp::clone_block_level_content_for_hashing(dom, e, s, resolver);
      // The copy made here keeps its white space, so it can serve as reference for the plain hash
      // alone.
      if (!ws) {
        EXPECT_EQ(pp::block_sha1_from_source(dom, e, s, false, resolver),
                  ser::serialize_element_sha1_hex(dom, copy))
            << label;
      }
    }
  }
}

// Cases the fixtures may not hold: attribute values with quotes, a tab and a line feed, a carriage
// return in text, empty and blank texts, and a control character. The line with C3 9F also has the
// ligature U+FB03, the dotless i and U+03B0, whose upper case differs in length or form. Comments,
// loose text and properties inside a w:t follow, then nested tables, rows and cells in content
// controls, and empty rows and cells.
const char* const EDGE_BODY =
    "<w:p w:rsidR=\"00A1\" w14:paraId=\"1A\" w14:textId=\"2B\" w:customA=\"q&quot;&amp;&#9;t&#10;n\" "
    "plain=\"x&lt;y&gt;\"><w:r><w:t xml:space=\"preserve\"> a&lt;&amp;&gt;\"'&#13;\t </w:t></w:r></w:p>"
    "<w:p><w:r><w:t>a</w:t><w:lastRenderedPageBreak/><w:t>b</w:t><w:br w:type=\"page\" "
    "wp14:anchorId=\"1\" id=\"3\" ObjectID=\"x\" w:clear=\"all\"/><w:cr/><w:softHyphen/>"
    "<w:noBreakHyphen/><w:t></w:t></w:r><w:r><w:t xml:space=\"preserve\">   </w:t></w:r></w:p>"
    "<w:p><w:r><w:t>Stra\xC3\x9F" "e \xEF\xAC\x83 \xC4\xB1 \xCD\x85 \xCE\xB0 \xC2\xA0\xE3\x80\x80x</w:t>"
    "</w:r></w:p>"
    "<w:p><w:r><w:t>a<!--c-->b</w:t></w:r>text<w:r>tail<w:t>c</w:t></w:r></w:p>"
    "<w:p><w:r><w:t>x&#1;y</w:t></w:r></w:p>"
    "<w:p><w:r><w:t xml:space=\"preserve\">a long plain text with a\ttab and a&#10;line feed</w:t></w:r>"
    "<w:r><w:t>sixteen plain bytes, then &amp;</w:t></w:r></w:p>"
    "<w:p><w:r><w:t>a<w:rPr>hidden</w:rPr><w:bookmarkStart/>b</w:t></w:r></w:p>"
    "<w:p xmlns:x=\"urn:x\" x:foo=\"1\"/>"
    "<w:tbl><w:tblPr/><w:tblGrid/><w:tr><w:trPr/><w:tc><w:tcPr><w:gridSpan w:val=\"2\"/><w:gridSpan/>"
    "</w:tcPr><w:bookmarkStart/><w:p><w:r><w:t>c1</w:t></w:r></w:p></w:tc><w:tc><w:tcPr/><w:p/>"
    "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>nested</w:t></w:r></w:p></w:tc></w:tr><w:tr/></w:tbl>"
    "</w:tc><w:tc/></w:tr><w:sdt><w:sdtPr/><w:sdtContent><w:tr><w:tc><w:p><w:r><w:t>in sdt</w:t>"
    "</w:r></w:p></w:tc></w:tr></w:sdtContent></w:sdt><w:tr><w:sdt><w:sdtContent><w:tc><w:p/>"
    "</w:tc></w:sdtContent></w:sdt></w:tr><w:tr/></w:tbl>"
    "<w:tbl><w:tr><w:tc><a14:x/><w:p w:rsidRDefault=\"1\"><w:r><w:t>z</w:t></w:r></w:p></w:tc></w:tr>"
    "</w:tbl>";

// Paragraphs whose texts put each kind of space, a no-break space, a markup
// character and a letter past ASCII at every place in and across the
// eight-byte words the texts are read in.
std::string word_edge_body() {
  // Eight marks at 17 leads each make 136 paragraphs.
  std::string body;
  for (const char* mark : {" ", "  ", "\t", "\xC2\xA0", " \xC2\xA0 ", "&amp;", "\xE2\x80\x99", "&#10;"}) {
    // Leads 0 to 16 move the mark through two whole words of eight bytes and to the start of a
    // third.
    for (std::size_t lead = 0; lead < 17; ++lead) {
      // For a one-byte mark and lead 3 the text is three a's, the mark, fourteen b's, the mark
      // again and "c d". The first mark wanders with the lead while the second stays at byte 18,
      // and the b's never run out because 17 - lead is at least 1.
      const std::string text = std::string(lead, 'a') + mark + std::string(17 - lead, 'b') + mark + "c d";
      // The second run starts with the mark, so white space also stands where two runs meet. Its
      // tail has lead % 9 letters, so at leads 0 and 9 the run holds nothing but the mark.
      body += "<w:p><w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r><w:r><w:t>" + mark +
              std::string(lead % 9, 'e') + "</w:t></w:r></w:p>";
    }
  }
  return body;
}

// The settings the streamed texts are checked under: plain, case-insensitive
// and with spaces kept apart from non-breaking ones.
std::vector<const DuzAzizazuvSettings*> text_settings() {
  // Function statics, because the function hands out pointers: they stay valid for the rest of the
  // program, and the three objects are built once.
  static const DuzAzizazuvSettings plain;
  // Built by a lambda called on the spot, so one field can be set and the object still be const.
  static const DuzAzizazuvSettings ci = [] {
    DuzAzizazuvSettings s;
    s.case_insensitive = true;
    return s;
  }();
  static const DuzAzizazuvSettings raw = [] {
    DuzAzizazuvSettings s;
    s.conflate_spaces = false;
    return s;
  }();
  return {&plain, &ci, &raw};
}

// Paragraphs with hyperlinks: what the linked-paragraph text writes, and
// what it leaves to the copy.
const char* const LINK_BODY =
    "<w:p w:rsidR=\"1\"><w:r><w:t>see </w:t></w:r><w:r><w:t xml:space=\"preserve\">the </w:t></w:r>"
    "<w:hyperlink r:id=\"rId5\" w:history=\"1\" id=\"7\"><w:r><w:rPr><w:b/>"
    "</w:rPr><w:t xml:space=\"preserve\"> A &amp; b </w:t><w:tab w:val=\"x\"/><w:t/></w:r>"
    "<w:bookmarkStart w:id=\"0\"/><w:r><w:t>c</w:t><w:t>d</w:t></w:r><w:r/></w:hyperlink>"
    "<w:r><w:t>tail</w:t><w:br/></w:r><w:hyperlink w:anchor=\"_Toc1\"><w:r><w:t>in</w:t></w:r>"
    "</w:hyperlink><w:hyperlink r:id=\"rId9\"/><w:hyperlink r:id=\"rIdMissing\"><w:r><w:t>m</w:t>"
    "</w:r></w:hyperlink></w:p>"
    "<w:p><w:hyperlink r:id=\"rId5\" pt:RelContent=\"stamped &quot;x&quot;\"><w:r><w:t>s</w:t></w:r>"
    "</w:hyperlink></w:p>"
    "<w:p><w:hyperlink r:id=\"rId5\"><w:r><w:lastRenderedPageBreak/><w:t>Stra\xC3\x9F" "e  x</w:t>"
    "<w:noBreakHyphen w:rsidR=\"3\"/></w:r></w:hyperlink><w:r><w:t>after</w:t></w:r></w:p>"
    "<w:p><w:hyperlink r:id=\"rId5\">loose<w:r><w:t>x</w:t></w:r></w:hyperlink></w:p>"
    "<w:p><w:hyperlink r:id=\"rId5\"><w:r><w:t>a<!--c-->b</w:t></w:r></w:hyperlink></w:p>"
    "<w:p><w:hyperlink r:id=\"rId5\"><w:r><w:bookmarkStart/><w:t>x</w:t></w:r></w:hyperlink></w:p>"
    "<w:p><w:hyperlink r:id=\"rId5\"><w:hyperlink><w:r><w:t>x</w:t></w:r></w:hyperlink></w:hyperlink>"
    "</w:p>"
    "<w:p><w:hyperlink r:id=\"rId5\" w14:x=\"1\"><w:r><w:t>x</w:t></w:r></w:hyperlink></w:p>"
    "<w:p><w:hyperlink r:id=\"rId5\"><w:r><w:t w14:q=\"1\">x</w:t></w:r></w:hyperlink></w:p>"
    "<w:p><w:hyperlink r:id=\"rId5\"><w:r><w:footnoteReference w:id=\"1\"/></w:r></w:hyperlink>"
    "</w:p>"
    "<w:p><w:hyperlink r:id=\"rId5\"><w:r><w:t>x</w:t></w:r></w:hyperlink><w:fldSimple/></w:p>"
    "<w:p><w:hyperlink r:id=\"rId5\"><w:r pt:PreDelete=\"orig\"><w:t>x</w:t></w:r></w:hyperlink>"
    "</w:p>";

// The body has twelve paragraphs. Links, plain runs beside them, a link with no runs and a
// relationship id that the resolver does not list are written; loose text, a comment, a nested
// link, w14 attributes, a note reference, a field or a pre-deleted run must each lead to a
// decline.
TEST(ComparerPreprocess, LinkedParagraphTextEqualsTheCopy) {
  // The address holds an ampersand and quotes on purpose, so the resolved target has to be escaped
  // as an attribute value just as the serializer would.
  const pp::RelResolver resolver = pp::digest_rel_resolver(
      {{"rId5", "external:https://example.com/?a=1&b=\"2\""}, {"rId9", "part:abc"}});
  Counts counts;
  for (const auto* s : text_settings()) {
    for (bool ws : {false, true}) {
      Dom dom;
      check_story(dom, parse_body(dom, LINK_BODY), *s, ws, counts, "link body", resolver);
      // The first three paragraphs are written; the rest hold what only the
      // copy writes.
      Dom again;
      // Parsed anew because check_story has built its copies in the first Dom.
      const auto ps = again.elements(parse_body(again, LINK_BODY));
      // Checked one by one, as the total below would not show one paragraph wrongly taken and
      // another wrongly refused.
      for (std::size_t i = 0; i < ps.size(); ++i)
        EXPECT_EQ(pp::stream_linked_paragraph(again, ps[i], *s, ws, resolver).has_value(), i < 3)
            << i;
    }
  }
  // Three written paragraphs, times three settings, times two white space modes, make 18.
  EXPECT_EQ(counts.linked, 18);
}

// Runs the differential check over 17 fixture stories and the two made-up bodies, under three
// settings with and without white space, so each story is checked six times.
TEST(ComparerPreprocess, StreamedTextEqualsTheCopyOverTheFixtureCorpus) {
  std::vector<std::pair<std::string, std::string>> corpus;
  for (const char* stem : {"contract", "contract.modified", "contract.tracked", "table",
                           "table.modified", "table.tracked", "notes", "notes.modified",
                           "notes.tracked", "header-lists", "header-lists.modified",
                           "header-lists.tracked", "review", "review.modified"}) {
    const std::string name = std::string("comparer/") + stem + ".document.xml";
    corpus.emplace_back(name, comparer_test::read_fixture(name));
    // Stops the test at once: an empty story would leave nothing to compare and the loop over it
    // would prove nothing.
    ASSERT_FALSE(corpus.back().second.empty()) << name;
  }
  for (const char* notes : {"notes.footnotes", "notes.endnotes", "review.footnotes"}) {
    const std::string name = std::string("comparer/") + notes + ".xml";
    corpus.emplace_back(name, comparer_test::read_fixture(name));
  }
  Counts counts;
  for (const auto* s : text_settings()) {
    for (bool ws : {false, true}) {
      for (const auto& [name, text] : corpus) {
        Dom dom;
        check_story(dom, comparer_test::parse_root(dom, text), *s, ws, counts, name);
      }
      // The made-up bodies go through the same six rounds, each in a Dom of its own, and add to
      // the same counts.
      Dom dom;
      check_story(dom, parse_body(dom, EDGE_BODY), *s, ws, counts, "edge body");
      Dom words;
      check_story(words, parse_body(words, word_edge_body()), *s, ws, counts, "word edges");
    }
  }
  // Floors, not exact numbers, so the fixtures can change a little. They make sure that both
  // outcomes were met often; with few accepted blocks the equalities would have been checked
  // hardly anywhere.
  EXPECT_GT(counts.accepted, 300);
  EXPECT_GT(counts.declined, 50);
}

// ---- Block-level hashing ----

std::string attr(const Dom& dom, NodeId e, const xmllinq::XName& n) {
  // A missing attribute reads as "-", which no hash of 40 hex digits can equal. Two missing ones
  // do equal each other, so a bare EXPECT_EQ of two stamps does not prove that either was written.
  auto v = dom.attribute(e, n);
  return v ? std::string(*v) : std::string("-");
}

// Every pt: attribute below root, as name=value in document order.
std::vector<std::string> pt_attributes(const Dom& dom, NodeId root) {
  std::vector<std::string> out;
  // Filtered by namespace and not by name, so a stamp that one pass writes and another does not
  // shows up as a difference in the list.
  for (NodeId e : dom.descendants(root))
    for (const auto& [n, v] : dom.attributes(e))
      if (n.ns() == namespaces::PT::URI) out.push_back(std::string(n.local()) + "=" + v);
  return out;
}

// Against the first table, the second differs in text, the third has one more row and the fourth a
// grid span. The closing paragraph holds two objects that differ in ProgID, a drawing and
// alternate content.
TEST(ComparerPreprocess, StoryStampsBlockAndStructureHashes) {
  Dom dom;
  const auto root = parse_body(
      dom,
      "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>a</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"
      "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>b</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"
      "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>a</w:t></w:r></w:p></w:tc></w:tr><w:tr><w:tc><w:p><w:r>"
      "<w:t>a</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"
      "<w:tbl><w:tr><w:tc><w:tcPr><w:gridSpan w:val=\"2\"/></w:tcPr><w:p><w:r><w:t>a</w:t></w:r>"
      "</w:p></w:tc></w:tr></w:tbl>"
      "<w:p><w:r><w:drawing><wp:inline/></w:drawing><w:object><o:OLEObject r:id=\"rId1\" "
      "ProgID=\"A\"/></w:object><w:object><o:OLEObject r:id=\"rId1\" ProgID=\"B\"/></w:object>"
      "</w:r><mc:AlternateContent><mc:Choice Requires=\"wps\"/></mc:AlternateContent></w:p>");
  pp::add_sha1_hash_to_block_level_content(dom, root, {});
  const auto pt_sha = namespaces::PT::sha1_hash();
  const auto pt_struct = namespaces::PT::structure_sha1_hash();
  // The story root is the frame of the pass and not a block, so it is left unstamped.
  EXPECT_EQ(attr(dom, root, pt_sha), "-");
  const auto tbls = dom.elements(root, namespaces::W::tbl());
  // The structure hash leaves text out: "a" and "b" in the same grid give one structure but two
  // content hashes.
  EXPECT_EQ(attr(dom, tbls[0], pt_struct), attr(dom, tbls[1], pt_struct));
  EXPECT_NE(attr(dom, tbls[0], pt_sha), attr(dom, tbls[1], pt_sha));
  // One more row changes the structure even though each cell reads the same, and so does the grid
  // span in the next check.
  EXPECT_NE(attr(dom, tbls[0], pt_struct), attr(dom, tbls[2], pt_struct));
  EXPECT_NE(attr(dom, tbls[0], pt_struct), attr(dom, tbls[3], pt_struct));
  const auto tc = dom.descendants(tbls[0], namespaces::W::tc()).front();
  // SHA-1 as hex is 40 digits, so the size tells a real stamp from the "-" of a missing one.
  EXPECT_EQ(attr(dom, tc, pt_sha).size(), 40u);
  // Cells carry a content hash but no structure hash; tables and rows carry both.
  EXPECT_EQ(attr(dom, tc, pt_struct), "-");
  const auto tr = dom.descendants(tbls[0], namespaces::W::tr()).front();
  EXPECT_EQ(attr(dom, tr, pt_struct).size(), 40u);
  // Whole atoms that are not blocks carry their own hash, so a changed
  // embedded object or alternate content counts.
  const auto objects = dom.descendants(root, namespaces::W::object());
  EXPECT_EQ(attr(dom, objects[0], pt_sha).size(), 40u);
  EXPECT_NE(attr(dom, objects[0], pt_sha), attr(dom, objects[1], pt_sha));
  EXPECT_EQ(attr(dom, dom.descendants(root, namespaces::MC::name("AlternateContent"))[0], pt_sha).size(),
            40u);
  EXPECT_EQ(attr(dom, dom.descendants(root, namespaces::W::drawing())[0], pt_sha).size(), 40u);
  // A second run gives the same values.
  const std::string before = attr(dom, tbls[2], pt_sha);
  // The first run has left its digests on the source as attributes. If the copy took them over,
  // the text to hash would now be different and so would the result.
  pp::add_sha1_hash_to_block_level_content(dom, root, {});
  EXPECT_EQ(attr(dom, tbls[2], pt_sha), before);
}

TEST(ComparerPreprocess, BlocksInsideCopiedBlocksHashAsTheirOwnCopies) {
  // Text boxes, pictures, objects and tables the stream declines, inside
  // paragraphs copied whole and some marked for pre-deletion: every block
  // takes the hashes of its own copy.
  const std::string box =
      "<w:pict><v:shape style=\"w\" id=\"s1\" o:spid=\"x\"><v:textbox><w:txbxContent><w:p><w:r><w:t>in box</w:t>"
      "</w:r></w:p><w:tbl><w:tr><w:tc><w:p><w:r><w:drawing><wp:inline><wp:docPr id=\"1\" name=\"P\"/>"
      "</wp:inline></w:drawing></w:r></w:p></w:tc></w:tr></w:tbl></w:txbxContent></v:textbox></v:shape></w:pict>";
  // The same box is used in a plain paragraph, in a paragraph with pre-deleted runs and in a table
  // cell, so equal blocks are hashed in different surroundings.
  const std::string body =
      "<w:p><w:r><w:t>Box</w:t></w:r><w:r>" + box + "</w:r></w:p>"
      "<w:p><w:r pt:PreDelete=\"orig\">" + box + "</w:r><w:r><w:pict pt:PreDelete=\"orig\"><v:shape><v:textbox>"
      "<w:txbxContent><w:p pt:PreDelete=\"orig\"><w:r><w:t>x</w:t></w:r></w:p></w:txbxContent></v:textbox>"
      "</v:shape></w:pict></w:r></w:p>"
      "<w:p><w:r><w:object><o:OLEObject r:id=\"rId1\"/></w:object></w:r><mc:AlternateContent><mc:Choice "
      "Requires=\"wps\"><w:drawing><wp:anchor/></w:drawing></mc:Choice></mc:AlternateContent></w:p>"
      "<w:tbl><w:tr><w:tc><w:p><w:r>" + box + "</w:r></w:p></w:tc></w:tr></w:tbl>";
  Dom dom;
  const auto root = parse_body(dom, body);
  pp::add_sha1_hash_to_block_level_content(dom, root, {});
  std::size_t checked = 0;
  for (NodeId e : dom.descendants(root)) {
    // Looks at every element and lets the stamp decide, so the test holds whatever names the pass
    // chooses to stamp.
    const auto own = dom.attribute(e, namespaces::PT::sha1_hash());
    if (!own) continue;
    ++checked;
    // The copy is made from the inner block itself, as if it stood alone. A hash cut out of the
    // enclosing block's copy has to match it, salt included.
    const auto copy = pp::clone_block_level_content_for_hashing(dom, e, {});
    EXPECT_EQ(*own, ser::serialize_element_sha1_hex(dom, copy)) << dom.name_ref(e).local();
    if (const auto structure = dom.attribute(e, namespaces::PT::structure_sha1_hash())) {
      EXPECT_EQ(*structure, ser::structure_sha1_hex(dom, copy)) << dom.name_ref(e).local();
    }
  }
  // Fixes the number of stamps, since an element that the pass forgot would simply be skipped by
  // the loop.
  EXPECT_EQ(checked, 37u);
}

TEST(ComparerPreprocess, RowsAndCellsHashedWithTheirTableHashAsOnTheirOwn) {
  // Rows and cells take their hashes from the text of the table streamed
  // whole: each the same as the block streamed on its own.
  const std::string body =
      "<w:tbl><w:tr><w:tc><w:tcPr><w:gridSpan w:val=\"2\"/></w:tcPr><w:p><w:r><w:t>a &lt; b</w:t></w:r></w:p></w:tc>"
      "<w:tc/><w:tc><w:tbl><w:tr><w:tc><w:p><w:r><w:t>inner</w:t></w:r></w:p></w:tc></w:tr></w:tbl><w:p/></w:tc></w:tr>"
      "<w:sdt><w:sdtContent><w:tr><w:tc><w:p><w:r><w:t>in control</w:t></w:r></w:p></w:tc></w:tr></w:sdtContent></w:sdt>"
      "<w:tr/></w:tbl>"
      // A table the stream declines: its rows and cells still get theirs.
      "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>ok</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:drawing/></w:r></w:p></w:tc></w:tr></w:tbl>";
  Dom dom;
  const auto root = parse_body(dom, body);
  // Stamps the rows and cells as part of their tables; the loop below then hashes each of them
  // alone.
  pp::add_sha1_hash_to_block_level_content(dom, root, {});
  std::size_t checked = 0;
  for (NodeId e : dom.descendants_any(root, {namespaces::W::tr(), namespaces::W::tc()})) {
    const auto own = pp::try_stream_hash_simple_table_or_tr(dom, e, {}, false);
    // A row or cell that declines on its own has nothing to compare with here.
    if (!own) continue;
    ++checked;
    EXPECT_EQ(attr(dom, e, namespaces::PT::sha1_hash()), own->first);
    // Cells are left out because their structure hash is not stored.
    if (dom.name_is(e, namespaces::W::tr())) {
      EXPECT_EQ(attr(dom, e, namespaces::PT::structure_sha1_hash()), own->second);
    }
  }
  // The first table gives 9: three direct rows, the one in the content control included, and one
  // nested row, with three, one and one cells. The second gives just the cell reading "ok", since
  // the drawing makes its cell and thus its row decline.
  EXPECT_EQ(checked, 10u);
  // The correlated hashes of a table and its rows, white space left out.
  Dom self;
  const auto story = parse_body(self, "<w:tbl pt:Unid=\"1\"><w:tr pt:Unid=\"2\"><w:tc><w:p><w:r><w:t>a b</w:t></w:r></w:p></w:tc></w:tr>"
                                      "<w:tr pt:Unid=\"3\"><w:tc><w:tbl pt:Unid=\"4\"><w:tr pt:Unid=\"5\"><w:tc><w:p><w:r><w:t>c d</w:t>"
                                      "</w:r></w:p></w:tc></w:tr></w:tbl><w:p/></w:tc></w:tr></w:tbl>");
  // The story is source and target at once, so each block pairs with itself by its Unid.
  ASSERT_TRUE(pp::hash_block_level_content(self, story, story, {}));
  for (NodeId e : self.descendants_any(story, {namespaces::W::tbl(), namespaces::W::tr()}))
    EXPECT_EQ(attr(self, e, namespaces::PT::correlated_sha1_hash()), pp::block_sha1_from_source(self, e, {}, true));
}

TEST(ComparerPreprocess, TablesWithLinkedCellParagraphsHashAsTheirCopies) {
  // Tables whose cells hold paragraphs of runs and hyperlinks are streamed
  // whole: every table, row and cell takes the hashes of its serialised copy,
  // content and structure, and the correlated hash of its copy without white
  // space; so do tables the stream still declines.
  const pp::RelResolver resolver = pp::digest_rel_resolver({{"rId5", "external:https://example.com/?a=1&b=\"2\""}});
  const std::string link = "<w:hyperlink r:id=\"rId5\" w:history=\"1\"><w:r><w:rPr><w:rStyle w:val=\"H\"/></w:rPr>"
                           "<w:t xml:space=\"preserve\"> A &amp; b </w:t><w:tab/><w:t/></w:r></w:hyperlink>";
  const std::string body =
      "<w:tbl pt:Unid=\"1\"><w:tblPr><w:tblStyle w:val=\"T\"/></w:tblPr><w:tr pt:Unid=\"2\"><w:trPr/>"
      "<w:tc><w:tcPr/><w:p><w:pPr><w:jc w:val=\"left\"/></w:pPr>" + link + "</w:p></w:tc>"
      "<w:tc><w:p><w:r><w:t>x y</w:t></w:r>" + link + "<w:r><w:t>tail &lt;</w:t><w:br/></w:r>" + link + "</w:p>"
      "<w:p/><w:p><w:hyperlink w:anchor=\"_Toc1\"><w:r><w:t>in</w:t></w:r></w:hyperlink>"
      "<w:hyperlink r:id=\"rId9\"/></w:p>"
      "</w:tc></w:tr><w:tr pt:Unid=\"3\"><w:tc><w:tbl pt:Unid=\"4\"><w:tr pt:Unid=\"5\"><w:tc><w:p>" + link +
      "</w:p></w:tc></w:tr></w:tbl><w:p><w:hyperlink r:id=\"rId5\" pt:RelContent=\"stamped\"><w:r><w:t>s t</w:t>"
      "</w:r></w:hyperlink></w:p></w:tc></w:tr></w:tbl>"
      // Declined: a loose text in a link, a field.
      "<w:tbl pt:Unid=\"6\"><w:tr pt:Unid=\"7\"><w:tc><w:p><w:hyperlink r:id=\"rId5\">loose<w:r><w:t>x</w:t></w:r>"
      "</w:hyperlink></w:p></w:tc><w:tc><w:p>" + link + "</w:p></w:tc></w:tr></w:tbl>"
      "<w:tbl pt:Unid=\"8\"><w:tr pt:Unid=\"9\"><w:tc><w:p>" + link + "<w:fldSimple/></w:p></w:tc></w:tr></w:tbl>";
  // Six rounds, each with a new parse, as the stamps of one round would otherwise still be there
  // in the next.
  for (const auto* s : text_settings()) {
    for (const bool ws : {false, true}) {
      DuzAzizazuvSettings settings = *s;
      // This switch decides whether correlated hashes leave white space out, so it is tied to the
      // mode under test.
      settings.merge_replaced_paragraphs = ws;
      Dom dom;
      const auto root = parse_body(dom, body);
      // Two passes over the same tree: this one writes the content and structure hashes, the next
      // the correlated ones. Neither may be swayed by what the other has stamped.
      pp::add_sha1_hash_to_block_level_content(dom, root, settings, resolver);
      ASSERT_TRUE(pp::hash_block_level_content(dom, root, root, settings, resolver));
      std::size_t checked = 0;
      for (NodeId e : dom.descendants_any(root, {namespaces::W::tbl(), namespaces::W::tr(), namespaces::W::tc()})) {
        const auto copy = pp::clone_block_level_content_for_hashing(dom, e, settings, resolver);
        // Compared before the texts of the copy are stripped below. The content and structure
        // hashes keep white space in both modes.
        EXPECT_EQ(attr(dom, e, namespaces::PT::sha1_hash()), ser::serialize_element_sha1_hex(dom, copy));
        // Cells have no Unid in this body and no stored structure hash, so the rest of the loop is
        // for tables and rows.
        if (dom.name_is(e, namespaces::W::tc())) continue;
        ++checked;
        EXPECT_EQ(attr(dom, e, namespaces::PT::structure_sha1_hash()), ser::structure_sha1_hex(dom, copy));
        // Changes the copy in place, so from here on it serves the correlated hash alone.
        if (ws) {
          std::vector<NodeId> all;
          dom.walk_descendant_nodes(copy, all);
          for (NodeId id : all)
            if (dom.node(id).is_text()) dom.set_text_value(id, pp::whitespace_invariant_for_hash(*dom.text_value(id)));
        }
        EXPECT_EQ(attr(dom, e, namespaces::PT::correlated_sha1_hash()), ser::serialize_element_sha1_hex(dom, copy))
            << ws;
      }
      // Four tables, the nested one included, and five rows, which are the Unids 1 to 9.
      EXPECT_EQ(checked, 9u);
    }
  }
}

// A w:sdt may wrap a row or a cell. If the copy passed over the wrapper, tables with different
// text inside it would hash alike, and a change there would go unseen.
TEST(ComparerPreprocess, RowsInContentControlsCount) {
  // Each call has a Dom of its own and returns the stamp as a string, so the two hashes cannot
  // touch each other.
  auto table_hash = [](std::string_view text) {
    Dom dom;
    const auto root = parse_body(
        dom, "<w:tbl><w:sdt><w:sdtContent><w:tr><w:tc><w:p><w:r><w:t>" + std::string(text) +
                 "</w:t></w:r></w:p></w:tc></w:tr></w:sdtContent></w:sdt></w:tbl>");
    pp::add_sha1_hash_to_block_level_content(dom, root, {});
    return attr(dom, dom.elements(root)[0], namespaces::PT::sha1_hash());
  };
  EXPECT_NE(table_hash("one"), table_hash("two"));
  // The same question one level down, with the control around a cell, asked of the row.
  auto row_hash = [](std::string_view text) {
    Dom dom;
    const auto root = parse_body(
        dom, "<w:tbl><w:tr><w:sdt><w:sdtContent><w:tc><w:p><w:r><w:t>" + std::string(text) +
                 "</w:t></w:r></w:p></w:tc></w:sdtContent></w:sdt></w:tr></w:tbl>");
    pp::add_sha1_hash_to_block_level_content(dom, root, {});
    return attr(dom, dom.descendants(root, namespaces::W::tr())[0], namespaces::PT::sha1_hash());
  };
  EXPECT_NE(row_hash("one"), row_hash("two"));
}

TEST(ComparerPreprocess, CorrelatedHashes) {
  const auto pt_corr = namespaces::PT::correlated_sha1_hash();
  const auto pt_sha = namespaces::PT::sha1_hash();
  {
    // Same root as target and source, merge off: the correlated hash is the
    // content hash.
    DuzAzizazuvSettings off;
    // With merging off white space counts in the correlated hash, which leaves no difference
    // between it and the content hash.
    off.merge_replaced_paragraphs = false;
    Dom dom;
    const auto root = parse_body(
        dom, "<w:p pt:Unid=\"1\"><w:r><w:t>a b</w:t></w:r></w:p><w:tbl pt:Unid=\"2\"><w:tr pt:Unid=\"3\">"
             "<w:tc pt:Unid=\"4\"><w:p pt:Unid=\"5\"><w:hyperlink><w:r><w:t>x</w:t></w:r></w:hyperlink>"
             "</w:p></w:tc></w:tr></w:tbl><w:p/>");
    ASSERT_TRUE(pp::hash_block_level_content(dom, root, root, off));
    pp::add_sha1_hash_to_block_level_content(dom, root, off);
    for (auto e : dom.descendants(root)) {
      const auto& n = dom.name_ref(e);
      if (!(n == namespaces::W::p() || n == namespaces::W::tbl() || n == namespaces::W::tr())) continue;
      // Pairing goes by Unid, so the last paragraph, which has none, must stay without a
      // correlated hash.
      if (!dom.attribute(e, namespaces::PT::unid())) {
        EXPECT_EQ(attr(dom, e, pt_corr), "-");
        continue;
      }
      EXPECT_EQ(attr(dom, e, pt_corr), attr(dom, e, pt_sha));
    }
  }
  {
    // White space does not count in correlated hashes when merging.
    Dom dom;
    // The second text has an em space, U+2003, and a plain space where the first has nothing. The
    // third has a tab element, which is not white space in a text and so stays.
    const auto root = parse_body(dom, "<w:p pt:Unid=\"1\"><w:r><w:t>ab</w:t></w:r></w:p>"
                                      "<w:p pt:Unid=\"2\"><w:r><w:t>a\xE2\x80\x83 b</w:t></w:r></w:p>"
                                      "<w:p pt:Unid=\"3\"><w:r><w:t>a</w:t><w:tab/><w:t>b</w:t></w:r></w:p>"
                                      "<w:p pt:Unid=\"4\"><w:hyperlink><w:r><w:t>a b</w:t></w:r></w:hyperlink></w:p>"
                                      "<w:p pt:Unid=\"5\"><w:hyperlink><w:r><w:t>ab</w:t></w:r></w:hyperlink></w:p>");
    ASSERT_TRUE(pp::hash_block_level_content(dom, root, root, {}));
    pp::add_sha1_hash_to_block_level_content(dom, root, {});
    const auto ps = dom.elements(root);
    EXPECT_EQ(attr(dom, ps[0], pt_corr), attr(dom, ps[1], pt_corr));
    // The content hash still tells the two texts apart, so white space is left out of the
    // correlated hash alone.
    EXPECT_NE(attr(dom, ps[0], pt_sha), attr(dom, ps[1], pt_sha));
    EXPECT_NE(attr(dom, ps[0], pt_corr), attr(dom, ps[2], pt_corr));
    EXPECT_EQ(attr(dom, ps[3], pt_corr), attr(dom, ps[4], pt_corr));
    EXPECT_NE(attr(dom, ps[3], pt_sha), attr(dom, ps[4], pt_sha));
  }
  {
    // A target Unid that repeats: an error, and nothing written.
    Dom dom;
    const auto root = parse_body(dom, "<w:p pt:Unid=\"7\"/><w:p pt:Unid=\"7\"/><w:p pt:Unid=\"8\"/>");
    // The error comes back as a value and names the repeated Unid.
    auto r = pp::hash_block_level_content(dom, root, root, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "duplicate Unid in source: 7");
    // Even the paragraph with Unid 8, which is unique, stays bare: the repeat is found before the
    // first stamp is written, so a failure leaves no half-hashed tree.
    for (auto e : dom.elements(root)) EXPECT_EQ(attr(dom, e, pt_corr), "-");
  }
  {
    // Source and target differ: blocks pair by Unid.
    Dom dom;
    // Both trees are parsed into one Dom, since the call takes a single Dom and tells them apart
    // by their roots.
    const auto target = parse_body(dom, "<w:p pt:Unid=\"1\"><w:r><w:t>old</w:t></w:r></w:p><w:p pt:Unid=\"2\"/>");
    const auto source = parse_body(dom, "<w:p pt:Unid=\"1\"><w:r><w:t>new</w:t></w:r></w:p><w:p/>");
    ASSERT_TRUE(pp::hash_block_level_content(dom, target, source, {}));
    const auto tp = dom.elements(target);
    // The target paragraph still reads "old" but is given the hash of the source paragraph "new"
    // that shares its Unid.
    EXPECT_EQ(attr(dom, tp[0], pt_corr),
              pp::block_sha1_from_source(dom, dom.elements(source)[0], {}, true));
    // Unid 2 has no partner in the source. The second source paragraph is just as empty, but
    // without a Unid it does not pair.
    EXPECT_EQ(attr(dom, tp[1], pt_corr), "-");
  }
}

TEST(ComparerPreprocess, ParagraphHashMemoGivesTheHashesOfTheFullPass) {
  // A story without tracked revisions hashed onto itself, accepted, then
  // hashed block by block: with and without the memo the same hashes.
  const std::string body =
      "<w:p pt:Unid=\"1\" w:rsidR=\"9\"><w:r w:rsidR=\"9\"><w:t xml:space=\"preserve\">a  b\xE2\x80\x83</w:t>"
      "</w:r><w:bookmarkStart w:id=\"0\"/><w:r><w:t>C</w:t><w:tab/><w:t>d</w:t></w:r></w:p>"
      "<w:p pt:Unid=\"2\"><w:r><w:t>x</w:t><w:tab w:rsidR=\"5\"/></w:r></w:p>"
      "<w:p pt:Unid=\"3\"><w:pPr><w:numPr/></w:pPr><w:r><w:br w:type=\"page\"/></w:r></w:p>"
      "<w:p pt:Unid=\"4\"><w:hyperlink><w:r><w:t>h i</w:t></w:r></w:hyperlink></w:p>"
      "<w:p pt:Unid=\"12\"><w:hyperlink><w:r><w:t>j</w:t><w:tab w:rsidR=\"6\"/></w:r></w:hyperlink></w:p>"
      "<w:p pt:Unid=\"5\"/><w:tbl pt:Unid=\"6\"><w:tr pt:Unid=\"7\"><w:tc pt:Unid=\"8\"><w:p pt:Unid=\"10\">"
      "<w:r><w:t>t u</w:t></w:r></w:p></w:tc><w:tc pt:Unid=\"11\"/></w:tr></w:tbl>";
  // One full pass in a Dom of its own. The same memo goes to both hashing calls, so what the first
  // remembers can serve the second; a null memo gives the reference.
  const auto run = [&](const DuzAzizazuvSettings& s, pp::ParagraphHashMemo* memo) {
    Dom dom;
    auto root = parse_body(dom, body);
    EXPECT_TRUE(pp::hash_block_level_content(dom, root, root, s, pp::null_rel_resolver, memo));
    // Accepting revisions returns a root, and the later steps must go on with that one and not
    // with the root that was parsed.
    root = revision_processor::accept_revisions_for_part_content(dom, root);
    pp::add_sha1_hash_to_block_level_content(dom, root, s, pp::null_rel_resolver, memo);
    return pt_attributes(dom, root);
  };
  for (const bool merge : {true, false}) {
    for (const bool upper : {false, true}) {
      DuzAzizazuvSettings s;
      s.merge_replaced_paragraphs = merge;
      s.case_insensitive = upper;
      // A new memo for each pair of switches, since digests remembered under one setting would be
      // wrong under another. Of the seven paragraphs two have a tab with an rsid, so five are
      // remembered.
      pp::ParagraphHashMemo memo;
      EXPECT_EQ(run(s, &memo), run(s, nullptr)) << merge << upper;
      // The simple and linked paragraphs but the two whose tabs keep an rsid.
      EXPECT_EQ(memo.plain.size(), 5u);
    }
  }
}

TEST(ComparerPreprocess, MemoSharedByTwoStoriesGivesTheHashesOfSeparatePasses) {
  // Two stories hashed onto themselves through one memo, whose digests are
  // reused for texts met before (within a story and across both), give the
  // hashes each story gets alone; so do they when the memo keeps no texts.
  const std::vector<std::string> bodies = {
      "<w:p pt:Unid=\"1\"><w:r><w:t xml:space=\"preserve\">a b</w:t></w:r></w:p>"
      "<w:p pt:Unid=\"2\"><w:r><w:t>same</w:t></w:r></w:p>"
      "<w:p pt:Unid=\"3\"><w:r><w:t>same</w:t></w:r></w:p>"
      "<w:p pt:Unid=\"4\"><w:hyperlink><w:r><w:t>h i</w:t></w:r></w:hyperlink></w:p><w:p pt:Unid=\"5\"/>",
      "<w:p pt:Unid=\"6\"><w:r><w:t xml:space=\"preserve\">a b</w:t></w:r></w:p>"
      "<w:p pt:Unid=\"7\"><w:r><w:t xml:space=\"preserve\">ab</w:t></w:r></w:p>"
      "<w:p pt:Unid=\"8\"><w:r><w:t>same</w:t></w:r><w:r><w:tab/></w:r></w:p><w:p pt:Unid=\"9\"/>"
      "<w:p pt:Unid=\"10\"><w:r><w:t xml:space=\"preserve\">A B</w:t></w:r></w:p>",
  };
  for (const bool merge : {true, false}) {
    for (const bool upper : {false, true}) {
      // Room zero takes the path where no text is kept, and a megabyte the one where texts are met
      // again.
      for (const std::size_t room : {std::size_t{0}, std::size_t{1} << 20}) {
        DuzAzizazuvSettings s;
        s.merge_replaced_paragraphs = merge;
        s.case_insensitive = upper;
        pp::ParagraphHashMemo shared;
        // Set before the first story goes through the memo, so the limit holds for the whole run.
        shared.digest_room = room;
        for (const auto& body : bodies) {
          Dom alone_dom, shared_dom;
          const auto alone_root = parse_body(alone_dom, body);
          const auto shared_root = parse_body(shared_dom, body);
          // A memo for this story alone, against the shared one that already knows the texts of
          // the story before.
          pp::ParagraphHashMemo own;
          ASSERT_TRUE(pp::hash_block_level_content(alone_dom, alone_root, alone_root, s, pp::null_rel_resolver, &own));
          ASSERT_TRUE(
              pp::hash_block_level_content(shared_dom, shared_root, shared_root, s, pp::null_rel_resolver, &shared));
          EXPECT_EQ(pt_attributes(shared_dom, shared_root), pt_attributes(alone_dom, alone_root)) << merge << upper << room;
          // Checked against the block hash too. If the memo were wrong in the same way alone and
          // shared, the comparison above would still pass.
          for (NodeId p : shared_dom.descendants(shared_root, namespaces::W::p()))
            EXPECT_EQ(attr(shared_dom, p, namespaces::PT::correlated_sha1_hash()),
                      pp::block_sha1_from_source(shared_dom, p, s, merge))
                << body << merge << upper << room;
        }
        // With no room the list must stay empty, yet the hashes above had to come out right all
        // the same.
        if (room == 0) {
          EXPECT_TRUE(shared.digest_entries.empty());
        } else {
          // Each distinct text is kept once: fewer than the ten paragraphs.
          EXPECT_LT(shared.digest_entries.size(), 10u);
        }
      }
    }
  }
}

TEST(ComparerPreprocess, MemoTableGivesEachTextItsOwnDigestPastManyTexts) {
  // Enough distinct texts that the memo's table grows several times, each
  // met again later and in the second story, some of equal length and some
  // differing in one byte only: every correlated hash is the block hash of
  // its own paragraph.
  std::string bodies[2];
  for (int story = 0; story < 2; ++story) {
    for (int i = 0; i < 1800; ++i) {
      // 7 and 1300 share no factor, so the first 1300 values of i give each number below 1300 once
      // and the other 500 repeat. In the first story i = 0 and i = 1300 both give text 0. The
      // second story shifts the order by 3 and meets the same numbers.
      const int text = (i * 7 + story * 3) % 1300;
      // Between 0 and 22 leading x's vary the length, and the number keeps the texts distinct. Odd
      // numbers end in " a", so for those the text with and without white space differs.
      bodies[story] += "<w:p pt:Unid=\"" + std::to_string(story * 10000 + i) + "\"><w:r><w:t xml:space=\"preserve\">" +
                       std::string(static_cast<std::size_t>(text % 23), 'x') + "t" + std::to_string(text) +
                       (text % 2 ? " a" : "") + "</w:t></w:r></w:p>";
    }
    // Texts longer than a block of the memo's texts, and texts that leave a
    // block too short for the next.
    int long_unid = story * 10000 + 5000;
    // The first two are equal, so a very long text is also met again.
    for (const std::size_t length : {std::size_t{700000}, std::size_t{700000}, std::size_t{1500000}})
      bodies[story] += "<w:p pt:Unid=\"" + std::to_string(long_unid++) + "\"><w:r><w:t xml:space=\"preserve\">" +
                       std::string(length, 'y') + " z</w:t></w:r></w:p>";
  }
  for (const bool merge : {true, false}) {
    DuzAzizazuvSettings s;
    s.merge_replaced_paragraphs = merge;
    pp::ParagraphHashMemo memo;
    // One memo for both stories, so the second one finds its texts already known.
    for (const auto& body : bodies) {
      Dom dom;
      const auto root = parse_body(dom, body);
      ASSERT_TRUE(pp::hash_block_level_content(dom, root, root, s, pp::null_rel_resolver, &memo));
      // ASSERT rather than EXPECT, because a broken table would otherwise report thousands of
      // failures.
      for (NodeId p : dom.elements(root))
        ASSERT_EQ(attr(dom, p, namespaces::PT::correlated_sha1_hash()), pp::block_sha1_from_source(dom, p, s, merge))
            << merge;
    }
    // The stories have 2 * 1803 = 3606 paragraphs but 1302 distinct texts. The lower bound shows
    // that the texts are kept, and the upper one, below the number of paragraphs, that repeats are
    // reused.
    EXPECT_GE(memo.digest_entries.size(), 1300u);
    EXPECT_LE(memo.digest_entries.size(), 2600u);
  }
}

TEST(ComparerPreprocess, MemoHashesByIndexAnswerAsAMapDoes) {
  // Indexes set, set again and looked for in a pseudo-random order, enough
  // of them that the table grows several times: every answer is the one a
  // map of the same settings gives.
  pp::ParagraphHashMemo::ByIndex table;
  // std::map is the plain reference: whatever the table answers, about presence or value, must be
  // what the map answers.
  std::map<std::uint32_t, pp::ParagraphHashMemo::Hex> reference;
  // A fixed seed, so a failing step number can be reproduced.
  std::uint64_t state = 12345;
  const auto next = [&] {
    // A linear congruential step; unsigned overflow wraps modulo 2^64, which the generator relies
    // on.
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // Keeps the upper 31 bits, as the low bits of such a generator repeat quickly. Values
    // therefore stay below 2^31, and the index near UINT32_MAX has to be put in by hand at step 7.
    return static_cast<std::uint32_t>(state >> 33);
  };
  for (int step = 0; step < 20000; ++step) {
    // Indexes from a small range repeat; those from the whole range are
    // spread, the largest included.
    const std::uint32_t index = step % 3 == 0 ? next() % 5000 : step == 7 ? UINT32_MAX - 1 : next();
    pp::ParagraphHashMemo::Hex hex{};
    // The letter has period 26 and the first digit period 10, so a value comes back after 130
    // steps. Setting an index again thus nearly always brings a new value, and a stale one would
    // be seen.
    hex.fill(static_cast<char>('a' + step % 26));
    hex[0] = static_cast<char>('0' + step % 10);
    // About a quarter of the steps set nothing, so the probe below can ask for an index that was
    // never stored.
    if (next() % 4 != 0) {
      table.set(index, hex);
      reference[index] = hex;
    }
    // Half the probes ask for the index just handled, the rest for one from the small range, where
    // hits and misses both occur.
    const std::uint32_t probe = next() % 2 ? index : next() % 5000;
    const auto* got = table.find(probe);
    const auto want = reference.find(probe);
    // Presence is compared before the value, so neither a lost entry nor an invented one gets
    // through.
    ASSERT_EQ(got != nullptr, want != reference.end()) << step;
    if (got) {
      ASSERT_EQ(*got, want->second) << step;
    }
  }
  // Setting an index again must replace its value and not add a second entry.
  EXPECT_EQ(table.size(), reference.size());
  // A last look at each entry after the table has stopped growing, including those stored before
  // it first grew.
  for (const auto& [index, hex] : reference) ASSERT_EQ(*table.find(index), hex);
}

TEST(ComparerPreprocess, CorrelatedHashesPairManyBlocksByUnidAndTellTheFirstRepeat) {
  // A source whose blocks stand in another order than the target's, some
  // unids on one side only: each target block takes the hash of the source
  // block of its unid, and the rest none.
  std::string target_body, source_body;
  for (int i = 0; i < 3000; ++i)
    target_body += "<w:p pt:Unid=\"u" + std::to_string(i) + "\"><w:r><w:t>t" + std::to_string(i) + "</w:t></w:r></w:p>";
  std::map<std::string, std::size_t> source_of;
  for (int k = 0; k < 3000; ++k) {
    // 1777 and 3000 share no factor, so k from 0 to 2999 gives each i once, in a scattered order:
    // 0, 1777, 554 and so on.
    const int i = (k * 1777) % 3000;
    // Multiples of 11 are missing from the source, so the targets u0, u11, u22 and so on must stay
    // bare.
    if (i % 11 == 0) continue;
    // Multiples of 13 have another name in the source: target u13 finds no partner, and source v13
    // has no target.
    const std::string unid = i % 13 == 0 ? "v" + std::to_string(i) : "u" + std::to_string(i);
    // Since C++17 the right side is evaluated first, so size() is taken before the subscript
    // inserts the new key. The first unid gets 0, and each value is the position of its block in
    // the source body.
    source_of[unid] = source_of.size();
    source_body += "<w:p pt:Unid=\"" + unid + "\"><w:r><w:t>s" + std::to_string(k) + "</w:t></w:r></w:p>";
  }
  {
    Dom dom;
    const auto target = parse_body(dom, target_body);
    const auto source = parse_body(dom, source_body);
    ASSERT_TRUE(pp::hash_block_level_content(dom, target, source, {}));
    const auto sources = dom.elements(source);
    for (NodeId p : dom.elements(target)) {
      const std::string unid(*dom.attribute(p, namespaces::PT::unid()));
      const auto it = source_of.find(unid);
      // Expects "-" for a target without a partner, and otherwise the white-space-free hash of the
      // source block at the remembered position.
      ASSERT_EQ(attr(dom, p, namespaces::PT::correlated_sha1_hash()),
                it == source_of.end() ? "-" : pp::block_sha1_from_source(dom, sources[it->second], {}, true))
          << unid;
    }
  }
  {
    // Two unids repeat, the later one first met again first: that one is told.
    std::string body;
    for (int i = 0; i < 2000; ++i) {
      // Unid 1100 stands at 1100 and again at 1200, 900 at 900 and again at 1500. The error must
      // name the repeat that is met first, 1100, and not the smaller number or the one whose first
      // use comes earlier.
      const int unid = i == 1500 ? 900 : i == 1200 ? 1100 : i;
      body += "<w:p pt:Unid=\"" + std::to_string(unid) + "\"/>";
    }
    Dom dom;
    const auto root = parse_body(dom, body);
    const auto r = pp::hash_block_level_content(dom, root, root, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "duplicate Unid in source: 1100");
    // As with the short story, the error leaves all blocks unstamped.
    for (NodeId p : dom.elements(root)) ASSERT_EQ(attr(dom, p, namespaces::PT::correlated_sha1_hash()), "-");
  }
}

TEST(ComparerPreprocess, MemoKeepsTheTextWithoutWhiteSpaceOnlyWherePlainTextDecidesIt) {
  // Paragraphs whose plain texts were met before, one after another, take
  // the digest of their text without white space from the memo. Two texts
  // of ill-formed bytes write the same plain text (each bad byte as U+FFFD)
  // while their texts without white space differ: neither takes the
  // other's. Each text is set as bytes, which no parse would give.
  const std::vector<std::string> texts = {
      "same words", "same words", "\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD", "same words", "\xE2 \x80\x83",
      "same words", "\xE2 \x80\x83", "a\x01 b", "same words", "a b", "tab\there", "same words", "tab here",
      "caf\xC3\xA9 au\xE2\x80\x83lait", "same words", "caf\xC3\xA9 au lait", "same words", "&lt; x"};
  // The pair to watch is the third and fifth text. Both write as U+FFFD, space, U+FFFD, U+FFFD.
  // Without the space the third still has three U+FFFD, while the bytes E2, 80 and 83 of the fifth
  // close up into one valid U+2003. So the plain text alone cannot decide the text without white
  // space.
  std::string body;
  // The bodies start with placeholder letters, so that each w:t has a text node to be overwritten.
  // Each fourth paragraph also has a link, which takes it to the linked text.
  for (std::size_t i = 0; i < texts.size(); ++i)
    body += "<w:p pt:Unid=\"" + std::to_string(i + 1) + "\"><w:r><w:t>x</w:t></w:r>" +
            (i % 4 == 3 ? "<w:hyperlink><w:r><w:t>y</w:t></w:r></w:hyperlink>" : "") + "</w:p>";
  for (const bool upper : {false, true}) {
    for (const bool conflate : {true, false}) {
      DuzAzizazuvSettings s;
      s.case_insensitive = upper;
      s.conflate_spaces = conflate;
      // Outside the two rounds, so it outlives the Dom of the first and what it remembers must not
      // depend on that Dom.
      pp::ParagraphHashMemo memo;
      // The same story twice through one memo: the second time every plain
      // text is met before.
      for (int round = 0; round < 2; ++round) {
        Dom dom;
        const auto root = parse_body(dom, body);
        const auto paragraphs = dom.elements(root);
        for (std::size_t i = 0; i < paragraphs.size(); ++i) {
          // Paragraph, run, w:t, then its first child node, which is the placeholder text.
          const NodeId run = dom.elements(paragraphs[i])[0];
          const NodeId t = dom.elements(run)[0];
          dom.set_text_value(dom.nodes(t)[0], texts[i]);
          if (i % 4 == 3) {
            // The link is the second child of the paragraph; from there the way is again run, then
            // w:t.
            const NodeId link_t = dom.elements(dom.elements(dom.elements(paragraphs[i])[1])[0])[0];
            // Takes the text two places further on, so the pieces of a paragraph are combined
            // afresh: at i = 7 the control character text is followed by "a b".
            dom.set_text_value(dom.nodes(link_t)[0], texts[(i + 2) % texts.size()]);
          }
        }
        // Runs after the texts are set, or the placeholders would be hashed instead.
        ASSERT_TRUE(pp::hash_block_level_content(dom, root, root, s, pp::null_rel_resolver, &memo));
        for (std::size_t i = 0; i < paragraphs.size(); ++i)
          EXPECT_EQ(attr(dom, paragraphs[i], namespaces::PT::correlated_sha1_hash()),
                    pp::block_sha1_from_source(dom, paragraphs[i], s, true))
              << i << " " << upper << conflate << round;
      }
    }
  }
}

TEST(ComparerPreprocess, MemoPassCorrelatedHashesEqualTheBlockHash) {
  // The pass that also remembers the plain hashes writes both texts at once;
  // each paragraph's correlated hash is still its block hash on its own.
  const std::vector<std::string> bodies = {
      // Pieces that write as they stand and pieces that need escaping, in
      // the same paragraph and across a link.
      "<w:p pt:Unid=\"1\"><w:r><w:t xml:space=\"preserve\">a b</w:t></w:r><w:r><w:tab/></w:r>"
      "<w:r><w:t xml:space=\"preserve\">&lt;c&gt; &amp; d</w:t></w:r>"
      "<w:hyperlink><w:r><w:t>e f</w:t></w:r></w:hyperlink><w:r><w:t>g\th</w:t></w:r></w:p>"
      "<w:p pt:Unid=\"2\"><w:r><w:t xml:space=\"preserve\">caf\xC3\xA9 au\xE2\x80\x83lait</w:t></w:r></w:p>",
      // A pre-deleted run: that paragraph takes the copy.
      "<w:p pt:Unid=\"3\"><w:r pt:PreDelete=\"orig\"><w:t>x y</w:t></w:r></w:p>"
      "<w:p pt:Unid=\"4\"><w:r><w:t>z &lt; w</w:t></w:r></w:p>",
  };
  // Each body has a new Dom and memo, so the pre-deleted run in the second cannot affect the
  // first.
  for (const auto& body : bodies) {
    for (const bool upper : {false, true}) {
      DuzAzizazuvSettings s;
      s.case_insensitive = upper;
      Dom dom;
      const auto root = parse_body(dom, body);
      pp::ParagraphHashMemo memo;
      ASSERT_TRUE(pp::hash_block_level_content(dom, root, root, s, pp::null_rel_resolver, &memo));
      // The white space mode is read from the settings here, so the check follows the default of
      // the merge switch instead of assuming it.
      for (NodeId p : dom.descendants(root, namespaces::W::p()))
        EXPECT_EQ(attr(dom, p, namespaces::PT::correlated_sha1_hash()),
                  pp::block_sha1_from_source(dom, p, s, s.merge_replaced_paragraphs))
            << body << upper;
    }
  }
}

TEST(ComparerPreprocess, AnnotationRemoval) {
  Dom dom;
  const auto doc = xmllinq::parse::parse_xdocument(
      dom, "<w:document" + std::string(comparer_test::NS_DECLS) +
               " pt:Status=\"x\"><w:body><w:p pt:Unid=\"1\" w:rsidR=\"2\" pt:SHA1Hash=\"3\" "
               "w14:paraId=\"4\" pt:Status=\"5\" pt:UniqueId=\"6\" w:Unid=\"7\"/></w:body></w:document>");
  // Takes the document and not an element, because the root's own attributes are cleaned as well.
  pp::remove_existing_vovevizeda_markup(dom, doc);
  const auto root = *dom.root(doc);
  const auto p = dom.descendants(root, namespaces::W::p())[0];
  std::vector<std::string> left;
  for (const auto& [n, v] : dom.attributes(p)) left.push_back(std::string(n.local()) + "=" + v);
  // Three pt attributes are gone: SHA1Hash, Status and UniqueId. Unid stays in both namespaces, so
  // pt:Unid survives on purpose and later passes can still pair blocks by it. The rest keep their
  // order.
  EXPECT_EQ(left, (std::vector<std::string>{"Unid=1", "rsidR=2", "paraId=4", "Unid=7"}));
  EXPECT_FALSE(dom.attribute(root, namespaces::PT::status()));
  // The pt declaration itself stays; running twice changes nothing more.
  const std::string once = ser::serialize_document(dom, doc);
  EXPECT_NE(once.find("xmlns:pt="), std::string::npos);
  pp::remove_existing_vovevizeda_markup(dom, doc);
  EXPECT_EQ(ser::serialize_document(dom, doc), once);
}

}  // namespace

#include "support/zip_builder.h"

namespace {

TEST(ComparerPreprocess, PackageResolverHashesTargetParts) {
  // Builds a small package in memory whose image bytes are the single thing that varies. Ids, part
  // names and targets stay the same, so two packages can be told apart by content alone.
  auto package = [](const std::string& image) {
    auto entries = testzip::minimal_docx();
    entries.emplace_back("word/_rels/document.xml.rels",
                         "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats."
                         "org/package/2006/relationships\"><Relationship Id=\"rId5\" Type=\"http://"
                         "schemas.openxmlformats.org/officeDocument/2006/relationships/image\" "
                         "Target=\"media/image1.png\"/><Relationship Id=\"rId6\" Type=\"http://schemas."
                         "openxmlformats.org/officeDocument/2006/relationships/hyperlink\" "
                         "Target=\"https://example.com/\" TargetMode=\"External\"/></Relationships>");
    entries.emplace_back("word/media/image1.png", image);
    return opc::PartFs::open(testzip::build(entries));
  };
  auto a = package("first image bytes");
  auto b = package("other image bytes");
  // Asserted before the packages are dereferenced below.
  ASSERT_TRUE(a) << a.error().display();
  ASSERT_TRUE(b);
  const auto ra = pp::package_rel_resolver(*a, "word/document.xml");
  const auto rb = pp::package_rel_resolver(*b, "word/document.xml");
  // A part is known by the SHA-1 of its bytes and not by its name; both packages call it
  // media/image1.png.
  EXPECT_EQ(*ra("rId5"), "part:" + util::sha1::sha1_hex_bytes("first image bytes"));
  // An external target has no bytes in the package, so its address itself stands for it.
  EXPECT_EQ(*ra("rId6"), "external:https://example.com/");
  // An id without a relationship gives the same fixed text that the null resolver puts in the
  // copy.
  EXPECT_EQ(*ra("rId99"), "NULL Relationship");
  const std::string pic =
      "<w:p><w:r><w:drawing><wp:inline><wp:extent cx=\"10\" cy=\"10\"/><a:blip r:embed=\"rId5\"/>"
      "</wp:inline></w:drawing></w:r></w:p>";
  // The same XML with the same rId5 gives two copies, because the resolvers belong to packages
  // with different images.
  EXPECT_NE(copy_text(pic, "drawing", {}, ra), copy_text(pic, "drawing", {}, rb));
  // Through block hashing, the drawing atoms then differ too.
  auto drawing_hash = [&](const pp::RelResolver& r) {
    // Parsed anew for each call, so no stamps from an earlier resolver are present.
    Dom dom;
    const auto root = parse_body(dom, pic);
    pp::add_sha1_hash_to_block_level_content(dom, root, {}, r);
    return attr(dom, dom.descendants(root, namespaces::W::drawing())[0], namespaces::PT::sha1_hash());
  };
  EXPECT_NE(drawing_hash(ra), drawing_hash(rb));
  // The same resolver twice gives the same hash, so the difference just above comes from the image
  // bytes and not from something that varies between runs.
  EXPECT_EQ(drawing_hash(pp::null_rel_resolver), drawing_hash(pp::null_rel_resolver));
}

}  // namespace
