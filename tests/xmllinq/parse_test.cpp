// The lenient parser: each row parses an input and writes the document back,
// so the expected bytes show what the parser read.
#include "xmllinq/parse.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "namespaces.h"
#include "xmllinq/serialize.h"

namespace {

using xmllinq::Dom;
using xmllinq::NodeId;
using xmllinq::XName;
namespace parse = xmllinq::parse;
namespace serialize = xmllinq::serialize;

// Each call uses a Dom of its own, so no row sees another's nodes. The result passes through the
// serializer's rules as well: empty elements come back as "<a />" and values in double quotes,
// even where the parser read other delimiters.
std::string roundtrip(std::string_view in) {
  Dom dom;
  NodeId doc = parse::parse_xdocument(dom, in);
  return serialize::serialize_document(dom, doc);
}

// The views are built from string literals, so they stay valid for the whole run. Their length is
// found by looking for the terminating zero, which means an input with a zero byte inside would be
// cut short there.
struct Row {
  const char* name;
  std::string_view input;
  std::string_view expected;
};

// Two rows traced. In "<a =b>t</a>" the stray "=" is consumed and ends the attribute list, so
// "b>t" is already the element's text. In "<a/x<b/>" the slash closes a and the character after
// it, here x, is taken where ">" would stand, so reading goes on at "<b/>". Some literals are
// split, as in "\xC2\xA0" "b='1'", because a hex escape takes every hex digit that follows and
// would swallow the b.
const Row ROWS[] = {
    {"bom dropped", "\xEF\xBB\xBF<a/>", "<a />"},
    {"declaration without version gets 1.0", "<?xml encoding='UTF-8'?><a/>",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a />"},
    {"declaration with standalone", "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<a/>",
     "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><a />"},
    {"last declaration wins", "<?xml version='1.1'?><?xml version='1.0' standalone='no'?><a/>",
     "<?xml version=\"1.0\" standalone=\"no\"?><a />"},
    {"xml-stylesheet is a processing instruction", "<?xml-stylesheet href='x'?><a/>",
     "<?xml-stylesheet href='x'?><a />"},
    {"XML in capitals is a processing instruction", "<?XML version='1.0'?><a/>", "<?XML version='1.0'?><a />"},
    {"doctype skipped", "<!DOCTYPE a><a/>", "<a />"},
    {"doctype subset is skipped whole", "<!DOCTYPE a [<!ENTITY x 'y>'><!-- ]> --><?p ]>?>]><a/>", "<a />"},
    {"doctype with a quoted system literal", "<!DOCTYPE a SYSTEM \"x>y\"><a/>", "<a />"},
    {"unclosed doctype subset ends the parse", "<!DOCTYPE a [<!ENTITY x 'y'>", ""},
    {"top-level white space leaves nothing", "  \n<a/>\n\t ", "<a />"},
    {"comment after root", "<a/><!-- c -->", "<a /><!-- c -->"},
    {"comment overlapping its opener is empty", "<!-->x", "<!---->"},
    {"comment text may start with -> when a later --> ends it", "<a><!--->x--><!-->y--></a>",
     "<a><!--->x--><!-->y--></a>"},
    {"text after root is ignored", "<a/>tail<b/>", "<a />"},
    {"elements after the root are read, not written", "<a/><b/>", "<a />"},
    {"line feeds around a child stay text", "<a>\n<b/>\n</a>", "<a>\n<b />\n</a>"},
    {"end tag names are not compared", "<a><b></a></b>", "<a><b /></a>"},
    {"unclosed elements close at the end", "<a><b>text", "<a><b>text</b></a>"},
    {"stray end tag at top level", "</x>", "< />"},
    {"bare attribute has the empty value", "<a b c='1'/>", "<a b=\"\" c=\"1\" />"},
    {"apostrophe-delimited value holds quotes", "<a b='say \"hi\"'/>", "<a b=\"say &quot;hi&quot;\" />"},
    {"any character delimits a value", "<a b=|x y|/>", "<a b=\"x y\" />"},
    {"value may hold < and >", "<a b='<&gt;>'/>", "<a b=\"&lt;&gt;&gt;\" />"},
    {"undeclared prefix dropped", "<x:a x:b='1'/>", "<a b=\"1\" />"},
    {"undeclared prefix kept when the rest cannot stand alone",
     "<p:4ra q:4ra='1' r:b:c='2' s:='3' t:xmlns='4' u:-x='5'/>",
     "<p:4ra q:4ra=\"1\" r:b:c=\"2\" s:=\"3\" t:xmlns=\"4\" u:-x=\"5\" />"},
    {"undeclared prefixes that collide leave one attribute", "<a p:x='1' x='2' q:x='3'/>", "<a x=\"3\" />"},
    {"prefix bound to no namespace counts as undeclared", "<a xmlns:p='' p:b='1' p:4='2'/>",
     "<a b=\"1\" p:4=\"2\" />"},
    {"unprefixed attribute in no namespace", "<a xmlns='urn:d' b='1'/>", "<a xmlns=\"urn:d\" b=\"1\" />"},
    {"default namespace reset by xmlns=''", "<a xmlns='urn:d'><b xmlns=''/></a>",
     "<a xmlns=\"urn:d\"><b xmlns=\"\" /></a>"},
    {"one level of decoding", "<a>&amp;lt;</a>", "<a>&amp;lt;</a>"},
    {"character references", "<a>&#x41;&#X41;&#65;&#+66;&#x+43;</a>", "<a>AAABC</a>"},
    {"unrecognised references stay", "<a>&nbsp; &#xD800; &#1114112; &x</a>",
     "<a>&amp;nbsp; &amp;#xD800; &amp;#1114112; &amp;x</a>"},
    {"reference name may hold blanks", "<a>&a b;</a>", "<a>&amp;a b;</a>"},
    {"cdata is verbatim text", "<a><![CDATA[&amp;<x>]]></a>", "<a>&amp;amp;&lt;x&gt;</a>"},
    {"empty cdata gives an empty text node", "<a><![CDATA[]]></a>", "<a></a>"},
    {"unclosed cdata runs to the end", "<a><![CDATA[x", "<a>x</a>"},
    {"processing instruction keeps its separator", "<a><?pi  data ?></a>", "<a><?pi  data ?></a>"},
    {"processing instruction ended by > swallows to ?>", "<a><?pi>x?>y</a>", "<a><?pi>x?>y</a>"},
    {"duplicate attribute keeps first place, last value", "<a x='1' y='2' x='3'/>", "<a x=\"3\" y=\"2\" />"},
    {"stray = ends the attribute list", "<a =b>t</a>", "<a>b&gt;t</a>"},
    {"slash skips the next character (the second root is read, not written)", "<a/x<b/>", "<a />"},
    {"white space inside end tag", "<a>x</a  >", "<a>x</a>"},
    {"no line-end normalisation", "<a>x\r\ny</a>", "<a>x&#13;\ny</a>"},
    {"tab and line feed in attribute values kept", "<a b='x\ty\nz\r'/>", "<a b=\"x&#9;y&#10;z&#13;\" />"},
    {"forbidden references dropped", "<a b='&#1;x&#0;'>&#0;y&#x1F;&#xFFFE;</a>", "<a b=\"x\">y</a>"},
    {"forbidden raw characters dropped", "<a\x01 b='\x02'>\x03z\x0B</a>", "<a b=\"\">z</a>"},
    {"stray bytes become U+FFFD", "<a>\xFF\xC3</a>", "<a>\xEF\xBF\xBD\xEF\xBF\xBD</a>"},
    {"utf-8 text kept", "<a>\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80</a>", "<a>\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80</a>"},
    {"unicode white space separates attributes", "<a\xC2\xA0" "b='1'\xE3\x80\x80/>", "<a b=\"1\" />"},
    {"short values around a word: references and controls at either end",
     "<a b='&amp;1234567' c='1234567&lt;' d='12345678&gt;' e='\x01" "234567890123456' f='123456789012345\x01'"
     " g='\xC3\xA9' h='1234567\xFF'/>",
     "<a b=\"&amp;1234567\" c=\"1234567&lt;\" d=\"12345678&gt;\" e=\"234567890123456\" f=\"123456789012345\""
     " g=\"\xC3\xA9\" h=\"1234567\xEF\xBF\xBD\" />"},
    {"text at top level ends the parse", "x<a/>", ""},
    {"empty input", "", ""},
    {"lone <", "<", "< />"},
};

class ParseRows : public ::testing::TestWithParam<Row> {};

TEST_P(ParseRows, WritesBack) {
  const Row& r = GetParam();
  EXPECT_EQ(roundtrip(r.input), r.expected) << r.name;
}

// gtest builds test names from this result, so blanks and punctuation become underscores: "lone <"
// turns into "lone__". Two rows must not end up with the same name after that change. The cast to
// unsigned char is needed because std::isalnum is undefined for negative values, which a plain
// char can hold.
INSTANTIATE_TEST_SUITE_P(Leniency, ParseRows, ::testing::ValuesIn(ROWS), [](const auto& info) {
  std::string n;
  for (char c : std::string_view(info.param.name)) n += (std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
  return n;
});

// End tags of every shape: the open element's raw name and ">" (read at
// once), longer, shorter or other names, blanks and "=" before ">", bytes
// that are not ASCII at the end of the name, and input that ends inside
// the tag. Each row: input, the document written back.
TEST(Parse, EndTagShapes) {
  // An end tag closes the innermost open element whatever it is called, so in "<ab>x</abc>y</ab>"
  // the tag "</abc>" already closes the root and the rest is ignored. In "<a><b/c>x</b/c>y</a>"
  // the slash closes b and skips c, ">x" becomes text of a, and the odd end tag then closes a. A
  // name cut off inside a UTF-8 sequence gives one U+FFFD for each stray byte, while the complete
  // sequence E2 80 80 is Unicode white space and ends the name.
  const std::pair<std::string_view, std::string_view> rows[] = {
    {"<ab>x</ab>", "<ab>x</ab>"},
    {"<ab>x</abc>y</ab>", "<ab>x</ab>"},
    {"<a><bc>x</b>y</a>", "<a><bc>x</bc>y</a>"},
    {"<a><b>x</b >y</a>", "<a><b>x</b>y</a>"},
    {"<a><b\xC3" ">x</b\xC3" ">y</a>", "<a><b\xEF" "\xBF" "\xBD" ">x</b\xEF" "\xBF" "\xBD" ">y</a>"},
    {"<a><b\xE2" "\x80" ">x</b\xE2" "\x80" ">y</a>", "<a><b\xEF" "\xBF" "\xBD" "\xEF" "\xBF" "\xBD" ">x</b\xEF" "\xBF" "\xBD" "\xEF" "\xBF" "\xBD" ">y</a>"},
    {"<a><b\xC2" "\xA0" "c='1'>x</b>y</a>", "<a><b c=\"1\">x</b>y</a>"},
    {"<a><b/c>x</b/c>y</a>", "<a><b />&gt;x</a>"},
    {"<a><b>x</b", "<a><b>x</b></a>"},
    {"<a><b>x</b=>y</a>", "<a><b>x</b>=&gt;y</a>"},
    {"<a><b>x</>y</a>", "<a><b>x</b>y</a>"},
    {"<a><w:rFonts>x</w:rFonts>y</a>", "<a><rFonts>x</rFonts>y</a>"},
    {"<a><w:rFonts>x</w:rFontsX>y</a>", "<a><rFonts>x</rFonts>y</a>"},
    {"<a><w:tblGrid>x</w:tblGrid>y</a>", "<a><tblGrid>x</tblGrid>y</a>"},
    {"<a><w:tblGrid>x</w:tblGrix>y</a>", "<a><tblGrid>x</tblGrid>y</a>"},
    {"<a><b\xE2" "\x80" "\x80" ">x</b\xE2" "\x80" "\x80" ">y</a>", "<a><b>x</b>y</a>"},
    {"<a><b>x</b\xC2" "\xA0" ">y</a>", "<a><b>x</b>y</a>"},
    {"< ><b>x</b></>y", "<><b>x</b></>"},
    {"<a><b c='1'>x</b>y</a>", "<a><b c=\"1\">x</b>y</a>"},
    {"<a><b>x</B>y</a>", "<a><b>x</b>y</a>"},
    {"<a><b\xC3" " c='1'>x</b\xC3" ">y</a>", "<a><b\xEF" "\xBF" "\xBD" " c=\"1\">x</b\xEF" "\xBF" "\xBD" ">y</a>"},
    {"<a><b\xE2" "\x80" " c='1'>x</b\xE2" "\x80" ">y</a>", "<a><b\xEF" "\xBF" "\xBD" "\xEF" "\xBF" "\xBD" " c=\"1\">x</b\xEF" "\xBF" "\xBD" "\xEF" "\xBF" "\xBD" ">y</a>"},
    {"<a><b\xF0" "\x9F" "\x98" " c>x</b\xF0" "\x9F" "\x98" ">y</a>", "<a><b\xEF" "\xBF" "\xBD" "\xEF" "\xBF" "\xBD" "\xEF" "\xBF" "\xBD" " c=\"\">x</b\xEF" "\xBF" "\xBD" "\xEF" "\xBF" "\xBD" "\xEF" "\xBF" "\xBD" ">y</a>"},
    {"<a><b\xE2" "\x80" "\xC2" "\xA0" "c='1'>x</b\xE2" "\x80" ">y</a>", "<a><b\xEF" "\xBF" "\xBD" "\xEF" "\xBF" "\xBD" " c=\"1\">x</b\xEF" "\xBF" "\xBD" "\xEF" "\xBF" "\xBD" ">y</a>"},
    {"<a><b\xC3" "/>x</b\xC3" ">y</a>", "<a><b\xEF" "\xBF" "\xBD" " />x</a>"},
    {"<a><\xC3" "\xA9" "t\xC3" "\xA9" ">x</\xC3" "\xA9" "t\xC3" "\xA9" ">y</a>", "<a><\xC3" "\xA9" "t\xC3" "\xA9" ">x</\xC3" "\xA9" "t\xC3" "\xA9" ">y</a>"},
    {"<a><b>x</b>y</a><c>z</c>", "<a><b>x</b>y</a>"},
    {"<r><p><q>1</q></p><p>2</p></r>", "<r><p><q>1</q></p><p>2</p></r>"},
    {"<a>\x0A" "<b>\x0A" "</b>\x0A" "</a >", "<a>\x0A" "<b>\x0A" "</b>\x0A" "</a>"},
  };
  for (const auto& [in, want] : rows) EXPECT_EQ(roundtrip(in), want) << in;
}

// Names and values around the sixteen-byte blocks the reader looks at in
// one step: ends at every offset, bytes that are not ASCII and Unicode
// white space inside or after long names, values that hold the other
// quote or are never closed. Each row: input, the document written back.
TEST(Parse, LongNamesAndValues) {
  // The first names have 15 and 16 letters and the plain quoted values 15, 16 and 17 digits, so an
  // end falls just before, on and just after a block edge. In "longattributename_here=>t</a>" the
  // ">" right after "=" is the delimiter, so the value is "t</a" up to the next ">". With "/="
  // instead, the slash closes the element and skips the "=", and what follows is text after the
  // root.
  const std::pair<std::string_view, std::string_view> rows[] = {
    {"<abcdefghijklmno>x</abcdefghijklmno>", "<abcdefghijklmno>x</abcdefghijklmno>"},
    {"<abcdefghijklmnop>x</abcdefghijklmnop>", "<abcdefghijklmnop>x</abcdefghijklmnop>"},
    {"<abcdefghijklmnopqrstuvwxyz0123456789 attributeNameLongerThanSixteen='v' b='1'/>", "<abcdefghijklmnopqrstuvwxyz0123456789 attributeNameLongerThanSixteen=\"v\" b=\"1\" />"},
    {"<a abcdefghijklmnop=\"0123456789abcdefghij\" abcdefghijklmno='0123456789abcde' q='x'/>", "<a abcdefghijklmnop=\"0123456789abcdefghij\" abcdefghijklmno=\"0123456789abcde\" q=\"x\" />"},
    {"<a longattributename_here/=x>t</a>", "<a longattributename_here=\"\" />"},
    {"<a longattributename_here=>t</a>", "<a longattributename_here=\"t&lt;/a\" />"},
    {"<averyveryverylongname\xC3" "\xA9" "suffixhere>t</averyveryverylongname\xC3" "\xA9" "suffixhere>", "<averyveryverylongname\xC3" "\xA9" "suffixhere>t</averyveryverylongname\xC3" "\xA9" "suffixhere>"},
    {"<averyveryverylongname\xC2" "\xA0" "after='1'>t</averyveryverylongname>", "<averyveryverylongname after=\"1\">t</averyveryverylongname>"},
    {"<averyveryverylongname\xE2" "\x80" "\x83" "x='1'>t</averyveryverylongname>", "<averyveryverylongname x=\"1\">t</averyveryverylongname>"},
    {"<averyveryverylongname\xFF" "more>t</averyveryverylongname\xFF" "more>", "<averyveryverylongname\xEF" "\xBF" "\xBD" "more>t</averyveryverylongname\xEF" "\xBF" "\xBD" "more>"},
    {"<w:document xmlns:w='urn:w'><w:body><w:tblPrExChange>x</w:tblPrExChange></w:body></w:document>", "<w:document xmlns:w=\"urn:w\"><w:body><w:tblPrExChange>x</w:tblPrExChange></w:body></w:document>"},
    {"<a b='0123456789012345' c=\"01234567890123456\" d='012345678901234'/>", "<a b=\"0123456789012345\" c=\"01234567890123456\" d=\"012345678901234\" />"},
    {"<a b='0123456789012345\"' c=\"0123456789012345'\"/>", "<a b=\"0123456789012345&quot;\" c=\"0123456789012345'\" />"},
    {"<a b='unterminated value that runs on and on", "<a b=\"unterminated value that runs on and on\" />"},
    {"<abcdefghijklmnopqrstu", "<abcdefghijklmnopqrstu />"},
    {"<a b=|0123456789abcdefgh|/>", "<a b=\"0123456789abcdefgh\" />"},
  };
  for (const auto& [in, want] : rows) EXPECT_EQ(roundtrip(in), want) << in;
}

// Looks at the nodes themselves and not at written bytes, since the serializer could hide a wrong
// kind, parent or split of text.
TEST(Parse, TreeShape) {
  Dom dom;
  NodeId doc = parse::parse_xdocument(dom, "<?pi x?><!--c--><r>t<e/>u</r>");
  ASSERT_EQ(dom.kind(doc), xmllinq::NodeKind::Document);
  EXPECT_FALSE(dom.parent(doc));
  // The processing instruction, the comment and the root are all children of the document, in
  // input order. The count is asserted because the lines below index into the list.
  ASSERT_EQ(dom.children(doc).size(), 3u);
  const xmllinq::PiData* pi = dom.pi_data(dom.child_at(doc, 0));
  ASSERT_TRUE(pi);
  EXPECT_EQ(pi->target, "pi");
  // The blank between target and data belongs to the data, which is what lets the writer give back
  // the separator exactly as it was read.
  EXPECT_EQ(pi->data, " x");
  EXPECT_EQ(dom.text_value(dom.child_at(doc, 1)), "c");
  // Here root gives the child that is an element, passing over the two nodes before it. The result
  // is optional, so it is asserted before it is dereferenced.
  auto root = dom.root(doc);
  ASSERT_TRUE(root);
  EXPECT_EQ(dom.parent(*root), doc);
  // The three nodes are the text "t", the element e and the text "u": an element between two texts
  // keeps them apart.
  EXPECT_EQ(dom.nodes(*root).size(), 3u);
  // The value joins the texts below the element in document order. The empty e adds nothing, so
  // "t" and "u" meet.
  EXPECT_EQ(dom.value(*root), "tu");
}

TEST(Parse, NamespaceDeclarationsStayAsAttributes) {
  Dom dom;
  NodeId doc = parse::parse_xdocument(
      dom, "<w:document xmlns:w='http://schemas.openxmlformats.org/wordprocessingml/2006/main' xmlns='urn:d' "
           "xml:space='preserve'><w:body/><x/></w:document>");
  NodeId root = *dom.root(doc);
  // The input binds w to this namespace, so the prefix itself takes no part in the comparison;
  // only the local name and the URI do.
  EXPECT_TRUE(dom.name_is(root, namespaces::W::document()));
  auto attrs = dom.attributes(root);
  ASSERT_EQ(attrs.size(), 3u);
  // A prefixed declaration is held as an attribute whose local name is the prefix, in the xmlns
  // namespace. The plain "xmlns" below has no prefix and is held in no namespace, so code that
  // looks for declarations has to check both forms.
  EXPECT_EQ(attrs[0].first, XName::get("w", xmllinq::XMLNS_NS));
  EXPECT_EQ(attrs[1].first, XName::get("xmlns", ""));
  EXPECT_EQ(attrs[1].second, "urn:d");
  // The xml prefix resolves although the input never declares it.
  EXPECT_EQ(attrs[2].first, XName::get("space", xmllinq::XML_NS));
  EXPECT_TRUE(dom.element(root, namespaces::W::body()));
  // The unprefixed child x takes the default namespace declared on its parent, while the
  // unprefixed "xmlns" attribute does not.
  EXPECT_TRUE(dom.element(root, XName::get("x", "urn:d")));
}

TEST(Parse, RepeatedAndChangedDeclarations) {
  // A prefix declared again with its own URI, then with another, then the
  // outer binding back in force: each element gets the binding in force.
  Dom dom;
  // The inner declarations must be undone when their element ends. After the second p:b closes, p
  // means 'u' again, and after b closes there is no default namespace, so the last c is in none.
  NodeId doc = parse::parse_xdocument(dom,
                                      "<p:a xmlns:p='u'><p:b xmlns:p='u'><p:c/></p:b><p:c/>"
                                      "<p:b xmlns:p='v'><p:c p:x='1'/></p:b><p:c p:x='2'/>"
                                      "<b xmlns='u'><c/><d xmlns='u'/></b><c/></p:a>");
  NodeId root = *dom.root(doc);
  std::vector<std::string> seen;
  for (NodeId e : dom.descendants_and_self(root)) {
    std::string line = dom.name_ref(e).debug();
    // Declarations are attributes too, so just those named x are added to the line; otherwise each
    // xmlns:p would show up in the expected text.
    for (const auto& [name, value] : dom.attributes(e))
      if (name.local() == "x") line += " " + name.debug();
    seen.push_back(line);
  }
  // Eleven entries, one for each element in document order. The pair c and x appears once in 'v'
  // and once in 'u' from the same prefix, which fails if a binding outlives its element or is
  // taken from an earlier lookup.
  const std::vector<std::string> expected = {
      XName::get("a", "u").debug(), XName::get("b", "u").debug(), XName::get("c", "u").debug(),
      XName::get("c", "u").debug(), XName::get("b", "v").debug(),
      XName::get("c", "v").debug() + " " + XName::get("x", "v").debug(),
      XName::get("c", "u").debug() + " " + XName::get("x", "u").debug(), XName::get("b", "u").debug(),
      XName::get("c", "u").debug(), XName::get("d", "u").debug(), XName::get("c", "").debug()};
  EXPECT_EQ(seen, expected);
}

TEST(Parse, ResolveRules) {
  // The second argument of resolve tells whether the name is an attribute's. It matters for names
  // without a prefix, since the default namespace applies to elements and not to attributes.
  parse::NsScope scope;
  scope.bind("", "urn:d");
  scope.bind("p", "urn:p");
  // A later binding of the same prefix hides the earlier one, so "p:a" resolves to "urn:p2" and
  // not to "urn:p".
  scope.bind("p", "urn:p2");
  EXPECT_EQ(parse::resolve("p:a", false, scope), XName::get("a", "urn:p2"));
  EXPECT_EQ(parse::resolve("q:a", true, scope), XName::get("a", ""));
  EXPECT_EQ(parse::resolve("a", true, scope), XName::get("a", ""));
  EXPECT_EQ(parse::resolve("a", false, scope), XName::get("a", "urn:d"));
  // The bare word xmlns is kept out of the default namespace even when it is read as an element
  // name.
  EXPECT_EQ(parse::resolve("xmlns", false, scope), XName::get("xmlns", ""));
  EXPECT_EQ(parse::resolve("xml:lang", true, scope), XName::get("lang", xmllinq::XML_NS));
  EXPECT_EQ(parse::resolve("xmlns:p", true, scope), XName::get("p", xmllinq::XMLNS_NS));
  // A leading colon is an empty prefix, not a missing one. It is looked up like any other prefix
  // and finds the default namespace even for an attribute; with no binding, as in the empty scope
  // below, the colon goes and the name is in no namespace.
  EXPECT_EQ(parse::resolve(":a", true, scope), XName::get("a", "urn:d"));
  parse::NsScope empty;
  EXPECT_EQ(parse::resolve(":a", false, empty), XName::get("a", ""));
  // An unbound prefix is dropped only when what is left reads back as itself.
  EXPECT_EQ(parse::resolve("q:4ra", true, scope), XName::get("q:4ra", ""));
  // Dropping q would leave "b:c", which would be read as prefix b with local name c. The whole
  // text therefore stays as the local name, and the same holds for "q:", which would leave nothing
  // at all.
  EXPECT_EQ(parse::resolve("q:b:c", false, scope), XName::get("q:b:c", ""));
  EXPECT_EQ(parse::resolve("q:", false, scope), XName::get("q:", ""));
  // As an attribute, a bare "xmlns" would turn into a default declaration, so the prefix stays. As
  // an element name it declares nothing, and the next line shows the prefix dropped.
  EXPECT_EQ(parse::resolve("q:xmlns", true, scope), XName::get("q:xmlns", ""));
  EXPECT_EQ(parse::resolve("q:xmlns", false, scope), XName::get("xmlns", ""));
  // With a bound prefix the split is at the first colon, and whatever follows, further colons
  // included, is the local name.
  EXPECT_EQ(parse::resolve("p:b:c", false, scope), XName::get("b:c", "urn:p2"));
}

TEST(Parse, DecodeEntity) {
  struct Case {
    std::string_view name;
    std::optional<std::string> want;
  };
  // The name is the text between "&" and ";". A number may carry one plus sign but not two, and no
  // minus. 4294967296 is 2 to the power 32 and would wrap to 0 in 32 bits, so it has to be refused
  // and not decoded as "#0". "#0" itself decodes to one zero byte here; dropping characters that
  // XML forbids happens later in the parser. The expected string gives its length because a
  // literal would end at the zero.
  const Case cases[] = {
      {"lt", "<"}, {"gt", ">"}, {"amp", "&"}, {"quot", "\""}, {"apos", "'"}, {"LT", std::nullopt},
      {"#65", "A"}, {"#x41", "A"}, {"#X41", "A"}, {"#+65", "A"}, {"#x+41", "A"}, {"#++65", std::nullopt},
      {"#", std::nullopt}, {"#x", std::nullopt}, {"#-1", std::nullopt}, {"#xD800", std::nullopt},
      {"#x110000", std::nullopt}, {"#4294967296", std::nullopt}, {"#0", std::string(1, '\0')},
      {"#x1F600", "\xF0\x9F\x98\x80"}, {"nbsp", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse::decode_entity(c.name), c.want) << c.name;
}

TEST(Parse, UnescapeXmlText) {
  EXPECT_EQ(parse::unescape_xml_text("plain"), "plain");
  // Decoding goes over the text once: "&amp;" gives "&" and the "lt;" behind it is left alone. A
  // second pass would turn the result into "<" and change what the text says.
  EXPECT_EQ(parse::unescape_xml_text("&amp;lt;"), "&lt;");
  EXPECT_EQ(parse::unescape_xml_text("a&b"), "a&b");
  // An "&" that starts no known reference is kept as it is, and the search goes on at the next
  // character, so the "&amp;" right after the first "&" is still found.
  EXPECT_EQ(parse::unescape_xml_text("&&amp;&"), "&&&");
  EXPECT_EQ(parse::unescape_xml_text("&#0;"), std::string(1, '\0'));
}

TEST(Parse, ExtractPseudoAttr) {
  EXPECT_EQ(parse::extract_pseudo_attr("<?xml version = '1.0'", "version"), "1.0");
  // The value taken is the next quoted one after the name, even when another name stands between
  // them, so version gets "x" from encoding. Without an opening quote or without its closing
  // partner there is no value.
  EXPECT_EQ(parse::extract_pseudo_attr("<?xml version encoding=\"x\"", "version"), "x");
  EXPECT_EQ(parse::extract_pseudo_attr("<?xml version=1.0", "version"), std::nullopt);
  EXPECT_EQ(parse::extract_pseudo_attr("<?xml version='1.0", "version"), std::nullopt);
  EXPECT_EQ(parse::extract_pseudo_attr("<?xml", "version"), std::nullopt);
}

TEST(Parse, DeepNestingDoesNotRecurse) {
  std::string in;
  // At this depth a parser, writer, clone or hash that called itself once per level would run out
  // of stack, so each of them has to keep its own list of open elements.
  const int depth = 200000;
  // No end tag is written: the parser closes all the elements when the input ends.
  for (int i = 0; i < depth; ++i) in += "<a>";
  in += "x";
  Dom dom;
  NodeId doc = parse::parse_xdocument(dom, in);
  NodeId cur = *dom.root(doc);
  int levels = 1;
  // On an element, root gives its element child, so the loop walks down one level at a time and
  // stops at the innermost a, which holds just text. The count starts at 1 for the root already in
  // hand.
  while (auto next = dom.root(cur)) {
    cur = *next;
    ++levels;
  }
  EXPECT_EQ(levels, depth);
  std::string out = serialize::serialize_document(dom, doc);
  // Each level is written as "<a>" and "</a>", seven bytes, and the text adds one more: 1400001 in
  // all.
  EXPECT_EQ(out.size(), depth * 7u + 1);
  Dom copy_dom;
  NodeId copy = dom.clone_subtree(*dom.root(doc));
  EXPECT_EQ(dom.value(copy), "x");
  // The copy has no parent while the original hangs under a document, so equal hashes also show
  // that neither hash looks above the element it is given.
  EXPECT_EQ(serialize::serialize_element_sha1_hex(dom, copy), serialize::serialize_element_sha1_hex(dom, *dom.root(doc)));
  EXPECT_EQ(serialize::structure_sha1_hex(dom, copy), serialize::structure_sha1_hex(dom, *dom.root(doc)));
}

// What the parser read for one element and what follows it up to the next
// element named k: names resolved, attributes in order with their values,
// child counts and texts, in document order.
std::string read_back(const Dom& dom, std::span<const NodeId> nodes) {
  std::string out;
  // The nodes go onto the stack in reverse, which puts the first one at the back, where it is
  // taken first. The children below are pushed the same way, so the walk is in document order
  // without recursion.
  std::vector<NodeId> stack(nodes.rbegin(), nodes.rend());
  while (!stack.empty()) {
    const NodeId n = stack.back();
    stack.pop_back();
    if (dom.kind(n) != xmllinq::NodeKind::Element) {
      // Nodes that are not elements appear as their text in braces; one that has no text value
      // gives "{}", so it still counts in the comparison.
      out += "{" + std::string(dom.text_value(n).value_or("")) + "}";
      continue;
    }
    // Several tags are left open, and then the first "</k>" closes that tag's element and not k.
    // In "<k><w:r>z</k><k>" the second k therefore lies inside the first. Stopping here keeps it
    // out of the first reading, which could otherwise never equal the second.
    if (dom.name_ref(n).local() == "k") break;
    out += "<" + dom.name_ref(n).debug();
    for (const auto& [name, value] : dom.attributes(n)) out += " " + name.debug() + "=[" + value + "]";
    const auto children = dom.children(n);
    out += " #" + std::to_string(children.size()) + ">";
    stack.insert(stack.end(), children.rbegin(), children.rend());
  }
  return out;
}

TEST(Parse, ARepeatedStartTagReadsAsItsFirst) {
  // Each tag twice in one element reader's run: the second is read from
  // what the first left behind, and must read as the first did (and as the
  // tag does alone), whatever its shape.
  const std::string long_value(120, 'v');
  // The rows vary what decides how a tag is read: quotes, references, blanks around "=", a ">"
  // inside a value, a repeated attribute, attribute counts from none to nine, and declarations of
  // its own. The three alphabet names have 14, 15 and 16 letters, so their ends lie around a
  // sixteen-byte block.
  const std::string tags[] = {
      "<w:r>",
      "<w:t xml:space=\"preserve\">",
      "<w:rStyle w:val=\"VerbatimChar\" />",
      "<a/>",
      "<a x='1' y=\"2\">",
      "<a x=\"&amp;&lt;&#65;&#x42;\" y='&quot;'/>",
      "<a x='' y=\"\">",
      "<a x>",
      "<a x='1' x='2'/>",
      "<a x='>' y='2'/>",
      "<a x=\"1\" y='>'>",
      "<a/x>",
      "<a =>",
      "<a b='1'c='2'>",
      "<a\tb = '1'\n/>",
      "<\xC3\xA9:a \xC3\xA9='v'/>",
      "<p:a p:b='1' q:c='2'/>",
      "<a x='\x01y'/>",
      "<a b='1' c='2' d='3' e='4'/>",
      "<a b='1' c='2' d='3' e='4' f='5'/>",
      "<a b='1' c='2' d='3' e='4' f='5' g='6' h='7' i='8'/>",
      "<a b='1' c='2' d='3' e='4' f='5' g='6' h='7' i='8' j='9'/>",
      "<abcdefghijklmn/>",
      "<abcdefghijklmno/>",
      "<abcdefghijklmnop/>",
      "<a x='" + long_value + "'/>",
      "<a x='1' xmlns:q='urn:q' q:y='2'/>",
      "<a xmlns='urn:d'/>",
      "<a xmlns:p='urn:p'/>",
      "<a xmlnsx='1'/>",
  };
  for (const std::string& tag : tags) {
    SCOPED_TRACE(tag);
    // The prefix is bound on the root, outside both k elements, so the two copies of the tag are
    // read under the same outer bindings and any difference comes from reading it again.
    const std::string twice = "<root xmlns:p='urn:p'><k>" + tag + "z</k><k>" + tag + "z</k></root>";
    const std::string once = "<root xmlns:p='urn:p'><k>" + tag + "z</k></root>";
    Dom dom;
    const NodeId doc = parse::parse_xdocument(dom, twice);
    std::vector<NodeId> ks;
    // The search goes through all descendants because the second k may be nested in the first.
    for (NodeId e : dom.descendants_and_self(*dom.root(doc)))
      if (dom.name_ref(e).local() == "k") ks.push_back(e);
    ASSERT_EQ(ks.size(), 2u);
    Dom alone_dom;
    const NodeId alone = parse::parse_xdocument(alone_dom, once);
    const NodeId alone_k = *alone_dom.element(*alone_dom.root(alone), XName::get("k", ""));
    const std::string first = read_back(dom, dom.children(ks[0]));
    // The first reading is checked against a Dom that saw the tag just once. Comparing the two
    // copies with each other alone would miss a mistake that both of them share.
    EXPECT_EQ(first, read_back(alone_dom, alone_dom.children(alone_k)));
    EXPECT_EQ(read_back(dom, dom.children(ks[1])), first);
  }
}

TEST(Parse, ARepeatedStartTagTakesTheBindingsInForce) {
  // The same bytes under other bindings name other things.
  Dom dom;
  // The tag "<p:a p:b='1'/>" comes four times: under u1, under u2, with p unbound and under u1
  // again. The last one shows that going back to an earlier binding is not confused with the
  // states seen in between.
  const NodeId doc = parse::parse_xdocument(
      dom, "<root><s xmlns:p='u1'><p:a p:b='1'/></s><s xmlns:p='u2'><p:a p:b='1'/></s><p:a p:b='1'/>"
           "<s xmlns='u3'><a/></s><a/><s xmlns:p='u1'><p:a p:b='1'/></s></root>");
  std::vector<std::string> seen;
  for (NodeId e : dom.descendants_and_self(*dom.root(doc))) {
    if (dom.name_ref(e).local() != "a") continue;
    std::string line = dom.name_ref(e).debug();
    for (const auto& [name, value] : dom.attributes(e)) line += " " + name.debug();
    seen.push_back(line);
  }
  // In the third entry p has no binding, so the prefix is dropped from both names. The two
  // unprefixed a elements differ in the same way, one inside and one outside the default namespace
  // u3.
  const std::vector<std::string> expected = {
      XName::get("a", "u1").debug() + " " + XName::get("b", "u1").debug(),
      XName::get("a", "u2").debug() + " " + XName::get("b", "u2").debug(),
      XName::get("a", "").debug() + " " + XName::get("b", "").debug(),
      XName::get("a", "u3").debug(),
      XName::get("a", "").debug(),
      XName::get("a", "u1").debug() + " " + XName::get("b", "u1").debug()};
  EXPECT_EQ(seen, expected);
}

TEST(Parse, ARepeatedStartTagHasItsOwnAttributeList) {
  // The second of two equal tags shares the first one's values, not its
  // list: setting an attribute of one leaves the other as it was read.
  Dom dom;
  const NodeId doc = parse::parse_xdocument(dom, "<r><a x='1' y='2'/><a x='1' y='2'/><a x='1' y='2'/></r>");
  const std::vector<NodeId> as(dom.children(*dom.root(doc)).begin(), dom.children(*dom.root(doc)).end());
  ASSERT_EQ(as.size(), 3u);
  // The middle element is changed, so a list shared with either neighbour would show in the
  // written text.
  dom.set_attribute_value(as[1], XName::get("x", ""), std::string_view("changed"));
  // Setting an attribute to nullopt removes it, leaving the third element with x alone.
  dom.set_attribute_value(as[2], XName::get("y", ""), std::nullopt);
  EXPECT_EQ(serialize::serialize_document(dom, doc),
            "<r><a x=\"1\" y=\"2\" /><a x=\"changed\" y=\"2\" /><a x=\"1\" /></r>");
}

TEST(Parse, DocumentsReadOneAfterAnotherKeepTheirOwnNames) {
  // Each document is read with the names its own bindings give, in a Dom
  // of its own or in one shared Dom, whatever was read on the thread before.
  Dom shared;
  // The URI repeats every three rounds and the Dom alternates between shared and own, so names
  // from one round meet both a new Dom and one that already holds other documents. Round 4, for
  // example, reads "u1" into the shared Dom right after "u0" went into its own.
  for (int round = 0; round < 40; ++round) {
    const std::string uri = "u" + std::to_string(round % 3);
    const std::string text = "<r xmlns:p='" + uri + "' xmlns='d" + uri + "'><p:a p:b='1'><c/></p:a><p:a p:b='1'><c/></p:a></r>";
    Dom own;
    Dom& dom = round % 2 ? own : shared;
    const NodeId doc = parse::parse_xdocument(dom, text);
    std::vector<std::string> seen;
    for (NodeId e : dom.descendants_and_self(*dom.root(doc))) {
      std::string line = dom.name_ref(e).debug();
      for (const auto& [name, value] : dom.attributes(e))
        if (name.local() == "b") line += " " + name.debug();
      seen.push_back(line);
    }
    const std::string a = XName::get("a", uri).debug() + " " + XName::get("b", uri).debug();
    const std::string c = XName::get("c", "d" + uri).debug();
    // The default namespace is the URI with a "d" in front, so r and c differ from a and b in
    // every round, and a mix-up of default and prefixed bindings shows as well.
    const std::vector<std::string> expected = {XName::get("r", "d" + uri).debug(), a, c, a, c};
    EXPECT_EQ(seen, expected) << "round " << round;
  }
}

TEST(Parse, SeveralDocumentsInOneDom) {
  Dom dom;
  NodeId a = parse::parse_xdocument(dom, "<a><x/></a>");
  NodeId b = parse::parse_xdocument(dom, "<b/>");
  // The node x already has a parent, so add puts a copy under b and leaves the original in place.
  // Both documents written below contain x.
  dom.add(*dom.root(b), *dom.root(*dom.root(a)));
  EXPECT_EQ(serialize::serialize_document(dom, b), "<b><x /></b>");
  EXPECT_EQ(serialize::serialize_document(dom, a), "<a><x /></a>");
}

}  // namespace
