/*
 * Checks the rows and widths a table is asked for, measures the room between the page margins and
 * matches a wanted style against the document's own. table_styles reads the list that
 * resolve_table_style then searches. Bad requests come back as message strings, while an absent
 * styles part just gives an empty list. Nothing here changes a document.
 */
#include "edit/structural.h"

#include <algorithm>
#include <limits>

#include "edit/checks.h"
#include "edit/messages.h"
#include "namespaces.h"
#include "util/ascii.h"
#include "xmllinq/parse.h"

namespace edit::structural {
namespace {

using namespaces::W;

}  // namespace

std::expected<std::size_t, std::string> check_rows(const std::vector<std::vector<std::string>>& rows,
                                                   const std::optional<std::vector<std::uint32_t>>& widths) {
  if (rows.empty()) return std::unexpected("rows must hold at least one row");
  const std::size_t columns = rows[0].size();
  if (columns == 0) return std::unexpected("row 0 has no cells");
  // Row 0 sets the count that the other rows and the widths are measured against: 63 cells pass,
  // 64 are refused.
  if (columns >= 64) {
    return std::unexpected("row 0 has " + std::to_string(columns) + " cells; Word allows at most 63 columns");
  }
  // Row 0 goes through the loop too, since its cell text still has to be checked.
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (rows[r].size() != columns) {
      return std::unexpected("row " + std::to_string(r) + " has " + std::to_string(rows[r].size()) +
                             " cells, row 0 has " + std::to_string(columns) + ": rows must not be ragged");
    }
    for (std::size_t c = 0; c < columns; ++c) {
      if (check_text(rows[r][c])) {
        return std::unexpected("row " + std::to_string(r) + " cell " + std::to_string(c) + ": " +
                               std::string(NOT_PLAIN));
      }
    }
  }
  if (widths) {
    if (widths->size() != columns) {
      return std::unexpected("widths_dxa has " + std::to_string(widths->size()) + " widths for " +
                             std::to_string(columns) + " columns");
    }
    for (const auto w : *widths) {
      if (w < 1 || w > 31680) return std::unexpected("widths_dxa must lie in 1..=31680 (twentieths of a point)");
    }
  }
  return columns;
}

std::uint32_t text_width(const xmllinq::Dom& dom, xmllinq::NodeId body) {
  // These defaults stand for whatever the section leaves out: 12240 - 1440 - 1440 gives 9360
  // twips.
  std::uint32_t width = 12240, left = 1440, right = 1440;
  const auto sections = dom.elements(body, W::sect_pr());
  if (!sections.empty()) {
    // Only a w:sectPr directly below the body is found here; sections that end inside a
    // paragraph's properties do not count.
    const auto sect = sections.back();
    // A missing element, a missing attribute or a value that does not parse leaves the default in
    // place, each one separately.
    auto read = [&](const xmllinq::XName& child, std::string_view local, std::uint32_t& into) {
      const auto el = dom.element(sect, child);
      if (!el) return;
      const auto v = dom.attribute(*el, W::name(local));
      if (!v) return;
      if (const auto n = util::ascii::parse_u32(*v)) into = *n;
    };
    read(W::name("pgSz"), "w", width);
    read(W::name("pgMar"), "left", left);
    read(W::name("pgMar"), "right", right);
  }
  // Signed 64-bit arithmetic keeps wide margins from wrapping round: 2000 - 1440 - 1440 is -880,
  // which the next line raises to 1440.
  const std::int64_t rest = std::int64_t{width} - std::int64_t{left} - std::int64_t{right};
  return static_cast<std::uint32_t>(std::max<std::int64_t>(rest, 1440));
}

std::vector<TableStyle> table_styles(const inspect::Opened& opened) {
  std::vector<TableStyle> out;
  const auto names = opened.related("styles");
  if (names.empty()) return out;
  const auto text = opened.package.part_string(names.front());
  if (!text) return out;
  xmllinq::Dom dom;
  const auto root = dom.root(xmllinq::parse::parse_xdocument(dom, *text));
  if (!root) return out;
  for (const auto s : dom.elements(*root, W::name("style"))) {
    // A style without w:type is skipped as well, because an empty optional never equals "table".
    if (dom.attribute(s, W::name("type")) != std::optional<std::string_view>("table")) continue;
    const auto id = dom.attribute(s, W::name("styleId"));
    if (!id) continue;
    // A style without a name stays in the list with an empty one, so it can still be found by id.
    std::string name;
    if (const auto n = dom.element(s, W::name("name"))) {
      if (const auto v = dom.attribute(*n, W::val())) name = std::string(*v);
    }
    out.push_back(TableStyle{std::string(*id), std::move(name)});
  }
  return out;
}

std::expected<ResolvedStyle, std::string> resolve_table_style(const std::vector<TableStyle>& styles,
                                                              std::string_view wanted) {
  // The ids are searched to the end before any name, so an exact id wins over an earlier style
  // whose name matches.
  for (const auto& s : styles) {
    if (s.id == wanted) return ResolvedStyle{std::string(wanted), true};
  }
  for (const auto& s : styles) {
    // Returns the style's own id, not the wanted text, which may differ from it in case or
    // spacing.
    if (util::ascii::iequals(s.name, wanted)) return ResolvedStyle{s.id, true};
  }
  // Reached only when no listed style matched; the false tells the caller that the document lacks
  // this style.
  if (util::ascii::iequals(wanted, "TableGrid") || util::ascii::iequals(wanted, "Table Grid")) return ResolvedStyle{"TableGrid", false};
  std::vector<std::string> ids;
  for (const auto& s : styles) ids.push_back(s.id);
  ids.push_back("TableGrid");
  std::string list;
  for (std::size_t k = 0; k < ids.size() && k < 12; ++k) {
    if (k) list += ", ";
    list += ids[k];
  }
  return std::unexpected("no table style has id or name " + messages::quoted(wanted) + "; available: " + list);
}

}  // namespace edit::structural
