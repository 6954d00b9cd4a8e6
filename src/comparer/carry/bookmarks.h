// comparer bookmarks: the bookmarks of both inputs carried into the redline:
// the redline's own settled (go-back bookmark dropped, fresh ids by pair),
// then every bookmark of the revised input and every one of the original
// that the redline lacks re-created by name in that side's view.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "comparer/carry/comments.h"
#include "opc/package.h"
#include "xmllinq/dom.h"

namespace comparer::bookmarks {

using Side = std::pair<const opc::PartFs*, std::string_view>;

// One bookmark of a source story, start and end together.
struct Marker {
  std::string name;
  std::optional<std::pair<std::string, std::string>> columns;  // colFirst, colLast
  std::size_t start = 0;
  std::size_t end = 0;
  bool at_paragraph_start = false;
  bool in_sdt = false;
  // For a start at the start of a paragraph of no text: how many other
  // paragraphs of no text began between the last text and its own
  // (paragraphs inside paragraphs not counted), so that a start before a
  // picture or in an empty paragraph stays in its paragraph.
  std::optional<std::size_t> lead = std::nullopt;
  bool operator==(const Marker&) const = default;
};

// A source story's text (w:t text, no paragraph marks) and its bookmarks by
// start ("_GoBack", unnamed and repeated names left out).
struct Extracted {
  std::u32string text;
  std::vector<Marker> markers;
  bool operator==(const Extracted&) const = default;
};

// The bookmarks of the part's story (its w:body, or the root without one);
// empty without the part or its root.
Extracted extract(const opc::PartFs& package, std::string_view part);

// The same of a part's XML text (well-formed UTF-8, as part_string gives
// it): read in one pass over the text when it keeps to the markup that pass
// reads exactly as the parser does, else from the parsed tree.
Extracted extract_xml(std::string_view xml);
// The one pass alone: nothing when the text holds anything it leaves to the
// parser (a DOCTYPE, an unterminated construct, a tag or name written in any
// but the plain form, end tags that do not match, ...).
std::optional<Extracted> scan_xml(std::string_view xml);
// The parsed tree's reading alone.
Extracted parse_xml(std::string_view xml);

// A story's bookmarks with its text kept as UTF-8 (the markers' offsets
// count scalars), cheaper to hold while other work goes on. A story without
// markers keeps no text: a side's text only places its own markers.
struct Reading {
  std::string text;
  std::vector<Marker> markers;
  // What extract gives (the text of a story without markers aside).
  Extracted extracted() const;
};

// Whether a parse of the bytes can hold a w:bookmarkStart: false only when
// they hold no "bookmarkStart" and no character the parser drops (a C0
// control other than tab, line feed and carriage return, U+FFFE, U+FFFF)
// that could join one.
bool may_hold_bookmark_start(std::string_view bytes);

// The reading of the story of a parsed part under its root element, as
// extract reads it from the part's text; nothing when a text of the tree
// is not whole UTF-8 (the part's text is then read instead).
std::optional<Reading> read_tree(const xmllinq::Dom& dom, xmllinq::NodeId root);
// The same, empty when the part's bytes cannot hold a bookmark start.
std::optional<Reading> read_tree_if_marked(const opc::PartFs& package, std::string_view part,
                                           const xmllinq::Dom& dom, xmllinq::NodeId root);

// Fresh bookmark ids: counted up from next while that fits 32 bits, then the
// smallest values no element of the stories uses.
struct IdCounter {
  std::uint64_t next = 1;
  std::set<std::uint32_t> used;  // every readable w:id of the stories
  std::uint32_t low = 0;         // where the search for unused values goes on
  std::uint32_t take();
};

// What settling leaves: the bookmark names present and the id counter.
struct Settled {
  std::set<std::string> present;
  IdCounter ids;
};

// The redline's bookmarks below root settled: the "_GoBack" pair removed
// (a bookmark sharing its id stays), every other start and its end given a
// fresh id of their own above every w:id of the story (and of the stories
// settled before, counted in `after`).
Settled settle_present_bookmarks(xmllinq::Dom& dom, xmllinq::NodeId root);
Settled settle_present_bookmarks(xmllinq::Dom& dom, xmllinq::NodeId root, Settled after);

// The markers, in order, whose name is in neither set.
std::vector<Marker> name_filter(const std::vector<Marker>& markers, const std::set<std::string>& a,
                                const std::set<std::string>& b);

// Places the markers (source order) in the side's view of the story under
// root, each with an id taken from the counter; a marker the text around it
// cannot place is put collapsed at its proportional estimate.
void inject_side(xmllinq::Dom& dom, xmllinq::NodeId root, const std::u32string& source,
                 const std::vector<Marker>& markers, bool revised, std::string_view author, IdCounter& ids);
// inject_side with the source text as written (UTF-8), its scalar values
// made only where the side reads otherwise. nodes, when given, are what
// comments::segment_nodes gives for the story as it stands.
void inject_side_read(xmllinq::Dom& dom, xmllinq::NodeId root, std::string_view source,
                      const std::vector<Marker>& markers, bool revised, std::string_view author, IdCounter& ids,
                      const std::vector<xmllinq::NodeId>* nodes = nullptr);

// The offset of the source point in the side text, found by its context
// searched outward from estimate; nothing when no context is found.
std::optional<std::size_t> map_point(std::u32string_view source, std::u32string_view side, std::size_t offset,
                                     std::size_t estimate, bool prefer_after);

// The w:sdt ancestor of node farthest from it.
std::optional<xmllinq::NodeId> outermost_sdt(const xmllinq::Dom& dom, xmllinq::NodeId node);
// The nearest w:p ancestor of node.
std::optional<xmllinq::NodeId> paragraph_of(const xmllinq::Dom& dom, xmllinq::NodeId node);

// The main stories' readings when made before (from trees their parts'
// texts parse to); a side without one reads its part.
struct MainReadings {
  std::optional<Reading> original;
  std::optional<Reading> modified;
};

// Carries the bookmarks of both sources into the main story under root and
// into each note story.
void carry_bookmarks(xmllinq::Dom& dom, xmllinq::NodeId story, Side original, Side modified,
                     std::string_view author, std::span<const comments::NoteStory> notes = {},
                     const MainReadings& main = {});

}  // namespace comparer::bookmarks
