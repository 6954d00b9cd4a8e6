#include "namespaces.h"

#include <cstdint>
#include <cstring>

namespace namespaces {

namespace {

// The names of one namespace made last on this thread, by local name: the
// passes ask for the same few names over and over. An entry holds what
// XName::get gave for its local name: the instances the thread's pool holds
// for it (a full pool gives a fresh one, kept here, each time), so a name
// from here is the very name XName::get gives.
struct NameMemo {
  static constexpr std::size_t SLOTS = 64;
  static constexpr std::size_t LONGEST = 22;
  struct Entry {
    std::uint8_t len = 0xFF;  // no name yet
    char local[LONGEST];
    xmllinq::XName name;
  };
  Entry entries[SLOTS];
};

xmllinq::XName memo_name(NameMemo& memo, std::string_view local, std::string_view uri) {
  const std::size_t n = local.size();
  if (n == 0 || n > NameMemo::LONGEST) return xmllinq::XName::get(local, uri);
  const auto at = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(local[i])); };
  const std::uint32_t key = (at(0) * 31u + at(n - 1)) * 131u + at(n / 2) * 7u + static_cast<std::uint32_t>(n);
  NameMemo::Entry& e = memo.entries[(key * 2654435761u) >> 26];
  if (e.len == n && std::memcmp(e.local, local.data(), n) == 0) return e.name;
  e.name = xmllinq::XName::get(local, uri);
  std::memcpy(e.local, local.data(), n);
  e.len = static_cast<std::uint8_t>(n);
  return e.name;
}

}  // namespace

// Each static is built once per process on first use (the guard of a
// function-local static makes other threads wait), local name interned first.
#define QRV_STATIC(Type, acc, local) \
  const xmllinq::XName& Type::acc() { \
    static const xmllinq::XName name = xmllinq::XName::get(local, Type::URI); \
    return name; \
  }

xmllinq::XName W::name(std::string_view local) {
  thread_local NameMemo memo;
  return memo_name(memo, local, URI);
}
QRV_STATIC(W, author, "author")
QRV_STATIC(W, body, "body")
QRV_STATIC(W, bookmark_end, "bookmarkEnd")
QRV_STATIC(W, bookmark_start, "bookmarkStart")
QRV_STATIC(W, cell_del, "cellDel")
QRV_STATIC(W, cell_ins, "cellIns")
QRV_STATIC(W, cell_merge, "cellMerge")
QRV_STATIC(W, date, "date")
QRV_STATIC(W, del, "del")
QRV_STATIC(W, del_instr_text, "delInstrText")
QRV_STATIC(W, del_text, "delText")
QRV_STATIC(W, document, "document")
QRV_STATIC(W, drawing, "drawing")
QRV_STATIC(W, endnote, "endnote")
QRV_STATIC(W, fld_char, "fldChar")
QRV_STATIC(W, fld_simple, "fldSimple")
QRV_STATIC(W, footnote, "footnote")
QRV_STATIC(W, ftr, "ftr")
QRV_STATIC(W, grid_span, "gridSpan")
QRV_STATIC(W, hdr, "hdr")
QRV_STATIC(W, hyperlink, "hyperlink")
QRV_STATIC(W, id, "id")
QRV_STATIC(W, ins, "ins")
QRV_STATIC(W, instr_text, "instrText")
QRV_STATIC(W, jc_el, "jc")
QRV_STATIC(W, move_from, "moveFrom")
QRV_STATIC(W, move_from_range_end, "moveFromRangeEnd")
QRV_STATIC(W, move_from_range_start, "moveFromRangeStart")
QRV_STATIC(W, move_to, "moveTo")
QRV_STATIC(W, move_to_range_end, "moveToRangeEnd")
QRV_STATIC(W, move_to_range_start, "moveToRangeStart")
QRV_STATIC(W, num_pr, "numPr")
QRV_STATIC(W, numbering_change, "numberingChange")
QRV_STATIC(W, object, "object")
QRV_STATIC(W, p, "p")
QRV_STATIC(W, p_pr, "pPr")
QRV_STATIC(W, p_pr_change, "pPrChange")
QRV_STATIC(W, p_style, "pStyle")
QRV_STATIC(W, pict, "pict")
QRV_STATIC(W, r, "r")
QRV_STATIC(W, r_pr, "rPr")
QRV_STATIC(W, r_pr_change, "rPrChange")
QRV_STATIC(W, sdt, "sdt")
QRV_STATIC(W, sdt_content, "sdtContent")
QRV_STATIC(W, sdt_pr, "sdtPr")
QRV_STATIC(W, sect_pr, "sectPr")
QRV_STATIC(W, smart_tag, "smartTag")
QRV_STATIC(W, spacing_el, "spacing")
QRV_STATIC(W, t, "t")
QRV_STATIC(W, tbl, "tbl")
QRV_STATIC(W, tbl_pr, "tblPr")
QRV_STATIC(W, tc, "tc")
QRV_STATIC(W, tc_pr, "tcPr")
QRV_STATIC(W, tr, "tr")
QRV_STATIC(W, tr_pr, "trPr")
QRV_STATIC(W, txbx_content, "txbxContent")
QRV_STATIC(W, v_merge, "vMerge")
QRV_STATIC(W, val, "val")

xmllinq::XName M::name(std::string_view local) { return xmllinq::XName::get(local, URI); }

xmllinq::XName MC::name(std::string_view local) { return xmllinq::XName::get(local, URI); }

xmllinq::XName O::name(std::string_view local) { return xmllinq::XName::get(local, URI); }

xmllinq::XName VML::name(std::string_view local) { return xmllinq::XName::get(local, URI); }

xmllinq::XName W14::name(std::string_view local) { return xmllinq::XName::get(local, URI); }

xmllinq::XName WP::name(std::string_view local) { return xmllinq::XName::get(local, URI); }

xmllinq::XName PT::name(std::string_view local) {
  thread_local NameMemo memo;
  return memo_name(memo, local, URI);
}
QRV_STATIC(PT, unid, "Unid")
QRV_STATIC(PT, sha1_hash, "SHA1Hash")
QRV_STATIC(PT, correlated_sha1_hash, "CorrelatedSHA1Hash")
QRV_STATIC(PT, structure_sha1_hash, "StructureSHA1Hash")
QRV_STATIC(PT, status, "Status")
QRV_STATIC(PT, unique_id, "UniqueId")
QRV_STATIC(PT, run_ids, "RunIds")
QRV_STATIC(PT, default_line, "DefaultLine")
QRV_STATIC(PT, has_default_table_style, "HasDefaultTableStyle")
QRV_STATIC(PT, original_list, "OriginalList")

#undef QRV_STATIC

}  // namespace namespaces
