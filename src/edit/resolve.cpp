// The resolve driver, paragraph selection, the position checks and the
// per-operation routine of the paragraph kinds.
#include <algorithm>
#include <variant>

#include "edit/builders.h"
#include "edit/checks.h"
#include "edit/images.h"
#include "edit/json_text.h"
#include "edit/locate.h"
#include "edit/markers.h"
#include "edit/messages.h"
#include "edit/structural.h"
#include "edit/text.h"
#include "edit/transaction.h"
#include "namespaces.h"

namespace edit {
namespace {

using namespaces::W;
using xmllinq::Dom;
using xmllinq::NodeId;

// Merges the call operators of several lambdas into one object for std::visit. A lambda that names
// the exact kind wins over a generic const auto& one, so the generic one catches just the kinds
// left over.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
// Lets the compiler deduce the lambda types from the braces, so call sites need not name them.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

constexpr std::string_view SYMBOL = "\xEF\xBF\xBC";  // U+FFFC

// Builds the tail of a refusal: callers put "the text sits inside " or similar in front. The
// change id joins story, ":rev:" and the w:id of the element, so w:id 7 in the body gives
// "body:rev:7", and the same id is repeated in the suggested JSON. Absent attributes read as empty
// text.
std::string revision_description(const Dom& dom, NodeId rev, std::string_view story, std::string_view kind) {
  const std::string change = std::string(story) + ":rev:" + std::string(dom.attribute(rev, W::id()).value_or(""));
  const std::string author = messages::quoted(dom.attribute(rev, W::author()).value_or(""));
  return change + ", a tracked " + std::string(kind) + " by " + author +
         "; settle it first (\"resolve_revisions\": {\"accept\": {\"ids\": [\"" + change +
         "\"]}}, or reject), or comment on it";
}

// A U+FFFC typed as ordinary text is a Text segment and does not count. The comparison covers the
// whole segment, so one that holds more than the placeholder is no symbol either.
bool is_symbol(const inspect::Projection& pr, const inspect::Segment& s) {
  return s.kind != inspect::SegmentKind::Text && std::string_view(pr.text).substr(s.start, s.end - s.start) == SYMBOL;
}

}  // namespace

// Built from this transaction's own members. Called on origin it reads selectors by the ids the
// plan was written against; called here, by the ids that hold after settling.
origin::Ids Transaction::view() const {
  return origin::Ids{ids, opened.dom, paragraphs, locations, opened.body, tables};
}

// Turns a selector into an index into this transaction's paragraphs. With an origin, an id is
// looked up there first and carried over through its fate; without one it is looked up here
// directly. A selector that names a story instead of a paragraph falls through to the text search
// at the end.
std::expected<std::size_t, Refusal> Transaction::select(const Selector& selector, bool accept_merged) const {
  const origin::Ids own = view();
  std::optional<std::size_t> story;
  if (origin) {
    const origin::Ids plan_view = origin->view();
    auto pos = plan_view.position(selector);
    if (!pos) return std::unexpected(std::move(pos.error()));
    if (pos->kind == origin::Position::Kind::Paragraph) {
      // The fates are indexed by the origin's paragraph numbers, while fate.settled is a number in
      // this transaction. The two must not be mixed: old_id comes from plan_view, the settled id
      // in the message from this object.
      const origin::Fate& fate = origin->fates.at(pos->index);
      const std::string old_id = plan_view.paragraph_id(pos->index);
      switch (fate.kind) {
        case origin::Fate::Kind::Kept:
          return fate.settled;
        case origin::Fate::Kind::Merged:
          // A merged paragraph now holds the text of more than one old paragraph. An operation
          // that finds its own text can still work there, but one on the whole paragraph would
          // touch more than the plan named, so the caller has to opt in.
          if (accept_merged) return fate.settled;
          return std::unexpected(Refusal{
              "PARAGRAPH_RESOLVED",
              old_id + " merged into " + paragraph_id(fate.settled) +
                  " when the plan's revisions were settled; an operation on a whole paragraph needs its settled id, "
                  "so give a find, or settle the revisions first and read the document again",
              0});
        case origin::Fate::Kind::Gone:
          return std::unexpected(Refusal{
              "PARAGRAPH_RESOLVED", old_id + " is gone once the plan's revisions are settled: its text was removed", 0});
      }
    }
    // The origin's view found a story, not a paragraph. The selector is read again through the
    // settled ids because the index kept in story is compared with locations and ids of this
    // transaction.
    auto again = own.position(selector);
    if (!again) return std::unexpected(std::move(again.error()));
    if (again->kind == origin::Position::Kind::Paragraph) return again->index;
    story = again->index;
  } else {
    auto pos = own.position(selector);
    if (!pos) return std::unexpected(std::move(pos.error()));
    if (pos->kind == origin::Position::Kind::Paragraph) return pos->index;
    story = pos->index;
  }
  // An empty needle would match every paragraph of the story, so it is refused before the search.
  const std::string& needle = selector.text;
  if (needle.empty()) return std::unexpected(Refusal{"INVALID_EDIT", "paragraph selector text must be nonempty", 0});
  std::vector<std::size_t> kept;
  for (std::size_t g = 0; g < paragraphs.size(); ++g) {
    // Only paragraphs of the chosen story compete, so the same words in a header do not make a
    // body selector ambiguous. The comparison is byte for byte and therefore case sensitive.
    if (locations[g].story != *story) continue;
    const std::string& t = projections[g].text;
    const bool hit = selector.form == Selector::Form::StartsWith ? t.starts_with(needle)
                                                                 : t.find(needle) != std::string::npos;
    if (hit) kept.push_back(g);
  }
  if (kept.empty()) {
    return std::unexpected(Refusal{
        "ANCHOR_NOT_FOUND", "no paragraph of " + ids[*story] + " matches " + messages::quoted(needle), 0});
  }
  // Exactly one hit is a result. Two or more are refused with their ids listed and their number in
  // the Refusal, which resolve_one copies into the outcome.
  if (kept.size() == 1) return kept[0];
  std::string list;
  for (const auto g : kept) {
    if (!list.empty()) list += ", ";
    list += paragraph_id(g);
  }
  return std::unexpected(Refusal{"AMBIGUOUS_ANCHOR",
                                 std::to_string(kept.size()) + " paragraphs match " + messages::quoted(needle) + ": " +
                                     list,
                                 kept.size()});
}

// Names what encloses a node, for the refusals of check_range and check_insert_position. The
// ancestors run from the innermost outwards and the walk ends at the first w:p. A tracked change
// is returned at once, even when it lies outside a hyperlink, field or control already seen,
// because it has to be settled first; otherwise the innermost of those containers is named.
std::optional<std::string> Transaction::opaque_structure(NodeId node) const {
  const Dom& dom = opened.dom;
  std::vector<NodeId> ancestors;
  for (auto p = dom.parent(node); p; p = dom.parent(*p)) {
    if (dom.is_element(*p)) ancestors.push_back(*p);
  }
  // The story id is needed for the change id. A node under none of the listed story roots is
  // reported as body.
  std::string story = "body";
  for (const auto& s : stories) {
    if (std::find(ancestors.begin(), ancestors.end(), s.root) != ancestors.end()) {
      story = s.id;
      break;
    }
  }
  std::optional<std::string> remembered;
  for (const NodeId a : ancestors) {
    if (dom.name_is(a, W::p())) {
      // The paragraph was reached with no known container on the way. Text that is not top level
      // yet has no such wrapper is described as a field's result, since a complex field is marked
      // by runs beside the text and not by an element around it.
      if (remembered) return remembered;
      return std::string("the result of a field; edit the text on either side of it, or comment on it");
    }
    if (dom.name_is(a, W::ins())) return revision_description(dom, a, story, "insertion");
    if (dom.name_is(a, W::move_to())) return revision_description(dom, a, story, "move");
    if (dom.name_is(a, W::del())) return revision_description(dom, a, story, "deletion");
    // Once a container is remembered, outer containers no longer matter, but the loop goes on
    // because a tracked change may still enclose it.
    if (remembered) continue;
    if (dom.name_is(a, W::hyperlink())) {
      remembered = "a hyperlink; edit the text on either side of it, or comment on it";
    } else if (dom.name_is(a, W::fld_simple())) {
      const std::string instr(text::trim(dom.attribute(a, W::name("instr")).value_or("")));
      remembered = "the result of the field" + (instr.empty() ? std::string() : " " + messages::quoted(instr)) +
                   "; edit the text on either side of it, or comment on it";
    } else if (dom.name_is(a, W::sdt())) {
      std::string named;
      if (const auto pr = dom.element(a, W::sdt_pr())) {
        // The alias is the title a user sees in Word, so it is tried before the tag. An element
        // without a value does not end the search: with an alias lacking w:val and a tag "fee",
        // the tag is shown.
        for (const std::string_view which : {"alias", "tag"}) {
          const auto el = dom.element(*pr, W::name(which));
          if (!el) continue;
          if (const auto v = dom.attribute(*el, W::val())) {
            named = " (" + std::string(which) + " " + messages::quoted(*v) + ")";
            break;
          }
        }
      }
      remembered = "a content control" + named + "; change its text with fill_control, or comment on it";
    }
  }
  return remembered;
}

namespace {

// A content control whose text Word keeps as typed: not bound to data, not
// locked and not showing its placeholder.
bool free_control(const xmllinq::Dom& dom, NodeId sdt) {
  const auto pr = dom.element(sdt, W::sdt_pr());
  // Without properties there can be no binding, placeholder flag or lock.
  if (!pr) return true;
  if (dom.element(*pr, W::name("dataBinding")) || dom.element(*pr, W::name("showingPlcHdr"))) return false;
  const auto lock = dom.element(*pr, W::name("lock"));
  const std::string_view v = lock ? dom.attribute(*lock, W::val()).value_or("") : "";
  // Only the two locks that cover the content count. A control with "sdtLocked" cannot be removed
  // but its text may still change, so it passes, as does one without a lock.
  return v != "contentLocked" && v != "sdtContentLocked";
}

// The run of a segment stands in hyperlinks, free inline content controls,
// smart tags and simple fields alone between it and its paragraph, or in a
// complex field's result: text a reader sees in place, which an edit that
// crosses no field mark may change.
bool open_container(const xmllinq::Dom& dom, const inspect::Segment& s) {
  // Each ancestor up to the paragraph must be on the permitted list, and one other element is
  // enough to refuse. A run in a hyperlink inside a free control passes; the same run inside w:ins
  // does not. A run with no paragraph above it is refused.
  for (auto a = dom.parent(s.run); a; a = dom.parent(*a)) {
    if (dom.name_is(*a, W::p())) return true;
    if (dom.name_is(*a, W::sdt())) {
      if (!free_control(dom, *a)) return false;
    } else if (!dom.name_is(*a, W::hyperlink()) && !dom.name_is(*a, W::sdt_content()) &&
               !dom.name_is(*a, W::smart_tag()) && !dom.name_is(*a, W::fld_simple())) {
      return false;
    }
  }
  return false;
}

}  // namespace

// Returns the reason why the range from start up to but not including end cannot be edited, or
// nothing when it can. The offsets are byte offsets into pr.text.
std::optional<std::string> Transaction::check_range(const inspect::Projection& pr, std::size_t start,
                                                    std::size_t end, bool into_links) const {
  std::size_t covered = start;
  for (const auto& s : pr.segments) {
    // covered is the end of the last accepted segment, and segments that add nothing past it or
    // begin at or after end are skipped. For the range 4 to 10 over segments 0 to 6 and 6 to 12,
    // covered goes from 4 to 6 to 12, and both segments are tested.
    if (s.end <= covered || s.start >= end) continue;
    if (!s.top_level && !(into_links && open_container(opened.dom, s))) {
      return "the text sits inside " + opaque_structure(s.run).value_or("");
    }
    if (is_symbol(pr, s)) return std::string("the text crosses a symbol");
    covered = s.end;
  }
  // The segments ran out before the range did, so its tail has no run that an edit could change.
  if (covered < end) return std::string("the text is not addressable");
  for (const auto f : pr.field_marks) {
    // The comparison is strict at both ends. For a range 4 to 9 a mark at 4 or 9 only touches the
    // edge and is fine, while one at 5 to 8 would be cut through by the edit.
    if (start < f && f < end) return std::string("the text crosses a field; edit the text on either side of it, or comment on it");
  }
  return std::nullopt;
}

// Applies the container and symbol tests of check_range to the one segment that insertion_segment
// picks for the point. At a boundary between two segments join_previous tells which side is meant,
// so the same point can be allowed with one value and refused with the other.
std::optional<std::string> Transaction::check_insert_position(const inspect::Projection& pr, std::size_t point,
                                                              bool join_previous, bool into_links) const {
  // An empty paragraph has no text for the insertion to join, so the caller is sent to
  // insert_paragraph before any segment is looked up.
  if (pr.text.empty()) return std::string("cannot insert text into an empty paragraph; use insert_paragraph");
  const inspect::Segment* chosen = insertion_segment(pr.segments, point, join_previous);
  if (!chosen) return std::string("no run holds the insertion point");
  if (!chosen->top_level && !(into_links && open_container(opened.dom, *chosen))) {
    return "the insertion point sits inside " + opaque_structure(chosen->run).value_or("");
  }
  if (is_symbol(pr, *chosen)) return std::string("the insertion point touches a symbol");
  return std::nullopt;
}

// Searches first and checks the structure second, so a find that matches in the wrong place is
// reported as UNSUPPORTED_STRUCTURE and not as missing. The match count in outcome is kept in that
// refusal.
std::expected<std::pair<std::size_t, std::size_t>, Refusal> Transaction::find_range(
    const inspect::Projection& pr, std::string_view find, std::optional<std::uint64_t> occurrence,
    EditOutcome& outcome) const {
  auto range = locate(pr, find, occurrence, outcome);
  if (!range) return std::unexpected(std::move(range.error()));
  if (auto problem = check_range(pr, range->first, range->second)) {
    return std::unexpected(Refusal{"UNSUPPORTED_STRUCTURE", std::move(*problem), outcome.matches});
  }
  return *range;
}

// Finds the paragraph that would be joined onto paragraph p, or says why there is none. Nothing is
// changed here.
std::expected<std::size_t, std::string> Transaction::merge_partner(std::size_t p) const {
  const Dom& dom = opened.dom;
  const NodeId node = paragraphs.at(p);
  std::optional<NodeId> next;
  for (const NodeId n : dom.nodes_after_self(node)) {
    // Text nodes and range markup between the two paragraphs are stepped over. The first other
    // element decides: if it is a table, for example, the merge is refused and no later paragraph
    // is tried.
    if (!dom.is_element(n) || is_range_markup(dom, n)) continue;
    next = n;
    break;
  }
  if (!next || !dom.name_is(*next, W::p())) return std::unexpected("the next element is not a paragraph in the same container");
  const auto at = paragraph_index.find(*next);
  if (at == paragraph_index.end()) return std::unexpected("the next paragraph is not addressable");
  // Section properties inside a paragraph end a section there. Merging would lose them, and with
  // them the section break.
  if (const auto ppr = dom.element(node, W::p_pr()); ppr && dom.element(*ppr, W::sect_pr())) {
    return std::unexpected("the paragraph carries section properties a merge would drop");
  }
  return at->second;
}

namespace {

// Resolves an operation of one kind on the paragraph its selector reached:
// one call operator a kind, over what resolve_one found first.
class KindOnParagraph {
  // The members below take their initial values from tx and p, and members are initialised in the
  // order of their declaration. tx and p must therefore stay above pr, T, in_body, node and dom.
  const Transaction& tx;
  std::string_view id;
  EditOutcome& outcome;
  const std::size_t p;
  const inspect::Projection& pr = tx.projections[p];
  const std::string& T = pr.text;
  const bool in_body = tx.locations[p].story == 0;
  const NodeId node = tx.paragraphs[p];
  const Dom& dom = tx.opened.dom;

  // The outcome is copied as it stands at this moment, so a match count or context set before the
  // failure is still reported with it.
  KindResult fail(std::string_view code, std::string message) const {
    return std::unexpected(Refused{err(code, id, std::move(message)), outcome});
  }
  // Drops the match count of the refusal. That is enough after find_range and locate, which are
  // given the outcome itself; after select the count has to be set by hand.
  KindResult pass_on(const Refusal& r) const { return fail(r.code, r.message); }

  // What the kinds read of the transaction.
  const EditPlan* const plan = tx.plan;
  const inspect::Opened& opened = tx.opened;
  const decltype(Transaction::locations)& locations = tx.locations;
  const decltype(Transaction::projections)& projections = tx.projections;
  template <typename... A>
  decltype(auto) select(A&&... a) const { return tx.select(std::forward<A>(a)...); }
  template <typename... A>
  decltype(auto) find_range(A&&... a) const { return tx.find_range(std::forward<A>(a)...); }
  template <typename... A>
  decltype(auto) check_insert_position(A&&... a) const { return tx.check_insert_position(std::forward<A>(a)...); }
  template <typename... A>
  decltype(auto) merge_partner(A&&... a) const { return tx.merge_partner(std::forward<A>(a)...); }
  template <typename... A>
  decltype(auto) paragraph_id(A&&... a) const { return tx.paragraph_id(std::forward<A>(a)...); }
  template <typename... A>
  decltype(auto) resolve_style(A&&... a) const { return tx.resolve_style(std::forward<A>(a)...); }
  template <typename... A>
  decltype(auto) story_container(A&&... a) const { return tx.story_container(std::forward<A>(a)...); }
  // Copies the outcome into the draft, so context, matches and message must be set before this is
  // called.
  KindResult ok(Resolved entry) const { return Draft{{std::move(entry)}, outcome}; }
  // The result points into T and the offsets are bytes. A must not exceed b, or the length wraps
  // around.
  std::string_view slice(std::size_t a, std::size_t b) const { return std::string_view(T).substr(a, b - a); }

 public:
  KindOnParagraph(const Transaction& transaction, std::string_view id, EditOutcome& outcome, std::size_t p)
      : tx(transaction), id(id), outcome(outcome), p(p) {}

  // The replacement, format and comment are checked before the search, so a malformed operation is
  // reported as INVALID_EDIT whether or not its text occurs.
  KindResult operator()(const Replace& o) const {
    if (auto m = check_run_text(o.replacement)) return fail("INVALID_EDIT", *m);
    if (o.format) {
      if (auto m = check_format(*o.format, o.replacement.size())) return fail("INVALID_EDIT", *m);
    }
    if (o.comment) {
      if (auto m = check_comment(*o.comment)) return fail("INVALID_EDIT", *m);
    }
    auto r = find_range(pr, o.find, o.occurrence, outcome);
    if (!r) return pass_on(r.error());
    // The context shows old and new text in one mark: replacing "30" by "45" gives {30→45} within
    // its surroundings.
    outcome.context = text::context(T, r->first, r->second,
                                    "{" + std::string(slice(r->first, r->second)) + "\u2192" + o.replacement + "}");
    return ok(TextEdit{o.replacement, o.comment, o.format, p, r->first, r->second, true});
  }

  KindResult operator()(const Insert& o) const {
    if (auto m = check_run_text(o.text)) return fail("INVALID_EDIT", *m);
    if (o.format) {
      if (auto m = check_format(*o.format, o.text.size())) return fail("INVALID_EDIT", *m);
    }
    if (o.comment) {
      if (auto m = check_comment(*o.comment)) return fail("INVALID_EDIT", *m);
    }
    if (o.text.empty()) return fail("INVALID_EDIT", "text must be nonempty");
    // Counts the anchors given. None leaves the point undefined and two could contradict each
    // other, so both cases are refused.
    const int given = (o.after ? 1 : 0) + (o.before ? 1 : 0) + (o.position ? 1 : 0);
    if (given != 1) return fail("INVALID_EDIT", "insert needs exactly one of after, before, position");
    std::size_t point = 0;
    bool join = true;
    if (o.after || o.before) {
      auto r = find_range(pr, o.after ? *o.after : *o.before, o.occurrence, outcome);
      if (!r) return pass_on(r.error());
      // With the anchor at 10 to 13, after gives point 13 joined to the text before it, and before
      // gives point 10 joined to the text after it. The new text thus goes with the anchor itself
      // in both cases.
      point = o.after ? r->second : r->first;
      join = o.after.has_value();
    } else {
      // End means the length of the text, joined to what precedes; the other edge means 0, joined
      // to what follows. No search runs here, so the single match is set by hand.
      join = *o.position == Edge::End;
      point = join ? T.size() : 0;
      outcome.matches = 1;
    }
    if (auto m = check_insert_position(pr, point, join)) return fail("UNSUPPORTED_STRUCTURE", *m);
    outcome.context = text::context(T, point, point, "{+" + o.text + "}");
    return ok(TextEdit{o.text, o.comment, o.format, p, point, point, join});
  }

  // A deletion is a TextEdit with empty text, so it shares its entry type with Replace, Insert and
  // Redact.
  KindResult operator()(const Delete& o) const {
    auto r = find_range(pr, o.find, o.occurrence, outcome);
    if (!r) return pass_on(r.error());
    outcome.context = text::context(T, r->first, r->second, "{-" + std::string(slice(r->first, r->second)) + "}");
    return ok(TextEdit{"", std::nullopt, std::nullopt, p, r->first, r->second, true});
  }

  KindResult operator()(const Redact& o) const {
    // The report never shows the text to be hidden.
    EditOutcome hidden = outcome;
    // The search writes into a copy, and only the match count is taken back. Whatever else it
    // notes about the text stays out of the reported outcome.
    auto r = find_range(pr, o.find, o.occurrence, hidden);
    outcome.matches = hidden.matches;
    if (!r) {
      std::string message = r.error().message;
      const std::string q = anchor::quoted(o.find);
      // A refusal may quote the text that was searched for, so each quoted occurrence is replaced.
      // The step of 18 is the length of "the text to redact"; it moves past the words just put in,
      // so the loop ends even if they contain the quoted text. Changing the words means changing
      // the number.
      for (auto at = message.find(q); at != std::string::npos; at = message.find(q, at + 18)) {
        message.replace(at, q.size(), "the text to redact");
      }
      return fail(r.error().code, std::move(message));
    }
    // The blocks are used both as the new text and in the context, so the original wording appears
    // in neither.
    const std::string blocks = text::redaction(o.find);
    outcome.context = text::context(T, r->first, r->second, "{" + blocks + "}");
    return ok(TextEdit{blocks, std::nullopt, std::nullopt, p, r->first, r->second, true});
  }

  KindResult operator()(const FormatRun& o) const {
    // A format equal to a default RunFormat asks for no change, and the operation would do
    // nothing.
    if (o.format == RunFormat{}) return fail("INVALID_EDIT", "format_run needs at least one format field");
    if (auto m = check_format(o.format, o.find.size())) return fail("INVALID_EDIT", *m);
    auto r = find_range(pr, o.find, o.occurrence, outcome);
    if (!r) return pass_on(r.error());
    outcome.context = text::context(T, r->first, r->second, "{~" + std::string(slice(r->first, r->second)) + "}");
    return ok(RunFormatting{o.format, p, r->first, r->second});
  }

  KindResult operator()(const Comment& o) const {
    if (auto m = check_comment(o.text)) return fail("INVALID_EDIT", *m);
    if (o.through) {
      // Through spans whole paragraphs, which a find within one paragraph would contradict.
      if (o.find) return fail("INVALID_EDIT", "find and through cannot be combined: through comments on whole paragraphs");
      // A merged paragraph is not accepted as the end of the span, since it may hold more than the
      // paragraph the plan named.
      auto q = select(*o.through, false);
      if (!q) {
        // select does not see the outcome, so its match count is copied before fail takes its
        // copy.
        outcome.matches = q.error().matches;
        return fail(q.error().code, "through: " + q.error().message);
      }
      outcome.matches = 1;
      // The end may be the starting paragraph itself, which gives a span of one. An earlier
      // paragraph or one in another story is refused.
      if (*q < p || locations[*q].story != locations[p].story) {
        return fail("INVALID_EDIT", "through (" + paragraph_id(*q) +
                                        ") must be in the same story as paragraph and not before it");
      }
      outcome.context = "{#" + paragraph_id(p) + " ... " + paragraph_id(*q) + "}";
      return ok(SpanComment{o.text, p, *q});
    }
    std::size_t start = 0, end = T.size();
    if (o.find) {
      // Uses locate alone, without the structure check of find_range. A comment leaves the text as
      // it is, so it may lie in a link, a field or a tracked change, which is why the refusals
      // elsewhere offer it as the way out.
      auto r = locate(pr, *o.find, o.occurrence, outcome);
      if (!r) return pass_on(r.error());
      start = r->first;
      end = r->second;
    } else {
      outcome.matches = 1;
    }
    outcome.context = text::context(T, start, end, "{#" + std::string(slice(start, end)) + "}");
    return ok(TextComment{o.text, p, start, end});
  }

  KindResult operator()(const InsertFootnote& o) const {
    // The loop has no step of its own: text::next reads one character and moves i past it. A
    // control character anywhere refuses the note.
    for (std::size_t i = 0; i < o.text.size();) {
      if (text::is_control(text::next(o.text, i))) return fail("INVALID_EDIT", std::string(NOT_PLAIN));
    }
    if (text::trim(o.text).empty()) return fail("INVALID_EDIT", "text must be nonempty");
    if (!in_body) return fail("UNSUPPORTED_STRUCTURE", "footnotes can be inserted in the body only");
    auto r = find_range(pr, o.after, o.occurrence, outcome);
    if (!r) return pass_on(r.error());
    // find_range has cleared the anchor as a range. The point after it is checked separately
    // because the reference goes in there, joined to the text before it.
    if (auto m = check_insert_position(pr, r->second, true)) return fail("UNSUPPORTED_STRUCTURE", *m);
    outcome.context = text::context(T, r->second, r->second, "{^" + text::excerpt(o.text, 40) + "}");
    return ok(FootnoteInsertion{o.text, p, r->second});
  }

  KindResult operator()(const InsertParagraph& o) const {
    outcome.matches = 1;
    // Without like, the anchor paragraph also serves as the model.
    std::size_t like = p;
    if (o.like) {
      // Here a merged paragraph is accepted, unlike for the anchor, whose selector resolve_one
      // reads with accept_merged false. The prefix tells the reader which of the two selectors
      // failed.
      auto l = select(*o.like, true);
      if (!l) return fail(l.error().code, "like: " + l.error().message);
      like = *l;
    }
    // One run with text is enough, so runs "" and "Fee" pass this test while a list of empty runs,
    // or no runs, does not.
    bool any_text = false;
    for (const auto& run : o.runs) any_text = any_text || !run.text.empty();
    if (!any_text) return fail("INVALID_EDIT", "runs must carry text");
    std::string joined;
    for (const auto& run : o.runs) {
      if (auto m = check_run_text(run.text)) return fail("INVALID_EDIT", *m);
      if (auto m = check_format(run.format(), run.text.size())) return fail("INVALID_EDIT", *m);
      joined += run.text;
    }
    if (o.comment) {
      if (auto m = check_comment(*o.comment)) return fail("INVALID_EDIT", *m);
    }
    std::optional<std::string> style;
    if (o.style) {
      auto s = resolve_style(*o.style);
      if (!s) return fail("UNKNOWN_STYLE", s.error());
      style = *s;
    }
    outcome.context = "{+\u00B6 " + text::excerpt(joined, 60) + "}";
    // The empty fourth value is the place where InsertToc puts its Toc; both kinds share this
    // entry.
    return ok(ParagraphInsertion{o.runs, style, o.comment, std::nullopt, p, like, o.position});
  }

  KindResult operator()(const DeleteParagraph& o) const {
    outcome.matches = 1;
    if (o.comment) {
      if (auto m = check_comment(*o.comment)) return fail("INVALID_EDIT", *m);
    }
    // Looks at all descendants, so section properties are found wherever they sit within the
    // paragraph.
    if (dom.has_descendant(node, W::sect_pr())) {
      return fail("UNSUPPORTED_STRUCTURE", "paragraph carries section properties");
    }
    if (const auto cells = dom.ancestors(node, W::tc()); !cells.empty()) {
      // Word needs a paragraph in each cell. Only direct children of the cell are counted, so
      // paragraphs of a table nested in it do not help.
      if (dom.elements(cells.front(), W::p()).size() == 1) {
        return fail("UNSUPPORTED_STRUCTURE", "a table cell must keep one paragraph");
      }
    }
    const auto [container, words] = story_container(node);
    const auto kids = dom.elements(container, W::p());
    // The same rule for the story. Comparing with node matters: when the container's only direct
    // paragraph is a different one, as for a paragraph inside a table, the deletion leaves it in
    // place.
    if (kids.size() == 1 && kids.front() == node) {
      return fail("UNSUPPORTED_STRUCTURE", std::string(words) + " must keep one paragraph");
    }
    outcome.context = "{-\u00B6 " + text::excerpt(T, 60) + "}";
    return ok(ParagraphDeletion{p});
  }

  KindResult operator()(const FormatParagraph& o) const {
    outcome.matches = 1;
    // With no field set there is nothing to apply, and the context would show an empty mark.
    if (!o.style && !o.alignment && !o.line_spacing && !o.space_before && !o.space_after) {
      return fail("INVALID_EDIT",
                  "format_paragraph needs style, alignment, line_spacing, space_before or space_after");
    }
    std::optional<std::string> style;
    if (o.style) {
      auto s = resolve_style(*o.style);
      if (!s) return fail("UNKNOWN_STYLE", s.error());
      style = *s;
    }
    std::string parts;
    auto piece = [&](const std::string& s) {
      if (!parts.empty()) parts += ' ';
      parts += s;
    };
    if (style) piece("style=" + *style);
    if (o.alignment) {
      static constexpr std::string_view SHOWN[] = {"left", "center", "right", "both"};
      // The enum value is the index, so this list must keep the order and the length of the
      // alignment enum. The word "both" is the file format's name for justified text.
      piece("alignment=" + std::string(SHOWN[static_cast<std::size_t>(*o.alignment)]));
    }
    // Line spacing is held in 240ths of a line and the spaces in twentieths of a point. A value of
    // 360 is shown as 1.5, and 120 as 6pt. Only the context is converted; the entry keeps the raw
    // numbers.
    if (o.line_spacing) piece("line_spacing=" + shortest_decimal(o.line_spacing->value / 240.0));
    if (o.space_before) piece("space_before=" + shortest_decimal(o.space_before->value / 20.0) + "pt");
    if (o.space_after) piece("space_after=" + shortest_decimal(o.space_after->value / 20.0) + "pt");
    outcome.context = "{\u00B6 " + parts + "} " + text::excerpt(T, 40);
    // Takes the number out of an optional wrapper. An unset field stays unset, so it remains
    // distinct from a given zero.
    auto value = [](const auto& v) -> std::optional<std::uint32_t> {
      if (!v) return std::nullopt;
      return v->value;
    };
    return ok(ParagraphFormat{style, o.alignment, value(o.line_spacing), value(o.space_before),
                              value(o.space_after), p});
  }

  KindResult operator()(const MergeParagraphs& o) const {
    outcome.matches = 1;
    const std::string separator = o.separator.value_or("");
    if (auto m = check_text(separator)) return fail("INVALID_EDIT", *m);
    auto n = merge_partner(p);
    if (!n) return fail("UNSUPPORTED_STRUCTURE", n.error());
    // Shows both sides of the seam: the last 20 characters here, the separator in place of the
    // paragraph mark, and the start of the next paragraph.
    outcome.context = text::last_chars(T, 20) + "{\u00B6\u2192" + separator + "}" +
                      text::excerpt(projections[*n].text, 20);
    return ok(Merge{separator, p, *n});
  }

  KindResult operator()(const InsertTable& o) const {
    outcome.matches = 1;
    if (!in_body) return fail("UNSUPPORTED_STRUCTURE", "insert_table is supported in the body only");
    if (!dom.ancestors(node, W::tc()).empty()) {
      return fail("UNSUPPORTED_STRUCTURE", "the anchor paragraph is in a table cell; nested tables are not supported");
    }
    // Must run before the code below, which divides by the column count and reads rows[0].
    auto columns = structural::check_rows(o.rows, o.widths_dxa);
    if (!columns) return fail("INVALID_EDIT", columns.error());
    std::vector<std::uint32_t> widths;
    if (o.widths_dxa) {
      widths = *o.widths_dxa;
    } else {
      const std::uint32_t w = structural::text_width(dom, opened.body);
      // Whole-number division shares the text width equally. A width of 9000 over 7 columns gives
      // 1285 each, and the remaining 5 are not handed out.
      widths.assign(*columns, static_cast<std::uint32_t>(w / *columns));
    }
    // When no style is named, TableGrid is asked for. The entry also records whether the document
    // defines the style found.
    auto style = structural::resolve_table_style(structural::table_styles(opened), o.style.value_or("TableGrid"));
    if (!style) return fail("UNKNOWN_STYLE", style.error());
    std::string first_row;
    for (std::size_t c = 0; c < o.rows[0].size(); ++c) {
      if (c) first_row += " | ";
      first_row += o.rows[0][c];
    }
    outcome.context = "{+table " + std::to_string(o.rows.size()) + "x" + std::to_string(*columns) + "} " +
                      text::excerpt(first_row, 60);
    return ok(TableInsertion{o.rows, widths, style->id, style->defined, p, o.position, o.header_row});
  }

  KindResult operator()(const InsertImage& o) const {
    outcome.matches = 1;
    if (!in_body) return fail("UNSUPPORTED_STRUCTURE", "pictures can be inserted in the body only");
    std::optional<std::string_view> type;
    if (o.content_type) type = *o.content_type;
    // type is a view into the operation, which outlives this call. The size used afterwards is the
    // one in the returned picture and not o.width_emu, which may be unset.
    auto picture = images::picture(o.image_base64, type, o.width_emu, o.alt.value_or(""));
    if (!picture) return pass_on(picture.error());
    outcome.context = "{+\u00B6 picture " + picture->content_type + " " + std::to_string(picture->width) + "x" +
                      std::to_string(picture->height) + " EMU} " + text::excerpt(T, 40);
    return ok(PictureInsertion{std::move(*picture), p, o.position});
  }

  KindResult operator()(const InsertToc& o) const {
    outcome.matches = 1;
    if (!in_body) return fail("UNSUPPORTED_STRUCTURE", "a table of contents goes in the body");
    // Word has heading levels 1 to 9, and the levels given here run from 1 up to this number.
    if (o.levels < 1 || o.levels > 9) {
      return fail("INVALID_EDIT", "levels " + std::to_string(o.levels) + " is outside 1..=9");
    }
    if (o.title) {
      if (o.title->empty()) return fail("INVALID_EDIT", "title must carry text");
      if (auto m = check_text(*o.title)) return fail("INVALID_EDIT", *m);
    }
    outcome.context = "{+TOC 1-" + std::to_string(o.levels) + "}";
    // This is a note on a successful outcome, not a failure: the operation still returns its
    // entry, and the message travels with it.
    if (!plan->update_fields) {
      outcome.message =
          "the TOC has no entries until its fields are updated: set \"update_fields\": true, or update fields "
          "in Word";
    }
    // A table of contents goes in as a paragraph insertion without runs. The anchor p is passed
    // twice, as the place and as the model paragraph.
    return ok(ParagraphInsertion{{}, std::nullopt, std::nullopt, Toc{o.title, o.levels}, p, p, o.position});
  }

  // Lets std::visit compile for the kinds without an operator of their own. Overload resolution
  // prefers the exact operators above, so a new kind that lacks one ends here with INVALID_PLAN.
  template <typename Other>
  KindResult operator()(const Other&) const { return fail("INVALID_PLAN", "rewrite, list, page_setup and thread operations resolve on their own paths"); }
};

}  // namespace

// Handles the kinds that start from a paragraph: it picks the selector, finds the paragraph, makes
// the checks that several kinds share and then hands over to KindOnParagraph. A failure at any
// point carries the outcome filled in so far.
KindResult Transaction::resolve_one(std::string_view id, const Operation& op) const {
  EditOutcome outcome;
  outcome.id = std::string(id);
  auto fail = [&](std::string_view code, std::string message) -> KindResult {
    return std::unexpected(Refused{err(code, id, std::move(message)), outcome});
  };
  auto pass_on = [&](const Refusal& r) -> KindResult { return fail(r.code, r.message); };
  const std::size_t kind = op.kind.index();
  switch (kind) {
    // These numbers are positions in the variant of op.kind, so inserting or moving an alternative
    // there shifts them. The kinds listed must not go on, because the visit below sets no selector
    // for them and the pointer would still be null when it is read.
    case 9: case 10: case 11: case 12:
      return fail("INVALID_PLAN", "thread operations resolve through resolve_thread");
    case 14: return fail("INVALID_PLAN", "list resolves through resolve_list");
    case 15: return fail("INVALID_PLAN", "watermark resolves through resolve_watermark");
    case 16: return fail("INVALID_PLAN", "fill_control resolves through resolve_fill_control");
    case 20: return fail("INVALID_PLAN", "page_setup resolves through resolve_page_setup");
    case 23: return fail("INVALID_PLAN", "settings resolve through resolve_settings");
    case 7: return fail("INVALID_PLAN", "rewrite, list, page_setup and thread operations resolve on their own paths");
    default: break;
  }
  // The paragraph selector and whether a merged paragraph may be reached.
  const Selector* selector = nullptr;
  // True for operations that look for their own text within the paragraph, such as Replace or
  // Delete, and false where the whole paragraph is the target. Insert and Comment depend on their
  // fields: an insert by position or a comment without find needs an unmerged paragraph.
  bool accept_merged = false;
  std::visit(Overloaded{
                 [&](const Replace& o) { selector = &o.paragraph; accept_merged = true; },
                 [&](const Insert& o) { selector = &o.paragraph; accept_merged = o.after || o.before; },
                 [&](const Delete& o) { selector = &o.paragraph; accept_merged = true; },
                 [&](const Comment& o) { selector = &o.paragraph; accept_merged = o.find && !o.through; },
                 [&](const InsertParagraph& o) { selector = &o.paragraph; },
                 [&](const DeleteParagraph& o) { selector = &o.paragraph; },
                 [&](const FormatParagraph& o) { selector = &o.paragraph; },
                 [&](const MergeParagraphs& o) { selector = &o.paragraph; },
                 [&](const InsertTable& o) { selector = &o.paragraph; },
                 [&](const FormatRun& o) { selector = &o.paragraph; accept_merged = true; },
                 [&](const InsertFootnote& o) { selector = &o.paragraph; },
                 [&](const InsertImage& o) { selector = &o.paragraph; },
                 [&](const InsertToc& o) { selector = &o.paragraph; },
                 [&](const Redact& o) { selector = &o.paragraph; accept_merged = true; },
                 [&](const auto&) {},
             },
             op.kind);
  auto selected = select(*selector, accept_merged);
  if (!selected) {
    outcome.matches = selected.error().matches;
    return pass_on(selected.error());
  }
  const std::size_t p = *selected;
  // This is the id after settling, which can differ from the one written in the plan's selector.
  outcome.paragraph = paragraph_id(p);
  const bool in_body = locations[p].story == 0;

  // Occurrence picks among matches, so without text to search for it has no meaning. It is refused
  // here instead of being silently ignored.
  if (const auto* o = std::get_if<Insert>(&op.kind); o && o->occurrence && !o->after && !o->before) {
    return fail("INVALID_EDIT", "occurrence needs an anchor: give find, after or before");
  }
  if (const auto* o = std::get_if<Comment>(&op.kind); o && o->occurrence && !o->find) {
    return fail("INVALID_EDIT", "occurrence needs an anchor: give find, after or before");
  }
  {
    // For a Comment operation this is always true; for the others it depends on whether they carry
    // an optional comment. Editing text in a header stays possible as long as no comment comes
    // with it.
    bool comments_here = std::holds_alternative<Comment>(op.kind);
    if (const auto* o = std::get_if<Replace>(&op.kind)) comments_here = o->comment.has_value();
    if (const auto* o = std::get_if<Insert>(&op.kind)) comments_here = o->comment.has_value();
    if (const auto* o = std::get_if<InsertParagraph>(&op.kind)) comments_here = o->comment.has_value();
    if (comments_here && !in_body) {
      return fail("COMMENT_NOT_IN_BODY",
                  "comments are supported in the body only: Word cannot anchor one in a header, footer or note");
    }
  }
  // The visitor holds outcome by reference and copies it into its result, so it needs to live only
  // for this call.
  return std::visit(KindOnParagraph(*this, id, outcome, p), op.kind);
}

// Resolves the operations in plan order and does not stop at a failure, so that the report has one
// outcome for each. The document is not edited here: the results gather in resolved, and the call
// fails with the first error if there was one.
std::expected<void, EditError> Transaction::resolve() {
  std::optional<EditError> first;
  for (std::size_t i = 0; i < plan->operations.size(); ++i) {
    const Operation& op = plan->operations[i];
    // An operation without an id is named by its place counted from one, so the first is "op-1".
    const std::string id = op.id ? *op.id : "op-" + std::to_string(i + 1);
    KindResult result = std::visit(
        Overloaded{
            [&](const Rewrite& o) { return resolve_rewrite(id, o); },
            [&](const List& o) { return resolve_list(id, o); },
            [&](const PageSetup& o) { return resolve_page_setup(id, o); },
            [&](const ReplyComment& o) {
              // The last value is the done flag. Only ResolveComment passes one from the plan; the
              // other thread actions give a fixed true.
              return resolve_thread(id, ThreadOp{ThreadOp::Action::Reply, o.comment_id, o.text, true});
            },
            [&](const ResolveComment& o) {
              return resolve_thread(id, ThreadOp{ThreadOp::Action::Resolve, o.comment_id, "", o.done});
            },
            [&](const EditComment& o) {
              return resolve_thread(id, ThreadOp{ThreadOp::Action::Edit, o.comment_id, o.text, true});
            },
            [&](const DeleteComment& o) {
              return resolve_thread(id, ThreadOp{ThreadOp::Action::Delete, o.comment_id, "", true});
            },
            [&](const Settings& o) { return resolve_settings(id, o); },
            [&](const Watermark& o) { return resolve_watermark(id, o); },
            [&](const FillControl& o) { return resolve_fill_control(id, o); },
            [&](const auto&) { return resolve_one(id, op); },
        },
        op.kind);
    if (result) {
      EditOutcome outcome = std::move(result->outcome);
      // The id, kind and status are set here for all paths, so the separate resolvers need not
      // agree on filling them in.
      outcome.id = id;
      outcome.kind = std::string(kind_name(op.kind));
      outcome.status = "ok";
      outcomes.push_back(std::move(outcome));
      // One operation may yield several entries. Each is stored with the index of its operation,
      // which keeps the link back to the plan.
      for (auto& entry : result->entries) resolved.emplace_back(i, std::move(entry));
      continue;
    }
    EditOutcome outcome = std::move(result.error().outcome);
    outcome.id = id;
    outcome.kind = std::string(kind_name(op.kind));
    outcome.status = "failed";
    // Code and message are copied out before the error may be moved into first below; the other
    // order would read an emptied error.
    outcome.code = result.error().error.code;
    outcome.message = result.error().error.message;
    outcomes.push_back(std::move(outcome));
    if (!first) first = std::move(result.error().error);
  }
  if (first) {
    // Attached after the loop, so the returned error carries the outcomes of the operations that
    // came after the failing one as well.
    first->outcomes = outcomes;
    return std::unexpected(std::move(*first));
  }
  // Conflicts between operations are looked for only when each of them resolved, since the check
  // needs the complete set of entries.
  return check_conflicts();
}

}  // namespace edit
