/*
 * Checks the path from edited Markdown to an edit plan for an existing document. The Markdown is
 * read into blocks, the blocks are aligned with the document's paragraphs, and the resulting steps
 * become rewrites, insertions and deletions. Helpers turn steps, byte masks and plans into short
 * strings, so one comparison covers order and content together. The later tests pass the same
 * paragraphs and blocks to the alignment and to the plan, because the steps refer to positions in
 * those lists.
 */
#include "markdown/patch/patch.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace markdown::patch;

// The length takes in the white space after the enumerator, so "1. Scope" gives 3, and text must
// follow it. A single number needs a point or bracket, while "1.2" does without. Six levels are
// accepted, as in "1.2.3.4.5.6 X" with 11 characters and a space, and seven are not.
TEST(EnumeratorLen, Table) {
  const std::pair<std::string, std::optional<std::size_t>> cases[] = {
      {"1. Scope", 3},   {"(a) Scope", 4},   {"iv. Scope", 4},     {"1.2 Scope", 4},  {"1.2. Scope", 5},
      {"A) Scope", 3},   {"2024. Scope", 6}, {"1 Scope", {}},      {"I am", {}},      {"(1. Scope", {}},
      {"Chapter 1", {}}, {"1.", {}},         {"1. ", {}},          {"1.2.3.4.5.6 X", 12},
      {"1.2.3.4.5.6.7 X", {}},
  };
  for (const auto& [text, len] : cases) EXPECT_EQ(enumerator_len(text), len) << text;
}

TEST(Key, Table) {
  EXPECT_EQ(key("3. Results"), "Results");
  EXPECT_EQ(key("  a \t b\xEF\xBF\xBC c "), "a b c");
  // The three bytes are U+FFFC, the object replacement character. It is dropped without leaving a
  // space, so "n" and "1" join. The literal is split because the digit would otherwise be read as
  // part of the hex escape.
  EXPECT_EQ(key("n\xEF\xBF\xBC" "1 and a\xEF\xBF\xBC b"), "n1 and a b");
  EXPECT_EQ(key("(b) x"), "x");
  EXPECT_EQ(key("Plain"), "Plain");
}

// The index is 0 for each paragraph made here. That does no harm in the alignment tests, as the
// steps name positions in the list and not this index.
Paragraph para(std::string text, Kind kind = Kind::Plain) { return Paragraph{std::move(text), 0, kind, 0}; }
Block block(std::string text, Kind kind = Kind::Plain) {
  Block b;
  edit::RunSpec r;
  r.text = std::move(text);
  b.runs.push_back(r);
  b.kind = kind;
  return b;
}

// Writes P12 for paragraph 1 with block 2, D1 for a deleted paragraph, and I12 for block 2
// inserted after paragraph 1. The numbers are not separated, so the lists must stay below ten
// items to be read without doubt.
std::string steps_text(const std::vector<Step>& steps) {
  std::string out;
  for (const Step& s : steps) {
    if (s.type == Step::Type::Pair) out += "P" + std::to_string(s.paragraph) + std::to_string(s.block) + " ";
    if (s.type == Step::Type::Delete) out += "D" + std::to_string(s.paragraph) + " ";
    // An insertion with no paragraph before it has no anchor and shows "-", as in "I-0".
    if (s.type == Step::Type::Insert) out += "I" + (s.after ? std::to_string(*s.after) : std::string("-")) + std::to_string(s.block) + " ";
  }
  return out;
}

TEST(Align, Table) {
  EXPECT_EQ(steps_text(align({para("a"), para("b")}, {block("a"), block("b")})), "P00 P11 ");
  // The enumerator is left out of the comparison, so a numbered paragraph pairs with the same
  // words unnumbered.
  EXPECT_EQ(steps_text(align({para("3. Results")}, {block("Results")})), "P00 ");
  EXPECT_EQ(steps_text(align({para("a"), para("b")}, {})), "D0 D1 ");
  EXPECT_EQ(steps_text(align({}, {block("a"), block("b")})), "I-0 I-1 ");
  EXPECT_EQ(steps_text(align({para("one"), para("two"), para("three")},
                             {block("one"), block("two"), block("new"), block("three")})),
            "P00 P11 I12 P23 ");
  // Unlike changed items of compatible kinds pair by position.
  EXPECT_EQ(steps_text(align({para("k"), para("alpha"), para("beta"), para("z")},
                             {block("k"), block("gamma"), block("delta"), block("z")})),
            "P00 P11 P22 P33 ");
  // Old 1 matches new 2 well; new 1 is inserted after the pair before it.
  EXPECT_EQ(steps_text(align({para("k"), para("the quick brown fox jumps"), para("z")},
                             {block("k"), block("unrelated words"), block("the quick brown fox leaps"), block("z")})),
            "P00 I01 P12 P23 ");
  // A table cell never pairs with a non-table block.
  EXPECT_EQ(steps_text(align({para("k"), para("cell", Kind::TableCell), para("z")},
                             {block("k"), block("text"), block("z")})),
            "P00 D1 I01 P22 ");
}

TEST(Blocks, Reader) {
  const auto [b1, f1] = blocks("**Bold** and *it*\n");
  ASSERT_EQ(b1.size(), 1u);
  ASSERT_EQ(b1[0].runs.size(), 3u);
  EXPECT_EQ(b1[0].runs[0].bold, std::optional<bool>(true));
  EXPECT_EQ(b1[0].runs[1].text, " and ");
  EXPECT_EQ(b1[0].runs[2].italic, std::optional<bool>(true));
  EXPECT_FALSE(f1);
  // One text with many kinds of Markdown. The front matter, the blank line within the code, the
  // empty table cell and the footnote's definition must give no block of their own.
  const auto [b2, f2] = blocks("---\ntitle: x\n---\n# Head\n\nline one\nline two<BR/>x\n\n```\na\n\t\nb\n```\n\n"
                               "| a | b |\n|---|---|\n| c |  |\n\n- item\n  - nested\n\n> quote\n\n![alt](p.png)\n\n"
                               "Text[^1]\n\n[^1]: note text\n");
  std::string listing;
  for (const auto& b : b2) listing += std::to_string(static_cast<int>(b.kind)) + ":" + b.text() + "|";
  // The number is the block's kind: 0 heading, 1 list item, 2 table cell, 3 plain. Code lines
  // become separate plain blocks, <BR/> and a line end each read as a space, and "3:|" is the
  // picture, which has no text.
  EXPECT_EQ(listing, "0:Head|3:line one line two x|3:a|3:b|2:a|2:b|2:c|1:item|1:nested|3:quote|3:|3:Text|");
  EXPECT_TRUE(f2);
  // The picture's block holds the picture's text alone.
  ASSERT_EQ(b2.size(), 12u);
  EXPECT_EQ(b2[10].pictures, std::vector<std::string>{"alt"});
  // A paragraph whose mark the agent view shows deleted joins the next.
  const auto [b3, f3] = blocks("<!-- p0 break-del #1 @AL -->\nJoined\n\n<!-- p1 -->\n- half\n\n<!-- p2 -->\nAfter\n");
  ASSERT_EQ(b3.size(), 2u);
  EXPECT_EQ(b3[0].text(), "Joinedhalf");
  EXPECT_EQ(b3[0].kind, Kind::ListItem);
  // The join is kept as the byte offset where the second paragraph's text starts, here 6, the
  // length of "Joined". The merged block has the kind of the second paragraph.
  EXPECT_EQ(b3[0].joins, std::vector<std::size_t>{6});
  EXPECT_EQ(b3[1].text(), "After");
}

// A block's masks, one letter per byte: '.' none, else the marks' letters
// 'b', 'i', 'u', '^', '_' (several joined by '+').
std::string mask_letters(const std::vector<std::uint8_t>& marks) {
  std::string out;
  for (const std::uint8_t m : marks) {
    std::string one;
    // The fixed order of the pairs fixes the order of the letters, so bold superscript always
    // reads "b+^".
    for (const auto& [bit, letter] : {std::pair{edit::TextMarks::BOLD, 'b'}, {edit::TextMarks::ITALIC, 'i'},
                                      {edit::TextMarks::UNDERLINE, 'u'}, {edit::TextMarks::SUPERSCRIPT, '^'},
                                      {edit::TextMarks::SUBSCRIPT, '_'}}) {
      if (m & bit) one += one.empty() ? std::string(1, letter) : std::string("+") + letter;
    }
    out += one.empty() ? "." : one;
  }
  return out;
}

// The masks run parallel to the block's text, one for each byte, with the markup itself not
// counted. In "m<sup>2</sup> and" the 2 is byte 1 and has the mark. Both <U> and <ins> count as
// underline.
TEST(Blocks, MarksShowTheFormattingOfEveryByte) {
  const std::pair<std::string, std::string> cases[] = {
      {"m<sup>2</sup> and m<sub>2</sub>\n", ".^......_"},
      {"**b** _i_ <U>u</U> <ins>n</ins>\n", "b.i.u.u"},
      {"**x<sup>2</sup>** y\n", "bb+^.."},
      {"a</sup>b\n", ".."},  // a closing tag without its opening one counts nothing
  };
  for (const auto& [markdown, letters] : cases) {
    const auto [read, footnote] = blocks(markdown);
    // The size is asserted first because read[0] below needs a block to exist.
    ASSERT_EQ(read.size(), 1u) << markdown;
    EXPECT_EQ(read[0].marks.size(), read[0].text().size()) << markdown;
    EXPECT_EQ(mask_letters(read[0].marks), letters) << markdown;
  }
  // A heading's number from the view's id line goes with its marks.
  const auto [heading, f] = blocks("<!-- p0 num \"1.\" -->\n# 1. H<sub>2</sub>\n");
  ASSERT_EQ(heading.size(), 1u);
  EXPECT_EQ(heading[0].text(), "H2");
  EXPECT_EQ(mask_letters(heading[0].marks), "._");
}

}  // namespace

namespace {

// Unlike para, this sets the index, which is what the planned operations refer to.
Paragraph numbered(std::string text, std::size_t index, Kind kind = Kind::Plain, std::uint8_t level = 0) {
  return Paragraph{std::move(text), index, kind, level};
}

Block heading(std::string text, std::uint8_t level) {
  Block b = block(std::move(text), Kind::Heading);
  b.level = level;
  return b;
}

// The plan's operations, one line each.
std::string plan_text(const std::vector<Paragraph>& ps, const std::vector<Block>& bs,
                      const std::set<std::string>& styles = {}, const std::set<std::size_t>& replace = {}) {
  // The alignment is made from the same two lists that the plan gets. The replace set names
  // paragraphs whose pair must not become a rewrite.
  const edit::EditPlan plan = plan_attempt(ps, bs, align(ps, bs), styles, replace, {});
  // These two checks run for every plan written out, so each row below also covers the author and
  // the handling of earlier revisions.
  EXPECT_EQ(plan.author, "quorvel");
  EXPECT_EQ(plan.existing_revisions, edit::ExistingRevisions::Accept);
  std::string out;
  for (const auto& op : plan.operations) {
    // In the rows below the number in an id is the step's position in the alignment, with
    // unchanged pairs counted. An insertion after two unchanged pairs is therefore edit:2.
    out += op.id.value_or("-") + " ";
    if (const auto* r = std::get_if<edit::Rewrite>(&op.kind)) {
      out += "rewrite " + std::to_string(r->paragraph.index) + " '" + r->text + "'";
    } else if (const auto* d = std::get_if<edit::DeleteParagraph>(&op.kind)) {
      out += "delete " + std::to_string(d->paragraph.index);
    } else if (const auto* i = std::get_if<edit::InsertParagraph>(&op.kind)) {
      // Shows the first run alone, and at() throws if an insertion comes without runs.
      out += std::string("insert ") + (i->position == edit::Side::After ? "after " : "before ") +
             std::to_string(i->paragraph.index) + " like " +
             (i->like ? std::to_string(i->like->index) : std::string("-")) + " style " + i->style.value_or("-") +
             " '" + i->runs.at(0).text + "'";
    }
    out += "\n";
  }
  return out;
}

TEST(PlanAttempt, Operations) {
  // Equal up to enumerators: nothing to do.
  EXPECT_EQ(plan_text({numbered("1. Scope", 10)}, {block("Scope")}), "");
  // A rewrite keeps the paragraph's own enumerator.
  EXPECT_EQ(plan_text({numbered("2. Old words", 4)}, {block("7. New words")}), "edit:0 rewrite 4 '2. New words'\n");
  // Gives the same result as a block with another number: the block's enumerator, present or not,
  // has no say.
  EXPECT_EQ(plan_text({numbered("2. Old words", 4)}, {block("New words")}), "edit:0 rewrite 4 '2. New words'\n");
  // White space at the paragraph's ends and soft hyphens, which the views
  // do not write, are no change and stay where the words stay.
  EXPECT_EQ(plan_text({numbered(" Old words. ", 4)}, {block("Old words.")}), "");
  // The block has no outer spaces, so the rewrite puts the paragraph's own back around the new
  // words.
  EXPECT_EQ(plan_text({numbered(" Old words. ", 4)}, {block("New words.")}), "edit:0 rewrite 4 ' New words. '\n");
  EXPECT_EQ(plan_text({numbered("Old bra\xC2\xADvo words", 4)}, {block("Old bravo words")}), "");
  EXPECT_EQ(plan_text({numbered("Old bra\xC2\xADvo words", 4)}, {block("New bravo words")}),
            "edit:0 rewrite 4 'New bra\xC2\xADvo words'\n");
  // The soft hyphen sat inside the word that changed, so it goes with the old word; above, "bravo"
  // was untouched and kept it.
  EXPECT_EQ(plan_text({numbered("Old bra\xC2\xADvo words", 4)}, {block("Old brave words")}),
            "edit:0 rewrite 4 'Old brave words'\n");
  // A heading modelled on a heading of its level, without a style.
  const std::vector<Paragraph> with_h2 = {numbered("Intro", 0, Kind::Heading, 2), numbered("Body", 1)};
  EXPECT_EQ(plan_text(with_h2, {heading("Intro", 2), block("Body"), heading("Scope", 2)}),
            "edit:2 insert after 1 like 0 style - 'Scope'\n");
  // Only level-1 headings: the style when the document has it, else plain.
  const std::vector<Paragraph> with_h1 = {numbered("Intro", 0, Kind::Heading, 1), numbered("Body", 1)};
  // The new heading still takes paragraph 0 as its model, but names the style because that model
  // has the wrong level.
  EXPECT_EQ(plan_text(with_h1, {heading("Intro", 1), block("Body"), heading("Scope", 2)}, {"heading 2"}),
            "edit:2 insert after 1 like 0 style heading 2 'Scope'\n");
  EXPECT_EQ(plan_text(with_h1, {heading("Intro", 1), block("Body"), heading("Scope", 2)}),
            "edit:2 insert after 1 like - style - 'Scope'\n");
  // Before the first paragraph: anchored on it, position before.
  EXPECT_EQ(plan_text({numbered("A", 0), numbered("B", 1)}, {block("New"), block("A"), block("B")}),
            "edit:0 insert before 0 like - style - 'New'\n");
  // A table cell without counterpart is emptied; other paragraphs deleted.
  EXPECT_EQ(plan_text({numbered("k", 0), numbered("cell", 1, Kind::TableCell), numbered("gone", 2), numbered("z", 3)},
                      {block("k"), block("z")}),
            "edit:1 rewrite 1 ''\nedit:2 delete 2\n");
  // A pair in the replace set is inserted anew and the old one deleted.
  EXPECT_EQ(plan_text({numbered("A", 0), numbered("old text", 1), numbered("C", 2)},
                      {block("A"), block("new words"), block("C")}, {}, {1}),
            "edit:1:new insert after 0 like - style - 'new words'\nedit:1 delete 1\n");
}

TEST(PlanAttempt, RewritesCarryTheBlockMarks) {
  auto [read, f] = blocks("*New* m<sup>2</sup>\n\n# Head<sub>2</sub>\n");
  ASSERT_EQ(read.size(), 2u);
  // The indexes 4 and 5 differ from the list positions 0 and 1, and both texts differ from their
  // blocks, so each pair yields a rewrite.
  const std::vector<Paragraph> ps = {numbered("2. Old m2", 4), numbered("Hd2", 5, Kind::Heading, 1)};
  const edit::EditPlan plan = plan_attempt(ps, read, align(ps, read), {}, {}, {});
  ASSERT_EQ(plan.operations.size(), 2u);
  const auto* body = std::get_if<edit::Rewrite>(&plan.operations[0].kind);
  ASSERT_TRUE(body && body->marks);
  // The paragraph's own enumerator goes in front, unmarked.
  EXPECT_EQ(body->text, "2. New m2");
  // The first three dots are the added "2. ", then come "New" in italics, a space, "m", and the
  // raised 2. Without that padding the masks would be shifted against the text.
  EXPECT_EQ(mask_letters(body->marks->bytes), "...iii..^");
  // With no marks argument, underline is not among those shown.
  EXPECT_EQ(body->marks->shown, edit::TextMarks::BOLD | edit::TextMarks::ITALIC | edit::TextMarks::SUPERSCRIPT |
                                    edit::TextMarks::SUBSCRIPT);
  // Headings are written without emphasis: only the scripts count there.
  const auto* head = std::get_if<edit::Rewrite>(&plan.operations[1].kind);
  ASSERT_TRUE(head && head->marks);
  EXPECT_EQ(mask_letters(head->marks->bytes), "...._");
  // The shown set is narrower for a heading, so a missing bold or italic in the Markdown is not
  // taken as a statement about the heading's formatting.
  EXPECT_EQ(head->marks->shown, edit::TextMarks::SUPERSCRIPT | edit::TextMarks::SUBSCRIPT);
  // The marks the caller says the Markdown shows are the ones that count.
  const edit::EditPlan only_scripts =
      plan_attempt(ps, read, align(ps, read), {}, {}, {}, edit::TextMarks::SUPERSCRIPT);
  EXPECT_EQ(std::get<edit::Rewrite>(only_scripts.operations[0].kind).marks->shown, edit::TextMarks::SUPERSCRIPT);
}

// Markdown has no underline of its own, so its absence means something only in the agent view.
// Elsewhere underline joins the base set once a <U> or <ins> tag is written; a page comment alone
// does not add it.
TEST(ShownMarks, UnderlineCountsInTheAgentViewOrWhereWritten) {
  constexpr std::uint8_t BASE = edit::TextMarks::BOLD | edit::TextMarks::ITALIC | edit::TextMarks::SUPERSCRIPT |
                                edit::TextMarks::SUBSCRIPT;
  const std::pair<std::string, std::uint8_t> cases[] = {
      {"Plain **text**.\n", BASE},
      {"A <U>word</U>.\n", BASE | edit::TextMarks::UNDERLINE},
      {"An <ins>added</ins> word.\n", BASE | edit::TextMarks::UNDERLINE},
      {"---\nview: tracked\n---\n\n<!-- p0 -->\nNo underline left.\n", BASE | edit::TextMarks::UNDERLINE},
      {"<!-- page 1 of 2 -->\ntext\n", BASE},
  };
  for (const auto& [markdown, shown] : cases) EXPECT_EQ(shown_marks(markdown), shown) << markdown;
}

}  // namespace
