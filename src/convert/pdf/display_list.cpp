#include "convert/pdf/display_list.h"

#include <cstdio>

#include "util/utf8.h"

namespace convert::pdf {


Show Show::make(const font::Face& face, const std::vector<std::uint16_t>& glyphs,
                const std::optional<std::string>& winansi, std::string_view text) {
  Show s;
  if (winansi) {
    s.kind = std::string_view(*winansi);
    return s;
  }
  s.kind = glyphs;
  bool missing = false;
  for (auto g : glyphs) missing = missing || g == 0;
  bool visible = false;
  const auto chars = util::utf8::decode(text);
  for (char32_t c : chars) visible = visible || !util::utf8::is_space(c);
  if (missing && visible) {
    s.actual_text = text;
    return s;
  }
  for (char32_t c : chars) {
    std::optional<char32_t> look;
    if (c >= 0x1D400 && c <= 0x1D7FF) look = face.symbol_stand_in(c).value_or(c);
    else if (c == 0x210E) look = c;
    if (look && face.glyph_of(*look) == 0) {
      s.actual_text = text;
      break;
    }
  }
  return s;
}

void Show::write(std::string& out) const {
  if (actual_text) {
    out += "/Span <</ActualText ";
    out += pdf_text_string(*actual_text);
    out += ">> BDC ";
  }
  if (const auto* lit = std::get_if<std::string_view>(&kind)) {
    out += pdf_literal(*lit);
    out += " Tj";
  } else {
    out += '<';
    char buf[8];
    for (auto g : std::get<std::vector<std::uint16_t>>(kind)) {
      std::snprintf(buf, sizeof buf, "%04X", unsigned(g));
      out += buf;
    }
    out += "> Tj";
  }
  if (actual_text) out += " EMC";
}

std::string pdf_literal(std::string_view bytes) {
  std::string out = "(";
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (b == '(' || b == ')' || b == '\\') {
      out += '\\';
      out += ch;
    } else if (b >= 0x20 && b <= 0x7E) {
      out += ch;
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", unsigned(b));
      out += buf;
    }
  }
  out += ')';
  return out;
}

std::string pdf_text_string(std::string_view text) {
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return pdf_literal(text);
  std::string out = "<FEFF";
  char buf[8];
  for (char32_t c : util::utf8::decode(text)) {
    if (c >= 0x10000) {
      const std::uint32_t v = c - 0x10000;
      std::snprintf(buf, sizeof buf, "%04X", unsigned(0xD800 + (v >> 10)));
      out += buf;
      std::snprintf(buf, sizeof buf, "%04X", unsigned(0xDC00 + (v & 0x3FF)));
    } else {
      std::snprintf(buf, sizeof buf, "%04X", unsigned(c));
    }
    out += buf;
  }
  out += '>';
  return out;
}

namespace {

template <typename F>
void shift(Op& op, F move) {
  std::visit(
      [&](auto& o) {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, Text>) {
          move(o.x, o.y);
        } else if constexpr (std::is_same_v<T, Line>) {
          move(o.x1, o.y1);
          move(o.x2, o.y2);
        } else if constexpr (std::is_same_v<T, FillRect> || std::is_same_v<T, StrokeRect> ||
                             std::is_same_v<T, Jpeg> || std::is_same_v<T, Raster>) {
          move(o.x, o.y);
        } else if constexpr (std::is_same_v<T, FillPolygon> || std::is_same_v<T, StrokePolygon>) {
          for (auto& p : o.points) move(p.x, p.y);
        } else if constexpr (std::is_same_v<T, FillPath>) {
          for (auto& sp : o.subpaths)
            for (auto& p : sp) move(p.x, p.y);
        } else if constexpr (std::is_same_v<T, StrokePath>) {
          for (auto& sp : o.subpaths)
            for (auto& p : sp.points) move(p.x, p.y);
        } else if constexpr (std::is_same_v<T, StrokeCurve>) {
          move(o.start.x, o.start.y);
          for (auto& s : o.segments) {
            move(s.c1.x, s.c1.y);
            move(s.c2.x, s.c2.y);
            move(s.end.x, s.end.y);
          }
        }
      },
      op);
}

}  // namespace

void shift_op_x(Op& op, float dx) {
  shift(op, [dx](float& x, float&) { x += dx; });
}
void shift_op_y(Op& op, float dy) {
  shift(op, [dy](float&, float& y) { y += dy; });
}

}  // namespace convert::pdf
