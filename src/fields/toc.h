// fields tables of contents: the TOC fields of the main story rebuilt from
// its headings, each heading bookmarked with a "_Toc" name and listed as an
// entry paragraph with a dot-leader tab and a PAGEREF to its bookmark.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fields/scan.h"
#include "xmllinq/dom.h"

namespace fields {

// The text written in place of the entries of a table without headings.
inline constexpr std::string_view NO_ENTRIES = "No table of contents entries found.";

// One heading found for a table of contents.
struct Heading {
  std::string text;
  xmllinq::NodeId paragraph;
  std::uint8_t level = 1;
};

// One entry handed to the writer.
struct TocEntry {
  std::string text;
  std::uint8_t level = 1;
  std::string anchor;
  bool operator==(const TocEntry&) const = default;
};

// Hands out new "_Toc" bookmark names and ids for one field update.
struct BookmarkNamer {
  std::set<std::string, std::less<>> names;
  std::uint64_t next_id = 0;
  std::uint64_t next_number = 100'000'001;
  // Seeded from the bookmarks of the body: ids above the highest readable
  // w:id, names apart from those in use.
  static BookmarkNamer make(const xmllinq::Dom& dom, xmllinq::NodeId body);
  // The next unused name "_Toc{n}", recorded as used.
  std::string new_name();
};

// What the rebuild did: the old result text of every rebuilt table, keyed
// by its begin fldChar, and the highest entry level written (if any).
struct Tocs {
  std::map<xmllinq::NodeId, std::string> old_texts;
  std::optional<std::uint8_t> max_level;
};

// The paragraph styles of a styles part: style id to lower-cased name.
std::map<std::string, std::string, std::less<>> style_names(const xmllinq::Dom& dom, xmllinq::NodeId styles_root);

// The headings among the paragraphs whose level (by style, or by the
// paragraph's own outline level when use_outline) lies in [min, max].
std::vector<Heading> headings(const xmllinq::Dom& dom, const std::vector<xmllinq::NodeId>& paragraphs,
                              const std::map<std::string, std::string, std::less<>>& names, bool use_outline,
                              std::uint8_t min_level, std::uint8_t max_level);

// The w:name of every w:bookmarkStart under root, in document order.
std::vector<std::string> bookmark_names(const xmllinq::Dom& dom, xmllinq::NodeId root);

// The text column width of the body's final section in twips, at least 720.
std::int64_t text_width(const xmllinq::Dom& dom, xmllinq::NodeId body);

// Replaces the result of one TOC field by entry paragraphs (or the
// NO_ENTRIES text); false, with the tree unchanged, for a field shape it
// does not support.
bool write_toc(xmllinq::Dom& dom, const Field& field, const std::vector<TocEntry>& entries, bool hyperlinks,
               std::int64_t tab_position);

// Rebuilds every supported top-level complex TOC field of the body (its
// fields as collect_fields lists them) in document order.
Tocs rebuild_tocs(xmllinq::Dom& dom, xmllinq::NodeId body, const std::vector<Field>& fields,
                  const std::map<std::string, std::string, std::less<>>& names);

}  // namespace fields
