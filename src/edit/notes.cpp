/*
 * Adds footnotes to a document's XML tree in two steps linked by note ids.
 * Transaction::add_footnotes gathers the resolved footnote insertions, finds or creates the
 * footnotes story, appends one note per insertion and returns, by paragraph, each position with
 * the id its note got. place_reference is the other half: given a paragraph, an offset and an id,
 * it inserts the run that points at the note. add_footnotes does not place references itself, so a
 * returned pair still needs that second step.
 */
#include "edit/notes.h"

#include <limits>
#include <map>
#include <vector>

#include "edit/builders.h"
#include "edit/transaction.h"
#include "inspect/project.h"
#include "markdown/package.h"
#include "namespaces.h"
#include "util/stop.h"
#include "xmllinq/parse.h"

namespace edit::notes {

using namespaces::W;
using xmllinq::Dom;
using xmllinq::NodeId;

NodeId reference_rpr(Dom& dom, std::optional<std::string_view> style) {
  const NodeId rpr = dom.new_element(W::r_pr());
  const NodeId e = dom.new_element(style ? W::name("rStyle") : W::name("vertAlign"));
  dom.set_attribute_value(e, W::val(), style ? *style : std::string_view("superscript"));
  dom.add(rpr, e);
  return rpr;
}

NodeId footnote(Dom& dom, std::uint32_t id, std::string_view text, std::optional<std::string_view> paragraph_style,
                std::optional<std::string_view> reference_style) {
  const NodeId note = dom.new_element(W::footnote());
  dom.set_attribute_value(note, W::id(), std::to_string(id));
  const NodeId p = dom.new_element(W::p());
  // w:pPr has to be the first child of w:p, so it is added before either run.
  if (paragraph_style) {
    const NodeId ppr = dom.new_element(W::p_pr());
    const NodeId style = dom.new_element(W::p_style());
    dom.set_attribute_value(style, W::val(), *paragraph_style);
    dom.add(ppr, style);
    dom.add(p, ppr);
  }
  const NodeId mark = dom.new_element(W::r());
  // The run properties go in ahead of the mark, since w:rPr must come first in a w:r.
  dom.add(mark, reference_rpr(dom, reference_style));
  dom.add(mark, dom.new_element(W::name("footnoteRef")));
  dom.add(p, mark);
  const NodeId body = dom.new_element(W::r());
  const NodeId t = dom.new_element(W::t());
  // The leading space keeps the text apart from the note number that w:footnoteRef shows.
  set_text(dom, t, " " + std::string(text));
  dom.add(body, t);
  dom.add(p, body);
  dom.add(note, p);
  return note;
}

namespace {

// The segment that ends at the offset (the last one reaching it from
// before), else the first that starts there.
const inspect::Segment* ending_at(const inspect::Projection& pr, std::size_t offset) {
  // The strict start < offset makes a boundary belong to the run before it: with segments 0-5 and
  // 5-9, offset 5 gives the first one and offset 6 the second. Searching backwards picks the last
  // segment when several reach the offset.
  for (auto it = pr.segments.rbegin(); it != pr.segments.rend(); ++it) {
    if (it->start < offset && it->end >= offset) return &*it;
  }
  // Offset 0 comes here, as no segment starts before it.
  for (const auto& s : pr.segments) {
    if (s.start == offset) return &s;
  }
  util::stop::fail("checked at resolution");
}

}  // namespace

void place_reference(Dom& dom, NodeId paragraph, std::size_t offset, std::uint32_t id,
                     std::optional<std::string_view> reference_style) {
  // The split changes the paragraph's runs, so the projection made for it is stale afterwards and
  // the next line projects again. In a single run "Hello world" with offset 5, the second lookup
  // finds the new segment 0-5, and the reference lands between "Hello" and " world".
  split_run_at(dom, *ending_at(inspect::project_paragraph(dom, paragraph), offset), offset);
  const NodeId anchor = ending_at(inspect::project_paragraph(dom, paragraph), offset)->run;
  const NodeId run = dom.new_element(W::r());
  dom.add(run, reference_rpr(dom, reference_style));
  const NodeId reference = dom.new_element(W::name("footnoteReference"));
  dom.set_attribute_value(reference, W::id(), std::to_string(id));
  dom.add(run, reference);
  dom.add_after_self(anchor, run);
}

}  // namespace edit::notes

namespace edit {
namespace {

using namespaces::W;
using xmllinq::NodeId;

// An optional sign and decimal digits as a signed 64-bit number, or nothing.
std::optional<std::int64_t> signed_decimal(std::string_view t) {
  const bool negative = t.starts_with('-');
  if (negative || t.starts_with('+')) t.remove_prefix(1);
  // A bare "+" or "-" has no digits and is no number.
  if (t.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    if (n > (std::uint64_t{1} << 63)) return std::nullopt;
  }
  // The magnitude 2^63 has no positive int64 counterpart to negate, so the minimum is returned
  // directly; the same magnitude without a minus sign does not fit and gives nothing.
  if (negative) return n == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(n);
  if (n == (std::uint64_t{1} << 63)) return std::nullopt;
  return static_cast<std::int64_t>(n);
}

}  // namespace

std::expected<Transaction::References, EditError> Transaction::add_footnotes(std::optional<std::string_view> reference_style) {
  References out;
  // Points into resolved, which must stay unchanged until the last loop has used the entries.
  std::vector<const FootnoteInsertion*> entries;
  for (const auto& [op, entry] : resolved) {
    if (const auto* f = std::get_if<FootnoteInsertion>(&entry)) entries.push_back(f);
  }
  // Leaving here keeps a plan without footnotes from creating a footnotes part.
  if (entries.empty()) return out;
  xmllinq::Dom& dom = opened.dom;
  const auto related = opened.related("footnotes");
  // An index already held in footnotes_story is kept; otherwise the first story whose part is
  // related as "footnotes" is taken.
  for (std::size_t k = 0; k < stories.size() && !footnotes_story; ++k) {
    if (std::find(related.begin(), related.end(), stories[k].part) != related.end()) footnotes_story = k;
  }
  if (!footnotes_story) {
    const std::string name = markdown::package::ensure_footnotes_part(opened.package, opened.main_part);
    const auto text = opened.package.part_string(name);
    if (!text) return std::unexpected(err("INVALID_DOCUMENT", std::nullopt, "missing part " + name));
    const NodeId doc = xmllinq::parse::parse_xdocument(dom, *text);
    const auto root = dom.root(doc);
    if (!root) return std::unexpected(err("INVALID_DOCUMENT", std::nullopt, name + ": no XML root"));
    // The story id is the part's file name without folder and ".xml": "word/footnotes.xml" gives
    // "footnotes".
    std::string id = name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
    if (id.ends_with(".xml")) id.resize(id.size() - 4);
    // Copied into ids first, because the next line moves the string away.
    ids.push_back(id);
    stories.push_back(StoryPart{std::move(id), name, doc, *root});
    footnotes_story = stories.size() - 1;
  }
  const NodeId root = stories.at(*footnotes_story).root;
  // The style is named only if the document defines it; otherwise the notes get no w:pStyle.
  const std::optional<std::string_view> paragraph_style =
      style_defined("FootnoteText") ? std::optional<std::string_view>("FootnoteText") : std::nullopt;
  // New ids follow the largest id in use (never below 1); a part whose ids
  // leave no room for every new note up to the largest 32-bit id is
  // refused, as a repeated id would join two notes into one.
  std::int64_t largest = 0;
  for (const NodeId n : dom.elements(root, W::footnote())) {
    const auto v = dom.attribute(n, W::id());
    if (!v) continue;
    // Negative ids parse but never raise the maximum, and unreadable ones are skipped: ids -1, 0
    // and 3 make the first new id 4.
    if (const auto n = signed_decimal(*v)) largest = std::max(largest, *n);
  }
  constexpr std::int64_t MAX_NOTE = std::numeric_limits<std::uint32_t>::max();
  // With largest 4294967294 one note still fits, as id 4294967295, while two are refused. The test
  // runs before any note is added.
  if (largest >= MAX_NOTE || MAX_NOTE - largest < static_cast<std::int64_t>(entries.size())) {
    return std::unexpected(
        err("INVALID_DOCUMENT", std::nullopt, "the source's footnote ids leave no room for new footnotes"));
  }
  auto id = static_cast<std::uint32_t>(largest + 1);
  for (const FootnoteInsertion* f : entries) {
    dom.add(root, notes::footnote(dom, id, f->text, paragraph_style, reference_style));
    out[f->paragraph].emplace_back(f->position, id);
    // After id 4294967295 this wraps to 0, but the room test guarantees that no entry is left to
    // use it.
    ++id;
  }
  return out;
}

}  // namespace edit
