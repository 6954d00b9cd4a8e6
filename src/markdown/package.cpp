// markdown::package: shared package helpers.
#include "markdown/package.h"

#include <limits>

#include "util/utf8.h"
#include "xmllinq/parse.h"

namespace markdown::package {

namespace {

constexpr std::string_view R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view NUMBERING_TYPE = "application/vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml";

}  // namespace

std::optional<std::string> related(const opc::PartFs& package, std::string_view part, std::string_view suffix) {
  const opc::PartRels* rels = package.read_rels_for(part);
  if (!rels) return std::nullopt;
  for (const opc::Rel& r : rels->rels) {
    if (r.external() || !r.rel_type.ends_with(suffix)) continue;
    const std::string name = opc::denorm(opc::resolve_rel_target(part, xmllinq::parse::unescape_xml_text(r.target)));
    if (package.part_bytes(name)) return name;
    return std::nullopt;
  }
  return std::nullopt;
}

std::string sibling(std::string_view part, std::string_view name) {
  const std::size_t slash = part.rfind('/');
  if (slash == std::string_view::npos) return std::string(name);
  return std::string(part.substr(0, slash + 1)) + std::string(name);
}

std::string free_sibling(const opc::PartFs& package, std::string_view part, std::string_view file) {
  std::string_view stem = file, extension = "xml";
  if (const std::size_t dot = file.rfind('.'); dot != std::string_view::npos) {
    stem = file.substr(0, dot);
    extension = file.substr(dot + 1);
  }
  std::string candidate = sibling(part, file);
  for (std::uint64_t n = 2; package.part_bytes(candidate); ++n)
    candidate = sibling(part, std::string(stem) + std::to_string(n) + "." + std::string(extension));
  return candidate;
}

std::string numbering_part(opc::PartFs& package, std::string_view main) {
  if (auto existing = related(package, main, "/numbering")) return *existing;
  // A part of that name may exist unrelated; it is never replaced.
  const std::string name = free_sibling(package, main, "numbering.xml");
  package.part_rels_mut(main).add(std::string(R) + "/numbering", opc::relative_rel_target(main, name));
  package.add_content_type_override("/" + name, NUMBERING_TYPE);
  package.set_part(name, "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:numbering xmlns:w=\""
                         "http://schemas.openxmlformats.org/wordprocessingml/2006/main\"></w:numbering>");
  return name;
}

std::optional<std::int64_t> max_attribute(std::string_view xml, std::string_view element, std::string_view attribute) {
  const std::string open = "<" + std::string(element) + " ";
  const std::string attr = std::string(attribute) + "=\"";
  std::optional<std::int64_t> best;
  for (std::size_t at = xml.find(open); at != std::string_view::npos; at = xml.find(open, at + 1)) {
    const std::size_t end = xml.find('>', at);
    const std::string_view tag = xml.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    const std::size_t a = tag.find(attr);
    if (a == std::string_view::npos) continue;
    const std::size_t start = a + attr.size();
    const std::size_t close = tag.find('"', start);
    if (close == std::string_view::npos) continue;
    if (const auto v = util::utf8::parse_i64(tag.substr(start, close - start)); v && (!best || *v > *best)) best = v;
  }
  return best;
}

}  // namespace markdown::package
