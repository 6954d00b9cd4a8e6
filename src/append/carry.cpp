// append: the notes, comment markup, styles and lists that come over with B.
#include <algorithm>
#include <limits>
#include <map>
#include <set>

#include "append/append.h"
#include "document_comparer/styles.h"
#include "markdown/package.h"
#include "namespaces.h"
#include "opc/xml_pull.h"
#include "util/utf8.h"
#include "xmllinq/parse.h"
#include "xmllinq/serialize.h"

namespace append {

namespace {

using W = namespaces::W;

// Moves what the content taken from B depends on (footnotes, endnotes, styles, list definitions)
// into package A, and strips comment markup. The carry functions parse B's parts and A's into one
// shared Dom, so subtrees can be cloned between them, give the clones ids that are free in A, and
// then rewrite the references in the staged or carried nodes in place. Notes come back in a
// detached holder that is not yet part of A's tree, while styles and lists are stored in A's
// package directly. Styles and lists can name each other, so both are collected in full before
// either is copied.
void remove_anchor(Dom& dom, NodeId anchor) {
  const auto parent = dom.parent(anchor);
  dom.remove(anchor);
  if (!parent || !dom.name_is(*parent, W::r())) return;
  // The run goes too when only its properties are left: a run of rPr plus a comment reference
  // disappears, while one that also holds text stays.
  for (const NodeId c : dom.elements(*parent))
    if (!dom.name_is(c, W::r_pr())) return;
  dom.remove(*parent);
}

// Builds a notes part that holds just the two separator notes, with ids -1 and 0. Ordinary notes
// therefore start at 1: carry_notes parses this text like an existing part, finds 0 as the largest
// id and continues from there.
std::string new_notes_part(const NoteKind& kind) {
  const std::string e(kind.element);
  const auto note = [&](std::string_view type, std::string_view id, std::string_view mark) {
    return "<w:" + e + " w:type=\"" + std::string(type) + "\" w:id=\"" + std::string(id) +
           "\"><w:p><w:pPr><w:spacing w:after=\"0\" w:line=\"240\" w:lineRule=\"auto\"/></w:pPr><w:r><w:" +
           std::string(mark) + "/></w:r></w:p></w:" + e + ">";
  };
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:" + e +
         "s xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
         "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">" +
         note("separator", "-1", "separator") + note("continuationSeparator", "0", "continuationSeparator") + "</w:" + e +
         "s>";
}

}  // namespace

// The element name is singular because the other names are built from it: "footnote" gives
// "footnoteReference" for the references and "footnotes" for the part's root. The suffix is what
// `related` and `add_related_part` are given to find or link the part.
const std::array<NoteKind, 2> NOTE_KINDS = {{
    {"footnote", "footnotes.xml", "/footnotes", "application/vnd.openxmlformats-officedocument.wordprocessingml.footnotes+xml"},
    {"endnote", "endnotes.xml", "/endnotes", "application/vnd.openxmlformats-officedocument.wordprocessingml.endnotes+xml"},
}};

// Clones the notes that `staging` refers to and renumbers those references. Returns nullopt when
// there is nothing to carry, either because staging has no references of this kind or because B
// has no such part. A parse failure in either package is returned as the error.
std::expected<std::optional<CarriedNotes>, AppendError> carry_notes(const NoteKind& kind, opc::PartFs& a,
                                                                     std::string_view a_main, const opc::PartFs& b,
                                                                     std::string_view b_main, Dom& dom, NodeId staging) {
  const xmllinq::XName note_name = W::name(kind.element);
  const std::vector<NodeId> refs = dom.descendants(staging, W::name(std::string(kind.element) + "Reference"));
  if (refs.empty()) return std::nullopt;
  const auto b_part = related(b, b_main, kind.suffix);
  // With no notes part in B the references have nothing to point at, so they are taken out and do
  // not end up naming one of A's notes by number.
  if (!b_part) {
    for (const NodeId r : refs) dom.remove(r);
    return std::nullopt;
  }
  auto b_doc = parse("B", dom, b, *b_part);
  if (!b_doc) return std::unexpected(b_doc.error());
  auto a_part = related(a, a_main, kind.suffix);
  // A part is made only now, once a reference and B's part are both known to exist, so A does not
  // gain an empty notes part for nothing.
  if (!a_part) {
    a_part = free_sibling(a, a_main, kind.file);
    add_related_part(a, a_main, *a_part, kind.suffix, kind.content_type, new_notes_part(kind));
  }
  auto a_doc = parse("A", dom, a, *a_part);
  if (!a_doc) return std::unexpected(a_doc.error());
  // The clones leave B's root behind, so the namespace declarations made there are brought to A's
  // root, where the notes are to live.
  merge_namespace_declarations(dom, a_doc->second, b_doc->second);
  std::int64_t next = 1;
  bool any = false;
  std::int64_t largest = 0;
  for (const NodeId n : dom.elements(a_doc->second, note_name))
    if (const auto id = dom.attribute(n, W::id()))
      if (const auto v = util::utf8::parse_i64(*id)) {
        largest = any ? std::max(largest, *v) : *v;
        any = true;
      }
  // Negative ids are clamped, so new ids start at 1 or above. Ids -1, 0 and 7 give 8; a part with
  // only -1 gives 1; a part with no readable id keeps the initial 1.
  if (any) next = std::max<std::int64_t>(largest, 0) + 1;
  std::unordered_map<std::string, NodeId> by_id;
  // `emplace` keeps the first note when B uses an id twice.
  for (const NodeId n : dom.elements(b_doc->second, note_name))
    if (const auto id = dom.attribute(n, W::id())) by_id.emplace(std::string(*id), n);
  // Stands in for the root while the clones are gathered; it is not attached to A's tree.
  const NodeId holder = dom.new_element(W::name(std::string(kind.element) + "s"));
  std::map<std::string, std::string> mapped;
  for (const NodeId r : refs) {
    const std::string id(dom.attribute(r, W::id()).value_or(""));
    // A second reference to the same note reuses its new id, so two references to note 3 share one
    // clone instead of producing two.
    if (const auto it = mapped.find(id); it != mapped.end()) {
      dom.set_attribute_value(r, W::id(), it->second);
      continue;
    }
    const auto note = by_id.find(id);
    // A note whose new id would leave the id range is not carried.
    if (note == by_id.end() || next > std::numeric_limits<std::int32_t>::max()) {
      dom.remove(r);
      continue;
    }
    // B's own note stays as it was; only the clone takes the new id. Ids are handed out in the
    // order of the references, so with 8 free the first note referred to becomes 8 and the next
    // new one 9.
    const NodeId copy = dom.clone_subtree(note->second);
    const std::string fresh = std::to_string(next++);
    dom.set_attribute_value(copy, W::id(), fresh);
    dom.add(holder, copy);
    mapped.emplace(id, fresh);
    dom.set_attribute_value(r, W::id(), fresh);
  }
  // Called after the loop because it works on the holder as a whole, which has to contain each
  // clone by then.
  offset_annotation_ids(dom, a_doc->second, holder);
  // Neither the clones' move into A's root nor the storing of the changed part happens here. The
  // document, root and holder are returned so that both can be done later.
  return CarriedNotes{*a_part, *b_part, a_doc->first, a_doc->second, holder};
}

// Collects the anchors below `node`, not `node` itself. They come back as a list of their own, so
// a caller can delete them without disturbing a walk of the tree.
std::vector<NodeId> comment_anchors(const Dom& dom, NodeId node) {
  std::vector<NodeId> out;
  for (const NodeId e : dom.descendants(node)) {
    const auto& n = dom.name_ref(e);
    if (n.namespace_uri() == W::URI &&
        (n.local() == "commentRangeStart" || n.local() == "commentRangeEnd" || n.local() == "commentReference"))
      out.push_back(e);
  }
  return out;
}

// Returns the number of distinct comment ids, not of anchors: a range start, range end and
// reference that share id 4 count as one.
std::size_t drop_comments(Dom& dom, NodeId node) {
  std::set<std::string, std::less<>> ids;
  for (const NodeId anchor : comment_anchors(dom, node)) {
    // The id is read first, since the next call removes the anchor from the tree.
    ids.emplace(dom.attribute(anchor, W::id()).value_or(""));
    remove_anchor(dom, anchor);
  }
  return ids.size();
}

// Parts named in `original_parts` are left alone. The total is summed part by part, so one id that
// occurs in two new parts counts twice.
std::size_t drop_comments_in_new_parts(opc::PartFs& package, const std::set<std::string>& original_parts) {
  std::size_t total = 0;
  for (const std::string& name : package.parts()) {
    if (original_parts.contains(name) || !name.ends_with(".xml")) continue;
    const auto bytes = package.part_bytes(name);
    if (!bytes) continue;
    const std::string text = opc::xml_pull::lossy_utf8(*bytes);
    // "commentR" begins all three anchor names (commentRangeStart, commentRangeEnd,
    // commentReference), so a part without it can be skipped before the cost of parsing.
    if (text.find("commentR") == std::string::npos) continue;
    Dom dom;
    const NodeId doc = xmllinq::parse::parse_xdocument(dom, text);
    const auto root = dom.root(doc);
    if (!root) continue;
    // A part is serialized again only if an anchor was dropped; otherwise its stored bytes stay as
    // they are.
    if (const std::size_t n = drop_comments(dom, *root); n > 0) {
      package.set_part(name, xmllinq::serialize::serialize_document(dom, doc));
      total += n;
    }
  }
  return total;
}

// Finds the named w: elements in `node`, itself included, that carry a w:val. The values are
// copied out, so callers can rewrite the attributes while they loop over the result.
std::vector<std::pair<NodeId, std::string>> w_vals(const Dom& dom, NodeId node,
                                                   std::initializer_list<std::string_view> names) {
  std::vector<std::pair<NodeId, std::string>> out;
  for (const NodeId e : dom.descendants_and_self(node)) {
    const auto& n = dom.name_ref(e);
    if (n.namespace_uri() != W::URI || std::find(names.begin(), names.end(), n.local()) == names.end()) continue;
    if (const auto v = dom.attribute(e, W::val())) out.emplace_back(e, std::string(*v));
  }
  return out;
}

// Gives the abstract list id that a w:num points to, or nullopt when the child element or its
// value is absent.
std::optional<std::string> abstract_of(const Dom& dom, NodeId num) {
  const auto a = dom.element(num, W::name("abstractNumId"));
  if (!a) return std::nullopt;
  const auto v = dom.attribute(*a, W::val());
  if (!v) return std::nullopt;
  return std::string(*v);
}

namespace {

// The next free id among the root's w:{element} children's w:{attribute}.
std::uint32_t next_free_id(const Dom& dom, NodeId root, std::string_view element, std::string_view attribute) {
  std::optional<std::int64_t> largest;
  for (const NodeId c : dom.elements(root, W::name(element)))
    if (const auto v = dom.attribute(c, W::name(attribute)))
      if (const auto n = util::utf8::parse_i64(*v); n && (!largest || *n > *largest)) largest = n;
  // Ids 0 and 3 give 4. With no readable id, none above 0, or a next id that does not fit in 32
  // bits, the answer is 1.
  if (!largest || *largest <= 0 || *largest + 1 > std::numeric_limits<std::uint32_t>::max()) return 1;
  return static_cast<std::uint32_t>(*largest + 1);
}

// Applies the same numbering rule as next_free_id to a maximum that is already known.
std::uint32_t first_id_from(std::optional<std::int64_t> largest) {
  if (!largest) return 1;
  const std::int64_t v = std::max<std::int64_t>(*largest, 0);
  if (v >= std::numeric_limits<std::uint32_t>::max()) return 1;
  return static_cast<std::uint32_t>(v + 1);
}

// The two kinds of XML are kept apart because they go to different places: abstract definitions
// have to stand before the first w:num. `num_map` leads from B's numId to the new one.
struct ListBuild {
  std::string abstracts;
  std::string nums;
  std::map<std::string, std::string> num_map;
};

// Clones, renumbers and serializes the chosen lists without changing B's nodes, so carry_lists can
// run it again with other start ids. `nsids` is taken by value for the same reason: each run
// starts from A's set. The ids in `abstract_ids` and `num_ids` have to be keys of the two maps, or
// `at` throws.
ListBuild build_lists(Dom& dom, const std::unordered_map<std::string, NodeId>& abstracts,
                      const std::unordered_map<std::string, NodeId>& nums, const std::map<std::string, std::string>& styles,
                      const std::vector<std::string>& abstract_ids, const std::vector<std::string>& num_ids,
                      std::set<std::string> nsids, std::uint32_t first_abstract, std::uint32_t first_num) {
  ListBuild out;
  std::map<std::string, std::string> abstract_map;
  for (std::size_t i = 0; i < abstract_ids.size(); ++i) {
    // The sum is made in 64 bits so that it cannot wrap. A first id of 5 gives 5, 6, 7 for three
    // lists.
    const std::string id = std::to_string(static_cast<std::uint64_t>(first_abstract) + i);
    abstract_map[abstract_ids[i]] = id;
    const NodeId copy = dom.clone_subtree(abstracts.at(abstract_ids[i]));
    dom.set_attribute_value(copy, W::name("abstractNumId"), id);
    if (const auto nsid = dom.element(copy, W::name("nsid"))) {
      std::string v(dom.attribute(*nsid, W::val()).value_or(""));
      for (char& c : v)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      // An nsid already used by A, or by a list copied earlier in this run, is replaced. The
      // search counts up from the old value: if 00A1B2FF is taken, 00A1B300 is tried next.
      // Comparison is in lower case, so the set has to hold lower-case strings only.
      if (!nsids.insert(v).second) {
        std::uint32_t n = 0;
        std::string_view s = v;
        if (s.starts_with('+')) s.remove_prefix(1);
        std::uint64_t parsed = 0;
        // Eight hex digits are the most that fit in 32 bits. Longer, empty or non-hex text starts
        // the search from 0, which makes 00000001 the first candidate.
        bool ok = !s.empty() && s.size() <= 8;
        for (const char c : s) {
          const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
          if (d < 0) ok = false;
          parsed = parsed * 16 + static_cast<std::uint64_t>(std::max(d, 0));
        }
        n = ok ? static_cast<std::uint32_t>(parsed) : 0;
        char buf[9];
        // The counter wraps as an unsigned value, so this bound tries each 32-bit number once and
        // the loop is sure to end.
        for (std::uint64_t tries = 0; tries <= 0xFFFFFFFFull; ++tries) {
          n = n + 1u;
          std::snprintf(buf, sizeof buf, "%08X", n);
          std::string lower(buf);
          for (char& c : lower)
            if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
          if (nsids.insert(lower).second) break;
        }
        dom.set_attribute_value(*nsid, W::val(), std::string(buf));
      }
    }
    // These elements refer to picture bullets in B's numbering part. Only abstractNum and num
    // elements are copied, so the reference would have no target in A, or a wrong one.
    for (const NodeId pic : dom.descendants(copy, W::name("lvlPicBulletId"))) dom.remove(pic);
    // Uses the style names chosen earlier, so `styles` has to be complete before this runs. A
    // style id that is not in the map stays as it is.
    for (const auto& [e, v] : w_vals(dom, copy, {"pStyle", "numStyleLink", "styleLink"}))
      if (const auto it = styles.find(v); it != styles.end()) dom.set_attribute_value(e, W::val(), it->second);
    out.abstracts += xmllinq::serialize::serialize_element(dom, copy);
  }
  for (std::size_t i = 0; i < num_ids.size(); ++i) {
    const std::string id = std::to_string(static_cast<std::uint64_t>(first_num) + i);
    out.num_map[num_ids[i]] = id;
    const NodeId copy = dom.clone_subtree(nums.at(num_ids[i]));
    dom.set_attribute_value(copy, W::name("numId"), id);
    // Points the copied w:num at the new id of its abstract definition, which is why the abstract
    // loop has to run first.
    for (const NodeId a : dom.elements(copy, W::name("abstractNumId")))
      if (const auto v = dom.attribute(a, W::val()))
        if (const auto it = abstract_map.find(std::string(*v)); it != abstract_map.end())
          dom.set_attribute_value(a, W::val(), it->second);
    out.nums += xmllinq::serialize::serialize_element(dom, copy);
  }
  return out;
}

// The order in which children of w:numbering have to appear. Other elements rank last, so lists
// are inserted ahead of them.
std::int32_t list_rank(std::string_view local) {
  if (local == "numPicBullet") return 0;
  if (local == "abstractNum") return 1;
  if (local == "num") return 2;
  return 3;
}

// Adds B's lists to A's numbering part and returns the map from old to new numId. It first splices
// text into the part, which leaves the rest of it untouched, and falls back to editing the parsed
// tree when the places to insert cannot be found. Each entry of `num_ids` has to be a key of
// `nums`.
std::expected<std::map<std::string, std::string>, AppendError> carry_lists(
    opc::PartFs& a, std::string_view a_main, Dom& dom, const std::unordered_map<std::string, NodeId>& abstracts,
    const std::unordered_map<std::string, NodeId>& nums, const std::map<std::string, std::string>& styles,
    const std::vector<std::string>& num_ids, std::optional<NodeId> b_numbering_root) {
  std::set<std::string> nsids;
  if (const auto existing = related(a, a_main, "/numbering")) {
    Dom scratch;
    const auto root = scratch.root(xmllinq::parse::parse_xdocument(scratch, opc::xml_pull::lossy_utf8(*a.part_bytes(*existing))));
    if (root)
      for (const NodeId n : scratch.descendants(*root, W::name("nsid")))
        if (const auto v = scratch.attribute(n, W::val())) {
          std::string s(*v);
          for (char& c : s)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
          nsids.insert(s);
        }
  }
  // Lists that share an abstract definition bring it over once, in the order of first use.
  std::vector<std::string> abstract_ids;
  for (const std::string& n : num_ids)
    if (const auto ab = abstract_of(dom, nums.at(n)); ab && abstracts.contains(*ab) &&
                                                     std::find(abstract_ids.begin(), abstract_ids.end(), *ab) == abstract_ids.end())
      abstract_ids.push_back(*ab);
  const std::string name = markdown::package::numbering_part(a, a_main);
  const std::string text = opc::xml_pull::lossy_utf8(*a.part_bytes(name));
  std::map<std::string, std::string> num_map;
  bool stored = false;
  {
    // The parsed part's own ids count too: the text search sees only
    // double-quoted w:-prefixed values.
    Dom scratch;
    const auto root = scratch.root(xmllinq::parse::parse_xdocument(scratch, text));
    std::uint32_t first_abstract = first_id_from(markdown::package::max_attribute(text, "w:abstractNum", "w:abstractNumId"));
    std::uint32_t first_num = first_id_from(markdown::package::max_attribute(text, "w:num", "w:numId"));
    if (root) {
      first_abstract = std::max(first_abstract, next_free_id(scratch, *root, "abstractNum", "abstractNumId"));
      first_num = std::max(first_num, next_free_id(scratch, *root, "num", "numId"));
    }
    const ListBuild build = build_lists(dom, abstracts, nums, styles, abstract_ids, num_ids, nsids, first_abstract, first_num);
    // npos is the largest size_t, so `min` passes over markers that are not found. The space or
    // bracket after "<w:num" keeps "<w:numbering" and "<w:numPicBullet" from matching.
    std::size_t abstract_at = std::string::npos, num_at = std::string::npos;
    for (const std::string_view m : {"<w:num ", "<w:num>", "<w:numIdMacAtCleanup", "</w:numbering>"})
      abstract_at = std::min(abstract_at, text.find(m));
    for (const std::string_view m : {"<w:numIdMacAtCleanup", "</w:numbering>"}) num_at = std::min(num_at, text.find(m));
    if (abstract_at != std::string::npos && num_at != std::string::npos && abstract_at <= num_at) {
      // Both offsets refer to the unchanged text, so the result is put together in one step.
      // Abstract definitions go before the first w:num, and the new w:num elements after the last
      // one.
      a.set_part(name, text.substr(0, abstract_at) + build.abstracts + text.substr(abstract_at, num_at - abstract_at) +
                           build.nums + text.substr(num_at));
      num_map = build.num_map;
      stored = true;
    }
  }
  if (!stored) {
    Dom part;
    const NodeId doc = xmllinq::parse::parse_xdocument(part, text);
    const auto root = part.root(doc);
    if (!root) return std::map<std::string, std::string>{};
    // The lists are built again because the start ids now come from the parsed tree alone; nothing
    // from the first attempt was stored.
    const ListBuild build = build_lists(dom, abstracts, nums, styles, abstract_ids, num_ids, nsids,
                                        next_free_id(part, *root, "abstractNum", "abstractNumId"),
                                        next_free_id(part, *root, "num", "numId"));
    // The XML holds several top-level elements, so a wrapper is needed to parse it. Abstract
    // definitions come first, then the nums.
    for (const std::string& fragment : {build.abstracts, build.nums}) {
      const NodeId fdoc = xmllinq::parse::parse_xdocument(part, "<fragment>" + fragment + "</fragment>");
      const auto froot = part.root(fdoc);
      if (!froot) continue;
      for (const NodeId c : part.elements(*froot)) {
        part.remove(c);
        const std::int32_t rank = list_rank(part.name_ref(c).local());
        std::optional<NodeId> before;
        // Inserting before the first child of higher rank puts the element after its equals and
        // keeps B's order. With abstractNum, num and numIdMacAtCleanup present, a new abstractNum
        // lands before the num, and a new num before the cleanup element.
        for (const NodeId k : part.elements(*root))
          if (list_rank(part.name_ref(k).local()) > rank) {
            before = k;
            break;
          }
        if (before)
          part.add_before_self(*before, c);
        else
          part.add(*root, c);
      }
    }
    a.set_part(name, xmllinq::serialize::serialize_document(part, doc));
    num_map = build.num_map;
  }
  // This takes the part by name, so it has to follow the set_part of whichever path stored the
  // lists.
  if (b_numbering_root)
    if (auto r = merge_part_namespaces(a, name, dom, *b_numbering_root); !r) return std::unexpected(r.error());
  return num_map;
}

}  // namespace

// Works in three stages: find each style and list the carried nodes need, directly or through one
// another; copy the missing ones into A under free ids; then rewrite the references in the carried
// nodes and the copied styles.
std::expected<void, AppendError> carry_styles_and_numbering(opc::PartFs& a, std::string_view a_main,
                                                            const opc::PartFs& b, std::string_view b_main, Dom& dom,
                                                            const std::vector<NodeId>& carried) {
  // Each pair is a document and its root element: the root is searched and added to, the document
  // is what gets serialized.
  std::optional<std::pair<NodeId, NodeId>> b_styles, b_numbering, a_styles;
  std::optional<std::string> a_styles_name;
  if (const auto n = related(b, b_main, "/styles")) {
    auto p = parse("B", dom, b, *n);
    if (!p) return std::unexpected(p.error());
    b_styles = *p;
  }
  if (const auto n = related(b, b_main, "/numbering")) {
    auto p = parse("B", dom, b, *n);
    if (!p) return std::unexpected(p.error());
    b_numbering = *p;
  }
  if (const auto n = related(a, a_main, "/styles")) {
    auto p = parse("A", dom, a, *n);
    if (!p) return std::unexpected(p.error());
    a_styles = *p;
    a_styles_name = *n;
  }
  const auto b_index = index_by_attribute(dom, b_styles ? std::optional(b_styles->second) : std::nullopt, "style", "styleId");
  const auto a_index = index_by_attribute(dom, a_styles ? std::optional(a_styles->second) : std::nullopt, "style", "styleId");
  // Lets a style of B be replaced by the style of A with the same match key, even if their ids
  // differ.
  std::map<document_comparer::StyleMatchKey, std::string> a_keys;
  // A's styles in document order, so the first of two with one key is used.
  if (a_styles)
    for (const NodeId st : dom.elements(a_styles->second, W::name("style")))
      if (const auto id = dom.attribute(st, W::name("styleId")))
        if (const auto key = document_comparer::style_match_key(dom, st)) a_keys.emplace(*key, std::string(*id));
  const auto nums = index_by_attribute(dom, b_numbering ? std::optional(b_numbering->second) : std::nullopt, "num", "numId");
  const auto abstracts =
      index_by_attribute(dom, b_numbering ? std::optional(b_numbering->second) : std::nullopt, "abstractNum", "abstractNumId");

  std::vector<std::string> style_stack, list_stack;
  for (const NodeId node : carried)
    for (auto& [e, v] : w_vals(dom, node, {"pStyle", "rStyle", "tblStyle", "numStyleLink", "styleLink"})) style_stack.push_back(v);
  for (const NodeId node : carried)
    for (auto& [e, v] : w_vals(dom, node, {"numId"})) list_stack.push_back(v);
  // Ids that are in use in A. Newly chosen ids join them, so two styles from B cannot end up with
  // the same one.
  std::set<std::string> taken;
  for (const auto& [id, node] : a_index) taken.insert(id);
  std::map<std::string, std::string> style_map;
  std::vector<std::string> new_styles, lists;
  // Works off both stacks until they are empty. A style can add lists and a list can add styles;
  // `style_map` and `lists` record what was handled, so styles that refer to each other do not
  // loop forever.
  for (;;) {
    if (!style_stack.empty()) {
      const std::string id = std::move(style_stack.back());
      style_stack.pop_back();
      if (style_map.contains(id)) continue;
      const auto b_it = b_index.find(id);
      // B does not define this style, so there is nothing to copy and the reference keeps its id.
      if (b_it == b_index.end()) {
        style_map[id] = id;
        continue;
      }
      const NodeId s = b_it->second;
      if (const auto key = document_comparer::style_match_key(dom, s))
        if (const auto a_it = a_keys.find(*key); a_it != a_keys.end()) {
          // A's style is used as it stands, so the styles and lists that B's version depends on
          // are not followed.
          style_map[id] = a_it->second;
          continue;
        }
      // If "Quote" is taken, "QuoteB" is tried, then "QuoteB2", "QuoteB3" and so on.
      std::string chosen = id;
      if (taken.contains(chosen)) {
        chosen = id + "B";
        for (std::uint64_t n = 2; taken.contains(chosen); ++n) chosen = id + "B" + std::to_string(n);
      }
      taken.insert(chosen);
      style_map[id] = chosen;
      new_styles.push_back(id);
      for (auto& [e, v] : w_vals(dom, s, {"basedOn", "link", "next"})) style_stack.push_back(v);
      for (auto& [e, v] : w_vals(dom, s, {"numId"})) list_stack.push_back(v);
      continue;
    }
    if (!list_stack.empty()) {
      const std::string n = std::move(list_stack.back());
      list_stack.pop_back();
      // A numId of 0 means no list. Repeats and numbers that B does not define are skipped as
      // well, which keeps the later `nums.at` lookups valid.
      if (n == "0" || std::find(lists.begin(), lists.end(), n) != lists.end() || !nums.contains(n)) continue;
      lists.push_back(n);
      if (const auto ab = abstract_of(dom, nums.at(n)))
        if (const auto it = abstracts.find(*ab); it != abstracts.end())
          for (auto& [e, v] : w_vals(dom, it->second, {"pStyle", "numStyleLink", "styleLink"})) style_stack.push_back(v);
      continue;
    }
    break;
  }
  std::vector<NodeId> inserted;
  if (!new_styles.empty()) {
    // A has no styles part, so an empty one is added and parsed, giving the code below a root to
    // append to in either case.
    if (!a_styles) {
      const std::string name = free_sibling(a, a_main, "styles.xml");
      add_related_part(a, a_main, name, "/styles", "application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml",
                       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:styles xmlns:w=\"" +
                           std::string(W::URI) + "\"></w:styles>");
      auto p = parse("A", dom, a, name);
      if (!p) return std::unexpected(p.error());
      a_styles = *p;
      a_styles_name = name;
    }
    if (b_styles) merge_namespace_declarations(dom, a_styles->second, b_styles->second);
    for (const std::string& id : new_styles) {
      const NodeId copy = dom.clone_subtree(b_index.at(id));
      dom.set_attribute_value(copy, W::name("styleId"), style_map.at(id));
      // Removes the default mark, so that a default style from B does not become a second default
      // beside A's.
      dom.set_attribute_value(copy, W::name("default"), std::nullopt);
      // The map is complete by now, so a copied style can point to one that is copied later in
      // this loop.
      for (auto& [e, v] : w_vals(dom, copy, {"basedOn", "link", "next"}))
        if (const auto it = style_map.find(v); it != style_map.end()) dom.set_attribute_value(e, W::val(), it->second);
      dom.add(a_styles->second, copy);
      inserted.push_back(copy);
    }
  }
  for (const NodeId node : carried)
    for (auto& [e, v] : w_vals(dom, node, {"pStyle", "rStyle", "tblStyle"}))
      if (const auto it = style_map.find(v); it != style_map.end() && it->second != v)
        dom.set_attribute_value(e, W::val(), it->second);
  std::map<std::string, std::string> num_map;
  // Has to come after the style ids are settled, because the copied lists have their style links
  // renamed through `style_map`.
  if (!lists.empty()) {
    auto m = carry_lists(a, a_main, dom, abstracts, nums, style_map, lists,
                         b_numbering ? std::optional(b_numbering->second) : std::nullopt);
    if (!m) return std::unexpected(m.error());
    num_map = std::move(*m);
  }
  const auto remap_lists = [&](NodeId node) {
    for (auto& [e, v] : w_vals(dom, node, {"numId"}))
      if (const auto it = num_map.find(v); it != num_map.end()) dom.set_attribute_value(e, W::val(), it->second);
  };
  // w_vals reads all values before any is changed, so with 1 to 2 and 2 to 3 in the map, an old 1
  // ends as 2. That holds for one pass per node only: the entries of `carried` must not contain
  // one another.
  for (const NodeId node : carried) remap_lists(node);
  for (const NodeId node : inserted) remap_lists(node);
  // Stored last, so that the written part includes the list numbers just remapped inside the
  // copied styles.
  if (!inserted.empty()) a.set_part(*a_styles_name, xmllinq::serialize::serialize_document(dom, a_styles->first));
  return {};
}

}  // namespace append
