// SHA-1 digests (FIPS 180-4, from the platform's digest library) and their
// lower-case hex text. Nothing here allocates except the std::string results.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <openssl/sha.h>

namespace util::sha1 {

// A 20-byte digest in the standard's byte order.
using Digest = std::array<std::uint8_t, 20>;

// Incremental SHA-1: update any number of times, then finish once.
class Hasher {
 public:
  Hasher();
  void update(std::string_view bytes);
  void update(std::span<const std::uint8_t> bytes);
  // The digest of everything fed so far; the hasher is spent afterwards.
  Digest finish();

 private:
  SHA_CTX ctx_;
};

// The SHA-1 digest of bytes.
Digest sha1_digest(std::string_view bytes);
Digest sha1_digest(std::span<const std::uint8_t> bytes);
// The digest of bytes as 40 lower-case hex digits.
std::string sha1_hex_bytes(std::string_view bytes);
// Bytes as lower-case hex text, two digits per byte, high half first.
std::string hex_string_from_bytes(std::span<const std::uint8_t> bytes);
// Fills out with the 40 hex digits of digest, without allocating.
void hex_encode_20(const Digest& digest, std::array<char, 40>& out);
// The same, returned by value.
std::array<char, 40> hex_encode_20(const Digest& digest);

}  // namespace util::sha1
