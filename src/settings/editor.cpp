/*
 * Rewrites a docx so that its settings part carries a request. Bytes are opened as a package, the
 * settings part is found through the main part's relationships or created beside it, parsed into a
 * Dom, edited child by child, serialized back and zipped again. Edits go through set_child and
 * remove_child, and set_child takes its insertion point from the position of names in CHILD_ORDER.
 * The package is changed in place along the way, so a caller that gets an error from
 * apply_settings should drop it, as apply_settings_to_docx does.
 */
#include "settings/editor.h"

#include <algorithm>
#include <optional>

#include "namespaces.h"
#include "util/stop.h"
#include "xmllinq/parse.h"
#include "xmllinq/serialize.h"

namespace settings {
namespace {

using namespaces::W;
using xmllinq::Dom;
using xmllinq::NodeId;

// Compared exactly with a relationship's type, and written as the type when a relationship has to
// be added.
constexpr std::string_view SETTINGS_REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/settings";
constexpr std::string_view SETTINGS_TYPE = "application/vnd.openxmlformats-officedocument.wordprocessingml.settings+xml";

// Short names for the table below; the first is WM because W is already taken by the using
// declaration above.
constexpr std::string_view WM = namespaces::W::URI;
constexpr std::string_view M = namespaces::M::URI;
constexpr std::string_view SL = SL_URI;
constexpr std::string_view W14 = namespaces::W14::URI;
constexpr std::string_view W15 = W15_URI;

}  // namespace

// The index of a row is its rank: set_child compares these indexes, so a row in the wrong place
// puts new elements in the wrong place. A new row needs the size changed here and in the header.
// The namespace is part of the key, since docId stands in the table twice, once under W14 and once
// under W15.
const std::array<ChildName, 103> CHILD_ORDER = {{
    {WM, "writeProtection"}, {WM, "view"}, {WM, "zoom"}, {WM, "removePersonalInformation"}, {WM, "removeDateAndTime"},
    {WM, "doNotDisplayPageBoundaries"}, {WM, "displayBackgroundShape"}, {WM, "printPostScriptOverText"},
    {WM, "printFractionalCharacterWidth"}, {WM, "printFormsData"}, {WM, "embedTrueTypeFonts"},
    {WM, "embedSystemFonts"}, {WM, "saveSubsetFonts"}, {WM, "saveFormsData"}, {WM, "mirrorMargins"},
    {WM, "alignBordersAndEdges"}, {WM, "bordersDoNotSurroundHeader"}, {WM, "bordersDoNotSurroundFooter"},
    {WM, "gutterAtTop"}, {WM, "hideSpellingErrors"}, {WM, "hideGrammaticalErrors"}, {WM, "activeWritingStyle"},
    {WM, "proofState"}, {WM, "formsDesign"}, {WM, "attachedTemplate"}, {WM, "linkStyles"},
    {WM, "stylePaneFormatFilter"}, {WM, "stylePaneSortMethod"}, {WM, "documentType"}, {WM, "mailMerge"},
    {WM, "revisionView"}, {WM, "trackRevisions"}, {WM, "doNotTrackMoves"}, {WM, "doNotTrackFormatting"},
    {WM, "documentProtection"}, {WM, "autoFormatOverride"}, {WM, "styleLockTheme"}, {WM, "styleLockQFSet"},
    {WM, "defaultTabStop"}, {WM, "autoHyphenation"}, {WM, "consecutiveHyphenLimit"}, {WM, "hyphenationZone"},
    {WM, "doNotHyphenateCaps"}, {WM, "showEnvelope"}, {WM, "summaryLength"}, {WM, "clickAndTypeStyle"},
    {WM, "defaultTableStyle"}, {WM, "evenAndOddHeaders"}, {WM, "bookFoldRevPrinting"}, {WM, "bookFoldPrinting"},
    {WM, "bookFoldPrintingSheets"}, {WM, "drawingGridHorizontalSpacing"}, {WM, "drawingGridVerticalSpacing"},
    {WM, "displayHorizontalDrawingGridEvery"}, {WM, "displayVerticalDrawingGridEvery"},
    {WM, "doNotUseMarginsForDrawingGridOrigin"}, {WM, "drawingGridHorizontalOrigin"},
    {WM, "drawingGridVerticalOrigin"}, {WM, "doNotShadeFormData"}, {WM, "noPunctuationKerning"},
    {WM, "characterSpacingControl"}, {WM, "printTwoOnOne"}, {WM, "strictFirstAndLastChars"}, {WM, "noLineBreaksAfter"},
    {WM, "noLineBreaksBefore"}, {WM, "savePreviewPicture"}, {WM, "doNotValidateAgainstSchema"}, {WM, "saveInvalidXml"},
    {WM, "ignoreMixedContent"}, {WM, "alwaysShowPlaceholderText"}, {WM, "doNotDemarcateInvalidXml"},
    {WM, "saveXmlDataOnly"}, {WM, "useXSLTWhenSaving"}, {WM, "saveThroughXslt"}, {WM, "showXMLTags"},
    {WM, "alwaysMergeEmptyNamespace"}, {WM, "updateFields"}, {WM, "hdrShapeDefaults"}, {WM, "footnotePr"},
    {WM, "endnotePr"}, {WM, "compat"}, {WM, "docVars"}, {WM, "rsids"}, {M, "mathPr"}, {WM, "uiCompat97To2003"},
    {WM, "attachedSchema"}, {WM, "themeFontLang"}, {WM, "clrSchemeMapping"}, {WM, "doNotIncludeSubdocsInStats"},
    {WM, "doNotAutoCompressPictures"}, {WM, "forceUpgrade"}, {WM, "captions"}, {WM, "readModeInkLockDown"},
    {SL, "schemaLibrary"}, {WM, "shapeDefaults"}, {WM, "decimalSymbol"}, {WM, "listSeparator"}, {W14, "docId"},
    {W14, "discardImageEditingData"}, {W14, "defaultImageDpi"}, {W14, "conflictMode"},
    {W15, "chartTrackingRefBased"}, {W15, "docId"}
}};

namespace {

// The entry number of a child element, or nothing for a name not in the
// table.
std::optional<std::size_t> entry_of(const xmllinq::XName& name) {
  // A linear scan; the local name is compared first because it differs in nearly all rows, while
  // most share one namespace.
  for (std::size_t k = 0; k < CHILD_ORDER.size(); ++k) {
    if (CHILD_ORDER[k].local == name.local_name() && CHILD_ORDER[k].ns == name.namespace_uri()) return k;
  }
  return std::nullopt;
}

}  // namespace

// Matches on the w: namespace as well as the local name, so a child of the same local name in
// another namespace stays. Duplicates all go, and with no match nothing changes.
void remove_child(Dom& dom, NodeId root, std::string_view local) {
  for (const NodeId c : dom.elements(root, W::name(local))) dom.remove(c);
}

// The attribute names are views that need to live only for the duration of the call.
void set_child(Dom& dom, NodeId root, std::string_view local,
               const std::vector<std::pair<std::string_view, std::string>>& attributes) {
  // The old elements go first, so that the search below sees just the other children and the
  // result holds one element of this name.
  remove_child(dom, root, local);
  const auto entry = entry_of(W::name(local));
  // The name comes from code, not from the document, so one outside the table is a programming
  // error and not a result for the caller.
  if (!entry) util::stop::fail("a CT_Settings child");
  const NodeId made = dom.new_element(W::name(local));
  for (const auto& [name, value] : attributes) dom.set_attribute_value(made, W::name(name), value);
  // The new element goes before the first child with a higher rank. With the children zoom (2) and
  // defaultTabStop (38), trackRevisions (31) passes zoom and lands before defaultTabStop.
  for (const NodeId c : dom.elements(root)) {
    const auto k = entry_of(dom.name_ref(c));
    // A child whose name is not in the table has no rank and is passed over, so foreign elements
    // neither stop the search nor get moved.
    if (k && *k > *entry) {
      dom.add_before_self(c, made);
      return;
    }
  }
  // No child ranks higher, which includes an empty root, so the end is the right place.
  dom.add(root, made);
}

std::expected<void, std::string> apply_settings(opc::PartFs& package, std::string_view main_part,
                                                const SettingsRequest& request) {
  // Stays empty until a settings relationship is found; that decides whether one must be added
  // below.
  std::optional<std::string> name;
  if (const auto* rels = package.read_rels_for(main_part)) {
    for (const auto& r : rels->rels) {
      // The first internal match wins. An external target lies outside the package and cannot be
      // edited as a part.
      if (r.rel_type == SETTINGS_REL && !r.external()) {
        name = opc::resolve_rel_target(main_part, r.target);
        break;
      }
    }
  }
  if (!name) {
    const auto slash = main_part.rfind('/');
    // The new part goes in the main part's folder: "word/document.xml" gives "word/settings.xml",
    // and a main part without a slash gives "settings.xml". This keeps the relative target
    // "settings.xml" added below correct.
    name = slash == std::string_view::npos ? std::string("settings.xml")
                                           : std::string(main_part.substr(0, slash)) + "/settings.xml";
    // A part of that name may exist without a relationship from the main part; its content is then
    // kept and edited, and it just gets linked.
    if (!package.part_bytes(*name)) {
      package.set_part(*name, "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:settings xmlns:w=\"" +
                                  std::string(W::URI) + "\"/>");
    }
    package.add_content_type_override("/" + *name, SETTINGS_TYPE);
    package.part_rels_mut(main_part).add(SETTINGS_REL, "settings.xml");
  }
  Dom dom;
  const NodeId doc = xmllinq::parse::parse_xdocument(dom, package.part_string(*name).value_or(std::string()));
  const auto root = dom.root(doc);
  // The name check covers the namespace too, so a root called settings in another namespace is
  // refused before any of its children are touched.
  if (!root || !dom.name_is(*root, W::name("settings"))) return std::unexpected(*name + " is not a w:settings part");
  // Each setting has three states: absent leaves the document as it is, true writes the element,
  // false takes it out. An element without attributes means on, so no value needs to be written.
  if (request.track_revisions) {
    if (*request.track_revisions) {
      set_child(dom, *root, "trackRevisions", {});
    } else {
      remove_child(dom, *root, "trackRevisions");
    }
  }
  if (request.update_fields) {
    if (*request.update_fields) {
      set_child(dom, *root, "updateFields", {});
    } else {
      remove_child(dom, *root, "updateFields");
    }
  }
  if (request.protection) {
    // Here None is a request to lift the protection, unlike an absent protection, which leaves
    // existing protection in place.
    if (request.protection->edit == ProtectionEdit::None) {
      remove_child(dom, *root, "documentProtection");
    } else {
      // The enum value indexes the name table, so both must keep the same order. The old element
      // is replaced whole, so attributes it had beyond these two are gone afterwards.
      set_child(dom, *root, "documentProtection",
                {{"edit", std::string(PROTECTION_EDIT_NAMES[static_cast<std::size_t>(request.protection->edit)])},
                 {"enforcement", request.protection->enforcement ? "1" : "0"}});
    }
  }
  package.set_part(*name, xmllinq::serialize::serialize_document(dom, doc));
  return {};
}

std::expected<std::string, std::string> apply_settings_to_docx(std::string_view docx, const SettingsRequest& request) {
  auto package = opc::PartFs::open(docx);
  if (!package) return std::unexpected(package.error().display());
  const auto main = package->main_document_part();
  // An empty name is treated like a missing one, since no relationships or folder could be derived
  // from it.
  if (!main || main->empty()) return std::unexpected(std::string("the package has no main document part"));
  if (auto done = apply_settings(*package, *main, request); !done) return std::unexpected(std::move(done.error()));
  auto bytes = package->to_zip();
  if (!bytes) return std::unexpected(bytes.error().display());
  return std::move(*bytes);
}

}  // namespace settings
