#include "xmllinq/name.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <ostream>
#include <random>
#include <unordered_set>

#include "util/stop.h"

namespace xmllinq {

namespace {

constexpr std::size_t POOL_CAP = 16384;

// FNV-1a over 8-byte words with a fixed seed: fast, and the pool is never
// iterated, so no result depends on it.
struct PoolHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept {
    std::uint64_t h = 0xcbf29ce484222325ull;
    const char* p = s.data();
    std::size_t n = s.size();
    while (n >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      h = (h ^ w) * 0x100000001b3ull;
      h ^= h >> 29;
      p += 8;
      n -= 8;
    }
    while (n--) h = (h ^ static_cast<unsigned char>(*p++)) * 0x100000001b3ull;
    return static_cast<std::size_t>(h ^ (h >> 32));
  }
  std::size_t operator()(const SharedStr& s) const noexcept { return (*this)(s.view()); }
};

struct PoolEq {
  using is_transparent = void;
  bool operator()(const SharedStr& a, const SharedStr& b) const noexcept { return a.view() == b.view(); }
  bool operator()(std::string_view a, const SharedStr& b) const noexcept { return a == b.view(); }
  bool operator()(const SharedStr& a, std::string_view b) const noexcept { return a.view() == b; }
};

// STR_POOL: the calling thread's pool, with its re-entry flag.
struct StrPool {
  std::unordered_set<SharedStr, PoolHash, PoolEq> set;
  // The namespace a name was last made in (names come in runs of one
  // namespace): a pooled instance, or none.
  SharedStr last_ns;
  bool borrowed = false;
};

StrPool& str_pool() {
  thread_local StrPool pool;
  return pool;
}

std::uint64_t process_seed() {
  static const std::uint64_t seed = [] {
    std::random_device rd;
    return (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
  }();
  return seed;
}

// Eight bytes at a time (names and namespace URIs are long enough for it to
// matter: every lookup of a name in a hashed set hashes both).
std::uint64_t mix(std::uint64_t h, std::string_view s) {
  constexpr std::uint64_t K = 0x9e3779b97f4a7c15ull;
  const char* p = s.data();
  std::size_t n = s.size();
  while (n >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * K;
    h ^= h >> 29;
    p += 8;
    n -= 8;
  }
  std::uint64_t w = 0;
  if (n) std::memcpy(&w, p, n);
  // The length goes in last, so ("ab","c") and ("a","bc") differ.
  h = (h ^ w ^ (static_cast<std::uint64_t>(s.size()) << 56)) * K;
  return h ^ (h >> 29);
}

}  // namespace

SharedStr SharedStr::make(std::string_view text) {
  void* mem = std::malloc(offsetof(Rep, data) + text.size() + 1);
  if (!mem) throw std::bad_alloc();
  Rep* rep = static_cast<Rep*>(mem);
  new (&rep->refs) std::atomic<std::uint32_t>(1);
  rep->size = text.size();
  if (!text.empty()) std::memcpy(rep->data, text.data(), text.size());
  rep->data[text.size()] = '\0';
  return SharedStr(rep);
}

namespace {

// The instances every thread's pool takes its new texts from, while it has
// room: names made on a helper thread (a function-local static first built
// there, say) are then the very instances the other threads read, and trees
// keep one record per name. Asked only when a thread's own pool misses.
struct ProcessPool {
  std::mutex lock;
  std::unordered_set<SharedStr, PoolHash, PoolEq> set;
};

ProcessPool& process_pool() {
  static ProcessPool pool;
  return pool;
}

// The process-wide instance for text, or a fresh one when that pool is full.
SharedStr shared_instance(std::string_view text) {
  ProcessPool& shared = process_pool();
  const std::lock_guard<std::mutex> hold(shared.lock);
  if (auto it = shared.set.find(text); it != shared.set.end()) return *it;
  SharedStr s = SharedStr::make(text);
  if (shared.set.size() < POOL_CAP) shared.set.insert(s);
  return s;
}

// The pooled instance for text, or a fresh unpooled one when the pool is
// full; pooled tells which.
SharedStr pooled(StrPool& pool, std::string_view text, bool& in_pool) {
  if (pool.borrowed) util::stop::fail("name pool entered twice on one thread");
  pool.borrowed = true;
  struct Release {
    StrPool& p;
    ~Release() { p.borrowed = false; }
  } release{pool};
  in_pool = true;
  if (!pool.set.empty()) {
    auto it = pool.set.find(text);
    if (it != pool.set.end()) return *it;
  }
  if (pool.set.size() >= POOL_CAP) {
    in_pool = false;
    return SharedStr::make(text);
  }
  SharedStr s = shared_instance(text);
  pool.set.insert(s);
  return s;
}

// intern_str for a namespace URI, through the pool's last namespace.
SharedStr intern_ns(std::string_view text) {
  StrPool& pool = str_pool();
  if (pool.last_ns.identity() && pool.last_ns.view() == text) return pool.last_ns;
  bool in_pool = false;
  SharedStr s = pooled(pool, text, in_pool);
  if (in_pool) pool.last_ns = s;
  return s;
}

}  // namespace

SharedStr intern_str(std::string_view text) {
  bool in_pool = false;
  return pooled(str_pool(), text, in_pool);
}

std::size_t str_pool_size() { return str_pool().set.size(); }

XName XName::get(std::string_view local, std::string_view ns) {
  SharedStr l = intern_str(local);
  SharedStr n = intern_ns(ns);
  return XName(std::move(l), std::move(n));
}

std::string XName::clark() const {
  if (ns_.empty()) return std::string(local_.view());
  std::string out;
  out.reserve(ns_.size() + local_.size() + 2);
  out += '{';
  out += ns_.view();
  out += '}';
  out += local_.view();
  return out;
}

std::size_t XName::hash() const noexcept {
  std::uint64_t h = 0xcbf29ce484222325ull ^ process_seed();
  h = mix(h, local_.view());
  h = mix(h, ns_.view());
  return static_cast<std::size_t>(h ^ (h >> 31));
}

std::string XName::debug() const {
  std::string out = "XName(\"";
  for (char c : clark()) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          static const char* hex = "0123456789abcdef";
          out += "\\u{";
          if (static_cast<unsigned char>(c) >= 0x10) out += hex[static_cast<unsigned char>(c) >> 4];
          out += hex[c & 15];
          out += '}';
        } else {
          out += c;
        }
    }
  }
  out += "\")";
  return out;
}

std::ostream& operator<<(std::ostream& os, const XName& name) { return os << name.debug(); }

XName XNamespace::name(std::string_view local) const {
  SharedStr l = intern_str(local);
  return XName(std::move(l), uri_);
}

}  // namespace xmllinq
