// The JSON reader and the record readers built on it, over arbitrary text:
// no input may crash, recurse without bound or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "admission/input_limit_overrides.h"
#include "changes/filter.h"
#include "json/record.h"
#include "json/value.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto doc = json::parse(text)) {
    // Every node can be described and located.
    for (json::NodeId id = 0; id < doc->nodes.size(); ++id) {
      (void)json::describe(*doc, id);
      (void)json::report_position(*doc, id);
      const auto fields = doc->fields(id);
      if (!fields.empty()) (void)json::member(*doc, id, doc->key(fields.front()));
      (void)doc->text(id);
    }
  } else {
    (void)doc.error().display();
  }
  (void)changes::change_filter_from_json(text);
  (void)admission::input_limit_overrides_from_json(text);
  return 0;
}
