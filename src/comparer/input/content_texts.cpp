/*
 * Serves a cache miss by overwriting the element's slot with its text.
 */
#include "comparer/input/content_texts.h"

namespace comparer::content_texts {

std::string_view ContentTexts::read(const xmllinq::Dom& dom, xmllinq::NodeId content) {
  if (slots_.empty()) slots_.resize(1024);
  // Masking needs a power-of-two slot count; index 1027 shares slot 3.
  Slot& slot = slots_[content.index & (slots_.size() - 1)];
  slot.node = content;
  slot.text.assign(dom.value_str(content).view());
  return slot.text;
}

}  // namespace comparer::content_texts
