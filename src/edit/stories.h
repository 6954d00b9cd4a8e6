// edit stories: the addressable stories of a plan run loaded into one tree,
// the refusal of a document that cannot be opened, and the settling of the
// document's existing tracked changes before a plan runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "changes/change.h"
#include "edit/error.h"
#include "edit/plan.h"
#include "edit/report.h"
#include "inspect/opened.h"
#include "xmllinq/dom.h"

namespace edit {

// One addressable story: "body", or a part's file name without ".xml".
struct StoryPart {
  std::string id;
  std::string part;
  xmllinq::NodeId document;
  xmllinq::NodeId root;  // w:body, or the part's root element
};

// A paragraph's story (index into the stories) and its index in that story.
struct Location {
  std::size_t story = 0;
  std::size_t index = 0;
  friend bool operator==(const Location&, const Location&) = default;
};

// The stories of an opened document, its paragraphs in global order and
// their locations.
struct LoadedStories {
  std::vector<StoryPart> stories;
  std::vector<xmllinq::NodeId> paragraphs;
  std::vector<Location> locations;
};

// Loads the body, headers, footers, footnotes and endnotes into the opened
// tree. INVALID_DOCUMENT "{part}: missing part", "{part}: {problem}",
// "{part}: missing XML root".
std::expected<LoadedStories, EditError> load_stories(inspect::Opened& opened);

// An opening failure as a plan refusal: admission keeps its code and its
// message; every other failure is INVALID_DOCUMENT with the display text.
EditError open_error(const inspect::InspectError& error);

// The largest w:id of the first comments part the main part relates to.
std::optional<std::uint32_t> existing_comment_ids(const inspect::Opened& opened);

// The document after settling.
struct Settled {
  std::string bytes;
  inspect::Opened opened;
  ResolvedRevisions resolved;
  bool changed = false;
};

// Settles the document as the plan asks: resolve_revisions first, then the
// remaining revisions by existing_revisions. Takes the input's opened
// document over.
std::expected<Settled, EditError> settle(std::string_view bytes, const EditPlan& plan, inspect::Opened opened);

// The ids one filter selects among the listed changes (move partners
// included), or UNKNOWN_CHANGE for a filter id that names no change.
std::expected<std::vector<std::string>, EditError> resolve_selected(const std::vector<changes::Change>& listed,
                                                                    const std::optional<changes::ChangeFilter>& filter);

// A change listing or resolving failure as a plan refusal.
EditError change_error(const changes::ChangeError& error);

}  // namespace edit
