/*
 * Hashes the given bytes in a single OpenSSL call and spells the digest out as hex text.
 */
#include "inspect/source_sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace inspect {

std::string source_sha256(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 digest failed");
  }
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    // The high half goes first, so 0x0f becomes "0f" and each byte gives two digits.
    out.push_back(HEX[digest[i] >> 4]);
    out.push_back(HEX[digest[i] & 0xF]);
  }
  return out;
}

}  // namespace inspect
