// The replaced-paragraph merge of one container on its own: bodies of
// 1,000, 5,000 and 20,000 replaced blocks spread between unchanged
// paragraphs (pairs that fold, pairs that are only reordered, runs of
// several, inserted labels over empty deleted paragraphs, blank lines,
// blocks left alone), time and growth per step.
//
// With --dump SEED COUNT it instead writes, for COUNT smaller bodies drawn
// from SEED, each body after the merge (one serialised body a line), so
// that two builds of the merge can be compared byte for byte.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "comparer/finalize/reshape/reshape.h"
#include "comparer/settings.h"
#include "generated.h"
#include "namespaces.h"
#include "xmllinq/dom.h"
#include "xmllinq/parse.h"
#include "xmllinq/serialize.h"

namespace {

struct Rng {
  std::uint64_t s;
  std::uint32_t next(std::uint32_t bound) {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(s >> 33) % bound;
  }
};

// One replaced block; its kind is drawn from the generator.
std::string block(Rng& rng, int k) {
  using namespace bench;
  std::string s;
  const int p = static_cast<int>(rng.next(1000));
  switch (rng.next(15)) {
    case 14:  // a reworded nested list item: the pair folds
      s += redline_del("Old " + words_of(p, 8), numbered_props(1));
      s += redline_ins("New " + words_of(p, 8, 1), numbered_props(1));
      break;
    case 12:  // a short title among long unrelated runs: weighed against the container's words
      s += redline_ins("Zebra licence terms covering xylophone quartz vessels jade nimbus");
      for (const char* w : {"Yak", "Quill", "Jet", "Oxen"}) s += redline_ins(w);
      s += redline_del("Licence overview");
      for (int i = 0; i < 3; ++i) s += redline_del(words_of(p + i, 20));
      break;
    case 13:  // a cell of its own, ending in live empty paragraphs when the draw says so
      s += "<w:tbl><w:tr><w:tc>";
      for (int i = 0, n = 1 + static_cast<int>(rng.next(3)); i < n; ++i) {
        s += redline_del("Old cell " + words_of(p + i, 5));
        s += redline_ins("New cell " + words_of(p + i, 5, 1));
      }
      if (rng.next(2) != 0) s += "<w:p/><w:p/>";
      s += "</w:tc></w:tr></w:tbl>";
      break;
    case 0:  // a reworded paragraph: the pair folds
      s += redline_del("Old " + words_of(p, 12));
      s += redline_ins("New " + words_of(p, 12, 1));
      break;
    case 1:  // unrelated texts: the pair is reordered
      s += redline_del("Removed clause " + std::to_string(k) + " about nothing");
      s += redline_ins("Quite different sentence " + std::to_string(k + 7) + " here");
      break;
    case 2:  // runs of several on both sides
      for (int i = 0, n = 2 + static_cast<int>(rng.next(3)); i < n; ++i) s += redline_del("Old " + words_of(p + i, 9));
      for (int i = 0, n = 2 + static_cast<int>(rng.next(3)); i < n; ++i)
        s += redline_ins("New " + words_of(p + i, 9, 2));
      break;
    case 3:  // insertion first, shared words: partner fold
      s += redline_ins("Updated " + words_of(p, 10, 1));
      s += redline_del("Earlier " + words_of(p, 10));
      break;
    case 4:  // a numbered label over an empty deleted paragraph
      s += redline_ins("Item " + std::to_string(k), numbered_props(0));
      s += "<w:p>" + redline_mark("del") + "</w:p>";
      break;
    case 5:  // a blank inserted line before a deletion
      s += redline_ins(" ");
      s += redline_del(words_of(p, 8));
      break;
    case 6:  // short labels over a nested list
      for (int i = 0; i < 3; ++i) s += redline_ins(WORDS[(p + i) % 14]);
      for (int i = 0; i < 3; ++i) s += redline_del("Old item " + words_of(p + i, 6), numbered_props(i == 1 ? 1 : 0));
      break;
    case 7:  // a title page over old prose
      s += redline_ins("Prepared March 2031 for " + words_of(p, 3));
      for (int i = 0; i < 4; ++i) s += redline_ins(" ");
      for (int i = 0; i < 3; ++i) s += redline_del("Old " + words_of(p + i, 14));
      break;
    case 8:  // an insertion alone
      s += redline_ins("Added line " + words_of(p, 7));
      break;
    case 9:  // a deletion alone
      s += redline_del("Dropped line " + words_of(p, 7));
      break;
    case 10:  // a mixed paragraph between a deletion and an insertion
      s += redline_del("Gone " + words_of(p, 5));
      s += "<w:p><w:ins" + std::string(REV_ATTRS) + "><w:r><w:t>New words</w:t></w:r></w:ins><w:del" + REV_ATTRS +
           "><w:r><w:delText>old words</w:delText></w:r></w:del></w:p>";
      s += redline_ins("Come " + words_of(p, 5, 3));
      break;
    default:  // a replaced table row beside a deletion
      s += redline_row_table(redline_del("Old cell " + words_of(p, 4)), "del");
      s += redline_del("Old " + words_of(p, 6));
      s += redline_ins("New " + words_of(p, 6, 1));
      break;
  }
  return s;
}

std::string body_of(std::uint64_t seed, int blocks) {
  Rng rng{seed};
  std::string s = "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
  for (int k = 0; k < blocks; ++k) {
    for (int g = 0, n = static_cast<int>(rng.next(3)); g < n; ++g)
      s += bench::plain_paragraph("Kept " + bench::words_of(k + g, 10));
    s += block(rng, k);
  }
  if (rng.next(2) != 0) s += bench::plain_paragraph("Closing words.");
  return s + "<w:sectPr/></w:body></w:document>";
}

}  // namespace

int main(int argc, char** argv) {
  const comparer::DuzAzizazuvSettings settings;
  std::uint32_t ids = 1;
  if (argc == 4 && std::strcmp(argv[1], "--dump") == 0) {
    const std::uint64_t seed = std::strtoull(argv[2], nullptr, 10);
    const int count = std::atoi(argv[3]);
    Rng pick{seed};
    for (int c = 0; c < count; ++c) {
      xmllinq::Dom dom;
      const auto root = *dom.root(xmllinq::parse::parse_xdocument(
          dom, body_of(seed * 1000003ULL + static_cast<std::uint64_t>(c), 1 + static_cast<int>(pick.next(40)))));
      const auto body = *dom.element(root, namespaces::W::body());
      comparer::finalize::merge_replaced_in_container(dom, body, settings, ids, pick.next(4) != 0);
      for (const auto tc : dom.descendants(root, namespaces::W::tc()))
        comparer::finalize::merge_replaced_in_container(dom, tc, settings, ids, true);
      std::printf("%s\n", xmllinq::serialize::serialize_element(dom, body).c_str());
    }
    return 0;
  }
  double last = 0;
  for (const int blocks : {1000, 5000, 20000}) {
    xmllinq::Dom dom;
    const auto root = *dom.root(xmllinq::parse::parse_xdocument(dom, body_of(20, blocks)));
    const auto body = *dom.element(root, namespaces::W::body());
    const std::size_t before = dom.elements(body).size();
    const auto t0 = std::chrono::steady_clock::now();
    comparer::finalize::merge_replaced_in_container(dom, body, settings, ids, true);
    const auto t1 = std::chrono::steady_clock::now();
    const double ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
    std::printf("merge blocks=%d children=%zu after=%zu merge_ms=%.1f", blocks, before, dom.elements(body).size(), ms);
    if (last > 0) std::printf(" growth=%.2f", ms / last);
    std::printf("\n");
    last = ms;
  }
  return 0;
}
