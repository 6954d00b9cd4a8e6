// markdown::package: the package helpers of the Markdown writer that other
// subsystems share to add parts and fresh ids to existing documents.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "opc/package.h"

namespace markdown::package {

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

// The largest value, read as a signed 64-bit decimal, of the attribute on the
// start tags "<{element} ..." of the text (double-quoted values only).
std::optional<std::int64_t> max_attribute(std::string_view xml, std::string_view element, std::string_view attribute);

}  // namespace markdown::package
