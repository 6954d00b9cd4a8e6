// comparer formatchg: format-change detection and the normal forms of run
// and paragraph properties it decides by. Equal atoms whose run properties
// (or, for a paragraph mark, paragraph properties) differ from their paired
// original atom become FormatChanged with a FormatChangeInfo.
//
// Normal forms are plain texts compared byte for byte, never written out.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "comparer/input/atoms.h"
#include "xmllinq/dom.h"

namespace comparer::formatchg {

using atoms::ComparisonUnitAtom;
using xmllinq::Dom;
using xmllinq::NodeId;

// Whether nodes are elements named one name, for long runs of atoms: the
// last name record found equal and the last found different are kept, so
// that a record met again is told by its address alone.
class NameTest {
 public:
  NameTest(const Dom& dom, const xmllinq::XName& name) : dom_(dom), name_(name) {}
  bool operator()(NodeId node) {
    const xmllinq::XName* record = dom_.node(node).name_record();
    if (!record) return false;
    if (record == yes_) return true;
    if (record == no_) return false;
    const bool same = record->eq(name_);
    (same ? yes_ : no_) = record;
    return same;
  }

 private:
  const Dom& dom_;
  const xmllinq::XName& name_;
  const xmllinq::XName* yes_ = nullptr;
  const xmllinq::XName* no_ = nullptr;
};

// Whether pairing two atoms gives no format change: their runs' properties
// (or their absence), or for paragraph marks their paragraph properties,
// have one normal form. Asked many times in a row, so the normal forms are
// memoised.
class FormatTest {
 public:
  explicit FormatTest(Dom& dom);
  ~FormatTest();
  FormatTest(const FormatTest&) = delete;
  FormatTest& operator=(const FormatTest&) = delete;
  bool same_runs(std::optional<NodeId> a_r_pr, std::optional<NodeId> b_r_pr);
  bool same_marks(NodeId a_p_pr, NodeId b_p_pr);
  bool same_atoms(const ComparisonUnitAtom& a, const ComparisonUnitAtom& b);
  // The paragraph-properties normal form (normalize_para_properties), or,
  // with drop_every_jc, the same leaving out every w:jc.
  const std::string& para_form(NodeId p_pr, bool drop_every_jc);

 private:
  struct Forms;
  Dom& dom_;
  std::unique_ptr<Forms> forms_;
  NameTest is_run_;
  NameTest is_mark_;
};

// Marks format changes over the flat atom list (nothing when track is off).
void detect_format_changes_in_atom_list(Dom& dom, std::vector<ComparisonUnitAtom>& atoms, bool track);

// Whether two elements (paragraphs, runs, the run properties of paragraph
// marks, or the copies of closing paragraph properties that carry their
// paragraph's look) carry equal
// looks: pt:Look, the digest of their properties as their own document's
// styles, defaults, lists and theme resolve them. Two looks that show
// alike are equal whatever markup gives them; so are two runs of Latin
// text whose pt:LatinLook is equal.
bool same_look(const Dom& dom, std::optional<NodeId> a, std::optional<NodeId> b);

// Whether two paragraphs' styles give a run with no properties of its own
// alike (pt:RunBaseLook, as each paragraph's document resolves them),
// where both are read: only then do two runs of equal looks, written
// otherwise, read alike in the redline when rejected, which reads the
// modified's markup over the original's styles.
bool same_run_base(const Dom& dom, std::optional<NodeId> a, std::optional<NodeId> b);

// The name of that stamp (pt:RunBaseLook). A note's own reference mark run
// carries it too: its character style's name, a '|', and a digest of what
// the style gives.
const xmllinq::XName& run_base_look_name();

// Whether two tables, rows or cells carry equal looks (pt:Look: their
// properties as their document's table style and table resolve them,
// the rows' and cells' within a table's) and, where they carry widths
// (pt:Widths), the same widths within the few twips programs round them
// by: a table's width, indent and grid columns, a cell's width.
bool same_table_look(const Dom& dom, NodeId a, NodeId b);

// The same by the readings in which empty cells at either end of a row
// that show nothing stand for the grid columns the row skips
// (pt:FilledLook, pt:FilledWidths, stamped on the rows and cells of tables
// holding such cells), each element's plain look where it has no such
// reading.
bool same_filled_table_look(const Dom& dom, NodeId a, NodeId b);

// The paragraph-properties normal form: the signatures of the comparable
// children (w:rPr, w:sectPr, w:pPrChange, annotations and a default w:jc
// left out) sorted and joined by U+0001; empty when none is present.
std::string normalize_para_properties(Dom& dom, NodeId p_pr);

// A new detached w:pPr holding deep copies of the comparable children.
NodeId project_para_properties_for_change(Dom& dom, NodeId p_pr);

// Whether two run-property normal forms are identical (absent = empty).
bool are_run_properties_equal(Dom& dom, std::optional<NodeId> a, std::optional<NodeId> b);

// The friendly name of a run-property local name ("b" -> "bold"), or the
// name itself.
std::string friendly_property_name(std::string_view local);

// The friendly-name table, sorted by local name.
struct FriendlyName {
  std::string_view local;
  std::string_view friendly;
};
extern const std::array<FriendlyName, 25> FRIENDLY_NAMES;

// A new detached canonical w:rPr (children sorted by local name, their
// attributes filtered and sorted, grandchildren left out).
NodeId normalize_run_properties(Dom& dom, std::optional<NodeId> r_pr);

// The canonical entries of a w:rPr: (element name, attributes) in order.
using AttrList = std::vector<std::pair<xmllinq::XName, std::string>>;
std::vector<std::pair<xmllinq::XName, AttrList>> canonical_rpr_spec(const Dom& dom,
                                                                    std::optional<NodeId> r_pr);

// A new w:rPr with one child per entry.
NodeId build_canonical_rpr(Dom& dom,
                           const std::vector<std::pair<xmllinq::XName, AttrList>>& spec);

// The w:rPr of the first w:r of an ancestor chain, or nothing.
std::optional<NodeId> get_run_properties_from_atom(const Dom& dom,
                                                   const std::vector<NodeId>& ancestors);
// The same, runs told by is_run (a test of w:r kept across many chains).
std::optional<NodeId> get_run_properties_from_atom(const Dom& dom, const std::vector<NodeId>& ancestors,
                                                   NameTest& is_run);

// The w:rPr of the last w:r of an ancestor chain (the run nearest the
// content: a ruby's text or base run rather than the run holding the ruby),
// or nothing.
std::optional<NodeId> innermost_run_properties(const Dom& dom, const std::vector<NodeId>& ancestors,
                                               NameTest& is_run);

// Friendly names of the run properties that differ, in Clark-name order.
std::vector<std::string> get_changed_property_names(Dom& dom, std::optional<NodeId> old_r_pr,
                                                    std::optional<NodeId> new_r_pr);

// Not an element, w:rPr, w:sectPr, w:pPrChange or an annotation element.
bool is_para_comparison_noise(const Dom& dom, NodeId node);

// The element's signature followed by its children's, each with its length.
std::string para_property_signature(Dom& dom, NodeId element);

// The serialised element without children, attributes filtered and sorted.
std::string prop_signature(Dom& dom, NodeId element);

// normalize_para_properties leaving out every w:jc.
std::string normalize_para_properties_without_jc(Dom& dom, NodeId p_pr);

}  // namespace comparer::formatchg
