#include "convert/chrome/chrome.h"

namespace convert {

HfChrome first_section_hf(const opc::PartFs&, const xmllinq::Dom&, xmllinq::NodeId) { return {}; }

void paint_comment_balloons(const font::Fonts&, const StyleSheet&, std::vector<pdf::Page>&) {}

void list_comments_at_end(const font::Fonts&, const StyleSheet&, std::vector<pdf::Page>&) {}

}  // namespace convert
