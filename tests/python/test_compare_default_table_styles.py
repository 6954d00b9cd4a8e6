"""A table that names no table style shows its document's default one. The
redline keeps the original's styles part, so its default table style is the
original's: a table the modified document gives (inserted, or with its
properties over a record of the original's) names the modified document's
default style where the two read otherwise, and accepting shows it as the
modified document does. A table that names a style reading as the default
its document gives tables that name none reads as one naming none; a table
whose style really changed stays marked. Each row checks both readings and
compares each reading with the document it should equal."""
import io
import json
import pathlib
import zipfile

import docx
import pytest
from lxml import etree

from quorvel_redlines import _native

W = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"
WNS = W[1:-1]
AUTHOR = "quorvel"
OURS = json.dumps({"authors": [AUTHOR]})

# Table styles the rows make the default, or name.
BOXED = (f'<w:style xmlns:w="{WNS}" w:type="table" w:styleId="Boxed"><w:name w:val="Boxed"/>'
         '<w:basedOn w:val="TableNormal"/><w:tblPr><w:tblBorders>'
         '<w:top w:val="single" w:sz="12" w:space="0" w:color="C00000"/>'
         '<w:left w:val="single" w:sz="12" w:space="0" w:color="C00000"/>'
         '<w:bottom w:val="single" w:sz="12" w:space="0" w:color="C00000"/>'
         '<w:right w:val="single" w:sz="12" w:space="0" w:color="C00000"/>'
         '<w:insideH w:val="single" w:sz="12" w:space="0" w:color="C00000"/>'
         '<w:insideV w:val="single" w:sz="12" w:space="0" w:color="C00000"/>'
         '</w:tblBorders></w:tblPr></w:style>')
# A style that formats the first row of its own: a table stating no look
# leaves what it shows unknown to the comparison.
HEADED = (f'<w:style xmlns:w="{WNS}" w:type="table" w:styleId="Headed"><w:name w:val="Headed"/>'
          '<w:basedOn w:val="TableNormal"/><w:tblPr><w:tblCellMar><w:left w:w="108" w:type="dxa"/>'
          '<w:right w:w="108" w:type="dxa"/></w:tblCellMar></w:tblPr>'
          '<w:tblStylePr w:type="firstRow"><w:tcPr><w:tcBorders><w:bottom w:val="single"/></w:tcBorders>'
          '<w:vAlign w:val="bottom"/></w:tcPr></w:tblStylePr></w:style>')
# The same, with a shaded first row.
SHADED = HEADED.replace('w:styleId="Headed"><w:name w:val="Headed"/>', 'w:styleId="Shaded"><w:name w:val="Shaded"/>') \
    .replace('<w:vAlign w:val="bottom"/>', '<w:shd w:val="clear" w:color="auto" w:fill="FFC000"/>')


def document(rows=None, default=None, styles=(), named=None):
    """A paragraph, a table of the rows' texts when there are rows (naming
    the style named, else none, and stating no look), and a closing
    paragraph; the styles added to the styles part, default the id of the
    default table style (python-docx's Normal Table where None, none where
    False)."""
    d = docx.Document()
    d.add_paragraph("Before the table.")
    if rows:
        t = d.add_table(rows=len(rows), cols=len(rows[0]))
        for r, row in enumerate(rows):
            for c, text in enumerate(row):
                t.cell(r, c).text = text
    d.add_paragraph("After the table.")
    out = io.BytesIO()
    d.save(out)
    data = out.getvalue()
    src = zipfile.ZipFile(io.BytesIO(data))
    parts = {n: src.read(n) for n in src.namelist()}
    main = etree.fromstring(parts["word/document.xml"])
    for tbl_pr in main.iter(W + "tblPr"):
        for c in list(tbl_pr):
            if c.tag in (W + "tblStyle", W + "tblLook"):
                tbl_pr.remove(c)
        if named:
            s = etree.SubElement(tbl_pr, W + "tblStyle")
            s.set(W + "val", named)
            tbl_pr.remove(s)
            tbl_pr.insert(0, s)
    parts["word/document.xml"] = etree.tostring(main, xml_declaration=True, encoding="UTF-8", standalone=True)
    root = etree.fromstring(parts["word/styles.xml"])
    for xml in styles:
        root.append(etree.fromstring(xml))
    if default is not None:
        for s in root.iter(W + "style"):
            if s.get(W + "type") != "table":
                continue
            if s.get(W + "styleId") == default:
                s.set(W + "default", "1")
            elif s.get(W + "default"):
                del s.attrib[W + "default"]
    parts["word/styles.xml"] = etree.tostring(root, xml_declaration=True, encoding="UTF-8", standalone=True)
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, content in parts.items():
            z.writestr(name, content)
    return out.getvalue()


def paragraphs(data):
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        body = etree.fromstring(z.read("word/document.xml")).find(W + "body")
    return ["".join(t.text or "" for t in p.iter(W + "t")) for p in body.iter(W + "p")]


def changes(original, modified):
    return json.loads(_native.list_changes_json(_native.compare_documents(original, modified, AUTHOR)))


def table_styles(data):
    """The style each table of the body names (None where it names none)."""
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        body = etree.fromstring(z.read("word/document.xml")).find(W + "body")
    out = []
    for tbl in body.iter(W + "tbl"):
        s = tbl.find(W + "tblPr/" + W + "tblStyle")
        out.append(None if s is None else s.get(W + "val"))
    return out


ROWS = [["Name", "Value"], ["alpha", "one"]]
REWORDED = [["Name", "Value"], ["alpha", "uno"], ["beta", "two"]]

# Original, modified, whether the redline lists a change of the table's
# properties, and the style the accepted table names.
CASES = {
    # A table inserted where the modified document's default table style
    # gives borders and the original's gives none.
    "inserted under a bordered default": (document(styles=[BOXED]),
                                          document(ROWS, default="Boxed", styles=[BOXED]), False, "Boxed"),
    # The other way round: the original's default gives borders.
    "inserted under the plain default": (document(default="Boxed", styles=[BOXED]),
                                         document(ROWS, styles=[BOXED]), False, "TableNormal"),
    # The modified document's default formats its first row and the table
    # states no look: it reads as written.
    "inserted under a default that formats rows": (document(styles=[HEADED]),
                                                   document(ROWS, default="Headed", styles=[HEADED]), False,
                                                   "Headed"),
    # A table of both documents whose default table style changed: its
    # record keeps the original's properties.
    "kept under another default": (document(ROWS, styles=[BOXED]),
                                   document(REWORDED, default="Boxed", styles=[BOXED]), True, "Boxed"),
    # The default is the same: the table names none after accepting.
    "inserted under the same default": (document(default="Boxed", styles=[BOXED]),
                                        document(ROWS, default="Boxed", styles=[BOXED]), False, None),
    # The modified document has no default table style: its table shows
    # none, and names a style that gives nothing once accepted.
    "inserted where the modified has no default": (document(default="Boxed", styles=[BOXED]),
                                                   document(ROWS, default=False), False, "PlainTable"),
    # The modified table names a style its document leaves undefined and
    # the original defines: it shows the modified document's default.
    "inserted naming a style left undefined": (document(default="Boxed", styles=[BOXED]),
                                               document(ROWS, default=False, named="Boxed"), False, "PlainTable"),
    # Under a default both documents give alike, the reference stays
    # undefined, under an id neither document uses.
    "inserted naming an undefined style under a default": (document(styles=[BOXED]),
                                                           document(ROWS, named="Boxed"), False, "Boxed1"),
    # A style the original defines that formats its first row, made the
    # default, against a modified of no default.
    "inserted where the original's default formats rows": (document(default="Headed", styles=[HEADED]),
                                                           document(ROWS, default=False), False, "PlainTable"),
    # Neither document has a default table style: nothing to name.
    "inserted where neither has a default": (document(default=False), document(ROWS, default=False), False, None),
}


# A table both documents write alike records nothing, however their
# default table styles show it: accepting shows it under the original's.
KNOWN_FAULTS = {"kept under another default"}


def _readings(original, modified, recorded):
    """The accepted and rejected redline of the pair, once its change list
    is found to hold a formatting change exactly where `recorded` says and
    both readings give their documents' paragraphs."""
    redline = _native.compare_documents(original, modified, AUTHOR)
    listed = json.loads(_native.list_changes_json(redline))
    assert any(c["kind"] == "formatting" and c["target"] == "properties" for c in listed) == recorded
    accepted = _native.accept_revisions(redline)
    rejected = _native.accept_revisions(_native.reject_changes(redline, OURS))
    assert paragraphs(accepted) == paragraphs(modified)
    assert paragraphs(rejected) == paragraphs(original)
    return accepted, rejected


@pytest.mark.parametrize("name", [pytest.param(n, marks=pytest.mark.xfail(strict=True, reason="no record of a table "
                                                                          "written alike under other defaults"))
                                  if n in KNOWN_FAULTS else n for n in sorted(CASES)])
def test_a_table_naming_no_style_shows_the_modified_default_once_accepted(name):
    original, modified, recorded, style = CASES[name]
    accepted, rejected = _readings(original, modified, recorded)
    assert table_styles(accepted) == [style]
    assert changes(modified, accepted) == []
    assert changes(original, rejected) == []


# Original, modified, and whether the table's properties are marked.
NAMED = {
    # The modified table names the default its document gives tables that
    # name none: the same look written another way.
    "the default named": (document(ROWS, default="Headed", styles=[HEADED]),
                          document(ROWS, default="Headed", styles=[HEADED], named="Headed"), False),
    # Another style of row formats that reads alike, under another id.
    "a style reading alike": (document(ROWS, default="Headed", styles=[HEADED]),
                              document(ROWS, default="Headed",
                                       styles=[HEADED, HEADED.replace('"Headed"', '"Headed2"')],
                                       named="Headed2"), False),
    # A style whose first row is shaded: a real change.
    "a style of another first row": (document(ROWS, default="Headed", styles=[HEADED, SHADED]),
                                     document(ROWS, default="Headed", styles=[HEADED, SHADED], named="Shaded"),
                                     True),
    # The modified leaves undefined the bordered style both tables name:
    # it shows no borders, a real change.
    "a defined style left undefined": (document(ROWS, default=False, styles=[BOXED], named="Boxed"),
                                       document(ROWS, default=False, named="Boxed"), True),
    # A style neither document defines reads as none.
    "an undefined style against none": (document(ROWS, default=False, named="Gone"), document(ROWS, default=False),
                                        False),
    "two undefined styles": (document(ROWS, default=False, named="Gone"),
                             document(ROWS, default=False, named="Lost"), False),
}


@pytest.mark.parametrize("name", sorted(NAMED))
def test_a_table_style_is_compared_by_what_it_gives(name):
    original, modified, marked = NAMED[name]
    redline = _native.compare_documents(original, modified, AUTHOR)
    listed = json.loads(_native.list_changes_json(redline))
    assert any(c["kind"] == "formatting" for c in listed) == marked
    accepted = _native.accept_revisions(redline)
    rejected = _native.accept_revisions(_native.reject_changes(redline, OURS))
    assert paragraphs(accepted) == paragraphs(modified)
    assert paragraphs(rejected) == paragraphs(original)
    assert changes(modified, accepted) == []
    assert changes(original, rejected) == []


# Styles parts written whole: the paragraph default and the default table
# style, and the table styles added.
STYLES_HEAD = (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:styles xmlns:w="{WNS}">'
               '<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/></w:style>'
               '<w:style w:type="table" w:default="1" w:styleId="TableNormal"><w:name w:val="Normal Table"/>'
               '<w:uiPriority w:val="99"/><w:semiHidden/><w:unhideWhenUsed/><w:tblPr>'
               '<w:tblInd w:w="0" w:type="dxa"/><w:tblCellMar><w:top w:w="0" w:type="dxa"/>'
               '<w:left w:w="108" w:type="dxa"/><w:bottom w:w="0" w:type="dxa"/><w:right w:w="108" w:type="dxa"/>'
               '</w:tblCellMar></w:tblPr></w:style>')


def lined(sid, name, side="top"):
    """A table style of the id and name, on the plain default, that draws a
    line on the side."""
    return (f'<w:style w:type="table" w:styleId="{sid}"><w:name w:val="{name}"/><w:basedOn w:val="TableNormal"/>'
            f'<w:tblPr><w:tblBorders><w:{side} w:val="single" w:sz="4" w:space="0" w:color="auto"/>'
            '</w:tblBorders></w:tblPr></w:style>')


def one_cell(sid):
    """A one-cell table naming the style of the id, and an empty paragraph."""
    return (f'<w:tbl><w:tblPr><w:tblStyle w:val="{sid}"/><w:tblW w:w="0" w:type="auto"/></w:tblPr>'
            '<w:tblGrid><w:gridCol w:w="4000"/></w:tblGrid><w:tr><w:tc><w:tcPr><w:tcW w:w="4000" w:type="dxa"/>'
            '</w:tcPr><w:p><w:r><w:t>Cell</w:t></w:r></w:p></w:tc></w:tr></w:tbl><w:p/>')


def written(body, styles=()):
    """A document of the body's XML and a styles part of the head and the
    styles, on python-docx's package."""
    out = io.BytesIO()
    docx.Document().save(out)
    src = zipfile.ZipFile(io.BytesIO(out.getvalue()))
    parts = {n: src.read(n) for n in src.namelist()}
    parts["word/document.xml"] = (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
                                  f'<w:document xmlns:w="{WNS}"><w:body>{body}<w:sectPr/></w:body>'
                                  '</w:document>').encode()
    parts["word/styles.xml"] = (STYLES_HEAD + "".join(styles) + "</w:styles>").encode()
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, content in parts.items():
            z.writestr(name, content)
    return out.getvalue()


HELLO = written("<w:p><w:r><w:t>Hello world</w:t></w:r></w:p>")

# Original, modified, whether the redline lists a change of the table's
# properties, and the style the accepted table names. The modified's
# table style has an id its name does not give: the redline names it by
# the id the name gives, and that is still the modified's style.
RENAMED = {
    "inserted naming a style of a numeric id": (HELLO, written(one_cell("19"), [lined("19", "Grid one")]), False,
                                                "GridOne"),
    "inserted naming a style of a Cyrillic name": (HELLO, written(one_cell("19"), [lined("19", "Сетка таблицы1")]),
                                                  False, "СеткаТаблицы1"),
    # The table's style really changes: from one that draws a bottom line
    # to one that draws a top line.
    "kept with its style changed": (written(one_cell("18"), [lined("18", "Grid zero", "bottom")]),
                                    written(one_cell("19"), [lined("19", "Grid one")]), True, "GridOne"),
    # The original defines the id the modified's style is given, as a
    # style of another name and look.
    "inserted where the original holds the id given": (
        written("<w:p><w:r><w:t>Hello world</w:t></w:r></w:p>", [lined("GridOne", "Grid one", "bottom")]),
        written(one_cell("19"), [lined("19", "Grid one")]), False, None),
}


@pytest.mark.parametrize("name", sorted(RENAMED))
def test_a_table_style_renamed_in_the_redline_is_still_the_modified_one(name):
    original, modified, recorded, style = RENAMED[name]
    accepted, rejected = _readings(original, modified, recorded)
    if style is not None:
        assert table_styles(accepted) == [style]
    assert changes(modified, accepted) == []
    assert changes(original, rejected) == []


REAL = pathlib.Path("/work/shared/corpus/real")


# Real pairs whose modified names a table style of a numeric id under a
# default table style of another id than its name gives.
@pytest.mark.parametrize("original,modified", [("poi-footnotes", "poi-bug65649"), ("poi-61787", "poi-bug65649")])
def test_real_table_styles_renamed_in_the_redline_read_as_the_modified(original, modified):
    paths = [REAL / f"{n}.docx" for n in (original, modified)]
    for path in paths:
        if not path.exists():
            pytest.skip(f"{path} is not here")
    a, b = (p.read_bytes() for p in paths)
    redline = _native.compare_documents(a, b, AUTHOR)
    accepted = _native.accept_revisions(redline)
    rejected = _native.accept_revisions(_native.reject_changes(redline, OURS))
    # The table naming the style names it by the id its name gives (those
    # naming none may name the modified's default).
    named = [s for s, t in zip(table_styles(accepted), table_styles(b), strict=True) if t == "19"]
    assert named == ["СеткаТаблицы1"]
    assert changes(b, accepted) == []
    assert changes(a, rejected) == []
