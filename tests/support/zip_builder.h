// Test support: builds ZIP archives byte by byte, with every field under the
// test's control (lying sizes, wrong CRCs, odd names, repeated entries).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testzip {

struct RawEntry {
  RawEntry(std::string n, std::string d, std::uint16_t m = 8) : name(std::move(n)), data(std::move(d)), method(m) {}
  std::string name;
  std::string data;            // uncompressed content
  std::uint16_t method = 8;    // 0 stored, 8 deflate, anything else written as stored bytes
  std::uint16_t flags = 0;
  std::optional<std::uint64_t> declared_size;  // central uncompressed size (default: data size)
  std::optional<std::uint32_t> crc;            // default: the true CRC-32
  std::optional<std::string> local_name;       // default: name
};

struct Options {
  std::string comment;
  std::optional<std::uint16_t> declared_count;  // end record entry count (default: entry count)
};

// The archive bytes.
std::string build(const std::vector<RawEntry>& entries, const Options& options = {});

// A minimal valid Word package plus extra entries: [Content_Types].xml,
// _rels/.rels and word/document.xml.
std::vector<RawEntry> minimal_docx();

// The minimal package with the main part's w:body holding body.
std::string docx_with_body(const std::string& body);

// Raw Deflate of the data (level 6).
std::string deflate_raw(const std::string& data, int level = 6);

// size bytes that do not compress, the same for the same seed.
std::string noise(std::size_t size, std::uint32_t seed = 12345);

}  // namespace testzip
