// Package-level resolution: every tracked revision of every part that can
// carry them accepted or rejected in place, then what resolution left
// without an anchor removed, annotation ids renumbered and story parts tidied.
#pragma once

#include <optional>
#include <string>

#include "changes/filter.h"
#include "opc/package.h"
#include "revision_processor/comments.h"
#include "xmllinq/dom.h"

namespace revision_processor {

// Only the changes the filter selects are resolved; main_part is the main
// document part's name as the change ids use it.
struct Selection {
  std::string main_part;
  changes::ChangeFilter filter;
};

// Resolves the package in place (reject false: accept). With a selection the
// carriers of unselected changes are frozen during each part's pass and come
// back tracked. Ids are renumbered only when asked and nothing was frozen.
// Reports no error; a broken internal invariant of the acceptance steps
// throws util::stop::InternalStop, leaving the package half-resolved (the
// caller then writes nothing).
void resolve(opc::PartFs& package, bool reject, const std::optional<Selection>& selection,
             bool renumber_annotation_ids);
// The same with the main part already parsed from the package's bytes by
// the caller (comments::Parsed::load), which it then does not parse again.
void resolve(opc::PartFs& package, bool reject, const std::optional<Selection>& selection,
             bool renumber_annotation_ids, std::optional<comments::Parsed> main_tree);

// Resolution rewrites a part's root element when that element is itself a
// tracked-revision mark, which leaves the part without a root: callers refuse
// such a package first. The first part resolution would rewrite whose root
// element is one, as "{part}: the root element is a revision mark (w:{name})";
// nothing when there is none.
std::optional<std::string> revision_mark_root(const opc::PartFs& package);

// Renames into the frozen-revision namespace the carriers of part_name
// whose group holds no change the filter selects, with the w:delText and
// w:delInstrText of a frozen w:del and the revision marks inside the old
// properties of a frozen property change record; each renamed element is
// marked so that thaw knows it.
void freeze(xmllinq::Dom& dom, xmllinq::NodeId root, std::string_view main_part, std::string_view part_name,
            const changes::ChangeFilter& filter);

// Renames every element in root's subtree (root included) that freeze put
// into the frozen-revision namespace back into the WordprocessingML main
// namespace; true when it renamed one. Elements the input itself held in
// that namespace are left alone.
bool thaw(xmllinq::Dom& dom, xmllinq::NodeId root);

}  // namespace revision_processor
