"""Paragraphs inserted or deleted at the end of block content controls: each
pair pins the changes listed, both readings' paragraphs, and both readings'
controls (each block control's tag with the texts of its paragraphs) as the
two documents hold them."""
import io
import json
import zipfile
import xml.etree.ElementTree as ET

import pytest

from quorvel_redlines import _native

from builders import W, body_paragraphs, package


def paragraph(text):
    if isinstance(text, tuple):
        text, align = text
        return f'<w:p><w:pPr><w:jc w:val="{align}"/></w:pPr><w:r><w:t>{text}</w:t></w:r></w:p>'
    return f"<w:p><w:r><w:t>{text}</w:t></w:r></w:p>"


def document(blocks):
    """Blocks: a text (or (text, alignment)) is a paragraph, (tag, [texts]) a
    block content control of those paragraphs."""
    body = ""
    for b in blocks:
        if isinstance(b, tuple) and isinstance(b[1], list):
            body += (f'<w:sdt><w:sdtPr><w:tag w:val="{b[0]}"/></w:sdtPr><w:sdtContent>' +
                     "".join(paragraph(t) for t in b[1]) + "</w:sdtContent></w:sdt>")
        else:
            body += paragraph(b)
    return package(body)


def controls(data):
    """Each content control's tag with the texts of the paragraphs it holds."""
    root = ET.fromstring(zipfile.ZipFile(io.BytesIO(data)).read("word/document.xml"))
    w = "{%s}" % W
    out = []
    for sdt in root.iter(w + "sdt"):
        tag = sdt.find(f"{w}sdtPr/{w}tag")
        content = sdt.find(w + "sdtContent")
        texts = ["".join(t.text or "" for t in p.iter(w + "t")) for p in content.findall(w + "p")]
        out.append((tag.get(w + "val") if tag is not None else None, texts))
    return out


ONE = ["Alpha first", "Beta second", "Gamma third"]
TWO = ["Delta fourth", "Epsilon fifth"]

# name: (original blocks, modified blocks, changes listed)
CASES = {
    "last paragraph deleted before a control": (
        ["Intro", ("one", ONE), ("two", TWO), "Outro"], ["Intro", ("one", ONE[:2]), ("two", TWO), "Outro"], 1),
    "last two paragraphs deleted before a control": (
        ["Intro", ("one", ONE), ("two", TWO), "Outro"], ["Intro", ("one", ONE[:1]), ("two", TWO), "Outro"], 1),
    "last paragraph deleted before a paragraph": (
        ["Intro", ("one", ONE), "Outro"], ["Intro", ("one", ONE[:2]), "Outro"], 1),
    "last paragraph deleted, the one before centred": (
        ["Intro", ("one", [ONE[0], (ONE[1], "center"), ONE[2]]), ("two", TWO), "Outro"],
        ["Intro", ("one", [ONE[0], (ONE[1], "center")]), ("two", TWO), "Outro"], 1),
    "last paragraph inserted before a control": (
        ["Intro", ("one", ONE[:2]), ("two", TWO), "Outro"], ["Intro", ("one", ONE), ("two", TWO), "Outro"], 1),
    "middle paragraph deleted": (
        ["Intro", ("one", ONE), ("two", TWO), "Outro"], ["Intro", ("one", [ONE[0], ONE[2]]), ("two", TWO), "Outro"], 1),
}


@pytest.mark.parametrize("name", list(CASES))
def test_paragraphs_at_the_end_of_a_control_stay_in_it(name):
    before, after, count = CASES[name]
    original, modified = document(before), document(after)
    redline = _native.compare_documents(original, modified)
    if count is not None:
        assert len(json.loads(_native.get_revisions_json(redline))) == count
    accepted, rejected = _native.accept_revisions(redline), _native.reject_revisions(redline)
    assert body_paragraphs(accepted) == body_paragraphs(modified)
    assert body_paragraphs(rejected) == body_paragraphs(original)
    assert controls(accepted) == controls(modified)
    assert controls(rejected) == controls(original)
