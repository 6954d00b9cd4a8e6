// zip::crc32: the CRC-32 of ZIP entries (the zlib polynomial and
// conventions), by libdeflate, which folds long pieces with carry-less
// multiplication where the processor has it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zip {

// The CRC-32 of size bytes at data continuing from crc (0 to start), as
// zlib's crc32_z answers it.
std::uint32_t crc32(std::uint32_t crc, const void* data, std::size_t size);

}  // namespace zip
