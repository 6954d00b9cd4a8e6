// The operations that admit and prepare the two inputs of a comparison and
// decide its short-cuts.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "comparer/finalize/normalize/chrome.h"
#include "opc/package.h"
#include "xmllinq/dom.h"

namespace comparer {
struct DuzAzizazuvSettings;
}

namespace document_comparer {

// The main part name of a package: its officeDocument target, else
// "word/document.xml".
std::string main_part_name(const opc::PartFs& package);

// The main part's XML of the package bytes (Strict namespaces normalised),
// or nothing when the package cannot be opened or has no main part.
std::optional<std::string> main_part_xml(std::string_view docx);
// The same for a package already open.
std::optional<std::string> main_part_xml(const opc::PartFs& package);
// The same for package bytes whose main part is known to be main_part (the
// name an open of these bytes gives): only that entry is inflated when it
// is stored as UTF-8 XML, else the package is opened as above.
std::optional<std::string> main_part_xml(std::string_view docx, std::string_view main_part);

// Whether any XML part of the package holds a revision element (w:ins,
// w:del, w:moveFrom, w:moveTo, w:rPrChange, w:pPrChange, and the other
// tracked-change elements). Reads elements, not text; false when the
// package cannot be opened.
bool docx_has_tracked_changes(std::string_view docx);
// The same for a package already open; the parts named in known_free
// (sorted) are known to hold none and are not read.
bool docx_has_tracked_changes(const opc::PartFs& package, std::span<const std::string> known_free = {});

// Whether the XML text could hold an element of that local name: false
// only when none can be there (the name never stands after "<" or a
// prefix's ":" as a whole name); the raw bytes of a part answer it as well
// as its repaired text.
bool may_hold_element(std::string_view text, std::string_view local);

// Whether the XML text may hold a w:pStyle or w:rStyle element whose value
// ids lacks (ids empty: any value). False only when every start tag of
// either name reads plainly, each of its val attributes empty or named in
// ids without a character reference or a white-space character a parser
// might read otherwise; anything else counts as a possible one.
bool may_hold_unresolved_style_ref(std::string_view text, const std::set<std::string>& ids);

// The part's text as part_string gives it, without a copy when its bytes
// are valid UTF-8 (else the repaired text is kept in owned); nothing when
// the part is missing. The view lasts until the part or owned changes.
std::optional<std::string_view> part_text_view(const opc::PartFs& package, std::string_view part, std::string& owned);

// Whether two packages hold the same parts: the same names, content types
// and relationships, and for each part the same bytes or, for an XML part,
// the same XML (opc::xml_pull::same_xml). Two such packages are one
// document however their writers laid out the bytes.
bool same_parts(const opc::PartFs& a, const opc::PartFs& b);

// The text with the Strict namespace URI prefixes replaced by Transitional
// ones; unchanged when it holds no Strict URI.
std::string normalize_strict_namespaces(std::string_view text);

// The document root's one w:body (several are merged into the first, with
// the last w:sectPr kept at its end), or nothing.
std::optional<xmllinq::NodeId> merged_body(xmllinq::Dom& dom, xmllinq::NodeId document_root);

// Whether the XML text may hold white space laid out between its elements:
// false only when no tab, line feed or carriage return stands after the
// start of its root element.
bool may_hold_layout_white_space(std::string_view text);

// Drops the white space a writer laid out between elements, which the
// schemas give no meaning: every text child made only of blanks, tabs, line
// feeds and carriage returns of an element that also has an element child,
// except in an element that holds text (w:t, w:delText, w:instrText,
// w:delInstrText, m:t, a:t) or keeps its white space (xml:space="preserve").
// The line ends left in text read as XML reads them: a carriage return,
// alone or before a line feed, becomes one line feed. Iterative; true when
// the tree changed.
bool drop_layout_white_space(xmllinq::Dom& dom, xmllinq::NodeId root);

// Stamps on the stories the readings the format comparison goes by, from
// the package's numbering and styles parts: pt:ListKey on every w:numId of
// a list without overrides, the digest of its abstract definition (its ids
// and identity left out), so that two ids of one list read alike; and
// pt:DefaultStyle on every w:pStyle naming the default paragraph style (in
// a part marking none, the Normal Word takes), which says what no w:pStyle
// says; and pt:OwnNormalStyle on every w:pStyle naming a style called Normal
// that is not marked the default, whose reference inserted paragraphs keep.
void stamp_property_readings(xmllinq::Dom& dom, std::span<const xmllinq::NodeId> stories,
                             const opc::PartFs& package);

// stamp_property_readings of the original's stories and then of the
// modified's, with the same stamps: with at_once, the two packages' parts
// are read at once where two cores are free (each package alone), and the
// stories stamped after in that order.
void stamp_property_readings_of_both(xmllinq::Dom& dom, std::span<const xmllinq::NodeId> stories_a,
                                     const opc::PartFs& original, std::span<const xmllinq::NodeId> stories_b,
                                     const opc::PartFs& modified, bool at_once);

// The table styles of a styles part's text under which a table's look
// decides which row and column formats show (each style's first
// definition, chains followed as the looks follow them); none where the
// text reads as no styles part.
comparer::finalize::UnstatedLooks unstated_looks_of(std::string_view styles_text);

// The ids (sorted) of the table styles of a styles part's text that align
// their tables otherwise than at the start (each style's first definition,
// its chain followed), "" among them where the default table style does.
std::vector<std::string> table_styles_aligned_apart(std::string_view styles_text);

// Where neither document holds text of East Asian (complex) script, the
// fonts, languages, sizes and typography settings of that script show on
// no page, and the looks leave them out.
struct ShownScripts {
  bool east_asian = true;
  bool complex = true;
  // Whether widow control shows in table cells: only documents laid out
  // in compatibility mode 15 or later keep a cell paragraph's lines
  // together by it, so where neither document is, a cell paragraph's
  // widow control shows on no page.
  bool cell_widow_control = true;
  // Whether snapping to the document grid shows: only a section laid out
  // on a grid (of lines, characters or both) places text by it, so where
  // no section of either document is, a paragraph's or run's snapToGrid
  // shows on no page.
  bool document_grid = true;
};
// What the text of the two documents' stories (main, headers, footers,
// notes, comments) holds: characters of either kind of script, or a run
// that asks for that script's font (w:hint); whether either document
// lays its table cells out with widow control, and whether either lays a
// section out on a document grid.
ShownScripts shown_scripts(const opc::PartFs& original, const opc::PartFs& modified);
// What the lists of a document's numbering part show, read as its
// paragraphs' looks read them (levels written in another form read alike;
// ids and identity left out), so that lists of two documents compare by
// what they show. The numbering is read when first asked.
class ListShows {
 public:
  ListShows(const opc::PartFs& package, const ShownScripts& scripts);
  ~ListShows();
  ListShows(const ListShows&) = delete;
  ListShows& operator=(const ListShows&) = delete;
  // The key of what the list of this id (as a w:numId writes it) shows at
  // each level it defines, its level overrides and their starts read in;
  // empty where the id names no list read this way.
  const std::string& shows(std::string_view num_id);

 private:
  struct Impl;
  const opc::PartFs& package_;
  ShownScripts scripts_;
  std::unique_ptr<Impl> impl_;
};

// Sets out's flags for the characters of either script the text holds.
void note_text_scripts(std::string_view text, ShownScripts& out);
// The questions a story part whose bytes are still to be made answers
// (opc::PartFs::known_of): whether its text elements hold characters of
// either script, or a run asks for its font.
inline constexpr std::string_view STORY_HOLDS_EAST_ASIAN = "story scripts: East Asian";
inline constexpr std::string_view STORY_HOLDS_COMPLEX = "story scripts: complex";
// The question a main part whose bytes are still to be made may answer:
// whether they lay a section out on a document grid (ShownScripts).
inline constexpr std::string_view MAIN_LAID_OUT_ON_GRID = "laid out on a document grid";

// Stamps pt:Look on every w:p and w:r of the stories, and on the w:rPr of
// each paragraph's mark (read as a run of the paragraph): the digest of its
// properties as the package's document defaults, styles (the paragraph's,
// then the run's character style), lists and theme fonts resolve them,
// with the entries that say what their absence says left out. Two
// paragraphs or runs of equal looks read alike whatever the markup that
// gives them. A run whose text is only ASCII and Latin letters also gets
// pt:LatinLook, its look without the fonts, languages and sizes that serve
// other scripts. In a table, the table style's properties for text stand
// over the document defaults, with those of the row and column formats
// (w:tblStylePr) the cell takes by the table's flags over them. Left off
// where the look is not read so: paragraphs and runs under a tracked
// change, in a cell whose row and column formats cannot be told, or in a
// list that cannot be read through its levels. A table that stands in no
// section of the stories (a header's or footer's) is read as standing in
// one of text_width twips, where given.
void stamp_looks(xmllinq::Dom& dom, std::span<const xmllinq::NodeId> stories, const opc::PartFs& package,
                 const ShownScripts& scripts, std::optional<long long> text_width = std::nullopt);

// stamp_looks of the original's stories, then of the modified's, with the
// same stamps; both inputs' looks are read on a core each where at_once
// holds and two cores are usable.
void stamp_looks_of_both(xmllinq::Dom& dom, std::span<const xmllinq::NodeId> stories_a, const opc::PartFs& original,
                         std::span<const xmllinq::NodeId> stories_b, const opc::PartFs& modified,
                         const ShownScripts& scripts, bool at_once);

// Gives each paragraph or character style of the redline's styles part (the
// package of main, whose main part is read as main holds it)
// that holds property-change records of this comparison (its author and
// date) and none other, whose look (stamp_looks) the original and the
// modified documents resolve alike under the same id, the original's
// definition back, records gone: the same look written two ways is no
// change. The original's style may also be the one of the same name (the
// redline renamed it) or, for the modified document's default style, the
// original's default style; table styles go back where their definitions
// differ only in form. A style only the modified document defines, which no
// part names (parts not yet in the package give their texts in
// pending_texts) and no used style is based on, keeps its definition
// without records. Last, any style (of paragraphs, runs, tables or lists)
// still holding only our records that no part names, that no used style
// rests on and that is the default of its type in neither document keeps
// its definition, records gone: a style nothing uses shows on no page,
// however either document defines it. True when the part changed.
class MainTree;
bool settle_alike_styles(MainTree& main, const opc::PartFs& original, const opc::PartFs& modified,
                         std::string_view author, std::string_view date,
                         std::span<const std::string> pending_texts = {});

// Those of the ids of styles under root (the redline's styles part, parsed
// into dom) that something uses, as settle_alike_styles reads uses.
std::set<std::string> styles_in_use(MainTree& main, std::string_view styles_part, const xmllinq::Dom& dom,
                                    xmllinq::NodeId root, const std::set<std::string>& ids,
                                    std::span<const std::string> pending_texts = {});

// Gives each style of the redline's styles part that something uses (as
// settle_alike_styles reads uses), that the original and the modified
// documents resolve apart, and whose accepted definition in the redline does
// not resolve as the modified document's, the modified document's property
// sets where they read apart and the redline still holds the original's as
// written, each under a style change record of the settings' author and
// date that keeps the original's. A style that then still reads otherwise
// than in the modified document when accepted is left as it was. True when
// the part changed.
bool mark_styles_shown_otherwise(MainTree& main, const opc::PartFs& original, const opc::PartFs& modified,
                                 const comparer::DuzAzizazuvSettings& settings,
                                 std::span<const std::string> pending_texts = {});

// Names the modified document's default table style on each table of the
// redline's main body that names none and that accepting gives as the
// modified document wrote it (inserted whole, or its properties over a
// record of the original's), where the redline's default table style reads
// otherwise once accepted and the redline defines that style as the
// modified document reads it. True when the tree changed.
bool name_modified_default_table_style(MainTree& main, const opc::PartFs& original, const opc::PartFs& modified);
// Names, on the same tables of the redline's main body, the style the
// modified document reads where that table names a style it leaves
// undefined or it has no default table style, where the redline reads the
// table otherwise once accepted: its default table style where the redline
// defines that alike, else a table style that gives nothing ("Plain Table"
// under an id neither document uses), added to the redline's styles part.
// A style the redline names by the id the style renames (the modified
// document's id to the redline's) gave a style of the modified document
// is that style, defined. True when the tree changed.
bool name_plain_table_style_for_modified_tables(MainTree& main, const opc::PartFs& original,
                                                const opc::PartFs& modified,
                                                const std::map<std::string, std::string>& renames);

// States on each table of the redline's main body that accepting keeps
// what the modified document's table style gives the table where the
// redline's style of its name reads otherwise once accepted and the table
// states nothing of its own: a table style's own table properties take no
// change record. A table rejecting keeps too, and that records none of its
// properties, records them as they stood (a record of the settings'
// author and date). A table some such property of which has no form to
// state it is left as it is. True when the tree changed.
bool pin_modified_table_style_properties(MainTree& main, const opc::PartFs& original, const opc::PartFs& modified,
                                         const comparer::DuzAzizazuvSettings& settings);

// The part parsed into the tree; its root element, or nothing when the part
// is missing or has no element.
std::optional<xmllinq::NodeId> parse_part_root(xmllinq::Dom& dom, const opc::PartFs& package, std::string_view part);

}  // namespace document_comparer
