/*
 * Reads the font table part into FontEntry records and extracts the font files embedded through
 * it. load_font_table runs first and keeps just the relationship ids and keys of embedded fonts;
 * load_embedded_fonts takes that table, resolves the ids through the relationships of the same
 * part, restores the bytes where needed and keeps the files that sfnt::open accepts. Missing or
 * unusable pieces are skipped, so a damaged entry costs a font and not the whole table.
 */
#include "convert/font_table.h"

#include "convert/font/fonts.h"
#include "convert/font/sfnt.h"
#include "convert/package_parts.h"
#include "convert/xml_access.h"
#include "namespaces.h"
#include "util/ascii.h"
#include "xmllinq/parse.h"

namespace convert::font_table {

namespace {

using xmllinq::NodeId;

std::optional<NodeId> w_child(const xmllinq::Dom& dom, NodeId el, std::string_view local) {
  for (NodeId c : dom.elements(el)) {
    const auto& n = dom.name_ref(c);
    if (n.local_name() == local && n.namespace_uri() == namespaces::W::URI) return c;
  }
  return std::nullopt;
}

std::string font_table_part(const opc::PartFs& fs) { return main_rel_part(fs, "fontTable", "word/fontTable.xml"); }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

const FontEntry* FontTable::get(std::string_view name) const {
  if (entries.empty()) return nullptr;
  if (auto it = entries.find(std::string(name)); it != entries.end()) return &it->second;
  // Scans in the map's byte order, so a search for "arial" that finds both "ARIAL" and "Arial"
  // returns "ARIAL". The pointer leads into entries and lasts only as long as that entry does.
  for (const auto& [k, v] : entries)
    if (util::ascii::iequals(k, name)) return &v;
  return nullptr;
}

std::uint32_t parse_signature(std::string_view t) {
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  if (t.empty()) return 0;
  std::uint64_t v = 0;
  for (char c : t) {
    const int d = hex_digit(c);
    if (d < 0) return 0;
    v = v * 16 + std::uint64_t(d);
    // Tested after each digit, so v stays far from overflowing 64 bits however long the text is.
    // Leading zeros do no harm, while "1FFFFFFFF" gives 0.
    if (v > 0xFFFFFFFFull) return 0;
  }
  return static_cast<std::uint32_t>(v);
}

FontTable load_font_table(const opc::PartFs& fs) {
  FontTable table;
  const auto text = fs.part_string(font_table_part(fs));
  if (!text) return table;
  xmllinq::Dom dom;
  const NodeId doc = xmllinq::parse::parse_xdocument(dom, *text);
  const auto roots = dom.elements(doc);
  if (roots.empty()) return table;
  // The order fixes the meaning of the embeds index, from which load_embedded_fonts derives bold
  // and italic.
  static const char* const EMBEDS[4] = {"embedRegular", "embedBold", "embedItalic", "embedBoldItalic"};
  for (NodeId f : dom.elements(roots.front())) {
    const auto& n = dom.name_ref(f);
    if (n.local_name() != "font" || n.namespace_uri() != namespaces::W::URI) continue;
    const auto name = attr_any(dom, f, "name");
    // The name is the map key, so a font without one cannot be stored.
    if (!name) continue;
    FontEntry e;
    e.name = std::string(*name);
    for (int i = 0; i < 4; ++i) {
      const auto el = w_child(dom, f, EMBEDS[i]);
      if (!el) continue;
      const auto id = attr_any(dom, *el, "id");
      if (!id) continue;
      e.embeds[i] = EmbedRef{std::string(*id), std::string(attr_any(dom, *el, "fontKey").value_or(""))};
    }
    if (const auto el = w_child(dom, f, "altName"))
      if (const auto v = attr_any(dom, *el, "val")) e.alt_name = std::string(*v);
    if (const auto el = w_child(dom, f, "family")) {
      const auto v = attr_any(dom, *el, "val").value_or("");
      e.family = v == "roman"        ? FamilyClass::roman
                 : v == "swiss"      ? FamilyClass::swiss
                 : v == "modern"     ? FamilyClass::modern
                 : v == "script"     ? FamilyClass::script
                 : v == "decorative" ? FamilyClass::decorative
                                     : FamilyClass::other;
    }
    if (const auto el = w_child(dom, f, "sig")) {
      static const char* const USB[4] = {"usb0", "usb1", "usb2", "usb3"};
      for (int i = 0; i < 4; ++i) e.signature[i] = parse_signature(attr_any(dom, *el, USB[i]).value_or(""));
    }
    if (const auto el = w_child(dom, f, "charset"))
      if (const auto v = attr_any(dom, *el, "val")) e.charset = std::string(*v);
    // When two fonts have exactly the same name, the later one replaces the earlier.
    table.entries.insert_or_assign(e.name, std::move(e));
  }
  return table;
}

void deobfuscate(std::string& data, std::string_view font_key) {
  std::string digits;
  for (char c : font_key)
    if (hex_digit(c) >= 0) digits += c;
  // Braces and hyphens were dropped above, so a GUID in its usual notation leaves exactly 32
  // digits. Any other count returns before data is touched.
  if (digits.size() != 32) return;
  std::uint8_t b[16];
  for (int i = 0; i < 16; ++i) b[i] = static_cast<std::uint8_t>(hex_digit(digits[2 * i]) * 16 + hex_digit(digits[2 * i + 1]));
  static constexpr int ORDER[16] = {15, 14, 13, 12, 11, 10, 9, 8, 6, 7, 4, 5, 0, 1, 2, 3};
  // The 16 key bytes serve twice, so data bytes 0 and 16 meet the same one. XOR undoes itself: a
  // second call with the same key brings the former bytes back. Data under 32 bytes is changed up
  // to its end.
  for (std::size_t i = 0; i < 32 && i < data.size(); ++i)
    data[i] = static_cast<char>(static_cast<std::uint8_t>(data[i]) ^ b[ORDER[i % 16]]);
}

font::DocFaceMap load_embedded_fonts(const opc::PartFs& fs, const FontTable& table) {
  font::DocFaceMap map;
  const std::string part = font_table_part(fs);
  const opc::PartRels* rels = fs.read_rels_for(part);
  if (!rels) return map;
  for (const auto& [name, entry] : table.entries) {
    bool checked = false, painted = false;
    for (int i = 0; i < 4; ++i) {
      const auto& ref = entry.embeds[i];
      if (!ref) continue;
      // The catalogue is asked at most once per family, and only if the family embeds a style at
      // all.
      if (!checked) {
        painted = font::catalogue_paints_family(name);
        checked = true;
      }
      // The answer holds for the family as a whole, so its remaining styles are left out too.
      if (painted) break;
      const opc::Rel* rel = nullptr;
      for (const auto& r : rels->rels)
        if (r.id == ref->id) {
          rel = &r;
          break;
        }
      if (!rel) continue;
      // The target is unescaped before it is resolved against the font table part, and leading
      // slashes are then removed to form the name looked up in the package.
      std::string target = opc::resolve_rel_target(part, xmllinq::parse::unescape_xml_text(rel->target));
      while (!target.empty() && target.front() == '/') target.erase(0, 1);
      const auto bytes = fs.part_bytes(target);
      if (!bytes) continue;
      std::string data(*bytes);
      // A file that already starts with a known font signature must skip the key, since XOR would
      // garble its first 32 bytes. The explicit length 4 is needed because the first signature
      // begins with a zero byte, which would otherwise end the literal.
      const bool plain = data.size() >= 4 && (data.compare(0, 4, std::string("\0\1\0\0", 4)) == 0 ||
                                              data.compare(0, 4, "OTTO") == 0 || data.compare(0, 4, "true") == 0 ||
                                              data.compare(0, 4, "typ1") == 0 || data.compare(0, 4, "ttcf") == 0);
      if (!plain) deobfuscate(data, ref->font_key);
      // Also catches a wrong or missing key, as the bytes then do not parse as a font. The Font
      // returned views data but is gone before data is moved below.
      if (!font::sfnt::open(data, 0)) continue;
      // Index 1 is bold, 2 italic and 3 both. Since the family is lowercased, names that differ
      // only in ASCII case share a key, and the one later in table order wins.
      map.insert_or_assign(font::FaceKey{util::ascii::lower(name), i == 1 || i == 3, i >= 2},
                           std::make_shared<const std::string>(std::move(data)));
    }
  }
  return map;
}

}  // namespace convert::font_table
