// Fuzz target: any bytes, cut at the first NUL into an old and a new text,
// through the text diffs: the Git patch, the five review views of Markdown
// sides, the Markdown word diff, the paragraph patch with its text and JSON,
// the block reader and alignment; the whole bytes through the document text
// view. Each must answer, never crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "debug/text_view.h"
#include "markdown/diff/diff.h"
#include "markdown/patch/patch.h"
#include "markdown/unified/unified.h"
#include "text_diff/unified.h"
#include "text_diff/view.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = bytes.find('\0');
  const std::string_view a = bytes.substr(0, cut);
  const std::string_view b = cut == std::string_view::npos ? std::string_view() : bytes.substr(cut + 1);
  (void)text_diff::diff_text(a, b, text_diff::UnifiedOptions{});
  for (auto format : {text_diff::ViewFormat::Github, text_diff::ViewFormat::Word, text_diff::ViewFormat::Normal,
                      text_diff::ViewFormat::Context, text_diff::ViewFormat::SideBySide}) {
    text_diff::TextOptions options;
    options.format = format;
    options.accept_changes = format == text_diff::ViewFormat::Normal;
    (void)text_diff::diff_documents_view({false, a}, {false, b}, options);
  }
  const markdown::unified::PatchOptions po{"a", "b", "x", "d"};
  const auto patch = markdown::unified::patch_markdown(a, b, po);
  (void)markdown::unified::render(patch, 20);
  (void)markdown::unified::hunks_json(patch);
  (void)markdown::unified::build_with(a, po, std::nullopt);
  const auto [blocks, footnote] = markdown::patch::blocks(b);
  std::vector<markdown::patch::Paragraph> paragraphs;
  for (const auto& block : markdown::patch::blocks(a).first) paragraphs.push_back({block.text(), 0, block.kind, 0});
  (void)markdown::patch::align(paragraphs, blocks);
  (void)debug::document_text_view(bytes, true, true);
  return 0;
}
