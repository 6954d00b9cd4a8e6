// markdown::from_docx::agent: the agent view's operations that the plain
// writer and the pipeline call: author handles and change tags, block stamps,
// id lines and the page counts. Declared here with their real signatures;
// the bodies come with the agent view.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "markdown/from_docx/ooxml.h"

namespace markdown::from_docx::agent {

// The reply-to parent of each comment and the comments marked done.
struct Threads {
  std::map<std::string, std::string> parents;
  std::set<std::string> done;
};

// The authors of one conversion with their unique handles and change dates.
struct Handles {
  std::map<std::string, std::string> by_author;               // author -> handle
  std::map<std::string, std::set<std::string>> dates;         // author -> distinct dates

  // The handle of an author, if any.
  std::optional<std::string> of(std::string_view author) const;
  // Whether the author's changes and comments carry more than one date.
  bool needs_date(const std::optional<std::string_view>& author) const;
};

// The handles of the authors of the document root, the other story roots and
// the comments root.
Handles handles(const ooxml::Element& document, const std::vector<const ooxml::Element*>& others,
                const ooxml::Element* comments);

// The compact tag "{id}@{handle}" of a revision element's attributes.
std::string tag_of(const std::vector<std::pair<std::string, std::string>>& attrs, const Handles& handles);

// The display form "#{id} @{handle}" of a compact tag (or group of tags).
std::string format_tag(std::string_view compact);

// Two compact tags joined into one ("12@AC" and "13@AC" give "12+13@AC").
std::string join_tags(std::string_view a, std::string_view b);

// Stamps the body's paragraphs and tables with their numbers and change
// entries, continuing the counters (paragraphs, tables).
void stamp_in(ooxml::Element& body, const Handles& handles, std::uint64_t& paragraphs, std::uint64_t& tables);

// The line with its block-start characters escaped.
std::string escape_block_start(std::string_view line);

// An id line "<!-- {id} {tags} -->".
std::string line(std::string_view id, const std::vector<std::string>& tags);

// The rendered page breaks and the explicit page and section breaks below an
// element.
std::pair<std::uint64_t, std::uint64_t> page_counts(const ooxml::Element& body);

// The paragraph numbers whose section's next section starts a page.
std::set<std::uint64_t> page_sections(const ooxml::Element& body);

}  // namespace markdown::from_docx::agent

namespace markdown::from_docx::header {

// Everything the agent view's YAML header reports.
struct Facts {
  std::string source;
  std::uint64_t paragraphs = 0;
  std::uint64_t tables = 0;
  std::uint64_t pages = 1;
};

// The YAML header block.
std::string render(const Facts& facts);

}  // namespace markdown::from_docx::header
