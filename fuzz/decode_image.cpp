// Picture decoding over arbitrary bytes (PNG, JPEG, GIF, TIFF, BMP and the
// format guess between them): no input may crash, read out of bounds or
// allocate past the pixel limit.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "convert/image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> bytes(data, data + size);
  (void)convert::jpeg_frame(bytes);
  (void)convert::decode_pixels(bytes);
  (void)convert::decode_image(std::move(bytes));
  return 0;
}
