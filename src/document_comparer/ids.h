// Revision-id and part-name helpers the package comparison steps share.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "opc/package.h"
#include "xmllinq/dom.h"

namespace document_comparer {

// The WordprocessingML elements whose w:id is a revision id, in the order
// they are read.
inline constexpr std::array<std::string_view, 19> REVISION_ID_ELEMENTS = {
    "pPrChange",          "rPrChange",        "sectPrChange",     "tblPrChange",      "tblGridChange",
    "trPrChange",         "tcPrChange",       "ins",              "del",              "moveFrom",
    "moveTo",             "moveFromRangeStart", "moveFromRangeEnd", "moveToRangeStart", "moveToRangeEnd",
    "numberingChange",    "cellIns",          "cellDel",          "cellMerge"};

// A w:id read as an unsigned 32-bit decimal ("+" once at most, digits only).
std::optional<std::uint32_t> parse_revision_id(std::string_view text);

// One more than the largest revision id below root (root itself not read);
// 1 when none. When 4294967295 is taken, the smallest free id.
std::uint32_t next_free_revision_id(const xmllinq::Dom& dom, xmllinq::NodeId root);

// The same gathered element by element, for a walk that reads other things
// too: next_free() once every element below root was seen, in any order.
class RevisionIds {
 public:
  void see(const xmllinq::Dom& dom, xmllinq::NodeId element);
  std::uint32_t next_free() const;

 private:
  std::uint32_t highest_ = 0;
  std::vector<std::uint32_t> used_;
};

// The name under which bytes taken from the modified package are stored in
// the package without overwriting a different part: the wanted name when
// free or holding these bytes, else "{folder}/redlineB_{file}", then
// "{folder}/redlineB_{n}_{file}".
std::string unique_part_name(const opc::PartFs& package, std::string_view wanted, std::string_view bytes);

// The part named by the first internal relationship of main whose type ends
// with suffix ("/styles", "/numbering"), when that part exists.
std::optional<std::string> related_part(const opc::PartFs& package, std::string_view main, std::string_view suffix);

// Text escaped for an attribute value of a relationships part: & < > " '
// all escaped.
std::string escape_rel_attribute(std::string_view text);

}  // namespace document_comparer
