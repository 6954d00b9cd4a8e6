#include "edit/images.h"

namespace edit::images {

// Waits for the picture reader of the Markdown writer.
std::expected<Picture, Refusal> picture(std::string_view, std::optional<std::string_view>, std::optional<std::uint64_t>,
                                        std::string_view) {
  return std::unexpected(Refusal{"UNSUPPORTED_IMAGE", "pictures are not available in this build", 0});
}

}  // namespace edit::images
