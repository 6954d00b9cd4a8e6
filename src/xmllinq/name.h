// Qualified names: shared strings, the per-thread name pool and XName.
//
// Every element and attribute name is an XName: a local name and a namespace
// URI (empty: no namespace), both shared strings. Strings interned on one
// thread are the same instance, and so mostly are those of different
// threads, so most comparisons end at an identity test.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

namespace xmllinq {

// The XML namespace (bound to the prefix xml) and the namespace of namespace
// declarations (xmlns:p attributes live in it).
inline constexpr std::string_view XML_NS = "http://www.w3.org/XML/1998/namespace";
inline constexpr std::string_view XMLNS_NS = "http://www.w3.org/2000/xmlns/";

// An immutable UTF-8 string with an atomic reference count. Copying shares
// the text (one atomic increment); a default SharedStr is the empty text.
class SharedStr {
 public:
  SharedStr() noexcept = default;
  SharedStr(const SharedStr& other) noexcept : rep_(other.rep_) {
    if (rep_) rep_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  SharedStr(SharedStr&& other) noexcept : rep_(other.rep_) { other.rep_ = nullptr; }
  SharedStr& operator=(const SharedStr& other) noexcept {
    if (other.rep_) other.rep_->refs.fetch_add(1, std::memory_order_relaxed);
    release(rep_);
    rep_ = other.rep_;
    return *this;
  }
  SharedStr& operator=(SharedStr&& other) noexcept {
    if (this != &other) {
      Rep* old = rep_;
      rep_ = other.rep_;
      other.rep_ = nullptr;
      release(old);
    }
    return *this;
  }
  ~SharedStr() { release(rep_); }

  // A new, unpooled instance holding a copy of text.
  static SharedStr make(std::string_view text);

  std::string_view view() const noexcept {
    return rep_ ? std::string_view(rep_->data, rep_->size) : std::string_view();
  }
  operator std::string_view() const noexcept { return view(); }
  std::size_t size() const noexcept { return rep_ ? rep_->size : 0; }
  bool empty() const noexcept { return size() == 0; }
  // True when both hold the very same instance (two default strings included).
  bool same_instance(const SharedStr& other) const noexcept { return rep_ == other.rep_; }
  // Identity first, then length and bytes.
  bool operator==(const SharedStr& other) const noexcept {
    return rep_ == other.rep_ || view() == other.view();
  }
  // Opaque identity of the instance (for identity-keyed caches).
  const void* identity() const noexcept { return rep_; }

 private:
  struct Rep {
    std::atomic<std::uint32_t> refs;
    std::size_t size;
    char data[1];
  };
  explicit SharedStr(Rep* rep) noexcept : rep_(rep) {}
  // Drops one reference; the last one frees the instance.
  static void release(Rep* rep) noexcept {
    if (rep && rep->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) std::free(rep);
  }
  Rep* rep_ = nullptr;
};

// The shared string for text from the calling thread's pool (STR_POOL). The
// pool keeps at most 16,384 distinct strings per thread; past that every new
// text gives a fresh unpooled instance. A text new to a thread's pool takes
// the instance other threads' pools hold, while the process holds fewer than
// 16,384 distinct texts. The result always holds exactly text.
SharedStr intern_str(std::string_view text);

// Number of strings in the calling thread's pool (for tests).
std::size_t str_pool_size();

// A qualified name: local name and namespace URI, no prefix.
class XName {
 public:
  XName() = default;
  XName(SharedStr local, SharedStr ns) : local_(std::move(local)), ns_(std::move(ns)) {}

  // local name in namespace URI ns (empty: no namespace), local interned first.
  static XName get(std::string_view local, std::string_view ns);

  std::string_view local_name() const noexcept { return local_.view(); }
  std::string_view namespace_uri() const noexcept { return ns_.view(); }
  // Short aliases of the two above.
  std::string_view local() const noexcept { return local_.view(); }
  std::string_view ns() const noexcept { return ns_.view(); }
  const SharedStr& local_str() const noexcept { return local_; }
  const SharedStr& ns_str() const noexcept { return ns_; }

  // Clark notation: "{ns}local", or the local name alone without namespace.
  std::string clark() const;
  // Equal when local names and then namespaces are equal (identity first).
  bool eq(const XName& other) const noexcept {
    return local_ == other.local_ && ns_ == other.ns_;
  }
  bool operator==(const XName& other) const noexcept { return eq(other); }
  // Hash of the local text then the namespace text, per-process random seed.
  std::size_t hash() const noexcept;
  // Debug text: XName("{ns}local") with the quoted text escaped.
  std::string debug() const;

 private:
  SharedStr local_;
  SharedStr ns_;
};

std::ostream& operator<<(std::ostream& os, const XName& name);

// A namespace URI as one shared string.
class XNamespace {
 public:
  XNamespace() = default;
  explicit XNamespace(SharedStr uri) : uri_(std::move(uri)) {}
  static XNamespace get(std::string_view uri) { return XNamespace(intern_str(uri)); }
  std::string_view uri() const noexcept { return uri_.view(); }
  // The XName of local in this namespace (local interned first).
  XName name(std::string_view local) const;

 private:
  SharedStr uri_;
};

}  // namespace xmllinq

template <>
struct std::hash<xmllinq::XName> {
  std::size_t operator()(const xmllinq::XName& n) const noexcept { return n.hash(); }
};
