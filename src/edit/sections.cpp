#include "edit/sections.h"

#include <limits>
#include <vector>

#include "edit/read.h"

namespace edit::sections {
namespace {

constexpr std::array<std::string_view, 2> CUSTOM_PAGE_KEYS = {"width_dxa", "height_dxa"};

std::expected<std::uint32_t, json::Error> u32(const json::Document& doc, json::NodeId id) {
  auto v = read_unsigned(doc, id, std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!v) return std::unexpected(std::move(v.error()));
  return static_cast<std::uint32_t>(*v);
}

std::expected<std::int32_t, json::Error> i32(const json::Document& doc, json::NodeId id) {
  auto v = read_signed(doc, id, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(),
                       "i32");
  if (!v) return std::unexpected(std::move(v.error()));
  return static_cast<std::int32_t>(*v);
}

std::optional<CustomPage> custom_page(const json::Document& doc, json::NodeId id) {
  CustomPage page;
  std::vector<bool> seen;
  auto r = read_record(doc, id, "CustomPage", CUSTOM_PAGE_KEYS, false, true,
                       [&](std::size_t key, json::NodeId v) -> ReadResult {
                         return store(u32(doc, v), key == 0 ? page.width_dxa : page.height_dxa);
                       },
                       &seen);
  if (!r || !seen[0] || !seen[1]) return std::nullopt;
  return page;
}

}  // namespace

std::expected<SectionScope, json::Error> read_section_scope(const json::Document& doc, json::NodeId id) {
  auto k = read_named(doc, id, SECTION_SCOPE_NAMES);
  if (!k) return std::unexpected(std::move(k.error()));
  return static_cast<SectionScope>(*k);
}

std::expected<Orientation, json::Error> read_orientation(const json::Document& doc, json::NodeId id) {
  auto k = read_named(doc, id, ORIENTATION_NAMES);
  if (!k) return std::unexpected(std::move(k.error()));
  return static_cast<Orientation>(*k);
}

std::expected<PageSize, json::Error> read_page_size(const json::Document& doc, json::NodeId id) {
  if (auto k = read_named(doc, id, PAPER_NAMES)) {
    return PageSize{*k == 0 ? PageSize::Form::Letter : PageSize::Form::A4, {}};
  }
  if (auto page = custom_page(doc, id)) return PageSize{PageSize::Form::Custom, *page};
  return std::unexpected(json::Error{"data did not match any variant of untagged enum PageSize", {}});
}

std::expected<Margins, json::Error> read_margins(const json::Document& doc, json::NodeId id) {
  Margins m;
  auto r = read_record(doc, id, "Margins", MARGIN_KEYS, false, true, [&](std::size_t key, json::NodeId v) -> ReadResult {
    switch (key) {
      case 0: return store_optional(doc, v, i32, m.top);
      case 1: return store_optional(doc, v, u32, m.right);
      case 2: return store_optional(doc, v, i32, m.bottom);
      case 3: return store_optional(doc, v, u32, m.left);
      case 4: return store_optional(doc, v, u32, m.header);
      default: return store_optional(doc, v, u32, m.footer);
    }
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return m;
}

}  // namespace edit::sections
