// zip: our own ZIP archive writer into one growing byte buffer. Every entry
// has the one fixed form the package layer saves: Deflate, dated 1980-01-01
// 00:00:00 (DOS date 0x0021, time 0), Unix mode 100644, no extra field, no
// comment, no encryption, no data descriptor.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "zip/reader.h"

struct libdeflate_compressor;

namespace zip {

// One entry's data in the form the writer stores it: its Deflate stream,
// the CRC-32 of the data and the data's length.
struct Packed {
  std::string deflated;
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
};

// Deflates entries' data as Writer stores them, apart from any archive, so
// that several entries can be deflated at once (one Packer to a thread).
class Packer {
 public:
  // `level` is the Deflate compression level (1 to 9).
  explicit Packer(int level);
  ~Packer();
  Packer(Packer&&) noexcept;
  Packer& operator=(Packer&&) noexcept;

  // Appends data's Deflate stream to out and answers its CRC-32 and length
  // (Kind::Data when data is 4 GiB or more, the stream reaches 4 GiB or the
  // compressor fails; out is then as it was). name only words the error.
  std::expected<std::pair<std::uint32_t, std::uint32_t>, Error> deflate_onto(std::string& out, std::string_view name,
                                                                            std::string_view data);
  // The same into an entry of its own.
  std::expected<Packed, Error> pack(std::string_view name, std::string_view data);

 private:
  // Whole-buffer compressors, made when first needed: one at the packer's
  // level and one that only stores, for incompressible entries.
  struct CompressorDeleter {
    void operator()(libdeflate_compressor* c) const;
  };
  using Compressor = std::unique_ptr<libdeflate_compressor, CompressorDeleter>;
  int level_;
  Compressor packing_;
  Compressor storing_;
};

class Writer {
 public:
  // `level` is the Deflate compression level (1 to 9) used for every entry.
  explicit Writer(int level);
  ~Writer();
  Writer(Writer&&) noexcept;
  Writer& operator=(Writer&&) noexcept;

  // Starts and writes one entry. Refuses a name already written
  // (Kind::Format) and data of 4 GiB or more (Kind::Data); a refused entry
  // leaves the archive as it was.
  std::expected<void, Error> add(std::string_view name, std::string_view data);
  // The same with the data deflated beforehand by a Packer of the writer's
  // level (or the error that packing met, raised where add would raise it):
  // the archive holds the very bytes add would write. size is the data's
  // length.
  std::expected<void, Error> add_packed(std::string_view name, std::uint64_t size,
                                        const std::expected<Packed, Error>& packed);

  // Writes the central directory and the end record and hands over the
  // archive bytes (Kind::Format when the archive exceeds the ZIP32 offsets).
  // The writer is empty afterwards.
  std::expected<std::string, Error> finish();

 private:
  struct Record {
    std::string name;
    std::uint32_t crc = 0;
    std::uint32_t compressed = 0;
    std::uint32_t size = 0;
    std::uint64_t offset = 0;
  };
  // The checks of an entry before its data: nothing when it may be added.
  std::expected<void, Error> admissible(std::string_view name, std::uint64_t size) const;
  // Writes the local header of an entry of size bytes; answers where its
  // CRC-32 stands.
  std::size_t put_header(std::string_view name, std::uint64_t size);
  // Patches the header at crc_at and lists the entry begun at start.
  void close_entry(std::string_view name, std::size_t start, std::size_t crc_at, std::uint32_t crc,
                   std::uint32_t compressed, std::uint64_t size);
  int level_;
  Packer packer_;
  std::string out_;
  std::vector<Record> records_;
  std::unordered_set<std::string> names_;
};

}  // namespace zip
