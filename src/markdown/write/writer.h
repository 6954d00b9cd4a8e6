// markdown::write::Writer: the state of one Markdown reading, shared by the
// event loop of the reader and the CriticMarkup handling of the changes.
// Private to src/markdown/write.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "markdown/critic.h"
#include "markdown/markdown.h"
#include "markdown/xml.h"

namespace markdown::write {

// What a comment opened next may attach to.
struct AnchorRecord {
  enum class Kind : std::uint8_t { None, Change, Highlight };
  Kind kind = Kind::None;
  std::uint64_t highlight_number = 0;
  std::optional<std::uint32_t> first_part;   // a substitution's deletion part
  std::optional<std::uint32_t> second_part;  // the change (a substitution's insertion part)
  std::uint64_t anchor = 0;
  std::uint8_t attributed = 0;
};

struct Writer {
  explicit Writer(const DocxOptions& options) : options(options) {}

  xml::Document document;
  const DocxOptions& options;

  // Paragraph.
  bool in_paragraph = false;  // a paragraph is open
  std::size_t para_start = 0;
  std::uint64_t paragraph_count = 0;
  std::uint64_t runs = 0;
  std::vector<std::size_t> task_markers;
  // Block context.
  std::optional<int> heading;
  bool code_block = false;
  std::uint32_t quote_depth = 0;
  bool in_cell = false;
  std::optional<std::string_view> cell_alignment;
  // Lists.
  struct ListEntry {
    std::uint64_t numbering = 0;
    std::uint32_t level = 0;
    std::uint32_t item_paragraphs = 0;
  };
  std::vector<ListEntry> list_stack;
  std::optional<std::uint64_t> bullet_list;
  // Inline formatting.
  std::uint32_t bold = 0, italic = 0, strike = 0, underline = 0, superscript = 0, subscript = 0, code_spans = 0, links = 0;
  // Tables.
  std::optional<std::vector<std::optional<std::string_view>>> alignments;
  std::size_t column = 0;
  // Footnotes.
  struct NoteRef {
    std::string label;
    std::uint8_t kind = xml::UNCHANGED;
    std::uint32_t id = 0;
  };
  std::vector<NoteRef> note_refs;
  std::optional<std::string> definition;
  std::map<std::string, std::vector<xml::Item>> definitions;
  // Collections.
  std::optional<std::pair<std::string, std::string>> image;  // (destination, alt)
  std::optional<xml::Comment> comment;

  // CriticMarkup.
  std::uint8_t current_kind = xml::UNCHANGED;
  std::uint32_t current_id = 0;
  std::uint32_t revision_counter = 0;
  std::optional<std::uint32_t> first_part;
  std::uint64_t change_anchor = 0;
  bool highlight_open = false;
  std::uint64_t highlight_anchor = 0, highlight_number = 0, highlight_counter = 0;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pending_highlights;  // (anchor, highlight number)
  AnchorRecord pending_anchor, deferred_anchor;
  bool escape_pending = false;
  // Paragraph-mark tracking.
  enum class Boundary : std::uint8_t { None, Open, BeganAtEnd };
  Boundary boundary = Boundary::None;
  std::size_t boundary_start = 0;
  std::uint64_t open_paragraph = 0, open_runs = 0;
  std::uint32_t open_id = 0;
  std::uint8_t open_kind = xml::UNCHANGED;
  bool open_at_start = false;
  bool closed_valid = false;
  std::uint32_t closed_id = 0;
  bool content_after_close = false;
  // The current paragraph's content is changed from its start: it began
  // inside a change that opened at the start of its own paragraph, or a
  // change opened before its first run.
  bool changed_from_start = false;
  // The paragraph that closed last is wholly inside the change still open.
  bool closed_whole_in_change = false;
  // Row tracking; NO_ROW between rows.
  static constexpr std::uint8_t NO_ROW = 3;
  std::size_t row_start = 0;
  std::uint8_t row_open_kind = NO_ROW;
  std::uint32_t row_open_id = 0;
  std::uint8_t row_whole = 0;
  std::uint8_t row_whole_kind = xml::UNCHANGED;
  std::uint32_t row_whole_id = 0;

  // The current story: the body, or the footnote definition being read.
  std::vector<xml::Item>& story();
  void begin_paragraph();
  void end_paragraph();
  // Appends one run with the current formatting and change.
  void push(xml::RunContent content);
  // Appends text as runs (or to the comment being collected).
  void plain(std::string_view text);
  // Appends text that may hold CriticMarkup sentinels.
  void text(std::string_view text);

  // CriticMarkup (changes.cpp).
  void token(critic::Token token);
  void open(bool is_deletion);
  void close_change();
  void open_comment();
  void close_comment();
  void anchor_comment(const AnchorRecord& record, std::uint32_t number);
  void anchor_here(std::uint32_t number);
  // The change of the closing paragraph's mark; before its ParagraphEnd.
  void settle_mark();
  void row_started(std::size_t index);
  void row_ended();
  // The note's change from the change its reference stood in.
  static void settle_note(xml::Note& note, std::uint8_t kind, std::uint32_t id);
};

}  // namespace markdown::write
