// comparer shape looks: the tokens of what a DrawingML shape or group
// shows. A program that saves a document again writes its shapes anew:
// lengths rounded to its own unit, a group's child coordinates scaled to
// the group's size, defaults written out or left out, ids, names, editing
// locks and stacking ranks renumbered, a percentage position kept only in
// its fallback form. The tokens hold only what shows on a page.
#include "comparer/input/shape_look.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <string_view>

#include "namespaces.h"

namespace comparer::shape_look {

namespace {

using xmllinq::XName;

constexpr std::string_view A = "http://schemas.openxmlformats.org/drawingml/2006/main";
constexpr std::string_view WP = "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing";
constexpr std::string_view WP14 = "http://schemas.microsoft.com/office/word/2010/wordprocessingDrawing";
constexpr std::string_view WPS = "http://schemas.microsoft.com/office/word/2010/wordprocessingShape";
constexpr std::string_view WPG = "http://schemas.microsoft.com/office/word/2010/wordprocessingGroup";
constexpr std::string_view MC = "http://schemas.openxmlformats.org/markup-compatibility/2006";

// Groups nest no deeper than this and a look holds no more tokens.
constexpr int MAX_DEPTH = 16;
constexpr std::size_t MAX_TOKENS = 1 << 16;

bool is(const Dom& dom, NodeId e, std::string_view ns, std::string_view local) {
  const XName& n = dom.name_ref(e);
  return n.local() == local && n.ns() == ns;
}

std::optional<std::string_view> attr(const Dom& dom, NodeId e, std::string_view local) {
  return dom.attribute(e, XName::get(local, ""));
}

std::optional<long long> integer(std::string_view s) {
  long long v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || v < -(1LL << 50) || v > (1LL << 50)) return std::nullopt;
  return v;
}

bool on(std::optional<std::string_view> v) { return v && (*v == "1" || *v == "true" || *v == "on"); }

// A child coordinate system: v in the children's units stands at
// offset + (v - child_offset) * scale in the drawing's.
struct Frame {
  double ox = 0, oy = 0, cx = 0, cy = 0, sx = 1, sy = 1;
  double x(double v) const { return ox + (v - cx) * sx; }
  double y(double v) const { return oy + (v - cy) * sy; }
};

class Reader {
 public:
  explicit Reader(const Dom& dom) : dom_(dom) {}

  bool ok = true;
  std::vector<Token> out;

  void text(std::string t) {
    if (out.size() >= MAX_TOKENS) ok = false;
    else out.push_back({std::move(t), std::nullopt});
  }
  void length(std::string t, double v) {
    if (out.size() >= MAX_TOKENS || !std::isfinite(v) || std::fabs(v) > 1e17) ok = false;
    else out.push_back({std::move(t), std::llround(v)});
  }
  void length_attr(NodeId e, std::string_view name, std::string_view fallback = "0") {
    const auto n = integer(attr(dom_, e, name).value_or(fallback));
    if (!n) ok = false;
    else length(std::string(name), static_cast<double>(*n));
  }

  // The element as it stands: its name, attributes in sorted order and
  // children, for markup whose every detail shows.
  std::string exact(NodeId e, int depth = 0) const {
    std::string s = "<" + std::string(dom_.name_ref(e).local());
    std::vector<std::string> attrs;
    for (const auto& a : dom_.attrs(e)) attrs.push_back(std::string(a.name().local()) + "=" + std::string(a.value()));
    std::sort(attrs.begin(), attrs.end());
    for (const auto& a : attrs) s += " " + a;
    s += ">";
    if (depth < MAX_DEPTH)
      for (const NodeId c : dom_.elements(e)) s += exact(c, depth + 1);
    return s + "</>";
  }

  void drawing(NodeId d, bool in_cell) {
    const auto kids = dom_.elements(d);
    if (kids.size() != 1) {
      ok = false;
      return;
    }
    const NodeId frame = kids[0];
    if (is(dom_, frame, WP, "inline")) {
      text("inline");
      for (const char* side : {"distT", "distB", "distL", "distR"}) length_attr(frame, side);
      placement(frame, true);
    } else if (is(dom_, frame, WP, "anchor")) {
      text("anchor");
      text(on(attr(dom_, frame, "behindDoc")) ? "behind" : "front");
      text(on(attr(dom_, frame, "allowOverlap")) ? "overlap" : "apart");
      if (in_cell) text(on(attr(dom_, frame, "layoutInCell")) ? "in cell" : "out of cell");
      simple_ = on(attr(dom_, frame, "simplePos"));
      placement(frame, false);
    } else {
      ok = false;
    }
  }

 private:
  // The children of an inline or anchored drawing. An alternate content
  // among them reads as its fallback, the form every reader knows.
  void placement(NodeId frame, bool in_line) {
    std::vector<NodeId> kids;
    for (const NodeId c : dom_.elements(frame)) {
      if (is(dom_, c, MC, "AlternateContent")) {
        std::optional<NodeId> fallback;
        for (const NodeId f : dom_.elements(c))
          if (is(dom_, f, MC, "Fallback")) fallback = f;
        if (!fallback) {
          ok = false;
          return;
        }
        for (const NodeId f : dom_.elements(*fallback)) kids.push_back(f);
      } else {
        kids.push_back(c);
      }
    }
    // Distances and effect extents keep text off the drawing, which shows
    // only where text wraps around it.
    std::optional<std::string> wrap;
    for (const NodeId c : kids)
      if (dom_.name_ref(c).ns() == WP && dom_.name_ref(c).local().starts_with("wrap"))
        wrap = std::string(dom_.name_ref(c).local());
    const bool keeps_off = in_line || (wrap && *wrap != "wrapNone");
    if (!in_line && keeps_off)
      for (const char* side : {"distT", "distB", "distL", "distR"})
        if (*wrap != "wrapTopAndBottom" || side[4] == 'T' || side[4] == 'B') length_attr(frame, side);
    for (const NodeId c : kids) {
      if (!ok) return;
      const XName& n = dom_.name_ref(c);
      const std::string_view l = n.local();
      if (n.ns() == WP) {
        if (l == "simplePos") {
          if (simple_) {
            length_attr(c, "x");
            length_attr(c, "y");
          }
        } else if (l == "positionH" || l == "positionV") {
          position(c);
        } else if (l == "extent") {
          length_attr(c, "cx");
          length_attr(c, "cy");
        } else if (l == "effectExtent") {
          if (keeps_off)
            for (const char* side : {"l", "t", "r", "b"}) length_attr(c, side);
        } else if (l.starts_with("wrap")) {
          text(std::string(l) + ":" + std::string(attr(dom_, c, "wrapText").value_or("")));
          for (const NodeId p : dom_.elements(c)) text(exact(p));
        } else if (l == "docPr") {
          for (const char* a : {"descr", "title"})
            if (const auto v = attr(dom_, c, a); v && !v->empty()) text(std::string(a) + "=" + std::string(*v));
          if (on(attr(dom_, c, "hidden"))) text("hidden");
          for (const NodeId k : dom_.elements(c))
            if (dom_.name_ref(k).local() != "extLst") text(exact(k));
        } else if (l == "cNvGraphicFramePr") {
          // Editing locks.
        } else {
          ok = false;
        }
      } else if (is(dom_, c, A, "graphic")) {
        graphic(c);
      } else if (n.ns() == WP14 && (l == "sizeRelH" || l == "sizeRelV")) {
        // A size relative to the page or margins; a share of nothing
        // leaves the stated size.
        std::string share;
        for (const NodeId k : dom_.elements(c)) share += dom_.value(k);
        if (share != "0" && !share.empty())
          text(std::string(l) + ":" + std::string(attr(dom_, c, "relativeFrom").value_or("")) + ":" + share);
      } else if (n.ns() == WP14 || l == "extLst") {
        // Other programs' bookkeeping.
      } else {
        ok = false;
      }
    }
  }

  void position(NodeId c) {
    text(std::string(dom_.name_ref(c).local()) + ":" + std::string(attr(dom_, c, "relativeFrom").value_or("")));
    for (const NodeId k : dom_.elements(c)) {
      const std::string_view l = dom_.name_ref(k).local();
      if (l == "posOffset") {
        const auto v = integer(dom_.value(k));
        if (!v) ok = false;
        else length("offset", static_cast<double>(*v));
      } else {
        text(std::string(l) + "=" + std::string(dom_.value(k)));
      }
    }
  }

  void graphic(NodeId g) {
    const auto data = dom_.elements(g);
    if (data.size() != 1 || !is(dom_, data[0], A, "graphicData")) {
      ok = false;
      return;
    }
    const auto kids = dom_.elements(data[0]);
    if (kids.size() != 1) {
      ok = false;
      return;
    }
    if (is(dom_, kids[0], WPS, "wsp")) shape(kids[0], Frame{}, 0);
    else if (is(dom_, kids[0], WPG, "wgp")) group(kids[0], Frame{}, 0);
    else ok = false;
  }

  // Lengths of an a:xfrm's offset and extent in the frame's coordinates.
  void xfrm(NodeId x, const Frame& f) {
    if (const auto rot = attr(dom_, x, "rot"); rot && *rot != "0") text("rot=" + std::string(*rot));
    if (on(attr(dom_, x, "flipH"))) text("flipH");
    if (on(attr(dom_, x, "flipV"))) text("flipV");
    for (const NodeId k : dom_.elements(x)) {
      const std::string_view l = dom_.name_ref(k).local();
      const auto a = integer(attr(dom_, k, l == "off" ? "x" : "cx").value_or("0"));
      const auto b = integer(attr(dom_, k, l == "off" ? "y" : "cy").value_or("0"));
      if (!a || !b) {
        ok = false;
        return;
      }
      if (l == "off") {
        length("x", f.x(static_cast<double>(*a)));
        length("y", f.y(static_cast<double>(*b)));
      } else if (l == "ext") {
        length("cx", static_cast<double>(*a) * f.sx);
        length("cy", static_cast<double>(*b) * f.sy);
      }
    }
  }

  void group(NodeId g, const Frame& outer, int depth) {
    if (depth > MAX_DEPTH) {
      ok = false;
      return;
    }
    text("group");
    Frame inner = outer;
    for (const NodeId c : dom_.elements(g)) {
      if (!ok) return;
      const XName& n = dom_.name_ref(c);
      const std::string_view l = n.local();
      if (l == "cNvPr" || l == "cNvGrpSpPr" || l == "extLst") continue;
      if (l == "grpSpPr") {
        for (const NodeId k : dom_.elements(c)) {
          if (!is(dom_, k, A, "xfrm")) {
            text(exact(k));
            continue;
          }
          xfrm(k, outer);
          // The children's coordinates: chOff and chExt map onto off and ext.
          long long v[8] = {0, 0, 0, 0, 0, 0, 0, 0};
          for (const NodeId p : dom_.elements(k)) {
            const std::string_view pl = dom_.name_ref(p).local();
            const int at = pl == "off" ? 0 : pl == "ext" ? 2 : pl == "chOff" ? 4 : pl == "chExt" ? 6 : -1;
            if (at < 0) continue;
            const auto a = integer(attr(dom_, p, at % 4 == 0 ? "x" : "cx").value_or("0"));
            const auto b = integer(attr(dom_, p, at % 4 == 0 ? "y" : "cy").value_or("0"));
            if (!a || !b) {
              ok = false;
              return;
            }
            v[at] = *a;
            v[at + 1] = *b;
          }
          inner.ox = outer.x(static_cast<double>(v[0]));
          inner.oy = outer.y(static_cast<double>(v[1]));
          inner.cx = static_cast<double>(v[4]);
          inner.cy = static_cast<double>(v[5]);
          inner.sx = outer.sx * (v[6] ? static_cast<double>(v[2]) / static_cast<double>(v[6]) : 1.0);
          inner.sy = outer.sy * (v[7] ? static_cast<double>(v[3]) / static_cast<double>(v[7]) : 1.0);
        }
      } else if (n.ns() == WPS && l == "wsp") {
        shape(c, inner, depth + 1);
      } else if (n.ns() == WPG && l == "grpSp") {
        group(c, inner, depth + 1);
      } else {
        ok = false;
      }
    }
    text("end group");
  }

  void shape(NodeId s, const Frame& f, int depth) {
    if (depth > MAX_DEPTH) {
      ok = false;
      return;
    }
    text("shape");
    for (const NodeId c : dom_.elements(s)) {
      if (!ok) return;
      const XName& n = dom_.name_ref(c);
      const std::string_view l = n.local();
      if (n.ns() != WPS) {
        ok = false;
      } else if (l == "cNvPr" || l == "cNvSpPr" || l == "cNvCnPr" || l == "cNvFrPr" || l == "extLst") {
        // Names, ids and editing locks.
      } else if (l == "spPr") {
        shape_properties(c, f);
      } else if (l == "style") {
        // A reference of index 0 takes nothing from the theme; the font
        // reference serves DrawingML text, which a text box of paragraphs
        // does not hold.
        for (const NodeId k : dom_.elements(c)) {
          const std::string_view kl = dom_.name_ref(k).local();
          if (kl == "fontRef" || attr(dom_, k, "idx").value_or("0") == "0") continue;
          text(exact(k));
        }
      } else if (l == "txbx") {
        text("text box");
      } else if (l == "linkedTxbx") {
        text(exact(c));
      } else if (l == "bodyPr") {
        body_properties(c);
      } else {
        ok = false;
      }
    }
  }

  void shape_properties(NodeId p, const Frame& f) {
    for (const NodeId c : dom_.elements(p)) {
      if (!ok) return;
      const std::string_view l = dom_.name_ref(c).local();
      if (l == "xfrm") {
        xfrm(c, f);
      } else if (l == "ln") {
        bool none = false;
        for (const NodeId k : dom_.elements(c)) none = none || dom_.name_ref(k).local() == "noFill";
        text(none ? std::string("line:none") : "line:" + exact(c));
      } else if (l == "effectLst" && dom_.elements(c).empty()) {
        // No effects.
      } else if (l != "extLst") {
        text(exact(c));
      }
    }
  }

  void body_properties(NodeId b) {
    static const std::map<std::string_view, std::string_view> defaults = {
        {"rot", "0"},          {"vert", "horz"},          {"wrap", "square"},        {"anchor", "t"},
        {"anchorCtr", "0"},    {"upright", "0"},          {"numCol", "1"},           {"spcCol", "0"},
        {"rtlCol", "0"},       {"fromWordArt", "0"},      {"forceAA", "0"},          {"spcFirstLastPara", "0"},
        {"vertOverflow", "overflow"}, {"horzOverflow", "overflow"}};
    // Insets, with their defaults where none is written.
    for (const auto& [side, fallback] : {std::pair{"lIns", "91440"}, std::pair{"tIns", "45720"},
                                         std::pair{"rIns", "91440"}, std::pair{"bIns", "45720"}})
      length_attr(b, side, fallback);
    std::vector<std::string> attrs;
    for (const auto& a : dom_.attrs(b)) {
      const std::string_view l = a.name().local();
      if (l.ends_with("Ins") || l == "compatLnSpc") continue;
      if (const auto d = defaults.find(l); d != defaults.end() && d->second == a.value()) continue;
      attrs.push_back(std::string(l) + "=" + std::string(a.value()));
    }
    std::sort(attrs.begin(), attrs.end());
    for (auto& a : attrs) text(std::move(a));
    for (const NodeId c : dom_.elements(b)) {
      const std::string_view l = dom_.name_ref(c).local();
      if (l == "noAutofit" || l == "extLst") continue;
      if (l == "prstTxWarp" && attr(dom_, c, "prst").value_or("") == "textNoShape") continue;
      text(exact(c));
    }
  }

  const Dom& dom_;
  bool simple_ = false;
};

}  // namespace

std::optional<std::vector<Token>> of(const Dom& dom, NodeId graphic) {
  std::optional<NodeId> drawing;
  if (is(dom, graphic, MC, "AlternateContent")) {
    for (const NodeId c : dom.elements(graphic))
      if (is(dom, c, MC, "Choice")) {
        const auto kids = dom.elements(c);
        if (kids.size() == 1 && dom.name_is(kids[0], namespaces::W::drawing())) drawing = kids[0];
        break;
      }
  } else if (dom.name_is(graphic, namespaces::W::drawing())) {
    drawing = graphic;
  }
  if (!drawing) return std::nullopt;
  bool in_cell = false;
  for (auto up = dom.parent(graphic); up && !in_cell; up = dom.parent(*up))
    in_cell = dom.name_is(*up, namespaces::W::name("tc"));
  Reader reader(dom);
  reader.drawing(*drawing, in_cell);
  if (!reader.ok) return std::nullopt;
  return std::move(reader.out);
}

bool alike(const std::vector<Token>& a, const std::vector<Token>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (a[k].text != b[k].text || a[k].length.has_value() != b[k].length.has_value()) return false;
    if (a[k].length && std::llabs(*a[k].length - *b[k].length) > TOLERANCE_EMU) return false;
  }
  return true;
}

}  // namespace comparer::shape_look
