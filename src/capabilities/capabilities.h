// capabilities: the manifest of what this build of the engine can do.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace capabilities {

// The five default input budgets of admission, as the manifest lists them.
struct InputBudgets {
  std::uint64_t max_compressed_bytes = 67'108'864;
  std::uint64_t max_entries = 10'000;
  std::uint64_t max_part_bytes = 67'108'864;
  std::uint64_t max_uncompressed_bytes = 268'435'456;
  std::uint64_t max_xml_depth = 256;
};

// The fixed manifest record; every value is a constant of the build.
struct Capabilities {
  std::uint32_t schema_version = 1;
  std::string engine_version;
  std::string runtime;
  std::vector<std::pair<std::string, bool>> operations;
  std::vector<std::uint32_t> edit_plan_versions;
  std::vector<std::string> edit_operations;
  std::vector<std::string> stories;
  bool plain_text_runs = false;
  bool refuses_opaque_ranges = true;
  bool reads_legacy_doc = false;
  InputBudgets input;
  std::vector<std::string> audit_rules;
};

// The manifest of this build, freshly built.
Capabilities manifest();

// The manifest written as JSON indented by two spaces per level, keys in
// field order, no line break after the closing brace.
std::string to_json(const Capabilities& caps);

}  // namespace capabilities
