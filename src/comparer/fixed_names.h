// The names the matching and produce passes look up on hot paths, built
// once per thread (names are pooled per thread, so a thread's own instances
// compare by identity).
#pragma once

#include "namespaces.h"
#include "xmllinq/dom.h"

namespace comparer {

struct FixedNames {
  using PT = namespaces::PT;
  using W = namespaces::W;
  using XName = xmllinq::XName;
  XName pt_status = PT::status();
  XName pt_unid = PT::unid();
  XName w_author = W::author();
  XName w_date = W::date();
  XName w_del = W::del();
  XName w_del_text = W::del_text();
  XName w_drawing = W::drawing();
  XName w_endnote = W::endnote();
  XName w_fld_simple = W::fld_simple();
  XName w_footnote = W::footnote();
  XName w_grid_span = W::grid_span();
  XName w_id = W::id();
  XName w_ins = W::ins();
  XName w_jc_el = W::jc_el();
  XName w_move_from = W::move_from();
  XName w_move_to = W::move_to();
  XName w_object = W::object();
  XName w_p = W::p();
  XName w_p_pr = W::p_pr();
  XName w_p_pr_change = W::p_pr_change();
  XName w_pict = W::pict();
  XName w_r = W::r();
  XName w_r_pr = W::r_pr();
  XName w_r_pr_change = W::r_pr_change();
  XName w_sdt = W::sdt();
  XName w_sdt_content = W::sdt_content();
  XName w_sdt_pr = W::sdt_pr();
  XName w_sect_pr = W::sect_pr();
  XName w_t = W::t();
  XName w_tbl = W::tbl();
  XName w_tbl_pr = W::tbl_pr();
  XName w_tc = W::tc();
  XName w_tc_pr = W::tc_pr();
  XName w_tr = W::tr();
  XName w_tr_pr = W::tr_pr();
  XName w_txbx_content = W::txbx_content();
  XName w_val = W::val();
};

inline const FixedNames& fixed_names() {
  thread_local const FixedNames n;
  return n;
}

}  // namespace comparer
