/*
 * Turns a plan's JSON operations into typed Operation values. read_operation splits an object into
 * its id, its kind and the remaining members; kind_index maps the kind to a number, and read_kind
 * uses that number to choose the reader that fills the matching struct. The readers share
 * kind_fields, which matches keys and tests for required ones, and finish, which wraps the struct
 * or passes the error on. Errors travel back as values, and the first one ends the reading. The
 * kind numbers are positions in KIND_NAMES and in the OperationKind variant, so the three orders
 * must agree.
 */
#include "edit/operations.h"

#include <limits>

#include "edit/read.h"
#include "json/record.h"

namespace edit {
namespace {

using Members = std::vector<json::Member>;
using KindResult = std::expected<OperationKind, json::Error>;

// Visits the operation's members (without id and kind) that name one of the
// kind's fields, then tests the required ones in declaration order.
template <std::size_t N>
ReadResult kind_fields(const json::Document& doc, const Members& members, const std::array<std::string_view, N>& names,
                       std::initializer_list<std::size_t> required, const FieldVisit& visit) {
  // Records which names turned up, so that a required field counts as present by its key, whatever
  // its value was.
  std::array<bool, N> seen{};
  for (const json::Member& m : members) {
    const std::string_view key = doc.key(m);
    for (std::size_t k = 0; k < N; ++k) {
      // A key that matches none of the names runs through the loop without effect and without an
      // error from here.
      if (names[k] != key) continue;
      seen[k] = true;
      // The first value that fails ends the visit, so a bad value is reported ahead of a missing
      // field, even one listed earlier in names.
      if (auto r = visit(k, m.value); !r) return r;
      break;
    }
  }
  // If several required fields are absent, the first in this list is the one named in the error.
  for (std::size_t k : required) {
    if (!seen[k]) return std::unexpected(missing(names[k]));
  }
  return {};
}

// Readers wrapped as objects taking a document and a value, the form in which store_optional and
// json::read_array are handed their reader.
auto text = [](const json::Document& d, json::NodeId v) { return json::read_string(d, v); };
auto boolean = [](const json::Document& d, json::NodeId v) { return json::read_bool(d, v); };
// Has the same upper limit as u64 below; the two differ only in the type name they pass on.
auto count = [](const json::Document& d, json::NodeId v) {
  return read_unsigned(d, v, std::numeric_limits<std::uint64_t>::max(), "usize");
};
auto u32 = [](const json::Document& d, json::NodeId v) -> std::expected<std::uint32_t, json::Error> {
  // The limit handed over is the target type's maximum, which the narrowing cast below relies on.
  // u8 follows the same pattern with 255.
  auto n = read_unsigned(d, v, std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!n) return std::unexpected(std::move(n.error()));
  return static_cast<std::uint32_t>(*n);
};
auto u64 = [](const json::Document& d, json::NodeId v) {
  return read_unsigned(d, v, std::numeric_limits<std::uint64_t>::max(), "u64");
};
auto u8 = [](const json::Document& d, json::NodeId v) -> std::expected<std::uint8_t, json::Error> {
  auto n = read_unsigned(d, v, 255, "u8");
  if (!n) return std::unexpected(std::move(n.error()));
  return static_cast<std::uint8_t>(*n);
};

// Takes op by reference on purpose. In finish(kind_fields(...), std::move(op)) the std::move only
// casts, and the real move happens in the body below, after kind_fields has filled op. Taking op
// by value could move it out before the fields are written, as C++ does not fix the order in which
// arguments are evaluated.
template <typename Op>
KindResult finish(ReadResult r, Op&& op) {
  // On failure the partly filled struct is dropped and only the error goes on.
  if (!r) return std::unexpected(std::move(r.error()));
  return OperationKind{std::forward<Op>(op)};
}

// One reader per operation kind: its field names, the required ones, and where
// each lands.
KindResult read_replace(const json::Document& doc, const Members& m) {
  // The position of a name in F is the k that the switch receives, and the numbers in the required
  // list are the same positions: {0, 1, 2} means paragraph, find and replacement. Reordering F
  // means changing the switch and that list with it. The other readers are built the same way.
  static constexpr std::array<std::string_view, 7> F = {"paragraph", "find",  "replacement", "format",
                                                        "comment",   "whole", "occurrence"};
  Replace op;
  return finish(kind_fields(doc, m, F, {0, 1, 2}, [&](std::size_t k, json::NodeId v) -> ReadResult {
                  switch (k) {
                    case 0: return store(read_selector(doc, v), op.paragraph);
                    case 1: return store(json::read_string(doc, v), op.find);
                    case 2: return store(json::read_string(doc, v), op.replacement);
                    case 3: return store_optional(doc, v, read_run_format, op.format);
                    case 4: return store_optional(doc, v, text, op.comment);
                    // whole is a plain bool, so leaving the key out keeps the struct's false,
                    // whereas an absent occurrence stays an empty optional.
                    case 5: return store(json::read_bool(doc, v), op.whole);
                    default: return store_optional(doc, v, count, op.occurrence);
                  }
                }),
                std::move(op));
}

KindResult read_insert(const json::Document& doc, const Members& m) {
  static constexpr std::array<std::string_view, 8> F = {"paragraph", "after",  "before",  "position",
                                                        "text",      "format", "comment", "occurrence"};
  Insert op;
  // Only paragraph and text are required. Whether after, before and position are given together,
  // or none of them is, is not tested here.
  return finish(kind_fields(doc, m, F, {0, 4}, [&](std::size_t k, json::NodeId v) -> ReadResult {
                  switch (k) {
                    case 0: return store(read_selector(doc, v), op.paragraph);
                    case 1: return store_optional(doc, v, text, op.after);
                    case 2: return store_optional(doc, v, text, op.before);
                    case 3: return store_optional(doc, v, read_edge, op.position);
                    case 4: return store(json::read_string(doc, v), op.text);
                    case 5: return store_optional(doc, v, read_run_format, op.format);
                    case 6: return store_optional(doc, v, text, op.comment);
                    default: return store_optional(doc, v, count, op.occurrence);
                  }
                }),
                std::move(op));
}

KindResult read_delete_or_redact(const json::Document& doc, std::size_t kind, const Members& m) {
  static constexpr std::array<std::string_view, 3> F = {"paragraph", "find", "occurrence"};
  // Delete and Redact take the same fields, so these are read into locals first and the struct is
  // chosen at the end.
  Selector paragraph;
  std::string find;
  std::optional<std::uint64_t> occurrence;
  // Has to be a statement of its own before finish is called: Delete{...} and Redact{...} are
  // built from the locals as arguments, and inside the same call they could be built before the
  // fields had been read.
  auto r = kind_fields(doc, m, F, {0, 1}, [&](std::size_t k, json::NodeId v) -> ReadResult {
    switch (k) {
      case 0: return store(read_selector(doc, v), paragraph);
      case 1: return store(json::read_string(doc, v), find);
      default: return store_optional(doc, v, count, occurrence);
    }
  });
  // Kind 2 is delete; read_kind sends only one other number here, 22, which is redact.
  if (kind == 2) return finish(std::move(r), Delete{std::move(paragraph), std::move(find), occurrence});
  return finish(std::move(r), Redact{std::move(paragraph), std::move(find), occurrence});
}

KindResult read_comment(const json::Document& doc, const Members& m) {
  static constexpr std::array<std::string_view, 5> F = {"paragraph", "find", "text", "through", "occurrence"};
  Comment op;
  // Without find the operation still reads, and op.find then stays empty instead of becoming an
  // empty string.
  return finish(kind_fields(doc, m, F, {0, 2}, [&](std::size_t k, json::NodeId v) -> ReadResult {
                  switch (k) {
                    case 0: return store(read_selector(doc, v), op.paragraph);
                    case 1: return store_optional(doc, v, text, op.find);
                    case 2: return store(json::read_string(doc, v), op.text);
                    case 3: return store_optional(doc, v, read_selector, op.through);
                    default: return store_optional(doc, v, count, op.occurrence);
                  }
                }),
                std::move(op));
}

KindResult read_insert_paragraph(const json::Document& doc, const Members& m) {
  static constexpr std::array<std::string_view, 6> F = {"paragraph", "position", "runs", "like", "style", "comment"};
  InsertParagraph op;
  // Needs paragraph and runs. A missing position leaves the struct's Side::After in place.
  return finish(kind_fields(doc, m, F, {0, 2}, [&](std::size_t k, json::NodeId v) -> ReadResult {
                  switch (k) {
                    case 0: return store(read_selector(doc, v), op.paragraph);
                    case 1: return store(read_side(doc, v), op.position);
                    // Each array element goes through read_run_spec, so runs keeps the order of
                    // the JSON array.
                    case 2: return store(json::read_array(doc, v, read_run_spec), op.runs);
                    case 3: return store_optional(doc, v, read_selector, op.like);
                    case 4: return store_optional(doc, v, text, op.style);
                    default: return store_optional(doc, v, text, op.comment);
                  }
                }),
                std::move(op));
}

KindResult read_delete_paragraph(const json::Document& doc, const Members& m) {
  static constexpr std::array<std::string_view, 2> F = {"paragraph", "comment"};
  DeleteParagraph op;
  // With two fields, k is 0 or 1, so a single test replaces the switch.
  return finish(kind_fields(doc, m, F, {0}, [&](std::size_t k, json::NodeId v) -> ReadResult {
                  if (k == 0) return store(read_selector(doc, v), op.paragraph);
                  return store_optional(doc, v, text, op.comment);
                }),
                std::move(op));
}

KindResult read_format_paragraph(const json::Document& doc, const Members& m) {
  static constexpr std::array<std::string_view, 6> F = {"paragraph",    "style",        "alignment",
                                                        "line_spacing", "space_before", "space_after"};
  FormatParagraph op;
  // Only the paragraph is required: an operation naming no property to change still reads, with
  // the five optionals empty.
  return finish(kind_fields(doc, m, F, {0}, [&](std::size_t k, json::NodeId v) -> ReadResult {
                  switch (k) {
                    case 0: return store(read_selector(doc, v), op.paragraph);
                    case 1: return store_optional(doc, v, text, op.style);
                    case 2: return store_optional(doc, v, read_alignment, op.alignment);
                    case 3: return store_optional(doc, v, read_line_spacing, op.line_spacing);
                    case 4: return store_optional(doc, v, read_points, op.space_before);
                    default: return store_optional(doc, v, read_points, op.space_after);
                  }
                }),
                std::move(op));
}

KindResult read_rewrite(const json::Document& doc, const Members& m) {
  static constexpr std::array<std::string_view, 2> F = {"paragraph", "text"};
  Rewrite op;
  // Fills only paragraph and text; the struct's marks and into_links have no key in F and keep
  // their defaults.
  return finish(kind_fields(doc, m, F, {0, 1}, [&](std::size_t k, json::NodeId v) -> ReadResult {
                  if (k == 0) return store(read_selector(doc, v), op.paragraph);
                  return store(json::read_string(doc, v), op.text);
                }),
                std::move(op));
}

KindResult read_merge_paragraphs(const json::Document& doc, const Members& m) {
  static constexpr std::array<std::string_view, 2> F = {"paragraph", "separator"};
  MergeParagraphs op;
  // A missing separator stays an empty optional, so later code can tell it from a separator given
  // as "".
  return finish(kind_fields(doc, m, F, {0}, [&](std::size_t k, json::NodeId v) -> ReadResult {
                  if (k == 0) return store(read_selector(doc, v), op.paragraph);
                  return store_optional(doc, v, text, op.separator);
                }),
                std::move(op));
}

KindResult read_reply_comment_or_edit_comment(const json::Document& doc, std::size_t kind, const Members& m) {
  static constexpr std::array<std::string_view, 2> F = {"comment_id", "text"};
  std::uint32_t id = 0;
  std::string body;
  // Both kinds need a comment_id and a text. As in read_delete_or_redact, the locals are filled
  // here before either struct is built from them.
  auto r = kind_fields(doc, m, F, {0, 1}, [&](std::size_t k, json::NodeId v) -> ReadResult {
    if (k == 0) return store(u32(doc, v), id);
    return store(json::read_string(doc, v), body);
  });
  // Kind 9 is reply_comment, and the only other number sent here is 11, edit_comment.
  if (kind == 9) return finish(std::move(r), ReplyComment{id, std::move(body)});
  return finish(std::move(r), EditComment{id, std::move(body)});
}

KindResult read_resolve_comment(const json::Document& doc, const Members& m) {
  static constexpr std::array<std::string_view, 2> F = {"comment_id", "done"};
  ResolveComment op;
  // done is not required and starts as true, so {"kind": "resolve_comment", "comment_id": 4} reads
  // as comment 4 with done true; only an explicit false changes it.
  return finish(kind_fields(doc, m, F, {0}, [&](std::size_t k, json::NodeId v) -> ReadResult {
                  if (k == 0) return store(u32(doc, v), op.comment_id);
                  return store(json::read_bool(doc, v), op.done);
                }),
                std::move(op));
}

KindResult read_delete_comment(const json::Document& doc, const Members& m) {
  static constexpr std::array<std::string_view, 1> F = {"comment_id"};
  DeleteComment op;
  return finish(kind_fields(doc, m, F, {0},
                            [&](std::size_t, json::NodeId v) -> ReadResult { return store(u32(doc, v), op.comment_id); }),
                std::move(op));
}

KindResult read_insert_table(const json::Document& doc, const Members& m) {
  static constexpr std::array<std::string_view, 6> F = {"paragraph",  "position",   "rows",
                                                        "widths_dxa", "header_row", "style"};
  InsertTable op;
  // row reads one table row, an array of strings. Passed to read_array as the element reader in
  // case 2, it turns [["a", "b"], ["c", "d"]] into two rows of two cells.
  auto row = [](const json::Document& d, json::NodeId v) { return json::read_array(d, v, json::read_string); };
  auto widths = [](const json::Document& d, json::NodeId v) { return json::read_array(d, v, u32); };
  // Neither the lengths of the rows nor the number of widths is compared here, so rows of unequal
  // length get through this reader.
  return finish(kind_fields(doc, m, F, {0, 2}, [&](std::size_t k, json::NodeId v) -> ReadResult {
                  switch (k) {
                    case 0: return store(read_selector(doc, v), op.paragraph);
                    case 1: return store(read_side(doc, v), op.position);
                    case 2: return store(json::read_array(doc, v, row), op.rows);
                    case 3: return store_optional(doc, v, widths, op.widths_dxa);
                    case 4: return store(json::read_bool(doc, v), op.header_row);
                    default: return store_optional(doc, v, text, op.style);
                  }
                }),
                std::move(op));
}

KindResult read_list(const json::Document& doc, const Members& m) {
  static constexpr std::array<std::string_view, 4> F = {"paragraphs", "kind_of_list", "level", "restart"};
  List op;
  // The one required field is the array paragraphs; this kind has no single paragraph key. The
  // rest fall back on the struct's defaults: bullet, level 0 and restart true.
  return finish(kind_fields(doc, m, F, {0}, [&](std::size_t k, json::NodeId v) -> ReadResult {
                  switch (k) {
                    case 0: return store(json::read_array(doc, v, read_selector), op.paragraphs);
                    case 1: return store(read_list_kind(doc, v), op.kind_of_list);
                    // Any level that fits 32 bits is taken at this stage.
                    case 2: return store(u32(doc, v), op.level);
                    default: return store(json::read_bool(doc, v), op.restart);
                  }
                }),
                std::move(op));
}

KindResult read_watermark(const json::Document& doc, const Members& m) {
  static constexpr std::array<std::string_view, 4> F = {"text", "color", "diagonal", "font"};
  Watermark op;
  // Only text is required. diagonal goes through store_optional, so a plan that leaves it out can
  // be told from one that says false.
  return finish(kind_fields(doc, m, F, {0}, [&](std::size_t k, json::NodeId v) -> ReadResult {
                  switch (k) {
                    case 0: return store(json::read_string(doc, v), op.text);
                    case 1: return store_optional(doc, v, text, op.color);
                    case 2: return store_optional(doc, v, boolean, op.diagonal);
                    default: return store_optional(doc, v, text, op.font);
                  }
                }),
                std::move(op));
}

KindResult read_fill_control(const json::Document& doc, const Members& m) {
  static constexpr std::array<std::string_view, 5> F = {"control", "text", "choice", "checked", "date"};
  FillControl op;
  // Only control is required. The reader does not test that exactly one of text, choice, checked
  // and date is given, nor that it suits the control.
  return finish(kind_fields(doc, m, F, {0}, [&](std::size_t k, json::NodeId v) -> ReadResult {
                  switch (k) {
                    case 0: return store(controls::read_control_selector(doc, v), op.control);
                    case 1: return store_optional(doc, v, text, op.text);
                    // choice and date are kept as plain strings; the date is not parsed at this
                    // point.
                    case 2: return store_optional(doc, v, text, op.choice);
                    case 3: return store_optional(doc, v, boolean, op.checked);
                    default: return store_optional(doc, v, text, op.date);
                  }
                }),
                std::move(op));
}

KindResult read_format_run(const json::Document& doc, const Members& m) {
  static constexpr std::array<std::string_view, 4> F = {"paragraph", "find", "format", "occurrence"};
  FormatRun op;
  // format is required here, unlike in read_replace, so it is read with store straight into a
  // plain RunFormat.
  return finish(kind_fields(doc, m, F, {0, 1, 2}, [&](std::size_t k, json::NodeId v) -> ReadResult {
                  switch (k) {
                    case 0: return store(read_selector(doc, v), op.paragraph);
                    case 1: return store(json::read_string(doc, v), op.find);
                    case 2: return store(read_run_format(doc, v), op.format);
                    default: return store_optional(doc, v, count, op.occurrence);
                  }
                }),
                std::move(op));
}

KindResult read_insert_footnote(const json::Document& doc, const Members& m) {
  static constexpr std::array<std::string_view, 4> F = {"paragraph", "after", "text", "occurrence"};
  InsertFootnote op;
  // after is required, whereas read_insert leaves it optional: a footnote cannot be read without
  // the text it follows.
  return finish(kind_fields(doc, m, F, {0, 1, 2}, [&](std::size_t k, json::NodeId v) -> ReadResult {
                  switch (k) {
                    case 0: return store(read_selector(doc, v), op.paragraph);
                    case 1: return store(json::read_string(doc, v), op.after);
                    case 2: return store(json::read_string(doc, v), op.text);
                    default: return store_optional(doc, v, count, op.occurrence);
                  }
                }),
                std::move(op));
}

KindResult read_insert_image(const json::Document& doc, const Members& m) {
  static constexpr std::array<std::string_view, 6> F = {"paragraph",    "position",  "image_base64",
                                                        "content_type", "width_emu", "alt"};
  InsertImage op;
  return finish(kind_fields(doc, m, F, {0, 2}, [&](std::size_t k, json::NodeId v) -> ReadResult {
                  switch (k) {
                    case 0: return store(read_selector(doc, v), op.paragraph);
                    case 1: return store(read_side(doc, v), op.position);
                    // The image stays in its base64 form; decoding is not part of reading, so
                    // faults in the encoding do not show up here.
                    case 2: return store(json::read_string(doc, v), op.image_base64);
                    case 3: return store_optional(doc, v, text, op.content_type);
                    case 4: return store_optional(doc, v, u64, op.width_emu);
                    default: return store_optional(doc, v, text, op.alt);
                  }
                }),
                std::move(op));
}

KindResult read_page_setup(const json::Document& doc, const Members& m) {
  static constexpr std::array<std::string_view, 4> F = {"section", "page", "orientation", "margins_dxa"};
  PageSetup op;
  // Nothing is required: {"kind": "page_setup"} alone reads as the section scope Last with page,
  // orientation and margins empty.
  return finish(kind_fields(doc, m, F, {}, [&](std::size_t k, json::NodeId v) -> ReadResult {
                  switch (k) {
                    case 0: return store(sections::read_section_scope(doc, v), op.section);
                    case 1: return store_optional(doc, v, sections::read_page_size, op.page);
                    case 2: return store_optional(doc, v, sections::read_orientation, op.orientation);
                    default: return store_optional(doc, v, sections::read_margins, op.margins_dxa);
                  }
                }),
                std::move(op));
}

KindResult read_insert_toc(const json::Document& doc, const Members& m) {
  static constexpr std::array<std::string_view, 4> F = {"paragraph", "position", "levels", "title"};
  InsertToc op;
  return finish(kind_fields(doc, m, F, {0}, [&](std::size_t k, json::NodeId v) -> ReadResult {
                  switch (k) {
                    case 0: return store(read_selector(doc, v), op.paragraph);
                    case 1: return store(read_side(doc, v), op.position);
                    // Any value from 0 to 255 passes this reader, and without the key the struct's
                    // 3 stays.
                    case 2: return store(u8(doc, v), op.levels);
                    default: return store_optional(doc, v, text, op.title);
                  }
                }),
                std::move(op));
}

KindResult read_settings(const json::Document& doc, const Members& m) {
  static constexpr std::array<std::string_view, 3> F = {"track_revisions", "update_fields", "protection"};
  Settings op;
  // Nothing is required here either; an operation with no keys but its kind gives three empty
  // optionals.
  return finish(kind_fields(doc, m, F, {}, [&](std::size_t k, json::NodeId v) -> ReadResult {
                  switch (k) {
                    case 0: return store_optional(doc, v, boolean, op.track_revisions);
                    case 1: return store_optional(doc, v, boolean, op.update_fields);
                    default: return store_optional(doc, v, settings::read_protection, op.protection);
                  }
                }),
                std::move(op));
}

KindResult read_kind(const json::Document& doc, std::size_t kind, const Members& m) {
  // kind comes from kind_index and is below 24, so default stands for 23, settings, alone. A new
  // kind added at the end needs a case of its own, or it would be read as settings.
  switch (kind) {
    case 0: return read_replace(doc, m);
    case 1: return read_insert(doc, m);
    case 2:
    // The number is passed on because the shared reader has to know which of the two structs to
    // build; cases 9 and 11 do the same.
    case 22: return read_delete_or_redact(doc, kind, m);
    case 3: return read_comment(doc, m);
    case 4: return read_insert_paragraph(doc, m);
    case 5: return read_delete_paragraph(doc, m);
    case 6: return read_format_paragraph(doc, m);
    case 7: return read_rewrite(doc, m);
    case 8: return read_merge_paragraphs(doc, m);
    case 9:
    case 11: return read_reply_comment_or_edit_comment(doc, kind, m);
    case 10: return read_resolve_comment(doc, m);
    case 12: return read_delete_comment(doc, m);
    case 13: return read_insert_table(doc, m);
    case 14: return read_list(doc, m);
    case 15: return read_watermark(doc, m);
    case 16: return read_fill_control(doc, m);
    case 17: return read_format_run(doc, m);
    case 18: return read_insert_footnote(doc, m);
    case 19: return read_insert_image(doc, m);
    case 20: return read_page_setup(doc, m);
    case 21: return read_insert_toc(doc, m);
    default: return read_settings(doc, m);
  }
}

// Accepts a kind by name or by position, so "delete" and the number 2 both give 2. The result is
// below KIND_NAMES.size(), which read_kind counts on.
std::expected<std::size_t, json::Error> kind_index(const json::Document& doc, json::NodeId v) {
  const json::Node& n = doc.node(v);
  if (n.kind == json::Kind::String) {
    const std::string_view name = doc.text(v);
    for (std::size_t k = 0; k < KIND_NAMES.size(); ++k) {
      if (KIND_NAMES[k] == name) return k;
    }
    return std::unexpected(
        json::Error{"unknown variant `" + std::string(name) + "`, expected " + json::expected_names(KIND_NAMES), {}});
  }
  // Numbers of another number kind fall through to the type error at the end rather than the range
  // error.
  if (n.kind == json::Kind::Number && n.number_kind == json::NumberKind::Unsigned) {
    // The range is tested on the full value before the cast, so a large number cannot be cut down
    // to a valid index.
    if (doc.unsigned_value(v) < KIND_NAMES.size()) return static_cast<std::size_t>(doc.unsigned_value(v));
    // The 24 in this message is written out by hand and has to follow the size of KIND_NAMES.
    return std::unexpected(json::invalid_value(doc, v, "variant index 0 <= i < 24"));
  }
  return std::unexpected(json::invalid_type(doc, v, "variant identifier"));
}

std::expected<Operation, json::Error> read_operation(const json::Document& doc, json::NodeId id) {
  if (doc.kind(id) != json::Kind::Object) return std::unexpected(json::invalid_type(doc, id, "struct Operation"));
  Operation op;
  // Which fields are valid depends on the kind, and "kind" may come after them in the object. The
  // loop therefore only remembers its value and collects the other members; they are read once the
  // kind is known.
  std::optional<json::NodeId> kind;
  Members rest;
  for (const json::Member& m : doc.fields(id)) {
    const std::string_view key = doc.key(m);
    if (key == "id") {
      // id is read during the loop, so a bad id is reported before a missing or unknown kind.
      if (auto r = store_optional(doc, m.value, text, op.id); !r) return std::unexpected(std::move(r.error()));
    } else if (key == "kind") {
      // Should the key appear twice, the later value replaces the earlier one.
      kind = m.value;
    } else {
      // Unknown keys are collected too, and keep their order in the object.
      rest.push_back(m);
    }
  }
  if (!kind) return std::unexpected(missing("kind"));
  auto index = kind_index(doc, *kind);
  if (!index) return std::unexpected(std::move(index.error()));
  auto k = read_kind(doc, *index, rest);
  if (!k) return std::unexpected(std::move(k.error()));
  op.kind = std::move(*k);
  return op;
}

}  // namespace

// Correct only while KIND_NAMES lists the names in the order of the variant's alternatives, since
// the active alternative's index picks the name.
std::string_view kind_name(const OperationKind& kind) { return KIND_NAMES[kind.index()]; }

std::expected<std::vector<Operation>, json::Error> read_operations(const json::Document& doc, json::NodeId id) {
  return json::read_array(doc, id, read_operation);
}

}  // namespace edit
