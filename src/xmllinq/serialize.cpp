#include "xmllinq/serialize.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "util/pages.h"
#include "util/parallel.h"
#include "util/stop.h"
#include "xmllinq/escape.h"
#include "xmllinq/text.h"

namespace xmllinq::serialize {

namespace {

constexpr std::string_view MC_NS = "http://schemas.openxmlformats.org/markup-compatibility/2006";

}  // namespace

const std::array<KnownPrefix, 37> KNOWN_PREFIXES = {{
    {"http://schemas.openxmlformats.org/wordprocessingml/2006/main", "w"},
    {"http://schemas.openxmlformats.org/officeDocument/2006/relationships", "r"},
    {"http://schemas.openxmlformats.org/markup-compatibility/2006", "mc"},
    {"http://schemas.microsoft.com/office/word/2010/wordml", "w14"},
    {"http://schemas.microsoft.com/office/word/2012/wordml", "w15"},
    {"http://schemas.microsoft.com/office/word/2018/wordml/cex", "w16cex"},
    {"http://schemas.microsoft.com/office/word/2016/wordml/cid", "w16cid"},
    {"http://schemas.microsoft.com/office/word/2015/wordml/symex", "w16se"},
    {"http://schemas.openxmlformats.org/drawingml/2006/main", "a"},
    {"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing", "wp"},
    {"http://schemas.openxmlformats.org/drawingml/2006/picture", "pic"},
    {"http://schemas.openxmlformats.org/officeDocument/2006/math", "m"},
    {"urn:schemas-microsoft-com:vml", "v"},
    {"urn:schemas-microsoft-com:office:office", "o"},
    {"urn:schemas-microsoft-com:office:word", "w10"},
    {"http://schemas.microsoft.com/office/word/2006/wordml", "wne"},
    {"http://schemas.microsoft.com/office/word/2010/wordprocessingShape", "wps"},
    {"http://schemas.microsoft.com/office/word/2010/wordprocessingDrawing", "wp14"},
    {"http://schemas.microsoft.com/office/word/2010/wordprocessingGroup", "wpg"},
    {"http://schemas.microsoft.com/office/word/2010/wordprocessingCanvas", "wpc"},
    {"http://schemas.microsoft.com/office/word/2010/wordprocessingInk", "wpi"},
    {"http://schemas.microsoft.com/office/word/2018/wordml", "w16"},
    {"http://schemas.microsoft.com/office/word/2020/wordml/sdtdatahash", "w16sdtdh"},
    {"http://schemas.microsoft.com/office/word/2024/wordml/sdtformatlock", "w16sdtfl"},
    {"http://schemas.microsoft.com/office/word/2023/wordml/word16du", "w16du"},
    {"http://schemas.microsoft.com/office/drawing/2010/main", "a14"},
    {"http://schemas.microsoft.com/office/drawing/2016/ink", "aink"},
    {"http://schemas.microsoft.com/office/drawing/2017/model3d", "am3d"},
    {"http://schemas.microsoft.com/office/drawing/2014/chartex", "cx"},
    {"http://schemas.microsoft.com/office/drawing/2015/9/8/chartex", "cx1"},
    {"http://schemas.microsoft.com/office/drawing/2015/10/21/chartex", "cx2"},
    {"http://schemas.microsoft.com/office/drawing/2016/5/9/chartex", "cx3"},
    {"http://schemas.microsoft.com/office/drawing/2016/5/10/chartex", "cx4"},
    {"http://schemas.microsoft.com/office/drawing/2016/5/11/chartex", "cx5"},
    {"http://schemas.microsoft.com/office/drawing/2016/5/12/chartex", "cx6"},
    {"http://schemas.microsoft.com/office/drawing/2016/5/13/chartex", "cx7"},
    {"http://schemas.microsoft.com/office/drawing/2016/5/14/chartex", "cx8"},
}};

std::optional<std::string_view> known_prefix(std::string_view uri) {
  for (const KnownPrefix& k : KNOWN_PREFIXES)
    if (k.uri == uri) return k.prefix;
  return std::nullopt;
}

namespace {

// Buffered writer in front of a sink: the emitter writes many small strings
// into a fixed buffer that goes to the sink 16 KiB at a time. A string sink
// gets the buffer's first fill appended; once the output outgrows the
// buffer, the writer puts the rest straight into the string's own storage,
// grown as it fills, rather than copying every later fill out of the
// buffer. The owner flushes at the end of its run; the destructor never does
// (appending can throw, and a run that ends by an exception leaves its
// output unfinished anyway), but it cuts a string written in place back to
// what was written.
class Out {
 public:
  explicit Out(XmlBuf& sink) : sink_(sink) {
    if (auto* s = dynamic_cast<StringXmlBuf*>(&sink)) direct_ = &s->out;
  }
  ~Out() {
    if (in_place_) direct_->resize(static_cast<std::size_t>(at_ - direct_->data()));
  }
  Out(const Out&) = delete;
  Out& operator=(const Out&) = delete;
  // Inlined: the writer puts several short pieces per node.
  [[gnu::always_inline]] void put(std::string_view s) {
    const std::size_t len = s.size();
    if (len > static_cast<std::size_t>(end_ - at_)) {
      put_long(s);
      return;
    }
    // An empty stored text has no data pointer and copies nothing.
    text::copy_bytes(at_, s.data(), len);
    at_ += len;
  }
  [[gnu::always_inline]] void put(char c) {
    if (at_ == end_) put_long(std::string_view(&c, 1));
    else *at_++ = c;
  }
  // The bytes the string holds so far, written and buffered (a string
  // sink's only).
  std::size_t written() const {
    if (in_place_) return static_cast<std::size_t>(at_ - direct_->data());
    return direct_->size() + static_cast<std::size_t>(at_ - buf_);
  }
  void flush() {
    if (in_place_) {
      // The string ends at what was written; a later write grows it again.
      direct_->resize(static_cast<std::size_t>(at_ - direct_->data()));
      end_ = at_;
      return;
    }
    if (at_ != buf_) {
      send(std::string_view(buf_, static_cast<std::size_t>(at_ - buf_)));
      at_ = buf_;
    }
  }

 private:
  void send(std::string_view s) {
    if (direct_)
      direct_->append(s);
    else
      sink_.push_str(s);
  }
  // s does not fit in the room left.
  void put_long(std::string_view s) {
    if (in_place_) {
      grow(s.size());
    } else if (direct_) {
      // Past the first fill (the buffer holds too much for s): the
      // buffered bytes go to the string, which is written in place from
      // here on.
      direct_->reserve(direct_->size() + static_cast<std::size_t>(at_ - buf_) + s.size() + CAP);
      direct_->append(buf_, static_cast<std::size_t>(at_ - buf_));
      in_place_ = true;
      at_ = end_ = direct_->data() + direct_->size();
      grow(s.size());
    } else {
      flush();
      if (s.size() >= CAP) {
        send(s);
        return;
      }
    }
    std::memcpy(at_, s.data(), s.size());
    at_ += s.size();
  }
  // Room for at least need more bytes in the string written in place: its
  // length is its whole capacity while the writer fills it (the bytes past
  // at_ are never read before they are written).
  void grow(std::size_t need) {
    const std::size_t used = static_cast<std::size_t>(at_ - direct_->data());
    direct_->resize(used);
    // Doubling as reserve would, a long text's new room on huge pages.
    if (direct_->capacity() - used < need)
      util::pages::reserve_huge(*direct_, std::max(used + need + CAP, 2 * direct_->capacity()));
    direct_->resize_and_overwrite(direct_->capacity(), [](char*, std::size_t n) { return n; });
    at_ = direct_->data() + used;
    end_ = direct_->data() + direct_->size();
  }
  static constexpr std::size_t CAP = 16384;
  XmlBuf& sink_;
  std::string* direct_ = nullptr;
  bool in_place_ = false;
  char buf_[CAP];
  char* at_ = buf_;
  char* end_ = buf_ + CAP;
};

// Eight bytes at a time: a mask with the high bit set in every byte of w
// that is a control character, not ASCII, or one of the markup characters.
template <bool Attr>
[[gnu::always_inline]] inline std::uint64_t special_bytes(std::uint64_t w) {
  constexpr std::uint64_t ONES = 0x0101010101010101ull;
  constexpr std::uint64_t HIGH = 0x8080808080808080ull;
  auto eq = [](std::uint64_t x, unsigned char c) {
    std::uint64_t y = x ^ (ONES * c);
    return (y - ONES) & ~y;
  };
  std::uint64_t m = (w - ONES * 0x20) | w;  // below 0x20, or high bit set
  m |= eq(w, '&') | eq(w, '<') | eq(w, '>');
  if constexpr (Attr) m |= eq(w, '"');
  return m & HIGH;
}

#if defined(__SSE2__)
// Sixteen bytes at once: bit k of the result is set when byte k of v is a
// control character, not ASCII (a negative byte to the signed compare), or
// one of the markup characters. Exact for every byte.
template <bool Attr>
[[gnu::always_inline]] inline unsigned special_mask(__m128i v) {
  __m128i m = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('&')));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('<')));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('>')));
  if constexpr (Attr) m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('"')));
  return static_cast<unsigned>(_mm_movemask_epi8(m));
}
#endif

template <bool Attr>
void escape_long(Out& out, std::string_view s);

// Most values and texts are short and plain: up to sixteen bytes are told
// plain in one or two words and written whole.
template <bool Attr>
[[gnu::always_inline]] inline void escape(Out& out, std::string_view s) {
  const std::size_t n = s.size();
  if (n <= 16) {
    if (n == 0) return;
    const char* p = s.data();
#if defined(__SSE2__)
    // The words side by side in one register (a short text's word twice).
    const std::uint64_t a = n >= 8 ? text::swar::load(p) : text::swar::load_short(p, n);
    const std::uint64_t b = n >= 8 ? text::swar::load(p + n - 8) : a;
    const bool plain = !special_mask<Attr>(_mm_set_epi64x(static_cast<long long>(b), static_cast<long long>(a)));
#else
    const bool plain = !(n >= 8 ? special_bytes<Attr>(text::swar::load(p)) |
                                      special_bytes<Attr>(text::swar::load(p + n - 8))
                                : special_bytes<Attr>(text::swar::load_short(p, n)));
#endif
    if (plain) {
      out.put(s);
      return;
    }
  }
  escape_long<Attr>(out, s);
}

template <bool Attr>
void escape_long(Out& out, std::string_view s) {
  const xmllinq::escape::Escaping& rules = Attr ? xmllinq::escape::ATTRIBUTE : xmllinq::escape::TEXT;
  const char* p = s.data();
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    std::size_t start = i;
    while (i < n) {
      bool at_flagged = false;
#if defined(__SSE2__)
      // Sixteen bytes at a time while they last, straight to the first
      // byte that needs a look.
      while (n - i >= 16) {
        const unsigned m = special_mask<Attr>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
        if (m) {
          i += static_cast<std::size_t>(std::countr_zero(m));
          at_flagged = true;
          break;
        }
        i += 16;
      }
#endif
      if (!at_flagged) {
        // Plain ASCII is skipped a word at a time; a word with a byte that
        // needs a look is walked byte by byte (the mask may also flag a
        // plain byte after a flagged one).
        while (i + 8 <= n) {
          std::uint64_t w;
          std::memcpy(&w, p + i, 8);
          if (special_bytes<Attr>(w)) break;
          i += 8;
        }
        if (i + 8 > n && i < n && !special_bytes<Attr>(text::swar::load_short(p + i, n - i))) i = n;
        if (i >= n) break;
      }
      if (!rules.look[static_cast<unsigned char>(p[i])]) {
        ++i;
        continue;
      }
      if (const std::size_t plain = xmllinq::escape::step::plain_at(s, i, rules)) {
        i += plain;
        continue;
      }
      break;
    }
    if (i > start) out.put(std::string_view(p + start, i - start));
    if (i >= n) break;
    i += xmllinq::escape::step::write_at(out, s, i, rules);
  }
}

// Names, comments, processing instructions and declaration values are
// written as they are, except characters XML forbids.
void put_raw(Out& out, std::string_view s) {
  if (text::is_plain_short(s, false) || text::is_clean(s, false)) {
    out.put(s);
    return;
  }
  std::string c;
  text::append_clean(c, s);
  out.put(c);
}

// Whether a local name read back without a prefix is the same name: not
// empty, no ":", not starting with a digit, "-" or ".", and not "xmlns".
bool stands_alone(std::string_view local) {
  if (local.empty() || local.find(':') != std::string_view::npos || local == "xmlns") return false;
  unsigned char c = static_cast<unsigned char>(local[0]);
  return !((c >= '0' && c <= '9') || c == '-' || c == '.');
}

// "1." and digits.
bool is_version_num(std::string_view v) {
  if (v.size() < 3 || v[0] != '1' || v[1] != '.') return false;
  for (char c : v.substr(2))
    if (c < '0' || c > '9') return false;
  return true;
}

// A letter, then letters, digits, ".", "_" and "-".
bool is_enc_name(std::string_view v) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (v.empty() || !letter(v[0])) return false;
  for (char c : v)
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '.' && c != '_' && c != '-') return false;
  return true;
}

// In line: every name and attribute value is written through it.
[[gnu::always_inline]] inline void append_raw(std::string& out, std::string_view s) {
  if (text::is_plain_short(s, false) || text::is_clean(s, false))
    out.append(s);
  else
    text::append_clean(out, s);
}

// Only spaces, tabs, line feeds and carriage returns.
bool is_white_space(std::string_view text) {
  return text.find_first_not_of(" \t\n\r") == std::string_view::npos;
}

bool is_declaration(const XName& name) {
  return (name.ns().empty() && name.local() == "xmlns") || name.ns() == XMLNS_NS;
}

// Splits a prefix list at Unicode white space.
template <typename F>
void for_each_token(std::string_view v, F&& f) {
  std::size_t i = 0;
  const std::size_t n = v.size();
  while (i < n) {
    std::size_t w = text::ws_len_at(v, i);
    if (w) {
      i += w;
      continue;
    }
    std::size_t start = i;
    while (i < n && !text::ws_len_at(v, i)) i += text::char_len_at(v, i);
    f(v.substr(start, i - start));
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Scope

Scope Scope::root() {
  Scope s;
  s.prefix_by_uri_.emplace_back(std::string(XML_NS), "xml");
  s.uri_by_prefix_.emplace_back("xml", std::string(XML_NS));
  return s;
}

namespace {

// Bindings a scope searches in place; past them it keeps indexes.
constexpr std::size_t SEARCHED_BINDINGS = 32;

}  // namespace

std::optional<std::size_t> Scope::find_uri(std::string_view uri) const {
  if (!uri_at_.empty()) {
    const auto it = uri_at_.find(std::string(uri));
    return it == uri_at_.end() ? std::nullopt : std::optional(it->second);
  }
  for (std::size_t k = 0; k < prefix_by_uri_.size(); ++k)
    if (prefix_by_uri_[k].first == uri) return k;
  return std::nullopt;
}

std::optional<std::size_t> Scope::find_prefix(std::string_view prefix) const {
  if (!prefix_at_.empty()) {
    const auto it = prefix_at_.find(std::string(prefix));
    return it == prefix_at_.end() ? std::nullopt : std::optional(it->second);
  }
  for (std::size_t k = 0; k < uri_by_prefix_.size(); ++k)
    if (uri_by_prefix_[k].first == prefix) return k;
  return std::nullopt;
}

void Scope::bind(std::string_view prefix, std::string_view uri) {
  if (const auto k = find_uri(uri)) {
    prefix_by_uri_[*k].second = std::string(prefix);
  } else {
    prefix_by_uri_.emplace_back(std::string(uri), std::string(prefix));
    if (!uri_at_.empty()) uri_at_.try_emplace(std::string(uri), prefix_by_uri_.size() - 1);
  }
  if (const auto k = find_prefix(prefix)) {
    uri_by_prefix_[*k].second = std::string(uri);
  } else {
    uri_by_prefix_.emplace_back(std::string(prefix), std::string(uri));
    if (!prefix_at_.empty()) prefix_at_.try_emplace(std::string(prefix), uri_by_prefix_.size() - 1);
  }
  // The indexes start once the lists grow long; the first entry of a key
  // is the one a search in place would find.
  if (uri_at_.empty() && prefix_by_uri_.size() > SEARCHED_BINDINGS)
    for (std::size_t k = 0; k < prefix_by_uri_.size(); ++k) uri_at_.try_emplace(prefix_by_uri_[k].first, k);
  if (prefix_at_.empty() && uri_by_prefix_.size() > SEARCHED_BINDINGS)
    for (std::size_t k = 0; k < uri_by_prefix_.size(); ++k) prefix_at_.try_emplace(uri_by_prefix_[k].first, k);
}

Scope Scope::child(const Scope& parent, const Dom& dom, NodeId element) {
  Scope s;
  s.become_child(parent, dom, element);
  return s;
}

void Scope::become_child(const Scope& parent, const Dom& dom, NodeId element) {
  Scope& s = *this;
  s.prefix_by_uri_.clear();
  s.uri_by_prefix_.clear();
  if (!s.uri_at_.empty()) s.uri_at_.clear();
  if (!s.prefix_at_.empty()) s.prefix_at_.clear();
  s.parent_ = &parent;
  // An element's bindings are all made before its children are opened, so a
  // scope without bindings of its own can be stepped over for good: lookups
  // walk only the scopes that bind something, whatever the nesting depth.
  s.lookup_parent_ = parent.uri_by_prefix_.empty() ? parent.lookup_parent_ : &parent;
  for (const Attr& a : dom.attrs(element)) {
    const XName& n = a.name();
    std::string_view prefix;
    if (n.ns().empty() && n.local() == "xmlns") {
      prefix = "";
    } else if (n.ns() == XMLNS_NS) {
      if (n.local() == "xml" || n.local() == "xmlns") continue;
      prefix = n.local();
      // A prefix that cannot start a name ("0", "a:b") is never used to
      // write one, so its declaration is left out.
      if (!prefix.empty() && !stands_alone(prefix)) continue;
    } else {
      continue;
    }
    // Binding to the xmlns or the XML namespace is not allowed: ignored.
    if (a.value() == XMLNS_NS || a.value() == XML_NS) continue;
    s.bind(prefix, a.value());
  }
}

std::optional<std::string_view> Scope::active_prefix_uri(std::string_view prefix) const {
  for (const Scope* s = this; s; s = s->lookup_parent_)
    if (const auto k = s->find_prefix(prefix)) return std::string_view(s->uri_by_prefix_[*k].second);
  return std::nullopt;
}

std::optional<std::string_view> Scope::prefix_for_uri(std::string_view uri) const {
  if (uri.empty()) return std::string_view();
  for (const Scope* s = this; s; s = s->lookup_parent_) {
    if (const auto k = s->find_uri(uri)) {
      const std::string& p = s->prefix_by_uri_[*k].second;
      auto active = active_prefix_uri(p);
      if (active && *active == uri) return std::string_view(p);
    }
  }
  return std::nullopt;
}

std::string Scope::choose_new_prefix(std::uint64_t& ns_counter, std::string_view uri) const {
  if (auto k = known_prefix(uri)) {
    if (!active_prefix_uri(*k)) return std::string(*k);
  }
  while (true) {
    std::string candidate = "ns" + std::to_string(ns_counter);
    ++ns_counter;
    if (!active_prefix_uri(candidate)) return candidate;
  }
}

void Scope::ensure_prefix(std::uint64_t& ns_counter, std::string_view uri) {
  if (uri.empty() || uri == XML_NS) return;
  if (prefix_for_uri(uri)) return;
  std::string p = choose_new_prefix(ns_counter, uri);
  bind(p, uri);
}

std::string resolve_prefix(Scope& scope, std::uint64_t& ns_counter, std::string_view uri) {
  if (auto p = scope.prefix_for_uri(uri)) return std::string(*p);
  if (uri.empty()) return std::string();
  if (uri == XML_NS) return "xml";
  std::string p = scope.choose_new_prefix(ns_counter, uri);
  scope.bind(p, uri);
  return p;
}

bool is_namespace_prefix_list(const XName& element, const XName& attribute) {
  if (attribute.ns() == MC_NS) {
    std::string_view l = attribute.local();
    return l == "Ignorable" || l == "ProcessContent" || l == "MustUnderstand" || l == "PreserveElements" ||
           l == "PreserveAttributes";
  }
  return attribute.ns().empty() && attribute.local() == "Requires" && element.ns() == MC_NS &&
         element.local() == "Choice";
}

void Scope::ensure_attribute_prefix(std::uint64_t& ns_counter, std::string_view uri) {
  if (uri.empty() || uri == XML_NS) return;
  auto p = prefix_for_uri(uri);
  if (p && !p->empty()) return;
  std::string fresh = choose_new_prefix(ns_counter, uri);
  bind(fresh, uri);
}

namespace {

// The prefix an attribute in uri is written with (after
// ensure_attribute_prefix): never the default namespace.
std::string_view attr_prefix(const Scope& scope, std::string_view uri) {
  if (uri.empty()) return {};
  if (uri == XML_NS) return "xml";
  auto p = scope.prefix_for_uri(uri);
  return p ? *p : std::string_view();
}

void write_decls_of(Out& o, const Scope& scope);

[[gnu::always_inline]] inline void write_decls(Out& o, const Scope& scope) {
  if (!scope.own_bindings().empty()) write_decls_of(o, scope);
}

void write_decls_of(Out& o, const Scope& scope) {
  const auto& own = scope.own_bindings();
  std::vector<const std::pair<std::string, std::string>*> sorted;
  sorted.reserve(own.size());
  for (const auto& b : own) sorted.push_back(&b);
  std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });
  for (const auto* b : sorted) {
    const std::string& prefix = b->first;
    const std::string& uri = b->second;
    if (prefix == "xml" || prefix == "xmlns" || uri == XML_NS) continue;
    if (prefix.empty()) {
      o.put(" xmlns=\"");
      escape<true>(o, uri);
      o.put('"');
      continue;
    }
    if (uri.empty()) continue;
    o.put(" xmlns:");
    put_raw(o, prefix);
    o.put("=\"");
    escape<true>(o, uri);
    o.put('"');
  }
}

void write_attr_head(Out& o, const Scope& scope, const XName& name) {
  o.put(' ');
  std::string_view p = attr_prefix(scope, name.ns());
  if (!p.empty()) {
    put_raw(o, p);
    o.put(':');
  }
  put_raw(o, name.local());
  o.put("=\"");
}

void rewrite_prefix_list(Out& o, const Scope& scope, std::string_view value) {
  bool first = true;
  for_each_token(value, [&](std::string_view token) {
    if (!first) o.put(' ');
    first = false;
    auto uri = scope.active_prefix_uri(token);
    if (!uri) {
      escape<true>(o, token);
      return;
    }
    auto p = uri->empty() ? std::optional<std::string_view>(std::string_view()) : scope.prefix_for_uri(*uri);
    if (p && *p != token)
      escape<true>(o, *p);
    else
      escape<true>(o, token);
  });
}

void write_attrs_impl(Out& o, Scope& scope, std::uint64_t& ns_counter, std::span<const Attr> plain,
                      std::span<const Attr> prefix_lists) {
  for (const Attr& a : plain) scope.ensure_attribute_prefix(ns_counter, a.name().ns());
  for (const Attr& a : prefix_lists) scope.ensure_attribute_prefix(ns_counter, a.name().ns());
  write_decls(o, scope);
  for (const Attr& a : plain) {
    write_attr_head(o, scope, a.name());
    escape<true>(o, a.value());
    o.put('"');
  }
  for (const Attr& a : prefix_lists) {
    write_attr_head(o, scope, a.name());
    rewrite_prefix_list(o, scope, a.value());
    o.put('"');
  }
}

// Prefixes already found for namespaces, keyed by the identity of the
// namespace's shared string. A cache belongs to one scope that has bindings
// of its own (or to the enclosing scope of a run) and is shared by every
// descendant scope that binds nothing: their lookups all end in that scope.
// Only found prefixes are kept. A binding added later to the scope itself
// never shadows one in force (new prefixes are chosen among unbound ones), so
// a kept answer stays right while the scope lives.
struct PrefixCache {
  static constexpr std::size_t N = 16;
  const void* ns[N];
  std::string prefix[N];
  std::size_t n = 0;
  std::uint64_t gen = 0;  // which state of which cache: unique within a run
};

// The written text of one name in one prefix state: an element's start-tag
// head "<p:local" with its end tag "</p:local>", or an attribute's head
// ' p:local="'.
struct HeadSlot {
  const XName* name = nullptr;
  std::uint64_t gen = 0;
  bool attribute = false;
  // An attribute that may hold a prefix list (in the markup-compatibility
  // namespace, or an unprefixed Requires).
  bool maybe_list = false;
  std::string text;
  std::string close;
};

// Appends s as put_raw writes it.
void append_raw(std::string& out, std::string_view s);

struct Frame {
  NodeId element;
  const NodeData* data = nullptr;
  Scope scope;
  // The scope the children's scopes are made under: this frame's own, or,
  // for an element that binds nothing and was written whole from its slots,
  // the one its parent's children are made under (a scope without bindings
  // of its own hands every lookup on, so the children's lookups end in the
  // same scopes either way).
  const Scope* lookups = nullptr;
  std::string_view prefix;    // into a cache, or into prefix_store
  std::string prefix_store;
  // The end tag: in close_buf when it fits, else in close_long.
  char close_buf[16];
  std::uint32_t close_len = 0;
  std::string close_long;
  [[gnu::always_inline]] void set_close(std::string_view t) {
    close_len = static_cast<std::uint32_t>(t.size());
    if (t.size() <= sizeof close_buf)
      text::copy_bytes(close_buf, t.data(), t.size());
    else
      close_long.assign(t);
  }
  std::string_view close() const {
    return close_len <= sizeof close_buf ? std::string_view(close_buf, close_len) : std::string_view(close_long);
  }
  std::string_view local;
  std::uint32_t next = 0;
  PrefixCache* cache = nullptr;  // own_cache, or an enclosing frame's
  PrefixCache own_cache;
};

// The frames and name slots of an emitter, kept between runs on a thread so
// that writing many small elements does not allocate them afresh each time.
// A slot is only read when its generation matches one of the running
// emitter's caches, and generations are never reused on a thread, so what an
// earlier run left behind is never taken for current.
struct Scratch {
  std::vector<std::unique_ptr<Frame>> frames;
  std::unique_ptr<HeadSlot[]> heads;
};

thread_local std::vector<std::unique_ptr<Scratch>> spare_scratch;
thread_local std::uint64_t thread_cache_gen = 0;

std::unique_ptr<Scratch> take_scratch() {
  if (spare_scratch.empty()) return std::make_unique<Scratch>();
  std::unique_ptr<Scratch> s = std::move(spare_scratch.back());
  spare_scratch.pop_back();
  return s;
}

// The children [from, to) of one element below the one a run writes, the
// only ones of it the run writes, and where their text begins and ends in
// the string written, with the prefix counter there.
struct Window {
  NodeId element;
  std::size_t from = 0;
  std::size_t to = 0;
  bool begun = false;
  bool ended = false;
  std::size_t begin_at = 0;
  std::size_t end_at = 0;
  std::uint64_t counter_begin = 0;
  std::uint64_t counter_end = 0;
};

// The state of one run of the emitter.
class Emitter {
 public:
  Emitter(const Dom& dom, const Scope& enclosing, std::uint64_t& ns_counter, Out& o, Window* window = nullptr)
      : dom_(dom), enclosing_(enclosing), counter_(ns_counter), o_(o), window_(window) {
    base_cache_.gen = ++cache_gen_;
  }
  ~Emitter() {
    if (spare_scratch.size() < 4) spare_scratch.push_back(std::move(scratch_));
  }
  Emitter(const Emitter&) = delete;
  Emitter& operator=(const Emitter&) = delete;

  template <bool Structure>
  void run(NodeId element);

 private:
  // The frame for depth, reused between siblings; frames never move. Kept
  // in line: every element takes one, nearly always one made before.
  [[gnu::always_inline]] Frame& frame_at(std::size_t depth) {
    if (depth < frames_.size()) [[likely]]
      return *frames_[depth];
    return new_frame_at(depth);
  }
  [[gnu::noinline]] Frame& new_frame_at(std::size_t depth) {
    while (frames_.size() <= depth) frames_.push_back(std::make_unique<Frame>());
    return *frames_[depth];
  }
  // prefix_for_uri through the cache.
  // last_stable_ tells whether the answer points into storage that lasts
  // while the frame is open (a cache entry or a literal).
  std::optional<std::string_view> prefix_for(Frame& f, const SharedStr& ns) {
    last_stable_ = true;
    if (ns.empty()) return std::string_view();
    if (f.cache != &f.own_cache && !f.scope.own_bindings().empty()) {
      // The scope gained a binding of its own: its answers may now differ
      // from the shared ones.
      reset(f.own_cache);
      f.cache = &f.own_cache;
    }
    PrefixCache& c = *f.cache;
    const void* id = ns.identity();
    for (std::size_t i = 0; i < c.n; ++i)
      if (c.ns[i] == id) return std::string_view(c.prefix[i]);
    auto p = f.scope.prefix_for_uri(ns.view());
    if (!p || c.n == PrefixCache::N) {
      last_stable_ = false;
      return p;
    }
    c.ns[c.n] = id;
    c.prefix[c.n].assign(p->data(), p->size());
    return std::string_view(c.prefix[c.n++]);
  }
  // A binding made in the frame's scope can change the answer for its
  // namespace (it replaces the prefix recorded for that URI): the frame's
  // answers start afresh, in a cache of its own.
  void after_binding(Frame& f, std::size_t bindings_before) {
    if (f.scope.own_bindings().size() == bindings_before) return;
    reset(f.own_cache);
    f.cache = &f.own_cache;
  }
  void ensure_prefix(Frame& f, const SharedStr& ns) {
    if (ns.empty() || prefix_for(f, ns)) return;
    std::size_t before = f.scope.own_bindings().size();
    f.scope.ensure_prefix(counter_, ns.view());
    after_binding(f, before);
  }
  void ensure_attribute_prefix(Frame& f, std::string_view ns) {
    std::size_t before = f.scope.own_bindings().size();
    f.scope.ensure_attribute_prefix(counter_, ns);
    after_binding(f, before);
  }
  void ensure_attribute_prefix(Frame& f, const SharedStr& ns) {
    if (ns.empty() || ns.view() == XML_NS) return;
    auto p = prefix_for(f, ns);
    if (p && !p->empty()) return;
    ensure_attribute_prefix(f, ns.view());
  }
  std::string_view attr_prefix(Frame& f, const SharedStr& ns) {
    if (ns.empty()) return {};
    if (ns.view() == XML_NS) return "xml";
    auto p = prefix_for(f, ns);
    return p ? *p : std::string_view();
  }
  void reset(PrefixCache& c) {
    c.n = 0;
    c.gen = ++cache_gen_;
  }
  // The slot for name in the frame's prefix state, and whether it already
  // holds its text.
  static std::size_t head_index(const XName& name, bool attribute) {
    // Name records lie side by side in the Dom: a multiplicative hash
    // spreads neighbours over the whole table (a record is aligned, so its
    // address's low bit is free for the attribute flag).
    const std::uintptr_t k = reinterpret_cast<std::uintptr_t>(&name) | (attribute ? 1 : 0);
    return static_cast<std::size_t>((static_cast<std::uint64_t>(k) * 0x9E3779B97F4A7C15ull) >> (64 - HEAD_BITS));
  }
  // The slot of name when it already holds its text in the frame's prefix
  // state, else null (the slot is left as it is). A slot is filled only once
  // its name's prefix is settled in that state, so finding it filled means
  // the prefix needs no further work there.
  const HeadSlot* ready_head(const Frame& f, const XName& name, bool attribute) const {
    if (!heads_) return nullptr;
    const HeadSlot& h = heads_[head_index(name, attribute)];
    return h.name == &name && h.gen == f.cache->gen && h.attribute == attribute ? &h : nullptr;
  }
  HeadSlot& head_slot(const Frame& f, const XName& name, bool attribute, bool& filled) {
    if (!heads_) heads_ = std::make_unique<HeadSlot[]>(HEADS);
    HeadSlot& h = heads_[head_index(name, attribute)];
    filled = h.name == &name && h.gen == f.cache->gen && h.attribute == attribute;
    if (!filled) {
      h.name = &name;
      h.gen = f.cache->gen;
      h.attribute = attribute;
    }
    return h;
  }
  void write_attr_head(Frame& f, const XName& name) {
    bool filled;
    HeadSlot& h = head_slot(f, name, true, filled);
    if (!filled) {
      h.text.assign(1, ' ');
      std::string_view p = attr_prefix(f, name.ns_str());
      if (!p.empty()) {
        append_raw(h.text, p);
        h.text += ':';
      }
      append_raw(h.text, name.local());
      h.text += "=\"";
      h.maybe_list = name.ns() == MC_NS || (name.ns().empty() && name.local() == "Requires");
    }
    o_.put(h.text);
  }
  bool open_repeated(std::size_t depth, NodeId element, const NodeData& d);
  void open_element(std::size_t depth, NodeId element, const NodeData& d);
  void close_tag(const Frame& f) { o_.put(f.close()); }
  [[gnu::noinline]] void open_window(Frame& f) {
    f.next = static_cast<std::uint32_t>(std::min(window_->from, f.data->children().size()));
    window_->begun = true;
    window_->begin_at = o_.written();
    window_->counter_begin = counter_;
    window_frame_ = &f;
  }
  [[gnu::noinline]] void close_window() {
    window_->ended = true;
    window_->end_at = o_.written();
    window_->counter_end = counter_;
    window_frame_ = nullptr;
  }

  const Dom& dom_;
  const Scope& enclosing_;
  std::uint64_t& counter_;
  Out& o_;
  Window* window_ = nullptr;
  const Frame* window_frame_ = nullptr;  // the window's element's, while it is open
  std::unique_ptr<Scratch> scratch_ = take_scratch();
  std::vector<std::unique_ptr<Frame>>& frames_ = scratch_->frames;
  PrefixCache base_cache_;
  bool last_stable_ = false;
  std::uint64_t& cache_gen_ = thread_cache_gen;
  static constexpr std::size_t FAST_ATTRS = 8;
  static constexpr unsigned HEAD_BITS = 9;
  static constexpr std::size_t HEADS = std::size_t{1} << HEAD_BITS;
  std::unique_ptr<HeadSlot[]>& heads_ = scratch_->heads;
  std::vector<const Attr*> lists_;
};

// Most elements repeat: an element in a namespace whose name and every
// attribute already hold their written text in the parent's prefix state
// declares nothing (a filled attribute slot was written as a plain
// attribute, never a declaration), so its scope binds nothing, its prefixes
// are settled, and it is written straight from its slots, as open_element
// would write it. False, with nothing written, for any other element.
[[gnu::always_inline]] inline bool Emitter::open_repeated(std::size_t depth, NodeId element, const NodeData& d) {
  const XName& name = d.name();
  const auto attrs = d.attributes();
  if (!heads_ || name.ns().empty() || attrs.size() > FAST_ATTRS) return false;
  PrefixCache* parent_cache = depth ? frames_[depth - 1]->cache : &base_cache_;
  const HeadSlot& head = heads_[head_index(name, false)];
  if (head.name != &name || head.gen != parent_cache->gen || head.attribute) return false;
  const HeadSlot* slots[FAST_ATTRS];
  for (std::size_t k = 0; k < attrs.size(); ++k) {
    const XName& an = attrs[k].name();
    const HeadSlot& h = heads_[head_index(an, true)];
    if (h.name != &an || h.gen != parent_cache->gen || !h.attribute || h.maybe_list) return false;
    slots[k] = &h;
  }
  Frame& f = frame_at(depth);
  f.element = element;
  f.data = &d;
  f.next = 0;
  f.cache = parent_cache;
  f.lookups = depth ? frames_[depth - 1]->lookups : &enclosing_;
  o_.put(head.text);
  f.set_close(head.close);
  for (std::size_t k = 0; k < attrs.size(); ++k) {
    o_.put(slots[k]->text);
    escape<true>(o_, attrs[k].value());
    o_.put('"');
  }
  return true;
}

// Steps 2 to 7 of writing one element: its scope, prefixes, start tag and
// attributes, in the frame of its depth.
// In line: the walk writes every element through it.
[[gnu::always_inline]] inline void Emitter::open_element(std::size_t depth, NodeId element, const NodeData& d) {
  const Scope& parent_scope = depth ? *frames_[depth - 1]->lookups : enclosing_;
  PrefixCache* parent_cache = depth ? frames_[depth - 1]->cache : &base_cache_;
  const XName& name = d.name();
  Frame& f = frame_at(depth);
  f.element = element;
  f.data = &d;
  f.next = 0;
  f.lookups = &f.scope;
  f.scope.become_child(parent_scope, dom_, element);
  f.local = name.local();
  if (name.ns().empty()) {
    // An element in no namespace under a default namespace resets it.
    auto def = f.scope.active_prefix_uri("");
    if (def && !def->empty()) f.scope.bind_default_reset();
  }
  if (f.scope.own_bindings().empty()) {
    f.cache = parent_cache;
  } else {
    reset(f.own_cache);
    f.cache = &f.own_cache;
  }
  // A name already written in this prefix state has its prefix settled:
  // the steps that settle it would change nothing.
  const bool settled = f.cache == parent_cache && ready_head(f, name, false);
  // A local name that cannot follow the default namespace on its own (it
  // would be read back as another name) is written with a prefix.
  bool needs_prefix = false;
  if (!settled) {
    needs_prefix = !name.ns().empty() && !stands_alone(f.local);
    if (needs_prefix)
      ensure_attribute_prefix(f, name.ns_str());
    else
      ensure_prefix(f, name.ns_str());
  }
  lists_.clear();
  auto attrs = d.attributes();
  bool any_plain = false;
  for (const Attr& a : attrs) {
    const XName& an = a.name();
    if (const HeadSlot* h = ready_head(f, an, true); h && !h->maybe_list) {
      any_plain = true;
      continue;
    }
    if (is_declaration(an)) continue;
    ensure_attribute_prefix(f, an.ns_str());
    if (is_namespace_prefix_list(name, an)) {
      for_each_token(a.value(), [&](std::string_view token) {
        if (auto uri = f.scope.active_prefix_uri(token)) ensure_attribute_prefix(f, *uri);
      });
      lists_.push_back(&a);
    } else {
      any_plain = true;
    }
  }
  const HeadSlot* ready = settled ? ready_head(f, name, false) : nullptr;
  if (ready) {
    // Written below from its slot.
  } else if (settled && !name.ns().empty() && !stands_alone(f.local)) {
    f.prefix_store = attr_prefix(f, name.ns_str());
    f.prefix = f.prefix_store;
  } else if (needs_prefix) {
    f.prefix_store = attr_prefix(f, name.ns_str());
    f.prefix = f.prefix_store;
  } else if (auto p = prefix_for(f, name.ns_str()); p && last_stable_) {
    f.prefix = *p;
  } else {
    std::size_t before = f.scope.own_bindings().size();
    f.prefix_store = p ? std::string(*p) : resolve_prefix(f.scope, counter_, name.ns());
    f.prefix = f.prefix_store;
    after_binding(f, before);
  }
  if (ready) {
    o_.put(ready->text);
    f.set_close(ready->close);
  } else {
    bool filled;
    HeadSlot& h = head_slot(f, name, false, filled);
    if (!filled) {
      h.text.assign(1, '<');
      h.close.assign("</");
      if (!f.prefix.empty()) {
        append_raw(h.text, f.prefix);
        h.text += ':';
        append_raw(h.close, f.prefix);
        h.close += ':';
      }
      append_raw(h.text, f.local);
      append_raw(h.close, f.local);
      h.close += '>';
    }
    o_.put(h.text);
    f.set_close(h.close);
  }
  write_decls(o_, f.scope);
  if (any_plain) {
    for (const Attr& a : attrs) {
      const XName& an = a.name();
      // A filled slot that holds no prefix list was written before as a
      // plain attribute, never a declaration: its head goes out as it is.
      if (const HeadSlot* h = ready_head(f, an, true); h && !h->maybe_list) {
        o_.put(h->text);
        escape<true>(o_, a.value());
        o_.put('"');
        continue;
      }
      if (is_declaration(an) || (!lists_.empty() && is_namespace_prefix_list(name, an))) continue;
      write_attr_head(f, an);
      escape<true>(o_, a.value());
      o_.put('"');
    }
  }
  for (const Attr* a : lists_) {
    write_attr_head(f, a->name());
    rewrite_prefix_list(o_, f.scope, a->value());
    o_.put('"');
  }
  // Children must not share a cache with the scope's siblings once it binds.
  if (f.cache != &f.own_cache && !f.scope.own_bindings().empty()) {
    reset(f.own_cache);
    f.cache = &f.own_cache;
  }
}

template <bool Structure>
void Emitter::run(NodeId element) {
  const NodeData& root = dom_.node(element);
  if (!root.is_element())
    util::stop::fail(Structure ? "emit_structure: non-element node" : "emit: non-element node");
  auto content = [this](const NodeData& e) {
    auto ch = e.children();
    if (!Structure) return !ch.empty();
    for (NodeId c : ch)
      if (dom_.node(c).is_element()) return true;
    return false;
  };
  open_element(0, element, root);
  if (!content(root)) {
    o_.put(" />");
    return;
  }
  o_.put('>');
  std::size_t depth = 1;  // frames in use
  while (depth) {
    Frame& f = *frames_[depth - 1];
    auto children = f.data->children();
    if (&f == window_frame_ && f.next >= window_->to) [[unlikely]] {
      close_window();
      close_tag(f);
      --depth;
      continue;
    }
    if (f.next >= children.size()) {
      close_tag(f);
      --depth;
      continue;
    }
    NodeId c = children[f.next++];
    const NodeData& d = dom_.node(c);
    switch (d.kind()) {
      case NodeKind::Element:
        if (!open_repeated(depth, c, d)) open_element(depth, c, d);
        if (!content(d)) {
          o_.put(" />");
        } else {
          o_.put('>');
          ++depth;
          if (window_ && c == window_->element) [[unlikely]]
            open_window(*frames_[depth - 1]);
        }
        break;
      case NodeKind::Text:
        if (!Structure) escape<false>(o_, d.text());
        break;
      case NodeKind::Comment:
        if (!Structure) {
          o_.put("<!--");
          put_raw(o_, d.text());
          o_.put("-->");
        }
        break;
      case NodeKind::ProcessingInstruction:
        if (!Structure) {
          o_.put("<?");
          put_raw(o_, d.pi()->target);
          put_raw(o_, d.pi()->data);
          o_.put("?>");
        }
        break;
      case NodeKind::Document:
        break;
    }
  }
}

template <bool Structure>
void emit_impl(const Dom& dom, NodeId element, const Scope& enclosing, std::uint64_t& ns_counter, Out& o) {
  Emitter e(dom, enclosing, ns_counter, o);
  e.template run<Structure>(element);
}

}  // namespace

void write_attributes(XmlBuf& out, Scope& scope, std::uint64_t& ns_counter, std::span<const Attr> plain,
                      std::span<const Attr> prefix_lists) {
  Out o(out);
  write_attrs_impl(o, scope, ns_counter, plain, prefix_lists);
  o.flush();
}

void write_escape_attr(XmlBuf& out, std::string_view text) {
  Out o(out);
  escape<true>(o, text);
  o.flush();
}

void write_escape_text(XmlBuf& out, std::string_view text) {
  Out o(out);
  escape<false>(o, text);
  o.flush();
}

void emit(const Dom& dom, NodeId element, const Scope& enclosing, std::uint64_t& ns_counter, XmlBuf& out) {
  Out o(out);
  emit_impl<false>(dom, element, enclosing, ns_counter, o);
  o.flush();
}

void emit_structure(const Dom& dom, NodeId element, const Scope& enclosing, std::uint64_t& ns_counter,
                    XmlBuf& out) {
  Out o(out);
  emit_impl<true>(dom, element, enclosing, ns_counter, o);
  o.flush();
}

std::string serialize_document(const Dom& dom, NodeId node) {
  StringXmlBuf buf;
  {
    Out o(buf);
    const NodeData& d = dom.node(node);
    if (const XDeclaration* decl = d.declaration()) {
      // Only values of the declaration's own grammar are written, so the
      // declaration reads back as written: another version becomes 1.0,
      // another encoding or standalone value is left out.
      o.put("<?xml version=\"");
      o.put(decl->version && is_version_num(*decl->version) ? std::string_view(*decl->version)
                                                           : std::string_view("1.0"));
      o.put('"');
      if (decl->encoding && is_enc_name(*decl->encoding)) {
        o.put(" encoding=\"");
        o.put(*decl->encoding);
        o.put('"');
      }
      if (decl->standalone && (*decl->standalone == "yes" || *decl->standalone == "no")) {
        o.put(" standalone=\"");
        o.put(*decl->standalone);
        o.put('"');
      }
      o.put("?>");
    }
    // The text is one well-formed document whatever the tree holds: only its
    // first element is written, and of top-level text only white space (a
    // lenient read can keep more, and another element or text beside the
    // root would make the part unreadable).
    bool wrote_root = false;
    for (NodeId c : d.children()) {
      const NodeData& cd = dom.node(c);
      switch (cd.kind()) {
        case NodeKind::Element: {
          if (wrote_root && d.kind() == NodeKind::Document) break;
          wrote_root = true;
          Scope root = Scope::root();
          std::uint64_t counter = 0;
          emit_impl<false>(dom, c, root, counter, o);
          break;
        }
        case NodeKind::Text:
          if (d.kind() == NodeKind::Document && !is_white_space(cd.text())) break;
          escape<false>(o, cd.text());
          break;
        case NodeKind::Comment:
          o.put("<!--");
          put_raw(o, cd.text());
          o.put("-->");
          break;
        case NodeKind::ProcessingInstruction:
          o.put("<?");
          put_raw(o, cd.pi()->target);
          put_raw(o, cd.pi()->data);
          o.put("?>");
          break;
        case NodeKind::Document:
          break;
      }
    }
    o.flush();
  }
  return std::move(buf.out);
}

namespace {

// Children of one element below the one written from which they are written
// on two threads where two cores are usable: the body of a long part.
constexpr std::size_t CHILDREN_WORTH_A_THREAD = 2048;

// One run of the emitter over element appended to out, writing of window's
// element only the children the window holds.
void emit_window(const Dom& dom, NodeId element, std::string& out, Window& window) {
  StringXmlBuf buf(std::move(out));
  {
    Out o(buf);
    Scope root = Scope::root();
    std::uint64_t counter = 0;
    Emitter e(dom, root, counter, o, &window);
    e.run<false>(element);
    o.flush();
  }
  out = std::move(buf.out);
}

// serialize_element_into, the children of element's widest child written
// half here and half on a helper thread; false, out as it was, where the
// element has no child that wide, one core is usable, or the halves do not
// make the text one run writes. Each run writes the whole text but for the
// other's half, so each half is written in the prefix state one run meets
// it in once the first half binds no generated prefix: then the text up to
// the first half's end and the second run's from its half's start are the
// one run's text.
bool serialize_split(const Dom& dom, NodeId element, std::string& out) {
  const NodeData& d = dom.node(element);
  if (!d.is_element()) return false;
  NodeId wide{};
  std::size_t most = 0;
  for (const NodeId c : d.children()) {
    const NodeData& cd = dom.node(c);
    if (cd.is_element() && cd.children().size() > most) {
      most = cd.children().size();
      wide = c;
    }
  }
  if (most < CHILDREN_WORTH_A_THREAD || util::parallel::usable_cores() < 2) return false;
  const std::size_t kept = out.size();
  Window first{wide, 0, most / 2};
  Window second{wide, most / 2, most};
  std::string rest;
  util::parallel::both([&] { emit_window(dom, element, out, first); },
                       [&] { emit_window(dom, element, rest, second); });
  const bool joined = first.begun && first.ended && second.begun && second.ended &&
                      first.counter_end == first.counter_begin && second.counter_begin == first.counter_begin &&
                      first.end_at <= out.size() && second.begin_at <= rest.size();
  if (!joined) {
    out.resize(kept);
    return false;
  }
  out.resize(first.end_at);
  out.append(rest, second.begin_at);
  return true;
}

}  // namespace

void serialize_element_into(const Dom& dom, NodeId element, std::string& out) {
  if (serialize_split(dom, element, out)) return;
  StringXmlBuf buf(std::move(out));
  Scope root = Scope::root();
  std::uint64_t counter = 0;
  emit(dom, element, root, counter, buf);
  out = std::move(buf.out);
}

std::string serialize_element(const Dom& dom, NodeId element) {
  std::string out;
  serialize_element_into(dom, element, out);
  return out;
}

// ---------------------------------------------------------------------------
// Hashing sink

HashXmlBuf::HashXmlBuf() { pending_.reserve(256); }

void HashXmlBuf::push_str(std::string_view piece) {
  if (open_tag_flushed_) {
    digest_.update(piece);
    return;
  }
  std::size_t gt = piece.find('>');
  if (gt == std::string_view::npos) {
    pending_.append(piece);
    return;
  }
  pending_.append(piece.substr(0, gt + 1));
  flush_open_tag();
  digest_.update(piece.substr(gt + 1));
}

void HashXmlBuf::flush_open_tag() {
  std::size_t at = pending_.find(HASH_OMITTED_DECLARATION);
  if (at != std::string::npos) pending_.erase(at, HASH_OMITTED_DECLARATION.size());
  digest_.update(pending_);
  pending_.clear();
  open_tag_flushed_ = true;
}

std::array<std::uint8_t, 20> HashXmlBuf::finish_digest() {
  if (!open_tag_flushed_) flush_open_tag();
  return digest_.finish();
}

std::string HashXmlBuf::finish_hex() { return util::sha1::hex_string_from_bytes(finish_digest()); }

std::string serialize_element_sha1_hex(const Dom& dom, NodeId element) {
  HashXmlBuf h;
  Scope root = Scope::root();
  std::uint64_t counter = 0;
  emit(dom, element, root, counter, h);
  return h.finish_hex();
}

std::string structure_sha1_hex(const Dom& dom, NodeId element) {
  HashXmlBuf h;
  Scope root = Scope::root();
  std::uint64_t counter = 0;
  emit_structure(dom, element, root, counter, h);
  return h.finish_hex();
}

}  // namespace xmllinq::serialize
