/*
 * Builds comment errors of two kinds, where kind decides which payload field display reads.
 */
#include "comments/error.h"

#include <utility>

namespace comments {

CommentError CommentError::refused(admission::AdmissionError refusal) {
  CommentError e;
  e.kind = Kind::Refused;
  e.refusal = std::move(refusal);
  return e;
}

CommentError CommentError::text(std::string message) {
  CommentError e;
  e.kind = Kind::Message;
  e.message = std::move(message);
  return e;
}

// The refusal is moved out whole, so its code survives; other kinds keep only their display text.
CommentError CommentError::from(inspect::InspectError error) {
  if (error.kind == inspect::InspectError::Kind::Refused) return refused(std::move(error.refusal));
  return text(error.display());
}

std::string CommentError::display() const {
  return kind == Kind::Refused ? refusal.display() : message;
}

}  // namespace comments
