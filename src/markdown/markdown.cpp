#include "markdown/markdown.h"



#include "admission/admit.h"
#include "markdown/from_docx/convert.h"

namespace markdown {

std::string MarkdownError::display() const {
  switch (kind) {
    case Kind::Reference: return "reference document: " + message;
    case Kind::Write: return "cannot write the document: " + message;
    case Kind::Read: break;
  }
  return "cannot read the document: " + message;
}

std::expected<Converted, MarkdownError> docx_to_markdown(std::string_view docx, const MarkdownOptions& options) {
  // Admitted as every other operation admits its input, with the same codes;
  // a part whose lenient read would change its text is refused. The budgets
  // are the larger ones: the conversion keeps its own, counting only the
  // parts a view reads.
  if (auto admitted = admission::admit(docx, admission::InputLimits::comparison(), admission::XmlRule::Faithful);
      !admitted)
    return std::unexpected(MarkdownError{MarkdownError::Kind::Read, admitted.error().display()});
  auto result = from_docx::convert(docx, options);
  if (!result) return std::unexpected(MarkdownError{MarkdownError::Kind::Read, result.error().message});
  Converted out;
  out.text = std::move(result->first);
  for (auto& [name, bytes] : result->second) out.media.emplace_back(name, std::move(bytes));
  return out;
}

}  // namespace markdown
