#include "xmllinq/parse.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "util/bytes.h"
#include "util/stop.h"
#include "xmllinq/text.h"

namespace xmllinq::parse {

using text::char_len_at;
using text::ws_len_at;

// ---------------------------------------------------------------------------
// Scope

void NsScope::bind(std::string_view prefix, std::string_view uri) {
  auto it = by_prefix_.find(prefix);
  if (it == by_prefix_.end()) it = by_prefix_.emplace(std::string(prefix), std::vector<std::size_t>{}).first;
  it->second.push_back(bindings_.size());
  bindings_.emplace_back(std::string(prefix), std::string(uri));
}

std::optional<std::string_view> NsScope::lookup(std::string_view prefix) const {
  auto it = by_prefix_.find(prefix);
  if (it == by_prefix_.end() || it->second.empty()) return std::nullopt;
  return std::string_view(bindings_[it->second.back()].second);
}

void NsScope::unbind_to(std::size_t mark) {
  while (bindings_.size() > mark) {
    auto it = by_prefix_.find(bindings_.back().first);
    it->second.pop_back();
    if (it->second.empty()) by_prefix_.erase(it);
    bindings_.pop_back();
  }
}

// ---------------------------------------------------------------------------
// References

std::optional<std::string> decode_entity(std::string_view name) {
  if (name == "lt") return std::string("<");
  if (name == "gt") return std::string(">");
  if (name == "amp") return std::string("&");
  if (name == "quot") return std::string("\"");
  if (name == "apos") return std::string("'");
  char32_t cp = 0;
  if (!text::decode_char_ref(name, cp)) return std::nullopt;
  std::string out;
  text::append_utf8(out, cp);
  return out;
}

std::string unescape_xml_text(std::string_view s) {
  if (s.find('&') == std::string_view::npos) return std::string(s);
  std::string out;
  text::unescape_into(out, s, /*drop_forbidden=*/false);
  return out;
}

std::optional<std::string> extract_pseudo_attr(std::string_view decl, std::string_view name) {
  std::size_t at = decl.find(name);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t eq = decl.find('=', at);
  if (eq == std::string_view::npos) return std::nullopt;
  std::size_t p = eq + 1;
  while (p < decl.size()) {
    std::size_t w = ws_len_at(decl, p);
    if (!w) break;
    p += w;
  }
  if (p >= decl.size() || (decl[p] != '"' && decl[p] != '\'')) return std::nullopt;
  char q = decl[p];
  std::size_t end = decl.find(q, p + 1);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(decl.substr(p + 1, end - p - 1));
}

namespace {

// Whether the local part left after dropping an unbound prefix can be
// written back on its own and read again as the same name.
bool stands_alone(std::string_view local, bool is_attribute) {
  if (local.empty() || local.find(':') != std::string_view::npos) return false;
  unsigned char c = static_cast<unsigned char>(local[0]);
  if ((c >= '0' && c <= '9') || c == '-' || c == '.') return false;
  return !(is_attribute && local == "xmlns");
}

// Whether the prefix of a raw name is one the strict check holds bound:
// none, "xml", "xmlns", or one the scope binds (an empty prefix is not).
bool prefix_bound(std::string_view raw, const NsScope& scope) {
  const std::size_t colon = raw.find(':');
  if (colon == std::string_view::npos) return true;
  const std::string_view prefix = raw.substr(0, colon);
  if (prefix.empty()) return false;
  if (prefix == "xml" || prefix == "xmlns") return true;
  return scope.lookup(prefix).has_value();
}

}  // namespace

XName resolve(std::string_view raw, bool is_attribute, const NsScope& scope) {
  std::size_t colon = raw.find(':');
  if (colon != std::string_view::npos) {
    std::string_view prefix = raw.substr(0, colon);
    std::string_view local = raw.substr(colon + 1);
    if (prefix == "xml") return XName::get(local, XML_NS);
    if (prefix == "xmlns") return XName::get(local, XMLNS_NS);
    auto uri = scope.lookup(prefix);
    if (uri && !uri->empty()) return XName::get(local, *uri);
    return XName::get(stands_alone(local, is_attribute) ? local : raw, "");
  }
  if (raw == "xmlns" || is_attribute) return XName::get(raw, "");
  if (auto uri = scope.lookup("")) {
    if (!uri->empty()) return XName::get(raw, *uri);
  }
  return XName::get(raw, "");
}

// ---------------------------------------------------------------------------
// Parser

namespace {

// The most room the reader adds beyond an element's attributes, whatever
// the Dom asks: a list's count plus it stays within its word.
constexpr std::uint32_t READ_ROOM_MOST = 1u << 16;

// What a byte is to the parser: 1 ends a name ("/", "=", ">", ASCII white
// space), 2 is ASCII white space too, 4 needs a closer look (not ASCII).
struct ByteClass {
  unsigned char c[256];
  constexpr ByteClass() : c() {
    c[static_cast<unsigned char>('/')] = c[static_cast<unsigned char>('=')] = c[static_cast<unsigned char>('>')] = 1;
    c[static_cast<unsigned char>(' ')] = 3;
    for (int i = 0x09; i <= 0x0D; ++i) c[i] = 3;
    for (int i = 0x80; i < 0x100; ++i) c[i] = 4;
  }
};
constexpr ByteClass BYTES;

inline std::uint64_t load_le(const char* p, std::size_t n) {
  // The first n (at most 8) bytes at p, zero-padded.
  std::uint64_t w = 0;
  if (n >= 8) {
    std::memcpy(&w, p, 8);
  } else if (n >= 4) {
    std::uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    w = a | (static_cast<std::uint64_t>(b) << ((n - 4) * 8));
  } else if (n) {
    w = static_cast<unsigned char>(p[0]) | (static_cast<std::uint64_t>(static_cast<unsigned char>(p[n / 2])) << ((n / 2) * 8)) |
        (static_cast<std::uint64_t>(static_cast<unsigned char>(p[n - 1])) << ((n - 1) * 8));
  }
  return w;
}

}  // namespace

Parser::Parser(Dom& dom, std::string_view text) : dom_(dom), text_(text) {}

NodeId Parser::new_node(NodeKind kind) {
  std::uint32_t i = dom_.size_;
  if (i >= dom_.chunks_.size() * Dom::CHUNK_SIZE || i >= NodeData::NO_PARENT - 1) [[unlikely]] {
    // As the Dom's own new slot: refused past the last id, else a new chunk.
    if (i >= NodeData::NO_PARENT - 1) util::stop::fail("tree holds too many nodes");
    dom_.add_chunk();
  }
  dom_.size_ = i + 1;
  // A fresh slot holds nothing yet: its word takes the kind alone.
  dom_.slot(i).u_ = std::uint64_t{static_cast<std::uint8_t>(kind)} << NodeData::KIND_SHIFT;
  return NodeId{i};
}

std::string_view Parser::keep_slow(std::string_view text) {
  std::uint32_t len = 0;
  const char* p = dom_.store_text(text, &len);
  return {p, len};
}

// Inlined: the readers keep every value, text and list through it.
[[gnu::always_inline]] inline std::string_view Parser::keep(std::string_view text) {
  const std::size_t n = text.size();
  const std::size_t bytes = (n + 7) & ~std::size_t{7};
  if (n == 0 || bytes > dom_.bump_left_) return keep_slow(text);
  char* p = reinterpret_cast<char*>(dom_.bump_);
  text::copy_bytes(p, text.data(), n);
  dom_.bump_ += bytes;
  dom_.bump_left_ -= bytes;
  dom_.arena_used_ += bytes;
  return {p, n};
}

bool Parser::at_ws() const { return pos_ < text_.size() && ws_len_at(text_, pos_) != 0; }

namespace {

// The cursor helpers work on a local position, so that a scan keeps it in
// a register rather than writing the parser's position back at every byte.

// Moves at past white space (Unicode White_Space).
inline void skip_ws_at(std::string_view text, std::size_t& at) {
  const std::size_t n = text.size();
  std::size_t p = at;
  while (p < n) {
    unsigned char c = static_cast<unsigned char>(text[p]);
    if (BYTES.c[c] == 3) {
      ++p;
      continue;
    }
    if (c < 0xC2) break;
    std::size_t w = ws_len_at(text, p);
    if (!w) break;
    p += w;
  }
  at = p;
}

// Reads a raw name at at, up to white space, "/", "=", ">" or the end.
inline std::string_view name_at(std::string_view text, std::size_t& at) {
  const std::size_t start = at;
  const std::size_t n = text.size();
  const char* t = text.data();
  std::size_t p = start;
  while (p < n) {
    bool at_flagged = false;
#if defined(__SSE2__)
    // Sixteen bytes at a time while they last, straight to the first that
    // may end the name: white space and controls, "/", "=", ">" and
    // anything not ASCII (a negative byte to the signed compare).
    while (n - p >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + p));
      const __m128i m = _mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x21)),
                                                  _mm_cmpeq_epi8(v, _mm_set1_epi8('/'))),
                                     _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('=')),
                                                  _mm_cmpeq_epi8(v, _mm_set1_epi8('>'))));
      if (const unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(m))) {
        p += static_cast<std::size_t>(std::countr_zero(bits));
        at_flagged = true;
        break;
      }
      p += 16;
    }
#endif
    // Plain name characters a word at a time: stop at white space and
    // controls, "/", "=", ">" and anything not ASCII.
    while (!at_flagged && p + 8 <= n) {
      std::uint64_t w = text::swar::load(t + p);
      std::uint64_t m = text::swar::below_or_high(w, 0x21) | text::swar::eq(w, '/') | text::swar::eq(w, '=') |
                        text::swar::eq(w, '>');
      if (m) {
        p += text::swar::first_flagged(m);
        break;
      }
      p += 8;
    }
    if (p >= n) break;
    unsigned char k = BYTES.c[static_cast<unsigned char>(t[p])];
    if (!k) {
      ++p;
      continue;
    }
    if (k != 4) break;
    if (ws_len_at(text, p)) break;
    p += char_len_at(text, p);
  }
  at = p;
  return std::string_view(t + start, p - start);
}


// Position of the first ">" in [from, limit), or npos: sixteen bytes at a
// time while a whole block lies inside the text, the rest byte by byte, all
// in line (most tags end within a block or two, too soon for a call).
inline std::size_t find_gt_near(const char* t, std::size_t from, std::size_t limit) {
  std::size_t i = from;
#if defined(__SSE2__)
  const __m128i gt = _mm_set1_epi8('>');
  while (limit - i >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
    if (const unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, gt))))
      return i + static_cast<std::size_t>(std::countr_zero(bits));
    i += 16;
  }
#endif
  for (; i < limit; ++i)
    if (t[i] == '>') return i;
  return std::string_view::npos;
}

// Whether the len bytes at a and b are equal, for len of 17 up to a few
// blocks: blocks of sixteen, the last one overlapping the one before.
inline bool same_blocks(const char* a, const char* b, std::size_t len) {
#if defined(__SSE2__)
  const auto block = [&](std::size_t k) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + k));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)));
  };
  std::size_t k = 0;
  for (; len - k > 16; k += 16)
    if (block(k) != 0xFFFFu) return false;
  return block(len - 16) == 0xFFFFu;
#else
  return std::memcmp(a, b, len) == 0;
#endif
}

}  // namespace

void Parser::skip_ws() { skip_ws_at(text_, pos_); }

std::size_t Parser::char_len(std::size_t pos) const {
  if (pos < text_.size() && static_cast<unsigned char>(text_[pos]) < 0x80) return 1;
  return char_len_at(text_, pos);
}

std::optional<std::size_t> Parser::index_of(std::string_view needle, std::size_t from) const {
  if (from > text_.size()) return std::nullopt;
  std::size_t at = text_.find(needle, from);
  if (at == std::string_view::npos) return std::nullopt;
  return at;
}

std::string_view Parser::read_name() {
  std::size_t p = pos_;
  std::string_view name = name_at(text_, p);
  pos_ = p;
  return name;
}

// Inlined where it is called: once per text and attribute value.
[[gnu::always_inline]] inline std::string_view Parser::clean(std::string_view raw, bool decode) {
  if (text::is_plain_short(raw, decode) || text::is_clean(raw, decode)) return keep(raw);
  cleaned_slowly_ = true;
  scratch_.clear();
  if (decode)
    text::unescape_into(scratch_, raw, /*drop_forbidden=*/true);
  else
    text::append_clean(scratch_, raw);
  return keep(scratch_);
}

NodeId Parser::make_text_node(std::string_view raw, bool decode) {
  std::string_view v = clean(raw, decode);
  NodeId id = new_node(NodeKind::Text);
  NodeData& d = dom_.slot(id.index);
  d.set_payload(v.data());
  d.text_len_ = static_cast<std::uint32_t>(v.size());
  return id;
}

NodeId Parser::comment_at() {
  // pos_ is on "<!--".
  std::size_t open = pos_;
  std::size_t body = open + 4;
  std::string_view content;
  // The comment ends at the first "-->" after the opener; only when there is
  // none does a "-->" overlapping the opener ("<!-->", "<!--->") end it,
  // empty. So a well-formed comment whose text starts with "->" or ">"
  // keeps its text.
  std::size_t close = text_.find("-->", std::min(body, text_.size()));
  if (close == std::string_view::npos) close = text_.find("-->", open);
  if (close == std::string_view::npos) {
    content = text_.substr(std::min(body, text_.size()));
    pos_ = text_.size();
  } else {
    content = close >= body ? text_.substr(body, close - body) : std::string_view();
    pos_ = close + 3;
  }
  std::string_view v = clean(content, false);
  NodeId id = new_node(NodeKind::Comment);
  NodeData& d = dom_.slot(id.index);
  d.set_payload(v.data());
  d.text_len_ = static_cast<std::uint32_t>(v.size());
  return id;
}

NodeId Parser::parse_pi_node() {
  // pos_ is on "<?".
  const std::size_t n = text_.size();
  std::size_t p = std::min(pos_ + 2, n);
  std::size_t tstart = p;
  while (p < n) {
    unsigned char c = static_cast<unsigned char>(text_[p]);
    if (c == '?' || c == '>') break;
    if (ws_len_at(text_, p)) break;
    p += char_len(p);
  }
  std::string_view target = text_.substr(tstart, p - tstart);
  std::string_view data;
  if (p >= n) {
    pos_ = n;
  } else {
    std::size_t close = text_.find("?>", p);
    if (close == std::string_view::npos) {
      data = text_.substr(p);
      pos_ = n;
    } else {
      data = text_.substr(p, close - p);
      pos_ = close + 2;
    }
  }
  std::string t, d;
  text::append_clean(t, target);
  text::append_clean(d, data);
  return dom_.new_pi(t, d);
}

namespace {
// Forgets every remembered start tag (defined with them below).
void forget_tags();
}  // namespace

void Parser::next_name_generation() {
  if (++name_gen_ != 0) return;
  // After 2^32 scope changes: forget every slot rather than mistake one.
  for (NameSlot& slot : names_) slot.gen = 0;
  forget_tags();
  name_gen_ = 1;
}

// Inlined into the tag reader, which calls it for every name: most calls
// end at the first slot compared.
[[gnu::always_inline]] inline const XName* Parser::resolve_cached(std::string_view raw, bool is_attribute, const NsScope& scope) {
  if (names_.empty()) names_.resize(2 * NAME_SLOTS);
  const std::size_t len = raw.size();
  const std::uint64_t head = load_le(raw.data(), len);
  const std::uint64_t tail = len > 8 ? load_le(raw.data() + len - 8, 8) : 0;
  std::uint64_t h = (head * 0x9E3779B97F4A7C15ull) ^ (tail * 0xC2B2AE3D27D4EB4Full) ^ len;
  h ^= h >> 29;
  // Two ways per set: the most recently filled way first.
  std::size_t set = ((h * 0xBF58476D1CE4E5B9ull) >> 56) * 2;  // 256 sets of 2
  NameSlot* ways = &names_[(is_attribute ? NAME_SLOTS : 0) + set];
  auto hit = [&](const NameSlot& slot) {
    return slot.gen == name_gen_ && slot.len == len && slot.head == head && slot.tail == tail &&
           (len <= 16 || std::memcmp(slot.raw, raw.data(), len) == 0);
  };
  if (hit(ways[0])) return ways[0].name;
  if (hit(ways[1])) return ways[1].name;
  // A name met afresh in this scope: its prefix must be bound (the name
  // read again in the same scope generation is found above).
  if (judging_ && sound_ && !prefix_bound(raw, scope)) [[unlikely]]
    sound_ = false;
  const XName* name;
  if (text::is_clean(raw, false)) {
    name = dom_.intern_name(resolve(raw, is_attribute, scope));
  } else {
    std::string cleaned;
    text::append_clean(cleaned, raw);
    name = dom_.intern_name(resolve(cleaned, is_attribute, scope));
  }
  if (len <= std::numeric_limits<std::uint32_t>::max()) {
    if (ways[0].gen == name_gen_) ways[1] = ways[0];
    NameSlot& slot = ways[0];
    slot.head = head;
    slot.tail = tail;
    slot.raw = raw.data();
    slot.len = static_cast<std::uint32_t>(len);
    slot.gen = name_gen_;
    slot.name = name;
  }
  return name;
}

void Parser::read_start_tag(NsScope& scope, NodeId& element, bool& empty, std::size_t& mark) {
  const std::string_view text = text_;
  const std::size_t n = text.size();
  const char* t = text.data();
  std::size_t p = pos_ + 1;  // "<"
  std::string_view raw_name = name_at(text, p);
  tag_name_len_ = raw_name.size();
  raw_attrs_.clear();
  bool maybe_declared = false;
  while (true) {
    skip_ws_at(text, p);
    if (p >= n) break;
    char c = t[p];
    if (c == '/' || c == '>') break;
    std::string_view aname = name_at(text, p);
    if (aname.empty()) break;
    if (aname.size() >= 5 && aname[0] == 'x' && aname.starts_with("xmlns")) maybe_declared = true;
    skip_ws_at(text, p);
    if (p >= n || t[p] != '=') {
      raw_attrs_.emplace_back(aname, std::string_view());
      continue;
    }
    ++p;
    skip_ws_at(text, p);
    std::string_view raw_value;
    if (p < n) {
      std::size_t dl = static_cast<unsigned char>(t[p]) < 0x80 ? 1 : char_len_at(text, p);
      std::size_t close;
      if (dl == 1) {
        close = util::bytes::find_near(t, p + 1, n, t[p]);
      } else {
        close = text.find(text.substr(p, dl), p + dl);
      }
      p += dl;
      if (close == std::string_view::npos) {
        raw_value = text.substr(p);
        p = n;
      } else {
        raw_value = std::string_view(t + p, close - p);
        p = close + dl;
      }
    }
    std::string_view value = clean(raw_value, true);
    // A long value is stored again with its length before it, as an
    // attribute reads it.
    if (value.size() >= Attr::LONG) [[unlikely]]
      value = dom_.store_value(value);
    raw_attrs_.emplace_back(aname, value);
  }
  pos_ = p;

  // Namespace declarations bind in this element's scope.
  mark = scope.mark();
  bool declared = false;
  if (maybe_declared) {
    // A declaration that binds a prefix to the URI it already has changes
    // no name (writers repeat them on nested elements): it is not bound
    // again, so the names resolved so far stay valid.
    auto declare = [&](std::string_view prefix, std::string_view uri) {
      const auto bound = scope.lookup(prefix);
      if (bound && *bound == uri) return;
      scope.bind(prefix, uri);
      declared = true;
    };
    for (auto& [aname, value] : raw_attrs_) {
      if (aname == "xmlns") {
        declare("", value);
      } else if (aname.size() >= 6 && aname.substr(0, 6) == "xmlns:") {
        declare(aname.substr(6), value);
      }
    }
  }
  if (declared || mark != scope_mark_seen_) next_name_generation();
  scope_mark_seen_ = scope.mark();

  const XName* ename = resolve_cached(raw_name, false, scope);
  element = new_node(NodeKind::Element);
  dom_.slot(element.index).set_payload(ename);

  if (!raw_attrs_.empty()) {
    attr_buf_.clear();
    for (auto& [aname, value] : raw_attrs_) {
      const XName* an = resolve_cached(aname, true, scope);
      bool replaced = false;
      if (attr_buf_.size() <= 32) {
        for (Attr& a : attr_buf_) {
          if (&a.name() == an || a.name().eq(*an)) {
            a = Attr(&a.name(), value);
            replaced = true;
            break;
          }
        }
      } else {
        if (attr_index_.empty())
          for (std::size_t i = 0; i < attr_buf_.size(); ++i)
            attr_index_.emplace(attr_buf_[i].name(), i);
        auto it = attr_index_.find(*an);
        if (it != attr_index_.end()) {
          attr_buf_[it->second] = Attr(&attr_buf_[it->second].name(), value);
          replaced = true;
        } else {
          attr_index_.emplace(*an, attr_buf_.size());
        }
      }
      if (!replaced) attr_buf_.push_back(Attr(an, value));
    }
    if (!attr_index_.empty()) attr_index_.clear();
    NodeData& d = dom_.slot(element.index);
    const auto count = static_cast<std::uint32_t>(attr_buf_.size());
    if (const std::uint32_t extra = std::min<std::uint32_t>(dom_.read_room_, READ_ROOM_MOST)) {
      // A fresh element: growing its empty list only gives it one.
      dom_.grow_attributes(d, count + extra);
      std::memcpy(static_cast<void*>(d.attr_list()), attr_buf_.data(), sizeof(Attr) * count);
    } else if (count < NodeData::FAR_ROOM) [[likely]] {
      // The arena keeps every piece eight-byte aligned.
      std::string_view bytes(reinterpret_cast<const char*>(attr_buf_.data()), sizeof(Attr) * count);
      d.attrs_ = reinterpret_cast<std::uintptr_t>(keep(bytes).data()) | (std::uint64_t{count} << NodeData::ROOM_SHIFT);
    } else {
      dom_.grow_attributes(d, count);
      std::memcpy(static_cast<void*>(d.attr_list()), attr_buf_.data(), sizeof(Attr) * count);
    }
    d.n_attrs_ = count;
  } else if (const std::uint32_t extra = std::min<std::uint32_t>(dom_.read_room_, READ_ROOM_MOST)) {
    dom_.grow_attributes(dom_.slot(element.index), extra);
  }

  skip_ws_at(text, p);
  if (p < n && t[p] == '/') {
    ++p;
    if (p < n) p += char_len(p);
    empty = true;
  } else {
    if (p < n) p += char_len(p);
    empty = false;
  }
  pos_ = p;
}

void Parser::finish_children(NodeId element, std::size_t from) {
  // The children's parent links were set as they were read.
  std::size_t count = child_stack_.size() - from;
  if (count) {
    NodeData& d = dom_.slot(element.index);
    std::string_view bytes(reinterpret_cast<const char*>(child_stack_.data() + from), sizeof(NodeId) * count);
    d.children_ = reinterpret_cast<NodeId*>(const_cast<char*>(keep(bytes).data()));
    d.n_children_ = d.cap_children_ = static_cast<std::uint32_t>(count);
  }
  child_stack_.resize(from);
}

namespace {

// Start tags met again: most of a part's start tags repeat one another
// byte for byte ("<w:r>", '<w:t xml:space="preserve">'), and a tag read in
// the same scope generation reads as it did before. A tag is remembered by
// its bytes up to and including its first ">" when that ">" ends it, it
// declares no namespace, holds at most TAG_ATTRS attributes and no key
// twice: then its element name, attributes (values as cleaned) and form
// are all its bytes and the scope give. Entries belong to one run of the
// element reader and one scope generation, and point into that run's text
// and tree.
constexpr std::size_t TAG_ATTRS = 8;
constexpr std::size_t TAG_BYTES = 96;
constexpr unsigned TAG_BITS = 8;

struct TagEntry {
  std::uint64_t run = 0;
  std::uint64_t head = 0;
  std::uint64_t tail = 0;
  const char* key = nullptr;
  std::uint32_t len = 0;
  std::uint32_t gen = 0;
  const XName* name = nullptr;
  std::uint32_t name_len = 0;
  std::uint32_t n_attrs = 0;
  bool empty = false;
  // The attribute list of the first element read from these bytes.
  const Attr* attrs = nullptr;
};

struct TagTable {
  std::uint64_t runs = 0;
  TagEntry entries[std::size_t{1} << TAG_BITS];
};

// Made on a thread's first element, kept for its later ones.
thread_local std::unique_ptr<TagTable> tag_tables;

void forget_tags() {
  if (tag_tables)
    for (TagEntry& entry : tag_tables->entries) entry.gen = 0;
}

// The slot a tag's bytes select, from their length and first and last
// eight bytes (zero-padded when shorter).
inline std::size_t tag_slot(std::uint64_t head, std::uint64_t tail, std::size_t len) {
  std::uint64_t h = (head * 0x9E3779B97F4A7C15ull) ^ (tail * 0xC2B2AE3D27D4EB4Full) ^ len;
  h ^= h >> 29;
  return static_cast<std::size_t>((h * 0xBF58476D1CE4E5B9ull) >> (64 - TAG_BITS));
}

// Whether an attribute name is a namespace declaration ("xmlns" or
// "xmlns:p" as resolved).
inline bool declares(const XName& name) {
  return name.ns() == XMLNS_NS || (name.ns().empty() && name.local() == "xmlns");
}

}  // namespace

NodeId Parser::parse_element(NsScope& scope) {
  const std::size_t n = text_.size();
  next_name_generation();
  scope_mark_seen_ = scope.mark();

  struct Open {
    NodeId element;
    std::size_t children_from;
    std::size_t scope_mark;
    // The raw name of the start tag, in the text.
    const char* name;
    std::size_t name_len;
  };
  std::vector<Open> open;
  if (!tag_tables) tag_tables = std::make_unique<TagTable>();
  TagTable& tags = *tag_tables;
  const std::uint64_t run = ++tags.runs;

  NodeId root{};
  bool empty = false;
  std::size_t mark = 0;
  const std::size_t pos_of_root = pos_;
  read_start_tag(scope, root, empty, mark);
  if (judging_ && sound_ && faithful_tag_end(text_, pos_of_root, true, tag_test_) != pos_) sound_ = false;
  if (empty) {
    if (scope.mark() != mark) scope.unbind_to(mark);
    return root;
  }
  std::size_t base = child_stack_.size();
  open.push_back({root, base, mark, text_.data() + pos_of_root + 1, tag_name_len_});
  if (judging_ && open.size() > max_depth_) sound_ = false;

  // A copy of a list of count attributes in the arena, in line: a list is
  // two words per attribute, copied sixteen bytes at a time, the last
  // block overlapping the one before.
  const auto keep_attrs = [&](const Attr* from, std::uint32_t count) -> Attr* {
    const std::size_t bytes = sizeof(Attr) * count;
#if defined(__SSE2__)
    static_assert(sizeof(Attr) % 8 == 0 && sizeof(Attr) >= 16);
    if (bytes <= dom_.bump_left_) {
      char* to = reinterpret_cast<char*>(dom_.bump_);
      const char* src = reinterpret_cast<const char*>(from);
      for (std::size_t k = 0; k + 16 < bytes; k += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + k),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + bytes - 16),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + bytes - 16)));
      dom_.bump_ += bytes;
      dom_.bump_left_ -= bytes;
      dom_.arena_used_ += bytes;
      return reinterpret_cast<Attr*>(to);
    }
#endif
    std::string_view raw(reinterpret_cast<const char*>(from), bytes);
    return reinterpret_cast<Attr*>(const_cast<char*>(keep(raw).data()));
  };

  auto close_top = [&] {
    Open o = open.back();
    open.pop_back();
    finish_children(o.element, o.children_from);
    // Most elements bind nothing: their close leaves the scope as it is.
    if (scope.mark() != o.scope_mark) scope.unbind_to(o.scope_mark);
  };
  // Records a child of the innermost open element.
  auto child = [&](NodeId id) {
    dom_.slot(id.index).parent_ = open.back().element.index;
    child_stack_.push_back(id);
  };

  const char* t = text_.data();
  while (!open.empty()) {
    if (pos_ >= n) {
      // Elements left open: the strict check refuses the text.
      sound_ = false;
      while (!open.empty()) close_top();
      break;
    }
    if (t[pos_] != '<') {
      const void* lt = std::memchr(t + pos_, '<', n - pos_);
      std::size_t end = lt ? static_cast<std::size_t>(static_cast<const char*>(lt) - t) : n;
      cleaned_slowly_ = false;
      child(make_text_node(text_.substr(pos_, end - pos_), true));
      // Text that is not clean as it stands is judged by the check's rules.
      if (judging_ && sound_ && cleaned_slowly_ && !faithful_text_run(text_, pos_)) sound_ = false;
      pos_ = end;
      continue;
    }
    char next = pos_ + 1 < n ? t[pos_ + 1] : '\0';
    if (next == '/') {
      std::size_t p = pos_ + 2;
      // Most end tags are the open element's raw name and ">" at once: the
      // name holds no byte that ends a name, and a byte that is not ASCII
      // is read the same before ">" as before what ended the start tag's
      // name, so the general read below would stop at that ">" too.
      const Open& top = open.back();
      const std::size_t len = top.name_len;
      if (n - p > len && t[p + len] == '>' && util::bytes::same_short(t + p, top.name, len)) {
        p += len + 1;
      } else {
        // Only the end tag of the open element's name, written at once,
        // is judged sound.
        sound_ = false;
        name_at(text_, p);
        skip_ws_at(text_, p);
        if (p < n && t[p] == '>') ++p;
      }
      pos_ = p;
      close_top();
      continue;
    }
    if (next == '!' || next == '?') {
      // Comments, sections and instructions are left to the check.
      sound_ = false;
    }
    if (next == '!') {
      std::string_view rest = text_.substr(pos_);
      if (rest.starts_with("<!--")) {
        child(comment_at());
        continue;
      }
      if (rest.starts_with("<![CDATA[")) {
        std::size_t body = pos_ + 9;
        std::size_t close = text_.find("]]>", body);
        std::string_view content;
        if (close == std::string_view::npos) {
          content = text_.substr(body);
          pos_ = n;
        } else {
          content = text_.substr(body, close - body);
          pos_ = close + 3;
        }
        child(make_text_node(content, false));
        continue;
      }
    }
    if (next == '?') {
      child(parse_pi_node());
      continue;
    }
    // A child element.
    NodeId element{};
    bool child_empty = false;
    std::size_t child_mark = 0;
    const char* tag_name = t + pos_ + 1;
    // The tag's bytes up to its first ">", when that comes soon enough.
    const std::size_t from = pos_;
    const std::size_t gt = find_gt_near(t, from + 1, std::min(n, from + TAG_BYTES));
    std::size_t len = 0;
    std::uint64_t head = 0, tail = 0;
    TagEntry* entry = nullptr;
    if (gt != std::string_view::npos) {
      len = gt + 1 - from;
      head = load_le(t + from, len);
      tail = len > 8 ? load_le(t + gt + 1 - 8, 8) : 0;
      entry = &tags.entries[tag_slot(head, tail, len)];
      // The scope generation as the tag reader would settle it.
      const std::size_t now = scope.mark();
      if (now != scope_mark_seen_) next_name_generation();
      scope_mark_seen_ = now;
    }
    if (entry && entry->run == run && entry->gen == name_gen_ && entry->len == len && entry->head == head &&
        entry->tail == tail && (len <= 16 || same_blocks(entry->key, t + from, len))) {
      // The element, then its own copy of the first one's attribute list:
      // names and values are shared with it, as stored texts never change.
      const std::uint32_t count = entry->n_attrs;
      element = new_node(NodeKind::Element);
      NodeData& d = dom_.slot(element.index);
      d.set_payload(entry->name);
      const std::uint32_t extra = std::min<std::uint32_t>(dom_.read_room_, READ_ROOM_MOST);
      if (const std::uint32_t room = count + extra; extra && room < NodeData::FAR_ROOM &&
                                                              sizeof(Attr) * room <= dom_.bump_left_) {
        // Room taken beyond the list, straight from the arena's open block.
        auto* list = reinterpret_cast<Attr*>(dom_.bump_);
        const std::size_t bytes = sizeof(Attr) * room;
        dom_.bump_ += bytes;
        dom_.bump_left_ -= bytes;
        dom_.arena_used_ += bytes;
        for (std::uint32_t k = 0; k < count; ++k) list[k] = entry->attrs[k];
        d.attrs_ = reinterpret_cast<std::uintptr_t>(list) | (std::uint64_t{room} << NodeData::ROOM_SHIFT);
        d.n_attrs_ = count;
      } else if (extra) {
        dom_.grow_attributes(d, count + extra);
        if (count) std::memcpy(static_cast<void*>(d.attr_list()), entry->attrs, sizeof(Attr) * count);
        d.n_attrs_ = count;
      } else if (count) {
        // A remembered tag holds few attributes: the room stands in the word.
        d.attrs_ = reinterpret_cast<std::uintptr_t>(keep_attrs(entry->attrs, count)) |
                   (std::uint64_t{count} << NodeData::ROOM_SHIFT);
        d.n_attrs_ = count;
      }
      child_empty = entry->empty;
      child_mark = scope.mark();
      tag_name_len_ = entry->name_len;
      pos_ = from + len;
    } else {
      read_start_tag(scope, element, child_empty, child_mark);
      // A tag read afresh is judged by the check's rules; one met again
      // byte for byte in the same scope generation reads as it did.
      if (judging_ && sound_ && faithful_tag_end(text_, from, false, tag_test_) != pos_) sound_ = false;
      const NodeData& d = dom_.slot(element.index);
      const std::span<const Attr> attrs = d.attributes();
      if (entry && pos_ == from + len && attrs.size() <= TAG_ATTRS && attrs.size() == raw_attrs_.size() &&
          child_mark == scope.mark() &&
          std::none_of(attrs.begin(), attrs.end(), [](const Attr& a) { return declares(a.name()); })) {
        entry->run = run;
        entry->gen = name_gen_;
        entry->head = head;
        entry->tail = tail;
        entry->key = t + from;
        entry->len = static_cast<std::uint32_t>(len);
        entry->name = &d.name();
        entry->name_len = static_cast<std::uint32_t>(tag_name_len_);
        entry->empty = child_empty;
        entry->n_attrs = static_cast<std::uint32_t>(attrs.size());
        entry->attrs = attrs.data();
      }
    }
    child(element);
    if (child_empty) {
      if (scope.mark() != child_mark) scope.unbind_to(child_mark);
    } else {
      open.push_back({element, child_stack_.size(), child_mark, tag_name, tag_name_len_});
      if (judging_ && open.size() > max_depth_) sound_ = false;
    }
  }
  child_stack_.resize(base);
  return root;
}

namespace {

// The position after the ">" that closes the DOCTYPE starting at from, or
// npos: quoted literals, and the internal subset in brackets with its
// comments and processing instructions, may hold ">" of their own.
std::size_t doctype_end(std::string_view t, std::size_t from) {
  bool subset = false;
  char quote = 0;
  for (std::size_t i = from + 2; i < t.size(); ++i) {
    const char c = t[i];
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (subset && t.substr(i).starts_with("<!--")) {
      const std::size_t close = t.find("-->", i + 4);
      if (close == std::string_view::npos) return close;
      i = close + 2;
    } else if (subset && t.substr(i).starts_with("<?")) {
      const std::size_t close = t.find("?>", i + 2);
      if (close == std::string_view::npos) return close;
      i = close + 1;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '[') {
      subset = true;
    } else if (c == ']') {
      subset = false;
    } else if (c == '>' && !subset) {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

}  // namespace

NodeId Parser::parse_document() {
  // The name table of the thread's last document is handed on rather than
  // made and cleared again for each one: its slots cannot be taken for this
  // parser's, whose scope generations continue after the last one it used
  // (at a wrap every slot is forgotten).
  thread_local std::vector<NameSlot> spare_names;
  thread_local std::uint32_t spare_gen = 0;
  if (names_.empty() && spare_names.size() == 2 * NAME_SLOTS) {
    names_.swap(spare_names);
    name_gen_ = spare_gen;
    next_name_generation();
  }
  const std::size_t n = text_.size();
  if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
  NodeId doc = dom_.new_document();
  std::vector<NodeId> top;
  auto attach = [&](NodeId child) {
    dom_.insert_child(doc, dom_.slot(doc.index).n_children_, child);
  };
  // Judged: one root, with only a declaration and line white space around.
  std::size_t roots = 0;
  while (true) {
    const std::size_t gap = pos_;
    skip_ws();
    if (judging_)
      for (std::size_t k = gap; k < pos_; ++k)
        if (const char c = text_[k]; c != ' ' && c != '\t' && c != '\n' && c != '\r') sound_ = false;
    if (pos_ >= n) break;
    if (text_[pos_] != '<') {
      sound_ = false;
      break;
    }
    std::string_view rest = text_.substr(pos_);
    const bool declaration =
        rest.starts_with("<?xml") && (rest.size() == 5 || rest[5] == '?' || ws_len_at(text_, pos_ + 5));
    if (!declaration && (rest.starts_with("<!") || rest.starts_with("<?"))) sound_ = false;
    if (rest.starts_with("<!--")) {
      attach(comment_at());
      continue;
    }
    if (rest.starts_with("<!DOCTYPE")) {
      const std::size_t end = doctype_end(text_, pos_);
      if (end == std::string_view::npos) break;
      pos_ = end;
      continue;
    }
    if (rest.starts_with("<!")) {
      std::size_t gt = text_.find('>', pos_);
      if (gt == std::string_view::npos) break;
      pos_ = gt + 1;
      continue;
    }
    if (declaration) {
      std::size_t close = text_.find("?>", pos_);
      if (judging_ && (close == std::string_view::npos || !text::is_clean(text_.substr(pos_ + 2, close - pos_ - 2), false)))
        sound_ = false;
      std::string_view decl_text =
          close == std::string_view::npos ? text_.substr(pos_) : text_.substr(pos_, close - pos_);
      XDeclaration decl;
      auto clean_opt = [](std::optional<std::string> v) -> std::optional<std::string> {
        if (!v || text::is_clean(*v, false)) return v;
        std::string c;
        text::append_clean(c, *v);
        return c;
      };
      decl.version = clean_opt(extract_pseudo_attr(decl_text, "version"));
      if (!decl.version) decl.version = "1.0";
      decl.encoding = clean_opt(extract_pseudo_attr(decl_text, "encoding"));
      decl.standalone = clean_opt(extract_pseudo_attr(decl_text, "standalone"));
      dom_.set_declaration(doc, std::move(decl));
      pos_ = close == std::string_view::npos ? n : close + 2;
      continue;
    }
    if (rest.starts_with("<?")) {
      attach(parse_pi_node());
      continue;
    }
    NsScope scope;
    if (++roots > 1) sound_ = false;
    attach(parse_element(scope));
  }
  if (roots != 1) sound_ = false;
  if (names_.size() == 2 * NAME_SLOTS) {
    spare_names.swap(names_);
    spare_gen = name_gen_;
  }
  return doc;
}

NodeId parse_xdocument(Dom& dom, std::string_view text) {
  Parser parser(dom, text);
  return parser.parse_document();
}

NodeId parse_xdocument(Dom& dom, std::string_view text, std::size_t max_depth, TagTest tag_test, bool& sound) {
  Parser parser(dom, text);
  parser.judge(max_depth, tag_test);
  const NodeId doc = parser.parse_document();
  sound = parser.sound();
  return doc;
}

}  // namespace xmllinq::parse
