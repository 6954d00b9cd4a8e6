/*
 * Checks how settings requests are applied to a .docx held in memory. One helper builds package
 * bytes with or without a settings part and its relationship, the editor turns them and a request
 * into new bytes, and another helper reopens the result and reduces the settings part to a compact
 * string for comparison. The tests cover the child order table, the placing and removal of
 * elements, the creation of what is missing, and refusals returned as error values.
 */
#include "settings/editor.h"

#include <gtest/gtest.h>

#include <string>

#include "namespaces.h"
#include "opc/package.h"
#include "support/zip_builder.h"

namespace {

// The leading space lets this follow an element name directly. children_of searches for the same
// text, space included, so it must match what the editor writes.
constexpr const char* NS = R"( xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")";
// The target is relative to the folder of word/document.xml and therefore means word/settings.xml.
constexpr const char* SETTINGS_REL =
    R"(<Relationship Id="rId7" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/settings" )"
    R"(Target="settings.xml"/>)";

// A minimal package, with word/settings.xml holding the children when given
// and related from the main part when related is set.
std::string docx(const char* children, bool related) {
  auto entries = testzip::minimal_docx();
  if (children) {
    entries.emplace_back("word/settings.xml",
                         std::string("<?xml version=\"1.0\"?><w:settings") + NS + ">" + children + "</w:settings>");
  }
  if (related) {
    entries.emplace_back("word/_rels/document.xml.rels",
                         std::string(R"(<?xml version="1.0"?><Relationships xmlns=")") + std::string(opc::RELATIONSHIPS_NS) +
                             "\">" + SETTINGS_REL + "</Relationships>");
  }
  return testzip::build(entries);
}

// The settings part's children, the namespace declaration left out.
std::string children_of(const std::string& bytes) {
  auto package = opc::PartFs::open(bytes);
  // GoogleTest's ASSERT macros return without a value, so a function returning a string has to use
  // EXPECT.
  EXPECT_TRUE(package.has_value());
  std::string s(package->part_bytes("word/settings.xml").value_or(""));
  for (auto at = s.find(NS); at != std::string::npos; at = s.find(NS)) s.erase(at, std::string(NS).size());
  // Erases just the space, so expected strings can be written in the compact form.
  for (auto at = s.find(" />"); at != std::string::npos; at = s.find(" />")) s.erase(at, 1);
  const auto open = s.find("<w:settings");
  const auto start = s.find('>', open) + 1;
  // A missing part, or a settings element with no closing tag because it is empty, finds nothing
  // here and yields an empty string.
  const auto end = s.rfind("</w:settings>");
  return end == std::string::npos ? std::string() : s.substr(start, end - start);
}

// Pins positions by index, so an entry added or dropped earlier in the table shows up here as a
// shift.
TEST(SettingsEditor, ChildOrderTable) {
  EXPECT_EQ(settings::CHILD_ORDER.size(), 103u);
  EXPECT_EQ(settings::CHILD_ORDER[31].local, "trackRevisions");
  EXPECT_EQ(settings::CHILD_ORDER[34].local, "documentProtection");
  EXPECT_EQ(settings::CHILD_ORDER[76].local, "updateFields");
  EXPECT_EQ(settings::CHILD_ORDER[83].ns, namespaces::M::URI);
  EXPECT_EQ(settings::CHILD_ORDER[102].ns, settings::W15_URI);
}

TEST(SettingsEditor, RequestsWrittenInSchemaOrder) {
  settings::SettingsRequest track;
  track.track_revisions = true;
  settings::SettingsRequest fields;
  fields.update_fields = true;
  settings::SettingsRequest unprotect;
  // None as the edit removes an existing documentProtection, whatever attributes it has. In the
  // requests below, the second value becomes w:enforcement, true as 1 and false as 0.
  unprotect.protection = settings::Protection{settings::ProtectionEdit::None, true, std::nullopt};
  settings::SettingsRequest forms;
  forms.protection = settings::Protection{settings::ProtectionEdit::Forms, true, std::nullopt};
  // An explicit false takes an existing w:trackRevisions out; it does not write one with a false
  // value.
  forms.track_revisions = false;
  settings::SettingsRequest loose;
  loose.protection = settings::Protection{settings::ProtectionEdit::ReadOnly, false, std::nullopt};
  struct Case {
    const char* children;
    const settings::SettingsRequest* request;
    const char* expected;
  };
  // Entry 31, trackRevisions, goes between zoom and defaultTabStop. For updateFields both old
  // copies disappear and a single new one lands before compat, so duplicates and an old value of 0
  // do not survive.
  const Case cases[] = {
      {R"(<w:zoom w:percent="100"/><w:defaultTabStop w:val="720"/>)", &track,
       R"(<w:zoom w:percent="100"/><w:trackRevisions/><w:defaultTabStop w:val="720"/>)"},
      {R"(<w:updateFields w:val="0"/><w:compat/><w:updateFields/>)", &fields, "<w:updateFields/><w:compat/>"},
      {R"(<w:documentProtection w:edit="readOnly" w:hash="x" w:salt="y"/><w:compat/>)", &unprotect, "<w:compat/>"},
      {R"(<w:trackRevisions/><w:rsids/>)", &forms, R"(<w:documentProtection w:edit="forms" w:enforcement="1"/><w:rsids/>)"},
      // A child the table does not know never decides the place.
      {R"(<x:other xmlns:x="urn:x"/><w:view/><w:compat/>)", &loose,
       R"(<x:other xmlns:x="urn:x"/><w:view/><w:documentProtection w:edit="readOnly" w:enforcement="0"/><w:compat/>)"},
  };
  for (const auto& c : cases) {
    const auto out = settings::apply_settings_to_docx(docx(c.children, true), *c.request);
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(children_of(*out), c.expected) << c.children;
  }
}

TEST(SettingsEditor, MissingPartOrRelationshipIsMade) {
  settings::SettingsRequest track;
  track.track_revisions = true;
  // The cast gives both list items the type const char*, without which the list has no common
  // type. Null means no settings part at all; the other value is a part that exists but has no
  // relationship, and its compat child must be kept.
  for (const char* children : {static_cast<const char*>(nullptr), "<w:compat/>"}) {
    const auto out = settings::apply_settings_to_docx(docx(children, false), track);
    ASSERT_TRUE(out.has_value()) << out.error();
    auto package = opc::PartFs::open(*out);
    ASSERT_TRUE(package.has_value());
    EXPECT_EQ(package->content_type_for("/word/settings.xml"),
              std::optional<std::string>("application/vnd.openxmlformats-officedocument.wordprocessingml.settings+xml"));
    const auto* rels = package->read_rels_for("word/document.xml");
    ASSERT_NE(rels, nullptr);
    // Exactly one entry shows that the relationship was added once.
    ASSERT_EQ(rels->rels.size(), 1u);
    EXPECT_EQ(rels->rels[0].target, "settings.xml");
    EXPECT_EQ(children_of(*out), children ? "<w:trackRevisions/><w:compat/>" : "<w:trackRevisions/>");
  }
}

TEST(SettingsEditor, Refusals) {
  settings::SettingsRequest track;
  track.track_revisions = true;
  auto entries = testzip::minimal_docx();
  // The part is present and properly related, but its root is w:other, so the refusal comes from
  // the root element's name.
  entries.emplace_back("word/settings.xml", std::string("<w:other") + NS + "/>");
  entries.emplace_back("word/_rels/document.xml.rels", std::string(R"(<?xml version="1.0"?><Relationships xmlns=")") +
                                                           std::string(opc::RELATIONSHIPS_NS) + "\">" + SETTINGS_REL +
                                                           "</Relationships>");
  const auto wrong = settings::apply_settings_to_docx(testzip::build(entries), track);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error(), "word/settings.xml is not a w:settings part");
  // Bytes that are no zip archive also come back as an error value.
  EXPECT_FALSE(settings::apply_settings_to_docx("not a zip", track).has_value());
}

}  // namespace
