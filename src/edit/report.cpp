/*
 * Converts an EditReport to and from its JSON object, and also writes it as JSON lines. For
 * reading, from_json starts read_report, which like its nested readers goes through record: that
 * function notes which keys were present, refuses a missing required one, and passes each key
 * index to a visitor that fills the matching field through put. For writing, serialize and
 * to_jsonl append to one string through Object, whose close must be called by hand before the
 * parent continues. The reader treats as optional just those top-level keys that serialize leaves
 * out when empty, so the two have to change together.
 */
#include "edit/report.h"

#include <array>
#include <limits>

#include "edit/json_text.h"
#include "json/record.h"

namespace edit {
namespace {

using Result = std::expected<void, json::Error>;

// Moves a read value into its field, or passes the error on and leaves the field untouched. T is
// deduced from both arguments, so the reader's type and the field's type must match exactly; a
// 64-bit value cannot slip into a 32-bit field.
template <typename T>
Result put(std::expected<T, json::Error>&& value, T& slot) {
  if (!value) return std::unexpected(std::move(value.error()));
  slot = std::move(*value);
  return {};
}

auto optional_text(const json::Document& doc, json::NodeId v) {
  return json::read_optional(doc, v, json::read_string);
}

auto string_list(const json::Document& doc, json::NodeId v) { return json::read_array(doc, v, json::read_string); }

// Reads a record whose keys are `keys`, skipping unknown ones, and refuses
// the first required key (by `required`) that was not given.
template <std::size_t N>
Result record(const json::Document& doc, json::NodeId id, std::string_view name,
              const std::array<std::string_view, N>& keys, std::array<bool, N> required,
              const std::function<Result(std::size_t, json::NodeId)>& visit) {
  std::array<bool, N> seen{};
  auto r = json::read_fields(doc, id, json::Fields{name, keys, json::UnknownKeys::Skip},
                             [&](std::size_t k, json::NodeId v) -> Result {
                               // Marked before the value is read, so presence depends on the key
                               // alone and not on what its value holds.
                               seen[k] = true;
                               return visit(k, v);
                             });
  if (!r) return r;
  for (std::size_t k = 0; k < N; ++k) {
    if (!required[k] || seen[k]) continue;
    // In an array the keys have no names to report, so the gap is given as a length: k, the index
    // of the first required key left unfilled. If a ParagraphDelta has only its first element, k
    // is 1 and the expected text is "struct ParagraphDelta with 2 elements".
    if (doc.kind(id) == json::Kind::Array) {
      return std::unexpected(json::invalid_length(
          doc, id, k, "struct " + std::string(name) + " with " + std::to_string(N) + " elements"));
    }
    return std::unexpected(json::missing_field(doc, id, keys[k]));
  }
  return {};
}

std::expected<std::uint64_t, json::Error> count(const json::Document& doc, json::NodeId v) {
  return json::read_u64(doc, v);
}

std::expected<EditOutcome, json::Error> read_outcome(const json::Document& doc, json::NodeId id) {
  static constexpr std::array<std::string_view, 11> KEYS = {
      "id", "kind", "status", "paragraph", "matches", "context", "comment_id", "anchor_given", "anchor_read_as",
      "code", "message"};
  EditOutcome o;
  // The list gives five flags for eleven keys and the rest start as false. So id, kind, status and
  // matches are required, while paragraph and everything from context onward may be missing.
  auto r = record(doc, id, "EditOutcome", KEYS, {true, true, true, false, true}, [&](std::size_t k, json::NodeId v) -> Result {
    // The case numbers are positions in KEYS, so the two must be reordered together. The default
    // branch serves the last key, message.
    switch (k) {
      case 0: return put(json::read_string(doc, v), o.id);
      case 1: return put(json::read_string(doc, v), o.kind);
      case 2: return put(json::read_string(doc, v), o.status);
      case 3: return put(optional_text(doc, v), o.paragraph);
      case 4: return put(count(doc, v), o.matches);
      case 5: return put(optional_text(doc, v), o.context);
      case 6: return put(json::read_optional(doc, v, json::read_u32), o.comment_id);
      case 7: return put(optional_text(doc, v), o.anchor_given);
      case 8: return put(optional_text(doc, v), o.anchor_read_as);
      case 9: return put(optional_text(doc, v), o.code);
      default: return put(optional_text(doc, v), o.message);
    }
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return o;
}

std::expected<ParagraphMove, json::Error> read_move(const json::Document& doc, json::NodeId id) {
  static constexpr std::array<std::string_view, 2> KEYS = {"from", "to"};
  ParagraphMove m;
  // Only from is required. A missing to leaves the field unset.
  auto r = record(doc, id, "ParagraphMove", KEYS, {true, false}, [&](std::size_t k, json::NodeId v) -> Result {
    if (k == 0) return put(json::read_string(doc, v), m.from);
    return put(optional_text(doc, v), m.to);
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return m;
}

std::expected<ParagraphDelta, json::Error> read_delta(const json::Document& doc, json::NodeId id) {
  static constexpr std::array<std::string_view, 2> KEYS = {"from", "to"};
  ParagraphDelta d;
  auto r = record(doc, id, "ParagraphDelta", KEYS, {true, true}, [&](std::size_t k, json::NodeId v) -> Result {
    return put(count(doc, v), k == 0 ? d.from : d.to);
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return d;
}

std::expected<RevisionCounts, json::Error> read_counts(const json::Document& doc, json::NodeId id) {
  static constexpr std::array<std::string_view, 5> KEYS = {"inserted", "deleted", "moved", "format_changed", "total"};
  RevisionCounts c;
  // Listed in the order of KEYS, so the key index picks the counter directly. The pointers refer
  // to the local c, which is enough because they are used only during the record call below.
  std::array<std::uint64_t*, 5> slots = {&c.inserted, &c.deleted, &c.moved, &c.format_changed, &c.total};
  auto r = record(doc, id, "RevisionCounts", KEYS, {true, true, true, true, true},
                  [&](std::size_t k, json::NodeId v) -> Result { return put(count(doc, v), *slots[k]); });
  if (!r) return std::unexpected(std::move(r.error()));
  return c;
}

std::expected<ResolvedRevisions, json::Error> read_resolved(const json::Document& doc, json::NodeId id) {
  static constexpr std::array<std::string_view, 2> KEYS = {"accepted", "rejected"};
  ResolvedRevisions rr;
  // Both lists may be missing, matching resolved, which leaves out an empty one.
  auto r = record(doc, id, "ResolvedRevisions", KEYS, {false, false}, [&](std::size_t k, json::NodeId v) -> Result {
    return put(string_list(doc, v), k == 0 ? rr.accepted : rr.rejected);
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return rr;
}

std::expected<EditReport, json::Error> read_report(const json::Document& doc, json::NodeId id) {
  static constexpr std::array<std::string_view, 15> KEYS = {
      "schema_version", "ok",         "source_sha256",      "base_sha256",   "guarded",
      "author",         "date",       "existing_revisions", "resolved_revisions", "paragraph_ids",
      "paragraphs",     "operations", "comments_added",     "revisions",     "fields"};
  EditReport rep;
  // The false entries at positions 8, 9 and 14 are resolved_revisions, paragraph_ids and fields,
  // the keys that serialize omits when they are empty. A new key needs an entry in KEYS, a flag
  // here and a case below, all at the same position.
  auto r = record(doc, id, "EditReport", KEYS,
                  {true, true, true, true, true, true, true, true, false, false, true, true, true, true, false},
                  [&](std::size_t k, json::NodeId v) -> Result {
                    switch (k) {
                      case 0: return put(json::read_u32(doc, v), rep.schema_version);
                      case 1: return put(json::read_bool(doc, v), rep.ok);
                      case 2: return put(json::read_string(doc, v), rep.source_sha256);
                      case 3: return put(json::read_string(doc, v), rep.base_sha256);
                      case 4: return put(json::read_bool(doc, v), rep.guarded);
                      case 5: return put(json::read_string(doc, v), rep.author);
                      case 6: return put(json::read_string(doc, v), rep.date);
                      // Shares the plan's own reader, so the report accepts the same spellings of
                      // this choice as a plan does.
                      case 7: return put(read_existing_revisions(doc, v), rep.existing_revisions);
                      case 8: return put(read_resolved(doc, v), rep.resolved_revisions);
                      case 9: return put(json::read_array(doc, v, read_move), rep.paragraph_ids);
                      case 10: return put(read_delta(doc, v), rep.paragraphs);
                      case 11: return put(json::read_array(doc, v, read_outcome), rep.operations);
                      case 12: return put(count(doc, v), rep.comments_added);
                      case 13: return put(read_counts(doc, v), rep.revisions);
                      default: return put(json::read_array(doc, v, fields::read_field_update), rep.fields);
                    }
                  });
  if (!r) return std::unexpected(std::move(r.error()));
  return rep;
}

// Writers of one compact object: keys in the order they are appended.
struct Object {
  std::string& out;
  // Decides whether the next key needs a comma. Each object has its own, so writing a nested one
  // does not disturb its parent.
  bool first = true;
  explicit Object(std::string& o) : out(o) { out += '{'; }
  // Leaves the buffer right after the colon, where the caller must append exactly one value before
  // the next key. The name is written unescaped, so it must be plain text.
  void key(std::string_view name) {
    if (!first) out += ',';
    first = false;
    out += '"';
    out += name;
    out += "\":";
  }
  void text(std::string_view name, std::string_view value) {
    key(name);
    append_string(out, value);
  }
  void number(std::string_view name, std::uint64_t value) {
    key(name);
    out += std::to_string(value);
  }
  void boolean(std::string_view name, bool value) {
    key(name);
    out += value ? "true" : "false";
  }
  // No destructor does this: an object that is not closed leaves the text unbalanced, and a key
  // added after closing would land outside it.
  void close() { out += '}'; }
};

void texts(std::string& out, const std::vector<std::string>& list) {
  out += '[';
  for (std::size_t k = 0; k < list.size(); ++k) {
    if (k > 0) out += ',';
    append_string(out, list[k]);
  }
  out += ']';
}

// Leaves out an empty list. With both empty it would write {}, which the callers avoid by asking
// any first.
void resolved(std::string& out, const ResolvedRevisions& r) {
  Object o(out);
  if (!r.accepted.empty()) {
    o.key("accepted");
    texts(out, r.accepted);
  }
  if (!r.rejected.empty()) {
    o.key("rejected");
    texts(out, r.rejected);
  }
  o.close();
}

void moves(std::string& out, const std::vector<ParagraphMove>& list) {
  out += '[';
  for (std::size_t k = 0; k < list.size(); ++k) {
    if (k > 0) out += ',';
    Object o(out);
    o.text("from", list[k].from);
    // Unlike the optional keys elsewhere, to is written even when unset, as null, so each entry
    // has the same two keys.
    o.key("to");
    if (list[k].to) append_string(out, *list[k].to);
    else out += "null";
    o.close();
  }
  out += ']';
}

bool any(const ResolvedRevisions& r) { return !r.accepted.empty() || !r.rejected.empty(); }

// The array order must follow the enum, since the enumerator's number is the index.
std::string_view existing_name(ExistingRevisions e) { return EXISTING_REVISIONS_NAMES[static_cast<std::size_t>(e)]; }

}  // namespace

// Keys are written in the same order as KEYS in read_report. Nested values are appended to out
// directly after o.key, which works because o writes to that same string.
std::string EditReport::serialize() const {
  std::string out;
  Object o(out);
  o.number("schema_version", schema_version);
  o.boolean("ok", ok);
  o.text("source_sha256", source_sha256);
  o.text("base_sha256", base_sha256);
  o.boolean("guarded", guarded);
  o.text("author", author);
  o.text("date", date);
  o.text("existing_revisions", existing_name(existing_revisions));
  if (any(resolved_revisions)) {
    o.key("resolved_revisions");
    resolved(out, resolved_revisions);
  }
  if (!paragraph_ids.empty()) {
    o.key("paragraph_ids");
    moves(out, paragraph_ids);
  }
  o.key("paragraphs");
  {
    // Must be closed before o takes its next key, or that key would end up inside this object. The
    // same holds for the revisions object below.
    Object p(out);
    p.number("from", paragraphs.from);
    p.number("to", paragraphs.to);
    p.close();
  }
  o.key("operations");
  // The key is already written, so this call has to supply the whole array value. It runs for an
  // empty list too, because the reader requires operations.
  append_outcomes(out, operations);
  o.number("comments_added", comments_added);
  o.key("revisions");
  {
    Object r(out);
    r.number("inserted", revisions.inserted);
    r.number("deleted", revisions.deleted);
    r.number("moved", revisions.moved);
    r.number("format_changed", revisions.format_changed);
    r.number("total", revisions.total);
    r.close();
  }
  if (!fields.empty()) {
    o.key("fields");
    out += '[';
    for (std::size_t k = 0; k < fields.size(); ++k) {
      if (k > 0) out += ',';
      Object f(out);
      f.text("kind", fields[k].kind);
      f.text("code", fields[k].code);
      f.text("paragraph", fields[k].paragraph);
      f.text("old", fields[k].old_text);
      f.text("new", fields[k].new_text);
      f.close();
    }
    out += ']';
  }
  o.close();
  return out;
}

std::expected<EditReport, json::Error> EditReport::from_json(std::string_view text) {
  return json::read_text(text, read_report);
}

// Writes one load line, one line for each operation and one summary line, so a report without
// operations gives two lines. Within each object the keys are in alphabetical order, and a new key
// has to be placed accordingly. Several names are shorter than in serialize, such as at for
// paragraph and ctx for context.
std::string EditReport::to_jsonl() const {
  std::string out;
  {
    Object load(out);
    load.text("author", author);
    load.text("base_sha256", base_sha256);
    load.text("date", date);
    load.text("ev", "load");
    load.text("existing_revisions", existing_name(existing_revisions));
    load.boolean("guarded", guarded);
    if (!paragraph_ids.empty()) {
      load.key("paragraph_ids");
      moves(out, paragraph_ids);
    }
    // The load line carries only the count before editing; the summary gives both counts and their
    // difference.
    load.number("paras", paragraphs.from);
    if (any(resolved_revisions)) {
      load.key("resolved_revisions");
      resolved(out, resolved_revisions);
    }
    load.text("sha256", source_sha256);
    load.close();
    out += '\n';
  }
  // Counted from the status texts while the lines are written. An operation with any other status
  // adds to neither, so the two need not sum to the number of operations.
  std::uint64_t ok_count = 0, failed_count = 0;
  for (std::size_t k = 0; k < operations.size(); ++k) {
    const EditOutcome& e = operations[k];
    if (e.status == "ok") ++ok_count;
    if (e.status == "failed") ++failed_count;
    Object op(out);
    if (e.anchor_given) op.text("anchor_given", *e.anchor_given);
    if (e.anchor_read_as) op.text("anchor_read_as", *e.anchor_read_as);
    if (e.paragraph) op.text("at", *e.paragraph);
    if (e.code) op.text("code", *e.code);
    if (e.comment_id) op.number("comment_id", *e.comment_id);
    if (e.context) op.text("ctx", *e.context);
    op.text("ev", "op");
    // Numbered from one: the first operation has i equal to 1.
    op.number("i", k + 1);
    op.text("id", e.id);
    op.number("matches", e.matches);
    if (e.message) op.text("message", *e.message);
    op.text("op", e.kind);
    op.text("status", e.status);
    op.close();
    out += '\n';
  }
  Object summary(out);
  summary.key("comments");
  {
    Object c(out);
    c.number("added", comments_added);
    c.close();
  }
  summary.text("ev", "summary");
  summary.key("ops");
  {
    Object c(out);
    c.number("failed", failed_count);
    c.number("ok", ok_count);
    c.close();
  }
  summary.key("paras");
  {
    Object p(out);
    p.key("d");
    // The counts are unsigned, so the larger one must be on the left of the subtraction. Going
    // from 10 to 7 paragraphs takes the second branch and writes -3, where a plain difference
    // would wrap to a huge number.
    if (paragraphs.to >= paragraphs.from) {
      out += std::to_string(paragraphs.to - paragraphs.from);
    } else {
      out += '-';
      out += std::to_string(paragraphs.from - paragraphs.to);
    }
    p.number("from", paragraphs.from);
    p.number("to", paragraphs.to);
    p.close();
  }
  summary.key("revs");
  {
    Object r(out);
    r.number("deleted", revisions.deleted);
    r.number("format_changed", revisions.format_changed);
    r.number("inserted", revisions.inserted);
    r.number("moved", revisions.moved);
    r.number("total", revisions.total);
    r.close();
  }
  // Taken from the report's own ok field, not worked out from failed_count.
  summary.text("status", ok ? "ok" : "failed");
  summary.close();
  // The last line ends with a newline as well, so outputs can be joined without merging two lines.
  out += '\n';
  return out;
}

}  // namespace edit
