"""An original with no styles part, or no settings part, against a modified
document that names its default paragraph style on its closing paragraph:
the reference says what its absence says, so the closing mark is no change,
and the accepted and rejected redlines compared again with the documents
they should equal list nothing. A closing paragraph whose style really
changed stays marked. Then real pairs of the corpus whose styles one
document leaves undefined or lacks (a table style the modified does not
define, a styles or settings part the original lacks), compared the same
way."""
import io
import json
import pathlib
import re
import zipfile

import pytest

from quorvel_redlines import _native

WNS = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"


def package(body, styles=None, settings=None):
    """A document of the body's markup, with a styles part and a settings
    part of the given contents where they are given."""
    overrides = '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.' \
                'wordprocessingml.document.main+xml"/>'
    rels = ""
    if styles is not None:
        overrides += '<Override PartName="/word/styles.xml" ContentType="application/vnd.openxmlformats-' \
                     'officedocument.wordprocessingml.styles+xml"/>'
        rels += f'<Relationship Id="rId1" Type="{REL}styles" Target="styles.xml"/>'
    if settings is not None:
        overrides += '<Override PartName="/word/settings.xml" ContentType="application/vnd.openxmlformats-' \
                     'officedocument.wordprocessingml.settings+xml"/>'
        rels += f'<Relationship Id="rId2" Type="{REL}settings" Target="settings.xml"/>'
    files = {
        "[Content_Types].xml": '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/'
                               'package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.'
                               'openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType='
                               f'"application/xml"/>{overrides}</Types>',
        "_rels/.rels": '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/'
                       f'package/2006/relationships"><Relationship Id="rId1" Type="{REL}officeDocument" '
                       'Target="word/document.xml"/></Relationships>',
        "word/_rels/document.xml.rels": '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.'
                                        f'openxmlformats.org/package/2006/relationships">{rels}</Relationships>',
        "word/document.xml": f'<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="{WNS}"><w:body>{body}'
                             '</w:body></w:document>',
    }
    if styles is not None:
        files["word/styles.xml"] = f'<?xml version="1.0" encoding="UTF-8"?><w:styles xmlns:w="{WNS}">{styles}</w:styles>'
    if settings is not None:
        files["word/settings.xml"] = f'<?xml version="1.0" encoding="UTF-8"?><w:settings xmlns:w="{WNS}">{settings}' \
                                     '</w:settings>'
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in files.items():
            z.writestr(name, data)
    return out.getvalue()


def listed(original, modified):
    return json.loads(_native.list_changes_json(_native.compare_documents(original, modified)))


NORMAL = '<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/></w:style>'
SERIF = ('<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/>'
         '<w:rPr><w:rFonts w:ascii="Liberation Serif" w:hAnsi="Liberation Serif"/></w:rPr></w:style>')
QUOTE = '<w:style w:type="paragraph" w:styleId="Quote"><w:name w:val="Quote"/><w:rPr><w:b/></w:rPr></w:style>'
HYPHENATES = '<w:autoHyphenation w:val="true"/>'


def paragraph(text="", style=None):
    props = f'<w:pPr><w:pStyle w:val="{style}"/></w:pPr>' if style else ""
    run = f"<w:r><w:t>{text}</w:t></w:r>" if text else ""
    return f"<w:p>{props}{run}</w:p>"


# name -> (the original, the modified, the changes the redline lists: an
# inserted paragraph lists its mark and its text).
ROWS = {
    # The modified names its default style on the closing paragraph; the
    # original, of no styles part, names none.
    "an empty closing paragraph naming the default": (package(paragraph()), package(paragraph(style="Normal"), NORMAL),
                                                      0),
    "a closing paragraph of text naming the default": (
        package(paragraph("Hello")), package(paragraph("Hello", "Normal"), NORMAL), 0),
    "a default of its own fonts": (package(paragraph("Hello")), package(paragraph("Hello", "Normal"), SERIF), 0),
    "words inserted before it": (package(paragraph("Hello")),
                                 package(paragraph("Before") + paragraph("Hello", "Normal"), NORMAL), 2),
    # The original has styles but no settings part; the modified's settings
    # hyphenate.
    "no settings part": (package(paragraph("Hello"), NORMAL),
                         package(paragraph("Hello", "Normal"), NORMAL, HYPHENATES), 0),
    # The closing paragraph takes a style that gives bold: a real change.
    "another style named": (package(paragraph("Hello")), package(paragraph("Hello", "Quote"), NORMAL + QUOTE), 1),
    "another style named, no settings part": (package(paragraph("Hello"), NORMAL + QUOTE),
                                              package(paragraph("Hello", "Quote"), NORMAL + QUOTE, HYPHENATES), 1),
}


@pytest.mark.parametrize("name", list(ROWS))
def test_an_original_lacking_a_part_reads_the_default_style_as_none(name):
    original, modified, count = ROWS[name]
    redline = _native.compare_documents(original, modified)
    assert len(json.loads(_native.list_changes_json(redline))) == count
    assert listed(modified, _native.accept_revisions(redline)) == []
    assert listed(original, _native.reject_revisions(redline)) == []


REAL = pathlib.Path(__file__).resolve().parents[2] / ".." / "shared" / "corpus" / "real"

# Original, modified: a modified that defines no table style and an original
# whose default table style gives tables cell margins and a first-row
# format; an original with no styles part, or no settings part, whose one
# paragraph pairs with the modified's last.
REAL_PAIRS = [
    ("pandoc-golden-codeblock", "poi-bug66312"),
    ("pandoc-golden-document-properties-short-desc", "poi-Bug66988"),
    ("pandoc-golden-lists", "poi-bug66312"),
    ("pandoc-golden-block_quotes", "poi-bug66312"),
    ("pandoc-golden-lists_restarting", "poi-Bug66988"),
    ("pandoc-golden-tables-default-widths", "poi-bug66312"),
    ("pydocx-sty-having-no-styles-part", "pandoc-trim_last_inline"),
    ("pydocx-set-no-settings-part", "poi-unicode-path"),
]


@pytest.mark.skipif(not REAL.exists(), reason="needs the shared corpus of real documents")
@pytest.mark.parametrize("old,new", REAL_PAIRS)
def test_each_reading_of_documents_lacking_styles(old, new):
    original, modified = ((REAL / f"{name}.docx").read_bytes() for name in (old, new))
    redline = _native.compare_documents(original, modified)
    assert listed(modified, _native.accept_revisions(redline)) == []
    assert listed(original, _native.reject_revisions(redline)) == []


WT = "{%s}" % WNS


def tabled(styled=True, look=None, style=None, text="d"):
    """A python-docx document of a paragraph, a two by two table (its last
    cell holding text) and a closing paragraph. The table names style
    (python-docx's own styles) and states the look (a w:tblLook's
    attributes, none where None). Where not styled, the styles part goes,
    with its relationship, its content type and the body's references to
    styles."""
    import docx
    from lxml import etree
    d = docx.Document()
    d.add_paragraph("Before the table.")
    t = d.add_table(rows=2, cols=2, style=style)
    for cell, value in zip([c for r in t.rows for c in r.cells], ("a", "b", "c", text)):
        cell.text = value
    d.add_paragraph("After the table.")
    data = io.BytesIO()
    d.save(data)
    src = zipfile.ZipFile(io.BytesIO(data.getvalue()))
    parts = {n: src.read(n) for n in src.namelist()}
    main = etree.fromstring(parts["word/document.xml"])
    for tbl_pr in main.iter(WT + "tblPr"):
        for c in tbl_pr.findall(WT + "tblLook"):
            tbl_pr.remove(c)
        if look is not None:
            el = etree.SubElement(tbl_pr, WT + "tblLook")
            for k, v in look.items():
                el.set(WT + k, v)
    if not styled:
        del parts["word/styles.xml"]
        parts["word/_rels/document.xml.rels"] = re.sub(rb'<Relationship [^>]*Target="styles.xml"[^>]*/>', b"",
                                                       parts["word/_rels/document.xml.rels"])
        parts["[Content_Types].xml"] = re.sub(rb'<Override PartName="/word/styles.xml"[^>]*/>', b"",
                                              parts["[Content_Types].xml"])
        for el in list(main.iter(WT + "pStyle", WT + "rStyle", WT + "tblStyle")):
            el.getparent().remove(el)
    parts["word/document.xml"] = etree.tostring(main, xml_declaration=True, encoding="UTF-8", standalone=True)
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, content in parts.items():
            z.writestr(name, content)
    return out.getvalue()


def table_records(data):
    """How many table property records the body holds."""
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        return z.read("word/document.xml").count(b"<w:tblPrChange ")


# python-docx writes this look on its tables.
WORD_LOOK = {"val": "04A0", "firstRow": "1", "lastRow": "0", "firstColumn": "1", "lastColumn": "0", "noHBand": "0",
             "noVBand": "1"}
NO_HEADER = dict(WORD_LOOK, val="0480", firstRow="0")
# A style of python-docx's that formats the first row of its own: there the
# look decides what the table shows.
BANDED = "Light Grid Accent 1"

# name -> (the original, the modified, whether the redline records a change
# of the table's properties). Without a styles part no table style formats
# rows or columns, so what a table's look states shows nowhere.
LOOK_ROWS = {
    "no styles part, the look stated in the original only": (
        lambda: tabled(False, WORD_LOOK), lambda: tabled(False), False),
    "no styles part, the look stated in the modified only": (
        lambda: tabled(False), lambda: tabled(False, WORD_LOOK), False),
    "no styles part, looks of other flags": (
        lambda: tabled(False, WORD_LOOK), lambda: tabled(False, NO_HEADER), False),
    "no styles part, and a cell reworded": (
        lambda: tabled(False, WORD_LOOK), lambda: tabled(False, text="x"), False),
    "styles in the original only, under its plain default": (
        lambda: tabled(True, WORD_LOOK), lambda: tabled(False), False),
    "styles in the modified only, under its plain default": (
        lambda: tabled(False), lambda: tabled(True, WORD_LOOK), False),
    # The look turns the style's first row format off: a real change.
    "a style of a first row format, its row turned off": (
        lambda: tabled(True, WORD_LOOK, BANDED), lambda: tabled(True, NO_HEADER, BANDED), True),
    "a style of a first row format, its row turned on": (
        lambda: tabled(True, NO_HEADER, BANDED), lambda: tabled(True, WORD_LOOK, BANDED), True),
    # The original's table shows its style's first row; the modified's, in
    # a document of no styles part, shows none.
    "a style of a first row format against no styles part": (
        lambda: tabled(True, WORD_LOOK, BANDED), lambda: tabled(False, WORD_LOOK), True),
    "no styles part against a style of a first row format": (
        lambda: tabled(False, WORD_LOOK), lambda: tabled(True, WORD_LOOK, BANDED), True),
}


@pytest.mark.parametrize("name", list(LOOK_ROWS))
def test_a_table_look_that_shows_nowhere_is_no_change(name):
    make_original, make_modified, recorded = LOOK_ROWS[name]
    original, modified = make_original(), make_modified()
    redline = _native.compare_documents(original, modified)
    assert table_records(redline) == (1 if recorded else 0)
    accepted, rejected = _native.accept_revisions(redline), _native.reject_revisions(redline)
    assert listed(modified, accepted) == []
    assert listed(original, rejected) == []
