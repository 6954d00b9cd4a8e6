// The strict well-formedness check of xmllinq::parse (validate_xml and
// check_attributes) over our own pull reader.
#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "xmllinq/local_names.h"
#include "xmllinq/parse.h"
#include "xmllinq/text.h"

namespace xmllinq::parse {

namespace {

std::string syntax(std::string_view detail) { return "syntax error: " + std::string(detail); }
std::string ill_formed(std::string_view detail) { return "ill-formed document: " + std::string(detail); }

std::string hex_lower(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x", v);
  return buf;
}

std::string range_text(std::size_t a, std::size_t b) { return std::to_string(a) + ".." + std::to_string(b); }

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Whether two texts are the same, compared in line: the names and prefixes
// the check compares are a few bytes long, shorter than a call to compare.
[[gnu::always_inline]] inline bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// Where a name goes wrong: the offset of the first character that cannot
// stand in an XML name (ASCII letters, digits, "_", ":", "-", ".", and any
// non-ASCII character; no digit, "-" or "." first), or nothing.
std::optional<std::size_t> bad_name_at(std::string_view name) {
  if (name.empty()) return 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    bool ok = c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' ||
              (i > 0 && ((c >= '0' && c <= '9') || c == '-' || c == '.'));
    if (!ok) return i;
  }
  return std::nullopt;
}

// The first character of s that XML does not allow (or a byte that is not
// UTF-8), described; nothing when s is clean.
std::optional<std::string> bad_char(std::string_view s, std::size_t base) {
  if (text::is_clean(s, false)) return std::nullopt;
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t cp;
    std::size_t n = text::decode_utf8(s, i, cp);
    if (!n) return syntax("invalid UTF-8 sequence at byte " + std::to_string(base + i));
    if (text::is_forbidden(cp)) return syntax("0x" + hex_lower(cp) + " character is not permitted in XML");
    i += n;
  }
  return std::nullopt;
}

// A character reference inside an attribute value, as the reader decodes it.
std::optional<std::string> check_char_ref(std::string_view name) {
  std::string_view num = name.substr(1);
  unsigned base = 10;
  if (!num.empty() && (num[0] == 'x' || num[0] == 'X')) {
    base = 16;
    num.remove_prefix(1);
  }
  if (!num.empty() && (num[0] == '+' || num[0] == '-')) return std::string("invalid character reference: unexpected number sign");
  if (num.empty()) return std::string("invalid character reference: cannot parse integer from empty string");
  std::uint64_t v = 0;
  for (char ch : num) {
    unsigned d;
    if (ch >= '0' && ch <= '9') d = ch - '0';
    else if (base == 16 && ch >= 'a' && ch <= 'f') d = ch - 'a' + 10;
    else if (base == 16 && ch >= 'A' && ch <= 'F') d = ch - 'A' + 10;
    else return std::string("invalid character reference: invalid digit found in string");
    v = v * base + d;
    if (v > 0xFFFFFFFFull) return std::string("invalid character reference: number too large to fit in target type");
  }
  if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))
    return "invalid character reference: `" + std::to_string(v) + "` is not a valid codepoint";
  if (text::is_forbidden(static_cast<char32_t>(v)))
    return "invalid character reference: 0x" + hex_lower(static_cast<std::uint32_t>(v)) +
           " character is not permitted in XML";
  return std::nullopt;
}

// References inside one attribute value (value starts at offset base of the
// tag text).
std::optional<std::string> check_value(std::string_view value, std::size_t base) {
  std::size_t i = 0;
  while (true) {
    std::size_t amp = value.find('&', i);
    if (amp == std::string_view::npos) return std::nullopt;
    std::size_t semi = value.find(';', amp + 1);
    if (semi == std::string_view::npos)
      return "Error while escaping character at range " + range_text(base + amp, base + value.size()) +
             ": Cannot find ';' after '&'";
    std::string_view name = value.substr(amp + 1, semi - amp - 1);
    if (!name.empty() && name[0] == '#') {
      if (auto e = check_char_ref(name)) return e;
    } else if (name != "lt" && name != "gt" && name != "amp" && name != "quot" && name != "apos") {
      return "at " + range_text(base + amp + 1, base + semi) + ": unrecognized entity `" + std::string(name) + "`";
    }
    i = semi + 1;
  }
}

// The event reader: yields one problem or nothing for the whole text.
class Checker {
 public:
  Checker(std::string_view t, bool allow_dtd, std::size_t max_depth, TagTest tag_test = nullptr,
          const LocalNames* watched = nullptr)
      : t_(t), allow_dtd_(allow_dtd), max_depth_(max_depth), tag_test_(tag_test), watched_(watched) {}

  // Whether some element's name read had a watched local name.
  bool met() const { return met_; }

  // Whether the text read held no document type declaration and every
  // start tag read by the full rules answered true to the tag test.
  bool quick() const { return quick_; }

  // One start or empty-element tag at at, read as run() reads it below the
  // root (or as the root when root), prefix bindings aside: one past its
  // ">" when it passes, reads in the quick form and holds bytes past ASCII
  // only in its values, else npos.
  std::size_t tag_at(std::size_t at, bool root) {
    // Nothing is read past the tag: no element is kept open for it.
    one_tag_ = true;
    pos_ = at;
    depth_ = root ? 0 : 1;
    const std::size_t n = t_.size();
    if (!root && at + 1 < n && (BYTES[static_cast<unsigned char>(t_[at + 1])] & NAME_START) != 0) {
      std::optional<std::string> error;
      if (plain_start_tag(error)) return error ? std::string_view::npos : pos_;
    }
    if (at >= n || t_[at] != '<' || at + 1 >= n || t_[at + 1] == '/' || t_[at + 1] == '!' || t_[at + 1] == '?')
      return std::string_view::npos;
    if (start_tag() || !quick_) return std::string_view::npos;
    // A reader may split names at white space past ASCII: such bytes stand
    // only in values here.
    char quote = 0;
    for (std::size_t k = at; k < pos_; ++k) {
      const char c = t_[k];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (static_cast<unsigned char>(c) >= 0x80) {
        return std::string_view::npos;
      }
    }
    return pos_;
  }

  // Whether the text run below the root at at (up to the next "<") passes.
  bool text_at(std::size_t at) {
    pos_ = at;
    depth_ = 1;
    return !text_run();
  }

  std::optional<std::string> run() {
    if (t_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
    const std::size_t n = t_.size();
    // Most tags are plain: those are read in one pass here; anything else
    // is read by the full rules (markup), from the same place.
    std::optional<std::string> error;
    while (pos_ < n) {
      if (t_[pos_] != '<') {
        if (auto e = text_run()) return e;
        continue;
      }
      if (pos_ + 1 < n) {
        const unsigned char next = static_cast<unsigned char>(t_[pos_ + 1]);
        if ((BYTES[next] & NAME_START) != 0) {
          if (plain_start_tag(error)) {
            if (error) return error;
            continue;
          }
        } else if (next == '/' && plain_end_tag()) {
          continue;
        }
      }
      if (auto e = markup()) return e;
    }
    if (roots_ == 1 && depth_ == 0) return std::nullopt;
    return std::string("missing or incomplete XML root");
  }

 private:
  std::optional<std::string> text_run() {
    const std::size_t n = t_.size();
    // Text below the root of printable ASCII, tabs and line ends alone,
    // with no reference in it, is sound as it stands: it is passed over
    // to the "<" that ends it (or the text's end). Any other text is read
    // byte by byte below, from the same place.
    if (depth_ > 0) {
      const char* const end = t_.data() + n;
      const char* const stop = plain_text_end(t_.data() + pos_, end);
      if (stop == end || *stop == '<') {
        pos_ = static_cast<std::size_t>(stop - t_.data());
        return std::nullopt;
      }
    }
    std::size_t end = t_.find('<', pos_);
    if (end == std::string_view::npos) end = n;
    std::string_view run = t_.substr(pos_, end - pos_);
    std::size_t base = pos_;
    pos_ = end;
    std::size_t i = 0;
    while (i <= run.size()) {
      std::size_t amp = run.find('&', i);
      std::string_view piece = run.substr(i, (amp == std::string_view::npos ? run.size() : amp) - i);
      if (!piece.empty()) {
        if (depth_ == 0) {
          // Outside the root only white space (form feed included) may stand;
          // it is never stored, so a form feed there does no harm.
          for (char c : piece)
            if (!(c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'))
              return std::string("text outside XML root");
        } else if (auto e = bad_char(piece, base + i)) {
          return e;
        }
      }
      if (amp == std::string_view::npos) break;
      std::size_t semi = run.find(';', amp + 1);
      if (semi == std::string_view::npos)
        return ill_formed("entity or character reference not closed: `;` not found before end of input");
      std::string_view name = run.substr(amp + 1, semi - amp - 1);
      if (auto e = bad_char(name, base + amp + 1)) return e;
      if (depth_ == 0) return "unsupported XML entity reference: " + std::string(name);
      char32_t cp = 0;
      bool numeric = !name.empty() && name[0] == '#';
      if (numeric ? !text::decode_char_ref(name, cp) : !decode_entity(name))
        return "unsupported XML entity reference: " + std::string(name);
      if (numeric && text::is_forbidden(cp))
        return "invalid character reference: 0x" + hex_lower(cp) + " character is not permitted in XML";
      i = semi + 1;
    }
    return std::nullopt;
  }

  // A tag, comment, declaration or section read by the full rules.
  std::optional<std::string> markup() {
    std::string_view rest = t_.substr(pos_);
    if (rest.starts_with("<?")) return pi_or_decl();
    if (rest.starts_with("<!--")) {
      std::size_t close = t_.find("-->", pos_ + 4);
      if (close == std::string_view::npos) return syntax("comment not closed: `-->` not found before end of input");
      if (auto e = bad_char(t_.substr(pos_ + 4, close - pos_ - 4), pos_ + 4)) return e;
      pos_ = close + 3;
      return std::nullopt;
    }
    if (rest.starts_with("<![CDATA[")) {
      std::size_t close = t_.find("]]>", pos_ + 9);
      if (close == std::string_view::npos) return syntax("CDATA not closed: `]]>` not found before end of input");
      if (depth_ == 0) return std::string("CDATA outside XML root");
      if (auto e = bad_char(t_.substr(pos_ + 9, close - pos_ - 9), pos_ + 9)) return e;
      pos_ = close + 3;
      return std::nullopt;
    }
    if (rest.size() >= 9 && rest.substr(0, 2) == "<!") {
      std::string_view kw = rest.substr(2, 7);
      bool doctype = true;
      static constexpr std::string_view DOCTYPE = "DOCTYPE";
      for (std::size_t k = 0; k < 7; ++k)
        if ((kw[k] & ~0x20) != DOCTYPE[k]) doctype = false;
      if (doctype) return doctype_decl();
    }
    if (rest.starts_with("<!")) return syntax("unknown or missed symbol in markup");
    if (rest.starts_with("</")) return end_tag();
    return start_tag();
  }

  std::optional<std::string> pi_or_decl() {
    std::string_view rest = t_.substr(pos_);
    bool decl = rest.starts_with("<?xml") &&
                (rest.size() == 5 || is_xml_space(rest[5]) || rest.substr(5).starts_with("?>"));
    std::size_t close = t_.find("?>", pos_ + 2);
    if (close == std::string_view::npos)
      return syntax(decl ? "XML declaration not closed: `?>` not found before end of input"
                         : "processing instruction not closed: `?>` not found before end of input");
    if (auto e = bad_char(t_.substr(pos_ + 2, close - pos_ - 2), pos_ + 2)) return e;
    pos_ = close + 2;
    return std::nullopt;
  }

  std::optional<std::string> doctype_decl() {
    // "<!DOCTYPE" then a name, then an optional internal subset in brackets.
    const std::size_t n = t_.size();
    std::size_t i = pos_ + 9;
    int brackets = 0;
    char quote = 0;
    for (; i < n; ++i) {
      char c = t_[i];
      if (quote) {
        if (c == quote) quote = 0;
        continue;
      }
      if (c == '"' || c == '\'') quote = c;
      else if (c == '[') ++brackets;
      else if (c == ']') brackets = brackets ? brackets - 1 : 0;
      else if (c == '>' && brackets == 0) break;
    }
    if (i >= n) return syntax("DOCTYPE not closed: `>` not found before end of input");
    std::string_view body = t_.substr(pos_ + 9, i - pos_ - 9);
    std::size_t k = 0;
    while (k < body.size() && is_xml_space(body[k])) ++k;
    if (k >= body.size() || body[k] == '[')
      return ill_formed("`<!DOCTYPE>` declaration does not contain a name of a document type");
    if (!allow_dtd_ || depth_ > 0 || roots_ > 0) return std::string("DTD declarations are unsupported");
    quick_ = false;
    pos_ = i + 1;
    return std::nullopt;
  }

  // The ASCII bytes of names: those that may begin one and those that may
  // stand in one; and the bytes a plain attribute value holds (printable
  // ASCII but quotes, "&", "<" and ">").
  static constexpr std::uint8_t NAME_START = 1, NAME_PART = 2, VALUE = 4;
  static constexpr std::array<std::uint8_t, 256> BYTES = [] {
    std::array<std::uint8_t, 256> bytes{};
    for (int c = 0; c < 128; ++c) {
      const bool start = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
      const bool part = start || (c >= '0' && c <= '9') || c == '-' || c == '.';
      const bool value = c >= 0x20 && c <= 0x7E && c != '"' && c != '\'' && c != '&' && c != '<' && c != '>';
      bytes[c] = static_cast<std::uint8_t>((start ? NAME_START : 0) | (part ? NAME_PART : 0) | (value ? VALUE : 0));
    }
    return bytes;
  }();
  static std::uint8_t byte_class(const char* p) { return BYTES[static_cast<unsigned char>(*p)]; }

  // The end of the ASCII name starting at p (p when none starts there; end
  // when it runs to the end of the text), and where its first ":" stands
  // (nullptr when it has none).
  static const char* plain_name_end(const char* p, const char* end, const char** colon = nullptr) {
    if (colon) *colon = nullptr;
    if (p == end || !(byte_class(p) & NAME_START)) return p;
    for (const char* q = p;; ++q) {
      if (colon && *q == ':' && !*colon) *colon = q;
      if (q + 1 == end || !(byte_class(q + 1) & NAME_PART)) return q + 1;
    }
  }

#if defined(__SSE2__)
  // Each byte of v from space to tilde marked with all ones.
  static __m128i printable_ascii(__m128i v) {
    const __m128i from_space = _mm_sub_epi8(v, _mm_set1_epi8(0x20));
    return _mm_cmpeq_epi8(_mm_min_epu8(from_space, _mm_set1_epi8(0x7E - 0x20)), from_space);
  }
#endif

  // The first byte from p on that a plain attribute value does not hold
  // (end when there is none).
  static const char* plain_value_end(const char* p, const char* end) {
#if defined(__SSE2__)
    for (; end - p >= 16; p += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i printable = printable_ascii(v);
      const __m128i refused =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\''))),
                       _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('&')), _mm_cmpeq_epi8(v, _mm_set1_epi8('<'))),
                                    _mm_cmpeq_epi8(v, _mm_set1_epi8('>'))));
      const auto held = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_andnot_si128(refused, printable)));
      if (held != 0xFFFFu) return p + std::countr_zero(~held);
    }
#endif
    while (p != end && (byte_class(p) & VALUE)) ++p;
    return p;
  }

  // The first byte from p on that plain text does not hold: printable
  // ASCII but "&" and "<", tab, line feed and carriage return are held
  // (end when there is no other byte).
  static const char* plain_text_end(const char* p, const char* end) {
#if defined(__SSE2__)
    for (; end - p >= 16; p += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i printable = printable_ascii(v);
      const __m128i refused = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('&')), _mm_cmpeq_epi8(v, _mm_set1_epi8('<')));
      const __m128i breaks =
          _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')),
                       _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))));
      const auto held =
          static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_or_si128(_mm_andnot_si128(refused, printable), breaks)));
      if (held != 0xFFFFu) return p + std::countr_zero(~held);
    }
#endif
    for (; p != end; ++p) {
      const unsigned char c = static_cast<unsigned char>(*p);
      if (!((c >= 0x20 && c <= 0x7E && c != '&' && c != '<') || c == '\t' || c == '\n' || c == '\r')) break;
    }
    return p;
  }

  // A start tag below the root of ASCII names and of attribute values of
  // printable ASCII with no "&", "<" or ">", each written name="value" (or
  // with single quotes), at most a few of them, none twice. Such a tag is
  // read here with the effects and the verdict of start_tag; false, having
  // changed nothing, for any other tag.
  bool plain_start_tag(std::optional<std::string>& error) {
    if (depth_ == 0) return false;
    const char* const text = t_.data();
    const char* const end = text + t_.size();
    const char* name_colon;
    const char* p = plain_name_end(text + pos_ + 1, end, &name_colon);
    const std::string_view name(text + pos_ + 1, static_cast<std::size_t>(p - text) - pos_ - 1);
    // An attribute's name, and the length of its prefix (none: its length).
    struct Key {
      const char* data;
      std::uint32_t size;
      std::uint32_t prefix;
      std::string_view view() const { return {data, size}; }
      bool binds() const { return prefix == 5 && size > 5 && std::string_view(data, 5) == "xmlns"; }
    };
    static constexpr std::size_t MOST = 16;
    Key keys[MOST];
    std::size_t key_count = 0;
    bool empty = false;
    for (;;) {
      if (p == end) return false;
      const char* const gap = p;
      while (is_xml_space(*p))
        if (++p == end) return false;
      if (*p == '>') break;
      if (*p == '/') {
        if (p + 1 == end || p[1] != '>') return false;
        empty = true;
        ++p;
        break;
      }
      if (p == gap || key_count == MOST) return false;
      const char* key_colon;
      const char* const key_end = plain_name_end(p, end, &key_colon);
      if (key_end == p || end - key_end < 2 || *key_end != '=') return false;
      const Key key{p, static_cast<std::uint32_t>(key_end - p),
                    static_cast<std::uint32_t>((key_colon ? key_colon : key_end) - p)};
      const char quote = key_end[1];
      if (quote != '"' && quote != '\'') return false;
      p = key_end + 2;
      for (;; ++p) {
        p = plain_value_end(p, end);
        if (p == end) return false;
        if (*p == quote) break;
        if (*p != '"' && *p != '\'') return false;
      }
      ++p;
      for (std::size_t k = 0; k < key_count; ++k)
        if (same_text(keys[k].view(), key.view())) return false;
      keys[key_count++] = key;
    }
    // The tag is well formed: what start_tag does after its checks.
    pos_ = static_cast<std::size_t>(p - text) + 1;
    if (watched_ && !met_)
      met_ = watched_->holds(
          name_colon ? std::string_view(name_colon + 1, static_cast<std::size_t>(name.data() + name.size() - name_colon - 1))
                     : name);
    if (allow_dtd_) {
      for (std::size_t k = 0; k < key_count; ++k)
        if (keys[k].binds()) {
          const std::string_view prefix = keys[k].view().substr(6);
          bindings_.emplace_back(prefix, depth_ + 1);
          ++bound_[prefix];
        }
      if (name_colon && !bound(std::string_view(name.data(), static_cast<std::size_t>(name_colon - name.data())))) {
        error = "unbound namespace prefix `" + std::string(name.data(), name_colon) + "` in `" + std::string(name) + "`";
      } else {
        for (std::size_t k = 0; k < key_count && !error; ++k) {
          const Key& key = keys[k];
          if (key.prefix < key.size && !key.binds() && !bound(std::string_view(key.data, key.prefix)))
            error = "unbound namespace prefix `" + std::string(key.data, key.prefix) + "` in `" + std::string(key.view()) +
                    "`";
        }
      }
    }
    if (empty) unbind_deeper_than(depth_);
    if (error || empty) return true;
    ++depth_;
    if (depth_ > max_depth_) {
      error = "XML nesting exceeds " + std::to_string(max_depth_) + " elements";
      return true;
    }
    if (!one_tag_) open_.push_back(name);
    return true;
  }

  // An end tag "</name>" of an ASCII name closing the element open last,
  // read here with the effects of end_tag; false, having changed nothing,
  // for any other.
  bool plain_end_tag() {
    if (depth_ == 0 || open_.empty()) return false;
    const char* const text = t_.data();
    const char* const end = text + t_.size();
    const char* const start = text + pos_ + 2;
    const char* const p = plain_name_end(start, end);
    if (p == start || p == end || *p != '>') return false;
    if (!same_text(open_.back(), std::string_view(start, static_cast<std::size_t>(p - start)))) return false;
    pos_ = static_cast<std::size_t>(p - text) + 1;
    open_.pop_back();
    --depth_;
    unbind_deeper_than(depth_);
    return true;
  }

  // Finds the ">" that ends a tag starting at pos_, skipping quoted values.
  std::optional<std::size_t> tag_end() const {
    const std::size_t n = t_.size();
    char quote = 0;
    for (std::size_t i = pos_ + 1; i < n; ++i) {
      char c = t_[i];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        return i;
      }
    }
    return std::nullopt;
  }

  std::optional<std::string> end_tag() {
    std::size_t close = t_.find('>', pos_ + 2);
    if (close == std::string_view::npos) return syntax("tag not closed: `>` not found before end of input");
    std::string_view name = t_.substr(pos_ + 2, close - pos_ - 2);
    while (!name.empty() && is_xml_space(name.back())) name.remove_suffix(1);
    if (auto e = bad_char(name, pos_ + 2)) return e;
    if (bad_name_at(name)) return syntax("unknown or missed symbol in markup");
    pos_ = close + 1;
    if (open_.empty()) return ill_formed("close tag `</" + std::string(name) + ">` does not match any open tag");
    if (open_.back() != name)
      return ill_formed("expected `</" + std::string(open_.back()) + ">`, but `</" + std::string(name) + ">` was found");
    open_.pop_back();
    if (depth_ == 0) return std::string("unmatched XML end tag");
    --depth_;
    unbind_deeper_than(depth_);
    return std::nullopt;
  }

  // An element's name read: its part past the first ":", the local name
  // the parser gives it, asked of the watched names.
  void watch(std::string_view name) {
    const std::size_t colon = name.find(':');
    met_ = watched_->holds(colon == std::string_view::npos ? name : name.substr(colon + 1));
  }

  // The prefix of a qualified name, or nothing when it has none.
  static std::optional<std::string_view> prefix_of(std::string_view name) {
    const std::size_t colon = name.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    return name.substr(0, colon);
  }

  // The last prefix found is asked about again and again ("w" in a Word
  // part); its count stays where it is, as no binding is ever erased. It is
  // never "xml" or "xmlns", which are answered before the bindings are.
  [[gnu::always_inline]] bool bound(std::string_view prefix) const {
    if (last_count_ != nullptr && same_text(prefix, last_prefix_)) return *last_count_ > 0;
    return bound_by_name(prefix);
  }

  [[gnu::noinline]] bool bound_by_name(std::string_view prefix) const {
    if (prefix == "xml" || prefix == "xmlns") return true;
    auto it = bound_.find(prefix);
    if (it == bound_.end()) return false;
    last_prefix_ = it->first;
    last_count_ = &it->second;
    return it->second > 0;
  }

  void unbind_deeper_than(std::size_t depth) {
    while (!bindings_.empty() && bindings_.back().second > depth) {
      --bound_[bindings_.back().first];
      bindings_.pop_back();
    }
  }

  // The tag's namespace declarations bound at `depth`, then every prefix of
  // the element's and its attributes' names checked against the bindings in
  // force. The attributes are known to be well formed.
  std::optional<std::string> check_prefixes(std::string_view tag, std::string_view name, std::size_t depth) {
    keys_.clear();
    std::size_t end = tag.size() - 1;
    if (end && tag[end - 1] == '/') --end;
    std::size_t i = 1 + name.size();
    for (;;) {
      while (i < end && is_xml_space(tag[i])) ++i;
      if (i >= end) break;
      const std::size_t key_pos = i;
      while (i < end && tag[i] != '=' && !is_xml_space(tag[i])) ++i;
      const std::string_view key = tag.substr(key_pos, i - key_pos);
      while (i < end && tag[i] != '"' && tag[i] != '\'') ++i;
      if (i >= end) break;
      const std::size_t close = tag.find(tag[i], i + 1);
      if (close == std::string_view::npos) break;
      i = close + 1;
      if (key.starts_with("xmlns:")) {
        bindings_.emplace_back(key.substr(6), depth);
        ++bound_[key.substr(6)];
      } else {
        keys_.push_back(key);
      }
    }
    if (auto p = prefix_of(name); p && !bound(*p))
      return "unbound namespace prefix `" + std::string(*p) + "` in `" + std::string(name) + "`";
    for (std::string_view key : keys_)
      if (auto p = prefix_of(key); p && !bound(*p))
        return "unbound namespace prefix `" + std::string(*p) + "` in `" + std::string(key) + "`";
    return std::nullopt;
  }

  std::optional<std::string> start_tag() {
    auto close = tag_end();
    if (!close) return syntax("tag not closed: `>` not found before end of input");
    std::string_view tag = t_.substr(pos_, *close + 1 - pos_);
    std::size_t tag_pos = pos_;
    if (quick_ && (!tag_test_ || !tag_test_(t_, tag_pos, *close + 1))) quick_ = false;
    pos_ = *close + 1;
    if (auto e = bad_char(tag, tag_pos)) return e;
    std::string_view inner = tag.substr(1, tag.size() - 2);
    bool empty = !inner.empty() && inner.back() == '/';
    if (empty) inner.remove_suffix(1);
    std::size_t k = 0;
    while (k < inner.size() && !is_xml_space(inner[k])) ++k;
    std::string_view name = inner.substr(0, k);
    if (bad_name_at(name)) return syntax("unknown or missed symbol in markup");
    if (depth_ == 0 && roots_ > 0) return std::string("multiple XML roots");
    if (auto e = check_attributes(tag)) return e;
    if (depth_ == 0) ++roots_;
    if (watched_ && !met_) watch(name);
    auto unbound = allow_dtd_ ? check_prefixes(tag, name, depth_ + 1) : std::nullopt;
    if (empty) unbind_deeper_than(depth_);
    if (unbound) return unbound;
    if (empty) return std::nullopt;
    ++depth_;
    if (depth_ > max_depth_) return "XML nesting exceeds " + std::to_string(max_depth_) + " elements";
    if (!one_tag_) open_.push_back(name);
    return std::nullopt;
  }

  std::string_view t_;
  bool allow_dtd_ = false;
  std::size_t max_depth_ = MAX_VALIDATE_DEPTH;
  TagTest tag_test_ = nullptr;
  const LocalNames* watched_ = nullptr;
  bool met_ = false;
  bool quick_ = true;
  // Whether one tag alone is read (tag_at).
  bool one_tag_ = false;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
  std::size_t roots_ = 0;
  std::vector<std::string_view> open_;
  // Namespace prefixes in force: how many bindings each has, and the
  // bindings in the order made with the depth of the element that made them.
  std::unordered_map<std::string_view, std::size_t> bound_;
  // The binding count bound() found last, and its prefix.
  mutable std::string_view last_prefix_;
  mutable const std::size_t* last_count_ = nullptr;
  std::vector<std::pair<std::string_view, std::size_t>> bindings_;
  std::vector<std::string_view> keys_;
};

}  // namespace

std::optional<std::string> check_attributes(std::string_view tag) {
  // The attribute list runs from after the element name to before ">" or "/>".
  std::size_t end = tag.size();
  if (end && tag[end - 1] == '>') --end;
  if (end && tag[end - 1] == '/') --end;
  std::size_t i = tag.starts_with("<") ? 1 : 0;
  while (i < end && !is_xml_space(tag[i])) ++i;
  // A key as its text's place and length (left unset until written).
  struct Seen {
    const char* data;
    std::size_t size;
    std::size_t pos;
    std::string_view key() const { return {data, size}; }
  };
  // The first keys are looked through in place, the rest by an index of
  // them all: a tag of few attributes allocates nothing.
  static constexpr std::size_t FEW = 16;
  Seen seen[FEW];
  std::size_t seen_count = 0;
  std::unordered_map<std::string_view, std::size_t> index;
  while (true) {
    while (i < end && is_xml_space(tag[i])) ++i;
    if (i >= end) return std::nullopt;
    std::size_t key_pos = i;
    while (i < end && tag[i] != '=' && !is_xml_space(tag[i])) ++i;
    std::string_view key = tag.substr(key_pos, i - key_pos);
    if (auto bad = bad_name_at(key))
      return "position " + std::to_string(key_pos + *bad) + ": attribute key must be directly followed by `=` or space";
    if (i < end && tag[i] != '=') {
      while (i < end && is_xml_space(tag[i])) ++i;
    }
    if (i >= end || tag[i] != '=')
      return "position " + std::to_string(i) + ": attribute key must be directly followed by `=` or space";
    ++i;
    while (i < end && is_xml_space(tag[i])) ++i;
    if (i >= end) return "position " + std::to_string(i) + ": `=` must be followed by an attribute value";
    char q = tag[i];
    if (q != '"' && q != '\'')
      return "position " + std::to_string(i) + ": attribute value must be enclosed in `\"` or `'`";
    std::size_t vstart = i + 1;
    std::size_t vend = tag.find(q, vstart);
    if (vend == std::string_view::npos || vend > end)
      return "position " + std::to_string(i) + ": missing closing quote `" + std::string(1, q) + "` in attribute value";
    std::optional<std::size_t> previous;
    if (seen_count < FEW) {
      for (std::size_t k = 0; k < seen_count; ++k)
        if (seen[k].key() == key) previous = seen[k].pos;
    } else {
      if (index.empty())
        for (const Seen& s : seen) index.emplace(s.key(), s.pos);
      if (auto it = index.find(key); it != index.end()) previous = it->second;
      else index.emplace(key, key_pos);
    }
    if (previous)
      return "position " + std::to_string(key_pos) + ": duplicated attribute, previous declaration at position " +
             std::to_string(*previous);
    if (seen_count < FEW) seen[seen_count] = {key.data(), key.size(), key_pos};
    ++seen_count;
    if (auto e = check_value(tag.substr(vstart, vend - vstart), vstart)) return e;
    i = vend + 1;
    if (i < end && !is_xml_space(tag[i]))
      return "position " + std::to_string(i) + ": attribute key must be directly followed by `=` or space";
  }
}

std::optional<std::string> validate_xml(std::string_view text) { return Checker(text, false, MAX_VALIDATE_DEPTH).run(); }

std::optional<std::string> faithful_xml(std::string_view text, std::size_t max_depth) {
  return Checker(text, true, max_depth).run();
}

std::optional<std::string> faithful_xml(std::string_view text, std::size_t max_depth, TagTest tag_test,
                                        bool& quick) {
  Checker checker(text, true, max_depth, tag_test);
  auto problem = checker.run();
  quick = !problem && checker.quick();
  return problem;
}

std::size_t faithful_tag_end(std::string_view text, std::size_t at, bool root, TagTest tag_test) {
  // Bindings are the reader's to judge: the check runs without them.
  return Checker(text, false, std::numeric_limits<std::size_t>::max(), tag_test).tag_at(at, root);
}

bool faithful_text_run(std::string_view text, std::size_t at) {
  return Checker(text, false, MAX_VALIDATE_DEPTH).text_at(at);
}

LocalNames::LocalNames(std::span<const std::string_view> names) {
  every_ = names.size() > names_.size();
  for (std::size_t k = 0; k < names.size() && k < names_.size(); ++k) {
    const std::string_view name = names[k];
    if (name.size() < 3) {
      every_ = true;
      continue;
    }
    names_[k] = name;
    const std::uint32_t bit = std::uint32_t{1} << k;
    for (std::size_t j = 0; j < 4 && j < name.size(); ++j) at_[j][static_cast<unsigned char>(name[j])] |= bit;
    if (name.size() == 3) three_ |= bit;
  }
}

bool LocalNames::holds_among(std::string_view local, std::uint32_t maybe) const {
  while (maybe != 0) {
    const std::string_view name = names_[static_cast<std::size_t>(std::countr_zero(maybe))];
    maybe &= maybe - 1;
    if (same_text(name, local)) return true;
  }
  return false;
}

std::optional<std::string> faithful_xml(std::string_view text, std::size_t max_depth, TagTest tag_test,
                                        bool& quick, const LocalNames& watched, bool& met) {
  Checker checker(text, true, max_depth, tag_test, &watched);
  auto problem = checker.run();
  quick = !problem && checker.quick();
  met = checker.met();
  return problem;
}

}  // namespace xmllinq::parse
