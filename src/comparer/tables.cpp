/*
 * Holds the comparer's name tables as compile-time lists of namespace tag and local name, and
 * turns them into lookup structures on first use. A list passes through set(), which resolves each
 * entry with to_xname() and ns_uri() and files it in a NameSet, a small open-addressed hash table.
 * Static assertions tie the range markers in two of the lists to the shared marker table, so a
 * mismatch stops the build. The walk-through records take a similar path from RECURSION_SPECS to a
 * vector that recursion_info() searches.
 */
#include "comparer/tables.h"

#include "util/range_markers.h"
#include "util/stop.h"

namespace comparer::tables {

std::string_view ns_uri(Ns ns) {
  switch (ns) {
    case Ns::W: return "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
    case Ns::M: return "http://schemas.openxmlformats.org/officeDocument/2006/math";
    case Ns::R: return "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    case Ns::A: return "http://schemas.openxmlformats.org/drawingml/2006/main";
    case Ns::C: return "http://schemas.openxmlformats.org/drawingml/2006/chart";
    case Ns::Dgm: return "http://schemas.openxmlformats.org/drawingml/2006/diagram";
    case Ns::V: return "urn:schemas-microsoft-com:vml";
    case Ns::O: return "urn:schemas-microsoft-com:office:office";
    case Ns::W10: return "urn:schemas-microsoft-com:office:word";
    case Ns::Wp14: return "http://schemas.microsoft.com/office/word/2010/wordprocessingDrawing";
    case Ns::Wne: return "http://schemas.microsoft.com/office/word/2006/wordml";
    case Ns::Mc: return "http://schemas.openxmlformats.org/markup-compatibility/2006";
    case Ns::None: return "";
  }
  // Without a default label a compiler can warn about a new Ns value that lacks a case; until it
  // has one, its names would land in no namespace, like those of Ns::None.
  return "";
}

xmllinq::XName to_xname(const NameSpec& spec) {
  return xmllinq::XName::get(spec.local, ns_uri(spec.ns));
}

// The name's one-based place goes into the first free slot at or after its home slot, the same
// path contains() follows. The limit is tested before anything is stored: the 64th name gives 4 *
// 64 = 256 and passes, the 65th gives 260 and stops. The free slots this leaves are also what ends
// the probe loops, here and in contains().
void NameSet::insert(const xmllinq::XName& name) {
  if (contains(name)) return;
  // A quarter full at most keeps every probe short.
  if (4 * (names_.size() + 1) > SLOTS) util::stop::fail("Internal error: a name table holds too many names");
  names_.push_back(name);
  // Probing wraps through the mask: with slot 255 taken, the next one tried is 256 & 255 = 0.
  std::size_t k = home(name);
  while (slots_[k] != 0) k = (k + 1) & (SLOTS - 1);
  // The name is already in names_, so the size is its index plus one; 0 stays reserved for a free
  // slot, and 64 names fit a byte easily.
  slots_[k] = static_cast<std::uint8_t>(names_.size());
}

NameSet set(std::span<const NameSpec> names, std::size_t count) {
  NameSet out;
  for (const auto& n : names) out.insert(to_xname(n));
  return out;
}

// The header's extern declaration gives these lists external linkage, which constexpr alone would
// not. The array size stands in both places and must change in both. A size larger than the
// entries still compiles and pads the list with NameSpec{}, which is Ns::W with an empty local
// name, because W is the enum's zero value.
constexpr std::array<NameSpec, 11> INVALID_ELEMENTS_LIST{{
    {Ns::W, "altChunk"},
    {Ns::W, "customXml"},
    {Ns::W, "customXmlDelRangeStart"},
    {Ns::W, "customXmlDelRangeEnd"},
    {Ns::W, "customXmlInsRangeStart"},
    {Ns::W, "customXmlInsRangeEnd"},
    {Ns::W, "customXmlMoveFromRangeStart"},
    {Ns::W, "customXmlMoveFromRangeEnd"},
    {Ns::W, "customXmlMoveToRangeStart"},
    {Ns::W, "customXmlMoveToRangeEnd"},
    {Ns::W, "subDoc"},
}};

constexpr std::array<NameSpec, 21> ALLOWABLE_RUN_CHILDREN_LIST{{
    {Ns::W, "br"},          {Ns::W, "drawing"},           {Ns::W, "cr"},
    {Ns::W, "dayLong"},     {Ns::W, "dayShort"},          {Ns::W, "footnoteReference"},
    {Ns::W, "endnoteReference"}, {Ns::W, "monthLong"},    {Ns::W, "monthShort"},
    {Ns::W, "noBreakHyphen"}, {Ns::W, "pgNum"},           {Ns::W, "ptab"},
    {Ns::W, "softHyphen"},  {Ns::W, "sym"},               {Ns::W, "tab"},
    {Ns::W, "yearLong"},    {Ns::W, "yearShort"},         {Ns::M, "oMathPara"},
    {Ns::M, "oMath"},       {Ns::W, "fldChar"},           {Ns::W, "instrText"},
}};

constexpr std::array<NameSpec, 18> ELEMENTS_TO_THROW_AWAY_LIST{{
    {Ns::W, "bookmarkStart"},
    {Ns::W, "bookmarkEnd"},
    {Ns::W, "commentRangeStart"},
    {Ns::W, "commentRangeEnd"},
    {Ns::W, "lastRenderedPageBreak"},
    {Ns::W, "proofErr"},
    {Ns::W, "tblPr"},
    {Ns::W, "sectPr"},
    {Ns::W, "permEnd"},
    {Ns::W, "permStart"},
    {Ns::W, "footnoteRef"},
    {Ns::W, "endnoteRef"},
    {Ns::W, "separator"},
    {Ns::W, "continuationSeparator"},
    {Ns::W, "moveFromRangeStart"},
    {Ns::W, "moveFromRangeEnd"},
    {Ns::W, "moveToRangeStart"},
    {Ns::W, "moveToRangeEnd"},
}};

// Whether the range markers among the entries of list are those of the
// marker table's families, each once. The two lists keep their own order
// (atomisation meets their names in it); their markers must not drift from
// the shared table.
template <std::size_t N>
constexpr bool holds_markers_of(const std::array<NameSpec, N>& list, std::uint8_t families) {
  // First direction: an entry that is a known marker of some other family fails the check. Entries
  // that are no markers, such as altChunk, pass.
  for (const auto& spec : list)
    if (spec.ns == Ns::W && util::range_markers::is_marker(spec.local) &&
        !util::range_markers::is_marker(spec.local, families))
      return false;
  // Second direction: a marker of the requested families must occur exactly once, so both a
  // forgotten one (seen 0) and a repeated one (seen 2) fail.
  for (const auto& marker : util::range_markers::MARKERS) {
    // Families are bits, so one call can cover several, as ANNOTATIONS | MOVE does below.
    if ((marker.family & families) == 0) continue;
    std::size_t seen = 0;
    for (const auto& spec : list) seen += spec.ns == Ns::W && spec.local == marker.local ? 1 : 0;
    if (seen != 1) return false;
  }
  return true;
}
// Fails the build when the shared table gains a marker of this family that the list lacks.
static_assert(holds_markers_of(INVALID_ELEMENTS_LIST, util::range_markers::CUSTOM_XML));
static_assert(holds_markers_of(ELEMENTS_TO_THROW_AWAY_LIST,
                               util::range_markers::ANNOTATIONS | util::range_markers::MOVE));

// Overlaps other tables on purpose of lookup by name: footnoteRef and separator, for example, are
// also among the elements to throw away. Membership in one set therefore says nothing about the
// others.
constexpr std::array<NameSpec, 24> WORD_BREAK_ELEMENTS_LIST{{
    {Ns::W, "pPr"},        {Ns::W, "tab"},         {Ns::W, "br"},
    {Ns::W, "continuationSeparator"}, {Ns::W, "cr"}, {Ns::W, "dayLong"},
    {Ns::W, "dayShort"},   {Ns::W, "drawing"},     {Ns::W, "pict"},
    {Ns::W, "endnoteRef"}, {Ns::W, "footnoteRef"}, {Ns::W, "monthLong"},
    {Ns::W, "monthShort"}, {Ns::W, "noBreakHyphen"}, {Ns::W, "object"},
    {Ns::W, "ptab"},       {Ns::W, "separator"},   {Ns::W, "sym"},
    {Ns::W, "yearLong"},   {Ns::W, "yearShort"},   {Ns::M, "oMathPara"},
    {Ns::M, "oMath"},      {Ns::W, "footnoteReference"}, {Ns::W, "endnoteReference"},
}};

constexpr std::array<NameSpec, 5> COMPARISON_GROUPING_ELEMENTS_LIST{{
    {Ns::W, "p"}, {Ns::W, "tbl"}, {Ns::W, "tr"}, {Ns::W, "tc"}, {Ns::W, "txbxContent"},
}};

// The five grouping elements plus drawing and pict; a change to the grouping list has to be
// weighed here too, since nothing ties the two together.
constexpr std::array<NameSpec, 7> ELEMENTS_TO_HAVE_SHA1_LIST{{
    {Ns::W, "p"},       {Ns::W, "tbl"},  {Ns::W, "tr"},          {Ns::W, "tc"},
    {Ns::W, "drawing"}, {Ns::W, "pict"}, {Ns::W, "txbxContent"},
}};

// Names with Ns::None match attributes without a namespace, so id here does not match the r:id of
// the relationship attributes.
constexpr std::array<NameSpec, 6> ATTRIBUTES_TO_TRIM_WHEN_CLONING_LIST{{
    {Ns::Wp14, "anchorId"}, {Ns::Wp14, "editId"}, {Ns::None, "ObjectID"},
    {Ns::None, "ShapeID"},  {Ns::None, "id"},     {Ns::None, "type"},
}};

constexpr std::array<NameSpec, 9> S_RELATIONSHIP_ATTRIBUTE_NAMES_LIST{{
    {Ns::R, "embed"}, {Ns::R, "link"}, {Ns::R, "id"},   {Ns::R, "cs"},   {Ns::R, "dm"},
    {Ns::R, "lo"},    {Ns::R, "qs"},   {Ns::R, "href"}, {Ns::R, "pict"},
}};

constexpr std::array<NameSpec, 30> S_ELEMENTS_WITH_RELATIONSHIP_IDS_LIST{{
    {Ns::A, "blip"},          {Ns::A, "hlinkClick"},       {Ns::A, "relIds"},
    {Ns::C, "chart"},         {Ns::C, "externalData"},     {Ns::C, "userShapes"},
    {Ns::Dgm, "relIds"},      {Ns::O, "OLEObject"},        {Ns::V, "fill"},
    {Ns::V, "imagedata"},     {Ns::V, "stroke"},           {Ns::W, "altChunk"},
    {Ns::W, "attachedTemplate"}, {Ns::W, "control"},       {Ns::W, "dataSource"},
    {Ns::W, "embedBold"},     {Ns::W, "embedBoldItalic"},  {Ns::W, "embedItalic"},
    {Ns::W, "embedRegular"},  {Ns::W, "footerReference"},  {Ns::W, "headerReference"},
    {Ns::W, "headerSource"},  {Ns::W, "hyperlink"},        {Ns::W, "printerSettings"},
    {Ns::W, "recipientData"}, {Ns::W, "saveThroughXslt"},  {Ns::W, "sourceFileName"},
    {Ns::W, "src"},           {Ns::W, "subDoc"},           {Ns::Wne, "toolbarData"},
}};

// Function-local statics give the one-time, thread-safe build.
#define QRV_SET_TABLE(NAME)                                               \
  const NameSet& NAME() {                                                 \
    static const NameSet s = set(NAME##_LIST, NAME##_LIST.size());        \
    return s;                                                             \
  }

// Each line defines the accessor of that name over the list with _LIST appended, so a new table
// needs its list, this line and both header declarations. The returned reference stays valid until
// the program's statics are destroyed.
QRV_SET_TABLE(INVALID_ELEMENTS)
QRV_SET_TABLE(ALLOWABLE_RUN_CHILDREN)
QRV_SET_TABLE(ELEMENTS_TO_THROW_AWAY)
QRV_SET_TABLE(WORD_BREAK_ELEMENTS)
QRV_SET_TABLE(COMPARISON_GROUPING_ELEMENTS)
QRV_SET_TABLE(ELEMENTS_TO_HAVE_SHA1)
QRV_SET_TABLE(ATTRIBUTES_TO_TRIM_WHEN_CLONING)
QRV_SET_TABLE(S_RELATIONSHIP_ATTRIBUTE_NAMES)
QRV_SET_TABLE(S_ELEMENTS_WITH_RELATIONSHIP_IDS)

#undef QRV_SET_TABLE

namespace {

// A compile-time form of RecursionInfo: the fixed array stands in for the vector, and unused
// places in skip are filled with {}.
struct RecursionSpec {
  NameSpec name;
  std::array<NameSpec, 3> skip;
  std::size_t skip_count;  // 0 with has_skip false: every child entered
  bool has_skip;
};

// A name can be skipped under one parent and still have a record: v:shapetype is left out below
// w:pict but has its own entry for where it is met elsewhere.
constexpr std::array<RecursionSpec, 22> RECURSION_SPECS{{
    {{Ns::W, "del"}, {}, 0, false},
    {{Ns::W, "ins"}, {}, 0, false},
    {{Ns::W, "moveFrom"}, {}, 0, false},
    {{Ns::W, "moveTo"}, {}, 0, false},
    {{Ns::W, "tbl"}, {{{Ns::W, "tblPr"}, {Ns::W, "tblGrid"}, {Ns::W, "tblPrEx"}}}, 3, true},
    {{Ns::W, "tr"}, {{{Ns::W, "trPr"}, {Ns::W, "tblPrEx"}, {}}}, 2, true},
    {{Ns::W, "tc"}, {{{Ns::W, "tcPr"}, {Ns::W, "tblPrEx"}, {}}}, 2, true},
    {{Ns::W, "pict"}, {{{Ns::V, "shapetype"}, {}, {}}}, 1, true},
    {{Ns::V, "group"}, {}, 0, false},
    {{Ns::V, "shape"}, {}, 0, false},
    {{Ns::V, "rect"}, {}, 0, false},
    {{Ns::V, "textbox"}, {}, 0, false},
    {{Ns::O, "lock"}, {}, 0, false},
    {{Ns::W, "txbxContent"}, {}, 0, false},
    {{Ns::W10, "wrap"}, {}, 0, false},
    {{Ns::W, "sdt"}, {{{Ns::W, "sdtPr"}, {Ns::W, "sdtEndPr"}, {}}}, 2, true},
    {{Ns::W, "sdtContent"}, {}, 0, false},
    {{Ns::W, "hyperlink"}, {}, 0, false},
    {{Ns::W, "fldSimple"}, {}, 0, false},
    {{Ns::V, "shapetype"}, {}, 0, false},
    {{Ns::W, "smartTag"}, {{{Ns::W, "smartTagPr"}, {}, {}}}, 1, true},
    {{Ns::W, "ruby"}, {{{Ns::W, "rubyPr"}, {}, {}}}, 1, true},
}};

}  // namespace

// The lambda runs once, on the first call, and the vector is const afterwards, so pointers to its
// records stay good.
const std::vector<RecursionInfo>& RECURSION_ELEMENTS() {
  static const std::vector<RecursionInfo> records = [] {
    std::vector<RecursionInfo> out;
    out.reserve(RECURSION_SPECS.size());
    for (const auto& spec : RECURSION_SPECS) {
      RecursionInfo info{to_xname(spec.name), std::nullopt};
      // Without has_skip the optional stays empty, which means every child is entered.
      if (spec.has_skip) {
        std::vector<xmllinq::XName> skip;
        // Stops at skip_count so that the filler is not turned into a name: w:tr yields trPr and
        // tblPrEx, and the third place is ignored.
        for (std::size_t i = 0; i < spec.skip_count; ++i) skip.push_back(to_xname(spec.skip[i]));
        info.skip_children = std::move(skip);
      }
      out.push_back(std::move(info));
    }
    return out;
  }();
  return records;
}

// A linear search over the records by full name, namespace included. The pointer leads into the
// shared vector, so the caller must not free it.
const RecursionInfo* recursion_info(const xmllinq::XName& name) {
  for (const auto& r : RECURSION_ELEMENTS())
    if (r.name == name) return &r;
  // Null is an ordinary answer, for w:p for instance, and has to be tested before use.
  return nullptr;
}

}  // namespace comparer::tables
