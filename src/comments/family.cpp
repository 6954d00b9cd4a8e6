/*
 * Loads a document's comment parts into one tree and joins their rows into one entry per comment
 * id, then serves listing, reply lookup and adoption from that. The join starts at the paragraph
 * id of a comment's last paragraph, which leads to its extension rows and to its parent. The tree
 * holds the order and text of the comments, while meta holds the links, so an edit has to keep
 * both in step.
 */
#include "comments/family.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "inspect/tables.h"
#include "namespaces.h"
#include "util/ascii.h"
#include "xmllinq/parse.h"

namespace comments {

namespace {

using xmllinq::Dom;
using xmllinq::NodeId;
using xmllinq::XName;
using namespaces::W;

// Maps the key attribute of every descendant named row_name to its element;
// a later element with the same key replaces an earlier one.
std::unordered_map<std::string, NodeId> read_meta(const Dom& dom, const std::optional<Part>& slot,
                                                  const XName& row_name, const XName& key) {
  std::unordered_map<std::string, NodeId> index;
  // An absent part gives an empty index, so the lookups in load simply miss.
  if (!slot) return index;
  for (const NodeId row : dom.descendants(slot->root, row_name)) {
    if (const auto k = dom.attribute(row, key)) index[std::string(*k)] = row;
  }
  return index;
}

// Tests the ancestors up to the top of the tree, not the node itself. It lets record tell a tab
// stop definition in paragraph properties from a tab character in a run.
bool has_ppr_ancestor(const Dom& dom, NodeId node) {
  const XName ppr = W::p_pr();
  for (std::optional<NodeId> cur = dom.parent(node); cur; cur = dom.parent(*cur)) {
    if (dom.is_element(*cur) && dom.name_ref(*cur) == ppr) return true;
  }
  return false;
}

const char* const COMMENTS_TEMPLATE =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
    "<w:comments xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"/>";

}  // namespace

std::optional<std::uint32_t> parse_comment_id(std::string_view text) { return inspect::tables::parse_u32(text); }

std::optional<std::string> related_part(const opc::PartFs& package, std::string_view source,
                                        std::string_view rel_type) {
  const opc::PartRels* rels = package.read_rels_for(source);
  if (!rels) return std::nullopt;
  for (const opc::Rel& rel : rels->rels) {
    if (rel.rel_type != rel_type) continue;
    if (rel.target_mode && *rel.target_mode == "External") continue;
    // The target is unescaped before it is resolved, since it is held as XML text. If the part it
    // names does not exist, the search ends here.
    std::string name = opc::resolve_rel_target(source, xmllinq::parse::unescape_xml_text(rel.target));
    if (name.empty() || !package.part_bytes(name)) return std::nullopt;
    return name;
  }
  return std::nullopt;
}

std::optional<std::string> last_para_id(const Dom& dom, NodeId comment) {
  const auto paras = dom.descendants(comment, W::p());
  if (paras.empty()) return std::nullopt;
  static const XName para_id = namespaces::W14::name("paraId");
  const auto v = dom.attribute(paras.back(), para_id);
  // Earlier paragraphs are not tried, so a comment whose last paragraph has no id cannot be
  // matched to extension rows.
  if (!v) return std::nullopt;
  return std::string(*v);
}

void clear_rows(Dom& dom, NodeId parent, const XName& name) {
  for (const NodeId row : dom.elements(parent, name)) dom.remove(row);
}

// Text "a\n\nb" gives four runs: the annotationRef, "a", a break with an empty w:t, and a break
// with "b". Empty text still gives one run with an empty w:t.
void fill_comment_paragraph(Dom& dom, NodeId p, std::string_view text) {
  static const XName annotation_ref = W::name("annotationRef");
  static const XName br = W::name("br");
  static const XName space = XName::get("space", xmllinq::XML_NS);
  const NodeId ref_run = dom.new_element(W::r());
  dom.add(ref_run, dom.new_element(annotation_ref));
  dom.add(p, ref_run);
  std::size_t pos = 0;
  bool first = true;
  while (true) {
    const auto nl = text.find('\n', pos);
    const std::string_view piece = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    const NodeId run = dom.new_element(W::r());
    if (!first) dom.add(run, dom.new_element(br));
    const NodeId t = dom.new_element(W::t());
    // Without this, leading and trailing spaces of the line could be lost when the part is read.
    dom.set_attribute_value(t, space, "preserve");
    dom.add_text(t, piece);
    dom.add(run, t);
    dom.add(p, run);
    first = false;
    // Tested after the piece is written, so the text behind the last newline gets its run even
    // when it is empty.
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
}

// Works in two passes: the first creates the entries and notes each parent's paragraph id, the
// second turns those paragraph ids into comment ids.
std::expected<CommentFamily, CommentError> CommentFamily::load(const opc::PartFs& package,
                                                               std::string_view main_part) {
  CommentFamily fam;
  // The row number is also the slot number, so FAMILY_PARTS and the slot constants must keep the
  // same order. A part without a usable relationship leaves its slot empty and is no error.
  for (std::size_t row = 0; row < FAMILY_PARTS.size(); ++row) {
    const auto name = related_part(package, main_part, FAMILY_PARTS[row].rel_type);
    if (!name) continue;
    const auto text = package.part_string(*name);
    if (!text) return std::unexpected(CommentError::text("missing part " + *name));
    // Checked before parsing, so malformed XML is returned as an error naming the part.
    if (auto problem = xmllinq::parse::validate_xml(*text)) {
      return std::unexpected(CommentError::text(*name + ": " + *problem));
    }
    const NodeId doc = xmllinq::parse::parse_xdocument(fam.dom, *text);
    const auto root = fam.dom.root(doc);
    if (!root) return std::unexpected(CommentError::text(*name + ": missing XML root"));
    fam.parts[row] = Part{*name, doc, *root};
  }
  // Without a comments part there is nothing to join; meta stays empty even if other slots were
  // filled.
  if (!fam.parts[COMMENTS]) return fam;

  const Dom& dom = fam.dom;
  const auto ext_index = read_meta(dom, fam.parts[COMMENTS_EXTENDED], XName::get("commentEx", W15_URI),
                                   XName::get("paraId", W15_URI));
  const auto ids_index = read_meta(dom, fam.parts[COMMENTS_IDS], XName::get("commentId", W16CID_URI),
                                   XName::get("paraId", W16CID_URI));
  // This index is keyed by durable id, not paragraph id, so its rows are reached only through a
  // comment's commentId row.
  const auto cex_index = read_meta(dom, fam.parts[COMMENTS_EXTENSIBLE],
                                   XName::get("commentExtensible", W16CEX_URI), XName::get("durableId", W16CEX_URI));
  const XName done_name = XName::get("done", W15_URI);
  const XName parent_name = XName::get("paraIdParent", W15_URI);
  const XName durable_name = XName::get("durableId", W16CID_URI);

  // A reply names its parent by paragraph id, and that parent may stand later in the part, so
  // links wait until by_para is complete.
  std::vector<std::pair<std::uint32_t, std::string>> pending_parents;
  std::unordered_map<std::string, std::uint32_t> by_para;
  for (const NodeId c : dom.elements(fam.parts[COMMENTS]->root, W::name("comment"))) {
    const auto id_text = dom.attribute(c, W::id());
    if (!id_text) continue;
    const auto id = parse_comment_id(*id_text);
    if (!id) continue;
    Meta m;
    m.comment = c;
    const auto pid = last_para_id(dom, c);
    if (pid) {
      if (const auto it = ext_index.find(*pid); it != ext_index.end()) m.extended = it->second;
      if (const auto it = ids_index.find(*pid); it != ids_index.end()) {
        m.ids = it->second;
        if (const auto durable = dom.attribute(it->second, durable_name)) {
          if (const auto cx = cex_index.find(std::string(*durable)); cx != cex_index.end()) m.extensible = cx->second;
        }
      }
    }
    if (m.extended) {
      const auto done = dom.attribute(*m.extended, done_name);
      // "1" and "true" in any letter case count as resolved; other values, or no attribute, do
      // not.
      m.done = done && (*done == "1" || util::ascii::iequals(*done, "true"));
      if (const auto parent = dom.attribute(*m.extended, parent_name)) {
        pending_parents.emplace_back(*id, std::string(*parent));
      }
    }
    if (pid) by_para[*pid] = *id;
    fam.meta[*id] = m;
  }
  for (const auto& [child, parent_pid] : pending_parents) {
    const auto it = by_para.find(parent_pid);
    // A parent that is unknown, or is the comment itself, leaves the comment without a parent.
    if (it == by_para.end() || it->second == child) continue;
    fam.meta[child].parent = it->second;
  }
  return fam;
}

NodeId CommentFamily::comments_root() {
  if (parts[COMMENTS]) return parts[COMMENTS]->root;
  const NodeId doc = xmllinq::parse::parse_xdocument(dom, COMMENTS_TEMPLATE);
  // The template always has a root element, so the dereference holds. Filling the slot below makes
  // later calls return this same root.
  const NodeId root = *dom.root(doc);
  parts[COMMENTS] = Part{std::string(FAMILY_PARTS[COMMENTS].default_name), doc, root};
  return root;
}

std::string CommentFamily::part_name() const {
  return parts[COMMENTS] ? parts[COMMENTS]->name : std::string(FAMILY_PARTS[COMMENTS].default_name);
}

std::vector<std::uint32_t> CommentFamily::order() const {
  std::vector<std::uint32_t> out;
  if (!parts[COMMENTS]) return out;
  // Walks the tree because meta is sorted by id and cannot give document order.
  for (const NodeId c : dom.elements(parts[COMMENTS]->root, W::name("comment"))) {
    const auto id_text = dom.attribute(c, W::id());
    if (!id_text) continue;
    const auto id = parse_comment_id(*id_text);
    if (id && meta.contains(*id)) out.push_back(*id);
  }
  return out;
}

CommentRecord CommentFamily::record(std::uint32_t id) const {
  CommentRecord rec;
  rec.id = id;
  const auto it = meta.find(id);
  // An unknown id gives a record with only its id set.
  if (it == meta.end()) return rec;
  const Meta& m = it->second;
  if (const auto a = dom.attribute(m.comment, W::author())) rec.author = std::string(*a);
  if (const auto v = dom.attribute(m.comment, W::name("initials"))) rec.initials = std::string(*v);
  if (const auto v = dom.attribute(m.comment, W::date())) rec.date = std::string(*v);
  rec.parent = m.parent;
  rec.done = m.done;
  bool first = true;
  for (const NodeId p : dom.descendants(m.comment, W::p())) {
    if (!first) rec.text.push_back('\n');
    first = false;
    for (const NodeId el : dom.descendants(p)) {
      const XName& name = dom.name_ref(el);
      // The namespace is checked first, since the names below are compared by local part alone.
      if (name.ns() != W::URI) continue;
      const std::string_view local = name.local();
      if (local == "t") {
        dom.collect_text(el, rec.text);
      } else if (local == "br" || local == "cr") {
        rec.text.push_back('\n');
      } else if (local == "tab" && !has_ppr_ancestor(dom, el)) {
        rec.text.push_back('\t');
      }
    }
  }
  return rec;
}

// The output list doubles as the work queue. If 2 and 4 reply to 1 and 3 replies to 2, then id 1
// grows from {1} to {1, 2, 4} to {1, 2, 4, 3}. The held set admits an id once, so the loop ends
// even if parent links form a circle.
std::vector<std::uint32_t> CommentFamily::with_replies(std::uint32_t id) const {
  std::vector<std::uint32_t> out{id};
  std::set<std::uint32_t> held{id};
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Copied, because push_back below may move the vector's storage.
    const std::uint32_t cur = out[i];
    for (const auto& [cid, m] : meta) {
      if (m.parent && *m.parent == cur && held.insert(cid).second) out.push_back(cid);
    }
  }
  return out;
}

// The caller must pass an unused new_id, as an existing entry under it is replaced. To keep a
// thread together, adopt a parent before its replies: a parent not yet in meta is dropped.
void CommentFamily::adopt(std::string_view xml, std::uint32_t new_id, std::optional<std::uint32_t> parent,
                          bool done, std::optional<std::string_view> date_utc) {
  const NodeId root = comments_root();
  // The wrapper declares no namespace prefixes, so the comment's own XML must declare those it
  // uses.
  std::string wrapped = "<fragment>";
  wrapped += xml;
  wrapped += "</fragment>";
  const NodeId doc = xmllinq::parse::parse_xdocument(dom, wrapped);
  const auto fragment = dom.root(doc);
  if (!fragment) return;
  const auto comment = dom.element(*fragment, W::name("comment"));
  if (!comment) return;
  // Detached from the temporary fragment so that the same node can be added under the comments
  // root.
  dom.remove(*comment);
  dom.set_attribute_value(*comment, W::id(), std::to_string(new_id));
  static const XName para_id = namespaces::W14::name("paraId");
  static const XName text_id = namespaces::W14::name("textId");
  // Paragraph ids from another document could clash with ones here and join the comment to the
  // wrong rows.
  for (const NodeId p : dom.descendants(*comment, W::p())) {
    dom.set_attribute_value(p, para_id, std::nullopt);
    dom.set_attribute_value(p, text_id, std::nullopt);
  }
  dom.add(root, *comment);
  Meta m;
  m.comment = *comment;
  m.done = done;
  if (date_utc) {
    const NodeId row = dom.new_element(XName::get("commentExtensible", W16CEX_URI));
    dom.set_attribute_value(row, XName::get("dateUtc", W16CEX_URI), *date_utc);
    // The row is not added to any part; the entry's node id is what keeps it reachable.
    m.extensible = row;
  }
  if (const auto author = dom.attribute(*comment, W::author())) {
    // Keeps the list free of repeats while preserving the order of addition.
    if (std::find(added_authors.begin(), added_authors.end(), *author) == added_authors.end()) {
      added_authors.emplace_back(*author);
    }
  }
  if (parent && meta.contains(*parent)) m.parent = parent;
  meta[new_id] = m;
}

}  // namespace comments
