// markdown::from_docx::revise: the accepted or rejected reading of a light
// tree: revision wrappers unwrapped or removed, inserted or deleted rows and
// cells dropped, property changes settled, and paragraphs whose mark is gone
// joined with the next.
#pragma once

#include <string_view>

#include "markdown/from_docx/ooxml.h"

namespace markdown::from_docx::revise {

// Whether content of a revision element of that local name is gone in the
// reading.
bool removed(std::string_view local, bool accept);

// A resolved copy of the element.
ooxml::Element resolve(const ooxml::Element& e, bool accept);

// Resolves in place.
void resolve_in(ooxml::Element& e, bool accept);

// The children with paragraphs joined where their break is gone.
std::vector<ooxml::Node> join_paragraphs(std::vector<ooxml::Node>&& children);

}  // namespace markdown::from_docx::revise
