/*
 * Builds a ZIP archive by appending to one string. An entry starts as a local header with its
 * CRC-32 and compressed size left at zero; the Deflate stream follows, and the two fields are then
 * patched in place. A record kept for each finished entry lets finish write the central directory
 * and the end record behind the data. Packer does the compressing, either straight onto the
 * archive (add) or into a separate string that add_packed appends later. Both ways share the same
 * checks, header and closing step.
 */
#include "zip/writer.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>

#include "zip/crc.h"
#include "zip/names.h"

namespace zip {
namespace {

constexpr std::uint16_t VERSION_MADE_BY = (3u << 8) | 20u;  // Unix, 2.0
constexpr std::uint16_t VERSION_NEEDED = 20;
constexpr std::uint16_t DOS_TIME = 0x0000;
// Day 1 plus month 1 shifted left by 5 gives 0x21; the year bits count from 1980 and stay 0.
constexpr std::uint16_t DOS_DATE = 0x0021;  // 1980-01-01
constexpr std::uint32_t UNIX_MODE = 0100644;
// All ones in a 32-bit size or offset field means "see the ZIP64 field", so comparisons with this
// limit refuse the value itself too.
constexpr std::uint64_t LIMIT32 = 0xFFFFFFFFu;

// ZIP numbers are little-endian: 0x0021 is written as the bytes 21 00.
void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
  put16(out, static_cast<std::uint16_t>(v >> 16));
}
void put64(std::string& out, std::uint64_t v) {
  put32(out, static_cast<std::uint32_t>(v & 0xFFFFFFFFu));
  put32(out, static_cast<std::uint32_t>(v >> 32));
}
// Overwrites four bytes that must already exist, in the byte order put32 uses; the string does not
// grow.
void patch32(std::string& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Bit 11 (the name is UTF-8) for names past ASCII that are UTF-8; other
// bytes are left to the reader's default code page.
std::uint16_t name_flags(std::string_view name) {
  // Without the cast, a signed char of 0x80 or more would be negative and pass as ASCII.
  const bool ascii = std::all_of(name.begin(), name.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return ascii || !utf8_name(name) ? 0 : (1u << 11);
}

// Whether the data does not shrink under Deflate, judged on its first 16 KiB
// (media parts: JPEG, PNG and the like). Such data is written as stored
// Deflate blocks, which is what the compressor would emit for it anyway, at
// a small part of the cost.
bool incompressible(std::string_view data) {
  constexpr std::size_t SAMPLE = 16 * 1024;
  // Short data goes to the normal compressor without a trial run.
  if (data.size() < 4096) return false;
  const std::size_t n = std::min(data.size(), SAMPLE);
  z_stream zs{};
  // Negative window bits ask for raw Deflate without the zlib wrapper, and level 1 keeps the trial
  // cheap.
  if (deflateInit2(&zs, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  std::string out(deflateBound(&zs, static_cast<uLong>(n)), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(n);
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  const std::uint64_t produced = zs.total_out;
  deflateEnd(&zs);
  // A full 16384-byte sample counts as incompressible from 16057 bytes of output, since 98 percent
  // of it is 16056.32.
  return produced * 100 >= static_cast<std::uint64_t>(n) * 98;
}

}  // namespace

void Packer::CompressorDeleter::operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }

// Level 0 becomes 1 here, so storing without compression remains the job of storing_ alone.
Packer::Packer(int level) : level_(std::clamp(level, 1, 9)) {}
Packer::~Packer() = default;
Packer::Packer(Packer&&) noexcept = default;
Packer& Packer::operator=(Packer&&) noexcept = default;

std::expected<std::pair<std::uint32_t, std::uint32_t>, Error> Packer::deflate_onto(std::string& out,
                                                                                 std::string_view name,
                                                                                 std::string_view data) {
  if (data.size() >= (std::uint64_t{1} << 32))
    return std::unexpected(Error{Error::Kind::Data, "entry " + std::string(name) + " reaches 4 GiB"});
  // Media that does not shrink goes into stored Deflate blocks.
  Compressor& compressor = incompressible(data) ? storing_ : packing_;
  if (!compressor) {
    // The address tells which member was chosen: storing_ gets level 0, which makes libdeflate
    // emit stored blocks. Each compressor is kept for later entries.
    compressor.reset(libdeflate_alloc_compressor(&compressor == &storing_ ? 0 : level_));
    if (!compressor) return std::unexpected(Error{Error::Kind::Data, "cannot start the compressor"});
  }
  // Bytes of out before this point belong to the caller; every failure below cuts back to here.
  const std::size_t body = out.size();
  const std::size_t bound = libdeflate_deflate_compress_bound(compressor.get(), data.size());
  // Room for the compressed bytes, left unfilled: the compressor writes
  // every byte kept, and the rest is cut off below.
  out.resize_and_overwrite(body + bound, [](char*, std::size_t n) { return n; });
  const std::uint64_t compressed =
      libdeflate_deflate_compress(compressor.get(), data.data(), data.size(), out.data() + body, bound);
  // Even empty data yields a non-empty Deflate stream, so 0 can only mean failure.
  if (compressed == 0) {
    out.resize(body);
    return std::unexpected(Error{Error::Kind::Data, "compression of " + std::string(name) + " failed"});
  }
  if (compressed >= LIMIT32) {
    out.resize(body);
    return std::unexpected(Error{Error::Kind::Data, "entry " + std::string(name) + " reaches 4 GiB"});
  }
  out.resize(body + static_cast<std::size_t>(compressed));
  // The CRC-32 covers the uncompressed data, while the second number is the length of the
  // compressed stream.
  return std::pair{zip::crc32(0, data.data(), data.size()), static_cast<std::uint32_t>(compressed)};
}

std::expected<Packed, Error> Packer::pack(std::string_view name, std::string_view data) {
  Packed packed;
  auto done = deflate_onto(packed.deflated, name, data);
  if (!done) return std::unexpected(std::move(done.error()));
  // The room the bound asked for is given back: many packed entries may
  // wait at once for their turn in the archive.
  packed.deflated.shrink_to_fit();
  // The compressed length in done->second is not kept, because deflated.size() already gives it.
  packed.crc = done->first;
  packed.size = data.size();
  return packed;
}

// packer_ reads level_, which works because the class declares level_ first.
Writer::Writer(int level) : level_(std::clamp(level, 1, 9)), packer_(level_) {}
Writer::~Writer() = default;
Writer::Writer(Writer&&) noexcept = default;
Writer& Writer::operator=(Writer&&) noexcept = default;

// The order of the checks decides which error is reported when several apply. Nothing is written
// before all of them pass.
std::expected<void, Error> Writer::admissible(std::string_view name, std::uint64_t size) const {
  if (names_.contains(std::string(name)))
    return std::unexpected(Error{Error::Kind::Format, "duplicate entry name " + std::string(name)});
  if (name.size() > 0xFFFF) return std::unexpected(Error{Error::Kind::Format, "entry name too long"});
  if (size >= (std::uint64_t{1} << 32))
    return std::unexpected(Error{Error::Kind::Data, "entry " + std::string(name) + " reaches 4 GiB"});
  // The next entry would start at out_.size(), and its offset must fit the 32-bit field of the
  // central directory.
  if (out_.size() >= LIMIT32)
    return std::unexpected(Error{Error::Kind::Format, "archive exceeds 4 GiB"});
  return {};
}

std::size_t Writer::put_header(std::string_view name, std::uint64_t size) {
  put32(out_, 0x04034b50);
  put16(out_, VERSION_NEEDED);
  put16(out_, name_flags(name));
  // Method 8 is Deflate, also for incompressible data, whose stored blocks still form a Deflate
  // stream.
  put16(out_, 8);
  put16(out_, DOS_TIME);
  put16(out_, DOS_DATE);
  // This is 14 bytes into the header; the compressed size follows 4 bytes later, where close_entry
  // patches it.
  const std::size_t crc_at = out_.size();
  put32(out_, 0);  // crc, patched below
  put32(out_, 0);  // compressed size
  put32(out_, static_cast<std::uint32_t>(size));
  put16(out_, static_cast<std::uint16_t>(name.size()));
  put16(out_, 0);
  out_.append(name);
  return crc_at;
}

// Runs only once the data is in place, so a refused entry never reaches names_ or records_.
void Writer::close_entry(std::string_view name, std::size_t start, std::size_t crc_at, std::uint32_t crc,
                         std::uint32_t compressed, std::uint64_t size) {
  patch32(out_, crc_at, crc);
  patch32(out_, crc_at + 4, compressed);
  names_.insert(std::string(name));
  records_.push_back(Record{std::string(name), crc, compressed, static_cast<std::uint32_t>(size), start});
}

std::expected<void, Error> Writer::add(std::string_view name, std::string_view data) {
  if (auto refused = admissible(name, data.size()); !refused) return refused;
  const std::size_t start = out_.size();
  const std::size_t crc_at = put_header(name, data.size());
  auto done = packer_.deflate_onto(out_, name, data);
  if (!done) {
    // deflate_onto has only removed its own bytes, so the header written before it must be cut off
    // here.
    out_.resize(start);
    return std::unexpected(std::move(done.error()));
  }
  close_entry(name, start, crc_at, done->first, done->second, data.size());
  return {};
}

std::expected<void, Error> Writer::add_packed(std::string_view name, std::uint64_t size,
                                              const std::expected<Packed, Error>& packed) {
  if (auto refused = admissible(name, size); !refused) return refused;
  // Checked after admissible, as add does: a duplicate name whose packing also failed is reported
  // as a duplicate.
  if (!packed) return std::unexpected(packed.error());
  const std::size_t start = out_.size();
  const std::size_t crc_at = put_header(name, size);
  out_.append(packed->deflated);
  close_entry(name, start, crc_at, packed->crc, static_cast<std::uint32_t>(packed->deflated.size()), size);
  return {};
}

std::expected<std::string, Error> Writer::finish() {
  const std::uint64_t cd_offset = out_.size();
  for (const Record& r : records_) {
    put32(out_, 0x02014b50);
    put16(out_, VERSION_MADE_BY);
    put16(out_, VERSION_NEEDED);
    put16(out_, name_flags(r.name));
    put16(out_, 8);
    put16(out_, DOS_TIME);
    put16(out_, DOS_DATE);
    put32(out_, r.crc);
    put32(out_, r.compressed);
    put32(out_, r.size);
    put16(out_, static_cast<std::uint16_t>(r.name.size()));
    put16(out_, 0);  // extra
    put16(out_, 0);  // comment
    put16(out_, 0);  // disk
    put16(out_, 0);  // internal attributes
    // The Unix mode sits in the upper half of the external attributes: octal 100644 is 0x81A4,
    // giving 0x81A40000.
    put32(out_, UNIX_MODE << 16);
    put32(out_, static_cast<std::uint32_t>(r.offset));
    out_.append(r.name);
  }
  const std::uint64_t cd_size = out_.size() - cd_offset;
  if (cd_offset >= LIMIT32 || cd_size >= LIMIT32) {
    out_.clear();
    records_.clear();
    names_.clear();
    return std::unexpected(Error{Error::Kind::Format, "archive exceeds 4 GiB"});
  }
  const std::uint64_t count = records_.size();
  // FFFF in the 16-bit count is the ZIP64 mark, so 65535 entries already need the ZIP64 records
  // and 65534 do not.
  if (count >= 0xFFFF) {
    const std::uint64_t z64_at = out_.size();
    put32(out_, 0x06064b50);
    // Length of the rest of this record: 2 + 2 + 4 + 4 and four 8-byte fields make 44.
    put64(out_, 44);
    put16(out_, VERSION_MADE_BY);
    put16(out_, 45);
    put32(out_, 0);
    put32(out_, 0);
    put64(out_, count);
    put64(out_, count);
    put64(out_, cd_size);
    put64(out_, cd_offset);
    // The locator must stand directly before the end record, because readers look for it there.
    put32(out_, 0x07064b50);
    put32(out_, 0);
    put64(out_, z64_at);
    put32(out_, 1);
  }
  const std::uint16_t count16 = count >= 0xFFFF ? 0xFFFF : static_cast<std::uint16_t>(count);
  put32(out_, 0x06054b50);
  put16(out_, 0);
  put16(out_, 0);
  put16(out_, count16);
  put16(out_, count16);
  put32(out_, static_cast<std::uint32_t>(cd_size));
  put32(out_, static_cast<std::uint32_t>(cd_offset));
  put16(out_, 0);
  std::string result = std::move(out_);
  // A moved-from string has no guaranteed content, so it is cleared before the writer is used
  // again.
  out_.clear();
  records_.clear();
  names_.clear();
  return result;
}

}  // namespace zip
