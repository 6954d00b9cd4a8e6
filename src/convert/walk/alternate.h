// Markup-compatibility alternatives (mc:AlternateContent) settled before
// the walk: each alternative is replaced, where it stands, by the content
// of the branch this renderer reads.
#pragma once

#include <string_view>

#include "xmllinq/dom.h"

namespace convert {

// Whether the renderer reads the elements of a namespace, by its URI.
bool understood_namespace(std::string_view uri);

// Replaces every mc:AlternateContent below root (at any level: body,
// paragraph, run, properties, cells, text boxes) by the children of its
// first mc:Choice whose Requires prefixes all name understood namespaces,
// else by those of its mc:Fallback, else by nothing. Never both branches.
// Iterative; an alternative inside the branch taken is settled too.
void settle_alternate_content(xmllinq::Dom& dom, xmllinq::NodeId root);

// settle_alternate_content for a part whose text may hold alternatives
// (a quick text test first, so parts without any are not walked).
void settle_alternate_content(xmllinq::Dom& dom, xmllinq::NodeId root, std::string_view part_text);

}  // namespace convert
