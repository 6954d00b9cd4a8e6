/*
 * Reads XML as a stream of events cut from the input text, without building a tree. Reader::next
 * splits the text into markup and character data and matches end tags against a stack of open
 * names, while Attributes::next walks the raw attribute text of a tag. Both leave references as
 * written; decode_references resolves them leniently and normalize_attribute strictly.
 * reads_cleanly is a separate quick pass over the whole text that accepts a narrower set of markup
 * than Reader. same_xml compares two texts by running a Reader over each through CanonicalEvents.
 * The remaining functions check, repair or convert the bytes and find the declared encoding.
 */
#include "opc/xml_pull.h"

#include <algorithm>

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "util/bytes.h"
#include "xmllinq/text.h"

namespace opc::xml_pull {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Needs at to be no greater than the text's size: the unsigned subtraction would wrap otherwise.
inline bool starts_with_at(std::string_view text, std::size_t at, std::string_view prefix) {
  return text.size() - at >= prefix.size() && text.substr(at, prefix.size()) == prefix;
}

using xmllinq::text::append_utf8;

// Decodes the reference name between "&" and ";": a predefined entity or a
// character reference to a Unicode scalar value.
std::optional<std::uint32_t> decode_reference(std::string_view name) {
  if (name == "lt") return '<';
  if (name == "gt") return '>';
  if (name == "amp") return '&';
  if (name == "quot") return '"';
  if (name == "apos") return '\'';
  // Names other than the five above end here unless they start with "#"; the size test also makes
  // name[1] readable.
  if (name.size() < 2 || name[0] != '#') return std::nullopt;
  std::uint32_t base = 10;
  std::size_t i = 1;
  // The hexadecimal mark is the small "x"; "#X41" fails below because "X" is no decimal digit.
  if (name[1] == 'x') {
    base = 16;
    i = 2;
  }
  // "#x" without digits is no reference.
  if (i >= name.size()) return std::nullopt;
  std::uint64_t value = 0;
  for (; i < name.size(); ++i) {
    const char c = name[i];
    std::uint32_t d;
    if (c >= '0' && c <= '9') d = static_cast<std::uint32_t>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f') d = static_cast<std::uint32_t>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F') d = static_cast<std::uint32_t>(c - 'A' + 10);
    else return std::nullopt;
    value = value * base + d;
    // Tested after each digit, so value stays small and cannot overflow however long the digits
    // run. "#x41" goes 4, then 4 * 16 + 1 = 65, which is "A".
    if (value > 0x10FFFF) return std::nullopt;
  }
  // Surrogates are not scalar values. Zero does pass here; normalize_attribute refuses it itself.
  if (value >= 0xD800 && value <= 0xDFFF) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// Length of the valid UTF-8 sequence at `at`, or 0 when it is invalid.
std::size_t utf8_sequence(std::string_view s, std::size_t at) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(at);
  if (c < 0x80) return 1;
  std::size_t len;
  std::uint32_t min;
  // The lead bytes C0 and C1 could start nothing but overlong forms, and those above F4 would pass
  // 0x10FFFF, so they fall through to 0.
  if (c >= 0xC2 && c <= 0xDF) len = 2, min = 0x80;
  else if (c >= 0xE0 && c <= 0xEF) len = 3, min = 0x800;
  else if (c >= 0xF0 && c <= 0xF4) len = 4, min = 0x10000;
  else return 0;
  // A sequence cut off by the end of the text is invalid; this also keeps the reads below in
  // range.
  if (s.size() - at < len) return 0;
  // The shift leaves the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
  // for four. E2 82 AC gives 2, then 0x82, then 0x20AC.
  std::uint32_t cp = c & (0x7F >> len);
  for (std::size_t i = 1; i < len; ++i) {
    if ((b(at + i) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(at + i) & 0x3F);
  }
  // min catches overlong forms: E0 80 80 decodes to 0, which is below 0x800.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// What a byte is to the tag reader: ASCII white space, a character that may
// start a name (ASCII letters, "_", ":" and any non-ASCII byte), one that
// may follow it (those, digits, "-" and "."), or a tag's end or quote.
enum : unsigned char { SPACE = 1, NAME_START = 2, NAME_MORE = 4, TAG_STOP = 8, KEY_STOP = 16 };
// A table built at compile time, so that one lookup answers several questions about a byte. The
// kinds are separate bits because a byte can have more than one: a quote is both TAG_STOP and
// KEY_STOP.
struct ByteKinds {
  unsigned char k[256];
  constexpr ByteKinds() : k() {
    // A plain assignment, so it has to come before the steps that add bits; run last, it would
    // wipe KEY_STOP from the blanks.
    for (char c : {' ', '\t', '\n', '\r'}) k[static_cast<unsigned char>(c)] = SPACE;
    for (int c = 0; c < 256; ++c) {
      const bool start = c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
      const bool more = start || (c >= '0' && c <= '9') || c == '-' || c == '.';
      if (start) k[c] |= NAME_START;
      if (more) k[c] |= NAME_MORE;
    }
    for (char c : {'>', '"', '\''}) k[static_cast<unsigned char>(c)] |= TAG_STOP;
    for (char c : {' ', '\t', '\n', '\r', '=', '"', '\''}) k[static_cast<unsigned char>(c)] |= KEY_STOP;
  }
};
constexpr ByteKinds KINDS;

// The cast matters where char is signed: a byte from 0x80 up would index before the table.
inline unsigned char kind(char c) { return KINDS.k[static_cast<unsigned char>(c)]; }

// The first ">", '"' or "'" at or after from, or npos.
std::size_t next_tag_stop(std::string_view t, std::size_t from) {
  namespace swar = xmllinq::text::swar;
  const char* p = t.data();
  const std::size_t n = t.size();
  std::size_t i = from;
  // from must not lie beyond the end, or the unsigned difference wraps. Reader::next passes at
  // most one past a character it has found.
  while (n - i >= 8) {
    const std::uint64_t w = swar::load(p + i);
    const std::uint64_t m = swar::eq(w, '>') | swar::eq(w, '"') | swar::eq(w, '\'');
    // The lowest flagged byte is the first stop in the text, so its offset is added to i.
    if (m) return i + swar::first_flagged(m);
    i += 8;
  }
  for (; i < n; ++i)
    if (kind(p[i]) & TAG_STOP) return i;
  return std::string_view::npos;
}

// The first position at or after i that holds no name byte (NAME_MORE),
// or n: eight bytes at a time while eight remain, each looked up without a
// bound check, then byte by byte.
inline std::size_t name_end(const char* p, std::size_t i, std::size_t n) {
  // Like next_tag_stop, this relies on i being at most n.
  while (n - i >= 8) {
    for (std::size_t k = 0; k < 8; ++k)
      if (!(kind(p[i + k]) & NAME_MORE)) return i + k;
    i += 8;
  }
  while (i < n && (kind(p[i]) & NAME_MORE)) ++i;
  return i;
}


}  // namespace

// Skips ASCII in wide steps and hands the rest to utf8_sequence. The answer does not depend on
// which steps are compiled in; they change the speed alone.
bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
#if defined(__SSE2__)
    // Runs of ASCII 64 bytes at a time, then 16, read only inside s: a
    // block with a byte of the high bit set is left to the steps below.
    const char* p = s.data();
    while (s.size() - i >= 64) {
      const auto at = [&](std::size_t k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + k)); };
      const __m128i any = _mm_or_si128(_mm_or_si128(at(0), at(16)), _mm_or_si128(at(32), at(48)));
      // The block is not searched here; the 16-byte loop finds where its first high byte stands.
      if (_mm_movemask_epi8(any)) break;
      i += 64;
    }
    while (s.size() - i >= 16) {
      const int high = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
      if (high) {
        // The lowest set bit of the mask is the first byte that is not ASCII, and the bytes before
        // it are done: a mask of binary 1000 moves i on by 3.
        i += static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(high)));
        break;
      }
      i += 16;
    }
#endif
    // Eight ASCII bytes at a time.
    while (s.size() - i >= 8) {
      // Copied with memcpy because the position need not be aligned. The mask tests the high bit
      // of the eight bytes alike, so byte order does not matter.
      std::uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    // The steps above may have used up the text, and utf8_sequence needs a byte to read.
    if (i >= s.size()) break;
    // A run of characters that are not ASCII is stepped through here, so
    // that text written mostly in them does not go back to the word steps
    // after every one.
    do {
      const std::size_t n = utf8_sequence(s, i);
      if (n == 0) return false;
      i += n;
    } while (i < s.size() && static_cast<unsigned char>(s[i]) >= 0x80);
  }
  return true;
}

std::string lossy_utf8(std::string_view s) {
  // Parts are almost always valid: one quick check, then one copy.
  if (valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = utf8_sequence(s, i);
    if (n == 0) {
      // The bytes of U+FFFD. A bad lead byte and the continuation bytes skipped after it share one
      // replacement: E2 82 41 becomes U+FFFD followed by "A".
      out += "\xEF\xBF\xBD";
      // Skip a maximal prefix of a would-be sequence as one replacement.
      ++i;
      while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80 && utf8_sequence(s, i) == 0) ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}


// Returns the next attribute, an empty optional at the end of the tag's text, or a message. Names
// and values are pieces of the text as written, with references unresolved; positions in messages
// have base_ added.
std::expected<std::optional<RawAttr>, std::string> Attributes::next() {
  const std::string_view t = text_;
  while (at_ < t.size() && is_space(t[at_])) ++at_;
  if (at_ >= t.size()) return std::optional<RawAttr>{};
  // The key runs up to a blank, "=" or a quote. A quote reached before "=" is an error.
  const std::size_t start = at_;
  while (at_ < t.size() && !(kind(t[at_]) & KEY_STOP)) ++at_;
  if (at_ < t.size() && (t[at_] == '"' || t[at_] == '\''))
    return std::unexpected("position " + std::to_string(base_ + at_) +
                           ": attribute key must be directly followed by `=` or space");
  RawAttr attr;
  attr.name = t.substr(start, at_ - start);
  attr.position = base_ + start;
  while (at_ < t.size() && is_space(t[at_])) ++at_;
  // An attribute without a value, as in <a b>, ends here.
  if (at_ >= t.size() || t[at_] != '=')
    return std::unexpected("position " + std::to_string(base_ + at_) +
                           ": attribute key must be directly followed by `=` or space");
  ++at_;
  while (at_ < t.size() && is_space(t[at_])) ++at_;
  if (at_ >= t.size())
    return std::unexpected("position " + std::to_string(base_ + at_) + ": `=` must be followed by an attribute value");
  const char quote = t[at_];
  if (quote != '"' && quote != '\'')
    return std::unexpected("position " + std::to_string(base_ + at_) +
                           ": attribute value must be enclosed in `\"` or `'`");
  const std::size_t value_start = at_ + 1;
  // Looks for the same kind of quote that opened the value, so the other kind may stand inside it.
  const std::size_t close = t.find(quote, value_start);
  if (close == std::string_view::npos)
    return std::unexpected("position " + std::to_string(base_ + at_) + ": missing closing quote `" +
                           std::string(1, quote) + "` in attribute value");
  attr.value = t.substr(value_start, close - value_start);
  at_ = close + 1;
  // A blank or the end must follow the closing quote, so a="1"b="2" is refused at the first
  // attribute, before it is returned.
  if (at_ < t.size() && !is_space(t[at_]))
    return std::unexpected("position " + std::to_string(base_ + at_) +
                           ": attribute key must be directly followed by `=` or space");
  return std::optional<RawAttr>(attr);
}

std::expected<Event, std::string> Reader::next() {
  const std::string_view t = text_;
  // Running out of text with elements still open is reported as a plain end; CanonicalEvents::take
  // checks the depth for itself.
  if (at_ >= t.size()) return Event::Eof;
  if (t[at_] != '<') {
    const std::size_t end = t.find('<', at_);
    const std::size_t stop = end == std::string_view::npos ? t.size() : end;
    // Text is handed over raw, references included. It holds at least one character, since the one
    // at at_ is not "<".
    content_ = t.substr(at_, stop - at_);
    at_ = stop;
    return Event::Text;
  }
  const std::size_t lt = at_;
  auto unclosed = [](std::string_view what, std::string_view closer) {
    return std::unexpected("syntax error: " + std::string(what) + " not closed: `" + std::string(closer) +
                           "` not found before end of input");
  };
  // Markup other than tags starts "<?" or "<!"; most markup is tags.
  const char second = lt + 1 < t.size() ? t[lt + 1] : '\0';
  if (second == '?' && starts_with_at(t, lt, "<?")) {
    const std::size_t end = t.find("?>", lt + 2);
    // A blank or "?" has to follow "<?xml", so "<?xml-stylesheet" counts as a processing
    // instruction. The size test guards the read of the character after it.
    const bool decl = starts_with_at(t, lt, "<?xml") && t.size() - lt > 5 && (is_space(t[lt + 5]) || t[lt + 5] == '?');
    if (end == std::string_view::npos) return unclosed(decl ? "XML declaration" : "processing instruction", "?>");
    content_ = t.substr(lt + 2, end - lt - 2);
    at_ = end + 2;
    return decl ? Event::Decl : Event::Pi;
  }
  if (second == '!' && starts_with_at(t, lt, "<!--")) {
    // The search starts behind the opener, so its own dashes cannot close the comment: "<!-->" is
    // still open.
    const std::size_t end = t.find("-->", lt + 4);
    if (end == std::string_view::npos) return unclosed("comment", "-->");
    content_ = t.substr(lt + 4, end - lt - 4);
    at_ = end + 3;
    return Event::Comment;
  }
  if (second == '!' && starts_with_at(t, lt, "<![CDATA[")) {
    const std::size_t end = t.find("]]>", lt + 9);
    if (end == std::string_view::npos) return unclosed("CDATA", "]]>");
    // The content is literal: a "&" in it starts no reference, which CanonicalEvents takes into
    // account.
    content_ = t.substr(lt + 9, end - lt - 9);
    at_ = end + 3;
    return Event::CData;
  }
  if (second == '!' && starts_with_at(t, lt, "<!DOCTYPE")) {
    // The internal subset may hold ">" inside brackets and quotes.
    int brackets = 0;
    char quote = 0;
    // In <!DOCTYPE a [<!ENTITY b "]>">]> the quoted "]>" is skipped, the next ">" stands at
    // bracket depth 1, and the last one at depth 0 ends the markup.
    for (std::size_t i = lt + 9; i < t.size(); ++i) {
      const char c = t[i];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '[') {
        ++brackets;
      } else if (c == ']') {
        // A stray "]" must not take the count below zero, or no later ">" would be seen at depth
        // 0.
        if (brackets > 0) --brackets;
      } else if (c == '>' && brackets == 0) {
        content_ = t.substr(lt + 9, i - lt - 9);
        at_ = i + 1;
        return Event::DocType;
      }
    }
    return unclosed("DOCTYPE", ">");
  }
  if (second == '!' && starts_with_at(t, lt, "<!")) return std::unexpected(std::string("syntax error: unknown or missed symbol in markup"));
  if (second == '/' && starts_with_at(t, lt, "</")) {
    // Blanks before ">" are trimmed from the name but those after "</" are not, so "</a >" closes
    // a and "</ a>" does not.
    const std::size_t end = t.find('>', lt + 2);
    if (end == std::string_view::npos) return unclosed("tag", ">");
    std::string_view name = t.substr(lt + 2, end - lt - 2);
    while (!name.empty() && is_space(name.back())) name.remove_suffix(1);
    at_ = end + 1;
    name_ = name;
    if (open_.empty())
      return std::unexpected("ill-formed document: close tag `</" + std::string(name) + ">` does not match any open tag");
    // Names are compared as written, prefix included, against the innermost open element.
    if (open_.back() != name)
      return std::unexpected("ill-formed document: expected `</" + std::string(open_.back()) + ">`, but `</" +
                             std::string(name) + ">` was found");
    open_.pop_back();
    return Event::End;
  }
  // A start or empty-element tag: ">" inside quoted values does not end it.
  char quote = 0;
  std::size_t end = std::string_view::npos;
  // Jumps from stop to stop: at a quote the search resumes behind its partner, so the first ">" in
  // <a b="x>y"> is passed over. A quote without a partner is remembered for the message.
  for (std::size_t i = lt + 1;;) {
    const std::size_t stop = next_tag_stop(t, i);
    if (stop == std::string_view::npos) break;
    if (t[stop] == '>') {
      end = stop;
      break;
    }
    const std::size_t close = t.find(t[stop], stop + 1);
    if (close == std::string_view::npos) {
      quote = t[stop];
      break;
    }
    i = close + 1;
  }
  if (end == std::string_view::npos) {
    if (quote) return unclosed(quote == '"' ? "attribute value" : "attribute value", std::string(1, quote));
    return unclosed("tag", ">");
  }
  const bool empty = end > lt + 1 && t[end - 1] == '/';
  // Leaves the closing "/" out of both the name and the attribute text.
  const std::size_t body_end = empty ? end - 1 : end;
  // The name runs to the first white space; it is a name when it starts
  // with a name character and holds only name characters.
  std::size_t name_end = lt + 1;
  bool named = name_end < body_end && (kind(t[name_end]) & NAME_START);
  // A wrong character does not stop the loop, which looks for the end of the name; the verdict is
  // taken afterwards.
  for (; name_end < body_end; ++name_end) {
    const unsigned char k = kind(t[name_end]);
    if (k & SPACE) break;
    if (!(k & NAME_MORE)) named = false;
  }
  if (name_end == lt + 1) return std::unexpected(std::string("syntax error: unknown or missed symbol in markup"));
  name_ = t.substr(lt + 1, name_end - lt - 1);
  if (!named) return std::unexpected(std::string("syntax error: unknown or missed symbol in markup"));
  // Kept unread: a malformed attribute does not fail here but when Attributes walks this text.
  attrs_ = t.substr(name_end, body_end - name_end);
  attrs_base_ = name_end - lt;
  at_ = end + 1;
  if (empty) return Event::Empty;
  // An empty-element tag is not pushed and gets no End event of its own; a caller that needs the
  // pair has to supply the End.
  open_.push_back(name_);
  return Event::Start;
}

// How the quick pass reads the start or empty-element tag whose "<" stands
// at `at`: one past its ">" (npos when the pass answers false there), the
// length of its name and whether it closes itself.
struct CleanTag {
  std::size_t end = std::string_view::npos;
  std::size_t name_size = 0;
  bool empty = false;
};
// Expects "<" at at. In <a b="1"/> the name ends at 2, the value closes at 7, and "/>" at 8 gives
// an end of 10 with a name_size of 1.
inline CleanTag clean_tag(const char* p, std::size_t at, std::size_t n) {
  CleanTag tag;
  const auto skip_space = [&](std::size_t i) {
    while (i < n && (kind(p[i]) & SPACE)) ++i;
    return i;
  };
  std::size_t i = at + 1;
  if (i >= n || !(kind(p[i]) & NAME_START)) return tag;
  i = name_end(p, i + 1, n);
  const std::size_t name_size = i - at - 1;
  for (;;) {
    if (i >= n) return tag;
    if (kind(p[i]) & SPACE) {
      i = skip_space(i + 1);
      if (i >= n) return tag;
      // Blanks before the tag's end are allowed; the next round deals with ">" or "/".
      if (p[i] == '>' || p[i] == '/') continue;
      // key = "value" or key='value', blanks allowed around "=".
      if (!(kind(p[i]) & NAME_START)) return tag;
      i = name_end(p, i + 1, n);
      i = skip_space(i);
      if (i >= n || p[i] != '=') return tag;
      i = skip_space(i + 1);
      if (i >= n || (p[i] != '"' && p[i] != '\'')) return tag;
      const std::size_t close = util::bytes::find_near(p, i + 1, n, p[i]);
      if (close == std::string_view::npos) return tag;
      i = close + 1;
      // The next round accepts just a blank, ">" or "/>", so two attributes without a blank
      // between them leave end at npos.
      continue;
    }
    if (p[i] == '>') {
      tag.end = i + 1;
      break;
    }
    if (p[i] == '/' && i + 1 < n && p[i + 1] == '>') {
      tag.end = i + 2;
      tag.empty = true;
      break;
    }
    return tag;
  }
  tag.name_size = name_size;
  return tag;
}

// True means that the tags balance, the markup is closed and start tags nest at most max_depth
// deep. False does not mean malformed: a DOCTYPE, which Reader accepts, gives false too.
// References are not looked at.
bool reads_cleanly(std::string_view t, std::size_t max_depth) {
  // Only the markup a Reader reads without a second look is taken here:
  // tags whose names and attribute keys are made of name characters, with
  // single blanks of ASCII white space between their parts, text, comments,
  // CDATA sections and processing instructions. Anything else, and every
  // error, answers false.
  const char* p = t.data();
  const std::size_t n = t.size();
  std::vector<std::string_view> open;
  std::size_t at = 0;
  const auto find = [&](char c, std::size_t from) { return util::bytes::find_near(p, from, n, c); };
  while (at < n) {
    if (p[at] != '<') {
      at = find('<', at);
      // Trailing text is fine; the final test still requires that no element is open.
      if (at == std::string_view::npos) break;
      continue;
    }
    const char second = at + 1 < n ? p[at + 1] : '\0';
    if (second == '/') {
      // Most end tags are the open element's name and ">" at once; a name
      // holds no ">", so that ">" is the first one.
      if (!open.empty()) {
        const std::string_view top = open.back();
        // Where ">" must stand if the end tag is the open name and nothing else. Testing that
        // position against n first keeps the comparison inside the text.
        const std::size_t close = at + 2 + top.size();
        if (close < n && p[close] == '>' && util::bytes::same_short(p + at + 2, top.data(), top.size())) {
          open.pop_back();
          at = close + 1;
          continue;
        }
      }
      // The slower way, for an end tag with blanks before ">" or with the wrong name.
      const std::size_t end = find('>', at + 2);
      if (end == std::string_view::npos || open.empty()) return false;
      std::string_view name(p + at + 2, end - at - 2);
      while (!name.empty() && is_space(name.back())) name.remove_suffix(1);
      if (open.back() != name) return false;
      open.pop_back();
      at = end + 1;
      continue;
    }
    if (second == '?' || second == '!') {
      std::string_view closer;
      std::size_t body = at + 2;
      if (second == '?') {
        closer = "?>";
      } else if (starts_with_at(t, at, "<!--")) {
        closer = "-->";
        body = at + 4;
      } else if (starts_with_at(t, at, "<![CDATA[")) {
        closer = "]]>";
        body = at + 9;
      } else {
        return false;
      }
      // As in Reader::next, the search starts behind the opener, so the opener's characters cannot
      // serve as the closer.
      const std::size_t end = t.find(closer, body);
      if (end == std::string_view::npos) return false;
      at = end + closer.size();
      continue;
    }
    // A start or empty-element tag: its name, then blank-led attributes.
    const CleanTag tag = clean_tag(p, at, n);
    if (tag.end == std::string_view::npos) return false;
    if (!tag.empty) {
      // Elements that close themselves are not counted: with a max_depth of 2, <c/> may stand
      // inside <a><b> but <c> may not.
      if (open.size() >= max_depth) return false;
      open.emplace_back(p + at + 1, tag.name_size);
    }
    at = tag.end;
  }
  return open.empty();
}

// Applies the tag rules of reads_cleanly to a single tag. end is one past its ">", so "<a>" at 0
// matches an end of 3.
bool reads_tag_cleanly(std::string_view text, std::size_t at, std::size_t end) {
  if (at >= text.size() || text[at] != '<') return false;
  return clean_tag(text.data(), at, text.size()).end == end;
}

// Lenient: what does not resolve stays in the text as written. Output is not scanned again, so
// "&amp;lt;" becomes "&lt;" and not "<".
std::string decode_references(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t amp = text.find('&', at);
    if (amp == std::string_view::npos) {
      out.append(text.substr(at));
      break;
    }
    out.append(text.substr(at, amp - at));
    const std::size_t semi = text.find(';', amp + 1);
    if (semi != std::string_view::npos) {
      if (auto cp = decode_reference(text.substr(amp + 1, semi - amp - 1))) {
        append_utf8(out, *cp);
        at = semi + 1;
        continue;
      }
    }
    // Just the "&" is passed over, because a real reference may start before the ";" that was
    // found: "&foo &lt;" becomes "&foo <".
    out.push_back('&');
    at = amp + 1;
  }
  return out;
}

// Strict where decode_references is lenient: a reference that is unclosed, unknown or to character
// zero gives nullopt.
std::optional<std::string> normalize_attribute(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '&') {
      const std::size_t semi = raw.find(';', i + 1);
      if (semi == std::string_view::npos) return std::nullopt;
      auto cp = decode_reference(raw.substr(i + 1, semi - i - 1));
      if (!cp || *cp == 0) return std::nullopt;
      append_utf8(out, *cp);
      i = semi;
    } else if (c == '\t' || c == '\n' || c == '\r') {
      // Applies to characters written literally. One that comes from a reference, such as "&#10;",
      // was appended above and stays a line feed.
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool has_utf16_bom(std::string_view bytes) {
  return bytes.size() >= 2 && ((bytes[0] == '\xFE' && bytes[1] == '\xFF') || (bytes[0] == '\xFF' && bytes[1] == '\xFE'));
}

// Needs the byte-order mark to know the byte order and returns an empty string without it. The
// mark itself is not converted.
std::string utf16_to_utf8(std::string_view bytes) {
  std::string out;
  if (!has_utf16_bom(bytes)) return out;
  const auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };
  const bool big = b(0) == 0xFE;
  // An odd last byte is dropped: 7 bytes hold the mark and 2 units.
  const std::size_t n = (bytes.size() - 2) / 2;
  const auto unit = [&](std::size_t k) {
    const std::size_t at = 2 + 2 * k;
    return big ? (b(at) << 8 | b(at + 1)) : (b(at + 1) << 8 | b(at));
  };
  out.reserve(n + n / 2);
  for (std::size_t k = 0; k < n; ++k) {
    const std::uint32_t u = unit(k);
    char32_t c = u;
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < n && unit(k + 1) >= 0xDC00 && unit(k + 1) <= 0xDFFF) {
      // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
      // extra step of k passes over the second half.
      c = 0x10000 + ((u - 0xD800) << 10) + (unit(k + 1) - 0xDC00);
      ++k;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      // A surrogate without its partner becomes U+FFFD; the unit after it is then read on its own.
      c = 0xFFFD;
    }
    append_utf8(out, c);
  }
  return out;
}

// Returns the offset and length of the encoding name between its quotes. For <?xml version="1.0"
// encoding="UTF-8"?> that is 30 and 5, or 33 and 5 behind a UTF-8 byte-order mark.
std::optional<std::pair<std::size_t, std::size_t>> declared_encoding(std::string_view text) {
  const std::size_t start = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  if (!starts_with_at(text, start, "<?xml") || text.size() - start <= 5 || !is_space(text[start + 5]))
    return std::nullopt;
  const std::size_t end = text.find("?>", start);
  if (end == std::string_view::npos) return std::nullopt;
  // Cut from the start of the text and not from the declaration, so that offsets found in it hold
  // for the text as well.
  const std::string_view decl = text.substr(0, end);
  std::size_t at = start + 5;
  for (;;) {
    at = decl.find("encoding", at);
    if (at == std::string_view::npos) return std::nullopt;
    std::size_t i = at + 8;
    // The word must follow a blank to be the attribute's name. at is at least 5 here, so the
    // character before it exists.
    const bool after_space = is_space(decl[at - 1]);
    while (i < decl.size() && is_space(decl[i])) ++i;
    if (!after_space || i >= decl.size() || decl[i] != '=') {
      at += 8;
      continue;
    }
    ++i;
    while (i < decl.size() && is_space(decl[i])) ++i;
    if (i >= decl.size() || (decl[i] != '"' && decl[i] != '\'')) return std::nullopt;
    const std::size_t close = decl.find(decl[i], i + 1);
    if (close == std::string_view::npos) return std::nullopt;
    return std::pair{i + 1, close - i - 1};
  }
}

namespace {

// One side of same_xml: the events that count, text pieces joined.
class CanonicalEvents {
 public:
  enum class Kind { Start, End, Text, Eof, Failed };
  explicit CanonicalEvents(std::string_view text) : reader_(text) {}

  // The next event that counts; for Start the name and its attributes sorted
  // by name, for Text the resolved content of the joined pieces.
  Kind next() {
    // The second half of an empty-element tag, which makes <a/> and <a></a> give the same events.
    if (pending_end_) {
      pending_end_ = false;
      return Kind::End;
    }
    // The event that ended the last text; read_tag has already taken its name and attributes.
    if (held_) {
      held_ = false;
      return take(held_event_);
    }
    text_.clear();
    bool in_text = false;
    for (;;) {
      const auto event = reader_.next();
      if (!event) return Kind::Failed;
      switch (*event) {
        case Event::Text:
        case Event::CData:
          if (reader_.depth() == 0) {
            // Only white space may stand outside the root element.
            if (*event == Event::CData) return Kind::Failed;
            for (const char c : reader_.content())
              if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return Kind::Failed;
            continue;
          }
          in_text = true;
          if (*event == Event::CData || reader_.content().find('&') == std::string_view::npos) {
            text_.append(reader_.content());
          } else {
            // A reference that does not resolve leaves the text unread.
            if (!normalize_attribute(reader_.content())) return Kind::Failed;
            // normalize_attribute served as a check alone: its result would have turned line
            // breaks and tabs into blanks, which must still count in text.
            text_.append(decode_references(reader_.content()));
          }
          continue;
        case Event::Comment:
        case Event::Pi:
        case Event::Decl:
        case Event::DocType:
          // Passed over without ending the text, so "a<!--x-->b" is the one piece "ab".
          continue;
        default:
          break;
      }
      if (in_text) {
        // The text is returned first and the event that ended it waits for the next call. Until
        // then name() and attributes() already describe that later tag.
        held_ = true;
        held_event_ = *event;
        read_tag(*event);
        return Kind::Text;
      }
      read_tag(*event);
      return take(*event);
    }
  }

  std::string_view name() const { return name_; }
  const std::vector<std::pair<std::string_view, std::string_view>>& attributes() const { return attributes_; }
  const std::string& text() const { return text_; }
  bool attributes_failed() const { return attributes_failed_; }

 private:
  void read_tag(Event event) {
    name_ = reader_.name();
    attributes_.clear();
    attributes_failed_ = false;
    if (event != Event::Start && event != Event::Empty) return;
    Attributes walk = reader_.attributes();
    for (;;) {
      auto attr = walk.next();
      if (!attr) {
        // Only noted here; same_xml turns it into a mismatch when it reaches the Start event.
        attributes_failed_ = true;
        break;
      }
      if (!*attr) break;
      attributes_.emplace_back((*attr)->name, (*attr)->value);
    }
    // Sorted by name and then value, so the order in the tag does not matter and the two lists can
    // be compared index by index.
    std::sort(attributes_.begin(), attributes_.end());
  }
  Kind take(Event event) {
    switch (event) {
      case Event::Empty: pending_end_ = true; return Kind::Start;
      case Event::Start: return Kind::Start;
      case Event::End: return Kind::End;
      // The end counts as a proper one only when no element is left open.
      case Event::Eof: return reader_.depth() == 0 ? Kind::Eof : Kind::Failed;
      default: return Kind::Failed;
    }
  }

  Reader reader_;
  std::string_view name_;
  std::vector<std::pair<std::string_view, std::string_view>> attributes_;
  std::string text_;
  bool attributes_failed_ = false;
  bool pending_end_ = false;
  bool held_ = false;
  Event held_event_ = Event::Eof;
};

bool same_attribute_values(std::string_view a, std::string_view b) {
  // Equal bytes are not enough: a value with a reference that does not resolve is unequal even to
  // itself. Without "&" nothing can fail to resolve.
  if (a == b) return a.find('&') == std::string_view::npos || normalize_attribute(a).has_value();
  const auto na = normalize_attribute(a);
  const auto nb = normalize_attribute(b);
  // Compares what the values mean, so "A" equals "&#65;" and a literal tab equals a blank.
  return na && nb && *na == *nb;
}

}  // namespace

// Walks both texts in step and stops at the first difference. Quote style, attribute order and
// comments do not matter, but white space inside the root and prefixes do. A text that cannot be
// read is not the same as anything, itself included.
bool same_xml(std::string_view a, std::string_view b) {
  // A UTF-8 byte-order mark is not part of the text.
  for (std::string_view* text : {&a, &b})
    if (text->starts_with("\xEF\xBB\xBF")) text->remove_prefix(3);
  CanonicalEvents left(a), right(b);
  for (;;) {
    const auto kind = left.next();
    // left is known not to have failed when right is compared, so a failure on the right shows up
    // as a different kind.
    if (kind == CanonicalEvents::Kind::Failed || right.next() != kind) return false;
    switch (kind) {
      case CanonicalEvents::Kind::Eof: return true;
      case CanonicalEvents::Kind::Text:
        if (left.text() != right.text()) return false;
        break;
      case CanonicalEvents::Kind::Start: {
        if (left.name() != right.name() || left.attributes_failed() || right.attributes_failed()) return false;
        const auto& la = left.attributes();
        const auto& ra = right.attributes();
        // Has to precede the loop, which indexes ra by the size of la.
        if (la.size() != ra.size()) return false;
        for (std::size_t i = 0; i < la.size(); ++i) {
          if (la[i].first != ra[i].first || !same_attribute_values(la[i].second, ra[i].second)) return false;
        }
        break;
      }
      // An End needs no comparison: each Reader has matched it with its own start tag, and those
      // names were compared.
      default:
        break;
    }
  }
}

// Compares without regard to ASCII case, so "UTF-8" is accepted; other spellings, such as "utf8",
// are not.
bool readable_encoding(std::string_view name) {
  std::string lowered(name);
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lowered == "utf-8" || lowered == "utf-16" || lowered == "utf-16le" || lowered == "utf-16be";
}

// Cuts at the first colon: "w:p" gives "p", and a name without a prefix comes back whole.
std::string_view local_name(std::string_view qname) {
  const std::size_t colon = qname.find(':');
  return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

}  // namespace opc::xml_pull
