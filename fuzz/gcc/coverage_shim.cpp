// Coverage bridge for g++ builds of the fuzz targets: trace-pc callbacks feed
// libFuzzer's 8-bit counters (edge-like: each pc hashed with the previous one).
#include <cstdint>
extern "C" void __sanitizer_cov_8bit_counters_init(uint8_t*, uint8_t*);
extern "C" void __sanitizer_cov_pcs_init(const uintptr_t*, const uintptr_t*);
static uint8_t counters[1 << 18];
__attribute__((constructor)) static void init() { __sanitizer_cov_8bit_counters_init(counters, counters + sizeof counters); }
extern "C" void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" void __sanitizer_cov_trace_cmpd(double, double) {}
static thread_local uintptr_t prev;
extern "C" void __sanitizer_cov_trace_pc() {
  uintptr_t pc = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  uintptr_t h = (pc ^ (pc >> 18)) * 0x9E3779B1u;
  counters[(h ^ prev) & ((1 << 18) - 1)]++;
  prev = (h >> 1);
}
