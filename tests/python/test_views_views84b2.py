"""An emoji Word stores as alternate content (a symbol-extension choice and a
plain-text fallback) stays that alternate content in a redline when it did
not change; an edit of the first of repeated paragraphs is that one edit."""
import io
import json
import pathlib
import re
import zipfile

import pytest
from quorvel_redlines import _native

from builders import body_paragraphs, package

FIXTURES = pathlib.Path(__file__).resolve().parents[1] / "fixtures" / "comparer"
ALTERNATE = re.compile(rb"<mc:AlternateContent>.*?</mc:AlternateContent>", re.S)
AUTHOR = dict(author="A", date="2026-01-01T00:00:00Z")


def document_xml(data):
    return zipfile.ZipFile(io.BytesIO(data)).read("word/document.xml")


def with_document_xml(data, replace):
    out = io.BytesIO()
    with zipfile.ZipFile(io.BytesIO(data)) as src, zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as dst:
        for item in src.infolist():
            body = src.read(item.filename)
            dst.writestr(item, replace(body) if item.filename == "word/document.xml" else body)
    return out.getvalue()


def alternates(data):
    return [re.sub(rb"\s+", b" ", re.sub(rb">\s+<", b"><", a)) for a in ALTERNATE.findall(document_xml(data))]


def test_an_unchanged_emoji_stays_alternate_content():
    original = (FIXTURES / "emoji.docx").read_bytes()
    modified = (FIXTURES / "emoji.modified.docx").read_bytes()
    for redline in (_native.compare_documents(original, modified),
                    _native.redline_documents(original, _native.markdown(original, "accept").replace("inline", "zebra"),
                                              **AUTHOR)):
        xml = document_xml(redline)
        assert b"<w16se:symEx" in xml and b"Requires=\"w16se\"" in xml
        # the run's properties and its character, each as the document holds it
        assert len(alternates(redline)) == 2
        assert [(c["kind"], c["text"]) for c in json.loads(_native.list_changes_json(redline))] in (
            [("insertion", "revised"), ("deletion", "inline")], [("insertion", "zebra"), ("deletion", "inline")])
        assert body_paragraphs(_native.reject_revisions(redline)) == ["Hello inline \U0001F431"]


def test_a_changed_emoji_is_deleted_and_inserted_whole():
    original = (FIXTURES / "emoji.docx").read_bytes()
    dog = with_document_xml(original, lambda x: x.replace(b"1F431", b"1F436").replace("\U0001F431".encode(),
                                                                                       "\U0001F436".encode()))
    redline = _native.compare_documents(original, dog)
    assert body_paragraphs(_native.accept_revisions(redline)) == ["Hello inline \U0001F436"]
    assert body_paragraphs(_native.reject_revisions(redline)) == ["Hello inline \U0001F431"]
    kinds = sorted(c["kind"] for c in json.loads(_native.list_changes_json(redline)))
    assert kinds == ["deletion", "insertion"]
    assert b"w16se:char=\"1F436\"" in document_xml(_native.accept_revisions(redline))


# Repeated paragraphs: the first of three "Hello" edited pairs with itself,
# not the later ones shifted up (which deleted and inserted the paragraphs
# between).
EMPTY = "<w:p/>"
PAGE_BREAK = '<w:p><w:r><w:br w:type="page"/></w:r></w:p>'


def text_paragraph(text):
    return f"<w:p><w:r><w:t>{text}</w:t></w:r></w:p>"


HELLO = text_paragraph("Hello")
REPEATED = {
    "page breaks and blanks": ([EMPTY, EMPTY, PAGE_BREAK, HELLO, EMPTY, PAGE_BREAK, HELLO, EMPTY, PAGE_BREAK, HELLO,
                                EMPTY], 3),
    "blanks": ([EMPTY, EMPTY, HELLO, EMPTY, HELLO, EMPTY, HELLO, EMPTY], 2),
    "page breaks": ([PAGE_BREAK, HELLO, PAGE_BREAK, HELLO, PAGE_BREAK, HELLO], 1),
    "a line before each": ([EMPTY, EMPTY, text_paragraph("x y"), HELLO, EMPTY, text_paragraph("x y"), HELLO, EMPTY,
                            text_paragraph("x y"), HELLO, EMPTY], 3),
}


@pytest.mark.parametrize("name", sorted(REPEATED))
def test_an_edit_of_the_first_of_repeated_paragraphs_is_that_edit(name):
    paragraphs, at = REPEATED[name]
    edited = list(paragraphs)
    edited[at] = text_paragraph("Zebra")
    original, modified = package("".join(paragraphs)), package("".join(edited))
    redline = _native.compare_documents(original, modified)
    changes = [(c["kind"], c["text"]) for c in json.loads(_native.list_changes_json(redline))]
    assert changes == [("insertion", "Zebra"), ("deletion", "Hello")]
    assert body_paragraphs(_native.accept_revisions(redline)) == body_paragraphs(modified)
    assert body_paragraphs(_native.reject_revisions(redline)) == body_paragraphs(original)


LOOP = pathlib.Path(__file__).resolve().parents[3] / "shared" / "fixtures" / "faults" / "loop-page-break.modified.docx"


@pytest.mark.skipif(not LOOP.exists(), reason="shared fixtures absent")
@pytest.mark.parametrize("view", ["plain", "agent"])
def test_a_view_edit_of_the_first_hello_is_one_change_in_one_hunk(view):
    data = LOOP.read_bytes()
    text = _native.markdown(data, "accept") if view == "plain" else _native.read_view(data, page_markers=False)[0]
    at = text.index("Hello")
    edited = text[:at] + "Zebra" + text[at + len("Hello"):]
    redline = _native.redline_documents(data, edited, **AUTHOR)
    changes = [(c["kind"], c["text"]) for c in json.loads(_native.list_changes_json(redline))]
    assert changes == [("insertion", "Zebra"), ("deletion", "Hello")]
    hunks = json.loads(_native.diff_json(data, edited, old_name="a", new_name="b", **AUTHOR)[1])
    assert [h["at"] for h in hunks] == ["body:p:3"]
