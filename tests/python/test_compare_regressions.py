"""Comparison regressions found by fuzzing the end-to-end comparison.

Each case builds two minimal packages from body XML, compares them in a child
process (so a crash fails the one test instead of killing the run) and checks
that the redline accepts to the modified text and rejects to the original
text, paragraph by paragraph (table cells included) as python-docx reads them.
"""

import json
import os
import subprocess
import sys
import textwrap

import pytest

_CHILD = textwrap.dedent(
    r'''
    import io, json, sys, zipfile
    import docx
    from quorvel_redlines import _native

    CT = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
          '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
          '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
          '<Default Extension="xml" ContentType="application/xml"/>'
          '<Override PartName="/word/document.xml" ContentType="application/'
          'vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>')
    RELS = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
            '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
            'relationships/officeDocument" Target="word/document.xml"/></Relationships>')
    HEAD = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
            '<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" '
            'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" '
            'xmlns:w14="http://schemas.microsoft.com/office/word/2010/wordml" '
            'xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006"><w:body>')

    def package(body):
        out = io.BytesIO()
        with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("[Content_Types].xml", CT)
            z.writestr("_rels/.rels", RELS)
            z.writestr("word/document.xml", HEAD + body + "</w:body></w:document>")
        return out.getvalue()

    W = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"

    def texts(data):
        # Every paragraph of the body in document order, table cells included.
        body = docx.Document(io.BytesIO(data)).element.body
        return ["".join(t.text or "" for t in p.iter(W + "t")) for p in body.iter(W + "p")]

    original_body, modified_body = json.loads(sys.stdin.read())
    original, modified = package(original_body), package(modified_body)
    redline = _native.compare_documents(original, modified)
    print(json.dumps({
        "accepted": texts(_native.accept_revisions(redline)),
        "rejected": texts(_native.reject_revisions(redline)),
        "modified": texts(_native.accept_revisions(modified)),
        "original": texts(_native.accept_revisions(original)),
    }))
    '''
)


def _compare(original_body, modified_body):
    pytest.importorskip("docx")
    env = dict(os.environ)
    proc = subprocess.run(
        [sys.executable, "-c", _CHILD],
        input=json.dumps([original_body, modified_body]),
        capture_output=True,
        text=True,
        env=env,
        timeout=120,
    )
    assert proc.returncode == 0, f"comparison failed (exit {proc.returncode}): {proc.stderr[-2000:]}"
    return json.loads(proc.stdout)


def _p(text, ppr=""):
    return f'<w:p>{ppr}<w:r><w:t xml:space="preserve">{text}</w:t></w:r></w:p>'


_LIST2 = '<w:pPr><w:numPr><w:ilvl w:val="2"/><w:numId w:val="1"/></w:numPr></w:pPr>'


def test_two_blank_paragraphs_ending_the_modified_body():
    # Two blank paragraphs ending the body once made the table-title scan
    # read one block past the end.
    result = _compare("", _p("a") + _p("b") + "<w:p/><w:p/>")
    assert result["accepted"] == result["modified"]
    assert result["rejected"] == result["original"]


def test_reject_keeps_original_paragraph_marks_around_reordered_list_items():
    first = "cat mat or 2 but x green green y 1 and dog sat dog jumps bank"
    last = "3 over on river jumps on 1 but fox today and over but fox a"
    original = _p(first) + _p("fox 3 red") + _p(last, _LIST2)
    modified = _p("or river mat", _LIST2) + _p(last, _LIST2) + _p(first)
    result = _compare(original, modified)
    assert result["accepted"] == result["modified"]
    assert result["rejected"] == result["original"]


def _table(*cells):
    return "<w:tbl>" + "".join(f"<w:tr><w:tc>{_p(c)}</w:tc></w:tr>" for c in cells) + "</w:tbl>"


_CELLS = ("and quick the quick over on blue x", "dog on or 3 mat over")


@pytest.mark.parametrize(
    "original, modified",
    [
        pytest.param(
            "<w:p/>" + _p("brown") + _table("one two"),
            _p("brown") + _table("one two") + "<w:p/>",
            id="blank-paragraph-inserted-after-table",
        ),
        pytest.param(
            "<w:p/>" + _p("brown") + _table(*_CELLS),
            _p("brown") + _table(*_CELLS) + "<w:p/>",
            id="blank-paragraph-moved-from-start-to-end",
        ),
        pytest.param(_p("cat") + "<w:p/><w:p/>", "<w:p/><w:p/>" + _p("cat"), id="blank-paragraphs-swapped"),
    ],
)
def test_blank_paragraphs_resolve_to_both_inputs(original, modified):
    result = _compare(original, modified)
    assert result["accepted"] == result["modified"]
    assert result["rejected"] == result["original"]


def test_deleted_table_before_an_equal_table_and_the_closing_paragraph():
    # The equal stretch promoted past the deleted table once took the closing
    # paragraph along, leaving an empty paragraph on accept.
    kept = _table("one one dog") + _p("end")
    original = _p("green two") + _table("fox one dog", "cat green fox") + kept
    result = _compare(original, _p("green two") + kept)
    assert result["accepted"] == result["modified"]
    assert result["rejected"] == result["original"]


def test_paragraph_deleted_before_a_content_control_and_a_table():
    # The content control around the equal paragraphs promoted past the
    # deleted paragraph once held both copies, so rejecting put the deleted
    # paragraph after them.
    control = "<w:sdt><w:sdtPr/><w:sdtContent>" + _p("mat bank river") + _p("green") + "</w:sdtContent></w:sdt>"
    kept = control + _table("mat cat", "two fox green red cat one") + _p("end")
    result = _compare(_p("bank mat dog blue fox fox") + kept, kept)
    assert result["accepted"] == result["modified"]
    assert result["rejected"] == result["original"]


def test_ill_formed_grid_element_is_refused_or_keeps_the_modified_table():
    original = "<w:tbl><w:tblGrid></w:tblGrid></w:tbl>"
    modified = (
        '<w:tbl><w:tblGrid><w:xw:w="2000"/></w:tblGrid>'
        "<w:tr><w:tc>" + _p("c") + "</w:tc></w:tr></w:tbl>"
    )
    try:
        result = _compare(original, modified)
    except AssertionError as failure:
        # Refusing the ill-formed input with an error is sound too.
        if "INVALID_XML" in str(failure):
            return
        raise
    assert result["accepted"] == result["modified"]
