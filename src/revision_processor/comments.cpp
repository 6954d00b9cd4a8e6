/*
 * Removes comments, footnotes and endnotes that the story parts no longer reference, and brings
 * the parts that describe comments and their authors into line. Passes get part trees from Trees,
 * edit them in place and report them through changed(); the edits reach the package when
 * Trees::store() serialises them. Removing a whole part acts on the package at once, so get() and
 * store() ask the package first and neither hand out nor write back a part that is gone. The
 * pruning overload that takes a package makes and stores its own Trees, while callers that pass
 * Trees must call store() themselves.
 */
#include "revision_processor/comments.h"

#include <algorithm>
#include <set>

#include "namespaces.h"
#include "opc/xml_pull.h"
#include "revision_processor/nodes.h"
#include "revision_processor/parts.h"
#include "xmllinq/parse.h"
#include "xmllinq/serialize.h"

namespace revision_processor::comments {

std::optional<Parsed> Parsed::load(const opc::PartFs& package, std::string_view name) {
  const auto bytes = package.part_bytes(name);
  if (!bytes) return std::nullopt;
  // Valid UTF-8, as parts almost always are, is read where it stands rather
  // than from a copy.
  std::optional<std::string> repaired;
  if (!opc::xml_pull::valid_utf8(*bytes)) repaired = opc::xml_pull::lossy_utf8(*bytes);
  Parsed p;
  p.name = std::string(name);
  p.doc = xmllinq::parse::parse_xdocument(p.dom, repaired ? std::string_view(*repaired) : *bytes);
  auto root = p.dom.root(p.doc);
  // With no root there is nothing to search, so a Parsed that load() returns always has root set.
  if (!root) return std::nullopt;
  p.root = *root;
  return p;
}

std::vector<xmllinq::NodeId> Parsed::w(std::string_view local) const {
  return dom.descendants(root, namespaces::W::name(local));
}

std::vector<std::vector<xmllinq::NodeId>> Parsed::w(std::initializer_list<std::string_view> locals) const {
  std::vector<xmllinq::XName> names;
  names.reserve(locals.size());
  for (std::string_view local : locals) names.push_back(namespaces::W::name(local));
  std::vector<std::vector<xmllinq::NodeId>> out(names.size());
  // The position of each element's name in the list (its size: none),
  // worked out once per distinct name.
  NameCodes position(dom, [&](const xmllinq::XName& name) -> std::uint8_t {
    // With three names the codes are 0, 1 and 2, and 3 stands for any other element, which the
    // walk below skips. The first match wins, so a name listed twice fills only its first list.
    // The code is a uint8_t, so the list may hold at most 255 names.
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (name.eq(names[i])) return static_cast<std::uint8_t>(i);
    }
    return static_cast<std::uint8_t>(names.size());
  });
  for_each_descendant_element(dom, root, [&](xmllinq::NodeId n) {
    const std::uint8_t i = position.of(n);
    if (i < names.size()) out[i].push_back(n);
  });
  return out;
}

void Parsed::store(opc::PartFs& package) const {
  package.set_part(name, xmllinq::serialize::serialize_document(dom, doc));
}

Parsed* Trees::get(std::string_view name) {
  // The package is asked on every call because a pass may have removed the part since it was
  // parsed. Erasing the entry frees the tree, so a pointer from an earlier get() must not be used
  // after this.
  if (!package_.part_bytes(name)) {
    if (auto it = trees_.find(name); it != trees_.end()) trees_.erase(it);
    return nullptr;
  }
  auto it = trees_.find(name);
  if (it == trees_.end()) {
    auto parsed = Parsed::load(package_, name);
    // A failed parse is stored as null, so a part without a root element is not parsed again on
    // the next call.
    it = trees_.emplace(std::string(name), parsed ? std::make_unique<Parsed>(std::move(*parsed)) : nullptr).first;
  }
  return it->second.get();
}

// The package must already hold a part of this name, or get() erases the tree and store() skips
// it. Any tree cached under the name is freed, and pointers to it with it.
void Trees::adopt(Parsed parsed) {
  // The name is copied out first because parsed is moved from below.
  std::string name = parsed.name;
  changed_.insert(name);
  trees_.insert_or_assign(std::move(name), std::make_unique<Parsed>(std::move(parsed)));
}

void Trees::store() {
  for (const std::string& name : changed_) {
    auto it = trees_.find(name);
    // A tree can be marked as changed before a later step removes its part. Skipping it here keeps
    // the removed part from being written back.
    if (it == trees_.end() || !it->second || !package_.part_bytes(name)) continue;
    it->second->store(package_);
  }
  // A second store() then writes only what was marked after this one.
  changed_.clear();
}

std::optional<std::string> comments_part_name(const opc::PartFs& package) {
  const std::string main = main_part_or_default(package);
  const opc::PartRels* rels = package.read_rels_for(main);
  if (rels == nullptr) return std::nullopt;
  for (const opc::Rel& rel : rels->rels) {
    // Only the last segment of the type is compared, so the namespace in front of it does not
    // matter here, whereas related_part() below compares the whole type.
    if (rel.external() || rel_type_last_segment(rel.rel_type) != "comments") continue;
    // The target is still escaped as in the XML, so "a&amp;b.xml" has to become "a&b.xml" before
    // it is resolved to a part name.
    return opc::resolve_rel_target(main, xmllinq::parse::unescape_xml_text(rel.target));
  }
  return std::nullopt;
}

}  // namespace revision_processor::comments

namespace revision_processor::comments {

namespace {

// The same local name occurs in several of these namespaces: paraId is in W14 on a paragraph, in
// W15 on commentEx and in W16CID on commentId. A lookup with the wrong one finds nothing.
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

// A missing attribute and an empty one look alike in the result; code that must tell them apart
// reads the attribute itself.
std::string attr_or_empty(const xmllinq::Dom& dom, xmllinq::NodeId n, const xmllinq::XName& name) {
  auto v = dom.attribute(n, name);
  return v ? std::string(*v) : std::string();
}

// Detaches every descendant of parsed's root named name whose attribute key
// is in set; when out is given, the value of out_attr of each joins it.
void drop_where(Parsed& parsed, const xmllinq::XName& name, const xmllinq::XName& key,
                const std::set<std::string>& set, std::set<std::string>* out = nullptr,
                const xmllinq::XName* out_attr = nullptr) {
  // The list of matches is complete before the loop starts, so detaching nodes does not disturb
  // the iteration.
  for (xmllinq::NodeId n : parsed.dom.descendants(parsed.root, name)) {
    auto v = parsed.dom.attribute(n, key);
    if (!v || !set.contains(std::string(*v))) continue;
    // out_attr is dereferenced whenever out is given, so the two must be passed together.
    if (out != nullptr) {
      if (auto o = parsed.dom.attribute(n, *out_attr)) out->emplace(*o);
    }
    parsed.dom.remove(n);
  }
}

}  // namespace

void remove_part(opc::PartFs& package, std::string_view source, std::string_view part_name,
                 std::string_view rel_type) {
  // When the part is absent nothing else is touched either, so its relationships and Override stay
  // as they are.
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
  Trees trees(package);
  prune_orphan_comments(trees, story_parts);
  trees.store();
}

// Collects the referenced ids, splits the comments into kept and dropped, cleans and repairs the
// markers in each story, then carries the result on to the other comment parts and the people
// part. Each step relies on the sets the earlier ones filled, so their order matters.
void prune_orphan_comments(Trees& trees, const std::vector<std::string>& story_parts) {
  opc::PartFs& package = trees.package();
  const std::string main = main_part_or_default(package);
  std::optional<std::string> family[4];
  for (std::size_t i = 0; i < 4; ++i) family[i] = related_part(package, main, FAMILY_TYPES[i]);
  // Without a readable comments part the pass ends here, leaving markers and people untouched.
  if (!family[0]) return;
  Parsed* comments = trees.get(*family[0]);
  if (comments == nullptr) return;
  // A part named twice is pruned once, as pruning it again changes nothing.
  std::vector<Parsed*> stories;
  for (const std::string& name : story_parts) {
    Parsed* p = trees.get(name);
    if (p != nullptr && std::find(stories.begin(), stories.end(), p) == stories.end()) stories.push_back(p);
  }
  const xmllinq::XName w_id = namespaces::W::id();
  // Each story's comment markers in document order, by kind: range starts,
  // range ends, references.
  std::vector<std::vector<std::vector<xmllinq::NodeId>>> markers_of;
  markers_of.reserve(stories.size());
  static constexpr std::string_view MARKERS[] = {"commentRangeStart", "commentRangeEnd", "commentReference"};
  for (const Parsed* sp : stories) {
    // Most stories hold no comment marker; the search for a name the tree
    // never held ends early, so such a story costs no full walk.
    const bool any = std::any_of(std::begin(MARKERS), std::end(MARKERS), [&](std::string_view local) {
      return sp->dom.has_descendant(sp->root, namespaces::W::name(local));
    });
    // A story without markers still gets three empty lists, so the indexes 0 to 2 used below are
    // valid for every story.
    markers_of.push_back(any ? sp->w({MARKERS[0], MARKERS[1], MARKERS[2]})
                             : std::vector<std::vector<xmllinq::NodeId>>(3));
  }
  // Only commentReference elements keep a comment alive; range marks alone do not. All stories are
  // read before any comment is judged, so a reference in any one of them is enough.
  std::set<std::string> referenced;
  for (std::size_t i = 0; i < stories.size(); ++i) {
    for (xmllinq::NodeId r : markers_of[i][2]) {
      if (auto id = stories[i]->dom.attribute(r, w_id)) referenced.emplace(*id);
    }
  }
  // kept_ids holds ids that are both referenced and present as comments. With references 1 and 2
  // and comments 2 and 3, it becomes {2}: comment 3 is dropped, and so are the markers of id 1,
  // which have no comment.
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
    // The other comment parts know a comment by the paraId of a paragraph in it, not by its w:id,
    // so these are gathered before the comment is detached. Taking every paragraph's id means it
    // does not matter which one an entry uses.
    for (xmllinq::NodeId p : comments->dom.descendants(c, namespaces::W::p())) {
      if (auto v = comments->dom.attribute(p, para_id)) dropped_paras.emplace(*v);
    }
    comments->dom.remove(c);
    comments_changed = true;
  }
  for (std::size_t si = 0; si < stories.size(); ++si) {
    Parsed& s = *stories[si];
    bool changed = false;
    // The markers of each kind, those dropped taken out.
    std::vector<std::vector<xmllinq::NodeId>>& markers = markers_of[si];
    for (std::vector<xmllinq::NodeId>& kind : markers) {
      // A dropped marker leaves both the tree and the list, so the range repair below sees only
      // markers of kept comments. A marker without an id is dropped too.
      std::erase_if(kind, [&](xmllinq::NodeId m) {
        auto id = s.dom.attribute(m, w_id);
        if (id && kept_ids.contains(std::string(*id))) return false;
        s.dom.remove(m);
        changed = true;
        return true;
      });
    }
    std::set<std::string> starts, ends;
    for (xmllinq::NodeId m : markers[0]) starts.insert(attr_or_empty(s.dom, m, w_id));
    const std::vector<xmllinq::NodeId>& end_nodes = markers[1];
    for (xmllinq::NodeId m : end_nodes) ends.insert(attr_or_empty(s.dom, m, w_id));
    // Only a range with exactly one kind of end is repaired. A reference with neither start nor
    // end is left as a comment without a range, and one with both needs nothing.
    for (xmllinq::NodeId ref : markers[2]) {
      auto idv = s.dom.attribute(ref, w_id);
      if (!idv) continue;
      const std::string id(*idv);
      if (ends.contains(id) && !starts.contains(id)) {
        // The lost start goes directly before the first end with that id, which gives an empty
        // range there, since the original start position is unknown.
        for (xmllinq::NodeId e : end_nodes) {
          if (attr_or_empty(s.dom, e, w_id) == id) {
            s.dom.add_before_self(e, marker(s.dom, "commentRangeStart", id));
            changed = true;
            break;
          }
        }
      } else if (!ends.contains(id) && starts.contains(id)) {
        // The end mark belongs beside runs, not inside one, so it goes before the run that holds
        // the reference. If the parent is not a run, it goes directly before the reference.
        xmllinq::NodeId anchor = ref;
        if (auto p = s.dom.parent(ref); p && s.dom.is_element(*p) && s.dom.name_ref(*p).eq(namespaces::W::r())) anchor = *p;
        s.dom.add_before_self(anchor, marker(s.dom, "commentRangeEnd", id));
        changed = true;
      }
    }
    if (changed) trees.changed(s);
  }
  // With no comment kept, the whole family goes, even if the comments part was empty from the
  // start. Trees of these parts need no further edits, as store() skips parts the package no
  // longer holds.
  if (kept_ids.empty()) {
    for (std::size_t i = 0; i < 4; ++i) {
      if (family[i]) remove_part(package, main, *family[i], FAMILY_TYPES[i]);
    }
  } else if (comments_changed) {
    trees.changed(*comments);
    if (!dropped_paras.empty()) {
      // commentsExtensible has no paraId, so its entries are reached through commentsIds: dropping
      // a commentId with paraId A and durableId D puts D in this set, and the commentExtensible
      // with D goes next. The ids part must therefore be handled first; without it the set stays
      // empty and no extensible entry is dropped.
      std::set<std::string> dropped_durable;
      if (family[1]) {
        if (Parsed* ext = trees.get(*family[1])) {
          drop_where(*ext, xmllinq::XName::get("commentEx", W15_NS), xmllinq::XName::get("paraId", W15_NS), dropped_paras);
          trees.changed(*ext);
        }
      }
      if (family[2]) {
        if (Parsed* ids = trees.get(*family[2])) {
          const xmllinq::XName durable = xmllinq::XName::get("durableId", W16CID_NS);
          drop_where(*ids, xmllinq::XName::get("commentId", W16CID_NS), xmllinq::XName::get("paraId", W16CID_NS),
                     dropped_paras, &dropped_durable, &durable);
          trees.changed(*ids);
        }
      }
      if (family[3]) {
        if (Parsed* cex = trees.get(*family[3])) {
          drop_where(*cex, xmllinq::XName::get("commentExtensible", W16CEX_NS),
                     xmllinq::XName::get("durableId", W16CEX_NS), dropped_durable);
          trees.changed(*cex);
        }
      }
    }
  }
  const std::optional<std::string> people_name = related_part(package, main, PEOPLE_TYPE);
  if (!people_name) return;
  Parsed* people = trees.get(*people_name);
  if (people == nullptr) return;
  const xmllinq::XName person = xmllinq::XName::get("person", W15_NS);
  const xmllinq::XName author = xmllinq::XName::get("author", W15_NS);
  // When no comment was kept, kept_authors is empty, so every person goes and the part itself is
  // removed below. A person without an author attribute goes as well.
  for (xmllinq::NodeId p : people->dom.descendants(people->root, person)) {
    auto a = people->dom.attribute(p, author);
    if (!a || !kept_authors.contains(std::string(*a))) people->dom.remove(p);
  }
  if (!people->dom.has_descendant(people->root, person)) {
    remove_part(package, main, *people_name, PEOPLE_TYPE);
  } else {
    trees.changed(*people);
  }
}

}  // namespace revision_processor::comments

namespace revision_processor::notes {

// Finds the two note parts, sets aside those with nothing to prune, gathers references from the
// stories and then removes unreferenced notes, footnotes before endnotes.
void prune_orphan_notes(comments::Trees& trees, const std::vector<std::string>& story_parts) {
  opc::PartFs& package = trees.package();
  const std::string main = main_part_or_default(package);
  const opc::PartRels* rels = package.read_rels_for(main);
  if (rels == nullptr) return;
  struct Kind {
    std::string_view suffix, note, reference;
  };
  static constexpr Kind KINDS[] = {{"/footnotes", "footnote", "footnoteReference"},
                                   {"/endnotes", "endnote", "endnoteReference"}};
  std::optional<std::string> notes_names[2];
  comments::Parsed* notes_of[2] = {nullptr, nullptr};
  for (std::size_t k = 0; k < 2; ++k) {
    for (const opc::Rel& rel : rels->rels) {
      const std::string_view t = rel.rel_type;
      const std::string_view suffix = KINDS[k].suffix;
      // The slash in the suffix makes the whole last segment match, so a type ending in
      // "/footnotes" fits under any namespace but one ending in "/myfootnotes" does not.
      if (t.size() >= suffix.size() && t.substr(t.size() - suffix.size()) == suffix) {
        notes_names[k] = opc::resolve_rel_target(main, xmllinq::parse::unescape_xml_text(rel.target));
        break;
      }
    }
    if (notes_names[k]) notes_of[k] = trees.get(*notes_names[k]);
  }
  // Only notes without a w:type (separators and the like stay) can go: a
  // part holding none of them is left as it is, and no story is walked for it.
  const xmllinq::XName w_type = namespaces::W::name("type");
  for (std::size_t k = 0; k < 2; ++k) {
    if (notes_of[k] == nullptr) continue;
    const std::vector<xmllinq::NodeId> all = notes_of[k]->w(KINDS[k].note);
    // all_of is also true for an empty list, so a part without notes is set aside too. Its name
    // stays in notes_names, so it is still treated as a note part when references are collected.
    if (std::all_of(all.begin(), all.end(), [&](xmllinq::NodeId n) { return notes_of[k]->dom.attribute(n, w_type).has_value(); }))
      notes_of[k] = nullptr;
  }
  if (notes_of[0] == nullptr && notes_of[1] == nullptr) return;
  // Pruning changes only the note parts: every other story has its
  // references of both kinds listed in one walk, the note parts when their
  // kind comes (after the notes of an earlier kind went).
  auto is_notes_part = [&](const std::string& name) {
    return (notes_names[0] && name == *notes_names[0]) || (notes_names[1] && name == *notes_names[1]);
  };
  std::set<std::string> fixed[2];
  for (const std::string& name : story_parts) {
    if (is_notes_part(name)) continue;
    const comments::Parsed* story = trees.get(name);
    if (story == nullptr) continue;
    const auto refs = story->w({KINDS[0].reference, KINDS[1].reference});
    for (std::size_t k = 0; k < 2; ++k) {
      if (notes_of[k] == nullptr) continue;
      for (xmllinq::NodeId r : refs[k]) {
        if (auto id = story->dom.attribute(r, namespaces::W::id())) fixed[k].emplace(*id);
      }
    }
  }
  for (std::size_t k = 0; k < 2; ++k) {
    comments::Parsed* notes = notes_of[k];
    if (notes == nullptr) continue;
    std::set<std::string> referenced = std::move(fixed[k]);
    // trees.get() returns the very tree pruned in the earlier round. An endnote referenced only
    // from a footnote that has just been dropped is therefore no longer found here and goes as
    // well, provided the footnotes part is among story_parts.
    for (const std::string& name : story_parts) {
      if (!is_notes_part(name)) continue;
      const comments::Parsed* story = trees.get(name);
      if (story == nullptr) continue;
      for (xmllinq::NodeId r : story->w(KINDS[k].reference)) {
        if (auto id = story->dom.attribute(r, namespaces::W::id())) referenced.emplace(*id);
      }
    }
    bool changed = false;
    for (xmllinq::NodeId n : notes->w(KINDS[k].note)) {
      if (notes->dom.attribute(n, w_type)) continue;
      auto id = notes->dom.attribute(n, namespaces::W::id());
      // A note without an id cannot be referenced, so it is removed like an unreferenced one.
      if (id && referenced.contains(std::string(*id))) continue;
      notes->dom.remove(n);
      changed = true;
    }
    if (changed) trees.changed(*notes);
  }
}

}  // namespace revision_processor::notes
