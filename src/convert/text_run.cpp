/*
 * Derives one run from another by copying every field, then replacing the text.
 */
#include "convert/text_run.h"

namespace convert {

TextRun TextRun::with_text(std::string_view new_text) const {
  TextRun copy = *this;
  copy.text = std::string(new_text);
  return copy;
}

}  // namespace convert
