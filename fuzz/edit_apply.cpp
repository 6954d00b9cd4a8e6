// Applying generated edit plans to one small document: the input bytes pick
// each operation's kind, paragraph, found text and new text. Every plan ends
// in a result or a refusal, never a stop; a result's redline accepted whole
// reads as its clean copy, and rejected whole as the source (plans with a
// redaction, which the base carries too, are read against their clean copy's
// redaction instead: only the accepted reading is checked for them). The
// same plans run on the keep road too, where the edits are written as
// revisions in place.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "../bench/generated.h"
#include "document_comparer/whole_document.h"
#include "edit/apply_plan.h"
#include "edit/plan.h"
#include "inspect/opened.h"

namespace {

const char* const TEXTS[] = {"Alpha beta gamma.", "The party shall deliver.", "Within thirty days.",
                             "Fees and costs.", "Notice in writing.", ""};
const char* const FINDS[] = {"beta", "party", "thirty", "Fees", "in", ".", "a", "Alpha beta", "shall deliver"};
const char* const NEW[] = {"", "x", "new text", "\t", "é", "beta", "party"};
const char* const KINDS[] = {"replace", "insert", "delete", "comment", "insert_paragraph", "delete_paragraph",
                             "format_paragraph", "rewrite", "merge_paragraphs", "insert_table", "list",
                             "format_run", "insert_toc", "redact", "reply_comment", "resolve_comment",
                             "edit_comment", "delete_comment", "insert_image"};

const std::string& document() {
  static const std::string doc = [] {
    std::string body;
    for (const char* t : TEXTS) {
      body += std::string("<w:p><w:r><w:t xml:space=\"preserve\">") + t + "</w:t></w:r></w:p>";
    }
    return bench::docx_of_body(body);
  }();
  return doc;
}

std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (const char c : s) {
    if (c == '\t') {
      out += "\\t";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::vector<std::string> texts(std::string_view docx) {
  std::vector<std::string> out;
  auto paragraphs = inspect::paragraphs(docx);
  if (!paragraphs) return {"<unreadable>"};
  for (const auto& p : *paragraphs) out.push_back(p.text);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::size_t at = 0;
  auto next = [&](std::size_t n) -> std::size_t { return at < size ? data[at++] % n : 0; };
  std::string plan = R"({"schema_version":1,"author":"Fuzz","date":"2026-01-01T00:00:00Z","operations":[)";
  bool redacts = false;
  const std::size_t count = 1 + next(6);
  for (std::size_t i = 0; i < count && at < size; ++i) {
    if (i) plan += ',';
    const std::string kind = KINDS[next(std::size(KINDS))];
    redacts = redacts || kind == "redact";
    const std::string para = R"("paragraph":{"index":)" + std::to_string(next(std::size(TEXTS))) + "}";
    const std::string find = quoted(FINDS[next(std::size(FINDS))]);
    const std::string text = quoted(NEW[next(std::size(NEW))]);
    plan += R"({"kind":")" + kind + "\",";
    if (kind == "replace") {
      plan += para + ",\"find\":" + find + ",\"replacement\":" + text + (next(2) ? ",\"whole\":true" : "") +
              (next(2) ? ",\"comment\":\"c\"" : "");
    } else if (kind == "insert") {
      plan += para + (next(2) ? ",\"position\":\"end\"" : ",\"after\":" + find) + ",\"text\":" + text;
    } else if (kind == "delete" || kind == "redact") {
      plan += para + ",\"find\":" + find;
    } else if (kind == "comment") {
      plan += para + ",\"text\":\"note\"" + (next(2) ? ",\"find\":" + find : "");
    } else if (kind == "insert_paragraph") {
      plan += para + ",\"runs\":[{\"text\":" + text + "}]";
    } else if (kind == "delete_paragraph") {
      plan += para + (next(2) ? ",\"comment\":\"why\"" : "");
    } else if (kind == "format_paragraph") {
      plan += para + ",\"alignment\":\"center\"";
    } else if (kind == "rewrite") {
      plan += para + ",\"text\":" + text;
    } else if (kind == "merge_paragraphs") {
      plan += para + ",\"separator\":\" \"";
    } else if (kind == "insert_table") {
      plan += para + R"(,"rows":[["a","b"],["c","d"]])";
    } else if (kind == "list") {
      plan += R"("paragraphs":[)" + para.substr(12) + "]";
    } else if (kind == "format_run") {
      plan += para + ",\"find\":" + find + R"(,"format":{"bold":true})";
    } else if (kind == "insert_toc") {
      plan += para;
    } else if (kind == "insert_image") {
      plan += para + R"(,"image_base64":"iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==")";
    } else {
      plan += "\"comment_id\":" + std::to_string(next(3)) + ",\"text\":\"t\"";
      if (kind == "resolve_comment" || kind == "delete_comment") plan.erase(plan.rfind(",\"text\""));
    }
    plan += "}";
  }
  plan += "]";
  // A last byte may ask to keep existing revisions: the edits are then
  // written as revisions in place instead of being compared.
  if (next(2)) plan += R"(,"existing_revisions":"keep")";
  plan += "}";
  const auto parsed = edit::EditPlan::from_json(plan);
  if (!parsed) return 0;
  const std::string& doc = document();
  auto result = edit::apply_plan(doc, *parsed);
  if (!result) {
    (void)result.error().serialize();
    return 0;
  }
  (void)result->report.serialize();
  auto accepted = document_comparer::accept_revisions(result->redline);
  if (!accepted || texts(*accepted) != texts(result->clean)) __builtin_trap();
  if (!redacts) {
    auto rejected = document_comparer::reject_revisions(result->redline);
    if (!rejected || texts(*rejected) != texts(doc)) __builtin_trap();
  }
  return 0;
}
