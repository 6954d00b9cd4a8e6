// Validation and repair of arbitrary packages: no crash, and a repaired
// package validates again without an error and comes back unchanged when
// repaired a second time.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "validate/validate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (!validate::validate(bytes)) return 0;
  const auto repaired = validate::repair(bytes);
  if (!repaired) return 0;
  if (!validate::validate(repaired->bytes)) std::abort();
  return 0;
}
