// The 36 module functions. Each handler converts its arguments, runs its
// engine entry (with the interpreter lock released where the table says so)
// and converts the result.
#include "functions.h"

#include "capabilities/capabilities.h"
#include "inspect/source_sha256.h"

namespace native {
namespace {

using binding::Args;
using binding::Param;

// A function whose engine has not landed in this build.
template <const char* Name>
PyObject* not_available(Args&) {
  std::string message = Name;
  message += " is not available in this build";
  return binding::raise_quorvel_error(message);
}

PyObject* capabilities_json(Args&) {
  return binding::text_result(capabilities::to_json(capabilities::manifest()));
}

PyObject* source_sha256(Args& args) {
  std::string_view docx;
  if (!binding::to_document(args[0], "docx", docx)) return nullptr;
  return binding::text_result(inspect::source_sha256(docx));
}

#define QRV_PENDING(name) \
  constexpr char name##_name[] = #name;
QRV_PENDING(compare_documents)
QRV_PENDING(read_view)
QRV_PENDING(flag_plan)
QRV_PENDING(changed_view)
QRV_PENDING(accept_revisions)
QRV_PENDING(reject_revisions)
QRV_PENDING(get_revisions_json)
QRV_PENDING(list_changes_json)
QRV_PENDING(accept_changes)
QRV_PENDING(reject_changes)
QRV_PENDING(docx_to_pdf)
QRV_PENDING(docx_to_png)
QRV_PENDING(render)
QRV_PENDING(diff_render_json)
QRV_PENDING(inspect_json)
QRV_PENDING(markdown)
QRV_PENDING(edit_json)
QRV_PENDING(preview_json)
QRV_PENDING(report_jsonl)
QRV_PENDING(diff_json)
QRV_PENDING(diff_unified)
QRV_PENDING(diff_view)
QRV_PENDING(parse_cli_json)
QRV_PENDING(redline_documents)
QRV_PENDING(redline_diff_json)
QRV_PENDING(list_comments_json)
QRV_PENDING(append_json)
QRV_PENDING(validate_json)
QRV_PENDING(repair_json)
QRV_PENDING(audit_tracked_json)
QRV_PENDING(markdown_to_docx)
QRV_PENDING(update_fields)
QRV_PENDING(scrub_json)
QRV_PENDING(audit_json)
#undef QRV_PENDING

#define PENDING(name) &not_available<name##_name>

constexpr Param R(const char* n) { return Param{n, true}; }
constexpr Param O(const char* n) { return Param{n, false}; }

}  // namespace

const std::vector<Function>& functions() {
  static const std::vector<Function> table = {
      {"compare_documents",
       {"compare_documents", {R("original"), R("modified"), O("author"), O("date")}, {O("input_limits")}},
       "compare_documents(original, modified, author=\"quorvel\", date=None, *, input_limits=None)\n--\n\n"
       "Compare two documents into a redline: a DOCX in which every difference is a tracked change.",
       PENDING(compare_documents)},
      {"read_view",
       {"read_view", {R("docx")},
        {O("track_changes"), O("comments"), O("dates"), O("page_markers"), O("paragraphs"), O("head"),
         O("tail"), O("changed"), O("by"), O("source")}},
       "read_view(docx, *, track_changes=None, comments=True, dates=False, page_markers=True, "
       "paragraphs=None, head=None, tail=None, changed=False, by=None, source=None)\n--\n\n"
       "The agent view of a document with its warnings.",
       PENDING(read_view)},
      {"flag_plan",
       {"flag_plan", {R("verb"), R("operations"), R("docx")}, {R("author"), O("date"), O("existing")}},
       "flag_plan(verb, operations, docx, *, author, date=None, existing=\"auto\")\n--\n\n"
       "The plan the edit and add commands build from their operation flags.",
       PENDING(flag_plan)},
      {"changed_view",
       {"changed_view", {R("docx"), R("author")}, {O("accepted"), O("source")}},
       "changed_view(docx, author, *, accepted=False, source=None)\n--\n\n"
       "The agent-view blocks that carry one author's marks.",
       PENDING(changed_view)},
      {"accept_revisions", {"accept_revisions", {R("docx")}, {}},
       "accept_revisions(docx)\n--\n\nAccept every tracked revision of the package.",
       PENDING(accept_revisions)},
      {"reject_revisions", {"reject_revisions", {R("docx")}, {}},
       "reject_revisions(docx)\n--\n\nReject every tracked revision of the package.",
       PENDING(reject_revisions)},
      {"get_revisions_json", {"get_revisions_json", {R("docx")}, {O("input_limits")}},
       "get_revisions_json(docx, *, input_limits=None)\n--\n\nThe tracked revisions as JSON records.",
       PENDING(get_revisions_json)},
      {"list_changes_json", {"list_changes_json", {R("docx")}, {}},
       "list_changes_json(docx)\n--\n\nThe tracked changes one by one with their ids, as JSON.",
       PENDING(list_changes_json)},
      {"accept_changes", {"accept_changes", {R("docx"), R("filter_json")}, {}},
       "accept_changes(docx, filter_json)\n--\n\n"
       "Accept the changes a filter selects and keep the rest tracked.",
       PENDING(accept_changes)},
      {"reject_changes", {"reject_changes", {R("docx"), R("filter_json")}, {}},
       "reject_changes(docx, filter_json)\n--\n\n"
       "Reject the changes a filter selects and keep the rest tracked.",
       PENDING(reject_changes)},
      {"docx_to_pdf",
       {"docx_to_pdf",
        {R("docx"), O("compress"), O("revisions"), O("revision_palette"), O("move_comments"), O("changed_only")},
        {}},
       "docx_to_pdf(docx, compress=False, revisions=\"conventional\", revision_palette=None, "
       "move_comments=False, changed_only=False)\n--\n\nLay the document out as PDF.",
       PENDING(docx_to_pdf)},
      {"docx_to_png",
       {"docx_to_png",
        {R("docx"), O("dpi"), O("revisions"), O("revision_palette"), O("move_comments"), O("changed_only")},
        {}},
       "docx_to_png(docx, dpi=96.0, revisions=\"conventional\", revision_palette=None, "
       "move_comments=False, changed_only=False)\n--\n\nRasterise every page to PNG.",
       PENDING(docx_to_png)},
      {"render",
       {"render",
        {R("docx"), O("pdf"), O("png_dpi"), O("compress"), O("revisions"), O("revision_palette"), O("pages"),
         O("move_comments"), O("changed_only")},
        {}},
       "render(docx, pdf=True, png_dpi=None, compress=False, revisions=\"conventional\", "
       "revision_palette=None, pages=None, move_comments=False, changed_only=False)\n--\n\n"
       "One layout pass giving PDF, selected PNG pages and a report.",
       PENDING(render)},
      {"diff_render_json",
       {"diff_render_json",
        {R("a"), R("b"), O("dpi"), O("overlay"), O("revisions"), O("revision_palette")}, {}},
       "diff_render_json(a, b, dpi=100.0, overlay=True, revisions=\"conventional\", "
       "revision_palette=None)\n--\n\nCompare the rendered pages of two documents pixel by pixel.",
       PENDING(diff_render_json)},
      {"source_sha256", {"source_sha256", {R("docx")}, {}},
       "source_sha256(docx)\n--\n\nThe SHA-256 of the input bytes as 64 lower-case hex digits.",
       &source_sha256},
      {"inspect_json", {"inspect_json", {R("docx")}, {}},
       "inspect_json(docx)\n--\n\nThe inspection snapshot of a document as JSON.",
       PENDING(inspect_json)},
      {"markdown", {"markdown", {R("docx"), O("track_changes")}, {}},
       "markdown(docx, track_changes=None)\n--\n\n"
       "Body paragraphs with ids, or Markdown with a tracked-change selection.",
       PENDING(markdown)},
      {"edit_json", {"edit_json", {R("docx"), R("plan_json")}, {}},
       "edit_json(docx, plan_json)\n--\n\nApply an edit plan (JSON).",
       PENDING(edit_json)},
      {"preview_json", {"preview_json", {R("docx"), R("plan_json")}, {}},
       "preview_json(docx, plan_json)\n--\n\nResolve an edit plan without producing documents.",
       PENDING(preview_json)},
      {"report_jsonl", {"report_jsonl", {R("report_json")}, {}},
       "report_jsonl(report_json)\n--\n\n"
       "The JSON-lines form of a report JSON (`load`, `op`..., `summary`).",
       PENDING(report_jsonl)},
      {"capabilities_json", {"capabilities_json", {}, {}},
       "capabilities_json()\n--\n\nThe capabilities manifest of this build as JSON.",
       &capabilities_json, true},
      {"diff_json",
       {"diff_json", {R("old"), R("new")},
        {R("old_name"), R("new_name"), R("author"), R("date"), O("columns"), O("critic")}},
       "diff_json(old, new, *, old_name, new_name, author, date, columns=72, critic=False)\n--\n\n"
       "The changes between two sides (Word bytes or Markdown text) as a patch and hunks.",
       PENDING(diff_json)},
      {"diff_unified",
       {"diff_unified", {R("old"), R("new")}, {O("old_name"), O("new_name"), O("context")}},
       "diff_unified(old, new, *, old_name=\"old.docx\", new_name=\"new.docx\", context=...)\n--\n\n"
       "Complete document text as a Git unified patch; no redline is constructed.",
       PENDING(diff_unified)},
      {"diff_view",
       {"diff_view", {R("old"), R("new")}, {O("format"), O("context")}, true},
       "diff_view(old, new, *, format=\"github\", context=..., **view)\n--\n\n"
       "A document review view, with the core display window by default.",
       PENDING(diff_view)},
      {"parse_cli_json",
       {"parse_cli_json", {R("arguments"), O("program"), O("supported")}, {}},
       "parse_cli_json(arguments, program=\"quorvel-redlines\", supported=None)\n--\n\n"
       "Parse a command-line argument vector into the task JSON.",
       PENDING(parse_cli_json)},
      {"redline_documents",
       {"redline_documents", {R("old"), R("new")}, {R("author"), R("date")}},
       "redline_documents(old, new, *, author, date)\n--\n\n"
       "Word or Markdown sides as a Word tracked-changes document.",
       PENDING(redline_documents)},
      {"redline_diff_json",
       {"redline_diff_json", {R("docx")}, {R("name"), R("author"), R("date"), O("columns"), O("own_only")}},
       "redline_diff_json(docx, *, name, author, date, columns=72, own_only=False)\n--\n\n"
       "The changes a Word redline tracks, as a patch.",
       PENDING(redline_diff_json)},
      {"list_comments_json",
       {"list_comments_json", {R("docx"), O("author"), O("latest")}, {}},
       "list_comments_json(docx, author=None, latest=False)\n--\n\n"
       "Every comment with its thread and anchored text, as JSON.",
       PENDING(list_comments_json)},
      {"append_json", {"append_json", {R("a"), R("b"), R("options_json")}, {}},
       "append_json(a, b, options_json)\n--\n\nAppend B after A.",
       PENDING(append_json)},
      {"validate_json", {"validate_json", {R("docx")}, {}},
       "validate_json(docx)\n--\n\nWord-validity findings as a JSON array.",
       PENDING(validate_json)},
      {"repair_json", {"repair_json", {R("docx")}, {}},
       "repair_json(docx)\n--\n\nRepair what can be repaired; the findings that remain and those repaired.",
       PENDING(repair_json)},
      {"audit_tracked_json", {"audit_tracked_json", {R("original"), R("edited"), R("author")}, {}},
       "audit_tracked_json(original, edited, author)\n--\n\n"
       "Check that every change between two documents is a revision by one author.",
       PENDING(audit_tracked_json)},
      {"markdown_to_docx",
       {"markdown_to_docx", {R("text")},
        {O("reference"), O("page"), O("author"), O("date"), O("critic"), O("track_changes")}},
       "markdown_to_docx(text, *, reference=None, page=\"letter\", author=\"Redline\", date=None, "
       "critic=True, track_changes=\"all\")\n--\n\nMarkdown (with CriticMarkup) to DOCX bytes.",
       PENDING(markdown_to_docx)},
      {"update_fields", {"update_fields", {R("docx")}, {}},
       "update_fields(docx)\n--\n\nRefresh field results.",
       PENDING(update_fields)},
      {"scrub_json", {"scrub_json", {R("docx"), R("options_json")}, {}},
       "scrub_json(docx, options_json)\n--\n\nRemove identifying data.",
       PENDING(scrub_json)},
      {"audit_json", {"audit_json", {R("docx"), O("rules")}, {}},
       "audit_json(docx, rules=None)\n--\n\nThe accessibility, style and structure audit.",
       PENDING(audit_json)},
  };
  return table;
}

}  // namespace native
