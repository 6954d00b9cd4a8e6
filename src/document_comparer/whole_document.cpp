/*
 * Admits DOCX bytes under resource limits and resolves the tracked revisions of a whole package
 * into new DOCX bytes. The admission entry points differ in what their report keeps and in whether
 * the main part's reading is left for later, and they word a refusal alike, naming the document.
 * Accepting or rejecting a caller's document runs one path: admit, translate a Strict package,
 * open, check the main part, resolve, zip. The source variants start at the opening, without
 * admission, translation or the main-part checks. A deferred reading is finished by a separate
 * call on the same report.
 */
#include "document_comparer/whole_document.h"

#include <utility>

#include "document_comparer/inputs.h"
#include "revision_processor/comments.h"
#include "revision_processor/resolve.h"
#include "strict_translation.h"
#include "xmllinq/dom.h"

namespace document_comparer {

namespace {

// The admission's report, or its refusal as admit_input words it.
// A refusal as the admission of the document of that label reports it.
opc::PackageError labelled(std::string_view label, const admission::AdmissionError& refusal) {
  // The label goes into the message and the kind stays as it was, so display() still words the
  // error by kind; label "input" turns the message "m" into "input document: m".
  const admission::AdmissionError relabelled{refusal.kind, std::string(label) + " document: " + refusal.message};
  return opc::PackageError{opc::PackageError::Kind::Io, relabelled.display()};
}

// watched reaches admission only together with keep; the plain check ignores it.
std::expected<admission::Admitted, opc::PackageError> admitted(std::string_view label, std::string_view bytes,
                                                               const admission::InputLimits& limits,
                                                               bool keep = false,
                                                               const xmllinq::parse::LocalNames* watched = nullptr) {
  const auto rule = admission::XmlRule::Faithful;
  auto report = keep ? admission::admit_keeping(bytes, limits, rule, watched) : admission::admit(bytes, limits, rule);
  if (report) return std::move(*report);
  return std::unexpected(labelled(label, report.error()));
}

}  // namespace

std::expected<void, opc::PackageError> admit_input(std::string_view label, std::string_view bytes,
                                                   const admission::InputLimits& limits) {
  // The report is dropped here, so a caller that wants the inflated entries has to use the keeping
  // variant.
  if (auto ok = admitted(label, bytes, limits); !ok) return std::unexpected(ok.error());
  return {};
}

std::expected<admission::Admitted, opc::PackageError> admit_input_keeping(std::string_view label, std::string_view bytes,
                                                                         const admission::InputLimits& limits,
                                                                         const xmllinq::parse::LocalNames* watched) {
  return admitted(label, bytes, limits, true, watched);
}

// A successful report can still name an entry in deferred, so admission is complete only once
// settle_deferred has returned without an error.
std::expected<admission::Admitted, opc::PackageError> admit_input_deferring_main(
    std::string_view label, std::string_view bytes, const admission::InputLimits& limits,
    const xmllinq::parse::LocalNames* watched) {
  auto report = admission::admit_keeping_deferring_main(bytes, limits, watched);
  if (report) return std::move(*report);
  return std::unexpected(labelled(label, report.error()));
}

std::expected<void, opc::PackageError> settle_deferred(std::string_view label, std::string_view package_bytes,
                                                       admission::Admitted& report,
                                                       const admission::InputLimits& limits,
                                                       std::optional<std::string_view> entry_bytes) {
  if (report.deferred.empty()) return {};
  // The name is taken and the field cleared before the check runs. A second call therefore returns
  // success at once, even after a first one that failed, so the first result is the one to act on.
  // The explicit clear is needed because a moved-from string has no guaranteed content.
  const std::string name = std::move(report.deferred);
  report.deferred.clear();
  const auto checked = entry_bytes ? admission::check_deferred(name, *entry_bytes, limits)
                                   : admission::check_deferred_entry(package_bytes, name, limits);
  if (!checked) return std::unexpected(labelled(label, checked.error()));
  return {};
}

namespace {

std::expected<std::string, opc::PackageError> resolve_all(std::string_view docx, bool reject) {
  const admission::InputLimits limits = admission::InputLimits::comparison();
  auto report = admitted("input", docx, limits, true);
  if (!report) return std::unexpected(report.error());
  // A Strict package is resolved in its Transitional form: its revision
  // markup is not in the namespace the resolution settles. A package that
  // never names a Strict namespace is its own Transitional form.
  std::string translated;
  // A view, not a copy: translated is declared outside the branch below so that it outlives this
  // view when the package is opened from it.
  std::string_view bytes = docx;
  if (report->names_strict) {
    translated =
        strict_translation::strict_to_transitional_docx_within(docx, limits.max_part_bytes, limits.max_uncompressed_bytes);
    bytes = translated;
  }
  // The admitted entries are handed on unless the package was translated.
  auto package = report->names_strict ? opc::PartFs::open(bytes) : opc::PartFs::open(bytes, std::move(report->inflated));
  if (!package) return std::unexpected(package.error());
  // A main part the comparison refuses (missing, or no root element, as
  // after an undefined entity ahead of it) is refused here too, rather than
  // handed back unresolved.
  const std::string main = main_part_name(*package);
  // Tested apart from the parse below, so that a missing part and a part without a root element
  // give different messages.
  if (!package->part_bytes(main))
    return std::unexpected(opc::PackageError{opc::PackageError::Kind::PartNotFound, "input main document missing: " + main});
  auto tree = revision_processor::comments::Parsed::load(*package, main);
  if (!tree)
    return std::unexpected(
        opc::PackageError{opc::PackageError::Kind::PartNotFound, "input main document has no root element: " + main});
  if (auto refused = revision_processor::revision_mark_root(*package))
    return std::unexpected(opc::PackageError{opc::PackageError::Kind::Xml, *refused});
  // The tree parsed for the root check is handed over, which spares a second parse of the main
  // part. The true before it asks for the renumbering of ids that the source variant turns off.
  revision_processor::resolve(*package, reject, std::nullopt, true, std::move(*tree));
  return package->to_zip();
}

}  // namespace

std::expected<std::string, opc::PackageError> accept_revisions(std::string_view docx) {
  return resolve_all(docx, false);
}

std::expected<std::string, opc::PackageError> reject_revisions(std::string_view docx) {
  return resolve_all(docx, true);
}

std::expected<std::string, opc::PackageError> accept_source_revisions(std::string_view docx) {
  auto package = opc::PartFs::open(docx);
  if (!package) return std::unexpected(package.error());
  return accept_source_revisions(std::move(*package));
}

std::expected<std::string, opc::PackageError> accept_source_revisions(opc::PartFs package) {
  // Refusal comes before resolve, so a refused package is never partly resolved.
  if (auto refused = revision_processor::revision_mark_root(package))
    return std::unexpected(opc::PackageError{opc::PackageError::Kind::Xml, *refused});
  revision_processor::resolve(package, false, std::nullopt, false);
  return package.to_zip();
}

}  // namespace document_comparer
