// comparer finalize fold decisions: gap and story-tail tests, the fold
// decisions and the paired replacement checks of the replaced-paragraph
// merge.
#include "comparer/finalize/reshape/fold_decisions.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "comparer/finalize/helpers.h"
#include "comparer/finalize/normalize/scratch.h"
#include "comparer/finalize/predicates.h"
#include "namespaces.h"
#include "util/ascii.h"
#include "util/stop.h"
#include "xmllinq/name.h"
#include "xmllinq/parse.h"
#include "xmllinq/serialize.h"
#include "xmllinq/text.h"

namespace comparer::finalize {

using namespaces::W;
using xmllinq::XName;

// Answers the yes/no questions that decide whether a deleted paragraph is merged with an inserted
// one. Text decisions compare the token sets of two paragraphs by the share they have in common;
// should_fold_ins_del_pair makes that test once, and the multi-paragraph decision reuses it both
// as a reason to fold and as an exception to its refusals. Tail tests look at what follows the
// block, and the paired checks compare authors, dates and serialised properties instead of text.
// Property comparison works on a scratch tree, so the document changes only in
// fuse_story_tail_into_deleted. No result is kept between calls.
const std::array<std::string_view, 26> SHORT_TITLE_STOP_WORDS = {
    "which", "other", "about", "this", "that", "with", "from", "have", "will", "been", "were", "they", "them",
    "than",  "then",  "when",  "what", "into", "over", "only", "also", "just", "more", "most", "some", "such"};

namespace {

// The cover-page keywords sought in an inserted paragraph's lower text.
constexpr std::array<std::string_view, 15> COVER_KEYWORDS = {
    "prepared", "@",          "march ",   "january ",  "february ", "april ", "june ",    "july ",
    "august ",  "september ", "october ", "november ", "december ", "2040",  "agreement"};

// Two token sets are close when they share this share of their union.
constexpr double CLOSE_TOKEN_OVERLAP = 0.12;
// Keeps a value that sits exactly on a limit from falling to the wrong side through rounding. With
// the limit above, 3 shared tokens of 25 (0.12) are close and 2 of 17 (about 0.118) are not.
constexpr double EPS = 1e-12;

const XName& w_sect_pr() {
  static const XName n = W::name("sectPr");
  return n;
}

bool is_blank(std::string_view text) { return trim_white(text).empty(); }

// Counts code points, not bytes, so an accented letter stored in two bytes counts once. A byte
// that cannot be decoded counts as one character and moves one byte on, which keeps the loop
// finite.
std::size_t chars_of(std::string_view text) {
  std::size_t chars = 0, pos = 0;
  while (pos < text.size()) {
    char32_t cp = 0;
    const std::size_t n = xmllinq::text::decode_utf8(text, pos, cp);
    pos += n == 0 ? 1 : n;
    ++chars;
  }
  return chars;
}

// Shared tokens over the union: {a, b, c} and {b, c, d} give 2 / 4 = 0.5. Two empty sets count as
// equal, which also avoids dividing by zero; one empty set against a filled one gives 0.
double overlap(const std::set<std::string>& a, const std::set<std::string>& b) {
  if (a.empty() && b.empty()) return 1.0;
  std::size_t shared = 0;
  for (const auto& t : a)
    if (b.contains(t)) ++shared;
  const std::size_t either = a.size() + b.size() - shared;
  return static_cast<double>(shared) / static_cast<double>(either);
}

bool close(const std::set<std::string>& a, const std::set<std::string>& b) {
  return overlap(a, b) + EPS >= CLOSE_TOKEN_OVERLAP;
}

std::string author_of(const Dom& dom, NodeId el) {
  const auto a = dom.attribute(el, W::author());
  return a ? std::string(*a) : std::string();
}

// The lower-cased w:val of p's w:pPr/w:pStyle, when non-empty.
std::optional<std::string> lower_style(const Dom& dom, NodeId p) {
  auto s = para_lower_style_id(dom, p);
  if (!s || s->empty()) return std::nullopt;
  return s;
}

// One (kind, paragraph, opposite kind) ownership triple.
bool marks_belong(const Dom& dom, NodeId p, const XName& kind, const XName& opposite, std::string_view author) {
  // Without a w:pPr and w:rPr the paragraph has no mark revision to own, so the answer is no.
  const auto ppr = dom.element(p, W::p_pr());
  if (!ppr) return false;
  const auto rpr = dom.element(*ppr, W::r_pr());
  if (!rpr) return false;
  // Exactly one mark of the wanted kind may stand here, and none of the opposite kind: a mark both
  // inserted and deleted has no single owner.
  const auto marks = dom.elements(*rpr, kind);
  if (marks.size() != 1 || dom.element(*rpr, opposite)) return false;
  const NodeId mark = marks.front();
  if (author_of(dom, mark) != author) return false;
  // Kept as an optional, so two missing dates match while a missing one and a present one do not.
  const auto mark_date = dom.attribute(mark, W::date());
  bool any = false;
  // The descendants include the mark's own revision inside w:pPr. The climb to p finds such nodes
  // and skips them, leaving only content revisions to be compared with the mark.
  for (NodeId rev : dom.descendants(p, kind)) {
    bool in_ppr = false;
    for (auto cur = dom.parent(rev); cur && *cur != p; cur = dom.parent(*cur))
      if (dom.name_is(*cur, W::p_pr())) {
        in_ppr = true;
        break;
      }
    if (in_ppr) continue;
    any = true;
    if (author_of(dom, rev) != author) return false;
    if (dom.attribute(rev, W::date()) != mark_date) return false;
  }
  // False when only the mark is revised: a paragraph without any content revision of this kind
  // does not qualify.
  return any;
}

// The serialised w:pPr without its marks' own revisions and annotations.
std::string normalised_properties(const Dom& dom, NodeId ppr) {
  // Works on a reparsed copy, since the removals below must not touch the document.
  const std::string text = xmllinq::serialize::serialize_element(dom, ppr);
  Dom scratch;
  const NodeId doc = xmllinq::parse::parse_xdocument(scratch, text);
  const auto root = scratch.root(doc);
  if (!root) util::stop::fail("serialized paragraph properties have a root");
  if (const auto rpr = scratch.element(*root, W::r_pr())) {
    for (const XName* kind : {&W::ins(), &W::del()})
      for (NodeId m : scratch.elements(*rpr, *kind)) scratch.remove(m);
    // A w:rPr that held nothing but the mark goes too; otherwise its empty shell would differ from
    // a paragraph whose other mark properties are simply absent.
    if (scratch.elements(*rpr).empty()) scratch.remove(*rpr);
  }
  remove_vovevizeda_scratch_markup(scratch, *root);
  // Drops a declaration of the PT namespace that the source w:pPr does not carry itself, so that
  // it cannot make two otherwise equal texts differ. Other attributes and declarations stay and
  // take part in the comparison.
  for (const auto& [name, value] : scratch.attributes(*root)) {
    const bool declaration = name.namespace_uri() == xmllinq::XMLNS_NS ||
                             (name.namespace_uri().empty() && name.local_name() == "xmlns");
    if (!declaration || value != namespaces::PT::URI) continue;
    const auto own = dom.attribute(ppr, name);
    if (own && *own == value) continue;
    scratch.set_attribute_value(*root, name, std::nullopt);
  }
  return xmllinq::serialize::serialize_element(scratch, *root);
}

// Whether some four consecutive words occur at two different positions.
bool repeats_four_words(std::string_view lower) {
  // The words are views into lower, so they are valid only while the caller's text lives.
  std::vector<std::string_view> words;
  std::size_t pos = 0, start = 0;
  bool in = false;
  while (pos < lower.size()) {
    char32_t cp = 0;
    const std::size_t n = std::max<std::size_t>(1, xmllinq::text::decode_utf8(lower, pos, cp));
    if (is_white_space(cp)) {
      if (in) words.push_back(lower.substr(start, pos - start));
      in = false;
    } else if (!in) {
      in = true;
      start = pos;
    }
    pos += n;
  }
  if (in) words.push_back(lower.substr(start));
  // Two different windows of four need at least five words. Windows may overlap: "go go go go go"
  // repeats at positions 0 and 1.
  if (words.size() < 5) return false;
  std::set<std::array<std::string_view, 4>> seen;
  for (std::size_t i = 0; i + 4 <= words.size(); ++i)
    if (!seen.insert({words[i], words[i + 1], words[i + 2], words[i + 3]}).second) return true;
  return false;
}

}  // namespace

// ---- Gap and story-tail tests ----

bool gap_has_live_blank_cell_tail(const Dom& dom, NodeId container, std::span<const NodeId> tail) {
  if (!dom.is_element(container) || !dom.name_is(container, W::tc())) return false;
  // all_of holds for an empty range, so an empty tail has to be refused here.
  if (tail.empty()) return false;
  return std::all_of(tail.begin(), tail.end(),
                     [&](NodeId n) { return paragraph_has_live_empty_pilcrow(dom, n); });
}

// MergeWalk::precedes_live_story_tail gives up early on children this test would refuse, and calls
// it only for the rest. Accepting a further kind of child here has no effect unless that walk lets
// it through too.
bool gap_precedes_live_story_tail(const Dom& dom, std::span<const NodeId> tail,
                                  std::span<const std::uint8_t> tail_classes, bool scope) {
  // Section properties are left out, so the last position is the closing paragraph even when a
  // w:sectPr follows it.
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < tail.size(); ++i)
    if (!(dom.is_element(tail[i]) && dom.name_is(tail[i], w_sect_pr()))) positions.push_back(i);
  if (positions.empty() || !scope) return false;
  const NodeId closing = tail[positions.back()];
  if (!dom.is_element(closing) || !dom.name_is(closing, W::p())) return false;
  if (para_mark_revision(dom, closing, W::ins()) || dom.has_descendant(closing, W::ins())) return false;
  for (NodeId t : dom.descendants(closing, W::t()))
    if (!is_blank(dom.value_str(t).view())) return false;
  for (std::size_t k = 0; k + 1 < positions.size(); ++k) {
    const std::size_t i = positions[k];
    // A wholly deleted paragraph passes at once. A child without a class entry is not presumed
    // deleted and must pass the table test below.
    if (i < tail_classes.size() && tail_classes[i] == 0) continue;
    const NodeId n = tail[i];
    if (!dom.is_element(n) || !dom.name_is(n, W::tbl())) return false;
    const auto ps = dom.descendants(n, W::p());
    if (ps.empty()) return false;
    for (NodeId p : ps)
      if (!para_mark_revision(dom, p, W::del())) return false;
    if (dom.has_descendant(n, W::ins())) return false;
    // Deleted text is held in w:delText, so visible w:t text in the table would survive
    // acceptance.
    for (NodeId t : dom.descendants(n, W::t()))
      if (!is_blank(dom.value_str(t).view())) return false;
  }
  return true;
}

bool story_tail_has_paired_original_boundary(const Dom& dom, std::span<const NodeId> deleted_run,
                                             NodeId inserted, std::span<const NodeId> tail,
                                             std::string_view author) {
  if (tail.size() != 1 || !paragraph_has_live_empty_pilcrow(dom, tail.front())) return false;
  for (NodeId d : deleted_run)
    if (!paired_replacement_marks_belong_to_comparer(dom, d, inserted, author)) return false;
  // The loop above passes an empty run, so emptiness is tested before front() is read. Authorship
  // is checked for each deleted paragraph, properties only for the first.
  return !deleted_run.empty() && paired_replacement_has_identical_properties(dom, deleted_run.front(), inserted);
}

void fuse_story_tail_into_deleted(Dom& dom, NodeId source, NodeId target) {
  // The content has to leave before source is detached. The w:pPr of source goes with it, so a
  // caller that still needs those properties copies them beforehand, as the tail fusions in the
  // merge do.
  move_content_to_content_start(dom, source, target);
  dom.remove(source);
}

bool fold_crosses_a_field(const Dom& dom, NodeId deleted, NodeId inserted, std::span<const NodeId> inserted_run) {
  const auto chars = dom.descendants(deleted, W::fld_char());
  if (chars.empty()) return false;
  const XName type = W::name("fldCharType");
  long depth = 0;
  bool balanced = true;
  // Tracks nesting, not just totals: an "end" followed by a "begin" finishes at depth 0 but passes
  // through -1, and so counts as unbalanced. Other field character types are ignored.
  for (NodeId c : chars) {
    const auto t = dom.attribute(c, type);
    if (t == std::optional<std::string_view>("begin"))
      ++depth;
    else if (t == std::optional<std::string_view>("end"))
      --depth;
    if (depth < 0) balanced = false;
  }
  if (balanced && depth == 0) return false;
  const auto it = std::find(inserted_run.begin(), inserted_run.end(), inserted);
  // If inserted is absent from the run, or is its last paragraph, nothing after it can hold the
  // rest of the field.
  if (it == inserted_run.end() || it + 1 == inserted_run.end()) return false;
  return std::any_of(it + 1, inserted_run.end(),
                     [&](NodeId n) { return dom.has_descendant(n, W::fld_char()); });
}

// "annual report" and "report for them" share "report"; "for" is too short and "them" is a stop
// word, so neither could have made the match.
bool short_title_shares_sig_token(std::string_view a, std::string_view b) {
  const auto significant = [](std::string_view text) {
    std::set<std::string> out;
    for (std::string& tok : alnum_tokens(text)) {
      if (tok.size() < 4) continue;
      if (std::find(SHORT_TITLE_STOP_WORDS.begin(), SHORT_TITLE_STOP_WORDS.end(), tok) !=
          SHORT_TITLE_STOP_WORDS.end())
        continue;
      out.insert(std::move(tok));
    }
    return out;
  };
  const auto sa = significant(a);
  const auto sb = significant(b);
  return std::any_of(sa.begin(), sa.end(), [&](const std::string& t) { return sb.contains(t); });
}

// MergeWalk::ends_story_at asks the same question while noting how far it read, so the two have to
// change together.
bool gap_ends_story(const Dom& dom, std::span<const NodeId> tail) {
  return std::all_of(tail.begin(), tail.end(),
                     [&](NodeId n) { return dom.is_element(n) && dom.name_is(n, w_sect_pr()); });
}

// ---- Fold decisions ----

bool should_fold_ins_del_pair(const Dom& dom, NodeId inserted, NodeId deleted) {
  const std::string ti = para_revision_body_text(dom, inserted);
  const std::string td = para_revision_body_text(dom, deleted);
  // Only a blank deleted paragraph is excused from the comparison. Otherwise one shared token
  // between two sets of four folds (1 / 7, about 0.14), while one between two sets of five does
  // not (1 / 9, about 0.11).
  if (is_blank(td)) return true;
  return close(body_token_set(ti), body_token_set(td));
}

bool should_fold_multi_del_at_document_scale(const Dom& dom, NodeId container, NodeId inserted, NodeId deleted,
                                             std::span<const NodeId> inserted_run,
                                             std::span<const NodeId> deleted_run) {
  return should_fold_multi_del_at_document_scale(dom, inserted, deleted, inserted_run, deleted_run, [&] {
    std::size_t sc = 0;
    for (NodeId p : dom.elements(container, W::p())) sc += para_word_atom_count(dom, p);
    return sc;
  });
}

bool should_fold_multi_del_at_document_scale(const Dom& dom, NodeId inserted, NodeId deleted,
                                             std::span<const NodeId> inserted_run,
                                             std::span<const NodeId> deleted_run,
                                             const std::function<std::size_t()>& container_words) {
  // The numbered rules run in order and the first that answers wins, so moving one changes
  // results: the early ones fold, 5 to 9 refuse, and the rest weigh size and relation.
  const NodeId P = inserted, Q = deleted;
  const std::string tp = para_revision_body_text(dom, P), tq = para_revision_body_text(dom, Q);
  const std::string lp = util::ascii::lower(tp), lq = util::ascii::lower(tq);
  const std::size_t wp = count_words(tp), wq = count_words(tq);
  const auto fold_pq = [&] { return should_fold_ins_del_pair(dom, P, Q); };
  // A different measure from wp and wq, which count words in the revision text. Rules 5 and 13 to
  // 15 use this one, so their limits are not interchangeable with the others.
  const auto words = [&](NodeId n) { return para_word_atom_count(dom, n); };

  // 1. Related texts.
  if (!is_blank(tq) && fold_pq()) return true;
  // 2. A list paragraph replacing a short heading.
  if (const auto s = lower_style(dom, P); s && s->starts_with("list") && para_has_heading_or_title_style(dom, Q) &&
                                          wq >= 1 && wq <= 6)
    return true;

  // Rules 3 to 9 count only paragraphs with text; rules 10 and 12 to 15 take the whole runs. A
  // blank deleted paragraph is therefore enough to fold once rule 12 is reached, because
  // should_fold_ins_del_pair accepts it.
  std::vector<NodeId> na, nb;
  for (NodeId a : inserted_run)
    if (!is_blank(para_revision_body_text(dom, a))) na.push_back(a);
  for (NodeId b : deleted_run)
    if (!is_blank(para_revision_body_text(dom, b))) nb.push_back(b);

  // 3. Repeated one-word answers over a short numbered item.
  if (na.size() >= 3 && wq >= 1 && wq <= 3 && para_has_live_numpr(dom, Q) && para_has_live_numpr(dom, P)) {
    // Case is ignored: "Yes", "yes" and "YES" count as the same answer, while any text of two
    // words ends the test.
    bool same = true;
    std::optional<std::string> first;
    for (NodeId a : na) {
      const std::string t = para_revision_body_text(dom, a);
      if (count_words(t) != 1) {
        same = false;
        break;
      }
      const std::string l = util::ascii::lower(t);
      if (!first)
        first = l;
      else if (*first != l) {
        same = false;
        break;
      }
    }
    if (same) return true;
  }

  // 4. Whether no inserted and deleted paragraph are close.
  std::vector<std::set<std::string>> sa, sb;
  for (NodeId a : na) sa.push_back(body_token_set(para_revision_body_text(dom, a)));
  for (NodeId b : nb) sb.push_back(body_token_set(para_revision_body_text(dom, b)));
  // Stays true when either list is empty, so the rules using it also check the list sizes.
  bool no_close_pair = true;
  for (const auto& x : sa) {
    for (const auto& y : sb)
      if (close(x, y)) {
        no_close_pair = false;
        break;
      }
    if (!no_close_pair) break;
  }

  const auto numbered_share = [&](const std::vector<NodeId>& ps) {
    std::size_t k = 0;
    for (NodeId p : ps)
      if (para_has_live_numpr(dom, p)) ++k;
    return ps.empty() ? 0.0 : static_cast<double>(k) / static_cast<double>(ps.size());
  };
  const auto total_words = [&](std::span<const NodeId> ps) {
    std::size_t k = 0;
    for (NodeId p : ps) k += words(p);
    return k;
  };

  // 5. A pair of list items against a list.
  if (na.size() == 2 && nb.size() >= 3 && numbered_share(na) + EPS >= 0.5 && numbered_share(nb) + EPS >= 0.5) {
    // Items may have at most 12 words each. With exactly three deleted items the deleted side must
    // also have twice the inserted words: against 10 inserted words, 20 deleted refuse the fold,
    // while 19 go on to the later rules.
    bool short_items = true;
    for (NodeId x : na) short_items = short_items && words(x) <= 12;
    for (NodeId x : nb) short_items = short_items && words(x) <= 12;
    if (short_items && para_has_live_numpr(dom, P) && no_close_pair &&
        (nb.size() != 3 || total_words(nb) >= std::max<std::size_t>(1, 2 * total_words(na))))
      return false;
  }
  // 6. A cover page.
  if (nb.size() >= 1 && nb.size() <= 2 && na.size() >= 4) {
    // A keyword alone does not refuse the fold: the deleted paragraph needs five words or more,
    // and no inserted text may be close to any deleted one.
    bool keyword = false;
    for (std::string_view k : COVER_KEYWORDS)
      if (lp.find(k) != std::string::npos) {
        keyword = true;
        break;
      }
    if (keyword && wq >= 5 && no_close_pair && !fold_pq()) return false;
  }
  // 7. A run of short labels.
  if (na.size() >= 4 && nb.size() >= 4) {
    // Every inserted text must have one or two words, and at least half must be single words of up
    // to five characters: of five texts, three labels suffice (6 >= 5) and two do not (4 < 5).
    bool short_words = true;
    std::size_t labels = 0;
    for (NodeId a : na) {
      const std::string t = para_revision_body_text(dom, a);
      const std::size_t w = count_words(t);
      if (w < 1 || w > 2) short_words = false;
      if (w == 1 && chars_of(trim_white(t)) <= 5) ++labels;
    }
    if (short_words && 2 * labels >= na.size() && (wq == 1 || wq == 2) && lq.find("demo") == std::string::npos &&
        !fold_pq())
      return false;
  }
  // 8. Repeated boilerplate.
  if (na.size() == 1 && nb.size() >= 3 && wp >= 20 && repeats_four_words(lp) && !fold_pq()) return false;
  // 9. A large block.
  if (na.size() >= 10 && nb.size() >= 50 && !fold_pq()) return false;
  // 10. Small runs.
  if (inserted_run.size() < 3 || deleted_run.size() < 3) return true;
  // 11. Sample phrasing.
  if (wp <= 2 && wq >= 5 &&
      (lq.find("demonstrates") != std::string::npos || lq.starts_with("this document")))
    return true;
  // 12. Any related pair.
  for (NodeId a : inserted_run)
    for (NodeId b : deleted_run)
      if (should_fold_ins_del_pair(dom, a, b)) return true;
  // 13. to 15. Sizes.
  const std::size_t total_a = total_words(inserted_run), total_b = total_words(deleted_run);
  if (total_a + total_b < 40) return true;
  // Runs of 30 and 90 words have ratio 3 and fold; 20 and 80 give exactly 4 and go on to the
  // container test. An empty side counts as one word, avoiding division by zero.
  const double ratio = static_cast<double>(std::max(total_a, total_b)) /
                       static_cast<double>(std::max<std::size_t>(std::min(total_a, total_b), 1));
  if (ratio + EPS < 4.0) return true;
  // Asked for last because the merge notes the call and must examine the block again whenever the
  // count changes. Runs totalling 100 words fold in a container of 200 (0.5) but not in one of 150
  // (about 0.67).
  const std::size_t sc = std::max<std::size_t>(container_words(), 1);
  return static_cast<double>(total_a + total_b) / static_cast<double>(sc) <= 0.6 + EPS;
}

// ---- Paired replacement checks ----

bool paired_replacement_marks_belong_to_comparer(const Dom& dom, NodeId deleted, NodeId inserted,
                                                 std::string_view author) {
  // Both paragraphs must be by the same author, but dates are compared only within each paragraph,
  // never between the two.
  return marks_belong(dom, deleted, W::del(), W::ins(), author) &&
         marks_belong(dom, inserted, W::ins(), W::del(), author);
}

bool paired_replacement_has_identical_properties(const Dom& dom, NodeId deleted, NodeId inserted) {
  if (!para_mark_revision(dom, deleted, W::del()) || !para_mark_revision(dom, inserted, W::ins())) return false;
  const auto dp = dom.element(deleted, W::p_pr());
  const auto ip = dom.element(inserted, W::p_pr());
  if (!dp || !ip) return false;
  for (NodeId ppr : {*dp, *ip}) {
    // Tested before the texts are compared, so even two identical change records or section breaks
    // answer false.
    if (dom.element(ppr, W::p_pr_change()) || dom.element(ppr, w_sect_pr())) return false;
    if (const auto rpr = dom.element(ppr, W::r_pr()))
      if (dom.element(*rpr, W::move_from()) || dom.element(*rpr, W::move_to()) ||
          dom.element(*rpr, W::r_pr_change()))
        return false;
  }
  // The comparison is textual: the same properties written in another order count as different.
  const std::string a = normalised_properties(dom, *dp);
  const std::string b = normalised_properties(dom, *ip);
  return a == b;
}

}  // namespace comparer::finalize
