/*
 * Answers single questions about a package's settings: compatibility mode, switches, default tab
 * and character spacing. Each query takes the settings text, gets its parsed tree from
 * settings_dom_xml and looks up one element there. The last tree is kept per thread, so a run of
 * queries on the same text parses it once. A missing part or a text without a root element gives
 * the query's default instead of an error.
 */
#include "convert/settings.h"

#include "convert/package_parts.h"
#include "convert/text.h"
#include "convert/units.h"
#include "convert/xml_access.h"
#include "namespaces.h"
#include "xmllinq/parse.h"

namespace convert {
namespace {

using xmllinq::Dom;
using xmllinq::NodeId;

constexpr std::string_view WORD_COMPAT_URI = "http://schemas.microsoft.com/office/word";

// The whole text is the key, so changed settings cannot match an old tree. Shared ownership keeps
// a tree alive for callers that still hold it after the slot is replaced.
struct Slot {
  std::string text;
  std::shared_ptr<const ParsedSettings> parsed;
};
thread_local Slot LAST;

std::optional<std::uint8_t> parse_u8(std::string_view v) {
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  unsigned n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned>(c - '0');
    // Checked after each digit, so n is at most 255 before the next multiplication and cannot
    // overflow. "+15" gives 15; "256" gives nothing.
    if (n > 255) return std::nullopt;
  }
  return static_cast<std::uint8_t>(n);
}

}  // namespace

std::optional<std::string> settings_text(const opc::PartFs& fs) {
  auto bytes = fs.part_bytes(main_rel_part(fs, "settings", "word/settings.xml"));
  if (!bytes) return std::nullopt;
  return utf8_lossy(*bytes);
}

std::shared_ptr<const ParsedSettings> settings_dom_xml(std::string_view text) {
  if (LAST.parsed && LAST.text == text) return LAST.parsed;
  auto parsed = std::make_shared<ParsedSettings>();
  const NodeId doc = xmllinq::parse::parse_xdocument(parsed->dom, text);
  bool found = false;
  // The root is the document's first element child; comments or instructions before it are passed
  // over.
  for (NodeId c : parsed->dom.children(doc))
    if (parsed->dom.is_element(c)) {
      parsed->root = c;
      found = true;
      break;
    }
  if (!found) return nullptr;
  // Stored only once a root is found, so a cached tree has a valid root. The text is copied
  // because the view may not outlive the call.
  LAST = Slot{std::string(text), parsed};
  return parsed;
}

std::shared_ptr<const ParsedSettings> settings_dom(const opc::PartFs& fs) {
  auto text = settings_text(fs);
  if (!text) return nullptr;
  return settings_dom_xml(*text);
}

bool settings_flag_xml(std::string_view text, std::string_view local) {
  auto s = settings_dom_xml(text);
  if (!s) return false;
  // Only the first match counts; a later duplicate is not looked at.
  auto el = namespaces::first_w_descendant(s->dom, s->root, local);
  return el && !val_is_false(s->dom, el);
}

bool settings_flag(const opc::PartFs& fs, std::string_view local) {
  auto text = settings_text(fs);
  return text && settings_flag_xml(*text, local);
}

std::uint8_t settings_compat_mode_xml(std::string_view text) {
  auto s = settings_dom_xml(text);
  if (!s) return 12;
  for (NodeId n : s->dom.descendants(s->root)) {
    if (!s->dom.is_element(n) || s->dom.name_ref(n).ns() != namespaces::W::URI ||
        s->dom.name_ref(n).local() != "compatSetting")
      continue;
    if (attr_any(s->dom, n, "name") != std::optional<std::string_view>("compatibilityMode")) continue;
    // Other vendors may use the same setting name under their own URI.
    if (attr_any(s->dom, n, "uri") != std::optional<std::string_view>(WORD_COMPAT_URI)) continue;
    auto v = attr_any(s->dom, n, "val");
    if (!v) continue;
    // An unreadable value does not end the search: "abc" followed by a matching entry with "15"
    // gives 15.
    if (auto mode = parse_u8(*v)) return *mode;
  }
  return 12;
}

std::uint8_t settings_compat_mode(const opc::PartFs& fs) {
  auto text = settings_text(fs);
  return text ? settings_compat_mode_xml(*text) : 12;
}

std::uint8_t settings_character_spacing_xml(std::string_view text) {
  auto s = settings_dom_xml(text);
  if (!s) return 0;
  auto el = namespaces::first_w_descendant(s->dom, s->root, "characterSpacingControl");
  if (!el) return 0;
  auto v = w_val(s->dom, *el);
  if (v == std::optional<std::string_view>("compressPunctuation")) return 1;
  if (v == std::optional<std::string_view>("compressPunctuationAndJapaneseKana")) return 2;
  return 0;
}

std::optional<float> settings_default_tab_pt(const opc::PartFs& fs) {
  auto s = settings_dom(fs);
  if (!s) return std::nullopt;
  auto el = first_named(s->dom, s->root, "defaultTabStop");
  if (!el) return std::nullopt;
  auto v = attr_any(s->dom, *el, "val");
  if (!v) return std::nullopt;
  auto pt = parse_len(*v);
  // Written as a negated comparison so that NaN is refused along with 0.5 and below.
  if (!pt || !(*pt > 0.5f)) return std::nullopt;
  return clamp_len(*pt);
}

}  // namespace convert
