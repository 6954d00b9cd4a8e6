// Page chrome: the header and footer sets of the document's sections with
// their inheritance and the per-page choice (title page, even and odd
// pages), the comment balloons beside a scaled page and the comment listing
// pages after the last page. Painting headers, footers and the footnote
// area runs inside the page layout, which calls `pick_part`.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "convert/comments.h"
#include "convert/font/fonts.h"
#include "convert/pdf/display_list.h"
#include "convert/section.h"
#include "convert/styles.h"
#include "convert/walk/blocks.h"
#include "opc/package.h"
#include "xmllinq/dom.h"

namespace convert {

// The text watermark of a header: drawn once per page, centred on the
// body, rotated, half transparent, under everything else.
struct Watermark {
  std::string text;
  float size_pt = 36;
  Rgb color{0.7529f, 0.7529f, 0.7529f};
  float rotation_deg = 315;
  bool operator==(const Watermark&) const = default;
};

// One built header or footer part: its blocks (fields left for layout) and
// its watermark.
struct ChromePart {
  std::vector<Block> blocks;
  std::optional<Watermark> watermark;
};

// The watermark of a header or footer part's tree: the element marked as
// one (a watermark gallery content control, a drawing or VML shape named as
// a watermark) gives its first non-blank text (a w:t, else a text path's
// string) with the run's size and colour, and its rotation; nothing else.
std::optional<Watermark> part_watermark(const xmllinq::Dom& dom, xmllinq::NodeId root);

// The watermark operation of a page: Calibri bold, centred on the body of
// a page of that geometry.
pdf::Op watermark_op(const font::Fonts& fonts, const Watermark& mark, const SectionGeom& geom);

// One page-border edge.
// `art`: a border art, whose pictures are not drawn: a row of small
// shapes (squares, or diamonds for the diamond arts) of the art's width
// stands for them.
enum class EdgeStyle : std::uint8_t { single, dbl, dotted, dashed, thin_thick, art };
struct PageEdge {
  BorderEdge edge;
  float space = 0;  // from the text or the page edge, points
  EdgeStyle style = EdgeStyle::single;
  bool diamonds = false;  // an art's shapes are diamonds
};

// The page borders of a section (w:pgBorders).
struct PageBorders {
  std::optional<PageEdge> top, left, bottom, right;
  std::uint8_t display = 0;  // 0 all pages, 1 first page only, 2 all but the first
  bool from_page = false;    // offsetFrom="page"
  bool front = true;         // zOrder front: painted above the body
};

// The filled rectangles of one border edge from (x1, y1) to (x2, y2),
// horizontal or vertical, cut to the page's extent (0 to `extent` along
// the edge): single, double, dotted, dashed or thin-thick.
std::vector<pdf::Op> border_edge(const PageEdge& edge, float x1, float y1, float x2, float y2, float page_width,
                                 float page_height);

// The operations of a section's page borders on a page of that geometry.
std::vector<pdf::Op> page_border_ops(const PageBorders& borders, const SectionGeom& geom, bool first_of_section);

// Which of a section's header or footer parts a page shows.
enum class HfKind : std::uint8_t { odd = 0, first = 1, even = 2 };

// The header and footer parts of one section, its own references over the
// previous section's (a kind the section does not name is inherited).
struct SectionChrome {
  std::array<std::shared_ptr<const ChromePart>, 3> headers;  // by HfKind
  std::array<std::shared_ptr<const ChromePart>, 3> footers;
  bool title_page = false;  // w:titlePg: the first page shows the first-page parts
  std::optional<PageBorders> borders;
};

// The chrome of a document: one set per section, in order.
struct HfChrome {
  std::vector<SectionChrome> sections;
  bool even_and_odd = false;  // settings w:evenAndOddHeaders
};

// Builds the chrome of every live section of the body: each header and
// footer reference resolved through the main part's relationships and
// walked as blocks. A missing part gives an empty part. Never fails.
HfChrome document_hf(const opc::PartFs& fs, std::string_view main_part, const xmllinq::Dom& dom,
                     xmllinq::NodeId body, const StyleSheet& styles);

// The kind a page shows: the first page of a section with a title page
// shows the first-page parts; with even and odd headers, even page numbers
// show the even parts; every other page the odd (default) ones.
HfKind page_kind(bool title_page, bool first_of_section, bool even_and_odd, std::uint32_t page_number);

// The fill of a comment balloon for its author's colour: Word's own tint
// of each of its ten author colours, else the colour 84 % of the way to white.
Rgb balloon_tint(Rgb author);

// The text a balloon shows: "Commented [" initials label "]: " text.
std::string balloon_text(const CommentRec& comment);

// The comments that may show when changes are drawn in Word's style: a
// comment whose reference mark stands in the body and none of whose range
// ends (nor those of the comments it answers, through the whole reply
// chain) stands outside a paragraph or before anything shown in its
// paragraph. Nothing (no restriction) in the other revision styles.
std::optional<std::set<std::string>> word_balloon_comments(const opc::PartFs& fs, const xmllinq::Dom& dom,
                                                           xmllinq::NodeId body);

// Whether every page needs a comment pane: with a balloon set, when it is
// not empty; without one, when the main part's text holds a comment
// reference; in either case also when it holds a cell insertion or
// deletion.
bool document_has_balloons(const opc::PartFs& fs, std::string_view main_part,
                           const std::optional<std::set<std::string>>& balloons);

// Paints the comments of each page that has a comment pane (and is not laid
// out turned) as balloons in the pane: each comment a box with rounded
// corners from its anchor's top down, stacked without overlapping in order
// of their anchors, its label and text in the BalloonText style's size,
// brackets round the commented text and a dashed connector to the box.
void paint_comment_balloons(const font::Fonts& fonts, const StyleSheet& styles,
                            const std::map<std::string, CommentRec>& comments, std::vector<pdf::Page>& pages);

// The outline of a box with rounded corners: four quarter arcs of five
// points each, from the bottom left corner counterclockwise.
std::vector<pdf::Point> rounded_box(float left, float bottom, float right, float top, float radius);

// Takes the comment notes out of the pages and appends pages listing them
// after the last page: a page headed "Comments", then per comment its mark,
// "author, page n" (with " (resolved)" when done) and its text, in the
// document's default run look at 10 pt.
void list_comments_at_end(const font::Fonts& fonts, const StyleSheet& styles,
                          const std::map<std::string, CommentRec>& comments, std::vector<pdf::Page>& pages);

}  // namespace convert
