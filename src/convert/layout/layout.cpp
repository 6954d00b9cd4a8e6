#include "convert/layout/layout.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <tuple>

#include <unicode/uchar.h>

#include "convert/chrome/chrome.h"
#include "convert/chrome/pictures.h"
#include "convert/drawing/place.h"
#include "convert/drawing/textbox.h"
#include "convert/font/level_runs.h"
#include "convert/font/paint.h"
#include "convert/layout/bidi.h"
#include "convert/layout/scratch.h"
#include "convert/text.h"
#include "convert/units.h"

namespace convert {
namespace {

constexpr float MIN_COLUMN = 40;
constexpr float MIN_CELL_COLUMN = 1;
// The longest leader a tab may draw, in characters (a page is narrower).
constexpr std::size_t MAX_LEADER_CHARS = 2000;

// Characters that may not begin a line when a word is split.
bool no_line_start(char32_t c) {
  static constexpr char32_t CHARS[] = {
      U'!', U'%', U')', U',', U'.', U':', U';', U'?', U']', U'}', 0x2019, 0x201D, 0x3001, 0x3002, 0x3005, 0x3009,
      0x300B, 0x300D, 0x300F, 0x3011, 0x3015, 0x3041, 0x3043, 0x3045, 0x3047, 0x3049, 0x3063, 0x3083, 0x3085,
      0x3087, 0x308E, 0x30A1, 0x30A3, 0x30A5, 0x30A7, 0x30A9, 0x30C3, 0x30E3, 0x30E5, 0x30E7, 0x30EE, 0x30FB,
      0x30FC, 0xFF01, 0xFF09, 0xFF0C, 0xFF0E, 0xFF1A, 0xFF1B, 0xFF1F, 0xFF3D, 0xFF5D, 0x2014};
  return std::find(std::begin(CHARS), std::end(CHARS), c) != std::end(CHARS);
}

// Opening brackets that may not end a line.
bool no_line_end(char32_t c) {
  static constexpr char32_t CHARS[] = {U'(',   U'[',   U'{',   0x3008, 0x300A, 0x300C,
                                       0x300E, 0x3010, 0x3014, 0xFF08, 0xFF3B, 0xFF5B};
  return std::find(std::begin(CHARS), std::end(CHARS), c) != std::end(CHARS);
}

// Whether a break between two neighbouring characters is kept off by the
// punctuation on either side: a closing mark may not begin a line nor an
// opening bracket end one.
bool kept_together(char32_t before, char32_t after) { return no_line_start(after) || no_line_end(before); }

// Where the text after a web address's "://" may break: after each of its
// hyphens; npos when the text from `start` to `end` is no such address (it
// has no "://", or no hyphen after it but at its very end).
std::size_t address_breaks_from(std::string_view text, std::size_t start, std::size_t end) {
  const std::string_view chunk = text.substr(start, end - start);
  const std::size_t scheme = chunk.find("://");
  if (scheme == std::string_view::npos) return std::string_view::npos;
  const std::size_t hyphen = chunk.find('-', scheme + 3);
  if (hyphen == std::string_view::npos || hyphen + 1 >= chunk.size()) return std::string_view::npos;
  return start + scheme + 3;
}

// Closing punctuation that may hang past the end of a line.
constexpr std::string_view HANGING[] = {"\u3001", "\u3002", "\u300d", "\uff09", "\uff0c", "\uff0e"};

pdf::Rgb pdf_rgb(const Rgb& c) { return {c.r, c.g, c.b}; }

// The text in lower case, character by character (the letters of a
// small-capital piece as the document holds them).
std::string lower_case(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();)
    append_utf8(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(next_char(text, i)))));
  return out;
}

bool is_cjk(char32_t c) { return font::is_wide(c); }

bool is_rtl_char(char32_t c) {
  return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF);
}

// The break-space test of line breaking: ASCII space and the other
// breaking spaces (not the no-break ones).
bool is_break_space(char32_t c) {
  return c == ' ' || (is_unicode_space(c) && c != 0xA0 && c != 0x2007 && c != 0x202F && c != '\n');
}

// Characters that end a run of word characters.
bool breaks_words(char32_t c) { return c == '\t' || c == '\n' || c == '\r' || is_break_space(c); }

// A letter or digit, for the hyphen rule of line breaking.
bool letter_or_digit(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
  return (c >= 0xAA && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) ||
         (c >= 0xB2 && (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_N_MASK) != 0);
}

// Whether a word piece ending with this text runs on into the next run's
// text: not after white space, a hyphen that ends a word part or an
// ideograph that breaks.
bool word_glue(std::string_view text, bool ideograph_words) {
  std::size_t pos = 0;
  char32_t last = 0, before = 0;
  while (pos < text.size()) {
    before = last;
    last = next_char(text, pos);
  }
  if (is_break_space(last) || last == '\t' || last == '\n' || last == '\r') return false;
  if (last == '-' && letter_or_digit(before)) return false;
  return !(is_cjk(last) && !ideograph_words);
}

// One measured piece of a run: a word with its trailing spaces, a tab, a
// line break or a field.
struct Item {
  std::size_t run = 0;
  std::string text;
  float width = 0;        // with trailing spaces
  float ink_width = 0;    // without them
  float hang = 0;         // closing East Asian punctuation that may hang past the line
  bool tab = false;
  bool line_break = false;
  bool joins = false;     // continues the previous item's word: no break between them
  float gap = 0;          // room before the item when it follows text on its line (East Asian beside Latin)
  bool picture = false;   // the run's inline picture
  float shift = 0;        // moves the line's pen before the item (a stacked pair's halves)
};

// A run's face and size as painted.
struct Paint {
  font::FaceRef face;
  float size = 11;
  float rise = 0;
  std::string family;  // the family the face was chosen for
};

// The document grid's room added to a character of text that follows the
// grid: half of it for an ASCII or half-width character.
float grid_room(char32_t c, float grid) {
  return c < 0x80 || (c >= 0xFF61 && c <= 0xFFDC) ? grid * 0.5f : grid;
}

// Whether a run shaped at `size` points is kerned: its kerning threshold
// (w:kern, half-points) is set and the size reaches it.
bool kerned(const RunStyle& style, float size) { return style.kern != 0 && 2 * size + 0.01f >= style.kern; }

struct Painter {
  Layout& L;
  float grid = 0;  // the grid's room per character (0: the text does not follow a character grid)

  std::string family_for(const TextRun& run) const {
    const RunStyle& s = run.style;
    bool cjk = false, rtl = false;
    for (std::size_t i = 0; i < run.text.size();) {
      char32_t c = next_char(run.text, i);
      if (is_cjk(c)) cjk = true;
      if (is_rtl_char(c)) rtl = true;
    }
    if (cjk && s.east_asia_family) return *s.east_asia_family;
    if ((rtl || s.rtl) && s.cs_family) return *s.cs_family;
    if (s.hint == FontHint::east_asia && s.east_asia_family && east_asia_hint_applies(run.text))
      return *s.east_asia_family;
    return s.family;
  }

  Paint paint_of(const TextRun& run) const {
    Paint p;
    p.size = run.style.size_pt > 0 ? run.style.size_pt : 11;
    if (run.style.vert_align != 0) {
      // 1 superscript and 3 the upper half of a stacked pair; 2 subscript
      // and 4 the lower half.
      p.rise = run.style.vert_align == 1 || run.style.vert_align == 3 ? p.size * 0.35f : -p.size * 0.15f;
      p.size *= 0.65f;
    }
    p.rise += run.style.position_pt;
    p.family = family_for(run);
    p.face = L.fonts->resolve(p.family, run.style.bold, run.style.italic);
    if (run.ink_face) p.face = font::FaceRef{*run.ink_face};
    else if (auto stand = script_face(*L.fonts, run.style, run.text, p.face)) p.face = *stand;
    return p;
  }

  float measure(const TextRun& run, const Paint& p, std::string_view text) const {
    if (text.empty()) return 0;
    const font::Face& face = L.fonts->get(p.face);
    float w = 0;
    std::size_t chars = 0;
    for (const auto& g : face.shape_kern(text, kerned(run.style, p.size), p.size)) {
      w += g.advance;
      ++chars;
    }
    w = w * run.style.scale + run.style.spacing_pt * static_cast<float>(chars);
    if (run.style.fixed_advance_pt > 0) w = run.style.fixed_advance_pt * static_cast<float>(chars);
    // Right-to-left text is shaped whole and keeps its natural widths.
    if (grid != 0 && !has_rtl(text)) w += grid_extra(text, chars) * run.style.scale;
    return std::max(w, 0.0f);
  }

  static bool has_rtl(std::string_view text) {
    for (std::size_t i = 0; i < text.size();)
      if (is_rtl_char(next_char(text, i))) return true;
    return false;
  }

  // The grid's room over a text shaped into `glyphs` glyphs: each character's
  // share when every character has its glyph, else a whole share a glyph.
  float grid_extra(std::string_view text, std::size_t glyphs) const {
    float room = 0;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++chars) room += grid_room(next_char(text, i), grid);
    return chars == glyphs ? room : grid * static_cast<float>(glyphs);
  }
};

// A piece placed on a line.
struct Placed {
  std::size_t run = 0;
  std::string text;
  float x = 0;  // from the line's start
  float width = 0;
  float ink_width = 0;
  bool after_tab = false;
  std::optional<TabLeader> leader;  // leader drawn before this piece
  float leader_from = 0;
  bool picture = false;  // the run's inline picture, standing on the baseline
  bool aligned_tab = false;  // placed after a tab to a right, centre or decimal stop
  bool reordered = false;  // a piece of right-to-left text moved into visual order
};

struct Line {
  std::vector<Placed> pieces;
  bool ends_with_break = false;
  bool last = false;
  std::size_t first_item = SIZE_MAX;  // the item it starts with (none: it starts inside one)
  // Beside wrapping floats: the room they take on the left and right, and
  // how far the line moves down first to find room.
  float wrap_left = 0, wrap_right = 0, drop = 0;
};

std::string field_text(const Layout& L, const TextRun& run) {
  switch (*run.field) {
    case FieldKind::page:
      return section_page_label(L.geom.page_number_format, L.page_number);
    // Results known once the document is laid out are measured as "0".
    case FieldKind::num_pages:
    case FieldKind::section_pages:
      return "0";
    case FieldKind::page_ref:
      if (const auto& known = L.shared_bookmarks ? *L.shared_bookmarks : L.known_bookmarks;
          !std::binary_search(known.begin(), known.end(), run.field_arg))
        return std::string(BOOKMARK_MISSING);
      return "0";
    case FieldKind::ref:
    case FieldKind::num_words:
    case FieldKind::style_ref:
      return run.text;
  }
  return {};
}

class ParagraphLayout {
 public:
  ParagraphLayout(Layout& L, const ParagraphBlock& p)
      : L(L), P(p), painter{L, p.style.snap_to_grid ? L.geom.char_space : 0.0f} {}

  // Breaks the paragraph into lines (once).
  void prepare() {
    if (prepared_ && (!(wrapping_ || !L.wrap_floats.empty()) || prepared_at_ == state_key())) return;
    if (prepared_) {
      // Floats placed or the flow moved since the lines were broken.
      items_.clear(), lines_.clear(), boxes_.clear(), paints_.clear(), ruby_painted_.clear();
    }
    prepared_ = true;
    prepared_at_ = state_key();
    wrapping_ = !L.wrap_floats.empty();
    // How far a line may be squeezed to keep a word: justified lines of
    // documents that condense them may overflow by 4 %; justified lines of
    // newer documents may give up a quarter of their spaces' width (in the
    // body no more than about a third of a space and the word); with East
    // Asian space balancing, a fifth of their Arial and Times New Roman
    // spaces.
    const bool justified = P.style.align == Align::justified;
    squeeze_ = overflow_ = 0;
    space_cap_ = latin_spaces_ = false;
    if (justified && L.geom.condense_justified) {
      overflow_ = 0.04f;
    } else if (justified && L.compat_mode >= 15) {
      squeeze_ = 0.25f;
      space_cap_ = !L.in_cell;
    } else if (L.geom.narrow_latin_spaces) {
      squeeze_ = 0.2f;
      latin_spaces_ = true;
    }
    runs_ = P.runs;
    // A bullet under a hanging indent stands in the hanging room: the text
    // after it starts at the indent, as after a numbered label's tab.
    if (!runs_.empty() && runs_[0].is_list_label && P.style.first_line < 0 && runs_[0].text.ends_with(' ')) {
      std::string& label = runs_[0].text;
      while (label.ends_with(' ')) label.pop_back();
      label += '\t';
    }
    for (TextRun& r : runs_)
      if (r.field && r.field != FieldKind::ref && r.field != FieldKind::num_words && r.field != FieldKind::style_ref)
        r.text = field_text(L, r);
    for (TextRun& r : runs_) symbol_font_text(*L.fonts, r.style, r.text);
    paints_.reserve(runs_.size());
    for (const TextRun& r : runs_) paints_.push_back(painter.paint_of(r));
    split_by_ink();
    items();
    stack_pairs();
    lines();
    for (const Line& line : lines_) boxes_.push_back(line_box(line));
  }

  void run() {
    prepare();
    place();
  }

  // Text of the line in a character style, joined to the previous entry
  // when it goes on the same styled text.
  void keep_styled_text(const Line& line, bool first_line) {
    bool open = !first_line && !L.styled_texts.empty() && styled_open_;
    styled_open_ = false;
    for (const Placed& pl : line.pieces) {
      const TextRun& r = runs_[pl.run];
      if (r.char_style.empty() || r.is_list_label || r.field) {
        open = false;
        continue;
      }
      if (open && L.styled_texts.back().style == r.char_style) {
        L.styled_texts.back().text += pl.text;
      } else {
        L.styled_texts.push_back({L.pages.size() - 1, r.char_style, pl.text});
      }
      open = true;
    }
    styled_open_ = open;
  }

  // Rebuilds the runs and their paints where `cut(k)` cuts run k into
  // pieces (none: the run stays whole with its paint). Nothing is copied
  // before the first run that is cut.
  template <class Cut>
  void recut(Cut&& cut) {
    std::vector<TextRun> out;
    std::vector<Paint> paints;
    for (std::size_t k = 0; k < runs_.size(); ++k) {
      std::vector<TextRun> pieces = cut(k);
      if (pieces.empty()) {
        if (!paints.empty()) {
          out.push_back(std::move(runs_[k]));
          paints.push_back(std::move(paints_[k]));
        }
        continue;
      }
      if (paints.empty()) {
        out.reserve(runs_.size() + pieces.size());
        paints.reserve(runs_.size() + pieces.size());
        for (std::size_t j = 0; j < k; ++j) {
          out.push_back(std::move(runs_[j]));
          paints.push_back(std::move(paints_[j]));
        }
      }
      for (TextRun& piece : pieces) {
        paints.push_back(painter.paint_of(piece));
        out.push_back(std::move(piece));
      }
    }
    if (paints.empty()) return;
    runs_ = std::move(out);
    paints_ = std::move(paints);
  }

  // A run whose high-ANSI family differs from its ASCII family is cut by
  // character class: the characters outside the ASCII, right-to-left and
  // East Asian ranges (in an East Asian context only letters below
  // U+2000) take the high-ANSI family.
  void split_high_ansi() {
    auto reserved = [](char32_t c) {
      return c <= 0x7F || (c >= 0x0590 && c <= 0x08FF) || (c >= 0x3000 && c <= 0x9FFF) ||
             (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF) ||
             (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x2FA1F);
    };
    recut([&](std::size_t k) {
      const TextRun& r = runs_[k];
      std::vector<TextRun> out;
      std::vector<std::pair<std::size_t, bool>> cuts;  // piece starts and whether they take the high-ANSI family
      if (r.style.hansi_family && !r.text.empty() && !r.field && !r.picture && !r.checkbox && !r.ptab &&
          !r.is_list_label && !r.footnote_id && !r.endnote_id && !r.ruby &&
          std::any_of(r.text.begin(), r.text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        const auto& lang = r.style.east_asia_lang;
        const bool east_asian = r.style.hint == FontHint::east_asia ||
                                (lang && lang->size() >= 2 && (lang->starts_with("zh") || lang->starts_with("ja") ||
                                                               lang->starts_with("ko")));
        for (std::size_t i = 0; i < r.text.size();) {
          const std::size_t start = i;
          const char32_t c = next_char(r.text, i);
          bool high = !reserved(c) && (!east_asian || (c >= 0xAA && c <= 0x1FFF &&
                                                       u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)));
          if (c == ' ') high = cuts.empty() ? false : cuts.back().second;
          if (cuts.empty() || cuts.back().second != high) {
            if (cuts.empty() || start > 0) cuts.emplace_back(start, high);
            else cuts.back().second = high;
          }
        }
        // Spaces at the start join the first piece.
        if (cuts.size() > 1 && r.text.find_first_not_of(' ') == cuts[1].first) cuts.erase(cuts.begin()), cuts[0].first = 0;
      }
      if (cuts.size() < 2 && !(cuts.size() == 1 && cuts[0].second)) return out;
      for (std::size_t i = 0; i < cuts.size(); ++i) {
        const std::size_t end = i + 1 < cuts.size() ? cuts[i + 1].first : r.text.size();
        TextRun piece = r.with_text(std::string_view(r.text).substr(cuts[i].first, end - cuts[i].first));
        if (cuts[i].second) piece.style.family = *r.style.hansi_family;
        piece.style.hansi_family.reset();
        out.push_back(std::move(piece));
      }
      return out;
    });
  }

  // A run of an East Asian family mixing East Asian and other text is cut
  // into its pieces, each painted in its own family.
  void split_east_asian() {
    recut([&](std::size_t k) {
      const TextRun& r = runs_[k];
      std::vector<TextRun> out;
      if (r.style.east_asia_family && !r.text.empty() && !r.field && !r.picture && !r.checkbox && !r.ptab &&
          !r.is_list_label && !r.footnote_id && !r.endnote_id && !r.ruby && r.style.fixed_advance_pt <= 0)
        if (auto pieces = script_pieces(r.style, r.text)) {
          std::string_view before;
          for (std::string_view text : *pieces) {
            TextRun piece = r.with_text(text);
            // The room between neighbouring pieces; before East Asian text
            // it follows the previous piece's face.
            if (!before.empty())
              piece.script_gap = script_gap_pt(r.style, L.fonts->get(painter.paint_of(out.back()).face).avg_width_em,
                                               paints_[k].size, before, text);
            out.push_back(std::move(piece));
            before = text;
          }
        }
      return out;
    });
  }

  // Runs whose face lacks some of their characters are cut where the
  // face changes: those characters take the face of the fallback chain
  // that inks them.
  void split_by_ink() {
    split_high_ansi();
    split_east_asian();
    recut([&](std::size_t k) {
      const TextRun& r = runs_[k];
      std::vector<TextRun> out;
      std::vector<InkPiece> pieces;
      // The run's own face: a whole-run script face stands in only where no
      // piece takes a fallback (ASCII text never takes one).
      font::FaceRef own = paints_[k].face;
      if (!r.text.empty() && !r.field && !r.picture && !r.checkbox && !r.ptab && !r.is_list_label &&
          !r.footnote_id && !r.endnote_id &&
          std::any_of(r.text.begin(), r.text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        own = L.fonts->resolve(paints_[k].family, r.style.bold, r.style.italic);
        pieces = ink_pieces(*L.fonts, r.style, r.text, own, paints_[k].family);
      }
      for (std::size_t i = 0; i < pieces.size(); ++i) {
        TextRun piece = r.with_text(pieces[i].text);
        piece.ink_face = pieces[i].face.value_or(own).value;
        if (i > 0) piece.script_gap = 0;
        if (i > 0) piece.ruby.reset();
        out.push_back(std::move(piece));
      }
      return out;
    });
  }

  // The gap to the previous paragraph: the larger of the two spacings,
  // unless contextual spacing drops them between paragraphs of one style.
  float gap_before() const {
    const ParaStyle& s = P.style;
    const bool same_style = L.prev_style == s.style_id;
    float a = L.prev_space_after;
    if (L.prev_contextual && same_style) a = 0;
    float gap = s.contextual_spacing && same_style ? a : a + std::max(s.space_before - L.prev_space_after, 0.0f);
    if (L.column_top) gap = (L.pages.size() > 1 || L.column > 0 || s.before_autospacing) ? 0 : s.space_before;
    // The later columns of a continuous section's columns start where the
    // section did, down the page: a paragraph the flow moves to the top of
    // one keeps its space before there.
    if (L.column_top && L.column > 0 && L.section_column_top && std::fabs(L.cursor - *L.section_column_top) < 0.01f)
      gap = s.before_autospacing ? 0 : s.space_before;
    return gap;
  }

  std::size_t line_count() { return prepare(), lines_.size(); }

  // The height of the first k lines.
  float lines_height(std::size_t k) {
    prepare();
    float h = 0;
    for (std::size_t i = 0; i < k && i < boxes_.size(); ++i) h += boxes_[i] + lines_[i].drop;
    return h;
  }

  // The lines that must stay with a keepNext paragraph before this one.
  std::size_t kept_lines() {
    const std::size_t n = line_count();
    if (P.style.keep_lines) return std::max<std::size_t>(n, 1);
    if (!P.style.widow_control) return 1;
    if (n == 2 || n == 3) return n;
    return n < 2 ? 1 : 2;
  }

 private:
  Layout& L;
  const ParagraphBlock& P;
  Painter painter;
  std::vector<TextRun> runs_;
  std::vector<Paint> paints_;
  std::vector<bool> ruby_painted_;  // the runs whose ruby reading is on the page
  bool styled_open_ = false;         // the last line ended in text of a character style
  std::vector<Item> items_;
  std::vector<Line> lines_;
  std::vector<float> boxes_;
  bool prepared_ = false;
  float squeeze_ = 0;    // the share of the line's space width a line may give up
  float overflow_ = 0;   // the share of its width a line may overflow by
  bool space_cap_ = false;     // a squeeze is no more than 0.345 of a space and the word
  bool latin_spaces_ = false;  // only spaces of Arial and Times New Roman text narrow
  // Line by line beside the layout's wrapping floats: the room the floats
  // take beside the line being broken or painted, the estimated top of the
  // next line and the height it is estimated at.
  bool wrapping_ = false;
  float wrap_left_ = 0, wrap_right_ = 0, drop_ = 0;
  float next_top_ = 0, next_h_ = 0;
  std::tuple<float, std::size_t, std::uint8_t, std::size_t> prepared_at_{};

  std::tuple<float, std::size_t, std::uint8_t, std::size_t> state_key() const {
    return {L.cursor, L.pages.size(), L.column, L.wrap_floats.size()};
  }

  // The room beside the floats for the next line, estimated at its top and
  // height: a line that meets a float leaving it too little room moves
  // below it (one line at a time down a contour); one that would end below
  // the floor goes to the next column, where no float stands.
  void begin_line() {
    wrap_left_ = wrap_right_ = drop_ = 0;
    if (!wrapping_) return;
    float top = next_top_;
    for (int k = 0; k < 1024 && top - next_h_ >= L.floor - 0.01f; ++k) {
      const LineRoom r = line_room(L, top, top - next_h_);
      if (!r.move_to) {
        wrap_left_ = r.left, wrap_right_ = r.right;
        break;
      }
      if (!(*r.move_to < top - 0.01f)) break;
      top = *r.move_to;
    }
    drop_ = next_top_ - top;
  }

  // Records the finished line's room and moves the estimate below it.
  void end_line(Line& line) {
    line.wrap_left = wrap_left_, line.wrap_right = wrap_right_, line.drop = drop_;
    if (!wrapping_) return;
    next_h_ = box(metrics(line).first);
    next_top_ -= drop_ + next_h_;
  }

  float natural_height(std::size_t run) const {
    const Paint& p = paints_[run];
    const font::Face& f = L.fonts->get(p.face);
    const float size = runs_[run].style.vert_align ? p.size / 0.65f : p.size;
    return size * f.line_height / std::max<float>(f.units_per_em, 1);
  }

  // The inline picture a run stands for, if the paragraph still holds it.
  const LaidImage* picture_of(const TextRun& r) const {
    return r.picture > 0 && r.picture <= P.images.size() ? &P.images[r.picture - 1] : nullptr;
  }

  float picture_height(std::size_t run) const {
    const LaidImage* im = picture_of(runs_[run]);
    return im ? image_wh(L, *im).second : 0;
  }

  // A stacked pair (the upper and lower halves of a fraction without a
  // bar): the lower half stands under the upper one, both centred on the
  // wider, and the text after them follows the wider. The halves stay on
  // one line.
  void stack_pairs() {
    auto half = [&](std::size_t k, std::uint8_t v) {
      const Item& it = items_[k];
      return !it.tab && !it.line_break && !it.picture && runs_[it.run].style.vert_align == v;
    };
    for (std::size_t k = 0; k < items_.size();) {
      if (!half(k, 3)) {
        ++k;
        continue;
      }
      std::size_t mid = k;
      float upper = 0, lower = 0;
      while (mid < items_.size() && half(mid, 3)) upper += items_[mid++].ink_width;
      std::size_t end = mid;
      while (end < items_.size() && half(end, 4)) lower += items_[end++].ink_width;
      if (end == mid) {
        k = mid;
        continue;
      }
      // Widths without trailing spaces: a half's spaces do not widen it.
      for (std::size_t j = k; j < end; ++j) items_[j].width = items_[j].ink_width;
      const float wide = std::max(upper, lower);
      items_[k].shift += (wide - upper) / 2;
      items_[mid].shift += (wide - lower) / 2 - (wide - upper) / 2 - upper;
      items_[end - 1].width += (wide - lower) / 2;  // the pen ends past the wider half
      for (std::size_t j = k + 1; j < end; ++j) items_[j].joins = true;
      k = end;
    }
  }

  // Splits every run at its break opportunities: after spaces, around
  // ideographs, at tabs and line breaks.
  void items() {
    for (std::size_t i = 0; i < runs_.size(); ++i) {
      const TextRun& r = runs_[i];
      if (r.manual_break) {
        Item it;
        it.run = i;
        it.line_break = true;
        items_.push_back(it);
        continue;
      }
      if (const LaidImage* im = picture_of(r)) {
        // An inline picture is a word of its own, as wide as it is; the
        // run's text follows it.
        Item it;
        it.run = i;
        it.picture = true;
        it.width = it.ink_width = image_wh(L, *im).first;
        items_.push_back(std::move(it));
      }
      if (r.text.empty() && r.style.comment_id && !r.field && !r.picture && !r.checkbox) {
        // A comment on a point: a word of no width that places it.
        Item it;
        it.run = i;
        items_.push_back(std::move(it));
        continue;
      }
      if (r.checkbox) {
        // A check box is a word of its own, however its room is written.
        Item it;
        it.run = i;
        it.text = r.text;
        it.width = it.ink_width = painter.measure(r, paints_[i], r.text);
        items_.push_back(std::move(it));
        continue;
      }
      std::string word;
      bool in_space = false;
      // A word carried on from the run before stays whole with it.
      bool joining = false;
      if (const Item* prev = items_.empty() ? nullptr : &items_.back();
          prev && !prev->tab && !prev->line_break && !prev->text.empty() && !r.text.empty()) {
        std::size_t q = 0;
        const char32_t head = next_char(r.text, q);
        joining = word_glue(prev->text, r.style.ideograph_words || runs_[prev->run].style.ideograph_words) &&
                  !is_break_space(head) && head != '\t' && head != '\n' && head != '\r' &&
                  !(is_cjk(head) && !r.style.ideograph_words);
        // Nor may a run begin a line with a closing mark, or the run before
        // end one with an opening bracket.
        char32_t tail = 0;
        for (std::size_t q2 = 0; q2 < prev->text.size();) tail = next_char(prev->text, q2);
        if (!joining && !breaks_words(head) && !breaks_words(tail) && kept_together(tail, head)) joining = true;
      }
      char32_t prev_c = 0;
      bool first_word = true;
      auto emit = [&] {
        if (word.empty()) return;
        Item it;
        it.run = i;
        it.text = word;
        it.width = painter.measure(r, paints_[i], word);
        std::size_t end = word.size();
        while (end > 0 && word[end - 1] == ' ') --end;
        it.ink_width = end == word.size() ? it.width : painter.measure(r, paints_[i], word.substr(0, end));
        std::string_view rest(word.data(), end);
        for (bool stripped = true; stripped;) {
          stripped = false;
          for (std::string_view p : HANGING)
            if (rest.ends_with(p)) {
              rest.remove_suffix(p.size());
              stripped = true;
            }
        }
        if (rest.size() < end) it.hang = std::max(it.ink_width - painter.measure(r, paints_[i], rest), 0.0f);
        it.joins = joining;
        joining = false;
        if (first_word) it.gap = r.script_gap, first_word = false;
        items_.push_back(std::move(it));
        word.clear();
        in_space = false;
      };
      // The end of the run of word characters being read, and where a web
      // address in it breaks after its hyphens (npos: it is none).
      std::size_t chunk_end = 0, address_from = std::string::npos;
      for (std::size_t pos = 0; pos < r.text.size();) {
        const std::size_t start = pos;
        const char32_t c = next_char(r.text, pos);
        const char32_t before = prev_c;
        prev_c = c;
        if (start >= chunk_end && !breaks_words(c)) {
          chunk_end = pos;
          for (std::size_t q = pos; q < r.text.size();) {
            if (breaks_words(next_char(r.text, q))) break;
            chunk_end = q;
          }
          address_from = address_breaks_from(r.text, start, chunk_end);
        }
        const std::string_view ch(r.text.data() + start, pos - start);
        if (c == '\t') {
          emit();
          Item it;
          it.run = i;
          it.tab = true;
          items_.push_back(it);
          continue;
        }
        if (c == '\n' || c == '\r') {
          emit();
          Item it;
          it.run = i;
          it.line_break = true;
          items_.push_back(it);
          continue;
        }
        if (is_break_space(c)) {
          word += ch;
          in_space = true;
          continue;
        }
        if (address_from != std::string::npos) {
          // A web address breaks after the hyphens past its "://" only.
          if (in_space) emit();
          word += ch;
          if (c == '-' && start >= address_from && pos < chunk_end) emit();
          continue;
        }
        // Ideographs break on both sides, but for the punctuation that
        // keeps to its neighbour.
        const bool breaks = !r.style.ideograph_words && !word.empty() && !in_space && (is_cjk(c) || is_cjk(before)) &&
                            !kept_together(before, c);
        if (in_space || breaks) emit();
        word += ch;
        // A line may break after a hyphen that follows a letter or digit
        // and comes before more of the word.
        if (c == '-' && letter_or_digit(before) && pos < r.text.size()) {
          std::size_t q = pos;
          const char32_t after = next_char(r.text, q);
          if (!is_break_space(after) && after != '\t' && after != '\n' && after != '\r') emit();
        }
      }
      emit();
    }
  }

  float first_offset() const { return P.style.first_line; }

  float line_start(bool first) const {
    float indent = P.style.indent_left + (P.extra_indent ? 18 : 0) + wrap_left_;
    return indent + (first ? first_offset() : 0);
  }

  // Where the line's tab stops count from, measured from the column's
  // start edge: the line's start (its right end in a right-to-left
  // paragraph, whose stops count from the right).
  float tab_origin(bool first) const {
    if (!P.style.bidi) return line_start(first);
    return P.style.indent_right + (P.extra_indent ? 18 : 0) + wrap_right_ + (first ? first_offset() : 0);
  }

  float line_width(bool first) const {
    return std::max(L.column_width() - line_start(first) - P.style.indent_right - wrap_right_, 1.0f);
  }

  // The next tab stop after x (from the column's left edge).
  std::pair<float, const TabStop*> next_tab(float x, bool first) const {
    const auto& tabs = P.style.tabs;  // sorted by position
    auto it = std::upper_bound(tabs.begin(), tabs.end(), x + 0.01f,
                               [](float v, const TabStop& t) { return v < t.pos; });
    // A hanging indent is a stop of the first line too, before any later one.
    const float indent = P.style.bidi ? P.style.indent_right : P.style.indent_left;
    const bool hanging = first && first_offset() < 0 && x + 0.01f < indent;
    for (; it != tabs.end(); ++it)
      if (it->kind != TabKind::bar) {
        if (hanging && indent < it->pos - 0.01f) return {indent, nullptr};
        return {it->pos, &*it};
      }
    if (hanging) return {indent, nullptr};
    const float step = L.geom.default_tab > 0.5f ? L.geom.default_tab : 36;
    float pos = (std::floor(x / step) + 1) * step;
    if (pos <= x + 0.01f) pos += step;
    return {pos, nullptr};
  }

  // Breaks the items from `from` on into lines (the paragraph's first line
  // when `from` is 0), appended to the lines so far.
  void lines(std::size_t from = 0) {
    Line line;
    bool first = from == 0;
    float x = 0;  // from the line's start
    broken_width_ = L.column_width();
    if (wrapping_ && from == 0) {
      next_top_ = L.cursor - gap_before() - (P.style.border_top ? P.style.border_top->width + P.style.border_top->space : 0);
      std::size_t head = 0;
      while (head < items_.size() && (items_[head].tab || items_[head].line_break)) ++head;
      next_h_ = box(head < items_.size() ? natural_height(items_[head].run) : metrics(Line{}).first);
    }
    begin_line();
    // How far past the line end the text after a tab to an explicit stop
    // there may run (0: not past it).
    float reach = 0;
    auto finish = [&](bool by_break) {
      reach = 0;
      line.ends_with_break = by_break;
      end_line(line);
      lines_.push_back(std::move(line));
      line = Line{};
      first = false;
      x = 0;
      begin_line();
    };
    bool after_tab = false;
    bool tab_aligned = false;  // the last tab went to a right, centre or decimal stop
    std::optional<TabLeader> leader;
    float leader_from = 0;
    float spaces = 0;  // the width of the spaces on the line so far
    std::size_t glued_to = 0;  // the last item of the word being placed
    float space_w = 0;         // one character of the last spaces placed
    for (std::size_t k = from; k < items_.size(); ++k) {
      const Item& it = items_[k];
      if (line.pieces.empty() && line.first_item == SIZE_MAX) line.first_item = k;
      if (it.line_break) {
        if (line.pieces.empty()) line.pieces.push_back({it.run, "", x, 0, 0, false, std::nullopt, 0});
        finish(true);
        after_tab = false;
        continue;
      }
      const float width = line_width(first);
      if (it.tab) {
        const float origin = tab_origin(first);
        auto [pos, stop] = next_tab(origin + x, first);
        TabStop positional;
        if (const auto& ptab = runs_[it.run].ptab) {
          // A positional tab stops at its share of the column (or of the
          // room between the indents), never behind the text.
          const bool indent = runs_[it.run].ptab_from_indent;
          const float area_left = indent ? P.style.indent_left : 0;
          const float area_w = indent ? L.column_width() - P.style.indent_left - P.style.indent_right : L.column_width();
          const float at = area_left + ptab->pos * std::max(area_w, 0.0f);
          // A left one the text has passed already starts a new line there.
          if (ptab->kind == TabKind::left && at < origin + x - 0.01f && !line.pieces.empty()) {
            finish(false);
            after_tab = false;
            continue;
          }
          positional = *ptab;
          positional.pos = std::max(at, origin + x);
          pos = positional.pos;
          stop = &positional;
        }
        float target = pos - origin;
        bool aligned = false;  // the text after the tab ends at (or centres on) the stop
        float follow = 0;      // width of what follows up to the next tab or break
        if (stop && (stop->kind == TabKind::right || stop->kind == TabKind::center || stop->kind == TabKind::decimal)) {
          aligned = true;
          // What follows up to the next tab, spaces between its words
          // counted, and up to its first full stop for a decimal stop.
          float space = 0;
          std::optional<float> to_point;
          for (std::size_t j = k + 1; j < items_.size() && !items_[j].tab && !items_[j].line_break; ++j) {
            const Item& next = items_[j];
            if (stop->kind == TabKind::decimal && !to_point)
              if (const std::size_t dot = next.text.find('.'); dot != std::string::npos)
                to_point = follow + space + painter.measure(runs_[next.run], paints_[next.run], next.text.substr(0, dot));
            follow += space + next.ink_width;
            space = next.width - next.ink_width;
          }
          target -= stop->kind == TabKind::center ? follow / 2 : stop->kind == TabKind::decimal ? to_point.value_or(follow) : follow;
          if (target < x) target = x;
        }
        // A tab to a default stop past the line end starts a new line; one
        // to an explicit stop stays.
        if (!stop && target > width + 0.01f && !line.pieces.empty()) {
          finish(false);
          after_tab = true;
          continue;
        }
        leader = stop && stop->leader != TabLeader::none ? std::optional<TabLeader>(stop->leader) : std::nullopt;
        leader_from = x;
        // An explicit stop past the right indent holds as far as the
        // column's edge; an aligned text whose stop lies further ends there.
        const float edge = width + std::max(P.style.indent_right, 0.0f);
        // Before Word 2013 a right stop past the column's edge holds where
        // it is: the text ends on it, past the margin.
        float hold = std::max(edge, width);
        if (stop && stop->kind == TabKind::right && L.compat_mode < 15) hold = std::max(hold, pos - origin);
        const float limit = stop ? std::clamp(pos - origin, width, hold) : width;
        x = std::min(target, std::max(aligned ? limit - follow : limit, x));
        reach = limit > width + 0.01f ? limit : 0;
        tab_aligned = aligned;
        // The tab's room is painted as a piece of its run when the run is
        // underlined, or commented (a comment on a tab alone keeps its
        // anchor).
        const auto& tab_style = runs_[it.run].style;
        if ((tab_style.underline && x > leader_from + 0.01f) || (tab_style.comment_id && x >= leader_from))
          line.pieces.push_back({it.run, "", leader_from, x - leader_from, x - leader_from, true, std::nullopt, 0});
        after_tab = true;
        continue;
      }
      if (line.pieces.empty()) spaces = 0;
      // A word made of several runs moves to the next line whole, unless
      // it is longer than a line (by more than the 2 % a word may overflow
      // its line by).
      const float lead = line.pieces.empty() ? 0 : it.gap;
      float need = lead + it.ink_width - it.hang;
      if (!it.joins) {
        glued_to = k;
        float run_on = lead + it.width, whole = need;
        const float longest = 1.02f * line_width(first);
        std::size_t j = k + 1;
        for (; j < items_.size() && items_[j].joins && whole <= longest; ++j) {
          whole = run_on + items_[j].gap + items_[j].ink_width - items_[j].hang;
          run_on += items_[j].gap + items_[j].width;
        }
        if (whole <= longest) need = whole, glued_to = j - 1;
      }
      const bool glued = it.joins && k <= glued_to;
      if (!glued && !line.pieces.empty() &&
          !fits_squeezed(x + need - std::max(width, reach), spaces + narrowable(line.pieces.back()),
                         one_space(line.pieces.back()).value_or(space_w), need, width)) {
        finish(false);
        spaces = 0;
      }
      if (line.pieces.empty() && it.ink_width > 1.02f * line_width(first) && !it.picture) {
        // A word longer than the line breaks between characters.
        split_long(it, line, x, first, finish);
        after_tab = false;
        leader.reset();
        continue;
      }
      if (!line.pieces.empty() || it.shift > 0) x += it.shift;
      if (!line.pieces.empty()) x += it.gap;
      Placed pl{it.run, it.text, x, it.width, it.ink_width, after_tab, leader, leader_from, it.picture};
      pl.aligned_tab = after_tab && tab_aligned;
      if (!line.pieces.empty()) {
        spaces += narrowable(line.pieces.back());
        space_w = one_space(line.pieces.back()).value_or(space_w);
      }
      if (line.pieces.empty() && line.first_item == SIZE_MAX) line.first_item = k;
      line.pieces.push_back(std::move(pl));
      after_tab = false;
      leader.reset();
      x += it.width;
    }
    if (!line.pieces.empty() || lines_.empty() || lines_.back().ends_with_break) finish(false);
    lines_.back().last = true;
    wrap_left_ = wrap_right_ = drop_ = 0;
  }

  // Whether a word that overflows its line by `overflow` stays on it,
  // squeezed: within the paragraph's share of the line's narrowable spaces
  // (capped by a share of one space and the word), or of its width.
  bool fits_squeezed(float overflow, float spaces, float space_w, float word, float width) const {
    if (overflow <= 0.01f) return true;
    if (squeeze_ > 0 && spaces * squeeze_ >= overflow && (!space_cap_ || (space_w + word) * 0.345f >= overflow))
      return true;
    return overflow_ > 0 && width * overflow_ >= overflow;
  }

  // The width of one of the spaces ending a placed piece, when it has any.
  static std::optional<float> one_space(const Placed& piece) {
    std::size_t n = 0;
    for (auto c = piece.text.rbegin(); c != piece.text.rend() && *c == ' '; ++c) ++n;
    if (n == 0 || !(piece.width > piece.ink_width)) return std::nullopt;
    return (piece.width - piece.ink_width) / static_cast<float>(n);
  }

  // The width of the spaces ending a placed piece that a squeeze may narrow.
  float narrowable(const Placed& piece) const {
    const std::string& family = runs_[piece.run].style.family;
    if (latin_spaces_ && !eq_ignore_ascii_case(family, "arial") && !eq_ignore_ascii_case(family, "times new roman"))
      return 0;
    return std::max(piece.width - piece.ink_width, 0.0f);
  }

  // Splits a word wider than its line between characters, each measured
  // alone; a character that may not begin a line stays on the line it fits.
  template <typename Finish>
  void split_long(const Item& it, Line& line, float& x, bool& first, Finish& finish) {
    const TextRun& r = runs_[it.run];
    std::string part;
    float part_w = 0;
    for (std::size_t pos = 0; pos < it.text.size();) {
      const std::size_t start = pos;
      const char32_t c = next_char(it.text, pos);
      const std::string_view ch(it.text.data() + start, pos - start);
      const float cw = painter.measure(r, paints_[it.run], ch);
      const float avail = line_width(first);
      const bool stays = cw <= avail && no_line_start(c);
      if (!stays && (x + part_w > 0) && x + part_w + cw > avail + 0.01f) {
        if (!part.empty()) line.pieces.push_back({it.run, part, x, part_w, part_w, false, std::nullopt, 0});
        finish(false);
        line.first_item = SIZE_MAX - 1;  // starts inside the word
        part.clear();
        part_w = 0;
      }
      part += ch;
      part_w += cw;
    }
    if (!part.empty()) {
      line.pieces.push_back({it.run, part, x, part_w, part_w, false, std::nullopt, 0});
      x += part_w;
    }
  }

  // Natural height and ascent of a line.
  std::pair<float, float> metrics(const Line& line) const {
    float h = 0, a = 0;
    bool any = false;
    auto take = [&](std::size_t run) {
      const Paint& p = paints_[run];
      const font::Face& f = L.fonts->get(p.face);
      const float size = runs_[run].style.vert_align ? p.size / 0.65f : p.size;
      // A ruby reading stands on the run's ascent: the line grows by its height.
      const float reading = runs_[run].ruby ? runs_[run].ruby->second * f.line_height / f.units_per_em : 0;
      h = std::max(h, size * f.line_height / f.units_per_em + reading);
      a = std::max(a, size * f.ascent / f.units_per_em + reading);
      any = true;
    };
    float picture = 0;  // the highest top of an inline picture above the baseline
    float lowered = 0;  // the deepest foot of a lowered one below it
    for (const Placed& pl : line.pieces)
      if (pl.picture) {
        // A picture stands on the baseline, raised or lowered by its run's
        // position (an equation's preview sits lowered to its own baseline).
        const float rise = runs_[pl.run].style.position_pt;
        picture = std::max(picture, picture_height(pl.run) + rise);
        lowered = std::max(lowered, -rise);
      } else if (!trim_unicode_space(pl.text).empty()) take(pl.run);
    if (!any)
      for (const Placed& pl : line.pieces)
        if (!pl.picture) take(pl.run);
    if (!any) {
      const RunStyle& m = P.mark;
      const font::Face& f = L.fonts->get(L.fonts->resolve(m.family, m.bold, m.italic));
      const float size = m.size_pt > 0 ? m.size_pt : 11;
      h = size * f.line_height / f.units_per_em;
      a = size * f.ascent / f.units_per_em;
    }
    if (picture > a) h += picture - a, a = picture;
    if (lowered > h - a) h = a + lowered;
    return {h, a};
  }

  // A line of nothing but white space in a paragraph that holds only a
  // contents field's instruction: not painted, 9 pt of the page.
  bool toc_blank(const Line& line) const {
    if (!P.style.toc_field_only) return false;
    return std::all_of(line.pieces.begin(), line.pieces.end(),
                       [](const Placed& pl) { return !pl.picture && trim_unicode_space(pl.text).empty(); });
  }

  float line_box(const Line& line) const { return toc_blank(line) ? 9.0f : box(metrics(line).first); }

  // The line box; never below half a point, so every page takes a bounded
  // number of lines.
  float box(float natural) const {
    const ParaStyle& s = P.style;
    float b;
    if (const float pitch = grid_pitch(); pitch > 0.5f) {
      // Lines snap to the document grid: a whole number of pitches, or
      // the multiple of one pitch for a line no taller than it.
      const float m = s.line_multiple > 0 ? s.line_multiple : 1;
      if (!s.line_at_least && natural <= pitch + 0.01f) return m * pitch;
      b = s.line_at_least ? std::max(natural, *s.line_at_least) : natural * m;
      return std::max(std::ceil(b / pitch), 1.0f) * pitch;
    }
    if (s.line_exact) b = *s.line_exact;
    else if (s.line_at_least) b = std::max(natural, *s.line_at_least);
    else b = natural * (s.line_multiple > 0 ? s.line_multiple : 1);
    return std::max(b, 0.5f);
  }

  // How far below its top a line's baseline stands: 0.8 of an exact line
  // box; else the ascent after the grid's lead, lowered by what an atLeast
  // minimum adds to the line and raised by what a multiple below one takes
  // from it.
  float baseline_offset(float natural, float ascent, float box) const {
    const ParaStyle& s = P.style;
    if (s.line_exact) return 0.8f * box;
    if (grid_pitch() > 0.5f) return std::max((box - natural) * 0.5f, 0.0f) + ascent;
    if (s.line_at_least) return ascent + std::max(box - natural, 0.0f);
    return ascent - std::max(natural - box, 0.0f);
  }

  // The pitch of the grid the lines snap to: 0 without one or under an
  // exact line height.
  float grid_pitch() const {
    return P.style.snap_to_grid && !P.style.line_exact ? L.line_pitch() : 0;
  }

  // A paragraph that runs on into a column of another width (columns of
  // their own widths) breaks its lines from line i on again for that width,
  // and finds again where they move on.
  void rebreak_for_column(std::size_t i, std::vector<std::size_t>& breaks, std::size_t& next_break) {
    if (wrapping_ || i == 0 || i >= lines_.size() || std::fabs(L.column_width() - broken_width_) < 0.01f) return;
    const std::size_t from = lines_[i].first_item;
    if (from >= items_.size()) return;
    lines_.resize(i);
    boxes_.resize(i);
    lines(from);
    for (std::size_t k = i; k < lines_.size(); ++k) boxes_.push_back(line_box(lines_[k]));
    breaks = page_breaks(0, i);
    next_break = 0;
  }

  // A paragraph that runs on into a column holding floats (placed on its
  // page before the page's text), or out of one beside floats into one
  // without, breaks its lines from line i on again for the new column, and
  // finds again where they move on. Whether it did.
  bool rebreak_beside_floats(std::size_t i, std::vector<std::size_t>& breaks, std::size_t& next_break) {
    if ((L.wrap_floats.empty() && !wrapping_) || i == 0 || i >= lines_.size()) return false;
    std::size_t from = lines_[i].first_item;
    if (from >= items_.size()) return false;
    wrapping_ = !L.wrap_floats.empty();
    lines_.resize(i);
    boxes_.resize(i);
    next_top_ = L.cursor;
    std::size_t head = from;
    while (head < items_.size() && (items_[head].tab || items_[head].line_break)) ++head;
    next_h_ = box(head < items_.size() ? natural_height(items_[head].run) : metrics(Line{}).first);
    lines(from);
    for (std::size_t k = i; k < lines_.size(); ++k) boxes_.push_back(line_box(lines_[k]));
    breaks = page_breaks(0, i);
    next_break = 0;
    return true;
  }

  float broken_width_ = 0;  // the column width the lines were broken for
  bool changed_ = false;
  bool joins_above_ = false;           // the paragraph continues the box of the one above
  std::size_t bottom_rule_ = SIZE_MAX;  // the operation of its bottom rule

  void place() {
    const ParaStyle& s = P.style;
    struct Flow {
      float cursor, space_after;
      std::string style;
      bool contextual, column_top;
    };
    const Flow before{L.cursor, L.prev_space_after, L.prev_style, L.prev_contextual, L.column_top};
    changed_ = s.has_revision || std::any_of(runs_.begin(), runs_.end(), [](const TextRun& r) { return r.revised; });
    if (const auto& level = L.geom.chapter_level;
        level && !P.chapter_text.empty() && s.outline_level && *s.outline_level + 1 == std::max<std::uint32_t>(*level, 1)) {
      L.chapter_text = P.chapter_text;
      if (!L.page_chapter_text) L.page_chapter_text = P.chapter_text;
      L.patch_chap_page();
    }
    float gap = gap_before();
    std::vector<std::size_t> breaks = page_breaks(gap);
    std::size_t next_break = 0;
    if (!breaks.empty() && breaks.front() == 0) {
      L.next_column();
      gap = gap_before();
      next_break = 1;
      if (wrapping_ || !L.wrap_floats.empty()) {
        // The lines were broken beside floats the new column does not have,
        // or it has floats of its own.
        wrapping_ = !L.wrap_floats.empty();
        lines_.clear(), boxes_.clear();
        lines();
        for (const Line& line : lines_) boxes_.push_back(line_box(line));
        breaks = page_breaks(0);
        next_break = !breaks.empty() && breaks.front() == 0 ? 1 : 0;
      }
    }
    L.cursor -= gap;
    join_frame();
    if (s.border_top && !joins_above_) L.cursor -= s.border_top->width + s.border_top->space;
    bool piece_top = true;  // the first line of the paragraph on this page or column
    float piece_y = L.cursor;  // the top of the paragraph's lines on this page or column
    std::size_t start_page = L.pages.size() - 1;
    bool rebroken = false;  // the line starting this column was broken beside its floats
    // A changed paragraph's bar runs down the margin beside its lines: from
    // the top of their stretch on a page or column to where the stretch
    // ends, and on from the top of the next column.
    const auto close_bar = [&] {
      if (changed_ && !lines_.empty()) L.paint_rev_bar(piece_y, L.cursor);
    };
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      if (next_break < breaks.size() && breaks[next_break] == i) {
        close_bar();
        L.next_column();
        ++next_break;
        piece_top = true;
        rebreak_for_column(i, breaks, next_break);
        rebroken = rebreak_beside_floats(i, breaks, next_break);
      }
      const Line& line = lines_[i];
      auto [natural, ascent] = metrics(line);
      const float b = boxes_[i];
      // A line that refers to footnotes claims them on the page where it
      // lands; it moves on when the notes would not fit under it.
      std::vector<std::string> notes;
      for (const Placed& pl : line.pieces)
        if (const auto& id = runs_[pl.run].footnote_id; id && L.note_sink)
          L.note_sink->emplace_back(*id, runs_[pl.run].text);
        else if (id && L.footnotes.notes.contains(*id) && std::find(notes.begin(), notes.end(), *id) == notes.end())
          notes.push_back(*id);
      bool moved = false;  // on to a page the breaks found above did not foresee
      if (!notes.empty() && L.body_content && L.cursor - b - L.added_footnote_h(notes) < L.floor - 0.01f) {
        if (!piece_top) close_bar();
        L.next_column();
        piece_top = moved = true;
      } else if (L.notes_h > 0 && !L.column_top && L.cursor - b < L.floor - 0.01f) {
        if (!piece_top) close_bar();
        L.next_column();
        piece_top = moved = true;
      }
      if (!notes.empty()) {
        for (const Placed& pl : line.pieces)
          if (const auto& id = runs_[pl.run].footnote_id) L.note_marks.emplace(*id, runs_[pl.run].text);
        L.claim_footnotes(notes);
      }
      if (moved) {
        // The lines after it move on from where this one now stands.
        breaks = page_breaks(0, i);
        next_break = 0;
        while (next_break < breaks.size() && breaks[next_break] <= i) ++next_break;
      }
      if (i == 0) start_page = L.pages.size() - 1;
      if (piece_top) piece_y = L.cursor;
      // Room beside a float is found lower down; a line that starts a new
      // column has none to find.
      if (!piece_top || i == 0 || rebroken) L.cursor -= line.drop;
      rebroken = false;
      paint_frame(i, piece_top, b);
      piece_top = false;
      const float baseline = L.cursor - baseline_offset(natural, ascent, b);
      const bool shown = !toc_blank(line);
      if (shown) paint_line(line, i == 0, baseline, std::max(natural - ascent, 0.0f), ascent);
      if (shown && !L.note_sink) keep_styled_text(line, i == 0);
      if (shown && L.geom.line_num_count_by > 0 && !L.in_cell && !L.note_sink) paint_line_number(baseline);
      if (L.line_sink) L.line_sink->push_back({L.cursor, L.cursor - b, &P, s.widow_control});
      L.cursor -= b;
      L.body_content = true;
      L.column_top = false;
    }
    close_bar();
    paint_bar_tabs(piece_y, L.cursor);
    if (s.border_bottom) L.cursor -= s.border_bottom->width + s.border_bottom->space;
    L.frame_end.reset();
    if (framed(s) && !lines_.empty() && !P.overlay)
      L.frame_end = Layout::FrameEnd{s, L.pages.size() - 1, bottom_rule_, L.column, L.cursor};
    if (!L.note_sink && !s.style_id.empty() && !lines_.empty()) L.styled_paras.emplace_back(start_page, &P);
    const bool contextual_after = s.contextual_spacing;
    L.prev_space_after = s.space_after;
    L.prev_style = s.style_id;
    L.prev_contextual = contextual_after;
    const std::string page_text = L.chapter_page_label(section_page_label(L.geom.page_number_format, L.page_number));
    for (const std::string& b : P.bookmarks) L.bookmark_pages[b] = page_text;
    if (P.overlay) {
      // The next paragraph starts where this one did, on the same line.
      L.cursor = before.cursor;
      L.prev_space_after = before.space_after;
      L.prev_style = before.style;
      L.prev_contextual = before.contextual;
      L.column_top = before.column_top;
    }
  }

  // The rules of the paragraph's bar tab stops beside its lines on this
  // page or column, when they are at least 8 pt tall.
  void paint_bar_tabs(float top, float bottom) {
    if (lines_.empty() || !(std::fabs(top - bottom) >= 8)) return;
    for (const TabStop& t : P.style.tabs)
      if (t.kind == TabKind::bar)
        L.pages.back().ops.push_back(pdf::FillRect{L.flow_left() + t.pos - 0.36f, std::min(top, bottom), 0.72f,
                                                   std::max(std::fabs(top - bottom), 0.72f), pdf::Rgb{}});
  }

  // The number of a body line in the margin when it falls on the interval:
  // 11 pt Calibri ending the distance (18 pt unless set) left of the column.
  void paint_line_number(float baseline) {
    const std::uint32_t n = L.line_counter;
    if (L.line_counter < UINT32_MAX) ++L.line_counter;
    if (n == 0 || n % L.geom.line_num_count_by != 0) return;
    TextRun run;
    run.text = std::to_string(n);
    run.style.family = "Calibri";
    run.style.size_pt = 11;
    run.style.color_auto = true;
    const Paint p = painter.paint_of(run);
    const float distance = L.geom.line_num_distance > 0.5f ? L.geom.line_num_distance : 18;
    const float x = std::max(L.flow_left() - distance - painter.measure(run, p, run.text), 2.0f);
    emit_text_at(run, p, run.text, x, baseline);
  }

  static bool framed(const ParaStyle& s) {
    return s.shading || s.border_top || s.border_left || s.border_bottom || s.border_right;
  }

  static bool bordered(const ParaStyle& s) {
    return s.border_top || s.border_left || s.border_bottom || s.border_right;
  }

  // The horizontal extent of a paragraph's box: the text's edges, moved out
  // to the side rules by their space (and by 1.44 pt more when all four
  // edges are drawn); the side rules stand centred on these edges.
  struct FrameEdges {
    float text_left, text_right, left, right;
  };

  FrameEdges frame_edges() const {
    const ParaStyle& s = P.style;
    const float extra = s.border_top && s.border_left && s.border_bottom && s.border_right ? 1.44f : 0;
    FrameEdges e;
    e.text_left = L.flow_left() + s.indent_left + std::min(s.first_line, 0.0f);
    e.text_right = L.flow_left() + L.column_width() - s.indent_right;
    e.left = e.text_left - (s.border_left ? s.border_left->space + extra : 0);
    e.right = e.text_right + (s.border_right ? s.border_right->space + extra : 0);
    return e;
  }

  static float rule_t(const ParaBorder& b) { return std::max(b.width, 0.24f); }

  // A top or bottom rule reaches over the side rules, so the box's corners
  // are closed; without both side rules it spans the text.
  void paint_cross_rule(const ParaBorder& b, float y) {
    const ParaStyle& s = P.style;
    const FrameEdges e = frame_edges();
    float x0 = e.text_left, x1 = e.text_right;
    if (s.border_left && s.border_right) {
      x0 = e.left - rule_t(*s.border_left) / 2;
      x1 = e.right + rule_t(*s.border_right) / 2;
    }
    L.pages.back().ops.push_back(pdf::FillRect{x0, y, std::max(x1 - x0, rule_t(b)), rule_t(b), pdf_rgb(b.color)});
  }

  void paint_side_rules(float top, float bottom) {
    const ParaStyle& s = P.style;
    if (!(top > bottom)) return;
    const FrameEdges e = frame_edges();
    auto& ops = L.pages.back().ops;
    if (s.border_left)
      ops.push_back(pdf::FillRect{e.left - rule_t(*s.border_left) / 2, bottom, rule_t(*s.border_left), top - bottom,
                                  pdf_rgb(s.border_left->color)});
    if (s.border_right)
      ops.push_back(pdf::FillRect{e.right - rule_t(*s.border_right) / 2, bottom, rule_t(*s.border_right),
                                  top - bottom, pdf_rgb(s.border_right->color)});
  }

  void paint_shading(const std::optional<Rgb>& shading, float top, float bottom) {
    if (!shading || !(top > bottom)) return;
    const FrameEdges e = frame_edges();
    L.pages.back().ops.push_back(
        pdf::FillRect{e.left, bottom, std::max(e.right - e.left, 1.0f), top - bottom, pdf_rgb(*shading)});
  }

  // A paragraph right under one of the same borders and indents on the
  // same page and column shares its box: the rule between them goes and
  // the side rules run on through the spacing between them, each
  // paragraph's shading filling its own part of it. Paragraphs shaded but
  // without borders stay apart.
  void join_frame() {
    joins_above_ = false;
    const ParaStyle& s = P.style;
    const auto& prev = L.frame_end;
    if (!bordered(s) || !prev || prev->page + 1 != L.pages.size() || prev->column != L.column || lines_.empty())
      return;
    const ParaStyle& q = prev->style;
    if (q.border_top != s.border_top || q.border_bottom != s.border_bottom ||
        q.border_left != s.border_left || q.border_right != s.border_right || q.indent_left != s.indent_left ||
        q.indent_right != s.indent_right || std::min(q.first_line, 0.0f) != std::min(s.first_line, 0.0f))
      return;
    // Nothing was placed between the two: the cursor only moved by the spacing.
    const float gap = prev->y - L.cursor;
    if (gap < -0.01f || gap > P.style.space_before + q.space_after + 0.01f) return;
    auto& ops = L.pages.back().ops;
    if (prev->bottom_rule < ops.size())
      if (auto* rule = std::get_if<pdf::FillRect>(&ops[prev->bottom_rule])) rule->w = rule->h = 0;
    joins_above_ = true;
    const float rule = q.border_bottom ? q.border_bottom->width + q.border_bottom->space : 0;
    const float top = prev->y + rule;
    // The upper paragraph's shading runs on through its spacing after.
    const float split = std::max(top - rule - q.space_after, L.cursor);
    paint_shading(q.shading, top, split);
    paint_shading(s.shading, split, L.cursor);
    paint_side_rules(top, L.cursor);
  }

  // The shading behind a line and the borders beside, above and below it.
  void paint_frame(std::size_t i, bool piece_top, float box) {
    const ParaStyle& s = P.style;
    if (!framed(s)) return;
    const float top = L.cursor, bottom = L.cursor - box;
    const bool last = i + 1 == lines_.size();
    const bool top_rule = i == 0 && piece_top && s.border_top && !joins_above_;
    const float pad_top = i == 0 && s.border_top && !joins_above_ ? s.border_top->space : 0;
    const float pad_bottom = last && s.border_bottom ? s.border_bottom->space : 0;
    paint_shading(s.shading, top + pad_top, bottom - pad_bottom);
    // The side rules run from the top rule's top to the bottom rule's bottom.
    paint_side_rules(top + pad_top + (top_rule ? rule_t(*s.border_top) : 0),
                     bottom - pad_bottom - (last && s.border_bottom ? rule_t(*s.border_bottom) : 0));
    if (top_rule) paint_cross_rule(*s.border_top, top + s.border_top->space);
    if (last && s.border_bottom) {
      bottom_rule_ = L.pages.back().ops.size();
      paint_cross_rule(*s.border_bottom, bottom - s.border_bottom->space - s.border_bottom->width);
    }
  }

  // The room a line needs above the body's floor to stay in its column:
  // its box under an exact rule; else no less than its ascent and 2 pt, and
  // under an automatic rule only its natural height of a taller box (the
  // spacing a multiple adds below the text may run into the margin).
  float line_need(std::size_t i) const {
    const float box = boxes_[i];
    if (P.style.line_exact) return box;
    const auto [natural, ascent] = metrics(lines_[i]);
    if (P.style.line_at_least) return std::max(box, ascent + 2);
    return std::max(std::min(box, natural), ascent + 2);
  }

  // The lines before which a new column or page starts (0: before the
  // paragraph), by the room left, widow and orphan control and keepLines.
  // Where the lines move to the next column or page, from the cursor on;
  // with `from`, for the lines from there on, starting a fresh column.
  std::vector<std::size_t> page_breaks(float gap, std::size_t from = 0) const {
    std::vector<std::size_t> out;
    const std::size_t n = lines_.size();
    const float page_top = L.top;
    const float room = std::max(page_top - L.floor, 1.0f);
    float total = 0;
    for (std::size_t i = 0; i < boxes_.size(); ++i) total += boxes_[i] + lines_[i].drop;
    float y = L.cursor - gap;
    bool first_piece = from == 0;
    bool content = from == 0 && L.body_content;
    std::size_t start = from;
    if (from == 0 && P.style.keep_lines && n > 1 && content && y - total < L.floor - 0.01f && total < room) {
      out.push_back(0);
      first_piece = false;
      y = page_top;
      content = false;
    }
    for (std::size_t i = from; i < n;) {
      const float b = boxes_[i] + lines_[i].drop;
      if ((content || i > start) && y - lines_[i].drop - line_need(i) < L.floor - 0.01f) {
        std::size_t j = i;
        if (P.style.widow_control && n >= 2) {
          if (first_piece && j == 1 && L.body_content) j = 0;
          else if (n - j == 1 && j - start >= 2) j = j - 1;
        }
        if (j == 0 && !(first_piece && L.body_content)) j = i;
        if (j < start || (j == start && !(j == 0 && first_piece))) j = i;
        if (j == i && i == start && !content) {
          y -= b;  // a line taller than the page stays where it is
          ++i;
          continue;
        }
        out.push_back(j);
        y = page_top;
        start = j;
        i = j;
        first_piece = false;
        content = false;
        continue;
      }
      y -= b;
      content = true;
      ++i;
    }
    return out;
  }

  void paint_line(const Line& logical_line, bool first, float baseline, float descent, float ascent) {
    pdf::Page& page = L.pages.back();
    wrap_left_ = logical_line.wrap_left, wrap_right_ = logical_line.wrap_right;
    const float origin = L.flow_left() + line_start(first) + margin_snap();
    const float width = line_width(first);
    float used = 0;
    std::size_t spaces = 0;
    for (const Placed& pl : logical_line.pieces) used = std::max(used, pl.x + pl.ink_width);
    bool after_tab = false;
    for (const Placed& pl : logical_line.pieces) after_tab = after_tab || pl.after_tab;
    if (P.style.bidi && !after_tab) {
      paint_bidi_line(logical_line, origin, width, baseline, descent, ascent);
      return;
    }
    if (P.style.bidi && std::none_of(logical_line.pieces.begin(), logical_line.pieces.end(),
                                     [](const Placed& pl) { return pl.picture; })) {
      paint_bidi_tabbed_line(logical_line, first, baseline, descent, ascent);
      return;
    }
    std::optional<Line> reordered;
    std::vector<std::size_t> logical;
    if (!P.style.bidi) reordered = visual_line(logical_line, logical);
    const Line& line = reordered ? *reordered : logical_line;
    // Where what each piece (or pieces merged into one show) draws ends,
    // and where that piece starts in the text, to write a line holding
    // right-to-left text in reading order once it is drawn.
    const bool in_reading_order = reordered && logical.size() == line.pieces.size();
    const std::size_t begin = page.ops.size(), held = L.placeholders.size();
    std::vector<std::size_t> ends, starts;
    for (std::size_t i = 0; i + 1 < line.pieces.size(); ++i)
      if (line.pieces[i].width > line.pieces[i].ink_width + 0.001f) ++spaces;
    // A justified line with tabs stretches only the text after its last
    // tab, and not that either when the tab aligns it on its stop.
    std::size_t stretch_from = 0, tail_spaces = spaces;
    bool aligned_tail = false;
    if (after_tab) {
      for (std::size_t i = 0; i < line.pieces.size(); ++i)
        if (line.pieces[i].after_tab) stretch_from = i, aligned_tail = line.pieces[i].aligned_tab;
      tail_spaces = 0;
      for (std::size_t i = stretch_from; i + 1 < line.pieces.size(); ++i)
        if (line.pieces[i].width > line.pieces[i].ink_width + 0.001f) ++tail_spaces;
    }
    float shift = 0, stretch = 0;
    const float extra = std::max(width - used, 0.0f);
    // A squeezed line gives the overflow back from its spaces.
    if ((squeeze_ > 0 || overflow_ > 0) && used > width + 0.05f && spaces > 0 && !after_tab)
      stretch = (width - used) / static_cast<float>(spaces);
    // A line of a document that condenses justified lines gives its
    // overflow back from its characters once its spaces have given up a
    // quarter of their width each (a monospaced face only from its
    // characters, every one alike).
    float per_char = 0, space_adjust = 0;
    if (overflow_ > 0 && used > width + 0.05f && !after_tab) condense(line, width - used, stretch, per_char, space_adjust);
    switch (P.style.align) {
      case Align::center:
        if (!after_tab) shift = extra / 2;
        break;
      case Align::end:
        if (!after_tab) shift = extra;
        break;
      case Align::justified:
        // A line ending in a line break is stretched too, unless the
        // document keeps such lines as they are.
        if (!line.last && !(line.ends_with_break && L.geom.keep_shift_return) && !aligned_tail && tail_spaces > 0 &&
            stretch == 0)
          stretch = extra / static_cast<float>(tail_spaces);
        break;
      case Align::start:
        break;
    }
    bool revised = P.style.has_revision;
    float added = 0;
    // Merge neighbouring pieces of one run into one text show.
    std::size_t i = 0;
    while (i < line.pieces.size()) {
      if (in_reading_order) {
        if (i > 0) ends.push_back(page.ops.size());
        starts.push_back(logical[i]);
      }
      const Placed& head = line.pieces[i];
      if (head.picture) {
        if (head.leader) paint_leader(*head.leader, origin + shift + head.leader_from + added, origin + shift + head.x + added, baseline, head.run);
        if (const LaidImage* im = picture_of(runs_[head.run])) {
          const auto [w, h] = image_wh(L, *im);
          push_image(L, *im, origin + shift + head.x + added, baseline + runs_[head.run].style.position_pt, w, h);
        }
        ++i;
        continue;
      }
      std::string text = head.text;
      float x0 = head.x + added;
      float w = head.width;
      float ink = head.ink_width;
      if (head.leader) paint_leader(*head.leader, origin + shift + head.leader_from + added, origin + shift + x0, baseline, head.run);
      std::size_t j = i + 1;
      if (stretch != 0 && i >= stretch_from && head.width > head.ink_width + 0.001f) added += stretch;
      if (per_char != 0) {
        TextRun condensed = runs_[head.run];
        condensed.style.spacing_pt += per_char;
        const auto [chars, blanks] = char_counts(text);
        const float inked = std::max(ink + per_char * static_cast<float>(std::max<std::size_t>(chars - blanks, 1) - 1), 0.0f);
        const float moved = per_char * static_cast<float>(chars) + space_adjust * static_cast<float>(blanks);
        if (condensed.revised) revised = true;
        const std::size_t from_op = page.ops.size();
        paint_run(condensed, paints_[head.run], text, origin + shift + x0, baseline, std::max(w + moved, 0.0f), inked,
                  descent, ascent);
        if (i + 1 < line.pieces.size()) decorate_spaces(head.run, origin + shift + x0 + inked, w + moved - inked, baseline);
        // Its letters stand barely closer than the face sets them: the
        // text layer tells its words apart by its spaces, as elsewhere.
        for (std::size_t k = from_op; k < page.ops.size(); ++k)
          if (auto* t = std::get_if<pdf::Text>(&page.ops[k]); t && t->actual_text == t->text) t->actual_text.reset();
        added += moved;
        ++i;
        continue;
      }
      while (j < line.pieces.size() && line.pieces[j].run == head.run && !line.pieces[j].after_tab && stretch == 0 &&
             !line.pieces[j].picture && !head.reordered && !line.pieces[j].reordered &&
             std::fabs(line.pieces[j].x - (line.pieces[j - 1].x + line.pieces[j - 1].width)) < 0.001f) {
        text += line.pieces[j].text;
        ink = w + line.pieces[j].ink_width;
        w += line.pieces[j].width;
        ++j;
      }
      const TextRun& run = runs_[head.run];
      if (run.revised) revised = true;
      paint_run(run, paints_[head.run], text, origin + shift + x0, baseline, w, ink, descent, ascent);
      // The spaces after the words, widened in a stretched line, are
      // underlined and struck through with them, but at the line's end.
      if (j < line.pieces.size()) {
        const float widened = stretch != 0 && i >= stretch_from && head.width > head.ink_width + 0.001f ? stretch : 0;
        decorate_spaces(head.run, origin + shift + x0 + ink, w - ink + widened, baseline);
      }
      i = j;
    }
    if (in_reading_order && !starts.empty()) {
      ends.push_back(page.ops.size());
      write_in_reading_order(page.ops, begin, ends, starts, held);
    }
    if (revised) page.has_revision = true;
  }

  // Draws the underline and strike-through of a run's spaces, `width` from x.
  void decorate_spaces(std::size_t run, float x, float width, float baseline) {
    if (!(width > 0.05f)) return;
    const Paint& p = paints_[run];
    auto& ops = L.pages.back().ops;
    const std::size_t before = ops.size();
    L.decorate_run(runs_[run].style, p.size, x, baseline + p.rise, width);
    // A rule that goes on from the words' own rule lengthens it.
    for (std::size_t k = before; k < ops.size();) {
      const auto* add = std::get_if<pdf::FillRect>(&ops[k]);
      bool joined = false;
      for (std::size_t m = before; add && m-- > before - std::min<std::size_t>(before, 4);) {
        auto* r = std::get_if<pdf::FillRect>(&ops[m]);
        if (r && r->y == add->y && r->h == add->h && r->color.r == add->color.r && r->color.g == add->color.g &&
            r->color.b == add->color.b && std::fabs(r->x + r->w - add->x) < 0.01f) {
          r->w += add->w;
          joined = true;
          break;
        }
      }
      if (joined) ops.erase(ops.begin() + static_cast<std::ptrdiff_t>(k));
      else ++k;
    }
  }

  // The characters of a text and how many of them are spaces.
  static std::pair<std::size_t, std::size_t> char_counts(std::string_view text) {
    std::size_t chars = 0, spaces = 0;
    for (std::size_t k = 0; k < text.size();) {
      if (next_char(text, k) == U' ') ++spaces;
      ++chars;
    }
    return {chars, spaces};
  }

  // How an overfull justified line of `free` (below 0) points gives its
  // overflow back: from its spaces alone (`stretch` per space piece) while
  // a quarter of a space each covers it, else a quarter of a space from
  // each space and the rest spread over its characters (`per_char` more
  // spacing after each, `space_adjust` at each space). Trailing white
  // space is no part of the line's characters.
  void condense(const Line& line, float free, float& stretch, float& per_char, float& space_adjust) const {
    std::u32string chars;
    const Placed* reference = nullptr;
    for (const Placed& pl : line.pieces) {
      if (pl.picture) continue;
      for (std::size_t k = 0; k < pl.text.size();) {
        const char32_t c = next_char(pl.text, k);
        chars.push_back(c);
        if (!reference && !is_unicode_space(c)) reference = &pl;
      }
    }
    while (!chars.empty() && is_unicode_space(chars.back())) chars.pop_back();
    if (chars.size() < 2) {
      stretch = 0;
      return;
    }
    if (!reference) return;
    const std::size_t gaps = static_cast<std::size_t>(std::count(chars.begin(), chars.end(), U' '));
    const TextRun& run = runs_[reference->run];
    const Paint& p = paints_[reference->run];
    const float ws = painter.measure(run, p, " "), wi = painter.measure(run, p, "i"), wm = painter.measure(run, p, "m");
    const float between = static_cast<float>(chars.size() - 1);
    if (std::fabs(wi - wm) < 0.01f) {
      stretch = 0, per_char = free / between, space_adjust = 0;
      return;
    }
    const float room = 0.25f * ws * static_cast<float>(gaps);
    if (room >= -free && stretch != 0) return;  // the spaces alone take it
    stretch = 0, per_char = (free + room) / between, space_adjust = -0.25f * ws;
  }

  // Lines are set off the left margin rounded to a multiple of 0.24 pt
  // (halves up), as Word places them: how far that moves them.
  float margin_snap() const {
    const float m = L.geom.margin_left;
    return std::floor(m / 0.24f + 0.5f) * 0.24f - m;
  }

  // A line of a left-to-right paragraph holding right-to-left text, its
  // pieces in visual order: every stretch the bidirectional algorithm puts
  // above level 0 keeps its place on the line, and its pieces (cut where
  // the level or white space starts or ends) stand in the order the
  // algorithm gives them, each right-to-left one shaped right to left.
  // Nothing when the line has no such stretch. `logical` takes, for each
  // piece, where it starts in the line's text (a character count).
  std::optional<Line> visual_line(const Line& line, std::vector<std::size_t>& logical) {
    logical.clear();
    bool any = false;
    for (const Placed& pl : line.pieces) any = any || (!pl.picture && font::needs_levels(pl.text));
    if (!any) return std::nullopt;
    std::u32string chars;
    std::vector<std::size_t> first_char;  // of every piece
    for (const Placed& pl : line.pieces) {
      first_char.push_back(chars.size());
      if (pl.picture) chars.push_back(0xFFFC);
      else
        for (std::size_t i = 0; i < pl.text.size();) chars.push_back(next_char(pl.text, i));
    }
    const std::vector<std::uint8_t> level = font::char_levels(chars, font::BaseDirection::ltr);
    if (std::all_of(level.begin(), level.end(), [](std::uint8_t v) { return v == 0; })) return std::nullopt;
    struct Part {
      Placed piece;
      std::uint8_t level = 0;
      std::size_t first = 0;  // the character the part starts at
    };
    std::vector<Part> parts;
    for (std::size_t k = 0; k < line.pieces.size(); ++k) {
      const Placed& pl = line.pieces[k];
      const std::size_t c0 = first_char[k];
      if (pl.picture) {
        parts.push_back({pl, level[c0], c0});
        continue;
      }
      // Cut where the level changes and, above level 0, where white space
      // starts or ends.
      std::vector<std::pair<std::size_t, std::size_t>> cuts;  // byte range
      std::size_t start = 0, c = c0;
      for (std::size_t i = 0; i < pl.text.size();) {
        const std::size_t at = i;
        const char32_t ch = next_char(pl.text, i);
        if (at > 0) {
          const std::uint8_t a = level[c - 1], b = level[c];
          const bool space_change = b > 0 && is_unicode_space(chars[c - 1]) != is_unicode_space(ch);
          if (a != b || space_change) cuts.push_back({start, at}), start = at;
        }
        ++c;
      }
      if (!pl.text.empty()) cuts.push_back({start, pl.text.size()});
      if (cuts.size() <= 1) {
        parts.push_back({pl, level[c0], c0});
        continue;
      }
      float x = pl.x, spent = 0;
      std::size_t cc = c0;
      for (std::size_t n = 0; n < cuts.size(); ++n) {
        Placed q = pl;
        q.text = pl.text.substr(cuts[n].first, cuts[n].second - cuts[n].first);
        const bool last = n + 1 == cuts.size();
        if (n > 0) q.leader.reset(), q.after_tab = false, q.aligned_tab = false;
        const float w = last ? std::max(pl.width - spent, 0.0f) : painter.measure(runs_[pl.run], paints_[pl.run], q.text);
        q.x = x;
        q.width = w;
        q.ink_width = last ? std::max(pl.ink_width - spent, 0.0f) : w;
        parts.push_back({std::move(q), level[cc], cc});
        x += w, spent += w;
        for (std::size_t i = 0; i < parts.back().piece.text.size();) next_char(parts.back().piece.text, i), ++cc;
      }
    }
    Line out = line;
    out.pieces.clear();
    for (std::size_t i = 0; i < parts.size();) {
      if (parts[i].level == 0) {
        out.pieces.push_back(std::move(parts[i].piece));
        logical.push_back(parts[i].first);
        ++i;
        continue;
      }
      std::size_t j = i + 1;
      while (j < parts.size() && parts[j].level > 0 && !parts[j].piece.after_tab) ++j;
      // Rule L2 over the stretch's parts.
      std::vector<std::size_t> order;
      std::uint8_t high = 0;
      for (std::size_t k = i; k < j; ++k) order.push_back(k), high = std::max(high, parts[k].level);
      for (int lv = high; lv >= 1; --lv)
        for (std::size_t a = 0; a < order.size();) {
          if (parts[order[a]].level < lv) {
            ++a;
            continue;
          }
          std::size_t b = a;
          while (b < order.size() && parts[order[b]].level >= lv) ++b;
          std::reverse(order.begin() + static_cast<std::ptrdiff_t>(a), order.begin() + static_cast<std::ptrdiff_t>(b));
          a = b;
        }
      float x = parts[i].piece.x;
      const bool head_tab = parts[i].piece.after_tab;
      const std::optional<TabLeader> head_leader = parts[i].piece.leader;
      const float head_leader_from = parts[i].piece.leader_from;
      for (std::size_t n = 0; n < order.size(); ++n) {
        Placed q = std::move(parts[order[n]].piece);
        q.x = x;
        x += q.width;
        q.after_tab = n == 0 && head_tab;
        q.leader = n == 0 ? head_leader : std::nullopt;
        q.leader_from = head_leader_from;
        q.reordered = true;
        if ((parts[order[n]].level & 1) && !q.picture) q.text = right_to_left_text(q.text);
        out.pieces.push_back(std::move(q));
        logical.push_back(parts[order[n]].first);
      }
      i = j;
    }
    return out;
  }

  // The text of a right-to-left piece as the shaper is to get it: as it
  // stands when it holds a right-to-left letter (the shaper sets it right
  // to left and mirrors its brackets), else its characters reversed with
  // their brackets mirrored.
  static std::string right_to_left_text(const std::string& text) {
    std::u32string chars;
    for (std::size_t i = 0; i < text.size();) chars.push_back(next_char(text, i));
    for (char32_t c : chars)
      if (is_rtl_char(c)) return text;
    std::string out;
    for (auto it = chars.rbegin(); it != chars.rend(); ++it) append_utf8(out, mirror_bracket(*it));
    return out;
  }

  // A line of a right-to-left paragraph, in visual order.
  void paint_bidi_line(const Line& line, float origin, float width, float baseline, float descent, float ascent) {
    std::vector<TextRun> logical;
    for (const Placed& pl : line.pieces) logical.push_back(runs_[pl.run].with_text(pl.text));
    const VisualStretch visual = visual_stretch(logical);
    const float extra = std::max(width - visual.width, 0.0f);
    const float x = origin + (P.style.align == Align::center ? extra / 2 : P.style.align == Align::start ? 0 : extra);
    const bool revised = paint_stretch(visual, x, baseline, descent, ascent) || P.style.has_revision;
    if (revised) L.pages.back().has_revision = true;
  }

  // The runs of one stretch of a line in visual order, each with its paint
  // and width, their width together, and where each starts in the
  // stretch's text.
  struct VisualStretch {
    std::vector<TextRun> runs;
    std::vector<Paint> paints;
    std::vector<float> widths;
    std::vector<std::size_t> logical;
    float width = 0;
  };

  VisualStretch visual_stretch(const std::vector<TextRun>& logical) {
    VisualStretch v;
    v.runs = bidi_line_order(logical, &v.logical);
    for (const TextRun& r : v.runs) {
      v.paints.push_back(painter.paint_of(r));
      v.widths.push_back(painter.measure(r, v.paints.back(), r.text));
      v.width += v.widths.back();
    }
    return v;
  }

  // Paints a stretch from x rightwards; whether any of its runs is revised.
  // The runs are laid side by side in visual order, and what each of them
  // draws is then written in the order of the text, so that the page's
  // text reads as the paragraph does (a right-to-left word still lists its
  // glyphs left to right, as readers of such text expect).
  bool paint_stretch(const VisualStretch& v, float x, float baseline, float descent, float ascent) {
    bool revised = false;
    const std::size_t page_index = L.pages.size() - 1;
    const std::size_t begin = L.pages.back().ops.size(), held = L.placeholders.size();
    std::vector<std::size_t> ends;
    for (std::size_t i = 0; i < v.runs.size(); ++i) {
      paint_run(v.runs[i], v.paints[i], v.runs[i].text, x, baseline, v.widths[i], v.widths[i], descent, ascent);
      ends.push_back(L.pages.back().ops.size());
      revised = revised || v.runs[i].revised;
      x += v.widths[i];
    }
    if (L.pages.size() - 1 == page_index && v.logical.size() == v.runs.size())
      write_in_reading_order(L.pages.back().ops, begin, ends, v.logical, held);
    return revised;
  }

  // Puts the ops that runs drew (run i drew those from ends[i - 1], the
  // first from `begin`) in the order of the runs' places in the text,
  // keeping the field placeholders they left (those from `held` on) on
  // their ops.
  void write_in_reading_order(std::vector<pdf::Op>& ops, std::size_t begin, const std::vector<std::size_t>& ends,
                              const std::vector<std::size_t>& logical, std::size_t held) {
    const std::size_t n = ends.size();
    if (n < 2 || ends.back() > ops.size()) return;
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return logical[a] < logical[b]; });
    bool moved = false;
    for (std::size_t i = 0; i < n; ++i) moved = moved || order[i] != i;
    if (!moved) return;
    std::vector<std::size_t> new_index(ends.back() - begin);
    std::vector<pdf::Op> reordered;
    reordered.reserve(ends.back() - begin);
    for (std::size_t i : order) {
      const std::size_t from = i == 0 ? begin : ends[i - 1];
      for (std::size_t k = from; k < ends[i]; ++k) {
        new_index[k - begin] = begin + reordered.size();
        reordered.push_back(std::move(ops[k]));
      }
    }
    std::move(reordered.begin(), reordered.end(), ops.begin() + static_cast<std::ptrdiff_t>(begin));
    for (std::size_t i = held; i < L.placeholders.size(); ++i) {
      Placeholder& ph = L.placeholders[i];
      if (ph.op >= begin && ph.op < ends.back()) ph.op = new_index[ph.op - begin];
    }
  }

  // A line of a right-to-left paragraph holding tabs: each stretch of it
  // between tabs stands where its tab put it, counted leftwards from the
  // line's start at its right end, its text in visual order; leaders fill
  // the gaps the tabs leave.
  void paint_bidi_tabbed_line(const Line& line, bool first, float baseline, float descent, float ascent) {
    const float start = L.flow_left() + L.column_width() - tab_origin(first);
    bool revised = P.style.has_revision;
    for (std::size_t i = 0; i < line.pieces.size();) {
      std::size_t j = i + 1;
      while (j < line.pieces.size() && !line.pieces[j].after_tab) ++j;
      const Placed& head = line.pieces[i];
      std::vector<TextRun> logical;
      for (std::size_t k = i; k < j; ++k) logical.push_back(runs_[line.pieces[k].run].with_text(line.pieces[k].text));
      const VisualStretch visual = visual_stretch(logical);
      if (head.leader) paint_leader(*head.leader, start - head.x, start - head.leader_from, baseline, head.run);
      else if (i > 0 && head.after_tab) mark_tab_gap(head, start - head.x, head.x - head.leader_from, baseline);
      revised = paint_stretch(visual, start - head.x - visual.width, baseline, descent, ascent) || revised;
      i = j;
    }
    if (revised) L.pages.back().has_revision = true;
  }

  // The room a tab of a right-to-left line leaves, `width` from x, holds an
  // invisible space: the stretches on either side of it are written one
  // after the other, the second to the left of the first, and a reader of
  // the text as written would run their words together.
  void mark_tab_gap(const Placed& head, float x, float width, float baseline) {
    if (!(width > 0.5f) || head.run >= runs_.size()) return;
    TextRun gap = runs_[head.run].with_text(" ");
    gap.style.text_effects = true;
    emit_text_show(gap, painter.paint_of(gap), " ", x, baseline);
    fit_hidden_text(width);
  }

  // A tab's leader between two page positions. A heavy leader is a rule
  // 1.5 pt thick in the run's colour; the others repeat their character on
  // the grid of its advance counted from the page's left edge, so leaders
  // of different lines line up.
  void paint_leader(TabLeader leader, float from, float to, float baseline, std::size_t run_index) {
    if (to - from < 1) return;
    const TextRun& run = runs_[run_index];
    if (leader == TabLeader::heavy) {
      if (!(to > from + 5)) return;
      const float x0 = std::min(from + 2, to - 2);
      L.pages.back().ops.push_back(pdf::FillRect{x0, baseline - 1.25f, std::max(std::fabs(to - 2 - (from + 2)), 1.5f),
                                                 1.5f, run.style.color_auto ? pdf::Rgb{} : pdf_rgb(run.style.color)});
      return;
    }
    const char* unit = leader == TabLeader::dot ? "." : leader == TabLeader::hyphen ? "-" : leader == TabLeader::middle_dot ? "\u00b7" : "_";
    const Paint& p = paints_[run_index];
    const float uw = painter.measure(run, p, unit);
    if (!(uw >= 0.4f)) return;
    const float first = std::ceil(from / uw - 0.001f), last = std::floor(std::min(to, from + L.geom.page_width) / uw + 0.001f);
    if (!(first < last)) return;
    const std::size_t n = std::min(static_cast<std::size_t>(last - first), MAX_LEADER_CHARS);
    std::string text;
    for (std::size_t k = 0; k < n; ++k) text += unit;
    emit_text(run, p, text, first * uw, baseline);
  }

  // Shows the text; whether some character of it has no glyph in the face.
  bool emit_text(const TextRun& run, const Paint& p, const std::string& text, float x, float baseline) {
    const bool fixed = run.style.fixed_advance_pt > 0 && text.size() > 1;
    const bool spaced =
        !fixed && (run.style.spacing_pt != 0 || painter.grid != 0) && text.size() > 1 && !has_rtl_char(text);
    if (!fixed && !spaced) return emit_text_at(run, p, text, x, baseline);
    // Every character advances by the fixed width, or by its own advance
    // and the character spacing, as the line measured it: one show of the
    // characters the face inks (and one of those it does not) with each
    // glyph's advance, so the text layer keeps the words whole.
    const font::Face& face = L.fonts->get(p.face);
    const float h_scale = run.style.scale > 0 ? run.style.scale : 1;
    bool missing = false;
    std::string piece;
    std::vector<std::uint16_t> glyphs;
    std::vector<float> advances;
    std::optional<bool> inked;
    float from = x;
    // A kerned text keeps the kerned advances the line measured it with,
    // where its shaping gives one glyph a character.
    std::vector<font::ScaledGlyph> whole;
    std::size_t char_count = 0;
    if (kerned(run.style, p.size)) {
      whole = face.shape_kern(text, true, p.size);
      for (std::size_t i = 0; i < text.size(); ++char_count) next_char(text, i);
      if (whole.size() != char_count) whole.clear();
    }
    std::size_t char_index = 0;
    auto flush = [&] {
      if (piece.empty()) return;
      TextRun part = run;
      if (!inked.value_or(true)) part.style.text_effects = true;
      emit_text_show(part, p, piece, from, baseline, nullptr, PlacedGlyphs{std::move(glyphs), std::move(advances)});
      // Condensed words stand closer, and expanded letters further apart,
      // than a reader of the text layer tells words apart by: the show
      // gives its text whole.
      if (auto* t = std::get_if<pdf::Text>(&L.pages.back().ops.back());
          t && spaced && !t->actual_text && t->glyphs.size() > 1)
        t->actual_text = t->text;
      piece.clear(), glyphs.clear(), advances.clear();
    };
    for (std::size_t i = 0; i < text.size();) {
      const std::size_t start = i;
      next_char(text, i);
      const std::string_view ch = std::string_view(text).substr(start, i - start);
      const auto shaped = face.shape_kern(ch, false, p.size);
      bool ink = true;
      float natural = 0;
      for (const auto& g : shaped) ink = ink && g.glyph != 0, natural += g.advance * h_scale;
      if (!whole.empty() && shaped.size() == 1) natural = whole[char_index].advance * h_scale;
      ++char_index;
      const float grid = painter.grid != 0 ? painter.grid_extra(ch, shaped.size()) * h_scale : 0;
      const float advance = (fixed ? run.style.fixed_advance_pt : natural + run.style.spacing_pt) + grid;
      missing = missing || !ink;
      if (inked && *inked != ink) flush(), from = x;
      inked = ink;
      piece += ch;
      float given = 0;
      for (std::size_t k = 0; k < shaped.size(); ++k) {
        glyphs.push_back(shaped[k].glyph);
        advances.push_back(k + 1 < shaped.size() ? shaped[k].advance * h_scale : advance - given);
        given += advances.back();
      }
      x += advance;
    }
    flush();
    return missing;
  }

  static bool has_rtl_char(std::string_view text) {
    for (std::size_t i = 0; i < text.size();)
      if (is_rtl_char(next_char(text, i))) return true;
    return false;
  }

  bool emit_text_at(const TextRun& run, const Paint& p, const std::string& text, float x, float baseline) {
    const font::Face& face = L.fonts->get(p.face);
    bool missing = false;
    const auto shaped = face.shape_kern(text, kerned(run.style, p.size), p.size);
    for (const auto& g : shaped) missing = missing || g.glyph == 0;
    if (!missing) {
      emit_text_show(run, p, text, x, baseline, &shaped);
      return false;
    }
    if (text.size() > 1) {
      // Characters the face cannot ink keep their advance as the line
      // measured it: the text is shown in pieces, those characters as
      // invisible text (their boxes are drawn apart).
      const float h_scale = run.style.scale > 0 ? run.style.scale : 1;
      float pen = x;
      for (std::size_t i = 0; i < text.size();) {
        std::size_t end = i;
        std::optional<bool> inked;
        float advance = 0;
        std::size_t chars = 0;
        while (end < text.size()) {
          std::size_t next = end;
          next_char(text, next);
          bool ink = true;
          float a = 0;
          for (const auto& g : face.shape_kern(std::string_view(text).substr(end, next - end), false, p.size))
            a += g.advance, ink = ink && g.glyph != 0;
          if (inked && *inked != ink) break;
          inked = ink, advance += a, ++chars, end = next;
        }
        TextRun part = run;
        const bool hidden = !inked.value_or(true);
        if (hidden) part.style.text_effects = true;
        const std::string piece = text.substr(i, end - i);
        if (hidden && has_rtl_char(piece)) {
          // Right-to-left letters no face inks: each stands where it
          // reads, the first at the right, and they are written from the
          // left, as the glyphs of a right-to-left word are, so that the
          // text layer turns them back into the word.
          std::vector<std::pair<std::string, float>> letters;
          for (std::size_t k = 0; k < piece.size() && letters.size() < 4096;) {
            const std::size_t start = k;
            next_char(piece, k);
            std::string ch = piece.substr(start, k - start);
            float a = 0;
            for (const auto& g : face.shape_kern(ch, false, p.size)) a += g.advance;
            letters.emplace_back(std::move(ch), a * h_scale + run.style.spacing_pt);
          }
          float left = pen;
          for (auto it = letters.rbegin(); it != letters.rend(); ++it) {
            emit_text_show(part, p, it->first, left, baseline);
            fit_hidden_text(it->second);
            left += it->second;
          }
        } else {
          emit_text_show(part, p, piece, pen, baseline);
          // Invisible text spans the width the line gave its characters
          // (their spacing included), so the text layer has it as wide as
          // the page.
          if (hidden) fit_hidden_text(advance * h_scale + run.style.spacing_pt * static_cast<float>(chars));
        }
        pen += advance * h_scale + run.style.spacing_pt * static_cast<float>(chars);
        i = end;
      }
      return true;
    }
    emit_text_show(run, p, text, x, baseline, &shaped);
    return true;
  }

  // The invisible text just shown for characters the face cannot ink
  // spans the width the line gave them (a wide character missing from
  // the face takes an em, its stand-in glyph less), so that the text
  // layer reads the piece as one word with its neighbours.
  void fit_hidden_text(float width) {
    auto* t = std::get_if<pdf::Text>(&L.pages.back().ops.back());
    if (!t || !(width > 0)) return;
    if (!t->advances.empty()) {
      // Placed glyphs: their advances take the width.
      float placed = 0;
      for (float a : t->advances) placed += a;
      if (placed > 0.01f)
        for (float& a : t->advances) a *= width / placed;
      return;
    }
    const font::Face& face = L.fonts->get(t->face);
    if (face.units_per_em == 0) return;
    float natural = 0;
    for (auto g : t->glyphs) natural += g < face.advances.size() ? float(face.advances[g]) : 0;
    natural = natural * t->size / float(face.units_per_em);
    if (natural > 0.01f) t->h_scale = width / natural;
  }

  // Glyphs with the advances they are to take on the page.
  struct PlacedGlyphs {
    std::vector<std::uint16_t> glyphs;
    std::vector<float> advances;
  };

  // One text show of the run's glyphs at (x, baseline): `placed` glyphs
  // where given, else the text shaped (`shaped`, when the caller has it).
  void emit_text_show(const TextRun& run, const Paint& p, const std::string& text, float x, float baseline,
                      const std::vector<font::ScaledGlyph>* shaped = nullptr,
                      std::optional<PlacedGlyphs> placed = std::nullopt) {
    pdf::Text t;
    std::vector<font::ScaledGlyph> own;
    if (placed) {
      t.glyphs = std::move(placed->glyphs);
      t.advances = std::move(placed->advances);
    } else {
      if (!shaped) own = L.fonts->get(p.face).shape_kern(text, kerned(run.style, p.size), p.size), shaped = &own;
      for (const auto& g : *shaped) t.glyphs.push_back(g.glyph);
    }
    const bool kern = !placed && kerned(run.style, p.size);
    t.text = text;
    t.face = p.face;
    t.size = paint_size(p.family, p.size);  // shaped and measured at p.size
    // Glyphs painted at another size than they were measured at would
    // stray from where the line put them, over the space before the next
    // run (the writer corrects the snapped 11.04 and 16.08 pt itself): they
    // take their measured advances.
    // Kerned glyphs stand as the kerning puts them, too.
    if (!placed && (kern || (std::fabs(t.size - p.size) > 0.001f && std::fabs(t.size - 11.04f) >= 0.02f &&
                             std::fabs(t.size - 16.08f) >= 0.02f))) {
      const float h_scale = run.style.scale > 0 ? run.style.scale : 1;
      for (const auto& g : *shaped) t.advances.push_back(g.advance * h_scale);
    }
    t.x = x;
    t.y = baseline + p.rise;
    t.color = run.style.color_auto ? pdf::Rgb{} : pdf_rgb(run.style.color);
    t.h_scale = run.style.scale > 0 ? run.style.scale : 1;
    t.invisible = run.style.text_effects;
    if (run.small_caps_lower) t.actual_text = lower_case(text);
    L.pages.back().ops.push_back(std::move(t));
  }

  // The characters of a piece that its face cannot ink, each shown as a
  // box in its share of the piece's width.
  void box_missing_glyphs(const TextRun& run, const Paint& p, const std::string& text, float x, float baseline,
                          float width) {
    const font::Face& face = L.fonts->get(p.face);
    if (!(width > 0)) return;
    std::vector<std::pair<float, bool>> chars;  // advance, missing
    float total = 0;
    for (std::size_t i = 0; i < text.size() && chars.size() < 4096;) {
      const std::size_t start = i;
      next_char(text, i);
      const std::string ch = text.substr(start, i - start);
      float advance = 0;
      bool missing = false;
      for (const auto& g : face.shape_kern(ch, false, p.size)) advance += g.advance, missing = missing || g.glyph == 0;
      missing = missing && ch != " " && ch != "\t";
      chars.emplace_back(advance, missing);
      total += advance;
    }
    if (!(total > 0)) return;
    const float k = width / total;
    const pdf::Rgb ink = run.style.color_auto ? pdf::Rgb{} : pdf_rgb(run.style.color);
    float pen = x;
    for (const auto& [advance, missing] : chars) {
      const float w = advance * k;
      if (missing && w > 0.5f)
        L.pages.back().ops.push_back(pdf::StrokeRect{pen + w * 0.1f, baseline + p.rise, w * 0.8f, p.size * 0.7f,
                                                     std::max(p.size * 0.04f, 0.3f), ink});
      pen += w;
    }
  }

  // A ruby reading centred over the first piece of its base run, its
  // descent on the base's ascent.
  void paint_ruby(const TextRun& run, const Paint& p, float x, float baseline, float width) {
    if (&run >= runs_.data() && &run < runs_.data() + runs_.size()) {
      const std::size_t index = static_cast<std::size_t>(&run - runs_.data());
      if (ruby_painted_.size() < runs_.size()) ruby_painted_.resize(runs_.size(), false);
      if (ruby_painted_[index]) return;
      ruby_painted_[index] = true;
    }
    TextRun reading = run.with_text(run.ruby->first);
    reading.ruby.reset();
    reading.style.size_pt = run.ruby->second;
    reading.style.vert_align = 0;
    reading.style.fixed_advance_pt = 0;
    const Paint rp = painter.paint_of(reading);
    const float rw = painter.measure(reading, rp, reading.text);
    const font::Face& base = L.fonts->get(p.face);
    const font::Face& face = L.fonts->get(rp.face);
    const float top = baseline + p.rise + p.size * base.ascent / base.units_per_em;
    emit_text_at(reading, rp, reading.text, x + (width - rw) / 2, top + rp.size * std::fabs(face.descent) / face.units_per_em);
  }

  void paint_run(const TextRun& given, const Paint& p, const std::string& text, float x, float baseline, float width,
                 float ink, float descent, float ascent) {
    // Text of the automatic colour on a dark shading (the run's own, else
    // its paragraph's or its cell's) is painted white; a highlight keeps
    // the text's colour, whatever lies under it.
    std::optional<TextRun> white;
    if (given.style.color_auto && !(given.style.background && given.style.background_is_highlight)) {
      const std::optional<Rgb>& own = given.style.background;
      const std::optional<Rgb>& under = own ? own : P.style.shading ? P.style.shading : L.shading;
      if (under && 255 * (0.299f * under->r + 0.587f * under->g + 0.114f * under->b) < 75) {
        white = given;
        white->style.color = Rgb{1, 1, 1};
        white->style.color_auto = false;
      }
    }
    const TextRun& run = white ? *white : given;
    pdf::Page& page = L.pages.back();
    // Where commented text stands, for its balloon's brackets.
    if (run.style.comment_id && L.comments && ink > 0)
      page.comment_tints.push_back(pdf::CommentTint{*run.style.comment_id, x, baseline - descent, ink, ascent + descent});
    if (run.style.comment_id && L.comments && L.placed_comments && L.placed_comments->insert(*run.style.comment_id).second)
      if (auto it = L.comments->find(*run.style.comment_id); it != L.comments->end()) {
        pdf::PdfComment c;
        c.id = it->first;
        c.text = it->second.text;
        c.author = it->second.author;
        c.initials = it->second.initials;
        c.number = it->second.label;
        // The marker stands in the right margin beside the line, off the
        // text; the balloon's leader starts at the commented text.
        c.anchor_x = x;
        c.w = std::clamp(ink, 12.0f, 18.0f);
        c.x = std::max(std::min(L.geom.page_width - L.geom.margin_right + 2, L.geom.page_width - c.w), x);
        c.y = baseline;
        c.h = std::max(p.size, 12.0f);
        c.anchor_top = baseline + ascent;
        c.anchor_bottom = baseline - descent;
        c.color = run.style.comment_tint ? pdf_rgb(*run.style.comment_tint) : pdf::Rgb{0.8f, 0.2f, 0.2f};
        c.muted = it->second.done;
        page.comments.push_back(std::move(c));
      }
    if (run.style.background && ink > 0)
      page.ops.push_back(pdf::FillRect{x, baseline - descent, ink, ascent + descent, pdf_rgb(*run.style.background)});
    if (!text.empty()) {
      if (run.field == FieldKind::page && L.geom.chapter_level) {
        Placeholder ph{L.pages.size() - 1, page.ops.size(), FieldKind::page, text};
        ph.chapter = true;
        L.placeholders.push_back(std::move(ph));
      }
      if (run.field && (run.field == FieldKind::num_pages || run.field == FieldKind::section_pages ||
                        (run.field == FieldKind::page_ref && text != BOOKMARK_MISSING)))
        L.placeholders.push_back({L.pages.size() - 1, page.ops.size(), *run.field, run.field_arg});
      if (run.field == FieldKind::style_ref) {
        const float align = P.style.bidi ? 0 : P.style.align == Align::center ? 0.5f : P.style.align == Align::end ? 1.0f : 0;
        L.placeholders.push_back({L.pages.size() - 1, page.ops.size(), FieldKind::style_ref,
                                  run.field_arg + '\x1f' + std::to_string(run.field_group), align});
      }
      if (emit_text(run, p, text, x, baseline) && !run.style.text_effects)
        box_missing_glyphs(run, p, text, x, baseline, width);
      if (run.ruby && !run.ruby->first.empty()) paint_ruby(run, p, x, baseline, width);
    }
    if (run.checkbox) {
      // The box of a form check box, with a cross when checked.
      const float box_w = std::max(width, ink), side = std::max(box_w * 0.8f, 1.0f), bx = x + (box_w - side) / 2, by = baseline + p.rise - p.size * 0.1f;
      const pdf::Rgb c = run.style.color_auto ? pdf::Rgb{} : pdf_rgb(run.style.color);
      page.ops.push_back(pdf::StrokeRect{bx, by, side, side, 0.5f, c});
      if (*run.checkbox) {
        page.ops.push_back(pdf::Line{bx, by, bx + side, by + side, 0.5f, c});
        page.ops.push_back(pdf::Line{bx, by + side, bx + side, by, 0.5f, c});
      }
    }
    L.decorate_run(run.style, p.size, x, baseline + p.rise, ink);
  }
};

// Starts a new column or page before a keepNext paragraph when it and the
// lines that must follow it (through a chain of keepNext paragraphs) fit on
// a fresh page but not in the room left.
// The height a table's first row takes in the current column, painted off
// the page; 0 for a floating table or one without rows.
float first_row_height(const Layout& L, const TableBlock& t) {
  if (t.rows.empty() || t.position) return 0;
  TableBlock one;
  one.col_widths = t.col_widths;
  one.rows.push_back(t.rows.front());
  one.style = t.style;
  if (!t.row_info.empty()) one.row_info.push_back(t.row_info.front());
  one.borders = t.borders;
  one.pref_points = t.pref_points;
  one.pref_fraction = t.pref_fraction;
  one.fixed = t.fixed;
  one.grid_widened = t.grid_widened;
  one.indent = t.indent;
  one.align = t.align;
  one.cell_spacing = t.cell_spacing;
  one.mirrored = t.mirrored;
  std::vector<Block> blocks;
  blocks.push_back({std::move(one)});
  Layout s = scratch_layout(L, L.flow_left(), std::max(L.column_width(), 1.0f));
  const float h = paint_blocks(s, blocks).height;
  return std::isfinite(h) ? std::max(h, 0.0f) : 0;
}

void keep_with_next(Layout& L, ParagraphLayout& pl, const ParagraphBlock& p, const std::vector<Block>& blocks,
                    std::size_t i) {
  const float fresh = std::max(L.geom.page_height - L.geom.margin_top - L.geom.margin_bottom, 1.0f);
  float need = pl.lines_height(pl.line_count()) + std::max(L.prev_space_after, p.style.space_before);
  float after = p.style.space_after;
  for (std::size_t k = i + 1; k < blocks.size() && need <= fresh; ++k) {
    const auto* q = std::get_if<ParagraphBlock>(&blocks[k].v);
    if (!q) {
      // A table keeps its first row with the paragraph before it.
      if (const auto* t = std::get_if<TableBlock>(&blocks[k].v))
        if (const float row = first_row_height(L, *t); row > 0) need += after + row + 2;
      break;
    }
    ParagraphLayout ql(L, *q);
    need += std::max(after, q->style.space_before) + ql.lines_height(ql.kept_lines());
    after = q->style.space_after;
    if (!q->style.keep_next) break;
  }
  if (need > L.cursor - L.floor && need <= fresh) L.next_column();
}

void collect_bookmarks(const std::vector<Block>& blocks, std::vector<std::string>& out) {
  std::vector<const std::vector<Block>*> stack{&blocks};
  while (!stack.empty()) {
    const std::vector<Block>* list = stack.back();
    stack.pop_back();
    for (const Block& b : *list) {
      if (const auto* p = std::get_if<ParagraphBlock>(&b.v))
        out.insert(out.end(), p->bookmarks.begin(), p->bookmarks.end());
      else if (const auto* t = std::get_if<TableBlock>(&b.v))
        for (const auto& row : t->rows)
          for (const TableCell& c : row) stack.push_back(&c.blocks);
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

void page_break(Layout& L, const PageBreakBlock& br) {
  if (!L.body_content) {
    if (br.section && !L.last_break_applied_section) {
      L.geom = *br.section;
      L.margins_swapped = false;
      ++L.section;
      L.section_pages = 0;
      if (L.geom.page_number_start) L.page_number = *L.geom.page_number_start;
      L.mirror_for_page();
      L.restart_line_numbers(true);
      pdf::Page& page = L.pages.back();
      page.width = L.geom.page_width;
      page.height = L.geom.page_height;
      page.right_margin = L.geom.margin_right;
      page.vertical = L.geom.rotated;
      L.start_page_chrome();
      L.column_top = true;
      L.last_break_applied_section = true;
      return;
    }
    if (!br.section) {
      L.last_break_applied_section = false;
      return;
    }
  }
  // A page break inside a paragraph whose text before it already ran past
  // the page's foot, or that follows a text heading with next to no room
  // left, leaves a page of its own with only the header and footer on it.
  if (br.in_paragraph && !br.section && !L.column_top) {
    const float remaining = L.cursor - L.floor;
    const std::string_view style = L.prev_style;
    constexpr std::string_view heading = "textheading";
    const bool after_heading =
        style.size() >= heading.size() &&
        std::equal(heading.begin(), heading.end(), style.begin(),
                   [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
    if (remaining < -5 || (remaining < 23 && after_heading)) L.new_page();
  }
  bool blank = false;
  if (br.section) {
    // Word inserts an empty page where the section would otherwise start
    // on the wrong side: after a page of the parity it asks for (oddPage,
    // evenPage), or, with odd and even headers, where a restarted number
    // has the parity of the page before.
    const std::uint32_t before = L.page_number;
    const auto restart = br.section->page_number_start;
    if (br.section->start_parity) blank = (before % 2 == 1) == (br.section->start_parity == 1);
    else if (restart && L.chrome && L.chrome->even_and_odd) blank = *restart % 2 == before % 2;
    L.geom = *br.section;
    L.margins_swapped = false;
    ++L.section;
    L.section_pages = 0;
    L.next_page_number = restart;
  }
  if (blank) L.blank_page();
  L.new_page();
  if (br.section) L.restart_line_numbers(true);
  L.last_break_applied_section = br.section.has_value();
  L.prev_space_after = 0;
}

void section_change(Layout& L, const SectionChangeBlock& sc) {
  const float cursor = L.cursor;
  const float height = L.geom.page_height, width = L.geom.page_width;
  L.geom = sc.geom;
  L.margins_swapped = false;
  L.mirror_for_page();
  L.restart_line_numbers(true);
  ++L.section;
  L.geom.page_height = height;
  L.geom.page_width = width;
  L.column = 0;
  // The new section goes on below the deepest column of the one before;
  // its own columns start there.
  L.cursor = std::min(cursor, L.lowest_column_y.value_or(cursor));
  L.lowest_column_y.reset();
  L.section_column_top.reset();
  if (L.geom.columns > 1) L.section_column_top = L.cursor;
}

// A style name as a style id reads: spaces left out, letters folded.
std::string style_key(std::string_view name) {
  std::string out;
  for (char c : name)
    if (c != ' ') out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return out;
}

// The body paragraphs of each style, by style key, in page order.
using StyledParas = std::map<std::string, std::vector<std::pair<std::size_t, const ParagraphBlock*>>>;

StyledParas styled_paras_by_key(const Layout& L) {
  StyledParas out;
  for (const auto& entry : L.styled_paras) out[style_key(entry.second->style.style_id)].push_back(entry);
  return out;
}

// Body text in each character style, by style key, in page order.
using StyledTexts = std::map<std::string, std::vector<const Layout::StyledText*>>;

StyledTexts styled_texts_by_key(const Layout& L) {
  StyledTexts out;
  for (const Layout::StyledText& t : L.styled_texts) out[style_key(t.style)].push_back(&t);
  return out;
}

// The text a style reference to a character style shows on a page: the
// first text of the style on the page, else the last one before it, else
// (on the pages before the first) the first one after it.
std::optional<std::string> char_style_ref_text(const StyledTexts& texts, std::size_t page, std::string_view style) {
  auto list = texts.find(style_key(style));
  if (list == texts.end()) return std::nullopt;
  const auto& v = list->second;
  auto it = std::lower_bound(v.begin(), v.end(), page, [](const auto* t, std::size_t p) { return t->page < p; });
  const Layout::StyledText* found = nullptr;
  if (it != v.end() && (*it)->page == page) found = *it;
  else if (it != v.begin()) found = *std::prev(it);
  else if (it != v.end()) found = *it;
  if (!found) return std::nullopt;
  std::string text = found->text;
  for (char& c : text)
    if (c == '\t' || c == '\n') c = ' ';
  return std::string(trim_unicode_space(text));
}

// The text a style reference shows on a page: the first paragraph of the
// style on the page, else the last one before it, else (on the pages
// before the first) the first one after it; nothing without one.
std::optional<std::string> style_ref_text(const StyledParas& paras, std::size_t page, std::string_view style,
                                          bool bottom = false) {
  auto list = paras.find(style_key(style));
  if (list == paras.end()) return std::nullopt;
  const auto& v = list->second;
  auto it = std::lower_bound(v.begin(), v.end(), page, [](const auto& e, std::size_t p) { return e.first < p; });
  const ParagraphBlock* found = nullptr;
  if (it != v.end() && it->first == page) {
    found = it->second;
    // From the bottom: the page's last paragraph of the style.
    while (bottom && std::next(it) != v.end() && std::next(it)->first == page) found = (++it)->second;
  } else if (it != v.begin()) {
    found = std::prev(it)->second;
  } else if (it != v.end()) {
    found = it->second;
  }
  if (!found) return std::nullopt;
  std::string text;
  for (const TextRun& r : found->runs)
    if (!r.is_list_label) text += r.text;
  for (char& c : text)
    if (c == '\t' || c == '\n') c = ' ';
  return std::string(trim_unicode_space(text));
}

// Whether a paragraph of the blocks (not in tables) anchors a float.
bool has_floats(const std::vector<Block>& blocks) {
  for (const Block& b : blocks)
    if (const auto* p = std::get_if<ParagraphBlock>(&b.v)) {
      if (!p->text_boxes.empty()) return true;
      for (const LaidImage& im : p->images)
        if (im.slot) return true;
    }
  return false;
}

// Whether a block may place a float on the page over text laid out before
// it: a table floating at a place on the page or in its margins, or a
// paragraph anchoring a drawing placed there that text wraps around.
bool places_on_page(const Block& b) {
  if (const auto* t = std::get_if<TableBlock>(&b.v))
    return t->position && (t->position->page_y || t->position->margin_y || t->position->y_align);
  const auto* p = std::get_if<ParagraphBlock>(&b.v);
  if (!p) return false;
  const auto wraps = [](const std::optional<DrawingSlot>& s, bool behind) {
    return s && !behind && (s->wrap_around || s->wrap_top_bottom || s->wrap_tight) && placed_on_page(*s);
  };
  for (const LaidImage& im : p->images)
    if (wraps(im.slot, im.behind_doc)) return true;
  for (const auto& box : p->text_boxes)
    if (box && !box->text_frame && wraps(box->slot, box->behind_doc)) return true;
  return false;
}

// The layout as it stood before a block, for laying its page out again:
// everything but the pages finished before it (the page then current is
// kept as it was) and the notes it reads.
struct Checkpoint {
  std::size_t block = 0;
  std::size_t pages = 0;
  std::unique_ptr<Layout> state;
  pdf::Page page;
};

Checkpoint take_checkpoint(Layout& L, std::size_t block) {
  Checkpoint c;
  c.block = block;
  c.pages = L.pages.size();
  c.page = L.pages.back();
  std::vector<pdf::Page> pages = std::move(L.pages);
  FootnoteCatalogue notes = std::move(L.footnotes);
  c.state = std::make_unique<Layout>(L);
  L.pages = std::move(pages);
  L.footnotes = std::move(notes);
  c.state->pages.clear();
  c.state->page_floats.clear();
  if (L.placed_comments) c.state->placed_comments = std::make_shared<std::set<std::string>>(*L.placed_comments);
  return c;
}

// Puts the layout back as it stood at the checkpoint, keeping the floats
// placed on pages since.
void restore_checkpoint(Layout& L, const Checkpoint& c) {
  std::vector<pdf::Page> pages = std::move(L.pages);
  FootnoteCatalogue notes = std::move(L.footnotes);
  auto page_floats = std::move(L.page_floats);
  L = *c.state;
  pages.resize(c.pages - 1);
  pages.push_back(c.page);
  L.pages = std::move(pages);
  L.footnotes = std::move(notes);
  L.page_floats = std::move(page_floats);
  if (c.state->placed_comments) L.placed_comments = std::make_shared<std::set<std::string>>(*c.state->placed_comments);
  L.relayout_page.reset();
  L.hold_page_floats();
}

// The most times the pages of one layout are laid out again.
constexpr int MAX_RELAYOUTS = 64;

void patch_placeholders(Layout& L, LayoutFacts& facts) {
  std::set<std::pair<std::size_t, std::string>> settled;  // style references whose first run was filled
  std::optional<StyledParas> by_style;
  std::optional<StyledTexts> by_char_style;
  for (const Placeholder& ph : L.placeholders) {
    if (ph.page >= L.pages.size() || ph.op >= L.pages[ph.page].ops.size()) continue;
    auto* t = std::get_if<pdf::Text>(&L.pages[ph.page].ops[ph.op]);
    if (!t || ph.kind == FieldKind::page) continue;
    std::string text;
    if (ph.kind == FieldKind::style_ref) {
      std::string_view style = std::string_view(ph.arg).substr(0, ph.arg.find('\x1f'));
      const bool bottom = style.ends_with('\x1e');
      if (bottom) style.remove_suffix(1);
      if (!by_style) by_style = styled_paras_by_key(L);
      std::optional<std::string> found = style_ref_text(*by_style, ph.page, style, bottom);
      if (!found) {
        if (!by_char_style) by_char_style = styled_texts_by_key(L);
        found = char_style_ref_text(*by_char_style, ph.page, style);
      }
      if (!found) continue;
      // The result's first run shows the text, its other runs nothing.
      text = settled.emplace(ph.page, ph.arg).second ? *found : std::string();
      const font::Face& face = L.fonts->get(t->face);
      float before = 0, after = 0;
      for (const auto& g : face.shape_kern(t->text, false, t->size)) before += g.advance;
      for (const auto& g : face.shape_kern(text, false, t->size)) after += g.advance;
      t->x -= (after - before) * t->h_scale * ph.align;
    } else if (ph.kind == FieldKind::page_ref) {
      auto it = facts.bookmark_pages.find(ph.arg);
      text = it == facts.bookmark_pages.end() ? std::string(BOOKMARK_MISSING) : it->second;
    } else {
      text = std::to_string(L.pages.size());
    }
    const font::Face& face = L.fonts->get(t->face);
    t->glyphs.clear(), t->advances.clear();
    for (const auto& g : face.shape_kern(text, false, t->size)) t->glyphs.push_back(g.glyph);
    t->text = std::move(text);
  }
}

}  // namespace

float Layout::column_width() const {
  const float body = geom.page_width - geom.margin_left - geom.margin_right;
  const std::uint8_t n = std::max<std::uint8_t>(geom.columns, 1);
  // A cell's text keeps to its cell however narrow: its words break there.
  const float least = in_cell ? MIN_CELL_COLUMN : MIN_COLUMN;
  if (n == 1) return std::max(body, least);
  if (!geom.column_widths.empty()) {
    // Columns of their own widths: one not written, or written as 0, is
    // the narrowest column.
    const float w = column < geom.column_widths.size() ? geom.column_widths[column].first : 0;
    return w > 0 ? w : MIN_COLUMN;
  }
  return std::max((body - static_cast<float>(n - 1) * geom.column_space) / static_cast<float>(n), least);
}

float Layout::flow_left() const {
  if (std::max<std::uint8_t>(geom.columns, 1) > 1 && !geom.column_widths.empty()) {
    float x = geom.margin_left;
    for (std::uint8_t k = 0; k < column; ++k) {
      if (k < geom.column_widths.size()) {
        const auto [w, space] = geom.column_widths[k];
        x += (w > 0 ? w : MIN_COLUMN) + space;
      } else {
        x += MIN_COLUMN + geom.column_space;
      }
    }
    return x;
  }
  return geom.margin_left + static_cast<float>(column) * (column_width() + geom.column_space);
}

std::string Layout::chapter_page_label(const std::string& number) const {
  if (!geom.chapter_level || chapter_text.empty()) return number;
  return chapter_text + geom.chapter_separator + number;
}

void Layout::patch_chap_page(std::size_t from) {
  if (pages.empty()) return;
  const std::size_t page = pages.size() - 1;
  for (std::size_t i = from == SIZE_MAX ? chapter_from : from; i < placeholders.size(); ++i) {
    Placeholder& ph = placeholders[i];
    if (!ph.chapter || ph.page != page || ph.op >= pages[page].ops.size()) continue;
    auto* t = std::get_if<pdf::Text>(&pages[page].ops[ph.op]);
    if (!t) continue;
    t->text = chapter_page_label(ph.arg);
    t->glyphs.clear(), t->advances.clear();
    for (const auto& g : fonts->get(t->face).shape_kern(t->text, false, t->size)) t->glyphs.push_back(g.glyph);
    ph.chapter = false;
  }
}

void Layout::restart_line_numbers(bool section_start) {
  const std::uint8_t restart = geom.line_num_restart;
  if (restart == 0 || (section_start && restart == 1)) line_counter = std::max<std::uint32_t>(geom.line_num_start, 1);
}

void Layout::mirror_for_page() {
  const bool swap = geom.mirror_margins && page_number % 2 == 0;
  if (swap != margins_swapped) std::swap(geom.margin_left, geom.margin_right);
  margins_swapped = swap;
}

void Layout::align_page_body() {
  if (page_valign == 0 || pages.empty() || column > 0) return;
  pdf::Page& page = pages.back();
  if (body_ops_begin >= page.ops.size()) return;
  const float used = top - std::max(cursor, floor), available = top - floor;
  if (!(used < available - 1)) return;
  shift_body(page_valign == 1 ? (available - used) / 2 : available - used);
}

void Layout::shift_body(float shift) {
  if (pages.empty()) return;
  pdf::Page& page = pages.back();
  // Floats placed on the page or its margins stay where they are.
  int pinned = 0;
  for (std::size_t i = std::min(body_ops_begin, page.ops.size()); i < page.ops.size(); ++i) {
    if (const auto* pin = std::get_if<pdf::Pin>(&page.ops[i])) {
      pinned = std::max(pinned + (pin->begin ? 1 : -1), 0);
      continue;
    }
    if (pinned == 0) pdf::shift_op_y(page.ops[i], -shift);
  }
  for (pdf::PdfComment& c : page.comments) {
    c.y -= shift;
    c.anchor_top -= shift;
    c.anchor_bottom -= shift;
  }
  for (pdf::CommentTint& t : page.comment_tints) t.y -= shift;
}

void Layout::new_page() {
  if (!pages.empty()) {
    for (pdf::Op& op : held_front) pages.back().ops.push_back(std::move(op));
    held_front.clear();
    align_page_body();
    paint_page_footnotes();
    patch_chap_page();
    chapter_from = placeholders.size();
  }
  if (!pages.empty() && page_number < UINT32_MAX) ++page_number;
  if (next_page_number) page_number = *next_page_number;
  next_page_number.reset();
  mirror_for_page();
  restart_line_numbers(false);
  pdf::Page page;
  page.width = geom.page_width;
  page.height = geom.page_height;
  page.right_margin = geom.margin_right;
  page.vertical = geom.rotated;
  pages.push_back(std::move(page));
  page_chapter_text.reset();
  start_page_chrome();
  wrap_floats.clear();
  hold_page_floats();
  body_content = false;
  column_top = true;
  column = 0;
  section_column_top.reset();
  lowest_column_y.reset();
}

void Layout::hold_page_floats() {
  if (pages.empty()) return;
  const auto it = page_floats.find(pages.size() - 1);
  if (it == page_floats.end()) return;
  for (const WrapFloat& f : it->second)
    if (std::none_of(wrap_floats.begin(), wrap_floats.end(), [&](const WrapFloat& g) {
          return g.left == f.left && g.right == f.right && g.top == f.top && g.bottom == f.bottom;
        }))
      wrap_floats.push_back(f);
}

void Layout::blank_page() {
  if (pages.empty()) return;
  for (pdf::Op& op : held_front) pages.back().ops.push_back(std::move(op));
  held_front.clear();
  align_page_body();
  paint_page_footnotes();
  patch_chap_page();
  chapter_from = placeholders.size();
  // The page keeps the size and margins of the page before it and holds
  // nothing, not even a header or footer; it takes a number.
  pdf::Page page;
  page.width = pages.back().width;
  page.height = pages.back().height;
  page.right_margin = pages.back().right_margin;
  page.vertical = pages.back().vertical;
  pages.push_back(std::move(page));
  page_chapter_text.reset();
  if (page_number < UINT32_MAX) ++page_number;
  body_ops_begin = 0;
  body_content = false;
}

const HfPictures& Layout::part_pictures(const ChromePart& part, float width, bool header) {
  auto& slot = hf_hints[{&part, std::lround(width * 100)}];
  if (!slot) slot = std::make_shared<const HfPictures>(convert::hf_pictures(*fonts, part.blocks, width, header));
  return *slot;
}

void Layout::start_page_chrome() {
  pdf::Page& page = pages.back();
  // A page whose section changed before it held anything loses the chrome
  // painted for the previous section.
  if (chrome_ops_end > chrome_ops_begin && chrome_ops_end <= page.ops.size() &&
      pages.size() - 1 == chrome_page_) {
    const std::size_t n = chrome_ops_end - chrome_ops_begin;
    page.ops.erase(page.ops.begin() + static_cast<std::ptrdiff_t>(chrome_ops_begin),
                   page.ops.begin() + static_cast<std::ptrdiff_t>(chrome_ops_end));
    const std::size_t index = pages.size() - 1;
    std::erase_if(placeholders, [&](const Placeholder& ph) {
      return ph.page == index && ph.op >= chrome_ops_begin && ph.op < chrome_ops_end;
    });
    for (Placeholder& ph : placeholders)
      if (ph.page == index && ph.op >= chrome_ops_end) ph.op -= n;
  }
  float top_at = geom.margin_top, bottom_at = geom.margin_bottom;
  pending_footer.reset();
  pending_front.clear();
  chrome_ops_begin = chrome_ops_end = page.ops.size();
  chrome_page_ = pages.size() - 1;
  if (chrome && !chrome->sections.empty()) {
    const SectionChrome& sc = chrome->sections[std::min(section, chrome->sections.size() - 1)];
    const HfKind kind = page_kind(sc.title_page, section_pages == 0, chrome->even_and_odd, page_number);
    const auto& header = sc.headers[static_cast<std::size_t>(kind)];
    const auto& footer = sc.footers[static_cast<std::size_t>(kind)];
    const float text_w = std::max(geom.page_width - geom.margin_left - geom.margin_right, 1.0f);
    // The watermark of the header shown; a first-page header without one
    // shows the default header's.
    const auto& fallback = sc.headers[static_cast<std::size_t>(HfKind::odd)];
    const std::optional<Watermark>& mark =
        header && header->watermark ? header->watermark
        : kind == HfKind::first && fallback ? fallback->watermark : std::optional<Watermark>{};
    if (mark) page.ops.push_back(watermark_op(*fonts, *mark, geom));
    // Headers and footers are laid out in page coordinates, so that their
    // floats stand where their anchors say; a header's floats come before
    // its text, which moves below those it cannot stand beside (and the
    // body with it).
    auto chrome_pass = [&](const ChromePart& part, float top, bool floats_first, const HfPictures& hints,
                           HfFlowMarks& marks) {
      Layout s = scratch_layout(*this, geom.margin_left, text_w);
      s.geom.page_height = geom.page_height;
      s.geom.margin_top = geom.margin_top;
      s.geom.margin_bottom = geom.margin_bottom;
      s.placed_comments.reset();
      s.floats_first = floats_first;
      s.hf_pictures = &hints;
      s.hf_marks = &marks;
      return paint_blocks(s, part.blocks, top);
    };
    // The pictures of a part's picture lines, where the flow's marks put
    // them, moved down by dy (a piece pasted later).
    auto picture_ops = [&](const HfPictures& hints, const HfFlowMarks& marks, bool is_header, float dy) {
      Layout s = scratch_layout(*this, geom.margin_left, text_w);
      const auto xy = hf_picture_xy(*fonts, hints, marks, is_header, geom.margin_left, text_w,
                                    std::max(geom.footer_distance, 0.0f));
      for (std::size_t i = 0; i < xy.size(); ++i) {
        const HfPicture& p = hints.pictures[i];
        push_image(s, *p.image, xy[i].first, xy[i].second - dy, p.width, p.height);
      }
      return std::move(s.pages.back().ops);
    };
    const float header_top = geom.page_height - std::max(geom.header_distance, 0.0f);
    if (header && !header->blocks.empty()) {
      const HfPictures& hints = part_pictures(*header, text_w, true);
      HfFlowMarks marks;
      Piece piece = chrome_pass(*header, header_top, true, hints, marks);
      paste_piece(*this, piece, 0);
      for (pdf::Op& op : picture_ops(hints, marks, true, 0)) pages.back().ops.push_back(std::move(op));
      if (!geom.top_fixed)
        top_at = std::max(top_at, std::max(geom.header_distance, 0.0f) + piece.height + hints.rest_line);
    }
    if (footer && !footer->blocks.empty()) {
      const HfPictures& hints = part_pictures(*footer, text_w, false);
      HfFlowMarks marks;
      Piece piece = chrome_pass(*footer, 0, false, hints, marks);
      // Trailing picture lines stand at the foot, the text above them.
      const float footer_top = std::max(geom.footer_distance, 0.0f) + hints.rest_line + piece.height;
      if (!geom.bottom_fixed) bottom_at = std::max(bottom_at, footer_top);
      // Measured once from 0; painted again where it stands when it holds floats.
      pending_footer_dy = footer_top;
      if (has_floats(footer->blocks)) {
        marks = {};
        piece = chrome_pass(*footer, footer_top, false, hints, marks);
        pending_footer_dy = 0;
      }
      // The flow's marks in page coordinates, the pictures in the piece's.
      HfFlowMarks on_page = marks;
      if (on_page.lead_origin) *on_page.lead_origin += pending_footer_dy;
      for (auto& [a, b] : on_page.at) a += pending_footer_dy, b += pending_footer_dy;
      for (pdf::Op& op : picture_ops(hints, on_page, false, pending_footer_dy)) piece.ops.push_back(std::move(op));
      pending_footer = std::move(piece);
    }
    if (sc.borders) {
      std::vector<pdf::Op> ops = page_border_ops(*sc.borders, geom, section_pages == 0);
      if (sc.borders->front) {
        pending_front = std::move(ops);
      } else {
        for (pdf::Op& op : ops) pages.back().ops.push_back(std::move(op));
      }
    }
    chrome_ops_end = pages.back().ops.size();
  }
  ++section_pages;
  page_valign = geom.v_center ? 1 : geom.v_bottom ? 2 : 0;
  body_ops_begin = pages.back().ops.size();
  top = geom.page_height - top_at;
  cursor = top;
  base_floor = bottom_at;
  floor = base_floor + notes_h;
}

void Layout::next_column() {
  if (column + 1 < std::max<std::uint8_t>(geom.columns, 1)) {
    ++column;
    lowest_column_y = std::min(lowest_column_y.value_or(cursor), cursor);
    cursor = section_column_top.value_or(top);
    column_top = true;
    wrap_floats.clear();
    hold_page_floats();
    // Each column's notes stand at its own foot.
    notes_h = column < column_notes_h.size() ? column_notes_h[column] : 0;
    floor = base_floor + notes_h;
    return;
  }
  new_page();
}

void Layout::decorate_run(const RunStyle& style, float size, float x, float baseline, float width) {
  if (right_clip) width = std::max(std::min(width, *right_clip - x), 0.0f);
  if (!(width > 0.05f) || pages.empty()) return;
  auto& ops = pages.back().ops;
  const pdf::Rgb color = style.color_auto ? pdf::Rgb{} : pdf_rgb(style.color);
  const float left = std::min(x, x + width), w = std::max(std::fabs(width), 0.6f);
  if (style.underline || style.underline_double || style.underline_wavy) {
    if (style.underline_wavy) {
      // The wave never runs past the page, whatever width it is asked for.
      const float end = std::min(x + width, std::max(geom.page_width, x));
      auto wave = [&](float px) {
        return baseline - 1.2f + 0.9f * static_cast<float>(std::sin(2 * 3.14159265358979 * px / 5));
      };
      float px = x;
      while (px < end - 0.05f) {
        const float nx = std::min(px + 1.25f, end);
        ops.push_back(pdf::Line{px, wave(px), nx, wave(nx), 0.6f, color});
        px = nx;
      }
    } else {
      ops.push_back(pdf::FillRect{left, baseline - 1.5f, w, 0.6f, color});
      if (style.underline_double) ops.push_back(pdf::FillRect{left, baseline - 2.9f, w, 0.6f, color});
    }
  }
  if (style.strike || style.double_strike) {
    if (style.double_strike) {
      ops.push_back(pdf::FillRect{left, baseline + 0.22f * size - 0.3f, w, 0.6f, color});
      ops.push_back(pdf::FillRect{left, baseline + 0.34f * size - 0.3f, w, 0.6f, color});
    } else {
      ops.push_back(pdf::FillRect{left, baseline + 0.28f * size - 0.3f, w, 0.6f, color});
    }
  }
}

float Layout::rev_bar_x() const {
  return std::max({geom.margin_left - 36, geom.margin_left * 0.5f, 8.0f});
}

void Layout::paint_rev_bar(float y1, float y2) {
  if (pages.empty()) return;
  const float top = std::max(y1, y2), bottom = std::min(y1, y2);
  const float height = top - bottom;
  if (height < 4) return;
  float x = std::max(rev_bar_x(), 2.0f);
  if (outside_bars && (pages.size() + page_offset) % 2 == 1) x = geom.page_width - rev_bar_x();
  pdf::Page& page = pages.back();
  page.has_revision = true;
  for (auto it = page.ops.rbegin(); it != page.ops.rend(); ++it) {
    auto* r = std::get_if<pdf::FillRect>(&*it);
    if (!r || std::fabs(r->x - x) > 0.6f || std::fabs(r->w - 0.72f) > 0.02f || r->color.r > 0.02f ||
        r->color.g > 0.02f || r->color.b > 0.02f || !(r->h > 6))
      continue;
    const float r_top = r->y + r->h;
    if (top >= r->y - 16 && bottom <= r_top + 16) {
      const float nb = std::min(r->y, bottom);
      r->h = std::max(r_top, top) - nb;
      r->y = nb;
      return;
    }
  }
  page.ops.push_back(pdf::FillRect{x, bottom, 0.72f, height, pdf::Rgb{}});
}

void layout_paragraph(Layout& L, const ParagraphBlock& p) {
  ParagraphLayout pl(L, p);
  pl.run();
}

float paragraph_top(const Layout& L, const ParagraphBlock& p) {
  if (L.column_top) return L.cursor;
  const bool same_style = L.prev_style == p.style.style_id;
  const float after = L.prev_contextual && same_style ? 0 : L.prev_space_after;
  return std::isfinite(after) ? L.cursor - std::max(after, 0.0f) : L.cursor;
}

float Layout::added_footnote_h(const std::vector<std::string>& ids) {
  float h = 0;
  bool column_has_notes = false;
  for (std::uint8_t c : page_note_columns) column_has_notes = column_has_notes || c == column;
  for (const std::string& id : ids) {
    if (std::find(page_notes.begin(), page_notes.end(), id) != page_notes.end()) continue;
    auto it = note_heights.find(id);
    if (it == note_heights.end()) {
      auto note = footnotes.notes.find(id);
      float nh = 0;
      if (note != footnotes.notes.end()) {
        Layout s = scratch_layout(*this, flow_left(), column_width());
        s.placed_comments.reset();
        std::vector<Block> blocks;
        for (const FootnotePara& fp : note->second) {
          ParagraphBlock pb;
          pb.runs = fp.runs;
          pb.style = fp.style;
          blocks.push_back({std::move(pb)});
        }
        nh = paint_blocks(s, blocks).height;
      }
      it = note_heights.emplace(id, nh).first;
    }
    h += it->second;
  }
  if (!column_has_notes && h > 0) h += separator_h();
  return h;
}

std::vector<Block> Layout::separator_blocks() const {
  std::vector<Block> blocks;
  for (const FootnotePara& fp : footnotes.separator) {
    ParagraphBlock pb;
    pb.runs = fp.runs;
    pb.style = fp.style;
    blocks.push_back({std::move(pb)});
  }
  return blocks;
}

float Layout::separator_h() {
  if (!footnotes.separator_text) return FOOTNOTE_SEPARATOR_H;
  if (!separator_h_) {
    Layout s = scratch_layout(*this, flow_left(), column_width());
    s.placed_comments.reset();
    separator_h_ = std::max(FOOTNOTE_SEPARATOR_H, paint_blocks(s, separator_blocks()).height);
    // A separator of text that also holds the separator mark has its rule below the text.
    if (footnotes.separator_rule) *separator_h_ += FOOTNOTE_SEPARATOR_H;
  }
  return *separator_h_;
}

void Layout::claim_footnotes(const std::vector<std::string>& ids) {
  const float h = added_footnote_h(ids);
  for (const std::string& id : ids)
    if (std::find(page_notes.begin(), page_notes.end(), id) == page_notes.end()) {
      page_notes.push_back(id);
      page_note_columns.push_back(column);
    }
  notes_h += h;
  if (column_notes_h.size() <= column) column_notes_h.resize(column + 1, 0);
  column_notes_h[column] = notes_h;
  floor = base_floor + notes_h;
}

void Layout::paint_page_footnotes() {
  if (pending_footer && !pages.empty()) {
    const std::size_t from = placeholders.size();
    paste_piece(*this, *pending_footer, pending_footer_dy);
    pending_footer.reset();
    // The footer is pasted when the page is done, but like the header it
    // shows the chapter of the page's first chapter heading.
    if (page_chapter_text) {
      std::swap(chapter_text, *page_chapter_text);
      patch_chap_page(from);
      std::swap(chapter_text, *page_chapter_text);
    }
  }
  if (!pages.empty())
    for (pdf::Op& op : pending_front) pages.back().ops.push_back(std::move(op));
  pending_front.clear();
  if (page_notes.empty() || pages.empty()) {
    page_notes.clear();
    page_note_columns.clear();
    column_notes_h.clear();
    notes_h = 0;
    return;
  }
  // Each column's notes at its foot, at its width, behind a short rule
  // (none when the document's separator note draws none).
  const std::uint8_t current = column;
  for (std::uint8_t c = 0; c < column_notes_h.size(); ++c) {
    if (column_notes_h[c] <= 0) continue;
    column = c;
    const float left = flow_left();
    const float width = std::max(column_width(), 1.0f);
    float y = base_floor + column_notes_h[c];
    Layout s = scratch_layout(*this, left, width);
    s.placed_comments.reset();
    if (footnotes.separator_text) {
      paste_piece(*this, paint_blocks(s, separator_blocks()), y);
      if (footnotes.separator_rule)
        pages.back().ops.push_back(pdf::FillRect{left, y - separator_h() + FOOTNOTE_SEPARATOR_H / 2,
                                                 std::min(144.0f, width), 0.5f, pdf::Rgb{}});
    } else if (footnotes.separator_rule) {
      pages.back().ops.push_back(
          pdf::FillRect{left, y - FOOTNOTE_SEPARATOR_H / 2, std::min(144.0f, width), 0.5f, pdf::Rgb{}});
    }
    y -= separator_h();
    for (std::size_t k = 0; k < page_notes.size(); ++k) {
      if (page_note_columns[k] != c) continue;
      const std::string& id = page_notes[k];
      auto note = footnotes.notes.find(id);
      if (note == footnotes.notes.end()) continue;
      std::vector<Block> blocks;
      const auto mark = note_marks.find(id);
      for (const FootnotePara& fp : note->second) {
        ParagraphBlock pb;
        pb.runs = fp.runs;
        pb.style = fp.style;
        // The note's own mark reads as its reference does.
        if (mark != note_marks.end())
          for (TextRun& r : pb.runs)
            if (r.style.vert_align == 1 && !r.footnote_id && r.text == id) r.text = mark->second;
        blocks.push_back({std::move(pb)});
      }
      Piece piece = paint_blocks(s, blocks);
      paste_piece(*this, piece, y);
      y -= piece.height;
    }
  }
  column = current;
  page_notes.clear();
  page_note_columns.clear();
  column_notes_h.clear();
  notes_h = 0;
  floor = base_floor;
}

LaidOut layout_with_facts(const font::Fonts& fonts, const SectionGeom& section, const std::vector<Block>& blocks,
                          std::uint8_t compat_mode, FootnoteCatalogue notes, const HfChrome* chrome,
                          const std::map<std::string, CommentRec>* comments) {
  Layout L;
  L.footnotes = std::move(notes);
  L.fonts = &fonts;
  L.geom = section;
  L.compat_mode = compat_mode;
  L.chrome = chrome;
  L.outside_bars = chrome && chrome->even_and_odd;
  L.comments = comments;
  L.placed_comments = std::make_shared<std::set<std::string>>();
  collect_bookmarks(blocks, L.known_bookmarks);
  L.page_number = section.page_number_start.value_or(1);
  L.line_counter = std::max<std::uint32_t>(section.line_num_start, 1);
  L.new_page();
  // A float placed on the page over text laid out before it: the text of
  // its page is laid out again from the last block that began on an earlier
  // page (or at the page's top), wrapping around it. Checkpoints are taken
  // at the first block of each page while such a float may still come.
  std::size_t last_placing = 0;
  bool placing = false;
  for (std::size_t i = 0; i < blocks.size(); ++i)
    if (places_on_page(blocks[i])) last_placing = i, placing = true;
  Checkpoint now, before;
  int relayouts = 0;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (placing && i <= last_placing && (!now.state || now.pages != L.pages.size())) {
      before = std::move(now);
      now = take_checkpoint(L, i);
    }
    const Block& b = blocks[i];
    if (const auto* p = std::get_if<ParagraphBlock>(&b.v)) {
      ParagraphLayout pl(L, *p);
      if (p->style.keep_next && L.body_content) keep_with_next(L, pl, *p, blocks, i);
      const float para_top = paragraph_top(L, *p);
      if (i + 1 < blocks.size())
        if (const auto* next = std::get_if<ParagraphBlock>(&blocks[i + 1].v)) hold_next_paragraph_floats(L, *next);
      const std::size_t start_page = L.pages.size();
      const bool may_hold = std::any_of(p->images.begin(), p->images.end(),
                                        [](const LaidImage& im) { return im.slot && !im.behind_doc; });
      const LatePictures late =
          may_hold ? late_pictures(L, *p, pl.gap_before(), pl.lines_height(1), pl.lines_height(pl.line_count()))
                   : LatePictures{};
      L.late_pictures.assign(late.pictures.begin(), late.pictures.end());
      L.early_pictures.assign(late.early.begin(), late.early.end());
      emit_paragraph_floats(L, *p, para_top);  // before the text, which may wrap beside them
      pl.run();
      emit_paragraph_pictures(L, *p, para_top);
      L.late_pictures.clear();
      L.early_pictures.clear();
      if (!L.pages.empty())
        for (pdf::Op& op : L.held_front) L.pages.back().ops.push_back(std::move(op));
      L.held_front.clear();
      emit_late_pictures(L, late, p->style, para_top, start_page);
      emit_paragraph_textboxes(L, *p, para_top);
    } else if (const auto* t = std::get_if<TableBlock>(&b.v)) {
      emit_table_cells(L, *t);
    } else if (const auto* br = std::get_if<PageBreakBlock>(&b.v)) {
      page_break(L, *br);
    } else if (std::holds_alternative<ColumnBreakBlock>(b.v)) {
      L.next_column();
    } else if (const auto* sc = std::get_if<SectionChangeBlock>(&b.v)) {
      section_change(L, *sc);
    }
    if (const std::optional<std::size_t> page = std::exchange(L.relayout_page, std::nullopt);
        page && relayouts < MAX_RELAYOUTS) {
      const auto usable = [&](const Checkpoint& c) {
        return c.state && (c.pages - 1 < *page || (c.pages - 1 == *page && !c.state->body_content));
      };
      if (usable(now) || usable(before)) {
        if (!usable(now)) now = std::move(before);
        restore_checkpoint(L, now);
        i = now.block - 1;
        ++relayouts;
      }
    }
  }
  if (blocks.empty()) {
    pdf::Text t;
    t.face = fonts.catalogue_slot(0);
    t.text = " ";
    t.glyphs = fonts.get(t.face).glyphs(" ");
    t.x = section.margin_left;
    t.y = section.page_height - section.margin_top - 11;
    L.pages.back().ops.push_back(std::move(t));
  }
  L.align_page_body();
  L.paint_page_footnotes();
  L.patch_chap_page();
  LaidOut out;
  out.facts.page_count = L.pages.size();
  out.facts.bookmark_pages = L.bookmark_pages;
  patch_placeholders(L, out.facts);
  for (std::size_t i = 0; i < L.pages.size(); ++i) L.pages[i].number = static_cast<std::uint32_t>(i + 1);
  out.pages = std::move(L.pages);
  return out;
}

}  // namespace convert
