/*
 * Finds installed font files for a family and hands back their bytes with bold and italic flags.
 * installed_family_faces collects folders in order of preference, family_faces_in opens files
 * whose names look right and checks the family names inside, and pick_ranked_faces keeps the best
 * face per style; East Asian families take a separate path by file stem. Results go into a font
 * index, in memory and optionally on disk, which answers later requests while the recorded folders
 * and files keep their modification times. Folder listings and name lists are cached for the life
 * of the process, so files added later are not seen through them.
 */
#include "convert/font/installed.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "convert/font/fonts.h"
#include "util/ascii.h"
#include "util/utf8.h"

namespace convert::font {

namespace fs = std::filesystem;
using sfnt::tag;
using sfnt::u16;
using sfnt::u32;

namespace {

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return data;
}

bool valid_utf8(std::string_view s) {
  std::size_t p = 0;
  while (p < s.size()) {
    const std::size_t at = p;
    const char32_t c = util::utf8::next(s, p);
    // U+FFFD is taken as a sign of malformed bytes, unless the text really holds that character,
    // which is stored as the three bytes EF BF BD.
    if (c == 0xFFFD && !(p - at == 3 && s.substr(at, 3) == "\xEF\xBF\xBD")) return false;
  }
  return true;
}

std::string_view file_name(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The three-character extension (lowered), or empty.
std::string extension3(std::string_view path) {
  // Gives "ttf" for "A.TTF" but nothing for "a.woff", whose ending has four characters, or for
  // ".ttf", where the dot starts the name.
  const auto name = file_name(path);
  if (name == "..") return {};
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  const auto ext = name.substr(dot + 1);
  if (ext.size() != 3 || !valid_utf8(ext)) return {};
  return util::ascii::lower(ext);
}

std::optional<std::string> stem_of(std::string_view path) {
  const auto name = file_name(path);
  const auto dot = name.rfind('.');
  const auto stem = (dot == std::string_view::npos || dot == 0) ? name : name.substr(0, dot);
  if (!valid_utf8(stem)) return std::nullopt;
  return std::string(stem);
}

// Makes one cache key for several spellings of a folder: "//a//b/" becomes "/a/b", and "/" stays.
// Links and ".." are not resolved.
std::string normalized(const std::string& folder) {
  std::string out;
  for (char c : folder) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::string join(std::string_view a, std::string_view b) {
  std::string out(a);
  if (!out.empty() && out.back() != '/') out += '/';
  out += b;
  return out;
}

bool is_dir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::string> home() {
  const char* h = std::getenv("HOME");
  if (!h) return std::nullopt;
  return std::string(h);
}

constexpr std::string_view CLOUD = "Library/Group Containers/UBF8T346G9.Office/FontCache/4/CloudFonts";

}  // namespace

// --- Folders --------------------------------------------------------------

std::optional<std::string> user_font_dir() {
  if (const char* d = std::getenv("QUORVEL_FONT_DIR"); d && *d) return std::string(d);
  const auto h = home();
  if (!h) return std::nullopt;
  return join(join(join(*h, "Library/Application Support"), "quorvel"), "fonts");
}

// Accepts a family name only as a single path component, so the result lies directly below the
// cloud folder. "a/" and "a/." still give the one part "a"; "../x" gives two parts and an empty
// name none, and both return nothing, as does a leading slash.
std::optional<std::string> cloud_font_dir(std::string_view home_dir, std::string_view name) {
  std::vector<std::string_view> parts;
  std::size_t p = 0;
  while (p <= name.size()) {
    std::size_t e = name.find('/', p);
    if (e == std::string_view::npos) e = name.size();
    const auto part = name.substr(p, e - p);
    if (!part.empty() && !(part == "." && !parts.empty())) parts.push_back(part);
    p = e + 1;
  }
  if (!name.empty() && name.front() == '/') return std::nullopt;
  if (parts.size() != 1 || parts[0] == "." || parts[0] == "..") return std::nullopt;
  return join(join(home_dir, CLOUD), parts[0]);
}

// The order counts: cjk_family_faces keeps the first file it meets under a given name, so an
// earlier folder hides a file of that name in a later one.
std::vector<std::string> cjk_dirs() {
  const std::string& root = font_root();
  return {root + "/Applications/Microsoft Word.app/Contents/Resources/DFonts", root + "/Library/Fonts/Microsoft",
          root + "/Library/Fonts"};
}

// Folders listed first win between faces of equal rank, because candidates are collected in this
// order and sorted stably.
std::vector<std::string> system_font_dirs() {
  const std::string& root = font_root();
  return {root + "/System/Library/Fonts/Supplemental", root + "/Library/Fonts",
          root + "/Applications/Microsoft Word.app/Contents/Resources/DFonts", root + "/Library/Fonts/Microsoft",
          root + "/System/Library/Fonts"};
}

bool platform_font_search() {
  const char* v = std::getenv("QUORVEL_SYSTEM_FONTS");
  return !(v && (std::string_view(v) == "off" || std::string_view(v) == "0"));
}

// The user's folders come after the shared ones, so the list without them is the first part of the
// list with them. installed_family_faces relies on this when it takes everything past the shared
// count as the user's.
std::vector<std::string> platform_font_dirs(bool user) {
  std::vector<std::string> tops;
  if (!platform_font_search()) return tops;
  const std::string& root = font_root();
  tops = {root + "/usr/share/fonts", root + "/usr/local/share/fonts"};
  if (user)
    if (const auto h = home(); h && !h->empty()) {
      tops.push_back(join(*h, ".local/share/fonts"));
      tops.push_back(join(*h, ".fonts"));
    }
  // Each folder before its sub-folders, breadth first, a few levels deep.
  std::vector<std::string> out;
  for (const auto& top : tops) {
    std::vector<std::string> level{top};
    // Six rounds cover the top folder and five levels below it. The limit also ends a walk through
    // a link that leads back up, as is_dir follows links.
    for (int depth = 0; depth < 6 && !level.empty() && out.size() < MAX_FONT_SUBFOLDERS; ++depth) {
      std::vector<std::string> next;
      for (const auto& dir : level) {
        if (out.size() >= MAX_FONT_SUBFOLDERS) break;
        if (!is_dir(dir)) continue;
        out.push_back(dir);
        for (const auto& entry : *sorted_dir_listing(dir))
          if (next.size() < MAX_FONT_SUBFOLDERS && is_dir(entry)) next.push_back(entry);
      }
      level = std::move(next);
    }
  }
  return out;
}

// The lock is released while the folder is read, so two threads may both read it and the later
// list replaces the earlier. A folder that cannot be opened is remembered as an empty list.
std::shared_ptr<const std::vector<std::string>> sorted_dir_listing(const std::string& folder) {
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<const std::vector<std::string>>> cache;
  const std::string key = normalized(folder);
  {
    std::lock_guard lock(mutex);
    if (auto it = cache.find(key); it != cache.end()) return it->second;
  }
  auto list = std::make_shared<std::vector<std::string>>();
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (!ec) {
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      list->push_back(join(folder, it->path().filename().string()));
    }
  }
  // A directory is read in no particular order. Sorting makes the choice between equally ranked
  // files the same from run to run.
  std::stable_sort(list->begin(), list->end());
  std::lock_guard lock(mutex);
  cache[key] = list;
  return list;
}

// --- Names and styles -----------------------------------------------------

std::vector<std::string> face_family_names(const sfnt::Font& face, std::uint16_t name_id) {
  std::vector<std::string> out;
  for (const auto& r : sfnt::name_records(face))
    if (r.name_id == name_id)
      if (auto t = sfnt::name_text(r)) out.push_back(fold_family(*t));
  return out;
}

namespace {
}  // namespace

std::optional<FamilyStyle> face_family_style(std::string_view bytes, std::string_view family) {
  const auto face = sfnt::open(bytes, 0);
  if (!face) return std::nullopt;
  const auto records = sfnt::name_records(*face);
  auto matches = [&](std::uint16_t id) {
    for (const auto& r : records)
      if (r.name_id == id)
        if (auto t = sfnt::name_text(r); t && util::ascii::iequals(*t, family)) return true;
    return false;
  };
  FamilyStyle st;
  // A match on name 1 ends at 0 to 3 and one on name 16 at 4 to 7, so a direct family match goes
  // first whatever its width and weight. A face that is not bold, with weight 300 and width 3,
  // found by name 1, ends at 0 + 2 + 1 = 3.
  if (matches(1)) st.rank = 0;
  else if (matches(16)) st.rank = 4;
  else return std::nullopt;
  const auto os2 = face->table(tag("OS/2"));
  // The selection flags are two bytes at offset 62, so a table of fewer than 64 bytes is treated
  // as absent.
  const bool has_os2 = os2 && os2->size() >= 64;
  const std::uint16_t fs_sel = has_os2 ? u16(*os2, 62) : 0;
  if (has_os2) {
    const int expected = (fs_sel & 0x20) ? 700 : 400;
    const int width = u16(*os2, 6);
    if (width >= 1 && width <= 9 && width != 5) st.rank += 2;
    if (std::abs(expected - int(u16(*os2, 4))) > 50) st.rank += 1;
  }
  bool name_italic = false;
  for (const auto& r : records) {
    if (r.name_id != 2 && r.name_id != 17) continue;
    auto t = sfnt::name_text(r);
    if (!t) continue;
    const std::string low = util::ascii::lower(*t);
    if (low.find("italic") != std::string::npos || low.find("oblique") != std::string::npos) {
      name_italic = true;
      break;
    }
  }
  if (has_os2 && ((fs_sel & 1) || ((fs_sel & 0x200) && u16(*os2, 0) >= 4))) {
    st.italic = true;
  } else if (const auto post = face->table(tag("post")); post && post->size() >= 8) {
    // The slant is a signed 16.16 number: 0xFFF40000 is -12 degrees. If there are selection flags
    // and they did not say italic, the angle counts only together with a style name that says
    // italic or oblique.
    const float angle = float(std::int32_t(u32(*post, 4))) / 65536.0f;
    st.italic = angle != 0 && (!has_os2 || name_italic);
  }
  st.bold = has_os2 && (fs_sel & 0x20);
  return st;
}

// Turns one collection member into a font file of its own: the header is copied, the table records
// get new offsets and the tables follow in record order. With 10 tables the first starts at 12 +
// 160 = 172; if it has 54 bytes, two zeros are added and the next starts at 228. An offset or
// length that leaves the data makes the whole call return nothing.
std::optional<std::string> ttc_face_bytes(std::string_view data, std::uint32_t index) {
  if (data.size() < 4 || u32(data, 0) != tag("ttcf")) return std::nullopt;
  if (16 + 4ull * index > data.size()) return std::nullopt;
  const std::uint64_t off = u32(data, 12 + 4ull * index);
  if (off + 12 > data.size()) return std::nullopt;
  const std::uint16_t n = u16(data, off + 4);
  std::string header(data.substr(off, 12));
  std::string records, tables;
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint64_t at = off + 12 + 16ull * i;
    if (at + 16 > data.size()) return std::nullopt;
    const std::uint32_t t_off = u32(data, at + 8), t_len = u32(data, at + 12);
    if (std::uint64_t(t_off) + t_len > data.size()) return std::nullopt;
    const std::uint64_t new_off = 12 + 16ull * n + tables.size();
    if (new_off >= (1ull << 32)) return std::nullopt;
    records.append(data.substr(at, 8));
    for (int s = 24; s >= 0; s -= 8) records += char((new_off >> s) & 0xFF);
    records.append(data.substr(at + 12, 4));
    tables.append(data.substr(t_off, t_len));
    tables.append((4 - tables.size() % 4) % 4, '\0');
  }
  return header + records + tables;
}

// Leaves at most four faces, one per pair of bold and italic. The sort is stable, so between equal
// ranks the candidate that was added first stays.
std::vector<Candidate> pick_ranked_faces(std::vector<Candidate> c) {
  std::stable_sort(c.begin(), c.end(), [](const Candidate& a, const Candidate& b) { return a.rank < b.rank; });
  std::vector<Candidate> out;
  for (auto& x : c)
    if (std::none_of(out.begin(), out.end(), [&](const Candidate& k) { return k.bold == x.bold && k.italic == x.italic; }))
      out.push_back(std::move(x));
  return out;
}

std::shared_ptr<const FolderNames> font_name_index(const std::string& folder) {
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<const FolderNames>> cache;
  const std::string key = normalized(folder);
  {
    std::lock_guard lock(mutex);
    if (auto it = cache.find(key); it != cache.end()) return it->second;
  }
  auto list = std::make_shared<FolderNames>();
  for (const auto& path : *sorted_dir_listing(folder)) {
    const auto ext = extension3(path);
    if (ext != "ttf" && ext != "otf") continue;
    const auto bytes = read_file(path);
    if (!bytes) continue;
    const auto face = sfnt::open(*bytes, 0);
    if (!face) continue;
    std::vector<std::string> keys;
    for (const auto& r : sfnt::name_records(*face)) {
      if (r.name_id != 1 && r.name_id != 16) continue;
      if (!(r.platform == 0 || (r.platform == 3 && (r.encoding == 0 || r.encoding == 1)))) continue;
      if (auto t = sfnt::name_text(r)) keys.push_back(compact_key(*t));
    }
    list->emplace_back(path, std::move(keys));
  }
  std::lock_guard lock(mutex);
  cache[key] = list;
  return list;
}

// The largest font file read for its names.
constexpr std::size_t MAX_NAMED_FILE = 64u << 20;
// The most members of one collection read for their names.
constexpr std::uint32_t MAX_NAMED_MEMBERS = 64;

// Like font_name_index, but it also covers collections, whose members are listed with their
// numbers up to a limit. A single font has no number, which is how family_faces_in tells the two
// apart.
std::shared_ptr<const std::vector<MemberNames>> member_name_index(const std::string& folder) {
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<const std::vector<MemberNames>>> cache;
  const std::string key = normalized(folder);
  {
    std::lock_guard lock(mutex);
    if (auto it = cache.find(key); it != cache.end()) return it->second;
  }
  auto list = std::make_shared<std::vector<MemberNames>>();
  const auto keys_of = [](const sfnt::Font& face) {
    std::vector<std::string> keys;
    for (const auto& r : sfnt::name_records(face)) {
      if (r.name_id != 1 && r.name_id != 16) continue;
      if (!(r.platform == 0 || (r.platform == 3 && (r.encoding == 0 || r.encoding == 1)))) continue;
      if (auto t = sfnt::name_text(r)) keys.push_back(compact_key(*t));
    }
    return keys;
  };
  for (const auto& path : *sorted_dir_listing(folder)) {
    const auto ext = extension3(path);
    if (ext != "ttf" && ext != "otf" && ext != "ttc") continue;
    if (auto st = file_stamp(path); !st || st->first > MAX_NAMED_FILE) continue;
    const auto bytes = read_file(path);
    if (!bytes) continue;
    if (bytes->size() >= 12 && u32(*bytes, 0) == tag("ttcf")) {
      const std::uint32_t count = std::min(sfnt::member_count(*bytes), MAX_NAMED_MEMBERS);
      for (std::uint32_t i = 0; i < count; ++i)
        if (const auto face = sfnt::open(*bytes, i)) list->push_back({path, i, keys_of(*face)});
    } else if (const auto face = sfnt::open(*bytes, 0)) {
      list->push_back({path, std::nullopt, keys_of(*face)});
    }
  }
  std::lock_guard lock(mutex);
  cache[key] = list;
  return list;
}

// --- Searches -------------------------------------------------------------

namespace {

bool word_folder(std::string_view path) {
  std::string p = normalized(std::string(path));
  return file_name(p) == "DFonts";
}

bool windows_folder(std::string_view path) {
  std::string p = util::ascii::lower(normalized(std::string(path)));
  return p.ends_with("/windows/fonts") || p == "windows/fonts";
}

}  // namespace

// File names mostly decide which files are opened; a face is taken when face_family_style finds
// the family in its own names. Candidates come from file stems, inner names in Windows folders,
// collection members and folders searched by names, and this order settles ties of rank.
std::vector<Candidate> family_faces_in(std::string_view family, const std::vector<SearchFolder>& folders) {
  const std::string fkey = compact_key(family);
  const bool any_all = std::any_of(folders.begin(), folders.end(), [](const SearchFolder& f) { return f.all_files; });
  // A key of one or two letters would fit far too many stems, so such a family is looked for only
  // in folders whose files are all to be tried.
  if (fkey.size() < 3 && !any_all) return {};
  std::vector<Candidate> whole, coll;
  auto add_file = [&](const std::string& path, std::vector<Candidate>& into) {
    auto bytes = read_file(path);
    if (!bytes) return;
    const auto st = face_family_style(*bytes, family);
    if (!st) return;
    into.push_back({st->rank, st->bold, st->italic, {path, std::nullopt}, std::move(*bytes)});
  };
  for (const auto& folder : folders) {
    for (const auto& path : *sorted_dir_listing(folder.path)) {
      const auto ext = extension3(path);
      const auto stem = stem_of(path);
      const std::optional<std::string> skey = stem ? std::optional(compact_key(*stem)) : std::nullopt;
      if (ext == "ttc") {
        // A collection's stem has to be the start of the family key: "cambria.ttc" is opened for
        // "Cambria Math", whose key is "cambriamath".
        if (fkey.size() < 3 || !skey || skey->size() < 3 || !fkey.starts_with(*skey)) continue;
        const auto bytes = read_file(path);
        if (!bytes || bytes->size() < 12 || u32(*bytes, 0) != tag("ttcf")) continue;
        // Never more members than the file can hold.
        const std::uint32_t count = sfnt::member_count(*bytes);
        for (std::uint32_t i = 0; i < count; ++i) {
          auto member = ttc_face_bytes(*bytes, i);
          if (!member) continue;
          const auto st = face_family_style(*member, family);
          if (!st) continue;
          coll.push_back({st->rank, st->bold, st->italic, {path, i}, std::move(*member)});
        }
        continue;
      }
      if (ext != "otf" && ext != "ttf") continue;
      bool name_ok = false;
      if (fkey.size() >= 3 && skey) {
        // Either the stem extends the key, as "arialbd" does for "Arial", or the key extends a
        // stem of five or more characters, as "arialnarrow" does for "arial.ttf". The second way
        // is closed for a DFonts folder.
        name_ok = skey->starts_with(fkey) ||
                  (!word_folder(folder.path) && skey->size() >= 5 && fkey.starts_with(*skey));
      }
      if (folder.all_files || name_ok) add_file(path, whole);
    }
  }
  if (fkey.size() >= 3) {
    for (const auto& folder : folders) {
      // File names there are often short forms that the stem test does not accept, so the names
      // inside are compared too.
      if (!windows_folder(folder.path)) continue;
      for (const auto& [path, keys] : *font_name_index(folder.path)) {
        if (std::find(keys.begin(), keys.end(), fkey) == keys.end()) continue;
        if (std::any_of(whole.begin(), whole.end(),
                        [&](const Candidate& c) { return !c.source.index && c.source.path == path; }))
          continue;
        add_file(path, whole);
      }
    }
  }
  // Collection members go behind the separate files found so far, so such a file wins at equal
  // rank.
  for (auto& c : coll) whole.push_back(std::move(c));
  // Folders whose files are named freely: their faces by the names inside.
  if (fkey.size() >= 3)
    for (const auto& folder : folders) {
      if (!folder.by_names) continue;
      for (const auto& m : *member_name_index(folder.path)) {
        if (std::find(m.keys.begin(), m.keys.end(), fkey) == m.keys.end()) continue;
        if (std::any_of(whole.begin(), whole.end(),
                        [&](const Candidate& c) { return c.source.index == m.index && c.source.path == m.path; }))
          continue;
        if (!m.index) {
          add_file(m.path, whole);
          continue;
        }
        const auto bytes = read_file(m.path);
        auto member = bytes ? ttc_face_bytes(*bytes, *m.index) : std::nullopt;
        if (!member) continue;
        if (const auto st = face_family_style(*member, family))
          whole.push_back({st->rank, st->bold, st->italic, {m.path, m.index}, std::move(*member)});
      }
    }
  // Runs only if the passes above gave nothing: the names inside the files of a DFonts folder are
  // then compared.
  if (fkey.size() >= 3 && whole.empty()) {
    for (const auto& folder : folders) {
      if (!word_folder(folder.path)) continue;
      for (const auto& [path, keys] : *font_name_index(folder.path))
        if (std::find(keys.begin(), keys.end(), fkey) != keys.end()) add_file(path, whole);
    }
  }
  return pick_ranked_faces(std::move(whole));
}

namespace {

InstalledFaces strip(std::vector<Candidate> faces) {
  InstalledFaces out;
  for (auto& c : faces) out.push_back({c.bold, c.italic, std::move(c.bytes)});
  return out;
}

// Nothing means unknown or out of date and leads to a new search; an empty list is a real answer,
// as that search was done and found no face. The entry is copied under the lock and loaded after
// it, so reading font files does not hold up other threads.
std::optional<InstalledFaces> index_lookup(const std::string& key) {
  auto [mutex, index] = font_index();
  std::optional<IndexEntry> entry;
  {
    std::lock_guard lock(mutex);
    if (auto it = index.entries.find(key); it != index.entries.end()) entry = it->second;
  }
  if (!entry) return std::nullopt;
  return entry->load();
}

void index_record(const std::string& key, const std::vector<std::string>& dirs, const std::vector<Candidate>& faces) {
  auto [mutex, index] = font_index();
  // The lock is held while the index file is rewritten, so that threads of this process do not
  // write it at the same time.
  std::lock_guard lock(mutex);
  index.record(key, dirs, faces);
}

std::string display(std::string_view s) {
  std::string out;
  for (char32_t c : util::utf8::decode(s)) util::utf8::append(out, c);
  return out;
}

}  // namespace

std::shared_ptr<const CloudNames> cloud_folder_names(const std::string& root) {
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<const CloudNames>> cache;
  const std::string key = normalized(root);
  {
    std::lock_guard lock(mutex);
    if (auto it = cache.find(key); it != cache.end()) return it->second;
  }
  auto list = std::make_shared<CloudNames>();
  for (const auto& entry : *sorted_dir_listing(root)) {
    if (!is_dir(entry)) continue;
    std::vector<std::string> names;
    for (const auto& file : *sorted_dir_listing(entry)) {
      const auto bytes = read_file(file);
      if (!bytes) continue;
      if (const auto face = sfnt::open(*bytes, 0)) {
        names = face_family_names(*face, 1);
        const auto typo = face_family_names(*face, 16);
        names.insert(names.end(), typo.begin(), typo.end());
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());
      }
      break;
    }
    list->emplace_back(entry, std::move(names));
  }
  std::lock_guard lock(mutex);
  cache[key] = list;
  return list;
}

// East Asian families go to cjk_family_faces. For the others the index is asked first; a miss
// builds the folder list in order of preference: system folders, the machine's shared ones, cloud
// folders, the user's own, and last the engine's font folder.
InstalledFaces installed_family_faces(std::string_view family) {
  if (const CjkFamily* row = cjk_family(family)) return cjk_family_faces(family, row->stems);
  const auto user = user_font_dir();
  const auto h = home();
  std::optional<std::string> cloud_root;
  if (h)
    if (auto d = cloud_font_dir(*h, "x")) cloud_root = d->substr(0, d->size() - 2);
  // The key holds the folders that depend on the environment, so an answer found with other
  // settings is not reused.
  std::string key = std::string("family\x1f") + std::string(family) + "\x1f" + display(user.value_or("")) +
                    "\x1f" + display(cloud_root.value_or(""));
  // A search of this machine's folders is its own entry: one recorded
  // without them never answers for it.
  if (platform_font_search()) key += "\x1fmachine";
  if (auto hit = index_lookup(key)) return *hit;
  std::vector<SearchFolder> system, cloud;
  if (compact_key(family).size() >= 3)
    for (auto& d : system_font_dirs()) system.push_back({d, false});
  if (h) {
    bool complete = false;
    if (auto own = cloud_font_dir(*h, family)) {
      cloud.push_back({*own, true});
      // If a cloud folder bears the family's exact name, no others are added. Otherwise folders
      // whose folded name begins the family's are tried: "Foo Sans" serves "Foo Sans Light", as
      // "foosans" begins "foosanslight".
      complete = is_dir(*own);
    }
    if (!complete && cloud_root) {
      const std::string folded = fold_family(family);
      for (const auto& entry : *sorted_dir_listing(*cloud_root)) {
        const auto name = file_name(entry);
        if (!valid_utf8(name)) continue;
        const std::string fe = fold_family(name);
        if (fe.size() >= 3 && fe.size() < folded.size() && folded.starts_with(fe)) cloud.push_back({entry, true});
      }
    }
  }
  // With at most two Latin letters or digits the compact key is too short to match on. The folded
  // name is then compared with the names inside the cloud folders, provided that none of the
  // folders chosen so far exists.
  if (h && cloud_root && compact_key(fold_family(family)).size() <= 2 &&
      std::none_of(cloud.begin(), cloud.end(), [](const SearchFolder& f) { return is_dir(f.path); })) {
    const std::string folded = fold_family(family);
    for (const auto& [folder, names] : *cloud_folder_names(*cloud_root))
      if (std::find(names.begin(), names.end(), folded) != names.end()) cloud.push_back({folder, true});
  }
  // This machine's own folders: its system folders after the others, its
  // user folders before the engine's own.
  if (compact_key(family).size() >= 3) {
    for (auto& d : platform_font_dirs(false)) system.push_back({d, false, true});
  }
  std::vector<SearchFolder> search = system;
  search.insert(search.end(), cloud.begin(), cloud.end());
  if (compact_key(family).size() >= 3) {
    const std::size_t shared = platform_font_dirs(false).size();
    const auto mine = platform_font_dirs(true);
    for (std::size_t i = shared; i < mine.size(); ++i) search.push_back({mine[i], false, true});
  }
  if (user) search.push_back({*user, false});
  std::vector<std::string> recorded;
  // Folders that do not exist are recorded too, without a time. When one appears later, its time
  // no longer agrees and the entry stops answering.
  for (const auto& s : search) recorded.push_back(s.path);
  if (cloud_root) recorded.push_back(*cloud_root);
  std::vector<Candidate> faces;
  // The engine's own folder by itself starts no search; at least one other folder has to be in the
  // list.
  if (search.size() > (user ? 1u : 0u)) faces = family_faces_in(family, search);
  // If Segoe UI is not found, Selawik from the engine's folder stands in and is recorded under the
  // original key.
  if (faces.empty() && fold_family(family) == "segoeui" && user) faces = family_faces_in("Selawik", {{*user, false}});
  index_record(key, recorded, faces);
  return strip(std::move(faces));
}

InstalledFaces cjk_family_faces(std::string_view family, const std::vector<std::string_view>& stems) {
  std::string key = std::string("east-asian\x1f") + std::string(family) + "\x1f";
  for (std::size_t i = 0; i < stems.size(); ++i) key += (i ? "," : "") + std::string(stems[i]);
  if (auto hit = index_lookup(key)) return *hit;
  const std::string folded = fold_family(family);
  struct Found {
    std::size_t pos;
    std::string path;
  };
  std::vector<Found> found;
  std::set<std::string> names;
  const auto dirs = cjk_dirs();
  for (const auto& dir : dirs) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const std::string name = it->path().filename().string();
      const auto ext = extension3(name);
      if (ext != "otf" && ext != "ttf" && ext != "ttc") continue;
      const auto stem = stem_of(name);
      if (!stem) continue;
      const std::string fs_stem = fold_family(*stem);
      auto at = std::find(stems.begin(), stems.end(), fs_stem);
      if (at == stems.end() || names.contains(name)) continue;
      names.insert(name);
      found.push_back({std::size_t(at - stems.begin()), join(dir, name)});
    }
  }
  // The folders were read in no fixed order, so the files are sorted by stem position and then by
  // path to give a repeatable choice.
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    return a.pos != b.pos ? a.pos < b.pos : a.path < b.path;
  });
  std::vector<Candidate> cands;
  for (const auto& f : found) {
    const auto bytes = read_file(f.path);
    if (!bytes) continue;
    const bool coll = bytes->size() >= 12 && u32(*bytes, 0) == tag("ttcf");
    // Never more members than the file can hold.
    const std::uint32_t count = coll ? sfnt::member_count(*bytes) : 1;
    for (std::uint32_t i = 0; i < count; ++i) {
      const auto face = sfnt::open(*bytes, i);
      if (!face) continue;
      std::uint8_t rank;
      const auto n1 = face_family_names(*face, 1);
      const auto n16 = face_family_names(*face, 16);
      // The best rank goes to a match on name 1, the next to name 16. The first face of a
      // first-stem file is accepted as rank 2 without a name match; other faces without one are
      // left out.
      if (std::find(n1.begin(), n1.end(), folded) != n1.end()) rank = 0;
      else if (std::find(n16.begin(), n16.end(), folded) != n16.end()) rank = 1;
      else if (i == 0 && f.pos == 0) rank = 2;
      else continue;
      const auto os2 = face->table(tag("OS/2"));
      const bool has = os2 && os2->size() >= 64;
      const bool bold = has && (u16(*os2, 62) & 0x20);
      bool italic = has && (u16(*os2, 62) & 1);
      if (const auto post = face->table(tag("post")); !italic && post && post->size() >= 8)
        italic = u32(*post, 4) != 0;
      std::string member;
      if (!coll) {
        member = *bytes;
      } else {
        auto m = ttc_face_bytes(*bytes, i);
        if (!m) continue;
        member = std::move(*m);
      }
      cands.push_back({rank, bold, italic, {f.path, coll ? std::optional<std::uint32_t>(i) : std::nullopt},
                       std::move(member)});
    }
  }
  auto faces = pick_ranked_faces(std::move(cands));
  index_record(key, dirs, faces);
  return strip(std::move(faces));
}

// --- Font index -----------------------------------------------------------

std::optional<unsigned __int128> mtime_of(const std::string& path) {
  // The result is in nanoseconds since 1970: 2 s and 5 ns give 2000000005. The 128-bit type keeps
  // the product from overflowing. A time before 1970 is treated like a missing file.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return std::nullopt;
  return (unsigned __int128)st.st_mtim.tv_sec * 1000000000u + (unsigned __int128)st.st_mtim.tv_nsec;
}

// Font files get a stamp of their own, because a folder's time does not change when a file in it
// is rewritten in place.
std::optional<std::pair<std::uint64_t, unsigned __int128>> file_stamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return std::nullopt;
  return std::pair{std::uint64_t(st.st_size),
                   (unsigned __int128)st.st_mtim.tv_sec * 1000000000u + (unsigned __int128)st.st_mtim.tv_nsec};
}

namespace {

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t p = 0;
  for (;;) {
    const std::size_t e = s.find(sep, p);
    out.push_back(s.substr(p, e == std::string_view::npos ? std::string_view::npos : e - p));
    if (e == std::string_view::npos) break;
    p = e + 1;
  }
  return out;
}

// Text that is no number gives nothing, which is how "-" in the index file stands for an absent
// value.
template <typename T>
std::optional<T> parse_uint(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  T v = 0;
  const T max = ~T(0);
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const T d = T(c - '0');
    // Tests v * 10 + d against the maximum without computing it. With a maximum of 255, v = 25 and
    // d = 5 pass, since 250 / 10 is 25; d = 6 fails, since 249 / 10 is 24.
    if (v > (max - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::string u128_text(unsigned __int128 v) {
  if (v == 0) return "0";
  std::string s;
  while (v) {
    s += char('0' + int(v % 10));
    v /= 10;
  }
  std::reverse(s.begin(), s.end());
  return s;
}

std::vector<std::string_view> items(std::string_view column) {
  std::vector<std::string_view> out;
  for (auto it : split(column, '\x1e'))
    if (!it.empty()) out.push_back(it);
  return out;
}

// These characters separate the rows, columns, items and parts of the index file. A key may hold
// \x1f, because keys are built with it and the parser does not split them there; a path may not.
bool bad_text(std::string_view s, bool key) {
  if (!key && !valid_utf8(s)) return true;
  for (char c : s)
    if (c == '\t' || c == '\n' || c == '\r' || c == '\x1e' || (!key && c == '\x1f')) return true;
  return false;
}

}  // namespace

// Each line after the header has three columns split by tabs: key, folders, faces. Items in a
// column are split by \x1e and their parts by \x1f. A line that does not fit is skipped on its
// own, while a different header discards the whole text. For a repeated key the later line counts.
std::map<std::string, IndexEntry> parse_font_index(std::string_view text) {
  std::map<std::string, IndexEntry> out;
  auto lines = split(text, '\n');
  for (auto& l : lines)
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
  if (lines.empty() || lines[0] != INDEX_HEADER) return out;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto fields = split(lines[i], '\t');
    if (fields.size() != 3) continue;
    IndexEntry e;
    bool ok = true;
    for (auto item : items(fields[1])) {
      const auto parts = split(item, '\x1f');
      if (parts.size() != 2) {
        ok = false;
        break;
      }
      e.dirs.emplace_back(std::string(parts[0]), parse_uint<unsigned __int128>(parts[1]));
    }
    for (auto item : ok ? items(fields[2]) : std::vector<std::string_view>{}) {
      const auto parts = split(item, '\x1f');
      if (parts.size() != 6) {
        ok = false;
        break;
      }
      IndexedFace f;
      f.path = std::string(parts[0]);
      f.index = parse_uint<std::uint32_t>(parts[1]);
      f.bold = parts[2] == "1";
      f.italic = parts[3] == "1";
      const auto size = parse_uint<std::uint64_t>(parts[4]);
      const auto time = parse_uint<unsigned __int128>(parts[5]);
      if (size && time) f.stamp = std::pair{*size, *time};
      e.faces.push_back(std::move(f));
    }
    if (ok) out.insert_or_assign(std::string(fields[0]), std::move(e));
  }
  return out;
}

std::string write_font_index(const std::map<std::string, IndexEntry>& entries) {
  std::vector<std::string> rows;
  for (const auto& [key, e] : entries) {
    bool bad = bad_text(key, true);
    for (const auto& d : e.dirs) bad = bad || bad_text(d.first, false);
    for (const auto& f : e.faces) bad = bad || bad_text(f.path, false);
    if (bad) continue;
    std::string row = key + "\t";
    for (std::size_t i = 0; i < e.dirs.size(); ++i) {
      if (i) row += '\x1e';
      row += e.dirs[i].first + "\x1f" + (e.dirs[i].second ? u128_text(*e.dirs[i].second) : "-");
    }
    row += '\t';
    for (std::size_t i = 0; i < e.faces.size(); ++i) {
      const auto& f = e.faces[i];
      if (i) row += '\x1e';
      row += f.path + "\x1f" + (f.index ? std::to_string(*f.index) : "-") + "\x1f" + (f.bold ? "1" : "0") + "\x1f" +
             (f.italic ? "1" : "0") + "\x1f" + (f.stamp ? std::to_string(f.stamp->first) : "-") + "\x1f" +
             (f.stamp ? u128_text(f.stamp->second) : "-");
    }
    rows.push_back(std::move(row));
  }
  std::sort(rows.begin(), rows.end());
  std::string text(INDEX_HEADER);
  for (const auto& r : rows) text += "\n" + r;
  text += "\n";
  return text;
}

// Gives the faces only if everything is as it was recorded. A changed folder time can mean a new,
// better file, so it rejects the entry just as a changed font file does. A folder missing then and
// now counts as unchanged, since two empty times are equal.
std::optional<InstalledFaces> IndexEntry::load() const {
  for (const auto& [path, time] : dirs)
    if (mtime_of(path) != time) return std::nullopt;
  InstalledFaces out;
  for (const auto& f : faces) {
    const auto now = file_stamp(f.path);
    if (!f.stamp || !now || *now != *f.stamp) return std::nullopt;
    auto bytes = read_file(f.path);
    if (!bytes) return std::nullopt;
    if (f.index) {
      auto m = ttc_face_bytes(*bytes, *f.index);
      if (!m) return std::nullopt;
      bytes = std::move(m);
    }
    out.push_back({f.bold, f.italic, std::move(*bytes)});
  }
  return out;
}

// Creates the file next to the index, so that the later rename stays in one folder. For
// "font-index.tsv" and process 123 it tries "font-index.tsv.123.tmp", then
// "font-index.tsv.123.1.tmp" and so on. The caller has to close the descriptor.
std::optional<std::pair<int, std::string>> create_index_temp(const std::string& path) {
  const fs::path p(path);
  std::string base = p.filename().string();
  const auto dot = base.rfind('.');
  const std::string stem = (dot == std::string::npos || dot == 0) ? base : base.substr(0, dot);
  const std::string prefix = (p.parent_path() / stem).string() + ".tsv." + std::to_string(::getpid());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = prefix + (attempt ? "." + std::to_string(attempt) : "") + ".tmp";
    // O_EXCL makes open fail if the name exists, so a file already there is not overwritten. That
    // one error leads to the next name; others end the attempt.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return std::pair{fd, name};
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

void FontIndex::record(const std::string& key, const std::vector<std::string>& dir_paths,
                       const std::vector<Candidate>& found) {
  // The caller has to hold the index mutex. Failures while writing the file are not reported; the
  // entry then lasts as long as the process.
  IndexEntry e;
  for (const auto& d : dir_paths) e.dirs.emplace_back(d, mtime_of(d));
  for (const auto& c : found) e.faces.push_back({c.source.path, c.source.index, c.bold, c.italic, file_stamp(c.source.path)});
  entries.insert_or_assign(key, std::move(e));
  if (!path) return;
  std::map<std::string, IndexEntry> merged;
  // Rows that other processes have added are read back and kept; for a shared key the entry of
  // this process wins.
  if (auto text = read_file(*path); text && valid_utf8(*text)) merged = parse_font_index(*text);
  for (const auto& [k, v] : entries) merged.insert_or_assign(k, v);
  const std::string text = write_font_index(merged);
  std::error_code ec;
  const fs::path parent = fs::path(*path).parent_path();
  if (!parent.empty()) fs::create_directories(parent, ec);
  const auto tmp = create_index_temp(*path);
  if (!tmp) return;
  bool ok = true;
  std::size_t done = 0;
  while (ok && done < text.size()) {
    const ssize_t n = ::write(tmp->first, text.data() + done, text.size() - done);
    if (n <= 0) ok = false;
    else done += std::size_t(n);
  }
  // close stands first so that the descriptor is closed even after a failed write, and its own
  // error counts too.
  ok = (::close(tmp->first) == 0) && ok;
  // The rename puts the full new file in place in one step, so a reader sees the old index or the
  // new one. If it fails, the temporary file is removed.
  if (!ok || std::rename(tmp->second.c_str(), path->c_str()) != 0) ::unlink(tmp->second.c_str());
}

// The index is loaded once, on the first call. An empty QUORVEL_FONT_INDEX or "off" keeps it in
// memory, another value is the file's path, and without the variable the file lies beside the user
// font folder. Callers have to lock the returned mutex before they touch the index.
std::pair<std::mutex&, FontIndex&> font_index() {
  static std::mutex mutex;
  static FontIndex index = [] {
    FontIndex idx;
    const char* v = std::getenv("QUORVEL_FONT_INDEX");
    if (!v) {
      const auto user = user_font_dir();
      if (user) {
        const fs::path up = fs::path(*user);
        fs::path parent = up.parent_path();
        // A trailing slash leaves the last path part empty, so one more step up is needed:
        // "/a/fonts" and "/a/fonts/" both lead to "/a/font-index.tsv".
        if (up.has_filename() && !parent.empty()) idx.path = (parent / "font-index.tsv").string();
        else if (!up.has_filename() && up.parent_path().has_parent_path())
          idx.path = (up.parent_path().parent_path() / "font-index.tsv").string();
      }
    } else if (*v && std::string_view(v) != "off") {
      idx.path = std::string(v);
    }
    if (idx.path)
      if (auto text = read_file(*idx.path); text && valid_utf8(*text)) idx.entries = parse_font_index(*text);
    return idx;
  }();
  return {mutex, index};
}

}  // namespace convert::font
