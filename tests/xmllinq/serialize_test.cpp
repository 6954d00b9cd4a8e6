// The serializer: exact bytes for parsed inputs and built trees, prefix
// choice, declaration order, prefix lists, escaping; the element and
// structure hashes pinned on small elements.
#include "xmllinq/serialize.h"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "namespaces.h"
#include "util/stop.h"
#include "xmllinq/parse.h"

namespace {

using xmllinq::Dom;
using xmllinq::NodeId;
using xmllinq::XName;
namespace parse = xmllinq::parse;
namespace ser = xmllinq::serialize;

// The URIs are macros and not constants because the rows join them to neighbouring string
// literals, which the language does just for literals.
#define WNS "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
#define MCNS "http://schemas.openxmlformats.org/markup-compatibility/2006"
#define W14NS "http://schemas.microsoft.com/office/word/2010/wordml"

// The unnamed namespace keeps this type apart from the struct of the same name in the parser's
// tests, so the two may change independently.
struct Row {
  const char* name;
  std::string_view input;
  std::string_view expected;
};

// Input parsed, then its root written with serialize_element.
const Row ELEMENT_ROWS[] = {
    {"empty element", "<a/>", "<a />"},
    {"empty text child is not empty", "<a><![CDATA[]]></a>", "<a></a>"},
    {"known prefix declared on the element", "<p xmlns='" WNS "'><r/></p>", "<p xmlns=\"" WNS "\"><r /></p>"},
    {"declarations sorted by prefix", "<a xmlns:w='urn:w' xmlns='urn:d' xmlns:a='urn:a'/>",
     "<a xmlns=\"urn:d\" xmlns:a=\"urn:a\" xmlns:w=\"urn:w\" />"},
    {"same prefix twice: the later value", "<a xmlns:p='urn:1' xmlns:p='urn:2'/>", "<a xmlns:p=\"urn:2\" />"},
    {"unknown namespaces get ns0, ns1", "<r xmlns:x='urn:x'><x:a><x:c/></x:a></r>",
     "<r xmlns:x=\"urn:x\"><x:a><x:c /></x:a></r>"},
    {"prefix bound elsewhere gets a generated one", "<r xmlns:w='urn:other'><w:a/><b xmlns:q='" WNS "'><q:c/></b></r>",
     "<r xmlns:w=\"urn:other\"><w:a /><b xmlns:q=\"" WNS "\"><q:c /></b></r>"},
    {"xml:space without declaration", "<a xml:space='preserve'/>", "<a xml:space=\"preserve\" />"},
    {"escaping in attributes", "<a b='&quot;&apos;&lt;&gt;&amp;&#9;&#10;&#13;'/>",
     "<a b=\"&quot;'&lt;&gt;&amp;&#9;&#10;&#13;\" />"},
    {"escaping in text", "<a>\"'&lt;&gt;&amp;\t\n</a>", "<a>\"'&lt;&gt;&amp;\t\n</a>"},
    {"mc:Ignorable normalised and moved last",
     "<w:d mc:Ignorable='  w14\n\n w15 ' w:x='1' xmlns:w='" WNS "' xmlns:mc='" MCNS "' xmlns:w14='" W14NS "'/>",
     "<w:d xmlns:mc=\"" MCNS "\" xmlns:w=\"" WNS "\" xmlns:w14=\"" W14NS "\" w:x=\"1\" mc:Ignorable=\"w14 w15\" />"},
    {"mc:Ignorable token written under the prefix in use",
     "<w:d xmlns:w='" WNS "' xmlns:mc='" MCNS "' xmlns:w14='" W14NS "' xmlns:q='" W14NS "' mc:Ignorable='w14'/>",
     "<w:d xmlns:mc=\"" MCNS "\" xmlns:q=\"" W14NS "\" xmlns:w=\"" WNS "\" xmlns:w14=\"" W14NS "\" mc:Ignorable=\"q\" />"},
    {"mc:Choice Requires is a prefix list",
     "<mc:Choice xmlns:mc='" MCNS "' xmlns:x='" W14NS "' Requires=' x '/>",
     "<mc:Choice xmlns:mc=\"" MCNS "\" xmlns:x=\"" W14NS "\" Requires=\"x\" />"},
    {"comment and processing instruction", "<a><!--c--><?t  d?></a>", "<a><!--c--><?t  d?></a>"},
    {"no-namespace element under a default namespace resets it", "<a xmlns='urn:d'><b xmlns='urn:d'><c/></b></a>",
     "<a xmlns=\"urn:d\"><b xmlns=\"urn:d\"><c /></b></a>"},
    {"attribute in the default namespace gets a prefix", "<a xmlns='urn:d' xmlns:p='urn:d' p:x='1'/>",
     "<p:a xmlns=\"urn:d\" xmlns:p=\"urn:d\" p:x=\"1\" />"},
    {"names written again after a sibling binds keep their prefixes",
     "<r xmlns:w='" WNS "'><w:p w:x='1'/><w:p w:x='2' xmlns:q='urn:q'><w:p w:x='3'/></w:p><w:p w:x='4'/></r>",
     "<r xmlns:w=\"" WNS "\"><w:p w:x=\"1\" /><w:p xmlns:q=\"urn:q\" w:x=\"2\"><w:p w:x=\"3\" /></w:p>"
     "<w:p w:x=\"4\" /></r>"},
    {"an attribute in the default namespace binds a prefix on every element that needs it",
     "<r xmlns='urn:d'><c xmlns:p='urn:d' p:x='1'/><c/><d xmlns:p='urn:d' p:x='2'><c/></d></r>",
     "<r xmlns=\"urn:d\"><p:c xmlns:p=\"urn:d\" p:x=\"1\" /><c /><p:d xmlns:p=\"urn:d\" p:x=\"2\"><p:c /></p:d></r>"},
    {"mc:Ignorable on repeated elements", "<r xmlns:mc='" MCNS "' xmlns:w14='" W14NS "'><a mc:Ignorable='w14'/><a mc:Ignorable='w14'/></r>",
     "<r xmlns:mc=\"" MCNS "\" xmlns:w14=\"" W14NS "\"><a mc:Ignorable=\"w14\" /><a mc:Ignorable=\"w14\" /></r>"},
    {"declaration of the xml namespace is dropped", "<a xmlns:foo='http://www.w3.org/XML/1998/namespace' xml:lang='en'/>",
     "<a xml:lang=\"en\" />"},
};

class ElementRows : public ::testing::TestWithParam<Row> {};

// The root alone is written, without the document around it. The rows show the order within a
// start tag: declarations first, sorted by prefix, then the other attributes in their own order,
// then a prefix list such as mc:Ignorable. The tokens of such a list stand for namespaces, so with
// both q and w14 bound to one URI the token w14 is written as q, the prefix the writer chose.
TEST_P(ElementRows, ExactBytes) {
  const Row& r = GetParam();
  Dom dom;
  NodeId doc = parse::parse_xdocument(dom, r.input);
  EXPECT_EQ(ser::serialize_element(dom, *dom.root(doc)), r.expected) << r.name;
}

// The name of each row becomes part of a gtest name, so two rows must differ in letters or digits
// or in length, not just in which punctuation they use.
std::string test_name(const ::testing::TestParamInfo<Row>& info) {
  std::string n;
  for (char c : std::string_view(info.param.name)) n += (std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
  return n;
}

INSTANTIATE_TEST_SUITE_P(Serialize, ElementRows, ::testing::ValuesIn(ELEMENT_ROWS), test_name);

TEST(Serialize, ElementIgnoresAncestorDeclarations) {
  Dom dom;
  NodeId doc = parse::parse_xdocument(dom, "<w:document xmlns:w='" WNS "'><w:body><w:p><w:r/></w:p></w:body></w:document>");
  NodeId p = dom.descendants(*dom.root(doc), namespaces::W::p())[0];
  // The declaration of w stands on the document element, which is not written. The writer starts
  // with no outer bindings and declares w again on p, taking the prefix from its table of known
  // namespaces; without that the text could not be read on its own.
  EXPECT_EQ(ser::serialize_element(dom, p), "<w:p xmlns:w=\"" WNS "\"><w:r /></w:p>");
}

TEST(Serialize, GeneratedPrefixesPerRun) {
  Dom dom;
  NodeId r = dom.new_element(XName::get("r", ""));
  NodeId a = dom.new_element(XName::get("a", "urn:u"));
  NodeId b = dom.new_element(XName::get("b", "urn:u"));
  NodeId c = dom.new_element(XName::get("c", "urn:u"));
  dom.add(r, a);
  dom.add(r, b);
  // The node c joins a after a has joined r and still appears in the output: a node without a
  // parent is attached itself, not as a copy.
  dom.add(a, c);
  // The prefix ns0 is declared on a and serves c inside it. It is out of scope at b, which needs a
  // new declaration, and the counter runs on through the whole call, so b gets ns1 although ns0
  // would be free again.
  EXPECT_EQ(ser::serialize_element(dom, r),
            "<r><ns0:a xmlns:ns0=\"urn:u\"><ns0:c /></ns0:a><ns1:b xmlns:ns1=\"urn:u\" /></r>");
}

TEST(Serialize, AttributesInNamespacesAndNoNamespaceUnderDefault) {
  Dom dom;
  NodeId a = dom.new_element(XName::get("a", "urn:d"));
  // A declaration in a built tree is an ordinary attribute, here the plain "xmlns" in no
  // namespace, just as the parser would have left it.
  dom.set_attribute_value(a, XName::get("xmlns", ""), "urn:d");
  // An unprefixed attribute is in no namespace, so the default declaration cannot serve this one.
  // It forces a prefix for a URI that is already bound as default.
  dom.set_attribute_value(a, XName::get("k", "urn:d"), "1");
  NodeId b = dom.new_element(XName::get("b", ""));
  dom.add(a, b);
  std::string out = ser::serialize_element(dom, a);
  // Once ns0 is bound to the URI the element uses it too. The child b is in no namespace and would
  // fall into the default one, so it has to reset it with an empty declaration.
  EXPECT_EQ(out, "<ns0:a xmlns=\"urn:d\" xmlns:ns0=\"urn:d\" ns0:k=\"1\"><b xmlns=\"\" /></ns0:a>");
  // Read back, every name keeps its namespace.
  Dom back;
  NodeId doc = parse::parse_xdocument(back, out);
  NodeId ra = *back.root(doc);
  EXPECT_TRUE(back.name_is(ra, XName::get("a", "urn:d")));
  EXPECT_EQ(back.attribute(ra, XName::get("k", "urn:d")), "1");
  EXPECT_TRUE(back.name_is(*back.root(ra), XName::get("b", "")));
}

TEST(Serialize, LocalNamesThatCannotStandAloneGetAPrefix) {
  // Under a default namespace these would read back as other names.
  Dom dom;
  NodeId a = dom.new_element(XName::get("a", "urn:d"));
  dom.set_attribute_value(a, XName::get("xmlns", ""), "urn:d");
  // Written bare, "4ra" does not start like a name, "b:c" would split at its colon, "xmlns" would
  // be read in no namespace, and the empty name would leave nothing to read. With a prefix in
  // front, the parser's split at the first colon gives each one back.
  for (const char* local : {"4ra", "b:c", "xmlns", ""}) dom.add(a, dom.new_element(XName::get(local, "urn:d")));
  // The four elements are siblings, so each declares its own prefix and the counter reaches ns3,
  // while the root keeps the default form because its name can stand alone.
  EXPECT_EQ(ser::serialize_element(dom, a),
            "<a xmlns=\"urn:d\"><ns0:4ra xmlns:ns0=\"urn:d\" /><ns1:b:c xmlns:ns1=\"urn:d\" />"
            "<ns2:xmlns xmlns:ns2=\"urn:d\" /><ns3: xmlns:ns3=\"urn:d\" /></a>");
}

// Text the strict check accepts is written back as text it accepts, and a
// second round through the parser gives the same bytes.
TEST(Serialize, RoundTripOfCheckedTextIsStable) {
  const char* inputs[] = {
      "<a w1apdI:4ra='x'/>",
      "<a xmlsmnc:xmlns='urn:x' b='1'/>",
      "<a b:c:d='1' c:d='2'/>",
      "<p:4ra><q:b:c r:='1'/></p:4ra>",
      "<d xmlns='urn:d'><:b:c/><:4/><x:y xmlns:x='urn:d'/></d>",
      "<d xmlns='urn:d' xmlns:p='urn:d' xmlns:q='urn:q'><p:b:c q:4='1'/></d>",
      "<a xmlns:p='' p:b='1'><p:c/></a>",
      "<a b='\t\n\r&#9;&#10;&#13;'>\r&#13;</a>",
      "<?xml version=\"1.0\" encoding=\"UTF-8# standalone=\"yes\"?><a/>",
      "<a xmlns='urn:d' xmlns:_0='urn:d' xmlns:0='urn:d' xmlns:b:c='urn:d'>t<x b:c:y='1'/><_0:z/></a>",
  };
  for (const char* in : inputs) {
    // The result of validate_xml is empty when the text is accepted. The assertion makes sure that
    // each of these odd inputs meets the condition under which the promise holds.
    ASSERT_FALSE(parse::validate_xml(in)) << in;
    Dom dom;
    // The parse is an argument of the call, so it has filled the Dom before the writer starts to
    // read it.
    std::string once = ser::serialize_document(dom, parse::parse_xdocument(dom, in));
    EXPECT_EQ(parse::validate_xml(once), std::nullopt) << in << " -> " << once;
    Dom again;
    // The second output is compared with the first one and not with the input, since the first
    // round may rewrite quotes, prefixes and declarations. After that nothing may change any more.
    EXPECT_EQ(ser::serialize_document(again, parse::parse_xdocument(again, once)), once) << in;
  }
}

TEST(Serialize, ForbiddenCharactersNeverWritten) {
  Dom dom;
  NodeId a = dom.new_element(XName::get("a\x01", ""));
  // The length is given because the text has a zero byte inside and would otherwise end after "x".
  // The zero and 0x1F are dropped, and the tab becomes a reference so that a reader does not turn
  // it into a blank.
  dom.set_attribute_value(a, XName::get("v", ""), std::string_view("x\0y\x1F\t", 5));
  // Nine bytes: the controls and U+FFFE vanish, while 0xFF, which is no UTF-8, turns into U+FFFD.
  // The carriage return is written as a reference even in text, because a reader would otherwise
  // fold it into a line feed.
  dom.add_text(a, std::string_view("t\0\x0B\xEF\xBF\xBE\xFFu\r", 9));
  NodeId c = dom.new_comment("c\x02");
  dom.add(a, c);
  EXPECT_EQ(ser::serialize_element(dom, a), "<a v=\"xy&#9;\">t\xEF\xBF\xBDu&#13;<!--c--></a>");
  // The element name held a control character as well, so this also shows that names are filtered.
  EXPECT_FALSE(parse::validate_xml(ser::serialize_element(dom, a)));
}

TEST(Serialize, Document) {
  Dom dom;
  NodeId doc = parse::parse_xdocument(dom, "<?xml standalone='yes'?><!--c--><?p q?><a/>");
  // XML requires a version in the declaration, so 1.0 is filled in where the input gave none. A
  // document without a declaration, as in the next case, gets none at all.
  EXPECT_EQ(ser::serialize_document(dom, doc), "<?xml version=\"1.0\" standalone=\"yes\"?><!--c--><?p q?><a />");
  Dom d2;
  NodeId doc2 = parse::parse_xdocument(d2, "<a/>");
  EXPECT_EQ(ser::serialize_document(d2, doc2), "<a />");
  // The three fields are version, encoding and standalone, in that order. Unset fields are left
  // out of the text, except the version.
  NodeId doc3 = d2.new_document(xmllinq::XDeclaration{std::nullopt, "UTF-8", std::nullopt});
  d2.add(doc3, d2.new_element(XName::get("x", "")));
  EXPECT_EQ(ser::serialize_document(d2, doc3), "<?xml version=\"1.0\" encoding=\"UTF-8\"?><x />");
  // Values outside the declaration's grammar would read back otherwise.
  d2.set_declaration(doc3, xmllinq::XDeclaration{"1.0'", "UTF-8\" standalone=\"", "maybe"});
  // A quote inside the encoding could close the value early and start another pseudo-attribute.
  // The bad version falls back to 1.0, and the bad encoding and standalone are left out.
  EXPECT_EQ(ser::serialize_document(d2, doc3), "<?xml version=\"1.0\"?><x />");
  // Beside the root only comments, processing instructions and white space
  // are written: the text stays one well-formed document.
  NodeId doc4 = d2.new_document();
  d2.add(doc4, d2.new_text("\n"));
  d2.add(doc4, d2.new_element(XName::get("x", "")));
  d2.add(doc4, d2.new_text("junk"));
  d2.add(doc4, d2.new_element(XName::get("y", "")));
  d2.add(doc4, d2.new_comment("c"));
  // The line feed before the root stays because white space is allowed there. "junk" is text
  // beside the root and y would be a second root, so both are left out, while the comment after
  // them is still written.
  EXPECT_EQ(ser::serialize_document(d2, doc4), "\n<x /><!--c-->");
  d2.set_declaration(doc3, xmllinq::XDeclaration{"1.1", "ISO-8859-1", "no"});
  EXPECT_EQ(ser::serialize_document(d2, doc3), "<?xml version=\"1.1\" encoding=\"ISO-8859-1\" standalone=\"no\"?><x />");
}

TEST(Serialize, NonElementIsFatal) {
  Dom dom;
  NodeId t = dom.new_text("x");
  // A text node has no start tag to begin with, so the writer stops with an exception and does not
  // return an empty or partial string.
  EXPECT_THROW(ser::serialize_element(dom, t), util::stop::InternalStop);
  try {
    ser::structure_sha1_hex(dom, t);
  } catch (const util::stop::InternalStop& e) {
    EXPECT_STREQ(e.what(), "emit_structure: non-element node");
  }
  try {
    ser::serialize_element_sha1_hex(dom, t);
  } catch (const util::stop::InternalStop& e) {
    EXPECT_STREQ(e.what(), "emit: non-element node");
  }
}

TEST(Serialize, KnownPrefixTable) {
  // The size is asserted first because the lines below read fixed places up to index 36.
  ASSERT_EQ(ser::KNOWN_PREFIXES.size(), 37u);
  EXPECT_EQ(ser::KNOWN_PREFIXES[0].prefix, "w");
  EXPECT_EQ(ser::KNOWN_PREFIXES[0].uri, WNS);
  EXPECT_EQ(ser::KNOWN_PREFIXES[11].prefix, "m");
  EXPECT_EQ(ser::KNOWN_PREFIXES[36].prefix, "cx8");
  const char* order[] = {"w", "r", "mc", "w14", "w15", "w16cex", "w16cid", "w16se", "a", "wp", "pic", "m", "v",
                         "o", "w10", "wne", "wps", "wp14", "wpg", "wpc", "wpi", "w16", "w16sdtdh", "w16sdtfl",
                         "w16du", "a14", "aink", "am3d", "cx", "cx1", "cx2", "cx3", "cx4", "cx5", "cx6", "cx7", "cx8"};
  // The whole order is pinned, not just the set of prefixes, so moving an entry fails here even
  // when nothing was added or lost.
  for (std::size_t i = 0; i < 37; ++i) EXPECT_EQ(ser::KNOWN_PREFIXES[i].prefix, order[i]);
}

TEST(Serialize, ScopeLookups) {
  ser::Scope root = ser::Scope::root();
  // The root scope knows the xml prefix from the start, which is why no declaration is ever needed
  // for it.
  EXPECT_EQ(root.active_prefix_uri("xml"), xmllinq::XML_NS);
  EXPECT_EQ(root.prefix_for_uri(""), "");
  // The caller owns the counter, so generated prefixes can go on counting from one scope to the
  // next.
  std::uint64_t counter = 0;
  // A known namespace takes its prefix from the table and leaves the counter alone. The unknown
  // "urn:z" below takes ns0 and moves the counter, which is why it ends at 1 after two calls.
  root.ensure_prefix(counter, WNS);
  EXPECT_EQ(root.prefix_for_uri(WNS), "w");
  root.ensure_prefix(counter, "urn:z");
  EXPECT_EQ(root.prefix_for_uri("urn:z"), "ns0");
  EXPECT_EQ(counter, 1u);
  EXPECT_EQ(ser::resolve_prefix(root, counter, xmllinq::XML_NS), "xml");
  // Ignorable counts by its own namespace, whatever element carries it. Requires is in no
  // namespace, so it counts just on Choice in the markup compatibility namespace; elsewhere it is
  // an ordinary value whose words must not be rewritten.
  EXPECT_TRUE(ser::is_namespace_prefix_list(XName::get("x", ""), XName::get("Ignorable", MCNS)));
  EXPECT_TRUE(ser::is_namespace_prefix_list(XName::get("Choice", MCNS), XName::get("Requires", "")));
  EXPECT_FALSE(ser::is_namespace_prefix_list(XName::get("x", ""), XName::get("Requires", "")));
}

TEST(Serialize, EscapeSinks) {
  ser::StringXmlBuf b;
  ser::write_escape_attr(b, "a\"<>&'\t");
  // Both calls append to the same string, and the bar marks where the second begins. The quote is
  // a reference in the value and stays bare in the text.
  ser::write_escape_text(b, "|\"<>&'\r");
  EXPECT_EQ(b.out, "a&quot;&lt;&gt;&amp;'&#9;|\"&lt;&gt;&amp;'&#13;");
  // Markup, controls and UTF-8 in the last bytes, after whole words.
  ser::StringXmlBuf t;
  // Eight plain letters fill one word, and what follows falls into the rest that is handled after
  // it. "ab<" is shorter than a word, "abcdefg\xC3\xA9" has a two-byte character across the edge,
  // and the last text ends exactly on it.
  for (std::string_view s : {"ab<", "abcdefgh&x", "abcdefghi\x01", "abcdefg\xC3\xA9", "abcdefgh\xFF", "abcdefgh"})
    ser::write_escape_text(t, s);
  ser::write_escape_attr(t, "abcdefgh\"\n");
  // The outputs run together without separators, so a byte lost or doubled at the end of one text
  // shifts all that follows. The literal is split after the escapes because the letters a to f
  // would be read as further hex digits.
  EXPECT_EQ(t.out, "ab&lt;abcdefgh&amp;xabcdefghiabcdefg\xC3\xA9" "abcdefgh\xEF\xBF\xBD" "abcdefghabcdefgh&quot;&#10;");
}

// Escaping written one character at a time from the rules: markup
// characters as references (and in values the quote and the white space
// a reader would fold), other controls dropped, well-formed UTF-8 kept
// unless it encodes U+FFFE or U+FFFF, and each stray byte as U+FFFD.
std::string simple_escape(std::string_view s, bool attr) {
  std::string out;
  // Bytes are compared as unsigned values; with a signed char every byte from 0x80 up would be
  // negative and pass the ASCII test.
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = b(i);
    if (c < 0x80) {
      ++i;
      // The order of the branches matters at the end: tab, line feed and carriage return are taken
      // before the last test drops what is left below 0x20. DEL is above that limit and is kept.
      if (c == '&') out += "&amp;";
      else if (c == '<') out += "&lt;";
      else if (c == '>') out += "&gt;";
      else if (c == '"' && attr) out += "&quot;";
      else if (c == '\t') out += attr ? "&#9;" : "\t";
      else if (c == '\n') out += attr ? "&#10;" : "\n";
      else if (c == '\r') out += "&#13;";
      else if (c >= 0x20) out += static_cast<char>(c);
      continue;
    }
    std::size_t len = 0;
    // These bounds hold for the second byte alone. The narrower ones shut out overlong forms after
    // E0 and F0, surrogates after ED, and values above U+10FFFF after F4. A lead byte that matches
    // no branch, such as 0x80, 0xC0 or 0xFF, keeps the length 0 and counts as stray.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c == 0xE0) len = 3, lo = 0xA0;
    else if (c == 0xED) len = 3, hi = 0x9F;
    else if (c >= 0xE1 && c <= 0xEF) len = 3;
    else if (c == 0xF0) len = 4, lo = 0x90;
    else if (c == 0xF4) len = 4, hi = 0x8F;
    else if (c >= 0xF1 && c <= 0xF3) len = 4;
    // The length test comes before the bytes are read, so a sequence cut off by the end of the
    // text is refused without reading past it. The subtraction cannot wrap, since i is below the
    // size here.
    bool ok = len && s.size() - i >= len;
    for (std::size_t k = 1; ok && k < len; ++k) {
      const unsigned char d = b(i + k);
      ok = k == 1 ? d >= lo && d <= hi : d >= 0x80 && d <= 0xBF;
    }
    if (!ok) {
      out += "\xEF\xBF\xBD";
      // One byte is passed over and not the expected length, so the next byte gets its own chance
      // to start a character. The surrogate form ED A0 80 therefore gives three U+FFFD.
      ++i;
      continue;
    }
    const std::string_view ch = s.substr(i, len);
    // These two are well-formed UTF-8 but not XML characters, so they are dropped without a
    // replacement, unlike the stray bytes above.
    if (ch != "\xEF\xBF\xBE" && ch != "\xEF\xBF\xBF") out += ch;
    i += len;
  }
  return out;
}

TEST(Serialize, EscapeAgreesWithACharacterByCharacterWriter) {
  // Texts of every length up to a few blocks, built from plain runs and
  // single characters of each kind at every offset.
  const std::vector<std::string> kinds = {"&", "<", ">", "\"", "'", "\t", "\n", "\r", std::string(1, '\0'), "\x01",
                                           "\x1F", "\x7F", "\xC3\xA9", "\xE2\x80\x94", "\xF0\x9F\x98\x80",
                                           "\xEF\xBF\xBE", "\xED\xA0\x80", "\xC3", "\x80", "\xFF"};
  // A fixed start value and a small generator of its own let a failing text come back on the next
  // run. The multiplication wraps, which is well defined for unsigned integers.
  std::uint32_t state = 7;
  auto next = [&] {
    state = state * 1103515245u + 12345u;
    // The lowest bits of such a generator repeat after a few steps, so they are shifted away
    // before a remainder is taken.
    return state >> 8;
  };
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const int parts = static_cast<int>(next() % 4);
    for (int k = 0; k < parts; ++k) {
      // Each part is a run of 0 to 39 equal letters followed by one special character, which
      // places that character at many offsets within a word or block. With three parts and the
      // tail, a text has at most 152 bytes.
      text.append(next() % 40, static_cast<char>('a' + next() % 26));
      text += kinds[next() % kinds.size()];
    }
    // The tail may be empty, so a special or cut-off character can also be the very last one.
    text.append(next() % 24, 'z');
    ser::StringXmlBuf attr, plain;
    ser::write_escape_attr(attr, text);
    ser::write_escape_text(plain, text);
    // Both forms are checked on the same text because they treat the quote, the tab and the line
    // feed differently.
    EXPECT_EQ(attr.out, simple_escape(text, true)) << text;
    EXPECT_EQ(plain.out, simple_escape(text, false)) << text;
  }
}

TEST(Serialize, LongOutputIsWrittenWhole) {
  // Far past the writer's buffer: the string is written in place once the
  // first fill is out, and what it held before stays in front.
  Dom dom;
  NodeId root = dom.new_element(XName::get("r", ""));
  std::string want = "<r>";
  for (int i = 0; i < 6000; ++i) {
    NodeId c = dom.new_element(XName::get(i % 2 ? "p" : "q", ""));
    dom.set_attribute_value(c, XName::get("n", ""), std::to_string(i));
    // The lengths go from 0 to 36 and the tags are equally short, so the edge of the buffer falls
    // at changing places: inside tags, values and texts. For i = 1 the child is written as "<p
    // n="1">b&amp;</p>".
    const std::string body(static_cast<std::size_t>(i % 37), static_cast<char>('a' + i % 26));
    dom.add_text(c, body + "&");
    dom.add(root, c);
    // The expected text is built by plain joining alongside the tree, so it does not depend on the
    // writer under test.
    const char* tag = i % 2 ? "p" : "q";
    want += std::string("<") + tag + " n=\"" + std::to_string(i) + "\">" + body + "&amp;</" + tag + ">";
  }
  // One text longer than the buffer on its own.
  const std::string big(40000, 'x');
  dom.add_text(root, big);
  want += big + "</r>";
  EXPECT_EQ(ser::serialize_element(dom, root), want);
  // The call appends, so what the string held must stay in front. The next case starts with 100000
  // bytes already there, more than any single text in the tree.
  std::string into = "before";
  ser::serialize_element_into(dom, root, into);
  EXPECT_EQ(into, "before" + want);
  std::string large(100000, 'y');
  ser::serialize_element_into(dom, root, large);
  EXPECT_EQ(large, std::string(100000, 'y') + want);
}

// The children of a wide element are written on two threads where two
// cores are usable: the text is the same as one thread writes, wherever
// elements that bind generated prefixes stand (before the wide element, in
// either half of it, after it), and it is appended to what the string held.
TEST(Serialize, WideElementSameTextWhateverTheThreads) {
  struct Case {
    const char* name;
    // The four counts place the children that need generated prefixes. These are the hard part for
    // two threads, because the numbers in the second half depend on how many were used before it.
    int before;  // children of the root before the wide one
    int after;   // and after it
    int first;   // generated-prefix children in the first half of the wide one, from its start
    int second;  // and in the second half, from its middle
  };
  const Case cases[] = {
      {"plain", 0, 0, 0, 0},          {"prefixed in the first half", 0, 0, 3, 0},
      {"prefixed in the second half", 0, 0, 0, 2}, {"prefixed in both halves", 0, 0, 1, 1},
      {"prefixed around it", 2, 1, 0, 0}, {"prefixed in the second half and after", 0, 1, 0, 2},
      {"prefixed everywhere", 1, 1, 2, 2},
  };
  // The wide element needs enough children for its halves to be worth writing separately; the
  // small elements around it serve just to move the counter.
  constexpr int WIDE = 5000;
  const char* was = std::getenv("QRV_THREADS");
  // The text is copied because the pointer from getenv may no longer be valid once setenv has
  // changed the variable.
  const std::optional<std::string> kept = was ? std::optional<std::string>(was) : std::nullopt;
  for (const Case& c : cases) {
    Dom dom;
    const NodeId root = dom.new_element(XName::get("document", WNS));
    const auto prefixed = [&](NodeId parent, int n) {
      for (int k = 0; k < n; ++k) {
        // Each x needs two generated prefixes, one for its element's namespace and one for its
        // attribute's, and none carry over to the next sibling. "prefixed everywhere" has six such
        // children, so it uses ns0 to ns11.
        const NodeId x = dom.new_element(XName::get("x", "urn:u" + std::to_string(k)));
        dom.set_attribute_value(x, XName::get("a", "urn:v"), "1");
        dom.add(parent, x);
      }
    };
    prefixed(root, c.before);
    const NodeId body = dom.new_element(XName::get("body", WNS));
    dom.add(root, body);
    for (int i = 0; i < WIDE; ++i) {
      if (i == 0) prefixed(body, c.first);
      // These go in just before child 2500, the first of the second half, so their numbers have to
      // continue from those used in the first.
      if (i == WIDE / 2) prefixed(body, c.second);
      const NodeId p = dom.new_element(XName::get("p", WNS));
      const NodeId r = dom.new_element(XName::get("r", WNS));
      const NodeId t = dom.new_element(XName::get("t", WNS));
      // Every seventh text holds an "&", which mixes escaped and plain texts in both halves. 4999
      // leaves a remainder of 1, so the last text has no ending, as the search further down
      // expects.
      dom.add_text(t, "text " + std::to_string(i) + (i % 7 ? "" : " & more"));
      dom.add(r, t);
      dom.add(p, r);
      dom.add(body, p);
    }
    prefixed(root, c.after);
    std::vector<std::string> texts;
    // The limit 1 gives the reference text from a single thread, and 2 allows the split. The tree
    // is the same for both, so any difference comes from the way it is written.
    for (const char* cap : {"1", "2"}) {
      setenv("QRV_THREADS", cap, 1);
      std::string into = "held ";
      ser::serialize_element_into(dom, root, into);
      texts.push_back(into);
    }
    EXPECT_EQ(texts[1], texts[0]) << c.name;
    EXPECT_TRUE(texts[0].starts_with("held <w:document xmlns:w=\"" WNS "\">")) << c.name;
    // Equal texts could still both be cut short, so the start, the last child and the end are
    // looked for as well.
    EXPECT_NE(texts[0].find("<w:t>text 4999</w:t>"), std::string::npos) << c.name;
    EXPECT_TRUE(texts[0].ends_with("</w:document>")) << c.name;
  }
  // The variable belongs to the whole process, so tests that run later must find it as it was,
  // including not set at all.
  if (kept) setenv("QRV_THREADS", kept->c_str(), 1);
  else unsetenv("QRV_THREADS");
}

// ---- Element and structure hashes ----

std::string hash_of(std::string_view xml) {
  // The document node is left out: the hash is taken over the root element alone, so nothing
  // around it in the input can change the result.
  Dom dom;
  NodeId doc = parse::parse_xdocument(dom, xml);
  return ser::serialize_element_sha1_hex(dom, *dom.root(doc));
}

std::string structure_of(std::string_view xml) {
  Dom dom;
  NodeId doc = parse::parse_xdocument(dom, xml);
  return ser::structure_sha1_hex(dom, *dom.root(doc));
}

// Elements met again are written from the text kept for their names: each
// row repeats elements and attributes across prefix states that differ (a
// sibling or an ancestor that binds, rebinds or resets a namespace, a
// prefix list, a name that needs a prefix of its own), where the kept text
// must not be taken for a state it was not made in.
TEST(Serialize, RepeatedElementsAcrossPrefixStates) {
  // In the first row "a:x" is written in urn:a, then in urn:b, then in urn:a again with the same
  // bytes, so the kept text has to follow the namespace and not the spelling. In the second, b is
  // bound inside y to a URI that already has the prefix a, and there "a:x" comes out as "b:x";
  // after y closes, a is back in use.
  const Row rows[] = {
      {"sibling rebinds the prefix",
       "<r xmlns:a='urn:a'><a:x a:k='1'/><y xmlns:a='urn:b'><a:x a:k='2'/></y><a:x a:k='3'/></r>",
       "<r xmlns:a=\"urn:a\"><a:x a:k=\"1\" /><y xmlns:a=\"urn:b\"><a:x a:k=\"2\" /></y>"
       "<a:x a:k=\"3\" /></r>"},
      {"sibling binds another prefix to the namespace",
       "<r xmlns:a='urn:a'><a:x a:k='1'><a:x a:k='2'/></a:x><y xmlns:b='urn:a'><b:x b:k='3'/><a:x/></y><a:x a:k='4'/></r>",
       "<r xmlns:a=\"urn:a\"><a:x a:k=\"1\"><a:x a:k=\"2\" /></a:x><y xmlns:b=\"urn:a\">"
       "<b:x b:k=\"3\" /><b:x /></y><a:x a:k=\"4\" /></r>"},
      {"default namespace reset and restored",
       "<r xmlns='urn:d'><x k='1'/><x k='2'/><q xmlns=''><x k='3'/><x xmlns='urn:d' k='4'><x k='5'/></x></q><x k='6'/></r>",
       "<r xmlns=\"urn:d\"><x k=\"1\" /><x k=\"2\" /><q xmlns=\"\"><x k=\"3\" />"
       "<x xmlns=\"urn:d\" k=\"4\"><x k=\"5\" /></x></q><x k=\"6\" /></r>"},
      {"repeated element under a rebinding ancestor",
       "<r xmlns:w='urn:w'><w:p><w:r><w:t w:v='1'/></w:r></w:p><w:p><w:r xmlns:w='urn:w2'><w:t w:v='2'/></w:r>"
       "<w:r><w:t w:v='3'/></w:r></w:p><w:p><w:r><w:t w:v='4'/></w:r></w:p></r>",
       "<r xmlns:w=\"urn:w\"><w:p><w:r><w:t w:v=\"1\" /></w:r></w:p><w:p><w:r xmlns:w=\"urn:w2\">"
       "<w:t w:v=\"2\" /></w:r><w:r><w:t w:v=\"3\" /></w:r></w:p><w:p><w:r><w:t w:v=\"4\" /></w:r>"
       "</w:p></r>"},
      {"prefix list after plain repeats",
       "<r xmlns:mc='" MCNS "' xmlns:w14='" W14NS "' xmlns:w='" WNS "'><w:p w:a='1'/><w:p w:a='2' mc:Ignorable='w14'/>"
       "<w:p w:a='3'/><w:p mc:Ignorable='w14' w:a='4'/></r>",
       "<r xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" xmlns:w=\"http://sch"
       "emas.openxmlformats.org/wordprocessingml/2006/main\" xmlns:w14=\"http://schemas.microsoft.com/of"
       "fice/word/2010/wordml\"><w:p w:a=\"1\" /><w:p w:a=\"2\" mc:Ignorable=\"w14\" />"
       "<w:p w:a=\"3\" /><w:p w:a=\"4\" mc:Ignorable=\"w14\" /></r>"},
      {"declaration among repeated attributes",
       "<r xmlns:a='urn:a'><a:x a:k='1' a:m='2'/><a:x a:k='1' xmlns:c='urn:c' a:m='2'/><a:x a:k='1' a:m='2'/></r>",
       "<r xmlns:a=\"urn:a\"><a:x a:k=\"1\" a:m=\"2\" /><a:x xmlns:c=\"urn:c\" a:k=\"1\" a:m=\"2\" />"
       "<a:x a:k=\"1\" a:m=\"2\" /></r>"},
      {"many attributes", "<r xmlns:a='urn:a'><a:x a:a='1' a:b='2' a:c='3' a:d='4' a:e='5' a:f='6' a:g='7' a:h='8' a:i='9'/>"
       "<a:x a:a='1' a:b='2' a:c='3' a:d='4' a:e='5' a:f='6' a:g='7' a:h='8' a:i='9'/><a:x a:a='1'/><a:x a:a='1'/></r>",
       "<r xmlns:a=\"urn:a\">"
       "<a:x a:a=\"1\" a:b=\"2\" a:c=\"3\" a:d=\"4\" a:e=\"5\" a:f=\"6\" a:g=\"7\" a:h=\"8\" a:i=\"9\" /"
       "><a:x a:a=\"1\" a:b=\"2\" a:c=\"3\" a:d=\"4\" a:e=\"5\" a:f=\"6\" a:g=\"7\" a:h=\"8\" a:i=\"9\" "
       "/><a:x a:a=\"1\" /><a:x a:a=\"1\" /></r>"},
  };
  for (const Row& r : rows) {
    Dom dom;
    NodeId doc = parse::parse_xdocument(dom, r.input);
    EXPECT_EQ(ser::serialize_element(dom, *dom.root(doc)), r.expected) << r.name;
  }
  // Names in a namespace no one declares: each needs a prefix made where it
  // is first written, under elements written again from kept text.
  Dom dom;
  NodeId root = dom.new_element(XName::get("r", "urn:r"));
  dom.set_attribute_value(root, XName::get("r", xmllinq::XMLNS_NS), "urn:r");
  for (int k = 0; k < 3; ++k) {
    NodeId p = dom.new_element(XName::get("p", "urn:r"));
    dom.set_attribute_value(p, XName::get("v", "urn:r"), "1");
    dom.add(root, p);
    // The middle c is in the undeclared namespace, the other two are in the declared one, so
    // elements with equal local names alternate between needing a prefix of their own and not.
    NodeId c = dom.new_element(XName::get("c", k == 1 ? "urn:u" : "urn:r"));
    dom.set_attribute_value(c, XName::get("k", "urn:v"), std::to_string(k));
    dom.add(p, c);
    NodeId d = dom.new_element(XName::get("d", "urn:u"));
    dom.add(c, d);
  }
  // In the first p the attribute takes ns0 and d takes ns1. In the second, c itself needs ns2 and
  // its attribute ns3, and d reuses ns2 because it is in the same namespace and inside c. In the
  // third all of that is out of scope, so the attribute takes ns4 and d takes ns5. Text kept from
  // the first p with its prefixes would repeat ns0 here.
  EXPECT_EQ(ser::serialize_element(dom, root),
            "<r:r xmlns:r=\"urn:r\"><r:p r:v=\"1\"><r:c xmlns:ns0=\"urn:v\" ns0:k=\"0\">"
            "<ns1:d xmlns:ns1=\"urn:u\" /></r:c></r:p><r:p r:v=\"1\">"
            "<ns2:c xmlns:ns2=\"urn:u\" xmlns:ns3=\"urn:v\" ns3:k=\"1\"><ns2:d /></ns2:c></r:p>"
            "<r:p r:v=\"1\"><r:c xmlns:ns4=\"urn:v\" ns4:k=\"2\"><ns5:d xmlns:ns5=\"urn:u\" /></r:c></r:p>"
            "</r:r>");
}

TEST(ElementHash, PinnedValues) {
  // SHA-1 of "<a />", of the w:p text with its known-prefix declaration, and
  // of an element whose default declaration is left out of its start tag.
  EXPECT_EQ(hash_of("<a/>"), util::sha1::sha1_hex_bytes("<a />"));
  // A prefixed declaration is part of the hashed text. The default one in the next case is not:
  // there the hash covers "<p />", so it differs from the text that serialize_element gives.
  EXPECT_EQ(hash_of("<w:p xmlns:w='" WNS "'><w:r><w:t>x</w:t></w:r></w:p>"),
            util::sha1::sha1_hex_bytes("<w:p xmlns:w=\"" WNS "\"><w:r><w:t>x</w:t></w:r></w:p>"));
  EXPECT_EQ(hash_of("<p xmlns='" WNS "'/>"), util::sha1::sha1_hex_bytes("<p />"));
  // These digests are written out, so they also catch a change in the SHA-1 code itself, which the
  // comparisons above would miss if both sides changed together.
  EXPECT_EQ(hash_of("<a/>"), "f417fbb0db2a62f84dd79497b23b1e6e97007740");
  EXPECT_EQ(hash_of("<w:p xmlns:w='" WNS "' w:rsidR='00AB'><w:r><w:t xml:space='preserve'>a b</w:t></w:r></w:p>"), "c348587216359e608b6432a59e31e9043ae9de85");
  EXPECT_EQ(structure_of("<w:p xmlns:w='" WNS "'><w:r><w:t>a b</w:t></w:r></w:p>"), "f4d88de1040777ea5aaeea13aedbd74ba76e7a41");
}

TEST(ElementHash, Properties) {
  const std::string p1 = "<w:p xmlns:w='" WNS "'><w:r><w:t>one</w:t></w:r></w:p>";
  const std::string p2 = "<w:p xmlns:w='" WNS "'><w:r><w:t>two</w:t></w:r></w:p>";
  EXPECT_NE(hash_of(p1), hash_of(p2));
  // The two paragraphs differ in their text alone, which the structure hash passes over and the
  // element hash above does not.
  EXPECT_EQ(structure_of(p1), structure_of(p2));
  // The cut leaves "<w:p ...><w:r>" from p1 and the two end tags are added, giving an open and
  // closed w:r. It must hash like "<w:r/>", since both have no children.
  EXPECT_EQ(structure_of("<w:p xmlns:w='" WNS "'><w:r/></w:p>"), structure_of(p1.substr(0, p1.find("<w:t>")) + "</w:r></w:p>"));
  EXPECT_NE(hash_of("<a><!--c--></a>"), hash_of("<a></a>"));
  // A comment, a processing instruction and a text all leave the structure hash alone, so just the
  // elements a and b remain on either side.
  EXPECT_EQ(structure_of("<a><!--c--><b/></a>"), structure_of("<a><?x?><b>t</b></a>"));
  // Declaration order does not count; plain attribute order does.
  EXPECT_EQ(hash_of("<a xmlns:x='urn:x' xmlns:y='urn:y'/>"), hash_of("<a xmlns:y='urn:y' xmlns:x='urn:x'/>"));
  // Declarations are sorted before they are written, which makes their order irrelevant above.
  // Other attributes keep the order they were read in, and so it reaches the hash.
  EXPECT_NE(hash_of("<a b='1' c='2'/>"), hash_of("<a c='2' b='1'/>"));
  // Only the element's own start tag loses the default declaration.
  EXPECT_NE(hash_of("<a><p xmlns='" WNS "'/></a>"), hash_of("<a><w:p xmlns:w='" WNS "'/></a>"));
  // A SHA-1 digest has 20 bytes, so it is 40 hex digits, and the loop holds them to lower case.
  std::string h = hash_of("<a/>");
  ASSERT_EQ(h.size(), 40u);
  for (char c : h) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
}

TEST(ElementHash, InPlaceEqualsCopy) {
  Dom dom;
  NodeId doc = parse::parse_xdocument(dom, "<w:document xmlns:w='" WNS "'><w:body><w:p><w:r><w:t>x</w:t></w:r></w:p></w:body></w:document>");
  NodeId p = dom.descendants(*dom.root(doc), namespaces::W::p())[0];
  NodeId other = dom.new_element(XName::get("holder", "urn:h"));
  // The paragraph already has a parent, so the holder receives a copy and p stays in the document.
  // The two now stand under different ancestors with different bindings, and their hashes must
  // agree all the same.
  dom.add(other, p);
  EXPECT_EQ(ser::serialize_element_sha1_hex(dom, p), ser::serialize_element_sha1_hex(dom, dom.child_at(other, 0)));
}

TEST(ElementHash, SinkStreamsInPieces) {
  // The sink receives the text in pieces and removes the default declaration from the first start
  // tag as it goes. The declaration arrives here as a piece of its own.
  ser::HashXmlBuf h;
  h.push_str("<w:p");
  h.push_str(" xmlns=\"" WNS "\"");
  h.push_str(" a=\"1\"><x");
  // By now the first start tag has ended, so the same declaration on the inner x is hashed as it
  // stands, as the expected text shows.
  h.push_str(" xmlns=\"" WNS "\" />");
  h.push_str("</w:p>");
  EXPECT_EQ(h.finish_hex(), util::sha1::sha1_hex_bytes("<w:p a=\"1\"><x xmlns=\"" WNS "\" /></w:p>"));
}

}  // namespace
