// comparer picture looks: the look text of a lone picture in DrawingML or
// VML. Programs that save a document again rewrite a picture's
// bookkeeping (ids, names, edit locks, empty crops, outlines of no fill,
// effect extents) and some write a VML picture out as DrawingML with the
// VML kept as its fallback; what the reader sees stays. The text holds
// only what is seen.
#include "comparer/input/picture_look.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "namespaces.h"

namespace comparer::picture_look {

namespace {

using xmllinq::XName;

constexpr std::string_view A = "http://schemas.openxmlformats.org/drawingml/2006/main";
constexpr std::string_view PIC = "http://schemas.openxmlformats.org/drawingml/2006/picture";
constexpr std::string_view R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view W10 = "urn:schemas-microsoft-com:office:word";
constexpr std::string_view MC = "http://schemas.openxmlformats.org/markup-compatibility/2006";
constexpr std::string_view DGM = "http://schemas.openxmlformats.org/drawingml/2006/diagram";
constexpr std::string_view WP14 = "http://schemas.microsoft.com/office/word/2010/wordprocessingDrawing";

bool is(const Dom& dom, NodeId e, std::string_view ns, std::string_view local) {
  const XName& n = dom.name_ref(e);
  return n.local() == local && n.ns() == ns;
}

std::string_view attr(const Dom& dom, NodeId e, std::string_view local, std::string_view ns = {}) {
  return dom.attribute(e, XName::get(local, ns)).value_or(std::string_view());
}

std::optional<long long> integer(std::string_view s) {
  long long v = 0;
  if (s.empty()) return 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// EMUs in whole points (12,700 to the point).
std::optional<long long> emu_points(std::string_view s) {
  const auto v = integer(s);
  if (!v || *v < -(1LL << 50) || *v > (1LL << 50)) return std::nullopt;
  return std::llround(static_cast<double>(*v) / 12700.0);
}

// The text standing for what the relationship attributes of e lead to.
std::string image_of(const Dom& dom, NodeId e, const RelText& rel) {
  if (const auto stamp = dom.attribute(e, namespaces::PT::name("RelContent"))) {
    std::string out;
    std::string_view s = *stamp;
    while (!s.empty()) {
      const auto semi = s.find(';');
      std::string_view item = s.substr(0, semi);
      if (const auto eq = item.find('='); eq != std::string_view::npos) item = item.substr(eq + 1);
      out.append(item).push_back(';');
      if (semi == std::string_view::npos) break;
      s.remove_prefix(semi + 1);
    }
    return out;
  }
  std::string out;
  for (const auto& a : dom.attrs(e)) {
    if (a.name().ns() != R) continue;
    out.append(rel(a.value()).value_or("none")).push_back(';');
  }
  return out;
}

// Every element below e (e excluded), in document order.
std::vector<NodeId> below(const Dom& dom, NodeId e) { return dom.descendants(e); }

// Where a click on the drawing under frame leads: the distinct targets of
// its click links (the drawing's own and its picture's, which Word writes
// alike and other programs may write once), as "|link=" and the targets;
// nothing when it has none.
std::string click_links(const Dom& dom, NodeId frame, const RelText& rel) {
  std::set<std::string> targets;
  for (NodeId d : below(dom, frame)) {
    if (!is(dom, d, A, "hlinkClick")) continue;
    std::string target = image_of(dom, d, rel);
    if (!target.empty() && target != ";") targets.insert(std::move(target));
  }
  std::string out;
  for (const std::string& t : targets) out += (out.empty() ? "|link=" : ",") + t;
  return out;
}

// Whether a wrapping (in lower case, "square" as wrapSquare or VML's
// type="square" reads) keeps the text off the picture's whole box: text
// then never covers it nor it the text, and whether it is laid behind or
// in front of the text shows nowhere.
bool text_kept_off(std::string_view kind) { return kind == "square" || kind == "topandbottom"; }

// ---- DrawingML ----

// What follows a drawing's own look: its alternative text and where it
// stands (inline, or anchored with its frames, offsets or alignments,
// wrapping and layer); nothing for a placement the text does not cover.
std::optional<std::string> placed(const Dom& dom, NodeId frame, bool inline_frame, std::optional<NodeId> doc_pr,
                                  std::string out);

// A diagram: the parts it is drawn from (its data, layout, style and
// colours, read from the stamp of its relationship ids) at its size.
std::optional<std::string> diagram_look(const Dom& dom, NodeId frame, bool inline_frame, NodeId data,
                                        const RelText& rel) {
  const auto ids = dom.elements(data);
  if (ids.size() != 1 || !is(dom, ids[0], DGM, "relIds") || !dom.elements(ids[0]).empty()) return std::nullopt;
  const auto extent = dom.element(frame, XName::get("extent", namespaces::WP::URI));
  if (!extent) return std::nullopt;
  const auto cx = emu_points(attr(dom, *extent, "cx"));
  const auto cy = emu_points(attr(dom, *extent, "cy"));
  if (!cx || !cy) return std::nullopt;
  auto look = placed(dom, frame, inline_frame, dom.element(frame, XName::get("docPr", namespaces::WP::URI)),
                     "diagram|" + image_of(dom, ids[0], rel) + "|" + std::to_string(*cx) + "x" + std::to_string(*cy));
  if (look) *look += click_links(dom, frame, rel);
  return look;
}

std::optional<std::string> drawing_look(const Dom& dom, NodeId drawing, const RelText& rel) {
  const auto kids = dom.elements(drawing);
  if (kids.size() != 1) return std::nullopt;
  const NodeId frame = kids[0];
  const bool inline_frame = is(dom, frame, namespaces::WP::URI, "inline");
  if (!inline_frame && !is(dom, frame, namespaces::WP::URI, "anchor")) return std::nullopt;
  if (const auto graphic = dom.element(frame, XName::get("graphic", A)))
    if (const auto data = dom.element(*graphic, XName::get("graphicData", A)); data && attr(dom, *data, "uri") == DGM)
      return diagram_look(dom, frame, inline_frame, *data, rel);
  std::optional<NodeId> blip, extent, doc_pr, src_rect, xfrm;
  int pictures = 0;
  for (NodeId d : below(dom, frame)) {
    const XName& n = dom.name_ref(d);
    if (n.ns() == PIC && n.local() == "pic") {
      ++pictures;
    } else if (n.ns() == A) {
      const std::string_view l = n.local();
      if (l == "graphicData" && attr(dom, d, "uri") != PIC) return std::nullopt;
      if (l == "blip") {
        if (blip) return std::nullopt;
        blip = d;
        // Effects on the image (recolouring, transparency) are part of the
        // look; only an extension list may sit below it.
        for (NodeId c : dom.elements(d))
          if (!is(dom, c, A, "extLst")) return std::nullopt;
      } else if (l == "srcRect") {
        src_rect = d;
      } else if (l == "xfrm") {
        xfrm = d;
      } else if (l == "ln") {
        // An outline is seen unless it has no fill.
        const auto fills = dom.elements(d);
        bool none = false;
        for (NodeId c : fills)
          if (is(dom, c, A, "noFill")) none = true;
        if (!none) return std::nullopt;
      } else if (l == "effectLst" || l == "effectDag" || l == "scene3d" || l == "sp3d") {
        if (!dom.elements(d).empty()) return std::nullopt;
      }
    } else if (n.ns() == namespaces::WP::URI) {
      if (n.local() == "extent" && dom.parent(d) == frame) extent = d;
      if (n.local() == "docPr") doc_pr = d;
    }
  }
  if (pictures != 1 || !blip || !extent) return std::nullopt;
  const auto cx = emu_points(attr(dom, *extent, "cx"));
  const auto cy = emu_points(attr(dom, *extent, "cy"));
  if (!cx || !cy) return std::nullopt;
  std::string out = "picture|" + image_of(dom, *blip, rel) + "|" + std::to_string(*cx) + "x" + std::to_string(*cy);
  if (src_rect) {
    out += "|crop";
    for (const char* side : {"l", "t", "r", "b"}) {
      const auto v = integer(attr(dom, *src_rect, side));
      if (!v) return std::nullopt;
      out += "," + std::to_string(*v);
    }
    if (out.ends_with("|crop,0,0,0,0")) out.resize(out.size() - 13);
  }
  if (xfrm) {
    const auto rot = integer(attr(dom, *xfrm, "rot"));
    if (!rot) return std::nullopt;
    if (*rot % 21600000 != 0) out += "|rot," + std::to_string(*rot);
    for (const char* flip : {"flipH", "flipV"}) {
      const std::string_view v = attr(dom, *xfrm, flip);
      if (v == "1" || v == "true") out += std::string("|") + flip;
    }
  }
  auto look = placed(dom, frame, inline_frame, doc_pr, std::move(out));
  if (look) *look += click_links(dom, frame, rel);
  return look;
}

std::optional<std::string> placed(const Dom& dom, NodeId frame, bool inline_frame, std::optional<NodeId> doc_pr,
                                  std::string out) {
  out += "|alt=";
  if (doc_pr) out += attr(dom, *doc_pr, "descr");
  if (inline_frame) return out + "|inline";
  // Anchored: the frames it is placed from, its offsets or alignments, its
  // wrapping and whether it stands behind the text.
  if (attr(dom, frame, "simplePos") == "1" || attr(dom, frame, "simplePos") == "true") return std::nullopt;
  out += "|anchor";
  const std::string_view behind = attr(dom, frame, "behindDoc");
  const std::size_t layer_at = out.size();
  out += (behind == "1" || behind == "true") ? ",behind" : ",front";
  bool wrapped = false;
  bool layer_unseen = false;
  for (NodeId c : dom.elements(frame)) {
    const XName& n = dom.name_ref(c);
    if (n.ns() == A && n.local() == "graphic") continue;
    // A size relative to the page or margins of a share of nothing leaves
    // the stated size; any other relative size and other extensions of the
    // frame: not covered.
    if (n.ns() == WP14 && (n.local() == "sizeRelH" || n.local() == "sizeRelV")) {
      std::string share;
      for (NodeId k : dom.elements(c)) share += dom.value(k);
      if (share == "0") continue;
      return std::nullopt;
    }
    if (n.ns() != namespaces::WP::URI) return std::nullopt;
    const std::string_view l = n.local();
    if (l == "positionH" || l == "positionV") {
      out += "|" + std::string(l) + "," + std::string(attr(dom, c, "relativeFrom"));
      for (NodeId p : dom.elements(c)) {
        const std::string_view pl = dom.name_ref(p).local();
        const std::string text = dom.value(p);
        if (pl == "posOffset") {
          const auto v = emu_points(text);
          if (!v) return std::nullopt;
          out += ",at," + std::to_string(*v);
        } else {
          out += "," + std::string(pl) + "," + text;
        }
      }
    } else if (l.starts_with("wrap")) {
      wrapped = true;
      std::string kind(l.substr(4));
      for (auto& ch : kind) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      layer_unseen = text_kept_off(kind);
      out += "|wrap," + kind;
      if (const std::string_view side = attr(dom, c, "wrapText"); !side.empty() && side != "bothSides")
        out += "," + std::string(side);
    }
  }
  if (!wrapped) out += "|wrap,none";
  if (layer_unseen) out.erase(layer_at, out.find('|', layer_at) - layer_at);
  return out;
}

// ---- VML ----

// A VML length in whole points; nothing for a unit not known.
std::optional<long long> vml_points(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  std::size_t i = 0;
  while (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '.' || s[i] == '-' || s[i] == '+'))
    ++i;
  if (i == 0) return std::nullopt;
  std::string number(s.substr(0, i));
  char* end = nullptr;
  const double v = std::strtod(number.c_str(), &end);
  if (end != number.c_str() + number.size() || !std::isfinite(v) || std::fabs(v) > 1e9) return std::nullopt;
  const std::string_view unit = s.substr(i);
  double points;
  if (unit == "pt") points = v;
  else if (unit == "in") points = v * 72.0;
  else if (unit == "cm") points = v * 72.0 / 2.54;
  else if (unit == "mm") points = v * 72.0 / 25.4;
  else if (unit == "pc") points = v * 12.0;
  else if (unit == "px" || unit.empty()) points = v * 0.75;
  else return std::nullopt;
  return std::llround(points);
}

struct Style {
  std::vector<std::pair<std::string, std::string>> items;
  std::string_view get(std::string_view key) const {
    for (const auto& [k, v] : items)
      if (k == key) return v;
    return {};
  }
};

Style parse_style(std::string_view s) {
  Style out;
  while (!s.empty()) {
    const auto semi = s.find(';');
    const std::string_view item = s.substr(0, semi);
    if (const auto colon = item.find(':'); colon != std::string_view::npos) {
      auto trim = [](std::string_view t) {
        while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
        while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
        return std::string(t);
      };
      out.items.emplace_back(trim(item.substr(0, colon)), trim(item.substr(colon + 1)));
    }
    if (semi == std::string_view::npos) break;
    s.remove_prefix(semi + 1);
  }
  return out;
}

std::optional<std::string> pict_look(const Dom& dom, NodeId pict, const RelText& rel) {
  std::optional<NodeId> shape;
  for (NodeId c : dom.elements(pict)) {
    const XName& n = dom.name_ref(c);
    if (n.ns() != namespaces::VML::URI) return std::nullopt;
    if (n.local() == "shapetype") continue;
    if (shape || (n.local() != "shape" && n.local() != "rect" && n.local() != "image")) return std::nullopt;
    shape = c;
  }
  if (!shape) return std::nullopt;
  std::optional<NodeId> image;
  std::string wrap = "none";
  for (NodeId d : below(dom, *shape)) {
    const XName& n = dom.name_ref(d);
    if (n.ns() == namespaces::VML::URI && n.local() == "imagedata") {
      if (image) return std::nullopt;
      image = d;
    } else if (n.ns() == namespaces::VML::URI && (n.local() == "textbox" || n.local() == "textpath")) {
      return std::nullopt;
    } else if (n.ns() == W10 && n.local() == "wrap") {
      wrap = std::string(attr(dom, d, "type"));
      std::string_view side = attr(dom, d, "side");
      if (!side.empty() && side != "both") wrap += "," + std::string(side);
    } else if (n.ns() == namespaces::VML::URI && n.local() == "stroke") {
      // A stroke is drawn only on a stroked shape; pictures are not.
    } else if (n.ns() == namespaces::VML::URI && (n.local() == "fill" || n.local() == "shadow")) {
      if (attr(dom, d, "on") == "t" || attr(dom, d, "on") == "true") return std::nullopt;
    }
  }
  if (!image) return std::nullopt;
  for (const char* crop : {"croptop", "cropbottom", "cropleft", "cropright", "gain", "blacklevel", "grayscale",
                           "bilevel", "chromakey"})
    if (!attr(dom, *image, crop).empty()) return std::nullopt;
  const std::string_view stroked = attr(dom, *shape, "stroked");
  if (!(stroked == "f" || stroked == "false") && dom.name_ref(*shape).local() == "rect") return std::nullopt;
  const Style style = parse_style(attr(dom, *shape, "style"));
  for (const char* turn : {"rotation", "flip"})
    if (!style.get(turn).empty() && style.get(turn) != "0") return std::nullopt;
  const auto w = vml_points(style.get("width"));
  const auto h = vml_points(style.get("height"));
  if (!w || !h) return std::nullopt;
  std::string out = "picture|" + image_of(dom, *image, rel) + "|" + std::to_string(*w) + "x" + std::to_string(*h);
  out += "|alt=";
  out += attr(dom, *shape, "alt");
  if (style.get("position") != "absolute") return out + "|inline";
  // Anchored: the same parts as a DrawingML anchor, read in VML's terms.
  const std::string_view z = style.get("z-index");
  out += "|anchor";
  std::string kind;
  for (char ch : wrap) kind.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(ch))));
  if (kind.empty()) kind = "none";
  if (!text_kept_off(kind.substr(0, kind.find(',')))) out += (!z.empty() && z.front() == '-') ? ",behind" : ",front";
  std::string h_rel(style.get("mso-position-horizontal-relative"));
  std::string v_rel(style.get("mso-position-vertical-relative"));
  if (h_rel.empty() || h_rel == "text") h_rel = "column";
  if (v_rel.empty() || v_rel == "text") v_rel = "paragraph";
  const std::string_view h_align = style.get("mso-position-horizontal");
  const std::string_view v_align = style.get("mso-position-vertical");
  out += "|positionH," + h_rel;
  if (!h_align.empty() && h_align != "absolute") {
    out += ",align," + std::string(h_align);
  } else {
    const auto left = vml_points(style.get("margin-left").empty() ? "0" : style.get("margin-left"));
    if (!left) return std::nullopt;
    out += ",at," + std::to_string(*left);
  }
  out += "|positionV," + v_rel;
  if (!v_align.empty() && v_align != "absolute") {
    out += ",align," + std::string(v_align);
  } else {
    const auto top = vml_points(style.get("margin-top").empty() ? "0" : style.get("margin-top"));
    if (!top) return std::nullopt;
    out += ",at," + std::to_string(*top);
  }
  return out + "|wrap," + kind;
}

// An alternate content reads as its fallback when the fallback is a VML
// picture and the choice a DrawingML picture of the same image.
std::optional<std::string> alternate_look(const Dom& dom, NodeId ac, const RelText& rel) {
  std::optional<std::string> choice, fallback;
  int choices = 0;
  for (NodeId c : dom.elements(ac)) {
    const auto inner = dom.elements(c);
    if (inner.size() != 1) return std::nullopt;
    if (is(dom, c, MC, "Choice")) {
      ++choices;
      if (!dom.name_is(inner[0], namespaces::W::drawing())) return std::nullopt;
      choice = drawing_look(dom, inner[0], rel);
    } else if (is(dom, c, MC, "Fallback")) {
      if (!dom.name_is(inner[0], namespaces::W::pict())) return std::nullopt;
      fallback = pict_look(dom, inner[0], rel);
    } else {
      return std::nullopt;
    }
  }
  if (choices != 1 || !choice || !fallback) return std::nullopt;
  // The image is the text's second field.
  auto image = [](const std::string& look) {
    const auto a = look.find('|');
    const auto b = look.find('|', a + 1);
    return look.substr(a + 1, b - a - 1);
  };
  if (image(*choice) != image(*fallback)) return std::nullopt;
  // Word follows the choice's click links.
  if (const auto link = choice->find("|link="); link != std::string::npos) *fallback += choice->substr(link);
  return fallback;
}

// An embedded or linked object: what it is (its program, whether shown
// as an icon, its data) and the picture that stands for it, at its size.
// The object's id and original size, and the VML bookkeeping around its
// picture, are no part of the look.
std::optional<std::string> object_look(const Dom& dom, NodeId object, const RelText& rel) {
  std::optional<NodeId> shape, ole;
  for (NodeId c : dom.elements(object)) {
    const XName& n = dom.name_ref(c);
    if (n.ns() == namespaces::VML::URI && n.local() == "shapetype") continue;
    if (n.ns() == namespaces::VML::URI && n.local() == "shape" && !shape) {
      shape = c;
    } else if (n.ns() == namespaces::O::URI && n.local() == "OLEObject" && !ole) {
      ole = c;
    } else {
      return std::nullopt;
    }
  }
  if (!shape || !ole) return std::nullopt;
  std::optional<NodeId> image;
  for (NodeId d : below(dom, *shape)) {
    const XName& n = dom.name_ref(d);
    if (n.ns() != namespaces::VML::URI || n.local() != "imagedata" || image) return std::nullopt;
    image = d;
  }
  if (!image || !dom.elements(*ole).empty()) return std::nullopt;
  for (const char* crop : {"croptop", "cropbottom", "cropleft", "cropright"})
    if (!attr(dom, *image, crop).empty()) return std::nullopt;
  const Style style = parse_style(attr(dom, *shape, "style"));
  if (!style.get("position").empty() && style.get("position") != "static") return std::nullopt;
  for (const char* turn : {"rotation", "flip"})
    if (!style.get(turn).empty() && style.get(turn) != "0") return std::nullopt;
  const auto w = vml_points(style.get("width"));
  const auto h = vml_points(style.get("height"));
  if (!w || !h) return std::nullopt;
  std::string out = "object|" + std::string(attr(dom, *ole, "Type")) + "|" + std::string(attr(dom, *ole, "ProgID")) +
                    "|" + std::string(attr(dom, *ole, "DrawAspect")) + "|" + image_of(dom, *ole, rel) + "|" +
                    image_of(dom, *image, rel) + "|" + std::to_string(*w) + "x" + std::to_string(*h);
  return out;
}

}  // namespace

std::optional<std::string> of(const Dom& dom, NodeId e, const RelText& rel) {
  if (!dom.is_element(e)) return std::nullopt;
  if (dom.name_is(e, namespaces::W::drawing())) return drawing_look(dom, e, rel);
  if (dom.name_is(e, namespaces::W::pict())) return pict_look(dom, e, rel);
  if (dom.name_is(e, namespaces::W::object())) return object_look(dom, e, rel);
  if (is(dom, e, MC, "AlternateContent")) return alternate_look(dom, e, rel);
  return std::nullopt;
}

}  // namespace comparer::picture_look
