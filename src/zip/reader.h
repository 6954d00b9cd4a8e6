// zip: our own ZIP archive reader over a byte buffer, with raw central-directory
// data (names as stored, flags, method, sizes, local-header offsets) and
// streaming inflate under a byte cap with a CRC-32 check.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace zip {

// A failure of the reader. `Format` means the archive or an entry's headers
// cannot be read; `Data` means an entry's data cannot be inflated or fails
// its CRC-32 check.
struct Error {
  enum class Kind { Format, Data };
  Kind kind = Kind::Format;
  std::string message;
};

// One central-directory record, exactly as stored.
struct Entry {
  std::string name;  // raw name bytes (NUL bytes and all)
  std::uint16_t version_made_by = 0;
  std::uint16_t flags = 0;   // general-purpose bit flags
  std::uint16_t method = 0;  // compression method
  std::uint16_t dos_time = 0;
  std::uint16_t dos_date = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t local_header_offset = 0;
  std::uint32_t external_attributes = 0;

  // Bit 0 of the flags: the entry is encrypted.
  bool encrypted() const { return (flags & 1u) != 0; }
};

// An opened archive: a view of the input and its central directory in order.
// The input bytes must outlive the archive.
struct Archive {
  std::string_view bytes;
  std::vector<Entry> entries;
};

// Where an entry's compressed data lies in the input.
struct DataSpan {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

// The end-of-central-directory scan: the number of entries the archive
// declares (the ZIP64 count when the 16-bit count is FFFF). The reasons are
// "no end-of-central-directory record", "truncated end-of-central-directory
// record", "ZIP64 locator missing" and "ZIP64 end record missing".
std::expected<std::uint64_t, std::string> declared_entry_count(std::string_view bytes);

// Opens the archive: finds the end record (ZIP64 aware) and walks exactly the
// declared number of central-directory records. Multi-disk archives, records
// out of bounds and malformed ZIP64 fields are refused (Kind::Format).
std::expected<Archive, Error> open(std::string_view bytes);

// Reads the entry's local header, checks its signature and name against the
// central record and that the data lies inside the input; gives the data span.
std::expected<DataSpan, Error> locate(const Archive& archive, const Entry& entry);

// Inflates (or copies, for stored entries) the entry's data into `out`,
// stopping once `cap` bytes were produced. The size and CRC-32 the central
// directory declares are checked whenever the whole data was produced (and
// inflating stops with Kind::Data as soon as it passes the declared size). Refuses encrypted entries and methods other than 0
// and 8. Returns the number of bytes produced (at most `cap`).
std::expected<std::uint64_t, Error> read(const Archive& archive, const Entry& entry,
                                         std::uint64_t cap, std::string& out);

// The same as `read` but keeps nothing: only counts the bytes produced.
std::expected<std::uint64_t, Error> count(const Archive& archive, const Entry& entry,
                                          std::uint64_t cap);

}  // namespace zip
