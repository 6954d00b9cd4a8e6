// comparer atoms: the records in which one story is compared.
//
// An atom is one character, one other run child, one whole picture or object,
// or one paragraph mark; words and groups nest atoms; a correlated sequence
// pairs units of the original with units of the modified document. Records
// refer to XML nodes only by NodeId into the comparison's one Dom.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "xmllinq/dom.h"

namespace comparer {

// Status of an atom or a correlated sequence; values are fixed.
enum class CorrelationStatus : std::uint8_t {
  Nil = 0,
  Normal = 1,
  Unknown = 2,
  Inserted = 3,
  Deleted = 4,
  Equal = 5,
  Group = 6,
  MovedSource = 7,
  MovedDestination = 8,
  FormatChanged = 9,
};

// The printed name of a status ("Equal", "MovedSource", ...).
std::string_view to_string(CorrelationStatus status);

// The kind of element that formed a group; values are fixed.
enum class ComparisonUnitGroupType : std::uint8_t {
  Paragraph = 0,
  Table = 1,
  Row = 2,
  Cell = 3,
  Textbox = 4,
};

// The printed name of a group type ("Paragraph", "Table", ...).
std::string_view to_string(ComparisonUnitGroupType type);
// The local name of the WordprocessingML element a group of this type
// stands for ("p", "tbl", "tr", "tc", "txbxContent").
std::string_view element_local_name(ComparisonUnitGroupType type);

}  // namespace comparer

namespace comparer::atoms {

using xmllinq::NodeId;

// A 20-byte SHA-1 digest naming an atom's content.
struct AtomHash {
  std::array<std::uint8_t, 20> bytes{};

  // The 40 lower-case hex digits of the digest.
  std::string to_hex_string() const;
  // The SHA-1 of the given bytes.
  static AtomHash of(std::string_view data);

  friend bool operator==(const AtomHash&, const AtomHash&) = default;
};

// The format change of one atom (filled by the format-change pass).
struct FormatChangeInfo {
  std::vector<std::string> changed_properties;
  std::optional<NodeId> old_r_pr;
  std::optional<NodeId> new_r_pr;
  std::optional<NodeId> old_p_pr;
};

// An optional value held out of line: one pointer wide, copied deeply.
// Reads like std::optional (has_value, *, ->, bool, reset, assignment).
template <typename T>
class Boxed {
 public:
  Boxed() = default;
  Boxed(std::nullopt_t) {}
  Boxed(T value) : p_(std::make_unique<T>(std::move(value))) {}
  Boxed(const Boxed& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
  Boxed(Boxed&&) noexcept = default;
  Boxed& operator=(const Boxed& o) {
    if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
    return *this;
  }
  Boxed& operator=(Boxed&&) noexcept = default;
  Boxed& operator=(T value) {
    p_ = std::make_unique<T>(std::move(value));
    return *this;
  }
  Boxed& operator=(std::nullopt_t) {
    p_.reset();
    return *this;
  }
  bool has_value() const noexcept { return p_ != nullptr; }
  explicit operator bool() const noexcept { return has_value(); }
  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }
  T& value() { return *p_; }
  const T& value() const { return *p_; }
  void reset() { p_.reset(); }
  // Gives up the value to the caller (null when unset).
  T* release() noexcept { return p_.release(); }
  template <typename... A>
  T& emplace(A&&... args) {
    p_ = std::make_unique<T>(std::forward<A>(args)...);
    return *p_;
  }

 private:
  std::unique_ptr<T> p_;
};

// An optional id or counter as wide as the value itself: the largest value
// stands for none. Reads like std::optional.
template <typename T>
struct NoValue;
template <>
struct NoValue<NodeId> {
  static constexpr NodeId value{UINT32_MAX};
};
template <>
struct NoValue<std::uint32_t> {
  static constexpr std::uint32_t value = UINT32_MAX;
};

template <typename T>
class Compact {
 public:
  constexpr Compact() = default;
  constexpr Compact(std::nullopt_t) {}
  constexpr Compact(T value) : v_(value) {}
  constexpr Compact(const std::optional<T>& value) : v_(value ? *value : NoValue<T>::value) {}
  constexpr bool has_value() const noexcept { return !(v_ == NoValue<T>::value); }
  constexpr explicit operator bool() const noexcept { return has_value(); }
  constexpr const T& operator*() const { return v_; }
  constexpr const T* operator->() const { return &v_; }
  constexpr const T& value() const { return v_; }
  constexpr T value_or(T other) const { return has_value() ? v_ : other; }
  constexpr operator std::optional<T>() const { return has_value() ? std::optional<T>(v_) : std::nullopt; }
  constexpr void reset() noexcept { v_ = NoValue<T>::value; }
  friend constexpr bool operator==(const Compact&, const Compact&) = default;
  friend constexpr bool operator==(const Compact& a, const T& b) { return a.has_value() && a.v_ == b; }

 private:
  T v_ = NoValue<T>::value;
};

// Room for the shared records (below) that one pass makes by the hundred
// thousand, taken in slabs from the heap instead of one allocation each. A
// slab goes back to the heap once every record made in it is gone, whatever
// thread drops the last, and the maker has moved on from it. One thread
// makes records through one RecordSlabs at a time.
class RecordSlabs {
 public:
  RecordSlabs() = default;
  RecordSlabs(const RecordSlabs&) = delete;
  RecordSlabs& operator=(const RecordSlabs&) = delete;
  ~RecordSlabs() {
    if (slab_) slab_->release();
  }

  // The head of a slab: its count of holds (each live record and the maker
  // while it fills it).
  struct Slab {
    std::atomic<std::uint32_t> holds{1};
    void release() noexcept {
      if (holds.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        this->~Slab();
        std::free(this);
      }
    }
  };
  // The bytes of a slab, its head among them.
  static constexpr std::size_t SLAB_BYTES = std::size_t{64} << 10;
  // Room for one record (size bytes at most a slab's room, align at most
  // 16) and its distance from its slab's start, which is never 0; the slab
  // is held for it. Throws std::bad_alloc when the heap is out of room.
  std::pair<void*, std::uint32_t> take(std::size_t size, std::size_t align) {
    std::size_t at = (used_ + align - 1) & ~(align - 1);
    if (slab_ == nullptr || at + size > SLAB_BYTES) {
      void* room = std::malloc(SLAB_BYTES);
      if (room == nullptr) throw std::bad_alloc();
      if (slab_) slab_->release();
      slab_ = new (room) Slab;
      at = (HEAD + align - 1) & ~(align - 1);
    }
    used_ = at + size;
    slab_->holds.fetch_add(1, std::memory_order_relaxed);
    return {reinterpret_cast<char*>(slab_) + at, static_cast<std::uint32_t>(at)};
  }

 private:
  static constexpr std::size_t HEAD = sizeof(Slab) < 16 ? 16 : sizeof(Slab);
  Slab* slab_ = nullptr;
  std::size_t used_ = 0;
};

// An immutable value shared by count: one pointer wide (the count lives
// with the value). Reads like a shared_ptr to a const value; empty when
// unset. A value is made on the heap, or in the slabs of a pass (make_in).
template <typename T>
class Shared {
 public:
  Shared() = default;
  Shared(std::nullptr_t) {}
  explicit Shared(T value) : b_(new Block(std::move(value))) {}
  // The value made in place from args.
  template <typename... A>
  explicit Shared(std::in_place_t, A&&... args) : b_(new Block(std::in_place, std::forward<A>(args)...)) {}
  // The value made in place from args, in room taken from slabs.
  template <typename... A>
  static Shared make_in(RecordSlabs& slabs, A&&... args) {
    static_assert(alignof(Block) <= 16 && sizeof(Block) <= RecordSlabs::SLAB_BYTES / 16);
    const auto [room, home] = slabs.take(sizeof(Block), alignof(Block));
    Shared made;
    try {
      made.b_ = new (room) Block(std::in_place, std::forward<A>(args)...);
    } catch (...) {
      slab_of(room, home)->release();
      throw;
    }
    made.b_->home = home;
    return made;
  }
  Shared(const Shared& o) noexcept : b_(o.b_) {
    if (b_) b_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  Shared(Shared&& o) noexcept : b_(std::exchange(o.b_, nullptr)) {}
  Shared& operator=(const Shared& o) noexcept {
    if (b_ == o.b_) return *this;
    if (o.b_) o.b_->refs.fetch_add(1, std::memory_order_relaxed);
    release();
    b_ = o.b_;
    return *this;
  }
  Shared& operator=(Shared&& o) noexcept {
    Shared(std::move(o)).swap(*this);
    return *this;
  }
  ~Shared() { release(); }

  const T* get() const noexcept { return b_ ? &b_->value : nullptr; }
  const T& operator*() const noexcept { return b_->value; }
  const T* operator->() const noexcept { return &b_->value; }
  explicit operator bool() const noexcept { return b_ != nullptr; }
  void reset() noexcept { Shared().swap(*this); }
  void swap(Shared& o) noexcept { std::swap(b_, o.b_); }
  friend bool operator==(const Shared& a, const Shared& b) noexcept { return a.b_ == b.b_; }
  friend bool operator==(const Shared& a, std::nullptr_t) noexcept { return a.b_ == nullptr; }

 private:
  struct Block {
    explicit Block(T v) : value(std::move(v)) {}
    template <typename... A>
    explicit Block(std::in_place_t, A&&... args) : value(std::forward<A>(args)...) {}
    std::atomic<std::uint32_t> refs{1};
    // The block's distance from the start of the slab it was made in; 0
    // for a block of its own on the heap.
    std::uint32_t home = 0;
    const T value;
  };
  static RecordSlabs::Slab* slab_of(void* block, std::uint32_t home) noexcept {
    return reinterpret_cast<RecordSlabs::Slab*>(static_cast<char*>(block) - home);
  }
  // The test for an empty value is kept apart from the release of a held
  // one, so that it stays inline where values are made and dropped by the
  // million.
  void release() noexcept {
    if (b_) drop(std::exchange(b_, nullptr));
  }
  static void drop(Block* b) noexcept {
    if (b->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    if (b->home == 0) {
      delete b;
      return;
    }
    RecordSlabs::Slab* const slab = slab_of(b, b->home);
    b->~Block();
    slab->release();
  }
  Block* b_ = nullptr;
};

// An immutable list shared by count.
template <typename T>
using SharedList = Shared<std::vector<T>>;

// Immutable shared lists: built once per source element, shared by atoms.
// The unids are views of the pt:Unid values the Dom stores, which never move
// or change while it lives.
using AncestorList = SharedList<NodeId>;
using UnidList = SharedList<std::string_view>;

// An atom's ancestors with their unids: the atoms of one run share one
// record, so an atom holds the pair by one pointer.
struct Lineage {
  AncestorList ancestors;
  UnidList unids;
};
// What an atom without a lineage reads.
inline constinit const AncestorList NO_ANCESTORS{};
inline constinit const UnidList NO_UNIDS{};

struct ComparisonUnitAtom;
using SharedAtom = std::shared_ptr<const ComparisonUnitAtom>;

// What few atoms carry: the name and number of the move they belong to,
// their format change, the revision element they stand in, and a paired
// atom made for this atom alone (paired then points to it), which copies
// share. An atom holding extras keeps its paired atom here.
struct AtomExtras {
  Boxed<std::string> move_name;
  Boxed<FormatChangeInfo> format_change;
  SharedAtom own_pair;
  // The tracked-revision element the atom stands in, and the number of the
  // move it belongs to: both set on few atoms.
  Compact<NodeId> revision_element;
  Compact<std::uint32_t> move_group;
  const ComparisonUnitAtom* paired = nullptr;

  // Whether nothing but the paired atom is held, so the extras may go.
  bool empty() const noexcept {
    return !move_name && !format_change && !own_pair && !revision_element && !move_group;
  }
};

// One atom of content. Copying shares ancestors and ancestor_unids, points
// to the same paired atom and copies everything else.
// Atoms are held by the million: the fields are ordered to pack tight, and
// the rarely set ones are held out of line. One word holds either the
// paired atom or, tagged by its lowest bit, the extras, which then hold
// the paired atom. An atom's content hash is only read while its story is
// grouped into words, so it is made then (atomize::atom_hashes) rather than
// held by every atom.
// The paired atom is read in place where it stands: in an atom list that
// the holder of this atom keeps alive with it (a flattening's lists come
// with its atoms), or in the atom's own extras.
struct ComparisonUnitAtom {
  NodeId content{};
  CorrelationStatus status = CorrelationStatus::Equal;
  // Whether the content or an ancestor is marked pre-deleted in the
  // original, which salts the atom's hash.
  bool predeleted = false;
  // The ancestors and their unids, read through ancestors() and
  // ancestor_unids(); atoms with the same pair may share one record.
  Shared<Lineage> lineage;

  ComparisonUnitAtom() = default;
  ComparisonUnitAtom(NodeId content, CorrelationStatus status, bool predeleted, const Shared<Lineage>& lineage,
                     const ComparisonUnitAtom* paired = nullptr) noexcept
      : content(content), status(status), predeleted(predeleted), lineage(lineage),
        word_(reinterpret_cast<std::uintptr_t>(paired)) {}
  ComparisonUnitAtom(const ComparisonUnitAtom& o)
      : content(o.content), status(o.status), predeleted(o.predeleted), lineage(o.lineage),
        word_(o.has_extras() ? tagged(new AtomExtras(*o.held())) : o.word_) {}
  ComparisonUnitAtom(ComparisonUnitAtom&& o) noexcept
      : content(o.content), status(o.status), predeleted(o.predeleted), lineage(std::move(o.lineage)),
        word_(std::exchange(o.word_, 0)) {}
  ComparisonUnitAtom& operator=(const ComparisonUnitAtom& o) {
    if (this != &o) *this = ComparisonUnitAtom(o);
    return *this;
  }
  ComparisonUnitAtom& operator=(ComparisonUnitAtom&& o) noexcept {
    if (this == &o) return *this;
    content = o.content;
    status = o.status;
    predeleted = o.predeleted;
    lineage = std::move(o.lineage);
    drop_extras();
    word_ = std::exchange(o.word_, 0);
    return *this;
  }
  ~ComparisonUnitAtom() { drop_extras(); }

  // The chain of ancestors (empty when unset).
  const AncestorList& ancestors() const noexcept { return lineage ? lineage->ancestors : no_ancestors(); }
  // Their unids (empty when unset).
  const UnidList& ancestor_unids() const noexcept { return lineage ? lineage->unids : no_unids(); }
  // Sets the chain, keeping the unids.
  void set_ancestors(AncestorList chain) { set_lineage(std::move(chain), ancestor_unids()); }
  // Sets the unids, keeping the chain.
  void set_ancestor_unids(UnidList unids) { set_lineage(ancestors(), std::move(unids)); }
  // Sets both; nothing is held when both are unset.
  void set_lineage(AncestorList chain, UnidList unids) {
    if (!chain && !unids)
      lineage.reset();
    else
      lineage = Shared<Lineage>(std::in_place, std::move(chain), std::move(unids));
  }
  static const AncestorList& no_ancestors() noexcept { return NO_ANCESTORS; }
  static const UnidList& no_unids() noexcept { return NO_UNIDS; }

  // The paired atom, or null.
  const ComparisonUnitAtom* paired() const noexcept {
    return has_extras() ? held()->paired : reinterpret_cast<const ComparisonUnitAtom*>(word_);
  }
  // Pairs the atom with one read in place where it stands (null unpairs).
  void set_paired(const ComparisonUnitAtom* pair) noexcept {
    if (has_extras())
      held()->paired = pair;
    else
      word_ = reinterpret_cast<std::uintptr_t>(pair);
  }
  // Whether the atom holds any of the rarely set values out of line.
  bool has_extras() const noexcept { return (word_ & EXTRAS_TAG) != 0; }

  // The content of the paired atom, when there is one.
  Compact<NodeId> paired_content() const noexcept {
    const ComparisonUnitAtom* pair = paired();
    return pair ? Compact<NodeId>(pair->content) : Compact<NodeId>();
  }
  // Pairs the atom with an atom its extras keep.
  void set_own_pair(SharedAtom pair) {
    AtomExtras& e = extras();
    e.paired = pair.get();
    e.own_pair = std::move(pair);
  }
  // The move name, or null.
  const std::string* move_name() const noexcept {
    return has_extras() && held()->move_name ? &*held()->move_name : nullptr;
  }
  // The format change, or null.
  const FormatChangeInfo* format_change() const noexcept {
    return has_extras() && held()->format_change ? &*held()->format_change : nullptr;
  }
  void set_move_name(std::string name) { extras().move_name = std::move(name); }
  void set_format_change(FormatChangeInfo info) { extras().format_change = std::move(info); }
  void clear_format_change() {
    if (!has_extras()) return;
    held()->format_change.reset();
    if (held()->empty()) {
      AtomExtras* e = held();
      word_ = reinterpret_cast<std::uintptr_t>(e->paired);
      delete e;
    }
  }
  // The revision element the atom stands in, or none.
  Compact<NodeId> revision_element() const noexcept {
    return has_extras() ? held()->revision_element : Compact<NodeId>();
  }
  void set_revision_element(Compact<NodeId> element) {
    if (!element && !has_extras()) return;
    extras().revision_element = element;
  }
  // The number of the move the atom belongs to, or none.
  Compact<std::uint32_t> move_group() const noexcept {
    return has_extras() ? held()->move_group : Compact<std::uint32_t>();
  }
  void set_move_group(std::uint32_t group) { extras().move_group = group; }

 private:
  static constexpr std::uintptr_t EXTRAS_TAG = 1;
  static std::uintptr_t tagged(AtomExtras* e) noexcept { return reinterpret_cast<std::uintptr_t>(e) | EXTRAS_TAG; }
  AtomExtras* held() const noexcept { return reinterpret_cast<AtomExtras*>(word_ & ~EXTRAS_TAG); }
  // The extras, made (holding the paired atom) when there are none.
  AtomExtras& extras() {
    if (!has_extras()) {
      auto* e = new AtomExtras;
      e->paired = reinterpret_cast<const ComparisonUnitAtom*>(word_);
      word_ = tagged(e);
    }
    return *held();
  }
  void drop_extras() noexcept {
    if (has_extras()) delete held();
  }

  // The paired atom, or the tagged extras.
  std::uintptr_t word_ = 0;
};

// Atoms are held by the million: a wider atom costs memory in every list.
static_assert(sizeof(ComparisonUnitAtom) == 24, "an atom packs its fields in three words");
static_assert(alignof(ComparisonUnitAtom) > 1 && alignof(AtomExtras) > 1,
              "the lowest bit of a pointer to either is free for the tag");

// The atoms of one story in document order, shared by every word made from
// it.
using AtomList = std::vector<ComparisonUnitAtom>;

// The atoms of one word: a stretch of its story's shared atom list, which it
// keeps alive. Copies share the stretch; reads like a const vector.
class WordAtoms {
 public:
  WordAtoms() = default;
  // The stretch [first, first + count) of list.
  WordAtoms(const std::shared_ptr<const AtomList>& list, std::size_t first, std::size_t count)
      : first_(list, list->data() + first), count_(static_cast<std::uint32_t>(count)) {}
  // A word of its own atoms (for words made outside a story).
  explicit WordAtoms(AtomList atoms) {
    auto list = std::make_shared<const AtomList>(std::move(atoms));
    count_ = static_cast<std::uint32_t>(list->size());
    first_ = SharedAtom(list, list->data());
  }

  std::size_t size() const noexcept { return count_; }
  bool empty() const noexcept { return count_ == 0; }
  // A count no stretch holds (a unit uses it to mark a group), and where
  // the count stands.
  static constexpr std::uint32_t NO_COUNT = 0xFFFFFFFFu;
  static constexpr std::size_t COUNT_OFFSET = sizeof(SharedAtom);
  const ComparisonUnitAtom* begin() const noexcept { return first_.get(); }
  const ComparisonUnitAtom* end() const noexcept { return first_.get() + count_; }
  std::reverse_iterator<const ComparisonUnitAtom*> rbegin() const noexcept {
    return std::reverse_iterator<const ComparisonUnitAtom*>(end());
  }
  std::reverse_iterator<const ComparisonUnitAtom*> rend() const noexcept {
    return std::reverse_iterator<const ComparisonUnitAtom*>(begin());
  }
  const ComparisonUnitAtom& operator[](std::size_t i) const { return first_.get()[i]; }
  const ComparisonUnitAtom& front() const { return *first_; }
  const ComparisonUnitAtom& back() const { return first_.get()[count_ - 1]; }
  // A shared reference to atom i, keeping the list alive.
  SharedAtom share(std::size_t i) const { return SharedAtom(first_, first_.get() + i); }
  // The reference to the first atom that keeps the list alive, read in
  // place (for telling lists apart by their owner without a copy).
  const SharedAtom& first_share() const noexcept { return first_; }

 private:
  SharedAtom first_;
  std::uint32_t count_ = 0;
};

// FNV-1a digests of a hash text.
constexpr std::uint64_t fnv1a64(std::string_view text) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  return h;
}
constexpr unsigned __int128 fnv1a128(std::string_view text) {
  const unsigned __int128 offset =
      (static_cast<unsigned __int128>(0x6c62272e07bb0142ULL) << 64) | 0x62b821756295c58dULL;
  const unsigned __int128 prime = (static_cast<unsigned __int128>(1) << 88) | 0x13b;
  unsigned __int128 h = offset;
  for (char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= prime;
  }
  return h;
}

// The digests of the empty text.
inline constexpr std::uint64_t EMPTY_FNV64 = fnv1a64("");
inline constexpr unsigned __int128 EMPTY_FNV128 = fnv1a128("");

// A hash text held once for all the words that share it: one pointer
// wide, read and compared as a string ("" when unset).
// It carries a 128-bit and a 64-bit digest of the text: its FNV-1a
// digests, or ones the maker of the text gives, which must be the same for
// equal texts.
class HashText {
 public:
  HashText() = default;
  explicit HashText(std::string text) : p_(std::in_place, std::move(text)) {}
  // Given the 128-bit digest, whose halves folded give the 64-bit one.
  HashText(std::string text, unsigned __int128 digest) : p_(std::in_place, std::move(text), digest) {}
  // Given both digests.
  HashText(std::string text, unsigned __int128 digest, std::uint64_t digest64)
      : p_(std::in_place, std::move(text), digest, digest64) {}
  const std::string& str() const noexcept { return p_ ? p_->text : empty().text; }
  operator const std::string&() const noexcept { return str(); }
  std::size_t size() const noexcept { return str().size(); }
  unsigned __int128 fnv128() const noexcept { return p_ ? p_->fnv128() : EMPTY_FNV128; }
  std::uint64_t fnv64() const noexcept { return p_ ? p_->fnv64 : EMPTY_FNV64; }
  friend bool operator==(const HashText& a, const HashText& b) noexcept {
    return a.p_ == b.p_ || a.str() == b.str();
  }
  friend bool operator==(const HashText& a, std::string_view b) noexcept { return a.str() == b; }

 private:
  // The digest is kept as two halves, so the block needs no more than the
  // usual alignment.
  struct Text {
    explicit Text(std::string t) : text(std::move(t)), fnv64(fnv1a64(text)) { set(fnv1a128(text)); }
    Text(std::string t, unsigned __int128 d)
        : text(std::move(t)), fnv64(static_cast<std::uint64_t>(d) ^ static_cast<std::uint64_t>(d >> 64)) {
      set(d);
    }
    Text(std::string t, unsigned __int128 d, std::uint64_t d64) : text(std::move(t)), fnv64(d64) { set(d); }
    void set(unsigned __int128 d) noexcept {
      fnv_low = static_cast<std::uint64_t>(d);
      fnv_high = static_cast<std::uint64_t>(d >> 64);
    }
    unsigned __int128 fnv128() const noexcept {
      return (static_cast<unsigned __int128>(fnv_high) << 64) | fnv_low;
    }
    std::string text;
    std::uint64_t fnv64;
    std::uint64_t fnv_low;
    std::uint64_t fnv_high;
  };
  static const Text& empty() noexcept {
    static const Text none{std::string()};
    return none;
  }
  Shared<Text> p_;
};

// A word: the smallest unit the matching engine compares.
// Words are held by the hundred thousand: the serial stands in the room
// the atoms' stretch leaves after its count, and the digests are held with
// the shared hash text, so a word is four words wide.
struct ComparisonUnitWord {
  [[no_unique_address]] WordAtoms atoms;
  // Names the word as built from a story: copies share it, distinct words
  // of one comparison never do (one counter per thread, which passes over
  // 0); 0 for a word made otherwise.
  std::uint32_t serial = 0;
  HashText hash;

  // Digests of the hash text, equal for equal texts and held with it: its
  // FNV-1a digests, or, for a word grouped from a story, digests made with
  // its text.
  std::uint64_t hash_fnv64() const noexcept { return hash.fnv64(); }
  unsigned __int128 hash_fnv128() const noexcept { return hash.fnv128(); }

  // Sets hash and both digests (FNV-1a) from a new hash text.
  void set_hash(std::string text);
};

static_assert(sizeof(ComparisonUnitWord) == 32, "a word packs its serial beside its atoms' count");

class ComparisonUnit;

// Marker of a group whose atom count has not been counted yet.
inline constexpr std::size_t NOT_COUNTED = static_cast<std::size_t>(-1);

// A paragraph, table, row, cell or text-box group of units.
struct ComparisonUnitGroup {
  std::vector<ComparisonUnit> contents;
  ComparisonUnitGroupType group_type = ComparisonUnitGroupType::Paragraph;
  std::string hash;
  std::uint64_t hash_fnv64 = EMPTY_FNV64;
  unsigned __int128 hash_fnv128 = EMPTY_FNV128;
  std::optional<std::string> correlated_hash;
  std::optional<std::string> structure_hash;
  std::size_t level = 0;
  std::size_t descendant_count = NOT_COUNTED;

  // Sets hash and both digests from a new hash text.
  void set_hash(std::string text);
};

// What a visitor of try_for_each_atom answers.
enum class Visit : std::uint8_t { Continue, Stop };

// A word or a group: the element type of every unit list.
// Groups are held out of line: most units are words, and a unit list holds
// each unit by value.
class ComparisonUnit {
 public:
  ComparisonUnit() : ComparisonUnit(ComparisonUnitWord{}) {}
  ComparisonUnit(ComparisonUnitWord w) { new (&word_) ComparisonUnitWord(std::move(w)); }
  ComparisonUnit(ComparisonUnitGroup g) { hold(new ComparisonUnitGroup(std::move(g))); }
  ComparisonUnit(Boxed<ComparisonUnitGroup> g) { hold(g.release()); }
  ComparisonUnit(const ComparisonUnit& o) {
    if (o.is_word()) {
      new (&word_) ComparisonUnitWord(o.word_);
    } else {
      hold(new ComparisonUnitGroup(o.group()));
    }
  }
  ComparisonUnit(ComparisonUnit&& o) noexcept {
    if (o.is_word()) {
      new (&word_) ComparisonUnitWord(std::move(o.word_));
    } else {
      std::memcpy(static_cast<void*>(this), static_cast<const void*>(&o), sizeof(*this));
      o.word_after_move();
    }
  }
  ComparisonUnit& operator=(const ComparisonUnit& o) {
    if (this != &o) {
      ComparisonUnit copy(o);
      *this = std::move(copy);
    }
    return *this;
  }
  ComparisonUnit& operator=(ComparisonUnit&& o) noexcept {
    if (this != &o) {
      destroy();
      new (this) ComparisonUnit(std::move(o));
    }
    return *this;
  }
  ~ComparisonUnit() { destroy(); }

  bool is_word() const noexcept { return mark() != GROUP_MARK; }
  bool is_group() const noexcept { return mark() == GROUP_MARK; }
  ComparisonUnitWord& word() { return word_; }
  const ComparisonUnitWord& word() const { return word_; }
  ComparisonUnitGroup& group() { return *group_.p; }
  const ComparisonUnitGroup& group() const { return *group_.p; }
  // The unit's hash text (word or group).
  const std::string& hash() const;

  // Appends a reference to every atom under the unit, in document order.
  void collect_atoms(std::vector<const ComparisonUnitAtom*>& out) const;
  // The same as shared references that keep their atom lists alive.
  void collect_shared_atoms(std::vector<SharedAtom>& out) const;
  // Number of atoms under the unit; groups cache the count.
  std::size_t descendant_content_atoms_count();
  // The first / last atom under the unit, or null when it holds none.
  const ComparisonUnitAtom* first_atom() const;
  const ComparisonUnitAtom* last_atom() const;
  // Visits every atom in document order until the visitor says Stop;
  // false when stopped.
  bool try_for_each_atom(
      const std::function<Visit(const ComparisonUnitAtom&)>& visitor) const;

 private:
  // A group is held by pointer; the word's atom count slot then holds a
  // count no word reaches.
  static constexpr std::uint32_t GROUP_MARK = WordAtoms::NO_COUNT;
  struct GroupSlot {
    ComparisonUnitGroup* p;
    std::uint64_t unused;
    std::uint32_t mark;
  };
  std::uint32_t mark() const noexcept {
    std::uint32_t m;
    std::memcpy(&m, reinterpret_cast<const unsigned char*>(this) + WordAtoms::COUNT_OFFSET, sizeof m);
    return m;
  }
  void hold(ComparisonUnitGroup* g) noexcept {
    new (&group_) GroupSlot{g, 0, GROUP_MARK};
  }
  // Leaves a moved-from unit an empty word.
  void word_after_move() noexcept { new (&word_) ComparisonUnitWord(); }
  void destroy() noexcept {
    if (is_word()) {
      word_.~ComparisonUnitWord();
    } else {
      delete group_.p;
    }
  }
  union {
    ComparisonUnitWord word_;
    GroupSlot group_;
  };
};
static_assert(sizeof(ComparisonUnit) == 32, "a unit is as wide as a word: a group is told by its mark");

// The stack of (list, next index) frames a walk of the words below a group
// keeps; callers hold it to reuse its room.
using WordStack = std::vector<std::pair<const std::vector<ComparisonUnit>*, std::size_t>>;

// Visits the words below a group's contents in document order. A take that
// answers false stops the walk.
template <typename Take>
void for_each_word_below(const std::vector<ComparisonUnit>& contents, WordStack& stack, Take&& take) {
  stack.clear();
  stack.emplace_back(&contents, 0);
  while (!stack.empty()) {
    auto& [list, next] = stack.back();
    if (next >= list->size()) {
      stack.pop_back();
      continue;
    }
    const ComparisonUnit& u = (*list)[next++];
    if (!u.is_word()) {
      stack.emplace_back(&u.group().contents, 0);
    } else if constexpr (std::is_same_v<decltype(take(u.word())), bool>) {
      if (!take(u.word())) return;
    } else {
      take(u.word());
    }
  }
}

// One piece of an alignment: original units, modified units and a status.
// Unknown and Equal hold both lists, Deleted only before, Inserted only after.
struct CorrelatedSequence {
  std::optional<std::vector<ComparisonUnit>> before;
  std::optional<std::vector<ComparisonUnit>> after;
  CorrelationStatus status = CorrelationStatus::Unknown;
};

}  // namespace comparer::atoms
