// End-to-end comparison of two small packages built from fuzzed body content.
//
// The input is split at its first 0x00 byte (or, without one, in the middle);
// each half is the inner XML of a w:body, wrapped into a minimal
// document.xml and zipped into a minimal package. The original is compared
// to the modified; a redline that comes out is then accepted and rejected
// whole. Crashes, hangs and sanitizer reports are the target. With
// QRV_FUZZ_INVARIANT set, the paragraph texts of the accepted redline must
// equal those of the accepted modified input, and the rejected redline's
// those of the accepted original (any tracked changes of the inputs
// themselves accepted first); an internal stop also traps then.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "comparer/settings.h"
#include "document_comparer/compare.h"
#include "document_comparer/whole_document.h"
#include "namespaces.h"
#include "util/stop.h"
#include "xmllinq/dom.h"
#include "xmllinq/parse.h"
#include "zip/reader.h"
#include "zip/writer.h"

namespace {

constexpr std::string_view kContentTypes =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
    "<Override PartName=\"/word/document.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
    "</Types>";

constexpr std::string_view kRootRels =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"word/document.xml\"/>"
    "</Relationships>";

constexpr std::string_view kDocumentHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
    "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
    "xmlns:w14=\"http://schemas.microsoft.com/office/word/2010/wordml\" "
    "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\">"
    "<w:body>";
constexpr std::string_view kDocumentTail = "</w:body></w:document>";

// The package of one body, or nothing when the writer refuses.
std::optional<std::string> build_package(std::string_view body) {
  zip::Writer writer(1);
  std::string document;
  document.reserve(kDocumentHead.size() + body.size() + kDocumentTail.size());
  document.append(kDocumentHead).append(body).append(kDocumentTail);
  if (!writer.add("[Content_Types].xml", kContentTypes)) return std::nullopt;
  if (!writer.add("_rels/.rels", kRootRels)) return std::nullopt;
  if (!writer.add("word/document.xml", document)) return std::nullopt;
  auto bytes = writer.finish();
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// The bytes of word/document.xml in the package, or nothing.
std::optional<std::string> main_part(std::string_view package) {
  auto archive = zip::open(package);
  if (!archive) return std::nullopt;
  for (const auto& entry : archive->entries) {
    if (entry.name != "word/document.xml") continue;
    std::string out;
    if (!zip::read(*archive, entry, std::uint64_t{64} << 20, out)) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

// The texts of the body's paragraphs in document order: each w:t counts for
// its nearest enclosing w:p. Nothing when the part does not parse.
std::optional<std::vector<std::string>> paragraph_texts(std::string_view package) {
  auto xml = main_part(package);
  if (!xml) return std::nullopt;
  xmllinq::Dom dom;
  const auto doc = xmllinq::parse::parse_xdocument(dom, *xml);
  const auto root = dom.root(doc);
  if (!root) return std::nullopt;
  const auto body = dom.element(*root, namespaces::W::body());
  if (!body) return std::nullopt;
  std::vector<std::string> texts;
  std::vector<std::pair<xmllinq::NodeId, std::size_t>> index;  // paragraph -> slot
  const auto w_p = namespaces::W::p();
  const auto w_t = namespaces::W::t();
  for (const auto e : dom.descendants(*body)) {
    if (!dom.is_element(e)) continue;
    const auto& name = dom.name_ref(e);
    if (name == w_p) {
      index.emplace_back(e, texts.size());
      texts.emplace_back();
    } else if (name == w_t) {
      const auto owners = dom.ancestors(e, w_p);
      if (owners.empty()) continue;
      for (const auto& [p, slot] : index) {
        if (p == owners.front()) {
          texts[slot] += dom.value(e);
          break;
        }
      }
    }
  }
  return texts;
}

bool invariant_checks() {
  static const bool on = std::getenv("QRV_FUZZ_INVARIANT") != nullptr;
  return on;
}

// Traps when the redline's resolution does not read as the input resolved.
void check_same(std::string_view resolved_redline, std::string_view input) {
  const auto reference = document_comparer::accept_revisions(input);
  if (!reference) return;
  const auto want = paragraph_texts(*reference);
  const auto got = paragraph_texts(resolved_redline);
  if (!want || !got) return;
  if (*want != *got) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 64 * 1024) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t cut = text.find('\0');
  std::string_view original_body, modified_body;
  if (cut == std::string_view::npos) {
    cut = size / 2;
    original_body = text.substr(0, cut);
    modified_body = text.substr(cut);
  } else {
    original_body = text.substr(0, cut);
    modified_body = text.substr(cut + 1);
  }
  const auto original = build_package(original_body);
  const auto modified = build_package(modified_body);
  if (!original || !modified) return 0;

  const auto settings = comparer::DuzAzizazuvSettings::default_settings();
  try {
    const auto redline = document_comparer::compare_documents_impl(*original, *modified, settings);
    if (!redline) return 0;
    const auto accepted = document_comparer::accept_revisions(*redline);
    const auto rejected = document_comparer::reject_revisions(*redline);
    if (invariant_checks()) {
      if (accepted) check_same(*accepted, *modified);
      if (rejected) check_same(*rejected, *original);
    }
  } catch (const util::stop::InternalStop&) {
    if (invariant_checks()) __builtin_trap();
  }
  return 0;
}
