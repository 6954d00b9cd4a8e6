// markdown::from_docx::header: the agent view's YAML header: the facts it
// reports, the lines it writes, and the page setup, style and header/footer
// texts behind them.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "markdown/from_docx/agent.h"
#include "markdown/from_docx/ooxml.h"

namespace markdown::from_docx::header {

// Who the core properties name as the owner.
struct Owner {
  enum class Kind : std::uint8_t { Creator, LastModifiedBy, Nameless, NoCoreXml };
  Kind kind = Kind::NoCoreXml;
  std::string name;
};

struct CommentFact {
  std::string id;
  std::optional<std::string> author;
  std::optional<std::string> parent;
  bool anchored = false;
};

struct StoryFact {
  std::string id;
  std::string text;
  std::string kind;      // header, footer
  std::string ref_type;  // first, default, even
  std::optional<std::string> align;
  bool in_force = true;
};

struct SectionFact {
  std::vector<StoryFact> stories;
  std::optional<ooxml::Element> sect_pr;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::uint64_t columns = 1;
  bool title_page = false;
};

enum class View : std::uint8_t { Tracked, AcceptAll, RejectAll };
enum class PagesSource : std::uint8_t { Layout, CachedLayout, Estimated };

// Everything the agent view's YAML header reports.
struct Facts {
  Owner owner;
  std::vector<agent::RevTag> revisions;
  std::vector<std::optional<std::string>> format_authors;
  std::vector<CommentFact> comments;
  std::vector<std::pair<unsigned, std::string>> headings;
  std::vector<std::string> table_styles;
  std::vector<SectionFact> sections;
  std::optional<std::string> range;
  std::string source;
  const agent::Handles* handles = nullptr;
  const std::set<std::string>* done = nullptr;
  std::uint64_t word_marks = 0;
  std::uint64_t format_changes = 0;
  std::uint64_t paragraphs = 0;
  std::uint64_t tables = 0;
  std::uint64_t pages = 1;
  const ooxml::Element* styles = nullptr;
  const ooxml::Element* theme = nullptr;
  std::optional<std::string> default_style;
  bool comments_shown = true;
  bool track_revisions = false;
  bool range_hits_headers = false;
  View view = View::Tracked;
  PagesSource pages_source = PagesSource::Estimated;
};

// The YAML header block, both fence lines included.
std::string render(const Facts& facts);
// The page, style, header/footer and section lines.
void part_two(std::string& out, const Facts& facts);
// One line with an optional comment aligned in column 36.
void kv(std::string& out, std::string_view line, std::string_view comment = {});
// A YAML scalar, quoted in JSON form when plain would not read back the same.
std::string scalar(std::string_view value, bool flow = false);
// The flow mapping of one story.
std::string entry(const StoryFact& story);
// The stories of a kind that differ from the previous section's.
std::vector<std::string> section_entry(const SectionFact& section, const SectionFact& previous, std::string_view kind);

// The first attribute of that local name read as a number.
std::optional<double> twips(const agent::Attrs& attrs, std::string_view name);
// Twips as points without a unit ("12", "13.8").
std::string points(double twips);
// The page setup text of a sectPr.
std::string page_setup(const ooxml::Element& sect_pr);
// The first w:style child whose styleId is the id.
const ooxml::Element* style_by_id(const ooxml::Element& styles, std::string_view id);

// The effective properties of one paragraph style.
struct Resolved {
  std::optional<double> size;
  std::optional<double> before;
  std::optional<double> after;
  std::optional<std::string> font;
  std::optional<std::string> align;
  std::optional<std::pair<double, std::string>> line;
  bool bold = false;
  bool italic = false;
  bool keep_next = false;
};

// A style resolved along its basedOn chain (16 steps) and the defaults.
Resolved resolve(const ooxml::Element* styles, const ooxml::Element* theme, std::string_view id);
// Fills what is still absent from one level.
void apply(Resolved& r, const ooxml::Element* ppr, const ooxml::Element* rpr, const ooxml::Element* theme);
// The description, relative to a base when given.
std::string describe(const Resolved& r, const Resolved* base);
// left, right, center or justify.
std::string align_word(const std::optional<std::string>& jc);

namespace story_text {
struct State {
  std::string out;
  std::vector<std::pair<std::string, bool>> fields;  // instruction, separated
};
// Appends the plain text of a header or footer element, fields by code word.
void walk(const ooxml::Element& e, State& state);
// "{PAGE}" for a page number field, "{FIELD}" for an empty instruction.
std::string code(std::string_view instruction);
}  // namespace story_text

}  // namespace markdown::from_docx::header
