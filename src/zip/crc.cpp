/*
 * Computes ZIP checksums by handing each call straight to libdeflate.
 */
#include "zip/crc.h"

#include <libdeflate.h>

namespace zip {

std::uint32_t crc32(std::uint32_t crc, const void* data, std::size_t size) {
  return libdeflate_crc32(crc, data, size);
}

}  // namespace zip
