// Fuzz target: any text through Markdown-to-DOCX with CriticMarkup read and
// not read; the writer must answer, never crash, and the package it writes
// must open again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "markdown/write/write.h"
#include "opc/package.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const bool critic : {true, false}) {
    markdown::DocxOptions options;
    options.critic = critic;
    auto written = markdown::write::markdown_to_docx(text, options);
    if (written && !opc::PartFs::open(written->first)) std::abort();
  }
  return 0;
}
