/*
 * Works out what stands around and beside a document's text: headers, footers, watermarks, page
 * borders and comments. document_hf walks the sections in order, each starting from the one
 * before, and takes its parts from a PartCache that walks a part once and finds its watermark.
 * page_kind, page_border_ops and watermark_op then answer for a single page or section geometry,
 * in PDF coordinates with y growing upwards. Comments take two paths, both reading the notes held
 * in pages: paint_comment_balloons appends operations to those pages, while list_comments_at_end
 * moves the notes out and adds pages after the last. Balloons painted after that listing would
 * find no notes.
 */
#include "convert/chrome/chrome.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <limits>
#include <utility>

#include "convert/font/paint.h"
#include "convert/numbering.h"
#include "convert/pdf/writer.h"
#include "convert/revisions.h"
#include "convert/section.h"
#include "convert/settings.h"
#include "convert/theme.h"
#include "convert/undrawn.h"
#include "convert/table/borders.h"
#include "convert/units.h"
#include "convert/text.h"
#include "convert/xml_access.h"
#include "namespaces.h"
#include "util/utf8.h"
#include "xmllinq/parse.h"
#include "convert/walk/alternate.h"

namespace convert {
namespace {

using xmllinq::Dom;
using xmllinq::NodeId;

using namespaces::is_w;

// The part a relationship of the main part names, built once per target.
struct PartCache {
  // References, so the package and the style sheet must outlive the cache.
  const opc::PartFs& fs;
  std::string main;
  const StyleSheet& styles;
  // Keyed by "h:" or "f:" and the resolved target, or by "generated" for the made-up header. Parts
  // that could not be read are kept too, as empty ones, so they are not tried again.
  std::map<std::string, std::shared_ptr<const ChromePart>> built;
  std::uint32_t field_groups = 0;

  // A document with a page background: Word gives each header one more
  // (empty) paragraph, and a section without a default header a header of
  // two empty paragraphs.
  bool background = false;

  // Never returns null. An id that is unknown or external leaves the target empty and yields a
  // part without blocks, which still replaces the inherited part in document_hf. Two ids that name
  // the same target share one part.
  std::shared_ptr<const ChromePart> get(std::string_view rel_id, bool header) {
    std::string target;
    if (const opc::PartRels* rels = fs.read_rels_for(main))
      for (const opc::Rel& r : rels->rels)
        if (r.id == rel_id && !r.external()) target = opc::resolve_rel_target(main, r.target);
    // The kind belongs in the key because with a background a header's text gets one more
    // paragraph and a footer's does not.
    const std::string key = (header ? "h:" : "f:") + target;
    if (auto it = built.find(key); it != built.end()) return it->second;
    std::optional<std::string> text;
    if (!target.empty()) text = fs.part_string(target);
    // The paragraph goes in before parsing, ahead of the last closing tag, so the walk meets it as
    // the header's last child. A text without that literal tag stays as it is.
    if (text && header && background)
      if (auto end = text->rfind("</w:hdr>"); end != std::string::npos) text->insert(end, "<w:p/>");
    auto part = build(target, text);
    built.emplace(key, part);
    return part;
  }

  // The header that document_hf puts in where a background is set and no default header is in
  // force. The main part's name is passed as the target because build parses nothing for an empty
  // one.
  std::shared_ptr<const ChromePart> generated_header() {
    const std::string key = "generated";
    if (auto it = built.find(key); it != built.end()) return it->second;
    // Without a Header style the paragraph states its own spacing, single line height (240) and
    // nothing after, so the document's default spacing does not make it taller.
    const std::string ppr = styles.named("Header") ? "<w:pStyle w:val=\"Header\"/>"
                                                   : "<w:spacing w:after=\"0\" w:line=\"240\" w:lineRule=\"auto\"/>";
    auto part = build(main, "<w:hdr xmlns:w=\"" + std::string(namespaces::W::URI) + "\"><w:p><w:pPr>" + ppr +
                                "</w:pPr></w:p><w:p/></w:hdr>");
    built.emplace(key, part);
    return part;
  }

  // A missing target or text gives a part with no blocks and no watermark. Of the parsed document
  // only the first element is walked; the loop stops after it.
  std::shared_ptr<const ChromePart> build(const std::string& target, const std::optional<std::string>& text) {
    auto part = std::make_shared<ChromePart>();
    if (!target.empty())
      if (text) {
        Dom dom;
        const NodeId doc = xmllinq::parse::parse_xdocument(dom, *text);
        settle_alternate_content(dom, doc, *text);
        for (NodeId root : dom.children(doc)) {
          if (!dom.is_element(root)) continue;
          // Loaded anew for each part, so whatever the walk changes in it does not carry over into
          // another part.
          Numbering numbering = load_numbering(fs);
          AuthorColors colors;
          // The context points at `colors` and at the members of this cache, so it must not be
          // kept beyond this block.
          WalkCtx ctx;
          ctx.package = &fs;
          ctx.part = target;
          ctx.styles = &styles;
          ctx.colors = &colors;
          ctx.chrome = true;
          ctx.field_groups = field_groups;  // result groups stay apart across parts
          walk_container(ctx, dom, root, numbering, part->blocks);
          field_groups = ctx.field_groups;
          part->watermark = part_watermark(dom, root);
          break;
        }
        // Page marks mean nothing in a header or footer.
        std::erase_if(part->blocks, [](const Block& b) {
          // Erased before the framed paragraphs are looked at, so that the block at i + 1 below is
          // the next paragraph or table and not a mark in between.
          return !std::holds_alternative<ParagraphBlock>(b.v) && !std::holds_alternative<TableBlock>(b.v);
        });
        // A paragraph framed at the right or centre of the margins stands
        // on the next paragraph's first line (Word's framed page number).
        for (std::size_t i = 0; i < part->blocks.size(); ++i)
          if (auto* p = std::get_if<ParagraphBlock>(&part->blocks[i].v); p && p->frame_align) {
            // A frame_align of 2 means the right, any other non-zero value the centre. The indents
            // go to zero because they would shift the aligned text away from the margins.
            p->style.align = p->frame_align == 2 ? Align::end : Align::center;
            p->style.indent_left = p->style.indent_right = p->style.first_line = 0;
            // Only a following paragraph has a first line to stand on. Before a table, or as the
            // last block, the framed paragraph keeps a line of its own.
            p->overlay = i + 1 < part->blocks.size() && std::holds_alternative<ParagraphBlock>(part->blocks[i + 1].v);
          }
        // The watermark's own shape is drawn as the watermark, so the
        // part's shapes and boxes are not drawn beside it.
        if (part->watermark)
          for (Block& b : part->blocks)
            if (auto* p = std::get_if<ParagraphBlock>(&b.v)) p->text_boxes.clear();
      }
    return part;
  }
};

pdf::Text text_op(const font::Fonts& fonts, font::FaceRef face, std::string text, float size, float x, float y,
                  pdf::Rgb color = {}) {
  pdf::Text t;
  const font::Face& f = fonts.get(face);
  // Shaped before the text is moved into the operation below; after the move there would be
  // nothing left to shape.
  for (const auto& g : f.shape_kern(text, false, size)) t.glyphs.push_back(g.glyph);
  t.text = std::move(text);
  t.face = face;
  t.size = size;
  t.x = x;
  t.y = y;
  t.color = color;
  return t;
}

// Uses the same shaping call as text_op, so a width measured here matches the glyphs drawn there.
// Kerning between two texts measured apart is not counted.
float text_width(const font::Fonts& fonts, font::FaceRef face, std::string_view text, float size) {
  float w = 0;
  for (const auto& g : fonts.get(face).shape_kern(text, false, size)) w += g.advance;
  return w;
}

// A line of text in `face` (that of Calibri, bold or not), the stretches
// it has no glyphs for drawn in the face that inks them, one operation a
// stretch.
void push_inked(std::vector<pdf::Op>& ops, const font::Fonts& fonts, font::FaceRef face, bool bold,
                const std::string& text, float size, float x, float y, pdf::Rgb color = {}) {
  RunStyle style;
  style.bold = bold;
  const std::vector<InkPiece> pieces = ink_pieces(fonts, style, text, face, style.family);
  if (pieces.empty()) {
    ops.push_back(text_op(fonts, face, text, size, x, y, color));
    return;
  }
  for (const InkPiece& piece : pieces) {
    // A piece without a face of its own stays in `face`. The pen then moves by the width in the
    // face really used, so the next stretch starts where this one ends.
    const font::FaceRef f = piece.face.value_or(face);
    ops.push_back(text_op(fonts, f, std::string(piece.text), size, x, y, color));
    x += text_width(fonts, f, piece.text, size);
  }
}

// The line styles of a border edge; every other value names a border art,
// a picture repeated along the edge.
bool is_line_style(std::string_view val) {
  // Tested last in read_page_borders, after the styles with a drawing of their own. A listed name
  // that gets that far, such as "wave" or "triple", keeps the edge's default style. Names must
  // match whole and in the same case.
  static constexpr std::string_view LINES[] = {
      "single", "thick", "double", "dotted", "dashed", "dotDash", "dotDotDash", "triple",
      "thinThickSmallGap", "thickThinSmallGap", "thinThickThinSmallGap", "thinThickMediumGap",
      "thickThinMediumGap", "thinThickThinMediumGap", "thinThickLargeGap", "thickThinLargeGap",
      "thinThickThinLargeGap", "wave", "doubleWave", "dashSmallGap", "dashDotStroked", "threeDEmboss",
      "threeDEngrave", "outset", "inset", "none", "nil"};
  return std::find(std::begin(LINES), std::end(LINES), val) != std::end(LINES);
}

// Gives nothing when the section has no pgBorders or when no side of it yields an edge. With
// several pgBorders, or several elements for one side, the last one counts.
std::optional<PageBorders> read_page_borders(const Dom& dom, NodeId sect) {
  std::optional<NodeId> pg;
  for (NodeId c : dom.children(sect))
    if (is_w(dom, c, "pgBorders")) pg = c;
  if (!pg) return std::nullopt;
  PageBorders b;
  // 1 shows the borders on a section's first page only, 2 on its other pages only, 0 on both;
  // page_border_ops tests these values.
  b.display = attr_any(dom, *pg, "display").value_or("") == "firstPage" ? 1
              : attr_any(dom, *pg, "display").value_or("") == "notFirstPage" ? 2 : 0;
  b.from_page = attr_any(dom, *pg, "offsetFrom").value_or("") == "page";
  b.front = attr_any(dom, *pg, "zOrder").value_or("front") != "back";
  // A side that is absent and one whose edge parse_border_edge turns down come out the same, as no
  // edge.
  auto side = [&](std::string_view name) -> std::optional<PageEdge> {
    std::optional<NodeId> el;
    for (NodeId c : dom.children(*pg))
      if (is_w(dom, c, name)) el = c;
    if (!el) return std::nullopt;
    auto edge = parse_border_edge(dom, *el);
    if (!edge) return std::nullopt;
    PageEdge e;
    e.edge = *edge;
    // The order of the tests matters only for the last one. The prefixes also catch longer names:
    // "dashDotStroked" is drawn dashed and "thinThickThinSmallGap" as thin_thick, while "dotDash"
    // matches none of them and stays a plain line.
    const std::string_view val = w_val(dom, *el).value_or("single");
    if (val == "double") {
      e.style = EdgeStyle::dbl;
      // The width covers both lines and the gap between them. border_edge draws two lines of this
      // third, centred one third to each side: a 3 pt edge becomes two 1 pt lines with 1 pt
      // between, 3 pt in all.
      e.edge.width /= 3;
    } else if (val == "dotted") {
      e.style = EdgeStyle::dotted;
    } else if (val.starts_with("dash")) {
      e.style = EdgeStyle::dashed;
    } else if (val.starts_with("thinThick") || val.starts_with("thickThin")) {
      e.style = EdgeStyle::thin_thick;
    } else if (!is_line_style(val)) {
      // An art's w:sz counts whole points (1 to 31); its pictures are not
      // drawn, a row of shapes of the art's width and colour stands for
      // them.
      e.style = EdgeStyle::art;
      // Leaves out the first letter so that a name with "diamond" or "Diamond" in it matches.
      // border_edge then draws diamonds instead of squares.
      e.diamonds = val.find("iamond") != std::string_view::npos;
      // 12 stands in when the size is missing or not a finite number. The result replaces the
      // width parse_border_edge read, which uses another unit for line borders.
      float sz = 12;
      if (auto v = attr_any(dom, *el, "sz"))
        if (auto n = parse_float(*v); n && std::isfinite(*n)) sz = *n;
      e.edge.width = std::clamp(sz, 1.0f, 31.0f);
      // An art without a colour of its own ("auto") shows its pictures'
      // colours: a grey line stands for them rather than a black band.
      if (!hex_rgb(attr_any(dom, *el, "color").value_or(""))) e.edge.color = Rgb{0.5f, 0.5f, 0.5f};
      note_undrawn("page border art " + std::string(val.substr(0, 64)));
    }
    // Held within 0 to 31 points. page_border_ops measures it from the sheet's edge or from the
    // margin, depending on from_page.
    if (auto sp = attr_any(dom, *el, "space"))
      if (auto v = parse_float(*sp)) e.space = std::clamp(*v, 0.0f, 31.0f);
    return e;
  };
  b.top = side("top");
  b.left = side("left");
  b.bottom = side("bottom");
  b.right = side("right");
  if (!b.top && !b.left && !b.bottom && !b.right) return std::nullopt;
  return b;
}

// For initials "AB" and label "3" this is "[AB3]". The balloons and the closing listing both use
// it, so a comment carries the same mark in either.
std::string mark_of(const CommentRec& c) { return "[" + c.initials + c.label + "]"; }

// Case counts, and an absent attribute contains nothing.
bool attr_contains(const Dom& dom, NodeId n, std::string_view attr, std::string_view needle) {
  auto v = attr_any(dom, n, attr);
  return v && v->find(needle) != std::string_view::npos;
}

// The number a text starts with (digits, '-' and '.').
std::optional<float> leading_number(std::string_view text) {
  // From "315;z-index:1" it takes "315" and gives 315. A text starting with another character, a
  // stretch that does not parse and a value beyond a million either way all give nothing.
  std::size_t n = 0;
  while (n < text.size() && (std::isdigit(static_cast<unsigned char>(text[n])) || text[n] == '-' || text[n] == '.')) ++n;
  if (n == 0) return std::nullopt;
  auto v = parse_finite(text.substr(0, n));
  if (!v || std::fabs(*v) > 1e6) return std::nullopt;
  return static_cast<float>(*v);
}

}  // namespace

// Works in three steps: find the element that holds the watermark, take its text with the look of
// that text's run, then read the rotation. Without a holder or without text that is more than
// white space there is no watermark, and build then leaves the part's text boxes alone.
std::optional<Watermark> part_watermark(const Dom& dom, NodeId root) {
  const std::vector<NodeId> all = dom.descendants(root);
  // The element holding the watermark: the gallery control's content, the
  // named drawing, or Word's named VML shape ("PowerPlusWaterMarkObject...").
  std::optional<NodeId> holder;
  // The gallery mark is searched through the whole part before any name is, so it wins over a
  // named shape standing earlier. From the mark the search climbs to the nearest enclosing content
  // control; without one the whole part is the holder.
  for (NodeId n : all)
    if (local_name_is(dom, n, "docPartGallery") && attr_contains(dom, n, "val", "Watermark")) {
      holder = root;
      for (auto up = dom.parent(n); up; up = dom.parent(*up))
        if (local_name_is(dom, *up, "sdt")) {
          holder = child_local(dom, *up, "sdtContent").value_or(*up);
          break;
        }
      break;
    }
  if (!holder)
    for (NodeId n : all) {
      if (local_name_is(dom, n, "docPr") && attr_contains(dom, n, "name", "WaterMark")) {
        // The name sits on a child element beside the drawing's content, so the parent is taken;
        // the text and the rotation are looked for below it.
        holder = dom.parent(n).value_or(root);
        break;
      }
      if (local_name_is(dom, n, "shape") && attr_contains(dom, n, "id", "WaterMark")) {
        holder = n;
        break;
      }
    }
  if (!holder) return std::nullopt;
  const std::vector<NodeId> inside = dom.descendants(*holder);
  Watermark mark;
  // The first text element that is more than white space decides. Its own run supplies size and
  // colour; what the run does not state, or states badly, stays at the Watermark's defaults.
  for (NodeId n : inside) {
    if (!local_name_is(dom, n, "t")) continue;
    std::string text = local_text(dom, n);
    if (trim_unicode_space(text).empty()) continue;
    mark.text = std::move(text);
    if (auto r = dom.parent(n); r && local_name_is(dom, *r, "r"))
      if (auto rpr = child_local(dom, *r, "rPr")) {
        // The value counts half points: 144 gives 72 pt. Zero, negative values and anything above
        // 3276 (1638 pt) are ignored.
        if (auto sz = first_named(dom, *rpr, "sz"))
          if (auto v = w_val(dom, *sz))
            if (auto half = parse_finite(*v); half && *half > 0 && *half <= 3276) mark.size_pt = static_cast<float>(*half / 2);
        if (auto c = first_named(dom, *rpr, "color"))
          if (auto v = w_val(dom, *c))
            if (auto rgb = hex_rgb(*v)) mark.color = *rgb;
      }
    break;
  }
  // Only when no text element had words is the string of a VML text path used. Size and colour
  // then stay at their defaults.
  if (mark.text.empty())
    for (NodeId n : inside)
      if (local_name_is(dom, n, "textpath"))
        if (auto v = attr_any(dom, n, "string"); v && !trim_unicode_space(*v).empty()) {
          mark.text = std::string(*v);
          break;
        }
  if (mark.text.empty()) return std::nullopt;
  // The holder goes in front because a named VML shape is itself the holder, and its own style
  // attribute carries the rotation.
  std::vector<NodeId> scope{*holder};
  scope.insert(scope.end(), inside.begin(), inside.end());
  // The 9 skips "rotation:", so "rotation:315;" gives 315. With several shapes the last readable
  // rotation stands.
  for (NodeId n : scope)
    if (local_name_is(dom, n, "shape"))
      if (auto style = attr_any(dom, n, "style"))
        if (auto at = style->find("rotation:"); at != std::string_view::npos)
          if (auto v = leading_number(style->substr(at + 9))) mark.rotation_deg = *v;
  // This runs second, so a drawing's rotation replaces one read from a VML style. It counts
  // 60000ths of a degree, 18900000 being 315; values beyond a hundred full turns are ignored.
  for (NodeId n : scope)
    if (local_name_is(dom, n, "xfrm"))
      if (auto rot = attr_any(dom, n, "rot"))
        if (auto v = parse_finite(*rot); v && std::fabs(*v) <= 21600000.0 * 100) mark.rotation_deg = static_cast<float>(*v / 60000);
  return mark;
}

// The face is bold Calibri whatever the source names; text, size, colour and rotation come from
// the mark. The position is the centre of the area inside the margins: on a 612 by 792 page with
// margins of 72 it is 306, 396, and unequal margins move it off the sheet's centre.
pdf::Op watermark_op(const font::Fonts& fonts, const Watermark& mark, const SectionGeom& g) {
  pdf::Watermark w;
  w.face = fonts.resolve("Calibri", true, false);
  w.glyphs = fonts.get(w.face).glyphs(mark.text);
  w.text = mark.text;
  w.size = mark.size_pt;
  w.color = pdf::Rgb{mark.color.r, mark.color.g, mark.color.b};
  // Page rotation turns counter-clockwise; the shape's turns clockwise.
  w.rotation = -mark.rotation_deg;
  w.x = g.margin_left + (g.page_width - g.margin_left - g.margin_right) / 2;
  w.y = g.margin_bottom + (g.page_height - g.margin_top - g.margin_bottom) / 2;
  return w;
}

// The sections come out in document order. A header or footer a section does not name is taken
// over from the section before, while the title page setting and the borders are read afresh for
// each one.
HfChrome document_hf(const opc::PartFs& fs, std::string_view main_part, const Dom& dom, NodeId body,
                     const StyleSheet& styles) {
  HfChrome out;
  out.even_and_odd = settings_flag(fs, "evenAndOddHeaders");
  PartCache cache{fs, std::string(main_part), styles, {}, 0};
  // The background is a sibling of the body, so the search climbs to the document element. The
  // flag has to be set before the first part is fetched, because the cache keeps a header as it
  // was built, with or without the extra paragraph.
  for (auto up = dom.parent(body); up; up = dom.parent(*up))
    if (is_w(dom, *up, "document")) {
      for (NodeId c : dom.children(*up))
        if (is_w(dom, c, "background")) cache.background = true;
      break;
    }
  SectionChrome prev;
  for (NodeId sect : live_sect_prs(dom, body)) {
    // Copying the section before is what hands its parts on.
    SectionChrome sc = prev;
    sc.title_page = false;
    // The first reference of a kind and type decides; one without an id
    // leaves the part of the sections before in force.
    std::array<std::array<bool, 3>, 2> seen{};
    for (NodeId c : dom.children(sect)) {
      const bool header = is_w(dom, c, "headerReference");
      if (!header && !is_w(dom, c, "footerReference")) continue;
      const std::string_view type = attr_any(dom, c, "type").value_or("default");
      const HfKind kind = type == "first" ? HfKind::first : type == "even" ? HfKind::even : HfKind::odd;
      // One flag for each of headers and footers, and for each kind within them.
      bool& first = seen[header ? 0 : 1][static_cast<std::size_t>(kind)];
      // The flag is set before the id is looked at, so a reference without an id also shuts out
      // later ones of the same kind.
      if (std::exchange(first, true)) continue;
      auto id = attr_any(dom, c, "id");
      if (!id) continue;
      (header ? sc.headers : sc.footers)[static_cast<std::size_t>(kind)] = cache.get(*id, header);
    }
    // Looked at after the references, so a named or inherited default header goes first. Once
    // filled in, the generated header is inherited by later sections like any other.
    auto& fallback = sc.headers[static_cast<std::size_t>(HfKind::odd)];
    if (!fallback && cache.background) fallback = cache.generated_header();
    for (NodeId c : dom.children(sect))
      if (is_w(dom, c, "titlePg")) sc.title_page = !val_is_false(dom, c);
    sc.borders = read_page_borders(dom, sect);
    // Copied into the list first, and only then moved into `prev` for the next section.
    out.sections.push_back(sc);
    prev = std::move(sc);
  }
  // A body without section properties still gets one section with nothing set, so the list is
  // never empty.
  if (out.sections.empty()) out.sections.emplace_back();
  return out;
}

// Draws one side of a frame as filled shapes. Ends that share their y make a horizontal edge,
// others a vertical one at x1, and the two ends may come in either order. Widths below 0.24 pt are
// drawn at 0.24 pt.
std::vector<pdf::Op> border_edge(const PageEdge& e, float x1, float y1, float x2, float y2, float page_width,
                                 float page_height) {
  std::vector<pdf::Op> ops;
  const bool horizontal = std::fabs(y1 - y2) < 0.01f;
  const float u = std::max(e.edge.width, 0.24f);
  const pdf::Rgb color{e.edge.color.r, e.edge.color.g, e.edge.color.b};
  // The edge runs along one axis, cut to the page's extent on it.
  const float extent = horizontal ? page_width : page_height;
  float from = std::max(std::min(horizontal ? x1 : y1, horizontal ? x2 : y2), 0.0f);
  float to = std::min(std::max(horizontal ? x1 : y1, horizontal ? x2 : y2), std::max(extent, 0.0f));
  const float at = horizontal ? y1 : x1;
  // Written as a negation so that a NaN bound also draws nothing. An edge wholly off the sheet
  // ends here too, as cutting it to the page leaves no length.
  if (!(to > from)) return ops;
  // Runs from `a` to `b` along the edge; `offset` moves it across the edge, upwards or to the
  // right when positive, and `thick` is centred on the result.
  auto segment = [&](float a, float b, float offset, float thick, pdf::Rgb c) {
    if (horizontal) ops.push_back(pdf::FillRect{a, at + offset - thick / 2, b - a, thick, c});
    else ops.push_back(pdf::FillRect{at + offset - thick / 2, a, thick, b - a, c});
  };
  switch (e.style) {
    case EdgeStyle::single:
      segment(from, to, 0, u, color);
      break;
    case EdgeStyle::dbl:
      segment(from, to, u, u, color);
      segment(from, to, -u, u, color);
      break;
    case EdgeStyle::dotted:
    case EdgeStyle::dashed: {
      // Dots and their gaps are one width long, dashes three with gaps of two. The 0.5 pt minimum
      // keeps the loop below moving at least 1 pt a turn. The last dash is cut at the end: a 1 pt
      // dashed edge 12 pt long gives 0 to 3, 5 to 8 and 10 to 12.
      const float dash = e.style == EdgeStyle::dotted ? std::max(u, 0.5f) : std::max(3 * u, 0.5f);
      const float gap = e.style == EdgeStyle::dotted ? std::max(u, 0.5f) : std::max(2 * u, 0.5f);
      for (float a = from; a < to; a += dash + gap) segment(a, std::min(a + dash, to), 0, u, color);
      break;
    }
    case EdgeStyle::art: {
      // Shapes 0.6 of the band's width, one per band width along the edge
      // (at least 4 pt apart), the first and the last at the edge's ends.
      const float pitch = std::max(u, 4.0f), side = 0.6f * u, half = side / 2;
      // An edge of 100 pt with a 12 pt band gets 8 + 1 = 9 shapes. The step is (100 - 12) / 8 =
      // 11, so the centres run from 6 to 94. The number is capped at 4096, and a single shape
      // takes a step of 0, which avoids dividing by zero.
      const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>((to - from) / pitch) + 1, 4096);
      const float step = n > 1 ? (to - from - u) / static_cast<float>(n - 1) : 0;
      for (std::size_t k = 0; k < n; ++k) {
        const float c = from + u / 2 + step * static_cast<float>(k);
        const float cx = horizontal ? c : at, cy = horizontal ? at : c;
        if (e.diamonds)
          ops.push_back(pdf::FillPolygon{{{cx, cy + half}, {cx + half, cy}, {cx, cy - half}, {cx - half, cy}}, color});
        else
          ops.push_back(pdf::FillRect{cx - half, cy - half, side, side, color});
      }
      break;
    }
    case EdgeStyle::thin_thick: {
      const float middle = horizontal ? page_height / 2 : page_width / 2;
      // Points from the edge into the page. The three bands lie one against the next, from 0 to
      // 0.96, to 1.44 and to 1.92 widths inwards, starting at the edge's own position. That is why
      // page_border_ops gives this style no inset.
      const float dir = horizontal ? (at > middle ? -1.0f : 1.0f) : (at < middle ? 1.0f : -1.0f);
      segment(from, to, dir * 0.48f * u, std::max(0.96f * u, 0.24f), color);
      segment(from, to, dir * 1.2f * u, std::max(0.48f * u, 0.24f), pdf::Rgb{0.149f, 0.149f, 0.149f});
      segment(from, to, dir * 1.68f * u, std::max(0.48f * u, 0.24f), color);
      break;
    }
  }
  return ops;
}

// Works out the four lines of the frame first, then draws the sides that exist between them.
// Nothing is drawn on a page that the display setting leaves out.
std::vector<pdf::Op> page_border_ops(const PageBorders& b, const SectionGeom& g, bool first_of_section) {
  if ((b.display == 1 && !first_of_section) || (b.display == 2 && first_of_section)) return {};
  const float W = g.page_width, H = g.page_height;
  // A side that is not drawn borrows the space of another, so the sides that are drawn end where
  // the full frame's corner would be. No space at all is found only when none of the sides using
  // that coordinate is drawn, so the 0, W or H put in below never shows.
  auto space = [](const std::optional<PageEdge>& a, const std::optional<PageEdge>& c, const std::optional<PageEdge>& d)
      -> std::optional<float> {
    if (a) return a->space;
    if (c) return c->space;
    if (d) return d->space;
    return std::nullopt;
  };
  const auto sl = space(b.left, b.top, b.bottom), sr = space(b.right, b.top, b.bottom);
  const auto st = space(b.top, b.left, b.right), sb = space(b.bottom, b.left, b.right);
  // Measured from the sheet's edge inwards, or from the margin outwards but not past the sheet. On
  // a page 612 wide with margins of 72, a space of 24 puts left and right at 24 and 588 in the
  // first case, at 48 and 564 in the second.
  float left = !sl ? 0 : b.from_page ? *sl : std::max(g.margin_left - *sl, 0.0f);
  float right = !sr ? W : b.from_page ? W - *sr : std::min(W - g.margin_right + *sr, W);
  float top = !st ? H : b.from_page ? H - *st : std::min(H - g.margin_top + *st, H);
  float bottom = !sb ? 0 : b.from_page ? *sb : std::max(g.margin_bottom - *sb, 0.0f);
  // With the space counted from the sheet, the line's outer side has to stand at that distance, so
  // its centre moves inwards by half the drawn width. For a double edge, whose width is a third of
  // the whole, that half is 1.5 widths. Measured from the text, lines stay centred on the frame.
  auto inset = [&](const std::optional<PageEdge>& e) {
    if (!e || !b.from_page || e->style == EdgeStyle::thin_thick) return 0.0f;
    const float u = std::max(e->edge.width, 0.24f);
    return e->style == EdgeStyle::dbl ? 1.5f * u : u / 2;
  };
  std::vector<pdf::Op> ops;
  auto add = [&](std::vector<pdf::Op> more) {
    for (pdf::Op& op : more) ops.push_back(std::move(op));
  };
  // The inset moves an edge across its direction only. Its ends keep the frame's corners, so in a
  // frame measured from the page the sides meet there without a notch.
  if (b.top) add(border_edge(*b.top, left, top - inset(b.top), right, top - inset(b.top), W, H));
  if (b.bottom) add(border_edge(*b.bottom, left, bottom + inset(b.bottom), right, bottom + inset(b.bottom), W, H));
  if (b.left) add(border_edge(*b.left, left + inset(b.left), bottom, left + inset(b.left), top, W, H));
  if (b.right) add(border_edge(*b.right, right - inset(b.right), bottom, right - inset(b.right), top, W, H));
  return ops;
}

// A title page goes before the even and odd choice: page 2 that opens a section with a title page
// is `first`, not `even`. Without even_and_odd all other pages are `odd`, the default kind.
HfKind page_kind(bool title_page, bool first_of_section, bool even_and_odd, std::uint32_t page_number) {
  if (title_page && first_of_section) return HfKind::first;
  if (even_and_odd && page_number % 2 == 0) return HfKind::even;
  return HfKind::odd;
}

// No value means the revision style is not Word's and no choice was made; document_has_balloons
// then searches the text itself. An empty set is an answer of its own: no comment gets a balloon.
std::optional<std::set<std::string>> word_balloon_comments(const opc::PartFs& fs, const Dom& dom, NodeId body) {
  if (current_revision_style().kind != RevisionStyle::Kind::word) return std::nullopt;
  // Comments whose range ends where nothing is shown yet.
  std::set<std::string> excluded;
  const std::vector<NodeId> all = dom.descendants(body);
  for (NodeId end : all) {
    if (!is_w(dom, end, "commentRangeEnd")) continue;
    auto id = attr_any(dom, end, "id");
    if (!id) continue;
    std::optional<NodeId> holder;
    // The nearest paragraph, cell or body decides. A range end standing directly in a cell or the
    // body has no paragraph around it, so its comment is excluded.
    for (auto up = dom.parent(end); up; up = dom.parent(*up))
      if (is_w(dom, *up, "p") || is_w(dom, *up, "body") || is_w(dom, *up, "tc")) {
        holder = up;
        break;
      }
    bool shown_before = false;
    if (holder && is_w(dom, *holder, "p")) {
      // Goes through the paragraph in document order up to the range end. Something visible before
      // it, or the start of the same range, keeps the comment. A range begun in an earlier
      // paragraph and ending at the very start of this one is excluded.
      for (NodeId n : dom.descendants(*holder)) {
        if (n == end) break;
        if (!dom.is_element(n) || dom.name_ref(n).ns() != namespaces::W::URI) continue;
        const std::string_view l = dom.name_ref(n).local();
        if ((l == "commentRangeStart" && attr_any(dom, n, "id") == id) ||
            ((l == "t" || l == "delText") && !local_text(dom, n).empty()) || l == "drawing" || l == "pict" ||
            l == "object" || l == "sym" || l == "tab" || l == "commentReference") {
          shown_before = true;
          break;
        }
      }
    }
    if (!shown_before) excluded.emplace(*id);
  }
  const std::map<std::string, std::string> parents = comment_reply_parents(fs, "");
  std::set<std::string> out;
  for (NodeId ref : all) {
    if (!is_w(dom, ref, "commentReference")) continue;
    auto id = attr_any(dom, ref, "id");
    if (!id) continue;
    std::string current(*id);
    std::set<std::string> visited;
    bool accepted = false;
    // Climbs from a reply to its parents. An excluded comment anywhere on the way drops the reply
    // as well; reaching one without a parent accepts it. `visited` ends the climb when parents
    // form a ring, after each member of the ring has been tested for exclusion.
    while (true) {
      if (excluded.contains(current)) break;
      auto parent = parents.find(current);
      if (parent == parents.end() || !visited.insert(current).second) {
        accepted = true;
        break;
      }
      current = parent->second;
    }
    if (accepted) out.emplace(*id);
  }
  return out;
}

bool document_has_balloons(const opc::PartFs& fs, std::string_view main_part,
                           const std::optional<std::set<std::string>>& balloons) {
  // Searches the part's raw text, without parsing it. An unreadable main part has no balloons.
  const std::optional<std::string> text = fs.part_string(main_part);
  if (!text) return false;
  // A tag name followed by a blank, "/" or ">" (a longer name does not count).
  auto has_tag = [&](std::string_view tag) {
    for (std::size_t at = text->find(tag); at != std::string::npos; at = text->find(tag, at + 1)) {
      const std::size_t next = at + tag.size();
      if (next < text->size() && ((*text)[next] == ' ' || (*text)[next] == '/' || (*text)[next] == '>')) return true;
    }
    return false;
  };
  // For comments a given set has the last word, even if the text holds references. Inserted and
  // deleted table cells count either way.
  if (balloons ? !balloons->empty() : has_tag("<w:commentReference")) return true;
  return has_tag("<w:cellIns") || has_tag("<w:cellDel");
}

// Gives "Commented [AB3]: " and the words. paint_comment_balloons sets the same wording, but as
// two stretches in different faces.
std::string balloon_text(const CommentRec& c) { return "Commented " + mark_of(c) + ": " + c.text; }

Rgb balloon_tint(Rgb c) {
  auto byte = [](float v) {
    // Rounding instead of cutting brings a colour made from bytes back to the same bytes, which
    // the exact lookup below depends on. Values that are not finite count as 0.
    return static_cast<std::uint32_t>(std::clamp(std::round(std::isfinite(v) ? v * 255.0f : 0.0f), 0.0f, 255.0f));
  };
  const std::uint32_t hex = byte(c.r) << 16 | byte(c.g) << 8 | byte(c.b);
  // Word's fills of its author colours; others go 84 % of the way to white.
  static constexpr std::pair<std::uint32_t, std::uint32_t> TINTS[] = {
      {0xD13438, 0xF8DCDD}, {0x0078D4, 0xD5EDFF}, {0x5C2E91, 0xEADFF4}, {0x498205, 0xECFDD7},
      {0xCC3595, 0xF7DDED}, {0x4E6AED, 0xD9DFFB}, {0x6D5700, 0xFFF7D5}, {0xCF0F1F, 0xFCD8DB},
      {0x394146, 0xE8EBEC}, {0x0B6A0B, 0xD9FBD9}};
  for (const auto& [author, tint] : TINTS)
    if (author == hex) return Rgb::from_hex(tint);
  // Maps 0 to 0.84, 0.5 to 0.92 and 1 to 1, so white stays white and the order of light and dark
  // is kept.
  auto light = [](float v) { return 1 - 0.16f * (1 - std::clamp(std::isfinite(v) ? v : 0.0f, 0.0f, 1.0f)); };
  return Rgb{light(c.r), light(c.g), light(c.b)};
}

// Four quarter arcs of five points each, counter-clockwise from the lower left corner. The
// straight sides arise from joining one arc to the next, and the last side needs the path to be
// closed. The radius must not exceed half of either side; the balloon painter caps it, and 0 gives
// square corners.
std::vector<pdf::Point> rounded_box(float left, float bottom, float right, float top, float radius) {
  constexpr float PI = 3.14159265358979f;
  std::vector<pdf::Point> out;
  out.reserve(20);
  const std::array<std::array<float, 4>, 4> arcs = {{{left + radius, bottom + radius, PI, 1.5f * PI},
                                                     {right - radius, bottom + radius, 1.5f * PI, 2 * PI},
                                                     {right - radius, top - radius, 0, 0.5f * PI},
                                                     {left + radius, top - radius, 0.5f * PI, PI}}};
  for (const auto& [cx, cy, a0, a1] : arcs)
    for (int k = 0; k <= 4; ++k) {
      const float a = a0 + static_cast<float>(k) * (a1 - a0) * 0.25f;
      out.push_back(pdf::Point{cx + radius * std::cos(a), cy + radius * std::sin(a)});
    }
  return out;
}

namespace {

// One piece of a balloon's text: up to and with a blank, in one face.
struct BalloonPiece {
  std::string text;
  font::FaceRef face;
  bool bold = false;
  // `width` moves the pen, `fit` decides whether the piece still goes on the line. A blank at the
  // end of a line may thus run past the edge without forcing a break.
  float width = 0, fit = 0;
};

// The balloon's text cut after every blank; each piece measured in its face,
// `fit` leaving out its trailing blank.
void balloon_pieces(const font::Fonts& fonts, font::FaceRef face, bool bold, std::string_view text, float size,
                    std::vector<BalloonPiece>& out) {
  const float blank = text_width(fonts, face, " ", size);
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find(' ', pos);
    // Each blank closes a piece, so two in a row make the second a piece of its own: "a  b" is cut
    // into "a ", " " and "b". Joined again, the pieces give the whole text.
    end = end == std::string_view::npos ? text.size() : end + 1;
    BalloonPiece piece{std::string(text.substr(pos, end - pos)), face, bold};
    piece.width = text_width(fonts, face, piece.text, size);
    piece.fit = piece.text.back() == ' ' ? piece.width - blank : piece.width;
    out.push_back(std::move(piece));
    pos = end;
  }
}

}  // namespace

// Goes page by page, appending the drawing to page.ops and moving each note's marker into its
// balloon. Pages without a pane, turned pages and pages without comments are left alone, as are
// those whose pane has no usable scale or too little room for text.
void paint_comment_balloons(const font::Fonts& fonts, const StyleSheet& styles,
                            const std::map<std::string, CommentRec>& comments, std::vector<pdf::Page>& pages) {
  constexpr float PANE_GAP = 9.15f, PANE_W = 257.3f;
  const auto shows = [](const pdf::Page& page) { return page.comment_pane && !page.vertical && !page.comments.empty(); };
  if (std::none_of(pages.begin(), pages.end(), shows)) return;
  // The balloon text: the BalloonText style's size and face for the label,
  // the document's own face for the comment's words.
  const NamedStyle* balloon_style = styles.named("BalloonText");
  const float size = balloon_style && balloon_style->sets_size && balloon_style->run.size_pt > 0 &&
                             std::isfinite(balloon_style->run.size_pt)
                         ? balloon_style->run.size_pt
                         : 9.0f;
  // The label is always bold. Its family comes from the BalloonText style only when that style
  // sets one.
  const font::FaceRef label_face = fonts.resolve(
      balloon_style && balloon_style->sets_latin_font ? balloon_style->run.family : std::string("Times New Roman"), true,
      false);
  const font::FaceRef text_face = fonts.resolve(styles.base_run.family, false, false);
  const font::Face& label_metrics = fonts.get(label_face);
  // Distance from a line's top to its baseline; a face without units per em takes the whole size
  // instead.
  const float ascent =
      label_metrics.units_per_em ? label_metrics.ascent * size / static_cast<float>(label_metrics.units_per_em) : size;
  const float line_h = 1.236f * size;
  // Each author's colour, numbered in the order the balloons show them.
  AuthorColors authors;
  for (pdf::Page& page : pages) {
    if (!shows(page)) continue;
    const std::optional<pdf::PanePlacement> pane = pdf::markup_chrome(page.width, page.height, page.right_margin);
    if (!pane || !(pane->scale > 0) || !std::isfinite(pane->scale)) continue;
    const float r = pane->scale;
    // P is the pane's left edge, A and B the box's sides, L and W the start and width of the text,
    // which leaves 3.4 / r free on either side. Dividing by r cancels the pane's scale: at r = 0.5
    // a gap of 3.4 / r is 6.8 units, which measures 3.4 once scaled.
    const float P = page.width - page.right_margin + PANE_GAP;
    const float A = P + 16.67f / r, B = P + PANE_W - 3.4f / r, L = A + 3.4f / r, W = PANE_W - 26.87f / r;
    // Also false for NaN, so a page with unusable measures is passed over.
    if (!(W >= 20)) continue;
    const float radius_cap = std::min(2.4f / r, (B - A) / 2);
    const float thin = 0.179f / r, dash = 0.5376f / r;
    // Pointers are sorted instead of the notes, which keep their order in page.comments. That list
    // must not grow or shrink while the pointers are in use.
    std::vector<pdf::PdfComment*> order;
    for (pdf::PdfComment& c : page.comments) order.push_back(&c);
    // Higher anchors first; on one line (or where a top is unknown), the
    // left one first.
    std::stable_sort(order.begin(), order.end(), [](const auto* a, const auto* b) {
      if (a->anchor_top != b->anchor_top && !std::isnan(a->anchor_top) && !std::isnan(b->anchor_top))
        return a->anchor_top > b->anchor_top;
      return a->anchor_x < b->anchor_x;
    });
    // The highest place the next balloon may take, starting without a bound. With r = 1 and two
    // balloons 30 high anchored at 700 and 690, the first spans 700 to 670 and sets the limit to
    // 669.283, where the second then starts.
    float limit = std::numeric_limits<float>::max();
    std::vector<pdf::Op> ops;
    for (pdf::PdfComment* pc : order) {
      // A note whose id is not in `comments` is still drawn, from the fields it carries itself.
      CommentRec rec;
      if (auto it = comments.find(pc->id); it != comments.end()) rec = it->second;
      else rec = {pc->author, pc->initials, pc->text, pc->number, pc->muted};
      // The label in bold, the comment's words running on after it, cut
      // after blanks and set greedily into lines of the text width.
      std::vector<BalloonPiece> pieces;
      balloon_pieces(fonts, label_face, true, "Commented " + mark_of(rec) + ": ", size, pieces);
      balloon_pieces(fonts, text_face, false, rec.text, size, pieces);
      // The lines point into `pieces`, so all pieces must be in place before this and stay put
      // until the text is drawn.
      std::vector<std::vector<const BalloonPiece*>> lines(1);
      float x = 0;
      for (const BalloonPiece& piece : pieces) {
        // The test on x lets the first piece of a line in whatever its width, so no empty line
        // arises. A word wider than the text area stays whole on its line.
        if (x > 0 && x + piece.fit > W) lines.emplace_back(), x = 0;
        lines.back().push_back(&piece);
        x += piece.width;
      }
      // At size 9, two lines make 2 x 11.124 + 4.31 = 26.558. The label alone guarantees at least
      // one line.
      const float h = static_cast<float>(lines.size()) * line_h + 4.31f;
      // Stacked below the balloon above, never moved up.
      const float top = std::isnan(limit) ? pc->anchor_top : std::min(pc->anchor_top, limit);
      const float bottom = top - h;
      limit = bottom - 0.717f / r;
      // Kept to half the height and never below zero, as rounded_box needs.
      const float radius = std::max(std::isnan(h) ? radius_cap : std::min(radius_cap, h / 2), 0.0f);
      // The comment's marker sits in its balloon's top right corner (a
      // viewer draws its note icon some 20 pt wide from there), off the text.
      pc->w = pc->h = 12;
      pc->x = B - 30;
      pc->y = top - 20;
      // Filled with a tint of the author's colour and outlined in it; a
      // resolved comment is paler, its text grey.
      const Rgb author = authors.color(rec.author);
      const bool resolved = rec.done || pc->muted;
      Rgb edge = author, fill = balloon_tint(author);
      pdf::Rgb ink{0, 0, 0};
      if (resolved) {
        // The outline takes the old fill, so it must be assigned before the fill itself is made
        // paler on the next line.
        edge = fill;
        fill = Rgb{1 - 0.16f * (1 - fill.r), 1 - 0.16f * (1 - fill.g), 1 - 0.16f * (1 - fill.b)};
        ink = pdf::Rgb{0.749f, 0.749f, 0.749f};
      }
      const pdf::Rgb outline{edge.r, edge.g, edge.b};
      // The fill copies the box and the outline then takes it over, in that order. Both come
      // before the text, which would otherwise be covered.
      std::vector<pdf::Point> box = rounded_box(A, bottom, B, top, radius);
      ops.push_back(pdf::FillPath{{box}, pdf::Rgb{fill.r, fill.g, fill.b}, false});
      ops.push_back(pdf::StrokePath{{pdf::Subpath{std::move(box), true}}, 0.358f / r, outline});
      for (std::size_t i = 0; i < lines.size(); ++i) {
        const float y = top - 2.67f - ascent - static_cast<float>(i) * line_h;
        float at = L;
        for (const BalloonPiece* piece : lines[i]) {
          // Letters the face lacks are drawn in a face that has them.
          push_inked(ops, fonts, piece->face, piece->bold, piece->text, size, at, y, ink);
          at += piece->width;
        }
      }
      // Thin brackets before the first and after the last piece of the
      // commented text on the page.
      const pdf::CommentTint* first_piece = nullptr;
      const pdf::CommentTint* last_piece = nullptr;
      for (const pdf::CommentTint& t : page.comment_tints)
        if (t.comment_id == pc->id) {
          if (!first_piece) first_piece = &t;
          last_piece = &t;
        }
      if (first_piece) {
        const float off = 0.09f / r, tick = 0.18f / r;
        // Draws an upright at `bx` as high as the tint, with a short tick at each end; `dir` turns
        // the ticks to the right (1) or to the left (-1), towards the commented text.
        auto bracket = [&](float bx, const pdf::CommentTint& t, float dir) {
          ops.push_back(pdf::Line{bx, t.y, bx, t.y + t.h, thin, outline});
          ops.push_back(pdf::Line{bx, t.y, bx + dir * tick, t.y, thin, outline});
          ops.push_back(pdf::Line{bx, t.y + t.h, bx + dir * tick, t.y + t.h, thin, outline});
        };
        bracket(first_piece->x - off, *first_piece, 1);
        bracket(last_piece->x + last_piece->w + off, *last_piece, -1);
      }
      // A dashed connector from the anchor along its line to the pane, then
      // to the box's left edge just below its top.
      const float elbow = P - 3.5f / r;
      ops.push_back(pdf::Line{pc->anchor_x, pc->anchor_bottom, elbow, pc->anchor_bottom, thin, outline, dash});
      ops.push_back(pdf::Line{elbow, pc->anchor_bottom, A, top - 4.6f / r, thin, outline, dash});
    }
    // Appended after all of the page's own operations, so the balloons are drawn over the page's
    // content.
    for (pdf::Op& op : ops) page.ops.push_back(std::move(op));
  }
}

namespace {

// A run of a listing line: its text, bold or not, in a colour.
struct ListingRun {
  std::string text;
  bool bold = false;
  pdf::Rgb color{};
};

// The listing's letters in the document's default run look at 10 pt, each
// stretch in the face that inks it.
struct ListingInk {
  const font::Fonts& fonts;
  // A copy, so the listing can switch off italics in it without touching the style sheet.
  RunStyle base;

  RunStyle style(bool bold) const {
    RunStyle s = base;
    s.bold = bold;
    return s;
  }
  font::FaceRef face(bool bold) const { return fonts.resolve(base.family, bold, false); }

  // Adds up the stretches, each measured in its own face, because a replacement face has other
  // advances than the run's own.
  float width(const ListingRun& run, float size) const {
    const RunStyle s = style(run.bold);
    const font::FaceRef own = face(run.bold);
    const std::vector<InkPiece> pieces = ink_pieces(fonts, s, run.text, own, s.family);
    if (pieces.empty()) return text_width(fonts, own, run.text, size);
    float w = 0;
    for (const InkPiece& piece : pieces) w += text_width(fonts, piece.face.value_or(own), piece.text, size);
    return w;
  }
  float width(const std::vector<ListingRun>& line, float size) const {
    float w = 0;
    for (const ListingRun& run : line) w += width(run, size);
    return w;
  }
  // All runs stand on the same y, each starting where the measured width of the one before ends.
  void paint(pdf::Page& page, const std::vector<ListingRun>& line, float size, float x, float y) const {
    for (const ListingRun& run : line) {
      if (run.text.empty()) continue;
      push_inked(page.ops, fonts, face(run.bold), run.bold, run.text, size, x, y, run.color);
      x += width(run, size);
    }
  }
};

// Adds text to a line: to its last run when that has the same look.
void add_to_line(std::vector<ListingRun>& line, const ListingRun& look, std::string_view text) {
  // Joining stretches of the same look keeps a word, its blank and the next word in one run, so
  // they are shaped and measured together. The text held in `look` is ignored; only its weight and
  // colour count.
  if (!line.empty() && line.back().bold == look.bold && line.back().color.r == look.color.r &&
      line.back().color.g == look.color.g && line.back().color.b == look.color.b) {
    line.back().text += text;
    return;
  }
  ListingRun run = look;
  run.text = std::string(text);
  line.push_back(std::move(run));
}

// Wraps runs into lines no wider than `width`: line feeds end a line,
// white space parts words (one blank stands between words on a line), and
// a word wider than a line is cut into pieces that fit.
std::vector<std::vector<ListingRun>> wrap_listing_runs(const ListingInk& ink, const std::vector<ListingRun>& runs,
                                                       float size, float width) {
  std::vector<std::vector<ListingRun>> lines;
  std::vector<ListingRun> line;
  // Tries the piece on a copy of the line and keeps the copy if it fits. Otherwise the line is
  // finished and the piece opens the next one, without the blank. On an empty line a piece is
  // placed whatever its width.
  auto place = [&](const ListingRun& look, std::string_view piece, bool first_of_word) {
    std::vector<ListingRun> candidate = line;
    // Later pieces of a cut word get no blank. The first word of a new run does, so "[AB3]" and
    // "Ann, page 2" come out as "[AB3] Ann, page 2".
    if (first_of_word && !line.empty()) add_to_line(candidate, look, " ");
    add_to_line(candidate, look, piece);
    if (!line.empty() && ink.width(candidate, size) > width) {
      lines.push_back(std::move(line));
      line.clear();
      add_to_line(line, look, piece);
    } else {
      line = std::move(candidate);
    }
  };
  for (const ListingRun& run : runs) {
    std::string_view rest = run.text;
    bool first_segment = true;
    // One turn for each stretch between line feeds. The open line carries on from run to run, and
    // only a feed or a full line ends it: "a\n\nb" gives "a", an empty line and "b".
    while (true) {
      const std::size_t feed = rest.find('\n');
      const std::string_view segment = rest.substr(0, feed);
      if (!first_segment) {
        lines.push_back(std::move(line));
        line.clear();
      }
      first_segment = false;
      // The words of the segment.
      std::size_t pos = 0;
      while (pos < segment.size()) {
        std::size_t start = pos;
        while (start < segment.size()) {
          std::size_t next = start;
          if (!util::utf8::is_space(util::utf8::next(segment, next))) break;
          start = next;
        }
        std::size_t end = start;
        while (end < segment.size()) {
          std::size_t next = end;
          if (util::utf8::is_space(util::utf8::next(segment, next))) break;
          end = next;
        }
        pos = end;
        // White space at the end of a segment leaves no word to place.
        if (end == start) continue;
        const std::string_view word = segment.substr(start, end - start);
        // Pieces that fit: a piece ends before the character that would
        // make it, two characters or more, wider than the line.
        std::size_t piece_start = 0, at = 0, count = 0;
        bool first_piece = true;
        while (at < word.size()) {
          std::size_t next = at;
          util::utf8::next(word, next);
          ++count;
          ListingRun trial = run;
          trial.text = std::string(word.substr(piece_start, next - piece_start));
          // The character that made the piece too wide starts the next one, hence the count of 1.
          // With room for four letters, "abcdefghij" becomes "abcd", "efgh" and "ij". Asking for
          // two characters guarantees that each piece holds at least one, even if that one alone
          // is wider than the line.
          if (count >= 2 && ink.width(trial, size) > width) {
            place(run, word.substr(piece_start, at - piece_start), first_piece);
            first_piece = false;
            piece_start = at;
            count = 1;
          }
          at = next;
        }
        place(run, word.substr(piece_start), first_piece);
      }
      if (feed == std::string_view::npos) break;
      rest.remove_prefix(feed + 1);
    }
  }
  // Pushed even when empty, so the result has at least one line; an empty comment takes up one
  // blank line in the listing.
  lines.push_back(std::move(line));
  return lines;
}

}  // namespace

void list_comments_at_end(const font::Fonts& fonts, const StyleSheet& styles,
                          const std::map<std::string, CommentRec>& comments, std::vector<pdf::Page>& pages) {
  // The comments in the order of their anchors, with the page each stands
  // on; they leave the pages (the document keeps no comment notes). Within
  // a page they go by number: a comment, then its replies ("3", "3R1" keep
  // their order, "3R2" after them); labels that are not numbers last.
  const auto number_key = [](std::string_view label) {
    const std::size_t r = label.find('R');
    const auto part = [](std::string_view t) -> std::uint64_t {
      if (!t.empty() && t.front() == '+') t.remove_prefix(1);
      if (t.empty() || t.size() > 20 || t.find_first_not_of("0123456789") != std::string_view::npos) return UINT64_MAX;
      std::uint64_t v = 0;
      for (char c : t) {
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, since v * 10 + d would otherwise wrap round to a small number
        // and sort too early.
        if (v > (UINT64_MAX - d) / 10) return UINT64_MAX;
        v = v * 10 + d;
      }
      return v;
    };
    return std::pair{part(label.substr(0, r)), r == std::string_view::npos ? 1 : part(label.substr(r + 1))};
  };
  struct Entry {
    pdf::PdfComment note;
    std::uint32_t page;
  };
  std::vector<Entry> found;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    // The move leaves the page's list in an unspecified state, so it is cleared explicitly
    // afterwards.
    std::vector<pdf::PdfComment> taken = std::move(pages[i].comments);
    pages[i].comments.clear();
    std::stable_sort(taken.begin(), taken.end(), [&](const pdf::PdfComment& a, const pdf::PdfComment& b) {
      return number_key(a.number) < number_key(b.number);
    });
    // A page without a number of its own (0) is named by its position, counted from 1.
    for (pdf::PdfComment& c : taken)
      found.push_back({std::move(c), pages[i].number ? pages[i].number : static_cast<std::uint32_t>(i + 1)});
  }
  // Without comments no page is added. Past this point `pages` cannot be empty, which the use of
  // its last page below relies on.
  if (found.empty()) return;
  // The listing takes the size of the last page not laid out turned; of a
  // document all of turned pages, the sheet that page stands on.
  float width = pages.back().height, height = pages.back().width;
  for (auto it = pages.rbegin(); it != pages.rend(); ++it)
    if (!it->vertical) {
      width = it->width, height = it->height;
      break;
    }
  ListingInk ink{fonts, styles.base_run};
  ink.base.italic = false;
  const float size = 10, heading_size = 14, step = 12.5f, floor = 72, left = 72;
  // On a sheet 612 wide the label line gets 468 and the comment's words, set in by 18, get 450.
  // The minimum of 1 keeps a very narrow sheet from giving the wrapping a width of zero or less.
  const float label_w = std::max(width - 144, 1.0f), body_w = std::max(label_w - 18, 1.0f);
  const font::Face& heading_face = fonts.get(ink.face(true));
  const auto ascent = [&](float at) {
    return heading_face.units_per_em > 0 ? heading_face.ascent * at / heading_face.units_per_em : at;
  };
  // These are baselines: 72 down from the sheet's top and then the ascent, so that the letters'
  // tops, not their feet, meet the margin.
  const float first_top = height - 72 - ascent(heading_size);
  const float continued_top = height - 72 - ascent(size);
  // Adds a page and returns the baseline to go on from. Adding may move all pages in memory, so
  // the code below asks for pages.back() each time it paints and holds no reference.
  auto fresh = [&] {
    pdf::Page p;
    p.width = width;
    p.height = height;
    p.number = 0;
    pages.push_back(std::move(p));
    return continued_top;
  };
  fresh();
  ink.paint(pages.back(), {ListingRun{"Comments", true, pdf::Rgb{0, 0, 0}}}, heading_size, left, first_top);
  float y = first_top - 25.5f;
  for (const Entry& e : found) {
    CommentRec rec;
    if (auto it = comments.find(e.note.id); it != comments.end()) rec = it->second;
    else rec = {e.note.author, e.note.initials, e.note.text, e.note.number, e.note.muted};
    // Either source can mark a comment as resolved, the record or the note.
    const bool resolved = rec.done || e.note.muted;
    std::string who = rec.author + ", page " + std::to_string(e.page);
    if (resolved) who += " (resolved)";
    const pdf::Rgb label_colour{e.note.color.r, e.note.color.g, e.note.color.b};
    const auto head = wrap_listing_runs(
        ink, {ListingRun{mark_of(rec), true, label_colour}, ListingRun{who, false, pdf::Rgb{0.35f, 0.35f, 0.35f}}},
        size, label_w);
    const auto body = wrap_listing_runs(
        ink, {ListingRun{rec.text, false, resolved ? pdf::Rgb{0.5f, 0.5f, 0.5f} : pdf::Rgb{0, 0, 0}}}, size, body_w);
    // The label and author lines are kept together when a page holds them.
    const float together = static_cast<float>(head.size()) * step;
    // Moves on only if a new page could hold the whole label; otherwise it would leave a gap and
    // still be split. With y at 95, two lines need 25 and would reach 70, below the floor of 72,
    // so a new page begins.
    if (y - together < floor && continued_top - together >= floor) y = fresh();
    for (const auto& line : head) {
      if (y < floor) y = fresh();
      ink.paint(pages.back(), line, size, left, y);
      y -= step;
    }
    // The comment's own lines break one at a time, so a long comment runs on over as many pages as
    // it needs.
    for (const auto& line : body) {
      if (y < floor) y = fresh();
      ink.paint(pages.back(), line, size, left + 18, y);
      y -= step;
    }
    y -= 8;
  }
}

}  // namespace convert
