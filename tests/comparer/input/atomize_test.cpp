/*
 * Checks how a body is cut into comparison atoms and how each atom is hashed.
 * create_comparison_unit_atom_list walks the parsed tree, and also edits it by adding Unids and
 * moving the body's section properties; atom_hashes then turns the list into digests, which the
 * tests compare with each other or with SHA-1 of known inputs. The atoms refer to elements of the
 * Dom, so list and Dom must be used together. Later tests cover refusals, the size of the
 * allocation, and nesting too deep for recursion.
 */
#include "comparer/input/atomize.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "comparer/body.h"
#include "comparer/input/preprocess.h"
#include "namespaces.h"
#include "util/sha1.h"
#include "xmllinq/serialize.h"

namespace {

using comparer::CorrelationStatus;
using comparer::DuzAzizazuvSettings;
using comparer::atomize::atom_hashes;
using comparer::atomize::create_comparison_unit_atom_list;
using comparer_test::parse_body;

// Any status without its own mark becomes a question mark, so an unexpected one shows up as a
// mismatch in the expected lists.
char status_mark(CorrelationStatus s) {
  switch (s) {
    case CorrelationStatus::Equal: return '=';
    case CorrelationStatus::Deleted: return '-';
    case CorrelationStatus::Inserted: return '+';
    case CorrelationStatus::MovedSource: return '<';
    case CorrelationStatus::MovedDestination: return '>';
    default: return '?';
  }
}

// Each atom as "local[:text]" followed by its status mark.
std::vector<std::string> describe(const xmllinq::Dom& dom,
                                  const std::vector<comparer::atoms::ComparisonUnitAtom>& atoms) {
  std::vector<std::string> out;
  for (const auto& a : atoms) {
    std::string s(dom.name_ref(a.content).local());
    const std::string_view local = dom.name_ref(a.content).local();
    // Only text atoms carry their value, so a w:drawing or a paragraph mark is described by its
    // name and status alone.
    if (local == "t" || local == "delText") s += ":" + dom.value(a.content);
    s += status_mark(a.status);
    out.push_back(s);
  }
  return out;
}

std::vector<std::string> atomize(std::string_view body, const DuzAzizazuvSettings& settings = {}) {
  xmllinq::Dom dom;
  const auto root = parse_body(dom, body);
  auto atoms = create_comparison_unit_atom_list(dom, root, settings);
  // A refusal becomes a one-entry list, so accepted and refused bodies share one table. The
  // descriptions are plain strings and outlive the Dom that ends with this call.
  if (!atoms) return {"error: " + atoms.error().message};
  return describe(dom, *atoms);
}

// Lets a test state the exact text behind a digest instead of a fixed hex string.
std::string sha1_hex(std::string_view s) { return util::sha1::sha1_hex_bytes(s); }

struct Case {
  const char* name;
  const char* body;
  std::vector<std::string> atoms;
};

TEST(ComparerAtomize, BodiesToAtomSequences) {
  // Text yields one atom per Unicode scalar, and a w:p ends with a pPr atom even when it has no
  // w:pPr. The mark's status comes from a w:ins inside its own properties, so a w:ins around the
  // runs leaves it equal. A w:fldSimple without content is an atom itself; with content only the
  // content counts. In the scalars row a four-byte character is one atom, while e and its
  // combining accent are two, and the empty w:t adds none.
  const std::vector<Case> cases = {
      {"plain", "<w:p><w:r><w:t>ab</w:t></w:r></w:p>", {"t:a=", "t:b=", "pPr="}},
      {"deleted", "<w:p><w:del w:id=\"1\"><w:r><w:delText>ab</w:delText></w:r></w:del></w:p>",
       {"delText:a-", "delText:b-", "pPr="}},
      {"moved-to", "<w:p><w:moveTo w:id=\"1\"><w:r><w:t>x</w:t></w:r></w:moveTo></w:p>",
       {"t:x>", "pPr="}},
      {"moved-from", "<w:p><w:moveFrom w:id=\"1\"><w:r><w:t>x</w:t></w:r></w:moveFrom></w:p>",
       {"t:x<", "pPr="}},
      {"mark-inserted",
       "<w:p><w:pPr><w:rPr><w:ins w:id=\"1\"/></w:rPr></w:pPr><w:r><w:t>x</w:t></w:r></w:p>",
       {"t:x=", "pPr+"}},
      {"mark-ignores-enclosing", "<w:p><w:ins w:id=\"2\"><w:r><w:t>x</w:t></w:r></w:ins></w:p>",
       {"t:x+", "pPr="}},
      {"thrown-away-and-props",
       "<w:p><w:bookmarkStart w:id=\"0\" w:name=\"b\"/><w:r><w:rPr><w:b/></w:rPr><w:t>a</w:t>"
       "<w:tab/><w:br/><w:lastRenderedPageBreak/></w:r><w:proofErr/><w:bookmarkEnd w:id=\"0\"/>"
       "<w:commentRangeStart w:id=\"1\"/></w:p>",
       {"t:a=", "tab=", "br=", "pPr="}},
      {"whole-atoms",
       "<w:p><w:r><w:drawing><wp:inline/></w:drawing><w:pict><v:shape/></w:pict>"
       "<w:object><v:shape/></w:object><w:sym w:char=\"F0E0\"/></w:r>"
       "<mc:AlternateContent><mc:Choice/></mc:AlternateContent></w:p>",
       {"drawing=", "pict=", "object=", "sym=", "AlternateContent=", "pPr="}},
      {"fldSimple", "<w:p><w:fldSimple w:instr=\"PAGE\"/><w:fldSimple w:instr=\"X\"><w:r>"
                    "<w:t>1</w:t></w:r></w:fldSimple></w:p>",
       {"fldSimple=", "t:1=", "pPr="}},
      {"walked-through",
       "<w:p><w:hyperlink r:id=\"rId1\"><w:r><w:t>h</w:t></w:r></w:hyperlink><w:smartTag>"
       "<w:smartTagPr/><w:r><w:t>s</w:t></w:r></w:smartTag><w:customXmlPr/></w:p>",
       {"t:h=", "t:s=", "pPr="}},
      {"content-control",
       "<w:sdt><w:sdtPr><w:alias w:val=\"a\"/></w:sdtPr><w:sdtEndPr/><w:sdtContent><w:p><w:r>"
       "<w:t>c</w:t></w:r></w:p></w:sdtContent></w:sdt>",
       {"t:c=", "pPr="}},
      {"table",
       "<w:tbl><w:tblPr><w:tblW w:w=\"0\"/></w:tblPr><w:tblGrid><w:gridCol/></w:tblGrid><w:tr>"
       "<w:trPr/><w:tc><w:tcPr><w:tcW/></w:tcPr><w:p><w:r><w:t>c</w:t></w:r></w:p></w:tc></w:tr>"
       "</w:tbl>",
       {"t:c=", "pPr="}},
      {"field-runs",
       "<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText>PAGE</w:instrText>"
       "</w:r><w:r><w:delInstrText>X</w:delInstrText></w:r></w:p>",
       {"fldChar=", "instrText=", "pPr="}},
      {"scalars", "<w:p><w:r><w:t>\xF0\x9D\x92\x9C" "e\xCC\x81</w:t><w:t></w:t></w:r></w:p>",
       {"t:\xF0\x9D\x92\x9C=", "t:e=", "t:\xCC\x81=", "pPr="}},
      {"empty-paragraph", "<w:p/>", {"pPr="}},
      {"refused", "<w:p><w:customXml w:element=\"x\"><w:r><w:t>a</w:t></w:r></w:customXml></w:p>",
       {"error: Document contains customXml"}},
      {"refused-altchunk", "<w:altChunk r:id=\"rId9\"/>", {"error: Document contains altChunk"}},
      {"two-sectpr", "<w:p/><w:sectPr/><w:sectPr/>",
       {"error: INVALID_XML: Invalid document: multiple body-level sectPr"}},
  };
  for (const auto& c : cases) EXPECT_EQ(atomize(c.body), c.atoms) << c.name;
}

TEST(ComparerAtomize, AncestorChainsAreSharedPerSourceElement) {
  xmllinq::Dom dom;
  const auto root = parse_body(dom, "<w:p><w:r><w:t>ab</w:t></w:r></w:p>");
  auto atoms = create_comparison_unit_atom_list(dom, root, {});
  ASSERT_TRUE(atoms);
  ASSERT_EQ(atoms->size(), 3u);
  const auto& a = (*atoms)[0];
  // The two characters come from one w:t and share one chain object, not just equal chains; the
  // mark's chain holds only its paragraph.
  EXPECT_EQ(a.ancestors().get(), (*atoms)[1].ancestors().get());
  std::vector<std::string> chain;
  for (auto id : *a.ancestors()) chain.emplace_back(dom.name_ref(id).local());
  EXPECT_EQ(chain, (std::vector<std::string>{"p", "r", "t"}));
  ASSERT_EQ((*atoms)[2].ancestors()->size(), 1u);
  EXPECT_EQ(dom.name_ref((*atoms)[2].ancestors()->front()).local(), "p");
  // Character contents are fresh detached elements; every element got a Unid.
  EXPECT_FALSE(dom.parent(a.content).has_value());
  for (auto e : dom.descendants(root)) EXPECT_TRUE(dom.attribute(e, namespaces::PT::unid()));
  // The revision element of a deleted character is its w:del.
  xmllinq::Dom dom2;
  const auto root2 =
      parse_body(dom2, "<w:p><w:del w:id=\"1\"><w:r><w:delText>z</w:delText></w:r></w:del></w:p>");
  auto del = create_comparison_unit_atom_list(dom2, root2, {});
  ASSERT_TRUE(del);
  ASSERT_TRUE((*del)[0].revision_element());
  EXPECT_EQ(dom2.name_ref(*(*del)[0].revision_element()), namespaces::W::del());
}

TEST(ComparerAtomize, PinnedHashInputs) {
  xmllinq::Dom dom;
  const auto root = parse_body(
      dom,
      "<w:p><w:r><w:t xml:space=\"preserve\">a </w:t><w:tab/><w:br w:type=\"page\"/>"
      "<w:br w:type=\"textWrapping\"/><w:br w:clear=\"all\"/><w:br/></w:r>"
      "<w:del w:id=\"1\"><w:r><w:delText>a</w:delText></w:r></w:del></w:p>");
  auto atoms = create_comparison_unit_atom_list(dom, root, {});
  ASSERT_TRUE(atoms);
  ASSERT_EQ(atoms->size(), 9u);
  const auto h = atom_hashes(dom, *atoms, {});
  // The input is the local name followed by the text or by the attributes that count. A space is
  // hashed as U+00A0, and the deleted a differs from the plain one because its name delText is
  // part of the input.
  const std::vector<std::string> inputs = {
      "ta", "t\xC2\xA0", "tab", "br|type=page", "br", "br|clear=all", "br", "delTexta", "pPr"};
  for (std::size_t i = 0; i < inputs.size(); ++i)
    EXPECT_EQ(h[i].to_hex_string(), sha1_hex(inputs[i])) << inputs[i];
  EXPECT_EQ(h[4], h[6]);  // textWrapping is the plain break
}

// A content hashes its name and the transformed text of its whole subtree
// in document order, as the tree's value reads it: for text at any depth,
// for none, for a text longer than the buffers keep and for one after it.
// A paragraph mark hashes its name alone: text in a w:pPr is no content.
TEST(ComparerAtomize, ContentsHashTheTextOfTheirWholeSubtree) {
  const std::string long_text(70000, 'x');
  const std::string body =
      "<w:p><w:pPr><w:pStyle w:val=\"A\"/><w:ind w:left=\"1\"/></w:pPr><w:r><w:t>a</w:t>"
      "<w:pict><w:x>Ab<w:y>c  D</w:y><w:z/>e</w:x>F</w:pict><w:pict/><w:object><w:x><w:y>q</w:y></w:x></w:object>"
      "<w:pict>" + long_text + "</w:pict><w:pict>Ab C</w:pict></w:r></w:p>"
      "<w:p><w:pPr><w:pStyle w:val=\"B\">q R</w:pStyle></w:pPr></w:p><w:p/>";
  for (const bool upper : {false, true}) {
    DuzAzizazuvSettings s;
    s.case_insensitive = upper;
    xmllinq::Dom dom;
    const auto root = parse_body(dom, body);
    auto atoms = create_comparison_unit_atom_list(dom, root, s);
    ASSERT_TRUE(atoms);
    // Nine atoms: one character, five whole contents and the mark of the first paragraph, then one
    // mark for each of the other two.
    ASSERT_EQ(atoms->size(), 9u);
    const auto h = atom_hashes(dom, *atoms, s);
    for (std::size_t i = 0; i < atoms->size(); ++i) {
      const auto content = (*atoms)[i].content;
      const bool mark = dom.name_ref(content).local() == "pPr";
      // For whole contents the expected text comes from dom.value, which joins text at any depth:
      // the first w:pict joins Ab, c and D with two spaces between them, e and F, before the
      // transform.
      const std::string input =
          std::string(dom.name_ref(content).local()) +
          (mark ? std::string()
                : comparer::preprocess::apply_text_transform(dom.value(content), s.case_insensitive, s.conflate_spaces));
      EXPECT_EQ(h[i].to_hex_string(), sha1_hex(input)) << i << " " << input.substr(0, 40);
    }
    // These inputs are written out, so they hold without the helpers used in the loop. Index 2 is
    // the empty w:pict, 3 the text two levels down, and 7 the mark whose w:pPr contains text that
    // must not count.
    EXPECT_EQ(h[2].to_hex_string(), sha1_hex("pict"));
    EXPECT_EQ(h[3].to_hex_string(), sha1_hex(upper ? "objectQ" : "objectq"));
    EXPECT_EQ(h[6].to_hex_string(), sha1_hex("pPr"));
    EXPECT_EQ(h[7].to_hex_string(), sha1_hex("pPr"));
    EXPECT_EQ(h[8].to_hex_string(), sha1_hex("pPr"));
  }
}

TEST(ComparerAtomize, ContentsHashTextNestedAtEveryDepth) {
  // Whole contents whose only text, or no text, lies at depths around the
  // walk's own reach: the hash reads the whole subtree's text either way.
  for (int depth = 0; depth <= 40; ++depth) {
    for (const bool text : {false, true}) {
      std::string inner = text ? "x Y" : "";
      // Wraps from the inside out: depth 0 puts the text directly into w:pict, depth 40 puts 40
      // w:x around it. The empty w:z at every third level gives the walk a sibling after the
      // nested text.
      for (int k = 0; k < depth; ++k) inner = "<w:x>" + inner + (k % 3 == 0 ? "<w:z/>" : "") + "</w:x>";
      DuzAzizazuvSettings s;
      s.case_insensitive = true;
      xmllinq::Dom dom;
      const auto root = parse_body(dom, "<w:p><w:r><w:pict>" + inner + "</w:pict></w:r></w:p>");
      auto atoms = create_comparison_unit_atom_list(dom, root, s);
      ASSERT_TRUE(atoms);
      ASSERT_EQ(atoms->size(), 2u);
      const auto h = atom_hashes(dom, *atoms, s);
      const std::string expected =
          "pict" + comparer::preprocess::apply_text_transform(text ? "x Y" : "", true, s.conflate_spaces);
      EXPECT_EQ(h[0].to_hex_string(), sha1_hex(expected)) << depth << " " << text;
      if (!text) {
        EXPECT_EQ(h[0].to_hex_string(), sha1_hex("pict")) << depth;
      }
    }
  }
}

TEST(ComparerAtomize, TextSwitchesAndMarkers) {
  // Each call parses into its own Dom and returns hex strings, so results of different bodies and
  // settings can be compared. The body must be one the atomizer accepts, since the list is
  // dereferenced directly.
  auto hashes = [](std::string_view body, const DuzAzizazuvSettings& s) {
    xmllinq::Dom dom;
    const auto root = parse_body(dom, body);
    auto atoms = create_comparison_unit_atom_list(dom, root, s);
    std::vector<std::string> out;
    for (const auto& a : atom_hashes(dom, *atoms, s)) out.push_back(a.to_hex_string());
    return out;
  };
  DuzAzizazuvSettings ci;
  ci.case_insensitive = true;
  // With case ignored both characters have the same hash; the default settings keep a and A apart.
  auto h = hashes("<w:p><w:r><w:t>aA</w:t></w:r></w:p>", ci);
  EXPECT_EQ(h[0], h[1]);
  EXPECT_NE(hashes("<w:p><w:r><w:t>aA</w:t></w:r></w:p>", {})[0],
            hashes("<w:p><w:r><w:t>aA</w:t></w:r></w:p>", {})[1]);
  DuzAzizazuvSettings keep_spaces;
  keep_spaces.conflate_spaces = false;
  // The two characters are a plain space and U+00A0. They differ only while conflate_spaces is
  // off; by default both hash as U+00A0.
  auto sp = hashes("<w:p><w:r><w:t xml:space=\"preserve\"> \xC2\xA0</w:t></w:r></w:p>", keep_spaces);
  EXPECT_NE(sp[0], sp[1]);
  auto conflated = hashes("<w:p><w:r><w:t xml:space=\"preserve\"> \xC2\xA0</w:t></w:r></w:p>", {});
  EXPECT_EQ(conflated[0], conflated[1]);

  // pt:SHA1Hash: 40 hex digits are the digest itself; anything else is hashed.
  const std::string hex(40, 'A');
  auto marked = hashes("<w:p><w:r><w:drawing pt:SHA1Hash=\"" + hex + "\"/><w:drawing pt:SHA1Hash=\"" +
                           hex.substr(1) + "\"/><w:drawing pt:SHA1Hash=\"" + hex.substr(1) +
                           "g\"/></w:r></w:p>",
                       {});
  // The first marker is taken as the digest, so its upper-case digits come back in lower case.
  // With 39 digits, or with a g as the fortieth character, the marker text itself is hashed,
  // without the element name.
  EXPECT_EQ(marked[0], std::string(40, 'a'));
  EXPECT_EQ(marked[1], sha1_hex(hex.substr(1)));
  EXPECT_EQ(marked[2], sha1_hex(hex.substr(1) + "g"));

  // Deleted-original salt, from the content or any ancestor.
  // Characters share their elements: each salts or not by its own chain.
  auto pre = hashes("<w:p><w:r pt:PreDelete=\"orig\"><w:t>a</w:t></w:r><w:r pt:PreDelete=\"x\">"
                    "<w:t>a</w:t></w:r><w:r pt:PreDelete=\"orig\"><w:t>aa</w:t></w:r></w:p>",
                    {});
  // The value orig salts: the hash becomes SHA-1 of PREDEL| and the hex of the plain hash. The run
  // marked x keeps the plain hash, and both characters of the last run are salted alike.
  EXPECT_EQ(pre[0], sha1_hex("PREDEL|" + sha1_hex("ta")));
  EXPECT_EQ(pre[1], sha1_hex("ta"));
  EXPECT_EQ(pre[2], pre[0]);
  EXPECT_EQ(pre[3], pre[0]);
  // A mark on one text element of a run salts that element alone.
  auto own = hashes("<w:p><w:r><w:t>a</w:t><w:t pt:PreDelete=\"orig\">a</w:t><w:t>a</w:t></w:r></w:p>", {});
  EXPECT_EQ(own[0], sha1_hex("ta"));
  EXPECT_EQ(own[1], pre[0]);
  EXPECT_EQ(own[2], own[0]);
}

TEST(ComparerAtomize, SymbolCharacterAndFontCount) {
  xmllinq::Dom dom;
  const auto root = parse_body(
      dom, "<w:p><w:r><w:sym w:font=\"Wingdings\" w:char=\"F0E0\"/><w:sym w:font=\"Wingdings\" "
           "w:char=\"F0E1\"/><w:sym w:font=\"Symbol\" w:char=\"F0E0\"/><w:sym w:char=\"F0E0\" "
           "w:font=\"Wingdings\"/></w:r></w:p>");
  auto atoms = create_comparison_unit_atom_list(dom, root, {});
  ASSERT_TRUE(atoms);
  const auto h = atom_hashes(dom, *atoms, {});
  // A w:sym here holds no text, so w:char and w:font must enter the hash: the second symbol
  // differs in the character, the third in the font.
  EXPECT_NE(h[0], h[1]);
  EXPECT_NE(h[0], h[2]);
  EXPECT_EQ(h[0], h[3]);  // attribute order does not count
}

TEST(ComparerAtomize, FieldSalting) {
  xmllinq::Dom dom;
  const auto root = parse_body(
      dom,
      "<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText xml:space=\"preserve\">"
      " PAGE </w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>1</w:t>"
      "</w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r><w:r><w:t>x</w:t></w:r><w:r>"
      "<w:fldChar w:fldCharType=\"end\"/></w:r></w:p>");
  auto atoms = create_comparison_unit_atom_list(dom, root, {});
  ASSERT_TRUE(atoms);
  ASSERT_EQ(atoms->size(), 8u);
  const auto h = atom_hashes(dom, *atoms, {});
  // The salt applies from the begin character to the matching end, both included, so the begin
  // atom already depends on instruction text that follows it. In the salt the instruction is
  // trimmed to PAGE, while the instruction atom's own text keeps both spaces as U+00A0.
  const std::vector<std::string> base = {"fldCharbegin", "instrText\xC2\xA0PAGE\xC2\xA0",
                                         "fldCharseparate", "t1", "fldCharend"};
  for (std::size_t i = 0; i < base.size(); ++i)
    EXPECT_EQ(h[i].to_hex_string(), sha1_hex("FIELD|PAGE|" + sha1_hex(base[i])));
  // The field is closed before the x, so no salt applies from here on.
  EXPECT_EQ(h[5].to_hex_string(), sha1_hex("tx"));
  EXPECT_EQ(h[6].to_hex_string(), sha1_hex("fldCharend"));  // stray end
}

TEST(ComparerAtomize, FieldsThatNeverEndSaltEqualStacksAlike) {
  // Every field's instruction holds all later instruction text: stacks of
  // long instructions are salted by their digest, equal stacks alike.
  auto body = [](std::string_view first) {
    std::string runs = "<w:p><w:r><w:instrText>" + std::string(first) + "</w:instrText></w:r>";
    // Each of the 3000 fields stays open, so field k holds 3001 - k copies of PAGE. Written out,
    // the instructions around the deepest atom would take 4 * 3000 * 3001 / 2 = 18,006,000
    // characters.
    for (int i = 0; i < 3000; ++i)
      runs += "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText>PAGE</w:instrText></w:r>";
    return runs + "<w:r><w:t>x</w:t></w:r></w:p>";
  };
  xmllinq::Dom dom;
  auto a = create_comparison_unit_atom_list(dom, parse_body(dom, body("A")), {});
  auto b = create_comparison_unit_atom_list(dom, parse_body(dom, body("B")), {});
  ASSERT_TRUE(a && b);
  // One leading instruction, 3000 pairs of begin and instruction, the x and the paragraph mark.
  ASSERT_EQ(a->size(), 6003u);
  const auto ha = atom_hashes(dom, *a, {});
  const auto hb = atom_hashes(dom, *b, {});
  // The first atom stands before any begin, so its A or B enters no field's instruction and the
  // later atoms must agree.
  for (std::size_t i = 1; i < a->size(); ++i) ASSERT_EQ(ha[i], hb[i]) << i;
  EXPECT_NE(ha[0], hb[0]);
  EXPECT_NE(ha[2], ha[4]);  // an outer field's instruction is longer
  // Index 6000 is the last PAGE, with all 3000 fields open around it.
  EXPECT_EQ(ha[6000].to_hex_string().size(), 40u);
}

TEST(ComparerAtomize, NestedFieldsSaltWithEveryEnclosingInstruction) {
  xmllinq::Dom dom;
  const auto root = parse_body(
      dom,
      "<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/><w:instrText>IF </w:instrText>"
      "<w:fldChar w:fldCharType=\"begin\"/><w:instrText>PAGE</w:instrText>"
      "<w:fldChar w:fldCharType=\"separate\"/><w:t>2</w:t><w:fldChar w:fldCharType=\"end\"/>"
      "<w:fldChar w:fldCharType=\"separate\"/><w:t>3</w:t><w:fldChar w:fldCharType=\"end\"/>"
      "</w:r></w:p>");
  auto atoms = create_comparison_unit_atom_list(dom, root, {});
  ASSERT_TRUE(atoms);
  // Counting from 0, atom 5 is the 2 in the inner result and atom 8 the 3 in the outer one.
  // Instructions are salted from the outermost field inwards, and after the inner end only IF PAGE
  // remains. The space in the salt stays a plain one.
  const auto h = atom_hashes(dom, *atoms, {});
  // The inner instruction also extends the outer one (not yet in its result).
  EXPECT_EQ(h[5].to_hex_string(), sha1_hex("FIELD|IF PAGE|PAGE|" + sha1_hex("t2")));
  EXPECT_EQ(h[8].to_hex_string(), sha1_hex("FIELD|IF PAGE|" + sha1_hex("t3")));
}

TEST(ComparerAtomize, BodySectionPropertiesMoveIntoTheLastParagraph) {
  {
    xmllinq::Dom dom;
    const auto root = parse_body(
        dom, "<w:p/><w:p><w:pPr><w:jc w:val=\"left\"/><w:pPrChange w:id=\"1\"/></w:pPr></w:p>"
             "<w:sectPr w:rsidR=\"1\"><w:pgSz w:w=\"1\"/></w:sectPr>");
    // The call is made for its effect on the tree: the section properties leave the body and go
    // into the last paragraph's w:pPr.
    ASSERT_TRUE(create_comparison_unit_atom_list(dom, root, {}));
    EXPECT_TRUE(dom.elements(root, namespaces::W::sect_pr()).empty());
    const auto last = dom.elements(root, namespaces::W::p()).back();
    const auto ppr = *dom.element(last, namespaces::W::p_pr());
    std::vector<std::string> kids;
    for (auto k : dom.elements(ppr)) kids.emplace_back(dom.name_ref(k).local());
    // w:sectPr goes before w:pPrChange because the schema wants the change record last in w:pPr.
    EXPECT_EQ(kids, (std::vector<std::string>{"jc", "sectPr", "pPrChange"}));
    EXPECT_EQ(dom.attribute(*dom.element(ppr, namespaces::W::sect_pr()), namespaces::W::name("rsidR")),
              std::optional<std::string_view>("1"));
    // Atomizing the same story again moves nothing twice.
    ASSERT_TRUE(create_comparison_unit_atom_list(dom, root, {}));
    EXPECT_EQ(dom.elements(ppr, namespaces::W::sect_pr()).size(), 1u);
  }
  {
    // A paragraph without properties gets a new w:pPr first.
    xmllinq::Dom dom;
    const auto root = parse_body(dom, "<w:p><w:r><w:t>a</w:t></w:r></w:p><w:sectPr/>");
    ASSERT_TRUE(create_comparison_unit_atom_list(dom, root, {}));
    const auto p = dom.elements(root, namespaces::W::p()).back();
    EXPECT_EQ(dom.name_ref(dom.elements(p)[0]), namespaces::W::p_pr());
  }
  {
    // Paragraphs only inside a table cell: the section stays in place.
    xmllinq::Dom dom;
    const auto root = parse_body(dom, "<w:tbl><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl><w:sectPr/>");
    ASSERT_TRUE(create_comparison_unit_atom_list(dom, root, {}));
    EXPECT_EQ(dom.elements(root, namespaces::W::sect_pr()).size(), 1u);
  }
  {
    // A last paragraph that already ends a section keeps its own, and the
    // body's stays where it is: never two w:sectPr in one w:pPr.
    xmllinq::Dom dom;
    const auto root =
        parse_body(dom, "<w:p><w:pPr><w:sectPr><w:type w:val=\"continuous\"/></w:sectPr></w:pPr></w:p>"
                        "<w:sectPr/>");
    ASSERT_TRUE(create_comparison_unit_atom_list(dom, root, {}));
    const auto p = dom.elements(root, namespaces::W::p()).back();
    EXPECT_EQ(dom.elements(*dom.element(p, namespaces::W::p_pr()), namespaces::W::sect_pr()).size(), 1u);
    EXPECT_EQ(dom.elements(root, namespaces::W::sect_pr()).size(), 1u);
  }
  {
    // Without a body paragraph, a text-box paragraph is not the target.
    xmllinq::Dom dom;
    const auto root = parse_body(
        dom, "<w:sdt><w:sdtContent><w:p><w:r><w:pict><v:shape><v:textbox><w:txbxContent><w:p/>"
             "</w:txbxContent></v:textbox></v:shape></w:pict></w:r></w:p></w:sdtContent></w:sdt>"
             "<w:sectPr/>");
    ASSERT_TRUE(create_comparison_unit_atom_list(dom, root, {}));
    // The first w:p in document order is the one in the content control; the text box's w:p comes
    // after it and is nested in it. The section properties must land in the outer one, so the
    // search looks through the w:sdt but doesn't pick the text box's paragraph.
    const auto outer = dom.descendants(root, namespaces::W::p()).front();
    const auto ppr = dom.element(outer, namespaces::W::p_pr());
    ASSERT_TRUE(ppr);
    EXPECT_TRUE(dom.element(*ppr, namespaces::W::sect_pr()));
  }
}

TEST(ComparerAtomize, RefusalLeavesTheTreeUnchanged) {
  xmllinq::Dom dom;
  // The refused w:subDoc follows an ordinary paragraph, so a walk that edited before checking
  // would leave traces. The serialized comparison covers the Unids as well as moved elements.
  const auto root = parse_body(dom, "<w:p><w:r><w:t>a</w:t></w:r></w:p><w:subDoc r:id=\"x\"/>");
  const std::string before = xmllinq::serialize::serialize_element(dom, root);
  auto atoms = create_comparison_unit_atom_list(dom, root, {});
  ASSERT_FALSE(atoms);
  EXPECT_EQ(atoms.error().message, "Document contains subDoc");
  EXPECT_EQ(atoms.error().user_message(),
            "invalid content in comparer input: \"Document contains subDoc\"");
  EXPECT_EQ(xmllinq::serialize::serialize_element(dom, root), before);
}

}  // namespace

#include "comparer/input/preprocess.h"
#include "comparer/input/units.h"

namespace {

TEST(ComparerAtomize, TheAtomListIsAllocatedAtItsCharacterCount) {
  // Characters of one to four bytes in runs of every length across the
  // eight-byte steps of the count: the list holds room for one atom more
  // than it gets (the paragraph is counted as well as its mark's atom).
  const std::vector<std::string> pieces = {"a", " ", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9D\x92\x9C"};
  // The fixed seed makes a failing round repeatable. The standard defines the output of
  // std::mt19937, and plain remainders avoid the distributions, whose results can differ between
  // libraries.
  std::mt19937 random(58);
  for (int round = 0; round < 200; ++round) {
    std::string text;
    // Up to 40 characters, that is up to 160 bytes; with 0 the w:t is empty and only the mark
    // remains.
    const int count = static_cast<int>(random() % 41);
    for (int k = 0; k < count; ++k) text += pieces[random() % pieces.size()];
    xmllinq::Dom dom;
    const auto root = parse_body(dom, "<w:p><w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r></w:p>");
    auto atoms = create_comparison_unit_atom_list(dom, root, {});
    ASSERT_TRUE(atoms);
    EXPECT_EQ(atoms->size(), static_cast<std::size_t>(count) + 1) << text;
    // With 3 characters the list has 4 atoms and room for 5. An exact capacity shows a count that
    // is too high as well as a list that had to grow.
    EXPECT_EQ(atoms->capacity(), atoms->size() + 1) << text;
  }
}

TEST(ComparerAtomize, DeepNestingNeedsNoDeepStack) {
  // 20,000 nested content controls and 80 nested tables: hashing,
  // atomization and grouping walk them with explicit stacks.
  std::string body;
  for (int i = 0; i < 20000; ++i) body += "<w:sdt><w:sdtContent>";
  body += "<w:p><w:r><w:t>deep</w:t></w:r></w:p>";
  for (int i = 0; i < 20000; ++i) body += "</w:sdtContent></w:sdt>";
  for (int i = 0; i < 80; ++i) body += "<w:tbl><w:tr><w:tc>";
  body += "<w:p><w:r><w:t>cell</w:t></w:r></w:p>";
  // Each level closes with an empty w:p after the nested content, which adds 80 more paragraph
  // marks.
  for (int i = 0; i < 80; ++i) body += "<w:p/></w:tc></w:tr></w:tbl>";
  xmllinq::Dom dom;
  const auto root = parse_body(dom, body);
  comparer::preprocess::add_sha1_hash_to_block_level_content(dom, root, {});
  auto atoms = create_comparison_unit_atom_list(dom, root, {});
  ASSERT_TRUE(atoms);
  // The word deep and its mark, cell and its mark, then the 80 marks: 90 atoms. The content
  // controls and tables add none of their own.
  EXPECT_EQ(atoms->size(), 4u + 1u + 4u + 1u + 80u);
  const auto units = comparer::units::get_comparison_unit_list(dom, *atoms, {});
  // The nested tables fold into the outermost one, leaving two top-level units: one for the deep
  // paragraph and one for the table.
  ASSERT_EQ(units.size(), 2u);
  EXPECT_EQ(units[1].group().group_type, comparer::ComparisonUnitGroupType::Table);
}

}  // namespace
