// cli::engine: the command-line parser over the grammar of cli::grammar,
// with its rendered help, usage lines and usage errors (plain text, 88
// columns).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/grammar.h"
#include "cli/values.h"

namespace cli {

// A member of a value enumeration, as parsed.
struct Member {
  const EnumSpec* spec = nullptr;
  std::size_t index = 0;
  friend bool operator==(const Member&, const Member&) = default;
};

// One typed value, as the argument's value parser produced it.
using Value = std::variant<std::string, bool, std::uint64_t, double, float, Duration, Member>;

// One stored value and its position on the line (the index of its token in
// the vector whose element 0 is the program).
struct Occurrence {
  Value value;
  std::size_t position = 0;
};

// What the parse stored under one argument id.
struct ArgMatch {
  std::vector<Occurrence> values;
  bool typed = false;  // false when the values came from a default
};

// The parsed matches of one command, and of the sub-command chosen in it.
struct Matches {
  std::map<std::string, ArgMatch, std::less<>> args;
  std::string subcommand;      // the chosen sub-command's own name, or empty
  std::vector<Matches> sub;    // its matches: empty or one element

  // Given: present with a value typed on the line.
  bool given(std::string_view id) const;
  const ArgMatch* get(std::string_view id) const;
  // The first value's text, member name or flag, for checks after parsing.
  std::optional<std::string> text(std::string_view id) const;
  bool flag(std::string_view id) const;
};

// The kinds of usage errors and displays.
enum class ErrorKind {
  DisplayHelp,
  DisplayVersion,
  HelpRequired,  // the help shown because the line gave nothing
  ArgumentConflict,
  MissingRequired,
  InvalidSubcommand,
  MissingSubcommand,
  ValueValidation,
  InvalidValue,
  InvalidUtf8,
  UnknownArgument,
  NoValue,
  TooManyValues,
  WrongNumberOfValues,
  UsedTwice,
};

// A rendered parser answer: its kind and complete text.
struct UsageError {
  ErrorKind kind = ErrorKind::ArgumentConflict;
  std::string text;
};

// Parses `argv` (element 0 is the program) against `root`, shown as `bin`.
std::expected<Matches, UsageError> parse_line(const CommandSpec& root, std::string_view bin,
                                              const std::vector<std::string>& argv);

// The help of `cmd` shown as `bin`; `long_form` for --help.
std::string render_help(const CommandSpec& cmd, std::string_view bin, bool long_form);

// The usage text of `cmd` shown as `bin`, beginning "Usage: ".
std::string render_usage(const CommandSpec& cmd, std::string_view bin);

// An error of the system's own: "error: ", the message, then (when
// `with_usage`) a blank line and the usage of `cmd`, then the help hint.
UsageError make_error(ErrorKind kind, std::string_view message, const CommandSpec& cmd,
                      std::string_view bin, bool with_usage = true);

// Wraps `text` at `width` columns: words never split, existing line breaks
// kept; continuation lines take no indent.
std::string wrap_text(std::string_view text, std::size_t width);

// Jaro similarity of two texts (0 to 1), used to find near matches.
double jaro(std::string_view a, std::string_view b);

}  // namespace cli
