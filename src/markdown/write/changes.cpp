// Tracked changes, comments and marks: what the Writer does with the
// CriticMarkup tokens, and the adjustments of a finished story.
#include <algorithm>
#include <limits>

#include "markdown/write/write.h"
#include "markdown/write/writer.h"
#include "util/utf8.h"

namespace markdown::write {

using xml::DELETED;
using xml::INSERTED;
using xml::UNCHANGED;

namespace {

// Saturates at the 32-bit maximum, where a plain cast would wrap round to a small number already
// in use.
std::uint32_t capped(std::size_t n) {
  return static_cast<std::uint32_t>(std::min<std::size_t>(n, std::numeric_limits<std::uint32_t>::max()));
}

bool is_table_edge(const xml::Item& item) {
  return std::holds_alternative<xml::TableStart>(item) || std::holds_alternative<xml::CellStart>(item) ||
         std::holds_alternative<xml::CellEnd>(item) || std::holds_alternative<xml::TableEnd>(item);
}

// The last top-level ParagraphStart before index, tables skipped.
std::optional<std::size_t> previous_top_paragraph(const std::vector<xml::Item>& items, std::size_t index) {
  // The walk goes backwards, so a TableEnd enters a table and its TableStart leaves it; nested
  // tables raise the depth further.
  std::size_t depth = 0;
  for (std::size_t i = index; i-- > 0;) {
    if (std::holds_alternative<xml::TableEnd>(items[i])) ++depth;
    else if (std::holds_alternative<xml::TableStart>(items[i]) && depth > 0) --depth;
    else if (depth == 0 && std::holds_alternative<xml::ParagraphStart>(items[i])) return i;
  }
  return std::nullopt;
}

// The kind and last change id when every run from start to the paragraph's
// end is in a change of one kind or is plain white space, and some run is
// changed.
std::optional<std::pair<std::uint8_t, std::uint32_t>> wholly_changed(const std::vector<xml::Item>& items, std::size_t start) {
  // The id returned is that of the last changed run, so two adjoining insertions with ids 4 and 5
  // give 5. An unchanged picture or note reference is not white space and makes the result empty.
  std::optional<std::pair<std::uint8_t, std::uint32_t>> found;
  for (std::size_t i = start + 1; i < items.size() && !std::holds_alternative<xml::ParagraphEnd>(items[i]); ++i) {
    const auto* run = std::get_if<xml::Run>(&items[i]);
    if (!run) continue;
    if (run->change_kind == UNCHANGED) {
      const bool white = run->content.kind == xml::RunContent::Kind::Tab || run->content.kind == xml::RunContent::Kind::Break ||
                         (run->content.kind == xml::RunContent::Kind::Text && util::utf8::trim_white(run->content.text).empty());
      if (!white) return std::nullopt;
      continue;
    }
    if (found && found->first != run->change_kind) return std::nullopt;
    found = std::pair{run->change_kind, run->change_id};
  }
  return found;
}

}  // namespace

void Writer::token(critic::Token t) {
  using critic::Token;
  // Inside a comment the other tokens are dropped, so a change or highlight cannot start in
  // comment text.
  if (comment) {
    if (t == Token::CommentClose) close_comment();
    return;
  }
  switch (t) {
    case Token::InsertOpen: open(false); break;
    case Token::DeleteOpen:
    case Token::SubstituteOpen: open(true); break;
    case Token::SubstituteSeparator:
      // For "{~~a~>b~~}" opened with id 5, the deleted half keeps 5 in first_part and the inserted
      // half gets 6. close_change hands both ids on, so that one attribution can cover both
      // halves.
      first_part = current_kind != UNCHANGED ? std::optional(current_id) : std::nullopt;
      ++revision_counter;
      current_kind = INSERTED;
      current_id = revision_counter;
      // With no boundary, close_change leaves closed_valid false, which keeps settle_mark from
      // moving a paragraph mark for a substitution.
      boundary = Boundary::None;
      break;
    case Token::InsertClose:
    case Token::DeleteClose:
    case Token::SubstituteClose: close_change(); break;
    case Token::HighlightOpen: {
      if (!in_paragraph) begin_paragraph();
      // The slot stays empty until a comment claims it; anchor_comment then writes the comment's
      // number there. The Anchor item holds the slot's index, not a comment number.
      document.anchors.emplace_back();
      const std::uint64_t index = document.anchors.size() - 1;
      story().push_back(xml::Anchor{index});
      highlight_open = true;
      highlight_anchor = index;
      highlight_number = highlight_counter++;
      pending_anchor = {};
      break;
    }
    case Token::HighlightClose:
      if (highlight_open) {
        highlight_open = false;
        // The highlight waits here for a comment. Further highlights can join it until push sees
        // visible text outside a highlight.
        pending_highlights.emplace_back(highlight_anchor, highlight_number);
        pending_anchor = AnchorRecord{AnchorRecord::Kind::Highlight, highlight_number, std::nullopt, std::nullopt, highlight_anchor, 0};
      }
      break;
    case Token::CommentOpen: open_comment(); break;
    case Token::CommentClose: break;
  }
}

// Starts a change and records where it began, in paragraphs and runs. settle_mark compares that
// record with the state at the paragraph's end to decide which paragraph mark belongs to the
// change.
void Writer::open(bool is_deletion) {
  if (!in_paragraph) begin_paragraph();
  ++revision_counter;
  current_kind = is_deletion ? DELETED : INSERTED;
  current_id = revision_counter;
  document.anchors.emplace_back();
  change_anchor = document.anchors.size() - 1;
  story().push_back(xml::Anchor{change_anchor});
  // A task item's box is pushed without being counted in runs, so a change right after it still
  // starts the paragraph. The box joins the change, otherwise an unchanged run would keep the
  // paragraph from being wholly changed.
  if (runs == 0) {
    for (const std::size_t i : task_markers)
      if (auto* run = std::get_if<xml::Run>(&story()[i])) {
        run->change_kind = current_kind;
        run->change_id = current_id;
      }
    task_markers.clear();
  }
  boundary = Boundary::Open;
  open_paragraph = paragraph_count;
  open_runs = runs;
  open_id = current_id;
  open_kind = current_kind;
  open_at_start = runs == 0;
  if (runs == 0) changed_from_start = true;
  pending_anchor = {};
}

// Ends the change but leaves a record in pending_anchor, so that a comment following directly can
// attach to it or attribute it. The next run pushed clears that record.
void Writer::close_change() {
  const bool was_open = current_kind != UNCHANGED;
  const std::uint32_t id = current_id;
  current_kind = UNCHANGED;
  current_id = 0;
  pending_anchor = AnchorRecord{AnchorRecord::Kind::Change, 0, first_part, was_open ? std::optional(id) : std::nullopt, change_anchor, 0};
  first_part.reset();
  closed_valid = boundary != Boundary::None;
  closed_id = open_id;
  // push sets this to true, which tells settle_mark whether the paragraph had more content after
  // the change closed.
  content_after_close = false;
}

void Writer::open_comment() {
  const std::uint32_t number = capped(document.comments.size());
  // Taking the record out means that a second comment does not attach to the same change, unless
  // close_comment puts the record back after an attribution.
  const AnchorRecord record = std::exchange(pending_anchor, AnchorRecord{});
  switch (record.kind) {
    case AnchorRecord::Kind::Highlight: anchor_comment(record, number); break;
    case AnchorRecord::Kind::None: anchor_here(number); break;
    case AnchorRecord::Kind::Change:
      // The comment may turn out to be only "Name (date)", which describes the change instead of
      // commenting on it. Its text is not known yet, so the decision waits for close_comment. A
      // substitution allows this twice, once for each half.
      if (record.second_part && (record.attributed == 0 || (record.attributed == 1 && record.first_part)))
        deferred_anchor = record;
      else
        anchor_comment(record, number);
      break;
  }
  // The comment starts with one empty paragraph because plain appends to the last one without
  // checking that it exists.
  comment = xml::Comment{{std::string()}, std::nullopt, number};
}

// Either uses the text as the attribution of the preceding change and drops the comment, or
// finishes a real comment. A dropped comment is not added to document.comments, so its number is
// free for the next one.
void Writer::close_comment() {
  xml::Comment c = std::move(*comment);
  comment.reset();
  const AnchorRecord deferred = std::exchange(deferred_anchor, AnchorRecord{});
  if (deferred.kind != AnchorRecord::Kind::None) {
    std::string joined;
    for (std::size_t i = 0; i < c.paragraphs.size(); ++i) {
      if (i) joined += '\n';
      joined += c.paragraphs[i];
    }
    const auto attribution = named(util::utf8::trim_white(joined));
    if (attribution && attribution->rest.empty()) {
      const std::pair<std::string, std::string> value{attribution->author.value_or(options.author), attribution->date};
      // In "{~~a~>b~~}" followed by comments from Ann and then Bob, each just a name and date,
      // Ann's first goes to both halves. The record returns with attributed set to 1, and Bob's
      // then replaces the value of the inserted half alone.
      if (deferred.attributed == 0 && deferred.first_part) document.attributions[*deferred.first_part] = value;
      if (deferred.second_part) document.attributions[*deferred.second_part] = value;
      if (deferred.first_part && deferred.second_part && deferred.attributed == 0) {
        pending_anchor = deferred;
        pending_anchor.attributed = 1;
      } else {
        pending_anchor = {};
      }
      return;
    }
    // The change already has its attribution, so this ordinary comment gets an anchor of its own
    // or the waiting highlights.
    if (deferred.attributed != 0) anchor_here(c.number);
    else anchor_comment(deferred, c.number);
  }
  while (c.paragraphs.size() > 1 && util::utf8::trim_white(c.paragraphs.back()).empty()) c.paragraphs.pop_back();
  if (!c.paragraphs.empty()) {
    // A name and date count when nothing follows or a colon does. "Ann (2024-01-02T10:00) agreed"
    // therefore stays ordinary comment text.
    const auto attribution = named(util::utf8::trim_white(c.paragraphs[0]));
    // "(date): text" without a name in front is a comment whose author is
    // empty, as the DOCX-to-Markdown views write one.
    if (attribution && (attribution->author ? attribution->rest.empty() || attribution->rest.starts_with(':')
                                            : attribution->rest.starts_with(':'))) {
      c.attribution = std::pair{attribution->author.value_or(std::string()), attribution->date};
      std::string_view rest = attribution->rest;
      if (!rest.empty()) rest.remove_prefix(1);
      // Leading white space goes; the end was trimmed with the paragraph.
      const std::string_view trimmed = util::utf8::trim_white(rest);
      c.paragraphs[0] = trimmed.empty() ? std::string() : std::string(rest.substr(static_cast<std::size_t>(trimmed.data() - rest.data())));
    }
  }
  if (!in_paragraph) begin_paragraph();
  // The end and the reference go into the story at the current position, whereas the start was
  // placed earlier through an anchor.
  story().push_back(xml::CommentEnd{c.number});
  story().push_back(xml::CommentReference{c.number});
  document.styles.insert("CommentText");
  document.styles.insert("CommentReference");
  document.comments.push_back(std::move(c));
}

// Fills in the comment number at the anchor where the commented stretch begins. The waiting
// highlights are used up even when the comment belongs to a change, so a later comment cannot
// claim them.
void Writer::anchor_comment(const AnchorRecord& record, std::uint32_t number) {
  const auto pending = std::exchange(pending_highlights, {});
  if (record.kind == AnchorRecord::Kind::Highlight) {
    // Several waiting highlights share one comment, which starts at the first of them; all their
    // numbers are recorded as commented.
    const std::uint64_t start = pending.empty() ? record.anchor : pending.front().first;
    if (start < document.anchors.size()) document.anchors[start] = number;
    document.commented_highlights.insert(record.highlight_number);
    for (const auto& [anchor, highlight] : pending) document.commented_highlights.insert(highlight);
  } else if (record.anchor < document.anchors.size()) {
    document.anchors[record.anchor] = number;
  }
}

// For a comment with no change directly before it. Waiting highlights take it; failing that, it
// gets a point anchor where the writer stands.
void Writer::anchor_here(std::uint32_t number) {
  if (!pending_highlights.empty()) {
    const auto [anchor, highlight] = pending_highlights.back();
    anchor_comment(AnchorRecord{AnchorRecord::Kind::Highlight, highlight, std::nullopt, std::nullopt, anchor, 0}, number);
    return;
  }
  if (!in_paragraph) begin_paragraph();
  document.anchors.emplace_back(number);
  story().push_back(xml::Anchor{document.anchors.size() - 1});
}

// Decides, as a paragraph ends, whether its mark is part of a change, and whether the paragraph is
// wholly changed. end_paragraph calls it while para_start still points to that paragraph. It also
// collects what row_ended needs to mark a whole table row.
void Writer::settle_mark() {
  std::vector<xml::Item>& items = story();
  const std::size_t p = para_start;
  // o: the previous paragraph, when its mark has the kind, is wholly changed.
  const auto o = [&](std::uint8_t kind) {
    // False only when the preceding paragraph's mark has this kind but that paragraph is not
    // wholly changed. That mark already joins the two paragraphs, so this one's own mark is left
    // alone. A table edge or the start of the story cuts the link.
    for (std::size_t i = p; i-- > 0;) {
      if (is_table_edge(items[i])) return true;
      if (const auto* prev = std::get_if<xml::ParagraphStart>(&items[i])) return prev->mark_kind != kind || prev->whole;
    }
    return true;
  };
  Boundary t = boundary;
  // The change opened in this paragraph and no run came after it, so it covers just the
  // paragraph's end. The position is kept because the mark may have to move when the change
  // closes.
  if (boundary != Boundary::None && current_kind != UNCHANGED && current_id == open_id && open_paragraph == paragraph_count &&
      open_runs == runs && !in_cell) {
    boundary = Boundary::BeganAtEnd;
    boundary_start = p;
    t = Boundary::BeganAtEnd;
  }
  auto& start = std::get<xml::ParagraphStart>(items[p]);
  // row_whole is 0 before any cell has reported, 1 while the reports agree on one kind, and 2 once
  // they differ. An inserted cell followed by a deleted one ends at 2.
  const auto tell_row = [&](std::uint8_t kind, std::uint32_t id) {
    if (row_whole == 0) {
      row_whole = 1;
      row_whole_kind = kind;
      row_whole_id = id;
    } else if (!(row_whole == 1 && row_whole_kind == kind)) {
      row_whole = 2;
    }
  };
  // A paragraph changed from its start to its end (white space between
  // changes of one kind counts as changed) is wholly inserted or deleted.
  const auto whole = runs > 0 && changed_from_start ? wholly_changed(items, p) : std::nullopt;
  closed_whole_in_change = false;
  // A change still open here runs over the paragraph's end, so the mark belongs to it whatever the
  // runs say.
  if (current_kind != UNCHANGED) {
    start.mark_kind = current_kind;
    start.mark_id = current_id;
    start.whole = whole && whole->first == current_kind;
    closed_whole_in_change = start.whole;
    // A change open across a cell's end cannot be judged from this cell; row_ended can still mark
    // the row if the same change was open at both of its ends.
    if (in_cell && runs > 0) row_whole = 2;
    return;
  }
  if (whole && o(whole->first)) {
    start.mark_kind = whole->first;
    start.mark_id = whole->second;
    start.whole = true;
    if (in_cell) tell_row(whole->first, whole->second);
  } else if (in_cell && runs > 0) {
    // A cell with content that is not wholly changed rules out marking the row by its cells.
    row_whole = 2;
  } else if (t == Boundary::BeganAtEnd && open_paragraph < paragraph_count && !in_cell && runs > 0 && closed_valid &&
             closed_id == open_id && !content_after_close) {
    // Say an insertion opens after "one", ends with the next paragraph "two", and nothing follows.
    // The insertion is then the paragraph "two" with its own mark, so the mark moves from "one" to
    // "two". With a table between them the marks stay as they were.
    const bool table_between =
        std::any_of(items.begin() + static_cast<std::ptrdiff_t>(boundary_start), items.begin() + static_cast<std::ptrdiff_t>(p),
                    [](const xml::Item& i) { return std::holds_alternative<xml::TableStart>(i) || std::holds_alternative<xml::TableEnd>(i); });
    if (!table_between && boundary_start < items.size()) {
      if (auto* first = std::get_if<xml::ParagraphStart>(&items[boundary_start])) {
        first->mark_kind = UNCHANGED;
        first->mark_id.reset();
      }
      start.mark_kind = open_kind;
      start.mark_id = open_id;
      start.whole = false;
    }
  }
}

// Remembers the change open at the row's start, for row_ended to compare.
void Writer::row_started(std::size_t index) {
  row_start = index;
  row_open_kind = current_kind;
  row_open_id = current_id;
  row_whole = 0;
}

void Writer::row_ended() {
  std::vector<xml::Item>& items = story();
  if (row_start < items.size())
    if (auto* row = std::get_if<xml::RowStart>(&items[row_start])) {
      // The same kind and id at both ends put the row inside one change. Otherwise the row is
      // marked only when its cells with content agreed on a kind.
      if (row_open_kind != NO_ROW && row_open_kind != UNCHANGED && current_kind == row_open_kind && current_id == row_open_id) {
        row->change_kind = row_open_kind;
        row->change_id = row_open_id;
      } else if (row_whole == 1) {
        row->change_kind = row_whole_kind;
        row->change_id = row_whole_id;
      }
    }
  row_open_kind = NO_ROW;
}

// Carries the change around a note reference into that reference's copy of the note. A note with
// changes of its own keeps them, and is marked as a whole only if all its runs have the
// reference's kind.
void Writer::settle_note(xml::Note& note, std::uint8_t kind, std::uint32_t id) {
  if (kind == UNCHANGED) {
    note.change_kind = UNCHANGED;
    note.change_id = 0;
    return;
  }
  bool marked = false;
  for (const xml::Item& item : note.items) {
    if (const auto* run = std::get_if<xml::Run>(&item); run && run->change_kind != UNCHANGED) marked = true;
    if (const auto* p = std::get_if<xml::ParagraphStart>(&item); p && p->mark_kind != UNCHANGED) marked = true;
  }
  if (!marked) {
    // The last paragraph's mark is left unchanged, since the end of a story cannot be joined to
    // anything after it.
    std::optional<std::size_t> last;
    for (std::size_t i = 0; i < note.items.size(); ++i)
      if (std::holds_alternative<xml::ParagraphStart>(note.items[i])) last = i;
    for (std::size_t i = 0; i < note.items.size(); ++i) {
      if (auto* run = std::get_if<xml::Run>(&note.items[i])) {
        run->change_kind = kind;
        run->change_id = id;
      } else if (auto* p = std::get_if<xml::ParagraphStart>(&note.items[i]); p && i != last) {
        p->mark_kind = kind;
        p->mark_id = id;
      }
    }
  }
  // A note without runs counts as agreeing, so an empty note takes the reference's kind.
  bool all = true;
  for (const xml::Item& item : note.items)
    if (const auto* run = std::get_if<xml::Run>(&item); run && run->change_kind != kind) all = false;
  note.change_kind = all ? kind : UNCHANGED;
  note.change_id = id;
}

// Returns the size when no end follows. Callers test end_of + 1 against the next paragraph's index
// to learn whether the two are directly adjacent.
std::size_t end_of(const std::vector<xml::Item>& items, std::size_t start) {
  for (std::size_t i = start; i < items.size(); ++i)
    if (std::holds_alternative<xml::ParagraphEnd>(items[i])) return i;
  return items.size();
}

void finish_story(std::vector<xml::Item>& items) {
  // 1. A story may not end in a table.
  if (!items.empty() && std::holds_alternative<xml::TableEnd>(items.back())) {
    std::size_t table = 0;
    for (std::size_t i = items.size(); i-- > 0;)
      if (std::holds_alternative<xml::TableStart>(items[i])) {
        table = i;
        break;
      }
    std::optional<std::pair<std::uint8_t, std::uint32_t>> rows;
    bool same = true;
    for (std::size_t i = table; i < items.size(); ++i)
      if (const auto* row = std::get_if<xml::RowStart>(&items[i])) {
        if (!rows) rows = std::pair{row->change_kind, row->change_id};
        else if (rows->first != row->change_kind) same = false;
      }
    // When the rows share one change, the added paragraph takes it too. Step 2 then clears it
    // again and tries to pass it to the paragraph before the table.
    xml::ParagraphStart start;
    if (rows && same && rows->first != UNCHANGED) {
      start.mark_kind = rows->first;
      start.mark_id = rows->second;
      start.whole = true;
    }
    items.emplace_back(start);
    items.emplace_back(xml::ParagraphEnd{});
  }
  // 2. The last paragraph mark cannot carry a change.
  const auto last = previous_top_paragraph(items, items.size());
  if (!last) return;
  auto& l = std::get<xml::ParagraphStart>(items[*last]);
  if (!l.whole || l.mark_kind == UNCHANGED) return;
  const std::uint8_t kind = l.mark_kind;
  const std::optional<std::uint32_t> id = l.mark_id;
  l.mark_kind = UNCHANGED;
  l.mark_id.reset();
  l.whole = false;
  const auto prev = previous_top_paragraph(items, *last);
  if (!prev) return;
  auto& p = std::get<xml::ParagraphStart>(items[*prev]);
  // With "keep" followed by a wholly deleted last paragraph "gone", the deletion moves to the mark
  // of "keep". Accepting it removes "gone" and its line, and "keep" stays.
  if (p.mark_kind == UNCHANGED) {
    p.mark_kind = kind;
    p.mark_id = id;
  } else if (p.mark_kind == kind && p.whole) {
    // Back over the directly preceding paragraphs wholly of L's kind to the
    // first one, f, and the paragraph b before them.
    std::size_t f = *prev;
    std::optional<std::size_t> b;
    while (const auto q = previous_top_paragraph(items, f)) {
      // Something between the paragraphs, such as a table, ends the walk with b unset, and nothing
      // further is moved.
      if (end_of(items, *q) + 1 != f) break;
      const auto& qp = std::get<xml::ParagraphStart>(items[*q]);
      if (qp.whole && qp.mark_kind == kind) {
        f = *q;
        continue;
      }
      b = q;
      break;
    }
    if (!b) return;
    auto& bp = std::get<xml::ParagraphStart>(items[*b]);
    // An unchanged paragraph before the group takes the change on its mark, as in the simple case
    // above; the group's own marks stay changed.
    if (bp.mark_kind == UNCHANGED) {
      bp.mark_kind = kind;
      bp.mark_id = id;
    } else if (bp.whole) {
      // b is wholly of the other kind: its content joins the front of f, as
      // for a replaced last paragraph, so no mark needs to carry both.
      const std::size_t b_end = end_of(items, *b);
      // The new order is everything before b, the start of f, the content of b, then the rest from
      // f on. The start and end of b are dropped, which leaves one paragraph where there were two.
      std::vector<xml::Item> merged;
      merged.reserve(items.size());
      for (std::size_t i = 0; i < *b; ++i) merged.push_back(std::move(items[i]));
      merged.push_back(std::move(items[f]));
      for (std::size_t i = *b + 1; i < b_end; ++i) merged.push_back(std::move(items[i]));
      for (std::size_t i = f + 1; i < items.size(); ++i) merged.push_back(std::move(items[i]));
      items = std::move(merged);
    }
  } else if (p.whole && end_of(items, *prev) + 1 == *last) {
    const std::size_t p_end = end_of(items, *prev);
    std::vector<xml::Item> merged;
    merged.reserve(items.size());
    for (std::size_t i = 0; i < *prev; ++i) merged.push_back(std::move(items[i]));
    merged.push_back(std::move(items[*last]));
    for (std::size_t i = *prev + 1; i < p_end; ++i) merged.push_back(std::move(items[i]));
    for (std::size_t i = *last + 1; i < items.size(); ++i) merged.push_back(std::move(items[i]));
    items = std::move(merged);
  }
}

}  // namespace markdown::write
