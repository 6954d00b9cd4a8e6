"""Redlines opened in LibreOffice (headless, as a black box): accepting all
of its tracked changes must read as the modified document does there, and
rejecting all as the original."""
import copy
import functools
import io
import json
import os
import pathlib
import shutil
import subprocess
import tempfile

import docx
import pytest

from quorvel_redlines import _native

from builders import build

ROOT = pathlib.Path(__file__).resolve().parents[2]
SYSTEM_PYTHON = "/usr/bin/python3"


def _office_ready():
    if shutil.which("soffice") is None or not os.path.exists(SYSTEM_PYTHON):
        return False
    probe = subprocess.run([SYSTEM_PYTHON, "-c", "import uno"], capture_output=True)
    return probe.returncode == 0


pytestmark = [
    pytest.mark.slow,
    pytest.mark.skipif(not _office_ready(), reason="LibreOffice with python3-uno is not installed"),
]


def readings(data):
    """LibreOffice's paragraphs of the document with all its changes accepted
    and with all rejected. Several tests read the same input document: each
    process reads one document once."""
    return copy.deepcopy(_readings(bytes(data)))


@functools.lru_cache(maxsize=None)
def _readings(data):
    with tempfile.TemporaryDirectory() as tmp:
        path = pathlib.Path(tmp) / "doc.docx"
        path.write_bytes(data)
        out = subprocess.run(
            [SYSTEM_PYTHON, str(ROOT / "scripts" / "lo_readings.py"), str(path)],
            capture_output=True, text=True, timeout=180, check=True)
        return json.loads(out.stdout)


def build_cell(paragraphs):
    d = docx.Document()
    d.add_paragraph("Intro")
    t = d.add_table(rows=1, cols=2)
    t.cell(0, 0).text = paragraphs[0]
    for text in paragraphs[1:]:
        t.cell(0, 0).add_paragraph(text)
    t.cell(0, 1).text = "3"
    d.add_paragraph("End")
    out = io.BytesIO()
    d.save(out)
    return out.getvalue()


CLAUSE = "The Supplier shall deliver the goods to the premises of the Client within ten days"

PAIRS = {
    "samples": (
        (ROOT / "samples" / "original.docx").read_bytes(),
        (ROOT / "samples" / "modified.docx").read_bytes(),
    ),
    "words_and_paragraphs": (
        build(["Title", CLAUSE + ".", "Payment is due in thirty days.", "Closing words."]),
        build(["Title", CLAUSE + " of the order.", "A new clause on warranties.", "Closing words."]),
    ),
    "moved_paragraph": (
        build(["Alpha clause about delivery of goods and services to the client.",
               "Beta clause about payment terms and interest on late invoices.",
               "Gamma clause about governing law and the courts of England."]),
        build(["Beta clause about payment terms and interest on late invoices.",
               "Gamma clause about governing law and the courts of England.",
               "Alpha clause about delivery of goods and services to the client."]),
    ),
    "table_and_list": (
        build(["Prices"], table=[["Item", "Price"], ["Apples", "3"], ["Pears", "4"]],
              numbered=["First item", "Second item"]),
        build(["Prices"], table=[["Item", "Price"], ["Apples", "5"], ["Plums", "4"]],
              numbered=["First item", "Second item changed", "Third item"]),
    ),
    "paragraph_added_at_cell_end": (
        build_cell(["Apples are red."]),
        build_cell(["Apples are red.", "Pears are green."]),
    ),
    "unrelated_long_texts": (
        build(["Harbour lantern meadow and the quarry of the orchard near the thistle."] * 1
              + ["The granite willow and the cobble beacon of ferry %d in the barley." % i for i in range(12)]),
        build(["Satellite protocol network on the latency of the cluster payload."] * 1
              + ["The router kernel and the module buffer of socket %d in the cache." % i for i in range(14)]),
    ),
    "unrelated_short_texts": (
        build(["The cat sat on the mat."]),
        build(["Quarterly revenue grew strongly in Europe.", "Costs fell."]),
    ),
    # The junction seam: the modified document's last paragraph shares a mark
    # with the original's first, the rest is whole.
    "unrelated_seam": (
        build(["Ancient matter.", "Dusty tomes."]),
        build(["Preface.", "Fresh content lines.", "Shiny gadgets."]),
    ),
    "paragraph_split": (
        build(["Title", CLAUSE + ". Payment is due in thirty days.", "Closing words."]),
        build(["Title", CLAUSE + ".", "Payment is due in thirty days.", "Closing words."]),
    ),
    "paragraphs_joined": (
        build(["Title", CLAUSE + ".", "Payment is due in thirty days.", "Closing words."]),
        build(["Title", CLAUSE + ". Payment is due in thirty days.", "Closing words."]),
    ),
    "sentence_moved_into_the_next_paragraph": (
        build(["Title", CLAUSE + ". Payment is due in thirty days.", "Interest accrues monthly.", "Closing words."]),
        build(["Title", CLAUSE + ".", "Payment is due in thirty days. Interest accrues monthly.", "Closing words."]),
    ),
    "reworded_sentences": (
        build(["Title", "The tenant's 2-year lease, signed in March, ends on 31 May.",
               "ACME Corp. shall PAY the fee of EUR 1,500 by Friday.", "Draft Budget", "Kept.",
               "Old words vanish totally."]),
        build(["Title", "The landlord's 3-year lease, signed in April, ends on 30 June.",
               "Acme Corp. shall pay the Fee of EUR 1,750 by Monday.", "Annual Budget Overview", "Kept.",
               "New content appears instead here."]),
    ),
    "label_split_and_join": (
        build(["Intro stays here.", "Scope of the works A", "Old words vanish totally.",
               "Definitions apply to this agreement.", "The parties agree as follows.",
               "Each party shall keep the terms confidential."]),
        build(["Intro stays here.", "A", "New content appears instead here.", "Definitions",
               "These apply to this agreement.",
               "The parties agree that each party shall keep the terms confidential."]),
    ),
    "paragraph_replaced_by_two": (
        build(["Title", "Old first paragraph about rain.", "Closing words."]),
        build(["Title", "Brand new text.", "Second fresh line here.", "Closing words."]),
    ),
    "cell_paragraph_replaced_by_two": (
        build_cell(["Keep.", "Old first paragraph about rain."]),
        build_cell(["Keep.", "Brand new text.", "Second fresh line here."]),
    ),
    "cell_paragraphs_replaced_by_one": (
        build_cell(["Keep.", "Old first paragraph about rain.", "Old second line on the coast."]),
        build_cell(["Keep.", "Brand new text."]),
    ),
    "paragraph_added_before_table": (
        build(["Prices", "All prices are net."], table=[["Item", "Price"], ["Apples", "3"]]),
        build(["Prices", "All prices are net.", "Delivery is free."], table=[["Item", "Price"], ["Apples", "3"]]),
    ),
    # Blank lines and closing paragraphs around replaced text.
    "blank_line_replacing_a_clause": (
        build(["Intro stays the same here.", "The old clause about rain and the coast stays no more.",
               "Old tail sentence here."]),
        build(["Intro stays the same here.", "  ", "Fresh tail sentence now."]),
    ),
    "empty_lines_closing_the_new_text": (
        build(["Intro stays the same here.", "Old one here now.", "Old two is here.", "Old three is here."]),
        build(["Intro stays the same here.", "Something new.", "", ""]),
    ),
    "closing_paragraph_replaced_by_a_blank_one": (
        build(["Intro stays the same here.", "Old closing sentence of the story."]),
        build(["Intro stays the same here.", ""]),
    ),
    "title_page_before_replaced_text": (
        build(["Intro stays the same here.", "The old first part of the text ends here now.",
               "The old second part of the text ends too.", "After the old part."]),
        build(["Intro stays the same here.", "Prepared March 2031"] + [""] * 6 + ["After the old part."]),
    ),
    # The original closes with a table the modified document no longer has,
    # so the closing paragraph is not matched and the blank line folds into
    # the clause it replaces.
    "blank_line_replacing_a_clause_before_a_table_taken_out": (
        build(["Intro stays the same here.", "The old clause about rain and the coast stays no more."],
              table=[["x", "z"]]),
        build(["Intro stays the same here.", "  "]),
    ),
    "title_page_before_old_text_and_a_changed_closing_table": (
        build(["Intro stays the same here.", "The old first part of the text ends here now.",
               "The old second part of the text ends too."], table=[["x", "y"]]),
        build(["Intro stays the same here.", "Prepared March 2031"] + [""] * 6, table=[["x", "z"]]),
    ),
    "numbered_list_replaced_by_short_labels": (
        build(["Intro stays the same here."], numbered=["Old first item of the list", "Old second item of the list",
                                                        "Old third item of the list"]),
        build(["Intro stays the same here."], numbered=["Alpha", "Beta", "Gamma"]),
    ),
}


@pytest.mark.parametrize("name", sorted(PAIRS))
def test_libreoffice_reads_accept_and_reject_as_the_inputs(name):
    original, modified = PAIRS[name]
    redline = _native.compare_documents(original, modified)
    seen = readings(redline)
    assert seen["accepted"] == readings(modified)["accepted"]
    assert seen["rejected"] == readings(original)["rejected"]
