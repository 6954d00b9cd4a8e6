/*
 * Finds the markup behind a diagram, reads it into a list of boxes measured in points, and paints
 * that list onto the last page. load_diag_shapes parses the stored drawing that drawing_text
 * locates and keeps the shapes that would show something; diagram_data_shapes builds plain framed
 * rows from the data model's texts instead. Both give positions measured down from the top left,
 * and paint_diagram turns them into the page's upward y, scales them into its box and fits the
 * text. Neither loader ever returns an empty list: it returns nothing instead.
 */
#include "convert/drawing/diagram.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "convert/drawing/chart.h"
#include "convert/drawing/colors.h"
#include "convert/drawing/outlines.h"
#include "convert/drawing/shapes.h"
#include "convert/package_parts.h"
#include "convert/text.h"
#include "convert/xml_access.h"
#include "xmllinq/parse.h"

namespace convert {
namespace {

using xmllinq::Dom;
using xmllinq::NodeId;

// The most shapes one diagram drawing gives, and text lines one shape shows.
constexpr std::size_t MAX_DIAGRAM_SHAPES = 4096;
// Also the most rows diagram_data_shapes builds, one for each text that is not blank.
constexpr std::size_t MAX_DIAGRAM_LINES = 256;
// The most text bytes one shape shows.
constexpr std::size_t MAX_DIAGRAM_TEXT = 4096;

std::string text_of(const std::vector<std::uint8_t>& b) { return utf8_lossy(std::string_view(reinterpret_cast<const char*>(b.data()), b.size())); }

// All three channels must pass 0.95, so a pale tint such as 1, 1, 0.9 still counts as a colour.
bool near_white(const Rgb& c) { return c.r > 0.95f && c.g > 0.95f && c.b > 0.95f; }

// Climbs to the document's root, so a fill at any depth inside an outline is recognised.
// load_diag_shapes relies on this to keep an outline's colour from being taken for the shape's
// fill.
bool under_ln(const Dom& dom, NodeId n) {
  for (auto p = dom.parent(n); p; p = dom.parent(*p))
    if (local_name_is(dom, *p, "ln")) return true;
  return false;
}

// Gives the drawing's XML text. The data model is searched as plain text, not parsed, for the
// extension that names the drawing; the relationship id found there is resolved against the part
// holding the diagram, not against the data part. If any step fails, control falls through to the
// search by relationship type.
std::optional<std::string> drawing_text(const opc::PartFs& fs, std::string_view part, const Dom& dom, NodeId drawing) {
  if (auto rel = first_local(dom, drawing, "relIds"))
    if (auto dm = attr_any(dom, *rel, "dm"))
      if (auto data = resolve_media(fs, part, *dm)) {
        const std::string t = text_of(*data);
        const auto ext = t.find("dataModelExt");
        if (ext != std::string::npos) {
          // Searching from the extension onwards passes over a relId written earlier. The 7 below
          // is the length of the attribute name, equals sign and opening quote, so relId="rId9"
          // gives rId9.
          const auto at = t.find("relId=\"", ext);
          if (at != std::string::npos) {
            const auto end = t.find('"', at + 7);
            if (end != std::string::npos)
              if (auto d = resolve_media(fs, part, std::string_view(t).substr(at + 7, end - at - 7))) return text_of(*d);
          }
        }
      }
  // Without it: the first diagram drawing the holding part (a header's, a
  // note's or the body's) relates, else the main part's.
  std::string path;
  if (const opc::PartRels* rels = fs.read_rels_for(part))
    for (const opc::Rel& r : rels->rels)
      if (!r.external() && r.rel_type.ends_with("/diagramDrawing")) {
        path = opc::resolve_rel_target(part, r.target);
        break;
      }
  if (path.empty()) path = main_rel_part(fs, "diagramDrawing", "");
  if (path.empty()) return std::nullopt;
  if (auto s = fs.part_string(path)) return std::string(*s);
  return std::nullopt;
}

}  // namespace

namespace {

// A missing or unreadable length gives nothing rather than 0, so the caller can reject an
// incomplete frame. 12700 units make a point: 914400 gives 72.
std::optional<float> emu_attr(const Dom& d, NodeId n, std::string_view name) {
  auto v = attr_any(d, n, name).and_then(parse_finite);
  if (!v) return std::nullopt;
  return static_cast<float>(*v / 12700);
}

// The colour of a gradient's first stop.
std::optional<Rgb> first_stop_color(const Dom& d, NodeId grad, const ThemeFonts& theme) {
  // The first stop decides even when its colour does not resolve; later stops are not tried.
  for (NodeId gs : d.descendants(grad))
    if (local_name_is(d, gs, "gs")) return scheme_color(d, gs, theme);
  return std::nullopt;
}

// The colour a style reference (fillRef, lnRef) of the shape gives, unless
// its index is 0 (none).
std::optional<Rgb> style_ref_color(const Dom& d, NodeId sp, std::string_view ref, const ThemeFonts& theme) {
  auto style = first_local(d, sp, "style");
  auto r = style ? first_local(d, *style, ref) : std::nullopt;
  // Only the exact text 0 counts as none; a reference without an idx still gives its colour.
  if (!r || attr_any(d, *r, "idx") == std::optional<std::string_view>("0")) return std::nullopt;
  return scheme_color(d, *r, theme);
}

// The shape's text: the paragraphs of its text body, each ended by a line
// feed but the last; runs of one paragraph joined as written.
std::string shape_text(const Dom& d, NodeId sp) {
  std::string out;
  auto body = first_local(d, sp, "txBody");
  if (!body) return out;
  for (NodeId p : d.children(*body)) {
    if (!local_name_is(d, p, "p")) continue;
    std::string line;
    for (NodeId t : d.descendants(p))
      if (local_name_is(d, t, "t")) line += local_text(d, t);
    // Blank paragraphs are dropped before the separator is added, so the text never starts or ends
    // with a line feed or holds an empty line: "A", blank, "B" gives A, line feed, B.
    if (trim_unicode_space(line).empty()) continue;
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

}  // namespace

// Works through each sp in turn: geometry first, then outline, fill, text and text frame. The
// outline has to come before the fill, because a near-white fill is kept only when there is a line
// around it.
std::optional<std::vector<DiagShape>> load_diag_shapes(const opc::PartFs& fs, std::string_view part, const Dom& dom,
                                                       NodeId drawing, const ThemeFonts& theme) {
  auto xml = drawing_text(fs, part, dom, drawing);
  if (!xml) return std::nullopt;
  Dom d;
  const NodeId doc = xmllinq::parse::parse_xdocument(d, *xml);
  auto root = d.root(doc);
  if (!root) return std::nullopt;
  std::vector<DiagShape> out;
  for (NodeId sp : d.descendants(*root)) {
    if (!local_name_is(d, sp, "sp")) continue;
    if (out.size() >= MAX_DIAGRAM_SHAPES) break;
    auto pr = first_local(d, sp, "spPr");
    auto xf = first_local(d, pr.value_or(sp), "xfrm");
    if (!xf) xf = first_local(d, sp, "xfrm");
    auto off = xf ? first_local(d, *xf, "off") : std::nullopt;
    auto ext = xf ? first_local(d, *xf, "ext") : std::nullopt;
    if (!off || !ext) continue;
    // The height has to be readable, while x, y and the width fall back to 0. A missing width is
    // then turned away by the 8 pt minimum below.
    auto cy = attr_any(d, *ext, "cy").and_then(parse_finite);
    if (!cy) continue;
    DiagShape s;
    s.x = static_cast<float>(attr_any(d, *off, "x").and_then(parse_finite).value_or(0) / 12700);
    s.y = static_cast<float>(attr_any(d, *off, "y").and_then(parse_finite).value_or(0) / 12700);
    s.width = static_cast<float>(attr_any(d, *ext, "cx").and_then(parse_finite).value_or(0) / 12700);
    s.height = static_cast<float>(*cy / 12700);
    // The comparisons are negated so that a NaN size fails them too.
    if (!(s.width >= 8) || !(s.height >= 8) || !std::isfinite(s.x) || !std::isfinite(s.y) ||
        !std::isfinite(s.width) || !std::isfinite(s.height))
      continue;
    // Angles are in 60000ths of a degree and whole turns are dropped: 22500000 is 375 degrees and
    // becomes 15. The sign is kept.
    if (auto rot = attr_any(d, *xf, "rot").and_then(parse_finite); rot && std::isfinite(*rot))
      s.rotation = static_cast<float>(std::fmod(*rot / 60000.0, 360.0));
    s.flip_h = attr_any(d, *xf, "flipH") == std::optional<std::string_view>("1");
    s.flip_v = attr_any(d, *xf, "flipV") == std::optional<std::string_view>("1");
    const auto ln = pr ? first_local(d, *pr, "ln") : first_local(d, sp, "ln");
    // An ln that says noFill ends the matter: the style's line reference is consulted only when
    // the shape has no ln at all.
    if (ln && !first_local(d, *ln, "noFill")) {
      if (auto sf = first_local(d, *ln, "solidFill"))
        if (auto c = scheme_color(d, *sf, theme); c && !near_white(*c)) {
          const float w = static_cast<float>(attr_any(d, *ln, "w").and_then(parse_finite).value_or(12700) / 12700);
          s.line = {{c->r, c->g, c->b}, std::clamp(w, 0.4f, 4.0f)};
        }
    } else if (!ln) {
      // No outline of its own: the shape style's line reference.
      if (auto c = style_ref_color(d, sp, "lnRef", theme); c && !near_white(*c)) s.line = {{c->r, c->g, c->b}, 1.0f};
    }
    bool has_fill = false, no_fill = false, white = false;
    for (NodeId f : d.descendants(sp)) {
      if (under_ln(d, f) || local_name_is(d, f, "txBody")) continue;
      if (local_name_is(d, f, "solidFill") || local_name_is(d, f, "gradFill")) {
        // Run colours inside the text body are not the shape's fill.
        bool in_text = false;
        // The test above skips only the txBody element itself, not what lies in it, so each
        // candidate's ancestors are checked up to the shape.
        for (auto a = d.parent(f); a && *a != sp; a = d.parent(*a))
          if (local_name_is(d, *a, "txBody")) in_text = true;
        if (in_text) continue;
        has_fill = true;
        const auto c = local_name_is(d, f, "solidFill") ? scheme_color(d, f, theme) : first_stop_color(d, f, theme);
        if (c && (!near_white(*c) || s.line)) s.fill = std::array<float, 3>{c->r, c->g, c->b};
        // True when the colour is known but was refused as near white without an outline. An
        // unresolved colour leaves it false, so a shape with text is still kept for its text.
        white = c && !s.fill;
        break;
      }
    }
    // Only direct children of spPr count here; a noFill inside ln speaks for the outline.
    if (pr)
      for (NodeId c : d.children(*pr))
        if (local_name_is(d, c, "noFill")) no_fill = true;
    if (!has_fill && !no_fill)
      if (auto c = style_ref_color(d, sp, "fillRef", theme)) {
        if (!near_white(*c) || s.line) s.fill = std::array<float, 3>{c->r, c->g, c->b}, has_fill = true;
        else white = true;
      }
    s.text = shape_text(d, sp);
    if (s.text.size() > MAX_DIAGRAM_TEXT) {  // cut at a character boundary
      // UTF-8 continuation bytes have the form 10xxxxxx, so the cut moves back to a lead byte. A
      // three-byte character starting at byte 4095 is dropped whole and 4095 bytes remain.
      std::size_t cut = MAX_DIAGRAM_TEXT;
      while (cut > 0 && (static_cast<unsigned char>(s.text[cut]) & 0xC0) == 0x80) --cut;
      s.text.resize(cut);
    }
    // A shape without fill or outline (or whose fill is of no known colour)
    // shows only its text; a white unframed one is left out with its text,
    // as is one without text.
    if (!s.fill && !s.line && (white || s.text.empty())) continue;
    if (auto body = first_local(d, sp, "txBody")) {
      for (NodeId r : d.descendants(*body)) {
        if (!local_name_is(d, r, "rPr") && !local_name_is(d, r, "defRPr") && !local_name_is(d, r, "endParaRPr")) continue;
        // Size and colour are each taken from the first properties element that has a usable one,
        // so they may come from different runs. Sizes are hundredths of a point: 1800 gives 18,
        // and values outside 1 to 4000 pt are passed over.
        if (!s.text_size)
          if (auto sz = attr_any(d, r, "sz").and_then(parse_finite); sz && *sz >= 100 && *sz <= 400000)
            s.text_size = static_cast<float>(*sz / 100);
        if (!s.text_color)
          if (auto f = first_local(d, r, "solidFill"))
            if (auto c = scheme_color(d, *f, theme)) s.text_color = std::array<float, 3>{c->r, c->g, c->b};
      }
    }
    if (auto tx = first_local(d, sp, "txXfrm")) {
      auto toff = first_local(d, *tx, "off");
      auto text = first_local(d, *tx, "ext");
      if (toff && text) {
        const auto tx0 = emu_attr(d, *toff, "x"), ty0 = emu_attr(d, *toff, "y");
        const auto tw = emu_attr(d, *text, "cx"), th = emu_attr(d, *text, "cy");
        if (tx0 && ty0 && tw && th && *tw > 0 && *th > 0) s.text_box = std::array<float, 4>{*tx0, *ty0, *tw, *th};
      }
    }
    s.preset = shape_prst(d, sp);
    s.adjustments = preset_adjustments(d, sp);
    s.rounded = s.preset == "roundRect";
    out.push_back(std::move(s));
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::vector<DiagShape>> diagram_data_shapes(const opc::PartFs& fs, std::string_view part,
                                                          const Dom& dom, NodeId drawing, float w, float h) {
  auto rel = first_local(dom, drawing, "relIds");
  auto dm = rel ? attr_any(dom, *rel, "dm") : std::nullopt;
  auto data = dm ? resolve_media(fs, part, *dm) : std::nullopt;
  if (!data) return std::nullopt;
  Dom d;
  const NodeId doc = xmllinq::parse::parse_xdocument(d, text_of(*data));
  auto root = d.root(doc);
  if (!root) return std::nullopt;
  std::vector<std::string> texts;
  std::size_t total = 0;
  for (NodeId t : d.descendants(*root)) {
    if (!local_name_is(d, t, "t")) continue;
    std::string text = local_text(d, t);
    if (trim_unicode_space(text).empty()) continue;
    // The total is held to 4096 * 16 = 65536 bytes. The first text that would pass it ends the
    // reading, even if a later, shorter one would fit.
    if (texts.size() >= MAX_DIAGRAM_LINES || total + text.size() > MAX_DIAGRAM_SHAPES * 16) break;
    total += text.size();
    texts.push_back(std::move(text));
  }
  if (texts.empty() || !(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h)) return std::nullopt;
  // One framed row each, top to bottom, in the diagram's frame.
  std::vector<DiagShape> out;
  // Four texts in a frame 120 pt high give rows of 30 pt at y 0, 30, 60 and 90.
  const float row = h / static_cast<float>(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    DiagShape s;
    s.text = std::move(texts[i]);
    if (s.text.size() > MAX_DIAGRAM_TEXT) {
      std::size_t cut = MAX_DIAGRAM_TEXT;
      while (cut > 0 && (static_cast<unsigned char>(s.text[cut]) & 0xC0) == 0x80) --cut;
      s.text.resize(cut);
    }
    s.x = 0, s.y = row * static_cast<float>(i), s.width = w, s.height = row;
    s.line = {{0.6f, 0.6f, 0.6f}, 0.5f};
    out.push_back(std::move(s));
  }
  return out;
}

namespace {

// Sums the shaped advances in the font of catalogue slot 0. L.fonts is used without a check, so
// callers must test it first, as paint_diagram does.
float label_width(Layout& L, std::string_view text, float size) {
  float w = 0;
  for (const auto& g : L.fonts->get(L.fonts->catalogue_slot(0)).shape_kern(text, false, size)) w += g.advance;
  return w;
}

// The lines of a text wrapped at a width: its paragraphs broken between
// words; a word wider than the width stands alone.
std::vector<std::string> wrap_words(Layout& L, std::string_view text, float size, float width) {
  std::vector<std::string> lines;
  for (;;) {
    const auto nl = text.find('\n');
    std::string_view para = text.substr(0, nl);
    std::string line;
    while (!para.empty() && lines.size() < MAX_DIAGRAM_LINES) {
      const auto sp = para.find(' ');
      const std::string_view word = para.substr(0, sp);
      para = sp == std::string_view::npos ? std::string_view{} : para.substr(sp + 1);
      if (word.empty()) continue;
      std::string tried = line.empty() ? std::string(word) : line + " " + std::string(word);
      // The whole candidate line is measured, not the sum of its words. An empty line takes its
      // first word unmeasured, which is how an overwide word gets a line to itself and the loop
      // always moves on.
      if (!line.empty() && label_width(L, tried, size) > width) {
        lines.push_back(std::move(line));
        line = std::string(word);
      } else {
        line = std::move(tried);
      }
    }
    if (!line.empty() && lines.size() < MAX_DIAGRAM_LINES) lines.push_back(std::move(line));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

}  // namespace

void paint_diagram(Layout& L, const std::vector<DiagShape>& shapes, float x, float y, float w, float h) {
  if (L.pages.empty() || shapes.empty()) return;
  float right = 0, bottom = 0;
  for (const DiagShape& s : shapes) right = std::max(right, s.x + s.width), bottom = std::max(bottom, s.y + s.height);
  // The scale never exceeds 1, so a small diagram is not enlarged. Shapes reaching 400 by 200 in a
  // box of 200 by 150 give min(1, 0.5, 0.75) = 0.5.
  const float k = std::min({1.0f, right > 0 ? w / right : 1.0f, bottom > 0 ? h / bottom : 1.0f});
  for (const DiagShape& s : shapes) {
    auto& ops = L.pages.back().ops;
    // Marks where this shape's operations begin, so that the rotation at the end leaves earlier
    // shapes alone.
    const std::size_t first = ops.size();
    // Turns the downward y into the lower edge on the page: in a box 100 high, a shape at y 10 and
    // 20 high lands at y + 70.
    const float sx = x + s.x * k, sw = s.width * k, sh = s.height * k, sy = y + h - (s.y * k) - sh;
    if (!std::isfinite(sx) || !std::isfinite(sy) || !std::isfinite(sw) || !std::isfinite(sh)) continue;
    LaidTextBox box;
    box.fill = s.fill;
    box.outline = s.line;
    box.preset = s.preset.empty() ? std::string("rect") : s.preset;
    box.shape_kind = shape_kind_of(box.preset);
    box.adjustments = s.adjustments;
    box.flip_h = s.flip_h, box.flip_v = s.flip_v;
    paint_box_geom(L, box, sx, sy, sw, sh);
    if (!s.text.empty() && L.fonts) {
      // The text frame, less Word's default insets.
      float tx = sx, ty = sy, tw = sw, th = sh;
      if (s.text_box) {
        tw = (*s.text_box)[2] * k, th = (*s.text_box)[3] * k;
        tx = x + (*s.text_box)[0] * k, ty = y + h - (*s.text_box)[1] * k - th;
      }
      // The insets shrink with the diagram, and at least half the frame stays usable: a frame 20
      // wide at full scale gets 10, not 5.6.
      const float room = std::max(tw - 2 * 7.2f * k, tw * 0.5f);
      // Dark text on light shapes, white on dark ones, unless the run says.
      const bool dark = s.fill && (0.299f * (*s.fill)[0] + 0.587f * (*s.fill)[1] + 0.114f * (*s.fill)[2]) < 0.5f;
      const pdf::Rgb color = s.text_color ? pdf::Rgb{(*s.text_color)[0], (*s.text_color)[1], (*s.text_color)[2]}
                             : dark       ? pdf::Rgb{1, 1, 1}
                                          : pdf::Rgb{0, 0, 0};
      float size = s.text_size ? *s.text_size * k : std::clamp(sh * 0.3f, 5.0f, 14.0f);
      std::vector<std::string> lines;
      // Each try wraps again, since a smaller size changes the line breaks. Sizes drop by a tenth
      // down to 5 pt; a size already at or under 5 is left as it is. The max in the height test
      // lets a single line pass in a frame lower than itself.
      for (int tries = 0; tries < 12; ++tries) {
        lines = wrap_words(L, s.text, size, room);
        float widest = 0;
        for (const std::string& l : lines) widest = std::max(widest, label_width(L, l, size));
        const bool fits = widest <= room && static_cast<float>(lines.size()) * size * 1.2f <= std::max(th, size * 1.2f);
        if (fits || size <= 5) break;
        size = std::max(size * 0.9f, 5.0f);
      }
      const float lead = size * 1.2f, block = lead * static_cast<float>(lines.size());
      // Centres the block of lines vertically and finds the first baseline. With ty 0, th 40, size
      // 10 and two lines, lead is 12 and block 24, giving baselines at 23 and 11.
      float base = ty + th / 2 + block / 2 - lead + (lead - size) / 2 + size * 0.2f;
      for (const std::string& l : lines) {
        // Lines are centred in the full frame rather than in room; one wider than the frame starts
        // at its left edge.
        emit_label(L, l, tx + std::max((tw - label_width(L, l, size)) / 2, 0.0f), base, size, color);
        base -= lead;
      }
    }
    // Runs after the text is painted, so the label turns with its shape about the shape's centre.
    if (s.rotation != 0) rotate_ops(L, first, s.rotation, sx + sw / 2, sy + sh / 2);
  }
}

}  // namespace convert
