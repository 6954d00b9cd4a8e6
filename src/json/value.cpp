/*
 * Turns JSON text into a flat tree without recursion, keeping the open containers on an explicit
 * stack. A scalar is finished and attached to the container on top at once; a container is pushed,
 * and the main loop then works on the innermost one, step by step, until the stack is empty.
 * Children gather in the stack entry and move to the shared arrays only when their container
 * closes, so a nested run cannot split its parent's. The accessors at the end resolve the stored
 * ranges and offsets.
 */
#include "json/value.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>

#include "xmllinq/text.h"

namespace json {
namespace {

// What the innermost container accepts next. The First states allow an immediate close, as in
// "[]"; the Next states demand a comma or the close, which is how "[1 2]" is refused.
enum class Frame : std::uint8_t { ArrayFirst, ArrayNext, ObjectFirst, ObjectNext };

// An open container with the children gathered so far.
struct Open {
  // An index rather than a reference, because the node vector may reallocate while the container
  // is open.
  NodeId node;
  Frame frame;
  std::vector<NodeId> items;
  std::vector<Member> members;
};

class Parser {
 public:
  // The text is only viewed and must outlive the parser; the finished document holds decoded
  // copies and offsets instead.
  Parser(std::string_view text, std::size_t max_depth) : s_(text), max_depth_(max_depth) {}

  std::expected<Document, Error> run() {
    doc_.lines.push_back(0);
    // Offsets are stored in 32 bits, so the size is bounded before anything is read.
    if (s_.size() >= std::numeric_limits<std::uint32_t>::max()) {
      return std::unexpected(Error{"input too large", Position{1, 0}});
    }
    // The first node made here is the root, hence root id 0. A scalar root leaves the stack empty
    // and the loop below does not run.
    if (auto r = parse_value(); !r) return std::unexpected(std::move(r.error()));
    while (!stack_.empty()) {
      if (auto r = step(); !r) return std::unexpected(std::move(r.error()));
    }
    skip_ws();
    if (!eof()) return fail_peek("trailing characters");
    return std::move(doc_);
  }

 private:
  using Result = std::expected<void, Error>;

  std::string_view s_;
  std::size_t i_ = 0;
  // Position of the last consumed character, not of the next one.
  Position pos_{1, 0};
  std::size_t max_depth_;
  Document doc_;
  std::vector<Open> stack_;

  bool eof() const { return i_ >= s_.size(); }
  char peek() const { return s_[i_]; }

  void advance() {
    if (s_[i_] == '\n') {
      ++pos_.line;
      pos_.column = 0;
      doc_.lines.push_back(static_cast<std::uint32_t>(i_ + 1));
    } else {
      ++pos_.column;
    }
    ++i_;
  }

  void skip_ws() {
    while (!eof()) {
      const char c = peek();
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      advance();
    }
  }

  std::unexpected<Error> fail(std::string message) const {
    return std::unexpected(Error{std::move(message), pos_});
  }
  // A fault at the next, not yet consumed, character.
  std::unexpected<Error> fail_peek(std::string message) const {
    Position p = pos_;
    // Steps onto the offending character, except at the end of input or before a line feed, where
    // the report stays on the last consumed one.
    if (!eof() && peek() != '\n') ++p.column;
    return std::unexpected(Error{std::move(message), p});
  }

  // Offset of the last consumed character.
  std::uint32_t last() const { return static_cast<std::uint32_t>(i_ == 0 ? 0 : i_ - 1); }

  // Takes the start offset from `i_`, so it must run before the value's first character is
  // consumed. It can also move the node vector: hold no Node reference across a call.
  std::expected<NodeId, Error> new_node(Kind kind) {
    if (doc_.nodes.size() >= std::numeric_limits<NodeId>::max()) return fail("too many values");
    doc_.nodes.emplace_back();
    doc_.nodes.back().kind = kind;
    doc_.nodes.back().start = static_cast<std::uint32_t>(i_);
    return static_cast<NodeId>(doc_.nodes.size() - 1);
  }

  // Hooks a finished value to the container on top of the stack.
  void attach(NodeId id) {
    if (stack_.empty()) return;
    Open& top = stack_.back();
    if (doc_.nodes[top.node].kind == Kind::Object) {
      // The key reader has already pushed this member with a placeholder value, so the last entry
      // is the one to fill.
      top.members.back().value = id;
      top.frame = Frame::ObjectNext;
    } else {
      top.items.push_back(id);
      top.frame = Frame::ArrayNext;
    }
  }

  // Parses a scalar, or opens a container and leaves it on the stack.
  Result parse_value() {
    skip_ws();
    if (eof()) return fail("EOF while parsing a value");
    const char c = peek();
    switch (c) {
      case 'n':
        return literal("null", Kind::Null, false);
      case 't':
        return literal("true", Kind::Bool, true);
      case 'f':
        return literal("false", Kind::Bool, false);
      case '"': {
        auto id = new_node(Kind::String);
        if (!id) return std::unexpected(id.error());
        // The string is decoded straight into the shared pool, so its range is whatever the pool
        // grows by during the call.
        const std::size_t offset = doc_.texts.size();
        if (auto r = string(doc_.texts); !r) return r;
        doc_.nodes[*id].first = static_cast<std::uint32_t>(offset);
        doc_.nodes[*id].count = static_cast<std::uint32_t>(doc_.texts.size() - offset);
        doc_.nodes[*id].end = last();
        attach(*id);
        return {};
      }
      case '[':
      case '{': {
        // The level about to open is counted: with a limit of 128, a container is accepted with
        // 126 already open and refused with 127.
        if (stack_.size() + 1 >= max_depth_) return fail_peek("recursion limit exceeded");
        auto id = new_node(c == '[' ? Kind::Array : Kind::Object);
        if (!id) return std::unexpected(id.error());
        advance();
        stack_.push_back(Open{*id, c == '[' ? Frame::ArrayFirst : Frame::ObjectFirst, {}, {}});
        return {};
      }
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return number();
        return fail_peek("expected value");
    }
  }

  // Does not look past the word: in "nullx" the literal succeeds and the "x" is refused by
  // whatever reads next. "nulx" fails on the "x", and a text ending at "nul" gives the EOF
  // message.
  Result literal(std::string_view word, Kind kind, bool value) {
    auto id = new_node(kind);
    if (!id) return std::unexpected(id.error());
    for (char expected : word) {
      if (eof()) return fail("EOF while parsing a value");
      if (peek() != expected) return fail_peek("expected ident");
      advance();
    }
    doc_.nodes[*id].boolean = value;
    doc_.nodes[*id].end = last();
    attach(*id);
    return {};
  }

  // Scans the JSON grammar by hand first, since std::from_chars also takes forms JSON forbids,
  // such as "1."; the conversion then sees just the scanned slice.
  Result number() {
    auto id = new_node(Kind::Number);
    if (!id) return std::unexpected(id.error());
    const std::size_t begin = i_;
    bool negative = false;
    bool integral = true;
    if (peek() == '-') {
      negative = true;
      advance();
    }
    auto digits = [this] {
      std::size_t n = 0;
      while (!eof() && peek() >= '0' && peek() <= '9') {
        advance();
        ++n;
      }
      return n;
    };
    if (eof()) return fail("EOF while parsing a value");
    // A leading zero ends the integer part, so in "01" the "1" is left over and refused by the
    // next read.
    if (peek() == '0') {
      advance();
    } else if (digits() == 0) {
      return fail_peek("invalid number");
    }
    if (!eof() && peek() == '.') {
      integral = false;
      advance();
      if (eof()) return fail("EOF while parsing a value");
      if (digits() == 0) return fail_peek("invalid number");
    }
    if (!eof() && (peek() == 'e' || peek() == 'E')) {
      integral = false;
      advance();
      if (!eof() && (peek() == '+' || peek() == '-')) advance();
      if (eof()) return fail("EOF while parsing a value");
      if (digits() == 0) return fail_peek("invalid number");
    }
    const std::string_view literal = s_.substr(begin, i_ - begin);
    Node& n = doc_.nodes[*id];
    n.end = last();
    bool done = false;
    // An integer too large for 64 bits falls through to the double below: 18446744073709551615
    // stays Unsigned, 18446744073709551616 becomes Float.
    if (integral && !negative) {
      std::uint64_t v = 0;
      const auto r = std::from_chars(literal.data(), literal.data() + literal.size(), v);
      if (r.ec == std::errc()) {
        n.number_kind = NumberKind::Unsigned;
        n.number = v;
        done = true;
      }
    } else if (integral) {
      std::int64_t v = 0;
      const auto r = std::from_chars(literal.data(), literal.data() + literal.size(), v);
      if (r.ec == std::errc()) {
        n.number_kind = NumberKind::Negative;
        n.number = std::bit_cast<std::uint64_t>(v);
        done = true;
      }
    }
    if (!done) {
      double v = 0;
      const auto r = std::from_chars(literal.data(), literal.data() + literal.size(), v);
      if (r.ec == std::errc::result_out_of_range) {
        // Too small reads as zero; too large is refused.
        const std::size_t e = literal.find_first_of("eE");
        const bool underflow = (e != std::string_view::npos && e + 1 < literal.size() &&
                                literal[e + 1] == '-') ||
                               literal.starts_with("0") || literal.starts_with("-0");
        if (!underflow) return fail("number out of range");
        v = negative ? -0.0 : 0.0;
      } else if (r.ec != std::errc() || !std::isfinite(v)) {
        return fail("number out of range");
      }
      n.number_kind = NumberKind::Float;
      n.number = std::bit_cast<std::uint64_t>(v);
    }
    attach(*id);
    return {};
  }

  static void put_utf8(std::string& out, char32_t cp) { xmllinq::text::append_utf8(out, cp); }

  // Takes exactly four digits in either case, shifting by four bits for each: "00e9" goes through
  // 0, 0, 14 and 233.
  std::expected<std::uint32_t, Error> hex4() {
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      if (eof()) return fail("EOF while parsing a string");
      const char c = peek();
      std::uint32_t d = 0;
      if (c >= '0' && c <= '9') d = static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') d = static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') d = static_cast<std::uint32_t>(c - 'A' + 10);
      else return fail_peek("invalid escape");
      advance();
      v = v * 16 + d;
    }
    return v;
  }

  // Length of the UTF-8 sequence starting at i_, or 0 when it is invalid.
  std::size_t utf8_length() const {
    const auto b = [this](std::size_t k) { return static_cast<unsigned char>(s_[i_ + k]); };
    const unsigned char c = b(0);
    std::size_t len = 0;
    char32_t cp = 0;
    // C0 and C1 could only begin overlong forms, and bytes above F4 would pass U+10FFFF, so they
    // are refused along with stray continuation bytes.
    if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; }
    else return 0;
    if (i_ + len > s_.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
      if ((b(k) & 0xC0) != 0x80) return 0;
      cp = (cp << 6) | (b(k) & 0x3F);
    }
    // Well-formed continuation bytes are not enough: E0 80 80 decodes to 0, an overlong form, and
    // is refused, while E2 82 AC gives 0x20AC and passes.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return 0;
    }
    return len;
  }

  // Reads a string starting at its opening quote; leaves pos_ on the closing quote.
  Result string(std::string& out) {
    advance();  // opening quote
    for (;;) {
      if (eof()) return fail("EOF while parsing a string");
      const unsigned char c = static_cast<unsigned char>(peek());
      if (c == '"') {
        advance();
        return {};
      }
      if (c < 0x20) return fail_peek("control character (\\u0000-\\u001F) found while parsing a string");
      if (c == '\\') {
        advance();
        if (eof()) return fail("EOF while parsing a string");
        const char e = peek();
        // Consumed before it is judged, so that an invalid escape is reported on the letter
        // itself.
        advance();
        switch (e) {
          case '"': out.push_back('"'); break;
          case '\\': out.push_back('\\'); break;
          case '/': out.push_back('/'); break;
          case 'b': out.push_back('\b'); break;
          case 'f': out.push_back('\f'); break;
          case 'n': out.push_back('\n'); break;
          case 'r': out.push_back('\r'); break;
          case 't': out.push_back('\t'); break;
          case 'u': {
            auto first = hex4();
            if (!first) return std::unexpected(first.error());
            char32_t cp = *first;
            if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone leading surrogate in hex escape");
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              if (eof()) return fail("EOF while parsing a string");
              if (peek() != '\\') return fail_peek("unexpected end of hex escape");
              advance();
              if (eof()) return fail("EOF while parsing a string");
              if (peek() != 'u') return fail_peek("unexpected end of hex escape");
              advance();
              auto second = hex4();
              if (!second) return std::unexpected(second.error());
              if (*second < 0xDC00 || *second > 0xDFFF) return fail("lone leading surrogate in hex escape");
              // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
              // 0x1F600.
              cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
            }
            put_utf8(out, cp);
            break;
          }
          default:
            return fail("invalid escape");
        }
        continue;
      }
      if (c < 0x80) {
        out.push_back(static_cast<char>(c));
        advance();
        continue;
      }
      const std::size_t len = utf8_length();
      if (len == 0) return fail_peek("invalid unicode code point");
      out.append(s_.substr(i_, len));
      // Byte by byte, because columns count bytes.
      for (std::size_t k = 0; k < len; ++k) advance();
    }
  }

  // Closes the innermost container: its children join the shared arrays.
  void close_top() {
    Open& top = stack_.back();
    Node& n = doc_.nodes[top.node];
    // The closing bracket must already be consumed here, since the last consumed offset becomes
    // the container's end.
    n.end = last();
    if (n.kind == Kind::Object) {
      n.first = static_cast<std::uint32_t>(doc_.members.size());
      n.count = static_cast<std::uint32_t>(top.members.size());
      doc_.members.insert(doc_.members.end(), top.members.begin(), top.members.end());
    } else {
      n.first = static_cast<std::uint32_t>(doc_.elements.size());
      n.count = static_cast<std::uint32_t>(top.items.size());
      // In "[[1],2]" the nodes are 0 and 1 for the lists, 2 and 3 for the numbers. The inner list
      // closes first and adds 2; the outer then adds 1 and 3 and gets first 1, count 2.
      doc_.elements.insert(doc_.elements.end(), top.items.begin(), top.items.end());
    }
    // The reference dangles after the pop, so the id is copied first; the parent is then on top
    // and receives it.
    const NodeId id = top.node;
    stack_.pop_back();
    attach(id);
  }

  // Reads a member's key into the innermost object, then starts its value.
  Result key() {
    const std::size_t offset = doc_.texts.size();
    if (auto r = string(doc_.texts); !r) return r;
    // The value 0 is a placeholder until the value is attached, at once for a scalar or when a
    // nested container closes. The key's end must be taken now, while the closing quote is still
    // the last consumed character.
    stack_.back().members.push_back(Member{static_cast<std::uint32_t>(offset),
                                           static_cast<std::uint32_t>(doc_.texts.size() - offset),
                                           last(), 0});
    skip_ws();
    if (eof()) return fail("EOF while parsing an object");
    if (peek() != ':') return fail_peek("expected `:`");
    advance();
    return parse_value();
  }

  // One step of the innermost open container.
  Result step() {
    // A step consumes at least one character or fails, so the main loop ends. The reference is not
    // used after a call that may push or pop.
    Open& top = stack_.back();
    skip_ws();
    switch (top.frame) {
      case Frame::ArrayFirst:
        if (eof()) return fail("EOF while parsing a list");
        if (peek() == ']') {
          advance();
          close_top();
          return {};
        }
        // The frame is not changed here: attaching the finished element turns it to ArrayNext.
        return parse_value();
      case Frame::ArrayNext:
        if (eof()) return fail("EOF while parsing a list");
        if (peek() == ']') {
          advance();
          close_top();
          return {};
        }
        if (peek() != ',') return fail_peek("expected `,` or `]`");
        advance();
        skip_ws();
        if (!eof() && peek() == ']') return fail_peek("trailing comma");
        return parse_value();
      case Frame::ObjectFirst:
        if (eof()) return fail("EOF while parsing an object");
        if (peek() == '}') {
          advance();
          close_top();
          return {};
        }
        if (peek() != '"') return fail_peek("key must be a string");
        return key();
      case Frame::ObjectNext:
        if (eof()) return fail("EOF while parsing an object");
        if (peek() == '}') {
          advance();
          close_top();
          return {};
        }
        if (peek() != ',') return fail_peek("expected `,` or `}`");
        advance();
        skip_ws();
        if (eof()) return fail("EOF while parsing a value");
        if (peek() == '}') return fail_peek("trailing comma");
        if (peek() != '"') return fail_peek("key must be a string");
        return key();
    }
    return {};
  }
};

}  // namespace

std::string Error::display() const {
  if (!position) return message;
  return message + " at line " + std::to_string(position->line) + " column " +
         std::to_string(position->column);
}

std::expected<Document, Error> parse(std::string_view text, std::size_t max_depth) {
  return Parser(text, max_depth).run();
}

// The id is not range-checked. The span points into the document and is invalid once the element
// array changes or the document is gone.
std::span<const NodeId> Document::items(NodeId id) const {
  const Node& n = nodes[id];
  if (n.kind != Kind::Array) return {};
  return std::span<const NodeId>(elements).subspan(n.first, n.count);
}

std::span<const Member> Document::fields(NodeId id) const {
  const Node& n = nodes[id];
  if (n.kind != Kind::Object) return {};
  return std::span<const Member>(members).subspan(n.first, n.count);
}

std::string_view Document::text(NodeId id) const {
  const Node& n = nodes[id];
  if (n.kind != Kind::String) return {};
  return std::string_view(texts).substr(n.first, n.count);
}

std::int64_t Document::signed_value(NodeId id) const { return std::bit_cast<std::int64_t>(nodes[id].number); }

// Meaningful only for Float numbers, because the bits are not converted: a stored integer 1 would
// read as a tiny fraction, not 1.0.
double Document::float_value(NodeId id) const { return std::bit_cast<double>(nodes[id].number); }

Position Document::position(std::uint32_t offset) const {
  if (lines.empty()) return Position{1, static_cast<std::uint64_t>(offset) + 1};
  const auto after = std::upper_bound(lines.begin(), lines.end(), offset);
  const std::size_t line = static_cast<std::size_t>(after - lines.begin());  // 1-based
  return Position{line, static_cast<std::uint64_t>(offset - lines[line - 1]) + 1};
}

std::optional<NodeId> member(const Document& doc, NodeId object, std::string_view key) {
  const auto fields = doc.fields(object);
  // Runs backwards so that the last duplicate wins: {"a":1,"a":2} gives the node of 2. A node that
  // is not an object has no fields and gives nothing.
  for (std::size_t k = fields.size(); k-- > 0;) {
    if (doc.key(fields[k]) == key) return fields[k].value;
  }
  return std::nullopt;
}

}  // namespace json
