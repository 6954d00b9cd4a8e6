/*
 * Turns parsed JSON nodes into typed values, giving back either the value or a json::Error.
 * Records go through read_record, whose callback picks the field by the key's position in a table
 * from the header; named choices go through read_named, whose result is cast to the enum. Measures
 * are checked against their limits in JSON units first and then turned into whole counts by
 * scaled_count. The order of the header's key and name tables is therefore part of the logic.
 */
#include "edit/values.h"

#include <cmath>

#include "edit/json_text.h"
#include "edit/read.h"

namespace edit {
namespace {

// Whether every key of an object is in `keys`, and the member of each.
constexpr std::string_view SELECTOR_MISMATCH = "data did not match any variant of untagged enum Selector";

// The slot in `found` follows the key's place in `keys`, so callers read the main key from slot 0
// and the story from slot 1. `keys` may hold at most two names, the size of `found`. An empty
// object passes with both slots empty, which is why callers also test slot 0.
bool only_keys(const json::Document& doc, json::NodeId id, std::initializer_list<std::string_view> keys,
               std::array<std::optional<json::NodeId>, 2>& found) {
  found = {};
  for (const json::Member& m : doc.fields(id)) {
    std::size_t k = 0;
    for (std::string_view key : keys) {
      if (doc.key(m) == key) break;
      ++k;
    }
    if (k == keys.size()) return false;
    found[k] = m.value;
  }
  return true;
}

bool is_text(const json::Document& doc, json::NodeId id) { return doc.kind(id) == json::Kind::String; }

// An optional story: absent, null or a string.
bool story_fits(const json::Document& doc, const std::optional<json::NodeId>& v) {
  return !v || json::is_null(doc, *v) || is_text(doc, *v);
}

// Call it after story_fits: the kind is not checked again before the text is read. Null and an
// absent key both give nullopt, so the two spellings compare equal.
std::optional<std::string> story_of(const json::Document& doc, const std::optional<json::NodeId>& v) {
  if (!v || json::is_null(doc, *v)) return std::nullopt;
  return std::string(doc.text(*v));
}

// A JSON number as a double, integers converted as exactly as the format allows.
double number_value(const json::Document& doc, json::NodeId id) {
  switch (doc.node(id).number_kind) {
    case json::NumberKind::Unsigned: return static_cast<double>(doc.unsigned_value(id));
    case json::NumberKind::Negative: return static_cast<double>(doc.signed_value(id));
    case json::NumberKind::Float: break;
  }
  return doc.float_value(id);
}

template <typename T>
std::expected<T, json::Error> measure(const json::Document& doc, json::NodeId id, double low, double high,
                                      double factor, std::string_view before, std::string_view after) {
  if (doc.kind(id) != json::Kind::Number) return std::unexpected(json::invalid_type(doc, id, "f64"));
  const double v = number_value(doc, id);
  // NaN compares false with both limits, so the finite test has to stand beside them. The limits
  // are inclusive and apply before scaling.
  if (!std::isfinite(v) || v < low || v > high) {
    return std::unexpected(
        json::Error{std::string(before) + shortest_decimal(v) + std::string(after), doc.end(id)});
  }
  return T{scaled_count(v, factor)};
}

auto read_bool_field = [](const json::Document& d, json::NodeId v) { return json::read_bool(d, v); };
auto read_string_field = [](const json::Document& d, json::NodeId v) { return json::read_string(d, v); };

}  // namespace

std::uint32_t scaled_count(double v, double factor) {
  const double r = std::round(v * factor);
  // Written as a negation so that NaN gives 0 along with zero and negatives. Both this test and
  // the ceiling below must precede the cast, which is undefined for a double that does not fit 32
  // unsigned bits.
  if (!(r > 0)) return 0;
  if (r >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(r);
}

RunFormat RunSpec::format() const {
  RunFormat f;
  f.bold = bold;
  f.italic = italic;
  f.underline = underline;
  f.highlight = highlight;
  return f;
}

// Each object form requires its own key and allows at most a story beside it, so an object can fit
// only one of them, and mixed keys such as `id` with `contains` fit none.
std::expected<Selector, json::Error> read_selector(const json::Document& doc, json::NodeId id) {
  if (is_text(doc, id)) return Selector{Selector::Form::Block, std::string(doc.text(id)), 0, std::nullopt};
  if (doc.kind(id) == json::Kind::Object) {
    std::array<std::optional<json::NodeId>, 2> f;
    if (only_keys(doc, id, {"id"}, f) && f[0] && is_text(doc, *f[0])) {
      return Selector{Selector::Form::Id, std::string(doc.text(*f[0])), 0, std::nullopt};
    }
    if (only_keys(doc, id, {"index", "story"}, f) && f[0] && story_fits(doc, f[1])) {
      const json::Node& n = doc.node(*f[0]);
      // Once the keys and the story fit, a wrong `index` ends the search with a message of its
      // own: -1, 1.5 and "3" all land there. An `index` beside a numeric story falls through to
      // the general message instead.
      if (n.kind == json::Kind::Number && n.number_kind == json::NumberKind::Unsigned) {
        return Selector{Selector::Form::Index, {}, doc.unsigned_value(*f[0]), story_of(doc, f[1])};
      }
      return std::unexpected(json::Error{std::string(SELECTOR_MISMATCH) +
                                             ": the paragraph selector's `index` takes a whole number from 0 to "
                                             "18446744073709551615",
                                         {}});
    }
    if (only_keys(doc, id, {"starts_with", "story"}, f) && f[0] && is_text(doc, *f[0]) && story_fits(doc, f[1])) {
      return Selector{Selector::Form::StartsWith, std::string(doc.text(*f[0])), 0, story_of(doc, f[1])};
    }
    if (only_keys(doc, id, {"contains", "story"}, f) && f[0] && is_text(doc, *f[0]) && story_fits(doc, f[1])) {
      return Selector{Selector::Form::Contains, std::string(doc.text(*f[0])), 0, story_of(doc, f[1])};
    }
  }
  return std::unexpected(json::Error{std::string(SELECTOR_MISMATCH), {}});
}

std::expected<RunFormat, json::Error> read_run_format(const json::Document& doc, json::NodeId id) {
  RunFormat f;
  auto r = read_record(doc, id, "RunFormat", RUN_FORMAT_KEYS, false, true,
                       [&](std::size_t key, json::NodeId v) -> ReadResult {
                         // The cases are positions in RUN_FORMAT_KEYS, so both must change
                         // together; default stands for position 8, `caps`, and would also swallow
                         // a key added after it.
                         switch (key) {
                           case 0: return store_optional(doc, v, read_bool_field, f.bold);
                           case 1: return store_optional(doc, v, read_bool_field, f.italic);
                           case 2: return store_optional(doc, v, read_bool_field, f.underline);
                           case 3: return store_optional(doc, v, read_string_field, f.highlight);
                           case 4: return store_optional(doc, v, read_string_field, f.font);
                           // The JSON value is in points and the field in half points: 10.5 is
                           // stored as 21.
                           case 5: return store_optional(doc, v, read_half_points, f.size_pt);
                           case 6: return store_optional(doc, v, read_string_field, f.color);
                           case 7: return store_optional(doc, v, read_bool_field, f.strike);
                           default: return store_optional(doc, v, read_bool_field, f.caps);
                         }
                       });
  if (!r) return std::unexpected(std::move(r.error()));
  return f;
}

std::expected<RunSpec, json::Error> read_run_spec(const json::Document& doc, json::NodeId id) {
  RunSpec s;
  std::vector<bool> seen;
  auto r = read_record(doc, id, "RunSpec", RUN_SPEC_KEYS, false, true,
                       [&](std::size_t key, json::NodeId v) -> ReadResult {
                         switch (key) {
                           case 0: return store(json::read_string(doc, v), s.text);
                           case 1: return store_optional(doc, v, read_bool_field, s.bold);
                           case 2: return store_optional(doc, v, read_bool_field, s.italic);
                           case 3: return store_optional(doc, v, read_bool_field, s.underline);
                           default: return store_optional(doc, v, read_string_field, s.highlight);
                         }
                       },
                       &seen);
  if (!r) return std::unexpected(std::move(r.error()));
  // An empty text is a valid value and looks the same as one never given, so the flag and not the
  // string decides.
  if (!seen[0]) {
    // Array elements are matched by position, so a missing first element means an empty array,
    // reported as length 0; an object names the missing key instead.
    if (doc.kind(id) == json::Kind::Array) {
      return std::unexpected(json::invalid_length(doc, id, 0, "struct RunSpec with 5 elements"));
    }
    return std::unexpected(missing("text"));
  }
  return s;
}

std::expected<HalfPoints, json::Error> read_half_points(const json::Document& doc, json::NodeId id) {
  return measure<HalfPoints>(doc, id, 0, 1638, 2, "size_pt ", " is outside 0..=1638");
}

std::expected<Points, json::Error> read_points(const json::Document& doc, json::NodeId id) {
  return measure<Points>(doc, id, 0, 1584, 20, "spacing ", "pt is outside 0..=1584");
}

std::expected<LineSpacing, json::Error> read_line_spacing(const json::Document& doc, json::NodeId id) {
  // 1.15 lines give 276; the rounding in scaled_count absorbs a product that lands just beside the
  // whole number.
  return measure<LineSpacing>(doc, id, 0.25, 10, 240, "line_spacing ", " is outside 0.25..=10");
}

std::expected<Edge, json::Error> read_edge(const json::Document& doc, json::NodeId id) {
  auto k = read_named(doc, id, EDGE_NAMES);
  if (!k) return std::unexpected(std::move(k.error()));
  // The cast holds only while EDGE_NAMES lists its names in the enumerators' order: "end" is at
  // position 1, the value of Edge::End. The three readers below rest on the same pairing with
  // their own tables.
  return static_cast<Edge>(*k);
}

std::expected<Side, json::Error> read_side(const json::Document& doc, json::NodeId id) {
  auto k = read_named(doc, id, SIDE_NAMES);
  if (!k) return std::unexpected(std::move(k.error()));
  return static_cast<Side>(*k);
}

std::expected<Alignment, json::Error> read_alignment(const json::Document& doc, json::NodeId id) {
  auto k = read_named(doc, id, ALIGNMENT_NAMES);
  if (!k) return std::unexpected(std::move(k.error()));
  return static_cast<Alignment>(*k);
}

std::expected<ListKind, json::Error> read_list_kind(const json::Document& doc, json::NodeId id) {
  auto k = read_named(doc, id, LIST_KIND_NAMES);
  if (!k) return std::unexpected(std::move(k.error()));
  return static_cast<ListKind>(*k);
}

}  // namespace edit
