// Parse, serialize and element-hash throughput of the XML tree on a
// generated ~50 MB WordprocessingML main part (best of three rounds; the
// first parse also shown, when the arena's pages are new to the process),
// the arena size against the text size, and the peak resident memory.
#include <chrono>
#include <cstdio>
#include <sys/resource.h>
#include <string>

#include "xmllinq/parse.h"
#include "xmllinq/serialize.h"

namespace {

// Appends whole paragraphs until the text reaches the target, so the result overshoots it by at
// most one paragraph plus the closing tags. The size check runs before each paragraph, never
// inside one, which keeps the XML well formed.
std::string generate(std::size_t target) {
  std::string s =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<w:document "
      "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
      "xmlns:w14=\"http://schemas.microsoft.com/office/word/2010/wordml\" "
      "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" mc:Ignorable=\"w14\"><w:body>";
  unsigned n = 0;
  while (s.size() < target) {
    char id[16];
    // Eight hex digits and the terminator fit the 16-byte buffer for any 32-bit n; n = 26 gives
    // 0000001A. The id goes into both the attribute and the text, so no two paragraphs are alike.
    std::snprintf(id, sizeof id, "%08X", n++);
    s += "<w:p w14:paraId=\"";
    s += id;
    s += "\" w:rsidR=\"00A1B2C3\" w:rsidRDefault=\"00A1B2C3\"><w:pPr><w:pStyle w:val=\"Normal\"/><w:spacing "
         "w:after=\"120\"/></w:pPr><w:r><w:rPr><w:b/><w:sz w:val=\"24\"/></w:rPr><w:t xml:space=\"preserve\">"
         "Paragraph ";
    s += id;
    // The entity and the two-byte UTF-8 é make every paragraph carry an escape and a non-ASCII
    // character.
    s += " holds some ordinary text &amp; a little more of it.</w:t></w:r><w:r><w:t>Second run, "
         "caf\xC3\xA9.</w:t></w:r></w:p>";
  }
  s += "<w:sectPr/></w:body></w:document>";
  return s;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main() {
  std::string text = generate(50u * 1024 * 1024);
  double mb = text.size() / (1024.0 * 1024.0);
  // The best times start far above any real round, so the first std::min replaces them.
  double best_parse = 1e9, best_ser = 1e9, best_hash = 1e9, first_parse = 0;
  std::size_t arena = 0, out_size = 0;
  for (int round = 0; round < 3; ++round) {
    // A new tree each round, destroyed at the end of the loop body, so no round parses into an
    // arena already filled by another.
    xmllinq::Dom dom;
    auto t0 = std::chrono::steady_clock::now();
    xmllinq::NodeId doc = xmllinq::parse::parse_xdocument(dom, text);
    double parse = seconds_since(t0);
    if (round == 0) first_parse = parse;
    best_parse = std::min(best_parse, parse);
    // Read before serializing and hashing, so the figure covers the tree as parsing left it.
    arena = dom.arena_bytes();
    auto t1 = std::chrono::steady_clock::now();
    std::string out = xmllinq::serialize::serialize_document(dom, doc);
    best_ser = std::min(best_ser, seconds_since(t1));
    out_size = out.size();
    // The element hash streams the same text into the digest.
    auto t2 = std::chrono::steady_clock::now();
    std::string h = xmllinq::serialize::serialize_element_sha1_hex(dom, *dom.root(doc));
    best_hash = std::min(best_hash, seconds_since(t2));
  }
  // The peak covers the whole process, including the source text and the serialized copy, not just
  // the tree. Linux reports ru_maxrss in kilobytes, hence the single division by 1024 below.
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("document.xml: %.1f MB, %zu bytes written back\n", mb, out_size);
  // Each rate divides the input size by the best time: 50 MB in 0.25 s prints 200 MB/s.
  std::printf("parse:     %.0f MB/s (%.3f s; first round %.3f s)\n", mb / best_parse, best_parse, first_parse);
  std::printf("serialize: %.0f MB/s (%.3f s)\n", mb / best_ser, best_ser);
  std::printf("hash:      %.0f MB/s (%.3f s)\n", mb / best_hash, best_hash);
  std::printf("arena:     %.1f MB = %.2fx the text\n", arena / (1024.0 * 1024.0), arena / double(text.size()));
  std::printf("peak RSS:  %.1f MB\n", ru.ru_maxrss / 1024.0);
  return 0;
}
