/*
 * Places a text watermark in the headers of a document's sections. Transaction::place_watermark
 * gathers the sections, sizes the shape for each from its page and margins, and follows its
 * default header reference to a part. A header already loaded as a story gets the watermark as
 * nodes in the shared Dom; a first section whose reference leads to no part gets a new header
 * written as text, with its content type, relationship and reference. Both ways use the XML from
 * watermark::markup.
 */
#include "edit/watermark.h"

#include <charconv>
#include <cmath>
#include <set>

#include "convert/xml_access.h"
#include "edit/transaction.h"
#include "namespaces.h"
#include "opc/package.h"
#include "xmllinq/escape.h"
#include "xmllinq/parse.h"

namespace edit::watermark {

using namespaces::W;
using xmllinq::Dom;
using xmllinq::NodeId;

std::string escape(std::string_view text) {
  // The four markup characters as references, every other byte as it is.
  constexpr xmllinq::escape::Escaping escaping{
      xmllinq::escape::AMP | xmllinq::escape::LT | xmllinq::escape::GT | xmllinq::escape::QUOT,
      xmllinq::escape::Controls::keep, xmllinq::escape::Beyond::keep};
  return xmllinq::escape::escaped(text, escaping);
}

std::string points(double value) {
  char buffer[400];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
  std::string out = ec == std::errc() ? std::string(buffer, end) : std::string("0");
  // Only text with a point is trimmed: 36.00 becomes 36 and 131.50 becomes 131.5. Without the test
  // the fallback "0" would be trimmed to nothing, and back() on an empty string is undefined.
  if (out.find('.') != std::string::npos) {
    while (out.back() == '0') out.pop_back();
    if (out.back() == '.') out.pop_back();
  }
  return out;
}

std::optional<double> twips(const Dom& dom, std::optional<NodeId> element, std::string_view local) {
  if (!element) return std::nullopt;
  const auto v = dom.attribute(*element, W::name(local));
  if (!v) return std::nullopt;
  return convert::parse_finite(*v);
}

std::string markup(const Spec& spec, std::uint32_t shape, double width, double height) {
  const std::string id = std::to_string(std::uint64_t{shape} + 2048);
  std::string out;
  out += "<w:sdt><w:sdtPr><w:id w:val=\"" + id +
         "\"/><w:docPartObj><w:docPartGallery w:val=\"Watermarks\"/><w:docPartUnique/></w:docPartObj></w:sdtPr>"
         "<w:sdtContent><w:p><w:pPr><w:pStyle w:val=\"Header\"/></w:pPr><w:r><w:rPr><w:noProof/></w:rPr><w:pict>"
         "<v:shapetype id=\"_x0000_t136\" coordsize=\"21600,21600\" o:spt=\"136\" adj=\"10800\" "
         "path=\"m@7,l@8,m@5,21600l@6,21600e\"><v:formulas>";
  // @n names the formula at position n, counted from zero, so the path and connector strings
  // around this list fix its order. With adj 10800, @0 is 10800 - 10800 = 0, @5 and @7 come out as
  // 0, and @6 and @8 as 21600. The path is then two level lines, along the top and the bottom,
  // between which the text is drawn.
  for (const std::string_view eqn : {"sum #0 0 10800", "prod #0 2 1", "sum 21600 0 @1", "sum 0 0 @2", "sum 21600 0 @3",
                                     "if @0 @3 0", "if @0 21600 @1", "if @0 0 @2", "if @0 @4 21600", "mid @5 @6",
                                     "mid @8 @5", "mid @7 @8", "mid @6 @7", "sum @6 0 @5"}) {
    out += "<v:f eqn=\"";
    out += eqn;
    out += "\"/>";
  }
  out += "</v:formulas><v:path textpathok=\"t\" o:connecttype=\"custom\" "
         "o:connectlocs=\"@9,0;@10,10800;@11,21600;@12,10800\" o:connectangles=\"270,180,90,0\"/>"
         "<v:textpath on=\"t\" fitshape=\"t\"/><v:handles><v:h position=\"#0,bottomRight\" xrange=\"6629,14971\"/>"
         "</v:handles><o:lock v:ext=\"edit\" text=\"t\" shapetype=\"t\"/></v:shapetype>";
  // The type attribute must match the shapetype's id above. fitshape stretches the text to the
  // shape, so width and height set the visible size and not the 1pt font size. A rotation of 315
  // degrees clockwise is a 45 degree upward slant, and the negative z-index puts the shape behind
  // the body text.
  out += "<v:shape id=\"PowerPlusWaterMarkObject" + std::to_string(shape) + "\" o:spid=\"_x0000_s" + id +
         "\" type=\"#_x0000_t136\" style=\"position:absolute;margin-left:0;margin-top:0;width:" + points(width) +
         "pt;height:" + points(height) + "pt;" + (spec.diagonal ? "rotation:315;" : "") +
         "z-index:-251656192;mso-position-horizontal:center;mso-position-horizontal-relative:margin;"
         "mso-position-vertical:center;mso-position-vertical-relative:margin\" o:allowincell=\"f\" fillcolor=\"#" +
         spec.color + "\" stroked=\"f\"><v:fill opacity=\".5\"/><v:textpath style=\"font-family:&quot;" +
         escape(spec.font) + "&quot;;font-size:1pt\" string=\"" + escape(spec.text) +
         "\"/><w10:wrap anchorx=\"margin\" anchory=\"margin\"/></v:shape></w:pict></w:r></w:p></w:sdtContent></w:sdt>";
  return out;
}

std::pair<double, double> shape_size(const Dom& dom, std::optional<NodeId> page_size, std::optional<NodeId> page_margins) {
  const auto width = twips(dom, page_size, "w");
  const auto height = twips(dom, page_size, "h");
  const bool letter_portrait = width == 12240.0 && height == 15840.0;
  if (!width || letter_portrait) return {527.85, 131.95};
  const double left = twips(dom, page_margins, "left").value_or(1440);
  const double right = twips(dom, page_margins, "right").value_or(1440);
  // Nine tenths of the space between the margins, in points: width 11906 with margins of 1440
  // gives 9026 / 20 * 0.9 = 406.17, and the height is a quarter of that. The floor of 36 holds
  // when the margins leave little or nothing.
  double w = std::max((*width - left - right) / 20 * 0.9, 36.0);
  w = std::round(w * 100) / 100;
  return {w, w * 0.25};
}

}  // namespace edit::watermark

namespace edit {
namespace {

using namespaces::W;
using xmllinq::Dom;
using xmllinq::NodeId;

constexpr std::string_view R_URI = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view HEADER_REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/header";
constexpr std::string_view HEADER_TYPE = "application/vnd.openxmlformats-officedocument.wordprocessingml.header+xml";
constexpr std::string_view W10_URI = "urn:schemas-microsoft-com:office:word";

// Leaves w:hdr open for the caller to close. It declares the prefixes the markup uses, without
// which the text would not be well-formed namespaced XML.
std::string header_open() {
  return std::string("<w:hdr xmlns:w=\"") + std::string(W::URI) + "\" xmlns:r=\"" + std::string(R_URI) +
         "\" xmlns:v=\"" + std::string(namespaces::VML::URI) + "\" xmlns:o=\"" + std::string(namespaces::O::URI) +
         "\" xmlns:w10=\"" + std::string(W10_URI) + "\">";
}

bool is_default(const Dom& dom, NodeId reference) {
  return dom.attribute(reference, W::name("type")) == std::optional<std::string_view>("default");
}

}  // namespace

// Needs `watermark` set and at least one story, since at(0) throws on none. `touched` grows only
// on success, by the indexes of the existing headers that were changed.
std::expected<void, EditError> Transaction::place_watermark(std::set<std::size_t>& touched) {
  Dom& dom = opened.dom;
  const NodeId root = stories.at(0).root;
  std::vector<NodeId> sections;
  for (const NodeId s : dom.descendants(root, W::sect_pr())) {
    const auto parent = dom.parent(s);
    // Section properties sit directly under the root or in a paragraph's properties. Others, such
    // as the old ones kept inside a w:sectPrChange, describe no current section.
    if (parent && (*parent == root || dom.name_is(*parent, W::p_pr()))) sections.push_back(s);
  }
  // A body without section properties has one section all the same: it
  // gets its own w:sectPr, so the watermark has a place to be referenced.
  if (sections.empty()) {
    const NodeId made = dom.new_element(W::sect_pr());
    dom.add(root, made);
    sections.push_back(made);
  }
  const xmllinq::XName rid = xmllinq::XName::get("id", R_URI);
  std::uint32_t shape = 0;
  std::set<std::size_t> marked;
  for (std::size_t number = 0; number < sections.size(); ++number) {
    const NodeId section = sections[number];
    const auto [width, height] = watermark::shape_size(dom, dom.element(section, W::name("pgSz")),
                                                       dom.element(section, W::name("pgMar")));
    std::optional<NodeId> reference;
    for (const NodeId h : dom.elements(section, W::name("headerReference"))) {
      if (is_default(dom, h)) {
        reference = h;
        break;
      }
    }
    std::optional<std::string> target;
    if (reference) {
      const auto id = dom.attribute(*reference, rid);
      if (const auto* rels = opened.package.read_rels_for(opened.main_part); rels && id) {
        for (const auto& r : rels->rels) {
          if (r.id == *id) {
            target = opc::resolve_rel_target(opened.main_part, r.target);
            break;
          }
        }
      }
    }
    if (target) {
      std::optional<std::size_t> story;
      for (std::size_t k = 0; k < stories.size(); ++k) {
        if (stories[k].part == *target) {
          story = k;
          break;
        }
      }
      // Sections can share one header part. insert gives false the second time, so a shared header
      // gets one watermark, sized for the first section that reaches it.
      if (!story || !marked.insert(*story).second) continue;
      ++shape;
      // The markup is wrapped in a full w:hdr so its prefixes resolve, and parsed into the same
      // Dom so that the w:sdt can be detached and moved.
      const std::string text = header_open() + watermark::markup(*watermark, shape, width, height) + "</w:hdr>";
      const NodeId doc = xmllinq::parse::parse_xdocument(dom, text);
      const auto wrapper = dom.root(doc);
      const auto sdt = wrapper ? dom.element(*wrapper, W::sdt()) : std::nullopt;
      if (!sdt) return std::unexpected(err("INVALID_DOCUMENT", std::nullopt, *target + ": watermark"));
      dom.remove(*sdt);
      const NodeId header = stories[*story].root;
      dom.add_first(header, *sdt);
      // The moved nodes no longer stand under the wrapper's declarations, so the header's root has
      // to declare these prefixes itself; one already declared is left as it is.
      for (const auto& [prefix, uri] : {std::pair<std::string_view, std::string_view>{"v", namespaces::VML::URI},
                                        {"o", namespaces::O::URI},
                                        {"w10", W10_URI}}) {
        const xmllinq::XName declared = xmllinq::XName::get(prefix, xmllinq::XMLNS_NS);
        if (!dom.attribute(header, declared)) dom.set_attribute_value(header, declared, uri);
      }
      continue;
    }
    // Only the first section takes a new header; later ones inherit it.
    if (number != 0) continue;
    ++shape;
    const std::string markup = watermark::markup(*watermark, shape, width, height);
    const auto slash = opened.main_part.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : opened.main_part.substr(0, slash + 1);
    const auto existing = opened.package.parts();
    const std::set<std::string> taken(existing.begin(), existing.end());
    std::string name;
    std::string file;
    // Takes the first free number: with header1.xml and header2.xml in the folder, header3.xml.
    // The set of names is finite, so the loop ends.
    for (std::uint64_t n = 1;; ++n) {
      file = "header" + std::to_string(n) + ".xml";
      name = folder + file;
      if (!taken.contains(name)) break;
    }
    opened.package.set_part(name, "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n" + header_open() +
                                      markup + "</w:hdr>");
    opened.package.add_content_type_override("/" + name, HEADER_TYPE);
    // The relationship target is relative to the main part, and the new part lies in the same
    // folder, so the bare file name is enough. The returned id ties the reference made below to
    // it.
    const std::string id = opened.package.part_rels_mut(opened.main_part).add(HEADER_REL, file);
    // A default reference that names no header is replaced, so the section
    // does not carry two default references.
    if (reference) dom.remove(*reference);
    const NodeId made = dom.new_element(W::name("headerReference"));
    dom.set_attribute_value(made, W::name("type"), "default");
    dom.set_attribute_value(made, rid, id);
    // Header references come before the other children of w:sectPr in the schema.
    dom.add_first(section, made);
  }
  touched.insert(marked.begin(), marked.end());
  return {};
}

}  // namespace edit
