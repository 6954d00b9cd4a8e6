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

}  // namespace revision_processor::comments
