// comparer finalize remesh: word-level re-meshing of mixed paragraphs.
//
// Not built yet, and leaving the story as it is: the peel of trailing
// deletions into the following insertion and the short-label fold.
#include "comparer/finalize/remesh.h"

#include "comparer/finalize/predicates.h"
#include "namespaces.h"
#include "xmllinq/text.h"

#include <algorithm>

namespace comparer::finalize {

using namespaces::W;

void peel_trailing_del_from_mix_into_following_pure_ins(Dom&, NodeId) {}
bool fold_short_label_ins_into_del_with_settings(Dom&, NodeId, NodeId, const DuzAzizazuvSettings&) {
  return false;
}

// Keeps the first run, so its run properties carry over, and drops the later runs together with
// the first run's old text elements. Only elements of the name chosen by deleted are removed, so
// whatever else the first run holds stays ahead of the new text. A wrapper without runs gets a
// bare one, and empty text still leaves one empty text element.
void rewrite_rev_text(Dom& dom, NodeId wrapper, std::string_view text, bool deleted) {
  const XName text_name = deleted ? W::del_text() : W::t();
  const auto runs = dom.elements(wrapper, W::r());
  NodeId run;
  if (!runs.empty()) {
    run = runs.front();
    for (NodeId c : dom.elements(run, text_name)) dom.remove(c);
    for (std::size_t i = 1; i < runs.size(); ++i) dom.remove(runs[i]);
  } else {
    run = dom.new_element(W::r());
    dom.add(wrapper, run);
  }
  const NodeId t = dom.new_element(text_name);
  // A space anywhere turns this on, because a reader may otherwise trim white space at the edges
  // of the text element.
  if (text.find(' ') != std::string_view::npos)
    dom.set_attribute_value(t, xmllinq::XName::get("space", "http://www.w3.org/XML/1998/namespace"), "preserve");
  dom.add_text(t, text);
  dom.add(run, t);
}

namespace {

XName xml_space() { return XName::get("space", "http://www.w3.org/XML/1998/namespace"); }

// Deleted text has to sit in w:delText and other text in w:t. The caller decides on preserve,
// since the builders below test differently: some look for a space at an edge, others for a space
// anywhere.
NodeId text_element(Dom& dom, bool deleted, std::string_view text, bool preserve) {
  const NodeId t = dom.new_element(deleted ? W::del_text() : W::t());
  if (preserve) dom.set_attribute_value(t, xml_space(), "preserve");
  dom.add_text(t, text);
  return t;
}

// Adds a clone of rpr, so one detached template can serve many runs. It goes in before the text
// because w:rPr has to come first in a run.
NodeId styled_run(Dom& dom, const std::optional<NodeId>& rpr) {
  const NodeId r = dom.new_element(W::r());
  if (rpr) dom.add(r, dom.clone_subtree(*rpr));
  return r;
}

// A new revision wrapper (w:author, w:date, w:id) holding one run.
void add_revision_text_run(Dom& dom, NodeId parent, const XName& wrapper, std::string_view text, bool deleted,
                           const MeshRunStyle& style, bool with_rpr, std::uint32_t& counter) {
  const NodeId w = dom.new_element(wrapper);
  dom.set_attribute_value(w, W::author(), style.author);
  dom.set_attribute_value(w, W::name("date"), style.date);
  dom.set_attribute_value(w, W::name("id"), std::to_string(counter));
  // The caller's counter moves on, so the next wrapper of the same paragraph gets the next w:id.
  ++counter;
  const NodeId r = styled_run(dom, with_rpr ? style.rpr : std::nullopt);
  const bool preserve = !text.empty() && (text.front() == ' ' || text.back() == ' ');
  dom.add(r, text_element(dom, deleted, text, preserve));
  dom.add(w, r);
  dom.add(parent, w);
}

std::string_view rtrim_white(std::string_view text) {
  // Needs trim_white to return a view into text: the pointer distance is then the length of the
  // leading white space. For "  ab " the core starts at 2 and is 2 long, so the first 4 bytes, "
  // ab", come back.
  const auto core = trim_white(text);
  if (core.empty()) return {};
  return text.substr(0, static_cast<std::size_t>(core.data() - text.data()) + core.size());
}

}  // namespace

namespace {

// Bytes of multi-byte characters fail this test, so split_around_whole_word takes a neighbouring
// accented letter as a word boundary.
bool ascii_alnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The text before and after the first whole-word occurrence of word.
std::optional<std::pair<std::string, std::string>> split_around_whole_word(std::string_view text,
                                                                           std::string_view word) {
  if (text.empty() || word.empty()) return std::nullopt;
  // The search runs on the lowered copies while the offsets cut the original text, so lowering
  // must keep each byte in its place.
  const std::string hay = ascii_lower(text), needle = ascii_lower(word);
  std::size_t from = 0;
  while (true) {
    const auto n = hay.find(needle, from);
    if (n == std::string::npos) return std::nullopt;
    const auto end = n + needle.size();
    const bool left = n == 0 || !ascii_alnum(static_cast<unsigned char>(text[n - 1]));
    const bool right = end >= text.size() || !ascii_alnum(static_cast<unsigned char>(text[end]));
    // For "plan" in "planning plan b" the hit at 0 fails because an n follows it; the search
    // resumes at 1 and the hit at 9 gives "planning " and " b".
    if (left && right) return std::make_pair(std::string(text.substr(0, n)), std::string(text.substr(end)));
    from = n + xmllinq::text::char_len_at(text, n);
  }
}

void push_rev_text(Dom& dom, NodeId p, bool del, std::string_view text, const MeshRunStyle& style,
                   std::uint32_t& counter) {
  // An empty side writes nothing, so no empty wrapper appears and no id is used up.
  if (text.empty()) return;
  const NodeId w = dom.new_element(del ? W::del() : W::ins());
  dom.set_attribute_value(w, W::name("id"), std::to_string(counter));
  ++counter;
  dom.set_attribute_value(w, W::author(), style.author);
  dom.set_attribute_value(w, W::name("date"), style.date);
  const NodeId r = styled_run(dom, del ? style.rpr : std::nullopt);
  dom.add(r, text_element(dom, del, text, text.find(' ') != std::string_view::npos));
  dom.add(w, r);
  dom.add(p, w);
}

void push_eq_text(Dom& dom, NodeId p, std::string_view text, const std::optional<NodeId>& rpr) {
  if (text.empty()) return;
  const NodeId r = styled_run(dom, rpr);
  dom.add(r, text_element(dom, false, text, text.front() == ' ' || text.back() == ' '));
  dom.add(p, r);
}

std::string wrapper_text(const Dom& dom, NodeId wrapper, bool deleted) {
  std::string out;
  for (NodeId t : dom.descendants(wrapper, deleted ? W::del_text() : W::t())) out += dom.value_str(t).view();
  return out;
}

}  // namespace

// Looks in each mixed paragraph for the longest word that occurs once in its single insertion and
// once in its single deletion. That word becomes unchanged text, and what stood before and after
// it on each side becomes up to four smaller revisions between the old leading and trailing runs.
// A paragraph that fails a test is left as it is.
void free_mesh_bookended_ins_del(Dom& dom, NodeId story_root) {
  const auto body = dom.element(story_root, W::body());
  if (!body) return;
  std::vector<NodeId> blocks;
  for (NodeId c : dom.elements(*body))
    if (!dom.name_is(c, W::name("sectPr"))) blocks.push_back(c);
  for (NodeId p : blocks) {
    if (!dom.name_is(p, W::p()) || !para_is_mixed_revision(dom, p)) continue;
    std::vector<NodeId> content, ins, del, equal;
    bool ok = true, significant = false;
    for (NodeId c : dom.elements(p)) {
      if (dom.name_is(c, W::p_pr())) continue;
      content.push_back(c);
      if (dom.name_is(c, W::ins())) {
        ins.push_back(c);
      } else if (dom.name_is(c, W::del())) {
        del.push_back(c);
      } else if (dom.name_is(c, W::r())) {
        equal.push_back(c);
        // Unchanged punctuation or spaces alone do not count as text around the pair; one letter
        // or digit is needed.
        if (!alnum_tokens(w_text(dom, c)).empty()) significant = true;
      } else {
        ok = false;
      }
    }
    if (!ok || !significant || ins.size() != 1 || del.size() != 1) continue;
    // The rebuild writes text runs only, so a child holding anything else would lose it.
    for (NodeId c : content) ok = ok && holds_only_text(dom, c);
    if (!ok) continue;
    const std::string ti = wrapper_text(dom, ins.front(), false), td = wrapper_text(dom, del.front(), true);
    const auto tki = alnum_tokens(ti), tkd = alnum_tokens(td);
    if (tki.size() < 4 || tki.size() > 40 || tkd.size() < 4 || tkd.size() > 40) continue;
    std::vector<std::string> candidates;
    for (const auto& t : tki) {
      if (t.size() < 4 || is_free_mesh_stop_word(t)) continue;
      // A word found once on each side can be paired in just one way; a repeated word could tie
      // the wrong places together.
      if (std::count(tki.begin(), tki.end(), t) != 1 || std::count(tkd.begin(), tkd.end(), t) != 1) continue;
      candidates.push_back(t);
    }
    if (candidates.empty()) continue;
    // The longest word wins, and the stable sort keeps the order of the inserted text among
    // equally long ones.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    const std::string& word = candidates.front();
    const auto si = split_around_whole_word(ti, word), sd = split_around_whole_word(td, word);
    if (!si || !sd) continue;
    if (si->first.empty() && si->second.empty()) continue;
    if (sd->first.empty() && sd->second.empty()) continue;
    MeshRunStyle style;
    if (const auto a = dom.attribute(ins.front(), W::author())) style.author = std::string(*a);
    if (const auto d = dom.attribute(ins.front(), W::name("date"))) style.date = std::string(*d);
    std::optional<NodeId> word_rpr;
    if (!equal.empty())
      if (const auto rpr = dom.element(equal.front(), W::r_pr())) word_rpr = dom.clone_subtree(*rpr);
    // push_rev_text puts these properties on the deleted pieces, while the shared word takes those
    // of the first unchanged run.
    if (const auto r = dom.element(del.front(), W::r()))
      if (const auto rpr = dom.element(*r, W::r_pr())) style.rpr = dom.clone_subtree(*rpr);
    std::vector<NodeId> leading, trailing;
    bool seen_wrapper = false;
    for (NodeId c : content) {
      if (dom.name_is(c, W::ins()) || dom.name_is(c, W::del())) {
        seen_wrapper = true;
        continue;
      }
      (seen_wrapper ? trailing : leading).push_back(dom.clone_subtree(c));
    }
    // The shared word is cut from the insertion by offset, so it keeps the inserted spelling
    // whatever case the token has.
    const std::string spelled = ti.substr(si->first.size(), word.size());
    for (NodeId c : content) dom.remove(c);
    std::uint32_t counter = 1;
    for (NodeId c : leading) dom.add(p, c);
    // With "the new budget was cut" inserted, "an old budget was kept" deleted and budget as the
    // word, the order is inserted "the new ", deleted "an old ", unchanged "budget", inserted "
    // was cut", deleted " was kept", with ids 1 to 4.
    push_rev_text(dom, p, false, si->first, style, counter);
    push_rev_text(dom, p, true, sd->first, style, counter);
    push_eq_text(dom, p, spelled, word_rpr);
    push_rev_text(dom, p, false, si->second, style, counter);
    push_rev_text(dom, p, true, sd->second, style, counter);
    for (NodeId c : trailing) dom.add(p, c);
  }
}

// Walks the pairs with i and j as the first unwritten word of each side. For inserted a b c,
// deleted a x c and pairs (0,0) and (2,2) it writes unchanged "a", inserted " b", deleted " x" and
// unchanged " c".
void rebuild_body_free_mesh_lcs(Dom& dom, NodeId p, std::span<const std::string> inserted,
                                std::span<const std::string> deleted,
                                std::span<const std::pair<std::size_t, std::size_t>> pairs, const MeshRunStyle& style,
                                bool period) {
  std::size_t i = 0, j = 0;
  bool first = true;
  std::uint32_t counter = 1;
  const auto emit = [&](std::string_view kind, std::span<const std::string> words) {
    // The words arrive without their separators, so each piece after the first opens with the
    // space that parts it from the piece before.
    std::string text = first ? "" : " ";
    first = false;
    for (std::size_t k = 0; k < words.size(); ++k) {
      if (k) text += ' ';
      text += words[k];
    }
    if (kind == "eq") {
      const NodeId r = styled_run(dom, style.rpr);
      dom.add(r, text_element(dom, false, text, !text.empty() && (text.front() == ' ' || text.back() == ' ')));
      dom.add(p, r);
      return;
    }
    const bool del = kind == "del";
    const NodeId w = dom.new_element(del ? W::del() : W::ins());
    dom.set_attribute_value(w, W::name("id"), std::to_string(counter));
    ++counter;
    dom.set_attribute_value(w, W::author(), style.author);
    dom.set_attribute_value(w, W::name("date"), style.date);
    const NodeId r = styled_run(dom, style.rpr);
    dom.add(r, text_element(dom, del, text, text.find(' ') != std::string::npos));
    dom.add(w, r);
    dom.add(p, w);
  };
  for (const auto& [a, b] : pairs) {
    // A pair out of range has no word to show, and one that steps back behind i or j would write
    // words a second time.
    if (a >= inserted.size() || b >= deleted.size() || a < i || b < j) continue;
    if (i < a) emit("ins", inserted.subspan(i, a - i));
    if (j < b) emit("del", deleted.subspan(j, b - j));
    emit("eq", deleted.subspan(b, 1));
    i = a + 1;
    j = b + 1;
  }
  // After the last pair the deletion comes first, whereas the gaps between pairs put the insertion
  // first.
  if (j < deleted.size()) emit("del", deleted.subspan(j));
  if (i < inserted.size()) emit("ins", inserted.subspan(i));
  if (period) {
    const NodeId r = styled_run(dom, style.rpr);
    dom.add(r, text_element(dom, false, ".", false));
    dom.add(p, r);
  }
}

void rebuild_title_free_mesh(Dom& dom, NodeId p, std::string_view ins_before, std::string_view del_head,
                             std::string_view token, std::string_view ins_after, const MeshRunStyle& style) {
  std::uint32_t counter = 1;
  // The trailing white space goes because the token's run below brings its own leading space.
  // "Annual " and "Old " around "Report" become inserted "Annual", deleted "Old" and unchanged "
  // Report".
  if (const auto before = rtrim_white(ins_before); !before.empty())
    add_revision_text_run(dom, p, W::ins(), before, false, style, true, counter);
  if (const auto head = rtrim_white(del_head); !head.empty())
    add_revision_text_run(dom, p, W::del(), head, true, style, false, counter);
  const NodeId r = styled_run(dom, style.rpr);
  dom.add(r, text_element(dom, false, " " + std::string(token), true));
  dom.add(p, r);
  if (!ins_after.empty()) add_revision_text_run(dom, p, W::ins(), ins_after, false, style, true, counter);
}

}  // namespace comparer::finalize
