// The agent view's operations, still empty: the agent-view issue fills them.
#include "markdown/from_docx/agent.h"

namespace markdown::from_docx::agent {

std::optional<std::string> Handles::of(std::string_view) const { return std::nullopt; }

bool Handles::needs_date(const std::optional<std::string_view>&) const { return false; }

Handles handles(const ooxml::Element&, const std::vector<const ooxml::Element*>&, const ooxml::Element*) {
  return {};
}

std::string tag_of(const std::vector<std::pair<std::string, std::string>>&, const Handles&) { return {}; }

std::string format_tag(std::string_view) { return {}; }

std::string join_tags(std::string_view, std::string_view) { return {}; }

void stamp_in(ooxml::Element&, const Handles&, std::uint64_t&, std::uint64_t&) {}

std::string escape_block_start(std::string_view line) { return std::string(line); }

std::string line(std::string_view, const std::vector<std::string>&) { return {}; }

std::pair<std::uint64_t, std::uint64_t> page_counts(const ooxml::Element&) { return {0, 0}; }

std::set<std::uint64_t> page_sections(const ooxml::Element&) { return {}; }

}  // namespace markdown::from_docx::agent

namespace markdown::from_docx::header {

std::string render(const Facts&) { return {}; }

}  // namespace markdown::from_docx::header
