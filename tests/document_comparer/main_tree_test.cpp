// The shared tree of the redline's main part: written back only when edited,
// and finishing an edited tree gives the bytes finishing its written text gives.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "comparer/settings.h"
#include "docx_builder.h"
#include "document_comparer/finish.h"
#include "document_comparer/main_tree.h"
#include "namespaces.h"
#include "opc/package.h"
#include "xmllinq/parse.h"
#include "xmllinq/serialize.h"

namespace {

using document_comparer::MainTree;

constexpr const char* MAIN = "word/document.xml";

// The part's text is asked for on both sides of one edit. Before it, the answer must be the part's
// own bytes; after it, asking writes the tree back and clears the edited state. The last steps go
// the other way: the bytes are replaced and the tree has to follow them.
TEST(MainTree, WritesBackOnlyWhatWasEdited) {
  auto package = opc::PartFs::open(doctest_support::build_docx(doctest_support::para("one")));
  ASSERT_TRUE(package);
  const std::string before(*package->part_bytes(MAIN));
  MainTree main(*package, MAIN);
  ASSERT_TRUE(main.root());
  std::string owned;
  EXPECT_EQ(*main.text(owned), before);  // read, not edited: the bytes stay
  EXPECT_FALSE(main.is_edited());

  // An edit through the Dom counts without being told.
  const auto p = main.dom().descendants(*main.root(), namespaces::W::p()).front();
  // Nothing calls edited() here, so is_edited() has to notice the new run by itself. The paragraph
  // had one run and now holds two.
  main.dom().add(p, main.dom().new_element(namespaces::W::r()));
  EXPECT_TRUE(main.is_edited());
  const std::string written(*main.text(owned));
  EXPECT_NE(written, before);
  EXPECT_FALSE(main.is_edited());

  // Bytes rewritten outside are read again.
  const auto runs = [&] { return main.dom().descendants(*main.root(), namespaces::W::r()).size(); };
  // The tree already holds what these bytes say, so the count stays at 2; only the second
  // replace(), back to the text with one run, shows that the tree is read anew. The lambda asks
  // for root() at each call, since a node id taken before a replace() need not belong to the tree
  // after it.
  main.replace(written);
  EXPECT_EQ(runs(), 2U);
  main.replace(before);
  EXPECT_EQ(runs(), 1U);
}

// The Strict mark an edit brings into the tree is normalised as it is when
// the tree is written first, wherever the edit puts it.
TEST(MainTree, FinishingAnEditedTreeMatchesFinishingItsText) {
  const std::string docx = doctest_support::build_docx(doctest_support::para("one") + doctest_support::para("two"));
  const comparer::DuzAzizazuvSettings settings;
  const std::string strict = "http://purl.oclc.org/ooxml/wordprocessingml/main";
  using Edit = std::function<void(xmllinq::Dom&, xmllinq::NodeId first, xmllinq::NodeId last)>;
  // The Strict uri goes in turn into an attribute's value, an element's namespace, an attribute's
  // namespace and plain text. With two paragraphs an edit can choose whether it stands early or
  // late in the story.
  const std::vector<std::pair<const char*, Edit>> edits = {
      {"attribute value",
       [&](xmllinq::Dom& dom, xmllinq::NodeId p, xmllinq::NodeId) {
         dom.set_attribute_value(p, xmllinq::XName::get("note", "urn:x"), "see " + strict);
       }},
      {"element namespace",
       [&](xmllinq::Dom& dom, xmllinq::NodeId, xmllinq::NodeId p) {
         dom.add(p, dom.new_element(xmllinq::XName::get("x", strict + "/x")));
       }},
      {"attribute namespace met after a clean one",
       [&](xmllinq::Dom& dom, xmllinq::NodeId first, xmllinq::NodeId last) {
         // The first paragraph gets an attribute in a namespace without the mark, the last one an
         // attribute in a Strict namespace. A search that settled the matter at the first
         // attribute namespace it met would let the second through.
         dom.set_attribute_value(first, xmllinq::XName::get("a", "urn:a-namespace-longer-than-the-mark"), "1");
         dom.set_attribute_value(last, xmllinq::XName::get("a", strict + "/y"), "1");
       }},
      {"text", [&](xmllinq::Dom& dom, xmllinq::NodeId, xmllinq::NodeId p) { dom.add_text(p, strict); }},
  };
  for (const auto& [name, edit] : edits) {
    SCOPED_TRACE(name);
    std::string results[2];
    // The bool is also the index into results: 0 holds what finishing the edited tree gives, 1
    // what finishing the text already written gives. Both rounds open the packages afresh from the
    // same bytes, so nothing carries over.
    for (const bool write_first : {false, true}) {
      auto redline = opc::PartFs::open(docx);
      const auto original = opc::PartFs::open(docx);
      ASSERT_TRUE(redline && original);
      MainTree main(*redline, MAIN);
      const auto paragraphs = main.dom().descendants(*main.root(), namespaces::W::p());
      edit(main.dom(), paragraphs.front(), paragraphs.back());
      main.edited();
      // Puts the edited text into the part before finishing starts. In the other round the edit is
      // known to the tree alone when finishing begins.
      if (write_first) main.write();
      document_comparer::finish_redline_parts(main, *original, settings, std::nullopt);
      // Read from the package and not from the tree, so finishing must also have left the part
      // itself up to date.
      results[write_first] = std::string(*redline->part_bytes(MAIN));
    }
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(results[0].find("purl.oclc.org"), std::string::npos) << results[0];
  }
}

// A tree taken from another Dom is the tree its written text reads back as,
// node for node, whether it is copied or written and parsed; either way the
// part's text is what writing the story gives. Adopted with its whole Dom,
// the same holds, the Dom's other trees stay as they were, and a story
// written and parsed instead is left as it was.
TEST(MainTree, AdoptedTreeIsTheTreeItsTextReadsAs) {
  using xmllinq::Dom;
  using xmllinq::NodeId;
  using xmllinq::XName;
  const std::string w = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
  const std::string mc = "http://schemas.openxmlformats.org/markup-compatibility/2006";
  const std::string w14 = "http://schemas.microsoft.com/office/word/2010/wordml";
  // The start tag is left open, so that a case can add attributes of the root before closing it
  // with ">".
  const std::string head = "<w:document xmlns:w=\"" + w + "\" xmlns:mc=\"" + mc + "\" xmlns:w14=\"" + w14 + "\"";
  using Edit = std::function<void(Dom&, NodeId root)>;
  // front() needs a match, so a case may ask only for an element its xml holds.
  const auto first = [](Dom& dom, NodeId root, std::string_view local) {
    return dom.descendants_local(root, local).front();
  };
  struct Case {
    const char* name;
    std::string xml;
    Edit edit;
    // False where the nodes in memory are not those the text reads back as, or where the copy
    // gives up for another reason: "a" beside "b" is written as "ab" and read as one text node,
    // and an empty text is read as none. It is also the value expected of is_edited() after the
    // adoption.
    bool copied = true;  // else written and parsed
  };
  const std::vector<Case> cases = {
      {"declarations out of order, a prefix list, a repeated declaration below",
       head + " mc:Ignorable=\"w14\" w14:a=\"1\"><w:body><w:p><w:pPr xmlns:w=\"" + w +
           "\"><w:jc w:val=\"left\"/></w:pPr><w:r><w:t xml:space=\"preserve\"> a </w:t></w:r></w:p></w:body>"
           "</w:document>",
       nullptr},
      {"names in namespaces nothing declares, an element in none under a default",
       head + "><w:body><w:p/></w:body></w:document>",
       [](Dom& dom, NodeId root) {
         const NodeId body = dom.elements(root).front();
         const NodeId x = dom.new_element(XName::get("x", "urn:one"));
         // Two attributes of one element share a namespace that has no declaration, and the
         // element stands in another such namespace. The adopted tree must end up with the
         // declarations that writing makes up for them, as the attributes are compared one by one
         // below.
         dom.set_attribute_value(x, XName::get("a", "urn:two"), "v");
         dom.set_attribute_value(x, XName::get("b", "urn:two"), "v");
         dom.add(x, dom.new_element(XName::get("y", "urn:one")));
         dom.add(body, x);
         dom.add(body, dom.new_element(XName::get("x", "urn:three")));
         const NodeId d = dom.new_element(XName::get("d", "urn:four"));
         dom.set_attribute_value(d, XName::get("xmlns", ""), "urn:four");
         // The child is in no namespace while its parent declares urn:four as the default. Its
         // text needs xmlns="" or it would read back as an element of urn:four.
         dom.add(d, dom.new_element(XName::get("plain", "")));
         dom.add(body, d);
       }},
      {"a prefix list naming a prefix bound to another uri below",
       head + "><w:body><w:p mc:Ignorable=\"w14 q\"/></w:body></w:document>",
       [&](Dom& dom, NodeId root) {
         // The parsed text lists q without declaring it. The edit declares it on the paragraph
         // with the uri that w14 has at the root, so both listed prefixes lead to one namespace
         // there.
         dom.set_attribute_value(first(dom, root, "p"), XName::get("q", xmllinq::XMLNS_NS), w14);
       }},
      {"attributes set after the tree was read", head + "><w:body><w:p><w:r/></w:p></w:body></w:document>",
       [&](Dom& dom, NodeId root) {
         dom.set_attribute_value(first(dom, root, "r"), XName::get("rsidR", w), "00AB");
         dom.set_attribute_value(first(dom, root, "r"), XName::get("paraId", w14), "1A");
       }},
      // Written and parsed instead: what the copy does not follow.
      {"texts side by side", head + "><w:body><w:p><w:r><w:t>a</w:t></w:r></w:p></w:body></w:document>",
       [&](Dom& dom, NodeId root) { dom.add_text(first(dom, root, "t"), "b"); }, false},
      {"an empty text", head + "><w:body><w:p><w:r><w:t>a</w:t></w:r></w:p></w:body></w:document>",
       [&](Dom& dom, NodeId root) { dom.add(first(dom, root, "r"), dom.new_text("")); }, false},
      {"a forbidden character", head + "><w:body><w:p><w:r><w:t>a</w:t></w:r></w:p></w:body></w:document>",
       [&](Dom& dom, NodeId root) { dom.set_attribute_value(first(dom, root, "t"), XName::get("x", ""), "a\x01"); }, false},
      {"a comment", head + "><w:body><!-- c --><w:p/></w:body></w:document>", nullptr, false},
      {"a name with a colon", head + "><w:body><w:p/></w:body></w:document>",
       [&](Dom& dom, NodeId root) { dom.add(first(dom, root, "p"), dom.new_element(XName::get("a:b", w))); }, false},
      {"a prefix list with two spaces", head + " mc:Ignorable=\"w14  w15\"><w:body/></w:document>", nullptr, false},
  };
  // A second tree in the same Dom, used to see that adopting the story with its whole Dom leaves
  // the neighbours alone.
  const std::string note_xml = head + "><w:footnote w:id=\"1\"><w:p><w:r><w:t>n</w:t></w:r></w:p></w:footnote>"
                                       "</w:document>";
  for (const Case& c : cases) {
    for (const bool whole : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (whole ? ", adopted whole" : ", copied"));
      Dom from;
      const NodeId story = *from.root(xmllinq::parse::parse_xdocument(from, c.xml));
      const NodeId note = *from.root(xmllinq::parse::parse_xdocument(from, note_xml));
      const std::string note_text = xmllinq::serialize::serialize_element(from, note);
      if (c.edit) c.edit(from, story);
      // Taken after the edit but before the adoption: in the whole round the Dom is moved into
      // main, and from must not be read after that.
      const std::string text = xmllinq::serialize::serialize_element(from, story);
      Dom expected;
      const NodeId read = *expected.root(xmllinq::parse::parse_xdocument(expected, text));

      auto package = opc::PartFs::open(doctest_support::build_docx(doctest_support::para("one")));
      ASSERT_TRUE(package);
      MainTree main(*package, MAIN);
      if (whole) {
        main.adopt(std::move(from), story);
        if (!c.copied) {
          // Node ids stay good across the move, so story can be looked up in main.dom() even when
          // root() answers with a tree parsed from the text.
          EXPECT_EQ(xmllinq::serialize::serialize_element(main.dom(), story), text);
        }
      } else {
        main.adopt(from, story);
      }
      EXPECT_EQ(main.is_edited(), c.copied);  // a copy leaves the part's bytes to write
      const auto root = main.root();
      ASSERT_TRUE(root);
      // Both lists start with the root because the walk adds only what lies below it. Node i of
      // one then answers to node i of the other, and the size check keeps want[i] in range.
      std::vector<NodeId> got{*root}, want{read};
      main.dom().walk_descendant_nodes(*root, got);
      expected.walk_descendant_nodes(read, want);
      ASSERT_EQ(got.size(), want.size());
      for (std::size_t i = 0; i < got.size(); ++i) {
        const auto& a = main.dom().node(got[i]);
        const auto& b = expected.node(want[i]);
        ASSERT_EQ(a.kind(), b.kind()) << i;
        if (!a.is_element()) {
          EXPECT_EQ(a.text(), b.text()) << i;
          continue;
        }
        EXPECT_TRUE(a.name().eq(b.name())) << i;
        ASSERT_EQ(a.attributes().size(), b.attributes().size()) << i;
        // Attributes are matched by position, so their order has to agree as well as their names
        // and values.
        for (std::size_t k = 0; k < a.attributes().size(); ++k) {
          EXPECT_TRUE(a.attributes()[k].name().eq(b.attributes()[k].name())) << i << " " << k;
          EXPECT_EQ(a.attributes()[k].value(), b.attributes()[k].value()) << i << " " << k;
        }
      }
      std::string owned;
      // Held against the written form of the tree that was read back, so the text must be stable
      // over one more reading and writing.
      EXPECT_EQ(*main.text(owned), xmllinq::serialize::serialize_element(expected, read));
      if (whole) {
        EXPECT_EQ(xmllinq::serialize::serialize_element(main.dom(), note), note_text);
      }
    }
  }
}

}  // namespace
