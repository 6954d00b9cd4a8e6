// admission: decides from the raw bytes alone, under five input budgets,
// whether the input is a Word package the engine will work on, and refuses it
// otherwise with a stable code and a message naming the entry, size or limit.
// Nothing is parsed into a tree and the input is never changed.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "admission/input_limit_overrides.h"
#include "xmllinq/local_names.h"
#include "xmllinq/parse.h"
#include "zip/reader.h"

namespace admission {

// The kinds of refusal, in this order.
enum class AdmissionKind { InputLimit, DuplicatePart, UnsupportedPackage, InvalidPackage, InvalidXml, LegacyDocument };

// "INPUT_LIMIT", "DUPLICATE_PART", "UNSUPPORTED_PACKAGE", "INVALID_PACKAGE",
// "INVALID_XML" or "LEGACY_DOC".
std::string_view code(AdmissionKind kind);

// A refusal; displayed as its code, ": " and the message.
struct AdmissionError {
  AdmissionKind kind = AdmissionKind::InvalidPackage;
  std::string message;

  std::string display() const;
  // "AdmissionError { kind: ..., message: \"...\" }".
  std::string debug() const;
  bool operator==(const AdmissionError&) const = default;
};

// The five budgets. Defaults are the admission defaults.
struct InputLimits {
  std::uint64_t max_compressed_bytes = 67'108'864;
  std::uint64_t max_entries = 10'000;
  std::uint64_t max_part_bytes = 67'108'864;
  std::uint64_t max_uncompressed_bytes = 268'435'456;
  std::uint64_t max_xml_depth = 256;

  // The larger budgets of the comparison and whole-document operations.
  static InputLimits comparison() { return {536'870'912, 10'000, 536'870'912, 2'147'483'648ULL, 256}; }
  bool operator==(const InputLimits&) const = default;
};

// The limits with every budget the overrides give replaced.
InputLimits apply_overrides(InputLimits limits, const InputLimitOverrides& overrides);

// What a successful admission reports.
struct Admitted {
  std::string main_part;            // package-relative, no leading slash
  std::uint64_t entry_count = 0;    // entries the reader lists
  std::uint64_t inflated_bytes = 0; // total inflated size of non-directory entries
  // Whether the text of some entry named as XML (".xml", ".rels") holds
  // "purl.oclc.org/ooxml", the root of the Strict namespaces: without it a
  // translation from Strict to Transitional has nothing to change.
  bool names_strict = false;
  // With admit_keeping only: the inflated bytes of the entries named as XML,
  // by central-directory position (others hold nothing), for
  // opc::PartFs::open to take instead of inflating them again.
  std::vector<std::optional<std::string>> inflated;
  // With admit_keeping given names to watch, under the faithful rule: the
  // entries named as XML whose faithful reading met no element of a watched
  // local name, read in their own bytes (not converted from UTF-16), by name.
  std::vector<std::string> unwatched;
  // With admit_keeping asked to defer the main part: that entry, when its
  // faithful reading was left to the caller (see check_deferred); empty
  // otherwise. Its bytes are kept as inflated, and whatever else the
  // admission found, it found after that entry.
  std::string deferred;
};

// How strictly XML entries are read. Lenient: nesting within the depth
// budget and well formed to the pull reader. Faithful: besides, the part must
// pass xmllinq::parse::faithful_xml (valid UTF-8, allowed characters and
// references, one root, unique attributes, bound prefixes), for operations
// that read parts leniently and write them back, where anything else would
// be changed or dropped on the way.
enum class XmlRule { Lenient, Faithful };

// Runs every check in order; the first refusal ends the call.
std::expected<Admitted, AdmissionError> admit(std::string_view bytes, const InputLimits& limits,
                                              XmlRule rule = XmlRule::Lenient);
// The same answer, keeping the inflated XML entries in the report, and
// with watched, the entries that hold no element of those local names.
std::expected<Admitted, AdmissionError> admit_keeping(std::string_view bytes, const InputLimits& limits,
                                                      XmlRule rule = XmlRule::Lenient,
                                                      const xmllinq::parse::LocalNames* watched = nullptr);
// The same, under the faithful rule leaving the faithful reading of the
// entry word/document.xml (when it is UTF-8 as it stands and turns out to
// be the main part) to the caller, who parses it anyway: the report names
// it in deferred. A refusal is the one the full admission gives.
std::expected<Admitted, AdmissionError> admit_keeping_deferring_main(std::string_view bytes, const InputLimits& limits,
                                                                     const xmllinq::parse::LocalNames* watched);

// The reading of a deferred entry as admission makes it, on the entry's
// bytes as inflated (a package opened from the admitted entries holds them
// unchanged); nothing when it passes, else the refusal.
std::expected<void, AdmissionError> check_deferred(std::string_view name, std::string_view entry_bytes,
                                                   const InputLimits& limits);
// The same reading the entry again from the package bytes.
std::expected<void, AdmissionError> check_deferred_entry(std::string_view package_bytes, std::string_view name,
                                                         const InputLimits& limits);
// What a parse judging the deferred entry's text is to judge it by (see
// the judging xmllinq::parse::parse_xdocument): when that parse finds it
// sound, check_deferred passes it.
std::size_t deferred_depth(const InputLimits& limits);
xmllinq::parse::TagTest deferred_tag_test();

// The refusal of compound-file (legacy or encrypted) and RTF input, or nothing.
std::optional<AdmissionError> sniff(std::string_view bytes);

// The main part's name from the kept "_rels/.rels" and "[Content_Types].xml"
// bytes (either may be missing), or the refusal. A relationship target is
// resolved from the package root, so ./word/document.xml names word/document.xml.
std::expected<std::string, AdmissionError> main_part(const zip::Archive& archive,
                                                     const std::optional<std::string>& package_rels,
                                                     const std::optional<std::string>& content_types);

// Nothing when the part nests at most max_depth start tags and is well formed
// to the pull reader; else an InvalidXml refusal "{part}: {detail}".
std::expected<void, AdmissionError> check_xml_depth(std::string_view part_name, std::string_view bytes,
                                                    std::uint64_t max_depth);

// The text of a part: UTF-16 after a byte-order mark FE FF or FF FE, else
// UTF-8 with invalid sequences replaced; borrowed when already valid UTF-8.
class PartText {
 public:
  explicit PartText(std::string_view bytes);
  std::string_view view() const { return borrowed_ ? view_ : std::string_view(owned_); }
  bool borrowed() const { return borrowed_; }

 private:
  std::string owned_;
  std::string_view view_;
  bool borrowed_ = false;
};
PartText part_text(std::string_view bytes);

// Attribute maps (local name to normalised value) of the start and empty tags
// whose local name is `local`, in document order; stops at the first XML error.
std::vector<std::map<std::string, std::string>> elements(std::string_view bytes, std::string_view local);

}  // namespace admission
