// edit origin: the id view a plan's paragraph ids are read against, and the
// map from the paragraphs of the document the plan was written against to
// the paragraphs of the settled document.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "edit/error.h"
#include "edit/plan.h"
#include "edit/report.h"
#include "edit/stories.h"
#include "edit/values.h"
#include "inspect/opened.h"
#include "xmllinq/dom.h"

namespace edit::origin {

// What a selector names in one view: a paragraph (global index) or, for
// text selectors, the story to search.
struct Position {
  enum class Kind : std::uint8_t { Paragraph, Story };
  Kind kind = Kind::Paragraph;
  std::size_t index = 0;
};

// An id view (borrowed): story ids, the tree, paragraphs in global order,
// their locations and the main document's w:body.
struct Ids {
  const std::vector<std::string>& ids;
  const xmllinq::Dom& dom;
  const std::vector<xmllinq::NodeId>& paragraphs;
  const std::vector<Location>& locations;
  xmllinq::NodeId body;
  // The body's tables that t-ids number: outside cells and text boxes.
  const std::vector<xmllinq::NodeId>& tables;

  // Reads a selector: block ids (body:p:12, p12, t0.r1.c2[.p0], header1[.p2]),
  // an index within a story, or the story of a text selector. Refusals carry
  // ANCHOR_NOT_FOUND and no match.
  std::expected<Position, Refusal> position(const Selector& selector) const;
  // "{story}:p:{index}" of a global paragraph index.
  std::string paragraph_id(std::size_t index) const;
};

// What became of one paragraph of the unsettled document.
struct Fate {
  enum class Kind : std::uint8_t { Kept, Merged, Gone };
  Kind kind = Kind::Gone;
  std::size_t settled = 0;  // Kept, Merged
  friend bool operator==(const Fate&, const Fate&) = default;
};

// One side of the fate computation: story ids, locations and the projected
// text of every paragraph.
struct Side {
  const std::vector<std::string>& ids;
  const std::vector<Location>& locations;
  const std::vector<std::string>& texts;
};

// The tables t-ids number: the w:tbl under body outside cells and text boxes.
std::vector<xmllinq::NodeId> numbered_tables(const xmllinq::Dom& dom, xmllinq::NodeId body);

// The fates of the unsettled paragraphs from the marks read back from the
// settled paragraphs (an unsettled index or nothing, per settled paragraph)
// and, for paragraphs whose mark was lost, their text.
std::vector<Fate> fates(const std::vector<std::optional<std::size_t>>& marks, const Side& unsettled,
                        const Side& settled);

struct Origin {
  inspect::Opened opened;  // the unsettled document with its stories loaded
  std::vector<std::string> ids;
  std::vector<xmllinq::NodeId> paragraphs;
  std::vector<Location> locations;
  std::vector<Fate> fates;
  std::vector<xmllinq::NodeId> tables;

  // Marks a copy of the unsettled input, settles it as the plan asks and
  // reads the marks back. INTERNAL when the marked copy settles into another
  // shape than the settled document; PACKAGE_WRITE when it cannot be written.
  static std::expected<Origin, EditError> build(std::string_view bytes, const EditPlan& plan,
                                                const std::vector<std::string>& settled_ids,
                                                const std::vector<Location>& settled_locations);

  // The view the plan's ids are read against.
  Ids view() const;

  // The paragraph ids settling changed, given the settled ids by index.
  std::vector<ParagraphMove> moves(const std::function<std::string(std::size_t)>& settled_id) const;
};

}  // namespace edit::origin
