"""LibreOffice (headless, as a black box) on the outputs of faults first seen
on real documents: our accept and reject of a redline LibreOffice's own
comparison wrote, and our redline of documents holding only pictures."""
import io
import pathlib
import subprocess
import tempfile

import docx
import pytest

from quorvel_redlines import _native

from builders import with_pictures
from test_compare_real_faults import cells_without_paragraph, pictures
from test_libreoffice import ROOT, SYSTEM_PYTHON, pytestmark, readings  # noqa: F401


def _nested_cell_table(nested):
    d = docx.Document()
    d.add_paragraph("Before")
    t = d.add_table(rows=1, cols=2)
    t.cell(0, 0).text, t.cell(0, 1).text = "a", "b"
    if nested:
        t.cell(0, 0).add_table(rows=1, cols=1).cell(0, 0).text = "inner"
    d.add_paragraph("After")
    out = io.BytesIO()
    d.save(out)
    return out.getvalue()


def libreoffice_redline(original, modified):
    with tempfile.TemporaryDirectory() as tmp:
        paths = [pathlib.Path(tmp) / name for name in ("original.docx", "modified.docx", "redline.docx")]
        paths[0].write_bytes(original)
        paths[1].write_bytes(modified)
        subprocess.run([SYSTEM_PYTHON, str(ROOT / "scripts" / "lo_redline.py"), *map(str, paths)],
                       capture_output=True, timeout=180, check=True)
        return paths[2].read_bytes()


def test_resolving_a_libreoffice_redline_keeps_a_paragraph_in_every_cell():
    # LibreOffice writes the old table, its nested table once in a cell,
    # as deleted cell text with deleted paragraph marks.
    original, modified = _nested_cell_table(True), _nested_cell_table(False)
    theirs = libreoffice_redline(original, modified)
    accepted, rejected = _native.accept_revisions(theirs), _native.reject_revisions(theirs)
    assert cells_without_paragraph(accepted) == []
    assert cells_without_paragraph(rejected) == []
    # LibreOffice opens both; their texts are what it reads in its own
    # redline with every change accepted or rejected (its markup keeps the
    # old rows, so only the texts, not the empty paragraphs, are compared).
    own = readings(theirs)
    texts = lambda reading: [t for t in reading if t]  # noqa: E731
    assert texts(readings(accepted)["accepted"]) == texts(own["accepted"])
    assert texts(readings(rejected)["rejected"]) == texts(own["rejected"])


def test_a_redline_of_pictures_inserted_and_deleted_opens_in_libreoffice():
    red, green, blue, yellow, cyan = (255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 0), (0, 255, 255)
    original = with_pictures([red, green, blue])
    modified = with_pictures([red, yellow, blue, cyan])
    redline = _native.compare_documents(original, modified)
    assert pictures(_native.accept_revisions(redline)) == pictures(modified)
    seen = readings(redline)
    assert seen["accepted"] == readings(modified)["accepted"]
    assert seen["rejected"] == readings(original)["rejected"]


def _table_then_blank(kind):
    d = docx.Document()
    if kind == "table":
        t = d.add_table(rows=2, cols=2, style="Table Grid")
        for r in range(2):
            for c in range(2):
                t.cell(r, c).text = f"r{r}c{c}"
    else:
        d.add_paragraph("One paragraph")
    d.add_paragraph("")
    out = io.BytesIO()
    d.save(out)
    return out.getvalue()


def test_a_table_replaced_by_a_paragraph_reads_as_both_inputs_in_libreoffice():
    # The inserted paragraph stands after the deleted table, where its mark
    # has a paragraph to join when rejected; before the table LibreOffice
    # kept an empty paragraph there.
    original, modified = _table_then_blank("table"), _table_then_blank("paragraph")
    seen = readings(_native.compare_documents(original, modified))
    assert seen["accepted"] == readings(modified)["accepted"]
    assert seen["rejected"] == readings(original)["rejected"]


def _clause_before_table(joined):
    from test_compare_real_faults import _LONG, _NEXT

    d = docx.Document()
    d.add_paragraph("Liability")
    for text in ([_LONG + " " + _NEXT] if joined else [_LONG, _NEXT]):
        d.add_paragraph(text)
    d.add_table(rows=1, cols=2).cell(0, 0).text = "Item"
    d.add_paragraph("End")
    out = io.BytesIO()
    d.save(out)
    return out.getvalue()


def test_paragraphs_joined_before_a_table_read_as_both_inputs_in_libreoffice():
    original, modified = _clause_before_table(False), _clause_before_table(True)
    seen = readings(_native.compare_documents(original, modified))
    assert seen["accepted"] == readings(modified)["accepted"]
    assert seen["rejected"] == readings(original)["rejected"]
