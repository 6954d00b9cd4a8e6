// The package-level finishing loop of the redline: Strict URIs cleared and
// the normalisation and validity passes run over every produced part.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "comparer/finalize/normalize/ladder.h"
#include "comparer/settings.h"
#include "document_comparer/main_tree.h"
#include "opc/package.h"

namespace document_comparer {

// The parts the loop rewrites: the main part, notes, settings, styles,
// numbering, headers, footers, diagrams, charts, theme and media XML.
bool is_finished_part(std::string_view part, std::string_view main_part);

// Runs the loop; never fails.
// The main part is finished on its shared tree, which is marked edited and
// left for the caller to write back; with ladder, its last rungs are
// aligned against both inputs' main parts.
void finish_redline_parts(MainTree& main, const opc::PartFs& original, const comparer::DuzAzizazuvSettings& settings,
                          const std::optional<comparer::finalize::LadderInputs>& ladder);

}  // namespace document_comparer
