// Admitting, opening and saving a package of about 5 MB of compressed parts,
// and the inflate rate of the ZIP reader against zlib's own uncompress.
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "admission/admit.h"
#include "opc/package.h"
#include "zip/reader.h"
#include "zip/writer.h"

namespace {

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so changes to the system time do not disturb a measurement.
double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Word-like body text: paragraphs of words drawn from a small vocabulary.
std::string document_xml(std::size_t paragraphs, std::mt19937& rng) {
  static const char* WORDS[] = {"the", "contract", "party", "shall", "notice", "within", "days", "of",
                                "agreement", "terms", "payment", "and", "or", "any", "section", "clause"};
  std::string s =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><w:document "
      "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
  // The draws from rng come in a fixed order (rsid, word count, words, closing number), so adding
  // or removing a draw changes all the text after it.
  for (std::size_t p = 0; p < paragraphs; ++p) {
    s += "<w:p w:rsidR=\"00" + std::to_string(rng() % 100000) + "\"><w:r><w:t xml:space=\"preserve\">";
    // Gives 8 to 47 words a paragraph.
    const int n = 8 + static_cast<int>(rng() % 40);
    for (int i = 0; i < n; ++i) {
      s += WORDS[rng() % 16];
      s += ' ';
    }
    // A random number of up to ten digits ends the paragraph, text that a compressor can hardly
    // predict from the repeated vocabulary.
    s += std::to_string(rng());
    s += "</w:t></w:r></w:p>";
  }
  return s + "</w:body></w:document>";
}

// A package with `paragraphs` of body text and `images` media parts of 256 KiB
// that do not compress (as JPEG and PNG data do not).
std::string build_package(std::size_t paragraphs, int images) {
  // The fixed seed gives the same parts on every run. Body and images share this one generator, so
  // a change to the paragraph count also changes the image bytes.
  std::mt19937 rng(42);
  const std::string rels_ns = "http://schemas.openxmlformats.org/package/2006/relationships";
  const std::string officedoc = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  zip::Writer w(6);
  (void)w.add("[Content_Types].xml",
              "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
              "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
              "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
              "<Default Extension=\"png\" ContentType=\"image/png\"/>"
              "<Override PartName=\"/word/document.xml\" ContentType=\"application/"
              "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>");
  (void)w.add("_rels/.rels", "<Relationships xmlns=\"" + rels_ns + "\"><Relationship Id=\"rId1\" Type=\"" + officedoc +
                                 "/officeDocument\" Target=\"word/document.xml\"/></Relationships>");
  std::string doc_rels = "<Relationships xmlns=\"" + rels_ns + "\">";
  // Relationship ids and targets count from 1, matching the names under which the loop below adds
  // the media parts; both loops must keep the same range.
  for (int i = 1; i <= images; ++i)
    doc_rels += "<Relationship Id=\"rId" + std::to_string(i) + "\" Type=\"" + officedoc + "/image\" Target=\"media/image" +
                std::to_string(i) + ".png\"/>";
  (void)w.add("word/_rels/document.xml.rels", doc_rels + "</Relationships>");
  (void)w.add("word/document.xml", document_xml(paragraphs, rng));
  for (int i = 1; i <= images; ++i) {
    // Sixteen images make 4 MiB of random bytes and eight make 2 MiB, which compression leaves at
    // about that size.
    std::string img(256 * 1024, '\0');
    for (char& c : img) c = static_cast<char>(rng());
    (void)w.add("word/media/image" + std::to_string(i) + ".png", img);
  }
  return *w.finish();
}

}  // namespace

// Times admission, opening and saving of the same input bytes over ten rounds and prints the
// fastest figures. Any failed admission or save ends the whole process with status 1, so no
// figures are printed for that package.
void run_round_trip(const char* label, const std::string& input) {
  auto archive = zip::open(input);
  std::uint64_t compressed = 0, inflated = 0;
  // Sums only the sizes of the entries' data, so the printed megabytes leave out the ZIP's own
  // headers and directory.
  for (const auto& e : archive->entries) {
    compressed += e.compressed_size;
    inflated += e.uncompressed_size;
  }
  const int rounds = 10;
  // Each step keeps its own minimum, while best is the smallest total of a single round. The
  // printed total can therefore exceed the sum of the three steps: rounds of 5+9+7 and 6+8+7 ms
  // give minima of 5, 8 and 7 (20 together) but a best of 21.
  double best = 1e9, best_admit = 1e9, best_open = 1e9, best_save = 1e9;
  for (int r = 0; r < rounds; ++r) {
    const auto t0 = Clock::now();
    auto admitted = admission::admit(input, admission::InputLimits{});
    const double a = ms_since(t0);
    const auto t1 = Clock::now();
    auto fs = opc::PartFs::open(input);
    const double o = ms_since(t1);
    const auto t2 = Clock::now();
    auto saved = fs->to_zip();
    const double s = ms_since(t2);
    if (!admitted || !saved) {
      std::printf("failed\n");
      std::exit(1);
    }
    best_admit = std::min(best_admit, a);
    best_open = std::min(best_open, o);
    best_save = std::min(best_save, s);
    best = std::min(best, a + o + s);
  }
  std::printf("%s: %.2f MB compressed parts (%.2f MB inflated): admit %.1f ms, open %.1f ms, save %.1f ms; "
              "admit+open+save %.1f ms\n",
              label, static_cast<double>(compressed) / 1e6, static_cast<double>(inflated) / 1e6, best_admit, best_open,
              best_save, best);
}

// First runs the round trip on two packages of opposite make-up, then reuses the second one to
// compare inflate rates, since its main part is the larger.
int main() {
  // Typical of real documents of this size: media make most of the bytes.
  run_round_trip("media-heavy", build_package(25000, 16));
  // Worst case for the budget: the compressed bytes are almost all XML.
  const std::string input = build_package(60000, 8);
  run_round_trip("text-heavy", input);
  // input must outlive this block: the bare zlib loop reads the compressed bytes straight from it.
  auto archive = zip::open(input);
  const int rounds = 10;

  // Inflate rate: the reader against zlib's uncompress on the main part.
  const zip::Entry* doc = nullptr;
  // doc points into archive->entries, so the archive must stay alive and its entries unchanged
  // while doc is used. build_package adds this part to every package, so the search finds it.
  for (const auto& e : archive->entries)
    if (e.name == "word/document.xml") doc = &e;
  // Gives the place and length of the part's compressed data; the offset is applied to input
  // below.
  auto span = zip::locate(*archive, *doc);
  double ours = 1e9, theirs = 1e9;
  std::string out;
  // Allocated at full size before any clock starts, so the zlib timing does not include creating
  // the buffer.
  std::string ref(doc->uncompressed_size, '\0');
  for (int r = 0; r < rounds; ++r) {
    auto t0 = Clock::now();
    (void)zip::read(*archive, *doc, UINT64_MAX, out);
    ours = std::min(ours, ms_since(t0));
    t0 = Clock::now();
    z_stream zs{};
    // Negative window bits select raw deflate, as a ZIP entry has no zlib header or checksum
    // trailer around its data. Setup and teardown of the stream both fall inside the timed span.
    inflateInit2(&zs, -MAX_WBITS);
    // The cast is needed because next_in is by default a pointer to non-const; inflate only reads
    // through it.
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data() + span->offset));
    zs.avail_in = static_cast<uInt>(span->size);
    zs.next_out = reinterpret_cast<Bytef*>(ref.data());
    zs.avail_out = static_cast<uInt>(ref.size());
    // One call is enough because ref has room for the whole part and all of its compressed bytes
    // are supplied.
    inflate(&zs, Z_FINISH);
    inflateEnd(&zs);
    theirs = std::min(theirs, ms_since(t0));
  }
  // Megabytes here are 10^6 bytes. Dividing by milliseconds and multiplying by 1000 gives MB/s: 20
  // MB in 40 ms is 500 MB/s.
  const double mb = static_cast<double>(doc->uncompressed_size) / 1e6;
  std::printf("inflate %.1f MB: reader %.2f ms (%.0f MB/s, CRC checked), bare zlib %.2f ms (%.0f MB/s)\n", mb, ours,
              mb / ours * 1e3, theirs, mb / theirs * 1e3);
  // The exit status also checks the reader: it is 1 when its output differs from zlib's by even
  // one byte.
  return out == ref ? 0 : 1;
}
