// Whole-document accept and reject of every tracked revision, DOCX bytes in
// and out, and the admission step the comparison and the change list share.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "admission/admit.h"
// The package comparison and the revision list, beside the whole-document
// operations that share their admission.
#include "document_comparer/compare.h"
#include "opc/package.h"

namespace document_comparer {

// Nothing when the bytes pass admission under the limits; otherwise the I/O
// error whose text is the refusal's code, ": ", "{label} document: " and the
// refusal's own message. XML parts are read faithfully (admission::XmlRule):
// what the lenient reader would change or drop is refused.
std::expected<void, opc::PackageError> admit_input(std::string_view label, std::string_view bytes,
                                                   const admission::InputLimits& limits);
// The same admission keeping the report, with the inflated XML entries that
// opc::PartFs::open takes instead of inflating them again (and with watched,
// the entries holding no element of those local names).
std::expected<admission::Admitted, opc::PackageError> admit_input_keeping(
    std::string_view label, std::string_view bytes, const admission::InputLimits& limits,
    const xmllinq::parse::LocalNames* watched = nullptr);
// The same leaving the faithful reading of the main part to the caller
// (admission::admit_keeping_deferring_main; see settle_deferred).
std::expected<admission::Admitted, opc::PackageError> admit_input_deferring_main(
    std::string_view label, std::string_view bytes, const admission::InputLimits& limits,
    const xmllinq::parse::LocalNames* watched);
// The reading admission left to the caller for report.deferred, labelled as
// the admission's refusals are, made on entry_bytes (the entry's bytes as
// inflated) or else on the entry read again from the package bytes; nothing
// when none is left. Afterwards none is.
std::expected<void, opc::PackageError> settle_deferred(std::string_view label, std::string_view package_bytes,
                                                       admission::Admitted& report,
                                                       const admission::InputLimits& limits,
                                                       std::optional<std::string_view> entry_bytes = std::nullopt);

// Every tracked revision of the package accepted (input admitted as "input"
// under the comparison budgets; a Strict package translated to Transitional
// first; bookmark and comment ids renumbered).
// Errors of admission, opening and saving are returned; a broken internal
// invariant of the acceptance steps throws util::stop::InternalStop.
std::expected<std::string, opc::PackageError> accept_revisions(std::string_view docx);

// Every tracked revision of the package rejected, under the same admission
// and renumbering as accept_revisions.
std::expected<std::string, opc::PackageError> reject_revisions(std::string_view docx);

// The same as accept_revisions with every revision accepted but the
// existing revisions of a comparison input, without admission and without
// renumbering ids.
std::expected<std::string, opc::PackageError> accept_source_revisions(std::string_view docx);
// The same for a package already open (taken, since resolving changes it).
std::expected<std::string, opc::PackageError> accept_source_revisions(opc::PartFs package);

}  // namespace document_comparer
