// The command-line parser over arbitrary argument vectors: the input is split
// at NUL bytes into words; no vector may crash the parser, and every answer is
// one JSON object with "exit_code".
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/parse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> words(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0)
      words.emplace_back();
    else
      words.back() += static_cast<char>(data[i]);
  }
  // A first word "@sup" restricts the supported list to the second word.
  std::vector<std::string> supported;
  if (words.size() > 2 && words[0] == "@sup") {
    supported.push_back(words[1]);
    words.erase(words.begin(), words.begin() + 2);
  }
  const std::string answer = cli::parse_json(words, "quorvel", supported);
  const nlohmann::json parsed = nlohmann::json::parse(answer);
  if (!parsed.is_object() || !parsed.contains("exit_code")) __builtin_trap();
  return 0;
}
