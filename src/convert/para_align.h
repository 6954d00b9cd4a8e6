// Paragraph alignment as the renderer resolves it.
#pragma once

#include <cstdint>

namespace convert {

// Start (0), center (1), end (2) or justified (3).
enum class Align : std::uint8_t { start = 0, center = 1, end = 2, justified = 3 };

}  // namespace convert
