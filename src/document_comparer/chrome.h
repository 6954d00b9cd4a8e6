// Package chrome of the redline: font table merge, factory parts, core
// relationships, custom properties, deleted-paragraph spacing and the stray
// final inserted paragraph.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "document_comparer/main_tree.h"
#include "opc/package.h"
#include "xmllinq/dom.h"

namespace document_comparer {

// The built-in part texts created when the redline lacks them.
extern const std::string_view FACTORY_SETTINGS_XML;
extern const std::string_view FACTORY_WEB_SETTINGS_XML;
extern const std::string_view FACTORY_FONT_TABLE_XML;
extern const std::string_view FACTORY_THEME_XML;

// The redline font table with the fonts only the modified declares, or
// nothing when none was added.
std::optional<std::string> merge_revised_font_table(std::string_view redline_text, std::string_view modified_text);

// Creates settings, web settings, font table and theme parts when missing.
void ensure_factory_package_chrome(opc::PartFs& redline, std::string_view main_part);

// Relates the main part to core parts that exist but are not related.
void repair_missing_core_relationships(opc::PartFs& redline, std::string_view main_part);

// The custom properties part the package relationships name, if any.
std::optional<std::string> custom_props_part(const opc::PartFs& package);

// Adds the modified document's custom properties the redline lacks.
void merge_custom_properties(opc::PartFs& redline, const opc::PartFs& modified);

// Whether the text holds "paraId", the name of the paragraph ids the
// spacing and stray-paragraph passes read.
bool may_hold_paragraph_ids(std::string_view text);

// The redline main part with deleted paragraphs' original spacing restored,
// or nothing when nothing was restored.
std::optional<std::string> restore_deleted_paragraph_spacing(std::string_view original_main,
                                                             std::string_view redline_main);
// The same on a parsed redline main part; whether anything was restored.
bool restore_deleted_paragraph_spacing(std::string_view original_main, xmllinq::Dom& redline,
                                       xmllinq::NodeId redline_root);

// Whether the paragraph is an empty paragraph with an inserted mark.
bool is_empty_inserted_paragraph(const xmllinq::Dom& dom, xmllinq::NodeId paragraph);

// Removes an empty inserted paragraph repeating the modified's last paragraph.
// The redline's main part is the shared tree.
void remove_stray_final_inserted_paragraph(MainTree& main, const opc::PartFs& modified);

}  // namespace document_comparer
