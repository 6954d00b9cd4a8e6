#include "zip/reader.h"

#include <gtest/gtest.h>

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

}  // namespace
