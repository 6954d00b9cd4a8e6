// Names the acceptance passes test, built once per process.
//
// WordprocessingML names are looked up by local name in the main namespace;
// the Office Math, markup-compatibility and frozen-revision namespaces are
// spelled here once. Every accessor returns a reference to a name built on
// first use and shared read only afterwards.
#pragma once

#include <string_view>

#include "xmllinq/name.h"

namespace revision_processor::names {

inline constexpr std::string_view W_NS = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
inline constexpr std::string_view M_NS = "http://schemas.openxmlformats.org/officeDocument/2006/math";
inline constexpr std::string_view MC_NS = "http://schemas.openxmlformats.org/markup-compatibility/2006";
inline constexpr std::string_view FROZEN_NS = "urn:quorvel:frozen-revision";

// The WordprocessingML name of local (built on each call; prefer the statics).
xmllinq::XName w(std::string_view local);
// The Office Math name of local.
xmllinq::XName m(std::string_view local);

// The internal annotation names pt:UniqueId and pt:RunIds.
const xmllinq::XName& pt_unique_id();
const xmllinq::XName& pt_run_ids();

// True when name is local in the WordprocessingML main namespace.
bool is_w(const xmllinq::XName& name, std::string_view local);
// True when name is in the WordprocessingML main namespace.
bool in_w(const xmllinq::XName& name);
// True when name is in the Office Math namespace.
bool in_m(const xmllinq::XName& name);

// WordprocessingML statics used by the passes.
#define QRV_RP_W_NAMES(X)                                                                       \
  X(p, "p") X(r, "r") X(t, "t") X(p_pr, "pPr") X(r_pr, "rPr") X(sect_pr, "sectPr")             \
  X(ins, "ins") X(del, "del") X(move_from, "moveFrom") X(move_to, "moveTo")                     \
  X(move_from_range_start, "moveFromRangeStart") X(move_from_range_end, "moveFromRangeEnd")     \
  X(id, "id") X(val, "val") X(tbl, "tbl") X(tbl_pr, "tblPr") X(tbl_grid, "tblGrid")             \
  X(grid_col, "gridCol") X(tr, "tr") X(tr_pr, "trPr") X(tc, "tc") X(tc_pr, "tcPr")              \
  X(tc_w, "tcW") X(grid_span, "gridSpan") X(grid_before, "gridBefore")                          \
  X(grid_after, "gridAfter") X(v_merge, "vMerge") X(cell_ins, "cellIns") X(cell_del, "cellDel") \
  X(cell_merge, "cellMerge") X(num_pr, "numPr") X(hyperlink, "hyperlink")                       \
  X(smart_tag, "smartTag") X(fld_simple, "fldSimple") X(fld_char, "fldChar")                    \
  X(instr_text, "instrText") X(del_instr_text, "delInstrText") X(sdt, "sdt")                    \
  X(sdt_content, "sdtContent") X(sdt_pr, "sdtPr") X(sdt_end_pr, "sdtEndPr")                     \
  X(txbx_content, "txbxContent") X(body, "body") X(hdr, "hdr") X(ftr, "ftr")                    \
  X(footnote, "footnote") X(endnote, "endnote") X(bookmark_start, "bookmarkStart")              \
  X(bookmark_end, "bookmarkEnd") X(comment_range_start, "commentRangeStart")                    \
  X(comment_range_end, "commentRangeEnd") X(perm_start, "permStart") X(perm_end, "permEnd")     \
  X(custom_xml, "customXml") X(alt_chunk, "altChunk") X(tbl_pr_ex, "tblPrEx")                   \
  X(tbl_grid_change, "tblGridChange") X(bidi_visual, "bidiVisual") X(w_attr, "w")               \
  X(type, "type") X(tab, "tab") X(tabs, "tabs") X(rsid, "rsid") X(document, "document")

#define QRV_RP_DECLARE(ident, text) const xmllinq::XName& ident();
QRV_RP_W_NAMES(QRV_RP_DECLARE)
#undef QRV_RP_DECLARE

// Office Math statics.
const xmllinq::XName& m_o_math();
const xmllinq::XName& m_o_math_para();
const xmllinq::XName& m_r();
const xmllinq::XName& m_ctrl_pr();
const xmllinq::XName& m_f();
const xmllinq::XName& m_f_pr();
const xmllinq::XName& m_t();
// mc:AlternateContent.
const xmllinq::XName& mc_alternate_content();

}  // namespace revision_processor::names
