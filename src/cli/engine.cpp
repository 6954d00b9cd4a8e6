/*
 * Parses a command line against a tree of CommandSpec values and renders the usage, help and error
 * texts that go with it. parse_line starts a LineParser, which reads the tokens of one command
 * level from left to right, calls itself for a subcommand, then checks conflicts, required
 * arguments and value counts before it fills in defaults. Whatever ends parsing early, requests
 * for help or the version included, comes back as a UsageError holding finished text. Help is
 * built from sections of aligned rows, wrapped by wrap_text, and jaro supplies the similarity
 * score behind the "similar" tips.
 */
#include "cli/engine.h"

#include <algorithm>
#include <cmath>

#include "util/stop.h"

namespace cli {
namespace {

// The total line width of help text, indentation included; callers of wrap_text subtract their
// indent from it. Error messages are not wrapped.
constexpr std::size_t kWidth = 88;
constexpr std::string_view kHelpCommandAbout =
    "Print this message or the help of the given subcommand(s)";

// Counts code points by skipping UTF-8 continuation bytes (10xxxxxx), so "é", two bytes long,
// counts as one column. A character that a terminal draws two columns wide still counts as one.
std::size_t display_width(std::string_view text) {
  std::size_t n = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

std::string spaces(std::size_t n) { return std::string(n, ' '); }

// Indents every line after the first by `indent` spaces.
std::string indent_rest(std::string_view text, std::size_t indent) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '\n') out += spaces(indent);
  }
  return out;
}

// Covers options only. Positionals hold values too but are shown by their value name alone, so
// callers handle them separately.
bool takes_value(const Arg& a) { return a.kind == ArgKind::Single || a.kind == ArgKind::List; }

// A max_values of 0 means no upper limit, as parse_level reads it, so both 0 and 2 or more make a
// list.
bool is_list_positional(const Arg& a) {
  return a.kind == ArgKind::Positional && (a.max_values == 0 || a.max_values > 1);
}

// The argument as usage errors name it: "--output <FILE>", "--force", "<FILE>".
std::string display_name(const Arg& a) {
  // Errors use angle brackets even for an optional positional; positional_form is the one that
  // tells the two apart.
  if (a.kind == ArgKind::Positional)
    return "<" + a.value_name + ">" + (is_list_positional(a) ? "..." : "");
  std::string s = a.long_name.empty() ? std::string("-") + a.short_name : "--" + a.long_name;
  if (takes_value(a)) s += " <" + a.value_name + ">";
  return s;
}

// The argument as help and usage show a positional: "<FILE>" or "[ORIGINAL]".
std::string positional_form(const Arg& a) {
  // A positional that is needed only while certain others are absent is shown in square brackets,
  // since some valid lines leave it out.
  const bool required = a.required && a.required_unless.empty();
  std::string s = (required ? "<" : "[") + a.value_name + (required ? ">" : "]");
  if (is_list_positional(a)) s += "...";
  return s;
}

// The wording follows what is being printed: the long help points to '-h', the short one to
// '--help'. When the command has no long help, both forms print the same page and the plain
// wording stays.
Arg help_arg(bool has_long, bool long_form) {
  Arg a = flag("help", "Print help");
  a.short_name = 'h';
  if (has_long)
    a.help = long_form ? "Print help (see a summary with '-h')" : "Print help (see more with '--help')";
  return a;
}

Arg version_arg() {
  Arg a = flag("version", "Print version");
  a.short_name = 'V';
  return a;
}

// True when '--help' would have something to add to '-h': a long description, a visible argument's
// long help, or help on a visible argument's enumeration member. Hidden arguments don't count, as
// they are not printed.
bool uses_long_help(const CommandSpec& cmd) {
  if (!cmd.long_about.empty()) return true;
  for (const Arg& a : cmd.args) {
    if (a.hidden) continue;
    if (!a.long_help.empty()) return true;
    if (a.enumeration)
      for (const EnumMember& m : a.enumeration->members)
        if (!m.help.empty()) return true;
  }
  return false;
}

bool member_help_listed(const Arg& a) {
  if (!a.enumeration) return false;
  for (const EnumMember& m : a.enumeration->members)
    if (!m.help.empty()) return true;
  return false;
}

// The bracketed notes after an argument's help: default and possible values.
std::string spec_values(const Arg& a, bool long_form) {
  std::vector<std::string> parts;
  if (a.default_value && takes_value(a)) parts.push_back("[default: " + *a.default_value + "]");
  // When the long form lists the members with their own help below the argument, the bracketed
  // list would repeat them and is left out.
  if (a.enumeration && !(long_form && member_help_listed(a))) {
    std::string list = "[possible values: ";
    for (std::size_t i = 0; i < a.enumeration->members.size(); ++i) {
      if (i) list += ", ";
      list += a.enumeration->members[i].name;
    }
    parts.push_back(list + "]");
  }
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : " ") + p;
  return out;
}

std::string arg_spec(const Arg& a) {
  if (a.kind == ArgKind::Positional) return positional_form(a);
  // The four blanks take the place of "-x, ", so long names line up whether or not an option has a
  // short one.
  std::string s = a.short_name ? std::string("-") + a.short_name + ", " : std::string("    ");
  s += "--" + a.long_name;
  if (takes_value(a)) s += " <" + a.value_name + ">";
  return s;
}

// One section of argument lines, aligned or in the next-line layout.
std::string render_arg_section(const std::vector<const Arg*>& args, bool long_form) {
  // The widest name column of the section, at least 2. Together with two blanks before the name
  // and two after it, this gives the column where help text starts.
  std::size_t longest = 2;
  for (const Arg* a : args) longest = std::max(longest, display_width(arg_spec(*a)));
  const std::size_t taken = longest + 4;
  // The long form always puts help on the line below the name. The short form does so only when
  // the names leave too little room, and one such argument switches the whole section so that its
  // rows stay alike.
  bool next_line = long_form;
  if (!next_line) {
    for (const Arg* a : args) {
      const std::string sv = spec_values(*a, false);
      // The width of help and bracketed notes on one line, with one more column for the blank
      // between them. The switch needs a name column above 40 percent of the width and text that
      // would not fit beside it: with 36 columns taken (36/88 is about 0.41), text wider than 52
      // columns triggers it. Testing kWidth >= taken first keeps the unsigned subtraction from
      // wrapping around.
      const std::size_t h_w = display_width(a->help) + display_width(sv) + (sv.empty() ? 0 : 1);
      if (kWidth >= taken && static_cast<double>(taken) / kWidth > 0.40 && h_w > kWidth - taken)
        next_line = true;
    }
  }
  std::string out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const Arg& a = *args[i];
    // Long entries span several lines, so a blank line separates them.
    if (i) out += next_line && long_form ? "\n\n" : "\n";
    const std::string spec = arg_spec(a);
    out += "  " + spec;
    // An argument without long help falls back to its short help in the long form.
    std::string text = long_form && !a.long_help.empty() ? a.long_help : a.help;
    const std::string sv = spec_values(a, long_form);
    if (!sv.empty()) text += text.empty() ? sv : (long_form ? "\n\n" : " ") + sv;
    // In the aligned layout the padding makes up for shorter names: with longest 20 and a name of
    // 14, 8 blanks follow, and the text starts at column 2 + 14 + 8 = 24, which is longest + 4.
    // Wrapped lines get the same indent.
    const std::size_t indent = next_line ? 10 : longest + 4;
    if (!text.empty()) {
      if (next_line)
        out += "\n" + spaces(10);
      else
        out += spaces(longest - display_width(spec) + 2);
      out += indent_rest(wrap_text(text, kWidth - indent), indent);
    }
    if (long_form && member_help_listed(a)) {
      // The longest member name sets where the descriptions begin: with widest 6, the name "png"
      // gets three extra blanks after its colon. Only members with help are padded; the others are
      // printed as bare names.
      std::size_t widest = 0;
      for (const EnumMember& m : a.enumeration->members) widest = std::max(widest, m.name.size());
      if (!text.empty()) out += "\n\n" + spaces(indent);
      out += "Possible values:";
      for (const EnumMember& m : a.enumeration->members) {
        std::string descr(m.name);
        if (!m.help.empty()) descr += ": " + spaces(widest - m.name.size()) + std::string(m.help);
        // The "- " takes two columns, so the text is wrapped two columns narrower and its later
        // lines are indented two further, under the name instead of the dash.
        out += "\n" + spaces(indent) + "- " +
               indent_rest(wrap_text(descr, kWidth - indent - 2), indent + 2);
      }
    }
  }
  return out;
}

// Builds all rows first, because the column width and the layout depend on every one of them. The
// layout rule is that of render_arg_section's short form, applied in both help forms.
std::string render_subcommands(const CommandSpec& cmd) {
  std::vector<std::pair<std::string, std::string>> rows;
  for (const CommandSpec& s : cmd.subcommands) {
    std::string about = s.about;
    if (!s.aliases.empty()) {
      std::string list;
      for (const std::string& alias : s.aliases) list += (list.empty() ? "" : ", ") + alias;
      about += (about.empty() ? "" : " ") + ("[aliases: " + list + "]");
    }
    rows.emplace_back(s.name, about);
  }
  // The parser answers the word "help" itself, without a CommandSpec for it, so its row has to be
  // added by hand.
  rows.emplace_back("help", std::string(kHelpCommandAbout));
  std::size_t longest = 2;
  for (const auto& r : rows) longest = std::max(longest, display_width(r.first));
  const std::size_t taken = longest + 4;
  bool next_line = false;
  for (const auto& r : rows)
    if (kWidth >= taken && static_cast<double>(taken) / kWidth > 0.40 &&
        display_width(r.second) > kWidth - taken)
      next_line = true;
  std::string out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i) out += "\n";
    out += "  " + rows[i].first;
    const std::size_t indent = next_line ? 10 : taken;
    out += next_line ? "\n" + spaces(10) : spaces(longest - display_width(rows[i].first) + 2);
    out += indent_rest(wrap_text(rows[i].second, kWidth - indent), indent);
  }
  return out;
}

std::string trim_end(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.pop_back();
  return text;
}

// Joins the pieces of an error in a fixed order and leaves out the empty ones together with their
// blank lines. The closing hint is always there, and the text ends with a newline, so the caller
// can print it as it is.
std::string render_error_text(std::string_view message, std::string_view list_line,
                              std::string_view tip, std::string_view usage) {
  std::string out = "error: " + std::string(message);
  if (!list_line.empty()) out += "\n  " + std::string(list_line);
  if (!tip.empty()) out += "\n\n  tip: " + std::string(tip);
  if (!usage.empty()) out += "\n\n" + std::string(usage);
  out += "\n\nFor more information, try '--help'.\n";
  return out;
}

// The candidate most similar to `word` (Jaro above 0.7), if any.
std::optional<std::string> near_match(std::string_view word,
                                      const std::vector<std::string>& candidates) {
  std::optional<std::string> best;
  // The score must be strictly greater, so a candidate at exactly 0.7 is not offered, and of two
  // equally good ones the earlier in the list wins.
  double best_score = 0.7;
  for (const std::string& c : candidates) {
    const double score = jaro(word, c);
    if (score > best_score) {
      best_score = score;
      best = c;
    }
  }
  return best;
}

std::string possible_values_line(const EnumSpec& e) {
  std::string line = "[possible values: ";
  for (std::size_t i = 0; i < e.members.size(); ++i) {
    if (i) line += ", ";
    line += e.members[i].name;
  }
  return line + "]";
}

// An error before it is turned into text. It knows nothing of the command it arose in;
// LineParser::fail adds the usage line and makes the UsageError. Keeping the two apart lets
// parse_value serve apply_defaults as well, where there is no usage error to report.
struct Failure {
  Failure(ErrorKind k, std::string m, std::string list = {}, std::string t = {},
          bool usage = true)
      : kind(k), message(std::move(m)), list_line(std::move(list)), tip(std::move(t)),
        with_usage(usage) {}
  ErrorKind kind;
  std::string message;
  std::string list_line;
  std::string tip;
  bool with_usage = true;
};

// Parses one value of `a` through its parser.
std::expected<Value, Failure> parse_value(const Arg& a, std::string_view text) {
  const std::string shown = display_name(a);
  // Builds the error for a parser that gives its own reason. These errors carry no usage line: the
  // argument was recognized and only its value is wrong.
  auto refuse = [&](const std::string& reason) {
    return std::unexpected(Failure{ErrorKind::ValueValidation,
                                   "invalid value '" + std::string(text) + "' for '" + shown +
                                       "': " + reason,
                                   "", "", false});
  };
  switch (a.value) {
    case ValueKind::Path:
    case ValueKind::Text:
      return Value(std::string(text));
    case ValueKind::Member: {
      // The result points to the enumeration instead of copying the name, so the EnumSpec must
      // outlive the Matches; Matches::text reads the name back through that pointer. An argument
      // of this kind must have an enumeration, which is dereferenced here without a check.
      if (const auto index = match_member(*a.enumeration, text))
        return Value(Member{a.enumeration, *index});
      std::vector<std::string> names;
      for (const EnumMember& m : a.enumeration->members) names.emplace_back(m.name);
      std::string tip;
      if (const auto near = near_match(text, names)) tip = "a similar value exists: '" + *near + "'";
      return std::unexpected(Failure{ErrorKind::InvalidValue,
                                     "invalid value '" + std::string(text) + "' for '" + shown + "'",
                                     possible_values_line(*a.enumeration), tip, false});
    }
    case ValueKind::Count: {
      auto v = parse_count(text);
      if (!v) return refuse(v.error());
      return Value(*v);
    }
    case ValueKind::Context: {
      auto v = parse_context(text);
      if (!v) return refuse(v.error());
      return Value(*v);
    }
    case ValueKind::Dpi: {
      auto v = parse_dpi(text);
      if (!v) return refuse(v.error());
      return Value(*v);
    }
    case ValueKind::Threshold: {
      auto v = parse_threshold(text);
      if (!v) return refuse(v.error());
      return Value(*v);
    }
    case ValueKind::Datetime: {
      auto v = parse_datetime(text);
      if (!v) return refuse(v.error());
      return Value(*v);
    }
    case ValueKind::Timeout: {
      auto v = parse_timeout(text);
      if (!v) return refuse(v.error());
      return Value(*v);
    }
    case ValueKind::Pages: {
      auto v = validate_pages(text);
      if (!v) return refuse(v.error());
      return Value(*v);
    }
    case ValueKind::Palette: {
      auto v = parse_palette(text);
      if (!v) return refuse(v.error());
      return Value(*v);
    }
    case ValueKind::Author: {
      auto v = parse_author(text);
      if (!v) return refuse(v.error());
      return Value(*v);
    }
  }
  // Every case above returns, so this is reached only by a ValueKind that the switch does not
  // handle, such as one newly added.
  util::stop::fail("cli: unknown value kind");
}

// Holds a reference to the argument vector, which must outlive the parser. All levels index this
// one vector, so positions from different levels can be compared, and the parser keeps no other
// state: what a level has found lives in parse_level's locals.
class LineParser {
 public:
  explicit LineParser(const std::vector<std::string>& argv) : argv_(argv) {}

  std::expected<Matches, UsageError> parse(const CommandSpec& cmd, const std::string& bin,
                                           std::size_t start) {
    auto result = parse_level(cmd, bin, start);
    if (!result) return std::unexpected(result.error());
    return result;
  }

 private:
  const std::vector<std::string>& argv_;

  UsageError fail(const Failure& f, const CommandSpec& cmd, const std::string& bin) {
    return UsageError{f.kind, render_error_text(f.message, f.list_line, f.tip,
                                                f.with_usage ? render_usage(cmd, bin) : "")};
  }

  // Handles "help" followed by a path of subcommand names. It never yields Matches: the help text
  // of the last command on the path comes back as a DisplayHelp error, and a word that names no
  // subcommand gives an error with the usage of the command reached so far.
  std::expected<Matches, UsageError> help_subcommand(const CommandSpec& cmd, std::string bin,
                                                     std::size_t i) {
    const CommandSpec* current = &cmd;
    for (; i < argv_.size(); ++i) {
      const CommandSpec* next = current->find_subcommand(argv_[i]);
      if (!next) {
        std::vector<std::string> names;
        for (const CommandSpec& s : current->subcommands) names.push_back(s.name);
        std::string tip;
        if (auto near = near_match(argv_[i], names)) tip = "a similar subcommand exists: '" + *near + "'";
        return std::unexpected(fail(Failure{ErrorKind::InvalidSubcommand,
                                            "unrecognized subcommand '" + argv_[i] + "'", "", tip},
                                    *current, bin));
      }
      current = next;
      // Adds the command's own name, not the word typed, so the usage line reads the same however
      // the command was found.
      bin += " " + current->name;
    }
    return std::unexpected(UsageError{ErrorKind::DisplayHelp, render_help(*current, bin, true)});
  }

  // Parses the text given to an option or positional and adds the results to its entry. Text that
  // is not valid UTF-8 is refused first, before a message could quote it. On a failure the entry
  // may be half filled, which does no harm, because the error makes parse_level drop the whole
  // Matches.
  std::expected<void, UsageError> store(Matches& m, const Arg& a, std::string_view text,
                                        std::size_t position, const CommandSpec& cmd,
                                        const std::string& bin) {
    if (!valid_utf8(text))
      return std::unexpected(fail(
          Failure{ErrorKind::InvalidUtf8, "invalid UTF-8 was detected in one or more arguments"},
          cmd, bin));
    ArgMatch& entry = m.args[a.id];
    // Tells a value from the command line apart from one that apply_defaults puts in; given() and
    // the conflict and requirement checks rest on it.
    entry.typed = true;
    std::vector<std::string_view> pieces;
    // Empty pieces are kept and parsed like the rest: with ',' as the delimiter, "a,,b" gives "a",
    // "" and "b", and "a," gives "a" and "". All pieces share the position of their token.
    if (a.value_delimiter) {
      std::size_t s = 0;
      while (true) {
        const std::size_t d = text.find(a.value_delimiter, s);
        pieces.push_back(text.substr(s, d == std::string_view::npos ? std::string_view::npos : d - s));
        if (d == std::string_view::npos) break;
        s = d + 1;
      }
    } else {
      pieces.push_back(text);
    }
    for (std::string_view piece : pieces) {
      auto v = parse_value(a, piece);
      if (!v) return std::unexpected(fail(v.error(), cmd, bin));
      entry.values.push_back(Occurrence{std::move(*v), position});
    }
    return {};
  }

  // Records an occurrence of a switch; refuses a value attached to it.
  std::expected<void, UsageError> store_flag(Matches& m, const Arg& a,
                                             std::optional<std::string_view> attached,
                                             std::size_t position, const CommandSpec& cmd,
                                             const std::string& bin) {
    if (attached)
      return std::unexpected(fail(Failure{ErrorKind::TooManyValues,
                                          "unexpected value '" + std::string(*attached) +
                                              "' for '" + display_name(a) +
                                              "' found; no more were expected"},
                                  cmd, bin));
    ArgMatch& entry = m.args[a.id];
    entry.typed = true;
    // Each occurrence adds one value, so for a FlagList the number of values is the number of
    // times it was given.
    entry.values.push_back(Occurrence{Value(true), position});
    return {};
  }

  bool used(const Matches& m, const Arg& a) const {
    const ArgMatch* e = m.get(a.id);
    return e && e->typed;
  }

  UsageError used_twice(const Arg& a, const CommandSpec& cmd, const std::string& bin) {
    return fail(Failure{ErrorKind::UsedTwice,
                        "the argument '" + display_name(a) + "' cannot be used multiple times"},
                cmd, bin);
  }

  // Builds the error for an argument the command does not know, with at most one tip. A similar
  // long name comes first; failing that, a command with positionals suggests "--" as the way to
  // pass the token as a value.
  UsageError unknown(std::string_view token, const CommandSpec& cmd, const std::string& bin,
                     bool is_root) {
    std::string tip;
    if (token.starts_with("--")) {
      std::vector<std::string> longs;
      for (const Arg& a : cmd.args)
        if (!a.hidden && !a.long_name.empty()) longs.push_back(a.long_name);
      // Help and version are not among the command's arguments, yet they are valid spellings, so
      // they are added to the candidates.
      longs.push_back("help");
      if (is_root) longs.push_back("version");
      std::string_view name = token.substr(2);
      // Cuts off an attached value: for "--ouput=x" only "ouput" is compared. Without '=' the
      // whole name stays.
      name = name.substr(0, name.find('='));
      if (auto near = near_match(name, longs)) tip = "a similar argument exists: '--" + *near + "'";
    }
    bool has_positionals = false;
    for (const Arg& a : cmd.args) has_positionals = has_positionals || a.kind == ArgKind::Positional;
    if (tip.empty() && token.starts_with("-") && has_positionals)
      tip = "to pass '" + std::string(token) + "' as a value, use '-- " + std::string(token) + "'";
    return fail(Failure{ErrorKind::UnknownArgument,
                        "unexpected argument '" + std::string(token) + "' found", "", tip},
                cmd, bin);
  }

  // Returns null when no option has the name. Hidden aliases are accepted here but appear in
  // neither help nor tips.
  const Arg* find_long(const CommandSpec& cmd, std::string_view name) const {
    for (const Arg& a : cmd.args) {
      if (a.kind == ArgKind::Positional) continue;
      if (a.long_name == name) return &a;
      for (const std::string& alias : a.hidden_aliases)
        if (alias == name) return &a;
    }
    return nullptr;
  }

  const Arg* find_short(const CommandSpec& cmd, char c) const {
    for (const Arg& a : cmd.args)
      if (a.kind != ArgKind::Positional && a.short_name == c) return &a;
    return nullptr;
  }

  // Records one use of an option. With an attached value, or for a switch, the work is finished
  // here; otherwise *pending is set, and parse_level gives the next token to the option. The check
  // for a second use comes first, so a repeated option is reported as such even when its value is
  // missing or wrong.
  std::expected<void, UsageError> occurrence(Matches& m, const Arg& a,
                                             std::optional<std::string_view> attached,
                                             std::size_t position, const CommandSpec& cmd,
                                             const std::string& bin, const Arg** pending) {
    switch (a.kind) {
      case ArgKind::Flag:
        if (used(m, a)) return std::unexpected(used_twice(a, cmd, bin));
        return store_flag(m, a, attached, position, cmd, bin);
      case ArgKind::FlagList:
        return store_flag(m, a, attached, position, cmd, bin);
      case ArgKind::Single:
        if (used(m, a)) return std::unexpected(used_twice(a, cmd, bin));
        [[fallthrough]];
      case ArgKind::List:
        // An empty attached value still counts as one: "--output=" stores an empty string through
        // the option's parser and does not take the next token.
        if (attached) return store(m, a, *attached, position, cmd, bin);
        *pending = &a;
        return {};
      case ArgKind::Positional:
        break;
    }
    util::stop::fail("cli: positional given as an option");
  }

  UsageError no_value(const Arg& a, const CommandSpec& cmd, const std::string& bin) {
    return fail(Failure{ErrorKind::NoValue,
                        "a value is required for '" + display_name(a) + "' but none was supplied",
                        a.enumeration ? possible_values_line(*a.enumeration) : "", "", false},
                cmd, bin);
  }

  // Parses one command level, starting at argv_[start]. The loop sorts tokens into option values,
  // options, subcommands and positionals, and the order of its tests decides which reading wins.
  // The checks after the loop look at what was typed, and defaults come last. An error from any
  // step, or from a deeper level, ends the parse.
  std::expected<Matches, UsageError> parse_level(const CommandSpec& cmd, const std::string& bin,
                                                 std::size_t start) {
    Matches m;
    // A command counts as the root when its spec has a version text; only there are '--version'
    // and '-V' understood.
    const bool is_root = !cmd.version.empty();
    std::vector<const Arg*> positionals;
    for (const Arg& a : cmd.args)
      if (a.kind == ArgKind::Positional) positionals.push_back(&a);
    // slot is the positional being filled and in_slot the number of words it has taken so far.
    std::size_t slot = 0;
    std::size_t in_slot = 0;
    // Set by options and positionals alike; it decides whether a later word may still be a
    // subcommand when the two exclude each other.
    bool any_given = false;
    bool trailing = false;
    const Arg* pending = nullptr;
    bool chose_subcommand = false;

    for (std::size_t i = start; i < argv_.size(); ++i) {
      const std::string& tok = argv_[i];
      // A lone "-" is a plain word, often used for standard input or output. After "--" nothing is
      // read as an option any more.
      const bool flag_like = !trailing && tok.size() > 1 && tok[0] == '-';
      if (pending) {
        // This test comes before the one for "--", so "--output --" and "--output -x" both report
        // a missing value. A value that begins with a dash has to be attached: "--output=-x".
        if (flag_like) return std::unexpected(no_value(*pending, cmd, bin));
        if (auto r = store(m, *pending, tok, i, cmd, bin); !r) return std::unexpected(r.error());
        pending = nullptr;
        continue;
      }
      if (!trailing && tok == "--") {
        trailing = true;
        continue;
      }
      if (flag_like && tok.starts_with("--")) {
        const std::string_view body = std::string_view(tok).substr(2);
        const std::size_t eq = body.find('=');
        // Without '=' eq is npos, and substr then returns the whole body.
        const std::string_view name = body.substr(0, eq);
        std::optional<std::string_view> attached;
        if (eq != std::string_view::npos) attached = body.substr(eq + 1);
        // Answered as soon as it is met, before any check for missing or conflicting arguments. An
        // error in an earlier token still comes first, since tokens are handled in order.
        if (name == "help")
          return std::unexpected(UsageError{ErrorKind::DisplayHelp, render_help(cmd, bin, true)});
        if (name == "version" && is_root)
          return std::unexpected(
              UsageError{ErrorKind::DisplayVersion, bin + " " + cmd.version + "\n"});
        const Arg* a = find_long(cmd, name);
        if (!a) return std::unexpected(unknown(tok, cmd, bin, is_root));
        any_given = true;
        if (auto r = occurrence(m, *a, attached, i, cmd, bin, &pending); !r)
          return std::unexpected(r.error());
        continue;
      }
      if (flag_like) {
        // Walks a cluster of short options: "-abfile" is the switches a and b, then f with the
        // value "ile", if f takes one.
        std::size_t j = 1;
        while (j < tok.size()) {
          // The first byte of a UTF-8 character tells its length. No option has a letter longer
          // than one byte, but the error should name the whole character and not a broken part of
          // it.
          std::size_t len = 1;
          const unsigned char lead = static_cast<unsigned char>(tok[j]);
          if (lead >= 0xF0) len = 4;
          else if (lead >= 0xE0) len = 3;
          else if (lead >= 0xC0) len = 2;
          const std::string letter = tok.substr(j, len);
          // Help in the middle of a cluster counts too, and unlike '--help' it asks for the short
          // form.
          if (letter == "h")
            return std::unexpected(UsageError{ErrorKind::DisplayHelp, render_help(cmd, bin, false)});
          if (letter == "V" && is_root)
            return std::unexpected(
                UsageError{ErrorKind::DisplayVersion, bin + " " + cmd.version + "\n"});
          const Arg* a = len == 1 ? find_short(cmd, letter[0]) : nullptr;
          if (!a) return std::unexpected(unknown("-" + letter, cmd, bin, is_root));
          any_given = true;
          std::string_view rest = std::string_view(tok).substr(j + len);
          if (a->kind == ArgKind::Flag || a->kind == ArgKind::FlagList) {
            std::optional<std::string_view> attached;
            // Only '=' attaches a value to a switch; it is passed on so that store_flag can refuse
            // it by name. Anything else after the letter is the next option of the cluster.
            if (rest.starts_with("=")) attached = rest.substr(1);
            if (auto r = occurrence(m, *a, attached, i, cmd, bin, &pending); !r)
              return std::unexpected(r.error());
            if (attached) break;
            j += len;
            continue;
          }
          std::optional<std::string_view> attached;
          // "-ofile" and "-o=file" both give "file". With nothing left in the token the option
          // waits for the next one. Either way the rest of the cluster is used up, hence the break
          // below.
          if (!rest.empty()) attached = rest.starts_with("=") ? rest.substr(1) : rest;
          if (auto r = occurrence(m, *a, attached, i, cmd, bin, &pending); !r)
            return std::unexpected(r.error());
          break;
        }
        continue;
      }
      // A word: a task, or a positional value.
      if (!trailing && !cmd.subcommands.empty() &&
          !(cmd.args_conflict_with_subcommands && any_given)) {
        // Tested before the subcommand names and before positionals, so a positional value "help"
        // needs "--" in front of it on a command with subcommands.
        if (tok == "help") return help_subcommand(cmd, bin, i + 1);
        if (const CommandSpec* sub = cmd.find_subcommand(tok)) {
          // The child takes all remaining tokens, so the loop ends here, and an option typed after
          // the subcommand's name has to belong to the subcommand.
          auto child = parse_level(*sub, bin + " " + sub->name, i + 1);
          if (!child) return std::unexpected(child.error());
          m.subcommand = sub->name;
          m.sub.push_back(std::move(*child));
          chose_subcommand = true;
          break;
        }
      }
      if (slot < positionals.size()) {
        const Arg& a = *positionals[slot];
        if (auto r = store(m, a, tok, i, cmd, bin); !r) return std::unexpected(r.error());
        any_given = true;
        ++in_slot;
        // A positional with max_values 1 hands over after one word, one with 2 after the second.
        // With 0 the slot never moves on, so an unlimited list takes every later word, and
        // positionals after it would get none.
        if (a.max_values != 0 && in_slot >= a.max_values) {
          ++slot;
          in_slot = 0;
        }
        continue;
      }
      if (!trailing && positionals.empty() &&
          std::find(cmd.refused_words.begin(), cmd.refused_words.end(), tok) !=
                           cmd.refused_words.end())
        return std::unexpected(
            fail(Failure{ErrorKind::InvalidSubcommand, cmd.refused_message}, cmd, bin));
      // Reached only when every slot is full. If the last positional is a list, the extra word is
      // reported as one value too many for it; otherwise the word ends up as an unexpected
      // argument below.
      if (!positionals.empty() && is_list_positional(*positionals.back()))
        return std::unexpected(fail(Failure{ErrorKind::TooManyValues,
                                            "unexpected value '" + tok + "' for '" +
                                                display_name(*positionals.back()) +
                                                "' found; no more were expected"},
                                    cmd, bin));
      // Without positionals, a stray word is most likely a mistyped subcommand, so aliases and
      // "help" join the candidates for the tip.
      if (positionals.empty() && !cmd.subcommands.empty()) {
        std::vector<std::string> names;
        for (const CommandSpec& s : cmd.subcommands) {
          names.push_back(s.name);
          for (const std::string& alias : s.aliases) names.push_back(alias);
        }
        names.push_back("help");
        std::string tip;
        if (auto near = near_match(tok, names)) tip = "a similar subcommand exists: '" + *near + "'";
        return std::unexpected(fail(
            Failure{ErrorKind::InvalidSubcommand, "unrecognized subcommand '" + tok + "'", "", tip},
            cmd, bin));
      }
      return std::unexpected(unknown(tok, cmd, bin, is_root));
    }
    // The line ended while an option was still waiting for its value.
    if (pending) return std::unexpected(no_value(*pending, cmd, bin));

    if (!chose_subcommand) {
      // An empty map means nothing was typed at this level. This holds only because defaults are
      // filled in at the end; applying them earlier would keep this help from appearing.
      if (cmd.arg_required_else_help && m.args.empty())
        return std::unexpected(UsageError{ErrorKind::HelpRequired, render_help(cmd, bin, false)});
      if (cmd.subcommand_required && !cmd.subcommands.empty()) {
        std::string list = "[subcommands: ";
        for (const CommandSpec& s : cmd.subcommands) list += s.name + ", ";
        list += "help]";
        return std::unexpected(fail(Failure{ErrorKind::MissingSubcommand,
                                            "'" + bin + "' requires a subcommand but one was not provided",
                                            list},
                                    cmd, bin));
      }
    }
    // Conflicts are checked before requirements, so a line with both problems reports the
    // conflict. This check also runs when a subcommand was chosen.
    if (auto r = check_conflicts(m, cmd, bin); !r) return std::unexpected(r.error());
    if (!chose_subcommand || !cmd.subcommand_negates_reqs) {
      if (!chose_subcommand)
        if (auto r = check_required(m, cmd, bin); !r) return std::unexpected(r.error());
    }
    // Counts of positional lists.
    if (!chose_subcommand) {
      for (const Arg* a : positionals) {
        const ArgMatch* e = m.get(a->id);
        // An entry that is missing altogether is left to check_required. With min_values 2 and one
        // word, the message ends in "only 1 was provided".
        if (e && e->values.size() < a->min_values) {
          const std::size_t n = e->values.size();
          return std::unexpected(fail(
              Failure{ErrorKind::WrongNumberOfValues,
                      std::to_string(a->min_values) + " values required by '" + display_name(*a) +
                          "'; only " + std::to_string(n) + (n == 1 ? " was provided" : " were provided")},
              cmd, bin));
        }
      }
    }
    apply_defaults(m, cmd);
    return m;
  }

  // Reports the first argument on the line that clashes with others, together with all those it
  // clashes with. One side declaring the conflict is enough, since both lists are searched.
  std::expected<void, UsageError> check_conflicts(const Matches& m, const CommandSpec& cmd,
                                                  const std::string& bin) {
    std::vector<std::pair<std::size_t, const Arg*>> given;
    for (const Arg& a : cmd.args)
      if (m.given(a.id)) given.emplace_back(m.get(a.id)->values.front().position, &a);
    // Sorted by first use, so the message follows the order typed. Switches from one cluster share
    // a position, and the stable sort leaves those in the order of the spec.
    std::stable_sort(given.begin(), given.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    for (const auto& [pos, a] : given) {
      std::vector<const Arg*> others;
      for (const auto& [pos2, b] : given) {
        if (a == b) continue;
        const bool clash = std::find(a->conflicts.begin(), a->conflicts.end(), b->id) != a->conflicts.end() ||
                           std::find(b->conflicts.begin(), b->conflicts.end(), a->id) != b->conflicts.end();
        if (clash) others.push_back(b);
      }
      if (others.empty()) continue;
      std::string message = "the argument '" + display_name(*a) + "' cannot be used with";
      if (others.size() == 1) {
        message += " '" + display_name(*others.front()) + "'";
      } else {
        message += ":";
        for (const Arg* b : others) message += "\n  " + display_name(*b);
      }
      return std::unexpected(fail(Failure{ErrorKind::ArgumentConflict, message}, cmd, bin));
    }
    return {};
  }

  // Collects every missing argument before failing, so that one message names them all. An
  // argument that was given is never missing itself, but what it requires may be.
  std::expected<void, UsageError> check_required(const Matches& m, const CommandSpec& cmd,
                                                 const std::string& bin) {
    std::vector<const Arg*> missing;
    auto add_missing = [&](const Arg* a) {
      // Several arguments can require the same one; it should be named only once.
      if (std::find(missing.begin(), missing.end(), a) == missing.end()) missing.push_back(a);
    };
    for (const Arg& a : cmd.args) {
      if (m.given(a.id)) {
        for (const std::string& id : a.requires_ids)
          if (!m.given(id))
            if (const Arg* b = cmd.find(id)) add_missing(b);
        continue;
      }
      bool required = a.required;
      // This list replaces the plain required setting: the argument is needed when none of the
      // listed ones was given, and not needed as soon as one was.
      if (!a.required_unless.empty()) {
        bool any = false;
        for (const std::string& id : a.required_unless) any = any || m.given(id);
        required = !any;
      }
      // Needed when another argument was typed with a certain value. Matches::text looks at the
      // first value only and yields nothing for numbers and the like, so this works for text and
      // enumeration members.
      if (!a.required_if_id.empty() && m.given(a.required_if_id) &&
          m.text(a.required_if_id) == a.required_if_value)
        required = true;
      if (required) add_missing(&a);
    }
    if (missing.empty()) return {};
    // Names options before positionals and keeps the order of discovery within each group.
    std::stable_partition(missing.begin(), missing.end(),
                          [](const Arg* a) { return a->kind != ArgKind::Positional; });
    std::string message = "the following required arguments were not provided:";
    for (const Arg* a : missing) message += "\n  " + display_name(*a);
    return std::unexpected(fail(Failure{ErrorKind::MissingRequired, message}, cmd, bin));
  }

  // Fills in what the line left out, marked as not typed, so given() stays false while text() and
  // flag() find a value. Position 0 is never that of a typed argument, because parsing starts at
  // index 1. A FlagList or option without default stays absent.
  void apply_defaults(Matches& m, const CommandSpec& cmd) {
    for (const Arg& a : cmd.args) {
      if (m.get(a.id)) continue;
      if (a.kind == ArgKind::Flag) {
        m.args[a.id] = ArgMatch{{Occurrence{Value(false), 0}}, false};
        continue;
      }
      if (!a.default_value) continue;
      // Goes through the same parser as typed text, but as a single value: a value_delimiter is
      // not applied here.
      auto v = parse_value(a, *a.default_value);
      // A default that its own parser refuses is a mistake in the command's spec and not in the
      // user's input, so no usage error is made of it.
      if (!v) util::stop::fail("cli: the default of " + a.id + " does not parse");
      m.args[a.id] = ArgMatch{{Occurrence{std::move(*v), 0}}, false};
    }
  }
};

}  // namespace

// True only for arguments typed on the line; use get, text or flag to see defaults as well.
bool Matches::given(std::string_view id) const {
  const ArgMatch* e = get(id);
  return e && e->typed && !e->values.empty();
}

// Returns null for an argument that was neither typed nor given a default. The pointer goes into
// the map of this Matches and is valid only as long as the entry is.
const ArgMatch* Matches::get(std::string_view id) const {
  const auto it = args.find(id);
  return it == args.end() ? nullptr : &it->second;
}

// Gives the first value as text: a string as it is, an enumeration member by its name. Values of
// other types yield nothing, just like an absent argument, so nullopt does not prove that the
// argument is missing.
std::optional<std::string> Matches::text(std::string_view id) const {
  const ArgMatch* e = get(id);
  if (!e || e->values.empty()) return std::nullopt;
  const Value& v = e->values.front().value;
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* mem = std::get_if<Member>(&v))
    return std::string(mem->spec->members[mem->index].name);
  return std::nullopt;
}

// False for an absent argument and also for one whose first value is not a bool, so asking about
// an option that takes a value gives false even when it was typed.
bool Matches::flag(std::string_view id) const {
  const ArgMatch* e = get(id);
  if (!e || e->values.empty()) return false;
  const auto* b = std::get_if<bool>(&e->values.front().value);
  return b && *b;
}

std::expected<Matches, UsageError> parse_line(const CommandSpec& root, std::string_view bin,
                                              const std::vector<std::string>& argv) {
  LineParser parser(argv);
  // Index 0 holds the program's own name and is skipped; the texts use bin in its place.
  return parser.parse(root, std::string(bin), 1);
}

// "[OPTIONS]" is printed for every command, since each one has at least its help option. Required
// options with a value are spelled out before the positionals, in the form errors use.
std::string render_usage(const CommandSpec& cmd, std::string_view bin) {
  const std::string b(bin);
  std::string out = "Usage: " + b + " [OPTIONS]";
  for (const Arg& a : cmd.args)
    if (!a.hidden && a.required && takes_value(a)) out += " " + display_name(a);
  for (const Arg& a : cmd.args)
    if (!a.hidden && a.kind == ArgKind::Positional) out += " " + positional_form(a);
  if (!cmd.subcommands.empty()) {
    // When arguments and subcommands exclude each other, the two ways to call the program get a
    // line each; the second is indented by 7 blanks, the length of "Usage: ".
    if (cmd.args_conflict_with_subcommands)
      out += "\n       " + b + " <COMMAND>";
    else if (cmd.subcommand_required)
      out += " <COMMAND>";
    else
      out += " [COMMAND]";
  }
  return out;
}

// Lays out the page in order: description, usage, subcommands, positionals, options, then one
// section per heading. The long form is used only if the command has long help; otherwise both
// requests print the same page.
std::string render_help(const CommandSpec& cmd, std::string_view bin, bool long_form) {
  const bool has_long = uses_long_help(cmd);
  const bool use_long = long_form && has_long;
  std::string out;
  const std::string& about = use_long && !cmd.long_about.empty() ? cmd.long_about : cmd.about;
  if (!about.empty()) out += wrap_text(about, kWidth) + "\n\n";
  out += render_usage(cmd, bin);

  // The sections below keep pointers to these two locals, so they must live until the last section
  // is rendered.
  const Arg help = help_arg(has_long, use_long);
  const Arg version = version_arg();
  std::vector<const Arg*> positionals, options;
  std::vector<std::string> headings;
  for (const Arg& a : cmd.args) {
    if (a.hidden) continue;
    if (!a.heading.empty()) {
      // Arguments with a heading leave the two standard lists and are gathered per heading further
      // down; the headings keep the order in which they first appear in the spec.
      if (std::find(headings.begin(), headings.end(), a.heading) == headings.end())
        headings.push_back(a.heading);
      continue;
    }
    (a.kind == ArgKind::Positional ? positionals : options).push_back(&a);
  }
  options.push_back(&help);
  if (!cmd.version.empty()) options.push_back(&version);

  std::vector<std::string> sections;
  if (!cmd.subcommands.empty())
    sections.push_back(cmd.subcommand_heading + ":\n" + render_subcommands(cmd));
  if (!positionals.empty())
    sections.push_back("Arguments:\n" + render_arg_section(positionals, use_long));
  sections.push_back("Options:\n" + render_arg_section(options, use_long));
  for (const std::string& h : headings) {
    std::vector<const Arg*> members;
    for (const Arg& a : cmd.args)
      if (!a.hidden && a.heading == h) members.push_back(&a);
    sections.push_back(h + ":\n" + render_arg_section(members, use_long));
  }
  out += "\n";
  // Each section starts with a newline and ends with one, which puts a blank line between
  // neighbours. The surplus at the end is trimmed before the after-help is added.
  for (const std::string& s : sections) out += "\n" + s + "\n";
  out = trim_end(out);
  // The after-help is laid out by hand (aligned example columns): never wrapped.
  if (!cmd.after_help.empty()) out += "\n\n" + cmd.after_help;
  // No line keeps trailing blanks (the blank lines of indented paragraphs).
  std::string clean;
  std::size_t line_start = 0;
  // Runs one step past the last character, so that a final line without a newline is cleaned and
  // copied as well.
  for (std::size_t i = 0; i <= out.size(); ++i) {
    if (i == out.size() || out[i] == '\n') {
      std::string line = out.substr(line_start, i - line_start);
      while (!line.empty() && line.back() == ' ') line.pop_back();
      clean += line;
      if (i < out.size()) clean += '\n';
      line_start = i + 1;
    }
  }
  return trim_end(clean) + "\n";
}

// Gives code outside the parser a way to report a usage error in the same layout as the parser's
// own. It has no list line and no tip, and the usage line is optional.
UsageError make_error(ErrorKind kind, std::string_view message, const CommandSpec& cmd,
                      std::string_view bin, bool with_usage) {
  return UsageError{kind, render_error_text(message, "", "",
                                            with_usage ? render_usage(cmd, bin) : "")};
}

// Breaks each line of the text at blanks so that it fits width columns, keeping the newlines
// already there. Later lines are not indented; indent_rest does that afterwards, which is why
// callers pass a width reduced by their indent.
std::string wrap_text(std::string_view text, std::size_t width) {
  std::string out;
  std::size_t start = 0;
  // Using <= lets text that ends in a newline go round once more for its empty last line, so the
  // newline is kept. The loop ends through the break on the last line.
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    const bool last = nl == std::string_view::npos;
    const std::string_view line = text.substr(start, last ? std::string_view::npos : nl - start);
    // Words are runs of non-blanks with their following blanks; leading
    // blanks form a word of their own.
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
      std::size_t j = i;
      while (j < line.size() && line[j] != ' ') ++j;
      while (j < line.size() && line[j] == ' ') ++j;
      words.push_back(line.substr(i, j - i));
      i = j;
    }
    std::string current;
    // The columns used on the current output line, trailing blanks of the words included.
    std::size_t carry = 0;
    for (std::size_t k = 0; k < words.size(); ++k) {
      std::string_view w = words[k];
      std::string_view trimmed = w;
      while (!trimmed.empty() && trimmed.back() == ' ') trimmed.remove_suffix(1);
      const std::size_t ww = display_width(trimmed);
      // Blanks after the word don't count against the width. With width 10, "alpha beta gamma" has
      // carry 6 before "beta", and 6 + 4 fits exactly; carry is then 11, so "gamma" goes to the
      // next line and the blank before it is dropped. A word wider than the whole line is not cut.
      if (k != 0 && width < carry + ww) {
        while (!current.empty() && current.back() == ' ') current.pop_back();
        out += current + "\n";
        current.clear();
        carry = 0;
      }
      current += w;
      carry += ww + (w.size() - trimmed.size());
    }
    out += current;
    if (last) break;
    out += "\n";
    start = nl + 1;
  }
  return out;
}

// The Jaro similarity of two strings, from 0 for nothing in common to 1 for equal, compared byte
// by byte. "martha" and "marhta" match in all 6 letters, two of them out of order, which gives (1
// + 1 + 5/6) / 3, about 0.94.
double jaro(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  // Equal bytes match only when at most this far apart: 2 for a longest length of 6, 0 for lengths
  // up to 3. The inner max keeps the unsigned value from going below zero for length 1.
  const std::size_t range = std::max<std::size_t>(std::max(a.size(), b.size()) / 2, 1) - 1;
  std::vector<bool> a_hit(a.size(), false), b_hit(b.size(), false);
  std::size_t matches = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::size_t lo = i > range ? i - range : 0;
    const std::size_t hi = std::min(i + range + 1, b.size());
    for (std::size_t j = lo; j < hi; ++j) {
      // Each byte of b can be matched once, so repeated letters in a don't all count against the
      // same one. The first free match in the window is taken.
      if (b_hit[j] || a[i] != b[j]) continue;
      a_hit[i] = b_hit[j] = true;
      ++matches;
      break;
    }
  }
  // Returning here keeps the formula below from dividing by zero.
  if (matches == 0) return 0.0;
  std::size_t transpositions = 0;
  std::size_t k = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!a_hit[i]) continue;
    while (!b_hit[k]) ++k;
    // Pairs the matched bytes of both strings in order and counts the pairs that differ. Two
    // swapped letters give two such pairs, which is why the formula halves the count. Both strings
    // have equally many matched bytes, so the search for the next one in b stays within it.
    if (a[i] != b[k]) ++transpositions;
    ++k;
  }
  const double m = static_cast<double>(matches);
  return (m / a.size() + m / b.size() + (m - transpositions / 2.0) / m) / 3.0;
}

}  // namespace cli
