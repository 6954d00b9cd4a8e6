#include "admission/admit.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "opc/package.h"
#include "opc/xml_pull.h"
#include "util/ascii.h"
#include "util/quote.h"
#include "xmllinq/parse.h"
#include "zip/names.h"

namespace admission {
namespace {

constexpr std::string_view TRANSITIONAL_OFFICE_DOCUMENT =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
constexpr std::string_view STRICT_OFFICE_DOCUMENT =
    "http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument";

// The root every Strict namespace and relationship type starts with.
constexpr std::string_view STRICT_ROOT = "purl.oclc.org/ooxml";

// Whether needle occurs in text (memmem skips ahead far quicker than a
// search led by the needle's first byte, which is common in XML).
bool contains(std::string_view text, std::string_view needle) {
  return memmem(text.data(), text.size(), needle.data(), needle.size()) != nullptr;
}

constexpr std::array<std::string_view, 4> WORD_MAIN_TYPES = {
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml",
    "application/vnd.openxmlformats-officedocument.wordprocessingml.template.main+xml",
    "application/vnd.ms-word.document.macroEnabled.main+xml",
    "application/vnd.ms-word.template.macroEnabledTemplate.main+xml",
};

std::unexpected<AdmissionError> refuse(AdmissionKind kind, std::string message) {
  return std::unexpected(AdmissionError{kind, std::move(message)});
}

bool iends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && util::ascii::iequals(s.substr(s.size() - suffix.size()), suffix);
}

bool is_xml_name(std::string_view name) { return iends_with(name, ".xml") || iends_with(name, ".rels"); }

// Code points of a name's bytes, invalid sequences as U+FFFD.
std::vector<UChar32> code_points(std::string_view bytes) {
  std::vector<UChar32> out;
  int32_t i = 0;
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto n = static_cast<int32_t>(std::min<std::size_t>(bytes.size(), std::numeric_limits<int32_t>::max()));
  while (i < n) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
    out.push_back(c < 0 ? 0xFFFD : c);
  }
  return out;
}

// The name as a quoted string literal: unprintable characters as \u{hex},
// invalid bytes as U+FFFD.
std::string quoted(std::string_view name) {
  return util::quote::quoted(name, {.shown = util::quote::Shown::unprintable, .invalid = util::quote::Invalid::replaced});
}

// The reason a name is unsafe, or nothing.
std::optional<std::string_view> unsafe_name(std::string_view name) {
  if (name.empty()) return "empty";
  const std::vector<UChar32> cps = code_points(name);
  if (cps[0] == '/' || (cps.size() > 1 && cps[1] == ':')) return "absolute path";
  if (name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos)
    return "backslash or NUL";
  std::string_view rest = name;
  if (rest.ends_with('/')) rest.remove_suffix(1);
  for (;;) {
    const std::size_t slash = rest.find('/');
    const std::string_view seg = rest.substr(0, slash);
    if (seg.empty() || seg == "." || seg == "..") return "empty, . or .. segment";
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return std::nullopt;
}

std::string method_name(std::uint16_t method) {
  switch (method) {
    case 1: return "Shrink";
    case 2: return "Reduce(1)";
    case 3: return "Reduce(2)";
    case 4: return "Reduce(3)";
    case 5: return "Reduce(4)";
    case 6: return "Implode";
    case 9: return "Deflate64";
    case 12: return "Bzip2";
    case 14: return "Lzma";
    case 93: return "Zstd";
    case 95: return "Xz";
    case 98: return "Ppmd";
    case 99: return "Aes";
    default: return "Unknown";
  }
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The content types the content-types part gives: the first Override for
// each PartName and the first Default for each Extension, both keyed with
// ASCII letters lowered, so lookups ignore ASCII case.
class TypeIndex {
 public:
  explicit TypeIndex(std::string_view content_types) {
    for (const auto& attrs : elements(content_types, "Override")) {
      auto pn = attrs.find("PartName");
      auto ct = attrs.find("ContentType");
      if (pn != attrs.end() && ct != attrs.end()) overrides_.try_emplace(util::ascii::lower(pn->second), ct->second);
    }
    for (const auto& attrs : elements(content_types, "Default")) {
      auto ex = attrs.find("Extension");
      auto ct = attrs.find("ContentType");
      if (ex != attrs.end() && ct != attrs.end()) defaults_.try_emplace(util::ascii::lower(ex->second), ct->second);
    }
  }
  // The Override of "/"+name, else the Default of the name's extension.
  std::optional<std::string> type_of(std::string_view name) const {
    if (auto it = overrides_.find("/" + util::ascii::lower(name)); it != overrides_.end()) return it->second;
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    if (auto it = defaults_.find(util::ascii::lower(name.substr(dot + 1))); it != defaults_.end()) return it->second;
    return std::nullopt;
  }

 private:
  std::map<std::string, std::string> overrides_;
  std::map<std::string, std::string> defaults_;
};

// An XML media type: "+xml" suffixes, application/xml and text/xml.
bool is_xml_content_type(std::string_view type) {
  type = type.substr(0, type.find(';'));
  while (!type.empty() && type.back() == ' ') type.remove_suffix(1);
  return iends_with(type, "+xml") || util::ascii::iequals(type, "application/xml") || util::ascii::iequals(type, "text/xml");
}

// Inflates one entry by name into memory (at most max_part_bytes + 1 bytes)
// and checks its depth.
// The faithful reading of one XML entry (see XmlRule): its raw bytes, or
// its UTF-16 text as UTF-8.
std::expected<void, AdmissionError> check_faithful(std::string_view part_name, std::string_view bytes,
                                                   std::uint64_t max_depth) {
  const bool utf16 = opc::xml_pull::has_utf16_bom(bytes);
  const std::string converted = utf16 ? opc::xml_pull::utf16_to_utf8(bytes) : std::string();
  const auto depth = static_cast<std::size_t>(std::min<std::uint64_t>(max_depth, std::numeric_limits<std::size_t>::max()));
  if (auto problem = xmllinq::parse::faithful_xml(utf16 ? std::string_view(converted) : bytes, depth))
    return refuse(AdmissionKind::InvalidXml, zip::display_name(part_name) + ": " + *problem);
  return {};
}

// The depth check of one XML entry and, under the faithful rule, its
// faithful reading, each refusing as it would alone, the depth check's
// refusal first. A part that reads faithfully in the form the depth
// check's quick pass takes is not read a second time for its depth.
// With watched, met tells whether the faithful reading met an element of
// a watched local name (true where it was not read so).
std::expected<void, AdmissionError> check_xml_entry(std::string_view part_name, std::string_view bytes,
                                                    std::uint64_t max_depth, XmlRule rule,
                                                    const xmllinq::parse::LocalNames* watched = nullptr,
                                                    bool* met = nullptr) {
  if (met) *met = true;
  if (rule == XmlRule::Faithful && !opc::xml_pull::has_utf16_bom(bytes)) {
    const auto at = opc::xml_pull::declared_encoding(bytes);
    if (!at || opc::xml_pull::readable_encoding(bytes.substr(at->first, at->second))) {
      const auto depth =
          static_cast<std::size_t>(std::min<std::uint64_t>(max_depth, std::numeric_limits<std::size_t>::max()));
      bool quick = false;
      const auto problem =
          watched && met
              ? xmllinq::parse::faithful_xml(bytes, depth, &opc::xml_pull::reads_tag_cleanly, quick, *watched, *met)
              : xmllinq::parse::faithful_xml(bytes, depth, &opc::xml_pull::reads_tag_cleanly, quick);
      if (quick) return {};
      if (auto checked = check_xml_depth(part_name, bytes, max_depth); !checked) return checked;
      if (problem) return refuse(AdmissionKind::InvalidXml, zip::display_name(part_name) + ": " + *problem);
      return {};
    }
  }
  if (auto checked = check_xml_depth(part_name, bytes, max_depth); !checked) return checked;
  if (rule == XmlRule::Faithful) return check_faithful(part_name, bytes, max_depth);
  return {};
}

std::expected<void, AdmissionError> check_entry_depth(const zip::Archive& archive, const zip::Entry& entry,
                                                      const InputLimits& limits, XmlRule rule) {
  std::string data;
  auto got = zip::read(archive, entry, saturating_add(limits.max_part_bytes, 1), data);
  if (!got) return refuse(AdmissionKind::InvalidPackage, zip::display_name(entry.name) + ": " + got.error().message);
  if (*got > limits.max_part_bytes)
    return refuse(AdmissionKind::InputLimit, zip::display_name(entry.name) + " inflates past " + std::to_string(limits.max_part_bytes) +
                                                 " bytes; the part limit is " +
                                                 std::to_string(limits.max_part_bytes));
  return check_xml_entry(entry.name, data, limits.max_xml_depth, rule);
}

}  // namespace

std::string_view code(AdmissionKind kind) {
  switch (kind) {
    case AdmissionKind::InputLimit: return "INPUT_LIMIT";
    case AdmissionKind::DuplicatePart: return "DUPLICATE_PART";
    case AdmissionKind::UnsupportedPackage: return "UNSUPPORTED_PACKAGE";
    case AdmissionKind::InvalidPackage: return "INVALID_PACKAGE";
    case AdmissionKind::InvalidXml: return "INVALID_XML";
    case AdmissionKind::LegacyDocument: return "LEGACY_DOC";
  }
  return "INVALID_PACKAGE";
}

std::string AdmissionError::display() const { return std::string(code(kind)) + ": " + message; }

std::string AdmissionError::debug() const {
  static constexpr std::array<std::string_view, 6> NAMES = {"InputLimit",     "DuplicatePart", "UnsupportedPackage",
                                                            "InvalidPackage", "InvalidXml",    "LegacyDocument"};
  return "AdmissionError { kind: " + std::string(NAMES[static_cast<std::size_t>(kind)]) +
         ", message: " + quoted(message) + " }";
}

InputLimits apply_overrides(InputLimits limits, const InputLimitOverrides& o) {
  if (o.max_compressed_bytes) limits.max_compressed_bytes = *o.max_compressed_bytes;
  if (o.max_entries) limits.max_entries = *o.max_entries;
  if (o.max_part_bytes) limits.max_part_bytes = *o.max_part_bytes;
  if (o.max_uncompressed_bytes) limits.max_uncompressed_bytes = *o.max_uncompressed_bytes;
  if (o.max_xml_depth) limits.max_xml_depth = *o.max_xml_depth;
  return limits;
}

std::optional<AdmissionError> sniff(std::string_view bytes) {
  static constexpr std::string_view CFB = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
  if (bytes.size() >= 8 && bytes.substr(0, 8) == CFB)
    return AdmissionError{AdmissionKind::LegacyDocument,
                          "a Word 97-2003 (.doc) or encrypted document; open it in Word and save it as .docx "
                          "without a password"};
  if (bytes.size() >= 5 && bytes.substr(0, 5) == "{\\rtf")
    return AdmissionError{AdmissionKind::UnsupportedPackage, "an RTF file, not a .docx package"};
  return std::nullopt;
}

PartText::PartText(std::string_view bytes) {
  if (opc::xml_pull::has_utf16_bom(bytes)) {
    owned_ = opc::xml_pull::utf16_to_utf8(bytes);
    return;
  }
  if (opc::xml_pull::valid_utf8(bytes)) {
    view_ = bytes;
    borrowed_ = true;
    return;
  }
  owned_ = opc::xml_pull::lossy_utf8(bytes);
}

PartText part_text(std::string_view bytes) { return PartText(bytes); }

std::vector<std::map<std::string, std::string>> elements(std::string_view bytes, std::string_view local) {
  std::vector<std::map<std::string, std::string>> out;
  const PartText text(bytes);
  opc::xml_pull::Reader reader(text.view());
  for (;;) {
    auto ev = reader.next();
    if (!ev || *ev == opc::xml_pull::Event::Eof) break;
    if (*ev != opc::xml_pull::Event::Start && *ev != opc::xml_pull::Event::Empty) continue;
    if (opc::xml_pull::local_name(reader.name()) != local) continue;
    std::map<std::string, std::string> attrs;
    auto walk = reader.attributes();
    for (;;) {
      auto a = walk.next();
      if (!a || !*a) break;
      if (auto value = opc::xml_pull::normalize_attribute((*a)->value))
        attrs[std::string(opc::xml_pull::local_name((*a)->name))] = std::move(*value);
    }
    out.push_back(std::move(attrs));
  }
  return out;
}

std::expected<void, AdmissionError> check_xml_depth(std::string_view part_name, std::string_view bytes,
                                                    std::uint64_t max_depth) {
  auto refuse_xml = [&](std::string detail) {
    return refuse(AdmissionKind::InvalidXml, zip::display_name(part_name) + ": " + detail);
  };
  // Repairing invalid UTF-8 only turns runs of non-ASCII bytes into other
  // such runs, which the quick pass treats alike (and names equal before are
  // equal after), so a clean part with a readable or no declared encoding is
  // answered from its bytes as they stand, without a check of its UTF-8 first.
  if (!opc::xml_pull::has_utf16_bom(bytes)) {
    const auto at = opc::xml_pull::declared_encoding(bytes);
    if ((!at || opc::xml_pull::readable_encoding(bytes.substr(at->first, at->second))) &&
        opc::xml_pull::reads_cleanly(bytes, max_depth))
      return {};
  }
  const PartText text(bytes);
  // Parts are read as UTF-8 or UTF-16 only; text in any other encoding
  // would be misread, so it is refused rather than guessed at.
  if (auto at = opc::xml_pull::declared_encoding(text.view())) {
    const std::string_view name = text.view().substr(at->first, at->second);
    if (!opc::xml_pull::readable_encoding(name))
      return refuse_xml("the part declares encoding " + quoted(name.substr(0, 64)) +
                        "; only UTF-8 and UTF-16 parts can be read");
  }
  // Most parts read cleanly in one quick pass; the rest are read event by
  // event for the answer and its words.
  if (opc::xml_pull::reads_cleanly(text.view(), max_depth)) return {};
  opc::xml_pull::Reader reader(text.view());
  std::uint64_t depth = 0;
  for (;;) {
    auto ev = reader.next();
    if (!ev) return refuse_xml(ev.error());
    if (*ev == opc::xml_pull::Event::Start || *ev == opc::xml_pull::Event::Empty) {
      // A start tag is well-formed only when its attributes are.
      auto walk = reader.attributes();
      for (;;) {
        auto a = walk.next();
        if (!a) return refuse_xml(a.error());
        if (!*a) break;
      }
    }
    switch (*ev) {
      case opc::xml_pull::Event::Start:
        if (depth < std::numeric_limits<std::uint64_t>::max()) ++depth;
        if (depth > max_depth) return refuse_xml("XML nests deeper than " + std::to_string(max_depth));
        break;
      case opc::xml_pull::Event::End:
        if (depth == 0) return refuse_xml("end tag with no open element");
        --depth;
        break;
      case opc::xml_pull::Event::Eof:
        if (depth > 0) return refuse_xml(std::to_string(depth) + " element(s) left unclosed");
        return {};
      default:
        break;
    }
  }
}

std::expected<std::string, AdmissionError> main_part(const zip::Archive& archive,
                                                     const std::optional<std::string>& package_rels,
                                                     const std::optional<std::string>& content_types) {
  if (!content_types) return refuse(AdmissionKind::UnsupportedPackage, "no [Content_Types].xml");
  std::string name = "word/document.xml";
  if (package_rels) {
    for (const auto& attrs : elements(*package_rels, "Relationship")) {
      auto type = attrs.find("Type");
      if (type == attrs.end() ||
          (type->second != TRANSITIONAL_OFFICE_DOCUMENT && type->second != STRICT_OFFICE_DOCUMENT))
        continue;
      auto mode = attrs.find("TargetMode");
      if (mode != attrs.end() && mode->second == "External") continue;
      auto target = attrs.find("Target");
      if (target == attrs.end()) continue;
      // Resolved from the package root: "./word/document.xml",
      // "/word/document.xml" and "word/document.xml" name one part.
      name = opc::resolve_rel_target("", target->second);
      break;
    }
  }
  const bool present = std::any_of(archive.entries.begin(), archive.entries.end(),
                                   [&](const zip::Entry& e) { return e.name == name; });
  if (!present) return refuse(AdmissionKind::UnsupportedPackage, "main document part " + zip::display_name(name) + " is missing");
  if (auto type = TypeIndex(*content_types).type_of(name)) {
    if (std::find(WORD_MAIN_TYPES.begin(), WORD_MAIN_TYPES.end(), *type) == WORD_MAIN_TYPES.end())
      return refuse(AdmissionKind::UnsupportedPackage, zip::display_name(name) + " is " + *type + ", not a Word document");
  }
  return name;
}

namespace {

// The entry whose faithful reading admission may leave to a caller that
// parses the main part: the usual main part's name.
constexpr std::string_view DEFERRED_CANDIDATE = "word/document.xml";

// Whether an XML entry's faithful reading can be left to a parse of its
// bytes as a package holds them: UTF-8 as it stands (no UTF-16 mark, and no
// encoding declared but UTF-8), so opening the package changes nothing.
bool deferrable(std::string_view data) {
  if (opc::xml_pull::has_utf16_bom(data)) return false;
  const auto at = opc::xml_pull::declared_encoding(data);
  return !at || util::ascii::iequals(data.substr(at->first, at->second), "UTF-8");
}

// With deferred_at, the faithful reading of the deferrable candidate entry
// is left out and its position written there; if that entry turns out not
// to be the main part, it is read where the main part is found.
std::expected<Admitted, AdmissionError> run_admission(std::string_view bytes, const InputLimits& limits, bool keep,
                                                      XmlRule rule, const xmllinq::parse::LocalNames* watched,
                                                      std::size_t* deferred_at = nullptr) {
  // 1-2. Magic bytes and input length.
  if (auto refused = sniff(bytes)) return std::unexpected(std::move(*refused));
  if (bytes.size() > limits.max_compressed_bytes)
    return refuse(AdmissionKind::InputLimit, "input is " + std::to_string(bytes.size()) + " bytes; the limit is " +
                                                 std::to_string(limits.max_compressed_bytes));
  // 3-4. Declared entry count.
  auto declared = zip::declared_entry_count(bytes);
  if (!declared) return refuse(AdmissionKind::InvalidPackage, "not a ZIP file: " + declared.error());
  if (*declared > limits.max_entries)
    return refuse(AdmissionKind::InputLimit, std::to_string(*declared) + " ZIP entries; the limit is " +
                                                 std::to_string(limits.max_entries));
  // 5-6. The reader, and names repeated exactly.
  auto archive = zip::open(bytes);
  if (!archive) return refuse(AdmissionKind::InvalidPackage, "not a ZIP file: " + archive.error().message);
  {
    std::unordered_set<std::string_view> exact;
    for (const zip::Entry& e : archive->entries) exact.insert(e.name);
    if (exact.size() < *declared) return refuse(AdmissionKind::DuplicatePart, "two ZIP entries have the same name");
  }
  // 7. Directory data only.
  std::unordered_set<std::string> lowered;
  for (const zip::Entry& e : archive->entries) {
    if (auto span = zip::locate(*archive, e); !span) return refuse(AdmissionKind::InvalidPackage, span.error().message);
    if (auto why = unsafe_name(e.name))
      return refuse(AdmissionKind::UnsupportedPackage, "unsafe entry name " + quoted(e.name) + ": " + std::string(*why));
    if (!lowered.insert(util::ascii::lower(e.name)).second)
      return refuse(AdmissionKind::DuplicatePart, zip::display_name(e.name) + " appears twice (part names ignore case)");
    if (e.encrypted()) return refuse(AdmissionKind::UnsupportedPackage, zip::display_name(e.name) + " is encrypted");
    if (e.method != 0 && e.method != 8)
      return refuse(AdmissionKind::UnsupportedPackage,
                    zip::display_name(e.name) + " uses unsupported compression " + method_name(e.method));
    if (e.uncompressed_size > limits.max_part_bytes)
      return refuse(AdmissionKind::InputLimit, zip::display_name(e.name) + " declares " + std::to_string(e.uncompressed_size) +
                                                   " inflated bytes; the part limit is " +
                                                   std::to_string(limits.max_part_bytes));
  }
  // 8. Inflate under the allowances.
  std::uint64_t total = 0;
  std::optional<std::string> kept_rels;
  std::optional<std::string> kept_types;
  bool names_strict = false;
  std::vector<std::optional<std::string>> inflated(keep ? archive->entries.size() : 0);
  std::vector<std::string> unwatched;
  for (std::size_t i = 0; i < archive->entries.size(); ++i) {
    const zip::Entry& e = archive->entries[i];
    if (auto span = zip::locate(*archive, e); !span) return refuse(AdmissionKind::InvalidPackage, span.error().message);
    if (e.name.ends_with('/')) continue;
    const std::uint64_t left = limits.max_uncompressed_bytes > total ? limits.max_uncompressed_bytes - total : 0;
    const std::uint64_t allowance = std::min(limits.max_part_bytes, left);
    const bool xml = is_xml_name(e.name);
    std::string data;
    auto got = xml ? zip::read(*archive, e, saturating_add(allowance, 1), data)
                   : zip::count(*archive, e, saturating_add(allowance, 1));
    if (!got) return refuse(AdmissionKind::InvalidPackage, zip::display_name(e.name) + ": " + got.error().message);
    if (*got > allowance) {
      const bool part_limit = allowance == limits.max_part_bytes;
      return refuse(AdmissionKind::InputLimit,
                    zip::display_name(e.name) + " inflates past " + std::to_string(allowance) + " bytes; " +
                        (part_limit ? "the part limit is " + std::to_string(limits.max_part_bytes)
                                    : "the package limit is " + std::to_string(limits.max_uncompressed_bytes)));
    }
    if (xml) {
      bool met = true;
      if (deferred_at && *deferred_at == SIZE_MAX && keep && rule == XmlRule::Faithful && e.name == DEFERRED_CANDIDATE &&
          deferrable(data)) {
        *deferred_at = i;
      } else if (auto checked =
                     check_xml_entry(e.name, data, limits.max_xml_depth, rule, keep ? watched : nullptr, &met);
                 !checked) {
        return std::unexpected(checked.error());
      }
      if (!met) unwatched.push_back(e.name);
      if (!names_strict && contains(data, STRICT_ROOT)) names_strict = true;
      if (util::ascii::iequals(e.name, "_rels/.rels")) kept_rels = keep ? data : std::move(data);
      else if (util::ascii::iequals(e.name, "[Content_Types].xml")) kept_types = keep ? data : std::move(data);
      if (keep) inflated[i] = std::move(data);
    }
    total = saturating_add(total, *got);
  }
  // 9. The main part. A deferred entry that is not it is read now, as
  // the step before would have read it.
  auto main = main_part(*archive, kept_rels, kept_types);
  if (deferred_at && *deferred_at != SIZE_MAX && (!main || *main != DEFERRED_CANDIDATE)) {
    const std::size_t at = *deferred_at;
    *deferred_at = SIZE_MAX;
    if (auto checked = check_xml_entry(archive->entries[at].name, *inflated[at], limits.max_xml_depth, rule); !checked)
      return std::unexpected(checked.error());
  }
  if (!main) return std::unexpected(main.error());
  // 10. A main part whose name escaped the name test is depth-checked; so is
  // every other part of an XML content type, whatever its name, since the
  // engine parses parts by their relationships and types, not their names.
  const auto by_name = [&](std::string_view name) {
    return std::find_if(archive->entries.begin(), archive->entries.end(),
                        [&](const zip::Entry& e) { return e.name == name; });
  };
  if (!is_xml_name(*main)) {
    auto it = by_name(*main);
    if (it == archive->entries.end())
      return refuse(AdmissionKind::InvalidPackage, zip::display_name(*main) + ": entry not found in the archive");
    if (auto checked = check_entry_depth(*archive, *it, limits, rule); !checked) return std::unexpected(checked.error());
  }
  const TypeIndex types(*kept_types);
  for (const zip::Entry& e : archive->entries) {
    if (e.name.ends_with('/') || is_xml_name(e.name) || e.name == *main) continue;
    auto type = types.type_of(e.name);
    if (!type || !is_xml_content_type(*type)) continue;
    if (auto checked = check_entry_depth(*archive, e, limits, rule); !checked) return std::unexpected(checked.error());
  }
  std::string deferred = deferred_at && *deferred_at != SIZE_MAX ? *main : std::string();
  return Admitted{std::move(*main),      archive->entries.size(), total, names_strict, std::move(inflated),
                  std::move(unwatched), std::move(deferred)};
}

}  // namespace

std::expected<Admitted, AdmissionError> admit(std::string_view bytes, const InputLimits& limits, XmlRule rule) {
  return run_admission(bytes, limits, false, rule, nullptr);
}

std::expected<Admitted, AdmissionError> admit_keeping(std::string_view bytes, const InputLimits& limits,
                                                      XmlRule rule, const xmllinq::parse::LocalNames* watched) {
  return run_admission(bytes, limits, true, rule, watched);
}

std::expected<Admitted, AdmissionError> admit_keeping_deferring_main(std::string_view bytes, const InputLimits& limits,
                                                                     const xmllinq::parse::LocalNames* watched) {
  std::size_t deferred_at = SIZE_MAX;
  auto report = run_admission(bytes, limits, true, XmlRule::Faithful, watched, &deferred_at);
  if (report || deferred_at == SIZE_MAX) return report;
  // A refusal found past the deferred entry gives way to that entry's own.
  if (auto checked = check_deferred_entry(bytes, DEFERRED_CANDIDATE, limits); !checked)
    return std::unexpected(checked.error());
  return report;
}

std::expected<void, AdmissionError> check_deferred(std::string_view name, std::string_view entry_bytes,
                                                   const InputLimits& limits) {
  return check_xml_entry(name, entry_bytes, limits.max_xml_depth, XmlRule::Faithful);
}

std::expected<void, AdmissionError> check_deferred_entry(std::string_view package_bytes, std::string_view name,
                                                         const InputLimits& limits) {
  // Admission read these very bytes up to the entry: what it read again
  // reads the same.
  auto archive = zip::open(package_bytes);
  if (!archive) return refuse(AdmissionKind::InvalidPackage, "not a ZIP file: " + archive.error().message);
  for (const zip::Entry& e : archive->entries)
    if (e.name == name) return check_entry_depth(*archive, e, limits, XmlRule::Faithful);
  return refuse(AdmissionKind::InvalidPackage, zip::display_name(name) + ": entry not found in the archive");
}

std::size_t deferred_depth(const InputLimits& limits) {
  return static_cast<std::size_t>(std::min<std::uint64_t>(limits.max_xml_depth, std::numeric_limits<std::size_t>::max()));
}

xmllinq::parse::TagTest deferred_tag_test() { return &opc::xml_pull::reads_tag_cleanly; }

}  // namespace admission
