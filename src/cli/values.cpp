/*
 * Checks the text of single command-line values and turns it into typed results, and holds the
 * tables of named choices with their descriptions. Choices go through match_member, which gives an
 * index that member_json_name turns into the name for the JSON answer. The parse functions return
 * either a value or a refusal message as the error half of std::expected. Numbers pass a syntax
 * check first, then std::from_chars, then a range check. Dates, page selections and palettes are
 * checked but handed back as typed, so whoever uses them later has to split them again. Nothing
 * here keeps mutable state.
 */
#include "cli/values.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

namespace cli {
namespace {

// Entry order matters in these tables: first_member_default hands out the first entry's name, here
// "all", so moving another entry to the front changes that result. The first string of an entry is
// what match_member compares with the typed text.
constexpr std::array<EnumMember, 3> kTrackChangesMembers{{
    {"all", "Keep them: CriticMarkup becomes Word tracked changes and comments"},
    {"accept", "Accept every change"},
    {"reject", "Reject every change"},
}};

constexpr std::array<EnumMember, 2> kCommentsArgMembers{{
    {"inline", "Comments inline, with their ids"},
    {"none", "Comments hidden; their ids on the id lines"},
}};

constexpr std::array<EnumMember, 2> kCompareModeMembers{{
    {"word",
     "Microsoft Word Compare's layout: word-level detail, replaced paragraphs merged, Word's "
     "alignment passes"},
    {"vovevizeda",
     "Coarse paragraph-level comparer: coarse paragraph fallback (threshold 0.15), no Word "
     "alignment passes"},
}};

constexpr std::array<EnumMember, 3> kSectionBreakMembers{{
    {"next-page", "Each document starts on a new page"},
    {"continuous",
     "Each document continues on the same page (a continuous section break with "
     "--keep-sections)"},
    {"none", "Nothing between the documents (continuous with --keep-sections)"},
}};

// The array size must follow the number of entries. Too many entries fail to compile, but too few
// leave a default entry at the end that no one wrote. A hex escape in these strings swallows all
// hex digits after it, so the character following one must not be 0-9 or a-f; split the literal
// there if it has to be.
constexpr std::array<EnumMember, 17> kDebugCheckMembers{{
    {"orphans",
     "Deleted text outside its story's w:del; live text inside one; bare runs in a text box "
     "whose anchor is deleted"},
    {"fields", "Field nesting per story; fields partly deleted"},
    {"bookmarks",
     "Duplicate/unpaired bookmarks; start and end in different sdt, cell, text box or "
     "revision; bookmarks in plain-text or list controls"},
    {"package",
     "Content types, relationship ids and targets, dangling note/comment references, "
     "undeclared mc:Ignorable prefixes"},
    {"structure",
     "Empty field codes, cells not ending in a paragraph, rows without cells, nested "
     "same-kind revisions, a body sectPr that is not last"},
    {"ids", "Revision and docPr ids used twice (not in the default triage: Word opens such files)"},
    {"styles",
     "Style links and references naming no style; two styles with one type and name (Word "
     "pairs styles by name)"},
    {"chains", "Where bookmark starts and ends sit (parent chains, tallied)"},
    {"elements", "Element counts"},
    {"textbox", "Text box stories as XML (see --grep)"},
    {"text",
     "Paragraph text per story part, with {+inserted+} / [-deleted-] runs and the mark state; "
     "with two files, the lines that differ"},
    {"xml",
     "Part XML one element per line, without namespace declarations, rsids or paraIds; with "
     "two files, the lines that differ"},
    {"runs",
     "`text` with each paragraph's direct properties [..], its mark's \xC2\xAB..\xC2\xBB and "
     "each run's direct formatting \xC2\xAB..\xC2\xBB; with two files, the lines that differ"},
    {"changes",
     "Property-change records (pPrChange, tcPrChange, sectPrChange, \xE2\x80\xA6): where each "
     "sits and what the live properties add (+) and drop (-) against the recorded ones; with "
     "two files, the lines that differ"},
    {"styledefs",
     "Style definitions by type and name (localized ids pair): docDefaults, then each style's "
     "default flag and basedOn/link by name, and a line per pPr/rPr/tblPr/\xE2\x80\xA6 block; "
     "with two files, the lines that differ"},
    {"numbering",
     "List levels by numId and level as paragraphs see them (abstract definition plus the "
     "list's overrides; abstract ids renumber, so they are left out); with two files, the "
     "lines that differ"},
    {"render",
     "What each story part should put on the page (tables with style, float and shading; "
     "shaded, highlighted, coloured and hidden text; fonts; fields; ins/del order; frames; "
     "sections), and \"(layout)\": quorvel's page count and the face each font resolved to; "
     "with two files, the lines that differ"},
}};

constexpr std::array<EnumMember, 3> kRevisionsMembers{{
    {"conventional", "Red strike, blue underline, green double marks for moves"},
    {"word", "Microsoft Word's own markup"},
    {"custom", "--revision-palette"},
}};

constexpr std::array<EnumMember, 5> kExistingArgMembers{{
    {"auto", "`keep` when the file has tracked changes, else the comparer path"},
    {"keep", "Keep them; the new edits are tracked beside them"},
    {"accept", "Accept them first"},
    {"reject", "Reject them first"},
    {"refuse", "Refuse a file that has them"},
}};

// Position is meaningful here: format_name indexes this table with the numeric value of a Format,
// so the entries have to stay in the order of that enumeration. "markdown" is an alias and yields
// the same index as "md".
constexpr std::array<EnumMember, 4> kFormatMembers{{
    {"docx", "Word (.docx)"},
    {"md", "Markdown: CommonMark with GitHub tables, task lists and footnotes, and CriticMarkup",
     "markdown"},
    {"pdf", "PDF, laid out as Word does"},
    {"png", "PNG pages"},
}};

// "unified" and "text" are aliases of "github": match_member gives the same index for the three
// spellings, and member_json_name then reports "github" whichever was typed.
constexpr std::array<EnumMember, 7> kPatchFormatMembers{{
    {"patch",
     "The changed paragraphs, as `git diff --word-diff` with CriticMarkup comments and "
     "highlights"},
    {"critic", "CriticMarkup: current document text with tracked marks"},
    {"github", "Git/GitHub unified text; preserves each document's tracked marks", "unified",
     "text"},
    {"word", "Fresh word-level CriticMarkup after accepting ALL changes in both inputs"},
    {"normal", "Normal diff with line addresses and no context (a/d/c, < and >)"},
    {"context", "Context diff with old/new ranges and !, + and - prefixes"},
    {"side-by-side", "Old and new lines in parallel columns, with |, < and > markers"},
}};

constexpr std::array<EnumMember, 4> kKindArgMembers{{
    {"insertion", "Inserted text or structural elements"},
    {"deletion", "Deleted text or structural elements"},
    {"move", "Content moved between document locations"},
    {"formatting", "Changes to text or paragraph formatting"},
}};

constexpr std::array<EnumMember, 2> kPageMembers{{
    {"letter", "US Letter, 8.5 by 11 inches"},
    {"a4", "ISO A4, 210 by 297 mm"},
}};

// Here "markdown" is an entry of its own rather than an alias, so it gets index 2 while "md" gets
// 1. Its last field is the JSON name, which makes member_json_name return "md" for both; code that
// compares indexes instead of JSON names would see two different formats.
constexpr std::array<EnumMember, 3> kInputFormatMembers{{
    {"docx", ""},
    {"md", ""},
    {"markdown", "", {}, {}, "md"},
}};

// Unicode White_Space code points outside ASCII, as UTF-8 sequences.
constexpr std::array<std::string_view, 19> kWideSpaces{{
    "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87",
    "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9",
    "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
}};

// Spelled out instead of calling std::isspace, whose answer depends on the locale and which is
// undefined for negative char values such as UTF-8 bytes where char is signed.
bool ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Length of the white-space character at the start of `text`, or 0.
std::size_t leading_space(std::string_view text) {
  if (text.empty()) return 0;
  if (ascii_space(text.front())) return 1;
  // The wide spaces take two or three bytes, so the length is returned and the caller removes the
  // whole character rather than leaving stray continuation bytes behind.
  for (std::string_view w : kWideSpaces)
    if (text.starts_with(w)) return w.size();
  return 0;
}

// Mirror of leading_space for the end of the text. Matching whole sequences with ends_with cannot
// cut a different character in valid UTF-8, because each listed sequence begins with a lead byte
// and so starts on a character boundary.
std::size_t trailing_space(std::string_view text) {
  if (text.empty()) return 0;
  if (ascii_space(text.back())) return 1;
  for (std::string_view w : kWideSpaces)
    if (text.ends_with(w)) return w.size();
  return 0;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Empty text counts as not being digits, so callers that test this first refuse a missing number
// such as the one before the dash in "-3".
bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!is_digit(c)) return false;
  return true;
}

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower_copy(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower_ascii(c);
  return out;
}

// Tests the decimal syntax: sign, digits with at most one point (at least one
// digit), optional exponent; or inf, infinity, nan in any case. Returns the
// text without a leading "+" when it is well formed.
std::optional<std::string> decimal_syntax(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  // The words are tested before the digit scan, which would refuse them for having no digits.
  // Lower-casing makes "INF" and "Infinity" match, and the result carries the lower-case form that
  // read_decimal compares against.
  const std::string word = lower_copy(body);
  if (word == "inf" || word == "infinity" || word == "nan") {
    return std::string(negative ? "-" : "") + word;
  }
  std::size_t i = 0;
  std::size_t digits = 0;
  bool point = false;
  while (i < body.size() && (is_digit(body[i]) || body[i] == '.')) {
    if (body[i] == '.') {
      if (point) return std::nullopt;
      point = true;
    } else {
      ++digits;
    }
    ++i;
  }
  // A digit on either side of the point is enough: "5." and ".5" pass, while "." and "e5" stop
  // here with a count of 0.
  if (digits == 0) return std::nullopt;
  if (i < body.size()) {
    if (body[i] != 'e' && body[i] != 'E') return std::nullopt;
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    const std::size_t start = i;
    while (i < body.size() && is_digit(body[i])) ++i;
    // An exponent needs at least one digit and must end the text, so "1e", "1e+" and "1e5x" are
    // refused.
    if (i == start || i != body.size()) return std::nullopt;
  }
  return std::string(negative ? "-" : "") + std::string(body);
}

// Reads a decimal number into T (float or double), nearest value; an
// exponent too large gives an infinity, too small a (signed) zero.
template <typename T>
std::optional<T> read_decimal(std::string_view text) {
  // The syntax check runs first because std::from_chars takes no leading "+" and would stop
  // quietly at trailing text. What comes back has the plus removed and the minus kept: "+2.5" is
  // read as "2.5".
  const std::optional<std::string> clean = decimal_syntax(text);
  if (!clean) return std::nullopt;
  const std::string& s = *clean;
  const bool negative = !s.empty() && s.front() == '-';
  const std::string_view body = negative ? std::string_view(s).substr(1) : std::string_view(s);
  // Infinity and NaN count as successful reads, the NaN losing its sign. The callers reject them
  // with std::isfinite, which lets "inf" get the message about finite values instead of the one
  // about not being a number.
  if (body == "inf" || body == "infinity")
    return negative ? -std::numeric_limits<T>::infinity() : std::numeric_limits<T>::infinity();
  if (body == "nan") return std::numeric_limits<T>::quiet_NaN();
  T value{};
  // On a range error std::from_chars leaves value untouched, so the zero in it says nothing about
  // the input and the branch below has to build the result from the text.
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Decide by the magnitude: a mantissa with a non-zero digit scaled up
    // overflows, otherwise it underflows.
    const std::size_t e = body.find_first_of("eE");
    // The sign after the exponent letter picks the direction: "1e999" has a digit there and
    // becomes infinity, "1e-999" has a minus and becomes zero, and "-1e-999" becomes negative
    // zero.
    bool big = true;
    if (e != std::string_view::npos) big = body.size() > e + 1 && body[e + 1] != '-';
    if (big)
      return negative ? -std::numeric_limits<T>::infinity() : std::numeric_limits<T>::infinity();
    return negative ? -T(0) : T(0);
  }
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return value;
}

// Gives nothing for empty text, for a non-digit anywhere, and for values past 64 bits:
// 18446744073709551615 is read, 18446744073709551616 is not.
std::optional<std::uint64_t> read_u64_digits(std::string_view digits) {
  std::uint64_t value = 0;
  const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// The revision palette reader: kinds with a colour and optional line words.
std::optional<std::string> palette_refusal(std::string_view text) {
  std::size_t start = 0;
  // Walks the comma-separated entries and returns the first complaint, or nothing if the palette
  // is acceptable. Blank entries are skipped, so an empty text and a trailing comma both pass. For
  // "del=#FF0000:strike,ins=0000FF" the first round checks kind "del", colour "FF0000" and line
  // "strike", the second kind "ins" and colour "0000FF".
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    const std::string_view entry = trim_space(text.substr(start, comma - start));
    start = comma + 1;
    if (!entry.empty()) {
      const std::size_t eq = entry.find('=');
      if (eq == std::string_view::npos)
        return "'" + std::string(entry) + "': expected kind=#RRGGBB[:lines]";
      const std::string_view kind = trim_space(entry.substr(0, eq));
      constexpr std::array<std::string_view, 8> kinds{"del",       "deleted",    "ins",
                                                      "inserted",  "move-from",  "moved-from",
                                                      "move-to",   "moved-to"};
      bool known = false;
      for (std::string_view k : kinds) known = known || k == kind;
      if (!known) return "unknown revision kind '" + std::string(kind) + "'";
      const std::string_view rest = entry.substr(eq + 1);
      std::vector<std::string_view> pieces;
      std::size_t p = 0;
      // Splits at the colons and keeps empty pieces. At least one piece is pushed even when
      // nothing follows the "=", which is what makes pieces.front() below valid.
      while (true) {
        const std::size_t colon = rest.find(':', p);
        if (colon == std::string_view::npos) {
          pieces.push_back(rest.substr(p));
          break;
        }
        pieces.push_back(rest.substr(p, colon - p));
        p = colon + 1;
      }
      // Spaces go first, then the "#" marks, so the mark is optional and " #00ff00 " is accepted;
      // the six hex digits may be in either case.
      std::string_view colour = trim_space(pieces.front());
      while (!colour.empty() && colour.front() == '#') colour.remove_prefix(1);
      bool hex = colour.size() == 6;
      for (char c : colour)
        hex = hex && (is_digit(c) || (lower_ascii(c) >= 'a' && lower_ascii(c) <= 'f'));
      if (!hex) return "'" + std::string(rest) + "': colour must be #RRGGBB";
      constexpr std::array<std::string_view, 5> lines{"strike", "double-strike", "underline",
                                                      "double-underline", "plain"};
      for (std::size_t i = 1; i < pieces.size(); ++i) {
        // Several line words may follow one colour, each checked by itself. A trailing colon, as
        // in "del=#FF0000:", leaves an empty word and is refused as an unknown line style.
        const std::string_view word = trim_space(pieces[i]);
        bool ok = false;
        for (std::string_view l : lines) ok = ok || l == word;
        if (!ok) return "unknown line style '" + std::string(word) + "'";
      }
    }
    if (comma == text.size()) break;
  }
  return std::nullopt;
}

}  // namespace

// first_member_default tells these objects apart by address, so pass the objects themselves around
// by reference; a copy with equal contents is not recognised there.
const EnumSpec kTrackChanges{"TrackChanges", kTrackChangesMembers};
const EnumSpec kCommentsArg{"CommentsArg", kCommentsArgMembers};
const EnumSpec kCompareMode{"CompareMode", kCompareModeMembers};
const EnumSpec kSectionBreakArg{"SectionBreakArg", kSectionBreakMembers};
const EnumSpec kDebugCheck{"DebugCheck", kDebugCheckMembers};
const EnumSpec kRevisions{"Revisions", kRevisionsMembers};
const EnumSpec kExistingArg{"ExistingArg", kExistingArgMembers};
const EnumSpec kFormat{"Format", kFormatMembers};
const EnumSpec kPatchFormat{"PatchFormat", kPatchFormatMembers};
const EnumSpec kKindArg{"KindArg", kKindArgMembers};
const EnumSpec kPage{"Page", kPageMembers};
const EnumSpec kInputFormat{"InputFormat", kInputFormatMembers};

// The comparison is exact and case-sensitive, and the first match wins. Unset aliases are skipped
// explicitly, since otherwise an empty text would match the first entry that has no alias. The
// index returned is the one member_json_name expects.
std::optional<std::size_t> match_member(const EnumSpec& spec, std::string_view text) {
  for (std::size_t i = 0; i < spec.members.size(); ++i) {
    const EnumMember& m = spec.members[i];
    if (m.name == text || (!m.alias1.empty() && m.alias1 == text) ||
        (!m.alias2.empty() && m.alias2 == text))
      return i;
  }
  return std::nullopt;
}

// The index must come from match_member on the same spec, as it is not range-checked here. An
// entry without a JSON name of its own is reported under its normal name.
std::string_view member_json_name(const EnumSpec& spec, std::size_t index) {
  const EnumMember& m = spec.members[index];
  return m.json_name.empty() ? m.name : m.json_name;
}

// Returns a reference that stays valid until the program's static objects are destroyed, so
// callers may hold on to it. A new enumeration needs both a cell and a branch: a spec matched by
// none of the comparisons gets the last cell, the default of kInputFormat.
const std::string& first_member_default(const EnumSpec& spec) {
  // One once-initialised cell per enumeration (function-local statics are
  // initialised once, safely under concurrent first use).
  static const std::string track_changes(kTrackChanges.members.front().name);
  static const std::string comments(kCommentsArg.members.front().name);
  static const std::string mode(kCompareMode.members.front().name);
  static const std::string section_break(kSectionBreakArg.members.front().name);
  static const std::string revisions(kRevisions.members.front().name);
  static const std::string existing(kExistingArg.members.front().name);
  static const std::string patch(kPatchFormat.members.front().name);
  static const std::string page(kPage.members.front().name);
  static const std::string debug_check(kDebugCheck.members.front().name);
  static const std::string format(kFormat.members.front().name);
  static const std::string kind(kKindArg.members.front().name);
  static const std::string input(kInputFormat.members.front().name);
  if (&spec == &kTrackChanges) return track_changes;
  if (&spec == &kCommentsArg) return comments;
  if (&spec == &kCompareMode) return mode;
  if (&spec == &kSectionBreakArg) return section_break;
  if (&spec == &kRevisions) return revisions;
  if (&spec == &kExistingArg) return existing;
  if (&spec == &kPatchFormat) return patch;
  if (&spec == &kPage) return page;
  if (&spec == &kDebugCheck) return debug_check;
  if (&spec == &kFormat) return format;
  if (&spec == &kKindArg) return kind;
  return input;
}

// The enumerator's value is used directly as the table index without a range check, so a Format
// value with no entry in kFormatMembers must not reach this.
std::string_view format_name(Format format) {
  return kFormatMembers[static_cast<std::size_t>(format)].name;
}

// Works on the text alone and never touches the file system. Only "/" separates components;
// repeated and trailing slashes are ignored, so "a//b/" gives "b". The result is a view into path
// and must not outlive it.
std::optional<std::string_view> file_name_of(std::string_view path) {
  // Walk the components left to right, remembering the last plain one.
  std::optional<std::string_view> last;
  bool ended_in_parent = false;
  std::size_t i = 0;
  bool any = false;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    if (i >= path.size()) break;
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    const std::string_view part = path.substr(i, j - i);
    i = j;
    // A "." component changes nothing, so "a/." still gives "a", while "." alone leaves any false
    // and has no file name.
    if (part == ".") continue;
    any = true;
    if (part == "..") {
      ended_in_parent = true;
      // A parent step discards the name before it: "a/b/.." has no file name rather than "a", but
      // "a/../b.md" recovers with "b.md".
      last.reset();
    } else {
      ended_in_parent = false;
      last = part;
    }
  }
  if (!any || ended_in_parent) return std::nullopt;
  return last;
}

// Guesses the format from the extension without opening the file. No result means that the path
// does not decide it, and the caller has to settle the format some other way.
std::optional<Format> format_of_path(std::string_view path) {
  const std::optional<std::string_view> name = file_name_of(path);
  if (!name) return std::nullopt;
  // The last dot counts, so "notes.v2.md" is Markdown. A dot at position 0 marks a hidden file,
  // not an extension: ".md" gives no format, and neither does "report." with nothing after its
  // dot.
  const std::size_t dot = name->rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view ext = name->substr(dot + 1);
  if (ext.empty() || !valid_utf8(ext)) return std::nullopt;
  const std::string e = lower_copy(ext);
  if (e == "md" || e == "mkd" || e == "mkdn" || e == "mdown" || e == "markdown" || e == "txt")
    return Format::Md;
  if (e == "docx" || e == "docm" || e == "dotx" || e == "dotm") return Format::Docx;
  if (e == "pdf") return Format::Pdf;
  if (e == "png") return Format::Png;
  return std::nullopt;
}

// Strict check of the whole text; empty text is valid. Each character is decoded into cp so that
// sequences with well-formed bytes but a forbidden value can be refused too.
bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  while (i < n) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    std::uint32_t cp = 0;
    // The lead byte ranges leave out 0xC0 and 0xC1, which could only start overlong two-byte
    // forms, and 0xF5 upwards, which lie beyond Unicode. A continuation byte in lead position also
    // ends in the refusal below.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // Has to come before the loop that reads the continuation bytes, as a character cut off at the
    // end of the text would otherwise be read past its end.
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Refuses overlong forms, surrogates and values above 0x10FFFF. The bytes E0 80 AF, for
    // example, decode to 0x2F, which is below 0x800 and belongs in a single byte.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

// Returns a view into the caller's text, so the result must not outlive it. Both loops end because
// each round removes at least one byte and the helpers return 0 on empty text; input of nothing
// but spaces becomes empty.
std::string_view trim_space(std::string_view text) {
  while (std::size_t n = leading_space(text)) text.remove_prefix(n);
  while (std::size_t n = trailing_space(text)) text.remove_suffix(n);
  return text;
}

// Unlike the date, page and palette checks this returns the trimmed text, not the text as typed. A
// leading "@" is kept: " @AC " becomes "@AC".
std::expected<std::string, std::string> parse_author(std::string_view text) {
  const std::string_view t = trim_space(text);
  // Looks at the trimmed text, where "@ " has already shrunk to "@". Also refused are a doubled
  // mark as in "@@AC" and a mark parted from its name as in "@ AC".
  const bool refused = t.empty() || t == "@" || t.starts_with("@@") ||
                       (t.starts_with("@") && leading_space(t.substr(1)) > 0);
  if (refused) return std::unexpected("needs an author: a handle such as AC, or the full name");
  return std::string(t);
}

std::expected<double, std::string> parse_threshold(std::string_view text) {
  const std::optional<double> v = read_decimal<double>(text);
  if (!v) return std::unexpected("threshold must be a number");
  // Both ends are allowed, so "0" and "1" pass. The isfinite test is what catches NaN, because the
  // two comparisons are false for it.
  if (!std::isfinite(*v) || *v < 0.0 || *v > 1.0)
    return std::unexpected("threshold must be finite and between 0 and 1");
  return *v;
}

// Fixed columns are checked first, then the ranges, then an optional fraction and zone. The
// accepted text is returned unchanged, with no conversion to UTC, and a text without a zone is
// accepted as it is.
std::expected<std::string, std::string> parse_datetime(std::string_view text) {
  const std::string refusal = "expected an ISO 8601 date and time such as 2026-10-01T09:00:00Z";
  if (text.size() < 19) return std::unexpected(refusal);
  // Reads len digits at a fixed position without checking bounds. The length test above covers the
  // first 19 characters, and the zone code calls it only after finding exactly six characters
  // left.
  auto num = [&](std::size_t at, std::size_t len) -> std::optional<int> {
    int v = 0;
    for (std::size_t k = at; k < at + len; ++k) {
      if (!is_digit(text[k])) return std::nullopt;
      v = v * 10 + (text[k] - '0');
    }
    return v;
  };
  const auto year = num(0, 4), month = num(5, 2), day = num(8, 2), hour = num(11, 2),
             minute = num(14, 2), second = num(17, 2);
  if (!year || !month || !day || !hour || !minute || !second || text[4] != '-' ||
      text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':')
    return std::unexpected(refusal);
  if (*year < 1 || *month < 1 || *month > 12 || *hour > 23 || *minute > 59 || *second > 59)
    return std::unexpected(refusal);
  const bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
  constexpr std::array<int, 12> lengths{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must already be known to be 1 to 12, since it indexes the table. With the leap rule
  // 2024-02-29 and 2000-02-29 pass, while 1900-02-29 is refused.
  int month_length = lengths[static_cast<std::size_t>(*month - 1)];
  if (*month == 2 && leap) month_length = 29;
  if (*day < 1 || *day > month_length) return std::unexpected(refusal);
  std::size_t i = 19;
  if (i < text.size() && text[i] == '.') {
    ++i;
    const std::size_t start = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    // A point needs at least one digit after it, with no upper limit on how many: "09:00:00.5"
    // passes and "09:00:00." does not.
    if (i == start) return std::unexpected(refusal);
  }
  const std::string_view zone = text.substr(i);
  if (zone.empty() || zone == "Z") return std::string(text);
  // An offset has the form +hh:mm or -hh:mm and may reach 840 minutes either way: "+14:00" is 14 *
  // 60 + 0 = 840 and passes, "+14:01" is refused. In "2026-10-01T09:00:00.5+02:00" the zone starts
  // at i = 21, its hours at 22 and its minutes at 25.
  if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
    const auto oh = num(i + 1, 2), om = num(i + 4, 2);
    if (oh && om && *om <= 59 && *oh * 60 + *om <= 840) return std::string(text);
  }
  return std::unexpected(refusal);
}

// The limit is the largest 32-bit unsigned value, although the result is 64 bits wide. One leading
// "+" is allowed; spaces are not trimmed, so " 3" is refused.
std::expected<std::uint64_t, std::string> parse_context(std::string_view text) {
  const std::string refusal = "context must be an integer between 0 and 4294967295";
  std::string_view digits = text;
  if (digits.starts_with("+")) digits.remove_prefix(1);
  if (!all_digits(digits)) return std::unexpected(refusal);
  const std::optional<std::uint64_t> v = read_u64_digits(digits);
  if (!v || *v > 4294967295ULL) return std::unexpected(refusal);
  return *v;
}

std::expected<Duration, std::string> parse_timeout(std::string_view text) {
  const std::string quoted = "'" + std::string(text) + "'";
  const std::optional<double> v = read_decimal<double>(text);
  if (!v) return std::unexpected(quoted + " is not a number of seconds");
  if (!std::isfinite(*v) || !(*v > 0.0))
    return std::unexpected(quoted + ": the timeout must be a finite number of seconds above 0");
  // 18446744073709551616 is 2 to the power 64. Converting a double that large to a 64-bit integer
  // is undefined, so this test has to stay ahead of the cast below.
  if (*v >= 18446744073709551616.0)
    return std::unexpected(quoted +
                           ": cannot convert float seconds to Duration: value is either too big "
                           "or NaN");
  const double whole = std::floor(*v);
  const double frac_nanos = (*v - whole) * 1e9;
  double nanos = std::nearbyint(frac_nanos);  // default rounding: to nearest, ties to even
  Duration d;
  d.seconds = static_cast<std::uint64_t>(whole);
  // Rounding can reach a full second, and nanos must stay below 1000000000. For 1.9999999999 the
  // fraction rounds to 1000000000 ns, which is carried to give 2 s and 0 ns. The carry cannot
  // overflow, because doubles near the upper limit have no fractional part.
  if (nanos >= 1e9) {
    d.seconds += 1;
    nanos = 0;
  }
  d.nanos = static_cast<std::uint32_t>(nanos);
  return d;
}

// Checks a list such as "1-3, 7" and returns it as typed, spaces included. Items may overlap,
// repeat or come in any order. An empty item, from an empty text or a stray comma, is refused.
std::expected<std::string, std::string> validate_pages(std::string_view text) {
  // Returns the complaint, or nothing when the number is fine, so a filled optional means failure.
  // Numbers too large for 64 bits are reported as not being page numbers.
  auto page_number = [](std::string_view raw) -> std::optional<std::string> {
    const std::string_view t = trim_space(raw);
    if (!all_digits(t) || !read_u64_digits(t)) return "'" + std::string(t) + "' is not a page number";
    if (*read_u64_digits(t) == 0) return std::string("pages are counted from 1");
    return std::nullopt;
  };
  std::size_t start = 0;
  while (true) {
    std::size_t comma = text.find(',', start);
    const bool last = comma == std::string_view::npos;
    if (last) comma = text.size();
    const std::string_view item = trim_space(text.substr(start, comma - start));
    if (item.empty()) return std::unexpected("empty item in page selection");
    // Only the first dash splits the item, so "1-2-3" leaves "2-3" as the second number and is
    // refused. Open ranges such as "3-" fail in the same way on their empty side.
    const std::size_t dash = item.find('-');
    if (dash == std::string_view::npos) {
      if (auto bad = page_number(item)) return std::unexpected(*bad);
    } else {
      const std::string_view first = item.substr(0, dash);
      const std::string_view second = item.substr(dash + 1);
      if (auto bad = page_number(first)) return std::unexpected(*bad);
      if (auto bad = page_number(second)) return std::unexpected(*bad);
      // Both reads can be dereferenced because page_number has just accepted the two sides. Equal
      // ends are fine: "4-4" passes, "5-3" is refused.
      if (*read_u64_digits(trim_space(first)) > *read_u64_digits(trim_space(second)))
        return std::unexpected("'" + std::string(item) + "' runs backwards");
    }
    if (last) break;
    start = comma + 1;
  }
  return std::string(text);
}

std::expected<std::string, std::string> parse_palette(std::string_view text) {
  if (std::optional<std::string> refusal = palette_refusal(text)) return std::unexpected(*refusal);
  return std::string(text);
}

// Reads straight into a float, so the limits apply to the rounded value: "1e-60" underflows to 0
// and is refused, and 1200 itself is accepted.
std::expected<float, std::string> parse_dpi(std::string_view text) {
  const std::optional<float> v = read_decimal<float>(text);
  if (!v) return std::unexpected("DPI must be a number");
  if (!std::isfinite(*v) || !(*v > 0.0f) || *v > 1200.0f)
    return std::unexpected("DPI must be finite and above 0, up to 1200");
  return *v;
}

// Accepts the full 64-bit range, including 0, and reports empty text, a bad character and overflow
// separately. A lone "+" has no digits left after the sign and gets the invalid digit message.
std::expected<std::uint64_t, std::string> parse_count(std::string_view text) {
  if (text.empty()) return std::unexpected("cannot parse integer from empty string");
  std::string_view digits = text;
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || !all_digits(digits)) return std::unexpected("invalid digit found in string");
  const std::optional<std::uint64_t> v = read_u64_digits(digits);
  if (!v) return std::unexpected("number too large to fit in target type");
  return *v;
}

}  // namespace cli
