// One package part parsed for editing by the package-level passes after
// resolution.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "opc/package.h"
#include "xmllinq/dom.h"

namespace revision_processor::comments {

// A part's tree: its name, the document node and its root element.
struct Parsed {
  std::string name;
  xmllinq::Dom dom;
  xmllinq::NodeId doc{};
  xmllinq::NodeId root{};

  // The part parsed (invalid UTF-8 replaced), or nothing when the package
  // lacks it or it has no root element.
  static std::optional<Parsed> load(const opc::PartFs& package, std::string_view name);
  // The descendants of the root (root excluded) with the WordprocessingML
  // local name, in document order.
  std::vector<xmllinq::NodeId> w(std::string_view local) const;
  // Serialises the document node and stores it under the part's name.
  void store(opc::PartFs& package) const;
};

// The comments part named by the main document part's internal relationship
// of type .../comments, or nothing when there is none.
std::optional<std::string> comments_part_name(const opc::PartFs& package);

// When the package holds the part: removes it, every relationship of that
// type from the source part and the part's content-type Override.
void remove_part(opc::PartFs& package, std::string_view source, std::string_view part_name,
                 std::string_view rel_type);

// A new detached WordprocessingML element with the local name and w:id.
xmllinq::NodeId marker(xmllinq::Dom& dom, std::string_view local, std::string_view id);

// Drops every comment no story part references any more, with its markers
// in the stories and its entries in the comment family parts; repairs
// comment ranges that lost one end; keeps only the people who wrote a kept
// comment; removes the comment parts when no comment is left. The comment
// parts are those the main part's relationships name.
void prune_orphan_comments(opc::PartFs& package, const std::vector<std::string>& story_parts);

}  // namespace revision_processor::comments

namespace revision_processor::notes {

// Drops every footnote and endnote without w:type that no story part
// references.
void prune_orphan_notes(opc::PartFs& package, const std::vector<std::string>& story_parts);

}  // namespace revision_processor::notes
