// comparer picture looks: what a lone picture shows, read the same from
// DrawingML and from VML, so that one picture written by two programs in
// two forms (or in one form with other bookkeeping) hashes alike.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "xmllinq/dom.h"

namespace comparer::picture_look {

using xmllinq::Dom;
using xmllinq::NodeId;

// Maps a relationship id to the text that stands for what it leads to.
using RelText = std::function<std::optional<std::string>(std::string_view rel_id)>;

// The look of e when e (a w:drawing, a w:pict or an mc:AlternateContent)
// shows one picture and nothing else: the picture's image (from the
// element's pt:RelContent stamp or, failing that, rel), its size in whole
// points, its crop, turn and flip, its alternative text and where it
// stands (inline, or anchored with its frames, offsets in whole points,
// wrapping and layer). Written alike for the same picture in DrawingML and
// in VML; an alternate content reads as its VML fallback when its choice
// shows the same image. A w:object reads as its program, its aspect, its
// data and its picture at its size; a w:drawing of a diagram as the parts
// it is drawn from (the stamp of its ids), its size and where it stands,
// as a picture does. Nothing for any other element, for a picture with
// a look the text does not cover (effects, outlines, VML crops or
// rotations, units it does not know, a size relative to the page or
// margins other than a share of nothing), or for a malformed one.
std::optional<std::string> of(const Dom& dom, NodeId e, const RelText& rel);

}  // namespace comparer::picture_look
