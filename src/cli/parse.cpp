/*
 * Turns the words of one command line into a single JSON answer: a parsed task with its arguments,
 * or text with an exit code. parse_json builds a root command limited to the supported tasks,
 * task_json runs the declarative parser over it, and validate_matches then applies the rules that
 * span several options. What passes is encoded by the *_json helpers, with file formats worked out
 * from --from, --to or the path. Refusals, help and version travel back as a UsageError and are
 * turned into text at the end. No state is kept between calls.
 */
#include "cli/parse.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "cli/engine.h"
#include "cli/grammar.h"
#include "cli/values.h"
#include "util/stop.h"

namespace cli {
namespace {

using nlohmann::json;

constexpr std::string_view kVersion = "0.12.0";
constexpr std::string_view kAbout = "Read, edit, compare and render Word documents";
// Shared by the root's refused task words and by the bare forms in task_json, so both routes to a
// left-out task give the same text.
constexpr std::string_view kNotSupported = "this task is not supported by this adapter";

// An empty list means no restriction: each task is then allowed.
bool allowed(const std::vector<std::string>& supported, std::string_view task) {
  return supported.empty() ||
         std::find(supported.begin(), supported.end(), task) != supported.end();
}

// Examples of tasks left out are dropped. The read example carries no task word because it shows
// the bare form, where a lone file is read.
std::string after_help(std::string_view program, const std::vector<std::string>& supported) {
  static constexpr std::pair<std::string_view, std::string_view> kExamples[] = {
      {"compare", "compare old.docx new.docx -o redline.docx"},
      {"read", "contract.docx"},
      {"inspect", "inspect contract.docx --json"},
      {"diff", "diff old.docx new.docx --format github"},
      {"convert", "convert contract.docx -o contract.pdf"},
  };
  std::string lines;
  for (const auto& [task, example] : kExamples) {
    if (!allowed(supported, task)) continue;
    // The newline goes in front of each line but the first, so the block ends without one and the
    // text after it sets its own spacing.
    if (!lines.empty()) lines += "\n";
    lines += "  " + std::string(program) + " " + std::string(example);
  }
  return "Examples:\n" + lines + "\n\nRun " + std::string(program) +
         " <task> --help for task options.";
}

// The root command one call parses against: the allowed tasks, and the
// arguments of the bare forms when compare is allowed.
CommandSpec adapter_command(std::string_view program, const std::vector<std::string>& supported) {
  CommandSpec root;
  root.name = std::string(program);
  root.about = std::string(kAbout);
  root.version = std::string(kVersion);
  root.subcommand_heading = "Tasks";
  root.arg_required_else_help = true;
  // The vector returned by task_commands lives until the loop ends, so its elements can be moved
  // from.
  for (CommandSpec& task : task_commands()) {
    if (allowed(supported, task.name)) {
      root.subcommands.push_back(std::move(task));
    } else {
      // A task word the adapter leaves out is answered as unsupported, not unknown.
      root.refused_words.push_back(task.name);
      // Aliases have to be listed as well, or an alias of a left-out task would be reported as an
      // unknown word while its main name is reported as unsupported.
      for (const std::string& alias : task.aliases) root.refused_words.push_back(alias);
    }
  }
  root.refused_message = std::string(kNotSupported);
  // The bare forms depend on compare alone: without it the root gets neither the compare nor the
  // read arguments, even when read is supported.
  if (allowed(supported, "compare")) {
    for (Arg& a : compare_args("Compare options")) root.args.push_back(std::move(a));
    for (Arg& a : read_args()) root.args.push_back(std::move(a));
    root.groups.push_back({"compare_options", compare_arg_ids()});
    root.groups.push_back({"read_options", read_arg_ids()});
    // After an option, a task word is taken as a value and lands in original_pos. validate_matches
    // looks for that case and explains the right order.
    root.args_conflict_with_subcommands = true;
    root.subcommand_negates_reqs = true;
  } else {
    // With no bare form to fall back on, a line must name a task.
    root.subcommand_required = true;
  }
  root.after_help = after_help(program, supported);
  return root;
}

// ---- JSON encoding ----

json value_json(const Value& v) {
  // The order of these tests is free, since a variant holds one alternative at a time. Member
  // comes last through std::get, which throws if a new alternative is added to Value without a
  // branch here.
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* b = std::get_if<bool>(&v)) return *b;
  if (const auto* n = std::get_if<std::uint64_t>(&v)) return *n;
  if (const auto* d = std::get_if<double>(&v)) return *d;
  if (const auto* f = std::get_if<float>(&v)) return static_cast<double>(*f);
  // A duration becomes fractional seconds: 1 second and 500000000 nanoseconds give 1.5.
  if (const auto* t = std::get_if<Duration>(&v))
    return static_cast<double>(t->seconds) + static_cast<double>(t->nanos) / 1e9;
  const Member& m = std::get<Member>(v);
  return std::string(member_json_name(*m.spec, m.index));
}

json arg_json(const Arg& a, const Matches& m) {
  // The JSON shape follows the declaration, not the input: a Flag is a boolean, a list is an array
  // that is empty when nothing matched, and a single value is null when absent. Consumers can rely
  // on the type of a key.
  const ArgMatch* e = m.get(a.id);
  // A positional is a list when it may hold more than one value, and 0 stands for unbounded. One
  // that takes a single value is encoded as a scalar.
  const bool list = a.kind == ArgKind::List || a.kind == ArgKind::FlagList ||
                    (a.kind == ArgKind::Positional && (a.max_values == 0 || a.max_values > 1));
  if (a.kind == ArgKind::Flag) return m.flag(a.id);
  if (list) {
    json out = json::array();
    if (e)
      for (const Occurrence& o : e->values) out.push_back(value_json(o.value));
    return out;
  }
  if (!e || e->values.empty()) return nullptr;
  return value_json(e->values.front().value);
}

// Every argument of `cmd` under its id, taken from `m`.
json args_json(const CommandSpec& cmd, const Matches& m, const std::vector<std::string>* only) {
  json out = json::object();
  for (const Arg& a : cmd.args) {
    // A null filter keeps the whole command. The root needs one because its argument list mixes
    // compare and read options, which end up in different objects.
    if (only && std::find(only->begin(), only->end(), a.id) == only->end()) continue;
    out[a.id] = arg_json(a, m);
  }
  return out;
}

json format_json(std::optional<Format> f) {
  if (!f) return nullptr;
  return std::string(format_name(*f));
}

std::optional<Format> member_format(const Matches& m, std::string_view id) {
  const std::optional<std::string> t = m.text(id);
  if (!t) return std::nullopt;
  // The index into kFormat is cast straight to Format, so the members of kFormat must stay in the
  // order of the enum.
  if (auto i = match_member(kFormat, *t)) return static_cast<Format>(*i);
  // The long spelling is handled apart from the kFormat lookup and means the same as Format::Md.
  if (*t == "markdown") return Format::Md;
  return std::nullopt;
}

// The format an input is read as: Markdown only from .md and .markdown (a
// .txt or any other file is not taken for Markdown), Word from its own
// extensions; anything else is for the host to judge from the bytes.
std::optional<Format> input_format_of_path(std::string_view path) {
  const std::optional<std::string_view> name = file_name_of(path);
  if (!name) return std::nullopt;
  const std::size_t dot = name->rfind('.');
  // A leading dot does not start an extension, so a file named .md has no format here, while
  // a.b.md counts as Markdown.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string ext(name->substr(dot + 1));
  // Lower-cases ASCII letters only, so README.MD matches and other bytes are left as they are.
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (ext == "md" || ext == "markdown") return Format::Md;
  const std::optional<Format> f = format_of_path(path);
  // Other formats that format_of_path knows, such as PDF, are dropped to null for an input.
  return f == Format::Docx ? f : std::nullopt;
}

// compare's args: the compare arguments with the chosen paths and formats.
json compare_json(const CommandSpec& cmd, const Matches& m) {
  // Filtering by the compare ids lets this serve both the compare task and the root, whose read
  // options must stay out of this object.
  json out = args_json(cmd, m, &compare_arg_ids());
  // A document can come from an option or from a position. The option wins, and the positional is
  // the fallback; the same holds for the modified document below.
  const std::optional<std::string> original =
      m.get("original") && !m.get("original")->values.empty() ? m.text("original")
                                                              : m.text("original_pos");
  const std::optional<std::string> modified =
      m.get("modified") && !m.get("modified")->values.empty() ? m.text("modified")
                                                              : m.text("modified_pos");
  // Replaces the plain option value written by args_json with the merged path, so a reader of the
  // answer finds the document under one key however it was typed.
  out["original"] = original ? json(*original) : json(nullptr);
  out["modified"] = modified ? json(*modified) : json(nullptr);
  const std::optional<Format> from = member_format(m, "from");
  // An explicit --from sets the format of both sides. Otherwise each side is judged by its own
  // path, and a missing path gives null.
  out["old_format"] =
      format_json(from ? from : original ? input_format_of_path(*original) : std::nullopt);
  out["new_format"] =
      format_json(from ? from : modified ? input_format_of_path(*modified) : std::nullopt);
  const std::optional<std::string> output = m.text("output");
  out["output_format"] = format_json(output ? format_of_path(*output) : std::nullopt);
  return out;
}

// ---- operations of edit and add ----

struct FlagOp {
  // The -p/--location value that opened this operation. The flags that follow it, up to the next
  // -p, fill the other fields.
  std::string at;
  // Unset and empty differ: content given as an empty string is encoded as an empty string,
  // content not given as null.
  std::optional<std::string> anchor, content;
  bool del = false, resolve = false, before = false, comment = false;
  std::vector<std::string> styles;
};

// Matches groups occurrences by argument, which loses the order between different flags. This
// gathers them into one list, sorts it by position on the line and replays it. For example, -p A
// --content x -p B --delete gives two operations: A with content x, and B with delete set.
std::expected<std::vector<FlagOp>, std::string> flag_operations(const Matches& m) {
  struct Event {
    std::size_t position;
    std::string name;
    std::optional<std::string> value;
  };
  std::vector<Event> events;
  // These four must be declared with parsers that store a string, because std::get throws on
  // another alternative.
  for (const char* name : {"location", "anchor", "content", "style"})
    if (const ArgMatch* e = m.get(name))
      for (const Occurrence& o : e->values)
        events.push_back({o.position, name, std::get<std::string>(o.value)});
  for (const char* name : {"delete", "resolve", "before", "comment"})
    if (const ArgMatch* e = m.get(name))
      for (const Occurrence& o : e->values) events.push_back({o.position, name, std::nullopt});
  // Stable, so events that share a position stay in gathering order, with locations ahead of the
  // rest.
  std::stable_sort(events.begin(), events.end(),
                   [](const Event& a, const Event& b) { return a.position < b.position; });
  std::vector<FlagOp> ops;
  for (Event& ev : events) {
    if (ev.name == "location") {
      ops.push_back(FlagOp{*ev.value, {}, {}, false, false, false, false, {}});
      continue;
    }
    // A flag belongs to the latest location, so one typed ahead of the first -p has no operation
    // to go to and is refused.
    if (ops.empty()) return std::unexpected("--" + ev.name + " comes before the first -p/--location");
    FlagOp& op = ops.back();
    if (ev.name == "style") {
      op.styles.push_back(*ev.value);
    } else if (ev.name == "anchor" || ev.name == "content") {
      std::optional<std::string>& field = ev.name == "anchor" ? op.anchor : op.content;
      // Anchor and content hold one value per operation, so a repeat is an error rather than a
      // silent overwrite. Styles accumulate in order, and repeating a switch changes nothing.
      if (field) return std::unexpected("-p " + op.at + ": --" + ev.name + " given twice");
      field = *ev.value;
    } else if (ev.name == "delete") {
      op.del = true;
    } else if (ev.name == "resolve") {
      op.resolve = true;
    } else if (ev.name == "before") {
      op.before = true;
    } else {
      op.comment = true;
    }
  }
  return ops;
}

json operations_json(const std::vector<FlagOp>& ops) {
  json out = json::array();
  for (const FlagOp& op : ops) {
    json o = json::object();
    o["at"] = op.at;
    // Unset fields are written as null instead of being left out, so each operation has the same
    // keys.
    o["anchor"] = op.anchor ? json(*op.anchor) : json(nullptr);
    o["content"] = op.content ? json(*op.content) : json(nullptr);
    o["delete"] = op.del;
    o["resolve"] = op.resolve;
    o["before"] = op.before;
    o["comment"] = op.comment;
    o["styles"] = op.styles;
    out.push_back(std::move(o));
  }
  return out;
}

// ---- cross-option rules ----

// An extension as the bare form counts one: a "." after the first character.
bool has_extension(std::string_view path) {
  const std::optional<std::string_view> name = file_name_of(path);
  if (!name) return false;
  const std::size_t dot = name->rfind('.');
  // A trailing dot is enough: "notes." counts as having an extension here, whereas
  // text_diff_extension turns it down as empty.
  return dot != std::string_view::npos && dot != 0;
}

bool text_diff_extension(std::string_view path) {
  const std::optional<std::string_view> name = file_name_of(path);
  if (!name) return false;
  const std::size_t dot = name->rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  // The text after the last dot decides, so out.tar.PATCH is accepted as patch.
  std::string ext(name->substr(dot + 1));
  if (ext.empty() || !valid_utf8(ext)) return false;
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext == "md" || ext == "txt" || ext == "diff" || ext == "patch" || ext == "markdown";
}

// Rebuilds the typed option from an argument id for messages: move_comments becomes
// --move-comments. It fits arguments whose long name follows their id.
std::string option_of(std::string_view id) {
  std::string out = "--" + std::string(id);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// The output kind of diff and convert: --to, else the -o extension.
std::optional<Format> output_kind(const Matches& m) {
  // --to wins over the file name: --to png -o out.pdf counts as PNG.
  if (m.get("to") && !m.get("to")->values.empty()) return member_format(m, "to");
  if (const auto out = m.text("output")) return format_of_path(*out);
  return std::nullopt;
}

// " (the nearest task is 'compare')": the task most like `word`, for a word
// that names none.
std::string nearest_task(std::string_view word, const CommandSpec& root) {
  const CommandSpec* best = nullptr;
  // Starts below the lowest Jaro score of 0, so a word with nothing in common still gets a
  // suggestion. The strict comparison below keeps the earlier task on a tie, and a root without
  // tasks yields an empty string.
  double best_score = -1;
  for (const CommandSpec& task : root.subcommands) {
    const double score = jaro(word, task.name);
    if (score > best_score) {
      best_score = score;
      best = &task;
    }
  }
  return best ? " (the nearest task is '" + best->name + "')" : std::string();
}

std::optional<std::string> first_given(const Matches& m, std::initializer_list<const char*> ids,
                                       std::string_view skip = {}) {
  // The order of ids, not the order typed, decides which option an error names. The default empty
  // skip matches none of the listed ids.
  for (const char* id : ids) {
    if (id == skip) continue;
    if (m.given(id)) return std::string(id);
  }
  return std::nullopt;
}

// Applies the rules that depend on several options or on file names, after parse_line has accepted
// the line. The first broken rule ends the check, so the order of the tests decides which message
// the user sees.
std::expected<void, UsageError> validate_matches(const Matches& root_matches,
                                                 const CommandSpec& root, std::string_view bin) {
  auto refuse = [](ErrorKind kind, const std::string& message, const CommandSpec& cmd,
                   std::string_view shown) {
    return std::unexpected(make_error(kind, message, cmd, shown));
  };
  // An empty subcommand marks a bare form, where the root's own arguments hold the documents.
  if (root_matches.subcommand.empty()) {
    const Matches& m = root_matches;
    bool any_read = false;
    for (const std::string& id : read_arg_ids()) any_read = any_read || m.given(id);
    if (any_read && m.given("output"))
      return refuse(ErrorKind::ArgumentConflict,
                    "read options apply to the printed view; drop -o to print it", root, bin);
    const bool second = m.given("modified_pos") || m.given("modified");
    if (m.given("output") && !second)
      return refuse(ErrorKind::ArgumentConflict,
                    "-o writes a redline of two documents; one document alone prints its view",
                    root, bin);
    // Catches a task word typed after an option. In quorvel -o x.docx compare old.docx, the word
    // compare was taken as the first document and old.docx as the second. This has to run before
    // the return for two documents below, or the line would pass as a comparison with a file named
    // compare.
    const std::optional<std::string> first = m.text("original_pos");
    if (first && valid_utf8(*first)) {
      if (const CommandSpec* task = root.find_subcommand(*first))
        return refuse(ErrorKind::ArgumentConflict,
                      "options go after the task: `" + std::string(bin) + " " + task->name +
                          " \xE2\x80\xA6 [OPTIONS]`",
                      root, bin);
    }
    // With two documents the intent is clear, so the first may lack an extension.
    if (second) return {};
    // A lone word without an extension is treated as a mistyped task: convrt is refused with a
    // suggestion, while contract.docx passes on to be read.
    if (first && !has_extension(*first))
      return refuse(ErrorKind::InvalidSubcommand,
                    "'" + *first + "' is not a task" + nearest_task(*first, root) +
                        "; to read a file without an extension, use `read FILE`",
                    root, bin);
    return {};
  }

  const std::string& name = root_matches.subcommand;
  const Matches& m = root_matches.sub.front();
  const CommandSpec* task = root.find_subcommand(name);
  if (!task) util::stop::fail("parsed task");
  const std::string shown = std::string(bin) + " " + name;
  if (name == "compare" && !m.given("modified_pos") && !m.given("modified"))
    return refuse(ErrorKind::MissingRequired, "compare needs <MODIFIED> (or -m FILE)", *task, shown);
  if (name == "edit" || name == "diff" || name == "convert") {
    // Leaving out --revisions fails this test too, because an empty optional differs from
    // "custom".
    if (m.given("revision_palette") && m.text("revisions") != std::optional<std::string>("custom"))
      return refuse(ErrorKind::ArgumentConflict, "--revision-palette needs --revisions custom",
                    *task, shown);
  }
  const std::optional<Format> kind = output_kind(m);
  // An unknown or missing output kind counts as not rendered, so options that need PDF or PNG are
  // refused unless the line asks for such output.
  const bool rendered = kind == Format::Pdf || kind == Format::Png;
  if (name == "diff") {
    if (!rendered)
      if (auto id = first_given(m, {"move_comments", "changed_only", "revisions", "revision_palette"}))
        return refuse(ErrorKind::ArgumentConflict,
                      option_of(*id) + " applies to PDF or PNG output only", *task, shown);
    const std::optional<std::string> format = m.text("format");
    if (!format) util::stop::fail("default format");
    // Patch and critic leave here early, so the limits on --to, -o and the long option list below
    // hold for the text formats alone.
    if (*format == "patch" || *format == "critic") {
      if (auto id = first_given(m, {"context", "accept_changes", "full_lines"}))
        return refuse(ErrorKind::ArgumentConflict,
                      option_of(*id) +
                          " requires a text diff format (github, word, normal, context or "
                          "side-by-side)",
                      *task, shown);
      return {};
    }
    if (m.given("to") && member_format(m, "to") != Format::Md)
      return refuse(ErrorKind::ArgumentConflict,
                    "this diff format writes text; --to must be md (markdown)", *task, shown);
    // Judged by file name, not by output_kind: -o x.pdf with the github format is refused here.
    if (m.given("output") && !text_diff_extension(*m.text("output")))
      return refuse(ErrorKind::ArgumentConflict,
                    "text diff output must end in .patch, .diff, .txt or .md", *task, shown);
    if (auto id = first_given(m, {"columns", "move_comments", "changed_only", "revisions",
                                  "revision_palette", "reference_doc", "resource_path", "critic",
                                  "mode", "detail_threshold", "author", "date"}))
      return refuse(ErrorKind::ArgumentConflict,
                    option_of(*id) + " does not apply to this text diff format", *task, shown);
    return {};
  }
  if (name == "convert") {
    if (m.given("pages") && !m.flag("png") && kind != Format::Png)
      return refuse(ErrorKind::ArgumentConflict, "--pages selects PNG pages; add --png or --to png",
                    *task, shown);
    const bool update = m.flag("update_fields");
    // A missing output kind fails as well, so --update-fields needs either --to docx or an -o name
    // that gives Docx.
    if (update && kind != Format::Docx)
      return refuse(ErrorKind::ArgumentConflict,
                    "--update-fields writes a .docx: give -o FILE.docx or --to docx", *task, shown);
    // Rendered output may use the options listed below, and so may a line whose output kind is not
    // known. With --update-fields the kind is Docx by now, so the check goes on.
    if (!update && (rendered || !kind)) return {};
    // For output that is neither PDF nor PNG these options are refused. The last argument exempts
    // --report when --update-fields is given.
    if (auto id = first_given(m,
                              {"pdf", "png", "move_comments", "changed_only", "compress", "report",
                               "font_report", "fail_on_substitution", "pages", "dpi", "revisions",
                               "revision_palette"},
                              update ? "report" : ""))
      return refuse(ErrorKind::ArgumentConflict,
                    option_of(*id) + " applies to PDF or PNG output only", *task, shown);
  }
  return {};
}

std::string answer_text(json answer) {
  // Indent -1 writes one compact line. The replace handler puts U+FFFD in place of invalid UTF-8,
  // where the default handler would throw; error texts may quote such bytes.
  return answer.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string task_answer(std::string_view command, json args) {
  // nlohmann::json sorts object keys, so the order of the assignments does not affect the output.
  json answer = json::object();
  answer["args"] = std::move(args);
  answer["command"] = std::string(command);
  answer["exit_code"] = 0;
  return answer_text(std::move(answer));
}

std::expected<std::string, UsageError> task_json(std::string_view program,
                                                 const std::vector<std::string>& arguments,
                                                 const CommandSpec& root,
                                                 const std::vector<std::string>& supported) {
  std::vector<std::string> argv;
  argv.reserve(arguments.size() + 1);
  // The program name takes the first slot, as in a C argv, and the user's words follow.
  argv.emplace_back(program);
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  // Has to come before parsing, so that what follows works on valid text. The program name is
  // checked along with the arguments.
  for (const std::string& a : argv)
    if (!valid_utf8(a))
      return std::unexpected(make_error(ErrorKind::InvalidUtf8,
                                        "invalid UTF-8 was detected in one or more arguments",
                                        root, program));
  auto parsed = parse_line(root, program, argv);
  if (!parsed) return std::unexpected(parsed.error());
  const Matches& m = *parsed;
  if (auto r = validate_matches(m, root, program); !r) return std::unexpected(r.error());

  if (!m.subcommand.empty()) {
    const CommandSpec* task = root.find_subcommand(m.subcommand);
    if (!task) util::stop::fail("parsed task");
    const Matches& tm = m.sub.front();
    json args;
    if (task->name == "compare") {
      args = compare_json(*task, tm);
    } else {
      args = args_json(*task, tm, nullptr);
    }
    if (task->name == "diff") {
      const std::optional<Format> from = member_format(tm, "from");
      // The text of old and new is dereferenced without a test, so the diff grammar must keep both
      // required.
      args["old_format"] = format_json(from ? from : input_format_of_path(*tm.text("old")));
      args["new_format"] = format_json(from ? from : input_format_of_path(*tm.text("new")));
      std::optional<Format> out = member_format(tm, "to");
      if (!out && tm.text("output")) out = format_of_path(*tm.text("output"));
      args["output_format"] = format_json(out);
    }
    if (task->name == "edit" || task->name == "add") {
      // Order errors among the -p flags surface only here, after validate_matches, and are
      // reported against the root command.
      auto ops = flag_operations(tm);
      if (!ops) return std::unexpected(make_error(ErrorKind::ArgumentConflict, ops.error(), root, program));
      args["operations"] = operations_json(*ops);
    }
    if (task->name == "debug") {
      if (tm.subcommand == "diff") {
        const CommandSpec* diff = task->find_subcommand("diff");
        json sub = json::object();
        sub["command"] = "diff";
        sub["args"] = args_json(*diff, tm.sub.front(), nullptr);
        args["sub"] = std::move(sub);
      } else {
        // The key is present either way, and null means debug ran without its diff sub-task.
        args["sub"] = nullptr;
      }
    }
    return task_answer(task->name, std::move(args));
  }

  // Bare forms: one file reads, two files compare.
  auto refuse = [&] {
    return std::unexpected(make_error(ErrorKind::InvalidSubcommand, kNotSupported, root, program));
  };
  const std::optional<std::string> first = m.text("original_pos");
  // A left-out task is not among root.subcommands, so validate_matches cannot recognise its name.
  // With compare alone supported, -o x.docx read a.docx arrives here with read as the first
  // document and is answered as unsupported.
  if (first && !supported.empty())
    if (const auto task = task_of_word(*first); task && !allowed(supported, *task)) return refuse();
  const bool read_ok = allowed(supported, "read");
  auto read_options = [&] { return args_json(root, m, &read_arg_ids()); };
  if (m.given("modified") || m.given("modified_pos")) {
    json args = compare_json(root, m);
    // Two documents without -o print a view, which belongs to read. If read is not supported, the
    // comparison therefore has to write a file with -o.
    if (read_ok) {
      args["view"] = read_options();
    } else if (!m.given("output")) {
      return refuse();
    }
    return task_answer("compare", std::move(args));
  }
  // One document alone can only be read, so this form needs the read task.
  if (!read_ok) return refuse();
  json args = read_options();
  // As in compare_json, the option takes precedence over the positional. With neither, file is
  // null.
  const std::optional<std::string> file = m.given("original") ? m.text("original") : first;
  args["file"] = file ? json(*file) : json(nullptr);
  return task_answer("read", std::move(args));
}

}  // namespace

// The exit_code key is in both kinds of answer. A parsed task adds command and args, while other
// outcomes add stream and text for the caller to print.
std::string parse_json(const std::vector<std::string>& arguments, std::string_view program,
                       const std::vector<std::string>& supported) {
  const CommandSpec root = adapter_command(program, supported);
  auto answer = task_json(program, arguments, root, supported);
  if (answer) return *answer;
  const UsageError& e = answer.error();
  // Help and version arrive through the error path because they stop the parse, yet they count as
  // success: exit code 0 on stdout, against 2 on stderr for a real usage error.
  const bool display = e.kind == ErrorKind::DisplayHelp || e.kind == ErrorKind::DisplayVersion;
  json out = json::object();
  out["exit_code"] = display ? 0 : 2;
  out["stream"] = display ? "stdout" : "stderr";
  out["text"] = e.text;
  return answer_text(std::move(out));
}

}  // namespace cli
