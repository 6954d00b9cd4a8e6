/*
 * Serialises an EditPlan by appending to one string, with no intermediate JSON tree. plan_json
 * opens the outer object and passes the same buffer to append_operation, which writes the id and
 * kind and then lets write_kind add the keys of the concrete operation type to the object still
 * open. Nested values go through Object::key, which returns the buffer so that a helper can write
 * the value straight after the colon. Closing braces come from destructors, so C++ scopes decide
 * the JSON nesting, and an inner Object must end before its parent takes another key.
 */
#include "edit/plan_writer.h"

#include <variant>

#include "changes/change.h"
#include "edit/json_text.h"

namespace edit {
namespace {

// Joins several lambdas into one callable, so std::visit picks the branch by the type of the
// active alternative. std::visit must be able to call it for every alternative, so a new operation
// type that no branch accepts stops the build instead of being dropped from the output.
template <typename... F>
struct Overload : F... {
  using F::operator()...;
};

// One compact object; keys in the order they are written.
class Object {
 public:
  // The opening brace is written at once, so the object must be created exactly where its value
  // belongs. The string is held by reference and must outlive the object.
  explicit Object(std::string& out) : out_(out) { out_ += '{'; }
  ~Object() { out_ += '}'; }
  // A copy would write a second closing brace when destroyed.
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  // Writes the comma, if one is due, then the quoted name and the colon. The caller must append
  // exactly one JSON value to the returned buffer before the next key. The name is not escaped, so
  // it has to be plain text such as the literals used here.
  std::string& key(std::string_view name) {
    if (!first_) out_ += ',';
    first_ = false;
    out_ += '"';
    out_ += name;
    out_ += "\":";
    return out_;
  }
  void text(std::string_view name, std::string_view value) { append_string(key(name), value); }
  // A std::string converts equally well to a string_view and to an optional string, so without
  // this overload such calls would be ambiguous.
  void text(std::string_view name, const std::string& value) { text(name, std::string_view(value)); }
  // An unset value writes neither key nor null, and leaves the comma state alone. The number and
  // flag overloads for optionals work the same way.
  void text(std::string_view name, const std::optional<std::string>& value) {
    if (value) text(name, *value);
  }
  void flag(std::string_view name, bool value) { key(name) += value ? "true" : "false"; }
  // A set false is still written, which keeps it distinct from a value not given.
  void flag(std::string_view name, const std::optional<bool>& value) {
    if (value) flag(name, *value);
  }
  void number(std::string_view name, std::uint64_t value) { key(name) += std::to_string(value); }
  void number(std::string_view name, const std::optional<std::uint64_t>& value) {
    if (value) number(name, *value);
  }
  // Kept apart from number, whose unsigned parameter would turn -1 into 18446744073709551615.
  void signed_number(std::string_view name, std::int64_t value) { key(name) += std::to_string(value); }
  void decimal(std::string_view name, double value) { key(name) += decimal_with_fraction(value); }
  void name(std::string_view key_name, std::string_view value) { text(key_name, value); }

 private:
  std::string& out_;
  // Held per object, so a nested object starts without a comma whatever its parent has already
  // written.
  bool first_ = true;
};

// Writes one selector as a JSON value: a bare string for the Block form, otherwise an object whose
// key names the form. The caller must already have written the key, or the array comma, in front
// of it.
void selector(std::string& out, const Selector& s) {
  if (s.form == Selector::Form::Block) {
    append_string(out, s.text);
    return;
  }
  Object o(out);
  switch (s.form) {
    // An id is written without a story, hence the return in place of break. The closing brace
    // still follows, since the destructor runs on this path too.
    case Selector::Form::Id: o.text("id", s.text); return;
    case Selector::Form::Index: o.number("index", s.index); break;
    case Selector::Form::StartsWith: o.text("starts_with", s.text); break;
    // Catches whatever form is not named above, so a new form needs its own case or it is written
    // as "contains".
    default: o.text("contains", s.text); break;
  }
  o.text("story", s.story);
}

void run_format(std::string& out, const RunFormat& f) {
  Object o(out);
  o.flag("bold", f.bold);
  o.flag("italic", f.italic);
  o.flag("underline", f.underline);
  o.text("highlight", f.highlight);
  o.text("font", f.font);
  // The stored value counts half points: 21 is written as 10.5.
  if (f.size_pt) o.decimal("size_pt", f.size_pt->value * 0.5);
  o.text("color", f.color);
  o.flag("strike", f.strike);
  o.flag("caps", f.caps);
}

// Uses the enumerator's number as the index with no range check, so the name table must list the
// names in enumerator order, starting at zero and without gaps.
template <std::size_t N, typename E>
std::string_view enum_name(const std::array<std::string_view, N>& names, E value) {
  return names[static_cast<std::size_t>(value)];
}

// Adds the keys of one operation kind to o, which the caller has opened and will close. The small
// lambdas cover the parts that several kinds share: the paragraph selector, an optional run format
// and the side.
void write_kind(std::string& out, Object& o, const OperationKind& kind) {
  const auto para = [&](const Selector& s) { selector(o.key("paragraph"), s); };
  const auto format = [&](std::string_view name, const std::optional<RunFormat>& f) {
    if (f) run_format(o.key(name), *f);
  };
  const auto side = [&](Side s) { o.name("position", enum_name(SIDE_NAMES, s)); };
  std::visit(
      Overload{
          [&](const Replace& k) {
            para(k.paragraph);
            o.text("find", k.find);
            o.text("replacement", k.replacement);
            format("format", k.format);
            o.text("comment", k.comment);
            // Written only when true, so a missing key stands for false. The header_row key of a
            // table follows the same rule.
            if (k.whole) o.flag("whole", true);
            o.number("occurrence", k.occurrence);
          },
          [&](const Insert& k) {
            para(k.paragraph);
            o.text("after", k.after);
            o.text("before", k.before);
            if (k.position) o.name("position", enum_name(EDGE_NAMES, *k.position));
            o.text("text", k.text);
            format("format", k.format);
            o.text("comment", k.comment);
            o.number("occurrence", k.occurrence);
          },
          [&](const Delete& k) {
            para(k.paragraph);
            o.text("find", k.find);
            o.number("occurrence", k.occurrence);
          },
          [&](const Comment& k) {
            para(k.paragraph);
            o.text("find", k.find);
            o.text("text", k.text);
            if (k.through) selector(o.key("through"), *k.through);
            o.number("occurrence", k.occurrence);
          },
          [&](const InsertParagraph& k) {
            para(k.paragraph);
            side(k.position);
            // runs refers to the same string that o writes to. The array must therefore be
            // finished before o takes its next key.
            std::string& runs = o.key("runs");
            runs += '[';
            for (std::size_t i = 0; i < k.runs.size(); ++i) {
              if (i > 0) runs += ',';
              // Destroyed at the end of each pass, which puts its closing brace ahead of the next
              // comma or the closing bracket.
              Object r(runs);
              r.text("text", k.runs[i].text);
              r.flag("bold", k.runs[i].bold);
              r.flag("italic", k.runs[i].italic);
              r.flag("underline", k.runs[i].underline);
              r.text("highlight", k.runs[i].highlight);
            }
            runs += ']';
            if (k.like) selector(o.key("like"), *k.like);
            o.text("style", k.style);
            o.text("comment", k.comment);
          },
          [&](const DeleteParagraph& k) {
            para(k.paragraph);
            o.text("comment", k.comment);
          },
          [&](const FormatParagraph& k) {
            para(k.paragraph);
            o.text("style", k.style);
            if (k.alignment) o.name("alignment", enum_name(ALIGNMENT_NAMES, *k.alignment));
            // Line spacing is stored in 240ths of a line, so 360 is written as 1.5. The two
            // spacings below are stored in twentieths, so 120 becomes 6. Dividing by a
            // floating-point constant keeps the fraction.
            if (k.line_spacing) o.decimal("line_spacing", k.line_spacing->value / 240.0);
            if (k.space_before) o.decimal("space_before", k.space_before->value / 20.0);
            if (k.space_after) o.decimal("space_after", k.space_after->value / 20.0);
          },
          [&](const Rewrite& k) {
            para(k.paragraph);
            o.text("text", k.text);
          },
          [&](const MergeParagraphs& k) {
            para(k.paragraph);
            o.text("separator", k.separator);
          },
          [&](const ReplyComment& k) {
            o.number("comment_id", k.comment_id);
            o.text("text", k.text);
          },
          [&](const ResolveComment& k) {
            o.number("comment_id", k.comment_id);
            o.flag("done", k.done);
          },
          [&](const EditComment& k) {
            o.number("comment_id", k.comment_id);
            o.text("text", k.text);
          },
          [&](const DeleteComment& k) { o.number("comment_id", k.comment_id); },
          [&](const InsertTable& k) {
            para(k.paragraph);
            side(k.position);
            // Builds an array of arrays by hand: rows {a, b} and {c} become [["a","b"],["c"]].
            // Rows may differ in length, and an empty row is written as [].
            std::string& rows = o.key("rows");
            rows += '[';
            for (std::size_t r = 0; r < k.rows.size(); ++r) {
              if (r > 0) rows += ',';
              rows += '[';
              for (std::size_t c = 0; c < k.rows[r].size(); ++c) {
                if (c > 0) rows += ',';
                append_string(rows, k.rows[r][c]);
              }
              rows += ']';
            }
            rows += ']';
            if (k.header_row) o.flag("header_row", true);
            if (k.widths_dxa) {
              std::string& w = o.key("widths_dxa");
              w += '[';
              for (std::size_t i = 0; i < k.widths_dxa->size(); ++i) {
                if (i > 0) w += ',';
                w += std::to_string((*k.widths_dxa)[i]);
              }
              w += ']';
            }
            o.text("style", k.style);
          },
          [&](const List& k) {
            std::string& list = o.key("paragraphs");
            list += '[';
            for (std::size_t i = 0; i < k.paragraphs.size(); ++i) {
              if (i > 0) list += ',';
              selector(list, k.paragraphs[i]);
            }
            list += ']';
            o.name("kind_of_list", enum_name(LIST_KIND_NAMES, k.kind_of_list));
            o.number("level", k.level);
            o.flag("restart", k.restart);
          },
          [&](const Watermark& k) {
            o.text("text", k.text);
            o.text("color", k.color);
            o.flag("diagonal", k.diagonal);
            o.text("font", k.font);
          },
          [&](const FillControl& k) {
            // A Bare control is written as a plain string, the other forms as an object with a
            // single key.
            if (k.control.form == controls::ControlSelector::Form::Bare) {
              o.text("control", k.control.text);
            } else {
              // Indexed by the number of the form, so the order must follow ControlSelector::Form.
              // Bare is handled above and does not reach this table.
              static constexpr std::array<std::string_view, 4> KEYS = {"", "id", "tag", "alias"};
              Object c(o.key("control"));
              c.text(KEYS[static_cast<std::size_t>(k.control.form)], k.control.text);
            }
            o.text("text", k.text);
            o.text("choice", k.choice);
            o.flag("checked", k.checked);
            o.text("date", k.date);
          },
          [&](const FormatRun& k) {
            para(k.paragraph);
            o.text("find", k.find);
            run_format(o.key("format"), k.format);
            o.number("occurrence", k.occurrence);
          },
          [&](const InsertFootnote& k) {
            para(k.paragraph);
            o.text("after", k.after);
            o.text("text", k.text);
            o.number("occurrence", k.occurrence);
          },
          [&](const InsertImage& k) {
            para(k.paragraph);
            side(k.position);
            o.text("image_base64", k.image_base64);
            o.text("content_type", k.content_type);
            o.number("width_emu", k.width_emu);
            o.text("alt", k.alt);
          },
          [&](const PageSetup& k) {
            o.name("section", enum_name(sections::SECTION_SCOPE_NAMES, k.section));
            if (k.page) {
              // Only a custom size needs an object with its measures; the named sizes are written
              // as a string. Any form other than Custom and Letter comes out as "a4".
              if (k.page->form == sections::PageSize::Form::Custom) {
                Object p(o.key("page"));
                p.number("width_dxa", k.page->custom.width_dxa);
                p.number("height_dxa", k.page->custom.height_dxa);
              } else {
                o.name("page", k.page->form == sections::PageSize::Form::Letter ? "letter" : "a4");
              }
            }
            if (k.orientation) o.name("orientation", enum_name(sections::ORIENTATION_NAMES, *k.orientation));
            // Margins equal to a default-built value are left out, as if they had not been given.
            if (k.margins_dxa && *k.margins_dxa != sections::Margins{}) {
              const sections::Margins& m = *k.margins_dxa;
              Object mo(o.key("margins_dxa"));
              // Top and bottom go through signed_number because they can be negative; the other
              // four are unsigned.
              if (m.top) mo.signed_number("top", *m.top);
              if (m.right) mo.number("right", *m.right);
              if (m.bottom) mo.signed_number("bottom", *m.bottom);
              if (m.left) mo.number("left", *m.left);
              if (m.header) mo.number("header", *m.header);
              if (m.footer) mo.number("footer", *m.footer);
            }
          },
          [&](const InsertToc& k) {
            para(k.paragraph);
            side(k.position);
            o.number("levels", k.levels);
            o.text("title", k.title);
          },
          [&](const Redact& k) {
            para(k.paragraph);
            o.text("find", k.find);
            o.number("occurrence", k.occurrence);
          },
          [&](const Settings& k) {
            o.flag("track_revisions", k.track_revisions);
            o.flag("update_fields", k.update_fields);
            if (k.protection) {
              Object p(o.key("protection"));
              p.name("edit", enum_name(settings::PROTECTION_EDIT_NAMES, k.protection->edit));
              p.flag("enforcement", k.protection->enforcement);
              p.text("password", k.protection->password);
            }
          },
      },
      kind);
}

}  // namespace

// The object stays open across write_kind, so the kind's own keys stand beside id and kind instead
// of in a nested object. It closes when this function returns, and any comma between operations is
// the caller's task.
void append_operation(std::string& out, const Operation& op) {
  Object o(out);
  o.text("id", op.id);
  o.text("kind", kind_name(op.kind));
  write_kind(out, o, op.kind);
}

std::string plan_json(const EditPlan& plan) {
  std::string out;
  {
    // The inner block makes the destructor add the last brace before the return statement. Without
    // it, the string could be moved out first and lose that brace.
    Object o(out);
    o.number("schema_version", plan.schema_version);
    o.text("source_sha256", plan.source_sha256);
    o.text("author", plan.author);
    o.text("date", plan.date);
    o.text("initials", plan.initials);
    if (plan.resolve_revisions) {
      // If neither filter is set, this still writes an empty object, which keeps the key present.
      Object r(o.key("resolve_revisions"));
      // change_filter_json supplies finished JSON text, so it is appended as it is, without
      // quoting or escaping.
      if (plan.resolve_revisions->accept) r.key("accept") += changes::change_filter_json(plan.resolve_revisions->accept);
      if (plan.resolve_revisions->reject) r.key("reject") += changes::change_filter_json(plan.resolve_revisions->reject);
    }
    // Written even for the default, Refuse. The cast relies on EXISTING_REVISIONS_NAMES following
    // the enum: Keep has the number 3 and gives "keep".
    o.name("existing_revisions", EXISTING_REVISIONS_NAMES[static_cast<std::size_t>(plan.existing_revisions)]);
    std::string& ops = o.key("operations");
    // A plan without operations still gets the key, with [] as its value.
    ops += '[';
    for (std::size_t i = 0; i < plan.operations.size(); ++i) {
      if (i > 0) ops += ',';
      append_operation(ops, plan.operations[i]);
    }
    ops += ']';
    // False is left out because it is the default of EditPlan::update_fields.
    if (plan.update_fields) o.flag("update_fields", true);
  }
  return out;
}

}  // namespace edit
