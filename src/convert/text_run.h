// One styled piece of paragraph text as the body walk hands it to layout.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "convert/revisions.h"
#include "convert/styles.h"

namespace convert {

// A field whose result is written after the walk or by layout: the page
// number, the page count, the page of a bookmark, the page count of the
// section, a bookmark's text, the document's word count.
// style_ref: a header's or footer's STYLEREF, settled per page (its stored
// result shows when nothing on the page or before it has the style).
enum class FieldKind : std::uint8_t { page, num_pages, page_ref, section_pages, ref, num_words, style_ref };

// A run of text with its resolved style and marks.
struct TextRun {
  std::string text;
  RunStyle style;
  std::optional<RevKind> rev;  // the tracked change the text belongs to
  bool is_list_label = false;  // the paragraph's list label
  bool revised = false;        // drawn with a revision look
  bool manual_break = false;   // a line break ends the line after this run
  std::optional<FieldKind> field;  // layout writes the result
  std::string field_arg;           // the bookmark of a page or text reference
  std::uint32_t field_group = 0;   // the runs of one result share a number from 1
  bool ref_copies_text = false;    // a text reference shows the bookmark's text
  std::optional<std::string> endnote_id;   // an endnote reference or an endnote's own mark
  std::optional<std::string> footnote_id;  // a footnote reference
  std::optional<bool> checkbox;            // a form check box (checked or not) drawn in the run's place
  // A positional tab (w:ptab): its kind and leader, `pos` the share of its
  // area's width it stops at (0 left, 0.5 centre, 1 right); the area is the
  // column, or the room between the indents.
  std::optional<TabStop> ptab;
  bool ptab_from_indent = false;
  bool math_italic = false;  // math letters, drawn as the math face's italic letters when it has them
  // An inline picture standing in the run's place, before its text: 1 +
  // its index in the paragraph's images (0: none). While the body is walked,
  // `picture_source` holds 1 + the node index of the drawing instead.
  std::uint32_t picture = 0;
  std::uint32_t picture_source = 0;
  // A ruby reading set above the run: its text and size in points.
  std::optional<std::pair<std::string, float>> ruby;
  // A small-capital piece of lower-case letters: its text holds their
  // capitals, and the page's text layer gives them in lower case again.
  bool small_caps_lower = false;
  // The id of the run's character style (w:rStyle naming a style of the
  // sheet), for style references to it; empty without one.
  std::string char_style;
  // The face that inks this piece of a run whose own face lacks its
  // characters (a font::FaceRef value); nothing: the run's own face.
  std::optional<std::uint32_t> ink_face;
  // Room set before this piece of a run that layout cut into East Asian
  // and other pieces, when it follows its neighbour on the same line.
  float script_gap = 0;
  // A copy of the run with its text replaced; style, marks and flags kept.
  TextRun with_text(std::string_view new_text) const;
};

}  // namespace convert
