// How the renderer tells and paints tracked changes: revision kinds of
// elements and paragraph marks, the per-render revision style, and author
// colours.
#pragma once

#include <cstdint>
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

// How tracked changes are painted in a render.
enum class RevisionStyle : std::uint8_t { conventional, word, custom };

// The revision style of the render on this thread (conventional until a
// render installs one with RevisionStyleScope).
RevisionStyle current_revision_style();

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

// Gives a run style the look of a revision of that kind in a colour
// (insertions underlined, deletions struck through; under the "word" style
// moves look like insertions and deletions, otherwise they are doubled).
void apply_rev(RunStyle& style, RevKind kind, std::uint32_t color);

// Colours of revision authors: numbered in order of first appearance in a
// render, taking colours from a fixed 20-entry palette, cycling.
class AuthorColors {
 public:
  // The palette (RGB).
  static const std::uint32_t PALETTE[20];
  // The colour of an author (any text), numbering it on first sight.
  std::uint32_t color(std::string_view author);

 private:
  std::map<std::string, std::size_t, std::less<>> index_;
};

}  // namespace convert
