"""Headers and footers another program writes again: a part for a page kind
no section shows (also over a part of one empty paragraph), a part of one
empty paragraph against none, and a field written in another form list no
change, while the same parts where a page shows them, and a real change of
the field, stay marked; a part the modified document no longer has for a
slot a page shows is deleted; a header of a type Word does not know comes
back on rejecting; a compared footer's table takes no properties neither
document states. Every row checks both readings, in the body and in each
section's headers and footers."""
import io
import json
import re
import zipfile

import docx
import pytest
from lxml import etree

from quorvel_redlines import _native

W = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"
R = "{http://schemas.openxmlformats.org/officeDocument/2006/relationships}"
REL = "{http://schemas.openxmlformats.org/package/2006/relationships}"


def paragraph_texts(root):
    return ["".join(t.text or "" for t in p.iter(W + "t")) for p in root.iter(W + "p")]


def sections(document):
    body = document.find(W + "body")
    return [s for s in body.iter(W + "sectPr") if s.getparent().tag in (W + "pPr", W + "body")]


def stories(data):
    """The body's paragraphs, and each section's header and footer
    paragraphs by kind, type and section, as the references name them."""
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        document = etree.fromstring(z.read("word/document.xml"))
        rels = etree.fromstring(z.read("word/_rels/document.xml.rels"))
        targets = {r.get("Id"): "word/" + r.get("Target") for r in rels.iter(REL + "Relationship")}
        out = {"body": paragraph_texts(document.find(W + "body"))}
        for n, sect in enumerate(sections(document)):
            for ref in sect:
                if ref.tag in (W + "headerReference", W + "footerReference"):
                    part = etree.fromstring(z.read(targets[ref.get(R + "id")]))
                    out[f"{etree.QName(ref).localname}:{ref.get(W + 'type', 'default')}:{n}"] = paragraph_texts(part)
    return out


def shows(data, story):
    """Whether a page of the document shows the story's slot: a first page
    only with w:titlePg in its section, an even page only with
    w:evenAndOddHeaders, one of a type Word does not know on none."""
    _, kind, n = story.split(":")
    if kind not in ("default", "first", "even"):
        return False
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        if kind == "first":
            sect = sections(etree.fromstring(z.read("word/document.xml")))[int(n)]
            return sect.find(W + "titlePg") is not None
        if kind == "even":
            return etree.fromstring(z.read("word/settings.xml")).find(W + "evenAndOddHeaders") is not None
    return True


def shown_anywhere(data, story):
    """Whether some page of the document shows the story's kind of slot: a
    first page only in a section with w:titlePg (any section, as a later
    one shows the parts it inherits), an even page only with
    w:evenAndOddHeaders."""
    _, kind, _ = story.split(":")
    if kind == "first":
        with zipfile.ZipFile(io.BytesIO(data)) as z:
            return any(s.find(W + "titlePg") is not None
                       for s in sections(etree.fromstring(z.read("word/document.xml"))))
    return shows(data, story)


def inherited(found, story):
    """What a section with no part of the story's slot shows: the nearest
    earlier section's part of that slot, or nothing."""
    kind, slot, n = story.split(":")
    for k in range(int(n) - 1, -1, -1):
        if f"{kind}:{slot}:{k}" in found:
            return found[f"{kind}:{slot}:{k}"]
    return [""]


def listed(original, modified):
    """The change list of the redline, after checking both readings: every
    story a document has reads in the redline accepted (rejected) as in the
    modified document (the original), and one it lacks as what that page
    shows there (where it shows the slot at all). Rejecting, a story no page
    of either document shows, which the original holds as one empty
    paragraph (as no part), reads as the modified document's, as a story
    the original lacks does."""
    redline = _native.compare_documents(original, modified)
    revised = stories(modified)
    for reading, document in ((_native.accept_revisions(redline), modified),
                              (_native.reject_revisions(redline), original)):
        expected = stories(document)
        for story, texts in stories(reading).items():
            if (document is original and expected.get(story) == [""] and story in revised
                    and not shown_anywhere(original, story) and not shown_anywhere(modified, story)):
                assert texts == revised[story], story
            elif story in expected:
                assert texts == expected[story], story
            elif shows(document, story):
                assert [t for t in texts if t] == [t for t in inherited(expected, story) if t], story
        assert expected.keys() <= stories(reading).keys()
    return json.loads(_native.list_changes_json(redline))


def built(first=None, even=None, title_page=False, even_pages=False, footer=None, default="Head"):
    """A document of one section with a default header of the text default
    (none for None), and a first or even page header of the given text;
    title_page and even_pages show those pages. footer, when given, is the
    default footer's text."""
    d = docx.Document()
    d.add_paragraph("Body text.")
    s = d.sections[0]
    if default is not None:
        s.header.paragraphs[0].text = default
    if first is not None:
        s.first_page_header.paragraphs[0].text = first
    if even is not None:
        s.even_page_header.paragraphs[0].text = even
    if footer is not None:
        s.footer.paragraphs[0].text = footer
    s.different_first_page_header_footer = title_page
    d.settings.odd_and_even_pages_header_footer = even_pages
    out = io.BytesIO()
    d.save(out)
    return out.getvalue()


def in_footer(change, data, parts=r"word/footer\d*\.xml"):
    """data with the XML of every part whose name matches parts (the footer
    parts) passed through change."""
    out = io.BytesIO()
    with zipfile.ZipFile(io.BytesIO(data)) as z, zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as w:
        for info in z.infolist():
            body = z.read(info)
            if re.fullmatch(parts, info.filename):
                text = change(body.decode("utf-8"))
                assert text != body.decode("utf-8")
                body = text.encode("utf-8")
            w.writestr(info, body)
    return out.getvalue()


def page_field(form, instruction="PAGE", result="2"):
    """Turns the footer's "#" into a field of the instruction, a simple field
    or field codes, with the result shown."""
    def change(xml):
        if form == "simple":
            field = (f'<w:fldSimple w:instr=" {instruction}   \\* MERGEFORMAT "><w:r><w:t>{result}</w:t></w:r>'
                     "</w:fldSimple>")
        else:
            field = ('<w:r><w:fldChar w:fldCharType="begin"/></w:r>'
                     f'<w:r><w:instrText xml:space="preserve"> {instruction} </w:instrText></w:r>'
                     '<w:r><w:fldChar w:fldCharType="separate"/></w:r>'
                     f'<w:r><w:t>{result}</w:t></w:r><w:r><w:fldChar w:fldCharType="end"/></w:r>')
        return xml.replace("<w:r><w:t>#</w:t></w:r>", field, 1)
    return change


def first_page_inherited(first, title_page):
    """Two sections, the first with a default header "Head" and a first page
    header of the text first, no first page of its own; the second holds no
    part of its own and shows a first page of its own when title_page."""
    d = docx.Document()
    d.add_paragraph("Section one.")
    d.add_section()
    d.add_paragraph("Section two.")
    one, two = d.sections
    one.header.paragraphs[0].text = "Head"
    one.first_page_header.paragraphs[0].text = first
    two.different_first_page_header_footer = title_page
    out = io.BytesIO()
    d.save(out)
    return out.getvalue()


def two_sections(first, second):
    """Two sections whose default headers hold first and second (None:
    none of its own, the second then showing the first's)."""
    d = docx.Document()
    d.add_paragraph("Section one.")
    d.add_section()
    d.add_paragraph("Section two.")
    for section, text in zip(d.sections, (first, second)):
        if text is not None:
            section.header.is_linked_to_previous = False
            section.header.paragraphs[0].text = text
    out = io.BytesIO()
    d.save(out)
    return out.getvalue()


def one_section(header=None):
    """two_sections' text in one section, whose default header holds header
    (None: no header)."""
    d = docx.Document()
    d.add_paragraph("Section one.")
    d.add_paragraph("Section two.")
    if header is not None:
        d.sections[0].header.paragraphs[0].text = header
    out = io.BytesIO()
    d.save(out)
    return out.getvalue()


def odd_header(text, default="Head"):
    """A document whose section names, beside its default header, a header
    of the type "odd" (one Word does not know) holding text."""
    return in_footer(lambda xml: xml.replace('w:headerReference w:type="even"', 'w:headerReference w:type="odd"'),
                     built(even=text, default=default), parts="word/document.xml")


NUMBERED = built(footer="#")
CENTRED_EMPTY_FOOTER = in_footer(lambda xml: xml.replace('<w:pStyle w:val="Footer"/>',
                                                         '<w:pStyle w:val="Footer"/><w:jc w:val="center"/>'),
                                 built(footer=""))


def bordered_footers(data):
    """data with its Footer style drawing a line above each paragraph."""
    return in_footer(lambda xml: re.sub(r'(<w:style [^>]*w:styleId="Footer".*?<w:pPr>)',
                                        r'\1<w:pBdr><w:top w:val="single" w:sz="4" w:space="1" w:color="auto"/>'
                                        "</w:pBdr>", xml, count=1, flags=re.S),
                     data, parts="word/styles.xml")


def footers_stating(properties):
    """A maker of data with its Footer style stating the given paragraph
    properties first."""
    return lambda data: in_footer(lambda xml: re.sub(r'(<w:style [^>]*w:styleId="Footer".*?<w:pPr>)',
                                                     lambda m: m.group(1) + properties, xml, count=1, flags=re.S),
                                  data, parts="word/styles.xml")


# Every property written out at what draws nothing, as a Google Docs export
# states them: borders of no line, clear shading of the automatic fill.
undrawn_footers = footers_stating('<w:pBdr><w:top w:val="nil"/><w:left w:val="nil"/><w:bottom w:val="none"/>'
                                  '<w:right w:val="nil"/><w:between w:val="nil"/></w:pBdr>'
                                  '<w:shd w:val="clear" w:fill="auto"/>')
shaded_footers = footers_stating('<w:shd w:val="clear" w:fill="D9D9D9"/>')


# (name, original, modified, whether a change is listed)
HEADER_CASES = [
    # A first page header in a section that shows no first page of its own
    # (no w:titlePg on either side), for a slot no section fills: no page
    # shows it; accepting gives the modified document's part.
    ("a first page header where no page is a first page", built(), built(first="Head"), False),
    ("a first page header where the first page shows it", built(title_page=True),
     built(first="Head", title_page=True), True),
    # Even pages show their own headers only with w:evenAndOddHeaders.
    ("an even page header where no page is an even page", built(), built(even="Head"), False),
    ("an even page header where even pages show it", built(even_pages=True), built(even="Head", even_pages=True),
     True),
    # Both sides hold a first page header no page shows. Where the
    # original's holds no text (a part of one empty paragraph, as another
    # program writes the default header's copy over the stub), it is as no
    # part: the modified part is carried unmarked. Where it holds text,
    # rejecting must give that text back, so it stays marked; so it does
    # where a page shows it, in its own section or in one that shows it.
    ("a hidden first page header of no text against a copy of the default", built(first=""), built(first="Head"),
     False),
    ("a hidden even page header of no text against one of text", built(even=""), built(even="Head"), False),
    ("a hidden first page header whose text changed", built(first="First"), built(first="Head"), True),
    ("an empty first page header against one of text where the first page shows it",
     built(first="", title_page=True), built(first="Head", title_page=True), True),
    ("an empty hidden first page header against one of text the modified shows", built(first=""),
     built(first="Head", title_page=True), True),
    ("an empty first page header the original shows against a hidden one of text", built(first="", title_page=True),
     built(first="Head"), True),
    ("an empty first page header against one of text shown by a later section", first_page_inherited("", True),
     first_page_inherited("First", True), True),
    ("an empty first page header against one of text no section shows", first_page_inherited("", False),
     first_page_inherited("First", False), False),
    # No page shows a header of a type Word does not know; rejecting still
    # gives the original's back, and accepting leaves one the modified
    # document adds unmarked.
    ("a header of an unknown type the modified document drops", odd_header("Odd"), built(), False),
    ("a header of an unknown type the modified document adds", built(), odd_header("Odd"), False),
    ("a header of an unknown type whose text changed", odd_header("Odd"), odd_header("Other"), True),
    # A part the modified document no longer has for a slot a page shows:
    # that page shows nothing there now, so the part's text is deleted.
    ("a first page header dropped where the first page shows it", built(first="First", title_page=True),
     built(title_page=True), True),
    ("a first page header dropped where no page is a first page", built(first="First"), built(), False),
    ("an even page header dropped where even pages show it", built(even="Even", even_pages=True),
     built(even_pages=True), True),
    ("a default header dropped beside a first page header", built(first="First", title_page=True),
     built(first="First", title_page=True, default=None), True),
    ("the first section's header dropped, the second's kept", two_sections("One", "Two"), two_sections(None, "Two"),
     True),
    ("the second section's header dropped, the first's shown there", two_sections("One", "Two"),
     two_sections("One", None), True),
    # A section break inserted before a section with no header of its own,
    # which shows the new section's header: rejecting drops the break, and
    # the header with it, where the original shows none or its own.
    ("a section break and a header inserted where the original has none", one_section(),
     two_sections("Cover", None), True),
    ("a section break and a header inserted where the original has one", one_section("Head"),
     two_sections("Cover", None), True),
    ("a section break inserted, the header unchanged", one_section("Head"), two_sections("Head", None), True),
    # A part of one empty paragraph shows what no part shows: nothing.
    ("an empty default footer where the original has none", built(), built(footer=""), False),
    ("a default footer of text where the original has none", built(), built(footer="Foot"), True),
    ("an empty footer whose style draws a line where the original has none", bordered_footers(built()),
     bordered_footers(built(footer="")), True),
    ("an empty footer whose style states borders of no line where the original has none",
     undrawn_footers(built()), undrawn_footers(built(footer="")), False),
    ("an empty footer whose style states borders of no line dropped", undrawn_footers(built(footer="")),
     undrawn_footers(built()), False),
    ("an empty footer whose style shades it where the original has none", shaded_footers(built()),
     shaded_footers(built(footer="")), True),
    ("an empty default footer dropped", CENTRED_EMPTY_FOOTER, built(), False),
    ("a default footer of text dropped", built(footer="Foot"), built(), True),
    ("an empty default header dropped beside a first page header", built(first="First", title_page=True, default=""),
     built(first="First", title_page=True, default=None), False),
    # Fields of headers and footers read as the body's do.
    ("a page number written as a simple field and as field codes", in_footer(page_field("simple"), NUMBERED),
     in_footer(page_field("codes"), NUMBERED), False),
    ("a page number turned into a page count", in_footer(page_field("simple"), NUMBERED),
     in_footer(page_field("codes", "NUMPAGES"), NUMBERED), True),
]


@pytest.mark.parametrize("name,original,modified,marked", HEADER_CASES, ids=[c[0] for c in HEADER_CASES])
def test_a_header_or_footer_is_marked_where_a_page_shows_it_otherwise(name, original, modified, marked):
    assert bool(listed(original, modified)) == marked


def one_pixel_png():
    """A PNG of one red pixel."""
    import struct
    import zlib

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(b"\x00\xff\x00\x00")) + chunk(b"IEND", b""))


def test_a_picture_of_a_part_carried_unmarked_keeps_its_relationship():
    """The modified part carried over an empty one no page shows brings the
    picture it shows: accepting gives a part whose picture its own
    relationships lead to."""
    d = docx.Document()
    d.add_paragraph("Body text.")
    d.sections[0].header.paragraphs[0].text = "Head"
    d.sections[0].first_page_header.paragraphs[0].add_run().add_picture(io.BytesIO(one_pixel_png()))
    out = io.BytesIO()
    d.save(out)
    redline = _native.compare_documents(built(first=""), out.getvalue())
    assert not json.loads(_native.list_changes_json(redline))
    with zipfile.ZipFile(io.BytesIO(_native.accept_revisions(redline))) as z:
        document = etree.fromstring(z.read("word/document.xml"))
        rels = etree.fromstring(z.read("word/_rels/document.xml.rels"))
        targets = {r.get("Id"): r.get("Target") for r in rels.iter(REL + "Relationship")}
        first = next(r for r in sections(document)[0] if r.get(W + "type") == "first")
        part = "word/" + targets[first.get(R + "id")]
        blip = etree.fromstring(z.read(part)).find(".//{http://schemas.openxmlformats.org/drawingml/2006/main}blip")
        part_rels = etree.fromstring(z.read(part.replace("word/", "word/_rels/") + ".rels"))
        image = next(r.get("Target") for r in part_rels.iter(REL + "Relationship") if r.get("Id") == blip.get(R + "embed"))
        assert z.read("word/" + image) == one_pixel_png()


def footer_table(right="Right", default_table_style=True, body="Body text.", style=None):
    """A document of the body text whose footer holds a bordered table of
    two cells, Left and right; default_table_style False takes the default
    mark off the styles part's table style. A table of the named style
    states neither borders nor a look (w:tblLook)."""
    from docx.shared import Inches
    d = docx.Document()
    d.add_paragraph(body)
    table = d.sections[0].footer.add_table(1, 2, Inches(6))
    table.cell(0, 0).text = "Left"
    table.cell(0, 1).text = right
    if style:
        table.style = d.styles[style]
    out = io.BytesIO()
    d.save(out)
    if style:
        return in_footer(lambda xml: re.sub(r"<w:tblLook [^>]*/>", "", xml), out.getvalue())
    data = in_footer(lambda xml: xml.replace("<w:tblLook", '<w:tblBorders><w:top w:val="single" w:sz="4" '
                                            'w:space="0" w:color="auto"/></w:tblBorders><w:tblLook', 1), out.getvalue())
    if not default_table_style:
        data = in_footer(lambda xml: re.sub(r'(<w:style w:type="table") w:default="1"', r"\1", xml, count=1), data,
                         parts="word/styles.xml")
    return data


def table_properties(data):
    """The children of each footer table's w:tblPr, by local name."""
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        return {name: [[etree.QName(c).localname for c in tblpr if etree.QName(c).localname != "tblPrChange"]
                       for tblpr in etree.fromstring(z.read(name)).iter(W + "tblPr")]
                for name in z.namelist() if re.fullmatch(r"word/footer\d*\.xml", name)}


def same_part_written_again(data):
    """data with its footer tables' first word written to keep its spaces:
    the same part, other bytes."""
    return in_footer(lambda xml: xml.replace("<w:t>Left</w:t>", '<w:t xml:space="preserve">Left</w:t>'), data)


# (name, original, modified, whether a footer change is listed, whether
# both readings state the tables' properties as the documents do). Where
# the footer is written again, a word of the body changes too, so that the
# footers are compared part by part.
FOOTER_TABLE_CASES = [
    ("a footer table written again", footer_table(), same_part_written_again(footer_table(body="Body words.")),
     False, True),
    ("a word of a footer table changed", footer_table(), footer_table(right="Other"), True, True),
    # A table stating no look under a style that formats its first row and
    # column of its own shows none of them, and is given no look.
    ("a footer table of no look under a style of row formats written again", footer_table(style="Light Grid Accent 1"),
     same_part_written_again(footer_table(style="Light Grid Accent 1", body="Body words.")), False, True),
    ("a word of a footer table of no look changed", footer_table(style="Light Grid Accent 1"),
     footer_table(style="Light Grid Accent 1", right="Other"), True, True),
    # Without a default table style the table is given the margins the
    # body's tables get.
    ("a footer table written again without a default table style", footer_table(default_table_style=False),
     same_part_written_again(footer_table(default_table_style=False, body="Body words.")), False, False),
]


@pytest.mark.parametrize("name,original,modified,marked,as_stated", FOOTER_TABLE_CASES,
                         ids=[c[0] for c in FOOTER_TABLE_CASES])
def test_a_footer_table_keeps_its_properties_in_both_readings(name, original, modified, marked, as_stated):
    """A compared footer gives its tables no properties that neither
    document states where the document has a default table style (the
    table takes that style's cell margins in both readings), nor a look
    that shows formats the document does not show."""
    assert any(c["id"].startswith("footer") for c in listed(original, modified)) == marked
    redline = _native.compare_documents(original, modified)
    readings = (table_properties(_native.accept_revisions(redline)), table_properties(_native.reject_revisions(redline)))
    assert (readings == (table_properties(modified), table_properties(original))) == as_stated


def footer_fields(data):
    """The instructions of the fields the footer parts of data hold, simple
    ones and field codes alike (deleted codes left out), trimmed."""
    found = []
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        for name in sorted(z.namelist()):
            if re.fullmatch(r"word/footer\d*\.xml", name):
                xml = z.read(name).decode("utf-8")
                found += re.findall(r'w:instr="([^"]*)"', xml) + re.findall(r"<w:instrText\b[^>]*>([^<]*)<", xml)
    return [f.strip() for f in found]


# A footer holding only a page number has no text but shows one: a footer
# deleted or inserted whole takes its field with it, so that the reading
# that has no footer shows no number.
@pytest.mark.parametrize("form", ["simple", "codes"])
@pytest.mark.parametrize("backwards", [False, True], ids=["dropped", "added"])
def test_a_page_number_goes_with_its_footer(form, backwards):
    numbered, plain = in_footer(page_field(form), NUMBERED), built()
    original, modified = (plain, numbered) if backwards else (numbered, plain)
    redline = _native.compare_documents(original, modified)
    assert listed(original, modified)
    for reading, document in ((_native.accept_revisions(redline), modified),
                              (_native.reject_revisions(redline), original)):
        assert footer_fields(reading) == footer_fields(document)
