/*
 * Builds the one-line text of a settings request from the pieces that are present.
 */
#include "settings/request.h"

namespace settings {

std::string SettingsRequest::describe() const {
  std::string joined;
  // The space goes before a piece and not after it, so a sole protection gives "{settings
  // protection=forms enforced}" without stray blanks.
  auto piece = [&](const std::string& text) {
    if (!joined.empty()) joined += ' ';
    joined += text;
  };
  if (track_revisions) piece(std::string("track_revisions=") + (*track_revisions ? "true" : "false"));
  if (update_fields) piece(std::string("update_fields=") + (*update_fields ? "true" : "false"));
  if (protection) {
    piece("protection=" + std::string(PROTECTION_EDIT_NAMES[static_cast<std::size_t>(protection->edit)]) + " " +
          (protection->enforcement ? "enforced" : "not enforced"));
  }
  return "{settings " + joined + "}";
}

}  // namespace settings
