// The body comparison driver's first alignment when the unrelated-source
// verdict answers: the group-hash disjointness test with merging off, and the
// two repairs of a whole replacement (leading empty paragraphs matched, the
// closing marks paired). Every redline reads back as both inputs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comparer/body.h"
#include "comparer/driver.h"
#include "revision_processor/pipeline.h"
#include "revision_processor/rejection.h"
#include "support/compare_read_back.h"
#include "xmllinq/serialize.h"

namespace {

using xmllinq::Dom;
using xmllinq::NodeId;
using Settings = comparer::DuzAzizazuvSettings;

std::vector<std::string> paragraph_texts(const Dom& dom, NodeId root) {
  std::vector<std::string> out;
  for (NodeId p : dom.descendants(root, namespaces::W::p())) {
    std::string t;
    for (NodeId x : dom.descendants(p, namespaces::W::t())) t += dom.value_str(x).view();
    out.push_back(t);
  }
  return out;
}

std::string para(std::string_view text) {
  if (text.empty()) return "<w:p/>";
  return "<w:p><w:r><w:t xml:space=\"preserve\">" + std::string(text) + "</w:t></w:r></w:p>";
}

std::string num(std::string_view text, int level = 0) {
  return "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"" + std::to_string(level) +
         "\"/><w:numId w:val=\"1\"/></w:numPr></w:pPr><w:r><w:t xml:space=\"preserve\">" + std::string(text) +
         "</w:t></w:r></w:p>";
}

// Paragraphs of twelve distinct words of one stem.
std::string prose(std::string_view stem, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    std::string t;
    for (std::size_t w = 0; w < 12; ++w) t += std::string(stem) + std::to_string(i * 12 + w) + "x ";
    out += para(t);
  }
  return out;
}

// The redline's body paragraphs, one letter each: '+' inserted mark, '-'
// deleted mark, '=' kept mark.
std::string marks(const Dom& dom, NodeId root) {
  std::string out;
  for (NodeId p : dom.descendants(root, namespaces::W::p())) {
    char c = '=';
    if (const auto ppr = dom.element(p, namespaces::W::p_pr()))
      if (const auto rpr = dom.element(*ppr, namespaces::W::name("rPr"))) {
        if (dom.element(*rpr, namespaces::W::name("ins"))) c = '+';
        if (dom.element(*rpr, namespaces::W::name("del"))) c = '-';
      }
    out += c;
  }
  return out;
}

struct Outcome {
  std::string xml, marks;
};

Outcome run(std::string_view a, std::string_view b, const Settings& settings) {
  Outcome out;
  const auto r = compare_read_back::run(a, b, settings, paragraph_texts,
                                        [&](const Dom& dom, NodeId redline) { out.marks = marks(dom, redline); });
  if (!r.compared) return {};
  out.xml = r.xml;
  for (bool accept : {true, false})
    EXPECT_EQ(accept ? r.accepted : r.rejected, accept ? r.modified : r.original)
        << (accept ? "accepted " : "rejected ") << out.xml;
  return out;
}

// Paragraphs of 8 words of their own and 4 of a pool both sides draw from.
std::string pooled(std::string_view stem, std::size_t count, std::size_t offset) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    std::string t;
    for (std::size_t w = 0; w < 8; ++w) t += std::string(stem) + std::to_string(i * 8 + w) + "x ";
    for (std::size_t w = 0; w < 4; ++w) t += "pool" + std::to_string((offset + i * 4 + w) % 40) + "x ";
    out += para(t);
  }
  return out;
}

TEST(BodyDriverVerdict, FirstAlignment) {
  const std::string memo = para("MEMORANDUM") + para("To: Staff") + para("From: Director") + para("Date: today") +
                           para("Re: parking");
  const std::string legal = para("Recitals") + para("1. Scope") + para("2. Terms") + para("3. Fees");
  Settings merge_off;
  merge_off.merge_replaced_paragraphs = false;
  struct Case {
    const char* name;
    std::string a, b;
    bool merge;
    std::string want;  // the redline's paragraph marks
  };
  const std::vector<Case> cases = {
      // Merging off: four paragraphs a side, no hash in common: the deletion first.
      {"disjoint groups, merging off", prose("al", 4), prose("be", 4), false, "----++++"},
      // The verdict's whole replacement: insertions first; the closing marks
      // pair, so the modified side's last words run on into the deletion.
      {"whole replacement", prose("al", 5), prose("be", 5), true, "++++----="},
      {"two empty paragraphs on both sides", para("") + para("") + prose("al", 5), para("") + para("") + prose("be", 5),
       true, "==++++----="},
      // m = 1: one empty paragraph matched, A's two others deleted with the rest.
      {"three empty paragraphs against one", para("") + para("") + para("") + prose("al", 5),
       para("") + prose("be", 5), true, "=++++------="},
      {"nested list against a short list",
       num("ant", 0) + num("bee", 1) + num("cat", 1) + num("dog", 0) + num("eel", 0),
       num("red") + num("green") + num("blue") + num("pink"), true, "+---++-="},
      {"memo header replaced", memo + pooled("al", 16, 0), pooled("be", 18, 20), true,
       "-----" + std::string(17, '+') + std::string(15, '-') + "="},
      {"legal opening sections", pooled("al", 16, 0), legal + pooled("be", 18, 20), true,
       "++++" + std::string(16, '-') + std::string(18, '+')},
      {"junction seam", para("Ancient matter.") + para("Dusty tomes."),
       para("Preface.") + para("Fresh content lines.") + para("Shiny gadgets."), true, "++-="},
      {"demonstration zip", para("Bold demo") + num("one alpha") + num("two beta"),
       para("Italic demo") + para("Some gamma words") + para("") + para("More delta words"), true, "==+="},
      {"statistics header", "<w:tbl><w:tr><w:tc>" + para("cell text") + "</w:tc></w:tr></w:tbl>",
       para("Num paragraphs 12") + para("Num words 300") + para("Num pages 2") + para("") + para("body text"), true,
       "+++++-"},
      // B ends in an empty paragraph: A's last words deleted, the two marks paired.
      {"modified ends in an empty paragraph", prose("al", 5), prose("be", 5) + para(""), true, "+++++----="},
  };
  for (const auto& c : cases) {
    const auto r = run(c.a, c.b, c.merge ? Settings{} : merge_off);
    EXPECT_EQ(r.marks, c.want) << c.name << "\n" << r.xml;
  }
}

}  // namespace
