/*
 * Widths of East Asian spaces and brackets are settled here by turning tests on a paragraph's
 * characters into fixed advances on its runs. Both spacing passes flatten the run list with
 * joined, set one mark per character and let respace cut the runs where the mark changes, so a
 * pair split across two runs is still seen. balance_spaces goes over the blocks twice, first to
 * collect space ratios and then to apply them, whereas the bracket and ideograph passes take a
 * single run list and leave the walk to their caller.
 */
#include "convert/walk/east_asian.h"

#include <algorithm>
#include <map>

#include "convert/package_parts.h"
#include "convert/settings.h"
#include "convert/text.h"
#include "convert/units.h"
#include "util/ascii.h"

namespace convert {
namespace {

bool ideograph(char32_t c) {
  return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x2FFFF);
}

bool space_class(char32_t c) { return c == 0x20 || c == 0xA0; }

constexpr char32_t OPENING[] = {0x3008, 0x300A, 0x300C, 0x300E, 0x3010, 0x3014,
                                0x3016, 0x3018, 0x301A, 0xFF08, 0xFF3B, 0xFF5B};
constexpr char32_t CLOSING[] = {0x3009, 0x300B, 0x300D, 0x300F, 0x3011, 0x3015,
                                0x3017, 0x3019, 0x301B, 0xFF09, 0xFF3D, 0xFF5D};

bool opening(char32_t c) { return std::find(std::begin(OPENING), std::end(OPENING), c) != std::end(OPENING); }
bool closing(char32_t c) { return std::find(std::begin(CLOSING), std::end(CLOSING), c) != std::end(CLOSING); }

// A run failing this test is copied whole by respace even when it holds marked characters, so a
// field result, note mark or list label is not split into several runs.
bool plain(const TextRun& r) {
  return !r.field && !r.endnote_id && !r.footnote_id && !r.manual_break && !r.is_list_label && !r.checkbox;
}

// A size that is not positive counts as 11 pt. A run with a vertical alignment set is measured at
// 65% of its size, so 10 pt gives 6.5.
float run_size(const TextRun& r) {
  const float s = r.style.size_pt > 0 ? r.style.size_pt : 11;
  return r.style.vert_align ? s * 0.65f : s;
}

bool available(const font::Fonts& fonts, const std::string& family) {
  return fonts.embedded_index(util::ascii::lower(family), false, false) || font::catalogue_paints_family(family);
}

// The least face facts: class byte and balanced-space ratio.
std::pair<std::uint8_t, float> face_facts(const font::Face& face) {
  // Glyph 0 stands for a character the face lacks, and the bound check avoids reading past the
  // advance table. Either case falls back to half an em.
  const std::uint16_t g = face.glyph_of(0x3000);
  const float ratio = g != 0 && g < face.advances.size() ? face.advances[g] / face.units_per_em : 0.5f;
  return {face.east_asian ? 1 : 0, ratio};
}

// Cuts every plain run holding a marked character into pieces of equally
// marked characters; marked pieces get the fixed advance `advance(run)`.
void respace(std::vector<TextRun>& runs, const std::vector<bool>& marks,
             const std::function<float(const TextRun&)>& advance) {
  std::vector<TextRun> out;
  // Index into `marks` of the current run's first character. `marks` needs one entry per character
  // of the whole list, counted as joined counts them, and the index must also move past runs that
  // are copied whole, or later runs would read the wrong marks.
  std::size_t at = 0;
  for (const TextRun& r : runs) {
    std::vector<std::pair<std::size_t, std::size_t>> spans;  // byte offsets of characters
    for (std::size_t i = 0; i < r.text.size();) {
      const std::size_t start = i;
      next_char(r.text, i);
      spans.emplace_back(start, i);
    }
    const std::size_t first = at;
    at += spans.size();
    bool any = false;
    for (std::size_t k = 0; k < spans.size(); ++k) any = any || marks[first + k];
    if (!any || !plain(r)) {
      out.push_back(r);
      continue;
    }
    const float w = advance(r);
    std::size_t k = 0;
    while (k < spans.size()) {
      const bool m = marks[first + k];
      std::size_t j = k;
      while (j < spans.size() && marks[first + j] == m) ++j;
      // The spans are whole characters, so the cut does not fall inside a UTF-8 sequence. With
      // "a", two marked spaces and "b" in one run, three pieces come out and only the middle one
      // gets the advance.
      TextRun piece = r.with_text(r.text.substr(spans[k].first, spans[j - 1].second - spans[k].first));
      if (m) piece.style.fixed_advance_pt = w;
      out.push_back(std::move(piece));
      k = j;
    }
  }
  runs = std::move(out);
}

std::vector<char32_t> joined(const std::vector<TextRun>& runs) {
  std::vector<char32_t> out;
  for (const TextRun& r : runs)
    for (std::size_t i = 0; i < r.text.size();) out.push_back(next_char(r.text, i));
  return out;
}

}  // namespace

bool east_asian_layout(const opc::PartFs& fs, const StyleSheet& styles, const font::Fonts& fonts) {
  if (settings_flag(fs, "useFELayout")) return true;
  // A package without a styles part lays out East Asian text; one with a
  // styles part, even an empty one, does when its default East Asian face is one.
  if (!fs.part_bytes(main_rel_part(fs, "styles", "word/styles.xml"))) return true;
  return styles.base_run.east_asia_family && fonts.family_is_east_asian(*styles.base_run.east_asia_family);
}

// Paragraphs of one list are visited in order, but cells wait on the stack and the last one pushed
// comes first, so this is not reading order. The stack holds pointers into the blocks: `visit` may
// replace runs but must not add or remove blocks, rows or cells.
void for_each_block_runs(std::vector<Block>& blocks, const std::function<void(std::vector<TextRun>&)>& visit) {
  std::vector<std::vector<Block>*> stack{&blocks};
  while (!stack.empty()) {
    std::vector<Block>* list = stack.back();
    stack.pop_back();
    for (Block& b : *list) {
      if (auto* p = std::get_if<ParagraphBlock>(&b.v)) visit(p->runs);
      else if (auto* t = std::get_if<TableBlock>(&b.v))
        for (auto& row : t->rows)
          for (TableCell& c : row) stack.push_back(&c.blocks);
    }
  }
}

void mark_ideograph_words(const font::Fonts& fonts, std::vector<TextRun>& runs) {
  for (TextRun& r : runs) {
    const auto& ea = r.style.east_asia_family;
    // The tests run from name to face: an ASCII name that is no known CJK family and is available,
    // and only then the resolved face's own flag. The result is written to each run, so an earlier
    // mark does not linger.
    bool mark = ea && std::all_of(ea->begin(), ea->end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }) &&
                !font::cjk_family(font::fold_family(*ea)) && available(fonts, *ea);
    if (mark) mark = !fonts.get(fonts.resolve(*ea, false, false)).east_asian;
    r.style.ideograph_words = mark;
  }
}

void balance_spaces(std::vector<Block>& blocks, const font::Fonts& fonts) {
  // Space ratio by text size in hundredths of a point and face class. The second pass uses it for
  // runs whose own East Asian family is unusable.
  std::map<std::pair<std::int64_t, std::uint8_t>, float> table;
  for_each_block_runs(blocks, [&](std::vector<TextRun>& runs) {
    for (const TextRun& r : runs) {
      const auto& ea = r.style.east_asia_family;
      if (!ea || !fonts.family_is_east_asian(*ea) || !available(fonts, *ea)) continue;
      auto [cls, ratio] = face_facts(fonts.get(fonts.resolve(*ea, r.style.bold, r.style.italic)));
      // The first run visited with a given size and class decides the ratio; later ones do not
      // overwrite it.
      table.try_emplace({saturating_i64(run_size(r) * 100), cls}, ratio);
    }
  });
  for_each_block_runs(blocks, [&](std::vector<TextRun>& runs) {
    const std::vector<char32_t> cs = joined(runs);
    const std::size_t n = cs.size();
    std::vector<bool> marks(n, false);
    bool any = false;
    for (std::size_t i = 0; i < n; ++i) {
      if (!space_class(cs[i])) continue;
      const bool before_space = i > 0 && space_class(cs[i - 1]);
      const bool after_space = i + 1 < n && space_class(cs[i + 1]);
      const bool between = i > 0 && i + 1 < n && ideograph(cs[i - 1]) && ideograph(cs[i + 1]);
      // In "a b" the space is left alone, in "a  b" both spaces are marked, and a lone space is
      // marked only with an ideograph on each side.
      marks[i] = before_space || after_space || between;
      any = any || marks[i];
    }
    if (!any) return;
    respace(runs, marks, [&](const TextRun& r) {
      const float s = run_size(r);
      const font::Face& ink = fonts.get(fonts.resolve(r.style.family, r.style.bold, r.style.italic));
      const auto& ea = r.style.east_asia_family;
      // The East Asian family adds nothing when it is missing or the same as the run's own, so the
      // face that draws the text gives the ratio.
      if (!ea || eq_ignore_ascii_case(*ea, r.style.family)) return s * face_facts(ink).second;
      if (fonts.family_is_east_asian(*ea) && available(fonts, *ea))
        return s * face_facts(fonts.get(fonts.resolve(*ea, r.style.bold, r.style.italic))).second;
      // The named family cannot be used, so the ratio of a run of equal size and class is
      // borrowed, and failing that the drawing face's own. At 10 pt a ratio of 0.5 gives a 5 pt
      // space.
      auto it = table.find({saturating_i64(s * 100), face_facts(ink).first});
      return s * (it != table.end() ? it->second : face_facts(ink).second);
    });
  });
}

void squeeze_bracket_pairs(std::vector<TextRun>& runs) {
  const std::vector<char32_t> cs = joined(runs);
  const std::size_t n = cs.size();
  std::vector<bool> marks(n, false);
  bool any = false;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    // Only the first bracket of a pair is marked, so the last of a series keeps its width: three
    // closing brackets at 10 pt take 5, 5 and their normal advance. An opening bracket directly
    // before a closing one is not squeezed.
    marks[i] = (opening(cs[i]) && opening(cs[i + 1])) || (closing(cs[i]) && (opening(cs[i + 1]) || closing(cs[i + 1])));
    any = any || marks[i];
  }
  if (!any) return;
  respace(runs, marks, [](const TextRun& r) { return 0.5f * run_size(r); });
}

}  // namespace convert
