// East Asian passes over the finished block list: ideograph words, space
// balancing and bracket squeezing, and whether East Asian layout applies.
//
// The faces' class byte and space-balance ratio are the least that serves:
// the class byte is 1 for a face marked East Asian and 0 otherwise, and the
// ratio is the face's own advance of the ideographic space (U+3000) as a
// fraction of the em, or one half when the face has no glyph for it.
#pragma once

#include <functional>
#include <vector>

#include "convert/font/fonts.h"
#include "convert/styles.h"
#include "convert/walk/blocks.h"
#include "opc/package.h"

namespace convert {

// Whether East Asian layout applies: useFELayout, else the sheet's East
// Asian default family is East Asian, else (no styles part) yes.
bool east_asian_layout(const opc::PartFs& fs, const StyleSheet& styles, const font::Fonts& fonts);

// Hands the run list of every paragraph (table cells included) to `visit`,
// which may change it.
void for_each_block_runs(std::vector<Block>& blocks, const std::function<void(std::vector<TextRun>&)>& visit);

// Marks the runs whose East Asian family is really an available Latin face:
// lines do not break between their ideographs.
void mark_ideograph_words(const font::Fonts& fonts, std::vector<TextRun>& runs);

// Gives runs of spaces, and single spaces between ideographs, the width of
// a balanced East Asian space.
void balance_spaces(std::vector<Block>& blocks, const font::Fonts& fonts);

// Gives a CJK bracket that stands directly before another bracket half an
// em.
void squeeze_bracket_pairs(std::vector<TextRun>& runs);

}  // namespace convert
