/*
 * Checks the passes that renumber the ids of drawings, shapes and shape types from 1 in document
 * order, and that references to shapes and shape types follow. The Dom tests parse a body, run a
 * pass in place and read the attributes back through values(), which flattens them into one string
 * such as "1 2". The last test takes the drawing pass through a whole zip package, where only the
 * main document may change and bad input has to come back as an error value.
 */
#include "comparer/produce/fixups.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comparer/body.h"
#include "opc/package.h"
#include "support/zip_builder.h"
#include "xmllinq/serialize.h"

namespace {

namespace fx = comparer::fixups;
using comparer_test::parse_body;

// The values of one attribute (by local name) of the elements of one local
// name below root, in document order; "-" for a missing attribute.
std::string values(const xmllinq::Dom& dom, xmllinq::NodeId root, std::string_view element, std::string_view attr) {
  std::string out;
  for (const auto e : dom.descendants(root)) {
    // Matching on the local name alone lets one call collect both wp:docPr and wp14:docPr.
    if (!dom.is_element(e) || dom.name_ref(e).local() != element) continue;
    // The placeholder keeps positions aligned: in "#other -" the second shape is seen to have no
    // type.
    std::string v = "-";
    // The comparison is case-sensitive, which is why callers ask for ShapeID on OLEObject but
    // shapeid on control.
    for (const auto& a : dom.attrs(e))
      if (a.name().local() == attr) v = std::string(a.value());
    out += (out.empty() ? "" : " ") + v;
  }
  return out;
}

// Each call makes a paragraph of its own, so joined calls stand for separate pictures in document
// order.
std::string pict(std::string_view inner) { return "<w:p><w:r><w:pict>" + std::string(inner) + "</w:pict></w:r></w:p>"; }

// Old values play no part in the numbering: 5, 5, 9, none and 9 become 1 to 5. The inputs cover
// inline and anchored drawings, a missing id, and a docPr in the wp14 namespace.
TEST(ComparerFixups, DrawingIds) {
  xmllinq::Dom dom;
  const auto body = parse_body(
      dom, "<w:p><w:r><w:drawing><wp:inline><wp:docPr id=\"5\" name=\"a\"/></wp:inline></w:drawing></w:r></w:p>"
           "<w:p><w:r><w:drawing><wp:anchor><wp:docPr id=\"5\"/></wp:anchor></w:drawing></w:r></w:p>"
           "<w:p><w:r><w:drawing><wp:anchor><wp:docPr id=\"9\"/></wp:anchor></w:drawing></w:r></w:p>"
           "<w:p><w:r><w:drawing><wp:anchor><wp:docPr/></wp:anchor></w:drawing></w:r></w:p>"
           "<w:p><w:r><w:drawing><wp14:docPr id=\"9\"/></w:drawing></w:r></w:p>");
  fx::fix_up_doc_pr_ids(dom, body);
  EXPECT_EQ(values(dom, body, "docPr", "id"), "1 2 3 4 5");
}

TEST(ComparerFixups, ShapeIdsAndTheirReferences) {
  struct Case {
    const char* name;
    std::string body;
    // Each holds the values() string expected after the pass; an empty one means the body has no
    // such element.
    std::string shape_ids, ole_ids, control_ids;
  };
  // In the second row both shapes are called "a" yet their references must become 1 and 2, so a
  // single map from old to new id would not do: it would send both to the same shape. The third
  // row needs a wider lookup, because the object holding the reference has no shape of its own. A
  // reference that matches nothing, "zz", is left as it was.
  const std::vector<Case> cases = {
      {"OLE object beside its shape",
       "<w:p><w:r><w:object><v:shape id=\"s7\"/><o:OLEObject ShapeID=\"s7\"/></w:object></w:r></w:p>", "1", "1", ""},
      {"shapes renumbered in order, each reference follows its own",
       "<w:p><w:r><w:object><v:shape id=\"a\"/><o:OLEObject ShapeID=\"a\"/></w:object></w:r></w:p>"
       "<w:p><w:r><w:object><v:shape id=\"a\"/><o:OLEObject ShapeID=\"a\"/></w:object></w:r></w:p>",
       "1 2", "1 2", ""},
      {"a reference elsewhere follows the shape it names",
       "<w:p><w:r><w:object><v:shape id=\"s7\"/></w:object></w:r><w:r><w:object><o:OLEObject ShapeID=\"s7\"/>"
       "</w:object></w:r></w:p>",
       "1", "1", ""},
      {"a reference to no shape keeps its value",
       "<w:p><w:r><w:object><v:shape id=\"s1\"/><o:OLEObject ShapeID=\"zz\"/></w:object></w:r></w:p>", "1", "zz", ""},
      {"control shape ids follow too",
       "<w:p><w:r><w:object><v:shape id=\"c1\"/><w:control w:shapeid=\"c1\"/></w:object></w:r></w:p>"
       "<w:p><w:r><w:object><v:shape id=\"c2\"/><w:control w:shapeid=\"c2\"/></w:object></w:r></w:p>",
       "1 2", "", "1 2"},
      {"shape without id gets one", "<w:p><w:r><w:pict><v:shape/></w:pict></w:r></w:p>", "1", "", ""},
  };
  for (const auto& c : cases) {
    xmllinq::Dom dom;
    // A new Dom and body for each row, so numbering is checked from 1 every time.
    const auto body = parse_body(dom, c.body);
    fx::fix_up_shape_ids(dom, body);
    EXPECT_EQ(values(dom, body, "shape", "id"), c.shape_ids) << c.name;
    EXPECT_EQ(values(dom, body, "OLEObject", "ShapeID"), c.ole_ids) << c.name;
    EXPECT_EQ(values(dom, body, "control", "shapeid"), c.control_ids) << c.name;
  }
}

TEST(ComparerFixups, ShapeTypeIdsAndTheirReferences) {
  struct Case {
    const char* name;
    std::string body;
    std::string type_ids, shape_types;
  };
  // A leading # is kept when present and not added when absent: "#t5" becomes "#1" but "t5"
  // becomes "1". Where the same id is declared twice, a reference goes with the nearest
  // declaration before it, giving "#1 #1 #2 #2"; a map filled in advance would point all four at
  // one shape type.
  const std::vector<Case> cases = {
      {"type beside its shape type", pict("<v:shapetype id=\"t5\"/><v:shape type=\"#t5\"/>"), "1", "#1"},
      {"bare type", pict("<v:shapetype id=\"t5\"/><v:shape type=\"t5\"/>"), "1", "1"},
      {"a later picture using the shape type declared once",
       pict("<v:shapetype id=\"_x0000_t75\"/><v:shape type=\"#_x0000_t75\"/>") + pict("<v:shape type=\"#_x0000_t75\"/>"),
       "1", "#1 #1"},
      {"each input's own declaration of the same id",
       pict("<v:shapetype id=\"t\"/><v:shape type=\"#t\"/>") + pict("<v:shape type=\"#t\"/>") +
           pict("<v:shapetype id=\"t\"/><v:shape type=\"#t\"/>") + pict("<v:shape type=\"#t\"/>"),
       "1 2", "#1 #1 #2 #2"},
      {"unknown type stays", pict("<v:shapetype id=\"t5\"/><v:shape type=\"#other\"/><v:shape/>"), "1", "#other -"},
  };
  for (const auto& c : cases) {
    xmllinq::Dom dom;
    const auto body = parse_body(dom, c.body);
    fx::fix_up_shape_type_ids(dom, body);
    EXPECT_EQ(values(dom, body, "shapetype", "id"), c.type_ids) << c.name;
    EXPECT_EQ(values(dom, body, "shape", "type"), c.shape_types) << c.name;
  }
  // Each kind counts on its own.
  xmllinq::Dom dom;
  // One element of each kind: with a shared counter, one of the two would end up as 2.
  const auto body = parse_body(dom, pict("<v:shapetype id=\"x\"/><v:shape id=\"y\" type=\"#x\"/>"));
  fx::fix_up_shape_ids(dom, body);
  fx::fix_up_shape_type_ids(dom, body);
  EXPECT_EQ(values(dom, body, "shapetype", "id"), "1");
  EXPECT_EQ(values(dom, body, "shape", "id"), "1");
}

TEST(ComparerFixups, PackageForm) {
  // The XML declaration and the comment are there to be dropped: the rewritten part is expected to
  // begin directly with its root element.
  const std::string doc = std::string("<?xml version=\"1.0\"?><!-- c --><w:document") +
                          std::string(comparer_test::NS_DECLS) +
                          "><w:body><w:p><w:r><w:drawing><wp:inline><wp:docPr id=\"7\"/></wp:inline></w:drawing>"
                          "</w:r></w:p></w:body></w:document>";
  auto entries = testzip::minimal_docx();
  for (auto& e : entries)
    if (e.name == "word/document.xml") e.data = doc;
  // Carries the same id as the drawing, to show that a part other than the main document keeps its
  // text.
  entries.emplace_back("word/other.xml", "<x id=\"7\"/>");
  const auto out = fx::fix_up_drawing_ids_in_package(testzip::build(entries));
  // Has to be an ASSERT, since the result is dereferenced just below.
  ASSERT_TRUE(out) << out.error().display();
  const auto pkg = opc::PartFs::open(*out);
  ASSERT_TRUE(pkg);
  const auto main = *pkg->part_string("word/document.xml");
  EXPECT_TRUE(main.starts_with("<w:document")) << main;
  EXPECT_NE(main.find("id=\"1\""), std::string::npos) << main;
  EXPECT_EQ(*pkg->part_string("word/other.xml"), "<x id=\"7\"/>");

  struct Bad {
    std::string document;  // none: the part is left out
    bool present;
    std::string message;
  };
  // An empty part and an absent part both read "part not found", and only the rest of the message
  // tells them apart.
  const std::vector<Bad> bad = {
      {"", true, "part not found: main document has no root element: word/document.xml"},
      {"", false, "part not found: main document missing: word/document.xml"},
  };
  for (const auto& b : bad) {
    std::vector<testzip::RawEntry> es;
    for (auto& e : testzip::minimal_docx()) {
      if (e.name == "word/document.xml") {
        // Skipping the entry leaves the part out of the archive while the other entries stay, so
        // document is not used for this row.
        if (!b.present) continue;
        e.data = b.document;
      }
      es.push_back(e);
    }
    const auto r = fx::fix_up_drawing_ids_in_package(testzip::build(es));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), b.message);
  }
  // Bytes that are no zip archive must also give a failed result; the wording of that error is not
  // pinned down.
  EXPECT_FALSE(fx::fix_up_drawing_ids_in_package("not a zip"));
}

}  // namespace
