// comparer preprocess, shared helpers: the relationship resolvers, the text
// transforms the hashes read, the attribute and pre-deletion tests, the rows
// and cells of a table seen through content controls, and the removal of
// annotation markup.
#include "comparer/input/preprocess.h"

#include <cstdint>
#include <cstring>
#include <map>

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include "comparer/input/preprocess_internal.h"
#include "namespaces.h"
#include "util/sha1.h"
#include "xmllinq/parse.h"
#include "xmllinq/serialize.h"

namespace comparer::preprocess {

using namespace detail;

namespace {

// Decodes one UTF-8 scalar at s[i]; ill-formed bytes give U+FFFD and one byte.
char32_t decode_at(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  std::size_t len = 0;
  char32_t cp = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) len = 2, cp = b0 & 0x1F;
  else if (b0 >= 0xE0 && b0 <= 0xEF) len = 3, cp = b0 & 0x0F;
  else if (b0 >= 0xF0 && b0 <= 0xF4) len = 4, cp = b0 & 0x07;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  i += len;
  return cp;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string upper_full(std::string_view text) {
  bool ascii = true;
  for (unsigned char c : text)
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  if (ascii) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
  }
  UErrorCode err = U_ZERO_ERROR;
  int32_t len16 = 0;
  if (text.size() > static_cast<std::size_t>(INT32_MAX / 4)) return std::string(text);
  std::u16string src(text.size() + 1, u'\0');
  u_strFromUTF8WithSub(src.data(), static_cast<int32_t>(src.size()), &len16, text.data(),
                       static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &err);
  if (U_FAILURE(err)) return std::string(text);
  std::u16string dst(static_cast<std::size_t>(len16) * 3 + 8, u'\0');
  err = U_ZERO_ERROR;
  int32_t up = u_strToUpper(dst.data(), static_cast<int32_t>(dst.size()), src.data(), len16, "",
                            &err);
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    dst.assign(static_cast<std::size_t>(up) + 1, u'\0');
    err = U_ZERO_ERROR;
    up = u_strToUpper(dst.data(), static_cast<int32_t>(dst.size()), src.data(), len16, "", &err);
  }
  if (U_FAILURE(err)) return std::string(text);
  std::string out(static_cast<std::size_t>(up) * 3 + 4, '\0');
  int32_t len8 = 0;
  err = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &len8, dst.data(), up, &err);
  if (U_FAILURE(err)) return std::string(text);
  out.resize(static_cast<std::size_t>(len8));
  return out;
}

}  // namespace

namespace detail {

// ---- Row and cell lists, seen through content controls ----

// The w:tr rows of a table, including rows wrapped in content controls
// (w:sdt / w:sdtContent, at any depth), in document order.
std::vector<NodeId> rows_of(const Dom& dom, NodeId tbl, const XName& want) {
  const auto& n = names();
  std::vector<NodeId> out;
  std::vector<std::pair<NodeId, std::size_t>> stack{{tbl, 0}};
  while (!stack.empty()) {
    auto& [node, next] = stack.back();
    const auto kids = dom.children(node);
    if (next >= kids.size()) {
      stack.pop_back();
      continue;
    }
    const NodeId c = kids[next++];
    if (!dom.is_element(c)) continue;
    if (dom.name_is(c, want)) {
      out.push_back(c);
    } else if (dom.name_is(c, n.sdt)) {
      if (auto content = dom.element(c, n.sdt_content)) stack.push_back({*content, 0});
    }
  }
  return out;
}

}  // namespace detail

// ---- Shared helpers ----

std::optional<std::string> null_rel_resolver(std::string_view) { return "NULL Relationship"; }

RelResolver digest_rel_resolver(std::vector<std::pair<std::string, std::string>> id_to_text) {
  auto map = std::make_shared<std::map<std::string, std::string, std::less<>>>();
  for (auto& [id, text] : id_to_text) map->emplace(std::move(id), std::move(text));
  return [map](std::string_view id) -> std::optional<std::string> {
    auto it = map->find(id);
    if (it == map->end()) return "NULL Relationship";
    return it->second;
  };
}

namespace {

// The parts a diagram is drawn from: its data, layout, style and colours.
bool diagram_part(std::string_view rel_type) {
  return rel_type.ends_with("/diagramData") || rel_type.ends_with("/diagramLayout") ||
         rel_type.ends_with("/diagramQuickStyle") || rel_type.ends_with("/diagramColors");
}

// The digest of a part a diagram is drawn from (or of a chart), read as
// XML: a program that saves the document again writes the same parts with
// another declaration and other namespace declarations, and numbers the
// relationships of the part holding the diagram afresh, among them the one
// by which the data names the drawing laid out from it; that id is left out
// (the drawing is the layout's rendering of the data, compared already).
// Nothing when the part holds no one element.
std::optional<std::string> diagram_part_digest(std::string_view bytes) {
  constexpr std::string_view DSP = "http://schemas.microsoft.com/office/drawing/2008/diagram";
  xmllinq::Dom dom;
  const xmllinq::NodeId doc = xmllinq::parse::parse_xdocument(dom, bytes);
  const auto root = dom.elements(doc);
  if (root.size() != 1) return std::nullopt;
  const xmllinq::XName rel_id = xmllinq::XName::get("relId", "");
  for (const xmllinq::NodeId e : dom.descendants(root[0], xmllinq::XName::get("dataModelExt", DSP)))
    dom.set_attribute_value(e, rel_id, std::nullopt);
  return xmllinq::serialize::serialize_element_sha1_hex(dom, root[0]);
}

}  // namespace

RelResolver package_rel_resolver(const opc::PartFs& package, std::string_view part_name) {
  std::vector<std::pair<std::string, std::string>> ids;
  if (const auto* rels = package.read_rels_for(part_name)) {
    for (const auto& rel : rels->rels) {
      if (rel.external()) {
        ids.emplace_back(rel.id, "external:" + rel.target);
        continue;
      }
      const std::string target = opc::resolve_rel_target(part_name, rel.target);
      const auto bytes = package.part_bytes(target);
      if (bytes && diagram_part(rel.rel_type))
        if (const auto digest = diagram_part_digest(*bytes)) {
          ids.emplace_back(rel.id, "diagram:" + *digest);
          continue;
        }
      // A chart is read as XML too: the redline writes the parts it
      // finishes in its own form, and a chart read again from a redline is
      // the same chart.
      if (bytes && rel.rel_type.ends_with("/chart"))
        if (const auto digest = diagram_part_digest(*bytes)) {
          ids.emplace_back(rel.id, "chart:" + *digest);
          continue;
        }
      ids.emplace_back(rel.id, bytes ? "part:" + util::sha1::sha1_hex_bytes(*bytes)
                                     : std::string("part:missing"));
    }
  }
  return digest_rel_resolver(std::move(ids));
}

namespace {

// Appends text with every U+0020 written as U+00A0, in place past what out
// holds. Each space takes one byte more, so the text takes at most twice
// its length; eight more bytes of room take the whole-word stores.
void append_conflated(std::string& out, std::string_view text) {
  const std::size_t n = text.size();
  const char* const p = text.data();
  const std::size_t at = out.size();
  std::size_t o = 0;
  out.resize_and_overwrite(at + 2 * n + 8, [&](char* data, std::size_t) {
    char* const base = data + at;
    std::size_t i = 0;
    // A word is stored whole; past a space in it, the next word is read from
    // the byte after the space.
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      std::memcpy(base + o, &w, 8);
      const std::uint64_t spaces = bytes_equal(w, ' ');
      if (!spaces) {
        o += 8;
        i += 8;
        continue;
      }
      const auto k = static_cast<std::size_t>(std::countr_zero(spaces)) / 8;
      o += k;
      base[o++] = '\xC2';
      base[o++] = '\xA0';
      i += k + 1;
    }
    for (; i < n; ++i) {
      if (p[i] == ' ') {
        base[o++] = '\xC2';
        base[o++] = '\xA0';
      } else {
        base[o++] = p[i];
      }
    }
    return at + o;
  });
}

}  // namespace

namespace detail {

// Appends what apply_text_transform gives, without a copy of its own when
// the text is not upper-cased.
void append_text_transform(std::string& out, std::string_view text, bool case_insensitive,
                           bool conflate_spaces) {
  if (case_insensitive) {
    const std::string upper = upper_full(text);
    if (conflate_spaces)
      append_conflated(out, upper);
    else
      out += upper;
    return;
  }
  if (conflate_spaces)
    append_conflated(out, text);
  else
    out += text;
}

}  // namespace detail

std::string apply_text_transform(std::string_view text, bool case_insensitive,
                                 bool conflate_spaces) {
  if (!case_insensitive && !conflate_spaces) return std::string(text);
  std::string out;
  append_text_transform(out, text, case_insensitive, conflate_spaces);
  return out;
}

namespace detail {

// Appends what whitespace_invariant_for_hash gives.
void append_whitespace_invariant(std::string& out, std::string_view text) {
  const std::size_t n = text.size();
  const char* const p = text.data();
  const std::size_t at = out.size();
  // Bytes are written at o, never past where they are read from; eight
  // more bytes of room take the whole-word stores of the last word.
  out.resize(at + n + 8);
  char* const base = out.data() + at;
  std::size_t o = 0;
  std::size_t i = 0;
  while (i < n) {
    if (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      if (!(w & SW_HIGH)) {
        // An ASCII word: its white space is the spaces and U+0009-000D.
        const std::uint64_t controls = (w + SW_ONES * 0x77) & ~(w + SW_ONES * 0x72) & SW_HIGH;
        std::uint64_t drop = controls | bytes_equal(w, 0x20);
        // What is left of the word is stored whole at each dropped byte:
        // the bytes before it stay, and the next store, of the bytes past
        // it, writes over the rest.
        std::size_t left = 8;
        while (drop) {
          const auto k = static_cast<std::size_t>(std::countr_zero(drop)) / 8;
          std::memcpy(base + o, &w, 8);
          o += k;
          left -= k + 1;
          if (k == 7) {
            w = 0;
            drop = 0;
          } else {
            w >>= 8 * (k + 1);
            drop >>= 8 * (k + 1);
          }
        }
        std::memcpy(base + o, &w, 8);
        o += left;
        i += 8;
        continue;
      }
    }
    const auto b = static_cast<unsigned char>(p[i]);
    if (b < 0x80) {
      base[o] = static_cast<char>(b);
      o += !(b == 0x20 || (b >= 0x09 && b <= 0x0D));
      ++i;
      continue;
    }
    const std::size_t start = i;
    const char32_t c = decode_at(text, i);
    if (!is_white_space(c)) {
      std::memcpy(base + o, p + start, i - start);
      o += i - start;
    }
  }
  out.resize(at + o);
}

}  // namespace detail

std::string whitespace_invariant_for_hash(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_whitespace_invariant(out, text);
  return out;
}

bool is_rsid_attr(const XName& a) {
  if (a.ns() != W_URI) return false;
  const auto l = a.local();
  return l == "rsid" || l == "rsidP" || l == "rsidR" || l == "rsidTr" || l == "rsidDel" ||
         l == "rsidRPr" || l == "rsidSect" || l == "rsidRDefault";
}

bool is_pt(const XName& a) { return a.ns() == namespaces::PT::URI; }

bool element_or_desc_has_predelete_orig(const Dom& dom, NodeId element) {
  const auto& data = dom.node(element);
  if (!data.is_element()) return false;
  const XName& wanted = names().pre_delete;
  // A Dom that never took the mark's name holds it on no element: the
  // block is not walked.
  if (dom.find_name(wanted) == nullptr) return false;
  // Names of another length are passed over without comparing their texts.
  const std::size_t length = wanted.local().size();
  const auto marked = [&](const xmllinq::NodeData& d) {
    for (const auto& a : d.attributes()) {
      if (a.name().local().size() == length && a.name().eq(wanted)) return a.value() == "orig";
    }
    return false;
  };
  if (marked(data)) return true;
  std::vector<std::span<const NodeId>> stack{data.children()};
  while (!stack.empty()) {
    std::span<const NodeId>& rest = stack.back();
    if (rest.empty()) {
      stack.pop_back();
      continue;
    }
    const auto& d = dom.node(rest.front());
    rest = rest.subspan(1);
    if (!d.is_element()) continue;
    if (marked(d)) return true;
    if (!d.children().empty()) stack.push_back(d.children());
  }
  return false;
}

std::vector<NodeId> element_children_named(const Dom& dom, NodeId node, const XName& name) {
  return dom.elements(node, name);
}

std::vector<NodeId> children_named_through_controls(const Dom& dom, NodeId node, const XName& name) {
  return detail::rows_of(dom, node, name);
}

// ---- Annotation removal ----

void remove_existing_vovevizeda_markup(Dom& dom, NodeId root) {
  const auto& n = names();
  std::vector<NodeId> elements;
  if (dom.is_element(root)) elements.push_back(root);
  const auto below = dom.descendants(root);
  elements.insert(elements.end(), below.begin(), below.end());
  for (NodeId e : elements) {
    std::vector<XName> doomed;
    for (const auto& a : dom.attrs(e))
      if (is_pt(a.name()) && !(a.name() == n.unid)) doomed.push_back(a.name());
    for (const auto& d : doomed) dom.set_attribute_value(e, d, std::nullopt);
  }
}

}  // namespace comparer::preprocess
