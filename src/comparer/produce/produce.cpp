// comparer produce, the reconstruction: a story rebuilt level by level from
// its atoms, changed pieces tagged with their status, containers rebuilt
// with their properties.
#include "comparer/produce/produce.h"

#include <algorithm>
#include <array>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "comparer/lcs/lcs.h"
#include "comparer/tables.h"
#include "comparer/lcs/formatchg.h"
#include "comparer/produce/produce_internal.h"
#include "comparer/finalize/rev_el.h"
#include "namespaces.h"
#include "revision_processor/nodes.h"
#include "util/pages.h"
#include "util/stop.h"
#include "xmllinq/serialize.h"

namespace comparer::produce {

using namespace detail;

namespace {

[[noreturn]] void internal(std::string_view message) {
  util::stop::fail(std::string("Internal error: ") + std::string(message));
}

std::string_view status_name(CorrelationStatus s) {
  switch (s) {
    case CorrelationStatus::Inserted: return "Inserted";
    case CorrelationStatus::Deleted: return "Deleted";
    case CorrelationStatus::Equal: return "Equal";
    case CorrelationStatus::MovedSource: return "MovedSource";
    case CorrelationStatus::MovedDestination: return "MovedDestination";
    case CorrelationStatus::FormatChanged: return "FormatChanged";
    default: return "Nil";
  }
}

[[gnu::always_inline]] inline const std::string_view* unid_at(const ComparisonUnitAtom& a, std::size_t level) {
  if (!a.ancestors() || !a.ancestor_unids()) return nullptr;
  if (a.ancestors()->size() <= level || a.ancestor_unids()->size() <= level) return nullptr;
  const std::string_view& u = (*a.ancestor_unids())[level];
  return u.empty() ? nullptr : &u;
}

// The key of the atom's element at level, viewed in place: its unid, or,
// when the atom's chain reaches the level but carries no unid there, the
// element itself (so that such content is rebuilt under its own element
// rather than lost); no key when the chain does not reach the level.
struct LevelKey {
  bool reaches = false;
  std::string_view unid;  // empty for a key by element
  std::uint32_t element = 0;
  // Keys of one list's unid view the same text: the texts are compared only
  // when they stand apart.
  bool operator==(const LevelKey& o) const noexcept {
    return reaches == o.reaches && element == o.element && unid.size() == o.unid.size() &&
           (unid.data() == o.unid.data() || unid == o.unid);
  }
  std::size_t hash() const noexcept {
    return unid.empty() ? std::hash<std::uint32_t>{}(element) : std::hash<std::string_view>{}(unid);
  }
};

[[gnu::always_inline]] inline LevelKey level_key(const ComparisonUnitAtom& a, std::size_t level) {
  if (const std::string_view* u = unid_at(a, level)) return {true, *u, 0};
  if (a.ancestors() && a.ancestors()->size() > level) return {true, {}, (*a.ancestors())[level].index};
  return {};
}

bool in_textbox_from(const Dom& dom, const ComparisonUnitAtom& a, std::size_t level) {
  if (!a.ancestors()) return false;
  for (std::size_t k = level; k < a.ancestors()->size(); ++k)
    if (dom.name_is((*a.ancestors())[k], fixed_names().w_txbx_content)) return true;
  return false;
}

// Whether a's format change is one of a run deeper than the element at
// level + 1: a ruby's text or base run, below the run that holds the ruby.
// Down to that run the atom keys as unchanged, so that the ruby stays one.
bool format_change_below(const Dom& dom, const ComparisonUnitAtom& a, std::size_t level) {
  if (a.status != CorrelationStatus::FormatChanged || !a.ancestors()) return false;
  const std::vector<NodeId>& chain = *a.ancestors();
  for (std::size_t k = level + 2; k < chain.size(); ++k)
    if (dom.name_is(chain[k], fixed_names().w_r)) return true;
  return false;
}

std::optional<NodeId> format_old_rpr(const ComparisonUnitAtom& a) {
  if (a.status != CorrelationStatus::FormatChanged || !a.format_change()) return std::nullopt;
  return a.format_change()->old_r_pr;
}

// Whether two atoms have the same chains: neighbours of one run mostly
// share one lineage record, which holds both.
[[gnu::always_inline]] inline bool same_chains(const ComparisonUnitAtom& x, const ComparisonUnitAtom& y) {
  // Shared lists compare by what they hold in place, without the test for an
  // empty one that reading their value takes.
  return x.lineage == y.lineage ||
         (x.ancestors() == y.ancestors() && x.ancestor_unids() == y.ancestor_unids());
}

// True when two atoms share every input their grouping keys are made of.
bool same_key_inputs(const ComparisonUnitAtom& x, const ComparisonUnitAtom& y) {
  if (x.status != y.status || !same_chains(x, y)) return false;
  return format_old_rpr(x) == format_old_rpr(y);
}

// Runs of neighbouring atoms of one story that share every input of their
// grouping keys, for stepping over such a run at once. Every list of atoms
// a story's rebuild splits off keeps the story's order, so a stretch whose
// last atom lies where the run's would is the run itself.
struct KeyRuns {
  const ComparisonUnitAtom* base = nullptr;
  std::size_t size = 0;
  // Per atom of the story: one past its run (every entry written by build).
  std::unique_ptr<std::uint32_t[]> end;

  // Also writes the address of every atom of the story into refs (room for
  // as many), in the same walk.
  void build(const std::vector<ComparisonUnitAtom>& story, const ComparisonUnitAtom** refs) {
    base = story.data();
    size = story.size();
    end = std::make_unique_for_overwrite<std::uint32_t[]>(size);
    const ComparisonUnitAtom* const atoms = base;
    std::uint32_t* const ends = end.get();
    if (size == 0) return;
    ends[size - 1] = static_cast<std::uint32_t>(size);
    refs[size - 1] = atoms + (size - 1);
    for (std::size_t k = size - 1; k-- > 0;) {
      ends[k] = same_key_inputs(atoms[k], atoms[k + 1]) ? ends[k + 1] : static_cast<std::uint32_t>(k + 1);
      refs[k] = atoms + k;
    }
  }

  // A position past i up to which the atoms all share atoms[i]'s key inputs.
  std::size_t skip(Refs atoms, std::size_t i) const {
    const ComparisonUnitAtom* a = atoms[i];
    const std::less<const ComparisonUnitAtom*> before;
    if (!base || before(a, base) || !before(a, base + size)) return i + 1;
    const std::size_t k = static_cast<std::size_t>(a - base);
    const std::size_t len = std::min<std::size_t>(end[k] - k, atoms.size() - i);
    return len > 1 && atoms[i + len - 1] == a + (len - 1) ? i + len : i + 1;
  }
};

// The status a stretch is keyed by: every status without a name of its
// own keys alike.
CorrelationStatus status_key(CorrelationStatus s) {
  switch (s) {
    case CorrelationStatus::Inserted:
    case CorrelationStatus::Deleted:
    case CorrelationStatus::Equal:
    case CorrelationStatus::MovedSource:
    case CorrelationStatus::MovedDestination:
    case CorrelationStatus::FormatChanged: return s;
    default: return CorrelationStatus::Nil;
  }
}

struct SubKey {
  LevelKey unid;
  CorrelationStatus status = CorrelationStatus::Nil;
  std::optional<NodeId> old_rpr;
  bool operator==(const SubKey&) const = default;
};

using SubGroups = std::vector<std::pair<SubKey, Refs>>;

// The stretches of group sharing a key, in order, viewed in place: written
// into out (the caller's scratch list), which is returned.
// Without a text box in the Dom (boxes false) no chain holds one.
SubGroups& sub_groups(const Dom& dom, Refs group, std::size_t level, bool source_is_p, bool boxes, const KeyRuns& runs,
                      SubGroups& out) {
  out.clear();
  std::size_t start = 0;
  for (std::size_t i = 0; i < group.size();) {
    const ComparisonUnitAtom* a = group[i];
    SubKey key;
    key.unid = level_key(*a, level + 1);
    key.status = boxes && in_textbox_from(dom, *a, level) ? CorrelationStatus::Equal : status_key(a->status);
    if (key.status == CorrelationStatus::FormatChanged && format_change_below(dom, *a, level)) {
      key.status = CorrelationStatus::Equal;
    } else if (source_is_p && a->status == CorrelationStatus::FormatChanged && a->format_change() &&
        a->ancestors()->size() > level + 1 && dom.name_is((*a->ancestors())[level + 1], fixed_names().w_r)) {
      key.old_rpr = a->format_change()->old_r_pr;
    }
    if (out.empty() || !(out.back().first == key)) {
      out.push_back({key, {}});
      start = i;
    }
    // Neighbours with the same chains, status and old properties have the
    // same key: the whole stretch joins at once.
    std::size_t j = runs.skip(group, i);
    while (j < group.size() && same_key_inputs(*a, *group[j])) ++j;
    out.back().second = group.subspan(start, j - start);
    i = j;
  }
  return out;
}

// The written forms of old run properties by element, for one rebuild (the
// source trees it reads do not change while it runs).
using OldRprTexts = std::unordered_map<std::uint32_t, std::string>;

// tag_status, taking the old run properties' written form from texts when
// given (and keeping it there).
void tag_status_in(Dom& dom, NodeId element, CorrelationStatus status, const ComparisonUnitAtom& atom,
                   OldRprTexts* texts) {
  const auto& n = names();
  switch (status) {
    case CorrelationStatus::Inserted:
    case CorrelationStatus::Deleted:
      dom.set_attribute_value(element, fixed_names().pt_status, status_name(status));
      break;
    case CorrelationStatus::MovedSource:
    case CorrelationStatus::MovedDestination:
      dom.set_attribute_value(element, fixed_names().pt_status, status_name(status));
      if (const auto group = atom.move_group()) {
        dom.set_attribute_value(element, n.move_group_id, std::to_string(*group));
        dom.set_attribute_value(element, n.move_name, atom.move_name() ? *atom.move_name() : std::string());
      }
      break;
    case CorrelationStatus::FormatChanged:
      dom.set_attribute_value(element, fixed_names().pt_status, "FormatChanged");
      if (const auto* change = atom.format_change()) {
        if (const auto old = change->old_r_pr) {
          if (texts) {
            auto it = texts->find(old->index);
            if (it == texts->end()) it = texts->emplace(old->index, xmllinq::serialize::serialize_element(dom, *old)).first;
            dom.set_attribute_value(element, n.old_r_pr, it->second);
          } else {
            dom.set_attribute_value(element, n.old_r_pr, xmllinq::serialize::serialize_element(dom, *old));
          }
        }
        if (change->old_p_pr)
          dom.set_attribute_value(element, n.old_p_pr,
                                  xmllinq::serialize::serialize_element(dom, *change->old_p_pr));
      }
      break;
    default:
      break;
  }
}

// Whether the paragraphs of an atom and of its paired atom carry one look
// (pt:Look: their properties, list levels and count as their documents
// resolve them).
bool paragraphs_look_alike(const Dom& dom, const ComparisonUnitAtom& a) {
  const auto paragraph = [&](const ComparisonUnitAtom& atom) -> std::optional<NodeId> {
    if (!atom.ancestors()) return std::nullopt;
    const auto& chain = *atom.ancestors();
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
      if (dom.name_is(*it, fixed_names().w_p)) return *it;
    return std::nullopt;
  };
  return formatchg::same_look(dom, paragraph(a), paragraph(*a.paired()));
}

// An unchanged paragraph mark whose original names its list by another id
// keeps that id on its list reference (pt:OriginalList): the numbering
// merge, which may give the modified document's list yet another id in the
// redline, reads there that the paragraph's list read alike in both
// documents and that its new id is no change. So does one whose original
// names its list by the same id where the two paragraphs look alike: the
// two documents define that list in two forms that show alike, and the
// merge gives the modified's form an id of its own.
void note_original_list(Dom& dom, NodeId copy, const ComparisonUnitAtom& a) {
  if (a.status != CorrelationStatus::Equal || !a.paired() || !dom.name_is(copy, fixed_names().w_p_pr)) return;
  static const XName num_pr = namespaces::W::name("numPr"), num_id = namespaces::W::name("numId");
  const auto list_ref = [&](NodeId ppr) -> std::optional<NodeId> {
    const auto pr = dom.element(ppr, num_pr);
    return pr ? dom.element(*pr, num_id) : std::nullopt;
  };
  const NodeId original = a.paired()->content;
  if (!dom.name_is(original, fixed_names().w_p_pr)) return;
  const auto mine = list_ref(copy);
  const auto theirs = mine ? list_ref(original) : std::nullopt;
  if (!theirs) return;
  const auto v = dom.attribute(*mine, namespaces::W::val());
  const auto o = dom.attribute(*theirs, namespaces::W::val());
  if (!v || !o || (*v == *o && !paragraphs_look_alike(dom, a))) return;
  const std::string value(*o);
  dom.set_attribute_value(*mine, namespaces::PT::original_list(), value);
}

NodeId tagged_copy(Dom& dom, const ComparisonUnitAtom& a, OldRprTexts* texts) {
  const NodeId copy = dom.clone_subtree(a.content);
  tag_status_in(dom, copy, a.status, a, texts);
  note_original_list(dom, copy, a);
  return copy;
}

bool is_changed(CorrelationStatus s) {
  return s == CorrelationStatus::Inserted || s == CorrelationStatus::Deleted ||
         s == CorrelationStatus::MovedSource || s == CorrelationStatus::MovedDestination ||
         s == CorrelationStatus::FormatChanged;
}

// A row keeps its exceptions (w:tblPrEx) beside its own properties: they
// are the table's properties as the row's cells read them.
std::span<const std::string_view> prop_names_for(const Dom& dom, NodeId source) {
  static constexpr std::string_view TBL[] = {"tblPr", "tblGrid"};
  static constexpr std::string_view TR[] = {"tblPrEx", "trPr"};
  static constexpr std::string_view TC[] = {"tcPr"};
  static constexpr std::string_view SDT[] = {"sdtPr", "sdtEndPr"};
  static constexpr std::string_view RUBY[] = {"rubyPr"};
  if (dom.name_is(source, fixed_names().w_tbl)) return TBL;
  if (dom.name_is(source, fixed_names().w_tr)) return TR;
  if (dom.name_is(source, fixed_names().w_tc)) return TC;
  if (dom.name_is(source, fixed_names().w_sdt)) return SDT;
  if (dom.name_is(source, names().ruby)) return RUBY;
  return {};
}

}  // namespace

void tag_status(Dom& dom, NodeId element, comparer::CorrelationStatus status,
                const ComparisonUnitAtom& atom) {
  tag_status_in(dom, element, status, atom, nullptr);
}

void delete_text_in_opaque(Dom& dom, NodeId element, comparer::CorrelationStatus status) {
  if (status != CorrelationStatus::Deleted) return;
  for (const NodeId t : dom.descendants(element, fixed_names().w_t)) dom.set_name(t, fixed_names().w_del_text);
}

namespace {

// Where rebuilt nodes go: appended to an element, or to a collected list.
struct Sink {
  bool to_list = true;
  NodeId element{};
  std::size_t list = 0;
};

// The level-by-level rebuild as an explicit stack of tasks, run depth first
// so that nodes and revision ids come out in document order however deep
// the story nests. A task views its atoms in place: in the caller's list,
// or in a list made for a group that is not one stretch of its parent's,
// which the tasks viewing it keep alive.
class Rebuild {
 public:
  Rebuild(Dom& dom, const DuzAzizazuvSettings& settings, std::uint32_t& revision_id)
      : dom_(dom), settings_(settings), revision_id_(revision_id),
        boxes_(dom.find_name(fn_.w_txbx_content) != nullptr) {}

  std::size_t new_list() {
    lists_.emplace_back();
    return lists_.size() - 1;
  }
  std::vector<NodeId>& list(std::size_t k) { return lists_[k]; }
  // Rebuilding the atoms of story (in its order) only: its runs are read once.
  // refs: room for the addresses of the story's atoms, written here.
  void for_story(const std::vector<ComparisonUnitAtom>& story, const ComparisonUnitAtom** refs) {
    runs_.build(story, refs);
  }

  // The list behind the atoms given to level or container outlives run.
  void level(Refs atoms, std::size_t level, Sink sink) { this->level(atoms, nullptr, level, sink); }

  // props outlives run.
  void container(Refs atoms, NodeId source, std::span<const std::string_view> props, std::size_t level, Sink sink) {
    container(atoms, nullptr, source, props, level, sink);
  }

  void run() {
    while (!stack_.empty()) {
      Task t = std::move(stack_.back());
      stack_.pop_back();
      switch (t.kind) {
        case Kind::Level: run_level(t); break;
        case Kind::Group: run_group(std::move(t)); break;
        case Kind::Copy:
          for (const ComparisonUnitAtom* a : t.atoms) deliver(t.sink, tagged_copy(dom_, *a, &old_rpr_texts_));
          break;
        case Kind::Finish: run_finish(t); break;
      }
    }
  }

 private:
  using Keep = std::shared_ptr<const AtomRefs>;

  void level(Refs atoms, Keep keep, std::size_t level, Sink sink) {
    Task t;
    t.kind = Kind::Level;
    t.atoms = atoms;
    t.keep = std::move(keep);
    t.level = level;
    t.sink = sink;
    stack_.push_back(std::move(t));
  }

  // Queues a container's rebuild: its content one level deeper first, then
  // the element with its properties and property revisions.
  void container(Refs atoms, Keep keep, NodeId source, std::span<const std::string_view> props, std::size_t level,
                 Sink sink) {
    if (!dom_.is_element(source)) internal("a container being rebuilt is not an element");
    const std::size_t content = new_list();
    const bool any_format = std::any_of(atoms.begin(), atoms.end(), [](const auto* a) {
      return a->status == CorrelationStatus::FormatChanged;
    });
    const bool runs_below = std::all_of(atoms.begin(), atoms.end(), [&](const auto* a) {
      return a->ancestors() && a->ancestors()->size() > level + 1 && dom_.name_is((*a->ancestors())[level + 1], fn_.w_r);
    });
    const auto deeper = [&](const ComparisonUnitAtom* a) { return a->ancestors() && a->ancestors()->size() > level + 1; };
    Refs below = atoms;
    Keep below_keep = keep;
    if (!std::all_of(atoms.begin(), atoms.end(), deeper)) {
      auto list = std::make_shared<AtomRefs>();
      for (const ComparisonUnitAtom* a : atoms) {
        if (deeper(a)) {
          list->push_back(a);
        } else {
          // An atom whose chain ends at the container itself: its content is
          // copied into the container rather than dropped.
          lists_[content].push_back(tagged_copy(dom_, *a, &old_rpr_texts_));
        }
      }
      below = *list;
      below_keep = std::move(list);
    }
    std::vector<Refs> stretches;
    if (any_format && runs_below) {
      std::optional<SubKey> last;
      std::size_t start = 0;
      for (std::size_t i = 0; i < below.size(); ++i) {
        const ComparisonUnitAtom* a = below[i];
        SubKey key;
        key.unid = level_key(*a, level + 1);
        key.status = status_key(a->status);
        key.old_rpr = format_old_rpr(*a);
        if (!last || !(*last == key)) {
          stretches.emplace_back();
          start = i;
        }
        last = key;
        stretches.back() = below.subspan(start, i + 1 - start);
      }
    } else if (!below.empty()) {
      stretches.push_back(below);
    }
    Task finish;
    finish.kind = Kind::Finish;
    const bool needs_atoms = dom_.name_is(source, fn_.w_tbl) || dom_.name_is(source, fn_.w_tr) ||
                             dom_.name_is(source, fn_.w_tc);
    if (needs_atoms) {
      finish.atoms = atoms;
      finish.keep = std::move(keep);
    }
    finish.level = level;
    finish.sink = sink;
    finish.source = source;
    finish.props = props;
    finish.content = content;
    stack_.push_back(std::move(finish));
    for (auto it = stretches.rbegin(); it != stretches.rend(); ++it)
      this->level(*it, below_keep, level + 1, Sink{true, {}, content});
  }

  enum class Kind { Level, Group, Copy, Finish };
  // A group of a level: the key of its element and the element's local name.
  struct GroupKey {
    LevelKey key;
    std::string_view local;
    bool operator==(const GroupKey&) const = default;
  };
  struct GroupKeyHash {
    std::size_t operator()(const GroupKey& k) const noexcept {
      return k.key.hash() * 31 + std::hash<std::string_view>{}(k.local);
    }
  };
  // A group of a level's atoms: where it starts and ends, and whether it is
  // one stretch.
  struct Group {
    GroupKey key;
    std::size_t begin = 0;
    std::size_t end = 0;
    bool stretch = true;
  };
  struct Task {
    Kind kind = Kind::Level;
    Refs atoms;
    Keep keep;
    std::size_t level = 0;
    Sink sink;
    NodeId source{};
    std::span<const std::string_view> props;
    std::size_t content = 0;
  };

  // Appends the text of a text atom's content: its one text child read in
  // place, else all its text. The atoms of a text share one content element
  // per character, whose one-byte texts are kept by element.
  void append_text(NodeId content, std::string& out) {
    CharText& known = char_texts_[content.index % char_texts_.size()];
    if (known.element == content.index) {
      out += known.ch;
      return;
    }
    const auto kids = dom_.children(content);
    if (kids.size() == 1) {
      if (const xmllinq::NodeData& only = dom_.node(kids.front()); only.is_text()) {
        const std::string_view text = only.text();
        if (text.size() == 1) known = CharText{content.index, text.front()};
        out += text;
        return;
      }
    }
    out += dom_.value_str(content).view();
  }

  // The texts of the atoms joined into text. Room for one byte an atom is
  // made at once, so that a character known by its element is written in
  // place; a text of another length is appended and room made again for the
  // atoms after it.
  void join_texts(Refs members, std::string& text) {
    const std::size_t count = members.size();
    text.resize(count);
    std::size_t at = 0;  // text holds at bytes, and room for the atoms from x on
    for (std::size_t x = 0; x < count; ++x) {
      const NodeId content = members[x]->content;
      if (const CharText& known = char_texts_[content.index % char_texts_.size()]; known.element == content.index) {
        text[at++] = known.ch;
        continue;
      }
      text.resize(at);
      append_text(content, text);
      at = text.size();
      text.resize(at + (count - x - 1));
    }
    text.resize(at);
  }

  void deliver(const Sink& sink, NodeId node) {
    if (sink.to_list)
      lists_[sink.list].push_back(node);
    else
      dom_.add(sink.element, node);
  }

  // Which readings keep an atom: bit 1 accepting all, bit 2 rejecting all.
  static std::uint8_t kept_by(CorrelationStatus s) {
    switch (s) {
      case CorrelationStatus::Inserted:
      case CorrelationStatus::MovedDestination: return 1;
      case CorrelationStatus::Deleted:
      case CorrelationStatus::MovedSource: return 2;
      default: return 3;
    }
  }

  // A content control whose atoms other content interleaves is rebuilt as
  // one element where its first atom stands: its later atoms come before
  // the content between. Where a reading keeps both some of that content
  // and some of the control's atoms after it, that reading would change
  // order: the control is cut there into controls of its own, each rebuilt
  // in its place. groups and of (the group of each range of neighbours,
  // the ranges starting at bounds) are rewritten in place.
  void split_interleaved_controls(Refs atoms, std::vector<Group>& groups, std::vector<std::size_t>& of,
                                  const std::vector<std::size_t>& bounds) {
    bool any = false;
    for (const Group& g : groups) any = any || (!g.stretch && g.key.local == "sdt");
    if (!any) return;
    const std::size_t ranges = of.size();
    std::vector<std::uint8_t> live(ranges, 0);
    for (std::size_t r = 0; r < ranges; ++r)
      for (std::size_t i = bounds[r]; i < bounds[r + 1] && live[r] != 3; ++i) live[r] |= kept_by(atoms[i]->status);
    // What the readings keep of a control from each of its ranges on.
    std::vector<std::uint8_t> from_here(ranges, 0);
    std::vector<std::uint8_t> running(groups.size(), 0);
    for (std::size_t r = ranges; r-- > 0;) from_here[r] = running[of[r]] |= live[r];
    // Forward: what the readings keep of other content since each
    // control's last range; a new piece where both meet.
    std::vector<std::size_t> watched;
    for (std::size_t k = 0; k < groups.size(); ++k)
      if (!groups[k].stretch && groups[k].key.local == "sdt") watched.push_back(k);
    std::vector<std::uint8_t> between(groups.size(), 0);
    std::vector<std::size_t> piece(groups.size(), SIZE_MAX);  // the new group each old one fills now
    std::vector<Group> out;
    std::vector<std::size_t> new_of(ranges);
    for (std::size_t r = 0; r < ranges; ++r) {
      const std::size_t k = of[r];
      if (piece[k] == SIZE_MAX || (between[k] & from_here[r])) {
        piece[k] = out.size();
        out.push_back(Group{groups[k].key, bounds[r], bounds[r + 1], true});
      } else {
        Group& g = out[piece[k]];
        if (g.end != bounds[r]) g.stretch = false;
        g.end = bounds[r + 1];
      }
      new_of[r] = piece[k];
      between[k] = 0;
      for (const std::size_t w : watched)
        if (w != k) between[w] |= live[r];
    }
    groups = std::move(out);
    of = std::move(new_of);
  }

  // Groups by (unid, local name) at the level, ordered by first atom. An
  // atom whose element at the level has no unid is grouped by the element
  // itself, so that it is rebuilt rather than lost.
  void run_level(const Task& t) {
    std::vector<Group>& groups = groups_;
    groups.clear();
    // Few groups are looked up among themselves; many through an index.
    constexpr std::size_t few = 16;
    std::unordered_map<GroupKey, std::size_t, GroupKeyHash> index;
    auto find = [&](const GroupKey& key) {
      if (groups.size() < few) {
        for (std::size_t k = groups.size(); k-- > 0;)
          if (groups[k].key == key) return k;
        return groups.size();
      }
      if (index.empty())
        for (std::size_t k = 0; k < groups.size(); ++k) index.emplace(groups[k].key, k);
      return index.try_emplace(key, groups.size()).first->second;
    };
    std::vector<std::size_t>& of = range_group_;  // the group of each range of neighbours
    std::vector<std::size_t>& bounds = range_bounds_;
    of.clear();
    bounds.clear();
    const Refs atoms = t.atoms;
    // Neighbouring ranges mostly join one group: the last one met is asked
    // first.
    std::size_t last = SIZE_MAX;
    for (std::size_t i = 0; i < atoms.size();) {
      const ComparisonUnitAtom* a = atoms[i];
      if (!a->ancestors() || a->ancestors()->size() <= t.level)
        internal("an atom has no ancestor at the level being rebuilt");
      const NodeId el = (*a->ancestors())[t.level];
      GroupKey key{level_key(*a, t.level), dom_.name_ref(el).local()};
      const std::size_t k = last < groups.size() && groups[last].key == key ? last : find(key);
      last = k;
      if (k == groups.size()) groups.push_back(Group{key, i, i, true});
      // The key depends on the two chains only: the neighbours sharing both
      // join the same group at once.
      std::size_t j = runs_.skip(atoms, i);
      while (j < atoms.size() && same_chains(*atoms[j], *a)) ++j;
      Group& g = groups[k];
      if (g.end != i) g.stretch = false;
      g.end = j;
      of.push_back(k);
      bounds.push_back(i);
      i = j;
    }
    bounds.push_back(atoms.size());
    split_interleaved_controls(atoms, groups, of, bounds);
    if (groups.size() == 1 && groups.front().stretch) {
      // One group, the next task either way: rebuilt at once.
      Task g;
      g.kind = Kind::Group;
      g.atoms = atoms;
      g.keep = t.keep;
      g.level = t.level;
      g.sink = t.sink;
      run_group(std::move(g));
      return;
    }
    for (std::size_t k = groups.size(); k-- > 0;) {
      Task g;
      g.kind = Kind::Group;
      if (groups[k].stretch) {
        g.atoms = atoms.subspan(groups[k].begin, groups[k].end - groups[k].begin);
        g.keep = t.keep;
      } else {
        auto list = std::make_shared<AtomRefs>();
        for (std::size_t r = 0; r < of.size(); ++r)
          if (of[r] == k) {
            const Refs range = atoms.subspan(bounds[r], bounds[r + 1] - bounds[r]);
            list->insert(list->end(), range.begin(), range.end());
          }
        g.atoms = *list;
        g.keep = std::move(list);
      }
      g.level = t.level;
      g.sink = t.sink;
      stack_.push_back(std::move(g));
    }
  }

  // Whether the elements at level of a stretch's atoms, which share their
  // key there, all have one local name: the level then rebuilds the stretch
  // as one group, as run_level finds. Neighbours sharing their chains share
  // the element, and are passed over at once.
  bool one_group_at(Refs atoms, std::size_t level) const {
    const std::string_view local = dom_.name_ref((*atoms.front()->ancestors())[level]).local();
    for (std::size_t i = 0; i < atoms.size();) {
      const ComparisonUnitAtom* a = atoms[i];
      if (dom_.name_ref((*a->ancestors())[level]).local() != local) return false;
      std::size_t j = runs_.skip(atoms, i);
      while (j < atoms.size() && same_chains(*atoms[j], *a)) ++j;
      i = j;
    }
    return true;
  }

  // The children of a rebuilt paragraph or run, queued in order. A stretch
  // the next level would rebuild as one group is queued as that group.
  void children(NodeId target, Refs group, const Keep& keep, std::size_t level, bool is_p) {
    const SubGroups& subs = sub_groups(dom_, group, level, is_p, boxes_, runs_, subs_);
    for (auto it = subs.rbegin(); it != subs.rend(); ++it) {
      if (it->first.unid.reaches) {
        if (one_group_at(it->second, level + 1)) {
          Task g;
          g.kind = Kind::Group;
          g.atoms = it->second;
          g.keep = keep;
          g.level = level + 1;
          g.sink = Sink{false, target, 0};
          stack_.push_back(std::move(g));
        } else {
          this->level(it->second, keep, level + 1, Sink{false, target, 0});
        }
      } else {
        Task c;
        c.kind = Kind::Copy;
        c.atoms = it->second;
        c.keep = keep;
        c.sink = Sink{false, target, 0};
        stack_.push_back(std::move(c));
      }
    }
  }

  void run_group(Task t) {
    const auto& n = names();
    const Refs group = t.atoms;
    const std::size_t level = t.level;
    const ComparisonUnitAtom& first = *group.front();
    const NodeId source = (*first.ancestors())[level];
    if (!dom_.is_element(source)) internal("the ancestor being rebuilt is not an element");
    const std::string_view* unid = unid_at(first, level);
    const XName& name = dom_.name_ref(source);
    // Names tested in line (the Dom's own test).
    const auto is = [&name](const XName& other) __attribute__((always_inline)) { return xmllinq::same_name(name, other); };

    if (is(fn_.w_p)) {
      const NodeId p = dom_.new_element(fn_.w_p);
      finalize::copy_attrs(dom_, source, p, true);
      dom_.set_attribute_value(p, fn_.pt_unid, unid ? *unid : unid_of_or_new(dom_, source));
      deliver(t.sink, p);
      children(p, group, t.keep, level, true);
    } else if (is(fn_.w_r)) {
      const NodeId r = dom_.new_element(fn_.w_r);
      finalize::copy_attrs(dom_, source, r, true);
      // The stamps are annotations whose names start "Pre": a run without
      // one is not searched for each.
      const bool stamped = std::any_of(dom_.attrs(source).begin(), dom_.attrs(source).end(), [](const xmllinq::Attr& a) {
        return a.name().local().starts_with("Pre") && a.name().ns() == PT::URI;
      });
      for (const XName& stamp : stamped ? std::span<const XName>(n.stamps) : std::span<const XName>()) {
        if (const auto v = dom_.attribute(source, stamp)) {
          const std::string value(*v);
          dom_.set_attribute_value(r, stamp, value);
        }
      }
      if (const auto r_pr = dom_.element(source, fn_.w_r_pr)) dom_.add(r, dom_.clone_subtree(*r_pr));
      deliver(t.sink, r);
      children(r, group, t.keep, level, false);
    } else if (is(fn_.w_t)) {
      for (auto& [sub, members] : sub_groups(dom_, group, level, false, boxes_, runs_, subs_)) {
        // One buffer for every text run: joining the atoms' characters
        // allocates only while it grows past the longest run so far.
        std::string& text = text_;
        join_texts(members, text);
        const ComparisonUnitAtom& lead = *members.front();
        const NodeId el = dom_.new_element(lead.status == CorrelationStatus::Deleted ? fn_.w_del_text : fn_.w_t);
        tag_status_in(dom_, el, lead.status, lead, &old_rpr_texts_);
        if (const auto space = finalize::xml_space_attr(text)) dom_.set_attribute_value(el, n.space, *space);
        dom_.add_text(el, text);
        deliver(t.sink, el);
      }
    } else if (is(fn_.w_drawing) || is(fn_.w_pict) || is(fn_.w_object) ||
               is(n.alternate_content)) {
      for (const ComparisonUnitAtom* a : group) {
        const NodeId copy = tagged_copy(dom_, *a, &old_rpr_texts_);
        delete_text_in_opaque(dom_, copy, a->status);
        deliver(t.sink, copy);
      }
    } else if (is(fn_.w_fld_simple) && dom_.elements(source).empty()) {
      for (const ComparisonUnitAtom* a : group) deliver(t.sink, tagged_copy(dom_, *a, &old_rpr_texts_));
    } else if (is(n.o_math) || is(n.o_math_para)) {
      for (const ComparisonUnitAtom* a : group) {
        const NodeId copy = dom_.clone_subtree(a->content);
        std::optional<XName> wrap;
        switch (a->status) {
          case CorrelationStatus::Inserted: wrap = fn_.w_ins; break;
          case CorrelationStatus::Deleted: wrap = fn_.w_del; break;
          case CorrelationStatus::MovedSource: wrap = fn_.w_move_from; break;
          case CorrelationStatus::MovedDestination: wrap = fn_.w_move_to; break;
          default: break;
        }
        if (wrap) {
          const NodeId w = finalize::rev_el(dom_, *wrap, settings_, revision_id_);
          dom_.add(w, copy);
          deliver(t.sink, w);
        } else {
          deliver(t.sink, copy);
        }
      }
    } else if (tables::ALLOWABLE_RUN_CHILDREN().contains(name)) {
      for (auto& [sub, members] : sub_groups(dom_, group, level, false, boxes_, runs_, subs_)) {
        const bool changed = is_changed(members.front()->status);
        for (const ComparisonUnitAtom* a : members) {
          if (!changed) {
            deliver(t.sink, dom_.clone_subtree(a->content));
            continue;
          }
          const NodeId el = dom_.new_element(name);
          finalize::copy_attrs(dom_, source, el, true);
          for (const NodeId c : dom_.nodes(a->content)) dom_.add(el, dom_.clone_subtree(c));
          tag_status_in(dom_, el, a->status, *a, &old_rpr_texts_);
          deliver(t.sink, el);
        }
      }
    } else {
      container(group, std::move(t.keep), source, prop_names_for(dom_, source), level, t.sink);
    }
  }

  void run_finish(const Task& t) {
    const NodeId source = t.source;
    // 2, 3. The element and its property children.
    const NodeId built = dom_.new_element(dom_.name_ref(source));
    finalize::copy_attrs(dom_, source, built, false);
    for (const std::string_view prop : t.props) {
      const XName pname = W::name(prop);
      for (const NodeId c : dom_.elements(source, pname)) dom_.add(built, dom_.clone_subtree(c));
    }
    const bool is_tbl = dom_.name_is(source, fn_.w_tbl);
    // 4. Table property revisions.
    if (is_tbl && settings_.merge_replaced_paragraphs)
      table_property_revisions(dom_, built, t.atoms, source, t.level, settings_, revision_id_);
    // 5. Content.
    for (const NodeId c : lists_[t.content]) dom_.add(built, c);
    lists_[t.content].clear();
    // 6. Row and cell property revisions.
    const bool joined =
        dom_.name_is(source, fn_.w_tc) && joined_cell_revision(dom_, built, t.atoms, source, t.level, settings_, revision_id_);
    if ((dom_.name_is(source, fn_.w_tr) || dom_.name_is(source, fn_.w_tc)) && settings_.track_format_changes && !joined)
      row_cell_property_revisions(dom_, built, t.atoms, source, t.level, settings_, revision_id_);
    if (dom_.name_is(source, fn_.w_tc)) grid_filler_mark(dom_, built, t.atoms, source, settings_, revision_id_);
    // 7. Grid repair.
    if (is_tbl && settings_.merge_replaced_paragraphs) repair_grid(dom_, built, source);
    deliver(t.sink, built);
  }

  Dom& dom_;
  const DuzAzizazuvSettings& settings_;
  std::uint32_t& revision_id_;
  // The fixed names, looked up once rather than per element.
  const FixedNames& fn_ = fixed_names();
  // Whether the Dom holds a text box at all: a name it never took is on no
  // element, and then no atom's chain is looked through for one.
  bool boxes_;
  std::deque<std::vector<NodeId>> lists_;
  std::vector<Task> stack_;
  std::string text_;
  // The one-byte texts of content elements met, by element (no element's
  // text changes while the story is rebuilt).
  struct CharText {
    std::uint32_t element = UINT32_MAX;
    char ch = 0;
  };
  std::array<CharText, 256> char_texts_{};
  OldRprTexts old_rpr_texts_;
  KeyRuns runs_;
  // The stretches of the group being rebuilt (read before anything else
  // asks for stretches again).
  SubGroups subs_;
  // The groups of the level being rebuilt, and per range of neighbours its
  // group and first atom (read before the next level is rebuilt).
  std::vector<Group> groups_;
  std::vector<std::size_t> range_group_;
  std::vector<std::size_t> range_bounds_;
};

}  // namespace

std::vector<NodeId> coalesce_recurse(Dom& dom, const AtomRefs& atoms, std::size_t level,
                                     const DuzAzizazuvSettings& settings,
                                     std::uint32_t& revision_id) {
  Rebuild rebuild(dom, settings, revision_id);
  const std::size_t out = rebuild.new_list();
  rebuild.level(atoms, level, Sink{true, {}, out});
  rebuild.run();
  return std::move(rebuild.list(out));
}

std::vector<NodeId> produce_new_wml_markup_from_correlated_sequence(
    Dom& dom, const std::vector<ComparisonUnitAtom>& atoms, const DuzAzizazuvSettings& settings,
    std::uint32_t& revision_id) {
  // The atoms' addresses are written while their runs are read; a long
  // story's on huge pages.
  const util::pages::Block block(atoms.size() * sizeof(const ComparisonUnitAtom*));
  const auto refs = reinterpret_cast<const ComparisonUnitAtom**>(block.data());
  Rebuild rebuild(dom, settings, revision_id);
  rebuild.for_story(atoms, refs);
  const std::size_t out = rebuild.new_list();
  rebuild.level(Refs(refs, atoms.size()), 0, Sink{true, {}, out});
  rebuild.run();
  return std::move(rebuild.list(out));
}

// ---------------------------------------------------------------------------
// Containers

NodeId reconstruct_element(Dom& dom, const AtomRefs& atoms, NodeId source,
                           std::span<const std::string_view> prop_names, std::size_t level,
                           const DuzAzizazuvSettings& settings, std::uint32_t& revision_id) {
  Rebuild rebuild(dom, settings, revision_id);
  const std::size_t out = rebuild.new_list();
  rebuild.container(atoms, source, prop_names, level, Sink{true, {}, out});
  rebuild.run();
  return rebuild.list(out).front();
}

}  // namespace comparer::produce
