/*
 * Turns marked-up Markdown into a patch of hunks and a list of its paragraphs. build_with reads
 * the text into a flat list of segments, ties attribution notes to their edits, moves paragraph
 * breaks out of one-sided edits, splits the result into blocks and writes a hunk for each changed
 * block. The order matters: blocks are split at breaks in plain text alone, so breaks held by an
 * edit must be moved out before the split. Two line counters, for the old and the new text, run
 * through all blocks, changed or not.
 */
#include <algorithm>
#include <array>

#include "markdown/diff/diff.h"
#include "markdown/marks.h"
#include "markdown/unified/unified.h"
#include "markdown/write/write.h"
#include "util/utf8.h"

namespace markdown::unified {

namespace {

using marks::Token;

// Extends a text segment at the end instead of adding another and ignores empty text. build_with
// looks at a single neighbouring text segment to find a paragraph break, which works because text
// is not split over adjacent segments.
void push_same(std::vector<Segment>& segs, std::string_view text) {
  if (text.empty()) return;
  if (!segs.empty() && segs.back().kind == Segment::Kind::Text) {
    segs.back().text += text;
    return;
  }
  Segment s;
  s.kind = Segment::Kind::Text;
  s.text = std::string(text);
  segs.push_back(std::move(s));
}

Segment note(std::string text) {
  Segment s;
  s.kind = Segment::Kind::Note;
  s.text = std::move(text);
  return s;
}

// Joins one side's plain text; notes and highlight marks add nothing. Text "a", an edit from "b"
// to "c" and text "d" give "abd" for the old side and "acd" for the new.
std::string block_text(const std::vector<Segment>& segs, bool new_side) {
  std::string out;
  for (const Segment& s : segs) {
    if (s.kind == Segment::Kind::Text) out += s.text;
    if (s.kind == Segment::Kind::Edit) out += new_side ? s.edit.new_text : s.edit.old_text;
  }
  return out;
}

// A run of segments between hard breaks. The field before holds the line breaks that separate it
// from the previous block, and the visible flags tell on which side those breaks count as lines.
struct Block {
  std::string before;
  std::vector<Segment> segments;
  bool old_visible = false;
  bool new_visible = false;
};

// Tells whether the break between two lines stays inside one paragraph. Blank lines, a heading,
// fence or table row before it, and a marker, fence or table row after it make it hard: "one" and
// "two" stay together, "one" and "| a |" are split.
bool soft_break(std::string_view line, std::string_view next) {
  auto ls = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return s;
  };
  const std::string_view cur = ls(line), nx = ls(next);
  if (util::utf8::trim_white(next).empty() || util::utf8::trim_white(line).empty()) return false;
  if (cur.starts_with("#") || cur.starts_with("```") || cur.starts_with("|")) return false;
  if (diff::marker_len(next) != 0) return false;
  return !nx.starts_with("```") && !nx.starts_with("|");
}

std::vector<Block> blocks(const std::vector<Segment>& segs) {
  std::vector<Block> out;
  Block block;
  std::string separator;
  std::string line;
  // Returns false for an empty block, which lets the caller add further breaks to the separator
  // instead of starting it anew.
  auto close = [&] {
    if (block.segments.empty()) return false;
    block.before = separator;
    block.old_visible = visible(block_text(block.segments, false));
    block.new_visible = visible(block_text(block.segments, true));
    out.push_back(std::move(block));
    block = Block{};
    return true;
  };
  for (const Segment& s : segs) {
    if (s.kind == Segment::Kind::Text) {
      const std::string_view t = s.text;
      std::size_t start = 0;
      for (;;) {
        const std::size_t br = t.find('\n', start);
        const std::string_view piece = t.substr(start, br == std::string_view::npos ? std::string_view::npos : br - start);
        push_same(block.segments, piece);
        line += piece;
        if (br == std::string_view::npos) break;
        const std::size_t after = br + 1;
        // The next line is read within this segment alone, so a break that ends the segment sees
        // an empty next line and counts as hard.
        const std::size_t nbr = t.find('\n', after);
        const std::string_view next = t.substr(after, nbr == std::string_view::npos ? std::string_view::npos : nbr - after);
        if (soft_break(line, next)) {
          if (block.segments.empty()) {
            separator += '\n';
          } else {
            push_same(block.segments, "\n");
          }
        } else if (close()) {
          // The closed block has already copied the old separator, so a new one starts here. For
          // "a\n\nb" the first break closes "a" and sets "\n", the second appends, and "b" gets
          // "\n\n" as its before.
          separator = "\n";
        } else {
          separator += '\n';
        }
        line.clear();
        start = after;
      }
      continue;
    }
    if (s.kind == Segment::Kind::Edit) {
      // An edit goes into the block whole, whatever breaks it holds. The current line then
      // continues from the new side's last line: new text "x\ny" leaves "y", and a pure deletion
      // leaves the line as it was.
      const std::size_t nl = s.edit.new_text.rfind('\n');
      if (nl == std::string::npos) {
        line += s.edit.new_text;
      } else {
        line = s.edit.new_text.substr(nl + 1);
      }
    }
    block.segments.push_back(s);
  }
  // Closes the block that no break ended; breaks after the last block are dropped with the
  // separator.
  close();
  return out;
}

std::size_t count_lf(std::string_view s) { return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n')); }

// Writes the block's marked text and collects its changes and comments in one pass. While a
// highlight is open its new-side text is gathered; at its end that text moves to held, ready for a
// comment that follows directly. The hunk text is escaped, but the changes and quotes keep the
// plain text.
Hunk write_hunk(const Block& block, const PatchOptions& o) {
  Hunk h;
  std::optional<std::string> highlight;
  std::optional<std::string> held;
  const Segment* prev = nullptr;
  for (const Segment& s : block.segments) {
    switch (s.kind) {
      case Segment::Kind::Text:
        h.text += escape(s.text);
        if (highlight) *highlight += s.text;
        break;
      case Segment::Kind::Edit: {
        const Edit& e = s.edit;
        // The marked copies keep highlight marks that stand inside the edit, while the change
        // recorded below takes the plain texts without them.
        if (!e.old_marked.empty()) h.text += "[-" + escape(e.old_marked) + "-]";
        if (!e.new_marked.empty()) h.text += "{+" + escape(e.new_marked) + "+}";
        const std::string author = e.attribution ? e.attribution->first : o.author;
        const std::string date = e.attribution ? e.attribution->second : o.date;
        // The author is written out only where it differs from the patch's own author or date.
        if (author != o.author || date != o.date) h.text += "{>>" + author + " (" + date + ")<<}";
        if (highlight) *highlight += e.new_text;
        h.changes.push_back({e.old_text, e.new_text, author, date, std::nullopt});
        break;
      }
      case Segment::Kind::HighlightStart:
        h.text += "{==";
        highlight = std::string();
        break;
      case Segment::Kind::HighlightEnd:
        h.text += "==}";
        held = highlight.value_or(std::string());
        highlight.reset();
        break;
      case Segment::Kind::Note: {
        const std::string_view trimmed = util::utf8::trim_white(s.text);
        Comment c{o.author, o.date, std::string(trimmed), std::nullopt};
        if (const auto n = write::named(trimmed)) {
          const std::string_view rest = n->rest;
          // The name and date count as the comment's own only if nothing or a colon follows them.
          // Otherwise the whole note stays the text, under the patch's author and date.
          if (rest.empty() || rest.starts_with(":")) {
            c.author = n->author.value_or(o.author);
            c.date = n->date;
            c.text = rest.empty() ? std::string() : std::string(util::utf8::trim_white(rest.substr(1)));
          }
        }
        // Only a note directly after the highlight's end gets the quote; for a second note the
        // previous segment is the first note.
        if (prev != nullptr && prev->kind == Segment::Kind::HighlightEnd) c.quote = held;
        h.text += "{>>" + c.author + " (" + c.date + "): " + c.text + "<<}";
        const bool own = prev != nullptr && prev->kind == Segment::Kind::Edit &&
                         (!prev->edit.attribution ||
                          (prev->edit.attribution->first == o.author && prev->edit.attribution->second == o.date));
        // A comment joins the change only if it directly follows an edit made under the patch's
        // own author and date. After an edit attributed to someone else, or after another note, it
        // goes to the hunk's comments.
        if (own && !h.changes.empty() && !h.changes.back().comment) {
          h.changes.back().comment = std::move(c);
        } else {
          h.comments.push_back(std::move(c));
        }
        break;
      }
    }
    prev = &s;
  }
  return h;
}

}  // namespace

std::string Locator::display() const {
  if (const auto* p = std::get_if<Paragraph>(&at)) return p->story + ":p:" + std::to_string(p->index);
  return "line:" + std::to_string(std::get<Line>(at).number);
}

// Folds the markup's tokens into segments. Text goes to an open comment first, then to the current
// side of an open edit, and otherwise becomes plain text.
std::vector<Segment> segments(std::string_view marked) {
  std::vector<Segment> out;
  std::optional<Edit> edit;
  bool new_side = false;
  std::optional<std::string> comment;
  std::vector<std::string> waiting;
  for (const marks::Piece& p : marks::read(marked)) {
    if (!p.token) {
      if (comment) {
        *comment += p.text;
      } else if (edit) {
        (new_side ? edit->new_text : edit->old_text) += p.text;
        (new_side ? edit->new_marked : edit->old_marked) += p.text;
      } else {
        push_same(out, p.text);
      }
      continue;
    }
    switch (*p.token) {
      case Token::InsertOpen:
      case Token::DeleteOpen:
      case Token::SubstituteOpen:
        edit = Edit{};
        // Deletions and substitutions start on the old side; the separator moves a substitution to
        // the new one.
        new_side = *p.token == Token::InsertOpen;
        break;
      case Token::SubstituteSeparator: new_side = true; break;
      case Token::InsertClose:
      case Token::DeleteClose:
      case Token::SubstituteClose:
        if (edit) {
          Segment s;
          s.kind = Segment::Kind::Edit;
          s.edit = std::move(*edit);
          out.push_back(std::move(s));
          edit.reset();
        }
        // Comments met inside an edit are held until it closes, so they come right after it, where
        // build_with and write_hunk look for an edit's notes.
        for (auto& w : waiting) out.push_back(note(std::move(w)));
        waiting.clear();
        break;
      case Token::HighlightOpen:
      case Token::HighlightClose:
        // A highlight inside an edit is kept in the marked copy alone, so that copy can be longer
        // than the plain text.
        if (edit) {
          (new_side ? edit->new_marked : edit->old_marked) += *p.token == Token::HighlightOpen ? "{==" : "==}";
        } else {
          Segment s;
          s.kind = *p.token == Token::HighlightOpen ? Segment::Kind::HighlightStart : Segment::Kind::HighlightEnd;
          out.push_back(std::move(s));
        }
        break;
      case Token::CommentOpen: comment = std::string(); break;
      case Token::CommentClose: {
        std::string text = comment.value_or(std::string());
        comment.reset();
        if (edit) {
          waiting.push_back(std::move(text));
        } else {
          out.push_back(note(std::move(text)));
        }
        break;
      }
    }
  }
  return out;
}

// Tells whether a text shows anything. A text starting with "|" needs a character other than "|",
// "-" and ":", so "| --- | :-: |" is not visible; other text must have more than white space after
// its marker.
bool visible(std::string_view text) {
  std::string_view t = text;
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t' || t.front() == '\n' || t.front() == '\r')) {
    t.remove_prefix(1);
  }
  if (t.starts_with("|")) {
    for (std::string_view w : util::utf8::split_white(t)) {
      if (w.find_first_not_of("|-:") != std::string_view::npos) return true;
    }
    return false;
  }
  return !util::utf8::trim_white(text.substr(diff::marker_len(text))).empty();
}

std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::string_view rest = text.substr(i);
    if (rest.starts_with("[-") || rest.starts_with("{+")) {
      // Counts the backslashes right before the opener in the source text. An odd count means it
      // is already escaped and gets no more; with none or two, one is added.
      std::size_t n = 0;
      while (i > n && text[i - n - 1] == '\\') ++n;
      if ((n & 1) == 0) out += '\\';
      out += text[i];
      continue;
    }
    // Here the backslash goes between the two characters. Together with the opener's rule, "[-]"
    // becomes "\[-\]", because the "-" is looked at again as the start of "-]".
    if (rest.starts_with("-]") || rest.starts_with("+}")) {
      out += text[i];
      out += '\\';
      continue;
    }
    out += text[i];
  }
  return out;
}

// Each changed paragraph in the list carries the index of its hunk in the patch. Without
// known_notes a highlight or note is enough to make a block changed; with them, only edits and
// notes not in the set do.
std::pair<Patch, std::vector<Paragraphs>> build_with(std::string_view marked_in, const PatchOptions& options,
                                                     const std::optional<std::set<std::string>>& known_notes) {
  std::string marked;
  marked.reserve(marked_in.size());
  for (std::size_t i = 0; i < marked_in.size(); ++i) {
    // Only a carriage return before a line feed is dropped, as the later steps look for '\n'
    // alone; a lone one stays.
    if (marked_in[i] == '\r' && i + 1 < marked_in.size() && marked_in[i + 1] == '\n') continue;
    marked += marked_in[i];
  }
  std::vector<Segment> raw = segments(marked);
  // Attributions: a note right after an edit that names its author and date.
  std::vector<Segment> segs;
  for (Segment& s : raw) {
    if (s.kind == Segment::Kind::Note) {
      // Points into segs, so it must not be used after the push_back below, which may move the
      // elements.
      Segment* target = nullptr;
      for (auto it = segs.rbegin(); it != segs.rend(); ++it) {
        // Other notes are passed over, so an attribution still finds its edit when a comment
        // stands between them.
        if (it->kind == Segment::Kind::Note) continue;
        target = &*it;
        break;
      }
      if (target != nullptr && target->kind == Segment::Kind::Edit && !target->edit.attribution) {
        const auto n = write::named(util::utf8::trim_white(s.text));
        // The note must be a name and date with nothing after them; "name (date): text" stays a
        // comment. A used note is removed from the list, and a second attribution stays a note,
        // since the edit already has one.
        if (n && n->author && !n->author->empty() && n->rest.empty()) {
          target->edit.attribution = std::make_pair(*n->author, n->date);
          continue;
        }
      }
    }
    segs.push_back(std::move(s));
  }
  // Paragraph breaks at either end of a one-sided edit stand outside it,
  // where the edit begins (for breaks at its end) or ends (for breaks at
  // its start) a block: one that begins or ends inside a paragraph leaves
  // that paragraph whole on the side that keeps it.
  std::vector<Segment> detached;
  const auto ends_block_before = [&] {
    return detached.empty() || (detached.back().kind == Segment::Kind::Text && detached.back().text.ends_with('\n'));
  };
  // Looks ahead in segs, whose later elements have not been moved out yet. Notes are skipped, and
  // the end of the input counts as a break.
  const auto starts_block_after = [&](std::size_t i) {
    for (std::size_t j = i + 1; j < segs.size(); ++j) {
      if (segs[j].kind == Segment::Kind::Note) continue;
      return segs[j].kind == Segment::Kind::Text && segs[j].text.starts_with('\n');
    }
    return true;
  };
  for (std::size_t index = 0; index < segs.size(); ++index) {
    Segment& s = segs[index];
    if (s.kind != Segment::Kind::Edit) {
      if (s.kind == Segment::Kind::Text) {
        push_same(detached, s.text);
      } else {
        detached.push_back(std::move(s));
      }
      continue;
    }
    Edit& e = s.edit;
    const bool one_sided = e.old_text.empty() != e.new_text.empty();
    std::string& text = e.old_text.empty() ? e.new_text : e.old_text;
    std::string& marked_copy = e.old_text.empty() ? e.new_marked : e.old_marked;
    std::string after, before;
    // An edit of white space alone keeps its breaks, as moving them out could leave it empty.
    if (one_sided && !util::utf8::trim_white(text).empty()) {
      auto trailing = [](const std::string& t) {
        std::size_t n = 0;
        while (n < t.size() && t[t.size() - 1 - n] == '\n') ++n;
        return n;
      };
      auto leading = [](const std::string& t) {
        std::size_t n = 0;
        while (n < t.size() && t[n] == '\n') ++n;
        return n;
      };
      const std::size_t tt = trailing(text);
      // The marked copy must end in at least as many breaks, or cutting it would remove a
      // highlight mark. With "Kept.\n\n" before it, a deletion of "Gone.\n\n" becomes "Gone."
      // followed by plain "\n\n", so the next paragraph starts its own block.
      if (tt >= 2 && trailing(marked_copy) >= tt && ends_block_before()) {
        after.assign(tt, '\n');
        text.resize(text.size() - tt);
        marked_copy.resize(marked_copy.size() - tt);
      } else {
        // Leading breaks are looked at only if the trailing ones stayed, so an edit gives up
        // breaks at one end at most.
        const std::size_t lt = leading(text);
        if (lt >= 2 && leading(marked_copy) >= lt && starts_block_after(index)) {
          before.assign(lt, '\n');
          text.erase(0, lt);
          marked_copy.erase(0, lt);
        }
      }
    }
    // The breaks go back on the side they came from; push_same skips empty ones and joins the rest
    // to neighbouring text.
    push_same(detached, before);
    detached.push_back(std::move(s));
    push_same(detached, after);
  }
  Patch patch{options.old_name, options.new_name, options.author, options.date, {}};
  std::vector<Paragraphs> list;
  std::size_t old_counter = 1, new_counter = 1;
  for (const Block& b : blocks(detached)) {
    const std::size_t breaks = count_lf(b.before);
    const std::size_t old_start = old_counter + (b.old_visible ? breaks : 0);
    const std::size_t new_start = new_counter + (b.new_visible ? breaks : 0);
    std::string old_text = block_text(b.segments, false);
    std::string new_text = block_text(b.segments, true);
    bool changed = false;
    for (const Segment& s : b.segments) {
      if (known_notes) {
        changed = changed || s.kind == Segment::Kind::Edit ||
                  (s.kind == Segment::Kind::Note && !known_notes->contains(s.text));
      } else {
        changed = changed || s.kind != Segment::Kind::Text;
      }
    }
    if (!changed) {
      list.push_back({false, 0, old_text, new_text, {}, {}});
    } else {
      Hunk h = write_hunk(b, options);
      std::string old_before, new_before;
      for (const Segment& s : b.segments) {
        // Stops at the first edit, so both sides get the same text; a block changed by a note
        // alone gives its whole text.
        if (s.kind == Segment::Kind::Edit) break;
        if (s.kind == Segment::Kind::Text) {
          old_before += s.text;
          new_before += s.text;
        }
      }
      if (b.new_visible) {
        h.locator.at = Locator::Line{new_start};
      } else if (b.old_visible) {
        // A block visible only on the old side has no line in the new text, so its old line is
        // used and the hunk is flagged as removed.
        h.locator.at = Locator::Line{old_start};
        h.removed = true;
      } else {
        h.locator.at = Locator::Line{new_start};
      }
      // The size is read before the hunk is pushed and is therefore that hunk's index.
      list.push_back({true, patch.hunks.size(), old_text, new_text, std::move(old_before), std::move(new_before)});
      patch.hunks.push_back(std::move(h));
    }
    old_counter = old_start + count_lf(old_text);
    new_counter = new_start + count_lf(new_text);
  }
  return {std::move(patch), std::move(list)};
}

}  // namespace markdown::unified
