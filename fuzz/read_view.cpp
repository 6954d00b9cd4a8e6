// Any bytes as a DOCX through the agent view as `read_view` builds it: the
// layout pass for the page texts (on the accepted and rejected readings too),
// then the view with those page markers. Each step answers or refuses, never
// crashes, hangs or allocates past the run's memory limit.
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "convert/render.h"
#include "document_comparer/whole_document.h"
#include "markdown/markdown.h"

namespace {

std::optional<std::vector<std::string>> page_texts(std::string_view docx) {
  convert::PdfOptions pdf;
  convert::RenderRequest request;
  request.pdf = false;
  try {
    auto report = convert::render(docx, pdf, request);
    if (!report) return std::nullopt;
    std::vector<std::string> out;
    for (convert::PageText& p : report->pages) out.push_back(std::move(p.text));
    return out;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    return std::nullopt;  // the view falls back to the document's own breaks
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (auto view : {markdown::ChangeView::All, markdown::ChangeView::Accept, markdown::ChangeView::Reject}) {
    std::string resolved;
    std::string_view docx = bytes;
    if (view != markdown::ChangeView::All) {
      auto r = view == markdown::ChangeView::Accept ? document_comparer::accept_revisions(bytes)
                                                    : document_comparer::reject_revisions(bytes);
      if (!r) continue;
      resolved = std::move(*r);
      docx = resolved;
    }
    markdown::MarkdownOptions options;
    options.agent_view = true;
    options.track_changes = view;
    options.page_texts = page_texts(docx);
    (void)markdown::docx_to_markdown(bytes, options);
  }
  return 0;
}
