// markdown: the DOCX-to-Markdown entry. Plain Markdown (headings, lists, pipe
// tables, image links, notes, comments, math as LaTeX, tracked changes as
// CriticMarkup or resolved) or the agent view, as the options say.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace markdown {

// The reading of tracked revisions that a conversion writes.
enum class ChangeView : std::uint8_t { All = 0, Accept = 1, Reject = 2 };

// The block selection of the agent view.
struct Select {
  struct Head {
    std::uint64_t count = 0;
  };
  struct Tail {
    std::uint64_t count = 0;
  };
  struct Range {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
  };
  struct From {
    std::uint64_t first = 0;
  };
  struct Table {
    std::uint64_t number = 0;
  };
  using Item = std::variant<Range, From, Table>;
  struct Ids {
    std::vector<Item> items;
  };
  struct Changed {
    std::optional<std::string> by;
  };
  std::variant<Head, Tail, Ids, Changed> value;

  // The list selection of a text such as "p3,p10-p20,t0", or the error text.
  static std::expected<Select, std::string> parse(std::string_view text);
  // One block number ("p12", "12"); the error names the item.
  static std::expected<std::uint64_t, std::string> parse_number(std::string_view item, std::string_view part);
};

// The author of an agent-view selection: the trimmed text, or the error
// "needs an author: a handle such as AC, or the full name".
std::expected<std::string, std::string> author(std::string_view spec);

// What one conversion writes; every caller fills every field.
struct MarkdownOptions {
  bool agent_view = false;
  ChangeView track_changes = ChangeView::All;
  bool comments = true;
  bool dates = false;
  bool page_markers = true;
  std::optional<std::vector<std::string>> page_texts;
  std::optional<Select> selection;
  std::optional<std::string> source;
  std::optional<std::string> media_dir;
};

// The error of the Markdown entry points.
struct MarkdownError {
  enum class Kind : std::uint8_t { Reference, Write, Read };
  Kind kind = Kind::Read;
  std::string message;

  // "reference document: {}", "cannot write the document: {}" or
  // "cannot read the document: {}".
  std::string display() const;
};

// The Markdown text and the extracted media files (name, bytes), by name.
struct Converted {
  std::string text;
  std::vector<std::pair<std::string, std::string>> media;
};

// The page size of a written document without a reference.
enum class Page : std::uint8_t { Letter = 0, A4 = 1 };

// The options of Markdown to DOCX.
struct DocxOptions {
  std::string author = "Redline";
  std::string date = "1970-01-01T00:00:00Z";
  std::optional<std::string> reference;  // a .docx whose styles and page setup are taken
  // Fetches the bytes of an image destination; none writes images as alt text.
  std::function<std::optional<std::string>(std::string_view)> load_image;
  bool critic = true;
  Page page = Page::Letter;
  ChangeView track_changes = ChangeView::All;
};

// Converts DOCX bytes. Legacy and RTF input are refused before any parsing.
std::expected<Converted, MarkdownError> docx_to_markdown(std::string_view docx, const MarkdownOptions& options);

}  // namespace markdown
