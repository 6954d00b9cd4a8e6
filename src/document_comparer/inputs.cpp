#include "document_comparer/inputs.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <map>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <set>
#include <utility>

#include "document_comparer/ids.h"
#include "namespaces.h"
#include "opc/xml_pull.h"
#include "util/ascii.h"
#include "util/bytes.h"
#include "util/parallel.h"
#include "xmllinq/parse.h"
#include "util/sha1.h"
#include "xmllinq/serialize.h"
#include "zip/reader.h"

namespace document_comparer {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 3> STRICT_PREFIXES = {{
    {"http://purl.oclc.org/ooxml/wordprocessingml/", "http://schemas.openxmlformats.org/wordprocessingml/2006/"},
    {"http://purl.oclc.org/ooxml/officeDocument/", "http://schemas.openxmlformats.org/officeDocument/2006/"},
    {"http://purl.oclc.org/ooxml/drawingml/", "http://schemas.openxmlformats.org/drawingml/2006/"},
}};

// Whether the text names a Strict namespace (any of the prefixes above).
bool names_strict_namespace(std::string_view text) { return util::bytes::contains(text, "purl.oclc.org/ooxml/"); }

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t hit = text.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(to);
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

// ASCII letters, digits and ".-_:", which always continue a name (a byte
// past ASCII might start white space that ends one).
constexpr bool is_name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_' || c == ':';
}

// Whether the text could hold an element of that local name: the name
// stands after "<" or a prefix's ":" and no name character follows it. Text
// and attribute values that merely contain the letters ("deliver") do not
// count; a false answer is certain, a true one is settled by parsing.
bool may_name_element_in(std::string_view text, std::string_view local) {
  for (std::size_t at = text.find(local); at != std::string_view::npos; at = text.find(local, at + 1)) {
    if (at == 0) continue;
    const char before = text[at - 1];
    if (before != '<' && before != ':') continue;
    const std::size_t end = at + local.size();
    if (end == text.size() || !is_name_byte(text[end])) return true;
  }
  return false;
}

// What the quick check reads at each place a local name may start: bit k of
// AT[j][c] is set when the k-th revision element's name can have byte c at
// offset j there (a three-letter name is followed by a byte that ends it).
struct RevisionNameTables {
  std::array<std::array<std::uint32_t, 256>, 4> at{};
};

constexpr RevisionNameTables REVISION_NAME_TABLES = [] {
  RevisionNameTables t;
  for (std::size_t k = 0; k < REVISION_ID_ELEMENTS.size(); ++k) {
    const std::string_view name = REVISION_ID_ELEMENTS[k];
    const std::uint32_t bit = std::uint32_t{1} << k;
    for (std::size_t j = 0; j < 3; ++j) t.at[j][static_cast<unsigned char>(name[j])] |= bit;
    if (name.size() > 3) {
      t.at[3][static_cast<unsigned char>(name[3])] |= bit;
    } else {
      for (std::size_t c = 0; c < 256; ++c)
        if (!is_name_byte(static_cast<char>(c))) t.at[3][c] |= bit;
    }
  }
  return t;
}();
static_assert(REVISION_ID_ELEMENTS.size() < 32);
static_assert(std::ranges::min(REVISION_ID_ELEMENTS, {}, &std::string_view::size).size() >= 3);

// Whether one of the revision element names in maybe stands at text[at],
// followed by the text's end or a byte that ends a name.
[[gnu::noinline]] bool revision_name_among(std::string_view text, std::size_t at, std::uint32_t maybe) {
  const std::size_t n = text.size();
  while (maybe != 0) {
    const std::string_view name = REVISION_ID_ELEMENTS[std::countr_zero(maybe)];
    maybe &= maybe - 1;
    if (n - at < name.size() || text.compare(at, name.size(), name) != 0) continue;
    const std::size_t end = at + name.size();
    if (end == n || !is_name_byte(text[end])) return true;
  }
  return false;
}

// Whether a revision element's name stands at text[at], as above: its
// first four bytes rule out all but a few names, mostly all.
[[gnu::always_inline]] inline bool revision_name_at(std::string_view text, std::size_t at) {
  std::uint32_t maybe = (std::uint32_t{1} << REVISION_ID_ELEMENTS.size()) - 1;
  if (text.size() - at >= 4) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data() + at);
    const auto& t = REVISION_NAME_TABLES.at;
    maybe = t[0][p[0]] & t[1][p[1]] & t[2][p[2]] & t[3][p[3]];
    if (maybe == 0) return false;
  }
  return revision_name_among(text, at, maybe);
}

// Whether the text could hold a revision element: a revision element's
// name right after some "<" or ":", ended by the text's end or a byte that
// is no name's (white space, "/", "=", ">", a byte past ASCII...). Every
// start tag of one has its local name so placed, whatever its prefix; a
// false answer is certain, a true one is settled by parsing. The places
// are found sixteen bytes at a time.
bool may_hold_revision_element(std::string_view text) {
  const std::size_t n = text.size();
  const char* const data = text.data();
  std::size_t i = 0;
#if defined(__SSE2__)
  // Every name begins with a letter from "c" to "t": a place whose next
  // byte is outside that range is passed over with its block.
  static_assert(std::ranges::all_of(REVISION_ID_ELEMENTS, [](std::string_view name) {
    return name[0] >= 'c' && name[0] <= 't';
  }));
  const __m128i lt = _mm_set1_epi8('<'), colon = _mm_set1_epi8(':');
  const __m128i first = _mm_set1_epi8('c'), span = _mm_set1_epi8('t' - 'c');
  for (; n - i >= 17; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const __m128i after = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 1)), first);
    const __m128i starts = _mm_cmpeq_epi8(_mm_min_epu8(after, span), after);
    auto marks = static_cast<std::uint32_t>(_mm_movemask_epi8(
        _mm_and_si128(starts, _mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, colon)))));
    while (marks != 0) {
      const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(marks)) + 1;
      marks &= marks - 1;
      if (revision_name_at(text, at)) return true;
    }
  }
#endif
  for (; i < n; ++i)
    if ((data[i] == '<' || data[i] == ':') && revision_name_at(text, i + 1)) return true;
  return false;
}

// Whether the XML text holds a revision element of the WordprocessingML
// namespace (parsed, so a w:instrText or w:insideH does not count).
bool holds_revision_element(std::string_view text) {
  if (!may_hold_revision_element(text)) return false;
  xmllinq::Dom dom;
  const xmllinq::NodeId doc = xmllinq::parse::parse_xdocument(dom, text);
  const auto root = dom.root(doc);
  if (!root) return false;
  for (const xmllinq::NodeId el : dom.descendants_and_self(*root)) {
    const xmllinq::XName& name = dom.name_ref(el);
    if (name.ns() != namespaces::W::URI) continue;
    for (const std::string_view local : REVISION_ID_ELEMENTS) {
      if (name.local() == local) return true;
    }
  }
  return false;
}

}  // namespace

bool may_hold_element(std::string_view text, std::string_view local) { return may_name_element_in(text, local); }

bool may_hold_unresolved_style_ref(std::string_view text, const std::set<std::string>& ids) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  for (const std::string_view local : {std::string_view("pStyle"), std::string_view("rStyle")}) {
    for (std::size_t at = text.find(local); at != std::string_view::npos; at = text.find(local, at + 1)) {
      if (at == 0 || (text[at - 1] != '<' && text[at - 1] != ':')) continue;
      std::size_t i = at + local.size();
      if (i < text.size() && is_name_byte(text[i])) continue;
      // The attributes up to the tag's end.
      while (true) {
        while (i < text.size() && space(text[i])) ++i;
        if (i >= text.size()) return true;
        if (text[i] == '>' || text[i] == '/') break;
        const std::size_t name_start = i;
        while (i < text.size() && is_name_byte(text[i])) ++i;
        const std::string_view name = text.substr(name_start, i - name_start);
        while (i < text.size() && space(text[i])) ++i;
        if (name.empty() || i >= text.size() || text[i] != '=') return true;
        ++i;
        while (i < text.size() && space(text[i])) ++i;
        if (i >= text.size() || (text[i] != '"' && text[i] != '\'')) return true;
        const std::size_t close = text.find(text[i], i + 1);
        if (close == std::string_view::npos) return true;
        const std::string_view value = text.substr(i + 1, close - i - 1);
        i = close + 1;
        const std::size_t colon = name.rfind(':');
        if ((colon == std::string_view::npos ? name : name.substr(colon + 1)) != "val") continue;
        if (value.find_first_of("&<\t\n\r") != std::string_view::npos) return true;
        if (!value.empty() && (ids.empty() || !ids.contains(std::string(value)))) return true;
      }
    }
  }
  return false;
}

std::optional<std::string_view> part_text_view(const opc::PartFs& package, std::string_view part, std::string& owned) {
  const auto bytes = package.part_bytes(part);
  if (!bytes) return std::nullopt;
  if (opc::xml_pull::valid_utf8(*bytes)) return bytes;
  owned = opc::xml_pull::lossy_utf8(*bytes);
  return std::string_view(owned);
}

std::string main_part_name(const opc::PartFs& package) {
  return package.main_document_part().value_or("word/document.xml");
}

std::optional<std::string> main_part_xml(std::string_view docx) {
  auto package = opc::PartFs::open(docx);
  if (!package) return std::nullopt;
  // The package goes with this call: sound bytes are taken, not copied.
  const auto it = package->part_data.find(opc::part_key(main_part_name(*package)));
  if (it == package->part_data.end() || !opc::xml_pull::valid_utf8(it->second)) return main_part_xml(*package);
  std::string text = std::move(it->second);
  if (!names_strict_namespace(text)) return text;
  return normalize_strict_namespaces(text);
}

std::optional<std::string> main_part_xml(std::string_view docx, std::string_view main_part) {
  namespace pull = opc::xml_pull;
  const auto archive = zip::open(docx);
  if (!archive) return main_part_xml(docx);
  // The entry an open keeps for the part: the last of its key that is
  // neither a folder nor package metadata.
  const std::string key = opc::part_key(main_part);
  const zip::Entry* entry = nullptr;
  for (const zip::Entry& e : archive->entries) {
    const std::string_view name = e.name;
    if (name.ends_with('/') || name.ends_with('\\') || name == "[Content_Types].xml" || name.ends_with(".rels"))
      continue;
    if (name.starts_with('/') ? name == key : std::string_view(key).substr(1) == name) entry = &e;
  }
  if (!entry) return main_part_xml(docx);
  std::string text;
  if (!zip::read(*archive, *entry, std::numeric_limits<std::uint64_t>::max(), text)) return main_part_xml(docx);
  // An open keeps the bytes as they are unless they are UTF-16 or declare
  // another encoding it reads.
  if (opc::as_utf8_xml(text)) return main_part_xml(docx);
  if (!pull::valid_utf8(text)) text = pull::lossy_utf8(text);
  if (!names_strict_namespace(text)) return text;
  return normalize_strict_namespaces(text);
}

std::optional<std::string> main_part_xml(const opc::PartFs& package) {
  auto text = package.part_string(main_part_name(package));
  if (!text) return std::nullopt;
  if (!names_strict_namespace(*text)) return text;
  return normalize_strict_namespaces(*text);
}

bool docx_has_tracked_changes(std::string_view docx) {
  auto package = opc::PartFs::open(docx);
  if (!package) return false;
  return docx_has_tracked_changes(*package);
}

bool docx_has_tracked_changes(const opc::PartFs& package, std::span<const std::string> known_free) {
  for (const std::string& name : package.parts()) {
    if (name.size() <= 3 || !name.ends_with(".xml")) continue;
    if (std::binary_search(known_free.begin(), known_free.end(), name)) continue;
    // The raw bytes answer the quick check: the U+FFFD repair of invalid
    // UTF-8 leaves every ASCII byte, and so every match, where it was.
    const auto bytes = package.part_bytes(name);
    if (!bytes || !may_hold_revision_element(*bytes)) continue;
    const auto text = package.part_string(name);
    if (text && holds_revision_element(*text)) return true;
  }
  return false;
}

std::string normalize_strict_namespaces(std::string_view text) {
  if (!names_strict_namespace(text)) return std::string(text);
  std::string out(text);
  for (const auto& [strict, transitional] : STRICT_PREFIXES) out = replace_all(out, strict, transitional);
  return out;
}

std::optional<xmllinq::NodeId> merged_body(xmllinq::Dom& dom, xmllinq::NodeId document_root) {
  const auto bodies = dom.elements(document_root, namespaces::W::body());
  if (bodies.empty()) return std::nullopt;
  if (bodies.size() == 1) return bodies.front();
  const xmllinq::XName sect_pr = namespaces::W::name("sectPr");
  std::vector<xmllinq::NodeId> collected;
  std::optional<xmllinq::NodeId> last_sect_pr;
  for (const xmllinq::NodeId body : bodies) {
    const auto children = std::vector<xmllinq::NodeId>(dom.children(body).begin(), dom.children(body).end());
    for (const xmllinq::NodeId child : children) {
      dom.remove(child);
      if (dom.is_element(child) && dom.name_is(child, sect_pr)) {
        last_sect_pr = child;
      } else {
        collected.push_back(child);
      }
    }
  }
  for (const xmllinq::NodeId child : collected) dom.add(bodies.front(), child);
  if (last_sect_pr) dom.add(bodies.front(), *last_sect_pr);
  for (std::size_t i = 1; i < bodies.size(); ++i) dom.remove(bodies[i]);
  return bodies.front();
}

bool may_hold_layout_white_space(std::string_view text) {
  // The root element starts at the first "<" that opens neither a
  // declaration, a processing instruction nor a comment or DOCTYPE.
  std::size_t at = 0;
  while ((at = text.find('<', at)) != std::string_view::npos && at + 1 < text.size() &&
         (text[at + 1] == '?' || text[at + 1] == '!'))
    ++at;
  if (at == std::string_view::npos) return false;
  const std::string_view body = text.substr(at);
  return std::ranges::any_of(std::string_view("\n\r\t"), [&](char c) {
    return std::memchr(body.data(), c, body.size()) != nullptr;
  });
}

bool drop_layout_white_space(xmllinq::Dom& dom, xmllinq::NodeId root) {
  using xmllinq::NodeId;
  const auto blank = [](std::string_view t) {
    return std::ranges::all_of(t, [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
  };
  static const xmllinq::XName m_t = namespaces::M::name("t");
  static const xmllinq::XName a_t = xmllinq::XName::get("t", "http://schemas.openxmlformats.org/drawingml/2006/main");
  static const xmllinq::XName space = xmllinq::XName::get("space", xmllinq::XML_NS);
  const auto holds_text = [&](NodeId e) {
    using namespaces::W;
    for (const xmllinq::XName* n : {&W::t(), &W::del_text(), &W::instr_text(), &W::del_instr_text(), &m_t, &a_t})
      if (dom.name_is(e, *n)) return true;
    const auto keep = dom.attribute(e, space);
    return keep && *keep == "preserve";
  };
  bool changed = false;
  std::vector<NodeId> stack{root};
  std::vector<NodeId> drop;
  while (!stack.empty()) {
    const NodeId e = stack.back();
    stack.pop_back();
    bool element_child = false;
    drop.clear();
    for (const NodeId c : dom.children(e)) {
      const auto& d = dom.node(c);
      if (d.is_element()) {
        element_child = true;
        stack.push_back(c);
      } else if (d.is_text()) {
        if (blank(d.text())) drop.push_back(c);
        if (d.text().find('\r') != std::string_view::npos) {
          std::string t(d.text());
          std::string out;
          out.reserve(t.size());
          for (std::size_t i = 0; i < t.size(); ++i) {
            if (t[i] != '\r') {
              out += t[i];
            } else if (i + 1 >= t.size() || t[i + 1] != '\n') {
              out += '\n';
            }
          }
          dom.set_text_value(c, out);
          changed = true;
        }
      }
    }
    if (!element_child || drop.empty() || holds_text(e)) continue;
    for (const NodeId c : drop) dom.remove(c);
    changed = true;
  }
  return changed;
}

namespace {

// What stamp_property_readings reads of a package's styles and numbering
// parts: the default paragraph style, the ids of the other paragraph
// styles called Normal, and the list key of each list id. Reads the
// package alone.
struct PropertyReadings {
  std::optional<std::string> default_style;
  // The ids of paragraph styles called Normal (in any case) that the styles
  // part does not make the default: a w:pStyle naming one gives its own
  // properties, as any other style does.
  std::vector<std::string> own_normals;
  std::map<std::string, std::string, std::less<>> list_keys;
};

PropertyReadings read_property_parts(const opc::PartFs& package) {
  using namespaces::W;
  using xmllinq::NodeId;
  PropertyReadings read;
  auto& [default_style, own_normals, list_keys] = read;
  const std::string main = main_part_name(package);
  const auto on = [](std::optional<std::string_view> v) { return v && (*v == "1" || *v == "true" || *v == "on"); };
  if (const auto name = related_part(package, main, "/styles"))
    if (const auto text = package.part_string(*name)) {
      xmllinq::Dom styles;
      if (const auto root = styles.root(xmllinq::parse::parse_xdocument(styles, *text))) {
        // The style Word takes where none is marked the default: the one
        // of id Normal, else the first named Normal.
        std::optional<std::string> normal_by_id, normal_by_name;
        for (const NodeId style : styles.elements(*root, W::name("style"))) {
          if (styles.attribute(style, W::name("type")).value_or("") != "paragraph") continue;
          const std::string id(styles.attribute(style, W::name("styleId")).value_or(""));
          if (!default_style && on(styles.attribute(style, W::name("default")))) default_style = id;
          if (util::ascii::iequals(id, "normal")) own_normals.push_back(id);
          if (id == "Normal") normal_by_id = id;
          if (const auto name = styles.element(style, W::name("name")); name && !normal_by_name)
            if (util::ascii::iequals(styles.attribute(*name, W::val()).value_or(""), "normal")) normal_by_name = id;
        }
        std::erase_if(own_normals, [&](const std::string& id) { return default_style && id == *default_style; });
        // A reference to it says what its absence says, as in a part that
        // marks it; it still gives inserted paragraphs a Normal of their own.
        if (!default_style) default_style = normal_by_id ? normal_by_id : normal_by_name;
      }
    }
  if (const auto name = related_part(package, main, "/numbering"))
    if (const auto text = package.part_string(*name)) {
      xmllinq::Dom numbering;
      if (const auto root = numbering.root(xmllinq::parse::parse_xdocument(numbering, *text))) {
        const xmllinq::XName abstract_id = W::name("abstractNumId");
        std::map<std::string, std::string, std::less<>> abstracts;
        for (const NodeId a : numbering.elements(*root, W::name("abstractNum"))) {
          const NodeId copy = numbering.clone_subtree(a);
          drop_layout_white_space(numbering, copy);
          numbering.set_attribute_value(copy, abstract_id, std::nullopt);
          for (const NodeId c : numbering.elements(copy))
            if (numbering.name_is(c, W::name("nsid")) || numbering.name_is(c, W::name("tmpl"))) numbering.remove(c);
          abstracts.emplace(std::string(numbering.attribute(a, abstract_id).value_or("")),
                            util::sha1::sha1_hex_bytes(xmllinq::serialize::serialize_element(numbering, copy)));
        }
        for (const NodeId num : numbering.elements(*root, W::name("num"))) {
          if (numbering.element(num, W::name("lvlOverride"))) continue;
          const auto ref = numbering.element(num, abstract_id);
          const auto id = numbering.attribute(num, W::name("numId"));
          if (!ref || !id) continue;
          if (const auto it = abstracts.find(numbering.attribute(*ref, W::val()).value_or("")); it != abstracts.end())
            list_keys.emplace(std::string(*id), it->second);
        }
      }
    }
  return read;
}

// Stamps the stories by what their package's parts read.
void stamp_property_readings_read(xmllinq::Dom& dom, std::span<const xmllinq::NodeId> stories,
                                  const PropertyReadings& read) {
  using namespaces::W;
  using xmllinq::NodeId;
  const auto& [default_style, own_normals, list_keys] = read;
  if (!default_style && list_keys.empty() && own_normals.empty()) return;
  const xmllinq::XName num_id = W::name("numId");
  const xmllinq::XName p_style = W::name("pStyle");
  const xmllinq::XName list_key = namespaces::PT::name("ListKey");
  const xmllinq::XName default_mark = namespaces::PT::name("DefaultStyle");
  const xmllinq::XName own_mark = namespaces::PT::name("OwnNormalStyle");
  for (const NodeId story : stories) {
    if (!list_keys.empty())
      for (const NodeId n : dom.descendants(story, num_id))
        if (const auto it = list_keys.find(dom.attribute(n, W::val()).value_or("")); it != list_keys.end())
          dom.set_attribute_value(n, list_key, it->second);
    if (default_style || !own_normals.empty())
      for (const NodeId s : dom.descendants(story, p_style)) {
        const auto val = dom.attribute(s, W::val()).value_or("");
        if (default_style && val == *default_style) dom.set_attribute_value(s, default_mark, "1");
        if (std::find(own_normals.begin(), own_normals.end(), val) != own_normals.end())
          dom.set_attribute_value(s, own_mark, "1");
      }
  }
}

}  // namespace

void stamp_property_readings(xmllinq::Dom& dom, std::span<const xmllinq::NodeId> stories,
                             const opc::PartFs& package) {
  stamp_property_readings_read(dom, stories, read_property_parts(package));
}

void stamp_property_readings_of_both(xmllinq::Dom& dom, std::span<const xmllinq::NodeId> stories_a,
                                     const opc::PartFs& original, std::span<const xmllinq::NodeId> stories_b,
                                     const opc::PartFs& modified, bool at_once) {
  PropertyReadings read_a, read_b;
  util::parallel::both_if(at_once, [&] { read_a = read_property_parts(original); },
                          [&] { read_b = read_property_parts(modified); });
  stamp_property_readings_read(dom, stories_a, read_a);
  stamp_property_readings_read(dom, stories_b, read_b);
}

std::optional<xmllinq::NodeId> parse_part_root(xmllinq::Dom& dom, const opc::PartFs& package, std::string_view part) {
  const auto text = package.part_string(part);
  if (!text) return std::nullopt;
  const xmllinq::NodeId doc = xmllinq::parse::parse_xdocument(dom, *text);
  return dom.root(doc);
}

bool same_parts(const opc::PartFs& a, const opc::PartFs& b) {
  const auto same_rels = [](const opc::PartRels& x, const opc::PartRels& y) { return x.rels == y.rels; };
  if (a.default_types != b.default_types || a.override_types != b.override_types ||
      !same_rels(a.package_rels, b.package_rels) || a.part_rels.size() != b.part_rels.size() ||
      a.part_data.size() != b.part_data.size()) {
    return false;
  }
  for (auto x = a.part_rels.begin(), y = b.part_rels.begin(); x != a.part_rels.end(); ++x, ++y) {
    if (x->first != y->first || !same_rels(x->second, y->second)) return false;
  }
  // Parts whose bytes differ are read as XML, the smallest first: a real
  // edit shows in the least text read.
  std::vector<std::pair<std::string_view, std::string_view>> differing;
  for (auto x = a.part_data.begin(), y = b.part_data.begin(); x != a.part_data.end(); ++x, ++y) {
    if (x->first != y->first) return false;
    if (x->second == y->second) continue;
    const std::string_view name = x->first;
    const auto type = a.content_type_for(name);
    const bool xml = name.ends_with(".xml") || name.ends_with(".vml") || (type && type->ends_with("xml"));
    if (!xml) return false;
    differing.emplace_back(x->second, y->second);
  }
  std::sort(differing.begin(), differing.end(),
            [](const auto& l, const auto& r) { return l.first.size() < r.first.size(); });
  for (const auto& [x, y] : differing) {
    if (!opc::xml_pull::same_xml(x, y)) return false;
  }
  return true;
}

}  // namespace document_comparer
