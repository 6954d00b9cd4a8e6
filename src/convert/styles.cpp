/*
 * Splits a packed RRGGBB number into colour fractions and looks up styles by exact id.
 */
#include "convert/styles.h"

namespace convert {

Rgb Rgb::from_hex(std::uint32_t rrggbb) {
  return {static_cast<float>((rrggbb >> 16) & 0xFF) / 255.0f, static_cast<float>((rrggbb >> 8) & 0xFF) / 255.0f,
          static_cast<float>(rrggbb & 0xFF) / 255.0f};
}

const NamedStyle* StyleSheet::named(std::string_view id) const {
  // The map's transparent comparator avoids building a string.
  auto it = styles.find(id);
  return it == styles.end() ? nullptr : &it->second;
}

}  // namespace convert
