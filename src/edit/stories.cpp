/*
 * Prepares a document for a plan run: settle deals with the tracked changes it already holds, and
 * load_stories brings its stories into one tree with a single paragraph numbering. settle applies
 * the plan's own selection first, accepts before rejects, and then one policy to whatever
 * revisions are left. It carries the package bytes from step to step and opens them again after
 * altering them, so that bytes and tree agree. Failures from the layers below become plan refusals
 * through open_error and change_error.
 */
#include "edit/stories.h"

#include <limits>
#include <set>
#include <utility>

#include "admission/admit.h"
#include "changes/carriers.h"
#include "changes/resolve.h"
#include "document_comparer/whole_document.h"
#include "inspect/project.h"
#include "namespaces.h"
#include "util/ascii.h"
#include "xmllinq/parse.h"

namespace edit {
namespace {

using namespaces::W;
using xmllinq::NodeId;

// The body is counted in the tree already open, while the other stories are parsed just for this
// count; a part that fails to parse adds nothing.
std::size_t remaining_revisions(const inspect::Opened& opened) {
  std::size_t count = 0;
  for (const auto& sp : opened.story_parts()) {
    auto parsed = inspect::parse_part(opened.package, sp.part);
    if (parsed) count += inspect::revision_count(parsed->dom, parsed->root);
  }
  return count + inspect::revision_count(opened.dom, opened.body);
}

}  // namespace

EditError open_error(const inspect::InspectError& error) {
  if (error.kind == inspect::InspectError::Kind::Refused) {
    return err(admission::code(error.refusal.kind), std::nullopt, error.refusal.message);
  }
  return err("INVALID_DOCUMENT", std::nullopt, error.display());
}

std::expected<LoadedStories, EditError> load_stories(inspect::Opened& opened) {
  LoadedStories out;
  // The body has to be story 0, because the loop below picks the paragraph reader by that index.
  out.stories.push_back(StoryPart{"body", opened.main_part, opened.document, opened.body});
  for (const auto& sp : opened.story_parts()) {
    const auto text = opened.package.part_string(sp.part);
    if (!text) return std::unexpected(err("INVALID_DOCUMENT", std::nullopt, sp.part + ": missing part"));
    // parse_xdocument returns a bare node id with no room for an error, so bad XML has to be
    // caught before it.
    if (auto problem = xmllinq::parse::validate_xml(*text)) {
      return std::unexpected(err("INVALID_DOCUMENT", std::nullopt, sp.part + ": " + *problem));
    }
    // Parsing into the body's own tree lets the node ids of all stories share one paragraphs list.
    const NodeId doc = xmllinq::parse::parse_xdocument(opened.dom, *text);
    const auto root = opened.dom.root(doc);
    if (!root) return std::unexpected(err("INVALID_DOCUMENT", std::nullopt, sp.part + ": missing XML root"));
    out.stories.push_back(StoryPart{sp.id, sp.part, doc, *root});
  }
  for (std::size_t k = 0; k < out.stories.size(); ++k) {
    const auto nodes = k == 0 ? inspect::body_paragraph_nodes(opened.dom, opened.body)
                              : inspect::story_paragraph_nodes(opened.dom, out.stories[k].root);
    // Both lists grow in step, so paragraphs[i] sits at locations[i]. With three body paragraphs,
    // the first paragraph of story 1 has global index 3 and Location{1, 0}.
    for (std::size_t l = 0; l < nodes.size(); ++l) {
      out.paragraphs.push_back(nodes[l]);
      out.locations.push_back(Location{k, l});
    }
  }
  return out;
}

// Gives nothing without a comments part or root, and also when no comment has a readable id.
// Unreadable ids are skipped: 2, x and 7 give 7. The part gets a tree of its own, so opened stays
// as it was.
std::optional<std::uint32_t> existing_comment_ids(const inspect::Opened& opened) {
  const auto parts = opened.related("comments");
  if (parts.empty()) return std::nullopt;
  const auto text = opened.package.part_string(parts.front());
  if (!text) return std::nullopt;
  xmllinq::Dom dom;
  const NodeId doc = xmllinq::parse::parse_xdocument(dom, *text);
  const auto root = dom.root(doc);
  if (!root) return std::nullopt;
  std::optional<std::uint32_t> largest;
  for (const NodeId c : dom.descendants(*root, W::name("comment"))) {
    const auto id = dom.attribute(c, W::id());
    if (!id) continue;
    if (const auto v = util::ascii::parse_u32(*id); v && (!largest || *v > *largest)) largest = v;
  }
  return largest;
}

EditError change_error(const changes::ChangeError& error) {
  if (error.kind == changes::ChangeError::Kind::UnknownChange) {
    return err("UNKNOWN_CHANGE", std::nullopt, "resolve_revisions: no tracked change " + error.detail);
  }
  return err("INVALID_DOCUMENT", std::nullopt, error.detail);
}

std::expected<std::vector<std::string>, EditError> resolve_selected(const std::vector<changes::Change>& listed,
                                                                    const std::optional<changes::ChangeFilter>& filter) {
  if (!filter) return std::vector<std::string>{};
  // Ids are checked before matching, so an unknown one is refused instead of quietly selecting
  // nothing.
  if (filter->ids) {
    std::set<std::string_view> known;
    for (const auto& c : listed) known.insert(c.id);
    for (const auto& id : *filter->ids) {
      if (!known.contains(id)) {
        return std::unexpected(err("UNKNOWN_CHANGE", std::nullopt, "resolve_revisions: no tracked change " + id));
      }
    }
  }
  const changes::FilterMatcher matcher(*filter);
  std::vector<changes::Change> selected;
  for (const auto& c : listed) {
    if (matcher(c)) selected.push_back(c);
  }
  if (selected.empty()) return std::vector<std::string>{};
  return changes::move_partners(listed, selected);
}

std::expected<Settled, EditError> settle(std::string_view bytes, const EditPlan& plan, inspect::Opened opened) {
  std::string current(bytes);
  ResolvedRevisions resolved;
  bool changed = false;
  if (plan.resolve_revisions) {
    auto listed = changes::list_changes(bytes);
    if (!listed) return std::unexpected(change_error(listed.error()));
    // Both filters are resolved against the same listing before any change is applied, so a
    // conflict is found while the document is still untouched.
    auto accept = resolve_selected(*listed, plan.resolve_revisions->accept);
    if (!accept) return std::unexpected(std::move(accept.error()));
    auto reject = resolve_selected(*listed, plan.resolve_revisions->reject);
    if (!reject) return std::unexpected(std::move(reject.error()));
    const std::set<std::string_view> rejecting(reject->begin(), reject->end());
    for (const auto& id : *accept) {
      // Move partners are already in both lists, so accepting one half of a move and rejecting the
      // other is a conflict too.
      if (rejecting.contains(id)) {
        return std::unexpected(
            err("REVISION_CONFLICT", std::nullopt, "resolve_revisions selects " + id + " to accept and to reject"));
      }
    }
    if (!accept->empty() || !reject->empty()) {
      if (!accept->empty()) {
        changes::ChangeFilter f;
        f.ids = *accept;
        auto done = changes::resolve(current, f, false);
        if (!done) return std::unexpected(change_error(done.error()));
        current = std::move(*done);
        resolved.accepted = *accept;
      }
      // Accepting may make other changes disappear, so the ids to reject are checked against a
      // fresh listing. If b and c were to be rejected and b is gone, c alone is rejected and
      // reported. This relies on an id naming the same change in both listings.
      auto relisted = changes::list_changes(current);
      if (!relisted) return std::unexpected(change_error(relisted.error()));
      std::set<std::string_view> still;
      for (const auto& c : *relisted) still.insert(c.id);
      std::vector<std::string> remaining;
      for (const auto& id : *reject) {
        if (still.contains(id)) remaining.push_back(id);
      }
      if (!remaining.empty()) {
        changes::ChangeFilter f;
        f.ids = remaining;
        auto done = changes::resolve(current, f, true);
        if (!done) return std::unexpected(change_error(done.error()));
        current = std::move(*done);
        resolved.rejected = std::move(remaining);
      }
      // opened still shows the input at this point, and the count below has to see the resolved
      // document.
      auto reopened = inspect::Opened::open(current);
      if (!reopened) return std::unexpected(open_error(reopened.error()));
      opened = std::move(*reopened);
      changed = true;
    }
  }
  // Counted after the selection was applied, so the policy concerns the remainder: a plan that
  // resolves every change passes even under Refuse.
  if (remaining_revisions(opened) > 0) {
    switch (plan.existing_revisions) {
      case ExistingRevisions::Refuse:
        return std::unexpected(err("EXISTING_REVISIONS", std::nullopt,
                                   "the document already holds tracked changes; set existing_revisions to keep, "
                                   "accept or reject"));
      case ExistingRevisions::Keep:
        break;
      case ExistingRevisions::Accept:
      case ExistingRevisions::Reject: {
        auto whole = plan.existing_revisions == ExistingRevisions::Accept
                         ? document_comparer::accept_revisions(current)
                         : document_comparer::reject_revisions(current);
        if (!whole) return std::unexpected(err("INVALID_DOCUMENT", std::nullopt, whole.error().display()));
        current = std::move(*whole);
        auto reopened = inspect::Opened::open(current);
        if (!reopened) return std::unexpected(open_error(reopened.error()));
        opened = std::move(*reopened);
        changed = true;
        break;
      }
    }
  }
  return Settled{std::move(current), std::move(opened), std::move(resolved), changed};
}

}  // namespace edit
