/*
 * Writes an edited comment family back into its package. If no comment is left, the family's parts
 * are removed; otherwise store gives missing paragraph ids, rebuilds the rows of the three
 * extension parts in the order of the comments, and serializes each part. The order of steps
 * matters: rows are keyed by paragraph id, so those ids come first, and the rows of comments with
 * unreadable ids must be looked up before the old rows are cleared. Both paths end in
 * store_people, which brings the list of persons in line with the authors still in use.
 */
#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "comments/family.h"
#include "namespaces.h"
#include "xmllinq/parse.h"
#include "xmllinq/serialize.h"

namespace comments {

namespace {

using xmllinq::Dom;
using xmllinq::NodeId;
using xmllinq::XName;
using namespaces::W;

// Keeps generated identifiers within 31 bits, so the first of the eight digits is at most 7.
constexpr std::uint32_t ID_MASK = 0x7FFFFFFFu;

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Identifiers are compared as strings in the used sets, so they are brought to the upper case that
// id_form writes; otherwise "0a" and "0A" would count as two.
std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Eight upper-case hex digits.
std::string id_form(std::uint32_t v) {
  // Filled from the right, four bits at a time; the leading zeros stay from the initial string, so
  // 0x2F gives "0000002F".
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out(8, '0');
  for (int i = 7; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = HEX[v & 0xF];
    v >>= 4;
  }
  return out;
}

// The first free identifier from seed on (0 becomes 1; a clash moves on by
// one within 31 bits), reserved in used.
std::string claim_id(std::uint32_t seed, std::unordered_set<std::string>& used) {
  // The set must hold upper-case forms, or a clash goes unseen. When 7FFFFFFF is taken, the next
  // seed wraps to 0 and becomes 00000001, so 00000000 is never handed out.
  seed &= ID_MASK;
  while (true) {
    if (seed == 0) seed = 1;
    std::string candidate = id_form(seed);
    if (used.insert(candidate).second) return candidate;
    seed = (seed + 1u) & ID_MASK;
  }
}

// A hexadecimal unsigned 32-bit number, optional leading "+".
std::optional<std::uint32_t> parse_hex_u32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : s) {
    if (!is_hex(c)) return std::nullopt;
    // Only hex digits get this far, so a character above '9' is a letter, and setting bit 0x20
    // folds it to lower case: 'B' becomes 'b', which gives 11.
    const unsigned d = c <= '9' ? static_cast<unsigned>(c - '0')
                                : static_cast<unsigned>((c | 0x20) - 'a' + 10);
    v = v * 16 + d;
    // Tested after each digit, so the 64-bit sum cannot overflow however long the input is.
    // FFFFFFFF passes, 100000000 does not.
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

// Decodes one UTF-8 scalar at i (advancing i); invalid bytes give U+FFFD.
char32_t next_scalar(std::string_view s, std::size_t& i) {
  const auto c = static_cast<unsigned char>(s[i]);
  // The length comes from the lead byte; 0 marks a byte that cannot start a sequence. That case,
  // and a sequence cut off by the end of the text, moves on by one byte, so a caller's loop still
  // ends.
  std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t v = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  // Each further byte adds six bits: C2 A0 gives 2, then 2 * 64 + 32 = 0xA0, the no-break space
  // that is_white_space accepts.
  for (std::size_t k = 1; k < len; ++k) v = (v << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return v;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Pieces of s between runs of Unicode white space, and s trimmed of it.
std::vector<std::string_view> split_white(std::string_view s, std::string_view& trimmed) {
  // The pieces and trimmed are views into s, which must outlive them. For " w14  w15 " the pieces
  // are "w14" and "w15", while trimmed is "w14  w15" with its inner spaces kept.
  std::vector<std::string_view> pieces;
  std::size_t i = 0, start = std::string_view::npos, first = std::string_view::npos, last_end = 0;
  while (i < s.size()) {
    const std::size_t at = i;
    const char32_t c = next_scalar(s, i);
    if (is_white_space(c)) {
      if (start != std::string_view::npos) {
        pieces.push_back(s.substr(start, at - start));
        start = std::string_view::npos;
      }
    } else {
      if (start == std::string_view::npos) start = at;
      if (first == std::string_view::npos) first = at;
      // Here i is already past the character, so last_end is the end of the last one that is not
      // white space.
      last_end = i;
    }
  }
  if (start != std::string_view::npos) pieces.push_back(s.substr(start));
  trimmed = first == std::string_view::npos ? std::string_view() : s.substr(first, last_end - first);
  return pieces;
}

// Every eight-hex-digit value after "paraId=\"" in text, upper-cased.
void scan_para_ids(std::string_view text, std::unordered_set<std::string>& used) {
  // Works on the raw text, so no part has to be parsed and the namespace prefix before the name
  // does not matter. A match too many only reserves an identifier that claim_id then skips.
  static constexpr std::string_view NEEDLE = "paraId=\"";
  for (std::size_t pos = text.find(NEEDLE); pos != std::string_view::npos; pos = text.find(NEEDLE, pos + 1)) {
    const std::size_t v = pos + NEEDLE.size();
    if (v + 8 > text.size()) continue;
    const std::string_view cand = text.substr(v, 8);
    bool ok = true;
    for (const char c : cand) ok = ok && is_hex(c);
    if (ok) used.insert(ascii_upper(cand));
  }
}

// Gives an empty root for a part the document lacks. The default case serves commentsExtensible;
// the comments part has no template here and must not be asked for.
const char* template_for(std::size_t row) {
  switch (row) {
    case COMMENTS_EXTENDED:
      return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
             "<w15:commentsEx xmlns:w15=\"http://schemas.microsoft.com/office/word/2012/wordml\" "
             "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" mc:Ignorable=\"w15\"/>";
    case COMMENTS_IDS:
      return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
             "<w16cid:commentsIds xmlns:w16cid=\"http://schemas.microsoft.com/office/word/2016/wordml/cid\" "
             "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" mc:Ignorable=\"w16cid\"/>";
    default:
      return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
             "<w16cex:commentsExtensible xmlns:w16cex=\"http://schemas.microsoft.com/office/word/2018/wordml/cex\" "
             "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" mc:Ignorable=\"w16cex\"/>";
  }
}

// The new part is parsed into the family's own Dom, so rows of loaded and created parts are nodes
// of one Dom. A slot that is already filled stays as it is.
void ensure_slot(CommentFamily& fam, std::size_t row) {
  if (fam.parts[row]) return;
  const NodeId doc = xmllinq::parse::parse_xdocument(fam.dom, template_for(row));
  fam.parts[row] = Part{std::string(FAMILY_PARTS[row].default_name), doc, *fam.dom.root(doc)};
}

// Row elements indexed by a key attribute (later rows replace earlier ones).
std::unordered_map<std::string, NodeId> index_rows(const Dom& dom, NodeId root, const XName& row,
                                                   const XName& key) {
  std::unordered_map<std::string, NodeId> out;
  for (const NodeId r : dom.descendants(root, row)) {
    // Rows without the key attribute are left out, as nothing could look them up.
    if (const auto k = dom.attribute(r, key)) out[std::string(*k)] = r;
  }
  return out;
}

}  // namespace

// Callable only on an rvalue: the call uses up the family, whose nodes are moved and renumbered on
// the way.
void CommentFamily::store(opc::PartFs& package, std::string_view main_part) && {
  const XName comment_name = W::name("comment");

  // Comments the family holds, and those whose w:id is unreadable: the latter
  // are kept as they are, with their extension rows.
  std::vector<NodeId> unlisted;
  if (parts[COMMENTS]) {
    for (const NodeId c : dom.elements(parts[COMMENTS]->root, comment_name)) {
      const auto id_text = dom.attribute(c, W::id());
      if (!id_text || !parse_comment_id(*id_text)) unlisted.push_back(c);
    }
  }

  // Authors of listed and unlisted comments alike count as in use, so store_people does not drop a
  // person that a comment with an unreadable id still names.
  std::set<std::string> in_use;
  for (const auto& [id, m] : meta) {
    if (const auto a = dom.attribute(m.comment, W::author())) in_use.emplace(*a);
  }
  for (const NodeId c : unlisted) {
    if (const auto a = dom.attribute(c, W::author())) in_use.emplace(*a);
  }

  // A single unlisted comment is enough to keep the parts. The part, its content type and its
  // relationship go together, so that none is left pointing at a missing part. in_use is empty on
  // this path, so store_people adds nobody and drops every removed author.
  if (meta.empty() && unlisted.empty()) {
    for (std::size_t row = 0; row < FAMILY_PARTS.size(); ++row) {
      const std::string name = parts[row] ? parts[row]->name : std::string(FAMILY_PARTS[row].default_name);
      package.remove_part(name);
      package.remove_content_type_override(name);
      package.remove_relationships_by_type(main_part, FAMILY_PARTS[row].rel_type);
    }
    store_people(package, main_part, in_use);
    return;
  }

  const NodeId croot = comments_root();
  const std::string comments_name = parts[COMMENTS]->name;
  static const XName para_id = namespaces::W14::name("paraId");

  // Paragraph ids in use anywhere else in the package, then in the comments.
  std::unordered_set<std::string> used_para;
  for (const std::string& name : package.parts()) {
    // The stored text of the comments part is about to be replaced, so its ids are read from the
    // DOM below instead.
    if (name == comments_name || !name.ends_with(".xml")) continue;
    if (const auto text = package.part_string(name)) scan_para_ids(*text, used_para);
  }
  for (const NodeId p : dom.descendants(croot, W::p())) {
    if (const auto v = dom.attribute(p, para_id)) used_para.insert(ascii_upper(*v));
  }

  // New paragraph ids, derived from the comment id and paragraph position.
  for (const auto& [id, m] : meta) {
    std::uint32_t k = 0;
    for (const NodeId p : dom.descendants(m.comment, W::p())) {
      // Existing ids are kept. This must run before last_para_id is asked for the keys of the
      // extension rows, or new comments would have none.
      if (!dom.attribute(p, para_id)) {
        // The third paragraph (k = 2) of comment 5 gets 0x10000000 + 85 + 512, written 10000255
        // unless that is taken.
        const std::uint32_t seed = 0x10000000u + 17u * id + 256u * k;  // wraps at 32 bits
        dom.set_attribute_value(p, para_id, claim_id(seed, used_para));
      }
      // Counts paragraphs that already have an id too, so the seed depends on the position alone.
      ++k;
    }
  }

  // Namespaces Word needs on the comments root.
  {
    const XName xmlns_w14 = XName::get("w14", xmllinq::XMLNS_NS);
    const XName xmlns_mc = XName::get("mc", xmllinq::XMLNS_NS);
    const XName ignorable = namespaces::MC::name("Ignorable");
    // The prefix w14 has to be declared before Ignorable may name it, and Ignorable itself lies in
    // the mc namespace.
    if (!dom.attribute(croot, xmlns_w14)) dom.set_attribute_value(croot, xmlns_w14, namespaces::W14::URI);
    if (!dom.attribute(croot, xmlns_mc)) dom.set_attribute_value(croot, xmlns_mc, namespaces::MC::URI);
    const std::string value(dom.attribute(croot, ignorable).value_or(""));
    std::string_view trimmed;
    const auto pieces = split_white(value, trimmed);
    // Compares whole names, so "w14x" does not pass for "w14". A value of "w15 wp14" becomes "w15
    // wp14 w14", while one that already lists w14 is not touched.
    if (std::find(pieces.begin(), pieces.end(), std::string_view("w14")) == pieces.end()) {
      const std::string next = trimmed.empty() ? std::string("w14") : std::string(trimmed) + " w14";
      dom.set_attribute_value(croot, ignorable, next);
    }
  }

  // The comments in document order: listed ids (each once) and unlisted ones.
  struct Entry {
    std::optional<std::uint32_t> id;  // none: an unlisted comment
    NodeId comment;
  };
  std::vector<Entry> entries;
  {
    std::set<std::uint32_t> seen;
    for (const NodeId c : dom.elements(croot, comment_name)) {
      const auto id_text = dom.attribute(c, W::id());
      const auto id = id_text ? parse_comment_id(*id_text) : std::nullopt;
      if (!id) {
        entries.push_back(Entry{std::nullopt, c});
      } else if (meta.contains(*id) && seen.insert(*id).second) {
        entries.push_back(Entry{id, meta.at(*id).comment});
      }
    }
  }
  std::unordered_map<std::uint32_t, std::string> pid_by_comment;
  for (const Entry& e : entries) {
    if (!e.id) continue;
    // The id of its last paragraph stands for the comment in the extension parts. A comment for
    // which none is found is missing from this map, and pid_of then gives null.
    if (auto pid = last_para_id(dom, e.comment)) pid_by_comment.emplace(*e.id, std::move(*pid));
  }

  const XName w15_comment_ex = XName::get("commentEx", W15_URI);
  const XName w15_para_id = XName::get("paraId", W15_URI);
  const XName w15_parent = XName::get("paraIdParent", W15_URI);
  const XName w15_done = XName::get("done", W15_URI);
  const XName cid_comment_id = XName::get("commentId", W16CID_URI);
  const XName cid_para_id = XName::get("paraId", W16CID_URI);
  const XName cid_durable = XName::get("durableId", W16CID_URI);
  const XName cex_row_name = XName::get("commentExtensible", W16CEX_URI);
  const XName cex_durable = XName::get("durableId", W16CEX_URI);
  const XName cex_date = XName::get("dateUtc", W16CEX_URI);

  // Rows of unlisted comments, found by paragraph id and durable id before
  // the rows are cleared.
  struct KeptRows {
    std::optional<NodeId> extended, ids, extensible;
  };
  // Runs parallel to entries, index for index; the slots of listed comments stay empty, as their
  // rows come from meta.
  std::vector<KeptRows> kept_rows(entries.size());
  {
    const auto ext = parts[COMMENTS_EXTENDED] ? index_rows(dom, parts[COMMENTS_EXTENDED]->root, w15_comment_ex, w15_para_id)
                                              : std::unordered_map<std::string, NodeId>{};
    const auto ids = parts[COMMENTS_IDS] ? index_rows(dom, parts[COMMENTS_IDS]->root, cid_comment_id, cid_para_id)
                                         : std::unordered_map<std::string, NodeId>{};
    const auto cex = parts[COMMENTS_EXTENSIBLE]
                         ? index_rows(dom, parts[COMMENTS_EXTENSIBLE]->root, cex_row_name, cex_durable)
                         : std::unordered_map<std::string, NodeId>{};
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].id) continue;
      const auto pid = last_para_id(dom, entries[i].comment);
      if (!pid) continue;
      if (const auto it = ext.find(*pid); it != ext.end()) kept_rows[i].extended = it->second;
      // The extensible part has no paragraph id, so its row is reached in two steps: paragraph id
      // to ids row, then that row's durable id to the extensible row.
      if (const auto it = ids.find(*pid); it != ids.end()) {
        kept_rows[i].ids = it->second;
        if (const auto d = dom.attribute(it->second, cid_durable)) {
          if (const auto cx = cex.find(std::string(*d)); cx != cex.end()) kept_rows[i].extensible = cx->second;
        }
      }
    }
  }

  // A row is appended once; a row shared by two comments is used by the
  // first, the second gets a new one.
  std::unordered_set<NodeId> placed;
  // Detaches the row so it can be added again at its new position. Reusing it keeps the attributes
  // and children that this code does not know. The caller must add the returned node to a root, or
  // it is lost from the output.
  auto place = [&](std::optional<NodeId> row, const XName& name) -> NodeId {
    if (row && !placed.contains(*row)) {
      dom.remove(*row);
      placed.insert(*row);
      return *row;
    }
    const NodeId fresh = dom.new_element(name);
    placed.insert(fresh);
    return fresh;
  };
  // A null value deletes the attribute, so a reused row does not keep an old parent or paragraph
  // id.
  auto set_or_remove = [&](NodeId el, const XName& name, const std::string* value) {
    if (value) {
      dom.set_attribute_value(el, name, *value);
    } else {
      dom.set_attribute_value(el, name, std::nullopt);
    }
  };
  auto pid_of = [&](std::uint32_t id) -> const std::string* {
    const auto it = pid_by_comment.find(id);
    return it == pid_by_comment.end() ? nullptr : &it->second;
  };

  // commentsExtended rows.
  ensure_slot(*this, COMMENTS_EXTENDED);
  const NodeId ext_root = parts[COMMENTS_EXTENDED]->root;
  // Rows are taken out and then added one by one in the order of entries; a row that belongs to no
  // entry is not put back.
  clear_rows(dom, ext_root, w15_comment_ex);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    if (!e.id) {
      // A kept row that an earlier comment has already used is skipped, since an unlisted comment
      // gets no new row.
      if (kept_rows[i].extended && !placed.contains(*kept_rows[i].extended)) {
        dom.add(ext_root, place(kept_rows[i].extended, w15_comment_ex));
      }
      continue;
    }
    const Meta& m = meta.at(*e.id);
    const NodeId row = place(m.extended, w15_comment_ex);
    set_or_remove(row, w15_para_id, pid_of(*e.id));
    // A reply names its parent by the parent's paragraph id, not by its comment id; a top-level
    // comment has no such attribute.
    set_or_remove(row, w15_parent, m.parent ? pid_of(*m.parent) : nullptr);
    dom.set_attribute_value(row, w15_done, m.done ? "1" : "0");
    dom.add(ext_root, row);
  }

  // commentsIds and commentsExtensible rows.
  ensure_slot(*this, COMMENTS_IDS);
  ensure_slot(*this, COMMENTS_EXTENSIBLE);
  const NodeId ids_root = parts[COMMENTS_IDS]->root;
  const NodeId cex_root = parts[COMMENTS_EXTENSIBLE]->root;
  clear_rows(dom, ids_root, cid_comment_id);
  clear_rows(dom, cex_root, cex_row_name);

  std::unordered_set<std::string> used_durable;
  std::unordered_map<std::uint32_t, std::string> kept_durable;
  // Durable ids already present are reserved in full before the first new one is claimed below.
  // Otherwise a new id could take the value of a comment further on, which would then lose its
  // own.
  for (std::size_t i = 0; i < entries.size(); ++i) {  // unlisted comments keep theirs first
    if (entries[i].id || !kept_rows[i].ids) continue;
    if (const auto d = dom.attribute(*kept_rows[i].ids, cid_durable)) used_durable.insert(ascii_upper(*d));
  }
  for (const Entry& e : entries) {
    if (!e.id) continue;
    const Meta& m = meta.at(*e.id);
    if (!m.ids) continue;
    const auto d = dom.attribute(*m.ids, cid_durable);
    if (!d) continue;
    std::string up = ascii_upper(*d);
    bool ok = up.size() == 8;
    for (const char c : up) ok = ok && is_hex(c);
    // The insert decides duplicates: the first listed comment with a given id keeps it, a later
    // one, or one that clashes with an unlisted comment, gets a new id below. So does an id that
    // is not eight hex digits.
    if (ok && used_durable.insert(up).second) kept_durable.emplace(*e.id, std::move(up));
  }

  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    if (!e.id) {
      if (kept_rows[i].ids && !placed.contains(*kept_rows[i].ids)) {
        dom.add(ids_root, place(kept_rows[i].ids, cid_comment_id));
      }
      if (kept_rows[i].extensible && !placed.contains(*kept_rows[i].extensible)) {
        dom.add(cex_root, place(kept_rows[i].extensible, cex_row_name));
      }
      continue;
    }
    const std::uint32_t id = *e.id;
    const Meta& m = meta.at(id);
    const std::string* pid = pid_of(id);
    std::string durable;
    if (const auto it = kept_durable.find(id); it != kept_durable.end()) {
      durable = it->second;
    } else {
      std::uint32_t base = id;
      if (pid) {
        if (const auto v = parse_hex_u32(*pid)) base = *v;
      }
      // The seed follows from the paragraph id, or from the comment id if there is none, so the
      // same input gives the same result. 10000255 gives 3D5A1E6E. Both operands are below 2^31,
      // so the result is too, and claim_id moves on if it is taken.
      durable = claim_id((base & ID_MASK) ^ 0x2D5A1C3Bu, used_durable);
    }
    const NodeId ids_row = place(m.ids, cid_comment_id);
    set_or_remove(ids_row, cid_para_id, pid);
    dom.set_attribute_value(ids_row, cid_durable, durable);
    dom.add(ids_root, ids_row);

    const NodeId cex_row = place(m.extensible, cex_row_name);
    // The same durable id goes into both rows, because it is the only link from the ids row to the
    // extensible row.
    dom.set_attribute_value(cex_row, cex_durable, durable);
    // A date already on a reused row is kept; only a row without one takes the comment's date, and
    // a comment without a date leaves it out.
    if (!dom.attribute(cex_row, cex_date)) {
      if (const auto date = dom.attribute(m.comment, W::date())) {
        const std::string d(*date);
        dom.set_attribute_value(cex_row, cex_date, d);
      }
    }
    dom.add(cex_root, cex_row);
  }

  // Writing.
  for (std::size_t row = 0; row < FAMILY_PARTS.size(); ++row) {
    if (!parts[row]) continue;
    package.set_part(parts[row]->name, xmllinq::serialize::serialize_document(dom, parts[row]->doc));
    // A part that already has its relationship is only overwritten. One made by ensure_slot
    // carries the default name, so the relationship and the content type added here match the name
    // it was written under.
    if (!related_part(package, main_part, FAMILY_PARTS[row].rel_type)) {
      package.part_rels_mut(main_part).add(FAMILY_PARTS[row].rel_type,
                                           opc::relative_rel_target(main_part, FAMILY_PARTS[row].default_name));
      package.add_content_type_override(FAMILY_PARTS[row].default_name, FAMILY_PARTS[row].content_type);
    }
  }
  store_people(package, main_part, in_use);
}

void CommentFamily::store_people(opc::PartFs& package, std::string_view main_part,
                                 const std::set<std::string>& authors_in_use) const {
  const auto name = related_part(package, main_part, PEOPLE_REL);
  // A package without a people part is left without one: added authors are entered only in an
  // existing list.
  if (!name) return;
  const auto text = package.part_string(*name);
  if (!text) return;
  Dom pdom;
  const NodeId doc = xmllinq::parse::parse_xdocument(pdom, *text);
  const auto root = pdom.root(doc);
  if (!root) return;
  const XName person = XName::get("person", W15_URI);
  const XName author = XName::get("author", W15_URI);
  const XName presence = XName::get("presenceInfo", W15_URI);
  const XName provider = XName::get("providerId", W15_URI);
  const XName user = XName::get("userId", W15_URI);
  std::set<std::string> seen;
  bool changed = false;
  for (const NodeId p : pdom.descendants(*root, person)) {
    const std::string a(pdom.attribute(p, author).value_or(""));
    // Losing one comment is not enough to remove a person: no other comment may name the author.
    // Persons that stay go into seen, so the loop below does not add them twice.
    if (removed_authors.contains(a) && !authors_in_use.contains(a)) {
      pdom.remove(p);
      changed = true;
    } else {
      seen.insert(a);
    }
  }
  for (const std::string& a : added_authors) {
    // An author whose added comments are all gone again by now is not in use and gets no entry.
    if (seen.contains(a) || !authors_in_use.contains(a)) continue;
    const NodeId p = pdom.new_element(person);
    pdom.set_attribute_value(p, author, a);
    const NodeId info = pdom.new_element(presence);
    // The entry has no account behind it, so the author's name also serves as the user id.
    pdom.set_attribute_value(info, provider, "None");
    pdom.set_attribute_value(info, user, a);
    pdom.add(p, info);
    pdom.add(*root, p);
    seen.insert(a);
    changed = true;
  }
  // Without a change the part is not serialized again and keeps its bytes.
  if (!changed) return;
  // When the last person is gone, the part is removed together with its content type and
  // relationship rather than written out empty.
  if (pdom.has_descendant(*root, person)) {
    package.set_part(*name, xmllinq::serialize::serialize_document(pdom, doc));
  } else {
    package.remove_part(*name);
    package.remove_content_type_override(*name);
    package.remove_relationships_by_type(main_part, PEOPLE_REL);
  }
}

}  // namespace comments
