// The document's font table (word/fontTable.xml): names, alternative names,
// charsets, family classes, signatures and embedded fonts.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "opc/package.h"

namespace convert::font {
// (family in ASCII lower case, bold, italic).
struct FaceKey {
  std::string family;
  bool bold = false;
  bool italic = false;
  auto operator<=>(const FaceKey&) const = default;
};
// Shared immutable font file bytes.
using FontBytes = std::shared_ptr<const std::string>;
// The document face map: the fonts a render brings, by family and style.
using DocFaceMap = std::map<FaceKey, FontBytes>;
}  // namespace convert::font

namespace convert::font_table {

// A w:font's font family class.
enum class FamilyClass : std::uint8_t { roman, swiss, modern, script, decorative, other };

// One embedded-font reference (w:embedRegular and its kin).
struct EmbedRef {
  std::string id;
  std::string font_key;  // empty when absent
};

// One w:font.
struct FontEntry {
  std::string name;
  std::optional<std::string> alt_name;
  std::optional<std::string> charset;
  std::array<std::optional<EmbedRef>, 4> embeds;  // regular, bold, italic, bold italic
  std::array<std::uint32_t, 4> signature{};       // usb0..usb3
  FamilyClass family = FamilyClass::other;
};

// The font table: entries by their exact name.
struct FontTable {
  std::map<std::string, FontEntry> entries;
  // The entry of that exact name, else the first whose name equals it
  // ignoring ASCII case; nothing otherwise.
  const FontEntry* get(std::string_view name) const;
};

// Reads the package's font table part; empty when there is none.
FontTable load_font_table(const opc::PartFs& fs);

// A w:sig value: optional "+" then hexadecimal digits, at most 32 bits;
// 0 for anything else.
std::uint32_t parse_signature(std::string_view text);

// Removes the embedded-font obfuscation of a font key (32 hexadecimal
// digits, others skipped) from the first 32 bytes; other keys leave the
// bytes unchanged.
void deobfuscate(std::string& data, std::string_view font_key);

// The usable embedded fonts of families the catalogue does not paint.
font::DocFaceMap load_embedded_fonts(const opc::PartFs& fs, const FontTable& table);

}  // namespace convert::font_table
