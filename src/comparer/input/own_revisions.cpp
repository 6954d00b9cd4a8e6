/*
 * Takes the tracked changes of an input story apart and puts them back together around the
 * comparison. The two flatten functions unwrap w:ins and w:del and leave kind, author and date as
 * attributes on the runs; convert_stamped_preins later runs restore once per kind to turn those
 * attributes into wrappers again. The attributes on the runs are the only link between the two
 * halves. Insertions have to be flattened while the w:del wrappers still stand, because runs
 * inside a deletion are recognised by that ancestor. Fingerprints likewise have to be taken before
 * deletions are flattened.
 */
#include "comparer/input/own_revisions.h"

#include <optional>
#include <string>
#include <vector>

#include "comparer/finalize/rev_el.h"
#include "namespaces.h"

namespace comparer::input {

using namespaces::PT;
using namespaces::W;
using xmllinq::Dom;
using xmllinq::NodeId;
using xmllinq::XName;

namespace {

// One stamp, author and date name for each kind of change. Flattening writes and restore reads
// through this one set, so both sides agree on the spelling.
struct Names {
  XName pre_ins = PT::name("PreIns");
  XName pre_ins_author = PT::name("PreInsAuthor");
  XName pre_ins_date = PT::name("PreInsDate");
  XName pre_delete = PT::name("PreDelete");
  XName pre_del_author = PT::name("PreDelAuthor");
  XName pre_del_date = PT::name("PreDelDate");
};

const Names& names() {
  static const Names n;
  return n;
}

// Returns an owned copy, so the value outlives the attribute, which restore removes right after
// reading it.
std::optional<std::string> attr(const Dom& dom, NodeId e, const XName& name) {
  if (const auto v = dom.attribute(e, name)) return std::string(*v);
  return std::nullopt;
}

// With no value the attribute stays as it is: a run stamped without a date leaves the wrapper's
// present date standing.
void set_if(Dom& dom, NodeId e, const XName& name, const std::optional<std::string>& value) {
  if (value) dom.set_attribute_value(e, name, *value);
}

void rename_below(Dom& dom, NodeId node, const XName& from, const XName& to) {
  for (const NodeId d : dom.descendants(node, from)) dom.set_name(d, to);
}

// The element children of node after child, in order.
std::vector<NodeId> elements_after(const Dom& dom, NodeId parent, NodeId child) {
  std::vector<NodeId> out;
  bool seen = false;
  for (const NodeId c : dom.elements(parent)) {
    // Tested before seen is set, so child itself is left out; a child that is last gives an empty
    // list.
    if (seen) out.push_back(c);
    if (c == child) seen = true;
  }
  return out;
}

// One side of the restoring: stamped runs (marked by stamp) go back into
// wrappers named own (w:del for deletions); other is the opposite wrapper.
void restore(Dom& dom, NodeId root, const DuzAzizazuvSettings& settings, std::uint32_t& revision_id,
             bool deletions) {
  const auto& n = names();
  const XName& stamp = deletions ? n.pre_delete : n.pre_ins;
  const XName& author_attr = deletions ? n.pre_del_author : n.pre_ins_author;
  const XName& date_attr = deletions ? n.pre_del_date : n.pre_ins_date;
  const XName own = deletions ? W::del() : W::ins();
  const XName other = deletions ? W::ins() : W::del();
  // A Dom that never took the stamp has it on no run.
  if (!dom.find_name(stamp)) return;
  // The runs are collected before any change, since the loop below moves them between wrappers.
  std::vector<NodeId> runs;
  for (const NodeId r : dom.descendants(root, W::r()))
    if (dom.attribute(r, stamp)) runs.push_back(r);
  for (const NodeId run : runs) {
    dom.set_attribute_value(run, stamp, std::nullopt);
    const auto author = attr(dom, run, author_attr);
    const auto date = attr(dom, run, date_attr);
    dom.set_attribute_value(run, author_attr, std::nullopt);
    dom.set_attribute_value(run, date_attr, std::nullopt);
    // The parent is looked up afresh for each run, because splitting a wrapper for an earlier run
    // may have moved this one into a new wrapper.
    const auto parent = dom.parent(run);
    if (!parent) continue;
    const NodeId p = *parent;
    const auto kids = dom.elements(p);
    const bool only_child = kids.size() == 1 && kids.front() == run;
    // True means the text elements still have to be renamed below; only a run already in its own
    // kind of wrapper clears it.
    bool renamed_text = true;
    if (dom.name_is(p, own)) {
      // A w:del shared with other children keeps its author and date, so they are not credited to
      // this run's author. A w:ins takes them in either case, so among several stamped runs the
      // last recorded value stands.
      if (!deletions || only_child) {
        set_if(dom, p, W::author(), author);
        set_if(dom, p, W::date(), date);
      }
      renamed_text = false;
    } else if (dom.name_is(p, other) && only_child) {
      dom.set_name(p, own);
      if (!deletions) {
        // A w:del turned into a w:ins gets a fresh id; a w:ins turned into a w:del keeps the one
        // it has.
        dom.set_attribute_value(p, W::id(), std::to_string(revision_id));
        ++revision_id;
      }
      set_if(dom, p, W::author(), author);
      set_if(dom, p, W::date(), date);
    } else if (dom.name_is(p, other)) {
      // The run shares an opposite wrapper, which is split around it. Restoring a deletion R in
      // ins[a, R, b] gives ins[a], del[R], ins[b], the last with the attributes of the first but
      // an id of its own.
      const NodeId wrapper = finalize::rev_el(dom, own, settings, revision_id);
      set_if(dom, wrapper, W::author(), author);
      set_if(dom, wrapper, W::date(), date);
      const bool first = kids.front() == run;
      // Has to be read before the run is detached, as its place among the children marks where the
      // tail begins.
      const auto following = elements_after(dom, p, run);
      dom.remove(run);
      dom.add(wrapper, run);
      dom.add_after_self(p, wrapper);
      if (!following.empty()) {
        const NodeId rest = dom.new_element(other);
        finalize::copy_attrs(dom, p, rest, false);
        dom.set_attribute_value(rest, W::id(), std::to_string(revision_id));
        ++revision_id;
        for (const NodeId f : following) {
          dom.remove(f);
          dom.add(rest, f);
        }
        dom.add_after_self(wrapper, rest);
      }
      // Nothing stood before the run, so the front part is now empty: ins[R, b] ends as del[R],
      // ins[b].
      if (first) dom.remove(p);
    } else {
      const NodeId wrapper = finalize::rev_el(dom, own, settings, revision_id);
      set_if(dom, wrapper, W::author(), author);
      set_if(dom, wrapper, W::date(), date);
      // The wrapper goes in while the run still marks the position; once detached, the run has
      // none.
      dom.add_before_self(run, wrapper);
      dom.remove(run);
      dom.add(wrapper, run);
    }
    if (!renamed_text) continue;
    if (deletions) {
      rename_below(dom, run, W::t(), W::del_text());
      rename_below(dom, run, W::instr_text(), W::del_instr_text());
    } else {
      rename_below(dom, run, W::del_text(), W::t());
      rename_below(dom, run, W::del_instr_text(), W::instr_text());
    }
  }
}

}  // namespace

void flatten_tracked_insertions_stamped(Dom& dom, NodeId original_root) {
  const auto& n = names();
  const auto all = dom.descendants(original_root, W::ins());
  // Reverse document order reaches nested insertions before the ones around them, so a run keeps
  // the innermost author and the check for an existing stamp skips it later.
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    const NodeId ins = *it;
    if (!dom.parent(ins)) continue;
    const auto author = attr(dom, ins, W::author());
    const auto date = attr(dom, ins, W::date());
    std::vector<NodeId> runs;
    for (const NodeId c : dom.elements(ins)) {
      if (dom.name_is(c, W::r())) {
        runs.push_back(c);
      } else {
        for (const NodeId r : dom.descendants(c, W::r())) runs.push_back(r);
      }
    }
    for (const NodeId r : runs) {
      if (dom.attribute(r, n.pre_ins)) continue;
      bool under_del = false;
      // The whole ancestor chain is searched, so a w:del counts whether it lies inside this
      // insertion or around it.
      for (const NodeId a : dom.ancestors(r)) {
        if (a == ins) continue;
        if (dom.name_is(a, W::del())) {
          under_del = true;
          break;
        }
      }
      if (under_del) continue;
      dom.set_attribute_value(r, n.pre_ins, "1");
      set_if(dom, r, n.pre_ins_author, author);
      set_if(dom, r, n.pre_ins_date, date);
    }
    // An insertion without children, such as a paragraph mark's, simply disappears here.
    const auto kids = dom.nodes(ins);
    dom.replace_with(ins, kids);
  }
}

// Reads only the deleted-text names, so "ab" followed by a deleted field code "PAGE" gives
// "abPAGE", while a deletion already renamed to w:t gives nothing.
std::string pending_deletion_fingerprint(const Dom& dom, NodeId del) {
  std::string out;
  for (const NodeId d : dom.descendants(del)) {
    if (dom.name_is(d, W::del_text()) || dom.name_is(d, W::del_instr_text())) out += dom.value_str(d).view();
  }
  return out;
}

FingerprintSet pending_deletion_fingerprints(const Dom& dom, NodeId root) {
  FingerprintSet out;
  for (const NodeId del : dom.descendants(root, W::del())) {
    std::string fp = pending_deletion_fingerprint(dom, del);
    // Deletions without text would otherwise all share the empty fingerprint and match one
    // another.
    if (!fp.empty()) out.insert(std::move(fp));
  }
  return out;
}

void flatten_tracked_deletions(Dom& dom, NodeId root, bool modified_side, const FingerprintSet* fingerprints) {
  const auto& n = names();
  if (!modified_side) {
    for (const NodeId p_pr : dom.descendants(root, W::p_pr())) {
      if (const auto r_pr = dom.element(p_pr, W::r_pr()))
        if (const auto del = dom.element(*r_pr, W::del())) dom.remove(*del);
    }
  }
  for (const NodeId del : dom.descendants(root, W::del())) {
    const auto parent = dom.parent(del);
    // A w:del in run properties marks a paragraph mark as deleted and wraps no runs, so there is
    // nothing to unwrap.
    if (parent && dom.name_is(*parent, W::r_pr())) continue;
    if (modified_side) {
      bool other = false;
      for (const NodeId c : dom.elements(del))
        if (!dom.name_is(c, W::r())) other = true;
      if (other) continue;
    }
    // Taken before the renaming below; afterwards it would be empty and could match no entry of
    // the set.
    const std::string fp = pending_deletion_fingerprint(dom, del);
    rename_below(dom, del, W::del_text(), W::t());
    rename_below(dom, del, W::del_instr_text(), W::instr_text());
    const auto author = attr(dom, del, W::author());
    const auto date = attr(dom, del, W::date());
    std::string value = "rev";
    if (!modified_side) {
      value = "orig";
      // An original deletion of "abc" is stamped "rev" when the set holds "abc" and "orig"
      // otherwise; a null or empty set leaves every one "orig".
      if (fingerprints && !fingerprints->empty() && fingerprints->contains(fp)) value = "rev";
    }
    for (const NodeId r : dom.elements(del, W::r())) {
      dom.set_attribute_value(r, n.pre_delete, value);
      set_if(dom, r, n.pre_del_author, author);
      set_if(dom, r, n.pre_del_date, date);
    }
    if (!parent) continue;
    const auto kids = dom.nodes(del);
    dom.replace_with(del, kids);
  }
}

// Both passes draw on the same counter by reference, so ids given to insertions continue after
// those given to deletions.
void convert_stamped_preins(Dom& dom, NodeId root, const DuzAzizazuvSettings& settings,
                            std::uint32_t& revision_id) {
  restore(dom, root, settings, revision_id, true);
  restore(dom, root, settings, revision_id, false);
}

}  // namespace comparer::input
