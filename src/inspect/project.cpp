/*
 * Projects WordprocessingML paragraphs onto plain text with formatting spans, and selects the
 * paragraph nodes of a body or story. paragraphs_of calls project_paragraph for each node; that
 * walks the paragraph's containers and passes each w:r to walk_run, and both write into one shared
 * Projection. During the walk positions are byte offsets into the growing text, and merge_spans
 * converts the format entries to character offsets at the end. The field depth is passed by
 * reference throughout, because a complex field can begin in one run and end in another. Content
 * the text cannot express is recorded in the limitations.
 */
#include "inspect/project.h"

#include <algorithm>
#include <span>
#include <utility>

#include "inspect/json_text.h"
#include "namespaces.h"

namespace inspect {

namespace {

using xmllinq::Dom;
using xmllinq::NodeId;
using xmllinq::XName;
using namespaces::W;

// The name is built on the first call and shared afterwards, so the checks on each element do not
// build it anew.
const XName& w_type() {
  static const XName n = W::name("type");
  return n;
}
const XName& w_fld_char_type() {
  static const XName n = W::name("fldCharType");
  return n;
}
const XName& mc_choice() {
  static const XName n = namespaces::MC::name("Choice");
  return n;
}

// The table must be sorted by local name in byte order. A row out of place can be missed, and its
// element would then be reported as unknown.
template <typename Action, std::size_t N>
std::optional<Action> lookup(const WalkRule<Action> (&table)[N], std::string_view local) {
  const auto* it = std::lower_bound(std::begin(table), std::end(table), local,
                                    [](const WalkRule<Action>& r, std::string_view l) { return r.local < l; });
  if (it != std::end(table) && it->local == local) return it->action;
  return std::nullopt;
}

// Only the local name is recorded, so a foreign element and an unlisted w: element of the same
// name give the same entry.
void add_unknown(Projection& proj, std::string_view local) {
  std::string kind = "unknown:";
  kind += local;
  proj.limitations.insert(std::move(kind));
}

// A value that switches a property off.
bool is_off_value(std::string_view v) { return v == "0" || v == "off" || v == "false"; }

// An absent element means off and one without w:val means on; otherwise any value but "0", "off"
// and "false" means on.
bool toggle_set(const Dom& dom, NodeId rpr, const XName& name) {
  const auto el = dom.element(rpr, name);
  if (!el) return false;
  const auto val = dom.attribute(*el, W::val());
  return !val || !is_off_value(*val);
}

// Adds text that no w:t of the run holds as such, with a segment tying it to its source element.
// Offsets are in bytes: a no-break hyphen added at offset 5 takes three bytes in UTF-8 and gets
// the segment 5 to 8.
void append_synthetic(Projection& proj, std::string_view ch, NodeId node, NodeId run, bool top) {
  const std::size_t start = proj.text.size();
  proj.text += ch;
  proj.segments.push_back(Segment{start, proj.text.size(), SegmentKind::Synthetic, node, run, top});
}

bool has_txbx_descendant(const Dom& dom, NodeId node) {
  // Explicit stack: no recursion per nesting level.
  const XName txbx = W::txbx_content();
  std::vector<NodeId> stack(dom.children(node).rbegin(), dom.children(node).rend());
  while (!stack.empty()) {
    const NodeId cur = stack.back();
    stack.pop_back();
    const auto& nd = dom.node(cur);
    if (!nd.is_element()) continue;
    if (nd.name() == txbx) return true;
    const auto kids = nd.children();
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
  }
  return false;
}

// The run step for one w:r.
// The text a run's alternative content stands for when its choice is a
// symbol of Word's symbol extension (a character given by font and code
// point): the text of its fallback's w:t elements; nothing otherwise.
std::optional<std::string> symbol_fallback_text(const Dom& dom, NodeId alternate) {
  static constexpr std::string_view SYMBOL_EXTENSION_NS = "http://schemas.microsoft.com/office/word/2015/wordml/symex";
  const auto choice = dom.element(alternate, mc_choice());
  const auto fallback = dom.element(alternate, namespaces::MC::name("Fallback"));
  // Both branches are needed: the choice shows that this is a symbol, the fallback supplies the
  // text.
  if (!choice || !fallback) return std::nullopt;
  bool symbol = false;
  for (const NodeId e : dom.descendants(*choice))
    if (dom.name_ref(e).ns() == SYMBOL_EXTENSION_NS && dom.name_ref(e).local() == "symEx") symbol = true;
  if (!symbol) return std::nullopt;
  std::string text;
  for (const NodeId t : dom.descendants(*fallback, W::t())) text += dom.value_str(t).view();
  // An empty fallback counts as no text, which spares the caller a zero-length segment.
  if (text.empty()) return std::nullopt;
  return text;
}

// Appends the contents of one run to the projection and records a single format entry over all of
// it, since a run has one set of properties.
void walk_run(const Dom& dom, NodeId run, bool container_top, std::size_t& field_depth, Projection& proj,
              std::vector<FormatEntry>& formats) {
  const Format format = run_format(dom, run);
  const std::size_t run_start = proj.text.size();
  for (const NodeId child : dom.children(run)) {
    const auto& nd = dom.node(child);
    if (!nd.is_element()) continue;
    // Worked out anew for each child, because a field character earlier in the same run may have
    // changed the depth: with begin, text and end in one run, the text is not top.
    const bool top = container_top && field_depth == 0;
    const XName& name = nd.name();
    if (name.ns() == namespaces::MC::URI && name.local() == "AlternateContent") {
      proj.limitations.insert("alternate_content");
      // The limitation above stays recorded even when the symbol's text could be taken over.
      if (const auto text = symbol_fallback_text(dom, child)) append_synthetic(proj, *text, child, run, top);
      continue;
    }
    if (name.ns() != W::URI) {
      add_unknown(proj, name.local());
      continue;
    }
    const auto action = lookup(RUN_RULES, name.local());
    if (!action) {
      add_unknown(proj, name.local());
      continue;
    }
    switch (*action) {
      case RunAction::Text: {
        const std::size_t start = proj.text.size();
        proj.text += dom.value_str(child).view();
        // An empty text element still gets a segment, with start equal to end.
        proj.segments.push_back(Segment{start, proj.text.size(), SegmentKind::Text, child, run, top});
        break;
      }
      case RunAction::Tab: append_synthetic(proj, "\t", child, run, top); break;
      case RunAction::CarriageReturn: append_synthetic(proj, "\n", child, run, top); break;
      case RunAction::Break: {
        const auto type = dom.attribute(child, w_type());
        if (type && *type == "page") {
          // A page break sets a flag and a column break a limitation, neither adding a character;
          // a break of any other type, or of none, becomes a newline.
          proj.page_break = true;
        } else if (type && *type == "column") {
          proj.limitations.insert("column_break");
        } else {
          append_synthetic(proj, "\n", child, run, top);
        }
        break;
      }
      case RunAction::NoBreakHyphen: append_synthetic(proj, "\u2011", child, run, top); break;
      case RunAction::SoftHyphen: append_synthetic(proj, "\u00AD", child, run, top); break;
      case RunAction::Symbol:
        proj.limitations.insert("sym");
        // The object replacement character holds the symbol's place, so the text around it does
        // not run together.
        append_synthetic(proj, "\uFFFC", child, run, top);
        break;
      case RunAction::Drawing:
        proj.limitations.insert("drawing");
        if (has_txbx_descendant(dom, child)) proj.limitations.insert("text_box_omitted");
        break;
      case RunAction::FieldChar: {
        proj.limitations.insert("field");
        // The position is recorded for each field character, whatever its type, as a byte offset
        // between the text before and after it.
        proj.field_marks.push_back(proj.text.size());
        const auto type = dom.attribute(child, w_fld_char_type());
        if (type && *type == "begin") {
          ++field_depth;
        } else if (type && *type == "end") {
          // An end without a begin leaves the depth at zero. The counter is unsigned, so
          // decrementing it there would wrap round and nothing later in the paragraph would be
          // top.
          if (field_depth > 0) --field_depth;
        }
        break;
      }
      case RunAction::NoteReference:
        proj.limitations.insert("note_reference");
        proj.note_marks.push_back(proj.text.size());
        break;
      case RunAction::Ignore: break;
    }
  }
  // A run that added no text gets no entry, so no zero-length span can arise from it.
  if (proj.text.size() > run_start) formats.push_back(FormatEntry{run_start, proj.text.size(), format});
}

}  // namespace

// Reads only the properties set directly on the run; formatting that comes from a style is not
// resolved.
Format run_format(const Dom& dom, NodeId run) {
  Format f;
  const auto rpr = dom.element(run, W::r_pr());
  if (!rpr) return f;
  static const XName b = W::name("b");
  static const XName i = W::name("i");
  static const XName u = W::name("u");
  static const XName highlight = W::name("highlight");
  f.bold = toggle_set(dom, *rpr, b);
  f.italic = toggle_set(dom, *rpr, i);
  if (const auto u_el = dom.element(*rpr, u)) {
    const auto val = dom.attribute(*u_el, W::val());
    // Any underline style counts except "none", and the element without a value counts as
    // underlined.
    f.underline = !val || *val != "none";
  }
  if (const auto h_el = dom.element(*rpr, highlight)) {
    const auto val = dom.attribute(*h_el, W::val());
    if (val && *val != "none") f.highlight = std::string(*val);
  }
  return f;
}

// Walks with an explicit stack of cursors instead of recursion. A nested container is finished
// before its parent's cursor moves on, which keeps the text in document order.
void walk_container(const Dom& dom, NodeId container, bool top_level, std::size_t& field_depth,
                    Projection& proj, std::vector<FormatEntry>& formats) {
  struct Frame {
    std::span<const NodeId> children;
    std::size_t next;
    bool top;
  };
  std::vector<Frame> stack;
  stack.push_back(Frame{dom.children(container), 0, top_level});
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next >= frame.children.size()) {
      stack.pop_back();
      continue;
    }
    // The cursor is advanced and the top flag copied before anything is pushed, because a push may
    // reallocate the stack and leave the frame reference dangling.
    const NodeId child = frame.children[frame.next++];
    const bool top = frame.top;
    const auto& nd = dom.node(child);
    if (!nd.is_element()) continue;
    const XName& name = nd.name();
    // Nested frames are not top, so a run inside a hyperlink or content control is marked apart
    // from one directly in the paragraph.
    auto push = [&](NodeId nested) { stack.push_back(Frame{dom.children(nested), 0, false}); };
    if (name.ns() == namespaces::MC::URI) {
      proj.limitations.insert("alternate_content");
      if (name.local() == "AlternateContent") {
        // Only the Choice branch is entered; walking the Fallback as well would bring in a second
        // rendering of the same content.
        if (const auto choice = dom.element(child, mc_choice())) push(*choice);
      }
      continue;
    }
    if (name.ns() != W::URI) {
      add_unknown(proj, name.local());
      continue;
    }
    auto action = lookup(CONTAINER_RULES, name.local());
    // Range markers are consulted only for names the rule table lacks, so a row in the table wins.
    if (!action && util::range_markers::is_marker(name.local(), IGNORED_MARKERS)) action = ContainerAction::Ignore;
    if (!action) {
      add_unknown(proj, name.local());
      continue;
    }
    switch (*action) {
      case ContainerAction::Run: walk_run(dom, child, top, field_depth, proj, formats); break;
      case ContainerAction::Ignore: break;
      // The content of a skipped revision stays out of the text, while that of a walked one is
      // kept; both leave the same limitation.
      case ContainerAction::SkipRevision: proj.limitations.insert("revision"); break;
      case ContainerAction::WalkRevision:
        proj.limitations.insert("revision");
        push(child);
        break;
      case ContainerAction::Hyperlink:
        proj.limitations.insert("hyperlink");
        push(child);
        break;
      case ContainerAction::SimpleField:
        proj.limitations.insert("field");
        push(child);
        break;
      case ContainerAction::WalkPlain: push(child); break;
      case ContainerAction::ContentControl:
        proj.limitations.insert("content_control");
        // Only the content element is entered, so the control's properties are not reported as
        // unknown elements.
        if (const auto content = dom.element(child, W::sdt_content())) push(*content);
        break;
    }
  }
}

// Joins neighbouring entries of equal format, then converts them. Bold at 0 to 3 and 3 to 5
// followed by plain at 5 to 6 becomes bold 0 to 5 and plain 5 to 6.
std::vector<Span> merge_spans(std::string_view text, const std::vector<FormatEntry>& formats) {
  std::vector<FormatEntry> merged;
  for (const FormatEntry& e : formats) {
    // Entries must touch as well as match, so a gap between them keeps two spans.
    if (!merged.empty() && merged.back().end == e.start && merged.back().format == e.format) {
      merged.back().end = e.end;
    } else {
      merged.push_back(e);
    }
  }
  std::vector<Span> spans;
  spans.reserve(merged.size());
  // Offsets only grow (entries are in text order), so characters are counted
  // once from the last position reached.
  std::size_t byte_pos = 0;
  std::size_t chars = 0;
  // For the text "aéb" the byte offsets 1, 3 and 4 give 1, 2 and 3 characters, because é takes two
  // bytes.
  auto chars_at = [&](std::size_t byte) {
    // Clamping keeps byte_pos within the text, since substr throws for a start past the end.
    byte = std::min(byte, text.size());
    // A step backwards restarts the count from the beginning, so the result stays right for
    // entries out of order, at the cost of a recount.
    if (byte < byte_pos) {
      byte_pos = 0;
      chars = 0;
    }
    chars += char_count_before(text.substr(byte_pos), byte - byte_pos);
    byte_pos = byte;
    return chars;
  };
  for (const FormatEntry& e : merged) {
    Span s;
    s.start = chars_at(e.start);
    s.end = chars_at(e.end);
    s.bold = e.format.bold;
    s.italic = e.format.italic;
    s.underline = e.format.underline;
    s.highlight = e.format.highlight;
    spans.push_back(std::move(s));
  }
  return spans;
}

Projection project_paragraph(const Dom& dom, NodeId p) {
  Projection proj;
  // Each paragraph starts at depth zero, so a field begun in an earlier paragraph has no effect on
  // the top flags here.
  std::size_t field_depth = 0;
  std::vector<FormatEntry> formats;
  walk_container(dom, p, true, field_depth, proj, formats);
  // Runs after the walk because the character counts are taken from the finished text.
  proj.spans = merge_spans(proj.text, formats);
  return proj;
}

std::vector<NodeId> body_paragraph_nodes(const Dom& dom, NodeId root) {
  std::vector<NodeId> out;
  const XName p = W::p();
  const XName txbx = W::txbx_content();
  // A root inside a text box holds only text-box paragraphs.
  if (!dom.ancestors(root, txbx).empty()) return out;
  // The ancestor test looks above the root, so the root itself is checked separately.
  if (dom.is_element(root) && dom.name_ref(root) == txbx) return out;
  std::vector<NodeId> stack;
  const auto top = dom.children(root);
  // Children are pushed last to first so that the first is popped first, which gives the
  // paragraphs in document order.
  for (auto it = top.rbegin(); it != top.rend(); ++it) stack.push_back(*it);
  while (!stack.empty()) {
    const NodeId cur = stack.back();
    stack.pop_back();
    const auto& nd = dom.node(cur);
    if (!nd.is_element()) continue;
    const XName& name = nd.name();
    if (name == txbx) continue;  // nothing below a text box is selected
    if (name == p) out.push_back(cur);
    const auto kids = nd.children();
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
  }
  return out;
}

// Drops the paragraphs of separator and continuation notes, which hold layout material and not
// note text. Header and footer paragraphs have no note ancestor and pass through.
std::vector<NodeId> story_paragraph_nodes(const Dom& dom, NodeId root) {
  std::vector<NodeId> all = body_paragraph_nodes(dom, root);
  const XName footnote = W::footnote();
  const XName endnote = W::endnote();
  std::vector<NodeId> out;
  out.reserve(all.size());
  for (const NodeId para : all) {
    bool skip = false;
    for (const NodeId anc : dom.ancestors(para)) {
      const XName& name = dom.name_ref(anc);
      if (name == footnote || name == endnote) {
        const auto type = dom.attribute(anc, w_type());
        if (type && (*type == "separator" || *type == "continuationSeparator" ||
                     *type == "continuationNotice")) {
          skip = true;
          break;
        }
      }
    }
    if (!skip) out.push_back(para);
  }
  return out;
}

std::vector<Paragraph> paragraphs_of(const Dom& dom, std::vector<NodeId> nodes, std::string_view story_id) {
  std::vector<Paragraph> out;
  out.reserve(nodes.size());
  const XName tc = W::tc();
  for (std::size_t index = 0; index < nodes.size(); ++index) {
    const NodeId node = nodes[index];
    Projection proj = project_paragraph(dom, node);
    Paragraph para;
    // The index is the position in the given list, so filtered-out paragraphs use up no number;
    // the first one of the body gets the id "body:p:0".
    para.index = index;
    if (const auto ppr = dom.element(node, W::p_pr())) {
      if (const auto ps = dom.element(*ppr, W::p_style())) {
        if (const auto val = dom.attribute(*ps, W::val())) para.style = std::string(*val);
      }
      // Only numbering set directly on the paragraph counts here; numbering inherited from its
      // style does not.
      para.numbered = dom.element(*ppr, W::num_pr()).has_value();
    }
    para.id = std::string(story_id) + ":p:" + std::to_string(index);
    // A cell at any distance above counts, so a paragraph in a content control inside a cell is in
    // a table too.
    para.in_table = !dom.ancestors(node, tc).empty();
    // The text, spans, page break flag and limitations carry over; segments and marks stay behind
    // with the projection.
    para.text = std::move(proj.text);
    para.page_break = proj.page_break;
    para.runs = std::move(proj.spans);
    para.limitations.assign(proj.limitations.begin(), proj.limitations.end());
    out.push_back(std::move(para));
  }
  return out;
}

}  // namespace inspect
