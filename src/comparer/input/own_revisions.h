// comparer input, the inputs' own revisions: before matching, the
// original's insertions and both inputs' deletions are unwrapped into plain
// runs stamped with pt:PreIns / pt:PreDelete (and their authors and dates);
// after production the stamped runs of the result are wrapped in w:ins or
// w:del again with the recorded author and date.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>

#include "comparer/settings.h"
#include "xmllinq/dom.h"

namespace comparer::input {

// Non-empty pending-deletion fingerprints of one story.
using FingerprintSet = std::unordered_set<std::string>;

// Unwraps every w:ins below the original story's root (innermost first),
// stamping its runs with pt:PreIns "1", pt:PreInsAuthor and pt:PreInsDate;
// runs that also lie in a w:del are left unstamped.
void flatten_tracked_insertions_stamped(xmllinq::Dom& dom, xmllinq::NodeId original_root);

// The texts of the w:delText and w:delInstrText descendants of a w:del,
// concatenated in document order (empty when it has none).
std::string pending_deletion_fingerprint(const xmllinq::Dom& dom, xmllinq::NodeId del);

// The non-empty fingerprints of every w:del below root.
FingerprintSet pending_deletion_fingerprints(const xmllinq::Dom& dom, xmllinq::NodeId root);

// Unwraps the w:del elements below root, stamping their child runs with
// pt:PreDelete ("rev" on the modified side; on the original side "orig",
// or "rev" when fingerprints holds the deletion's fingerprint),
// pt:PreDelAuthor and pt:PreDelDate; deleted text becomes w:t / w:instrText.
// The original side first drops its deleted paragraph marks; paragraph-mark
// deletions of the modified side, and modified-side deletions holding other
// children than runs, are left alone. fingerprints may be null.
void flatten_tracked_deletions(xmllinq::Dom& dom, xmllinq::NodeId root, bool modified_side,
                               const FingerprintSet* fingerprints);

// Wraps the stamped runs of the result story again: deletions first, then
// insertions, each with its recorded author and date; new wrappers take ids
// from the counter. The stamps are removed.
void convert_stamped_preins(xmllinq::Dom& dom, xmllinq::NodeId root,
                            const DuzAzizazuvSettings& settings, std::uint32_t& revision_id);

}  // namespace comparer::input
