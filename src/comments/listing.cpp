/*
 * Builds the JSON listing of a document's comments. list_comments_json opens the package, loads
 * the comment family, collects the anchors of the body and the story parts in one Anchors, and
 * makes a record for each id in family order, which fill_anchor completes with its place.
 * select_comments then filters the finished records, moving them rather than copying, and
 * comments_json writes what is left. Errors from the inspection and the comment model both leave
 * as CommentError.
 */
#include "comments/listing.h"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <utility>

#include "inspect/json_text.h"
#include "inspect/opened.h"

namespace comments {

namespace {

constexpr std::size_t CONTEXT_CHARS = 80;

// UTF-8 continuation bytes have the form 10xxxxxx; any other byte starts a character, so counting
// lead bytes counts characters.
bool is_lead(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

// The last n characters of text.
std::string_view last_chars(std::string_view text, std::size_t n) {
  std::size_t i = text.size();
  std::size_t count = 0;
  while (i > 0 && count < n) {
    --i;
    // Counting only at a lead byte means the loop stops on one, so the result does not begin in
    // the middle of a character.
    if (is_lead(text[i])) ++count;
  }
  return text.substr(i);
}

// The first n characters of text.
std::string_view first_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  std::size_t count = 0;
  while (i < text.size()) {
    if (is_lead(text[i])) {
      // Stops at the lead byte after the nth character, not at the nth itself, so that its
      // continuation bytes are kept: two characters of "aéb" are the three bytes of "aé".
      if (count == n) break;
      ++count;
    }
    ++i;
  }
  return text.substr(0, i);
}

CommentError invalid_package(std::string text) { return CommentError::text("invalid package: " + text); }

// Moves the refusal out of the error instead of turning it into text, so the caller can still tell
// the kind.
CommentError from_inspect(inspect::InspectError e) {
  if (e.kind == inspect::InspectError::Kind::Refused) return CommentError::refused(std::move(e.refusal));
  return invalid_package(e.display());
}

}  // namespace

void fill_anchor(CommentRecord& rec, const Anchors& anchors) {
  const std::string key = std::to_string(rec.id);
  const auto s = anchors.starts.find(key);
  const auto e = anchors.ends.find(key);
  // A range counts only as a whole: a lone start or end mark, or marks in two stories, falls
  // through to the reference lookup below.
  if (s != anchors.starts.end() && e != anchors.ends.end() && s->second.story == e->second.story &&
      s->second.story < anchors.stories.size()) {
    const AnchorPoint& a = s->second;
    const AnchorPoint& b = e->second;
    const auto& texts = anchors.stories[a.story].second;
    const bool ordered = b.paragraph > a.paragraph || (b.paragraph == a.paragraph && b.offset >= a.offset);
    // The start paragraph is not after the end one here, so this single bound also keeps
    // texts[a.paragraph] in range.
    if (ordered && b.paragraph < texts.size()) {
      const std::string_view first = texts[a.paragraph];
      const std::string_view last = texts[b.paragraph];
      // Clamping keeps substr from throwing on an offset past the text. Within one paragraph both
      // offsets get the same limit, so b_off - a_off cannot go below zero: 4 and 9 in a 6-byte
      // paragraph become 4 and 6.
      const std::size_t a_off = std::min(a.offset, first.size());
      const std::size_t b_off = std::min(b.offset, last.size());
      rec.paragraph = anchors.stories[a.story].first + ":p:" + std::to_string(a.paragraph);
      if (a.paragraph == b.paragraph) {
        rec.anchor_text = std::string(first.substr(a_off, b_off - a_off));
      } else {
        rec.anchor_text = std::string(first.substr(a_off));
        // A range from paragraph 2 to 5 takes the tail of 2, all of 3 and 4, and the head of 5,
        // joined by three newlines.
        for (std::size_t i = a.paragraph + 1; i < b.paragraph; ++i) {
          rec.anchor_text.push_back('\n');
          rec.anchor_text += texts[i];
        }
        rec.anchor_text.push_back('\n');
        rec.anchor_text += last.substr(0, b_off);
      }
      // Context does not cross a paragraph boundary; a range that starts at offset 0 gets an empty
      // before.
      rec.before = std::string(last_chars(first.substr(0, a_off), CONTEXT_CHARS));
      rec.after = std::string(first_chars(last.substr(b_off), CONTEXT_CHARS));
      return;
    }
  }
  if (const auto r = anchors.references.find(key); r != anchors.references.end() &&
                                                    r->second.story < anchors.stories.size()) {
    rec.paragraph = anchors.stories[r->second.story].first + ":p:" + std::to_string(r->second.paragraph);
  }
}

std::vector<CommentRecord> select_comments(std::vector<CommentRecord> records,
                                           std::optional<std::string_view> author, bool latest) {
  auto passes = [&](const CommentRecord& r) { return !author || r.author == *author; };
  std::vector<CommentRecord> out;
  if (!latest) {
    for (CommentRecord& r : records) {
      if (passes(r)) out.push_back(std::move(r));
    }
    return out;
  }
  std::unordered_map<std::uint32_t, std::optional<std::uint32_t>> thread;
  for (const CommentRecord& r : records) thread[r.id] = r.parent;
  std::vector<std::pair<std::uint32_t, CommentRecord>> kept;
  for (CommentRecord& r : records) {
    if (!passes(r)) continue;
    // Follow parents until an id without one, or an id met twice (a cycle).
    std::uint32_t root = r.id;
    std::set<std::uint32_t> met;
    while (met.insert(root).second) {
      const auto it = thread.find(root);
      // With 7 replying to 5 and 5 to 3, root goes 7, 5, 3 and stops. A parent id that no record
      // has also ends the walk, so replies to the same absent comment share a thread.
      if (it == thread.end() || !it->second) break;
      root = *it->second;
    }
    auto slot = std::find_if(kept.begin(), kept.end(), [&](const auto& k) { return k.first == root; });
    if (slot == kept.end()) {
      kept.emplace_back(root, std::move(r));
    } else if (!(r.date < slot->second.date)) {  // no date sorts before every date
      slot->second = std::move(r);
    }
  }
  out.reserve(kept.size());
  for (auto& k : kept) out.push_back(std::move(k.second));
  return out;
}

std::string comments_json(const std::vector<CommentRecord>& records) {
  using inspect::append_json_bool;
  using inspect::append_json_number;
  using inspect::append_json_string;
  std::string out = "[";
  for (std::size_t i = 0; i < records.size(); ++i) {
    const CommentRecord& r = records[i];
    if (i) out.push_back(',');
    out += "{\"id\":";
    append_json_number(out, r.id);
    out += ",\"author\":";
    append_json_string(out, r.author);
    if (r.initials) {
      out += ",\"initials\":";
      append_json_string(out, *r.initials);
    }
    if (r.date) {
      out += ",\"date\":";
      append_json_string(out, *r.date);
    }
    out += ",\"text\":";
    append_json_string(out, r.text);
    if (r.parent) {
      out += ",\"parent\":";
      append_json_number(out, *r.parent);
    }
    out += ",\"done\":";
    append_json_bool(out, r.done);
    if (r.paragraph) {
      out += ",\"paragraph\":";
      append_json_string(out, *r.paragraph);
    }
    out += ",\"anchor_text\":";
    append_json_string(out, r.anchor_text);
    out += ",\"before\":";
    append_json_string(out, r.before);
    out += ",\"after\":";
    append_json_string(out, r.after);
    out.push_back('}');
  }
  out.push_back(']');
  return out;
}

std::expected<std::string, CommentError> list_comments_json(std::string_view docx,
                                                            std::optional<std::string_view> author, bool latest) {
  auto opened = inspect::Opened::open(docx);
  if (!opened) return std::unexpected(from_inspect(std::move(opened.error())));
  auto family = CommentFamily::load(opened->package, opened->main_part);
  if (!family) {
    if (family.error().kind == CommentError::Kind::Refused) return std::unexpected(std::move(family.error()));
    return std::unexpected(invalid_package(family.error().display()));
  }
  // Returns before any story part is parsed, so an unreadable one cannot fail the listing of a
  // document without comments.
  if (family->meta.empty()) return std::string("[]");

  Anchors anchors;
  // The body and all stories are scanned before the first fill_anchor call, because a comment may
  // be anchored in any of them.
  anchors.scan("body", opened->dom, opened->body, true);
  for (const inspect::StoryPart& sp : opened->story_parts()) {
    auto parsed = inspect::parse_part(opened->package, sp.part);
    if (!parsed) return std::unexpected(from_inspect(std::move(parsed.error())));
    anchors.scan(sp.id, parsed->dom, parsed->root, false);
  }

  std::vector<CommentRecord> records;
  for (const std::uint32_t id : family->order()) {
    CommentRecord rec = family->record(id);
    fill_anchor(rec, anchors);
    records.push_back(std::move(rec));
  }
  return comments_json(select_comments(std::move(records), author, latest));
}

}  // namespace comments
