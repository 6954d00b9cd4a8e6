// Which family paints a run's text, which face inks it (with script
// fallbacks for missing glyphs), East Asian pieces of mixed runs, and the
// style of math text.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "convert/font/fonts.h"
#include "convert/styles.h"

namespace convert {

// Whether a run's East Asian font hint decides its family: its text holds
// only characters East Asian and Latin text share (neither ASCII nor letters
// and digits), and one at least.
bool east_asia_hint_applies(std::string_view text);
// The family that paints the text: East Asian, complex-script or ASCII.
std::string_view paint_family(const RunStyle& style, std::string_view text);
// The face that inks the text, falling back to script faces and then to
// the catalogue's Liberation Sans when glyphs are missing.
font::FaceRef ink_face(const font::Fonts& fonts, const RunStyle& style, std::string_view text);
// The first face of the fallback chain that inks all of the text: the
// installed face of its script (Arabic, Hebrew), the script fallback face,
// the catalogue's Liberation Sans, the render's symbol face; nothing when
// none does.
std::optional<font::FaceRef> fallback_ink(const font::Fonts& fonts, const RunStyle& style, std::string_view text);
// A piece of a run's text and the face that inks it (nothing: the run's own).
struct InkPiece {
  std::string_view text;
  std::optional<font::FaceRef> face;
};
// The pieces of a text whose own face (resolved for `family`) lacks some of
// its characters: stretches the face inks, and stretches it lacks, each of
// these with the face `fallback_ink` finds for it (recorded in the font
// report under the family). Empty when the face inks the whole text or no
// fallback face inks any stretch it lacks.
std::vector<InkPiece> ink_pieces(const font::Fonts& fonts, const RunStyle& style, std::string_view text,
                                 font::FaceRef own, std::string_view family);
// Whether the face leaves a visible character of the text without a glyph.
bool face_lacks_ink(const font::Face& face, std::string_view text);
bool shaped_lacks_ink(const std::u32string& chars, const std::vector<font::ScaledGlyph>& glyphs);
// A script fallback face for the text, or nothing.
std::optional<font::FaceRef> script_glyph_fallback(const font::Fonts& fonts, const RunStyle& style,
                                                   std::string_view text);
// The face of an installed family that draws the script of a run's text
// (Arabic, Hebrew, Thaana, Thai, Devanagari) when the run's own face lacks
// its glyphs, or nothing: the run's face has them, or no such face is
// registered, or it lacks them too.
std::optional<font::FaceRef> script_face(const font::Fonts& fonts, const RunStyle& style, std::string_view text,
                                         font::FaceRef own);
// The alternating East Asian and other pieces of a run, or nothing when it
// paints whole.
std::optional<std::vector<std::string_view>> script_pieces(const RunStyle& style, std::string_view text);
// The room set between two neighbouring pieces of one run, one East Asian
// and the other not, at the shaping size `size`: a quarter of it after East
// Asian text, half the previous piece's average character width (`avg_em`,
// a share of the em) before East Asian text. Only beside a letter or digit,
// and not where the paragraph turns that spacing off (autoSpaceDE for
// letters, autoSpaceDN for digits); 0 otherwise.
float script_gap_pt(const RunStyle& style, float avg_em, float size, std::string_view before, std::string_view after);
// Text in a symbol font (Symbol, Wingdings, Webdings ...) made the Unicode
// characters its codes stand for, each the truest one the face drawing the
// run has: the run's own face when it has them all, else the render's
// symbol face ("@symbols"), whose family the style then takes. Runs in other
// fonts are left as they are.
void symbol_font_text(const font::Fonts& fonts, RunStyle& style, std::string& text);
// Whether the first letter of the text is right-to-left.
bool shapes_rtl(std::string_view text);
// Whether the name holds "aptos" in any ASCII case.
bool family_is_aptos(std::string_view name);
// The size a run shaped at `size` points is drawn at: Word's device sizes
// near 10, 11, 16 and 32 pt (a multiple of 0.24 pt: 11 is drawn at 11.04),
// and Aptos at 14 and 28 pt (13.92 and 28.08); other sizes as they are.
float paint_size(std::string_view family, float size);
// Makes a style that of math text (Cambria Math, upright, one family).
void math_text_style(RunStyle& style);

// The mathematical italic letters the render's math face draws.
using MathFace = std::optional<std::set<char32_t>>;
// The thread's current value.
const MathFace& math_face();
// Installs a value for the guard's life.
class MathAlphanumerics {
 public:
  static MathAlphanumerics set(MathFace value);
  MathAlphanumerics(MathAlphanumerics&& other) noexcept;
  MathAlphanumerics(const MathAlphanumerics&) = delete;
  ~MathAlphanumerics();

 private:
  explicit MathAlphanumerics(MathFace previous) : previous_(std::move(previous)) {}
  MathFace previous_;
  bool active_ = true;
};

}  // namespace convert
