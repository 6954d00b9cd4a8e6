/*
 * Builds the user's message for a ConvertError, from a fixed text per kind and the fields that
 * kind uses.
 */
#include "convert/convert_error.h"

namespace convert {

std::string ConvertError::message() const {
  switch (kind) {
    case Kind::Open: return "opening DOCX: " + text;
    case Kind::NoMainPart: return "DOCX has no main document part";
    case Kind::Pdf: return "emitting PDF: " + text;
    case Kind::Png: return "rasterizing PNG: " + text;
    case Kind::PageOutOfRange:
      // The stored page is zero-based: page 4 of count 4 reads as page 5, out of 4 pages.
      return "INVALID_ARGUMENT: page " + std::to_string(page + 1) + " is out of range: the output has " +
             std::to_string(count) + " page" + (count == 1 ? "" : "s");
  }
  return text;
}

}  // namespace convert
