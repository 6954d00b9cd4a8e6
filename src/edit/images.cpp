/*
 * Turns the base64 text of a picture into a Picture with bytes, type and size, or into a Refusal
 * with a code and a message. The cheap arguments are checked first (alternative text, declared
 * type, width), then the text is decoded and read_picture recognises the bytes, and only then is
 * the declared type compared with the one found. A given width is applied last and scales the
 * height with it. The first failing step returns at once, so it alone decides the message, and no
 * state is kept between calls.
 */
#include "edit/images.h"

#include <string>

#include "edit/checks.h"
#include "edit/messages.h"
#include "markdown/write/picture.h"

namespace edit::images {
namespace {

Refusal invalid(std::string message) { return Refusal{"INVALID_EDIT", std::move(message), 0}; }

std::string type_list() {
  std::string out;
  for (const auto t : CONTENT_TYPES) {
    if (!out.empty()) out += ", ";
    out += t;
  }
  return out;
}

// The character between single quotes with backslash escapes.
std::string char_quoted(char c) {
  std::string inner;
  if (c == '\'' || c == '\\') inner = std::string("\\") + c;
  else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
    static constexpr char HEX[] = "0123456789abcdef";
    const auto u = static_cast<unsigned char>(c);
    if (c == '\t') inner = "\\t";
    else if (c == '\n') inner = "\\n";
    else if (c == '\r') inner = "\\r";
    else if (c == '\0') inner = "\\0";
    else inner = std::string("\\u{") + (u >= 16 ? std::string(1, HEX[u >> 4]) : "") + HEX[u & 15] + "}";
  } else {
    inner = std::string(1, c);
  }
  return "'" + inner + "'";
}

// Gathers six bits per character and emits a byte once eight are pending. For "TWE=" the pending
// count runs 6, 12 (emits M, leaves 4), 10 (emits a, leaves 2), and the last two bits are dropped.
std::expected<std::string, Refusal> decode(std::string_view text) {
  if (text.empty()) return std::unexpected(invalid("image_base64 is empty"));
  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  std::uint32_t bits = 0;
  int pending = 0;
  std::size_t padding = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ') continue;
    if (c == '=') {
      ++padding;
      continue;
    }
    int v = -1;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    // This test stands before the alphabet test, so after an equals sign even a character outside
    // base64 is reported as data after the padding; further equals signs and white space still
    // pass.
    if (padding > 0) return std::unexpected(invalid("base64 has data after its padding"));
    if (v < 0) {
      // A multi-byte character is named whole.
      std::size_t end = i + 1;
      while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
      const std::string shown = end - i == 1 ? char_quoted(c) : "'" + std::string(text.substr(i, end - i)) + "'";
      return std::unexpected(invalid("image_base64 holds " + shown + ", which is not base64"));
    }
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    pending += 6;
    if (pending >= 8) {
      pending -= 8;
      out.push_back(static_cast<char>((bits >> pending) & 0xFF));
    }
  }
  // One character left over carries six bits, too few for a byte. Absent padding is accepted, so
  // "TWE" decodes like "TWE=".
  if (padding >= 3 || pending == 6) return std::unexpected(invalid("image_base64 is truncated"));
  // Reached by text that holds only white space or padding, which the first test lets through.
  if (out.empty()) return std::unexpected(invalid("image_base64 is empty"));
  return out;
}

}  // namespace

std::expected<Picture, Refusal> picture(std::string_view image_base64, std::optional<std::string_view> content_type,
                                        std::optional<std::uint64_t> width_emu, std::string_view alt) {
  if (check_text(alt)) return std::unexpected(invalid("alt: " + std::string(NOT_PLAIN)));
  if (content_type) {
    bool known = false;
    for (const auto t : CONTENT_TYPES) known = known || t == *content_type;
    if (!known) {
      return std::unexpected(Refusal{
          "UNSUPPORTED_IMAGE", "content_type " + messages::quoted(*content_type) + " is not one of " + type_list(), 0});
    }
  }
  if (width_emu && (*width_emu < 1 || *width_emu > MAX_EMU)) {
    return std::unexpected(
        invalid("width_emu " + std::to_string(*width_emu) + " is outside 1..=" + std::to_string(MAX_EMU) + " (22 inches)"));
  }
  auto bytes = decode(image_base64);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto read = markdown::write::read_picture(std::move(*bytes), alt);
  if (!read) {
    return std::unexpected(
        Refusal{"UNSUPPORTED_IMAGE", "image_base64 is not a picture Word shows (" + type_list() + ")", 0});
  }
  if (content_type && *content_type != read->content_type) {
    return std::unexpected(invalid("content_type " + messages::quoted(*content_type) +
                                   " does not match the picture, which is " + std::string(read->content_type)));
  }
  Picture out{std::move(read->bytes), std::string(alt), std::string(read->extension), std::string(read->content_type),
              read->cx, read->cy};
  // A natural width of 0 cannot be divided by, so such a picture keeps its natural size. Otherwise
  // 914400 by 457200 with width_emu 1828800 becomes 1828800 by 914400.
  if (width_emu && out.width > 0) {
    // A crafted header can give any natural size: scale in 128 bits and
    // keep the height within the largest extent the schema allows.
    const unsigned __int128 scaled =
        static_cast<unsigned __int128>(out.height) * *width_emu / static_cast<unsigned __int128>(out.width);
    const std::uint64_t height = scaled > MAX_EXTENT ? MAX_EXTENT : static_cast<std::uint64_t>(scaled);
    out.width = *width_emu;
    out.height = height == 0 ? 1 : height;
  }
  return out;
}

}  // namespace edit::images
