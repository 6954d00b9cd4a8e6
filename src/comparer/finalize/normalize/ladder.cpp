#include "comparer/finalize/normalize/ladder.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "comparer/finalize/helpers.h"
#include "comparer/finalize/normalize/norm_check.h"
#include "comparer/finalize/rev_el.h"
#include "namespaces.h"
#include "opc/xml_pull.h"
#include "xmllinq/parse.h"
#include "xmllinq/text.h"

namespace comparer::finalize {

namespace {

constexpr std::uint32_t LAST_ID = 0xFFFFFFFFu;

// A revision element from rev_el; the counter stays at the last 32-bit id
// once it has reached it instead of wrapping to 0.
NodeId take_rev(Dom& tree, const XName& name, const DuzAzizazuvSettings& settings, std::uint32_t& next_id) {
  const NodeId el = rev_el(tree, name, settings, next_id);
  if (next_id == 0) next_id = LAST_ID;
  return el;
}

void append_empty_change(Dom& tree, NodeId ppr, const DuzAzizazuvSettings& settings, std::uint32_t& next_id) {
  append_empty_ppr_change(tree, ppr, settings, next_id);
  if (next_id == 0) next_id = LAST_ID;
}

std::string trimmed_text(const Dom& tree, NodeId node) { return std::string(trim_ws(markup_text(tree, node))); }

std::vector<NodeId> children_named_all(const Dom& tree, NodeId node, const XName& name) {
  return tree.elements(node, name);
}

// Byte offset of the chars-th character of text.
std::size_t byte_offset(std::string_view text, std::size_t chars) {
  std::size_t pos = 0;
  while (chars > 0 && pos < text.size()) {
    pos += std::max<std::size_t>(1, xmllinq::text::char_len_at(text, pos));
    --chars;
  }
  return pos;
}

bool ws_at_edge(std::string_view text) { return xml_space_attr(text).has_value(); }

void set_text(Dom& tree, NodeId el, std::string_view text) {
  tree.remove_nodes(el);
  tree.add_text(el, text);
  if (ws_at_edge(text)) tree.set_attribute_value(el, XName::get("space", xmllinq::XML_NS), "preserve");
}

// Whether the parser surely finds a root element in the text: read from
// its start (past a byte-order mark), the prolog holds only blanks,
// comments, the declaration and instructions, which the strict reader
// skips just as the parser does, before a tag. False says nothing.
bool surely_has_root(std::string_view xml) {
  using opc::xml_pull::Event;
  if (xml.starts_with("\xEF\xBB\xBF")) xml.remove_prefix(3);
  opc::xml_pull::Reader reader(xml);
  while (true) {
    const auto event = reader.next();
    if (!event) return false;
    switch (*event) {
      case Event::Start:
      case Event::Empty:
        return true;
      case Event::Comment:
      case Event::Pi:
      case Event::Decl:
        continue;
      case Event::Text:
        if (reader.content().find_first_not_of(" \t\n\r") == std::string_view::npos) continue;
        return false;
      default:
        return false;
    }
  }
}

// Whether a parse of the text can hold an element of the local name: the
// parser reads names from the bytes as written, so one only stands where
// the local name follows "<" or ":" and ends the name, or where a character
// the parser drops (or a byte it replaces) could join one.
bool may_hold_element(std::string_view xml, std::string_view local) {
  if (!xmllinq::text::is_clean(xml, false)) return true;
  for (std::size_t at = xml.find(local, 1); at != std::string_view::npos; at = xml.find(local, at + 1)) {
    if (xml[at - 1] != '<' && xml[at - 1] != ':') continue;
    const std::size_t after = at + local.size();
    if (after >= xml.size()) return true;
    const char c = xml[after];
    const bool name_char = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                           c == ':' || c == '-' || c == '.';
    if (!name_char) return true;
  }
  return false;
}

// An input main part, parsed into the tree as a detached document the first
// time a step reads it.
class InputTree {
 public:
  InputTree(Dom& tree, std::string_view xml) : tree_(tree), xml_(xml) {}
  InputTree(Dom& tree, NodeId root) : tree_(tree), parsed_(true), root_(root) {}
  // A text made on first use, which the caller knows holds a root element.
  InputTree(Dom& tree, const std::function<std::optional<std::string>()>& source) : tree_(tree), source_(&source) {}
  bool has_root() {
    if (!parsed_ && (source_ || surely_has_root(xml_))) return true;
    return parsed_root().has_value();
  }
  // The root element (has_root() answered true).
  NodeId root() { return *parsed_root(); }

 private:
  std::optional<NodeId> parsed_root() {
    if (!parsed_) {
      if (source_) {
        text_ = (*source_)().value_or(std::string());
        xml_ = text_;
      }
      root_ = tree_.root(xmllinq::parse::parse_xdocument(tree_, xml_));
      // Vouched for, it has a root: one it lacks after all is an empty document.
      if (!root_ && source_) root_ = tree_.new_element(W::document());
      parsed_ = true;
    }
    return root_;
  }
  Dom& tree_;
  const std::function<std::optional<std::string>()>* source_ = nullptr;
  std::string text_;
  std::string_view xml_;
  bool parsed_ = false;
  std::optional<NodeId> root_;
};

struct Readings {
  std::vector<std::string> accept;
  std::vector<std::string> reject;
};

Readings readings_of(const Dom& tree, NodeId root) {
  return {paragraph_reading(tree, root, true), paragraph_reading(tree, root, false)};
}

// Runs a step that changes paragraph marks under the guard of the two
// readings: when a reading of the redline equalled its input's before the
// step and no longer does after it, the step is undone. What each input
// reads as once its own changes are accepted is read at the first step: the
// redline's accept-all reading aims at the revised one, its reject-all
// reading at the original one.
class ReadingGuard {
 public:
  ReadingGuard(Dom& tree, NodeId redline_root, InputTree& original, InputTree& revised)
      : tree_(tree), root_(redline_root), original_(original), revised_(revised) {}

  template <typename Apply>
  void run(Apply&& apply) {
    if (!aims_) aims_ = Readings{paragraph_reading(tree_, revised_.root(), true),
                                 paragraph_reading(tree_, original_.root(), true)};
    const Readings before = readings_of(tree_, root_);
    const NodeId saved = tree_.clone_subtree(root_);
    apply();
    const Readings after = readings_of(tree_, root_);
    const bool accept_ok = before.accept != aims_->accept || after.accept == aims_->accept;
    const bool reject_ok = before.reject != aims_->reject || after.reject == aims_->reject;
    if (accept_ok && reject_ok) return;
    tree_.remove_nodes(root_);
    for (const NodeId k : tree_.nodes(saved)) {
      tree_.remove(k);
      tree_.add(root_, k);
    }
  }

 private:
  Dom& tree_;
  NodeId root_;
  InputTree& original_;
  InputTree& revised_;
  std::optional<Readings> aims_;  // accept: the revised reading; reject: the original one
};

// ---- Steps

std::vector<TrailingInsertion> trailing_insertions(const Dom& tree, NodeId revised_root) {
  std::vector<TrailingInsertion> out;
  for (const NodeId p : body_paragraphs(tree, revised_root)) {
    const auto ins = tree.descendants(p, W::ins());
    if (ins.size() != 1) continue;
    const std::string t = markup_text(tree, ins.front());
    const std::string s = markup_text(tree, p);
    if (t.empty() || s.size() <= t.size() || !s.ends_with(t)) continue;
    TrailingInsertion rec;
    rec.text = s;
    if (const auto a = tree.attribute(ins.front(), W::author())) rec.author = std::string(*a);
    if (const auto d = tree.attribute(ins.front(), W::date())) rec.date = std::string(*d);
    rec.prefix_chars = count_chars(std::string_view(s).substr(0, s.size() - t.size()));
    out.push_back(std::move(rec));
  }
  return out;
}

void attribute_trailing_insertions(Dom& tree, NodeId redline_root, const std::vector<TrailingInsertion>& records,
                                   std::uint32_t& next_id) {
  if (records.empty()) return;
  // The first record of each text (lookups only).
  std::unordered_map<std::string, std::size_t> first_record;
  for (std::size_t i = 0; i < records.size(); ++i) first_record.emplace(records[i].text, i);
  for (const NodeId ins : tree.descendants(redline_root, W::ins())) {
    const auto found = first_record.find(markup_text(tree, ins));
    if (found == first_record.end()) continue;
    const TrailingInsertion* rec = &records[found->second];
    std::vector<NodeId> leaves = text_leaves(tree, ins);
    const std::size_t want = rec->prefix_chars;
    std::size_t running = 0;
    std::optional<std::size_t> k;
    std::size_t before_k = 0;
    for (std::size_t i = 0; i < leaves.size(); ++i) {
      before_k = running;
      running += count_chars(tree.value_str(leaves[i]).view());
      if (running >= want) {
        k = i;
        break;
      }
    }
    if (!k) continue;
    std::size_t split = running == want ? *k + 1 : *k;
    const bool cut = running != want;
    if (split >= leaves.size() || (!cut && split == 0)) continue;
    if (cut) {
      const NodeId el = leaves[*k];
      const std::string text = tree.value(el);
      const std::size_t at = byte_offset(text, want - before_k);
      const std::string first = text.substr(0, at);
      const std::string second = text.substr(at);
      const NodeId twin = tree.new_element(tree.name_ref(el));
      copy_attrs(tree, el, twin, false);
      set_text(tree, el, first);
      set_text(tree, twin, second);
      tree.add_after_self(el, twin);
      leaves.insert(leaves.begin() + static_cast<std::ptrdiff_t>(*k) + 1, twin);
      split = *k + 1;
    }
    const std::vector<NodeId> before(leaves.begin(), leaves.begin() + static_cast<std::ptrdiff_t>(split));
    const std::vector<NodeId> after(leaves.begin() + static_cast<std::ptrdiff_t>(split), leaves.end());
    std::vector<NodeId> after_sorted = after;
    std::sort(after_sorted.begin(), after_sorted.end());
    const NodeId n = tree.new_element(W::ins());
    for (const auto& [name, value] : tree.attributes(ins)) tree.set_attribute_value(n, name, value);
    if (rec->author) tree.set_attribute_value(n, W::author(), *rec->author);
    if (rec->date) tree.set_attribute_value(n, W::date(), *rec->date);
    tree.set_attribute_value(n, W::id(), std::to_string(next_id));
    if (next_id < LAST_ID) ++next_id;
    // How many before elements each run holds.
    std::unordered_map<std::uint32_t, std::size_t> before_in_run;
    for (const NodeId b : before) {
      if (const auto r = run_holding(tree, b, ins)) ++before_in_run[r->index];
    }
    std::unordered_set<std::uint32_t> handled;
    for (const NodeId a : after) {
      const auto r = run_holding(tree, a, ins);
      if (!r || !handled.insert(r->index).second) continue;
      const auto held = before_in_run.find(r->index);
      const std::size_t held_before = held == before_in_run.end() ? 0 : held->second;
      if (held_before == 0) {
        tree.remove(*r);
        tree.add(n, *r);
        continue;
      }
      const NodeId copy = tree.clone_subtree(*r);
      for (const NodeId x : tree.elements(*r)) {
        if (std::binary_search(after_sorted.begin(), after_sorted.end(), x)) tree.remove(x);
      }
      const auto copy_leaves = text_leaves(tree, copy);
      for (std::size_t i = 0; i < held_before && i < copy_leaves.size(); ++i) tree.remove(copy_leaves[i]);
      tree.add(n, copy);
    }
    if (tree.child_count(n) == 0) continue;
    if (tree.child_count(ins) == 0) {
      for (const NodeId k2 : tree.nodes(n)) {
        tree.remove(k2);
        tree.add(ins, k2);
      }
      continue;
    }
    tree.add_after_self(ins, n);
  }
}

// The redline's body paragraphs, listed again only when the tree changed
// since the last listing.
class RedlineParagraphs {
 public:
  RedlineParagraphs(const Dom& tree, NodeId root) : tree_(tree), root_(root) {}
  const std::vector<NodeId>& get() {
    if (!listed_ || tree_.version() != version_) {
      list_ = body_paragraphs(tree_, root_);
      version_ = tree_.version();
      listed_ = true;
    }
    return list_;
  }

 private:
  const Dom& tree_;
  NodeId root_;
  std::vector<NodeId> list_;
  std::uint64_t version_ = 0;
  bool listed_ = false;
};

std::set<std::string> original_texts(const Dom& tree, NodeId original_root) {
  std::set<std::string> out;
  for (const NodeId p : body_paragraphs(tree, original_root)) {
    if (!tree.ancestors(p, W::tbl()).empty()) continue;
    std::string t = trimmed_text(tree, p);
    if (!t.empty()) out.insert(std::move(t));
  }
  return out;
}

std::vector<NodeId> whole_deletion_marks(const Dom& tree, RedlineParagraphs& redline, InputTree& original) {
  // Paragraphs without properties holding insertions, deletions and a tab;
  // the original's texts are read only when there are any. The paragraph
  // closing the body, a cell or a text box is left: its mark joins no
  // paragraph after it, and both documents have it.
  std::vector<std::pair<NodeId, std::vector<NodeId>>> candidates;  // (paragraph, its w:del)
  for (const NodeId p : redline.get()) {
    if (tree.element(p, W::p_pr())) continue;
    if (const auto parent = tree.parent(p);
        parent && (tree.name_is(*parent, W::body()) || tree.name_is(*parent, W::tc()) ||
                   tree.name_is(*parent, W::name("txbxContent"))) &&
        closing_paragraph_of_story(tree, *parent) == p)
      continue;
    bool has_ins = false;
    std::vector<NodeId> dels;
    for (const NodeId el : tree.descendants(p)) {
      const auto& n = tree.name_ref(el);
      if (n.eq(W::ins())) has_ins = true;
      if (n.eq(W::del())) dels.push_back(el);
    }
    if (!has_ins || dels.empty()) continue;
    if (!tree.has_descendant(p, W::name("tab"))) continue;
    candidates.emplace_back(p, std::move(dels));
  }
  std::vector<NodeId> out;
  if (candidates.empty()) return out;
  const auto texts = original_texts(tree, original.root());
  if (texts.empty()) return out;
  for (const auto& [p, dels] : candidates) {
    const bool hit = std::any_of(dels.begin(), dels.end(),
                                 [&](NodeId del) { return texts.count(trimmed_text(tree, del)) > 0; });
    if (hit) out.push_back(p);
  }
  return out;
}

struct ListSplit {
  NodeId p;
  NodeId ppr;
  NodeId change;
  NodeId spacing;
  NodeId del;
};

std::vector<ListSplit> commented_list_deletions(const Dom& tree, RedlineParagraphs& redline) {
  std::vector<ListSplit> out;
  for (const NodeId p : redline.get()) {
    const auto ins = children_named_all(tree, p, W::ins());
    const auto del = children_named_all(tree, p, W::del());
    if (ins.size() != 1 || del.size() != 1) continue;
    if (!tree.has_descendant(del[0], W::name("commentRangeStart")) &&
        !tree.has_descendant(del[0], W::name("commentReference"))) {
      continue;
    }
    const auto ppr = tree.element(p, W::p_pr());
    if (!ppr || !tree.element(*ppr, W::num_pr()) || tree.element(*ppr, W::r_pr())) continue;
    const auto change = tree.element(*ppr, W::p_pr_change());
    if (!change) continue;
    const auto change_kids = tree.elements(*change);
    if (change_kids.size() != 1 || !tree.name_ref(change_kids[0]).eq(W::p_pr())) continue;
    const auto old_kids = tree.elements(change_kids[0]);
    if (old_kids.size() != 1 || !tree.name_ref(old_kids[0]).eq(W::spacing_el())) continue;
    // The split-off paragraph's mark is tracked as deleted so that it joins
    // the following paragraph when changes are accepted; a paragraph with no
    // paragraph after it in its container is left alone.
    const auto next = tree.next_element(p);
    if (!next || !tree.name_ref(*next).eq(W::p())) continue;
    out.push_back({p, *ppr, *change, old_kids[0], del[0]});
  }
  return out;
}

void split_commented_list_deletion(Dom& tree, const ListSplit& s, const DuzAzizazuvSettings& settings,
                                   std::uint32_t& next_id) {
  tree.add(s.ppr, tree.clone_subtree(s.spacing));
  tree.remove(s.change);
  const NodeId mark = tree.new_element(W::r_pr());
  tree.add(mark, take_rev(tree, W::ins(), settings, next_id));
  tree.add(s.ppr, mark);
  const NodeId q = tree.new_element(W::p());
  const NodeId qpr = tree.new_element(W::p_pr());
  tree.add(qpr, tree.clone_subtree(s.spacing));
  append_empty_change(tree, qpr, settings, next_id);
  const NodeId qmark = tree.new_element(W::r_pr());
  tree.add(qmark, take_rev(tree, W::del(), settings, next_id));
  tree.add_before_self(tree.elements(qpr).back(), qmark);
  tree.add(q, qpr);
  tree.remove(s.del);
  tree.add(q, s.del);
  tree.add_after_self(s.p, q);
}

// The paragraph styles the paragraphs below root name.
std::set<std::string> paragraph_styles_used(const Dom& tree, NodeId root) {
  std::set<std::string> out;
  for (const NodeId p : body_paragraphs(tree, root))
    if (const auto ppr = tree.element(p, W::p_pr()))
      if (const auto style = tree.element(*ppr, W::p_style()))
        if (const auto v = tree.attribute(*style, W::val())) out.insert(std::string(*v));
  return out;
}

void drop_repeated_deletion_style_change(Dom& tree, RedlineParagraphs& redline, InputTree& revised) {
  const std::vector<NodeId> paragraphs = redline.get();
  // Styled paragraphs whose only change is an empty property change and
  // whose content is one deletion: (index, properties, deleted text).
  struct Candidate {
    std::size_t index;
    NodeId ppr;
    std::string text;
    std::string style;  // of a mark that stays when accepted; empty otherwise
  };
  std::vector<Candidate> candidates;
  for (std::size_t i = 0; i < paragraphs.size(); ++i) {
    const NodeId p = paragraphs[i];
    const auto ppr = tree.element(p, W::p_pr());
    if (!ppr) continue;
    const auto kids = tree.elements(*ppr);
    if (kids.size() != 2) continue;
    std::optional<NodeId> change, style;
    for (const NodeId k : kids) {
      if (tree.name_ref(k).eq(W::p_style())) style = k;
      if (tree.name_ref(k).eq(W::p_pr_change())) change = k;
    }
    if (!style || !change) continue;
    const auto change_kids = tree.elements(*change);
    if (change_kids.size() != 1 || !tree.name_ref(change_kids[0]).eq(W::p_pr()) ||
        !tree.elements(change_kids[0]).empty()) {
      continue;
    }
    if (!tree.elements(p, W::ins()).empty()) continue;
    const auto del = tree.elements(p, W::del());
    if (del.size() != 1) continue;
    std::string t = trimmed_text(tree, del[0]);
    if (t.empty()) continue;
    // A mark that stays when accepted shows its style there.
    const std::string shown =
        has_deleted_mark(tree, p) ? std::string() : std::string(tree.attribute(*style, W::val()).value_or(""));
    candidates.push_back({i, *ppr, std::move(t), shown});
  }
  if (candidates.empty()) return;
  // A style the accepted reading shows stays where the modified document
  // gives paragraphs that style.
  std::optional<std::set<std::string>> revised_styles;
  const auto shown_by_revised = [&](const std::string& style) {
    if (style.empty()) return false;
    if (!revised_styles) revised_styles = paragraph_styles_used(tree, revised.root());
    return revised_styles->count(style) > 0;
  };
  // First index of each text among deleted-mark paragraphs without a style.
  std::unordered_map<std::string, std::size_t> first_plain_deleted;
  for (std::size_t i = 0; i < paragraphs.size(); ++i) {
    if (!has_deleted_mark(tree, paragraphs[i])) continue;
    const auto ppr = tree.element(paragraphs[i], W::p_pr());
    if (ppr && tree.element(*ppr, W::p_style())) continue;
    first_plain_deleted.emplace(trimmed_text(tree, paragraphs[i]), i);
  }
  for (const Candidate& c : candidates) {
    const auto it = first_plain_deleted.find(c.text);
    if (it == first_plain_deleted.end() || it->second >= c.index) continue;
    if (shown_by_revised(c.style)) continue;
    tree.remove(c.ppr);
  }
}

std::map<std::string, std::vector<RevisedSpacing>> revised_spacing_map(const Dom& tree, NodeId revised_root) {
  std::map<std::string, std::vector<RevisedSpacing>> out;
  for (const NodeId p : body_paragraphs(tree, revised_root)) {
    const auto sig = spacing_signature(tree, p);
    if (!sig) continue;
    const bool spaced = std::any_of(sig->begin(), sig->end(),
                                    [](const auto& pair) { return pair.first == "after" || pair.first == "before"; });
    if (!spaced) continue;
    std::string t = trimmed_text(tree, p);
    if (t.empty()) continue;
    const auto ppr = tree.element(p, W::p_pr());
    const auto spacing = ppr ? tree.element(*ppr, W::spacing_el()) : std::nullopt;
    if (!spacing) continue;
    out[std::move(t)].push_back({*sig, *spacing});
  }
  return out;
}

void restore_deleted_paragraph_spacing(Dom& tree, RedlineParagraphs& redline, InputTree& revised,
                                       const DuzAzizazuvSettings& settings, std::uint32_t& next_id) {
  const std::vector<NodeId> paragraphs = redline.get();
  // A paragraph with one insertion and deletions may take the spacing of the
  // revised paragraph of its inserted text; the revised spacings are read
  // only when one such paragraph could come before the only bare deletion.
  std::vector<std::pair<std::size_t, NodeId>> replaced;  // (index, its w:ins)
  std::vector<std::size_t> bare;
  for (std::size_t i = 0; i < paragraphs.size(); ++i) {
    const NodeId p = paragraphs[i];
    const auto ins = tree.elements(p, W::ins());
    const auto del = tree.elements(p, W::del());
    if (ins.size() == 1 && !del.empty()) replaced.emplace_back(i, ins[0]);
    if (ins.empty() && del.size() == 1 && !tree.element(p, W::p_pr()) && !trimmed_text(tree, del[0]).empty()) {
      bare.push_back(i);
    }
  }
  if (bare.size() != 1 || replaced.empty() || replaced.front().first > bare[0]) return;
  const auto map = revised_spacing_map(tree, revised.root());
  if (map.empty()) return;
  std::vector<std::pair<std::size_t, NodeId>> candidates;  // (index, revised spacing)
  for (const auto& [i, ins] : replaced) {
    const auto it = map.find(trimmed_text(tree, ins));
    if (it == map.end() || it->second.size() != 1) continue;
    const auto own = spacing_signature(tree, paragraphs[i]);
    if (!own || *own != it->second.front().signature) candidates.emplace_back(i, it->second.front().spacing);
  }
  if (candidates.size() != 1 || bare[0] < candidates[0].first) return;
  const NodeId copy = tree.clone_subtree(candidates[0].second);
  if (tree.attribute(copy, W::name("line")) && !tree.attribute(copy, W::name("lineRule"))) {
    tree.set_attribute_value(copy, W::name("lineRule"), "auto");
  }
  const NodeId ppr = tree.new_element(W::p_pr());
  tree.add(ppr, copy);
  append_empty_change(tree, ppr, settings, next_id);
  tree.add_first(paragraphs[bare[0]], ppr);
}

// The last of body_paragraphs(tree, root), found from the end.
std::optional<NodeId> last_paragraph(const Dom& tree, NodeId root) {
  // Below each element, its descendants come after it: the last children
  // are searched deepest first, then the element itself.
  struct Level {
    NodeId node;
    std::size_t left;  // children not yet searched, from the end
  };
  std::vector<Level> stack{{root, tree.child_count(root)}};
  while (!stack.empty()) {
    Level& top = stack.back();
    if (top.left == 0) {
      const NodeId done = top.node;
      stack.pop_back();
      if (!stack.empty() && tree.name_is(done, W::p())) return done;
      continue;
    }
    const NodeId child = tree.child_at(top.node, --top.left);
    if (tree.node(child).is_element()) stack.push_back({child, tree.child_count(child)});
  }
  return std::nullopt;
}

// The redline's last paragraph, when empty with only the Normal style, takes
// the numbering of the revised document's first numbered paragraph.
void stamp_numbering(Dom& tree, NodeId redline_root, InputTree& revised, const DuzAzizazuvSettings& settings,
                     std::uint32_t& next_id) {
  const auto found = last_paragraph(tree, redline_root);
  if (!found) return;
  const NodeId last = *found;
  if (!trimmed_text(tree, last).empty()) return;
  const auto ppr = tree.element(last, W::p_pr());
  if (!ppr) return;
  const auto kids = tree.elements(*ppr);
  if (kids.size() != 1 || !tree.name_ref(kids[0]).eq(W::p_style())) return;
  const auto style = tree.attribute(kids[0], W::val());
  if (!style || (*style != "Normal" && *style != "style0")) return;
  const auto paragraphs = body_paragraphs(tree, revised.root());
  std::optional<NodeId> num_pr;
  for (const NodeId p : paragraphs) {
    const auto own = tree.element(p, W::p_pr());
    if (own) num_pr = tree.element(*own, W::num_pr());
    if (num_pr) break;
  }
  if (!num_pr || has_no_markup_text(tree, paragraphs.back())) return;
  tree.remove(kids[0]);
  tree.add_first(*ppr, tree.clone_subtree(*num_pr));
  append_empty_change(tree, *ppr, settings, next_id);
}

}  // namespace

void stamp_trailing_numbering(Dom& tree, NodeId redline_root, NodeId revised_root, const DuzAzizazuvSettings& settings,
                              std::uint32_t& next_id) {
  InputTree revised(tree, revised_root);
  stamp_numbering(tree, redline_root, revised, settings, next_id);
}

bool may_name_insertion(std::string_view xml) { return may_hold_element(xml, "ins"); }

void align_remaining_ladder_rungs(Dom& tree, NodeId redline_root, const LadderInputs& inputs) {
  // The inputs are parsed only for the steps that find work in the redline.
  InputTree original = inputs.original_source ? InputTree(tree, inputs.original_source)
                                              : InputTree(tree, inputs.original_xml);
  InputTree revised = inputs.revised_source ? InputTree(tree, inputs.revised_source)
                                            : InputTree(tree, inputs.revised_xml);
  if (!original.has_root() || !revised.has_root()) return;
  const std::uint32_t largest = max_numeric_id(tree, redline_root);
  std::uint32_t next_id = largest == LAST_ID ? LAST_ID : largest + 1;
  const auto& settings = inputs.settings;
  ReadingGuard guard(tree, redline_root, original, revised);

  // Without a w:ins in the revised part there are no trailing insertions.
  if (inputs.revised_source ? inputs.revised_may_name_insertion : may_name_insertion(inputs.revised_xml)) {
    attribute_trailing_insertions(tree, redline_root, trailing_insertions(tree, revised.root()), next_id);
  }

  RedlineParagraphs paragraphs(tree, redline_root);
  if (const auto marks = whole_deletion_marks(tree, paragraphs, original); !marks.empty()) {
    guard.run([&] {
      for (const NodeId p : marks) {
        const NodeId ppr = tree.new_element(W::p_pr());
        const NodeId rpr = tree.new_element(W::r_pr());
        tree.add(rpr, take_rev(tree, W::del(), settings, next_id));
        tree.add(ppr, rpr);
        tree.add_first(p, ppr);
      }
    });
  }

  if (const auto splits = commented_list_deletions(tree, paragraphs); !splits.empty()) {
    guard.run([&] {
      for (const auto& s : splits) split_commented_list_deletion(tree, s, settings, next_id);
    });
  }

  drop_repeated_deletion_style_change(tree, paragraphs, revised);
  restore_deleted_paragraph_spacing(tree, paragraphs, revised, settings, next_id);
  stamp_numbering(tree, redline_root, revised, settings, next_id);
}

}  // namespace comparer::finalize
