// debug: the checks over parsed parts. Each per-part check reads one part's
// document and adds findings under the part's name; the package and style
// checks see every parsed part at once. None of them fails.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "debug/package.h"

namespace debug {

// Deleted text outside a deletion ("orphan-delText", "orphan-delInstrText"),
// live text inside one ("t-under-del", "instrText-under-del") and bare runs of
// a text box whose anchor is deleted ("bare-run-in-deleted-textbox").
void check_revisions(const Dom& dom, NodeId root, std::string_view part, Findings& findings);

// Complex fields replayed on one stack per story: code or marks outside a
// field, fields deleted in part, code whose kind contradicts its state,
// fields left open at the end of the part.
void check_fields(const Dom& dom, NodeId root, std::string_view part, Findings& findings);

// Empty field code, cells not ending in a paragraph, rows without cells,
// w:ins in w:ins and w:del in w:del within one story, a body whose first
// w:sectPr is not its last child.
void check_structure(const Dom& dom, NodeId root, std::string_view part, Findings& findings);

// Whether a cell's last content (below nested block content controls) is a
// paragraph; w:tcPr is skipped at the cell level only.
bool cell_ends_in_paragraph(const Dom& dom, NodeId cell);

// Revision and docPr ids of a run, collected part by part.
struct IdCollections {
  std::map<std::string, std::vector<std::string>, std::less<>> revisions;  // id -> "part:local"
  std::map<std::string, std::size_t, std::less<>> drawings;                // docPr id -> count
};
void collect_ids(const Dom& dom, NodeId root, std::string_view part, IdCollections& ids);
// "revision-duplicate-id" and "docpr-duplicate-id" under "package", ids ascending.
void report_ids(const IdCollections& ids, Findings& findings);

// One line per text box story: part, path, " (anchor deleted)" when its
// anchor is deleted, then its XML without namespace declarations (cut at
// 1500 characters). With a text filter only stories holding that text.
void textbox_lines(const Dom& dom, NodeId root, std::string_view part, const std::optional<std::string>& text_filter,
                   std::vector<std::string>& lines);

// The package check: content types, relationship ids and targets, references
// into relationships, dangling note and comment references, unpaired comment
// ranges and undeclared mc:Ignorable prefixes.
void check_package(const std::vector<Entry>& entries, const std::vector<ParsedPart>& parts, Findings& findings);

// Percent escapes of two hex digits become bytes (one pass); the result is
// read as UTF-8 with U+FFFD for invalid sequences.
std::string percent_decode(std::string_view text);

// The package-relative path a relationship target names, resolved against
// the .rels part that holds it (before percent-decoding).
std::string resolve_rel_target(std::string_view rels_part, std::string_view target);

// Bookmark ids, names and ends unique, starts and ends paired and in order,
// no bookmark across a content control, cell, text box or revision, none in
// a typed content control. With counts, each mark's place is tallied under
// "{part} {start|end} {chain}".
void check_bookmarks(const Dom& dom, NodeId root, std::string_view part, Findings& findings,
                     std::map<std::string, std::size_t, std::less<>>* counts);

// Style links and references naming no style, and styles of one type sharing
// a name; needs a part named exactly "word/styles.xml".
void check_styles(const std::vector<ParsedPart>& parts, Findings& findings);

}  // namespace debug
