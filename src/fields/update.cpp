/*
 * Updates the fields of a package in two passes around one layout. Each story gets its own tree,
 * runs are split so that field characters stand alone, and the main story's tables of contents are
 * rebuilt along with the styles they need. That state is saved and laid out, and the page facts of
 * the layout feed write_story, which rewrites results and collects the report before a second save
 * gives the final bytes. The changed flag of a story tells save which trees to serialize. An
 * inspection, layout or write error ends the update as a FieldError.
 */
#include "fields/update.h"

#include <optional>
#include <set>

#include <nlohmann/json.hpp>

#include "convert/render.h"
#include "convert/revisions.h"
#include "fields/compute.h"
#include "fields/result.h"
#include "fields/scan.h"
#include "fields/toc.h"
#include "fields/toc_styles.h"
#include "inspect/opened.h"
#include "inspect/project.h"
#include "namespaces.h"
#include "xmllinq/serialize.h"

namespace fields {
namespace {

using namespaces::W;
using xmllinq::Dom;
using xmllinq::NodeId;

std::unexpected<FieldError> write_error(std::string text) {
  return std::unexpected(FieldError{"writing DOCX: " + text, FieldError::Kind::Write});
}

std::unexpected<FieldError> inspect_error(inspect::InspectError err) {
  return std::unexpected(FieldError{err.display(), FieldError::Kind::Inspect});
}

// Stores every changed story and writes the package.
std::expected<std::string, FieldError> save(opc::PartFs& package, std::vector<Story>& stories) {
  for (Story& s : stories) {
    if (!s.changed) continue;
    package.set_part(s.part, xmllinq::serialize::serialize_document(s.dom, s.document));
    // Cleared once the part is stored, so the second save serializes only the stories changed
    // after the first.
    s.changed = false;
  }
  auto zip = package.to_zip();
  if (!zip) return write_error(zip.error().display());
  return std::move(*zip);
}

// The reports of one story's fields, written as the pass goes.
void write_story(Story& story, const std::set<std::string, std::less<>>& bookmarks,
                 const convert::LayoutFacts& facts, const std::map<NodeId, std::string>& toc_old,
                 std::vector<FieldUpdate>& report) {
  std::unordered_map<NodeId, std::size_t> paragraphs;
  const std::vector<NodeId> list = story.is_body ? inspect::body_paragraph_nodes(story.dom, story.root)
                                                 : inspect::story_paragraph_nodes(story.dom, story.root);
  for (std::size_t k = 0; k < list.size(); ++k) paragraphs.emplace(list[k], k);
  // For the main story this scan comes after the table rebuild, so it also lists the PAGEREF
  // fields of the new entries, which the list given to rebuild_tocs could not hold.
  const std::vector<Field> fields = collect_fields(story.dom, story.root);
  const std::map<std::size_t, std::string> results =
      compute_results(story.dom, story.root, story.is_body, fields, bookmarks, facts);
  // Whether some enclosing field gets a new result, worked out once per
  // field in list order (a parent always comes before its children).
  std::vector<bool> enclosed_rewritten(fields.size(), false);
  // The flag passes down through the parents: if field 0 has a new result, its child 1 is marked,
  // and a child 2 of field 1 is marked through the flag of 1.
  for (std::size_t k = 0; k < fields.size(); ++k)
    if (const auto p = fields[k].parent) enclosed_rewritten[k] = enclosed_rewritten[*p] || results.contains(*p);
  // A rebuilt table whose new text cannot be read yet, because fields inside it may still be
  // rewritten later in the loop. The position is the number of entries in own when the table was
  // met, which is where its report entry belongs.
  struct Pending {
    std::size_t position;
    FieldUpdate update;
    std::size_t field;
  };
  std::vector<Pending> pending;
  std::vector<FieldUpdate> own;
  for (std::size_t k = 0; k < fields.size(); ++k) {
    const Field& f = fields[k];
    // The keys of toc_old are nodes of the main story's tree, yet the map is passed for every
    // story, hence the is_body test. A TOC that was not rebuilt falls through to the general path
    // below.
    if (story.is_body && f.kind == "TOC") {
      auto old = toc_old.find(f.begin);
      if (old != toc_old.end()) {
        pending.push_back({own.size(),
                           FieldUpdate{"TOC", std::string(trim(f.code)), paragraph_id(story, f.begin, paragraphs),
                                       old->second, {}},
                           k});
        continue;
      }
    }
    auto r = results.find(k);
    // A field nested at any depth in one with a computed result is neither written nor reported.
    if (r == results.end() || enclosed_rewritten[k]) continue;
    // The old text has to be read before write_result replaces it. A field that write_result turns
    // down gets no report entry and does not mark the story as changed.
    std::string old = result_text(story.dom, story.root, f);
    if (!write_result(story.dom, f, r->second)) continue;
    story.changed = true;
    own.push_back({f.kind, std::string(trim(f.code)), paragraph_id(story, f.begin, paragraphs), std::move(old),
                   r->second});
  }
  // All fields are written by now, so the new text of a table includes its final page numbers.
  // Inserting from last to first keeps the earlier positions valid: with own = {a, b} and tables
  // at 0 and 2, T2 goes in at the end and then T1 at the front, giving {T1, a, b, T2}.
  for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
    it->update.new_text = result_text(story.dom, story.root, fields[it->field]);
    own.insert(own.begin() + static_cast<std::ptrdiff_t>(it->position), std::move(it->update));
  }
  for (FieldUpdate& u : own) report.push_back(std::move(u));
}

}  // namespace

std::string paragraph_id(const Story& story, NodeId node, const std::unordered_map<NodeId, std::size_t>& paragraphs) {
  if (paragraphs.empty()) return {};
  // The search moves outward from the node, so a paragraph missing from the map hands over to the
  // one around it. In the story "body", position 4 gives "body:p:4".
  for (NodeId p : story.dom.ancestors_and_self(node, W::p())) {
    auto it = paragraphs.find(p);
    if (it != paragraphs.end()) return story.id + ":p:" + std::to_string(it->second);
  }
  return {};
}

bool split_field_runs(Dom& dom, NodeId root) {
  bool split = false;
  for (NodeId run : dom.descendants(root, W::r())) {
    std::vector<NodeId> content;
    std::optional<NodeId> rpr;
    bool has_fld = false;
    for (NodeId c : dom.elements(run)) {
      if (dom.name_is(c, W::r_pr())) {
        if (!rpr) rpr = c;
        continue;
      }
      has_fld = has_fld || dom.name_is(c, W::fld_char());
      content.push_back(c);
    }
    // Run properties are not counted as content, so a run with formatting and a single w:fldChar
    // stays as it is. A run without a parent has no place to put the pieces.
    if (content.size() < 2 || !has_fld || !dom.parent(run)) continue;
    std::vector<std::vector<NodeId>> groups;
    for (NodeId c : content) {
      const bool fld = dom.name_is(c, W::fld_char());
      // A group starts at each field character and right after one. The content text, begin,
      // instrText, text, end becomes {text}, {begin}, {instrText, text}, {end}.
      if (fld || groups.empty() || dom.name_is(groups.back().back(), W::fld_char()))
        groups.emplace_back();
      groups.back().push_back(c);
    }
    const auto attributes = dom.attrs(run);
    const std::vector<std::pair<const xmllinq::XName*, std::string>> attrs = [&] {
      std::vector<std::pair<const xmllinq::XName*, std::string>> v;
      for (const auto& a : attributes) v.emplace_back(&a.name(), std::string(a.value()));
      return v;
    }();
    for (const auto& group : groups) {
      const NodeId piece = dom.new_element(W::r());
      for (const auto& [name, value] : attrs) dom.set_attribute_value(piece, *name, value);
      // A node has one parent, so each piece takes its own copy of the run properties and keeps
      // the formatting of the old run.
      if (rpr) dom.add(piece, dom.clone_subtree(*rpr));
      for (NodeId c : group) {
        dom.remove(c);
        dom.add(piece, c);
      }
      // The old run marks the place: each piece goes directly before it, which keeps the groups in
      // order, and it is removed only after the last one.
      dom.add_before_self(run, piece);
    }
    dom.remove(run);
    split = true;
  }
  return split;
}

std::expected<Refreshed, FieldError> update_fields(std::string_view docx, const convert::RenderLimits& limits) {
  return update_fields(docx, [&](std::string_view bytes) -> std::expected<convert::LayoutFacts, convert::ConvertError> {
    // Both scopes set render state for this thread, so they have to stay alive until with_layout
    // returns.
    const convert::RevisionStyleScope revisions(convert::RevisionStyle{});
    const convert::PagePlanScope plan(convert::PagePlan{});
    std::optional<convert::LayoutFacts> facts;
    auto run = convert::with_layout(
        bytes,
        [&](const convert::font::Fonts&, const std::vector<convert::pdf::Page>&, const convert::LayoutFacts& f) {
          facts = f;
        },
        limits);
    if (!run) return std::unexpected(run.error());
    return facts.value_or(convert::LayoutFacts{});
  });
}

std::expected<Refreshed, FieldError> update_fields(std::string_view docx, const LayoutRun& layout) {
  auto opened = inspect::Opened::open(docx);
  if (!opened) return inspect_error(std::move(opened.error()));
  std::vector<Story> stories;
  {
    // The main story has to come first: stories.front() is used as the body below, and the report
    // follows the order of this vector. Only the tree is moved out of opened; its package is still
    // used up to the final save.
    Story body;
    body.id = "body";
    body.part = opened->main_part;
    body.document = opened->document;
    body.root = opened->body;
    body.is_body = true;
    body.dom = std::move(opened->dom);
    stories.push_back(std::move(body));
  }
  for (const inspect::StoryPart& sp : opened->story_parts()) {
    auto parsed = inspect::parse_part(opened->package, sp.part);
    if (!parsed) return inspect_error(std::move(parsed.error()));
    Story s;
    s.id = sp.id;
    s.part = sp.part;
    s.document = parsed->document;
    s.root = parsed->root;
    s.dom = std::move(parsed->dom);
    stories.push_back(std::move(s));
  }
  const std::vector<std::string> styles = opened->related("styles");
  const std::string styles_part = styles.empty() ? std::string() : styles.front();

  // Done before fields are collected, so that the table rebuild and the result pass both find each
  // w:fldChar alone in its run.
  for (Story& s : stories)
    if (split_field_runs(s.dom, s.root)) s.changed = true;

  // Tables of contents, main story only.
  Story& body = stories.front();
  std::map<std::string, std::string, std::less<>> names;
  if (!styles_part.empty())
    if (auto parsed = inspect::parse_part(opened->package, styles_part)) names = style_names(parsed->dom, parsed->root);
  const Tocs tocs = rebuild_tocs(body.dom, body.root, collect_fields(body.dom, body.root), names);
  if (!tocs.old_texts.empty()) body.changed = true;
  bool heading_used = false;
  for (NodeId ps : body.dom.descendants(body.root, W::p_style()))
    if (body.dom.attribute(ps, W::val()) == std::optional<std::string_view>("TOCHeading")) {
      heading_used = true;
      break;
    }
  const std::optional<unsigned> max_level =
      tocs.max_level ? std::optional<unsigned>(*tocs.max_level) : std::nullopt;
  // Has to precede the save below, so that the layout measures the new entries with their styles.
  // Without a styles part the name is empty and nothing is added.
  add_missing_styles(opened->package, styles_part, needed_styles(max_level, !tocs.old_texts.empty(), heading_used));

  // The layout needs the rebuilt tables in place, since their length moves the pages of the
  // headings they refer to.
  auto intermediate = save(opened->package, stories);
  if (!intermediate) return std::unexpected(std::move(intermediate.error()));
  auto facts = layout(*intermediate);
  if (!facts) {
    return std::unexpected(FieldError{"laying out: " + facts.error().message(), FieldError::Kind::Layout});
  }
  // Gathered after the rebuild and across all stories, so the new "_Toc" names are included and a
  // field in one story can refer to a bookmark in another.
  std::set<std::string, std::less<>> bookmarks;
  for (const Story& s : stories)
    for (std::string& n : bookmark_names(s.dom, s.root)) bookmarks.insert(std::move(n));

  Refreshed out;
  out.pages = facts->page_count;
  for (Story& s : stories) write_story(s, bookmarks, *facts, tocs.old_texts, out.updates);
  auto final_bytes = save(opened->package, stories);
  if (!final_bytes) return std::unexpected(std::move(final_bytes.error()));
  out.bytes = std::move(*final_bytes);
  return out;
}

std::string report_json(const Refreshed& refreshed) {
  nlohmann::json list = nlohmann::json::array();
  for (const FieldUpdate& f : refreshed.updates)
    list.push_back({{"code", f.code}, {"kind", f.kind}, {"new", f.new_text}, {"old", f.old_text},
                    {"paragraph", f.paragraph}});
  nlohmann::json report = nlohmann::json::object();
  report["fields"] = std::move(list);
  report["page_count"] = refreshed.pages;
  // An indent of -1 gives a single line. Bytes that are not valid UTF-8 are replaced by U+FFFD,
  // where the default handler would throw.
  return report.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace fields
