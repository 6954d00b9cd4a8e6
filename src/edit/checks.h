// edit checks: the value checks every text and format of an operation
// passes before it is accepted. Each gives the refusal message or nothing.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "edit/values.h"

namespace edit {

// The message of a text that is not plain.
inline constexpr std::string_view NOT_PLAIN =
    "text must be plain, without control characters (tabs and line breaks are not supported inside run text)";

// Plain text: no control character, U+FFFE or U+FFFF (tabs and line feeds
// refused too).
std::optional<std::string> check_text(std::string_view text);

// Text for runs: tabs and line feeds pass; a carriage return, another
// control character and U+FFFC are refused with their own messages.
std::optional<std::string> check_run_text(std::string_view text);

// A comment's text: not blank, each line plain.
std::optional<std::string> check_comment(std::string_view text);

// A run format applied to a text of the given byte length.
std::optional<std::string> check_format(const RunFormat& format, std::size_t length);

// The Word highlight colours, in the order messages list them.
inline constexpr std::string_view HIGHLIGHTS[] = {
    "black",    "blue",     "cyan",      "green",       "magenta", "red",      "yellow",    "white",    "darkBlue",
    "darkCyan", "darkGreen", "darkMagenta", "darkRed", "darkYellow", "darkGray", "lightGray", "none"};

}  // namespace edit
