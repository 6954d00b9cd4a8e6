/*
 * Turns a Strict OOXML package into a Transitional one by replacing URIs inside attribute values.
 * Two tables of URI pairs are built on first use, one for namespaces and one for relationship
 * types, both sorted longest first. The entry function reads the zip entries within size budgets,
 * passes XML through translate_attributes, which calls replace_all on single values, and writes a
 * new archive if something changed. Each failure on the way returns the input bytes as they came,
 * so a caller cannot tell a failure from a package that needed no change.
 */
#include "strict_translation.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <vector>

#include "opc/xml_pull.h"
#include "zip/reader.h"
#include "zip/writer.h"

namespace strict_translation {
namespace {

constexpr std::string_view STRICT = "http://purl.oclc.org";
constexpr std::string_view TRANSITIONAL = "http://schemas.openxmlformats.org";
// The base of the two description namespaces.
constexpr std::string_view DESCRIPTIONS = "http://schemas.openxmlformats.org";
// Part of every Strict URI in both tables, so text without it can be skipped before any table is
// walked.
constexpr std::string_view STRICT_ROOT = "purl.oclc.org/ooxml";

enum class Base { Transitional, Descriptions };

// One namespace pair without its hosts; namespace_table puts STRICT before the first path and the
// string chosen by base before the second.
struct NamespaceRow {
  std::string_view strict_path;
  Base base;
  std::string_view transitional_path;
};

// Paths are listed in full because the two forms differ by more than the year: extendedProperties,
// for example, becomes extended-properties.
constexpr std::array<NamespaceRow, 25> NAMESPACE_SOURCE = {{
    {"/ooxml/officeDocument/relationships/customXml", Base::Transitional, "/officeDocument/2006/customXml"},
    {"/ooxml/officeDocument/customXmlDataProps", Base::Transitional, "/officeDocument/2006/customXmlDataProps"},
    {"/ooxml/officeDocument/extendedProperties", Base::Transitional, "/officeDocument/2006/extended-properties"},
    {"/ooxml/drawingml/wordprocessingDrawing", Base::Transitional, "/drawingml/2006/wordprocessingDrawing"},
    {"/ooxml/officeDocument/customProperties", Base::Transitional, "/officeDocument/2006/custom-properties"},
    {"/ooxml/officeDocument/docPropsVTypes", Base::Transitional, "/officeDocument/2006/docPropsVTypes"},
    {"/ooxml/drawingml/spreadsheetDrawing", Base::Transitional, "/drawingml/2006/spreadsheetDrawing"},
    {"/ooxml/officeDocument/relationships", Base::Transitional, "/officeDocument/2006/relationships"},
    {"/ooxml/officeDocument/bibliography", Base::Transitional, "/officeDocument/2006/bibliography"},
    {"/ooxml/officeDocument/sharedTypes", Base::Transitional, "/officeDocument/2006/sharedTypes"},
    {"/ooxml/officeDocument/customXml", Base::Transitional, "/officeDocument/2006/customXml"},
    {"/ooxml/drawingml/compatibility", Base::Transitional, "/drawingml/2006/compatibility"},
    {"/ooxml/drawingml/chartDrawing", Base::Transitional, "/drawingml/2006/chartDrawing"},
    {"/ooxml/drawingml/lockedCanvas", Base::Transitional, "/drawingml/2006/lockedCanvas"},
    {"/ooxml/wordprocessingml/main", Base::Transitional, "/wordprocessingml/2006/main"},
    {"/ooxml/officeDocument/math", Base::Transitional, "/officeDocument/2006/math"},
    {"/ooxml/presentationml/main", Base::Transitional, "/presentationml/2006/main"},
    {"/ooxml/schemaLibrary/main", Base::Transitional, "/schemaLibrary/2006/main"},
    {"/ooxml/spreadsheetml/main", Base::Transitional, "/spreadsheetml/2006/main"},
    {"/ooxml/descriptions/base", Base::Descriptions, "/description/base"},
    {"/ooxml/descriptions/full", Base::Descriptions, "/description/full"},
    {"/ooxml/drawingml/diagram", Base::Transitional, "/drawingml/2006/diagram"},
    {"/ooxml/drawingml/picture", Base::Transitional, "/drawingml/2006/picture"},
    {"/ooxml/drawingml/chart", Base::Transitional, "/drawingml/2006/chart"},
    {"/ooxml/drawingml/main", Base::Transitional, "/drawingml/2006/main"},
}};

// The last part of the relationship type URIs. The size must equal the number of names: a missing
// one would leave an empty name at the end, and that would become a row matching the bare prefix
// of all the others.
constexpr std::array<std::string_view, 79> RELATIONSHIP_NAMES = {
    "mailMergeRecipientData", "mailMergeHeaderSource", "pivotCacheDefinition", "volatileDependencies",
    "extendedProperties", "metadata/thumbnail", "diagramQuickStyle", "pivotCacheRecords", "attachedTemplate",
    "externalLinkPath", "glossaryDocument", "tableSingleCells", "customProperties", "chartUserShapes",
    "mailMergeSource", "printerSettings", "revisionHeaders", "slideUpdateInfo", "commentAuthors", "customProperty",
    "customXmlProps", "officeDocument", "slideUpdateUrl", "diagramColors", "diagramLayout", "handoutMaster",
    "htmlPubSaveAs", "sharedStrings", "sheetMetadata", "themeOverride", "externalLink", "connections", "diagramData",
    "dialogsheet", "notesMaster", "revisionLog", "slideLayout", "slideMaster", "subDocument", "tableStyles",
    "webSettings", "chartsheet", "notesSlide", "pivotTable", "queryTable", "calcChain", "customXml", "fontTable",
    "footnotes", "hyperlink", "numbering", "oleObject", "presProps", "transform", "usernames", "viewProps",
    "worksheet", "comments", "endnotes", "settings", "aFChunk", "control", "drawing", "package", "xmlMaps", "footer",
    "header", "styles", "audio", "chart", "frame", "image", "movie", "slide", "table", "theme", "video", "font",
    "tags",
};

// Longest first matters because replacement works on substrings. If
// ".../officeDocument/relationships" ran before ".../officeDocument/relationships/customXml", the
// latter would end as ".../officeDocument/2006/relationships/customXml" instead of
// ".../officeDocument/2006/customXml". The stable sort keeps table order among equal lengths.
std::vector<UriPair> sorted(std::vector<UriPair> pairs) {
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const UriPair& a, const UriPair& b) { return a.first.size() > b.first.size(); });
  return pairs;
}

const std::vector<UriPair>& namespace_table() {
  // Built once, at the first call, and kept until the program ends, so spans over it stay valid.
  static const std::vector<UriPair> table = [] {
    std::vector<UriPair> pairs;
    for (const NamespaceRow& r : NAMESPACE_SOURCE) {
      const std::string_view base = r.base == Base::Transitional ? TRANSITIONAL : DESCRIPTIONS;
      pairs.emplace_back(std::string(STRICT) + std::string(r.strict_path),
                         std::string(base) + std::string(r.transitional_path));
    }
    return sorted(std::move(pairs));
  }();
  return table;
}

const std::vector<UriPair>& relationship_table() {
  static const std::vector<UriPair> table = [] {
    std::vector<UriPair> pairs;
    for (std::string_view name : RELATIONSHIP_NAMES) {
      std::string transitional;
      // Three names break the common pattern: two get a hyphenated form, and the thumbnail moves
      // from officeDocument to the package branch. The rest keep their name, so styles becomes
      // ".../officeDocument/2006/relationships/styles".
      if (name == "customProperties") {
        transitional = std::string(TRANSITIONAL) + "/officeDocument/2006/relationships/custom-properties";
      } else if (name == "extendedProperties") {
        transitional = std::string(TRANSITIONAL) + "/officeDocument/2006/relationships/extended-properties";
      } else if (name == "metadata/thumbnail") {
        transitional = std::string(TRANSITIONAL) + "/package/2006/relationships/metadata/thumbnail";
      } else {
        transitional = std::string(TRANSITIONAL) + "/officeDocument/2006/relationships/" + std::string(name);
      }
      pairs.emplace_back(std::string(STRICT) + "/ooxml/officeDocument/relationships/" + std::string(name),
                         std::move(transitional));
    }
    return sorted(std::move(pairs));
  }();
  return table;
}

// Every Strict URI of the table replaced in order; nothing when none occurs.
std::optional<std::string> replace_all(std::string_view text, std::span<const UriPair> table) {
  if (text.find(STRICT_ROOT) == std::string_view::npos) return std::nullopt;
  std::string current(text);
  bool changed = false;
  // Each row works on the result of the rows before it. That is harmless, as no replacement
  // contains a Strict URI that a later row could match.
  for (const UriPair& p : table) {
    std::size_t hit = current.find(p.first);
    if (hit == std::string::npos) continue;
    std::string next;
    std::size_t at = 0;
    // Copies the gap before a hit, then the replacement, and searches on behind the hit. Offsets
    // refer to the old string, which stays untouched until the row is done.
    while (hit != std::string::npos) {
      next.append(current, at, hit - at);
      next += p.second;
      at = hit + p.first.size();
      hit = current.find(p.first, at);
    }
    next.append(current, at, std::string::npos);
    current = std::move(next);
    changed = true;
  }
  // The root text can occur in a URI that no row knows; that counts as no change.
  if (!changed) return std::nullopt;
  return current;
}

// The part with the table applied to the values of attributes (only the Type
// of Relationship elements when `rels_only_type`), every other byte kept.
// A malformed tail is left as it is.
std::optional<std::string> translate_attributes(std::string_view text, std::span<const UriPair> table,
                                                bool rels_only_type) {
  if (text.find(STRICT_ROOT) == std::string_view::npos) return std::nullopt;
  // A value to replace, as offset and length in the original text, with its new content.
  struct Edit {
    std::size_t at, len;
    std::string with;
  };
  std::vector<Edit> edits;
  opc::xml_pull::Reader reader(text);
  for (;;) {
    auto ev = reader.next();
    // A parse error ends the loop like the end of the text does; edits collected so far are still
    // applied.
    if (!ev || *ev == opc::xml_pull::Event::Eof) break;
    if (*ev != opc::xml_pull::Event::Start && *ev != opc::xml_pull::Event::Empty) continue;
    // The local name is compared, so a prefixed Relationship element is found too.
    if (rels_only_type && opc::xml_pull::local_name(reader.name()) != "Relationship") continue;
    auto walk = reader.attributes();
    for (;;) {
      auto a = walk.next();
      if (!a || !*a) break;
      // Target and the other attributes are passed over, so a link that points to a Strict address
      // keeps it.
      if (rels_only_type && (*a)->name != "Type") continue;
      // Must be a view into text itself, because the edit's offset is the distance between the two
      // data pointers; a decoded copy would make it meaningless.
      const std::string_view value = (*a)->value;
      if (auto replaced = replace_all(value, table))
        edits.push_back({static_cast<std::size_t>(value.data() - text.data()), value.size(), std::move(*replaced)});
    }
  }
  if (edits.empty()) return std::nullopt;
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  // Edits come in document order, so one forward pass is enough. For a value at offset 10 of
  // length 5, bytes up to 9 are copied, the new value is written and copying resumes at 15,
  // whatever the new length.
  for (const Edit& e : edits) {
    out.append(text.substr(at, e.at - at));
    out += e.with;
    at = e.at + e.len;
  }
  out.append(text.substr(at));
  return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  // The size test comes first, as the unsigned subtraction would wrap for a string shorter than
  // the suffix.
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

// The spans point into the static tables, so callers may keep them.
std::span<const UriPair> namespace_sorted() { return namespace_table(); }
std::span<const UriPair> relationship_sorted() { return relationship_table(); }

std::string strict_to_transitional_docx_within(std::string_view bytes, std::uint64_t part_budget,
                                               std::uint64_t total_budget) {
  // Copied up front, as every early return below hands it back.
  const std::string unchanged(bytes);
  auto archive = zip::open(bytes);
  if (!archive) return unchanged;
  // Entries kept for writing; parts that are not XML are only counted now and
  // inflated again should the package need rewriting.
  struct Kept {
    // Points into archive->entries, so that list must stay unmodified until the writing is done.
    const zip::Entry* entry;
    // Empty for an entry that is not XML, which tells the second pass to read it again.
    std::optional<std::string> data;
  };
  std::vector<Kept> kept;
  std::uint64_t total = 0;
  bool changed = false;
  for (const zip::Entry& e : archive->entries) {
    if (!zip::locate(*archive, e)) return unchanged;
    // Folder entries do not count against the budget and are left out of a rewritten package.
    if (ends_with(e.name, "/") || ends_with(e.name, "\\")) continue;
    const std::uint64_t left = total_budget > total ? total_budget - total : 0;
    const std::uint64_t allowance = std::min(part_budget, left);
    // One byte over the allowance lets an oversized entry show itself: with an allowance of 100
    // the cap is 101, and a result of 101 fails the check below. At the maximum there is no room
    // for the extra one, and adding it would wrap to 0. With the budget used up the cap is 1, so
    // empty entries still pass.
    const std::uint64_t cap = allowance == std::numeric_limits<std::uint64_t>::max() ? allowance : allowance + 1;
    const bool rels = ends_with(e.name, ".rels");
    const bool xml = rels || ends_with(e.name, ".xml");
    std::optional<std::string> data;
    std::expected<std::uint64_t, zip::Error> got;
    if (xml) {
      data.emplace();
      got = zip::read(*archive, e, cap, *data);
    } else {
      got = zip::count(*archive, e, cap);
    }
    // Past this check *got is at most what was left, so total stays within total_budget.
    if (!got || *got > allowance) return unchanged;
    total = total > std::numeric_limits<std::uint64_t>::max() - *got ? std::numeric_limits<std::uint64_t>::max()
                                                                      : total + *got;
    // XML in another encoding, such as UTF-16, is kept byte for byte but still counted.
    if (xml && opc::xml_pull::valid_utf8(*data)) {
      // Relationship files need their own table and a limit to Type; in other parts the namespace
      // URIs can stand in any attribute.
      auto translated = rels ? translate_attributes(*data, relationship_table(), true)
                             : translate_attributes(*data, namespace_table(), false);
      if (translated && *translated != *data) {
        data = std::move(*translated);
        changed = true;
      }
    }
    kept.push_back({&e, std::move(data)});
  }
  // Without a translated part the input is returned as it is, which spares a new compression and
  // keeps the bytes identical.
  if (!changed) return unchanged;
  zip::Writer writer(6);
  std::string scratch;
  for (const Kept& k : kept) {
    if (!k.data) {
      // No cap is needed here, since the first pass already measured this entry within its
      // allowance.
      auto got = zip::read(*archive, *k.entry, std::numeric_limits<std::uint64_t>::max(), scratch);
      if (!got) return unchanged;
    }
    // Entries are written in their original order and under their original names.
    if (!writer.add(k.entry->name, k.data ? *k.data : scratch)) return unchanged;
  }
  auto out = writer.finish();
  if (!out) return unchanged;
  return std::move(*out);
}

}  // namespace strict_translation
