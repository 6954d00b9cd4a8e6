#include "xmllinq/escape.h"

#include <gtest/gtest.h>

namespace {

namespace esc = xmllinq::escape;

// One text through each kind of escaping: the reference characters, a C0
// control, DEL, the bytes of U+FFFE, a byte that is no UTF-8 and a letter
// beyond ASCII.
TEST(XmlEscape, EachEscapingWritesItsOwnBytes) {
  const std::string text = "&<>\"'\t\n\r\x01\x7F\xEF\xBF\xBE\xFF\xC3\xA9";
  struct Case {
    esc::Escaping escaping;
    std::string expected;
  };
  const Case cases[] = {
      {esc::TEXT, "&amp;&lt;&gt;\"'\t\n&#13;\x7F\xEF\xBF\xBD\xC3\xA9"},
      {esc::ATTRIBUTE, "&amp;&lt;&gt;&quot;'&#9;&#10;&#13;\x7F\xEF\xBF\xBD\xC3\xA9"},
      {{esc::AMP | esc::LT | esc::GT | esc::QUOT, esc::Controls::drop, esc::Beyond::drop_noncharacters},
       "&amp;&lt;&gt;&quot;'\t\n\r\x7F\xFF\xC3\xA9"},
      {{0xFF, esc::Controls::percent, esc::Beyond::keep},
       "&amp;&lt;&gt;&quot;&apos;&#9;&#10;&#13;%01\x7F\xEF\xBF\xBE\xFF\xC3\xA9"},
      {{esc::AMP | esc::LT | esc::QUOT, esc::Controls::keep, esc::Beyond::keep},
       "&amp;&lt;>&quot;'\t\n\r\x01\x7F\xEF\xBF\xBE\xFF\xC3\xA9"},
  };
  for (const Case& c : cases) EXPECT_EQ(esc::escaped(text, c.escaping), c.expected);
  EXPECT_EQ(esc::escaped("", esc::TEXT), "");
  EXPECT_EQ(esc::escaped("plain text", esc::ATTRIBUTE), "plain text");
  std::string out = "<a>";
  esc::append(out, "x<y", esc::TEXT);
  EXPECT_EQ(out, "<a>x&lt;y");
}

}  // namespace
