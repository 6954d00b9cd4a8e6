/*
 * Turns the w:sdt elements of a document body into ContentControl records. The list from
 * body_control_nodes settles which controls count and in what order; collect_controls numbers
 * them, indexes the body paragraphs and has control_record build each record. Properties are read
 * from w:sdtPr, while the text and paragraph ids come from the content in one of two ways,
 * depending on whether the control stands inside a paragraph or around paragraphs. The paragraph
 * index must belong to the same tree as the control, since it is looked up by node.
 */
#include "inspect/controls.h"

#include <string_view>

#include "inspect/project.h"
#include "namespaces.h"

namespace inspect {

namespace {

using xmllinq::Dom;
using xmllinq::NodeId;
using xmllinq::XName;
using namespaces::W;

constexpr std::string_view W15_URI = "http://schemas.microsoft.com/office/word/2012/wordml";

// The comparison is exact, so any other spelling, such as "TRUE", counts as off.
bool is_on(std::string_view v) { return v == "1" || v == "on" || v == "true"; }

// A missing element and a missing w:val both give nothing, while an empty w:val gives an empty
// string.
std::optional<std::string> child_val(const Dom& dom, NodeId parent, const XName& name) {
  const auto el = dom.element(parent, name);
  if (!el) return std::nullopt;
  const auto val = dom.attribute(*el, W::val());
  if (!val) return std::nullopt;
  return std::string(*val);
}

// The kind decided by the first deciding child of w:sdtPr.
std::string control_kind(const Dom& dom, NodeId pr) {
  struct KindName {
    std::string_view local;
    std::string_view kind;
  };
  static constexpr KindName DECIDING[] = {
      {"bibliography", "bibliography"}, {"citation", "citation"},   {"comboBox", "combo_box"},
      {"date", "date"},                 {"docPartList", "building_block"},
      {"docPartObj", "building_block"}, {"dropDownList", "drop_down"},
      {"equation", "equation"},         {"group", "group"},         {"picture", "picture"},
      {"richText", "rich_text"},        {"text", "text"},
  };
  // Properties that leave the kind open. A main-namespace name found neither here nor in DECIDING
  // makes the control "unknown" at once, even if a deciding element follows.
  static constexpr std::string_view SKIPPED[] = {
      "alias", "dataBinding", "id", "label", "lock", "placeholder", "rPr", "showingPlcHdr",
      "tabIndex", "tag", "temporary",
  };
  // Document order decides: the children alias, date, text give "date", because the search stops
  // at the first match.
  for (const NodeId child : dom.children(pr)) {
    const auto& nd = dom.node(child);
    if (!nd.is_element()) continue;
    const XName& name = nd.name();
    const std::string_view local = name.local();
    if (name.ns() == W::URI) {
      bool skipped = false;
      for (const auto s : SKIPPED) skipped = skipped || s == local;
      if (skipped) continue;
      for (const auto& d : DECIDING) {
        if (d.local == local) return std::string(d.kind);
      }
      return "unknown";
    }
    // Elements of the two Word extension namespaces that name no kind are passed over, whereas an
    // element of any other foreign namespace ends the search with "unknown".
    if (name.ns() == namespaces::W14::URI) {
      if (local == "checkbox") return "checkbox";
      continue;
    }
    if (name.ns() == W15_URI) {
      if (local == "repeatingSection" || local == "repeatingSectionItem") return "repeating";
      continue;
    }
    return "unknown";
  }
  // Reached when no child decided, as with empty properties; a control without a type element is a
  // rich text control.
  return "rich_text";
}

}  // namespace

std::vector<NodeId> body_control_nodes(const Dom& dom, NodeId node) {
  std::vector<NodeId> out;
  const XName txbx = W::txbx_content();
  for (const NodeId sdt : dom.descendants(node, W::sdt())) {
    // A control at any depth inside a text box is left out, even if the text box itself lies in a
    // listed control. Positions in this list become the ids, so changing the filter renumbers the
    // controls after it.
    if (dom.ancestors(sdt, txbx).empty()) out.push_back(sdt);
  }
  return out;
}

std::vector<ContentControl> collect_controls(const Dom& dom, NodeId node) {
  std::unordered_map<NodeId, std::size_t> para_index;
  const auto paras = body_paragraph_nodes(dom, node);
  para_index.reserve(paras.size());
  for (std::size_t i = 0; i < paras.size(); ++i) para_index.emplace(paras[i], i);
  const auto controls = body_control_nodes(dom, node);
  std::vector<ContentControl> out;
  out.reserve(controls.size());
  for (std::size_t n = 0; n < controls.size(); ++n) out.push_back(control_record(dom, para_index, n, controls[n]));
  return out;
}

ContentControl control_record(const Dom& dom, const std::unordered_map<NodeId, std::size_t>& para_index,
                              std::size_t n, NodeId sdt) {
  ContentControl rec;
  rec.id = "body:sdt:" + std::to_string(n);
  // Stands when the control has no w:sdtPr; the flags, choices and optional fields then keep their
  // defaults too.
  rec.kind = "rich_text";
  const auto pr = dom.element(sdt, W::sdt_pr());
  if (pr) {
    static const XName tag = W::name("tag");
    static const XName alias = W::name("alias");
    static const XName lock = W::name("lock");
    static const XName showing = W::name("showingPlcHdr");
    static const XName drop_down = W::name("dropDownList");
    static const XName combo = W::name("comboBox");
    static const XName list_item = W::name("listItem");
    static const XName value = W::name("value");
    static const XName display = W::name("displayText");
    static const XName checkbox = namespaces::W14::name("checkbox");
    static const XName checked = namespaces::W14::name("checked");
    static const XName w14_val = namespaces::W14::name("val");

    rec.kind = control_kind(dom, *pr);
    // A combo box is looked for only when there is no drop-down list, so choices come from one
    // list.
    auto list = dom.element(*pr, drop_down);
    if (!list) list = dom.element(*pr, combo);
    if (list) {
      for (const NodeId item : dom.elements(*list, list_item)) {
        // The stored value wins over the display text: an item with value "1" and text "One" adds
        // "1". An item with neither adds nothing, so choices can be shorter than the list.
        if (auto v = dom.attribute(item, value)) {
          rec.choices.emplace_back(*v);
        } else if (auto d = dom.attribute(item, display)) {
          rec.choices.emplace_back(*d);
        }
      }
    }
    if (const auto box = dom.element(*pr, checkbox)) {
      // A checkbox without a w14:checked element, or with one that lacks its value, counts as
      // unchecked. Without any checkbox, rec.checked stays empty rather than false.
      bool state = false;
      if (const auto ch = dom.element(*box, checked)) {
        const auto v = dom.attribute(*ch, w14_val);
        state = v && is_on(*v);
      }
      rec.checked = state;
    }
    if (const auto plc = dom.element(*pr, showing)) {
      const auto v = dom.attribute(*plc, W::val());
      // The element alone, without w:val, means on; only a value that is present and not an on
      // value gives false.
      rec.placeholder = !v || is_on(*v);
    }
    if (const auto lk = child_val(dom, *pr, lock)) {
      // The value sdtLocked leaves this false, because it keeps the control from being deleted but
      // not its content from being edited.
      rec.locked = *lk == "contentLocked" || *lk == "sdtContentLocked";
    }
    rec.tag = child_val(dom, *pr, tag);
    rec.alias = child_val(dom, *pr, alias);
  }

  const auto content = dom.element(sdt, W::sdt_content());
  // A paragraph above the control makes it inline; otherwise it is taken to hold whole paragraphs.
  const auto para_anc = dom.ancestors(sdt, W::p());
  if (!para_anc.empty()) {
    // Inline: the visible text of the content, in the one paragraph holding it.
    if (content) {
      Projection proj;
      std::vector<FormatEntry> formats;
      std::size_t depth = 0;
      walk_container(dom, *content, true, depth, proj, formats);
      rec.text = std::move(proj.text);
    }
    // The nearest paragraph is the one looked up. If it is not indexed, the record keeps its text
    // but lists no paragraph id.
    if (const auto it = para_index.find(para_anc.front()); it != para_index.end()) {
      rec.paragraph_ids.push_back("body:p:" + std::to_string(it->second));
    }
  } else if (content) {
    // A flag is used rather than a test for empty text, so that an empty first paragraph still
    // gets its line break: "" and "a" give "\na".
    bool first = true;
    for (const NodeId p : dom.descendants(*content, W::p())) {
      const auto it = para_index.find(p);
      // A paragraph outside the index adds neither id nor text, so the joined texts and
      // paragraph_ids stay in step.
      if (it == para_index.end()) continue;
      rec.paragraph_ids.push_back("body:p:" + std::to_string(it->second));
      if (!first) rec.text.push_back('\n');
      first = false;
      rec.text += project_paragraph(dom, p).text;
    }
  }
  return rec;
}

}  // namespace inspect
