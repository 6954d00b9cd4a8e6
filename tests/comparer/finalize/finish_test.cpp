// Tests of comparer::finalize::story_reading, the two readings the finishing guard
// compares (nesting, move marks, joined paragraphs, rows and closing tables),
// and of the guard itself over a series of passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "comparer/body.h"
#include "comparer/finalize/finish.h"
#include "comparer/finalize/predicates.h"
#include "comparer/state.h"
#include "xmllinq/serialize.h"

namespace {

using Strings = std::vector<std::string>;

struct ReadingCase {
  const char* name;
  std::string body;
  Strings accepted;
  Strings rejected;
};

const std::string DEL_MARK = "<w:pPr><w:rPr><w:del w:id=\"9\"/></w:rPr></w:pPr>";

TEST(StoryReading, ReadsBothSides) {
  const std::vector<ReadingCase> cases = {
      {"nested paragraph keeps its own text",
       "<w:p><w:r><w:t>a</w:t><w:txbxContent><w:p><w:r><w:t>in</w:t></w:r></w:p></w:txbxContent>"
       "<w:t>b</w:t></w:r></w:p>",
       {"ab", "in"},
       {"ab", "in"}},
      {"moves", "<w:p><w:moveFrom><w:r><w:t>x</w:t></w:r></w:moveFrom><w:moveTo><w:r><w:t>y</w:t></w:r></w:moveTo></w:p>",
       {"y"},
       {"x"}},
      {"deleted text", "<w:p><w:del><w:r><w:delText>gone</w:delText></w:r></w:del><w:ins><w:r><w:t>new</w:t></w:r></w:ins></w:p>",
       {"new"},
       {"gone"}},
      {"deleted mark joins the next paragraph",
       "<w:p>" + DEL_MARK + "<w:r><w:t>one</w:t></w:r></w:p><w:p><w:r><w:t>two</w:t></w:r></w:p>",
       {"onetwo"},
       {"one", "two"}},
      {"deleted last mark stays as the last paragraph",
       "<w:p><w:r><w:t>c</w:t></w:r></w:p><w:p>" + DEL_MARK + "</w:p>",
       {"c", ""},
       {"c", ""}},
      {"deleted empty last mark in a closing table goes",
       "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>c</w:t></w:r></w:p><w:p>" + DEL_MARK + "</w:p></w:tc></w:tr></w:tbl>",
       {"c"},
       {"c", ""}},
      {"deleted row",
       "<w:tbl><w:tr><w:trPr><w:del w:id=\"1\"/></w:trPr><w:tc><w:p><w:r><w:t>r</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"
       "<w:p/>",
       {""},
       {"r", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    xmllinq::Dom dom;
    const auto body = comparer_test::parse_body(dom, c.body);
    const auto root = *dom.parent(body);
    EXPECT_EQ(comparer::finalize::story_reading(dom, root, true), c.accepted);
    EXPECT_EQ(comparer::finalize::story_reading(dom, root, false), c.rejected);
  }
}

TEST(StoryReading, ManyElementNamesKeepTheirRoles) {
  // More distinct names than the walk tells apart at once, interleaved with
  // the names it reads, so that names are told again after others.
  std::string body = "<w:p>";
  std::string accepted;
  std::string rejected;
  for (int i = 0; i < 300; ++i) {
    const std::string n = std::to_string(i);
    body += "<w:e" + n + "/><w:ins><w:r><w:t>i" + n + "</w:t></w:r></w:ins><w:f" + n + "><w:r><w:t>k" + n +
            "</w:t></w:r></w:f" + n + "><w:del><w:r><w:delText>d" + n + "</w:delText></w:r></w:del>";
    accepted += "i" + n + "k" + n;
    rejected += "k" + n + "d" + n;
  }
  body += "</w:p><w:p><w:r><w:t>end</w:t></w:r></w:p>";
  xmllinq::Dom dom;
  const auto body_node = comparer_test::parse_body(dom, body);
  const auto root = *dom.parent(body_node);
  EXPECT_EQ(comparer::finalize::story_reading(dom, root, true), (Strings{accepted, "end"}));
  EXPECT_EQ(comparer::finalize::story_reading(dom, root, false), (Strings{rejected, "end"}));
}

TEST(StoryReading, DeepNestingNeedsNoRecursion) {
  std::string body = "<w:p><w:r><w:t>top</w:t></w:r></w:p>";
  for (int i = 0; i < 20000; ++i) body += "<w:sdt><w:sdtContent>";
  body += "<w:p><w:r><w:t>deep</w:t></w:r></w:p>";
  for (int i = 0; i < 20000; ++i) body += "</w:sdtContent></w:sdt>";
  xmllinq::Dom dom;
  const auto body_node = comparer_test::parse_body(dom, body);
  const auto root = *dom.parent(body_node);
  EXPECT_EQ(comparer::finalize::story_reading(dom, root, true), (Strings{"top", "deep"}));
}

}  // namespace

namespace {

// The finishing guard backs a story's body up as a detached copy and writes
// the copy out only to undo a pass: the copy's text must be the body's.
TEST(GuardBackup, CopyIsWrittenAsTheBody) {
  const std::vector<std::string> bodies = {
      "<w:p><w:r><w:t xml:space=\"preserve\"> a &amp; b &lt;c&gt; </w:t></w:r></w:p>",
      "<w:p><w:pPr><w:rPr><w:del w:id=\"1\" w:author=\"x &quot;y&quot;\"/></w:rPr></w:pPr>"
      "<w:ins w:id=\"2\"><w:r><w:t>\xC3\xA9t\xC3\xA9</w:t></w:r></w:ins></w:p>",
      "<w:p><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:drawing><wp:inline><a:graphic/></wp:inline>"
      "</w:drawing></mc:Choice><mc:Fallback><w:pict><v:shape o:spid=\"_x0000_s1\"/></w:pict></mc:Fallback>"
      "</mc:AlternateContent></w:p>",
      "<w:p xmlns:x=\"urn:other\"><x:thing x:a=\"1\"/><!-- note --><?pi data?></w:p><w:sectPr/>",
      "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>cell</w:t></w:r></w:p></w:tc></w:tr></w:tbl><w:p/>",
  };
  for (const auto& inner : bodies) {
    SCOPED_TRACE(inner);
    xmllinq::Dom dom;
    const auto body = comparer_test::parse_body(dom, inner);
    // Edits of the kinds passes make: texts split, set and appended,
    // attributes and elements of a namespace declared nowhere.
    const auto first = dom.children(body)[0];
    dom.add_text(first, "\ttab\r\nline");
    dom.add_text(first, "next");
    dom.set_attribute_value(first, xmllinq::XName::get("extra", "urn:undeclared"), "v\"1\"");
    dom.add(body, dom.new_element(xmllinq::XName::get("late", "urn:undeclared")));
    const std::string text = xmllinq::serialize::serialize_element(dom, body);
    EXPECT_EQ(xmllinq::serialize::serialize_element(dom, dom.clone_subtree(body)), text);
  }
}

}  // namespace

namespace {

using Pass = std::function<void(xmllinq::Dom&, xmllinq::NodeId)>;

xmllinq::NodeId first_named(const xmllinq::Dom& dom, xmllinq::NodeId root, const xmllinq::XName& name) {
  return dom.descendants(root, name).front();
}

// Passes of the kinds the guard tells apart: markup changed with both
// readings kept, a text changed (the accepted reading moves), and a change
// undone by the pass itself.
const Pass MARK_FIRST = [](xmllinq::Dom& dom, xmllinq::NodeId root) {
  dom.set_attribute_value(first_named(dom, root, namespaces::W::p()), namespaces::W::name("rsidR"), "00AA");
};
const Pass MARK_LAST = [](xmllinq::Dom& dom, xmllinq::NodeId root) {
  const auto ps = dom.descendants(root, namespaces::W::p());
  dom.set_attribute_value(ps.back(), namespaces::W::name("rsidP"), "00BB");
};
const Pass RETEXT = [](xmllinq::Dom& dom, xmllinq::NodeId root) {
  const auto t = first_named(dom, root, namespaces::W::t());
  dom.add_text(t, "X");
};
// The last paragraph taken out, changed while out (its text, or only an
// attribute) and put back: the guard must not read it as it stood before.
const Pass RETEXT_WHILE_OUT = [](xmllinq::Dom& dom, xmllinq::NodeId root) {
  const auto body = *dom.element(root, namespaces::W::body());
  const auto last = dom.elements(body, namespaces::W::p()).back();
  dom.remove(last);
  dom.add_text(dom.descendants(last, namespaces::W::t()).front(), "X");
  dom.add(body, last);
};
const Pass MARK_WHILE_OUT = [](xmllinq::Dom& dom, xmllinq::NodeId root) {
  const auto body = *dom.element(root, namespaces::W::body());
  const auto last = dom.elements(body, namespaces::W::p()).back();
  dom.remove(last);
  dom.set_attribute_value(last, namespaces::W::name("rsidP"), "00BB");
  dom.add(body, last);
};
// The insertion of the last paragraph moved into the first: both readings
// change, in two paragraphs.
const Pass MOVE_INSERTION = [](xmllinq::Dom& dom, xmllinq::NodeId root) {
  const auto ins = dom.descendants(root, namespaces::W::ins()).front();
  dom.remove(ins);
  dom.add(first_named(dom, root, namespaces::W::p()), ins);
};
// The last paragraph moved whole before the first, which is then marked:
// the readings' order changes, and the moved paragraph itself does not.
const Pass MOVE_LAST_FIRST = [](xmllinq::Dom& dom, xmllinq::NodeId root) {
  const auto body = *dom.element(root, namespaces::W::body());
  const auto ps = dom.elements(body, namespaces::W::p());
  dom.remove(ps.back());
  dom.add_first(body, ps.back());
  dom.set_attribute_value(ps.front(), namespaces::W::name("rsidR"), "00AA");
};
const Pass SELF_UNDONE = [](xmllinq::Dom& dom, xmllinq::NodeId root) {
  const auto body = *dom.element(root, namespaces::W::body());
  const auto extra = dom.new_element(namespaces::W::p());
  dom.add(body, extra);
  dom.remove(extra);
};

// One guard over a series of passes: each pass that changes a reading is
// undone to the story as the passes before it left it, kept passes stay,
// whether or not the inputs' paragraphs are known.
TEST(FinishingGuard, UndoesToTheStoryTheKeptPassesLeft) {
  const std::string p1 = "<w:p><w:r><w:t>one</w:t></w:r></w:p>";
  const std::string p2 =
      "<w:p><w:ins w:id=\"1\"><w:r><w:t>two</w:t></w:r></w:ins><w:del w:id=\"2\"><w:r><w:delText>old</w:delText>"
      "</w:r></w:del></w:p>";
  const std::string p1_marked = "<w:p w:rsidR=\"00AA\"><w:r><w:t>one</w:t></w:r></w:p>";
  const std::string p2_marked =
      "<w:p w:rsidP=\"00BB\"><w:ins w:id=\"1\"><w:r><w:t>two</w:t></w:r></w:ins><w:del w:id=\"2\"><w:r>"
      "<w:delText>old</w:delText></w:r></w:del></w:p>";
  struct Case {
    const char* name;
    std::vector<Pass> passes;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a changed text is undone", {RETEXT}, p1 + p2},
      {"kept markup, then a changed text", {MARK_FIRST, RETEXT}, p1_marked + p2},
      {"two kept passes in a row, then a changed text", {MARK_FIRST, MARK_LAST, RETEXT}, p1_marked + p2_marked},
      {"a pass undoing itself between", {MARK_FIRST, SELF_UNDONE, RETEXT, MARK_LAST}, p1_marked + p2_marked},
      {"changed texts one after another", {RETEXT, MARK_FIRST, RETEXT, RETEXT, MARK_LAST, RETEXT},
       p1_marked + p2_marked},
      {"a text changed while its paragraph was out", {MARK_FIRST, RETEXT_WHILE_OUT}, p1_marked + p2},
      {"markup changed while its paragraph was out", {MARK_FIRST, MARK_WHILE_OUT, RETEXT}, p1_marked + p2_marked},
      {"content moved between paragraphs, after kept passes", {MARK_LAST, MARK_FIRST, MOVE_INSERTION},
       p1_marked + p2_marked},
      {"a paragraph moved whole, after kept markup", {MARK_LAST, MOVE_LAST_FIRST}, p1 + p2_marked},
  };
  // Each case also runs with the Dom telling its changes node by node, as
  // in the finishing stage, where the guard reads again only the blocks
  // that changed.
  for (const bool logged : {false, true}) {
    for (const bool known : {true, false}) {
      for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (known ? " (readings known)" : " (readings unknown)") +
                     (logged ? " (changes logged)" : ""));
        xmllinq::Dom dom;
        const auto body = comparer_test::parse_body(dom, p1 + p2);
        const auto root = *dom.parent(body);
        std::optional<comparer::finalize::RevisionKindScope> scope;
        if (logged) scope.emplace(dom);
        comparer::BodyState st;
        st.readings_known = known;
        if (known) {
          st.original_paragraphs = comparer::finalize::story_reading(dom, root, false);
          st.modified_paragraphs = comparer::finalize::story_reading(dom, root, true);
        }
        comparer::finalize::run_guarded_passes(dom, root, st, c.passes);
        xmllinq::Dom want_dom;
        const auto want = comparer_test::parse_body(want_dom, c.expected);
        const auto now = *dom.element(root, namespaces::W::body());
        EXPECT_EQ(xmllinq::serialize::serialize_element(dom, now),
                  xmllinq::serialize::serialize_element(want_dom, want));
      }
    }
  }
}

// A story of many blocks is read half on a second core, where there is one,
// when the guard first reads it: the guard keeps and undoes the same
// passes, to the same bytes, whatever the threads.
TEST(FinishingGuard, SameVerdictsWhateverTheThreads) {
  // Paragraphs with insertions and deletions, tables and a text box among
  // plain ones; the marked paragraph where mark names it.
  const auto story = [](int marked) {
    std::string out;
    for (int i = 0; i < 1500; ++i) {
      const std::string n = std::to_string(i);
      const std::string attr = i == marked ? " w:rsidP=\"00BB\"" : "";
      if (i % 7 == 3) {
        out += "<w:p" + attr + "><w:r><w:t>kept " + n + " </w:t></w:r><w:ins w:id=\"" + n +
               "\"><w:r><w:t>added</w:t></w:r></w:ins><w:del w:id=\"" + n + "\"><w:r><w:delText>gone " + n +
               "</w:delText></w:r></w:del></w:p>";
      } else if (i % 50 == 10) {
        out += "<w:tbl><w:tr><w:tc><w:p" + attr + "><w:r><w:t>cell " + n +
               "</w:t></w:r></w:p></w:tc></w:tr></w:tbl>";
      } else if (i % 97 == 5) {
        out += "<w:p" + attr + "><w:r><w:t>box </w:t><w:txbxContent><w:p><w:r><w:t>inside " + n +
               "</w:t></w:r></w:p></w:txbxContent></w:r></w:p>";
      } else {
        out += "<w:p" + attr + "><w:r><w:t>Paragraph " + n + " of the story.</w:t></w:r></w:p>";
      }
    }
    return out;
  };
  const auto nth = [](const xmllinq::Dom& dom, xmllinq::NodeId root, std::size_t k) {
    return dom.descendants(root, namespaces::W::p())[k];
  };
  // A paragraph deep in the story marked (both readings kept), its text
  // changed (the accepted reading moves) and an insertion moved between
  // paragraphs far apart.
  const Pass mark_deep = [&](xmllinq::Dom& dom, xmllinq::NodeId root) {
    const auto body = *dom.element(root, namespaces::W::body());
    dom.set_attribute_value(dom.elements(body, namespaces::W::p())[1100], namespaces::W::name("rsidP"), "00BB");
  };
  const Pass retext_deep = [&](xmllinq::Dom& dom, xmllinq::NodeId root) {
    dom.add_text(dom.descendants(nth(dom, root, 1200), namespaces::W::t()).front(), "X");
  };
  const Pass move_far = [](xmllinq::Dom& dom, xmllinq::NodeId root) {
    const auto inserted = dom.descendants(root, namespaces::W::ins());
    dom.remove(inserted.back());
    dom.add(first_named(dom, root, namespaces::W::p()), inserted.back());
  };
  // The index of the 1100th body paragraph in the story's blocks.
  int marked_block = -1;
  {
    xmllinq::Dom dom;
    const auto body = comparer_test::parse_body(dom, story(-1));
    const auto target = dom.elements(body, namespaces::W::p())[1100];
    const auto blocks = dom.elements(body);
    marked_block = static_cast<int>(std::find(blocks.begin(), blocks.end(), target) - blocks.begin());
  }
  struct Case {
    const char* name;
    std::vector<Pass> passes;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a changed text deep in the story is undone", {retext_deep}, story(-1)},
      {"an insertion moved far is undone", {move_far}, story(-1)},
      {"kept markup deep in the story stays", {mark_deep}, story(marked_block)},
      {"kept markup, then a changed text", {mark_deep, retext_deep}, story(marked_block)},
  };
  const char* was = std::getenv("QRV_THREADS");
  const std::optional<std::string> kept = was ? std::optional<std::string>(was) : std::nullopt;
  for (const bool known : {true, false}) {
    for (const auto& c : cases) {
      std::vector<std::string> answers;
      for (const char* cap : {"1", "2", "4"}) {
        SCOPED_TRACE(std::string(c.name) + (known ? " (readings known)" : " (readings unknown)") + ", threads " + cap);
        setenv("QRV_THREADS", cap, 1);
        xmllinq::Dom dom;
        const auto body = comparer_test::parse_body(dom, story(-1));
        const auto root = *dom.parent(body);
        const comparer::finalize::RevisionKindScope scope(dom);
        comparer::BodyState st;
        st.readings_known = known;
        if (known) {
          st.original_paragraphs = comparer::finalize::story_reading(dom, root, false);
          st.modified_paragraphs = comparer::finalize::story_reading(dom, root, true);
        }
        comparer::finalize::run_guarded_passes(dom, root, st, c.passes);
        xmllinq::Dom want_dom;
        const auto want = comparer_test::parse_body(want_dom, c.expected);
        answers.push_back(xmllinq::serialize::serialize_element(dom, *dom.element(root, namespaces::W::body())));
        EXPECT_EQ(answers.back(), xmllinq::serialize::serialize_element(want_dom, want));
      }
      for (std::size_t k = 1; k < answers.size(); ++k) EXPECT_EQ(answers[k], answers[0]) << c.name << " " << k;
    }
  }
  if (kept) setenv("QRV_THREADS", kept->c_str(), 1);
  else unsetenv("QRV_THREADS");
}

}  // namespace
