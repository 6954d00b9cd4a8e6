"""Inserted paragraphs keep the spacing the modified document gave them
through its table style or the built-in defaults: LibreOffice (headless, a
black box) reads the same spacing for them in the accepted redline as in the
modified document."""
import io
import json
import os
import pathlib
import re
import shutil
import subprocess
import tempfile
import zipfile

import docx
import pytest

from quorvel_redlines import _native

ROOT = pathlib.Path(__file__).resolve().parents[2]
SYSTEM_PYTHON = "/usr/bin/python3"


def _office_ready():
    if shutil.which("soffice") is None or not os.path.exists(SYSTEM_PYTHON):
        return False
    return subprocess.run([SYSTEM_PYTHON, "-c", "import uno"], capture_output=True).returncode == 0


pytestmark = [
    pytest.mark.slow,
    pytest.mark.skipif(not _office_ready(), reason="LibreOffice with python3-uno is not installed"),
]


def spacing_of(data, text):
    """[text, above, below, line mode, line height] of the paragraph, accepted."""
    with tempfile.TemporaryDirectory() as tmp:
        path = pathlib.Path(tmp) / "doc.docx"
        path.write_bytes(data)
        out = subprocess.run([SYSTEM_PYTHON, str(ROOT / "scripts" / "lo_spacing.py"), str(path)],
                             capture_output=True, text=True, timeout=180, check=True)
    return [p for p in json.loads(out.stdout) if p[0] == text]


def edit_styles(data, edit):
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        files = {n: z.read(n) for n in z.namelist()}
    files["word/styles.xml"] = edit(files["word/styles.xml"].decode()).encode()
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        for name, part in files.items():
            z.writestr(name, part)
    return out.getvalue()


def saved(d):
    out = io.BytesIO()
    d.save(out)
    return out.getvalue()


def cell_doc(texts):
    d = docx.Document()
    d.add_paragraph("Intro")
    cell = d.add_table(rows=1, cols=1, style="Table Grid").cell(0, 0)
    cell.text = texts[0]
    for text in texts[1:]:
        cell.add_paragraph(text)
    d.add_paragraph("End")
    return saved(d)


def body_doc(texts):
    d = docx.Document()
    for text in texts:
        d.add_paragraph(text)
    return saved(d)


def without_table_style_spacing(styles):
    return re.sub(r'(w:styleId="TableGrid">.*?)<w:pPr><w:spacing [^>]*/></w:pPr>', r"\1", styles, count=1)


def without_paragraph_defaults(styles):
    return re.sub(r"<w:pPrDefault>.*?</w:pPrDefault>", "", styles)


PAIRS = {
    # The modified's table style sets after 0 and single lines; the
    # original's does not.
    "table style": (edit_styles(cell_doc(["Apples are red."]), without_table_style_spacing),
                    cell_doc(["Pears are green.", "Apples are red."]), "Pears are green."),
    # The modified declares no paragraph defaults: the built-in ones hold.
    "built-in defaults": (body_doc(["One.", "Two."]),
                          edit_styles(body_doc(["One.", "New middle one.", "Two."]), without_paragraph_defaults),
                          "New middle one."),
}


@pytest.mark.parametrize("name", sorted(PAIRS))
def test_inserted_paragraph_keeps_its_modified_spacing(name):
    original, modified, text = PAIRS[name]
    redline = _native.compare_documents(original, modified)
    expected = spacing_of(modified, text)
    assert expected
    assert spacing_of(redline, text) == expected
