// comparer finalize: the finalize stage's entry points, the readings its
// guard compares and the small readings its passes share.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "comparer/finalize/normalize/spacing.h"
#include "comparer/finalize/reshape/reshape.h"
#include "comparer/settings.h"
#include "comparer/state.h"
#include "xmllinq/dom.h"

namespace comparer::finalize {

// The finalize stage, in the order it runs, on the root the production
// stage built: the produced revisions joined, the closing mark when
// replaced paragraphs are not merged, ids and schema order, the body's
// section properties, note markers, moves simplified when asked, drawing
// ids, then the finishing stage. Gives the story's new root.
xmllinq::NodeId finish_story(xmllinq::Dom& dom, xmllinq::NodeId root, const DuzAzizazuvSettings& settings,
                             BodyState& state);

// The finishing stage, from the restoring of the inputs' own revisions to the
// last id renumbering, on the produced story root.
void run_finishing_stage(xmllinq::Dom& dom, xmllinq::NodeId story_root, const DuzAzizazuvSettings& settings,
                         BodyState& state);

// The passes given, in order, on the story as the finishing stage runs its
// guarded passes: one guard for them all, and a pass after which the story
// reads neither as before it nor as the inputs' paragraphs (when known) is
// undone.
void run_guarded_passes(xmllinq::Dom& dom, xmllinq::NodeId story_root, const BodyState& state,
                        const std::vector<std::function<void(xmllinq::Dom&, xmllinq::NodeId)>>& passes);

// The paragraphs of a story as they read with every revision accepted (or
// rejected): one text per paragraph, paragraphs whose mark goes away joined
// to the next, rows that go away left out.
std::vector<std::string> story_reading(const xmllinq::Dom& dom, xmllinq::NodeId root, bool accept);

// A copy of element's pt:DefaultLine value; none when absent.
std::optional<std::string> default_line_of(const xmllinq::Dom& dom, xmllinq::NodeId element);

// Wholly deleted paragraphs below story_root that look like demo titles, to
// detached copies of their w:pPr; empty when the gate is off.
ParagraphPropertySnapshot snapshot_demo_title_source_properties(xmllinq::Dom& dom, xmllinq::NodeId story_root,
                                                                const DuzAzizazuvSettings& settings);

// A detached copy of the modified closing w:pPr given the spacing treatment of
// the redline's paragraphs (inside a new scratch w:body / w:p).
xmllinq::NodeId normalize_revised_closing_properties(xmllinq::Dom& dom, xmllinq::NodeId closing_ppr_modified,
                                                     const DefaultLines& lines);

}  // namespace comparer::finalize
