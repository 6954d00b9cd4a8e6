// The numbering reader, list counters and number formats over arbitrary
// numbering-part text: no input may crash, loop or allocate without bound.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "convert/dates.h"
#include "convert/number_format.h"
#include "convert/numbering.h"
#include "convert/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string text = convert::utf8_lossy(bytes);
  convert::PictureReader reader = [](std::string_view id)
      -> std::optional<std::vector<std::uint8_t>> {
    return std::vector<std::uint8_t>(id.begin(), id.end());
  };
  convert::Numbering n = convert::parse_numbering_xml(text, reader);
  // Label every list at a few levels, including out-of-range ones.
  const std::uint32_t levels[] = {0, 1, 3, 8, 9, 4294967295u};
  for (int round = 0; round < 3; ++round) {
    for (const auto& [num_id, def] : n.num_abstract) {
      for (std::uint32_t l : levels) {
        (void)n.next_marker(num_id, l);
        (void)n.level(num_id, l);
        (void)n.linked_style(num_id, l);
        (void)n.pic_image(num_id, l);
      }
    }
  }
  // The same text as a format name, a date picture and a date.
  (void)convert::format_num(convert::parse_num_fmt(text), static_cast<std::uint32_t>(size) * 2654435761u);
  (void)convert::number_formats_write(text, [](char32_t c) { return c > 0x2E80; });
  (void)convert::format_datetime_picture(text, convert::CivilDateTime{});
  (void)convert::parse_w3cdtf(text);
  (void)convert::datetime_field_text_at(text, convert::CivilDateTime{});
  return 0;
}
