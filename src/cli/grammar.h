// cli::grammar: the `quorvel` command line declared as data: commands,
// arguments, value names, defaults, value sets, headings, help texts and the
// rules the parser enforces while it reads a line.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/values.h"

namespace cli {

// How an argument takes its values.
enum class ArgKind {
  Flag,        // a switch, at most once; stored true or false
  FlagList,    // a repeatable switch; each occurrence stores true
  Single,      // an option taking one value, at most once
  List,        // a repeatable option taking one value per occurrence
  Positional,  // a positional argument of one value or a bounded list
};

// The value parser of an argument.
enum class ValueKind {
  Path,
  Text,
  Member,     // a member of `enumeration`
  Count,      // cli::parse_count
  Context,    // cli::parse_context
  Dpi,        // cli::parse_dpi
  Threshold,  // cli::parse_threshold
  Datetime,   // cli::parse_datetime
  Timeout,    // cli::parse_timeout
  Pages,      // cli::validate_pages
  Palette,    // cli::parse_palette
  Author,     // cli::parse_author
};

// One declared argument. The id names the parsed value and its JSON key.
struct Arg {
  std::string id;
  char short_name = 0;
  std::string long_name;   // empty for positionals
  std::string value_name;  // shown as <VALUE_NAME>
  ArgKind kind = ArgKind::Single;
  ValueKind value = ValueKind::Text;
  const EnumSpec* enumeration = nullptr;
  bool required = false;
  std::optional<std::string> default_value;
  std::string help;
  std::string long_help;  // empty: the long help shows `help`
  std::string heading;    // empty: the default section
  bool hidden = false;
  std::vector<std::string> hidden_aliases;   // further long names, never shown
  std::vector<std::string> conflicts;        // ids that may not be given with this one
  std::vector<std::string> requires_ids;     // ids that must be given with this one
  std::vector<std::string> required_unless;  // required unless one of these is given
  // Required when the id `required_if_id` was typed with `required_if_value`.
  std::string required_if_id;
  std::string required_if_value;
  std::size_t min_values = 1;  // positional lists
  std::size_t max_values = 1;  // positional lists; 0 is unbounded
  char value_delimiter = 0;    // each value split at this character

  // Fluent setters used by the declarations.
  Arg& s(char c);
  Arg& req();
  Arg& def(std::string text);
  Arg& head(std::string h);
  Arg& member(const EnumSpec& e);
  Arg& parser(ValueKind k);
  Arg& conflict(std::string id);
  Arg& needs(std::string id);
  Arg& unless(std::string id);
  Arg& hide();
  Arg& values(std::size_t min, std::size_t max);
};

// Builders of the four argument kinds; long name and value name follow the
// id unless given.
Arg flag(std::string id, std::string help);
Arg flag_list(std::string id, std::string long_name, std::string help);
Arg option(std::string id, std::string value_name, std::string help);
Arg option_list(std::string id, std::string long_name, std::string value_name, std::string help);
Arg positional(std::string id, std::string value_name, std::string help);

// A named argument group; groups add no rule.
struct Group {
  std::string name;
  std::vector<std::string> members;
};

// One command: the root, a task, or a task's sub-task.
struct CommandSpec {
  std::string name;
  std::vector<std::string> aliases;  // visible aliases
  std::string about;
  std::string long_about;  // empty: the long help shows `about`
  std::string after_help;
  std::string version;     // non-empty on the root: -V/--version exists
  std::vector<Arg> args;   // declaration order
  std::vector<Group> groups;
  std::vector<CommandSpec> subcommands;
  std::string subcommand_heading = "Commands";
  // Once an argument of this command was given, task words are values.
  bool args_conflict_with_subcommands = false;
  // A chosen sub-task lifts this command's requirements.
  bool subcommand_negates_reqs = false;
  bool subcommand_required = false;
  // No words at all answers the help, as a usage error.
  bool arg_required_else_help = false;
  // Words that name a task this command leaves out: where a task word would
  // stand, each is refused with `refused_message` instead of as an unknown word.
  std::vector<std::string> refused_words;
  std::string refused_message;

  const Arg* find(std::string_view id) const;
  const CommandSpec* find_subcommand(std::string_view word) const;
};

// The 19 task names, in task order, and the task a word names (name or
// alias), if any.
const std::vector<std::string_view>& task_names();
std::optional<std::string_view> task_of_word(std::string_view word);

// The 19 task commands, in order, each complete in itself.
std::vector<CommandSpec> task_commands();

// compare's fourteen arguments, each under `heading` (empty for none).
std::vector<Arg> compare_args(const std::string& heading);
// read's nine options under "Read options".
std::vector<Arg> read_args();

// Argument ids of the shared groups, in declaration order.
const std::vector<std::string>& compare_arg_ids();
const std::vector<std::string>& read_arg_ids();

}  // namespace cli
