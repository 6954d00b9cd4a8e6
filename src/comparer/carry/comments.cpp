/*
 * Decides which comments survive in the redline and where they are anchored, then makes the
 * package parts agree with that decision. carry_comments first settles the comment parts, either
 * the revised input's alone or a union with the original's, then anchors comments through Carry,
 * which reads texts and ranges from a caching Input per side. The resulting placements are
 * re-measured in one shared coordinate system so that duplicates from the two sides can be paired
 * off. The surviving ids then drive the cleanup of tree markers, comment definitions, extension
 * entries and relationships. Parts must be installed before the union, and the union before the
 * original is injected, because the union supplies the ids those anchors carry.
 */
#include "comparer/carry/comments.h"

#include <algorithm>
#include <map>
#include <set>
#include <limits>
#include <tuple>

#include "comments/family.h"
#include "namespaces.h"
#include "xmllinq/parse.h"
#include "xmllinq/serialize.h"

namespace comparer::comments {

namespace {

using namespaces::W;
using xmllinq::NodeId;
using xmllinq::XName;
using ::comments::FAMILY_PARTS;

// The part the first internal relationship of the type points to, whether
// or not the package holds it.
std::optional<std::string> rel_target(const opc::PartFs& package, std::string_view source, std::string_view type) {
  const opc::PartRels* rels = package.read_rels_for(source);
  if (!rels) return std::nullopt;
  // The search ends at the first internal match: if its target resolves to an empty name the
  // result is nothing, and later relationships of the same type are not tried.
  for (const opc::Rel& rel : rels->rels) {
    if (rel.rel_type != type || rel.external()) continue;
    std::string name = opc::resolve_rel_target(source, xmllinq::parse::unescape_xml_text(rel.target));
    if (name.empty()) return std::nullopt;
    return name;
  }
  return std::nullopt;
}

// Drops the relationships of the family's types whose part the package
// lacks, with their Overrides.
void drop_stale_relationships(opc::PartFs& package, std::string_view main_part) {
  if (!package.read_rels_for(main_part)) return;
  auto& rels = package.part_rels_mut(main_part).rels;
  std::erase_if(rels, [&](const opc::Rel& rel) {
    const bool family = std::any_of(FAMILY_PARTS.begin(), FAMILY_PARTS.end(),
                                    [&](const auto& row) { return row.rel_type == rel.rel_type; });
    // Relationships of other types and external ones are outside the comment family and stay as
    // they are.
    if (!family || rel.external()) return false;
    const std::string name =
        opc::resolve_rel_target(main_part, xmllinq::parse::unescape_xml_text(rel.target));
    // A target that resolves to an empty name counts as stale too, but it has no part name from
    // which to find an Override.
    if (!name.empty() && package.part_bytes(name)) return false;
    if (!name.empty()) package.remove_content_type_override("/" + name);
    return true;
  });
}

// A placement in one of the stories (0 the main story, then the notes).
struct Placed {
  // The offsets mean different things by origin: from inject_side they count the text one side
  // sees, from frame_positions they count the whole tree's text. Values of the two kinds must not
  // be compared with each other.
  std::size_t story = 0;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool operator==(const Placed&) const = default;
};
using PlacedMap = std::unordered_map<std::string, Placed>;

// What the carry reads of one input, each part read once: the inputs do not
// change while their comments are carried.
class Input {
 public:
  // The side is kept as a pointer and a string view, so the package and the part name must outlive
  // this object.
  Input(Side side, std::string_view comments_part) : side_(side), definitions_(*side.first, comments_part) {}
  Side side() const { return side_; }
  // The ids the comments part defines, and their definition fingerprints.
  const IdSet& ids() const { return definitions_.ids(); }
  const IdMap& fingerprints() { return definitions_.fingerprints(); }
  // The anchor text and ranges of the main story.
  const std::optional<Events>& main_events() {
    // A flag is needed beside the optional because "no events" is itself a valid answer; testing
    // events_ alone would read such a part again on every call.
    if (!events_read_) {
      events_ = extract_events(*side_.first, side_.second);
      events_read_ = true;
    }
    return events_;
  }
  // The same for a notes part, read whole.
  const std::optional<Events>& note_events(const std::string& part) {
    // Missing parts are cached as empty optionals. The returned reference stays valid while other
    // parts are added, since std::map does not move its entries.
    auto it = note_events_.find(part);
    if (it == note_events_.end()) it = note_events_.emplace(part, extract_events(*side_.first, part, true)).first;
    return it->second;
  }

 private:
  Side side_;
  CommentDefinitions definitions_;
  bool events_read_ = false;
  std::optional<Events> events_;
  std::map<std::string, std::optional<Events>> note_events_;
};

// State shared by the successive injections: placed gathers the results of both sides under
// redline ids, which lets a later step see what an earlier one already anchored.
struct Carry {
  xmllinq::Dom& dom;
  NodeId story;
  std::span<const NoteStory> notes;
  std::string_view author;
  PlacedMap placed;

  // Anchors one source's comments in every story of its side.
  void inject(Input& input, bool revised, const IdMap& id_map, const IdSet* filter) {
    // A later placement of the same id replaces the earlier one, so within one call a note story
    // wins over the main story.
    auto merge = [&](std::size_t index, const Placements& p) {
      for (const auto& [id, range] : p) placed.insert_or_assign(id, Placed{index, range.first, range.second});
    };
    const Side side = input.side();
    if (side.first && !side.second.empty()) {
      if (const auto& events = input.main_events(); events && !events->ranges.empty()) {
        merge(0, inject_side(dom, story, *events, revised, author, id_map, filter));
      }
    }
    for (std::size_t i = 0; i < notes.size(); ++i) {
      const std::string& part = revised ? notes[i].revised_part : notes[i].original_part;
      if (part.empty()) continue;
      if (const auto& events = input.note_events(part); events && !events->ranges.empty()) {
        // Index 0 is the main story, so note i is recorded as story i + 1; frame_positions numbers
        // its roots the same way.
        merge(i + 1, inject_side(dom, notes[i].root, *events, revised, author, id_map, filter));
      }
    }
  }
};

// Where each placed comment's first start and its end stand in the tree:
// offsets over all text (inserted and deleted) and paragraph marks.
PlacedMap frame_positions(const xmllinq::Dom& dom, NodeId story, std::span<const NoteStory> notes,
                          const PlacedMap& placed) {
  static const XName range_start = W::name("commentRangeStart");
  static const XName range_end = W::name("commentRangeEnd");
  PlacedMap out;
  std::vector<NodeId> roots{story};
  for (const NoteStory& n : notes) roots.push_back(n.root);
  for (std::size_t index = 0; index < roots.size(); ++index) {
    std::vector<NodeId> nodes;
    dom.walk_descendant_nodes(roots[index], nodes);
    std::vector<NodeId> open;
    std::uint64_t offset = 0;
    // Walks up the ancestors of node; p itself does not count as inside p.
    auto inside = [&](NodeId p, NodeId node) {
      for (auto q = dom.parent(node); q; q = dom.parent(*q)) {
        if (*q == p) return true;
      }
      return false;
    };
    for (NodeId node : nodes) {
      // A paragraph's mark is counted when the walk reaches the first node outside it, innermost
      // paragraph first, so nested paragraphs close in the right order. With "abc" in one
      // paragraph and a range start opening the next, the offset is 3 for the text plus 1 for the
      // mark, giving 4.
      for (; !open.empty() && !inside(open.back(), node); open.pop_back()) ++offset;
      const auto& data = dom.node(node);
      if (data.is_text()) {
        const auto parent = dom.parent(node);
        // Inserted and deleted text both count here, unlike in either side's view; that is what
        // makes positions from the two sides comparable.
        if (parent && (dom.name_is(*parent, W::t()) || dom.name_is(*parent, W::del_text()))) {
          for (std::size_t i = 0; i < data.text().size(); ++i) {
            // Skips UTF-8 continuation bytes, so characters are counted rather than bytes: "é" is
            // two bytes and adds 1.
            if ((static_cast<unsigned char>(data.text()[i]) & 0xC0) != 0x80) ++offset;
          }
        }
        continue;
      }
      if (dom.name_is(node, W::p())) {
        open.push_back(node);
        continue;
      }
      const bool start = dom.name_is(node, range_start);
      if (!start && !dom.name_is(node, range_end)) continue;
      const auto id = dom.attribute(node, W::id());
      if (!id || !placed.contains(std::string(*id))) continue;
      // The first marker met for an id sets both start and end. An end marker met later moves the
      // end only within the same story and only while the range is still collapsed, so once a
      // range has a length, repeated markers do not stretch it.
      auto [it, fresh] = out.try_emplace(std::string(*id), Placed{index, offset, offset});
      if (!start && it->second.story == index && it->second.end == it->second.start) it->second.end = offset;
      (void)fresh;
    }
  }
  // Placed comments without a range marker in the tree fall back to their side offsets, so every
  // placed id has an entry and the later frame.at calls cannot throw.
  for (const auto& [id, p] : placed) out.try_emplace(id, p);
  return out;
}

// Tests whether the original's identities are contained in the revised ones, counting repeats and
// ignoring ids. Each match uses up one revised comment: an original with A, A against a revised
// input with A, B fails at the second A, whose count is already 0. An empty original matches.
bool sole_identity_match(const IdMap& original, const IdMap& revised) {
  std::unordered_map<std::string, std::size_t> counts;
  for (const auto& [id, identity] : revised) ++counts[identity];
  for (const auto& [id, identity] : original) {
    auto it = counts.find(identity);
    if (it == counts.end() || it->second == 0) return false;
    --it->second;
  }
  return true;
}

}  // namespace

// The result follows the order of FAMILY_PARTS, and callers rely on index 0 being the comments
// part. A name is returned even when the package holds no such part, so callers must check for the
// bytes.
std::array<std::string, 4> family_part_names(const opc::PartFs& package, std::string_view main_part) {
  std::array<std::string, 4> out;
  for (std::size_t i = 0; i < FAMILY_PARTS.size(); ++i) {
    out[i] = rel_target(package, main_part, FAMILY_PARTS[i].rel_type).value_or(std::string(FAMILY_PARTS[i].default_name));
  }
  return out;
}

void remove_family_part(opc::PartFs& package, std::string_view main_part, std::string_view part,
                        std::string_view rel_type) {
  // Targets are read here before the relationships are removed at the end. If several
  // relationships have this type, each resolvable part goes; the part passed in goes as well,
  // which covers one that no relationship points to.
  if (const opc::PartRels* rels = package.read_rels_for(main_part)) {
    for (const opc::Rel& rel : rels->rels) {
      if (rel.rel_type != rel_type || rel.external()) continue;
      const std::string name = opc::resolve_rel_target(main_part, xmllinq::parse::unescape_xml_text(rel.target));
      if (name.empty()) continue;
      package.remove_part(name);
      package.remove_content_type_override("/" + name);
    }
  }
  package.remove_part(part);
  package.remove_content_type_override("/" + std::string(part));
  package.remove_relationships_by_type(main_part, rel_type);
}

void install_parts_from(opc::PartFs& redline, std::string_view main_part, const opc::PartFs& source,
                        std::string_view source_main) {
  const auto from = family_part_names(source, source_main);
  for (std::size_t i = 0; i < FAMILY_PARTS.size(); ++i) {
    const auto& row = FAMILY_PARTS[i];
    const auto bytes = source.part_bytes(from[i]);
    // A family member the source lacks is removed from the redline, so that no extension part
    // remains describing comments of another set.
    if (!bytes) {
      remove_family_part(redline, main_part, rel_target(redline, main_part, row.rel_type).value_or(std::string(row.default_name)),
                         row.rel_type);
      continue;
    }
    // Written where the redline's relationship points, else under the
    // source's name.
    const auto pointed = rel_target(redline, main_part, row.rel_type);
    const std::string name = pointed.value_or(from[i]);
    redline.set_part(name, std::string(*bytes));
    redline.add_content_type_override("/" + name, row.content_type);
    // A relationship is added only when none was found; otherwise the existing one already points
    // at the name just written.
    if (!pointed) redline.part_rels_mut(main_part).add(row.rel_type, opc::relative_rel_target(main_part, name));
  }
}

void drop_orphans(opc::PartFs& redline, std::string_view main, const IdSet& kept) {
  static const XName comment_name = W::name("comment");
  const auto names = family_part_names(redline, main);
  const auto text = redline.part_string(names[0]);
  if (text) {
    xmllinq::Dom cdom;
    const auto root = cdom.root(xmllinq::parse::parse_xdocument(cdom, *text));
    if (root) {
      const auto all = cdom.elements(*root, comment_name);
      std::vector<NodeId> orphans;
      for (NodeId c : all) {
        // A comment without a w:id can never be in kept, so it counts as an orphan.
        const auto id = cdom.attribute(c, W::id());
        if (!id || !kept.contains(std::string(*id))) orphans.push_back(c);
      }
      // With no comments at all neither branch runs, and an already empty comments part is left
      // alone.
      if (!orphans.empty() && orphans.size() == all.size()) {
        for (std::size_t i = 0; i < FAMILY_PARTS.size(); ++i) {
          remove_family_part(redline, main, names[i], FAMILY_PARTS[i].rel_type);
        }
      } else if (!orphans.empty()) {
        std::set<std::string> removed_paras;
        for (NodeId c : orphans) {
          // Paragraph ids must be collected before the comment is removed, since they are the link
          // to its entries in the extension parts.
          for (NodeId p : cdom.descendants(c, W::p())) {
            for (const auto& at : cdom.attrs(p)) {
              if (at.name().local() == "paraId") removed_paras.insert(upper_ascii(at.value()));
            }
          }
          cdom.remove(c);
        }
        redline.set_part(names[0], xmllinq::serialize::serialize_element(cdom, *root));
        // Extension parts are visited in index order because the links chain. Removing a comment
        // whose paragraph id is 0A drops the index 2 entry with paraId 0A; if that entry has
        // durableId 7F, 7F is remembered and the index 3 entry carrying it is dropped next.
        // Visiting index 3 first would miss it.
        std::set<std::string> removed_durables;
        for (std::size_t i = 1; i < FAMILY_PARTS.size(); ++i) {
          const auto ext_text = redline.part_string(names[i]);
          if (!ext_text) continue;
          xmllinq::Dom edom;
          const auto eroot = edom.root(xmllinq::parse::parse_xdocument(edom, *ext_text));
          if (!eroot) continue;
          bool changed = false;
          for (NodeId entry : edom.elements(*eroot)) {
            bool removed = false;
            for (const auto& at : edom.attrs(entry)) {
              const std::string v = upper_ascii(at.value());
              if ((at.name().local() == "paraId" && removed_paras.contains(v)) ||
                  (at.name().local() == "durableId" && removed_durables.contains(v))) {
                removed = true;
              }
            }
            if (removed) {
              if (i == 2) {
                for (const auto& at : edom.attrs(entry)) {
                  if (at.name().local() == "durableId") removed_durables.insert(upper_ascii(at.value()));
                }
              }
              edom.remove(entry);
              changed = true;
              continue;
            }
            // A reply whose parent was removed stays, but its parent reference is cleared so that
            // it does not name a paragraph that no longer exists.
            for (const auto& [name, value] : edom.attributes(entry)) {
              if (name.local() == "paraIdParent" && removed_paras.contains(upper_ascii(value))) {
                edom.set_attribute_value(entry, name, std::nullopt);
                changed = true;
              }
            }
          }
          // A part in which nothing changed is not serialized again and keeps its bytes.
          if (changed) redline.set_part(names[i], xmllinq::serialize::serialize_element(edom, *eroot));
        }
      }
    }
  }
}

// Runs in three stages: choose the comment parts and anchor both sides, decide which comments
// stay, then remove the rest from the tree and the package. The order matters, because the
// decision needs the final placements and the cleanup needs the decision.
void carry_comments(xmllinq::Dom& dom, NodeId story, Side original, Side modified,
                    std::pair<opc::PartFs*, std::string_view> redline_side, std::string_view author,
                    std::span<const NoteStory> notes) {
  const opc::PartFs& a = *original.first;
  const opc::PartFs& b = *modified.first;
  opc::PartFs& redline = *redline_side.first;
  const std::string_view main = redline_side.second;
  const auto names_a = family_part_names(a, original.second);
  const auto names_b = family_part_names(b, modified.second);
  Input input_a(original, names_a[0]), input_b(modified, names_b[0]);
  const IdSet& ids_a = input_a.ids();
  const IdSet& ids_b = input_b.ids();
  // When neither input defines a comment, the tree and the redline package are left untouched.
  if (ids_a.empty() && ids_b.empty()) return;

  Carry carry{dom, story, notes, author, {}};
  const IdMap none;
  // Redline ids anchored from the original while the revised input's comments are present too; in
  // the finish these are the copies that give way to duplicates.
  IdSet secondary;
  // Handles comments that both inputs define identically under one id but that have no placement
  // yet, for example because the revised story no longer anchors them: they are anchored through
  // the original's view instead. It depends on carry.placed, so it must run after the revised side
  // is injected.
  auto follow_up = [&]() {
    const IdMap& fp_b = input_b.fingerprints();
    const IdMap& fp_a = input_a.fingerprints();
    IdSet collected;
    for (const auto& [id, fp] : fp_a) {
      if (carry.placed.contains(id)) continue;
      if (auto it = fp_b.find(id); it != fp_b.end() && it->second == fp) collected.insert(id);
    }
    if (collected.empty()) return;
    secondary.insert(collected.begin(), collected.end());
    carry.inject(input_a, false, none, &collected);
  };

  // Without revised comments the original's are anchored under their own ids, no parts are
  // installed, and secondary stays empty, so no comment is treated as a copy.
  if (ids_b.empty()) {
    carry.inject(input_a, false, none, nullptr);
  } else {
    // True when the revised input's comment parts already cover the original's, so no union is
    // needed. That holds if the original defines none, if each original id has the same
    // fingerprint in the revised input, or, failing that, if the comments match by fingerprint and
    // surrounding text whatever their ids.
    bool revised_leads = ids_a.empty();
    if (!revised_leads) {
      const IdMap& fp_a = input_a.fingerprints();
      const IdMap& fp_b = input_b.fingerprints();
      revised_leads = fp_a.empty() || std::all_of(fp_a.begin(), fp_a.end(), [&](const auto& e) {
                        const auto it = fp_b.find(e.first);
                        return it != fp_b.end() && it->second == e.second;
                      });
      if (!revised_leads) {
        // Tried last because it needs the anchor events, which means reading the main stories; the
        // fingerprint test above needs only the comments parts.
        const IdMap identities_a = comment_anchor_identities(input_a.fingerprints(), input_a.main_events());
        revised_leads = identities_a.empty() ||
                        sole_identity_match(identities_a, comment_anchor_identities(input_b.fingerprints(),
                                                                                    input_b.main_events()));
      }
    }
    // Must come before the union, which appends to the comment parts the redline holds at that
    // moment.
    install_parts_from(redline, main, b, modified.second);
    if (revised_leads) {
      carry.inject(input_b, true, none, nullptr);
      if (!ids_a.empty()) follow_up();
    } else {
      const IdMap id_map = union_comments_xml(redline, main, a, original.second);
      carry.inject(input_b, true, none, nullptr);
      IdSet keys;
      // The filter takes source ids while secondary holds redline ids. If the union renumbers
      // original comment 3 to 7, then 3 goes into keys and 7 into secondary.
      for (const auto& [from, to] : id_map) {
        secondary.insert(to);
        keys.insert(from);
      }
      carry.inject(input_a, false, id_map, &keys);
      follow_up();
    }
  }

  // The finish: which comments stay.
  const PlacedMap frame = frame_positions(dom, story, notes, carry.placed);
  const auto names_r = family_part_names(redline, main);
  static const XName comment_name = W::name("comment");
  IdSet kept;
  {
    const auto text = redline.part_string(names_r[0]);
    xmllinq::Dom cdom;
    const auto root = text ? cdom.root(xmllinq::parse::parse_xdocument(cdom, *text)) : std::nullopt;
    // With no readable comments part there are no definitions to compare, so every placed comment
    // stays.
    if (!root) {
      for (const auto& [id, p] : carry.placed) kept.insert(id);
    } else {
      struct Member {
        std::string id;
        Placed at;
      };
      // Comments are grouped by definition, because duplicates can only occur among equal
      // definitions. A comment that was not placed joins no group, is therefore not kept, and is
      // removed with the orphans.
      std::map<std::string, std::vector<Member>> groups;
      for (NodeId c : cdom.elements(*root, comment_name)) {
        const auto id = cdom.attribute(c, W::id());
        if (!id) continue;
        const auto it = carry.placed.find(std::string(*id));
        if (it == carry.placed.end()) continue;
        groups[comment_definition_fingerprint(cdom, c)].push_back({std::string(*id), it->second});
      }
      for (const auto& [fp, members] : groups) {
        // If one member of the group covers text, the collapsed members are dropped, whichever
        // side they came from; if all are collapsed, they all stay in the running.
        const bool spanning = std::any_of(members.begin(), members.end(),
                                          [](const Member& m) { return m.at.end > m.at.start; });
        std::vector<const Member*> primary, copies;
        for (const Member& m : members) {
          if (spanning && m.at.start == m.at.end) continue;
          (secondary.contains(m.id) ? copies : primary).push_back(&m);
        }
        // A copy from the original yields to a comment of the same definition
        // that the revised input anchors, nearest first, one copy each:
        // where they stand is compared in the tree, whichever view placed them.
        std::vector<std::tuple<std::uint64_t, std::size_t, std::size_t>> pairs;
        // Each revised comment is paired with each copy, and the distance is the sum of the gaps
        // between starts and between ends: ranges 10 to 14 and 12 to 15 give 2 + 1 = 3. Pairs in
        // different stories get a very large distance, so they sort last but can still match.
        for (std::size_t i = 0; i < primary.size(); ++i) {
          const Placed p = frame.at(primary[i]->id);
          for (std::size_t j = 0; j < copies.size(); ++j) {
            const Placed c = frame.at(copies[j]->id);
            const std::uint64_t far = std::numeric_limits<std::uint64_t>::max() / 4;
            const auto gap = [](std::uint64_t x, std::uint64_t y) { return x > y ? x - y : y - x; };
            const std::uint64_t d = p.story != c.story ? far : std::min(far, gap(p.start, c.start) + gap(p.end, c.end));
            pairs.emplace_back(d, j, i);
          }
        }
        // Sorting by distance, then copy index, then primary index makes the result repeatable
        // when distances tie.
        std::sort(pairs.begin(), pairs.end());
        std::vector<bool> primary_used(primary.size()), copy_dropped(copies.size());
        // Nearest pairs are settled first, and each primary cancels at most one copy. With one
        // primary and copies at distances 3 and 40, the first copy is dropped and the second stays
        // as a comment of its own.
        for (const auto& [d, j, i] : pairs) {
          if (primary_used[i] || copy_dropped[j]) continue;
          primary_used[i] = true;
          copy_dropped[j] = true;
        }
        for (const Member* m : primary) kept.insert(m->id);
        for (std::size_t j = 0; j < copies.size(); ++j) {
          if (!copy_dropped[j]) kept.insert(copies[j]->id);
        }
      }
    }
  }

  // Markers of comments that did not stay, in every story.
  static const XName marker_names[] = {W::name("commentRangeStart"), W::name("commentRangeEnd"),
                                       W::name("commentReference")};
  std::vector<NodeId> roots{story};
  for (const NoteStory& n : notes) roots.push_back(n.root);
  for (NodeId root : roots) {
    // Checks every marker in the stories, not just those placed here, so a marker without an id or
    // with an id that is not kept goes too.
    for (NodeId el : dom.descendants(root)) {
      if (!std::any_of(std::begin(marker_names), std::end(marker_names),
                       [&](const XName& n) { return dom.name_is(el, n); })) {
        continue;
      }
      const auto id = dom.attribute(el, W::id());
      if (!id || !kept.contains(std::string(*id))) dom.remove(el);
    }
  }

  // Uses the same kept set as the marker removal, so the tree and the comments part agree on which
  // ids exist.
  drop_orphans(redline, main, kept);
  // Comes last because the steps before it may have removed parts; a relationship is judged by
  // whether its part exists at this point.
  drop_stale_relationships(redline, main);
}

}  // namespace comparer::comments
