// The strict check: its own messages and the reader's, as a table.
#include <gtest/gtest.h>

#include <string>

#include "opc/xml_pull.h"
#include "xmllinq/dom.h"
#include "xmllinq/local_names.h"
#include "xmllinq/parse.h"

namespace {

struct Row {
  std::string_view input;
  std::optional<std::string_view> message;
};

std::string nested(int depth) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += "<a>";
  for (int i = 0; i < depth; ++i) s += "</a>";
  return s;
}

const Row ROWS[] = {
    {"<w:document xmlns:w='urn:w'/>", std::nullopt},
    {"\xEF\xBB\xBF<?xml version='1.0'?>\n\f<a> </a>\r\n\f ", std::nullopt},
    {"<a>\f</a>", "syntax error: 0xc character is not permitted in XML"},
    {"<a/>x", "text outside XML root"},
    {"<a/><b/>", "multiple XML roots"},
    {"<a>", "missing or incomplete XML root"},
    {"", "missing or incomplete XML root"},
    {"<!-- only -->", "missing or incomplete XML root"},
    {"<a>&nbsp;</a>", "unsupported XML entity reference: nbsp"},
    {"<a>&#160;&lt;&#x41;</a>", std::nullopt},
    {"&amp;<a/>", "unsupported XML entity reference: amp"},
    {"<!DOCTYPE a><a/>", "DTD declarations are unsupported"},
    {"<!DOCTYPE a [<!ENTITY x 'y'>]><a/>", "DTD declarations are unsupported"},
    {"<!DOCTYPE><a/>", "ill-formed document: `<!DOCTYPE>` declaration does not contain a name of a document type"},
    {"<a x='1' x='2'/>", "position 9: duplicated attribute, previous declaration at position 3"},
    // Past sixteen attributes the keys are looked up by an index.
    {"<e a1='1' a2='1' a3='1' a4='1' a5='1' a6='1' a7='1' a8='1' a9='1' a10='1' a11='1' a12='1' a13='1' a14='1' "
     "a15='1' a16='1' a2='1'/>",
     "position 122: duplicated attribute, previous declaration at position 10"},
    {"<e a1='1' a2='1' a3='1' a4='1' a5='1' a6='1' a7='1' a8='1' a9='1' a10='1' a11='1' a12='1' a13='1' a14='1' "
     "a15='1' a16='1' b1='1' b1='1'/>",
     "position 129: duplicated attribute, previous declaration at position 122"},
    {"<a><b></c></a>", "ill-formed document: expected `</b>`, but `</c>` was found"},
    {"</a>", "ill-formed document: close tag `</a>` does not match any open tag"},
    {"<a><!-- x -- y --></a>", std::nullopt},
    {"<a><![CDATA[x]]></a>", std::nullopt},
    {"<![CDATA[x]]><a/>", "CDATA outside XML root"},
    {"<a>x &amp y</a>", "ill-formed document: entity or character reference not closed: `;` not found before end of input"},
    {"<a>x &amp y;</a>", "unsupported XML entity reference: amp y"},
    {"<a>x & y</a>", "ill-formed document: entity or character reference not closed: `;` not found before end of input"},
    {"<a><!-- x", "syntax error: comment not closed: `-->` not found before end of input"},
    {"<a><?pi x", "syntax error: processing instruction not closed: `?>` not found before end of input"},
    {"<?xml version='1.0'", "syntax error: XML declaration not closed: `?>` not found before end of input"},
    {"<a><![CDATA[x", "syntax error: CDATA not closed: `]]>` not found before end of input"},
    {"<!DOCTYPE a", "syntax error: DOCTYPE not closed: `>` not found before end of input"},
    {"<a", "syntax error: tag not closed: `>` not found before end of input"},
    {"<a><!x></a>", "syntax error: unknown or missed symbol in markup"},
    {"<a b/>", "position 4: attribute key must be directly followed by `=` or space"},
    {"<a b=/>", "position 5: `=` must be followed by an attribute value"},
    {"<a b=c/>", "position 5: attribute value must be enclosed in `\"` or `'`"},
    {"<a b='c/>", "syntax error: tag not closed: `>` not found before end of input"},
    {"<a b='&x;'/>", "at 7..8: unrecognized entity `x`"},
    {"<a b='&x'/>", "Error while escaping character at range 6..8: Cannot find ';' after '&'"},
    {"<a b='&#xD800;'/>", "invalid character reference: `55296` is not a valid codepoint"},
    {"<a b='&#0;'/>", "invalid character reference: 0x0 character is not permitted in XML"},
    {"<a b='&#+1;'/>", "invalid character reference: unexpected number sign"},
    {"<a>&#1;</a>", "invalid character reference: 0x1 character is not permitted in XML"},
    {"<a>\x01</a>", "syntax error: 0x1 character is not permitted in XML"},
    {"<a>\xFF</a>", "syntax error: invalid UTF-8 sequence at byte 3"},
    {"<a p/:c='1'/>", "position 4: attribute key must be directly followed by `=` or space"},
    // Below the root, where plain tags are read in one pass and the others
    // by the full rules.
    {"<r><a x='1' x='2'/></r>", "position 9: duplicated attribute, previous declaration at position 3"},
    {"<r><a b='1'c='2'/></r>", "position 8: attribute key must be directly followed by `=` or space"},
    {"<r><a b/></r>", "position 4: attribute key must be directly followed by `=` or space"},
    {"<r><a b='&x;'/></r>", "at 7..8: unrecognized entity `x`"},
    {"<r><a/b></r>", "syntax error: unknown or missed symbol in markup"},
    {"<r><a></b></r>", "ill-formed document: expected `</a>`, but `</b>` was found"},
    {"<r><a\x01/></r>", "syntax error: 0x1 character is not permitted in XML"},
    {"<r><a b='x\"y>' c=\"'\"\n d = '&lt;' e='\xC3\xA9'/><a></a ><b:c.d-e_f/></r>", std::nullopt},
    {"<r><a b='1' /></r><a/>", "multiple XML roots"},
    // Names of one length told apart by their last byte.
    {"<r><ab></ac></r>", "ill-formed document: expected `</ab>`, but `</ac>` was found"},
    {"<r><a bc='1' bd='2' bc='3'/></r>", "position 17: duplicated attribute, previous declaration at position 3"},
};

// The faithful check passes a document type declaration before the root,
// and only that; its nesting bound is the caller's.
const Row FAITHFUL_ROWS[] = {
    {"<!DOCTYPE a [<!ENTITY x 'y>'>]><a/>", std::nullopt},
    {"<!DOCTYPE a [<!ENTITY x 'y'>]><a>&x;</a>", "unsupported XML entity reference: x"},
    {"<a/><!DOCTYPE a>", "DTD declarations are unsupported"},
    {"<a/><a/>", "multiple XML roots"},
    {"<a>\xC3(</a>", "syntax error: invalid UTF-8 sequence at byte 3"},
    {"<a><b><c></c></b></a>", "XML nesting exceeds 2 elements"},
    {"<a zz:v='1'/>", "unbound namespace prefix `zz` in `zz:v`"},
    {"<a><b xmlns:p='urn:p'><p:c/></b><p:d/></a>", "unbound namespace prefix `p` in `p:d`"},
    {"<a xmlns:p='urn:p' p:v='1' xml:space='preserve'><p:b/><p:c xmlns:p='urn:q'/></a>", std::nullopt},
    {"<a><zz:r/></a>", "unbound namespace prefix `zz` in `zz:r`"},
    {"<a><b xmlns:p='urn:p' p:v='1'/><p:c/></a>", "unbound namespace prefix `p` in `p:c`"},
    {"<a xmlns:p='urn:p'><p:b xml:space='preserve' q:v='1'/></a>", "unbound namespace prefix `q` in `q:v`"},
    {"<a><b xmlns:p='urn:p'><p:c/></b></a>", std::nullopt},
    // A prefix of the same length as the one asked about before, the
    // reserved prefix after a bound one, and a prefix bound again below.
    {"<a xmlns:p='urn:p'><p:b/><q:c/></a>", "unbound namespace prefix `q` in `q:c`"},
    {"<a xmlns:pq='urn:p'><pq:b/><pr:c/></a>", "unbound namespace prefix `pr` in `pr:c`"},
    {"<a xmlns:p='urn:p'><p:b xml:space='preserve'/><xml:c/></a>", std::nullopt},
    {"<a xmlns:p='urn:p'><p:b/><b xmlns:p='urn:q'><p:c/></b><p:d/></a>", std::nullopt},
};

TEST(ValidateXml, Table) {
  for (const Row& r : ROWS) {
    auto got = xmllinq::parse::validate_xml(r.input);
    if (r.message)
      EXPECT_EQ(got, std::string(*r.message)) << r.input;
    else
      EXPECT_EQ(got, std::nullopt) << r.input;
  }
}

TEST(ValidateXml, FaithfulTable) {
  for (const Row& r : FAITHFUL_ROWS) {
    auto got = xmllinq::parse::faithful_xml(r.input, 2);
    if (r.message)
      EXPECT_EQ(got, std::string(*r.message)) << r.input;
    else
      EXPECT_EQ(got, std::nullopt) << r.input;
  }
}

// The faithful check's word on whether the depth check's quick pass reads
// the text as it stands (which lets admission skip that pass): never yes
// where the quick pass says no, and the verdict the same as without it.
struct QuickRow {
  std::string_view input;
  std::size_t depth;
  bool quick;
};

const QuickRow QUICK_ROWS[] = {
    {"<?xml version='1.0'?><w:d xmlns:w='urn:w'><w:p w:a=\"1\"><w:t>x &amp; y</w:t></w:p></w:d>", 8, true},
    // Tags read by the full rules: blanks around "=", values past ASCII or
    // with references, line breaks between attributes, many attributes.
    {"<a b = '1'><c d\t=\n\"2\"/></a>", 8, true},
    {"<a><b c='\xC3\xA9' d='&lt;&#65;'/></a>", 8, true},
    {"<a><b\nc='1'\r\n /><b c='1' /></a>", 8, true},
    {"<e a1='1' a2='1' a3='1' a4='1' a5='1' a6='1' a7='1' a8='1' a9='1' a10='1' a11='1' a12='1' a13='1' a14='1' "
     "a15='1' a16='1' a17='1'><f/></e>",
     8, true},
    {"<r xmlns:b='urn:b'><a b='x\"y>' c=\"'\"\n d = '&lt;' e='\xC3\xA9'/><a></a ><b:c.d-e_f/></r>", 8, true},
    {"\xEF\xBB\xBF<a><!-- x --><![CDATA[<b>]]><?pi y?></a>", 8, true},
    {"<a><b><c/></b></a>", 2, true},
    {"<\xC3\xA9l><\xC3\xA9m/></\xC3\xA9l>", 8, true},
    // A document type declaration is left to the depth check's full reading.
    {"<!DOCTYPE a [<!ENTITY x 'y>'>]><a/>", 8, false},
    // Refused texts are never quick.
    {"<a><b><c></c></b></a>", 2, false},
    {"<a><b></c></a>", 8, false},
    {"<a zz:v='1'/>", 8, false},
};

TEST(ValidateXml, FaithfulQuickReading) {
  const auto agrees = [](std::string_view text, std::size_t depth) {
    bool quick = true;
    const auto got = xmllinq::parse::faithful_xml(text, depth, &opc::xml_pull::reads_tag_cleanly, quick);
    EXPECT_EQ(got, xmllinq::parse::faithful_xml(text, depth)) << text;
    if (quick) {
      EXPECT_TRUE(opc::xml_pull::reads_cleanly(text, depth)) << text;
    }
    return quick;
  };
  for (const QuickRow& r : QUICK_ROWS) EXPECT_EQ(agrees(r.input, r.depth), r.quick) << r.input;
  for (const Row& r : ROWS) agrees(r.input, 2);
  for (const Row& r : FAITHFUL_ROWS) agrees(r.input, 2);
  // Without a tag test only the quick form counts: a root read by the full
  // rules is not quick.
  bool quick = true;
  EXPECT_EQ(xmllinq::parse::faithful_xml("<a/>", 8, nullptr, quick), std::nullopt);
  EXPECT_FALSE(quick);
}

// The faithful check looking out for a few local names: it meets one only
// in an element's name (past its prefix, as the parser reads it), in
// either reading of a tag, and its verdict and quick word stay as they are
// without the watch.
TEST(ValidateXml, FaithfulWatchMeetsElementNamesOnly) {
  static constexpr std::string_view NAMES[] = {"ins", "del", "moveFromRangeStart"};
  const xmllinq::parse::LocalNames watched(NAMES);
  struct WatchRow {
    std::string_view input;
    bool met;
  };
  const WatchRow rows[] = {
      {"<w:d xmlns:w='urn:w'><w:p><w:r><w:t>ins del</w:t></w:r></w:p></w:d>", false},
      {"<w:d xmlns:w='urn:w'><w:p><w:ins w:id='1'/></w:p></w:d>", true},
      {"<w:d xmlns:w='urn:w'><w:del/></w:d>", true},
      {"<del/>", true},
      {"<w:d xmlns:w='urn:w'><w:p w:ins='1' w:val='del'/></w:d>", false},
      {"<w:d xmlns:w='urn:w'><w:insideH/><w:delText/><w:in/><w:de/></w:d>", false},
      {"<w:d xmlns:w='urn:w'><w:moveFromRangeStart w:id='1'/></w:d>", true},
      {"<w:d xmlns:w='urn:w'><w:moveFromRangeStartX/><w:moveFromRange/></w:d>", false},
      // Tags of the full rules: blanks, values past ASCII, references.
      {"<w:d xmlns:w='urn:w'><w:ins\tw:id = '1'/></w:d>", true},
      {"<w:d xmlns:w='urn:w'><w:del w:a='\xC3\xA9'></w:del></w:d>", true},
      {"<w:d xmlns:w='urn:w'><w:dels w:a='&lt;'/></w:d>", false},
      // The root, a comment and a section of character data.
      {"<ins xmlns='urn:w'/>", true},
      {"<a><!-- <w:ins/> --><![CDATA[<del/>]]></a>", false},
      // The local name is what follows the first ":".
      {"<a xmlns:x='urn:x'><x:ins/></a>", true},
      {"<a xmlns:x='urn:x'><x:y:ins/></a>", false},
      {"<a xmlns:del='urn:x'><del:x/></a>", false},
  };
  for (const WatchRow& r : rows) {
    bool quick_alone = true;
    const auto alone = xmllinq::parse::faithful_xml(r.input, 8, &opc::xml_pull::reads_tag_cleanly, quick_alone);
    bool quick = true;
    bool met = !r.met;
    EXPECT_EQ(xmllinq::parse::faithful_xml(r.input, 8, &opc::xml_pull::reads_tag_cleanly, quick, watched, met), alone)
        << r.input;
    EXPECT_EQ(quick, quick_alone) << r.input;
    if (!alone) {
      EXPECT_EQ(met, r.met) << r.input;
    }
  }
  // A set it cannot table (a name too short) meets every element.
  static constexpr std::string_view SHORT[] = {"ins", "p"};
  const xmllinq::parse::LocalNames every(SHORT);
  bool quick = true, met = false;
  EXPECT_EQ(xmllinq::parse::faithful_xml("<a><b/></a>", 8, nullptr, quick, every, met), std::nullopt);
  EXPECT_TRUE(met);
  // The rows of the checks above: the same verdicts.
  for (const Row& r : FAITHFUL_ROWS) {
    EXPECT_EQ(xmllinq::parse::faithful_xml(r.input, 2, &opc::xml_pull::reads_tag_cleanly, quick, watched, met),
              xmllinq::parse::faithful_xml(r.input, 2))
        << r.input;
  }
}

// Attribute values of every length up to past two blocks of sixteen bytes,
// one byte of each kind at every place: the verdict is the one that byte
// gets in a value of its own, wherever it stands, and a value of plain
// bytes alone reads quick.
TEST(ValidateXml, LongValuesReadByteForByte) {
  const std::string_view kinds[] = {"<", "&", "&zz;", ">", "\"", "\t", "\x7F", "\xC3\xA9", "&amp;", "x"};
  const auto doc = [](std::string_view value) { return "<r><e a='" + std::string(value) + "' b='1'/><f/></r>"; };
  const auto refused = [](const std::string& text) { return xmllinq::parse::faithful_xml(text, 8).has_value(); };
  for (const std::string_view kind : kinds) {
    // Fewer than sixteen bytes follow the value's first byte here.
    const bool expected = refused("<r><e a='" + std::string(kind) + "'/></r>");
    for (std::size_t length = 0; length <= 40; ++length)
      for (std::size_t at = 0; at <= length; ++at) {
        const std::string value = std::string(at, 'v') + std::string(kind) + std::string(length - at, 'w');
        EXPECT_EQ(refused(doc(value)), expected) << value;
      }
  }
  for (std::size_t length = 0; length <= 40; ++length) {
    const std::string text = doc(std::string(length, 'v'));
    bool quick = false;
    EXPECT_EQ(xmllinq::parse::faithful_xml(text, 8, &opc::xml_pull::reads_tag_cleanly, quick), std::nullopt);
    EXPECT_TRUE(quick) << text;
  }
}

// Texts of every length up to past two blocks of sixteen bytes, one byte
// of each kind at every place: the verdict is the one that byte gets in a
// text of its own, wherever it stands.
TEST(ValidateXml, LongTextsReadByteForByte) {
  const std::string_view kinds[] = {"&", "&zz;", "&amp;", "&#0;", "&#x41;", "\x01", "\x0C", "\x7F", "\xC3\xA9",
                                    "\xFF", "\xEF\xBF\xBE", "\t", "\r", "\n", ">", "]]>", "x"};
  const auto message = [](const std::string& text) { return xmllinq::parse::faithful_xml(text, 8); };
  const auto doc = [](std::string_view text) { return "<r><e>" + std::string(text) + "</e><f/></r>"; };
  for (const std::string_view kind : kinds) {
    const bool expected = message(doc(kind)).has_value();
    for (std::size_t length = 0; length <= 40; ++length)
      for (std::size_t at = 0; at <= length; ++at) {
        const std::string text = std::string(at, 'v') + std::string(kind) + std::string(length - at, 'w');
        EXPECT_EQ(message(doc(text)).has_value(), expected) << text;
      }
  }
  // A text that runs to the end of an unclosed root is read to its end.
  for (std::size_t length = 0; length <= 40; ++length) {
    EXPECT_EQ(message("<r>" + std::string(length, 'v')), "missing or incomplete XML root") << length;
    EXPECT_EQ(message("<r>" + std::string(length, 'v') + "\x01").has_value(), true) << length;
  }
}

// Element and attribute names of every length up to past two blocks of
// sixteen bytes, one byte of each kind at every place: a tag below the root
// gets the verdict and the words the root gets for the same tag, which is
// always read by the full rules.
TEST(ValidateXml, LongNamesReadByteForByte) {
  const std::string_view kinds[] = {":", "-", ".", "_", "9", "Z", "a", "\xC3\xA9", "=", "!", "/", "\x7F", "@", "[", "`", "{", "~"};
  const auto verdict = [](const std::string& text) {
    return xmllinq::parse::faithful_xml(text, 8).value_or("read");
  };
  for (const std::string_view kind : kinds)
    for (std::size_t length = 0; length <= 40; ++length)
      for (std::size_t at = 0; at <= length; ++at) {
        const std::string name = "n" + std::string(at, 'v') + std::string(kind) + std::string(length - at, 'w');
        EXPECT_EQ(verdict("<r xmlns:p='urn:p'><" + name + " p:a='1'/><f/></r>"),
                  verdict("<" + name + " p:a='1' xmlns:p='urn:p'/>"))
            << name;
        EXPECT_EQ(verdict("<r xmlns:p='urn:p'><e " + name + "='1'/><f/></r>"),
                  verdict("<e " + name + "='1' xmlns:p='urn:p'/>"))
            << name;
        // The prefixed forms: the prefix bound, or the name's own.
        EXPECT_EQ(verdict("<r xmlns:p='urn:p'><p:" + name + " a='1'/><f/></r>"),
                  verdict("<p:" + name + " a='1' xmlns:p='urn:p'/>"))
            << name;
      }
  // An end tag names the element open last, or is refused with both names.
  for (std::size_t length = 1; length <= 40; ++length) {
    const std::string name = "n" + std::string(length - 1, 'v');
    EXPECT_EQ(verdict("<r><" + name + "></" + name + "></r>"), "read") << name;
    for (std::size_t at = 0; at < length; ++at) {
      std::string other = name;
      other[at] = 'x';
      EXPECT_EQ(verdict("<r><" + name + "></" + other + "></r>"),
                "ill-formed document: expected `</" + name + ">`, but `</" + other + ">` was found")
          << other;
    }
  }
}

// The parse that judges its text as it reads it: it vouches only for texts
// the faithful check passes in its quick form (the tables above, and every
// text a byte away from the plain ones below), and it vouches for those
// plain forms, in which Word parts are written, so they are read once.
TEST(ValidateXml, JudgingParseVouchesOnlyForQuickFaithfulTexts) {
  const auto judged = [](std::string_view text, std::size_t depth) {
    xmllinq::Dom dom;
    bool sound = false;
    xmllinq::parse::parse_xdocument(dom, text, depth, &opc::xml_pull::reads_tag_cleanly, sound);
    return sound;
  };
  const auto passes = [](std::string_view text, std::size_t depth) {
    bool quick = false;
    return !xmllinq::parse::faithful_xml(text, depth, &opc::xml_pull::reads_tag_cleanly, quick) && quick;
  };
  const auto never_wrong = [&](std::string_view text, std::size_t depth) {
    if (judged(text, depth)) {
      EXPECT_TRUE(passes(text, depth)) << depth << ": " << text;
    }
  };
  struct SoundRow {
    std::string_view input;
    std::size_t depth;
  };
  const SoundRow plain[] = {
      {"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<w:document xmlns:w=\"urn:w\" "
       "xmlns:r=\"urn:r\"><w:body><w:p w:rsidR=\"00A1\"><w:pPr><w:pStyle w:val=\"H1\"/></w:pPr><w:r><w:t "
       "xml:space=\"preserve\">a &lt;b&gt; &amp; &#233; \xC3\xA9</w:t></w:r></w:p><w:p><w:r><w:t>x</w:t></w:r>"
       "</w:p><w:p><w:r><w:t>y</w:t></w:r></w:p></w:body></w:document>\n",
       8},
      // Tags met again, namespaces bound below the root and out of scope
      // again, values of the full rules, nesting at the bound.
      {"\xEF\xBB\xBF<a xmlns:p='urn:p'><b xmlns:q='urn:q'><q:c/><q:c/></b><p:d/><p:d/><e f='&lt;&#65;' "
       "g='\xC3\xA9'/></a>",
       3},
      {"<a><b><c/></b></a>", 2},
      {"<a/>", 1},
  };
  for (const SoundRow& r : plain) {
    EXPECT_TRUE(passes(r.input, r.depth)) << r.input;
    EXPECT_TRUE(judged(r.input, r.depth)) << r.input;
  }
  for (const std::size_t depth : {std::size_t{2}, std::size_t{8}}) {
    for (const Row& r : ROWS) never_wrong(r.input, depth);
    for (const Row& r : FAITHFUL_ROWS) never_wrong(r.input, depth);
    for (const QuickRow& r : QUICK_ROWS) never_wrong(r.input, depth);
  }
  never_wrong(nested(300), 256);
  const std::string_view bytes[] = {"<",  ">",  "/",    "&",    ";", "'", "\"", "=", " ", "\f", "\v", ":",
                                    "x",  "1",  "\x01", "\xC3", "!", "?", "-",  "#", "<!--", "]]>", "\xC2\xA0"};
  for (const SoundRow& r : plain) {
    const std::string text(r.input);
    for (std::size_t k = 0; k <= text.size(); ++k) {
      if (k < text.size()) never_wrong(text.substr(0, k) + text.substr(k + 1), r.depth);
      for (const std::string_view b : bytes) {
        never_wrong(text.substr(0, k) + std::string(b) + text.substr(k), r.depth);
        if (k < text.size()) never_wrong(text.substr(0, k) + std::string(b) + text.substr(k + 1), r.depth);
      }
    }
  }
}

TEST(ValidateXml, Depth) {
  EXPECT_EQ(xmllinq::parse::validate_xml(nested(256)), std::nullopt);
  EXPECT_EQ(xmllinq::parse::validate_xml(nested(257)), "XML nesting exceeds 256 elements");
  EXPECT_EQ(xmllinq::parse::validate_xml(nested(100000)), "XML nesting exceeds 256 elements");
}

TEST(ValidateXml, CheckAttributes) {
  EXPECT_EQ(xmllinq::parse::check_attributes("<a b='1' c=\"2\">"), std::nullopt);
  EXPECT_EQ(xmllinq::parse::check_attributes("<a b='1\">"),
            "position 5: missing closing quote `'` in attribute value");
}

}  // namespace
