// Page markers from page texts: paginate on agent-view bodies of 10, 100 and
// 500 pages (ten id-lined paragraphs of 30 words a page, a table every other
// page), with one page text per page, and how the time grows.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "markdown/pages.h"

namespace {

using Clock = std::chrono::steady_clock;

// Sixteen entries, the modulus used in words(); changing the count here means changing it there as
// well.
const char* const WORDS[] = {"agreement", "party", "shall", "deliver", "the", "services", "within", "thirty",
                             "days", "of", "notice", "payment", "term", "clause", "supplier", "client"};

// Word w of text p is entry (p * 7 + w * 3) % 16, so the output is the same on every run. For p =
// 2 it starts at entry 14 and then 1, giving "supplier2 party". The number on the first word tells
// apart paragraphs that share a word sequence, such as 2 and 18.
std::string words(int p, int n) {
  std::string s;
  for (int w = 0; w < n; ++w) {
    if (w) s += ' ';
    s += WORDS[(p * 7 + w * 3) % 16];
    if (w == 0) s += std::to_string(p);
  }
  return s;
}

}  // namespace

int main() {
  std::printf("%8s %10s %10s %12s\n", "pages", "MD MiB", "ms", "ms per page");
  double first = 0;
  for (int pages : {10, 100, 500}) {
    std::string md;
    std::vector<std::string> texts;
    int p = 0;
    for (int page = 0; page < pages; ++page) {
      std::string text;
      // p runs on across pages while k restarts, so ids stay unique: page 3 holds p30 to p39.
      for (int k = 0; k < 10; ++k, ++p) {
        const std::string w = words(p, 30);
        md += "<!-- p" + std::to_string(p) + " -->\n" + w + " ![figure " + std::to_string(p) + "](img.png)\n\n";
        // The page text carries neither the id line nor the figure that md has.
        text += w + "\n";
      }
      if (page % 2 == 0) {
        md += "<!-- t" + std::to_string(page) + " 2x2 -->\n|" + words(page, 3) + "|b|\n|-|-|\n|c|d|\n\n";
        text += words(page, 3) + " b c d\n";
      }
      texts.push_back(std::move(text));
    }
    const auto t0 = Clock::now();
    const std::string out = markdown::pages::paginate(md, texts);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    // Relies on 10 being the first size in the list; time that grows linearly prints about x1.00
    // for the larger sizes.
    if (pages == 10) first = ms / pages;
    std::printf("%8d %10.2f %10.1f %12.3f  (x%.2f of the 10-page rate)\n", pages, md.size() / 1048576.0, ms,
                ms / pages, ms / pages / first);
    std::size_t markers = 0;
    for (std::size_t at = out.find("<!-- page "); at != std::string::npos; at = out.find("<!-- page ", at + 1))
      ++markers;
    if (markers != static_cast<std::size_t>(pages)) std::printf("  %zu markers for %d pages\n", markers, pages);
  }
}
