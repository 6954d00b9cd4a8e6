// edit operations: the 24 operation kinds of a plan with their typed fields,
// the keys each kind accepts, and the reader of a plan's operations array.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "edit/controls.h"
#include "edit/sections.h"
#include "edit/values.h"
#include "json/value.h"
#include "settings/protection.h"

namespace edit {

// A plan must give paragraph, find and replacement. The other members have defaults that stand
// when their key is left out.
struct Replace {
  Selector paragraph;
  std::string find;
  std::string replacement;
  std::optional<RunFormat> format;
  std::optional<std::string> comment;
  bool whole = false;
  // Optional so that a plan without an occurrence stays distinct from one that gives 0. The same
  // holds for this member in the other structs.
  std::optional<std::uint64_t> occurrence;
  // Compares member by member, including strings and optionals, so two equal operations need equal
  // contents, not just the same kind. The variant and Operation build their own comparison on
  // these operators.
  friend bool operator==(const Replace&, const Replace&) = default;
};
struct Insert {
  Selector paragraph;
  // after, before and position are independent optionals. Neither this type nor its reader rules
  // out several being set, or none, so code that uses an Insert cannot take exactly one for
  // granted.
  std::optional<std::string> after;
  std::optional<std::string> before;
  std::optional<Edge> position;
  std::string text;
  std::optional<RunFormat> format;
  std::optional<std::string> comment;
  std::optional<std::uint64_t> occurrence;
  friend bool operator==(const Insert&, const Insert&) = default;
};
// Has the same members as Redact, yet must remain a separate type: the variant tells the two apart
// by alternative, at index 2 and index 22.
struct Delete {
  Selector paragraph;
  std::string find;
  std::optional<std::uint64_t> occurrence;
  friend bool operator==(const Delete&, const Delete&) = default;
};
struct Comment {
  Selector paragraph;
  // Empty when the plan names no text, which is not the same as an empty string.
  std::optional<std::string> find;
  std::string text;
  // A second selector, present only if the plan gives one.
  std::optional<Selector> through;
  std::optional<std::uint64_t> occurrence;
  friend bool operator==(const Comment&, const Comment&) = default;
};
struct InsertParagraph {
  Selector paragraph;
  // The value a plan gets when it leaves position out; InsertTable, InsertImage and InsertToc use
  // the same default.
  Side position = Side::After;
  std::vector<RunSpec> runs;
  std::optional<Selector> like;
  std::optional<std::string> style;
  std::optional<std::string> comment;
  friend bool operator==(const InsertParagraph&, const InsertParagraph&) = default;
};
struct DeleteParagraph {
  Selector paragraph;
  std::optional<std::string> comment;
  friend bool operator==(const DeleteParagraph&, const DeleteParagraph&) = default;
};
// An empty optional means the plan said nothing about that property, so it stays distinct from a
// value such as 0 points.
struct FormatParagraph {
  Selector paragraph;
  std::optional<std::string> style;
  std::optional<Alignment> alignment;
  std::optional<LineSpacing> line_spacing;
  std::optional<Points> space_before;
  std::optional<Points> space_after;
  friend bool operator==(const FormatParagraph&, const FormatParagraph&) = default;
};
struct Rewrite {
  Selector paragraph;
  std::string text;
  // The formatting the new text shows, when its writer knows it (a plan
  // read from JSON never carries it): the changes then keep the runs whose
  // formatting matches and take the others.
  std::optional<TextMarks> marks;
  // The writer shows the text of hyperlinks and of inline content controls
  // as the paragraph's own (a plan read from JSON never sets it): changes
  // may then fall inside one, which keeps the new text, unless existing
  // revisions are kept.
  bool into_links = false;
  friend bool operator==(const Rewrite&, const Rewrite&) = default;
};
struct MergeParagraphs {
  Selector paragraph;
  std::optional<std::string> separator;
  friend bool operator==(const MergeParagraphs&, const MergeParagraphs&) = default;
};
struct ReplyComment {
  // The 0 is only a starting value: the readers of the four comment kinds that have this member
  // require comment_id, so a plan that reads without error has replaced it.
  std::uint32_t comment_id = 0;
  std::string text;
  friend bool operator==(const ReplyComment&, const ReplyComment&) = default;
};
struct ResolveComment {
  std::uint32_t comment_id = 0;
  // Makes done the meaning of an operation that gives only a comment_id; undoing it takes an
  // explicit false.
  bool done = true;
  friend bool operator==(const ResolveComment&, const ResolveComment&) = default;
};
// Shaped like ReplyComment, and separate for the same reason as Delete and Redact: the type alone
// carries the difference between indexes 9 and 11.
struct EditComment {
  std::uint32_t comment_id = 0;
  std::string text;
  friend bool operator==(const EditComment&, const EditComment&) = default;
};
struct DeleteComment {
  std::uint32_t comment_id = 0;
  friend bool operator==(const DeleteComment&, const DeleteComment&) = default;
};
struct InsertTable {
  Selector paragraph;
  Side position = Side::After;
  // The outer vector holds the rows and each inner one the cell texts of its row. The type does
  // not force equal lengths, nor a match with the number of widths_dxa.
  std::vector<std::vector<std::string>> rows;
  std::optional<std::vector<std::uint32_t>> widths_dxa;
  bool header_row = false;
  std::optional<std::string> style;
  friend bool operator==(const InsertTable&, const InsertTable&) = default;
};
struct List {
  // Replaces the single paragraph member of most other kinds, so code that handles paragraph
  // selectors in general has to treat List separately.
  std::vector<Selector> paragraphs;
  ListKind kind_of_list = ListKind::Bullet;
  std::uint32_t level = 0;
  // True unless the plan says otherwise.
  bool restart = true;
  friend bool operator==(const List&, const List&) = default;
};
struct Watermark {
  std::string text;
  std::optional<std::string> color;
  // Has three states: empty when the plan gives no value, or an explicit true or false.
  std::optional<bool> diagonal;
  std::optional<std::string> font;
  friend bool operator==(const Watermark&, const Watermark&) = default;
};
struct FillControl {
  controls::ControlSelector control;
  // The four values are separate optionals, and the type allows any number of them to be set at
  // once.
  std::optional<std::string> text;
  std::optional<std::string> choice;
  std::optional<bool> checked;
  std::optional<std::string> date;
  friend bool operator==(const FillControl&, const FillControl&) = default;
};
struct FormatRun {
  Selector paragraph;
  std::string find;
  RunFormat format;
  std::optional<std::uint64_t> occurrence;
  friend bool operator==(const FormatRun&, const FormatRun&) = default;
};
struct InsertFootnote {
  Selector paragraph;
  // A plain string rather than an optional as in Insert, because the reader requires the key.
  std::string after;
  std::string text;
  std::optional<std::uint64_t> occurrence;
  friend bool operator==(const InsertFootnote&, const InsertFootnote&) = default;
};
struct InsertImage {
  Selector paragraph;
  Side position = Side::After;
  // Holds the encoded text exactly as the plan's string was read, not image bytes.
  std::string image_base64;
  std::optional<std::string> content_type;
  std::optional<std::uint64_t> width_emu;
  std::optional<std::string> alt;
  friend bool operator==(const InsertImage&, const InsertImage&) = default;
};
struct PageSetup {
  // With this default and three optionals, a default PageSetup is also what a plan giving only the
  // kind produces.
  sections::SectionScope section = sections::SectionScope::Last;
  std::optional<sections::PageSize> page;
  std::optional<sections::Orientation> orientation;
  std::optional<sections::Margins> margins_dxa;
  friend bool operator==(const PageSetup&, const PageSetup&) = default;
};
struct InsertToc {
  Selector paragraph;
  Side position = Side::After;
  // An unsigned 8-bit number, so the type itself allows 0 to 255; 3 applies when the key is
  // absent.
  std::uint8_t levels = 3;
  std::optional<std::string> title;
  friend bool operator==(const InsertToc&, const InsertToc&) = default;
};
struct Redact {
  Selector paragraph;
  std::string find;
  std::optional<std::uint64_t> occurrence;
  friend bool operator==(const Redact&, const Redact&) = default;
};
struct Settings {
  // Empty means the plan does not mention the setting, which differs from asking for false.
  std::optional<bool> track_revisions;
  std::optional<bool> update_fields;
  std::optional<settings::Protection> protection;
  friend bool operator==(const Settings&, const Settings&) = default;
};

// The 24 kinds, in declaration order (the variant index is the kind's position).
using OperationKind =
    std::variant<Replace, Insert, Delete, Comment, InsertParagraph, DeleteParagraph, FormatParagraph, Rewrite,
                 MergeParagraphs, ReplyComment, ResolveComment, EditComment, DeleteComment, InsertTable, List,
                 Watermark, FillControl, FormatRun, InsertFootnote, InsertImage, PageSetup, InsertToc, Redact,
                 Settings>;

// The order is binding: kind_name looks a name up by variant index, kind_index returns a position
// in this array, and read_kind switches on that position. A name inserted in the middle shifts the
// numbers after it, so the variant, the switch and ALLOWED_OPERATION_FIELDS have to change
// together. Plans may also give a kind as its number, and those numbers would shift as well.
inline constexpr std::array<std::string_view, 24> KIND_NAMES = {
    "replace",         "insert",          "delete",         "comment",      "insert_paragraph", "delete_paragraph",
    "format_paragraph", "rewrite",        "merge_paragraphs", "reply_comment", "resolve_comment", "edit_comment",
    "delete_comment",  "insert_table",    "list",           "watermark",    "fill_control",     "format_run",
    "insert_footnote", "insert_image",    "page_setup",     "insert_toc",   "redact",           "settings"};

// The kind's name ("replace", ...).
std::string_view kind_name(const OperationKind& kind);

// One plan operation: an optional id and its kind with the kind's fields.
struct Operation {
  std::optional<std::string> id;
  // Starts as a default Replace, the variant's first alternative, until read_operation assigns the
  // kind it has read.
  OperationKind kind;
  friend bool operator==(const Operation&, const Operation&) = default;
};

// The keys each kind accepts besides "kind", "id" and "paragraph", in kind order.
namespace allowed {
// These lists repeat the field names the readers hold in their own arrays, apart from "paragraph".
// kind_fields does not look at them and passes over keys it does not know, so a field added to a
// reader has to be added here by hand.
inline constexpr std::string_view replace[] = {"find", "replacement", "format", "comment", "whole", "occurrence"};
inline constexpr std::string_view insert[] = {"after", "before", "position", "text", "format", "comment", "occurrence"};
// Serves both delete and redact, whose fields are the same.
inline constexpr std::string_view find_only[] = {"find", "occurrence"};
inline constexpr std::string_view comment[] = {"find", "text", "through", "occurrence"};
inline constexpr std::string_view insert_paragraph[] = {"position", "runs", "like", "style", "comment"};
inline constexpr std::string_view delete_paragraph[] = {"comment"};
inline constexpr std::string_view format_paragraph[] = {"style", "alignment", "line_spacing", "space_before",
                                                        "space_after"};
inline constexpr std::string_view rewrite[] = {"text"};
inline constexpr std::string_view merge[] = {"separator"};
// Serves both reply_comment and edit_comment.
inline constexpr std::string_view comment_text[] = {"comment_id", "text"};
inline constexpr std::string_view resolve_comment[] = {"comment_id", "done"};
inline constexpr std::string_view delete_comment[] = {"comment_id"};
inline constexpr std::string_view insert_table[] = {"position", "rows", "header_row", "widths_dxa", "style"};
// "paragraphs" is listed because only the singular "paragraph" is left out of these lists.
inline constexpr std::string_view list[] = {"paragraphs", "kind_of_list", "level", "restart"};
inline constexpr std::string_view watermark[] = {"text", "color", "diagonal", "font"};
inline constexpr std::string_view fill_control[] = {"control", "text", "choice", "checked", "date"};
inline constexpr std::string_view format_run[] = {"find", "format", "occurrence"};
inline constexpr std::string_view insert_footnote[] = {"after", "text", "occurrence"};
inline constexpr std::string_view insert_image[] = {"position", "image_base64", "content_type", "width_emu", "alt"};
inline constexpr std::string_view page_setup[] = {"section", "page", "orientation", "margins_dxa"};
inline constexpr std::string_view insert_toc[] = {"position", "levels", "title"};
inline constexpr std::string_view settings[] = {"track_revisions", "update_fields", "protection"};
}  // namespace allowed

// Indexed by kind number, like KIND_NAMES: entry 3 holds the keys of comment. The spans let lists
// of different lengths share one array; they own nothing and point at the constants above, which
// live as long as the program. find_only stands at 2 and 22, comment_text at 9 and 11.
inline constexpr std::array<std::span<const std::string_view>, 24> ALLOWED_OPERATION_FIELDS = {
    allowed::replace,          allowed::insert,           allowed::find_only,       allowed::comment,
    allowed::insert_paragraph, allowed::delete_paragraph, allowed::format_paragraph, allowed::rewrite,
    allowed::merge,            allowed::comment_text,     allowed::resolve_comment, allowed::comment_text,
    allowed::delete_comment,   allowed::insert_table,     allowed::list,            allowed::watermark,
    allowed::fill_control,     allowed::format_run,       allowed::insert_footnote, allowed::insert_image,
    allowed::page_setup,       allowed::insert_toc,       allowed::find_only,       allowed::settings};

// Reads a plan's operations array (objects only, keys visited in the order
// the document holds them): the operations in array order, or the mapping's
// message of the first fault.
std::expected<std::vector<Operation>, json::Error> read_operations(const json::Document& doc, json::NodeId id);

}  // namespace edit
