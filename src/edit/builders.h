// edit builders: the tree operations with which a plan's edits change a
// paragraph's runs (text, formatting, splitting), place and remove comment
// markup, and build the new paragraphs, tables, numbering and table of
// contents paragraphs. They work in place on one tree, report no errors and
// never write revision markup themselves.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "edit/values.h"
#include "inspect/opened.h"
#include "inspect/project.h"
#include "xmllinq/dom.h"

namespace edit {

// The element's only content becomes the text, with xml:space="preserve".
void set_text(xmllinq::Dom& dom, xmllinq::NodeId element, std::string_view text);

// Writes text into a w:t; the tabs and line feeds of text[from, to) become
// w:tab and w:br siblings with the pieces between them in new w:t elements.
void write_text_new_in(xmllinq::Dom& dom, xmllinq::NodeId t, std::string_view text, std::size_t from,
                       std::size_t to);

// Splits the segment's run in two at a byte position strictly inside a text
// segment; does nothing otherwise.
void split_run_at(xmllinq::Dom& dom, const inspect::Segment& segment, std::size_t position);

// The piece an insertion at position joins: with join_previous the last
// piece that holds the position or ends there, else the first starting
// there; without, the first piece holding it, else the last ending there.
// Nothing when no piece touches the position.
const inspect::Segment* insertion_segment(const std::vector<inspect::Segment>& segments, std::size_t position,
                                          bool join_previous);

// Replaces [start, end) of the paragraph's text by text (an insertion when
// start equals end; join_previous picks the piece that ends at the point).
void apply_text_edit(xmllinq::Dom& dom, const std::vector<inspect::Segment>& segments, std::size_t start,
                     std::size_t end, std::string_view text, bool join_previous);

// Attaches a detached child to a w:rPr at its schema position.
void insert_rpr_child(xmllinq::Dom& dom, xmllinq::NodeId rpr, xmllinq::NodeId child);
// Attaches a detached child to a w:pPr at its schema position.
xmllinq::NodeId insert_ppr_child(xmllinq::Dom& dom, xmllinq::NodeId ppr, xmllinq::NodeId child);

// Writes every present field of the format into the w:rPr.
void apply_run_format(xmllinq::Dom& dom, xmllinq::NodeId rpr, const RunFormat& format);

// Applies the format to exactly the runs of [start, end) of the paragraph.
void format_range(xmllinq::Dom& dom, xmllinq::NodeId paragraph, std::size_t start, std::size_t end,
                  const RunFormat& format);

// Places start and end around the runs of [start, end); false when nothing
// was placed.
bool wrap_range(xmllinq::Dom& dom, xmllinq::NodeId paragraph, std::size_t start, std::size_t end,
                xmllinq::NodeId start_node, xmllinq::NodeId end_node);

// A new detached w:{local} with w:id.
xmllinq::NodeId comment_marker(xmllinq::Dom& dom, std::string_view local, std::string_view id);
// A new detached w:r holding only w:commentReference with w:id.
xmllinq::NodeId comment_reference_run(xmllinq::Dom& dom, std::string_view id);

// The comment's range markers around [start, end) of the paragraph and its
// reference run after them (all three at the paragraph's end when the range
// cannot be wrapped).
void anchor_comment(xmllinq::Dom& dom, xmllinq::NodeId paragraph, std::size_t start, std::size_t end,
                    std::uint32_t id);
// The comment over the whole text of first..last.
void anchor_span(xmllinq::Dom& dom, xmllinq::NodeId first, xmllinq::NodeId last, std::uint32_t id);
// A reply's markers beside its parent's, found below the roots.
void place_reply_markers(xmllinq::Dom& dom, const std::vector<xmllinq::NodeId>& roots, std::uint32_t parent,
                         std::uint32_t reply);
// Removes the markers and references of the ids below the roots, with runs
// left holding nothing but w:rPr.
void remove_comment_markers(xmllinq::Dom& dom, const std::vector<xmllinq::NodeId>& roots,
                            const std::vector<std::string>& ids);

// A detached w:p like the model: its properties (no section, property change
// or mark properties), the style when given, one run per non-empty spec on
// the model's dominant run properties.
xmllinq::NodeId build_paragraph(xmllinq::Dom& dom, xmllinq::NodeId model, const std::vector<RunSpec>& runs,
                                const std::optional<std::string>& style);

// Sets style, alignment and spacing of a paragraph's properties.
void format_paragraph(xmllinq::Dom& dom, xmllinq::NodeId paragraph, const std::optional<std::string>& style,
                      std::optional<Alignment> alignment, std::optional<std::uint32_t> line,
                      std::optional<std::uint32_t> before, std::optional<std::uint32_t> after);

// The detached paragraphs of a table of contents: the title (when given)
// and the empty TOC field.
std::vector<xmllinq::NodeId> toc_paragraphs(xmllinq::Dom& dom, const std::optional<std::string>& title,
                                            std::uint8_t levels);

namespace structural {

// A detached w:tbl of the rows, its cell paragraphs built from the anchor.
xmllinq::NodeId build_table(xmllinq::Dom& dom, xmllinq::NodeId anchor,
                            const std::vector<std::vector<std::string>>& rows, bool header_row,
                            const std::vector<std::uint32_t>& widths, std::string_view style);

// Empty paragraphs after a table no paragraph follows and before one that
// follows a table.
void separate(xmllinq::Dom& dom, xmllinq::NodeId table);

// (next free w:abstractNumId, next free w:numId) of the numbering part.
std::pair<std::uint32_t, std::uint32_t> next_numbering_ids(const inspect::Opened& opened);

// Puts the paragraph into the list; true when it also gave it the style.
bool number_paragraph(xmllinq::Dom& dom, xmllinq::NodeId paragraph, std::uint32_t level, std::string_view num_id,
                      std::string_view style);

// The built-in w:style of the id parsed into the tree, detached.
std::optional<xmllinq::NodeId> definition(xmllinq::Dom& dom, std::string_view style_id);

// (w:type, w:styleId) of the default styles among the styles root's children.
std::vector<std::pair<std::string, std::string>> with_definitions(const xmllinq::Dom& dom, xmllinq::NodeId root);

}  // namespace structural

}  // namespace edit
