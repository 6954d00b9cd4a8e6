// List labels of paragraphs in document order, under the current numbering
// and, for tracked changes, the numbering as it was before them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "convert/numbering.h"
#include "convert/revisions.h"
#include "convert/styles.h"
#include "convert/text_run.h"
#include "xmllinq/dom.h"

namespace convert {

// What a paragraph gets from the list-label code.
struct ListMarker {
  std::string label;   // empty: no label drawn
  std::string num_id;  // the list used; empty when not numbered
  std::uint32_t ilvl = 0;  // the level the paragraph or its style names
  bool operator==(const ListMarker&) const = default;
};

// A paragraph's numbering before its tracked paragraph-property change.
struct PriorList {
  enum class State : std::uint8_t { none_recorded, not_numbered, numbered };
  State state = State::none_recorded;
  std::string num_id;
  std::uint32_t ilvl = 0;
};

// The label of a paragraph (a w:p), advancing the record's counters and its
// shadow; leaves the old label in numbering.prior_label when the shadow
// numbering gives the paragraph another one. Call once per paragraph, in
// document order.
ListMarker list_marker(const xmllinq::Dom& dom, xmllinq::NodeId paragraph,
                       const StyleSheet& styles, Numbering& numbering);

// The paragraph's numbering before its tracked w:pPrChange.
PriorList prior_list(const xmllinq::Dom& dom, xmllinq::NodeId paragraph,
                     const StyleSheet& styles);

// The revision a paragraph's label is drawn with: its mark's revision, or
// an insertion (by the w:pPrChange author) when its list or level changed.
std::optional<Revision> label_rev(const xmllinq::Dom& dom,
                                  xmllinq::NodeId paragraph,
                                  const StyleSheet& styles,
                                  std::string_view num_id, std::uint32_t ilvl);

// Marks the label run (the first run, flagged as the list label): with a
// revision, its look; else, with an old label under the "word" revision
// style, the old label is put before it and the new one drawn as inserted.
void revise_list_label(std::vector<TextRun>& runs,
                       const std::optional<Revision>& revision,
                       const std::optional<std::string>& old_label,
                       AuthorColors& colors);

// The reserved author under which renumbered labels are drawn.
inline constexpr std::string_view RENUMBERED_AUTHOR = "\x01renumbered";

}  // namespace convert
