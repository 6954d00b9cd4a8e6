/*
 * Turns the tracked changes of a marked-up story into a flat list of revision records. A story is
 * cut into atoms, neighbouring atoms with the same status and revision attributes are gathered
 * into groups, and a group that is not equal content becomes a record with its type, author, date
 * and text, unless it is a mark that belongs to a move. Text boxes are read as stories of their
 * own after the story that holds them, sharing one table of move names in a body. Formatting
 * changes are collected separately, straight from the w:rPrChange elements. The list can then have
 * its deletions and insertions paired as moves, with ids that continue above those already
 * present, and its move ids renumbered.
 */
#include "comparer/produce/revisions.h"

#include <algorithm>
#include <set>
#include <unordered_map>

#include "changes/carriers.h"
#include "comparer/input/atomize.h"
#include "comparer/lcs/formatchg.h"
#include "comparer/produce/moves.h"
#include "namespaces.h"
#include "xmllinq/serialize.h"
#include "xmllinq/text.h"

namespace comparer {

std::string_view to_string(DuzAzizazuvRevisionType type) {
  switch (type) {
    case DuzAzizazuvRevisionType::Inserted: return "Inserted";
    case DuzAzizazuvRevisionType::Deleted: return "Deleted";
    case DuzAzizazuvRevisionType::Moved: return "Moved";
    case DuzAzizazuvRevisionType::FormatChanged: return "FormatChanged";
  }
  // Reached only by a value outside the four enumerators, which then reads as an insertion.
  return "Inserted";
}

}  // namespace comparer

namespace comparer::revisions {

namespace {

using namespaces::W;
constexpr std::string_view MATH_NS = "http://schemas.openxmlformats.org/officeDocument/2006/math";
constexpr std::string_view XMLNS_NS = "http://www.w3.org/2000/xmlns/";

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// The key part of a revision element: a childless copy without its ids.
std::string revision_key(const Dom& source, NodeId revision) {
  // The copy is built in a Dom of its own, so the source stays untouched. Only the name and
  // attributes are taken over, so the content of a revision has no part in its key.
  Dom scratch;
  const NodeId el = scratch.new_element(source.name_ref(revision));
  // Declares the prefix w on the copy itself, because in the scratch Dom it has no ancestor that
  // could declare it.
  scratch.set_attribute_value(el, xmllinq::XName::get("w", XMLNS_NS), W::URI);
  const xmllinq::XName id = W::id();
  const xmllinq::XName unid = namespaces::PT::unid();
  for (const auto& [name, value] : source.attributes(revision)) {
    // Ids differ between revision elements that are otherwise alike. With them left out, two
    // neighbouring w:ins of one author and date, with ids 5 and 6, give the same key and end up in
    // one group.
    if (name == id || name == unid) continue;
    scratch.set_attribute_value(el, name, value);
  }
  return xmllinq::serialize::serialize_element(scratch, el);
}

// Steps by the length of each character, since a white-space character may take several bytes. The
// first loop finds the start, the second remembers the end of the last character that is not white
// space: for "  a b " begin is 2 and last_non_ws is 5, which gives "a b". Text of white space
// alone gives an empty string.
std::string trim_ws(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    const std::size_t n = xmllinq::text::ws_len_at(s, begin);
    if (n == 0) break;
    begin += n;
  }
  std::size_t end = begin;
  std::size_t last_non_ws = begin;
  while (end < s.size()) {
    const std::size_t n = xmllinq::text::ws_len_at(s, end);
    if (n) {
      end += n;
    } else {
      // At least one byte is taken, so the loop moves on even where the character length comes
      // back as 0.
      end += std::max<std::size_t>(1, xmllinq::text::char_len_at(s, end));
      last_non_ws = end;
    }
  }
  return std::string(s.substr(begin, last_non_ws - begin));
}

// White-space runs collapsed to one blank, ends trimmed.
std::string normalize_spaces(std::string_view s) {
  std::string out;
  bool pending = false;
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t n = xmllinq::text::ws_len_at(s, i);
    if (n) {
      // The blank is owed, not written: it goes out only when another character follows, so
      // trailing white space is dropped. While out is still empty nothing is owed, which drops the
      // leading white space.
      pending = !out.empty();
      i += n;
      continue;
    }
    const std::size_t len = std::max<std::size_t>(1, xmllinq::text::char_len_at(s, i));
    if (pending) out += ' ';
    pending = false;
    out.append(s.substr(i, len));
    i += len;
  }
  return out;
}

bool is_alternate(const Dom& dom, NodeId e) {
  static const xmllinq::XName alternate = namespaces::MC::name("AlternateContent");
  return dom.is_element(e) && dom.name_is(e, alternate);
}

// Whether the content is a drawing: a w:drawing, a VML picture holding a
// text box (its text is the box's, read as a story of its own), or an
// mc:AlternateContent whose shown branch holds either.
bool is_drawing(const Dom& dom, NodeId content) {
  if (dom.name_is(content, W::drawing())) return true;
  // A w:pict without a text box does not count as a drawing, so group_text reads its value as
  // ordinary text.
  if (dom.name_is(content, W::pict())) return dom.has_descendant(content, W::txbx_content());
  if (!is_alternate(dom, content)) return false;
  const auto branch = changes::shown_branch(dom, content);
  return branch && (dom.has_descendant(*branch, W::drawing()) || dom.has_descendant(*branch, W::txbx_content()));
}

DuzAzizazuvRevision record_of(const Dom& dom, const RevisionGroup& group, const std::string& part) {
  DuzAzizazuvRevision r;
  r.part = part;
  // The key starts with the status name and the serialized revision element follows it, so testing
  // the start is enough. A status not tested for here is recorded as an insertion; the callers
  // drop equal groups beforehand.
  if (starts_with(group.key, "Deleted")) {
    r.type = DuzAzizazuvRevisionType::Deleted;
  } else if (starts_with(group.key, "MovedSource")) {
    r.type = DuzAzizazuvRevisionType::Moved;
    r.is_move_source = true;
  } else if (starts_with(group.key, "MovedDestination")) {
    r.type = DuzAzizazuvRevisionType::Moved;
    r.is_move_source = false;
  } else {
    r.type = DuzAzizazuvRevisionType::Inserted;
  }
  // The group must hold an atom, which keyed_groups ensures by adding one right after it opens a
  // group. The first atom can speak for the rest because author and date are part of the key they
  // share.
  const auto& first = group.atoms.front();
  if (first.revision_element()) {
    if (auto a = dom.attribute(*first.revision_element(), W::author())) r.author = std::string(*a);
    if (auto d = dom.attribute(*first.revision_element(), W::date())) r.date = std::string(*d);
  }
  r.text = group_text(dom, group.atoms);
  return r;
}

// The w:name of the move range start nearest before the revision element
// among its siblings, if any and not empty.
std::optional<std::string> move_range_name(const Dom& dom, NodeId revision) {
  const auto parent = dom.parent(revision);
  if (!parent) return std::nullopt;
  const xmllinq::XName from = W::name("moveFromRangeStart");
  const xmllinq::XName to = W::name("moveToRangeStart");
  // A later start replaces an earlier one, so with starts named A and B before the revision the
  // result is B. The scan stops at the revision itself, and starts at another level of the tree
  // are not seen.
  std::optional<NodeId> found;
  for (const NodeId child : dom.children(*parent)) {
    if (child == revision) break;
    if (!dom.is_element(child)) continue;
    if (dom.name_is(child, from) || dom.name_is(child, to)) found = child;
  }
  if (!found) return std::nullopt;
  const auto name = dom.attribute(*found, W::name("name"));
  if (!name || name->empty()) return std::nullopt;
  return std::string(*name);
}

// Whether the group is the lone deleted or inserted mark before a closing
// paragraph whose content moved: part of that move, which the body's last
// mark could not take.
bool mark_rides_with_move(const Dom& dom, const RevisionGroup& group) {
  // Climbs from the mark through its properties and the w:pPr to the paragraph, then asks the next
  // paragraph for its closing join. The join must have moved content and name this very mark.
  // Without this test story_records would list the mark as a change of its own beside the move.
  if (group.atoms.size() != 1 || !group.atoms.front().revision_element()) return false;
  const NodeId mark = *group.atoms.front().revision_element();
  const auto rpr = dom.parent(mark);
  const auto ppr = rpr ? dom.parent(*rpr) : std::nullopt;
  const auto p = ppr ? dom.parent(*ppr) : std::nullopt;
  if (!p || !dom.name_is(*ppr, W::p_pr()) || !dom.name_is(*p, W::p())) return false;
  const auto next = dom.next_element(*p);
  if (!next || !dom.name_is(*next, W::p())) return false;
  const auto join = changes::closing_join(dom, *next);
  return join && join->content && join->mark == mark;
}

}  // namespace

std::expected<std::vector<RevisionGroup>, std::string> keyed_groups(Dom& dom, NodeId story,
                                                                    const DuzAzizazuvSettings& settings) {
  auto atoms = atomize::create_comparison_unit_atom_list(dom, story, settings);
  if (!atoms) return std::unexpected(atoms.error().message);
  std::vector<RevisionGroup> groups;
  // Keys by the node index of the revision element, so one w:ins around many atoms is serialized
  // once.
  std::unordered_map<std::uint32_t, std::string> key_cache;
  for (auto& atom : *atoms) {
    std::string key(to_string(atom.status));
    // Equal atoms get no suffix, so the callers can find their groups by comparing the whole key
    // with "Equal".
    if (atom.status != CorrelationStatus::Equal && atom.revision_element()) {
      const NodeId rev = *atom.revision_element();
      auto it = key_cache.find(rev.index);
      if (it == key_cache.end()) it = key_cache.emplace(rev.index, revision_key(dom, rev)).first;
      key += it->second;
    }
    // Only neighbours are joined: inserted, equal, inserted makes three groups even when both
    // insertions have the same key. The key is moved into the new group and is not read again
    // afterwards.
    if (groups.empty() || groups.back().key != key) groups.push_back(RevisionGroup{std::move(key), {}});
    groups.back().atoms.push_back(std::move(atom));
  }
  return groups;
}

// No value means that the group opens with an equation or a drawing, which is different from an
// empty text. detect_moves passes over records without a value.
std::optional<std::string> group_text(const Dom& dom, const std::vector<atoms::ComparisonUnitAtom>& atoms) {
  if (atoms.empty()) return std::string();
  const xmllinq::XName& first = dom.name_ref(atoms.front().content);
  if ((first.ns() == MATH_NS && (first.local() == "oMath" || first.local() == "oMathPara")) ||
      is_drawing(dom, atoms.front().content)) {
    return std::nullopt;
  }
  const xmllinq::XName ppr = W::p_pr();
  std::string text;
  for (const auto& atom : atoms) {
    if (dom.name_is(atom.content, ppr)) {
      // A paragraph mark counts as a line break: the atoms "ab", mark, "cd" read "ab\ncd", and a
      // group of one mark reads as a lone line break.
      text += '\n';
    } else if (is_drawing(dom, atom.content)) {
      // A drawing's text is its text boxes', listed as their own records
      // (and its position digits are no text).
    } else if (is_alternate(dom, atom.content)) {
      // A shape written twice is read once, as it is shown.
      if (const auto branch = changes::shown_branch(dom, atom.content)) text += dom.value_str(*branch).view();
    } else {
      text += dom.value_str(atom.content).view();
    }
  }
  return text;
}

// Boxes at any depth are found, so one inside another gets its own entry. Its text is not read
// twice, since the outer box's atoms hold the inner drawing whole. Boxes in a branch that is not
// shown are left out.
std::vector<NodeId> shown_text_boxes(const Dom& dom, NodeId story) {
  std::vector<NodeId> out;
  if (!dom.has_descendant(story, W::txbx_content())) return out;
  for (const NodeId box : dom.descendants(story, W::txbx_content()))
    if (changes::shown_below(dom, box, story)) out.push_back(box);
  return out;
}

namespace {

// The records of one story, move group ids from its move markup taken from
// and added to move_ids (range name -> group id).
std::expected<std::vector<DuzAzizazuvRevision>, std::string> story_records(
    Dom& dom, NodeId story, const std::string& part, const DuzAzizazuvSettings& settings,
    std::map<std::string, std::int32_t>& move_ids) {
  auto groups = keyed_groups(dom, story, settings);
  if (!groups) return std::unexpected(groups.error());
  std::vector<DuzAzizazuvRevision> list;
  for (const auto& group : *groups) {
    if (group.key == "Equal") continue;
    if (mark_rides_with_move(dom, group)) continue;
    DuzAzizazuvRevision r = record_of(dom, group, part);
    // A move without a named range start keeps its type but gets no group id.
    if (r.type == DuzAzizazuvRevisionType::Moved && group.atoms.front().revision_element()) {
      if (auto name = move_range_name(dom, *group.atoms.front().revision_element())) {
        auto it = move_ids.find(*name);
        if (it == move_ids.end()) {
          // Ids run from 1 in the order in which names are first met; the size is read before the
          // new entry is added. The source and destination of a move find the same id through
          // their common range name.
          it = move_ids.emplace(*name, static_cast<std::int32_t>(move_ids.size() + 1)).first;
        }
        r.move_group_id = it->second;
      }
    }
    list.push_back(std::move(r));
  }
  return list;
}

// The records of one note story (moves listed as the deletions and
// insertions they pair, which the list's own move pairing pairs again).
std::expected<std::vector<DuzAzizazuvRevision>, std::string> note_records(
    Dom& dom, NodeId story, const std::string& part, const DuzAzizazuvSettings& settings) {
  auto groups = keyed_groups(dom, story, settings);
  if (!groups) return std::unexpected(groups.error());
  std::vector<DuzAzizazuvRevision> list;
  for (const auto& group : *groups) {
    if (group.key == "Equal") continue;
    DuzAzizazuvRevision r = record_of(dom, group, part);
    const bool removed = starts_with(group.key, "Deleted") || starts_with(group.key, "MovedSource");
    r.type = removed ? DuzAzizazuvRevisionType::Deleted : DuzAzizazuvRevisionType::Inserted;
    // record_of has set the move flag for moved groups, which must not remain on a plain deletion
    // or insertion.
    r.is_move_source.reset();
    r.move_group_id.reset();
    list.push_back(std::move(r));
  }
  return list;
}

}  // namespace

std::expected<std::vector<DuzAzizazuvRevision>, std::string> get_revisions_from_body(
    Dom& dom, NodeId story, const std::string& part, const DuzAzizazuvSettings& settings) {
  // A story's atoms hold a drawing whole: the revisions inside its text
  // boxes are read from each box as a story, after the story's own, as a
  // review pane lists them. One move name is one move wherever it stands.
  const std::vector<NodeId> boxes = shown_text_boxes(dom, story);
  // Lives across the story and its boxes: a name given id 1 in the story finds id 1 again in a
  // box, and a new name there takes the next number.
  std::map<std::string, std::int32_t> move_ids;
  auto list = story_records(dom, story, part, settings, move_ids);
  if (!list) return list;
  for (const NodeId box : boxes) {
    auto records = story_records(dom, box, part, settings, move_ids);
    if (!records) return std::unexpected(records.error());
    for (auto& r : *records) list->push_back(std::move(r));
  }
  return list;
}

std::expected<std::vector<DuzAzizazuvRevision>, std::string> get_revisions_from_note(
    Dom& dom, NodeId note, const std::string& part, const DuzAzizazuvSettings& settings) {
  // Found before note_records runs, which receives the Dom writable.
  const std::vector<NodeId> boxes = shown_text_boxes(dom, note);
  auto list = note_records(dom, note, part, settings);
  if (!list) return list;
  for (const NodeId box : boxes) {
    auto records = note_records(dom, box, part, settings);
    if (!records) return std::unexpected(records.error());
    for (auto& r : *records) list->push_back(std::move(r));
  }
  return list;
}

namespace {

// Whether the mark property record is one that a closing paragraph standing
// for a deleted, inserted or moved paragraph carries for the join: part of
// that change, not a change of its own.
bool rides_at_closing(const Dom& dom, NodeId record) {
  // Climbs from the record through the w:rPr and w:pPr to the paragraph. The change of a run has
  // the w:r where the w:pPr is expected and so yields false. Here the paragraph itself is asked
  // for its join, whereas mark_rides_with_move asks the one after it.
  const auto rpr = dom.parent(record);
  const auto ppr = rpr ? dom.parent(*rpr) : std::nullopt;
  const auto p = ppr ? dom.parent(*ppr) : std::nullopt;
  if (!p || !dom.name_is(*ppr, W::p_pr()) || !dom.name_is(*p, W::p())) return false;
  const auto join = changes::closing_join(dom, *p);
  return join && std::find(join->records.begin(), join->records.end(), record) != join->records.end();
}

}  // namespace

std::vector<DuzAzizazuvRevision> get_format_change_revisions(
    const Dom& dom, const std::vector<std::pair<NodeId, std::string>>& roots) {
  std::vector<DuzAzizazuvRevision> list;
  const xmllinq::XName rpr_change = W::name("rPrChange");
  const xmllinq::XName run = W::r();
  const xmllinq::XName t = W::t();
  const xmllinq::XName rpr = W::r_pr();
  // Compares the w:rPr kept inside the change with the properties the change stands in. The first
  // loop finds what was removed or altered, the second what was added. Going from bold at size 24
  // to italic at size 28 names three properties: bold, size and italic. The set is sorted, so two
  // results can be compared directly.
  const auto changed_names = [&](NodeId change) {
    const PropertyDictionary old_props = extract_property_dictionary(dom, dom.element(change, rpr));
    const PropertyDictionary new_props = extract_property_dictionary(dom, dom.parent(change));
    std::set<std::string> changed;
    for (const auto& [name, value] : old_props) {
      auto it = new_props.find(name);
      if (it == new_props.end() || it->second != value) changed.insert(name);
    }
    for (const auto& [name, value] : new_props) {
      if (!old_props.contains(name)) changed.insert(name);
    }
    return changed;
  };
  for (const auto& [root, part] : roots) {
    for (const NodeId change : dom.descendants(root, rpr_change)) {
      if (rides_at_closing(dom, change)) continue;
      // A shape written twice holds its text boxes' changes twice: the
      // copy a reader is not shown is not listed again.
      if (!changes::shown_below(dom, change, root)) continue;
      DuzAzizazuvRevision r;
      r.type = DuzAzizazuvRevisionType::FormatChanged;
      r.part = part;
      r.author = std::string(dom.attribute(change, W::author()).value_or(""));
      r.date = std::string(dom.attribute(change, W::date()).value_or(""));
      std::string text;
      const auto runs = dom.ancestors(change, run);
      // With no run above the change the text stays empty. Otherwise it is the w:t children of the
      // first run found, not text nested deeper in it.
      if (!runs.empty()) {
        for (const NodeId child : dom.elements(runs.front(), t)) text += dom.value_str(child).view();
      }
      r.text = std::move(text);
      const std::set<std::string> changed = changed_names(change);
      // A paragraph mark given the same formatting change as a run of its
      // paragraph, by the same author, is part of that run's change: one
      // text reformatted with its mark.
      if (runs.empty()) {
        const auto mark_pr = dom.parent(change);
        const auto ppr = mark_pr ? dom.parent(*mark_pr) : std::nullopt;
        const auto p = ppr ? dom.parent(*ppr) : std::nullopt;
        if (p && dom.name_is(*ppr, W::p_pr()) && dom.name_is(*p, W::p())) {
          bool same = false;
          for (const NodeId other : dom.descendants(*p, rpr_change)) {
            // Changes with no run above them are skipped, so a mark is not matched against itself
            // or another mark.
            if (other == change || dom.ancestors(other, run).empty()) continue;
            // The names of the changed properties are compared, not their values. A missing author
            // counts as empty on both sides.
            if (dom.attribute(other, W::author()).value_or("") == r.author && changed_names(other) == changed) {
              same = true;
              break;
            }
          }
          if (same) continue;
        }
      }
      r.format_change = std::vector<std::string>(changed.begin(), changed.end());
      list.push_back(std::move(r));
    }
  }
  return list;
}

PropertyDictionary extract_property_dictionary(const Dom& dom, std::optional<NodeId> rpr) {
  PropertyDictionary props;
  // With no w:rPr the dictionary is empty, so a change without old properties reports each present
  // one as added.
  if (!rpr) return props;
  const xmllinq::XName rpr_change = W::name("rPrChange");
  const xmllinq::XName val = W::val();
  for (const NodeId child : dom.elements(*rpr)) {
    // The change record stands among the new properties; read as one of them, it would itself show
    // up as a changed property.
    if (dom.name_is(child, rpr_change)) continue;
    std::string name = formatchg::friendly_property_name(dom.name_ref(child).local());
    std::string value;
    if (auto v = dom.attribute(child, val)) {
      value = std::string(*v);
    } else if (dom.elements(child).empty() && dom.attrs(child).empty()) {
      // A bare element such as <w:b/> means that the property is on. One with attributes but no
      // w:val, as w:rFonts has, is serialized whole instead, so a difference in one attribute is
      // enough to make the values differ.
      value = "true";
    } else {
      value = xmllinq::serialize::serialize_element(dom, child);
    }
    props[std::move(name)] = std::move(value);
  }
  return props;
}

// Gives the groups new ids from 1 in the order in which they first appear in the list: 5, 2, 5
// becomes 1, 2, 1. Records without an id are left as they are.
void number_move_groups(std::vector<DuzAzizazuvRevision>& list) {
  std::map<std::int32_t, std::int32_t> renumbered;
  for (auto& r : list) {
    if (!r.move_group_id) continue;
    auto it = renumbered.find(*r.move_group_id);
    if (it == renumbered.end()) {
      it = renumbered.emplace(*r.move_group_id, static_cast<std::int32_t>(renumbered.size() + 1)).first;
    }
    r.move_group_id = it->second;
  }
}

// Pairs deletions with insertions by the words they share. Deletions are taken in list order, and
// each claims the best insertion still free, so an earlier deletion can take one that would also
// suit a later deletion. Records already marked as moved are not candidates and keep their ids.
void detect_moves(std::vector<DuzAzizazuvRevision>& list, const DuzAzizazuvSettings& settings) {
  if (!settings.move_detection) return;
  auto candidates = [&](DuzAzizazuvRevisionType type) {
    // Positions are collected rather than copies, so that a pair can later be rewritten in the
    // list itself.
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < list.size(); ++i) {
      const auto& r = list[i];
      if (r.type != type || !r.text) continue;
      if (trim_ws(*r.text).empty()) continue;
      std::uint64_t words = 0;
      for (const auto& piece : moves::split_by_chars(*r.text, settings.word_separators)) {
        // Separators next to each other leave empty pieces, which are no words and must not help a
        // short text reach the minimum.
        if (!piece.empty()) ++words;
      }
      if (words >= settings.move_min_words) out.push_back(i);
    }
    return out;
  };
  const auto deleted = candidates(DuzAzizazuvRevisionType::Deleted);
  const auto inserted = candidates(DuzAzizazuvRevisionType::Inserted);
  if (deleted.empty() || inserted.empty()) return;

  // One id space: detected moves continue above every id already given.
  std::int32_t next_id = 1;
  // With ids 1 and 3 in the list the first detected move gets 4.
  for (const auto& r : list) {
    if (r.move_group_id && *r.move_group_id >= next_id) next_id = *r.move_group_id + 1;
  }
  std::vector<std::unordered_set<std::string>> inserted_tokens;
  inserted_tokens.reserve(inserted.size());
  for (const std::size_t i : inserted) {
    const std::string norm = normalize_spaces(*list[i].text);
    // A text without words still gets an empty set, which keeps inserted_tokens, inserted and
    // paired in step under one index.
    inserted_tokens.push_back(norm.empty() ? std::unordered_set<std::string>{} : moves::tokenize(norm, settings));
  }
  std::vector<bool> paired(inserted.size(), false);
  for (const std::size_t d : deleted) {
    const std::string norm = normalize_spaces(*list[d].text);
    if (norm.empty()) continue;
    const auto tokens = moves::tokenize(norm, settings);
    if (tokens.empty()) continue;
    double best = 0.0;
    std::optional<std::size_t> chosen;
    for (std::size_t k = 0; k < inserted.size(); ++k) {
      if (paired[k] || inserted_tokens[k].empty()) continue;
      std::size_t common = 0;
      for (const auto& tok : tokens) common += inserted_tokens[k].contains(tok) ? 1 : 0;
      // Shared tokens over the tokens of both sets together: {a, b, c, d} against {b, c, d, e} has
      // 3 in common out of 4 + 4 - 3 = 5, a score of 0.6.
      const std::size_t uni = tokens.size() + inserted_tokens[k].size() - common;
      const double score = uni == 0 ? 0.0 : static_cast<double>(common) / static_cast<double>(uni);
      // The strict comparison with best keeps the first of equally good insertions. As best starts
      // at 0, texts with no common token are not paired even at a threshold of 0.
      if (score >= settings.move_threshold && score > best) {
        best = score;
        chosen = k;
      }
    }
    if (!chosen) continue;
    // Takes the insertion out of the search, so that it cannot be the destination of two moves.
    paired[*chosen] = true;
    auto& src = list[d];
    auto& dst = list[inserted[*chosen]];
    src.type = DuzAzizazuvRevisionType::Moved;
    src.move_group_id = next_id;
    src.is_move_source = true;
    dst.type = DuzAzizazuvRevisionType::Moved;
    dst.move_group_id = next_id;
    dst.is_move_source = false;
    // Counting stops at INT32_MAX, since a further step would overflow.
    if (next_id < INT32_MAX) ++next_id;
  }
}

}  // namespace comparer::revisions
