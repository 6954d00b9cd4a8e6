// markdown::from_docx::critic: the CriticMarkup layer. A paragraph is first a
// token list (text, raw Markdown, comments, opening and closing marks); this
// module turns it into an Inline whose texts carry {++ ++}, {-- --},
// {~~ ~> ~~}, {== ==} and {>> <<}, and joins rendered texts with separators
// that belong to a tracked paragraph mark.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "markdown/from_docx/ooxml.h"

namespace markdown::from_docx::critic {

// The mark kinds.
enum class Mark : std::uint8_t { Insert = 0, Delete = 1, Highlight = 2 };

// "{++", "{--", "{==" and "++}", "--}", "==}".
std::string_view opening(Mark m);
std::string_view closing(Mark m);

// One token of a paragraph's list.
struct Token {
  enum class Kind : std::uint8_t { Text, Raw, Comment, Open, Close };
  Kind kind = Kind::Text;
  std::string text;
  std::optional<std::string> link;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  Mark mark = Mark::Insert;
  std::optional<std::string> tag;
  std::size_t repeat = 1;  // an opening mark standing for this many openings
};

// The token list of one paragraph, cell part or note paragraph.
struct Critic {
  std::vector<Token> tokens;
  bool verbatim = false;
  bool in_cell = false;
  bool agent = false;

  void open(Mark m, std::optional<std::string> tag);
  // `count` untagged openings of one kind (nothing for 0).
  void open_repeated(Mark m, std::size_t count);
  void close(Mark m);
  // An empty text appends nothing.
  void raw(std::string text);
  // Appends even an empty comment.
  void comment(std::string text);
  // An empty text appends nothing.
  void push_styled(std::string text, bool bold, bool italic, bool underline, std::optional<std::string> link);

  // The rendered inline: marks nested properly, merged and tidied, document
  // text escaped (unless verbatim), emphasis carried across marks.
  ooxml::Inline into_inline() &&;
};

// The text with CriticMarkup delimiters escaped by a backslash.
std::string escape(std::string_view text);
// Raw Markdown with the delimiters spaced apart instead.
std::string spaced(std::string_view text);

// Whether a tag is a coded agent tag (begins with U+E000).
bool is_agent_tag(std::string_view tag);
// The written form of a tag (agent tags in display form, others unchanged).
std::string display(std::string_view tag);
// Whether two optional tags name the same author.
bool same_author(const std::optional<std::string>& a, const std::optional<std::string>& b);
// A new agent tag joining two agent-tag bodies.
std::string join_tagged(std::string_view a, std::string_view b);

// A whole change: the kind and the optional comment text.
struct Whole {
  Mark mark;
  std::optional<std::string> comment;
};
// Present when the text is exactly one insertion or deletion, optionally
// followed by exactly one comment.
std::optional<Whole> whole_change(std::string_view text);

// Appends separator, prefix and next text to `t`, the separator inside the
// change's mark when one is given.
void splice(std::string& t, std::string_view separator, std::string_view prefix, std::string_view next,
            const std::optional<ooxml::Change>& change, bool space);

// A rendered text to join, with the change of its paragraph mark.
struct Part {
  std::string text;
  std::optional<ooxml::Change> change;
  bool starts_ws = false;
  bool ends_ws = false;
};

// The parts joined with the separator; blank parts are skipped.
std::string join_marked(const std::vector<Part>& parts, std::string_view separator);

}  // namespace markdown::from_docx::critic
