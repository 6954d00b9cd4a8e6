/*
 * Reads the edit and add flags into one typed request, or gives the usage message of the first
 * fault. The verb is checked first, then the operations JSON, then the choice for existing
 * revisions, so a bad verb hides the faults after it. Each operation group goes through
 * read_flag_op, which picks the slot for a field by its key number and lets store fill it or pass
 * the error up.
 */
#include "flag_ops.h"

#include <array>

#include "conversions.h"
#include "json/record.h"

namespace native {
namespace {

// The position of a key is the number read_flag_op switches on, so a reordered or inserted key
// needs its case moved with it; delete is number 3 and fills remove.
constexpr std::array<std::string_view, 8> FLAG_OP_KEYS = {
    "at", "anchor", "content", "delete", "resolve", "before", "comment", "styles"};

using Result = std::expected<void, json::Error>;

// Leaves the slot as it was when the read failed, and passes the error on.
template <typename T>
Result store(std::expected<T, json::Error>&& value, T& slot) {
  if (!value) return std::unexpected(std::move(value.error()));
  slot = std::move(*value);
  return {};
}

std::expected<FlagOp, json::Error> read_flag_op(const json::Document& doc, json::NodeId id) {
  FlagOp op;
  auto optional_text = [&](json::NodeId v) {
    return json::read_optional(doc, v, json::read_string);
  };
  auto r = json::read_fields(
      doc, id, json::Fields{"FlagOp", FLAG_OP_KEYS, json::UnknownKeys::Skip},
      [&](std::size_t key, json::NodeId v) -> Result {
        switch (key) {
          case 0: return store(json::read_string(doc, v), op.at);
          case 1: return store(optional_text(v), op.anchor);
          case 2: return store(optional_text(v), op.content);
          case 3: return store(json::read_bool(doc, v), op.remove);
          case 4: return store(json::read_bool(doc, v), op.resolve);
          case 5: return store(json::read_bool(doc, v), op.before);
          case 6: return store(json::read_bool(doc, v), op.comment);
          default: return store(json::read_array(doc, v, json::read_string), op.styles);
        }
      });
  if (!r) return std::unexpected(std::move(r.error()));
  return op;
}

}  // namespace

std::expected<FlagRequest, std::string> read_flag_request(std::string_view verb,
                                                          std::string_view operations,
                                                          std::string_view existing) {
  FlagRequest request;
  if (verb == "add") {
    request.add = true;
  } else if (verb != "edit") {
    return std::unexpected("unknown verb " + quoted(verb) + ": edit or add");
  }

  auto ops = json::read_text(operations, [](const json::Document& doc, json::NodeId id) {
    return json::read_array(doc, id, read_flag_op);
  });
  if (!ops) return std::unexpected("operations: " + ops.error().display());
  request.operations = std::move(*ops);

  static constexpr std::array<std::pair<std::string_view, ExistingChoice>, 5> CHOICES = {{
      {"auto", ExistingChoice::Auto},
      {"keep", ExistingChoice::Keep},
      {"accept", ExistingChoice::Accept},
      {"reject", ExistingChoice::Reject},
      {"refuse", ExistingChoice::Refuse},
  }};
  // existing already defaults to Auto, so this flag is what tells an unmatched text from a real
  // "auto".
  bool known = false;
  for (const auto& [name, choice] : CHOICES) {
    if (name == existing) {
      request.existing = choice;
      known = true;
    }
  }
  if (!known) {
    return std::unexpected("existing revisions " + quoted(existing) +
                           ": auto, keep, accept, reject or refuse");
  }
  return request;
}

}  // namespace native
