// debug: the package, the findings store and the shared helpers.
#include "debug/package.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

#include "util/utf8.h"
#include "xmllinq/parse.h"
#include "zip/reader.h"

namespace debug {

// Turns raw ZIP bytes into parsed XML parts and supplies the helpers the checks are written with.
// Package::open copies out the entries or fails as a whole; xml_parts then decodes and parses the
// XML ones, so a damaged part becomes a finding instead of an error. Each ParsedPart owns its
// tree, and a node id has meaning only together with that tree. path and state climb from a node
// through its ancestors and rely on local for the names. Findings is the shared store, passed by
// reference and only appended to here.
void Findings::add(std::string_view code, std::string_view part, std::string text) {
  auto it = by_code.find(code);
  // Only a code seen for the first time costs a key string; the lookup above compares the view
  // directly through std::less<>.
  if (it == by_code.end()) it = by_code.emplace(std::string(code), std::vector<std::pair<std::string, std::string>>{}).first;
  it->second.emplace_back(std::string(part), std::move(text));
}

// Uses find, so asking for an absent code leaves no empty list behind.
std::size_t Findings::count(std::string_view code) const {
  const auto it = by_code.find(code);
  return it == by_code.end() ? 0 : it->second.size();
}

namespace {

// Entry buffers start at the declared size, but a header cannot make us
// reserve more than this before any data arrives.
constexpr std::uint64_t RESERVE_CAP = 64ull << 20;

// U8_NEXT works with an int32 index, so longer input is refused up front: n is clamped to
// 2147483647 and then differs from the real size. Empty input is valid.
bool valid_utf8(std::string_view s) {
  std::int32_t i = 0;
  const auto n = static_cast<std::int32_t>(std::min<std::size_t>(s.size(), std::numeric_limits<std::int32_t>::max()));
  if (static_cast<std::size_t>(n) != s.size()) return false;
  while (i < n) {
    UChar32 c;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(s.data()), i, n, c);
    if (c < 0) return false;
  }
  return true;
}

// Case-sensitive: "word/A.XML" does not count as XML and gives neither a part nor a finding.
bool is_xml_name(std::string_view name) {
  return (name.size() >= 4 && name.ends_with(".xml")) || (name.size() > 4 && name.ends_with(".rels"));
}

}  // namespace

std::optional<std::string> decode_xml(std::string_view bytes) {
  // The UTF-16 marks are tested before the UTF-8 check because FE and FF cannot occur in valid
  // UTF-8; marked UTF-16 would otherwise be undecodable.
  if (bytes.size() >= 2 && static_cast<std::uint8_t>(bytes[0]) == 0xFE && static_cast<std::uint8_t>(bytes[1]) == 0xFF)
    return util::utf8::from_utf16(bytes.substr(2), true);
  if (bytes.size() >= 2 && static_cast<std::uint8_t>(bytes[0]) == 0xFF && static_cast<std::uint8_t>(bytes[1]) == 0xFE)
    return util::utf8::from_utf16(bytes.substr(2), false);
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  if (!valid_utf8(bytes)) return std::nullopt;
  return std::string(bytes);
}

std::expected<Package, std::string> Package::open(std::string_view bytes) {
  auto archive = zip::open(bytes);
  if (!archive) return std::unexpected("not a zip: " + archive.error().message);
  Package package;
  package.entries.reserve(archive->entries.size());
  for (std::size_t i = 0; i < archive->entries.size(); ++i) {
    const zip::Entry& e = archive->entries[i];
    // Encryption, method (0 stored, 8 deflate) and location are settled before any data is read.
    // These errors carry the entry's index, the ones after reading its name.
    if (e.encrypted()) return std::unexpected("zip entry " + std::to_string(i) + ": entry is encrypted");
    if (e.method != 0 && e.method != 8)
      return std::unexpected("zip entry " + std::to_string(i) + ": unsupported compression method " + std::to_string(e.method));
    if (auto span = zip::locate(*archive, e); !span)
      return std::unexpected("zip entry " + std::to_string(i) + ": " + span.error().message);
    Entry entry;
    entry.name = e.name;
    entry.data.reserve(static_cast<std::size_t>(std::min(e.uncompressed_size, RESERVE_CAP)));
    // One byte past the declared size tells an entry that lies about it.
    const std::uint64_t cap = e.uncompressed_size == std::numeric_limits<std::uint64_t>::max()
                                  ? e.uncompressed_size
                                  : e.uncompressed_size + 1;
    auto got = zip::read(*archive, e, cap, entry.data);
    if (!got) return std::unexpected(entry.name + ": " + got.error().message);
    // A declared size of 100 gives a cap of 101, so a count of 101 exposes a longer entry and 60 a
    // shorter one.
    if (*got != e.uncompressed_size)
      return std::unexpected(entry.name + ": data size does not match the declared size");
    package.entries.push_back(std::move(entry));
  }
  return package;
}

std::vector<ParsedPart> Package::xml_parts(const std::vector<Entry>& entries,
                                           const std::optional<std::string>& part_filter, Findings& findings) {
  std::vector<ParsedPart> parts;
  for (const Entry& e : entries) {
    if (!is_xml_name(e.name)) continue;
    if (part_filter && e.name.find(*part_filter) == std::string::npos) continue;
    const auto text = decode_xml(e.data);
    if (!text) {
      findings.add("xml-undecodable", e.name, "");
      continue;
    }
    ParsedPart part{e.name, Dom(), NodeId{}};
    std::optional<NodeId> root;
    try {
      const NodeId doc = xmllinq::parse::parse_xdocument(part.dom, *text);
      // Comments or processing instructions may precede the root element, so the first element
      // child is taken, not the first child.
      for (const NodeId c : part.dom.children(doc))
        if (part.dom.is_element(c)) {
          root = c;
          break;
        }
    } catch (const std::bad_alloc&) {
      // Running out of memory says nothing about the part, so it is passed on instead of becoming
      // a finding.
      throw;
    } catch (...) {
      root.reset();
    }
    if (!root) {
      findings.add("xml-unparsable", e.name, "");
      continue;
    }
    part.root = *root;
    parts.push_back(std::move(part));
  }
  return parts;
}

std::string_view local(const Dom& dom, NodeId node) {
  if (!dom.is_element(node)) return {};
  return dom.name_ref(node).local();
}

std::string_view attr(const Dom& dom, NodeId node, std::string_view name) {
  for (const auto& a : dom.attrs(node))
    if (a.name().local() == name) return a.value();
  return {};
}

std::string path(const Dom& dom, NodeId node) {
  // Filled from the inside out, so near[0] is the closest ancestor and the loop below reads
  // backwards. For g under a/b/c/d/e/f it holds f, e, d, c, b, and the result is "b/c/d/e/f/g".
  std::array<std::string_view, 5> near{};
  std::size_t n = 0;
  for (auto p = dom.parent(node); p && n < near.size(); p = dom.parent(*p))
    if (dom.is_element(*p)) near[n++] = local(dom, *p);
  std::string out;
  for (std::size_t i = n; i-- > 0;) {
    out += near[i];
    out += '/';
  }
  out += local(dom, node);
  return out;
}

bool is_story(std::string_view l) {
  return l == "body" || l == "hdr" || l == "ftr" || l == "footnote" || l == "endnote" || l == "comment" ||
         l == "txbxContent";
}

char state(const Dom& dom, NodeId node) {
  // The innermost marker wins: a run in a del inside an ins gives 'D'. The node itself is not
  // looked at. Stopping at a story keeps text box content from inheriting the deletion of its
  // anchor.
  for (auto p = dom.parent(node); p; p = dom.parent(*p)) {
    if (!dom.is_element(*p)) continue;
    const std::string_view l = local(dom, *p);
    if (l == "del" || l == "moveFrom") return 'D';
    if (l == "ins" || l == "moveTo") return 'I';
    if (is_story(l)) return '-';
  }
  return '-';
}

std::string clip(std::string_view text, std::size_t max) {
  std::string collapsed;
  collapsed.reserve(text.size());
  bool pending_space = false;
  std::size_t chars = 0;
  // Recorded when a character arrives with max already counted, so it is set whenever chars ends
  // above max. For "ab cd" and max 2 the pending blank sets it to 2, and the result is "ab…".
  std::size_t cut = std::string::npos;  // byte length after max characters
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto n = static_cast<std::int64_t>(text.size());
  std::int64_t i = 0;
  while (i < n) {
    const std::int64_t start = i;
    UChar32 c;
    if (n - i > std::numeric_limits<std::int32_t>::max()) {
      c = s[i++];
    } else {
      std::int32_t j = 0;
      // Four bytes hold any UTF-8 character, and the small window keeps the index within int32.
      const auto len = static_cast<std::int32_t>(std::min<std::int64_t>(n - i, 4));
      U8_NEXT(s + i, j, len, c);
      i += j;
    }
    if (c >= 0 && u_isUWhiteSpace(c)) {
      // White space is only remembered here; the blank is written once another character follows,
      // so leading and trailing white space vanish and are not counted.
      pending_space = !collapsed.empty();
      continue;
    }
    if (pending_space) {
      if (chars == max) cut = collapsed.size();
      collapsed += ' ';
      ++chars;
      pending_space = false;
    }
    if (chars == max && cut == std::string::npos) cut = collapsed.size();
    collapsed.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    ++chars;
  }
  if (chars <= max) return collapsed;
  collapsed.resize(cut);
  collapsed += "\xE2\x80\xA6";
  return collapsed;
}

}  // namespace debug
