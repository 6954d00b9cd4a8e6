#include "convert/revisions.h"

#include "convert/xml_access.h"
#include "namespaces.h"

namespace convert {
namespace {

thread_local RevisionStyle REVISION_STYLE = RevisionStyle::conventional;

}  // namespace

const std::uint32_t AuthorColors::PALETTE[20] = {
    0xC00000, 0x0070C0, 0x00A050, 0x7030A0, 0xE36C0A, 0x008080, 0xB8008C,
    0x5F7F00, 0x1F3864, 0x9C5700, 0xFF0000, 0x2E75B6, 0x00B050, 0x9933FF,
    0xFF6600, 0x00B0B0, 0xFF3399, 0x808000, 0x3366CC, 0x996633};

std::optional<RevKind> rev_mark_of(const xmllinq::Dom& dom, xmllinq::NodeId node) {
  if (!dom.is_element(node)) return std::nullopt;
  const xmllinq::XName& n = dom.name_ref(node);
  if (n.ns() != namespaces::W::URI) return std::nullopt;
  std::string_view l = n.local();
  if (l == "ins") return RevKind::inserted;
  if (l == "del") return RevKind::deleted;
  if (l == "moveTo") return RevKind::moved_to;
  if (l == "moveFrom") return RevKind::moved_from;
  return std::nullopt;
}

std::optional<Revision> para_mark_rev(const xmllinq::Dom& dom,
                                      xmllinq::NodeId paragraph) {
  auto ppr = dom.element(paragraph, namespaces::W::p_pr());
  if (!ppr) return std::nullopt;
  auto rpr = dom.element(*ppr, namespaces::W::r_pr());
  if (!rpr) return std::nullopt;
  for (xmllinq::NodeId c : dom.children(*rpr)) {
    if (auto kind = rev_mark_of(dom, c)) {
      Revision r;
      r.kind = *kind;
      r.author = std::string(dom.attribute(c, namespaces::W::author()).value_or(""));
      return r;
    }
  }
  return std::nullopt;
}

RevisionStyle current_revision_style() { return REVISION_STYLE; }

RevisionStyleScope::RevisionStyleScope(RevisionStyle style)
    : saved_(REVISION_STYLE) {
  REVISION_STYLE = style;
}

RevisionStyleScope::~RevisionStyleScope() { REVISION_STYLE = saved_; }

void apply_rev(RunStyle& style, RevKind kind, std::uint32_t color) {
  style.color = color;
  bool word = current_revision_style() == RevisionStyle::word;
  switch (kind) {
    case RevKind::inserted:
      style.underline = true;
      break;
    case RevKind::deleted:
      style.strike = true;
      break;
    case RevKind::moved_to:
      if (word)
        style.underline = true;
      else
        style.double_underline = true;
      break;
    case RevKind::moved_from:
      if (word)
        style.strike = true;
      else
        style.double_strike = true;
      break;
  }
}

std::uint32_t AuthorColors::color(std::string_view author) {
  auto it = index_.find(author);
  if (it == index_.end()) it = index_.emplace(std::string(author), index_.size()).first;
  return PALETTE[it->second % 20];
}

}  // namespace convert
