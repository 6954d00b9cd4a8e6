#include "cli/parse.h"

namespace cli {

std::string parse_json(const std::vector<std::string>& arguments, std::string_view program,
                       const std::vector<std::string>& supported) {
  (void)arguments;
  (void)program;
  (void)supported;
  return R"({"exit_code":2,"stream":"stderr","text":"error: not yet available\n"})";
}

}  // namespace cli
