/*
 * Gets two DOCX byte strings, one for each side, and hands them to one comparison. When exactly
 * one side is Markdown, the patch step applies it to the Word side, so the compared documents
 * share one Word source; when both are of one kind, to_docx yields each on its own. A failing step
 * returns at once, and only the mixed cases fill the warnings.
 */
#include "markdown/redline/redline.h"

#include "document_comparer/compare.h"
#include "markdown/patch/patch.h"
#include "markdown/write/write.h"

namespace markdown::redline {

namespace {

MarkdownError write_error(std::string message) { return MarkdownError{MarkdownError::Kind::Write, std::move(message)}; }

// A side as DOCX bytes: a Word side as it is, a Markdown side through the
// writer under the comparison's author and date; its warnings are dropped.
std::expected<std::string, MarkdownError> to_docx(const text_diff::SideRef& side, const RedlineOptions& options) {
  if (side.word) return std::string(side.content);
  DocxOptions docx;
  docx.author = options.settings.author;
  docx.date = options.settings.date;
  docx.reference = options.reference;
  docx.load_image = options.load_image;
  docx.critic = options.critic;
  docx.page = Page::Letter;
  docx.track_changes = ChangeView::All;
  auto written = write::markdown_to_docx(side.content, docx);
  if (!written) return std::unexpected(written.error());
  return std::move(written->first);
}

}  // namespace

std::expected<Redlined, MarkdownError> redline(const text_diff::SideRef& old_side,
                                                  const text_diff::SideRef& new_side,
                                                  const RedlineOptions& options) {
  std::string old_docx, new_docx;
  Redlined out;
  // The Word bytes stay untouched on their own side and the patched copy takes the Markdown's
  // side. Here the new side is Word, so the patched copy is the old document; swapping them would
  // show insertions as deletions.
  if (!old_side.word && new_side.word) {
    auto patched = patch::apply_markdown(new_side.content, old_side.content);
    if (!patched) return std::unexpected(patched.error());
    old_docx = std::move(patched->docx);
    new_docx = std::string(new_side.content);
    out.warnings = std::move(patched->warnings);
  } else if (old_side.word && !new_side.word) {
    auto patched = patch::apply_markdown(old_side.content, new_side.content);
    if (!patched) return std::unexpected(patched.error());
    old_docx = std::string(old_side.content);
    new_docx = std::move(patched->docx);
    out.warnings = std::move(patched->warnings);
  } else {
    // Both sides are converted with the same options, so two Markdown sides do not differ in
    // author, date, reference or page set-up.
    auto a = to_docx(old_side, options);
    if (!a) return std::unexpected(a.error());
    auto b = to_docx(new_side, options);
    if (!b) return std::unexpected(b.error());
    old_docx = std::move(*a);
    new_docx = std::move(*b);
  }
  auto compared = document_comparer::compare_documents_impl(old_docx, new_docx, options.settings);
  if (!compared) return std::unexpected(write_error("comparing: " + compared.error().display()));
  out.docx = std::move(*compared);
  return out;
}

}  // namespace markdown::redline
