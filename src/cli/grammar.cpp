/*
 * Describes the command line as plain data; nothing here reads argv. A builder function per task
 * fills a CommandSpec with Args, groups and help text, and task_commands returns the specs by
 * value. An Arg starts in a factory such as flag or option and is refined by chained setters that
 * change it in place. Conflicts, requirements and group members name other arguments by id string,
 * and nothing here checks those strings, so renaming an id means changing each place that spells
 * it. The only shared state is a few function-local statics that are filled once and then only
 * read.
 */
#include "cli/grammar.h"

#include <algorithm>
#include <utility>

namespace cli {
namespace {

// Derives the long option name from an id, so move_comments becomes move-comments. Ids without an
// underscore come back unchanged. The id itself keeps its underscores, and relations and groups
// must use that form.
std::string kebab(std::string_view id) {
  std::string out(id);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// Makes the placeholder that option() falls back to when it gets no value name. Underscores stay,
// so out_dir would give OUT_DIR, unlike the dashes of the long name.
std::string upper(std::string_view id) {
  std::string out(id);
  // Only the bytes a to z are shifted. The result does not depend on the process locale, and bytes
  // of multi-byte characters pass through untouched.
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Default texts of numbers, computed once per process like the member names.
const std::string& text_96() {
  // A function-local static is initialised on the first call, and the language makes that safe
  // when several threads arrive together. The returned reference stays valid for the life of the
  // process, so callers may copy from it at any time.
  static const std::string t = std::to_string(96);
  return t;
}
const std::string& text_100() {
  static const std::string t = std::to_string(100);
  return t;
}
const std::string& text_72() {
  static const std::string t = std::to_string(72);
  return t;
}
const std::string& text_3() {
  static const std::string t = std::to_string(3);
  return t;
}
const std::string& text_5() {
  static const std::string t = std::to_string(5);
  return t;
}
const std::string& text_0() {
  static const std::string t = std::to_string(0);
  return t;
}
const std::string& text_60() {
  static const std::string t = std::to_string(60);
  return t;
}

// Common start of the task builders: it sets the name and summary and leaves every other member at
// the default its type declares. Builders then assign aliases, groups and help themselves.
CommandSpec task(std::string name, std::string about) {
  CommandSpec c;
  c.name = std::move(name);
  c.about = std::move(about);
  return c;
}

// Arguments keep the order in which they are added. That order matters for positionals, for
// instance OLD before NEW in diff_task.
void add(CommandSpec& c, Arg a) { c.args.push_back(std::move(a)); }
// Takes the vector by value, so the elements can be moved out of it. Callers pass freshly built
// lists such as selection_args() and lose nothing.
void add_all(CommandSpec& c, std::vector<Arg> args) {
  for (Arg& a : args) c.args.push_back(std::move(a));
}

// The group listing all of the command's arguments (or none).
void group(CommandSpec& c, std::string name, bool with_members) {
  Group g{std::move(name), {}};
  if (with_members)
    for (const Arg& a : c.args) g.members.push_back(a.id);
  // Groups are appended, so one command can carry several, and the ids inside are plain copies
  // that do not follow later changes to the arguments.
  c.groups.push_back(std::move(g));
}

// The setters return a reference to the temporary Arg, and returning by value copies it before the
// temporary dies. Changing this return type to a reference would leave it dangling. The value kind
// is already Path, set by positional().
Arg file_arg(std::string help) { return positional("file", "FILE", std::move(help)).req(); }
// Leaves the output optional. Tasks without a default path, such as accept, scrub and append, add
// req() at the call, while convert and diff do not.
Arg output_arg(std::string help) { return option("output", "FILE", std::move(help)).s('o'); }
// The default help speaks of a single output file. Tasks where force covers something else, like
// validate with its repaired package or diff-render with its directory, build their own flag under
// the same id.
Arg force_arg(std::string help = "Overwrite the output file if it already exists") {
  return flag("force", std::move(help));
}

// The ids are plural but the options are singular: the id ids is typed as --id, authors as
// --author and kinds as --kind. Relations and the Selection group in resolve_task must use the
// plural ids.
std::vector<Arg> selection_args() {
  return {
      option_list("ids", "id", "ID",
                  "Only this change (`body:rev:12`, as `quorvel changes` lists it). Repeatable"),
      option_list("authors", "author", "NAME", "Only changes by this author. Repeatable"),
      option_list("kinds", "kind", "KIND", "Only changes of this kind. Repeatable")
          .member(kKindArg),
  };
}

// The page options; `with_pages` for a task that also takes --pages (convert).
std::vector<Arg> page_options(bool with_pages) {
  // Built as a string first because its ending depends on the task. Each call starts from a fresh
  // copy, so the sentence added for convert does not show up in the help of diff.
  std::string changed_only =
      "Keep only the pages a tracked change touches. The whole document is laid out first, so "
      "page numbers stay the document's; a document without changes keeps its first page";
  // The appended text opens with a full stop because the base text ends without one. Without it
  // the two sentences would run together.
  if (with_pages) changed_only += ". --pages counts the kept pages";
  // Both ids are repeated in the PageOptions group of convert_task and diff_task. A flag added
  // here needs an entry in both of those lists to belong to the group.
  return {
      flag("move_comments",
           "List the comments after the last page instead of in balloons beside the text. The "
           "commented text keeps its tint and a `[AB1]` marker, and the pages keep their own "
           "width"),
      flag("changed_only", std::move(changed_only)),
  };
}

// Arguments that convert adds on top of its own. Every id here, including the hidden
// resource_path, is repeated by hand in the MarkdownArgs group of convert_task, so a new entry has
// to be written in both places.
std::vector<Arg> markdown_args() {
  // The defaults of from, to, author and date depend on the files, the Git configuration or the
  // clock, so they stand in the help in brackets and no def() is called. track_changes and page
  // have fixed defaults, taken from the first member of their tables so that help and table cannot
  // drift apart.
  return {
      option("from", "FORMAT",
             "Input format [default: from the file: .md and .markdown are Markdown, a zip is "
             "Word]")
          .s('f')
          .member(kFormat)
          .head("Formats"),
      option("to", "FORMAT",
             "Output format [default: from --output, else pdf for Word and docx for Markdown]")
          .s('t')
          .member(kFormat)
          .head("Formats"),
      option("track_changes", "CHOICE",
             "Keep tracked changes (all), or write the document with every change accepted or "
             "rejected (as the flag of this name in common document converters): CriticMarkup "
             "in Markdown, Word's revisions in a .docx. With --to md, the Markdown itself is "
             "resolved")
          .member(kTrackChanges)
          .def(first_member_default(kTrackChanges)),
      flag("no_critic", "Markdown: read `{++`, `{--` and the other CriticMarkup delimiters as text"),
      option("reference_doc", "FILE",
             "Markdown to Word: take styles, numbering, page setup, headers and footers from "
             "this .docx (as the reference document of common document converters)")
          .parser(ValueKind::Path),
      // The module takes no image source (images are written as their alt text), so the
      // host refuses this option; it parses but no help offers it.
      option("resource_path", "DIR",
             "Markdown to Word: where images are found [default: the Markdown file's directory]")
          .parser(ValueKind::Path)
          .hide(),
      option("author", "NAME",
             "Markdown to Word: author of the tracked changes and comments [default: `git config user.name`, else Redline]")
          .s('a'),
      option("date", "ISO8601",
             "Markdown to Word: their date (ISO 8601) [default: now, UTC; SOURCE_DATE_EPOCH when set]")
          .s('d')
          .parser(ValueKind::Datetime),
      option("page", "SIZE",
             "Markdown to Word: the page size when there is no --reference-doc (one-inch margins "
             "either way); a reference's page setup wins")
          .member(kPage)
          .def(first_member_default(kPage)),
      flag("no_page_markers",
           "Word to Markdown: leave out the `<!-- page N of M -->` lines, and the layout pass "
           "that places them"),
  };
}

// Shared by edit and add, so a change here alters both commands. Both also spell out these eight
// ids in an EditOptions group, which has to be kept in step.
std::vector<Arg> edit_options() {
  // Held in a local variable because there is no chained setter for hidden aliases. It is finished
  // first and then moved into the list below.
  Arg datetime = option("datetime", "ISO8601", "Their timestamp (ISO 8601) [default: now, UTC; SOURCE_DATE_EPOCH when set]")
                     .parser(ValueKind::Datetime);
  // Lets --date be typed for --datetime, matching the spelling that compare, convert and diff use.
  // The parsed value still belongs to the id datetime, which is the id that the plan option of
  // edit_task conflicts with.
  datetime.hidden_aliases.push_back("date");
  // The two mode flags name each other as conflicts, so the exclusion can be read from either one.
  // Suggesting is described as the default in the help only, and neither flag carries a default
  // value.
  return {
      option("author", "NAME",
             "Author of the changes and comments (operation flags; a plan names its own) "
             "[default: `git config user.name`, else Redline]"),
      std::move(datetime),
      flag("suggesting_mode",
           "The edits are tracked changes (the default): redline.docx, clean.docx, patch.diff "
           "and report.jsonl are written and the view shows the marks")
          .conflict("editing_mode"),
      flag("editing_mode",
           "The edits land directly: clean.docx and report.jsonl only; the view shows the result "
           "with rev tags on the id lines")
          .conflict("suggesting_mode"),
      option("existing_revisions", "MODE",
             "What to do when FILE already holds tracked changes: auto keeps them and tracks the "
             "new edits beside them; a clean file goes through the comparer")
          .member(kExistingArg)
          .def(first_member_default(kExistingArg)),
      option("out_dir", "DIR",
             "Directory to create for the outputs (default: `<FILE's directory>/<stem>.edit`)")
          .parser(ValueKind::Path),
      flag("force", "Replace an existing output directory's files"),
      flag("quiet", "Print nothing on success (the files are still written)").s('q'),
  };
}

// The default is a parameter because tasks differ: convert and edit pass 96, diff-render passes
// 100. The range 1 to 1200 appears in the help of the callers, and here the value is only tagged
// as ValueKind::Dpi.
Arg dpi_arg(const std::string& def, std::string help) {
  return option("dpi", "DPI", std::move(help)).parser(ValueKind::Dpi).def(def).head("Rendering");
}

// The default is the first member of kRevisions, so reordering that table changes the default of
// convert, diff and edit at once.
Arg revisions_arg(std::string help) {
  return option("revisions", "REVISIONS", std::move(help))
      .member(kRevisions)
      .def(first_member_default(kRevisions))
      .head("Revision marks");
}

// Refers to the id revisions, so a task that adds this argument must add revisions_arg as well.
// Convert, diff and edit each add the two as a pair.
Arg palette_arg(std::string help) {
  Arg a = option("revision_palette", "SPEC", std::move(help))
              .parser(ValueKind::Palette)
              .head("Revision marks")
              .needs("revisions");
  // Together with the next line this makes the palette mandatory for one value only: --revisions
  // custom calls for a --revision-palette, while --revisions word does not. Both members must be
  // set, since the id says which option to look at and the value says when the rule applies.
  a.required_if_id = "revisions";
  a.required_if_value = "custom";
  return a;
}

// The arguments come from compare_args, which is declared outside the unnamed namespace and so can
// serve other callers too. Nothing is added to the command besides that list.
CommandSpec compare_task() {
  CommandSpec c = task("compare", "Compare documents and write a Word redline");
  // This alias is also written out in task_of_word. A new alias has to be entered in both places,
  // or one lookup will know the word and the other will not.
  c.aliases = {"redline"};
  add_all(c, compare_args(""));
  // The members come from the separate list compare_arg_ids, not from c.args as group() would do.
  // An argument added to compare_args joins this group only when its id is added to that list too.
  c.groups.push_back({"compare_options", compare_arg_ids()});
  c.after_help =
      "Examples:\n"
      "  quorvel compare old.docx new.docx -o redline.docx\n"
      "  quorvel compare -b old.docx -m new.docx --author Legal";
  return c;
}

CommandSpec changes_task() {
  CommandSpec c =
      task("changes", "List tracked changes with IDs for accept, reject and edit plans");
  add(c, file_arg("The document (.docx)"));
  add(c, flag("json", "Emit one JSON object per line"));
  // Comes after both add calls so that file and json are in the group.
  group(c, "Changes", true);
  return c;
}

// One builder for accept and reject. The name goes into the command and the middle of a sentence,
// and the verb opens the summary: with accept and Accept the texts read "Accept all tracked
// changes, ..." and "The document (.docx) whose revisions to accept".
CommandSpec resolve_task(const std::string& name, const std::string& group_name,
                         const std::string& verb) {
  CommandSpec c = task(name, verb + " all tracked changes, or select by ID, author or kind");
  // This group is deliberately left without members, as in convert, diff, read, edit, add and
  // scrub. Those tasks name their arguments in further groups, here Selection, instead of calling
  // group().
  c.groups.push_back({group_name, {}});
  add(c, file_arg("The document (.docx) whose revisions to " + name));
  // The output is required, in contrast to convert, which works out a path from the input name.
  add(c, output_arg("Output path: a .docx (any other extension is refused; `quorvel convert` "
                    "renders the result)")
             .req());
  add(c, force_arg());
  add(c, flag("quiet", "Print nothing but errors: no success message, no progress line").s('q'));
  add_all(c, selection_args());
  // Names just the arguments that narrow the set of changes. When none of them is given, the
  // command applies to all tracked changes, as its summary says.
  c.groups.push_back({"Selection", {"ids", "authors", "kinds"}});
  return c;
}

// Covers both directions, Word to other formats and Markdown to Word, in one command. The
// direction follows from the files and from --from and --to, so options that matter to one
// direction only say so in their help and are accepted by the grammar in either case.
CommandSpec convert_task() {
  CommandSpec c = task("convert", "Convert Word or Markdown to DOCX, PDF, PNG or Markdown");
  c.groups.push_back({"Convert", {}});
  add(c, file_arg("The document to convert: .docx or Markdown (.md, .markdown; other files with "
                  "--from md)"));
  add(c, output_arg("Output path (default: `<stem>.pdf` next to a .docx, `<stem>.docx` next to "
                    "Markdown; Markdown output goes to stdout). Its extension names the format "
                    "(.docx, .pdf, .png, .md); one that names no format, or another than --to, "
                    "is refused. PNG pages are named `<stem>-page-NN.png` beside it"));
  add(c, force_arg());
  add(c, flag("quiet", "Print nothing but errors: no success message, no progress line").s('q'));
  // No conflict is declared between --pdf and --png, so the grammar accepts both in one run. The
  // default for giving neither is stated in the help and not stored as a default value.
  add(c, flag("pdf", "Write the PDF (the default when neither --pdf nor --png is given)"));
  add(c, flag("png", "Rasterize every page to PNG (`<stem>-page-NN.png`)"));
  add(c, dpi_arg(text_96(), "PNG resolution in dots per inch (1-1200)"));
  add(c, option("report", "FILE",
                "Write a JSON page report (`{page_count, pages:[{index,text}], fonts}`)")
             .parser(ValueKind::Path));
  add(c, flag("compress",
              "Deflate the PDF's streams (`/FlateDecode`). Much smaller output; the trade is that "
              "the page content is no longer plain text, so it cannot be read with `strings` or "
              "`grep`"));
  // The text contains raw UTF-8 bytes as hex escapes. Such an escape runs on for as long as hex
  // digits follow, so text that begins with a digit or a letter from a to f right after one would
  // have to start a new string literal.
  add(c, option("font_report", "FILE",
                "Write a JSON font-resolution report (`[{requested, step, physical, bold, italic, "
                "synthetic, substituted}, \xE2\x80\xA6]`) for this document")
             .parser(ValueKind::Path));
  // Must be present for palette_arg below, which requires the id revisions.
  add(c, revisions_arg(
             "How tracked changes are painted: `conventional` (deletions red struck through, "
             "insertions blue underlined, moves green: double-struck where they left, "
             "double-underlined where they landed), `word` (what Microsoft Word's Save as PDF "
             "paints), or `custom` (see --revision-palette)"));
  add(c, palette_arg("Marks for --revisions custom: `kind=#RRGGBB[:lines],...` with kinds "
                     "deleted, inserted, moved-from, moved-to and lines strike, double-strike, "
                     "underline, double-underline, plain. Kinds left out keep their conventional "
                     "mark"));
  // Passes true because this task also declares --pages further down, and the help of
  // --changed-only then explains how the two combine.
  add_all(c, page_options(true));
  c.groups.push_back({"PageOptions", {"move_comments", "changed_only"}});
  add_all(c, markdown_args());
  // Lists the ids of markdown_args one by one. Calling group() here would have swept in file,
  // output, dpi and everything else added so far.
  c.groups.push_back({"MarkdownArgs",
                      {"from", "to", "track_changes", "no_critic", "reference_doc",
                       "resource_path", "author", "date", "page", "no_page_markers"}});
  // The need for PNG output is stated in the help only. PNG can be asked for with --png or through
  // an output name ending in .png, and a needs() relation on a single id would refuse the second
  // form.
  add(c, option("pages", "SPEC",
                "Rasterize only these pages, counted from 1: `3`, `1-3,7`. Layout still runs "
                "over the whole document. Needs PNG output")
             .parser(ValueKind::Pages));
  // The exit codes in this text are a promise to scripts: 4 is kept apart from the general error
  // 1, and the outputs exist in that case. Changing the status elsewhere means changing this text.
  add(c, flag("fail_on_substitution",
              "Exit 4 when a requested font was substituted (listed on stderr and in --report). "
              "Every output is still written. Exit status: 0 ok, 1 error, 4 a requested font was "
              "substituted"));
  add(c, flag("update_fields",
              "Refresh the cached results of PAGEREF, REF, NUMPAGES, SEQ and TOC fields from "
              "quorvel's layout (TOCs rebuilt from the headings) in the .docx written, after "
              "--track-changes. Field codes stay, so Word can update them again; page numbers "
              "are quorvel's layout, not Word's. Prints one line per field; --report writes "
              "`{page_count, fields}`"));
  // Has no default, so the grammar sets no time limit by itself.
  add(c, option("timeout", "SECONDS",
                "Give up after this many seconds: exit 124 (as `timeout(1)`) and no output "
                "written")
             .parser(ValueKind::Timeout));
  // Neighbouring literals are joined by the compiler, and a line ends only at an explicit newline
  // escape. Where an example is split over two literals it still prints as one line, so the
  // trailing space of the first part has to stay.
  c.after_help =
      "Examples:\n"
      "  quorvel convert contract.docx                   PDF, Word-style layout\n"
      "  quorvel convert draft.md                        draft.docx, CriticMarkup as tracked "
      "changes\n"
      "  quorvel convert draft.md -o draft.pdf           the changes painted in a PDF\n"
      "  quorvel convert draft.md --reference-doc house.docx -o draft.docx\n"
      "  quorvel convert draft.md -t md --track-changes accept   the text with every change "
      "accepted\n"
      "  quorvel convert contract.docx -t md             Markdown with <!-- page N of M --> "
      "lines\n"
      "  quorvel convert notes.md --no-critic            {++ and the other delimiters as text";
  return c;
}

// Every argument added directly here gets a heading, because this task mixes text views, Word
// output and rendering, and its help is divided accordingly. Headings affect presentation and are
// separate from the groups.
CommandSpec diff_task() {
  CommandSpec c =
      task("diff", "Review differences as GitHub, word, normal, context or side-by-side text");
  c.groups.push_back({"Diff", {}});
  // OLD and NEW are two separate required arguments, so each can be looked up by its own id. Debug
  // and append instead collect their documents under the single id files.
  add(c, positional("old", "OLD", "The old document: .docx, or Markdown (.md, .markdown)").req());
  add(c, positional("new", "NEW", "The new document: .docx, or Markdown (.md, .markdown)").req());
  add(c, output_arg("Write to FILE. Text views default to stdout and write only text "
                    "(.patch, .diff, .txt or .md). Patch/critic write what the extension names: "
                    ".docx the Word redline, .pdf or .png it rendered, .md, .patch, .diff or .txt "
                    "the text; any other extension is refused")
             .head("Review"));
  // Chooses the view and is checked against kPatchFormat. It is a different thing from --to below,
  // which names the file format and is checked against kFormat.
  add(c, option("format", "FORMAT", "Choose the review view; word accepts ALL input changes first")
             .member(kPatchFormat)
             .def(first_member_default(kPatchFormat))
             .head("Review"));
  // The default goes in as text because default_value holds what a user would have typed. A value
  // of 0 is meaningful here and turns wrapping off, so it must not be read as missing.
  add(c, option("columns", "N", "Wrap the patch's lines at this many columns; 0 does not wrap")
             .parser(ValueKind::Count)
             .def(text_72())
             .head("Paragraph patch"));
  // The short name is a capital U, as in Git and the diff tool, so -U0 asks for changed lines
  // only. Zero is a valid setting here as well.
  add(c, option("context", "LINES",
                "Unchanged lines around GitHub or context hunks; -U0 shows changes only")
             .s('U')
             .parser(ValueKind::Context)
             .def(text_3())
             .head("Review"));
  add(c, flag("accept_changes",
              "Accept both documents' changes before comparing. Word format always does this")
             .head("Review"));
  add(c, flag("full_lines", "Show complete lines instead of a 70-character window around changes")
             .head("Review"));
  add(c, option("to", "FORMAT", "Output format, when --output does not say")
             .s('t')
             .member(kFormat)
             .head("Formats"));
  // Uses kInputFormat, the same table as compare, while the from option of convert uses kFormat.
  // The two options share an id and a short name but may accept different words.
  add(c, option("from", "FORMAT", "Input format of both documents [default: from each file]")
             .s('f')
             .member(kInputFormat)
             .head("Formats"));
  // The heading is set on the fresh Arg that force_arg returned, so the other tasks that use
  // force_arg are not affected.
  add(c, force_arg().head("Review"));
  add(c, flag("quiet", "Print nothing but errors when writing -o FILE (no progress line)")
             .s('q')
             .head("Review"));
  add(c, option("author", "NAME",
                "Who made the changes: the patch's owner and the revisions' author [default: `git "
                "config user.name`, else Redline]")
             .s('a')
             .head("Word redline"));
  add(c, option("date", "ISO8601", "When (ISO 8601) [default: now, UTC; SOURCE_DATE_EPOCH when set]")
             .s('d')
             .parser(ValueKind::Datetime)
             .head("Word redline"));
  // Refused by the host, like compare's, and so are --reference-doc, --critic and
  // --resource-path: they parse but are not shown.
  add(c, option("mode", "MODE", "Whose redline to reproduce (see `quorvel --help`)")
             .member(kCompareMode)
             .def(first_member_default(kCompareMode))
             .head("Word redline")
             .hide());
  // Has no def(), unlike mode just above, so nothing is filled in when the option is absent.
  add(c, option("detail_threshold", "RATIO", "LCS detail threshold (see `quorvel --help`)")
             .parser(ValueKind::Threshold)
             .head("Word redline")
             .hide());
  add(c, option("reference_doc", "FILE",
                "Two Markdown documents written as Word take styles, page setup, headers and "
                "footers from this .docx")
             .parser(ValueKind::Path)
             .head("Word redline")
             .hide());
  add(c, flag("critic",
              "Read CriticMarkup in the Markdown documents as tracked changes (Word output). By "
              "default a document compared is text")
             .head("Word redline")
             .hide());
  add(c, option("resource_path", "DIR",
                "Where images named by the Markdown are found [default: each Markdown file's "
                "directory]")
             .parser(ValueKind::Path)
             .head("Word redline")
             .hide());
  // The help points to convert for the details. The accepted words and the default are the same
  // because both tasks call the same builder.
  add(c, revisions_arg("How tracked changes are painted in PDF or PNG output (see `convert "
                       "--help`)"));
  add(c, palette_arg("Marks for --revisions custom (see `convert --help`)"));
  // Passes false because this task has no --pages option, so the help must not mention one.
  add_all(c, page_options(false));
  c.groups.push_back({"PageOptions", {"move_comments", "changed_only"}});
  c.after_help =
      "Examples:\n"
      "  quorvel diff old.docx new.docx --format github   Git/GitHub patch on stdout\n"
      "  quorvel diff old.md new.md                       the patch on stdout\n"
      "  quorvel diff old.md new.md --format critic       CriticMarkup on stdout\n"
      "  quorvel diff old.md new.md -o changes.docx       Word tracked changes\n"
      "  quorvel diff old.md new.md -o changes.pdf        the changes painted in a PDF\n"
      "  quorvel diff contract.docx edited.md -o redline.docx\n"
      "      the Markdown's edits as tracked changes on the Word document\n"
      "\n"
      "GIT:\n"
      "  git config --global difftool.quorvel.cmd 'quorvel diff \"$LOCAL\" \"$REMOTE\"'\n"
      "  git difftool -t quorvel -y -- '*.md'";
  return c;
}

CommandSpec inspect_task() {
  CommandSpec c = task("inspect", "Inspect document facts, paragraphs, styles and tables");
  add(c, file_arg("The document (.docx) to read"));
  add(c, flag("json",
              "Emit the snapshot as JSON (`schema_version`, `source_sha256`, `summary`, "
              "`paragraphs`, `stories`, `tables`) instead of a human summary"));
  // The conflict is recorded on this argument only, and the json entry does not name tables.
  // Anyone removing or renaming json has to change the reference here.
  add(c, flag("tables",
              "Print each body table as a grid instead of the paragraphs: a `table N: ROWSxCOLS "
              "header_rows=H widths=W,...` line, then one line per row of tab-separated "
              "`ids=text` cells")
             .conflict("json"));
  group(c, "Inspect", true);
  return c;
}

// Combines its own file argument with read_args and takes the members of read_options from
// read_arg_ids, in the way compare_task does with its lists.
CommandSpec read_task() {
  CommandSpec c = task("read",
                       "Read the agent view: YAML header, `<!-- pN -->` id lines, changes and "
                       "comments with ids");
  c.aliases = {"text"};
  // Copies c.about, so it must come after the summary has been set by task(). The long text then
  // opens with the same sentence as the short one and continues after a blank line.
  c.long_about = c.about +
                 "\n\nA YAML header, then Markdown with an `<!-- pN -->` id line before every "
                 "paragraph (`pN` is `body:p:N`), tracked changes as CriticMarkup followed by "
                 "their ids (`{++text++}{>>#12 @AC<<}`) and comments with theirs (`{>>#c5 @AC: "
                 "\xE2\x80\xA6<<}`).";
  c.groups.push_back({"Read", {}});
  add(c, file_arg("The document (.docx) to read"));
  add_all(c, read_args());
  c.groups.push_back({"read_options", read_arg_ids()});
  return c;
}

// Accepts an edit in two forms, as -p operations on the command line or as a JSON plan. The rules
// on the plan argument make the two exclusive and demand one of them.
CommandSpec edit_task() {
  CommandSpec c = task(
      "edit",
      "Edit a document: -p WHERE with --anchor, --content, --delete, --resolve or --style "
      "(several -p per command), or a JSON plan. Writes clean copy, redline, patch and report, "
      "then prints the changed paragraphs as the agent view (refusal: exit 3)");
  c.groups.push_back({"Edit", {}});
  add(c, file_arg("The source document (.docx). Never modified"));
  // The plan is required unless a location is given. So edit a.docx alone is refused, edit a.docx
  // -p p12 --delete needs no plan, and edit a.docx --plan plan.json is complete.
  Arg plan = option("plan", "PLAN.json",
                    "Edit plan JSON: batches and the other operation kinds (see `quorvel "
                    "capabilities --json`). Excludes the operation flags")
                 .parser(ValueKind::Path)
                 .unless("location");
  // Each operation flag conflicts with the plan, and so do author, datetime and
  // existing_revisions. Options that concern only the run, such as out_dir, force, quiet and
  // dry_run, are left out of the list and can accompany a plan. A new operation flag has to be
  // added here.
  for (const char* id : {"location", "anchor", "content", "delete", "resolve", "style", "author",
                         "datetime", "existing_revisions"})
    plan.conflict(id);
  // Moved in only after the loop has attached all conflicts. The local variable must not be used
  // after this line.
  add(c, std::move(plan));
  // Starts an operation, and the flags that follow belong to it. In -p p7 --anchor X --delete -p
  // p9 --delete the first delete applies to the anchor in p7 and the second to the whole of p9.
  // The grammar only marks these arguments as repeatable, so whoever consumes them has to keep the
  // order of occurrence across ids.
  add(c, option_list("location", "location", "WHERE",
                     "Where: p12, header1, footer2.p1, t0.r1.c2, or c5 for a comment. Each -p "
                     "starts an operation; the flags after it belong to it")
             .s('p'));
  add(c, option_list("anchor", "anchor", "TEXT",
                     "Text inside WHERE the operation applies to (must occur once)"));
  add(c, option_list("content", "content", "TEXT",
                     "New text: replaces the anchor; rewrites the paragraph without one; on c5, "
                     "the comment's new text"));
  // A list of flags instead of a simple flag, because the same command may delete in several
  // operations and each occurrence counts for its own -p.
  add(c, flag_list("delete", "delete",
                   "Delete the anchor, or the whole paragraph (or comment) without one"));
  add(c, flag_list("resolve", "resolve", "Resolve comment c5 (with -p c5)"));
  // Takes free text with no member table, since a value that is not a known formatting word is
  // read as the name of a paragraph style.
  add(c, option_list("style", "style", "SPEC",
                     "Formatting for the anchored text: bold, italic, underline, strike, caps, "
                     "highlight=yellow, font=Calibri, size=11, color=FF0000; any other value is a "
                     "paragraph style (Heading2)"));
  add_all(c, edit_options());
  // Names only the shared options. The location, anchor and other operation flags stay outside, as
  // do dry_run, pdf, png and the rendering options added below.
  c.groups.push_back({"EditOptions",
                      {"author", "datetime", "suggesting_mode", "editing_mode",
                       "existing_revisions", "out_dir", "force", "quiet"}});
  add(c, flag("dry_run",
              "Run the edit and print the report the run would write (report.jsonl); write "
              "nothing"));
  add(c, flag("pdf", "Also write redline.pdf and clean.pdf"));
  add(c, flag("png", "Also write redline-page-NN.png and clean-page-NN.png"));
  add(c, dpi_arg(text_96(), "PNG resolution in dots per inch (1-1200)"));
  add(c, revisions_arg("How tracked changes are painted in the redline PDF/PNG"));
  add(c, palette_arg("Marks for --revisions custom (see `convert --help`)"));
  c.after_help =
      "Examples:\n"
      "  quorvel edit a.docx -p p12 --anchor \"thirty days\" --content \"forty-five days\"\n"
      "  quorvel edit a.docx -p p12 --anchor thirty --content \"thirty (30)\"   an insertion\n"
      "  quorvel edit a.docx -p p7 --anchor \"at its sole discretion\" --delete -p p9 --delete\n"
      "  quorvel edit a.docx -p p3 --content \"The parties agree as follows.\"    rewrite\n"
      "  quorvel edit a.docx -p p4 --anchor Fees --style bold -p p5 --style Heading2\n"
      "  quorvel edit a.docx -p c5 --content \"Agreed.\" -p c7 --resolve\n"
      "  quorvel edit a.docx --plan plan.json --out-dir review\n"
      "\n"
      "WHERE is an id from `quorvel read`: p12, header1, footer2.p1, t0.r1.c2,\n"
      "c5 (a comment), or a long id (body:p:12).";
  return c;
}

// Follows the pattern of edit_task, with repeated -p operations and the same shared options, but
// has no plan and no rendering options.
CommandSpec add_task() {
  CommandSpec c = task(
      "add",
      "Add a paragraph, a comment or a reply: -p WHERE --content TEXT (several -p per command). "
      "Writes the same files as edit and prints the changed paragraphs as the agent view");
  c.groups.push_back({"Add", {}});
  add(c, file_arg("The source document (.docx). Never modified"));
  // Required outright, since there is no plan option here that could take its place.
  add(c, option_list("location", "location", "WHERE",
                     "Where: p12, header1, footer2.p1, t0.r1.c2, or c5 for a reply. Each -p "
                     "starts an operation; the flags after it belong to it")
             .s('p')
             .req());
  add(c, option_list("anchor", "anchor", "TEXT", "Text inside WHERE to comment on (must occur once)"));
  add(c, option_list("content", "content", "TEXT", "The paragraph, comment or reply text"));
  // A flag list for the same reason as delete in edit_task: each occurrence belongs to the -p
  // before it, so one command can insert before one paragraph and after another.
  add(c, flag_list("before", "before", "A new paragraph before WHERE instead of after it"));
  // Needed for a comment on a whole paragraph, because -p p5 --content TEXT by itself means a new
  // paragraph after p5. With an anchor the operation is a comment already.
  add(c, flag_list("comment", "comment",
                   "A comment on the whole paragraph (with --anchor the comment sits on the "
                   "anchor and this flag is implied)"));
  add(c, option_list("style", "style", "SPEC",
                     "Formatting for the new paragraph's text (bold, italic, underline, "
                     "highlight=yellow) or its paragraph style (Heading2)"));
  add_all(c, edit_options());
  c.groups.push_back({"EditOptions",
                      {"author", "datetime", "suggesting_mode", "editing_mode",
                       "existing_revisions", "out_dir", "force", "quiet"}});
  c.after_help =
      "Examples:\n"
      "  quorvel add a.docx -p p12 --content \"Time is of the essence.\"   new paragraph after "
      "p12\n"
      "  quorvel add a.docx -p p12 --content Recitals --before --style Heading2\n"
      "  quorvel add a.docx -p p5 --anchor \"monthly fee\" --content \"Net of taxes?\"   a "
      "comment\n"
      "  quorvel add a.docx -p p5 --comment --content \"Whole clause needs a cap.\"\n"
      "  quorvel add a.docx -p c5 --content \"Agreed, will fix.\"           a reply";
  return c;
}

CommandSpec capabilities_task() {
  CommandSpec c = task("capabilities", "What this binary can do, for agents choosing an operation");
  // Changes nothing in the output, which is JSON with or without it. Removing it would make
  // command lines that pass --json fail to parse.
  add(c, flag("json", "Emit JSON (the default output is JSON too; the flag documents intent)"));
  group(c, "Capabilities", true);
  return c;
}

CommandSpec self_update_task() {
  CommandSpec c = task("self-update", "Check or install a release from GitHub");
  add(c, flag("check", "Print the installed and latest versions; install nothing"));
  // Without a terminal there is nobody to answer the question, so scripts have to pass this flag
  // to install.
  add(c, flag("yes", "Install without asking (needed without a terminal)").s('y'));
  add(c, option("version", "VERSION",
                "Install this release instead of the latest, older ones included"));
  group(c, "SelfUpdate", true);
  c.after_help =
      "Examples:\n"
      "  quorvel self-update --check          installed and latest versions\n"
      "  quorvel self-update                  ask, then install the latest release\n"
      "  quorvel self-update --yes            install without asking\n"
      "  quorvel self-update --version 0.9.3  install that release (also older)";
  return c;
}

// Carries the same name as the top-level diff task but is reached only through the subcommands of
// debug, so the two do not collide. The specs are separate, and so are their groups, although both
// call one Diff.
CommandSpec debug_diff_task() {
  CommandSpec c = task(
      "diff",
      "What differs between two or more packages, element by element: styles paired by type and "
      "name, paragraphs by their text, headers and footers by section role. Each hunk prints the "
      "lines not every file holds; with three or more files each line names the files that hold "
      "it. rsids, paragraph ids, revision ids/authors/dates, relationship ids (shown as what "
      "they point to), docProps save stamps, attribute order, on/off values and empty property "
      "blocks are dropped unless --raw");
  // A minimum of 2 with a maximum of 0 stands for two or more, so 0 means no upper limit and not
  // zero files. The order counts, as the first file is the reference for the others.
  add(c, positional("files", "FILE",
                    "Two or more packages; the first is the reference (`-` lines)")
             .req()
             .values(2, 0));
  add(c, option("part", "NAME",
                "Only parts whose name or role contains this (e.g. styles, document.xml, "
                "\"default header\")")
             .s('p'));
  add(c, option("style", "NAME", "Only the style with this name or id (case-insensitive)"));
  add(c, option("para_text", "TEXT", "Only paragraphs whose text contains this, in any file"));
  add(c, flag("raw", "Keep rsids, ids, authors, dates, on/off values and empty blocks"));
  add(c, flag("full", "Print each shown element's common lines too"));
  // Here 0 asks for all hunks, so it must not be treated as a limit of none.
  add(c, option("limit", "N", "Hunks per part (0: all)")
             .s('n')
             .parser(ValueKind::Count)
             .def(text_60()));
  group(c, "Diff", true);
  c.after_help =
      "Examples:\n"
      "  quorvel debug diff a.docx b.docx\n"
      "  quorvel debug diff a.docx ours_rej.docx word_rej.docx -p styles\n"
      "  quorvel debug diff a.docx ours_rej.docx word_rej.docx --style \"Body Text\" --full\n"
      "  quorvel debug diff a.docx ours.docx --para-text \"Section 4\"";
  return c;
}

// The only task here with a subcommand. It can be used directly on one or two packages or as debug
// diff, and the two settings below keep those forms apart.
CommandSpec debug_task() {
  CommandSpec c = task("debug", "Diagnose a Word package, or compare package structures");
  // Keeps a command line from mixing the arguments of debug itself with the diff subcommand. The
  // subcommand has its own part, limit and files, so a mixture would be ambiguous to the reader.
  c.args_conflict_with_subcommands = true;
  // The files argument below is required, yet debug diff a.docx b.docx gives its files to the
  // subcommand and none to debug. This setting lifts the requirement in that case, and without it
  // the subcommand could not be used.
  c.subcommand_negates_reqs = true;
  // Bounded at two files, unlike the subcommand, because the reports compare at most one package
  // with one other.
  add(c, positional("files", "FILE", "One package, or two to compare (A then B)")
             .req()
             .values(1, 2));
  add(c, flag("list", "List the package's entries (sizes); with two files, the entries that differ")
             .s('l'));
  Arg checks = option_list("checks", "check", "CHECKS",
                           "Reports to run [default: orphans, fields, bookmarks, package, "
                           "structure]")
                   .s('c')
                   .member(kDebugCheck);
  // Set directly because no chained setter exists for it. A single -c text,ids then counts as two
  // checks, next to the option being repeatable.
  checks.value_delimiter = ',';
  add(c, std::move(checks));
  add(c, option("part", "NAME", "Only parts whose name contains this (e.g. document.xml)").s('p'));
  add(c, option("grep", "TEXT",
                "Only what contains this: textbox stories; text/runs/xml/changes/styledefs/"
                "numbering lines (a runs paragraph matched on its plain text, printed whole)")
             .s('g'));
  add(c, option("limit", "N", "Examples per finding kind")
             .s('n')
             .parser(ValueKind::Count)
             .def(text_5()));
  // Short name is a capital C since the lower-case c is taken by --check. The two letters are
  // distinct options, so -c text -C 3 sets both.
  add(c, option("context", "N", "text/xml/runs of two files: common lines shown around each change")
             .s('C')
             .parser(ValueKind::Count)
             .def(text_0()));
  // Collects the arguments of debug alone. The subcommand added next keeps its own arguments and
  // group inside its own spec.
  group(c, "Debug", true);
  c.subcommands.push_back(debug_diff_task());
  c.after_help =
      "Examples:\n"
      "  quorvel debug out.docx                    orphans, fields, bookmarks, package, "
      "structure\n"
      "  quorvel debug out.docx --list             the package's entries\n"
      "  quorvel debug old.docx new.docx --list    entries that differ\n"
      "  quorvel debug old.docx new.docx -c elements -p document.xml\n"
      "  quorvel debug out.docx -c ids             revision/docPr ids used twice\n"
      "  quorvel debug out.docx -c textbox -g FILENAME\n"
      "  quorvel debug out.docx -c text            paragraphs with ins/del marks\n"
      "  quorvel debug a.docx b.docx -c text       paragraphs that differ, per part\n"
      "  quorvel debug a.docx b.docx -c runs       the same, with direct formatting\n"
      "  quorvel debug out.docx -c runs -g \"Q: Can\"   one paragraph's runs, whole\n"
      "  quorvel debug out.docx -c changes         what each pPrChange/tcPrChange/\xE2\x80\xA6 "
      "records\n"
      "  quorvel debug a.docx b.docx -c styledefs  style definitions that differ, paired by name\n"
      "  quorvel debug a.docx b.docx -c numbering  list levels that differ, by numId\n"
      "  quorvel debug a.docx b.docx -c xml -p document.xml\n"
      "  quorvel debug diff a.docx ours.docx word.docx   element by element, three-way";
  return c;
}

// Differing pages end with exit 5, which keeps that result apart from an ordinary failure. Quiet
// mode relies on this, since the exit code is then all that remains to tell the caller.
CommandSpec diff_render_task() {
  CommandSpec c =
      task("diff-render", "Compare rendered pages pixel by pixel (different pages: exit 5)");
  add(c, positional("a", "A", "The document before").req());
  add(c, positional("b", "B", "The document after").req());
  add(c, dpi_arg(text_100(), "Raster resolution of both sides in dots per inch (1-1200)"));
  // Optional, and without it the result goes to stdout only. The force flag below matters only
  // together with this directory.
  add(c, option("out_dir", "DIR",
                "Write the changed pages' PNGs and diff.json here (created if missing)")
             .parser(ValueKind::Path));
  add(c, flag("json", "Print diff.json to stdout instead of one line per changed page"));
  add(c, flag("no_overlay", "Skip the diff-page-NN.png overlays"));
  add(c, flag("force", "Overwrite files already in --out-dir"));
  add(c, flag("quiet", "Print nothing but errors: no page lines, no progress line (the exit code "
                       "still tells)")
             .s('q'));
  group(c, "DiffRender", true);
  c.after_help =
      "Examples:\n"
      "  quorvel diff-render before.docx after.docx                  changed pages on stdout\n"
      "  quorvel diff-render before.docx after.docx --out-dir diff   PNGs of the changed pages "
      "and diff.json\n"
      "  quorvel diff-render a.docx b.docx --json                    the diff.json document on "
      "stdout\n"
      "\n"
      "With --out-dir, each page that differs is written as a-page-NN.png,\n"
      "b-page-NN.png and diff-page-NN.png (b's page with the changed pixels\n"
      "magenta and boxed); diff.json lists every page with its changed_ratio,\n"
      "bbox and, for a page only one side has, only_in.";
  return c;
}

// Here author takes a single name and must match exactly, whereas accept and reject offer an
// author option that can be repeated.
CommandSpec comments_task() {
  CommandSpec c = task("comments", "List comments, threads and the text they annotate");
  add(c, file_arg("The document (.docx)"));
  add(c, flag("json", "Emit one JSON object per line"));
  add(c, option("author", "NAME", "Only this author's comments (exact match)"));
  add(c, flag("latest", "One comment per thread: the newest"));
  group(c, "Comments", true);
  return c;
}

CommandSpec append_task() {
  CommandSpec c =
      task("append", "Join documents in order, preserving images, styles, lists and notes");
  // The order on the command line is the order of the joined document. As in debug diff, the
  // maximum of 0 leaves the number of documents open, while one document alone is too few.
  add(c, positional("files", "FILE", "The documents (.docx), in order").req().values(2, 0));
  add(c, output_arg("Output path: a .docx (any other extension is refused)").req());
  add(c, option("section_break", "SECTION_BREAK",
                "What separates each document from the one before it")
             .member(kSectionBreakArg)
             .def(first_member_default(kSectionBreakArg)));
  add(c, flag("keep_sections",
              "Keep each appended document's final section (page size, margins, headers, "
              "footers) as a section of its own"));
  // Without this flag comments are dropped with a warning, and even with it those in headers and
  // footers are not carried over.
  add(c, flag("carry_comments",
              "Carry the comments each appended document's body and notes anchor, with their "
              "threads and resolution (those in headers and footers are still dropped). Off, "
              "comments are dropped and warned"));
  add(c, force_arg());
  add(c, flag("quiet", "Print nothing on success").s('q'));
  group(c, "Append", true);
  c.after_help =
      "Examples:\n"
      "  quorvel append a.docx b.docx -o ab.docx\n"
      "  quorvel append cover.docx body.docx annex.docx -o all.docx --section-break continuous\n"
      "  quorvel append letter.docx exhibit.docx -o out.docx --keep-sections\n"
      "  quorvel append review_a.docx review_b.docx -o both.docx --carry-comments";
  return c;
}

// Findings and an unreadable file end with different exit codes, 2 and 1, so a script can tell a
// faulty document from a failed run. Writing a repaired package does not by itself turn 2 into
// success.
CommandSpec validate_task() {
  CommandSpec c =
      task("validate", "Check or repair Word validity (findings: exit 2; unreadable: exit 1)");
  add(c, file_arg("The document (.docx)"));
  add(c, flag("json", "JSON Lines: one object per finding, nothing when there is none"));
  add(c, option("repair", "FILE",
                "Write the repaired package here (a .docx); remaining findings still exit 2")
             .parser(ValueKind::Path));
  // Requires author, and author requires original in turn. Either one given alone is refused,
  // because the audit needs both the text to compare with and the name every change must carry.
  add(c, option("original", "FILE",
                "Audit tracked edits: every text change against ORIGINAL must be a revision by "
                "--author")
             .parser(ValueKind::Path)
             .needs("author"));
  add(c, option("author", "NAME", "The author every change must carry (with --original)")
             .needs("original"));
  // Guards the repaired package, the one file this task writes, so the shared help of force_arg
  // about an output file is not used.
  add(c, flag("force", "Replace an existing --repair output"));
  add(c, flag("quiet", "No \"no findings\" line and no progress line (findings are still printed)")
             .s('q'));
  group(c, "Validate", true);
  c.after_help =
      "Examples:\n"
      "  quorvel validate contract.docx\n"
      "  quorvel validate contract.docx --json\n"
      "  quorvel validate contract.docx --repair fixed.docx\n"
      "  quorvel validate review/redline.docx --original contract.docx --author Tobrin";
  return c;
}

CommandSpec scrub_task() {
  CommandSpec c =
      task("scrub", "Remove authors, editing IDs, metadata and comments before sharing");
  c.groups.push_back({"Scrub", {}});
  add(c, file_arg("The document (.docx) to scrub"));
  add(c, output_arg("Output path: a .docx (any other extension is refused)").req());
  add(c, force_arg());
  add(c, flag("quiet", "Print nothing but errors: no success message, no progress line").s('q'));
  add(c, option("author_alias", "NAME",
                "Name every author (revisions, comments, people.xml) takes"));
  add(c, flag("rsids", "Remove rsids, the edit-session ids that tie copies together"));
  add(c, flag("docprops",
              "Remove creator, last editor, revision number, dates, manager, company and custom "
              "properties"));
  add(c, flag("comments", "Remove every comment"));
  // Holds only the four options that choose what to remove. A run that gives none of them scrubs
  // everything, as the first example shows, and naming some of them limits the run to those.
  c.groups.push_back({"ScrubSelection", {"author_alias", "rsids", "docprops", "comments"}});
  c.after_help =
      "Examples:\n"
      "  quorvel scrub redline.docx -o out.docx                     everything, alias Author\n"
      "  quorvel scrub redline.docx -o out.docx --author-alias Counsel --rsids\n"
      "  quorvel scrub redline.docx -o out.docx --comments          comments only";
  return c;
}

// The rule table in the help below is typed by hand, so a rule that is added, dropped or given
// another severity has to be changed there as well.
CommandSpec audit_task() {
  CommandSpec c = task("audit", "Audit accessibility, style and structure (findings: exit 2)");
  add(c, file_arg("The document (.docx) to audit"));
  add(c, flag("json", "Emit `{findings, rules, layout}` as JSON"));
  // Has no member table, in contrast to the checks of debug, because a value may be either a rule
  // set or a single rule code. The grammar therefore accepts any word here.
  Arg rules = option_list("rules", "rules", "RULES",
                          "Rule sets (a11y, style, structure) or rule codes, comma-separated "
                          "[default: every rule]");
  // With the comma as delimiter, --rules a11y,style gives two values, the same as giving the
  // option twice.
  rules.value_delimiter = ',';
  add(c, std::move(rules));
  add(c, flag("strict", "Fail (exit 2) on warnings too, not only on errors"));
  group(c, "Audit", true);
  c.after_help =
      "Rules (code, set, severity):\n"
      "  HEADING_SKIP a11y warning, IMAGE_NO_DESCR a11y error,\n"
      "  TABLE_NO_HEADER_ROW a11y warning, MISSING_LANG a11y warning,\n"
      "  LITERAL_BULLET style warning, EMPTY_SPACER_PARAGRAPH style info,\n"
      "  DIRECT_FORMATTING_OVERRIDES_STYLE style info,\n"
      "  STALE_FIELD_CACHE structure warning, FONT_SUBSTITUTED structure info";
  return c;
}

}  // namespace

// The setters return the object itself so that calls can be chained. The reference is only as
// long-lived as the Arg it came from, so the result of a chain that starts at a factory has to be
// stored by value.
Arg& Arg::s(char c) {
  short_name = c;
  return *this;
}
Arg& Arg::req() {
  required = true;
  return *this;
}
// Stores the default in the form a user would type it. Numbers are turned into text first, which
// is what helpers such as text_72 are for.
Arg& Arg::def(std::string text) {
  default_value = std::move(text);
  return *this;
}
Arg& Arg::head(std::string h) {
  heading = std::move(h);
  return *this;
}
// Keeps a pointer to the table, not a copy, so the EnumSpec must outlive every Arg and every copy
// of it. A temporary table must not be passed.
Arg& Arg::member(const EnumSpec& e) {
  value = ValueKind::Member;
  enumeration = &e;
  return *this;
}
// Replaces the value kind set before, including the Path that positional() assigns. It does not
// clear the enumeration that member() stores, so an argument should use one of the two setters and
// not both.
Arg& Arg::parser(ValueKind k) {
  value = k;
  return *this;
}
// Appends, so several calls add up: paragraphs in read_args conflicts with both head and tail.
// Only this side of the pair is recorded, and the argument with the given id is not touched.
Arg& Arg::conflict(std::string id) {
  conflicts.push_back(std::move(id));
  return *this;
}
// Appends the id of another argument that has to accompany this one. The direction matters: by
// needs changed in read_args, but changed can be used without by.
Arg& Arg::needs(std::string id) {
  requires_ids.push_back(std::move(id));
  return *this;
}
// Records ids that make this argument unnecessary and leaves the required member alone. ORIGINAL
// in compare_args uses it, so the positional may be left out when --original is given.
Arg& Arg::unless(std::string id) {
  required_unless.push_back(std::move(id));
  return *this;
}
Arg& Arg::hide() {
  hidden = true;
  return *this;
}
// Sets both limits together. Calls in the debug and append tasks pass 0 as the maximum where the
// help promises two or more, so code that reads the limits must take 0 as unbounded.
Arg& Arg::values(std::size_t min, std::size_t max) {
  min_values = min;
  max_values = max;
  return *this;
}

// Makes a switch without a value, typed under the kebab form of its id.
Arg flag(std::string id, std::string help) {
  Arg a;
  // Has to run before the id is moved away on the next line, since the name is derived from it.
  a.long_name = kebab(id);
  a.id = std::move(id);
  a.kind = ArgKind::Flag;
  a.help = std::move(help);
  return a;
}

// Takes the long name separately instead of deriving it, and marks the flag as one whose
// occurrences each count. It serves the flags of edit and add that belong to the -p before them.
Arg flag_list(std::string id, std::string long_name, std::string help) {
  Arg a;
  a.id = std::move(id);
  a.long_name = std::move(long_name);
  a.kind = ArgKind::FlagList;
  a.help = std::move(help);
  return a;
}

// Makes an option that takes one value. The value kind stays at its default until parser() or
// member() sets another.
Arg option(std::string id, std::string value_name, std::string help) {
  Arg a;
  a.long_name = kebab(id);
  // Like the long name above, the fallback reads id, so both lines must stay ahead of the move
  // below.
  a.value_name = value_name.empty() ? upper(id) : std::move(value_name);
  a.id = std::move(id);
  a.kind = ArgKind::Single;
  a.help = std::move(help);
  return a;
}

// Builds on option() and then overwrites two members: the long name derived from the id, which is
// wrong for plural ids such as checks typed as --check, and the kind, which becomes List so that
// repeated values are kept.
Arg option_list(std::string id, std::string long_name, std::string value_name, std::string help) {
  Arg a = option(std::move(id), std::move(value_name), std::move(help));
  a.long_name = std::move(long_name);
  a.kind = ArgKind::List;
  return a;
}

// Sets no long name, so the argument is known by its place and its id. The value kind starts as
// Path because the positionals here are files, which saves each caller a parser() call.
Arg positional(std::string id, std::string value_name, std::string help) {
  Arg a;
  a.id = std::move(id);
  a.value_name = std::move(value_name);
  a.kind = ArgKind::Positional;
  a.value = ValueKind::Path;
  a.help = std::move(help);
  return a;
}

// Scans the arguments in order and returns the first with this id, or null when there is none. The
// pointer refers into args, so adding an argument afterwards can invalidate it. Subcommands are
// not searched.
const Arg* CommandSpec::find(std::string_view id) const {
  for (const Arg& a : args)
    if (a.id == id) return &a;
  return nullptr;
}

// Matches the exact word against the name and then the aliases of each subcommand before going on
// to the next. If an earlier alias equals a later name, the earlier subcommand wins. The result is
// null when nothing matches and points into subcommands otherwise.
const CommandSpec* CommandSpec::find_subcommand(std::string_view word) const {
  for (const CommandSpec& s : subcommands) {
    if (s.name == word) return &s;
    for (const std::string& alias : s.aliases)
      if (alias == word) return &s;
  }
  return nullptr;
}

// The order is part of the contract: task_of_word picks entries by position, and task_commands
// builds its specs in the same order. The views refer to string literals, so they stay valid for
// the whole run.
const std::vector<std::string_view>& task_names() {
  static const std::vector<std::string_view> names{
      "compare", "changes",     "accept", "reject",      "convert",  "diff",   "inspect",
      "read",    "edit",        "add",    "capabilities", "self-update", "debug", "diff-render",
      "comments", "append",     "validate", "scrub",     "audit"};
  return names;
}

// Maps a typed word to its task name, or to nullopt when it is not a task. Matching is exact, so
// Compare with a capital is not found. The view returned comes from the static table and not from
// the argument, so it may outlive the word that was passed in.
std::optional<std::string_view> task_of_word(std::string_view word) {
  // Position 0 is compare and, on the next line, position 7 is read. Inserting or moving a name
  // ahead of them in task_names would silently send these aliases to another task. They repeat the
  // aliases set in compare_task and read_task.
  if (word == "redline") return task_names()[0];
  if (word == "text") return task_names()[7];
  for (std::string_view name : task_names())
    if (name == word) return name;
  return std::nullopt;
}

// Builds all specs anew on each call and hands them to the caller, so pointers from find() last
// only as long as the vector that is kept. A new task needs a line here and its name in
// task_names, at the same position.
std::vector<CommandSpec> task_commands() {
  std::vector<CommandSpec> tasks;
  tasks.push_back(compare_task());
  tasks.push_back(changes_task());
  tasks.push_back(resolve_task("accept", "Accept", "Accept"));
  tasks.push_back(resolve_task("reject", "Reject", "Reject"));
  tasks.push_back(convert_task());
  tasks.push_back(diff_task());
  tasks.push_back(inspect_task());
  tasks.push_back(read_task());
  tasks.push_back(edit_task());
  tasks.push_back(add_task());
  tasks.push_back(capabilities_task());
  tasks.push_back(self_update_task());
  tasks.push_back(debug_task());
  tasks.push_back(diff_render_task());
  tasks.push_back(comments_task());
  tasks.push_back(append_task());
  tasks.push_back(validate_task());
  tasks.push_back(scrub_task());
  tasks.push_back(audit_task());
  return tasks;
}

// The documents can be given by position or through -b and -m. The ids original_pos and original
// are distinct so that both forms can be present in one parse, and the help says the option then
// wins.
std::vector<Arg> compare_args(const std::string& heading) {
  std::vector<Arg> args{
      positional("original_pos", "ORIGINAL",
                 "The original / base document (.docx, or Markdown: .md, .markdown)")
          .unless("original"),
      positional("modified_pos", "MODIFIED",
                 "The modified document (.docx, or Markdown: .md, .markdown)"),
      option("original", "FILE", "Original/base document (overrides the positional ORIGINAL)")
          .s('b')
          .parser(ValueKind::Path),
      option("modified", "FILE", "Modified document (overrides the positional MODIFIED)")
          .s('m')
          .parser(ValueKind::Path),
      option("from", "FORMAT",
             "Read both documents as this format [default: from each file: .md and .markdown "
             "are Markdown, any other a Word document]")
          .member(kInputFormat),
      option("output", "FILE",
             "Output path (default: `<original-dir>/<original>_v_<modified>.docx`). The "
             "extension names the format: .docx the Word redline, .pdf or .png the redline "
             "rendered with its changes painted (PNG pages are `<stem>-page-NN.png`), .md the "
             "changes as CriticMarkup; any other extension is refused")
          .s('o')
          .parser(ValueKind::Path),
      option("author", "NAME", "Author name recorded on the revisions [default: `git config user.name`, else Redline]")
          .s('a'),
      option("date", "ISO8601", "Revision timestamp (ISO 8601) [default: now, UTC; SOURCE_DATE_EPOCH when set]")
          .s('d')
          .parser(ValueKind::Datetime),
      flag("force", "Overwrite the output file if it already exists"),
      flag("quiet", "Do not print the success message").s('q'),
      // The comparison's detail threshold and its coarse mode are not carried to the engine by
      // the module, so the host refuses them; they parse, but no help offers them.
      option("detail_threshold", "RATIO",
             "Word-match detail, from 0 to 1 [default: 0.02; vovevizeda: 0.15]")
          .parser(ValueKind::Threshold)
          .hide(),
      option("mode", "MODE", "Compare like Microsoft Word or like a coarse paragraph-level comparer")
          .member(kCompareMode)
          .def(first_member_default(kCompareMode))
          .hide(),
      flag("vovevizeda_faithful", "Same as --mode vovevizeda").hide(),
      flag("no_paragraph_merge",
           "DEBUG: zero DuzAzizazuvSettings::merge_replaced_paragraphs \xE2\x80\x94 the "
           "word-visual UMBRELLA gate \xE2\x80\x94 which disables the WHOLE word-visual pass "
           "family (merge, flatten, reorder, margins, \xE2\x80\xA6), not just the paragraph merge "
           "(pagination experiments; hidden). Redundant with --vovevizeda-faithful, which sets "
           "the same preset")
          .hide(),
  };
  // Overwrites the heading on every argument, so a head() call in the list above would have no
  // effect.
  for (Arg& a : args) a.heading = heading;
  return args;
}

// Selection options for the agent view. paragraphs, head, tail and changed exclude one another,
// and each pair is declared once, on whichever comes first to name the other: head names tail, for
// example, but tail names nothing. by is usable only along with changed.
std::vector<Arg> read_args() {
  std::vector<Arg> args{
      option("track_changes", "CHOICE",
             "Tracked changes inline (all, the default), or the text with every change accepted "
             "or rejected; the id lines then list what changed")
          .member(kTrackChanges),
      option("comments", "MODE",
             "Comments inline (default) or hidden, with their ids on the id line of the "
             "paragraph that holds them")
          .member(kCommentsArg)
          .def(first_member_default(kCommentsArg)),
      flag("dates",
           "Timestamps on the notes of an author whose changes do not all share one (the header "
           "shows an author's single timestamp)"),
      flag("no_page_markers",
           "Skip the layout pass; page count from Word's cached breaks, no `<!-- page N of M -->` "
           "lines"),
      option("paragraphs", "SPEC",
             "Only these blocks: `p5`, `p4-p7`, `p17-`, `-p3`, `t0`, comma-separated")
          .s('p')
          .conflict("head")
          .conflict("tail"),
      option("head", "N", "Only the first N blocks (a table is one block)")
          .parser(ValueKind::Count)
          .conflict("tail"),
      option("tail", "N", "Only the last N blocks").parser(ValueKind::Count),
      flag("changed", "Only the blocks with a tracked change or a comment")
          .conflict("paragraphs")
          .conflict("head")
          .conflict("tail"),
      option("by", "AUTHOR",
             "With --changed: only the blocks with this author's marks (a handle such as AC, or "
             "the full name)")
          .parser(ValueKind::Author)
          .needs("changed"),
  };
  // Gives the whole list one fixed heading, where compare_args lets its caller choose.
  for (Arg& a : args) a.heading = "Read options";
  return args;
}

// Must match the arguments of compare_args, hidden ones included. It is a separate list so that
// the ids can be had without building the arguments, and nothing compares the two at run time.
const std::vector<std::string>& compare_arg_ids() {
  static const std::vector<std::string> ids{
      "original_pos", "modified_pos", "original",         "modified", "from",     "output",
      "author",       "date",         "force",            "quiet",    "detail_threshold",
      "mode",         "vovevizeda_faithful", "no_paragraph_merge"};
  return ids;
}

// The counterpart for read_args, under the same rule: an argument added there belongs to the
// read_options group only once its id stands here.
const std::vector<std::string>& read_arg_ids() {
  static const std::vector<std::string> ids{"track_changes", "comments",   "dates",
                                            "no_page_markers", "paragraphs", "head",
                                            "tail",          "changed",    "by"};
  return ids;
}

}  // namespace cli
