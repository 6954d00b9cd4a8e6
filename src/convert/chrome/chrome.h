// Page chrome as the pipeline and the page loop call it: the first
// section's header and footer set, comment balloons and the comment listing.
// Headers, footers, balloons and the listing are not in this build: the
// set is empty and nothing is painted or appended.
#pragma once

#include <vector>

#include "convert/font/fonts.h"
#include "convert/pdf/display_list.h"
#include "convert/styles.h"
#include "opc/package.h"
#include "xmllinq/dom.h"

namespace convert {

// The header and footer parts of a section.
struct HfChrome {
  bool title_page = false;  // w:titlePg: the first page has its own
};

// The header and footer set of the document's first section.
HfChrome first_section_hf(const opc::PartFs& fs, const xmllinq::Dom& dom, xmllinq::NodeId body);

// Paints the comments of each page as balloons in its comment pane.
void paint_comment_balloons(const font::Fonts& fonts, const StyleSheet& styles, std::vector<pdf::Page>& pages);

// Appends pages listing the comments after the last page.
void list_comments_at_end(const font::Fonts& fonts, const StyleSheet& styles, std::vector<pdf::Page>& pages);

}  // namespace convert
