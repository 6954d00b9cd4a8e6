/*
 * Turns a flat list of document items into WordprocessingML and supplies the style and numbering
 * definitions which that markup refers to. The story function walks the items in order and appends
 * to one string; start and end items map straight to opening and closing tags, so the list must
 * arrive properly nested. Context carries the document, the default attribution and the running
 * revision and drawing ids, so stories written with one Context draw on the same counters.
 * StoryTarget names the package and part that receive pictures and relationships. The style and
 * numbering functions keep no state and return fragments for the caller to place.
 */
#include "markdown/xml.h"

#include <array>

#include "markdown/package.h"
#include "opc/package.h"
#include "xmllinq/escape.h"

namespace markdown::xml {

namespace {

// Quote, ampersand and angle brackets as references; C0 controls other
// than tab, line feed and carriage return and the bytes of U+FFFE and U+FFFF
// dropped; everything else as it is.
constexpr xmllinq::escape::Escaping MARKDOWN_XML{
    xmllinq::escape::QUOT | xmllinq::escape::AMP | xmllinq::escape::LT | xmllinq::escape::GT,
    xmllinq::escape::Controls::drop, xmllinq::escape::Beyond::drop_noncharacters};

// Common prefix of the relationship types; "/image" and "/hyperlink" are appended where
// relationships are added.
constexpr std::string_view R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// Merges the lambdas passed to std::visit into one callable with an overload per item type. An
// item type that no lambda accepts fails to compile, so a new alternative needs its own handler in
// story.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};

// The run properties of a run, in their fixed order.
void run_properties(const Document& document, const Run& run, std::string& out) {
  // A run can carry one character style, so the first match wins: a note reference beats a link,
  // and a link beats code. Code inside a link therefore gets Hyperlink and not VerbatimChar.
  if (run.content.kind == RunContent::Kind::NoteReference) out += "<w:rStyle w:val=\"FootnoteReference\"/>";
  else if (run.link) out += "<w:rStyle w:val=\"Hyperlink\"/>";
  else if (run.code) out += "<w:rStyle w:val=\"VerbatimChar\"/>";
  if (run.bold) out += "<w:b/><w:bCs/>";
  if (run.italic) out += "<w:i/><w:iCs/>";
  if (run.strike) out += "<w:strike/>";
  // A highlight listed in commented_highlights gets no yellow, so the colour appears just on
  // highlights without a comment.
  if (run.highlight && !document.commented_highlights.contains(*run.highlight)) out += "<w:highlight w:val=\"yellow\"/>";
  if (run.underline) out += "<w:u w:val=\"single\"/>";
  // Both cases write the same element, which may occur once, so superscript wins when both flags
  // are set.
  if (run.superscript) out += "<w:vertAlign w:val=\"superscript\"/>";
  else if (run.subscript) out += "<w:vertAlign w:val=\"subscript\"/>";
}

// The media part of picture i, named and stored on first use.
std::optional<std::string> media_name(const Picture& picture, std::uint64_t i, StoryTarget& target) {
  // A picture used again in the same target reuses its stored part. The size test comes first
  // because names grows on demand and may not reach i yet.
  if (i < target.media.names.size() && target.media.names[i]) return target.media.names[i];
  std::set<std::string> taken;
  for (std::string& name : target.package.parts()) taken.insert(std::move(name));
  std::string name;
  // Counting starts at i + 1 and goes up until the name is free in both the package and the used
  // set. If picture 0 is a png and media/image1.png exists beside the part, it becomes
  // media/image2.png.
  for (std::uint64_t k = i + 1;; ++k) {
    name = package::sibling(target.part, "media/image" + std::to_string(k) + "." + std::string(picture.extension));
    if (!taken.contains(name) && !target.media.used.contains(name)) break;
  }
  target.package.set_part(name, picture.bytes);
  // Part names are kept without a leading slash, but the content type lookup takes one. The
  // default for the extension is added just when the package has no type for this name.
  if (!target.package.content_type_for("/" + name))
    target.package.add_default_type(picture.extension, picture.content_type);
  target.media.used.insert(name);
  // Pictures can be reached out of order, so the vector grows to include i; skipped slots stay
  // empty and are filled on their own first use.
  if (target.media.names.size() <= i) target.media.names.resize(i + 1);
  target.media.names[i] = name;
  return name;
}

}  // namespace

// Builds the element name and attributes without angle brackets, so the caller can close it with
// ">" around runs or with "/>" as a bare mark. Kinds other than INSERTED come out as w:del, so
// callers must rule out UNCHANGED first.
std::string Context::revision(std::uint8_t kind, std::optional<std::uint32_t> change_id) {
  std::string out = kind == INSERTED ? "w:ins" : "w:del";
  out += " w:id=\"" + std::to_string(next_revision_id) + "\" w:author=\"";
  // The written id comes from this counter and not from change_id. One change split over three
  // elements thus gets three different w:id values, while change_id serves to find the
  // attribution.
  ++next_revision_id;
  const std::pair<std::string, std::string>* attribution = nullptr;
  // An attribution needs a change id, a document and an entry for that id; otherwise the context's
  // default author and date apply.
  if (change_id && document)
    if (auto it = document->attributions.find(*change_id); it != document->attributions.end()) attribution = &it->second;
  if (attribution) {
    out += escape(attribution->first) + "\" w:date=\"" + escape(attribution->second) + "\"";
  } else {
    // The defaults are inserted verbatim, unlike the attribution above, so Context must hold them
    // in a form already fit for an attribute value.
    out += author + "\" w:date=\"" + date + "\"";
  }
  return out;
}

// Writes one story as XML. A note value, its change kind and id, makes this a footnote body: the
// first paragraph then begins with the note's own reference mark.
std::string story(Context& context, const std::vector<Item>& items, StoryTarget& target,
                  std::optional<std::pair<std::uint8_t, std::uint32_t>> note) {
  // Stands in when the context has no document, so lookups find nothing: pictures are skipped and
  // anchors write no comment start.
  static const Document EMPTY;
  const Document& document = context.document ? *context.document : EMPTY;
  std::string out;
  std::uint8_t open_kind = UNCHANGED;
  std::uint32_t open_id = 0;
  std::uint32_t columns = 1;
  bool first_note_paragraph = note.has_value();
  std::string props;
  // Ends the open w:ins or w:del, if there is one. Resetting open_kind makes a second call
  // harmless, which lets the loop call it freely.
  const auto close = [&] {
    if (open_kind == UNCHANGED) return;
    out += open_kind == INSERTED ? "</w:ins>" : "</w:del>";
    open_kind = UNCHANGED;
  };
  for (const Item& item : items) {
    // A change element may span several runs but must not straddle a paragraph, link or cell tag.
    // Closing it before non-run items keeps the nesting right; an inserted run after a LinkStart
    // reopens w:ins inside the hyperlink.
    if (!std::holds_alternative<Run>(item)) close();
    std::visit(
        Overload{
            [&](const ParagraphStart& p) {
              out += "<w:p>";
              // Properties are gathered first so that an empty w:pPr is not written. The schema
              // fixes the order of the children, so a new property must go in at its proper place.
              props.clear();
              if (p.style) props += "<w:pStyle w:val=\"" + std::string(*p.style) + "\"/>";
              if (p.numbered) {
                // Maps the document's list index to the numbering id in the package. An index past
                // the table gives 0, which in WordprocessingML means no numbering.
                const std::uint32_t id = p.numbering < context.num_ids.size() ? context.num_ids[p.numbering] : 0;
                props += "<w:numPr><w:ilvl w:val=\"" + std::to_string(p.level) + "\"/><w:numId w:val=\"" +
                         std::to_string(id) + "\"/></w:numPr>";
              }
              if (p.rule) props += "<w:pBdr><w:bottom w:val=\"single\" w:sz=\"6\" w:space=\"1\" w:color=\"auto\"/></w:pBdr>";
              if (p.indent) props += "<w:ind w:left=\"" + std::to_string(*p.indent) + "\"/>";
              if (p.alignment) props += "<w:jc w:val=\"" + std::string(*p.alignment) + "\"/>";
              // A self-closed change inside the paragraph's own w:rPr marks the paragraph mark as
              // inserted or deleted, apart from the runs.
              if (p.mark_kind != UNCHANGED) props += "<w:rPr><" + context.revision(p.mark_kind, p.mark_id) + "/></w:rPr>";
              if (!props.empty()) out += "<w:pPr>" + props + "</w:pPr>";
              // The reference mark and the space after it go into the first paragraph just once.
              // If the note's items hold no ParagraphStart, no mark is written.
              if (first_note_paragraph) {
                first_note_paragraph = false;
                const bool marked = note->first != UNCHANGED;
                if (marked) out += "<" + context.revision(note->first, note->second) + ">";
                // Text within w:del must use w:delText instead of w:t, so the space after the mark
                // follows the note's kind.
                const char* t = note->first == DELETED ? "delText" : "t";
                out += "<w:r><w:rPr><w:rStyle w:val=\"FootnoteReference\"/></w:rPr><w:footnoteRef/></w:r><w:r><w:";
                out += t;
                out += " xml:space=\"preserve\"> </w:";
                out += t;
                out += "></w:r>";
                // This change is closed on the spot and is not recorded in open_kind, so a
                // following run of the same change opens an element of its own.
                if (marked) out += note->first == INSERTED ? "</w:ins>" : "</w:del>";
              }
            },
            [&](const ParagraphEnd&) { out += "</w:p>"; },
            [&](const Run& run) {
              // A run joins the open element when both kind and id match. Inserted runs with ids
              // 4, 4 and 5 give two w:ins elements, the first holding two runs; an unchanged run
              // just closes what is open.
              if (open_kind == UNCHANGED || open_kind != run.change_kind || open_id != run.change_id) {
                close();
                if (run.change_kind != UNCHANGED) {
                  out += "<" + context.revision(run.change_kind, run.change_id) + ">";
                  open_kind = run.change_kind;
                  open_id = run.change_id;
                }
              }
              std::string drawing;
              if (run.content.kind == RunContent::Kind::Picture) {
                // An index outside the document's pictures skips this run alone, since the return
                // leaves the lambda and not the loop.
                if (run.content.number >= document.pictures.size()) return;
                const Picture& picture = document.pictures[run.content.number];
                const auto name = media_name(picture, run.content.number, target);
                // The relationship belongs to target.part, so the finished XML must be stored in
                // that part for the id to resolve. media_name returns a name on every path, hence
                // the unchecked dereference.
                const std::string rel =
                    target.package.part_rels_mut(target.part).add(std::string(R) + "/image", opc::relative_rel_target(target.part, *name));
                drawing_xml(picture, rel, context.next_drawing_id++, drawing);
              }
              out += "<w:r>";
              props.clear();
              run_properties(document, run, props);
              if (!props.empty()) out += "<w:rPr>" + props + "</w:rPr>";
              switch (run.content.kind) {
                case RunContent::Kind::Text: {
                  // Deleted text needs w:delText. The xml:space attribute written below keeps
                  // leading and trailing spaces, which matter because a sentence may be split over
                  // many runs.
                  const char* t = run.change_kind == DELETED ? "w:delText" : "w:t";
                  out += "<";
                  out += t;
                  out += " xml:space=\"preserve\">";
                  out += escape(run.content.text);
                  out += "</";
                  out += t;
                  out += ">";
                  break;
                }
                case RunContent::Kind::Break: out += "<w:br/>"; break;
                case RunContent::Kind::Tab: out += "<w:tab/>"; break;
                case RunContent::Kind::NoteReference:
                  // The document's note numbers are shifted by note_id_base, so the footnotes must
                  // be stored under the same shifted ids. With a base of 2, note 1 is written as
                  // 3.
                  out += "<w:footnoteReference w:id=\"" + std::to_string(run.content.number + context.note_id_base) + "\"/>";
                  break;
                case RunContent::Kind::Picture: out += drawing; break;
              }
              out += "</w:r>";
            },
            [&](const Anchor& a) {
              // An anchor is a place where a comment might begin. Its slot holds a comment number
              // if one was attached; an empty or absent slot writes nothing.
              if (a.index < document.anchors.size() && document.anchors[a.index])
                out += "<w:commentRangeStart w:id=\"" + std::to_string(*document.anchors[a.index]) + "\"/>";
            },
            [&](const CommentEnd& c) { out += "<w:commentRangeEnd w:id=\"" + std::to_string(c.number) + "\"/>"; },
            [&](const CommentReference& c) {
              // The reference run sits outside tracked changes, because the loop has already
              // closed the open one for this item.
              out += "<w:r><w:rPr><w:rStyle w:val=\"CommentReference\"/></w:rPr><w:commentReference w:id=\"" +
                     std::to_string(c.number) + "\"/></w:r>";
            },
            [&](const LinkStart& l) {
              // An internal target is a bookmark name in the same document and needs no
              // relationship; other targets are stored as a relationship and referred to by id.
              if (l.internal) {
                out += "<w:hyperlink w:anchor=\"" + escape(l.target) + "\" w:history=\"1\">";
              } else {
                // The new relationship is the last; marking it there keeps many links linear.
                opc::PartRels& rels = target.package.part_rels_mut(target.part);
                const std::string id = rels.add(std::string(R) + "/hyperlink", l.target);
                rels.rels.back().target_mode = "External";
                out += "<w:hyperlink r:id=\"" + id + "\" w:history=\"1\">";
              }
            },
            [&](const LinkEnd&) { out += "</w:hyperlink>"; },
            [&](const TableStart& t) {
              // The column count comes from the alignments and stays in force for the cells until
              // the next TableStart. The lower bound of 1 prevents a division by zero for an empty
              // list, and the upper bound keeps the cast from wrapping.
              columns = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::min<std::size_t>(t.alignments.size(), UINT32_MAX)));
              out += "<w:tbl><w:tblPr><w:tblStyle w:val=\"TableGrid\"/><w:tblW w:w=\"5000\" w:type=\"pct\"/><w:tblLook "
                     "w:val=\"04A0\" w:firstRow=\"1\" w:lastRow=\"0\" w:firstColumn=\"1\" w:lastColumn=\"0\" "
                     "w:noHBand=\"0\" w:noVBand=\"1\"/></w:tblPr><w:tblGrid>";
              // The text width is shared out equally: 9000 over 3 columns gives 3000 for each.
              // CellStart repeats the same division, so change both together.
              const std::string col = "<w:gridCol w:w=\"" + std::to_string(context.text_width / columns) + "\"/>";
              for (std::uint32_t i = 0; i < columns; ++i) out += col;
              out += "</w:tblGrid>";
            },
            [&](const RowStart& r) {
              out += "<w:tr>";
              // w:trPr is written just when it has content, with the header flag before the change
              // as the schema orders them.
              if (r.header || r.change_kind != UNCHANGED) {
                out += "<w:trPr>";
                if (r.header) out += "<w:tblHeader/>";
                if (r.change_kind != UNCHANGED) out += "<" + context.revision(r.change_kind, r.change_id) + "/>";
                out += "</w:trPr>";
              }
            },
            [&](const CellStart&) {
              out += "<w:tc><w:tcPr><w:tcW w:w=\"" + std::to_string(context.text_width / columns) + "\" w:type=\"dxa\"/></w:tcPr>";
            },
            [&](const CellEnd&) { out += "</w:tc>"; },
            [&](const RowEnd&) { out += "</w:tr>"; },
            [&](const TableEnd&) { out += "</w:tbl>"; },
        },
        item);
  }
  // The list may end in a changed run with no item after it to trigger the close in the loop.
  close();
  return out;
}

// Serves element text and attribute values alike, since quotes become references and cannot end a
// double-quoted attribute.
std::string escape(std::string_view text) { return xmllinq::escape::escaped(text, MARKDOWN_XML); }

// Appends an inline picture. The a and pic prefixes are declared here, but w, wp and r are not, so
// the part's root element must declare them. The relationship id r is inserted unescaped.
void drawing_xml(const Picture& picture, std::string_view r, std::uint32_t id, std::string& out) {
  // The size is written twice, as the inline extent and as the shape's own extent, and both must
  // agree. The id also forms the picture's name, so id 3 gives "Picture 3".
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

namespace {

// With the auto rule, line spacing counts in 240ths of a line, so 240 is single spacing.
constexpr std::string_view SINGLE = "<w:spacing w:after=\"0\" w:line=\"240\" w:lineRule=\"auto\"/>";
constexpr std::string_view CODE_FONT = "<w:rFonts w:ascii=\"Consolas\" w:hAnsi=\"Consolas\" w:cs=\"Consolas\"/>";

// The arguments go in unescaped, so they must be valid XML already. The properties follow
// w:basedOn directly and have to keep the schema's order: next, priority and flags, then w:pPr,
// then w:rPr.
std::string paragraph_style(std::string_view id, std::string_view name, std::string_view properties) {
  return "<w:style w:type=\"paragraph\" w:styleId=\"" + std::string(id) + "\"><w:name w:val=\"" + std::string(name) +
         "\"/><w:basedOn w:val=\"Normal\"/>" + std::string(properties) + "</w:style>";
}

// The character counterpart of paragraph_style, with the same demands on its arguments but based
// on DefaultParagraphFont.
std::string character_style(std::string_view id, std::string_view name, std::string_view properties) {
  return "<w:style w:type=\"character\" w:styleId=\"" + std::string(id) + "\"><w:name w:val=\"" + std::string(name) +
         "\"/><w:basedOn w:val=\"DefaultParagraphFont\"/>" + std::string(properties) + "</w:style>";
}

// Requires n from 1 to 9, because n - 1 indexes SIZE unchecked. Sizes are in half-points and
// outline levels count from 0: heading 2 gets size 28, which is 14 points, and outline level 1.
std::string heading(int n) {
  static constexpr std::array<int, 9> SIZE{32, 28, 24, 22, 22, 22, 22, 22, 22};
  const std::string level = std::to_string(n), size = std::to_string(SIZE[n - 1]);
  const bool italic = n == 4 || n == 6 || n == 8;
  return "<w:style w:type=\"paragraph\" w:styleId=\"Heading" + level + "\"><w:name w:val=\"heading " + level +
         "\"/><w:basedOn w:val=\"Normal\"/><w:next w:val=\"Normal\"/><w:uiPriority w:val=\"9\"/><w:qFormat/><w:pPr>"
         "<w:keepNext/><w:keepLines/><w:spacing w:before=\"240\" w:after=\"80\"/><w:outlineLvl w:val=\"" +
         std::to_string(n - 1) + "\"/></w:pPr><w:rPr><w:b/><w:bCs/>" + (italic ? "<w:i/><w:iCs/>" : "") + "<w:sz w:val=\"" +
         size + "\"/><w:szCs w:val=\"" + size + "\"/></w:rPr></w:style>";
}

}  // namespace

// Returns the definition for a known style id, or none for another. Ids that story and
// run_properties write, such as VerbatimChar and TableGrid, must match the ones tested here, or
// the text would refer to a style with no definition.
std::optional<std::string> style_definition(std::string_view id) {
  // Copied to std::string because a string_view cannot be joined to a literal with + in the
  // expressions below.
  const std::string single(SINGLE), code(CODE_FONT);
  // This style and the next three carry w:default="1", making each the default of its type. The
  // other styles build on them through w:basedOn, so a package that takes one of those needs its
  // base too.
  if (id == "Normal")
    return "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/><w:qFormat/></w:style>";
  if (id == "DefaultParagraphFont")
    return "<w:style w:type=\"character\" w:default=\"1\" w:styleId=\"DefaultParagraphFont\"><w:name w:val=\"Default "
           "Paragraph Font\"/><w:uiPriority w:val=\"1\"/><w:semiHidden/><w:unhideWhenUsed/></w:style>";
  if (id == "TableNormal")
    return "<w:style w:type=\"table\" w:default=\"1\" w:styleId=\"TableNormal\"><w:name w:val=\"Normal Table\"/>"
           "<w:uiPriority w:val=\"99\"/><w:semiHidden/><w:unhideWhenUsed/><w:tblPr><w:tblInd w:w=\"0\" w:type=\"dxa\"/>"
           "<w:tblCellMar><w:top w:w=\"0\" w:type=\"dxa\"/><w:left w:w=\"108\" w:type=\"dxa\"/><w:bottom w:w=\"0\" "
           "w:type=\"dxa\"/><w:right w:w=\"108\" w:type=\"dxa\"/></w:tblCellMar></w:tblPr></w:style>";
  if (id == "NoList")
    return "<w:style w:type=\"numbering\" w:default=\"1\" w:styleId=\"NoList\"><w:name w:val=\"No List\"/><w:uiPriority "
           "w:val=\"99\"/><w:semiHidden/><w:unhideWhenUsed/></w:style>";
  if (id == "Title")
    return paragraph_style(id, "Title",
                           "<w:next w:val=\"Normal\"/><w:uiPriority w:val=\"10\"/><w:qFormat/><w:pPr><w:spacing w:after=\"80\" "
                           "w:line=\"240\" w:lineRule=\"auto\"/><w:contextualSpacing/></w:pPr><w:rPr><w:spacing "
                           "w:val=\"-10\"/><w:kern w:val=\"28\"/><w:sz w:val=\"56\"/><w:szCs w:val=\"56\"/></w:rPr>");
  if (id == "Quote")
    return paragraph_style(id, "Quote",
                           "<w:next w:val=\"Normal\"/><w:uiPriority w:val=\"29\"/><w:qFormat/><w:pPr><w:spacing "
                           "w:before=\"200\" w:after=\"160\"/><w:ind w:left=\"864\" w:right=\"864\"/></w:pPr><w:rPr><w:i/>"
                           "<w:iCs/></w:rPr>");
  // The length test comes first so that id[7] exists, and the digit test keeps heading within its
  // range. "Heading0" and "Heading10" both fall through to none.
  if (id.size() == 8 && id.starts_with("Heading") && id[7] >= '1' && id[7] <= '9') return heading(id[7] - '0');
  if (id == "SourceCode")
    return paragraph_style(id, "Source Code",
                           "<w:pPr>" + single + "</w:pPr><w:rPr>" + code + "<w:sz w:val=\"20\"/><w:szCs w:val=\"20\"/></w:rPr>");
  if (id == "ListParagraph")
    return paragraph_style(id, "List Paragraph",
                           "<w:uiPriority w:val=\"34\"/><w:qFormat/><w:pPr><w:ind w:left=\"720\"/><w:contextualSpacing/></w:pPr>");
  if (id == "FootnoteText")
    return paragraph_style(id, "footnote text",
                           "<w:uiPriority w:val=\"99\"/><w:unhideWhenUsed/><w:pPr>" + single +
                               "</w:pPr><w:rPr><w:sz w:val=\"20\"/><w:szCs w:val=\"20\"/></w:rPr>");
  if (id == "CommentText")
    return paragraph_style(id, "annotation text",
                           "<w:uiPriority w:val=\"99\"/><w:unhideWhenUsed/><w:rPr><w:sz w:val=\"20\"/><w:szCs "
                           "w:val=\"20\"/></w:rPr>");
  if (id == "Hyperlink")
    return character_style(id, "Hyperlink",
                           "<w:uiPriority w:val=\"99\"/><w:unhideWhenUsed/><w:rPr><w:color w:val=\"0563C1\"/><w:u "
                           "w:val=\"single\"/></w:rPr>");
  if (id == "VerbatimChar") return character_style(id, "Verbatim Char", "<w:rPr>" + code + "</w:rPr>");
  if (id == "CommentReference")
    return character_style(id, "annotation reference",
                           "<w:uiPriority w:val=\"99\"/><w:unhideWhenUsed/><w:rPr><w:sz w:val=\"16\"/><w:szCs "
                           "w:val=\"16\"/></w:rPr>");
  if (id == "FootnoteReference")
    return character_style(id, "footnote reference",
                           "<w:uiPriority w:val=\"99\"/><w:unhideWhenUsed/><w:rPr><w:vertAlign "
                           "w:val=\"superscript\"/></w:rPr>");
  if (id == "TableGrid") {
    std::string borders;
    // The schema fixes this order of sides, so the list must not be rearranged.
    for (std::string_view side : {"top", "left", "bottom", "right", "insideH", "insideV"})
      borders += "<w:" + std::string(side) + " w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/>";
    return "<w:style w:type=\"table\" w:styleId=\"TableGrid\"><w:name w:val=\"Table Grid\"/><w:basedOn "
           "w:val=\"TableNormal\"/><w:uiPriority w:val=\"39\"/><w:pPr>" +
           single + "</w:pPr><w:tblPr><w:tblBorders>" + borders + "</w:tblBorders></w:tblPr></w:style>";
  }
  return std::nullopt;
}

// Defines a list template with nine levels, numbered 0 to 8, the full set that WordprocessingML
// allows.
std::string abstract_num(std::uint32_t id, Kind kind) {
  static constexpr std::array<std::string_view, 3> BULLETS{"\u2022", "\u25E6", "\u25AA"};
  std::string out = "<w:abstractNum w:abstractNumId=\"" + std::to_string(id) + "\"><w:multiLevelType w:val=\"hybridMultilevel\"/>";
  for (std::uint32_t l = 0; l < 9; ++l) {
    // A kind that is neither Bullet nor Decimal is written as lower-case letters.
    const std::string_view format = kind == Kind::Bullet ? "bullet" : kind == Kind::Decimal ? "decimal" : "lowerLetter";
    // Bullets repeat every three levels, so level 3 looks like level 0. For counted lists the
    // placeholder is one-based: level 1 gives "%2.", which shows that level's own number without
    // its parent's.
    const std::string text = kind == Kind::Bullet ? std::string(BULLETS[l % 3]) : "%" + std::to_string(l + 1) + ".";
    // The indent grows by 720 a level, so level 2 starts at 2160, with the marker hanging 360 to
    // the left of the text.
    out += "<w:lvl w:ilvl=\"" + std::to_string(l) + "\"><w:start w:val=\"1\"/><w:numFmt w:val=\"" + std::string(format) +
           "\"/><w:lvlText w:val=\"" + text + "\"/><w:lvlJc w:val=\"left\"/><w:pPr><w:ind w:left=\"" +
           std::to_string(720 * (l + 1)) + "\" w:hanging=\"360\"/></w:pPr></w:lvl>";
  }
  return out + "</w:abstractNum>";
}

// Creates a list instance over an abstract definition. The optional pair is a level and its first
// number: (0, 5) makes the top level start at 5. Without it the levels keep the start given by the
// abstract definition.
std::string num(std::uint32_t id, std::uint32_t abstract_id,
                std::optional<std::pair<std::uint32_t, std::uint32_t>> override_start) {
  std::string out = "<w:num w:numId=\"" + std::to_string(id) + "\"><w:abstractNumId w:val=\"" + std::to_string(abstract_id) + "\"/>";
  if (override_start)
    out += "<w:lvlOverride w:ilvl=\"" + std::to_string(override_start->first) + "\"><w:startOverride w:val=\"" +
           std::to_string(override_start->second) + "\"/></w:lvlOverride>";
  return out + "</w:num>";
}

}  // namespace markdown::xml
