/*
 * Builds refusals and writes them, together with operation outcomes, as compact JSON. The JSON is
 * appended piece by piece to one string that the caller owns: serialize writes the frame and
 * passes the string to append_outcomes, which calls append_outcome for each entry. Values go
 * through append_string, while key names are written as they are.
 */
#include "edit/error.h"

#include "admission/code_first.h"
#include "edit/json_text.h"

namespace edit {
namespace {

void key(std::string& out, std::string_view name) {
  out += '"';
  out += name;
  out += "\":";
}

// Puts the comma before the member, so it can only follow one already written. An unset value
// leaves no trace, not even a null.
void optional_text(std::string& out, std::string_view name, const std::optional<std::string>& value) {
  if (!value) return;
  out += ',';
  key(out, name);
  append_string(out, *value);
}

}  // namespace

EditError err(std::string_view code, std::optional<std::string_view> operation, std::string message) {
  EditError e;
  e.code = std::string(code);
  if (operation) e.operation = std::string(*operation);
  e.message = std::move(message);
  return e;
}

EditError step_failed(std::string_view fallback, std::string_view display) {
  if (auto moved = admission::code_first(display)) {
    // The code is what stands before the first ": ", while the message keeps the full text, code
    // included. Without that separator, the whole text becomes the code.
    const std::size_t colon = moved->find(": ");
    return err(moved->substr(0, colon), std::nullopt, *moved);
  }
  return err(fallback, std::nullopt, std::string(display));
}

void append_outcome(std::string& out, const EditOutcome& o) {
  out += "{\"id\":";
  append_string(out, o.id);
  out += ",\"kind\":";
  append_string(out, o.kind);
  out += ",\"status\":";
  append_string(out, o.status);
  optional_text(out, "paragraph", o.paragraph);
  out += ",\"matches\":";
  out += std::to_string(o.matches);
  optional_text(out, "context", o.context);
  if (o.comment_id) {
    out += ",\"comment_id\":";
    out += std::to_string(*o.comment_id);
  }
  optional_text(out, "anchor_given", o.anchor_given);
  optional_text(out, "anchor_read_as", o.anchor_read_as);
  optional_text(out, "code", o.code);
  optional_text(out, "message", o.message);
  out += '}';
}

void append_outcomes(std::string& out, const std::vector<EditOutcome>& outcomes) {
  out += '[';
  for (std::size_t k = 0; k < outcomes.size(); ++k) {
    if (k > 0) out += ',';
    append_outcome(out, outcomes[k]);
  }
  out += ']';
}

std::string EditError::serialize() const {
  std::string out = "{\"code\":";
  append_string(out, code);
  if (operation) {
    out += ",\"operation\":";
    append_string(out, *operation);
  }
  out += ",\"message\":";
  append_string(out, message);
  out += ",\"outcomes\":";
  append_outcomes(out, outcomes);
  out += '}';
  return out;
}

}  // namespace edit
