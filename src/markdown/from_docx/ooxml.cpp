/*
 * Reads a DOCX archive held in memory and turns its parts into owned element trees and
 * relationship tables. Package::open indexes the entries, read inflates one part under the size
 * limits, xml passes those bytes to parse, and rels goes through xml to load the relationships of
 * a source part. The element queries return pointers and views into the tree, so the tree must
 * stay alive and unchanged while they are in use. Reads share the inflated counter, so each one
 * leaves less of the total budget for the next. parse reports bare reasons, and xml wraps them
 * into a ConvertError.
 */
#include "markdown/from_docx/ooxml.h"

#include <algorithm>
#include <set>

#include "admission/admit.h"
#include "markdown/from_docx/text.h"
#include "opc/xml_pull.h"
#include "util/ascii.h"

namespace markdown::from_docx::ooxml {
namespace {

using text::local_name;

// Archive entries are looked up without a leading slash, so "/word/a.xml" and "word/a.xml" become
// the same name. The result is a view into the argument.
std::string_view drop_slashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  return s;
}

// Text of a part: UTF-16 after its byte-order mark, UTF-8 otherwise (a UTF-8
// mark skipped), invalid sequences replaced.
std::string decode_part(std::string_view bytes) {
  // Plain char may be signed, in which case a raw 0xFF byte would compare as -1 and the byte-order
  // marks would never match.
  const auto u = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const bool le = bytes.size() >= 2 && u(0) == 0xFF && u(1) == 0xFE;
  const bool be = bytes.size() >= 2 && u(0) == 0xFE && u(1) == 0xFF;
  if (le || be) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 2;
    const auto unit = [&](std::size_t at) -> char16_t {
      return le ? static_cast<char16_t>(u(at) | (u(at + 1) << 8)) : static_cast<char16_t>((u(at) << 8) | u(at + 1));
    };
    // Each unit needs two bytes, so a single byte left at the end is dropped without a replacement
    // character.
    while (i + 1 < bytes.size()) {
      const char16_t w = unit(i);
      i += 2;
      // A high surrogate is joined with the low one behind it: D83D DE00 gives 0x10000 + (0x3D <<
      // 10) + 0x200 = 0x1F600. If the next unit is not a low surrogate, i stays in front of it, so
      // that unit is decoded by itself on the next pass and only the high one becomes U+FFFD.
      if (w >= 0xD800 && w <= 0xDBFF) {
        if (i + 1 < bytes.size()) {
          const char16_t lo = unit(i);
          if (lo >= 0xDC00 && lo <= 0xDFFF) {
            i += 2;
            text::append_utf8(out, 0x10000 + ((static_cast<char32_t>(w) - 0xD800) << 10) + (lo - 0xDC00));
            continue;
          }
        }
        text::append_utf8(out, 0xFFFD);
      } else if (w >= 0xDC00 && w <= 0xDFFF) {
        text::append_utf8(out, 0xFFFD);
      } else {
        text::append_utf8(out, w);
      }
    }
    return out;
  }
  if (bytes.size() >= 3 && u(0) == 0xEF && u(1) == 0xBB && u(2) == 0xBF) bytes.remove_prefix(3);
  if (opc::xml_pull::valid_utf8(bytes)) return std::string(bytes);
  return opc::xml_pull::lossy_utf8(bytes);
}

// CR LF and a lone CR become LF.
std::string normalise_lines(std::string_view s) {
  if (s.find('\r') == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') {
      out.push_back('\n');
      // Skipping the LF makes a CR LF pair count once, so "a\r\nb" yields one line end and
      // "\r\r\n" yields two.
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Takes the text between "&" and ";": "#65" and "#x41" both give 65. Only a lowercase x selects
// hexadecimal. An empty result tells decode_text to leave the reference as written.
std::optional<char32_t> char_reference(std::string_view name) {
  if (name.size() < 2 || name[0] != '#') return std::nullopt;
  std::string_view digits = name.substr(1);
  int base = 10;
  if (digits[0] == 'x') {
    base = 16;
    digits.remove_prefix(1);
  }
  // Eight digits at most keep v within 32 bits, since the largest hexadecimal value is then
  // 0xFFFFFFFF. Leading zeros count too, so "#000000065" with its nine digits is rejected.
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  char32_t v = 0;
  for (const char c : digits) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0) return std::nullopt;
    v = v * static_cast<char32_t>(base) + static_cast<char32_t>(d);
  }
  // Zero, surrogates and values above 0x10FFFF are refused here, so they never reach append_utf8.
  if (v == 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return std::nullopt;
  return v;
}

// Character data with the known references replaced; every other reference
// is kept as written.
std::string decode_text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t at = 0;
  while (at < s.size()) {
    const std::size_t amp = s.find('&', at);
    if (amp == std::string_view::npos) {
      out.append(s.substr(at));
      break;
    }
    out.append(s.substr(at, amp - at));
    // The nearest ";" may lie far behind and belong to ordinary text. The name between then
    // matches nothing, and the "&" is kept as a literal character.
    const std::size_t semi = s.find(';', amp + 1);
    if (semi != std::string_view::npos) {
      const std::string_view name = s.substr(amp + 1, semi - amp - 1);
      const char* named = name == "lt" ? "<" : name == "gt" ? ">" : name == "amp" ? "&"
                        : name == "quot" ? "\"" : name == "apos" ? "'" : nullptr;
      if (named) {
        out.append(named);
        at = semi + 1;
        continue;
      }
      if (auto cp = char_reference(name)) {
        text::append_utf8(out, *cp);
        at = semi + 1;
        continue;
      }
    }
    out.push_back('&');
    // Only the "&" is consumed, so a reference starting right behind it is still found: "&&lt;"
    // gives "&<". Replaced text is not scanned again, so "&amp;lt;" gives "&lt;".
    at = amp + 1;
  }
  return out;
}

// A match is not searched any further, so a table nested inside a matched table is not reported.
// The caller has to search the hit itself to reach it.
void find_all_in(const Element& e, std::string_view name, std::vector<const Element*>& out) {
  for (const Node& n : e.children) {
    if (n.is_text) continue;
    if (n.element.is(name)) out.push_back(&n.element);
    else find_all_in(n.element, name, out);
  }
}

}  // namespace

ConvertError invalid(std::string message) { return ConvertError{std::move(message), false}; }

// ---- Element queries --------------------------------------------------------

std::string_view Element::local() const { return local_name(name); }

std::vector<const Element*> Element::elements() const {
  std::vector<const Element*> out;
  for (const Node& n : children)
    if (!n.is_text) out.push_back(&n.element);
  return out;
}

std::vector<const Element*> Element::children_named(std::string_view n) const {
  std::vector<const Element*> out;
  for (const Node& c : children)
    if (!c.is_text && c.element.is(n)) out.push_back(&c.element);
  return out;
}

const Element* Element::child(std::string_view n) const {
  for (const Node& c : children)
    if (!c.is_text && c.element.is(n)) return &c.element;
  return nullptr;
}

// The search goes depth first, so a match deep inside the first child wins over a direct second
// child. Use child() when only direct children may count.
const Element* Element::find(std::string_view n) const {
  if (is(n)) return this;
  for (const Node& c : children) {
    if (c.is_text) continue;
    if (const Element* hit = c.element.find(n)) return hit;
  }
  return nullptr;
}

void Element::find_all(std::string_view n, std::vector<const Element*>& out) const { find_all_in(*this, n, out); }

// Prefixes are ignored and the first match wins. The view borrows the stored value, so it must not
// outlive the element.
std::optional<std::string_view> Element::attr(std::string_view n) const {
  for (const auto& [k, v] : attrs)
    if (local_name(k) == n) return std::string_view(v);
  return std::nullopt;
}

// Tells apart attributes that share a local name: with id="5" r:id="rId2", attr("id") gives "5"
// while this gives "rId2". It accepts whatever prefix is there.
std::optional<std::string_view> Element::rel_attr(std::string_view n) const {
  for (const auto& [k, v] : attrs)
    if (k.find(':') != std::string::npos && local_name(k) == n) return std::string_view(v);
  return std::nullopt;
}

// Absence is kept apart from "off" so that a caller can tell an unset property from one switched
// off. A child without val means on, and so does every value but the four listed, compared
// case-sensitively.
std::optional<bool> Element::toggle(std::string_view n) const {
  const Element* c = child(n);
  if (!c) return std::nullopt;
  const auto v = c->attr("val");
  if (!v) return true;
  return !(*v == "0" || *v == "off" || *v == "none" || *v == "false");
}

std::string Element::text() const {
  std::string out;
  collect_text(out);
  return out;
}

// Pieces are joined without separators, so the texts of neighbouring paragraphs run together.
void Element::collect_text(std::string& out) const {
  for (const Node& c : children) {
    if (c.is_text) out.append(c.text);
    else c.element.collect_text(out);
  }
}

// ---- Parsing ----------------------------------------------------------------

std::expected<Element, std::string> element_from(std::string_view name, opc::xml_pull::Attributes walk) {
  Element e;
  e.name = std::string(name);
  while (true) {
    auto next = walk.next();
    if (!next) return std::unexpected(next.error());
    if (!*next) break;
    const opc::xml_pull::RawAttr& a = **next;
    // Names are compared as written, prefix included, so w:id and r:id may stand side by side
    // while a second w:id is an error.
    for (const auto& [k, v] : e.attrs)
      if (k == a.name) return std::unexpected("duplicate attribute `" + std::string(a.name) + "`");
    // A value that cannot be normalised is kept raw instead of failing the whole part.
    auto value = opc::xml_pull::normalize_attribute(a.value);
    e.attrs.emplace_back(std::string(a.name), value ? std::move(*value) : std::string(a.value));
  }
  return e;
}

// Merging with the last text child means character data followed by CDATA forms one node, and no
// two text nodes made here stand next to each other. Empty data adds no node.
void push_text(Element& e, std::string_view data) {
  if (data.empty()) return;
  if (!e.children.empty() && e.children.back().is_text) e.children.back().text.append(data);
  else e.children.push_back(Node::of_text(std::string(data)));
}

// Open elements live on a stack: a start tag pushes one, and an end tag moves it into the children
// of the element below. The holder at the bottom collects whatever stands at the top level, so
// stack.back() exists even outside the document element.
std::expected<Element, std::string> parse(std::string_view bytes) {
  const std::string decoded = decode_part(bytes);
  // The reader works on views into decoded, which must therefore live until parsing ends. The
  // resulting tree owns copies of its strings.
  const std::string_view t = decoded;
  opc::xml_pull::Reader reader(t);
  std::vector<Element> stack(1);  // the nameless holder at the bottom
  std::size_t last_at = 0;
  // Gives the offset of a piece within the decoded text, so for a UTF-16 part it is not the offset
  // in the original bytes. If the piece is empty or lies outside the text, the last known offset
  // is returned.
  const auto position = [&](std::string_view piece) {
    if (!piece.empty() && piece.data() >= t.data() && piece.data() <= t.data() + t.size())
      last_at = static_cast<std::size_t>(piece.data() - t.data());
    return last_at;
  };
  while (true) {
    auto ev = reader.next();
    if (!ev) {
      // With only the holder on the stack, no element is open, so a stray end tag gets its own
      // short reason. The test depends on the reader's exact wording.
      if (stack.size() == 1 && ev.error().find("does not match any open tag") != std::string::npos)
        return std::unexpected(std::string("unbalanced end tag"));
      return std::unexpected(text::fill("malformed XML at byte {}: {}", position(reader.name()), ev.error()));
    }
    switch (*ev) {
      case opc::xml_pull::Event::Start: {
        // The holder counts towards the size, so 512 open elements make 513 and the next start tag
        // is refused. This also bounds the recursion of find, find_all and collect_text over the
        // finished tree.
        if (stack.size() >= DEPTH_LIMIT + 1) return std::unexpected(std::string("XML nesting too deep"));
        auto e = element_from(reader.name(), reader.attributes());
        if (!e) return std::unexpected(e.error());
        // Called only to remember this offset, so that a later error without a usable name can
        // still point near the last good tag.
        position(reader.name());
        stack.push_back(std::move(*e));
        break;
      }
      case opc::xml_pull::Event::Empty: {
        auto e = element_from(reader.name(), reader.attributes());
        if (!e) return std::unexpected(e.error());
        position(reader.name());
        stack.back().children.push_back(Node::of(std::move(*e)));
        break;
      }
      case opc::xml_pull::Event::End: {
        // The element must be moved out before pop_back destroys it, and only after the pop is
        // back() its parent.
        Element done = std::move(stack.back());
        stack.pop_back();
        stack.back().children.push_back(Node::of(std::move(done)));
        break;
      }
      case opc::xml_pull::Event::Text:
        // Line ends are normalised before references are replaced, so a carriage return written as
        // "&#13;" survives.
        push_text(stack.back(), decode_text(normalise_lines(reader.content())));
        break;
      case opc::xml_pull::Event::CData:
        // References have no meaning inside CDATA, so "&lt;" stays as these four characters.
        push_text(stack.back(), normalise_lines(reader.content()));
        break;
      case opc::xml_pull::Event::Eof: {
        // Elements still open at the end are closed from the innermost outwards, so the content
        // read so far is kept in the tree.
        while (stack.size() > 1) {
          Element done = std::move(stack.back());
          stack.pop_back();
          stack.back().children.push_back(Node::of(std::move(done)));
        }
        // The first top-level element is the result; text around it and any later top-level
        // element are ignored.
        for (Node& n : stack.front().children)
          if (!n.is_text) return std::move(n.element);
        return std::unexpected(std::string("no document element"));
      }
      default:
        break;
    }
  }
}

// ---- Relationships ----------------------------------------------------------

const Rel* Rels::first_of_type(std::string_view suffix) const {
  // Walks ids because the unordered map does not keep the order of the part. Matching the end of
  // the type lets one suffix cover types with different leading namespaces. External relationships
  // are included, unlike in targets_of_type.
  for (const std::string& id : ids) {
    const Rel& r = by_id.at(id);
    if (r.rel_type.ends_with(suffix)) return &r;
  }
  return nullptr;
}

std::vector<std::string> Rels::targets_of_type(std::string_view suffix) const {
  std::vector<std::string> out;
  for (const std::string& id : ids) {
    const Rel& r = by_id.at(id);
    if (!r.external && r.rel_type.ends_with(suffix)) out.push_back(r.target);
  }
  return out;
}

const Rel* Rels::get(std::string_view id) const {
  auto it = by_id.find(std::string(id));
  return it == by_id.end() ? nullptr : &it->second;
}

// Joins the target to the folder of the source: "word/document.xml" with "../media/a.png#x" gives
// "media/a.png". A target with a leading "/" starts at the package root instead. The fragment is
// cut off first.
std::string resolve_target(std::string_view source, std::string_view target) {
  source = drop_slashes(source);
  const std::size_t hash = target.find('#');
  const std::string_view kept = target.substr(0, hash);
  std::vector<std::string_view> segments;
  const auto split_into = [&](std::string_view s) {
    std::size_t at = 0;
    // The end counts as a slash, so the last segment is handled too; at then becomes size + 1 and
    // ends the loop.
    while (at <= s.size()) {
      std::size_t slash = s.find('/', at);
      if (slash == std::string_view::npos) slash = s.size();
      const std::string_view seg = s.substr(at, slash - at);
      if (seg.empty() || seg == ".") {
      } else if (seg == "..") {
        // A ".." with nothing left to remove is ignored, so the result cannot climb above the
        // package root.
        if (!segments.empty()) segments.pop_back();
      } else {
        segments.push_back(seg);
      }
      at = slash + 1;
    }
  };
  if (!kept.starts_with('/')) {
    const std::size_t slash = source.rfind('/');
    // A source without a folder, such as the package itself, adds no segments.
    if (slash != std::string_view::npos) {
      const std::string_view folder = source.substr(0, slash);
      std::size_t at = 0;
      while (at <= folder.size()) {
        std::size_t s = folder.find('/', at);
        if (s == std::string_view::npos) s = folder.size();
        if (s > at) segments.push_back(folder.substr(at, s - at));
        at = s + 1;
      }
    }
  }
  split_into(kept);
  std::string out;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i) out.push_back('/');
    out.append(segments[i]);
  }
  return out;
}

// ---- Package ----------------------------------------------------------------

std::expected<Package, ConvertError> Package::open(std::string_view bytes) {
  auto archive = zip::open(bytes);
  if (!archive) return std::unexpected(invalid(text::fill("INVALID_PACKAGE: not a valid {} file: {}", "DOCX", archive.error().message)));
  if (archive->entries.size() > ENTRY_LIMIT)
    return std::unexpected(
        invalid(text::fill("INPUT_LIMIT: container has {} entries (limit {})", archive->entries.size(), ENTRY_LIMIT)));
  Package p;
  p.archive = std::move(*archive);
  for (std::size_t i = 0; i < p.archive.entries.size(); ++i) {
    const std::string& name = p.archive.entries[i].name;
    // emplace keeps the first entry of a repeated name, so names holds each spelling once, in
    // archive order.
    if (p.index.emplace(name, i).second) p.names.push_back(name);
  }
  return p;
}

std::optional<std::string> Package::resolve_name(std::string_view name) const {
  const std::string_view rest = drop_slashes(name);
  // An exact match wins over a case-blind one. Among several spellings that differ only in case,
  // the first in the archive is taken.
  if (index.contains(std::string(rest))) return std::string(rest);
  for (const std::string& n : names)
    if (util::ascii::iequals(n, rest)) return n;
  return std::nullopt;
}

// An absent part is a success holding an empty optional, so callers can treat it as optional while
// real failures stay errors.
std::expected<std::optional<std::string>, ConvertError> Package::read(std::string_view name) {
  const auto resolved = resolve_name(name);
  if (!resolved) return std::optional<std::string>();
  const zip::Entry& entry = archive.entries[index.at(*resolved)];
  if (auto span = zip::locate(archive, entry); !span)
    return std::unexpected(invalid(text::fill("INVALID_PACKAGE: cannot read {}: {}", *resolved, span.error().message)));
  // The declared size allows an early refusal, but it is not relied on: the bytes actually
  // inflated are checked again below.
  if (entry.uncompressed_size > PART_LIMIT)
    return std::unexpected(invalid(text::fill("INPUT_LIMIT: {} is larger than {} bytes uncompressed", *resolved, PART_LIMIT)));
  // The comparison prevents unsigned wrap-around, as inflated can end up past the limit. With
  // 200,000,000 bytes used, 68,435,456 are left, which is less than PART_LIMIT and so becomes the
  // allowance.
  const std::uint64_t left = TOTAL_LIMIT > inflated ? TOTAL_LIMIT - inflated : 0;
  const std::uint64_t allowance = std::min<std::uint64_t>(PART_LIMIT, left);
  std::string data;
  // The reservation stops at 16 MiB, so a large declared size alone does not claim that much
  // memory; the string can still grow.
  data.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(entry.uncompressed_size, 16'777'216)));
  // Asking for one byte more than allowed separates a part that fits exactly from one that is too
  // large.
  auto got = zip::read(archive, entry, allowance + 1, data);
  if (!got) return std::unexpected(invalid(text::fill("INVALID_PACKAGE: cannot inflate {}: {}", *resolved, got.error().message)));
  // Counted before the check, so a refused part uses up budget as well, and a part read twice is
  // counted twice.
  inflated += *got;
  if (*got > allowance) {
    // When the part limit was the tighter bound, the part itself is too big and the error is an
    // ordinary one. Otherwise the shared budget ran out, and the error carries limit = true.
    if (allowance == PART_LIMIT)
      return std::unexpected(invalid(text::fill("INPUT_LIMIT: {} is larger than {} bytes uncompressed", *resolved, PART_LIMIT)));
    const admission::AdmissionError refusal{
        admission::AdmissionKind::InputLimit,
        text::fill("{} inflates past {} bytes; the package limit is {}", *resolved, allowance, TOTAL_LIMIT)};
    return std::unexpected(ConvertError{refusal.display(), true});
  }
  return std::optional<std::string>(std::move(data));
}

std::expected<std::optional<Element>, ConvertError> Package::xml(std::string_view name) {
  auto bytes = read(name);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return std::optional<Element>();
  auto tree = parse(**bytes);
  if (!tree) return std::unexpected(invalid(text::fill("INVALID_XML: {}: {}", name, tree.error())));
  return std::optional<Element>(std::move(*tree));
}

std::expected<Rels, ConvertError> Package::rels(std::string_view source) {
  source = drop_slashes(source);
  std::string part;
  const std::size_t slash = source.rfind('/');
  // "word/document.xml" leads to "word/_rels/document.xml.rels", and the empty source of the
  // package to "_rels/.rels".
  if (slash == std::string_view::npos) part = text::fill("_rels/{}.rels", source);
  else part = text::fill("{}/_rels/{}.rels", source.substr(0, slash), source.substr(slash + 1));
  auto root = xml(part);
  if (!root) return std::unexpected(root.error());
  Rels out;
  // A source without a relationship part is normal and gives an empty table.
  if (!*root) return out;
  for (const Node& n : (*root)->children) {
    if (n.is_text || n.element.local() != "Relationship") continue;
    const Element& r = n.element;
    const auto first = [&](std::string_view want) -> const std::string* {
      for (const auto& [k, v] : r.attrs)
        if (local_name(k) == want) return &v;
      return nullptr;
    };
    const std::string* id = first("Id");
    const std::string* target = first("Target");
    // Without an Id or a Target the entry is unusable and skipped. A missing Type is tolerated and
    // stored as an empty string.
    if (!id || !target) continue;
    const std::string* mode = first("TargetMode");
    const std::string* type = first("Type");
    Rel rel;
    rel.rel_type = type ? *type : std::string();
    // An external target is not a part name, so it is kept as written; resolve_target would
    // collapse its double slashes and cut its fragment.
    if (mode && util::ascii::iequals(*mode, "External")) {
      rel.external = true;
      rel.target = *target;
    } else {
      rel.target = resolve_target(source, *target);
    }
    // Both containers are filled together, because the at() lookups in Rels rely on every listed
    // id having an entry. A repeated Id replaces the earlier relationship in by_id.
    out.by_id[*id] = std::move(rel);
    out.ids.push_back(*id);
  }
  return out;
}

}  // namespace markdown::from_docx::ooxml
