#include "comparer/textbox.h"

namespace comparer::textbox {

// Not built yet.
void diff_inside_replaced_text_boxes(xmllinq::Dom&, xmllinq::NodeId, const DuzAzizazuvSettings&) {}

}  // namespace comparer::textbox
