// settings request: the one settings request of an edit plan, as resolution
// records it and the settings part editor carries it out.
#pragma once

#include <optional>
#include <string>

#include "settings/protection.h"

namespace settings {

struct SettingsRequest {
  std::optional<Protection> protection;  // never with a password once recorded
  std::optional<bool> track_revisions;
  std::optional<bool> update_fields;
  friend bool operator==(const SettingsRequest&, const SettingsRequest&) = default;

  // The outcome's text: "{settings track_revisions=… update_fields=…
  // protection={edit} enforced|not enforced}", each piece only when given.
  std::string describe() const;
};

}  // namespace settings
