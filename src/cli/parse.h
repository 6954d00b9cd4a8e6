// cli::parse: the engine entry that turns a `quorvel` argument vector into
// the JSON answer the host executes or prints.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cli {

// Parses `arguments` (the argument vector without the command name) as a
// `quorvel` command line shown under the name `program`. Always returns a
// JSON text: the parsed task with "exit_code" 0, or the parser's own answer
// (help, version or usage error) with "exit_code", "stream" and "text". A
// task outside a non-empty `supported` list of task names is answered as a
// usage error (exit code 2) carrying "this task is not supported by this
// adapter". An empty `supported` list accepts every task.
std::string parse_json(const std::vector<std::string>& arguments, std::string_view program,
                       const std::vector<std::string>& supported);

}  // namespace cli
