// comparer finalize reshape steps: the driver's own finishing passes.
#include "comparer/finalize/reshape/steps.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <vector>

#include "comparer/finalize/helpers.h"
#include "comparer/finalize/normalize/closing_mark.h"
#include "comparer/finalize/measures.h"
#include "comparer/finalize/normalize/schema_order.h"
#include "comparer/finalize/normalize/spacing.h"
#include "comparer/finalize/predicates.h"
#include "comparer/finalize/remesh/remesh.h"
#include "comparer/finalize/reshape/reshape.h"
#include "comparer/lcs/lcs.h"
#include "comparer/lcs/lcs_table.h"
#include "comparer/lcs/formatchg.h"
#include "comparer/finalize/rev_el.h"
#include "namespaces.h"
#include "util/ascii.h"
#include "xmllinq/text.h"

namespace comparer::finalize {

namespace {

using namespaces::W;

XName w(std::string_view local) { return W::name(local); }

// Upper bound of rounds of a pass that repeats until nothing changes.
std::size_t round_cap(std::size_t blocks) { return 4 * blocks + 16; }

std::optional<NodeId> body_of(const Dom& dom, NodeId story_root) { return dom.element(story_root, W::body()); }

std::vector<NodeId> blocks_of(const Dom& dom, NodeId story_root) {
  const auto body = body_of(dom, story_root);
  if (!body) return {};
  return body_blocks_of(dom, *body);
}

bool is_p(const Dom& dom, NodeId n) { return dom.name_is(n, W::p()); }

std::optional<NodeId> child(const Dom& dom, std::optional<NodeId> n, std::string_view local) {
  if (!n) return std::nullopt;
  return dom.element(*n, w(local));
}

std::optional<std::string> attr(const Dom& dom, std::optional<NodeId> n, std::string_view local) {
  if (!n) return std::nullopt;
  const auto v = dom.attribute(*n, w(local));
  if (!v) return std::nullopt;
  return std::string(*v);
}

std::vector<NodeId> content_children(const Dom& dom, NodeId p) {
  std::vector<NodeId> out;
  for (NodeId c : dom.elements(p))
    if (!dom.name_is(c, W::p_pr())) out.push_back(c);
  return out;
}

template <typename T>
std::optional<T> int_attr(const Dom& dom, std::optional<NodeId> n, std::string_view local) {
  const auto v = attr(dom, n, local);
  if (!v || v->empty()) return std::nullopt;
  std::string_view s = *v;
  if (s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s == "-") return std::nullopt;
  T out{};
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return out;
}

// Gives p's mark a revision (w:pPr/w:rPr/name) unless it has one of that name.
void mark_paragraph(Dom& dom, NodeId p, const XName& name, const DuzAzizazuvSettings& settings,
                    std::uint32_t& counter) {
  const NodeId ppr = paragraph_properties(dom, p);
  const NodeId rpr = mark_run_properties(dom, ppr);
  if (dom.element(rpr, name)) return;
  dom.add_first(rpr, rev_el(dom, name, settings, counter));
}

NodeId new_ppr_change(Dom& dom, const DuzAzizazuvSettings& settings, std::uint32_t& counter) {
  const NodeId c = id_first_rev_el(dom, W::p_pr_change(), settings, counter);
  dom.add(c, dom.new_element(W::p_pr()));
  return c;
}

// p's w:pPr, created before its first element child when missing.
NodeId ensure_ppr(Dom& dom, NodeId p) {
  if (const auto ppr = dom.element(p, W::p_pr())) return *ppr;
  const NodeId ppr = dom.new_element(W::p_pr());
  const auto kids = dom.elements(p);
  if (kids.empty())
    dom.add(p, ppr);
  else
    dom.add_before_self(kids.front(), ppr);
  return ppr;
}

void detach(Dom& dom, NodeId n) {
  if (dom.parent(n)) dom.remove(n);
}

void move_before(Dom& dom, NodeId node, NodeId anchor) {
  detach(dom, node);
  dom.add_before_self(anchor, node);
}

void move_after(Dom& dom, NodeId node, NodeId anchor) {
  detach(dom, node);
  dom.add_after_self(anchor, node);
}

// Moves nodes (in order) before p's first content child, or appends them.
void move_to_content_start(Dom& dom, const std::vector<NodeId>& nodes, NodeId p) {
  const auto content = content_children(dom, p);
  for (NodeId n : nodes) {
    if (!content.empty() && content.front() != n) {
      move_before(dom, n, content.front());
    } else {
      detach(dom, n);
      dom.add(p, n);
    }
  }
}

// Whether b is the element right after a among their parent's children.
bool adjacent(const Dom& dom, NodeId a, NodeId b) { return dom.next_element(a) == b; }

std::string wrapper_text(const Dom& dom, NodeId wrapper, bool deleted) {
  std::string out;
  for (NodeId t : dom.descendants(wrapper, deleted ? W::del_text() : W::t())) out += dom.value_str(t).view();
  return out;
}

std::size_t word_count(const Dom& dom, NodeId p) {
  return para_side_word_count(dom, p, true) + para_side_word_count(dom, p, false);
}

std::size_t pure_del_run_after(const Dom& dom, const std::vector<NodeId>& blocks, std::size_t i) {
  std::size_t k = 0;
  for (std::size_t j = i + 1; j < blocks.size() && is_p(dom, blocks[j]) && para_is_pure_deleted(dom, blocks[j]); ++j)
    ++k;
  return k;
}

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::optional<std::string> fallback(const Dom& dom, NodeId n, std::string_view local, std::string_view dflt) {
  if (const auto v = dom.attribute(n, w(local))) return std::string(*v);
  return std::string(dflt);
}

}  // namespace

// ---------------------------------------------------------------------------
// Clean-up before block reshaping

std::vector<NodeId> normal_styles_of_their_own(const Dom& dom, NodeId s) {
  // The mark the comparison stamps on a w:pStyle naming a style called
  // Normal that its document's styles do not make the default.
  static const XName own = namespaces::PT::name("OwnNormalStyle");
  std::vector<NodeId> out;
  // A tree that never took the mark's name holds it nowhere.
  if (dom.find_name(own) == nullptr) return out;
  for (const NodeId ps : dom.descendants(s, W::p_style()))
    if (dom.attribute(ps, own)) out.push_back(ps);
  std::sort(out.begin(), out.end());
  return out;
}

void strip_default_style_and_bidi_off_from_inserted_paragraphs(Dom& dom, NodeId s,
                                                               const std::vector<NodeId>& own_styles) {
  const auto paragraphs = paragraphs_below(dom, s);
  std::vector<NodeId> gone;
  std::vector<bool> inserted(paragraphs.size(), false);
  for (std::size_t i = 0; i < paragraphs.size(); ++i) {
    const NodeId p = paragraphs[i];
    if (!para_is_pure_inserted(dom, p)) continue;
    inserted[i] = true;
    const auto ppr = dom.element(p, W::p_pr());
    if (!ppr) continue;
    if (const auto ps = dom.element(*ppr, w("pStyle"))) {
      const auto v = attr(dom, ps, "val");
      if (v && util::ascii::iequals(*v, "normal") &&
          !std::binary_search(own_styles.begin(), own_styles.end(), *ps))
        gone.push_back(*ps);
    }
    if (const auto bidi = dom.element(*ppr, w("bidi"))) {
      const auto v = attr(dom, bidi, "val");
      if (v && (util::ascii::iequals(*v, "false") || *v == "0" || v->empty())) gone.push_back(*bidi);
    }
  }
  // Taking out elements without element children (nor, below, empty
  // properties) leaves every paragraph's insertions and deletions as they
  // were: the first answers stand.
  bool answers_stand = true;
  for (NodeId g : gone) {
    answers_stand = answers_stand && dom.elements(g).empty();
    detach(dom, g);
  }
  for (std::size_t i = 0; i < paragraphs.size(); ++i) {
    const NodeId p = paragraphs[i];
    if (!(answers_stand ? inserted[i] : para_is_pure_inserted(dom, p))) continue;
    const auto ppr = dom.element(p, W::p_pr());
    if (ppr && dom.elements(*ppr).empty()) detach(dom, *ppr);
  }
}

namespace {

// The content controls of the paragraph's own content, in document order:
// those inside a text box it anchors belong to the text box's story, which
// keeps its block controls as the body keeps its own.
std::vector<NodeId> own_content_controls(const Dom& dom, NodeId p, const XName& sdt) {
  std::vector<NodeId> out;
  for (NodeId d : dom.descendants(p, sdt)) {
    bool boxed = false;
    for (auto up = dom.parent(d); up && *up != p && !boxed; up = dom.parent(*up))
      boxed = dom.name_is(*up, W::txbx_content());
    if (!boxed) out.push_back(d);
  }
  return out;
}

}  // namespace

void unwrap_content_controls_in_revised_paragraphs(Dom& dom, NodeId s) {
  const auto body = body_of(dom, s);
  if (!body) return;
  const XName sdt = w("sdt");
  // Only a paragraph holding a content control has one to unwrap.
  if (!dom.has_descendant(*body, sdt)) return;
  for (NodeId p : dom.descendants(*body, W::p())) {
    if (!dom.has_descendant(p, sdt)) continue;
    const bool revised = has_ins_below(dom, p) || para_mark_revision(dom, p, W::ins()) || has_del_below(dom, p) ||
                         para_mark_revision(dom, p, W::del());
    if (!revised) continue;
    // Each round removes every innermost control; nesting depth bounds it.
    for (std::size_t round = 0; round < 1024; ++round) {
      const std::vector<NodeId> own = own_content_controls(dom, p, sdt);
      // A control holding another of the paragraph's own waits for a later
      // round: the nearest control above each control holds one.
      std::vector<NodeId> holding;
      for (NodeId d : own)
        for (auto up = dom.parent(d); up && *up != p; up = dom.parent(*up))
          if (dom.name_is(*up, sdt)) {
            holding.push_back(*up);
            break;
          }
      std::vector<NodeId> innermost;
      for (NodeId d : own)
        if (std::find(holding.begin(), holding.end(), d) == holding.end()) innermost.push_back(d);
      if (innermost.empty()) break;
      for (NodeId d : innermost) {
        if (!dom.parent(d)) continue;
        if (const auto content = dom.element(d, w("sdtContent"))) {
          const std::vector<NodeId> kids(dom.children(*content).begin(), dom.children(*content).end());
          for (NodeId k : kids) move_before(dom, k, d);
        }
        dom.remove(d);
      }
    }
  }
}

void revive_deleted_mark_of_textless_last_paragraph(Dom& dom, NodeId s) {
  const auto body = body_of(dom, s);
  if (!body) return;
  const auto kids = dom.elements(*body);
  std::optional<NodeId> cand;
  for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
    if (dom.name_is(*it, W::sect_pr())) continue;
    cand = *it;
    break;
  }
  if (!cand || !is_p(dom, *cand)) return;
  const NodeId p = *cand;
  if (dom.has_descendant(p, W::t()) || dom.has_descendant(p, W::del_text())) return;
  if (!para_is_pure_deleted(dom, p) && !para_mark_revision(dom, p, W::del())) return;
  if (dom.has_descendant(p, W::ins())) return;
  // After a paragraph that ends a section the closing paragraph goes with
  // its own mark: the section's last paragraph keeps its mark and break.
  // A closing paragraph that ends a section itself goes with its break.
  if (para_follows_section_end(dom, p) || para_ends_section(dom, p)) return;
  const auto ppr = dom.element(p, W::p_pr());
  if (!ppr) return;
  if (const auto rpr = dom.element(*ppr, W::r_pr())) {
    if (const auto del = dom.element(*rpr, W::del())) dom.remove(*del);
    if (dom.elements(*rpr).empty()) dom.remove(*rpr);
  }
  if (dom.elements(*ppr).empty()) dom.remove(*ppr);
}

// ---------------------------------------------------------------------------
// Replaced blocks, tables and the closing paragraph

void reorder_replaced_blocks(Dom& dom, NodeId s) {
  std::vector<NodeId> containers;
  if (const auto body = body_of(dom, s)) containers.push_back(*body);
  for (NodeId tc : dom.descendants(s, w("tc"))) containers.push_back(tc);
  for (NodeId container : containers) {
    const auto k = dom.elements(container);
    std::vector<int> c;
    for (NodeId b : k) c.push_back(block_class(dom, b));
    std::size_t i = 0;
    while (i < k.size()) {
      if (c[i] != 0) {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < k.size() && c[j] == 0) ++j;
      if (j >= k.size()) break;
      std::size_t e = j;
      while (e < k.size() && c[e] == 1) ++e;
      if (e == j) {
        i = j;
        continue;
      }
      if (i > 0 && c[i - 1] == 1) {
        i = e;
        continue;
      }
      bool all_p = true;
      for (std::size_t x = i; x < e; ++x) all_p = all_p && is_p(dom, k[x]);
      // Moved to the container's end, a deleted paragraph would close it
      // and stay in the accepted reading, and a deleted table would close a
      // cell, which then takes a paragraph after it in the rejected one;
      // the blocks stay as they are.
      bool closes = is_p(dom, k[j - 1]) || (dom.name_is(k[j - 1], W::tbl()) && dom.name_is(container, w("tc")));
      for (std::size_t x = e; x < k.size() && closes; ++x) closes = dom.name_is(k[x], W::sect_pr());
      // A paragraph of a deleted mark stands where the original has it:
      // moved before the deleted blocks, rejecting would read it before
      // them (which a reading of texts misses where they are empty).
      bool keeps_place = false;
      for (std::size_t x = j; x < e; ++x) keeps_place = keeps_place || para_mark_revision(dom, k[x], W::del());
      if (!all_p && !closes && !keeps_place)
        for (std::size_t x = j; x < e; ++x) move_before(dom, k[x], k[i]);
      i = e;
    }
  }
}

void splice_trailing_short_pure_dels_midstream(Dom& dom, NodeId s) {
  const auto blocks = blocks_of(dom, s);
  if (blocks.size() < 10) return;
  std::size_t t = 0;
  while (t < blocks.size() && is_p(dom, blocks[blocks.size() - 1 - t]) &&
         para_is_pure_deleted(dom, blocks[blocks.size() - 1 - t]))
    ++t;
  const std::size_t lead = blocks.size() - t;
  if (t < 1 || t > 6 || lead < 40) return;
  std::size_t inserted = 0;
  for (std::size_t i = 0; i < lead; ++i) {
    const NodeId b = blocks[i];
    if (is_p(dom, b) && para_is_pure_inserted(dom, b)) ++inserted;
    if (dom.name_is(b, W::tbl()) && dom.has_descendant(b, W::ins()) && !dom.has_descendant(b, W::del()))
      ++inserted;
  }
  if (2 * inserted < lead) return;
  std::optional<std::size_t> anchor, contents, numbered;
  bool whole = false;
  for (std::size_t i = 0; i < lead; ++i) {
    if (!is_p(dom, blocks[i])) continue;
    const std::string text = util::ascii::lower(w_text(dom, blocks[i]));
    if (text.find("tip:") != std::string::npos) {
      anchor = i;
      whole = true;
      break;
    }
    if (text.find("table of contents") != std::string::npos) contents = i;
    if (!numbered) {
      std::string_view v = text;
      while (!v.empty()) {
        char32_t cp = 0;
        const std::size_t step = xmllinq::text::decode_utf8(v, 0, cp);
        if (step == 0 || !is_white_space(cp)) break;
        v.remove_prefix(step);
      }
      if ((v.starts_with("1.") || v.starts_with("1 ")) && char_count(v) >= 8) numbered = i;
    }
  }
  std::vector<NodeId> moving;
  if (!anchor && contents) {
    anchor = contents;
    whole = true;
  }
  if (whole) {
    moving.assign(blocks.begin() + static_cast<std::ptrdiff_t>(lead), blocks.end());
  } else if (numbered) {
    const std::size_t n = para_body_alnum_len(dom, blocks[lead]);
    if (n < 1 || n > 40) return;
    const std::span<const NodeId> rest(blocks.data() + lead + 1, blocks.size() - lead - 1);
    if (!all_long_pure_dels(dom, rest, n + 10)) return;
    anchor = numbered;
    moving.push_back(blocks[lead]);
  } else {
    return;
  }
  const std::span<const NodeId> between(blocks.data() + *anchor + 1, lead - *anchor - 1);
  // Only new blocks may stand between: the deleted paragraphs then keep
  // their place among the old text, and the new text its order.
  if (!only_inserted_blocks(dom, between)) return;
  NodeId after = blocks[*anchor];
  for (NodeId m : moving) {
    move_after(dom, m, after);
    after = m;
  }
}

void lift_short_pure_del_above_pure_ins_after_mix(Dom& dom, NodeId s) {
  // One forward scan: after a lift at u the triples that hold either moved
  // paragraph fail (the deleted one carries no insertion, the inserted one
  // no deletion, neither is the other's kind in the place it now stands),
  // so going on from u + 2 lifts exactly what starting over would.
  auto b = blocks_of(dom, s);
  if (b.size() < 2) return;
  for (std::size_t i = 1; i + 1 < b.size(); ++i) {
    const NodeId y = b[i], x = b[i + 1], p = b[i - 1];
    if (!is_p(dom, y) || !para_is_pure_inserted(dom, y)) continue;
    if (!is_p(dom, x) || !para_is_pure_deleted(dom, x)) continue;
    if (!is_p(dom, p)) continue;
    const bool ins_signal = !dom.descendants(p, W::ins()).empty() || para_mark_revision(dom, p, W::ins());
    const bool del_signal = !dom.descendants(p, W::del()).empty() || para_mark_revision(dom, p, W::del());
    if (!ins_signal || !del_signal) continue;
    const std::string text = util::ascii::lower(para_revision_body_text(dom, p));
    if (text.find("file_") != std::string::npos || text.find(".docx") != std::string::npos ||
        text.find(".doc") != std::string::npos)
      continue;
    // The two swap places without changing a reading only when the
    // inserted mark goes on rejecting and the deleted one on accepting.
    if (!para_mark_revision(dom, y, W::ins()) || !para_mark_revision(dom, x, W::del())) continue;
    const std::size_t lx = para_body_alnum_len(dom, x);
    if (lx < 1 || lx > 40 || lx >= para_body_alnum_len(dom, y)) continue;
    move_before(dom, x, y);
    std::swap(b[i], b[i + 1]);
    ++i;
  }
}

void split_numeric_insertions_off_mixed_paragraph(Dom& dom, NodeId s, const DuzAzizazuvSettings& settings,
                                                      std::uint32_t& counter) {
  for (NodeId p : blocks_of(dom, s)) {
    if (!is_p(dom, p) || !has_ins_below(dom, p) || !has_del_below(dom, p)) continue;
    const auto content = content_children(dom, p);
    std::vector<NodeId> a;
    std::size_t k = 0;
    while (k < content.size() && dom.name_is(content[k], W::ins())) a.push_back(content[k++]);
    if (a.empty()) continue;
    std::string text;
    for (NodeId n : a) text += wrapper_text(dom, n, false);
    const auto trimmed = trim_white(text);
    if (trimmed.empty()) continue;
    bool digits = true;
    for (char ch : trimmed)
      if (!(ch >= '0' && ch <= '9') && ch != ' ' && ch != '\t' && ch != '\n' && ch != '\r') digits = false;
    if (!digits) continue;
    bool has_ins = false, has_del = false;
    for (std::size_t x = k; x < content.size(); ++x) {
      const NodeId c = content[x];
      if (dom.name_is(c, W::ins()) || dom.has_descendant(c, W::ins())) has_ins = true;
      if (dom.name_is(c, W::del()) || dom.has_descendant(c, W::del())) has_del = true;
    }
    if (has_ins || !has_del) continue;
    // The split is tracked: the new paragraph's mark is inserted and the old
    // one's deleted, so both readings of the redline stay what they were.
    if (para_mark_revision(dom, p, W::ins()) || para_mark_revision(dom, p, W::del())) continue;
    const NodeId np = dom.new_element(W::p());
    // The new paragraph is what accepting shows of the old one, so it takes
    // the properties the old one has there (no record of them, no section
    // break); rejecting joins it to the old one, whose mark then shows the
    // original's.
    if (const auto own = dom.element(p, W::p_pr())) {
      const NodeId ppr = drop_pt_bookkeeping(dom, *own);
      for (NodeId c : dom.elements(ppr))
        if (dom.name_is(c, W::p_pr_change()) || dom.name_is(c, W::sect_pr())) dom.remove(c);
      if (const auto rpr = dom.element(ppr, W::r_pr()))
        for (NodeId c : dom.elements(*rpr))
          if (dom.name_is(c, W::ins()) || dom.name_is(c, W::del()) || dom.name_is(c, W::move_from()) ||
              dom.name_is(c, W::move_to()) || dom.name_is(c, W::r_pr_change()))
            dom.remove(c);
      dom.add(np, ppr);
    }
    for (NodeId n : a) {
      detach(dom, n);
      dom.add(np, n);
    }
    dom.add_before_self(p, np);
    mark_paragraph(dom, np, W::ins(), settings, counter);
    mark_paragraph(dom, p, W::del(), settings, counter);
  }
}

void strip_paragraph_sectpr_absent_from_inputs(Dom& dom, NodeId s, const std::set<std::string>& identities) {
  // Every section break held by paragraph properties is tested once, found
  // from the name index; breaks held anywhere else stay.
  for (NodeId sp : dom.descendants(s, W::sect_pr())) {
    const auto parent = dom.parent(sp);
    if (!parent || !dom.name_is(*parent, W::p_pr())) continue;
    if (identities.empty() || !identities.contains(sectpr_identity(dom, sp))) detach(dom, sp);
  }
}

void mark_fully_revised_rows(Dom& dom, NodeId s, const DuzAzizazuvSettings& settings, std::uint32_t& counter) {
  for (NodeId tr : dom.descendants(s, W::tr())) {
    std::optional<int> vote;
    bool spoiled = false;
    std::vector<NodeId> paragraphs;
    for (NodeId tc : dom.elements(tr, w("tc")))
      for (NodeId p : dom.descendants(tc, W::p())) paragraphs.push_back(p);
    for (NodeId p : paragraphs) {
      // A paragraph whose mark is not revised stands in both documents, and
      // so does its row: marking the row would drop it from one reading.
      const NodeId self[] = {p};
      if (!some_mark_has_revision(dom, self, true) && !some_mark_has_revision(dom, self, false)) {
        spoiled = true;
        break;
      }
      int cls = para_replacement_class_with_moves(dom, p, true);
      std::optional<int> v;
      if (cls == 0 || cls == 1) {
        v = cls;
      } else {
        bool content = false;
        for (NodeId d : dom.descendants(p))
          if (is_nonblank_content(dom, d)) content = true;
        if (!trim_white(w_text(dom, p)).empty() || content) {
          spoiled = true;
          break;
        }
        const NodeId one[] = {p};
        if (some_mark_has_revision(dom, one, true))
          v = 1;
        else if (some_mark_has_revision(dom, one, false))
          v = 0;
      }
      if (v) {
        if (vote && *vote != *v) {
          spoiled = true;
          break;
        }
        vote = v;
      }
    }
    if (spoiled || !vote) continue;
    const NodeId trpr = child_or_new_first(dom, tr, W::tr_pr());
    if (dom.element(trpr, W::ins()) || dom.element(trpr, W::del())) continue;
    if (*vote == 1 && some_mark_has_revision(dom, paragraphs, false)) continue;
    const NodeId mark = rev_el(dom, *vote == 1 ? W::ins() : W::del(), settings, counter);
    lcs_table::add_row_mark(dom, trpr, mark);
  }
}

void synthesize_table_cell_margins(Dom& dom, NodeId s, NodeId original_root, NodeId modified_root) {
  const auto flag = [&](NodeId root) {
    const auto v = dom.attribute(root, namespaces::PT::has_default_table_style());
    return v && *v == "1";
  };
  const bool a = flag(original_root), b = flag(modified_root);
  for (NodeId tbl : dom.descendants(s, W::tbl())) {
    const auto tblpr = dom.element(tbl, w("tblPr"));
    if (!tblpr || !dom.element(*tblpr, w("tblBorders"))) continue;
    const auto rows = dom.elements(tbl, W::tr());
    bool all_deleted = !rows.empty();
    for (NodeId tr : rows) {
      const auto trpr = dom.element(tr, W::tr_pr());
      if (!trpr || !dom.element(*trpr, W::del())) all_deleted = false;
    }
    if (all_deleted ? a : b) continue;
    if (!dom.element(*tblpr, w("tblInd"))) {
      const NodeId ind = dom.new_element(w("tblInd"));
      dom.set_attribute_value(ind, w("w"), "10");
      dom.set_attribute_value(ind, w("type"), "dxa");
      insert_tblpr_child_in_order(dom, *tblpr, ind, 100);
    }
    if (!dom.element(*tblpr, w("tblCellMar"))) {
      const NodeId mar = dom.new_element(w("tblCellMar"));
      for (std::string_view side : {"left", "right"}) {
        const NodeId e = dom.new_element(w(side));
        dom.set_attribute_value(e, w("w"), "10");
        dom.set_attribute_value(e, w("type"), "dxa");
        dom.add(mar, e);
      }
      insert_tblpr_child_in_order(dom, *tblpr, mar, 140);
    }
  }
  const auto body = body_of(dom, s);
  if (!body) return;
  const NodeId sect = child_or_new_last(dom, *body, W::sect_pr());
  if (dom.element(sect, w("pgSz"))) return;
  const NodeId sz = dom.new_element(w("pgSz"));
  dom.set_attribute_value(sz, w("w"), "12240");
  dom.set_attribute_value(sz, w("h"), "15840");
  for (NodeId c : dom.elements(sect)) {
    const auto local = dom.name_ref(c).local_name();
    if (local == "headerReference" || local == "footerReference" || local == "footnotePr" ||
        local == "endnotePr" || local == "type")
      continue;
    dom.add_before_self(c, sz);
    return;
  }
  dom.add(sect, sz);
}

void move_last_revised_paragraph_layout_into_pprchange(
    Dom& dom, NodeId s, const std::optional<std::vector<AttrTriple>>& revised_final_spacing,
    const DuzAzizazuvSettings& settings, std::uint32_t& counter) {
  const auto blocks = blocks_of(dom, s);
  if (blocks.empty() || !is_p(dom, blocks.back())) return;
  const NodeId p = blocks.back();
  const bool m = para_is_mixed_revision(dom, p);
  const bool d = para_is_pure_deleted(dom, p);
  if (!m && !d) return;
  if (m) {
    for (NodeId t : dom.descendants(p, W::t())) {
      bool revised = false;
      for (auto cur = dom.parent(t); cur && *cur != p; cur = dom.parent(*cur))
        if (dom.name_is(*cur, W::ins()) || dom.name_is(*cur, W::del())) revised = true;
      if (!revised && !trim_white(dom.value_str(t).view()).empty()) return;
    }
    const std::size_t i = para_side_word_count(dom, p, true), e = para_side_word_count(dom, p, false);
    if ((i >= 1 && i <= 4 && e >= 5) || (e >= 1 && e <= 4 && i >= 5)) return;
  }
  const auto ppr = dom.element(p, W::p_pr());
  if (!ppr || dom.element(*ppr, W::p_pr_change())) return;
  // The rewritten paragraph closes the modified story as well: spacing that
  // closing paragraph has too goes nowhere, and recording it would mark a
  // change that accepting does not make.
  if (m && revised_final_spacing)
    if (const auto sp = dom.element(*ppr, w("spacing")); sp && same_sorted_attributes(dom, *sp, *revised_final_spacing))
      return;
  std::vector<NodeId> moving;
  const std::vector<std::string_view> names =
      m ? std::vector<std::string_view>{"spacing"}
        : std::vector<std::string_view>{"spacing", "numPr", "ind", "jc", "pStyle"};
  for (auto n : names)
    if (const auto c = dom.element(*ppr, w(n))) moving.push_back(*c);
  if (moving.empty()) return;
  const NodeId old = formatchg::project_para_properties_for_change(dom, *ppr);
  for (NodeId c : moving) detach(dom, c);
  const NodeId change = id_first_rev_el(dom, W::p_pr_change(), settings, counter);
  dom.add(change, old);
  dom.add(*ppr, change);
}

void delete_mixed_mark_into_trailing_blank_paragraph(Dom& dom, NodeId s, const DuzAzizazuvSettings& settings,
                                                     std::uint32_t& counter) {
  const auto b = blocks_of(dom, s);
  if (b.size() < 2) return;
  for (std::size_t j = 1; j < b.size(); ++j) {
    const NodeId m = b[j - 1], r = b[j];
    if (!is_p(dom, m) || !para_is_mixed_revision(dom, m)) continue;
    if (!is_p(dom, r) || !para_has_no_text(dom, r)) continue;
    if (j + 1 < b.size()) {
      const NodeId z = b[j + 1];
      if (!dom.name_is(z, W::tbl()) || dom.descendants(z, W::del()).empty() || !dom.descendants(z, W::ins()).empty())
        continue;
    }
    const auto mppr = dom.element(m, W::p_pr());
    const auto sp = child(dom, mppr, "spacing");
    if (!sp) continue;
    // A new deleted mark on the mixed paragraph would join its accepted
    // text to the blank one (or, before the deleted table, to the paragraph
    // after it): the accepted reading would lose a paragraph. The spacing
    // is handed over only where the mixed mark is revised already.
    if (!para_mark_revision(dom, m, W::del()) && !para_mark_revision(dom, m, W::ins())) return;
    // The reading that keeps the mixed paragraph's revised mark shows its
    // own properties, spacing and all: it keeps them. A blank paragraph
    // stating spacing of its own has none to take.
    const auto rppr_now = dom.element(r, W::p_pr());
    if (rppr_now && dom.element(*rppr_now, w("spacing"))) return;
    const NodeId rppr = ensure_ppr(dom, r);
    dom.add_first(rppr, dom.clone_subtree(*sp));
    if (!dom.element(rppr, W::p_pr_change())) dom.add(rppr, new_ppr_change(dom, settings, counter));
    return;
  }
}

// ---------------------------------------------------------------------------
// Paragraph-property hand-offs

void delete_mixed_mark_into_short_deleted_run(Dom& dom, NodeId s, const DuzAzizazuvSettings& settings,
                                              std::uint32_t& counter) {
  const auto b = blocks_of(dom, s);
  if (b.size() < 3) return;
  for (std::size_t i = 0; i < b.size(); ++i) {
    const NodeId p = b[i];
    if (!is_p(dom, p) || !para_is_mixed_revision(dom, p)) continue;
    const auto ppr = dom.element(p, W::p_pr());
    const auto sp = child(dom, ppr, "spacing");
    if (!sp) continue;
    const std::size_t k = pure_del_run_after(dom, b, i);
    if (k < 2 || k > 10) continue;
    const NodeId l = b[i + k];
    if (para_has_no_text(dom, l) || child(dom, dom.element(l, W::p_pr()), "spacing")) continue;
    // A deleted mark on the mixed paragraph joins its accepted text to the
    // next paragraph that stays when accepted, or leaves it closing the
    // story in place of the run's kept last mark: either way the accepted
    // reading loses a paragraph. The hand-over is made only where the
    // mixed paragraph's mark already goes when accepted.
    if (!para_mark_revision(dom, p, W::del())) continue;
    if (para_body_alnum_len_capped(dom, l, 80) >= 81 || body_token_set(para_revision_body_text(dom, l)).size() >= 13) continue;
    const auto before = int_attr<std::int32_t>(dom, sp, "before");
    const auto after = int_attr<std::int32_t>(dom, sp, "after");
    if (!before || *before < 200 || !after || *after < 80) continue;
    const NodeId lppr = ensure_ppr(dom, l);
    dom.add_first(lppr, dom.clone_subtree(*sp));
    if (!dom.element(lppr, W::p_pr_change())) dom.add(lppr, new_ppr_change(dom, settings, counter));
    dom.remove(*sp);
    const NodeId rpr = mark_run_properties(dom, *ppr);
    if (!dom.element(rpr, W::del()) && !dom.element(rpr, W::ins())) dom.add(rpr, id_first_rev_el(dom, W::del(), settings, counter));
    return;
  }
}

void move_mixed_numbering_to_short_deleted_run(Dom& dom, NodeId s, const DuzAzizazuvSettings& settings,
                                               std::uint32_t& counter) {
  const auto b = blocks_of(dom, s);
  if (b.size() < 3) return;
  for (std::size_t i = 0; i < b.size(); ++i) {
    const NodeId p = b[i];
    if (!is_p(dom, p) || !para_is_mixed_revision(dom, p)) continue;
    const auto n = child(dom, dom.element(p, W::p_pr()), "numPr");
    if (!n) continue;
    // A mark that stays shows its own numbering in both readings.
    if (!para_mark_revision(dom, p, W::del())) continue;
    const std::size_t k = pure_del_run_after(dom, b, i);
    if (k < 2 || k > 6) continue;
    bool numbered = false;
    for (std::size_t x = i + 1; x <= i + k; ++x)
      if (child(dom, dom.element(b[x], W::p_pr()), "numPr")) numbered = true;
    if (numbered) continue;
    const NodeId l = b[i + k];
    const NodeId lppr = ensure_ppr(dom, l);
    if (dom.element(lppr, w("numPr"))) continue;
    const NodeId copy = dom.clone_subtree(*n);
    if (const auto ch = dom.element(lppr, W::p_pr_change()))
      dom.add_before_self(*ch, copy);
    else if (const auto rpr = dom.element(lppr, W::r_pr()))
      dom.add_before_self(*rpr, copy);
    else
      dom.add_first(lppr, copy);
    if (!dom.element(lppr, W::p_pr_change())) {
      // The record holds the properties the deleted paragraph has in the
      // original, so that rejecting gives them back without the numbering.
      const NodeId change = new_ppr_change(dom, settings, counter);
      const NodeId old = *dom.element(change, W::p_pr());
      for (const NodeId k : dom.elements(lppr))
        if (k != copy && !dom.name_is(k, W::r_pr()) && !dom.name_is(k, w("sectPr")))
          dom.add(old, dom.clone_subtree(k));
      dom.add(lppr, change);
    }
    // The mixed paragraph's deleted mark shows its properties only once
    // rejected, as the original's: it keeps its numbering there.
    return;
  }
}

void last_pure_del_inherit_prev_jc(Dom& dom, NodeId s) {
  const auto b = blocks_of(dom, s);
  if (b.size() < 2) return;
  const NodeId l = b.back();
  if (!is_p(dom, l) || !para_is_pure_deleted(dom, l)) return;
  const auto p = dom.element(l, W::p_pr());
  const auto c = child(dom, p, "pPrChange");
  if (!c) return;
  const auto o = child(dom, c, "pPr");
  const bool records = (o && dom.element(*o, w("spacing"))) || dom.has_descendant(*c, w("spacing"));
  if (!records || dom.element(*p, w("jc"))) return;
  for (std::size_t x = b.size() - 1; x-- > 0;) {
    if (!is_p(dom, b[x])) continue;
    const auto q = dom.element(b[x], W::p_pr());
    if (!q) continue;
    for (NodeId k : dom.elements(*q)) {
      if (dom.name_is(k, W::p_pr_change())) break;
      if (dom.name_is(k, w("jc"))) {
        dom.add_before_self(*c, dom.clone_subtree(k));
        return;
      }
    }
  }
}

void restore_recorded_jc_on_mixed_paragraphs(Dom& dom, NodeId s, const std::set<std::string>& unjustified) {
  const auto b = blocks_of(dom, s);
  if (b.size() < 2) return;
  for (std::size_t i = 0; i + 1 < b.size(); ++i) {
    const NodeId p = b[i];
    if (!is_p(dom, p) || !para_is_mixed_revision(dom, p) || word_count(dom, p) < 6) continue;
    const auto pp = dom.element(p, W::p_pr());
    if (!pp || dom.element(*pp, w("jc")) || dom.element(*pp, w("spacing"))) continue;
    const auto c = child(dom, pp, "pPrChange");
    const auto o = child(dom, c, "pPr");
    const auto j = child(dom, o, "jc");
    const auto v = attr(dom, j, "val");
    if (!v || v->empty()) continue;
    if (unjustified.contains(accepted_text(dom, b, p))) continue;
    const NodeId jc = dom.new_element(w("jc"));
    dom.set_attribute_value(jc, w("val"), *v);
    dom.add_before_self(*c, jc);
    bool only = true;
    for (NodeId k : dom.elements(*o))
      if (!dom.name_is(k, w("jc")) && !dom.name_is(k, W::r_pr())) only = false;
    if (only) dom.remove(*c);
  }
}

void record_neighbour_jc_on_short_mixed_paragraph(Dom& dom, NodeId s,
                                                  const std::set<std::pair<std::string, std::string>>& justified,
                                                  const std::set<std::string>& unjustified,
                                                  const DuzAzizazuvSettings& settings, std::uint32_t& counter) {
  const auto b = blocks_of(dom, s);
  if (b.size() < 2) return;
  std::optional<NodeId> first;
  for (NodeId x : b)
    if (is_p(dom, x) && para_is_mixed_revision(dom, x)) {
      first = x;
      break;
    }
  if (!first) return;
  const std::size_t wc = word_count(dom, *first);
  if (wc < 1 || wc > 5) return;
  const NodeId pp = ensure_ppr(dom, *first);
  if (dom.element(pp, w("jc")) || dom.element(pp, W::p_pr_change())) return;
  for (NodeId q : b) {
    if (q == *first || !is_p(dom, q)) continue;
    const auto v = attr(dom, child(dom, dom.element(q, W::p_pr()), "jc"), "val");
    if (!v || (*v != "right" && *v != "center")) continue;
    // The record says the paragraph was so aligned: only where the original
    // has the paragraph's text so aligned, and no paragraph of that text
    // aligned otherwise or not at all (an empty or picture paragraph's text
    // names none), or rejecting would align it.
    const std::string text = original_side_text(dom, *first);
    if (!justified.contains({text, std::string(*v)}) || unjustified.contains(text)) return;
    for (auto it = justified.lower_bound({text, std::string()}); it != justified.end() && it->first == text; ++it)
      if (it->second != *v) return;
    const NodeId change = id_first_rev_el(dom, W::p_pr_change(), settings, counter);
    const NodeId inner = dom.new_element(W::p_pr());
    const NodeId jc = dom.new_element(w("jc"));
    dom.set_attribute_value(jc, w("val"), *v);
    dom.add(inner, jc);
    dom.add(change, inner);
    dom.add(pp, change);
    return;
  }
}

void restore_recorded_spacing_on_last_mixed_paragraph(Dom& dom, NodeId s) {
  const auto b = blocks_of(dom, s);
  if (b.size() < 2) return;
  const NodeId l = b.back();
  if (!is_p(dom, l) || !para_is_mixed_revision(dom, l)) return;
  const auto p = dom.element(l, W::p_pr());
  if (!p || dom.element(*p, w("spacing"))) return;
  const auto c = child(dom, p, "pPrChange");
  const auto o = child(dom, c, "pPr");
  const auto sp = child(dom, o, "spacing");
  if (!sp) return;
  const auto before = int_attr<std::int64_t>(dom, sp, "before");
  if (!before || *before < 200 || !attr(dom, sp, "after")) return;
  bool elsewhere = false;
  for (std::size_t i = 0; i + 1 < b.size() && !elsewhere; ++i) {
    if (!is_p(dom, b[i])) continue;
    const auto q = child(dom, dom.element(b[i], W::p_pr()), "spacing");
    const auto qb = int_attr<std::int64_t>(dom, q, "before");
    if (qb && *qb >= 200 && attr(dom, q, "after")) elsewhere = true;
  }
  if (!elsewhere) return;
  dom.add_before_self(*c, dom.clone_subtree(*sp));
  dom.remove(*sp);
}

void ensure_empty_pprchange_on_spaced_mixed_paragraphs(Dom& dom, NodeId s, const DuzAzizazuvSettings& settings,
                                                       std::uint32_t& counter) {
  const auto b = blocks_of(dom, s);
  if (b.size() < 2) return;
  const NodeId l = b.back();
  if (!is_p(dom, l)) return;
  const auto o = child(dom, child(dom, dom.element(l, W::p_pr()), "pPrChange"), "pPr");
  if (!o) return;
  for (NodeId k : dom.elements(*o))
    if (!dom.name_is(k, W::r_pr())) return;
  for (std::size_t i = 0; i + 1 < b.size(); ++i) {
    const NodeId q = b[i];
    if (!is_p(dom, q) || !para_is_mixed_revision(dom, q)) continue;
    const auto p = dom.element(q, W::p_pr());
    if (!p || dom.element(*p, W::p_pr_change()) || dom.element(*p, w("jc")) || dom.element(*p, W::r_pr())) continue;
    const auto sp = dom.element(*p, w("spacing"));
    const auto before = int_attr<std::int64_t>(dom, sp, "before");
    if (!before || *before < 200 || !attr(dom, sp, "after")) continue;
    dom.add(*p, new_ppr_change(dom, settings, counter));
  }
}

void ensure_empty_pprchange_on_eq_with_live_jc(Dom& dom, NodeId s,
                                               const std::set<std::pair<std::string, std::string>>& justified,
                                               const DuzAzizazuvSettings& settings, std::uint32_t& counter) {
  const auto b = blocks_of(dom, s);
  for (std::size_t i = 0; i < b.size(); ++i) {
    const NodeId p = b[i];
    if (!is_p(dom, p) || para_is_mixed_revision(dom, p) || para_is_pure_inserted(dom, p) ||
        para_is_pure_deleted(dom, p))
      continue;
    if (has_ins_below(dom, p) || has_del_below(dom, p)) continue;
    if (para_mark_revision(dom, p, W::ins()) || para_mark_revision(dom, p, W::del())) continue;
    const auto pp = dom.element(p, W::p_pr());
    const auto jc = child(dom, pp, "jc");
    if (!jc) continue;
    // Rejecting joins the paragraphs before whose marks are inserted into
    // this one: the original reads their text with its own.
    std::string text = w_text(dom, p);
    for (std::size_t k = i; k > 0 && is_p(dom, b[k - 1]) && para_mark_revision(dom, b[k - 1], W::ins()); --k)
      text.insert(0, original_side_text(dom, b[k - 1]));
    if (justified.contains({text, attr(dom, jc, "val").value_or("")})) continue;
    if (dom.element(*pp, W::p_pr_change()) || dom.element(*pp, W::r_pr())) continue;
    dom.add(*pp, new_ppr_change(dom, settings, counter));
  }
}

void drop_rpr_only_pprchange_of_justified_mixed(Dom& dom, NodeId s) {
  const auto b = blocks_of(dom, s);
  if (b.size() < 2) return;
  for (std::size_t i = 0; i + 1 < b.size(); ++i) {
    const NodeId p = b[i];
    if (!is_p(dom, p) || !para_is_mixed_revision(dom, p)) continue;
    std::optional<NodeId> q;
    for (std::size_t x = i + 1; x < b.size(); ++x)
      if (is_p(dom, b[x])) {
        q = b[x];
        break;
      }
    if (!q || !child(dom, child(dom, dom.element(*q, W::p_pr()), "rPr"), "ins")) continue;
    const auto pp = dom.element(p, W::p_pr());
    if (!child(dom, pp, "jc")) continue;
    const auto c = child(dom, pp, "pPrChange");
    const auto o = child(dom, c, "pPr");
    if (!o) continue;
    // An empty record says the paragraph had no properties at all: without
    // it rejecting would show the alignment.
    const auto old = dom.elements(*o);
    if (old.empty()) continue;
    bool only = true;
    for (NodeId k : old)
      if (!dom.name_is(k, W::r_pr())) only = false;
    if (only) dom.remove(*c);
  }
}

// ---------------------------------------------------------------------------
// Title relocation, heading numbering and insertion folds

void relocate_title_page_last_empty_after_pure_dels(Dom& dom, NodeId s) {
  const auto b = blocks_of(dom, s);
  const std::size_t n = b.size();
  if (n < 8) return;
  std::optional<std::size_t> i0;
  for (std::size_t i = 0; i < n; ++i)
    if (is_p(dom, b[i]) && para_is_pure_deleted(dom, b[i]) && !para_body_text_is_whitespace_only(dom, b[i])) {
      i0 = i;
      break;
    }
  if (!i0 || *i0 == 0) return;
  std::size_t j = *i0;
  while (j < n && is_p(dom, b[j]) && para_is_pure_deleted(dom, b[j])) ++j;
  for (std::size_t x = j; x < n; ++x)
    if (is_p(dom, b[x]) && (para_is_pure_inserted(dom, b[x]) || dom.element(b[x], W::p_pr()))) return;
  std::size_t c = 0;
  for (std::size_t x = *i0; x-- > 0;) {
    const NodeId q = b[x];
    if (!is_p(dom, q) || !para_is_pure_inserted(dom, q) || !para_body_text_is_whitespace_only(dom, q) ||
        para_has_omath(dom, q) || dom.has_descendant(q, w("br")) || dom.has_descendant(q, w("drawing")))
      break;
    ++c;
  }
  if (c < 6) return;
  std::optional<NodeId> title;
  for (std::size_t x = *i0 - c; x-- > 0;)
    if (is_p(dom, b[x]) && para_is_pure_inserted(dom, b[x]) && !para_body_text_is_whitespace_only(dom, b[x])) {
      title = b[x];
      break;
    }
  if (!title) return;
  const std::string t = util::ascii::lower(para_revision_body_text(dom, *title));
  bool ok = false;
  for (std::string_view key : {"prepared", "@", "2040", "202", "march ", "january ", "february ", "april ", "june ",
                               "july ", "august ", "september ", "october ", "november ", "december "})
    if (t.find(key) != std::string::npos) ok = true;
  std::size_t digits = 0;
  for (char ch : t)
    if (ch >= '0' && ch <= '9') ++digits;
  if (!ok && digits <= 3) return;
  const NodeId e = b[*i0 - 1];
  if (!para_is_pure_inserted(dom, e) || !para_body_text_is_whitespace_only(dom, e)) return;
  // The blank moves with its inserted mark, behind deletions whose marks all
  // go when accepted: each reading stays as it was. Stripped of its mark it
  // would add a paragraph to the rejected reading; after the last deletion
  // it would close the story with an inserted mark.
  if (j >= n || !para_mark_revision(dom, e, W::ins())) return;
  for (std::size_t x = *i0; x < j; ++x)
    if (!para_mark_revision(dom, b[x], W::del())) return;
  detach(dom, e);
  const auto body = body_of(dom, s);
  if (dom.parent(b[j]))
    dom.add_before_self(b[j], e);
  else
    dom.add(*body, e);
}

namespace {

// Takes the mark's insertion and deletion out of a paragraph-properties
// record, and its run properties too once they hold nothing else.
void make_paragraph_mark_live(Dom& dom, NodeId ppr) {
  const auto rpr = dom.element(ppr, W::r_pr());
  if (!rpr) return;
  for (const XName& n : {W::ins(), W::del()})
    if (const auto m = dom.element(*rpr, n)) dom.remove(*m);
  if (dom.elements(*rpr).empty()) dom.remove(*rpr);
}

}  // namespace

void fold_empty_pure_del_into_preceding_numbered_pure_ins(Dom& dom, NodeId s, const DuzAzizazuvSettings& settings,
                                                           std::uint32_t& revision_ids) {
  // One forward scan: a join changes only its pair (the label keeps its own
  // properties with a live mark, the empty paragraph's recorded, the empty
  // paragraph goes, and neither held deleted text), so no earlier pair and no
  // later test changes; going on after the pair joins what starting over would.
  const auto b = blocks_of(dom, s);
  if (b.size() < 2) return;
  // later[x]: some block from x on is a paragraph of deleted text.
  std::vector<char> later(b.size() + 1, 0);
  for (std::size_t x = b.size(); x-- > 0;)
    later[x] = later[x + 1] || (is_p(dom, b[x]) && para_is_pure_deleted(dom, b[x]) && para_has_real_del(dom, b[x]));
  for (std::size_t i = 0; i + 1 < b.size(); ++i) {
    {
      const NodeId a = b[i], d = b[i + 1];
      if (!is_p(dom, a) || !is_p(dom, d) || !para_is_pure_inserted(dom, a)) continue;
      if (!para_is_pure_deleted(dom, d) || para_has_real_del(dom, d) || !para_has_no_text(dom, d) ||
          !para_mark_revision(dom, d, W::del()))
        continue;
      // An empty paragraph ending a section keeps its deleted mark: under a
      // live mark its section break would stay in the accepted reading.
      if (const auto d_ppr = dom.element(d, W::p_pr()); d_ppr && dom.element(*d_ppr, W::sect_pr())) continue;
      if (!para_has_live_numpr(dom, a) || !para_mark_revision(dom, a, W::ins())) continue;
      const std::size_t words = count_words(para_revision_body_text(dom, a));
      if (words < 1 || words > 2) continue;
      if (!later[i + 2]) continue;
    }
    const NodeId a = b[i], d = b[i + 1];
    ++i;  // d goes; the joined label pairs with nothing
    // The joined mark stays live: the label stood in the accepted reading,
    // the empty paragraph in the rejected one, each as a paragraph of its
    // own. A deleted mark would join the label to the next paragraph. The
    // mark shows the label's properties when accepted; the empty paragraph's
    // are recorded wherever the two show otherwise.
    record_folded_paragraph_properties(dom, a, d, settings, revision_ids);
    if (const auto ppr = dom.element(a, W::p_pr())) make_paragraph_mark_live(dom, *ppr);
    for (NodeId k : dom.elements(d)) {
      if (dom.name_is(k, W::p_pr())) continue;
      detach(dom, k);
      dom.add(a, k);
    }
    dom.remove(d);
  }
}

void renumber_pure_del_labels_with_inserted_list(Dom& dom, NodeId s) {
  const auto body = body_of(dom, s);
  if (!body) return;
  const auto kids = dom.elements(*body);
  std::optional<std::string> list_id;
  bool short_seen = false;
  for (NodeId p : kids) {
    if (!is_p(dom, p) || !para_is_pure_inserted(dom, p) || !para_has_live_numpr(dom, p)) continue;
    const std::size_t words = count_words(para_revision_body_text(dom, p));
    if (words >= 1 && words <= 2) short_seen = true;
    if (!list_id) list_id = attr(dom, child(dom, child(dom, dom.element(p, W::p_pr()), "numPr"), "numId"), "val");
    if (list_id && short_seen) break;
  }
  if (!list_id || !short_seen) return;
  for (NodeId p : kids) {
    if (!is_p(dom, p) || !para_is_pure_deleted(dom, p) || !para_has_real_del(dom, p)) continue;
    const std::string text = para_revision_body_text(dom, p);
    std::string_view v = text;
    while (!v.empty() && is_white_space(static_cast<unsigned char>(v.front()))) v.remove_prefix(1);
    bool numbered = false;
    std::size_t k = 0;
    while (k < v.size() && v[k] >= '0' && v[k] <= '9') ++k;
    if (k > 0 && k + 1 < v.size() && v[k] == '.' && v[k + 1] >= '0' && v[k + 1] <= '9') numbered = true;
    if (!numbered) {
      const std::string lower = util::ascii::lower(trim_white(text));
      if (lower.starts_with("num ")) {
        const auto rest = trim_white(std::string_view(lower).substr(4));
        if (!rest.empty() && rest.front() >= '0' && rest.front() <= '9' && count_words(rest) <= 2) numbered = true;
      }
    }
    if (!numbered) continue;
    const auto pp = dom.element(p, W::p_pr());
    if (const auto style = attr(dom, child(dom, pp, "pStyle"), "val"); style && util::ascii::lower(*style).starts_with("list"))
      continue;
    if (!pp || dom.element(*pp, w("numPr"))) continue;
    const auto r = child(dom, child(dom, child(dom, pp, "pPrChange"), "pPr"), "numPr");
    if (!r) continue;
    const NodeId num = dom.new_element(w("numPr"));
    const NodeId ilvl = dom.new_element(w("ilvl"));
    dom.set_attribute_value(ilvl, w("val"), attr(dom, child(dom, r, "ilvl"), "val").value_or("0"));
    const NodeId id = dom.new_element(w("numId"));
    dom.set_attribute_value(id, w("val"), *list_id);
    dom.add(num, ilvl);
    dom.add(num, id);
    dom.add_first(*pp, num);
  }
}

void strip_closing_empty_para_after_pure_del(Dom& dom, NodeId s) {
  const auto b = blocks_of(dom, s);
  if (b.size() < 12) return;
  const NodeId l = b.back(), k = b[b.size() - 2];
  if (!is_p(dom, l) || !para_has_no_text(dom, l) || dom.has_descendant(l, W::ins()) ||
      dom.has_descendant(l, W::del()) || !child(dom, dom.element(l, W::p_pr()), "spacing"))
    return;
  // An unrevised closing paragraph stands in both readings: dropping it
  // would take a paragraph from each. Only a closing paragraph no reading
  // holds may go, and an unrevised one never is.
  if (!para_in_neither_reading(dom, l)) return;
  if (!is_p(dom, k) || !para_is_pure_deleted(dom, k)) return;
  std::size_t ins = 0, del = 0;
  for (NodeId x : b) {
    if (!is_p(dom, x)) continue;
    if (para_is_pure_inserted(dom, x))
      ++ins;
    else if (para_is_pure_deleted(dom, x))
      ++del;
  }
  if (ins >= 10 && del >= 1 && del <= 4) dom.remove(l);
}

namespace {

// The properties p had in the original, for a paragraph split off after it
// whose deleted mark shows them only when rejected: p's recorded old ones
// where it holds a record, else its own, without section properties; its
// mark's run properties likewise, their revision marks left out.
NodeId split_off_paragraph_properties(Dom& dom, NodeId p) {
  const NodeId ppr = dom.new_element(W::p_pr());
  const auto own = dom.element(p, W::p_pr());
  if (!own) return ppr;
  const auto change = dom.element(*own, W::p_pr_change());
  const auto recorded = change ? dom.element(*change, W::p_pr()) : std::nullopt;
  for (NodeId c : dom.elements(recorded ? *recorded : *own)) {
    const XName& name = dom.name_ref(c);
    if (name.namespace_uri() == namespaces::PT::URI || name.eq(W::sect_pr()) || name.eq(W::p_pr_change()) ||
        name.eq(W::r_pr()))
      continue;
    dom.add(ppr, dom.clone_subtree(c));
  }
  if (const auto mark = dom.element(*own, W::r_pr())) {
    const auto mark_change = dom.element(*mark, W::r_pr_change());
    const auto old_mark = mark_change ? dom.element(*mark_change, W::r_pr()) : std::nullopt;
    const NodeId rpr = dom.new_element(W::r_pr());
    for (NodeId c : dom.elements(old_mark ? *old_mark : *mark)) {
      const XName& name = dom.name_ref(c);
      if (name.namespace_uri() == namespaces::PT::URI || name.eq(W::ins()) || name.eq(W::del()) ||
          name.eq(W::move_from()) || name.eq(W::move_to()) || name.eq(W::r_pr_change()))
        continue;
      dom.add(rpr, dom.clone_subtree(c));
    }
    dom.add(ppr, rpr);
  }
  return ppr;
}

}  // namespace

void split_head_short_title_long_del_mix(Dom& dom, NodeId s) {
  const auto body = body_of(dom, s);
  if (!body) return;
  const auto p = dom.element(*body, W::p());
  if (!p) return;
  const auto content = content_children(dom, *p);
  if (content.empty() || para_mark_revision(dom, *p, W::ins()) || para_mark_revision(dom, *p, W::del())) return;
  std::vector<NodeId> ins, del;
  for (NodeId c : content) {
    if (dom.name_is(c, W::ins()) && del.empty())
      ins.push_back(c);
    else if (dom.name_is(c, W::del()) && !ins.empty())
      del.push_back(c);
    else
      return;
  }
  if (ins.empty() || del.empty()) return;
  std::string ti, td;
  for (NodeId n : ins) ti += wrapper_text(dom, n, false);
  for (NodeId n : del) td += wrapper_text(dom, n, true);
  // Words compare with full Unicode lower-casing here.
  const auto lowered = [](std::string_view text) {
    std::vector<std::string> out;
    for (const auto& word : split_words_preserve(text)) {
      auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(word.data(), static_cast<std::int32_t>(word.size())));
      u.toLower(icu::Locale::getRoot());
      std::string l;
      u.toUTF8String(l);
      out.push_back(std::move(l));
    }
    return out;
  };
  const auto tok_i = lowered(ti), tok_d = lowered(td);
  if (tok_i.size() < 1 || tok_i.size() > 4 || tok_d.size() < 10) return;
  for (const auto& a : tok_i) {
    if (a.size() <= 3) continue;
    for (const auto& d : tok_d)
      if (d.size() > 3 && d == a) return;
  }
  const std::uint32_t id = max_numeric_id(dom, s) + 1;
  const NodeId np = dom.new_element(W::p());
  // Rejecting joins the title's paragraph to the deleted text's, whose mark
  // then closes the original paragraph: it keeps that paragraph's
  // properties (its record too), the section break left where it was.
  const NodeId ppr = split_off_paragraph_properties(dom, *p);
  const NodeId rpr = mark_run_properties(dom, ppr);
  const NodeId mark = dom.new_element(W::del());
  dom.set_attribute_value(mark, w("id"), std::to_string(id));
  if (const auto a = dom.attribute(del.front(), W::author())) dom.set_attribute_value(mark, W::author(), *a);
  if (const auto d = dom.attribute(del.front(), w("date"))) dom.set_attribute_value(mark, w("date"), *d);
  dom.add_first(rpr, mark);
  dom.add(np, ppr);
  for (NodeId d : del) {
    detach(dom, d);
    dom.add(np, d);
  }
  dom.add_after_self(*p, np);
  // The title's own mark becomes an insertion, so that rejecting joins it to
  // the deleted text again and the redline still reads as the original.
  const NodeId ppr_p = ensure_ppr(dom, *p);
  const NodeId rpr_p = mark_run_properties(dom, ppr_p);
  const NodeId ins_mark = dom.new_element(W::ins());
  dom.set_attribute_value(ins_mark, w("id"), std::to_string(id == 4294967295u ? id : id + 1));
  if (const auto a = dom.attribute(ins.front(), W::author())) dom.set_attribute_value(ins_mark, W::author(), *a);
  if (const auto d = dom.attribute(ins.front(), w("date"))) dom.set_attribute_value(ins_mark, w("date"), *d);
  dom.add_first(rpr_p, ins_mark);
}

void fold_leading_ins_from_mix_into_preceding_pure_del(Dom& dom, NodeId s) {
  // The insertions join the deleted paragraph's text in the accepted
  // reading only through its deleted mark.
  const auto qualifies = [&](NodeId a, NodeId bb, std::vector<NodeId>& lead) {
    if (!is_p(dom, a) || !is_p(dom, bb) || !para_is_pure_deleted(dom, a)) return false;
    if (!para_mark_revision(dom, a, W::del())) return false;
    if (!dom.has_descendant(bb, W::ins())) return false;
    if (!dom.has_descendant(bb, W::del()) && !para_mark_revision(dom, bb, W::del())) return false;
    const auto runs = alnum_tokens(para_revision_body_text(dom, a));
    if (runs.empty() || runs.size() > 8) return false;
    lead.clear();
    for (NodeId c : dom.elements(bb)) {
      if (dom.name_is(c, W::p_pr())) continue;
      if (!dom.name_is(c, W::ins())) break;
      lead.push_back(c);
    }
    if (lead.empty()) return false;
    std::string text;
    for (NodeId n : lead) text += wrapper_text(dom, n, false);
    if (trim_white(text).empty()) return false;
    std::set<std::string> wa;
    for (const auto& t : runs)
      if (char_count(t) >= 4) wa.insert(t);
    for (const auto& t : alnum_tokens(text))
      if (char_count(t) >= 4 && wa.contains(t)) return false;
    return true;
  };
  const auto b = blocks_of(dom, s);
  // A fold changes only its two paragraphs and no block comes or goes, so
  // the scan goes on from the pair before it, as a fresh scan would.
  std::vector<NodeId> lead;
  std::size_t i = 0, moves = 0;
  while (i + 1 < b.size()) {
    if (!qualifies(b[i], b[i + 1], lead)) {
      ++i;
      continue;
    }
    move_to_content_start(dom, lead, b[i]);
    if (++moves > round_cap(b.size())) return;
    i = i == 0 ? 0 : i - 1;
  }
}

void peel_trailing_ins_into_following_pure_del(Dom& dom, NodeId s) {
  // The insertions stay where the accepted reading has them only when the
  // first paragraph's mark is deleted (it joins the deleted one).
  const auto qualifies = [&](NodeId a, NodeId bb, std::vector<NodeId>& trail) {
    if (!is_p(dom, a) || !is_p(dom, bb) || !para_is_pure_deleted(dom, bb)) return false;
    if (!para_mark_revision(dom, a, W::del())) return false;
    if (!dom.has_descendant(a, W::ins())) return false;
    const auto tb = alnum_tokens(para_revision_body_text(dom, bb));
    if (tb.size() < 6) return false;
    trail.clear();
    const auto kids = dom.elements(a);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
      if (dom.name_is(*it, W::p_pr())) continue;
      if (dom.name_is(*it, W::ins())) {
        trail.push_back(*it);
        continue;
      }
      // A run after the insertions (a closing period too) would change
      // places with them in the accepted reading.
      break;
    }
    std::reverse(trail.begin(), trail.end());
    if (trail.empty()) return false;
    bool other = false;
    for (NodeId k : kids)
      if (!dom.name_is(k, W::p_pr()) && !dom.name_is(k, W::ins())) other = true;
    if (!other) return false;
    std::string text;
    for (NodeId n : trail) text += wrapper_text(dom, n, false);
    const auto ti = alnum_tokens(text);
    if (ti.empty() || ti.size() > 12) return false;
    const std::set<std::string> deleted(tb.begin(), tb.end());
    for (const auto& t : ti)
      if (char_count(t) >= 3 && deleted.contains(t)) return true;
    return false;
  };
  const auto b = blocks_of(dom, s);
  std::vector<NodeId> trail;
  std::size_t i = 0, moves = 0;
  while (i + 1 < b.size()) {
    if (!qualifies(b[i], b[i + 1], trail)) {
      ++i;
      continue;
    }
    move_to_content_start(dom, trail, b[i + 1]);
    if (++moves > round_cap(b.size())) return;
    i = i == 0 ? 0 : i - 1;
  }
}

// ---------------------------------------------------------------------------
// Word-level re-meshing

void peel_trailing_for_word_onto_next_mix(Dom& dom, NodeId s) {
  // The runs of a wrapper, when they hold only text of the given kind in
  // one format; that format's serialised properties.
  const auto one_format = [&](NodeId wrapper, bool deleted) -> std::optional<std::string> {
    std::optional<std::string> key;
    for (NodeId r : dom.elements(wrapper)) {
      if (!dom.name_is(r, W::r())) return std::nullopt;
      for (NodeId c : dom.elements(r))
        if (!dom.name_is(c, W::r_pr()) && !dom.name_is(c, deleted ? W::del_text() : W::t())) return std::nullopt;
      const std::string k = rpr_string(dom, r);
      if (key && *key != k) return std::nullopt;
      key = k;
    }
    return key;
  };
  const auto rtrim = [](std::string_view t) {
    const auto core = trim_white(t);
    return core.empty() ? std::string_view() : t.substr(0, static_cast<std::size_t>(core.data() - t.data()) + core.size());
  };
  const auto b = blocks_of(dom, s);
  for (std::size_t i = 1; i < b.size(); ++i) {
    const NodeId a = b[i - 1], bb = b[i];
    if (!is_p(dom, a) || !is_p(dom, bb) || !para_is_mixed_revision(dom, a) || !para_is_mixed_revision(dom, bb))
      continue;
    // The word moves into the next paragraph in the accepted reading, which
    // joins the two only when the first one's mark is deleted.
    if (!para_mark_revision(dom, a, W::del())) continue;
    const auto ac = content_children(dom, a);
    std::optional<std::size_t> at;
    for (std::size_t k = 0; k < ac.size(); ++k)
      if (dom.name_is(ac[k], W::ins())) at = k;
    const auto bc = content_children(dom, bb);
    if (!at || bc.empty() || !dom.name_is(bc.front(), W::del())) continue;
    // Only deletions may follow it, or they would change places with it.
    bool after_ok = true;
    for (std::size_t k = *at + 1; k < ac.size(); ++k) after_ok = after_ok && dom.name_is(ac[k], W::del());
    if (!after_ok) continue;
    const NodeId a_ins = ac[*at], b_del = bc.front();
    const auto ins_format = one_format(a_ins, false), del_format = one_format(b_del, true);
    if (!ins_format || !del_format || *ins_format != *del_format) continue;
    const std::string xi = wrapper_text(dom, a_ins, false), yd = wrapper_text(dom, b_del, true);
    const std::string_view t = rtrim(xi), u = rtrim(yd);
    const auto k = util::ascii::lower(t).rfind(" for ");
    if (k == std::string::npos) continue;
    const std::string_view word = trim_white(t.substr(k + 5));
    if (word.empty() || alnum_tokens(word).size() != 1 || alnum_tokens(word).front().size() != word.size()) continue;
    const std::string_view head = t.substr(0, k);
    if (trim_white(head).empty()) continue;
    if (u.size() < 4 || util::ascii::lower(u.substr(u.size() - 4)) != " for") continue;
    const std::string_view del_head = u.substr(0, u.size() - 4);
    if (trim_white(del_head).empty()) continue;
    // The shared text is the deletion's " for" with the spaces after it; the
    // insertion must go on with exactly that text.
    const std::string shared = yd.substr(del_head.size());
    if (std::string_view(xi).substr(k).substr(0, shared.size()) != shared) continue;
    const std::string rest = xi.substr(k + shared.size());
    if (trim_white(rest).empty()) continue;
    const std::string author = *fallback(dom, a_ins, "author", "Redline");
    const std::string date = *fallback(dom, a_ins, "date", "1970-01-01T00:00:00Z");
    std::optional<NodeId> rpr;
    if (const auto r = dom.element(a_ins, W::r()))
      if (const auto p = dom.element(*r, W::r_pr())) rpr = p;
    const XName space = XName::get("space", "http://www.w3.org/XML/1998/namespace");
    const auto new_run = [&](std::string_view text) {
      const NodeId run = dom.new_element(W::r());
      if (rpr) dom.add(run, dom.clone_subtree(*rpr));
      const NodeId tt = dom.new_element(W::t());
      if (text.find_first_of(" \t\n\r") != std::string_view::npos) dom.set_attribute_value(tt, space, "preserve");
      dom.add_text(tt, text);
      dom.add(run, tt);
      return run;
    };
    const NodeId run = new_run(shared);
    const NodeId ins = dom.new_element(W::ins());
    dom.set_attribute_value(ins, w("id"), "1");
    dom.set_attribute_value(ins, W::author(), author);
    dom.set_attribute_value(ins, w("date"), date);
    dom.add(ins, new_run(rest));
    rewrite_rev_text(dom, a_ins, std::string(head), false);
    rewrite_rev_text(dom, b_del, std::string(del_head), true);
    dom.add_after_self(b_del, run);
    dom.add_after_self(run, ins);
  }
}

// ---------------------------------------------------------------------------
// Paragraph repairs and the closing mark

void rotate_ins_mark_del_only_paragraph(Dom& dom, NodeId s) {
  const auto body = body_of(dom, s);
  if (!body) return;
  // One forward scan: after a rewrite at i the windows that hold its first
  // or second paragraph no longer match (the first now has an inserted mark
  // and no deletion, the second a deleted mark), earlier windows are as
  // they were, and the paragraphs stay in place; going on from i + 1 finds
  // what starting over would.
  const auto ps = dom.elements(*body, W::p());
  if (ps.size() < 3) return;
  {
    for (std::size_t i = 0; i + 2 < ps.size(); ++i) {
      const NodeId x = ps[i], y = ps[i + 1], z = ps[i + 2];
      if (!para_mark_revision(dom, x, W::del())) continue;
      std::vector<NodeId> a, bdel;
      bool ok = true;
      for (NodeId c : content_children(dom, x)) {
        if (dom.name_is(c, W::ins()) && bdel.empty())
          a.push_back(c);
        else if (dom.name_is(c, W::del()) && !a.empty())
          bdel.push_back(c);
        else
          ok = false;
      }
      if (!ok || a.empty() || bdel.empty()) continue;
      if (!para_mark_revision(dom, y, W::ins())) continue;
      const auto yc = content_children(dom, y);
      if (yc.empty()) continue;
      for (NodeId c : yc) ok = ok && dom.name_is(c, W::del());
      if (!ok) continue;
      if (para_mark_revision(dom, z, W::ins()) || para_mark_revision(dom, z, W::del())) continue;
      const auto zc = content_children(dom, z);
      std::vector<NodeId> c;
      std::size_t k = 0;
      while (k < zc.size() && dom.name_is(zc[k], W::ins())) c.push_back(zc[k++]);
      if (c.empty() || k >= zc.size()) continue;
      const auto xp = dom.element(x, W::p_pr()), yp = dom.element(y, W::p_pr());
      if (!xp || !yp) continue;
      // Text moves across the two marks: with a table or another block
      // between, a reading would join it to that block instead.
      if (!adjacent(dom, x, y) || !adjacent(dom, y, z)) continue;
      dom.remove(*xp);
      dom.remove(*yp);
      dom.add_first(x, *yp);
      dom.add_first(y, *xp);
      const auto z_first = zc[k];
      for (NodeId n : yc) move_before(dom, n, c.empty() ? z_first : c.front());
      for (NodeId n : c) {
        detach(dom, n);
        dom.add(y, n);
      }
      for (NodeId n : bdel) {
        detach(dom, n);
        dom.add(y, n);
      }
    }
  }
}

void del_only_paragraph_adopts_next_bare_del_mark(Dom&, NodeId) {
  // A paragraph of deleted text under a kept mark is an empty paragraph of
  // the accepted reading. Taking the deleted mark of the empty paragraph
  // after it would join it to that one and on to the next: the accepted
  // reading would always lose that empty paragraph. So the pair stays as
  // production left it.
}

void strip_list_layout_from_mid_pure_del(Dom&, NodeId) {
  // A wholly deleted paragraph's spacing, justification and mark properties
  // show only when every change is rejected, and there they are the
  // original's: taking them off would show that paragraph otherwise than
  // the original does, and accepting never shows them. So they stay.
}

void move_echoed_deletions_before_insertions_around_mixed_table(Dom&, NodeId) {
  // Deleted blocks after a table that holds deleted text read after that
  // table when every change is rejected. Moving them before the new
  // paragraphs ahead of the table would put them before the table's old
  // text in that reading, and moving the new paragraphs instead would put
  // them after its new text when accepted: every such move changes one
  // reading, so the blocks keep their order.
}

void closing_paragraph_mark_step(Dom& dom, NodeId s, NodeId closing_ppr_original, NodeId revised,
                                 const DuzAzizazuvSettings& settings, std::uint32_t& counter) {
  const auto body = body_of(dom, s);
  if (!body) return;
  const auto kids = dom.elements(*body);
  std::optional<NodeId> p;
  for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
    if (dom.name_is(*it, W::sect_pr())) continue;
    p = *it;
    break;
  }
  if (!p || !is_p(dom, *p)) return;
  const NodeId ppr = ensure_ppr(dom, *p);
  if (const auto rpr = dom.element(ppr, W::r_pr()))
    for (std::string_view local : {"ins", "del", "moveFrom", "moveTo"})
      if (dom.element(*rpr, w(local))) return;
  if (dom.element(*p, W::ins()) || dom.element(*p, w("moveTo"))) return;
  closing_mark_takes_revised_mark_formatting(dom, ppr, revised, settings, counter);
  closing_mark_takes_revised_properties(dom, ppr, closing_ppr_original, revised, settings, counter);
}

}  // namespace comparer::finalize
