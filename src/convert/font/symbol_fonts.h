// The symbol fonts Word ships (Symbol, Wingdings, Wingdings 2 and 3,
// Webdings) and the equation editor's MT Extra: which family is one, and the Unicode characters a code of
// one stands for, so that text written in them is drawn with faces that
// have those characters.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace convert::font {

enum class SymbolFont : std::uint8_t { none, symbol, wingdings, wingdings2, wingdings3, webdings, mt_extra };

// The symbol font a family names (its first name, ASCII case and blanks
// ignored), or none.
SymbolFont symbol_font(std::string_view family);

// The code of a symbol-font character: the byte a character U+0020..U+00FF
// or a private-use U+F020..U+F0FF stands for; nothing for any other one.
std::optional<std::uint8_t> symbol_code(char32_t ch);

// The characters a code of the font may be drawn as, the truest first and
// then plainer look-alikes a text face is more likely to have; empty for
// none, and for a code Symbol or Wingdings leaves empty or MT Extra does
// not change (a code of the other fonts that is not known here gives a
// bullet).
std::vector<char32_t> symbol_characters(SymbolFont font, std::uint8_t code);

// The installed families tried, in order, for a face that draws symbol
// characters; "@symbols" is the pseudo family they are registered under.
const std::vector<std::string_view>& symbol_face_families();
inline constexpr std::string_view SYMBOL_FACES = "@symbols";

}  // namespace convert::font
