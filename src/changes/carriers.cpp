#include "changes/carriers.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "document_comparer/whole_document.h"
#include "namespaces.h"
#include "revision_processor/parts.h"
#include "strict_translation.h"
#include "xmllinq/parse.h"

namespace changes {

namespace {

// The property change record names, sorted.
constexpr std::array<std::string_view, 10> RECORD_NAMES = {
    "cellMerge",     "numberingChange", "pPrChange",    "rPrChange",   "sectPrChange",
    "tblGridChange", "tblPrChange",     "tblPrExChange", "tcPrChange", "trPrChange"};

bool is_record(std::string_view local) {
  return std::binary_search(RECORD_NAMES.begin(), RECORD_NAMES.end(), local);
}

bool in_w(const xmllinq::XName& name) { return name.ns() == namespaces::W::URI; }

bool is_w(const xmllinq::Dom& dom, std::optional<xmllinq::NodeId> n, std::string_view local) {
  return n && namespaces::is_w(dom, *n, local);
}

std::string attr_or_empty(const xmllinq::Dom& dom, xmllinq::NodeId n, const xmllinq::XName& name) {
  auto v = dom.attribute(n, name);
  return v ? std::string(*v) : std::string();
}

std::optional<std::string> attr(const xmllinq::Dom& dom, xmllinq::NodeId n, const xmllinq::XName& name) {
  auto v = dom.attribute(n, name);
  if (!v) return std::nullopt;
  return std::string(*v);
}

struct OpenRange {
  std::string id;
  std::string name;
};

// The names that stand beside a paragraph's content without being content.
constexpr std::array<std::string_view, 11> MARKER_NAMES = {
    "bookmarkEnd",      "bookmarkStart",      "commentRangeEnd", "commentRangeStart",
    "moveFromRangeEnd", "moveFromRangeStart", "moveToRangeEnd",  "moveToRangeStart",
    "permEnd",          "permStart",          "proofErr"};

bool is_marker(std::string_view local) {
  return std::find(MARKER_NAMES.begin(), MARKER_NAMES.end(), local) != MARKER_NAMES.end();
}

bool is_wrapper(std::string_view local) {
  return local == "ins" || local == "del" || local == "moveFrom" || local == "moveTo";
}

// The revision element of p's mark (w:ins, w:del, w:moveFrom or w:moveTo in
// its w:pPr/w:rPr), if any.
std::optional<xmllinq::NodeId> mark_revision(const xmllinq::Dom& dom, xmllinq::NodeId p) {
  const auto ppr = dom.element(p, namespaces::W::p_pr());
  const auto rpr = ppr ? dom.element(*ppr, namespaces::W::r_pr()) : std::nullopt;
  if (!rpr) return std::nullopt;
  for (const xmllinq::NodeId k : dom.elements(*rpr)) {
    const xmllinq::XName& n = dom.name_ref(k);
    if (in_w(n) && is_wrapper(n.local_name())) return k;
  }
  return std::nullopt;
}

// The one revision wrapper (w:ins, w:del, w:moveFrom or w:moveTo) that all
// of p's content stands in, by its first element; nothing when p has no
// content (empty set), or content outside such wrappers or in wrappers of
// two kinds.
std::optional<xmllinq::NodeId> wholly_wrapped(const xmllinq::Dom& dom, xmllinq::NodeId p, bool& empty) {
  std::optional<xmllinq::NodeId> first;
  empty = false;
  for (const xmllinq::NodeId k : dom.elements(p)) {
    const xmllinq::XName& n = dom.name_ref(k);
    if (!in_w(n)) return std::nullopt;
    const std::string_view local = n.local_name();
    if (local == "pPr" || is_marker(local)) continue;
    if (!is_wrapper(local)) return std::nullopt;
    if (first && dom.name_ref(*first).local_name() != local) return std::nullopt;
    if (!first) first = k;
  }
  empty = !first;
  return first;
}

// The element's WordprocessingML name, attributes (revision session ids
// left out) and child elements, written out; what other tools add beside
// them is left out.
void signature_into(const xmllinq::Dom& dom, xmllinq::NodeId el, std::string& out) {
  const xmllinq::XName& n = dom.name_ref(el);
  if (!in_w(n)) return;
  out += '<';
  out += n.local_name();
  std::vector<std::pair<std::string_view, std::string_view>> attrs;
  for (const xmllinq::Attr& a : dom.attrs(el))
    if (in_w(a.name()) && !a.name().local_name().starts_with("rsid")) attrs.emplace_back(a.name().local_name(), a.value());
  std::sort(attrs.begin(), attrs.end());
  for (const auto& [name, value] : attrs) {
    out += ' ';
    out += name;
    out += '=';
    out += value;
  }
  out += '>';
  for (const xmllinq::NodeId k : dom.elements(el)) signature_into(dom, k, out);
  out += "</>";
}

// The children of a w:pPr but its mark properties, section properties and
// change record, as signatures: the paragraph's own properties.
std::string own_properties(const xmllinq::Dom& dom, std::optional<xmllinq::NodeId> ppr) {
  std::string out;
  if (!ppr) return out;
  for (const xmllinq::NodeId k : dom.elements(*ppr)) {
    const xmllinq::XName& n = dom.name_ref(k);
    if (in_w(n) && (n.local_name() == "rPr" || n.local_name() == "sectPr" || n.local_name() == "pPrChange")) continue;
    signature_into(dom, k, out);
  }
  return out;
}

// Each change's carrier by the record element that holds it.
using RecordIndex = std::unordered_map<xmllinq::NodeId, std::size_t>;
RecordIndex carriers_by_record(const std::vector<Carrier>& out) {
  RecordIndex at;
  for (std::size_t i = 0; i < out.size(); ++i)
    if (out[i].change) at.emplace(out[i].element, i);
  return at;
}

// The changes that ride with another at a container's closing paragraph,
// as the carriers' header tells; sets their rides_with.
void closing_riders(const xmllinq::Dom& dom, const RecordIndex& at, std::vector<Carrier>& out) {
  std::vector<xmllinq::NodeId> paragraphs;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (!out[i].change) continue;
    // Paragraphs by their mark's revision.
    const auto rpr = dom.parent(out[i].element);
    const auto ppr = rpr ? dom.parent(*rpr) : std::nullopt;
    const auto p = ppr ? dom.parent(*ppr) : std::nullopt;
    if (p && is_w(dom, ppr, "pPr") && is_w(dom, p, "p")) paragraphs.push_back(*p);
  }
  const auto id_of = [&](std::optional<xmllinq::NodeId> el) -> const std::string* {
    const auto it = el ? at.find(*el) : at.end();
    return it == at.end() ? nullptr : &out[it->second].change->id;
  };
  const auto ride = [&](xmllinq::NodeId el, const std::string& with) {
    if (const auto it = at.find(el); it != at.end() && out[it->second].change->id != with)
      out[it->second].change->rides_with = with;
  };
  for (const xmllinq::NodeId before : paragraphs) {
    const auto p = dom.next_element(before);
    if (!p || !is_w(dom, p, "p")) continue;
    const auto join = closing_join(dom, *p);
    if (!join) continue;
    const std::string* with = id_of(join->content ? *join->content : join->mark);
    if (!with) continue;
    if (join->content && id_of(join->mark)) ride(join->mark, *with);
    for (const xmllinq::NodeId record : join->records) ride(record, *with);
  }
}

// The grid columns a w:trPr skips by its child local (gridBefore,
// gridAfter), as written; "0" where none.
std::string_view skipped_columns(const xmllinq::Dom& dom, std::optional<xmllinq::NodeId> tr_pr, std::string_view local) {
  if (!tr_pr) return "0";
  for (const xmllinq::NodeId c : dom.elements(*tr_pr))
    if (is_w(dom, c, local))
      if (const auto v = dom.attribute(c, namespaces::W::val())) return *v;
  return "0";
}

// A row's property record that changes the grid columns the row skips
// rides with the insertion or deletion of a cell of that row: the cell
// stands for those columns, and one is not taken without the other.
void cell_riders(const xmllinq::Dom& dom, const RecordIndex& at, std::vector<Carrier>& out) {
  for (Carrier& c : out) {
    if (!c.change || c.change->rides_with || !is_w(dom, c.element, "trPrChange")) continue;
    const auto tr_pr = dom.parent(c.element);
    const auto row = tr_pr ? dom.parent(*tr_pr) : std::nullopt;
    if (!row || !is_w(dom, row, "tr")) continue;
    std::optional<xmllinq::NodeId> old;
    for (const xmllinq::NodeId k : dom.elements(c.element))
      if (is_w(dom, k, "trPr")) old = k;
    if (skipped_columns(dom, old, "gridBefore") == skipped_columns(dom, tr_pr, "gridBefore") &&
        skipped_columns(dom, old, "gridAfter") == skipped_columns(dom, tr_pr, "gridAfter"))
      continue;
    for (const xmllinq::NodeId tc : dom.elements(*row)) {
      if (!is_w(dom, tc, "tc")) continue;
      std::optional<xmllinq::NodeId> mark;
      for (const xmllinq::NodeId pr : dom.elements(tc))
        if (is_w(dom, pr, "tcPr"))
          for (const xmllinq::NodeId k : dom.elements(pr))
            if (is_w(dom, k, "cellIns") || is_w(dom, k, "cellDel")) mark = k;
      if (const auto it = mark ? at.find(*mark) : at.end(); it != at.end()) {
        c.change->rides_with = out[it->second].change->id;
        break;
      }
    }
  }
}

// A text box written twice, in an mc:Choice and in its mc:Fallback,
// carries each of its changes twice: the fallback's copy rides with the
// choice's, so that the change is listed once and resolved in both copies.
// The copies pair box by box, and change by change where the two boxes'
// changes agree in number, element name and target.
void fallback_riders(const xmllinq::Dom& dom, xmllinq::NodeId root, const RecordIndex& at,
                     std::vector<Carrier>& out) {
  const xmllinq::XName alternate = namespaces::MC::name("AlternateContent");
  const xmllinq::XName box = namespaces::W::txbx_content();
  if (!dom.has_descendant(root, alternate) || !dom.has_descendant(root, box)) return;
  const auto changes_in = [&](xmllinq::NodeId b) {
    std::vector<std::size_t> found;
    for (const xmllinq::NodeId d : dom.descendants(b))
      if (const auto it = at.find(d); it != at.end()) found.push_back(it->second);
    return found;
  };
  const auto holders = dom.descendants(root, alternate);
  // Inner shapes first: a choice's change that rides already passes on
  // what it rides with.
  for (auto h = holders.rbegin(); h != holders.rend(); ++h) {
    const auto choice = dom.element(*h, namespaces::MC::name("Choice"));
    const auto fallback = dom.element(*h, namespaces::MC::name("Fallback"));
    if (!choice || !fallback) continue;
    const auto shown = dom.descendants(*choice, box);
    const auto copies = dom.descendants(*fallback, box);
    if (shown.size() != copies.size()) continue;
    for (std::size_t k = 0; k < shown.size(); ++k) {
      const auto a = changes_in(shown[k]);
      const auto b = changes_in(copies[k]);
      const auto alike = [&](std::size_t i) {
        return dom.name_ref(out[a[i]].element) == dom.name_ref(out[b[i]].element) &&
               out[a[i]].change->target == out[b[i]].change->target;
      };
      bool paired = a.size() == b.size();
      for (std::size_t i = 0; paired && i < a.size(); ++i) paired = alike(i);
      if (!paired) continue;
      for (std::size_t i = 0; i < a.size(); ++i) {
        const Change& host = *out[a[i]].change;
        out[b[i]].change->rides_with = host.rides_with ? *host.rides_with : host.id;
      }
    }
  }
}

// A table's grid record (w:tblGridChange, which carries no author or
// date) rides with the property record of the same table: the grid and the
// table's properties are one change of its layout, taken or left together.
void grid_riders(const xmllinq::Dom& dom, const RecordIndex& at, std::vector<Carrier>& out) {
  for (Carrier& c : out) {
    if (!c.change || c.change->rides_with || !is_w(dom, c.element, "tblGridChange")) continue;
    const auto grid = dom.parent(c.element);
    const auto table = grid ? dom.parent(*grid) : std::nullopt;
    if (!is_w(dom, grid, "tblGrid") || !is_w(dom, table, "tbl")) continue;
    const auto tbl_pr = dom.element(*table, namespaces::W::name("tblPr"));
    const auto record = tbl_pr ? dom.element(*tbl_pr, namespaces::W::name("tblPrChange")) : std::nullopt;
    if (const auto it = record ? at.find(*record) : at.end(); it != at.end())
      c.change->rides_with = out[it->second].change->id;
  }
}

}  // namespace

std::optional<xmllinq::NodeId> shown_branch(const xmllinq::Dom& dom, xmllinq::NodeId alternate) {
  static const xmllinq::XName choice = namespaces::MC::name("Choice");
  static const xmllinq::XName fallback = namespaces::MC::name("Fallback");
  if (const auto c = dom.element(alternate, choice)) return c;
  return dom.element(alternate, fallback);
}

bool shown_below(const xmllinq::Dom& dom, xmllinq::NodeId node, xmllinq::NodeId root) {
  static const xmllinq::XName alternate = namespaces::MC::name("AlternateContent");
  for (auto at = std::optional<xmllinq::NodeId>(node); at && *at != root;) {
    const auto up = dom.parent(*at);
    if (up && dom.is_element(*up) && dom.name_is(*up, alternate) && shown_branch(dom, *up) != at) return false;
    at = up;
  }
  return true;
}

std::string text_of(const xmllinq::Dom& dom, xmllinq::NodeId node) {
  std::string out;
  // A shape written twice (a drawing and its fallback) reads once.
  static const xmllinq::XName alternate = namespaces::MC::name("AlternateContent");
  const bool twice = dom.has_descendant(node, alternate);
  for (xmllinq::NodeId d : dom.descendants(node)) {
    const xmllinq::XName& name = dom.name_ref(d);
    if (in_w(name) && (name.local_name() == "t" || name.local_name() == "delText") &&
        (!twice || shown_below(dom, d, node)))
      out += dom.value_str(d).view();
  }
  return out;
}

std::optional<ClosingJoin> closing_join(const xmllinq::Dom& dom, xmllinq::NodeId p) {
  // The container's last paragraph, its own mark kept.
  const auto next = dom.next_element(p);
  if (next && !(is_w(dom, next, "sectPr") && !dom.next_element(*next))) return std::nullopt;
  if (mark_revision(dom, p)) return std::nullopt;
  const auto before = dom.previous_element(p);
  if (!before || !is_w(dom, before, "p")) return std::nullopt;
  const auto mark = mark_revision(dom, *before);
  if (!mark) return std::nullopt;
  const std::string_view mark_kind = dom.name_ref(*mark).local_name();
  if (mark_kind != "del" && mark_kind != "ins") return std::nullopt;
  bool empty = false;
  const auto content = wholly_wrapped(dom, p, empty);
  if (!content && !empty) return std::nullopt;
  const std::string_view kind = content ? dom.name_ref(*content).local_name() : mark_kind;
  const bool deleted = kind == "del" || kind == "moveFrom";
  if (mark_kind != (deleted ? "del" : "ins")) return std::nullopt;
  ClosingJoin join{*mark, (kind == "moveFrom" || kind == "moveTo") ? content : std::nullopt, {}};
  // The closing paragraph's properties are those of the joined paragraph
  // on one side: the paragraph before it has them, on the accepted side
  // when its mark is deleted, on the rejected side when inserted.
  const auto ppr = dom.element(p, namespaces::W::p_pr());
  if (!ppr) return join;
  const auto record = dom.element(*ppr, namespaces::W::p_pr_change());
  const auto joined = deleted ? ppr : (record ? dom.element(*record, namespaces::W::p_pr()) : ppr);
  if (own_properties(dom, joined) != own_properties(dom, dom.element(*before, namespaces::W::p_pr()))) return join;
  // A record that changes none of the paragraph's own properties, on a
  // paragraph that ends a section, stands for its section break: a change
  // of its own, which rides with nothing.
  const bool marks_break = record && dom.element(*ppr, namespaces::W::sect_pr()) &&
                           own_properties(dom, dom.element(*record, namespaces::W::p_pr())) == own_properties(dom, ppr);
  if (record && !marks_break) join.records.push_back(*record);
  if (const auto rpr = dom.element(*ppr, namespaces::W::r_pr()))
    if (const auto mark_record = dom.element(*rpr, namespaces::W::r_pr_change())) join.records.push_back(*mark_record);
  return join;
}

std::vector<Carrier> carriers(const xmllinq::Dom& dom, xmllinq::NodeId root, std::string_view story) {
  const xmllinq::XName w_id = namespaces::W::id();
  const xmllinq::XName w_name = namespaces::W::name("name");
  const xmllinq::XName w_author = namespaces::W::author();
  const xmllinq::XName w_date = namespaces::W::date();
  std::vector<Carrier> out;
  std::vector<OpenRange> open_from;
  std::vector<OpenRange> open_to;
  // under_record[i]: node i lies below a property change record.
  std::vector<std::uint8_t> under_record(dom.size(), 0);
  for (xmllinq::NodeId el : dom.descendants(root)) {
    const xmllinq::XName& name = dom.name_ref(el);
    auto parent = dom.parent(el);
    if (parent && *parent != root && parent->index < under_record.size()) {
      const xmllinq::XName& pn = dom.name_ref(*parent);
      if (under_record[parent->index] || (in_w(pn) && is_record(pn.local_name()))) under_record[el.index] = 1;
    }
    if (!in_w(name)) continue;
    const std::string_view local = name.local_name();
    const std::string id = attr_or_empty(dom, el, w_id);
    if (local == "moveFromRangeStart" || local == "moveToRangeStart") {
      auto n = attr(dom, el, w_name);
      std::string range_name = n ? *n : "#" + id;
      (local == "moveFromRangeStart" ? open_from : open_to).push_back({id, range_name});
      out.push_back({Group{std::move(range_name)}, std::nullopt, el});
      continue;
    }
    if (local == "moveFromRangeEnd" || local == "moveToRangeEnd") {
      auto& stack = local == "moveFromRangeEnd" ? open_from : open_to;
      bool found = false;
      for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
        if (it->id == id) {
          std::string range_name = it->name;
          stack.erase(std::next(it).base());
          out.push_back({Group{std::move(range_name)}, std::nullopt, el});
          found = true;
          break;
        }
      }
      if (!found) out.push_back({Group{el}, std::nullopt, el});
      continue;
    }
    if (under_record[el.index]) continue;
    ChangeKind kind;
    const bool record = is_record(local);
    const bool mark = local == "ins" || local == "del" || local == "moveFrom" || local == "moveTo";
    if (local == "ins" || local == "cellIns") {
      kind = ChangeKind::Insertion;
    } else if (local == "del" || local == "cellDel") {
      kind = ChangeKind::Deletion;
    } else if (local == "moveFrom" || local == "moveTo") {
      kind = ChangeKind::Move;
    } else if (record) {
      kind = ChangeKind::Formatting;
    } else {
      continue;
    }
    std::string target = "text";
    if (local.starts_with("cell")) {
      target = "table_cell";
    } else if (record) {
      target = "properties";
    } else if (mark && is_w(dom, parent, "trPr")) {
      target = "table_row";
    } else if (mark && is_w(dom, parent, "rPr") && is_w(dom, dom.parent(*parent), "pPr")) {
      target = "paragraph_mark";
    }
    Change change;
    change.id = std::string(story) + ":rev:" + id;
    change.kind = kind;
    change.author = attr(dom, el, w_author);
    change.date = attr(dom, el, w_date);
    if (kind == ChangeKind::Move) {
      const bool from = local == "moveFrom";
      change.move_side = from ? MoveSide::From : MoveSide::To;
      const auto& stack = from ? open_from : open_to;
      if (!stack.empty()) change.move_name = stack.back().name;
      if (target == "paragraph_mark") {
        auto paras = dom.ancestors(el, namespaces::W::p());
        if (!paras.empty()) {
          auto starts = dom.descendants(paras.front(), namespaces::W::name(from ? "moveFromRangeStart" : "moveToRangeStart"));
          for (auto it = starts.rbegin(); it != starts.rend(); ++it) {
            if (auto n = attr(dom, *it, w_name)) {
              change.move_name = *n;
              break;
            }
          }
        }
      }
    }
    if (target == "paragraph_mark") {
      change.text.clear();
    } else if (target == "table_row") {
      // The row's cells' text, a tab between cells, as a review pane reads
      // a row inserted or deleted whole; a cell in a content control of its
      // own is the row's cell as much as the others.
      const auto row = dom.parent(*parent);
      bool first = true;
      // The elements still to read, the next last.
      std::vector<xmllinq::NodeId> todo;
      const auto read_children = [&](xmllinq::NodeId e) {
        const auto kids = dom.elements(e);
        todo.insert(todo.end(), kids.rbegin(), kids.rend());
      };
      if (row) read_children(*row);
      while (!todo.empty()) {
        const xmllinq::NodeId at = todo.back();
        todo.pop_back();
        if (is_w(dom, at, "sdt")) {
          if (const auto content = dom.element(at, namespaces::W::name("sdtContent"))) read_children(*content);
          continue;
        }
        if (!is_w(dom, at, "tc")) continue;
        if (!first) change.text += '\t';
        first = false;
        change.text += text_of(dom, at);
      }
    } else if (target == "table_cell") {
      // The cell's text, as for a row.
      if (const auto cell = parent ? dom.parent(*parent) : std::nullopt; cell && is_w(dom, cell, "tc"))
        change.text = text_of(dom, *cell);
    } else if (target == "properties") {
      auto gp = parent ? dom.parent(*parent) : std::nullopt;
      if (is_w(dom, gp, "r") || is_w(dom, gp, "p")) change.text = text_of(dom, *gp);
    } else {
      change.text = text_of(dom, el);
    }
    change.target = std::move(target);
    Group group = change.move_name ? Group{*change.move_name} : Group{el};
    out.push_back({std::move(group), std::move(change), el});
  }
  // The nearest enclosing change of every change.
  std::unordered_map<xmllinq::NodeId, std::string> ids;
  for (const Carrier& c : out) {
    if (c.change) ids.emplace(c.element, c.change->id);
  }
  auto first_marked = [&](xmllinq::NodeId holder, std::initializer_list<std::string_view> locals,
                          xmllinq::NodeId self) -> std::optional<std::string> {
    for (xmllinq::NodeId child : dom.elements(holder)) {
      if (child == self) continue;
      const xmllinq::XName& n = dom.name_ref(child);
      if (!in_w(n)) continue;
      for (std::string_view l : locals) {
        if (n.local_name() != l) continue;
        if (auto it = ids.find(child); it != ids.end()) return it->second;
      }
    }
    return std::nullopt;
  };
  for (Carrier& c : out) {
    if (!c.change) continue;
    for (xmllinq::NodeId a : dom.ancestors(c.element)) {
      if (auto it = ids.find(a); it != ids.end()) {
        c.change->inside = it->second;
        break;
      }
      std::optional<std::string> found;
      if (is_w(dom, a, "tr")) {
        if (auto pr = dom.element(a, namespaces::W::tr_pr())) found = first_marked(*pr, {"ins", "del"}, c.element);
      } else if (is_w(dom, a, "tc")) {
        if (auto pr = dom.element(a, namespaces::W::tc_pr())) found = first_marked(*pr, {"cellIns", "cellDel"}, c.element);
      } else if (is_w(dom, a, "pPr")) {
        if (auto pr = dom.element(a, namespaces::W::r_pr())) {
          found = first_marked(*pr, {"ins", "del", "moveFrom", "moveTo"}, c.element);
        }
      }
      if (found) {
        c.change->inside = std::move(found);
        break;
      }
    }
  }
  // The riders only set rides_with: one index of the records serves them all.
  const RecordIndex at = carriers_by_record(out);
  closing_riders(dom, at, out);
  cell_riders(dom, at, out);
  grid_riders(dom, at, out);
  fallback_riders(dom, root, at, out);
  return out;
}

std::expected<opc::PartFs, ChangeError> open(std::string_view docx) {
  const admission::InputLimits limits = admission::InputLimits::comparison();
  if (auto ok = document_comparer::admit_input("input", docx, limits); !ok) {
    return std::unexpected(ChangeError{ChangeError::Kind::InvalidPackage, ok.error().display()});
  }
  // Strict packages are read in their Transitional form, so their changes
  // are found like any other.
  const std::string bytes =
      strict_translation::strict_to_transitional_docx_within(docx, limits.max_part_bytes, limits.max_uncompressed_bytes);
  auto package = opc::PartFs::open(bytes);
  if (!package) return std::unexpected(ChangeError{ChangeError::Kind::InvalidPackage, package.error().display()});
  return std::move(*package);
}

std::string main_part(const opc::PartFs& package) { return revision_processor::main_part_or_default(package); }

std::expected<std::vector<Change>, ChangeError> list_changes(std::string_view docx) {
  auto package = open(docx);
  if (!package) return std::unexpected(package.error());
  const std::string main = main_part(*package);
  std::vector<Change> out;
  for (const auto& entry : revision_processor::revision_bearing_parts(*package)) {
    auto text = package->part_string(entry.name);
    if (!text) continue;
    xmllinq::Dom dom;
    const xmllinq::NodeId doc = xmllinq::parse::parse_xdocument(dom, *text);
    auto root = dom.root(doc);
    // The comparison and the whole-document resolution refuse such a main
    // part (an undefined entity ahead of its root, say); so do the lists.
    if (!root && entry.name == main)
      return std::unexpected(
          ChangeError{ChangeError::Kind::InvalidPackage, "input main document has no root element: " + main});
    if (!root) continue;
    for (Carrier& c : carriers(dom, *root, story_id(main, entry.name))) {
      if (c.change) out.push_back(std::move(*c.change));
    }
  }
  return out;
}

std::vector<std::optional<std::string>> enclosing_rows(const std::vector<Change>& list) {
  std::unordered_map<std::string_view, const Change*> by_id;
  for (const Change& c : list) by_id.emplace(c.id, &c);
  std::vector<std::optional<std::string>> out(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Change& c = list[i];
    if ((c.kind != ChangeKind::Insertion && c.kind != ChangeKind::Deletion) || c.target == "table_row") continue;
    // Up through the enclosing changes (a bounded walk: ids may loop in a
    // hostile part) to the first row or cell change.
    const Change* at = &c;
    for (std::size_t depth = 0; at->inside && depth < list.size(); ++depth) {
      const auto it = by_id.find(*at->inside);
      if (it == by_id.end()) break;
      at = it->second;
      if (at->target != "table_row" && at->target != "table_cell") continue;
      if (at->kind == c.kind) out[i] = at->id;
      break;
    }
  }
  return out;
}

std::vector<Change> rows_as_one(std::vector<Change> list) {
  const auto rows = enclosing_rows(list);
  std::vector<Change> out;
  out.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i)
    if (!rows[i]) out.push_back(std::move(list[i]));
  return out;
}

std::vector<Change> as_listed(std::vector<Change> list) {
  list = rows_as_one(std::move(list));
  std::erase_if(list, [](const Change& c) { return c.rides_with.has_value(); });
  return list;
}

std::expected<std::string, ChangeError> list_changes_json(std::string_view docx) {
  auto list = list_changes(docx);
  if (!list) return std::unexpected(list.error());
  return change_list_json(as_listed(std::move(*list)));
}

}  // namespace changes
