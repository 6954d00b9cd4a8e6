// markdown::write: Markdown with CriticMarkup read into document items and
// written as a DOCX package whose marks are tracked changes and comments.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "markdown/markdown.h"
#include "markdown/xml.h"

namespace markdown::write {

// The package bytes and the warnings of one conversion: read, assemble, and
// with CriticMarkup on, every change accepted or rejected when asked.
std::expected<std::pair<std::string, std::vector<std::string>>, MarkdownError> markdown_to_docx(
    std::string_view markdown, const DocxOptions& options);

// The document items of a Markdown text. Never fails.
xml::Document read(std::string_view markdown, const DocxOptions& options);

// An attribution at the start of a comment: "Name (date-time)" or
// "(date-time)", and the text after the closing parenthesis.
struct Attribution {
  std::optional<std::string> author;
  std::string date;
  std::string rest;
};

// The attribution of a text, or none.
std::optional<Attribution> named(std::string_view text);

// Whether a text is a date-time such as 2024-05-01T09:30:00Z (seconds,
// fraction and zone optional; a bare date is not one).
bool is_date(std::string_view text);

// The end-of-story adjustments: a trailing table gets a paragraph after it,
// and the change of a wholly changed last paragraph mark moves earlier.
void finish_story(std::vector<xml::Item>& items);

// The index of the first ParagraphEnd at or after start, or the size.
std::size_t end_of(const std::vector<xml::Item>& items, std::size_t start);

}  // namespace markdown::write
