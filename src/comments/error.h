// comments::CommentError: the comment model's error, an admission refusal
// (kept whole, so its code can lead the final message) or a message text.
#pragma once

#include <string>

#include "admission/admit.h"
#include "inspect/opened.h"

namespace comments {

struct CommentError {
  enum class Kind {
    Refused,  // the admission refusal, unchanged
    Message,  // a message text
  };
  Kind kind = Kind::Message;
  admission::AdmissionError refusal;  // Refused only
  std::string message;                // Message only

  static CommentError refused(admission::AdmissionError refusal);
  static CommentError text(std::string message);
  // An inspection refusal stays a refusal; every other inspection error
  // becomes a message holding the inspection error's display text.
  static CommentError from(inspect::InspectError error);
  // Refused: the refusal's display ("CODE: message"); Message: the message.
  std::string display() const;
};

}  // namespace comments
