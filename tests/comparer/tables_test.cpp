/*
 * Pins the comparer's fixed name tables: how many names each set holds, the order of the lists
 * behind them, and lookup by namespace plus local name. The lists are plain specs, and the sets
 * hold the names used for lookup, so one test walks each list and asks the matching set for every
 * entry. A last test covers the recursion table, whose entries may carry child names to skip. A
 * deliberate change to a table needs the same change in the numbers and lists here.
 */
#include "comparer/tables.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "namespaces.h"

namespace {

using comparer::tables::NameSpec;
using comparer::tables::Ns;

// Keeps only the local names, so two lists that differ just in namespace would look equal. The
// separate checks on ns make up for this at a few places.
std::vector<std::string> locals(std::span<const NameSpec> list) {
  std::vector<std::string> out;
  for (const auto& n : list) out.emplace_back(n.local);
  return out;
}

TEST(ComparerTables, SetSizesAndListOrderArePinned) {
  using namespace comparer::tables;
  // These are sizes of the sets, not of the lists. A name listed twice is stored once, so a
  // repeated entry would make the set smaller than its list.
  EXPECT_EQ(INVALID_ELEMENTS().size(), 11u);
  EXPECT_EQ(ALLOWABLE_RUN_CHILDREN().size(), 21u);
  EXPECT_EQ(ELEMENTS_TO_THROW_AWAY().size(), 18u);
  EXPECT_EQ(WORD_BREAK_ELEMENTS().size(), 24u);
  EXPECT_EQ(COMPARISON_GROUPING_ELEMENTS().size(), 5u);
  EXPECT_EQ(ELEMENTS_TO_HAVE_SHA1().size(), 7u);
  EXPECT_EQ(ATTRIBUTES_TO_TRIM_WHEN_CLONING().size(), 6u);
  EXPECT_EQ(S_RELATIONSHIP_ATTRIBUTE_NAMES().size(), 9u);
  EXPECT_EQ(S_ELEMENTS_WITH_RELATIONSHIP_IDS().size(), 30u);

  EXPECT_EQ(locals(INVALID_ELEMENTS_LIST),
            (std::vector<std::string>{"altChunk", "customXml", "customXmlDelRangeStart",
                                      "customXmlDelRangeEnd", "customXmlInsRangeStart",
                                      "customXmlInsRangeEnd", "customXmlMoveFromRangeStart",
                                      "customXmlMoveFromRangeEnd", "customXmlMoveToRangeStart",
                                      "customXmlMoveToRangeEnd", "subDoc"}));
  EXPECT_EQ(locals(ALLOWABLE_RUN_CHILDREN_LIST),
            (std::vector<std::string>{"br", "drawing", "cr", "dayLong", "dayShort",
                                      "footnoteReference", "endnoteReference", "monthLong",
                                      "monthShort", "noBreakHyphen", "pgNum", "ptab",
                                      "softHyphen", "sym", "tab", "yearLong", "yearShort",
                                      "oMathPara", "oMath", "fldChar", "instrText"}));
  // Index 17 is oMathPara, the first entry after yearShort, and it belongs to the math namespace.
  EXPECT_EQ(ALLOWABLE_RUN_CHILDREN_LIST[17].ns, Ns::M);
  EXPECT_EQ(locals(ELEMENTS_TO_THROW_AWAY_LIST),
            (std::vector<std::string>{"bookmarkStart", "bookmarkEnd", "commentRangeStart",
                                      "commentRangeEnd", "lastRenderedPageBreak", "proofErr",
                                      "tblPr", "sectPr", "permEnd", "permStart", "footnoteRef",
                                      "endnoteRef", "separator", "continuationSeparator",
                                      "moveFromRangeStart", "moveFromRangeEnd",
                                      "moveToRangeStart", "moveToRangeEnd"}));
  EXPECT_EQ(locals(WORD_BREAK_ELEMENTS_LIST),
            (std::vector<std::string>{"pPr", "tab", "br", "continuationSeparator", "cr",
                                      "dayLong", "dayShort", "drawing", "pict", "endnoteRef",
                                      "footnoteRef", "monthLong", "monthShort", "noBreakHyphen",
                                      "object", "ptab", "separator", "sym", "yearLong",
                                      "yearShort", "oMathPara", "oMath", "footnoteReference",
                                      "endnoteReference"}));
  EXPECT_EQ(locals(COMPARISON_GROUPING_ELEMENTS_LIST),
            (std::vector<std::string>{"p", "tbl", "tr", "tc", "txbxContent"}));
  EXPECT_EQ(locals(ELEMENTS_TO_HAVE_SHA1_LIST),
            (std::vector<std::string>{"p", "tbl", "tr", "tc", "drawing", "pict", "txbxContent"}));
  EXPECT_EQ(locals(ATTRIBUTES_TO_TRIM_WHEN_CLONING_LIST),
            (std::vector<std::string>{"anchorId", "editId", "ObjectID", "ShapeID", "id", "type"}));
  EXPECT_EQ(locals(S_RELATIONSHIP_ATTRIBUTE_NAMES_LIST),
            (std::vector<std::string>{"embed", "link", "id", "cs", "dm", "lo", "qs", "href",
                                      "pict"}));
  // This list is checked only at its first, eighth and last entries; the size of 30 above is
  // checked on the set.
  const auto rel_elements = locals(S_ELEMENTS_WITH_RELATIONSHIP_IDS_LIST);
  EXPECT_EQ(rel_elements.front(), "blip");
  EXPECT_EQ(rel_elements[7], "OLEObject");
  EXPECT_EQ(rel_elements.back(), "toolbarData");
  EXPECT_EQ(S_ELEMENTS_WITH_RELATIONSHIP_IDS_LIST.back().ns, Ns::Wne);
}

TEST(ComparerTables, MembershipIsByQualifiedName) {
  using namespace comparer::tables;
  const auto w = [](std::string_view l) { return namespaces::W::name(l); };
  EXPECT_TRUE(ALLOWABLE_RUN_CHILDREN().contains(w("tab")));
  // The same local name in the VML namespace, or in none, must not match: a set that looked at
  // local names alone would pass the line before and fail here.
  EXPECT_FALSE(ALLOWABLE_RUN_CHILDREN().contains(namespaces::VML::name("tab")));
  EXPECT_FALSE(ALLOWABLE_RUN_CHILDREN().contains(xmllinq::XName::get("tab", "")));
  EXPECT_TRUE(ALLOWABLE_RUN_CHILDREN().contains(namespaces::M::name("oMath")));
  // The id to trim has no namespace. Matching w:id as well would confuse two different attributes.
  EXPECT_TRUE(ATTRIBUTES_TO_TRIM_WHEN_CLONING().contains(xmllinq::XName::get("id", "")));
  EXPECT_FALSE(ATTRIBUTES_TO_TRIM_WHEN_CLONING().contains(w("id")));
  // w:delInstrText is in no table.
  for (const auto* s : {&INVALID_ELEMENTS(), &ALLOWABLE_RUN_CHILDREN(), &ELEMENTS_TO_THROW_AWAY(),
                        &WORD_BREAK_ELEMENTS(), &COMPARISON_GROUPING_ELEMENTS(),
                        &ELEMENTS_TO_HAVE_SHA1()})
    EXPECT_FALSE(s->contains(w("delInstrText")));
  // Note separators are thrown away and also listed as word breaks.
  EXPECT_TRUE(ELEMENTS_TO_THROW_AWAY().contains(w("separator")));
  // The two sets overlap on purpose here, so a name found in one must not be taken as absent from
  // the other.
  EXPECT_TRUE(WORD_BREAK_ELEMENTS().contains(w("separator")));
}

TEST(ComparerTables, EveryListedNameIsFoundWhereverItWasMade) {
  using namespace comparer::tables;
  // Pairs each list with its set. Calling the accessors here means the sets are obtained on this
  // thread before the second one starts, which then only looks names up.
  const std::vector<std::pair<std::span<const NameSpec>, const NameSet*>> tables = {
      {INVALID_ELEMENTS_LIST, &INVALID_ELEMENTS()},
      {ALLOWABLE_RUN_CHILDREN_LIST, &ALLOWABLE_RUN_CHILDREN()},
      {ELEMENTS_TO_THROW_AWAY_LIST, &ELEMENTS_TO_THROW_AWAY()},
      {WORD_BREAK_ELEMENTS_LIST, &WORD_BREAK_ELEMENTS()},
      {COMPARISON_GROUPING_ELEMENTS_LIST, &COMPARISON_GROUPING_ELEMENTS()},
      {ELEMENTS_TO_HAVE_SHA1_LIST, &ELEMENTS_TO_HAVE_SHA1()},
      {ATTRIBUTES_TO_TRIM_WHEN_CLONING_LIST, &ATTRIBUTES_TO_TRIM_WHEN_CLONING()},
      {S_RELATIONSHIP_ATTRIBUTE_NAMES_LIST, &S_RELATIONSHIP_ATTRIBUTE_NAMES()},
      {S_ELEMENTS_WITH_RELATIONSHIP_IDS_LIST, &S_ELEMENTS_WITH_RELATIONSHIP_IDS()},
  };
  // Names made on another thread are other instances of the same strings.
  std::thread([&] {
    // The thread captures the tables by reference, so the join must come before they go out of
    // scope. Each name is made inside the thread, so lookup has to work for names created there
    // and not just for those made on the first thread.
    for (const auto& [list, table] : tables) {
      for (const auto& spec : list) {
        EXPECT_TRUE(table->contains(to_xname(spec))) << spec.local;
        std::string near(spec.local);
        // Builds a name that differs only in its last letter: tab becomes tax. A name already
        // ending in x gets y instead, so the result is never the listed name itself.
        near.back() = near.back() == 'x' ? 'y' : 'x';
        bool listed = false;
        // The altered name could be another entry of the same list, which the set would rightly
        // contain. The absence check is therefore skipped if both namespace and local name match
        // an entry.
        for (const auto& other : list) listed = listed || (other.ns == spec.ns && other.local == near);
        if (!listed) {
          EXPECT_FALSE(table->contains(xmllinq::XName::get(near, ns_uri(spec.ns)))) << near;
        }
      }
    }
  }).join();
  // Inserting an equal name again leaves the set unchanged, which the size checks on the tables
  // rely on.
  NameSet twice;
  twice.insert(namespaces::W::name("tab"));
  twice.insert(namespaces::W::name("tab"));
  EXPECT_EQ(twice.size(), 1u);
}

TEST(ComparerTables, RecursionTableOrderAndLookup) {
  using namespace comparer::tables;
  const auto& rec = RECURSION_ELEMENTS();
  // Stops the test on a wrong count; the order is then compared by local name only.
  ASSERT_EQ(rec.size(), 22u);
  std::vector<std::string> order;
  for (const auto& r : rec) order.emplace_back(r.name.local());
  EXPECT_EQ(order, (std::vector<std::string>{"del", "ins", "moveFrom", "moveTo", "tbl", "tr", "tc",
                                             "pict", "group", "shape", "rect", "textbox", "lock",
                                             "txbxContent", "wrap", "sdt", "sdtContent",
                                             "hyperlink", "fldSimple", "shapetype", "smartTag",
                                             "ruby"}));
  // Paragraphs, runs and text have no entry, so callers must expect a null pointer for such names.
  EXPECT_EQ(recursion_info(namespaces::W::p()), nullptr);
  EXPECT_EQ(recursion_info(namespaces::W::r()), nullptr);
  EXPECT_EQ(recursion_info(namespaces::W::t()), nullptr);
  const auto* tbl = recursion_info(namespaces::W::tbl());
  // The pointer, and then the optional list, must be checked before use, because either may be
  // empty; these assertions end the test instead of reading through nothing.
  ASSERT_NE(tbl, nullptr);
  ASSERT_TRUE(tbl->skip_children.has_value());
  std::vector<std::string> skip;
  for (const auto& s : *tbl->skip_children) skip.emplace_back(s.local());
  EXPECT_EQ(skip, (std::vector<std::string>{"tblPr", "tblGrid", "tblPrEx"}));
  const auto* del = recursion_info(namespaces::W::del());
  ASSERT_NE(del, nullptr);
  // An entry with nothing to skip holds no list at all, rather than an empty one.
  EXPECT_FALSE(del->skip_children.has_value());
  const auto* pict = recursion_info(namespaces::W::pict());
  ASSERT_NE(pict, nullptr);
  // Skipped names are qualified too: the first one for pict is the VML shapetype, which also has
  // an entry of its own in the table.
  EXPECT_EQ((*pict->skip_children)[0], namespaces::VML::name("shapetype"));
  // wrap is listed under the Office Word namespace, not the main w one, so the same local name
  // gives null here and an entry in the next check.
  EXPECT_EQ(recursion_info(namespaces::W::name("wrap")), nullptr);
  EXPECT_NE(recursion_info(xmllinq::XName::get("wrap", "urn:schemas-microsoft-com:office:word")),
            nullptr);
}

}  // namespace
