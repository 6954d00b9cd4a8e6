#include "revision_processor/comments.h"

#include <set>

#include "namespaces.h"
#include "revision_processor/parts.h"
#include "xmllinq/parse.h"
#include "xmllinq/serialize.h"

namespace revision_processor::comments {

std::optional<Parsed> Parsed::load(const opc::PartFs& package, std::string_view name) {
  auto text = package.part_string(name);
  if (!text) return std::nullopt;
  Parsed p;
  p.name = std::string(name);
  p.doc = xmllinq::parse::parse_xdocument(p.dom, *text);
  auto root = p.dom.root(p.doc);
  if (!root) return std::nullopt;
  p.root = *root;
  return p;
}

std::vector<xmllinq::NodeId> Parsed::w(std::string_view local) const {
  return dom.descendants(root, namespaces::W::name(local));
}

void Parsed::store(opc::PartFs& package) const {
  package.set_part(name, xmllinq::serialize::serialize_document(dom, doc));
}

std::optional<std::string> comments_part_name(const opc::PartFs& package) {
  const std::string main = main_part_or_default(package);
  const opc::PartRels* rels = package.read_rels_for(main);
  if (rels == nullptr) return std::nullopt;
  for (const opc::Rel& rel : rels->rels) {
    if (rel.external() || rel_type_last_segment(rel.rel_type) != "comments") continue;
    return opc::resolve_rel_target(main, xmllinq::parse::unescape_xml_text(rel.target));
  }
  return std::nullopt;
}

}  // namespace revision_processor::comments

namespace revision_processor::comments {

namespace {

constexpr std::string_view W14_NS = "http://schemas.microsoft.com/office/word/2010/wordml";
constexpr std::string_view W15_NS = "http://schemas.microsoft.com/office/word/2012/wordml";
constexpr std::string_view W16CID_NS = "http://schemas.microsoft.com/office/word/2016/wordml/cid";
constexpr std::string_view W16CEX_NS = "http://schemas.microsoft.com/office/word/2018/wordml/cex";

// The comment family parts' relationship types, in order: comments,
// commentsExtended, commentsIds, commentsExtensible.
constexpr std::string_view FAMILY_TYPES[] = {
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/comments",
    "http://schemas.microsoft.com/office/2011/relationships/commentsExtended",
    "http://schemas.microsoft.com/office/2016/09/relationships/commentsIds",
    "http://schemas.microsoft.com/office/2018/08/relationships/commentsExtensible",
};
constexpr std::string_view PEOPLE_TYPE = "http://schemas.microsoft.com/office/2011/relationships/people";

// The part the main part's first internal relationship of exactly that type
// names.
std::optional<std::string> related_part(const opc::PartFs& package, const std::string& main, std::string_view type) {
  const opc::PartRels* rels = package.read_rels_for(main);
  if (rels == nullptr) return std::nullopt;
  for (const opc::Rel& rel : rels->rels) {
    if (!rel.external() && rel.rel_type == type) {
      return opc::resolve_rel_target(main, xmllinq::parse::unescape_xml_text(rel.target));
    }
  }
  return std::nullopt;
}

std::string attr_or_empty(const xmllinq::Dom& dom, xmllinq::NodeId n, const xmllinq::XName& name) {
  auto v = dom.attribute(n, name);
  return v ? std::string(*v) : std::string();
}

// Detaches every descendant of parsed's root named name whose attribute key
// is in set; when out is given, the value of out_attr of each joins it.
void drop_where(Parsed& parsed, const xmllinq::XName& name, const xmllinq::XName& key,
                const std::set<std::string>& set, std::set<std::string>* out = nullptr,
                const xmllinq::XName* out_attr = nullptr) {
  for (xmllinq::NodeId n : parsed.dom.descendants(parsed.root, name)) {
    auto v = parsed.dom.attribute(n, key);
    if (!v || !set.contains(std::string(*v))) continue;
    if (out != nullptr) {
      if (auto o = parsed.dom.attribute(n, *out_attr)) out->emplace(*o);
    }
    parsed.dom.remove(n);
  }
}

}  // namespace

void remove_part(opc::PartFs& package, std::string_view source, std::string_view part_name,
                 std::string_view rel_type) {
  if (!package.part_bytes(part_name)) return;
  package.remove_part(part_name);
  package.remove_relationships_by_type(source, rel_type);
  package.remove_content_type_override("/" + opc::denorm(part_name));
}

xmllinq::NodeId marker(xmllinq::Dom& dom, std::string_view local, std::string_view id) {
  const xmllinq::NodeId e = dom.new_element(namespaces::W::name(local));
  dom.set_attribute_value(e, namespaces::W::id(), id);
  return e;
}

void prune_orphan_comments(opc::PartFs& package, const std::vector<std::string>& story_parts) {
  const std::string main = main_part_or_default(package);
  std::optional<std::string> family[4];
  for (std::size_t i = 0; i < 4; ++i) family[i] = related_part(package, main, FAMILY_TYPES[i]);
  if (!family[0]) return;
  auto comments = Parsed::load(package, *family[0]);
  if (!comments) return;
  std::vector<Parsed> stories;
  for (const std::string& name : story_parts) {
    if (auto p = Parsed::load(package, name)) stories.push_back(std::move(*p));
  }
  const xmllinq::XName w_id = namespaces::W::id();
  std::set<std::string> referenced;
  for (const Parsed& s : stories) {
    for (xmllinq::NodeId r : s.w("commentReference")) {
      if (auto id = s.dom.attribute(r, w_id)) referenced.emplace(*id);
    }
  }
  std::set<std::string> kept_ids, kept_authors, dropped_paras;
  bool comments_changed = false;
  const xmllinq::XName para_id = xmllinq::XName::get("paraId", W14_NS);
  for (xmllinq::NodeId c : comments->w("comment")) {
    const std::string id = attr_or_empty(comments->dom, c, w_id);
    if (referenced.contains(id)) {
      kept_ids.insert(id);
      if (auto a = comments->dom.attribute(c, namespaces::W::author())) kept_authors.emplace(*a);
      continue;
    }
    for (xmllinq::NodeId p : comments->dom.descendants(c, namespaces::W::p())) {
      if (auto v = comments->dom.attribute(p, para_id)) dropped_paras.emplace(*v);
    }
    comments->dom.remove(c);
    comments_changed = true;
  }
  for (Parsed& s : stories) {
    bool changed = false;
    for (std::string_view local : {"commentRangeStart", "commentRangeEnd", "commentReference"}) {
      for (xmllinq::NodeId m : s.w(local)) {
        auto id = s.dom.attribute(m, w_id);
        if (!id || !kept_ids.contains(std::string(*id))) {
          s.dom.remove(m);
          changed = true;
        }
      }
    }
    std::set<std::string> starts, ends;
    for (xmllinq::NodeId m : s.w("commentRangeStart")) starts.insert(attr_or_empty(s.dom, m, w_id));
    const std::vector<xmllinq::NodeId> end_nodes = s.w("commentRangeEnd");
    for (xmllinq::NodeId m : end_nodes) ends.insert(attr_or_empty(s.dom, m, w_id));
    for (xmllinq::NodeId ref : s.w("commentReference")) {
      auto idv = s.dom.attribute(ref, w_id);
      if (!idv) continue;
      const std::string id(*idv);
      if (ends.contains(id) && !starts.contains(id)) {
        for (xmllinq::NodeId e : end_nodes) {
          if (attr_or_empty(s.dom, e, w_id) == id) {
            s.dom.add_before_self(e, marker(s.dom, "commentRangeStart", id));
            changed = true;
            break;
          }
        }
      } else if (!ends.contains(id) && starts.contains(id)) {
        xmllinq::NodeId anchor = ref;
        if (auto p = s.dom.parent(ref); p && s.dom.is_element(*p) && s.dom.name_ref(*p).eq(namespaces::W::r())) anchor = *p;
        s.dom.add_before_self(anchor, marker(s.dom, "commentRangeEnd", id));
        changed = true;
      }
    }
    if (changed) s.store(package);
  }
  if (kept_ids.empty()) {
    for (std::size_t i = 0; i < 4; ++i) {
      if (family[i]) remove_part(package, main, *family[i], FAMILY_TYPES[i]);
    }
  } else if (comments_changed) {
    comments->store(package);
    if (!dropped_paras.empty()) {
      std::set<std::string> dropped_durable;
      if (family[1]) {
        if (auto ext = Parsed::load(package, *family[1])) {
          drop_where(*ext, xmllinq::XName::get("commentEx", W15_NS), xmllinq::XName::get("paraId", W15_NS), dropped_paras);
          ext->store(package);
        }
      }
      if (family[2]) {
        if (auto ids = Parsed::load(package, *family[2])) {
          const xmllinq::XName durable = xmllinq::XName::get("durableId", W16CID_NS);
          drop_where(*ids, xmllinq::XName::get("commentId", W16CID_NS), xmllinq::XName::get("paraId", W16CID_NS),
                     dropped_paras, &dropped_durable, &durable);
          ids->store(package);
        }
      }
      if (family[3]) {
        if (auto cex = Parsed::load(package, *family[3])) {
          drop_where(*cex, xmllinq::XName::get("commentExtensible", W16CEX_NS),
                     xmllinq::XName::get("durableId", W16CEX_NS), dropped_durable);
          cex->store(package);
        }
      }
    }
  }
  const std::optional<std::string> people_name = related_part(package, main, PEOPLE_TYPE);
  if (!people_name) return;
  auto people = Parsed::load(package, *people_name);
  if (!people) return;
  const xmllinq::XName person = xmllinq::XName::get("person", W15_NS);
  const xmllinq::XName author = xmllinq::XName::get("author", W15_NS);
  for (xmllinq::NodeId p : people->dom.descendants(people->root, person)) {
    auto a = people->dom.attribute(p, author);
    if (!a || !kept_authors.contains(std::string(*a))) people->dom.remove(p);
  }
  if (!people->dom.has_descendant(people->root, person)) {
    remove_part(package, main, *people_name, PEOPLE_TYPE);
  } else {
    people->store(package);
  }
}

}  // namespace revision_processor::comments

namespace revision_processor::notes {

void prune_orphan_notes(opc::PartFs& package, const std::vector<std::string>& story_parts) {
  const std::string main = main_part_or_default(package);
  const opc::PartRels* rels = package.read_rels_for(main);
  if (rels == nullptr) return;
  struct Kind {
    std::string_view suffix, note, reference;
  };
  static constexpr Kind KINDS[] = {{"/footnotes", "footnote", "footnoteReference"},
                                   {"/endnotes", "endnote", "endnoteReference"}};
  for (const Kind& kind : KINDS) {
    std::optional<std::string> notes_name;
    for (const opc::Rel& rel : rels->rels) {
      const std::string_view t = rel.rel_type;
      if (t.size() >= kind.suffix.size() && t.substr(t.size() - kind.suffix.size()) == kind.suffix) {
        notes_name = opc::resolve_rel_target(main, xmllinq::parse::unescape_xml_text(rel.target));
        break;
      }
    }
    if (!notes_name) continue;
    auto notes = comments::Parsed::load(package, *notes_name);
    if (!notes) continue;
    std::set<std::string> referenced;
    for (const std::string& name : story_parts) {
      auto story = comments::Parsed::load(package, name);
      if (!story) continue;
      for (xmllinq::NodeId r : story->w(kind.reference)) {
        if (auto id = story->dom.attribute(r, namespaces::W::id())) referenced.emplace(*id);
      }
    }
    bool changed = false;
    const xmllinq::XName w_type = namespaces::W::name("type");
    for (xmllinq::NodeId n : notes->w(kind.note)) {
      if (notes->dom.attribute(n, w_type)) continue;
      auto id = notes->dom.attribute(n, namespaces::W::id());
      if (id && referenced.contains(std::string(*id))) continue;
      notes->dom.remove(n);
      changed = true;
    }
    if (changed) notes->store(package);
  }
}

}  // namespace revision_processor::notes
