#include "comparer/finalize/normalize/ids.h"

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "comparer/finalize/helpers.h"
#include "namespaces.h"
#include "util/ascii.h"

namespace comparer::finalize {

namespace {

using namespaces::W;
using xmllinq::Dom;
using xmllinq::NodeId;

// The revision elements renumbered, sorted for lookup.
constexpr std::array<std::string_view, 19> REVISION_LOCALS = {
    "cellDel",          "cellIns",          "cellMerge",           "del",
    "ins",              "moveFrom",         "moveFromRangeEnd",    "moveFromRangeStart",
    "moveTo",           "moveToRangeEnd",   "moveToRangeStart",    "numberingChange",
    "pPrChange",        "rPrChange",        "sectPrChange",        "tblGridChange",
    "tblPrChange",      "tcPrChange",       "trPrChange"};

bool is_w(const xmllinq::XName& n) { return n.ns_str() == W::p().ns_str(); }

bool is_revision_local(std::string_view local) {
  return std::binary_search(REVISION_LOCALS.begin(), REVISION_LOCALS.end(), local);
}

bool is_comment_mark_local(std::string_view local) {
  return local == "commentRangeStart" || local == "commentRangeEnd" || local == "commentReference";
}

}  // namespace

void fix_up_revision_ids(Dom& tree, NodeId root) {
  const auto id_name = W::id();
  std::vector<NodeId> marks;
  std::set<std::uint32_t> used;
  // What each name is, looked up once per name the story holds.
  enum class Role : std::uint8_t { None, Revision, CommentMark };
  std::unordered_map<const xmllinq::XName*, Role> roles;
  const auto role_of = [&](const xmllinq::XName& n) {
    const auto [it, fresh] = roles.try_emplace(&n, Role::None);
    if (fresh && is_w(n)) {
      if (is_revision_local(n.local()))
        it->second = Role::Revision;
      else if (is_comment_mark_local(n.local()))
        it->second = Role::CommentMark;
    }
    return it->second;
  };
  // The revision and comment-mark names, each once: the elements of any other
  // name play no part.
  static const std::vector<xmllinq::XName> wanted = [] {
    std::vector<xmllinq::XName> names;
    for (const std::string_view local : REVISION_LOCALS) names.push_back(W::name(local));
    for (const std::string_view local : {"commentRangeStart", "commentRangeEnd", "commentReference"})
      names.push_back(W::name(local));
    return names;
  }();
  for (const NodeId el : tree.descendants_any(root, wanted)) {
    const Role role = role_of(tree.name_ref(el));
    if (role == Role::Revision) {
      marks.push_back(el);
    } else if (role == Role::CommentMark) {
      if (const auto v = tree.attribute(el, id_name)) {
        if (const auto id = util::ascii::parse_u32(*v)) used.insert(*id);
      }
    }
  }
  // Ids are given in rising order, so a given one lies below the next
  // candidate: only the comment marks' ids need looking up.
  std::uint64_t candidate = 1;
  auto allocate = [&]() -> std::uint32_t {
    while (candidate <= 0xFFFFFFFFull && used.count(static_cast<std::uint32_t>(candidate))) ++candidate;
    // Past the last 32-bit id nothing is free: the last one is given again.
    const std::uint32_t id = candidate > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(candidate);
    candidate = static_cast<std::uint64_t>(id) + 1;
    return id;
  };
  std::unordered_map<std::string, std::uint32_t> ranges;
  for (const NodeId el : marks) {
    const auto old = tree.attribute(el, id_name);
    if (!old) continue;
    const std::string old_text(*old);
    const std::string_view local = tree.name_ref(el).local();
    std::uint32_t id = 0;
    if (local == "moveFromRangeEnd" || local == "moveToRangeEnd") {
      if (const auto it = ranges.find(old_text); it != ranges.end()) {
        id = it->second;
      } else {
        id = allocate();
        ranges[old_text] = id;
      }
    } else if (local == "moveFromRangeStart" || local == "moveToRangeStart") {
      id = allocate();
      ranges[old_text] = id;
    } else {
      id = allocate();
    }
    tree.set_attribute_value(el, id_name, std::to_string(id));
  }
}

std::optional<RevisionSignature> revision_signature(const Dom& tree, NodeId node) {
  if (!tree.is_element(node)) return std::nullopt;
  const auto& n = tree.name_ref(node);
  const bool ins = n.eq(W::ins());
  if (!ins && !n.eq(W::del())) return std::nullopt;
  RevisionSignature sig;
  sig.author = std::string(tree.attribute(node, W::author()).value_or(""));
  sig.is_insertion = ins;
  sig.date = std::string(tree.attribute(node, W::date()).value_or(""));
  return sig;
}

std::optional<RevisionSignature> revision_wrapper(const Dom& tree, NodeId node) {
  if (!tree.is_element(node)) return std::nullopt;
  if (auto own = revision_signature(tree, node)) return own;
  if (!tree.name_ref(node).eq(W::hyperlink())) return std::nullopt;
  std::optional<RevisionSignature> shared;
  for (const NodeId child : tree.elements(node)) {
    const auto sig = revision_signature(tree, child);
    if (!sig) return std::nullopt;
    if (shared && !(*shared == *sig)) return std::nullopt;
    shared = sig;
  }
  return shared;
}

bool fields_complete(const Dom& tree, NodeId node, const xmllinq::XName& fld_char) {
  const auto type_name = W::name("fldCharType");
  long depth = 0;
  for (const NodeId el : tree.descendants(node, fld_char)) {
    const auto type = tree.attribute(el, type_name);
    if (!type) continue;
    if (*type == "begin") {
      ++depth;
    } else if (*type == "end") {
      if (--depth < 0) return false;
    }
  }
  return depth == 0;
}

namespace {

// What revision_wrapper tells of a node, as views of its attributes: the
// pass below only moves children, so the views stay valid through it.
struct WrapperView {
  std::string_view author;
  std::string_view date;
  bool is_insertion = false;
  bool operator==(const WrapperView&) const = default;
};

std::optional<WrapperView> signature_view(const Dom& tree, NodeId node) {
  const xmllinq::NodeData& d = tree.node(node);
  if (!d.is_element()) return std::nullopt;
  const bool ins = d.name().eq(W::ins());
  if (!ins && !d.name().eq(W::del())) return std::nullopt;
  return WrapperView{tree.attribute(node, W::author()).value_or(""), tree.attribute(node, W::date()).value_or(""),
                     ins};
}

std::optional<WrapperView> wrapper_view(const Dom& tree, NodeId node) {
  const xmllinq::NodeData& d = tree.node(node);
  if (!d.is_element()) return std::nullopt;
  if (auto own = signature_view(tree, node)) return own;
  if (!d.name().eq(W::hyperlink())) return std::nullopt;
  std::optional<WrapperView> shared;
  for (const NodeId child : d.children()) {
    if (!tree.is_element(child)) continue;
    const auto sig = signature_view(tree, child);
    if (!sig) return std::nullopt;
    if (shared && !(*shared == *sig)) return std::nullopt;
    shared = sig;
  }
  return shared;
}

}  // namespace

void reorder_replacements_ins_before_del(Dom& tree, NodeId node) {
  const auto fld_char = W::fld_char();
  // Only an element holding a w:del, or a w:hyperlink, among its children
  // can hold a pair; those are found from the name index. Swapping two
  // adjacent children whose fields are each complete keeps every field
  // around them complete, and a wrapper's signature does not depend on the
  // order of its children, so the elements may be taken in any order.
  static const std::array<xmllinq::XName, 2> firsts = {W::del(), W::hyperlink()};
  std::vector<std::uint32_t> containers;
  for (const NodeId el : tree.descendants_any(node, firsts)) {
    const auto parent = tree.parent(el);
    if (parent && (containers.empty() || containers.back() != parent->index)) containers.push_back(parent->index);
  }
  std::sort(containers.begin(), containers.end());
  containers.erase(std::unique(containers.begin(), containers.end()), containers.end());
  std::vector<NodeId> order;
  for (const std::uint32_t index : containers) {
    const NodeId current{index};
    // The new order is made in a list and set once: swapping in the tree
    // would move the rest of a long paragraph's children at every pair.
    // Each child's wrapper signature is read once: the second of a pair
    // left alone is the first of the next.
    const auto kids = tree.children(current);
    order.assign(kids.begin(), kids.end());
    bool swapped = false;
    std::size_t p = 0;
    std::optional<WrapperView> sa;
    if (order.size() >= 2) sa = wrapper_view(tree, order[0]);
    while (order.size() >= p + 2) {
      const NodeId a = order[p];
      const NodeId b = order[p + 1];
      auto sb = wrapper_view(tree, b);
      if (sa && sb && !sa->is_insertion && sb->is_insertion && sa->author == sb->author &&
          sa->date == sb->date && fields_complete(tree, a, fld_char) && fields_complete(tree, b, fld_char)) {
        std::swap(order[p], order[p + 1]);
        swapped = true;
        p += 2;
        sa = order.size() >= p + 2 ? wrapper_view(tree, order[p]) : std::nullopt;
      } else {
        p += 1;
        sa = sb;
      }
    }
    if (swapped) {
      tree.remove_nodes(current);
      for (const NodeId child : order) tree.add(current, child);
    }
  }
}

}  // namespace comparer::finalize
