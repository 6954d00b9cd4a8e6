/*
 * Checks how text, pictures and flat lists of runs become WordprocessingML strings. The first two
 * tests cover the building blocks, escaping and the drawing fragment. The later test passes whole
 * paragraphs through story, which draws revision and drawing ids from a Context and writes picture
 * bytes, relationships and content types into an opened package. Because ids and parts accumulate
 * there, the order of the items decides the numbers expected in the output.
 */
#include "markdown/xml.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using markdown::xml::escape;

TEST(MarkdownXml, Escape) {
  // Tab, line feed and carriage return survive, while form feed, U+0001, U+FFFE and U+FFFF are
  // dropped because XML 1.0 cannot carry them. U+FEFF and U+FFFD are legal and stay. The split
  // literal before "char" matters: c is a hex digit and would otherwise be read as part of the
  // \xBE escape.
  struct Case {
    std::string text, escaped;
  } cases[] = {
      {"", ""},
      {"plain 'text'", "plain 'text'"},
      {"a<b & \"c\" > d", "a&lt;b &amp; &quot;c&quot; &gt; d"},
      {"tab\tline\ncr\r", "tab\tline\ncr\r"},
      {"form\ffeed\x01", "formfeed"},
      {"non\xEF\xBF\xBE" "char\xEF\xBF\xBF", "nonchar"},
      {"bom \xEF\xBB\xBF and \xEF\xBF\xBD kept", "bom \xEF\xBB\xBF and \xEF\xBF\xBD kept"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape(c.text), c.escaped) << c.text;
}

TEST(MarkdownXml, DrawingCarriesExtentIdsAndEscapedAlt) {
  markdown::xml::Picture picture;
  picture.alt = "a \"b\"";
  picture.cx = 952500;
  picture.cy = 476250;
  // Starting with an open run shows that drawing_xml appends to the string. It does not close that
  // run, so the caller must add the end tag.
  std::string out = "<w:r>";
  markdown::xml::drawing_xml(picture, "rId7", 3, out);
  EXPECT_TRUE(out.starts_with("<w:r><w:drawing><wp:inline distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\"><wp:extent "
                              "cx=\"952500\" cy=\"476250\"/><wp:effectExtent l=\"0\" t=\"0\" r=\"0\" b=\"0\"/><wp:docPr "
                              "id=\"3\" name=\"Picture 3\" descr=\"a &quot;b&quot;\"/>"));
  EXPECT_NE(out.find("<pic:cNvPr id=\"0\" name=\"Picture 3\" descr=\"a &quot;b&quot;\"/>"), std::string::npos);
  EXPECT_NE(out.find("<a:blip r:embed=\"rId7\"/>"), std::string::npos);
  EXPECT_NE(out.find("<a:ext cx=\"952500\" cy=\"476250\"/>"), std::string::npos);
  EXPECT_TRUE(out.ends_with("</pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing>"));
}

}  // namespace

#include "markdown/package.h"
#include "opc/package.h"
#include "support/zip_builder.h"

namespace {

using namespace markdown::xml;

// The defaults give a run with no revision wrapper.
Run text_run(std::string text, std::uint8_t kind = UNCHANGED, std::uint32_t id = 0) {
  Run r;
  r.content = RunContent{RunContent::Kind::Text, std::move(text), 0};
  r.change_kind = kind;
  r.change_id = id;
  return r;
}

TEST(MarkdownXml, StoryWrappersNotesAndPictures) {
  auto entries = testzip::minimal_docx();
  // Occupies the first image name, so the new picture has to become image2.png.
  entries.push_back({"word/media/image1.png", "taken"});
  auto package = opc::PartFs::open(testzip::build(entries));
  ASSERT_TRUE(package.has_value());
  Document document;
  Picture picture;
  picture.bytes = "png bytes";
  picture.extension = "png";
  picture.content_type = "image/png";
  picture.cx = 9525;
  picture.cy = 9525;
  document.pictures.push_back(picture);
  // Keyed by change id: only the run with id 4 gets this author and date, and the others fall back
  // to the context's "Me" and "D".
  document.attributions[4] = {"A & B", "2024"};
  Context context;
  context.author = "Me";
  context.date = "D";
  context.document = &document;
  context.next_drawing_id = 7;
  markdown::package::Media media;
  StoryTarget target{"word/document.xml", *package, media};

  markdown::xml::Run both = text_run("s");
  // With both flags set, superscript wins and a single vertAlign is written.
  both.superscript = both.subscript = true;
  markdown::xml::Run note;
  note.content = RunContent{RunContent::Kind::NoteReference, {}, 2};
  note.link = true;
  markdown::xml::Run pic;
  pic.content = RunContent{RunContent::Kind::Picture, {}, 0};
  // Added to the note number in the run, so note 2 is written as w:id 12.
  context.note_id_base = 10;
  // Neighbours a and b share kind and id, so one w:ins holds both; c has another id and opens a
  // new one. The w:id values 1, 2 and 3 come from the context's counter, not from change ids 3, 4
  // and 5.
  const std::vector<Item> items{ParagraphStart{}, text_run("a", INSERTED, 3), text_run("b", INSERTED, 3),
                                text_run("c", INSERTED, 4), text_run("d", DELETED, 5), both, note, pic, pic, ParagraphEnd{}};
  const std::string xml = story(context, items, target, std::nullopt);
  EXPECT_TRUE(xml.starts_with(
      "<w:p><w:ins w:id=\"1\" w:author=\"Me\" w:date=\"D\"><w:r><w:t xml:space=\"preserve\">a</w:t></w:r><w:r><w:t "
      "xml:space=\"preserve\">b</w:t></w:r></w:ins><w:ins w:id=\"2\" w:author=\"A &amp; B\" w:date=\"2024\"><w:r><w:t "
      "xml:space=\"preserve\">c</w:t></w:r></w:ins><w:del w:id=\"3\" w:author=\"Me\" w:date=\"D\"><w:r><w:delText "
      "xml:space=\"preserve\">d</w:delText></w:r></w:del><w:r><w:rPr><w:vertAlign w:val=\"superscript\"/></w:rPr><w:t "
      "xml:space=\"preserve\">s</w:t></w:r><w:r><w:rPr><w:rStyle w:val=\"FootnoteReference\"/></w:rPr><w:footnoteReference "
      "w:id=\"12\"/></w:r>"))
      << xml;
  EXPECT_NE(xml.find("<wp:docPr id=\"7\" name=\"Picture 7\""), std::string::npos);
  EXPECT_NE(xml.find("<wp:docPr id=\"8\" name=\"Picture 8\""), std::string::npos);
  EXPECT_EQ(context.next_revision_id, 4u);
  EXPECT_EQ(package->part_bytes("word/media/image2.png"), std::optional<std::string_view>("png bytes"));
  std::size_t images = 0;
  // Two runs show the same picture: each adds a relationship, but both point to one stored part.
  for (const auto& r : package->read_rels_for("word/document.xml")->rels)
    if (r.rel_type.ends_with("/image")) {
      ++images;
      EXPECT_EQ(r.target, "media/image2.png");
    }
  EXPECT_EQ(images, 2u);
  EXPECT_EQ(package->content_type_for("/word/media/image2.png"), std::optional<std::string>("image/png"));

  // The first paragraph of a deleted footnote: the mark runs in a w:del.
  Context notes;
  // A fresh context restarts revision ids at 1. The footnote mark and its space get their own
  // w:del ahead of the text's, although both carry change id 1.
  notes.author = "Me";
  notes.date = "D";
  ParagraphStart styled;
  styled.style = "FootnoteText";
  const std::string footnote =
      story(notes, {styled, text_run("gone", DELETED, 1), ParagraphEnd{}}, target, std::pair<std::uint8_t, std::uint32_t>{DELETED, 1});
  EXPECT_EQ(footnote,
            "<w:p><w:pPr><w:pStyle w:val=\"FootnoteText\"/></w:pPr><w:del w:id=\"1\" w:author=\"Me\" w:date=\"D\"><w:r><w:rPr>"
            "<w:rStyle w:val=\"FootnoteReference\"/></w:rPr><w:footnoteRef/></w:r><w:r><w:delText xml:space=\"preserve\"> "
            "</w:delText></w:r></w:del><w:del w:id=\"2\" w:author=\"Me\" w:date=\"D\"><w:r><w:delText "
            "xml:space=\"preserve\">gone</w:delText></w:r></w:del></w:p>");
  EXPECT_EQ(story(notes, {}, target, std::nullopt), "");
}

}  // namespace
