// The strict check: never crashes; text it accepts is read back by the
// lenient parser into a tree whose output it accepts too, and whose output
// read and written again is the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "xmllinq/parse.h"
#include "xmllinq/serialize.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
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
