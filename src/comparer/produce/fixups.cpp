#include "comparer/produce/fixups.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "namespaces.h"
#include "revision_processor/nodes.h"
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

// What the passes look for among the elements below a story.
enum Kind : std::uint8_t { OTHER, SHAPE, SHAPE_TYPE, OLE_OBJECT, CONTROL };

// An element the passes read or renumber, with its place among all the
// elements below root in document order.
struct Found {
  NodeId element;
  std::size_t position;
  Kind kind;
};

// The elements below root (root excluded) whose kind is wanted, in document
// order, from one walk that compares each distinct name once.
std::vector<Found> find_below(const Dom& dom, NodeId root, std::initializer_list<Kind> wanted) {
  revision_processor::NameCodes codes(dom, [](const XName& n) -> std::uint8_t {
    const std::string_view local = n.local();
    const std::string_view ns = n.namespace_uri();
    if (ns == VML_NS) return local == "shape" ? SHAPE : local == "shapetype" ? SHAPE_TYPE : OTHER;
    if (ns == OFFICE_NS && local == "OLEObject") return OLE_OBJECT;
    if (ns == namespaces::W::URI && local == "control") return CONTROL;
    return OTHER;
  });
  std::vector<Found> out;
  std::size_t position = 0;
  revision_processor::for_each_descendant_element(dom, root, [&](NodeId e) {
    const Kind k = static_cast<Kind>(codes.of(e));
    if (k != OTHER && std::find(wanted.begin(), wanted.end(), k) != wanted.end()) out.push_back({e, position, k});
    ++position;
  });
  return out;
}

// Numbers the id of each found element of kind wanted 1, 2, 3 in order; the map
// leads from their old ids to the new ones.
IdMap renumber(Dom& dom, const std::vector<Found>& found, Kind wanted) {
  IdMap map;
  std::uint64_t k = 0;
  for (const auto& [e, pos, kind] : found) {
    if (kind != wanted) continue;
    const std::string new_id = std::to_string(++k);
    if (const auto old = dom.attribute(e, plain("id"))) map.add(std::string(*old), pos, dom.parent(e), new_id);
    dom.set_attribute_value(e, plain("id"), new_id);
  }
  return map;
}

}  // namespace

void fix_up_doc_pr_ids(Dom& dom, NodeId root) {
  std::uint64_t k = 0;
  for (const NodeId e : dom.descendants_local(root, "docPr")) dom.set_attribute_value(e, plain("id"), std::to_string(++k));
}

// The two shape passes do nothing without a definition to renumber, so they
// first ask whether one stands below root: the Dom answers that at once for
// a name it never held.

void fix_up_shape_ids(Dom& dom, NodeId root) {
  static const XName shape = XName::get("shape", VML_NS);
  if (!dom.has_descendant(root, shape)) return;
  const auto found = find_below(dom, root, {SHAPE, OLE_OBJECT, CONTROL});
  const IdMap map = renumber(dom, found, SHAPE);
  const XName control_shape_id = namespaces::W::name("shapeid");
  for (const auto& [e, pos, kind] : found) {
    const XName* attr = nullptr;
    if (kind == OLE_OBJECT)
      attr = &plain("ShapeID");
    else if (kind == CONTROL)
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
  static const XName shape_type = XName::get("shapetype", VML_NS);
  if (!dom.has_descendant(root, shape_type)) return;
  const auto found = find_below(dom, root, {SHAPE_TYPE, SHAPE});
  const IdMap map = renumber(dom, found, SHAPE_TYPE);
  for (const auto& [e, pos, kind] : found) {
    if (kind != SHAPE) continue;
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
