// zip::crc32: the CRC-32 of ZIP entries (the zlib polynomial and
// conventions), folded 64 bytes at a time with carry-less multiplication
// where the processor has it, by zlib elsewhere and for short pieces.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zip {

// The CRC-32 of size bytes at data continuing from crc (0 to start), as
// zlib's crc32_z answers it.
std::uint32_t crc32(std::uint32_t crc, const void* data, std::size_t size);

}  // namespace zip
