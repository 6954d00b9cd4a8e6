// The document settings the renderer reads: the compatibility mode, on/off
// switches, the default tab stop and the character spacing control. The
// settings text is parsed once per thread and kept in a one-entry cache keyed
// by the whole text.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "opc/package.h"
#include "xmllinq/dom.h"

namespace convert {

// A parsed settings part: its tree and root element.
struct ParsedSettings {
  xmllinq::Dom dom;
  xmllinq::NodeId root{};
};

// The settings text of a package (lossy UTF-8), or nothing without a part.
std::optional<std::string> settings_text(const opc::PartFs& fs);

// The parsed settings of a text through the thread's cache; nothing when the
// text has no root element (the cache then keeps its entry).
std::shared_ptr<const ParsedSettings> settings_dom_xml(std::string_view text);
std::shared_ptr<const ParsedSettings> settings_dom(const opc::PartFs& fs);

// Whether the first w:`local` below the root is present and not off.
bool settings_flag_xml(std::string_view text, std::string_view local);
bool settings_flag(const opc::PartFs& fs, std::string_view local);

// The first readable compatibilityMode of Word's own compatSetting; 12 when
// none.
std::uint8_t settings_compat_mode_xml(std::string_view text);
std::uint8_t settings_compat_mode(const opc::PartFs& fs);

// 0 (not stated or doNotCompress), 1 (compressPunctuation) or 2
// (compressPunctuationAndJapaneseKana).
std::uint8_t settings_character_spacing_xml(std::string_view text);

// The default tab stop in points when stated and above 0.5 pt.
std::optional<float> settings_default_tab_pt(const opc::PartFs& fs);

}  // namespace convert
