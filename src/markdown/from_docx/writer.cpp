/*
 * Writes a WordprocessingML tree as Markdown with CriticMarkup marks for changes and comments.
 * blocks walks a container and hands paragraphs and tables on; their text goes through
 * paragraph_inline, where inline_children and run_child fill a Critic token list that is then
 * rendered and pushed to an ooxml::Blocks. The walk shares the change stack, open comments, list
 * counters, note numbers and page position, so content has to be visited in document order. Text
 * boxes and comment bodies set the outer open comments aside and put them back. In agent mode,
 * paragraphs and tables also get an id line ahead of their text.
 */
#include "markdown/from_docx/writer.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <unordered_set>

#include "convert/numbering.h"
#include "convert/number_format.h"
#include "markdown/from_docx/text.h"

namespace markdown::from_docx {
namespace {

using critic::Critic;
using critic::Mark;
using critic::Token;

// U+E000, a private-use code point that opens the tags made by agent_tag. attribution drops
// leading copies of it from an author before using the name.
constexpr std::string_view AGENT_MARK = "\xEE\x80\x80";
// Text boxes nested deeper than this inside one another are not written.
constexpr unsigned BOX_DEPTH_LIMIT = 16;

std::optional<Mark> revision_kind(std::string_view local) {
  // A move counts as an insertion where the text arrives and a deletion where it left, so both
  // ends of it are written as ordinary changes.
  if (local == "ins" || local == "moveTo" || local == "cellIns") return Mark::Insert;
  if (local == "del" || local == "moveFrom" || local == "cellDel") return Mark::Delete;
  return std::nullopt;
}

std::optional<std::string_view> first_attr(const std::vector<std::pair<std::string, std::string>>& attrs,
                                           std::string_view name) {
  // Matches on the local name, so the prefix doesn't matter, and the first match wins. The view
  // points into attrs, which must outlive it.
  for (const auto& [k, v] : attrs)
    if (text::local_name(k) == name) return std::string_view(v);
  return std::nullopt;
}

std::optional<unsigned long long> read_number(std::optional<std::string_view> s) {
  unsigned long long v = 0;
  // A missing attribute and a malformed one such as "-1" both give none, so callers treat them
  // alike.
  if (!s || !text::read_unsigned(*s, v)) return std::nullopt;
  return v;
}

std::optional<std::string> style_val(const Element& p) {
  const Element* ppr = p.child("pPr");
  const Element* ps = ppr ? ppr->child("pStyle") : nullptr;
  const auto v = ps ? ps->attr("val") : std::nullopt;
  if (!v) return std::nullopt;
  return std::string(*v);
}

bool blank_list(const Critic& list) {
  // Opening and closing marks don't count as content: a paragraph holding just an empty insertion
  // is blank. A comment does count, since it has to be written somewhere.
  for (const Token& t : list.tokens) {
    if (t.kind == Token::Kind::Comment) return false;
    if ((t.kind == Token::Kind::Text || t.kind == Token::Kind::Raw) && !text::all_ws(t.text)) return false;
  }
  return true;
}

std::size_t char_count(std::string_view s) {
  // Counts the bytes that aren't UTF-8 continuation bytes, which for valid text is the number of
  // code points. List indents are measured in these, not in bytes.
  std::size_t n = 0;
  for (const char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace

// ---- OrderedIds --------------------------------------------------------------

void OrderedIds::push(const std::string& id) {
  // An id already held keeps its first place. slots_ holds the ids in push order and at_ maps each
  // held id to its index there, so the two must change together.
  if (at_.contains(id)) return;
  at_.emplace(id, slots_.size());
  slots_.emplace_back(id);
}

void OrderedIds::remove(const std::string& id) {
  auto it = at_.find(id);
  if (it == at_.end()) return;
  // Emptying the slot instead of erasing it leaves the indexes that at_ holds for later ids valid.
  // list skips such holes.
  slots_[it->second].reset();
  at_.erase(it);
  if (at_.empty()) {
    slots_.clear();
  } else if (slots_.size() > 64 && at_.size() * 2 < slots_.size()) {
    // Packs the slots once there are more than 64 and fewer than half are in use, for example 65
    // slots with 32 ids held. Order is kept.
    std::vector<std::optional<std::string>> kept;
    kept.reserve(at_.size());
    for (auto& s : slots_)
      if (s) {
        // The new index is stored before the string is moved out of the old slot, since the lookup
        // still needs it.
        at_[*s] = kept.size();
        kept.push_back(std::move(s));
      }
    slots_ = std::move(kept);
  }
}

std::vector<std::string> OrderedIds::list() const {
  std::vector<std::string> out;
  out.reserve(at_.size());
  for (const auto& s : slots_)
    if (s) out.push_back(*s);
  return out;
}

void OrderedIds::clear() {
  slots_.clear();
  at_.clear();
}

// ---- Revision marks ----------------------------------------------------------

std::string comment_note(const std::optional<std::string_view>& author, const std::optional<std::string_view>& date,
                         std::string_view body) {
  // Author "Ann", date "D" and body "hi" give "Ann (D): hi". A missing or blank part goes together
  // with its separator, so the body alone has no colon. Author and date are escaped here, while
  // the body is inserted as it comes.
  std::string head;
  if (author) {
    const std::string_view a = text::trim(*author);
    if (!a.empty()) head = critic::escape(a);
  }
  if (date) {
    const std::string_view d = text::trim(*date);
    if (!d.empty()) {
      if (!head.empty()) head.push_back(' ');
      head += "(" + critic::escape(d) + ")";
    }
  }
  if (head.empty()) return std::string(body);
  if (body.empty()) return head;
  return head + ": " + std::string(body);
}

std::optional<std::string> attribution(const std::vector<std::pair<std::string, std::string>>& attrs) {
  std::optional<std::string_view> author = first_attr(attrs, "author");
  if (author)
    while (author->starts_with(AGENT_MARK)) author->remove_prefix(AGENT_MARK.size());
  // With an empty body comment_note returns just the head, so an author and date that are both
  // missing or blank end as none.
  const std::string out = comment_note(author, first_attr(attrs, "date"), "");
  if (out.empty()) return std::nullopt;
  return out;
}

std::vector<Change> revision_marks(const Element& properties) {
  std::vector<Change> out;
  for (const Element* c : properties.elements())
    if (auto kind = revision_kind(c->local())) out.push_back(Change{*kind, attribution(c->attrs)});
  return out;
}

std::optional<Change> paragraph_mark(const Element& p) {
  // The change of the paragraph mark itself stands in pPr/rPr, apart from the changes of the
  // paragraph's text. A deletion wins over an insertion in whatever order they stand, and
  // otherwise the first mark is taken.
  const Element* ppr = p.child("pPr");
  const Element* rpr = ppr ? ppr->child("rPr") : nullptr;
  if (!rpr) return std::nullopt;
  std::vector<Change> marks = revision_marks(*rpr);
  for (Change& c : marks)
    if (c.mark == Mark::Delete) return c;
  if (!marks.empty()) return marks.front();
  return std::nullopt;
}

// Goes down through wrappers only and doesn't look inside a match, so collecting the rows of a
// table doesn't bring in the rows of a table nested in one of its cells.
void collect_named(const Element& e, std::string_view name, std::vector<const Element*>& out) {
  for (const Element* c : e.elements()) {
    const std::string_view l = c->local();
    if (l == name) out.push_back(c);
    else if (l == "sdt" || l == "sdtContent" || l == "customXml" || l == "ins") collect_named(*c, name, out);
  }
}

namespace {
bool is_drop_cap(const Element& p) {
  const Element* ppr = p.child("pPr");
  const Element* frame = ppr ? ppr->child("framePr") : nullptr;
  const auto v = frame ? frame->attr("dropCap") : std::nullopt;
  return v && (*v == "drop" || *v == "margin");
}
}  // namespace

bool has_markup(const Element& e, const std::unordered_map<std::string, Element>& comments) {
  // Searches the whole subtree, property elements included, and stops at the first hit. A comment
  // marker counts only if its id is in the comment map, but a revision element counts wherever it
  // stands.
  for (const Element* c : e.elements()) {
    const std::string_view l = c->local();
    if (l == "commentRangeStart" || l == "commentRangeEnd" || l == "commentReference") {
      const auto id = c->attr("id");
      if (!comments.empty() && id && comments.contains(std::string(*id))) return true;
    } else if (revision_kind(l)) {
      return true;
    }
    if (has_markup(*c, comments)) return true;
  }
  return false;
}

std::string resolve_author(std::string_view spec, const agent::Handles& handles) {
  std::string_view s = spec;
  if (s.starts_with('@')) s.remove_prefix(1);
  // A spec that is already a handle, with or without "@", is settled first. Only then is the full
  // spec, "@" included, looked up as an author name. If neither matches, the text without its
  // leading "@" is returned.
  for (const auto& [author, handle] : handles.by_author)
    if (handle == s) return text::fill("@{}", handle);
  if (auto h = handles.of(spec)) return text::fill("@{}", *h);
  return std::string(s);
}

std::string Writer::agent_tag(const std::vector<std::pair<std::string, std::string>>& attrs) const {
  std::string tag(AGENT_MARK);
  tag += agent::tag_of(attrs, handles);
  // The date is added only when dates are wanted and the handles ask for one for this author.
  if (dates && !attrs.empty()) {
    const auto author = first_attr(attrs, "author");
    const auto date = first_attr(attrs, "date");
    if (handles.needs_date(author) && date) tag += " " + std::string(*date);
  }
  return tag;
}

Change Writer::change_of(const Element& revision) const {
  const std::string_view l = revision.local();
  // Whatever isn't ins or moveTo is taken as a deletion, so callers must pass only the four
  // revision elements.
  const Mark kind = (l == "ins" || l == "moveTo") ? Mark::Insert : Mark::Delete;
  if (agent) return Change{kind, agent_tag(revision.attrs)};
  return Change{kind, attribution(revision.attrs)};
}

std::vector<Change> Writer::revision_marks_of(const Element& properties) const {
  // Picks the same marks as revision_marks, but in agent mode tags them with agent_tag instead of
  // the author and date note.
  std::vector<Change> out;
  for (const Element* c : properties.elements())
    if (auto kind = revision_kind(c->local()))
      out.push_back(Change{*kind, agent ? std::optional<std::string>(agent_tag(c->attrs)) : attribution(c->attrs)});
  return out;
}

// ---- Block walker --------------------------------------------------------------

void Writer::blocks(const Element& container, ooxml::Blocks& out, std::vector<std::size_t>& list_widths) {
  // Wrappers are walked with the same out and list_widths, so a list runs on through content
  // controls and block-level revisions.
  const std::vector<const Element*> children = container.elements();
  for (std::size_t at = 0; at < children.size(); ++at) {
    const Element* c = children[at];
    const std::string_view l = c->local();
    if (l == "p") {
      // A drop cap is the first letters of the paragraph after it, set in a
      // frame of their own.
      if (at + 1 < children.size() && children[at + 1]->local() == "p" && is_drop_cap(*c)) {
        auto [list, trailing] = paragraph_inline(*c);
        // The letters wait in drop_cap until paragraph puts them before the next paragraph's text:
        // "O" and then "nce" give "Once". Several drop caps in a row add up, and drop_cap_index
        // keeps the index of the first.
        drop_cap += std::move(list).into_inline().render(true);
        if (!drop_cap_index) drop_cap_index = agent::index_of(*c);
        for (const std::string& b : trailing) {
          // Cleared so that the change of an earlier paragraph mark isn't carried over to the text
          // box.
          out.change.reset();
          out.push_paragraph("", b, false, false, false);
        }
        continue;
      }
      paragraph(*c, out, list_widths);
    } else if (l == "tbl") {
      table(*c, out, list_widths);
    } else if (l == "sdt") {
      if (const Element* content = c->child("sdtContent")) blocks(*content, out, list_widths);
    } else if (l == "sdtContent" || l == "customXml" || l == "txbxContent") {
      blocks(*c, out, list_widths);
    } else if (l == "ins" || l == "del" || l == "moveTo" || l == "moveFrom") {
      // The change only goes on the stack here. paragraph_inline opens the stacked changes afresh
      // in each paragraph, because a token list covers a single paragraph.
      change_stack.push_back(change_of(*c));
      blocks(*c, out, list_widths);
      if (!change_stack.empty()) change_stack.pop_back();
    } else if (l == "commentRangeStart" || l == "commentRangeEnd") {
      // Between blocks there is no token list to write to, so a note that falls due here is queued
      // in pending_comment_notes for the next paragraph or table.
      comment_range(*c, nullptr);
    }
  }
}

void Writer::flush_empty(ooxml::Blocks& out) {
  if (empty_paragraphs.empty()) return;
  bool advance = false;
  // A pending page start is used up here, so the page marker stands before the empty paragraphs
  // and the block after them doesn't advance again.
  if (page_starts) {
    advance = page_advance;
    page_advance = false;
  }
  page_lines(out, advance);
  std::vector<std::uint64_t> list = std::move(empty_paragraphs);
  empty_paragraphs.clear();
  std::size_t i = 0;
  while (i < list.size()) {
    // Joins consecutive indexes: 3, 4, 5, 9 is written as "p3-p5" and "p9". The test against the
    // largest value keeps the + 1 from wrapping to 0.
    std::size_t j = i + 1;
    while (j < list.size() && list[j - 1] != std::numeric_limits<std::uint64_t>::max() && list[j] == list[j - 1] + 1) ++j;
    if (j == i + 1) out.push_line(text::fill("<!-- p{} empty -->", list[i]));
    else out.push_line(text::fill("<!-- p{}-p{} empty -->", list[i], list[j - 1]));
    i = j;
  }
}

std::string Writer::take_notes() {
  std::string out;
  // table calls this because it has no token list of its own to put the notes in. Clearing the
  // queue keeps paragraph_inline from writing them again.
  for (const std::string& n : pending_comment_notes) out += "{>>" + n + "<<}";
  pending_comment_notes.clear();
  return out;
}

void Writer::page_lines(ooxml::Blocks& out, bool advance) {
  if (!page_mode) return;
  const auto marker = [&] { out.push_line(text::fill("<!-- page {} of {} -->", page, total_pages)); };
  // Page 0 means that no marker has been written yet. A first block that already advances still
  // gets the marker of page 1, then that of page 2 if there is one.
  if (page == 0) {
    page = 1;
    page_dirty = false;
    marker();
    if (advance && 1 < total_pages) {
      page = 2;
      marker();
    }
    return;
  }
  // page_dirty says that page was moved on without a marker, as happens after breaks inside a
  // block. Either branch writes one marker, for the page reached, and page doesn't go past
  // total_pages.
  if (advance && page < total_pages) {
    ++page;
    page_dirty = false;
    marker();
  } else if (page_dirty) {
    page_dirty = false;
    marker();
  }
}

std::string Writer::block_text(bool escape, std::string_view t) {
  if (!escape) return std::string(t);
  // Most lines start with nothing a Markdown reader takes for a block.
  bool any = false;
  for (std::size_t at = 0; at < t.size() && !any;) {
    const std::size_t first = t.find_first_not_of(' ', at);
    if (first == std::string_view::npos) break;
    const char c = t[first];
    // Only decides whether the slow path is needed. A character that agent::escape_block_start
    // acts on has to be in this set, or its line is returned unescaped. For "a\n- b" the second
    // line sets any, and then both lines go through the escaping.
    any = c == '#' || c == '+' || c == '-' || c == '=' || c == '>' || c == '|' || (c >= '0' && c <= '9');
    const std::size_t nl = t.find('\n', first);
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  if (!any) return std::string(t);
  std::string out;
  std::size_t at = 0;
  while (true) {
    const std::size_t nl = t.find('\n', at);
    out += agent::escape_block_start(t.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at));
    if (nl == std::string_view::npos) break;
    out.push_back('\n');
    at = nl + 1;
  }
  return out;
}

// ---- Paragraphs ------------------------------------------------------------------

bool Writer::paragraph_id_line(const Element& p, std::optional<std::uint64_t> first,
                               const std::optional<std::string>& style_id,
                               std::optional<unsigned> heading, bool blank,
                               const std::optional<std::pair<std::string, std::string>>& marker,
                               const std::optional<std::string>& heading_number, std::vector<std::string>& thread_ids,
                               const std::vector<std::string>& trailing, ooxml::Blocks& out) {
  const auto index = agent::index_of(p);
  // A false result tells paragraph to go on and write the text. True comes back only for an empty
  // paragraph that was queued in empty_paragraphs and needs no line of its own.
  if (!index) return false;
  std::vector<std::string> ids;
  // The ids are listed on the id line only when comments aren't written in the text.
  // block_comments is cleared in both cases, so the next paragraph starts with none.
  if (!comments) ids = block_comments.list();
  block_comments.clear();
  if (!ids.empty()) {
    const std::set<std::string> named(ids.begin(), ids.end());
    // A thread already named under "comments" isn't named a second time under "in".
    std::erase_if(thread_ids, [&](const std::string& t) { return named.contains(t); });
  }
  const bool page_break = agent::holds(p, agent::is_page_break);
  const bool section_break = agent::has_section_break(p);
  const auto move_page = [&](std::uint64_t n) {
    if (!page_mode || n == 0) return;
    // One of the n breaks is left to the advance passed to page_lines, hence n - 1: page 2 with
    // three breaks goes to 4, or to total_pages if that is less. Capping n - 1 first keeps the sum
    // small.
    const std::uint64_t target = std::min(total_pages, page + std::min<std::uint64_t>(n - 1, total_pages));
    if (target > page) {
      page = target;
      page_dirty = true;
    }
  };
  // Only a paragraph with nothing to report is queued. A break, number, list marker, comment id,
  // trailing text box or revision fact gives it an id line of its own even without text.
  if (blank && !page_break && trailing.empty() && !section_break && !heading_number && !marker && ids.empty() &&
      !agent::holds_revision_facts(p, changes_resolved, handles)) {
    if (!page_starts && agent::has_rendered_page_break(p)) {
      // Earlier empty paragraphs belong to the page before this break, so they are written before
      // the page marker, and this one is queued after it.
      flush_empty(out);
      page_lines(out, true);
      move_page(agent::rendered_page_breaks(p.children));
    }
    empty_paragraphs.push_back(*index);
    return true;
  }
  std::vector<std::string> tags;
  if (blank && !page_break && trailing.empty() && !section_break) tags.push_back("empty");
  // Has to come before page_advance is read: if there were queued paragraphs, flush_empty has
  // already used it up, and the same page start isn't counted twice.
  flush_empty(out);
  bool advance = false;
  if (page_starts) {
    advance = page_advance;
    page_advance = false;
  } else {
    advance = agent::has_rendered_page_break(p);
  }
  page_lines(out, advance);
  move_page(page_starts ? agent::page_breaks(p.children) : agent::rendered_page_breaks(p.children));
  // A break in this paragraph, or its index in page_starts, moves the page for the block that
  // follows, not for this one.
  if (page_starts && (page_break || page_starts->contains(*index))) page_advance = true;

  // A drop cap paragraph joined to this one widens the id: drop cap 4 and text 5 give "p4-p5".
  std::string id = first && *first < *index ? text::fill("p{}-p{}", *first, *index) : text::fill("p{}", *index);
  if (style_id) {
    // The style is left out where it adds nothing: "Heading2" on a level 2 heading, or "Normal" or
    // the default style on other text. A heading whose level comes from another style id shows
    // that id.
    const bool shown = heading ? *style_id != text::fill("Heading{}", *heading)
                               : (*style_id != "Normal" && (!default_style || *style_id != *default_style));
    if (shown) id += " " + *style_id;
  }
  const Element* ppr = p.child("pPr");
  if (ppr)
    if (const Element* jc = ppr->child("jc"))
      if (const auto v = jc->attr("val")) {
        if (*v == "center") tags.push_back("center");
        else if (*v == "right" || *v == "end") tags.push_back("right");
        else if (*v == "both" || *v == "distribute") tags.push_back("justify");
        else tags.push_back("left");
      }
  if (ppr)
    if (const Element* ind = ppr->child("ind")) {
      // The first name present decides, even if its value can't be read, so "left" goes before
      // "start". from_chars takes no leading "+", so it is skipped, and the whole value must be a
      // number: "720" gives a tag, "720pt" doesn't.
      const auto length = [&](std::string_view word, std::initializer_list<std::string_view> names) {
        for (std::string_view n : names)
          if (const auto v = ind->attr(n)) {
            double d = 0;
            const char* b = v->data();
            const char* e = v->data() + v->size();
            if (b != e && *b == '+') ++b;
            const auto [ptr, ec] = std::from_chars(b, e, d);
            if (b != e && ec == std::errc() && ptr == e) tags.push_back(text::fill("{} {}", word, agent::inches(d)));
            return;
          }
      };
      length("first-line", {"firstLine"});
      length("hanging", {"hanging"});
      length("left", {"left", "start"});
      length("right", {"right", "end"});
    }
  std::optional<std::string> label = heading_number;
  if (!label && marker) label = marker->second;
  if (label) {
    // "-" is the label that list_marker gives to bullets. Other labels are quoted, with backslash
    // and quote escaped so that the closing quote can be found.
    if (*label == "-") {
      tags.push_back("bullet");
    } else {
      std::string q;
      for (const char ch : *label) {
        if (ch == '\\') q += "\\\\";
        else if (ch == '"') q += "\\\"";
        else q.push_back(ch);
      }
      tags.push_back(text::fill("num \"{}\"", q));
    }
  }
  if (page_break) tags.push_back("page-break");
  if (section_break) tags.push_back("section-break");
  const auto [ins, del] = agent::mark_tags(p, handles);
  if (!ins.empty()) tags.push_back(text::fill("break-ins {}", agent::format_tags(ins)));
  if (!del.empty()) tags.push_back(text::fill("break-del {}", agent::format_tags(del)));
  std::vector<std::string> fmt;
  agent::format_change_tags::walk(p, handles, fmt);
  if (!fmt.empty()) tags.push_back(text::fill("fmt {}", agent::format_tags(fmt)));
  if (changes_resolved) {
    std::vector<std::string> revs;
    for (auto& [kind, tag] : agent::stamped_revs(p.attrs)) revs.push_back(std::move(tag));
    if (!revs.empty()) tags.push_back(text::fill("rev {}", agent::format_tags(revs)));
  }
  const auto refs = [](const std::vector<std::string>& list) {
    std::string s;
    // Ids 1 and 4 give "#c1 #c4".
    for (std::size_t i = 0; i < list.size(); ++i) s += (i ? " #c" : "#c") + list[i];
    return s;
  };
  if (!ids.empty()) tags.push_back(text::fill("comments {}", refs(ids)));
  if (!thread_ids.empty()) tags.push_back(text::fill("in {}", refs(thread_ids)));
  out.push_line(agent::line(id, tags));
  return false;
}

void Writer::paragraph(const Element& p, ooxml::Blocks& out, std::vector<std::size_t>& list_widths) {
  const Element* ppr = p.child("pPr");
  std::optional<std::string> style_id;
  std::optional<unsigned> heading;
  std::optional<NumRef> num_ref;
  if (ppr) {
    style_id = style_val(p);
    std::optional<unsigned long long> outline;
    if (const Element* o = ppr->child("outlineLvl")) outline = read_number(o->attr("val"));
    // The paragraph's own outline level goes before its style. 0 to 8 make a heading, capped at
    // six: 0 gives 1, 5 and 8 both give 6. A value of 9 or more makes no heading and also keeps
    // the style from making one.
    if (outline) {
      if (*outline < 9) heading = static_cast<unsigned>(std::min<unsigned long long>(*outline, 5) + 1);
    } else if (style_id) {
      heading = styles->heading_level(*style_id);
    }
    if (const Element* n = ppr->child("numPr")) num_ref = num_pr(*n);
    // Without a usable numPr of its own, the paragraph takes its numbering from the nearest style
    // in the basedOn chain that has one.
    if (!num_ref && style_id)
      for (const Style* s : styles->chain(*style_id))
        if (s->num) {
          num_ref = s->num;
          break;
        }
  }
  const bool hidden = agent && !comments;
  std::vector<std::string> before;
  // Taken before paragraph_inline runs, since that call opens and closes comments and changes the
  // list.
  if (agent) before = (hidden ? hidden_open_comments : open_comments).list();
  auto [list, trailing] = paragraph_inline(p);
  const bool blank = blank_list(list);
  // Emptied as they are read, so the letters go to this paragraph alone.
  const std::string lead = std::exchange(drop_cap, {});
  const std::optional<std::uint64_t> lead_index = std::exchange(drop_cap_index, std::nullopt);
  std::vector<std::string> thread_ids;
  if (agent) {
    thread_ids = threads_of(before);
    // The threads open at the start come first, then those open at the end that aren't among them.
    // A comment that both opens and closes inside the paragraph is in neither list.
    std::vector<std::string> after = (hidden ? hidden_open_comments : open_comments).list();
    if (after != before) {
      std::unordered_set<std::string_view> seen(thread_ids.begin(), thread_ids.end());
      std::vector<std::string> more;
      for (std::string& id : threads_of(after))
        if (!seen.contains(id)) more.push_back(std::move(id));
      for (std::string& id : more) thread_ids.push_back(std::move(id));
    }
  }
  std::optional<std::pair<std::string, std::string>> marker;
  std::optional<std::string> heading_number;
  if (num_ref) {
    // list_marker advances the counters, so it is called at most once per paragraph. Outside agent
    // mode a blank paragraph doesn't call it and uses up no number, and neither does a numbered
    // heading. Levels are capped at 8, the last of the nine.
    const unsigned level = static_cast<unsigned>(std::min<unsigned long long>(num_ref->second, 8));
    if (heading) {
      if (agent)
        if (auto m = list_marker(num_ref->first, level)) heading_number = m->second;
    } else if (!(blank && !agent)) {
      marker = list_marker(num_ref->first, level);
    }
  }
  // A list item's place: the open levels' widths, at most one level deeper
  // than the deepest open one, since a marker four columns past its
  // parent's text (or past the margin) reads as a code block.
  // A paragraph that writes no text keeps its id line inside the innermost
  // open item, so that the list goes on around it.
  std::size_t indent = 0;
  if (blank) {
    for (const std::size_t w : list_widths) indent += w;
  } else if (marker && !heading) {
    std::size_t k = num_ref ? std::min<unsigned long long>(num_ref->second, 8) : 0;
    // With one open width of 3, an item of level 2 gets k = 2: a default width of 2 is added and
    // indent is 5. An item of level 0 drops the open widths and stands at the margin.
    k = std::min(k, list_widths.size() + 1);
    if (list_widths.size() > k) list_widths.resize(k);
    while (list_widths.size() < k) list_widths.push_back(2);
    for (std::size_t i = 0; i < k; ++i) indent += list_widths[i];
  }
  if (agent) {
    // The id line and the lines before it stand inside the enclosing item.
    out.line_indent = indent;
    const bool done = paragraph_id_line(p, lead_index, style_id, heading, blank, marker, heading_number, thread_ids, trailing, out);
    out.line_indent = 0;
    if (done) {
      // A queued empty paragraph ends here, but drop cap letters waiting for it are still written
      // as a paragraph.
      if (!text::all_ws(lead)) out.push_paragraph("", lead, false, false, false);
      return;
    }
  }
  if (blank && !text::all_ws(lead)) {
    list_widths.clear();
    out.push_paragraph("", lead, false, false, false);
  }
  if (!blank) {
    // This consumes the token list, so blank had to be worked out earlier.
    const ooxml::Inline in = std::move(list).into_inline();
    const auto [starts, ends] = in.edges();
    if (heading) {
      list_widths.clear();
      // A Markdown heading is a single line, so its line breaks become spaces. In other paragraphs
      // they become hard breaks, a backslash before the newline.
      std::string t = text::replace_all(lead.empty() ? in.render(false) : lead + in.render(false), "\n", " ");
      if (heading_number) t = text::fill("{} {}", *heading_number, t);
      out.push_paragraph(std::string(*heading, '#') + " ", t, false, starts, ends);
    } else {
      std::string t = text::replace_all(block_text(true, lead.empty() ? in.render(true) : lead + in.render(true)),
                                        "\n", "\\\n");
      if (marker) {
        // Two lists written back to back would read as one; not where the
        // paragraph mark before is a change, which joins the two.
        if (indent == 0 && num_ref) {
          if (out.list_item && !out.change && !last_list.empty() && last_list != num_ref->first) {
            out.push_line("<!-- -->");
          }
          last_list = num_ref->first;
        }
        // The width is the marker plus one space: "10." gives 4, and at indent 2 the following
        // lines start after 6 spaces, under the item's text. Kept in list_widths, it also places a
        // deeper item below this one.
        list_widths.push_back(char_count(marker->first) + 1);
        const std::size_t continuation = indent + list_widths.back();
        t = text::replace_all(t, "\n", "\n" + std::string(continuation, ' '));
        out.push_paragraph(std::string(indent, ' ') + marker->first + " ", t, true, starts, ends);
      } else {
        list_widths.clear();
        out.push_paragraph("", t, false, starts, ends);
      }
    }
  }
  for (const std::string& b : trailing) {
    // A text box ends the list, as its text stands at the margin.
    list_widths.clear();
    out.change.reset();
    out.push_paragraph("", b, false, false, false);
  }
  if (agent || blank || !trailing.empty()) {
    // Only a paragraph with text and no trailing text box, outside agent mode, passes the change
    // of its mark on to the next block.
    out.change.reset();
  } else {
    out.change = paragraph_mark(p);
    if (out.change && in_comment) out.change->tag.reset();
  }
}

std::pair<Critic, std::vector<std::string>> Writer::paragraph_inline(const Element& p) {
  Critic list;
  list.verbatim = verbatim;
  list.in_cell = cell_depth != 0;
  list.agent = agent;
  bool bold = false, italic = false;
  if (const auto sid = style_val(p)) {
    // The flags are needed because a style may state false: the nearest style that says anything
    // settles the value, and a more distant true must not override it.
    bool have_b = false, have_i = false;
    for (const Style* s : styles->chain(*sid)) {
      if (!have_b && s->bold) bold = *s->bold, have_b = true;
      if (!have_i && s->italic) italic = *s->italic, have_i = true;
    }
  }
  // Queued notes belong to the main text, so they stay in the queue while a comment body is being
  // read.
  if (!in_comment) {
    for (std::string& n : pending_comment_notes) list.comment(std::move(n));
    pending_comment_notes.clear();
  }
  // Changes and highlights that began before this paragraph are opened again, one highlight for
  // each open comment, because the list starts empty.
  for (const Change& c : change_stack) list.open(c.mark, c.tag);
  list.open_repeated(Mark::Highlight, open_comments.size());
  // Marks the place after the reopened marks, where the note label goes in.
  const std::size_t start = list.tokens.size();
  std::vector<Field> fields;
  std::vector<std::string> trailing;
  inline_children(p, std::nullopt, bold, italic, fields, list, trailing);
  if (!in_comment && note_prefix) {
    bool has_text = false;
    for (const Token& t : list.tokens)
      if (t.kind == Token::Kind::Comment ||
          ((t.kind == Token::Kind::Text || t.kind == Token::Kind::Raw) && !text::all_ws(t.text))) {
        has_text = true;
        break;
      }
    // The label waits in note_prefix until a paragraph has text or a comment, so an empty first
    // paragraph doesn't use it up.
    if (has_text) {
      std::string label = std::move(*note_prefix);
      note_prefix.reset();
      // Strips the white space in front of the note's text, across several tokens if need be, so
      // that the text follows straight on the label. It stops at the first token that isn't plain
      // text.
      for (std::size_t i = start; i < list.tokens.size(); ++i) {
        Token& t = list.tokens[i];
        if (t.kind != Token::Kind::Text) break;
        t.text = std::string(text::trim_start(t.text));
        if (!t.text.empty()) break;
      }
      Token raw;
      raw.kind = Token::Kind::Raw;
      raw.text = std::move(label);
      list.tokens.insert(list.tokens.begin() + static_cast<std::ptrdiff_t>(start), std::move(raw));
    }
  }
  // Changes inside a comment body are written without their author tags.
  if (in_comment)
    for (Token& t : list.tokens)
      if (t.kind == Token::Kind::Open) t.tag.reset();
  return {std::move(list), std::move(trailing)};
}

void Writer::inline_children(const Element& e, const std::optional<std::string>& link, bool bold, bool italic,
                             std::vector<Field>& fields, Critic& list, std::vector<std::string>& trailing) {
  const std::vector<const Element*> children = e.elements();
  for (std::size_t at = 0; at < children.size(); ++at) {
    const Element* c = children[at];
    const std::string_view l = c->local();
    if (l == "p" || l == "tbl") {
      // Paragraphs and tables inside a paragraph (a content control holding
      // them) follow it as a story of their own, as text boxes do.
      Element story_root;
      // A run of neighbouring paragraphs and tables is gathered into one story, so lists and
      // paragraph joins work across it.
      for (; at < children.size() && (children[at]->is("p") || children[at]->is("tbl")); ++at)
        story_root.children.push_back(ooxml::Node::of(*children[at]));
      // The inner loop stops one past the run, and the outer loop adds one again.
      --at;
      if (box_depth >= BOX_DEPTH_LIMIT) continue;
      // The story must not repeat the highlights around it, and a range left open inside it must
      // not reach the text after it.
      OrderedIds saved_open = std::move(open_comments), saved_hidden = std::move(hidden_open_comments);
      open_comments.clear();
      hidden_open_comments.clear();
      ++box_depth;
      // Its empty paragraphs are recorded in it, after the paragraph.
      std::vector<std::uint64_t> saved_empty = std::move(empty_paragraphs);
      empty_paragraphs.clear();
      ooxml::Blocks story;
      std::vector<std::size_t> widths;
      blocks(story_root, story, widths);
      flush_empty(story);
      empty_paragraphs = std::move(saved_empty);
      trailing.push_back(std::move(story.out));
      --box_depth;
      open_comments = std::move(saved_open);
      hidden_open_comments = std::move(saved_hidden);
    } else if (l == "r") {
      const Element* rpr = c->child("rPr");
      // A hidden run is passed over whole, along with any field characters and references in it.
      if (rpr && rpr->toggle("vanish").value_or(false)) continue;
      bool b = bold, i = italic, u = false;
      if (rpr) {
        std::vector<const Style*> chain;
        if (const Element* rs = rpr->child("rStyle"))
          if (auto v = rs->attr("val")) chain = styles->chain(*v);
        const auto from_chain = [&](std::optional<bool> Style::*field) -> std::optional<bool> {
          for (const Style* s : chain)
            if (s->*field) return s->*field;
          return std::nullopt;
        };
        // The run's own property goes first, then its character style and that style's ancestors,
        // and last the value passed in from the paragraph style.
        if (auto t = rpr->toggle("b")) b = *t;
        else if (auto s = from_chain(&Style::bold)) b = *s;
        if (auto t = rpr->toggle("i")) i = *t;
        else if (auto s = from_chain(&Style::italic)) i = *s;
        // Underline is read only in agent mode. A u element without a value counts as underlined,
        // and nothing is taken from the paragraph style.
        if (agent) {
          if (const Element* ue = rpr->child("u")) {
            const auto v = ue->attr("val");
            u = !(v && *v == "none");
          } else if (auto s = from_chain(&Style::underline)) {
            u = *s;
          }
        }
      }
      std::string_view script;
      if (rpr)
        if (const Element* va = rpr->child("vertAlign")) {
          const auto v = va->attr("val");
          if (v && *v == "superscript") script = "sup";
          else if (v && *v == "subscript") script = "sub";
        }
      // A note reference is written as "[^1]", which already reads as a raised mark, so it gets no
      // <sup> around it.
      if (!script.empty() && (c->child("footnoteReference") || c->child("endnoteReference"))) script = {};
      std::size_t opened_at = 0;
      if (!script.empty()) {
        list.raw(text::fill("<{}>", script));
        opened_at = list.tokens.size();
      }
      for (const Element* rc : c->elements()) run_child(*rc, link, {b, i, u}, fields, list, trailing);
      if (!script.empty()) {
        // Nothing was written after the opening tag, so it is the last token and is taken back
        // instead of leaving an empty pair.
        if (list.tokens.size() == opened_at) list.tokens.pop_back();
        else list.raw(text::fill("</{}>", script));
      }
    } else if (l == "ins" || l == "moveTo" || l == "del" || l == "moveFrom") {
      const Change change = change_of(*c);
      list.open(change.mark, change.tag);
      // The list shows the change in this paragraph. The stack carries it into text boxes met
      // inside it, which have lists of their own, and into note_marks.
      change_stack.push_back(change);
      inline_children(*c, link, bold, italic, fields, list, trailing);
      change_stack.pop_back();
      list.close(change.mark);
    } else if (l == "sdt" || l == "sdtContent" || l == "smartTag" || l == "customXml" || l == "bdo" || l == "dir") {
      inline_children(*c, link, bold, italic, fields, list, trailing);
    } else if (l == "hyperlink") {
      // Only an external target replaces the link. A hyperlink inside the document keeps the one
      // around it, if any.
      std::optional<std::string> target = link;
      if (const auto id = c->rel_attr("id"))
        if (const ooxml::Rel* r = rels->get(*id); r && r->external) target = r->target;
      inline_children(*c, target, bold, italic, fields, list, trailing);
    } else if (l == "fldSimple") {
      std::optional<std::string> target = link;
      if (const auto instr = c->attr("instr"))
        if (auto t = hyperlink_instruction(*instr)) target = std::move(t);
      inline_children(*c, target, bold, italic, fields, list, trailing);
    } else if (l == "oMath") {
      list.raw(math_inline(*c));
    } else if (l == "oMathPara") {
      list.raw(math_display(*c));
    } else if (l == "commentRangeStart" || l == "commentRangeEnd") {
      comment_range(*c, &list);
    }
  }
}

void Writer::run_child(const Element& c, const std::optional<std::string>& incoming, std::array<bool, 3> style,
                       std::vector<Field>& fields, Critic& list, std::vector<std::string>& trailing) {
  bool in_code = false;
  // A field that hasn't reached its separator is still giving its instruction, so text met now
  // isn't written. One such field at any depth is enough: the result of a field nested in
  // another's instruction is hidden too.
  for (const Field& f : fields) in_code = in_code || !f.separated;
  std::optional<std::string> link = incoming;
  // The innermost field with a URL wins, and any field URL goes before the link passed in.
  for (auto it = fields.rbegin(); it != fields.rend(); ++it)
    if (it->url) {
      link = it->url;
      break;
    }
  const std::string_view l = c.local();
  const auto [b, i, u] = style;
  if (l == "t" || l == "delText") {
    if (in_code) return;
    list.push_styled(agent::escape_inline(c.text()), b, i, u, link);
  } else if (l == "tab" || l == "ptab") {
    if (!in_code) list.push_styled("\t", b, i, u, link);
  } else if (l == "noBreakHyphen") {
    if (!in_code) list.push_styled("-", b, i, u, link);
  } else if (l == "br") {
    if (in_code) return;
    const auto type = c.attr("type");
    // A page break writes nothing into the text. In agent mode it shows as a tag on the id line.
    if (type && *type == "page") return;
    // Line breaks carry no style or link, so they stand outside the emphasis around them.
    list.push_styled("\n", false, false, false, std::nullopt);
  } else if (l == "cr") {
    if (!in_code) list.push_styled("\n", false, false, false, std::nullopt);
  } else if (l == "fldChar") {
    const auto type = c.attr("fldCharType");
    if (!type) return;
    if (*type == "begin") {
      if (fields.size() < 256) fields.push_back(Field{});
    } else if (*type == "separate") {
      if (!fields.empty()) {
        // The instruction may be spread over several runs, so the URL is read only here, once it
        // is complete. The runs up to the field's end then take it as their link.
        fields.back().separated = true;
        fields.back().url = hyperlink_instruction(fields.back().code);
      }
    } else if (*type == "end") {
      if (!fields.empty()) fields.pop_back();
    }
  } else if (l == "instrText" || l == "delInstrText") {
    if (!fields.empty() && !fields.back().separated) c.collect_text(fields.back().code);
  } else if (l == "footnoteReference" || l == "endnoteReference") {
    if (in_code) return;
    const auto id = c.attr("id");
    if (!id) return;
    // The key tells footnotes from endnotes, whose ids may be equal.
    const NoteKey key{l == "endnoteReference", std::string(*id)};
    auto it = note_numbers.find(key);
    if (it == note_numbers.end()) {
      // Numbers follow the order of first reference, and a repeated reference gets the same one.
      // The number is taken before note_refs grows, so the first is 1. note_refs and note_marks
      // stay parallel, and the latter keeps the changes around that first reference.
      it = note_numbers.emplace(key, note_refs.size() + 1).first;
      note_refs.push_back(key);
      note_marks.push_back(change_stack);
    }
    list.raw(text::fill("[^{}]", it->second));
  } else if (l == "commentReference") {
    if (in_code || in_comment) return;
    const auto id = c.attr("id");
    if (!id) return;
    const std::string key(*id);
    if (agent && comment_map.contains(key)) {
      // Recorded for the id line. When comments aren't written in the text, that is all the
      // reference does.
      block_comments.push(key);
      if (!comments) return;
    }
    if (auto n = note(key)) list.comment(std::move(*n));
  } else if (l == "drawing" || l == "pict" || l == "object") {
    if (in_code) return;
    // Below the limit the boxes are read and placed after the paragraph. Past it their text is
    // dropped, but a picture in the same element is still looked for.
    if (box_depth < BOX_DEPTH_LIMIT) {
      std::vector<const Element*> boxes;
      c.find_all("txbxContent", boxes);
      if (!boxes.empty()) {
        OrderedIds saved_open = std::move(open_comments), saved_hidden = std::move(hidden_open_comments);
        open_comments.clear();
        hidden_open_comments.clear();
        ++box_depth;
        for (const Element* box : boxes) {
          ooxml::Blocks story;
          std::vector<std::size_t> widths;
          blocks(*box, story, widths);
          trailing.push_back(std::move(story.out));
        }
        --box_depth;
        open_comments = std::move(saved_open);
        hidden_open_comments = std::move(saved_hidden);
      }
    }
    const Element* doc_pr = c.find("docPr");
    if (!doc_pr) return;
    std::string alt;
    // A blank description counts as missing, and the title is used instead.
    if (const auto d = doc_pr->attr("descr"); d && !text::all_ws(*d)) alt = std::string(*d);
    else if (const auto t = doc_pr->attr("title")) alt = std::string(*t);
    std::optional<std::string> target;
    if (const Element* blip = c.find("blip")) {
      // An embedded picture goes before a linked one, and without either the media writer gets the
      // alt text alone.
      auto id = blip->rel_attr("embed");
      if (!id) id = blip->rel_attr("link");
      if (id)
        if (const ooxml::Rel* r = rels->get(*id)) target = r->target;
    }
    if (auto image = media->markdown(alt, target)) list.raw(std::move(*image));
  } else if (l == "AlternateContent") {
    // Just one branch is written, since the branches are alternatives for the same content.
    // incoming is passed on instead of link because each call works out the field link itself.
    if (const Element* pick = agent::alternate_branch(c))
      for (const Element* k : pick->elements()) run_child(*k, incoming, style, fields, list, trailing);
  } else if (l == "ruby") {
    // A ruby group as HTML: its base text, then its reading in <rt>.
    if (in_code) return;
    const std::size_t start = list.tokens.size();
    list.raw("<ruby>");
    if (const Element* base = c.child("rubyBase")) inline_children(*base, link, b, i, fields, list, trailing);
    const std::size_t based = list.tokens.size();
    list.raw("<rt>");
    if (const Element* reading = c.child("rt")) inline_children(*reading, link, b, i, fields, list, trailing);
    // If neither the base nor the reading added a token, the list holds just the two opening tags
    // after start, and the whole group is taken back.
    if (based == start + 1 && list.tokens.size() == based + 1) {
      list.tokens.resize(start);
      return;
    }
    list.raw("</rt></ruby>");
  }
}

// ---- Tables --------------------------------------------------------------------

void Writer::table(const Element& tbl, ooxml::Blocks& out, std::vector<std::size_t>& list_widths) {
  list_widths.clear();
  // Notes queued before the table are written ahead of it, as the rows have no place for them.
  out.push_paragraph("", take_notes(), false, false, false);
  std::uint64_t breaks = 0;
  if (agent) {
    // Works on a copy: the id line stands above the table but names the threads open after it, so
    // they are found ahead of reading the cells. The real state changes when the cells are read.
    OrderedIds open = comments ? open_comments : hidden_open_comments;
    open_after::walk(tbl, comment_map, open);
    const std::vector<std::string> threads_here = threads_of(open.list());
    if (auto id_line = agent::table_line(tbl, changes_resolved, comments ? nullptr : &comment_map, threads_here, handles)) {
      flush_empty(out);
      std::vector<const Element*> ps;
      agent::paragraphs::walk(tbl, ps);
      bool advance = false;
      if (page_starts) {
        // Counted here and applied after the table is written, because no page marker can stand
        // between its rows.
        for (const Element* q : ps) breaks += agent::page_breaks(q->children);
        advance = page_advance;
        page_advance = false;
      } else {
        advance = !ps.empty() && agent::has_rendered_page_break(*ps.front());
        for (const Element* q : ps) breaks += agent::rendered_page_breaks(q->children);
        // The first paragraph's break is already dealt with by advance, so it isn't counted a
        // second time.
        if (advance && breaks > 0) --breaks;
      }
      page_lines(out, advance);
      out.push_line(*id_line);
    }
  }
  std::vector<const Element*> rows;
  collect_named(tbl, "tr", rows);
  std::vector<std::vector<std::string>> grid;
  for (const Element* row : rows) {
    std::vector<Change> marks;
    const Element* trpr = row->child("trPr");
    if (trpr) marks = revision_marks_of(*trpr);
    std::vector<std::string> cells;
    // Skipped grid columns before the first cell become empty cells, so that the row lines up with
    // the others. 64 limits what a single value can add.
    if (trpr)
      if (const Element* gb = trpr->child("gridBefore"))
        if (auto g = read_number(gb->attr("val")); g && *g > 0) cells.resize(std::min<unsigned long long>(*g, 64));
    std::vector<const Element*> tcs;
    collect_named(*row, "tc", tcs);
    for (const Element* cell : tcs) {
      cells.push_back(cell_text(marks, *cell));
      // A cell with a span of 3 is followed by two empty cells, which keeps the later cells in
      // their columns.
      if (const Element* tcpr = cell->child("tcPr"))
        if (const Element* span = tcpr->child("gridSpan"))
          if (auto s = read_number(span->attr("val")); s && *s > 1)
            cells.resize(cells.size() + std::min<unsigned long long>(*s, 64) - 1);
    }
    grid.push_back(std::move(cells));
  }
  const auto blank = [](const std::string& s) { return text::all_ws(s); };
  // Rows without text are dropped, and so are blank columns at the right end: for rows a, "", ""
  // and b, c, "" the last used column gives k = 2, and both are cut to two cells.
  std::vector<std::vector<std::string>> kept;
  for (auto& row : grid)
    if (!std::all_of(row.begin(), row.end(), blank)) kept.push_back(std::move(row));
  std::string table_text;
  if (!kept.empty()) {
    std::size_t k = 0;
    for (const auto& row : kept)
      for (std::size_t c = 0; c < row.size(); ++c)
        if (!blank(row[c])) k = std::max(k, c + 1);
    std::size_t n = 0;
    for (auto& row : kept) {
      if (row.size() > k) row.resize(k);
      n = std::max(n, row.size());
    }
    if (n > 0) {
      const auto escaped = [&](const std::string& cell) {
        std::string s;
        for (std::size_t i = 0; i < cell.size(); ++i) {
          // A backslash and the character after it are copied as a pair, so an already escaped
          // "\|" isn't escaped twice. Only a bare "|" gets a backslash.
          if (cell[i] == '\\' && i + 1 < cell.size()) {
            s.push_back(cell[i]);
            s.push_back(cell[++i]);
          } else if (cell[i] == '|') {
            s += "\\|";
          } else {
            s.push_back(cell[i]);
          }
        }
        // The pair is replaced first, so that "\r\n" gives one space and not two.
        s = text::replace_all(s, "\r\n", " ");
        std::replace(s.begin(), s.end(), '\n', ' ');
        std::replace(s.begin(), s.end(), '\r', ' ');
        std::string out(text::trim(s));
        // A table reads a backslash before the cell's "|" as escaping it.
        if (out.ends_with('\\')) out.push_back(' ');
        return out;
      };
      bool first = true;
      for (const auto& row : kept) {
        table_text.push_back('|');
        for (std::size_t c = 0; c < n; ++c) {
          if (c < row.size()) table_text += escaped(row[c]);
          table_text.push_back('|');
        }
        table_text.push_back('\n');
        // A Markdown table needs a header and a delimiter row, so the first row kept serves as the
        // header. Shorter rows are filled up to n cells.
        if (first) {
          table_text.push_back('|');
          for (std::size_t c = 0; c < n; ++c) table_text += "-|";
          table_text.push_back('\n');
          first = false;
        }
      }
    }
  }
  out.change.reset();
  out.push_paragraph("", table_text, false, false, false);
  if (page_mode) {
    // Moves past the breaks counted inside the table. The marker itself is left to the next
    // page_lines call, which page_dirty asks for.
    const std::uint64_t target = std::min(total_pages, page + std::min(breaks, total_pages));
    if (target > page) {
      page = target;
      page_dirty = true;
    }
  }
  // Ids gathered while reading the cells must not show up on the id line of the next paragraph.
  block_comments.clear();
}

std::string Writer::cell_text(const std::vector<Change>& row_marks, const Element& cell) {
  // The changes of the row and the cell go on the stack so that each paragraph in the cell opens
  // them. Cutting back to this depth removes them, however many there were.
  const std::size_t depth = change_stack.size();
  for (const Change& m : row_marks) change_stack.push_back(m);
  if (const Element* tcpr = cell.child("tcPr"))
    for (Change& m : revision_marks_of(*tcpr)) change_stack.push_back(std::move(m));
  std::vector<critic::Part> parts;
  cell_parts(cell, parts);
  change_stack.resize(depth);
  // Breaks inside a paragraph become "<br/>" and the joins between parts "<br>", so the two can be
  // told apart.
  for (critic::Part& part : parts) part.text = text::replace_all(part.text, "\n", "<br/>");
  return critic::join_marked(parts, "<br>");
}

void Writer::cell_parts(const Element& e, std::vector<critic::Part>& out) {
  for (const Element* c : e.elements()) {
    const std::string_view l = c->local();
    if (l == "p") {
      auto [list, trailing] = paragraph_inline(*c);
      critic::Part part;
      // The change of the paragraph mark goes with the part so that join_marked can use it. A part
      // followed by text boxes carries none.
      if (!agent && !in_comment && trailing.empty()) part.change = paragraph_mark(*c);
      const ooxml::Inline in = std::move(list).into_inline();
      part.text = in.render(true);
      std::tie(part.starts_ws, part.ends_ws) = in.edges();
      out.push_back(std::move(part));
      for (std::string& b : trailing) out.push_back(critic::Part{std::move(b), std::nullopt, false, false});
    } else if (l == "tbl") {
      // While this is above zero, paragraph_inline marks its lists as in_cell. Cells of the outer
      // table are read with whatever depth was there before.
      ++cell_depth;
      std::vector<const Element*> rows;
      collect_named(*c, "tr", rows);
      for (const Element* row : rows) {
        std::vector<Change> marks;
        if (const Element* trpr = row->child("trPr")) marks = revision_marks_of(*trpr);
        std::vector<const Element*> tcs;
        collect_named(*row, "tc", tcs);
        // Each nested cell is a part of its own, so that the outer cell's
        // line breaks map back to the paragraphs they stand for.
        for (const Element* cell : tcs) {
          std::string t = cell_text(marks, *cell);
          if (!t.empty()) out.push_back(critic::Part{std::move(t), std::nullopt, false, false});
        }
      }
      --cell_depth;
    } else if (l == "ins" || l == "del" || l == "moveTo" || l == "moveFrom") {
      change_stack.push_back(change_of(*c));
      cell_parts(*c, out);
      change_stack.pop_back();
    } else if (l == "sdt" || l == "sdtContent" || l == "customXml") {
      cell_parts(*c, out);
    } else if (l == "commentRangeStart" || l == "commentRangeEnd") {
      comment_range(*c, nullptr);
    }
  }
}

// ---- Notes and comments -------------------------------------------------------------

critic::Part Writer::note_paragraph(const Element& p) {
  auto [list, trailing] = paragraph_inline(p);
  critic::Part part;
  const ooxml::Inline in = std::move(list).into_inline();
  // The text of a note paragraph is kept on one line.
  part.text = text::replace_all(in.render(true), "\n", " ");
  if (!agent) {
    part.change = paragraph_mark(p);
  } else if (const Element* ppr = p.child("pPr")) {
    if (const Element* rpr = ppr->child("rPr")) {
      // The same rule as in paragraph_mark, where a deletion wins and otherwise the first mark
      // counts, but with agent tags.
      std::vector<Change> marks = revision_marks_of(*rpr);
      for (Change& m : marks)
        if (m.mark == Mark::Delete) {
          part.change = m;
          break;
        }
      if (!part.change && !marks.empty()) part.change = marks.front();
    }
  }
  std::tie(part.starts_ws, part.ends_ws) = in.edges();
  return part;
}

std::optional<std::string> Writer::note(const std::string& id) {
  // Each comment is rendered once, and later calls get the cached text.
  if (auto it = note_cache.find(id); it != note_cache.end()) return it->second;
  auto found = comment_map.find(id);
  if (found == comment_map.end()) return std::nullopt;
  const Element comment = found->second;
  std::vector<Change> saved_stack = std::move(change_stack);
  OrderedIds saved_open = std::move(open_comments);
  // The body must not be wrapped in the changes and highlights that surround the place where the
  // comment is written.
  change_stack.clear();
  open_comments.clear();
  const bool was_in_comment = in_comment;
  // While this is set, comment references and ranges are ignored, so a comment inside a comment
  // body can't lead back into this method.
  in_comment = true;
  std::vector<critic::Part> parts;
  for (const Element* p : comment.children_named("p")) {
    auto [list, trailing] = paragraph_inline(*p);
    const ooxml::Inline in = std::move(list).into_inline();
    critic::Part part;
    part.text = in.render(true);
    std::tie(part.starts_ws, part.ends_ws) = in.edges();
    parts.push_back(std::move(part));
    for (std::string& b : trailing) parts.push_back(critic::Part{std::move(b), std::nullopt, false, false});
  }
  in_comment = was_in_comment;
  change_stack = std::move(saved_stack);
  open_comments = std::move(saved_open);
  // Paragraphs are joined with a space and line breaks become spaces, so the note fits on one
  // line.
  const std::string body = text::replace_all(critic::join_marked(parts, " "), "\n", " ");
  std::string result;
  const auto author = comment.attr("author");
  if (agent) {
    // A reply reads "#c3 @ann re #c1: text". Only a comment without a parent can show "resolved",
    // as the two are alternatives.
    result = text::fill("#c{}", id);
    if (author)
      if (auto h = handles.of(*author)) result += text::fill(" @{}", *h);
    if (dates && handles.needs_date(author))
      if (const auto date = comment.attr("date")) result += " " + std::string(*date);
    if (auto parent = threads.parents.find(id); parent != threads.parents.end())
      result += text::fill(" re #c{}", parent->second);
    else if (threads.done.contains(id))
      result += " resolved";
    result += ": " + body;
  } else {
    result = comment_note(author, comment.attr("date"), body);
  }
  note_cache.emplace(id, result);
  return result;
}

void Writer::comment_range(const Element& marker, Critic* list) {
  const auto id_attr = marker.attr("id");
  if (!id_attr) return;
  const std::string id(*id_attr);
  const bool start = marker.local() == "commentRangeStart";
  const bool known = comment_map.contains(id);
  if (agent && !in_comment && known) {
    if (start) block_comments.push(id);
    if (!comments) {
      // Without comments in the text, open ranges are still tracked, since paragraph and table
      // name the open threads on their id lines.
      if (start) hidden_open_comments.push(id);
      else hidden_open_comments.remove(id);
      return;
    }
  }
  if (in_comment || !known) return;
  if (start) {
    // A second start of the same comment opens no second highlight, so the single end still
    // matches.
    if (open_comments.contains(id)) return;
    open_comments.push(id);
    if (list) list->open(Mark::Highlight, std::nullopt);
    return;
  }
  // An end without an open start is ignored, as there is no highlight to close.
  if (!open_comments.contains(id)) return;
  open_comments.remove(id);
  std::optional<std::string> n;
  // If a commentReference stands in the text, run_child writes the note there, so the range end
  // writes it only for comments without one.
  if (!referenced.contains(id)) n = note(id);
  if (list) {
    // The highlight is closed first, so the note stands right after the text it is about.
    list->close(Mark::Highlight);
    if (n) list->comment(std::move(*n));
  } else if (n) {
    pending_comment_notes.push_back(std::move(*n));
  }
}

std::vector<std::string> Writer::threads_of(const std::vector<std::string>& ids) const {
  std::vector<std::string> out;
  if (!agent) return out;
  std::unordered_set<std::string_view> seen;
  for (const std::string& id : ids)
    if (!threads.parents.contains(id) && seen.insert(id).second) out.push_back(id);
  return out;
}

void open_after::walk(const Element& e, const std::unordered_map<std::string, Element>& comments, OrderedIds& ids) {
  for (const Element* c : e.elements()) {
    const std::string_view l = c->local();
    // Text boxes keep their own set of open comments, so ranges inside them don't change what is
    // open after the table.
    if (l == "txbxContent") continue;
    if (l == "commentRangeStart" || l == "commentRangeEnd") {
      const auto id = c->attr("id");
      if (!id || comments.empty()) continue;
      const std::string key(*id);
      if (!comments.contains(key)) continue;
      if (l == "commentRangeStart") ids.push(key);
      else ids.remove(key);
      continue;
    }
    walk(*c, comments, ids);
  }
}

// ---- Lists -----------------------------------------------------------------------------

std::optional<std::pair<std::string, std::string>> Writer::list_marker(const std::string& num_id, unsigned level) {
  // In WordprocessingML a num id of 0 takes the numbering away.
  if (num_id == "0") return std::nullopt;
  const auto found = numbering->level(num_id, level);
  if (!found) return std::nullopt;
  const auto& [abstract_id, lvl] = *found;
  if (lvl.num_fmt == "none") return std::nullopt;
  if (lvl.num_fmt == "bullet") return std::pair<std::string, std::string>{"-", "-"};
  // The count belongs to the abstract definition, so nums that share one continue each other's
  // numbers.
  auto& counters = list_counters[abstract_id];
  if (started_nums.insert(num_id).second) {
    const auto& overrides = numbering->nums.at(num_id).start_overrides;
    // Applied once, at the first item of the num. One less than the start is stored because the
    // next step adds one: an override of 5 stores 4, and the first item gets 5.
    for (const auto& [index, value] : overrides)
      if (index < 9) counters[index] = static_cast<std::int64_t>(value) - 1;
  }
  const std::int64_t value = counters[level] ? *counters[level] + 1 : static_cast<std::int64_t>(lvl.start);
  counters[level] = value;
  // An item starts the levels below it afresh: after 1, 1.1, 1.2 and 2, the next item of level 1
  // is 2.1.
  for (unsigned d = level + 1; d < 9; ++d) counters[d].reset();
  const std::string level_text = lvl.lvl_text ? *lvl.lvl_text : text::fill("%{}.", level + 1);
  if (convert::names_deeper_level(level_text, level)) return std::nullopt;
  std::string label;
  for (std::size_t i = 0; i < level_text.size(); ++i) {
    const char ch = level_text[i];
    if (ch == '%' && i + 1 < level_text.size() && level_text[i + 1] >= '1' && level_text[i + 1] <= '9') {
      // "%1" to "%9" stand for levels 0 to 8. With counters 2 and 3, "%1.%2" gives "2.3" in
      // decimal format. Each number takes its own level's format, and a level that has no count
      // yet shows its start value.
      const unsigned ref = static_cast<unsigned>(level_text[i + 1] - '1');
      ++i;
      const auto other = numbering->level(num_id, ref);
      if (!other) continue;
      std::uint32_t v = other->second.start;
      if (const auto& counter = list_counters[abstract_id][ref])
        v = static_cast<std::uint32_t>(std::clamp<std::int64_t>(*counter, 0, 4'294'967'295LL));
      label += convert::format_num(convert::parse_num_fmt(other->second.num_fmt), v);
      continue;
    }
    label.push_back(ch);
  }
  // The first part is the Markdown marker, a plain decimal in whatever format the document uses,
  // and the second is the label as the document shows it: a fourth item in lower-case roman may
  // give "4." and "iv)".
  return std::pair<std::string, std::string>{text::fill("{}.", value), label};
}

}  // namespace markdown::from_docx
