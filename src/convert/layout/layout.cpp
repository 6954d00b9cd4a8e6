#include "convert/layout/layout.h"

namespace convert {

LaidOut layout_with_facts(const font::Fonts&, const SectionGeom&, std::uint32_t) { return {}; }

}  // namespace convert
