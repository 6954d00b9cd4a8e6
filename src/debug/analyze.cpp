// debug: the analysis driver.
#include "debug/analyze.h"

#include <algorithm>

#include "debug/checks.h"

namespace debug {

Analysis analyze(const std::vector<Entry>& entries, const Options& options) {
  using cli::DebugCheck;
  // Only membership is tested, so the order or repetition of checks in the options changes neither
  // the order of the work nor how often a check runs.
  const auto wants = [&](DebugCheck c) {
    return std::find(options.checks.begin(), options.checks.end(), c) != options.checks.end();
  };
  Analysis a;
  // Shared by all the parts in the loop below, so an id used in two different parts is seen as a
  // duplicate.
  IdCollections ids;
  const std::vector<ParsedPart> parts = Package::xml_parts(entries, options.part_filter, a.findings);

  // The whole-package checks need every part, parsed again only when a part
  // filter narrowed the first parse (its findings are not recorded twice).
  const auto with_all_parts = [&](auto&& check) {
    if (!options.part_filter) return check(parts);
    Findings scratch;
    const std::vector<ParsedPart> all = Package::xml_parts(entries, std::nullopt, scratch);
    check(all);
  };
  if (wants(DebugCheck::Package))
    with_all_parts([&](const std::vector<ParsedPart>& p) { check_package(entries, p, a.findings); });
  if (wants(DebugCheck::Styles)) with_all_parts([&](const std::vector<ParsedPart>& p) { check_styles(p, a.findings); });

  const bool bookmarks = wants(DebugCheck::Bookmarks);
  const bool chains = wants(DebugCheck::Chains);
  for (const ParsedPart& p : parts) {
    if (wants(DebugCheck::Orphans)) check_revisions(p.dom, p.root, p.name, a.findings);
    if (wants(DebugCheck::Fields)) check_fields(p.dom, p.root, p.name, a.findings);
    if (wants(DebugCheck::Structure)) check_structure(p.dom, p.root, p.name, a.findings);
    // This only gathers ids; the verdict has to wait until the last part has been read.
    if (wants(DebugCheck::Ids)) collect_ids(p.dom, p.root, p.name, ids);
    if (bookmarks || chains) {
      // One call serves both checks. When only the chains are wanted, the findings go to a scratch
      // object and are dropped.
      Findings scratch;
      check_bookmarks(p.dom, p.root, p.name, bookmarks ? a.findings : scratch, chains ? &a.chains : nullptr);
    }
    if (wants(DebugCheck::Elements))
      for (const NodeId e : p.dom.descendants(p.root)) {
        const std::string_view l = local(p.dom, e);
        // The map's transparent comparison lets the lookup use the view directly; a string is
        // built only for a name seen for the first time.
        auto it = a.elements.find(l);
        if (it == a.elements.end()) it = a.elements.emplace(std::string(l), 0).first;
        ++it->second;
      }
    if (wants(DebugCheck::Textbox)) textbox_lines(p.dom, p.root, p.name, options.text_filter, a.lines);
  }
  // Must follow the loop. Without the Ids check the collections are still empty here.
  report_ids(ids, a.findings);
  return a;
}

}  // namespace debug
