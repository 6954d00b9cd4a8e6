#include "util/sha1.h"

#include <gtest/gtest.h>

namespace {

TEST(Sha1, PublishedVectors) {
  EXPECT_EQ(util::sha1::sha1_hex_bytes(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(util::sha1::sha1_hex_bytes("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(util::sha1::sha1_hex_bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  util::sha1::Hasher h;
  std::string a(1000, 'a');
  for (int i = 0; i < 1000; ++i) h.update(a);
  EXPECT_EQ(util::sha1::hex_string_from_bytes(h.finish()), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(Sha1, HexForms) {
  util::sha1::Digest d{};
  d[0] = 0;
  d[19] = 255;
  std::string hex = util::sha1::hex_string_from_bytes(d);
  EXPECT_TRUE(hex.starts_with("00"));
  EXPECT_TRUE(hex.ends_with("ff"));
  auto digest = util::sha1::sha1_digest("x");
  std::array<char, 40> out;
  util::sha1::hex_encode_20(digest, out);
  EXPECT_EQ(std::string(out.begin(), out.end()), util::sha1::sha1_hex_bytes("x"));
  EXPECT_EQ(util::sha1::hex_string_from_bytes(digest), util::sha1::sha1_hex_bytes("x"));
}

}  // namespace
