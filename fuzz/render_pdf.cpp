// Any bytes as a DOCX through the whole renderer to PDF, in the conventional
// and the simple revision styles: the render answers or refuses, never
// crashes, hangs or allocates past the run's memory limit (pictures decoded
// large and referenced often included).
#include <cstdint>
#include <string_view>

#include "convert/render.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  const std::string_view docx(reinterpret_cast<const char*>(data), size);
  convert::PdfOptions options;
  (void)convert::docx_to_pdf_body(docx, options);
  options.move_comments = true;
  options.changed_only = true;
  (void)convert::docx_to_pdf_body(docx, options);
  return 0;
}
