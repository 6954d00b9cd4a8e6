/*
 * Gives a part root the declarations its extension namespaces and markup-compatibility prefix
 * lists rely on. In the combined pass a read-only walk gathers the table rows in use and the
 * elements holding prefix lists, and only then are the root's attributes edited.
 * IgnorableDeclaring carries that state from visit to finish, so the walk must be complete before
 * finish runs. Declaring goes before binding, because a declaration added by the first can settle
 * a prefix the second would look up. Binding alone needs no gathered state and edits the root
 * while walking.
 */
#include "comparer/finalize/normalize/extensions.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include <string>
#include <vector>

#include "comparer/finalize/helpers.h"
#include "namespaces.h"
#include "xmllinq/serialize.h"
#include "xmllinq/text.h"

namespace comparer::finalize {

// A row's index is also its flag index in the used arrays and its bit number in the 16-bit row
// masks, so a new row means resizing those arrays, and more than 16 rows would not fit the masks.
const std::array<PrefixUri, 10> EXTENSION_NAMESPACES = {{
    {"w14", "http://schemas.microsoft.com/office/word/2010/wordml"},
    {"w15", "http://schemas.microsoft.com/office/word/2012/wordml"},
    {"w16se", "http://schemas.microsoft.com/office/word/2015/wordml/symex"},
    {"w16cid", "http://schemas.microsoft.com/office/word/2016/wordml/cid"},
    {"w16", "http://schemas.microsoft.com/office/word/2018/wordml"},
    {"w16cex", "http://schemas.microsoft.com/office/word/2018/wordml/cex"},
    {"w16sdtdh", "http://schemas.microsoft.com/office/word/2020/wordml/sdtdatahash"},
    {"w16sdtfl", "http://schemas.microsoft.com/office/word/2024/wordml/sdtformatlock"},
    {"w16du", "http://schemas.microsoft.com/office/word/2023/wordml/word16du"},
    {"wp14", "http://schemas.microsoft.com/office/word/2010/wordprocessingDrawing"},
}};

// Includes every row of EXTENSION_NAMESPACES with the same URI, so binding and declaring agree on
// those prefixes. A prefix missing here is left unbound.
const std::array<PrefixUri, 37> KNOWN_NAMESPACE_PREFIXES = {{
    {"w", "http://schemas.openxmlformats.org/wordprocessingml/2006/main"},
    {"r", "http://schemas.openxmlformats.org/officeDocument/2006/relationships"},
    {"mc", "http://schemas.openxmlformats.org/markup-compatibility/2006"},
    {"w14", "http://schemas.microsoft.com/office/word/2010/wordml"},
    {"w15", "http://schemas.microsoft.com/office/word/2012/wordml"},
    {"w16cex", "http://schemas.microsoft.com/office/word/2018/wordml/cex"},
    {"w16cid", "http://schemas.microsoft.com/office/word/2016/wordml/cid"},
    {"w16se", "http://schemas.microsoft.com/office/word/2015/wordml/symex"},
    {"a", "http://schemas.openxmlformats.org/drawingml/2006/main"},
    {"wp", "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing"},
    {"pic", "http://schemas.openxmlformats.org/drawingml/2006/picture"},
    {"m", "http://schemas.openxmlformats.org/officeDocument/2006/math"},
    {"v", "urn:schemas-microsoft-com:vml"},
    {"o", "urn:schemas-microsoft-com:office:office"},
    {"w10", "urn:schemas-microsoft-com:office:word"},
    {"wne", "http://schemas.microsoft.com/office/word/2006/wordml"},
    {"wps", "http://schemas.microsoft.com/office/word/2010/wordprocessingShape"},
    {"wp14", "http://schemas.microsoft.com/office/word/2010/wordprocessingDrawing"},
    {"wpg", "http://schemas.microsoft.com/office/word/2010/wordprocessingGroup"},
    {"wpc", "http://schemas.microsoft.com/office/word/2010/wordprocessingCanvas"},
    {"wpi", "http://schemas.microsoft.com/office/word/2010/wordprocessingInk"},
    {"w16", "http://schemas.microsoft.com/office/word/2018/wordml"},
    {"w16sdtdh", "http://schemas.microsoft.com/office/word/2020/wordml/sdtdatahash"},
    {"w16sdtfl", "http://schemas.microsoft.com/office/word/2024/wordml/sdtformatlock"},
    {"w16du", "http://schemas.microsoft.com/office/word/2023/wordml/word16du"},
    {"a14", "http://schemas.microsoft.com/office/drawing/2010/main"},
    {"aink", "http://schemas.microsoft.com/office/drawing/2016/ink"},
    {"am3d", "http://schemas.microsoft.com/office/drawing/2017/model3d"},
    {"cx", "http://schemas.microsoft.com/office/drawing/2014/chartex"},
    {"cx1", "http://schemas.microsoft.com/office/drawing/2015/9/8/chartex"},
    {"cx2", "http://schemas.microsoft.com/office/drawing/2015/10/21/chartex"},
    {"cx3", "http://schemas.microsoft.com/office/drawing/2016/5/9/chartex"},
    {"cx4", "http://schemas.microsoft.com/office/drawing/2016/5/10/chartex"},
    {"cx5", "http://schemas.microsoft.com/office/drawing/2016/5/11/chartex"},
    {"cx6", "http://schemas.microsoft.com/office/drawing/2016/5/12/chartex"},
    {"cx7", "http://schemas.microsoft.com/office/drawing/2016/5/13/chartex"},
    {"cx8", "http://schemas.microsoft.com/office/drawing/2016/5/14/chartex"},
}};

namespace {

using xmllinq::Dom;
using xmllinq::NodeId;
using xmllinq::XName;

// Covers both forms: xmlns:w14 is in the xmlns namespace, while a plain xmlns attribute has no
// namespace and is known by its local name.
bool is_declaration(const XName& n) {
  return n.ns() == xmllinq::XMLNS_NS || (n.ns().empty() && n.local() == "xmlns");
}

// The URI the root's own prefixed declaration gives prefix, if any.
std::optional<std::string> root_declaration(const Dom& tree, NodeId root, std::string_view prefix) {
  for (const auto& attr : tree.attrs(root)) {
    if (attr.name().ns() == xmllinq::XMLNS_NS && attr.name().local() == prefix) {
      return std::string(attr.value());
    }
  }
  return std::nullopt;
}

}  // namespace

// Flags are only ever set, so one array can gather the use of many elements; the caller clears it
// beforehand.
void mark_extension_namespace_use(const Dom& tree, NodeId element, std::array<bool, 10>& used) {
  auto mark = [&](std::string_view uri) {
    if (uri.empty()) return;
    for (std::size_t i = 0; i < EXTENSION_NAMESPACES.size(); ++i) {
      if (EXTENSION_NAMESPACES[i].uri == uri) used[i] = true;
    }
  };
  mark(tree.name_ref(element).ns());
  for (const auto& attr : tree.attrs(element)) {
    if (!is_declaration(attr.name())) mark(attr.name().ns());
  }
}

namespace {

// The element's name is passed along because some attributes are prefix lists only on certain
// elements.
bool holds_prefix_list(const Dom& tree, NodeId el) {
  const XName& el_name = tree.name_ref(el);
  const auto attrs = tree.attrs(el);
  return std::any_of(attrs.begin(), attrs.end(), [&](const xmllinq::Attr& a) {
    return xmllinq::serialize::is_namespace_prefix_list(el_name, a.name());
  });
}

// Declares on root the extension namespaces marked used.
void declare_used(Dom& tree, NodeId root, const std::array<bool, 10>& used) {
  bool any = false;
  for (const bool u : used) any = any || u;
  if (!any) return;
  const XName ignorable = namespaces::MC::name("Ignorable");
  std::vector<std::string> list;
  // Prefixes already listed keep their place and new ones are appended, so the list can only grow.
  if (const auto v = tree.attribute(root, ignorable)) list = white_space_pieces(*v);
  const std::size_t before = list.size();
  for (std::size_t i = 0; i < EXTENSION_NAMESPACES.size(); ++i) {
    if (!used[i]) continue;
    const auto& row = EXTENSION_NAMESPACES[i];
    const auto declared = root_declaration(tree, root, row.prefix);
    // Listing a prefix bound to another URI would make that other namespace ignorable, so the row
    // is neither declared nor listed.
    if (declared && *declared != row.uri) continue;
    if (!declared) tree.set_attribute_value(root, XName::get(row.prefix, xmllinq::XMLNS_NS), row.uri);
    // A row the root already declares still reaches this check, as it may be declared without
    // being listed. With w14 listed and w14 and w15 in use, only w15 is appended and the value
    // becomes "w14 w15".
    if (std::find(list.begin(), list.end(), row.prefix) == list.end()) list.emplace_back(row.prefix);
  }
  // The list only grows, so an equal size means no new prefix and the attribute is left as
  // written; declarations added in the loop remain.
  if (list.size() == before) return;
  bool mc_declared = root_declaration(tree, root, "mc").has_value();
  // A declaration of the markup-compatibility URI under another prefix serves as well, so mc is
  // added only when neither the prefix nor the URI is found.
  for (const auto& attr : tree.attrs(root)) {
    if (is_declaration(attr.name()) && attr.value() == namespaces::MC::URI) mc_declared = true;
  }
  if (!mc_declared) tree.set_attribute_value(root, XName::get("mc", xmllinq::XMLNS_NS), namespaces::MC::URI);
  std::string joined;
  for (const auto& p : list) {
    if (!joined.empty()) joined += ' ';
    joined += p;
  }
  tree.set_attribute_value(root, ignorable, joined);
}

// Binds on root the known prefixes el's prefix lists name out of scope.
void bind_prefixes_of(Dom& tree, NodeId root, NodeId el) {
  const XName& el_name = tree.name_ref(el);
  // Works on a copy of the attributes, since el may be the root itself, whose attributes grow
  // inside this loop.
  for (const auto& [name, value] : tree.attributes(el)) {
    if (!xmllinq::serialize::is_namespace_prefix_list(el_name, name)) continue;
    for (const auto& token : white_space_pieces(value)) {
      // Keeps the part before a colon, so "w14:p" gives "w14"; a token without a colon is taken
      // whole because find then returns npos.
      const std::string prefix = token.substr(0, token.find(':'));
      // A token starting with a colon leaves an empty prefix, and xml is bound by the XML standard
      // itself.
      if (prefix.empty() || prefix == "xml") continue;
      // Scope is judged at el, not at the root, so a binding nearer to the element is enough and
      // the root gets no extra declaration.
      if (prefix_in_scope(tree, el, prefix)) continue;
      for (const auto& row : KNOWN_NAMESPACE_PREFIXES) {
        if (row.prefix == prefix) {
          tree.set_attribute_value(root, XName::get(row.prefix, xmllinq::XMLNS_NS), row.uri);
          break;
        }
      }
    }
  }
}

}  // namespace

std::uint16_t IgnorableDeclaring::rows_of(const xmllinq::SharedStr& ns) {
  // The rows each namespace text names, remembered by the text's instance:
  // a part's elements and attributes share a few namespace instances.
  const void* id = ns.identity();
  std::uint16_t rows = 0;
  // last_ starts with a null pointer, so the check for a non-empty list keeps a null identity from
  // matching before anything has been looked up.
  if (id == last_.first && !rows_of_.empty()) {
    rows = last_.second;
  } else if (const auto known =
                 std::find_if(rows_of_.begin(), rows_of_.end(), [&](const auto& e) { return e.first == id; });
             known != rows_of_.end()) {
    rows = known->second;
  } else {
    // Compares by text, since separate instances may hold the same URI. The w15 URI is row 1 and
    // gives the mask 2; an empty or unlisted namespace gives 0, which is remembered too.
    const std::string_view uri = ns.view();
    if (!uri.empty())
      for (std::size_t i = 0; i < EXTENSION_NAMESPACES.size(); ++i)
        if (EXTENSION_NAMESPACES[i].uri == uri) rows |= static_cast<std::uint16_t>(1u << i);
    // The cap keeps the linear search short. Instances past the first 32 still get the right mask,
    // by scanning the table again unless they repeat the last one.
    if (rows_of_.size() < 32) rows_of_.emplace_back(id, rows);
  }
  last_ = {id, rows};
  return rows;
}

// A direct-mapped cache keyed by the record's address. The mask needs a power-of-two table size:
// address 0x1230 shifts to 291 and lands in slot 35, as does 0x1A30. The returned reference may be
// overwritten by the next call, so callers must take what they need first.
const IgnorableDeclaring::NameSlot& IgnorableDeclaring::slot_of(const XName& name) {
  // Names are records of the Dom that stay while it lives: a slot taken by
  // another record is read again.
  NameSlot& slot = names_[(reinterpret_cast<std::uintptr_t>(&name) >> 4) & (names_.size() - 1)];
  if (slot.name == &name) return slot;
  slot.name = &name;
  slot.rows = rows_of(name.ns_str());
  slot.declaration = is_declaration(name);
  if (name.ns() == namespaces::MC::URI) {
    // The markup-compatibility lists, whatever element holds them.
    slot.list = xmllinq::serialize::is_namespace_prefix_list(name, name) ? ALWAYS : NEVER;
  } else {
    // An unprefixed Requires can't be settled from its own name; the slot records that, and visit
    // asks again with the real element name.
    slot.list = name.ns().empty() && name.local() == "Requires" ? BY_ELEMENT : NEVER;
  }
  return slot;
}

void IgnorableDeclaring::visit(const Dom& tree, NodeId el) {
  // What mark_extension_namespace_use marks: the element's namespace and
  // those of its attributes that declare none.
  const XName& el_name = tree.name_ref(el);
  // The rows are copied out at once, because an attribute name may fall in the same slot and
  // overwrite it.
  std::uint16_t rows = slot_of(el_name).rows;
  bool lists = false;
  for (const auto& attr : tree.attrs(el)) {
    const NameSlot& slot = slot_of(attr.name());
    if (!slot.declaration) rows |= slot.rows;
    // One prefix list is enough to record the element, so later attributes skip this test, and it
    // is not made at all when no binding was asked for.
    if (bind_ && !lists && slot.list != NEVER)
      lists = slot.list == ALWAYS || xmllinq::serialize::is_namespace_prefix_list(el_name, attr.name());
  }
  used_rows_ |= rows;
  if (lists) listing_.push_back(el);
}

void IgnorableDeclaring::finish(Dom& tree, NodeId root) {
  // Unpacks the mask into the flag array that declare_used takes; bit i becomes flag i.
  for (std::size_t i = 0; i < used_.size(); ++i)
    if (used_rows_ & (1u << i)) used_[i] = true;
  declare_used(tree, root, used_);
  if (!bind_) return;
  // Declaring changes attributes of root alone: the other elements holding
  // a prefix list are those the walk met, and root holds one after it when
  // it did before or was given mc:Ignorable.
  if (tree.is_element(root) && (listing_.empty() || listing_.front() != root) && holds_prefix_list(tree, root))
    listing_.insert(listing_.begin(), root);
  // Each element is checked against the root as it then stands, so a prefix bound for an earlier
  // one need not be bound again.
  for (const NodeId el : listing_) bind_prefixes_of(tree, root, el);
}

void declare_extension_namespaces_ignorable(Dom& tree, NodeId root) {
  // With binding off, visit collects no elements and finish stops after declaring.
  IgnorableDeclaring declaring(false);
  each_element_and_self(tree, root, [&](NodeId el) { declaring.visit(tree, el); });
  declaring.finish(tree, root);
}

void declare_ignorable_and_bind_prefixes(Dom& tree, NodeId root) {
  // Here the same walk also collects the prefix-list holders, which saves a second pass over the
  // part.
  IgnorableDeclaring declaring(true);
  each_element_and_self(tree, root, [&](NodeId el) { declaring.visit(tree, el); });
  declaring.finish(tree, root);
}

void bind_compatibility_prefixes(Dom& tree, NodeId root) {
  // Declarations are only added to root: the walk's structure stays. Most
  // elements hold no prefix list: their attributes are not copied.
  each_element_and_self(tree, root, [&](NodeId el) {
    if (holds_prefix_list(tree, el)) bind_prefixes_of(tree, root, el);
  });
}

}  // namespace comparer::finalize
