// comparer produce, the flattening: the resolved correlated sequences made
// one atom list in document order, each atom tagged with its status and
// paired with its before atom.
#include "comparer/produce/produce.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "comparer/input/atomize.h"
#include "comparer/produce/produce_internal.h"
#include "namespaces.h"
#include "util/background.h"
#include "util/parallel.h"
#include "util/stop.h"

namespace comparer::produce {

using namespace detail;

namespace {

// A row of neighbouring atoms of one atom list; keep is the entry of the
// flattening's kept lists that holds it.
struct AtomRow {
  const ComparisonUnitAtom* first = nullptr;
  std::uint32_t count = 0;
  std::uint32_t keep = 0;
};

// True when any of the atoms of the rows carries an original deletion; an
// ancestor list shared with the atom before it is not walked again.
bool any_carries_orig_deletion(const Dom& dom, const std::vector<AtomRow>& rows) {
  const XName& pre_delete = names().pre_delete;
  const std::size_t length = pre_delete.local().size();
  // Every atom and ancestor is asked: attributes of another name length are
  // passed over without comparing names.
  auto is_orig = [&](NodeId e) {
    for (const xmllinq::Attr& a : dom.attrs(e))
      if (a.name().local().size() == length && a.name().eq(pre_delete)) return a.value() == "orig";
    return false;
  };
  const std::vector<NodeId>* walked = nullptr;
  for (const AtomRow& row : rows) {
    for (const ComparisonUnitAtom* a = row.first; a != row.first + row.count; ++a) {
      if (is_orig(a->content)) return true;
      if (!a->ancestors() || a->ancestors().get() == walked) continue;
      walked = a->ancestors().get();
      for (const NodeId e : *a->ancestors())
        if (is_orig(e)) return true;
    }
  }
  return false;
}

}  // namespace

std::vector<ComparisonUnitAtom> flatten_atoms(const std::vector<ComparisonUnit>& units) {
  std::vector<const ComparisonUnitAtom*> refs;
  for (const auto& u : units) u.collect_atoms(refs);
  std::vector<ComparisonUnitAtom> out;
  out.reserve(refs.size());
  for (const auto* a : refs) out.push_back(*a);
  return out;
}

namespace {

// The flattening is planned before any atom is copied: the plan names, in
// output order, rows of neighbouring atoms of one list with their status
// and, for an Equal pair, the row of before atoms they are paired with, and
// it keeps the atom lists alive. A caller that gives up its sequences has
// their units freed before the list is made, so units and list are never
// held together.
struct FlatStep {
  const ComparisonUnitAtom* atom = nullptr;    // the first of count atoms
  const ComparisonUnitAtom* paired = nullptr;  // the first of the count atoms they pair with, or null
  std::uint32_t count = 0;
  std::uint32_t keep = 0;  // the entry of keeps that holds paired's list
  CorrelationStatus status = CorrelationStatus::Equal;
};

struct FlatPlan {
  std::vector<FlatStep> steps;
  // One share per run of atoms from one list.
  std::vector<atoms::SharedAtom> keeps;
  std::size_t atoms = 0;

  // The entry of keeps that holds share's list, added when the last one
  // holds another.
  std::uint32_t keep(const atoms::SharedAtom& share) {
    if (keeps.empty() || keeps.back().owner_before(share) || share.owner_before(keeps.back()))
      keeps.push_back(share);
    return static_cast<std::uint32_t>(keeps.size() - 1);
  }

  // Adds count atoms from atom on (paired with as many from paired on, kept
  // by keep), joining the last step when they continue its rows.
  void take(const ComparisonUnitAtom* atom, const ComparisonUnitAtom* paired, std::uint32_t count,
            std::uint32_t keep, CorrelationStatus status) {
    if (count == 0) return;
    atoms += count;
    if (!steps.empty()) {
      FlatStep& last = steps.back();
      if (last.status == status && last.atom + last.count == atom &&
          (paired ? last.paired && last.keep == keep && last.paired + last.count == paired : !last.paired)) {
        last.count += count;
        return;
      }
    }
    steps.push_back(FlatStep{atom, paired, count, paired ? keep : 0, status});
  }
};

// Calls f(word) for every word of a side with atoms, in document order. A
// group of words only (a paragraph's, mostly) is read in place; the stack
// of groups still open is kept by the thread from side to side.
template <typename F>
void for_each_word(const std::optional<std::vector<ComparisonUnit>>& side, F&& f) {
  if (!side) return;
  thread_local std::vector<std::pair<const ComparisonUnit*, const ComparisonUnit*>> stack;
  stack.clear();
  stack.emplace_back(side->data(), side->data() + side->size());
  while (!stack.empty()) {
    auto& [next, end] = stack.back();
    if (next == end) {
      stack.pop_back();
      continue;
    }
    const ComparisonUnit& u = *next++;
    if (u.is_group()) {
      const auto& contents = u.group().contents;
      if (std::all_of(contents.begin(), contents.end(), [](const ComparisonUnit& c) { return c.is_word(); })) {
        for (const ComparisonUnit& c : contents)
          if (!c.word().atoms.empty()) f(c.word());
      } else {
        stack.emplace_back(contents.data(), contents.data() + contents.size());
      }
    } else if (!u.word().atoms.empty()) {
      f(u.word());
    }
  }
}

// Plans the sequences into plan, after what it holds. stamps_held: whether
// the Dom ever took the original-deletion stamp (without it no atom has it).
void plan_sequences(const Dom& dom, std::span<const CorrelatedSequence> sequences, bool stamps_held,
                    FlatPlan& plan) {
  std::vector<AtomRow> before;
  std::vector<AtomRow> after;
  // The rows of a side: its words, a word that continues the row before it
  // in the same atom list joining that row (the steps made from the rows
  // join there all the same).
  auto rows_of = [&](const std::optional<std::vector<ComparisonUnit>>& side, std::vector<AtomRow>& rows) {
    rows.clear();
    for_each_word(side, [&](const atoms::ComparisonUnitWord& w) {
      const std::uint32_t k = plan.keep(w.atoms.first_share());
      const auto count = static_cast<std::uint32_t>(w.atoms.size());
      if (!rows.empty() && rows.back().keep == k && rows.back().first + rows.back().count == w.atoms.begin() &&
          rows.back().count <= UINT32_MAX - count) {
        rows.back().count += count;
        return;
      }
      rows.push_back(AtomRow{w.atoms.begin(), count, k});
    });
  };
  auto take_rows = [&](const std::vector<AtomRow>& rows, std::size_t from_row, std::uint32_t from_atom,
                       CorrelationStatus status) {
    for (std::size_t r = from_row; r < rows.size(); ++r) {
      const std::uint32_t skip = r == from_row ? from_atom : 0;
      plan.take(rows[r].first + skip, nullptr, rows[r].count - skip, 0, status);
    }
  };
  for (const auto& seq : sequences) {
    switch (seq.status) {
      case CorrelationStatus::Inserted:
        rows_of(seq.after, after);
        take_rows(after, 0, 0, CorrelationStatus::Inserted);
        break;
      case CorrelationStatus::Deleted:
        rows_of(seq.before, before);
        take_rows(before, 0, 0, CorrelationStatus::Deleted);
        break;
      case CorrelationStatus::Equal: {
        rows_of(seq.before, before);
        rows_of(seq.after, after);
        if (stamps_held && any_carries_orig_deletion(dom, before)) {
          take_rows(before, 0, 0, CorrelationStatus::Deleted);
          take_rows(after, 0, 0, CorrelationStatus::Inserted);
          break;
        }
        // The sides pair by position, row against row.
        std::size_t b = 0, a = 0;
        std::uint32_t in_b = 0, in_a = 0;
        while (b < before.size() && a < after.size()) {
          const std::uint32_t n = std::min(before[b].count - in_b, after[a].count - in_a);
          plan.take(after[a].first + in_a, before[b].first + in_b, n, before[b].keep, CorrelationStatus::Equal);
          in_b += n;
          in_a += n;
          if (in_b == before[b].count) {
            ++b;
            in_b = 0;
          }
          if (in_a == after[a].count) {
            ++a;
            in_a = 0;
          }
        }
        // Atoms one side holds beyond the other are kept as changes, never lost.
        take_rows(before, b, in_b, CorrelationStatus::Deleted);
        take_rows(after, a, in_a, CorrelationStatus::Inserted);
        break;
      }
      default:
        util::stop::fail(std::string("Internal error: unexpected status in flatten: ") +
                         std::string(to_string(seq.status)));
    }
  }
}

// Appends the plan of the sequences after those plan was made from, as
// planning them all in one go would: a first list share the last one of
// plan holds is not kept twice, and steps join across the seam.
void append_plan(FlatPlan& plan, FlatPlan&& later) {
  std::size_t skip = 0;
  if (!plan.keeps.empty() && !later.keeps.empty() && !plan.keeps.back().owner_before(later.keeps.front()) &&
      !later.keeps.front().owner_before(plan.keeps.back()))
    skip = 1;
  // Later's entry k is plan's entry k + offset.
  const std::size_t offset = plan.keeps.size() - skip;
  plan.keeps.reserve(plan.keeps.size() + later.keeps.size() - skip);
  for (std::size_t k = skip; k < later.keeps.size(); ++k) plan.keeps.push_back(std::move(later.keeps[k]));
  std::vector<atoms::SharedAtom>().swap(later.keeps);
  plan.steps.reserve(plan.steps.size() + later.steps.size());
  for (const FlatStep& step : later.steps) {
    const auto keep = step.paired ? static_cast<std::uint32_t>(step.keep + offset) : 0;
    plan.take(step.atom, step.paired, step.count, keep, step.status);
  }
  std::vector<FlatStep>().swap(later.steps);
}

// Top-level units of a story's sequences from which their plan is made in
// two halves at once, where two cores are usable.
constexpr std::size_t UNITS_WORTH_A_THREAD = 4096;

// The plan of the sequences in order. A long story's sequences are planned
// in two runs of sequences at once, of about as many units each: each
// sequence's plan depends on its own units alone, and the two plans join
// as one made in one go.
FlatPlan plan_flattening(const Dom& dom, const std::vector<CorrelatedSequence>& sequences) {
  const bool stamps_held = dom.find_name(names().pre_delete) != nullptr;
  const auto units = [](const CorrelatedSequence& seq) {
    return (seq.before ? seq.before->size() : 0) + (seq.after ? seq.after->size() : 0);
  };
  std::size_t total = 0;
  for (const auto& seq : sequences) total += units(seq);
  // The first sequence whose units reach past half of them starts the second run.
  std::size_t half = 0;
  for (std::size_t seen = 0; half < sequences.size() && seen < total / 2; ++half) seen += units(sequences[half]);
  FlatPlan plan;
  if (total < UNITS_WORTH_A_THREAD || half == 0 || half == sequences.size()) {
    plan_sequences(dom, sequences, stamps_held, plan);
    return plan;
  }
  const std::span<const CorrelatedSequence> all(sequences);
  FlatPlan later;
  util::parallel::both([&] { plan_sequences(dom, all.first(half), stamps_held, plan); },
                       [&] { plan_sequences(dom, all.subspan(half), stamps_held, later); });
  append_plan(plan, std::move(later));
  return plan;
}

// A whole copy of an atom, given status (for atoms with extras, which are
// copied deeply).
[[gnu::noinline]] void copy_atom_with_extras(std::vector<ComparisonUnitAtom>& out, const ComparisonUnitAtom& atom,
                                             CorrelationStatus status) {
  out.emplace_back(atom).status = status;
}

// The fields copy_atoms makes an atom from: an atom of another size has
// fields it would miss.
static_assert(sizeof(ComparisonUnitAtom) == 24, "copy_atoms names every field of an atom");

// Appends copies of the count atoms from src on, given status and, when
// Paired, the count atoms from paired on as their paired atoms. Most atoms
// carry no extras: theirs are made from their fields in place, in a loop of
// its own whose few values stay in registers.
template <bool Paired>
[[gnu::noinline]] void copy_atoms(std::vector<ComparisonUnitAtom>& out, const ComparisonUnitAtom* src,
                                  std::uint32_t count, CorrelationStatus status, const ComparisonUnitAtom* paired) {
  for (const ComparisonUnitAtom* const stop = src + count; src != stop; ++src) {
    if (src->has_extras()) [[unlikely]] {
      copy_atom_with_extras(out, *src, status);
      if constexpr (Paired) out.back().set_paired(paired++);
      continue;
    }
    out.emplace_back(src->content, status, src->predeleted, src->lineage, Paired ? paired++ : src->paired());
  }
}

// The atoms a flattening leaves room for beyond its own, so that a split of
// a few pairs needs no second list.
constexpr std::size_t SPLIT_ROOM = 64;

// The atoms the plan names, copied, each paired atom read where it stands
// in its story's atom list (see pair_with_copies).
FlatAtoms flatten_planned(const FlatPlan& plan) {
  FlatAtoms flat;
  std::vector<ComparisonUnitAtom>& out = flat.atoms;
  // A little room beyond the atoms lets the pair splits below widen the
  // list where it stands.
  out.reserve(plan.atoms + SPLIT_ROOM + plan.atoms / 1024);
  util::pages::prepare_fresh(out.data(), out.capacity() * sizeof(ComparisonUnitAtom));
  for (const auto& step : plan.steps) {
    if (step.paired)
      copy_atoms<true>(out, step.atom, step.count, step.status, step.paired);
    else
      copy_atoms<false>(out, step.atom, step.count, step.status, nullptr);
  }
  return flat;
}

// Lets go of the plan's shares of the atom lists that no paired atom stands
// in, on another thread: the atoms taken from them are copied.
void drop_unpaired_lists(FlatPlan& plan) {
  std::vector<bool> paired(plan.keeps.size(), false);
  for (const auto& step : plan.steps)
    if (step.paired) paired[step.keep] = true;
  std::vector<atoms::SharedAtom> unpaired;
  for (std::size_t k = 0; k < plan.keeps.size(); ++k)
    if (!paired[k]) unpaired.push_back(std::move(plan.keeps[k]));
  util::background::drop(std::move(unpaired));
}

// Points the paired atoms of the steps (the first of them at at) to copies
// of their before atoms, made into copies. The characters of one run share
// one lineage record, and each character of a story one element: while the
// before atoms keep to one lineage record, status and mark, one holding
// neither extras nor a pair, alike in content to one copied since then,
// shares its copy, found in a small direct-mapped table. Any other atom has
// a copy of its own.
void pair_steps_with_copies(ComparisonUnitAtom* at, std::span<const FlatStep> steps,
                            std::vector<ComparisonUnitAtom>& copies) {
  std::size_t paired = 0;
  for (const auto& step : steps)
    if (step.paired) paired += step.count;
  // Each atom makes at most one copy: the copies never move once made.
  copies.reserve(paired);
  // A turn lasts while the before atoms keep to one lineage record, status
  // and mark; a slot names its turn and content, so a new turn leaves every
  // slot stale.
  struct Slot {
    std::uint64_t key = 0;
    const ComparisonUnitAtom* copy = nullptr;
  };
  constexpr std::size_t SLOTS = 64;
  std::array<Slot, SLOTS> slots{};
  const ComparisonUnitAtom* last = nullptr;  // the first atom of the turn
  std::uint64_t turn = 0;
  for (const auto& step : steps) {
    ComparisonUnitAtom* const stop = at + step.count;
    if (!step.paired) {
      at = stop;
      continue;
    }
    for (const ComparisonUnitAtom* before = step.paired; at != stop; ++at, ++before) {
      const ComparisonUnitAtom* copy;
      if (before->has_extras() || before->paired()) [[unlikely]] {
        copy = &copies.emplace_back(*before);
      } else {
        if (!last || !(before->lineage == last->lineage) || before->status != last->status ||
            before->predeleted != last->predeleted) {
          last = before;
          ++turn;
        }
        const std::uint32_t content = before->content.index;
        const std::uint64_t key = turn << 32 | content;
        Slot& slot = slots[content & (SLOTS - 1)];
        if (slot.key == key) {
          copy = slot.copy;
        } else {
          copy = &copies.emplace_back(before->content, before->status, before->predeleted, before->lineage);
          slot = Slot{key, copy};
        }
      }
      at->set_paired(copy);
    }
  }
}

// Paired atoms from which their copies are made in two runs at once, where
// two cores are usable.
constexpr std::size_t PAIRS_WORTH_A_THREAD = std::size_t{1} << 16;

// Points the flattening's paired atoms to copies of their before atoms,
// which it keeps, so that the stories' atom lists may go. A long list's
// steps are paired in two runs of about as many paired atoms each, at
// once: each atom's copy holds all its before atom holds whichever run
// makes it, and only whether two alike atoms share one differs.
void pair_with_copies(FlatAtoms& flat, const FlatPlan& plan) {
  const std::span<const FlatStep> steps(plan.steps);
  std::size_t paired = 0;
  for (const auto& step : steps)
    if (step.paired) paired += step.count;
  // The step that starts the second run, and the atoms before it.
  std::size_t split = 0, offset = 0;
  for (std::size_t seen = 0; split < steps.size() && seen < paired / 2; ++split) {
    if (steps[split].paired) seen += steps[split].count;
    offset += steps[split].count;
  }
  ComparisonUnitAtom* const atoms = flat.atoms.data();
  util::parallel::both_if(
      paired >= PAIRS_WORTH_A_THREAD && split < steps.size(),
      [&] { pair_steps_with_copies(atoms, steps.first(split), flat.partners); },
      [&] { pair_steps_with_copies(atoms + offset, steps.subspan(split), flat.later_partners); });
}

FlatAtoms flatten_and_pair(FlatPlan& plan, bool lists_given_up) {
  FlatAtoms flat = flatten_planned(plan);
  // The atoms of the modified document are copied: its list goes before
  // the copies of the paired ones are made.
  if (lists_given_up) drop_unpaired_lists(plan);
  pair_with_copies(flat, plan);
  return flat;
}

}  // namespace

FlatAtoms flatten_to_comparison_unit_atom_list(const Dom& dom, const std::vector<CorrelatedSequence>& sequences) {
  FlatPlan plan = plan_flattening(dom, sequences);
  return flatten_and_pair(plan, false);
}

// How many atoms a flattening takes before the heap is trimmed.
constexpr std::size_t TRIM_FROM_ATOMS = std::size_t{1} << 16;

FlatAtoms flatten_to_comparison_unit_atom_list(const Dom& dom, std::vector<CorrelatedSequence>&& sequences) {
  // The units go before the list is made; the plan keeps their atom lists.
  std::vector<CorrelatedSequence> given(std::move(sequences));
  FlatPlan plan = plan_flattening(dom, given);
  std::vector<CorrelatedSequence>().swap(given);
  if (plan.atoms < TRIM_FROM_ATOMS) return flatten_and_pair(plan, true);
#if defined(__GLIBC__)
  // The units were many small blocks: the pages they held go back to the
  // system, or the list would come on top of them. A small comparison (a
  // text box's, nested in a story) frees too little to matter, and each
  // trim hands back free pages of the whole heap that are soon faulted in
  // again.
  malloc_trim(0);
#endif
  FlatAtoms flat = flatten_and_pair(plan, true);
  // The plan holds the last references to the original's atom lists: they
  // are freed on another thread.
  util::background::drop(std::move(plan));
  return flat;
}
namespace {

// Whether a paired atom and its partner are text atoms whose characters
// differ. Only w:t and w:instrText atoms are read: the other kinds hash
// what their text does not tell apart. The atoms of one story share one element per
// character, so what an element holds is read once and remembered by its
// id; where only spaces are folded, a partner is read only for an atom that
// holds a space of either kind.
class OtherText {
 public:
  OtherText(const Dom& dom, bool spaces_only)
      : dom_(dom), t_(W::t()), instr_(W::instr_text()), spaces_only_(spaces_only) {}
  [[gnu::always_inline]] bool operator()(const ComparisonUnitAtom& atom) {
    if (atom.status != CorrelationStatus::Equal) return false;
    const ComparisonUnitAtom* pair = atom.paired();
    if (!pair) return false;
    const Kind mine = kind(atom.content);
    if (mine == Kind::NotText || (spaces_only_ && mine == Kind::Plain)) return false;
    const Kind theirs = kind(pair->content);
    if (theirs == Kind::NotText) return false;
    if (mine == Kind::Instruction || theirs == Kind::Instruction)
      return mine == theirs && texts_differ(atom.content, pair->content);
    if (is_space(mine) && is_space(theirs)) return mine != theirs;
    return texts_differ(atom.content, pair->content);
  }

 private:
  // What a text element holds: a space alone, a no-break space alone, text
  // with neither, or anything else; or a field instruction, one atom for
  // its whole element, whose hash folds its spaces as text's does.
  enum class Kind : std::uint8_t { NotText, Plain, Space, NoBreak, Mixed, Instruction };
  static bool is_space(Kind k) { return k == Kind::Space || k == Kind::NoBreak; }

  [[gnu::always_inline]] Kind kind(NodeId content) {
    Seen& seen = seen_[content.index % SEEN];
    if (seen.id != content.index) seen = Seen{content.index, read(content)};
    return seen.kind;
  }
  [[gnu::noinline]] Kind read(NodeId content) const {
    const xmllinq::NodeData& d = dom_.node(content);
    const XName* record = d.name_record();
    if (!record) return Kind::NotText;
    if (!record->eq(t_)) return record->eq(instr_) ? Kind::Instruction : Kind::NotText;
    const std::optional<std::string_view> text = only_text(d);
    if (!text) return Kind::Mixed;
    if (*text == " ") return Kind::Space;
    if (*text == "\xC2\xA0") return Kind::NoBreak;
    // A space's first byte, or a no-break space's (U+00A0 is C2 A0).
    return text->find_first_of(" \xC2") == std::string_view::npos ? Kind::Plain : Kind::Mixed;
  }
  [[gnu::noinline]] bool texts_differ(NodeId a, NodeId b) const {
    const std::optional<std::string_view> x = only_text(dom_.node(a));
    const std::optional<std::string_view> y = only_text(dom_.node(b));
    if (x && y) return *x != *y;
    return dom_.value(a) != dom_.value(b);
  }
  // The text of an element whose one child is text, read in place.
  std::optional<std::string_view> only_text(const xmllinq::NodeData& content) const {
    const auto kids = content.children();
    if (kids.size() != 1) return std::nullopt;
    const xmllinq::NodeData& child = dom_.node(kids[0]);
    if (!child.is_text()) return std::nullopt;
    return child.text();
  }

  struct Seen {
    std::uint32_t id = UINT32_MAX;
    Kind kind = Kind::NotText;
  };
  static constexpr std::size_t SEEN = 256;
  const Dom& dom_;
  const XName t_;
  const XName instr_;
  const bool spaces_only_;
  std::array<Seen, SEEN> seen_{};
};

// Moves count atoms from from to to, as bytes: an atom holds no pointer to
// itself, and its lineage and extras are held by pointer, so the bytes at
// to are the atom and those left at from are stale, to be written over
// without being destroyed.
void relocate_atoms(ComparisonUnitAtom* to, ComparisonUnitAtom* from, std::size_t count) noexcept {
  static_assert(sizeof(ComparisonUnitAtom) == 24, "relocate_atoms knows every field of an atom");
  if (count) std::memmove(static_cast<void*>(to), static_cast<const void*>(from), count * sizeof *from);
}

// Atoms of a list from which the reasons of their picks are read on two
// threads where two cores are usable.
constexpr std::size_t ATOMS_WORTH_A_THREAD = std::size_t{1} << 16;

// The reason (a number from 0) the picks make_picks() makes give each atom:
// a long list is read in two halves at once, each by picks of its own (an
// atom's reason is the same whatever picks read before it).
template <class MakePicks>
std::vector<std::uint8_t> read_reasons(const std::vector<ComparisonUnitAtom>& atoms, MakePicks& make_picks) {
  std::vector<std::uint8_t> reasons(atoms.size());
  const auto read = [&](std::size_t from, std::size_t to) {
    auto picks = make_picks();
    for (std::size_t i = from; i < to; ++i) reasons[i] = static_cast<std::uint8_t>(picks(atoms[i]));
  };
  const std::size_t half = atoms.size() / 2;
  util::parallel::both_if(atoms.size() >= ATOMS_WORTH_A_THREAD, [&] { read(0, half); },
                          [&] { read(half, atoms.size()); });
  return reasons;
}

// Writes each stretch of atoms that the picks make_picks() makes pick out
// for one reason (a number other than 0) as their partners deleted, then
// the atoms inserted; whether there was one. Neighbouring stretches picked
// for two reasons are written apart, as two splits made one after the
// other would write them. The stretches are found before anything is
// moved; the list is widened where it stands when it has the room (a
// flattening leaves some), else written once at its final size.
template <class MakePicks>
bool split_stretches(std::vector<ComparisonUnitAtom>& atoms, MakePicks&& make_picks) {
  const std::size_t count = atoms.size();
  const std::vector<std::uint8_t> reasons = read_reasons(atoms, make_picks);
  std::vector<std::pair<std::size_t, std::size_t>> stretches;
  std::size_t split = 0;
  for (std::size_t i = 0; i < count;) {
    const unsigned reason = reasons[i];
    if (!reason) {
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    unsigned next = 0;
    while (end < count && (next = reasons[end]) == reason) ++end;
    stretches.emplace_back(i, end);
    split += end - i;
    i = end;
    // The atom that ended the stretch, read already.
    if (i < count && !next) ++i;
  }
  if (stretches.empty()) return false;
  if (atoms.capacity() - count >= split) {
    // The partners' copies are made first, so that nothing that may fail
    // comes between the moves below.
    std::vector<ComparisonUnitAtom> deleted;
    deleted.reserve(split);
    for (const auto& [begin, end] : stretches)
      for (std::size_t k = begin; k < end; ++k) deleted.emplace_back(*atoms[k].paired()).status = CorrelationStatus::Deleted;
    // The new atoms own nothing: each slot is written over as bytes below.
    // From the last stretch back, each stretch and the atoms after it move
    // up by the partners written before them.
    atoms.resize(count + split);
    ComparisonUnitAtom* const data = atoms.data();
    std::size_t shift = split;
    std::size_t tail = count;  // where the atoms moved so far begin
    for (auto s = stretches.rbegin(); s != stretches.rend(); ++s) {
      const auto [begin, end] = *s;
      const std::size_t length = end - begin;
      relocate_atoms(data + end + shift, data + end, tail - end);
      relocate_atoms(data + begin + shift, data + begin, length);
      for (std::size_t k = begin + shift; k < end + shift; ++k) {
        data[k].status = CorrelationStatus::Inserted;
        data[k].set_paired(nullptr);
      }
      shift -= length;
      relocate_atoms(data + begin + shift, deleted.data() + shift, length);
      tail = begin;
    }
    // The copies moved out: what is left of them owns nothing.
    std::memset(static_cast<void*>(deleted.data()), 0, split * sizeof(ComparisonUnitAtom));
    return true;
  }
  std::vector<ComparisonUnitAtom> out;
  out.reserve(count + split);
  std::size_t next = 0;
  for (const auto& [begin, end] : stretches) {
    out.insert(out.end(), std::make_move_iterator(atoms.begin() + static_cast<std::ptrdiff_t>(next)),
               std::make_move_iterator(atoms.begin() + static_cast<std::ptrdiff_t>(begin)));
    for (std::size_t k = begin; k < end; ++k) out.emplace_back(*atoms[k].paired()).status = CorrelationStatus::Deleted;
    for (std::size_t k = begin; k < end; ++k) {
      atoms[k].status = CorrelationStatus::Inserted;
      atoms[k].set_paired(nullptr);
      out.push_back(std::move(atoms[k]));
    }
    next = end;
  }
  out.insert(out.end(), std::make_move_iterator(atoms.begin() + static_cast<std::ptrdiff_t>(next)),
             std::make_move_iterator(atoms.end()));
  atoms = std::move(out);
  return true;
}

// Whether the links around a paired atom and around its partner lead to
// other places (a link on one side only, or to another target). One
// reader a side: the atoms of a run share their chain, and each reader
// remembers the last one it read; the lineage records of the last pair and
// its answer are kept too, as the atoms of a run share one record, and so
// do their partners.
class OtherLinks {
 public:
  explicit OtherLinks(const Dom& dom) : modified_(dom), original_(dom) {}
  // Whether the tree ever held a link: without one no atom is in a link.
  bool any() const noexcept { return modified_.any(); }
  bool operator()(const ComparisonUnitAtom& atom) {
    if (atom.status != CorrelationStatus::Equal) return false;
    const ComparisonUnitAtom* pair = atom.paired();
    if (!pair) return false;
    const atoms::Lineage* const mine = atom.lineage.get();
    const atoms::Lineage* const theirs = pair->lineage.get();
    if (answered_ && mine == last_mine_ && theirs == last_theirs_) return last_answer_;
    // Most atoms stand in no link on either side.
    const atoms::AtomHash* here = modified_.of(atom);
    const atoms::AtomHash* there = original_.of(*pair);
    last_mine_ = mine;
    last_theirs_ = theirs;
    answered_ = true;
    last_answer_ = !here || !there ? here != there : !(*here == *there);
    return last_answer_;
  }

 private:
  atomize::LinkReadings modified_;
  atomize::LinkReadings original_;
  const atoms::Lineage* last_mine_ = nullptr;
  const atoms::Lineage* last_theirs_ = nullptr;
  bool last_answer_ = false;
  bool answered_ = false;
};

// The picks of one reason, 1, where test says yes.
template <class Test>
struct PickWhere {
  Test test;
  unsigned operator()(const ComparisonUnitAtom& atom) { return test(atom) ? 1u : 0u; }
};

// The picks of the text split and of the link split together: an atom the
// text split takes leaves its pair, and the link split passes it over.
struct PickTextOrLinks {
  OtherText text;
  OtherLinks links;
  unsigned operator()(const ComparisonUnitAtom& atom) {
    if (text(atom)) return 1;
    return links(atom) ? 2 : 0;
  }
};

// Whether the settings fold what paired atoms' text may differ in.
bool folds_text(const DuzAzizazuvSettings& settings) {
  // Without folding, paired atoms hash their whole text and read alike.
  return settings.conflate_spaces || settings.case_insensitive;
}

}  // namespace

bool split_pairs_of_other_text(const Dom& dom, std::vector<ComparisonUnitAtom>& atoms,
                               const DuzAzizazuvSettings& settings) {
  if (!folds_text(settings)) return false;
  const bool spaces_only = !settings.case_insensitive;
  return split_stretches(atoms, [&] { return PickWhere<OtherText>{OtherText(dom, spaces_only)}; });
}

bool split_pairs_in_other_links(const Dom& dom, std::vector<ComparisonUnitAtom>& atoms) {
  if (!OtherLinks(dom).any()) return false;
  return split_stretches(atoms, [&] { return PickWhere<OtherLinks>{OtherLinks(dom)}; });
}

bool split_pairs_of_other_text_or_links(const Dom& dom, std::vector<ComparisonUnitAtom>& atoms,
                                        const DuzAzizazuvSettings& settings) {
  const bool text = folds_text(settings);
  const bool links = OtherLinks(dom).any();
  if (!text && !links) return false;
  if (!links) return split_pairs_of_other_text(dom, atoms, settings);
  if (!text) return split_pairs_in_other_links(dom, atoms);
  const bool spaces_only = !settings.case_insensitive;
  return split_stretches(atoms, [&] { return PickTextOrLinks{OtherText(dom, spaces_only), OtherLinks(dom)}; });
}

}  // namespace comparer::produce
