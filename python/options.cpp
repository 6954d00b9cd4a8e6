/*
 * Turns JSON text into append options by giving the reader a callback that receives a key's index
 * and its value node, and fills a record that starts at its defaults. The first error ends the
 * read and is returned in place of the record.
 */
#include "options.h"

#include <array>

#include "json/record.h"

namespace native {
namespace {

// The callback below tests positions in this array, so reordering it would send values to the
// wrong fields.
constexpr std::array<std::string_view, 3> APPEND_KEYS = {"section_break", "keep_sections", "comments"};
// Kept in the enumerators' order, since the matched index is cast straight to SectionBreak:
// "continuous" is index 1, which is SectionBreak::Continuous.
constexpr std::array<std::string_view, 3> SECTION_BREAKS = {"next_page", "continuous", "none"};
// Same order as AppendComments, for the same cast: "carry" gives 1, Carry.
constexpr std::array<std::string_view, 2> APPEND_COMMENTS = {"drop", "carry"};

using Step = std::expected<void, json::Error>;

// On error the slot keeps its earlier value.
template <typename T, typename E>
Step store(std::expected<T, E>&& value, T& slot) {
  if (!value) return std::unexpected(std::move(value.error()));
  slot = std::move(*value);
  return {};
}

}  // namespace

std::expected<AppendOptions, json::Error> append_options_from_json(std::string_view text) {
  return json::read_text(text, [](const json::Document& doc, json::NodeId id)
                                   -> std::expected<AppendOptions, json::Error> {
    AppendOptions out;
    auto r = json::read_fields(
        doc, id, json::Fields{"AppendOptions", APPEND_KEYS, json::UnknownKeys::Skip},
        [&](std::size_t key, json::NodeId v) -> Step {
          if (key == 1) return store(json::read_bool(doc, v), out.keep_sections);
          if (key == 0) {
            auto index = json::read_variant(doc, v, SECTION_BREAKS, "enum SectionBreak");
            if (!index) return std::unexpected(std::move(index.error()));
            out.section_break = static_cast<SectionBreak>(*index);
            return {};
          }
          // Only index 2, "comments", is left here.
          auto index = json::read_variant(doc, v, APPEND_COMMENTS, "enum AppendComments");
          if (!index) return std::unexpected(std::move(index.error()));
          out.comments = static_cast<AppendComments>(*index);
          return {};
        });
    if (!r) return std::unexpected(std::move(r.error()));
    return out;
  });
}

}  // namespace native
