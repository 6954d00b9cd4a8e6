// markdown::package: the package helpers of the Markdown writer that other
// subsystems share to add parts and fresh ids to existing documents.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "markdown/markdown.h"
#include "markdown/xml.h"
#include "opc/package.h"

namespace markdown::package {

// The media parts one package run has written: per picture index the part
// name, and every name taken.
struct Media {
  std::vector<std::optional<std::string>> names;
  std::set<std::string> used;
};

// The whole package of a read Markdown document, built on the skeleton or
// on the options' reference document (admitted and translated from Strict
// first), as saved bytes.
std::expected<std::string, MarkdownError> assemble(const xml::Document& document, const DocxOptions& options);

// The existing part that the first non-external relationship of part whose
// type ends with the suffix names, if any.
std::optional<std::string> related(const opc::PartFs& package, std::string_view part, std::string_view suffix);

// "{folder of part}/{name}", or the name alone when part has no folder.
std::string sibling(std::string_view part, std::string_view name);

// A name beside part that the package does not hold: the file name first,
// then stem2.ext, stem3.ext and so on (a file without "." has extension xml).
std::string free_sibling(const opc::PartFs& package, std::string_view part, std::string_view file);

// The numbering part of the main part, created empty beside it (under a
// name no part holds) with its relationship and content type when it has none.
std::string numbering_part(opc::PartFs& package, std::string_view main);

// The styles and footnotes parts of the main part, created beside it with
// their relationship, content type and initial content when it has none.
std::string styles_part(opc::PartFs& package, std::string_view main);
std::string ensure_footnotes_part(opc::PartFs& package, std::string_view main);

// Removes the main part's relationships of kinds that belong to an old body
// (pictures, comments, hyperlinks and the like) and the parts they target.
void prune(opc::PartFs& package, std::string_view main);

// The largest wp:docPr id of the package's XML parts; 0 when none is in
// 1 to 2^32 - 1.
std::uint32_t max_drawing_id(const opc::PartFs& package);

// The width in twips of the text column of section properties: page width
// less left and right margins, at least 1440.
std::uint32_t text_width(std::string_view sect_pr);

// The largest value, read as a signed 64-bit decimal, of the attribute on the
// start tags "<{element} ..." of the text (double-quoted values only).
std::optional<std::int64_t> max_attribute(std::string_view xml, std::string_view element, std::string_view attribute);

}  // namespace markdown::package
