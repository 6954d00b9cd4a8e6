// settings editor: carries a plan's settings request out on the settings
// part of a package (revision tracking, field refresh on opening, document
// protection), keeping the part's children in their schema order.
#pragma once

#include <array>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "opc/package.h"
#include "settings/request.h"
#include "xmllinq/dom.h"

namespace settings {

inline constexpr std::string_view SL_URI = "http://schemas.openxmlformats.org/schemaLibrary/2006/main";
inline constexpr std::string_view W15_URI = "http://schemas.microsoft.com/office/word/2012/wordml";

// One child of w:settings in the schema's sequence: its namespace and local
// name.
struct ChildName {
  std::string_view ns;
  std::string_view local;
};

// The schema order of the w:settings children (103 entries).
extern const std::array<ChildName, 103> CHILD_ORDER;

// The package's bytes with the request written into its settings part, or
// the package layer's text, "the package has no main document part", or the
// editor's own message.
std::expected<std::string, std::string> apply_settings_to_docx(std::string_view docx, const SettingsRequest& request);

// Writes the request into the settings part of the main part (created with
// its override and relationship when the main part has none); or
// "{part} is not a w:settings part".
std::expected<void, std::string> apply_settings(opc::PartFs& package, std::string_view main_part,
                                                const SettingsRequest& request);

// Replaces every w:{local} child of the settings root by one new element
// with the attributes (w: local names) in order, placed in schema order.
void set_child(xmllinq::Dom& dom, xmllinq::NodeId root, std::string_view local,
               const std::vector<std::pair<std::string_view, std::string>>& attributes);

// Detaches every w:{local} child of the settings root.
void remove_child(xmllinq::Dom& dom, xmllinq::NodeId root, std::string_view local);

}  // namespace settings
