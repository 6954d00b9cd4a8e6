#!/usr/bin/env python3
"""docx_to_pdf on generated documents of about 10, 100 and 500 pages with a
table on every page (a repeated header row, rows running over page ends),
a header, a footer "Page {PAGE} of {NUMPAGES}" made of fields, a footnote
and a comment on every page; and on one table of 10,000 rows. Each run is a
child process (its own time and peak memory), beside LibreOffice headless
DOCX to PDF on the same input in the same run, with the ratios.

    PYTHONPATH=build/python python3 bench/render_tables.py [pages ...] [--long]

The long table runs without sizes or with --long.
"""
import io
import os
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

sys.path.insert(0, os.path.dirname(__file__))
from render import ours, pdf_pages  # noqa: E402


def timed_child(cmd):
    """Seconds and peak memory (KB) of one child and what it waited for."""
    t = time.monotonic()
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    return time.monotonic() - t, usage.ru_maxrss

W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"'
R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
WORDS = ["agreement", "party", "shall", "deliver", "the", "services", "within", "thirty", "days", "of",
         "notice", "payment", "term", "clause", "supplier", "client", "invoice", "premises"]


def text(n, k):
    return " ".join(WORDS[(n * 7 + k * 3 + w) % len(WORDS)] for w in range(6 + (n + k) % 9))


def p(body, style=""):
    ppr = f'<w:pPr><w:pStyle w:val="{style}"/></w:pPr>' if style else ""
    return f"<w:p>{ppr}{body}</w:p>"


def r(t):
    return f'<w:r><w:t xml:space="preserve">{t}</w:t></w:r>'


def field(instr):
    return (f'<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText> {instr} </w:instrText></w:r>'
            '<w:r><w:fldChar w:fldCharType="separate"/></w:r><w:r><w:t>1</w:t></w:r>'
            '<w:r><w:fldChar w:fldCharType="end"/></w:r>')


def cell(body, width):
    return f'<w:tc><w:tcPr><w:tcW w:w="{width}" w:type="dxa"/></w:tcPr>{body}</w:tc>'


def table(rows, start):
    widths = (1800, 3600, 3600)
    head = "<w:tr><w:trPr><w:tblHeader/></w:trPr>" + "".join(
        cell(p(r(h)), w) for h, w in zip(("No.", "Item", "Terms"), widths)) + "</w:tr>"
    body = ""
    for i in range(start, start + rows):
        body += ("<w:tr>" + cell(p(r(str(i))), widths[0]) + cell(p(r(text(i, 1))), widths[1])
                 + cell(p(r(text(i, 2))) + p(r(text(i, 3))), widths[2]) + "</w:tr>")
    grid = "".join(f'<w:gridCol w:w="{w}"/>' for w in widths)
    borders = ('<w:tblBorders><w:top w:val="single" w:sz="4"/><w:left w:val="single" w:sz="4"/>'
               '<w:bottom w:val="single" w:sz="4"/><w:right w:val="single" w:sz="4"/>'
               '<w:insideH w:val="single" w:sz="4"/><w:insideV w:val="single" w:sz="4"/></w:tblBorders>')
    return f'<w:tbl><w:tblPr><w:tblW w:w="9000" w:type="dxa"/>{borders}</w:tblPr><w:tblGrid>{grid}</w:tblGrid>{head}{body}</w:tbl>'


def package(body, notes, comments):
    ct = ('<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
          '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
          '<Default Extension="xml" ContentType="application/xml"/>')
    main = "application/vnd.openxmlformats-officedocument.wordprocessingml."
    for part, kind in (("document", "document.main"), ("header1", "header"), ("footer1", "footer"),
                       ("footnotes", "footnotes"), ("comments", "comments"), ("styles", "styles")):
        ct += f'<Override PartName="/word/{part}.xml" ContentType="{main}{kind}+xml"/>'
    ct += "</Types>"
    rels = ('<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            f'<Relationship Id="rH" Type="{R}/header" Target="header1.xml"/>'
            f'<Relationship Id="rF" Type="{R}/footer" Target="footer1.xml"/>'
            f'<Relationship Id="rN" Type="{R}/footnotes" Target="footnotes.xml"/>'
            f'<Relationship Id="rC" Type="{R}/comments" Target="comments.xml"/>'
            f'<Relationship Id="rS" Type="{R}/styles" Target="styles.xml"/></Relationships>')
    # Both engines start from the same paragraph defaults: no spacing, single lines.
    styles = (f'<w:styles {W}><w:docDefaults><w:rPrDefault><w:rPr><w:sz w:val="22"/></w:rPr></w:rPrDefault>'
              '<w:pPrDefault><w:pPr><w:spacing w:after="0" w:line="240" w:lineRule="auto"/></w:pPr></w:pPrDefault>'
              '</w:docDefaults><w:style w:type="paragraph" w:styleId="Heading1"><w:name w:val="heading 1"/>'
              '<w:pPr><w:spacing w:before="240" w:after="60"/><w:outlineLvl w:val="0"/></w:pPr>'
              '<w:rPr><w:b/><w:sz w:val="32"/></w:rPr></w:style></w:styles>')
    sect = ('<w:sectPr><w:headerReference w:type="default" r:id="rH"/><w:footerReference w:type="default" r:id="rF"/>'
            '<w:pgSz w:w="12240" w:h="15840"/><w:pgMar w:top="1440" w:right="1440" w:bottom="1440" w:left="1440" '
            'w:header="720" w:footer="720" w:gutter="0"/></w:sectPr>')
    doc = (f'<?xml version="1.0"?><w:document {W} xmlns:r="{R}"><w:body>{body}{sect}</w:body></w:document>')
    header = f"<w:hdr {W}>{p(r('Services Agreement - schedule of items'))}</w:hdr>"
    footer = f"<w:ftr {W}>{p(r('Page ') + field('PAGE') + r(' of ') + field('NUMPAGES'))}</w:ftr>"
    fns = (f'<w:footnotes {W}><w:footnote w:type="separator" w:id="-1"><w:p><w:r><w:separator/></w:r></w:p>'
           '</w:footnote><w:footnote w:type="continuationSeparator" w:id="0"><w:p><w:r><w:continuationSeparator/>'
           '</w:r></w:p></w:footnote>')
    for n in notes:
        fns += (f'<w:footnote w:id="{n}"><w:p><w:r><w:rPr><w:vertAlign w:val="superscript"/></w:rPr><w:footnoteRef/>'
                f'</w:r>{r(" Note " + str(n) + ": " + text(n, 5))}</w:p></w:footnote>')
    fns += "</w:footnotes>"
    cms = f"<w:comments {W}>"
    for c in comments:
        cms += (f'<w:comment w:id="{c}" w:author="Reviewer" w:initials="RV" w:date="2024-01-01T00:00:00Z">'
                f'{p(r("Check item " + str(c)))}</w:comment>')
    cms += "</w:comments>"
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", ct)
        z.writestr("_rels/.rels", '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/'
                   f'package/2006/relationships"><Relationship Id="rId1" Type="{R}/officeDocument" '
                   'Target="word/document.xml"/></Relationships>')
        z.writestr("word/document.xml", doc)
        z.writestr("word/_rels/document.xml.rels", rels)
        z.writestr("word/header1.xml", header)
        z.writestr("word/footer1.xml", footer)
        z.writestr("word/footnotes.xml", fns)
        z.writestr("word/comments.xml", cms)
        z.writestr("word/styles.xml", styles)
    return out.getvalue()


def document(pages):
    """About `pages` pages: per page a heading, a paragraph with a footnote
    and a comment, and a table of 14 rows that runs over the page end."""
    body, notes, comments = "", [], []
    for n in range(1, pages + 1):
        notes.append(n)
        comments.append(n)
        body += p(r(f"Part {n}"), "Heading1")
        body += p(f'<w:commentRangeStart w:id="{n}"/>{r("Clause " + str(n) + ": " + text(n, 0))}'
                  f'<w:commentRangeEnd w:id="{n}"/><w:r><w:commentReference w:id="{n}"/></w:r>'
                  f'<w:r><w:rPr><w:vertAlign w:val="superscript"/></w:rPr><w:footnoteReference w:id="{n}"/></w:r>')
        body += table(14, n * 100)
    return package(body, notes, comments)


def long_table(rows):
    return package(table(rows, 1), [], [])


def run(label, path, soffice, tmp):
    pdf = os.path.join(tmp, "ours.pdf")
    t_pdf, kb_pdf = ours(path, "pdf", pdf)
    line = f"{label}: docx_to_pdf {t_pdf:.3f}s {kb_pdf}KB ({pdf_pages(pdf)} pages)"
    if soffice:
        lo_dir = os.path.join(tmp, "lo")
        t_lo, kb_lo = timed_child([soffice, "--headless", f"-env:UserInstallation=file://{tmp}/profile",
                                   "--convert-to", "pdf", "--outdir", lo_dir, path])
        lo_pdf = os.path.join(lo_dir, os.path.basename(path)[:-5] + ".pdf")
        line += (f"; LibreOffice {t_lo:.3f}s {kb_lo}KB ({pdf_pages(lo_pdf)} pages) "
                 f"(time ratio {t_pdf / t_lo:.3f}, memory ratio {kb_pdf / max(kb_lo, 1):.3f})")
    print(line, flush=True)


def main():
    args = [a for a in sys.argv[1:] if a != "--long"]
    sizes = [int(a) for a in args] or [10, 100, 500]
    long_rows = not args or "--long" in sys.argv  # LibreOffice takes minutes on it
    soffice = shutil.which("soffice") or shutil.which("libreoffice")
    with tempfile.TemporaryDirectory() as tmp:
        # Warm LibreOffice's profile so the first timed run does not pay for it.
        if soffice:
            warm = os.path.join(tmp, "warm.docx")
            with open(warm, "wb") as f:
                f.write(document(1))
            timed_child([soffice, "--headless", f"-env:UserInstallation=file://{tmp}/profile", "--convert-to", "pdf",
                         "--outdir", os.path.join(tmp, "lo"), warm])
        for pages in sizes:
            path = os.path.join(tmp, f"tables{pages}.docx")
            with open(path, "wb") as f:
                f.write(document(pages))
            run(f"{pages} parts", path, soffice, tmp)
        if long_rows:
            path = os.path.join(tmp, "rows10000.docx")
            with open(path, "wb") as f:
                f.write(long_table(10000))
            run("one table of 10000 rows", path, soffice, tmp)


if __name__ == "__main__":
    main()
