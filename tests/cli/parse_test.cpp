// The command-line parse to JSON: task answers, usage errors, cross-option
// refusals, the supported list and the rendered help.
#include "cli/parse.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using nlohmann::json;

std::vector<std::string> words(const std::string& line) {
  // Split at blanks; a word in double quotes may hold blanks.
  std::vector<std::string> out;
  std::string cur;
  // The flag any records that a word has begun, even if it holds no characters yet. That is how -a
  // "" yields an empty second word, while a run of several blanks yields nothing.
  bool quoted = false, any = false;
  for (char c : line) {
    // Quotes are dropped and only switch the meaning of blanks, so they may also open in the
    // middle of a word. There is no escape for a quote character itself.
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (c == ' ' && !quoted) {
      if (any) out.push_back(cur);
      cur.clear();
      any = false;
    } else {
      // Only the blank splits words. A tab or a line break is an ordinary character, which the
      // rows with such file names depend on.
      cur += c;
      any = true;
    }
  }
  // The last word has no blank after it and is added here; a quote left open also ends at this
  // point.
  if (any) out.push_back(cur);
  return out;
}

// The program name is fixed because it shows up in usage lines, examples and the version text. An
// empty supported list puts no limit on the tasks.
std::string run(const std::string& line, const std::vector<std::string>& supported = {}) {
  return cli::parse_json(words(line), "quorvel", supported);
}

// The answer must be valid JSON for success and failure alike, since json::parse throws otherwise
// and the test fails.
json run_json(const std::string& line, const std::vector<std::string>& supported = {}) {
  return json::parse(run(line, supported));
}

// The golden text `name`; with QRV_REGEN_CLI_GOLDEN set in the environment the
// file is first rewritten with `actual` (how the files under fixtures/cli are
// made: review the diff before committing).
std::string golden(const std::string& name, const std::string& actual) {
  const std::string path = std::string(QRV_FIXTURE_DIR) + "/cli/" + name;
  // The stream is a temporary that is closed at the end of this statement, so the file is complete
  // before it is opened for reading below. While the variable is set, the caller in effect
  // compares the text with itself, so such a run proves nothing about the old golden text.
  if (std::getenv("QRV_REGEN_CLI_GOLDEN")) std::ofstream(path, std::ios::binary) << actual;
  // A file that cannot be opened reads as an empty string, so a missing golden file shows up as a
  // mismatch. Binary mode keeps line endings as they are stored.
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Whole answers, byte for byte.
TEST(CliParseJson, ExactAnswers) {
  // Keys come out in alphabetical order and options that were not given are still written, as
  // null, false, an empty list or their default. One bare file is answered as read; two are
  // answered as compare, with the read options gathered under "view". In the edit row, options
  // belong to the -p before them: p7 takes the anchor and the first --delete, p9 the second. The
  // flat lists "location" and "delete" are kept beside the paired "operations".
  const std::vector<std::pair<std::string, std::string>> rows{
      {"capabilities", R"({"args":{"json":false},"command":"capabilities","exit_code":0})"},
      {"accept a.docx -o b.docx --id body:rev:12 --kind deletion",
       R"({"args":{"authors":[],"file":"a.docx","force":false,"ids":["body:rev:12"],"kinds":["deletion"],"output":"b.docx","quiet":false},"command":"accept","exit_code":0})"},
      {"contract.docx",
       R"({"args":{"by":null,"changed":false,"comments":"inline","dates":false,"file":"contract.docx","head":null,"no_page_markers":false,"paragraphs":null,"tail":null,"track_changes":null},"command":"read","exit_code":0})"},
      {"old.docx new.docx",
       R"({"args":{"author":null,"date":null,"detail_threshold":null,"force":false,"from":null,"mode":"word","modified":"new.docx","modified_pos":"new.docx","new_format":"docx","no_paragraph_merge":false,"old_format":"docx","original":"old.docx","original_pos":"old.docx","output":null,"output_format":null,"quiet":false,"view":{"by":null,"changed":false,"comments":"inline","dates":false,"head":null,"no_page_markers":false,"paragraphs":null,"tail":null,"track_changes":null},"vovevizeda_faithful":false},"command":"compare","exit_code":0})"},
      {"convert x.docx",
       R"({"args":{"author":null,"changed_only":false,"compress":false,"date":null,"dpi":96.0,"fail_on_substitution":false,"file":"x.docx","font_report":null,"force":false,"from":null,"move_comments":false,"no_critic":false,"no_page_markers":false,"output":null,"page":"letter","pages":null,"pdf":false,"png":false,"quiet":false,"reference_doc":null,"report":null,"resource_path":null,"revision_palette":null,"revisions":"conventional","timeout":null,"to":null,"track_changes":"all","update_fields":false},"command":"convert","exit_code":0})"},
      {"diff a.docx b.md",
       R"({"args":{"accept_changes":false,"author":null,"changed_only":false,"columns":72,"context":3,"critic":false,"date":null,"detail_threshold":null,"force":false,"format":"patch","from":null,"full_lines":false,"mode":"word","move_comments":false,"new":"b.md","new_format":"md","old":"a.docx","old_format":"docx","output":null,"output_format":null,"quiet":false,"reference_doc":null,"resource_path":null,"revision_palette":null,"revisions":"conventional","to":null},"command":"diff","exit_code":0})"},
      {"edit a.docx -p p7 --anchor \"at its sole discretion\" --delete -p p9 --delete",
       R"({"args":{"anchor":["at its sole discretion"],"author":null,"content":[],"datetime":null,"delete":[true,true],"dpi":96.0,"dry_run":false,"editing_mode":false,"existing_revisions":"auto","file":"a.docx","force":false,"location":["p7","p9"],"operations":[{"anchor":"at its sole discretion","at":"p7","before":false,"comment":false,"content":null,"delete":true,"resolve":false,"styles":[]},{"anchor":null,"at":"p9","before":false,"comment":false,"content":null,"delete":true,"resolve":false,"styles":[]}],"out_dir":null,"pdf":false,"plan":null,"png":false,"quiet":false,"resolve":[],"revision_palette":null,"revisions":"conventional","style":[],"suggesting_mode":false},"command":"edit","exit_code":0})"},
      {"debug diff a.docx b.docx",
       R"({"args":{"checks":[],"context":0,"files":[],"grep":null,"limit":5,"list":false,"part":null,"sub":{"args":{"files":["a.docx","b.docx"],"full":false,"limit":60,"para_text":null,"part":null,"raw":false,"style":null},"command":"diff"}},"command":"debug","exit_code":0})"},
      {"--version", R"({"exit_code":0,"stream":"stdout","text":"quorvel 0.12.0\n"})"},
  };
  // Strings are compared, not parsed JSON, so a change in key order, spacing or number form such
  // as 96.0 also fails.
  for (const auto& [line, expected] : rows) EXPECT_EQ(run(line), expected) << line;
}

// Markdown is read only from .md and .markdown, or with --from; a .txt is not taken for it.
TEST(CliParseJson, InputFormatsOfCompareAndDiff) {
  // nullptr becomes JSON null, the answer for a format that is not recognised. The ending is
  // matched without regard to case, so a.MARKDOWN gives md. --from overrides the endings of both
  // files: with --from md, a.txt and the bare name b both become md. The value markdown is
  // reported under its short name md.
  const std::vector<std::tuple<std::string, json, json>> rows{
      {"compare a.docx b.md", "docx", "md"},
      {"compare a.docx notes.txt", "docx", nullptr},
      {"compare a.MARKDOWN b.DOCX", "md", "docx"},
      {"compare a.txt b --from md", "md", "md"},
      {"a.docx b.txt", "docx", nullptr},
      {"diff a.txt b.md", nullptr, "md"},
      {"diff a.txt b.txt --from markdown", "md", "md"},
  };
  // Two bare files take the same path as compare, which is why a row without a task word belongs
  // in this table.
  for (const auto& [line, old_format, new_format] : rows) {
    const json args = run_json(line)["args"];
    EXPECT_EQ(args["old_format"], old_format) << line;
    EXPECT_EQ(args["new_format"], new_format) << line;
  }
}

// Key facts of answers: JSON pointer → JSON value text.
struct Facts {
  // The command line as it would be typed after the program name, split by words().
  std::string line;
  // Values are held as dumped JSON text, so a string keeps its quotes: "a.docx" in quotes is a
  // string, while null and 0 are bare. One comparison then covers every type.
  std::vector<std::pair<std::string, std::string>> facts;
};

// Checks chosen fields rather than whole answers, so adding an option to a task does not disturb
// these rows. Defaults that matter are named as facts too, such as next-page for the section break
// of append.
TEST(CliParseJson, TaskFacts) {
  // Some values change on the way in. --by " @AC " is trimmed to @AC, and --format unified is
  // reported as github. A DPI of 100.1 comes back as 100.0999984741211, the nearest
  // single-precision number written out as a double. --check and --rules split at commas, so
  // "orphans,render" and then "xml" give three entries, but --id keeps "body:rev:3,body:rev:7" as
  // one. The word diff names the sub-task of debug only when it comes first; after a file it is
  // taken as another file.
  const std::vector<Facts> rows{
      {"redline a.docx b.docx", {{"/command", "\"compare\""}, {"/args/original", "\"a.docx\""}}},
      {"compare -b a.docx -m b.docx --author Legal",
       {{"/args/original_pos", "null"}, {"/args/original", "\"a.docx\""},
        {"/args/modified", "\"b.docx\""}, {"/args/author", "\"Legal\""}}},
      {"compare a.pdf b.docx", {{"/args/old_format", "null"}, {"/args/new_format", "\"docx\""}}},
      {"compare a.md b.markdown -o out.png",
       {{"/args/old_format", "\"md\""}, {"/args/new_format", "\"md\""},
        {"/args/output_format", "\"png\""}}},
      {"compare a b --detail-threshold 1 --mode vovevizeda --no-paragraph-merge",
       {{"/args/detail_threshold", "1.0"}, {"/args/mode", "\"vovevizeda\""},
        {"/args/no_paragraph_merge", "true"}}},
      {"compare a b -a \"\"", {{"/args/author", "\"\""}}},
      {"text r.docx", {{"/command", "\"read\""}, {"/args/file", "\"r.docx\""}}},
      {"read r.docx --changed --by \" @AC \" --comments none",
       {{"/args/by", "\"@AC\""}, {"/args/comments", "\"none\""}, {"/args/changed", "true"}}},
      {"read r.docx --head 0", {{"/args/head", "0"}, {"/args/tail", "null"}}},
      {"inspect c.docx --tables", {{"/args/tables", "true"}, {"/args/json", "false"}}},
      {"changes c.docx --json", {{"/args/json", "true"}}},
      {"reject f.docx -o g.docx --kind move --kind formatting --author Reviewer",
       {{"/command", "\"reject\""}, {"/args/kinds", "[\"move\",\"formatting\"]"},
        {"/args/authors", "[\"Reviewer\"]"}}},
      {"accept f.docx -o g.docx --id body:rev:3,body:rev:7", {{"/args/ids", "[\"body:rev:3,body:rev:7\"]"}}},
      {"convert draft.md -f markdown -t docx --page a4 --reference-doc house.docx",
       {{"/args/from", "\"md\""}, {"/args/to", "\"docx\""}, {"/args/page", "\"a4\""}}},
      {"convert x.docx --png --pages 1-3,7 --dpi 100.1 --timeout 1.5",
       {{"/args/pages", "\"1-3,7\""}, {"/args/dpi", "100.0999984741211"}, {"/args/timeout", "1.5"}}},
      {"convert x.docx --revisions custom --revision-palette ins=#00AA00",
       {{"/args/revision_palette", "\"ins=#00AA00\""}, {"/args/revisions", "\"custom\""}}},
      {"convert x.docx -o x.docx --update-fields --report r.json", {{"/args/update_fields", "true"}}},
      {"diff a.docx b.md --from docx", {{"/args/old_format", "\"docx\""}, {"/args/new_format", "\"docx\""}}},
      {"diff a.md b.md --format unified -U0 -o review.MD",
       {{"/args/format", "\"github\""}, {"/args/context", "0"}, {"/args/output_format", "\"md\""}}},
      {"diff a.md b.md --format text --context 4294967295", {{"/args/context", "4294967295"}}},
      {"diff a.md b.md -t markdown", {{"/args/to", "\"md\""}, {"/args/output_format", "\"md\""}}},
      {"diff a.md b.md -o r.png --revisions custom --revision-palette del=ff0000",
       {{"/args/output_format", "\"png\""}}},
      {"edit a.docx -p p12 --anchor thirty --content \"thirty (30)\"",
       {{"/args/operations/0/anchor", "\"thirty\""}, {"/args/operations/0/content", "\"thirty (30)\""}}},
      {"edit a.docx -p c5 --content Agreed. -p c7 --resolve",
       {{"/args/operations/0/resolve", "false"}, {"/args/operations/1/content", "null"},
        {"/args/operations/1/resolve", "true"}}},
      {"edit a.docx -p p4 --style bold --style italic",
       {{"/args/operations/0/styles", "[\"bold\",\"italic\"]"}}},
      {"edit f.docx --plan p.json", {{"/args/operations", "[]"}, {"/args/location", "[]"}}},
      {"edit f.docx -p p1 --date 2026-10-01T09:00:00Z --editing-mode",
       {{"/args/datetime", "\"2026-10-01T09:00:00Z\""}, {"/args/editing_mode", "true"}}},
      {"add a.docx -p p12 --content Recitals --before --before --style Heading2",
       {{"/command", "\"add\""}, {"/args/before", "[true,true]"},
        {"/args/operations/0/before", "true"}, {"/args/operations/0/styles", "[\"Heading2\"]"}}},
      {"self-update -y --version 0.9.3", {{"/args/yes", "true"}, {"/args/version", "\"0.9.3\""}}},
      {"debug x.docx --check orphans,render -c xml -C 3 -n 0",
       {{"/args/checks", "[\"orphans\",\"render\",\"xml\"]"}, {"/args/context", "3"},
        {"/args/limit", "0"}, {"/args/sub", "null"}}},
      {"debug a.docx diff", {{"/args/files", "[\"a.docx\",\"diff\"]"}}},
      {"debug diff a.docx b.docx c.docx", {{"/args/sub/args/files/2", "\"c.docx\""}}},
      {"diff-render a.docx b.docx --json", {{"/args/dpi", "100.0"}, {"/args/out_dir", "null"}}},
      {"comments c.docx --author \"Ann Lee\" --latest",
       {{"/args/author", "\"Ann Lee\""}, {"/args/latest", "true"}}},
      {"append a b c d e f g h i j -o out.docx --section-break continuous",
       {{"/args/files/9", "\"j\""}, {"/args/section_break", "\"continuous\""}}},
      {"append a.docx b.docx -o o.docx", {{"/args/section_break", "\"next-page\""}}},
      {"validate c.docx --original o.docx --author Tobrin --force",
       {{"/args/original", "\"o.docx\""}, {"/args/author", "\"Tobrin\""}}},
      {"scrub r.docx -o o.docx --comments --rsids",
       {{"/args/comments", "true"}, {"/args/rsids", "true"}, {"/args/docprops", "false"},
        {"/args/author_alias", "null"}}},
      {"audit f.docx --rules a11y,HEADING_SKIP --rules style",
       {{"/args/rules", "[\"a11y\",\"HEADING_SKIP\",\"style\"]"}}},
      {"read \"line\nbreak.docx\"", {{"/args/file", "\"line\\nbreak.docx\""}}},
  };
  for (const Facts& row : rows) {
    const json answer = run_json(row.line);
    // A missing exit_code reads as -1 and fails here with the whole answer shown. The test must
    // stop at that point, because an error answer lacks the fields looked up below.
    ASSERT_EQ(answer.value("exit_code", -1), 0) << row.line << "\n" << answer.dump();
    // at() throws on a path that does not exist, so a misspelt pointer cannot pass as null.
    // Numbers in a path index into arrays, as in /args/operations/1/resolve.
    for (const auto& [pointer, value] : row.facts)
      EXPECT_EQ(answer.at(json::json_pointer(pointer)).dump(), value) << row.line << " " << pointer;
  }
}

TEST(CliParseJson, TextIsCompactUtf8AndEscapedAsJsonRequires) {
  // The file name holds an accented letter as two UTF-8 bytes, followed by a tab. The tab is not a
  // blank, so the name would stay one word even without the quotes.
  const std::string out = run("read \"caf\xC3\xA9\t.docx\"");
  // The two bytes of the letter must pass through unchanged, while the tab, a control character,
  // has to become the two characters \t.
  EXPECT_NE(out.find("\"file\":\"caf\xC3\xA9\\t.docx\""), std::string::npos) << out;
  // No argument or default in this answer contains a blank, so one found anywhere would come from
  // loose JSON formatting.
  EXPECT_EQ(out.find(' '), std::string::npos);
}

// Usage errors: the first line of the text, exit code 2 on stderr.
TEST(CliParseJson, UsageErrors) {
  // Several rows sit just outside a limit: 4294967296 is one above the largest context, 1201 one
  // above the largest DPI, and 2023-02-29 is a day that year did not have. Named values are
  // matched with their case, so Word, Move and MD are refused. A separate word that starts with a
  // dash is not taken as a value, so "-n -1" reports a missing value; written as --head=-1, the
  // value is read and then refused as a number.
  const std::vector<std::pair<std::string, std::string>> rows{
      {"accept f.docx", "error: the following required arguments were not provided:"},
      {"scrub f.docx", "error: the following required arguments were not provided:"},
      {"compare a.docx", "error: compare needs <MODIFIED> (or -m FILE)"},
      {"compare", "error: the following required arguments were not provided:"},
      {"compare a b c", "error: unexpected argument 'c' found"},
      {"compare a b --force --force", "error: the argument '--force' cannot be used multiple times"},
      {"accept f -o a -o b", "error: the argument '--output <FILE>' cannot be used multiple times"},
      {"compare a b --mode Word", "error: invalid value 'Word' for '--mode <MODE>'"},
      {"compare a b --detail-threshold 1.5",
       "error: invalid value '1.5' for '--detail-threshold <RATIO>': threshold must be finite "
       "and between 0 and 1"},
      {"compare a b -d 2023-02-29T12:00:00Z",
       "error: invalid value '2023-02-29T12:00:00Z' for '--date <ISO8601>': expected an ISO 8601 "
       "date and time such as 2026-10-01T09:00:00Z"},
      {"compare a b --author", "error: a value is required for '--author <NAME>' but none was supplied"},
      {"changes c.docx -o x", "error: unexpected argument '-o' found"},
      {"accept f -o g --kind Move", "error: invalid value 'Move' for '--kind <KIND>'"},
      {"convert x.docx --dpi=-3",
       "error: invalid value '-3' for '--dpi <DPI>': DPI must be finite and above 0, up to 1200"},
      {"convert x.docx --dpi abc", "error: invalid value 'abc' for '--dpi <DPI>': DPI must be a number"},
      {"convert x.docx --revisions Word", "error: invalid value 'Word' for '--revisions <REVISIONS>'"},
      {"convert x.docx --revision-palette ins=#00AA00",
       "error: the following required arguments were not provided:"},
      {"convert x.docx -t MD", "error: invalid value 'MD' for '--to <FORMAT>'"},
      {"convert x.docx --timeout 0",
       "error: invalid value '0' for '--timeout <SECONDS>': '0': the timeout must be a finite "
       "number of seconds above 0"},
      {"convert x.docx --move-comments --move-comments",
       "error: the argument '--move-comments' cannot be used multiple times"},
      {"inspect f.docx --tables --json", "error: the argument '--tables' cannot be used with '--json'"},
      {"read f.docx --head 3 --tail 2", "error: the argument '--head <N>' cannot be used with '--tail <N>'"},
      {"read f.docx --changed -p p5",
       "error: the argument '--changed' cannot be used with '--paragraphs <SPEC>'"},
      {"read f.docx --by AC", "error: the following required arguments were not provided:"},
      {"read f.docx --head=-1", "error: invalid value '-1' for '--head <N>': invalid digit found in string"},
      {"read f.docx --comments hidden", "error: invalid value 'hidden' for '--comments <MODE>'"},
      {"diff a b --from pdf", "error: invalid value 'pdf' for '--from <FORMAT>'"},
      {"diff a b --context=4294967296",
       "error: invalid value '4294967296' for '--context <LINES>': context must be an integer "
       "between 0 and 4294967295"},
      {"diff a b --columns 7.5",
       "error: invalid value '7.5' for '--columns <N>': invalid digit found in string"},
      {"edit a.docx", "error: the following required arguments were not provided:"},
      {"edit a.docx --plan p.json --author X",
       "error: the argument '--plan <PLAN.json>' cannot be used with '--author <NAME>'"},
      {"edit a.docx -p p1 --suggesting-mode --editing-mode",
       "error: the argument '--suggesting-mode' cannot be used with '--editing-mode'"},
      {"edit a.docx -p p1 --delete=true",
       "error: unexpected value 'true' for '--delete' found; no more were expected"},
      {"edit a.docx -p p1 --dpi 1201",
       "error: invalid value '1201' for '--dpi <DPI>': DPI must be finite and above 0, up to 1200"},
      {"edit a.docx --anchor x -p p1", "error: --anchor comes before the first -p/--location"},
      {"edit a.docx -p p12 --content a --content b", "error: -p p12: --content given twice"},
      {"add a.docx --comment -p p5", "error: --comment comes before the first -p/--location"},
      {"add a.docx -p p1 --plan x", "error: unexpected argument '--plan' found"},
      {"add a.docx", "error: the following required arguments were not provided:"},
      {"capabilities --json --json", "error: the argument '--json' cannot be used multiple times"},
      {"self-update --version", "error: a value is required for '--version <VERSION>' but none was supplied"},
      {"debug", "error: the following required arguments were not provided:"},
      {"debug a.docx b.docx c.docx",
       "error: unexpected value 'c.docx' for '<FILE>...' found; no more were expected"},
      {"debug a.docx b.docx diff",
       "error: unexpected value 'diff' for '<FILE>...' found; no more were expected"},
      {"debug diff a.docx", "error: 2 values required by '<FILE>...'; only 1 was provided"},
      {"debug diff", "error: the following required arguments were not provided:"},
      {"debug out.docx -c Text", "error: invalid value 'Text' for '--check <CHECKS>'"},
      {"debug out.docx -c 3", "error: invalid value '3' for '--check <CHECKS>'"},
      {"debug out.docx -n -1", "error: a value is required for '--limit <N>' but none was supplied"},
      {"debug out.docx -n 2.5", "error: invalid value '2.5' for '--limit <N>': invalid digit found in string"},
      {"diff-render a b -o x", "error: unexpected argument '-o' found"},
      {"comments c.docx -a x", "error: unexpected argument '-a' found"},
      {"append a.docx -o o.docx", "error: 2 values required by '<FILE>...'; only 1 was provided"},
      {"append a b -o o --section-break Continuous",
       "error: invalid value 'Continuous' for '--section-break <SECTION_BREAK>'"},
      {"validate c.docx --original o.docx", "error: the following required arguments were not provided:"},
      {"frobnicate.docx --frob", "error: unexpected argument '--frob' found"},
  };
  for (const auto& [line, first_line] : rows) {
    const json answer = run_json(line);
    // A successful answer has "args" and no "text", so a row that is wrongly accepted stops here
    // and shows what was parsed.
    ASSERT_TRUE(answer.contains("text")) << line << "\n" << answer.dump();
    EXPECT_EQ(answer["exit_code"], 2) << line;
    EXPECT_EQ(answer["stream"], "stderr") << line;
    const std::string text = answer["text"];
    // Only the first line is compared, since usage and hints follow it; whole error texts are
    // covered by UsageErrorGolden. If there were no line break, find would give npos and substr
    // would return the entire text.
    EXPECT_EQ(text.substr(0, text.find('\n')), first_line) << line << "\n" << text;
    // The closing hint is part of these usage errors and must end in a line break. The
    // cross-option refusals below are not checked for it.
    EXPECT_TRUE(text.ends_with("For more information, try '--help'.\n")) << line;
  }
}

// Refusals of the cross-option rules, first line of the text.
TEST(CliParseJson, CrossOptionRefusals) {
  // In these lines it is the combination that is refused. An explicit --to wins over the ending of
  // -o: with --to md, the name r.pdf does not make --changed-only valid. A leading dot is not an
  // extension, so .profile is treated as a mistyped task and -o .md as a name without an ending.
  // The bytes \xE2\x80\xA6 are the UTF-8 form of the ellipsis in the usage hint.
  const std::vector<std::pair<std::string, std::string>> rows{
      {"a.docx --head 3 -o x.docx", "read options apply to the printed view; drop -o to print it"},
      {"a.docx b.docx --head 3 -o x.docx", "read options apply to the printed view; drop -o to print it"},
      {"a.docx -o x.docx", "-o writes a redline of two documents; one document alone prints its view"},
      {"--force compare a.docx", "options go after the task: `quorvel compare \xE2\x80\xA6 [OPTIONS]`"},
      {"-q redline a.docx", "options go after the task: `quorvel compare \xE2\x80\xA6 [OPTIONS]`"},
      {"Makefile", "'Makefile' is not a task (the nearest task is 'capabilities'); to read a file without an extension, use `read FILE`"},
      {".profile", "'.profile' is not a task (the nearest task is 'capabilities'); to read a file without an extension, use `read FILE`"},
      {"Compare", "'Compare' is not a task (the nearest task is 'compare'); to read a file without an extension, use `read FILE`"},
      {"convert x.docx --revision-palette ins=#00AA00 --revisions word",
       "--revision-palette needs --revisions custom"},
      {"diff a.md b.md --revisions word --revision-palette ins=#00AA00 -o r.pdf",
       "--revision-palette needs --revisions custom"},
      {"diff a.md b.md --revisions custom --revision-palette ins=#00AA00",
       "--revisions applies to PDF or PNG output only"},
      {"diff a.md b.md --move-comments", "--move-comments applies to PDF or PNG output only"},
      {"diff a.md b.md --revisions word -o redline.docx", "--revisions applies to PDF or PNG output only"},
      {"diff a.md b.md --to md -o r.pdf --changed-only", "--changed-only applies to PDF or PNG output only"},
      {"diff a.md b.md --full-lines",
       "--full-lines requires a text diff format (github, word, normal, context or side-by-side)"},
      {"diff a.md b.md -U 2",
       "--context requires a text diff format (github, word, normal, context or side-by-side)"},
      {"diff a.md b.md --format word --to docx", "this diff format writes text; --to must be md (markdown)"},
      {"diff a.md b.md --format github -o review.pdf", "text diff output must end in .patch, .diff, .txt or .md"},
      {"diff a.md b.md --format github -o review", "text diff output must end in .patch, .diff, .txt or .md"},
      {"diff a.md b.md --format github -o .md", "text diff output must end in .patch, .diff, .txt or .md"},
      {"diff a.md b.md --format github -o notes.", "text diff output must end in .patch, .diff, .txt or .md"},
      {"diff a.md b.md --format github --columns 80", "--columns does not apply to this text diff format"},
      {"diff a.md b.md --format context --mode word", "--mode does not apply to this text diff format"},
      {"convert x.docx --pages 3 -o x.pdf", "--pages selects PNG pages; add --png or --to png"},
      {"convert x.docx --pages 3", "--pages selects PNG pages; add --png or --to png"},
      {"convert x.docx --update-fields", "--update-fields writes a .docx: give -o FILE.docx or --to docx"},
      {"convert draft.md --update-fields", "--update-fields writes a .docx: give -o FILE.docx or --to docx"},
      {"convert x.docx -o x.docx --update-fields --dpi 120", "--dpi applies to PDF or PNG output only"},
      {"convert x.docx -o x.md --pdf", "--pdf applies to PDF or PNG output only"},
      {"convert x.docx -t md --report r.json", "--report applies to PDF or PNG output only"},
  };
  // The messages in the table leave out the "error: " prefix, which is added in the comparison
  // below.
  for (const auto& [line, message] : rows) {
    const json answer = run_json(line);
    ASSERT_TRUE(answer.contains("text")) << line << "\n" << answer.dump();
    EXPECT_EQ(answer["exit_code"], 2) << line;
    const std::string text = answer["text"];
    // Comparing the complete first line also proves which rule answered when a line breaks more
    // than one. "a.docx b.docx --head 3 -o x.docx" must name the read options, although two files
    // with -o alone are accepted.
    EXPECT_EQ(text.substr(0, text.find('\n')), "error: " + message) << line;
  }
}

// The line is given as ready-made words, without going through words().
TEST(CliParseJson, InvalidUtf8IsAUsageError) {
  // The byte FF never occurs in UTF-8. The answer itself must still be well formed, because
  // json::parse throws on invalid UTF-8 inside a string; the bad argument can therefore not be
  // echoed back as it came.
  const json a = json::parse(cli::parse_json({"read", "bad\xFF.docx"}, "quorvel", {}));
  EXPECT_EQ(a["exit_code"], 2);
  // The message stands alone on its first line and names neither the argument nor its position.
  EXPECT_TRUE(std::string(a["text"]).starts_with(
      "error: invalid UTF-8 was detected in one or more arguments\n"));
}

// The counterpart to CrossOptionRefusals: lines close to the refused ones that must get through,
// so that a rule made too strict is noticed.
TEST(CliParseJson, CrossOptionRulesLetThese) {
  // "Makefile b.docx" passes because two files mean compare, although Makefile alone is refused as
  // an unknown task. "notes." passes as an input, where the final dot is enough to tell it from a
  // task word, but the same name is refused as a text diff output. Output endings ignore case, as
  // r.PATCH and r.Markdown show. "--pages 3 --to png -o x.docx" passes because --to decides the
  // format, not the file name.
  for (const char* line : {
           "a.docx b.docx -o r.docx", "Makefile b.docx", "notes.", "notes.txt",
           "compare a.docx -m b.docx", "diff a.md b.md --revisions custom --revision-palette "
           "ins=#00AA00 --to pdf",
           "diff a.md b.md --format github --full-lines", "diff a.md b.md --format github -o r.PATCH",
           "diff a.md b.md --format github -o r.Markdown", "diff a.md b.md --format github --to md",
           "convert x.docx --pages 3 -o x.png", "convert x.docx --pages 3 --to png -o x.docx",
           "convert x.docx --pages 3 --png", "convert x.docx --dpi 120 --compress",
           "convert x.docx -o x.docx --update-fields --report r.json",
           "edit a.docx -p p1 --revisions word", "inspect c.docx --json"}) {
    const json answer = run_json(line);
    // Only acceptance is checked; -1 stands for an answer without an exit code, and the dumped
    // answer shows which rule refused the line.
    EXPECT_EQ(answer.value("exit_code", -1), 0) << line << "\n" << answer.dump();
  }
}

// The supported list changes the grammar as well as the set of tasks: what a bare file means,
// which fields an answer carries and which examples the help shows all follow from it.
TEST(CliParseJson, SupportedTasks) {
  // A task outside the list is refused, named or bare.
  json a = run_json("inspect contract.docx", {"read", "compare"});
  // The refusal is an ordinary usage error, with the same exit code as a malformed line.
  EXPECT_EQ(a["exit_code"], 2);
  EXPECT_TRUE(std::string(a["text"]).starts_with("error: this task is not supported by this adapter\n"));
  // With read in the list next to compare, a bare file is still answered as read, just as without
  // a list.
  EXPECT_EQ(run_json("contract.docx", {"read", "compare"})["command"], "read");
  // An empty list means no restriction, not that nothing is allowed.
  EXPECT_EQ(run_json("inspect contract.docx", {})["command"], "inspect");
  // read alone: no root arguments, so a bare file is no task.
  a = run_json("contract.docx", {"read"});
  EXPECT_EQ(a["exit_code"], 2);
  // Without root arguments the file name can only be looked up as a task word, hence the different
  // error from the one for a known but unsupported task.
  EXPECT_TRUE(std::string(a["text"]).starts_with("error: unrecognized subcommand 'contract.docx'"));
  EXPECT_EQ(run_json("read contract.docx", {"read"})["command"], "read");
  // A task word left out of the list is named unsupported, not unknown.
  for (const std::vector<std::string>& only : {std::vector<std::string>{"read"},
                                               std::vector<std::string>{"nothing"}}) {
    // The list {"nothing"} names no task, but it is not empty and so still restricts. inspect must
    // be recognised as a task word before the list is applied, or the message would call it
    // unknown.
    a = run_json("inspect contract.docx", only);
    EXPECT_EQ(a["exit_code"], 2);
    EXPECT_TRUE(std::string(a["text"]).starts_with(
        "error: this task is not supported by this adapter\n"))
        << a["text"];
  }
  // compare without read: one file is refused; two need -o and carry no view.
  EXPECT_EQ(run_json("a.docx", {"compare"})["exit_code"], 2);
  // Two files without -o would print a view, which needs read; the next line adds -o and is
  // accepted.
  EXPECT_EQ(run_json("a.docx b.docx", {"compare"})["exit_code"], 2);
  a = run_json("a.docx b.docx -o r.docx", {"compare"});
  EXPECT_EQ(a["command"], "compare");
  // The view holds read options, so it is left out when read is not supported. The next check
  // shows that it is there without a list.
  EXPECT_FALSE(a["args"].contains("view"));
  EXPECT_TRUE(run_json("a.docx b.docx")["args"].contains("view"));
  // The alias is allowed through its task's name only.
  EXPECT_EQ(run_json("redline a.docx b.docx", {"compare"})["command"], "compare");
  // Listing debug is enough for its sub-task diff, which needs no entry of its own.
  EXPECT_EQ(run_json("debug diff a.docx b.docx", {"debug"})["command"], "debug");
  // "redline" or "Compare" allow nothing: the after-help has no example line.
  a = run_json("", {"redline"});
  // With no example lines left, the heading is followed by two empty lines before the closing
  // sentence. A list that matches no task must still produce help and not fail.
  EXPECT_NE(std::string(a["text"]).find("Examples:\n\n\nRun quorvel <task> --help for task options.\n"),
            std::string::npos);
  a = run_json("--help", {"compare", "read"});
  // Both examples are expected: the redline for compare and the bare file for read. The search
  // goes on into "Run" to make sure no third example follows.
  EXPECT_NE(std::string(a["text"]).find(
                "Examples:\n  quorvel compare old.docx new.docx -o redline.docx\n  quorvel "
                "contract.docx\n\nRun"),
            std::string::npos);
}

TEST(CliParseJson, HelpAndVersionAnswers) {
  // No arguments at all print the root help, but as an error: exit code 2 on stderr. Asking for
  // the same help with -h is a success on stdout.
  const json empty = json::parse(cli::parse_json({}, "quorvel", {}));
  EXPECT_EQ(empty["exit_code"], 2);
  EXPECT_EQ(empty["stream"], "stderr");
  // golden takes the current text as well, so that it can rewrite the file when regeneration is
  // switched on.
  EXPECT_EQ(empty["text"], golden("root_help.txt", empty["text"]));
  // The word help alone is answered like -h.
  for (const char* line : {"-h", "help"}) {
    const json h = run_json(line);
    EXPECT_EQ(h["exit_code"], 0) << line;
    EXPECT_EQ(h["stream"], "stdout") << line;
  }
  // The text must be identical even though stream and exit code differ, so a single golden file
  // covers both.
  EXPECT_EQ(run_json("-h")["text"], empty["text"]);
  const std::string long_help = run_json("--help")["text"];
  // The long root help has a golden file of its own, apart from the short one.
  EXPECT_EQ(long_help, golden("root_long_help.txt", long_help));
  // "help TASK" gives the long form, the same as --help after the task.
  EXPECT_EQ(run_json("help compare")["text"], run_json("compare --help")["text"]);
  // The program name shows in the usage line.
  const json other = json::parse(cli::parse_json({"-h"}, "qr", {}));
  // The program name is a parameter of parse_json and not a constant, so another name must reach
  // the usage line.
  EXPECT_NE(std::string(other["text"]).find("Usage: qr [OPTIONS]"), std::string::npos);
  // Every line fits 88 columns, apart from the hand-laid example lines.
  const std::string text = run_json("--help")["text"];
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // Example lines are known by their two leading blanks and the program name. They are laid out
    // by hand and may run over the limit.
    if (!line.starts_with("  quorvel ")) {
      // size() counts bytes, so a character outside ASCII counts more than once. The check can
      // therefore be stricter than 88 columns, but never looser.
      EXPECT_LE(line.size(), 88u) << line;
    }
  }
  // The hidden option is in no help.
  EXPECT_EQ(text.find("no-paragraph-merge"), std::string::npos);
  // edit accepts --date as well and reports it as "datetime", but its help does not show it. The
  // search runs over the raw JSON answer; the blank after the name limits the match to the option
  // followed by its value.
  EXPECT_EQ(run("edit --help").find("--date "), std::string::npos);
}

TEST(CliParseJson, TaskHelpGolden) {
  // -h gives the short help and --help the long one; where a task has a golden file for the long
  // form, its name says so.
  const std::vector<std::pair<std::string, std::string>> rows{
      {"compare --help", "compare_long_help.txt"},
      {"diff -h", "diff_help.txt"},
      {"edit -h", "edit_help.txt"},
      {"diff-render -h", "diff_render_help.txt"},
      {"audit --help", "audit_help.txt"},
      {"debug -h", "debug_help.txt"},
  };
  for (const auto& [line, file] : rows) {
    const std::string text = run_json(line)["text"];
    // A failure prints the command line; a wanted change of wording is taken over by regenerating
    // the file.
    EXPECT_EQ(text, golden(file, text)) << line;
  }
}

// Complements UsageErrors, which stops at the first line: here the whole text counts, with usage
// and hints.
TEST(CliParseJson, UsageErrorGolden) {
  // One row for each of four kinds of error: a missing required option, an invalid value, an
  // unknown argument close to a real one, and options that conflict with --plan.
  const std::vector<std::pair<std::string, std::string>> rows{
      {"accept f.docx", "error_accept_missing_output.txt"},
      {"compare a b --mode Word", "error_invalid_mode.txt"},
      {"inspect f.docx --jsn", "error_unknown_argument.txt"},
      {"edit a.docx --plan p.json -p p1 --anchor x", "error_plan_conflicts.txt"},
  };
  for (const auto& [line, file] : rows) {
    const std::string text = run_json(line)["text"];
    // Exit code and stream are not checked here; UsageErrors does that for the same kinds of line.
    EXPECT_EQ(text, golden(file, text)) << line;
  }
}

// Both calls run in one process, so anything a first call left behind in the grammar, such as
// arguments added twice, would show as a difference.
TEST(CliParseJson, GrammarBuiltTwiceGivesTheSameHelp) {
  EXPECT_EQ(run("convert --help"), run("convert --help"));
  // The root help is repeated too, since it is put together from the list of tasks and not from a
  // single one.
  EXPECT_EQ(run("--help"), run("--help"));
}

}  // namespace
