/*
 * Keeps a per-thread list of distinct notes that exists only while a scope lives; nested scopes
 * set the outer list aside and put it back when destroyed.
 */
#include "convert/undrawn.h"

#include <algorithm>
#include <utility>

namespace convert {
namespace {

thread_local std::optional<std::vector<std::string>> notes;

}  // namespace

void note_undrawn(std::string_view what) {
  if (!notes || notes->size() >= MAX_UNDRAWN_NOTES) return;
  if (std::find(notes->begin(), notes->end(), what) != notes->end()) return;
  notes->emplace_back(what);
}

// Moving from an optional leaves it engaged, so emplace is what starts the new scope with an empty
// list.
UndrawnScope::UndrawnScope() : previous_(std::move(notes)) { notes.emplace(); }

UndrawnScope::~UndrawnScope() { notes = std::move(previous_); }

std::vector<std::string> UndrawnScope::take() {
  std::vector<std::string> out;
  // The swap leaves an empty list installed, so collecting goes on after a take.
  if (notes) std::swap(out, *notes);
  return out;
}

}  // namespace convert
