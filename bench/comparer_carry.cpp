// Comment and bookmark carry-over on generated pairs of 100 to 500 pages
// (4 bookmarks and 0.6 comments a page, 2% of paragraphs rewritten): the
// redline story is built directly (rewritten paragraphs as a deletion and an
// insertion, no markers) and both stages timed together.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "comparer/carry/bookmarks.h"
#include "comparer/carry/comments.h"
#include "opc/package.h"
#include "peak_rss.h"
#include "xmllinq/dom.h"
#include "xmllinq/parse.h"
#include "zip/writer.h"

namespace {

constexpr const char* NS = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";
const char* WORDS[] = {"agreement", "party", "shall", "deliver", "the", "services", "within", "thirty", "days", "of",
                       "notice", "payment", "invoice", "term"};

std::string sentence(int seed, bool revised) {
  std::string s;
  for (int w = 0; w < 40; ++w) {
    // seed * 7 % 14 is 0 for an even seed and 7 for an odd one, so there are only two word
    // sequences, and the number at the end is what tells sentences apart. Seed 17 starts at
    // "thirty" and goes on to "notice". The step of 3 reaches all 14 words before it repeats.
    s += WORDS[(seed * 7 + w * 3) % 14];
    s += ' ';
  }
  // The revised text differs from the original by this one word before the number.
  if (revised) s += "amended ";
  return s + std::to_string(seed) + ".";
}

// Paragraphs 17, 67, 117 and so on, which is the 2%. They all end in 7, so none of them has a
// bookmark, but some carry a comment: 67 % 16 is 3.
bool rewritten(int p) { return p % 50 == 17; }

// One side's main part: ten paragraphs a page, bookmarks on four of them,
// a comment on every sixteenth paragraph.
std::string body(int pages, bool revised, bool markers) {
  // With markers the result is one side of the pair. Without them it is the redline story, where
  // revised makes no difference because rewritten paragraphs take the deletion and insertion
  // branch.
  std::string s = std::string("<w:document ") + NS + "><w:body>";
  for (int p = 0; p < pages * 10; ++p) {
    const bool bookmark = markers && p % 10 < 4;
    // One comment in 16 paragraphs is about 0.6 a page. comments() must select the same
    // paragraphs, or references and comment entries no longer match.
    const bool comment = markers && p % 16 == 3;
    s += "<w:p>";
    if (bookmark) s += "<w:bookmarkStart w:id=\"" + std::to_string(p) + "\" w:name=\"bm" + std::to_string(p) + "\"/>";
    if (comment) s += "<w:commentRangeStart w:id=\"" + std::to_string(p) + "\"/>";
    if (!markers && rewritten(p)) {
      // The offsets keep deletion and insertion ids apart as long as there are fewer than a
      // million paragraphs; paragraph 17 gets 1000017 and 2000017.
      s += "<w:del w:id=\"" + std::to_string(1000000 + p) + "\" w:author=\"a\"><w:r><w:delText>" + sentence(p, false) +
           "</w:delText></w:r></w:del><w:ins w:id=\"" + std::to_string(2000000 + p) + "\" w:author=\"a\"><w:r><w:t>" +
           sentence(p, true) + "</w:t></w:r></w:ins>";
    } else {
      s += "<w:r><w:t xml:space=\"preserve\">" + sentence(p, revised && rewritten(p)) + "</w:t></w:r>";
    }
    if (comment) {
      s += "<w:commentRangeEnd w:id=\"" + std::to_string(p) + "\"/><w:r><w:commentReference w:id=\"" +
           std::to_string(p) + "\"/></w:r>";
    }
    // The bookmark opens first and closes last, so where a paragraph has both, as paragraph 3
    // does, it encloses the comment range and its reference.
    if (bookmark) s += "<w:bookmarkEnd w:id=\"" + std::to_string(p) + "\"/>";
    s += "</w:p>";
  }
  return s + "</w:body></w:document>";
}

std::string comments(int pages) {
  std::string s = std::string("<w:comments ") + NS + ">";
  // Starting at 3 in steps of 16 gives the ids that body() refers to. 100 pages have 63 comments,
  // from 3 to 995.
  for (int p = 3; p < pages * 10; p += 16) {
    s += "<w:comment w:id=\"" + std::to_string(p) + "\" w:author=\"Ann\"><w:p><w:r><w:t>Note " + std::to_string(p) +
         "</w:t></w:r></w:p></w:comment>";
  }
  return s + "</w:comments>";
}

// revised reaches only the main part, so both packages have identical comments under identical
// ids. The relationships lead from the package to word/document.xml and from there to
// comments.xml.
std::string package(int pages, bool revised) {
  const std::pair<const char*, std::string> parts[] = {
      {"[Content_Types].xml",
       "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"xml\" "
       "ContentType=\"application/xml\"/></Types>"},
      {"_rels/.rels",
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"r1\" "
       "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
       "Target=\"word/document.xml\"/></Relationships>"},
      {"word/_rels/document.xml.rels",
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"r2\" "
       "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/comments\" "
       "Target=\"comments.xml\"/></Relationships>"},
      {"word/document.xml", body(pages, revised, true)},
      {"word/comments.xml", comments(pages)},
  };
  zip::Writer writer(1);
  for (const auto& [name, data] : parts) (void)writer.add(name, data);
  return *writer.finish();
}

}  // namespace

// With an argument, only that many pages (clean peak-memory figures).
int main(int argc, char** argv) {
  std::vector<int> sizes = {100, 250, 500};
  if (argc > 1) sizes = {std::atoi(argv[1])};
  std::printf("%6s %10s %12s %12s %10s\n", "pages", "comments", "comments_ms", "bookmarks_ms", "rss_KiB");
  for (int pages : sizes) {
    const std::string a_bytes = package(pages, false), b_bytes = package(pages, true);
    const auto a = *opc::PartFs::open(a_bytes);
    const auto b = *opc::PartFs::open(b_bytes);
    // The redline package starts as a copy of the original side's, comments part included, and is
    // the only one of the three that is not const.
    auto redline = a;
    xmllinq::Dom dom;
    // The story is parsed without bookmarks or comment anchors, which leaves both stages all of
    // the markers to carry over.
    const auto root = *dom.root(xmllinq::parse::parse_xdocument(dom, body(pages, true, false)));
    const auto t0 = std::chrono::steady_clock::now();
    comparer::comments::carry_comments(dom, root, {&a, "word/document.xml"}, {&b, "word/document.xml"},
                                       {&redline, "word/document.xml"}, "a");
    const auto t1 = std::chrono::steady_clock::now();
    // Bookmarks run on the same root after the comments, so this stage is timed on a tree the
    // comment stage has already worked on.
    comparer::bookmarks::carry_bookmarks(dom, root, {&a, "word/document.xml"}, {&b, "word/document.xml"}, "a");
    const auto t2 = std::chrono::steady_clock::now();
    // The comments are counted in the redline package, after both timings have been taken, so the
    // counting adds nothing to either.
    std::printf("%6d %10zu %12.1f %12.1f %10ld\n", pages, comparer::comments::comment_ids_of(redline).size(),
                std::chrono::duration<double, std::milli>(t1 - t0).count(),
                std::chrono::duration<double, std::milli>(t2 - t1).count(), bench::peak_rss_kib());
  }
}
