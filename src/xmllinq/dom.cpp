#include "xmllinq/dom.h"

#include <algorithm>
#include <cstdint>
#include <array>
#include <cstring>
#include <limits>
#include <new>
#include <ostream>
#include <type_traits>
#include <unordered_map>

#include "util/pages.h"
#include "util/stop.h"

namespace xmllinq {

namespace {

constexpr std::size_t MIN_BLOCK = 16 * 1024;
constexpr std::size_t MAX_BLOCK = 1024 * 1024;
// A tree that has filled this many blocks takes blocks of HUGE_BLOCK, which
// can take huge pages.
constexpr std::size_t HUGE_BLOCKS_FROM = 16;
constexpr std::size_t HUGE_BLOCK = 8 * 1024 * 1024;
// Node chunks come one at a time until a tree has this many, then in runs.
constexpr std::size_t RUNS_FROM_CHUNKS = 8;
constexpr std::uint32_t CHUNKS_PER_RUN = 32;

// An attribute keeps its value's address in 48 bits (see Attr), and values
// live in the arena's blocks: a block past them would give values no
// attribute could hold.
void check_attribute_reach(const util::pages::Block& b) {
  if ((reinterpret_cast<std::uintptr_t>(b.data()) + b.size()) >> 48) [[unlikely]]
    util::stop::fail("the tree's memory lies past the addresses an attribute holds");
}

[[noreturn]] void out_of_range(NodeId id) {
  util::stop::fail("index out of range: " + to_string(id) + " is not a node of this tree");
}

// The same answer as filter.passes(name).
XMLLINQ_HOT bool passes_quickly(const XName* filter, const XName& name) { return !filter || same_name(*filter, name); }

// Appends ids to a list through a pointer, the list grown (doubled) out of
// line and cut to its length at the end: the walks' inner loops stay small.
class Appender {
 public:
  explicit Appender(std::vector<NodeId>& list) : list_(list), at_(list.data()), end_(list.data() + list.size()) {}
  void operator()(NodeId id) {
    if (at_ == end_) [[unlikely]] grow();
    *at_++ = id;
  }
  // Cuts the list to what was appended.
  void finish() { list_.resize(static_cast<std::size_t>(at_ - list_.data())); }

 private:
  [[gnu::noinline]] void grow() {
    const auto used = static_cast<std::size_t>(at_ - list_.data());
    list_.resize(std::max<std::size_t>(16, list_.size() * 2));
    at_ = list_.data() + used;
    end_ = list_.data() + list_.size();
  }
  std::vector<NodeId>& list_;
  NodeId* at_;
  NodeId* end_;
};

// One open level of a walk: the children of that level still to visit.
struct Level {
  const NodeId* next;
  const NodeId* end;
};

// The stack descendant walks share on this thread, so that a walk allocates
// only its result. A walk pushes above the levels in use and pops back to
// them; the vector keeps its length between walks, so a push writes a slot
// and only a push past its end grows it.
struct WalkStack {
  std::vector<Level> levels;
  std::size_t used = 0;
};

WalkStack& walk_stack() {
  thread_local WalkStack stack;
  return stack;
}

// One walk's part of the shared stack, given back when the walk ends.
class Levels {
 public:
  Levels() : s_(walk_stack()), base_(s_.used) {}
  ~Levels() { s_.used = base_; }
  Levels(const Levels&) = delete;
  Levels& operator=(const Levels&) = delete;
  bool empty() const { return s_.used == base_; }
  [[gnu::always_inline]] void push(const NodeId* next, const NodeId* end) {
    if (s_.used == s_.levels.size()) [[unlikely]]
      grow();
    s_.levels[s_.used++] = Level{next, end};
  }
  // The level pushed last, taken off.
  [[gnu::always_inline]] const Level& pop() { return s_.levels[--s_.used]; }

 private:
  [[gnu::noinline]] void grow() { s_.levels.resize(std::max<std::size_t>(64, s_.levels.size() * 2)); }
  WalkStack& s_;
  std::size_t base_;
};

// What a walk does after visiting a node: read on into the node's children,
// read on past them, or end.
enum class Walk { enter, pass, end };

// Reads the nodes below top in document order on the shared stack, at(index)
// giving a slot's data, and calls visit(id, data) on each, which answers a
// Walk; the walk answers whether it read to the end. The level
// being read stays in locals; the stack keeps, per open level above it, the
// rest of that level's children list (a level with nothing left is not kept).
template <class At, class Visit>
[[gnu::always_inline]] inline bool walk_below(const NodeData& top, const At& at, Visit&& visit) {
  Levels stack;
  const std::span<const NodeId> first = top.children();
  const NodeId* next = first.data();
  const NodeId* end = next + first.size();
  for (;;) {
    if (next == end) {
      if (stack.empty()) return true;
      const Level& up = stack.pop();
      next = up.next;
      end = up.end;
      continue;
    }
    const NodeId c = *next++;
    const NodeData& d = at(c.index);
    const Walk then = visit(c, d);
    if (then == Walk::end) return false;
    if (const std::span<const NodeId> below = d.children(); then == Walk::enter && !below.empty()) {
      if (next != end) stack.push(next, end);
      next = below.data();
      end = next + below.size();
    }
  }
}

// For the last few children lists searched, where the last child was found
// or the last detached child left its gap: hints only, checked before use.
// A pass that detaches one list's children in order while it works inside
// each of them keeps the outer list's place.
struct Lookup {
  const NodeId* list = nullptr;
  std::uint32_t pos = 0;
};
constexpr std::size_t LOOKUPS = 4;
struct Lookups {
  std::array<Lookup, LOOKUPS> recent{};
  std::size_t next = 0;
};
thread_local Lookups lookups;

// The hinted position for list, if one is kept.
const Lookup* hint_for(const NodeId* list) {
  for (const Lookup& l : lookups.recent)
    if (l.list == list) return &l;
  return nullptr;
}

std::size_t remember(const NodeId* list, std::uint32_t pos) {
  for (Lookup& l : lookups.recent) {
    if (l.list == list) {
      l.pos = pos;
      return pos;
    }
  }
  lookups.recent[lookups.next] = {list, pos};
  lookups.next = (lookups.next + 1) % LOOKUPS;
  return pos;
}

// After the front of a list moved up by one slot, its hint follows it.
void moved_front(const NodeId* from, const NodeId* to) {
  for (Lookup& l : lookups.recent)
    if (l.list == from) l.list = to;
}

}  // namespace

// The name index. Each interned name keeps the ids of the elements created
// with it or renamed to it (slots are entered in bulk when a long walk first
// needs them, renames of entered slots as they happen). A list only ever
// grows, so it may also hold elements since renamed, detached or moved: a
// read keeps those whose name is still the one wanted and whose ancestors up
// to the walk's root are elements, and puts them in document order by the
// positions along their paths. A filtered walk that has seen more elements
// than the name has candidates answers from the index instead.
class NameIndex {
 public:
  using Entry = Dom::NameEntry;
  // Interned copies of one name a read combines; more give up the index.
  static constexpr std::size_t MAX_COPIES = 4;
  struct Copies {
    std::array<const XName*, MAX_COPIES> names{};
    std::size_t size = 0;
    bool has(const XName* name) const {
      for (std::size_t i = 0; i < size; ++i)
        if (names[i] == name) return true;
      return false;
    }
  };

  // A name kept for this many elements is no longer kept: a read of it would
  // cost about as much as the walks it could save.
  static constexpr std::size_t CAP = std::size_t{1} << 18;

  static const Entry& entry(const XName* name) { return *static_cast<const Entry*>(name); }

  static void add(const Entry& e, std::uint32_t id) {
    if (e.unindexed) return;
    if (e.ids.size() >= CAP) {
      e.unindexed = true;
      std::vector<std::uint32_t>().swap(e.ids);
      return;
    }
    e.ids.push_back(id);
  }

  // Enters the slots created since the last call.
  static void catch_up(const Dom& dom) {
    for (std::uint32_t i = dom.indexed_upto_; i < dom.size_; ++i) {
      const NodeData& d = dom.slot(i);
      if (d.is_element() && d.u_) add(entry(d.element_name()), i);
    }
    dom.indexed_upto_ = dom.size_;
  }

  // Every interned copy of wanted into out; false when there is none.
  // Sets *candidates to the length of their lists together, or to SIZE_MAX
  // when some list is no longer kept or there are too many copies.
  static bool copies_of(const Dom& dom, const XName& wanted, Copies& out, std::size_t* candidates) {
    out.size = 0;
    bool overflow = false;
    bool any = false;
    for (const Entry& n : dom.names_) {
      if (!same_name(n, wanted)) continue;
      any = true;
      if (out.size == MAX_COPIES) {
        overflow = true;
        continue;
      }
      out.names[out.size++] = &n;
    }
    if (!any) return false;
    *candidates = SIZE_MAX;
    if (overflow) return true;
    catch_up(dom);
    std::size_t total = 0;
    for (std::size_t i = 0; i < out.size; ++i) {
      const Entry& e = entry(out.names[i]);
      if (e.unindexed) return true;
      total += e.ids.size();
    }
    *candidates = total;
    return true;
  }

  // Whether id still carries one of the names and lies below root through
  // elements only (the elements a walk from root enters).
  static bool below(const Dom& dom, std::uint32_t id, std::uint32_t root, const Copies& names) {
    return below_if(dom, id, root, [&names](const XName* n) { return names.has(n); });
  }
  template <class Has>
  static bool below_if(const Dom& dom, std::uint32_t id, std::uint32_t root, const Has& has) {
    if (id == root) return false;
    const NodeData& d = dom.slot(id);
    if (!d.is_element() || !has(d.element_name())) return false;
    return climbs_to(dom, d.parent_, root);
  }
  // Whether the climb from the slot at from (an element's parent) reaches
  // root through elements only.
  static bool climbs_to(const Dom& dom, std::uint32_t from, std::uint32_t root) {
    for (std::uint32_t cur = from;; cur = dom.slot(cur).parent_) {
      if (cur == root) return true;
      if (cur == NodeData::NO_PARENT || !dom.slot(cur).is_element()) return false;
    }
  }

  static bool any_below(const Dom& dom, NodeId root, const Copies& names) {
    for (std::size_t i = 0; i < names.size; ++i)
      for (std::uint32_t id : entry(names.names[i]).ids)
        if (below(dom, id, root.index, names)) return true;
    return false;
  }

  // What descendants(root, name) gives, read from the index: the hits and
  // the elements above them are marked, then a walk from root enters only
  // marked elements and lists the hits as it meets them (pre-order, each
  // once).
  static void descendants(const Dom& dom, NodeId root, const Copies& names, std::vector<NodeId>& out) {
    read(dom, root, std::span<const XName* const>(names.names.data(), names.size),
         [&names](const XName* n) { return names.has(n); }, out);
  }

  // descendants(root) kept to the names, of which has tells: the entries
  // listed are those of every name has keeps.
  template <class Has>
  static void read(const Dom& dom, NodeId root, std::span<const XName* const> names, const Has& has,
                   std::vector<NodeId>& out) {
    Marks& m = marks(dom.size_);
    // Elements of one name are mostly entered beside their siblings: the
    // answer for the parent climbed from last is kept for the next.
    std::uint32_t last_parent = NodeData::NO_PARENT;
    bool last_below = false;
    for (const XName* name : names) {
      for (std::uint32_t id : entry(name).ids) {
        if (id == root.index) continue;
        const NodeData& d = dom.slot(id);
        if (!d.is_element() || !has(d.element_name())) continue;
        if (d.parent_ != last_parent) {
          last_parent = d.parent_;
          last_below = climbs_to(dom, last_parent, root.index);
        }
        if (!last_below || m.test(m.hit, id)) continue;
        m.set(m.hit, id);
        for (std::uint32_t cur = d.parent_; cur != root.index && !m.test(m.above, cur); cur = dom.slot(cur).parent_)
          m.set(m.above, cur);
      }
    }
    if (!m.marked.empty()) {
      struct Open {
        const NodeId* next;
        const NodeId* end;
      };
      thread_local std::vector<Open> stack;
      stack.clear();
      const NodeData& top = dom.slot(root.index);
      stack.push_back({top.children_, top.children_ + top.n_children_});
      while (!stack.empty()) {
        Open& f = stack.back();
        if (f.next == f.end) {
          stack.pop_back();
          continue;
        }
        const std::uint32_t c = f.next++->index;
        if (m.test(m.hit, c)) out.push_back(NodeId{c});
        if (m.test(m.above, c)) {
          const NodeData& d = dom.slot(c);
          stack.push_back({d.children_, d.children_ + d.n_children_});
        }
      }
    }
    m.clear();
  }

  // descendants(root) kept to the names keep says yes to, each asked once
  // per name the Dom holds. The walk reads the names' flags; once it has
  // seen as many elements as the names have (at least `least`), the index
  // answers instead.
  template <class Keep>
  static std::vector<NodeId> descendants_kept(const Dom& dom, NodeId root, const Keep& keep, std::size_t least) {
    std::vector<NodeId> out;
    const NodeData& top = dom.node(root);
    if (!top.n_children_) return out;
    thread_local std::vector<const XName*> chosen;
    chosen.clear();
    for (const Entry& n : dom.names_) {
      if (!keep(static_cast<const XName&>(n))) continue;
      n.chosen = true;
      chosen.push_back(&n);
    }
    if (chosen.empty()) return out;
    struct Unflag {
      ~Unflag() {
        for (const XName* n : chosen) entry(n).chosen = false;
      }
    } unflag;
    catch_up(dom);
    std::size_t candidates = 0;
    for (const XName* n : chosen) {
      const Entry& e = entry(n);
      if (e.unindexed) {
        candidates = SIZE_MAX;
        break;
      }
      candidates += e.ids.size();
    }
    if (candidates == 0) return out;
    std::size_t budget = candidates == SIZE_MAX ? SIZE_MAX : std::max(candidates, least);
    const auto has = [](const XName* n) { return n && entry(n).chosen; };
    const auto at = [&dom](std::uint32_t i) -> const NodeData& { return dom.slot(i); };
    const bool walked = walk_below(top, at, [&](NodeId c, const NodeData& d) {
      if (!d.is_element()) return Walk::pass;
      if (has(d.element_name())) out.push_back(c);
      return --budget != 0 ? Walk::enter : Walk::end;
    });
    if (!walked) [[unlikely]] {
      out.clear();
      read(dom, root, chosen, has, out);
    }
    return out;
  }

 private:
  // Two bits per slot, all clear between reads; the slots marked are listed
  // so that clearing costs what marking did.
  struct Marks {
    std::vector<std::uint64_t> hit;
    std::vector<std::uint64_t> above;
    std::vector<std::uint32_t> marked;
    static bool test(const std::vector<std::uint64_t>& bits, std::uint32_t i) {
      return (bits[i >> 6] >> (i & 63)) & 1u;
    }
    void set(std::vector<std::uint64_t>& bits, std::uint32_t i) {
      bits[i >> 6] |= std::uint64_t{1} << (i & 63);
      marked.push_back(i);
    }
    void clear() {
      for (std::uint32_t i : marked) {
        hit[i >> 6] = 0;
        above[i >> 6] = 0;
      }
      marked.clear();
    }
  };
  static Marks& marks(std::size_t slots) {
    thread_local Marks m;
    const std::size_t words = (slots + 63) / 64;
    if (m.hit.size() < words) {
      m.hit.resize(words);
      m.above.resize(words);
    }
    return m;
  }
};

namespace {

// Elements a filtered walk visits before it looks its name up among the
// Dom's interned names (a scan of them all): small walks never do.
constexpr std::uint32_t WALK_BEFORE_NAME_LOOKUP = 1024;

// Matches the elements of one walk against its optional name. A long walk
// looks the name up once among the Dom's interned names (every element's
// name is one of them): a name no element ever carried ends the walk, as
// nothing has matched either, and a name interned once is then matched by
// address. Once the walk has seen as many elements as the name has
// candidates in the index, the index answers the rest.
class NameMatch {
 public:
  enum class Next { walk, stop, read_index };
  NameMatch(const Dom& dom, const XName* wanted)
      : dom_(dom), wanted_(wanted), until_lookup_(wanted ? WALK_BEFORE_NAME_LOOKUP : 0) {}
  [[gnu::always_inline]] bool operator()(const XName* name) const { return only_ ? name == only_ : passes_quickly(wanted_, *name); }
  // Counts one visited element and says how the walk goes on.
  Next step() {
    if (!until_lookup_ || --until_lookup_ != 0) return Next::walk;
    if (looked_up_) return Next::read_index;
    looked_up_ = true;
    std::size_t candidates = 0;
    if (!NameIndex::copies_of(dom_, *wanted_, copies_, &candidates)) return Next::stop;
    if (copies_.size == 1) only_ = copies_.names[0];
    if (candidates == SIZE_MAX) return Next::walk;
    if (candidates <= WALK_BEFORE_NAME_LOOKUP) return Next::read_index;
    until_lookup_ = static_cast<std::uint32_t>(std::min<std::size_t>(candidates - WALK_BEFORE_NAME_LOOKUP, UINT32_MAX));
    return Next::walk;
  }
  const NameIndex::Copies& copies() const { return copies_; }

 private:
  const Dom& dom_;
  const XName* wanted_;
  std::uint32_t until_lookup_;
  bool looked_up_ = false;
  const XName* only_ = nullptr;
  NameIndex::Copies copies_;
};

}  // namespace

std::string to_string(NodeId id) { return "NodeId(" + std::to_string(id.index) + ")"; }

std::ostream& operator<<(std::ostream& os, NodeId id) { return os << to_string(id); }

const XName& NodeData::no_name() noexcept {
  static const XName empty;
  return empty;
}

const XDeclaration* NodeData::declaration() const noexcept {
  const auto* decl = payload<std::optional<XDeclaration>>();
  if (!is_document() || !decl || !decl->has_value()) return nullptr;
  return &**decl;
}

Dom::Dom() = default;
Dom::~Dom() = default;
Dom::Dom(Dom&&) noexcept = default;
Dom& Dom::operator=(Dom&&) noexcept = default;

std::size_t Dom::arena_bytes() const noexcept {
  std::size_t total = chunks_.size() * CHUNK_SIZE * sizeof(NodeData);
  for (const util::pages::Block& b : blocks_) total += b.size();
  total += names_.size() * (sizeof(XName) + 48);
  total += pis_.size() * sizeof(PiData) + decls_.size() * sizeof(std::optional<XDeclaration>);
  return total;
}

void Dom::fail_out_of_range(NodeId id) { out_of_range(id); }

void Dom::note_change(std::uint32_t touched) {
  if (ChangeWatch* w = watch_) {
    watch_ = nullptr;
    noted_ = change_log_ != nullptr;
    w->before_change(NodeId{touched});
  }
  if (change_log_) change_log_->push_back(NodeId{touched});
}

// In line: every edit of a node starts here.
[[gnu::always_inline]] inline NodeData& Dom::mut(NodeId id) {
  if (id.index >= size_) [[unlikely]] out_of_range(id);
  bump_version(id.index);
  return slot(id.index);
}

void* Dom::alloc(std::size_t bytes) {
  bytes = (bytes + 7) & ~std::size_t{7};
  if (bytes == 0) return nullptr;
  if (bytes <= bump_left_) [[likely]] {
    void* p = bump_;
    bump_ += bytes;
    bump_left_ -= bytes;
    arena_used_ += bytes;
    return p;
  }
  // A new block, kept out of the line of the common case above.
  return [&]() __attribute__((noinline)) -> void* {
    std::size_t last = blocks_.empty() ? 0 : blocks_.back().size();
    const std::size_t cap = blocks_.size() >= HUGE_BLOCKS_FROM ? HUGE_BLOCK : MAX_BLOCK;
    std::size_t want = std::clamp(last * 2, MIN_BLOCK, cap);
    if (bytes > want / 4) {
      // A large piece gets a block of its own; the current block stays open.
      util::pages::Block b(bytes);
      check_attribute_reach(b);
      void* p = b.data();
      blocks_.push_back(std::move(b));
      // Keep the open bump block usable: move the big block before it.
      if (blocks_.size() >= 2 && bump_left_ > 0) std::swap(blocks_[blocks_.size() - 1], blocks_[blocks_.size() - 2]);
      arena_used_ += bytes;
      return p;
    }
    // Filled a piece at a time: the pages of its rest come only when reached.
    util::pages::Block b(want, util::pages::Fill::ON_TOUCH);
    check_attribute_reach(b);
    bump_ = b.data();
    bump_left_ = want;
    blocks_.push_back(std::move(b));
    void* p = bump_;
    bump_ += bytes;
    bump_left_ -= bytes;
    arena_used_ += bytes;
    return p;
  }();
}

const char* Dom::store_text(std::string_view text, std::uint32_t* len) {
  if (text.size() > std::numeric_limits<std::uint32_t>::max()) util::stop::fail("text longer than 4 GiB");
  *len = static_cast<std::uint32_t>(text.size());
  if (text.empty()) return nullptr;
  char* p = static_cast<char*>(alloc(text.size()));
  const std::size_t n = text.size();
  if (n <= 32 && n >= 16) {
    // Values of this length (identities, digests) with two overlapping
    // moves of sixteen bytes, in line.
    std::memcpy(p, text.data(), 16);
    std::memcpy(p + n - 16, text.data() + n - 16, 16);
  } else {
    std::memcpy(p, text.data(), n);
  }
  return p;
}

std::string_view Dom::store_value(std::string_view value) {
  if (value.size() < Attr::LONG) {
    std::uint32_t len = 0;
    const char* p = store_text(value, &len);
    return {p, len};
  }
  if (value.size() > std::numeric_limits<std::uint32_t>::max()) util::stop::fail("text longer than 4 GiB");
  auto* p = static_cast<char*>(alloc(sizeof(std::uint64_t) + value.size()));
  const std::uint64_t n = value.size();
  std::memcpy(p, &n, sizeof n);
  std::memcpy(p + sizeof n, value.data(), value.size());
  return {p + sizeof n, value.size()};
}

std::size_t Attr::long_length(const char* value) noexcept {
  std::uint64_t n = 0;
  std::memcpy(&n, value - sizeof n, sizeof n);
  return n;
}

void Dom::add_chunk() {
  static_assert(std::is_trivially_destructible_v<NodeData>, "chunks are dropped without destroying their slots");
  static_assert(sizeof(NodeData) == 40, "a slot packs its counts and kind beside its three pointers");
  constexpr std::size_t CHUNK_BYTES = std::size_t{CHUNK_SIZE} * sizeof(NodeData);
  if (run_left_.chunks == 0 && !spare_runs_.empty()) {
    chunk_runs_.push_back(std::move(spare_runs_.back()));
    spare_runs_.pop_back();
    run_left_.next = chunk_runs_.back().data();
    run_left_.chunks = static_cast<std::uint32_t>(chunk_runs_.back().size() / CHUNK_BYTES);
  }
  if (run_left_.chunks == 0) {
    const std::uint32_t run = chunks_.size() < RUNS_FROM_CHUNKS ? 1 : CHUNKS_PER_RUN;
    // The chunks of a run are taken one at a time, the last few perhaps
    // never: their pages come only when a chunk is taken.
    chunk_runs_.emplace_back(run * CHUNK_BYTES, util::pages::Fill::ON_TOUCH);
    run_left_.next = chunk_runs_.back().data();
    run_left_.chunks = run;
  }
  // A chunk's slots are made when it is taken, so the untaken rest of a run
  // is never touched.
  auto* chunk = reinterpret_cast<NodeData*>(run_left_.next);
  std::uninitialized_value_construct_n(chunk, CHUNK_SIZE);
  chunks_.push_back(std::launder(chunk));
  run_left_.next += CHUNK_BYTES;
  --run_left_.chunks;
}

// In line: every node made starts here.
[[gnu::always_inline]] inline NodeId Dom::new_slot(NodeKind kind) {
  if (size_ >= NodeData::NO_PARENT - 1) [[unlikely]] util::stop::fail("tree holds too many nodes");
  // A new chunk, kept out of the line of the common case, which the copies
  // in this file take in line.
  if (size_ == chunks_.size() * CHUNK_SIZE) [[unlikely]]
    add_chunk();
  NodeId id{size_++};
  // A fresh slot holds nothing yet: its word takes the kind alone.
  slot(id.index).u_ = std::uint64_t{static_cast<std::uint8_t>(kind)} << NodeData::KIND_SHIFT;
  return id;
}

const XName* Dom::intern_name(const XName& name) {
  NameKey key{name.local_str().identity(), name.ns_str().identity()};
  // A record holds its strings, so while it lives no other text has their
  // identities: the key names it alone.
  if (last_name_.record && key == last_name_.key) return last_name_.record;
  LastName& recent = recent_names_.slots[RecentNames::slot_of(key)];
  const XName* p;
  if (recent.record && key == recent.key) {
    p = recent.record;
  } else if (auto it = name_index_.find(key); it != name_index_.end()) {
    p = it->second;
  } else {
    names_.emplace_back(name);
    p = &names_.back();
    name_index_.emplace(key, p);
    if (!name_texts_.insert(name).second) twin_names_ = true;
  }
  recent.key = key;
  recent.record = p;
  last_name_.key = key;
  last_name_.record = p;
  return p;
}

const XName* Dom::find_name(const XName& name) const {
  const auto it = name_index_.find(NameKey{name.local_str().identity(), name.ns_str().identity()});
  if (it != name_index_.end()) return it->second;
  // Strings of another thread's pool are other instances of the same text:
  // the records are compared by their texts before the answer is no.
  for (const NameEntry& held : names_)
    if (held.eq(name)) return &held;
  return nullptr;
}

NodeId Dom::new_element(const XName& name) {
  const XName* p = intern_name(name);
  NodeId id = new_slot(NodeKind::Element);
  slot(id.index).set_payload(p);
  return id;
}

NodeId Dom::new_text(std::string_view text) {
  std::uint32_t len = 0;
  const char* p = store_text(text, &len);
  NodeId id = new_slot(NodeKind::Text);
  NodeData& d = slot(id.index);
  d.set_payload(p);
  d.text_len_ = len;
  return id;
}

NodeId Dom::new_comment(std::string_view text) {
  NodeId id = new_text(text);
  slot(id.index).set_kind(NodeKind::Comment);
  return id;
}

NodeId Dom::new_document(std::optional<XDeclaration> declaration) {
  decls_.push_back(std::move(declaration));
  NodeId id = new_slot(NodeKind::Document);
  slot(id.index).set_payload(&decls_.back());
  return id;
}

NodeId Dom::new_pi(std::string_view target, std::string_view data) {
  pis_.push_back(PiData{std::string(target), std::string(data)});
  NodeId id = new_slot(NodeKind::ProcessingInstruction);
  slot(id.index).set_payload(&pis_.back());
  return id;
}

std::optional<XDeclaration> Dom::declaration(NodeId id) const {
  const XDeclaration* d = node(id).declaration();
  if (!d) return std::nullopt;
  return *d;
}

void Dom::set_declaration(NodeId node, std::optional<XDeclaration> declaration) {
  NodeData& d = mut(node);
  if (!d.is_document()) return;
  // A fresh entry, so views of the old declaration stay valid.
  decls_.push_back(std::move(declaration));
  d.set_payload(&decls_.back());
}

NodeId Dom::clone_element_shell(NodeId element) {
  const NodeData& src = this->node(element);
  if (!src.is_element()) util::stop::fail("clone_element_shell of a node that is not an element");
  const std::uint32_t n = src.n_attrs_;
  // Past a few attributes (a root can declare thousands of namespaces) the
  // names are told apart through a table rather than pair by pair.
  static constexpr std::uint32_t SEARCHED = 32;
  std::vector<Attr> merged;
  if (n <= SEARCHED) {
    for (std::uint32_t i = 0; i < n && merged.empty(); ++i) {
      for (std::uint32_t j = i + 1; j < n; ++j) {
        if (same_name(src.attr_list()[i].name(), src.attr_list()[j].name())) {
          // Repeated names: merged as attribute by attribute setting does,
          // first place and last value.
          for (std::uint32_t k = 0; k < n; ++k) {
            const Attr& a = src.attr_list()[k];
            auto held = std::find_if(merged.begin(), merged.end(),
                                     [&](const Attr& m) { return same_name(m.name(), a.name()); });
            if (held == merged.end()) merged.push_back(a);
            else *held = Attr(&held->name(), a.value());
          }
          break;
        }
      }
    }
  } else {
    std::unordered_map<XName, std::uint32_t> at;
    at.reserve(n);
    for (std::uint32_t k = 0; k < n; ++k) {
      const Attr& a = src.attr_list()[k];
      const auto [it, fresh] = at.try_emplace(a.name(), static_cast<std::uint32_t>(merged.size()));
      if (fresh) merged.push_back(a);
      else merged[it->second] = Attr(&merged[it->second].name(), a.value());
    }
    // Without repeats the source's own list is copied whole below.
    if (merged.size() == n) merged.clear();
  }
  const Attr* from = merged.empty() ? src.attr_list() : merged.data();
  const auto count = merged.empty() ? n : static_cast<std::uint32_t>(merged.size());
  const NodeId copy = new_slot(NodeKind::Element);
  NodeData& c = slot(copy.index);
  c.u_ = slot(element.index).u_;
  if (count) {
    std::memcpy(static_cast<void*>(new_attr_list(c, count)), from, sizeof(Attr) * count);
    c.n_attrs_ = count;
  }
  return copy;
}

namespace {

// The pre-order walk of the subtree copies: copy(i) makes the copy of
// source slot i with room for its children, children(i) lists them, and
// attach(parent, child) appends a copy to its parent's copy. Source slots
// never move while copies are made.
template <typename Copy, typename Children, typename Attach>
NodeId copy_in_pre_order(std::uint32_t root, Copy&& copy, Children&& children, Attach&& attach) {
  struct Frame {
    std::uint32_t src;
    std::uint32_t copy;
    std::uint32_t next;
  };
  // Most subtrees copied are a few levels deep: their frames stay here, and
  // only the frames below the first few levels of a deeper one take the heap.
  std::array<Frame, 16> shallow;
  std::vector<Frame> deep;
  std::size_t depth = 0;
  const auto push = [&](Frame f) {
    if (depth < shallow.size()) shallow[depth] = f;
    else deep.push_back(f);
    ++depth;
  };
  const auto innermost = [&]() -> Frame& { return depth <= shallow.size() ? shallow[depth - 1] : deep.back(); };
  const auto pop = [&] {
    if (depth > shallow.size()) deep.pop_back();
    --depth;
  };
  const NodeId top = copy(root);
  if (!children(root).empty()) push({root, top.index, 0});
  while (depth > 0) {
    Frame& f = innermost();
    const auto kids = children(f.src);
    if (f.next >= kids.size()) {
      pop();
      continue;
    }
    const std::uint32_t child = kids[f.next++].index;
    const std::uint32_t parent = f.copy;
    const NodeId made = copy(child);
    attach(parent, made);
    if (!children(child).empty()) push({child, made.index, 0});
  }
  return top;
}

}  // namespace

NodeId Dom::import_subtree(const Dom& from, NodeId node) {
  from.node(node);
  // Each name record of the source is interned here once: the answers are
  // kept in a small table by the record's address, the rest in a map.
  struct Seen {
    const XName* from = nullptr;
    const XName* to = nullptr;
  };
  std::array<Seen, 256> seen{};
  std::unordered_map<const XName*, const XName*> names;
  const auto own = [&](const XName* n) {
    Seen& s = seen[(reinterpret_cast<std::uintptr_t>(n) * 0x9E3779B97F4A7C15ull) >> 56];
    if (s.from == n) return s.to;
    const auto [it, fresh] = names.try_emplace(n, nullptr);
    if (fresh) it->second = intern_name(*n);
    s = {n, it->second};
    return it->second;
  };
  const auto copy_slot = [&](std::uint32_t src_index) -> NodeId {
    const NodeData& s = from.slot(src_index);
    NodeId id;
    switch (s.kind()) {
      case NodeKind::ProcessingInstruction:
        id = new_pi(s.pi()->target, s.pi()->data);
        break;
      case NodeKind::Document:
        id = new_document(*s.payload<std::optional<XDeclaration>>());
        break;
      case NodeKind::Element:
        id = new_slot(NodeKind::Element);
        slot(id.index).set_payload(own(s.element_name()));
        break;
      default: {
        std::uint32_t len = 0;
        const char* p = store_text(s.text(), &len);
        id = new_slot(s.kind());
        NodeData& c = slot(id.index);
        c.set_payload(p);
        c.text_len_ = len;
      }
    }
    NodeData& c = slot(id.index);
    if (s.n_attrs_) {
      Attr* list = new_attr_list(c, s.n_attrs_);
      for (std::uint32_t i = 0; i < s.n_attrs_; ++i) {
        const Attr& a = s.attr_list()[i];
        new (&list[i]) Attr(own(&a.name()), store_value(a.value()));
      }
      c.n_attrs_ = s.n_attrs_;
    }
    if (s.n_children_) {
      c.children_ = static_cast<NodeId*>(alloc(sizeof(NodeId) * s.n_children_));
      c.cap_children_ = s.n_children_;
      c.n_children_ = 0;
    }
    return id;
  };
  return copy_in_pre_order(
      node.index, copy_slot, [&](std::uint32_t i) { return from.slot(i).children(); },
      [this](std::uint32_t parent, NodeId child) {
        NodeData& pc = slot(parent);
        pc.children_[pc.n_children_++] = child;
        slot(child.index).parent_ = parent;
      });
}

NodeId Dom::take_nodes(Dom&& from) {
  if (noted_ || from.noted_) util::stop::fail("cannot take nodes into or from a Dom that is watched or logged");
  if (&from == this) util::stop::fail("cannot take a Dom's nodes into itself");
  const std::uint32_t first = size_;
  const std::uint32_t count = from.size_;
  if (count >= NodeData::NO_PARENT - 1 - first) util::stop::fail("tree holds too many nodes");
  // The names in the order from first took them, as making its nodes here
  // would take them.
  for (NameEntry& n : from.names_) n.taken_as = intern_name(n);
  const auto own = [](const XName* n) { return static_cast<const NameEntry*>(n)->taken_as; };
  while (chunks_.size() * CHUNK_SIZE < std::size_t{first} + count) add_chunk();
  for (std::uint32_t i = 0; i < count; ++i) {
    NodeData& d = slot(first + i);
    d = from.slot(i);
    switch (d.kind()) {
      case NodeKind::Element:
        if (d.u_) d.set_payload(own(d.element_name()));
        break;
      case NodeKind::ProcessingInstruction:
        pis_.push_back(*d.payload<PiData>());
        d.set_payload(&pis_.back());
        break;
      case NodeKind::Document:
        decls_.push_back(*d.payload<std::optional<XDeclaration>>());
        d.set_payload(&decls_.back());
        break;
      default:
        break;
    }
    // The lists stay in from's blocks, which this Dom takes below; each
    // slot owns its own.
    for (std::uint32_t k = 0; k < d.n_attrs_; ++k) {
      Attr& a = d.attr_list()[k];
      a.name_ = own(a.name_);
    }
    if (d.is_container())
      for (std::uint32_t k = 0; k < d.n_children_; ++k) d.children_[k].index += first;
    if (d.parent_ != NodeData::NO_PARENT) d.parent_ += first;
  }
  size_ = first + count;
  // from's blocks join this Dom's before its open one, which the next
  // texts keep filling.
  const bool open = !blocks_.empty() && bump_left_ > 0;
  const auto at = open ? blocks_.end() - 1 : blocks_.end();
  blocks_.insert(at, std::make_move_iterator(from.blocks_.begin()), std::make_move_iterator(from.blocks_.end()));
  arena_used_ += from.arena_used_;
  version_ += from.version_;
  // from's runs serve the chunks to come, its first first, rather than
  // being freed now: a large buffer freed this early would have the
  // allocator keep the later buffers of that size in its heap, which holds
  // on to their memory when they go. The large ones give their pages back
  // until then.
  for (util::pages::Block& run : from.spare_runs_) spare_runs_.push_back(std::move(run));
  for (auto run = from.chunk_runs_.rbegin(); run != from.chunk_runs_.rend(); ++run) {
    util::pages::give_back(run->data(), run->size());
    spare_runs_.push_back(std::move(*run));
  }
  from = Dom();
  return NodeId{first};
}

NodeId Dom::clone_subtree(NodeId node) {
  const NodeData& root_src = this->node(node);
  (void)root_src;
  // Copies one slot (payload and attributes, no children yet) and reserves
  // its exact children list.
  auto copy_slot = [this](std::uint32_t src_index) -> NodeId {
    NodeKind kind = slot(src_index).kind();
    NodeId id;
    if (kind == NodeKind::ProcessingInstruction) {
      const PiData* pi = slot(src_index).pi();
      id = new_pi(pi->target, pi->data);
    } else if (kind == NodeKind::Document) {
      std::optional<XDeclaration> decl = *slot(src_index).payload<std::optional<XDeclaration>>();
      id = new_document(std::move(decl));
    } else {
      id = new_slot(kind);
      NodeData& c = slot(id.index);
      const NodeData& s = slot(src_index);
      c.u_ = s.u_;  // names are shared; texts are immutable once stored
      if (kind != NodeKind::Element) c.text_len_ = s.text_len_;
    }
    NodeData& c = slot(id.index);
    const NodeData& s = slot(src_index);
    if (s.n_attrs_) {
      std::memcpy(static_cast<void*>(new_attr_list(c, s.n_attrs_)), s.attr_list(), sizeof(Attr) * s.n_attrs_);
      c.n_attrs_ = s.n_attrs_;
    }
    if (s.n_children_) {
      c.children_ = static_cast<NodeId*>(alloc(sizeof(NodeId) * s.n_children_));
      c.cap_children_ = s.n_children_;
      c.n_children_ = 0;
    }
    return id;
  };

  return copy_in_pre_order(
      node.index, copy_slot, [this](std::uint32_t i) { return slot(i).children(); },
      [this](std::uint32_t parent, NodeId child) {
        NodeData& pc = slot(parent);
        pc.children_[pc.n_children_++] = child;
        slot(child.index).parent_ = parent;
      });
}

namespace {

// Why an attachment is refused.
enum class Refusal : std::uint8_t { not_container, itself, own_descendant };

// Stops an attachment to parent, saying why. Kept out of line, so that the
// checks every attachment passes keep few registers.
[[noreturn, gnu::cold, gnu::noinline]] void refuse_attachment(NodeId parent, Refusal why) {
  switch (why) {
    case Refusal::not_container:
      util::stop::fail("cannot attach a node to a non-container parent " + to_string(parent));
    case Refusal::itself: util::stop::fail("cannot attach a node to itself");
    case Refusal::own_descendant: util::stop::fail("cannot attach an ancestor beneath its own descendant");
  }
  util::stop::fail("cannot attach a node");
}

}  // namespace

void Dom::validate_attachment(NodeId parent, NodeId child) const {
  const NodeData& p = node(parent);
  const NodeData& c = node(child);
  if (!p.is_container()) [[unlikely]] refuse_attachment(parent, Refusal::not_container);
  if (parent == child) [[unlikely]] refuse_attachment(parent, Refusal::itself);
  // Only a node with children can be an ancestor of the parent; a fresh
  // leaf skips the walk up, which is as long as the tree is deep.
  if (!c.has_parent() && c.n_children_ > 0) {
    std::uint32_t cur = parent.index;
    while (slot(cur).parent_ != NodeData::NO_PARENT) {
      cur = slot(cur).parent_;
      if (cur == child.index) [[unlikely]] refuse_attachment(parent, Refusal::own_descendant);
    }
  }
}

void Dom::insert_child(NodeId parent, std::size_t pos, NodeId child) {
  bump_version(parent.index);
  NodeData& p = slot(parent.index);
  if (p.n_children_ == p.cap_children_) {
    if (p.cap_children_ >= (1u << 31)) util::stop::fail("children list too long");
    // Lists start at two ids (one arena unit): most elements keep one or two.
    std::uint32_t cap = p.cap_children_ ? p.cap_children_ * 2 : 2;
    auto* fresh = static_cast<NodeId*>(alloc(sizeof(NodeId) * cap));
    if (p.n_children_) std::memcpy(fresh, p.children_, sizeof(NodeId) * p.n_children_);
    p.children_ = fresh;
    p.cap_children_ = cap;
  }
  // Most children are added last: nothing follows them to move.
  if (pos < p.n_children_)
    std::memmove(p.children_ + pos + 1, p.children_ + pos, sizeof(NodeId) * (p.n_children_ - pos));
  p.children_[pos] = child;
  ++p.n_children_;
  slot(child.index).parent_ = parent.index;
}

void Dom::erase_child_at(NodeData& p, std::size_t pos) {
  if (pos < p.n_children_ / 2) {
    // Closer to the front: shift the earlier children up and start the list
    // one slot later (the slot before stays arena memory of this Dom).
    std::memmove(p.children_ + 1, p.children_, sizeof(NodeId) * pos);
    moved_front(p.children_, p.children_ + 1);
    ++p.children_;
    --p.cap_children_;
  } else {
    std::memmove(p.children_ + pos, p.children_ + pos + 1, sizeof(NodeId) * (p.n_children_ - pos - 1));
  }
  --p.n_children_;
  remember(p.children_, static_cast<std::uint32_t>(pos));
}

std::size_t Dom::position_in_parent(const NodeData& parent, NodeId node) const {
  const std::uint32_t n = parent.n_children_;
  const NodeId* kids = parent.children_;
  // The scan starts where the last one ended when it is the same list, else
  // at both ends: passes that walk or detach one parent's children in order,
  // and edits next to a first or last child, find their place at once.
  std::uint32_t start = 0;
  if (const Lookup* hint = hint_for(kids); hint && hint->pos <= n) {
    start = hint->pos;
  } else {
    for (std::uint32_t lo = 0, hi = n; lo < hi;) {
      if (kids[lo] == node) return remember(kids, lo);
      if (kids[--hi] == node) return remember(kids, hi);
      ++lo;
    }
    return static_cast<std::size_t>(-1);
  }
  for (std::uint32_t up = start, down = start; up < n || down > 0;) {
    if (up < n) {
      if (kids[up] == node) return remember(kids, up);
      ++up;
    }
    if (down > 0 && kids[--down] == node) return remember(kids, down);
  }
  return static_cast<std::size_t>(-1);
}

NodeId Dom::attach_copy_if_needed(NodeId child) {
  return node(child).has_parent() ? clone_subtree(child) : child;
}

void Dom::add(NodeId parent, NodeId child) {
  node(parent);
  NodeId c = attach_copy_if_needed(child);
  validate_attachment(parent, c);
  insert_child(parent, slot(parent.index).n_children_, c);
}

void Dom::add_first(NodeId parent, NodeId child) {
  node(parent);
  NodeId c = attach_copy_if_needed(child);
  validate_attachment(parent, c);
  insert_child(parent, 0, c);
}

void Dom::add_after_self(NodeId node, NodeId new_node) {
  const NodeData& n = this->node(node);
  if (!n.has_parent()) util::stop::fail("No parent for AddAfterSelf");
  NodeId parent{n.parent_};
  std::size_t pos = position_in_parent(slot(parent.index), node);
  if (pos == static_cast<std::size_t>(-1)) util::stop::fail("No parent for AddAfterSelf");
  NodeId c = attach_copy_if_needed(new_node);
  validate_attachment(parent, c);
  insert_child(parent, pos + 1, c);
}

void Dom::add_before_self(NodeId node, NodeId new_node) {
  const NodeData& n = this->node(node);
  if (!n.has_parent()) util::stop::fail("No parent for AddBeforeSelf");
  NodeId parent{n.parent_};
  std::size_t pos = position_in_parent(slot(parent.index), node);
  if (pos == static_cast<std::size_t>(-1)) util::stop::fail("No parent for AddBeforeSelf");
  NodeId c = attach_copy_if_needed(new_node);
  validate_attachment(parent, c);
  insert_child(parent, pos, c);
}

void Dom::replace_with(NodeId node, std::span<const NodeId> nodes) {
  const NodeData& n = this->node(node);
  if (!n.has_parent()) util::stop::fail("No parent for ReplaceWith");
  NodeId parent{n.parent_};
  std::size_t pos = position_in_parent(slot(parent.index), node);
  if (pos == static_cast<std::size_t>(-1)) util::stop::fail("No parent for ReplaceWith");
  bump_version(parent.index);
  std::vector<NodeId> list(nodes.begin(), nodes.end());  // the caller's list may alias the tree
  std::vector<NodeId> attached;
  attached.reserve(list.size());
  for (NodeId x : list) {
    NodeId c = attach_copy_if_needed(x);
    validate_attachment(parent, c);
    slot(c.index).parent_ = parent.index;
    attached.push_back(c);
  }
  slot(node.index).parent_ = NodeData::NO_PARENT;
  NodeData& p = slot(parent.index);
  std::size_t count = attached.size();
  std::size_t new_size = p.n_children_ - 1 + count;
  if (new_size > (1u << 31)) util::stop::fail("children list too long");
  if (new_size > p.cap_children_) {
    std::uint32_t cap = std::max<std::uint32_t>(static_cast<std::uint32_t>(new_size), p.cap_children_ * 2);
    auto* fresh = static_cast<NodeId*>(alloc(sizeof(NodeId) * cap));
    std::memcpy(fresh, p.children_, sizeof(NodeId) * p.n_children_);
    p.children_ = fresh;
    p.cap_children_ = cap;
  }
  std::memmove(p.children_ + pos + count, p.children_ + pos + 1, sizeof(NodeId) * (p.n_children_ - pos - 1));
  for (std::size_t i = 0; i < count; ++i) p.children_[pos + i] = attached[i];
  p.n_children_ = static_cast<std::uint32_t>(new_size);
}

void Dom::add_text(NodeId parent, std::string_view text) {
  node(parent);
  NodeId t = new_text(text);
  validate_attachment(parent, t);
  insert_child(parent, slot(parent.index).n_children_, t);
}

void Dom::remove(NodeId node) {
  if (node.index >= size_) [[unlikely]] out_of_range(node);
  NodeData& n = slot(node.index);
  if (!n.has_parent()) {
    bump_version(node.index);
    return;
  }
  // The parent is what changes: the detached subtree stays as it was, so a
  // block moved elsewhere does not read as changed.
  bump_version(n.parent_);
  NodeData& p = slot(n.parent_);
  std::size_t pos = position_in_parent(p, node);
  if (pos != static_cast<std::size_t>(-1)) erase_child_at(p, pos);
  n.parent_ = NodeData::NO_PARENT;
}

void Dom::remove_nodes(NodeId node) {
  NodeData& n = mut(node);
  for (std::uint32_t i = 0; i < n.n_children_; ++i) slot(n.children_[i].index).parent_ = NodeData::NO_PARENT;
  n.n_children_ = 0;
}

std::vector<NodeId> Dom::nodes(NodeId node) const {
  auto c = this->node(node).children();
  return {c.begin(), c.end()};
}

NodeId Dom::child_at(NodeId node, std::size_t index) const {
  auto c = this->node(node).children();
  if (index >= c.size())
    util::stop::fail("index out of range: child " + std::to_string(index) + " of " + to_string(node) + " which has " +
                     std::to_string(c.size()));
  return c[index];
}

std::vector<NodeId> Dom::elements(NodeId node, NameFilter filter) const {
  std::vector<NodeId> out;
  const auto kids = this->node(node).children();
  // Unfiltered, nearly every child is an element: one allocation, not a
  // doubling series.
  if (!filter.get()) out.reserve(kids.size());
  for (NodeId c : kids) {
    const NodeData& d = slot(c.index);
    if (d.is_element() && filter.passes(*d.element_name())) out.push_back(c);
  }
  return out;
}

std::vector<NodeId> Dom::descendants(NodeId node, NameFilter filter) const {
  std::vector<NodeId> out;
  const NodeData& top = this->node(node);
  if (!top.n_children_) return out;
  // Slots are read through a local copy of the chunk table, which appending
  // to out cannot change.
  NodeData* const* const chunks = chunks_.data();
  const auto at = [chunks](std::uint32_t i) -> const NodeData& { return chunks[i >> CHUNK_BITS][i & (CHUNK_SIZE - 1)]; };
  if (!filter.get()) {
    Appender append(out);
    walk_below(top, at, [&](NodeId c, const NodeData& d) {
      if (!d.is_element()) return Walk::pass;
      append(c);
      return Walk::enter;
    });
    append.finish();
    return out;
  }
  NameMatch matches(*this, filter.get());
  NameMatch::Next step = NameMatch::Next::walk;
  walk_below(top, at, [&](NodeId c, const NodeData& d) {
    if (!d.is_element()) return Walk::pass;
    if (matches(d.element_name())) out.push_back(c);
    step = matches.step();
    return step == NameMatch::Next::walk ? Walk::enter : Walk::end;
  });
  if (step == NameMatch::Next::read_index) [[unlikely]] {
    out.clear();
    NameIndex::descendants(*this, node, matches.copies(), out);
  }
  return out;
}

bool Dom::has_descendant(NodeId node, NameFilter filter) const {
  const NodeData& top = this->node(node);
  if (!top.n_children_) return false;
  // Read as descendants() reads, stopping at the first match.
  NodeData* const* const chunks = chunks_.data();
  const auto at = [chunks](std::uint32_t i) -> const NodeData& { return chunks[i >> CHUNK_BITS][i & (CHUNK_SIZE - 1)]; };
  NameMatch matches(*this, filter.get());
  bool found = false;
  walk_below(top, at, [&](NodeId, const NodeData& d) {
    if (!d.is_element()) return Walk::pass;
    if (matches(d.element_name())) {
      found = true;
      return Walk::end;
    }
    const NameMatch::Next step = matches.step();
    if (step == NameMatch::Next::walk) return Walk::enter;
    if (step == NameMatch::Next::read_index) [[unlikely]]
      found = NameIndex::any_below(*this, node, matches.copies());
    return Walk::end;
  });
  return found;
}

std::vector<NodeId> Dom::descendants_and_self(NodeId node, NameFilter filter) const {
  const NodeData& d = this->node(node);
  std::vector<NodeId> rest = descendants(node, filter);
  if (!(d.is_element() && filter.passes(*d.element_name()))) return rest;
  std::vector<NodeId> out;
  out.reserve(rest.size() + 1);
  out.push_back(node);
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

std::vector<NodeId> Dom::descendants_any(NodeId node, std::span<const XName> names) const {
  return NameIndex::descendants_kept(
      *this, node,
      [names](const XName& n) {
        for (const XName& w : names)
          if (passes_quickly(&w, n)) return true;
        return false;
      },
      WALK_BEFORE_NAME_LOOKUP);
}

std::vector<NodeId> Dom::descendants_local(NodeId node, std::string_view local) const {
  return NameIndex::descendants_kept(
      *this, node, [local](const XName& n) { return n.local() == local; }, WALK_BEFORE_NAME_LOOKUP);
}

std::vector<NodeId> Dom::ancestors(NodeId node, NameFilter filter) const {
  std::vector<NodeId> out;
  std::uint32_t cur = this->node(node).parent_;
  while (cur != NodeData::NO_PARENT) {
    const NodeData& d = slot(cur);
    if (d.is_element() && filter.passes(*d.element_name())) out.push_back(NodeId{cur});
    cur = d.parent_;
  }
  return out;
}

std::vector<NodeId> Dom::ancestors_and_self(NodeId node, NameFilter filter) const {
  std::vector<NodeId> out;
  std::uint32_t cur = node.index;
  this->node(node);
  while (cur != NodeData::NO_PARENT) {
    const NodeData& d = slot(cur);
    if (!d.is_element()) break;
    if (filter.passes(*d.element_name())) out.push_back(NodeId{cur});
    cur = d.parent_;
  }
  return out;
}

std::vector<NodeId> Dom::nodes_after_self(NodeId node) const {
  const NodeData& n = this->node(node);
  if (!n.has_parent()) return {};
  const NodeData& p = slot(n.parent_);
  std::size_t pos = position_in_parent(p, node);
  if (pos == static_cast<std::size_t>(-1)) return {};
  return {p.children_ + pos + 1, p.children_ + p.n_children_};
}

std::vector<NodeId> Dom::nodes_before_self(NodeId node) const {
  const NodeData& n = this->node(node);
  if (!n.has_parent()) return {};
  const NodeData& p = slot(n.parent_);
  std::size_t pos = position_in_parent(p, node);
  if (pos == static_cast<std::size_t>(-1)) return {};
  return {p.children_, p.children_ + pos};
}

std::optional<NodeId> Dom::next_element(NodeId node) const {
  const NodeData& n = this->node(node);
  if (!n.has_parent()) return std::nullopt;
  const NodeData& p = slot(n.parent_);
  std::size_t pos = position_in_parent(p, node);
  if (pos == static_cast<std::size_t>(-1)) return std::nullopt;
  for (std::size_t i = pos + 1; i < p.n_children_; ++i)
    if (slot(p.children_[i].index).is_element()) return p.children_[i];
  return std::nullopt;
}

std::optional<NodeId> Dom::previous_element(NodeId node) const {
  const NodeData& n = this->node(node);
  if (!n.has_parent()) return std::nullopt;
  const NodeData& p = slot(n.parent_);
  std::size_t pos = position_in_parent(p, node);
  if (pos == static_cast<std::size_t>(-1)) return std::nullopt;
  while (pos-- > 0)
    if (slot(p.children_[pos].index).is_element()) return p.children_[pos];
  return std::nullopt;
}

void Dom::walk_descendant_nodes(NodeId node, std::vector<NodeId>& out) const {
  const NodeData& top = this->node(node);
  if (!top.n_children_) return;
  // Read as descendants() reads, on the shared stack, every kind kept.
  walk_below(top, [this](std::uint32_t i) -> const NodeData& { return slot(i); }, [&out](NodeId c, const NodeData&) {
    out.push_back(c);
    return Walk::enter;
  });
}

std::optional<XName> Dom::name(NodeId node) const {
  const NodeData& d = this->node(node);
  if (!d.is_element()) return std::nullopt;
  return *d.element_name();
}

void Dom::set_name(NodeId node, const XName& name) {
  if (!this->node(node).is_element()) return;
  const XName* p = intern_name(name);
  bump_version(node.index);
  NodeData& d = slot(node.index);
  if (d.element_name() == p) return;
  d.set_payload(p);
  if (node.index < indexed_upto_) NameIndex::add(NameIndex::entry(p), node.index);
}

std::vector<AttrPair> Dom::attributes(NodeId node) const {
  std::vector<AttrPair> out;
  auto a = this->node(node).attributes();
  out.reserve(a.size());
  for (const Attr& x : a) out.emplace_back(x.name(), std::string(x.value()));
  return out;
}

void Dom::set_attribute_value(NodeId node, const XName& name, std::optional<std::string_view> value) {
  NodeData& d = mut(node);
  if (value) {
    // The name's record first: the attributes are then told by address.
    const XName& interned = *intern_name(name);
    Attr* list = d.attr_list();
    for (std::uint32_t i = 0; i < d.n_attrs_; ++i) {
      Attr& a = list[i];
      if (&a.name() == &interned || (twin_names_ && same_name(a.name(), interned))) {
        // The same value again keeps the stored one (views of it stay right).
        if (a.value() == *value) return;
        a = Attr(&a.name(), store_value(*value));
        return;
      }
    }
    append_to(d, interned, *value);
    return;
  }
  std::uint32_t w = 0;
  Attr* list = d.attr_list();
  for (std::uint32_t r = 0; r < d.n_attrs_; ++r) {
    if (same_name(list[r].name(), name)) continue;
    if (w != r) list[w] = list[r];
    ++w;
  }
  d.n_attrs_ = w;
}

bool Dom::remove_attributes_if(NodeId node, bool (*drop)(const void* context, const XName& name),
                               const void* context) {
  const std::span<const Attr> attrs = this->node(node).attributes();
  std::uint32_t r = 0;
  while (r < attrs.size() && !drop(context, attrs[r].name())) ++r;
  if (r == attrs.size()) return false;
  NodeData& d = mut(node);
  Attr* list = d.attr_list();
  std::uint32_t w = r;
  for (++r; r < d.n_attrs_; ++r) {
    if (drop(context, list[r].name())) continue;
    list[w++] = list[r];
  }
  d.n_attrs_ = w;
  return true;
}

// In line: copies of trees make a list for every element.
[[gnu::always_inline]] inline Attr* Dom::new_attr_list(NodeData& d, std::uint32_t room) {
  if (room < NodeData::FAR_ROOM) [[likely]] {
    auto* list = static_cast<Attr*>(alloc(sizeof(Attr) * room));
    d.attrs_ = reinterpret_cast<std::uintptr_t>(list) | (std::uint64_t{room} << NodeData::ROOM_SHIFT);
    return list;
  }
  auto* p = static_cast<char*>(alloc(sizeof(std::uint64_t) + sizeof(Attr) * std::size_t{room}));
  const std::uint64_t far = room;
  std::memcpy(p, &far, sizeof far);
  auto* list = reinterpret_cast<Attr*>(p + sizeof far);
  d.attrs_ = reinterpret_cast<std::uintptr_t>(list) | (std::uint64_t{NodeData::FAR_ROOM} << NodeData::ROOM_SHIFT);
  return list;
}

void Dom::grow_attributes(NodeData& d, std::uint32_t cap) {
  const Attr* old = d.attr_list();
  Attr* fresh = new_attr_list(d, cap);
  if (d.n_attrs_) std::memcpy(static_cast<void*>(fresh), old, sizeof(Attr) * d.n_attrs_);
}

void Dom::append_to(NodeData& d, const XName& interned, std::string_view value) {
  if (value.size() >= Attr::LONG) [[unlikely]] {
    append_stored(d, interned, store_value(value));
    return;
  }
  // The common short value, stored in line.
  std::uint32_t len = 0;
  const char* p = store_text(value, &len);
  append_stored(d, interned, std::string_view(p, len));
}

// In line: the room read from the slot's word settles most appends.
[[gnu::always_inline]] inline void Dom::append_stored(NodeData& d, const XName& interned, std::string_view stored) {
  const auto near = static_cast<std::uint32_t>(d.attrs_ >> NodeData::ROOM_SHIFT);
  if (d.n_attrs_ == near || near == NodeData::FAR_ROOM) [[unlikely]] {
    // A full list grows, out of the line of the common case.
    [&]() __attribute__((noinline)) {
      const std::uint32_t room = d.attr_room();
      if (d.n_attrs_ < room) return;
      if (room >= (1u << 30)) util::stop::fail("attribute list too long");
      // Lists start exact: most elements hold one attribute.
      grow_attributes(d, room ? room * 2 : 1);
    }();
  }
  new (&d.attr_list()[d.n_attrs_]) Attr(&interned, stored);
  ++d.n_attrs_;
}

void Dom::append_attribute(NodeId node, const XName& interned, std::string_view value) {
  NodeData& d = mut(node);
  // A short value that fits the open block is copied in line, as alloc
  // would place it: every element of a story takes its identity here.
  const std::size_t n = value.size();
  const std::size_t bytes = (n + 7) & ~std::size_t{7};
  if (n >= 16 && n <= 32 && bytes <= bump_left_) [[likely]] {
    char* p = reinterpret_cast<char*>(bump_);
    std::memcpy(p, value.data(), 16);
    std::memcpy(p + n - 16, value.data() + n - 16, 16);
    bump_ += bytes;
    bump_left_ -= bytes;
    arena_used_ += bytes;
    append_stored(d, interned, std::string_view(p, n));
    return;
  }
  append_to(d, interned, value);
}

void Dom::share_attribute_value(NodeId node, NodeId from, const XName& name) {
  share_interned_value(node, from, *intern_name(name));
}

void Dom::share_interned_value(NodeId node, NodeId from, const XName& interned) {
  // The view is of text the Dom stored and never moves or changes.
  const auto stored = interned_attribute(from, interned);
  if (!stored) return;
  NodeData& d = mut(node);
  Attr* list = d.attr_list();
  for (std::uint32_t i = 0; i < d.n_attrs_; ++i) {
    if (&list[i].name() == &interned || (twin_names_ && same_name(list[i].name(), interned))) {
      list[i] = Attr(&list[i].name(), *stored);
      return;
    }
  }
  append_stored(d, interned, *stored);
}

void Dom::reserve_attributes(NodeId node, std::size_t count) {
  NodeData& d = mut(node);
  if (!d.is_element() || count <= d.attr_room()) return;
  if (count >= (1u << 30)) util::stop::fail("attribute list too long");
  grow_attributes(d, static_cast<std::uint32_t>(count));
}

void Dom::set_attributes(NodeId node, std::span<const AttrPair> attrs) {
  NodeData& d = mut(node);
  if (attrs.size() >= (1u << 30)) util::stop::fail("attribute list too long");
  const auto n = static_cast<std::uint32_t>(attrs.size());
  Attr* list = n > d.attr_room() ? new_attr_list(d, n) : d.attr_list();
  for (std::uint32_t i = 0; i < n; ++i) {
    const XName* name = intern_name(attrs[i].first);
    new (&list[i]) Attr(name, store_value(attrs[i].second));
  }
  d.n_attrs_ = n;
}

std::optional<std::string_view> Dom::text_value(NodeId node) const {
  const NodeData& d = this->node(node);
  if (!d.is_text() && !d.is_comment()) return std::nullopt;
  return d.text();
}

void Dom::set_text_value(NodeId node, std::string_view text) {
  const NodeData& d = this->node(node);
  if (!d.is_text() && !d.is_comment()) return;
  std::uint32_t len = 0;
  const char* p = store_text(text, &len);
  bump_version(node.index);
  NodeData& m = slot(node.index);
  m.set_payload(p);
  m.text_len_ = len;
}

ValueStr Dom::value_str(NodeId node) const {
  const NodeData& d = this->node(node);
  if (d.n_children_ == 1 && slot(d.children_[0].index).is_text()) return ValueStr::borrowed(slot(d.children_[0].index).text());
  std::string out;
  collect_text(node, out);
  return ValueStr::owned(std::move(out));
}

std::string Dom::value(NodeId node) const { return value_str(node).str(); }

void Dom::collect_text(NodeId node, std::string& out) const {
  struct Frame {
    const NodeData* n;
    std::uint32_t next;
  };
  std::vector<Frame> stack;
  stack.push_back({&this->node(node), 0});
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next >= f.n->n_children_) {
      stack.pop_back();
      continue;
    }
    const NodeData& d = slot(f.n->children_[f.next++].index);
    if (d.is_text()) {
      out.append(d.payload<const char>(), d.text_len_);
    } else if (d.is_container() && d.n_children_) {
      stack.push_back({&d, 0});
    }
  }
}

}  // namespace xmllinq
