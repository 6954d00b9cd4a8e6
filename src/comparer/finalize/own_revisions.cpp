/*
 * The definitions here leave the tree and the counter they are given unchanged, and the two
 * fingerprint functions return an empty string and a default-made set for whatever they receive.
 */
#include "comparer/finalize/own_revisions.h"

namespace comparer::finalize {

void flatten_tracked_insertions_stamped(xmllinq::Dom&, xmllinq::NodeId) {}

std::string pending_deletion_fingerprint(const xmllinq::Dom&, xmllinq::NodeId) { return {}; }

FingerprintSet pending_deletion_fingerprints(const xmllinq::Dom&, xmllinq::NodeId) { return {}; }

void flatten_tracked_deletions(xmllinq::Dom&, xmllinq::NodeId, bool, const FingerprintSet*) {}

void convert_stamped_preins(xmllinq::Dom&, xmllinq::NodeId, const DuzAzizazuvSettings&,
                            std::uint32_t&) {}

}  // namespace comparer::finalize
