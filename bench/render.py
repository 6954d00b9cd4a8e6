#!/usr/bin/env python3
"""docx_to_pdf and docx_to_png on generated documents of about 10, 100 and
500 pages (headings, numbered and bulleted lists, page breaks, mixed fonts),
each in a child process so its time and peak memory are its own; beside
them LibreOffice headless DOCX to PDF on the same input and pdftoppm -r 96
on our PDF, in the same run, with the ratios.

    PYTHONPATH=build/python python3 bench/render.py [pages ...]
"""
import io
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

import docx

WORDS = ["agreement", "party", "shall", "deliver", "the", "services", "within", "thirty", "days", "of",
         "notice", "payment", "term", "clause", "supplier", "client", "invoice", "premises"]
FONTS = ["Calibri", "Times New Roman", "Arial", "Cambria"]


def document(pages):
    d = docx.Document()
    for p in range(pages):
        d.add_heading(f"Part {p + 1}", level=1 + p % 2)
        for k in range(5):
            para = d.add_paragraph()
            for s in range(4):
                words = " ".join(WORDS[(p * 7 + k * 5 + s * 3 + w) % len(WORDS)] for w in range(12))
                run = para.add_run(f"Clause {p}.{k}.{s} {words}. ")
                run.font.name = FONTS[(p + k + s) % len(FONTS)]
                run.bold = s == 1
            if k == 2:
                d.add_paragraph("A numbered point of the part.", style="List Number")
                d.add_paragraph("A bulleted point of the part.", style="List Bullet")
        d.add_page_break()
    out = io.BytesIO()
    d.save(out)
    return out.getvalue()


CHILD = """
import sys, time, resource
from quorvel_redlines import _native
data = open(sys.argv[1], "rb").read()
t = time.monotonic()
if sys.argv[2] == "pdf":
    out = _native.docx_to_pdf(data)
    open(sys.argv[3], "wb").write(out)
else:
    out = _native.docx_to_png(data, dpi=96)
print(time.monotonic() - t, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)
"""


def ours(path, kind, out):
    r = subprocess.run([sys.executable, "-c", CHILD, path, kind, out], capture_output=True, text=True, check=True)
    seconds, kb = r.stdout.split()
    return float(seconds), int(kb)


def timed_child(cmd):
    before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    t = time.monotonic()
    subprocess.run(cmd, capture_output=True, check=True)
    return time.monotonic() - t, max(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss, before)


def pdf_pages(path):
    r = subprocess.run(["pdfinfo", path], capture_output=True, text=True)
    for line in r.stdout.splitlines():
        if line.startswith("Pages:"):
            return int(line.split()[1])
    return 0


def main():
    sizes = [int(a) for a in sys.argv[1:]] or [10, 100, 500]
    soffice = shutil.which("soffice") or shutil.which("libreoffice")
    with tempfile.TemporaryDirectory() as tmp:
        for pages in sizes:
            path = os.path.join(tmp, f"doc{pages}.docx")
            with open(path, "wb") as f:
                f.write(document(pages))
            pdf = os.path.join(tmp, f"ours{pages}.pdf")
            t_pdf, kb_pdf = ours(path, "pdf", pdf)
            t_png, kb_png = ours(path, "png", "")
            line = (f"{pages} pages: docx_to_pdf {t_pdf:.3f}s {kb_pdf}KB ({pdf_pages(pdf)} pages); "
                    f"docx_to_png@96 {t_png:.3f}s {kb_png}KB")
            if shutil.which("pdftoppm"):
                t_ppm, _ = timed_child(["pdftoppm", "-r", "96", "-png", pdf, os.path.join(tmp, "ppm")])
                line += f"; pdftoppm {t_ppm:.3f}s (ratio {t_png / t_ppm:.2f})"
            if soffice:
                lo_dir = os.path.join(tmp, "lo")
                t_lo, kb_lo = timed_child([soffice, "--headless", "--convert-to", "pdf", "--outdir", lo_dir, path])
                lo_pdf = os.path.join(lo_dir, f"doc{pages}.pdf")
                line += (f"; LibreOffice {t_lo:.3f}s {kb_lo}KB ({pdf_pages(lo_pdf)} pages, "
                         f"ratio {t_pdf / t_lo:.3f})")
            print(line, flush=True)


if __name__ == "__main__":
    main()
