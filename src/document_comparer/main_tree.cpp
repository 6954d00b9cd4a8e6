#include "document_comparer/main_tree.h"

#include <utility>

#include "document_comparer/inputs.h"
#include "xmllinq/parse.h"
#include "xmllinq/serialize.h"

namespace document_comparer {

std::optional<xmllinq::NodeId> MainTree::root() {
  if (parsed_) return root_;
  parsed_ = true;
  edited_ = false;
  dom_ = xmllinq::Dom();
  root_.reset();
  std::string owned;
  const auto text = part_text_view(package_, part_, owned);
  if (!text) return std::nullopt;
  doc_ = xmllinq::parse::parse_xdocument(dom_, *text);
  root_ = dom_.root(doc_);
  version_ = dom_.version();
  return root_;
}

void MainTree::write() {
  if (!is_edited()) return;
  package_.set_part(part_, xmllinq::serialize::serialize_element(dom_, *root_));
  edited_ = false;
  version_ = dom_.version();
}

std::optional<std::string_view> MainTree::text(std::string& owned) {
  write();
  return part_text_view(package_, part_, owned);
}

void MainTree::replace(std::string text) {
  package_.set_part(part_, std::move(text));
  parsed_ = false;
  edited_ = false;
}

std::optional<revision_processor::comments::Parsed> MainTree::take() {
  write();
  if (!parsed_ || !root_) return std::nullopt;
  revision_processor::comments::Parsed parsed{part_, std::move(dom_), doc_, *root_};
  parsed_ = false;
  dom_ = xmllinq::Dom();
  return parsed;
}

}  // namespace document_comparer
