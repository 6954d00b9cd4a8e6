// Admission and package opening on arbitrary bytes: no crash, no read out of
// bounds, budgets hold whatever the archive claims, and an admitted package
// saves to a form that reopens and saves to the very same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "admission/admit.h"
#include "opc/package.h"
#include "strict_translation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The text-level checks on the raw bytes as if they were one part.
  (void)admission::check_xml_depth("part.xml", bytes, 64);
  (void)admission::elements(bytes, "Relationship");
  (void)opc::check_opc_attributes(bytes);

  admission::InputLimits limits;
  limits.max_part_bytes = 4u << 20;
  limits.max_uncompressed_bytes = 16u << 20;
  limits.max_entries = 2000;
  auto admitted = admission::admit(bytes, limits);
  if (!admitted) return 0;
  if (admitted->inflated_bytes > limits.max_uncompressed_bytes) std::abort();

  const std::string translated =
      strict_translation::strict_to_transitional_docx_within(bytes, limits.max_part_bytes, limits.max_uncompressed_bytes);
  auto round_trip = [](std::string_view input) {
    auto fs = opc::PartFs::open(input);
    if (!fs) return;
    (void)fs->main_document_part();
    for (const std::string& name : fs->parts()) (void)fs->content_type_for(name);
    auto saved = fs->to_zip();
    if (!saved) return;
    auto reopened = opc::PartFs::open(*saved);
    if (!reopened) std::abort();
    auto again = reopened->to_zip();
    if (!again || *again != *saved) std::abort();
  };
  round_trip(bytes);
  if (translated != bytes) round_trip(translated);
  return 0;
}
