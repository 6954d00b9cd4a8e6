// Symbols written two ways: a symbol character (w:sym) of a font, and the
// same character as text in a run whose fonts are all that font. Before
// the bodies are compared, a symbol of the original that the modified
// document writes as such text is rewritten as it, so that the same line
// reads alike on both sides.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "xmllinq/dom.h"

namespace document_comparer {

// The character a w:sym's w:char names (one to four hex digits), as
// UTF-8; nothing for no number, a space or control character, a
// surrogate or a non-character.
std::optional<std::string> symbol_character(std::string_view code);

// Rewrites, under story_a, each paragraph's symbols as text where all of
// these hold: story_b holds no symbol; every symbol of the paragraph names
// a font and a character and stands in a run of nothing else but its
// properties; and story_b holds a paragraph of the same text with the
// symbols' characters in their places. Each such run then holds its
// characters as text and names the symbol's font for every script (its
// theme fonts and hint left out). True when a symbol was rewritten.
bool align_symbol_forms(xmllinq::Dom& dom, xmllinq::NodeId story_a, xmllinq::NodeId story_b);

}  // namespace document_comparer
