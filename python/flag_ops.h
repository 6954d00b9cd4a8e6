// The reading half of `flag_plan`: the verb, the operation groups the
// command-line parser hands over as JSON, and the existing-revisions choice.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace native {

// One operation group of the `edit` and `add` commands' flags.
struct FlagOp {
  std::string at;                      // -p WHERE
  std::optional<std::string> anchor;   // --anchor
  std::optional<std::string> content;  // --content
  bool remove = false;                 // --delete
  bool resolve = false;                // --resolve
  bool before = false;                 // --before
  bool comment = false;                // --comment
  std::vector<std::string> styles;     // every --style, in order
};

// The existing-revisions choice; Auto leaves it to the document.
enum class ExistingChoice { Auto, Keep, Accept, Reject, Refuse };

// What the flags say before they are translated into a plan.
struct FlagRequest {
  bool add = false;
  std::vector<FlagOp> operations;
  ExistingChoice existing = ExistingChoice::Auto;
};

// Reads the verb ("edit" or "add"), the operations text (one JSON array of
// group objects; unknown keys skipped, a key twice refused; a group may
// also be an array of its values in key order) and the existing-revisions
// text, in that order. A fault is the usage message: "unknown verb {}: edit
// or add", "operations: {}" with the reader's description, or "existing
// revisions {}: auto, keep, accept, reject or refuse".
std::expected<FlagRequest, std::string> read_flag_request(std::string_view verb,
                                                          std::string_view operations,
                                                          std::string_view existing);

}  // namespace native
