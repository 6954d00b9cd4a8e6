/*
 * Checks how a comment family, the comments part with its extended, ids, extensible and people
 * companions, is loaded from a package, edited and written back. Helpers turn inner XML into a
 * package, open it and load the family; tests then read its meta and records, or call store and
 * reread the written parts. store is called on an rvalue, so a family is finished afterwards and
 * later checks look at the package. Rows are linked by ids: the paraId of a comment's last
 * paragraph leads to its commentEx and commentId rows, and the durableId leads on to its
 * commentExtensible row.
 */
#include "comments/family.h"

#include <gtest/gtest.h>

#include "inspect/opened.h"
#include "inspect/test_docx.h"
#include "namespaces.h"
#include "xmllinq/serialize.h"

namespace {

using comments::CommentFamily;
using testdocx::Package;
using xmllinq::Dom;
using xmllinq::NodeId;
using xmllinq::XName;

// Spelled out here and not taken from comments::FAMILY_PARTS, so the packages built below do not
// follow a change made to that table.
const std::string EXT_REL = "http://schemas.microsoft.com/office/2011/relationships/commentsExtended";
const std::string IDS_REL = "http://schemas.microsoft.com/office/2016/09/relationships/commentsIds";
const std::string CEX_REL = "http://schemas.microsoft.com/office/2018/08/relationships/commentsExtensible";
const std::string PEOPLE_REL = "http://schemas.microsoft.com/office/2011/relationships/people";

// The arguments go into the XML unescaped, so they must already be valid there. extra lands inside
// the start tag and needs its own leading space, as in " w:date=...".
std::string comment(std::string_view id, std::string_view author, std::string_view paras,
                    std::string_view extra = "") {
  std::string s = "<w:comment w:id=\"";
  s += id;
  s += "\" w:author=\"";
  s += author;
  s += "\"";
  s += extra;
  s += ">";
  s += paras;
  s += "</w:comment>";
  return s;
}

// An empty para_id leaves the w14:paraId attribute out altogether, which is how tests ask for a
// paragraph that store has to number.
std::string para(std::string_view para_id, std::string_view text) {
  std::string s = "<w:p";
  if (!para_id.empty()) {
    s += " w14:paraId=\"";
    s += para_id;
    s += "\"";
  }
  s += "><w:r><w:t>";
  s += text;
  s += "</w:t></w:r></w:p>";
  return s;
}

// The comments part is written even when its string is empty. For the companion parts an empty
// string means neither a part nor a relationship, so an existing but empty companion cannot be
// expressed here.
struct CommentParts {
  std::string comments;  // inner XML of w:comments
  std::string extended;  // inner XML of w15:commentsEx, or empty for no part
  std::string ids;
  std::string extensible;
  std::string people;  // inner XML of w15:people, or empty
  std::string body = "<w:p><w:r><w:t>text</w:t></w:r></w:p>";
  // Holds the complete part XML, not inner XML, and gets no relationship: it is in the package,
  // but nothing points to it.
  std::string other_part;  // a further XML part (word/other.xml) in the package
};

Package package_of(const CommentParts& c) {
  Package p;
  p.document = testdocx::document_xml(c.body);
  p.parts.emplace_back("word/comments.xml", testdocx::part_xml("w:comments", c.comments));
  p.rels.push_back({"comments", "comments.xml", ""});
  if (!c.extended.empty()) {
    p.parts.emplace_back("word/commentsExtended.xml", testdocx::part_xml("w15:commentsEx", c.extended));
    p.rels.push_back({EXT_REL, "commentsExtended.xml", ""});
  }
  if (!c.ids.empty()) {
    p.parts.emplace_back("word/commentsIds.xml", testdocx::part_xml("w16cid:commentsIds", c.ids));
    p.rels.push_back({IDS_REL, "commentsIds.xml", ""});
  }
  if (!c.extensible.empty()) {
    p.parts.emplace_back("word/commentsExtensible.xml", testdocx::part_xml("w16cex:commentsExtensible", c.extensible));
    p.rels.push_back({CEX_REL, "commentsExtensible.xml", ""});
  }
  if (!c.people.empty()) {
    p.parts.emplace_back("word/people.xml", testdocx::part_xml("w15:people", c.people));
    p.rels.push_back({PEOPLE_REL, "people.xml", ""});
  }
  if (!c.other_part.empty()) p.parts.emplace_back("word/other.xml", c.other_part);
  return p;
}

// Reports a failed open with ADD_FAILURE because the fatal gtest assertions need a function
// returning void.
inspect::Opened open_package(const Package& p) {
  auto opened = inspect::Opened::open(p.build());
  if (!opened) ADD_FAILURE() << opened.error().display();
  return std::move(*opened);
}

CommentFamily load(const inspect::Opened& o) {
  auto fam = CommentFamily::load(o.package, o.main_part);
  if (!fam) ADD_FAILURE() << fam.error().display();
  return std::move(*fam);
}

// A part of the package parsed again, for looking at what store wrote.
struct Reread {
  Dom dom;
  // Only meaningful together with dom, which is why the two are returned as a pair.
  NodeId root;
};
// A missing part is recorded as a failure and replaced by an empty <x/> root, so the caller's
// comparisons still run and see no rows.
Reread reread(const opc::PartFs& pkg, std::string_view name) {
  Reread r;
  const auto text = pkg.part_string(name);
  EXPECT_TRUE(text) << name;
  const NodeId doc = xmllinq::parse::parse_xdocument(r.dom, text.value_or("<x/>"));
  r.root = *r.dom.root(doc);
  return r;
}

// Gives one entry per row in document order, with "-" where the attribute is absent. The
// placeholder keeps positions aligned, so entry 1 still belongs to the second row when the first
// has no value.
std::vector<std::string> attr_of_all(const Reread& r, const XName& row, const XName& attr) {
  std::vector<std::string> out;
  for (const NodeId n : r.dom.descendants(r.root, row)) out.emplace_back(r.dom.attribute(n, attr).value_or("-"));
  return out;
}

const XName& w14_para_id() {
  static const XName n = namespaces::W14::name("paraId");
  return n;
}

TEST(CommentFamilyLoad, PackageWithoutCommentsIsEmpty) {
  Package p;
  p.document = testdocx::document_xml("<w:p/>");
  const auto o = open_package(p);
  auto fam = load(o);
  EXPECT_TRUE(fam.meta.empty());
  // The name is reported although the package has no such part; it is the name a first stored
  // comment would get.
  EXPECT_EQ(fam.part_name(), "word/comments.xml");
  EXPECT_TRUE(fam.order().empty());

  // An orphan commentsExtended part fills its slot; a related but absent
  // comments part leaves its slot empty.
  Package q;
  q.document = testdocx::document_xml("<w:p/>");
  q.rels = {{"comments", "comments.xml", ""}, {EXT_REL, "commentsExtended.xml", ""}};
  q.parts.emplace_back("word/commentsExtended.xml", testdocx::part_xml("w15:commentsEx", ""));
  const auto o2 = open_package(q);
  auto fam2 = load(o2);
  EXPECT_FALSE(fam2.parts[comments::COMMENTS]);
  EXPECT_TRUE(fam2.parts[comments::COMMENTS_EXTENDED]);
  EXPECT_TRUE(fam2.meta.empty());
}

// Ids are read as unsigned 32-bit numbers: "+7" becomes 7, while "-1", "7a" and the too large
// 99999999999 are not listed. Done accepts "TRUE" and "1" but not "yes" or "0". A parent has to be
// another known comment, so the self reference of 8 and the unknown DEADBEEF of 9 leave both as
// roots.
TEST(CommentFamilyLoad, IdsThreadsAndDoneMarks) {
  CommentParts c;
  c.comments = comment("1", "Ann", para("000000A1", "root")) +
               comment("2", "Bob", para("000000A2", "reply")) +
               comment("3", "Ann", para("000000B3", "first") + para("", "last has no id")) +
               comment("+7", "Cy", para("000000A7", "plus")) + comment("-1", "Neg", para("000000F1", "neg")) +
               comment("7a", "X", para("", "bad")) + comment("99999999999", "Big", para("", "big")) +
               comment("8", "Dee", para("000000A8", "self")) + comment("9", "Eve", para("000000A9", "orphan")) +
               comment("10", "Fay", para("000000AA", "done"));
  c.extended =
      "<w15:commentEx w15:paraId=\"000000A1\" w15:done=\"TRUE\"/>"
      "<w15:commentEx w15:paraId=\"000000A2\" w15:paraIdParent=\"000000A1\" w15:done=\"yes\"/>"
      "<w15:commentEx w15:paraId=\"000000B3\" w15:done=\"1\"/>"
      "<w15:commentEx w15:paraId=\"000000A8\" w15:paraIdParent=\"000000A8\"/>"
      "<w15:commentEx w15:paraId=\"000000A9\" w15:paraIdParent=\"DEADBEEF\" w15:done=\"0\"/>"
      "<w15:commentEx w15:paraId=\"000000AA\" w15:done=\"1\"/>";
  const auto o = open_package(package_of(c));
  auto fam = load(o);
  EXPECT_EQ(fam.order(), (std::vector<std::uint32_t>{1, 2, 3, 7, 8, 9, 10}));
  EXPECT_TRUE(fam.meta.at(1).done);
  EXPECT_FALSE(fam.meta.at(2).done);
  EXPECT_EQ(fam.meta.at(2).parent, std::optional<std::uint32_t>(1));
  EXPECT_FALSE(fam.meta.at(3).done);  // its last paragraph has no id: no rows
  // The row for 000000B3 names the first paragraph of comment 3. Rows are matched by the last
  // paragraph, so this one is not picked up and its done mark has no effect.
  EXPECT_FALSE(fam.meta.at(3).extended);
  EXPECT_FALSE(fam.meta.at(8).parent);
  EXPECT_FALSE(fam.meta.at(9).parent);
  EXPECT_TRUE(fam.meta.at(10).done);
  EXPECT_EQ(fam.record(7).text, "plus");
  EXPECT_EQ(fam.with_replies(1), (std::vector<std::uint32_t>{1, 2}));
}

TEST(CommentFamilyLoad, RecordsReadAttributesAndText) {
  CommentParts c;
  c.comments = comment("4", "Ann",
                       "<w:p><w:pPr><w:tabs><w:tab w:val=\"left\" w:pos=\"720\"/></w:tabs></w:pPr><w:r><w:t>a</w:t>"
                       "<w:tab/><w:t>b</w:t><w:br/><w:delText>gone</w:delText><w:instrText>X</w:instrText>"
                       "<w:cr/></w:r></w:p><w:p><w:r><w:t>second</w:t></w:r></w:p>",
                       " w:initials=\"A\" w:date=\"2024-01-02T03:04:05Z\"") +
               "<w:comment w:id=\"5\"><w:p/></w:comment>";
  const auto o = open_package(package_of(c));
  auto fam = load(o);
  const auto r = fam.record(4);
  EXPECT_EQ(r.author, "Ann");
  EXPECT_EQ(r.initials, std::optional<std::string>("A"));
  EXPECT_EQ(r.date, std::optional<std::string>("2024-01-02T03:04:05Z"));
  // The three newlines come from w:br, w:cr and the break between the two paragraphs. Deleted text
  // and field instructions are left out, and the w:tab inside w:pPr is a tab stop definition, not
  // a tab character.
  EXPECT_EQ(r.text, "a\tb\n\n\nsecond");
  const auto r5 = fam.record(5);
  // A missing author reads as an empty string, while missing initials and date stay absent, so a
  // caller can tell those two from empty values.
  EXPECT_EQ(r5.author, "");
  EXPECT_FALSE(r5.initials);
  EXPECT_FALSE(r5.date);
}

TEST(CommentFamilyLoad, RepliesBreadthFirst) {
  // Threading is driven by the parent fields in meta alone, so the entries can be made by hand
  // without any comment elements behind them.
  CommentFamily fam;
  fam.comments_root();
  for (std::uint32_t id : {1u, 2u, 4u, 9u}) fam.meta[id] = comments::Meta{};
  fam.meta[9].parent = 1;
  fam.meta[4].parent = 1;
  fam.meta[2].parent = 4;
  // The direct replies 4 and 9 come first, in id order although 9 was linked first; 2 follows
  // because it answers 4 and so lies one level deeper.
  EXPECT_EQ(fam.with_replies(1), (std::vector<std::uint32_t>{1, 4, 9, 2}));
  EXPECT_EQ(fam.with_replies(2), (std::vector<std::uint32_t>{2}));
  // A cycle never repeats an id.
  fam.meta[1].parent = 2;
  EXPECT_EQ(fam.with_replies(1), (std::vector<std::uint32_t>{1, 4, 9, 2}));
}

// The unclosed commentEx may be caught when the package is opened or when the family is loaded. In
// the second case the message must start with the part name, which tells the reader which of the
// related parts is broken.
TEST(CommentFamilyLoad, BrokenPartsFailTheLoad) {
  CommentParts c;
  c.comments = comment("1", "Ann", para("", "x"));
  c.extended = "<w15:commentEx>";
  Package p = package_of(c);
  auto opened = inspect::Opened::open(p.build());
  if (!opened) return;  // admission refused the malformed part already
  auto fam = CommentFamily::load(opened->package, opened->main_part);
  ASSERT_FALSE(fam);
  EXPECT_EQ(fam.error().kind, comments::CommentError::Kind::Message);
  EXPECT_TRUE(fam.error().display().starts_with("word/commentsExtended.xml: ")) << fam.error().display();
}

// The paragraph opens with a run holding annotationRef, then has one run per line of text. Each
// line after the first starts its run with w:br, so "a\nb" gives three runs.
TEST(CommentFamilyLoad, FillCommentParagraph) {
  Dom dom;
  const NodeId p = dom.new_element(namespaces::W::p());
  comments::fill_comment_paragraph(dom, p, "a\nb");
  const std::string xml = xmllinq::serialize::serialize_element(dom, p);
  EXPECT_EQ(xml,
            "<w:p xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:r><w:annotationRef />"
            "</w:r><w:r><w:t xml:space=\"preserve\">a</w:t></w:r><w:r><w:br /><w:t xml:space=\"preserve\">b</w:t>"
            "</w:r></w:p>");
  const NodeId q = dom.new_element(namespaces::W::p());
  comments::fill_comment_paragraph(dom, q, "");
  // Empty text still produces its text run beside the annotationRef run, hence two children.
  EXPECT_EQ(dom.elements(q).size(), 2u);
}

// Neither paragraph has an id, so both are numbered from the comment id: 0x10000000 + 17 * 5 =
// 0x10000055 for the first, and 0x100 more for the second. Only the second, being the last
// paragraph, keys the rows in the companion parts.
TEST(CommentFamilyStore, NewParagraphAndDurableIds) {
  CommentParts c;
  c.comments = comment("5", "Ann", para("", "one") + para("", "two"), " w:date=\"2024-05-05T00:00:00Z\"");
  auto o = open_package(package_of(c));
  auto fam = load(o);
  std::move(fam).store(o.package, o.main_part);
  auto com = reread(o.package, "word/comments.xml");
  EXPECT_EQ(attr_of_all(com, namespaces::W::p(), w14_para_id()), (std::vector<std::string>{"10000055", "10000155"}));
  // The new paraId attributes are in the w14 namespace, so the root has to list that prefix as
  // ignorable for consumers that do not know it.
  EXPECT_EQ(com.dom.attribute(com.root, namespaces::MC::name("Ignorable")).value_or(""), "w14");
  auto ext = reread(o.package, "word/commentsExtended.xml");
  EXPECT_EQ(attr_of_all(ext, XName::get("commentEx", comments::W15_URI), XName::get("paraId", comments::W15_URI)),
            (std::vector<std::string>{"10000155"}));
  EXPECT_EQ(attr_of_all(ext, XName::get("commentEx", comments::W15_URI), XName::get("done", comments::W15_URI)),
            (std::vector<std::string>{"0"}));
  auto ids = reread(o.package, "word/commentsIds.xml");
  // 0x10000155 ^ 0x2D5A1C3B
  EXPECT_EQ(attr_of_all(ids, XName::get("commentId", comments::W16CID_URI),
                        XName::get("durableId", comments::W16CID_URI)),
            (std::vector<std::string>{"3D5A1D6E"}));
  auto cex = reread(o.package, "word/commentsExtensible.xml");
  // The comment had no commentExtensible row, so the date is taken from its w:date.
  EXPECT_EQ(attr_of_all(cex, XName::get("commentExtensible", comments::W16CEX_URI),
                        XName::get("dateUtc", comments::W16CEX_URI)),
            (std::vector<std::string>{"2024-05-05T00:00:00Z"}));
  // Relationships and overrides for the three new parts; reloading reads the
  // same family back.
  EXPECT_EQ(o.package.content_type_for("word/commentsIds.xml"),
            std::optional<std::string>(std::string(comments::FAMILY_PARTS[2].content_type)));
  auto again = CommentFamily::load(o.package, o.main_part);
  ASSERT_TRUE(again);
  ASSERT_TRUE(again->meta.at(5).extended);
  ASSERT_TRUE(again->meta.at(5).ids);
  ASSERT_TRUE(again->meta.at(5).extensible);
}

// Comment 5 would start at 0x10000055. That id is taken in an unrelated part and the next one in
// the document body, so the search steps by one to 0x10000057. Ids must be collected from the
// whole package, not just from the comments part.
TEST(CommentFamilyStore, ParagraphIdsAvoidIdsInUse) {
  CommentParts c;
  c.comments = comment("5", "Ann", para("", "one"));
  c.other_part = testdocx::part_xml("w:x", "<w:p w14:paraId=\"10000055\"/><w:p w14:paraId=\"1000005a\"/>");
  c.body = "<w:p w14:paraId=\"10000056\"/>";
  auto o = open_package(package_of(c));
  auto fam = load(o);
  std::move(fam).store(o.package, o.main_part);
  auto com = reread(o.package, "word/comments.xml");
  EXPECT_EQ(attr_of_all(com, namespaces::W::p(), w14_para_id()), (std::vector<std::string>{"10000057"}));
}

// w14 is appended after prefixes already listed, a list that has it stays in its order, and a
// blank or missing value becomes just "w14". The paragraph has no id in any case here, so store
// always adds a w14 attribute.
TEST(CommentFamilyStore, IgnorableDeclarations) {
  struct Case {
    const char* attr;
    const char* expected;
  };
  const Case cases[] = {{" mc:Ignorable=\"w15\"", "w15 w14"},
                        {" mc:Ignorable=\"  \"", "w14"},
                        {" mc:Ignorable=\"w14 w15\"", "w14 w15"},
                        {"", "w14"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.attr);
    Package p;
    p.document = testdocx::document_xml("<w:p/>");
    p.parts.emplace_back("word/comments.xml",
                         testdocx::part_xml("w:comments", comment("1", "A", para("", "x")), k.attr));
    p.rels = {{"comments", "comments.xml", ""}};
    auto o = open_package(p);
    auto fam = load(o);
    std::move(fam).store(o.package, o.main_part);
    auto com = reread(o.package, "word/comments.xml");
    EXPECT_EQ(com.dom.attribute(com.root, namespaces::MC::name("Ignorable")).value_or(""), k.expected);
  }
}

// Durable ids are compared without regard to case and written in upper case. Comment 1 keeps its
// value; comment 2 repeats it in other letters, and comment 3 has three digits and not eight, so
// both get a new value derived from their paraId.
TEST(CommentFamilyStore, DurableIdsKeptOnceAndWellFormed) {
  CommentParts c;
  c.comments = comment("1", "A", para("00000011", "a")) + comment("2", "A", para("00000012", "b")) +
               comment("3", "A", para("00000013", "c"));
  c.ids =
      "<w16cid:commentId w16cid:paraId=\"00000011\" w16cid:durableId=\"0abcdef0\"/>"
      "<w16cid:commentId w16cid:paraId=\"00000012\" w16cid:durableId=\"0ABCDEF0\"/>"
      "<w16cid:commentId w16cid:paraId=\"00000013\" w16cid:durableId=\"abc\"/>";
  c.extensible = "<w16cex:commentExtensible w16cex:durableId=\"0abcdef0\" w16cex:dateUtc=\"2020-01-01T00:00:00Z\"/>";
  auto o = open_package(package_of(c));
  auto fam = load(o);
  std::move(fam).store(o.package, o.main_part);
  auto ids = reread(o.package, "word/commentsIds.xml");
  const auto durable = attr_of_all(ids, XName::get("commentId", comments::W16CID_URI),
                                   XName::get("durableId", comments::W16CID_URI));
  ASSERT_EQ(durable.size(), 3u);
  EXPECT_EQ(durable[0], "0ABCDEF0");
  EXPECT_EQ(durable[1], "2D5A1C29");  // 0x12 ^ 0x2D5A1C3B
  EXPECT_EQ(durable[2], "2D5A1C28");  // 0x13 ^ 0x2D5A1C3B
  auto cex = reread(o.package, "word/commentsExtensible.xml");
  // Comment 1 keeps its date because its old durableId still finds the row, despite the change of
  // case. The other two have neither a row nor a w:date, so their dateUtc is left out.
  EXPECT_EQ(attr_of_all(cex, XName::get("commentExtensible", comments::W16CEX_URI),
                        XName::get("dateUtc", comments::W16CEX_URI)),
            (std::vector<std::string>{"2020-01-01T00:00:00Z", "-", "-"}));
}

// Shows what a deletion asks of the caller before store: note the author in removed_authors,
// remove the element from the dom and drop the meta entry. With no comment left, the parts go
// together with their relationships, and the people part goes once its last person is removed.
TEST(CommentFamilyStore, LastCommentDeletedRemovesTheFamily) {
  CommentParts c;
  c.comments = comment("1", "Ann", para("00000001", "a")) + comment("2", "Bob", para("00000002", "b"));
  c.extended = "<w15:commentEx w15:paraId=\"00000001\"/>";
  c.ids = "<w16cid:commentId w16cid:paraId=\"00000001\" w16cid:durableId=\"00000009\"/>";
  c.extensible = "<w16cex:commentExtensible w16cex:durableId=\"00000009\"/>";
  c.people =
      "<w15:person w15:author=\"Ann\"><w15:presenceInfo w15:providerId=\"None\" w15:userId=\"Ann\"/></w15:person>"
      "<w15:person w15:author=\"Bob\"><w15:presenceInfo w15:providerId=\"None\" w15:userId=\"Bob\"/></w15:person>";
  auto o = open_package(package_of(c));
  auto fam = load(o);
  for (auto& [id, m] : fam.meta) {
    // The author is read from the element, so this has to come before the element is removed.
    fam.removed_authors.emplace(fam.dom.attribute(m.comment, namespaces::W::author()).value_or(""));
    fam.dom.remove(m.comment);
  }
  // Cleared after the loop, since erasing entries inside it would invalidate the iteration over
  // meta.
  fam.meta.clear();
  std::move(fam).store(o.package, o.main_part);
  for (const char* name : {"word/comments.xml", "word/commentsExtended.xml", "word/commentsIds.xml",
                           "word/commentsExtensible.xml", "word/people.xml"}) {
    EXPECT_FALSE(o.package.part_bytes(name)) << name;
  }
  EXPECT_FALSE(comments::related_part(o.package, o.main_part, comments::FAMILY_PARTS[0].rel_type));
  EXPECT_FALSE(comments::related_part(o.package, o.main_part, PEOPLE_REL));
}

// A comment whose id cannot be read is missing from meta but still present in the XML, so an empty
// meta does not mean that the family is empty. store has to look at the elements that remain and
// keep the rows belonging to them.
TEST(CommentFamilyStore, CommentsWithUnreadableIdsAreKeptWithTheirRows) {
  CommentParts c;
  c.comments = comment("-1", "Neg", para("000000F1", "negative")) + comment("1", "Ann", para("00000001", "a"));
  c.extended = "<w15:commentEx w15:paraId=\"000000F1\" w15:done=\"1\"/><w15:commentEx w15:paraId=\"00000001\"/>";
  c.ids = "<w16cid:commentId w16cid:paraId=\"000000F1\" w16cid:durableId=\"2D5A1C3A\"/>";
  c.extensible = "<w16cex:commentExtensible w16cex:durableId=\"2D5A1C3A\" w16cex:dateUtc=\"2021-01-01T00:00:00Z\"/>";
  c.people =
      "<w15:person w15:author=\"Neg\"><w15:presenceInfo w15:providerId=\"None\" w15:userId=\"Neg\"/></w15:person>";
  auto o = open_package(package_of(c));
  auto fam = load(o);
  ASSERT_EQ(fam.meta.size(), 1u);
  // Delete the only listed comment; the unreadable one remains.
  fam.dom.remove(fam.meta.at(1).comment);
  fam.removed_authors.insert("Ann");
  // Neg is named as removed although the unreadable comment is still his; the person record must
  // survive because a remaining comment uses it.
  fam.removed_authors.insert("Neg");
  fam.meta.clear();
  std::move(fam).store(o.package, o.main_part);
  auto com = reread(o.package, "word/comments.xml");
  ASSERT_EQ(com.dom.elements(com.root).size(), 1u);
  EXPECT_EQ(com.dom.attribute(com.dom.elements(com.root)[0], namespaces::W::id()).value_or(""), "-1");
  auto ext = reread(o.package, "word/commentsExtended.xml");
  EXPECT_EQ(attr_of_all(ext, XName::get("commentEx", comments::W15_URI), XName::get("paraId", comments::W15_URI)),
            (std::vector<std::string>{"000000F1"}));
  auto ids = reread(o.package, "word/commentsIds.xml");
  // The stored value is kept, not recomputed: deriving it from the paraId would give 0xF1 ^
  // 0x2D5A1C3B = 2D5A1CCA.
  EXPECT_EQ(attr_of_all(ids, XName::get("commentId", comments::W16CID_URI),
                        XName::get("durableId", comments::W16CID_URI)),
            (std::vector<std::string>{"2D5A1C3A"}));
  auto cex = reread(o.package, "word/commentsExtensible.xml");
  EXPECT_EQ(attr_of_all(cex, XName::get("commentExtensible", comments::W16CEX_URI),
                        XName::get("dateUtc", comments::W16CEX_URI)),
            (std::vector<std::string>{"2021-01-01T00:00:00Z"}));
  // Its author keeps the person record.
  EXPECT_TRUE(o.package.part_bytes("word/people.xml"));
}

// Adopts one source comment twice under the new ids 12 and 13; the w:id="3" in its XML is not
// used. Parent 10 exists and is kept, while 99 is unknown, so comment 13 becomes a root. An
// element other than w:comment adds nothing, which is why 14 does not appear.
TEST(CommentFamilyStore, AdoptedCommentsJoinTheirThread) {
  CommentParts c;
  c.comments = comment("10", "Ann", para("0000000A", "root"));
  c.people =
      "<w15:person w15:author=\"Ann\"><w15:presenceInfo w15:providerId=\"None\" w15:userId=\"Ann\"/></w15:person>";
  auto o = open_package(package_of(c));
  auto fam = load(o);
  const std::string adopted =
      "<w:comment xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
      "xmlns:w14=\"http://schemas.microsoft.com/office/word/2010/wordml\" w:id=\"3\" w:author=\"Zed\" "
      "w:date=\"2024-02-02T00:00:00Z\"><w:p w14:paraId=\"12345678\" w14:textId=\"77777777\" w:rsidR=\"00AA\">"
      "<w:r><w:t>reply</w:t></w:r></w:p></w:comment>";
  fam.adopt(adopted, 12, 10, true, std::string_view("2024-02-03T00:00:00Z"));
  fam.adopt(adopted, 13, 99, false, std::nullopt);
  fam.adopt("<w:p xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"/>", 14, std::nullopt,
            false, std::nullopt);
  // Zed is listed once although two of his comments were adopted.
  EXPECT_EQ(fam.added_authors, (std::vector<std::string>{"Zed"}));
  EXPECT_EQ(fam.order(), (std::vector<std::uint32_t>{10, 12, 13}));
  EXPECT_EQ(fam.meta.at(12).parent, std::optional<std::uint32_t>(10));
  EXPECT_FALSE(fam.meta.at(13).parent);
  const NodeId p12 = fam.dom.descendants(fam.meta.at(12).comment, namespaces::W::p()).front();
  // The source paraId is dropped, as two copies of the same XML would otherwise share 12345678 and
  // their rows could not be told apart. Other attributes such as rsidR stay, and store assigns the
  // new ids.
  EXPECT_FALSE(fam.dom.attribute(p12, w14_para_id()));
  EXPECT_TRUE(fam.dom.attribute(p12, namespaces::W::name("rsidR")));
  std::move(fam).store(o.package, o.main_part);

  auto ext = reread(o.package, "word/commentsExtended.xml");
  const XName ex = XName::get("commentEx", comments::W15_URI);
  EXPECT_EQ(attr_of_all(ext, ex, XName::get("paraIdParent", comments::W15_URI)),
            (std::vector<std::string>{"-", "0000000A", "-"}));
  EXPECT_EQ(attr_of_all(ext, ex, XName::get("done", comments::W15_URI)), (std::vector<std::string>{"0", "1", "0"}));
  auto cex = reread(o.package, "word/commentsExtensible.xml");
  // Comment 10 has no date at all. Comment 12 uses the date passed to adopt in preference to its
  // own w:date, and comment 13, adopted without one, falls back to w:date.
  EXPECT_EQ(attr_of_all(cex, XName::get("commentExtensible", comments::W16CEX_URI),
                        XName::get("dateUtc", comments::W16CEX_URI)),
            (std::vector<std::string>{"-", "2024-02-03T00:00:00Z", "2024-02-02T00:00:00Z"}));
  // The new author gets a person record in the existing people part.
  auto people = reread(o.package, "word/people.xml");
  EXPECT_EQ(attr_of_all(people, XName::get("person", comments::W15_URI), XName::get("author", comments::W15_URI)),
            (std::vector<std::string>{"Ann", "Zed"}));
}

// With no comments part to start from, store has to add the part, its relationship and its content
// type together. The people part is different: an existing one is extended, but a missing one
// stays missing.
TEST(CommentFamilyStore, AdoptingIntoAFamilyWithoutCommentsCreatesThePart) {
  Package p;
  p.document = testdocx::document_xml("<w:p/>");
  auto o = open_package(p);
  auto fam = load(o);
  fam.adopt("<w:comment xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" w:id=\"1\">"
            "<w:p/></w:comment>",
            1, std::nullopt, false, std::nullopt);
  EXPECT_EQ(fam.part_name(), "word/comments.xml");
  std::move(fam).store(o.package, o.main_part);
  EXPECT_EQ(comments::related_part(o.package, o.main_part, comments::FAMILY_PARTS[0].rel_type),
            std::optional<std::string>("word/comments.xml"));
  EXPECT_EQ(o.package.content_type_for("word/comments.xml"),
            std::optional<std::string>(std::string(comments::FAMILY_PARTS[0].content_type)));
  // No people part is ever created.
  EXPECT_FALSE(o.package.part_bytes("word/people.xml"));
}

}  // namespace

namespace {

// 4294967295 is the largest id that can be read. Modulo 2^32 it equals -1, so 17 times it is -17,
// and the sum falls just below 0x10000000 in place of overflowing into a ninth digit.
TEST(CommentFamilyStore, ParagraphIdSeedWrapsAt32Bits) {
  CommentParts c;
  c.comments = comment("4294967295", "Max", para("", "x"));
  auto o = open_package(package_of(c));
  auto fam = load(o);
  ASSERT_TRUE(fam.meta.contains(4294967295u));
  std::move(fam).store(o.package, o.main_part);
  auto com = reread(o.package, "word/comments.xml");
  // (0x10000000 + 17 * 0xFFFFFFFF) mod 2^32 = 0x0FFFFFEF
  EXPECT_EQ(attr_of_all(com, namespaces::W::p(), w14_para_id()), (std::vector<std::string>{"0FFFFFEF"}));
}

}  // namespace
