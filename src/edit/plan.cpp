/*
 * Turns the JSON text of an edit plan into an EditPlan, or into an error that says what is wrong
 * with it. from_json() runs the stages in a fixed order: parse, refuse repeated keys, put the keys
 * in order, check the shape of the operations, read the fields, compare the schema version. Each
 * stage relies on the ones before it, and the first failure ends the run.
 * keep_with_update_fields() is a separate check on a finished plan, which from_json() does not
 * make.
 */
#include "edit/plan.h"

#include <limits>

#include "edit/json_text.h"
#include "edit/messages.h"
#include "edit/read.h"
#include "json/record.h"

namespace edit {
namespace {

constexpr std::string_view INVALID_PLAN = "INVALID_PLAN";

EditError invalid(std::string message) { return err(INVALID_PLAN, std::nullopt, std::move(message)); }

// The shape pre-pass over the operations of an object plan: the first
// element that is not an object, names no kind, carries a paragraph its kind
// refuses or a key outside its kind's row.
std::optional<std::string> shape_fault(const json::Document& doc) {
  const json::NodeId root = doc.root();
  // A root that is no object, an empty one, or operations that are missing or no array pass
  // without a fault here; read_plan() deals with them.
  if (doc.kind(root) != json::Kind::Object || doc.fields(root).empty()) return std::nullopt;
  const auto ops = json::member(doc, root, "operations");
  if (!ops || doc.kind(*ops) != json::Kind::Array) return std::nullopt;
  const auto items = doc.items(*ops);
  for (std::size_t i = 0; i < items.size(); ++i) {
    const json::NodeId op = items[i];
    if (doc.kind(op) != json::Kind::Object) return messages::not_an_object(i);
    const auto kind_value = json::member(doc, op, "kind");
    // A kind that is missing or not a string leaves name empty and goes through the same lookup as
    // a misspelt one.
    std::string_view name;
    if (kind_value && doc.kind(*kind_value) == json::Kind::String) name = doc.text(*kind_value);
    // The table size stands for "not found". A found index also selects the row of
    // ALLOWED_OPERATION_FIELDS, so both tables must keep the same order.
    std::size_t kind = KIND_NAMES.size();
    for (std::size_t k = 0; k < KIND_NAMES.size(); ++k) {
      if (KIND_NAMES[k] == name) kind = k;
    }
    if (kind == KIND_NAMES.size()) return messages::unknown_kind(i, name);
    // Comes before the key check, which skips "paragraph", so a kind that refuses a paragraph must
    // be caught here.
    if (json::member(doc, op, "paragraph")) {
      if (auto refused = messages::paragraph_refused(i, kind)) return refused;
    }
    const auto allowed = ALLOWED_OPERATION_FIELDS[kind];
    for (const json::Member& m : doc.fields(op)) {
      const std::string_view key = doc.key(m);
      if (key == "kind" || key == "id" || key == "paragraph") continue;
      bool known = false;
      for (std::string_view a : allowed) known = known || a == key;
      if (!known) return messages::unknown_field(i, name, key);
    }
  }
  return std::nullopt;
}

std::expected<ResolveRevisions, json::Error> read_resolve_revisions(const json::Document& doc, json::NodeId id) {
  static constexpr std::array<std::string_view, 2> KEYS = {"accept", "reject"};
  ResolveRevisions r;
  auto done = read_record(doc, id, "ResolveRevisions", KEYS, false, true, [&](std::size_t k, json::NodeId v) -> ReadResult {
    // k is the position in KEYS, so 0 is accept and the other is reject; reordering KEYS would
    // swap the two filters.
    return store_optional(doc, v, changes::read_change_filter, k == 0 ? r.accept : r.reject);
  });
  if (!done) return std::unexpected(std::move(done.error()));
  return r;
}

std::expected<EditPlan, json::Error> read_plan(const json::Document& doc, json::NodeId id) {
  EditPlan plan;
  std::vector<bool> seen;
  auto text = [](const json::Document& d, json::NodeId v) { return json::read_string(d, v); };
  auto r = read_record(doc, id, "EditPlan", PLAN_KEYS, false, true,
                       [&](std::size_t k, json::NodeId v) -> ReadResult {
                         // The case numbers are positions in PLAN_KEYS, and the default takes the
                         // key left over. A change to that table must be matched here and in the
                         // list of required keys below.
                         switch (k) {
                           case 0: {
                             // The u32 limit makes the narrowing cast below lossless.
                             auto n = read_unsigned(doc, v, std::numeric_limits<std::uint32_t>::max(), "u32");
                             if (!n) return std::unexpected(std::move(n.error()));
                             plan.schema_version = static_cast<std::uint32_t>(*n);
                             return {};
                           }
                           case 1: return store_optional(doc, v, text, plan.source_sha256);
                           case 2: return store(json::read_string(doc, v), plan.author);
                           case 3: return store_optional(doc, v, text, plan.date);
                           case 4: return store_optional(doc, v, text, plan.initials);
                           case 5: return store_optional(doc, v, read_resolve_revisions, plan.resolve_revisions);
                           case 6: return store(read_existing_revisions(doc, v), plan.existing_revisions);
                           case 7: return store(read_operations(doc, v), plan.operations);
                           default: return store(json::read_bool(doc, v), plan.update_fields);
                         }
                       },
                       &seen);
  if (!r) return std::unexpected(std::move(r.error()));
  const bool array = doc.kind(id) == json::Kind::Array;
  // Positions 0, 2 and 7 are schema_version, author and operations, which a plan must have. Other
  // absent keys keep the defaults of EditPlan. A gap in an array is reported as a wrong length, in
  // an object by the key's name.
  for (std::size_t k : {0, 2, 7}) {
    if (seen[k]) continue;
    if (array) {
      return std::unexpected(json::invalid_length(doc, id, k, "struct EditPlan with 9 elements"));
    }
    return std::unexpected(missing(PLAN_KEYS[k]));
  }
  return plan;
}

}  // namespace

std::expected<ExistingRevisions, json::Error> read_existing_revisions(const json::Document& doc, json::NodeId id) {
  auto k = read_named(doc, id, EXISTING_REVISIONS_NAMES);
  if (!k) return std::unexpected(std::move(k.error()));
  // The index of the matched name becomes the enum value, so EXISTING_REVISIONS_NAMES must list
  // the names in the order of the enumerators.
  return static_cast<ExistingRevisions>(*k);
}

std::expected<EditPlan, EditError> EditPlan::from_json(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return std::unexpected(invalid(parsed.error().display()));
  // Done before any lookup by key, where two equal keys would leave open which value counts.
  if (auto repeated = repeated_key(*parsed)) return std::unexpected(invalid(repeated->display()));
  const json::Document doc = by_key_order(std::move(*parsed));
  // Runs ahead of read_plan() so that its messages, which give the index of the faulty operation,
  // win over the reader's.
  if (auto fault = shape_fault(doc)) return std::unexpected(invalid(std::move(*fault)));
  auto plan = read_plan(doc, doc.root());
  if (!plan) return std::unexpected(invalid(std::move(plan.error().message)));
  // Compared only after the whole plan has been read, so a plan of another version with an
  // unreadable field reports INVALID_PLAN, not UNSUPPORTED_SCHEMA.
  if (plan->schema_version != SCHEMA_VERSION) {
    return std::unexpected(err("UNSUPPORTED_SCHEMA", std::nullopt,
                               "schema_version " + std::to_string(plan->schema_version) +
                                   " is not supported (expected " + std::to_string(SCHEMA_VERSION) + ")"));
  }
  return std::move(*plan);
}

// An empty result means the plan passes. Only the pair of update_fields and Keep is refused;
// either one alone is accepted.
std::optional<EditError> keep_with_update_fields(const EditPlan& plan) {
  if (!plan.update_fields || plan.existing_revisions != ExistingRevisions::Keep) return std::nullopt;
  return invalid(
      "update_fields cannot be combined with existing_revisions \"keep\"; refresh the fields with `quorvel "
      "convert --update-fields` after accepting or rejecting the kept changes");
}

}  // namespace edit
