"""A passage replaced by another reads as one replacement: the deleted text
in one piece and the inserted text in one, not deletions and insertions in
turns. Each pair pins the change list, both readings and the Markdown
reading of the redline. The pairs are alike real documents of pandoc's test
documents in the shared corpus (skipped without it): each pair's differing
passage has no text in common and its runs end at other places on each
side."""
import io
import json
import pathlib
import zipfile

import pytest
from lxml import etree

from quorvel_redlines import _native

W = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"
CORPUS = pathlib.Path(__file__).resolve().parents[3] / "shared" / "corpus" / "real"
AUTHOR = "Reviewer"


def paragraphs(data):
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        body = etree.fromstring(z.read("word/document.xml")).find(W + "body")
    return ["".join(t.text or "" for t in p.iter(W + "t")) for p in body.iter(W + "p")]


def own(redline):
    return [(c["kind"], c["text"]) for c in json.loads(_native.list_changes_json(redline)) if c.get("author") == AUTHOR]


# name: (original, modified, our changes in order)
PAIRS = {
    "two words for two": ("pandoc-track_changes_deletion.docx", "pandoc-track_changes_insertion.docx",
                          [("insertion", "two exciting insertions"), ("deletion", "a deletion")]),
    "a sentence for another": ("pandoc-golden-inline_code.docx", "pandoc-golden-unicode.docx",
                               [("insertion", "Hello, 世界. This costs €10.∨∨("),
                                ("deletion", "This is an example of inline   code with three spaces.")]),
}


@pytest.mark.parametrize("name", list(PAIRS))
def test_a_replaced_passage_is_one_deletion_and_one_insertion(name):
    first, second, changes = PAIRS[name]
    if not (CORPUS / first).is_file() or not (CORPUS / second).is_file():
        pytest.skip("no shared corpus")
    original, modified = (CORPUS / first).read_bytes(), (CORPUS / second).read_bytes()
    redline = _native.compare_documents(original, modified, author=AUTHOR, date="2026-01-01T00:00:00Z")
    assert own(redline) == changes
    mine = json.dumps({"authors": [AUTHOR]})
    assert paragraphs(_native.accept_changes(redline, mine)) == paragraphs(_native.accept_revisions(modified))
    assert paragraphs(_native.reject_changes(redline, mine)) == paragraphs(_native.accept_revisions(original))
    assert _native.markdown(redline, "accept") == _native.markdown(modified, "accept")
