// edit values: the value forms a plan's operations share (paragraph
// selectors, run formats, run specs, named choices, measures) and their
// readers from a parsed JSON value.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace edit {

// The paragraph an operation works on: a bare block id, or one of the
// object forms {id}, {index, story?}, {starts_with, story?}, {contains, story?}.
struct Selector {
  enum class Form : std::uint8_t { Block, Id, Index, StartsWith, Contains };
  Form form = Form::Block;
  std::string text;                  // the id or the text of every form but Index
  std::uint64_t index = 0;           // Index
  std::optional<std::string> story;  // Index, StartsWith, Contains
  friend bool operator==(const Selector&, const Selector&) = default;
};

// Half points, twentieths of a point and 240ths of a line.
struct HalfPoints {
  std::uint32_t value = 0;
  friend bool operator==(const HalfPoints&, const HalfPoints&) = default;
};
struct Points {
  std::uint32_t value = 0;
  friend bool operator==(const Points&, const Points&) = default;
};
struct LineSpacing {
  std::uint32_t value = 0;
  friend bool operator==(const LineSpacing&, const LineSpacing&) = default;
};

// Optional run formatting; equal when all nine fields are equal.
struct RunFormat {
  std::optional<bool> bold;
  std::optional<bool> italic;
  std::optional<bool> underline;
  std::optional<std::string> highlight;
  std::optional<std::string> font;
  std::optional<HalfPoints> size_pt;
  std::optional<std::string> color;
  std::optional<bool> strike;
  std::optional<bool> caps;
  friend bool operator==(const RunFormat&, const RunFormat&) = default;
};

inline constexpr std::array<std::string_view, 9> RUN_FORMAT_KEYS = {
    "bold", "italic", "underline", "highlight", "font", "size_pt", "color", "strike", "caps"};

// One run of a new paragraph.
struct RunSpec {
  std::string text;
  std::optional<bool> bold;
  std::optional<bool> italic;
  std::optional<bool> underline;
  std::optional<std::string> highlight;
  // The run format of this run: its bold, italic, underline and highlight,
  // every other field unset.
  RunFormat format() const;
  friend bool operator==(const RunSpec&, const RunSpec&) = default;
};

// The character formatting a text shows, one mask per byte of the text:
// what tells apart two runs of the same text when a paragraph is rewritten.
// `shown` holds the marks that count; the others are ignored.
struct TextMarks {
  static constexpr std::uint8_t BOLD = 1, ITALIC = 2, UNDERLINE = 4, SUPERSCRIPT = 8, SUBSCRIPT = 16;
  std::vector<std::uint8_t> bytes;
  std::uint8_t shown = 0;
  friend bool operator==(const TextMarks&, const TextMarks&) = default;
};

inline constexpr std::array<std::string_view, 5> RUN_SPEC_KEYS = {"text", "bold", "italic", "underline",
                                                                  "highlight"};

enum class Edge : std::uint8_t { Start, End };
enum class Side : std::uint8_t { Before, After };
enum class Alignment : std::uint8_t { Left, Center, Right, Justify };
enum class ListKind : std::uint8_t { Bullet, Decimal, LowerLetter };

inline constexpr std::array<std::string_view, 2> EDGE_NAMES = {"start", "end"};
inline constexpr std::array<std::string_view, 2> SIDE_NAMES = {"before", "after"};
inline constexpr std::array<std::string_view, 4> ALIGNMENT_NAMES = {"left", "center", "right", "justify"};
inline constexpr std::array<std::string_view, 3> LIST_KIND_NAMES = {"bullet", "decimal", "lower_letter"};

// Readers. Each gives the value or the mapping's message.
// Selector: the first form that fits, else "data did not match any variant
// of untagged enum Selector".
std::expected<Selector, json::Error> read_selector(const json::Document& doc, json::NodeId id);
// Run format: an object of the nine optional keys, or an array of up to nine.
std::expected<RunFormat, json::Error> read_run_format(const json::Document& doc, json::NodeId id);
// Run spec: an object with `text` required, or an array of up to five.
std::expected<RunSpec, json::Error> read_run_spec(const json::Document& doc, json::NodeId id);
// size_pt: any number 0..=1638 (else "size_pt {} is outside 0..=1638"), times 2.
std::expected<HalfPoints, json::Error> read_half_points(const json::Document& doc, json::NodeId id);
// space_before, space_after: 0..=1584 (else "spacing {}pt is outside 0..=1584"), times 20.
std::expected<Points, json::Error> read_points(const json::Document& doc, json::NodeId id);
// line_spacing: 0.25..=10 (else "line_spacing {} is outside 0.25..=10"), times 240.
std::expected<LineSpacing, json::Error> read_line_spacing(const json::Document& doc, json::NodeId id);
std::expected<Edge, json::Error> read_edge(const json::Document& doc, json::NodeId id);
std::expected<Side, json::Error> read_side(const json::Document& doc, json::NodeId id);
std::expected<Alignment, json::Error> read_alignment(const json::Document& doc, json::NodeId id);
std::expected<ListKind, json::Error> read_list_kind(const json::Document& doc, json::NodeId id);

// `v` times `factor`, rounded half away from zero, held within 0..2^32-1.
std::uint32_t scaled_count(double v, double factor);

}  // namespace edit
