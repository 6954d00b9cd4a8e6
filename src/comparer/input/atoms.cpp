#include "comparer/input/atoms.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <tuple>
#include <utility>

#include "util/sha1.h"

namespace comparer {

std::string_view to_string(CorrelationStatus status) {
  switch (status) {
    case CorrelationStatus::Nil: return "Nil";
    case CorrelationStatus::Normal: return "Normal";
    case CorrelationStatus::Unknown: return "Unknown";
    case CorrelationStatus::Inserted: return "Inserted";
    case CorrelationStatus::Deleted: return "Deleted";
    case CorrelationStatus::Equal: return "Equal";
    case CorrelationStatus::Group: return "Group";
    case CorrelationStatus::MovedSource: return "MovedSource";
    case CorrelationStatus::MovedDestination: return "MovedDestination";
    case CorrelationStatus::FormatChanged: return "FormatChanged";
  }
  return "Nil";
}

std::string_view to_string(ComparisonUnitGroupType type) {
  switch (type) {
    case ComparisonUnitGroupType::Paragraph: return "Paragraph";
    case ComparisonUnitGroupType::Table: return "Table";
    case ComparisonUnitGroupType::Row: return "Row";
    case ComparisonUnitGroupType::Cell: return "Cell";
    case ComparisonUnitGroupType::Textbox: return "Textbox";
  }
  return "Paragraph";
}

std::string_view element_local_name(ComparisonUnitGroupType type) {
  switch (type) {
    case ComparisonUnitGroupType::Paragraph: return "p";
    case ComparisonUnitGroupType::Table: return "tbl";
    case ComparisonUnitGroupType::Row: return "tr";
    case ComparisonUnitGroupType::Cell: return "tc";
    case ComparisonUnitGroupType::Textbox: return "txbxContent";
  }
  return "p";
}

}  // namespace comparer

namespace comparer::atoms {

std::string AtomHash::to_hex_string() const { return util::sha1::hex_string_from_bytes(bytes); }

AtomHash AtomHash::of(std::string_view data) {
  AtomHash h;
  const auto digest = util::sha1::sha1_digest(data);
  for (std::size_t i = 0; i < 20; ++i) h.bytes[i] = static_cast<std::uint8_t>(digest[i]);
  return h;
}

void ComparisonUnitWord::set_hash(std::string text) { hash = HashText(std::move(text)); }

namespace {

// Both FNV-1a digests of text in one pass, as fnv1a64 and fnv1a128 give
// them. The 128-bit prime is 2^88 + 0x13b, so a step multiplies the low
// half once and adds the shifted low half to the high one.
std::pair<std::uint64_t, unsigned __int128> fnv1a_both(std::string_view text) {
  std::uint64_t h64 = 0xcbf29ce484222325ULL;
  std::uint64_t lo = 0x62b821756295c58dULL, hi = 0x6c62272e07bb0142ULL;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    h64 = (h64 ^ c) * 0x100000001b3ULL;
    lo ^= c;
    const unsigned __int128 low = static_cast<unsigned __int128>(lo) * 0x13bU;
    hi = hi * 0x13bU + static_cast<std::uint64_t>(low >> 64) + (lo << 24);
    lo = static_cast<std::uint64_t>(low);
  }
  return {h64, (static_cast<unsigned __int128>(hi) << 64) | lo};
}

}  // namespace

void ComparisonUnitGroup::set_hash(std::string text) {
  hash = std::move(text);
  std::tie(hash_fnv64, hash_fnv128) = fnv1a_both(hash);
}

const std::string& ComparisonUnit::hash() const {
  if (is_word()) return word().hash.str();
  return group().hash;
}

namespace {

// The stack of a walk below a unit: frames held in place up to a depth
// that groups seldom pass, so that the walks of single units (their first
// or last atom, asked for by the thousand) make no allocation; deeper
// frames go to the heap.
template <typename Frame>
class FrameStack {
 public:
  void push(const Frame& f) {
    if (size_ < IN_PLACE)
      local_[size_] = f;
    else
      more_.push_back(f);
    ++size_;
  }
  Frame& top() { return size_ <= IN_PLACE ? local_[size_ - 1] : more_.back(); }
  void pop() {
    if (size_ > IN_PLACE) more_.pop_back();
    --size_;
  }
  bool empty() const { return size_ == 0; }

 private:
  static constexpr std::size_t IN_PLACE = 16;
  std::array<Frame, IN_PLACE> local_;
  std::vector<Frame> more_;
  std::size_t size_ = 0;
};

// Walks the atoms under a unit in document order with an explicit stack;
// the callback returns false to stop. Returns false when stopped.
template <typename F>
bool walk_atoms(const ComparisonUnit& root, F&& f) {
  struct Frame {
    const std::vector<ComparisonUnit>* list;
    std::size_t next;
  };
  if (root.is_word()) {
    for (const auto& a : root.word().atoms)
      if (!f(a)) return false;
    return true;
  }
  FrameStack<Frame> stack;
  stack.push({&root.group().contents, 0});
  while (!stack.empty()) {
    Frame& top = stack.top();
    if (top.next >= top.list->size()) {
      stack.pop();
      continue;
    }
    const ComparisonUnit& u = (*top.list)[top.next++];
    if (u.is_word()) {
      for (const auto& a : u.word().atoms)
        if (!f(a)) return false;
    } else {
      stack.push({&u.group().contents, 0});
    }
  }
  return true;
}

// Walks backwards; the callback sees atoms from last to first.
template <typename F>
bool walk_atoms_reverse(const ComparisonUnit& root, F&& f) {
  struct Frame {
    const std::vector<ComparisonUnit>* list;
    std::size_t remaining;
  };
  if (root.is_word()) {
    const auto& atoms = root.word().atoms;
    for (auto it = atoms.rbegin(); it != atoms.rend(); ++it)
      if (!f(*it)) return false;
    return true;
  }
  FrameStack<Frame> stack;
  stack.push({&root.group().contents, root.group().contents.size()});
  while (!stack.empty()) {
    Frame& top = stack.top();
    if (top.remaining == 0) {
      stack.pop();
      continue;
    }
    const ComparisonUnit& u = (*top.list)[--top.remaining];
    if (u.is_word()) {
      const auto& atoms = u.word().atoms;
      for (auto it = atoms.rbegin(); it != atoms.rend(); ++it)
        if (!f(*it)) return false;
    } else {
      stack.push({&u.group().contents, u.group().contents.size()});
    }
  }
  return true;
}

}  // namespace

void ComparisonUnit::collect_atoms(std::vector<const ComparisonUnitAtom*>& out) const {
  // A word, or a group whose atoms were counted, tells how many atoms come:
  // the list grows once for them (and still by doubling over many calls).
  const std::size_t coming = is_word() ? word().atoms.size()
                             : group().descendant_count != NOT_COUNTED ? group().descendant_count
                                                                      : 0;
  if (out.capacity() - out.size() < coming) out.reserve(std::max(out.size() + coming, 2 * out.capacity()));
  auto take = [&](const ComparisonUnitWord& w) {
    for (const ComparisonUnitAtom& a : w.atoms) out.push_back(&a);
  };
  if (is_word()) {
    take(word());
    return;
  }
  // The stack of groups is this thread's scratch: the walk calls nothing
  // that collects again, and units are collected by the thousand.
  thread_local WordStack stack;
  for_each_word_below(group().contents, stack, take);
}

void ComparisonUnit::collect_shared_atoms(std::vector<SharedAtom>& out) const {
  auto share_word = [&](const ComparisonUnitWord& w) {
    for (std::size_t i = 0; i < w.atoms.size(); ++i) out.push_back(w.atoms.share(i));
  };
  if (is_word()) {
    share_word(word());
    return;
  }
  WordStack stack;
  for_each_word_below(group().contents, stack, share_word);
}

std::size_t ComparisonUnit::descendant_content_atoms_count() {
  if (is_word()) return word().atoms.size();
  if (group().descendant_count != NOT_COUNTED) return group().descendant_count;
  // Post-order over uncounted groups with an explicit stack; each group
  // stores its count once all of its contents are counted.
  struct Frame {
    ComparisonUnitGroup* g;
    std::size_t next;
    std::size_t sum;
  };
  std::vector<Frame> stack;
  stack.push_back({&group(), 0, 0});
  std::size_t result = 0;
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next >= top.g->contents.size()) {
      top.g->descendant_count = top.sum;
      const std::size_t done = top.sum;
      stack.pop_back();
      if (stack.empty())
        result = done;
      else
        stack.back().sum += done;
      continue;
    }
    ComparisonUnit& u = top.g->contents[top.next++];
    if (u.is_word()) {
      top.sum += u.word().atoms.size();
    } else if (u.group().descendant_count != NOT_COUNTED) {
      top.sum += u.group().descendant_count;
    } else {
      stack.push_back({&u.group(), 0, 0});
    }
  }
  return result;
}

const ComparisonUnitAtom* ComparisonUnit::first_atom() const {
  const ComparisonUnitAtom* found = nullptr;
  walk_atoms(*this, [&](const ComparisonUnitAtom& a) {
    found = &a;
    return false;
  });
  return found;
}

const ComparisonUnitAtom* ComparisonUnit::last_atom() const {
  const ComparisonUnitAtom* found = nullptr;
  walk_atoms_reverse(*this, [&](const ComparisonUnitAtom& a) {
    found = &a;
    return false;
  });
  return found;
}

bool ComparisonUnit::try_for_each_atom(
    const std::function<Visit(const ComparisonUnitAtom&)>& visitor) const {
  return walk_atoms(*this, [&](const ComparisonUnitAtom& a) {
    return visitor(a) == Visit::Continue;
  });
}

}  // namespace comparer::atoms
