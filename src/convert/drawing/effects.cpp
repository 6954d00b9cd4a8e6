/*
 * Recolours and softens pictures, and works out the flat copies painted behind a shape for its
 * extrusion and outer shadow. The three picture functions take an image by value and hand a pixel
 * edit to one shared helper, which finds or decodes the raster, so an image with no raster comes
 * back as it was. The shadow function touches no pixels: it reads the shape's properties and
 * returns offsets and colours in painting order, the farthest back first. No state is kept between
 * calls.
 */
#include "convert/drawing/effects.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>

#include "convert/drawing/colors.h"
#include "convert/text.h"
#include "convert/xml_access.h"

namespace convert {
namespace {

using xmllinq::Dom;
using xmllinq::NodeId;

// Applies `f` to the raster of a picture, decoding a JPEG first.
ImageKind on_raster(ImageKind image, const std::function<void(RasterImage&)>& f) {
  // An edited JPEG comes back as a raster, since its bytes no longer match the pixels; one that
  // fails to decode becomes a MissingImage.
  if (auto* j = std::get_if<JpegImage>(&image.v)) {
    auto px = decode_pixels(j->bytes);
    if (!px) return ImageKind{MissingImage{}};
    // With no alpha plane, soften_edges starts from full opacity.
    px->alpha.reset();
    f(*px);
    return ImageKind{std::move(*px)};
  }
  // A metafile keeps its kind; only its inner raster is edited.
  if (auto* r = std::get_if<RasterImage>(&image.v)) f(*r);
  else if (auto* m = std::get_if<MetafileImage>(&image.v)) f(m->inner);
  return image;
}

std::uint8_t round_byte(double v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0, 255.0)); }

// Scales saturation by k through hue, saturation and lightness, keeping hue and lightness. For
// (0.8, 0.4, 0.4) and k = 0.5, lightness is 0.6 and saturation drops from 0.5 to 0.25, giving
// about (0.7, 0.5, 0.5).
void sat_mod(Rgb& c, double k) {
  const double r = c.r, g = c.g, b = c.b, mx = std::max({r, g, b}), mn = std::min({r, g, b});
  const double l = (mx + mn) / 2, d = mx - mn;
  // Greys have no hue, and going on would divide by zero.
  if (d < 1e-8) return;
  double s = d / (1 - std::fabs(2 * l - 1)), h = 0;
  // Adding 6 before the remainder keeps the hue in 0 to 6 when blue exceeds green: -0.5 becomes
  // 5.5.
  if (mx == r) h = std::fmod((g - b) / d + 6, 6.0);
  else if (mx == g) h = (b - r) / d + 2;
  else h = (r - g) / d + 4;
  s = std::clamp(s * k, 0.0, 1.0);
  const double C = (1 - std::fabs(2 * l - 1)) * s, X = C * (1 - std::fabs(std::fmod(h, 2.0) - 1)), m = l - C / 2;
  double rr = 0, gg = 0, bb = 0;
  if (h < 1) rr = C, gg = X;
  else if (h < 2) rr = X, gg = C;
  else if (h < 3) gg = C, bb = X;
  else if (h < 4) gg = X, bb = C;
  else if (h < 5) rr = X, bb = C;
  else rr = C, bb = X;
  const auto q = [](double v) { return static_cast<float>(std::clamp(std::round(v * 255) / 255, 0.0, 1.0)); };
  c = {q(rr + m), q(gg + m), q(bb + m)};
}

}  // namespace

ImageKind washed_out(ImageKind image) {
  return on_raster(std::move(image), [](RasterImage& r) {
    std::vector<std::uint8_t> rgb = r.rgb.edit();
    // Lifts and flattens every channel: 0 becomes 207, and 165 or more ends at 255, which the min
    // enforces before the narrowing cast.
    for (auto& v : rgb) v = static_cast<std::uint8_t>(std::min(std::round(v * 0.29f + 206.7f), 255.0f));
    r.rgb = std::move(rgb);
  });
}

// Maps the picture's brightness onto a ramp between the two colours of the blip's first duotone
// child; without one, the image is returned untouched and not decoded.
ImageKind duotone_image(ImageKind image, const Dom& dom, NodeId blip, const ThemeFonts& theme) {
  std::optional<NodeId> duo;
  for (NodeId c : dom.children(blip))
    if (local_name_is(dom, c, "duotone")) {
      duo = c;
      break;
    }
  if (!duo) return image;
  std::vector<Rgb> colours;
  for (NodeId c : dom.children(*duo)) {
    if (!dom.is_element(c)) continue;
    std::optional<Rgb> rgb;
    const std::string_view n = dom.name_ref(c).local();
    if (n == "srgbClr") rgb = hex_rgb(attr_any(dom, c, "val").value_or(""));
    else if (n == "schemeClr") {
      if (auto v = attr_any(dom, c, "val")) rgb = theme.slot_color(*v);
    } else if (n == "sysClr") rgb = hex_rgb(attr_any(dom, c, "lastClr").value_or(""));
    else if (n == "prstClr") {
      const auto v = attr_any(dom, c, "val");
      if (v == std::optional<std::string_view>("white")) rgb = Rgb{1, 1, 1};
      else if (v == std::optional<std::string_view>("black")) rgb = Rgb{0, 0, 0};
    }
    // A colour that can't be resolved is skipped, so it also lowers the count tested below.
    if (!rgb) continue;
    apply_lum(dom, c, *rgb);
    // Luminance changes go first, then the first satMod with a finite value, in 100000ths: 50000
    // halves the saturation.
    for (NodeId d : dom.descendants(c))
      if (local_name_is(dom, d, "satMod"))
        if (auto k = attr_any(dom, d, "val").and_then(parse_finite)) {
          sat_mod(*rgb, *k / 100000.0);
          break;
        }
    colours.push_back(*rgb);
  }
  if (colours.size() != 2) return image;
  const Rgb c1 = colours[0], c2 = colours[1];
  return on_raster(std::move(image), [&](RasterImage& r) {
    std::vector<std::uint8_t> rgb = r.rgb.edit();
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
      // Brightness of the stored bytes from 0 to 1: black pixels take the first colour, white ones
      // the second.
      const double L = (0.2126 * rgb[i] + 0.7152 * rgb[i + 1] + 0.0722 * rgb[i + 2]) / 255;
      rgb[i] = round_byte((c1.r + L * (c2.r - c1.r)) * 255);
      rgb[i + 1] = round_byte((c1.g + L * (c2.g - c1.g)) * 255);
      rgb[i + 2] = round_byte((c1.b + L * (c2.b - c1.b)) * 255);
    }
    r.rgb = std::move(rgb);
  });
}

// Fades alpha towards the four edges over bands of fx times the width and fy times the height.
// Existing alpha is multiplied, so transparent pixels stay so.
ImageKind soften_edges(ImageKind image, float fx, float fy) {
  return on_raster(std::move(image), [&](RasterImage& r) {
    const std::size_t W = r.width, H = r.height;
    std::vector<std::uint8_t> alpha = r.alpha ? r.alpha->edit() : std::vector<std::uint8_t>(W * H, 255);
    if (W == 0 || H == 0 || alpha.size() < W * H) return;
    // A band is at least one pixel wide, so even a zero fraction halves the outermost pixels.
    const double rx = std::max(double(fx) * W, 1.0), ry = std::max(double(fy) * H, 1.0);
    for (std::size_t j = 0; j < H; ++j) {
      const double dy = (double(std::min(j, H - 1 - j)) + 0.5) / ry;
      for (std::size_t i = 0; i < W; ++i) {
        // Measured from the pixel's centre to the nearer side: with a band of 10, column 0 gets
        // 0.05, column 9 gets 0.95 and column 10 is left alone.
        const double dx = (double(std::min(i, W - 1 - i)) + 0.5) / rx;
        const double f = std::min({dx, dy, 1.0});
        if (f >= 1) continue;
        auto& a = alpha[j * W + i];
        a = round_byte(a * f);
      }
    }
    r.alpha = std::move(alpha);
  });
}

std::vector<DropShadow> drawing_shadows(const Dom& dom, NodeId shape, const ThemeFonts& theme,
                                        std::optional<std::array<float, 3>> face) {
  std::vector<DropShadow> out;
  // The caller may pass the spPr itself or an element holding it.
  auto sp = local_name_is(dom, shape, "spPr") ? std::optional<NodeId>(shape) : first_local(dom, shape, "spPr");
  if (!sp) return out;
  const auto number = [&](NodeId e, std::string_view name, double fallback) {
    return attr_any(dom, e, name).and_then(parse_finite).value_or(fallback);
  };
  // An extrusion seen at an angle: its side as layers stepping back from the
  // face, darker than it.
  auto body = first_local(dom, *sp, "sp3d");
  auto scene = first_local(dom, *sp, "scene3d");
  auto camera = scene ? first_local(dom, *scene, "camera") : std::nullopt;
  const std::string_view view = camera ? attr_any(dom, *camera, "prst").value_or("") : "";
  // 12700 units make a point; the depth is capped at 500 points.
  const double depth = body ? std::clamp(number(*body, "extrusionH", 0) / 12700.0, 0.0, 500.0) : 0;
  if (depth > 0.5 && face && !view.empty() && view != "orthographicFront") {
    // A view from the left shows the shape's left side, one from above its
    // top, and so on; other angled views show the right side and the bottom.
    const bool left = view.find("Left") != std::string_view::npos, right = view.find("Right") != std::string_view::npos;
    const bool top = view.find("Top") != std::string_view::npos, bottom = view.find("Bottom") != std::string_view::npos;
    float ux = left ? -1.0f : 1.0f, uy = top ? 1.0f : -1.0f;
    if (!left && !right && (top || bottom)) ux = 0;
    if (!top && !bottom && (left || right)) uy = 0;
    const float reach = static_cast<float>(depth) * 0.5f;
    // About one layer per point of reach up to the cap: depth 20 gives 10 layers a point apart,
    // depth 200 gives 32 layers 3.125 points apart.
    const std::size_t layers = std::clamp<std::size_t>(static_cast<std::size_t>(std::ceil(reach)), 1, MAX_SHADOW_LAYERS);
    std::array<float, 3> side = *face;
    for (float& c : side) c *= 0.6f;
    // An explicit extrusion colour replaces the darkened face colour and is not darkened itself.
    if (auto ec = first_local(dom, *body, "extrusionClr"))
      if (auto c = scheme_color(dom, *ec, theme)) side = {c->r, c->g, c->b};
    // Farthest layer first, so nearer ones paint over it; stopping at 1 keeps the unsigned counter
    // from wrapping.
    for (std::size_t i = layers; i >= 1; --i) {
      const float f = reach * static_cast<float>(i) / static_cast<float>(layers);
      out.push_back({ux * f, uy * f, side});
    }
  }
  auto effects = first_local(dom, *sp, "effectLst");
  auto shadow = effects ? first_local(dom, *effects, "outerShdw") : std::nullopt;
  if (shadow) {
    const double dist = std::clamp(number(*shadow, "dist", 0) / 12700.0, 0.0, 500.0);
    const double dir = number(*shadow, "dir", 0) / 60000.0 * 3.14159265358979 / 180.0;
    Rgb c = scheme_color(dom, *shadow, theme).value_or(Rgb{0, 0, 0});
    double alpha = 1;
    if (auto a = first_local(dom, *shadow, "alpha")) alpha = std::clamp(number(*a, "val", 100000) / 100000.0, 0.0, 1.0);
    // Transparency is folded into an opaque colour: black at alpha 0.4 becomes 0.6 grey.
    const auto over_white = [&](float v) { return static_cast<float>(1 - alpha * (1 - std::clamp(v, 0.0f, 1.0f))); };
    // DrawingML directions turn clockwise on the page from the right.
    const DropShadow s{static_cast<float>(dist * std::cos(dir)), static_cast<float>(-dist * std::sin(dir)),
                       {over_white(c.r), over_white(c.g), over_white(c.b)}};
    // Goes to the front of the list so that the extrusion layers cover it.
    if (dist > 0.01 && alpha > 0.01) out.insert(out.begin(), s);
  }
  return out;
}

}  // namespace convert
