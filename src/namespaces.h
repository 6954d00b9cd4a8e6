// Name accessors per namespace: name(local) builds the XName of a local name
// in the namespace on every call; the other accessors return process-wide,
// lazily built, read-only statics (built once on first use, thread-safe, a
// copy is two reference increments).
#pragma once

#include <string_view>

#include "xmllinq/name.h"

namespace namespaces {

// WordprocessingML main namespace (conventional prefix w).
struct W {
  static constexpr std::string_view URI = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
  // The XName of local in this namespace.
  static xmllinq::XName name(std::string_view local);
  // The 58 statics, named after their local names in snake case (jc_el is
  // w:jc, spacing_el is w:spacing).
  static xmllinq::XName author();  // w:author
  static xmllinq::XName body();  // w:body
  static xmllinq::XName bookmark_end();  // w:bookmarkEnd
  static xmllinq::XName bookmark_start();  // w:bookmarkStart
  static xmllinq::XName cell_del();  // w:cellDel
  static xmllinq::XName cell_ins();  // w:cellIns
  static xmllinq::XName cell_merge();  // w:cellMerge
  static xmllinq::XName date();  // w:date
  static xmllinq::XName del();  // w:del
  static xmllinq::XName del_instr_text();  // w:delInstrText
  static xmllinq::XName del_text();  // w:delText
  static xmllinq::XName document();  // w:document
  static xmllinq::XName drawing();  // w:drawing
  static xmllinq::XName endnote();  // w:endnote
  static xmllinq::XName fld_char();  // w:fldChar
  static xmllinq::XName fld_simple();  // w:fldSimple
  static xmllinq::XName footnote();  // w:footnote
  static xmllinq::XName ftr();  // w:ftr
  static xmllinq::XName grid_span();  // w:gridSpan
  static xmllinq::XName hdr();  // w:hdr
  static xmllinq::XName hyperlink();  // w:hyperlink
  static xmllinq::XName id();  // w:id
  static xmllinq::XName ins();  // w:ins
  static xmllinq::XName instr_text();  // w:instrText
  static xmllinq::XName jc_el();  // w:jc
  static xmllinq::XName move_from();  // w:moveFrom
  static xmllinq::XName move_from_range_end();  // w:moveFromRangeEnd
  static xmllinq::XName move_from_range_start();  // w:moveFromRangeStart
  static xmllinq::XName move_to();  // w:moveTo
  static xmllinq::XName move_to_range_end();  // w:moveToRangeEnd
  static xmllinq::XName move_to_range_start();  // w:moveToRangeStart
  static xmllinq::XName num_pr();  // w:numPr
  static xmllinq::XName numbering_change();  // w:numberingChange
  static xmllinq::XName object();  // w:object
  static xmllinq::XName p();  // w:p
  static xmllinq::XName p_pr();  // w:pPr
  static xmllinq::XName p_pr_change();  // w:pPrChange
  static xmllinq::XName p_style();  // w:pStyle
  static xmllinq::XName pict();  // w:pict
  static xmllinq::XName r();  // w:r
  static xmllinq::XName r_pr();  // w:rPr
  static xmllinq::XName r_pr_change();  // w:rPrChange
  static xmllinq::XName sdt();  // w:sdt
  static xmllinq::XName sdt_content();  // w:sdtContent
  static xmllinq::XName sdt_pr();  // w:sdtPr
  static xmllinq::XName sect_pr();  // w:sectPr
  static xmllinq::XName smart_tag();  // w:smartTag
  static xmllinq::XName spacing_el();  // w:spacing
  static xmllinq::XName t();  // w:t
  static xmllinq::XName tbl();  // w:tbl
  static xmllinq::XName tbl_pr();  // w:tblPr
  static xmllinq::XName tc();  // w:tc
  static xmllinq::XName tc_pr();  // w:tcPr
  static xmllinq::XName tr();  // w:tr
  static xmllinq::XName tr_pr();  // w:trPr
  static xmllinq::XName txbx_content();  // w:txbxContent
  static xmllinq::XName v_merge();  // w:vMerge
  static xmllinq::XName val();  // w:val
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
  static xmllinq::XName unid();  // pt:Unid
  static xmllinq::XName sha1_hash();  // pt:SHA1Hash
  static xmllinq::XName correlated_sha1_hash();  // pt:CorrelatedSHA1Hash
  static xmllinq::XName structure_sha1_hash();  // pt:StructureSHA1Hash
  static xmllinq::XName status();  // pt:Status
  static xmllinq::XName unique_id();  // pt:UniqueId
  static xmllinq::XName run_ids();  // pt:RunIds
  static xmllinq::XName default_line();  // pt:DefaultLine
  static xmllinq::XName has_default_table_style();  // pt:HasDefaultTableStyle
};

}  // namespace namespaces
