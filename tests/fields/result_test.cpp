/*
 * Checks the two halves of updating a field's result: choosing and applying a number format, and
 * replacing the old result in the tree. Format cases go from parsed switches to a format, then
 * from a format and a number to text. Write cases parse a body, read the first field's old text,
 * write the new one and compare the serialized body. Shapes that can't be rewritten are expected
 * to be refused.
 */
#include "fields/result.h"

#include <gtest/gtest.h>

#include "fields/field_test_util.h"

namespace {

using fields::NumberFormat;
using testfields::field;
using testfields::inner_of;
using xmllinq::Dom;
using V = std::optional<std::string>;
using Form = NumberFormat::Form;

struct FormatCase {
  // A switch with no value and one with an empty value are different inputs, hence the optional.
  std::vector<std::pair<std::string, V>> switches;
  std::optional<NumberFormat> want;
};

// Later format switches override earlier ones, so roman after foo is accepted but foo after roman
// gives no format. MERGEFORMAT and charformat decide nothing and leave the earlier outcome
// standing, even a failed one. A star with no value fails for good, whatever follows. A capital
// first letter, as in "Roman", is enough to select upper case.
TEST(FieldsNumberFormat, LastDecidingSwitchWins) {
  const std::vector<FormatCase> cases = {
      {{}, NumberFormat{}},
      {{{"h", {}}}, NumberFormat{}},
      {{{"*", V("ALPHABETIC")}}, NumberFormat{Form::Alphabetic, true}},
      {{{"*", V("alphabetic")}}, NumberFormat{Form::Alphabetic, false}},
      {{{"*", V("Roman")}}, NumberFormat{Form::Roman, true}},
      {{{"*", V("roman")}, {"*", V("arabic")}}, NumberFormat{}},
      {{{"*", V("foo")}, {"*", V("roman")}}, NumberFormat{Form::Roman, false}},
      {{{"*", V("roman")}, {"*", V("foo")}}, std::nullopt},
      {{{"*", V("roman")}, {"*", V("MERGEFORMAT")}}, NumberFormat{Form::Roman, false}},
      {{{"*", V("")}}, std::nullopt},
      {{{"*", V("")}, {"*", V("charformat")}}, std::nullopt},
      {{{"*", {}}, {"*", V("arabic")}}, std::nullopt},
  };
  for (std::size_t k = 0; k < cases.size(); ++k) EXPECT_EQ(fields::number_format(cases[k].switches), cases[k].want) << k;
}

// Alphabetic numbers repeat one letter and don't count in base 26: 27 is "aa", 28 is "bb" and 53
// is "aaa". The limit is thirty letters, so 780 = 30 * 26 is thirty z's and 781 is an error. Roman
// ends at 32767. Zero has no form in either and is written as a single space.
TEST(FieldsNumberFormat, WriteWithinAndBeyondEachRange) {
  const std::string err(fields::NUMBER_ERROR);
  const struct {
    NumberFormat f;
    std::uint32_t n;
    std::string want;
  } cases[] = {
      {{}, 0, "0"},
      {{}, 4294967295u, "4294967295"},
      {{Form::Roman, false}, 0, " "},
      {{Form::Roman, false}, 4, "iv"},
      {{Form::Roman, true}, 1999, "MCMXCIX"},
      {{Form::Roman, true}, 32767, fields::NumberFormat{Form::Roman, true}.write(32767)},
      {{Form::Roman, true}, 32768, err},
      {{Form::Alphabetic, false}, 0, " "},
      {{Form::Alphabetic, false}, 1, "a"},
      {{Form::Alphabetic, false}, 26, "z"},
      {{Form::Alphabetic, false}, 27, "aa"},
      {{Form::Alphabetic, true}, 28, "BB"},
      {{Form::Alphabetic, false}, 52, "zz"},
      {{Form::Alphabetic, false}, 53, "aaa"},
      {{Form::Alphabetic, false}, 780, std::string(30, 'z')},
      {{Form::Alphabetic, false}, 781, err},
  };
  for (const auto& c : cases) EXPECT_EQ(c.f.write(c.n), c.want) << c.n;
  // The 32767 row takes its expected text from the same call, so this line is what shows that the
  // value is still in range.
  EXPECT_NE(NumberFormat({Form::Roman, true}).write(32767), err);
}

// The first field of a body, its old text, and the body after writing.
struct WriteOutcome {
  std::string old_text;
  bool written;
  std::string after;
};

// Runs one full update on a fresh tree. Only the first field in the body is touched.
WriteOutcome rewrite(const std::string& body, std::string_view text) {
  Dom dom;
  const auto b = testdocx::parse_body(dom, body);
  const auto list = fields::collect_fields(dom, b);
  EXPECT_FALSE(list.empty());
  // The expectation above records a failure but doesn't stop the function, so this return keeps
  // front() from being called on an empty list.
  if (list.empty()) return {};
  WriteOutcome o;
  // The old text has to be read before the write, which replaces the runs it comes from.
  o.old_text = fields::result_text(dom, b, list.front());
  o.written = fields::write_result(dom, list.front(), text);
  o.after = inner_of(dom, b);
  return o;
}

const std::string B = "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r>";
const std::string S = "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>";
const std::string E = "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>";
const std::string IN = "<w:r><w:instrText xml:space=\"preserve\"> REF a </w:instrText></w:r>";
// Starts inside a run and closes it, so each expected body supplies the opening run tag and any
// run properties in front of it.
const std::string NEW = "<w:t xml:space=\"preserve\">new</w:t></w:r>";

// Everything between separate and end is replaced by one run, including bookmarks and deleted
// content. Its properties come from the first result run, or from the begin run if that one has
// none; a later run's bold is not picked up. Writing is refused when the result spans paragraphs
// or when separate and end share a run.
TEST(FieldsWriteResult, ComplexShapes) {
  const struct {
    const char* name;
    std::string body;
    const char* text;
    // Paragraphs are joined by a newline and a tab is kept, but an empty paragraph adds nothing:
    // three paragraphs with a blank middle one give "one\tx\ntwo".
    std::string old_text;
    bool written;
    // Left empty for refused cases, where the body is not compared.
    std::string after;
  } cases[] = {
      {"bold old result", "<w:p>" + B + IN + S + "<w:r><w:rPr><w:b /></w:rPr><w:t>old</w:t></w:r>" + E + "</w:p>",
       "new", "old", true, "<w:p>" + B + IN + S + "<w:r><w:rPr><w:b /></w:rPr>" + NEW + E + "</w:p>"},
      {"bookmark before the first run",
       "<w:p>" + B + IN + S + "<w:bookmarkStart w:id=\"1\" w:name=\"m\" /><w:r><w:rPr><w:b /></w:rPr><w:t>o</w:t></w:r>" +
           "<w:bookmarkEnd w:id=\"1\" />" + E + "</w:p>",
       "new", "o", true, "<w:p>" + B + IN + S + "<w:r><w:rPr><w:b /></w:rPr>" + NEW + E + "</w:p>"},
      {"begin run properties when the first run has none",
       "<w:p><w:r><w:rPr><w:i /></w:rPr><w:fldChar w:fldCharType=\"begin\" /></w:r>" + IN + S +
           "<w:r><w:t>o</w:t></w:r><w:r><w:rPr><w:b /></w:rPr><w:t>p</w:t></w:r>" + E + "</w:p>",
       "new", "op", true,
       "<w:p><w:r><w:rPr><w:i /></w:rPr><w:fldChar w:fldCharType=\"begin\" /></w:r>" + IN + S +
           "<w:r><w:rPr><w:i /></w:rPr>" + NEW + E + "</w:p>"},
      {"no separate: one is made", "<w:p>" + B + IN + E + "</w:p>", "new", "", true,
       "<w:p>" + B + IN + S + "<w:r>" + NEW + E + "</w:p>"},
      {"empty text removes the result", "<w:p>" + B + IN + S + "<w:r><w:t>old</w:t></w:r>" + E + "</w:p>", "", "old",
       true, "<w:p>" + B + IN + S + E + "</w:p>"},
      {"result over two paragraphs",
       "<w:p>" + B + IN + S + "<w:r><w:t>one</w:t><w:tab /><w:t>x</w:t></w:r></w:p><w:p /><w:p><w:r><w:t>two</w:t></w:r>" +
           E + "</w:p>",
       "new", "one\tx\ntwo", false, ""},
      {"separate and end in one run",
       "<w:p>" + B + IN + "<w:r><w:fldChar w:fldCharType=\"separate\" /><w:fldChar w:fldCharType=\"end\" /></w:r></w:p>",
       "new", "", false, ""},
      {"deleted text is not old text",
       "<w:p>" + B + IN + S + "<w:r><w:t>a</w:t></w:r><w:del w:id=\"1\" w:author=\"x\"><w:r><w:t>b</w:t></w:r></w:del>" +
           E + "</w:p>",
       "new", "a", true, "<w:p>" + B + IN + S + "<w:r>" + NEW + E + "</w:p>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const WriteOutcome o = rewrite(c.body, c.text);
    EXPECT_EQ(o.old_text, c.old_text);
    EXPECT_EQ(o.written, c.written);
    if (c.written) {
      // The shared constants close empty elements without a space but the serializer writes one,
      // so the expected text is brought to the same form first.
      EXPECT_EQ(o.after, testfields::spaced(c.after));
    }
  }
}

// A simple field has no separate or end characters; its child runs are the result. Both old runs,
// "3" and "x", give way to a single run with the italic of the first.
TEST(FieldsWriteResult, SimpleFieldKeepsTheFirstRunProperties) {
  const WriteOutcome o = rewrite(
      "<w:p><w:fldSimple w:instr=\"NUMPAGES\"><w:r><w:rPr><w:i /></w:rPr><w:t>3</w:t></w:r><w:r><w:t>x</w:t></w:r>"
      "</w:fldSimple></w:p>",
      "4");
  EXPECT_EQ(o.old_text, "3x");
  EXPECT_TRUE(o.written);
  EXPECT_EQ(o.after,
            "<w:p><w:fldSimple w:instr=\"NUMPAGES\"><w:r><w:rPr><w:i /></w:rPr><w:t xml:space=\"preserve\">4</w:t>"
            "</w:r></w:fldSimple></w:p>");
  // Empty text leaves no run behind, not even an empty one, so the field element is written
  // self-closed and keeps its instruction.
  EXPECT_EQ(rewrite("<w:p><w:fldSimple w:instr=\"NUMPAGES\"><w:r><w:t>3</w:t></w:r></w:fldSimple></w:p>", "").after,
            "<w:p><w:fldSimple w:instr=\"NUMPAGES\" /></w:p>");
}

}  // namespace
