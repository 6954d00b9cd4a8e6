// markdown::xml: the Markdown writer's flat item model of each story, its side
// tables, and the writer that turns one story's items into WordprocessingML
// text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace markdown::xml {

// An image ready for a package: the file's bytes, its alternative text, file
// extension ("png"), media type ("image/png") and display extent in EMU.
struct Picture {
  std::string bytes;
  std::string alt;
  std::string_view extension;
  std::string_view content_type;
  std::uint64_t cx = 0;
  std::uint64_t cy = 0;
};

// Appends the w:drawing of an inline picture with relationship id r and
// drawing id id. The w, wp and r prefixes belong to the enclosing part.
void drawing_xml(const Picture& picture, std::string_view r, std::uint32_t id, std::string& out);

// XML escaping for text and attribute values: quote, ampersand, less-than and
// greater-than escaped; characters XML 1.0 cannot carry dropped.
std::string escape(std::string_view text);

}  // namespace markdown::xml
