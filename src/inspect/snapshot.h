// inspect::inspect_json: the inspection snapshot of a Word document, one
// compact JSON text: the digest of the exact input bytes, the summary, every
// body paragraph, every other story, the body's tables and content controls.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "inspect/controls.h"
#include "inspect/opened.h"
#include "inspect/project.h"
#include "inspect/tables.h"

namespace inspect {

// The record written as the snapshot JSON, fields in writing order.
struct Snapshot {
  std::uint32_t schema_version = 1;
  std::string source_sha256;  // of the input bytes, 64 lower-case hex digits
  Summary summary;
  std::vector<Paragraph> paragraphs;  // body paragraphs (story "body")
  std::vector<Story> stories;         // non-body stories
  std::vector<tables::Table> tables;
  std::vector<ContentControl> controls;
};

// The snapshot of a document as JSON text, or the first failure of opening,
// summarising or reading a story part (nothing partial is returned).
std::expected<std::string, InspectError> inspect_json(std::string_view docx);

// The JSON text of a snapshot: compact, keys in record order; a paragraph's
// absent style and a run's absent highlight are null; a control's absent
// tag, alias and check state and its empty choices are left out.
std::string snapshot_json(const Snapshot& snapshot);

// The JSON object of one paragraph record (as in the snapshot), appended.
void append_paragraph_json(std::string& out, const Paragraph& paragraph);

}  // namespace inspect
