/*
 * Gives the revision marks of a story new ids, and puts an insertion before the deletion it
 * replaces. Renumbering first gathers the marks and the ids held by comment marks, then hands out
 * the lowest free numbers in the order the marks were gathered. The reordering walks every element
 * and swaps neighbouring children whose signatures differ in kind but agree in author and date.
 * That signature is also read through a hyperlink whose content is revised as a whole, and a swap
 * is made only if neither side holds part of a field.
 */
#include "comparer/finalize/ids.h"

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "comparer/finalize/helpers.h"
#include "namespaces.h"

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
  // The binary search relies on the table above being in byte order; a name added out of place
  // could be missed.
  return std::binary_search(REVISION_LOCALS.begin(), REVISION_LOCALS.end(), local);
}

bool is_comment_mark_local(std::string_view local) {
  return local == "commentRangeStart" || local == "commentRangeEnd" || local == "commentReference";
}

}  // namespace

// Comment marks keep their ids and the revisions are numbered around them: with a comment on 2,
// revisions holding 7, 7 and 9 become 1, 3 and 4. A revision without a w:id is left without one.
void fix_up_revision_ids(Dom& tree, NodeId root) {
  const auto id_name = W::id();
  std::vector<NodeId> marks;
  std::set<std::uint32_t> used;
  // What each name is, looked up once per name the story holds.
  enum class Role : std::uint8_t { None, Revision, CommentMark };
  // The key is the address of the name record, so the string comparisons run once per record and
  // not once per element.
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
        // All comment ids must be known before the first number is given out, which is why marks
        // are only collected in this loop. An id that does not parse reserves nothing.
        if (const auto id = parse_u32_decimal(*v)) used.insert(*id);
      }
    }
  }
  // Held in 64 bits so that stepping past the last 32-bit id does not wrap round to 0.
  std::uint64_t candidate = 1;
  auto allocate = [&]() -> std::uint32_t {
    while (candidate <= 0xFFFFFFFFull && used.count(static_cast<std::uint32_t>(candidate))) ++candidate;
    // Past the last 32-bit id nothing is free: the last one is given again.
    const std::uint32_t id = candidate > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(candidate);
    used.insert(id);
    candidate = static_cast<std::uint64_t>(id) + 1;
    return id;
  };
  // Maps the old id of a move range to its new one, so that the end gets the number its start was
  // given: a start and end both on "5" may both become 3. A later start with the same old id
  // replaces the entry, and the ends after it follow that one.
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
        // An end met before any start of its old id gets a number of its own, which further ends
        // with that old id share.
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
  // A missing author or date reads as empty text, so two revisions that both lack it agree on it.
  sig.author = std::string(tree.attribute(node, W::author()).value_or(""));
  sig.is_insertion = ins;
  sig.date = std::string(tree.attribute(node, W::date()).value_or(""));
  return sig;
}

// A w:hyperlink counts as a revision when each of its child elements is a w:ins or w:del and all
// share one signature. One plain run among them, a second author, or no child element at all gives
// none.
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

// Counts begin as +1 and end as -1 in document order. An end without its begin makes the depth
// negative and fails at once, so end, begin is refused although its sum is 0. Other types, such as
// separate, change nothing.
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

void reorder_replacements_ins_before_del(Dom& tree, NodeId node) {
  const auto fld_char = W::fld_char();
  std::vector<NodeId> stack{node};
  std::vector<NodeId> order;
  while (!stack.empty()) {
    const NodeId current = stack.back();
    stack.pop_back();
    // The new order is made in a list and set once: swapping in the tree
    // would move the rest of a long paragraph's children at every pair.
    // Each child's wrapper signature is read once: the second of a pair
    // left alone is the first of the next.
    const auto kids = tree.children(current);
    order.assign(kids.begin(), kids.end());
    bool swapped = false;
    std::size_t p = 0;
    std::optional<RevisionSignature> sa;
    if (order.size() >= 2) sa = revision_wrapper(tree, order[0]);
    while (order.size() >= p + 2) {
      const NodeId a = order[p];
      const NodeId b = order[p + 1];
      auto sb = revision_wrapper(tree, b);
      // Only a deletion directly followed by an insertion is turned round, and only when both hold
      // whole fields; otherwise a field begun in one and ended in the other would have its end
      // before its begin.
      if (sa && sb && !sa->is_insertion && sb->is_insertion && sa->author == sb->author &&
          sa->date == sb->date && fields_complete(tree, a, fld_char) && fields_complete(tree, b, fld_char)) {
        std::swap(order[p], order[p + 1]);
        swapped = true;
        // Both are passed over, so the deletion just moved back is not tried against the next
        // insertion: del, ins, ins becomes ins, del, ins. With del, del, ins only the second
        // deletion changes places.
        p += 2;
        sa = order.size() >= p + 2 ? revision_wrapper(tree, order[p]) : std::nullopt;
      } else {
        p += 1;
        sa = std::move(sb);
      }
    }
    if (swapped) {
      // The children are detached and added again from the list, which is a copy and so outlives
      // the change. Parents without a swap are not touched.
      tree.remove_nodes(current);
      for (const NodeId child : order) tree.add(current, child);
    }
    const auto now = tree.children(current);
    // Pushed last to first, so that the first child is taken from the stack first and the walk
    // follows document order.
    for (std::size_t i = now.size(); i-- > 0;)
      if (tree.is_element(now[i])) stack.push_back(now[i]);
  }
}

}  // namespace comparer::finalize
