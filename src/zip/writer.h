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

struct z_stream_s;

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
  // One compressor for all entries, reset between them.
  struct StreamDeleter {
    void operator()(z_stream_s* zs) const;
  };
  int level_;
  std::unique_ptr<z_stream_s, StreamDeleter> stream_;
  int stream_level_ = -1;
  std::string out_;
  std::vector<Record> records_;
  std::unordered_set<std::string> names_;
};

}  // namespace zip
