#include "edit/controls.h"

#include <array>
#include <string_view>

namespace edit::controls {

std::expected<ControlSelector, json::Error> read_control_selector(const json::Document& doc, json::NodeId id) {
  if (doc.kind(id) == json::Kind::String) return ControlSelector{ControlSelector::Form::Bare, std::string(doc.text(id))};
  if (doc.kind(id) == json::Kind::Object) {
    const auto members = doc.fields(id);
    static constexpr std::array<std::string_view, 3> KEYS = {"id", "tag", "alias"};
    if (members.size() == 1 && doc.kind(members[0].value) == json::Kind::String) {
      for (std::size_t k = 0; k < KEYS.size(); ++k) {
        if (doc.key(members[0]) == KEYS[k]) {
          return ControlSelector{static_cast<ControlSelector::Form>(k + 1), std::string(doc.text(members[0].value))};
        }
      }
    }
  }
  return std::unexpected(json::Error{"data did not match any variant of untagged enum ControlSelector", {}});
}

}  // namespace edit::controls
