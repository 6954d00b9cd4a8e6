#include "util/sha1.h"

#include <cstring>

// The one-shot and incremental SHA-1 entry points of libcrypto are marked
// deprecated in OpenSSL 3 in favour of the EVP layer, which allocates a
// context per digest; the engine hashes many small texts and keeps the state
// on the stack instead.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace util::sha1 {

namespace {
constexpr char HEX[] = "0123456789abcdef";

// The two hex digits of every byte value, so a byte is written in one step.
constexpr std::array<std::array<char, 2>, 256> HEX_PAIRS = [] {
  std::array<std::array<char, 2>, 256> out{};
  for (std::size_t b = 0; b < 256; ++b) out[b] = {HEX[b >> 4], HEX[b & 15]};
  return out;
}();

void encode(const std::uint8_t* bytes, std::size_t count, char* out) {
  for (std::size_t i = 0; i < count; ++i) std::memcpy(out + 2 * i, HEX_PAIRS[bytes[i]].data(), 2);
}

// The digest states after a first 64-byte block, for the blocks met last on
// this thread. The texts hashed in bulk all open with the same start tag and
// namespace declaration, so their first block is one of a few: its state is
// copied rather than computed again. A state depends on the block's bytes
// alone, so what it gives is the digest the block would give.
struct FirstBlocks {
  static constexpr std::size_t N = 4;
  static constexpr std::size_t BLOCK = 64;
  unsigned char block[N][BLOCK];
  SHA_CTX state[N];
  std::size_t used = 0;
  std::size_t next = 0;  // the slot taken next once all are used
};

thread_local FirstBlocks first_blocks;

// Feeds the first BLOCK bytes of data into a fresh ctx, from a kept state
// when the block was met before.
void absorb_first_block(SHA_CTX& ctx, const unsigned char* data) {
  FirstBlocks& f = first_blocks;
  for (std::size_t i = 0; i < f.used; ++i) {
    if (std::memcmp(f.block[i], data, FirstBlocks::BLOCK) == 0) {
      ctx = f.state[i];
      return;
    }
  }
  SHA1_Update(&ctx, data, FirstBlocks::BLOCK);
  const std::size_t slot = f.used < FirstBlocks::N ? f.used++ : f.next++ % FirstBlocks::N;
  std::memcpy(f.block[slot], data, FirstBlocks::BLOCK);
  f.state[slot] = ctx;
}
}  // namespace

Hasher::Hasher() { SHA1_Init(&ctx_); }

void Hasher::update(std::string_view bytes) {
  update(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

void Hasher::update(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  const unsigned char* data = bytes.data();
  std::size_t size = bytes.size();
  // Nothing fed yet: no bits counted, nothing buffered.
  if (ctx_.Nl == 0 && ctx_.Nh == 0 && ctx_.num == 0) {
    if (size >= FirstBlocks::BLOCK) {
      absorb_first_block(ctx_, data);
      data += FirstBlocks::BLOCK;
      size -= FirstBlocks::BLOCK;
      if (size == 0) return;
    }
  }
  SHA1_Update(&ctx_, data, size);
}

Digest Hasher::finish() {
  Digest d{};
  SHA1_Final(d.data(), &ctx_);
  return d;
}

Digest sha1_digest(std::string_view bytes) {
  Hasher h;
  h.update(bytes);
  return h.finish();
}

Digest sha1_digest(std::span<const std::uint8_t> bytes) {
  Hasher h;
  h.update(bytes);
  return h.finish();
}

std::string sha1_hex_bytes(std::string_view bytes) { return hex_string_from_bytes(sha1_digest(bytes)); }

std::string hex_string_from_bytes(std::span<const std::uint8_t> bytes) {
  std::string out(bytes.size() * 2, '0');
  encode(bytes.data(), bytes.size(), out.data());
  return out;
}

void hex_encode_20(const Digest& digest, std::array<char, 40>& out) { encode(digest.data(), 20, out.data()); }

std::array<char, 40> hex_encode_20(const Digest& digest) {
  std::array<char, 40> out;
  hex_encode_20(digest, out);
  return out;
}

}  // namespace util::sha1
