// debug: the package check (content types, relationships, references out
// of the parts, note and comment references, comment ranges, mc prefixes).
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <map>
#include <set>

#include "debug/checks.h"
#include "util/ascii.h"
#include "util/utf8.h"

namespace debug {

namespace {

// Checks that the parts of a package agree with one another. check_package works in phases, and
// later ones read what earlier ones gathered: the decoded entry names and the map of parsed parts,
// then the relationship ids of each .rels part, then the ids defined for notes and comments. The
// last phase walks each document part and compares its references with those sets. Entry names,
// overrides and targets pass through percent_decode, and targets first through resolve_rel_target,
// so that they can be compared as plain strings. The maps hold views and pointers into the
// caller's parts, which must stay unchanged during the call.
constexpr std::string_view RELATIONSHIPS_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// Gives 0 to 15, or -1 for anything but a hex digit, which percent_decode takes as a sign to leave
// the '%' alone.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Replaces each invalid UTF-8 sequence by U+FFFD.
std::string repair_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto* b = reinterpret_cast<const std::uint8_t*>(s.data());
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t start = i;
    // U8_NEXT moves j on by at least one byte even for a bad sequence, so the loop always ends.
    // The window of four bytes is enough for one character and keeps the index within int32.
    std::int32_t j = 0;
    const auto len = static_cast<std::int32_t>(std::min<std::size_t>(s.size() - i, 4));
    UChar32 c;
    U8_NEXT(b + i, j, len, c);
    i += static_cast<std::size_t>(j);
    if (c < 0)
      out += "\xEF\xBF\xBD";
    else
      out.append(s.substr(start, i - start));
  }
  return out;
}

// Holds copies, so it does not depend on the tree it was read from. A missing attribute leaves an
// empty string.
struct Relationship {
  std::string type;
  std::string target;
  bool external = false;
};

using PartMap = std::map<std::string_view, const ParsedPart*, std::less<>>;

// A missing .rels part and one without relationships give the same empty list, so related finds
// nothing in either case.
std::vector<Relationship> relationships(const PartMap& parts, std::string_view rels_name) {
  std::vector<Relationship> out;
  const auto it = parts.find(rels_name);
  if (it == parts.end()) return out;
  const ParsedPart& p = *it->second;
  for (const NodeId r : p.dom.elements(p.root))
    out.push_back({std::string(attr(p.dom, r, "Type")), std::string(attr(p.dom, r, "Target")),
                   attr(p.dom, r, "TargetMode") == "External"});
  return out;
}

// "word/document.xml" gives "word/_rels/document.xml.rels"; a name without a slash, such as
// "a.xml", gives "_rels/a.xml.rels".
std::string rels_name_of(std::string_view part) {
  const std::size_t slash = part.rfind('/');
  if (slash == std::string_view::npos) return "_rels/" + std::string(part) + ".rels";
  return std::string(part.substr(0, slash)) + "/_rels/" + std::string(part.substr(slash + 1)) + ".rels";
}

// The part a relationship of this type names from source (through its .rels
// part), or none.
std::optional<std::string> related(const PartMap& parts, std::string_view source, std::string_view type_suffix) {
  // An empty source stands for the package itself, whose relationships are in "_rels/.rels".
  const std::string rels = rels_name_of(source);
  // The first internal match in stored order wins. Only the end of the type is compared, so the
  // URI in front of it may vary, but it must be longer than the suffix itself.
  for (const Relationship& r : relationships(parts, source.empty() ? std::string_view("_rels/.rels") : rels))
    if (!r.external && r.type.size() > type_suffix.size() && r.type.ends_with(type_suffix))
      return percent_decode(resolve_rel_target(source.empty() ? std::string_view("_rels/.rels") : rels, r.target));
  return std::nullopt;
}

std::string extension_of(std::string_view name) {
  // Without a dot, npos + 1 wraps to 0 and the whole name comes back, which is why the content
  // type check tests for a dot first.
  const std::size_t dot = name.rfind('.');
  return util::ascii::lower(name.substr(dot + 1));
}

// Searches the raw text for the first mc:Ignorable and reports each listed prefix that the same
// start tag does not declare. With xmlns:w14 declared and the value "w14 wp14", only wp14 is
// reported.
void ignorable_prefixes(std::string_view text, std::string_view part, Findings& findings) {
  constexpr std::string_view MARK = "mc:Ignorable=\"";
  const std::size_t at = text.find(MARK);
  if (at == std::string_view::npos) return;
  // The tag reaches from the last '<' before the attribute to the first '>' after it, so
  // declarations on other elements do not count.
  const std::size_t lt = text.rfind('<', at);
  const std::size_t tag_start = lt == std::string_view::npos ? 0 : lt;
  const std::size_t gt = text.find('>', at);
  const std::string_view tag = text.substr(tag_start, gt == std::string_view::npos ? std::string_view::npos : gt - tag_start);
  const std::size_t vstart = at + MARK.size();
  const std::size_t vend = text.find('"', vstart);
  const std::string_view value = text.substr(vstart, vend == std::string_view::npos ? std::string_view::npos : vend - vstart);
  for (const std::string_view prefix : util::utf8::split_white(value))
    if (tag.find("xmlns:" + std::string(prefix) + "=") == std::string_view::npos)
      findings.add("ignorable-prefix-undeclared", part, std::string(prefix));
}

}  // namespace

// Decodes in a single pass, so "%2541" gives "%41" and not "A". A '%' without two hex digits after
// it is kept: "a%2" and "%zz" stay as they are.
std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    bytes += text[i];
  }
  // Repair comes last, because the bytes of one character may be spread over several escapes and
  // are complete only now.
  return repair_utf8(bytes);
}

// The base is the folder that holds "_rels/". From "word/_rels/document.xml.rels", "media/a.png"
// gives "word/media/a.png", "../b.xml" gives "b.xml", and "/c.xml" ignores the base and gives
// "c.xml".
std::string resolve_rel_target(std::string_view rels_part, std::string_view target) {
  std::string base;
  if (const std::size_t at = rels_part.rfind("_rels/"); at != std::string_view::npos) {
    base = std::string(rels_part.substr(0, at));
    while (!base.empty() && base.back() == '/') base.pop_back();
  }
  std::string joined;
  if (target.starts_with('/'))
    joined = std::string(target.substr(1));
  else if (base.empty())
    joined = std::string(target);
  else
    joined = base + "/" + std::string(target);
  // The segments are views into joined, which must stay untouched until out is built.
  std::vector<std::string_view> segments;
  std::string_view rest = joined;
  while (true) {
    const std::size_t slash = rest.find('/');
    const std::string_view seg = rest.substr(0, slash);
    // With nothing left to drop, ".." is ignored, so a path cannot climb above the package root.
    // Empty segments and "." vanish: "a//./b" becomes "a/b".
    if (seg == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!seg.empty() && seg != ".") {
      segments.push_back(seg);
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  std::string out;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i) out += '/';
    out += segments[i];
  }
  return out;
}

void check_package(const std::vector<Entry>& entries, const std::vector<ParsedPart>& parts, Findings& findings) {
  // Phase 0: the entry names and the part map.
  std::set<std::string, std::less<>> names;
  for (const Entry& e : entries) {
    // Folder entries and those under "[trash]/" do not count as parts: they need no content type
    // and cannot satisfy a relationship target.
    if (e.name.ends_with('/') || e.name.starts_with("[trash]/")) continue;
    names.insert(percent_decode(e.name));
  }
  PartMap part_map;
  for (const ParsedPart& p : parts) part_map[p.name] = &p;

  // Phase 1: content types.
  if (const auto ct = part_map.find(std::string_view("[Content_Types].xml")); ct == part_map.end()) {
    findings.add("content-types-missing", "[Content_Types].xml", "");
  } else {
    const ParsedPart& p = *ct->second;
    std::set<std::string, std::less<>> defaults;
    std::set<std::string, std::less<>> overrides;
    for (const NodeId c : p.dom.elements(p.root)) {
      const std::string_view l = local(p.dom, c);
      if (l == "Default") {
        // Lower-cased here and in extension_of, so a Default for "PNG" covers "image1.png".
        defaults.insert(util::ascii::lower(attr(p.dom, c, "Extension")));
      } else if (l == "Override") {
        // Part names are written with a leading slash, entry names without one.
        std::string_view name = attr(p.dom, c, "PartName");
        while (name.starts_with('/')) name.remove_prefix(1);
        overrides.insert(percent_decode(name));
      }
    }
    for (const std::string& name : names) {
      // An Override settles a name before its extension is tried; the content types part itself
      // needs neither.
      if (name == "[Content_Types].xml" || overrides.contains(name)) continue;
      if (name.find('.') != std::string::npos && defaults.contains(extension_of(name))) continue;
      findings.add("part-without-content-type", name, "");
    }
    for (const std::string& o : overrides)
      if (!names.contains(o)) findings.add("override-without-part", "[Content_Types].xml", o);
  }

  // Phase 2: relationships.
  std::map<std::string_view, std::set<std::string, std::less<>>, std::less<>> rel_ids;
  for (const ParsedPart& p : parts) {
    if (!p.name.ends_with(".rels")) continue;
    auto& ids = rel_ids[p.name];
    for (const NodeId r : p.dom.elements(p.root)) {
      const std::string_view id = attr(p.dom, r, "Id");
      // Reported once per repeat: an id used three times gives two findings.
      if (!ids.emplace(id).second) findings.add("rel-duplicate-id", p.name, std::string(id));
      // External targets lie outside the package. The skip comes after the id check, so external
      // relationships still count for duplicates.
      if (attr(p.dom, r, "TargetMode") == "External") continue;
      const std::string_view target = attr(p.dom, r, "Target");
      if (!names.contains(percent_decode(resolve_rel_target(p.name, target))))
        findings.add("rel-target-missing", p.name, std::string(id) + " \xE2\x86\x92 " + std::string(target));
    }
  }

  // Phase 3: note and comment ids. The parts are found through the main
  // part's relationships, the usual names standing in where none is given.
  struct NoteSet {
    std::string_view reference;
    std::string_view fixed_part;
    std::string_view type_suffix;
    std::string_view element;
    // Without a value when no such part was found; Phase 4 then reports each reference of that
    // kind as dangling.
    std::optional<std::set<std::string, std::less<>>> ids;
  };
  NoteSet notes[] = {
      {"footnoteReference", "word/footnotes.xml", "/footnotes", "footnote", std::nullopt},
      {"endnoteReference", "word/endnotes.xml", "/endnotes", "endnote", std::nullopt},
      {"commentReference", "word/comments.xml", "/comments", "comment", std::nullopt},
  };
  const std::optional<std::string> main_part = related(part_map, "", "/officeDocument");
  for (NoteSet& n : notes) {
    std::optional<std::string> name;
    if (main_part) name = related(part_map, *main_part, n.type_suffix);
    auto it = name ? part_map.find(std::string_view(*name)) : part_map.end();
    // The fallback also covers a relationship that names a part absent from the map.
    if (it == part_map.end()) it = part_map.find(n.fixed_part);
    if (it == part_map.end()) continue;
    const ParsedPart& p = *it->second;
    n.ids.emplace();
    for (const NodeId e : p.dom.descendants(p.root))
      if (local(p.dom, e) == n.element) n.ids->emplace(attr(p.dom, e, "id"));
  }

  // Phase 4: each document part.
  for (const ParsedPart& p : parts) {
    if (p.name.ends_with(".rels") || p.name == "[Content_Types].xml") continue;
    // Phase 2 stored the ids under the name of the .rels part, so the part's own set is found
    // through rels_name_of. With no such part ids is null, and each non-empty relationship
    // attribute is reported.
    const auto rels = rel_ids.find(std::string_view(rels_name_of(p.name)));
    const std::set<std::string, std::less<>>* ids = rels == rel_ids.end() ? nullptr : &rels->second;
    // Gathered over the whole part and compared after the walk, so neither the order of start and
    // end nor a repeated id matters.
    std::set<std::string, std::less<>> starts;
    std::set<std::string, std::less<>> ends;
    for (const NodeId e : p.dom.descendants(p.root)) {
      for (const auto& a : p.dom.attrs(e)) {
        // Matched by namespace URI, not by prefix or attribute name, so r:id, r:embed and r:link
        // are treated alike.
        if (a.name().namespace_uri() != RELATIONSHIPS_NS || a.value().empty()) continue;
        if (ids == nullptr || !ids->contains(a.value()))
          findings.add("rid-not-in-rels", p.name,
                       path(p.dom, e) + " r:" + std::string(a.name().local()) + "=\"" + std::string(a.value()) + "\"");
      }
      const std::string_view l = local(p.dom, e);
      if (l == "commentRangeStart") starts.emplace(attr(p.dom, e, "id"));
      if (l == "commentRangeEnd") ends.emplace(attr(p.dom, e, "id"));
      for (const NoteSet& n : notes)
        if (l == n.reference) {
          const std::string_view id = attr(p.dom, e, "id");
          if (!n.ids || !n.ids->contains(id)) findings.add(std::string(l) + "-dangling", p.name, "id " + std::string(id));
        }
    }
    for (const std::string& id : starts)
      if (!ends.contains(id)) findings.add("comment-range-unpaired", p.name, "id " + id);
    for (const std::string& id : ends)
      if (!starts.contains(id)) findings.add("comment-range-unpaired", p.name, "id " + id);
    for (const Entry& e : entries)
      if (e.name == p.name) {
        // The prefix check needs the markup as text, so the entry is decoded again. Text that
        // cannot be decoded becomes an empty string, which yields no finding.
        ignorable_prefixes(decode_xml(e.data).value_or(std::string()), p.name, findings);
        break;
      }
  }
}

}  // namespace debug
