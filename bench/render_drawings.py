#!/usr/bin/env python3
"""docx_to_pdf on generated documents of about 10, 100 and 500 pages with a
PNG, a JPEG and an EMF picture, preset shapes and a text box on every page, in a
child process, beside LibreOffice headless DOCX to PDF on the same input in
the same run, with the ratio; the PDF's image count shows that the JPEG
and the repeated pictures are embedded once per use without decoding.

    PYTHONPATH=build/python python3 bench/render_drawings.py [pages ...]
"""
import io
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

import docx
from docx.oxml import parse_xml
from docx.shared import Pt

sys.path.insert(0, os.path.dirname(__file__))
from render import ours, pdf_pages, timed_child  # noqa: E402

WPS = ('xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" '
       'xmlns:wps="http://schemas.microsoft.com/office/word/2010/wordprocessingShape" '
       'xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" '
       'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"')


def png(w, h):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + b"".join(bytes((x * 4 % 256, y * 4 % 256, 128)) for x in range(w)) for y in range(h))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def jpeg(tmp, png_path):
    """A JPEG made by rendering a one-picture PDF of ours with pdftoppm."""
    from quorvel_redlines import _native
    d = docx.Document()
    d.add_picture(png_path, width=Pt(200))
    out = io.BytesIO()
    d.save(out)
    pdf = os.path.join(tmp, "pic.pdf")
    with open(pdf, "wb") as f:
        f.write(_native.docx_to_pdf(out.getvalue()))
    subprocess.run(["pdftoppm", "-jpeg", "-r", "30", "-singlefile", pdf, os.path.join(tmp, "pic")], check=True)
    return os.path.join(tmp, "pic.jpg")


EMF = os.path.join(os.path.dirname(__file__), "..", "tests", "fixtures", "render", "lo-shapes.emf")


def emf_run(doc):
    """A run holding the EMF that LibreOffice wrote, inline, 150 x 75 pt."""
    from docx.opc.constants import RELATIONSHIP_TYPE as RT
    from docx.opc.packuri import PackURI
    from docx.opc.part import Part
    if not hasattr(doc, "_qrv_emf"):
        with open(EMF, "rb") as f:
            part = Part(PackURI("/word/media/shapes.emf"), "image/x-emf", f.read(), doc.part.package)
        doc._qrv_emf = doc.part.relate_to(part, RT.IMAGE)
    return parse_xml(
        f'<w:r {WPS} xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><w:drawing>'
        '<wp:inline><wp:extent cx="1905000" cy="952500"/><wp:docPr id="1" name="EMF"/><a:graphic><a:graphicData '
        'uri="http://schemas.openxmlformats.org/drawingml/2006/picture"><pic:pic xmlns:pic="http://schemas.'
        'openxmlformats.org/drawingml/2006/picture"><pic:nvPicPr><pic:cNvPr id="1" name="EMF"/><pic:cNvPicPr/>'
        f'</pic:nvPicPr><pic:blipFill><a:blip r:embed="{doc._qrv_emf}"/></pic:blipFill><pic:spPr><a:xfrm>'
        '<a:off x="0" y="0"/><a:ext cx="1905000" cy="952500"/></a:xfrm><a:prstGeom prst="rect"/></pic:spPr>'
        '</pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r>')


def shape(text, y_pt, prst="rect"):
    body = (f'<wps:txbx><w:txbxContent><w:p><w:r><w:t>{text}</w:t></w:r></w:p></w:txbxContent></wps:txbx>'
            if text else "")
    return parse_xml(
        f'<w:r {WPS}><w:drawing><wp:anchor behindDoc="0" relativeHeight="2"><wp:positionH relativeFrom="page">'
        f'<wp:posOffset>{int(380 * 12700)}</wp:posOffset></wp:positionH><wp:positionV relativeFrom="page">'
        f'<wp:posOffset>{int(y_pt * 12700)}</wp:posOffset></wp:positionV><wp:extent cx="1905000" cy="635000"/>'
        '<a:graphic><a:graphicData uri="http://schemas.microsoft.com/office/word/2010/wordprocessingShape"><wps:wsp>'
        f'<wps:spPr><a:prstGeom prst="{prst}"/><a:solidFill><a:srgbClr val="DDEEFF"/></a:solidFill><a:ln w="12700">'
        '<a:solidFill><a:srgbClr val="335577"/></a:solidFill></a:ln></wps:spPr>'
        f'{body}<wps:bodyPr/></wps:wsp></a:graphicData></a:graphic></wp:anchor></w:drawing></w:r>')


def document(pages, png_path, jpg_path):
    d = docx.Document()
    for p in range(pages):
        d.add_heading(f"Part {p + 1}", level=1)
        d.add_paragraph(f"Clause {p}: the supplier shall deliver the services within thirty days of notice.")
        d.add_picture(png_path, width=Pt(120))
        d.add_picture(jpg_path, width=Pt(120))
        d.add_paragraph()._p.append(emf_run(d))
        para = d.add_paragraph("A paragraph holding shapes and a text box.")
        para._p.append(shape("", 500, ("cube", "star5", "smileyFace", "roundRect")[p % 4]))
        para._p.append(shape(f"Box text {p + 1}", 600))
        d.add_page_break()
    out = io.BytesIO()
    d.save(out)
    return out.getvalue()


def main():
    sizes = [int(a) for a in sys.argv[1:]] or [10, 100, 500]
    soffice = shutil.which("soffice") or shutil.which("libreoffice")
    with tempfile.TemporaryDirectory() as tmp:
        png_path = os.path.join(tmp, "pic.png")
        with open(png_path, "wb") as f:
            f.write(png(64, 64))
        jpg_path = jpeg(tmp, png_path)
        for pages in sizes:
            path = os.path.join(tmp, f"draw{pages}.docx")
            with open(path, "wb") as f:
                f.write(document(pages, png_path, jpg_path))
            pdf = os.path.join(tmp, f"ours{pages}.pdf")
            t_pdf, kb_pdf = ours(path, "pdf", pdf)
            images = subprocess.run(["pdfimages", "-list", pdf], capture_output=True, text=True).stdout.splitlines()[2:]
            jpegs = sum(1 for line in images if " jpeg " in line)
            stored = len({line.split()[10] for line in images if len(line.split()) > 10})
            line = (f"{pages} pages: docx_to_pdf {t_pdf:.3f}s {kb_pdf}KB ({pdf_pages(pdf)} pages, "
                    f"{len(images)} images placed, {jpegs} as JPEG, {stored} stored, {os.path.getsize(pdf)} bytes)")
            if soffice:
                lo_dir = os.path.join(tmp, "lo")
                t_lo, _ = timed_child([soffice, "--headless", "--convert-to", "pdf", "--outdir", lo_dir, path])
                line += f"; LibreOffice {t_lo:.3f}s (ratio {t_pdf / t_lo:.3f})"
            print(line, flush=True)


if __name__ == "__main__":
    main()
