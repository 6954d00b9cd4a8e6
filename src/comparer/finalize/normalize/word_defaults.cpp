/*
 * Removes from a document body the markup that states nothing beyond what Word assumes anyway.
 * Both strip functions work below the root's w:body, return at once without one, and judge before
 * they remove: one paragraph by paragraph, the other after its whole walk, so a test does not read
 * a half-changed tree. The ids that exempt certain tables from losing their justification travel
 * as text under the pt:AlignedApart name, are sorted when read back, and are then searched by
 * halves.
 */
#include "comparer/finalize/normalize/word_defaults.h"

#include <algorithm>

#include <vector>

#include "comparer/finalize/rev_el.h"
#include "namespaces.h"

namespace comparer::finalize {

namespace {

// An element without w:val is not off: for an on/off property the bare element means on, so it has
// to stay.
bool is_off(const Dom& tree, NodeId el) {
  const auto v = tree.attribute(el, W::val());
  return v && (*v == "0" || *v == "off" || *v == "false");
}

// Climbs from node towards the root, and node itself counts as inside when it is the container.
bool is_inside(const Dom& tree, NodeId node, NodeId container) {
  for (std::optional<NodeId> cur = node; cur; cur = tree.parent(*cur)) {
    if (*cur == container) return true;
  }
  return false;
}

}  // namespace

// One walk finds both kinds. Marks below ppr are passed over because a w:ins or w:del there
// records the paragraph mark, not the content; with no ppr given, nothing is excluded.
ContentRevisionMarks content_revision_marks(const Dom& tree, NodeId paragraph, std::optional<NodeId> ppr) {
  ContentRevisionMarks marks;
  const auto ins = W::ins();
  const auto del = W::del();
  for (const NodeId el : tree.descendants(paragraph)) {
    const auto& n = tree.name_ref(el);
    const bool is_ins = n.eq(ins);
    const bool is_del = n.eq(del);
    if (!is_ins && !is_del) continue;
    if (ppr && is_inside(tree, el, *ppr)) continue;
    if (is_ins) marks.inserted = true;
    if (is_del) marks.deleted = true;
  }
  return marks;
}

// An element without attributes passes too, while a further attribute such as a start number makes
// it record something and keeps it.
bool pg_num_type_is_implicit_decimal(const Dom& tree, NodeId element) {
  for (const auto& attr : tree.attrs(element)) {
    if (attr.name().local() != "fmt" || attr.value() != "decimal") return false;
  }
  return true;
}

void strip_propertyless_ppr(Dom& tree, NodeId root) {
  const auto body = tree.element(root, W::body());
  if (!body) return;
  const auto p_pr = W::p_pr();
  const auto r_pr = W::r_pr();
  const auto change = W::p_pr_change();
  for (const NodeId p : tree.descendants(*body, W::p())) {
    const auto props = tree.element(p, p_pr);
    if (!props) continue;
    // A single real property, or a change that records one, keeps the whole w:pPr as it is; the
    // empty changes wait in candidates until that is known.
    bool has_properties = false;
    std::vector<NodeId> candidates;
    for (const NodeId child : tree.elements(*props)) {
      const auto& n = tree.name_ref(child);
      if (n.eq(r_pr)) continue;
      if (n.eq(change)) {
        const auto inner = tree.element(child, p_pr);
        bool records = false;
        if (inner) {
          for (const NodeId k : tree.elements(*inner)) {
            if (!tree.name_ref(k).eq(r_pr)) records = true;
          }
        }
        if (records) {
          has_properties = true;
        } else {
          candidates.push_back(child);
        }
        continue;
      }
      has_properties = true;
    }
    if (has_properties) continue;
    for (const NodeId c : candidates) tree.remove(c);
    // A w:pPr whose one child was an empty w:pPrChange is empty by now and goes too; one that
    // still holds w:rPr stays.
    if (tree.elements(*props).empty()) tree.remove(*props);
  }
}

const xmllinq::XName& aligned_apart_name() {
  static const xmllinq::XName name = namespaces::PT::name("AlignedApart");
  return name;
}

// One line per id, each led by '=' (so that the default one's reads too).
std::string aligned_apart_text(std::span<const std::string> ids) {
  std::string out;
  for (const std::string& id : ids) {
    out += '=';
    out += id;
    out += '\n';
  }
  return out;
}

// The '=' is cut off again, so "=\n=A\n" gives "" and "A". Without it the default style's empty id
// would be an empty line, which is skipped here.
std::vector<std::string> aligned_apart_from_text(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    if (!line.empty()) out.emplace_back(line.substr(1));
  }
  // strip_unrecorded_word_defaults looks ids up with binary_search, which needs this order.
  std::sort(out.begin(), out.end());
  return out;
}

void strip_unrecorded_word_defaults(Dom& tree, NodeId root, std::optional<std::string_view> default_line,
                                    std::span<const std::string> aligned_apart) {
  const auto body_opt = tree.element(root, W::body());
  if (!body_opt) return;
  const NodeId body = *body_opt;
  const auto val = W::val();
  // The final w:sectPr is not a block, so the last paragraph is sought before it; if a table comes
  // last, no paragraph matches.
  std::optional<NodeId> last_block;
  const auto blocks = tree.elements(body);
  for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
    if (!tree.name_ref(*it).eq(W::sect_pr())) {
      last_block = *it;
      break;
    }
  }
  const bool spacing_allowed = !default_line || *default_line == "276";
  const XName type = W::name("type");
  const XName cant_split = W::name("cantSplit");
  const XName rtl = W::name("rtl");
  const XName pg_num_type = W::name("pgNumType");
  // One walk serves every test: all removals wait until it is done, and
  // detaching is the same in any order.
  std::vector<NodeId> removal;
  std::vector<NodeId> last_paragraph;
  for (const NodeId el : tree.descendants_any(body, {W::p(), type, cant_split, rtl, pg_num_type, W::tbl_pr()})) {
    const XName& n = tree.name_ref(el);
    if (n.eq(W::p())) {
      const NodeId p = el;
      const auto props = tree.element(p, W::p_pr());
      if (!props) continue;
      const auto rpr = tree.element(*props, W::r_pr());
      // This is the w:del of the paragraph mark, read from w:rPr inside w:pPr, not a deletion in
      // the content.
      const bool mark_deleted = rpr && tree.element(*rpr, W::del()).has_value();
      if (mark_deleted && spacing_allowed) {
        if (const auto s = tree.element(*props, W::spacing_el())) {
          // Spacing before or after the paragraph is information of its own, so one such attribute
          // keeps the element even when its line is 276.
          bool spaced = false;
          for (const auto* a : {"before", "after", "beforeLines", "afterLines", "beforeAutospacing", "afterAutospacing"}) {
            if (tree.attribute(*s, W::name(a))) spaced = true;
          }
          if (tree.attribute(*s, W::name("line")) == std::optional<std::string_view>("276") && !spaced &&
              !content_revision_marks(tree, p, props).inserted) {
            removal.push_back(*s);
          }
        }
      }
      if (last_block && *last_block == p) {
        const auto kids = tree.elements(*props);
        // The w:pPr must hold w:rPr alone, and that w:rPr a lone w:ins, so removing it loses
        // nothing but the inserted mark.
        if (kids.size() == 1 && tree.name_ref(kids[0]).eq(W::r_pr())) {
          const auto marks_kids = tree.elements(kids[0]);
          if (marks_kids.size() == 1 && tree.name_ref(marks_kids[0]).eq(W::ins())) {
            const auto marks = content_revision_marks(tree, p, props);
            if (marks.inserted && marks.deleted) last_paragraph.push_back(*props);
          }
        }
      }
    } else if (n.eq(type)) {
      if (tree.attribute(el, val) == std::optional<std::string_view>("nextPage")) removal.push_back(el);
    } else if (n.eq(cant_split) || n.eq(rtl)) {
      if (is_off(tree, el)) removal.push_back(el);
    } else if (n.eq(pg_num_type)) {
      if (pg_num_type_is_implicit_decimal(tree, el)) removal.push_back(el);
    } else if (n.eq(W::tbl_pr())) {
      const auto jc = tree.element(el, W::jc_el());
      if (!jc) continue;
      const auto v = tree.attribute(*jc, val);
      if (!v || (*v != "left" && *v != "start")) continue;
      if (!aligned_apart.empty()) {
        const auto named = tree.element(el, W::name("tblStyle"));
        // A table without w:tblStyle looks up "", the entry that stands for the default table
        // style.
        const std::string id(named ? tree.attribute(*named, val).value_or("") : std::string_view());
        if (std::binary_search(aligned_apart.begin(), aligned_apart.end(), id)) continue;
      }
      removal.push_back(*jc);
    }
  }
  for (const NodeId n : removal) tree.remove(n);
  for (const NodeId n : last_paragraph) tree.remove(n);
}

}  // namespace comparer::finalize
