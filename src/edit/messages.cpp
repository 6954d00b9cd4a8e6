#include "edit/messages.h"

#include <array>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "edit/operations.h"

namespace edit::messages {
namespace {

// The kinds that take no paragraph and what their refusal says.
struct ParagraphRule {
  std::size_t kind;
  std::string_view text;
};
constexpr std::array<ParagraphRule, 5> PARAGRAPH_RULES = {{
    {14, "takes paragraphs, not paragraph"},
    {15, "a watermark takes no paragraph"},
    {16, "selects a control, not a paragraph"},
    {20, "sections take no paragraph"},
    {23, "settings take no paragraph"},
}};

bool shown_escaped(UChar32 cp) {
  if (u_hasBinaryProperty(cp, UCHAR_GRAPHEME_EXTEND)) return true;
  if (cp == ' ') return false;
  switch (u_charType(cp)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return true;
    default:
      return false;
  }
}

std::string prefix(std::size_t index) { return "operations[" + std::to_string(index) + "]"; }

}  // namespace

std::string quoted(std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out = "\"";
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 cp = 0;
    U8_NEXT(s, i, length, cp);
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    if (cp < 0 || shown_escaped(cp)) {
      const std::uint32_t v = cp < 0 ? 0xFFFDu : static_cast<std::uint32_t>(cp);
      out += "\\u{";
      bool started = false;
      for (int shift = 20; shift >= 0; shift -= 4) {
        const std::uint32_t d = (v >> shift) & 0xF;
        if (d != 0 || started || shift == 0) {
          out += HEX[d];
          started = true;
        }
      }
      out += '}';
    } else {
      out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  out += '"';
  return out;
}

std::string not_an_object(std::size_t index) { return prefix(index) + " is not an object"; }

std::string unknown_kind(std::size_t index, std::string_view kind) {
  return prefix(index) + ": unknown kind " + quoted(kind);
}

std::optional<std::string> paragraph_refused(std::size_t index, std::size_t kind) {
  for (const ParagraphRule& rule : PARAGRAPH_RULES) {
    if (rule.kind == kind) {
      return prefix(index) + " (" + std::string(KIND_NAMES[kind]) + "): " + std::string(rule.text);
    }
  }
  return std::nullopt;
}

std::string unknown_field(std::size_t index, std::string_view kind, std::string_view key) {
  return prefix(index) + " (" + std::string(kind) + "): unknown field " + quoted(key);
}

}  // namespace edit::messages
