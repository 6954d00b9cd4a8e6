/*
 * Builds the XML names that the acceptance passes compare against. The accessors hold their name
 * in a function-local static, so it is built on the first call, once even when threads race, and
 * later calls return the same object. The predicates build no name for a namespace test; they
 * compare URIs.
 */
#include "revision_processor/names.h"

#include "namespaces.h"

namespace revision_processor::names {

xmllinq::XName w(std::string_view local) { return xmllinq::XName::get(local, W_NS); }
xmllinq::XName m(std::string_view local) { return xmllinq::XName::get(local, M_NS); }

const xmllinq::XName& pt_unique_id() {
  static const xmllinq::XName n = namespaces::PT::unique_id();
  return n;
}
const xmllinq::XName& pt_run_ids() {
  static const xmllinq::XName n = namespaces::PT::run_ids();
  return n;
}

bool is_w(const xmllinq::XName& name, std::string_view local) {
  return namespaces::is_w(name, local);
}
bool in_w(const xmllinq::XName& name) { return name.namespace_uri() == W_NS; }
bool in_m(const xmllinq::XName& name) { return name.namespace_uri() == M_NS; }

// Turns a list entry such as X(p_pr, "pPr") into a function p_pr() whose static holds w("pPr").
// The header declares its functions from the same list, so an entry added there needs no edit
// here.
#define QRV_RP_DEFINE(ident, text)                        \
  const xmllinq::XName& ident() {                         \
    static const xmllinq::XName n = w(text);              \
    return n;                                             \
  }
QRV_RP_W_NAMES(QRV_RP_DEFINE)
#undef QRV_RP_DEFINE

#define QRV_RP_DEFINE_M(ident, text)                      \
  const xmllinq::XName& ident() {                         \
    static const xmllinq::XName n = m(text);              \
    return n;                                             \
  }
QRV_RP_DEFINE_M(m_o_math, "oMath")
QRV_RP_DEFINE_M(m_o_math_para, "oMathPara")
QRV_RP_DEFINE_M(m_r, "r")
QRV_RP_DEFINE_M(m_ctrl_pr, "ctrlPr")
QRV_RP_DEFINE_M(m_f, "f")
QRV_RP_DEFINE_M(m_f_pr, "fPr")
QRV_RP_DEFINE_M(m_t, "t")
#undef QRV_RP_DEFINE_M

const xmllinq::XName& mc_alternate_content() {
  static const xmllinq::XName n = xmllinq::XName::get("AlternateContent", MC_NS);
  return n;
}

}  // namespace revision_processor::names
