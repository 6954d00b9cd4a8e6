// The whole-span replacement gate of the matching engine: a span of words
// whose two sides share almost nothing, answered as block insertions and
// deletions around paired closing marks.
#include "comparer/lcs/lcs_internal.h"
#include "util/ascii.h"

#include <cstdio>
#include <cstdlib>
#include <unordered_set>

namespace comparer::lcs {

using namespace detail;

// ---- Whole-span replacement gate ----

namespace {
// Paragraphs of a list: units up to and including each lone mark word.
std::vector<Units> cut_paragraphs(const Dom& dom, UnitSpan units) {
  // The pieces laid end to end give back the input in order. Units after the last mark form a
  // final piece without one, and empty input gives no pieces.
  std::vector<Units> out;
  Units cur;
  for (const auto& u : units) {
    cur.push_back(u);
    if (is_lone_mark_word(dom, u)) {
      out.push_back(std::move(cur));
      cur.clear();
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

// Looks for the paragraph directly under the body that holds the first atom, and accepts it only
// when no paragraph or table comes before it there. Other children ahead of it are passed over,
// while a paragraph in a table cell has another parent and does not count. The span must not be
// empty, since its front unit is read.
bool body_top(const Dom& dom, UnitSpan units) {
  const auto* a = units.front().first_atom();
  if (!a || !a->ancestors()) return false;
  for (const auto id : *a->ancestors()) {
    if (!is_w(dom, id, "p")) continue;
    const auto parent = dom.parent(id);
    if (!parent || !is_w(dom, *parent, "body")) continue;
    for (const auto c : dom.children(*parent))
      if (is_w(dom, c, "p") || is_w(dom, c, "tbl")) return c == id;
    return false;
  }
  return false;
}

// Finds the body's direct child that holds the last atom, then checks the siblings after it.
// Section properties and paragraphs whose text is only whitespace may follow; a table or a
// paragraph with text fails the test. The span must not be empty.
bool body_bottom(const Dom& dom, UnitSpan units) {
  const auto* a = units.back().last_atom();
  if (!a || !a->ancestors()) return false;
  for (const auto id : *a->ancestors()) {
    const auto parent = dom.parent(id);
    if (!parent || !is_w(dom, *parent, "body")) continue;
    bool after = false;
    for (const auto c : dom.children(*parent)) {
      if (c == id) {
        after = true;
        continue;
      }
      if (!after || !dom.is_element(c) || is_w(dom, c, "sectPr")) continue;
      if (!is_w(dom, c, "p")) return false;
      for (const auto t : dom.descendants(c, W::t()))
        if (!trim_ws(dom.value_str(t).view()).empty()) return false;
    }
    return true;
  }
  return false;
}

// The hash decides whether a word is shared, and the alphanumeric count whether that shared word
// is long enough to block the gate.
struct WordEntry {
  std::string hash;
  std::size_t alnum = 0;
};

// Repeated words keep one entry each, so the gate's first ratio weighs occurrences, unlike the set
// of distinct words below.
std::vector<WordEntry> word_entries(const Dom& dom, UnitSpan units) {
  std::vector<WordEntry> out;
  for (const auto& u : units) {
    if (is_lone_mark_word(dom, u)) continue;
    const auto n = alnum_count(unit_text(dom, u));
    if (n > 0) out.push_back({u.hash(), n});
  }
  return out;
}

std::unordered_set<std::string> lowercase_words(const Dom& dom, UnitSpan units) {
  std::unordered_set<std::string> out;
  for (const auto& u : units) {
    if (is_lone_mark_word(dom, u)) continue;
    auto t = util::ascii::lower(trim_ws(unit_text(dom, u)));
    if (alnum_count(t) > 0) out.insert(std::move(t));
  }
  return out;
}
}  // namespace

// Paragraphs made only of marks are left out of both counts, and half is enough: 2 numbered of 4
// pass, 2 of 5 do not. With nothing but blank paragraphs the answer is false.
bool mostly_list_paras(const Dom& dom, const std::vector<Units>& paragraphs) {
  std::size_t total = 0, numbered = 0;
  for (const auto& p : paragraphs) {
    if (std::all_of(p.begin(), p.end(), [&](const auto& u) { return is_lone_mark_word(dom, u); })) continue;
    ++total;
    if (std::any_of(p.begin(), p.end(), [&](const auto& u) { return unit_para_has_numpr(dom, u); })) ++numbered;
  }
  return total > 0 && 2 * numbered >= total;
}

// One paragraph with 13 or more units besides its marks fails the whole list. Blank paragraphs are
// ignored, but at least one must have content.
bool short_item_list_paras(const Dom& dom, const std::vector<Units>& paragraphs) {
  bool any = false;
  for (const auto& p : paragraphs) {
    const auto words =
        static_cast<std::size_t>(std::count_if(p.begin(), p.end(), [&](const auto& u) { return !is_lone_mark_word(dom, u); }));
    if (words == 0) continue;
    any = true;
    if (words >= 13) return false;
  }
  return any;
}

// Returns the positions of one word that closes a paragraph on both sides. A lone mark follows
// each position, so the caller can take two units from it.
std::optional<std::pair<std::size_t, std::size_t>> paragraph_final_anchor(const Dom& dom, UnitSpan before,
                                                                          UnitSpan after) {
  auto candidates = [&](UnitSpan s) {
    std::vector<std::pair<std::size_t, std::string>> out;
    for (std::size_t i = 0; i + 1 < s.size(); ++i) {
      if (!is_lone_mark_word(dom, s[i + 1]) || !s[i].is_word() || s[i].word().atoms.empty()) continue;
      const auto& at = s[i].word().atoms;
      if (!std::all_of(at.begin(), at.end(), [&](const auto& a) { return is_text_atom(dom, a); })) continue;
      auto text = unit_text(dom, s[i]);
      const auto chars = char_count(text);
      // Only purely alphanumeric words of four or more characters qualify: "total" does, "end" and
      // "total." do not.
      if (chars >= 4 && alnum_count(text) == chars) out.emplace_back(i, std::move(text));
    }
    return out;
  };
  // The earliest original candidate with a match wins, paired with its earliest match in the
  // modified side.
  const auto cb = candidates(before);
  const auto ca = candidates(after);
  for (const auto& [i, key] : cb)
    for (const auto& [j, k2] : ca)
      if (k2 == key) return std::pair{i, j};
  return std::nullopt;
}

namespace {
// The two spans as one Equal piece, ending in their marks; where one mark
// ends a section and the other does not, the marks stay on their sides
// (the original's deleted, the modified one's inserted) behind the rest
// paired, so that each reading keeps its document's section break.
void push_marks(const Dom& dom, UnitSpan before, UnitSpan after, Sequences& out) {
  // Both spans must be non-empty and equally long, because units are paired by position and the
  // last of each is taken as its mark.
  if (marks_end_sections_alike(dom, before.back(), after.back())) {
    out.push_back(equal_seq(before, after));
    return;
  }
  if (before.size() > 1) out.push_back(equal_seq(before.first(before.size() - 1), after.first(after.size() - 1)));
  out.push_back(deleted_seq(before.last(1)));
  out.push_back(inserted_seq(after.last(1)));
}
}  // namespace

// Here A is the original and B the modified side, the reverse of the gate's naming. Insertions
// come first, then deletions, then the closing marks paired where both sides end in one.
void seam_region(const Dom& dom, UnitSpan A, UnitSpan B, Sequences& out) {
  if (A.empty() || B.empty()) {
    cascade(A, B, out);
    return;
  }
  const bool fB = is_lone_mark_word(dom, B.back());
  // B's closing mark is held back from the insertions, so each path below has to emit it exactly
  // once, paired or inserted.
  const std::size_t limit = fB ? B.size() - 1 : B.size();
  // k is one past the last mark before the limit, parting whole paragraphs from the words of the
  // last one. For word, mark, word, word, mark the limit is 4 and k is 2.
  std::size_t k = 0;
  for (std::size_t x = limit; x-- > 0;)
    if (is_lone_mark_word(dom, B[x])) {
      k = x + 1;
      break;
    }
  if (k > 0) out.push_back(inserted_seq(B.first(k)));
  if (limit > k) out.push_back(inserted_seq(B.subspan(k, limit - k)));
  // h is A's first mark, or A's size when it has none.
  std::size_t h = A.size();
  for (std::size_t x = 0; x < A.size(); ++x)
    if (is_lone_mark_word(dom, A[x])) {
      h = x;
      break;
    }
  if (h > 0) out.push_back(deleted_seq(A.first(h)));
  if (h < A.size()) {
    if (fB && h == A.size() - 1) {
      push_marks(dom, A.subspan(h), B.last(1), out);
    } else if (fB && is_lone_mark_word(dom, A.back())) {
      // B's closing mark pairs with A's last mark, as when A holds one mark.
      out.push_back(deleted_seq(A.subspan(h, A.size() - 1 - h)));
      push_marks(dom, A.last(1), B.last(1), out);
    } else {
      out.push_back(deleted_seq(A.subspan(h)));
      if (fB) out.push_back(inserted_seq(B.last(1)));
    }
  }
  // Without a mark in A the block above is skipped, so B's held-back mark is inserted here.
  if (h == A.size() && fB) out.push_back(inserted_seq(B.last(1)));
}

// B is the original and A the modified side. An empty result means the gate does not apply;
// otherwise the pieces cover both spans completely.
std::optional<Sequences> whole_span_replacement_gate(const Dom& dom, UnitSpan B, UnitSpan A) {
  const std::size_t n1 = B.size();
  const std::size_t n2 = A.size();
  auto lone_count = [&](UnitSpan s) {
    return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [&](const auto& u) { return is_lone_mark_word(dom, u); }));
  };
  const std::size_t pil1 = lone_count(B);
  const std::size_t pil2 = lone_count(A);
  // Together with the next line this requires differing mark counts: 1 against 3 passes here, 2
  // against 3 as multi, while equal counts are declined.
  const bool x_or = (pil1 == 1) != (pil2 == 1);
  const bool multi = pil1 >= 2 && pil2 >= 2 && pil1 != pil2;
  const bool end1 = !B.empty() && is_lone_mark_word(dom, B.back());
  const bool end2 = !A.empty() && is_lone_mark_word(dom, A.back());
  if (const char* env = std::getenv("QRV_TRACE"); env && valid_utf8(env)) {
    std::fprintf(stderr, "[gate2] n1=%zu n2=%zu pil1=%zu pil2=%zu xor=%s multi=%s end1=%s end2=%s\n", n1, n2, pil1,
                 pil2, x_or ? "true" : "false", multi ? "true" : "false", end1 ? "true" : "false",
                 end2 ? "true" : "false");
  }
  if (pil1 < 1 || pil2 < 1) return std::nullopt;
  if (!x_or && !multi) return std::nullopt;
  // Past this point both spans are known to be non-empty, which the body checks and the paragraph
  // cuts rely on.
  if (!end1 || !end2) return std::nullopt;
  if (!body_top(dom, B) || !body_top(dom, A)) return std::nullopt;
  if (!body_bottom(dom, B)) return std::nullopt;
  const auto w1 = word_entries(dom, B);
  const auto w2 = word_entries(dom, A);
  std::unordered_set<std::string> h2;
  for (const auto& e : w2) h2.insert(e.hash);
  std::size_t shared = 0;
  bool long_shared = false;
  for (const auto& e : w1)
    if (h2.contains(e.hash)) {
      ++shared;
      long_shared = long_shared || e.alnum > 4;
    }
  // Shared counts original entries, so it cannot exceed w1's size and the subtraction cannot wrap.
  // With 10 and 14 entries, 3 shared give 3/21 and pass, while 4 give 4/20 and are declined.
  const std::size_t uni = w1.size() + w2.size() - shared;
  if (!(uni == 0 || static_cast<double>(shared) / static_cast<double>(uni) < 0.2)) return std::nullopt;
  // With several paragraphs on both sides the overlap is measured again on distinct lowercased
  // text, so words that differ only in ASCII case count as shared.
  if (multi) {
    const auto t1 = lowercase_words(dom, B);
    const auto t2 = lowercase_words(dom, A);
    std::size_t s = 0;
    for (const auto& t : t1) s += t2.contains(t) ? 1 : 0;
    const std::size_t u = t1.size() + t2.size() - s;
    if (u > 0 && static_cast<double>(s) / static_cast<double>(u) >= 0.2) return std::nullopt;
  }
  if (!body_bottom(dom, A)) return std::nullopt;
  // One shared word of five or more alphanumerics is enough to decline, unless either side has at
  // least 17 word entries.
  if (long_shared && !(w1.size() >= 17 || w2.size() >= 17)) return std::nullopt;

  const auto P1 = cut_paragraphs(dom, B);
  const auto P2 = cut_paragraphs(dom, A);
  Sequences out;
  if (shared == 0 && multi && mostly_list_paras(dom, P1) && short_item_list_paras(dom, P1) &&
      mostly_list_paras(dom, P2) && short_item_list_paras(dom, P2)) {
    // Two short lists without a shared word are replaced as whole blocks, with no marks paired.
    out.push_back(inserted_seq(A));
    out.push_back(deleted_seq(B));
    return out;
  }
  if (const auto anchor = paragraph_final_anchor(dom, B, A)) {
    const auto [i, j] = *anchor;
    // The anchor word and its mark split both sides, and the stretches before and after them are
    // answered separately.
    seam_region(dom, B.first(i), A.first(j), out);
    push_marks(dom, B.subspan(i, 2), A.subspan(j, 2), out);
    seam_region(dom, B.subspan(i + 2), A.subspan(j + 2), out);
    return out;
  }
  const std::size_t m1 = P1.size();
  const Units& L = P2.back();
  const Units& F = P1.front();
  const std::size_t lead = A.size() - L.size();
  if (m1 == 1 && !marks_end_sections_alike(dom, B.back(), A.back())) {
    // The original's one paragraph ends a section the modified's last does
    // not (or the reverse): deleted whole before the modified's paragraphs,
    // its mark cannot join the inserted text ahead of it.
    out.push_back(deleted_seq(B));
    out.push_back(inserted_seq(A));
    return out;
  }
  if (lead > 0) out.push_back(inserted_seq(A.first(lead)));
  // The last modified paragraph is a bare mark, so all original units but the closing mark are
  // deleted and the two closing marks meet.
  if (L.size() == 1 && m1 != 1) {
    out.push_back(deleted_seq(B.first(B.size() - 1)));
    push_marks(dom, B.last(1), UnitSpan(L), out);
    return out;
  }
  if (L.size() > 1) out.push_back(inserted_seq(UnitSpan(L).first(L.size() - 1)));
  if (F.size() > 1) out.push_back(deleted_seq(UnitSpan(F).first(F.size() - 1)));
  if (m1 == 1) {
    // The section check above already returned for unlike marks when the original has one
    // paragraph, so these can be paired directly.
    out.push_back(equal_seq(UnitSpan(F).last(1), UnitSpan(L).last(1)));
    return out;
  }
  // The original has at least two paragraphs here, so rest is not empty. For original x, mark, y,
  // mark, the last modified paragraph's words are inserted, x, its mark and y are deleted, and the
  // final marks are paired.
  out.push_back(deleted_seq(UnitSpan(F).last(1)));
  // The rest of the original, its closing mark paired with the closing mark
  // of the last modified paragraph so that no unit is left out.
  const UnitSpan rest = B.subspan(F.size());
  if (rest.size() > 1) out.push_back(deleted_seq(rest.first(rest.size() - 1)));
  push_marks(dom, rest.last(1), UnitSpan(L).last(1), out);
  return out;
}

}  // namespace comparer::lcs
