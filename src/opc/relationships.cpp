// Relationships and content types of an opc::PartFs: lookups, targets,
// additions and the removal cascades.
#include <algorithm>

#include "opc/package.h"

namespace opc {
namespace {

// Folds A to Z alone, so "PNG" matches "png" whatever the locale, while bytes outside ASCII must
// be equal as they stand.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Scans the whole map because its own lookup is case-sensitive. When keys differ only in case, the
// first in key order wins. The pointer looks into the map and lasts as long as that entry; null
// means no match.
const std::string* default_ignoring_case(const std::map<std::string, std::string>& defaults,
                                         std::string_view ext) {
  for (const auto& [k, v] : defaults)
    if (equal_ignoring_ascii_case(k, ext)) return &v;
  return nullptr;
}

// True when some internal relationship outside the part's own list targets it.
bool is_targeted(const PartFs& fs, const std::string& key) {
  const std::string name = denorm(key);
  auto targets = [&](std::string_view source, const PartRels& rels) {
    for (const Rel& r : rels.rels) {
      if (r.external()) continue;
      // Targets are held decoded since open; they are never decoded again.
      if (resolve_rel_target(source, r.target) == name) return true;
    }
    return false;
  };
  // Package relationships have no source part, so their targets resolve from the root.
  if (targets("", fs.package_rels)) return true;
  for (const auto& [source_key, rels] : fs.part_rels) {
    // A part that targets itself must not keep itself in the package.
    if (source_key == key) continue;
    if (targets(denorm(source_key), rels)) return true;
  }
  return false;
}

}  // namespace

// Joins a relative target to the source's folder, then folds the path. Source "word/document.xml"
// with target "../media/a.png" gives "/word/../media/a.png" and so "media/a.png". The result has
// no leading slash.
std::string resolve_rel_target(std::string_view source, std::string_view target) {
  std::string path;
  if (!target.empty() && target[0] == '/') {
    path = std::string(target);
  } else {
    std::string folder = "/" + denorm(source);
    // The "/" put in front guarantees that rfind finds one, also for an empty source, whose folder
    // is then "/".
    folder.erase(folder.rfind('/') + 1);
    path = folder + std::string(target);
  }
  std::vector<std::string_view> kept;
  std::string_view rest(path);
  while (true) {
    const std::size_t slash = rest.find('/');
    const std::string_view seg = rest.substr(0, slash);
    if (seg == "..") {
      // A ".." above the root is dropped, so "/../a" resolves to "a".
      if (!kept.empty()) kept.pop_back();
    } else if (!seg.empty() && seg != ".") {
      kept.push_back(seg);
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  std::string out;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) out.push_back('/');
    out.append(kept[i]);
  }
  return out;
}

// Gives a relative target when the target lies under the source's folder, else one from the root.
// From "word/document.xml", "word/media/a.png" becomes "media/a.png" and "docProps/core.xml"
// becomes "/docProps/core.xml". resolve_rel_target reads both forms back.
std::string relative_rel_target(std::string_view source, std::string_view target) {
  const std::string s = denorm(source);
  const std::string t = denorm(target);
  const std::size_t slash = s.rfind('/');
  if (slash != std::string::npos) {
    const std::string_view d(s.data(), slash);
    // The slash test keeps "wordy/a.xml" from counting as inside "word"; the size test comes first
    // so that the index is in range.
    if (t.size() > d.size() && t.compare(0, d.size(), d) == 0 && t[d.size()] == '/') return t.substr(d.size() + 1);
  }
  return "/" + t;
}

const PartRels* PartFs::read_rels_for(std::string_view name) const {
  auto it = part_rels.find(part_key(name));
  return it == part_rels.end() ? nullptr : &it->second;
}

// Creates an empty list for a part that has none, and to_zip then writes an entry for it;
// read_rels_for looks without creating.
PartRels& PartFs::part_rels_mut(std::string_view name) { return part_rels[part_key(name)]; }

std::string PartFs::add_document_relationship_external(std::string_view source, std::string_view rel_type,
                                                       std::string_view target) {
  PartRels& rels = part_rels_mut(source);
  std::string id = rels.add(rel_type, target);
  for (Rel& r : rels.rels) {
    if (r.id == id) {
      r.target_mode = "External";
      break;
    }
  }
  return id;
}

// The parts that were targeted stay, and a list left empty stays in the map. remove_related_part
// is the call that also drops the part.
void PartFs::remove_relationships_by_type(std::string_view source, std::string_view rel_type) {
  auto it = part_rels.find(part_key(source));
  if (it == part_rels.end()) return;
  std::erase_if(it->second.rels, [&](const Rel& r) { return r.rel_type == rel_type; });
}

void PartFs::remove_package_relationships_by_type(std::string_view rel_type) {
  std::erase_if(package_rels.rels, [&](const Rel& r) { return r.rel_type == rel_type; });
}

void PartFs::remove_related_part(std::string_view source, std::string_view id) {
  auto it = part_rels.find(part_key(source));
  if (it == part_rels.end()) return;
  auto& rels = it->second.rels;
  auto hit = std::find_if(rels.begin(), rels.end(), [&](const Rel& r) { return r.id == id && !r.external(); });
  if (hit == rels.end()) return;
  // Resolved before the erase, which invalidates hit.
  const std::string resolved = resolve_rel_target(source, hit->target);
  // Must come before the cascade: is_targeted would otherwise find this relationship and keep the
  // part.
  std::erase_if(rels, [&](const Rel& r) { return r.id == id; });
  remove_untargeted_part(resolved);
}

void PartFs::remove_untargeted_part(std::string_view name) {
  // Depth-first over an explicit stack: each removed part's own targets are
  // tried, in order, before the next sibling name.
  struct Frame {
    std::vector<std::string> names;
    std::size_t next = 0;
  };
  std::vector<Frame> stack;
  stack.push_back(Frame{{std::string(name)}, 0});
  while (!stack.empty()) {
    // The push_back at the end of the loop may move the frames, so this reference must not be used
    // after it.
    Frame& top = stack.back();
    if (top.next >= top.names.size()) {
      stack.pop_back();
      continue;
    }
    const std::string key = part_key(top.names[top.next++]);
    // The presence test also ends cycles: a part already removed is passed over when a later
    // target leads back to it.
    if (!part_data.contains(key) || is_targeted(*this, key)) continue;
    deferred_.erase(key);
    part_data.erase(key);
    override_types.erase(key);
    auto own = part_rels.find(key);
    if (own == part_rels.end()) continue;
    // The list leaves the map before its targets are tried, so the removed part no longer counts
    // as targeting them.
    PartRels taken = std::move(own->second);
    part_rels.erase(own);
    Frame next;
    const std::string removed = denorm(key);
    for (const Rel& r : taken.rels)
      if (!r.external()) next.names.push_back(resolve_rel_target(removed, r.target));
    if (!next.names.empty()) stack.push_back(std::move(next));
  }
}

// An override for the part wins over the default of its extension. The extension is looked up by
// exact bytes, case included.
std::optional<std::string> PartFs::content_type_for(std::string_view name) const {
  const std::string key = part_key(name);
  if (auto it = override_types.find(key); it != override_types.end()) return it->second;
  const std::size_t dot = key.rfind('.');
  if (dot == std::string::npos) return std::nullopt;
  if (auto it = default_types.find(key.substr(dot + 1)); it != default_types.end()) return it->second;
  return std::nullopt;
}

void PartFs::add_content_type_override(std::string_view name, std::string_view content_type) {
  override_types[part_key(name)] = std::string(content_type);
}

void PartFs::remove_content_type_override(std::string_view name) { override_types.erase(part_key(name)); }

// Keeps a type already set for the extension, unlike add_content_type_override, which replaces.
void PartFs::add_default_type(std::string_view extension, std::string_view content_type) {
  default_types.try_emplace(std::string(extension), std::string(content_type));
}

// Fills in types just for parts that have none. For such a part first is asked before second, and
// within one source its override before its default.
void PartFs::adopt_missing_content_types(const PartFs& first, const PartFs& second) {
  for (const std::string& name : parts()) {
    if (content_type_for(name)) continue;
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) continue;
    const std::string ext = name.substr(dot + 1);
    // The last dot stood in a folder name, as in "a.b/c", so the part has no extension.
    if (ext.find('/') != std::string::npos) continue;
    // A default that differs in case alone is already there; a second spelling of it is not added.
    if (default_ignoring_case(default_types, ext)) continue;
    const std::string key = part_key(name);
    for (const PartFs* source : {&first, &second}) {
      if (auto it = source->override_types.find(key); it != source->override_types.end()) {
        add_content_type_override(name, it->second);
        break;
      }
      if (const std::string* type = default_ignoring_case(source->default_types, ext)) {
        add_default_type(ext, *type);
        break;
      }
    }
  }
}

}  // namespace opc
