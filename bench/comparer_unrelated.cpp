// The unrelated-source verdict on generated pairs of 10, 100 and 500 pages:
// for related pairs (those of the compare benchmark, about 2% changed) the verdict's own
// time beside the whole compare_documents_impl, which must stay within a
// few percent; for unrelated pairs (two different texts) the whole
// comparison. Arguments: page counts to run (default 10 100 500); with
// --write DIR the unrelated pairs are also written to DIR as
// original-<pages>.docx and modified-<pages>.docx, with our seconds in
// ours-<pages>.txt, for LibreOffice's figure (bench/lo_compare_unrelated.py).
// With --unrelated only the unrelated pairs are compared, once each (for a
// profiler or an instruction count).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "comparer/input/atomize.h"
#include "comparer/input/preprocess.h"
#include "comparer/input/units.h"
#include "comparer/lcs/lcs.h"
#include "document_comparer/compare.h"
#include "generated.h"
#include "namespaces.h"
#include "peak_rss.h"
#include "xmllinq/parse.h"
#include "zip/writer.h"

namespace {

// paragraph() takes its index modulo 14, so a word table handed to it needs at least fourteen
// entries.
const char* const TECH[] = {"satellite", "protocol", "network", "latency", "the", "cluster", "payload", "router",
                            "kernel", "of", "module", "buffer", "socket", "thread"};

// Words are picked by arithmetic, so each run builds the same text: paragraph p starts at entry p
// * 5 and steps by p % 3 + 1, modulo 14. For p = 1 that gives entries 5, 7, 9, in TECH "cluster",
// "router", "of". The text repeats every 42 paragraphs, the common period of 14 and 3.
std::string paragraph(const char* const* words, int p, bool changed) {
  std::string s = "<w:p><w:r><w:t xml:space=\"preserve\">";
  for (int w = 0; w < 30; ++w) {
    s += changed && w == 12 ? "CHANGED" : words[(p * 5 + w * (p % 3 + 1)) % 14];
    s += w + 1 < 30 ? " " : ".";
  }
  return s + "</w:t></w:r></w:p>";
}

// Ten paragraphs of 30 words a page.
std::string body(const char* const* words, int pages) {
  std::string out;
  for (int p = 0; p < pages * 10; ++p) out += paragraph(words, p, false);
  return out;
}

// The related pair of the compare benchmark (bench::make_docx): of every 50
// paragraphs one has a word replaced, one is deleted and one inserted; every
// 100 pages one paragraph moves.
std::string related_body(int pages, bool edit) {
  std::string out, moved;
  for (int p = 0; p < pages * 10; ++p) {
    // The paragraph is left out here and kept in moved, to come back 30 places later. At 100 pages
    // paragraph 500 reappears just before 530; a 10-page body ends at paragraph 99 and so has no
    // move.
    if (edit && p % 1000 == 500) {
      moved = bench::paragraph(p, false);
      continue;
    }
    if (edit && p % 1000 == 530 && !moved.empty()) out += moved;
    // The edits cannot fall on one paragraph: modulo 50 the move uses 0 and 30, while the
    // deletion, the replaced word and the insertion use 23, 7 and 41.
    if (edit && p % 50 == 23) continue;
    out += bench::paragraph(p, edit && p % 50 == 7);
    // The offset of a million keeps the inserted paragraph's number clear of the document's own,
    // which end at 4999 for 500 pages.
    if (edit && p % 50 == 41) out += bench::paragraph(1000000 + p, false);
  }
  return out;
}

// The body goes in unescaped, so it must already be well-formed and use no prefix but w. units_of
// and make_docx both wrap through here, so one body gives the same XML on either path.
std::string document_xml(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><w:document "
         "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" +
         body + "<w:sectPr/></w:body></w:document>";
}

// Packs the body with the two parts that lead a reader to it: the content type override and the
// relationship target must both keep naming word/document.xml. If the writer cannot finish, the
// result is an empty string.
std::string make_docx(const std::string& body) {
  zip::Writer writer(1);
  (void)writer.add("[Content_Types].xml",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
                   "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                   "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                   "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                   "<Override PartName=\"/word/document.xml\" ContentType=\"application/"
                   "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>");
  (void)writer.add("_rels/.rels",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
                   "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                   "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                   "relationships/officeDocument\" Target=\"word/document.xml\"/></Relationships>");
  (void)writer.add("word/document.xml", document_xml(body));
  return writer.finish().value_or("");
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Takes a body through the stages the verdict needs: parse, hash the block-level content, cut into
// atoms, group the atoms into units. The caller owns the Dom, so that both sides of a pair can be
// built in the same one.
comparer::lcs::Units units_of(xmllinq::Dom& dom, const std::string& body, const comparer::DuzAzizazuvSettings& s) {
  const auto doc = xmllinq::parse::parse_xdocument(dom, document_xml(body));
  const auto root = *dom.element(*dom.root(doc), namespaces::W::body());
  comparer::preprocess::add_sha1_hash_to_block_level_content(dom, root, s);
  auto atoms = comparer::atomize::create_comparison_unit_atom_list(dom, root, s);
  return comparer::units::get_comparison_unit_list(dom, std::move(*atoms), s);
}

// The time runs from the docx bytes to the finished redline. A failed comparison prints its error
// and still returns the time spent, so a figure that follows such a message is not that of a full
// comparison.
double compare_seconds(const std::string& a, const std::string& b, bool moves = true) {
  comparer::DuzAzizazuvSettings settings;
  settings.move_detection = moves;
  const auto start = std::chrono::steady_clock::now();
  const auto redline = document_comparer::compare_documents_impl(a, b, settings);
  if (!redline) std::printf("  comparison failed: %s\n", redline.error().display().c_str());
  return seconds_since(start);
}

// Binary mode and the explicit length keep zip bytes intact, zeros included. A path that cannot be
// opened is passed over without a message.
void write_file(const std::string& path, const std::string& bytes) {
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> page_counts;
  std::string write_dir;
  bool unrelated_only = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--write" && i + 1 < argc)
      write_dir = argv[++i];
    else if (arg == "--unrelated")
      unrelated_only = true;
    else
      page_counts.push_back(std::atoi(arg.c_str()));
  }
  if (page_counts.empty()) page_counts = {10, 100, 500};
  const comparer::DuzAzizazuvSettings settings;
  // The verdict alone on the two bodies; whether it answered with an alignment.
  auto verdict_of = [&](const std::string& a_body, const std::string& b_body, bool& unrelated) {
    xmllinq::Dom dom;
    const auto a = units_of(dom, a_body, settings);
    const auto b = units_of(dom, b_body, settings);
    // The clock starts only once both unit lists exist, so parsing, hashing and atomizing stay out
    // of the verdict's figure.
    const auto start = std::chrono::steady_clock::now();
    const auto v = comparer::lcs::detect_unrelated_sources_word_mode_inner(dom, a, b, settings);
    const double s = seconds_since(start);
    // A value means the pair was judged unrelated; no value means it was judged related.
    unrelated = v.has_value();
    return s;
  };
  for (const int pages : page_counts) {
    if (unrelated_only) {
      const std::string ua = make_docx(body(bench::WORDS, pages));
      const std::string ub = make_docx(body(TECH, pages));
      std::printf("%4d pages unrelated: compare %8.3f s, peak RSS %ld MiB\n", pages, compare_seconds(ua, ub),
                  bench::peak_rss_kib() / 1024);
      continue;
    }
    const std::string ra = related_body(pages, false);
    const std::string rb = related_body(pages, true);
    // Each call of verdict_of overwrites this flag. It is checked against what the generator
    // built, so a wrong verdict shows up beside the timings.
    bool taken = false;
    const double verdict = verdict_of(ra, rb, taken);
    if (taken) std::printf("  related pair taken as unrelated\n");
    const double related = compare_seconds(bench::make_docx(pages, false), bench::make_docx(pages, true));
    std::printf("%4d pages related:   compare %8.3f s, verdict %7.4f s (%.2f%%)\n", pages, related, verdict,
                100.0 * verdict / related);
    const std::string ua_body = body(bench::WORDS, pages);
    const std::string ub_body = body(TECH, pages);
    const double unrelated_verdict = verdict_of(ua_body, ub_body, taken);
    if (!taken) std::printf("  unrelated pair taken as related\n");
    // Packs the very bodies the verdict has just been timed on, so both unrelated figures describe
    // the same text.
    const std::string ua = make_docx(ua_body);
    const std::string ub = make_docx(ub_body);
    const double unrelated = compare_seconds(ua, ub);
    const double without_moves = compare_seconds(ua, ub, false);
    std::printf("%4d pages unrelated: compare %8.3f s (%.3f s without move detection), verdict %7.4f s, "
                "peak RSS %ld MiB\n",
                pages, unrelated, without_moves, unrelated_verdict, bench::peak_rss_kib() / 1024);
    if (!write_dir.empty()) {
      write_file(write_dir + "/original-" + std::to_string(pages) + ".docx", ua);
      write_file(write_dir + "/modified-" + std::to_string(pages) + ".docx", ub);
      // Stores the time of the run with move detection on, in seconds.
      write_file(write_dir + "/ours-" + std::to_string(pages) + ".txt", std::to_string(unrelated) + "\n");
    }
  }
  return 0;
}
