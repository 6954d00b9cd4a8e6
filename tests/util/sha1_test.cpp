/*
 * Checks SHA-1 digests and their hexadecimal form against known vectors, and checks that hashing a
 * text in one call agrees with feeding it to a Hasher in pieces.
 */
#include "util/sha1.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Sha1, PublishedVectors) {
  EXPECT_EQ(util::sha1::sha1_hex_bytes(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(util::sha1::sha1_hex_bytes("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(util::sha1::sha1_hex_bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  util::sha1::Hasher h;
  std::string a(1000, 'a');
  // 1000 bytes are 15 blocks of 64 and 40 over, so the updates keep leaving a partial block for
  // the next one to complete.
  for (int i = 0; i < 1000; ++i) h.update(a);
  EXPECT_EQ(util::sha1::hex_string_from_bytes(h.finish()), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

// Texts opening with the same 64 bytes, hashed whole (the kept state of the
// first block serves every one after the first) and fed in small pieces
// (which never starts from it), in an order that fills and recycles the
// kept states.
TEST(Sha1, TextsSharingTheirFirstBlock) {
  const std::string vector896 =
      "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrst"
      "nopqrstu";
  for (int round = 0; round < 2; ++round)
    EXPECT_EQ(util::sha1::sha1_hex_bytes(vector896), "a49b2446a02c645bf419f995b67091253a04a259");
  const std::string head = "<w:p xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";
  std::vector<std::string> texts;
  // Six first characters give six different opening blocks, and each meets three tails. The head
  // is longer than 64 bytes, so the tails fall after the shared block.
  for (const char* tail : {">", "><w:r><w:t>one</w:t></w:r></w:p>", " w:rsidR=\"00AB\">x</w:p>"})
    for (char first : {'<', '[', '(', '{', '#', '!'}) texts.push_back(first + head.substr(1) + tail);
  // Exactly one block long, so nothing but the padding follows the shared state.
  texts.push_back(head.substr(0, 64));
  for (int round = 0; round < 2; ++round) {
    for (const std::string& text : texts) {
      util::sha1::Hasher pieces;
      // 7 does not divide 64: the piece from byte 63 to 69 crosses the block boundary.
      for (std::size_t at = 0; at < text.size(); at += 7) pieces.update(std::string_view(text).substr(at, 7));
      EXPECT_EQ(util::sha1::sha1_hex_bytes(text), util::sha1::hex_string_from_bytes(pieces.finish())) << text;
    }
  }
}

TEST(Sha1, HexForms) {
  util::sha1::Digest d{};
  d[0] = 0;
  // With 0 as the first byte and 255 as the last, a lost leading zero or a missed final byte would
  // show.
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
