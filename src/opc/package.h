// opc: the DOCX package in memory (an OPC package in a ZIP archive): part
// bytes by name, content types and relationships held as a model, opened from
// bytes and saved back to bytes in one fixed, reproducible form.
//
// Part names pass without a leading slash (word/document.xml); every
// operation that takes a name drops all its leading "/" and keys the part as
// "/" plus the rest. Names compare byte for byte.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace opc {

// The Transitional officeDocument relationship type.
inline constexpr std::string_view OFFICE_DOCUMENT_REL =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
inline constexpr std::string_view CONTENT_TYPES_NS = "http://schemas.openxmlformats.org/package/2006/content-types";
inline constexpr std::string_view RELATIONSHIPS_NS = "http://schemas.openxmlformats.org/package/2006/relationships";

// The package layer's error.
struct PackageError {
  enum class Kind { Zip, Io, Xml, XmlAttr, PartNotFound, InvalidContentTypes, InvalidRelationship, Utf8 };
  Kind kind = Kind::Io;
  std::string detail;

  // "ZIP error: {}", "I/O error: {}", "XML error: {}", "XML attribute error: {}",
  // "part not found: {}", "invalid content types XML", "invalid relationship
  // XML" or "UTF-8 error: {}".
  std::string display() const;
};

// One relationship; all four fields hold decoded text after open.
struct Rel {
  std::string id;
  std::string rel_type;
  std::string target;
  std::optional<std::string> target_mode;  // "External" marks an external target

  bool external() const { return target_mode && *target_mode == "External"; }
  bool operator==(const Rel&) const = default;
};

// The ordered relationships of one source and the number of the next "rId".
struct PartRels {
  std::vector<Rel> rels;
  std::uint32_t next_id = 1;

  // Appends a relationship "rId{next_id}" with that type and target and no
  // mode, raises next_id, returns the new id (not checked against others).
  std::string add(std::string_view rel_type, std::string_view target);
};

// A part whose bytes are made when a reader first asks for them, and what
// some readers may learn of those bytes without making them.
struct DeferredPart {
  std::function<std::string()> make;
  // Answers, by question, that hold for the bytes make gives.
  std::map<std::string, bool, std::less<>> known;
};

// One package. Views handed out stay valid until the package next changes.
class PartFs {
 public:
  std::map<std::string, std::string> part_data;       // "/name" -> bytes
  std::map<std::string, std::string> default_types;   // extension -> content type
  std::map<std::string, std::string> override_types;  // part name as written -> content type
  PartRels package_rels;
  std::map<std::string, PartRels> part_rels;  // "/source" -> relationships
  std::vector<std::pair<std::string, std::string>> dropped_rels;  // (source, id) dropped as repeats
  std::map<std::string, std::uint64_t> entry_order;  // input entry name -> central-directory position

  // Reads a package from ZIP bytes (metadata check, reading, explicit end
  // tags, decoding, repeats, entry order).
  static std::expected<PartFs, PackageError> open(std::string_view bytes);
  // The same, taking entries already inflated from these very bytes by their
  // central-directory position (an entry without a value is inflated here),
  // so a caller that has checked the entries hands their bytes on.
  static std::expected<PartFs, PackageError> open(std::string_view bytes,
                                                  std::vector<std::optional<std::string>> inflated);

  // The part's bytes, or nothing; metadata names give nothing unless stored.
  std::optional<std::string_view> part_bytes(std::string_view name) const;
  // The part's bytes as UTF-8 with invalid sequences replaced by U+FFFD.
  std::optional<std::string> part_string(std::string_view name) const;
  // Stores a part; a relationships part name with valid relationships XML
  // replaces that source's relationships instead (the bytes are dropped).
  void set_part(std::string_view name, std::string bytes);
  // Removes the part's bytes only (relationships and Override stay).
  void remove_part(std::string_view name);
  // The part's bytes are made by part.make when first read (part_bytes,
  // part_string, to_zip); until then the part is listed with no bytes.
  // Storing or removing the part drops the maker.
  void defer_part(std::string_view name, DeferredPart part);
  // For a part whose bytes are not made yet, the answer its maker's record
  // knows to the question; nothing otherwise.
  std::optional<bool> known_of(std::string_view name, std::string_view question) const;
  // All part names without leading "/", ascending by bytes.
  std::vector<std::string> parts() const;
  // The target of the first Transitional officeDocument package relationship,
  // resolved from the package root (./word/document.xml and /word/document.xml
  // both give word/document.xml); nothing without one.
  std::optional<std::string> main_document_part() const;

  // Relationships of a source part, or nullptr when it has no entry.
  const PartRels* read_rels_for(std::string_view name) const;
  // The source part's relationships for changing, created empty when missing.
  PartRels& part_rels_mut(std::string_view name);
  // Adds an external relationship to the source part; returns its id.
  std::string add_document_relationship_external(std::string_view source, std::string_view rel_type,
                                                 std::string_view target);
  // Removes every relationship of exactly that type from the source part.
  void remove_relationships_by_type(std::string_view source, std::string_view rel_type);
  // The same for the package relationships.
  void remove_package_relationships_by_type(std::string_view rel_type);
  // Removes the source's relationships with that id (when one of them is
  // internal) and then the part it targeted, unless something still targets it.
  void remove_related_part(std::string_view source, std::string_view id);
  // Removes the part when no relationship targets it, then cascades to the
  // parts only it targeted.
  void remove_untargeted_part(std::string_view name);

  // Override for the part key, else the Default of its extension; or nothing.
  std::optional<std::string> content_type_for(std::string_view name) const;
  void add_content_type_override(std::string_view name, std::string_view content_type);
  void remove_content_type_override(std::string_view name);
  // Adds a Default unless one exists for exactly that extension.
  void add_default_type(std::string_view extension, std::string_view content_type);
  // Gives content types to untyped parts from the first, then the second package.
  void adopt_missing_content_types(const PartFs& first, const PartFs& second);

  // The whole package as ZIP bytes in the fixed save form.
  std::expected<std::string, PackageError> to_zip() const;

 private:
  PartFs() = default;
  // The bytes of a deferred part made and stored (under a const reader,
  // which sees them as if they had always been there).
  void make_deferred(const std::string& key) const;
  mutable std::map<std::string, DeferredPart> deferred_;  // part key -> maker
};

// The part key of a name: all leading "/" removed, one "/" put in front.
std::string part_key(std::string_view name);
// The text with all leading "/" removed.
std::string denorm(std::string_view uri);
// An XML part's bytes as an open holds them, when that differs from the
// bytes: UTF-16 transcoded, a declared readable encoding other than UTF-8
// renamed UTF-8. Nothing when the bytes stand as they are.
std::optional<std::string> as_utf8_xml(std::string_view bytes);
// The source part of a relationships part name ("" for the package), or nothing.
std::optional<std::string> rels_path_to_part_name(std::string_view path);
// The check every metadata part passes before it is read (Io failures).
std::expected<void, PackageError> check_opc_attributes(std::string_view bytes);
// Decode entity and character references in the model, in place.
void unescape_relationships(std::vector<Rel>& rels);
void unescape_content_types(std::map<std::string, std::string>& types);
// Drops exact repeats of an id; returns the dropped ids once each, or
// InvalidRelationship when a repeated id differs.
std::expected<std::vector<std::string>, PackageError> drop_repeated_relationships(PartRels& rels);
// The package-relative name a target denotes from the source ("" = package).
std::string resolve_rel_target(std::string_view source, std::string_view target);
// The Target text for a relationship from source to target.
std::string relative_rel_target(std::string_view source, std::string_view target);
// The ZIP entry name of a source's relationships part ("" = package).
std::string rels_entry_name(std::string_view source_key);
// The metadata text of a relationships list and of the content-type maps.
std::string write_relationships(const PartRels& rels);
std::string write_content_types(const std::map<std::string, std::string>& defaults,
                                const std::map<std::string, std::string>& overrides);

}  // namespace opc
