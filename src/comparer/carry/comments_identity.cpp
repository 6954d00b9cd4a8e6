// Comments recognised across documents: their ids, definition fingerprints,
// anchor ranges and the identities made of both.
#include <unicode/uchar.h>

#include <algorithm>
#include <limits>
#include <map>

#include "comparer/carry/comments.h"
#include "namespaces.h"
#include "xmllinq/parse.h"
#include "xmllinq/text.h"

namespace comparer::comments {

namespace {

using namespaces::W;
using xmllinq::NodeId;

// Serves both as a missing start and end position and as the order of a reference-only range. As
// the largest value it sorts after real ordinals and clamps to the text length.
constexpr std::uint64_t UNANCHORED = std::numeric_limits<std::uint64_t>::max();

std::u32string scalars(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  append_scalars(out, s);
  return out;
}

}  // namespace

// A space is written only once another visible character follows, so leading and trailing white
// space vanish and inner runs become one space: "  a \n b " gives "a b".
std::string collapse_white_space(std::u32string_view text) {
  std::string out;
  bool pending = false;
  for (char32_t c : text) {
    if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE)) {
      pending = !out.empty();
      continue;
    }
    if (pending) out.push_back(' ');
    pending = false;
    xmllinq::text::append_utf8(out, c);
  }
  return out;
}

// Joins the text, author, date and initials with NUL separators, so a value can't run into its
// neighbour. The id is left out, which lets the same comment match under different ids. A missing
// attribute counts as empty.
std::string comment_definition_fingerprint(const xmllinq::Dom& dom, NodeId comment) {
  std::string text;
  for (NodeId t : dom.descendants(comment, W::t())) text += dom.value_str(t).view();
  static const xmllinq::XName initials = W::name("initials");
  std::string out = collapse_white_space(scalars(text));
  out.push_back('\0');
  out += dom.attribute(comment, W::author()).value_or("");
  out.push_back('\0');
  out += dom.attribute(comment, W::date()).value_or("");
  out.push_back('\0');
  out += dom.attribute(comment, initials).value_or("");
  return out;
}

// A missing part or root leaves the object empty. The stored node ids refer to dom_, so they are
// usable only with it.
CommentDefinitions::CommentDefinitions(const opc::PartFs& package, std::string_view part) {
  const auto text = package.part_string(part);
  if (!text) return;
  const auto root = dom_.root(xmllinq::parse::parse_xdocument(dom_, *text));
  if (!root) return;
  static const xmllinq::XName comment = W::name("comment");
  for (NodeId c : dom_.elements(*root, comment)) {
    if (auto id = dom_.attribute(c, W::id())) {
      comments_.emplace_back(std::string(*id), c);
      ids_.insert(std::string(*id));
    }
  }
}

const IdMap& CommentDefinitions::fingerprints() {
  if (!fingerprints_) {
    fingerprints_.emplace();
    // When an id is defined twice, the later definition wins.
    for (const auto& [id, c] : comments_) fingerprints_->insert_or_assign(id, comment_definition_fingerprint(dom_, c));
  }
  return *fingerprints_;
}

IdSet comment_ids_of(const opc::PartFs& package, std::string_view part) {
  return CommentDefinitions(package, part).ids();
}

// The result is copied out because the reference returned by fingerprints() points into a
// temporary.
IdMap comment_id_fingerprint_of(const opc::PartFs& package, std::string_view part) {
  return CommentDefinitions(package, part).fingerprints();
}

// Returns nullopt when there is no story to read, which differs from a story without ranges:
// comment_anchor_identities then treats every comment as unanchored.
std::optional<Events> extract_events(const opc::PartFs& package, std::string_view part, bool whole_part) {
  const auto text = package.part_string(part);
  if (!text) return std::nullopt;
  xmllinq::Dom dom;
  const auto root = dom.root(xmllinq::parse::parse_xdocument(dom, *text));
  if (!root) return std::nullopt;
  auto body = dom.element(*root, W::body());
  if (!body && whole_part) body = root;
  if (!body) return std::nullopt;
  static const xmllinq::XName range_start = W::name("commentRangeStart");
  static const xmllinq::XName range_end = W::name("commentRangeEnd");
  static const xmllinq::XName reference = W::name("commentReference");

  const std::vector<NodeId> nodes = reading_nodes(dom, *body, {W::p(), range_start, range_end, reference});
  Events out;
  // Paragraphs the walk is still inside, innermost last, since paragraphs can nest.
  std::vector<NodeId> open;
  std::unordered_map<std::string, std::pair<std::uint64_t, std::uint64_t>> starts;
  std::vector<std::pair<std::string, std::uint64_t>> refs;
  auto is_ancestor = [&](NodeId maybe, NodeId node) {
    for (auto p = dom.parent(node); p; p = dom.parent(*p)) {
      if (*p == maybe) return true;
    }
    return false;
  };
  for (const NodeId node : nodes) {
    // Leaving a paragraph adds its newline before the offset is taken. A marker standing between
    // paragraphs "ab" and "cd" thus gets offset 3, not 2.
    while (!open.empty() && !is_ancestor(open.back(), node)) {
      out.text.push_back(U'\n');
      open.pop_back();
    }
    const auto& data = dom.node(node);
    const std::uint64_t offset = out.text.size();
    if (data.is_text()) {
      const auto parent = dom.parent(node);
      if (parent && dom.name_is(*parent, W::t())) append_scalars(out.text, data.text());
      continue;
    }
    if (!data.is_element()) continue;
    if (dom.name_is(node, W::p())) {
      open.push_back(node);
      continue;
    }
    const auto id = dom.attribute(node, W::id());
    if (!id) continue;
    if (dom.name_is(node, range_start)) {
      const std::uint64_t ordinal = starts.size();
      // The first start of an id wins. A repeated one changes neither the offset nor the ordinal,
      // as the map doesn't grow.
      starts.try_emplace(std::string(*id), offset, ordinal);
    } else if (dom.name_is(node, range_end)) {
      // An end counts only if its start came earlier in reading order.
      if (auto it = starts.find(std::string(*id)); it != starts.end()) {
        out.ranges.push_back({std::string(*id), it->second.first, offset, it->second.second});
      }
    } else if (dom.name_is(node, reference)) {
      // Held back until the walk is over, because whether a reference matters depends on all the
      // starts.
      refs.emplace_back(std::string(*id), offset);
    }
  }
  for (; !open.empty(); open.pop_back()) out.text.push_back(U'\n');
  IdSet ranged;
  for (const Range& r : out.ranges) ranged.insert(r.id);
  // Only ids without a start fall back to their reference, as an empty range there. Adding the id
  // to ranged makes the first of several references count.
  for (auto& [id, offset] : refs) {
    if (starts.contains(id) || ranged.contains(id)) continue;
    ranged.insert(id);
    out.ranges.push_back({id, offset, offset, UNANCHORED});
  }
  return out;
}

IdMap comment_anchor_identities(const opc::PartFs& package, std::string_view main_part,
                                std::string_view comments_part) {
  return comment_anchor_identities(comment_id_fingerprint_of(package, comments_part),
                                   extract_events(package, main_part));
}

// Maps each kept id to its fingerprint, a NUL and an anchor key. Comments with equal fingerprints
// compete within a group, so an id may be absent from the result.
IdMap comment_anchor_identities(const IdMap& fingerprints, const std::optional<Events>& events) {
  IdMap out;
  if (!events) {
    for (const auto& [id, fp] : fingerprints) out.emplace(id, fp + '\0' + "<unanchored:" + id + ">");
    return out;
  }
  const std::u32string& text = events->text;
  const std::uint64_t n = text.size();
  std::unordered_map<std::string, const Range*> by_id;
  for (const Range& r : events->ranges) by_id.insert_or_assign(r.id, &r);
  // Groups by fingerprint, members in id order so that the choice among
  // equal keys is reproducible.
  std::map<std::string, std::vector<std::tuple<std::string, std::uint64_t, std::uint64_t>>> groups;
  // Ids sort as strings, so "10" comes before "2".
  std::map<std::string, std::string> ordered(fingerprints.begin(), fingerprints.end());
  for (const auto& [id, fp] : ordered) {
    const auto it = by_id.find(id);
    if (it == by_id.end()) {
      groups[fp].emplace_back(id, UNANCHORED, UNANCHORED);
    } else {
      groups[fp].emplace_back(id, it->second->start, it->second->end);
    }
  }
  for (const auto& [fp, members] : groups) {
    // If one member covers text, the empty and unanchored members of its group are dropped below.
    const bool span = std::any_of(members.begin(), members.end(),
                                  [](const auto& m) { return std::get<2>(m) > std::get<1>(m); });
    std::unordered_set<std::string> keys;
    for (const auto& [id, start, end] : members) {
      // Clamping keeps s <= e <= n, which the substr calls and the subtraction n - e rely on.
      const std::uint64_t s = std::min(start, n);
      const std::uint64_t e = std::max(s, std::min(end, n));
      if (span && start >= std::min(end, n)) continue;
      std::string key;
      if (start == UNANCHORED) {
        // The id keeps unanchored comments with equal fingerprints apart.
        key = "<unanchored:" + id + ">";
      } else {
        const std::u32string_view all(text);
        // Takes up to 40 characters before the range: s = 100 gives 60 to 99, s = 10 gives 0 to 9.
        // The covered text and up to 40 characters after it follow.
        key = collapse_white_space(all.substr(s >= 40 ? s - 40 : 0, s - (s >= 40 ? s - 40 : 0)));
        key.push_back('\0');
        key += collapse_white_space(all.substr(s, e - s));
        key.push_back('\0');
        key += collapse_white_space(all.substr(e, std::min<std::uint64_t>(40, n - e)));
      }
      // Same fingerprint and same surroundings mean a duplicate, and the first id in string order
      // stays.
      if (!keys.insert(key).second) continue;
      out.emplace(id, fp + '\0' + key);
    }
  }
  return out;
}

}  // namespace comparer::comments
