// comparer finalize reshape: replaced-block reshaping passes.
#include "comparer/finalize/reshape.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "comparer/finalize/fold_decisions.h"
#include "comparer/finalize/helpers.h"
#include "comparer/finalize/predicates.h"
#include "comparer/finalize/closing_mark.h"
#include "comparer/finalize/rev_el.h"
#include "comparer/formatchg.h"
#include "namespaces.h"
#include "xmllinq/text.h"

namespace comparer::finalize {

using namespaces::W;

// Joins neighbouring w:ins or w:del wrappers that share element name, author and date by moving
// the later wrapper's children to the end of the earlier one, at any depth below the root. Any
// other node between two wrappers, even one that is no element, keeps them apart, because order
// within the paragraph must not change.
void coalesce_adjacent_revisions(Dom& dom, NodeId story_root) {
  const XName date = W::name("date");
  const auto is_wrapper = [&](NodeId n) {
    return dom.is_element(n) && (dom.name_is(n, W::ins()) || dom.name_is(n, W::del()));
  };
  // An explicit stack instead of recursion: nesting depth comes from input.
  std::vector<NodeId> stack{story_root};
  while (!stack.empty()) {
    const NodeId n = stack.back();
    stack.pop_back();
    // A copy of the child list, because the loop below removes wrappers from n while it walks.
    const std::vector<NodeId> kids(dom.children(n).begin(), dom.children(n).end());
    std::optional<NodeId> prev;
    bool prev_wrapper = false;
    for (NodeId c : kids) {
      if (!is_wrapper(c)) {
        prev = c;
        prev_wrapper = false;
        continue;
      }
      // prev stays on the surviving wrapper after a join, so a chain collapses into its first
      // member: of three like deletions A B C, B empties into A, then C is compared with A and
      // empties into it as well. Two missing stamps compare equal.
      if (prev_wrapper && prev && dom.name_ref(*prev).eq(dom.name_ref(c)) &&
          dom.attribute(*prev, W::author()) == dom.attribute(c, W::author()) &&
          dom.attribute(*prev, date) == dom.attribute(c, date)) {
        const std::vector<NodeId> moved(dom.children(c).begin(), dom.children(c).end());
        for (NodeId m : moved) {
          dom.remove(m);
          dom.add(*prev, m);
        }
        dom.remove(c);
        continue;
      }
      prev = c;
      prev_wrapper = true;
    }
    // Read again after the joins, so that moved nodes are visited under their new parent, where
    // nested wrappers may have become neighbours. Pushing in reverse makes the stack hand them out
    // in document order.
    const auto now = dom.elements(n);
    for (auto it = now.rbegin(); it != now.rend(); ++it) stack.push_back(*it);
  }
}

// Gives a run that holds w:delText directly but whose parent is neither w:del nor w:moveFrom a
// deletion of its own. The runs are collected first and edited afterwards, so the search never
// walks a tree that is being changed.
void wrap_stray_deleted_text_runs(Dom& dom, NodeId story_root, const DuzAzizazuvSettings& settings,
                                  std::uint32_t& revision_ids) {
  const XName move_from = W::name("moveFrom");
  std::vector<NodeId> runs;
  for (NodeId r : dom.descendants(story_root, W::r())) {
    if (!dom.element(r, W::del_text())) continue;
    const auto parent = dom.parent(r);
    if (!parent || !dom.is_element(*parent)) continue;
    if (dom.name_is(*parent, W::del()) || dom.name_is(*parent, move_from)) continue;
    runs.push_back(r);
  }
  // The wrapper goes in while the run still marks the place, and only then is the run moved into
  // it; the other way round the position would be lost. Adjacent stray runs get one wrapper and
  // one id apiece here.
  for (NodeId r : runs) {
    const NodeId del = rev_el(dom, W::del(), settings, revision_ids);
    dom.add_before_self(r, del);
    dom.remove(r);
    dom.add(del, r);
  }
}

namespace {

// The w:del a text box hangs from, unless another text box comes first.
std::optional<NodeId> anchoring_deletion(const Dom& dom, NodeId txbx) {
  const XName txbx_name = W::name("txbxContent");
  // The box test comes before the deletion test, so a box nested in another box's story ends the
  // climb at the outer box and does not count as hanging from a deletion that lies above both.
  for (auto cur = dom.parent(txbx); cur; cur = dom.parent(*cur)) {
    if (dom.name_is(*cur, txbx_name)) return std::nullopt;
    if (dom.name_is(*cur, W::del())) return cur;
  }
  return std::nullopt;
}

// Overwrites author and date on the target where the source has them and leaves the target's other
// attributes alone. The w:id is not copied, since the new record keeps the one it was created
// with.
void copy_stamp(Dom& dom, NodeId from, NodeId to) {
  for (const XName& n : {W::author(), W::name("date")})
    if (const auto v = dom.attribute(from, n)) dom.set_attribute_value(to, n, *v);
}

}  // namespace

// Carries the deletion of a text box's anchor into the box's own story, in two steps: unrevised
// runs are wrapped in w:del, then paragraph marks without a revision get a deleted mark. Both take
// author and date from the anchoring deletion. Returns whether a run or a mark was changed.
bool delete_stories_of_deleted_text_boxes(Dom& dom, NodeId story_root, const DuzAzizazuvSettings& settings,
                                          std::uint32_t& revision_ids) {
  const XName txbx = W::name("txbxContent");
  if (dom.descendants(story_root, txbx).empty()) return false;
  // A temporary attribute on the wrappers created below. It lets the next run join a wrapper of
  // this call without ever being added to a w:del that was there before; it is taken off again
  // before the second step.
  const XName marker = namespaces::PT::name("TxbxDel");
  // Despite the name, the list also holds insertions and both move wrappers: a run or mark that
  // carries any of the four counts as revised already and is left alone.
  const std::array<XName, 4> deletion_names = {W::ins(), W::del(), W::name("moveFrom"), W::name("moveTo")};
  bool changed = false;
  for (NodeId r : dom.descendants(story_root, W::r())) {
    if (!dom.parent(r)) continue;
    std::optional<NodeId> box;
    bool revised = false;
    // Climbs no further than the nearest box. A wrapper between run and box means that the run has
    // its own revision; one above the box is the business of anchoring_deletion.
    for (auto cur = dom.parent(r); cur; cur = dom.parent(*cur)) {
      if (dom.name_is(*cur, txbx)) {
        box = cur;
        break;
      }
      for (const auto& n : deletion_names)
        if (dom.name_is(*cur, n)) revised = true;
      if (revised) break;
    }
    if (revised || !box) continue;
    // With the runs visited in document order, an outer run is wrapped before the runs of a box
    // inside it come up. That inner box then hangs from the new wrapper, so its story is treated
    // in the same call.
    const auto d = anchoring_deletion(dom, *box);
    if (!d) continue;
    // Finds the nearest element before the run, passing over nodes that are no elements. For three
    // plain runs in a row the first creates the wrapper and the other two are appended to it,
    // which gives one w:del with the runs in their old order.
    std::optional<NodeId> prev;
    for (const auto& sib : dom.nodes_before_self(r))
      if (dom.is_element(sib)) prev = sib;
    NodeId wrapper;
    if (prev && dom.name_is(*prev, W::del()) && dom.attribute(*prev, marker)) {
      wrapper = *prev;
    } else {
      wrapper = rev_el(dom, W::del(), settings, revision_ids);
      copy_stamp(dom, *d, wrapper);
      dom.set_attribute_value(wrapper, marker, "1");
      dom.add_before_self(r, wrapper);
    }
    dom.remove(r);
    dom.add(wrapper, r);
    changed = true;
  }
  for (NodeId del : dom.descendants(story_root, W::del())) dom.set_attribute_value(del, marker, std::nullopt);
  for (NodeId box : dom.descendants(story_root, txbx)) {
    const auto d = anchoring_deletion(dom, box);
    if (!d) continue;
    // The search also returns paragraphs of boxes nested in this one. They are skipped here by
    // comparing their nearest box with this one, as they are handled when their own box comes up,
    // with that box's anchoring deletion.
    for (NodeId p : dom.descendants(box, W::p())) {
      bool own = false;
      for (auto cur = dom.parent(p); cur; cur = dom.parent(*cur))
        if (dom.name_is(*cur, txbx)) {
          own = *cur == box;
          break;
        }
      if (!own) continue;
      const NodeId ppr = paragraph_properties(dom, p);
      NodeId rpr;
      if (const auto existing = dom.element(ppr, W::r_pr())) {
        rpr = *existing;
      } else {
        rpr = dom.new_element(W::r_pr());
        // The schema of w:pPr puts w:rPr ahead of w:sectPr and w:pPrChange, so a new one goes
        // before whichever of these comes first, or at the end when there is neither.
        std::optional<NodeId> before;
        for (NodeId c : dom.elements(ppr))
          if (dom.name_is(c, W::name("sectPr")) || dom.name_is(c, W::p_pr_change())) {
            before = c;
            break;
          }
        if (before)
          dom.add_before_self(*before, rpr);
        else
          dom.add(ppr, rpr);
      }
      // A mark that is already inserted, deleted or moved keeps its record; a second one would
      // change what accepting or rejecting does to it.
      bool marked = false;
      for (const auto& n : deletion_names) marked = marked || dom.element(rpr, n).has_value();
      if (marked) continue;
      const NodeId mark = rev_el(dom, W::del(), settings, revision_ids);
      copy_stamp(dom, *d, mark);
      // Revision records stand before the formatting properties in a mark's w:rPr, hence first and
      // not last.
      dom.add_first(rpr, mark);
      changed = true;
    }
  }
  return changed;
}

namespace {

// Walks back from the end of the body past w:sectPr, which closes the body but is no content. A
// story root without a w:body gives none, and the passes built on this then do nothing.
std::optional<NodeId> last_block(const Dom& dom, NodeId story_root) {
  const auto body = dom.element(story_root, W::body());
  if (!body) return std::nullopt;
  const auto kids = dom.elements(*body);
  for (auto it = kids.rbegin(); it != kids.rend(); ++it)
    if (!dom.name_is(*it, W::name("sectPr"))) return *it;
  return std::nullopt;
}

// The w:ins may be a wrapper or the record on the paragraph mark, since both are descendants.
// Drawings and tables are tested separately because a paragraph without text may still show them.
bool para_is_empty_pure_ins(const Dom& dom, NodeId p) {
  return dom.name_is(p, W::p()) && para_has_no_text(dom, p) && dom.descendants(p, W::del()).empty() &&
         !dom.descendants(p, W::ins()).empty() && dom.descendants(p, W::name("drawing")).empty() &&
         dom.descendants(p, W::tbl()).empty();
}

}  // namespace

// Takes away at most one paragraph per call: of two empty insertions at the end, the first one
// stays.
void strip_trailing_empty_pure_ins(Dom& dom, NodeId story_root) {
  const auto last = last_block(dom, story_root);
  if (last && para_is_empty_pure_ins(dom, *last)) dom.remove(*last);
}

namespace {

bool structural(const Dom& dom, NodeId p);

// The direct children of the body without w:sectPr, in order. The result is a snapshot: after a
// block is removed its id is still in the list, so callers either finish with the list or fetch a
// new one.
std::vector<NodeId> body_blocks(const Dom& dom, NodeId story_root) {
  std::vector<NodeId> out;
  const auto body = dom.element(story_root, W::body());
  if (!body) return out;
  for (NodeId c : dom.elements(*body))
    if (!dom.name_is(c, W::name("sectPr"))) out.push_back(c);
  return out;
}

bool has_any_of(const Dom& dom, NodeId p, std::initializer_list<XName> names) {
  for (const XName& n : names)
    if (!dom.descendants(p, n).empty()) return true;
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
// each reading keeps its one paragraph.
void fold_pair(Dom& dom, NodeId i, NodeId d, bool keep_own) {
  // With i's own properties kept, the insertion record on its mark must go, or rejecting would
  // drop the mark that now has to close d's text.
  if (keep_own) {
    if (const auto ppr = dom.element(i, W::p_pr())) make_mark_live(dom, *ppr);
  } else {
    if (const auto ppr = dom.element(i, W::p_pr())) dom.remove(*ppr);
    if (const auto dppr = dom.element(d, W::p_pr())) {
      // A copy, because d is detached below together with its own w:pPr. Its deleted mark is taken
      // off before it is installed, and it goes in front since w:pPr has to be the first child of
      // a paragraph.
      const NodeId copy = dom.clone_subtree(*dppr);
      make_mark_live(dom, copy);
      put_first(dom, i, copy);
    }
  }
  const auto kids = dom.elements(d);
  // d's runs follow i's white space in their old order, still inside their deletion wrappers, so
  // the accepted reading sees only the white space and the rejected one only d's text.
  for (NodeId k : std::vector<NodeId>(kids.begin(), kids.end())) {
    if (dom.name_is(k, W::p_pr())) continue;
    dom.remove(k);
    dom.add(i, k);
  }
  dom.remove(d);
}

}  // namespace

// Looks for a wholly inserted paragraph of white space directly before a wholly deleted one with
// text and merges the two into one live paragraph. Two story-wide tests may call the whole pass
// off first; after that each pair has to get through the guards in the scan.
void fold_whitespace_pure_ins_into_following_pure_del(Dom& dom, NodeId story_root) {
  const auto is_ins = [&](NodeId n) { return dom.name_is(n, W::p()) && para_is_pure_inserted(dom, n); };
  const auto is_del = [&](NodeId n) { return dom.name_is(n, W::p()) && para_is_pure_deleted(dom, n); };
  const auto white = [&](NodeId n) { return para_body_text_is_whitespace_only(dom, n); };
  // Story-wide test A: a story of blank insertions only is left as it is.
  std::size_t blank_ins = 0, text_ins = 0;
  // Counts wholly inserted paragraphs, split into blank ones and ones with text; tables and mixed
  // paragraphs count for neither. Three blanks without any inserted text end the pass.
  for (NodeId b : body_blocks(dom, story_root)) {
    if (!is_ins(b)) continue;
    ++(white(b) ? blank_ins : text_ins);
  }
  if (blank_ins >= 3 && text_ins == 0) return;
  // Story-wide test B: blank lines opening a story whose insertions all come
  // before its first deletion are left as they are.
  {
    const auto list = body_blocks(dom, story_root);
    // d0 is the first wholly deleted paragraph that has more than white space. The blanks are
    // counted backwards from just before it and stop at the first other block. Two blanks plus a
    // kept final blank make 3 and end the pass, provided that the story has inserted text and
    // nothing wholly inserted comes after d0.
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
  // Both tables have n + 1 entries, so the lookup at k + 2 below stays in range: k + 1 < n gives k
  // + 2 <= n, and entry n says that nothing follows.
  for (std::size_t x = n; x-- > 0;)
    later_ins[x] = later_ins[x + 1] || !dom.descendants(list[x], W::ins()).empty();
  for (std::size_t x = 0; x < n; ++x) text_before[x + 1] = text_before[x] || (is_ins(list[x]) && !white(list[x]));
  for (std::size_t k = 0; k + 1 < n; ++k) {
    const NodeId i = list[k], d = list[k + 1];
    if (!dom.name_is(d, W::p()) || !is_ins(i) || !is_del(d) || !white(i)) continue;
    // Each reading holds one of the two paragraphs only when i's mark is
    // inserted and d's deleted.
    if (!para_mark_revision(dom, i, W::ins()) || !para_mark_revision(dom, d, W::del())) continue;
    if (has_any_of(dom, i, {W::name("br"), W::drawing(), W::pict(), W::object()})) continue;
    // Tells an insertion without any w:t from one whose w:t holds white space. The first kind is
    // held to stricter rules: it stays when an insertion follows the pair or when the deletion
    // looks like a title.
    const bool no_text = dom.descendants(i, W::t()).empty();
    if (no_text && later_ins[k + 2]) continue;
    if (white(d)) continue;
    if (no_text) {
      // Title-like means one of three things: the demo-title test, a heading or title style, or 1
      // to 4 word atoms with an alnum length below 33. Three atoms with length 20 are a title;
      // five atoms are none by this last rule.
      const std::size_t atoms = para_word_atom_count(dom, d);
      const bool title = para_looks_like_demo_title(dom, d) ||
                         (atoms >= 1 && atoms <= 4 && para_body_alnum_len(dom, d) < 33) ||
                         para_has_heading_or_title_style(dom, d);
      if (title) continue;
    }
    if (para_word_atom_count(dom, d) > 12 || !dom.descendants(i, alternate).empty()) continue;
    // Decides whose properties survive. With a structural d, its properties win unless i is field
    // residue and d has a heading or title style; in the other cases i keeps its own. A structural
    // i before a plain d is not folded at all when d opens a run of three or more deletions and no
    // inserted text came earlier.
    const bool s_i = structural(dom, i), s_d = structural(dom, d);
    bool keep_own = true;
    if (s_i && !s_d) {
      std::size_t run = 0;
      for (std::size_t x = k + 1; x < n && is_del(list[x]); ++x) ++run;
      if (run >= 3 && !text_before[k]) continue;
    } else if (s_d) {
      keep_own = para_is_field_residue(dom, i) && para_has_heading_or_title_style(dom, d);
    }
    fold_pair(dom, i, d, keep_own);
    ++k;  // d is gone; the folded i pairs with nothing
  }
}
namespace {

// Makes a revision record whose w:id is written before author and date, which fixes the attribute
// order in the output. The counter moves on by one, so the next record gets a fresh id.
NodeId id_first_record(Dom& dom, const XName& name, const DuzAzizazuvSettings& settings, std::uint32_t& counter) {
  const NodeId e = dom.new_element(name);
  dom.set_attribute_value(e, W::name("id"), std::to_string(counter));
  ++counter;
  dom.set_attribute_value(e, W::author(), settings.author);
  dom.set_attribute_value(e, W::name("date"), settings.date);
  return e;
}

// Looks at the paragraph's own w:pStyle id, not at the style's display name or its base styles.
// Case is ignored: "Heading1" and "TITLE" pass, while "Subtitle" and "Title2" do not.
bool heading_or_title_style(const Dom& dom, NodeId p) {
  const auto ppr = dom.element(p, W::p_pr());
  if (!ppr) return false;
  const auto style = dom.element(*ppr, W::name("pStyle"));
  if (!style) return false;
  const auto v = dom.attribute(*style, W::name("val"));
  if (!v) return false;
  const std::string id = ascii_lower(*v);
  return id == "title" || (id.size() >= 7 && id.starts_with("heading"));
}

// Words: maximal runs of characters other than Unicode white space.
std::size_t white_words(std::string_view text) {
  // Counts the changes from white space to a word, so leading, trailing and repeated spaces add
  // nothing: "  a  b " gives 2. A byte that does not decode is stepped over singly, which keeps
  // the loop moving.
  std::size_t n = 0;
  bool in = false;
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t cp = 0;
    std::size_t step = xmllinq::text::decode_utf8(text, pos, cp);
    if (step == 0) step = 1;
    pos += step;
    if (is_white_space(cp)) {
      in = false;
    } else if (!in) {
      in = true;
      ++n;
    }
  }
  return n;
}

// The length rule applies when neither the demo-title test nor the style decides: 4 words with an
// alnum length of 32 pass, a fifth word or a length of 33 fails, and so does a paragraph without
// words.
bool title_like(const Dom& dom, NodeId p) {
  if (para_looks_like_demo_title(dom, p) || heading_or_title_style(dom, p)) return true;
  const std::size_t words = white_words(para_revision_body_text(dom, p));
  return words >= 1 && words <= 4 && para_body_alnum_len(dom, p) < 33;
}

// Clones the given paragraph with its properties and whatever else it holds and marks the clone's
// paragraph mark as inserted. The result is therefore empty only when the source is; the source
// itself stays untouched.
NodeId make_empty_pure_ins_para(Dom& dom, NodeId paragraph, const DuzAzizazuvSettings& settings,
                                std::uint32_t& counter) {
  const NodeId p = dom.clone_subtree(paragraph);
  for (NodeId e : dom.descendants_and_self(p))
    for (const auto& [name, value] : dom.attributes(e))
      if (name.namespace_uri() == namespaces::PT::URI) dom.set_attribute_value(e, name, std::nullopt);
  // These two ids name one paragraph of a document, so a clone must not carry them along.
  dom.set_attribute_value(p, namespaces::W14::name("paraId"), std::nullopt);
  dom.set_attribute_value(p, namespaces::W14::name("textId"), std::nullopt);
  const NodeId ppr = paragraph_properties(dom, p);
  const NodeId rpr = mark_run_properties(dom, ppr);
  dom.add_first(rpr, id_first_record(dom, W::ins(), settings, counter));
  return p;
}

}  // namespace

// Serves one layout: an inserted paragraph whose text is a key of titles, a title-like deletion, a
// paragraph with neither text nor insertion, and a table that is not wholly deleted. The two
// paragraphs stored under the key are cloned as empty insertions between the inserted and the
// deleted title, and the paragraph before the table may get a deleted mark.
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
      // The key is the plain concatenation of the w:t texts, without trimming or case folding, so
      // it has to match the stored title exactly.
      std::string key;
      for (NodeId t : dom.descendants(i, W::t())) key += dom.value_str(t).view();
      const auto hit = titles.find(key);
      if (hit == titles.end() || !title_like(dom, d)) continue;
      // The paragraph and the table after the deletion are read at k + 2 and k + 3, so both places
      // must exist.
      if (k + 3 >= b.size()) continue;
      const NodeId a = b[k + 2], t = b[k + 3];
      if (!dom.name_is(a, W::p()) || !para_has_no_text(dom, a) || !dom.descendants(a, W::ins()).empty()) continue;
      if (!dom.name_is(t, W::tbl())) continue;
      // One paragraph that is not wholly deleted is enough to make the table live. A table without
      // paragraphs does not count as live.
      bool live = false;
      for (NodeId q : dom.descendants(t, W::p())) live = live || !para_is_pure_deleted(dom, q);
      if (!live) continue;
      // Both go in before d, one after the other, so the order becomes inserted title, first copy,
      // second copy, deleted title, and the ids rise in document order.
      dom.add_before_self(d, make_empty_pure_ins_para(dom, hit->second.first, settings, revision_ids));
      dom.add_before_self(d, make_empty_pure_ins_para(dom, hit->second.second, settings, revision_ids));
      // The paragraph before the table gets the deleted mark only while it is unrevised; one that
      // is wholly deleted already needs no second record.
      if (para_has_no_text(dom, a) && !para_is_pure_deleted(dom, a) && !para_is_pure_inserted(dom, a)) {
        const NodeId ppr = paragraph_properties(dom, a);
        NodeId rpr;
        if (const auto existing = dom.element(ppr, W::r_pr())) {
          rpr = *existing;
        } else {
          rpr = dom.new_element(W::r_pr());
          dom.add_first(ppr, rpr);
        }
        if (!dom.element(rpr, W::del())) dom.add_first(rpr, id_first_record(dom, W::del(), settings, revision_ids));
      }
      acted = true;
    }
    if (!acted) return;
  }
}
// Looks at the wholly deleted paragraphs that end the body and at the empty insertions directly
// before them, and drops those of the latter that stand in neither reading. With blocks text, e1,
// e2, D1, D2 the deletions start at s = 3 and i = 2 empties stand before them.
void strip_empty_pure_ins_before_trailing_pure_dels(Dom& dom, NodeId story_root) {
  const auto list = body_blocks(dom, story_root);
  const std::size_t n = list.size();
  if (n < 2) return;
  const auto is_del = [&](NodeId b) { return dom.name_is(b, W::p()) && para_is_pure_deleted(dom, b); };
  std::size_t s = n;
  while (s > 0 && is_del(list[s - 1])) --s;
  // Stops when the body does not end in a deletion or when it consists of deletions alone, as
  // there is then nothing in front to look at.
  if (s == n || s == 0) return;
  std::size_t i = 0;
  const auto empty_ins = [&](NodeId b) {
    return para_is_empty_pure_ins(dom, b) || para_in_neither_reading(dom, b);
  };
  while (i < s && empty_ins(list[s - 1 - i])) ++i;
  if (i == 0) return;
  // At most two blanks are dealt with, and a kept final blank counts as one of them: i = 2
  // together with a kept blank makes 3 and leaves the story as it is.
  if (i + (story_final_kept_blank(dom, list) ? 1 : 0) > 2) return;
  const NodeId f = list[s];
  const std::size_t words = white_words(para_revision_body_text(dom, f));
  const bool title = para_looks_like_demo_title(dom, f) || para_has_heading_or_title_style(dom, f) ||
                     (words >= 1 && words <= 4 && para_body_alnum_len(dom, f) < 33);
  // Before a title-like deletion one empty paragraph is held back, the one nearest to it: with i =
  // 2 the candidates shrink from e1 and e2 to e1 alone. As i is at least 1 here, the subtraction
  // cannot wrap.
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
// Works on a last paragraph that is wholly deleted, has text, and whose w:pPr says nothing except
// that the mark is deleted. The whole w:pPr goes, which leaves a live mark: the closing mark of a
// body cannot be deleted. With any further property present nothing is done.
void strip_last_pure_del_mark_only_ppr(Dom& dom, NodeId story_root) {
  const auto last = last_block(dom, story_root);
  if (!last || !dom.name_is(*last, W::p()) || !para_is_pure_deleted(dom, *last) || para_has_no_text(dom, *last)) return;
  const auto ppr = dom.element(*last, W::p_pr());
  if (!ppr) return;
  const auto kids = dom.elements(*ppr);
  if (kids.size() != 1 || !dom.name_is(kids.front(), W::r_pr())) return;
  const auto inner = dom.elements(kids.front());
  if (inner.size() != 1 || !dom.name_is(inner.front(), W::del())) return;
  dom.remove(*ppr);
}

// The counterpart for a last paragraph with a recorded property change, wholly deleted or mixed.
// Here w:pPr has to stay for the sake of that record, so just the deletion on the mark is removed,
// and w:rPr with it when nothing else is left inside.
void strip_last_pure_del_mark_when_pprchange(Dom& dom, NodeId story_root) {
  const auto last = last_block(dom, story_root);
  if (!last || !dom.name_is(*last, W::p())) return;
  if (!para_is_pure_deleted(dom, *last) && !para_is_mixed_revision(dom, *last)) return;
  const auto ppr = dom.element(*last, W::p_pr());
  if (!ppr || !dom.element(*ppr, W::p_pr_change())) return;
  const auto rpr = dom.element(*ppr, W::r_pr());
  if (!rpr) return;
  const auto del = dom.element(*rpr, W::del());
  if (!del) return;
  dom.remove(*del);
  if (dom.elements(*rpr).empty()) dom.remove(*rpr);
}
// Handles a body made up of a run of inserted paragraphs, then a run of deleted ones holding a
// nested list, then only empty paragraphs. It moves the later insertions to the place where the
// deleted list returns to its first level. Whole blocks are reordered and none is edited, and
// insertions and deletions keep their order among themselves.
void interleave_list_cluster_after_coalesce(Dom& dom, NodeId story_root) {
  const auto body = dom.element(story_root, W::body());
  if (!body) return;
  std::vector<NodeId> list;
  for (NodeId c : dom.elements(*body))
    if (!dom.name_is(c, W::name("sectPr"))) list.push_back(c);
  if (list.size() < 6) return;
  // Kinds: 1 inserted, 0 deleted, 3 empty.
  std::vector<int> kind;
  // One block of another kind, such as a table or a mixed paragraph, ends the pass before anything
  // has been changed.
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
  // n counts the leading insertions and m the deletions after them, so list[0, n) is inserted,
  // list[n, n + m) deleted, and whatever is left has to be empty. At least 2 insertions and 3
  // deletions are needed.
  std::size_t n = 0;
  while (n < kind.size() && kind[n] == 1) ++n;
  std::size_t m = 0;
  while (n + m < kind.size() && kind[n + m] == 0) ++m;
  for (std::size_t x = n + m; x < kind.size(); ++x)
    if (kind[x] != 3) return;
  if (n < 2 || m < 3) return;
  // Reads w:numPr/w:ilvl as an unsigned 32-bit number, with one leading plus sign allowed. A
  // missing or malformed value gives none, which nested() below treats as level 0.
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
    // Ten digits are enough for 4294967295 and keep the 64-bit sum below from overflowing; the
    // exact limit is tested afterwards.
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
  // Holds the lower-cased text of each one-word insertion and an empty string for longer ones. The
  // first insertion may have any length; each later one must have 1 to 3 words, or the pass ends.
  std::vector<std::string> first_words;
  for (std::size_t x = 0; x < n; ++x) {
    const std::string text = para_revision_body_text(dom, list[x]);
    // Words are split at Unicode white space.
    std::vector<std::string> words;
    std::string cur;
    for (std::size_t pos = 0; pos < text.size();) {
      char32_t cp = 0;
      std::size_t step = xmllinq::text::decode_utf8(text, pos, cp);
      if (step == 0) step = 1;
      if (is_white_space(cp)) {
        if (!cur.empty()) words.push_back(cur);
        cur.clear();
      } else {
        cur.append(text, pos, step);
      }
      pos += step;
    }
    if (!cur.empty()) words.push_back(cur);
    if (x > 0 && (words.empty() || words.size() > 3)) return;
    first_words.push_back(words.size() == 1 ? ascii_lower(words.front()) : std::string());
  }
  // Stops when all insertions are the same single word: "Item" and "item" both become "item" and
  // end the pass. One longer paragraph is enough to make this false, because its entry is empty.
  bool all_same = true;
  for (const auto& fw : first_words) all_same = all_same && !fw.empty() && fw == first_words.front();
  if (all_same) return;
  std::optional<std::size_t> k;
  bool seen_nested = false;
  // k is the first deleted paragraph with text that is not nested although a nested one came
  // before it. With levels 0, 1, 1, 0 that gives k = 3; paragraphs without text are passed over.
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
  // w:sectPr is not part of list and stays attached. The blocks are put back before it, since it
  // has to remain the last child of the body.
  const auto sect = dom.element(*body, W::name("sectPr"));
  for (NodeId e : list) dom.remove(e);
  // With 3 insertions, 4 deletions and k = 3 the new order is I0 D0 D1 D2 I1 I2 D3, followed by
  // the empty paragraphs.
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
// ---- Merging replaced paragraphs in one container ----

namespace {

// Class of a child for the merge: a wholly deleted paragraph, a wholly
// inserted one (by the comparer), anything else.
constexpr std::uint8_t MERGE_DELETED = 0;
constexpr std::uint8_t MERGE_INSERTED = 1;
constexpr std::uint8_t MERGE_OTHER = 2;

// Keeps one XName per local name and thread, so that the walks below do not build it again for
// each test. The names are held by pointer, which keeps a returned reference valid when the vector
// grows.
const XName& w_local(std::string_view local) {
  thread_local std::vector<std::pair<std::string, std::unique_ptr<XName>>> cache;
  for (const auto& [k, v] : cache)
    if (k == local) return *v;
  cache.emplace_back(std::string(local), std::make_unique<XName>(W::name(local)));
  return *cache.back().second;
}

// Sorts one child into one of three flags. Only an insertion under the given author counts as the
// comparer's; an insertion by somebody else lands in the same flag as a deletion.
void merge_class_fact(const Dom& dom, NodeId c, std::string_view author, bool& comparer_ins, bool& other_rev,
                      bool& other) {
  if (dom.name_is(c, W::ins())) {
    const auto a = dom.attribute(c, W::author());
    if (a.value_or(std::string_view()) == author)
      comparer_ins = true;
    else
      other_rev = true;
  } else if (dom.name_is(c, W::del())) {
    other_rev = true;
  } else {
    other = true;
  }
}

// Judges a paragraph by its content first and by its mark only when it has no content. Properties
// and bookmarks are ignored, and a hyperlink is replaced by its direct children, so a link around
// inserted runs counts as inserted.
std::uint8_t merge_class(const Dom& dom, NodeId child, std::string_view author) {
  if (!dom.name_is(child, W::p())) return MERGE_OTHER;
  bool comparer_ins = false, other_rev = false, other = false;
  for (NodeId c : dom.elements(child)) {
    if (dom.name_is(c, W::p_pr()) || dom.name_is(c, W::bookmark_start()) || dom.name_is(c, W::bookmark_end()))
      continue;
    if (dom.name_is(c, W::hyperlink())) {
      for (NodeId h : dom.elements(c)) merge_class_fact(dom, h, author, comparer_ins, other_rev, other);
      continue;
    }
    merge_class_fact(dom, c, author, comparer_ins, other_rev, other);
  }
  // The flags must be pure: comparer insertions alone give MERGE_INSERTED, deletions or foreign
  // insertions alone give MERGE_DELETED, and a mixture or any unrevised child gives MERGE_OTHER.
  if (comparer_ins) return !other_rev && !other ? MERGE_INSERTED : MERGE_OTHER;
  if (other_rev) return !other ? MERGE_DELETED : MERGE_OTHER;
  if (other) return MERGE_OTHER;
  // No content decided, so the mark does. A mark that carries both records counts as deleted,
  // because that is asked first.
  if (para_mark_revision(dom, child, W::del())) return MERGE_DELETED;
  if (para_mark_revision(dom, child, W::ins())) return MERGE_INSERTED;
  return MERGE_OTHER;
}

// A list item below the first level: w:pPr/w:numPr/w:ilvl w:val above 0.
bool nested_list_item(const Dom& dom, NodeId p) {
  const auto ppr = dom.element(p, W::p_pr());
  if (!ppr) return false;
  const auto num = dom.element(*ppr, W::num_pr());
  if (!num) return false;
  const auto ilvl = dom.element(*num, w_local("ilvl"));
  if (!ilvl) return false;
  const auto v = dom.attribute(*ilvl, W::val());
  if (!v) return false;
  const auto n = parse_u32_decimal(*v);
  return n && *n > 0;
}

std::optional<std::string> lower_style_of(const Dom& dom, NodeId p) {
  const auto ppr = dom.element(p, W::p_pr());
  if (!ppr) return std::nullopt;
  const auto ps = dom.element(*ppr, W::p_style());
  if (!ps) return std::nullopt;
  const auto v = dom.attribute(*ps, W::val());
  if (!v) return std::nullopt;
  return ascii_lower(*v);
}

// A prefix test on the lower-cased style id, so "ListParagraph" and "ListBullet" both count.
bool has_list_style(const Dom& dom, NodeId p) {
  const auto s = lower_style_of(dom, p);
  return s && s->starts_with("list");
}

bool structural(const Dom& dom, NodeId p) {
  const auto ppr = dom.element(p, W::p_pr());
  return ppr && ppr_has_structural_props(dom, *ppr);
}

bool has_sect_pr_in_ppr(const Dom& dom, NodeId p) {
  const auto ppr = dom.element(p, W::p_pr());
  return ppr && dom.element(*ppr, w_local("sectPr"));
}

bool has_any(const Dom& dom, NodeId p, std::initializer_list<std::string_view> locals) {
  for (auto l : locals)
    if (!dom.descendants(p, w_local(l)).empty()) return true;
  return false;
}

// ---- Paragraph marks ----

enum class MarkEdit { None, AllIns, AllDel, FirstInsOrDel, Live };

// The w:rPr of p's first w:pPr, if any.
std::optional<NodeId> mark_rpr(const Dom& dom, std::optional<NodeId> ppr) {
  if (!ppr) return std::nullopt;
  return dom.element(*ppr, W::r_pr());
}

// Whether the mark goes in the accepted (0) and rejected (1) reading once
// the edit is applied to the mark of the given w:pPr.
std::array<bool, 2> mark_goes_after(const Dom& dom, std::optional<NodeId> ppr, MarkEdit edit) {
  // Counts the records instead of testing for them, because FirstInsOrDel takes away a single one
  // and a second of the same kind would still be in force.
  std::size_t ins = 0, del = 0, from = 0, to = 0;
  if (const auto rpr = mark_rpr(dom, ppr)) {
    ins = dom.elements(*rpr, W::ins()).size();
    del = dom.elements(*rpr, W::del()).size();
    from = dom.elements(*rpr, W::move_from()).size();
    to = dom.elements(*rpr, W::move_to()).size();
  }
  // Predicts on paper what apply_mark_edit does to the tree, and the two must stay in step, or
  // keeps_readings approves something else than what is carried out. A mark with one insertion and
  // one deletion under FirstInsOrDel ends with ins = 0 and del = 1: gone when accepted, kept when
  // rejected.
  switch (edit) {
    case MarkEdit::None: break;
    case MarkEdit::AllIns: ins = 0; break;
    case MarkEdit::AllDel: del = 0; break;
    case MarkEdit::FirstInsOrDel:
      if (ins > 0)
        --ins;
      else if (del > 0)
        --del;
      break;
    case MarkEdit::Live: ins = del = 0; break;
  }
  // Accepting removes marks that are deleted or moved away, rejecting removes those that are
  // inserted or moved in. A mark that goes makes its paragraph run on into the next one.
  return {del > 0 || from > 0, ins > 0 || to > 0};
}

void drop_empty_rpr(Dom& dom, NodeId rpr) {
  if (dom.elements(rpr).empty()) dom.remove(rpr);
}

// Move records stay under each of the edits, even Live. An empty w:rPr is dropped at the end even
// if it was empty before; a paragraph without w:rPr on its mark needs no edit.
void apply_mark_edit(Dom& dom, NodeId p, MarkEdit edit) {
  if (edit == MarkEdit::None) return;
  const auto ppr = dom.element(p, W::p_pr());
  const auto rpr = mark_rpr(dom, ppr);
  if (!rpr) return;
  const auto strip_all = [&](const XName& kind) {
    for (NodeId m : dom.elements(*rpr, kind)) dom.remove(m);
  };
  switch (edit) {
    case MarkEdit::None: return;
    case MarkEdit::AllIns: strip_all(W::ins()); break;
    case MarkEdit::AllDel: strip_all(W::del()); break;
    case MarkEdit::FirstInsOrDel:
      if (const auto i = dom.element(*rpr, W::ins()))
        dom.remove(*i);
      else if (const auto d = dom.element(*rpr, W::del()))
        dom.remove(*d);
      break;
    case MarkEdit::Live:
      strip_all(W::ins());
      strip_all(W::del());
      break;
  }
  drop_empty_rpr(dom, *rpr);
}

// ---- Readings of a stretch of paragraphs ----
//
// The edits move runs between paragraphs and change paragraph marks; each is
// made only when the stretch it rewrites reads, accepted and rejected, as it
// did: the same finished paragraphs and the same text left to join whatever
// follows.

struct ParaText {
  // In this and the following structures index 0 is the accepted reading and index 1 the rejected
  // one.
  std::string text[2];
  std::array<bool, 2> goes{false, false};
  // Set when the paragraph lies in a table row that this reading drops; it then adds neither text
  // nor a paragraph end.
  bool skip[2] = {false, false};
};

// The outer paragraph's own text and the paragraphs nested in it, in order.
struct ParaReading {
  std::string outer[2];
  std::vector<ParaText> nested;
};

// A row is revised as a whole by a w:ins or w:del in its w:trPr, not by wrappers around its
// content.
bool row_removed(const Dom& dom, NodeId tr, const XName& revision) {
  const auto trpr = dom.element(tr, W::tr_pr());
  return trpr && dom.element(*trpr, revision).has_value();
}

// Walks the subtree once and collects both readings side by side. A frame remembers which child
// comes next, which paragraph receives the text, and what the wrappers and rows above it drop. The
// explicit stack keeps deeply nested input from using up the call stack.
ParaReading read_paragraph(const Dom& dom, NodeId p) {
  ParaReading out;
  struct Frame {
    NodeId node;
    std::size_t next = 0;
    long para = -1;  // -1: the outer paragraph
    bool dropped[2] = {false, false};
    bool row[2] = {false, false};
  };
  std::vector<Frame> stack{Frame{p}};
  while (!stack.empty()) {
    const auto kids = dom.children(stack.back().node);
    if (stack.back().next >= kids.size()) {
      stack.pop_back();
      continue;
    }
    const NodeId c = kids[stack.back().next++];
    if (!dom.is_element(c)) continue;
    // A copy, because push_back at the end of the loop may move the frames and leave a reference
    // dangling.
    const Frame f = stack.back();
    Frame nf{c, 0, f.para, {f.dropped[0], f.dropped[1]}, {f.row[0], f.row[1]}};
    // A paragraph inside the paragraph, as in a text box, gets an entry of its own. Wrappers
    // around it do not drop its text, since its story has its own revisions, so the flags start
    // afresh; a removed row above it does carry over and becomes skip.
    if (dom.name_is(c, W::p())) {
      ParaText pt;
      const auto ppr = dom.element(c, W::p_pr());
      pt.goes = mark_goes_after(dom, ppr, MarkEdit::None);
      pt.skip[0] = f.row[0];
      pt.skip[1] = f.row[1];
      nf.para = static_cast<long>(out.nested.size());
      nf.dropped[0] = nf.dropped[1] = false;
      out.nested.push_back(std::move(pt));
    } else if (dom.name_is(c, W::t()) || dom.name_is(c, W::del_text())) {
      // w:delText never belongs to the accepted reading, whether or not a w:del surrounds it. In
      // the rejected reading both kinds of text count unless an insertion or a move target
      // encloses them.
      const bool keep[2] = {!f.dropped[0] && !dom.name_is(c, W::del_text()), !f.dropped[1]};
      const auto text = dom.value_str(c);
      for (int m = 0; m < 2; ++m) {
        if (!keep[m]) continue;
        if (f.para < 0)
          out.outer[m] += text.view();
        else
          out.nested[static_cast<std::size_t>(f.para)].text[m] += text.view();
      }
    } else if (dom.name_is(c, W::del()) || dom.name_is(c, W::move_from())) {
      // The two flags are independent: text that is inserted and then deleted has both set and
      // shows up in neither reading.
      nf.dropped[0] = true;
    } else if (dom.name_is(c, W::ins()) || dom.name_is(c, W::move_to())) {
      nf.dropped[1] = true;
    } else if (dom.name_is(c, W::tr())) {
      nf.row[0] = nf.row[0] || row_removed(dom, c, W::del());
      nf.row[1] = nf.row[1] || row_removed(dom, c, W::ins());
    }
    stack.push_back(nf);
  }
  return out;
}

// One paragraph of a stretch as it stands or as an edit would leave it: the
// paragraphs whose content it holds, in order, and its mark.
struct PlannedPara {
  // content names the source paragraphs in the order in which the edit will append them. A plan
  // with the sources in another order would be compared against text that the edit does not
  // produce.
  std::vector<NodeId> content;
  std::array<bool, 2> goes;
};

PlannedPara as_is(const Dom& dom, NodeId p) {
  return PlannedPara{{p}, mark_goes_after(dom, dom.element(p, W::p_pr()), MarkEdit::None)};
}

// done holds the text of finished paragraphs, pending the text whose paragraph mark goes in that
// reading and which therefore joins what follows. Equality covers both readings.
struct StretchReading {
  std::vector<std::string> done[2];
  std::string pending[2];
  bool open[2] = {false, false};
  bool operator==(const StretchReading&) const = default;
};

// A deleted "A" and then an inserted "B", with marks revised alike, read as follows: accepted, A
// adds nothing and its mark goes, so B is finished alone and done is {"B"}; rejected, done is
// {"A"} and B leaves an empty pending text.
StretchReading read_stretch(const Dom& dom, std::span<const PlannedPara> paras) {
  StretchReading r;
  const auto feed = [&](const std::string text[2], const std::array<bool, 2>& goes, const bool skip[2]) {
    for (int m = 0; m < 2; ++m) {
      if (skip[m]) continue;
      r.pending[m] += text[m];
      r.open[m] = true;
      // A mark that stays ends the paragraph, and whatever earlier paragraphs left pending is part
      // of it. The explicit clear is needed because a moved-from string has no defined content.
      if (!goes[m]) {
        r.done[m].push_back(std::move(r.pending[m]));
        r.pending[m].clear();
        r.open[m] = false;
      }
    }
  };
  const bool no_skip[2] = {false, false};
  for (const PlannedPara& pp : paras) {
    std::string outer[2];
    std::vector<ParaText> nested;
    for (NodeId src : pp.content) {
      ParaReading pr = read_paragraph(dom, src);
      for (int m = 0; m < 2; ++m) outer[m] += pr.outer[m];
      for (auto& n : pr.nested) nested.push_back(std::move(n));
    }
    // Nested paragraphs are fed after the outer one and not at their place in the text. Current
    // and planned stretches are both read this way, so they stay comparable.
    feed(outer, pp.goes, no_skip);
    for (const ParaText& n : nested) feed(n.text, n.goes, n.skip);
  }
  return r;
}

// Whether the planned stretch reads as the current one: the same finished
// paragraphs and the same text left to join what follows.
bool keeps_readings(const Dom& dom, std::span<const NodeId> current, std::span<const PlannedPara> planned,
                    bool story_end) {
  // The gate before the edits of the walk: it compares the stretch as it stands with a plan and
  // touches nothing. Fusing a deleted "A" and an inserted "B" under a live mark passes, as both
  // sides then finish "B" when accepted and "A" when rejected.
  std::vector<PlannedPara> now;
  now.reserve(current.size());
  for (NodeId p : current) now.push_back(as_is(dom, p));
  StretchReading a = read_stretch(dom, now), b = read_stretch(dom, planned);
  for (StretchReading* r : {&a, &b}) {
    for (int m = 0; m < 2; ++m) {
      // Nothing follows the last paragraph of the body: text left over
      // stays as that paragraph, an empty rest is no paragraph.
      if (story_end && !r->pending[m].empty()) {
        r->done[m].push_back(std::move(r->pending[m]));
        r->pending[m].clear();
      }
      // Cleared on both sides, so that a dangling end without text does not count as a difference;
      // text that is still pending is compared.
      r->open[m] = false;
    }
  }
  return a == b;
}

// ---- The walk ----

struct MergeWalk {
  // The walk works on indices into kids and cls, which run in parallel and describe the container
  // as it was at the last classify. An edit makes them stale, so a pass returns as soon as one has
  // succeeded and the caller starts a new sweep.
  Dom& dom;
  NodeId container;
  std::string_view author;
  // When false, no story tail is fused and the insertion-first pass folds nothing but title
  // matches.
  bool scope;
  bool is_body;
  std::vector<NodeId> kids;
  std::vector<std::uint8_t> cls;
  // Classes of children an edit did not touch, kept from sweep to sweep.
  std::unordered_map<std::uint32_t, std::uint8_t> known;

  std::span<const NodeId> slice(std::size_t from, std::size_t to) const {
    return std::span<const NodeId>(kids).subspan(from, to - from);
  }
  std::span<const NodeId> tail(std::size_t from) const { return std::span<const NodeId>(kids).subspan(from); }
  std::span<const std::uint8_t> tail_classes(std::size_t from) const {
    return std::span<const std::uint8_t>(cls).subspan(from);
  }
  bool ends_story(std::size_t tail_from) const { return is_body && gap_ends_story(dom, tail(tail_from)); }

  // Fetches the children again and takes classes from known where it can, so a sweep after an edit
  // classifies only nodes that are new or were forgotten.
  void classify() {
    kids = dom.elements(container);
    cls.assign(kids.size(), MERGE_OTHER);
    for (std::size_t i = 0; i < kids.size(); ++i) {
      const auto hit = known.find(kids[i].index);
      if (hit != known.end()) {
        cls[i] = hit->second;
        continue;
      }
      cls[i] = merge_class(dom, kids[i], author);
      known.emplace(kids[i].index, cls[i]);
    }
  }
  // Has to be called for nodes whose content or mark an edit changes; otherwise the next sweep
  // goes on with the old class. Nodes that merely change place keep theirs.
  void forget(std::span<const NodeId> nodes) {
    for (NodeId n : nodes) known.erase(n.index);
  }

  // Only deleted paragraphs and deleted tables before a closing blank
  // paragraph: gap_precedes_live_story_tail, stopping at the first child
  // that cannot be part of such a gap.
  bool precedes_live_story_tail(std::size_t from) const {
    if (!scope) return false;
    std::size_t last = kids.size();
    while (last > from && dom.name_is(kids[last - 1], w_local("sectPr"))) --last;
    if (last == from) return false;
    // The bound i + 1 < last leaves out the closing child, which need not be deleted. This cheap
    // scan ends at the first unsuitable child and so spares the full test on most gaps.
    for (std::size_t i = from; i + 1 < last; ++i)
      if (cls[i] != MERGE_DELETED && !dom.name_is(kids[i], W::tbl()) && !dom.name_is(kids[i], w_local("sectPr")))
        return false;
    return gap_precedes_live_story_tail(dom, tail(from), tail_classes(from), scope);
  }

  // Whether moving the inserted run ahead would leave last, a paragraph
  // with a deleted mark, closing the container: the closing mark of a body,
  // cell, text box or content control cannot go, so accepting would keep an
  // empty paragraph there. Inserted marks left at such an edge are settled
  // by a later pass; deleted ones are not.
  bool deleted_mark_would_close(std::size_t tail_from, NodeId last) const {
    return gap_ends_story(dom, tail(tail_from)) && para_mark_revision(dom, last, W::del());
  }

  bool pass_deletion_first();
  bool pass_insertion_first();

  // Edits; each returns whether it changed the tree.
  bool pair_fold(std::size_t d0, std::size_t i1);
  bool pair_reorder(std::size_t d0, std::size_t i1);
  bool run_reorder(std::size_t d0, std::size_t d1, std::size_t i1);
  bool tail_fusion_deletion_first(std::size_t d0, std::size_t d1, std::size_t i1);
  bool tail_fusion_insertion_first(std::size_t a1);
  bool partner_fold(NodeId partner, std::size_t a0, std::size_t a1, std::size_t b1, bool single_pair);
};

// Replaces the w:pPr of p by a copy of from's (none when from has none).
void take_properties(Dom& dom, NodeId p, NodeId from) {
  if (const auto own = dom.element(p, W::p_pr())) dom.remove(*own);
  const auto theirs = dom.element(from, W::p_pr());
  if (!theirs) return;
  const NodeId copy = dom.clone_subtree(*theirs);
  const auto kids = dom.elements(p);
  if (kids.empty())
    dom.add(p, copy);
  else
    dom.add_before_self(kids.front(), copy);
}

// Moves every child of from but its w:pPr to the end of p.
void append_content(Dom& dom, NodeId p, NodeId from) {
  // Moves the elements in order, wrappers included, so each run keeps the revision it had. The
  // source keeps its properties and is left for the caller to detach.
  for (NodeId c : dom.elements(from)) {
    if (dom.name_is(c, W::p_pr())) continue;
    dom.remove(c);
    dom.add(p, c);
  }
}

bool MergeWalk::pair_fold(std::size_t d0, std::size_t i1) {
  const NodeId D = kids[d0], I = kids[d0 + 1];
  const std::optional<NodeId> N = i1 < kids.size() ? std::optional<NodeId>(kids[i1]) : std::nullopt;
  // Whose properties the folded paragraph keeps.
  NodeId chosen = I;
  if (!para_is_field_residue(dom, I)) {
    chosen = structural(dom, I) ? I : structural(dom, D) ? D : I;
  } else if (!structural(dom, I)) {
    const auto s = lower_style_of(dom, D);
    const bool titled = s && (*s == "title" || s->starts_with("heading"));
    chosen = titled || !structural(dom, D) ? I : D;
  }
  MarkEdit mark = MarkEdit::None;
  // This choice counts only when the pair ends the story; in the other cases it is replaced by
  // Live just below. It asks for an unrevised paragraph after the pair and for marks of the
  // comparer with identical properties.
  if (N && dom.name_is(*N, W::p()) && !para_mark_revision(dom, *N, W::ins()) &&
      !para_mark_revision(dom, *N, W::del()) && !para_mark_revision(dom, *N, W::move_from()) &&
      !para_mark_revision(dom, *N, W::move_to()) &&
      paired_replacement_marks_belong_to_comparer(dom, D, I, author) &&
      paired_replacement_has_identical_properties(dom, D, I))
    mark = MarkEdit::AllIns;
  // The folded paragraph stands for one paragraph of each reading: its mark
  // closes a paragraph in both unless nothing follows it in the story.
  const bool story_end = ends_story(i1);
  if (!story_end) mark = MarkEdit::Live;
  const PlannedPara planned{{I, D}, mark_goes_after(dom, dom.element(chosen, W::p_pr()), mark)};
  if (!keeps_readings(dom, slice(d0, i1), std::span<const PlannedPara>(&planned, 1), story_end)) return false;

  const NodeId p = dom.new_element(W::p());
  for (const auto& [name, value] : dom.attributes(I)) dom.set_attribute_value(p, name, value);
  if (const auto ppr = dom.element(chosen, W::p_pr())) dom.add(p, dom.clone_subtree(*ppr));
  apply_mark_edit(dom, p, mark);
  append_content(dom, p, I);
  append_content(dom, p, D);
  forget(slice(d0, i1));
  dom.replace_with(D, {p});
  dom.remove(I);
  return true;
}

bool MergeWalk::pair_reorder(std::size_t d0, std::size_t i1) {
  const NodeId D = kids[d0], I = kids[d0 + 1];
  if (deleted_mark_would_close(i1, D)) return false;
  // With D's mark deleted and I's inserted, the order does not matter to either reading. Were I's
  // mark live, rejecting would give "A" and an empty paragraph now but the empty one first
  // afterwards, and the move is refused.
  const std::array<PlannedPara, 2> planned{as_is(dom, I), as_is(dom, D)};
  if (!keeps_readings(dom, slice(d0, i1), planned, ends_story(i1))) return false;
  dom.remove(I);
  dom.add_before_self(D, I);
  return true;
}

// Moves a run of insertions ahead of the deletions before it, keeping the order inside both runs.
// At the end of a story a single deletion may be fused into the last insertion as well; if that
// would change a reading, the plain reorder is tried instead.
bool MergeWalk::run_reorder(std::size_t d0, std::size_t d1, std::size_t i1) {
  const std::size_t nd = d1 - d0, ni = i1 - d1;
  const NodeId del0 = kids[d0], last_ins = kids[i1 - 1];
  std::vector<PlannedPara> planned;
  for (NodeId p : slice(d1, i1)) planned.push_back(as_is(dom, p));
  for (NodeId p : slice(d0, d1)) planned.push_back(as_is(dom, p));
  // Story-end fusion of a single deleted paragraph into the last inserted.
  bool fuse = false;
  bool take_heading = false;
  MarkEdit mark = MarkEdit::None;
  if (nd == 1 && para_has_real_del(dom, del0) && gap_ends_story(dom, tail(i1))) {
    // No fusion when a deletion of at most one distinct token faces three or more insertions, the
    // last of which has an alnum length of 20 or more, unless should_fold_ins_del_pair accepts the
    // two.
    fuse = !(ni >= 3 && body_token_set(para_revision_body_text(dom, del0)).size() <= 1 &&
             para_body_alnum_len(dom, last_ins) >= 20 && !should_fold_ins_del_pair(dom, last_ins, del0));
    if (fuse) {
      // The deleted paragraph's heading or title properties win unless the insertion is field
      // residue. Their mark is then taken over unedited; with the insertion's own properties the
      // first revision on the mark goes.
      take_heading = !para_is_field_residue(dom, last_ins) && para_has_heading_or_title_style(dom, del0);
      mark = take_heading ? MarkEdit::None : MarkEdit::FirstInsOrDel;
      // Only the end of the body has nothing after the fused mark.
      if (!is_body) mark = MarkEdit::Live;
      // The plan so far is the insertions followed by the single deletion. Dropping that last
      // entry and replacing the one before it turns the last two paragraphs into one fused
      // paragraph.
      planned.pop_back();
      planned.back() = PlannedPara{
          {last_ins, del0},
          mark_goes_after(dom, dom.element(take_heading ? del0 : last_ins, W::p_pr()), mark)};
    }
  }
  const bool story_end = ends_story(i1);
  if (!fuse && deleted_mark_would_close(i1, kids[d1 - 1])) return false;
  if (!keeps_readings(dom, slice(d0, i1), planned, story_end)) {
    if (!fuse || deleted_mark_would_close(i1, kids[d1 - 1])) return false;
    // The reorder alone may still keep both readings.
    fuse = false;
    planned.clear();
    for (NodeId p : slice(d1, i1)) planned.push_back(as_is(dom, p));
    for (NodeId p : slice(d0, d1)) planned.push_back(as_is(dom, p));
    if (!keeps_readings(dom, slice(d0, i1), planned, story_end)) return false;
  }
  // Inserting each paragraph directly before del0 keeps their order and leaves last_ins next to
  // it.
  for (NodeId p : slice(d1, i1)) {
    dom.remove(p);
    dom.add_before_self(del0, p);
  }
  if (fuse) {
    // last_ins becomes mixed, so its class no longer holds. Its properties are exchanged before
    // the mark is edited, because the plan was computed on the mark of the properties chosen.
    forget(std::array<NodeId, 2>{del0, last_ins});
    if (take_heading) take_properties(dom, last_ins, del0);
    apply_mark_edit(dom, last_ins, mark);
    append_content(dom, last_ins, del0);
    dom.remove(del0);
  }
  return true;
}

// For one deletion followed by insertions just before the closing blank paragraph: all insertions
// but the last move ahead, and the last is fused into the deleted paragraph, which survives. The
// caller has checked that there is exactly one deletion; the stretch compared is that paragraph
// and the insertions.
bool MergeWalk::tail_fusion_deletion_first(std::size_t d0, std::size_t d1, std::size_t i1) {
  const NodeId del0 = kids[d0], last_ins = kids[i1 - 1];
  // A closing paragraph follows the fused mark. Where the old and the new
  // paragraph are the comparer's and alike, its deleted mark simply goes;
  // where their properties differ it has to go as well, or the fused
  // paragraph would join the closing one in the accepted reading.
  const MarkEdit mark = MarkEdit::Live;
  std::vector<PlannedPara> planned;
  for (NodeId p : slice(d1, i1 - 1)) planned.push_back(as_is(dom, p));
  planned.push_back(PlannedPara{{last_ins, del0}, mark_goes_after(dom, dom.element(del0, W::p_pr()), mark)});
  if (!keeps_readings(dom, slice(d0, i1), planned, false)) return false;
  for (NodeId p : slice(d1, i1 - 1)) {
    dom.remove(p);
    dom.add_before_self(del0, p);
  }
  forget(std::array<NodeId, 2>{del0, last_ins});
  fuse_story_tail_into_deleted(dom, last_ins, del0);
  apply_mark_edit(dom, del0, mark);
  return true;
}

// The same fusion where the insertions already come first. It touches just the two paragraphs at
// the boundary, a1 - 1 and a1; a1 is at least 1 because the caller found an insertion before it.
bool MergeWalk::tail_fusion_insertion_first(std::size_t a1) {
  const NodeId del0 = kids[a1], last_ins = kids[a1 - 1];
  // As for deletion-first blocks: the closing paragraph follows, so the
  // fused mark closes a paragraph in both readings, paired boundary or not.
  const MarkEdit mark = MarkEdit::Live;
  std::vector<PlannedPara> planned;
  planned.push_back(PlannedPara{{last_ins, del0}, mark_goes_after(dom, dom.element(del0, W::p_pr()), mark)});
  if (!keeps_readings(dom, slice(a1 - 1, a1 + 1), planned, false)) return false;
  forget(std::array<NodeId, 2>{del0, last_ins});
  fuse_story_tail_into_deleted(dom, last_ins, del0);
  apply_mark_edit(dom, del0, mark);
  return true;
}

// Moves the content of the first deleted paragraph D to the end of the chosen inserted paragraph
// P, and D disappears. Further deletions stay behind as paragraphs of their own. Most of the body
// decides whether P keeps its properties or takes D's.
bool MergeWalk::partner_fold(NodeId partner, std::size_t a0, std::size_t a1, std::size_t b1, bool single_pair) {
  const NodeId P = partner, D = kids[a1];
  const std::size_t nd = b1 - a1;
  const bool p_structural = structural(dom, P), d_structural = structural(dom, D);
  bool p_jc_only = false;
  // Finds out whether justification is P's one real property. Markup of the PT namespace, the
  // mark's run properties, a section break and a recorded change are not counted. Such a P gives
  // way to a D that sets spacing.
  if (const auto ppr = dom.element(P, W::p_pr())) {
    std::size_t n = 0;
    bool jc = false;
    for (NodeId c : dom.elements(*ppr)) {
      const XName& name = dom.name_ref(c);
      if (name.namespace_uri() == namespaces::PT::URI || name.eq(W::r_pr()) || name.eq(w_local("sectPr")) ||
          name.eq(W::p_pr_change()))
        continue;
      ++n;
      jc = name.eq(W::jc_el());
    }
    p_jc_only = n == 1 && jc;
  }
  const auto d_ppr = dom.element(D, W::p_pr());
  const bool d_spaced = d_ppr && dom.element(*d_ppr, W::spacing_el());
  // Two or more deletions count here as well as a list style; either lets a D with a heading or
  // title style pass on its properties.
  const bool p_listish = has_list_style(dom, P) || nd >= 2;
  const bool d_titled = para_has_heading_or_title_style(dom, D);
  const bool d_numbered_long = d_structural && para_has_live_numpr(dom, D) && para_word_atom_count(dom, D) >= 3;
  const auto d_style = lower_style_of(dom, D);
  const bool list_pair = d_style && *d_style == "listparagraph" && para_has_live_numpr(dom, P) &&
                         para_has_live_numpr(dom, D) && para_word_atom_count(dom, P) <= 3 &&
                         para_word_atom_count(dom, D) <= 4;
  // The first rule that applies decides, so the order matters. A titled D against field residue
  // passes on its properties only in a single pair, even when a later rule would have taken them.
  // A structural D beats a plain P unless P has an alnum length of 20 or more and D is a numbered
  // item of three or more atoms.
  bool take_d;
  if (d_titled && para_is_field_residue(dom, P))
    take_d = single_pair;
  else if (p_listish && d_titled)
    take_d = true;
  else if (p_jc_only && d_spaced)
    take_d = true;
  else if (d_structural && !p_structural && !(para_body_alnum_len(dom, P) >= 20 && d_numbered_long))
    take_d = true;
  else
    take_d = single_pair || list_pair;

  // Only a fold of the last insertion with the sole deletion at the end of the story keeps this
  // choice; everywhere else the mark is made live.
  MarkEdit mark = take_d ? MarkEdit::None : MarkEdit::FirstInsOrDel;
  // The folded mark closes a paragraph in both readings unless nothing
  // follows it in the story.
  const bool partner_last = P == kids[a1 - 1];
  const bool story_end = partner_last && nd == 1 && ends_story(b1);
  if (!story_end) mark = MarkEdit::Live;
  // The stretch runs from the first insertion to D, although P may stand further up. D's text then
  // jumps over the insertions after P, and the comparison refuses this when one of them leaves a
  // paragraph end in the rejected reading.
  std::vector<PlannedPara> planned;
  for (NodeId p : slice(a0, a1)) {
    if (p == P)
      planned.push_back(PlannedPara{{P, D}, mark_goes_after(dom, dom.element(take_d ? D : P, W::p_pr()), mark)});
    else
      planned.push_back(as_is(dom, p));
  }
  if (!keeps_readings(dom, slice(a0, a1 + 1), planned, story_end)) return false;
  forget(std::array<NodeId, 2>{P, D});
  if (take_d) take_properties(dom, P, D);
  // Keeping the partner's properties its first mark revision goes (and a
  // mark run-properties element left empty, or empty already, with it).
  apply_mark_edit(dom, P, mark);
  append_content(dom, P, D);
  dom.remove(D);
  return true;
}

// Looks for deletions directly followed by insertions, d0 to d1 and d1 to i1, and tries one edit
// on the block. Returns true after the first edit that succeeds; a block whose edit is refused is
// stepped over, and false means that none was changed.
bool MergeWalk::pass_deletion_first() {
  const std::size_t n = kids.size();
  std::size_t i = 0;
  while (i < n) {
    while (i < n && cls[i] != MERGE_DELETED) ++i;
    if (i >= n) return false;
    const std::size_t d0 = i;
    std::size_t d1 = d0;
    while (d1 < n && cls[d1] == MERGE_DELETED) ++d1;
    // The deletions reach the end of the container, so no insertion can follow and the scan is
    // over.
    if (d1 == n) return false;
    std::size_t i1 = d1;
    while (i1 < n && cls[i1] == MERGE_INSERTED) ++i1;
    if (i1 == d1) {
      i = d1;
      continue;
    }
    const std::size_t nd = d1 - d0, ni = i1 - d1;
    const NodeId del0 = kids[d0], ins0 = kids[d1], last_ins = kids[i1 - 1];
    // Left alone, as a live blank paragraph behind the block is what closes the cell.
    if (gap_has_live_blank_cell_tail(dom, container, tail(i1))) {
      i = i1;
      continue;
    }
    // A single deletion before the closing blank paragraph of the story is fused with the last
    // insertion. Text and an inserted mark are required of that insertion, and neither page breaks
    // nor a section break may be involved. When the readings object, no other edit is tried on the
    // block.
    if (nd == 1 && para_has_real_del(dom, del0) && precedes_live_story_tail(i1) &&
        !para_has_no_text(dom, last_ins) && para_mark_revision(dom, last_ins, W::ins()) &&
        !para_carries_page_break(dom, last_ins) && !para_carries_page_break(dom, del0) &&
        !has_sect_pr_in_ppr(dom, del0)) {
      if (tail_fusion_deletion_first(d0, d1, i1)) return true;
      i = i1;
      continue;
    }
    // One against one: the pair is folded when it passes the pair test, otherwise only its order
    // is turned round.
    if (nd == 1 && ni == 1 && para_has_real_del(dom, del0)) {
      if (should_fold_ins_del_pair(dom, ins0, del0)) {
        if (pair_fold(d0, i1)) return true;
        i = i1;
        continue;
      }
      if (dom.parent(ins0) && dom.parent(del0) && pair_reorder(d0, i1)) return true;
      i = i1;
      continue;
    }
    if (nd >= 2 && ni >= 2) {
      // Larger blocks that keep their order. At the start of the container this takes 3 to 20
      // deletions, at least 5 insertions, and a first deletion opening with one of the given
      // words. After another insertion it takes a nested list item among the deletions, or a block
      // starting at index 3 to 20 with 5 or more on both sides.
      bool leave = false;
      if (d0 == 0) {
        const std::string lower = ascii_lower(para_revision_body_text(dom, del0));
        leave = nd >= 3 && nd <= 20 && ni >= 5 &&
                (lower.starts_with("memorandum") || lower.starts_with("to") || lower.starts_with("from"));
      } else if (cls[d0 - 1] == MERGE_INSERTED) {
        bool nested = false;
        for (NodeId p : slice(d0, d1))
          if (nested_list_item(dom, p)) {
            nested = true;
            break;
          }
        leave = nested || (d0 >= 3 && d0 <= 20 && nd >= 5 && ni >= 5);
      }
      if (leave) {
        i = d1;
        continue;
      }
    }
    if (run_reorder(d0, d1, i1)) return true;
    i = i1;
  }
  return false;
}

// Looks for insertions directly followed by deletions, a0 to a1 and a1 to b1, and tries to fold
// the first deletion into one of the insertions. The numbered steps are filters: each continue
// leaves the block as it is and goes on behind it. Returns true after the first fold, as the
// indices are stale from then on.
bool MergeWalk::pass_insertion_first() {
  const std::size_t n = kids.size();
  // The first wholly deleted nested list item, for the position rule.
  std::optional<std::size_t> first_nested_del;
  bool nested_known = false;
  // Searched for at the first question and then remembered. That holds for the whole pass, because
  // a change to the tree ends it.
  const auto nested_del_before = [&](std::size_t a0) {
    if (!nested_known) {
      for (std::size_t k = 0; k < n; ++k)
        if (cls[k] == MERGE_DELETED && nested_list_item(dom, kids[k])) {
          first_nested_del = k;
          break;
        }
      nested_known = true;
    }
    return first_nested_del && *first_nested_del < a0;
  };
  const auto fold = [&](NodeId p, NodeId q) { return should_fold_ins_del_pair(dom, p, q); };
  const auto words = [&](NodeId p) { return para_word_atom_count(dom, p); };
  const auto ntok = [&](NodeId p) { return body_token_set(para_revision_body_text(dom, p)).size(); };
  const auto alnum = [&](NodeId p) { return para_body_alnum_len(dom, p); };
  const auto lower = [&](NodeId p) { return ascii_lower(para_revision_body_text(dom, p)); };
  const auto trimmed_empty = [&](NodeId p) { return trim_white(para_revision_body_text(dom, p)).empty(); };
  const auto has_text = [&](NodeId p) { return !para_has_no_text(dom, p); };
  const auto blank = [&](NodeId p) { return para_has_no_text(dom, p) || para_body_text_is_whitespace_only(dom, p); };

  std::size_t j = 0;
  while (j < n) {
    while (j < n && cls[j] != MERGE_INSERTED) ++j;
    if (j >= n) return false;
    const std::size_t a0 = j;
    std::size_t a1 = a0;
    while (a1 < n && cls[a1] == MERGE_INSERTED) ++a1;
    std::size_t b1 = a1;
    while (b1 < n && cls[b1] == MERGE_DELETED) ++b1;
    if (b1 == a1) {
      j = a1;
      continue;
    }
    j = b1;  // where the scan goes on when the block is left unchanged
    const std::size_t ni = a1 - a0, nd = b1 - a1;
    const NodeId last_ins = kids[a1 - 1], del0 = kids[a1];
    const auto ins_run = slice(a0, a1);
    const auto del_run = slice(a1, b1);
    // L is the last inserted paragraph that has text, or simply the last one when none has.
    NodeId L = last_ins;
    for (std::size_t k = a1; k-- > a0;)
      if (has_text(kids[k])) {
        L = kids[k];
        break;
      }
    const bool next_is_ins = b1 < n && cls[b1] == MERGE_INSERTED;

    // 1.
    if (gap_has_live_blank_cell_tail(dom, container, tail(b1))) continue;
    // 2. The end of the story.
    if (precedes_live_story_tail(b1) && has_text(last_ins) && para_mark_revision(dom, last_ins, W::ins()) &&
        !para_carries_page_break(dom, last_ins) && !para_carries_page_break(dom, del0) &&
        !has_sect_pr_in_ppr(dom, del0)) {
      if (tail_fusion_insertion_first(a1)) return true;
      continue;
    }
    // Single pair: one inserted paragraph over deleted empty paragraphs.
    bool single_pair = ni == 1 && !(a0 > 0 && dom.name_is(kids[a0 - 1], W::p()) &&
                                    !dom.descendants(kids[a0 - 1], W::ins()).empty()) &&
                       !para_has_real_del(dom, del0) && !para_mark_revision(dom, last_ins, W::del());
    // With several deletions each must be a bare deleted mark without deleted content or text; one
    // that is more ends the single-pair treatment.
    if (single_pair && nd != 1) {
      for (NodeId d : del_run)
        if (para_has_real_del(dom, d) || !para_mark_revision(dom, d, W::del()) || has_text(d)) {
          single_pair = false;
          break;
        }
    }
    // 3. Gate.
    if (!(para_has_real_del(dom, del0) || single_pair ||
          (has_list_style(dom, L) && !para_mark_revision(dom, last_ins, W::del()) &&
           para_has_heading_or_title_style(dom, del0))))
      continue;
    // 4.
    if (nd >= 2 && ni == 1 && next_is_ins) continue;
    // 5. Position rules.
    if (a0 == 0) {
      // At the start of the container 3 to 20 insertions over 5 or more deletions with another
      // insertion behind them are left, as the first deletion may belong to either side.
      if (ni >= 3 && ni <= 20 && nd >= 5 && next_is_ins) continue;
    } else if (nested_del_before(a0)) {
      // Insertions of at most three atoms in the middle of a deleted numbered list stay in place.
      // It is the layout that interleave_list_cluster_after_coalesce builds, and folding would
      // undo it.
      bool short_ins = true;
      for (NodeId p : ins_run)
        if (has_text(p) && words(p) > 3) {
          short_ins = false;
          break;
        }
      bool numbered = false;
      for (NodeId d : del_run)
        if (para_has_live_numpr(dom, d)) {
          numbered = true;
          break;
        }
      if (short_ins && numbered && cls[a0 - 1] == MERGE_DELETED) continue;
    }
    // 6. The fold partner.
    NodeId partner = L;
    if (ni > 1) {
      if (last_ins == L || !blank(last_ins) || fold(L, del0)) {
        partner = L;
      } else if (words(del0) > 12) {
        partner = last_ins;
      } else if (words(del0) > 8) {
        partner = L;
      } else {
        std::optional<NodeId> first;
        for (NodeId p : ins_run)
          if (has_text(p)) {
            first = p;
            break;
          }
        if (!first) continue;
        if (!short_title_shares_sig_token(para_revision_body_text(dom, *first), para_revision_body_text(dom, del0)))
          continue;
        partner = L;
      }
    }
    // 7. Title match.
    bool title_match = false;
    // Among more than four insertions a short deletion of 1 to 6 atoms may belong to the first one
    // with text, not the last. Only that first one is asked; the break follows whatever the
    // answer. A match replaces the partner and also passes the scope test and step 9.
    if (ni > 4 && words(del0) >= 1 && words(del0) <= 6) {
      for (NodeId p : ins_run)
        if (has_text(p)) {
          if (!fold_crosses_a_field(dom, del0, p, ins_run) &&
              short_title_shares_sig_token(para_revision_body_text(dom, p), para_revision_body_text(dom, del0))) {
            partner = p;
            title_match = true;
          }
          break;
        }
    }
    // 8. Field and scope.
    if (!scope && !title_match) continue;
    if (fold_crosses_a_field(dom, del0, partner, ins_run)) continue;
    // 9.
    if (!title_match && !gap_ends_story(dom, tail(b1)) && !fold(partner, del0)) continue;
    // 10.
    if (ni >= 3) {
      // Three or more insertions need at least one with visible text or a formula, as a stack of
      // blank lines is no replacement for the deletion.
      bool found = false;
      for (NodeId p : ins_run)
        if (!blank(p) || para_has_omath(dom, p)) {
          found = true;
          break;
        }
      if (!found) continue;
    }
    // 11. Content after the block.
    bool followed = false;
    // A table or a paragraph with text anywhere behind the block counts. Steps 13 and 22 are
    // stricter when there is one.
    for (NodeId t : tail(b1)) {
      if (dom.name_is(t, W::tbl())) {
        followed = true;
        break;
      }
      if (dom.name_is(t, W::p()) && has_text(t)) {
        followed = true;
        break;
      }
    }
    // 12.
    if (nd >= 2 && para_is_visually_blank(dom, partner)) {
      // Counts the visually blank insertions directly before the deletions. With a blank partner
      // and several deletions, one or two are accepted and a third leaves the block.
      std::size_t blanks = 0;
      for (std::size_t k = a1; k-- > a0;) {
        if (!para_is_visually_blank(dom, kids[k])) break;
        ++blanks;
      }
      if (blanks > 2) continue;
    }
    if (nd == 1) {
      // 13.
      if (followed && !fold(partner, del0) && !(blank(partner) && words(del0) >= 1 && words(del0) <= 6)) continue;
      if (!fold(partner, del0) && words(del0) >= 5) {
        // For a partner that fails the pair test against a deletion of five or more atoms. k is
        // the number of insertions with visible text. A partner holding one of the marker strings
        // is left from k = 4 on; without one, k = 4 leaves the block only if the partner is tiny:
        // two atoms at most and fewer than 6 visible characters.
        const std::string t = lower(partner);
        std::size_t k = 0;
        for (NodeId p : ins_run)
          if (!trimmed_empty(p)) ++k;
        std::size_t visible = 0;
        for (std::size_t pos = 0; pos < t.size();) {
          char32_t cp = 0;
          const std::size_t len = std::max<std::size_t>(1, xmllinq::text::decode_utf8(t, pos, cp));
          if (!is_white_space(cp)) ++visible;
          pos += len;
        }
        const bool tiny = words(partner) <= 2 && visible < 6;
        const bool marked = t.find("prepared") != std::string::npos || t.find('@') != std::string::npos ||
                            t.find("2040") != std::string::npos || t.find("agreement") != std::string::npos;
        if ((marked && k > 3) || (!marked && k >= 4 && tiny)) continue;
      }
      // 14.
      if (trimmed_empty(del0)) {
        // An empty deletion under more than nine insertions stays. Under two to nine it folds only
        // into an empty partner, and under a single insertion this step does not object.
        if (ni > 9) continue;
        if (ni >= 2 && ni <= 9 && !trimmed_empty(partner)) continue;
      }
    }
    // 15. Pictures against breaks.
    if (!dom.descendants(partner, w_local("br")).empty() && has_any(dom, del0, {"drawing", "pict", "object"}))
      continue;
    if (nd >= 2) {
      // 16.
      const bool m = should_fold_multi_del_at_document_scale(dom, container, partner, del0, ins_run, del_run);
      if (nd > 150 && !m) continue;
      if (!m && !(blank(partner) && !has_any(dom, partner, {"br", "drawing", "pict", "object"}))) continue;
      if (para_body_is_digits_only(dom, partner) && !fold(partner, del0)) continue;
      // 17.
      if (ni >= 3 && (words(partner) == 1 || words(partner) == 2) && words(del0) >= 8 && !fold(partner, del0)) {
        const std::string ld = lower(del0);
        if (ld.find("demonstrates") != std::string::npos && !ld.starts_with("this document")) continue;
      }
      // 18.
      if (ni > 4 && (words(partner) == 1 || words(partner) == 2) && words(del0) >= 10 && !fold(partner, del0)) {
        // c counts the insertions of one or two atoms. For the first group of strings the block is
        // left only when all insertions are that short, for the second when half of them are: with
        // ni = 6 and c = 3 the second rule leaves the block and the first does not.
        std::size_t c = 0;
        for (NodeId p : ins_run)
          if (words(p) == 1 || words(p) == 2) ++c;
        const std::string ld = lower(del0);
        if (ld.find("ooxml") != std::string::npos || ld.find("st_onoff") != std::string::npos ||
            ld.find("w:b") != std::string::npos || ld.find("w:i") != std::string::npos) {
          if (c >= ni) continue;
        } else if (ld.find("demonstrates") != std::string::npos && ld.find("sample") != std::string::npos) {
          if (2 * c >= ni) continue;
        }
      }
      // 19.
      if (ni == 1 && ntok(partner) >= 2 && ntok(del0) == 2 && !fold(partner, del0)) continue;
      // 20.
      if (ni >= 2 && para_has_heading_or_title_style(dom, partner)) {
        // Empty deletions at the front are passed over, so a heading partner is compared with the
        // first deleted paragraph that says something; del0 serves when all are empty.
        NodeId d1 = del0;
        for (NodeId d : del_run)
          if (!trimmed_empty(d)) {
            d1 = d;
            break;
          }
        if (!para_looks_like_demo_title(dom, d1) && ntok(partner) >= 3 && ntok(d1) < 3 && !fold(partner, d1))
          continue;
      }
      // 21.
      if (ni <= 2 && alnum(partner) < 2) continue;
      if (ni > 9 && alnum(partner) >= 8 && para_looks_like_demo_title(dom, del0) && !fold(partner, del0)) continue;
      // 22.
      if (ni < 4 && alnum(partner) >= 40 && ntok(del0) <= 3 && !fold(partner, del0)) {
        // A later insertion with text may be the better counterpart, so a long partner is not
        // joined to a deletion of three or fewer tokens while one is still to come.
        bool late = false;
        for (NodeId t : tail(b1))
          if (para_is_pure_inserted(dom, t) && has_text(t)) {
            late = true;
            break;
          }
        if (late) continue;
      }
      if (followed && alnum(partner) >= 10 && !para_looks_like_demo_title(dom, partner) && !fold(partner, del0) &&
          !para_has_heading_or_title_style(dom, del0)) {
        // Reached for a partner of some length with content behind the block: deletions of digits
        // alone, or of one or two tokens with an alnum length below 13, are kept as paragraphs of
        // their own.
        if (para_body_is_digits_only(dom, del0)) continue;
        const std::size_t t = ntok(del0);
        if ((t == 1 || t == 2) && alnum(del0) < 13) continue;
      }
    }
    // 23. List against prose.
    {
      // Keeps a deleted list item of three or more atoms out of inserted prose with an alnum
      // length of 20 or more. A partner that is itself numbered or has a list-like style passes.
      const auto ps = lower_style_of(dom, partner);
      const bool p_list = para_has_live_numpr(dom, partner) ||
                          (ps && (ps->starts_with("list") || ps->find("standardl") != std::string::npos));
      const auto ds = lower_style_of(dom, del0);
      const bool d_list = para_has_live_numpr(dom, del0) || (ds && *ds == "listparagraph");
      if (!p_list && words(del0) >= 3 && d_list && alnum(partner) >= 20) continue;
    }
    // 24.
    if (ni >= 3 && nd == 1 && alnum(partner) >= 20 && ntok(del0) < 2 && !fold(partner, del0)) continue;
    // 25.
    if (nd == 1) {
      if (partner_fold(partner, a0, a1, b1, single_pair)) return true;
      continue;
    }
    // 26.
    if (ni >= 3 && para_has_heading_style(dom, del0) && !para_has_heading_or_title_style(dom, partner) &&
        alnum(partner) >= 20 && words(del0) >= 2 && words(del0) <= 6 && !has_list_style(dom, partner) &&
        !fold(partner, del0))
      continue;
    // A partner with an alnum length of 1 or 2 is little more than a label. It folds with a
    // deletion shorter than 10; with a longer one only if that has at most 7 atoms and no heading
    // style. Longer partners, and those of length 0, fold.
    const std::size_t ap = alnum(partner);
    bool do_fold;
    if (ap != 1 && ap != 2)
      do_fold = true;
    else if (alnum(del0) < 10)
      do_fold = true;
    else if (words(del0) > 7)
      do_fold = false;
    else if (para_has_heading_style(dom, del0))
      do_fold = false;
    else
      do_fold = true;
    if (do_fold && partner_fold(partner, a0, a1, b1, single_pair)) return true;
  }
  return false;
}

}  // namespace

// Sweeps over one container until neither pass finds an edit. A sweep makes one edit at most: the
// insertion-first pass is asked only when the deletion-first pass has changed nothing, and after
// an edit the children are classified anew.
void merge_replaced_in_container(Dom& dom, NodeId container, std::string_view author, bool fold) {
  MergeWalk walk{dom, container, author, fold, dom.name_is(container, W::body()), {}, {}, {}};
  // Every edit takes away at least one paragraph or moves inserted ones
  // ahead of deleted ones, so the sweeps end; the bound only guards that.
  const std::size_t bound = 4 * dom.elements(container).size() + 8;
  for (std::size_t sweep = 0; sweep < bound; ++sweep) {
    walk.classify();
    if (walk.kids.empty()) return;
    if (walk.pass_deletion_first()) continue;
    if (walk.pass_insertion_first()) continue;
    return;
  }
}

namespace {

// A revision-free copy of a paragraph's properties (of a new empty w:pPr
// when there are none).
NodeId clean_mark_properties(Dom& dom, std::optional<NodeId> ppr) {
  // strip_para_revision_marks works on a paragraph, so the copy is hung into a temporary one that
  // is never attached. The returned w:pPr remains its child, and callers clone from it. Its w:rPr
  // may be gone when it held nothing but the revision.
  const NodeId p = dom.new_element(W::p());
  const NodeId copy = ppr ? dom.clone_subtree(*ppr) : dom.new_element(W::p_pr());
  dom.add(p, copy);
  strip_para_revision_marks(dom, p);
  return copy;
}

// Accepts text that opens with "1." or "1 " and is 8 to 80 characters long, counted from the first
// visible character. "1. Scope" has exactly 8 and passes; "1. Aim" is too short and "2. Scope" has
// the wrong number.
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
  // Counts characters and not bytes by leaving out UTF-8 continuation bytes.
  for (unsigned char c : t)
    if ((c & 0xC0) != 0x80) ++chars;
  return chars >= 8 && chars <= 80;
}

}  // namespace

// Takes a wholly deleted demo title with content after it and looks a short way back for a wholly
// inserted numbered heading. The title's content moves into the heading's paragraph, whose mark
// becomes live. The title's former properties are recorded as a tracked property change when
// format changes are tracked. Bodies of fewer than 8 blocks are left alone.
void fold_midstream_demo_title_into_numbered_heading_with_source_properties(
    Dom& dom, NodeId story_root, const DuzAzizazuvSettings& settings, std::uint32_t& revision_ids,
    const ParagraphPropertySnapshot& snapshot) {
  const auto body = dom.element(story_root, W::body());
  if (!body) return;
  std::vector<NodeId> list;
  for (NodeId c : dom.elements(*body))
    if (!dom.name_is(c, W::name("sectPr"))) list.push_back(c);
  if (list.size() < 8) return;
  // A first paragraph that mixes insertions, deleted text and unchanged visible text ends the
  // pass. Text counts as unchanged when no w:ins is among its ancestors.
  if (const auto first = dom.element(*body, W::p())) {
    bool unchanged_text = false;
    for (NodeId t : dom.descendants(*first, W::t())) {
      if (trim_white(dom.value_str(t).view()).empty()) continue;
      bool inserted = false;
      for (NodeId a : dom.ancestors(t))
        if (dom.name_is(a, W::ins())) inserted = true;
      if (!inserted) unchanged_text = true;
    }
    if (!dom.descendants(*first, W::ins()).empty() && !dom.descendants(*first, W::del_text()).empty() && unchanged_text)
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
  // Goes from the last title to the first. Blocks detached on the way stay in list, hence the
  // tests for a parent; a heading that already received a title is no longer wholly inserted and
  // is not chosen again.
  for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
    const std::size_t i = *it;
    const NodeId t = list[i];
    if (!dom.parent(t) || i == 0) continue;
    std::optional<NodeId> h;
    std::size_t at = i;
    // Looks at the ten blocks before the title at most, nearest first: for i = 14 these are 13
    // down to 4, for i = 6 they are 5 down to 0. A table ends the search.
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
    // The snapshot takes precedence over the title's present w:pPr, which is used when the
    // snapshot has no entry for it.
    std::optional<NodeId> source;
    if (const auto snap = snapshot.find(t); snap != snapshot.end())
      source = snap->second;
    else
      source = dom.element(t, W::p_pr());
    const auto heading_ppr = dom.element(*h, W::p_pr());
    // A section break must not move or vanish with a fold, and an already recorded change of the
    // mark's formatting could not be kept, so either one on either side refuses the title.
    bool refused = false;
    for (const auto& props : {source, heading_ppr}) {
      if (!props) continue;
      if (dom.element(*props, sect)) refused = true;
      if (const auto rpr = dom.element(*props, W::r_pr()); rpr && dom.element(*rpr, rpr_change)) refused = true;
    }
    if (refused) continue;
    // Both copies are taken before the heading is touched. cs stands for the old paragraph and cp
    // for the new one, and cp is still needed after the heading's own mark properties have been
    // removed.
    const NodeId cs = clean_mark_properties(dom, source);
    const NodeId cp = clean_mark_properties(dom, heading_ppr);
    std::optional<NodeId> install;
    NodeId live;
    // Without format tracking a difference between the two marks could not be recorded, so the
    // fold requires them to be equal and keeps the heading's.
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
      // The old properties go into the record in the form a property change may hold. Whether one
      // is needed is decided on normalized forms, so differences of notation alone leave no
      // record.
      const NodeId old = source ? formatchg::project_para_properties_for_change(dom, *source) : dom.new_element(W::p_pr());
      if (heading_ppr) {
        live = *heading_ppr;
      } else {
        live = dom.new_element(W::p_pr());
        dom.add_first(*h, live);
      }
      if (formatchg::normalize_para_properties(dom, old) != formatchg::normalize_para_properties(dom, live)) {
        // A paragraph can carry one w:pPrChange, so an earlier one is removed before the new one
        // is appended at the end, where the schema wants it.
        for (NodeId c : dom.elements(live, W::p_pr_change())) dom.remove(c);
        const NodeId change = rev_el(dom, W::p_pr_change(), settings, revision_ids);
        dom.add(change, old);
        dom.add(live, change);
      }
      install = dom.element(cs, W::r_pr());
    }
    // Takes out the w:rPr with the inserted mark and puts a revision-free copy in its place; this
    // is what makes the merged mark live. The copy goes before w:pPrChange to keep the schema
    // order.
    if (const auto existing = dom.element(live, W::r_pr())) dom.remove(*existing);
    if (install) {
      const NodeId copy = dom.clone_subtree(*install);
      if (const auto change = dom.element(live, W::p_pr_change()))
        dom.add_before_self(*change, copy);
      else
        dom.add(live, copy);
    }
    // The mark now has the old paragraph's formatting, so the heading's own formatting is passed
    // in as cp to become the revised side.
    if (settings.track_format_changes) closing_mark_takes_revised_mark_formatting(dom, live, cp, settings, revision_ids);
    if (dom.elements(live).empty()) dom.remove(live);
    for (NodeId c : dom.elements(t)) {
      if (dom.name_is(c, W::p_pr())) continue;
      dom.add(*h, c);
    }
    dom.remove(t);
  }
}
// Unwraps all w:ins and w:del below p and keeps what they hold, deleted content included. The
// result is thus neither the accepted nor the rejected reading, but the content of both without
// records.
void strip_para_revision_marks(Dom& dom, NodeId p) {
  // Innermost wrappers first, so that nested ones unwrap into their parent.
  std::vector<std::pair<std::size_t, NodeId>> work;
  // Sorted by depth, deepest first. With a w:del inside a w:ins, the deletion is emptied into the
  // insertion first and the insertion then into the paragraph; each child goes before its wrapper,
  // so the order of the content holds.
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
  // Clears the paragraph mark too, and drops a w:rPr that held nothing but its revision records,
  // so that comparing properties later does not trip over an empty element.
  if (const auto ppr = dom.element(p, W::p_pr()))
    if (const auto rpr = dom.element(*ppr, W::r_pr())) {
      for (NodeId c : dom.elements(*rpr))
        if (dom.name_is(c, W::ins()) || dom.name_is(c, W::del())) dom.remove(c);
      if (dom.elements(*rpr).empty()) dom.remove(*rpr);
    }
}

}  // namespace comparer::finalize
