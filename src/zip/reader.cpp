/*
 * Reads a ZIP archive held in memory, from its directory down to the contents of an entry. Opening
 * finds the end record, lets ZIP64 values replace it where present, and walks the central
 * directory into entries. Reading or counting then finds the data of an entry through its local
 * header and decodes it under a cap, checking size and CRC-32 once the data is known to be
 * complete. Reading first tries a single whole-buffer call; otherwise the data streams into a sink
 * that keeps or drops the bytes.
 */
#include "zip/reader.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <optional>

#include "util/pages.h"
#include "zip/crc.h"
#include "zip/names.h"

namespace zip {
namespace {

constexpr std::uint32_t SIG_LOCAL = 0x04034b50;
constexpr std::uint32_t SIG_CENTRAL = 0x02014b50;
constexpr std::uint32_t SIG_END = 0x06054b50;
constexpr std::uint32_t SIG_Z64_LOCATOR = 0x07064b50;
constexpr std::uint32_t SIG_Z64_END = 0x06064b50;
constexpr std::size_t END_SIZE = 22;
constexpr std::size_t MAX_COMMENT = 65535;
constexpr std::size_t CENTRAL_SIZE = 46;
constexpr std::size_t LOCAL_SIZE = 30;

// These helpers check no bounds, so callers must first prove that the bytes exist. Going through
// unsigned char keeps 0xFF from sign-extending where char is signed; bytes 34 12 give 0x1234.
std::uint16_t u16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    (static_cast<unsigned char>(b[at + 1]) << 8));
}
std::uint32_t u32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(u16(b, at)) | (static_cast<std::uint32_t>(u16(b, at + 2)) << 16);
}
std::uint64_t u64(std::string_view b, std::size_t at) {
  return static_cast<std::uint64_t>(u32(b, at)) | (static_cast<std::uint64_t>(u32(b, at + 4)) << 32);
}

std::unexpected<Error> format_error(std::string message) {
  return std::unexpected(Error{Error::Kind::Format, std::move(message)});
}
std::unexpected<Error> data_error(std::string message) {
  return std::unexpected(Error{Error::Kind::Data, std::move(message)});
}

// Position of the end record, scanning back over a comment of at most 65,535
// bytes; requires at least `need` bytes from the signature on.
std::optional<std::size_t> find_end_record(std::string_view bytes, std::size_t need) {
  const std::size_t n = bytes.size();
  // For 70,000 bytes the scan runs from 69,978 down to 4,443, both included. Input shorter than an
  // end record leaves both bounds at 0, so only its first position is tried.
  const std::size_t hi = n >= END_SIZE ? n - END_SIZE : 0;
  const std::size_t lo = n >= END_SIZE + MAX_COMMENT ? n - END_SIZE - MAX_COMMENT : 0;
  for (std::size_t pos = hi + 1; pos-- > lo;) {
    // This test also keeps the signature read in bounds, so need must be at least 4.
    if (n - pos < need) continue;
    if (u32(bytes, pos) == SIG_END) return pos;
  }
  return std::nullopt;
}

// Fields of the end-of-central-directory record, ZIP64 values applied.
struct EndRecord {
  std::uint64_t entries = 0;
  std::uint64_t cd_size = 0;
  std::uint64_t cd_offset = 0;
  std::uint64_t cd_limit = 0;  // where the central directory must end
};

std::expected<EndRecord, Error> read_end_record(std::string_view bytes) {
  const auto found = find_end_record(bytes, END_SIZE);
  if (!found) return format_error("no end-of-central-directory record");
  const std::size_t pos = *found;
  EndRecord end;
  const std::uint16_t disk = u16(bytes, pos + 4);
  const std::uint16_t cd_disk = u16(bytes, pos + 6);
  const std::uint16_t disk_entries = u16(bytes, pos + 8);
  const std::uint16_t total = u16(bytes, pos + 10);
  const std::uint32_t cd_size = u32(bytes, pos + 12);
  const std::uint32_t cd_offset = u32(bytes, pos + 16);
  end.entries = total;
  end.cd_size = cd_size;
  end.cd_offset = cd_offset;
  end.cd_limit = pos;
  // A field at its maximum marks a value that may be held in the ZIP64 record instead.
  const bool zip64 = total == 0xFFFF || disk_entries == 0xFFFF || cd_size == 0xFFFFFFFFu ||
                     cd_offset == 0xFFFFFFFFu || disk == 0xFFFF || cd_disk == 0xFFFF;
  // The locator is 20 bytes long and ends where the end record starts, so it is looked for at that
  // fixed distance.
  if (zip64 && pos >= 20 && u32(bytes, pos - 20) == SIG_Z64_LOCATOR) {
    const std::uint64_t z64 = u64(bytes, pos - 20 + 8);
    if (u32(bytes, pos - 20 + 4) != 0 || u32(bytes, pos - 20 + 16) > 1)
      return format_error("multi-disk archives are not supported");
    // The record must end at or before the locator. Comparing z64 with pos - 20 first keeps the
    // subtraction from wrapping, and the 56 bytes cover the reads below, the last of which ends at
    // offset 56.
    if (z64 > pos - 20 || pos - 20 - z64 < 56 || u32(bytes, static_cast<std::size_t>(z64)) != SIG_Z64_END)
      return format_error("invalid ZIP64 end-of-central-directory record");
    const auto at = static_cast<std::size_t>(z64);
    if (u32(bytes, at + 16) != 0 || u32(bytes, at + 20) != 0)
      return format_error("multi-disk archives are not supported");
    if (u64(bytes, at + 24) != u64(bytes, at + 32))
      return format_error("multi-disk archives are not supported");
    end.entries = u64(bytes, at + 32);
    end.cd_size = u64(bytes, at + 40);
    end.cd_offset = u64(bytes, at + 48);
    end.cd_limit = z64;
  } else if (zip64 && total == 0xFFFF) {
    return format_error("ZIP64 end-of-central-directory locator missing");
  } else {
    if (disk != 0 || cd_disk != 0 || disk_entries != total)
      return format_error("multi-disk archives are not supported");
  }
  // Subtracting instead of adding avoids overflow with 64-bit values from the archive. Once this
  // passes, cd_offset + cd_size is at most cd_limit, which open relies on for its own limit.
  if (end.cd_offset > end.cd_limit || end.cd_size > end.cd_limit - end.cd_offset)
    return format_error("central directory lies outside the archive");
  return end;
}

// Applies the ZIP64 extended-information extra field to the fields that hold
// their all-ones marker.
std::expected<void, Error> apply_zip64_extra(std::string_view extra, Entry& entry, bool need_size,
                                             bool need_csize, bool need_offset) {
  std::size_t at = 0;
  // A block is a 2-byte id, a 2-byte length and its data. One that claims more than is left ends
  // the walk, which is an error only if a value is still needed.
  while (extra.size() - at >= 4) {
    const std::uint16_t id = u16(extra, at);
    const std::uint16_t len = u16(extra, at + 2);
    if (len > extra.size() - at - 4) break;
    if (id == 0x0001) {
      std::string_view field = extra.substr(at + 4, len);
      std::size_t p = 0;
      auto take = [&](std::uint64_t& dst) -> bool {
        if (field.size() - p < 8) return false;
        dst = u64(field, p);
        p += 8;
        return true;
      };
      // The block holds values only for the marked fields, in this order, so each take is
      // conditional: with just the offset marked, the first 8 bytes are the offset.
      if (need_size && !take(entry.uncompressed_size)) return format_error("invalid ZIP64 extra field");
      if (need_csize && !take(entry.compressed_size)) return format_error("invalid ZIP64 extra field");
      if (need_offset && !take(entry.local_header_offset)) return format_error("invalid ZIP64 extra field");
      return {};
    }
    at += 4 + static_cast<std::size_t>(len);
  }
  if (need_size || need_csize || need_offset) return format_error("missing ZIP64 extra field");
  return {};
}

// Output of the inflater: a growing string, or a counter over scratch space.
class StringSink {
 public:
  explicit StringSink(std::string& out, std::uint64_t hint) : out_(out) {
    out_.clear();
    grow(static_cast<std::size_t>(std::max<std::uint64_t>(hint, 1)));
  }
  // Space for at most `want` further bytes (want > 0).
  std::pair<char*, std::size_t> space(std::size_t want) {
    // Grows only when full, by the amount used, but at least 64 KiB and at most want: with 100,000
    // bytes used and 262,144 wanted, the size becomes 200,000. Growing may move the buffer, so a
    // pointer from an earlier call must not be kept.
    if (out_.size() == used_) grow(used_ + std::min(std::max<std::size_t>(used_, 64 * 1024), want));
    return {out_.data() + used_, std::min(out_.size() - used_, want)};
  }
  // The CRC-32 runs over each chunk right after it is produced, while it is
  // still in cache.
  void commit(std::size_t n) {
    crc_ = zip::crc32(crc_, out_.data() + used_, n);
    used_ += n;
  }
  std::uint32_t crc() const { return static_cast<std::uint32_t>(crc_); }
  // The buffer is sized ahead of the data, so until this call its length can exceed what was
  // written.
  void finish() { out_.resize(used_); }

 private:
  // Grows the buffer without filling it: the inflater writes every byte
  // before it is committed.
  void grow(std::size_t size) {
    util::pages::reserve_huge(out_, size);
    out_.resize_and_overwrite(size, [](char*, std::size_t n) { return n; });
  }
  std::string& out_;
  std::size_t used_ = 0;
  std::uint32_t crc_ = 0;
};

class CountSink {
 public:
  // The same scratch space is handed out again each time, so a piece must be committed before the
  // next is requested.
  std::pair<char*, std::size_t> space(std::size_t want) {
    return {scratch_.data(), std::min(scratch_.size(), want)};
  }
  void commit(std::size_t n) {
    crc_ = zip::crc32(crc_, scratch_.data(), n);
  }
  std::uint32_t crc() const { return static_cast<std::uint32_t>(crc_); }
  void finish() {}

 private:
  std::array<char, 64 * 1024> scratch_{};
  std::uint32_t crc_ = 0;
};

// The data inflates to another size than the central directory declares
// (past it, when `past`: the rest is not inflated).
std::unexpected<Error> size_error(const Entry& entry, std::uint64_t produced, bool past) {
  return data_error(past ? "inflated size exceeds the declared " + std::to_string(entry.uncompressed_size) + " bytes"
                         : "inflated size " + std::to_string(produced) + " differs from the declared " +
                               std::to_string(entry.uncompressed_size) + " bytes");
}

// Decodes at most cap bytes into the sink, which must be fresh because its CRC starts at 0, and
// returns how many were produced. Size and CRC-32 are compared only when the data is seen to be
// complete; a part cut short by cap is returned without those checks.
template <class Sink>
std::expected<std::uint64_t, Error> run(const Archive& archive, const Entry& entry, std::uint64_t cap,
                                        Sink& sink) {
  if (entry.encrypted()) return format_error("entry " + display_name(entry.name) + " is encrypted");
  if (entry.method != 0 && entry.method != 8)
    return format_error("entry " + display_name(entry.name) + " uses unsupported compression method " +
                        std::to_string(entry.method));
  auto span = locate(archive, entry);
  if (!span) return std::unexpected(span.error());
  const char* in = archive.bytes.data() + span->offset;
  std::uint64_t produced = 0;
  bool complete = false;
  constexpr std::size_t STEP = 1u << 30;
  constexpr std::size_t OUT_STEP = 256u << 10;  // output per inflate call
  if (entry.method == 0) {
    std::uint64_t left = std::min(span->size, cap);
    while (left > 0) {
      auto [buf, room] = sink.space(static_cast<std::size_t>(std::min<std::uint64_t>(left, STEP)));
      std::copy_n(in + produced, room, buf);
      sink.commit(room);
      produced += room;
      left -= room;
    }
    // A cap below the stored size leaves this false, so the CRC of a part is not compared with
    // that of the whole entry.
    complete = produced == span->size;
  } else {
    z_stream zs{};
    // Negative window bits select raw deflate, the form ZIP entries hold, without zlib header or
    // trailer. From here on, each way out must call inflateEnd.
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return data_error("cannot start the decompressor");
    std::uint64_t in_left = span->size;
    const char* in_at = in;
    int rc = Z_OK;
    while (produced < cap) {
      // zlib counts input in a uInt, so it is fed in steps of at most 1 GiB: 2.5 GiB of data takes
      // three refills.
      if (zs.avail_in == 0 && in_left > 0) {
        const auto n = static_cast<uInt>(std::min<std::uint64_t>(in_left, STEP));
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in_at));
        zs.avail_in = n;
        in_at += n;
        in_left -= n;
      }
      auto [buf, room] = sink.space(static_cast<std::size_t>(std::min<std::uint64_t>(cap - produced, OUT_STEP)));
      zs.next_out = reinterpret_cast<Bytef*>(buf);
      zs.avail_out = static_cast<uInt>(room);
      rc = inflate(&zs, Z_NO_FLUSH);
      const std::size_t got = room - zs.avail_out;
      sink.commit(got);
      produced += got;
      // A cap above the declared size would let the stream run on, so this is tested after each
      // call: with 100 bytes declared and a cap of 1,000, output of a 101st byte fails the entry.
      if (produced > entry.uncompressed_size) {
        inflateEnd(&zs);
        return size_error(entry, produced, true);
      }
      if (rc == Z_STREAM_END) {
        complete = true;
        break;
      }
      // Z_BUF_ERROR only says that this call could make no progress, so it is final only when no
      // input is left to supply.
      if (rc == Z_BUF_ERROR && zs.avail_in == 0 && in_left == 0) {
        inflateEnd(&zs);
        return data_error("deflate data ends early");
      }
      if (rc != Z_OK && rc != Z_BUF_ERROR) {
        std::string why = zs.msg ? zs.msg : "corrupt deflate data";
        inflateEnd(&zs);
        return data_error("invalid deflate data: " + why);
      }
      // The last input can be used up with Z_OK and no output, as by a cut-off block header. When
      // there was output the loop goes round again, since zlib may still hold more.
      if (got == 0 && zs.avail_in == 0 && in_left == 0) {
        inflateEnd(&zs);
        return data_error("deflate data ends early");
      }
    }
    if (!complete && produced == cap && rc != Z_STREAM_END) {
      // The cap was reached: find out whether the stream ends right here, so
      // that a part of exactly `cap` bytes still gets its CRC checked.
      char probe = 0;
      if (zs.avail_in == 0 && in_left > 0) {
        const auto n = static_cast<uInt>(std::min<std::uint64_t>(in_left, STEP));
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in_at));
        zs.avail_in = n;
        in_left -= n;
      }
      zs.next_out = reinterpret_cast<Bytef*>(&probe);
      // Without room, inflate can still read the end-of-block code and reach Z_STREAM_END.
      // next_out points at a real byte because zlib refuses a null one.
      zs.avail_out = 0;
      rc = inflate(&zs, Z_NO_FLUSH);
      complete = rc == Z_STREAM_END;
    }
    inflateEnd(&zs);
  }
  sink.finish();
  // For deflate this finds streams that end short, as longer ones were stopped in the loop; for
  // stored entries it finds differing sizes either way.
  if (complete && produced != entry.uncompressed_size) return size_error(entry, produced, false);
  if (complete && sink.crc() != entry.crc32) return data_error("CRC-32 mismatch");
  return produced;
}

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// Inflates a Deflate entry in one call into a buffer of its declared size,
// when that size is the whole of `hint` (within the cap and the bounds `read`
// puts on it). Answers only when the data inflates to exactly the declared
// size and passes its CRC-32; anything else (corrupt, short or overlong data,
// a wrong CRC) is left to the streaming inflater, which tells the failure as
// it always has.
std::optional<std::uint64_t> inflate_whole(const Archive& archive, const Entry& entry, std::uint64_t hint,
                                           std::string& out) {
  if (entry.encrypted() || entry.method != 8 || hint != entry.uncompressed_size) return std::nullopt;
  const auto span = locate(archive, entry);
  if (!span) return std::nullopt;
  // Kept per thread and reused between calls, because a libdeflate decompressor must not be used
  // by two threads at once.
  thread_local std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor;
  if (!decompressor) decompressor.reset(libdeflate_alloc_decompressor());
  if (!decompressor) return std::nullopt;
  const auto size = static_cast<std::size_t>(hint);
  out.clear();
  util::pages::reserve_huge(out, size);
  out.resize_and_overwrite(size, [](char*, std::size_t n) { return n; });
  // With a null pointer for the actual size, libdeflate reports success only if the output fills
  // exactly size bytes. On failure out keeps whatever was written, and the StringSink made next in
  // read clears it.
  const libdeflate_result rc =
      libdeflate_deflate_decompress(decompressor.get(), archive.bytes.data() + span->offset,
                                    static_cast<std::size_t>(span->size), out.data(), size, nullptr);
  if (rc != LIBDEFLATE_SUCCESS || zip::crc32(0, out.data(), size) != entry.crc32) return std::nullopt;
  return hint;
}

}  // namespace

// Reports the count the archive claims, without looking at the central directory. Only the
// signature is required when searching, so a truncated record gets its own message; 12 bytes are
// then needed because the count sits at offsets 10 and 11.
std::expected<std::uint64_t, std::string> declared_entry_count(std::string_view bytes) {
  const auto found = find_end_record(bytes, 4);
  if (!found) return std::unexpected(std::string("no end-of-central-directory record"));
  const std::size_t pos = *found;
  if (bytes.size() - pos < 12) return std::unexpected(std::string("truncated end-of-central-directory record"));
  const std::uint16_t count = u16(bytes, pos + 10);
  if (count != 0xFFFF) return count;
  if (pos < 20 || u32(bytes, pos - 20) != SIG_Z64_LOCATOR)
    return std::unexpected(std::string("ZIP64 locator missing"));
  const std::uint64_t z64 = u64(bytes, pos - 20 + 8);
  if (z64 > bytes.size() || bytes.size() - z64 < 40 || u32(bytes, static_cast<std::size_t>(z64)) != SIG_Z64_END)
    return std::unexpected(std::string("ZIP64 end record missing"));
  return u64(bytes, static_cast<std::size_t>(z64) + 32);
}

std::expected<Archive, Error> open(std::string_view bytes) {
  auto end = read_end_record(bytes);
  if (!end) return std::unexpected(end.error());
  // A record takes at least 46 bytes, so a directory of 460 bytes can hold at most 10. This must
  // come before reserve, which would otherwise take its size from an unchecked number.
  if (end->entries > end->cd_size / CENTRAL_SIZE)
    return format_error("central directory is shorter than its declared entries");
  Archive archive;
  archive.bytes = bytes;
  archive.entries.reserve(static_cast<std::size_t>(end->entries));
  std::size_t at = static_cast<std::size_t>(end->cd_offset);
  const std::size_t limit = static_cast<std::size_t>(end->cd_offset + end->cd_size);
  for (std::uint64_t i = 0; i < end->entries; ++i) {
    // at never passes limit, because the variable lengths are checked below before it advances, so
    // the subtraction cannot wrap.
    if (limit - at < CENTRAL_SIZE || u32(bytes, at) != SIG_CENTRAL)
      return format_error("invalid central directory record " + std::to_string(i));
    Entry e;
    e.version_made_by = u16(bytes, at + 4);
    e.flags = u16(bytes, at + 8);
    e.method = u16(bytes, at + 10);
    e.dos_time = u16(bytes, at + 12);
    e.dos_date = u16(bytes, at + 14);
    e.crc32 = u32(bytes, at + 16);
    const std::uint32_t csize = u32(bytes, at + 20);
    const std::uint32_t usize = u32(bytes, at + 24);
    const std::size_t name_len = u16(bytes, at + 28);
    const std::size_t extra_len = u16(bytes, at + 30);
    const std::size_t comment_len = u16(bytes, at + 32);
    const std::uint16_t disk = u16(bytes, at + 34);
    e.external_attributes = u32(bytes, at + 38);
    const std::uint32_t offset = u32(bytes, at + 42);
    if (limit - at - CENTRAL_SIZE < name_len + extra_len + comment_len)
      return format_error("invalid central directory record " + std::to_string(i));
    e.name.assign(bytes.substr(at + CENTRAL_SIZE, name_len));
    e.compressed_size = csize;
    e.uncompressed_size = usize;
    e.local_header_offset = offset;
    // The 32-bit values are stored first, since the extra field overwrites only those that hold
    // the marker.
    auto z64 = apply_zip64_extra(bytes.substr(at + CENTRAL_SIZE + name_len, extra_len), e,
                                 usize == 0xFFFFFFFFu, csize == 0xFFFFFFFFu, offset == 0xFFFFFFFFu);
    if (!z64) return std::unexpected(z64.error());
    // 0xFFFF is accepted as a ZIP64 marker, but the disk number behind it is not looked up.
    if (disk != 0 && disk != 0xFFFF) return format_error("multi-disk archives are not supported");
    archive.entries.push_back(std::move(e));
    at += CENTRAL_SIZE + name_len + extra_len + comment_len;
  }
  return archive;
}

// The name and extra lengths come from the local header, whose extra field may differ from the
// central one, while the compressed size comes from the entry. A header at 100 with a 5-byte name
// and no extra field puts the data at 135.
std::expected<DataSpan, Error> locate(const Archive& archive, const Entry& entry) {
  const std::string_view bytes = archive.bytes;
  const std::uint64_t at = entry.local_header_offset;
  if (at > bytes.size() || bytes.size() - at < LOCAL_SIZE || u32(bytes, static_cast<std::size_t>(at)) != SIG_LOCAL)
    return format_error("invalid local file header for " + display_name(entry.name));
  const auto p = static_cast<std::size_t>(at);
  const std::size_t name_len = u16(bytes, p + 26);
  const std::size_t extra_len = u16(bytes, p + 28);
  if (bytes.size() - p - LOCAL_SIZE < name_len + extra_len)
    return format_error("invalid local file header for " + display_name(entry.name));
  if (bytes.substr(p + LOCAL_SIZE, name_len) != entry.name)
    return format_error("local file header name does not match the central directory for " + display_name(entry.name));
  const std::uint64_t data = at + LOCAL_SIZE + name_len + extra_len;
  if (entry.compressed_size > bytes.size() - data)
    return format_error("entry data lies outside the archive for " + display_name(entry.name));
  return DataSpan{data, entry.compressed_size};
}

std::expected<std::uint64_t, Error> read(const Archive& archive, const Entry& entry, std::uint64_t cap,
                                         std::string& out) {
  // Reserve the declared size when it is plausible for the compressed size.
  std::uint64_t hint = std::min(cap, entry.uncompressed_size);
  // Deflate expands by at most about 1032 to 1, so 100 compressed bytes justify reserving no more
  // than 103,264, whatever the entry declares. The division keeps the product from overflowing.
  const std::uint64_t plausible =
      entry.method == 0 ? entry.compressed_size
                        : (entry.compressed_size > (std::numeric_limits<std::uint64_t>::max() - 64) / 1032
                               ? std::numeric_limits<std::uint64_t>::max()
                               : entry.compressed_size * 1032 + 64);
  hint = std::min(hint, plausible);
  // At most 2 GiB is reserved up front. A larger entry no longer matches its hint, so
  // inflate_whole declines it and the sink grows as data arrives.
  hint = std::min<std::uint64_t>(hint, std::uint64_t{1} << 31);
  if (auto whole = inflate_whole(archive, entry, hint, out)) return *whole;
  StringSink sink(out, hint);
  auto r = run(archive, entry, cap, sink);
  // A failed run leaves partly decoded, untrimmed output behind, so it is dropped.
  if (!r) out.clear();
  return r;
}

// Goes through the same decoding and checks as a streamed read, but memory stays at one scratch
// buffer however large the entry is.
std::expected<std::uint64_t, Error> count(const Archive& archive, const Entry& entry, std::uint64_t cap) {
  CountSink sink;
  return run(archive, entry, cap, sink);
}

}  // namespace zip
