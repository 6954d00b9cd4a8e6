/*
 * Reads a package's comments parts into records keyed by comment id. The commentsExtended part
 * names paragraphs by paraId and not by comment id, so comments_extended first maps the paraId of
 * a comment's last paragraph to its id, then translates reply and done entries through that map.
 * load_comments collects author, initials and text itself and takes only the done marks from
 * there. Both parse the XML afresh into local Doms, so nothing is shared between calls. A missing
 * part or one with no root element gives empty results, not an error.
 */
#include "convert/comments.h"

#include "convert/package_parts.h"
#include "convert/text.h"
#include "convert/xml_access.h"
#include "namespaces.h"
#include "xmllinq/parse.h"
#include "convert/walk/alternate.h"

namespace convert {
namespace {

using xmllinq::Dom;
using xmllinq::NodeId;

constexpr std::string_view W15_URI = "http://schemas.microsoft.com/office/word/2012/wordml";

// The id returned belongs to dom, so the caller keeps that Dom alive while walking from it.
// Alternate content is settled before the root is looked up, so callers walk the settled tree.
std::optional<NodeId> root_of(Dom& dom, std::string_view text) {
  const NodeId doc = xmllinq::parse::parse_xdocument(dom, text);
  settle_alternate_content(dom, doc, text);
  for (NodeId c : dom.children(doc))
    if (dom.is_element(c)) return c;
  return std::nullopt;
}

bool is(const Dom& dom, NodeId n, std::string_view ns, std::string_view local) {
  return dom.is_element(n) && dom.name_ref(n).ns() == ns && dom.name_ref(n).local() == local;
}

// Namespace and local name must both match: paraId is a W14 attribute on paragraphs but a W15
// attribute on commentEx.
std::optional<std::string_view> exact_attr(const Dom& dom, NodeId n, std::string_view ns, std::string_view local) {
  for (const xmllinq::Attr& a : dom.attrs(n))
    if (a.name().ns() == ns && a.name().local() == local) return a.value();
  return std::nullopt;
}

}  // namespace

std::optional<std::string> part_xml_by_rel_kind(const opc::PartFs& fs, std::string_view kind) {
  auto bytes = fs.part_bytes(main_rel_part(fs, kind, "word/" + std::string(kind) + ".xml"));
  if (!bytes) return std::nullopt;
  return utf8_lossy(*bytes);
}

std::pair<std::map<std::string, std::string>, std::set<std::string>> comments_extended(const opc::PartFs& fs,
                                                                                      std::string_view) {
  std::pair<std::map<std::string, std::string>, std::set<std::string>> out;
  auto comments = part_xml_by_rel_kind(fs, "comments");
  auto extended = part_xml_by_rel_kind(fs, "commentsExtended");
  if (!comments || !extended) return out;
  Dom cdom;
  auto croot = root_of(cdom, *comments);
  if (!croot) return out;
  std::map<std::string, std::string> para_to_id;
  for (NodeId c : cdom.descendants(*croot)) {
    if (!is(cdom, c, namespaces::W::URI, "comment")) continue;
    // Overwritten at each paragraph met, so the last one stays: a comment of three paragraphs is
    // known by the paraId of the third.
    std::optional<NodeId> last;
    for (NodeId p : cdom.descendants(c))
      if (is(cdom, p, namespaces::W::URI, "p")) last = p;
    auto id = attr_any(cdom, c, "id");
    if (!last || !id) continue;
    if (auto pid = exact_attr(cdom, *last, namespaces::W14::URI, "paraId")) para_to_id[std::string(*pid)] = *id;
  }
  Dom edom;
  auto eroot = root_of(edom, *extended);
  if (!eroot) return out;
  for (NodeId e : edom.descendants(*eroot)) {
    if (!is(edom, e, W15_URI, "commentEx")) continue;
    auto pid = exact_attr(edom, e, W15_URI, "paraId");
    if (!pid) continue;
    auto id = para_to_id.find(std::string(*pid));
    // An entry whose paraId is not that of a comment's last paragraph is dropped whole, its done
    // mark included.
    if (id == para_to_id.end()) continue;
    if (auto parent = exact_attr(edom, e, W15_URI, "paraIdParent")) {
      // With A mapped to "0" and B to "1", an entry for B with parent A stores "1" -> "0". An
      // unknown parent leaves the comment without one, but its done mark is still read.
      auto p = para_to_id.find(std::string(*parent));
      if (p != para_to_id.end()) out.first[id->second] = p->second;
    }
    auto done = exact_attr(edom, e, W15_URI, "done");
    if (done && (*done == "true" || *done == "1")) out.second.insert(id->second);
  }
  return out;
}

std::map<std::string, std::string> comment_reply_parents(const opc::PartFs& fs, std::string_view main_part) {
  return comments_extended(fs, main_part).first;
}

std::map<std::string, CommentRec> load_comments(const opc::PartFs& fs, std::string_view main_part) {
  std::map<std::string, CommentRec> out;
  auto text = part_xml_by_rel_kind(fs, "comments");
  if (!text) return out;
  Dom dom;
  auto root = root_of(dom, *text);
  if (!root) return out;
  // Without a commentsExtended part this set is empty and the comments load as not done.
  const auto done = comments_extended(fs, main_part).second;
  for (NodeId c : dom.descendants(*root)) {
    if (!is(dom, c, namespaces::W::URI, "comment")) continue;
    auto id = attr_any(dom, c, "id");
    if (!id) continue;
    CommentRec rec;
    rec.author = std::string(attr_any(dom, c, "author").value_or(""));
    rec.initials = std::string(attr_any(dom, c, "initials").value_or(""));
    // The runs of a paragraph join as they stand (a word may be split
    // over runs); paragraphs, tabs and line breaks part by one space.
    std::optional<NodeId> para;
    // Remembers a tab or break until the next text arrives, so several in a row give one space and
    // trailing ones give none.
    bool gap = false;
    const auto part = [&] {
      // Adds no space at the start of the text or after an existing one.
      if (!rec.text.empty() && rec.text.back() != ' ') rec.text += ' ';
    };
    for (NodeId t : dom.descendants(c)) {
      if (is(dom, t, namespaces::W::URI, "tab") || is(dom, t, namespaces::W::URI, "br") ||
          is(dom, t, namespaces::W::URI, "cr")) {
        // Only a child of a run is content; a w:tab inside paragraph properties defines a tab stop
        // and must not part words.
        if (auto up = dom.parent(t); up && is(dom, *up, namespaces::W::URI, "r")) gap = true;
        continue;
      }
      if (!is(dom, t, namespaces::W::URI, "t")) continue;
      std::optional<NodeId> owner;
      // Finds the nearest enclosing paragraph and stops at the comment; text outside a paragraph
      // has no owner.
      for (auto up = dom.parent(t); up && *up != c; up = dom.parent(*up))
        if (is(dom, *up, namespaces::W::URI, "p")) {
          owner = *up;
          break;
        }
      for (NodeId k : dom.children(t))
        if (auto v = dom.text_value(k)) {
          // para is still unset at the first text, so that one is never taken for a change of
          // paragraph.
          if (gap || (para && owner != para)) part();
          gap = false;
          para = owner;
          rec.text += *v;
          break;
        }
    }
    // A comment that gave no w:t text falls back to what local_text reads from the whole element.
    if (rec.text.empty()) rec.text = local_text(dom, c);
    rec.done = done.contains(std::string(*id));
    // If an id occurs twice, the later comment replaces the earlier one.
    out[std::string(*id)] = std::move(rec);
  }
  return out;
}

}  // namespace convert
