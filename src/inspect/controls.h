// Content controls: the w:sdt elements of a document body as addressable
// records ("body:sdt:{n}"), as the inspection snapshot and the edit
// transaction see them. Record n always describes node n of
// body_control_nodes; building the records never fails.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "xmllinq/dom.h"

namespace inspect {

// One content control, fields in the order the snapshot writes them. The
// record owns its texts and holds no node ids.
struct ContentControl {
  std::string id;                    // "body:sdt:{n}"
  std::optional<std::string> tag;    // w:sdtPr/w:tag/@w:val
  std::optional<std::string> alias;  // w:sdtPr/w:alias/@w:val
  // rich_text, text, picture, date, combo_box, drop_down, checkbox,
  // building_block, group, citation, equation, bibliography, repeating, unknown
  std::string kind;
  std::string text;                        // paragraphs joined with "\n"
  std::vector<std::string> paragraph_ids;  // "body:p:{i}" covered
  bool locked = false;                     // w:lock contentLocked / sdtContentLocked
  std::vector<std::string> choices;        // drop-down or combo-box entries
  std::optional<bool> checked;             // only with w14:checkbox
  bool placeholder = false;                // w:showingPlcHdr in force
};

// The w:sdt elements below node in document order (outer before nested),
// leaving out those inside a text box; positions are the n of the ids.
std::vector<xmllinq::NodeId> body_control_nodes(const xmllinq::Dom& dom, xmllinq::NodeId node);

// The records of body_control_nodes(dom, node), in the same order.
std::vector<ContentControl> collect_controls(const xmllinq::Dom& dom, xmllinq::NodeId node);

// The record of control sdt at position n; para_index maps each body
// paragraph (body_paragraph_nodes) to its position.
ContentControl control_record(const xmllinq::Dom& dom,
                              const std::unordered_map<xmllinq::NodeId, std::size_t>& para_index,
                              std::size_t n, xmllinq::NodeId sdt);

}  // namespace inspect
