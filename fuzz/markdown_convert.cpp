// Fuzz target: any bytes through the DOCX-to-Markdown conversion in each
// reading; the conversion must answer or refuse, never crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "markdown/markdown.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (auto view : {markdown::ChangeView::All, markdown::ChangeView::Accept, markdown::ChangeView::Reject}) {
    markdown::MarkdownOptions options;
    options.track_changes = view;
    options.media_dir = "media";
    (void)markdown::docx_to_markdown(bytes, options);
  }
  return 0;
}
