/*
 * Assembles ZIP archives in memory field by field, along with Word packages and pseudo-random data
 * to put in them. For each entry the builder appends a local header and body to the output and a
 * matching record to a separate central directory, which follows the last entry and is closed by
 * the end record. Overrides replace computed values without being checked, which is how
 * inconsistent archives are made.
 */
#include "support/zip_builder.h"

#include <zlib.h>

namespace testzip {
namespace {

// Low byte first, as ZIP requires: 0x0314 becomes 14 03. Bits above the low 16 are dropped.
void put16(std::string& o, std::uint32_t v) {
  o.push_back(static_cast<char>(v & 0xFF));
  o.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& o, std::uint32_t v) {
  put16(o, v & 0xFFFF);
  put16(o, v >> 16);
}

}  // namespace

std::string deflate_raw(const std::string& data, int level) {
  z_stream zs{};
  // Negative window bits leave out the zlib header and checksum, since ZIP holds bare Deflate
  // data.
  deflateInit2(&zs, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives the worst-case size, so one Z_FINISH call completes the stream; total_out
  // then trims the surplus.
  std::string out(deflateBound(&zs, data.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

std::string build(const std::vector<RawEntry>& entries, const Options& options) {
  std::string out;
  std::string central;
  for (const RawEntry& e : entries) {
    // Only method 8 compresses; other values keep the raw bytes but still go into the headers as
    // given.
    const std::string body = e.method == 8 ? deflate_raw(e.data) : e.data;
    // Taken over the uncompressed data, as ZIP defines it, not over body.
    const std::uint32_t crc =
        e.crc.value_or(static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()),
                                                        static_cast<uInt>(e.data.size()))));
    const auto size = static_cast<std::uint32_t>(e.declared_size.value_or(e.data.size()));
    const std::string local_name = e.local_name.value_or(e.name);
    // Must be read before the local header is appended, because the central record points at that
    // header's first byte.
    const auto offset = static_cast<std::uint32_t>(out.size());
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, e.flags);
    put16(out, e.method);
    put16(out, 0);
    put16(out, 0x21);
    put32(out, crc);
    put32(out, static_cast<std::uint32_t>(body.size()));
    put32(out, size);
    put16(out, static_cast<std::uint32_t>(local_name.size()));
    put16(out, 0);
    out += local_name;
    out += body;

    put32(central, 0x02014b50);
    put16(central, 0x0314);
    put16(central, 20);
    put16(central, e.flags);
    put16(central, e.method);
    put16(central, 0);
    put16(central, 0x21);
    put32(central, crc);
    put32(central, static_cast<std::uint32_t>(body.size()));
    put32(central, size);
    put16(central, static_cast<std::uint32_t>(e.name.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    // The upper half holds the Unix mode of a regular file, 0644; the version field above names
    // Unix as the host, which gives these bits that meaning.
    put32(central, 0100644u << 16);
    put32(central, offset);
    central += e.name;
  }
  const auto cd_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  const std::uint16_t count = options.declared_count.value_or(static_cast<std::uint16_t>(entries.size()));
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, count);
  put16(out, count);
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, cd_offset);
  put16(out, static_cast<std::uint32_t>(options.comment.size()));
  out += options.comment;
  return out;
}

std::vector<RawEntry> minimal_docx() {
  return {
      {"[Content_Types].xml",
       R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
       R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
       R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
       R"(<Default Extension="xml" ContentType="application/xml"/>)"
       R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)"
       R"(</Types>)"},
      {"_rels/.rels",
       R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
       R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
       R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>)"
       R"(</Relationships>)"},
      {"word/document.xml",
       R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
       R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body><w:p><w:r><w:t>Hello</w:t></w:r></w:p></w:body></w:document>)"},
  };
}

std::string docx_with_body(const std::string& body) {
  auto entries = minimal_docx();
  for (auto& e : entries) {
    if (e.name == "word/document.xml") {
      // The body goes in unescaped, so it must already be well-formed markup and declare any
      // prefix other than w itself.
      e.data = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document "
               "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" +
               body + "</w:body></w:document>";
    }
  }
  return build(entries);
}

std::string noise(std::size_t size, std::uint32_t seed) {
  std::string out(size, '\0');
  for (char& c : out) {
    // Unsigned arithmetic wraps at 2^32, so the sequence depends on the seed alone. The top byte
    // is used because the low bits of such a generator repeat after short cycles.
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 24);
  }
  return out;
}

}  // namespace testzip
