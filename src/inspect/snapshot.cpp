/*
 * Turns the bytes of a Word document into one compact JSON text. inspect_json opens the document,
 * fills a Snapshot from its summary, body paragraphs, stories, tables and controls, and passes it
 * to snapshot_json, which writes the record from front to back. The writers append to one shared
 * string and never go back over it, so the order of calls is the order of keys, and each writer
 * must close the braces and brackets it opens. Commas go before an item, not after it: key()
 * places them between members, the loops between array elements.
 */
#include "inspect/snapshot.h"

#include "inspect/json_text.h"
#include "inspect/source_sha256.h"

namespace inspect {

namespace {

// Writes the comma, the quoted key and the colon; the caller must append exactly one value next.
// first must be true for the member right after an opening brace, or the object would begin with a
// comma.
void key(std::string& out, std::string_view k, bool first = false) {
  if (!first) out.push_back(',');
  append_json_string(out, k);
  out.push_back(':');
}

// An absent value becomes the bare word null, so the key keeps a value and a reader can tell
// "absent" from an empty string.
void optional_string(std::string& out, const std::optional<std::string>& v) {
  if (v) {
    append_json_string(out, *v);
  } else {
    out += "null";
  }
}

// An empty list gives [], not null. The index test puts a comma before each item but the first.
void string_array(std::string& out, const std::vector<std::string>& items) {
  out.push_back('[');
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out.push_back(',');
    append_json_string(out, items[i]);
  }
  out.push_back(']');
}

void summary_json(std::string& out, const Summary& s) {
  out.push_back('{');
  key(out, "paragraphs", true);
  append_json_number(out, s.paragraphs);
  key(out, "tables");
  append_json_number(out, s.tables);
  key(out, "fields");
  append_json_number(out, s.fields);
  key(out, "sections");
  append_json_number(out, s.sections);
  key(out, "comments");
  append_json_number(out, s.comments);
  key(out, "revisions");
  append_json_number(out, s.revisions);
  key(out, "footnotes");
  append_json_number(out, s.footnotes);
  key(out, "endnotes");
  append_json_number(out, s.endnotes);
  key(out, "headers");
  append_json_number(out, s.headers);
  key(out, "footers");
  append_json_number(out, s.footers);
  key(out, "images");
  append_json_number(out, s.images);
  key(out, "list_numbering");
  append_json_bool(out, s.list_numbering);
  key(out, "track_changes");
  append_json_bool(out, s.track_changes);
  out.push_back('}');
}

// Paragraphs go through the same writer as those of the body, so a change to the paragraph record
// shows up in both places.
void story_json(std::string& out, const Story& story) {
  out.push_back('{');
  key(out, "id", true);
  append_json_string(out, story.id);
  key(out, "kind");
  append_json_string(out, story.kind);
  key(out, "part");
  append_json_string(out, story.part);
  key(out, "paragraphs");
  out.push_back('[');
  for (std::size_t i = 0; i < story.paragraphs.size(); ++i) {
    if (i) out.push_back(',');
    append_paragraph_json(out, story.paragraphs[i]);
  }
  out += "]}";
}

// rows is an array of rows, each an array of cell objects: two rows of one cell give
// [[{...}],[{...}]]. Rows may differ in length, because the inner loop follows the size of the row
// at hand.
void table_json(std::string& out, const tables::Table& t) {
  out.push_back('{');
  key(out, "index", true);
  append_json_number(out, t.index);
  key(out, "rows");
  out.push_back('[');
  for (std::size_t r = 0; r < t.rows.size(); ++r) {
    if (r) out.push_back(',');
    out.push_back('[');
    for (std::size_t c = 0; c < t.rows[r].size(); ++c) {
      if (c) out.push_back(',');
      out.push_back('{');
      key(out, "paragraph_ids", true);
      string_array(out, t.rows[r][c].paragraph_ids);
      key(out, "text");
      append_json_string(out, t.rows[r][c].text);
      out.push_back('}');
    }
    out.push_back(']');
  }
  out.push_back(']');
  key(out, "header_rows");
  append_json_number(out, t.header_rows);
  key(out, "widths_dxa");
  out.push_back('[');
  for (std::size_t i = 0; i < t.widths_dxa.size(); ++i) {
    if (i) out.push_back(',');
    append_json_number(out, t.widths_dxa[i]);
  }
  out += "]}";
}

// Members may be left out without upsetting the commas, because id is written first in every case
// and each later key() brings its own comma.
void control_json(std::string& out, const ContentControl& c) {
  out.push_back('{');
  key(out, "id", true);
  append_json_string(out, c.id);
  if (c.tag) {
    key(out, "tag");
    append_json_string(out, *c.tag);
  }
  if (c.alias) {
    key(out, "alias");
    append_json_string(out, *c.alias);
  }
  key(out, "kind");
  append_json_string(out, c.kind);
  key(out, "text");
  append_json_string(out, c.text);
  key(out, "paragraph_ids");
  string_array(out, c.paragraph_ids);
  key(out, "locked");
  append_json_bool(out, c.locked);
  if (!c.choices.empty()) {
    key(out, "choices");
    string_array(out, c.choices);
  }
  // This tests whether a check state exists, not what it is: a control that is present but
  // unticked still writes "checked":false.
  if (c.checked) {
    key(out, "checked");
    append_json_bool(out, *c.checked);
  }
  key(out, "placeholder");
  append_json_bool(out, c.placeholder);
  out.push_back('}');
}

}  // namespace

// Appends one complete object with no comma around it; the array loops of the callers place those.
void append_paragraph_json(std::string& out, const Paragraph& p) {
  out.push_back('{');
  key(out, "index", true);
  append_json_number(out, p.index);
  key(out, "id");
  append_json_string(out, p.id);
  key(out, "text");
  append_json_string(out, p.text);
  key(out, "style");
  optional_string(out, p.style);
  key(out, "numbered");
  append_json_bool(out, p.numbered);
  key(out, "in_table");
  append_json_bool(out, p.in_table);
  key(out, "page_break");
  append_json_bool(out, p.page_break);
  key(out, "runs");
  out.push_back('[');
  for (std::size_t i = 0; i < p.runs.size(); ++i) {
    const Span& s = p.runs[i];
    if (i) out.push_back(',');
    out.push_back('{');
    key(out, "start", true);
    // start and end count characters, not bytes: a bold "é" at the start of a paragraph is 0 to 1,
    // although it takes two bytes of UTF-8. A reader slicing the text must count the same way.
    append_json_number(out, s.start);
    key(out, "end");
    append_json_number(out, s.end);
    key(out, "bold");
    append_json_bool(out, s.bold);
    key(out, "italic");
    append_json_bool(out, s.italic);
    key(out, "underline");
    append_json_bool(out, s.underline);
    key(out, "highlight");
    optional_string(out, s.highlight);
    out.push_back('}');
  }
  out.push_back(']');
  key(out, "limitations");
  string_array(out, p.limitations);
  out.push_back('}');
}

std::string snapshot_json(const Snapshot& snap) {
  std::string out;
  out.push_back('{');
  key(out, "schema_version", true);
  append_json_number(out, snap.schema_version);
  key(out, "source_sha256");
  append_json_string(out, snap.source_sha256);
  key(out, "summary");
  summary_json(out, snap.summary);
  key(out, "paragraphs");
  out.push_back('[');
  for (std::size_t i = 0; i < snap.paragraphs.size(); ++i) {
    if (i) out.push_back(',');
    append_paragraph_json(out, snap.paragraphs[i]);
  }
  out.push_back(']');
  key(out, "stories");
  out.push_back('[');
  for (std::size_t i = 0; i < snap.stories.size(); ++i) {
    if (i) out.push_back(',');
    story_json(out, snap.stories[i]);
  }
  out.push_back(']');
  key(out, "tables");
  out.push_back('[');
  for (std::size_t i = 0; i < snap.tables.size(); ++i) {
    if (i) out.push_back(',');
    table_json(out, snap.tables[i]);
  }
  out.push_back(']');
  key(out, "controls");
  out.push_back('[');
  for (std::size_t i = 0; i < snap.controls.size(); ++i) {
    if (i) out.push_back(',');
    control_json(out, snap.controls[i]);
  }
  // Closes the controls array and the root object in one go.
  out += "]}";
  return out;
}

// Each step that can fail returns its error at once, so writing starts only when the whole record
// is filled.
std::expected<std::string, InspectError> inspect_json(std::string_view docx) {
  auto opened = Opened::open(docx);
  if (!opened) return std::unexpected(std::move(opened.error()));
  Snapshot snap;
  // The digest covers the bytes as passed in, not the opened content, so repacking the same
  // document gives another value. A digest failure leaves as an exception, not as an InspectError.
  snap.source_sha256 = source_sha256(docx);
  auto summary = opened->summary();
  if (!summary) return std::unexpected(std::move(summary.error()));
  snap.summary = *summary;
  // The ids written here must agree with those in table cells. body_tables numbers the same
  // body_paragraph_nodes list from 0, so "body:p:3" in a cell names the paragraph with index 3;
  // change the selection in both places or in neither.
  snap.paragraphs = paragraphs_of(opened->dom, body_paragraph_nodes(opened->dom, opened->body), "body");
  auto stories = opened->stories();
  if (!stories) return std::unexpected(std::move(stories.error()));
  snap.stories = std::move(*stories);
  snap.tables = tables::body_tables(opened->dom, opened->body);
  snap.controls = collect_controls(opened->dom, opened->body);
  return snapshot_json(snap);
}

}  // namespace inspect
