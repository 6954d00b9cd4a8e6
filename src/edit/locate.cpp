/*
 * Turns quoted text into one byte range of a paragraph's text, or a refusal. locate tries
 * progressively looser matches and stops at the first that hits: exact bytes, the plain anchor's
 * bytes, then the folded form of each. Folded hits are mapped back, so the ranges it returns index
 * the original text. With several hits, the caller must choose by number.
 */
#include "edit/locate.h"

#include "edit/text.h"
#include "markdown/anchor.h"
#include "util/quote.h"

namespace edit {
namespace anchor {
namespace {

// What a reading makes of a character: 0 keeps it, -1 drops it, else the
// ASCII character it becomes.
int fold(char32_t c) {
  if (c == 0xA0 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F) return ' ';
  if (c == 0x2010 || c == 0x2011) return '-';
  if ((c >= 0x2018 && c <= 0x201B) || c == 0x2032) return '\'';
  if ((c >= 0x201C && c <= 0x201F) || c == 0x2033) return '"';
  if (c == 0xAD || (c >= 0x200B && c <= 0x200D) || c == 0x2060 || c == 0xFEFF) return -1;
  return 0;
}

// The search resumes one byte after each hit, so overlapping hits count: "aa" in "aaa" gives 0 and
// 1.
std::vector<std::size_t> occurrences(std::string_view hay, std::string_view needle) {
  std::vector<std::size_t> out;
  // An empty needle would otherwise match at every position.
  if (needle.empty()) return out;
  for (std::size_t at = hay.find(needle); at != std::string_view::npos; at = hay.find(needle, at + 1)) {
    // Every character position counts; skip positions inside a character.
    if ((static_cast<unsigned char>(hay[at]) & 0xC0) != 0x80) out.push_back(at);
  }
  return out;
}

}  // namespace

// Keeps map the same length as text: one entry for each output byte, holding the source range of
// the whole character behind it. A no-break space at bytes 1 to 2 becomes one space mapped to (1,
// 3).
Reading reading(std::string_view t) {
  Reading r;
  for (std::size_t i = 0; i < t.size();) {
    const std::size_t start = i;
    const char32_t c = text::next(t, i);
    const int f = fold(c);
    // A dropped character adds neither a byte nor a map entry, which leaves a gap between its
    // neighbours' source ranges.
    if (f < 0) continue;
    if (f > 0) {
      r.text += static_cast<char>(f);
      r.map.emplace_back(start, i);
      continue;
    }
    // A kept multibyte character repeats its full range for each byte, so a hit can't map to part
    // of a character.
    for (std::size_t k = start; k < i; ++k) {
      r.text += t[k];
      r.map.emplace_back(start, i);
    }
  }
  return r;
}

std::vector<Range> reading_hits(std::string_view t, std::string_view a) {
  const Reading folded_anchor = reading(a);
  // An anchor made only of dropped characters folds to nothing and has no hits.
  if (folded_anchor.text.empty()) return {};
  const Reading r = reading(t);
  std::vector<Range> out;
  for (const std::size_t q : occurrences(r.text, folded_anchor.text)) {
    // Runs from the start of the first matched character to the end of the last, taking in dropped
    // ones between. With a soft hyphen at bytes 1 to 2 between "a" and "b", anchor "ab" gives (0,
    // 4).
    out.emplace_back(r.map[q].first, r.map[q + folded_anchor.text.size() - 1].second);
  }
  return out;
}

std::string quoted(std::string_view t) {
  // Control characters and every character a reading folds are escaped; \r
  // and NUL too, in hex; bytes that are not UTF-8 are shown as they are.
  constexpr util::quote::Style style{util::quote::Shown::controls, util::quote::Invalid::as_is, false,
                                     [](char32_t c) { return fold(c) != 0; }};
  return util::quote::quoted(t, style);
}

}  // namespace anchor

std::expected<Range, Refusal> locate(const inspect::Projection& projection, std::string_view find,
                                     std::optional<std::uint64_t> occurrence, EditOutcome& outcome) {
  const std::string& t = projection.text;
  if (find.empty()) return std::unexpected(Refusal{"INVALID_EDIT", "find must be nonempty", 0});
  std::vector<Range> hits;
  for (const std::size_t at : anchor::occurrences(t, find)) hits.emplace_back(at, at + find.size());
  // Looser readings run only without an exact hit, so an occurrence beyond the exact count is
  // refused rather than sought among them.
  if (hits.empty()) {
    const std::string plain = markdown::anchor::plain_anchor(find);
    const bool usable = !plain.empty() && plain != find;
    std::vector<Range> candidates;
    if (usable) {
      for (const std::size_t at : anchor::occurrences(t, plain)) candidates.emplace_back(at, at + plain.size());
    }
    if (candidates.empty()) candidates = anchor::reading_hits(t, find);
    if (candidates.empty() && usable) candidates = anchor::reading_hits(t, plain);
    if (!candidates.empty()) {
      // Only the first candidate is reported as the text read, even if others differ from it.
      const std::string_view read = std::string_view(t).substr(candidates[0].first, candidates[0].second - candidates[0].first);
      if (read != find) {
        outcome.anchor_given = std::string(find);
        outcome.anchor_read_as = std::string(read);
      }
    }
    hits = std::move(candidates);
  }
  const std::uint64_t n = hits.size();
  // Set before the refusals below, so outcome carries the count even when the edit is refused.
  outcome.matches = n;
  const std::string q = anchor::quoted(find);
  if (n == 0) return std::unexpected(Refusal{"ANCHOR_NOT_FOUND", q + " does not occur in the paragraph", 0});
  if (occurrence) {
    const std::uint64_t k = *occurrence;
    if (k == 0) return std::unexpected(Refusal{"INVALID_EDIT", "occurrence is 1-based", n});
    if (k > n) {
      return std::unexpected(Refusal{"AMBIGUOUS_ANCHOR",
                                     q + " occurs " + std::to_string(n) + " times in the paragraph; occurrence " +
                                         std::to_string(k) + " is outside occurrence 1..=" + std::to_string(n),
                                     n});
    }
    return hits[k - 1];
  }
  if (n == 1) return hits[0];
  return std::unexpected(Refusal{"AMBIGUOUS_ANCHOR",
                                 q + " occurs " + std::to_string(n) + " times in the paragraph; set \"occurrence\" to 1..=" +
                                     std::to_string(n),
                                 n});
}

}  // namespace edit
