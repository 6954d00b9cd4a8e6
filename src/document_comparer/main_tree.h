// The redline's main part as one tree the package passes after the body
// comparison share: parsed once from the part's text, edited in place by
// each pass, and written back (as serialize_element writes it) only when a
// reader of the part's bytes or the end of the comparison asks for them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "opc/package.h"
#include "revision_processor/comments.h"
#include "xmllinq/dom.h"

namespace document_comparer {

class MainTree {
 public:
  MainTree(opc::PartFs& package, std::string part) : package_(package), part_(std::move(part)) {}
  MainTree(const MainTree&) = delete;
  MainTree& operator=(const MainTree&) = delete;

  opc::PartFs& package() { return package_; }
  const std::string& part() const { return part_; }
  // The tree becomes a copy of element (of another Dom) as the part's text
  // serialize_element writes for it reads back, and the part's bytes are
  // stale until write(). An element holding what that reading would give
  // otherwise than the copy (comments, processing instructions, empty or
  // neighbouring texts, characters XML forbids, names not written plainly)
  // is written to the part and parsed from it on first use instead.
  void adopt(const xmllinq::Dom& from, xmllinq::NodeId element);
  // The same without a copy: the tree becomes from itself, element (taken
  // from its parent) its root, rewritten in place as it reads back. The
  // other trees from holds stay in dom(), and a part parsed later is parsed
  // beside them. Where element would read back otherwise, it is left as it
  // was and written to the part.
  void adopt(xmllinq::Dom&& from, xmllinq::NodeId element);
  // The root element, the part's text (as part_text_view reads it) parsed
  // on first use; nothing when the package lacks the part or it has no
  // root element.
  std::optional<xmllinq::NodeId> root();
  // The tree root() gave.
  xmllinq::Dom& dom() { return dom_; }
  // A pass edited the tree: the part's bytes are stale until write(). Any
  // change the tree's Dom counts counts as well.
  void edited() { edited_ = true; }
  bool is_edited() const { return parsed_ && root_ && (edited_ || dom_.version() != version_); }
  // An edited tree serialised over the part's bytes.
  void write();
  // The part's text as the tree stands (written first), as part_text_view
  // gives it; the view lasts until the part or owned changes.
  std::optional<std::string_view> text(std::string& owned);
  // The part's bytes replaced by the text; the tree is parsed again from it
  // on next use.
  void replace(std::string text);
  // The tree (written first) handed to a holder of parsed parts; the part
  // is parsed again on next use here. Nothing when there is no tree.
  std::optional<revision_processor::comments::Parsed> take();

 private:
  opc::PartFs& package_;
  std::string part_;
  xmllinq::Dom dom_;
  xmllinq::NodeId doc_{};
  std::optional<xmllinq::NodeId> root_;
  std::uint64_t version_ = 0;
  bool parsed_ = false;
  bool edited_ = false;
  // dom_ holds trees besides the part's (adopted whole).
  bool shared_ = false;
};

}  // namespace document_comparer
