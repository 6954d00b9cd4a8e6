// Word's observed family substitutions: the built-in substitution table
// and the substitutes of a few commercial families.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace convert::word_subst {

// One substitution row: key in the resolver's normal form ("*" for the last
// resort), the family to paint with, and notes no lookup reads.
struct SubstRow {
  std::string key;
  std::string physical;
  std::vector<std::string> stems;
};

// The built-in table text.
extern const std::string_view TABLE_TEXT;

// Parses a table text; malformed lines are ignored, incomplete rows dropped.
std::vector<SubstRow> parse_table(std::string_view text);

// The built-in rows in table order, parsed once.
const std::vector<SubstRow>& rows();

// One value of the table format, unquoted.
std::string unquote(std::string_view text);

// The physical family of the row keyed "*", or "Cambria".
std::string unknown_physical();

// The substitute family of a commercial family name, or nothing.
std::optional<std::string_view> word_name_substitute(std::string_view name);

}  // namespace convert::word_subst
