// The original's comments joined to the revised input's comment parts.

#include <algorithm>
#include <limits>
#include <set>

#include "comments/family.h"
#include "comparer/carry/comments.h"
#include "comparer/carry/names.h"
#include "namespaces.h"
#include "xmllinq/parse.h"
#include "xmllinq/serialize.h"
#include "xmllinq/text.h"

namespace comparer::comments {

namespace {

using namespaces::W;
using xmllinq::NodeId;
using xmllinq::XName;

// Fills the digits from the right, four bits at a time, and leaves leading zeros: 26 gives
// "0000001A". Capitals match the form upper_ascii gives the stored ids.
std::string hex8(std::uint32_t v) {
  static constexpr char DIGITS[] = "0123456789ABCDEF";
  std::string out(8, '0');
  for (int i = 7; i >= 0; --i, v >>= 4) out[static_cast<std::size_t>(i)] = DIGITS[v & 0xF];
  return out;
}

// Accepts either case and one leading plus sign. Empty input, other characters and values above 32
// bits give nullopt.
std::optional<std::uint32_t> read_hex32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<std::uint64_t>(d);
    // Checked after each digit, so the 64-bit total cannot overflow however long the input is.
    if (v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

std::optional<std::int64_t> read_i64(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // Wide enough for the magnitude 2^63, which is one more than the largest int64 and valid only
  // with a minus sign.
  unsigned __int128 v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
    if (v > static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max()) + 1) return std::nullopt;
  }
  // The smallest int64 is returned directly, since its magnitude cannot be held as a positive
  // int64 and then negated.
  if (negative) return v == static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max()) + 1
                           ? std::numeric_limits<std::int64_t>::min()
                           : -static_cast<std::int64_t>(v);
  if (v > static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  return static_cast<std::int64_t>(v);
}

// Splits at white space, which may be several bytes long; runs of it, and white space at either
// end, give no empty tokens.
std::vector<std::string> tokens(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t ws = xmllinq::text::ws_len_at(s, i);
    if (ws > 0) {
      if (!cur.empty()) out.push_back(std::move(cur));
      // A moved-from string has an unspecified value, so it is cleared before reuse.
      cur.clear();
      i += ws;
      continue;
    }
    cur.push_back(s[i]);
    ++i;
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out.push_back(' ');
    out += p;
  }
  return out;
}

// Without a colon, find gives npos and the whole token is the prefix: "w:p" gives "w", and "w14"
// stays "w14".
std::string_view token_prefix(std::string_view t) { return t.substr(0, t.find(':')); }

// Matches the local name in whatever namespace, except that a namespace declaration whose prefix
// happens to be the same word is passed over.
std::optional<std::string_view> attr_by_local(const xmllinq::Dom& dom, NodeId el, std::string_view local) {
  for (const auto& a : dom.attrs(el)) {
    if (a.name().local() == local && a.name().ns() != xmllinq::XMLNS_NS) return a.value();
  }
  return std::nullopt;
}

void rewrite_by_local(xmllinq::Dom& dom, NodeId node, std::initializer_list<std::string_view> locals,
                      const IdMap& map) {
  if (map.empty()) return;
  for (NodeId el : dom.descendants_and_self(node)) {
    for (const auto& [name, value] : dom.attributes(el)) {
      if (std::find(locals.begin(), locals.end(), name.local()) == locals.end()) continue;
      // The map is keyed by upper-case ids, so the value is folded for the lookup; values without
      // an entry stay exactly as written.
      if (auto it = map.find(upper_ascii(value)); it != map.end()) dom.set_attribute_value(el, name, it->second);
    }
  }
}

// One extension part: its place in the family's list of parts, and the local name of the attribute
// that identifies its entries.
struct Row {
  std::size_t index;
  std::string_view key;
};

}  // namespace

std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Reads the element's own declarations, not those of its ancestors. The default namespace is
// stored under the key "xmlns".
std::unordered_map<std::string, std::string> namespace_declarations(const xmllinq::Dom& dom, NodeId element) {
  std::unordered_map<std::string, std::string> out;
  for (const auto& a : dom.attrs(element)) {
    if (a.name().ns() == xmllinq::XMLNS_NS) {
      out.insert_or_assign(std::string(a.name().local()), std::string(a.value()));
    } else if (a.name().ns().empty() && a.name().local() == "xmlns") {
      out.insert_or_assign("xmlns", std::string(a.value()));
    }
  }
  return out;
}

// Makes the prefixes that the copy mentions inside attribute values mean the same under
// target_root. Such prefixes are plain text, so they do not follow the namespace of a name as
// elements and attributes do. Changes the target root's declarations and ignorable list, and the
// copy's prefix lists where a prefix had to be renamed.
void preserve_cloned_namespace_context(xmllinq::Dom& dom, NodeId source_root, NodeId target_root, NodeId copy) {
  const auto source = namespace_declarations(dom, source_root);
  auto target = namespace_declarations(dom, target_root);
  std::set<std::string> used_uris, needed;
  for (NodeId el : dom.descendants_and_self(copy)) {
    const XName& en = dom.name_ref(el);
    if (!en.ns().empty()) used_uris.insert(std::string(en.ns()));
    for (const auto& a : dom.attrs(el)) {
      const std::string_view ns = a.name().ns();
      if (!ns.empty() && ns != xmllinq::XMLNS_NS) used_uris.insert(std::string(ns));
      if (xmllinq::serialize::is_namespace_prefix_list(en, a.name())) {
        for (const auto& t : tokens(a.value())) needed.insert(std::string(token_prefix(t)));
      }
    }
  }
  const auto source_ignorable = tokens(dom.attribute(source_root, carry::names().ignorable).value_or(""));
  for (const auto& t : source_ignorable) {
    // An ignorable prefix matters only if the copy uses its namespace; the others are not brought
    // along.
    if (auto it = source.find(t); it != source.end() && used_uris.contains(it->second)) needed.insert(t);
  }
  std::unordered_map<std::string, std::string> rename;
  for (const std::string& p : needed) {
    const auto it = source.find(p);
    // A prefix the source root does not declare cannot be resolved here and is left alone.
    if (it == source.end()) continue;
    const std::string& uri = it->second;
    const auto bound = target.find(p);
    if (bound != target.end() && bound->second == uri) continue;
    // The prefix is free in the target, so it can be declared there and the copy needs no change.
    if (bound == target.end()) {
      dom.set_attribute_value(target_root, XName::get(p, xmllinq::XMLNS_NS), uri);
      target.emplace(p, uri);
      continue;
    }
    std::optional<std::string> same;
    for (const auto& [q, u] : target) {
      // The prefix means something else in the target, but another may already stand for this
      // namespace. The smallest is taken because the map's order is unspecified and the output
      // should not vary with it.
      if (u == uri && q != "xmlns" && (!same || q < *same)) same = q;
    }
    if (same) {
      rename.emplace(p, *same);
      continue;
    }
    std::string fresh;
    for (std::uint64_t i = 0;; ++i) {
      fresh = "ns" + std::to_string(i);
      // Takes the first free name of ns0, ns1 and so on. If w14 means A in the source and B in the
      // target, and no target prefix means A, then A is declared as ns0 and "w14" in the copy's
      // lists becomes "ns0".
      if (!target.contains(fresh)) break;
    }
    dom.set_attribute_value(target_root, XName::get(fresh, xmllinq::XMLNS_NS), uri);
    target.emplace(fresh, uri);
    rename.emplace(p, fresh);
  }
  if (!rename.empty()) {
    for (NodeId el : dom.descendants_and_self(copy)) {
      const XName en = dom.name_ref(el);
      for (const auto& [name, value] : dom.attributes(el)) {
        if (!xmllinq::serialize::is_namespace_prefix_list(en, name)) continue;
        auto list = tokens(value);
        for (auto& t : list) {
          const std::string prefix(token_prefix(t));
          // Just the part before the colon is replaced, so a qualified token keeps its local name.
          if (auto r = rename.find(prefix); r != rename.end()) t = r->second + t.substr(prefix.size());
        }
        dom.set_attribute_value(el, name, join(list));
      }
    }
  }
  // The target's own ignorable tokens stay, and the carried ones are added under their new names,
  // without duplicates.
  auto list = tokens(dom.attribute(target_root, carry::names().ignorable).value_or(""));
  for (const auto& t : source_ignorable) {
    const auto it = source.find(t);
    if (it == source.end() || !used_uris.contains(it->second)) continue;
    const auto r = rename.find(t);
    const std::string name = r == rename.end() ? t : r->second;
    if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
  }
  if (!list.empty()) dom.set_attribute_value(target_root, carry::names().ignorable, join(list));
}

// Returns, for each comment carried over, its old id and its id in the redline. A comment the
// redline already holds with the same id and definition gets no entry. The map is empty if either
// side has no comments part or no root element.
IdMap union_comments_xml(opc::PartFs& redline, std::string_view main_part, const opc::PartFs& original,
                         std::string_view original_main) {
  IdMap result;
  const auto names_r = family_part_names(redline, main_part);
  const auto names_o = family_part_names(original, original_main);
  const auto text_r = redline.part_string(names_r[0]);
  const auto text_o = original.part_string(names_o[0]);
  if (!text_r || !text_o) return result;
  xmllinq::Dom dom;
  const auto root_r = dom.root(xmllinq::parse::parse_xdocument(dom, *text_r));
  const auto root_o = dom.root(xmllinq::parse::parse_xdocument(dom, *text_o));
  if (!root_r || !root_o) return result;

  IdSet redline_ids, used_ids;
  std::set<std::string> used_paras;
  IdMap redline_fp;
  for (NodeId c : dom.elements(*root_r, carry::names().comment)) {
    const auto id = dom.attribute(c, W::id());
    if (!id) continue;
    redline_ids.emplace(*id);
    // The fingerprint tells a comment present on both sides from a different one that happens to
    // have the same id.
    redline_fp.insert_or_assign(std::string(*id), comment_definition_fingerprint(dom, c));
  }
  for (NodeId p : dom.descendants(*root_r, W::p())) {
    if (auto v = dom.attribute(p, carry::names().para_id)) used_paras.insert(upper_ascii(*v));
  }
  std::int64_t para_counter = 1;
  for (const auto& v : used_paras) {
    // New paragraph ids start above the largest in use below 80000000: 0000001F gives a start of
    // 20 hex. Larger or unreadable ids are not counted here but still block a candidate through
    // used_paras.
    if (auto n = read_hex32(v); n && *n < 0x80000000u) para_counter = std::max<std::int64_t>(para_counter, *n + 1);
  }
  // Generated comment ids stay unsigned 32-bit numbers.
  constexpr std::int64_t ID_LIMIT = std::numeric_limits<std::uint32_t>::max();
  std::int64_t id_counter = 1;
  bool any_id = false;
  std::int64_t largest = 0;
  for (const auto& id : redline_ids) {
    if (auto n = read_i64(id)) {
      largest = any_id ? std::max(largest, *n) : *n;
      any_id = true;
    }
  }
  // Starts one above the largest id, so 7 gives 8. A negative largest id gives 0, and one at the
  // limit starts again from 0.
  if (any_id) id_counter = largest >= ID_LIMIT ? 0 : std::max<std::int64_t>(largest + 1, 0);
  used_ids = redline_ids;
  for (NodeId c : dom.elements(*root_o, carry::names().comment)) {
    // The source ids are reserved too, so a fresh id cannot take one that a later comment keeps.
    // redline_ids stays separate because it decides which comments need a new id.
    if (auto id = dom.attribute(c, W::id())) used_ids.emplace(*id);
  }
  IdMap para_map;
  auto new_para_id = [&]() {
    for (;;) {
      if (para_counter <= 0 || para_counter > 0x7FFFFFFF) para_counter = 1;
      std::string candidate = hex8(static_cast<std::uint32_t>(para_counter));
      ++para_counter;
      // insert both tests and reserves the candidate; a taken one fails and the loop tries the
      // next.
      if (used_paras.insert(candidate).second) return candidate;
    }
  };
  for (NodeId c : dom.elements(*root_o, carry::names().comment)) {
    const auto id_view = dom.attribute(c, W::id());
    if (!id_view) continue;
    const std::string id(*id_view);
    if (auto it = redline_fp.find(id); it != redline_fp.end() && it->second == comment_definition_fingerprint(dom, c)) {
      continue;
    }
    const NodeId copy = dom.clone_subtree(c);
    // Must be done against the source root, since the prefixes used in the copy are declared
    // there.
    preserve_cloned_namespace_context(dom, *root_o, *root_r, copy);
    for (NodeId p : dom.descendants(copy, W::p())) {
      const auto v = dom.attribute(p, carry::names().para_id);
      if (!v) continue;
      const std::string u = upper_ascii(*v);
      if (used_paras.contains(u)) {
        // The replacement is remembered by old id, because the extension parts below refer to the
        // same paragraphs and must be rewritten to match.
        auto it = para_map.find(u);
        if (it == para_map.end()) it = para_map.emplace(u, new_para_id()).first;
        dom.set_attribute_value(p, carry::names().para_id, it->second);
      } else {
        used_paras.insert(u);
      }
    }
    if (redline_ids.contains(id)) {
      std::string fresh;
      for (;;) {
        if (id_counter > ID_LIMIT) id_counter = 0;
        fresh = std::to_string(id_counter);
        ++id_counter;
        if (!used_ids.contains(fresh)) break;
      }
      dom.set_attribute_value(copy, W::id(), fresh);
      used_ids.insert(fresh);
      result.emplace(id, fresh);
    } else {
      // Mapping an id to itself records that the comment was carried and kept its id.
      result.emplace(id, id);
    }
    dom.add(*root_r, copy);
  }
  redline.set_part(names_r[0], xmllinq::serialize::serialize_element(dom, *root_r));

  IdMap durable_map;
  // The order matters: row 2 fills durable_map, and row 3 then uses it to follow the renamed ids.
  const Row rows[] = {{1, "paraId"}, {2, "paraId"}, {3, "durableId"}};
  for (const Row& row : rows) {
    const auto& family = ::comments::FAMILY_PARTS[row.index];
    const auto src_text = original.part_string(names_o[row.index]);
    if (!src_text) continue;
    const auto dst_text = redline.part_string(names_r[row.index]);
    xmllinq::Dom ext;
    const auto src = ext.root(xmllinq::parse::parse_xdocument(ext, *src_text));
    if (!src) continue;
    auto rewrite = [&](NodeId node) {
      // paraIdParent is rewritten as well, so a reply still points to its parent comment after a
      // rename.
      rewrite_by_local(ext, node, {"paraId", "paraIdParent"}, para_map);
      if (row.index == 3) rewrite_by_local(ext, node, {"durableId"}, durable_map);
    };
    if (!dst_text) {
      rewrite(*src);
      // The part joins the redline under the original's name.
      const std::string& name = names_o[row.index];
      redline.set_part(name, xmllinq::serialize::serialize_element(ext, *src));
      redline.add_content_type_override("/" + name, family.content_type);
      const auto* rels = redline.read_rels_for(main_part);
      // A relationship of this type already on the main part is kept, so no second one is added.
      const bool has = rels && std::any_of(rels->rels.begin(), rels->rels.end(),
                                           [&](const opc::Rel& r) { return r.rel_type == family.rel_type; });
      if (!has) redline.part_rels_mut(main_part).add(family.rel_type, opc::relative_rel_target(main_part, name));
      continue;
    }
    const auto dst = ext.root(xmllinq::parse::parse_xdocument(ext, *dst_text));
    if (!dst) continue;
    // Must come before the keys are compared: a renamed paragraph would otherwise be matched under
    // its old id, which belongs to a different paragraph in the redline.
    rewrite(*src);
    std::set<std::string> keys, durables;
    for (NodeId e : ext.elements(*dst)) {
      if (auto k = attr_by_local(ext, e, row.key)) keys.insert(upper_ascii(*k));
      if (row.index == 2) {
        if (auto d = attr_by_local(ext, e, "durableId")) durables.insert(upper_ascii(*d));
      }
    }
    std::uint32_t durable_counter = 1;
    if (row.index == 2) {
      std::optional<std::uint32_t> big;
      for (const auto& d : durables) {
        // The start is one above the largest readable id: 0000000A gives 0000000B.
        if (auto v = read_hex32(d)) big = std::max(big.value_or(0), *v);
      }
      if (big) durable_counter = *big + 1;  // wraps from FFFFFFFF to 0, then 1
    }
    bool appended = false;
    for (NodeId e : ext.elements(*src)) {
      const auto k = attr_by_local(ext, e, row.key);
      // An entry whose key is present is taken as already there, so the redline's entry wins.
      if (!k || keys.contains(upper_ascii(*k))) continue;
      const std::string key = upper_ascii(*k);
      const NodeId copy = ext.clone_subtree(e);
      preserve_cloned_namespace_context(ext, *src, *dst, copy);
      if (row.index == 2) {
        for (const auto& [name, value] : ext.attributes(copy)) {
          if (name.local() != "durableId" || name.ns() == xmllinq::XMLNS_NS) continue;
          const std::string d = upper_ascii(value);
          // The durable id is taken by another entry, so this one gets a fresh id, and the map
          // passes the change on to row 3.
          if (!durables.empty() && durables.contains(d)) {
            auto it = durable_map.find(d);
            if (it == durable_map.end()) {
              std::string fresh;
              // One more try than there are 32-bit values, so the search ends even if no id is
              // free.
              for (std::uint64_t tries = 0; tries <= 0x100000000ull; ++tries) {
                if (durable_counter == 0) durable_counter = 1;
                fresh = hex8(durable_counter);
                ++durable_counter;
                if (durables.insert(fresh).second) break;
              }
              it = durable_map.emplace(d, fresh).first;
            }
            ext.set_attribute_value(copy, name, it->second);
          } else {
            // Kept as it is, but reserved so that neither a later entry nor a generated id repeats
            // it.
            durables.insert(d);
          }
          break;
        }
      }
      ext.add(*dst, copy);
      keys.insert(key);
      appended = true;
    }
    // Without additions the part is not written again and keeps its bytes.
    if (appended) redline.set_part(names_r[row.index], xmllinq::serialize::serialize_element(ext, *dst));
  }
  return result;
}

}  // namespace comparer::comments
