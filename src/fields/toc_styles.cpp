/*
 * Supplies paragraph styles for rebuilt tables of contents and inserts those a styles part lacks.
 * The ids chosen by needed_styles go to add_missing_styles, which parses the part to learn which
 * of them exist and takes the text of the others from style_definition. The new text is either
 * spliced into the part as it stands or, when the root does not bind w to the main namespace,
 * rebuilt in the parsed tree, which is then serialized. The package is touched only when at least
 * one definition is added.
 */
#include "fields/toc_styles.h"

#include <charconv>
#include <cstdint>
#include <set>

#include "namespaces.h"
#include "opc/xml_pull.h"
#include "xmllinq/parse.h"
#include "xmllinq/serialize.h"

namespace fields {
namespace {

using namespaces::W;
using xmllinq::Dom;
using xmllinq::NodeId;
using xmllinq::XName;

// Outline level 9 stands for no heading level in WordprocessingML and overrides the level this
// style would otherwise inherit from Heading1.
constexpr std::string_view TOC_HEADING =
    "<w:style w:type=\"paragraph\" w:styleId=\"TOCHeading\"><w:name w:val=\"TOC Heading\"/>"
    "<w:basedOn w:val=\"Heading1\"/><w:next w:val=\"Normal\"/><w:uiPriority w:val=\"39\"/><w:unhideWhenUsed/>"
    "<w:qFormat/><w:pPr><w:outlineLvl w:val=\"9\"/></w:pPr></w:style>";

}  // namespace

std::optional<std::string> style_definition(std::string_view id) {
  if (id == "TOCHeading") return std::string(TOC_HEADING);
  if (!id.starts_with("TOC")) return std::nullopt;
  std::string_view digits = id.substr(3);
  // std::from_chars accepts no leading plus sign, so one is dropped here: "TOC+3" gives n = 3,
  // while the styleId written below keeps the id as passed.
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  std::uint32_t n = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // The whole suffix has to be a number from 1 to 9: "TOC", "TOC0", "TOC10" and "TOC3x" yield
  // nothing, while "TOC03" passes with n = 3.
  if (digits.empty() || ec != std::errc() || p != digits.data() + digits.size() || n < 1 || n > 9)
    return std::nullopt;
  const std::string k = std::to_string(n);
  // Each level is indented 220 twips more than the one before: TOC1 gets 0, TOC3 gets 440. The id
  // needs no XML escaping, as only an optional plus sign and digits can follow "TOC" here.
  return "<w:style w:type=\"paragraph\" w:styleId=\"" + std::string(id) + "\"><w:name w:val=\"toc " + k +
         "\"/><w:basedOn w:val=\"Normal\"/><w:next w:val=\"Normal\"/><w:autoRedefine/><w:uiPriority w:val=\"39\"/>"
         "<w:unhideWhenUsed/><w:pPr><w:spacing w:after=\"100\"/><w:ind w:left=\"" +
         std::to_string((n - 1) * 220) + "\"/></w:pPr></w:style>";
}

std::vector<std::string> needed_styles(std::optional<unsigned> max_level, bool rebuilt, bool heading_used) {
  std::vector<std::string> out;
  // Levels below the highest are listed even if no entry uses them: a max_level of 3 gives TOC1,
  // TOC2 and TOC3.
  if (max_level)
    for (unsigned n = 1; n <= *max_level && n <= 9; ++n) out.push_back("TOC" + std::to_string(n));
  if (rebuilt || heading_used) out.emplace_back("TOCHeading");
  return out;
}

bool add_missing_styles(opc::PartFs& package, std::string_view styles_part, const std::vector<std::string>& ids) {
  if (styles_part.empty() || ids.empty()) return false;
  const std::optional<std::string_view> bytes = package.part_bytes(styles_part);
  if (!bytes) return false;
  const std::string text = opc::xml_pull::lossy_utf8(*bytes);
  Dom dom;
  const NodeId doc = xmllinq::parse::parse_xdocument(dom, text);
  const std::optional<NodeId> root = dom.root(doc);
  if (!root) return false;
  static const XName style_el = W::name("style");
  static const XName style_id = W::name("styleId");
  std::set<std::string, std::less<>> present;
  for (NodeId s : dom.elements(*root, style_el))
    if (auto id = dom.attribute(s, style_id)) present.emplace(*id);
  std::vector<std::string> additions;
  // The set is not extended in this loop, so ids must not name a style twice; needed_styles lists
  // each once. Ids without a fixed definition are passed over.
  for (const std::string& id : ids)
    if (!present.contains(id))
      if (auto def = style_definition(id)) additions.push_back(std::move(*def));
  if (additions.empty()) return false;
  const XName w_decl = XName::get("w", xmllinq::XMLNS_NS);
  // The definitions are written with the prefix w, so their text fits only where w is bound to the
  // main namespace. Splicing keeps the rest of the decoded text as it was.
  if (dom.attribute(*root, w_decl) == std::optional<std::string_view>(W::URI)) {
    const std::size_t close = text.rfind("</w:styles>");
    if (close == std::string::npos) return false;
    std::string out = text.substr(0, close);
    for (const std::string& a : additions) out += a;
    out += text.substr(close);
    package.set_part(styles_part, std::move(out));
    return true;
  }
  // Another prefix (or the default namespace) is bound to the main
  // namespace: the definitions go in as elements of that namespace.
  if (!dom.name_is(*root, W::name("styles"))) return false;
  std::string wrapped = "<w:styles xmlns:w=\"";
  wrapped += W::URI;
  wrapped += "\">";
  for (const std::string& a : additions) wrapped += a;
  wrapped += "</w:styles>";
  Dom defs;
  const NodeId defs_doc = xmllinq::parse::parse_xdocument(defs, wrapped);
  const NodeId defs_root = *defs.root(defs_doc);
  for (NodeId s : defs.elements(defs_root)) {
    // Rebuild each definition in this tree (trees do not share nodes).
    std::vector<std::pair<NodeId, NodeId>> stack = {{s, *root}};
    // Each stack entry pairs a source element with the parent its copy goes under. Children are
    // pushed in reverse so that they pop, and are added, in document order. Only elements and
    // attributes are copied, which is enough because the definitions hold no text.
    while (!stack.empty()) {
      auto [from, into] = stack.back();
      stack.pop_back();
      const NodeId copy = dom.new_element(defs.name_ref(from));
      for (const auto& a : defs.attrs(from)) dom.set_attribute_value(copy, a.name(), a.value());
      dom.add(into, copy);
      const auto kids = defs.elements(from);
      for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back({*it, copy});
    }
  }
  package.set_part(styles_part, xmllinq::serialize::serialize_document(dom, doc));
  return true;
}

}  // namespace fields
