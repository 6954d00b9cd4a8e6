/*
 * Turns status annotations into revision markup in place: runs and childless simple fields go into
 * insert, delete or move wrappers, and changed formatting is recorded in w:rPrChange or
 * w:pPrChange. The rule for a node is applied first; if it leaves a frame, drive walks that
 * element's children by position on an explicit stack and runs the frame's closing step once they
 * are done. One revision counter, owned by the caller, runs through it all, so the order in which
 * rules and closing steps run decides the ids.
 */
#include "comparer/finalize/status_transform.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <utility>

#include "comparer/finalize/rev_el.h"
#include "comparer/tables.h"
#include "namespaces.h"
#include "util/stop.h"
#include "xmllinq/parse.h"

namespace comparer::finalize {

namespace {

using namespaces::MC;
using namespaces::PT;
using namespaces::W;

struct Names {
  XName move_name = PT::name("MoveName");
  XName old_r_pr = PT::name("OldRPr");
  XName old_p_pr = PT::name("OldPPr");
  XName alternate_content = MC::name("AlternateContent");
  XName w_name = W::name("name");
};

// The function-local static is built on the first call, so it does not depend on the order in
// which other files' globals are initialised.
const Names& names() {
  static const Names n;
  return n;
}

// Decides which descendants may give a run its status; a status on any other element is ignored by
// apply_run.
bool is_content_element(const Dom& dom, NodeId e) {
  if (!dom.is_element(e)) return false;
  const XName& name = dom.name_ref(e);
  return name == W::t() || name == W::del_text() || name == names().alternate_content ||
         name == W::pict() || name == W::object() || tables::ALLOWABLE_RUN_CHILDREN().contains(name);
}

// Holds references only, so it must not outlive the call that builds it; ids taken through it
// advance the caller's counter.
struct Ctx {
  Dom& dom;
  const DuzAzizazuvSettings& settings;
  std::uint32_t& id;
};

// The closing step finish runs on a frame's container after all its children are transformed.
enum class Post { None, DelText, FormatRpr };

// An element whose children are still to be transformed in place.
struct Frame {
  NodeId container{};
  // Position in the container's live child list, not in a copy, so it must grow by the number of
  // nodes a rule leaves behind.
  std::size_t next = 0;
  Post post = Post::None;
  // Read only for Post::FormatRpr; without a value the recorded old properties become an empty
  // w:rPr.
  std::optional<std::string> old_rpr;
};

Frame frame_for(NodeId container, Post post = Post::None) {
  Frame f;
  f.container = container;
  f.post = post;
  return f;
}

// range start, wrapper, range end of one move side; the caller puts the
// content into the wrapper.
std::array<NodeId, 3> move_triple(Ctx& c, bool source_side, std::string_view move_name) {
  // Start and end share one id, which pairs them, and the wrapper takes the next: with the counter
  // at 7, both range marks get 7, the wrapper 8, and the counter ends at 9.
  const std::string range_id = std::to_string(c.id);
  ++c.id;
  const NodeId start = c.dom.new_element(source_side ? W::move_from_range_start() : W::move_to_range_start());
  c.dom.set_attribute_value(start, W::id(), range_id);
  c.dom.set_attribute_value(start, names().w_name, move_name);
  c.dom.set_attribute_value(start, W::author(), c.settings.author);
  c.dom.set_attribute_value(start, W::date(), c.settings.date);
  const NodeId wrapper = rev_el(c.dom, source_side ? W::move_from() : W::move_to(), c.settings, c.id);
  const NodeId end = c.dom.new_element(source_side ? W::move_from_range_end() : W::move_to_range_end());
  c.dom.set_attribute_value(end, W::id(), range_id);
  return {start, wrapper, end};
}

// A w:rPr created here goes in front and shifts the parent's other children by one, so it must not
// be called while a frame is still reading that parent by position.
NodeId first_rpr_or_new(Dom& dom, NodeId parent) {
  if (const auto r_pr = dom.element(parent, W::r_pr())) return *r_pr;
  const NodeId r_pr = dom.new_element(W::r_pr());
  dom.add_first(parent, r_pr);
  return r_pr;
}

// What the rule for one node left where the node stood: how many nodes now
// stand there, and the element whose children are still to be transformed.
struct Applied {
  // Stays 1 when the node is left alone or gets a single wrapper; a move makes it 3.
  std::size_t count = 1;
  std::optional<Frame> frame;
};

// Puts wrapper where node stands and node into it.
void wrap(Dom& dom, NodeId node, NodeId wrapper) {
  // The wrapper has to take the place first: once node sits inside it, node no longer marks the
  // position to replace.
  dom.replace_with(node, {wrapper});
  dom.add(wrapper, node);
}

// The field is replaced by newly built runs that need no further transforming, so no frame is
// returned. A field with no status, or with one not named here, stays as it is.
Applied apply_field(Ctx& c, NodeId node) {
  const auto status = c.dom.attribute(node, PT::status());
  const std::string value(status.value_or(""));
  if (value == "Inserted" || value == "Deleted") {
    const bool deleted = value == "Deleted";
    const NodeId w = rev_el(c.dom, deleted ? W::del() : W::ins(), c.settings, c.id);
    for (const NodeId r : complex_field_runs(c.dom, node, deleted)) c.dom.add(w, r);
    c.dom.replace_with(node, {w});
  } else if (value == "MovedSource" || value == "MovedDestination") {
    const std::string name(c.dom.attribute(node, names().move_name).value_or(""));
    // Both sides of a move keep w:instrText; only a deleted field asks for the deleted form.
    const auto runs = complex_field_runs(c.dom, node, false);
    const auto triple = move_triple(c, value == "MovedSource", name);
    for (const NodeId r : runs) c.dom.add(triple[1], r);
    c.dom.replace_with(node, triple);
    return {3, std::nullopt};
  }
  return {};
}

// The run's treatment comes from the statuses of its content elements, not from a status on the
// run itself. Content inside a text box is not consulted; its runs get their own rule when the
// walk reaches them.
Applied apply_run(Ctx& c, NodeId run) {
  Dom& dom = c.dom;
  // Attribute values are views that stay valid while the Dom lives.
  std::vector<std::string_view> statuses;
  // Scratch lists reused from run to run (the transform never enters a run
  // while another is being read here).
  thread_local std::vector<NodeId> below;
  thread_local std::vector<NodeId> stack;
  thread_local std::vector<NodeId> contents;
  below.clear();
  contents.clear();
  append_descendants_trimmed(dom, run, W::txbx_content(), below, stack);
  // Only content elements carrying a status give one; the content list
  // itself is read only for a run that has a status.
  for (const NodeId d : below) {
    if (!dom.is_element(d)) continue;
    const auto s = dom.attribute(d, PT::status());
    if (!s || !is_content_element(dom, d)) continue;
    // Keeps distinct values only: three texts marked Inserted give one entry, while Inserted next
    // to Deleted gives two and stops below.
    if (std::find(statuses.begin(), statuses.end(), *s) == statuses.end()) statuses.push_back(*s);
  }
  if (!statuses.empty())
    for (const NodeId d : below)
      if (is_content_element(dom, d)) contents.push_back(d);
  // No status means no wrapper, but the children are still walked, since a text box below may hold
  // runs that have one.
  if (statuses.empty()) return {1, frame_for(run)};
  // One run can follow only one rule, so any two different statuses end here, Inserted with
  // FormatChanged as well.
  if (statuses.size() > 1) util::stop::fail("Internal error - both deleted and inserted text in the same run");
  const std::string status(statuses.front());
  if (status == "Inserted" || status == "Deleted") {
    const bool deleted = status == "Deleted";
    wrap(dom, run, rev_el(dom, deleted ? W::del() : W::ins(), c.settings, c.id));
    // The frame is for the run, not the wrapper, so the walk goes on inside the run and does not
    // wrap it a second time.
    return {1, frame_for(run, deleted ? Post::DelText : Post::None)};
  }
  if (status == "MovedSource" || status == "MovedDestination") {
    // Used when no content element carries a move name; otherwise the first one in document order
    // wins.
    std::string name = "move1";
    for (const NodeId e : contents) {
      if (const auto m = dom.attribute(e, names().move_name)) {
        name = std::string(*m);
        break;
      }
    }
    const auto triple = move_triple(c, status == "MovedSource", name);
    dom.replace_with(run, triple);
    dom.add(triple[1], run);
    return {3, frame_for(run)};
  }
  if (status == "FormatChanged") {
    std::optional<std::string> old;
    for (const NodeId e : contents) {
      if (const auto o = dom.attribute(e, names().old_r_pr)) {
        old = std::string(*o);
        break;
      }
    }
    // The run keeps its attributes but the annotation ones.
    thread_local std::vector<XName> drop;
    // Names are gathered before any removal, because removing an attribute changes the list being
    // iterated.
    drop.clear();
    for (const xmllinq::Attr& a : dom.attrs(run))
      if (a.name().ns() == PT::URI) drop.push_back(a.name());
    for (const XName& name : drop) dom.set_attribute_value(run, name, std::nullopt);
    // The w:rPrChange is left to finish, so the walk does not enter the old properties, and
    // revisions nested in the run take their ids before it.
    Frame f = frame_for(run, Post::FormatRpr);
    f.old_rpr = std::move(old);
    return {1, std::move(f)};
  }
  // An attribute with an empty value also ends here, since its presence alone counted as a status
  // above.
  util::stop::fail("Internal error - unknown run status: " + status);
}

// Handles the paragraph mark, whose status sits on the w:pPr. The properties' children are not
// walked afterwards.
void apply_mark(Ctx& c, NodeId p_pr) {
  Dom& dom = c.dom;
  const std::string status(dom.attribute(p_pr, PT::status()).value_or(""));
  if (status == "Deleted" || status == "MovedSource" || status == "Inserted" ||
      status == "MovedDestination") {
    // A moved mark is written as a plain deletion or insertion inside the w:rPr, without range
    // marks or a move name.
    const bool deleted = status == "Deleted" || status == "MovedSource";
    const NodeId r_pr = first_rpr_or_new(dom, p_pr);
    dom.add(r_pr, rev_el(dom, deleted ? W::del() : W::ins(), c.settings, c.id));
    return;
  }
  if (status == "FormatChanged") {
    dom.set_attribute_value(p_pr, PT::status(), std::nullopt);
    if (const auto old = dom.attribute(p_pr, names().old_r_pr)) {
      const std::string text(*old);
      dom.set_attribute_value(p_pr, names().old_r_pr, std::nullopt);
      const NodeId r_pr = first_rpr_or_new(dom, p_pr);
      // An existing w:rPrChange is kept and no id is used; the stored old text has been taken off
      // either way.
      if (!dom.element(r_pr, W::r_pr_change())) {
        const NodeId change = rev_el(dom, W::r_pr_change(), c.settings, c.id);
        dom.add(change, parse_rpr(dom, text));
        dom.add(r_pr, change);
      }
    }
    if (const auto old = dom.attribute(p_pr, names().old_p_pr)) {
      const std::string text(*old);
      dom.set_attribute_value(p_pr, names().old_p_pr, std::nullopt);
      // Takes its id after the run properties change: with the counter at 5 and both present,
      // w:rPrChange gets 5 and w:pPrChange 6.
      const NodeId change = rev_el(dom, W::p_pr_change(), c.settings, c.id);
      dom.add(change, parse_ppr(dom, text));
      dom.add(p_pr, change);
    }
    return;
  }
  util::stop::fail("Internal error - unknown pPr status: " + status);
}

// The rule for one node, applied where it stands.
Applied apply(Ctx& c, NodeId node) {
  Dom& dom = c.dom;
  if (!dom.is_element(node)) return {};
  const XName& name = dom.name_ref(node);
  // Only a field without child elements is rewritten here; one with result runs falls through to
  // the last line and is walked like any other container.
  if (name == W::fld_simple() && dom.elements(node).empty()) return apply_field(c, node);
  if (name == W::r()) return apply_run(c, node);
  if (name == W::p_pr() && dom.attribute(node, PT::status())) {
    apply_mark(c, node);
    return {};
  }
  return {1, frame_for(node)};
}

void finish(Ctx& c, const Frame& f) {
  if (f.post == Post::DelText) {
    convert_run_text_to_del_text(c.dom, f.container);
  } else if (f.post == Post::FormatRpr) {
    const NodeId r_pr = first_rpr_or_new(c.dom, f.container);
    const NodeId old = parse_rpr(c.dom, f.old_rpr ? std::optional<std::string_view>(*f.old_rpr) : std::nullopt);
    // The id is taken here, after the children, and the change is added to the current w:rPr,
    // which keeps the new formatting beside the old.
    const NodeId change = rev_el(c.dom, W::r_pr_change(), c.settings, c.id);
    c.dom.add(change, old);
    c.dom.add(r_pr, change);
  }
}

// Transforms the remaining children of every frame on the stack, depth
// first, with an explicit stack. A frame's children are read by position:
// a rule puts its replacements where the child stood.
void drive(Ctx& c, std::vector<Frame>& stack) {
  while (!stack.empty()) {
    Frame& top = stack.back();
    // The count is read afresh each turn, because rules change the child list as they go.
    if (top.next < c.dom.child_count(top.container)) {
      const NodeId kid = c.dom.children(top.container)[top.next];
      Applied a = apply(c, kid);
      // Skips everything the rule left: a moved run at position 2 becomes three nodes, so reading
      // resumes at 5. This must come before the push, which may reallocate the stack.
      stack.back().next += a.count;
      if (a.frame) stack.push_back(std::move(*a.frame));
      continue;
    }
    // top refers into the stack, so the frame is moved out before pop_back destroys it.
    const Frame done = std::move(top);
    stack.pop_back();
    finish(c, done);
  }
}

// Gives a detached element cleaned of annotations, or an empty one named fallback when there is no
// text or the parsed document has no root.
NodeId parse_stored(Dom& dom, std::optional<std::string_view> text, const XName& fallback) {
  if (text) {
    const NodeId doc = xmllinq::parse::parse_xdocument(dom, *text);
    if (const auto el = dom.root(doc)) return drop_pt_bookkeeping(dom, *el);
  }
  return dom.new_element(fallback);
}

}  // namespace

// Returns the nodes now standing in node's place: one, or three for a move.
std::vector<NodeId> mark_content_transform(Dom& dom, NodeId node, const DuzAzizazuvSettings& settings,
                                           std::uint32_t& revision_id) {
  Ctx c{dom, settings, revision_id};
  // The rules put their replacements where a node stands: a node without a
  // parent is given one for the call.
  const auto parent = dom.parent(node);
  const NodeId holder = parent ? *parent : dom.new_element(W::body());
  if (!parent) dom.add(holder, node);
  const auto kids = dom.children(holder);
  // The position is noted before the rule runs, since node may end up inside a wrapper and no
  // longer be a child of holder.
  const std::size_t at = static_cast<std::size_t>(std::find(kids.begin(), kids.end(), node) - kids.begin());
  Applied a = apply(c, node);
  std::vector<Frame> stack;
  if (a.frame) stack.push_back(std::move(*a.frame));
  drive(c, stack);
  const auto now = dom.children(holder);
  // Later steps work below these nodes, so holder's list still matches: a moved run at index 4
  // gives children 4, 5 and 6.
  std::vector<NodeId> out(now.begin() + static_cast<std::ptrdiff_t>(at),
                          now.begin() + static_cast<std::ptrdiff_t>(at + a.count));
  // A node that came without a parent gives results without one, so the temporary holder does not
  // keep them.
  if (!parent)
    for (const NodeId n : out) dom.remove(n);
  return out;
}

// Works on a copy and leaves run untouched. The frame is pushed directly instead of going through
// apply, so the run's own content status adds no wrapper; only what lies below, such as text box
// runs, is transformed.
NodeId rebuild_run(Dom& dom, NodeId run, const DuzAzizazuvSettings& settings, std::uint32_t& revision_id,
                   bool skip_annotations) {
  Ctx c{dom, settings, revision_id};
  const NodeId r = dom.new_element(W::r());
  copy_attrs(dom, run, r, skip_annotations);
  for (const NodeId kid : dom.children(run)) dom.add(r, dom.clone_subtree(kid));
  std::vector<Frame> stack;
  stack.push_back(frame_for(r));
  drive(c, stack);
  return r;
}

// Renames text and field instructions to their deleted forms below node. Nested insert, delete and
// move wrappers are not entered: their content belongs to its own revision, and finish has already
// converted a nested deleted run.
void convert_run_text_to_del_text(Dom& dom, NodeId node) {
  std::vector<NodeId> stack{node};
  while (!stack.empty()) {
    const NodeId n = stack.back();
    stack.pop_back();
    const auto kids = dom.elements(n);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
      const XName& name = dom.name_ref(*it);
      if (name == W::t()) {
        dom.set_name(*it, W::del_text());
      } else if (name == W::instr_text()) {
        dom.set_name(*it, W::del_instr_text());
      } else if (name != W::ins() && name != W::del() && name != W::move_from() && name != W::move_to()) {
        stack.push_back(*it);
      }
    }
  }
}

std::vector<NodeId> descendants_trimmed(const Dom& dom, NodeId node, const XName& stop) {
  std::vector<NodeId> out;
  std::vector<NodeId> stack;
  append_descendants_trimmed(dom, node, stop, out, stack);
  return out;
}

// Lists descendants in document order, without node itself. An element named stop is listed but
// not entered. The stack is cleared first, while out is only appended to, so the caller clears it
// when reusing it.
void append_descendants_trimmed(const Dom& dom, NodeId node, const XName& stop, std::vector<NodeId>& out,
                                std::vector<NodeId>& stack) {
  stack.clear();
  auto push_kids = [&](NodeId n) {
    const auto kids = dom.children(n);
    // Pushed last to first so the first child is popped first: children a, holding x, and b come
    // out as a, x, b.
    for (std::size_t i = kids.size(); i-- > 0;) stack.push_back(kids[i]);
  };
  push_kids(node);
  while (!stack.empty()) {
    const NodeId n = stack.back();
    stack.pop_back();
    out.push_back(n);
    if (dom.is_element(n) && !dom.name_is(n, stop)) push_kids(n);
  }
}

NodeId parse_rpr(Dom& dom, std::optional<std::string_view> text) { return parse_stored(dom, text, W::r_pr()); }

NodeId parse_ppr(Dom& dom, std::string_view text) { return parse_stored(dom, text, W::p_pr()); }

}  // namespace comparer::finalize
