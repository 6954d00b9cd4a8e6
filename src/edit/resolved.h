// edit resolved: the entries resolution makes of a plan's operations, each
// kept with its operation's index, which application and the keep road carry
// out and the conflict checks compare.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "edit/sections.h"
#include "edit/values.h"
#include "edit/watermark.h"
#include "xmllinq/dom.h"

namespace edit {

// One text change of one paragraph (replace, insert, delete, redact, and
// each change of a rewrite).
struct TextEdit {
  std::string text;
  std::optional<std::string> comment;
  std::optional<RunFormat> format;
  std::size_t paragraph = 0;
  std::size_t start = 0;
  std::size_t end = 0;
  bool join_previous = true;
  friend bool operator==(const TextEdit&, const TextEdit&) = default;
};

// A comment on [start, end) of one paragraph.
struct TextComment {
  std::string text;
  std::size_t paragraph = 0;
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const TextComment&, const TextComment&) = default;
};

// A comment over the paragraphs first..=last.
struct SpanComment {
  std::string text;
  std::size_t first = 0;
  std::size_t last = 0;
  friend bool operator==(const SpanComment&, const SpanComment&) = default;
};

struct ParagraphDeletion {
  std::size_t paragraph = 0;
  friend bool operator==(const ParagraphDeletion&, const ParagraphDeletion&) = default;
};

struct ParagraphFormat {
  std::optional<std::string> style;
  std::optional<Alignment> alignment;
  std::optional<std::uint32_t> line_spacing;  // 240ths of a line
  std::optional<std::uint32_t> space_before;  // twentieths of a point
  std::optional<std::uint32_t> space_after;
  std::size_t paragraph = 0;
  friend bool operator==(const ParagraphFormat&, const ParagraphFormat&) = default;
};

// The selected paragraph joined with the next one.
struct Merge {
  std::string separator;
  std::size_t paragraph = 0;
  std::size_t next = 0;
  friend bool operator==(const Merge&, const Merge&) = default;
};

// A table of contents field paragraph.
struct Toc {
  std::optional<std::string> title;
  std::uint8_t levels = 3;
  friend bool operator==(const Toc&, const Toc&) = default;
};

// A new paragraph (also a table of contents) beside an anchor paragraph.
struct ParagraphInsertion {
  std::vector<RunSpec> runs;
  std::optional<std::string> style;
  std::optional<std::string> comment;
  std::optional<Toc> toc;
  std::size_t anchor = 0;
  std::size_t like = 0;
  Side side = Side::After;
  friend bool operator==(const ParagraphInsertion&, const ParagraphInsertion&) = default;
};

struct TableInsertion {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::uint32_t> widths;
  std::string style;
  bool style_defined = false;
  std::size_t anchor = 0;
  Side side = Side::After;
  bool header_row = false;
  friend bool operator==(const TableInsertion&, const TableInsertion&) = default;
};

// A validated picture: its bytes, type and size in EMU.
struct Picture {
  std::string bytes;
  std::string alt;
  std::string extension;
  std::string content_type;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  friend bool operator==(const Picture&, const Picture&) = default;
};

struct PictureInsertion {
  Picture picture;
  std::size_t anchor = 0;
  Side side = Side::After;
  friend bool operator==(const PictureInsertion&, const PictureInsertion&) = default;
};

struct ListEntry {
  std::vector<std::size_t> paragraphs;  // in plan order
  std::string style;
  std::optional<std::string> continues;  // w:numId of the list continued
  std::uint32_t level = 0;
  bool create_style = false;
  ListKind kind = ListKind::Bullet;
  friend bool operator==(const ListEntry&, const ListEntry&) = default;
};

// The sections a page_setup changes with their finished geometry; no node
// for a final section the body has no w:sectPr for.
struct SectionSetup {
  std::vector<std::pair<std::optional<xmllinq::NodeId>, sections::Geometry>> sections;
  friend bool operator==(const SectionSetup&, const SectionSetup&) = default;
};

// The action of a comment thread operation.
struct ThreadOp {
  enum class Action : std::uint8_t { Reply, Resolve, Edit, Delete };
  Action action = Action::Reply;
  std::uint32_t comment_id = 0;
  std::string text;  // Reply, Edit
  bool done = true;  // Resolve
  friend bool operator==(const ThreadOp&, const ThreadOp&) = default;
};

struct ThreadAction {
  ThreadOp op;
  std::optional<std::size_t> reference;  // the paragraph of the w:commentReference
  std::vector<std::size_t> stories;      // stories holding a marker (reply, delete)
  friend bool operator==(const ThreadAction&, const ThreadAction&) = default;
};

namespace controls {
// The value a content-control fill writes.
struct FillValue {
  enum class Form : std::uint8_t { Text, Checkbox, Date };
  Form form = Form::Text;
  std::string text;     // Text; Date: the display text
  std::string font;     // Checkbox
  char32_t glyph = 0;   // Checkbox
  bool checked = false; // Checkbox
  std::string stored;   // Date: "{date}T00:00:00Z"
  friend bool operator==(const FillValue&, const FillValue&) = default;
};
}  // namespace controls

struct ControlFill {
  std::vector<std::size_t> paragraphs;  // ascending
  controls::FillValue value;
  std::size_t control = 0;
  bool block = false;
  friend bool operator==(const ControlFill&, const ControlFill&) = default;
};

struct RunFormatting {
  RunFormat format;
  std::size_t paragraph = 0;
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const RunFormatting&, const RunFormatting&) = default;
};

struct FootnoteInsertion {
  std::string text;
  std::size_t paragraph = 0;
  std::size_t position = 0;
  friend bool operator==(const FootnoteInsertion&, const FootnoteInsertion&) = default;
};

using Resolved = std::variant<TextEdit, TextComment, SpanComment, ParagraphDeletion, ParagraphFormat, Merge,
                              ParagraphInsertion, TableInsertion, PictureInsertion, ListEntry, SectionSetup,
                              ThreadAction, ControlFill, RunFormatting, FootnoteInsertion>;

}  // namespace edit
