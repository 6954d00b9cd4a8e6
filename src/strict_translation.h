// strict_translation: rewrites a Strict Office Open XML package into a
// Transitional one, package bytes to package bytes, before it is opened.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace strict_translation {

// One (Strict URI, Transitional URI) pair.
using UriPair = std::pair<std::string, std::string>;

// The 25 namespace pairs applied to XML parts and the 79 relationship-type
// pairs applied to relationships parts, longest Strict URI first (equal
// lengths in source order). Built once per process on first use.
std::span<const UriPair> namespace_sorted();
std::span<const UriPair> relationship_sorted();

// The package with every table URI replaced, or an unchanged copy when the
// package is not Strict, is not a readable ZIP, or an entry (part_budget) or
// the whole package (total_budget) inflates past its budget. Only attribute
// values (namespace declarations included) of XML parts and the Type of
// relationships are rewritten, only in parts that are valid UTF-8; text
// content and every other part keep their bytes. Never fails.
std::string strict_to_transitional_docx_within(std::string_view bytes, std::uint64_t part_budget,
                                               std::uint64_t total_budget);

}  // namespace strict_translation
