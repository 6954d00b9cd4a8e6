#include "zip/reader.h"

#include <gtest/gtest.h>

#include <expected>
#include <random>
#include <vector>

#include "support/zip_builder.h"
#include "zip/writer.h"

namespace {

void put16(std::string& o, std::uint32_t v) {
  o.push_back(static_cast<char>(v & 0xFF));
  o.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& o, std::uint32_t v) {
  put16(o, v & 0xFFFF);
  put16(o, v >> 16);
}
void put64(std::string& o, std::uint64_t v) {
  put32(o, static_cast<std::uint32_t>(v));
  put32(o, static_cast<std::uint32_t>(v >> 32));
}

// Rewrites a plain archive's end record into ZIP64 form: a ZIP64 end record
// and locator, and an end record whose count and offset hold their markers.
std::string as_zip64(const std::string& plain) {
  const std::size_t end = plain.size() - 22;
  const std::uint16_t count = static_cast<unsigned char>(plain[end + 10]) | (static_cast<unsigned char>(plain[end + 11]) << 8);
  std::uint32_t cd_size = 0, cd_offset = 0;
  for (int i = 3; i >= 0; --i) {
    cd_size = (cd_size << 8) | static_cast<unsigned char>(plain[end + 12 + i]);
    cd_offset = (cd_offset << 8) | static_cast<unsigned char>(plain[end + 16 + i]);
  }
  std::string out = plain.substr(0, end);
  const std::uint64_t z64 = out.size();
  put32(out, 0x06064b50);
  put64(out, 44);
  put16(out, 45);
  put16(out, 45);
  put32(out, 0);
  put32(out, 0);
  put64(out, count);
  put64(out, count);
  put64(out, cd_size);
  put64(out, cd_offset);
  put32(out, 0x07064b50);
  put32(out, 0);
  put64(out, z64);
  put32(out, 1);
  put32(out, 0x06054b50);
  put32(out, 0);
  put16(out, 0xFFFF);
  put16(out, 0xFFFF);
  put32(out, 0xFFFFFFFFu);
  put32(out, 0xFFFFFFFFu);
  put16(out, 0);
  return out;
}

TEST(ZipReader, Zip64EndRecordIsFollowed) {
  const std::string bytes = as_zip64(testzip::build(testzip::minimal_docx()));
  EXPECT_EQ(zip::declared_entry_count(bytes), 3u);
  auto archive = zip::open(bytes);
  ASSERT_TRUE(archive) << archive.error().message;
  ASSERT_EQ(archive->entries.size(), 3u);
  std::string data;
  ASSERT_TRUE(zip::read(*archive, archive->entries[2], UINT64_MAX, data));
  EXPECT_EQ(data, testzip::minimal_docx()[2].data);
}

TEST(ZipReader, CapAndCrc) {
  testzip::RawEntry good{"a.txt", "hello world"};
  testzip::RawEntry bad{"b.txt", "hello world"};
  bad.crc = 1;
  testzip::RawEntry stored{"c.txt", "stored bytes", 0};
  const std::string bytes = testzip::build({good, bad, stored});
  auto archive = zip::open(bytes);
  ASSERT_TRUE(archive);
  std::string out;
  EXPECT_EQ(zip::read(*archive, archive->entries[0], 5, out), 5u);
  EXPECT_EQ(out, "hello");
  EXPECT_EQ(zip::read(*archive, archive->entries[1], 5, out), 5u);  // not all read: no CRC verdict
  auto full = zip::read(*archive, archive->entries[1], 11, out);   // exactly all: checked
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().kind, zip::Error::Kind::Data);
  EXPECT_EQ(full.error().message, "CRC-32 mismatch");
  EXPECT_EQ(zip::count(*archive, archive->entries[0], UINT64_MAX), 11u);
  EXPECT_EQ(zip::read(*archive, archive->entries[2], UINT64_MAX, out), 12u);
  EXPECT_EQ(out, "stored bytes");
  EXPECT_EQ(zip::count(*archive, archive->entries[2], 3), 3u);
}

TEST(ZipReader, DeclaredSizeIsChecked) {
  struct Case {
    std::uint16_t method;
    std::uint64_t declared;
    std::uint64_t cap;
    std::string error;  // empty: read succeeds
  };
  const std::string data(100000, 'q');
  for (const Case& c : std::vector<Case>{
           {8, 100000, UINT64_MAX, ""},
           {8, 100001, UINT64_MAX, "inflated size 100000 differs from the declared 100001 bytes"},
           {8, 10, UINT64_MAX, "inflated size exceeds the declared 10 bytes"},
           {8, 10, 5, ""},  // stopped at the cap before the lie shows
           {0, 99999, UINT64_MAX, "inflated size 100000 differs from the declared 99999 bytes"},
           {0, 100001, UINT64_MAX, "inflated size 100000 differs from the declared 100001 bytes"},
       }) {
    testzip::RawEntry e{"a.bin", data, c.method};
    e.declared_size = c.declared;
    const std::string bytes = testzip::build({e});
    auto archive = zip::open(bytes);
    ASSERT_TRUE(archive);
    std::string out;
    auto got = zip::read(*archive, archive->entries[0], c.cap, out);
    auto counted = zip::count(*archive, archive->entries[0], c.cap);
    if (c.error.empty()) {
      EXPECT_TRUE(got && counted) << c.method << " " << c.declared;
      continue;
    }
    ASSERT_FALSE(got) << c.method << " " << c.declared;
    EXPECT_EQ(got.error().kind, zip::Error::Kind::Data);
    EXPECT_EQ(got.error().message, c.error);
    ASSERT_FALSE(counted);
    EXPECT_EQ(counted.error().message, c.error);
  }
}

// Text that compresses the way document XML does: repeated markup around
// words drawn at random.
std::string markup(std::size_t size, std::uint32_t seed) {
  static const char* const words[] = {"the", "quick", "brown", "fox", "jumps", "over", "a", "lazy", "dog", "tracked"};
  std::mt19937 rng(seed);
  std::string out;
  while (out.size() < size) {
    out += "<w:r><w:t>";
    for (int i = 0; i < 5; ++i) (out += words[rng() % 10]) += ' ';
    out += std::to_string(rng() % 100000) + "</w:t></w:r>";
  }
  out.resize(size);
  return out;
}

// The outcome of a read, as one comparable string: the bytes or the error.
std::string outcome(const std::expected<std::uint64_t, zip::Error>& got, const std::string& out) {
  if (!got) return "error " + std::to_string(static_cast<int>(got.error().kind)) + ": " + got.error().message;
  return std::to_string(*got) + ": " + out;
}

TEST(ZipReader, WholeEntryInflateAgreesWithTheStreamOnDamagedData) {
  // `read` inflates a whole entry in one call when its declared size is
  // usable; `count` and a read under a cap below the size always stream.
  // Damaged data must come out of both the same: the same error or the same
  // count.
  const std::string data = markup(40000, 7);
  const std::string bytes = testzip::build({testzip::RawEntry{"word/document.xml", data}});
  auto archive = zip::open(bytes);
  ASSERT_TRUE(archive);
  const auto span = zip::locate(*archive, archive->entries[0]);
  ASSERT_TRUE(span);
  std::mt19937 rng(2024);
  int failures = 0;
  for (int round = 0; round < 400; ++round) {
    std::string broken = bytes;
    const int flips = 1 + static_cast<int>(rng() % 3);
    for (int i = 0; i < flips; ++i)
      broken[span->offset + rng() % span->size] ^= static_cast<char>(1 + rng() % 255);
    auto damaged = zip::open(broken);
    ASSERT_TRUE(damaged);
    const zip::Entry& e = damaged->entries[0];
    std::string out;
    const auto whole = zip::read(*damaged, e, UINT64_MAX, out);
    const auto counted = zip::count(*damaged, e, UINT64_MAX);
    if (!whole) ++failures;
    ASSERT_EQ(whole.has_value(), counted.has_value()) << round;
    if (whole) {
      EXPECT_EQ(*whole, *counted) << round;
    } else {
      EXPECT_EQ(outcome(whole, ""), outcome(counted, "")) << round;
    }
  }
  EXPECT_GT(failures, 300);  // nearly every damage is caught, by the CRC at the latest
}

TEST(ZipReader, RefusalsOfWholeEntries) {
  struct Case {
    const char* what;
    std::optional<std::uint64_t> declared;
    std::optional<std::uint32_t> crc;
    std::uint64_t cut;  // compressed bytes taken off the end of the data
    std::string error;
  };
  const std::string data = markup(300000, 11);
  for (const Case& c : std::vector<Case>{
           {"whole", {}, {}, 0, ""},
           {"declared one more", data.size() + 1, {}, 0,
            "inflated size 300000 differs from the declared 300001 bytes"},
           {"declared one less", data.size() - 1, {}, 0, "inflated size exceeds the declared 299999 bytes"},
           {"declared none", 0, {}, 0, "inflated size exceeds the declared 0 bytes"},
           {"wrong crc", {}, 0x12345678u, 0, "CRC-32 mismatch"},
           {"short stream", {}, {}, 100, "deflate data ends early"},
       }) {
    testzip::RawEntry entry{"a.xml", data};
    entry.declared_size = c.declared;
    entry.crc = c.crc;
    std::string bytes = testzip::build({entry});
    auto archive = zip::open(bytes);
    ASSERT_TRUE(archive) << c.what;
    zip::Entry e = archive->entries[0];
    e.compressed_size -= c.cut;
    std::string out;
    const auto got = zip::read(*archive, e, UINT64_MAX, out);
    const auto counted = zip::count(*archive, e, UINT64_MAX);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.what;
      EXPECT_EQ(out, data);
      EXPECT_EQ(counted, data.size());
      continue;
    }
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error().kind, zip::Error::Kind::Data) << c.what;
    EXPECT_EQ(got.error().message, c.error) << c.what;
    EXPECT_TRUE(out.empty()) << c.what;
    ASSERT_FALSE(counted) << c.what;
    EXPECT_EQ(counted.error().message, c.error) << c.what;
  }
}

TEST(ZipReader, TruncatedAndCorruptInput) {
  const std::string bytes = testzip::build(testzip::minimal_docx());
  for (std::size_t cut : {std::size_t{0}, std::size_t{10}, bytes.size() / 2, bytes.size() - 1}) {
    auto archive = zip::open(std::string_view(bytes).substr(0, cut));
    EXPECT_FALSE(archive) << cut;
  }
  std::string broken = bytes;
  broken[40] ^= 0x55;  // inside the first entry's deflate data
  auto archive = zip::open(broken);
  ASSERT_TRUE(archive);
  std::string out;
  EXPECT_FALSE(zip::read(*archive, archive->entries[0], UINT64_MAX, out));
}

TEST(ZipWriter, FixedFormAndRefusals) {
  zip::Writer w(1);
  ASSERT_TRUE(w.add("a.xml", "<a/>"));
  ASSERT_TRUE(w.add("empty", ""));
  ASSERT_TRUE(w.add("\xC3\xA9.xml", std::string(100000, 'x')));
  auto dup = w.add("a.xml", "again");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().kind, zip::Error::Kind::Format);
  const std::string bytes = *w.finish();
  auto archive = zip::open(bytes);
  ASSERT_TRUE(archive);
  ASSERT_EQ(archive->entries.size(), 3u);
  EXPECT_EQ(archive->entries[2].flags, 1u << 11);
  for (const auto& e : archive->entries) {
    std::string out;
    EXPECT_TRUE(zip::read(*archive, e, UINT64_MAX, out)) << e.name;
    EXPECT_EQ(e.method, 8);
    EXPECT_EQ(e.uncompressed_size, out.size());
  }
  EXPECT_LT(archive->entries[2].compressed_size, 1000u);
}

TEST(ZipWriter, OneCompressorAcrossEntriesOfEveryKind) {
  const std::string noise = testzip::noise(100000);
  const std::vector<std::string> datas = {noise, std::string(300000, 'a'), "", noise.substr(0, 5000), "<x/>", noise};
  zip::Writer w(1);
  for (std::size_t i = 0; i < datas.size(); ++i) ASSERT_TRUE(w.add("e" + std::to_string(i), datas[i]));
  const std::string bytes = *w.finish();
  auto archive = zip::open(bytes);
  ASSERT_TRUE(archive);
  for (std::size_t i = 0; i < datas.size(); ++i) {
    std::string out;
    ASSERT_TRUE(zip::read(*archive, archive->entries[i], UINT64_MAX, out)) << i;
    EXPECT_EQ(out, datas[i]) << i;
  }
  EXPECT_LT(archive->entries[1].compressed_size, 2000u);
  EXPECT_LE(archive->entries[0].compressed_size, noise.size() + 100);
}

TEST(ZipWriter, RoundTripsAtEveryLevel) {
  const std::vector<std::string> datas = {"", "x", "<w:t>short</w:t>", testzip::noise(70000, 3),
                                          markup(3 << 20, 5), std::string(200000, '\0')};
  for (int level : {1, 6, 9}) {
    zip::Writer w(level);
    for (std::size_t i = 0; i < datas.size(); ++i) ASSERT_TRUE(w.add("e" + std::to_string(i), datas[i]));
    const std::string bytes = *w.finish();
    auto archive = zip::open(bytes);
    ASSERT_TRUE(archive);
    ASSERT_EQ(archive->entries.size(), datas.size());
    for (std::size_t i = 0; i < datas.size(); ++i) {
      const zip::Entry& e = archive->entries[i];
      std::string out;
      ASSERT_TRUE(zip::read(*archive, e, UINT64_MAX, out)) << level << " " << i;
      EXPECT_EQ(out, datas[i]) << level << " " << i;
      EXPECT_EQ(zip::count(*archive, e, UINT64_MAX), datas[i].size()) << level << " " << i;
      EXPECT_EQ(e.method, 8);
    }
    // Noise is stored, with a few bytes of block headers; markup shrinks
    // below a quarter.
    EXPECT_LE(archive->entries[3].compressed_size, datas[3].size() + 64) << level;
    EXPECT_LT(archive->entries[4].compressed_size, datas[4].size() / 4) << level;
  }
}

// Entries deflated apart by a packer, in any order, make the very archive
// the writer makes deflating them one by one; a refusal stands where add
// gives it.
TEST(ZipWriter, PackedEntriesWriteTheSameBytes) {
  const std::vector<std::string> datas = {"", "<x/>", testzip::noise(70000, 4), markup(1 << 20, 2),
                                          std::string(300000, 'a'), testzip::noise(3000, 5)};
  for (int level : {1, 6}) {
    zip::Writer one_by_one(level), packed(level);
    std::vector<std::expected<zip::Packed, zip::Error>> packs(datas.size());
    zip::Packer packer(level);
    for (std::size_t i = datas.size(); i-- > 0;) packs[i] = packer.pack("e" + std::to_string(i), datas[i]);
    for (std::size_t i = 0; i < datas.size(); ++i) {
      ASSERT_TRUE(one_by_one.add("e" + std::to_string(i), datas[i])) << i;
      ASSERT_TRUE(packed.add_packed("e" + std::to_string(i), datas[i].size(), packs[i])) << i;
    }
    const auto dup = packed.add_packed("e0", datas[0].size(), packs[0]);
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error().kind, zip::Error::Kind::Format);
    const auto failed = packed.add_packed("f", 4, std::unexpected(zip::Error{zip::Error::Kind::Data, "no"}));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, zip::Error::Kind::Data);
    EXPECT_EQ(*one_by_one.finish(), *packed.finish()) << level;
  }
}

}  // namespace
