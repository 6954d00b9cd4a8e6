// edit report: the report of a plan run, its compact JSON, the reader that
// takes a report JSON back, and its JSON-lines form.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "edit/error.h"
#include "edit/plan.h"
#include "fields/field_update.h"
#include "json/value.h"

namespace edit {

// The change ids settled before editing.
struct ResolvedRevisions {
  std::vector<std::string> accepted;
  std::vector<std::string> rejected;
  friend bool operator==(const ResolvedRevisions&, const ResolvedRevisions&) = default;
};

// A paragraph id that settling changed; `to` unset when the paragraph is gone.
struct ParagraphMove {
  std::string from;
  std::optional<std::string> to;
  friend bool operator==(const ParagraphMove&, const ParagraphMove&) = default;
};

// Body paragraph counts before and after.
struct ParagraphDelta {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  friend bool operator==(const ParagraphDelta&, const ParagraphDelta&) = default;
};

// Tracked revisions in the produced redline.
struct RevisionCounts {
  std::uint64_t inserted = 0;
  std::uint64_t deleted = 0;
  std::uint64_t moved = 0;
  std::uint64_t format_changed = 0;
  std::uint64_t total = 0;
  friend bool operator==(const RevisionCounts&, const RevisionCounts&) = default;
};

struct EditReport {
  std::uint32_t schema_version = SCHEMA_VERSION;
  bool ok = true;
  std::string source_sha256;
  std::string base_sha256;
  bool guarded = false;
  std::string author;
  std::string date;
  ExistingRevisions existing_revisions = ExistingRevisions::Refuse;
  ResolvedRevisions resolved_revisions;
  std::vector<ParagraphMove> paragraph_ids;
  ParagraphDelta paragraphs;
  std::vector<EditOutcome> operations;
  std::uint64_t comments_added = 0;
  RevisionCounts revisions;
  std::vector<fields::FieldUpdate> fields;
  friend bool operator==(const EditReport&, const EditReport&) = default;

  // Compact JSON in field order; resolved_revisions (and each of its lists),
  // paragraph_ids and fields only when not empty.
  std::string serialize() const;

  // Reads a report JSON: one object (or an array of the 15 fields) and
  // nothing but white space after it; keys in any order, unknown keys
  // skipped, a key twice refused; resolved_revisions, paragraph_ids and
  // fields may be absent. Faults carry their line and column.
  static std::expected<EditReport, json::Error> from_json(std::string_view text);

  // The JSON lines: a load line, one op line per outcome, a summary line,
  // each a compact object with its keys in byte order and a line feed.
  std::string to_jsonl() const;
};

}  // namespace edit
