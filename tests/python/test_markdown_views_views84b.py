"""The Markdown views sent back through redline_documents, on shapes the
road back met in real documents: a note reference inside an edited word."""
import io
import json
import zipfile

import pytest

from builders import build, with_notes
from quorvel_redlines import _native
from test_markdown_views_back import VIEWS, WHO, own_changes, redline


def notes_document():
    """Paragraphs whose note references stand between letters of a word
    (the paragraph text reads "Blahdeblah1": a reference shows no
    character)."""
    data = with_notes(build(["x"]), [("Blahdeblah", [1]), ("Alpha beta", [2])], [(1, "First note"), (2, "Second")])
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        parts = {n: z.read(n) for n in z.namelist()}
    main = parts["word/document.xml"].decode()
    for note, after in (("1", "1"), ("2", "gamma delta.")):
        ref = f'<w:footnoteReference w:id="{note}"/></w:r>'
        main = main.replace(ref, ref + f'<w:r><w:t xml:space="preserve">{after}</w:t></w:r>', 1)
    parts["word/document.xml"] = main.encode()
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        for n, part in parts.items():
            z.writestr(n, part)
    return out.getvalue()


def note_references(docx):
    with zipfile.ZipFile(io.BytesIO(docx)) as z:
        return z.read("word/document.xml").decode().count("<w:footnoteReference")


@pytest.mark.parametrize("view", VIEWS)
@pytest.mark.parametrize("old, new, expected", [
    ("Blahdeblah", "Zyxwv", {("deletion", "Blahdeblah"), ("insertion", "Zyxwv")}),
    ("gamma", "omega", {("deletion", "gamma"), ("insertion", "omega")}),
    ("beta", "theta", {("deletion", "beta"), ("insertion", "theta")}),
])
def test_a_note_reference_inside_an_edited_word_stays(view, old, new, expected):
    docx = notes_document()
    text = VIEWS[view](docx)
    assert own_changes(redline(docx, text)) == []
    assert text.count(old) == 1, text
    red = redline(docx, text.replace(old, new))
    assert {(c["kind"], c["text"]) for c in own_changes(red)} == expected, text
    # The note is neither deleted nor made again.
    assert note_references(_native.accept_revisions(red)) == 2
    hunks = json.loads(_native.diff_json(docx, text.replace(old, new), old_name="a", new_name="b", **WHO)[1])
    assert [h["at"] for h in hunks] == ["body:p:" + ("0" if old == "Blahdeblah" else "1")], hunks


def picture_then_tables():
    """A picture whose description is also the text of a later paragraph,
    then a table; the same table again after that paragraph."""
    import docx
    from docx.shared import Inches

    from builders import png

    d = docx.Document()
    d.add_paragraph("Plot of the estimates.")
    d.add_paragraph().add_run().add_picture(io.BytesIO(png(9, 9, 9)), width=Inches(0.5))
    d.inline_shapes[0]._inline.docPr.set("descr", "Survival Curves")
    for heading in ("First results.", "Survival Curves"):
        d.add_paragraph(heading)
        t = d.add_table(rows=2, cols=2)
        for r, row in enumerate([["Test of Equality over Strata", "DF"], ["Log-Rank", "1"]]):
            for c, text in enumerate(row):
                t.cell(r, c).text = text
    out = io.BytesIO()
    d.save(out)
    return out.getvalue()


@pytest.mark.parametrize("view", VIEWS)
def test_a_hunk_after_a_picture_is_located_at_its_paragraph(view):
    docx = picture_then_tables()
    text = VIEWS[view](docx)
    assert "Survival Curves](" in text, text
    at = text.index("over")
    edited = text[:at] + "Zyxwv" + text[at + len("over"):]
    hunks = json.loads(_native.diff_json(docx, edited, old_name="a", new_name="b", **WHO)[1])
    paragraphs = json.loads(_native.inspect_json(docx))["paragraphs"]
    assert len(hunks) == 1 and hunks[0]["at"].startswith("body:p:"), hunks
    index = int(hunks[0]["at"].split(":")[2])
    first_cell = next(p["index"] for p in paragraphs if p["text"] == "Test of Equality over Strata")
    assert index == first_cell, (hunks, paragraphs)
