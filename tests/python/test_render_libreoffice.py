"""Page counts of our PDFs beside LibreOffice's (headless, as a black box) on
documents written with python-docx and saved again by LibreOffice."""
import io
import pathlib
import shutil
import subprocess
import tempfile

import docx
import pytest

from quorvel_redlines import _native

pytestmark = [
    pytest.mark.slow,
    pytest.mark.skipif(shutil.which("soffice") is None or shutil.which("pdfinfo") is None,
                       reason="needs LibreOffice and pdfinfo"),
]

WORDS = "the supplier shall deliver the services within thirty days of the notice and invoice".split()


def document(pages):
    d = docx.Document()
    for p in range(pages):
        d.add_heading(f"Part {p + 1}", level=1)
        for k in range(4):
            text = " ".join(WORDS[(p + k + w) % len(WORDS)] for w in range(60))
            d.add_paragraph(text)
        if p % 5 == 4:
            d.add_page_break()
    out = io.BytesIO()
    d.save(out)
    return out.getvalue()


def soffice(args, cwd):
    subprocess.run(["soffice", "--headless", f"-env:UserInstallation=file://{cwd}/profile", *args],
                   cwd=cwd, capture_output=True, check=True, timeout=300)


def page_count(pdf):
    out = subprocess.run(["pdfinfo", str(pdf)], capture_output=True, text=True, check=True).stdout
    return next(int(line.split()[1]) for line in out.splitlines() if line.startswith("Pages:"))


def test_page_counts_near_libreoffice():
    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        (tmp / "src").mkdir()
        names = []
        for pages in (20, 60):
            (tmp / "src" / f"doc{pages}.docx").write_bytes(document(pages))
            names.append(f"doc{pages}")
        soffice(["--convert-to", "docx", "--outdir", str(tmp / "saved"),
                 *[str(tmp / "src" / f"{n}.docx") for n in names]], tmp)
        soffice(["--convert-to", "pdf", "--outdir", str(tmp / "lo"),
                 *[str(tmp / "saved" / f"{n}.docx") for n in names]], tmp)
        for n in names:
            ours = tmp / f"{n}.pdf"
            ours.write_bytes(_native.docx_to_pdf((tmp / "saved" / f"{n}.docx").read_bytes()))
            theirs = page_count(tmp / "lo" / f"{n}.pdf")
            mine = page_count(ours)
            assert abs(mine - theirs) <= 0.1 * theirs, (n, mine, theirs)
