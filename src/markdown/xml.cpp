#include "markdown/xml.h"

namespace markdown::xml {

namespace {

// Whether the UTF-8 sequence at b[at] is U+FFFE or U+FFFF.
bool is_nonchar(std::string_view b, std::size_t at) {
  return at + 2 < b.size() && static_cast<unsigned char>(b[at]) == 0xEF && static_cast<unsigned char>(b[at + 1]) == 0xBF &&
         (static_cast<unsigned char>(b[at + 2]) == 0xBE || static_cast<unsigned char>(b[at + 2]) == 0xBF);
}

bool needs_work(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '&' || c == '<' || c == '>') return true;
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return true;
    if (c == 0xEF && is_nonchar(text, i)) return true;
  }
  return false;
}

}  // namespace

std::string escape(std::string_view text) {
  if (!needs_work(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const unsigned char u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "&quot;"; continue;
      case '&': out += "&amp;"; continue;
      case '<': out += "&lt;"; continue;
      case '>': out += "&gt;"; continue;
      default: break;
    }
    if (u < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
    if (u == 0xEF && is_nonchar(text, i)) {
      i += 2;
      continue;
    }
    out += c;
  }
  return out;
}

void drawing_xml(const Picture& picture, std::string_view r, std::uint32_t id, std::string& out) {
  const std::string cx = std::to_string(picture.cx), cy = std::to_string(picture.cy), n = std::to_string(id);
  const std::string alt = escape(picture.alt);
  out += "<w:drawing><wp:inline distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\"><wp:extent cx=\"";
  out += cx;
  out += "\" cy=\"";
  out += cy;
  out += "\"/><wp:effectExtent l=\"0\" t=\"0\" r=\"0\" b=\"0\"/><wp:docPr id=\"";
  out += n;
  out += "\" name=\"Picture ";
  out += n;
  out += "\" descr=\"";
  out += alt;
  out += "\"/><wp:cNvGraphicFramePr><a:graphicFrameLocks xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
         "noChangeAspect=\"1\"/></wp:cNvGraphicFramePr><a:graphic "
         "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><a:graphicData "
         "uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><pic:pic "
         "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><pic:nvPicPr><pic:cNvPr id=\"0\" "
         "name=\"Picture ";
  out += n;
  out += "\" descr=\"";
  out += alt;
  out += "\"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip r:embed=\"";
  out += r;
  out += "\"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill><pic:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"";
  out += cx;
  out += "\" cy=\"";
  out += cy;
  out += "\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></pic:spPr></pic:pic></a:graphicData></a:graphic>"
         "</wp:inline></w:drawing>";
}

}  // namespace markdown::xml
