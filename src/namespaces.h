// Name accessors per namespace: name(local) builds the XName of a local name
// in the namespace on every call; the other accessors return process-wide,
// lazily built, read-only statics (built once on first use, thread-safe, a
// copy is two reference increments).
#pragma once

#include <optional>
#include <string_view>

#include "xmllinq/dom.h"
#include "xmllinq/name.h"

namespace namespaces {

// WordprocessingML main namespace (conventional prefix w).
struct W {
  static constexpr std::string_view URI = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
  // The XName of local in this namespace.
  static xmllinq::XName name(std::string_view local);
  // The 58 statics, named after their local names in snake case (jc_el is
  // w:jc, spacing_el is w:spacing).
  static const xmllinq::XName& author();  // w:author
  static const xmllinq::XName& body();  // w:body
  static const xmllinq::XName& bookmark_end();  // w:bookmarkEnd
  static const xmllinq::XName& bookmark_start();  // w:bookmarkStart
  static const xmllinq::XName& cell_del();  // w:cellDel
  static const xmllinq::XName& cell_ins();  // w:cellIns
  static const xmllinq::XName& cell_merge();  // w:cellMerge
  static const xmllinq::XName& date();  // w:date
  static const xmllinq::XName& del();  // w:del
  static const xmllinq::XName& del_instr_text();  // w:delInstrText
  static const xmllinq::XName& del_text();  // w:delText
  static const xmllinq::XName& document();  // w:document
  static const xmllinq::XName& drawing();  // w:drawing
  static const xmllinq::XName& endnote();  // w:endnote
  static const xmllinq::XName& fld_char();  // w:fldChar
  static const xmllinq::XName& fld_simple();  // w:fldSimple
  static const xmllinq::XName& footnote();  // w:footnote
  static const xmllinq::XName& ftr();  // w:ftr
  static const xmllinq::XName& grid_span();  // w:gridSpan
  static const xmllinq::XName& hdr();  // w:hdr
  static const xmllinq::XName& hyperlink();  // w:hyperlink
  static const xmllinq::XName& id();  // w:id
  static const xmllinq::XName& ins();  // w:ins
  static const xmllinq::XName& instr_text();  // w:instrText
  static const xmllinq::XName& jc_el();  // w:jc
  static const xmllinq::XName& move_from();  // w:moveFrom
  static const xmllinq::XName& move_from_range_end();  // w:moveFromRangeEnd
  static const xmllinq::XName& move_from_range_start();  // w:moveFromRangeStart
  static const xmllinq::XName& move_to();  // w:moveTo
  static const xmllinq::XName& move_to_range_end();  // w:moveToRangeEnd
  static const xmllinq::XName& move_to_range_start();  // w:moveToRangeStart
  static const xmllinq::XName& num_pr();  // w:numPr
  static const xmllinq::XName& numbering_change();  // w:numberingChange
  static const xmllinq::XName& object();  // w:object
  static const xmllinq::XName& p();  // w:p
  static const xmllinq::XName& p_pr();  // w:pPr
  static const xmllinq::XName& p_pr_change();  // w:pPrChange
  static const xmllinq::XName& p_style();  // w:pStyle
  static const xmllinq::XName& pict();  // w:pict
  static const xmllinq::XName& r();  // w:r
  static const xmllinq::XName& r_pr();  // w:rPr
  static const xmllinq::XName& r_pr_change();  // w:rPrChange
  static const xmllinq::XName& sdt();  // w:sdt
  static const xmllinq::XName& sdt_content();  // w:sdtContent
  static const xmllinq::XName& sdt_pr();  // w:sdtPr
  static const xmllinq::XName& sect_pr();  // w:sectPr
  static const xmllinq::XName& smart_tag();  // w:smartTag
  static const xmllinq::XName& spacing_el();  // w:spacing
  static const xmllinq::XName& t();  // w:t
  static const xmllinq::XName& tbl();  // w:tbl
  static const xmllinq::XName& tbl_pr();  // w:tblPr
  static const xmllinq::XName& tc();  // w:tc
  static const xmllinq::XName& tc_pr();  // w:tcPr
  static const xmllinq::XName& tr();  // w:tr
  static const xmllinq::XName& tr_pr();  // w:trPr
  static const xmllinq::XName& txbx_content();  // w:txbxContent
  static const xmllinq::XName& v_merge();  // w:vMerge
  static const xmllinq::XName& val();  // w:val
};

// Office Math (conventional prefix m).
struct M {
  static constexpr std::string_view URI = "http://schemas.openxmlformats.org/officeDocument/2006/math";
  // The XName of local in this namespace.
  static xmllinq::XName name(std::string_view local);
};

// Markup Compatibility (conventional prefix mc).
struct MC {
  static constexpr std::string_view URI = "http://schemas.openxmlformats.org/markup-compatibility/2006";
  // The XName of local in this namespace.
  static xmllinq::XName name(std::string_view local);
};

// Office VML extensions (conventional prefix o).
struct O {
  static constexpr std::string_view URI = "urn:schemas-microsoft-com:office:office";
  // The XName of local in this namespace.
  static xmllinq::XName name(std::string_view local);
};

// VML (conventional prefix v).
struct VML {
  static constexpr std::string_view URI = "urn:schemas-microsoft-com:vml";
  // The XName of local in this namespace.
  static xmllinq::XName name(std::string_view local);
};

// Word 2010 extensions (conventional prefix w14).
struct W14 {
  static constexpr std::string_view URI = "http://schemas.microsoft.com/office/word/2010/wordml";
  // The XName of local in this namespace.
  static xmllinq::XName name(std::string_view local);
};

// WordprocessingML drawing (conventional prefix wp).
struct WP {
  static constexpr std::string_view URI = "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing";
  // The XName of local in this namespace.
  static xmllinq::XName name(std::string_view local);
};

// the engine's internal annotation namespace (never written out) (conventional prefix pt).
struct PT {
  static constexpr std::string_view URI = "urn:quorvel:annotations";
  // The XName of local in this namespace.
  static xmllinq::XName name(std::string_view local);
  static const xmllinq::XName& unid();  // pt:Unid
  static const xmllinq::XName& sha1_hash();  // pt:SHA1Hash
  static const xmllinq::XName& correlated_sha1_hash();  // pt:CorrelatedSHA1Hash
  static const xmllinq::XName& structure_sha1_hash();  // pt:StructureSHA1Hash
  static const xmllinq::XName& status();  // pt:Status
  static const xmllinq::XName& unique_id();  // pt:UniqueId
  static const xmllinq::XName& run_ids();  // pt:RunIds
  static const xmllinq::XName& default_line();  // pt:DefaultLine
  static const xmllinq::XName& has_default_table_style();  // pt:HasDefaultTableStyle
  // pt:OriginalList: on the w:numId of an unchanged paragraph mark, the list
  // id its original paragraph named where the two documents name the list
  // they read alike by different ids. Kept through the story's finishing;
  // the numbering merge reads it and every part's last pass drops it.
  static const xmllinq::XName& original_list();
};

// --- WordprocessingML element tests ---------------------------------------

// Whether name is local in the WordprocessingML main namespace.
inline bool is_w(const xmllinq::XName& name, std::string_view local) {
  return name.local() == local && name.ns() == W::URI;
}

// Whether node n is an element w:local (false for every other kind of node).
inline bool is_w(const xmllinq::Dom& dom, xmllinq::NodeId n, std::string_view local) {
  return dom.is_element(n) && is_w(dom.name_ref(n), local);
}

// The first child element w:local of parent, if any.
inline std::optional<xmllinq::NodeId> first_w_child(const xmllinq::Dom& dom, xmllinq::NodeId parent,
                                                    std::string_view local) {
  for (const xmllinq::NodeId c : dom.children(parent))
    if (is_w(dom, c, local)) return c;
  return std::nullopt;
}

// The first element w:local below root in document order, if any.
inline std::optional<xmllinq::NodeId> first_w_descendant(const xmllinq::Dom& dom, xmllinq::NodeId root,
                                                         std::string_view local) {
  for (const xmllinq::NodeId n : dom.descendants(root))
    if (is_w(dom, n, local)) return n;
  return std::nullopt;
}

}  // namespace namespaces
