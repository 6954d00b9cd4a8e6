"""An emoji Word stores as alternate content (a symbol-extension choice and a
plain-text fallback) stays that alternate content in a redline when it did
not change."""
import io
import json
import pathlib
import re
import zipfile

from quorvel_redlines import _native

from builders import body_paragraphs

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
