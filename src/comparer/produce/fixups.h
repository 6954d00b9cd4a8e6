// comparer fixups: making drawing and shape ids unique after a comparison.
//
// A redline holds drawings and VML shapes taken from both inputs. The three
// tree passes renumber, in document order from 1, the ids of drawing
// properties (any element named docPr), of v:shape elements and of
// v:shapetype elements, each kind with its own counter, and rewrite the
// references to the renumbered ids through one old-to-new map per kind:
// o:OLEObject/@ShapeID, w:control/@w:shapeid and o:spid-style references
// follow the shape ids, v:shape/@type ("id" or "#id") follows the shape-type
// ids. The package form runs the three passes on a package's main part.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "opc/package.h"
#include "xmllinq/dom.h"

namespace comparer::fixups {

// Gives every element named docPr below root (root excluded), whatever its
// namespace, the id 1, 2, 3 ... in document order.
void fix_up_doc_pr_ids(xmllinq::Dom& dom, xmllinq::NodeId root);

// Gives every v:shape below root the id 1, 2, 3 ... in document order and
// rewrites the references to the old ids (o:OLEObject/@ShapeID,
// w:control/@w:shapeid) through the document-wide old-to-new map.
void fix_up_shape_ids(xmllinq::Dom& dom, xmllinq::NodeId root);

// Gives every v:shapetype below root the id 1, 2, 3 ... in document order
// and rewrites v:shape/@type ("id" or "#id") through the document-wide
// old-to-new map.
void fix_up_shape_type_ids(xmllinq::Dom& dom, xmllinq::NodeId root);

// Opens the package, runs the three passes above on its main document part
// and returns the saved package. Errors: the package layer's own, or part
// not found "main document missing: {}" / "main document has no root
// element: {}" with the part name.
std::expected<std::string, opc::PackageError> fix_up_drawing_ids_in_package(std::string_view package_bytes);

}  // namespace comparer::fixups
