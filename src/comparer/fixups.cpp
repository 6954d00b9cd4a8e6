#include "comparer/fixups.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "namespaces.h"
#include "xmllinq/parse.h"
#include "xmllinq/serialize.h"

namespace comparer::fixups {

namespace {

using xmllinq::Dom;
using xmllinq::NodeId;
using xmllinq::XName;

constexpr std::string_view VML_NS = "urn:schemas-microsoft-com:vml";
constexpr std::string_view OFFICE_NS = "urn:schemas-microsoft-com:office:office";

const XName& plain(std::string_view local) {
  // Names without a namespace used here: id, ShapeID, type.
  static const XName id = XName::get("id", "");
  static const XName shape_id = XName::get("ShapeID", "");
  static const XName type = XName::get("type", "");
  if (local == "id") return id;
  if (local == "ShapeID") return shape_id;
  return type;
}

// One renumbered definition: where it stands, its parent, its old id and
// its new one.
struct Definition {
  std::size_t position;
  std::optional<NodeId> parent;
  std::string new_id;
};

// Old id -> its definitions in document order. A reference takes, among the
// definitions with its old id, the one beside it (same parent), else the
// nearest one before it, else the first one after it; that way every
// reference follows its own shape even when both inputs used the same ids.
class IdMap {
 public:
  void add(std::string old_id, std::size_t position, std::optional<NodeId> parent, std::string new_id) {
    if (parent) beside_.try_emplace({old_id, parent->index}, new_id);
    defs_[std::move(old_id)].push_back({position, parent, std::move(new_id)});
  }

  std::optional<std::string_view> lookup(std::string_view old_id, std::size_t position,
                                         std::optional<NodeId> parent) const {
    const auto it = defs_.find(old_id);
    if (it == defs_.end()) return std::nullopt;
    if (parent) {
      const auto b = beside_.find(std::pair<std::string, std::uint32_t>{std::string(old_id), parent->index});
      if (b != beside_.end()) return b->second;
    }
    // Definitions are kept in document order: the last one before the
    // reference, else the first one.
    const auto& list = it->second;
    const auto after = std::partition_point(list.begin(), list.end(),
                                            [&](const Definition& d) { return d.position < position; });
    return after == list.begin() ? list.front().new_id : std::prev(after)->new_id;
  }

 private:
  std::map<std::string, std::vector<Definition>, std::less<>> defs_;
  std::map<std::pair<std::string, std::uint32_t>, std::string> beside_;
};

// The descendants of root (root excluded) in document order.
std::vector<NodeId> elements_below(const Dom& dom, NodeId root) { return dom.descendants(root); }

bool is(const Dom& dom, NodeId e, std::string_view ns, std::string_view local) {
  if (!dom.is_element(e)) return false;
  const auto& n = dom.name_ref(e);
  return n.local() == local && n.namespace_uri() == ns;
}

}  // namespace

void fix_up_doc_pr_ids(Dom& dom, NodeId root) {
  std::uint64_t k = 0;
  for (const auto e : elements_below(dom, root)) {
    if (!dom.is_element(e) || dom.name_ref(e).local() != "docPr") continue;
    dom.set_attribute_value(e, plain("id"), std::to_string(++k));
  }
}

void fix_up_shape_ids(Dom& dom, NodeId root) {
  const auto all = elements_below(dom, root);
  IdMap map;
  std::uint64_t k = 0;
  for (std::size_t pos = 0; pos < all.size(); ++pos) {
    const NodeId e = all[pos];
    if (!is(dom, e, VML_NS, "shape")) continue;
    const std::string new_id = std::to_string(++k);
    if (const auto old = dom.attribute(e, plain("id"))) map.add(std::string(*old), pos, dom.parent(e), new_id);
    dom.set_attribute_value(e, plain("id"), new_id);
  }
  const XName control_shape_id = namespaces::W::name("shapeid");
  for (std::size_t pos = 0; pos < all.size(); ++pos) {
    const NodeId e = all[pos];
    const XName* attr = nullptr;
    if (is(dom, e, OFFICE_NS, "OLEObject"))
      attr = &plain("ShapeID");
    else if (is(dom, e, namespaces::W::URI, "control"))
      attr = &control_shape_id;
    if (!attr) continue;
    const auto v = dom.attribute(e, *attr);
    if (!v) continue;
    if (const auto n = map.lookup(*v, pos, dom.parent(e))) {
      const std::string value(*n);
      dom.set_attribute_value(e, *attr, value);
    }
  }
}

void fix_up_shape_type_ids(Dom& dom, NodeId root) {
  const auto all = elements_below(dom, root);
  IdMap map;
  std::uint64_t k = 0;
  for (std::size_t pos = 0; pos < all.size(); ++pos) {
    const NodeId e = all[pos];
    if (!is(dom, e, VML_NS, "shapetype")) continue;
    const std::string new_id = std::to_string(++k);
    if (const auto old = dom.attribute(e, plain("id"))) map.add(std::string(*old), pos, dom.parent(e), new_id);
    dom.set_attribute_value(e, plain("id"), new_id);
  }
  for (std::size_t pos = 0; pos < all.size(); ++pos) {
    const NodeId e = all[pos];
    if (!is(dom, e, VML_NS, "shape")) continue;
    const auto v = dom.attribute(e, plain("type"));
    if (!v) continue;
    const bool hash = v->starts_with('#');
    const std::string_view old = hash ? v->substr(1) : *v;
    // A "#id" reference is tried by its id; a bare value that is itself
    // an old id is rewritten too.
    auto n = map.lookup(old, pos, dom.parent(e));
    if (!n) continue;
    const std::string value = (hash ? "#" : "") + std::string(*n);
    dom.set_attribute_value(e, plain("type"), value);
  }
}

std::expected<std::string, opc::PackageError> fix_up_drawing_ids_in_package(std::string_view package_bytes) {
  auto pkg = opc::PartFs::open(package_bytes);
  if (!pkg) return std::unexpected(pkg.error());
  const std::string part = pkg->main_document_part().value_or("word/document.xml");
  const auto text = pkg->part_string(part);
  if (!text) return std::unexpected(opc::PackageError{opc::PackageError::Kind::PartNotFound,
                                                      "main document missing: " + part});
  Dom dom;
  const NodeId doc = xmllinq::parse::parse_xdocument(dom, *text);
  std::optional<NodeId> root;
  for (const auto c : dom.children(doc))
    if (dom.is_element(c)) {
      root = c;
      break;
    }
  if (!root)
    return std::unexpected(
        opc::PackageError{opc::PackageError::Kind::PartNotFound, "main document has no root element: " + part});
  fix_up_doc_pr_ids(dom, *root);
  fix_up_shape_ids(dom, *root);
  fix_up_shape_type_ids(dom, *root);
  pkg->set_part(part, xmllinq::serialize::serialize_element(dom, *root));
  return pkg->to_zip();
}

}  // namespace comparer::fixups
