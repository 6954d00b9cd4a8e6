// Installed fonts: the font folders, face names and styles, the family
// search, the East Asian search by file stems, and the persistent font index
// that remembers each search between runs.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "convert/font/sfnt.h"

namespace convert::font {

// A found face: ((bold, italic), bytes).
struct InstalledFace {
  bool bold = false;
  bool italic = false;
  std::string bytes;
};
using InstalledFaces = std::vector<InstalledFace>;

// Where a found face comes from: a file, and its member index in a
// collection.
struct FaceSource {
  std::string path;
  std::optional<std::uint32_t> index;
};

// --- Folders --------------------------------------------------------------

// The user font folder: QUORVEL_FONT_DIR, else HOME/Library/Application
// Support/quorvel/fonts, else nothing.
std::optional<std::string> user_font_dir();
// HOME/.../CloudFonts/name, or nothing when name is not one path component.
std::optional<std::string> cloud_font_dir(std::string_view home, std::string_view name);
// The East Asian font folders and the system font folders, in search order
// (under the font root, see set_font_root).
std::vector<std::string> cjk_dirs();
std::vector<std::string> system_font_dirs();
// Whether the installed fonts of this machine's own folders are searched:
// on unless QUORVEL_SYSTEM_FONTS is "off" or "0" (read at every call).
bool platform_font_search();
// This machine's font folders in search order, each with its sub-folders
// (at most MAX_FONT_SUBFOLDERS in all): the system folders
// (usr/share/fonts, usr/local/share/fonts, under the font root), then with
// `user` the user's (HOME/.local/share/fonts, HOME/.fonts); nothing when
// the search is off.
inline constexpr std::size_t MAX_FONT_SUBFOLDERS = 512;
std::vector<std::string> platform_font_dirs(bool user);
// The entries of a folder, sorted by path; cached per folder for the process.
std::shared_ptr<const std::vector<std::string>> sorted_dir_listing(const std::string& folder);

// --- Names and styles -----------------------------------------------------

// Folded family names of a face's name records with that id, table order.
std::vector<std::string> face_family_names(const sfnt::Font& face, std::uint16_t name_id);
// Rank (lower is better), bold and italic of a face of that family, or nothing.
struct FamilyStyle {
  std::uint8_t rank = 0;
  bool bold = false;
  bool italic = false;
};
std::optional<FamilyStyle> face_family_style(std::string_view bytes, std::string_view family);
// A standalone face cut out of a collection, or nothing.
std::optional<std::string> ttc_face_bytes(std::string_view collection, std::uint32_t index);

// A candidate of a search and the best candidate of each style.
struct Candidate {
  std::uint8_t rank = 0;
  bool bold = false;
  bool italic = false;
  FaceSource source;
  std::string bytes;
};
std::vector<Candidate> pick_ranked_faces(std::vector<Candidate> candidates);

// (file, compact keys of its family names) of the otf and ttf files of a
// folder; cached per folder.
using FolderNames = std::vector<std::pair<std::string, std::vector<std::string>>>;
std::shared_ptr<const FolderNames> font_name_index(const std::string& folder);

// --- Searches -------------------------------------------------------------

struct SearchFolder {
  std::string path;
  bool all_files = false;
  bool by_names = false;  // its faces are also matched by the family names inside them
};
// (file, collection member, compact keys of its family names) of the otf,
// ttf and ttc files of a folder; cached per folder.
struct MemberNames {
  std::string path;
  std::optional<std::uint32_t> index;
  std::vector<std::string> keys;
};
std::shared_ptr<const std::vector<MemberNames>> member_name_index(const std::string& folder);
// The installed faces of a family in the folders, at most one per style.
std::vector<Candidate> family_faces_in(std::string_view family, const std::vector<SearchFolder>& folders);
// (family folder, folded family names of its first readable file) of the
// cloud-font root's sub-folders; cached per root.
using CloudNames = std::vector<std::pair<std::string, std::vector<std::string>>>;
std::shared_ptr<const CloudNames> cloud_folder_names(const std::string& root);
// The installed faces of a family (index first, then the folders).
InstalledFaces installed_family_faces(std::string_view family);
// The faces of an East Asian family among files with one of the stems.
InstalledFaces cjk_family_faces(std::string_view family, const std::vector<std::string_view>& stems);

// --- Font index -----------------------------------------------------------

struct IndexedFace {
  std::string path;
  std::optional<std::uint32_t> index;
  bool bold = false;
  bool italic = false;
  std::optional<std::pair<std::uint64_t, unsigned __int128>> stamp;  // size, mtime
};
struct IndexEntry {
  std::vector<std::pair<std::string, std::optional<unsigned __int128>>> dirs;
  std::vector<IndexedFace> faces;
  // The faces when every stamp still holds, else nothing.
  std::optional<InstalledFaces> load() const;
};
struct FontIndex {
  std::optional<std::string> path;
  std::map<std::string, IndexEntry> entries;
  // Stores an entry and rewrites the file (beside it, in a fresh file
  // created exclusively, renamed over it).
  void record(const std::string& key, const std::vector<std::string>& dirs,
              const std::vector<Candidate>& faces);
};

// The first line of an index file.
inline constexpr std::string_view INDEX_HEADER = "quorvel-font-index\t2\t0.12.0";
// Entries of an index file text.
std::map<std::string, IndexEntry> parse_font_index(std::string_view text);
// The text of an index file.
std::string write_font_index(const std::map<std::string, IndexEntry>& entries);
// The process index, located from QUORVEL_FONT_INDEX at first use.
std::pair<std::mutex&, FontIndex&> font_index();
std::optional<unsigned __int128> mtime_of(const std::string& path);
// Creates the temporary file beside an index path exclusively (fresh name,
// no link followed, mode 0600); its descriptor and name, or nothing.
std::optional<std::pair<int, std::string>> create_index_temp(const std::string& path);
std::optional<std::pair<std::uint64_t, unsigned __int128>> file_stamp(const std::string& path);

}  // namespace convert::font
