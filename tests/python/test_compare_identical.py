"""A document compared with another writing of itself gives no revision: a
re-zipped copy (the same parts stored uncompressed), a python-docx re-save, a
copy whose XML only changes its declaration's quotes, and a copy whose other
parts change while the story, styles and lists stay as they are."""
import io
import json
import pathlib
import re
import zipfile

import docx
import pytest

from quorvel_redlines import _native

from builders import W, build, with_body, with_pictures

FIXTURES = pathlib.Path(__file__).resolve().parents[1] / "fixtures"
SHARED = pathlib.Path("/work/shared/fixtures")


def _fixture_paths():
    paths = sorted(FIXTURES.rglob("*.docx"))
    if SHARED.is_dir():
        paths += sorted(SHARED.rglob("*.docx"))
    return paths


def _with_part(data, name, edit):
    return _zip([(info, edit(part.decode()).encode() if info.filename == name else part)
                 for info, part in _parts(data)])


_LEVEL = ('<w:lvl w:ilvl="0"><w:start w:val="1"/><w:numFmt w:val="decimal"/><w:lvlText w:val="%1."/>'
          '<w:lvlJc w:val="left"/><w:pPr><w:ind w:left="720" w:hanging="360"/></w:pPr></w:lvl>')
# One list definition written twice under two ids, each with its own list.
_REPEATED_LISTS = (
    f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:numbering xmlns:w="{W}">'
    f'<w:abstractNum w:abstractNumId="0"><w:nsid w:val="11111111"/>{_LEVEL}</w:abstractNum>'
    f'<w:abstractNum w:abstractNumId="1"><w:nsid w:val="22222222"/>{_LEVEL}</w:abstractNum>'
    '<w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num><w:num w:numId="2"><w:abstractNumId w:val="1"/></w:num>'
    '</w:numbering>')


def _item(text, num):
    return (f'<w:p><w:pPr><w:numPr><w:ilvl w:val="0"/><w:numId w:val="{num}"/></w:numPr></w:pPr>'
            f'<w:r><w:t>{text}</w:t></w:r></w:p>')


def _generated():
    # Normal declares the spacing the document defaults give.
    own_spacing = _with_part(
        build(["One.", "Two."]), "word/styles.xml",
        lambda s: s.replace('<w:spacing w:after="200" w:line="276" w:lineRule="auto"/>',
                            '<w:spacing w:after="0" w:line="240" w:lineRule="auto"/>')
        .replace('<w:rsid w:val="00FC693F"/></w:style>',
                 '<w:rsid w:val="00FC693F"/><w:pPr><w:spacing w:after="0"/></w:pPr></w:style>', 1))
    # Document defaults without paragraph properties, Normal with its own.
    no_paragraph_defaults = _with_part(
        build(["One."]), "word/styles.xml",
        lambda s: s.replace('<w:pPrDefault><w:pPr><w:spacing w:after="200" w:line="276" w:lineRule="auto"/>'
                            '</w:pPr></w:pPrDefault>', '')
        .replace('<w:rsid w:val="00FC693F"/></w:style>',
                 '<w:rsid w:val="00FC693F"/><w:pPr><w:spacing w:after="0" w:line="240" w:lineRule="auto"/>'
                 '</w:pPr></w:style>', 1))
    lists = with_body(build(["x"], numbered=["n"]),
                      _item("a", 1) + _item("b", 1) + "<w:p><w:r><w:t>Between.</w:t></w:r></w:p>" +
                      _item("one", 2) + _item("two", 2) + _item("three", 2),
                      {"word/numbering.xml": _REPEATED_LISTS})
    breaks = with_body(build(["x"]), '<w:p/><w:p/><w:p><w:r><w:t>Text.</w:t></w:r></w:p>'
                       '<w:p><w:r><w:br w:type="page"/></w:r></w:p><w:p/><w:p><w:r><w:t>After.</w:t></w:r></w:p>')
    return {
        "paragraphs": build(["One.", "Two.", "", "Four."]),
        "table": build(["Before."], table=[["a", "b"], ["c", "d"]]),
        "numbered": build(["Intro."], numbered=["first", "second", "third"]),
        "header-footer-comment": build(["Body."], header="Head", footer="Foot", comment=("Noted.", "A remark")),
        "pictures": with_pictures([(255, 0, 0), "Between.", (0, 255, 0), (0, 0, 255), (255, 255, 0), (0, 255, 255)]),
        "normal-spacing-of-the-defaults": own_spacing,
        "no-paragraph-defaults": no_paragraph_defaults,
        "repeated-list-definitions": lists,
        "empty-paragraphs-and-page-break": breaks,
    }


def _parts(data):
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        return [(info, z.read(info.filename)) for info in z.infolist()]


def _zip(parts):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as z:
        for info, data in parts:
            z.writestr(info.filename, data)
    return out.getvalue()


def rezipped(data):
    return _zip(_parts(data))


def single_quoted_declarations(data):
    def requote(part):
        return re.sub(rb'^(<\?xml[^>]*\?>)', lambda m: m.group(1).replace(b'"', b"'"), part)

    return _zip([(info, requote(part)) for info, part in _parts(data)])


def resaved(data):
    out = io.BytesIO()
    docx.Document(io.BytesIO(data)).save(out)
    return out.getvalue()


def other_core_properties(data):
    # Only the package's core properties change: the story, styles, lists
    # and every other part are the same on both sides.
    parts = _parts(data)
    names = [info.filename for info, _ in parts]
    if "docProps/core.xml" not in names:
        pytest.skip("no core properties")
    return _zip([(info, part.replace(b"</cp:coreProperties>", b"<dc:subject>x</dc:subject></cp:coreProperties>")
                  if info.filename == "docProps/core.xml" else part) for info, part in parts])


def _revisions(original, copy):
    redline = _native.compare_documents(original, copy)
    return json.loads(_native.get_revisions_json(redline)), json.loads(_native.list_changes_json(redline))


@pytest.mark.parametrize("copy", [rezipped, single_quoted_declarations, resaved], ids=lambda f: f.__name__)
@pytest.mark.parametrize("path", _fixture_paths(), ids=lambda p: str(p.relative_to(p.parents[1])))
def test_fixture_against_another_writing_of_itself(path, copy):
    original = path.read_bytes()
    if copy is resaved:
        try:
            docx.Document(io.BytesIO(original))
        except Exception:
            pytest.skip("python-docx does not open it")
    revisions, changes = _revisions(original, copy(original))
    assert revisions == [] and changes == []


@pytest.mark.parametrize("copy", [rezipped, resaved, other_core_properties], ids=lambda f: f.__name__)
@pytest.mark.parametrize("name", sorted(_generated()))
def test_generated_document_against_another_writing_of_itself(name, copy):
    original = _generated()[name]
    revisions, changes = _revisions(original, copy(original))
    assert revisions == [] and changes == []
