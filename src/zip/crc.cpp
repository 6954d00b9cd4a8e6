#include "zip/crc.h"

#include <zlib.h>

#include <array>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zip {
namespace {

std::uint32_t by_zlib(std::uint32_t crc, const unsigned char* p, std::size_t n) {
  return static_cast<std::uint32_t>(crc32_z(crc, p, n));
}

#if defined(__x86_64__)

// x^n modulo the CRC-32 polynomial, bit e holding the coefficient of x^e.
constexpr std::uint32_t x_power_mod(unsigned n) {
  std::uint32_t r = 1;
  for (unsigned i = 0; i < n; ++i) r = (r << 1) ^ ((r & 0x80000000u) ? 0x04C11DB7u : 0u);
  return r;
}

constexpr std::uint32_t reversed(std::uint32_t v) {
  std::uint32_t r = 0;
  for (int i = 0; i < 32; ++i) r |= ((v >> i) & 1u) << (31 - i);
  return r;
}

// In the bit-reflected order the CRC works in, a 16-byte block loaded as it
// lies in memory holds the coefficient of x^(127 - i) at bit i. Folding a
// block forward by d bits multiplies its high half (lane 0) by x^(d + 64)
// and its low half (lane 1) by x^d; the product of a lane and a constant
// stored with x^e at bit 63 - e lands one degree short in that order, so
// the constants are x^(d + 63) and x^(d - 1).
constexpr std::uint64_t fold_constant(unsigned power) {
  return static_cast<std::uint64_t>(reversed(x_power_mod(power))) << 32;
}

struct Folds {
  std::uint64_t high, low;
};
constexpr Folds BY_512{fold_constant(512 + 63), fold_constant(512 - 1)};
constexpr Folds BY_128{fold_constant(128 + 63), fold_constant(128 - 1)};

__attribute__((target("pclmul,sse4.1"))) inline __m128i fold(__m128i x, __m128i k, __m128i next) {
  const __m128i high = _mm_clmulepi64_si128(x, k, 0x00);
  const __m128i low = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(high, low), next);
}

__attribute__((target("pclmul,sse4.1"))) inline __m128i load(const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// At least 64 bytes: the whole blocks folded into one, whose own CRC from a
// zero register is the CRC of the blocks; the last n % 16 bytes by zlib.
__attribute__((target("pclmul,sse4.1"))) std::uint32_t folded(std::uint32_t crc, const unsigned char* p,
                                                            std::size_t n) {
  const __m128i by_512 = _mm_set_epi64x(static_cast<long long>(BY_512.low), static_cast<long long>(BY_512.high));
  const __m128i by_128 = _mm_set_epi64x(static_cast<long long>(BY_128.low), static_cast<long long>(BY_128.high));
  // The running register enters as the first 32 bits of the message.
  __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(~crc)));
  __m128i x1 = load(p + 16), x2 = load(p + 32), x3 = load(p + 48);
  p += 64;
  n -= 64;
  for (; n >= 64; p += 64, n -= 64) {
    x0 = fold(x0, by_512, load(p));
    x1 = fold(x1, by_512, load(p + 16));
    x2 = fold(x2, by_512, load(p + 32));
    x3 = fold(x3, by_512, load(p + 48));
  }
  x1 = fold(x0, by_128, x1);
  x2 = fold(x1, by_128, x2);
  x3 = fold(x2, by_128, x3);
  for (; n >= 16; p += 16, n -= 16) x3 = fold(x3, by_128, load(p));
  alignas(16) std::array<unsigned char, 16> block;
  _mm_store_si128(reinterpret_cast<__m128i*>(block.data()), x3);
  const std::uint32_t blocks = by_zlib(0xFFFFFFFFu, block.data(), block.size());
  return n ? by_zlib(blocks, p, n) : blocks;
}

bool has_clmul() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  }();
  return has;
}

#endif

}  // namespace

std::uint32_t crc32(std::uint32_t crc, const void* data, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
#if defined(__x86_64__)
  if (size >= 64 && has_clmul()) return folded(crc, p, size);
#endif
  return by_zlib(crc, p, size);
}

}  // namespace zip
