/*
 * Checks how Markdown text is split into plain pieces and CriticMarkup tokens, by writing the
 * pieces back as one string with numbered tokens.
 */
#include "markdown/marks.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The pieces written back with each token as <k> (its number).
std::string shown(std::string_view text) {
  std::string out;
  for (const auto& p : markdown::marks::read(text)) {
    if (p.token) {
      out += "<" + std::to_string(static_cast<int>(*p.token)) + ">";
    } else {
      out += p.text;
    }
  }
  return out;
}

TEST(Marks, Read) {
  // An opening mark without its partner stays text, as does a substitution without "~>". An
  // escaped brace opens nothing, but after two backslashes the mark counts.
  const std::pair<std::string, std::string> cases[] = {
      {"a {++b++} c", "a <0>b<1> c"},
      {"{~~x~>y~~}", "<4>x<5>y<6>"},
      {"{~~x y~~}", "{~~x y~~}"},
      {"\\{++x++}", "\\{++x++}"},
      {"\\\\{++x++}", "\\\\<0>x<1>"},
      {"{++a \\++} b++}", "<0>a \\++} b<1>"},
      {"{==a {>>note<<} b==}", "<7>a <9>note<10> b<8>"},
      {"{>>a {++b++}<<}", "<9>a {++b++}<10>"},
      {"{++a {++b++} d++}", "<0>a {++b<1> d++}"},
      {"{++open", "{++open"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(shown(text), expected) << text;
}

}  // namespace
