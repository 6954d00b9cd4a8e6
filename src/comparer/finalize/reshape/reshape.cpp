// comparer finalize reshape: the passes over a body's blocks: blank inserted
// paragraphs stripped, folded or kept before titles, the marks of the last
// deleted paragraph, list clusters interleaved, and mid-story titles folded
// into the numbered heading after them.
#include "comparer/finalize/reshape/reshape.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "comparer/finalize/helpers.h"
#include "comparer/finalize/normalize/closing_mark.h"
#include "comparer/finalize/predicates.h"
#include "comparer/finalize/reshape/reshape_internal.h"
#include "comparer/lcs/formatchg.h"
#include "comparer/finalize/rev_el.h"
#include "namespaces.h"
#include "util/ascii.h"
#include "xmllinq/text.h"

namespace comparer::finalize {

using namespaces::W;

namespace {

std::optional<NodeId> last_block(const Dom& dom, NodeId story_root) {
  const auto body = dom.element(story_root, W::body());
  if (!body) return std::nullopt;
  const auto kids = dom.elements(*body);
  for (auto it = kids.rbegin(); it != kids.rend(); ++it)
    if (!dom.name_is(*it, W::name("sectPr"))) return *it;
  return std::nullopt;
}

bool para_is_empty_pure_ins(const Dom& dom, NodeId p) {
  return dom.name_is(p, W::p()) && para_has_no_text(dom, p) && !dom.has_descendant(p, W::del()) &&
         dom.has_descendant(p, W::ins()) && !dom.has_descendant(p, W::name("drawing")) &&
         !dom.has_descendant(p, W::tbl());
}

}  // namespace

void strip_trailing_empty_pure_ins(Dom& dom, NodeId story_root) {
  const auto body = dom.element(story_root, W::body());
  if (!body) return;
  std::optional<NodeId> last, prev;
  for (NodeId c : dom.elements(*body)) {
    if (dom.name_is(c, W::sect_pr())) continue;
    prev = last;
    last = c;
  }
  if (!last || !para_is_empty_pure_ins(dom, *last)) return;
  // The story's last paragraph stands in both readings, so dropping it keeps
  // them only when the paragraph before it has a mark that goes in both
  // (inserted and deleted): that paragraph then closes the story in its
  // place. Before any other block the empty paragraph is one of a reading.
  if (!prev || !dom.name_is(*prev, W::p())) return;
  const bool goes_on_accept = para_mark_revision(dom, *prev, W::del()) ||
                              para_mark_revision(dom, *prev, W::name("moveFrom"));
  const bool goes_on_reject = para_mark_revision(dom, *prev, W::ins()) ||
                              para_mark_revision(dom, *prev, W::name("moveTo"));
  if (goes_on_accept && goes_on_reject) dom.remove(*last);
}

namespace {

using reshape_internal::structural;

std::vector<NodeId> body_blocks(const Dom& dom, NodeId story_root) {
  const auto body = dom.element(story_root, W::body());
  if (!body) return {};
  return body_blocks_of(dom, *body);
}

bool has_any_of(const Dom& dom, NodeId p, std::initializer_list<XName> names) {
  for (const XName& n : names)
    if (dom.has_descendant(p, n)) return true;
  return false;
}

// A paragraph-properties record with the mark's insertion and deletion
// removed, and its run properties too once they hold nothing else.
void make_mark_live(Dom& dom, NodeId ppr) {
  const auto rpr = dom.element(ppr, W::r_pr());
  if (!rpr) return;
  for (const XName& n : {W::ins(), W::del()})
    if (const auto m = dom.element(*rpr, n)) dom.remove(*m);
  if (dom.elements(*rpr).empty()) dom.remove(*rpr);
}

void put_first(Dom& dom, NodeId p, NodeId node) {
  const auto kids = dom.elements(p);
  if (kids.empty())
    dom.add(p, node);
  else
    dom.add_before_self(kids.front(), node);
}

// Folds the deleted paragraph d into the whitespace insertion i before it;
// keep_own keeps i's properties, otherwise d's are taken. The folded mark
// is unrevised: i stood in the accepted reading, d in the rejected one, and
// each reading keeps its one paragraph. Accepting shows the properties the
// mark holds: i's are kept, d's recorded, wherever the two show otherwise.
void fold_pair(Dom& dom, NodeId i, NodeId d, bool keep_own, const DuzAzizazuvSettings& settings,
               std::uint32_t& revision_ids) {
  const bool recorded = record_folded_paragraph_properties(dom, i, d, settings, revision_ids);
  if (keep_own || recorded) {
    if (const auto ppr = dom.element(i, W::p_pr())) make_mark_live(dom, *ppr);
  } else {
    if (const auto ppr = dom.element(i, W::p_pr())) dom.remove(*ppr);
    if (const auto dppr = dom.element(d, W::p_pr())) {
      const NodeId copy = dom.clone_subtree(*dppr);
      make_mark_live(dom, copy);
      put_first(dom, i, copy);
    }
  }
  const auto kids = dom.elements(d);
  for (NodeId k : std::vector<NodeId>(kids.begin(), kids.end())) {
    if (dom.name_is(k, W::p_pr())) continue;
    dom.remove(k);
    dom.add(i, k);
  }
  dom.remove(d);
}

}  // namespace

void fold_whitespace_pure_ins_into_following_pure_del(Dom& dom, NodeId story_root, const DuzAzizazuvSettings& settings,
                                                      std::uint32_t& revision_ids) {
  const auto is_ins = [&](NodeId n) { return dom.name_is(n, W::p()) && para_is_pure_inserted(dom, n); };
  const auto is_del = [&](NodeId n) { return dom.name_is(n, W::p()) && para_is_pure_deleted(dom, n); };
  const auto white = [&](NodeId n) { return para_body_text_is_whitespace_only(dom, n); };
  // Story-wide test A: a story of blank insertions only is left as it is.
  std::size_t blank_ins = 0, text_ins = 0;
  for (NodeId b : body_blocks(dom, story_root)) {
    if (!is_ins(b)) continue;
    ++(white(b) ? blank_ins : text_ins);
  }
  if (blank_ins >= 3 && text_ins == 0) return;
  // Story-wide test B: blank lines opening a story whose insertions all come
  // before its first deletion are left as they are.
  {
    const auto list = body_blocks(dom, story_root);
    std::optional<std::size_t> d0;
    for (std::size_t k = 0; k < list.size() && !d0; ++k)
      if (is_del(list[k]) && !white(list[k])) d0 = k;
    if (d0) {
      std::size_t blanks = 0;
      for (std::size_t k = *d0; k-- > 0;) {
        if (!is_ins(list[k]) || !para_is_visually_blank(dom, list[k])) break;
        ++blanks;
      }
      bool ins_after = false;
      for (std::size_t k = *d0 + 1; k < list.size() && !ins_after; ++k) ins_after = is_ins(list[k]);
      const std::size_t kept = story_final_kept_blank(dom, list) ? 1 : 0;
      if (text_ins != 0 && !ins_after && blanks + kept >= 3) return;
    }
  }
  const XName alternate = namespaces::MC::name("AlternateContent");
  // One forward scan. A fold at k changes only the pair's two paragraphs:
  // the inserted one now holds deleted text too, so no pair before or at k
  // can qualify afterwards, and the facts the guards read about the rest of
  // the list (later insertions, inserted text before, runs of deletions
  // ahead) stay as they were. Scanning on from k + 2 folds exactly what
  // starting over after each fold would, in linear time.
  const auto list = body_blocks(dom, story_root);
  if (list.size() < 2) return;
  const std::size_t n = list.size();
  // later_ins[x]: some block from x on holds an insertion; text_before[x]:
  // some block before x is inserted text.
  std::vector<char> later_ins(n + 1, 0), text_before(n + 1, 0);
  for (std::size_t x = n; x-- > 0;)
    later_ins[x] = later_ins[x + 1] || dom.has_descendant(list[x], W::ins());
  for (std::size_t x = 0; x < n; ++x) text_before[x + 1] = text_before[x] || (is_ins(list[x]) && !white(list[x]));
  for (std::size_t k = 0; k + 1 < n; ++k) {
    const NodeId i = list[k], d = list[k + 1];
    if (!dom.name_is(d, W::p()) || !is_ins(i) || !is_del(d) || !white(i)) continue;
    // Each reading holds one of the two paragraphs only when i's mark is
    // inserted and d's deleted.
    if (!para_mark_revision(dom, i, W::ins()) || !para_mark_revision(dom, d, W::del())) continue;
    if (has_any_of(dom, i, {W::name("br"), W::drawing(), W::pict(), W::object()})) continue;
    const bool no_text = !dom.has_descendant(i, W::t());
    if (no_text && later_ins[k + 2]) continue;
    if (white(d)) continue;
    if (no_text) {
      const std::size_t atoms = para_word_atom_count(dom, d);
      const bool title = para_looks_like_demo_title(dom, d) ||
                         (atoms >= 1 && atoms <= 4 && para_body_alnum_len_capped(dom, d, 32) < 33) ||
                         para_has_heading_or_title_style(dom, d);
      if (title) continue;
    }
    if (para_word_atom_count(dom, d) > 12 || !dom.descendants(i, alternate).empty()) continue;
    const bool s_i = structural(dom, i), s_d = structural(dom, d);
    bool keep_own = true;
    if (s_i && !s_d) {
      std::size_t run = 0;
      for (std::size_t x = k + 1; x < n && is_del(list[x]); ++x) ++run;
      if (run >= 3 && !text_before[k]) continue;
    } else if (s_d) {
      keep_own = para_is_field_residue(dom, i) && para_has_heading_or_title_style(dom, d);
    }
    fold_pair(dom, i, d, keep_own, settings, revision_ids);
    ++k;  // d is gone; the folded i pairs with nothing
  }
}
namespace {

bool title_like(const Dom& dom, NodeId p) {
  if (para_looks_like_demo_title(dom, p) || para_has_heading_or_title_style(dom, p)) return true;
  const std::size_t words = count_words(para_revision_body_text(dom, p));
  return words >= 1 && words <= 4 && para_body_alnum_len_capped(dom, p, 32) < 33;
}

NodeId make_empty_pure_ins_para(Dom& dom, NodeId paragraph, const DuzAzizazuvSettings& settings,
                                std::uint32_t& counter) {
  const NodeId p = dom.clone_subtree(paragraph);
  for (NodeId e : dom.descendants_and_self(p))
    for (const auto& [name, value] : dom.attributes(e))
      if (name.namespace_uri() == namespaces::PT::URI) dom.set_attribute_value(e, name, std::nullopt);
  dom.set_attribute_value(p, namespaces::W14::name("paraId"), std::nullopt);
  dom.set_attribute_value(p, namespaces::W14::name("textId"), std::nullopt);
  const NodeId ppr = paragraph_properties(dom, p);
  const NodeId rpr = mark_run_properties(dom, ppr);
  dom.add_first(rpr, id_first_rev_el(dom, W::ins(), settings, counter));
  return p;
}

}  // namespace

void ensure_empty_pure_i_before_short_title_del(Dom& dom, NodeId story_root, const TableTitles& titles,
                                                const DuzAzizazuvSettings& settings, std::uint32_t& revision_ids) {
  if (titles.empty()) return;
  const auto body = dom.element(story_root, W::body());
  if (!body) return;
  const auto blocks = [&] {
    std::vector<NodeId> out;
    for (NodeId c : dom.elements(*body))
      if (!dom.name_is(c, W::name("sectPr"))) out.push_back(c);
    return out;
  };
  // Every action puts two new paragraphs before a served deletion, which
  // is then no longer served; the rounds are bounded all the same.
  const std::size_t cap = 4 * blocks().size() + 16;
  for (std::size_t round = 0; round < cap; ++round) {
    const auto b = blocks();
    if (b.size() < 2) return;
    bool acted = false;
    for (std::size_t k = 0; k + 1 < b.size() && !acted; ++k) {
      const NodeId i = b[k], d = b[k + 1];
      if (!dom.name_is(i, W::p()) || !dom.name_is(d, W::p()) || !para_is_pure_inserted(dom, i) ||
          !para_is_pure_deleted(dom, d) || para_body_text_is_whitespace_only(dom, i))
        continue;
      std::string key;
      for (NodeId t : dom.descendants(i, W::t())) key += dom.value_str(t).view();
      const auto hit = titles.find(key);
      if (hit == titles.end() || !title_like(dom, d)) continue;
      if (k + 3 >= b.size()) continue;
      const NodeId a = b[k + 2], t = b[k + 3];
      if (!dom.name_is(a, W::p()) || !para_has_no_text(dom, a) || dom.has_descendant(a, W::ins())) continue;
      if (!dom.name_is(t, W::tbl())) continue;
      bool live = false;
      for (NodeId q : dom.descendants(t, W::p())) live = live || !para_is_pure_deleted(dom, q);
      if (!live) continue;
      dom.add_before_self(d, make_empty_pure_ins_para(dom, hit->second.first, settings, revision_ids));
      dom.add_before_self(d, make_empty_pure_ins_para(dom, hit->second.second, settings, revision_ids));
      if (para_has_no_text(dom, a) && !para_is_pure_deleted(dom, a) && !para_is_pure_inserted(dom, a)) {
        const NodeId ppr = paragraph_properties(dom, a);
        const NodeId rpr = child_or_new_first(dom, ppr, W::r_pr());
        if (!dom.element(rpr, W::del())) dom.add_first(rpr, id_first_rev_el(dom, W::del(), settings, revision_ids));
      }
      acted = true;
    }
    if (!acted) return;
  }
}
void strip_empty_pure_ins_before_trailing_pure_dels(Dom& dom, NodeId story_root) {
  const auto list = body_blocks(dom, story_root);
  const std::size_t n = list.size();
  if (n < 2) return;
  const auto is_del = [&](NodeId b) { return dom.name_is(b, W::p()) && para_is_pure_deleted(dom, b); };
  std::size_t s = n;
  while (s > 0 && is_del(list[s - 1])) --s;
  if (s == n || s == 0) return;
  std::size_t i = 0;
  const auto empty_ins = [&](NodeId b) {
    return para_is_empty_pure_ins(dom, b) || para_in_neither_reading(dom, b);
  };
  while (i < s && empty_ins(list[s - 1 - i])) ++i;
  if (i == 0) return;
  if (i + (story_final_kept_blank(dom, list) ? 1 : 0) > 2) return;
  const NodeId f = list[s];
  const std::size_t words = count_words(para_revision_body_text(dom, f));
  const bool title = para_looks_like_demo_title(dom, f) || para_has_heading_or_title_style(dom, f) ||
                     (words >= 1 && words <= 4 && para_body_alnum_len_capped(dom, f, 32) < 33);
  const std::size_t r = title ? i - 1 : i;
  // An empty insertion is a paragraph of the accepted reading; only one
  // that no reading holds is production's leftover and goes. Any other
  // stays, and so do the ones after it.
  for (std::size_t x = 0; x < r; ++x) {
    const NodeId e = list[s - i + x];
    if (!para_in_neither_reading(dom, e)) return;
    dom.remove(e);
  }
}
void strip_last_pure_del_mark_only_ppr(Dom& dom, NodeId story_root) {
  const auto last = last_block(dom, story_root);
  if (!last || !dom.name_is(*last, W::p()) || !para_is_pure_deleted(dom, *last) || para_has_no_text(dom, *last)) return;
  if (para_follows_section_end(dom, *last)) return;
  const auto ppr = dom.element(*last, W::p_pr());
  if (!ppr) return;
  const auto kids = dom.elements(*ppr);
  if (kids.size() != 1 || !dom.name_is(kids.front(), W::r_pr())) return;
  const auto inner = dom.elements(kids.front());
  if (inner.size() != 1 || !dom.name_is(inner.front(), W::del())) return;
  dom.remove(*ppr);
}

void strip_last_pure_del_mark_when_pprchange(Dom& dom, NodeId story_root) {
  const auto last = last_block(dom, story_root);
  if (!last || !dom.name_is(*last, W::p())) return;
  if (!para_is_pure_deleted(dom, *last) && !para_is_mixed_revision(dom, *last)) return;
  if (para_is_pure_deleted(dom, *last) && para_follows_section_end(dom, *last)) return;
  const auto ppr = dom.element(*last, W::p_pr());
  if (!ppr || !dom.element(*ppr, W::p_pr_change())) return;
  const auto rpr = dom.element(*ppr, W::r_pr());
  if (!rpr) return;
  const auto del = dom.element(*rpr, W::del());
  if (!del) return;
  dom.remove(*del);
  if (dom.elements(*rpr).empty()) dom.remove(*rpr);
}
void interleave_list_cluster_after_coalesce(Dom& dom, NodeId story_root) {
  const auto body = dom.element(story_root, W::body());
  if (!body) return;
  std::vector<NodeId> list;
  for (NodeId c : dom.elements(*body))
    if (!dom.name_is(c, W::sect_pr())) list.push_back(c);
  if (list.size() < 6) return;
  // Kinds: 1 inserted, 0 deleted, 3 empty.
  std::vector<int> kind;
  for (NodeId e : list) {
    if (!dom.name_is(e, W::p())) return;
    const bool ins = para_is_pure_inserted(dom, e), del = para_is_pure_deleted(dom, e);
    if (ins && !del)
      kind.push_back(1);
    else if (del && !ins)
      kind.push_back(0);
    else if (!ins && !del && para_has_no_text(dom, e))
      kind.push_back(3);
    else
      return;
  }
  std::size_t n = 0;
  while (n < kind.size() && kind[n] == 1) ++n;
  std::size_t m = 0;
  while (n + m < kind.size() && kind[n + m] == 0) ++m;
  for (std::size_t x = n + m; x < kind.size(); ++x)
    if (kind[x] != 3) return;
  if (n < 2 || m < 3) return;
  const auto level = [&](NodeId p) -> std::optional<std::uint32_t> {
    const auto ppr = dom.element(p, W::p_pr());
    if (!ppr) return std::nullopt;
    const auto num = dom.element(*ppr, W::name("numPr"));
    if (!num) return std::nullopt;
    const auto ilvl = dom.element(*num, W::name("ilvl"));
    if (!ilvl) return std::nullopt;
    const auto v = dom.attribute(*ilvl, W::name("val"));
    if (!v) return std::nullopt;
    std::string_view t = *v;
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    if (t.empty() || t.size() > 10) return std::nullopt;
    std::uint64_t out = 0;
    for (char c : t) {
      if (c < '0' || c > '9') return std::nullopt;
      out = out * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (out > 4294967295ULL) return std::nullopt;
    return static_cast<std::uint32_t>(out);
  };
  const auto nested = [&](NodeId p) { return level(p).value_or(0) > 0; };
  bool any_nested = false;
  for (std::size_t x = n; x < n + m; ++x) any_nested = any_nested || nested(list[x]);
  if (!any_nested) return;
  std::vector<std::string> first_words;
  for (std::size_t x = 0; x < n; ++x) {
    // Words are split at Unicode white space.
    const std::vector<std::string> words = white_space_pieces(para_revision_body_text(dom, list[x]));
    if (x > 0 && (words.empty() || words.size() > 3)) return;
    first_words.push_back(words.size() == 1 ? util::ascii::lower(words.front()) : std::string());
  }
  bool all_same = true;
  for (const auto& fw : first_words) all_same = all_same && !fw.empty() && fw == first_words.front();
  if (all_same) return;
  std::optional<std::size_t> k;
  bool seen_nested = false;
  for (std::size_t j = 0; j < m; ++j) {
    const NodeId p = list[n + j];
    if (para_has_no_text(dom, p)) continue;
    if (nested(p)) {
      seen_nested = true;
    } else if (seen_nested) {
      k = j;
      break;
    }
  }
  if (!k || *k < 2) return;
  const auto sect = dom.element(*body, W::name("sectPr"));
  for (NodeId e : list) dom.remove(e);
  std::vector<NodeId> order;
  order.push_back(list[0]);
  for (std::size_t j = 0; j < *k; ++j) order.push_back(list[n + j]);
  for (std::size_t x = 1; x < n; ++x) order.push_back(list[x]);
  for (std::size_t j = *k; j < m; ++j) order.push_back(list[n + j]);
  for (std::size_t x = n + m; x < list.size(); ++x) order.push_back(list[x]);
  for (NodeId e : order) {
    if (sect)
      dom.add_before_self(*sect, e);
    else
      dom.add(*body, e);
  }
}

namespace {

// A revision-free copy of a paragraph's properties (of a new empty w:pPr
// when there are none).
NodeId clean_mark_properties(Dom& dom, std::optional<NodeId> ppr) {
  const NodeId p = dom.new_element(W::p());
  const NodeId copy = ppr ? dom.clone_subtree(*ppr) : dom.new_element(W::p_pr());
  dom.add(p, copy);
  strip_para_revision_marks(dom, p);
  return copy;
}

bool numbered_heading_text(std::string_view text) {
  // Leading Unicode white space is passed over.
  std::size_t start = 0;
  while (start < text.size()) {
    char32_t cp = 0;
    const std::size_t step = xmllinq::text::decode_utf8(text, start, cp);
    if (step == 0 || !is_white_space(cp)) break;
    start += step;
  }
  const std::string_view t = text.substr(start);
  if (!(t.starts_with("1.") || t.starts_with("1 "))) return false;
  std::size_t chars = 0;
  for (unsigned char c : t)
    if ((c & 0xC0) != 0x80) ++chars;
  return chars >= 8 && chars <= 80;
}

}  // namespace

void fold_midstream_demo_title_into_numbered_heading_with_source_properties(
    Dom& dom, NodeId story_root, const DuzAzizazuvSettings& settings, std::uint32_t& revision_ids,
    const ParagraphPropertySnapshot& snapshot) {
  const auto body = dom.element(story_root, W::body());
  if (!body) return;
  std::vector<NodeId> list;
  for (NodeId c : dom.elements(*body))
    if (!dom.name_is(c, W::name("sectPr"))) list.push_back(c);
  if (list.size() < 8) return;
  if (const auto first = dom.element(*body, W::p())) {
    bool unchanged_text = false;
    for (NodeId t : dom.descendants(*first, W::t())) {
      if (trim_white(dom.value_str(t).view()).empty()) continue;
      bool inserted = false;
      for (NodeId a : dom.ancestors(t))
        if (dom.name_is(a, W::ins())) inserted = true;
      if (!inserted) unchanged_text = true;
    }
    if (dom.has_descendant(*first, W::ins()) && dom.has_descendant(*first, W::del_text()) && unchanged_text)
      return;
  }
  std::vector<std::size_t> candidates;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (!dom.name_is(list[i], W::p()) || !para_is_pure_deleted(dom, list[i]) ||
        !para_looks_like_demo_title(dom, list[i]))
      continue;
    bool later = false;
    for (std::size_t j = i + 1; j < list.size() && !later; ++j)
      later = dom.name_is(list[j], W::tbl()) || (dom.name_is(list[j], W::p()) && !para_has_no_text(dom, list[j]));
    if (later) candidates.push_back(i);
  }
  const XName sect = W::name("sectPr"), rpr_change = W::r_pr_change();
  for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
    const std::size_t i = *it;
    const NodeId t = list[i];
    if (!dom.parent(t) || i == 0) continue;
    std::optional<NodeId> h;
    std::size_t at = i;
    for (std::size_t j = i; j-- > (i >= 10 ? i - 10 : 0);) {
      if (dom.name_is(list[j], W::tbl())) break;
      if (dom.name_is(list[j], W::p()) && para_is_pure_inserted(dom, list[j]) &&
          numbered_heading_text(w_text(dom, list[j]))) {
        h = list[j];
        at = j;
        break;
      }
    }
    if (!h || !dom.parent(*h)) continue;
    // The title's text takes the heading's place in the rejected reading:
    // that reads as before only when the heading's mark and those of all
    // paragraphs between go there, and the title's mark goes when accepted.
    const auto inserted_mark = [&](NodeId q) {
      return dom.name_is(q, W::p()) && para_is_pure_inserted(dom, q) && para_mark_revision(dom, q, W::ins());
    };
    bool between_inserted = inserted_mark(*h) && para_mark_revision(dom, t, W::del());
    for (std::size_t j = at + 1; j < i && between_inserted; ++j) between_inserted = inserted_mark(list[j]);
    if (!between_inserted) continue;
    std::optional<NodeId> source;
    if (const auto snap = snapshot.find(t); snap != snapshot.end())
      source = snap->second;
    else
      source = dom.element(t, W::p_pr());
    const auto heading_ppr = dom.element(*h, W::p_pr());
    bool refused = false;
    for (const auto& props : {source, heading_ppr}) {
      if (!props) continue;
      if (dom.element(*props, sect)) refused = true;
      if (const auto rpr = dom.element(*props, W::r_pr()); rpr && dom.element(*rpr, rpr_change)) refused = true;
    }
    if (refused) continue;
    const NodeId cs = clean_mark_properties(dom, source);
    const NodeId cp = clean_mark_properties(dom, heading_ppr);
    std::optional<NodeId> install;
    NodeId live;
    if (!settings.track_format_changes) {
      if (!paragraph_mark_properties_equal(dom, dom.element(cs, W::r_pr()), dom.element(cp, W::r_pr()))) continue;
      install = dom.element(cp, W::r_pr());
      if (heading_ppr) {
        live = *heading_ppr;
      } else {
        live = dom.new_element(W::p_pr());
        dom.add_first(*h, live);
      }
    } else {
      const NodeId old = source ? formatchg::project_para_properties_for_change(dom, *source) : dom.new_element(W::p_pr());
      if (heading_ppr) {
        live = *heading_ppr;
      } else {
        live = dom.new_element(W::p_pr());
        dom.add_first(*h, live);
      }
      if (formatchg::normalize_para_properties(dom, old) != formatchg::normalize_para_properties(dom, live)) {
        for (NodeId c : dom.elements(live, W::p_pr_change())) dom.remove(c);
        const NodeId change = rev_el(dom, W::p_pr_change(), settings, revision_ids);
        dom.add(change, old);
        dom.add(live, change);
      }
      install = dom.element(cs, W::r_pr());
    }
    if (const auto existing = dom.element(live, W::r_pr())) dom.remove(*existing);
    if (install) {
      const NodeId copy = dom.clone_subtree(*install);
      if (const auto change = dom.element(live, W::p_pr_change()))
        dom.add_before_self(*change, copy);
      else
        dom.add(live, copy);
    }
    if (settings.track_format_changes) closing_mark_takes_revised_mark_formatting(dom, live, cp, settings, revision_ids);
    if (dom.elements(live).empty()) dom.remove(live);
    for (NodeId c : dom.elements(t)) {
      if (dom.name_is(c, W::p_pr())) continue;
      dom.add(*h, c);
    }
    dom.remove(t);
  }
}
void strip_para_revision_marks(Dom& dom, NodeId p) {
  // Innermost wrappers first, so that nested ones unwrap into their parent.
  std::vector<std::pair<std::size_t, NodeId>> work;
  for (NodeId d : dom.descendants(p))
    if (dom.name_is(d, W::ins()) || dom.name_is(d, W::del())) work.emplace_back(dom.ancestors(d).size(), d);
  std::stable_sort(work.begin(), work.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [depth, wrapper] : work) {
    if (!dom.parent(wrapper)) continue;
    for (NodeId c : dom.elements(wrapper)) {
      dom.remove(c);
      dom.add_before_self(wrapper, c);
    }
    dom.remove(wrapper);
  }
  if (const auto ppr = dom.element(p, W::p_pr()))
    if (const auto rpr = dom.element(*ppr, W::r_pr())) {
      for (NodeId c : dom.elements(*rpr))
        if (dom.name_is(c, W::ins()) || dom.name_is(c, W::del())) dom.remove(c);
      if (dom.elements(*rpr).empty()) dom.remove(*rpr);
    }
}

}  // namespace comparer::finalize
