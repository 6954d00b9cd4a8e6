/*
 * Drives opc::PartFs from opening an archive through lookups, relationship and content type edits
 * and part removal to saving it again. The helpers build small packages in memory: rel and rels
 * write relationship XML, with_entries and replacing vary a minimal docx, and open_ok or
 * open_error open the result. Tests then look at the package's state, at the exact error text, or
 * at the saved bytes read back through the zip reader. The last test has Python's zipfile module
 * read a saved file as an independent check.
 */
#include "opc/package.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "support/zip_builder.h"
#include "zip/reader.h"

namespace {

using testzip::RawEntry;

const std::string REL_NS = "http://schemas.openxmlformats.org/package/2006/relationships";
const std::string OFFICE_DOC = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
const std::string HEADER = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/header";
const std::string IMAGE = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image";
const std::string LINK = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink";

// The body is pasted in unescaped, so callers write entities such as "&amp;" themselves and can
// also pass malformed XML.
std::string rels(const std::string& body) { return "<Relationships xmlns=\"" + REL_NS + "\">" + body + "</Relationships>"; }

// The extra text follows the closing quote of Target directly, so it has to begin with a blank, as
// in " TargetMode=\"External\"".
std::string rel(const std::string& id, const std::string& type, const std::string& target,
                const std::string& extra = "") {
  return "<Relationship Id=\"" + id + "\" Type=\"" + type + "\" Target=\"" + target + "\"" + extra + "/>";
}

// Extras go after the entries of the minimal docx. NamesKeysAndLookups relies on this when it
// expects the first extra at position 3.
std::vector<RawEntry> with_entries(std::vector<RawEntry> extra) {
  auto e = testzip::minimal_docx();
  for (auto& x : extra) e.push_back(std::move(x));
  return e;
}

// A name that no entry has changes nothing, and the caller then gets the plain minimal docx.
std::vector<RawEntry> replacing(const std::string& name, const std::string& data) {
  auto e = testzip::minimal_docx();
  for (auto& x : e)
    if (x.name == name) x.data = data;
  return e;
}

opc::PartFs open_ok(const std::vector<RawEntry>& entries) {
  auto fs = opc::PartFs::open(testzip::build(entries));
  if (!fs) ADD_FAILURE() << fs.error().display();
  return std::move(*fs);
}

// Success is returned as the text "opened", so a single string comparison can expect either
// outcome.
std::string open_error(const std::vector<RawEntry>& entries) {
  auto fs = opc::PartFs::open(testzip::build(entries));
  return fs ? std::string("opened") : fs.error().display();
}

// A package with a main part, a header that alone uses one image, and an
// image both use.
opc::PartFs header_package() {
  // The "&amp;" in the external target is decoded on opening and escaped again on saving;
  // EntryOrderAndFixedForm compares the saved text.
  return open_ok(with_entries({
      {"word/_rels/document.xml.rels",
       rels(rel("rId1", HEADER, "header1.xml") + rel("rId2", IMAGE, "media/shared.png") +
            rel("rId3", LINK, "https://example.com/?a=1&amp;b=2", " TargetMode=\"External\""))},
      {"word/header1.xml", "<hdr/>"},
      {"word/_rels/header1.xml.rels", rels(rel("rId1", IMAGE, "media/only.png") + rel("rId2", IMAGE, "media/shared.png"))},
      {"word/media/only.png", "PNG1"},
      {"word/media/shared.png", "PNG2"},
  }));
}

TEST(OpcOpen, ExplicitEndTagsAreReadAsEmptyElements) {
  // Only the first relationship counts. The second has a blank between its start and end tag, so
  // it is not taken as an empty element, and one relationship is left of the two.
  auto fs = open_ok(replacing("_rels/.rels", rels("<Relationship Id=\"rId1\" Type=\"" + OFFICE_DOC +
                                                  "\" Target=\"word/document.xml\"></Relationship>"
                                                  "<Relationship Id=\"rId2\" Type=\"t\" Target=\"x\"> </Relationship>")));
  ASSERT_EQ(fs.package_rels.rels.size(), 1u);
  EXPECT_EQ(fs.main_document_part(), "word/document.xml");

  auto ct = open_ok(replacing("[Content_Types].xml",
                              "<Types><Default Extension=\"png\" ContentType=\"image/png\"></Default>"
                              "<Override PartName=\"/a.xml\" ContentType=\"x\"></Override></Types>"));
  EXPECT_EQ(ct.default_types.at("png"), "image/png");
  EXPECT_EQ(ct.override_types.at("/a.xml"), "x");
}

TEST(OpcOpen, IdenticalRepeatsAreDroppedOnceOthersRefused) {
  const std::string r3 = rel("rId3", IMAGE, "media/a.png");
  // rId3 stands three times in the text. The first is kept and both repeats are dropped, but the
  // pair of part and id is recorded once, which leaves two relationships and one dropped entry.
  auto fs = open_ok(with_entries({{"word/_rels/document.xml.rels", rels(r3 + r3 + rel("rId4", IMAGE, "b.png") + r3)}}));
  const opc::PartRels* list = fs.read_rels_for("word/document.xml");
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->rels.size(), 2u);
  ASSERT_EQ(fs.dropped_rels.size(), 1u);
  EXPECT_EQ(fs.dropped_rels[0], std::make_pair(std::string("word/document.xml"), std::string("rId3")));

  // The same id with another target is a conflict rather than a repeat, and it makes the whole
  // open fail.
  EXPECT_EQ(open_error(with_entries({{"word/_rels/document.xml.rels", rels(r3 + rel("rId3", IMAGE, "media/b.png"))}})),
            "invalid relationship XML");
  // Internal is the default mode, so both relationships mean the same. Spelling it out still makes
  // them differ, and the repeat is refused.
  EXPECT_EQ(open_error(with_entries({{"word/_rels/document.xml.rels",
                                      rels(r3 + rel("rId3", IMAGE, "media/a.png", " TargetMode=\"Internal\""))}})),
            "invalid relationship XML");
}

TEST(OpcOpen, MetadataTextIsDecoded) {
  // Entities are decoded in the metadata but the archive's entry name is taken as it stands, so
  // "a&amp;b.xml" in both metadata files meets the entry "a&b.xml". The character reference &#x41;
  // is "A", which turns "t&#x41;" into "tA".
  auto fs = open_ok({
      {"[Content_Types].xml", "<Types><Override PartName=\"/a&amp;b.xml\" ContentType=\"t&#x41;\"/></Types>"},
      {"_rels/.rels", rels(rel("rId1", OFFICE_DOC, "a&amp;b.xml"))},
      {"a&b.xml", "<x/>"},
  });
  EXPECT_EQ(fs.package_rels.rels[0].target, "a&b.xml");
  EXPECT_EQ(fs.override_types.at("/a&b.xml"), "tA");
  EXPECT_EQ(fs.main_document_part(), "a&b.xml");
}

// UTF-16 text with a byte-order mark.
std::string utf16le(const std::string& ascii) {
  // A zero byte after each character gives the right UTF-16 only for ASCII input.
  std::string out = "\xFF\xFE";
  for (char c : ascii) out += std::string{c, '\0'};
  return out;
}

TEST(OpcOpen, XmlPartsAreHeldAsUtf8UnderAMatchingDeclaration) {
  const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-16\" standalone=\"yes\"?>";
  const std::string utf8_decl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>";
  std::string big_endian = "\xFE\xFF";
  // Here the zero byte comes first. The byte E9 becomes the code unit 00E9, which UTF-8 writes as
  // C3 A9, the bytes expected below.
  for (char c : std::string("<a>\xE9</a>")) big_endian += std::string{'\0', c};
  auto fs = open_ok(with_entries({
      {"word/_rels/document.xml.rels", utf16le(decl + rels(rel("rId1", HEADER, "header1.xml")))},
      {"word/header1.xml", utf16le(decl + "<hdr/>")},
      {"word/be.xml", big_endian},
      {"word/named.xml", "<?xml version='1.0' encoding='utf-16'?><x/>"},
      {"word/media/a.bin", utf16le("<not xml/>")},
  }));
  ASSERT_NE(fs.read_rels_for("word/document.xml"), nullptr);
  EXPECT_EQ(fs.read_rels_for("word/document.xml")->rels.at(0).target, "header1.xml");
  EXPECT_EQ(fs.part_bytes("word/header1.xml"), utf8_decl + "<hdr/>");
  EXPECT_EQ(fs.part_bytes("word/be.xml"), "<a>\xC3\xA9</a>");
  // These bytes had no byte-order mark and were not UTF-16, so only the encoding name in the
  // declaration changes; the single quotes stay.
  EXPECT_EQ(fs.part_bytes("word/named.xml"), "<?xml version='1.0' encoding='UTF-8'?><x/>");
  // This part starts with the same byte-order mark as the header, yet it is kept byte for byte.
  EXPECT_EQ(fs.part_bytes("word/media/a.bin"), utf16le("<not xml/>"));
}

TEST(OpcOpen, AttributeBudgetOfMetadataElements) {
  // n is the total number of attributes. Extension and ContentType are two of them, so n = 256
  // adds 254 more, a0 to a253.
  auto types = [](int n) {
    std::string attrs;
    for (int i = 0; i < n - 2; ++i) attrs += " a" + std::to_string(i) + "=\"v\"";
    return "<Types><Default Extension=\"png\" ContentType=\"image/png\"" + attrs + "/></Types>";
  };
  // The limit is inclusive: 256 attributes still open and 257 are refused.
  EXPECT_EQ(open_error(replacing("[Content_Types].xml", types(256))), "opened");
  EXPECT_EQ(open_error(replacing("[Content_Types].xml", types(257))),
            "I/O error: OPC metadata element exceeds 256 attributes");
}

TEST(OpcOpen, FailuresAndTheirTexts) {
  auto no_types = testzip::minimal_docx();
  // This relies on [Content_Types].xml being the first entry of the minimal docx.
  no_types.erase(no_types.begin());
  EXPECT_EQ(open_error(no_types), "part not found: [Content_Types].xml");
  EXPECT_EQ(open_error(replacing("[Content_Types].xml", "<Types><Default Extension=\"x\"/></Types>")),
            "invalid content types XML");
  EXPECT_EQ(open_error(replacing("_rels/.rels", rels("<Relationship Id=\"a\" Type=\"t\"/>"))),
            "invalid relationship XML");
  // rfind with position 0 returns 0 only when the text begins with the prefix, so the wording
  // after the prefix is left free.
  EXPECT_EQ(open_error(replacing("_rels/.rels", "<a></b>")).rfind("I/O error: ", 0), 0u);
  EXPECT_EQ(open_error(replacing("[Content_Types].xml", "<Types><Default Extension=\"\xFF\" ContentType=\"x\"/></Types>"))
                .rfind("UTF-8 error: ", 0),
            0u);
  // The stored checksum does not match the data. The error comes from open itself, before anyone
  // asks for the part.
  RawEntry bad{"word/a.bin", "data"};
  bad.crc = 7;
  EXPECT_EQ(open_error(with_entries({bad})), "I/O error: CRC-32 mismatch");
  EXPECT_EQ(opc::PartFs::open("not a zip").error().display().rfind("ZIP error: ", 0), 0u);
}

TEST(OpcOpen, NamesKeysAndLookups) {
  // The directory entry "word/" keeps its place in entry_order but is not listed as a part.
  // parts() is in byte order, so "Z.xml" comes before "a.xml".
  auto fs = open_ok(with_entries({{"word/", ""}, {"Z.xml", "z"}, {"a.xml", "a"}}));
  EXPECT_FALSE(fs.package_rels.rels.empty());
  // Leading slashes are ignored in a lookup, even two of them, while upper and lower case are told
  // apart.
  EXPECT_EQ(fs.part_bytes("/word/document.xml"), fs.part_bytes("word/document.xml"));
  EXPECT_TRUE(fs.part_bytes("//word/document.xml"));
  EXPECT_FALSE(fs.part_bytes("Word/document.xml"));
  // Content types and relationships are held in their own structures, so asking for their entry
  // names as parts finds nothing.
  EXPECT_FALSE(fs.part_bytes("[Content_Types].xml"));
  EXPECT_FALSE(fs.part_bytes("_rels/.rels"));
  EXPECT_EQ(fs.parts(), (std::vector<std::string>{"Z.xml", "a.xml", "word/document.xml"}));
  EXPECT_EQ(fs.entry_order.at("word/"), 3u);
  EXPECT_EQ(fs.entry_order.at("[Content_Types].xml"), 0u);

  // An archive without _rels/.rels still opens. It gets an empty list whose next id is 1, and
  // there is no main part to name.
  auto bare = open_ok({{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", "<d/>"}});
  EXPECT_TRUE(bare.package_rels.rels.empty());
  EXPECT_EQ(bare.package_rels.next_id, 1u);
  EXPECT_FALSE(bare.main_document_part());
}

TEST(OpcOpen, MainPartTargetIsResolved) {
  // The four spellings differ in a leading slash, "." and ".." segments, and must all come out as
  // the one part name that lookups use.
  for (const std::string target : {"word/document.xml", "/word/document.xml", "./word/document.xml",
                                   "word/../word/./document.xml"}) {
    auto fs = open_ok(replacing("_rels/.rels", rels(rel("rId1", OFFICE_DOC, target))));
    EXPECT_EQ(fs.main_document_part(), "word/document.xml") << target;
  }
}

TEST(OpcRels, NextIdsAndAdding) {
  // New ids follow the highest number in use and do not fill gaps: with rId1, rId2 and rId7 the
  // next is rId8. In the second list "R1" lacks the prefix, "rId+4" counts as 4 and the
  // eleven-digit number is left out, so next_id is 5.
  auto fs = open_ok(with_entries({{"word/_rels/document.xml.rels",
                                   rels(rel("rId1", IMAGE, "a") + rel("rId2", IMAGE, "b") + rel("rId7", IMAGE, "c"))},
                                  {"word/_rels/x.xml.rels", rels(rel("R1", IMAGE, "a") + rel("rId+4", IMAGE, "b") +
                                                                 rel("rId99999999999", IMAGE, "c"))}}));
  opc::PartRels& doc = fs.part_rels_mut("word/document.xml");
  EXPECT_EQ(doc.add(IMAGE, "d"), "rId8");
  EXPECT_EQ(doc.add(IMAGE, "e"), "rId9");
  EXPECT_EQ(fs.part_rels_mut("/word/x.xml").next_id, 5u);
  // No part or relationship list of this name exists yet. Adding creates the list, and its ids
  // start at rId1.
  EXPECT_EQ(fs.add_document_relationship_external("word/new.xml", LINK, "http://x"), "rId1");
  const opc::PartRels* fresh = fs.read_rels_for("word/new.xml");
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->rels[0].target_mode, "External");
  // Asking for a mutable list is enough to create it, so read_rels_for gives an empty list
  // afterwards instead of null.
  fs.part_rels_mut("word/empty.xml");
  ASSERT_NE(fs.read_rels_for("word/empty.xml"), nullptr);
  EXPECT_TRUE(fs.read_rels_for("word/empty.xml")->rels.empty());
}

TEST(OpcRels, SetPartOfARelationshipsName) {
  auto fs = open_ok(testzip::minimal_docx());
  // Data set under a relationships name is parsed into the list of the part it belongs to. It is
  // not stored as a part, so part_bytes finds nothing, and rId5 moves next_id to 6.
  fs.set_part("word/_rels/document.xml.rels", rels(rel("rId5", IMAGE, "a&amp;b.png")));
  ASSERT_NE(fs.read_rels_for("word/document.xml"), nullptr);
  EXPECT_EQ(fs.read_rels_for("word/document.xml")->rels[0].target, "a&b.png");
  EXPECT_EQ(fs.read_rels_for("word/document.xml")->next_id, 6u);
  EXPECT_FALSE(fs.part_bytes("word/_rels/document.xml.rels"));
  // Text that does not parse as relationships is stored as an ordinary part, while the list read
  // before stays as it was.
  fs.set_part("word/_rels/document.xml.rels", "not xml <");
  EXPECT_EQ(fs.part_bytes("word/_rels/document.xml.rels"), "not xml <");
  // Both now claim the same entry name: saving refuses.
  EXPECT_EQ(fs.to_zip().error().display().rfind("ZIP error: ", 0), 0u);
}

TEST(OpcRels, PartStringAndRelationshipsGivenWithEndTags) {
  // The byte FF cannot occur in UTF-8, so part_string puts U+FFFD, the bytes EF BF BD, in its
  // place. The literal is split because "b" would otherwise be read as another digit of the hex
  // escape.
  auto fs = open_ok(with_entries({{"word/bad.xml", "a\xFF" "b"}}));
  EXPECT_EQ(fs.part_string("word/bad.xml"), "a\xEF\xBF\xBD" "b");
  EXPECT_FALSE(fs.part_string("word/none.xml"));
  // set_part reads relationships as open does before its end-tag pass: a
  // Relationship written with an end tag is not seen there.
  fs.set_part("word/_rels/document.xml.rels",
              rels("<Relationship Id=\"rId1\" Type=\"t\" Target=\"a\"></Relationship>"));
  // The list exists although it is empty, so the text was accepted as relationships and not stored
  // as a part.
  ASSERT_NE(fs.read_rels_for("word/document.xml"), nullptr);
  EXPECT_TRUE(fs.read_rels_for("word/document.xml")->rels.empty());
}

TEST(OpcRels, RelsPathToPartName) {
  EXPECT_EQ(opc::rels_path_to_part_name("word/_rels/document.xml.rels"), "word/document.xml");
  // The empty name stands for the package itself and differs from no result, which is what a path
  // without a "_rels" folder gives below.
  EXPECT_EQ(opc::rels_path_to_part_name("/_rels/.rels"), "");
  EXPECT_EQ(opc::rels_path_to_part_name("_rels/foo.xml.rels"), "foo.xml");
  EXPECT_EQ(opc::rels_path_to_part_name("a/b/_rels/c.xml.rels"), "a/b/c.xml");
  EXPECT_FALSE(opc::rels_path_to_part_name("foo.rels"));
  EXPECT_FALSE(opc::rels_path_to_part_name("word/rels/a.xml.rels"));
}

TEST(OpcTargets, ResolveAndRelative) {
  struct Row {
    std::string source, target, expected;
  };
  // A target is resolved against the folder of its source. From word/ the first ".." reaches the
  // root and a second has no further effect, so "../../x.xml" gives "x.xml". An empty target gives
  // the folder itself, and a backslash is an ordinary character.
  for (const Row& r : std::vector<Row>{{"word/document.xml", "media/image1.png", "word/media/image1.png"},
                                       {"word/document.xml", "../customXml/item1.xml", "customXml/item1.xml"},
                                       {"word/document.xml", "/word/styles.xml", "word/styles.xml"},
                                       {"word/document.xml", "../../x.xml", "x.xml"},
                                       {"word/document.xml", "media/../media/./a.png", "word/media/a.png"},
                                       {"word/document.xml", "", "word"},
                                       {"", "word/document.xml", "word/document.xml"},
                                       {"/", "a\\b", "a\\b"}}) {
    EXPECT_EQ(opc::resolve_rel_target(r.source, r.target), r.expected) << r.source << " " << r.target;
  }
  // A target below the source's own folder is shortened; others get a leading slash instead of a
  // path with "..". "word" is not inside "word/", so it becomes "/word".
  for (const Row& r : std::vector<Row>{{"word/document.xml", "word/media/image1.png", "media/image1.png"},
                                       {"word/document.xml", "word/theme/theme1.xml", "theme/theme1.xml"},
                                       {"word/document.xml", "customXml/item1.xml", "/customXml/item1.xml"},
                                       {"settings.xml", "word/x.xml", "/word/x.xml"},
                                       {"word/document.xml", "word", "/word"}}) {
    EXPECT_EQ(opc::relative_rel_target(r.source, r.target), r.expected) << r.source << " " << r.target;
  }
}

TEST(OpcRemoval, RelatedPartCascade) {
  auto fs = header_package();
  // The name is given without a leading slash but is stored with one, which is the key looked for
  // after the removal.
  fs.add_content_type_override("word/header1.xml", "hdr");
  fs.remove_related_part("word/document.xml", "rId3");  // external: nothing happens
  EXPECT_EQ(fs.read_rels_for("word/document.xml")->rels.size(), 3u);

  // Removing the header also removes its override and its relationships. That leaves only.png
  // without a reference, so it goes too, while shared.png is still named by the document's rId2.
  fs.remove_related_part("word/document.xml", "rId1");
  EXPECT_EQ(fs.read_rels_for("word/document.xml")->rels.size(), 2u);
  EXPECT_FALSE(fs.part_bytes("word/header1.xml"));
  EXPECT_FALSE(fs.override_types.contains("/word/header1.xml"));
  EXPECT_EQ(fs.read_rels_for("word/header1.xml"), nullptr);
  EXPECT_FALSE(fs.part_bytes("word/media/only.png"));
  EXPECT_TRUE(fs.part_bytes("word/media/shared.png"));
}

TEST(OpcRemoval, SelfReferenceAndSharedIds) {
  auto fs = open_ok(with_entries({{"word/_rels/a.xml.rels", rels(rel("rId1", IMAGE, "a.xml"))}, {"word/a.xml", "<a/>"}}));
  // The only relationship that targets this part is its own, and that does not keep the part
  // alive.
  fs.remove_untargeted_part("word/a.xml");
  EXPECT_FALSE(fs.part_bytes("word/a.xml"));

  // Two different relationships with one id would be refused on opening, so they start with
  // different ids and the clash is made afterwards.
  auto two = open_ok(with_entries({{"word/_rels/document.xml.rels",
                                    rels(rel("rId1", LINK, "http://x", " TargetMode=\"External\"") +
                                         rel("rId1b", IMAGE, "x.png"))},
                                   {"word/x.png", "p"}}));
  // Both relationships with the id go; the internal one's target is tested.
  two.part_rels_mut("word/document.xml").rels[1].id = "rId1";
  // The external relationship comes first in the list, yet x.png is still removed through the
  // internal one that shares its id.
  two.remove_related_part("word/document.xml", "rId1");
  EXPECT_TRUE(two.read_rels_for("word/document.xml")->rels.empty());
  EXPECT_FALSE(two.part_bytes("word/x.png"));
}

TEST(OpcRemoval, TargetsAreNotDecodedTwice) {
  // The part's real name holds "&amp;"; its relationship spells it escaped once
  // more. Decoding again would miss the reference and delete a used part.
  auto fs = open_ok(with_entries({{"word/_rels/document.xml.rels",
                                   rels(rel("rId1", IMAGE, "media/a&amp;amp;b.png") + rel("rId2", HEADER, "h.xml"))},
                                  {"word/_rels/h.xml.rels", rels(rel("rId1", IMAGE, "media/a&amp;amp;b.png"))},
                                  {"word/h.xml", "<h/>"},
                                  {"word/media/a&amp;b.png", "P"}}));
  EXPECT_EQ(fs.read_rels_for("word/document.xml")->rels[0].target, "media/a&amp;b.png");
  // Both the document and h.xml target this part, so the call must leave it in place.
  fs.remove_untargeted_part("word/media/a&amp;b.png");
  EXPECT_TRUE(fs.part_bytes("word/media/a&amp;b.png"));
  // h.xml goes together with its reference to the picture, but the document's rId1 still targets
  // the picture and keeps it.
  fs.remove_related_part("word/document.xml", "rId2");
  EXPECT_FALSE(fs.part_bytes("word/h.xml"));
  EXPECT_TRUE(fs.part_bytes("word/media/a&amp;b.png"));
}

TEST(OpcContentTypes, LookupAndAdoption) {
  auto fs = open_ok(with_entries({{"word/media/image1.PNG", "p"}, {"word/media/x.emf", "e"}, {"word/media/y.wmf", "w"}}));
  // The key is written straight into the map in lower case. The lookup for "image1.PNG" does not
  // find it, so the extension is compared with its case.
  fs.default_types["png"] = "image/png";
  EXPECT_FALSE(fs.content_type_for("word/media/image1.PNG"));
  EXPECT_EQ(fs.content_type_for("/word/document.xml"),
            "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml");

  auto first = open_ok(with_entries({{"word/media/y.wmf", "w"}}));
  first.add_content_type_override("word/media/y.wmf", "first/wmf");
  auto second = open_ok(with_entries({}));
  second.default_types["EMF"] = "image/x-emf";
  second.default_types["wmf"] = "second/wmf";
  // The packages are asked in the order given. The first one's override settles y.wmf, so the
  // second one's default for wmf is not taken over, while its "EMF" default is adopted for x.emf
  // under the lower-case key.
  fs.adopt_missing_content_types(first, second);
  EXPECT_FALSE(fs.content_type_for("word/media/image1.PNG"));
  EXPECT_EQ(fs.default_types.at("emf"), "image/x-emf");
  EXPECT_EQ(fs.override_types.at("/word/media/y.wmf"), "first/wmf");
  EXPECT_FALSE(fs.default_types.contains("wmf"));

  // An extension that already has a type keeps it; adding does not overwrite.
  fs.add_default_type("emf", "other");
  EXPECT_EQ(fs.default_types.at("emf"), "image/x-emf");
  // Two leading slashes are reduced to the single one that override keys carry.
  fs.remove_content_type_override("//word/media/y.wmf");
  EXPECT_FALSE(fs.override_types.contains("/word/media/y.wmf"));
}

// Saved entries as the central directory lists them.
std::vector<zip::Entry> saved_entries(const std::string& bytes) {
  // If the archive does not open, the failure is recorded and an empty list returned, so the
  // caller's comparison of names fails as well.
  auto archive = zip::open(bytes);
  EXPECT_TRUE(archive) << archive.error().message;
  return archive ? archive->entries : std::vector<zip::Entry>{};
}

// A missing entry gives a marker text, so a caller's comparison fails with a readable message.
std::string saved_part(const std::string& bytes, const std::string& name) {
  auto archive = zip::open(bytes);
  for (const auto& e : archive->entries) {
    if (e.name != name) continue;
    std::string out;
    EXPECT_TRUE(zip::read(*archive, e, UINT64_MAX, out));
    return out;
  }
  return "<missing>";
}

TEST(OpcSave, EntryOrderAndFixedForm) {
  auto fs = header_package();
  // b is set before a on purpose: entries that were in the opened archive keep their order, and
  // new ones follow sorted by name. "word/_rels/a.xml.rels" comes before "word/a.xml" because "_"
  // sorts before "a".
  fs.set_part("word/b.xml", "<b/>");
  fs.set_part("word/a.xml", "<a/>");
  fs.part_rels_mut("word/a.xml").add(IMAGE, "media/shared.png");
  // Unlike remove_related_part, this removes the part alone. The header's relationships and
  // only.png are still among the saved entries.
  fs.remove_part("word/header1.xml");
  auto saved = fs.to_zip();
  ASSERT_TRUE(saved) << saved.error().display();
  std::vector<std::string> names;
  for (const auto& e : saved_entries(*saved)) {
    names.push_back(e.name);
    EXPECT_EQ(e.method, 8);
    // A DOS date holds years since 1980 from bit 9, the month from bit 5 and the day below it, so
    // 1 January 1980 is 0 + 32 + 1 = 0x21. A fixed date keeps the clock out of the saved bytes.
    EXPECT_EQ(e.dos_date, 0x21);
    EXPECT_EQ(e.dos_time, 0);
    // The upper 16 bits hold a Unix file mode, here a regular file with permissions 644. Readers
    // take them that way because the host byte checked next is 3, Unix.
    EXPECT_EQ(e.external_attributes >> 16, 0100644u);
    EXPECT_EQ(e.version_made_by >> 8, 3);
    EXPECT_EQ(e.flags, 0);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "word/document.xml",
                                             "word/_rels/document.xml.rels", "word/_rels/header1.xml.rels",
                                             "word/media/only.png", "word/media/shared.png", "word/_rels/a.xml.rels",
                                             "word/a.xml", "word/b.xml"}));
  // Relationships are written in list order, and TargetMode appears only on the external one.
  EXPECT_EQ(saved_part(*saved, "word/_rels/document.xml.rels"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Relationships xmlns=\"" + REL_NS +
                "\">\n  <Relationship Id=\"rId1\" Type=\"" + HEADER + "\" Target=\"header1.xml\"/>\n"
                "  <Relationship Id=\"rId2\" Type=\"" + IMAGE + "\" Target=\"media/shared.png\"/>\n"
                "  <Relationship Id=\"rId3\" Type=\"" + LINK +
                "\" Target=\"https://example.com/?a=1&amp;b=2\" TargetMode=\"External\"/>\n</Relationships>");
  // Saving must not change the package or depend on the moment, so a second save gives the same
  // bytes.
  EXPECT_EQ(*saved, *fs.to_zip());
}

TEST(OpcSave, MetadataTextForms) {
  // "png" and "PNG" are separate keys here and both are written. They come out sorted, upper case
  // first, which reverses the order in the input.
  auto fs = open_ok({{"[Content_Types].xml", "<Types><Default Extension=\"png\" ContentType=\"a\"/>"
                                             "<Default Extension=\"PNG\" ContentType=\"b&apos;\"/>"
                                             "<Override PartName=\"/x.xml\" ContentType=\"c\"/></Types>"},
                     {"x.xml", "<x/>"}});
  const std::string saved = *fs.to_zip();
  // The opened archive had no _rels/.rels, but saving writes one with an empty list.
  EXPECT_EQ(saved_part(saved, "_rels/.rels"), "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                                              "<Relationships xmlns=\"" + REL_NS + "\">\n</Relationships>");
  EXPECT_EQ(saved_part(saved, "[Content_Types].xml"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
            "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">\n"
            "  <Default Extension=\"PNG\" ContentType=\"b&apos;\"/>\n"
            "  <Default Extension=\"png\" ContentType=\"a\"/>\n"
            "  <Override PartName=\"/x.xml\" ContentType=\"c\"/>\n</Types>");
}

TEST(OpcSave, OpenSaveOpenGivesIdenticalBytes) {
  auto entries = with_entries({{"word/", ""},
                               {"word/_rels/document.xml.rels", rels(rel("rId2", IMAGE, "media/a.png"))},
                               {"word/media/a.png", std::string(5000, 'p'), 0},
                               {"docProps/core.xml", "<core/>"}});
  auto fs = open_ok(entries);
  // The first save brings the entries into the fixed form, so the test compares one save with the
  // next and not with the input.
  const std::string once = *fs.to_zip();
  auto again = opc::PartFs::open(once);
  ASSERT_TRUE(again);
  const std::string twice = *again->to_zip();
  EXPECT_EQ(once, twice);
  EXPECT_EQ(again->parts(), fs.parts());
  EXPECT_EQ(again->part_bytes("word/media/a.png"), fs.part_bytes("word/media/a.png"));
}

TEST(OpcSave, PythonZipfileReadsTheFixedForm) {
  // The check needs a python3 on the machine; without it the test is skipped, not failed.
  if (std::system("python3 -c 'import zipfile' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  auto fs = header_package();
  fs.set_part("word/new.xml", "<n/>");
  const std::string path = testing::TempDir() + "opc_saved.docx";
  {
    // The stream lives in its own block so that it is flushed and closed before Python opens the
    // file. Binary mode keeps the bytes unchanged.
    std::ofstream out(path, std::ios::binary);
    const std::string bytes = *fs.to_zip();
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  // testzip reads every entry and gives None when all checksums match. A failed assert ends Python
  // with a nonzero status, which pclose reports below.
  const std::string script =
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "assert z.testzip() is None\n"
      "for i in z.infolist():\n"
      "    assert i.date_time == (1980, 1, 1, 0, 0, 0), i.date_time\n"
      "    assert i.compress_type == zipfile.ZIP_DEFLATED\n"
      "    assert i.create_system == 3 and (i.external_attr >> 16) == 0o100644\n"
      "    assert i.extra == b'' and i.comment == b''\n"
      "print(' '.join(n for n in z.namelist()))\n";
  // With "-" Python reads the script from standard input and the path becomes sys.argv[1]. The
  // quotes around EOF keep the shell from expanding anything in the script.
  FILE* pipe = popen(("python3 - " + path + " <<'EOF'\n" + script + "EOF\n").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buf[4096];
  std::string got;
  while (std::fgets(buf, sizeof buf, pipe)) got += buf;
  // pclose waits for Python to end and gives its status. The output has been read to its end by
  // then, so Python cannot be stuck on a full pipe.
  EXPECT_EQ(pclose(pipe), 0);
  // No part was removed here, so header1.xml keeps its place from the opened archive and the new
  // part comes last. The final newline is the one print adds.
  EXPECT_EQ(got, "[Content_Types].xml _rels/.rels word/document.xml word/_rels/document.xml.rels word/header1.xml "
                 "word/_rels/header1.xml.rels word/media/only.png word/media/shared.png word/new.xml\n");
  std::remove(path.c_str());
}

}  // namespace
