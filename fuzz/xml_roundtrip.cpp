// Parse -> serialize -> parse -> serialize: never crashes and never writes a
// character XML forbids. Text that passes the strict check is written back
// as text that passes it too, and keeps its written form through a second
// round (the output is a fixed point).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "xmllinq/parse.h"
#include "xmllinq/serialize.h"
#include "xmllinq/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  xmllinq::Dom dom;
  xmllinq::NodeId doc = xmllinq::parse::parse_xdocument(dom, in);
  std::string once = xmllinq::serialize::serialize_document(dom, doc);
  if (auto root = dom.root(doc)) {
    (void)xmllinq::serialize::serialize_element_sha1_hex(dom, *root);
    (void)xmllinq::serialize::structure_sha1_hex(dom, *root);
    (void)dom.clone_subtree(*root);
  }
  xmllinq::Dom dom2;
  xmllinq::NodeId doc2 = xmllinq::parse::parse_xdocument(dom2, once);
  std::string twice = xmllinq::serialize::serialize_document(dom2, doc2);
  if (!xmllinq::text::is_clean(once, false) || !xmllinq::text::is_clean(twice, false)) std::abort();
  if (!xmllinq::parse::validate_xml(in)) {
    if (xmllinq::parse::validate_xml(once)) std::abort();
    if (once != twice) std::abort();
  }
  return 0;
}
