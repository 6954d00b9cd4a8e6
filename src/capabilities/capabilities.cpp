/*
 * Builds the engine's self-description from constant name tables and writes it as JSON. The tables
 * are views over string literals; manifest() copies them into the owning strings of a Capabilities
 * value, and to_json() turns such a value into text. The two share no mutable state, so to_json()
 * also takes a record that a caller has filled or altered.
 */
#include "capabilities/capabilities.h"

#include <array>
#include <string_view>

#include <nlohmann/json.hpp>

namespace capabilities {
namespace {

// The array length is part of the type: a name added without raising it fails to compile, while a
// length set too high leaves empty names that would be listed. The order here is the order in the
// JSON.
constexpr std::array<std::string_view, 25> OPERATIONS = {
    "compare",       "accept_revisions",     "reject_revisions", "selective_revisions",
    "revision_records", "pdf",               "png",              "inspect_body",
    "markdown",      "edit",                 "comments",         "markdown_to_docx",
    "markdown_diff", "patch",                "diff_render",      "page_ranges",
    "comment_threads", "edit_keeps_revisions", "append",         "content_controls",
    "validate",      "repair",               "fields",           "scrub",
    "audit"};

constexpr std::array<std::string_view, 24> EDIT_OPERATIONS = {
    "replace",         "insert",        "delete",          "comment",
    "insert_paragraph", "delete_paragraph", "format_paragraph", "merge_paragraphs",
    "rewrite",         "reply_comment", "resolve_comment", "edit_comment",
    "delete_comment",  "insert_table",  "list",            "watermark",
    "fill_control",    "format_run",    "insert_footnote", "insert_image",
    "page_setup",      "insert_toc",    "redact",          "settings"};

constexpr std::array<std::string_view, 9> AUDIT_RULES = {
    "HEADING_SKIP",          "IMAGE_NO_DESCR",         "TABLE_NO_HEADER_ROW",
    "MISSING_LANG",          "LITERAL_BULLET",         "EMPTY_SPACER_PARAGRAPH",
    "DIRECT_FORMATTING_OVERRIDES_STYLE", "STALE_FIELD_CACHE", "FONT_SUBSTITUTED"};

constexpr std::array<std::string_view, 5> STORIES = {"body", "header", "footer", "footnotes",
                                                     "endnotes"};

}  // namespace

// Sets only what has no default in the struct; the schema version, the three flags and the input
// budgets keep their member initialisers, so those are changed in the header.
Capabilities manifest() {
  Capabilities caps;
  caps.engine_version = QRV_VERSION;
  caps.runtime = "python";
  for (auto op : OPERATIONS) caps.operations.emplace_back(std::string(op), true);
  caps.edit_plan_versions = {1};
  caps.edit_operations.assign(EDIT_OPERATIONS.begin(), EDIT_OPERATIONS.end());
  caps.stories.assign(STORIES.begin(), STORIES.end());
  caps.audit_rules.assign(AUDIT_RULES.begin(), AUDIT_RULES.end());
  return caps;
}

std::string to_json(const Capabilities& caps) {
  using nlohmann::ordered_json;
  // Starting from object() makes an empty list print as {} and not null.
  ordered_json ops = ordered_json::object();
  // A name that occurs twice yields one key, holding the later flag.
  for (const auto& [name, on] : caps.operations) ops[name] = on;
  ordered_json input = ordered_json::object();
  input["max_compressed_bytes"] = caps.input.max_compressed_bytes;
  input["max_entries"] = caps.input.max_entries;
  input["max_part_bytes"] = caps.input.max_part_bytes;
  input["max_uncompressed_bytes"] = caps.input.max_uncompressed_bytes;
  input["max_xml_depth"] = caps.input.max_xml_depth;
  ordered_json limits = ordered_json::object();
  limits["stories"] = caps.stories;
  limits["plain_text_runs"] = caps.plain_text_runs;
  limits["refuses_opaque_ranges"] = caps.refuses_opaque_ranges;
  limits["reads_legacy_doc"] = caps.reads_legacy_doc;
  limits["input"] = std::move(input);
  ordered_json j = ordered_json::object();
  // ordered_json keeps insertion order, so the order of these assignments is the order of keys in
  // the output.
  j["schema_version"] = caps.schema_version;
  j["engine_version"] = caps.engine_version;
  j["runtime"] = caps.runtime;
  j["operations"] = std::move(ops);
  j["edit_plan_versions"] = caps.edit_plan_versions;
  j["edit_operations"] = caps.edit_operations;
  j["limits"] = std::move(limits);
  j["audit_rules"] = caps.audit_rules;
  // dump throws if a string is not valid UTF-8.
  return j.dump(2);
}

}  // namespace capabilities
