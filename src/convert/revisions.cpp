/*
 * Turns tracked-change markup and the caller's style choice into changes on a RunStyle. The choice
 * and its optional palette text become a RevisionStyle, which RevisionStyleScope puts in a
 * thread-local slot. apply_rev reads that slot, so a scope must be alive while runs are styled, or
 * the conventional marks apply. rev_mark_of maps element names to kinds, and para_mark_rev uses it
 * to find the revision of a paragraph mark. AuthorColors numbers authors by first appearance;
 * apply_rev takes such a colour as an argument and uses it only under the word style.
 */
#include "convert/revisions.h"

#include "convert/xml_access.h"
#include "namespaces.h"

namespace convert {
namespace {

// One slot per thread, so renders on different threads do not see each other's style. Only
// RevisionStyleScope writes it.
thread_local RevisionStyle REVISION_STYLE{};

std::string_view trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Gives -1 for anything but a hex digit. parse checks the whole colour for that before it combines
// digits into bytes.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The result points into the palette passed in, so parse can update its output in place; null
// means an unknown kind. Names are matched with their case.
KindStyle* kind_named(RevisionPalette& p, std::string_view kind) {
  if (kind == "ins" || kind == "inserted") return &p.inserted;
  if (kind == "del" || kind == "deleted") return &p.deleted;
  if (kind == "move-to" || kind == "moved-to") return &p.moved_to;
  if (kind == "move-from" || kind == "moved-from") return &p.moved_from;
  return nullptr;
}

// Packs the channels as 0xRRGGBB: red 0, green 0x80, blue 0 gives 0x008000.
Rgb rgb_of(const KindStyle& k) {
  return Rgb::from_hex((std::uint32_t{k.red} << 16) | (std::uint32_t{k.green} << 8) | k.blue);
}

}  // namespace

const std::uint32_t AuthorColors::PALETTE[20] = {
    0xD13438, 0x0078D4, 0x5C2E91, 0x498205, 0xCC3595, 0x7160E8, 0x038387,
    0x6D5700, 0xCF0F1F, 0x4E6AED, 0xB146C2, 0x394146, 0x0B6A0B, 0xCA5010,
    0x750B1C, 0x5D5A58, 0x881798, 0x69797E, 0x005B70, 0x8E562E};

std::expected<RevisionPalette, std::string> RevisionPalette::parse(std::string_view text) {
  RevisionPalette out;
  std::size_t pos = 0;
  // After the last entry pos is one past the end, which stops the loop. Empty entries are skipped,
  // so an empty text gives the default palette and a trailing comma does no harm.
  while (pos <= text.size()) {
    std::size_t comma = text.find(',', pos);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view entry = trim(text.substr(pos, comma - pos));
    pos = comma + 1;
    if (entry.empty()) continue;
    std::size_t eq = entry.find('=');
    if (eq == std::string_view::npos) return std::unexpected("'" + std::string(entry) + "': expected kind=#RRGGBB[:lines]");
    std::string_view kind = trim(entry.substr(0, eq));
    KindStyle* target = kind_named(out, kind);
    if (!target) return std::unexpected("unknown revision kind '" + std::string(kind) + "'");
    std::string_view rest = entry.substr(eq + 1);
    std::size_t colon = rest.find(':');
    // With no colon, find gives npos and substr takes everything after the equals sign.
    std::string_view colour = trim(rest.substr(0, colon));
    while (!colour.empty() && colour.front() == '#') colour.remove_prefix(1);
    bool hex = colour.size() == 6;
    for (char c : colour) hex = hex && hex_digit(c) >= 0;
    if (!hex) return std::unexpected("'" + std::string(rest) + "': colour must be #RRGGBB");
    // Starts from what the kind already has, so an entry without a line part changes only the
    // colour: "del=#112233" keeps the default single strike. When a kind is named twice, the later
    // entry builds on the earlier one.
    KindStyle style = *target;
    style.red = static_cast<std::uint8_t>(hex_digit(colour[0]) * 16 + hex_digit(colour[1]));
    style.green = static_cast<std::uint8_t>(hex_digit(colour[2]) * 16 + hex_digit(colour[3]));
    style.blue = static_cast<std::uint8_t>(hex_digit(colour[4]) * 16 + hex_digit(colour[5]));
    // A line part replaces both default lines, then its pieces add to nothing:
    // "ins=#0000FF:strike" loses the underline, and "plain" leaves no line at all. Pieces may be
    // combined, as in "strike:underline"; for the same line the last one wins.
    if (colon != std::string_view::npos) {
      style.strike = LineKind::none;
      style.underline = LineKind::none;
      std::string_view lines = rest.substr(colon + 1);
      while (true) {
        std::size_t next = lines.find(':');
        // An empty piece matches no name, so a trailing colon is an error, unlike a trailing comma
        // between entries.
        std::string_view piece = trim(lines.substr(0, next));
        if (piece == "plain") {
        } else if (piece == "strike") {
          style.strike = LineKind::single;
        } else if (piece == "double-strike") {
          style.strike = LineKind::dbl;
        } else if (piece == "underline") {
          style.underline = LineKind::single;
        } else if (piece == "double-underline") {
          style.underline = LineKind::dbl;
        } else {
          return std::unexpected("unknown line style '" + std::string(piece) + "'");
        }
        if (next == std::string_view::npos) break;
        lines.remove_prefix(next + 1);
      }
    }
    *target = style;
  }
  return out;
}

const KindStyle& RevisionPalette::of(RevKind kind) const {
  switch (kind) {
    case RevKind::inserted:
      return inserted;
    case RevKind::deleted:
      return deleted;
    case RevKind::moved_to:
      return moved_to;
    case RevKind::moved_from:
      return moved_from;
  }
  // Reached only by a value outside the enum, since every enumerator returns above.
  return inserted;
}

std::expected<RevisionStyle, std::string> RevisionStyle::from_choice(std::string_view choice,
                                                                     const std::optional<std::string>& palette) {
  if (choice == "custom") {
    if (!palette) return std::unexpected(std::string("revisions \"custom\" needs a revision palette"));
    auto parsed = RevisionPalette::parse(*palette);
    if (!parsed) return std::unexpected(parsed.error());
    return RevisionStyle{Kind::custom, *parsed};
  }
  // A palette with any other choice is refused rather than ignored. This comes before the names
  // are compared, so an unknown choice with a palette reports the palette.
  if (palette) return std::unexpected(std::string("a revision palette needs revisions \"custom\""));
  if (choice == "conventional") return RevisionStyle{Kind::conventional, {}};
  if (choice == "word") return RevisionStyle{Kind::word, {}};
  return std::unexpected("unknown revisions \"" + std::string(choice) + "\" (conventional, word, custom)");
}

std::optional<RevKind> rev_mark_of(const xmllinq::Dom& dom, xmllinq::NodeId node) {
  if (!dom.is_element(node)) return std::nullopt;
  const xmllinq::XName& n = dom.name_ref(node);
  // The local names alone are not enough: an element called "ins" in another namespace is no
  // revision.
  if (n.ns() != namespaces::W::URI) return std::nullopt;
  std::string_view l = n.local();
  if (l == "ins") return RevKind::inserted;
  if (l == "del") return RevKind::deleted;
  if (l == "moveTo") return RevKind::moved_to;
  if (l == "moveFrom") return RevKind::moved_from;
  return std::nullopt;
}

std::optional<Revision> para_mark_rev(const xmllinq::Dom& dom,
                                      xmllinq::NodeId paragraph) {
  auto ppr = dom.element(paragraph, namespaces::W::p_pr());
  if (!ppr) return std::nullopt;
  auto rpr = dom.element(*ppr, namespaces::W::r_pr());
  if (!rpr) return std::nullopt;
  // Ordinary formatting children give no kind and are passed over. If the mark carries both w:ins
  // and w:del, the one that comes first decides.
  for (xmllinq::NodeId c : dom.children(*rpr)) {
    if (auto kind = rev_mark_of(dom, c)) {
      Revision r;
      r.kind = *kind;
      r.author = std::string(attr_any(dom, c, "author").value_or(""));
      return r;
    }
  }
  return std::nullopt;
}

const RevisionStyle& current_revision_style() { return REVISION_STYLE; }

RevisionStyleScope::RevisionStyleScope(RevisionStyle style)
    : saved_(REVISION_STYLE) {
  // The initialiser has already saved the previous style. Nested scopes must end in reverse order
  // for each to put back the right one.
  REVISION_STYLE = style;
}

RevisionStyleScope::~RevisionStyleScope() { REVISION_STYLE = saved_; }

void apply_rev(RunStyle& style, RevKind kind, Rgb color) {
  const RevisionStyle& current = current_revision_style();
  if (current.kind != RevisionStyle::Kind::word) {
    // The conventional marks and a caller's palette set every line both
    // ways: a run's own underline gives way to the mark's.
    static const RevisionPalette CONVENTIONAL{};
    const KindStyle& k = (current.kind == RevisionStyle::Kind::custom ? current.palette : CONVENTIONAL).of(kind);
    style.color = rgb_of(k);
    style.color_auto = false;
    style.strike = k.strike != LineKind::none;
    // A double line sets both flags, so code that tests only strike still sees a line; the same
    // holds for the underline below.
    style.double_strike = k.strike == LineKind::dbl;
    style.underline = k.underline != LineKind::none;
    style.underline_double = k.underline == LineKind::dbl;
    style.underline_wavy = false;
    return;
  }
  // Word's marks add their line to the run's own, in the author's colour.
  style.color = color;
  style.color_auto = false;
  // These cases only switch a line on, so a run's own double strike or wavy underline stays as it
  // was.
  switch (kind) {
    case RevKind::inserted:
    case RevKind::moved_to:
      style.underline = true;
      break;
    case RevKind::deleted:
    case RevKind::moved_from:
      style.strike = true;
      break;
  }
}

Rgb AuthorColors::color(std::string_view author) {
  // An empty name is filed under a key of one zero byte. The explicit length matters: built from
  // the literal alone, the view would be empty.
  const std::string_view key = author.empty() ? std::string_view("\0", 1) : author;
  auto it = index_.find(key);
  // The map's size before the insertion is the new author's number. The first author gets 0; the
  // 21st gets 20, and 20 % 20 leads back to the first palette entry.
  if (it == index_.end()) it = index_.emplace(std::string(key), index_.size()).first;
  return Rgb::from_hex(PALETTE[it->second % 20]);
}

}  // namespace convert
