// cli::values: the value enumerations of the `quorvel` command line, the
// checking value parsers of its options, and format detection from paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace cli {

// One member of a value enumeration: its command-line name, up to two
// aliases (accepted as the member, never listed), its help text, and the name
// written in JSON when it differs from `name` (empty otherwise).
struct EnumMember {
  std::string_view name;
  std::string_view help;
  std::string_view alias1 = {};
  std::string_view alias2 = {};
  std::string_view json_name = {};
};

// A closed, ordered value enumeration; members in declaration order.
struct EnumSpec {
  std::string_view name;
  std::span<const EnumMember> members;
};

// The value enumerations, in the order help lists their members.
extern const EnumSpec kTrackChanges;    // all, accept, reject
extern const EnumSpec kCommentsArg;     // inline, none
extern const EnumSpec kCompareMode;     // word, vovevizeda
extern const EnumSpec kSectionBreakArg; // next-page, continuous, none
extern const EnumSpec kDebugCheck;      // the 17 debug reports
extern const EnumSpec kRevisions;       // conventional, word, custom
extern const EnumSpec kExistingArg;     // auto, keep, accept, reject, refuse
extern const EnumSpec kFormat;          // docx, md (alias markdown), pdf, png
extern const EnumSpec kPatchFormat;     // patch, critic, github (unified, text), ...
extern const EnumSpec kKindArg;         // insertion, deletion, move, formatting
extern const EnumSpec kPage;            // letter, a4
// diff's --from: docx, md, markdown, all listed; markdown is written "md".
extern const EnumSpec kInputFormat;

// The index of the member whose name or alias equals `text` exactly, if any.
std::optional<std::size_t> match_member(const EnumSpec& spec, std::string_view text);

// The JSON name of member `index` (its command-line name unless overridden).
std::string_view member_json_name(const EnumSpec& spec, std::size_t index);

// The default text of an option over `spec`: the name of its first member,
// computed once per process and kept for its life.
const std::string& first_member_default(const EnumSpec& spec);

// The four document formats of kFormat, by member index.
enum class Format : std::uint8_t { Docx = 0, Md = 1, Pdf = 2, Png = 3 };

// The 17 debug reports of kDebugCheck, by member index; the first ten are
// the checks of the debug analysis, the rest reports made outside it.
enum class DebugCheck : std::uint8_t {
  Orphans = 0, Fields, Bookmarks, Package, Structure, Ids, Styles, Chains, Elements, Textbox,
  Text, Xml, Runs, Changes, Styledefs, Numbering, Render
};

// The JSON name of a format: "docx", "md", "pdf" or "png".
std::string_view format_name(Format format);

// The format that the extension of the path's file name names, or none.
std::optional<Format> format_of_path(std::string_view path);

// The file name of a path: its last component once repeated and trailing
// separators and "." components are left aside; none for an empty path, a
// root, "." or a path ending in "..".
std::optional<std::string_view> file_name_of(std::string_view path);

// A duration of whole seconds and nanoseconds (below one second).
struct Duration {
  std::uint64_t seconds = 0;
  std::uint32_t nanos = 0;
  friend bool operator==(const Duration&, const Duration&) = default;
};

// Value parsers. Each takes the text as typed and returns the value or a
// one-line reason (without the option or the value, which the caller adds).
// The author trimmed of white space, a leading "@" kept.
std::expected<std::string, std::string> parse_author(std::string_view text);
// A number from 0 to 1.
std::expected<double, std::string> parse_threshold(std::string_view text);
// An ISO 8601 date and time, kept exactly as typed.
std::expected<std::string, std::string> parse_datetime(std::string_view text);
// A whole number from 0 to 4294967295, an optional "+" in front.
std::expected<std::uint64_t, std::string> parse_context(std::string_view text);
// A positive, finite number of seconds.
std::expected<Duration, std::string> parse_timeout(std::string_view text);
// A page selection ("3", "1-3,7"), kept exactly as typed.
std::expected<std::string, std::string> validate_pages(std::string_view text);
// A revision palette ("ins=#00AA00,del=ff0000:double-strike"), kept as typed.
std::expected<std::string, std::string> parse_palette(std::string_view text);
// A resolution above 0 and at most 1200, checked in 32 bits.
std::expected<float, std::string> parse_dpi(std::string_view text);
// A plain unsigned 64-bit decimal count, an optional "+" in front; the
// refusals are the standard integer-parse reasons.
std::expected<std::uint64_t, std::string> parse_count(std::string_view text);

// True when the bytes are well-formed UTF-8.
bool valid_utf8(std::string_view text);

// The text with Unicode White_Space removed at both ends.
std::string_view trim_space(std::string_view text);

}  // namespace cli
