// Note parts around a comparison: preparing both inputs' notes before the
// body comparison and adopting the modified document's separator notes.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "document_comparer/style_ids.h"
#include "opc/package.h"
#include "xmllinq/dom.h"
#include "xmllinq/parse.h"

namespace document_comparer {

// The namespace declarations of a created notes part's root.
extern const std::string_view NOTES_PART_NAMESPACES;

// (footnotes part name, endnotes part name) found through the main part's
// relationships, else next to the main part.
std::pair<std::string, std::string> notes_part_names(const opc::PartFs& package);

// Prepares the package's main part and notes for comparison (note ids
// renumbered from base, breaks wrapped in runs, undefined style references
// dropped, unids, empty notes filled, missing notes parts created; charts
// keep their workbook links); the names of the parts it wrote, or the error
// of a note reference without definition. A definition that several
// references name takes one id.
struct Prepared {
  std::vector<std::string> written;
  // One above the last note id given out (the base when none was).
  std::int64_t next_note_id = 0;
  // Given a tree to work in: the document node of the prepared main part
  // there, which reads as the part's new text does.
  std::optional<xmllinq::NodeId> main_document;
  // The main part's text is made only when a reader asks for its bytes
  // (opc::PartFs::defer_part); readers that look for the marks bookmark
  // starts, header and footer references, paragraph ids and Strict
  // namespaces are named by, or for the scripts of its text elements, are
  // told by opc::PartFs::known_of.
  bool main_deferred = false;
};
// Whether the package's comments part (the one the comments carry reads)
// may define a comment.
bool may_define_comments(const opc::PartFs& package);

// Given a judge, the main part is parsed judging its text by the judge's
// depth and tag test (see the judging xmllinq::parse::parse_xdocument),
// and, before anything reads the tree, the judge is told the part's name
// and whether its bytes as they stand were found sound; an error it gives
// is returned at once. It is told nothing when the part is missing.
struct MainJudge {
  std::size_t max_depth = 0;
  xmllinq::parse::TagTest tag_test = nullptr;
  std::function<std::optional<opc::PackageError>(std::string_view part, bool sound)> told;
};
// A package's main part read ahead of its preparation into a tree of its
// own, white space laid out between elements dropped, so that one input's
// main part may be read on another thread while the other input is
// prepared. Read from the package alone; a part repaired as read (not
// UTF-8) or missing is left unread.
struct MainReadAhead;
std::shared_ptr<MainReadAhead> read_main_ahead(const opc::PartFs& package, const MainJudge* judge);

// With defer_main (and a tree), the main part's text may be left to be made
// on first read. With style renames, the main part's style references are
// renamed by them first (and its text is not left to be made). Given the
// ZIP bytes the package was opened from, which must outlive the package and
// its copies and whose main part nothing has changed since, a text left to
// be made is made from them, and the part's bytes as read go at once. Given
// a main part read ahead with the same judge (and a tree), its nodes are
// taken into the tree where the part still holds the bytes read, and stand
// where parsing the part there would have made them; otherwise the part is
// parsed as without it.
std::expected<Prepared, opc::PackageError> pre_process_markup(opc::PartFs& package, std::int64_t note_id_base,
                                                              xmllinq::Dom* tree = nullptr, bool defer_main = false,
                                                              const MainJudge* judge = nullptr,
                                                              const TypedStyleRenames* style_renames = nullptr,
                                                              std::optional<std::string_view> opened_from = std::nullopt,
                                                              MainReadAhead* ahead = nullptr);

// Gives the redline the modified document's separator notes (or its whole
// notes part) when the original's notes part lacks them.
void adopt_b_notes_when_a_lacks_separators(opc::PartFs& redline, const opc::PartFs& original,
                                           const opc::PartFs& modified, std::string_view main_part);

}  // namespace document_comparer
