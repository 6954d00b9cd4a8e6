/*
 * These Google Test cases pin down how comparison atoms and the words and groups built from them
 * behave: digests, tree walks, copying and shared storage. Three small builders turn plain ids
 * into atoms, words and groups, so a test can write a tree as nested calls. Each id becomes an
 * atom's content index, which lets an expected visit order be written as a list of numbers. The
 * later cases check ownership, meaning which records copies share, when a setter splits them, and
 * when the last holder frees them. Each test builds its own data, so the tests can run in any
 * order.
 */
#include "comparer/input/atoms.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace comparer;
using namespace comparer::atoms;

// Every atom gets a freshly built one-node ancestor chain, so atoms made here differ only in their
// content index.
ComparisonUnitAtom atom(std::uint32_t id) {
  ComparisonUnitAtom a;
  a.content = xmllinq::NodeId{id};
  a.set_ancestors(AncestorList(std::vector<xmllinq::NodeId>{xmllinq::NodeId{0}}));
  return a;
}

// An empty id list gives a word without atoms, which the walk tests use as a place with nothing to
// visit.
ComparisonUnit word(std::vector<std::uint32_t> ids) {
  std::vector<ComparisonUnitAtom> atoms;
  for (auto id : ids) atoms.push_back(atom(id));
  ComparisonUnitWord w;
  w.atoms = comparer::atoms::WordAtoms(std::move(atoms));
  return ComparisonUnit{std::move(w)};
}

// Units are taken by value and moved in, so a caller passes a named vector with std::move and must
// not read it afterwards. The stored descendant_count is not set here.
ComparisonUnit group(std::vector<ComparisonUnit> units) {
  ComparisonUnitGroup g;
  g.contents = std::move(units);
  return ComparisonUnit{std::move(g)};
}

// The collected pointers refer to atoms inside the unit. Copying out the indexes gives a result
// that stays valid after the unit is gone.
std::vector<std::uint32_t> ids_of(const ComparisonUnit& u) {
  std::vector<const ComparisonUnitAtom*> out;
  u.collect_atoms(out);
  std::vector<std::uint32_t> ids;
  for (auto* a : out) ids.push_back(a->content.index);
  return ids;
}

TEST(ComparerAtoms, EnumValuesAndNamesAreFixed) {
  // Both the numbers and the names are fixed, so reordering the enumerators or inserting one ahead
  // of these makes the test fail.
  EXPECT_EQ(static_cast<int>(CorrelationStatus::Nil), 0);
  EXPECT_EQ(static_cast<int>(CorrelationStatus::Equal), 5);
  EXPECT_EQ(static_cast<int>(CorrelationStatus::FormatChanged), 9);
  EXPECT_EQ(to_string(CorrelationStatus::MovedDestination), "MovedDestination");
  EXPECT_EQ(static_cast<int>(ComparisonUnitGroupType::Textbox), 4);
  EXPECT_EQ(to_string(ComparisonUnitGroupType::Row), "Row");
  // Element names follow the WordprocessingML vocabulary rather than the enumerator names, so a
  // text box maps to its content element.
  EXPECT_EQ(element_local_name(ComparisonUnitGroupType::Table), "tbl");
  EXPECT_EQ(element_local_name(ComparisonUnitGroupType::Textbox), "txbxContent");
}

TEST(ComparerAtoms, HexAndFnvDigests) {
  EXPECT_EQ(AtomHash{}.to_hex_string(), std::string(40, '0'));
  AtomHash h;
  // Setting the first and last of the twenty bytes checks byte order and the leading zero of 0f: 2
  // + 36 + 2 digits make 40.
  h.bytes[0] = 0x0f;
  h.bytes[19] = 0xff;
  EXPECT_EQ(h.to_hex_string(), "0f" + std::string(36, '0') + "ff");
  // This is the widely published SHA-1 digest of "abc".
  EXPECT_EQ(AtomHash::of("abc").to_hex_string(), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
  // C++ has no 128-bit literal, so the constant is joined from two 64-bit halves, the high one
  // shifted up by 64.
  const unsigned __int128 a128 =
      (static_cast<unsigned __int128>(0xd228cb696f1a8cafULL) << 64) | 0x78912b704e4a8964ULL;
  EXPECT_TRUE(fnv1a128("a") == a128);
  ComparisonUnitWord w;
  w.set_hash("a");
  EXPECT_EQ(w.hash_fnv64(), 0xaf63dc4c8601ec8cULL);
  // A group's digests are those of its hash text, for texts of every kind
  // of byte and of lengths past the point where the 128-bit state's high
  // half takes carries.
  std::string all_bytes;
  // The counter is an int because an unsigned char could never reach 256 and the loop would not
  // end.
  for (int b = 0; b < 256; ++b) all_bytes += static_cast<char>(b);
  // The explicit length 4 keeps the zero byte and the z after it; built from the bare literal, the
  // string would stop after two bytes. All six texts differ in length, so the size printed on a
  // failure tells which one broke.
  for (const std::string& text : {std::string(), std::string("a"), std::string("0123456789abcdef0123456789abcdef01234567"),
                                  std::string("\xff\x80\x00z", 4), all_bytes, std::string(1000, '\xfe')}) {
    ComparisonUnitGroup g;
    g.set_hash(text);
    EXPECT_EQ(g.hash, text);
    EXPECT_EQ(g.hash_fnv64, fnv1a64(text)) << text.size();
    EXPECT_TRUE(g.hash_fnv128 == fnv1a128(text)) << text.size();
  }
}

TEST(ComparerAtoms, WalkersOverNestedGroups) {
  // group[ word(1,2), group[ word(), group[] ], group[ word(3) ], word() ]
  std::vector<ComparisonUnit> inner;
  inner.push_back(word({}));
  inner.push_back(group({}));
  std::vector<ComparisonUnit> last;
  last.push_back(word({3}));
  std::vector<ComparisonUnit> top;
  top.push_back(word({1, 2}));
  top.push_back(group(std::move(inner)));
  top.push_back(group(std::move(last)));
  top.push_back(word({}));
  ComparisonUnit u = group(std::move(top));

  EXPECT_EQ(ids_of(u), (std::vector<std::uint32_t>{1, 2, 3}));
  // ASSERT rather than EXPECT ends the test here on null, before the next line dereferences the
  // pointer.
  ASSERT_NE(u.first_atom(), nullptr);
  EXPECT_EQ(u.first_atom()->content.index, 1u);
  ASSERT_NE(u.last_atom(), nullptr);
  // The last child of the root is an empty word, so the search has to back out of it and find atom
  // 3 inside the group before it.
  EXPECT_EQ(u.last_atom()->content.index, 3u);
  // The count runs before the stored descendant_count fields are read, since the group builder
  // leaves them unset. The root then holds 3, and both the group of empty units and the empty
  // group inside it hold 0.
  EXPECT_EQ(u.descendant_content_atoms_count(), 3u);
  EXPECT_EQ(u.group().descendant_count, 3u);
  EXPECT_EQ(u.group().contents[1].group().descendant_count, 0u);
  EXPECT_EQ(u.group().contents[1].group().contents[1].group().descendant_count, 0u);

  ComparisonUnit empty_word = word({});
  EXPECT_EQ(empty_word.first_atom(), nullptr);
  EXPECT_EQ(empty_word.last_atom(), nullptr);
  EXPECT_EQ(empty_word.descendant_content_atoms_count(), 0u);
  ComparisonUnit empty_group = group({});
  EXPECT_EQ(empty_group.first_atom(), nullptr);
  EXPECT_EQ(empty_group.descendant_content_atoms_count(), 0u);
  EXPECT_EQ(empty_group.group().descendant_count, 0u);
}

// Collecting appends every atom in document order, as the visitor meets
// them, into a list that already holds others: over nested trees of a
// fixed pseudo-random shape, before and after the groups are counted, and
// with a count that no longer holds.
TEST(ComparerAtoms, CollectAppendsInVisitOrder) {
  std::uint32_t state = 12345;
  // A linear congruential generator whose unsigned arithmetic wraps at 32 bits, so every run
  // builds the same trees. The result lies in 0 to below - 1, and below must not be zero. The
  // first draw makes state 3554416254, whose upper half is 54236, so next(4) gives 0 and the first
  // level gets one group. Adding, removing or reordering draws changes every later tree.
  auto next = [&](std::uint32_t below) {
    state = state * 1103515245u + 12345u;
    return (state >> 16) % below;
  };
  // Ids run on across all rounds and start at 1, leaving 0 to the atom that is placed in the list
  // beforehand.
  std::uint32_t id = 1;
  // Trees are built level by level from the leaves, so no recursion.
  auto tree = [&] {
    std::vector<ComparisonUnit> level;
    for (int depth = 0; depth < 4; ++depth) {
      std::vector<ComparisonUnit> up;
      const std::uint32_t groups = 1 + next(4);
      for (std::uint32_t g = 0; g < groups; ++g) {
        std::vector<ComparisonUnit> contents;
        for (std::uint32_t k = next(4); k > 0; --k) {
          std::vector<std::uint32_t> ids;
          for (std::uint32_t n = next(4); n > 0; --n) ids.push_back(id++);
          contents.push_back(word(ids));
        }
        // About half the time a group adopts the last unit of the level below. The + 1 allows
        // insertion after the last word, and also keeps the divisor in next above zero when the
        // group has no words.
        if (!level.empty() && next(2) == 0) {
          contents.insert(contents.begin() + next(static_cast<std::uint32_t>(contents.size()) + 1),
                          std::move(level.back()));
          level.pop_back();
        }
        up.push_back(group(std::move(contents)));
      }
      // Units that no group adopted rise unchanged, so no atoms are lost and leaves end up at
      // different depths.
      for (auto& rest : level) up.push_back(std::move(rest));
      level = std::move(up);
    }
    // The final wrap makes the root a group in every case, which the later u.group() call relies
    // on.
    return group(std::move(level));
  };
  std::size_t total = 0;
  for (int round = 0; round < 40; ++round) {
    ComparisonUnit u = tree();
    std::vector<const ComparisonUnitAtom*> expected;
    const ComparisonUnitAtom before = atom(0);
    // One foreign pointer sits at the front of both lists, so a collect that cleared its output
    // instead of appending would be caught.
    expected.push_back(&before);
    // The visitor supplies the reference order. Addresses are recorded, so a match means the very
    // same atoms, and the tree must stay in place while they are compared.
    u.try_for_each_atom([&](const ComparisonUnitAtom& a) {
      expected.push_back(&a);
      return Visit::Continue;
    });
    for (int pass = 0; pass < 3; ++pass) {
      if (pass == 1) {
        EXPECT_EQ(u.descendant_content_atoms_count(), expected.size() - 1);
      }
      // Odd rounds store 0 and even rounds store too much: with 10 atoms, expected holds 11
      // entries and the count becomes 33. Collecting must give the same list either way, so the
      // stored count can be no more than a hint.
      if (pass == 2) u.group().descendant_count = round % 2 ? 0 : expected.size() * 3;
      std::vector<const ComparisonUnitAtom*> out{&before};
      u.collect_atoms(out);
      EXPECT_EQ(out, expected) << round << " " << pass;
    }
    std::vector<const ComparisonUnitAtom*> twice;
    u.collect_atoms(twice);
    u.collect_atoms(twice);
    EXPECT_EQ(twice.size(), 2 * (expected.size() - 1));
    total += expected.size() - 1;
  }
  EXPECT_GT(total, 400u);  // the trees hold atoms enough to tell orders apart
}

// The first and last atoms and the visit order hold however deep the atoms
// lie: around the depth the walks keep in place and beyond it, with empty
// groups and words on either side of every level to walk back out of.
TEST(ComparerAtoms, WalkersReachAtomsAtEveryDepth) {
  for (const int depth : {1, 15, 16, 17, 40}) {
    SCOPED_TRACE(depth);
    ComparisonUnit inner = word({7, 8});
    // Each turn wraps the previous unit between empty siblings. The moved-from inner is assigned
    // again at the end of the turn, before anything reads it.
    for (int d = 0; d < depth; ++d) {
      std::vector<ComparisonUnit> contents;
      contents.push_back(group({}));
      contents.push_back(word({}));
      contents.push_back(std::move(inner));
      std::vector<ComparisonUnit> empty_inside;
      empty_inside.push_back(group({}));
      contents.push_back(group(std::move(empty_inside)));
      inner = group(std::move(contents));
    }
    ASSERT_NE(inner.first_atom(), nullptr);
    EXPECT_EQ(inner.first_atom()->content.index, 7u);
    ASSERT_NE(inner.last_atom(), nullptr);
    EXPECT_EQ(inner.last_atom()->content.index, 8u);
    std::vector<ComparisonUnit> top;
    top.push_back(std::move(inner));
    // With a sibling after the deep branch, the last atom is now found near the root while the
    // first still lies at the bottom.
    top.push_back(word({9}));
    const ComparisonUnit u = group(std::move(top));
    EXPECT_EQ(u.first_atom()->content.index, 7u);
    EXPECT_EQ(u.last_atom()->content.index, 9u);
    std::vector<std::uint32_t> seen;
    EXPECT_TRUE(u.try_for_each_atom([&](const ComparisonUnitAtom& a) {
      seen.push_back(a.content.index);
      return Visit::Continue;
    }));
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{7, 8, 9}));
  }
}

TEST(ComparerAtoms, TryForEachStopsThroughAllLevels) {
  std::vector<ComparisonUnit> inner;
  inner.push_back(word({2, 3}));
  std::vector<ComparisonUnit> top;
  top.push_back(group(std::move(inner)));
  top.push_back(word({4}));
  ComparisonUnit u = group(std::move(top));
  std::vector<std::uint32_t> seen;
  // Stop is returned at atom 2, two groups down. It must end the outer walk as well, so neither 3
  // in the same word nor 4 in the next unit is seen.
  const bool finished = u.try_for_each_atom([&](const ComparisonUnitAtom& a) {
    seen.push_back(a.content.index);
    return Visit::Stop;
  });
  EXPECT_FALSE(finished);
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{2}));
  seen.clear();
  EXPECT_TRUE(u.try_for_each_atom([&](const ComparisonUnitAtom& a) {
    seen.push_back(a.content.index);
    return Visit::Continue;
  }));
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{2, 3, 4}));
  // With no atoms the visitor is never called, so its Stop has no effect and the walk counts as
  // finished.
  EXPECT_TRUE(group({}).try_for_each_atom([](const ComparisonUnitAtom&) { return Visit::Stop; }));
}

TEST(ComparerAtoms, CopySharesAncestorsAndCopiesMoveName) {
  ComparisonUnitAtom a = atom(1);
  a.set_move_name("move1");
  ComparisonUnitAtom b = a;
  b.set_move_name("move2");
  EXPECT_EQ(*a.move_name(), "move1");
  // The rarely set fields live out of line, each kept when the other is
  // cleared.
  b.set_format_change(FormatChangeInfo{{"bold"}, std::nullopt, std::nullopt, std::nullopt});
  // The copy is taken while both values are set, so clearing the format change on b must leave the
  // one in c intact.
  ComparisonUnitAtom c = b;
  b.clear_format_change();
  EXPECT_EQ(b.format_change(), nullptr);
  EXPECT_EQ(*b.move_name(), "move2");
  ASSERT_NE(c.format_change(), nullptr);
  EXPECT_EQ(c.format_change()->changed_properties, std::vector<std::string>{"bold"});
  EXPECT_EQ(a.format_change(), nullptr);
  // Comparing raw pointers shows that the copy shares one ancestor record instead of holding an
  // equal duplicate.
  EXPECT_EQ(a.ancestors().get(), b.ancestors().get());
  // The missing side is nullopt, which is distinct from the empty list given for the other side.
  CorrelatedSequence del{std::vector<ComparisonUnit>{}, std::nullopt, CorrelationStatus::Deleted};
  EXPECT_FALSE(del.after.has_value());
}

// The paired atom and the rarely set values share one word: the pair must
// read the same whichever of them come and go, through copies, moves and
// assignments, and the values must go with the last of them.
TEST(ComparerAtoms, PairedAtomHoldsThroughExtrasComingAndGoing) {
  // set_paired takes plain pointers, so these atoms must outlive every atom paired with them. The
  // third is held through a shared pointer instead.
  const ComparisonUnitAtom first = atom(10), second = atom(20);
  auto own = std::make_shared<const ComparisonUnitAtom>(atom(30));
  // Steps act on the same atom one after another, so each row states what holds after all rows up
  // to it. The action is a plain function pointer, which only lambdas without captures convert to;
  // that is why the partners are passed as arguments.
  struct Step {
    const char* what;
    void (*act)(ComparisonUnitAtom&, const ComparisonUnitAtom*, const ComparisonUnitAtom*, const SharedAtom&);
    int pair;  // 0 none, 1 first, 2 second, 3 own
    bool extras;
  };
  // Clearing the format change drops the only extra value, so extras turn false while pair 2
  // stays. Unpairing later leaves extras true, because the revision element is still set.
  const Step steps[] = {
      {"pair", [](auto& a, auto* f, auto*, auto&) { a.set_paired(f); }, 1, false},
      {"format", [](auto& a, auto*, auto*, auto&) { a.set_format_change(FormatChangeInfo{{"bold"}, {}, {}, {}}); },
       1, true},
      {"repair", [](auto& a, auto*, auto* s, auto&) { a.set_paired(s); }, 2, true},
      {"unformat", [](auto& a, auto*, auto*, auto&) { a.clear_format_change(); }, 2, false},
      {"revision", [](auto& a, auto*, auto*, auto&) { a.set_revision_element(xmllinq::NodeId{7}); }, 2, true},
      {"unpair", [](auto& a, auto*, auto*, auto&) { a.set_paired(nullptr); }, 0, true},
      {"own", [](auto& a, auto*, auto*, auto& o) { a.set_own_pair(o); }, 3, true},
      {"group", [](auto& a, auto*, auto*, auto&) { a.set_move_group(4); }, 3, true},
  };
  ComparisonUnitAtom a = atom(1);
  EXPECT_EQ(a.paired(), nullptr);
  EXPECT_FALSE(a.has_extras());
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act(a, &first, &second, own);
    const ComparisonUnitAtom* want[] = {nullptr, &first, &second, own.get()};
    ComparisonUnitAtom copy = a;
    ComparisonUnitAtom assigned = atom(2);
    // The target starts with a move name of its own, which the assignment must discard; the null
    // move_name check below covers this.
    assigned.set_move_name("gone");
    assigned = copy;
    ComparisonUnitAtom moved = std::move(copy);
    for (const ComparisonUnitAtom* b : {&a, &assigned, &moved}) {
      EXPECT_EQ(b->paired(), want[step.pair]);
      EXPECT_EQ(b->paired_content(), want[step.pair] ? Compact<xmllinq::NodeId>(want[step.pair]->content)
                                                      : Compact<xmllinq::NodeId>());
      EXPECT_EQ(b->has_extras(), step.extras);
      EXPECT_EQ(b->move_name(), nullptr);
      EXPECT_EQ(b->content, a.content);
      EXPECT_EQ(b->lineage, a.lineage);
    }
    EXPECT_EQ(a.revision_element(), assigned.revision_element());
    EXPECT_EQ(a.move_group(), moved.move_group());
  }
  // Both values survive to the end, although the revision element was set before the pair was
  // cleared and replaced.
  EXPECT_EQ(a.revision_element(), xmllinq::NodeId{7});
  EXPECT_EQ(a.move_group(), 4u);
}

TEST(ComparerAtoms, LineageSetsOneHalfAndKeepsTheOther) {
  const AncestorList chain(std::vector<xmllinq::NodeId>{xmllinq::NodeId{4}, xmllinq::NodeId{5}});
  const UnidList unids(std::vector<std::string_view>{"a", "b"});
  ComparisonUnitAtom a;
  // Nothing set reads as empty halves and holds no record.
  EXPECT_FALSE(a.ancestors());
  EXPECT_FALSE(a.ancestor_unids());
  a.set_ancestors(chain);
  EXPECT_EQ(a.ancestors(), chain);
  EXPECT_FALSE(a.ancestor_unids());
  // A copy shares the record; setting one half of the copy keeps the other
  // and leaves the first atom as it was.
  ComparisonUnitAtom b = a;
  EXPECT_EQ(b.lineage, a.lineage);
  b.set_ancestor_unids(unids);
  EXPECT_EQ(b.ancestors(), chain);
  EXPECT_EQ(b.ancestor_unids(), unids);
  EXPECT_FALSE(a.ancestor_unids());
  b.set_ancestors(AncestorList());
  EXPECT_FALSE(b.ancestors());
  EXPECT_EQ(b.ancestor_unids(), unids);
  // Emptying the second half as well leaves nothing to store, so the atom lets go of its lineage
  // record altogether.
  b.set_ancestor_unids(UnidList());
  EXPECT_FALSE(b.lineage);
}

// Records made in slabs outlive the maker, are read as made wherever their
// neighbours went, and each value is destroyed exactly once, whatever
// thread drops the last copy.
TEST(ComparerAtoms, RecordsMadeInSlabsLiveUntilTheirLastCopyGoes) {
  // Each destructor run adds one to a shared counter, which is atomic because some records die on
  // another thread. The vector of three equal ids gives every record heap memory and contents that
  // can be checked later.
  struct Counted {
    Counted(std::uint32_t id, std::atomic<int>& gone) : ids(3, xmllinq::NodeId{id}), gone(&gone) {}
    ~Counted() { gone->fetch_add(1); }
    std::vector<xmllinq::NodeId> ids;
    std::atomic<int>* gone;
  };
  // Enough records for several slabs.
  constexpr std::uint32_t COUNT = 20000;
  std::atomic<int> gone{0};
  std::vector<Shared<Counted>> kept, dropped_here, dropped_there;
  {
    RecordSlabs slabs;
    for (std::uint32_t i = 0; i < COUNT; ++i) {
      // The local handle ends with each turn, so afterwards the list entry is the only holder of
      // the record.
      Shared<Counted> made = Shared<Counted>::make_in(slabs, i, gone);
      (i % 3 == 0 ? kept : i % 3 == 1 ? dropped_here : dropped_there).push_back(made);
    }
    // A heap record beside them is freed as before.
    Shared<Counted> heap(std::in_place, COUNT, gone);
  }
  // Only the heap record has died: the block has ended and the slab maker is gone, yet all 20000
  // slab records are still held by the lists.
  EXPECT_EQ(gone.load(), 1);
  dropped_here.clear();
  // Moving the list into the thread makes the last handles drop there. The lambda is mutable so
  // that it may clear its capture, and join ensures the counter is read after that work is done.
  std::thread([list = std::move(dropped_there)]() mutable { list.clear(); }).join();
  // Every third record from 0 is kept, 6667 in all, so 20000 - 6667 slab records plus the heap one
  // give 13334.
  EXPECT_EQ(gone.load(), static_cast<int>(COUNT - kept.size() + 1));
  // Memory the dropped records gave back is taken again without touching
  // the kept ones.
  std::vector<std::vector<std::uint32_t>> filler(2000, std::vector<std::uint32_t>(16, 0xDEADBEEF));
  for (std::size_t k = 0; k < kept.size(); ++k) {
    // Kept records were made at i = 0, 3, 6 and so on, so entry k carries id 3 * k.
    const std::uint32_t id = static_cast<std::uint32_t>(3 * k);
    ASSERT_EQ(kept[k]->ids, std::vector<xmllinq::NodeId>(3, xmllinq::NodeId{id})) << k;
  }
  // One handle outlives the list, so its record, id 19998, stays readable. Of 20001 records made,
  // 20000 are then destroyed.
  const Shared<Counted> copy = kept.back();
  kept.clear();
  EXPECT_EQ(copy->ids.front(), xmllinq::NodeId{3 * ((COUNT - 1) / 3)});
  EXPECT_EQ(gone.load(), static_cast<int>(COUNT));
}

TEST(ComparerAtoms, WordsShareOneListAndCompactFieldsReadAsOptionals) {
  auto list = std::make_shared<const AtomList>(AtomList{atom(1), atom(2), atom(3)});
  // The arguments are a start and a length: the first word covers atoms 1 and 2, the second only
  // atom 3. Because both view the same list, the end of one equals the beginning of the other.
  const WordAtoms first(list, 0, 2), second(list, 2, 1);
  list.reset();  // the words keep the list alive
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first.back().content.index, 2u);
  EXPECT_EQ(second.front().content.index, 3u);
  EXPECT_EQ(first.end(), second.begin());
  // The shared handle points at the atom inside the list, not at a copy of it.
  EXPECT_EQ(first.share(1).get(), &first[1]);
  std::vector<std::uint32_t> backwards;
  for (auto it = first.rbegin(); it != first.rend(); ++it) backwards.push_back(it->content.index);
  EXPECT_EQ(backwards, (std::vector<std::uint32_t>{2, 1}));

  // Index 0 is a real value and must stay distinct from empty, so absence cannot be represented by
  // zero. The same holds for the plain integer below, where only reset empties the field.
  Compact<xmllinq::NodeId> none, some(xmllinq::NodeId{0});
  EXPECT_FALSE(none.has_value());
  EXPECT_TRUE(some.has_value());
  EXPECT_TRUE(some == xmllinq::NodeId{0});
  EXPECT_FALSE(none == xmllinq::NodeId{0});
  EXPECT_EQ(std::optional<xmllinq::NodeId>(none), std::nullopt);
  EXPECT_TRUE(Compact<xmllinq::NodeId>(std::optional<xmllinq::NodeId>(xmllinq::NodeId{7})) == xmllinq::NodeId{7});
  Compact<std::uint32_t> group = 0u;
  EXPECT_EQ(*group, 0u);
  group.reset();
  EXPECT_FALSE(group);

  HashText unset, a("ab"), b("ab");
  EXPECT_EQ(unset.str(), "");
  EXPECT_TRUE(a == b);
  EXPECT_TRUE(a == std::string("ab"));
  EXPECT_FALSE(a == unset);
}

}  // namespace
