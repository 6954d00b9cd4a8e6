// Test support of the reshaping tests: a body comparison run through the
// whole driver and read back as both inputs, by accepting and by rejecting
// every change.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comparer/body.h"
#include "comparer/driver.h"
#include "comparer/finalize/finish.h"
#include "comparer/state.h"
#include "revision_processor/pipeline.h"
#include "revision_processor/rejection.h"
#include "support/compare_read_back.h"
#include "xmllinq/serialize.h"

namespace reshape_test {

using xmllinq::Dom;
using xmllinq::NodeId;
using Settings = comparer::DuzAzizazuvSettings;
using namespaces::W;


using compare_read_back::parse_document;

inline std::vector<std::string> paragraph_texts(const Dom& dom, NodeId root) {
  std::vector<std::string> out;
  for (NodeId p : dom.descendants(root, W::p())) {
    std::string t;
    for (NodeId x : dom.descendants(p, W::t())) t += dom.value_str(x).view();
    out.push_back(t);
  }
  return out;
}

struct Result {
  std::string xml;
  std::vector<std::string> accepted, rejected, original, modified;
};

inline Result run(std::string_view a, std::string_view b) {
  auto r = compare_read_back::run(a, b, Settings::default_settings(), paragraph_texts);
  return {std::move(r.xml), std::move(r.accepted), std::move(r.rejected), std::move(r.original), std::move(r.modified)};
}

inline std::string p(std::string_view text, std::string_view ppr = "") {
  std::string out = "<w:p>";
  if (!ppr.empty()) out += "<w:pPr>" + std::string(ppr) + "</w:pPr>";
  return out + "<w:r><w:t xml:space=\"preserve\">" + std::string(text) + "</w:t></w:r></w:p>";
}

// ---- Paragraph builders of redline stories (their own namespace, as some
// test files keep builders of the same names) ----

namespace redline {

inline constexpr std::string_view REV = " w:author=\"quorvel\" w:id=\"9\" w:date=\"1970-01-01T00:00:00Z\"";

// Paragraph properties whose mark carries a revision of the given kind.
inline std::string mark_ppr(std::string_view kind, std::string_view props = "") {
  return "<w:pPr>" + std::string(props) + "<w:rPr><w:" + std::string(kind) + std::string(REV) + "/></w:rPr></w:pPr>";
}
inline std::string ins_run(std::string_view text) {
  return "<w:ins" + std::string(REV) + "><w:r><w:t xml:space=\"preserve\">" + std::string(text) + "</w:t></w:r></w:ins>";
}
inline std::string del_run(std::string_view text) {
  return "<w:del" + std::string(REV) + "><w:r><w:delText xml:space=\"preserve\">" + std::string(text) +
         "</w:delText></w:r></w:del>";
}
inline std::string plain_run(std::string_view text) {
  return "<w:r><w:t xml:space=\"preserve\">" + std::string(text) + "</w:t></w:r>";
}
// A wholly inserted paragraph.
inline std::string ins(std::string_view text, std::string_view props = "") {
  return "<w:p>" + mark_ppr("ins", props) + ins_run(text) + "</w:p>";
}
// A wholly deleted paragraph.
inline std::string del(std::string_view text, std::string_view props = "") {
  return "<w:p>" + mark_ppr("del", props) + del_run(text) + "</w:p>";
}
// A paragraph of inserted then deleted text; mark "" leaves the mark
// unrevised.
inline std::string mixed(std::string_view inserted, std::string_view deleted, std::string_view props = "",
                         std::string_view mark = "") {
  const std::string ppr = mark.empty() ? (props.empty() ? std::string() : "<w:pPr>" + std::string(props) + "</w:pPr>")
                                       : mark_ppr(mark, props);
  return "<w:p>" + ppr + ins_run(inserted) + del_run(deleted) + "</w:p>";
}
// An empty paragraph whose mark is inserted.
inline std::string empty_ins(std::string_view props = "") { return "<w:p>" + mark_ppr("ins", props) + "</w:p>"; }
// An empty paragraph whose mark is deleted.
inline std::string empty_del(std::string_view props = "") { return "<w:p>" + mark_ppr("del", props) + "</w:p>"; }
// An empty paragraph whose mark was inserted, then deleted: no reading
// holds it.
inline std::string leftover() {
  return "<w:p><w:pPr><w:rPr><w:ins" + std::string(REV) + "/><w:del" + std::string(REV) + "/></w:rPr></w:pPr></w:p>";
}
// A table of one row and one cell per paragraph given; row_mark "ins" or
// "del" marks the row.
inline std::string table(const std::vector<std::string>& cells, std::string_view row_mark = "") {
  std::string out = "<w:tbl><w:tr>";
  if (!row_mark.empty()) out += "<w:trPr><w:" + std::string(row_mark) + std::string(REV) + "/></w:trPr>";
  for (const auto& c : cells) out += "<w:tc>" + c + "</w:tc>";
  return out + "</w:tr></w:tbl>";
}
inline std::string numbering(int level, int id = 3) {
  return "<w:numPr><w:ilvl w:val=\"" + std::to_string(level) + "\"/><w:numId w:val=\"" + std::to_string(id) +
         "\"/></w:numPr>";
}
inline const std::string TEN_WORDS = "one two three four five six seven eight nine ten";

// ---- Tables of single-pass cases ----

using Readings = std::pair<std::vector<std::string>, std::vector<std::string>>;

// Both readings of a story through our accept and reject.
inline Readings readings_of(const std::string& xml) {
  Readings out;
  for (bool accept : {true, false}) {
    Dom d;
    NodeId r = comparer_test::parse_root(d, xml);
    r = accept ? revision_processor::accept_revisions_for_part_content(d, r)
               : revision_processor::reject_revisions_document(d, r);
    (accept ? out.first : out.second) = paragraph_texts(d, r);
  }
  return out;
}

// The paragraphs of a story in document order, inserted, kept and deleted
// text together.
inline std::vector<std::string> all_texts(const Dom& dom, NodeId root) {
  std::vector<std::string> out;
  for (NodeId p : dom.descendants(root, W::p())) {
    std::string t;
    for (NodeId x : dom.descendants(p)) {
      if (!dom.name_is(x, W::t()) && !dom.name_is(x, W::del_text())) continue;
      // Text of nested paragraphs is their own.
      std::optional<NodeId> owner = dom.parent(x);
      while (owner && !dom.name_is(*owner, W::p())) owner = dom.parent(*owner);
      if (owner == p) t += dom.value_str(x).view();
    }
    out.push_back(t);
  }
  return out;
}

}  // namespace redline

// What a firing pass must keep.
enum class Keeps {
  Readings,        // both readings, ours and the finishing guard's
  OurReadings,     // both readings through our accept and reject only
  GuardReadings,   // both readings of the finishing guard only
  Nothing,         // a service that changes revisions on purpose
};

using PassFn = std::function<void(Dom&, NodeId)>;

struct PassRow {
  const char* name;
  std::string body;  // body content; a whole root element when it opens with "<w:hdr"
  bool acts;
  std::vector<std::string> expected = {};  // fragments of the changed story, in order
  std::vector<std::string> order = {};     // paragraph texts (all sides) after the pass
};

inline NodeId parse_row(Dom& dom, const std::string& body) {
  if (body.starts_with("<w:hdr")) {
    std::string text = "<w:hdr" + std::string(comparer_test::NS_DECLS) + body.substr(6);
    return comparer_test::parse_root(dom, text);
  }
  return parse_document(dom, body + "<w:sectPr/>");
}

// Runs the pass on each row's story: a firing row changes the story and
// keeps what the pass must keep (an edit that keeps the guard's readings
// stands after the guard); a refusing row leaves the story byte-identical.
inline void check_rows(const PassFn& pass, const std::vector<PassRow>& rows, Keeps keeps = Keeps::Readings) {
  for (const auto& c : rows) {
    SCOPED_TRACE(c.name);
    Dom dom;
    const NodeId root = parse_row(dom, c.body);
    const std::string before = xmllinq::serialize::serialize_element(dom, root);
    const auto guard_before = std::make_pair(comparer::finalize::story_reading(dom, root, true),
                                             comparer::finalize::story_reading(dom, root, false));
    pass(dom, root);
    const std::string after = xmllinq::serialize::serialize_element(dom, root);
    if (!c.acts) {
      EXPECT_EQ(after, before);
      continue;
    }
    EXPECT_NE(after, before);
    if (keeps == Keeps::Readings || keeps == Keeps::OurReadings) {
      EXPECT_EQ(redline::readings_of(after), redline::readings_of(before)) << after;
    }
    if (keeps == Keeps::Readings || keeps == Keeps::GuardReadings) {
      EXPECT_EQ(comparer::finalize::story_reading(dom, root, true), guard_before.first) << after;
      EXPECT_EQ(comparer::finalize::story_reading(dom, root, false), guard_before.second) << after;
    }
    std::size_t at = 0;
    for (const auto& fragment : c.expected) {
      const auto found = after.find(fragment, at);
      ASSERT_NE(found, std::string::npos) << "missing " << fragment << " in " << after;
      at = found + fragment.size();
    }
    if (!c.order.empty()) {
      EXPECT_EQ(redline::all_texts(dom, root), c.order) << after;
    }
  }
}

// ---- Tables of whole-driver cases ----

struct DriverRow {
  const char* name;
  std::string original, modified;       // body contents, w:sectPr appended
  std::vector<std::string> expected;    // fragments of the redline body, in order
};

// Each row's redline reads as the modified body when accepted and as the
// original when rejected, and shows the expected fragments.
inline void check_driver_rows(const std::vector<DriverRow>& rows) {
  for (const auto& c : rows) {
    SCOPED_TRACE(c.name);
    const auto r = run(c.original + "<w:sectPr/>", c.modified + "<w:sectPr/>");
    EXPECT_EQ(r.accepted, r.modified) << r.xml;
    EXPECT_EQ(r.rejected, r.original) << r.xml;
    const auto at0 = r.xml.find("<w:body>");
    const std::string body = at0 == std::string::npos ? r.xml : r.xml.substr(at0);
    std::size_t at = 0;
    for (const auto& fragment : c.expected) {
      const auto found = body.find(fragment, at);
      ASSERT_NE(found, std::string::npos) << "missing " << fragment << " in " << body;
      at = found + fragment.size();
    }
  }
}

// ---- Tables of whole-driver cases per pass ----

// The redline body without revision attributes (author, date, id) and
// preserved-space markers, up to its section properties.
inline std::string plain_body(const std::string& xml) {
  std::string out;
  const auto at = xml.find("<w:body>");
  std::string_view rest = at == std::string::npos ? std::string_view(xml) : std::string_view(xml).substr(at);
  rest = rest.substr(0, rest.find("<w:sectPr>"));
  for (std::size_t i = 0; i < rest.size();) {
    bool skipped = false;
    for (std::string_view attr : {" w:author=\"", " w:date=\"", " w:id=\"", " xml:space=\"", " xmlns:w=\""}) {
      if (rest.compare(i, attr.size(), attr) != 0) continue;
      i = rest.find('"', i + attr.size()) + 1;
      skipped = true;
      break;
    }
    if (!skipped) out += rest[i++];
  }
  return out;
}

struct PartRow {
  const char* name;
  std::string original, modified;  // body contents, w:sectPr appended
  bool fires;
  std::vector<std::string> shows = {};  // fragments of the plain body, in order
};

// Each row's redline reads as the modified body when accepted and as the
// original when rejected, and shows its fragments (for a firing row, the
// pass's edit standing after the guard). On a refusing row's redline the
// pass changes nothing.
inline void check_part_rows(const PassFn& pass, const std::vector<PartRow>& rows) {
  for (const auto& c : rows) {
    SCOPED_TRACE(c.name);
    const auto r = run(c.original + "<w:sectPr/>", c.modified + "<w:sectPr/>");
    EXPECT_EQ(r.accepted, r.modified) << r.xml;
    EXPECT_EQ(r.rejected, r.original) << r.xml;
    const std::string body = plain_body(r.xml);
    std::size_t at = 0;
    for (const auto& fragment : c.shows) {
      const auto found = body.find(fragment, at);
      ASSERT_NE(found, std::string::npos) << "missing " << fragment << " in " << body;
      at = found + fragment.size();
    }
    if (c.fires) continue;
    Dom dom;
    const NodeId root = comparer_test::parse_root(dom, r.xml);
    const std::string before = xmllinq::serialize::serialize_element(dom, root);
    pass(dom, root);
    EXPECT_EQ(xmllinq::serialize::serialize_element(dom, root), before);
  }
}

}  // namespace reshape_test
