// debug: a Word package read entry by entry for diagnostics, the findings
// store every check records into, and the small helpers the checks share.
//
// The package is taken straight from the ZIP bytes (no package model), so the
// checks see exactly what the archive holds. Element and attribute names are
// matched by exact local name; namespaces play no part.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "xmllinq/dom.h"

namespace debug {

using xmllinq::Dom;
using xmllinq::NodeId;

// One archive entry: its name as stored and its whole uncompressed content.
struct Entry {
  std::string name;
  std::string data;
};

// One XML entry parsed into a document of its own.
struct ParsedPart {
  std::string name;
  Dom dom;
  NodeId root;
};

// Findings by lower-case kebab code (byte-wise order); each example is
// (part name or "package", text), kept in the order added, never merged.
struct Findings {
  std::map<std::string, std::vector<std::pair<std::string, std::string>>, std::less<>> by_code;

  // Appends the example (part, text) under code.
  void add(std::string_view code, std::string_view part, std::string text);
  // The number of examples of code (0 when absent).
  std::size_t count(std::string_view code) const;
};

// Every entry of a ZIP archive, in central-directory order, nothing skipped.
struct Package {
  std::vector<Entry> entries;

  // Reads every entry. Errors: "not a zip: {}", "zip entry {}: {}" (index from
  // 0) and "{}: {}" (entry name, read error). No limits of its own: callers
  // admit the input first.
  static std::expected<Package, std::string> open(std::string_view bytes);

  // Decodes and parses the .xml and .rels entries (names containing
  // part_filter when given), in archive order. Undecodable entries give
  // "xml-undecodable", rootless or aborted parses "xml-unparsable"; both are
  // added to findings and left out of the result.
  static std::vector<ParsedPart> xml_parts(const std::vector<Entry>& entries,
                                           const std::optional<std::string>& part_filter, Findings& findings);
};

// The entry's text: UTF-16 after FE FF or FF FE (odd trailing byte dropped),
// UTF-8 after EF BB BF or without a mark; nothing when not strictly decodable.
std::optional<std::string> decode_xml(std::string_view bytes);

// The local name of an element (empty for other node kinds).
std::string_view local(const Dom& dom, NodeId node);

// The value of the node's first attribute with this local name, in stored
// order and any namespace; empty when there is none.
std::string_view attr(const Dom& dom, NodeId node, std::string_view name);

// The local names of the node's five nearest element ancestors, outer to
// inner, then its own, joined with "/".
std::string path(const Dom& dom, NodeId node);

// 'D' inside a deletion, 'I' inside an insertion, '-' otherwise; the walk up
// stops at the node's story (body, hdr, ftr, footnote, endnote, comment,
// txbxContent).
char state(const Dom& dom, NodeId node);

// The text with white space collapsed to single blanks, cut to max characters
// and "…" when longer.
std::string clip(std::string_view text, std::size_t max);

// Whether the local name is one of the story elements that end a walk up.
bool is_story(std::string_view local_name);

}  // namespace debug
