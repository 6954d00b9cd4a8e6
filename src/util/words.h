// util::words: cuts text into the consecutive tokens the word-level diffs
// work on: words (letters and digits), runs of white space and runs of one
// repeated other character, with combining marks, zero-width joiners,
// variation selectors and skin-tone modifiers kept on their token.
#pragma once

#include <string_view>
#include <vector>

namespace util::words {

// The tokens of text in order, as slices of it; together they cover the text
// exactly. The empty text gives no tokens. Bytes that are not UTF-8 count as
// one character each.
std::vector<std::string_view> word_tokens(std::string_view text);

}  // namespace util::words
