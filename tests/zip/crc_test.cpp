#include "zip/crc.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "support/zip_builder.h"

namespace {

TEST(ZipCrc, SameAsZlib) {
  // Lengths around the 64-byte and 16-byte steps, odd starts, and chained
  // calls as the inflater makes them.
  const std::string data = testzip::noise(5000, 7);
  for (std::size_t start : {0u, 1u, 3u, 15u}) {
    for (std::size_t size : {0u, 1u, 15u, 16u, 63u, 64u, 65u, 79u, 80u, 127u, 128u, 129u, 191u, 255u, 256u, 1000u,
                             4096u, 4985u}) {
      SCOPED_TRACE(std::to_string(start) + "+" + std::to_string(size));
      const auto* p = reinterpret_cast<const Bytef*>(data.data() + start);
      EXPECT_EQ(zip::crc32(0, p, size), crc32_z(0, p, size));
      EXPECT_EQ(zip::crc32(0x12345678u, p, size), crc32_z(0x12345678u, p, size));
    }
  }
  std::uint32_t chained = 0;
  for (std::size_t at = 0; at < data.size(); at += 777)
    chained = zip::crc32(chained, data.data() + at, std::min<std::size_t>(777, data.size() - at));
  EXPECT_EQ(chained, crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
  EXPECT_EQ(zip::crc32(0, "123456789", 9), 0xCBF43926u);
  const std::string zeros(1 << 16, '\0'), ones(1 << 16, '\xFF');
  EXPECT_EQ(zip::crc32(0, zeros.data(), zeros.size()), crc32_z(0, reinterpret_cast<const Bytef*>(zeros.data()), zeros.size()));
  EXPECT_EQ(zip::crc32(0, ones.data(), ones.size()), crc32_z(0, reinterpret_cast<const Bytef*>(ones.data()), ones.size()));
}

}  // namespace
