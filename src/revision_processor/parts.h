// The parts of a package whose tracked revisions are resolved or listed, and
// the header and footer references of one section.
#pragma once

#include <string>
#include <vector>

#include "opc/package.h"
#include "xmllinq/dom.h"

namespace revision_processor {

// One part to visit: its package-relative name and whether it is the styles
// part (resolved by the style transforms instead of the story pipeline).
struct PartEntry {
  std::string name;
  bool styles = false;
  bool operator==(const PartEntry&) const = default;
};

// The main document part ("word/document.xml" when the package names none),
// then the headers, footers, endnotes and footnotes its internal
// relationships name, then the styles part; relationship order within each
// kind, duplicates kept, existence not checked. Reads only.
std::vector<PartEntry> revision_bearing_parts(const opc::PartFs& package);

// The main part name, or "word/document.xml" when the package names none.
std::string main_part_or_default(const opc::PartFs& package);

// The last segment of a relationship type after its final "/" (the whole type
// without one).
std::string_view rel_type_last_segment(std::string_view rel_type);

}  // namespace revision_processor

namespace revision_processor::sections {

// The w:headerReference and w:footerReference children of sect_pr that carry
// r:id, in child order.
std::vector<xmllinq::NodeId> references(const xmllinq::Dom& dom, xmllinq::NodeId sect_pr);

}  // namespace revision_processor::sections
