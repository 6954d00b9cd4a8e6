/*
 * Turns the bytes of a ZIP archive into a PartFs and serves its parts by name. The two-argument
 * open first reads and checks the metadata entries, then parses them into maps and relationship
 * lists while other entries go to part_data; later passes reread explicit end tags, decode
 * references and merge repeats. That order matters, because a reread replaces lists with undecoded
 * text and repeats are compared on decoded text. After opening, the accessors share part_data and
 * deferred_, both keyed through part_key. A deferred part has an empty entry in part_data until
 * part_bytes runs its maker.
 */
#include "opc/package.h"

#include <algorithm>
#include <limits>
#include <set>

#include "opc/xml_pull.h"
#include "util/ascii.h"
#include "xmllinq/parse.h"
#include "zip/reader.h"

namespace opc {
namespace {

// Counts inflated bytes and applies to each metadata entry separately, not to their sum.
constexpr std::uint64_t METADATA_BUDGET = 536'870'912;
// Applies to one element: 256 attributes pass and the 257th fails. The error text in
// check_opc_attributes repeats the number, so change both together.
constexpr std::size_t MAX_METADATA_ATTRIBUTES = 256;

// Returning std::unexpected instead of a full result lets one helper serve functions with
// different success types.
std::unexpected<PackageError> fail(PackageError::Kind kind, std::string detail = {}) {
  return std::unexpected(PackageError{kind, std::move(detail)});
}

// Used for errors from reading an entry, where the kind decides between Zip and Io. Errors from
// opening the archive or locating an entry are reported as Zip directly.
PackageError from_zip(const zip::Error& e) {
  return PackageError{e.kind == zip::Error::Kind::Format ? PackageError::Kind::Zip : PackageError::Kind::Io,
                      e.message};
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Must select each name that open later parses as metadata, because selection here is what brings
// the budget, the UTF-8 conversion and the attribute check. The match is case-sensitive and
// accepts ".rels" in any folder.
bool is_metadata_entry(std::string_view name) {
  return name == "[Content_Types].xml" || (name.size() >= 5 && ends_with(name, ".rels"));
}

bool is_directory(std::string_view name) { return ends_with(name, "/") || ends_with(name, "\\"); }

using xml_pull::lossy_utf8;
using xml_pull::valid_utf8;

// Attribute values of one empty element, by exact name; first one wins.
struct ElementAttrs {
  // The views own no text, so a callback must copy what it keeps; both callbacks here build
  // std::string values.
  std::vector<std::pair<std::string_view, std::string_view>> values;
  std::optional<std::string_view> get(std::string_view name) const {
    for (const auto& [k, v] : values)
      if (k == name) return v;
    return std::nullopt;
  }
};

// Walks the empty elements named `wanted` (exact qualified names) of a
// metadata part and hands each one's attributes to `on_element`.
template <class OnElement>
std::expected<void, PackageError> read_empty_elements(std::string_view bytes,
                                                      std::initializer_list<std::string_view> wanted,
                                                      OnElement on_element) {
  xml_pull::Reader reader(bytes);
  for (;;) {
    auto ev = reader.next();
    if (!ev) return fail(PackageError::Kind::Xml, ev.error());
    if (*ev == xml_pull::Event::Eof) return {};
    // Start events are skipped too, so an element written as <Default ...></Default> yields
    // nothing here. Step 3 of open rewrites that form and reads the text again.
    if (*ev != xml_pull::Event::Empty) continue;
    if (std::find(wanted.begin(), wanted.end(), reader.name()) == wanted.end()) continue;
    ElementAttrs attrs;
    auto walk = reader.attributes();
    for (;;) {
      auto a = walk.next();
      if (!a) return fail(PackageError::Kind::XmlAttr, a.error());
      if (!*a) break;
      // Values are checked just for the wanted elements, since other elements have already been
      // skipped.
      if (!valid_utf8((*a)->value)) return fail(PackageError::Kind::Utf8, "invalid UTF-8 in attribute value");
      attrs.values.emplace_back((*a)->name, (*a)->value);
    }
    // The first refusal from the callback ends the walk and becomes the result of the whole read.
    auto r = on_element(reader.name(), attrs);
    if (!r) return r;
  }
}

struct ContentTypes {
  std::map<std::string, std::string> defaults;
  std::map<std::string, std::string> overrides;
};

// Collects into a local value, so a failed read leaves the caller's maps as they were. Keys and
// types are still undecoded here, and a repeated key takes the last value.
std::expected<ContentTypes, PackageError> read_content_types(std::string_view bytes) {
  ContentTypes ct;
  auto r = read_empty_elements(bytes, {"Default", "Override"},
                               [&](std::string_view name, const ElementAttrs& a) -> std::expected<void, PackageError> {
                                 const bool is_default = name == "Default";
                                 auto key = a.get(is_default ? "Extension" : "PartName");
                                 auto type = a.get("ContentType");
                                 // One element without its key or its type fails the whole part.
                                 // An attribute that is present but empty passes, because get
                                 // returns an empty view and not nullopt.
                                 if (!key || !type) return fail(PackageError::Kind::InvalidContentTypes);
                                 (is_default ? ct.defaults : ct.overrides)[std::string(*key)] = std::string(*type);
                                 return {};
                               });
  if (!r) return std::unexpected(r.error());
  return ct;
}

// "rId" followed by an unsigned 32-bit decimal number (one leading "+" allowed).
std::optional<std::uint32_t> rid_number(std::string_view id) {
  if (id.substr(0, 3) != "rId") return std::nullopt;
  // The prefix test has already refused ids shorter than three characters, so this substr cannot
  // throw.
  std::string_view digits = id.substr(3);
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  // Covers both "rId" and "rId+", which have no number.
  if (digits.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // Testing after each digit keeps v within 32 bits before the next multiplication, so the
    // 64-bit value cannot overflow however long the id is. 4294967295 is accepted, 4294967296 is
    // not.
    if (v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

std::expected<PartRels, PackageError> read_relationships(std::string_view bytes) {
  PartRels out;
  // Kept in 64 bits so that adding 1 to 4294967295 does not wrap to 0 before the cap is applied.
  // It stays 0 when no id has a number, which makes next_id 1.
  std::uint64_t largest = 0;
  auto r = read_empty_elements(bytes, {"Relationship"},
                               [&](std::string_view, const ElementAttrs& a) -> std::expected<void, PackageError> {
                                 auto id = a.get("Id");
                                 auto type = a.get("Type");
                                 auto target = a.get("Target");
                                 if (!id || !type || !target) return fail(PackageError::Kind::InvalidRelationship);
                                 Rel rel{std::string(*id), std::string(*type), std::string(*target), std::nullopt};
                                 if (auto mode = a.get("TargetMode")) rel.target_mode = std::string(*mode);
                                 // Ids of another form are kept as relationships but do not count
                                 // here. With rId3, rId7 and "foo", largest is 7 and next_id
                                 // becomes 8.
                                 if (auto n = rid_number(*id)) largest = std::max<std::uint64_t>(largest, *n);
                                 out.rels.push_back(std::move(rel));
                                 return {};
                               });
  if (!r) return std::unexpected(r.error());
  // 1 plus the largest n; saturate at the top of the range.
  out.next_id = static_cast<std::uint32_t>(std::min<std::uint64_t>(largest + 1, std::numeric_limits<std::uint32_t>::max()));
  return out;
}

// The part_rels key of a relationships entry name: ".rels" dropped, the last
// "_rels/" removed, "/" in front unless already there.
std::string rels_key_from_entry(std::string_view name) {
  // The caller must have checked that the name ends in ".rels", or the subtraction could wrap.
  // "word/_rels/document.xml.rels" becomes "word/_rels/document.xml" here, then
  // "word/document.xml", and is returned as "/word/document.xml".
  std::string rest(name.substr(0, name.size() - 5));
  const std::size_t at = rest.rfind("_rels/");
  // A name without "_rels/" still gets a key: "a.rels" gives "/a". rels_path_to_part_name returns
  // nothing for such a name.
  if (at != std::string::npos) rest.erase(at, 6);
  if (rest.empty() || rest[0] != '/') rest.insert(rest.begin(), '/');
  return rest;
}

// Replaces every "></{name}>" by "/>"; nothing when no replacement happened.
std::optional<std::string> close_explicit_end_tags(std::string_view text,
                                                   std::initializer_list<std::string_view> names) {
  std::string out(text);
  bool changed = false;
  for (std::string_view n : names) {
    // The pattern starts with the ">" that closes the start tag, so <Default
    // Extension="xml"></Default> becomes <Default Extension="xml"/>. This is a plain text match:
    // whitespace between the two tags or inside the end tag prevents it.
    const std::string pattern = "></" + std::string(n) + ">";
    std::string next;
    std::size_t at = 0;
    bool any = false;
    for (;;) {
      const std::size_t hit = out.find(pattern, at);
      if (hit == std::string::npos) break;
      next.append(out, at, hit - at);
      next += "/>";
      at = hit + pattern.size();
      any = true;
    }
    if (any) {
      // Copies the tail after the last match. Each name works on the result of the names before
      // it.
      next.append(out, at, std::string::npos);
      out = std::move(next);
      changed = true;
    }
  }
  if (!changed) return std::nullopt;
  return out;
}

std::string unescape_if_needed(const std::string& s) {
  return s.find('&') == std::string::npos ? s : xmllinq::parse::unescape_xml_text(s);
}

bool iends_with_ascii(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && util::ascii::iequals(s.substr(s.size() - suffix.size()), suffix);
}

// Parts the engine reads as XML: by name, or by an XML content type.
bool is_xml_part(const PartFs& fs, std::string_view key) {
  // The name is tested first, so the content type is looked up just for parts whose extension does
  // not settle the matter.
  if (iends_with_ascii(key, ".xml") || iends_with_ascii(key, ".rels")) return true;
  auto type = fs.content_type_for(key);
  if (!type) return false;
  // Cuts off parameters and the spaces before them: "application/xml ; charset=utf-8" is compared
  // as "application/xml". Without a ";" find gives npos and the whole type is kept.
  std::string_view t = std::string_view(*type).substr(0, type->find(';'));
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  return iends_with_ascii(t, "+xml") || util::ascii::iequals(t, "application/xml") || util::ascii::iequals(t, "text/xml");
}

}  // namespace

// An XML part's bytes as UTF-8 under a declaration that says so: UTF-16 text
// (after its byte-order mark) is transcoded and a declared UTF-16 encoding
// renamed UTF-8. Nothing when the bytes stand as they are (an encoding the
// engine cannot read is left for admission to refuse).
std::optional<std::string> as_utf8_xml(std::string_view bytes) {
  const bool utf16 = xml_pull::has_utf16_bom(bytes);
  std::string text = utf16 ? xml_pull::utf16_to_utf8(bytes) : std::string();
  const std::string_view view = utf16 ? std::string_view(text) : bytes;
  const auto at = xml_pull::declared_encoding(view);
  // The pair holds the offset and length of the encoding name within view. The comparison ignores
  // case, so a declared "utf-8" is left as written.
  const bool rename = at && xml_pull::readable_encoding(view.substr(at->first, at->second)) &&
                      !util::ascii::iequals(view.substr(at->first, at->second), "UTF-8");
  if (!utf16 && !rename) return std::nullopt;
  // Copies the input just when a rename needs it. The offsets found in view still fit, because
  // text now holds the same bytes.
  if (!utf16) text.assign(bytes);
  if (rename) text.replace(at->first, at->second, "UTF-8");
  return text;
}

std::string PackageError::display() const {
  switch (kind) {
    case Kind::Zip: return "ZIP error: " + detail;
    case Kind::Io: return "I/O error: " + detail;
    case Kind::Xml: return "XML error: " + detail;
    case Kind::XmlAttr: return "XML attribute error: " + detail;
    case Kind::PartNotFound: return "part not found: " + detail;
    case Kind::InvalidContentTypes: return "invalid content types XML";
    case Kind::InvalidRelationship: return "invalid relationship XML";
    case Kind::Utf8: return "UTF-8 error: " + detail;
  }
  // Reached just for a value outside the enumerators, since the switch returns for each of them.
  return detail;
}

std::string PartRels::add(std::string_view rel_type, std::string_view target) {
  std::string id = "rId" + std::to_string(next_id);
  rels.push_back(Rel{id, std::string(rel_type), std::string(target), std::nullopt});
  // Stops at the top of the range, as a wrap would restart the numbering at rId0.
  if (next_id < std::numeric_limits<std::uint32_t>::max()) ++next_id;
  return id;
}

std::string denorm(std::string_view uri) {
  // "//word/a.xml" gives "word/a.xml"; an empty name or one made of slashes gives an empty string.
  const std::size_t first = uri.find_first_not_of('/');
  return first == std::string_view::npos ? std::string() : std::string(uri.substr(first));
}

// Applying this to a key gives the same key, so callers may pass names with or without the slash.
std::string part_key(std::string_view name) { return "/" + denorm(name); }

std::optional<std::string> rels_path_to_part_name(std::string_view path) {
  if (!path.empty() && path[0] == '/') path.remove_prefix(1);
  if (!ends_with(path, ".rels")) return std::nullopt;
  const std::string_view stem = path.substr(0, path.size() - 5);
  // For "_rels/.rels" the stem is "_rels/", so folder is "_rels" and file is empty, which stands
  // for the package. For "word/_rels/document.xml.rels" folder is "word/_rels" and the result is
  // "word/document.xml".
  const std::size_t slash = stem.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view folder = stem.substr(0, slash);
  const std::string_view file = stem.substr(slash + 1);
  if (folder == "_rels") return std::string(file);
  if (!ends_with(folder, "/_rels")) return std::nullopt;
  const std::string_view rest = folder.substr(0, folder.size() - 6);
  // Reached when a second leading slash remains: "//_rels/a.xml.rels" leaves the folder "/_rels"
  // and gives "a.xml".
  if (rest.empty()) return std::string(file);
  return std::string(rest) + "/" + std::string(file);
}

// Walks the whole part, so malformed markup anywhere shows up here as an Io error, before
// read_empty_elements could report it as Xml or XmlAttr.
std::expected<void, PackageError> check_opc_attributes(std::string_view bytes) {
  xml_pull::Reader reader(bytes);
  for (;;) {
    auto ev = reader.next();
    if (!ev) return fail(PackageError::Kind::Io, ev.error());
    if (*ev == xml_pull::Event::Eof) return {};
    // Elements of any name are counted, with or without content, not just those that are later
    // read into the model.
    if (*ev != xml_pull::Event::Start && *ev != xml_pull::Event::Empty) continue;
    auto walk = reader.attributes();
    std::size_t n = 0;
    for (;;) {
      auto a = walk.next();
      if (!a) return fail(PackageError::Kind::Io, a.error());
      if (!*a) break;
      if (++n > MAX_METADATA_ATTRIBUTES)
        return fail(PackageError::Kind::Io, "OPC metadata element exceeds 256 attributes");
    }
  }
}

// Run this once per freshly read list. A second run would decode text that was meant literally:
// "&amp;amp;" becomes "&amp;" the first time and "&" the second.
void unescape_relationships(std::vector<Rel>& rels) {
  for (Rel& r : rels) {
    r.id = unescape_if_needed(r.id);
    r.rel_type = unescape_if_needed(r.rel_type);
    r.target = unescape_if_needed(r.target);
    if (r.target_mode) *r.target_mode = unescape_if_needed(*r.target_mode);
  }
}

void unescape_content_types(std::map<std::string, std::string>& types) {
  const bool any = std::any_of(types.begin(), types.end(), [](const auto& kv) {
    return kv.first.find('&') != std::string::npos || kv.second.find('&') != std::string::npos;
  });
  if (!any) return;
  std::map<std::string, std::string> rebuilt;
  // Keys can change as well, so the map is built anew. If two keys decode to the same text, the
  // one later in byte order wins: "&#65;" sorts before "A", so the value stored under "A" stays.
  for (const auto& [k, v] : types) rebuilt[unescape_if_needed(k)] = unescape_if_needed(v);
  types = std::move(rebuilt);
}

// Keeps the first of each id in its original place and leaves next_id alone. On failure the list
// has already been partly moved out, so the caller must discard it, as open does.
std::expected<std::vector<std::string>, PackageError> drop_repeated_relationships(PartRels& rels) {
  std::map<std::string, std::size_t> first;  // id -> index in kept
  std::vector<Rel> kept;
  std::vector<std::string> dropped;
  std::set<std::string> dropped_set;
  for (Rel& r : rels.rels) {
    auto it = first.find(r.id);
    if (it == first.end()) {
      // The id is copied and the index taken before the move below empties r and push_back changes
      // the size.
      first.emplace(r.id, kept.size());
      kept.push_back(std::move(r));
      continue;
    }
    const Rel& seen = kept[it->second];
    if (seen.rel_type != r.rel_type || seen.target != r.target || seen.target_mode != r.target_mode)
      return fail(PackageError::Kind::InvalidRelationship);
    // The set makes each id appear once in the result: three equal rId1 entries leave one kept and
    // one reported.
    if (dropped_set.insert(r.id).second) dropped.push_back(r.id);
  }
  rels.rels = std::move(kept);
  return dropped;
}

std::expected<PartFs, PackageError> PartFs::open(std::string_view bytes) { return open(bytes, {}); }

std::expected<PartFs, PackageError> PartFs::open(std::string_view bytes,
                                                 std::vector<std::optional<std::string>> inflated) {
  auto archive = zip::open(bytes);
  if (!archive) return fail(PackageError::Kind::Zip, archive.error().message);
  const auto& entries = archive->entries;
  // Fits the vector to the archive: missing positions become empty and are inflated here, surplus
  // ones are dropped.
  inflated.resize(entries.size());
  // The entry's bytes, taken from the ones handed in or inflated under the cap
  // (the count of bytes produced, as zip::read gives it).
  const auto take = [&](std::size_t i, std::uint64_t cap, std::string& data) -> std::expected<std::uint64_t, zip::Error> {
    // Bytes handed in are moved out, so an entry can be taken once. Step 1 takes the metadata
    // entries and step 2 the rest.
    if (inflated[i]) {
      data = std::move(*inflated[i]);
      inflated[i].reset();
      // Limits the count but not the data, so oversized bytes handed in fail the caller's budget
      // test just as inflated ones do.
      return std::min<std::uint64_t>(data.size(), cap);
    }
    return zip::read(*archive, entries[i], cap, data);
  };

  // 1. Every metadata entry is read under its budget and checked first.
  std::vector<std::optional<std::string>> metadata(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!is_metadata_entry(entries[i].name)) continue;
    // The span itself is not used; the call is made for its error. It also covers entries whose
    // bytes were handed in, for which take does not touch the archive.
    auto span = zip::locate(*archive, entries[i]);
    if (!span) return fail(PackageError::Kind::Zip, span.error().message);
    std::string data;
    // Asking for one byte more than the budget tells a full entry from an oversized one: 536870912
    // bytes pass, while 536870913 fail.
    auto got = take(i, METADATA_BUDGET + 1, data);
    if (!got) return std::unexpected(from_zip(got.error()));
    if (*got > METADATA_BUDGET) return fail(PackageError::Kind::Io, "OPC metadata exceeds part byte budget");
    // Must come before the attribute check, so that the check and all later reads of this entry
    // see the same converted text.
    if (auto text = as_utf8_xml(data)) data = std::move(*text);
    auto checked = check_opc_attributes(data);
    if (!checked) return std::unexpected(checked.error());
    metadata[i] = std::move(data);
  }

  // 2. Reading.
  PartFs fs;
  bool have_content_types = false;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const zip::Entry& e = entries[i];
    std::string data;
    if (metadata[i]) {
      data = std::move(*metadata[i]);
      metadata[i].reset();
    } else {
      auto got = take(i, std::numeric_limits<std::uint64_t>::max(), data);
      if (!got) return std::unexpected(from_zip(got.error()));
    }
    // Tested after the read, so a directory entry that cannot be read still fails the open. Its
    // bytes are then dropped.
    if (is_directory(e.name)) continue;
    if (e.name == "[Content_Types].xml") {
      auto ct = read_content_types(data);
      if (!ct) return std::unexpected(ct.error());
      fs.default_types = std::move(ct->defaults);
      fs.override_types = std::move(ct->overrides);
      have_content_types = true;
      // The text goes back into metadata because step 3 searches it for explicit end tags.
      metadata[i] = std::move(data);
    } else if (e.name == "_rels/.rels") {
      auto rels = read_relationships(data);
      if (!rels) return std::unexpected(rels.error());
      fs.package_rels = std::move(*rels);
      metadata[i] = std::move(data);
    } else if (ends_with(e.name, ".rels")) {
      auto rels = read_relationships(data);
      if (!rels) return std::unexpected(rels.error());
      fs.part_rels[rels_key_from_entry(e.name)] = std::move(*rels);
      metadata[i] = std::move(data);
    } else {
      // "word/a.xml" and "/word/a.xml" share one key, and the later entry replaces the earlier.
      std::string key = !e.name.empty() && e.name[0] == '/' ? e.name : "/" + e.name;
      fs.part_data[std::move(key)] = std::move(data);
    }
  }
  // Decided after the loop because the content types entry may stand anywhere in the archive.
  if (!have_content_types) return fail(PackageError::Kind::PartNotFound, "[Content_Types].xml");
  // XML parts are held as UTF-8 from here on, so every reader sees one text
  // and a part written back is UTF-8 under a declaration that says so.
  for (auto& [key, data] : fs.part_data) {
    // This pass waits until all entries are read, because is_xml_part may need content types that
    // came in a later entry.
    if (data.size() < 5 || !is_xml_part(fs, key)) continue;
    if (auto text = as_utf8_xml(data)) data = std::move(*text);
  }

  // 3. Default, Override and Relationship written with an explicit end tag.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Entries that are not metadata have no text here. Metadata that is not valid UTF-8 keeps the
    // model from step 2.
    if (!metadata[i] || !valid_utf8(*metadata[i])) continue;
    const std::string& name = entries[i].name;
    if (name == "[Content_Types].xml") {
      auto text = close_explicit_end_tags(*metadata[i], {"Default", "Override"});
      if (!text) continue;
      // The rewritten text holds the elements of both forms, so its result replaces the maps
      // instead of adding to them. If it does not parse, the result of step 2 stays.
      if (auto ct = read_content_types(*text)) {
        fs.default_types = std::move(ct->defaults);
        fs.override_types = std::move(ct->overrides);
      }
    } else {
      auto text = close_explicit_end_tags(*metadata[i], {"Relationship"});
      if (!text) continue;
      auto source = rels_path_to_part_name(name);
      // A ".rels" entry outside a "_rels" folder has no source here and keeps what step 2 stored
      // for it.
      if (!source) continue;
      if (auto rels = read_relationships(*text)) {
        if (source->empty()) fs.package_rels = std::move(*rels);
        else fs.part_rels[part_key(*source)] = std::move(*rels);
      }
    }
  }

  // 4. Decoding.
  unescape_relationships(fs.package_rels.rels);
  // Decoding follows step 3 because a reread puts undecoded lists in place of the earlier ones.
  for (auto& [key, rels] : fs.part_rels) unescape_relationships(rels.rels);
  unescape_content_types(fs.default_types);
  unescape_content_types(fs.override_types);

  // 5. Repeats.
  auto dropped = drop_repeated_relationships(fs.package_rels);
  if (!dropped) return std::unexpected(dropped.error());
  // An empty source stands for the package; the loop below records part sources without their
  // leading slash.
  for (auto& id : *dropped) fs.dropped_rels.emplace_back(std::string(), std::move(id));
  for (auto& [key, rels] : fs.part_rels) {
    auto d = drop_repeated_relationships(rels);
    if (!d) return std::unexpected(d.error());
    for (auto& id : *d) fs.dropped_rels.emplace_back(denorm(key), std::move(id));
  }

  // 6. Entry order (a later position wins for a repeated name).
  for (std::size_t i = 0; i < entries.size(); ++i) fs.entry_order[entries[i].name] = i;
  return fs;
}

std::optional<std::string_view> PartFs::part_bytes(std::string_view name) const {
  auto it = part_data.find(part_key(name));
  if (it == part_data.end()) return std::nullopt;
  // Making the part assigns to an entry that already exists in part_data, so the iterator stays
  // valid, and the view below is taken after the bytes are in place.
  if (!deferred_.empty()) [[unlikely]] make_deferred(it->first);
  return std::string_view(it->second);
}

// The key must not refer to the key stored in deferred_, since that node is erased before the last
// use of key. part_bytes passes the one held in part_data.
void PartFs::make_deferred(const std::string& key) const {
  const auto found = deferred_.find(key);
  if (found == deferred_.end()) return;
  const DeferredPart part = std::move(found->second);
  // Erased before make runs, so a maker that asks for its own part gets the empty bytes instead of
  // calling itself again.
  deferred_.erase(found);
  // The package was made as a value: only the bytes a reader is owed change.
  const_cast<PartFs*>(this)->part_data[key] = part.make();
}

void PartFs::defer_part(std::string_view name, DeferredPart part) {
  const std::string key = part_key(name);
  // Creates or empties the entry, because parts and part_bytes look in part_data: without it the
  // deferred part would be neither listed nor found.
  part_data[key].clear();
  deferred_.insert_or_assign(key, std::move(part));
}

// Answers without running the maker. Nothing means unknown, which differs from a known false, and
// callers must then read the bytes. Once the part is made its record is gone and the result is
// nothing.
std::optional<bool> PartFs::known_of(std::string_view name, std::string_view question) const {
  if (deferred_.empty()) return std::nullopt;
  const auto found = deferred_.find(part_key(name));
  if (found == deferred_.end()) return std::nullopt;
  const auto answer = found->second.known.find(question);
  if (answer == found->second.known.end()) return std::nullopt;
  return answer->second;
}

std::optional<std::string> PartFs::part_string(std::string_view name) const {
  // Going through part_bytes makes a deferred part first.
  auto bytes = part_bytes(name);
  if (!bytes) return std::nullopt;
  return lossy_utf8(*bytes);
}

void PartFs::set_part(std::string_view name, std::string bytes) {
  if (auto source = rels_path_to_part_name(name)) {
    // If the check or the read fails, control falls through and the bytes are stored as an
    // ordinary part under the given name.
    if (check_opc_attributes(bytes)) {
      if (auto rels = read_relationships(bytes)) {
        // read_relationships returns undecoded text, while the model holds decoded text, so this
        // repeats what step 4 does in open.
        unescape_relationships(rels->rels);
        if (source->empty()) package_rels = std::move(*rels);
        else part_rels[part_key(*source)] = std::move(*rels);
        return;
      }
    }
  }
  const std::string key = part_key(name);
  // A maker left behind would overwrite the new bytes at the next part_bytes call.
  deferred_.erase(key);
  part_data[key] = std::move(bytes);
}

void PartFs::remove_part(std::string_view name) {
  const std::string key = part_key(name);
  // Without this, known_of would go on answering for a part that no longer exists.
  deferred_.erase(key);
  part_data.erase(key);
}

std::vector<std::string> PartFs::parts() const {
  std::vector<std::string> names;
  names.reserve(part_data.size());
  for (const auto& [key, bytes] : part_data) names.push_back(denorm(key));
  // Map order is not enough once all leading slashes are dropped: the key "//b" sorts before "/a",
  // but "b" belongs after "a".
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::string> PartFs::main_document_part() const {
  // Relationships keep their document order, so the first match in the package's list decides.
  for (const Rel& r : package_rels.rels)
    if (r.rel_type == OFFICE_DOCUMENT_REL) return resolve_rel_target("", r.target);
  return std::nullopt;
}

}  // namespace opc
