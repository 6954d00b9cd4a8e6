/*
 * Tests the admission step, which decides whether some bytes are a Word package that may be
 * opened, on small ZIP archives built in memory. One table of cases pairs an input and its limits
 * with the expected refusal or main part. That table runs twice: once comparing admit with
 * admit_keeping, and once comparing full admission with the variant that defers the main part. The
 * other tests cover the size budgets, the entries handed on to opc::PartFs, the list of entries
 * free of watched names, and the smaller functions for sniffing, decoding, depth checking and
 * limits.
 */
#include "admission/admit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "opc/package.h"
#include "xmllinq/local_names.h"
#include "support/zip_builder.h"

namespace {

using admission::AdmissionKind;
using testzip::RawEntry;

const std::string MAIN_TYPE = "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml";
const std::string OFFICE_DOC = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";

// The depth counts only the wrapping a elements. With inner set to an empty b element, nested(2,
// inner) has two open levels around b.
std::string nested(int depth, const std::string& inner = "") {
  std::string s;
  for (int i = 0; i < depth; ++i) s += "<a>";
  s += inner;
  for (int i = 0; i < depth; ++i) s += "</a>";
  return s;
}

// The caller supplies Type, Target and, where needed, TargetMode; the Id is fixed because there is
// only one relationship.
std::string rels_with(const std::string& attrs) {
  return R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" )" +
         attrs + "/></Relationships>";
}

// An empty argument gives a well-formed part that declares no content type at all.
std::string types_with(const std::string& elements) {
  return R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)" + elements + "</Types>";
}

// The extra entries follow the minimal ones in the order given. Names are not compared, so a
// duplicate of an existing entry stays a duplicate.
std::vector<RawEntry> docx_plus(std::vector<RawEntry> extra) {
  auto entries = testzip::minimal_docx();
  for (auto& e : extra) entries.push_back(std::move(e));
  return entries;
}

// The minimal package with one entry replaced by name.
std::vector<RawEntry> docx_with(const std::string& name, const std::string& data) {
  auto entries = testzip::minimal_docx();
  // A name that matches no entry leaves the package unchanged, so it must be spelled exactly as in
  // the minimal package.
  for (auto& e : entries)
    if (e.name == name) e.data = data;
  return entries;
}

// Builds a bare 22-byte end record: 4 signature bytes, 6 zeros for the disk numbers and this
// disk's count, the total count in little-endian order, and 10 zeros for the directory's size, its
// offset and the comment length.
std::string end_record(std::uint16_t count) {
  std::string s = "PK\x05\x06";
  s += std::string(6, '\0');
  s.push_back(static_cast<char>(count & 0xFF));
  s.push_back(static_cast<char>(count >> 8));
  s += std::string(10, '\0');
  return s;
}

// The input is a function, so a package is built only when its case runs. For an admitted case the
// message holds the expected main part instead, and an empty one leaves the main part unchecked.
struct Case {
  std::string label;
  std::function<std::string()> input;
  admission::InputLimits limits;
  std::optional<AdmissionKind> kind;  // nothing: admitted
  std::string message;                // exact, or a prefix when it ends in "*"
};

// Starts from the default limits and lets f change single ones. f runs before this returns, so a
// callback may capture locals by reference.
admission::InputLimits with(std::function<void(admission::InputLimits&)> f) {
  admission::InputLimits l;
  f(l);
  return l;
}

// Two tests walk this table, so a new case is also checked against the deferring admission. The
// input functions outlive this call and must capture by value.
std::vector<Case> cases() {
  const admission::InputLimits defaults;
  const std::string doc = testzip::build(testzip::minimal_docx());
  std::vector<Case> c;
  // The explicit length of 13 is the 8 signature bytes plus 5 characters of text.
  c.push_back({"compound file", [] { return std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 rest", 13); }, defaults,
               AdmissionKind::LegacyDocument,
               "a Word 97-2003 (.doc) or encrypted document; open it in Word and save it as .docx without a password"});
  c.push_back({"rtf", [] { return std::string("{\\rtf1 hello}"); }, defaults, AdmissionKind::UnsupportedPackage,
               "an RTF file, not a .docx package"});
  // Nothing matches a known signature here, so the answer comes from the search for the ZIP end
  // record.
  c.push_back({"empty input", [] { return std::string(); }, defaults, AdmissionKind::InvalidPackage,
               "not a ZIP file: no end-of-central-directory record"});
  // The limit is inclusive: an input of exactly that many bytes is admitted, and the next case
  // shows one byte more being refused.
  c.push_back({"input at the size limit", [doc] { return doc; },
               with([&](auto& l) { l.max_compressed_bytes = doc.size(); }), std::nullopt, ""});
  c.push_back({"input one byte over", [doc] { return doc; },
               with([&](auto& l) { l.max_compressed_bytes = doc.size() - 1; }), AdmissionKind::InputLimit,
               "input is " + std::to_string(doc.size()) + " bytes; the limit is " + std::to_string(doc.size() - 1)});
  // The signature is present, but only 8 of the record's 22 bytes are. The length is passed
  // because the literal holds NUL bytes.
  c.push_back({"truncated end record", [] { return std::string("PK\x05\x06\x00\x00\x00\x00", 8); }, defaults,
               AdmissionKind::InvalidPackage, "not a ZIP file: truncated end-of-central-directory record"});
  // A count of FFFF sends the reader to a ZIP64 locator, which takes the 20 bytes before the end
  // record. The 30 filler bytes give it room to look there and find no locator signature.
  c.push_back({"zip64 count without locator", [] { return std::string(30, 'x') + end_record(0xFFFF); }, defaults,
               AdmissionKind::InvalidPackage, "not a ZIP file: ZIP64 locator missing"});
  c.push_back({"zip64 locator to nowhere",
               [] {
                 // Builds the 20-byte locator: signature, disk number, 8-byte offset and number of
                 // disks. Offset 5 falls among the filler bytes, so the locator is found but the
                 // record it points to is not.
                 std::string loc = "PK\x06\x07";
                 loc += std::string(4, '\0');
                 loc += std::string("\x05\x00\x00\x00\x00\x00\x00\x00", 8);  // offset 5
                 loc += std::string("\x01\x00\x00\x00", 4);
                 return std::string(30, 'x') + loc + end_record(0xFFFF);
               },
               defaults, AdmissionKind::InvalidPackage, "not a ZIP file: ZIP64 end record missing"});
  // An archive comment has a 16-bit length and so at most 65535 bytes. With 65536 bytes behind it,
  // the end record lies one byte beyond the farthest place it may stand.
  c.push_back({"end record hidden behind a 64 KiB comment", [doc] { return doc + std::string(65536, ' '); },
               defaults, AdmissionKind::InvalidPackage, "not a ZIP file: no end-of-central-directory record"});
  // The minimal package has three entries: the content types, the root relationships and the main
  // document.
  c.push_back({"too many entries", [doc] { return doc; }, with([](auto& l) { l.max_entries = 2; }),
               AdmissionKind::InputLimit, "3 ZIP entries; the limit is 2"});
  // The end record claims 4 entries while the directory holds 3. Only the start of the message is
  // compared.
  c.push_back({"directory shorter than declared",
               [] { return testzip::build(testzip::minimal_docx(), {"", 4}); }, defaults,
               AdmissionKind::InvalidPackage, "not a ZIP file: *"});
  // An identical name gets its own message; names that differ only in case are refused further
  // below with another one.
  c.push_back({"exact duplicate name",
               [] { return testzip::build(docx_plus({{"word/document.xml", "<x/>"}})); }, defaults,
               AdmissionKind::DuplicatePart, "two ZIP entries have the same name"});
  c.push_back({"local header names another entry",
               [] {
                 // The name is word/a.xml in the central directory and word/b.xml in the local
                 // header. The message uses the central one.
                 RawEntry e{"word/a.xml", "<a/>"};
                 e.local_name = "word/b.xml";
                 return testzip::build(docx_plus({e}));
               },
               defaults, AdmissionKind::InvalidPackage,
               "local file header name does not match the central directory for word/a.xml"});
  // Each pair holds an entry name and the end of its message. The message quotes the name with a
  // backslash doubled and a NUL shown as a backslash and 0. The NUL name needs its length of 7, or
  // the literal would end after the first letter.
  const std::vector<std::pair<std::string, std::string>> unsafe = {
      {"", "\"\": empty"},
      {"/word/x.xml", "\"/word/x.xml\": absolute path"},
      {"C:x.xml", "\"C:x.xml\": absolute path"},
      {"word\\x.xml", "\"word\\\\x.xml\": backslash or NUL"},
      {std::string("a\0b.xml", 7), "\"a\\0b.xml\": backslash or NUL"},
      {"word//x.xml", "\"word//x.xml\": empty, . or .. segment"},
      {"./x.xml", "\"./x.xml\": empty, . or .. segment"},
      {"word/../x.xml", "\"word/../x.xml\": empty, . or .. segment"},
  };
  // The name is copied into the function, because the list is gone by the time the case runs.
  for (const auto& [name, tail] : unsafe) {
    c.push_back({"unsafe name " + tail, [name] { return testzip::build(docx_plus({{name, "<a/>"}})); }, defaults,
                 AdmissionKind::UnsupportedPackage, "unsafe entry name " + tail});
  }
  // The first entry has the same control characters but ends in a single slash, and it is not the
  // one refused. The second fails for its empty segment, and its message shows the tab as an
  // escape and byte 1 as a Unicode escape.
  c.push_back({"control characters are quoted",
               [] { return testzip::build(docx_plus({{"a\tb\x01/", ""}, {"a\tb\x01//c", ""}})); }, defaults,
               AdmissionKind::UnsupportedPackage, "unsafe entry name \"a\\tb\\u{1}//c\": empty, . or .. segment"});
  // One trailing slash marks a directory and does not count as an empty segment.
  c.push_back({"directory entry passes", [] { return testzip::build(docx_plus({{"word/", ""}})); }, defaults,
               std::nullopt, ""});
  c.push_back({"names differing in case",
               [] { return testzip::build(docx_plus({{"word/Document.xml", "<a/>"}})); }, defaults,
               AdmissionKind::DuplicatePart, "word/Document.xml appears twice (part names ignore case)"});
  c.push_back({"encrypted entry",
               [] {
                 // The entry is stored, with only flag bit 0 set, so the refusal rests on the flag
                 // and not on the method or the data.
                 RawEntry e{"word/media/a.png", "xx", 0};
                 e.flags = 1;
                 return testzip::build(docx_plus({e}));
               },
               defaults, AdmissionKind::UnsupportedPackage, "word/media/a.png is encrypted"});
  // Pairs a method number with the name shown in the message. Methods 2 to 5 are Reduce with
  // factors 1 to 4, hence Reduce(2) for method 3; a number without a name is reported as Unknown.
  for (auto [method, name] : std::vector<std::pair<int, std::string>>{
           {12, "Bzip2"}, {99, "Aes"}, {7, "Unknown"}, {3, "Reduce(2)"}, {93, "Zstd"}}) {
    c.push_back({"method " + name,
                 [method] {
                   return testzip::build(docx_plus({{"a.bin", "xx", static_cast<std::uint16_t>(method)}}));
                 },
                 defaults, AdmissionKind::UnsupportedPackage, "a.bin uses unsupported compression " + name});
  }
  c.push_back({"declared size over the part limit",
               [] {
                 // The data is only two bytes long, so it is the declared size that breaks the
                 // limit of 999.
                 RawEntry e{"a.bin", "xx"};
                 e.declared_size = 1000;
                 return testzip::build(docx_plus({e}));
               },
               with([](auto& l) { l.max_part_bytes = 999; }), AdmissionKind::InputLimit,
               "a.bin declares 1000 inflated bytes; the part limit is 999"});
  // The part limit is inclusive too: 900 bytes pass under a limit of 900.
  c.push_back({"part exactly at its allowance",
               [] {
                 RawEntry e{"a.bin", std::string(900, 'z')};
                 return testzip::build(docx_plus({e}));
               },
               with([](auto& l) { l.max_part_bytes = 900; }), std::nullopt, ""});
  c.push_back({"size declared too small",
               [] {
                 // The first byte past the declared size ends the reading, so the message gives
                 // the declared size and not the real 901.
                 RawEntry e{"a.bin", std::string(901, 'z')};
                 e.declared_size = 1;
                 return testzip::build(docx_plus({e}));
               },
               defaults, AdmissionKind::InvalidPackage, "a.bin: inflated size exceeds the declared 1 bytes"});
  c.push_back({"size declared too large",
               [] {
                 // The opposite error shows only at the end of the data: 4 bytes came out where
                 // 1000 were declared.
                 RawEntry e{"word/x.xml", "<a/>"};
                 e.declared_size = 1000;
                 return testzip::build(docx_plus({e}));
               },
               defaults, AdmissionKind::InvalidPackage,
               "word/x.xml: inflated size 4 differs from the declared 1000 bytes"});
  // For a stored entry the whole length is known without inflating, so the message reports a
  // difference (6 against 5) even though the data is longer than declared.
  c.push_back({"stored entry with another size",
               [] {
                 RawEntry e{"a.bin", "stored", 0};
                 e.declared_size = 5;
                 return testzip::build(docx_plus({e}));
               },
               defaults, AdmissionKind::InvalidPackage, "a.bin: inflated size 6 differs from the declared 5 bytes"});
  c.push_back({"crc mismatch",
               [] {
                 RawEntry e{"a.bin", "hello"};
                 e.crc = 1234;
                 return testzip::build(docx_plus({e}));
               },
               defaults, AdmissionKind::InvalidPackage, "a.bin: CRC-32 mismatch"});
  // The empty b element inside the 256 open ones would be level 257, yet the part passes: an empty
  // element does not add to the depth.
  c.push_back({"256 levels pass",
               [] { return testzip::build(docx_plus({{"word/deep.xml", nested(256, "<b/>")}})); }, defaults,
               std::nullopt, ""});
  c.push_back({"257 levels refused",
               [] { return testzip::build(docx_plus({{"word/deep.xml", nested(257)}})); }, defaults,
               AdmissionKind::InvalidXml, "word/deep.xml: XML nests deeper than 256"});
  c.push_back({"unclosed elements", [] { return testzip::build(docx_plus({{"word/x.xml", "<a><b>"}})); },
               defaults, AdmissionKind::InvalidXml, "word/x.xml: 2 element(s) left unclosed"});
  // The extension is in capitals, which shows that the choice of parts to parse as XML ignores
  // case.
  c.push_back({"mismatched end tag", [] { return testzip::build(docx_plus({{"word/x.XML", "<a></b>"}})); },
               defaults, AdmissionKind::InvalidXml,
               "word/x.XML: ill-formed document: expected `</a>`, but `</b>` was found"});
  // The position counts from the opening bracket of the b tag, not from the start of the part: the
  // tag name and the attribute with its quotes fill bytes 0 to 7, so the stray brace is at 8.
  c.push_back({"garbage after an attribute value",
               [] { return testzip::build(docx_plus({{"word/x.xml", "<a><b k=\"0\"{x:p></b></a>"}})); }, defaults,
               AdmissionKind::InvalidXml,
               "word/x.xml: position 8: attribute key must be directly followed by `=` or space"});
  c.push_back({"element name run into an attribute",
               [] { return testzip::build(docx_plus({{"word/x.xml", "<a><w:x=\"1\"/><b/></a>"}})); }, defaults,
               AdmissionKind::InvalidXml, "word/x.xml: syntax error: unknown or missed symbol in markup"});
  c.push_back({"utf-16 part decoded before the check",
               [] {
                 // Little-endian UTF-16: the byte order mark, then each ASCII character followed
                 // by a zero byte. The depth can be judged only on the decoded text.
                 std::string text = "\xFF\xFE";
                 for (char ch : nested(257)) {
                   text.push_back(ch);
                   text.push_back('\0');
                 }
                 return testzip::build(docx_plus({{"word/u16.xml", text}}));
               },
               defaults, AdmissionKind::InvalidXml, "word/u16.xml: XML nests deeper than 256"});
  // The flag tells whether the declaration is refused. Single quotes and blanks around the equals
  // sign are understood, and utf-8 is accepted in lower case. A part that declares UTF-16 but is
  // written in 8-bit characters is admitted as well.
  for (const auto& [decl, refused] : std::vector<std::pair<std::string, bool>>{
           {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", true},
           {"<?xml version='1.0' encoding = 'windows-1252' standalone='yes'?>", true},
           {"\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>", false},
           {"<?xml version=\"1.0\" encoding=\"UTF-16\"?>", false},
           {"<?xml version=\"1.0\"?>", false},
       }) {
    c.push_back({"declared encoding " + decl, [decl] { return testzip::build(docx_plus({{"word/x.xml", decl + "<a/>"}})); },
                 defaults, refused ? std::optional(AdmissionKind::InvalidXml) : std::nullopt,
                 refused ? "word/x.xml: the part declares encoding \"*" : ""});
  }
  c.push_back({"no content types",
               [] {
                 auto e = testzip::minimal_docx();
                 // The content types part is the first entry of the minimal package.
                 e.erase(e.begin());
                 return testzip::build(e);
               },
               defaults, AdmissionKind::UnsupportedPackage, "no [Content_Types].xml"});
  c.push_back({"main part missing",
               [] {
                 auto e = testzip::minimal_docx();
                 // The main document is the last entry, so the relationships still point to it
                 // after it is removed.
                 e.pop_back();
                 return testzip::build(e);
               },
               defaults, AdmissionKind::UnsupportedPackage, "main document part word/document.xml is missing"});
  // The extension default gives the main part a type that is plain XML, which is not enough for a
  // Word document.
  c.push_back({"generic XML main part",
               [] {
                 return testzip::build(docx_with("[Content_Types].xml",
                                                 types_with(R"(<Default Extension="xml" ContentType="application/xml"/>)")));
               },
               defaults, AdmissionKind::UnsupportedPackage,
               "word/document.xml is application/xml, not a Word document"});
  // A missing type is treated differently from a wrong one: with no declaration for the main part,
  // the package is still admitted.
  c.push_back({"main part without a content type is accepted",
               [] { return testzip::build(docx_with("[Content_Types].xml", types_with(""))); }, defaults,
               std::nullopt, ""});
  // The part name in the Override is matched without regard to case. If it were not, the part
  // would have no type and pass as in the case before.
  c.push_back({"upper-case Override applies",
               [] {
                 return testzip::build(docx_with(
                     "[Content_Types].xml",
                     types_with(R"(<Override PartName="/WORD/DOCUMENT.XML" ContentType="text/plain"/>)")));
               },
               defaults, AdmissionKind::UnsupportedPackage, "word/document.xml is text/plain, not a Word document"});
  // An external target cannot be a part of the package, so the relationship is passed over and the
  // usual name word/document.xml is taken.
  c.push_back({"only an external officeDocument falls back",
               [] {
                 return testzip::build(docx_with(
                     "_rels/.rels", rels_with("Type=\"" + OFFICE_DOC + "\" Target=\"x.xml\" TargetMode=\"External\"")));
               },
               defaults, std::nullopt, "word/document.xml"});
  // This case and the next give the same part in two spellings, with a leading slash and with a
  // dot segment; both must come out as word/document.xml.
  c.push_back({"absolute target",
               [] { return testzip::build(docx_with("_rels/.rels", rels_with("Type=\"" + OFFICE_DOC + "\" Target=\"/word/document.xml\""))); },
               defaults, std::nullopt, "word/document.xml"});
  c.push_back({"dot-relative target names the same part",
               [] { return testzip::build(docx_with("_rels/.rels", rels_with("Type=\"" + OFFICE_DOC + "\" Target=\"./word/document.xml\""))); },
               defaults, std::nullopt, "word/document.xml"});
  // The message names word/main.xml, which proves that the strict relationship type was followed:
  // falling back to the usual name would have found an existing part.
  c.push_back({"strict officeDocument type",
               [] {
                 return testzip::build(docx_with(
                     "_rels/.rels",
                     rels_with(R"(Type="http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument" Target="word/main.xml")")));
               },
               defaults, AdmissionKind::UnsupportedPackage, "main document part word/main.xml is missing"});
  // The extension does not suggest XML, but the part is the main document and is therefore checked
  // like XML. Its 300 levels exceed the default limit of 256.
  c.push_back({"main part of another name is depth-checked",
               [] {
                 auto e = docx_with("_rels/.rels", rels_with("Type=\"" + OFFICE_DOC + "\" Target=\"word/doc.bin\""));
                 e.push_back({"word/doc.bin", nested(300)});
                 return testzip::build(e);
               },
               defaults, AdmissionKind::InvalidXml, "word/doc.bin: XML nests deeper than 256"});
  // Here only the declared type, which ends in +xml, makes the .dat entry XML.
  c.push_back({"a part of an XML type is depth-checked whatever its name",
               [] {
                 auto e = docx_with("[Content_Types].xml",
                                    types_with(R"(<Default Extension="dat" ContentType="application/vnd.example+xml"/>)"
                                               R"(<Default Extension="png" ContentType="image/png"/>)"));
                 e.push_back({"customXml/item1.dat", nested(300)});
                 e.push_back({"word/media/a.png", "\x89PNG<<<<"});
                 return testzip::build(e);
               },
               defaults, AdmissionKind::InvalidXml, "customXml/item1.dat: XML nests deeper than 256"});
  // The image holds two unclosed tags, so the package could not pass if the entry were parsed.
  c.push_back({"binary parts of other types are not parsed",
               [] {
                 auto e = docx_with("[Content_Types].xml",
                                    types_with(R"(<Default Extension="png" ContentType="image/png"/>)"
                                               R"(<Override PartName="/word/document.xml" ContentType=")" +
                                               MAIN_TYPE + R"("/>)"));
                 e.push_back({"word/media/a.png", "\x89PNG<a><b>"});
                 return testzip::build(e);
               },
               defaults, std::nullopt, "word/document.xml"});
  return c;
}

// Runs every case through admit and admit_keeping and requires the same outcome from both before
// comparing it with the table.
TEST(AdmissionAdmit, RefusalsAndTheirMessages) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.label);
    const std::string input = c.input();
    auto r = admission::admit(input, c.limits);
    // Keeping the inflated entries never changes the answer.
    auto kept = admission::admit_keeping(input, c.limits);
    // This has to be fatal: the lines below read the value or the error of both results according
    // to r alone.
    ASSERT_EQ(kept.has_value(), r.has_value());
    if (r) {
      EXPECT_EQ(kept->main_part, r->main_part);
      EXPECT_EQ(kept->names_strict, r->names_strict);
    } else {
      EXPECT_EQ(kept.error(), r.error());
    }
    if (!c.kind) {
      // The streamed text is evaluated only when the assertion fails, so error() is not called on
      // an admitted package.
      ASSERT_TRUE(r.has_value()) << r.error().display();
      if (!c.message.empty()) {
        EXPECT_EQ(r->main_part, c.message);
      }
      continue;
    }
    ASSERT_FALSE(r.has_value()) << "admitted";
    EXPECT_EQ(r.error().kind, *c.kind) << r.error().display();
    if (!c.message.empty() && c.message.back() == '*') {
      // Searching backwards from position 0 can match only at the start, so the result is 0
      // exactly when the message begins with the expected text without its star.
      EXPECT_EQ(r.error().message.rfind(c.message.substr(0, c.message.size() - 1), 0), 0u) << r.error().message;
    } else {
      EXPECT_EQ(r.error().message, c.message);
    }
  }
}

TEST(AdmissionAdmit, PackageLimitMessages) {
  // The allowance is what is left of the package budget when that is less than
  // the part budget; once it is used up, any content inflates past 0 bytes.
  auto entries = testzip::minimal_docx();
  // Sums the inflated sizes of the minimal entries, so the budgets below can be set relative to
  // the entries added after them.
  std::uint64_t base = 0;
  for (const auto& e : entries) base += e.data.size();
  entries.push_back({"a.bin", std::string(100, 'z')});
  entries.push_back({"empty.bin", ""});
  entries.push_back({"b.bin", "z"});
  admission::InputLimits limits;
  // The minimal entries and a.bin use up the budget exactly. empty.bin still passes with an
  // allowance of 0, and the single byte of b.bin is the first to exceed it.
  limits.max_uncompressed_bytes = base + 100;
  auto r = admission::admit(testzip::build(entries), limits);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(),
            "INPUT_LIMIT: b.bin inflates past 0 bytes; the package limit is " + std::to_string(base + 100));

  // With 50 bytes less, a.bin is already the one refused: 50 bytes remain for its 100.
  limits.max_uncompressed_bytes = base + 50;
  r = admission::admit(testzip::build(entries), limits);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "a.bin inflates past 50 bytes; the package limit is " + std::to_string(base + 50));
}

TEST(AdmissionAdmit, AdmittedFactsCountEntriesAndInflatedBytes) {
  auto entries = docx_plus({{"word/", ""}, {"word/media/a.png", std::string(1000, 'q'), 0}});
  // Every entry counts toward the total, the stored image as well as the deflated parts; the
  // directory adds nothing.
  std::uint64_t total = 0;
  for (const auto& e : entries) total += e.data.size();
  auto r = admission::admit(testzip::build(entries), {});
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->main_part, "word/document.xml");
  // Three minimal entries, the directory and the image; a directory counts as an entry.
  EXPECT_EQ(r->entry_count, 5u);
  EXPECT_EQ(r->inflated_bytes, total);
  // Plain admission hands over no entry data; only admit_keeping fills this list.
  EXPECT_TRUE(r->inflated.empty());
}

TEST(AdmissionAdmit, KeptEntriesOpenTheSamePackage) {
  const auto entries = docx_plus({{"word/", ""}, {"word/media/a.png", std::string(1000, 'q'), 0}});
  const std::string bytes = testzip::build(entries);
  auto r = admission::admit_keeping(bytes, {});
  ASSERT_TRUE(r) << r.error().display();
  // There is one slot per entry in archive order, so an index means the same entry in both lists.
  ASSERT_EQ(r->inflated.size(), entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(entries[i].name);
    // Only the XML entries keep their text. The directory and the image have empty slots, which
    // the package must fill from the archive itself.
    const bool xml = entries[i].name.ends_with(".xml") || entries[i].name.ends_with(".rels");
    ASSERT_EQ(r->inflated[i].has_value(), xml);
    if (xml) {
      EXPECT_EQ(*r->inflated[i], entries[i].data);
    }
  }
  auto plain = opc::PartFs::open(bytes);
  // The kept entries are moved out here, so r->inflated must not be read afterwards.
  auto handed = opc::PartFs::open(bytes, std::move(r->inflated));
  ASSERT_TRUE(plain && handed);
  EXPECT_EQ(handed->part_data, plain->part_data);
  EXPECT_EQ(handed->entry_order, plain->entry_order);
  // Saving both packages compares their contents once more, as the bytes a user would get.
  auto plain_zip = plain->to_zip();
  auto handed_zip = handed->to_zip();
  ASSERT_TRUE(plain_zip && handed_zip);
  EXPECT_EQ(*handed_zip, *plain_zip);
}

// The entries named as free of the watched names: only XML entries read
// faithfully in their own bytes that name none in an element; none without
// names to watch or under the lenient rule.
TEST(AdmissionAdmit, EntriesFreeOfWatchedNames) {
  static constexpr std::string_view NAMES[] = {"ins", "del"};
  const xmllinq::parse::LocalNames watched(NAMES);
  const std::string w = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";
  // The same kind of header in UTF-16. It names no watched element, but its text is not in the
  // entry's own bytes, so it must stay off the list.
  std::string utf16 = "\xFF\xFE";
  for (const char c : "<w:hdr " + w + "/>") utf16 += std::string{c, '\0'};
  // header1 has a watched element, while header2 has the same words only as text. The image looks
  // like a watched element but is not an XML entry.
  const auto entries = docx_plus({
      {"word/header1.xml", "<w:hdr " + w + "><w:p><w:ins/></w:p></w:hdr>"},
      {"word/header2.xml", "<w:hdr " + w + "><w:p><w:r><w:t>ins del</w:t></w:r></w:p></w:hdr>"},
      {"word/footer1.xml", utf16},
      {"word/media/a.png", "<w:del/>", 0},
  });
  const std::string bytes = testzip::build(entries);
  using Names = std::vector<std::string>;
  // Admits the same package under a given rule and gives back the sorted names, so the order in
  // which they were found does not matter. A refusal turns into a name that no expectation
  // contains.
  const auto unwatched = [&](admission::XmlRule rule, const xmllinq::parse::LocalNames* names) {
    auto r = admission::admit_keeping(bytes, {}, rule, names);
    EXPECT_TRUE(r) << r.error().display();
    if (!r) return Names{"refused"};
    std::sort(r->unwatched.begin(), r->unwatched.end());
    return r->unwatched;
  };
  // The untouched minimal parts are listed too. Missing are header1 for its element, the footer
  // for its encoding and the image for not being XML.
  EXPECT_EQ(unwatched(admission::XmlRule::Faithful, &watched),
            (Names{"[Content_Types].xml", "_rels/.rels", "word/document.xml", "word/header2.xml"}));
  EXPECT_EQ(unwatched(admission::XmlRule::Faithful, nullptr), Names{});
  EXPECT_EQ(unwatched(admission::XmlRule::Lenient, &watched), Names{});
}

// Leaving the main part's faithful reading to the caller changes no answer:
// every refusal is the full admission's (a fault of the main part before
// those of the entries after it and of the steps after the entries), and
// an admitted package reports the same facts and entries, with the entry
// left unread named only when it is the main part in UTF-8 as it stands.
TEST(AdmissionAdmit, DeferringTheMainPartKeepsEveryAnswer) {
  const std::string w = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";
  // The prefix zz is never declared, which the faithful rule refuses although every tag is closed.
  const std::string bad_main = "<w:document " + w + "><w:body><zz:p/></w:body></w:document>";
  // Makes word/main.xml the main part, so a fault in word/document.xml is no longer one of the
  // main part.
  const std::string other_rels = rels_with("Type=\"" + OFFICE_DOC + "\" Target=\"word/main.xml\"");
  std::string utf16 = "\xFF\xFE";
  for (const char c : "<w:document " + w + "><w:body/></w:document>") utf16 += std::string{c, '\0'};
  // The last field is what same_answer must return: the name of the entry left unread, an empty
  // string when nothing was left, or "refused".
  struct Row {
    std::string label;
    std::vector<RawEntry> entries;
    std::string deferred;
  };
  // The faulty rows put the bad main part together with a second fault, in a later part, in the
  // relationships or in the content types. The deferring admission may meet the second fault first
  // but must not report it in place of the main part's.
  std::vector<Row> rows = {
      {"sound", testzip::minimal_docx(), "word/document.xml"},
      {"declared utf-8",
       docx_with("word/document.xml", "<?xml version='1.0' encoding='utf-8'?><w:document " + w + "/>"),
       "word/document.xml"},
      {"UTF-16", docx_with("word/document.xml", utf16), ""},
      {"main fault", docx_with("word/document.xml", bad_main), "refused"},
      {"main fault before a later part's", [&] {
         auto e = docx_with("word/document.xml", bad_main);
         e.push_back({"word/styles.xml", "<a>"});
         return e;
       }(), "refused"},
      {"later part's fault", docx_plus({{"word/styles.xml", "<a>"}}), "refused"},
      {"main fault before a missing main part", [&] {
         auto e = docx_with("word/document.xml", bad_main);
         for (auto& entry : e)
           if (entry.name == "_rels/.rels") entry.data = other_rels;
         return e;
       }(), "refused"},
      {"another main part; the usual name read as any part", [&] {
         auto e = docx_with("word/document.xml", bad_main);
         for (auto& entry : e)
           if (entry.name == "_rels/.rels") entry.data = other_rels;
         e.push_back({"word/main.xml", "<w:document " + w + "/>"});
         return e;
       }(), "refused"},
      {"main fault before a wrong main type", [&] {
         auto e = docx_with("word/document.xml", bad_main);
         for (auto& entry : e)
           if (entry.name == "[Content_Types].xml")
             entry.data = types_with("<Override PartName=\"/word/document.xml\" ContentType=\"text/plain\"/>");
         return e;
       }(), "refused"},
  };
  // The deferred entry's name ("refused" when refused, by the admission or
  // by the reading it deferred), checking the answers agree.
  const auto same_answer = [](const std::string& input, const admission::InputLimits& limits) -> std::string {
    // The full admission is the reference; both calls get the same bytes and limits.
    auto full = admission::admit_keeping(input, limits, admission::XmlRule::Faithful);
    auto deferring = admission::admit_keeping_deferring_main(input, limits, nullptr);
    if (!full) {
      if (!deferring) {
        EXPECT_EQ(deferring.error(), full.error());
      } else {
        // The deferring admission may let a faulty package through, provided that the reading it
        // postponed then gives the very error of the full one.
        const auto deferred = admission::check_deferred_entry(input, deferring->deferred, limits);
        EXPECT_FALSE(deferred);
        if (!deferred) {
          EXPECT_EQ(deferred.error(), full.error());
        }
      }
      return "refused";
    }
    EXPECT_TRUE(deferring.has_value());
    if (!deferring) return "admitted";
    EXPECT_EQ(deferring->main_part, full->main_part);
    EXPECT_EQ(deferring->names_strict, full->names_strict);
    EXPECT_EQ(deferring->inflated, full->inflated);
    if (!deferring->deferred.empty()) {
      // The entry left unread can only be the main part, and since the full admission accepted the
      // package, reading it now must succeed.
      EXPECT_EQ(deferring->deferred, deferring->main_part);
      EXPECT_TRUE(admission::check_deferred_entry(input, deferring->deferred, limits));
    }
    return deferring->deferred;
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(same_answer(testzip::build(row.entries), {}), row.deferred);
  }
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.label);
    // The returned name is not needed, because the checks inside already compare the two
    // admissions.
    same_answer(c.input(), c.limits);
  }
  // The reading left out, made on its own: the full admission's refusal.
  const std::string bad = testzip::build(docx_with("word/document.xml", bad_main));
  const auto refused = admission::admit_keeping(bad, {}, admission::XmlRule::Faithful);
  ASSERT_FALSE(refused);
  // The postponed reading can start from the archive and an entry name, or, as below, from the
  // part's text alone. Both must give the error of the full admission.
  const auto entry = admission::check_deferred_entry(bad, "word/document.xml", {});
  ASSERT_FALSE(entry);
  EXPECT_EQ(entry.error(), refused.error());
  const auto own = admission::check_deferred("word/document.xml", bad_main, {});
  ASSERT_FALSE(own);
  EXPECT_EQ(own.error(), refused.error());
}

TEST(AdmissionAdmit, CompressionBombIsStoppedAtTheCap) {
  // 16 MiB of zeros would come out of this entry; the declared size lies, and
  // inflating stops once it is passed.
  std::string zeros(16 * 1024 * 1024, '\0');
  RawEntry bomb{"word/media/bomb.bin", zeros};
  // The false size of 10 is under the part limit, so the entry is not refused for its declaration
  // and inflating really begins.
  bomb.declared_size = 10;
  auto entries = docx_plus({bomb});
  const std::string bytes = testzip::build(entries);
  // Confirms that the input is small: 16 MiB of zeros must shrink to an archive of less than 200
  // KiB for the test to mean anything.
  ASSERT_LT(bytes.size(), 200u * 1024);
  admission::InputLimits limits;
  // The limit of 1 MiB would stop the data as well, but the declared 10 bytes are passed long
  // before, and the message says so.
  limits.max_part_bytes = 1 << 20;
  auto r = admission::admit(bytes, limits);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "word/media/bomb.bin: inflated size exceeds the declared 10 bytes");
}

// A signature must be complete: 7 of the 8 compound file bytes, or 4 of the 5 RTF characters,
// match nothing.
TEST(AdmissionSniff, LooksOnlyAtTheFirstBytes) {
  EXPECT_FALSE(admission::sniff(std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A", 7)));
  EXPECT_FALSE(admission::sniff("{\\rt"));
  EXPECT_TRUE(admission::sniff("{\\rtf"));
  EXPECT_EQ(admission::sniff(std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8))->kind, AdmissionKind::LegacyDocument);
}

// The display form has the kind's code and the message as it is, while the debug form has the
// kind's name and escapes the quotes. The code is not always the name in capitals: LegacyDocument
// gives LEGACY_DOC.
TEST(AdmissionError, DisplayAndDebugForms) {
  admission::AdmissionError e{AdmissionKind::InvalidXml, "a.xml: \"x\""};
  EXPECT_EQ(e.display(), "INVALID_XML: a.xml: \"x\"");
  EXPECT_EQ(e.debug(), "AdmissionError { kind: InvalidXml, message: \"a.xml: \\\"x\\\"\" }");
  EXPECT_EQ(admission::code(AdmissionKind::LegacyDocument), "LEGACY_DOC");
}

// Elements and attributes are matched by local name, so r:Relationship and its r:Id are found
// without their prefix. The mismatched end tag stops the reading, but the elements before it are
// still returned.
TEST(AdmissionElements, LocalNamesNormalisedValuesAndStopAtError) {
  const std::string xml =
      R"(<r:Rels xmlns:r="u"><r:Relationship r:Id="a&amp;b" Target="x&#9;y&#10;z" Mode="a)"
      "\t"
      R"(b" Bad="&nbsp;"/>)"
      R"(<Relationship Id="2" Id="3"/><Relationship Id="4"></Oops>)";
  auto found = admission::elements(xml, "Relationship");
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].at("Id"), "a&b");
  EXPECT_EQ(found[0].at("Target"), "x\ty\nz");  // references are not normalised
  // A tab typed directly into the value becomes a space, unlike the tab written as a character
  // reference in Target.
  EXPECT_EQ(found[0].at("Mode"), "a b");
  // An attribute with an unknown entity is left out by itself; the rest of its element is kept.
  EXPECT_FALSE(found[0].contains("Bad"));
  // When an attribute is repeated, the last value wins.
  EXPECT_EQ(found[1].at("Id"), "3");
  EXPECT_EQ(found[2].at("Id"), "4");
}

TEST(AdmissionPartText, ByteOrderMarksAndReplacement) {
  // Big-endian: the surrogate pair D83D DE00 becomes one character of four UTF-8 bytes, and the
  // single byte left at the end is dropped.
  EXPECT_EQ(admission::part_text(std::string("\xFE\xFF\x00<\xD8\x3D\xDE\x00\x00", 9)).view(), "<\xF0\x9F\x98\x80");
  // Little-endian: D800 is half of a surrogate pair with nothing after it, so it becomes U+FFFD.
  EXPECT_EQ(admission::part_text(std::string("\xFF\xFE<\x00\x00\xD8", 6)).view(), "<\xEF\xBF\xBD");
  // Text that is already valid UTF-8 is viewed in place and not copied.
  EXPECT_TRUE(admission::part_text("\xEF\xBB\xBF<a/>").borrowed());
  EXPECT_EQ(admission::part_text("a\xFF").view(), "a\xEF\xBF\xBD");
}

TEST(AdmissionCheckXmlDepth, InvalidUtf8IsJudgedAsRepaired) {
  // Invalid UTF-8 is read as repaired (each bad sequence one U+FFFD), so
  // names, positions and quoted values are those of the repaired text.
  struct Row {
    const char* label;
    std::string bytes;
    std::uint64_t depth;
    const char* message;  // empty: admitted
  };
  // Each replacement takes 3 bytes. In the position row, two bad bytes become 6, so the unquoted
  // value moves from byte 7 to byte 11. FF and FE repair to the same character, which makes
  // different names match. In the depth rows, an empty element never counts, not even at a limit
  // of 0, where the first open element is refused.
  const Row rows[] = {
      {"names equal once repaired", "<a\xFF></a\xFE>", 8, ""},
      {"names equal as written", "<a\xFF><b/>\xC3</a\xFF>", 8, ""},
      {"two bad bytes are two replacements", "<a\xC3\xFF></a\xFF>", 8,
       "x.xml: ill-formed document: expected `</a\xEF\xBF\xBD\xEF\xBF\xBD>`, but `</a\xEF\xBF\xBD>` was found"},
      {"wrong end tag", "<a\xFF></b>", 8, "x.xml: ill-formed document: expected `</a\xEF\xBF\xBD>`, but `</b>` was found"},
      {"positions count repaired bytes", "<a\xFF\xFF x=1/>", 8,
       "x.xml: position 11: attribute value must be enclosed in `\"` or `'`"},
      {"bad bytes in a declared encoding",
       "<?xml version=\"1.0\" encoding=\"ISO\xFF\"?><a/>", 8,
       "x.xml: the part declares encoding \"ISO\xEF\xBF\xBD\"; only UTF-8 and UTF-16 parts can be read"},
      {"depth over the limit", "<a\xFF><a\xFF><a\xFF></a\xFF></a\xFF></a\xFF>", 2, "x.xml: XML nests deeper than 2"},
      {"depth at the limit", "<a\xFF><a\xFF/></a\xFF>", 1, ""},
      {"no depth allowed", "<a/><b></b>", 0, "x.xml: XML nests deeper than 0"},
      {"left open", "<a\xFF><b>", 8, "x.xml: 2 element(s) left unclosed"},
      {"nothing open", "<a/></a>", 8, "x.xml: ill-formed document: close tag `</a>` does not match any open tag"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    auto r = admission::check_xml_depth("x.xml", row.bytes, row.depth);
    // An empty message means that the bytes must be admitted.
    if (!*row.message) {
      EXPECT_TRUE(r.has_value()) << r.error().display();
      continue;
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, AdmissionKind::InvalidXml);
    EXPECT_EQ(r.error().message, row.message);
  }
}

TEST(AdmissionLimits, OverridesReplaceKeyByKey) {
  admission::InputLimitOverrides o;
  o.max_entries = 5;
  // Zero is a value in its own right here: it replaces the default and does not mean "not set".
  o.max_xml_depth = 0;
  auto l = admission::apply_overrides(admission::InputLimits::comparison(), o);
  EXPECT_EQ(l.max_entries, 5u);
  EXPECT_EQ(l.max_xml_depth, 0u);
  // Limits without an override keep the values of the comparison set, 512 MiB for a part and 2 GiB
  // for the package.
  EXPECT_EQ(l.max_part_bytes, 536'870'912u);
  EXPECT_EQ(l.max_uncompressed_bytes, 2'147'483'648u);
}

}  // namespace
