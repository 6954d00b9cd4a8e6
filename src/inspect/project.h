// Paragraph projection: one w:p reduced to the plain text a reader sees, with
// an exact byte map back to its runs and text elements, its formatting
// stretches and the kinds of content the text cannot show; the paragraph
// records reports show, and the paragraph selection of a story.
//
// Offsets: segments and field marks count UTF-8 bytes of the projected text;
// spans (and so the "runs" of a paragraph record) count characters (Unicode
// scalar values). Projecting never fails: content outside the walk tables is
// reported through `limitations`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "util/range_markers.h"
#include "xmllinq/dom.h"

namespace inspect {

// What a segment of projected text stands for.
enum class SegmentKind {
  Text,       // the whole text of one w:t
  Synthetic,  // one character made for an element (tab, break, hyphen, symbol)
};

// One piece of projected text. Segments cover the text exactly once, in
// order; a segment may be empty (an empty w:t).
struct Segment {
  std::size_t start = 0;  // first byte in the projected text
  std::size_t end = 0;    // one past the last byte
  SegmentKind kind = SegmentKind::Text;
  xmllinq::NodeId node;  // the w:t, or the element the character stands for
  xmllinq::NodeId run;   // the w:r holding that element
  // The run stands directly in the paragraph (no hyperlink, insertion,
  // content control or other container between) and no complex field was
  // open when the element was met: the places an edit may split a run.
  bool top_level = false;
};

// The direct formatting of one run (character and paragraph styles are not
// consulted).
struct Format {
  bool bold = false;
  bool italic = false;
  bool underline = false;
  std::optional<std::string> highlight;  // w:highlight/@w:val as written, not "none"
  bool operator==(const Format&) const = default;
};

// The formatting of one run that produced text, in bytes of the projected text.
struct FormatEntry {
  std::size_t start = 0;
  std::size_t end = 0;
  Format format;
};

// One formatting stretch, in characters of the projected text.
struct Span {
  std::size_t start = 0;
  std::size_t end = 0;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  std::optional<std::string> highlight;
  bool operator==(const Span&) const = default;
};

// One projected paragraph.
struct Projection {
  std::string text;
  std::vector<Segment> segments;
  std::vector<Span> spans;
  // For every w:fldChar met (begin, separate, end alike), the byte length of
  // the text at that moment.
  std::vector<std::size_t> field_marks;
  // For every footnote or endnote reference, the byte length of the text
  // at that moment (the reference shows no character).
  std::vector<std::size_t> note_marks;
  // Kinds of content the text does not show, sorted by bytes, each once:
  // revision, hyperlink, field, content_control, alternate_content, drawing,
  // text_box_omitted, column_break, sym, note_reference, unknown:{local}.
  std::set<std::string> limitations;
  bool page_break = false;  // a w:br w:type="page" stands in a run
};

// A projected paragraph as reports show it (field names are JSON keys).
struct Paragraph {
  std::size_t index = 0;  // position in the node list projected
  std::string id;         // "{story}:p:{index}"
  std::string text;
  std::optional<std::string> style;  // w:pPr/w:pStyle/@w:val as written
  bool numbered = false;             // w:pPr has a w:numPr child
  bool in_table = false;             // some ancestor is a w:tc
  bool page_break = false;
  std::vector<Span> runs;
  std::vector<std::string> limitations;  // sorted
};

// One non-body story: a header, footer, footnotes or endnotes part. The body
// is never a Story; its paragraph records carry the story id "body".
struct Story {
  std::string id;    // the part's file name without ".xml"
  std::string kind;  // "header", "footer", "footnotes" or "endnotes"
  std::string part;  // package-relative part name
  std::vector<Paragraph> paragraphs;
};

// What the container walk does with a child element in the main namespace.
enum class ContainerAction {
  Run,           // w:r: the run step
  Ignore,        // properties and range marks
  SkipRevision,  // w:del, w:moveFrom: "revision", content not projected
  WalkRevision,  // w:ins, w:moveTo: "revision", walked as a nested container
  Hyperlink,     // "hyperlink", walked
  SimpleField,   // w:fldSimple: "field", walked (its shown result)
  WalkPlain,     // smartTag, customXml, dir, bdo: walked, no kind
  ContentControl,  // w:sdt: "content_control", its first w:sdtContent walked
};

// What the run step does with a run child in the main namespace.
enum class RunAction {
  Text,           // w:t: its text, a Text segment
  Tab,            // w:tab, w:ptab: U+0009
  CarriageReturn, // w:cr: U+000A
  Break,          // w:br: page break flag, column break kind, or U+000A
  NoBreakHyphen,  // U+2011
  SoftHyphen,     // U+00AD
  Symbol,         // w:sym: "sym" and U+FFFC
  Drawing,        // w:drawing, w:pict, w:object: "drawing" (+ "text_box_omitted")
  FieldChar,      // w:fldChar: "field", a field mark, depth change
  NoteReference,  // "note_reference"
  Ignore,         // properties, deleted and instruction text, marks
};

template <typename Action>
struct WalkRule {
  std::string_view local;
  Action action;
};

// The range markers the container walk passes over as Ignore rows would; the
// custom XML ranges of tracked changes are not among them.
inline constexpr std::uint8_t IGNORED_MARKERS = util::range_markers::BOOKMARK | util::range_markers::COMMENT |
                                                util::range_markers::MOVE | util::range_markers::PERMISSION |
                                                util::range_markers::PROOFING;

// The container walk table, sorted by local name (byte order). A main-namespace
// child neither listed nor one of IGNORED_MARKERS adds "unknown:{local}".
inline constexpr WalkRule<ContainerAction> CONTAINER_RULES[] = {
    {"bdo", ContainerAction::WalkPlain},
    {"customXml", ContainerAction::WalkPlain},
    {"del", ContainerAction::SkipRevision},
    {"dir", ContainerAction::WalkPlain},
    {"fldSimple", ContainerAction::SimpleField},
    {"hyperlink", ContainerAction::Hyperlink},
    {"ins", ContainerAction::WalkRevision},
    {"moveFrom", ContainerAction::SkipRevision},
    {"moveTo", ContainerAction::WalkRevision},
    {"pPr", ContainerAction::Ignore},
    {"r", ContainerAction::Run},
    {"sdt", ContainerAction::ContentControl},
    {"smartTag", ContainerAction::WalkPlain},
};

// The run step table, sorted by local name (byte order). A main-namespace run
// child not listed adds "unknown:{local}".
inline constexpr WalkRule<RunAction> RUN_RULES[] = {
    {"annotationRef", RunAction::Ignore},
    {"br", RunAction::Break},
    {"commentReference", RunAction::Ignore},
    {"continuationSeparator", RunAction::Ignore},
    {"cr", RunAction::CarriageReturn},
    {"dayLong", RunAction::Ignore},
    {"dayShort", RunAction::Ignore},
    {"delInstrText", RunAction::Ignore},
    {"delText", RunAction::Ignore},
    {"drawing", RunAction::Drawing},
    {"endnoteRef", RunAction::Ignore},
    {"endnoteReference", RunAction::NoteReference},
    {"fldChar", RunAction::FieldChar},
    {"footnoteRef", RunAction::Ignore},
    {"footnoteReference", RunAction::NoteReference},
    {"instrText", RunAction::Ignore},
    {"lastRenderedPageBreak", RunAction::Ignore},
    {"monthLong", RunAction::Ignore},
    {"monthShort", RunAction::Ignore},
    {"noBreakHyphen", RunAction::NoBreakHyphen},
    {"object", RunAction::Drawing},
    {"pgNum", RunAction::Ignore},
    {"pict", RunAction::Drawing},
    {"ptab", RunAction::Tab},
    {"rPr", RunAction::Ignore},
    {"separator", RunAction::Ignore},
    {"softHyphen", RunAction::SoftHyphen},
    {"sym", RunAction::Symbol},
    {"t", RunAction::Text},
    {"tab", RunAction::Tab},
    {"yearLong", RunAction::Ignore},
    {"yearShort", RunAction::Ignore},
};

// The projection of paragraph p (a w:p) in the tree's current state.
Projection project_paragraph(const xmllinq::Dom& dom, xmllinq::NodeId p);

// Walks the child elements of container (the paragraph or an inline
// container) with the projection rules, appending to proj and formats.
// field_depth is shared by the whole paragraph walk. Nested containers are
// walked with an explicit stack (no recursion per nesting level).
void walk_container(const xmllinq::Dom& dom, xmllinq::NodeId container, bool top_level,
                    std::size_t& field_depth, Projection& proj, std::vector<FormatEntry>& formats);

// The direct formatting of a w:r from its first w:rPr child.
Format run_format(const xmllinq::Dom& dom, xmllinq::NodeId run);

// Merges touching entries of equal formatting and converts byte offsets of
// text to character offsets.
std::vector<Span> merge_spans(std::string_view text, const std::vector<FormatEntry>& formats);

// Every w:p under root in document order (nested ones included) except those
// with a w:txbxContent ancestor.
std::vector<xmllinq::NodeId> body_paragraph_nodes(const xmllinq::Dom& dom, xmllinq::NodeId root);

// As body_paragraph_nodes, leaving out the paragraphs of footnotes and
// endnotes of type separator, continuationSeparator or continuationNotice.
std::vector<xmllinq::NodeId> story_paragraph_nodes(const xmllinq::Dom& dom, xmllinq::NodeId root);

// The records of the listed paragraphs, numbered from 0 in list order, with
// ids "{story_id}:p:{n}".
std::vector<Paragraph> paragraphs_of(const xmllinq::Dom& dom, std::vector<xmllinq::NodeId> nodes,
                                     std::string_view story_id);

}  // namespace inspect
