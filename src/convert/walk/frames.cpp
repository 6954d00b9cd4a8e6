/*
 * Paragraphs with frame attributes are turned into positioned text boxes here. para_frame_attrs
 * settles the attributes from style and paragraph, frame_key reduces them to a string for the
 * supported placements, and frame_box builds one box from a group of paragraphs. The box takes its
 * placement from the first paragraph alone, so the paragraphs passed together should share their
 * frame attributes.
 */
#include "convert/walk/frames.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "convert/stylesheet.h"
#include "convert/text.h"
#include "convert/xml_access.h"
#include "namespaces.h"

namespace convert {
namespace {

using xmllinq::Dom;
using xmllinq::NodeId;

// A missing attribute and an empty one look the same to callers.
std::string_view get(const FrameAttrs& a, std::string_view name) {
  for (const auto& [n, v] : a)
    if (n == name) return v;
  return {};
}

// A twip is a twentieth of a point, so "1440" gives 72. Text that does not parse gives nothing
// rather than 0.
std::optional<float> twips(std::string_view s) {
  if (const auto d = parse_finite(s)) return static_cast<float>(*d / 20.0);
  return std::nullopt;
}

template <class... S>
bool one_of(std::string_view v, S... s) {
  return ((v == s) || ...);
}

}  // namespace

std::optional<FrameAttrs> para_frame_attrs(const Dom& dom, NodeId p, const StyleSheet& styles) {
  std::optional<NodeId> ppr;
  for (NodeId c : dom.children(p))
    if (dom.is_element(c) && dom.name_ref(c) == namespaces::W::name("pPr")) {
      ppr = c;
      break;
    }
  std::string_view id = styles.default_para_id;
  if (ppr)
    if (auto ps = first_named(dom, *ppr, "pStyle"))
      if (auto v = attr_any(dom, *ps, "val")) id = *v;
  FrameAttrs out;
  // A style id that is not defined, or that names a character or numbering style, contributes no
  // frame; the default style is not tried instead.
  if (const NamedStyle* st = styles.named(id); st && !st->is_character_or_numbering) out = st->frame;
  if (ppr)
    if (auto fp = first_named(dom, *ppr, "framePr")) {
      // The paragraph's own attributes are merged over the style's. This path returns a value even
      // when the merged list is empty, which is why frame_box also tests for empty.
      merge_frame_attrs(dom, *fp, out);
      return out;
    }
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> frame_key(const FrameAttrs& a) {
  const auto join = [&](std::initializer_list<std::string_view> names) {
    std::string k;
    for (std::string_view n : names) {
      // The separator is written even when the first value is empty, so each value keeps its
      // place: an empty x with y "720" gives "|720" and cannot be confused with x "720" and no y.
      if (!k.empty() || n != *names.begin()) k += '|';
      k += get(a, n);
    }
    return k;
  };
  const std::string_view H = get(a, "hAnchor"), V = get(a, "vAnchor"), x = get(a, "x"), y = get(a, "y");
  const std::string_view wrap = get(a, "wrap"), xa = get(a, "xAlign"), ya = get(a, "yAlign");
  if (H == "page" && V == "page" && !x.empty() && !y.empty())
    return "page:" + join({"x", "y", "w", "h", "hRule", "wrap", "hSpace", "vSpace"});
  // Three placements qualify: y from the text with wrapping around, y from the page, or no y but a
  // vertical alignment. In the last two, an xAlign without an x rules the frame out.
  const bool body =
      (V == "text" && one_of(H, "margin", "page", "text") && wrap == "around" && !x.empty() && !y.empty()) ||
      (V == "page" && one_of(H, "text", "margin") && one_of(wrap, "", "around") && (!x.empty() || xa.empty()) &&
       !y.empty()) ||
      (y.empty() && one_of(ya, "center", "bottom", "top") && one_of(V, "", "page", "margin") &&
       one_of(H, "", "margin", "page", "text") && one_of(wrap, "", "around") && (!x.empty() || xa.empty()));
  if (!body) return std::nullopt;
  return "body:" + join({"vAnchor", "hAnchor", "x", "y", "yAlign", "w", "h", "hRule", "hSpace", "vSpace"});
}

std::optional<LaidTextBox> frame_box(WalkCtx& ctx, const Dom& dom, const std::vector<NodeId>& nodes,
                                     Numbering& numbering) {
  if (nodes.empty()) return std::nullopt;
  const auto attrs = para_frame_attrs(dom, nodes.front(), *ctx.styles);
  if (!attrs || attrs->empty()) return std::nullopt;
  const FrameAttrs& a = *attrs;
  const std::string_view ya = get(a, "yAlign");
  std::optional<SlotAlign> align_v;
  if (ya == "top") align_v = SlotAlign::start;
  else if (ya == "center") align_v = SlotAlign::center;
  else if (ya == "bottom") align_v = SlotAlign::end;
  const float x = twips(get(a, "x")).value_or(0);
  const std::optional<float> y = twips(get(a, "y"));
  LaidTextBox box;
  box.text_frame = true;
  std::optional<ParaBorder> outline;
  for (NodeId n : nodes) {
    ParagraphBlock p = paragraph_block(ctx, dom, n, numbering);
    // The first paragraph with a top or left border, top preferred, supplies the outline of the
    // whole box. The paragraph borders are then cleared so that they are not drawn again inside
    // it.
    if (!outline) outline = p.style.border_top ? p.style.border_top : p.style.border_left;
    p.style.border_top.reset(), p.style.border_left.reset(), p.style.border_bottom.reset(), p.style.border_right.reset();
    p.images.clear();
    p.text_boxes.clear();
    p.bookmarks.clear();
    box.paragraphs.push_back(std::move(p));
  }
  const auto w = twips(get(a, "w"));
  // Without a positive width the box starts at 144 pt and is flagged to fit its content.
  box.width = w && *w > 0 ? *w : 144;
  box.fit_width = !(w && *w > 0);
  // Two height estimates that count each paragraph as one line: `one` for a frame without a
  // height, `two` as the least height of a frame whose height is not exact. `two` also honours
  // exact and minimum line heights and paragraph spacing.
  float one = 0, two = 0;
  for (const ParagraphBlock& p : box.paragraphs) {
    float m = 0;
    for (const TextRun& r : p.runs) m = std::max(m, r.style.size_pt);
    const float k = std::max(p.style.line_multiple, 1.0f);
    // A paragraph without sized runs counts as 11 pt text (11 × 1.2 = 13.2), and smaller text
    // counts as at least 10 pt. A single-spaced 12 pt line adds 14.4 here and 13.8 to `two`.
    one += m == 0 ? 13.2f : k * std::max(m, 10.0f) * 1.2f;
    float line = p.style.line_exact ? *p.style.line_exact : m == 0 ? 12.65f : k * std::max(m, 10.0f) * 1.15f;
    if (p.style.line_at_least) line = std::max(line, *p.style.line_at_least);
    two += line + p.style.space_before + p.style.space_after;
  }
  const auto h = twips(get(a, "h"));
  // For that 12 pt line, a height of 200 twips (10 pt) stays 10 when exact and otherwise grows to
  // 13.8.
  if (h && *h > 0) box.height = get(a, "hRule") == "exact" ? *h : std::max(*h, two);
  else box.height = one;
  box.fit_height = !(h && *h > 0);
  DrawingSlot s;
  const std::string_view H = get(a, "hAnchor"), V = get(a, "vAnchor");
  if (H.empty() || H == "page") {
    s.rel_h = RelFrom::page;
    s.page_x = x;
  } else {
    s.rel_h = H == "text" ? RelFrom::column : RelFrom::margin;
    s.col_x = x;
  }
  // A readable y, even 0, takes precedence over yAlign.
  if (y) {
    if (V == "text") s.rel_v = RelFrom::paragraph, s.para_y = *y;
    else s.rel_v = RelFrom::page, s.page_y = *y;
  } else if (align_v) {
    s.align_v = align_v;
    s.rel_v = V == "page" ? RelFrom::page : RelFrom::margin;
  } else {
    // No readable y and no alignment: the frame stands at the top of its
    // area rather than being lost.
    if (V == "text") s.rel_v = RelFrom::paragraph, s.para_y = 0;
    else s.rel_v = RelFrom::page, s.page_y = 0;
  }
  s.dist_left = s.dist_right = twips(get(a, "hSpace")).value_or(0);
  s.dist_top = s.dist_bottom = twips(get(a, "vSpace")).value_or(0);
  const std::string_view wrap = get(a, "wrap");
  // A frame that names no wrapping counts as wrapped around.
  s.wrap_around = wrap.empty() || wrap == "around";
  box.slot = s;
  if (outline) {
    box.outline = {{outline->color.r, outline->color.g, outline->color.b}, outline->width};
    // An outlined box keeps its text 1 pt clear of the rule; without an outline the text starts at
    // the edge.
    box.inset_left = box.inset_top = box.inset_right = box.inset_bottom = 1;
  } else {
    box.inset_left = box.inset_top = box.inset_right = box.inset_bottom = 0;
  }
  return box;
}

}  // namespace convert
