// The style reconciliation sequence on two generated styles parts of 200 and
// 2,000 paired styles: a fifth redefined in the modified, chains 12 deep, the
// document defaults differing, a basedOn cycle and a themed colour in every
// style. Time on one core and growth from the smaller to the larger.
#include <chrono>
#include <cstdio>
#include <set>
#include <string>

#include "comparer/settings.h"
#include "document_comparer/styles.h"
#include "xmllinq/dom.h"
#include "xmllinq/parse.h"

namespace {

std::string styles_part(int count, bool modified) {
  std::string s = R"(<w:styles xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:docDefaults><w:rPrDefault><w:rPr><w:sz w:val=")";
  s += modified ? "24" : "22";
  s += R"("/></w:rPr></w:rPrDefault></w:docDefaults>)";
  s += R"(<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/></w:style>)";
  for (int i = 0; i < count; ++i) {
    const std::string id = "S" + std::to_string(i);
    // Chains of 12: every style is based on the one before it, twelve to a chain;
    // the last two of the part name each other.
    std::string based = i % 12 == 0 ? "Normal" : "S" + std::to_string(i - 1);
    if (i == count - 2) based = "S" + std::to_string(count - 1);
    const bool redefined = modified && i % 5 == 0;
    s += "<w:style w:type=\"paragraph\" w:styleId=\"" + id + "\"><w:name w:val=\"Style " + std::to_string(i) +
         "\"/><w:basedOn w:val=\"" + based + "\"/><w:pPr><w:spacing w:after=\"" + (redefined ? "240" : "120") +
         "\"/></w:pPr><w:rPr><w:color w:val=\"4472C4\" w:themeColor=\"accent1\"/><w:sz w:val=\"" +
         (redefined ? "28" : "24") + "\"/></w:rPr></w:style>";
  }
  return s + "</w:styles>";
}

}  // namespace

int main() {
  const comparer::DuzAzizazuvSettings settings;
  const std::string theme = R"(<a:theme><a:accent1><a:srgbClr val="4472C4"/></a:accent1></a:theme>)";
  double previous = 0;
  for (const int count : {200, 2000}) {
    xmllinq::Dom dom;
    const auto parse = [&](const std::string& text) { return *dom.root(xmllinq::parse::parse_xdocument(dom, text)); };
    const document_comparer::StyleRoots roots{parse(styles_part(count, false)), parse(styles_part(count, true)),
                                              parse(styles_part(count, false))};
    std::set<document_comparer::StyleMatchKey> keys;
    for (const auto st : dom.elements(*roots.original, xmllinq::XName::get("style", "http://schemas.openxmlformats.org/wordprocessingml/2006/main")))
      if (const auto key = document_comparer::style_match_key(dom, st)) keys.insert(*key);
    bool changed = false;
    const auto t = std::chrono::steady_clock::now();
    changed = document_comparer::run_style_reconciliation(dom, roots, keys, std::string_view(theme), settings);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    std::printf("%5d paired styles: %.4f s%s", count, s, changed ? "" : " (no change reported)");
    if (previous > 0) std::printf(", x%.1f for 10x the styles", s / previous);
    std::printf("\n");
    previous = s;
  }
}
