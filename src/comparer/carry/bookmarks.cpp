#include "comparer/carry/bookmarks.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <unordered_map>

#include "comparer/carry/names.h"
#include "namespaces.h"
#include "opc/xml_pull.h"
#include "revision_processor/nodes.h"
#include "util/parallel.h"
#include "util/bytes.h"
#include "xmllinq/parse.h"
#include "xmllinq/text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace comparer::bookmarks {

namespace {

using namespaces::W;
using xmllinq::NodeId;
using xmllinq::XName;

constexpr std::string_view GO_BACK = "_GoBack";

// An unsigned 32-bit decimal number, one optional leading "+".
std::optional<std::uint32_t> read_u32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

using comments::append_scalars;

bool has_counted_text_before(const xmllinq::Dom& dom, NodeId paragraph, NodeId node) {
  std::vector<NodeId> nodes;
  dom.walk_descendant_nodes(paragraph, nodes);
  for (NodeId n : nodes) {
    if (n == node) return false;
    if (dom.node(n).is_text() && !dom.node(n).text().empty()) {
      const auto parent = dom.parent(n);
      if (parent && dom.name_is(*parent, W::t())) return true;
    }
  }
  return false;
}

// Whether the byte at i is one the parser drops: a C0 control other than
// tab, line feed and carriage return, or the start of U+FFFE or U+FFFF.
inline bool dropped_at(const unsigned char* p, std::size_t n, std::size_t i) {
  const unsigned char c = p[i];
  if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return true;
  return c == 0xEF && i + 2 < n && p[i + 1] == 0xBF && (p[i + 2] & 0xFE) == 0xBE;
}

}  // namespace

// A name is read from the bytes as written, so one is only found where they
// hold its local name, or a character the parser drops could join one.
// Repairing invalid UTF-8 only replaces bytes that are not ASCII. The bytes
// are looked at sixteen at a time: only a control character or a 0xEF lead
// byte among them is looked at closer.
bool may_hold_bookmark_start(std::string_view bytes) {
  if (util::bytes::contains(bytes, "bookmarkStart")) return true;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i none = _mm_set1_epi8(-1);
  const __m128i lead = _mm_set1_epi8(static_cast<char>(0xEF));
  for (; n - i >= 16; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // Below 0x20 as signed bytes and not negative: the C0 controls.
    const __m128i controls = _mm_and_si128(_mm_cmplt_epi8(v, space), _mm_cmpgt_epi8(v, none));
    unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(controls, _mm_cmpeq_epi8(v, lead))));
    for (; bits; bits &= bits - 1)
      if (dropped_at(p, n, i + static_cast<std::size_t>(std::countr_zero(bits)))) return true;
  }
#endif
  for (; i < n; ++i)
    if (dropped_at(p, n, i)) return true;
  return false;
}

namespace {

// The side's story extracted, or nothing to carry (no text, no markers)
// when its part cannot hold a bookmark start.
Extracted extract_if_marked(const opc::PartFs* package, const std::string& part) {
  if (!package || part.empty()) return {};
  const auto bytes = package->part_bytes(part);
  if (!bytes || !may_hold_bookmark_start(*bytes)) return {};
  return extract(*package, part);
}

// A story's text as scalars, each piece as it is met.
struct ScalarText {
  std::u32string text;
  void append(std::string_view t) { append_scalars(text, t); }
  std::size_t size() const { return text.size(); }
};

// A story's text kept as its UTF-8 bytes, counted in scalars; sound only
// while every piece decodes whole (each then reads the same joined).
struct Utf8Text {
  std::string text;
  std::size_t scalars = 0;
  bool sound = true;
  void append(std::string_view t) {
    namespace swar = xmllinq::text::swar;
    for (std::size_t i = 0; i < t.size();) {
      // Eight ASCII bytes at a time.
      if (t.size() - i >= 8 && !(swar::load(t.data() + i) & swar::HIGH)) {
        i += 8;
        scalars += 8;
        continue;
      }
      if (static_cast<unsigned char>(t[i]) < 0x80) {
        ++i;
      } else {
        char32_t cp = 0;
        const std::size_t len = xmllinq::text::decode_utf8(t, i, cp);
        if (len == 0) {
          sound = false;
          ++i;
        } else {
          i += len;
        }
      }
      ++scalars;
    }
    text.append(t);
  }
  std::size_t size() const { return scalars; }
};

// What a story's walk gathers, in the order the walk meets it: the w:t text
// and the bookmark starts and ends (one start per name; a start filed under
// an id another start holds replaces it).
template <typename Text>
class Gathered {
 public:
  void text(std::string_view t) {
    text_.append(t);
    if (t.empty()) return;
    paragraphs_ = 0;
    if (texted_.size() <= begun_) texted_.resize(begun_ + 1);
    texted_[begun_] = true;
  }
  // A paragraph begins that stands in no other.
  void paragraph() {
    ++paragraphs_;
    ++begun_;
  }
  // Whether a start of that name is filed: named, not the go-back bookmark,
  // and the first of its name.
  bool claim(std::string_view name) {
    if (name.empty() || name == GO_BACK) return false;
    return claimed_.emplace(name).second;
  }
  // A claimed start met now.
  void start(std::string_view id, std::string_view name, std::optional<std::string_view> first,
             std::optional<std::string_view> last, bool at_paragraph_start, bool in_paragraph, bool in_sdt) {
    Marker m;
    m.name = std::string(name);
    if (first) m.columns.emplace(std::string(*first), std::string(last.value_or(*first)));
    m.start = m.end = text_.size();
    m.at_paragraph_start = at_paragraph_start;
    if (at_paragraph_start && in_paragraph && paragraphs_ > 0) {
      m.lead = paragraphs_ - 1;
      leads_.insert_or_assign(m.name, begun_);
    }
    m.in_sdt = in_sdt;
    std::string key(id);
    if (!pending_.contains(key)) pending_order_.push_back(key);
    pending_.insert_or_assign(std::move(key), std::move(m));
  }
  void end(std::string_view id) {
    const auto it = pending_.find(std::string(id));
    if (it == pending_.end()) return;
    Marker m = std::move(it->second);
    pending_.erase(it);
    std::erase(pending_order_, id);
    m.end = text_.size();
    ended_.push_back(std::move(m));
  }
  // The markers in order of their starts and the text.
  std::pair<std::vector<Marker>, Text> finish() && {
    // Starts without an end follow, collapsed, in the order they were filed.
    for (const std::string& key : pending_order_) ended_.push_back(std::move(pending_.at(key)));
    // A start whose paragraph holds text is placed by that text.
    for (Marker& m : ended_)
      if (m.lead)
        if (const auto it = leads_.find(m.name); it != leads_.end() && it->second < texted_.size() && texted_[it->second])
          m.lead.reset();
    std::stable_sort(ended_.begin(), ended_.end(), [](const Marker& a, const Marker& b) { return a.start < b.start; });
    return {std::move(ended_), std::move(text_)};
  }

 private:
  Text text_;
  std::set<std::string, std::less<>> claimed_;
  std::map<std::string, Marker> pending_;
  std::vector<std::string> pending_order_;  // w:id values in filing order
  std::vector<Marker> ended_;
  std::size_t paragraphs_ = 0;   // paragraphs begun since the last text
  std::size_t begun_ = 0;        // paragraphs begun in all
  std::vector<bool> texted_;     // by paragraph number: whether it holds text
  std::map<std::string, std::size_t, std::less<>> leads_;  // a leading start's paragraph number
};

class Collector : public Gathered<ScalarText> {
 public:
  Extracted finish() && {
    auto [markers, text] = std::move(*this).Gathered::finish();
    return Extracted{std::move(text.text), std::move(markers)};
  }
};

// The text of a text node or attribute value as the parser stores it:
// references decoded (decode) and forbidden characters dropped.
std::string_view stored_text(std::string_view raw, bool decode, std::string& scratch) {
  if (xmllinq::text::is_clean(raw, decode)) return raw;
  scratch.clear();
  if (decode) {
    xmllinq::text::unescape_into(scratch, raw, /*drop_forbidden=*/true);
  } else {
    xmllinq::text::append_clean(scratch, raw);
  }
  return scratch;
}

// One pass over a part's text that gathers what the parsed tree's walk
// gathers, for text that keeps to plain markup: names of printable ASCII,
// attributes as name="value" or name='value' with ASCII blanks around their
// parts, tags that close, comments, CDATA sections and processing
// instructions that close. It answers nothing at anything else,
// where the parser's lenient reading would have to be followed.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : t_(text) {}

  std::optional<Extracted> run() {
    if (t_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
    // The prolog: blanks, comments, the declaration and instructions.
    while (true) {
      skip_blanks();
      if (pos_ + 1 >= t_.size() || t_[pos_] != '<') return std::nullopt;
      if (t_[pos_ + 1] == '?' || t_[pos_ + 1] == '!') {
        if (!skip_markup()) return std::nullopt;
        continue;
      }
      break;
    }
    if (!start_tag()) return std::nullopt;
    while (!open_.empty()) {
      if (pos_ >= t_.size()) return std::nullopt;
      if (t_[pos_] != '<') {
        const void* lt = std::memchr(t_.data() + pos_, '<', t_.size() - pos_);
        if (!lt) return std::nullopt;
        const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(lt) - t_.data());
        if (open_.back().kind == Kind::T) text(t_.substr(pos_, end - pos_), true);
        pos_ = end;
        continue;
      }
      if (pos_ + 1 >= t_.size()) return std::nullopt;
      const char next = t_[pos_ + 1];
      if (next == '/') {
        if (!end_tag()) return std::nullopt;
      } else if (next == '!' && t_.substr(pos_).starts_with("<![CDATA[")) {
        const std::size_t close = t_.find("]]>", pos_ + 9);
        if (close == std::string_view::npos) return std::nullopt;
        if (open_.back().kind == Kind::T) text(t_.substr(pos_ + 9, close - pos_ - 9), false);
        pos_ = close + 3;
      } else if (next == '!' || next == '?') {
        if (!skip_markup()) return std::nullopt;
      } else if (!start_tag()) {
        return std::nullopt;
      }
      if (story_done_) break;
    }
    return std::move(found_).finish();
  }

 private:
  enum class Kind : std::uint8_t { Other, Body, P, T, Sdt, Start, End };
  struct Open {
    Kind kind;
    std::size_t scope_mark;
  };
  struct Binding {
    std::string_view prefix;
    std::string uri;
  };
  struct RawAttr {
    std::string_view name;
    std::string_view value;
  };

  static bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

  void skip_blanks() {
    const char* p = t_.data();
    const std::size_t n = t_.size();
    std::size_t i = pos_;
    while (i < n && blank(p[i])) ++i;
    pos_ = i;
  }
  // A raw name as the parser reads it: up to a blank or control, "/", "=",
  // ">" or a byte that is not ASCII (after which the caller finds nothing
  // it reads and gives up).
  [[gnu::always_inline]] std::string_view read_name() {
    namespace swar = xmllinq::text::swar;
    const char* p = t_.data();
    const std::size_t n = t_.size();
    const std::size_t from = pos_;
    std::size_t i = from;
    while (true) {
      if (n - i >= 8) {
        const std::uint64_t w = swar::load(p + i);
        const std::uint64_t m = swar::below_or_high(w, 0x21) | swar::eq(w, '/') | swar::eq(w, '=') | swar::eq(w, '>');
        if (!m) {
          i += 8;
          continue;
        }
        i += swar::first_flagged(m);
        break;
      }
      while (i < n && !name_end(p[i])) ++i;
      break;
    }
    pos_ = i;
    return {p + from, i - from};
  }
  static bool name_end(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x21 || b >= 0x80 || c == '/' || c == '=' || c == '>';
  }

  // A comment or processing instruction at pos_, skipped whole.
  bool skip_markup() {
    const std::string_view rest = t_.substr(pos_);
    std::size_t close = std::string_view::npos;
    if (rest.starts_with("<!--")) {
      close = t_.find("-->", pos_ + 4);
      if (close != std::string_view::npos) close += 3;
    } else if (rest.starts_with("<?")) {
      close = t_.find("?>", pos_ + 2);
      if (close != std::string_view::npos) close += 2;
    }
    if (close == std::string_view::npos) return false;
    pos_ = close;
    return true;
  }

  // Whether the prefix (empty: the default namespace) is bound to the
  // WordprocessingML namespace here.
  bool in_w(std::string_view prefix) {
    if (cache_version_ == version_ && cache_prefix_ == prefix) return cache_w_;
    bool w = false;
    for (auto it = scope_.rbegin(); it != scope_.rend(); ++it) {
      if (it->prefix == prefix) {
        w = it->uri == W::URI;
        break;
      }
    }
    cache_version_ = version_;
    cache_prefix_ = prefix;
    cache_w_ = w;
    return w;
  }
  // The local part of a raw name in the WordprocessingML namespace, or
  // nothing (an unprefixed attribute is in no namespace).
  std::optional<std::string_view> w_local(std::string_view raw, bool attribute) {
    const std::size_t colon = raw.find(':');
    if (colon == std::string_view::npos) {
      if (attribute || raw == "xmlns" || !in_w("")) return std::nullopt;
      return raw;
    }
    const std::string_view prefix = raw.substr(0, colon);
    if (prefix == "xml" || prefix == "xmlns" || !in_w(prefix)) return std::nullopt;
    return raw.substr(colon + 1);
  }
  // What an element of the raw name would be to the walk in the
  // WordprocessingML namespace (its local part alone: most elements are none
  // of these, whatever their prefix).
  static Kind local_kind(std::string_view raw) {
    std::size_t colon = 0;
    while (colon < raw.size() && raw[colon] != ':') ++colon;
    return kind_of(colon == raw.size() ? raw : raw.substr(colon + 1));
  }
  // The first position at or after from holding c, or the text's size.
  [[gnu::always_inline]] std::size_t find_byte(char c, std::size_t from) const {
    namespace swar = xmllinq::text::swar;
    const char* p = t_.data();
    const std::size_t n = t_.size();
    std::size_t i = from;
    while (n - i >= 8) {
      const std::uint64_t m = swar::eq(swar::load(p + i), static_cast<unsigned char>(c));
      if (m) return i + swar::first_flagged(m);
      i += 8;
    }
    while (i < n && p[i] != c) ++i;
    return i;
  }

  static Kind kind_of(std::string_view local) {
    switch (local.size()) {
      case 1:
        return local[0] == 'p' ? Kind::P : local[0] == 't' ? Kind::T : Kind::Other;
      case 3:
        return local == "sdt" ? Kind::Sdt : Kind::Other;
      case 4:
        return local == "body" ? Kind::Body : Kind::Other;
      case 11:
        return local == "bookmarkEnd" ? Kind::End : Kind::Other;
      case 13:
        return local == "bookmarkStart" ? Kind::Start : Kind::Other;
      default:
        return Kind::Other;
    }
  }

  void text(std::string_view raw, bool decode) {
    const std::string_view v = stored_text(raw, decode, scratch_);
    if (v.empty()) return;
    found_.text(v);
    ++counted_;
  }

  bool start_tag() {
    ++pos_;  // "<"
    const std::string_view raw = read_name();
    if (raw.empty()) return false;
    // The attributes are kept only where they are read: the declarations,
    // and all of a bookmark start's or end's.
    const Kind named = local_kind(raw);
    const bool marker = named == Kind::Start || named == Kind::End;
    attrs_.clear();
    bool empty = false;
    const char* p = t_.data();
    const std::size_t n = t_.size();
    std::size_t i = pos_;
    const auto blanks = [&] {
      while (i < n && blank(p[i])) ++i;
    };
    while (true) {
      blanks();
      if (i >= n) return false;
      if (p[i] == '>') {
        ++i;
        break;
      }
      if (p[i] == '/') {
        if (i + 1 >= n || p[i + 1] != '>') return false;
        i += 2;
        empty = true;
        break;
      }
      pos_ = i;
      const std::string_view name = read_name();
      i = pos_;
      if (name.empty()) return false;
      blanks();
      if (i >= n || p[i] != '=') return false;
      ++i;
      blanks();
      if (i >= n || (p[i] != '"' && p[i] != '\'')) return false;
      const std::size_t close = find_byte(p[i], i + 1);
      if (close >= n) return false;
      if (marker || (name[0] == 'x' && (name == "xmlns" || name.starts_with("xmlns:")))) {
        attrs_.push_back({name, t_.substr(i + 1, close - i - 1)});
      }
      i = close + 1;
    }
    pos_ = i;
    // Declarations bind before any name of the tag is read.
    const std::size_t mark = scope_.size();
    for (const RawAttr& a : attrs_) {
      if (a.name == "xmlns" || a.name.starts_with("xmlns:")) {
        const std::string_view prefix = a.name == "xmlns" ? std::string_view() : a.name.substr(6);
        scope_.push_back({prefix, std::string(stored_text(a.value, true, scratch_))});
        ++version_;
      }
    }
    const Kind kind = named == Kind::Other || !w_local(raw, false) ? Kind::Other : named;
    if (kind == Kind::Start || kind == Kind::End) mark_at_tag(kind);
    if (kind == Kind::Body && open_.size() == 1 && !body_seen_) {
      // The root's first w:body is the story: what came before it is not.
      body_seen_ = true;
      found_ = Collector();
    }
    if (kind == Kind::P && p_marks_.empty()) found_.paragraph();
    if (empty) {
      unbind_to(mark);
      if (kind == Kind::Body && body_seen_ && open_.size() == 1) story_done_ = true;
      return true;
    }
    open_.push_back({kind, mark});
    if (kind == Kind::P) p_marks_.push_back(counted_);
    if (kind == Kind::Sdt) ++sdt_open_;
    return true;
  }

  // An end tag closes the innermost open element whatever its name, as the
  // parser's does.
  bool end_tag() {
    pos_ += 2;  // "</"
    read_name();
    skip_blanks();
    if (pos_ >= t_.size() || t_[pos_] != '>') return false;
    ++pos_;
    const Open closed = open_.back();
    open_.pop_back();
    if (closed.kind == Kind::P) p_marks_.pop_back();
    if (closed.kind == Kind::Sdt) --sdt_open_;
    unbind_to(closed.scope_mark);
    if (closed.kind == Kind::Body && body_seen_ && open_.size() == 1) story_done_ = true;
    return true;
  }

  void unbind_to(std::size_t mark) {
    if (scope_.size() == mark) return;
    scope_.resize(mark);
    ++version_;
  }

  // A bookmark start or end tag (its attributes in attrs_), met at pos_.
  void mark_at_tag(Kind kind) {
    std::optional<std::string> id, name, first, last;
    for (const RawAttr& a : attrs_) {
      const auto local = w_local(a.name, true);
      if (!local) continue;
      std::optional<std::string>* slot = nullptr;
      if (*local == "id") slot = &id;
      else if (*local == "name") slot = &name;
      else if (*local == "colFirst") slot = &first;
      else if (*local == "colLast") slot = &last;
      if (slot) *slot = std::string(stored_text(a.value, true, scratch_));
    }
    if (!id || open_.empty()) return;
    if (kind == Kind::End) {
      found_.end(*id);
      return;
    }
    const std::string_view n = name ? std::string_view(*name) : std::string_view();
    if (!found_.claim(n)) return;
    found_.start(*id, n, first, last, p_marks_.empty() || p_marks_.back() == counted_, !p_marks_.empty(),
                 sdt_open_ > 0);
  }

  std::string_view t_;
  std::size_t pos_ = 0;
  Collector found_;
  std::vector<Open> open_;
  std::vector<Binding> scope_;
  std::vector<RawAttr> attrs_;
  std::vector<std::uint64_t> p_marks_;  // counted_ as each open w:p began
  std::size_t sdt_open_ = 0;
  std::uint64_t counted_ = 0;  // non-empty text nodes of w:t elements so far
  std::string scratch_;
  bool body_seen_ = false;
  bool story_done_ = false;
  std::uint64_t version_ = 0;  // bumped whenever the bindings change
  std::uint64_t cache_version_ = ~std::uint64_t{0};
  std::string_view cache_prefix_;
  bool cache_w_ = false;
};
}  // namespace

std::uint32_t IdCounter::take() {
  if (next <= std::numeric_limits<std::uint32_t>::max()) {
    const auto id = static_cast<std::uint32_t>(next++);
    used.insert(id);
    return id;
  }
  // Past the largest id: the smallest values nothing uses yet.
  while (used.contains(low)) ++low;
  used.insert(low);
  return low;
}

std::optional<NodeId> outermost_sdt(const xmllinq::Dom& dom, NodeId node) {
  const auto sdts = dom.ancestors(node, W::sdt());
  if (sdts.empty()) return std::nullopt;
  return sdts.back();
}

std::optional<NodeId> paragraph_of(const xmllinq::Dom& dom, NodeId node) {
  const auto ps = dom.ancestors(node, W::p());
  if (ps.empty()) return std::nullopt;
  return ps.front();
}

namespace {

// The story's walk: every w:t text node's text and every bookmark start
// and end with a w:id, in document order.
template <typename Collected>
void read_story(const xmllinq::Dom& dom, NodeId root, Collected& found) {
  const NodeId story = dom.element(root, W::body()).value_or(root);
  const XName& start_name = W::bookmark_start();
  const XName& end_name = W::bookmark_end();
  const XName& t_name = W::t();
  const XName& p_name = W::p();
  // Walked in document order without listing the nodes first: the list
  // being walked is held in locals with whether its element is a w:t (the
  // parent of the text nodes met there) and where its nearest paragraph
  // stands; the stack keeps the rest of each list above it, and a list with
  // nothing left is not kept.
  //
  // The nearest paragraph of the nodes of a list: none, one the walk did
  // not enter (the story itself or above it), or one it entered, with the
  // number of counted texts met before it.
  enum class Para : std::uint8_t { NONE, OUTSIDE, WALKED };
  struct Level {
    const NodeId* next;
    const NodeId* end;
    bool in_t;
    Para para;
    std::uint64_t counted_at;
  };
  // What an element's name record is, found once per record: most
  // elements are none of the three.
  enum Kind : std::uint8_t { OTHER, TEXT, START, END, PARAGRAPH };
  struct Known {
    const XName* name = nullptr;
    Kind kind = OTHER;
  };
  std::array<Known, 64> known{};
  const auto kind_of = [&](const XName* record) {
    Known& k = known[(reinterpret_cast<std::uintptr_t>(record) * 0x9E3779B97F4A7C15ull) >> 58];
    if (k.name == record) return k.kind;
    Kind kind = OTHER;
    if (xmllinq::same_name(*record, t_name)) kind = TEXT;
    else if (xmllinq::same_name(*record, start_name)) kind = START;
    else if (xmllinq::same_name(*record, end_name)) kind = END;
    else if (xmllinq::same_name(*record, p_name)) kind = PARAGRAPH;
    k = {record, kind};
    return kind;
  };
  std::vector<Level> stack;
  // Whether a bookmark start has counted text before it in its paragraph:
  // the non-empty texts of w:t elements met so far, and their number as
  // its paragraph began. Every node met between a paragraph and a start
  // below it lies in that paragraph, so the start has text before it when
  // the number has grown since.
  std::uint64_t counted = 0;
  const auto top = dom.node(story).children();
  const NodeId* next = top.data();
  const NodeId* end = next + top.size();
  bool in_t = dom.name_is(story, t_name);
  Para para = dom.name_is(story, p_name) || paragraph_of(dom, story) ? Para::OUTSIDE : Para::NONE;
  std::uint64_t counted_at = 0;
  while (true) {
    if (next == end) {
      if (stack.empty()) return;
      const Level& level = stack.back();
      next = level.next;
      end = level.end;
      in_t = level.in_t;
      para = level.para;
      counted_at = level.counted_at;
      stack.pop_back();
      continue;
    }
    const NodeId node = *next++;
    const auto& data = dom.node(node);
    if (data.is_text()) {
      if (in_t) {
        found.text(data.text());
        if (!data.text().empty()) ++counted;
      }
      continue;
    }
    if (!data.is_element()) continue;
    const XName* record = data.name_record();
    const Kind kind = record ? kind_of(record) : OTHER;
    if (kind == START || kind == END) {
      if (const auto id = dom.attribute(node, W::id())) {
        if (kind == START) {
          const std::string_view bookmark = dom.attribute(node, carry::names().name).value_or("");
          if (found.claim(bookmark)) {
            // A paragraph holding the story itself was not walked: it is
            // read whole.
            const bool text_before = para == Para::WALKED    ? counted > counted_at
                                     : para == Para::OUTSIDE ? has_counted_text_before(dom, *paragraph_of(dom, node), node)
                                                             : false;
            found.start(*id, bookmark, dom.attribute(node, carry::names().col_first),
                        dom.attribute(node, carry::names().col_last), para == Para::NONE || !text_before,
                        para != Para::NONE, !dom.ancestors(node, W::sdt()).empty());
          }
        } else {
          found.end(*id);
        }
      }
    }
    if (kind == PARAGRAPH && para == Para::NONE) found.paragraph();
    const auto kids = data.children();
    if (kids.empty()) continue;
    if (next != end) stack.push_back({next, end, in_t, para, counted_at});
    next = kids.data();
    end = next + kids.size();
    in_t = kind == TEXT;
    if (kind == PARAGRAPH) {
      para = Para::WALKED;
      counted_at = counted;
    }
  }
}

}  // namespace

Extracted parse_xml(std::string_view xml) {
  xmllinq::Dom dom;
  const auto root = dom.root(xmllinq::parse::parse_xdocument(dom, xml));
  if (!root) return {};
  Collector found;
  read_story(dom, *root, found);
  return std::move(found).finish();
}

Extracted Reading::extracted() const {
  Extracted out;
  append_scalars(out.text, text);
  out.markers = markers;
  return out;
}

std::optional<Reading> read_tree(const xmllinq::Dom& dom, xmllinq::NodeId root) {
  Gathered<Utf8Text> found;
  read_story(dom, root, found);
  auto [markers, text] = std::move(found).finish();
  if (!text.sound) return std::nullopt;
  // The text only places markers: a story without any keeps none.
  if (markers.empty()) return Reading{};
  return Reading{std::move(text.text), std::move(markers)};
}

std::optional<Reading> read_tree_if_marked(const opc::PartFs& package, std::string_view part,
                                           const xmllinq::Dom& dom, xmllinq::NodeId root) {
  const auto bytes = package.part_bytes(part);
  if (!bytes || !may_hold_bookmark_start(*bytes)) return Reading{};
  return read_tree(dom, root);
}

std::optional<Extracted> scan_xml(std::string_view xml) { return Scanner(xml).run(); }

Extracted extract_xml(std::string_view xml) {
  if (auto scanned = scan_xml(xml)) return std::move(*scanned);
  return parse_xml(xml);
}

Extracted extract(const opc::PartFs& package, std::string_view part) {
  const auto bytes = package.part_bytes(part);
  if (!bytes) return {};
  // What part_string would give, without the copy when the bytes are sound.
  if (opc::xml_pull::valid_utf8(*bytes)) return extract_xml(*bytes);
  return extract_xml(opc::xml_pull::lossy_utf8(*bytes));
}

namespace {

// What settling the bookmarks of a story reads before it changes anything:
// the bookmark starts and ends in document order, and every readable w:id.
struct FoundMarks {
  std::vector<NodeId> marks;
  std::vector<std::uint32_t> ids;
};

FoundMarks find_marks(const xmllinq::Dom& dom, NodeId root) {
  FoundMarks out;
  const XName& id_name = W::id();
  const XName& start_name = W::bookmark_start();
  const XName& end_name = W::bookmark_end();
  // Elements in document order, walked without listing them first: the
  // walk only reads.
  revision_processor::for_each_descendant_element(dom, root, [&](NodeId el, const xmllinq::NodeData& data) {
    for (const xmllinq::Attr& a : data.attributes()) {
      if (!xmllinq::same_name(a.name(), id_name)) continue;
      if (auto v = read_u32(a.value())) out.ids.push_back(*v);
      break;
    }
    // Most elements are neither, by the length of their local name alone.
    const XName& name = data.name();
    const std::size_t length = name.local().size();
    if (length != start_name.local().size() && length != end_name.local().size()) return;
    if (xmllinq::same_name(name, start_name) || xmllinq::same_name(name, end_name)) out.marks.push_back(el);
  });
  return out;
}

// settle_present_bookmarks from the marks and ids found in the story;
// removed_content, when given, is set where a mark taken out held nodes.
Settled settle_found(xmllinq::Dom& dom, FoundMarks found, Settled after, bool* removed_content = nullptr) {
  Settled out = std::move(after);
  const std::vector<NodeId>& marks = found.marks;
  if (!found.ids.empty()) {
    out.ids.used.insert(found.ids.begin(), found.ids.end());
    const std::uint64_t largest = *std::max_element(found.ids.begin(), found.ids.end());
    out.ids.next = std::max(out.ids.next, largest + 1);
  }
  // Each start pairs with the next end of its id; the pair shares a new id.
  std::unordered_map<std::string, std::deque<std::size_t>> open;
  std::vector<std::optional<std::size_t>> partner(marks.size());
  for (std::size_t i = 0; i < marks.size(); ++i) {
    const auto id = dom.attribute(marks[i], W::id());
    if (!id) continue;
    if (dom.name_is(marks[i], W::bookmark_start())) {
      open[std::string(*id)].push_back(i);
    } else if (auto it = open.find(std::string(*id)); it != open.end() && !it->second.empty()) {
      partner[i] = it->second.front();
      partner[it->second.front()] = i;
      it->second.pop_front();
    }
  }
  std::vector<std::optional<std::uint32_t>> given(marks.size());
  for (std::size_t i = 0; i < marks.size(); ++i) {
    const NodeId el = marks[i];
    if (!dom.attribute(el, W::id())) continue;
    const bool start = dom.name_is(el, W::bookmark_start());
    const std::string_view name = start ? dom.attribute(el, carry::names().name).value_or("") : std::string_view();
    if (start && name == GO_BACK) {
      if (removed_content && (!dom.children(el).empty() || (partner[i] && !dom.children(marks[*partner[i]]).empty())))
        *removed_content = true;
      dom.remove(el);
      if (partner[i]) dom.remove(marks[*partner[i]]);
      continue;
    }
    if (!start && partner[i] && !dom.parent(el)) continue;  // the go-back end
    if (start) out.present.insert(std::string(name));
    if (!given[i]) {
      given[i] = out.ids.take();
      if (partner[i]) given[*partner[i]] = given[i];
    }
    dom.set_attribute_value(el, W::id(), std::to_string(*given[i]));
  }
  return out;
}

}  // namespace

Settled settle_present_bookmarks(xmllinq::Dom& dom, NodeId root) { return settle_present_bookmarks(dom, root, {}); }

Settled settle_present_bookmarks(xmllinq::Dom& dom, NodeId root, Settled after) {
  return settle_found(dom, find_marks(dom, root), std::move(after));
}

std::vector<Marker> name_filter(const std::vector<Marker>& markers, const std::set<std::string>& a,
                                const std::set<std::string>& b) {
  std::vector<Marker> out;
  for (const Marker& m : markers) {
    if (!a.contains(m.name) && !b.contains(m.name)) out.push_back(m);
  }
  return out;
}

std::optional<std::size_t> map_point(std::u32string_view source, std::u32string_view side, std::size_t offset,
                                     std::size_t estimate, bool prefer_after) {
  struct Window {
    std::size_t before, after;
  };
  const Window both[] = {{40, 40}, {20, 20}, {10, 10}};
  const Window one_after[] = {{0, 30}, {0, 15}};
  const Window one_before[] = {{30, 0}, {15, 0}};
  std::vector<Window> windows(std::begin(both), std::end(both));
  for (const Window& w : prefer_after ? one_after : one_before) windows.push_back(w);
  for (const Window& w : windows) {
    const std::size_t lo = offset > w.before ? offset - w.before : 0;
    const std::size_t hi = std::min(offset + w.after, source.size());
    if (lo == offset && hi == offset) continue;
    const auto needle = source.substr(lo, hi - lo);
    if (needle.size() > side.size()) continue;
    const std::size_t k = offset - lo;
    const std::size_t target = estimate > k ? estimate - k : 0;
    if (auto q = comments::nearest_occurrence(side, needle, target)) return *q + k;
  }
  return std::nullopt;
}

namespace {

// Whether an element is a container a bookmark's two marks must share: a
// revision (w:ins, w:del, w:moveFrom, w:moveTo) or a table.
bool is_shared_container(const xmllinq::Dom& dom, NodeId e) {
  const XName& name = dom.name_ref(e);
  if (name.ns() != W::URI) return false;
  const std::string_view l = name.local();
  return l == "ins" || l == "del" || l == "moveFrom" || l == "moveTo" || l == "tbl";
}

bool is_within(const xmllinq::Dom& dom, NodeId node, NodeId container) {
  for (auto p = dom.parent(node); p; p = dom.parent(*p))
    if (*p == container) return true;
  return false;
}

// The outermost container around node that does not hold other.
std::optional<NodeId> outermost_container_without(const xmllinq::Dom& dom, NodeId node, NodeId other) {
  std::optional<NodeId> found;
  for (auto p = dom.parent(node); p; p = dom.parent(*p))
    if (dom.is_element(*p) && is_shared_container(dom, *p) && !is_within(dom, other, *p)) found = *p;
  return found;
}

// A mark placed by text offset may land inside a revision or a table the
// other mark is outside of (a run inserted at the point, the last cell at
// the end of the text): it is moved out, the end after the container and
// the start before it, so that both stand in the same ones.
void keep_in_shared_containers(xmllinq::Dom& dom, NodeId start, NodeId end) {
  if (const auto outer = outermost_container_without(dom, end, start)) {
    dom.remove(end);
    dom.add_after_self(*outer, end);
  }
  if (const auto outer = outermost_container_without(dom, start, end)) {
    dom.remove(start);
    dom.add_before_self(*outer, start);
  }
}

// The outermost content control around node that holds a single value (a
// plain text, date, picture, combo box, check box or drop-down list
// control), which Word holds no bookmark in.
std::optional<NodeId> outermost_single_value_control(const xmllinq::Dom& dom, NodeId node) {
  static constexpr std::string_view KINDS[] = {"text", "date", "picture", "comboBox", "checkbox", "dropDownList"};
  std::optional<NodeId> found;
  for (const NodeId sdt : dom.ancestors(node, W::sdt())) {
    const auto pr = dom.element(sdt, W::sdt_pr());
    if (!pr) continue;
    for (const NodeId c : dom.elements(*pr)) {
      const XName& name = dom.name_ref(c);
      if (name.ns() == W::URI && std::find(std::begin(KINDS), std::end(KINDS), name.local()) != std::end(KINDS)) {
        found = sdt;
        break;
      }
    }
  }
  return found;
}

// A mark placed by text offset in such a control (its text the bookmark's
// first or last) is moved out of it: the start before it, the end after,
// a collapsed pair to the side it leans to.
void keep_out_of_single_value_controls(xmllinq::Dom& dom, NodeId start, NodeId end, bool collapsed,
                                       bool at_paragraph_start) {
  if (collapsed) {
    const auto sdt = outermost_single_value_control(dom, start);
    if (!sdt) return;
    dom.remove(start);
    dom.remove(end);
    if (at_paragraph_start)
      dom.add_before_self(*sdt, start);
    else
      dom.add_after_self(*sdt, start);
    dom.add_after_self(start, end);
    return;
  }
  if (const auto sdt = outermost_single_value_control(dom, start)) {
    dom.remove(start);
    dom.add_before_self(*sdt, start);
  }
  if (const auto sdt = outermost_single_value_control(dom, end)) {
    dom.remove(end);
    dom.add_after_self(*sdt, end);
  }
}

// The side's paragraphs that stand in no other paragraph, in document
// order, each with its place, found once for all the markers of a side.
class StoryParagraphs {
 public:
  StoryParagraphs(const xmllinq::Dom& dom, NodeId root) : dom_(dom), root_(root) {}

  // The paragraph a collapsed start at a paragraph's start stands at where
  // paragraphs of no text lie between the side's text before offset s and
  // its text from s: the lead-th paragraph the side shows after the one
  // holding the text before (the first of the story without such text).
  // None where that is the paragraph of the text from s (which the offset
  // finds already) or the side shows fewer.
  std::optional<NodeId> leading(const comments::SideText& side, std::size_t s, std::size_t lead, bool revised) {
    if (!read_) read();
    const auto before = s > 0 ? outer_paragraph_at(side, s - 1) : std::nullopt;
    const auto after = outer_paragraph_at(side, s);
    if (s > 0 && !before) return std::nullopt;
    const std::size_t from = before ? place_of(*before) : 0;
    if (from == NONE) return std::nullopt;
    const std::size_t to = after ? place_of(*after) : paragraphs_.size();
    if (to == NONE) return std::nullopt;
    std::size_t seen = 0;
    for (std::size_t i = before ? from + 1 : 0; i < paragraphs_.size() && i <= to; ++i) {
      const NodeId p = paragraphs_[i];
      if (i == to) return std::nullopt;
      if (other_sides(p, revised)) continue;
      if (seen++ == lead) return p;
    }
    return std::nullopt;
  }

 private:
  static constexpr std::size_t NONE = static_cast<std::size_t>(-1);

  void read() {
    read_ = true;
    for (const NodeId p : dom_.descendants(root_, W::p())) {
      if (paragraph_of(dom_, p)) continue;
      places_.emplace(p.index, paragraphs_.size());
      paragraphs_.push_back(p);
    }
  }
  std::size_t place_of(NodeId p) const {
    const auto it = places_.find(p.index);
    return it == places_.end() ? NONE : it->second;
  }
  // The outermost paragraph around the side's character at offset.
  std::optional<NodeId> outer_paragraph_at(const comments::SideText& side, std::size_t offset) const {
    const auto& segs = side.segments;
    auto it = std::upper_bound(segs.begin(), segs.end(), offset,
                               [](std::size_t o, const comments::Segment& seg) { return o < seg.start; });
    if (it == segs.begin()) return std::nullopt;
    --it;
    if (offset >= it->start + it->len) return std::nullopt;
    const auto ps = dom_.ancestors(it->leaf, W::p());
    if (ps.empty()) return std::nullopt;
    return ps.back();
  }
  // Whether the paragraph's mark is the other side's alone.
  bool other_sides(NodeId p, bool revised) const {
    const auto ppr = dom_.element(p, W::p_pr());
    const auto rpr = ppr ? dom_.element(*ppr, W::r_pr()) : std::nullopt;
    return rpr && dom_.element(*rpr, revised ? W::del() : W::ins());
  }

  const xmllinq::Dom& dom_;
  NodeId root_;
  bool read_ = false;
  std::vector<NodeId> paragraphs_;
  std::unordered_map<std::uint32_t, std::size_t> places_;
};

}  // namespace

namespace {

// Places the markers in the side's view read as side of the story at root
// (revised: the modified side); same tells that the side reads as the
// source (whose text is then not read).
void place_markers(xmllinq::Dom& dom, NodeId root, bool revised, comments::SideText& side,
                   const std::u32string& source, bool same, const std::vector<Marker>& markers, IdCounter& ids) {
  const std::size_t n_side = side.text.size();
  StoryParagraphs paragraphs(dom, root);
  std::size_t prev_source = 0, prev_side = 0;
  for (const Marker& m : markers) {
    std::size_t s = 0, e = 0;
    if (same) {
      s = m.start;
      e = m.end;
    } else {
      const std::size_t estimate = std::min(prev_side + (m.start >= prev_source ? m.start - prev_source : 0), n_side);
      const bool ranged = m.start != m.end;
      auto ms = map_point(source, side.text, m.start, estimate, ranged || m.at_paragraph_start);
      if (!ms) {
        // Kept, collapsed where the text around it would have stood.
        s = e = std::min<std::size_t>(comments::proportional_estimate(m.start, source.size(), n_side), n_side);
      } else {
        s = *ms;
        e = s;
        if (ranged) {
          const auto me = map_point(source, side.text, m.end, s + (m.end - m.start), false);
          if (me && *me > s) e = *me;
        }
        prev_source = m.start;
        prev_side = s;
      }
    }
    const std::string id = std::to_string(ids.take());
    const NodeId start = dom.new_element(W::bookmark_start());
    dom.set_attribute_value(start, W::id(), id);
    dom.set_attribute_value(start, carry::names().name, m.name);
    if (m.columns) {
      dom.set_attribute_value(start, carry::names().col_first, m.columns->first);
      dom.set_attribute_value(start, carry::names().col_last, m.columns->second);
    }
    const NodeId end = dom.new_element(W::bookmark_end());
    dom.set_attribute_value(end, W::id(), id);
    if (s < e) {
      comments::place_before_offset(dom, side.segments, s, start);
      comments::place_after_offset(dom, side.segments, e, end);
    } else if (m.at_paragraph_start) {
      if (const auto p = m.lead ? paragraphs.leading(side, s, *m.lead, revised) : std::nullopt)
        comments::add_at_paragraph_start(dom, *p, false, start);
      else
        comments::place_before_offset(dom, side.segments, s, start);
      if (dom.parent(start)) dom.add_after_self(start, end);
    } else {
      comments::place_after_offset(dom, side.segments, s, end);
      if (dom.parent(end)) dom.add_before_self(end, start);
    }
    if (!dom.parent(start) || !dom.parent(end)) continue;
    if (!m.columns) keep_in_shared_containers(dom, start, end);
    keep_out_of_single_value_controls(dom, start, end, s >= e, m.at_paragraph_start);
    if (m.in_sdt) continue;
    if (s < e) {
      if (auto sdt = outermost_sdt(dom, start)) {
        dom.remove(start);
        dom.add_before_self(*sdt, start);
      }
      if (auto sdt = outermost_sdt(dom, end)) {
        dom.remove(end);
        dom.add_after_self(*sdt, end);
      }
    } else if (auto sdt = outermost_sdt(dom, start)) {
      dom.remove(start);
      dom.remove(end);
      if (m.at_paragraph_start) {
        dom.add_before_self(*sdt, start);
      } else {
        dom.add_after_self(*sdt, start);
      }
      dom.add_after_self(start, end);
    }
  }
}

}  // namespace

void inject_side(xmllinq::Dom& dom, NodeId root, const std::u32string& source, const std::vector<Marker>& markers,
                 bool revised, std::string_view author, IdCounter& ids) {
  if (markers.empty()) return;
  comments::SideText side = comments::collect_segments(dom, root, revised, author, false);
  if (side.segments.empty()) return;
  place_markers(dom, root, revised, side, source, side.text == source, markers, ids);
}

void inject_side_read(xmllinq::Dom& dom, NodeId root, std::string_view source, const std::vector<Marker>& markers,
                      bool revised, std::string_view author, IdCounter& ids, const std::vector<NodeId>* nodes) {
  if (markers.empty()) return;
  comments::ReadText read = nodes ? comments::read_segments(dom, root, revised, author, *nodes)
                                  : comments::read_segments(dom, root, revised, author);
  if (read.side.segments.empty()) return;
  // Whole UTF-8 written alike reads alike as scalar values: neither text is
  // made of scalars then.
  if (read.whole && read.utf8 == source) {
    place_markers(dom, root, revised, read.side, std::u32string(), true, markers, ids);
    return;
  }
  read.make_scalars();
  std::u32string scalars;
  append_scalars(scalars, source);
  place_markers(dom, root, revised, read.side, scalars, read.side.text == scalars, markers, ids);
}

void carry_bookmarks(xmllinq::Dom& dom, NodeId story, Side original, Side modified, std::string_view author,
                     std::span<const comments::NoteStory> notes, const MainReadings& main) {
  struct Story {
    NodeId root;
    std::string original_part, revised_part;
  };
  std::vector<Story> stories{{story, std::string(original.second), std::string(modified.second)}};
  for (const auto& n : notes) stories.push_back({n.root, n.original_part, n.revised_part});
  // Ids are unique across the stories: each is settled above the ones before.
  // Where the main story's revised side will be read to place markers, the
  // nodes it is read by are taken on a second core while its marks are
  // found; settling only renumbers marks and takes out empty ones, which
  // leaves those nodes as they are (they are taken again otherwise).
  const bool read_main_revised = main.modified && !main.modified->markers.empty();
  std::optional<std::vector<NodeId>> main_nodes;
  bool removed_content = false;
  Settled settled;
  std::vector<std::set<std::string>> present;
  for (std::size_t i = 0; i < stories.size(); ++i) {
    FoundMarks found;
    if (i == 0 && read_main_revised) {
      const std::size_t blocks = dom.children(dom.element(story, W::body()).value_or(story)).size();
      util::parallel::both_if(
          blocks >= 256, [&] { found = find_marks(dom, story); }, [&] { main_nodes = comments::segment_nodes(dom, story); });
    } else {
      found = find_marks(dom, stories[i].root);
    }
    Settled one = settle_found(dom, std::move(found), std::move(settled), &removed_content);
    present.push_back(std::move(one.present));
    one.present.clear();
    settled = std::move(one);
  }
  if (removed_content) main_nodes.reset();
  for (std::size_t i = 0; i < stories.size(); ++i) {
    const Story& s = stories[i];
    // A side without markers adds nothing: its text is only read to place
    // them. A main story read before keeps its text as UTF-8 until some of
    // its markers are to be placed.
    const Reading* read_a = i == 0 && main.original ? &*main.original : nullptr;
    const Reading* read_b = i == 0 && main.modified ? &*main.modified : nullptr;
    Extracted a = read_a ? Extracted{} : extract_if_marked(original.first, s.original_part);
    Extracted b = read_b ? Extracted{} : extract_if_marked(modified.first, s.revised_part);
    const std::vector<Marker>& markers_a = read_a ? read_a->markers : a.markers;
    const std::vector<Marker>& markers_b = read_b ? read_b->markers : b.markers;
    if (markers_a.empty() && markers_b.empty()) continue;
    std::set<std::string> revised_names;
    for (const Marker& m : markers_b) revised_names.insert(m.name);
    const auto revised_list = name_filter(markers_b, present[i], {});
    const auto original_list = name_filter(markers_a, present[i], revised_names);
    // A main story read before is placed by its text as written.
    if (read_b)
      inject_side_read(dom, s.root, read_b->text, revised_list, true, author, settled.ids,
                       main_nodes ? &*main_nodes : nullptr);
    else
      inject_side(dom, s.root, b.text, revised_list, true, author, settled.ids);
    if (read_a)
      inject_side_read(dom, s.root, read_a->text, original_list, false, author, settled.ids, nullptr);
    else
      inject_side(dom, s.root, a.text, original_list, false, author, settled.ids);
  }
}

}  // namespace comparer::bookmarks
