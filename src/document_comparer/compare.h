// The package comparison: two Word packages in, one redline package out, and
// the revision list of one package.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comparer/produce/revisions.h"
#include "comparer/settings.h"
#include "opc/package.h"

namespace document_comparer {

// The redline of the original and the modified package under the settings
// (author, date, input budgets, note-id base, the Word-like gate), or the
// package layer's error: admission refusals ("{label} document: {}" under the
// refusal's code), missing main parts, roots or bodies, and the comparison's
// refusal of content it does not handle. Same inputs give the same bytes.
std::expected<std::string, opc::PackageError> compare_documents_impl(std::string_view original,
                                                                     std::string_view modified,
                                                                     const comparer::DuzAzizazuvSettings& settings);

// The budget refusals compare_documents_impl would give the pair before
// comparing anything: admission of either input under the settings' limits,
// and the comparison's memory estimate past max_comparison_bytes. Nothing
// when the pair is within them (which does not promise the comparison works).
std::optional<opc::PackageError> refusal_before_comparing(std::string_view original, std::string_view modified,
                                                          const comparer::DuzAzizazuvSettings& settings);

// The tracked revisions of one package: body records in document order, then
// footnotes and endnotes, then format changes; moves recognised.
std::expected<std::vector<comparer::atoms::DuzAzizazuvRevision>, opc::PackageError> get_revisions(
    std::string_view docx, const comparer::DuzAzizazuvSettings& settings);

namespace revision_to_json {

// The text escaped for a JSON string: \" \\ \t \n \r, other controls below
// U+0020 as \u00xx (lower-case hex), everything else copied.
std::string esc(std::string_view text);

// The compact revision-list JSON array of the records.
std::string write(const std::vector<comparer::atoms::DuzAzizazuvRevision>& list);

}  // namespace revision_to_json

}  // namespace document_comparer
