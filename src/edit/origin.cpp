/*
 * Finds the paragraph or story a selector names, and works out what became of each paragraph of a
 * document once its revisions are settled. Origin::build() stamps a numbered mark into the paraId
 * of the paragraphs of a copy, settles that copy and reads the marks back. fates() turns the marks
 * into one fate per original paragraph and falls back on text matching where a mark was lost.
 * Origin::view() lends the original's data to Ids, which maps between ids and global paragraph
 * indices, and moves() uses both to list the ids that changed. Global indices run story by story,
 * and the lookups depend on that order.
 */
#include "edit/origin.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "edit/messages.h"
#include "inspect/project.h"
#include "namespaces.h"
#include "xmllinq/serialize.h"

namespace edit::origin {
namespace {

using namespaces::W;
using namespaces::W14;
using xmllinq::Dom;
using xmllinq::NodeId;

Refusal not_found(std::string message) { return Refusal{"ANCHOR_NOT_FOUND", std::move(message), 0}; }

// One or more ASCII digits as an unsigned 64-bit number.
std::optional<std::uint64_t> digits(std::string_view t) {
  if (t.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    // Tested before the multiplication, so v never wraps. The maximum is 18446744073709551615:
    // after 1844674407370955161 a final 5 still fits, while a final 6 is refused.
    if (v > (std::numeric_limits<std::uint64_t>::max() - static_cast<std::uint64_t>(c - '0')) / 10) {
      return std::nullopt;
    }
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

// A head "{prefix}{digits}".
std::optional<std::uint64_t> prefixed(std::string_view text, std::string_view prefix) {
  // The rest must be digits only: with prefix "p", "p12" gives 12, while "p" and "para" give
  // nothing and fall through to the other id forms.
  if (!text.starts_with(prefix)) return std::nullopt;
  return digits(text.substr(prefix.size()));
}

std::string counted(std::size_t n, std::string_view noun) {
  return std::to_string(n) + " " + std::string(noun) + (n == 1 ? "" : "s");
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& s : items) {
    if (!out.empty()) out += ", ";
    out += s;
  }
  return out;
}

// The first ancestor of that name decides, which relies on ancestors() walking outwards. A row of
// a nested table therefore fails the test against the outer table.
bool nearest_is(const Dom& dom, NodeId node, const xmllinq::XName& name, NodeId target) {
  for (const NodeId a : dom.ancestors(node)) {
    if (dom.name_is(a, name)) return a == target;
  }
  return false;
}

bool has_ancestor(const Dom& dom, NodeId node, const xmllinq::XName& name) {
  for (const NodeId a : dom.ancestors(node)) {
    if (dom.name_is(a, name)) return true;
  }
  return false;
}

// The mark of the global index: index + 1 in upper-case hexadecimal, at
// least 8 digits.
std::string mark_of(std::size_t index) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  // Adding 1 keeps zero out of the marks. Digits come off the low end and go in at the front:
  // index 25 becomes 26, giving A, then 1A, then 0000001A after padding.
  for (std::uint64_t v = static_cast<std::uint64_t>(index) + 1; v > 0; v >>= 4) out.insert(out.begin(), HEX[v & 15]);
  while (out.size() < 8) out.insert(out.begin(), '0');
  return out;
}

// Reads a mark back more loosely than mark_of() writes it: either letter case, any length and one
// leading plus are accepted. Empty text, another character or a value over 64 bits gives nothing.
std::optional<std::uint64_t> read_mark(std::string_view t) {
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : t) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    // A value above max >> 4 already uses its top four bits, and the shift below would push them
    // out. Leading zeros cost nothing.
    if (d < 0 || v > (std::numeric_limits<std::uint64_t>::max() >> 4)) return std::nullopt;
    v = (v << 4) | static_cast<std::uint64_t>(d);
  }
  return v;
}

std::vector<std::string> story_ids(const LoadedStories& loaded) {
  std::vector<std::string> out;
  for (const auto& s : loaded.stories) out.push_back(s.id);
  return out;
}

// Keeps the order of the input, so texts[i] belongs to paragraph i; fates() indexes texts and
// locations with the same number.
std::vector<std::string> texts_of(const Dom& dom, const std::vector<NodeId>& paragraphs) {
  std::vector<std::string> out;
  out.reserve(paragraphs.size());
  for (const NodeId p : paragraphs) out.push_back(inspect::project_paragraph(dom, p).text);
  return out;
}

}  // namespace

std::string Ids::paragraph_id(std::size_t index) const {
  // at() throws std::out_of_range for an index outside the view, so callers must pass a valid
  // global index.
  const Location& l = locations.at(index);
  return ids.at(l.story) + ":p:" + std::to_string(l.index);
}

// Index and text selectors need only their story. Block and Id selectors are both parsed from
// selector.text: short forms are rewritten as full "{story}:p:{index}" ids and go through the
// paragraph lambda, so the range check sits in nth alone.
std::expected<Position, Refusal> Ids::position(const Selector& selector) const {
  auto story_index = [&](std::string_view story) -> std::expected<std::size_t, Refusal> {
    for (std::size_t k = 0; k < ids.size(); ++k) {
      if (ids[k] == story) return k;
    }
    return std::unexpected(
        not_found("unknown story " + messages::quoted(story) + "; this document has " + joined(ids)));
  };
  // Locations run story by story, each story's indices from 0.
  auto nth = [&](std::size_t story, std::uint64_t n) -> std::expected<Position, Refusal> {
    // Compares the story alone, so both binary searches need locations sorted by story.
    const auto by_story = [](const Location& l, std::size_t s) { return l.story < s; };
    const auto first = std::lower_bound(locations.begin(), locations.end(), story, by_story);
    const auto end = std::lower_bound(first, locations.end(), story + 1, by_story);
    const auto count = static_cast<std::uint64_t>(end - first);
    // With 3 paragraphs in story 0 and 2 in story 1, story 1 spans 3 to 5, so its paragraph 1 is
    // global index 4. A story without paragraphs has count 0 and refuses every n.
    if (n < count) return Position{Position::Kind::Paragraph, static_cast<std::size_t>(first - locations.begin() + n)};
    return std::unexpected(not_found("paragraph index " + std::to_string(n) + " does not exist in " + ids[story] +
                                     " (" + std::to_string(count) + " paragraphs)"));
  };
  // A paragraph id "{story}:p:{index}", read at its last ":p:".
  auto paragraph = [&](std::string_view id) -> std::expected<Position, Refusal> {
    // Searching from the end lets the story part itself contain ":p:".
    const auto at = id.rfind(":p:");
    const auto unknown = [&] { return std::unexpected(not_found("unknown paragraph id " + std::string(id))); };
    if (at == std::string_view::npos) return unknown();
    std::string_view index = id.substr(at + 3);
    // One leading plus is tolerated, so body:p:+3 names the same paragraph as body:p:3.
    if (index.starts_with('+')) index.remove_prefix(1);
    const auto n = digits(index);
    if (!n) return unknown();
    auto story = story_index(id.substr(0, at));
    if (!story) return std::unexpected(std::move(story.error()));
    return nth(*story, *n);
  };

  const std::string story_name = selector.story.value_or("body");
  switch (selector.form) {
    case Selector::Form::Index: {
      auto story = story_index(story_name);
      if (!story) return std::unexpected(std::move(story.error()));
      return nth(*story, selector.index);
    }
    case Selector::Form::StartsWith:
    case Selector::Form::Contains: {
      auto story = story_index(story_name);
      if (!story) return std::unexpected(std::move(story.error()));
      // Only the story is settled here, and index counts into ids rather than paragraphs. Finding
      // the text is left to the caller.
      return Position{Position::Kind::Story, *story};
    }
    case Selector::Form::Block:
    case Selector::Form::Id:
      break;
  }

  const std::string_view id = selector.text;
  // Without a dot, find() gives npos, so head is the whole id and parts stays empty. "t0.r1.c2"
  // splits into head t0 and parts r1 and c2; a trailing dot adds an empty part, which fails the
  // shape checks below.
  const auto dot = id.find('.');
  const std::string_view head = id.substr(0, dot);
  std::vector<std::string_view> parts;
  if (dot != std::string_view::npos) {
    std::string_view rest = id.substr(dot + 1);
    while (true) {
      const auto next = rest.find('.');
      parts.push_back(rest.substr(0, next));
      if (next == std::string_view::npos) break;
      rest = rest.substr(next + 1);
    }
  }

  if (const auto n = prefixed(head, "p")) {
    if (parts.empty()) return paragraph("body:p:" + std::to_string(*n));
    // A p-head followed by dotted parts is no short form, so the whole text is tried as a full id.
    return paragraph(id);
  }
  if (const auto t = prefixed(head, "t")) {
    const std::string head_text(head);
    if (*t >= tables.size()) {
      return std::unexpected(
          not_found(head_text + " is not a table of this document (" + counted(tables.size(), "table") + ")"));
    }
    // Row and cell are required, while p stays 0 when left out: t0.r1.c2 means t0.r1.c2.p0.
    std::optional<std::uint64_t> r, c;
    std::uint64_t p = 0;
    bool shaped = false;
    if (parts.size() == 2 || parts.size() == 3) {
      r = prefixed(parts[0], "r");
      c = prefixed(parts[1], "c");
      shaped = r && c;
      if (shaped && parts.size() == 3) {
        const auto pp = prefixed(parts[2], "p");
        // A third part that is present but malformed spoils the shape; it must not quietly become
        // paragraph 0.
        shaped = pp.has_value();
        p = pp.value_or(0);
      }
    }
    if (!shaped) {
      return std::unexpected(not_found(head_text + ": a table id needs a row and a cell, as t0.r1.c2"));
    }
    const NodeId table = tables[*t];
    std::vector<NodeId> rows;
    for (const NodeId tr : dom.descendants(table, W::tr())) {
      // descendants() also yields the rows of tables nested in cells. The nearest-table test drops
      // those, yet keeps rows that sit inside some wrapper element. Cells are picked the same way
      // below.
      if (nearest_is(dom, tr, W::tbl(), table)) rows.push_back(tr);
    }
    if (*r >= rows.size()) {
      return std::unexpected(
          not_found(head_text + " has " + counted(rows.size(), "row") + ", no row " + std::to_string(*r)));
    }
    std::vector<NodeId> cells;
    for (const NodeId tc : dom.descendants(rows[*r], W::tc())) {
      if (nearest_is(dom, tc, W::tr(), rows[*r])) cells.push_back(tc);
    }
    if (*c >= cells.size()) {
      return std::unexpected(not_found(head_text + ".r" + std::to_string(*r) + " has " +
                                       counted(cells.size(), "cell") + ", no cell " + std::to_string(*c)));
    }
    std::vector<NodeId> paras;
    for (const NodeId q : dom.descendants(cells[*c], W::p())) {
      // Unlike rows and cells, paragraphs of a table nested in this cell do count; only text box
      // content is left out. The test looks at all ancestors, which works because
      // numbered_tables() admits no table inside a text box.
      if (!has_ancestor(dom, q, W::txbx_content())) paras.push_back(q);
    }
    if (p >= paras.size()) {
      return std::unexpected(not_found(head_text + ".r" + std::to_string(*r) + ".c" + std::to_string(*c) + " has " +
                                       counted(paras.size(), "paragraph") + ", no p" + std::to_string(p)));
    }
    // Translates the node into its global index, then into a full id. A paragraph that the view
    // does not list is refused.
    const auto at = std::find(paragraphs.begin(), paragraphs.end(), paras[p]);
    if (at != paragraphs.end()) return paragraph(paragraph_id(static_cast<std::size_t>(at - paragraphs.begin())));
    return std::unexpected(not_found("unknown paragraph id " + std::string(id)));
  }
  // Both words have six letters, so substr(6) is the number. A full id such as header1:p:0 fails
  // the digits test and is handled at the end.
  const bool header = head.starts_with("header") && digits(head.substr(6));
  const bool footer = head.starts_with("footer") && digits(head.substr(6));
  if (header || footer) {
    std::optional<std::uint64_t> p;
    // A bare header1 means its first paragraph, like header1.p0.
    if (parts.empty()) p = 0;
    else if (parts.size() == 1) p = prefixed(parts[0], "p");
    if (!p) return paragraph(id);
    // The part is looked up here first so that the refusal can list the headers and footers that
    // do exist.
    for (const auto& s : ids) {
      if (s == head) return paragraph(std::string(head) + ":p:" + std::to_string(*p));
    }
    std::vector<std::string> hf;
    for (const auto& s : ids) {
      if (s.starts_with("header") || s.starts_with("footer")) hf.push_back(s);
    }
    return std::unexpected(not_found(std::string(head) + " is not a part of this document (headers and footers: " +
                                     (hf.empty() ? std::string("none") : joined(hf)) + ")"));
  }
  return paragraph(id);
}

std::vector<NodeId> numbered_tables(const Dom& dom, NodeId body) {
  std::vector<NodeId> tables;
  for (const NodeId tbl : dom.descendants(body, W::tbl())) {
    // Nested tables take no number, so one inside a cell of t0 does not shift t1.
    if (!has_ancestor(dom, tbl, W::tc()) && !has_ancestor(dom, tbl, W::txbx_content())) tables.push_back(tbl);
  }
  return tables;
}

// Works in three steps: marks settle the certain cases, lost paragraphs are searched by text
// between their kept neighbours, and sole exact matches are raised to Kept. marks needs one entry
// per settled paragraph, each below the unsettled count.
std::vector<Fate> fates(const std::vector<std::optional<std::size_t>>& marks, const Side& unsettled,
                        const Side& settled) {
  const std::size_t n = unsettled.locations.size();
  const std::size_t m = settled.locations.size();
  std::vector<Fate> out(n);
  std::vector<bool> marked(m, false);
  for (std::size_t j = 0; j < m; ++j) {
    if (!marks[j]) continue;
    // Set even when the mark is a duplicate, so the text search skips this paragraph too. For the
    // fate itself, the first settled paragraph with a given mark wins.
    marked[j] = true;
    Fate& f = out[*marks[j]];
    if (f.kind == Fate::Kind::Gone) f = Fate{Fate::Kind::Kept, j};
  }
  // Freezes the outcome of the marks, so that merges found by text never serve as neighbours.
  const std::vector<Fate> snapshot = out;
  // Nearest kept neighbours of every unsettled paragraph.
  std::vector<std::size_t> lo(n, 0), hi(n, m);
  // lo and hi bound the search as [lo, hi). If paragraph 0 is kept as 0 and paragraph 4 as 2, then
  // paragraphs 1 to 3 get lo 1 and hi 2 and look only at settled 1. Kept neighbours that swapped
  // order give an empty range.
  for (std::size_t i = 0, last = 0; i < n; ++i) {
    lo[i] = last;
    if (snapshot[i].kind == Fate::Kind::Kept) last = snapshot[i].settled + 1;
  }
  for (std::size_t i = n, next = m; i-- > 0;) {
    hi[i] = next;
    if (snapshot[i].kind == Fate::Kind::Kept) next = snapshot[i].settled;
  }
  struct LastMerge {
    std::size_t lo, paragraph, offset;
  };
  std::optional<LastMerge> last;
  for (std::size_t i = 0; i < n; ++i) {
    if (snapshot[i].kind != Fate::Kind::Gone) continue;
    const std::string& needle = unsettled.texts[i];
    // find() matches an empty needle anywhere, so a lost paragraph without text stays Gone.
    if (needle.empty()) continue;
    std::size_t start = lo[i];
    std::size_t offset = 0;
    // Lost paragraphs in the same gap continue where the last hit ended. Two paragraphs "ab"
    // merged into "abab" thus match at 0 and then at 2, not both at 0.
    if (last && last->lo == lo[i]) {
      start = last->paragraph;
      offset = last->offset;
    }
    const std::string& story = unsettled.ids[unsettled.locations[i].story];
    for (std::size_t g = start; g < hi[i]; ++g) {
      // Stories are compared by id because their indices may differ between the two sides.
      if (marked[g] || settled.ids[settled.locations[g].story] != story) continue;
      const std::string& hay = settled.texts[g];
      std::size_t from = 0;
      if (g == start && offset != 0) {
        // A byte of the form 10xxxxxx continues a UTF-8 character, such as A9 in C3 A9. A search
        // must not start there or past the end, so it moves on to the next paragraph.
        if (offset > hay.size() || (offset < hay.size() && (static_cast<unsigned char>(hay[offset]) & 0xC0) == 0x80)) {
          continue;
        }
        from = offset;
      }
      const auto hit = hay.find(needle, from);
      if (hit == std::string::npos) continue;
      out[i] = Fate{Fate::Kind::Merged, g};
      last = LastMerge{lo[i], g, hit + needle.size()};
      break;
    }
  }
  std::vector<std::size_t> merged_count(m, 0), merged_from(m, 0);
  for (std::size_t k = 0; k < n; ++k) {
    if (out[k].kind == Fate::Kind::Merged) {
      ++merged_count[out[k].settled];
      merged_from[out[k].settled] = k;
    }
  }
  for (std::size_t j = 0; j < m; ++j) {
    // merged_from holds the last source, which is the only one when the count is 1. "Total" found
    // alone in "Total" becomes Kept; found in "Total: 5" it stays Merged.
    if (merged_count[j] == 1 && unsettled.texts[merged_from[j]] == settled.texts[j]) {
      out[merged_from[j]].kind = Fate::Kind::Kept;
    }
  }
  return out;
}

std::expected<Origin, EditError> Origin::build(std::string_view bytes, const EditPlan& plan,
                                               const std::vector<std::string>& settled_ids,
                                               const std::vector<Location>& settled_locations) {
  auto opened = inspect::Opened::open(bytes);
  if (!opened) return std::unexpected(open_error(opened.error()));
  auto loaded = load_stories(*opened);
  if (!loaded) return std::unexpected(std::move(loaded.error()));

  // A second, separate tree takes the marks, so the one that ends up in the Origin keeps its own
  // paraIds.
  auto copy = inspect::Opened::open(bytes);
  if (!copy) return std::unexpected(open_error(copy.error()));
  auto copy_loaded = load_stories(*copy);
  if (!copy_loaded) return std::unexpected(std::move(copy_loaded.error()));
  const xmllinq::XName para_id = W14::name("paraId");
  for (const auto& story : copy_loaded->stories) {
    // Old paraIds are cleared first, on all w:p of a story, because they could pass for marks: an
    // original 00000003 would claim paragraph 2.
    for (const NodeId p : copy->dom.descendants(story.root, W::p())) copy->dom.set_attribute_value(p, para_id, std::nullopt);
  }
  for (std::size_t g = 0; g < copy_loaded->paragraphs.size(); ++g) {
    copy->dom.set_attribute_value(copy_loaded->paragraphs[g], para_id, mark_of(g));
  }
  for (const auto& story : copy_loaded->stories) {
    copy->package.set_part(story.part, xmllinq::serialize::serialize_document(copy->dom, story.document));
  }
  auto marked = copy->package.to_zip();
  if (!marked) return std::unexpected(err("PACKAGE_WRITE", std::nullopt, marked.error().display()));

  auto marked_opened = inspect::Opened::open(*marked);
  if (!marked_opened) return std::unexpected(open_error(marked_opened.error()));
  auto settled = settle(*marked, plan, std::move(*marked_opened));
  if (!settled) return std::unexpected(std::move(settled.error()));
  auto settled_loaded = load_stories(settled->opened);
  if (!settled_loaded) return std::unexpected(std::move(settled_loaded.error()));
  // The fates hold paragraph indices of this marked run, but callers apply them to their own
  // settled document. They only carry over if story ids and locations agree exactly.
  if (story_ids(*settled_loaded) != settled_ids || settled_loaded->locations != settled_locations) {
    return std::unexpected(err("INTERNAL", std::nullopt, "settling the plan's revisions twice gave two documents"));
  }

  const std::size_t n = loaded->paragraphs.size();
  std::vector<std::optional<std::size_t>> marks;
  marks.reserve(settled_loaded->paragraphs.size());
  for (const NodeId p : settled_loaded->paragraphs) {
    std::optional<std::size_t> mark;
    if (const auto v = settled->opened.dom.attribute(p, para_id)) {
      // Marks run from 1 to n. With n = 10, 0000000A gives index 9 and 0000000B gives none; an
      // unreadable value also counts as unmarked.
      if (const auto k = read_mark(*v); k && *k >= 1 && *k - 1 < n) mark = static_cast<std::size_t>(*k - 1);
    }
    marks.push_back(mark);
  }
  // fates and tables start empty and are filled through out, since opened and the paragraph list
  // have been moved from.
  Origin out{std::move(*opened), story_ids(*loaded), std::move(loaded->paragraphs), std::move(loaded->locations), {}, {}};
  out.tables = numbered_tables(out.opened.dom, out.opened.body);
  const auto unsettled_texts = texts_of(out.opened.dom, out.paragraphs);
  const auto settled_texts = texts_of(settled->opened.dom, settled_loaded->paragraphs);
  const auto settled_story_ids = story_ids(*settled_loaded);
  // The qualifier is needed because plain fates would name the member here.
  out.fates = origin::fates(marks, Side{out.ids, out.locations, unsettled_texts},
                    Side{settled_story_ids, settled_loaded->locations, settled_texts});
  return out;
}

// The result refers to this object's members, so it must not outlive the Origin.
Ids Origin::view() const { return Ids{ids, opened.dom, paragraphs, locations, opened.body, tables}; }

// Follows the unsettled order and leaves out unchanged ids. If body:p:0 is gone, it is listed
// without a target and body:p:1 moves to body:p:0. settled_id is not called for Gone, whose index
// means nothing; a merged paragraph gets the id of the one that took it in.
std::vector<ParagraphMove> Origin::moves(const std::function<std::string(std::size_t)>& settled_id) const {
  std::vector<ParagraphMove> out;
  const Ids v = view();
  for (std::size_t i = 0; i < fates.size(); ++i) {
    std::string from = v.paragraph_id(i);
    if (fates[i].kind == Fate::Kind::Gone) {
      out.push_back(ParagraphMove{std::move(from), std::nullopt});
      continue;
    }
    std::string to = settled_id(fates[i].settled);
    if (to != from) out.push_back(ParagraphMove{std::move(from), std::move(to)});
  }
  return out;
}

}  // namespace edit::origin
