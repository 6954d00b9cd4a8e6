// The kind routines that resolve on their own paths: rewrite, list, page
// setup, comment threads, settings, watermark and content-control fills.
#include <algorithm>
#include <set>

#include "edit/checks.h"
#include "edit/controls.h"
#include "edit/messages.h"
#include "edit/rewrite.h"
#include "edit/text.h"
#include "edit/transaction.h"
#include "namespaces.h"
#include "util/ascii.h"
#include "util/utf8.h"

namespace edit {
namespace {

using namespaces::W;
using namespaces::W14;
using xmllinq::Dom;
using xmllinq::NodeId;

constexpr std::string_view SYMBOL = "\xEF\xBF\xBC";  // U+FFFC

// Counts the placeholders in a text. The search moves on by 3 because U+FFFC takes three bytes in
// UTF-8; the offsets in this file are byte offsets too.
std::size_t symbols(std::string_view t) {
  std::size_t n = 0;
  for (auto at = t.find(SYMBOL); at != std::string_view::npos; at = t.find(SYMBOL, at + 3)) ++n;
  return n;
}

// Builds the refusal of one operation. It refers to the routine's outcome instead of holding a
// copy, so the matches and paragraph filled in before the failure travel with the refusal. The
// outcome must outlive it.
struct Failer {
  std::string_view id;
  EditOutcome& outcome;
  KindResult operator()(std::string_view code, std::string message) const {
    return std::unexpected(Refused{err(code, id, std::move(message)), outcome});
  }
};

// Why a control's content cannot be filled (rows, cells or tables; a note
// or comment reference the fill would remove; a section break in a block
// control), or nothing.
std::optional<std::string> unfillable_content(const Dom& dom, NodeId sdt, const std::string& id, bool block) {
  const auto content = dom.element(sdt, W::sdt_content());
  if (!content) return std::nullopt;
  // Rows, cells and tables are looked for among the content's own children, whereas the note and
  // comment references below are looked for at every depth.
  for (const NodeId e : dom.elements(*content)) {
    if (dom.name_is(e, W::tr()) || dom.name_is(e, W::tc()) || dom.name_is(e, W::tbl())) {
      return id + " holds table rows, cells or tables";
    }
  }
  for (const NodeId e : dom.descendants(*content)) {
    const auto& name = dom.name_ref(e);
    if (name.ns() == W::URI &&
        (name.local() == "footnoteReference" || name.local() == "endnoteReference" || name.local() == "commentReference")) {
      return id + " holds a footnote, endnote or comment reference the fill would remove";
    }
  }
  // A section break sits in the properties of a paragraph, and only a block control can hold whole
  // paragraphs, so the test is skipped for an inline one.
  if (block && dom.has_descendant(*content, W::sect_pr())) return id + " holds a section break";
  return std::nullopt;
}

// The text a drop-down list or combo box shows for `choice`, given as an
// item's value or its display text, or nothing when no item has it.
std::optional<std::string> choice_shown(const Dom& dom, std::optional<NodeId> sdt_pr, std::string_view choice) {
  if (!sdt_pr) return std::nullopt;
  auto list = dom.element(*sdt_pr, W::name("dropDownList"));
  if (!list) list = dom.element(*sdt_pr, W::name("comboBox"));
  if (!list) return std::nullopt;
  for (const NodeId item : dom.elements(*list, W::name("listItem"))) {
    const auto v = dom.attribute(item, W::name("value"));
    const auto d = dom.attribute(item, W::name("displayText"));
    // The first item that matches either way wins, and its display text is preferred. An item with
    // value 2 and display text Two gives Two for both choices; an item with only a value shows
    // that value.
    if ((v && *v == choice) || (d && *d == choice)) return std::string(d ? *d : *v);
  }
  return std::nullopt;
}

// The glyph and font a check box's w14 state gives for `checked`, over the
// defaults already in `value`: a glyph of up to eight hex digits that is a
// character and no control.
void read_checkbox_state(const Dom& dom, std::optional<NodeId> sdt_pr, bool checked, controls::FillValue& value) {
  if (!sdt_pr) return;
  const auto box = dom.element(*sdt_pr, W14::name("checkbox"));
  if (!box) return;
  const auto state = dom.element(*box, W14::name(checked ? "checkedState" : "uncheckedState"));
  if (!state) return;
  if (const auto v = dom.attribute(*state, W14::name("val"))) {
    std::uint64_t g = 0;
    // The length limit keeps g within 32 bits. Longer text still runs through the loop, but hex is
    // already false, so its wrapped number is not used. The text 2612 builds up as 0x2, 0x26,
    // 0x261, 0x2612.
    bool hex = !v->empty() && v->size() <= 8;
    for (const char ch : *v) {
      int d = -1;
      if (ch >= '0' && ch <= '9') d = ch - '0';
      else if (ch >= 'a' && ch <= 'f') d = ch - 'a' + 10;
      else if (ch >= 'A' && ch <= 'F') d = ch - 'A' + 10;
      hex = hex && d >= 0;
      if (d >= 0) g = g * 16 + static_cast<std::uint64_t>(d);
    }
    // Surrogates, DEL and the controls below U+0020 and up to U+009F are left out, as is anything
    // above U+10FFFF. A number that fails leaves the default glyph in place.
    const bool fits = hex && g >= 0x20 && g <= 0x10FFFF && !(g >= 0xD800 && g <= 0xDFFF) && !(g >= 0x7F && g <= 0x9F);
    if (fits) value.glyph = static_cast<char32_t>(g);
  }
  // The font is read independently of the glyph, so it replaces the default even when the glyph
  // was absent or rejected.
  if (const auto f = dom.attribute(*state, W14::name("font"))) value.font = std::string(*f);
}

}  // namespace

// Compares the wanted text with the paragraph's projected text and turns each difference into one
// TextEdit. A single difference that cannot be placed refuses the whole operation, so no partial
// rewrite is returned.
KindResult Transaction::resolve_rewrite(std::string_view id, const Rewrite& op) const {
  EditOutcome outcome;
  const Failer fail{id, outcome};
  auto selected = select(op.paragraph, false);
  if (!selected) {
    outcome.matches = selected.error().matches;
    return fail(selected.error().code, selected.error().message);
  }
  const std::size_t p = *selected;
  outcome.paragraph = paragraph_id(p);
  const inspect::Projection& pr = projections[p];
  std::string without;
  // Collects the text without its placeholders, so that check_run_text judges only what would be
  // written as text. An a and a b with a placeholder between them give ab.
  for (std::size_t from = 0;;) {
    const auto at = op.text.find(SYMBOL, from);
    without += std::string_view(op.text).substr(from, at == std::string::npos ? std::string::npos : at - from);
    if (at == std::string::npos) break;
    from = at + 3;
  }
  if (auto m = check_run_text(without)) return fail("INVALID_EDIT", *m);
  const std::size_t a = symbols(op.text), b = symbols(pr.text);
  // A placeholder in the new text stands for a symbol the paragraph already has, so there may not
  // be more of them than symbols. Fewer pass this test.
  if (a > b) {
    return fail("INVALID_EDIT", "text holds " + std::to_string(a) + " U+FFFC symbol placeholders but the paragraph has " +
                                    std::to_string(b) + " symbols; a symbol cannot be written as text");
  }
  // A note reference inside a changed word stays where it stands.
  const auto changes = rewrite::keep_points(
      pr.text,
      op.marks ? rewrite::changes(pr.text, op.text, text_marks(p), op.marks->bytes, op.marks->shown)
               : rewrite::changes(pr.text, op.text),
      pr.note_marks);
  outcome.matches = 1;
  outcome.context = "{\u2261 " + text::excerpt(op.text, 60) + "}";
  // A text without differences is a success with no entries, and the message tells the user why
  // nothing happens.
  if (changes.empty()) {
    outcome.message = "nothing changed: the paragraph already reads as the text (a tab or a break written as a space stays)";
    return Draft{{}, outcome};
  }
  // Changes inside a hyperlink need both the operation's into_links and a plan that does not keep
  // existing revisions; under Keep the operation's wish has no effect here.
  const bool links = op.into_links && plan->existing_revisions != ExistingRevisions::Keep;
  std::vector<Resolved> entries;
  for (const auto& c : changes) {
    // Inserted text prefers to join the text before it, except at the paragraph start and right
    // after a symbol. With a, a symbol and b in the paragraph, position 1 joins and position 4,
    // just behind the three-byte symbol, does not.
    bool join = c.start > 0 && !(c.start >= 3 && std::string_view(pr.text).substr(c.start - 3, 3) == SYMBOL);
    if (c.start == c.end) {
      // Text next to a hyperlink joins the text outside it where it can.
      if (auto first = check_insert_position(pr, c.start, join)) {
        // Up to four placements are tried in turn: the preferred side, the other side, then both
        // again with links allowed. If all fail, the message of the first try is reported, since
        // it describes the preferred place.
        if (!check_insert_position(pr, c.start, !join)) {
          join = !join;
        } else if (!links || check_insert_position(pr, c.start, join, true)) {
          if (!links || check_insert_position(pr, c.start, !join, true)) return fail("UNSUPPORTED_STRUCTURE", *first);
          join = !join;
        }
      }
    } else if (auto m = check_range(pr, c.start, c.end, links)) {
      return fail("UNSUPPORTED_STRUCTURE", *m);
    }
    // Start and end count bytes in the projection as it was before the operation, so one entry's
    // offsets take no account of the length changes of the others.
    entries.push_back(TextEdit{c.text, std::nullopt, std::nullopt, p, c.start, c.end, join});
  }
  return Draft{std::move(entries), outcome};
}

// Resolves every selector before anything else and returns one ListEntry for the whole set, so the
// paragraphs share one list, level and style. The chosen paragraphs keep the order in which the
// operation names them.
KindResult Transaction::resolve_list(std::string_view id, const List& op) const {
  EditOutcome outcome;
  const Failer fail{id, outcome};
  if (op.paragraphs.empty()) return fail("INVALID_EDIT", "paragraphs must select at least one paragraph");
  // WordprocessingML numbering has nine levels, counted from 0.
  if (op.level > 8) return fail("INVALID_EDIT", "level " + std::to_string(op.level) + " is outside 0..=8");
  std::vector<std::size_t> chosen;
  std::set<std::size_t> seen;
  for (std::size_t k = 0; k < op.paragraphs.size(); ++k) {
    auto s = select(op.paragraphs[k], false);
    if (!s) {
      outcome.matches = s.error().matches;
      return fail(s.error().code, "paragraphs[" + std::to_string(k) + "]: " + s.error().message);
    }
    // Different selectors can lead to the same paragraph, so repeats are found by the resolved
    // index and not by comparing selectors.
    if (!seen.insert(*s).second) {
      return fail("INVALID_EDIT", "paragraphs[" + std::to_string(k) + "] selects " + paragraph_id(*s) + " again");
    }
    // Story 0 is the body; any other story is refused.
    if (locations[*s].story != 0) {
      return fail("UNSUPPORTED_STRUCTURE", "paragraphs[" + std::to_string(k) + "]: list is supported in the body only, not " +
                                               paragraph_id(*s));
    }
    chosen.push_back(*s);
  }
  std::string ids_text;
  for (const auto g : chosen) {
    if (!ids_text.empty()) ids_text += ", ";
    ids_text += paragraph_id(g);
  }
  outcome.paragraph = ids_text;
  std::optional<std::string> continues;
  if (!op.restart) {
    const Dom& dom = opened.dom;
    // The selectors may come in any order, so the search starts from the earliest chosen paragraph
    // and not from the first one named.
    const std::size_t first = *std::min_element(chosen.begin(), chosen.end());
    // Walks backwards and stops at the nearest numbered paragraph. The test lowers g before the
    // body runs, so the unsigned index ends at 0 without wrapping, and with first at 0 the loop
    // does not run.
    for (std::size_t g = first; g-- > 0;) {
      const auto ppr = dom.element(paragraphs[g], W::p_pr());
      if (!ppr) continue;
      const auto numpr = dom.element(*ppr, W::num_pr());
      if (!numpr) continue;
      const auto numid = dom.element(*numpr, W::name("numId"));
      if (!numid) continue;
      const auto val = dom.attribute(*numid, W::val());
      // A numId of 0 switches numbering off for a paragraph, so it names no list to continue.
      if (!val || *val == "0") continue;
      continues = std::string(*val);
      break;
    }
    if (!continues) {
      return fail("UNSUPPORTED_STRUCTURE",
                  "restart: false continues the list of a numbered paragraph before the first one, and there is none");
    }
  }
  // The style is found by its id, then by its name without regard to case, because a document may
  // store List Paragraph under another id. Only when both searches fail is the entry told to
  // create it.
  std::string style = "ListParagraph";
  bool create = true;
  const auto styles = paragraph_styles();
  for (const auto& s : styles) {
    if (s.id == "ListParagraph") {
      create = false;
      break;
    }
  }
  if (create) {
    for (const auto& s : styles) {
      if (util::ascii::iequals(s.name, "list paragraph")) {
        style = s.id;
        create = false;
        break;
      }
    }
  }
  const std::string description = continues ? "continues list " + *continues
                                            : "list " + std::string(LIST_KIND_NAMES[static_cast<std::size_t>(op.kind_of_list)]);
  outcome.matches = chosen.size();
  outcome.context = "{\u00B6 " + description + " level " + std::to_string(op.level) + "} " +
                    std::to_string(chosen.size()) + " paragraph(s): " + text::excerpt(projections[chosen[0]].text, 40);
  return Draft{{ListEntry{chosen, style, continues, op.level, create, op.kind_of_list}}, outcome};
}

// Works out the complete geometry of each section in scope and returns them as one SectionSetup.
// The first section that breaks a limit refuses the operation for all of them.
KindResult Transaction::resolve_page_setup(std::string_view id, const PageSetup& op) const {
  EditOutcome outcome;
  const Failer fail{id, outcome};
  const auto& mg = op.margins_dxa;
  const bool any_margin = mg && (mg->top || mg->right || mg->bottom || mg->left || mg->header || mg->footer);
  if (!op.page && !op.orientation && !any_margin) return fail("INVALID_EDIT", "page_setup needs page, orientation or margins_dxa");
  const Dom& dom = opened.dom;
  std::vector<std::optional<NodeId>> sections;
  if (op.section == sections::SectionScope::All) {
    for (const NodeId s : sections::mid_sections(dom, opened.body)) sections.emplace_back(s);
  }
  // The body's own section properties govern the last section, so they are added for either scope.
  // The entry may be empty when the body has none, which keeps the list at one element or more.
  sections.push_back(dom.element(opened.body, W::sect_pr()));
  SectionSetup setup;
  constexpr std::int64_t LIMIT = 31680;
  for (const auto& node : sections) {
    // Starts from the section's present geometry and lays the given values over it. The checks
    // below therefore judge the combined result, including margins the operation does not mention.
    sections::Geometry g = sections::Geometry::of(dom, node);
    std::uint32_t width = g.width, height = g.height;
    if (op.page) {
      switch (op.page->form) {
        case sections::PageSize::Form::Letter: width = 12240; height = 15840; break;
        case sections::PageSize::Form::A4: width = 11906; height = 16838; break;
        case sections::PageSize::Form::Custom: width = op.page->custom.width_dxa; height = op.page->custom.height_dxa; break;
      }
      for (const std::uint32_t side : {width, height}) {
        if (side < 1 || side > LIMIT) {
          return fail("INVALID_EDIT", "page side " + std::to_string(side) + " is outside 1..=31680 (22 inches)");
        }
      }
      if (width != g.width || height != g.height) g.size_unchanged = false;
    }
    const bool custom = op.page && op.page->form == sections::PageSize::Form::Custom;
    // A custom size without an orientation keeps its sides as given, and the orientation follows
    // from them: 15840 by 12240 is landscape, and a square page is portrait.
    if (custom && !op.orientation) {
      g.landscape = width > height;
    } else {
      g.landscape = op.orientation ? *op.orientation == sections::Orientation::Landscape : g.landscape;
      // Otherwise the orientation decides which side is the width, whatever order the sides came
      // in. A4 as landscape turns 11906 by 16838 into 16838 by 11906; with no orientation given,
      // the section's present one is applied.
      const std::uint32_t lo = std::min(width, height), hi = std::max(width, height);
      width = g.landscape ? hi : lo;
      height = g.landscape ? lo : hi;
    }
    g.width = width;
    g.height = height;
    if (mg) {
      if (mg->top) g.top = *mg->top;
      if (mg->right) g.right = *mg->right;
      if (mg->bottom) g.bottom = *mg->bottom;
      if (mg->left) g.left = *mg->left;
      if (mg->header) g.header = *mg->header;
      if (mg->footer) g.footer = *mg->footer;
    }
    const std::pair<std::string_view, std::int64_t> bounds[] = {{"top", g.top},       {"bottom", g.bottom},
                                                                 {"left", g.left},     {"right", g.right},
                                                                 {"header", g.header}, {"footer", g.footer}};
    for (const auto& [name, v] : bounds) {
      if (v > LIMIT || v < -LIMIT) {
        return fail("INVALID_EDIT",
                    "margin " + std::string(name) + " " + std::to_string(v) + " is outside -31680..=31680");
      }
    }
    // Equality is refused as well, since it leaves a text width of 0: margins of 6000 and 6240 use
    // up a page 12240 wide. The gutter counts towards the sum.
    if (g.left + g.right + g.gutter >= std::int64_t{g.width}) {
      return fail("INVALID_EDIT", "left and right margins (" + std::to_string(g.left) + " + " + std::to_string(g.right) +
                                      ") leave no text width on a page " + std::to_string(g.width) + " wide");
    }
    // Top and bottom margins may be negative, and their size still takes up height, so absolute
    // values are added: -1440 counts as 1440.
    if ((g.top < 0 ? -g.top : g.top) + (g.bottom < 0 ? -g.bottom : g.bottom) >= std::int64_t{g.height}) {
      return fail("INVALID_EDIT", "top and bottom margins (" + std::to_string(g.top) + " + " + std::to_string(g.bottom) +
                                      ") leave no text height on a page " + std::to_string(g.height) + " high");
    }
    setup.sections.emplace_back(node, g);
  }
  outcome.matches = setup.sections.size();
  outcome.context = "{\u00A7 " + std::to_string(setup.sections.size()) + " section(s)}";
  return Draft{{std::move(setup)}, outcome};
}

// Checks that the comment exists, gathers the ids the action concerns, then scans all stories for
// their range marks and references. The result is one ThreadAction with the stories concerned and,
// where found, the paragraph of the comment's reference.
KindResult Transaction::resolve_thread(std::string_view id, const ThreadOp& op) const {
  EditOutcome outcome;
  const Failer fail{id, outcome};
  const Dom& dom = opened.dom;
  if (!comments->meta.contains(op.comment_id)) {
    // When an origin is held, its comments are loaded to tell a comment lost by settling revisions
    // from one that was never there. If that load fails, the plain message below is used.
    if (origin) {
      auto before = comments::CommentFamily::load(origin->opened.package, origin->opened.main_part);
      if (before && before->meta.contains(op.comment_id)) {
        return fail("UNKNOWN_COMMENT", "comment " + std::to_string(op.comment_id) +
                                           " is gone once the plan's revisions are settled: its anchor was text they "
                                           "removed; settle fewer revisions, or act on the comment in a plan of its own first");
      }
    }
    return fail("UNKNOWN_COMMENT", "no comment " + std::to_string(op.comment_id) + " in the document (quorvel comments lists them)");
  }
  if (op.action == ThreadOp::Action::Reply || op.action == ThreadOp::Action::Edit) {
    if (auto m = check_comment(op.text)) return fail("INVALID_EDIT", *m);
  }
  std::set<std::string> thread;
  // Deleting a comment takes its replies along, so their marks are searched for too; the other
  // actions concern the one comment.
  if (op.action == ThreadOp::Action::Delete) {
    for (const auto c : comments->with_replies(op.comment_id)) thread.insert(std::to_string(c));
  } else {
    thread.insert(std::to_string(op.comment_id));
  }
  const std::string own = std::to_string(op.comment_id);
  ThreadAction entry{op, std::nullopt, {}};
  std::optional<NodeId> reference;
  const xmllinq::XName range_start = W::name("commentRangeStart");
  const xmllinq::XName range_end = W::name("commentRangeEnd");
  const xmllinq::XName reference_name = W::name("commentReference");
  for (std::size_t k = 0; k < stories.size(); ++k) {
    for (const xmllinq::XName* name : {&range_start, &range_end, &reference_name}) {
      for (const NodeId e : dom.descendants(stories[k].root, *name)) {
        const auto v = dom.attribute(e, W::id());
        if (!v || !thread.contains(std::string(*v))) continue;
        // Each story is listed once, however many marks it holds, and in ascending order because
        // the outer loop runs that way.
        if (std::find(entry.stories.begin(), entry.stories.end(), k) == entry.stories.end()) entry.stories.push_back(k);
        // Only the comment's own reference counts here, not that of a reply, because it locates
        // the paragraph for the outcome.
        if (!reference && name == &reference_name && *v == own) reference = e;
      }
    }
  }
  if (reference) {
    // Takes the first enclosing paragraph that has an index. If none has, the entry and the
    // outcome simply carry no paragraph.
    for (const NodeId a : dom.ancestors(*reference, W::p())) {
      if (const auto at = paragraph_index.find(a); at != paragraph_index.end()) {
        entry.reference = at->second;
        outcome.paragraph = paragraph_id(at->second);
        break;
      }
    }
  } else if (op.action == ThreadOp::Action::Reply) {
    // A reply needs the reference as its anchor. The other actions go on without one.
    return fail("UNSUPPORTED_STRUCTURE", "comment " + own + " has no reference in the document to anchor a reply on");
  }
  outcome.matches = 1;
  outcome.context = "comment " + own;
  if (op.action != ThreadOp::Action::Reply) outcome.comment_id = op.comment_id;
  // Resolve and Edit hand on an empty story list; for them the scan above served only to find the
  // reference.
  if (op.action == ThreadOp::Action::Resolve || op.action == ThreadOp::Action::Edit) entry.stories.clear();
  return Draft{{std::move(entry)}, outcome};
}

// Stores the request in the transaction instead of returning an entry, which is why this routine
// is not const. The stored request also marks that the plan has had its settings operation, so a
// second one is refused.
KindResult Transaction::resolve_settings(std::string_view id, const Settings& op) {
  EditOutcome outcome;
  const Failer fail{id, outcome};
  if (!op.track_revisions && !op.update_fields && !op.protection) {
    return fail("INVALID_EDIT", "settings needs track_revisions, update_fields or protection");
  }
  if (op.protection && op.protection->password) {
    return fail("UNSUPPORTED",
                "a protection password is not written: Word's legacy hash needs w:cryptProviderType, "
                "w:cryptAlgorithmSid, a spin count and a salt; leave the password out to enforce the restriction "
                "without one");
  }
  // Tested after the checks on the operation itself, and the store follows directly, so a refused
  // operation leaves the stored request as it was.
  if (settings) return fail("OVERLAPPING_EDITS", "one settings operation per plan; put every setting in the first");
  settings = settings::SettingsRequest{op.protection, op.track_revisions, op.update_fields};
  outcome.matches = 1;
  outcome.context = settings->describe();
  return Draft{{}, outcome};
}

// Validates text, colour and font, makes sure there is no watermark yet, then stores the Spec in
// the transaction. Like the settings, it yields a draft without entries.
KindResult Transaction::resolve_watermark(std::string_view id, const Watermark& op) {
  EditOutcome outcome;
  const Failer fail{id, outcome};
  if (check_text(op.text)) return fail("INVALID_PLAN", std::string(NOT_PLAIN));
  // The limit counts characters as text::count sees them and not the bytes of the string.
  const std::size_t n = text::count(op.text);
  if (n < 1 || n > 64) return fail("INVALID_PLAN", "watermark text must be 1 to 64 characters, got " + std::to_string(n));
  if (op.color) {
    bool hex = op.color->size() == 6;
    for (const char c : *op.color) hex = hex && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
    if (!hex) return fail("INVALID_PLAN", "watermark color must be six hex digits (C0C0C0), got " + messages::quoted(*op.color));
  }
  const std::string font = op.font.value_or("Calibri");
  if (auto m = check_text(font)) return fail("INVALID_PLAN", *m);
  // A name of nothing but white space is refused, and so are quotation marks, ampersands,
  // semicolons and angle brackets, which have a meaning of their own in markup and style lists.
  if (text::trim(font).empty() || font.find_first_of("\"&;<>") != std::string::npos) {
    return fail("INVALID_PLAN", "watermark font " + messages::quoted(font) + " is not a font name");
  }
  watermark::Spec spec;
  spec.text = op.text;
  if (op.color) {
    spec.color = *op.color;
    // Letters are brought to upper case, so c0c0c0 and C0C0C0 give the same Spec. Without a colour
    // the Spec keeps its own default.
    for (auto& c : spec.color) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  }
  spec.font = font;
  spec.diagonal = op.diagonal.value_or(true);
  constexpr std::string_view EXISTING = "the document already has a watermark; remove the existing watermark first";
  // An earlier watermark operation of the same plan counts as an existing watermark and gets the
  // same message.
  if (watermark) return fail("UNSUPPORTED_STRUCTURE", std::string(EXISTING));
  const Dom& dom = opened.dom;
  // Word marks its watermarks by these name prefixes, the first for text and the second for
  // pictures. A missing attribute does not match.
  auto named = [](std::optional<std::string_view> v) {
    return v && (v->starts_with("PowerPlusWaterMarkObject") || v->starts_with("WordPictureWatermark"));
  };
  const xmllinq::XName shape = namespaces::VML::name("shape");
  const xmllinq::XName plain_id = xmllinq::XName::get("id", "");
  const xmllinq::XName plain_name = xmllinq::XName::get("name", "");
  // Starts at 1 because story 0 is the body, and looks at headers only.
  for (std::size_t k = 1; k < stories.size(); ++k) {
    if (!dom.name_is(stories[k].root, W::hdr())) continue;
    bool found = false;
    for (const NodeId s : dom.descendants(stories[k].root, shape)) found = found || named(dom.attribute(s, plain_id));
    if (!found) {
      // Without a matching VML shape, a drawing's docPr name can still give a watermark away. The
      // element is matched by local name in whatever namespace it stands.
      for (const NodeId e : dom.descendants(stories[k].root)) {
        if (dom.name_ref(e).local() == "docPr" && named(dom.attribute(e, plain_name))) found = true;
      }
    }
    if (found) return fail("UNSUPPORTED_STRUCTURE", std::string(EXISTING));
  }
  watermark = spec;
  outcome.matches = 1;
  outcome.context = "{+watermark " + op.text + "}";
  return Draft{{}, outcome};
}

// Finds exactly one control, refuses those that cannot be filled, then builds the value from the
// one field given. The checks on the control come before those on the value, so a locked control
// is reported as locked even if the value is wrong too.
KindResult Transaction::resolve_fill_control(std::string_view id, const FillControl& op) const {
  EditOutcome outcome;
  const Failer fail{id, outcome};
  const Dom& dom = opened.dom;
  std::size_t index = 0;
  const auto& sel = op.control;
  // These forms must read body:sdt:N, where N is the position in controls. Text without that
  // prefix leaves n empty and ends in the same refusal as a number that is too high.
  if (sel.form == controls::ControlSelector::Form::Bare || sel.form == controls::ControlSelector::Form::Id) {
    std::string_view t = sel.text;
    std::optional<std::uint64_t> n;
    if (t.starts_with("body:sdt:")) {
      t.remove_prefix(9);
      if (t.starts_with('+')) t.remove_prefix(1);
      // Nineteen digits at most keep std::stoull from overflowing, since 9999999999999999999 still
      // fits in 64 bits. The digit test rules out signs and spaces that it would otherwise accept.
      if (!t.empty() && t.size() <= 19 && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        n = std::stoull(std::string(t));
      }
    }
    if (!n || *n >= controls.size()) {
      return fail("ANCHOR_NOT_FOUND", "no content control " + messages::quoted(sel.text) + "; the body has " +
                                          std::to_string(controls.size()) + " (body:sdt:0 to body:sdt:N)");
    }
    index = static_cast<std::size_t>(*n);
  } else {
    const bool by_tag = sel.form == controls::ControlSelector::Form::Tag;
    const std::string description = std::string(by_tag ? "tag " : "alias ") + messages::quoted(sel.text);
    std::vector<std::size_t> found;
    for (std::size_t k = 0; k < controls.size(); ++k) {
      const auto& v = by_tag ? controls[k].tag : controls[k].alias;
      if (v && *v == sel.text) found.push_back(k);
    }
    // Set before the refusals, so that both of them report how many controls matched.
    outcome.matches = found.size();
    if (found.empty()) return fail("ANCHOR_NOT_FOUND", "no content control has " + description);
    if (found.size() > 1) {
      std::string list;
      for (const auto k : found) {
        if (!list.empty()) list += ", ";
        list += controls[k].id;
      }
      return fail("AMBIGUOUS_ANCHOR", std::to_string(found.size()) + " content controls have " + description + ": " +
                                          list + "; select one by id");
    }
    index = found[0];
  }
  const inspect::ContentControl& c = controls[index];
  // The same index is used for both lists, so control_nodes must stay in step with controls.
  const NodeId sdt = control_nodes[index];
  outcome.matches = 1;
  if (!c.paragraph_ids.empty()) outcome.paragraph = c.paragraph_ids.front();
  if (plan->existing_revisions == ExistingRevisions::Keep) {
    return fail("UNSUPPORTED_STRUCTURE",
                "fill_control is not emitted as tracked changes under existing_revisions \"keep\" yet; accept or reject "
                "the existing revisions first");
  }
  if (c.locked) return fail("LOCKED_CONTROL", c.id + " is locked against editing (w:lock)");
  if (c.kind == "group" || c.kind == "picture" || c.kind == "repeating" || c.kind == "building_block") {
    return fail("UNSUPPORTED_STRUCTURE", c.id + " is a " + c.kind + " control, which fill_control cannot write");
  }
  // A control with no paragraph around it stands at block level and holds whole paragraphs; one
  // inside a paragraph is inline.
  const bool block = dom.ancestors(sdt, W::p()).empty();
  if (auto refused = unfillable_content(dom, sdt, c.id, block)) return fail("UNSUPPORTED_STRUCTURE", *refused);
  // Counts the fields that are present and not their values, so checked given as false counts as
  // one.
  const int given = (op.text ? 1 : 0) + (op.choice ? 1 : 0) + (op.checked ? 1 : 0) + (op.date ? 1 : 0);
  if (given != 1) {
    return fail("INVALID_EDIT", "fill_control takes exactly one of text, choice, checked, date (got " + std::to_string(given) + ")");
  }
  const std::string takes = c.kind == "date"       ? "date"
                            : c.kind == "checkbox" ? "checked"
                            : c.kind == "drop_down" ? "choice"
                                                    : "text";
  auto unsuited = [&](std::string_view field) {
    return fail("INVALID_EDIT", c.id + " is a " + c.kind + " control; fill it with " + takes + ", not " + std::string(field));
  };
  const auto sdt_pr = dom.element(sdt, W::sdt_pr());
  controls::FillValue value;
  if (op.text) {
    // Free text is refused where the control dictates the form of its content. A combo box takes
    // both free text here and a choice from its list below.
    if (c.kind == "date" || c.kind == "checkbox" || c.kind == "drop_down") return unsuited("text");
    if (auto m = check_text(*op.text)) return fail("INVALID_EDIT", *m);
    value.text = *op.text;
  } else if (op.choice) {
    if (c.kind != "drop_down" && c.kind != "combo_box") return unsuited("choice");
    const std::optional<std::string> shown = choice_shown(dom, sdt_pr, *op.choice);
    if (!shown) {
      std::string list;
      for (const auto& ch : c.choices) {
        if (!list.empty()) list += ", ";
        list += ch;
      }
      return fail("INVALID_EDIT", "choice " + messages::quoted(*op.choice) + " is not one of " + list + " for " + c.id);
    }
    // Writes what the list displays for the choice, which can differ from the value the operation
    // gave.
    value.text = *shown;
  } else if (op.checked) {
    if (c.kind != "checkbox") return unsuited("checked");
    value.form = controls::FillValue::Form::Checkbox;
    value.checked = *op.checked;
    // Default glyphs are U+2612 for checked and U+2610 for unchecked; read_checkbox_state then
    // replaces glyph and font with those the control defines.
    value.glyph = *op.checked ? 0x2612 : 0x2610;
    value.font = "MS Gothic";
    read_checkbox_state(dom, sdt_pr, *op.checked, value);
  } else {
    if (c.kind != "date") return unsuited("date");
    const auto d = controls::parse_date(*op.date);
    if (!d) return fail("INVALID_EDIT", "date " + messages::quoted(*op.date) + " is not a calendar date in YYYY-MM-DD form");
    // This format applies unless the control's own date properties carry a dateFormat with a
    // value.
    std::string picture = "yyyy-MM-dd";
    if (sdt_pr) {
      if (const auto date = dom.element(*sdt_pr, W::name("date"))) {
        if (const auto fmt = dom.element(*date, W::name("dateFormat"))) {
          if (const auto v = dom.attribute(*fmt, W::val())) picture = std::string(*v);
        }
      }
    }
    value.form = controls::FillValue::Form::Date;
    // The date is kept twice: stored as a full timestamp at midnight, text as the reader sees it.
    // For 2024-03-05 stored is 2024-03-05T00:00:00Z, and the fallback format shows 2024-03-05.
    value.stored = *op.date + "T00:00:00Z";
    value.text = controls::format_date(picture, d->year, d->month, d->day);
  }
  ControlFill fill{{}, value, index, block};
  // The set holds views into the control's own id strings, which stay alive because c refers to an
  // element of controls.
  const std::set<std::string_view> covered(c.paragraph_ids.begin(), c.paragraph_ids.end());
  for (std::size_t g = 0; g < paragraphs.size(); ++g) {
    // The control's ids name body paragraphs, and story indexes can repeat from one story to the
    // next, so other stories are passed over before the id is built.
    if (locations[g].story != 0) continue;
    if (covered.contains("body:p:" + std::to_string(locations[g].index))) fill.paragraphs.push_back(g);
  }
  std::string shown = value.text;
  // A check box has no text value, so its glyph is encoded as UTF-8 to show in the context.
  if (value.form == controls::FillValue::Form::Checkbox) {
    shown.clear();
    util::utf8::append(shown, value.glyph);
  }
  outcome.context = "{\u2337 " + c.id + " \"" + text::excerpt(c.text, 40) + "\"\u2192\"" + text::excerpt(shown, 40) + "\"}";
  return Draft{{std::move(fill)}, outcome};
}

}  // namespace edit
