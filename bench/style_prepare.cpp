// The style pre-passes of the package comparison on two generated styles
// parts of 200 to 2000 styles (basedOn chains 12 deep, one basedOn cycle,
// built-in names under foreign ids): built-in paragraph defaults, styles by
// name, document defaults, canonical ids, and the factory scaffold. Then the
// pinning of inserted paragraphs' spacing against the whole comparison of a
// 500-page pair with 5% inserted paragraphs. Arguments: style counts
// (default 200 2000).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "document_comparer/compare.h"
#include "document_comparer/styles.h"
#include "opc/package.h"
#include "peak_rss.h"
#include "xmllinq/parse.h"
#include "zip/writer.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

const char* const W_NS = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

// n styles: groups of twelve based each on the next, every fifth named as a
// built-in heading or toc under a foreign id, the last two based on each
// other; the revised side names a tenth of its styles differently.
std::string styles_part(int n, bool revised) {
  // Both sides carry the same document defaults, so the two parts differ in style names only.
  std::string s = std::string("<w:styles xmlns:w=\"") + W_NS + "\"><w:docDefaults><w:rPrDefault><w:rPr><w:sz "
                  "w:val=\"22\"/></w:rPr></w:rPrDefault></w:docDefaults>";
  for (int i = 0; i < n; ++i) {
    const std::string id = "S" + std::to_string(i);
    std::string name = "Custom style " + std::to_string(i);
    // Of the multiples of five, even ones become headings and odd ones toc entries: 10 gives
    // "heading 2 10" and 5 gives "toc 6". Headings end in their index and stay unique, while toc
    // names come round again, as 95 is "toc 6" too.
    if (i % 5 == 0) name = i % 2 ? "toc " + std::to_string(i % 9 + 1) : "heading " + std::to_string(i % 9 + 1) + " " +
                                                                             std::to_string(i);
    // Indexes ending in 3 are never multiples of five, so only custom names get the suffix. With
    // 200 styles, 20 on each side have no partner of the same name.
    if (revised && i % 10 == 3) name += " revised";
    s += "<w:style w:type=\"paragraph\" w:styleId=\"" + id + "\"><w:name w:val=\"" + name + "\"/>";
    // Links point forward: 0 is based on 1, and so on up to 11, which ends its chain with -1. With
    // 200 styles, 198 points to 199 and 199 back to 198, so the last group, from 192 on, runs into
    // the cycle.
    const int based = i == n - 1 ? n - 2 : (i % 12 == 11 ? -1 : i + 1);
    // A part of one style gets -1 from the line above, hence no basedOn.
    if (based >= 0 && based < n) s += "<w:basedOn w:val=\"S" + std::to_string(based) + "\"/>";
    // The modulo keeps the link inside the part: of 200 styles, 195 names S2 as its next.
    s += "<w:next w:val=\"S" + std::to_string((i + 7) % n) + "\"/><w:pPr><w:spacing w:after=\"" +
         std::to_string(i % 300) + "\"/></w:pPr></w:style>";
  }
  return s + "</w:styles>";
}

// Builds a package of one document part and one styles part. The body goes in unescaped between
// the w:body tags, so it must be well-formed block content, and styles must be a complete part.
std::string docx(const std::string& body, const std::string& styles) {
  zip::Writer writer(1);
  (void)writer.add("[Content_Types].xml",
                   "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                   "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                   "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                   "<Override PartName=\"/word/document.xml\" ContentType=\"application/"
                   "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
                   "<Override PartName=\"/word/styles.xml\" ContentType=\"application/"
                   "vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/></Types>");
  (void)writer.add("_rels/.rels",
                   "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                   "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                   "relationships/officeDocument\" Target=\"word/document.xml\"/></Relationships>");
  (void)writer.add("word/_rels/document.xml.rels",
                   "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                   "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                   "relationships/styles\" Target=\"styles.xml\"/></Relationships>");
  (void)writer.add("word/document.xml", std::string("<w:document xmlns:w=\"") + W_NS + "\"><w:body>" + body +
                                            "<w:sectPr/></w:body></w:document>");
  (void)writer.add("word/styles.xml", styles);
  // A failed finish becomes an empty string, so the failure shows only when the package is used.
  return writer.finish().value_or("");
}

// The number after "Section" makes each text unique, while the words repeat: w 0 and w 23 give the
// same word, and paragraphs p and p + 23 share their whole word run. Styles S0 to S39 are used, so
// the styles part needs at least 40.
std::string paragraph(int p) {
  std::string s = "<w:p><w:pPr><w:pStyle w:val=\"S" + std::to_string(p % 40) + "\"/></w:pPr><w:r><w:t>Section " +
                  std::to_string(p);
  for (int w = 0; w < 30; ++w) s += " word" + std::to_string((p * 7 + w) % 23);
  return s + ".</w:t></w:r></w:p>";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> counts;
  // An argument that is not a number counts as 0 and measures a part with document defaults alone.
  for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
  if (counts.empty()) counts = {200, 2000};
  for (const int n : counts) {
    const std::string original = styles_part(n, false);
    const std::string revised = styles_part(n, true);
    // The fastest of five rounds is kept, which drops rounds slowed by other load; the start value
    // is above any real time.
    double best = 1e300, scaffold_best = 1e300;
    for (int round = 0; round < 5; ++round) {
      // Both parts share one Dom because the two-part steps take two roots of the same tree. They
      // are parsed anew each round, since the passes change them, and before the clock starts.
      xmllinq::Dom dom;
      const auto r = *dom.root(xmllinq::parse::parse_xdocument(dom, original));
      const auto b = *dom.root(xmllinq::parse::parse_xdocument(dom, revised));
      const auto start = Clock::now();
      // The first pass runs on each part, the next two work across both roots, and the ids are
      // made canonical in r alone.
      document_comparer::materialize_builtin_paragraph_defaults(dom, r);
      document_comparer::materialize_builtin_paragraph_defaults(dom, b);
      (void)document_comparer::copy_missing_styles_by_name(dom, r, b);
      document_comparer::adopt_missing_styles_structure(dom, r, b);
      (void)document_comparer::canonicalize_style_ids(dom, r);
      best = std::min(best, ms_since(start));
      // The scaffold gets its own Dom with a newly parsed revised part, so nothing the passes
      // above changed enters its time.
      xmllinq::Dom alone;
      const auto root = *alone.root(xmllinq::parse::parse_xdocument(alone, revised));
      const auto scaffold_start = Clock::now();
      (void)document_comparer::canonicalize_style_ids(alone, root);
      document_comparer::factory_scaffold_bake_b_styles(alone, root, comparer::DuzAzizazuvSettings{});
      scaffold_best = std::min(scaffold_best, ms_since(scaffold_start));
    }
    std::printf("%5d styles: pre-passes %7.2f ms, canonical ids + factory scaffold %7.2f ms\n", n, best,
                scaffold_best);
  }
  // Pinning against the whole comparison: 500 pages, 5% of the paragraphs
  // inserted.
  std::string body_a, body_b;
  for (int p = 0; p < 5000; ++p) {
    body_a += paragraph(p);
    body_b += paragraph(p);
    // One paragraph after every twentieth makes 250 insertions on 5,000, the 5%. Adding 100000
    // keeps their numbers clear of the originals, and as it is a multiple of 40 each insertion has
    // the style of the paragraph before it.
    if (p % 20 == 9) body_b += paragraph(100000 + p);
  }
  const std::string styles = styles_part(200, false);
  const std::string a = docx(body_a, styles);
  // The renamed styles of the revised part give the comparison style differences to handle besides
  // the inserted text.
  const std::string b = docx(body_b, styles_part(200, true));
  const auto start = Clock::now();
  const auto redline = document_comparer::compare_documents_impl(a, b, comparer::DuzAzizazuvSettings{});
  const double compare_ms = ms_since(start);
  if (!redline) {
    std::printf("comparison failed: %s\n", redline.error().display().c_str());
    return 1;
  }
  // The packages are opened before the pinning clock starts, so that time covers the pinning
  // alone, run on the finished redline.
  auto redline_package = opc::PartFs::open(*redline);
  auto modified_package = opc::PartFs::open(b);
  const auto pin_start = Clock::now();
  document_comparer::pin_inserted_paragraph_spacing(*redline_package, *modified_package, "word/document.xml");
  const double pin_ms = ms_since(pin_start);
  // The share is pinning over comparison, not over their sum: 5 ms beside 500 ms prints 1.0%.
  std::printf("500 pages, 5%% inserted: comparison %.1f ms, pinning %.1f ms (%.1f%%), peak RSS %ld MiB\n", compare_ms,
              pin_ms, 100.0 * pin_ms / compare_ms, bench::peak_rss_kib() / 1024);
  return 0;
}
