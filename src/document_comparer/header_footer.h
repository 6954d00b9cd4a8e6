// Headers and footers of the redline: parts only the modified document has
// adopted as inserted stories, parts only the original has marked deleted,
// and pairs compared section by section.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "comparer/settings.h"
#include "document_comparer/main_tree.h"
#include "opc/package.h"
#include "xmllinq/dom.h"

namespace document_comparer {

// One w:headerReference or w:footerReference of a main part.
struct HeaderFooterRef {
  std::uint32_t section = 0;
  std::string kind;  // "header" or "footer"
  std::string type;  // w:type, "default" when absent
  std::string part;  // package-relative part name

  bool operator==(const HeaderFooterRef&) const = default;
};

// (kind, type) slots a final section references.
using HeaderFooterSlots = std::set<std::pair<std::string, std::string>>;

// A package's main part parsed on its own tree (no root when the part is
// missing or holds no element), read by the reference passes below.
struct MainPartTree {
  xmllinq::Dom dom;
  std::optional<xmllinq::NodeId> root;
};
MainPartTree parse_main_part(const opc::PartFs& package);

// When one document alone shows its own headers and footers on even pages
// (w:evenAndOddHeaders in its settings), the other is given the setting too,
// each of its sections showing on even pages the parts it shows on odd ones
// (its hidden even-page references dropped). Both documents then read as
// they did, and the redline, which keeps the original's settings, carries
// the setting: accepting all shows the modified document's even-page parts
// and rejecting all the original's pages. Nothing changes when the two agree
// or the document to change has no settings part.
void align_even_page_headers(opc::PartFs& original, opc::PartFs& modified);

// Copies into the redline the header and footer parts the modified
// document's final section references for slots the redline's final section
// lacks, marked as wholly inserted stories, and references them.
void adopt_revised_header_footer(xmllinq::Dom& dom, xmllinq::NodeId story, const opc::PartFs& modified,
                                 opc::PartFs& redline, std::string_view main_part,
                                 const comparer::DuzAzizazuvSettings& settings);
// The same with the modified package's main part already parsed.
void adopt_revised_header_footer(xmllinq::Dom& dom, xmllinq::NodeId story, const opc::PartFs& modified,
                                 const MainPartTree& modified_main, opc::PartFs& redline, std::string_view main_part,
                                 const comparer::DuzAzizazuvSettings& settings);

// The (kind, type) slots of the modified package's final section.
HeaderFooterSlots final_header_footer_slots(const opc::PartFs& modified);
HeaderFooterSlots final_header_footer_slots(const MainPartTree& modified_main);

// Removes from the redline story's final w:sectPr the references of slots the
// modified document's final section lacks (they inherit instead).
void strip_final_sectpr_inherited_header_footer(xmllinq::Dom& dom, xmllinq::NodeId story,
                                                const HeaderFooterSlots& slots);

// Marks the original's header (footer) parts wholly deleted when the
// modified package references no header (footer) at all.
void mark_a_only_hf_content_as_deleted(opc::PartFs& redline, const opc::PartFs& original,
                                       const opc::PartFs& modified, const comparer::DuzAzizazuvSettings& settings);

// The same with both packages' references by section read by the caller
// (header_footer_refs_by_section), so one reading serves both passes.
void mark_a_only_hf_content_as_deleted(opc::PartFs& redline,
                                       const std::vector<HeaderFooterRef>& original_refs,
                                       const std::vector<HeaderFooterRef>& modified_refs,
                                       const comparer::DuzAzizazuvSettings& settings);

// Whether the package's main part could reference a header or footer: false
// only when it holds no w:headerReference or w:footerReference.
bool may_reference_header_footer(const opc::PartFs& package);

// (kind, type, part) of every reference, headers first.
std::vector<std::tuple<std::string, std::string, std::string>> header_footer_refs(const opc::PartFs& package);

// The part's whole content marked deleted (inserted); nothing when absent.
void mark_hf_part_content_as_deleted(opc::PartFs& package, std::string_view part,
                                     const comparer::DuzAzizazuvSettings& settings);
void mark_adopted_hf_content_as_inserted(opc::PartFs& package, std::string_view part,
                                         const comparer::DuzAzizazuvSettings& settings);

// A new detached revision element with w:author, w:date, w:id (counter, then
// raised by one).
xmllinq::NodeId hf_revision_element(xmllinq::Dom& dom, const xmllinq::XName& name, std::string_view author,
                                    std::string_view date, std::uint32_t& counter);

// (section count, references): headers first, then footers.
std::pair<std::uint32_t, std::vector<HeaderFooterRef>> header_footer_refs_by_section(const opc::PartFs& package);
// The same with the package's main part already parsed.
std::pair<std::uint32_t, std::vector<HeaderFooterRef>> header_footer_refs_by_section(const opc::PartFs& package,
                                                                                     const MainPartTree& main_tree);

// The w:sectPr elements that stand for sections (below a w:pPr or w:body).
std::vector<xmllinq::NodeId> section_props(const xmllinq::Dom& dom, xmllinq::NodeId root);

// Original section index -> modified section index (nothing for a deleted
// break), or nothing when the redline's section marks disagree with the
// counts.
using SectionMap = std::vector<std::optional<std::uint32_t>>;
std::optional<SectionMap> section_pairing(std::string_view redline_main, std::uint32_t original_sections,
                                          std::uint32_t modified_sections);
// The same on the redline main part's parsed root.
std::optional<SectionMap> section_pairing(const xmllinq::Dom& dom, xmllinq::NodeId redline_root,
                                          std::uint32_t original_sections, std::uint32_t modified_sections);

// Whether the section break's paragraph mark holds the named revision.
bool section_break_marked(const xmllinq::Dom& dom, xmllinq::NodeId sect_pr, const xmllinq::XName& name);

// The modified section that a reference's section continues as.
using OriginalKeys = std::set<std::tuple<std::uint32_t, std::string, std::string>>;
std::optional<std::uint32_t> surviving_section(const SectionMap& map, const OriginalKeys& keys,
                                               const HeaderFooterRef& ref);

// The mapped section of a reference: none, some index, or unknown (no map).
struct MappedSection {
  bool known = false;
  std::optional<std::uint32_t> index;
};

// The modified part paired with an original reference, or nothing (also
// when some candidate is byte-identical to the original's part).
std::optional<std::string> pair_header_footer(const opc::PartFs& original, const opc::PartFs& modified,
                                              const std::vector<HeaderFooterRef>& modified_refs,
                                              const HeaderFooterRef& original_ref, std::uint32_t occurrence,
                                              const MappedSection& mapped);

// The w:t text below node, in document order.
std::string story_text(const xmllinq::Dom& dom, xmllinq::NodeId node);

// Compares every paired header and footer and writes the results into the
// redline; fails only when the comparison refuses a pair's content.
std::expected<void, opc::PackageError> compare_header_footer_pairs(const opc::PartFs& original,
                                                                   const opc::PartFs& modified,
                                                                   opc::PartFs& redline, std::string_view main_part,
                                                                   const comparer::DuzAzizazuvSettings& settings);

// The same with both packages' references by section read by the caller,
// on the shared tree of the redline's main part.
// Sections that reference one original part but show different parts in the
// modified document get copies of it, one per counterpart; copies, when
// given, receives each copy's name with the name of the part it copies.
std::expected<void, opc::PackageError> compare_header_footer_pairs(
    const opc::PartFs& original, const opc::PartFs& modified, MainTree& main,
    const comparer::DuzAzizazuvSettings& settings, const std::pair<std::uint32_t, std::vector<HeaderFooterRef>>& refs_a,
    const std::pair<std::uint32_t, std::vector<HeaderFooterRef>>& refs_b,
    std::map<std::string, std::string>* copies = nullptr);

// Whether every relationship id B's markup uses means the same in A's part.
bool part_rels_agree(const opc::PartFs& a, std::string_view a_part, const opc::PartFs& b, std::string_view b_part,
                     std::string_view b_text);

// B's text with its relationship ids rewritten to relationships added under
// A's part in the redline (parts and content types carried), or nothing.
std::optional<std::string> carry_revised_part_relationships(opc::PartFs& redline, std::string_view a_part,
                                                            const opc::PartFs& b, std::string_view b_part,
                                                            std::string_view b_text);

// A new story root (the original root's name and namespace declarations)
// holding the original story's content wholly deleted, then the modified
// story's wholly inserted; both roots are emptied. Ids continue above both.
xmllinq::NodeId replace_story_wholly(xmllinq::Dom& dom, xmllinq::NodeId original_root, xmllinq::NodeId modified_root,
                                     const comparer::DuzAzizazuvSettings& settings);

// Deletes the paragraph mark of the story's closing empty paragraph.
void delete_story_closing_mark(xmllinq::Dom& dom, xmllinq::NodeId story,
                               const comparer::DuzAzizazuvSettings& settings);

}  // namespace document_comparer
