#include "document_comparer/inputs.h"

#include <array>
#include <utility>

#include "document_comparer/ids.h"
#include "namespaces.h"
#include "xmllinq/parse.h"

namespace document_comparer {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 3> STRICT_PREFIXES = {{
    {"http://purl.oclc.org/ooxml/wordprocessingml/", "http://schemas.openxmlformats.org/wordprocessingml/2006/"},
    {"http://purl.oclc.org/ooxml/officeDocument/", "http://schemas.openxmlformats.org/officeDocument/2006/"},
    {"http://purl.oclc.org/ooxml/drawingml/", "http://schemas.openxmlformats.org/drawingml/2006/"},
}};

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t hit = text.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(to);
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

// Whether the XML text holds a revision element of the WordprocessingML
// namespace (parsed, so a w:instrText or w:insideH does not count).
bool holds_revision_element(std::string_view text) {
  bool maybe = false;
  for (const std::string_view local : REVISION_ID_ELEMENTS) {
    if (text.find(local) != std::string_view::npos) {
      maybe = true;
      break;
    }
  }
  if (!maybe) return false;
  xmllinq::Dom dom;
  const xmllinq::NodeId doc = xmllinq::parse::parse_xdocument(dom, text);
  const auto root = dom.root(doc);
  if (!root) return false;
  for (const xmllinq::NodeId el : dom.descendants_and_self(*root)) {
    const xmllinq::XName& name = dom.name_ref(el);
    if (name.ns() != namespaces::W::URI) continue;
    for (const std::string_view local : REVISION_ID_ELEMENTS) {
      if (name.local() == local) return true;
    }
  }
  return false;
}

}  // namespace

std::string main_part_name(const opc::PartFs& package) {
  return package.main_document_part().value_or("word/document.xml");
}

std::optional<std::string> main_part_xml(std::string_view docx) {
  auto package = opc::PartFs::open(docx);
  if (!package) return std::nullopt;
  auto text = package->part_string(main_part_name(*package));
  if (!text) return std::nullopt;
  return normalize_strict_namespaces(*text);
}

bool docx_has_tracked_changes(std::string_view docx) {
  auto package = opc::PartFs::open(docx);
  if (!package) return false;
  for (const std::string& name : package->parts()) {
    if (name.size() <= 3 || !name.ends_with(".xml")) continue;
    const auto text = package->part_string(name);
    if (text && holds_revision_element(*text)) return true;
  }
  return false;
}

std::string normalize_strict_namespaces(std::string_view text) {
  if (text.find("purl.oclc.org/ooxml/") == std::string_view::npos) return std::string(text);
  std::string out(text);
  for (const auto& [strict, transitional] : STRICT_PREFIXES) out = replace_all(out, strict, transitional);
  return out;
}

std::optional<xmllinq::NodeId> merged_body(xmllinq::Dom& dom, xmllinq::NodeId document_root) {
  const auto bodies = dom.elements(document_root, namespaces::W::body());
  if (bodies.empty()) return std::nullopt;
  if (bodies.size() == 1) return bodies.front();
  const xmllinq::XName sect_pr = namespaces::W::name("sectPr");
  std::vector<xmllinq::NodeId> collected;
  std::optional<xmllinq::NodeId> last_sect_pr;
  for (const xmllinq::NodeId body : bodies) {
    const auto children = std::vector<xmllinq::NodeId>(dom.children(body).begin(), dom.children(body).end());
    for (const xmllinq::NodeId child : children) {
      dom.remove(child);
      if (dom.is_element(child) && dom.name_is(child, sect_pr)) {
        last_sect_pr = child;
      } else {
        collected.push_back(child);
      }
    }
  }
  for (const xmllinq::NodeId child : collected) dom.add(bodies.front(), child);
  if (last_sect_pr) dom.add(bodies.front(), *last_sect_pr);
  for (std::size_t i = 1; i < bodies.size(); ++i) dom.remove(bodies[i]);
  return bodies.front();
}

std::optional<xmllinq::NodeId> parse_part_root(xmllinq::Dom& dom, const opc::PartFs& package, std::string_view part) {
  const auto text = package.part_string(part);
  if (!text) return std::nullopt;
  const xmllinq::NodeId doc = xmllinq::parse::parse_xdocument(dom, *text);
  return dom.root(doc);
}

}  // namespace document_comparer
