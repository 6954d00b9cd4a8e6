// markdown::from_docx::convert: the pipeline of one DOCX-to-Markdown
// conversion: open the package, read the parts it needs (each once), set up
// the writer, write the body and the note definitions.
#pragma once

#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "markdown/from_docx/ooxml.h"
#include "markdown/markdown.h"

namespace markdown::from_docx {

// The Markdown text and the media files by name, or the error.
std::expected<std::pair<std::string, std::map<std::string, std::string>>, ConvertError> convert(
    std::string_view bytes, MarkdownOptions options);

}  // namespace markdown::from_docx
