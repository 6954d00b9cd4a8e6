#include "changes/carriers.h"

#include <array>
#include <cstdint>
#include <unordered_map>
#include <utility>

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

}  // namespace

std::string text_of(const xmllinq::Dom& dom, xmllinq::NodeId node) {
  std::string out;
  for (xmllinq::NodeId d : dom.descendants(node)) {
    const xmllinq::XName& name = dom.name_ref(d);
    if (in_w(name) && (name.local_name() == "t" || name.local_name() == "delText")) out += dom.value_str(d).view();
  }
  return out;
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
      // a row inserted or deleted whole.
      const auto row = dom.parent(*parent);
      bool first = true;
      if (row)
        for (const xmllinq::NodeId cell : dom.elements(*row, namespaces::W::name("tc"))) {
          if (!first) change.text += '\t';
          first = false;
          change.text += text_of(dom, cell);
        }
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
    // hostile part) to the first row change.
    const Change* at = &c;
    for (std::size_t depth = 0; at->inside && depth < list.size(); ++depth) {
      const auto it = by_id.find(*at->inside);
      if (it == by_id.end()) break;
      at = it->second;
      if (at->target != "table_row") continue;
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

std::expected<std::string, ChangeError> list_changes_json(std::string_view docx) {
  auto list = list_changes(docx);
  if (!list) return std::unexpected(list.error());
  return change_list_json(rows_as_one(std::move(*list)));
}

}  // namespace changes
