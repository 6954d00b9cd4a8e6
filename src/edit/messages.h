// edit messages: the texts of a plan's shape refusals, in one table, and the
// quoted form they show kinds and keys in.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace edit::messages {

// A text between double quotes: backslash before a double quote or
// backslash, \t \r \n \0, and \u{hex} for other control characters,
// characters that are not printable and combining marks.
std::string quoted(std::string_view text);

// "operations[{i}] is not an object".
std::string not_an_object(std::size_t index);
// "operations[{i}]: unknown kind {quoted kind}".
std::string unknown_kind(std::size_t index, std::string_view kind);
// The refusal of a "paragraph" key on a kind that takes none (list,
// settings, watermark, page_setup, fill_control), or nothing for the others.
std::optional<std::string> paragraph_refused(std::size_t index, std::size_t kind);
// "operations[{i}] ({kind}): unknown field {quoted key}".
std::string unknown_field(std::size_t index, std::string_view kind, std::string_view key);

}  // namespace edit::messages
