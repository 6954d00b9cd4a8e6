#include "comparer/input/units.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "comparer/body.h"
#include "comparer/input/atomize.h"
#include "comparer/input/preprocess.h"
#include "namespaces.h"

namespace {

using comparer::ComparisonUnitGroupType;
using comparer::DuzAzizazuvSettings;
using comparer::atoms::ComparisonUnit;
using comparer_test::parse_body;

// The words of a unit list, flattened, each as the texts of its atoms
// ("<local>" for atoms that are not characters).
void flatten(const xmllinq::Dom& dom, const std::vector<ComparisonUnit>& units,
             std::vector<std::string>& out) {
  for (const auto& u : units) {
    if (u.is_group()) {
      flatten(dom, u.group().contents, out);
      continue;
    }
    std::string w;
    for (const auto& a : u.word().atoms) {
      const auto local = dom.name_ref(a.content).local();
      if (local == "t" || local == "delText")
        w += dom.value(a.content);
      else
        w += "<" + std::string(local) + ">";
    }
    out.push_back(w);
  }
}

std::vector<ComparisonUnit> units_of(xmllinq::Dom& dom, std::string_view body,
                                     const DuzAzizazuvSettings& s) {
  const auto root = parse_body(dom, body);
  comparer::preprocess::add_sha1_hash_to_block_level_content(dom, root, s);
  auto atoms = comparer::atomize::create_comparison_unit_atom_list(dom, root, s);
  return comparer::units::get_comparison_unit_list(dom, *atoms, s);
}

std::vector<std::string> words(std::string_view text, bool merge) {
  DuzAzizazuvSettings s;
  s.merge_replaced_paragraphs = merge;
  xmllinq::Dom dom;
  std::string body = "<w:p><w:r><w:t xml:space=\"preserve\">";
  body += text;
  body += "</w:t></w:r></w:p>";
  std::vector<std::string> out;
  flatten(dom, units_of(dom, body, s), out);
  out.pop_back();  // the paragraph mark
  return out;
}

struct WordCase {
  const char* text;
  std::vector<std::string> off;  // merge_replaced_paragraphs off
  std::vector<std::string> on;   // merge_replaced_paragraphs on
};

TEST(ComparerUnits, WordBoundariesInBothRegimes) {
  const std::vector<WordCase> cases = {
      {"the cat", {"the", " ", "cat"}, {"the", " ", "cat"}},
      {"1,000.5", {"1,000.5"}, {"1,000.5"}},
      {"a,b", {"a", ",", "b"}, {"a", ",", "b"}},
      {"(x)", {"(", "x", ")"}, {"(", "x", ")"}},
      {"well-known", {"well", "-", "known"}, {"well", "-", "known"}},
      {"a--b", {"a", "-", "-", "b"}, {"a", "--", "b"}},
      {"R2D2", {"R2D2"}, {"R2D2"}},
      {"3.14", {"3.14"}, {"3.14"}},
      {"3.50-4.25", {"3.50", "-", "4.25"}, {"3.50-4.25"}},
      // dates: a slash or hyphen between digits stays in their word
      {"10/17/2003", {"10/17/2003"}, {"10/17/2003"}},
      {"2003-10-17", {"2003", "-", "10", "-", "17"}, {"2003-10-17"}},
      {"a/b 1/ -2", {"a/b", " ", "1/", " ", "-", "2"}, {"a", "/", "b", " ", "1", "/", " ", "-", "2"}},
      // a comma or full stop reads its neighbours at either end of the text
      {".5", {".5"}, {".", "5"}},
      {"5.", {"5."}, {"5", "."}},
      {",", {","}, {","}},
      {"1.a", {"1.a"}, {"1", ".", "a"}},
      {"a,1", {"a,1"}, {"a", ",", "1"}},
      {"x.y.9.z", {"x", ".", "y.9.z"}, {"x", ".", "y", ".", "9", ".", "z"}},
      {"don't", {"don't"}, {"don't"}},
      {"end.", {"end", "."}, {"end", "."}},
      {"\xE4\xB8\xAD\xE6\x96\x87", {"\xE4\xB8\xAD", "\xE6\x96\x87"}, {"\xE4\xB8\xAD", "\xE6\x96\x87"}},
      // fullwidth A and B: own words only with the switch on
      {"\xEF\xBC\xA1\xEF\xBC\xA2", {"\xEF\xBC\xA1\xEF\xBC\xA2"}, {"\xEF\xBC\xA1", "\xEF\xBC\xA2"}},
      // Thai then Lao
      {"\xE0\xB8\x81\xE0\xB8\x82\xE0\xBA\x81", {"\xE0\xB8\x81\xE0\xB8\x82\xE0\xBA\x81"},
       {"\xE0\xB8\x81\xE0\xB8\x82", "\xE0\xBA\x81"}},
      // Hiragana then Katakana
      {"\xE3\x81\x82\xE3\x82\xA2", {"\xE3\x81\x82\xE3\x82\xA2"}, {"\xE3\x81\x82", "\xE3\x82\xA2"}},
      // two Hangul syllables stay together
      {"\xED\x95\x9C\xEA\xB8\x80", {"\xED\x95\x9C\xEA\xB8\x80"}, {"\xED\x95\x9C\xEA\xB8\x80"}},
      // Latin letter then Cyrillic Supplement letter: class 0 to class 2
      {"a\xD4\x80", {"a\xD4\x80"}, {"a", "\xD4\x80"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(words(c.text, false), c.off) << c.text << " (off)";
    EXPECT_EQ(words(c.text, true), c.on) << c.text << " (on)";
  }
}

// The words of a text with merge_replaced_paragraphs on, by the rule read
// character by character: a character that is a word by itself stands
// alone and forgets the class before it; a comma or full stop between two
// digits stays in their word; otherwise a change of class (or, in class 2,
// of script) from the remembered one starts a word.
std::vector<std::string> merged_words_by_rule(const std::vector<std::string>& chars,
                                              const std::vector<char32_t>& codes) {
  const DuzAzizazuvSettings s;
  auto is_sep = [&](char32_t c) {
    return std::find(s.word_separators.begin(), s.word_separators.end(), c) != s.word_separators.end();
  };
  std::vector<std::string> out;
  bool have = false;
  bool open = false;
  std::uint8_t klass = 0, script = 0;
  for (std::size_t k = 0; k < chars.size(); ++k) {
    const comparer::units::CharClass cc = comparer::units::classify(codes[k]);
    if (cc.own_word || (is_sep(codes[k]) && cc.klass != 1)) {
      out.push_back(chars[k]);
      have = false;
      open = false;
      continue;
    }
    // A comma, full stop, slash or hyphen-minus between two digits goes on
    // with their word.
    const auto digit = [&](std::size_t at) { return codes[at] >= U'0' && codes[at] <= U'9'; };
    const bool point = codes[k] == U',' || codes[k] == U'.' || codes[k] == U'/' || codes[k] == U'-';
    if (point && k > 0 && k + 1 < chars.size() && digit(k - 1) && digit(k + 1)) {
      out.back() += chars[k];
      continue;
    }
    if (have && (klass != cc.klass || (cc.klass == 2 && script != cc.script))) open = false;
    have = true;
    klass = cc.klass;
    script = cc.script;
    if (open)
      out.back() += chars[k];
    else
      out.push_back(chars[k]);
    open = true;
  }
  return out;
}

TEST(ComparerUnits, MergedWordBoundariesFollowTheCharacterRule) {
  // Letters, digits, spaces, marks and letters of several scripts, in
  // random texts.
  const std::vector<std::pair<std::string, char32_t>> alphabet = {
      {"a", U'a'}, {"Z", U'Z'}, {"5", U'5'}, {" ", U' '}, {",", U','}, {".", U'.'}, {"-", U'-'},
      {"/", U'/'}, {"(", U'('}, {"\xC3\xA9", 0xE9}, {"\xC2\xA0", 0xA0}, {"\xD4\x80", 0x500}, {"\xE0\xB8\x81", 0xE01},
      {"\xE0\xBA\x81", 0xE81}, {"\xEA\xB0\x80", 0xAC00}, {"\xE4\xB8\x80", 0x4E00}, {"\xE3\x81\x82", 0x3042},
      {"\xE3\x82\xA2", 0x30A2}, {"\xE3\x80\x85", 0x3005}, {"\xEF\xBC\x81", 0xFF01}, {"\xE2\x81\xB0", 0x2070},
      {"\xE2\x80\x94", 0x2014}};
  std::mt19937 random(58);
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> chars;
    std::vector<char32_t> codes;
    std::string text;
    const int count = 1 + static_cast<int>(random() % 24);
    for (int k = 0; k < count; ++k) {
      const auto& [bytes, code] = alphabet[random() % alphabet.size()];
      chars.push_back(bytes);
      codes.push_back(code);
      text += bytes;
    }
    EXPECT_EQ(words(text, true), merged_words_by_rule(chars, codes)) << text;
  }
}

// One atom of a random paragraph: a character of text (its UTF-8 bytes and
// code point) or a run child that is not text (its local name, code 0).
struct TokenAtom {
  std::string bytes;
  char32_t code;
};

// The words of such atoms by the rule read atom by atom, in either regime.
// A word-breaking run child (a tab, and with the switch on a field
// character) stands alone; other run children join the word they meet.
// Switch off: a comma or full stop stands alone unless an ASCII digit of
// text lies right before or after it; a CJK ideograph or separator stands
// alone. Switch on: as merged_words_by_rule, run children leaving the
// remembered class as it was.
std::vector<std::string> words_by_rule(const std::vector<TokenAtom>& atoms, bool merge) {
  const DuzAzizazuvSettings s;
  auto is_sep = [&](char32_t c) {
    return std::find(s.word_separators.begin(), s.word_separators.end(), c) != s.word_separators.end();
  };
  auto digit = [&](std::size_t k) { return atoms[k].code >= U'0' && atoms[k].code <= U'9'; };
  std::vector<std::string> out;
  bool have = false;
  bool open = false;
  std::uint8_t klass = 0, script = 0;
  for (std::size_t k = 0; k < atoms.size(); ++k) {
    const TokenAtom& a = atoms[k];
    const std::string shown = a.code ? a.bytes : "<" + a.bytes + ">";
    bool own = false;
    bool keyed = false;
    comparer::units::CharClass cc;
    if (!a.code) {
      own = a.bytes == "tab" || (merge && a.bytes == "fldChar");
    } else if (!merge) {
      if (a.code == U',' || a.code == U'.')
        own = !(k > 0 && digit(k - 1)) && !(k + 1 < atoms.size() && digit(k + 1));
      else
        own = (a.code >= 0x4E00 && a.code <= 0x9FFF) || is_sep(a.code);
    } else {
      cc = comparer::units::classify(a.code);
      own = cc.own_word || (is_sep(a.code) && cc.klass != 1);
      keyed = !own;
    }
    if (own) {
      out.push_back(shown);
      have = false;
      open = false;
      continue;
    }
    if (keyed && (a.code == U',' || a.code == U'.' || a.code == U'/' || a.code == U'-') && k > 0 && k + 1 < atoms.size() && digit(k - 1) &&
        digit(k + 1)) {
      out.back() += shown;
      continue;
    }
    if (keyed) {
      if (have && (klass != cc.klass || (cc.klass == 2 && script != cc.script))) open = false;
      have = true;
      klass = cc.klass;
      script = cc.script;
    }
    if (open)
      out.back() += shown;
    else
      out.push_back(shown);
    open = true;
  }
  return out;
}

TEST(ComparerUnits, WordBoundariesFollowTheAtomRuleInBothRegimes) {
  // Characters and run children in random paragraphs; consecutive
  // characters share one text element.
  const std::vector<TokenAtom> alphabet = {
      {"a", U'a'}, {"5", U'5'}, {"0", U'0'}, {" ", U' '}, {",", U','}, {".", U'.'}, {",", U','},
      {".", U'.'}, {"-", U'-'}, {"(", U'('}, {"\xC3\xA9", 0xE9}, {"\xD4\x80", 0x500},
      {"\xE0\xB8\x81", 0xE01}, {"\xE4\xB8\x80", 0x4E00}, {"\xEF\xBC\x81", 0xFF01}, {"\xE3\x81\x82", 0x3042},
      {"tab", 0}, {"instrText", 0}, {"fldChar", 0}};
  std::mt19937 random(59);
  for (int round = 0; round < 400; ++round) {
    const bool merge = round % 2 == 1;
    std::vector<TokenAtom> atoms;
    std::string body = "<w:p><w:r>";
    bool in_text = false;
    const int count = 1 + static_cast<int>(random() % 20);
    for (int k = 0; k < count; ++k) {
      const TokenAtom& a = alphabet[random() % alphabet.size()];
      atoms.push_back(a);
      if (a.code && !in_text) body += "<w:t xml:space=\"preserve\">";
      if (!a.code && in_text) body += "</w:t>";
      in_text = a.code != 0;
      if (a.code)
        body += a.bytes;
      else if (a.bytes == "instrText")
        body += "<w:instrText>X</w:instrText>";
      else if (a.bytes == "fldChar")
        body += "<w:fldChar w:fldCharType=\"end\"/>";
      else
        body += "<w:" + a.bytes + "/>";
    }
    if (in_text) body += "</w:t>";
    body += "</w:r></w:p>";
    DuzAzizazuvSettings s;
    s.merge_replaced_paragraphs = merge;
    xmllinq::Dom dom;
    std::vector<std::string> out;
    flatten(dom, units_of(dom, body, s), out);
    ASSERT_FALSE(out.empty());
    out.pop_back();  // the paragraph mark
    EXPECT_EQ(out, words_by_rule(atoms, merge)) << body << (merge ? " (on)" : " (off)");
  }
}

TEST(ComparerUnits, NonTextAtomsAndMarks) {
  DuzAzizazuvSettings s;
  xmllinq::Dom dom;
  std::vector<std::string> out;
  flatten(dom,
          units_of(dom,
                   "<w:p><w:r><w:t>ab</w:t><w:tab/><w:t>c</w:t><w:instrText>X</w:instrText>"
                   "<w:t>d</w:t><w:fldChar w:fldCharType=\"end\"/><w:t>e</w:t></w:r>"
                   "<w:del w:id=\"1\"><w:r><w:delText>f g</w:delText></w:r></w:del></w:p><w:p/>",
                   s),
          out);
  EXPECT_EQ(out, (std::vector<std::string>{"ab", "<tab>", "c<instrText>d", "<fldChar>",
                                           "ef g", "<pPr>", "<pPr>"}));
  s.merge_replaced_paragraphs = false;
  xmllinq::Dom dom2;
  out.clear();
  flatten(dom2,
          units_of(dom2, "<w:p><w:r><w:t>a</w:t><w:fldChar w:fldCharType=\"end\"/><w:t>b</w:t></w:r></w:p>",
                   s),
          out);
  EXPECT_EQ(out, (std::vector<std::string>{"a<fldChar>b", "<pPr>"}));
}

TEST(ComparerUnits, ASimpleFieldsResultIsAWordApartFromTheTextBesideIt) {
  // A written-out field's characters break words; a simple field's edges do
  // too, so fields side by side read as they do in paragraphs of their own.
  const auto field = [](const char* name, const char* result) {
    return std::string("<w:fldSimple w:instr=\" MERGEFIELD ") + name + " \"><w:r><w:t>" + result +
           "</w:t></w:r></w:fldSimple>";
  };
  const auto run = [](const char* text) { return std::string("<w:r><w:t>") + text + "</w:t></w:r>"; };
  struct Case {
    std::string inner;
    std::vector<std::string> on;   // merge_replaced_paragraphs on
    std::vector<std::string> off;  // and off
  };
  const Case cases[] = {
      {field("A", "\xC2\xAB" "A\xC2\xBB") + field("B", "\xC2\xAB" "B\xC2\xBB"),
       {"\xC2\xAB", "A", "\xC2\xBB", "\xC2\xAB", "B", "\xC2\xBB"}, {"\xC2\xAB" "A\xC2\xBB\xC2\xAB" "B\xC2\xBB"}},
      {run("Nr") + field("N", "12") + run("ab"), {"Nr", "12", "ab"}, {"Nr12ab"}},
      {run("(") + field("N", "12") + run(")."), {"(", "12", ")."}, {"(", "12", ")", "."}},
      // Within one field's result and with no field the rule is as before.
      {field("N", "x12") + run(" y"), {"x12", " ", "y"}, {"x12", " ", "y"}},
  };
  for (const Case& c : cases)
    for (const bool merge : {true, false}) {
      DuzAzizazuvSettings s;
      s.merge_replaced_paragraphs = merge;
      xmllinq::Dom dom;
      std::vector<std::string> out;
      flatten(dom, units_of(dom, "<w:p>" + c.inner + "</w:p>", s), out);
      ASSERT_FALSE(out.empty());
      out.pop_back();  // the paragraph mark
      EXPECT_EQ(out, merge ? c.on : c.off) << c.inner << (merge ? " (on)" : " (off)");
    }
}

TEST(ComparerUnits, CharacterClassTable) {
  using comparer::units::CLASS_RANGES;
  using comparer::units::classify;
  for (std::size_t i = 1; i < CLASS_RANGES.size(); ++i) {
    EXPECT_LT(CLASS_RANGES[i - 1].hi, CLASS_RANGES[i].lo) << i;
    EXPECT_LE(CLASS_RANGES[i].lo, CLASS_RANGES[i].hi) << i;
  }
  EXPECT_EQ(CLASS_RANGES.front().lo, 0x21u);
  EXPECT_EQ(CLASS_RANGES.back().lo, 0xFF00u);
  struct Row {
    char32_t c;
    bool own;
    int klass;
    int script;
  };
  const std::vector<Row> rows = {
      {U'a', false, 0, 0},     {U'0', false, 0, 0},     {U'\'', false, 0, 0},
      {U'!', false, 1, 0},     {U'-', false, 1, 0},     {0x00AA, false, 0, 0},
      {0x00B5, false, 0, 0},   {0x00A0, false, 1, 0},   {0x00D7, false, 1, 0},
      {0x2019, false, 0, 0},   {0x2018, false, 1, 0},   {0x20AC, false, 1, 0},
      {0x2071, false, 0, 0},   {0x2070, false, 1, 0},   {0x2102, false, 0, 0},
      {0x2103, false, 1, 0},   {0x0E01, false, 2, 3},   {0x0E81, false, 2, 4},
      {0x10D0, false, 2, 5},   {0x2D00, false, 2, 5},   {0xAC00, false, 2, 6},
      {0x1100, false, 2, 6},   {0x3042, false, 2, 17},  {0x30A2, false, 2, 18},
      {0x30FB, false, 1, 0},   {0x3005, false, 2, 16},  {0x3001, false, 1, 0},
      {0x4E2D, true, 0, 0},    {0x3400, false, 0, 0},   {0xFF01, true, 0, 0},
      {0xFE30, false, 1, 0},   {0x2460, false, 2, 12},  {0x1F600, false, 0, 0},
      {0x0416, false, 0, 0},   {0x0500, false, 2, 1},   {0xA720, false, 2, 15},
  };
  for (const auto& r : rows) {
    const auto cc = classify(r.c);
    EXPECT_EQ(cc.own_word, r.own) << std::hex << static_cast<std::uint32_t>(r.c);
    if (!r.own) {
      EXPECT_EQ(cc.klass, r.klass) << std::hex << static_cast<std::uint32_t>(r.c);
      if (r.klass == 2) {
        EXPECT_EQ(cc.script, r.script) << std::hex << static_cast<std::uint32_t>(r.c);
      }
    }
  }
}

TEST(ComparerUnits, WordHashesAreEqualExactlyForTheSameAtoms) {
  const std::string long_word(40, 'q');
  const std::string body = "<w:p><w:r><w:t xml:space=\"preserve\">ab ba ab a " + long_word + " " + long_word +
                           "q</w:t></w:r></w:p><w:p><w:r><w:t>ab</w:t></w:r><w:r><w:t>" + long_word +
                           "</w:t></w:r></w:p>";
  xmllinq::Dom dom;
  const auto units = units_of(dom, body, {});
  ASSERT_EQ(units.size(), 2u);
  const auto& p1 = units[0].group().contents;
  const auto& p2 = units[1].group().contents;
  ASSERT_EQ(p1.size(), 12u);  // ab, ba, ab, a, the two long words, their spaces and the mark
  ASSERT_EQ(p2.size(), 2u);   // "ab" and the long word run together, and the mark
  auto hash = [](const ComparisonUnit& u) -> const std::string& { return u.word().hash.str(); };
  // The same atoms give the same hash wherever the word stands, in another
  // tree too; one atom more, fewer, other or elsewhere gives another.
  EXPECT_EQ(hash(p1[0]), hash(p1[4]));
  EXPECT_NE(hash(p1[0]), hash(p1[2]));
  EXPECT_NE(hash(p1[0]), hash(p1[6]));
  EXPECT_NE(hash(p1[0]), hash(p2[0]));
  EXPECT_NE(hash(p1[8]), hash(p1[10]));
  EXPECT_EQ(hash(p1[1]), hash(p1[3]));
  EXPECT_EQ(hash(p1[11]), hash(p2[1]));
  xmllinq::Dom other;
  const auto again = units_of(other, body, {});
  EXPECT_EQ(hash(again[0].group().contents[8]), hash(p1[8]));
  EXPECT_EQ(hash(again[0].group().contents[2]), hash(p1[2]));
  for (const auto* list : {&p1, &p2})
    for (const auto& u : *list) {
      const auto& h = hash(u);
      EXPECT_EQ(h.size(), 32u);
      EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos) << h;
      EXPECT_NE(h, units[0].group().hash);
      // The digests agree with the text: equal exactly when the texts are.
      for (const auto* other : {&p1, &p2})
        for (const auto& v : *other) {
          EXPECT_EQ(u.word().hash_fnv128() == v.word().hash_fnv128(), h == hash(v)) << h << ' ' << hash(v);
          if (h == hash(v)) {
            EXPECT_EQ(u.word().hash_fnv64(), v.word().hash_fnv64());
          }
        }
    }
}

// A word inside a field result is told apart by the instructions of the
// fields around it: the same text outside a field, or in a field of another
// instruction, gives another hash; in a field of the same instruction, the
// same one. Stories without fields give words the hashes of their atoms
// alone, as in a story that has some.
TEST(ComparerUnits, WordHashesInsideFieldsCarryTheirInstructions) {
  auto field = [](const char* instruction, const char* result) {
    return std::string("<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText>") + instruction +
           "</w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>" + result +
           "</w:t></w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r>";
  };
  const std::string body = "<w:p><w:r><w:t>x</w:t></w:r>" + field("PAGE", "x") + field("PAGE", "x") +
                           field("DATE", "x") + "</w:p>";
  xmllinq::Dom dom;
  const auto units = units_of(dom, body, {});
  ASSERT_EQ(units.size(), 1u);
  std::vector<std::string> texts;
  flatten(dom, units[0].group().contents, texts);
  std::vector<std::string> xs;  // the hashes of the four words "x", in order
  for (std::size_t k = 0; k < texts.size(); ++k)
    if (texts[k] == "x") xs.push_back(units[0].group().contents[k].word().hash.str());
  ASSERT_EQ(xs.size(), 4u);
  EXPECT_NE(xs[0], xs[1]);
  EXPECT_EQ(xs[1], xs[2]);
  EXPECT_NE(xs[2], xs[3]);
  EXPECT_NE(xs[0], xs[3]);
  xmllinq::Dom plain;
  const auto alone = units_of(plain, "<w:p><w:r><w:t>x</w:t></w:r></w:p>", {});
  EXPECT_EQ(alone[0].group().contents[0].word().hash.str(), xs[0]);
}

// A word inside a link is told apart by where the link leads: the same
// text linking elsewhere, or not linking, gives another hash; linking to
// the same place written another way (a simple HYPERLINK field and the
// element of the same stamped target, a host with or without "/", a link
// inside a link to the same place) the same one, in a story with fields
// or without. A link that leads nowhere is no link; a tooltip says
// nothing of where it leads.
TEST(ComparerUnits, WordHashesInsideLinksCarryWhereTheyLead) {
  const std::string x = "<w:r><w:t>x</w:t></w:r>";
  const std::string stamp = " xmlns:pt=\"urn:quorvel:annotations\" pt:RelContent=\"id=external:";
  struct Case {
    std::string wrapped;
    int reading;  // cases of one reading hash alike, others apart
  };
  const std::vector<Case> cases = {
      {x, 0},
      {"<w:hyperlink>" + x + "</w:hyperlink>", 0},
      {"<w:hyperlink w:anchor=\"one\">" + x + "</w:hyperlink>", 1},
      {"<w:hyperlink w:anchor=\"one\" w:tooltip=\"Go\">" + x + "</w:hyperlink>", 1},
      {"<w:hyperlink w:anchor=\"one\"><w:hyperlink w:anchor=\"one\">" + x + "</w:hyperlink></w:hyperlink>", 1},
      {"<w:hyperlink w:anchor=\"two\">" + x + "</w:hyperlink>", 2},
      {"<w:hyperlink r:id=\"rId5\"" + stamp + "http://h.example;\">" + x + "</w:hyperlink>", 3},
      {"<w:hyperlink r:id=\"rId9\"" + stamp + "http://h.example/;\">" + x + "</w:hyperlink>", 3},
      {"<w:fldSimple w:instr=\"HYPERLINK &quot;http://h.example/&quot; \\o &quot;Go&quot;\">" + x + "</w:fldSimple>", 3},
      {"<w:hyperlink r:id=\"rId5\"" + stamp + "http://k.example/;\">" + x + "</w:hyperlink>", 4},
      {"<w:fldSimple w:instr=\"HYPERLINK &quot;http://h.example/&quot; \\l &quot;one&quot;\">" + x + "</w:fldSimple>", 5},
      {"<w:hyperlink r:id=\"rId5\"" + stamp + "http://h.example/#one;\">" + x + "</w:hyperlink>", 5},
  };
  for (const bool fields : {false, true}) {
    std::string body;
    for (const Case& c : cases) body += "<w:p>" + c.wrapped + "</w:p>";
    // A field elsewhere in the story takes the hashing through the salted path.
    if (fields)
      body += "<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText>PAGE</w:instrText></w:r>"
              "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>";
    xmllinq::Dom dom;
    const auto units = units_of(dom, body, {});
    ASSERT_EQ(units.size(), cases.size() + (fields ? 1 : 0));
    for (std::size_t i = 0; i < cases.size(); ++i)
      for (std::size_t j = 0; j < cases.size(); ++j) {
        const auto& a = units[i].group().contents.front().word().hash.str();
        const auto& b = units[j].group().contents.front().word().hash.str();
        EXPECT_EQ(a == b, cases[i].reading == cases[j].reading) << fields << ": " << cases[i].wrapped << " | "
                                                                 << cases[j].wrapped;
      }
  }
}

// A word whose atoms stand in and out of links is told apart by where each
// atom's links lead; a word met again (the story's word cache) hashes as it
// did the first time.
TEST(ComparerUnits, WordsAcrossLinkEdgesCarryEachAtomsPlace) {
  const auto r = [](const char* text) { return std::string("<w:r><w:t>") + text + "</w:t></w:r>"; };
  const auto link = [](const char* anchor, const std::string& runs) {
    return std::string("<w:hyperlink w:anchor=\"") + anchor + "\">" + runs + "</w:hyperlink>";
  };
  struct Case {
    std::string paragraph;
    int reading;  // cases of one reading hash alike, others apart
  };
  const std::vector<Case> cases = {
      {r("a") + r("b"), 0},
      {link("one", r("a")) + r("b"), 1},
      {r("a") + link("one", r("b")), 2},
      {link("one", r("a") + r("b")), 3},
      {link("one", r("a")) + link("one", r("b")), 3},
      {link("one", r("a")) + link("two", r("b")), 4},
  };
  std::string body;
  for (int twice = 0; twice < 2; ++twice)
    for (const Case& c : cases) body += "<w:p>" + c.paragraph + "</w:p>";
  xmllinq::Dom dom;
  const auto units = units_of(dom, body, {});
  ASSERT_EQ(units.size(), 2 * cases.size());
  const auto hash = [&](std::size_t k) -> const std::string& {
    return units[k].group().contents.front().word().hash.str();
  };
  for (std::size_t i = 0; i < units.size(); ++i) {
    ASSERT_EQ(units[i].group().contents.front().word().atoms.size(), 2u) << cases[i % cases.size()].paragraph;
    for (std::size_t j = 0; j < units.size(); ++j)
      EXPECT_EQ(hash(i) == hash(j), cases[i % cases.size()].reading == cases[j % cases.size()].reading)
          << cases[i % cases.size()].paragraph << " | " << cases[j % cases.size()].paragraph;
  }
}

TEST(ComparerUnits, TablesNestIntoGroupsWithBlockHashes) {
  xmllinq::Dom dom;
  const auto units = units_of(
      dom,
      "<w:p><w:r><w:t>x</w:t></w:r></w:p><w:tbl><w:tr><w:tc><w:p><w:r><w:t>a</w:t></w:r></w:p>"
      "</w:tc><w:tc><w:p><w:r><w:t>b</w:t></w:r></w:p><w:p/></w:tc></w:tr></w:tbl>",
      {});
  ASSERT_EQ(units.size(), 2u);
  EXPECT_EQ(units[0].group().group_type, ComparisonUnitGroupType::Paragraph);
  const auto& tbl = units[1].group();
  EXPECT_EQ(tbl.group_type, ComparisonUnitGroupType::Table);
  EXPECT_EQ(tbl.level, 0u);
  EXPECT_EQ(tbl.hash.size(), 40u);
  EXPECT_TRUE(tbl.structure_hash.has_value());
  EXPECT_FALSE(tbl.correlated_hash.has_value());
  EXPECT_EQ(tbl.descendant_count, comparer::atoms::NOT_COUNTED);
  ASSERT_EQ(tbl.contents.size(), 1u);
  const auto& row = tbl.contents[0].group();
  EXPECT_EQ(row.group_type, ComparisonUnitGroupType::Row);
  EXPECT_EQ(row.level, 1u);
  EXPECT_TRUE(row.structure_hash.has_value());
  ASSERT_EQ(row.contents.size(), 2u);
  const auto& cell2 = row.contents[1].group();
  EXPECT_EQ(cell2.group_type, ComparisonUnitGroupType::Cell);
  EXPECT_FALSE(cell2.structure_hash.has_value());
  ASSERT_EQ(cell2.contents.size(), 2u);
  const auto& para = cell2.contents[0].group();
  EXPECT_EQ(para.group_type, ComparisonUnitGroupType::Paragraph);
  EXPECT_EQ(para.level, 3u);
  // A group's hash is its element's pt:SHA1Hash.
  const auto body = *dom.parent(units[0].group().contents[0].word().atoms[0].ancestors()->front());
  const auto cells = dom.descendants(body, namespaces::W::tc());
  ASSERT_EQ(cells.size(), 2u);
  EXPECT_EQ(cell2.hash, *dom.attribute(cells[1], namespaces::PT::sha1_hash()));
  ComparisonUnit copy = units[1];
  EXPECT_EQ(copy.descendant_content_atoms_count(), 5u);
}

TEST(ComparerUnits, KeysAndEmptyInput) {
  xmllinq::Dom dom;
  const auto root = parse_body(dom, "<w:p pt:Unid=\"0001\"/><w:tc/>");
  const auto p = dom.elements(root)[0];
  EXPECT_EQ(comparer::units::hierarchical_grouping_key(dom, p), "p:0001");
  EXPECT_EQ(comparer::units::hierarchical_grouping_key(dom, dom.elements(root)[1]), "tc:");
  EXPECT_TRUE(comparer::units::get_comparison_unit_list(dom, {}, {}).empty());
}

TEST(ComparerUnits, GroupsWithoutUnidsShareAKey) {
  // Two adjacent paragraphs without Unids fall into one group.
  xmllinq::Dom dom;
  const auto root = parse_body(dom, "<w:p><w:r><w:t>a</w:t></w:r></w:p><w:p><w:r><w:t>b</w:t></w:r></w:p>");
  std::vector<comparer::atoms::ComparisonUnitAtom> atoms;
  std::vector<xmllinq::NodeId> stack;
  comparer::atomize::recurse(dom, root, atoms, {}, stack);
  const auto units = comparer::units::get_comparison_unit_list(dom, atoms, {});
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(units[0].group().contents.size(), 4u);
  EXPECT_EQ(units[0].group().hash, "");
  EXPECT_EQ(units[0].group().hash_fnv64, comparer::atoms::fnv1a64(""));
}

}  // namespace

namespace {

TEST(ComparerUnits, MovingTheAtomsGivesTheSameUnits) {
  xmllinq::Dom dom;
  const auto root = parse_body(
      dom, "<w:p><w:r><w:t>one two</w:t></w:r></w:p><w:tbl><w:tr><w:tc><w:p><w:r><w:t>x, y</w:t>"
           "</w:r></w:p></w:tc></w:tr></w:tbl>");
  comparer::preprocess::add_sha1_hash_to_block_level_content(dom, root, {});
  auto atoms = comparer::atomize::create_comparison_unit_atom_list(dom, root, {});
  ASSERT_TRUE(atoms);
  const auto copied = comparer::units::get_comparison_unit_list(dom, *atoms, {});
  const auto moved = comparer::units::get_comparison_unit_list(dom, std::move(*atoms), {});
  std::vector<std::string> a, b;
  flatten(dom, copied, a);
  flatten(dom, moved, b);
  EXPECT_EQ(a, b);
  ASSERT_EQ(copied.size(), moved.size());
  for (std::size_t i = 0; i < copied.size(); ++i) EXPECT_EQ(copied[i].hash(), moved[i].hash());
}

// Two long stories are grouped on two threads: the lists read as two calls
// in order give them, words numbered on from the first list's into the
// second's, every number its own.
TEST(ComparerUnits, TwoListsAtOnceAreGroupedAsInOrder) {
  auto body = [](int seed) {
    std::string out;
    for (int p = 0; p < 1600; ++p) {
      out += "<w:p><w:r><w:t xml:space=\"preserve\">";
      for (int w = 0; w < 8; ++w) out += "w" + std::to_string((seed * 31 + p * 7 + w) % 97) + " ";
      out += "end.</w:t></w:r></w:p>";
    }
    return out;
  };
  struct Read {
    std::vector<std::string> words;
    std::vector<std::string> hashes;
    std::vector<std::uint64_t> serials;
  };
  auto read = [](const xmllinq::Dom& dom, const std::vector<ComparisonUnit>& units, Read& out) {
    flatten(dom, units, out.words);
    for (const auto& u : units) out.hashes.push_back(u.hash());
    comparer::atoms::WordStack stack;
    comparer::atoms::for_each_word_below(units, stack,
                                         [&](const comparer::atoms::ComparisonUnitWord& w) { out.serials.push_back(w.serial); });
  };
  auto atoms_of = [](xmllinq::Dom& dom, const std::string& text) {
    const auto root = parse_body(dom, text);
    comparer::preprocess::add_sha1_hash_to_block_level_content(dom, root, {});
    return *comparer::atomize::create_comparison_unit_atom_list(dom, root, {});
  };
  Read in_order[2], at_once[2];
  {
    xmllinq::Dom dom;
    auto a = atoms_of(dom, body(1));
    auto b = atoms_of(dom, body(2));
    ASSERT_GE(a.size() + b.size(), std::size_t{1} << 16);
    const auto ua = comparer::units::get_comparison_unit_list(dom, std::move(a), {});
    const auto ub = comparer::units::get_comparison_unit_list(dom, std::move(b), {});
    read(dom, ua, in_order[0]);
    read(dom, ub, in_order[1]);
  }
  {
    xmllinq::Dom dom;
    auto a = atoms_of(dom, body(1));
    auto b = atoms_of(dom, body(2));
    const auto [ua, ub] = comparer::units::get_comparison_unit_lists(dom, std::move(a), std::move(b), {}, true);
    read(dom, ua, at_once[0]);
    read(dom, ub, at_once[1]);
    // The next word made on this thread is numbered after all of them.
    const auto later = comparer::units::get_comparison_unit_list(
        dom, atoms_of(dom, "<w:p><w:r><w:t>x</w:t></w:r></w:p>"), {});
    read(dom, later, at_once[0]);
  }
  for (int side = 0; side < 2; ++side) {
    SCOPED_TRACE(side);
    EXPECT_EQ(at_once[side].words.size() - (side == 0 ? 2 : 0), in_order[side].words.size());
    EXPECT_TRUE(std::equal(in_order[side].words.begin(), in_order[side].words.end(), at_once[side].words.begin()));
    EXPECT_TRUE(std::equal(in_order[side].hashes.begin(), in_order[side].hashes.end(), at_once[side].hashes.begin()));
  }
  // Numbers relative to the first word's, as each run started its counter
  // where the thread had left it.
  auto relative = [](const Read& first, const Read& second) {
    std::vector<std::uint64_t> out;
    for (const Read* r : {&first, &second})
      for (std::uint64_t s : r->serials) out.push_back(s - first.serials.front());
    return out;
  };
  const auto ordered = relative(in_order[0], in_order[1]);
  auto both = relative(at_once[0], at_once[1]);
  // The later word (read with the first list) is the last one made.
  const std::size_t first_words = in_order[0].serials.size();
  const std::uint64_t later = both[first_words + 1];
  const std::uint64_t mark = both[first_words];
  both.erase(both.begin() + static_cast<std::ptrdiff_t>(first_words),
             both.begin() + static_cast<std::ptrdiff_t>(first_words + 2));
  EXPECT_EQ(both, ordered);
  EXPECT_GT(std::min(later, mark), ordered.back());
}

// Two lists grouped together, short ones through one reader of their links
// and long ones on a core each through a reader each, give each list the
// words and hashes it is given alone, and the same with several threads as
// with one: links met in another order on either side, one place on one
// side alone, the same text in and out of links.
TEST(ComparerUnits, TwoListsWithLinksAreGroupedAsEachAlone) {
  auto body = [](int paragraphs, const std::vector<std::string>& anchors) {
    std::string out;
    for (int p = 0; p < paragraphs; ++p) {
      const std::string& anchor = anchors[static_cast<std::size_t>(p) % anchors.size()];
      out += "<w:p><w:r><w:t xml:space=\"preserve\">see w" + std::to_string(p % 13) + " </w:t></w:r>";
      out += "<w:hyperlink w:anchor=\"" + anchor + "\"><w:r><w:t xml:space=\"preserve\">see w" +
             std::to_string(p % 13) + " there</w:t></w:r></w:hyperlink>";
      if (p % 3 == 0)
        out += "<w:hyperlink w:anchor=\"outer\"><w:hyperlink w:anchor=\"" + anchor +
               "\"><w:r><w:t>inner</w:t></w:r></w:hyperlink><w:r><w:t>outer</w:t></w:r></w:hyperlink>";
      out += "</w:p>";
    }
    return out;
  };
  struct Case {
    const char* name;
    int paragraphs;
    bool long_enough;
  };
  const std::vector<Case> cases = {{"short lists", 40, false}, {"long lists", 1400, true}};
  const std::vector<std::string> anchors_a = {"one", "two", "three"};
  const std::vector<std::string> anchors_b = {"three", "four", "one", "two"};
  auto atoms_of = [](xmllinq::Dom& dom, const std::string& text) {
    const auto root = parse_body(dom, text);
    comparer::preprocess::add_sha1_hash_to_block_level_content(dom, root, {});
    return *comparer::atomize::create_comparison_unit_atom_list(dom, root, {});
  };
  auto read = [](const xmllinq::Dom& dom, const std::vector<ComparisonUnit>& units) {
    std::vector<std::string> out;
    flatten(dom, units, out);
    for (const auto& u : units) out.push_back(u.hash());
    comparer::atoms::WordStack stack;
    comparer::atoms::for_each_word_below(
        units, stack, [&](const comparer::atoms::ComparisonUnitWord& w) { out.push_back(w.hash.str()); });
    return out;
  };
  const char* was = std::getenv("QRV_THREADS");
  const std::optional<std::string> kept = was ? std::optional<std::string>(was) : std::nullopt;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> alone[2];
    {
      xmllinq::Dom dom;
      auto a = atoms_of(dom, body(c.paragraphs, anchors_a));
      auto b = atoms_of(dom, body(c.paragraphs, anchors_b));
      EXPECT_EQ(a.size() + b.size() >= (std::size_t{1} << 16), c.long_enough);
      alone[0] = read(dom, comparer::units::get_comparison_unit_list(dom, std::move(a), {}));
      alone[1] = read(dom, comparer::units::get_comparison_unit_list(dom, std::move(b), {}));
    }
    for (const char* cap : {"1", "2"}) {
      SCOPED_TRACE(cap);
      setenv("QRV_THREADS", cap, 1);
      xmllinq::Dom dom;
      auto a = atoms_of(dom, body(c.paragraphs, anchors_a));
      auto b = atoms_of(dom, body(c.paragraphs, anchors_b));
      const auto [ua, ub] = comparer::units::get_comparison_unit_lists(dom, std::move(a), std::move(b), {}, true);
      EXPECT_EQ(read(dom, ua), alone[0]);
      EXPECT_EQ(read(dom, ub), alone[1]);
    }
  }
  if (kept) setenv("QRV_THREADS", kept->c_str(), 1);
  else unsetenv("QRV_THREADS");
}

}  // namespace
