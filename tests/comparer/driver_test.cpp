// Tests of the body comparison driver: small body pairs through the whole
// driver, each redline checked against both inputs (accept all gives the
// modified paragraphs, reject all the original ones), and the driver's small
// operations.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "comparer/body.h"
#include "comparer/driver.h"
#include "comparer/finalize/predicates.h"
#include "comparer/finalize/reshape/steps.h"
#include "comparer/input/atomize.h"
#include "comparer/input/units.h"
#include "comparer/finalize/finish.h"
#include "comparer/state.h"
#include "revision_processor/pipeline.h"
#include "revision_processor/rejection.h"
#include "support/compare_read_back.h"
#include "xmllinq/serialize.h"

namespace {

using comparer_test::NS_DECLS;
using xmllinq::Dom;
using xmllinq::NodeId;
using Settings = comparer::DuzAzizazuvSettings;

using compare_read_back::parse_document;

// Paragraph texts of a story (w:t only).
std::vector<std::string> paragraph_texts(const Dom& dom, NodeId root) {
  // The result holds one entry per paragraph, an empty string for a paragraph without text, so
  // comparing two results also compares paragraph counts. A paragraph that holds others, as in a
  // text box, has their text in its own entry too, and the inner paragraphs have entries besides.
  std::vector<std::string> out;
  for (NodeId p : dom.descendants(root, namespaces::W::p())) {
    std::string t;
    // Deleted text stands in w:delText, which this search does not match, so text still marked as
    // deleted does not count.
    for (NodeId x : dom.descendants(p, namespaces::W::t())) t += dom.value_str(x).view();
    out.push_back(t);
  }
  return out;
}

// The text goes into the markup unescaped, so callers must pass text without XML special
// characters. The preserve attribute keeps blanks at either end, as "The quick " would need.
std::string para(std::string_view text) {
  return "<w:p><w:r><w:t xml:space=\"preserve\">" + std::string(text) + "</w:t></w:r></w:p>";
}

// A list paragraph (level 2 of list 1).
std::string list_para(std::string_view text) {
  return "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"2\"/><w:numId w:val=\"1\"/></w:numPr></w:pPr><w:r><w:t "
         "xml:space=\"preserve\">" +
         std::string(text) + "</w:t></w:r></w:p>";
}

// An empty text still gives a paragraph with a run and an empty w:t, which is not the same input
// as a bare <w:p/>. Some cases further down use the bare form.
std::string paras(std::initializer_list<std::string_view> texts) {
  std::string out;
  for (auto t : texts) out += para(t);
  return out;
}

// A table of one-cell rows.
std::string table(std::initializer_list<std::string_view> cells) {
  std::string out = "<w:tbl>";
  for (auto c : cells) out += "<w:tr><w:tc>" + para(c) + "</w:tc></w:tr>";
  return out + "</w:tbl>";
}

// The two readings of a redline beside the texts they must equal: accepted belongs with modified,
// rejected with original. Each vector holds one text per paragraph.
struct Result {
  std::string xml;
  std::vector<std::string> accepted, rejected, original, modified;
};

// Compares two bodies and reads the redline back both ways with the
// revision processor, each on a fresh tree.
Result run(std::string_view a, std::string_view b, const Settings& settings = Settings::default_settings()) {
  // paragraph_texts is handed over as the reader, so the four text lists are built by one rule and
  // can be compared directly.
  auto r = compare_read_back::run(a, b, settings, paragraph_texts);
  // The braces fill Result by position. The four lists have the same type, so reordering the
  // fields of Result without changing this line would compile and swap the readings silently.
  return {std::move(r.xml), std::move(r.accepted), std::move(r.rejected), std::move(r.original), std::move(r.modified)};
}

// Checks number, order and text of the paragraphs, not their formatting. Both checks are
// non-fatal, so a failure in one reading still shows the other, with the whole redline printed.
void expect_invariant(const Result& r) {
  EXPECT_EQ(r.accepted, r.modified) << r.xml;
  EXPECT_EQ(r.rejected, r.original) << r.xml;
}

// Cuts off what stands before the body, so searches do not hit the root element's declarations.
// Without a plain <w:body> tag it returns the whole text, so a missing or changed tag has to be
// checked on the full XML.
std::string body_of(const std::string& xml) {
  const auto at = xml.find("<w:body>");
  return at == std::string::npos ? xml : xml.substr(at);
}

// Starts from a default-constructed Settings, not from default_settings(), and turns off only the
// merging of replaced paragraphs.
Settings gate_off() {
  Settings s;
  s.merge_replaced_paragraphs = false;
  return s;
}

// One pair of bodies with the setting to compare them under. With gate true the case runs on
// default_settings(), otherwise on gate_off(). An empty expected list leaves only the two readings
// and the general checks on the body.
struct DriverCase {
  const char* name;
  std::string original, modified;
  bool gate;
  std::vector<std::string> expected;  // fragments of the redline body, in order
};

TEST(BodyDriver, PairsGiveExpectedRevisionsAndReadAsBothInputs) {
  // These tags pin author, date and numbering exactly, so a change to the default author or date
  // breaks the cases using them. In a replaced word the insertion comes first with id 1 and the
  // deletion has id 2; in an inserted paragraph the mark takes id 1 and the text id 2.
  const char* ins1 = "<w:ins w:author=\"quorvel\" w:id=\"1\" w:date=\"1970-01-01T00:00:00Z\">";
  const char* ins2 = "<w:ins w:author=\"quorvel\" w:id=\"2\" w:date=\"1970-01-01T00:00:00Z\">";
  const char* del2 = "<w:del w:author=\"quorvel\" w:id=\"2\" w:date=\"1970-01-01T00:00:00Z\">";
  const std::vector<DriverCase> cases = {
      {"word replaced", paras({"The quick brown fox jumps.", "Second stays."}),
       paras({"The quick red fox jumps.", "Second stays."}), true,
       {"<w:t xml:space=\"preserve\">The quick </w:t>", ins1, "<w:t>red</w:t>", del2, "<w:delText>brown</w:delText>",
        "<w:t xml:space=\"preserve\"> fox jumps.</w:t>"}},
      {"paragraph inserted", paras({"One.", "Two."}), paras({"One.", "Inserted here.", "Two."}), true,
       {"<w:t>One.</w:t>", "<w:pPr><w:rPr><w:ins w:author=\"quorvel\" w:id=\"1\"", ins2,
        "<w:t>Inserted here.</w:t>", "<w:t>Two.</w:t>"}},
      {"paragraph deleted", paras({"One.", "Gone away.", "Two."}), paras({"One.", "Two."}), true,
       {"<w:pPr><w:rPr><w:del w:author=\"quorvel\" w:id=\"1\"", del2, "<w:delText>Gone away.</w:delText>",
        "<w:t>Two.</w:t>"}},
      {"sentence rewritten", paras({"Alpha beta gamma delta epsilon zeta eta theta."}),
       paras({"Completely different words now appear here instead."}), true,
       {ins1, "Completely different words now appear here instead.", del2,
        "Alpha beta gamma delta epsilon zeta eta theta."}},
      {"identical", paras({"Same.", "Also same."}), paras({"Same.", "Also same."}), true,
       {"<w:t>Same.</w:t>", "<w:t>Also same.</w:t>"}},
      {"word replaced, gate off", paras({"Keep this word here."}), paras({"Keep that word here."}), false,
       {"Keep ", "<w:t>that</w:t>", "<w:delText>this</w:delText>", " word here."}},
      {"paragraph inserted, gate off", paras({"One.", "Two."}), paras({"One.", "New.", "Two."}), false,
       {"<w:t>One.</w:t>", "<w:t>New.</w:t>", "<w:t>Two.</w:t>"}},
      {"empty paragraphs at the end", paras({"Text.", ""}), paras({"Other text.", ""}), true, {}},
      {"table cell changed",
       "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>cell one</w:t></w:r></w:p></w:tc></w:tr></w:tbl>" + para("after"),
       "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>cell two</w:t></w:r></w:p></w:tc></w:tr></w:tbl>" + para("after"), true,
       {"<w:tbl>", "cell ", "two", "one", "</w:tbl>"}},
      {"leading inserted number and deletion", paras({"Old words here."}), paras({"12"}), true, {}},
      {"leading inserted number mid-story", paras({"Intro.", "Old words here.", "Tail."}),
       paras({"Intro.", "12", "Tail."}), true,
       {"<w:pPr><w:rPr><w:ins ", "<w:t>12</w:t></w:r></w:ins></w:p><w:p><w:pPr><w:rPr><w:del ",
        "<w:delText>Old words here.</w:delText>", "<w:t>Tail.</w:t>"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = run(c.original, c.modified, c.gate ? Settings::default_settings() : gate_off());
    expect_invariant(r);
    const std::string body = body_of(r.xml);
    // The search position moves past each match, so the fragments must appear in the listed order
    // without overlapping. For the replaced word, "red" has to be found before "brown".
    std::size_t at = 0;
    for (const auto& fragment : c.expected) {
      const auto found = body.find(fragment, at);
      // A fatal check, because the next search would start from an invalid position. It leaves the
      // whole test, so the cases after a failing one do not run.
      ASSERT_NE(found, std::string::npos) << "missing " << fragment << " in " << body;
      at = found + fragment.size();
    }
    // The scratch annotations never reach the redline, and an undone pass
    // leaves no extra declarations on the body.
    EXPECT_EQ(body.find(" pt:"), std::string::npos) << body;
    // Looks in the full XML, since body_of falls back to the whole text when the tag is absent. An
    // attribute or namespace declaration on the body would make this exact tag disappear.
    EXPECT_NE(r.xml.find("<w:body>"), std::string::npos) << r.xml;
  }
}

// These pairs have no expected markup; only the two readings are checked, so the comparer may
// choose how to mark each change.
TEST(BodyDriver, MorePairsReadAsBothInputsInBothModes) {
  // Thirteen words, above the default minimum of six for a move, so this paragraph is long enough
  // to be treated as moved. The short "A one." style paragraphs in a later pair are not.
  const std::string moved = "This paragraph has quite a few words so that it can move around.";
  // The pair that only turns text bold differs in formatting, which the readings do not see: it
  // checks that the text survives. The pair after it starts from an original that already holds
  // another author's insertion.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {paras({"First.", moved, "Middle one.", "Last."}), paras({"First.", "Middle one.", moved, "Last."})},
      {"<w:tbl><w:tr><w:tc><w:p><w:r><w:t>r1</w:t></w:r></w:p></w:tc></w:tr></w:tbl>" + para("x"),
       "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>r1</w:t></w:r></w:p></w:tc></w:tr><w:tr><w:tc><w:p><w:r><w:t>r2</w:t></w:r></w:p></w:tc></w:tr></w:tbl>" + para("x")},
      {"<w:p><w:r><w:t>Bold me</w:t></w:r></w:p>", "<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>Bold me</w:t></w:r></w:p>"},
      {"<w:p><w:r><w:t xml:space=\"preserve\">Kept </w:t></w:r><w:ins w:id=\"5\" w:author=\"Ann\" w:date=\"2020-01-01T00:00:00Z\"><w:r><w:t>theirs</w:t></w:r></w:ins></w:p>",
       "<w:p><w:r><w:t>Kept theirs and more</w:t></w:r></w:p>"},
      {paras({"A one.", "B two.", "C three."}), paras({"C three.", "A one.", "B two."})},
      // Two blank paragraphs ending the body: the table-title scan must not
      // look one block past the end.
      {"", para("a") + para("b") + "<w:p/><w:p/>"},
      // A list paragraph moved to the front past a deleted one: rejecting
      // keeps the three original paragraphs apart.
      {para("cat mat or 2 but x green green y 1 and dog sat dog jumps bank") + para("fox 3 red") +
           list_para("3 over on river jumps on 1 but fox today and over but fox a"),
       list_para("or river mat") + list_para("3 over on river jumps on 1 but fox today and over but fox a") +
           para("cat mat or 2 but x green green y 1 and dog sat dog jumps bank")},
      // A leading blank paragraph deleted and a blank one inserted after a
      // final table: the inserted one must survive accepting.
      {"<w:p/>" + para("brown") + table({"one two"}), para("brown") + table({"one two"}) + "<w:p/>"},
  };
  for (const auto& [a, b] : cases) {
    // Each pair runs under both settings, because merging replaced paragraphs must not alter what
    // accepting or rejecting gives.
    for (bool gate : {true, false}) {
      SCOPED_TRACE(gate ? "gate on" : "gate off");
      const auto r = run(a, b, gate ? Settings::default_settings() : gate_off());
      expect_invariant(r);
    }
  }
}

// The last two paragraphs of the redline body, serialised.
std::pair<std::string, std::string> closing_pair(const std::string& xml) {
  // The tree lives only in this call, so the paragraphs are returned as text and not as node ids,
  // which would mean nothing without it.
  Dom d;
  const NodeId root = comparer_test::parse_root(d, xml);
  const auto body = d.element(root, namespaces::W::body());
  // A missing body, like fewer than two paragraphs, gives a pair of empty strings. The caller must
  // test for that before reading anything into the missing marks.
  if (!body) return {};
  // Takes direct children of the body only, so a paragraph inside a table is never one of the
  // pair.
  const auto ps = d.elements(*body, namespaces::W::p());
  if (ps.size() < 2) return {};
  return {xmllinq::serialize::serialize_element(d, ps[ps.size() - 2]),
          xmllinq::serialize::serialize_element(d, ps.back())};
}

// Whether a paragraph's own mark carries the given revision (w:ins, w:del,
// w:moveFrom, w:moveTo).
bool mark_has(const std::string& p, std::string_view rev) {
  // Works on the serialised text and takes the first w:pPr. A paragraph without properties, or
  // with an empty self-closed element, has no mark to carry a revision and gives false.
  const auto ppr = p.find("<w:pPr>");
  const auto end = p.find("</w:pPr>");
  if (ppr == std::string::npos || end == std::string::npos) return false;
  const auto rpr = p.find("<w:rPr>", ppr);
  // A w:rPr that opens after the paragraph properties end belongs to a run. Without this bound,
  // run formatting would be taken for the paragraph mark.
  if (rpr == std::string::npos || rpr > end) return false;
  const auto close = p.find("</w:rPr>", rpr);
  // Searches only between the opening and closing w:rPr, so a w:ins around the paragraph's text
  // does not count. The tag is matched without its end, so it is found with or without attributes.
  return p.substr(rpr, close - rpr).find("<w:" + std::string(rev)) != std::string::npos;
}

// The last paragraph of a story must have no revision on its own mark; when a paragraph is added
// or removed at the end, the mark before it carries the revision. Appending a remark to alpha and
// beta puts w:ins on beta's mark, while the remark has only its text inserted.
TEST(BodyDriver, StoryClosingMarksPairWhateverHappensToTheLastParagraph) {
  // Each of these three clauses has at least ten words, over the default minimum of six for a
  // move. So alpha is expected back as w:moveTo at the end, while the one-word "One." is expected
  // as a plain w:ins.
  const std::string alpha = "Alpha clause about delivery of goods and services to the client.";
  const std::string beta = "Beta clause about payment terms and interest on late invoices.";
  const std::string gamma = "Gamma clause about governing law and the courts of England.";
  struct Case {
    const char* name;
    std::string original, modified;
    // Null means the mark is not checked, as where the last paragraph is replaced in place. A
    // moved paragraph still expects "ins" here, although its text is marked w:moveTo.
    const char* mark_before;    // the revision the next-to-last paragraph's mark carries
    std::vector<std::string> last;  // fragments of the last paragraph, in order
  };
  const std::vector<Case> cases = {
      {"paragraph moved to the end", paras({alpha, beta, gamma}), paras({beta, gamma, alpha}), "ins",
       {"<w:moveTo ", alpha}},
      {"paragraph appended", paras({alpha, beta}), paras({alpha, beta, "A brand new closing remark."}), "ins",
       {"<w:ins ", "A brand new closing remark."}},
      {"last paragraph deleted", paras({alpha, beta, gamma}), paras({alpha, beta}), "del",
       {"<w:del ", gamma}},
      {"last paragraph replaced", paras({alpha, beta, "Old closing words."}),
       paras({alpha, beta, "Nothing alike at all here."}), nullptr, {"<w:ins ", "<w:del "}},
      {"short paragraph moved to the end", paras({"One.", "Two.", "Three."}), paras({"Two.", "Three.", "One."}), "ins",
       {"<w:ins ", "One."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = run(c.original, c.modified);
    expect_invariant(r);
    const auto [before, last] = closing_pair(r.xml);
    // Without this stop, an empty last paragraph text would pass the four checks for absent
    // revisions below.
    ASSERT_FALSE(last.empty()) << r.xml;
    for (const char* rev : {"ins", "del", "moveFrom", "moveTo"}) EXPECT_FALSE(mark_has(last, rev)) << rev << " " << last;
    if (c.mark_before) {
      EXPECT_TRUE(mark_has(before, c.mark_before)) << before;
    }
    std::size_t at = 0;
    for (const auto& fragment : c.last) {
      const auto found = last.find(fragment, at);
      ASSERT_NE(found, std::string::npos) << "missing " << fragment << " in " << last;
      at = found + fragment.size();
    }
  }
}

// Pins the defaults that other tests lean on, such as the fixed date in the expected tags and the
// six-word minimum for moves. A changed default should show up here first.
TEST(BodyDriver, DefaultSettings) {
  const Settings s = Settings::default_settings();
  EXPECT_EQ(s.word_separators.size(), 16u);
  // Entries 9 and 10 are the same character, and the count of 16 includes both. Removing the
  // duplicate would fail here, although a repeated separator has no effect on a comparison.
  EXPECT_EQ(s.word_separators[9], U'\u3001');
  EXPECT_EQ(s.word_separators[10], U'\u3001');
  EXPECT_EQ(s.word_separators.back(), U'\u7684');
  EXPECT_FALSE(s.author.empty());
  EXPECT_EQ(s.date, "1970-01-01T00:00:00Z");
  // Comparing doubles for equality works here because nothing is computed: both sides are meant to
  // be the same literal value.
  EXPECT_EQ(s.detail_threshold, 0.02);
  EXPECT_EQ(s.move_threshold, 0.9);
  EXPECT_EQ(s.move_min_words, 6u);
  EXPECT_EQ(s.max_entries, 10000u);
  // This is 2 to the power 31, one more than a signed 32-bit integer can hold, so the setting
  // needs a wider or unsigned type.
  EXPECT_EQ(s.max_uncompressed_bytes, 2147483648ULL);
  EXPECT_EQ(s.note_id_base, 1u);
  // The flags are tested together, so a failure says that one of them has changed but not which.
  EXPECT_TRUE(s.conflate_spaces && s.move_detection && s.track_format_changes && s.merge_replaced_paragraphs);
  EXPECT_FALSE(s.case_insensitive || s.simplify_moves || s.no_paragraph_token_pairing || s.force_paragraph_window);
  EXPECT_EQ(s.exact_match_limit, 1'000'000u);
}

// Regions past the exact search's limit take the coarse road; the limit is
// lowered here so that small bodies show it. Both readings must hold.
TEST(BodyDriver, RegionsPastTheExactLimitKeepBothReadings) {
  // Four texts of sixty words. half_changed begins "x0 w1 x2 w3", so every second word of words
  // still matches. same repeats one word sixty times and alternating begins "same diff same diff",
  // so a matching word has many possible partners.
  std::string words, half_changed, same, alternating;
  for (int i = 0; i < 60; ++i) {
    const std::string w = "w" + std::to_string(i);
    words += (i ? " " : "") + w;
    half_changed += (i ? " " : "") + (i % 2 ? w : "x" + std::to_string(i));
    same += i ? " same" : "same";
    alternating += std::string(i ? " " : "") + (i % 2 ? "diff" : "same");
  }
  // every_a and every_b share the start of each paragraph but no whole paragraph. mixed_a and
  // mixed_b share most paragraphs, with gaps, longer versions and additions spread between them.
  std::string every_a, every_b, mixed_a, mixed_b;
  for (int i = 0; i < 30; ++i) {
    every_a += para("clause " + std::to_string(i) + " alpha beta");
    every_b += para("clause " + std::to_string(i) + " gamma delta");
    const std::string p = "paragraph " + std::to_string(i) + " keeps its words";
    // Leaves out numbers 3, 10, 17 and 24, so mixed_a has 26 paragraphs and the modified side has
    // to insert those four whole.
    if (i % 7 != 3) mixed_a += para(p);
    // Numbers 1, 6, 11, 16, 21 and 26 get extra words at the end, so these paragraphs match only
    // in part.
    mixed_b += para(i % 5 == 1 ? p + " and gains some" : p);
    // Adds a new paragraph after numbers 4, 13 and 22, which brings mixed_b to 33 paragraphs.
    if (i % 9 == 4) mixed_b += para("a new paragraph " + std::to_string(i));
  }
  const std::vector<std::pair<std::string, std::string>> cases = {
      {para(words), para(half_changed)},
      {para(same), para(alternating)},
      {every_a, every_b},
      {mixed_a, mixed_b},
      {para(words) + every_a, every_b + para(half_changed)},
  };
  // The small limits put the change from exact to coarse search at different region sizes, so one
  // input can meet it at different depths of the comparison.
  for (const std::uint64_t limit : {1u, 16u, 200u}) {
    Settings s;
    s.exact_match_limit = limit;
    for (std::size_t k = 0; k < cases.size(); ++k) {
      SCOPED_TRACE("limit " + std::to_string(limit) + ", case " + std::to_string(k));
      const auto r = run(cases[k].first, cases[k].second, s);
      expect_invariant(r);
      // Each modified text has words that its original lacks, so a redline without any insertion
      // means that the change was lost.
      EXPECT_NE(r.xml.find("<w:ins "), std::string::npos);
    }
  }
}

// The second list differs from the first only in naming the comma twice. Comparing the full XML
// covers ids and the splitting into runs as well as the text.
TEST(BodyDriver, RepeatedWordSeparatorChangesNothing) {
  Settings once = Settings::default_settings();
  once.word_separators = {U' ', U','};
  Settings twice = once;
  twice.word_separators = {U' ', U',', U','};
  const auto a = paras({"one, two three, four"}), b = paras({"one, two five, four"});
  EXPECT_EQ(run(a, b, once).xml, run(a, b, twice).xml);
}

// Text held in nested boxes must not be compared again at each level, or come out more than once.
TEST(BodyDriver, NestedTextBoxesAreComparedOnce) {
  const auto nest = [](int depth, const std::string& word) {
    std::string inner = para(word + " text");
    // Each round puts the paragraph so far into a text box inside a new paragraph. Depth 8 gives
    // nine paragraphs, one within another, and only the innermost has text of its own.
    for (int i = 0; i < depth; ++i)
      inner = "<w:p><w:r><w:pict><v:shape><v:textbox><w:txbxContent>" + inner +
              "</w:txbxContent></v:textbox></v:shape></w:pict></w:r></w:p>";
    return inner;
  };
  const auto r = run(nest(8, "old"), nest(8, "new"));
  EXPECT_NE(r.xml.find("new"), std::string::npos);
  EXPECT_NE(r.xml.find("old"), std::string::npos);
  // paragraph_texts reads the inner text into every enclosing paragraph, so the readings here are
  // nine equal entries. A box copied twice into the result would change their number or their
  // text.
  expect_invariant(r);
}

// Two runs in one process must agree to the byte. State left over from the first, such as an id
// counter or a filled cache, would show as a difference in the second.
TEST(BodyDriver, SameInputsGiveSameBytes) {
  const auto a = paras({"One two three four.", "Five six."});
  const auto b = paras({"One two 3 four.", "Seven.", "Five six."});
  EXPECT_EQ(run(a, b).xml, run(a, b).xml);
}

TEST(BodyDriver, ResultSectionCarriesEveryChildInSchemaOrderAndRecordsTheWholeOldOne) {
  // Only the original has a header reference. Its page size, borders and line numbering differ
  // from the modified section's, so each value found in the result can be traced to one side.
  const std::string a =
      para("Head") +
      "<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rId7\"/><w:pgSz w:w=\"12240\" w:h=\"15840\"/>"
      "<w:pgMar w:top=\"1440\" w:right=\"1440\" w:bottom=\"1440\" w:left=\"1440\" w:header=\"720\" w:footer=\"720\" "
      "w:gutter=\"0\"/><w:pgBorders><w:top w:val=\"double\" w:sz=\"4\" w:space=\"24\" w:color=\"auto\"/></w:pgBorders>"
      "<w:lnNumType w:countBy=\"5\"/></w:sectPr>";
  // The modified section lists its children out of order on purpose.
  const std::string b =
      para("Head") +
      "<w:sectPr><w:textDirection w:val=\"lrTb\"/><w:vAlign w:val=\"center\"/>"
      "<w:pgSz w:w=\"15840\" w:h=\"12240\" w:orient=\"landscape\"/><w:footnotePr><w:numFmt w:val=\"lowerRoman\"/>"
      "</w:footnotePr><w:pgBorders><w:top w:val=\"single\" w:sz=\"4\" w:space=\"24\" w:color=\"auto\"/></w:pgBorders>"
      "<w:lnNumType w:countBy=\"1\"/><w:pgMar w:top=\"1440\" w:right=\"1440\" w:bottom=\"1440\" w:left=\"1440\" "
      "w:header=\"720\" w:footer=\"720\" w:gutter=\"0\"/></w:sectPr>";
  const auto r = run(a, b);
  const std::string body = body_of(r.xml);
  // Up to w:sectPrChange these are the modified section's children in schema order, with the
  // original's header reference in front. After it come the original's values: width 12240, double
  // borders, line numbers by 5. The last fragment also requires the change record to be the
  // section's final child.
  const std::vector<std::string> order = {
      "<w:sectPr>",     "<w:headerReference", "<w:footnotePr>",     "<w:pgSz w:w=\"15840\"", "<w:pgMar",
      "<w:pgBorders>",  "w:val=\"single\"",   "<w:lnNumType w:countBy=\"1\"", "<w:vAlign", "<w:textDirection",
      "<w:sectPrChange", "<w:sectPr>",        "<w:pgSz w:w=\"12240\"", "<w:pgMar", "<w:pgBorders>",
      "w:val=\"double\"", "<w:lnNumType w:countBy=\"5\"", "</w:sectPr></w:sectPrChange></w:sectPr>"};
  // Tags such as w:pgSz and w:pgBorders occur in both the new and the old section. Moving the
  // position past each match makes the second mention find the old one.
  std::size_t at = 0;
  for (const auto& fragment : order) {
    const auto found = body.find(fragment, at);
    ASSERT_NE(found, std::string::npos) << "missing " << fragment << " after " << at << " in " << body;
    at = found + fragment.size();
  }
  // The old section inside the change record holds no header reference.
  const auto change = body.find("<w:sectPrChange");
  EXPECT_EQ(body.find("headerReference", change), std::string::npos) << body;
  expect_invariant(r);
}

TEST(BodyDriver, ResultSectionTakesTheOriginalsReferencesOfEveryType) {
  // The body's last section names, per type, the reference of the last
  // original section that names one: the known types in their order, then
  // those Word does not know in the order the original first names them.
  // The modified section's references never come through.
  const auto ref = [](std::string_view type, std::string_view id) {
    // The same string serves as input and as expected output, which is compared by the byte. Its
    // attribute order and the blank before the slash must therefore be as the serialiser writes
    // them.
    return "<w:headerReference w:type=\"" + std::string(type) + "\" r:id=\"" + std::string(id) + "\" />";
  };
  // Both sides get the same page size, so their last sections differ in nothing but the
  // references.
  const auto page = [](std::string_view refs) {
    return "<w:sectPr>" + std::string(refs) + "<w:pgSz w:w=\"12240\" w:h=\"15840\"/></w:sectPr>";
  };
  const auto broken = [&](std::string_view text, std::string_view refs) {
    // A section inside paragraph properties ends a section at that paragraph, so this text becomes
    // a section of its own before the last one.
    return "<w:p><w:pPr>" + page(refs) + "</w:pPr><w:r><w:t>" + std::string(text) + "</w:t></w:r></w:p>";
  };
  struct Case {
    const char* name;
    std::string original_sections;  // paragraphs with their section breaks
    std::string original_last;      // the last section's references
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"known types in their order", "", ref("first", "f") + ref("default", "d") + ref("even", "e"),
       {ref("even", "e"), ref("default", "d"), ref("first", "f")}},
      {"a type Word does not know after the known ones", "", ref("odd", "o") + ref("default", "d"),
       {ref("default", "d"), ref("odd", "o")}},
      {"an earlier section's where the last names none", broken("One", ref("odd", "o") + ref("first", "f")),
       ref("default", "d"), {ref("default", "d"), ref("first", "f"), ref("odd", "o")}},
      {"the last section's where both name one", broken("One", ref("odd", "o1")), ref("odd", "o2"),
       {ref("odd", "o2")}},
      {"the first of a section naming a type twice", "", ref("odd", "o1") + ref("odd", "o2"), {ref("odd", "o1")}},
  };
  for (const Case& c : cases) {
    // Earlier sections are the same on both sides. The modified last section names ids "m" and
    // "m2", which no expected list holds, so a reference taken from the wrong side shows at once.
    const auto r = run(c.original_sections + para("Two") + page(c.original_last),
                       c.original_sections + para("Two") + page(ref("default", "m") + ref("other", "m2")));
    const std::string body = body_of(r.xml);
    // The last plain opening tag is the body's own section only while no change record follows
    // with an old section inside. The sections differ in references alone, which their comparison
    // ignores, so none is expected.
    const auto last = body.rfind("<w:sectPr>");
    ASSERT_NE(last, std::string::npos) << c.name;
    const std::string section = body.substr(last, body.find("</w:sectPr>", last) - last);
    std::string found;
    // Collects the reference tags in the order they stand, adding back the end that the cut leaves
    // out. The search resumes one character on, as starting at the same place would find the same
    // tag forever.
    for (auto at = section.find("<w:headerReference"); at != std::string::npos;
         at = section.find("<w:headerReference", at + 1))
      found += section.substr(at, section.find("/>", at) - at) + "/>";
    std::string expected;
    for (const auto& e : c.expected) expected += e;
    // Comparing the joined tags catches a missing, extra or misplaced reference in one check.
    EXPECT_EQ(found, expected) << c.name;
    expect_invariant(r);
  }
}

TEST(BodyDriver, ParagraphSectionsRecordTheOriginalsInTheOrderTheirMarksStand) {
  // Each section break of a paragraph mark records the original's that
  // stands where it does, whether the marks' sections sit in the body or a
  // table; paragraph properties whose change record holds a section of its
  // own (as no schema allows) give the same pairing.
  const auto section_para = [](std::string_view text, std::string_view width, std::string_view inside = "") {
    // The extra markup goes after the section, inside the same paragraph properties, where a
    // change record of those properties stands.
    return "<w:p><w:pPr><w:sectPr><w:pgSz w:w=\"" + std::string(width) + "\" w:h=\"15840\"/></w:sectPr>" +
           std::string(inside) + "</w:pPr><w:r><w:t>" + std::string(text) + "</w:t></w:r></w:p>";
  };
  // The width 7 occurs nowhere else, so this inner section cannot be confused with one of the
  // paragraph marks' own.
  const std::string nested = "<w:pPrChange w:id=\"9\" w:author=\"A\" w:date=\"D\"><w:pPr><w:sectPr><w:pgSz w:w=\"7\" "
                             "w:h=\"15840\"/></w:sectPr></w:pPr></w:pPrChange>";
  // The second round gives the third paragraph the nested section on both sides, and the expected
  // pairs stay the same.
  for (const bool odd : {false, true}) {
    const std::string a = section_para("One", "100") + "<w:tbl><w:tr><w:tc>" + section_para("Two", "200") +
                          "</w:tc></w:tr></w:tbl>" + section_para("Three", "300", odd ? nested : "") + para("End");
    const std::string b = section_para("One", "101") + "<w:tbl><w:tr><w:tc>" + section_para("Two", "201") +
                          "</w:tc></w:tr></w:tbl>" + section_para("Three", "301", odd ? nested : "") + para("End");
    const auto r = run(a, b);
    const std::string body = body_of(r.xml);
    std::size_t at = 0;
    // Each modified width must be followed by a change record and then by its own original: 101
    // with 100, 201 with 200 from the table cell, 301 with 300. A pairing off by one would leave a
    // width out of order.
    for (const std::string_view fragment :
         {"w:w=\"101\"", "<w:sectPrChange", "w:w=\"100\"", "w:w=\"201\"", "<w:sectPrChange", "w:w=\"200\"",
          "w:w=\"301\"", "<w:sectPrChange", "w:w=\"300\""}) {
      const auto found = body.find(fragment, at);
      ASSERT_NE(found, std::string::npos) << odd << " missing " << fragment << " after " << at << " in " << body;
      at = found + fragment.size();
    }
    expect_invariant(r);
  }
}

// The original spells out a nextPage type and a single column with 720 spacing, which are
// defaults, and the page size attributes come in another order. None of this may count as a
// change.
TEST(BodyDriver, SectionsEqualUpToDefaultsRecordNoChange) {
  const std::string a = para("x") +
                        "<w:sectPr><w:type w:val=\"nextPage\"/><w:pgSz w:w=\"12240\" w:h=\"15840\"/>"
                        "<w:cols w:space=\"720\"/></w:sectPr>";
  const std::string b = para("x") + "<w:sectPr><w:pgSz w:h=\"15840\" w:w=\"12240\"/></w:sectPr>";
  const auto r = run(a, b);
  EXPECT_EQ(r.xml.find("sectPrChange"), std::string::npos) << r.xml;
}

// With merging of replaced paragraphs off, the original page width has to be in the result and the
// differing size leaves no change record.
TEST(BodyDriver, GateOffKeepsTheOriginalSection) {
  const std::string a = para("x") + "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/></w:sectPr>";
  const std::string b = para("x") + "<w:sectPr><w:pgSz w:w=\"12240\" w:h=\"15840\"/></w:sectPr>";
  const auto r = run(a, b, gate_off());
  EXPECT_NE(r.xml.find("w:w=\"11906\""), std::string::npos) << r.xml;
  EXPECT_EQ(r.xml.find("sectPrChange"), std::string::npos) << r.xml;
}

TEST(BodyDriver, HeaderStoriesCompareWithoutNotes) {
  Dom dom;
  std::string a = "<w:hdr";
  a += NS_DECLS;
  a += ">" + para("Header old") + "</w:hdr>";
  std::string b = "<w:hdr";
  b += NS_DECLS;
  b += ">" + para("Header new") + "</w:hdr>";
  // Both stories are parsed into one Dom, because the comparison takes a single tree store and
  // tells the two sides apart by node id.
  const NodeId ra = comparer_test::parse_root(dom, a), rb = comparer_test::parse_root(dom, b);
  // A header has no body element, so the header root is passed both as the document root and as
  // the story to compare. The result still comes back wrapped in a w:body.
  const auto result = comparer::compare_bodies_faithful(dom, ra, rb, ra, rb, Settings{});
  ASSERT_TRUE(result.has_value());
  const std::string xml = xmllinq::serialize::serialize_element(dom, *result);
  EXPECT_NE(xml.find("<w:body>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<w:t>new</w:t>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<w:delText>old</w:delText>"), std::string::npos) << xml;
}

// Content that the comparer does not handle must end in an error naming the element, not in a
// redline that leaves the content out. One side containing it is enough.
TEST(BodyDriver, UnhandledContentIsRefused) {
  Dom dom;
  const NodeId a = parse_document(dom, "<w:customXml w:element=\"x\"><w:p><w:r><w:t>a</w:t></w:r></w:p></w:customXml>");
  const NodeId b = parse_document(dom, para("a"));
  const auto result = comparer::compare_bodies_faithful(dom, a, b, *dom.element(a, namespaces::W::body()),
                                                        *dom.element(b, namespaces::W::body()), Settings{});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "Document contains customXml");
}

TEST(BodyDriver, ParagraphMemosAreClearedOnEveryExit) {
  // A normal return.
  comparer::finalize::install_paragraph_memos();
  run(paras({"a b c"}), paras({"a c"}));
  EXPECT_FALSE(comparer::finalize::PURE_DEL_CACHE.active());
  EXPECT_FALSE(comparer::finalize::MIXED_CACHE.active());
  // A stop inside the comparison's scope.
  try {
    // The scope object exists before the memos are installed, so its destructor runs while the
    // exception unwinds. The handler is needed as well, since C++ does not promise unwinding for
    // an exception that nobody catches.
    comparer::finalize::ParagraphMemoScope scope;
    comparer::finalize::install_paragraph_memos();
    throw std::logic_error("stop");
  } catch (const std::logic_error&) {
  }
  EXPECT_FALSE(comparer::finalize::PURE_DEL_CACHE.active());
  EXPECT_FALSE(comparer::finalize::MIXED_CACHE.active());
}

// The flag chooses the reading: true as if the revisions were accepted, false as if they were
// rejected.
TEST(BodyDriver, StoryReadingFollowsMarksAndRows) {
  Dom dom;
  const NodeId root = parse_document(
      dom,
      "<w:p><w:pPr><w:rPr><w:del w:id=\"1\"/></w:rPr></w:pPr><w:r><w:t>keep </w:t></w:r>"
      "<w:del w:id=\"2\"><w:r><w:delText>old</w:delText></w:r></w:del></w:p>"
      "<w:p><w:ins w:id=\"3\"><w:r><w:t>new</w:t></w:r></w:ins></w:p>"
      "<w:tbl><w:tr><w:trPr><w:ins w:id=\"4\"/></w:trPr><w:tc><w:p><w:ins w:id=\"5\"><w:r><w:t>row</w:t></w:r></w:ins>"
      "</w:p></w:tc></w:tr></w:tbl>");
  // Accepting removes the first paragraph's deleted mark, so "keep " runs on into the next
  // paragraph and joins its inserted "new". The inserted row stays and adds "row".
  EXPECT_EQ(comparer::finalize::story_reading(dom, root, true), (std::vector<std::string>{"keep new", "row"}));
  // Rejecting keeps the first mark and brings back "old". The second paragraph loses its inserted
  // text but its mark is not tracked, so it stays as an empty entry, while the inserted row goes
  // with its paragraph and leaves no entry.
  EXPECT_EQ(comparer::finalize::story_reading(dom, root, false), (std::vector<std::string>{"keep old", ""}));
}

TEST(BodyDriver, SplitsThatMoveTextBetweenParagraphsAreTracked) {
  // Split as the passes describe it, a paragraph would gain or lose a
  // reading; the new and the old paragraph marks are tracked instead.
  struct Case {
    const char* name;
    std::string body;
    // A plain function pointer, so a pass with this signature can be named directly and one with
    // more parameters needs a lambda that captures nothing.
    void (*pass)(Dom&, NodeId);
  };
  const std::vector<Case> cases = {
      {"leading inserted number",
       "<w:p><w:ins w:id=\"1\"><w:r><w:t>12</w:t></w:r></w:ins>"
       "<w:del w:id=\"2\"><w:r><w:delText>Old words</w:delText></w:r></w:del></w:p>" + para("tail"),
       [](Dom& d, NodeId r) {
         Settings s;
         // The id counter starts above the ids 1 and 2 already used in the body, so revisions
         // added by the pass do not repeat them.
         std::uint32_t c = 5;
         comparer::finalize::split_numeric_insertions_off_mixed_paragraph(d, r, s, c);
       }},
      {"short title before a long deletion",
       "<w:p><w:ins w:id=\"1\" w:author=\"A\" w:date=\"D\"><w:r><w:t>Fresh Title</w:t></w:r></w:ins>"
       "<w:del w:id=\"2\" w:author=\"A\" w:date=\"D\"><w:r><w:delText>one two three four five six seven eight "
       "nine ten eleven</w:delText></w:r></w:del></w:p>" + para("tail"),
       comparer::finalize::split_head_short_title_long_del_mix},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Dom dom;
    const NodeId root = parse_document(dom, c.body);
    // Both readings and the paragraph count are taken first, because the pass changes the tree in
    // place.
    const auto accepted = comparer::finalize::story_reading(dom, root, true);
    const auto rejected = comparer::finalize::story_reading(dom, root, false);
    const std::size_t paragraphs = dom.descendants(root, namespaces::W::p()).size();
    c.pass(dom, root);
    // Proves that the pass did split; a pass that did nothing would satisfy the two reading checks
    // below. In the number case two paragraphs become three, while accepting still reads "12" and
    // "tail" and rejecting "Old words" and "tail".
    EXPECT_EQ(dom.descendants(root, namespaces::W::p()).size(), paragraphs + 1);
    EXPECT_EQ(comparer::finalize::story_reading(dom, root, true), accepted);
    EXPECT_EQ(comparer::finalize::story_reading(dom, root, false), rejected);
  }
}

// The children of two sections, and whether their normal forms should be equal.
struct SectionCase {
  const char* name;
  std::string a, b;
  bool same;
};

// Two sections count as the same when they differ only in spelled-out defaults, attribute order,
// revision save ids, references or page numbering. Column settings that depart from the default,
// such as unequal widths or listed columns, keep them apart.
TEST(BodyDriver, SectionNormalForm) {
  const std::vector<SectionCase> cases = {
      {"nextPage type is the default", "<w:type w:val=\"nextPage\"/><w:pgSz w:w=\"1\"/>", "<w:pgSz w:w=\"1\"/>", true},
      {"continuous differs", "<w:type w:val=\"continuous\"/>", "<w:type w:val=\"nextPage\"/>", false},
      {"default single column", "<w:cols w:space=\"720\"/>", "", true},
      {"num 1 with rsid", "<w:cols w:num=\"1\" w:rsidR=\"00AA\"/>", "", true},
      {"equalWidth false stays", "<w:cols w:equalWidth=\"0\"/>", "", false},
      {"explicit columns stay", "<w:cols><w:col w:w=\"100\"/></w:cols>", "", false},
      {"attribute order", "<w:pgMar w:top=\"1\" w:left=\"2\"/>", "<w:pgMar w:left=\"2\" w:top=\"1\"/>", true},
      {"references and numbering ignored", "<w:headerReference w:type=\"default\" r:id=\"a\"/><w:pgNumType w:fmt=\"lowerRoman\"/>",
       "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Dom dom;
    std::string ta = "<w:sectPr";
    ta += NS_DECLS;
    ta += ">" + c.a + "</w:sectPr>";
    std::string tb = "<w:sectPr";
    tb += NS_DECLS;
    tb += ">" + c.b + "</w:sectPr>";
    const NodeId a = comparer_test::parse_root(dom, ta), b = comparer_test::parse_root(dom, tb);
    const std::string before = xmllinq::serialize::serialize_element(dom, a);
    EXPECT_EQ(comparer::section_properties_identity(dom, a) == comparer::section_properties_identity(dom, b), c.same);
    // Working out the identity must leave the section as it was, even where it drops defaults or
    // ignores children, since the same nodes are still needed for the output.
    EXPECT_EQ(xmllinq::serialize::serialize_element(dom, a), before);
  }
}

// A paragraph holding only a blank or a no-break space counts as empty, just like one with no run
// at all.
TEST(BodyDriver, EndsInEmptyParagraph) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {para("text") + "<w:p><w:r><w:t xml:space=\"preserve\"> </w:t></w:r></w:p>", true},
      {para("text") + "<w:p><w:r><w:t>\u00a0</w:t></w:r></w:p>", true},
      {para("text") + "<w:p/>", true},
      {para("text") + para("x"), false},
  };
  for (const auto& [body, expected] : cases) {
    SCOPED_TRACE(body);
    Dom dom;
    const NodeId root = parse_document(dom, body);
    const Settings settings;
    // The check works on comparison units and not on the tree, so the body is first broken into
    // atoms and these are then grouped, both with the same settings.
    auto atoms = comparer::atomize::create_comparison_unit_atom_list(dom, *dom.element(root, namespaces::W::body()),
                                                                     settings);
    ASSERT_TRUE(atoms.has_value());
    const auto units = comparer::units::get_comparison_unit_list(dom, *atoms, settings);
    EXPECT_EQ(comparer::ends_in_empty_paragraph(dom, units), expected);
    // With the same units on both sides the final paragraphs surely correspond, so the answer
    // depends only on whether they are empty.
    EXPECT_EQ(comparer::final_empty_paragraphs_paired(dom, units, units), expected);
  }
  Dom dom;
  // A story without units has no last paragraph, so the answer is false and not a failure.
  EXPECT_FALSE(comparer::ends_in_empty_paragraph(dom, {}));
}

TEST(BodyDriver, StorySectionPropertiesAndDefaultLine) {
  Dom dom;
  const NodeId with_child = parse_document(
      dom, "<w:p><w:pPr><w:sectPr w:rsidR=\"1\"/></w:pPr></w:p><w:sectPr w:rsidR=\"2\"/>");
  const NodeId body = *dom.element(with_child, namespaces::W::body());
  ASSERT_TRUE(comparer::story_section_properties(dom, body));
  // The body's own section, with id 2, wins over the section break inside the paragraph before it.
  EXPECT_EQ(*dom.attribute(*comparer::story_section_properties(dom, body), namespaces::W::name("rsidR")), "2");
  const NodeId breaks_only = parse_document(
      dom, "<w:p><w:pPr><w:sectPr w:rsidR=\"1\"/></w:pPr></w:p><w:p><w:pPr><w:sectPr w:rsidR=\"3\"/></w:pPr></w:p>");
  const auto last = comparer::story_section_properties(dom, *dom.element(breaks_only, namespaces::W::body()));
  ASSERT_TRUE(last);
  // With no section directly under the body, the last paragraph break supplies it: 3 and not 1.
  EXPECT_EQ(*dom.attribute(*last, namespaces::W::name("rsidR")), "3");
  const NodeId none = parse_document(dom, para("x"));
  EXPECT_FALSE(comparer::story_section_properties(dom, *dom.element(none, namespaces::W::body())));
  // Has to come before the attribute is set on this same root: without the attribute there is no
  // default line, and afterwards its value is returned as text.
  EXPECT_FALSE(comparer::finalize::default_line_of(dom, none));
  dom.set_attribute_value(none, namespaces::PT::default_line(), "276");
  EXPECT_EQ(comparer::finalize::default_line_of(dom, none), "276");
}

}  // namespace
