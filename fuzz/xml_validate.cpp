// The strict check: never crashes; text it accepts is read back by the
// lenient parser into a tree whose output it accepts too, and whose output
// read and written again is the same text. A parse that judges the text
// sound vouches for the faithful check's quick reading of it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "opc/xml_pull.h"
#include "xmllinq/parse.h"
#include "xmllinq/serialize.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  for (const std::size_t depth : {std::size_t{2}, std::size_t{256}}) {
    xmllinq::Dom judged;
    bool sound = false;
    xmllinq::parse::parse_xdocument(judged, in, depth, &opc::xml_pull::reads_tag_cleanly, sound);
    bool quick = false;
    if (sound && (xmllinq::parse::faithful_xml(in, depth, &opc::xml_pull::reads_tag_cleanly, quick) || !quick))
      std::abort();
  }
  auto problem = xmllinq::parse::validate_xml(in);
  if (!problem) {
    xmllinq::Dom dom;
    xmllinq::NodeId doc = xmllinq::parse::parse_xdocument(dom, in);
    std::string out = xmllinq::serialize::serialize_document(dom, doc);
    if (auto again = xmllinq::parse::validate_xml(out)) std::abort();
    xmllinq::Dom dom2;
    xmllinq::NodeId doc2 = xmllinq::parse::parse_xdocument(dom2, out);
    if (xmllinq::serialize::serialize_document(dom2, doc2) != out) std::abort();
  }
  return 0;
}
