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
#include <vector>

#include "zip/reader.h"

struct libdeflate_compressor;

namespace zip {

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
  // Whole-buffer compressors, made when first needed: one at the writer's
  // level and one that only stores, for incompressible entries.
  struct CompressorDeleter {
    void operator()(libdeflate_compressor* c) const;
  };
  using Compressor = std::unique_ptr<libdeflate_compressor, CompressorDeleter>;
  int level_;
  Compressor packing_;
  Compressor storing_;
  std::string out_;
  std::vector<Record> records_;
  std::unordered_set<std::string> names_;
};

}  // namespace zip
