// edit error: one operation's outcome line and the refusal of a whole plan,
// with their compact JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace edit {

// One operation's line of a report.
struct EditOutcome {
  std::string id;
  std::string kind;
  std::string status;  // "ok" or "failed"
  std::optional<std::string> paragraph;
  std::uint64_t matches = 0;
  std::optional<std::string> context;
  std::optional<std::uint32_t> comment_id;
  std::optional<std::string> anchor_given;
  std::optional<std::string> anchor_read_as;
  std::optional<std::string> code;
  std::optional<std::string> message;
  friend bool operator==(const EditOutcome&, const EditOutcome&) = default;
};

// The refusal of a whole plan.
struct EditError {
  std::string code;
  std::optional<std::string> operation;
  std::string message;
  std::vector<EditOutcome> outcomes;
  friend bool operator==(const EditError&, const EditError&) = default;

  // Compact JSON: "code", "operation" (when set), "message", "outcomes".
  std::string serialize() const;
};

// The refusal of one shared step (selection, text location): its code, its
// message and how many places matched.
struct Refusal {
  std::string code;
  std::string message;
  std::uint64_t matches = 0;
};

// A refusal with the code, the optional operation id and the message, and
// no outcomes yet.
EditError err(std::string_view code, std::optional<std::string_view> operation, std::string message);

// A failure of a step the plan does not own (the comparison, reading the
// result back): an admission code in the display text becomes the refusal's
// code, with the text rebuilt code first (admission::code_first); any other
// text is refused under `fallback`.
EditError step_failed(std::string_view fallback, std::string_view display);

// Appends an outcome as a compact JSON object: id, kind, status, paragraph
// (when set), matches, then context, comment_id, anchor_given,
// anchor_read_as, code, message, each when set.
void append_outcome(std::string& out, const EditOutcome& outcome);

// Appends the outcomes as a JSON array.
void append_outcomes(std::string& out, const std::vector<EditOutcome>& outcomes);

}  // namespace edit
