// Fuzz target: any bytes through the DOCX-to-Markdown conversion in each
// reading, plain and as the agent view (with a selection and page texts);
// the conversion must answer or refuse, never crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "markdown/markdown.h"
#include "markdown/pages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (auto view : {markdown::ChangeView::All, markdown::ChangeView::Accept, markdown::ChangeView::Reject}) {
    markdown::MarkdownOptions options;
    options.track_changes = view;
    options.media_dir = "media";
    (void)markdown::docx_to_markdown(bytes, options);
    options.agent_view = true;
    options.media_dir.reset();
    (void)markdown::docx_to_markdown(bytes, options);
  }
  markdown::MarkdownOptions agent;
  agent.agent_view = true;
  agent.comments = false;
  agent.selection = markdown::Select{markdown::Select::Changed{"@AC"}};
  agent.page_texts = std::vector<std::string>{"page one", "page two"};
  (void)markdown::docx_to_markdown(bytes, agent);
  // The same bytes as Markdown, paginated against themselves, and as a
  // selection text.
  (void)markdown::pages::paginate(bytes, {std::string(bytes.substr(0, size / 2)), std::string(bytes.substr(size / 2))});
  (void)markdown::Select::parse(bytes);
  return 0;
}
