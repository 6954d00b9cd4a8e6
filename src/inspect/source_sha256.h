// inspect::source_sha256: the digest edit plans use to guard against a changed source.
#pragma once

#include <string>
#include <string_view>

namespace inspect {

// SHA-256 of the bytes exactly as given, as 64 lower-case hex digits.
// Any bytes are accepted; nothing is opened or checked.
std::string source_sha256(std::string_view bytes);

}  // namespace inspect
