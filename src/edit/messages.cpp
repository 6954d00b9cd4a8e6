/*
 * Builds the messages for malformed operations, each opening with the operation's index through
 * prefix. Text taken from the input, such as an unknown kind or key, is quoted so control
 * characters show as escapes.
 */
#include "edit/messages.h"

#include <array>

#include "edit/operations.h"
#include "util/quote.h"

namespace edit::messages {
namespace {

// The kinds that take no paragraph and what their refusal says.
struct ParagraphRule {
  // Index into KIND_NAMES, so the numbers in the table below must follow that array's order.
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

std::string prefix(std::size_t index) { return "operations[" + std::to_string(index) + "]"; }

}  // namespace

std::string quoted(std::string_view text) { return util::quote::quoted(text, util::quote::Style{}); }

std::string not_an_object(std::size_t index) { return prefix(index) + " is not an object"; }

std::string unknown_kind(std::size_t index, std::string_view kind) {
  return prefix(index) + ": unknown kind " + quoted(kind);
}

// KIND_NAMES is read only after a rule matches, so a kind outside the table gives nullopt without
// being used as an index.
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
