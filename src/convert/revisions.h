// How the renderer tells and paints tracked changes: revision kinds of
// elements and paragraph marks, the per-render revision style, and author
// colours.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "convert/styles.h"
#include "xmllinq/dom.h"

namespace convert {

// The kinds of tracked change a run or paragraph mark can carry.
enum class RevKind : std::uint8_t { inserted, deleted, moved_to, moved_from };

// One revision: its kind and its w:author (empty when missing).
struct Revision {
  RevKind kind = RevKind::inserted;
  std::string author;
  bool operator==(const Revision&) const = default;
};

// The revision kind of an element by its name (w:ins, w:del, w:moveTo,
// w:moveFrom); nothing for any other node.
std::optional<RevKind> rev_mark_of(const xmllinq::Dom& dom, xmllinq::NodeId node);

// The revision of a paragraph mark: the first child of the paragraph's
// w:pPr/w:rPr that is a revision wrapper, with its author.
std::optional<Revision> para_mark_rev(const xmllinq::Dom& dom,
                                      xmllinq::NodeId paragraph);

// A line drawn through or under revised text.
enum class LineKind : std::uint8_t { none = 0, single = 1, dbl = 2 };

// How one kind of revision is painted: colour, strike-through, underline.
struct KindStyle {
  std::uint8_t red = 0, green = 0, blue = 0;
  LineKind strike = LineKind::none;
  LineKind underline = LineKind::none;
  bool operator==(const KindStyle&) const = default;
};

// The colours and lines of the four kinds of revision; the defaults are the
// conventional marks.
struct RevisionPalette {
  KindStyle deleted{0xFF, 0x00, 0x00, LineKind::single, LineKind::none};
  KindStyle inserted{0x00, 0x00, 0xFF, LineKind::none, LineKind::single};
  KindStyle moved_from{0x00, 0x80, 0x00, LineKind::dbl, LineKind::none};
  KindStyle moved_to{0x00, 0x80, 0x00, LineKind::none, LineKind::dbl};
  bool operator==(const RevisionPalette&) const = default;
  // Reads "kind=#RRGGBB[:lines],..." over the default palette; the first
  // malformed entry gives its error text.
  static std::expected<RevisionPalette, std::string> parse(std::string_view text);
  // The style of a kind of revision.
  const KindStyle& of(RevKind kind) const;
};

// How tracked changes are painted in a render: conventional marks, each
// author in a colour of their own, or a caller's palette.
struct RevisionStyle {
  enum class Kind : std::uint8_t { conventional, word, custom };
  Kind kind = Kind::conventional;
  RevisionPalette palette;  // read only by the custom style
  bool operator==(const RevisionStyle&) const = default;
  // The style of the `revisions` choice ("conventional", "word", "custom",
  // compared exactly) and the optional palette text, or the error text.
  static std::expected<RevisionStyle, std::string> from_choice(
      std::string_view choice, const std::optional<std::string>& palette);
};

// The revision style of the render on this thread (conventional until a
// render installs one with RevisionStyleScope).
const RevisionStyle& current_revision_style();

// Installs a revision style for this thread for its lifetime.
class RevisionStyleScope {
 public:
  explicit RevisionStyleScope(RevisionStyle style);
  ~RevisionStyleScope();
  RevisionStyleScope(const RevisionStyleScope&) = delete;
  RevisionStyleScope& operator=(const RevisionStyleScope&) = delete;

 private:
  RevisionStyle saved_;
};

// Gives a run style the look of a revision of that kind (insertions
// underlined, deletions struck through). Under the "word" style the mark's
// line joins the run's own, in the given author colour, and moves look like
// insertions and deletions; the conventional marks and a caller's palette
// take their own colour and replace the run's lines (moves doubled).
void apply_rev(RunStyle& style, RevKind kind, Rgb color);

// Colours of revision authors: numbered in order of first appearance in a
// render, taking colours from a fixed 20-entry palette, cycling; every empty
// name shares one colour.
class AuthorColors {
 public:
  // The palette (RRGGBB).
  static const std::uint32_t PALETTE[20];
  // The colour of an author (any text), numbering it on first sight.
  Rgb color(std::string_view author);

 private:
  std::map<std::string, std::size_t, std::less<>> index_;
};

}  // namespace convert
