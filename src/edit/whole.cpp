/*
 * Places bookmarks around replaced text before a comparison and, afterwards, turns the word-level
 * diff between them into one w:del followed by one w:ins. mark must run on the copy before it is
 * compared; rewrite then opens the redline, loads each marked story into one shared Dom, hands
 * every Mark to rewrite_one, strips the leftover bookmarks and zips the package. rewrite_one
 * flattens a paragraph into Items, checks both sides of the diff against the Mark and only then
 * changes the tree. One Stamp is shared by all marks, so new revision ids do not repeat.
 */
#include "edit/whole.h"

#include <algorithm>
#include <limits>
#include <set>

#include "comparer/carry/bookmarks.h"
#include "edit/builders.h"
#include "edit/markers.h"
#include "edit/messages.h"
#include "inspect/opened.h"
#include "namespaces.h"
#include "opc/package.h"
#include "xmllinq/parse.h"
#include "xmllinq/serialize.h"

namespace edit::whole {
namespace {

using namespaces::W;
using xmllinq::Dom;
using xmllinq::NodeId;

// Plain text belongs to both the old and the new side, Inserted and Deleted text to one. Neutral
// nodes add no text and may sit inside a change; one Opaque node inside it refuses the rewrite.
enum class Kind : std::uint8_t { Plain, Inserted, Deleted, Neutral, Opaque };

struct Item {
  std::optional<NodeId> wrapper;
  NodeId node;
  Kind kind;
};

std::optional<std::uint64_t> read_id(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::string_view t = *text;
  if (t.starts_with('+')) t.remove_prefix(1);
  // Nineteen digits is the most that cannot overflow: 9999999999999999999 still fits in 64 bits,
  // while some twenty-digit numbers do not.
  if (t.empty() || t.size() > 19) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

// Nothing means the run holds something besides text, such as a tab or a drawing; a run with
// properties alone gives an empty string, which still counts as text.
std::optional<std::string> run_text(const Dom& dom, NodeId run) {
  std::string out;
  for (const NodeId c : dom.elements(run)) {
    if (dom.name_is(c, W::t()) || dom.name_is(c, W::del_text())) {
      dom.collect_text(c, out);
    } else if (!dom.name_is(c, W::r_pr()) && !dom.name_is(c, W::name("lastRenderedPageBreak"))) {
      return std::nullopt;
    }
  }
  return out;
}

Kind classify(const Dom& dom, NodeId node, Kind side) {
  if (dom.name_is(node, W::r())) {
    if (run_text(dom, node)) return side;
    // A run of nothing but comment or note references is Neutral; the same reference beside a w:t
    // makes the run Opaque, because its text could not be read whole.
    for (const NodeId c : dom.elements(node)) {
      const std::string_view l = dom.name_ref(c).local_name();
      if (dom.name_ref(c).namespace_uri() != W::URI ||
          (l != "rPr" && l != "commentReference" && l != "footnoteReference" && l != "endnoteReference")) {
        return Kind::Opaque;
      }
    }
    return Kind::Neutral;
  }
  return edit::is_range_markup(dom, node) ? Kind::Neutral : Kind::Opaque;
}

// Both ends are inclusive. With Plain "a ", Deleted "b" and Inserted "c", the Deleted side reads
// "a b" and the Inserted side "a c".
std::string side_text(const Dom& dom, const std::vector<Item>& items, std::size_t lo, std::size_t hi, Kind side) {
  std::string out;
  for (std::size_t k = lo; k <= hi; ++k) {
    if (items[k].kind != Kind::Plain && items[k].kind != side) continue;
    if (const auto t = run_text(dom, items[k].node)) out += *t;
  }
  return out;
}

// Gives revision containers their id, author and date; next_id must start above the ids in use,
// and splitting a wrapper draws from it too.
struct Stamp {
  std::string author;
  std::string date;
  std::uint64_t next_id = 1;
  NodeId container(Dom& dom, const xmllinq::XName& name) {
    const NodeId e = dom.new_element(name);
    dom.set_attribute_value(e, W::id(), std::to_string(next_id++));
    dom.set_attribute_value(e, W::author(), author);
    dom.set_attribute_value(e, W::date(), date);
    return e;
  }
};

// Returns nothing on success, else the reason. Each refusal comes before the first change to the
// tree, so a refused mark keeps the comparison's diff.
std::optional<std::string> rewrite_one(Dom& dom, NodeId root, const Mark& m, Stamp& stamp) {
  std::optional<NodeId> start;
  for (const NodeId b : dom.descendants(root, W::bookmark_start())) {
    if (dom.attribute(b, W::name("name")) == std::optional<std::string_view>(m.name)) {
      start = b;
      break;
    }
  }
  if (!start) return "the comparer dropped the change's bookmark";
  const std::string start_id(dom.attribute(*start, W::id()).value_or(""));
  const auto ps = dom.ancestors(*start, W::p());
  if (ps.empty()) return "the change is outside a paragraph";
  const NodeId p = ps.front();
  std::vector<Item> items;
  for (const NodeId c : dom.elements(p)) {
    if (dom.name_is(c, W::p_pr())) continue;
    if (dom.name_is(c, W::ins()) || dom.name_is(c, W::del())) {
      const Kind side = dom.name_is(c, W::ins()) ? Kind::Inserted : Kind::Deleted;
      for (const NodeId k : dom.elements(c)) items.push_back(Item{c, k, classify(dom, k, side)});
    } else {
      items.push_back(Item{std::nullopt, c, classify(dom, c, Kind::Plain)});
    }
  }
  std::optional<std::size_t> s, e;
  for (std::size_t k = 0; k < items.size(); ++k) {
    if (items[k].node == *start) s = k;
  }
  if (!s) return "the change sits inside a field, hyperlink or content control";
  for (std::size_t k = 0; k < items.size(); ++k) {
    if (dom.name_is(items[k].node, W::bookmark_end()) &&
        dom.attribute(items[k].node, W::id()) == std::optional<std::string_view>(start_id)) {
      e = k;
      break;
    }
  }
  if (!e || *e <= *s) return "the change spans paragraphs";
  // The comparison may place deleted words just outside the bookmarks, so deletions touching
  // either end are candidates. For find "old cat" and replacement "new cat" the items may be
  // Deleted "old", start, Inserted "new", Plain " cat", end: before is 1 and after is 0.
  std::size_t before = 0, after = 0;
  while (before < *s && items[*s - before - 1].kind == Kind::Deleted) ++before;
  while (*e + after + 1 < items.size() && items[*e + after + 1].kind == Kind::Deleted) ++after;
  std::optional<std::pair<std::size_t, std::size_t>> range;
  // Tries the narrowest range first. In that example i = 0 reads " cat" and fails, then i = 1
  // reads "old cat" and sets the range to items 0 to 4.
  for (std::size_t i = 0; i <= before && !range; ++i) {
    for (std::size_t j = 0; j <= after; ++j) {
      if (side_text(dom, items, *s - i, *e + j, Kind::Deleted) == m.find) {
        range = std::pair{*s - i, *e + j};
        break;
      }
    }
  }
  if (!range) return "the comparer's diff does not line up with " + messages::quoted(m.find);
  const auto [lo, hi] = *range;
  for (std::size_t k = lo; k <= hi; ++k) {
    if (items[k].kind == Kind::Opaque) return "the change crosses a field, hyperlink or other structure";
  }
  // Widening adds only Deleted items, so this text is the same for each candidate range and one
  // check is enough.
  if (side_text(dom, items, lo, hi, Kind::Inserted) != m.replacement) {
    return "the comparer's diff does not line up with " + messages::quoted(m.replacement);
  }
  std::vector<NodeId> deleted, inserted;
  for (std::size_t k = lo; k <= hi; ++k) {
    // The mark's own bookmarks go into neither list, so they are gone once the paragraph is
    // rebuilt.
    if (k == *s || k == *e) continue;
    switch (items[k].kind) {
      case Kind::Plain: {
        // Unchanged text inside the range must appear on both sides: a copy with w:delText goes to
        // the deletion and the original to the insertion. Neutral nodes go only to the insertion,
        // so references and range markup are not duplicated.
        const NodeId copy = dom.clone_subtree(items[k].node);
        for (const NodeId t : dom.descendants(copy, W::t())) dom.set_name(t, W::del_text());
        deleted.push_back(copy);
        inserted.push_back(items[k].node);
        break;
      }
      case Kind::Deleted: deleted.push_back(items[k].node); break;
      default: inserted.push_back(items[k].node); break;
    }
  }
  const NodeId del = stamp.container(dom, W::del());
  const NodeId ins = stamp.container(dom, W::ins());
  std::set<NodeId> wrappers;
  // Takes the items out of the paragraph so that they can be appended again in order; w:pPr was
  // not made an item and stays in place.
  for (const auto& it : items) {
    dom.remove(it.node);
    if (it.wrapper) wrappers.insert(*it.wrapper);
  }
  for (const NodeId w : wrappers) dom.remove(w);
  std::set<NodeId> used;
  std::optional<NodeId> current_source, current;
  for (std::size_t k = 0; k < items.size(); ++k) {
    // The pair replaces the whole range at its first item. Resetting current makes later items of
    // a wrapper cut by the range open a new element instead of joining the part before the pair.
    if (k == lo) {
      for (const NodeId n : deleted) dom.add(del, n);
      for (const NodeId n : inserted) dom.add(ins, n);
      if (!deleted.empty()) dom.add(p, del);
      dom.add(p, ins);
      current.reset();
      current_source.reset();
      continue;
    }
    if (k > lo && k <= hi) continue;
    const Item& it = items[k];
    if (!it.wrapper) {
      dom.add(p, it.node);
      current.reset();
      current_source.reset();
    } else if (current && current_source == it.wrapper) {
      dom.add(*current, it.node);
    } else if (!used.contains(*it.wrapper)) {
      used.insert(*it.wrapper);
      dom.add(p, *it.wrapper);
      current = *it.wrapper;
      current_source = *it.wrapper;
      dom.add(*current, it.node);
    } else {
      // The wrapper already stands before the pair, so its remainder gets a copy. If a w:ins held
      // X, the range and Y, X returns in the original and Y in the copy, whose fresh id keeps the
      // two apart.
      const NodeId copy = dom.new_element(dom.name_ref(*it.wrapper));
      for (const auto& [name, value] : dom.attributes(*it.wrapper)) dom.set_attribute_value(copy, name, value);
      dom.set_attribute_value(copy, W::id(), std::to_string(stamp.next_id++));
      dom.add(p, copy);
      current = copy;
      current_source = *it.wrapper;
      dom.add(copy, it.node);
    }
  }
  return std::nullopt;
}

}  // namespace

bool mark(Dom& dom, NodeId paragraph, std::size_t start, std::size_t end, std::size_t op) {
  NodeId root = paragraph;
  for (const NodeId a : dom.ancestors(paragraph)) root = a;
  std::optional<std::uint64_t> largest;
  for (const NodeId b : dom.descendants(root, W::bookmark_start())) {
    if (const auto v = read_id(dom.attribute(b, W::id()))) largest = std::max(largest.value_or(0), *v);
  }
  // Existing ids 3 and 7 give 8; a story without numbered bookmarks starts at 0.
  const std::string id = std::to_string(largest ? *largest + 1 : 0);
  const NodeId s = dom.new_element(W::bookmark_start());
  dom.set_attribute_value(s, W::id(), id);
  dom.set_attribute_value(s, W::name("name"), std::string(PREFIX) + std::to_string(op));
  const NodeId e = dom.new_element(W::bookmark_end());
  dom.set_attribute_value(e, W::id(), id);
  return wrap_range(dom, paragraph, start, end, s, e);
}

void strip(Dom& dom, NodeId root) {
  std::vector<NodeId> starts;
  std::set<std::string> ids;
  for (const NodeId b : dom.descendants(root, W::bookmark_start())) {
    const auto name = dom.attribute(b, W::name("name"));
    if (!name || !name->starts_with(PREFIX)) continue;
    starts.push_back(b);
    // A w:bookmarkEnd carries no name, so its match is found through the id.
    if (const auto id = dom.attribute(b, W::id())) ids.emplace(*id);
  }
  std::vector<NodeId> ends;
  for (const NodeId b : dom.descendants(root, W::bookmark_end())) {
    const auto id = dom.attribute(b, W::id());
    if (id && ids.contains(std::string(*id))) ends.push_back(b);
  }
  auto detach = [&](NodeId n) {
    const auto parent = dom.parent(n);
    dom.remove(n);
    if (parent && (dom.name_is(*parent, W::ins()) || dom.name_is(*parent, W::del())) &&
        dom.children(*parent).empty()) {
      dom.remove(*parent);
    }
  };
  for (const NodeId n : starts) detach(n);
  for (const NodeId n : ends) detach(n);
}

std::expected<std::pair<std::string, std::vector<std::pair<std::size_t, std::string>>>, EditError> rewrite(
    std::string_view redline, std::string_view base, std::string_view marked, const std::vector<Mark>& marks,
    std::string_view author, std::string_view date) {
  auto opened = inspect::Opened::open(redline);
  if (!opened) return std::unexpected(step_failed("COMPARE_FAILED", opened.error().display()));
  Dom& dom = opened->dom;
  struct Entry {
    std::string part;
    NodeId document;
    NodeId root;
  };
  // The main body is the first entry whether or not a mark targets it, so it is stripped and
  // written back in any case.
  std::vector<Entry> entries{{opened->main_part, opened->document, opened->body}};
  std::set<std::string> names;
  for (const Mark& m : marks) {
    if (m.part) names.insert(*m.part);
  }
  if (!names.empty()) {
    auto base_package = opc::PartFs::open(base);
    if (!base_package) return std::unexpected(step_failed("COMPARE_FAILED", base_package.error().display()));
    auto marked_package = opc::PartFs::open(marked);
    if (!marked_package) {
      return std::unexpected(step_failed("COMPARE_FAILED", marked_package.error().display()));
    }
    auto marks_only = [](comparer::bookmarks::Extracted e) {
      std::erase_if(e.markers, [](const auto& m) { return !m.name.starts_with(PREFIX); });
      return e;
    };
    for (const std::string& name : names) {
      const auto text = opened->package.part_string(name);
      if (!text) return std::unexpected(err("COMPARE_FAILED", std::nullopt, "redline lost " + name));
      const NodeId doc = xmllinq::parse::parse_xdocument(dom, *text);
      const auto root = dom.root(doc);
      if (!root) return std::unexpected(err("COMPARE_FAILED", std::nullopt, "redline lost " + name));
      const auto in_base = marks_only(comparer::bookmarks::extract(*base_package, name));
      const auto in_copy = marks_only(comparer::bookmarks::extract(*marked_package, name));
      auto settled = comparer::bookmarks::settle_present_bookmarks(dom, *root);
      if (!in_base.markers.empty() || !in_copy.markers.empty()) {
        std::set<std::string> copy_names;
        for (const auto& m : in_copy.markers) copy_names.insert(m.name);
        const auto copy_missing = comparer::bookmarks::name_filter(in_copy.markers, settled.present, {});
        const auto base_missing = comparer::bookmarks::name_filter(in_base.markers, settled.present, copy_names);
        comparer::bookmarks::inject_side(dom, *root, in_copy.text, copy_missing, true, author, settled.ids);
        comparer::bookmarks::inject_side(dom, *root, in_base.text, base_missing, false, author, settled.ids);
      }
      entries.push_back(Entry{name, doc, *root});
    }
  }
  Stamp stamp{std::string(author), std::string(date), 1};
  std::optional<std::uint64_t> largest;
  for (const auto& e : entries) {
    // Looks at the w:id of every element, not just bookmarks, since new containers must not reuse
    // the id of an existing revision. With 41 as the largest, the first mark takes 42 for its
    // w:del and 43 for its w:ins.
    for (const NodeId n : dom.descendants(e.root)) {
      if (const auto v = read_id(dom.attribute(n, W::id()))) largest = std::max(largest.value_or(0), *v);
    }
  }
  if (largest && *largest < std::numeric_limits<std::uint64_t>::max()) stamp.next_id = *largest + 1;
  std::vector<std::pair<std::size_t, std::string>> failures;
  for (const Mark& m : marks) {
    NodeId root = opened->body;
    for (const auto& e : entries) {
      if (m.part && e.part == *m.part) root = e.root;
    }
    if (auto reason = rewrite_one(dom, root, m, stamp)) failures.emplace_back(m.op, std::move(*reason));
  }
  std::set<std::string> written;
  for (const auto& e : entries) {
    // Must follow the loop above, which finds its place by these bookmarks; those of refused marks
    // are still there.
    strip(dom, e.root);
    opened->package.set_part(e.part, xmllinq::serialize::serialize_document(dom, e.document));
    written.insert(e.part);
  }
  // Marks the comparison carried into other stories go as well.
  for (const auto& sp : opened->story_parts()) {
    if (written.contains(sp.part)) continue;
    const auto text = opened->package.part_string(sp.part);
    // Searching the raw text first avoids parsing a story that has no mark.
    if (!text || text->find(PREFIX) == std::string::npos) continue;
    auto part = inspect::parse_part(opened->package, sp.part);
    if (!part) continue;
    strip(part->dom, part->document);
    opened->package.set_part(sp.part, xmllinq::serialize::serialize_document(part->dom, part->document));
  }
  auto bytes = opened->package.to_zip();
  if (!bytes) return std::unexpected(err("PACKAGE_WRITE", std::nullopt, bytes.error().display()));
  return std::pair{std::move(*bytes), std::move(failures)};
}

}  // namespace edit::whole
