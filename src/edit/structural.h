// edit structural: what resolution checks of a table an insert_table
// operation asks for: its rows, the text width even columns share, and its
// style among the document's table styles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inspect/opened.h"
#include "xmllinq/dom.h"

namespace edit::structural {

// The number of columns, or the message: no rows, no cells, 64 columns or
// more, ragged rows, cell text that is not plain, widths that do not fit.
std::expected<std::size_t, std::string> check_rows(const std::vector<std::vector<std::string>>& rows,
                                                   const std::optional<std::vector<std::uint32_t>>& widths);

// The body section's page width less its left and right margins, at least
// 1440 twips.
std::uint32_t text_width(const xmllinq::Dom& dom, xmllinq::NodeId body);

// A table style of the styles part: (id, name).
struct TableStyle {
  std::string id;
  std::string name;
};

// The styles part's table styles, in order; empty without one.
std::vector<TableStyle> table_styles(const inspect::Opened& opened);

// The style to write and whether the document defines it.
struct ResolvedStyle {
  std::string id;
  bool defined = true;
};

// By id, then by name ignoring ASCII case, then TableGrid as a built-in the
// document does not define; else the message.
std::expected<ResolvedStyle, std::string> resolve_table_style(const std::vector<TableStyle>& styles,
                                                              std::string_view wanted);

}  // namespace edit::structural
