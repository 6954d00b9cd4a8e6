#include "convert/metafile/metafile.h"

namespace convert::metafile {

std::optional<Played> render(const std::vector<std::uint8_t>&) { return std::nullopt; }

}  // namespace convert::metafile
