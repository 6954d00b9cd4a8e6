/*
 * Writes text as PDF content-stream operators and moves finished drawing operations on the page. A
 * text show passes through up to three steps: Show::make chooses codes or glyph ids and decides
 * whether an ActualText span is needed, fit may add positioning, and write appends the operators.
 * A show holds views of the caller's winansi string and text, so both must outlive its last use.
 */
#include "convert/pdf/display_list.h"

#include <cmath>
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
  // Glyph 0 is the missing-glyph shape, which says nothing about its character, so the text itself
  // goes along. Text of nothing but spaces does not need that.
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

void Show::fit(const std::vector<float>& natural, const std::vector<float>& advances, float unit) {
  // Cleared first, so each early return below leaves a plain show rather than old positions.
  adjust.clear();
  const std::size_t n = std::holds_alternative<std::string_view>(kind) ? std::get<std::string_view>(kind).size()
                                                                       : std::get<std::vector<std::uint16_t>>(kind).size();
  if (natural.size() != n || advances.size() != n || !(unit > 0) || !std::isfinite(unit)) return;
  // The pen's lead over where the glyphs should stand, corrected once it
  // reaches a tenth of a point (what is left is carried on, so rounding
  // never adds up).
  double lead = 0;
  bool any = false;
  std::vector<float> out(n, 0);
  // The last glyph gets no adjustment, since nothing follows it in the show.
  for (std::size_t i = 0; i + 1 < n; ++i) {
    if (!std::isfinite(natural[i]) || !std::isfinite(advances[i])) return;
    lead += double(natural[i]) - double(advances[i]);
    if (std::fabs(lead) < 0.1) continue;
    // A positive number in a TJ array moves the pen back. With natural widths of 6, wanted
    // advances of 5.9375 and a unit of 0.01, the lead is 0.0625 after one glyph and is left, then
    // 0.125 after two, which gives 12.5.
    const double k = std::round(lead / unit * 100) / 100;
    if (k == 0) continue;
    out[i] = static_cast<float>(k);
    // Takes off the rounded step rather than the whole lead, so the rounding error stays in the
    // sum for the next glyph.
    lead -= k * unit;
    any = true;
  }
  if (any) adjust = std::move(out);
}

void Show::write(std::string& out) const {
  if (actual_text) {
    out += "/Span <</ActualText ";
    out += pdf_text_string(*actual_text);
    out += ">> BDC ";
  }
  const bool positioned = !adjust.empty();
  // One string of codes per stretch between two adjustments.
  auto strings = [&](auto&& piece) {
    const std::size_t n = positioned ? adjust.size() : SIZE_MAX;
    std::size_t start = 0;
    // Glyphs 1, 2, 3 with adjustments 0, 12.5, 0 come out as [<00010002>12.5<0003>] TJ. A plain
    // show skips the loop and is written as one string.
    for (std::size_t i = 0; positioned && i < n; ++i)
      if (adjust[i] != 0 && i + 1 < n) {
        piece(start, i + 1);
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.2f", double(adjust[i]));
        std::string num = buf;
        while (num.back() == '0') num.pop_back();
        // The two decimals guarantee a point where the stripping of zeros stops, so "100.00"
        // becomes "100" and not "1".
        if (num.back() == '.') num.pop_back();
        out += num;
        start = i + 1;
      }
    piece(start, SIZE_MAX);
  };
  if (positioned) out += '[';
  if (const auto* lit = std::get_if<std::string_view>(&kind)) {
    strings([&](std::size_t a, std::size_t b) { out += pdf_literal(lit->substr(a, b == SIZE_MAX ? lit->npos : b - a)); });
  } else {
    const auto& glyphs = std::get<std::vector<std::uint16_t>>(kind);
    strings([&](std::size_t a, std::size_t b) {
      out += '<';
      char buf[8];
      for (std::size_t i = a; i < std::min(b, glyphs.size()); ++i) {
        std::snprintf(buf, sizeof buf, "%04X", unsigned(glyphs[i]));
        out += buf;
      }
      out += '>';
    });
  }
  out += positioned ? "] TJ" : " Tj";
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
      // Three octal digits are written each time, so a digit that follows cannot be read as part
      // of the escape: a line feed becomes \012.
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
  // The leading FEFF is the byte order mark by which a PDF reader knows the string as UTF-16BE.
  std::string out = "<FEFF";
  char buf[8];
  for (char32_t c : util::utf8::decode(text)) {
    if (c >= 0x10000) {
      // Characters above U+FFFF need a surrogate pair: U+1D400 leaves 0xD400, whose upper bits
      // give D835 and lower ten bits DC00.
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

// Hands each position of an operation to move as an x, y pair by reference; widths, heights and
// line widths are not touched. A type without a branch here stays where it is, so a new operation
// with coordinates needs its own.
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
                             std::is_same_v<T, Jpeg> || std::is_same_v<T, Raster> ||
                             std::is_same_v<T, Clip>) {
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
