// Picture lines of headers and footers: a paragraph that shows no text but
// inline pictures is a line of pictures, placed by hints worked out once
// per part (rows, offsets, the paragraph's spacing and its mark's line)
// rather than in the part's flow. Leading picture lines (before any text)
// stand at the top of a header and above a footer's text; trailing ones
// below a header's text and at the foot of a footer. Picture paragraphs
// between text paragraphs keep their place in the flow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "convert/drawing/drawing.h"
#include "convert/font/fonts.h"
#include "convert/pdf/display_list.h"
#include "convert/walk/blocks.h"

namespace convert {

// The placement hints of one picture of a header or footer picture line;
// offsets in points downwards from the top of the line's paragraph.
struct HfPicture {
  std::size_t block = 0;  // the paragraph's block in the part
  const LaidImage* image = nullptr;
  float width = 0, height = 0;
  float hf_y = 0;             // a trailing header line: the gap above its paragraph
  float hf_row_y = 0;         // the row the picture falls on when the line wraps
  std::uint32_t hf_para = 0;  // 1-based paragraph number among the part's paragraphs
  float hf_last_after = 0;    // spacing after, in the part's last paragraph
  bool hf_leading = false;    // no paragraph before showed text
  bool hf_line_pic = true;
  bool hf_after_table = false;  // a table of the part comes before the paragraph
  bool hf_gap_only = false;     // a header paragraph with only picture lines after it
  std::uint8_t hf_jc = 0;       // 0 left, 1 centre, 2 right, 3 justified
  std::optional<RunStyle> hf_wide_style;                   // a full-width picture after a tab
  std::optional<RunStyle> hf_mark_style;                   // the line's paragraph shows text
  std::optional<std::pair<RunStyle, bool>> hf_row_style;   // a wrapped row; a full-width picture came first
  std::optional<std::pair<float, RunStyle>> hf_line_spacing;  // line multiple above 1: the extra and the mark
  float beside_left = 0;  // the room a float of its paragraph takes at the left of its row
};

// The picture lines of one header or footer part.
struct HfPictures {
  std::vector<HfPicture> pictures;  // in part order
  std::vector<bool> placed;         // per block: the paragraph is a picture line placed by its hints
  std::optional<std::size_t> reserve_at;  // the first leading picture line: the flow makes room there
  float lead_line = 0;  // the room leading picture lines take: their tallest line
  float rest_line = 0;  // below a header's text or at a footer's foot: the tallest of the others
};

// The hints of a part's picture lines, its blocks laid out at `text_width`.
// Floating pictures of a header line's paragraph that wrap text push a
// picture too wide to stand beside one below it.
HfPictures hf_pictures(const font::Fonts& fonts, const std::vector<Block>& blocks, float text_width, bool header);

// The height of the line a picture takes: its row, spacing after the last
// paragraph, its height and the mark's line where its paragraph's line
// style adds one.
float chrome_pic_line(const font::Fonts& fonts, const HfPicture& picture);

// Where the flow of a part stood at its picture lines: the top of the
// room made for leading lines, and for every placed paragraph its top and
// the bottom of the text above it (with that text's spacing after).
struct HfFlowMarks {
  std::optional<float> lead_origin;
  std::vector<std::pair<float, float>> at;  // per block: (top, text bottom)
};

// The lower-left corners of the pictures (in `pictures` order): x from
// `left` across `width`, the first picture's justification spreading the
// room the pictures leave; y from the flow marks, a footer's trailing lines
// from `foot` up.
std::vector<std::pair<float, float>> hf_picture_xy(const font::Fonts& fonts, const HfPictures& pictures,
                                                   const HfFlowMarks& marks, bool header, float left, float width,
                                                   float foot);

}  // namespace convert
