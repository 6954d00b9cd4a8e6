// Drawing markup through the whole renderer: the input is the body of a main
// part (drawings, VML, frames, groups and charts are expected there) in a
// package whose media part holds the same bytes and whose chart and diagram
// parts hold them too. Rendering must never crash or hang, whatever the
// markup asks.
#include <cstdint>
#include <string>
#include <string_view>

#include "convert/render.h"
#include "zip/writer.h"

// The input is spliced unescaped between the body tags, so it can open drawings or even close the
// body itself. The root declares the drawing, chart, diagram and VML prefixes, so the input can
// use them without declaring them. A drawing reaches the other copies of the input through the
// relationship ids: rId5 for the picture, rId6 for the chart and rId7 for the diagram data.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The limit is 65536 bytes. The input is stored four times, as body, media, chart and diagram
  // data, so the package carries at most 262144 bytes of it besides the fixed markup.
  if (size > (1u << 16)) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // This is the common start of the relationship types; appending "image" or "chart" gives the
  // full type. The main part's r prefix must be bound to the same namespace without the final
  // slash.
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  zip::Writer z(1);
  (void)z.add("[Content_Types].xml",
              "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
              "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
              "<Default Extension=\"xml\" ContentType=\"application/xml\"/><Override PartName=\"/word/document.xml\" "
              "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
              "</Types>");
  (void)z.add("_rels/.rels",
              "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
              "relationships\"><Relationship Id=\"rId1\" Type=\"" + rel +
                  "officeDocument\" Target=\"word/document.xml\"/></Relationships>");
  (void)z.add("word/_rels/document.xml.rels",
              "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
              "relationships\"><Relationship Id=\"rId5\" Type=\"" + rel + "image\" Target=\"media/m.bin\"/>"
              "<Relationship Id=\"rId6\" Type=\"" + rel + "chart\" Target=\"charts/chart1.xml\"/>"
              "<Relationship Id=\"rId7\" Type=\"" + rel + "diagramData\" Target=\"diagrams/data1.xml\"/>"
              "</Relationships>");
  (void)z.add("word/document.xml",
              "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
              "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
              "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
              "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
              "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\" "
              "xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" "
              "xmlns:dgm=\"http://schemas.openxmlformats.org/drawingml/2006/diagram\" "
              "xmlns:wps=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\" "
              "xmlns:wpg=\"http://schemas.microsoft.com/office/word/2010/wordprocessingGroup\" "
              "xmlns:wpc=\"http://schemas.microsoft.com/office/word/2010/wordprocessingCanvas\" "
              "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" "
              "xmlns:v=\"urn:schemas-microsoft-com:vml\" xmlns:o=\"urn:schemas-microsoft-com:office:office\" "
              "xmlns:w10=\"urn:schemas-microsoft-com:office:word\"><w:body>" +
                  std::string(input) + "</w:body></w:document>");
  (void)z.add("word/media/m.bin", input);
  (void)z.add("word/charts/chart1.xml", input);
  (void)z.add("word/diagrams/data1.xml", input);
  // The chart and diagram parts hold the input bare, without the root that wraps the body, so a
  // prefix used there resolves only if the input declares it.
  auto bytes = z.finish();
  if (!bytes) return 0;
  convert::RenderRequest request;
  // Asking for the PDF takes the drawings through to output instead of stopping at the page texts.
  request.pdf = true;
  (void)convert::render(*bytes, convert::PdfOptions{}, request);
  // The render's result is dropped, since a refusal is as good an answer as a PDF.
  return 0;
}
