/*
 * Turns command-line style flag groups into an edit plan. plan_from_flags_json reads the groups
 * from JSON and hands them to plan_from_flags, which trims the location, checks flag combinations,
 * reads styles and content, and lets add, edit_comment or edit_paragraph choose one operation per
 * group. Refusals travel back as strings in std::expected, and the first one ends the work, so no
 * partial plan comes out. The checks in plan_from_flags run before the choosers, which rely on
 * some combinations being gone already.
 */
#include "edit/flags.h"

#include <array>
#include <charconv>
#include <cmath>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "changes/carriers.h"
#include "edit/plan_writer.h"
#include "json/record.h"
#include "markdown/anchor.h"
#include "util/quote.h"

namespace edit::flags {
namespace {

// The position of a key here is the case number in read_flag_op's switch, so the two must change
// together.
constexpr std::array<std::string_view, 8> FLAG_OP_KEYS = {"at",     "anchor", "content", "delete",
                                                          "resolve", "before", "comment", "styles"};

// Flag values are quoted escaping control characters only; bytes that are
// not UTF-8 are shown as they are.
constexpr util::quote::Style FLAG_QUOTE{util::quote::Shown::controls, util::quote::Invalid::as_is};

// Strips Unicode white space from both ends. Malformed UTF-8 decodes to a negative value, which
// stops the trimming and stays in the result. Text of white space alone gives an empty string.
std::string trimmed(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  // ICU's macros index with 32-bit integers, so the length is capped to fit.
  const auto n = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
  std::int32_t begin = 0;
  while (begin < n) {
    std::int32_t next = begin;
    UChar32 c = 0;
    U8_NEXT(s, next, n, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    // The position moves on only after the character has proved to be white space, so the one that
    // stops the loop is kept.
    begin = next;
  }
  std::int32_t end = n;
  while (end > begin) {
    std::int32_t prev = end;
    UChar32 c = 0;
    U8_PREV(s, 0, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return std::string(text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

// Drops the backslash before any of the twenty Markdown punctuation marks.
std::string unescaped(std::string_view text) {
  static constexpr std::string_view SET = "\\`*_{}[]()#+-.!|<>~=";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The marked character is consumed with its backslash, so it cannot start another escape: two
    // backslashes and a star give one backslash and a star. A backslash before a letter, or at the
    // very end, stays.
    if (text[i] == '\\' && i + 1 < text.size() && SET.find(text[i + 1]) != std::string_view::npos) {
      out += text[i + 1];
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The styles of one group: run properties and at most one paragraph style.
struct Styles {
  RunFormat format;
  std::optional<std::string> paragraph_style;
  // A format equal to a default-built one counts as no run styling.
  bool any_run() const { return format != RunFormat{}; }
  bool any() const { return any_run() || paragraph_style.has_value(); }
};

// Points as a decimal number: (0, 1638], as half points.
std::optional<std::uint32_t> size_half_points(std::string_view text) {
  std::string_view t = text;
  // std::from_chars takes no leading plus, so "+12" is accepted by dropping the sign first.
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  double v = 0;
  const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  // The number must use up the whole text, so "12pt" is refused and not read as 12.
  if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
  // Written as a negated comparison so that NaN, which from_chars can parse, is refused as well.
  if (!(v > 0) || v > 1638) return std::nullopt;
  // Rounds to the nearest half point: 10.5 gives 21, and 10.3 gives 20.6, which becomes 21.
  return static_cast<std::uint32_t>(std::round(v * 2));
}

// Sorts each style into a switch such as bold, a key=value pair such as size=12, or else a
// paragraph style name. A repeated key=value replaces the earlier value, while a second paragraph
// style is refused. The first bad entry ends the reading.
std::expected<Styles, std::string> read_styles(const std::vector<std::string>& styles) {
  Styles out;
  for (const std::string& style : styles) {
    if (style.empty()) return std::unexpected(std::string("--style needs a value"));
    const std::size_t eq = style.find('=');
    // Without an equals sign eq is npos, and substr then yields the whole text as the key.
    const std::string_view key = std::string_view(style).substr(0, eq);
    const std::optional<std::string> value =
        eq == std::string::npos ? std::nullopt : std::optional<std::string>(style.substr(eq + 1));
    const auto unknown = [&] { return std::unexpected("--style " + style + ": unknown key"); };
    // Points at the switch the key names and stays null for other keys. Switches take no value, so
    // "bold=1" is refused as an unknown key.
    std::optional<bool>* flag = nullptr;
    if (key == "bold") flag = &out.format.bold;
    else if (key == "italic") flag = &out.format.italic;
    else if (key == "underline") flag = &out.format.underline;
    else if (key == "strike") flag = &out.format.strike;
    else if (key == "caps") flag = &out.format.caps;
    if (flag != nullptr) {
      if (value) return unknown();
      *flag = true;
      continue;
    }
    if (value) {
      if (key == "font") out.format.font = *value;
      else if (key == "color") out.format.color = *value;
      else if (key == "highlight") out.format.highlight = *value;
      else if (key == "size") {
        const auto half = size_half_points(*value);
        if (!half) return std::unexpected("--style size=" + *value + ": points between 0 and 1638");
        out.format.size_pt = HalfPoints{*half};
      } else {
        return unknown();
      }
      continue;
    }
    if (out.paragraph_style) return std::unexpected(std::string("--style: one paragraph style per operation"));
    // A bare word that is no switch is kept as written and not checked here against the document's
    // styles.
    out.paragraph_style = style;
  }
  return out;
}

// A comment reference cN (N fitting 32 bits), or nothing for a paragraph target.
std::optional<std::uint32_t> comment_reference(std::string_view where) {
  // "c5" gives 5. "c", "c5a" and "c4294967296" give nothing, and the caller then treats them as
  // paragraph targets.
  if (where.size() < 2 || where[0] != 'c') return std::nullopt;
  std::uint64_t n = 0;
  for (char c : where.substr(1)) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    // Testing after each digit keeps n within 32 bits before the next multiplication, so the
    // 64-bit value cannot wrap however long the text is.
    if (n > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(n);
}

using Chosen = std::expected<OperationKind, std::string>;

std::unexpected<std::string> refuse(std::string_view rule) { return std::unexpected(std::string(rule)); }

// Without an anchor the operation covers the whole paragraph: rewrite, delete or set its style.
// With one it covers the anchored text: inline edit, delete or run formatting. The tests run from
// specific to general, so the later messages rely on the earlier cases having returned.
Chosen edit_paragraph(const FlagOp& g, const Selector& target, const std::optional<std::string>& content,
                      const Styles& styles) {
  if (g.resolve) return refuse("--resolve is for a comment (-p c5)");
  if (g.before || g.comment) return refuse("--before and --comment belong to add");
  if (!g.anchor) {
    if (content && !styles.any()) return Rewrite{target, *content, std::nullopt};
    if (content) {
      return refuse("a rewrite takes no --style: format with --anchor, or set the paragraph style in a second -p");
    }
    if (g.remove && !styles.any()) return DeleteParagraph{target, std::nullopt};
    if (g.remove) return refuse("--delete takes no --style");
    // Reached with neither content nor --delete, so styles are all that is left. Run formatting is
    // refused even when a paragraph style comes with it.
    if (styles.any_run()) return refuse("run formatting needs --anchor (the text to format)");
    if (styles.paragraph_style) {
      FormatParagraph op;
      op.paragraph = target;
      op.style = styles.paragraph_style;
      return op;
    }
    return refuse("edit needs --content, --delete, --resolve or --style");
  }
  const std::string& anchor = *g.anchor;
  if (content) {
    if (styles.paragraph_style) return refuse("a paragraph style takes no --anchor");
    // An empty format is passed as no format, which lets inline_edit tell a pure formatting
    // request from a change that does nothing.
    return inline_edit(target, anchor, *content,
                       styles.any_run() ? std::optional<RunFormat>(styles.format) : std::nullopt);
  }
  if (g.remove) {
    if (styles.any()) return refuse("--delete takes no --style");
    return Delete{target, anchor, std::nullopt};
  }
  // Content and --delete have been dealt with, so only formatting remains. A paragraph style is
  // refused here, alone or together with run formatting.
  if (styles.any_run() && !styles.paragraph_style) return FormatRun{target, anchor, styles.format, std::nullopt};
  if (!styles.paragraph_style) return refuse("--anchor needs --content, --delete or --style");
  return refuse("a paragraph style takes no --anchor");
}

Chosen edit_comment(const FlagOp& g, std::uint32_t id, const std::optional<std::string>& content,
                    const Styles& styles) {
  if (g.anchor) return refuse("a comment takes no --anchor");
  if (styles.any()) return refuse("a comment takes no --style");
  // The order of these three tests decides nothing for groups from plan_from_flags, which has
  // already refused content, --delete and --resolve in combination.
  if (content) return EditComment{id, *content};
  if (g.remove) return DeleteComment{id};
  if (g.resolve) return ResolveComment{id, true};
  return refuse("a comment takes --content, --delete or --resolve");
}

// A comment target makes a reply. Otherwise --anchor makes a comment on that text, --comment alone
// makes one on the paragraph, and neither makes a new paragraph. All four need content.
Chosen add(const FlagOp& g, const Selector& target, std::optional<std::uint32_t> comment_id,
           const std::optional<std::string>& content, const Styles& styles) {
  if (g.remove || g.resolve) return refuse("add takes no --delete or --resolve");
  if (comment_id) {
    if (g.anchor) return refuse("a comment takes no --anchor");
    if (styles.any()) return refuse("a comment takes no --style");
    if (!content || g.before || g.remove || g.comment) return refuse("a reply takes --content only");
    return ReplyComment{*comment_id, *content};
  }
  if (!content) return refuse("add needs --content");
  if ((g.anchor || g.comment) && styles.any()) return refuse("a comment takes no --style");
  if (g.comment && !g.anchor) return Comment{target, std::nullopt, *content, std::nullopt, std::nullopt};
  if (g.anchor) return Comment{target, *g.anchor, *content, std::nullopt, std::nullopt};
  const RunFormat& f = styles.format;
  // The new paragraph's run is built from bold, italic, underline and highlight alone. Other run
  // formatting is refused here, since it would otherwise be lost without a word.
  if (f.strike || f.caps || f.font || f.size_pt || f.color) {
    return refuse("a new paragraph takes --style bold, italic, underline, highlight=COLOR or a paragraph style");
  }
  InsertParagraph op;
  op.paragraph = target;
  op.position = g.before ? Side::Before : Side::After;
  op.runs = {RunSpec{*content, f.bold, f.italic, f.underline, f.highlight}};
  op.style = styles.paragraph_style;
  return op;
}

using Result = std::expected<void, json::Error>;

// Moves a read value into its field or passes the error on, which lets each case of the switch
// below be one return. On an error the field keeps what it had.
template <typename T>
Result put(std::expected<T, json::Error>&& value, T& slot) {
  if (!value) return std::unexpected(std::move(value.error()));
  slot = std::move(*value);
  return {};
}

std::expected<FlagOp, json::Error> read_flag_op(const json::Document& doc, json::NodeId id) {
  FlagOp op;
  auto optional_text = [&](json::NodeId v) { return json::read_optional(doc, v, json::read_string); };
  auto r = json::read_fields(doc, id, json::Fields{"FlagOp", FLAG_OP_KEYS, json::UnknownKeys::Skip},
                             [&](std::size_t key, json::NodeId v) -> Result {
                               switch (key) {
                                 case 0: return put(json::read_string(doc, v), op.at);
                                 case 1: return put(optional_text(v), op.anchor);
                                 case 2: return put(optional_text(v), op.content);
                                 case 3: return put(json::read_bool(doc, v), op.remove);
                                 case 4: return put(json::read_bool(doc, v), op.resolve);
                                 case 5: return put(json::read_bool(doc, v), op.before);
                                 case 6: return put(json::read_bool(doc, v), op.comment);
                                 // The last key, "styles" at index 7, lands in the default branch.
                                 default: return put(json::read_array(doc, v, json::read_string), op.styles);
                               }
                             });
  if (!r) return std::unexpected(std::move(r.error()));
  return op;
}

}  // namespace

// Works out the smallest operation that turns the anchor into the content. With the anchor
// "total", "total cost" inserts " cost" after it, "the total" inserts "the " before it, and "sum"
// replaces it. Content equal to the anchor becomes formatting, or a refusal when no format is
// given.
std::expected<OperationKind, std::string> inline_edit(const Selector& selector, const std::string& anchor,
                                                      const std::string& content,
                                                      const std::optional<RunFormat>& format) {
  // Content is compared with the anchor both as typed and in its plain form, so either spelling of
  // the same text is recognised. The operation itself always carries the anchor as typed.
  const std::string plain = markdown::anchor::plain_anchor(anchor);
  const auto insert = [&](bool after, std::string text) {
    Insert op;
    op.paragraph = selector;
    (after ? op.after : op.before) = anchor;
    op.text = std::move(text);
    op.format = format;
    return op;
  };
  const std::string_view c = content;
  // Equality has to come first: equal text also passes the starts_with test below and would become
  // an insertion of nothing.
  if (c == anchor || c == plain) {
    if (format) return FormatRun{selector, anchor, *format, std::nullopt};
    return std::unexpected(std::string("--content equals the anchor; nothing to change"));
  }
  // The start is tried before the end, so the anchor "a" with the content "aba" inserts "ba" after
  // it.
  if (c.starts_with(anchor)) return insert(true, std::string(c.substr(anchor.size())));
  // Every text starts with the empty string, so without the emptiness test an empty plain form
  // would turn any content into an insertion.
  if (!plain.empty() && c.starts_with(plain)) return insert(true, std::string(c.substr(plain.size())));
  if (c.ends_with(anchor)) return insert(false, std::string(c.substr(0, c.size() - anchor.size())));
  if (!plain.empty() && c.ends_with(plain)) return insert(false, std::string(c.substr(0, c.size() - plain.size())));
  Replace op;
  op.paragraph = selector;
  op.find = anchor;
  op.replacement = content;
  op.format = format;
  return op;
}

// Builds one operation per group, in the order given. Every refusal that concerns a group is
// prefixed with its location through framed, except an empty location, which has none to show.
std::expected<FlagPlan, std::string> plan_from_flags(bool add_verb, const std::vector<FlagOp>& groups,
                                                     const std::string& author, const std::optional<std::string>& date,
                                                     std::optional<ExistingRevisions> existing, std::string_view docx) {
  if (groups.empty()) return std::unexpected(std::string("no operation: give -p WHERE with its flags, or --plan"));
  FlagPlan out;
  out.plan.author = author;
  out.plan.date = date;
  for (const FlagOp& g : groups) {
    const std::string where = trimmed(g.at);
    if (where.empty()) return std::unexpected(std::string("-p needs a location"));
    const auto framed = [&](const std::string& rule) { return std::unexpected("-p " + where + ": " + rule); };
    // These combinations are wrong for both verbs, so they are refused before the verb and the
    // target are looked at.
    if (g.remove && (g.content || g.resolve)) return framed("--delete excludes --content and --resolve");
    if (g.resolve && (g.anchor || g.content || !g.styles.empty())) {
      return framed("--resolve takes no --anchor, --content or --style");
    }
    if (g.before && (g.anchor || g.comment)) return framed("--before is for a new paragraph, not a comment");
    auto styles = read_styles(g.styles);
    if (!styles) return framed(styles.error());
    std::optional<std::string> content;
    bool marks_kept = false;
    if (g.content) {
      content = unescaped(*g.content);
      // Dropping backslashes leaves unescaped Markdown marks in place. When plain_anchor makes
      // something else of the same content, the text still holds such marks, and a note is added
      // once the operation is accepted.
      marks_kept = markdown::anchor::plain_anchor(*g.content) != *content;
    }
    const std::optional<std::uint32_t> comment_id = comment_reference(where);
    const Selector target{Selector::Form::Block, where, 0, std::nullopt};
    // The verb decides first, then the shape of the location: "c5" is a reply target for add and a
    // comment to change for edit. Anything else is a paragraph.
    Chosen chosen = add_verb ? add(g, target, comment_id, content, *styles)
                    : comment_id ? edit_comment(g, *comment_id, content, *styles)
                                 : edit_paragraph(g, target, content, *styles);
    if (!chosen) return framed(chosen.error());
    out.plan.operations.push_back(Operation{std::nullopt, std::move(*chosen)});
    if (marks_kept) {
      // The size is read after the push, so numbering starts at 1 and the first group's note says
      // "op-1".
      out.notes.push_back("op-" + std::to_string(out.plan.operations.size()) +
                          ": content keeps its Markdown marks as text; use --style for formatting");
    }
  }
  if (existing) {
    out.plan.existing_revisions = *existing;
  } else {
    // With no explicit choice the document decides: at least one listed change gives Keep. An
    // empty list gives Refuse, and so does a listing that fails, whose error is not passed on.
    auto listed = changes::list_changes(docx);
    out.plan.existing_revisions = listed && !listed->empty() ? ExistingRevisions::Keep : ExistingRevisions::Refuse;
  }
  return out;
}

std::expected<std::vector<FlagOp>, json::Error> read_flag_ops(std::string_view text) {
  return json::read_text(text, [](const json::Document& doc, json::NodeId id) {
    return json::read_array(doc, id, read_flag_op);
  });
}

// Checks the verb, then the operations, then the existing-revisions word, so with several bad
// inputs the earliest of these is reported. On success it returns the plan as JSON text together
// with its notes.
std::expected<FlagPlanText, std::string> plan_from_flags_json(std::string_view verb, std::string_view operations,
                                                              const std::string& author,
                                                              const std::optional<std::string>& date,
                                                              std::string_view existing, std::string_view docx) {
  bool add_verb = false;
  if (verb == "add") {
    add_verb = true;
  } else if (verb != "edit") {
    return std::unexpected("unknown verb " + util::quote::quoted(verb, FLAG_QUOTE) + ": edit or add");
  }
  auto groups = read_flag_ops(operations);
  if (!groups) return std::unexpected("operations: " + groups.error().display());
  std::optional<ExistingRevisions> choice;
  // "auto" leaves the choice unset, which makes plan_from_flags look into the document.
  if (existing != "auto") {
    std::size_t k = 0;
    while (k < EXISTING_REVISIONS_NAMES.size() && EXISTING_REVISIONS_NAMES[k] != existing) ++k;
    if (k == EXISTING_REVISIONS_NAMES.size()) {
      return std::unexpected("existing revisions " + util::quote::quoted(existing, FLAG_QUOTE) + ": auto, keep, accept, reject or refuse");
    }
    // The name's position is cast straight to the enum, so EXISTING_REVISIONS_NAMES must list the
    // names in enumerator order, counting from 0.
    choice = static_cast<ExistingRevisions>(k);
  }
  auto plan = plan_from_flags(add_verb, *groups, author, date, choice, docx);
  if (!plan) return std::unexpected(std::move(plan.error()));
  return FlagPlanText{plan_json(plan->plan), std::move(plan->notes)};
}

}  // namespace edit::flags
