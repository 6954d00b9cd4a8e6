/*
 * Works out where paragraphs made up of inline pictures alone stand in a header or footer, apart
 * from the flow of its text. hf_pictures walks the part's blocks and turns the leading and
 * trailing picture paragraphs into hints: row, spacing and mark styles. It sizes the room for them
 * with chrome_pic_line. hf_picture_xy comes afterwards, once the flow marks are known, and turns
 * the same hints into lower-left corners. The hints point into the caller's blocks, so those
 * blocks must stay alive and unmoved until the hints are done with.
 */
#include "convert/chrome/pictures.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "convert/drawing/place.h"

namespace convert {
namespace {

std::uint8_t jc_code(Align a) {
  switch (a) {
    case Align::center: return 1;
    case Align::end: return 2;
    case Align::justified: return 3;
    default: return 0;
  }
}

const font::Face& face_of(const font::Fonts& fonts, const RunStyle& s) {
  return fonts.get(fonts.resolve(s.family, s.bold, s.italic));
}

// A style without a positive size counts as 11 pt, so the heights below do not collapse to zero.
float size_of(const RunStyle& s) { return s.size_pt > 0 ? s.size_pt : 11; }

// The height of a style's text (ascent and descent) and of its line.
float text_h(const font::Fonts& fonts, const RunStyle& s) {
  const font::Face& f = face_of(fonts, s);
  return size_of(s) * (f.ascent + f.descent) / std::max(f.units_per_em, 1.0f);
}

float line_h(const font::Fonts& fonts, const RunStyle& s) {
  const font::Face& f = face_of(fonts, s);
  return size_of(s) * f.line_height / std::max(f.units_per_em, 1.0f);
}

// The lower bound of 1 also matters to the row logic: hf_pictures reads a row height of 0 as "row
// still empty", which a zero-height picture would imitate. NaN and infinity become 1.
float finite_size(float v) { return std::isfinite(v) ? std::clamp(v, 1.0f, 1e5f) : 1.0f; }

// The paragraphs of a table, nested tables included.
std::uint32_t table_paragraphs(const TableBlock& table) {
  // Walks nested tables with an explicit stack rather than recursion, so deep nesting cannot
  // exhaust the call stack. The visiting order does not matter, as just a count is returned.
  std::uint32_t n = 0;
  std::vector<const TableBlock*> stack{&table};
  while (!stack.empty()) {
    const TableBlock* t = stack.back();
    stack.pop_back();
    for (const auto& row : t->rows)
      for (const TableCell& cell : row)
        for (const Block& b : cell.blocks) {
          if (std::holds_alternative<ParagraphBlock>(b.v)) n = n < UINT32_MAX ? n + 1 : n;
          else if (const auto* inner = std::get_if<TableBlock>(&b.v)) stack.push_back(inner);
        }
  }
  return n;
}

// An image with a slot is floating; one without stands in the line.
bool has_inline_picture(const ParagraphBlock& p) {
  return std::any_of(p.images.begin(), p.images.end(), [](const LaidImage& im) { return !im.slot; });
}

// A paragraph that shows nothing and holds no picture still makes a line
// of its own.
bool bare_line(const ParagraphBlock& p) { return !para_shows_text(p) && !has_inline_picture(p); }

// A floating picture of a header line's paragraph that text wraps beside:
// its box with its distances, measured down from the paragraph's top.
struct Beside {
  float top = 0, bottom = 0, width = 0;
  std::optional<float> left;  // from the column's left edge, with its distance, when known
};

}  // namespace

HfPictures hf_pictures(const font::Fonts& fonts, const std::vector<Block>& blocks, float text_width, bool header) {
  HfPictures out;
  out.placed.assign(blocks.size(), false);
  // Stays empty when the part holds no top-level paragraph; paragraphs inside table cells do not
  // count here.
  std::optional<std::size_t> last_para;
  for (std::size_t i = 0; i < blocks.size(); ++i)
    if (std::holds_alternative<ParagraphBlock>(blocks[i].v)) last_para = i;
  std::uint32_t counter = 0;
  bool seen_text = false, after_table = false;
  float prev_after = 0;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (const auto* t = std::get_if<TableBlock>(&blocks[i].v)) {
      const std::uint32_t n = table_paragraphs(*t);
      // Saturates instead of wrapping, so a later paragraph cannot get a low number again and pass
      // for paragraph 1.
      counter = counter > UINT32_MAX - n ? UINT32_MAX : counter + n;
      after_table = true;
      continue;
    }
    const auto* p = std::get_if<ParagraphBlock>(&blocks[i].v);
    if (!p) continue;
    if (counter < UINT32_MAX) ++counter;
    const bool shows = para_shows_text(*p);
    const ParaStyle& s = p->style;
    // Picture paragraphs between texts fail both tests below, so they stay unplaced and keep their
    // place in the flow. Tables affect neither test.
    if (!shows && has_inline_picture(*p)) {
      // Trailing: every later paragraph is a picture line too (an empty
      // paragraph after it makes a line of its own below it).
      bool trailing = true;
      for (std::size_t j = i + 1; j < blocks.size() && trailing; ++j)
        if (const auto* q = std::get_if<ParagraphBlock>(&blocks[j].v))
          if (para_shows_text(*q) || bare_line(*q)) trailing = false;
      const bool leading = !seen_text;
      if (leading || trailing) {
        out.placed[i] = true;
        std::vector<Beside> beside;
        if (header)
          for (const LaidImage& im : p->images)
            if (im.slot && !im.behind_doc && (im.slot->wrap_around || im.slot->wrap_tight) &&
                !im.slot->wrap_top_bottom && !im.slot->page_y && im.slot->para_y) {
              const float top = *im.slot->para_y, w = finite_size(im.width);
              // The width takes in both side distances, while the bottom takes in the lower one. A
              // 150 pt picture with 10 pt on each side takes 170 pt of the line.
              Beside b{top, top + finite_size(im.height) + im.slot->dist_bottom,
                       w + im.slot->dist_left + im.slot->dist_right, std::nullopt};
              if (im.slot->align_h) {
                const float room = text_width - w;
                b.left = *im.slot->align_h == SlotAlign::center ? room / 2
                         : *im.slot->align_h == SlotAlign::end  ? room
                                                                : 0;
              } else if (im.slot->col_x && (im.slot->rel_h == RelFrom::column || im.slot->rel_h == RelFrom::margin)) {
                // With neither an alignment nor such a column offset, a page or percentage
                // position leaves `left` empty. The float can then still push a wide picture down,
                // but sets no beside_left.
                b.left = *im.slot->col_x;
              } else if (!im.slot->page_x && !im.slot->pct_x) {
                b.left = 0;
              }
              // Moves the edge out by the left distance, so that left plus width ends past the
              // right distance. A 100 pt picture at 0 with 9 pt on each side gives -9 + 118 = 109.
              if (b.left) *b.left -= im.slot->dist_left;
              beside.push_back(b);
            }
        const bool has_tab = std::any_of(p->runs.begin(), p->runs.end(),
                                         [](const TextRun& r) { return r.text.find('\t') != std::string::npos; });
        float row_x = 0, row_h = 0, row_top = 0;
        bool full_width = false;
        for (const LaidImage& im : p->images) {
          if (im.slot) continue;
          HfPicture h;
          h.block = i;
          h.image = &im;
          h.width = finite_size(im.width);
          h.height = finite_size(im.height);
          h.hf_para = counter;
          h.hf_leading = leading;
          h.hf_after_table = after_table;
          h.hf_jc = jc_code(s.align);
          h.hf_gap_only = header && trailing;
          // Just the part of the spacing before that exceeds the previous paragraph's spacing
          // after: 12 pt after a paragraph with 8 pt leaves 4.
          if (h.hf_gap_only) h.hf_y = std::max(s.space_before - prev_after, 0.0f);
          if (last_para == i) h.hf_last_after = s.space_after;
          if (!s.line_exact && !s.line_at_least && s.line_multiple > 1)
            h.hf_line_spacing = std::pair{s.line_multiple - 1, p->mark};
          // Rows: a picture that does not fit beside the ones before starts
          // a row below the tallest of them.
          const bool fits = row_h == 0 || row_x + h.width <= text_width + 0.5f;
          // With a text width of 200, pictures 120 and 100 wide do not share a row (220 > 200.5).
          // If the first is 50 high, the second gets row offset 50. A picture that is alone in its
          // row stays there however wide it is.
          if (row_x > 0 && !fits) {
            row_top += row_h;
            row_x = row_h = 0;
          }
          h.hf_row_y = row_top;
          // Must run before the spacing before is added below, or a first-row picture of the first
          // paragraph would be taken for a wrapped one.
          if (h.hf_row_y > 0) h.hf_row_style = std::pair{p->mark, full_width};
          if (counter == 1 && !seen_text && !s.before_autospacing) h.hf_row_y += s.space_before;
          if (fits && row_top == 0 && has_tab && h.width >= text_width - 0.5f) {
            h.hf_wide_style = p->mark;
            // Set after this picture's own row style, so it affects the pictures that wrap below
            // it.
            full_width = true;
          }
          row_x += h.width;
          row_h = std::max(row_h, h.height);
          // A picture too wide to stand beside a floating one moves below it.
          for (const Beside& b : beside)
            if (b.top - 0.5f <= h.hf_row_y && h.hf_row_y < b.bottom && h.width > text_width - b.width + 0.5f)
              h.hf_row_y = b.bottom;
          // One that stays beside a float at the left of its row starts
          // right of it rather than over it.
          for (const Beside& b : beside)
            if (b.left && b.top - 0.5f <= h.hf_row_y && h.hf_row_y < b.bottom &&
                *b.left + b.width / 2 <= text_width / 2)
              h.beside_left = std::max(h.beside_left, *b.left + b.width);
          out.pictures.push_back(std::move(h));
        }
        if (leading && !out.reserve_at) out.reserve_at = i;
      }
    }
    // Updated after the paragraph is handled, and not by picture lines, so several picture
    // paragraphs in a row can all be leading.
    if (shows) seen_text = true;
    prev_after = s.space_after;
  }
  // Lines of one group share their room rather than stacking, hence the maximum and not a sum.
  for (const HfPicture& h : out.pictures) {
    const float line = chrome_pic_line(fonts, h);
    if (h.hf_leading) out.lead_line = std::max(out.lead_line, line);
    else out.rest_line = std::max(out.rest_line, line + h.hf_y);
  }
  return out;
}

float chrome_pic_line(const font::Fonts& fonts, const HfPicture& p) {
  float h = p.hf_row_y + p.hf_last_after + p.height;
  if (p.hf_row_style) h += text_h(fonts, p.hf_row_style->first) + (p.hf_row_style->second ? line_h(fonts, p.hf_row_style->first) : 0);
  if (p.hf_mark_style) h += text_h(fonts, *p.hf_mark_style);
  if (p.hf_line_spacing) h += p.hf_line_spacing->first * line_h(fonts, p.hf_line_spacing->second);
  if (p.hf_wide_style) {
    // A line multiple of 1.5 is stored as the extra 0.5, so k is 1.5 lines here, on top of the
    // half line added above.
    const float k = 1 + (p.hf_line_spacing ? p.hf_line_spacing->first : 0);
    h += text_h(fonts, *p.hf_wide_style) + k * line_h(fonts, *p.hf_wide_style);
  }
  return std::isfinite(h) ? h : 0;
}

std::vector<std::pair<float, float>> hf_picture_xy(const font::Fonts& fonts, const HfPictures& hp,
                                                   const HfFlowMarks& marks, bool header, float left, float width,
                                                   float foot) {
  std::vector<std::pair<float, float>> out;
  if (hp.pictures.empty()) return out;
  float total = 0, min_row = INFINITY;
  for (const HfPicture& p : hp.pictures) total += p.width, min_row = std::min(min_row, p.hf_row_y);
  const float free = std::max(width - total, 0.0f);
  const std::uint8_t jc = hp.pictures.front().hf_jc;
  // With 400 pt of width and 100 pt of pictures, centring starts at 150 and right alignment at
  // 300. Justified starts at the left.
  float offset = jc == 1 ? free / 2 : jc == 2 ? free : 0;
  std::map<std::uint32_t, float> tallest_of;
  if (!header)
    for (const HfPicture& q : hp.pictures) {
      // Keyed by paragraph number, so a footer's rows are measured within their own paragraph.
      float& t = tallest_of[q.hf_para];
      t = std::max(t, q.hf_row_y + q.height + (q.hf_row_style ? text_h(fonts, q.hf_row_style->first) : 0));
    }
  std::optional<float> prev_row;
  for (const HfPicture& p : hp.pictures) {
    // A wrapped row starts again at the left.
    if (p.hf_row_y > min_row && p.hf_row_y != prev_row.value_or(min_row)) offset = 0;
    prev_row = p.hf_row_y;
    offset = std::max(offset, p.beside_left);
    float l = p.hf_row_y;
    if (p.hf_row_style)
      l += text_h(fonts, p.hf_row_style->first) + (p.hf_row_style->second ? line_h(fonts, p.hf_row_style->first) : 0);
    const auto at = p.block < marks.at.size() ? marks.at[p.block] : std::pair<float, float>{0, 0};
    float y = 0;
    if (header) {
      // A picture that is not leading was kept because it is trailing, so it hangs from the bottom
      // of the text above, less its gap. y grows upwards.
      const float origin = p.hf_leading ? marks.lead_origin.value_or(at.first) : at.second - p.hf_y;
      y = origin - l - p.height;
    } else {
      // Rows stand from the top of the paragraph's tallest row down.
      const float tallest = tallest_of[p.hf_para];
      const float base = p.hf_leading ? marks.lead_origin.value_or(at.first) - hp.lead_line : foot;
      // With foot 36, a 50 pt picture above a wrapped 30 pt one and a 10 pt mark text, tallest is
      // 50 + 30 + 10 = 90. The first lands at 36 + 90 - 50 = 76, the second at 36 + 90 - 60 - 30 =
      // 36, on the foot.
      y = base + tallest - l - p.height + p.hf_last_after;
    }
    // One entry is added per picture, even when y is not finite, so the result's indices match
    // those of `pictures`.
    out.emplace_back(left + offset, std::isfinite(y) ? y : 0);
    offset += p.width;
  }
  return out;
}

}  // namespace convert
