#!/usr/bin/env python3
"""DOCX to Markdown on generated documents of 10, 100 and 500 pages with
headings, lists, tables, footnotes, comments and about 1% tracked changes:
markdown(doc, "all") and read_view(doc, page_markers=False) against
`pandoc -f docx -t gfm` on the same file in the same run, with the ratios.
Then the hostile shapes: 10,000 comment ranges left open over 10,000
paragraphs (plain view; the agent view names every open thread on every
paragraph, so its text grows with the square of that shape), and 100,000
comment authors with the same initials (agent view). Each run is a child
process, so its peak memory is its own.

    PYTHONPATH=build/python python3 bench/markdown.py [pages ...]
"""
import io
import json
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PR = "http://schemas.openxmlformats.org/package/2006/relationships"
WORDS = ["agreement", "party", "shall", "deliver", "the", "services", "within", "thirty", "days", "of",
         "notice", "payment", "term", "clause", "supplier", "client", "invoice", "premises"]
DATE = "2024-05-01T09:30:00Z"


def words(p, n=30):
    return " ".join(WORDS[(p * 7 + w) % len(WORDS)] for w in range(n))


def run(text):
    return f'<w:r><w:t xml:space="preserve">{text}</w:t></w:r>'


def package(body, comments="", footnotes="", numbering=""):
    parts = {
        "[Content_Types].xml":
            '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
            '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
            '<Default Extension="xml" ContentType="application/xml"/>'
            '<Override PartName="/word/document.xml" ContentType="application/'
            'vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>'
            '<Override PartName="/word/comments.xml" ContentType="application/'
            'vnd.openxmlformats-officedocument.wordprocessingml.comments+xml"/>'
            '<Override PartName="/word/footnotes.xml" ContentType="application/'
            'vnd.openxmlformats-officedocument.wordprocessingml.footnotes+xml"/>'
            '<Override PartName="/word/numbering.xml" ContentType="application/'
            'vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml"/></Types>',
        "_rels/.rels":
            f'<Relationships xmlns="{PR}"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/'
            'officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>',
        "word/_rels/document.xml.rels":
            f'<Relationships xmlns="{PR}">'
            f'<Relationship Id="c" Type="{R}/comments" Target="comments.xml"/>'
            f'<Relationship Id="f" Type="{R}/footnotes" Target="footnotes.xml"/>'
            f'<Relationship Id="n" Type="{R}/numbering" Target="numbering.xml"/></Relationships>',
        "word/document.xml": f'<w:document xmlns:w="{W}" xmlns:r="{R}"><w:body>{body}<w:sectPr/></w:body></w:document>',
        "word/comments.xml": f'<w:comments xmlns:w="{W}">{comments}</w:comments>',
        "word/footnotes.xml": f'<w:footnotes xmlns:w="{W}">{footnotes}</w:footnotes>',
        "word/numbering.xml": f'<w:numbering xmlns:w="{W}">{numbering}</w:numbering>',
    }
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        for name, data in parts.items():
            z.writestr(name, data)
    return buf.getvalue(), sum(len(v) for v in parts.values())


NUMBERING = (
    '<w:abstractNum w:abstractNumId="0"><w:lvl w:ilvl="0"><w:start w:val="1"/><w:numFmt w:val="decimal"/>'
    '<w:lvlText w:val="%1."/></w:lvl></w:abstractNum>'
    '<w:abstractNum w:abstractNumId="1"><w:lvl w:ilvl="0"><w:numFmt w:val="bullet"/><w:lvlText w:val="-"/></w:lvl>'
    '</w:abstractNum><w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num>'
    '<w:num w:numId="2"><w:abstractNumId w:val="1"/></w:num>')


def document(pages):
    """Ten blocks a page: a heading, list items, a table every other page,
    a footnote and a comment every page, a tracked change every 10 blocks."""
    body, comments, notes = [], [], []
    rev = 0
    block = 0
    for page in range(pages):
        body.append(f'<w:p><w:pPr><w:pStyle w:val="Heading2"/></w:pPr>{run(f"Part {page}")}</w:p>')
        for k in range(9):
            block += 1
            text = run(words(block))
            if block % 10 == 0:
                rev += 2
                author = ["Alpha Charlie", "Bravo Delta"][block % 20 // 10]
                text += (f'<w:del w:id="{rev}" w:author="{author}" w:date="{DATE}"><w:r><w:delText>old</w:delText>'
                         f'</w:r></w:del><w:ins w:id="{rev + 1}" w:author="{author}" w:date="{DATE}">'
                         f'{run(" new")}</w:ins>')
            if k == 2:
                notes.append(f'<w:footnote w:id="{page + 1}"><w:p>{run("Note " + words(page, 8))}</w:p></w:footnote>')
                text += f'<w:r><w:footnoteReference w:id="{page + 1}"/></w:r>'
            if k == 4:
                comments.append(f'<w:comment w:id="{page}" w:author="Reviewer One" w:initials="RO" w:date="{DATE}">'
                                f'<w:p>{run("Check " + words(page, 5))}</w:p></w:comment>')
                text = (f'<w:commentRangeStart w:id="{page}"/>{text}<w:commentRangeEnd w:id="{page}"/>'
                        f'<w:r><w:commentReference w:id="{page}"/></w:r>')
            if k in (5, 6):
                num = 1 if k == 5 else 2
                body.append(f'<w:p><w:pPr><w:numPr><w:ilvl w:val="0"/><w:numId w:val="{num}"/></w:numPr></w:pPr>'
                            f'{text}</w:p>')
            elif k == 7 and page % 2 == 0:
                cells = "".join(f'<w:tc><w:p>{run(words(block + c, 3))}</w:p></w:tc>' for c in range(3))
                body.append(f'<w:tbl><w:tblGrid><w:gridCol/><w:gridCol/><w:gridCol/></w:tblGrid>'
                            f'<w:tr>{cells}</w:tr><w:tr>{cells}</w:tr></w:tbl>')
            else:
                body.append(f'<w:p>{text}</w:p>')
    return package("".join(body), "".join(comments), "".join(notes), NUMBERING)


def open_ranges(n):
    body = "".join(f'<w:commentRangeStart w:id="{i}"/>' for i in range(n))
    body += "".join(f'<w:p>{run(words(i, 6))}</w:p>' for i in range(n))
    comments = "".join(f'<w:comment w:id="{i}" w:author="A B"><w:p>{run("c")}</w:p></w:comment>' for i in range(n))
    return package(body, comments)


def same_initials(n):
    comments = "".join(f'<w:comment w:id="{i}" w:author="Alpha Charlie {i}x" w:initials="AC"><w:p>{run("c")}</w:p>'
                       f'</w:comment>' for i in range(n))
    return package(f'<w:p>{run("x")}</w:p>', comments)


CHILD = r"""
import json, resource, sys, time
from quorvel_redlines import _native
data = open(sys.argv[1], "rb").read()
what = sys.argv[2]
import os
def status(key):
    for line in open("/proc/self/status"):
        if line.startswith(key + ":"):
            return int(line.split()[1]) * 1024
now = status("VmRSS")
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")  # resets the peak (VmHWM) to the current resident size
t = time.perf_counter()
if what == "none":
    out = ""
elif what == "markdown":
    out = _native.markdown(data, "all")
else:
    out, _ = _native.read_view(data, page_markers=False)
dt = time.perf_counter() - t
peak = status("VmHWM")
print(json.dumps({"s": dt, "rss": peak - now, "chars": len(out)}))
"""


def ours(path, what):
    r = subprocess.run([sys.executable, "-c", CHILD, path, what], capture_output=True, text=True, check=True)
    return json.loads(r.stdout)


def pandoc(path):
    if not shutil.which("pandoc"):
        return None
    import resource
    import time
    before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    t = time.perf_counter()
    subprocess.run(["pandoc", "-f", "docx", "-t", "gfm", path, "-o", os.devnull], check=True, capture_output=True)
    dt = time.perf_counter() - t
    after = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    return {"s": dt, "rss": max(after, before) * 1024}


def main():
    sizes = [int(a) for a in sys.argv[1:]] or [10, 100, 500]
    mib = 1024 * 1024
    print(f"{'case':>16} {'xml MiB':>8} {'markdown s':>10} {'read_view s':>11} {'pandoc s':>9} "
          f"{'md/pandoc':>9} {'view/pandoc':>11} {'view/md':>8} {'md mem/xml':>10} {'view mem/xml':>12}")
    print("(mem: the child's peak RSS during the call above its resident size just before it)")
    with tempfile.TemporaryDirectory() as tmp:
        cases = [(f"{n} pages", *document(n), True, True) for n in sizes]
        cases.append(("10k open ranges", *open_ranges(10_000), True, False))
        cases.append(("100k authors", *same_initials(100_000), False, True))
        for name, data, xml, plain, agent in cases:
            path = os.path.join(tmp, name.replace(" ", "_") + ".docx")
            with open(path, "wb") as f:
                f.write(data)
            base = 0
            md = ours(path, "markdown") if plain else None
            rv = ours(path, "read_view") if agent else None
            pd = pandoc(path) if name.endswith("pages") else None
            cell = lambda v, w, f="{:.3f}": f.format(v).rjust(w) if v is not None else "-".rjust(w)
            print(f"{name:>16} {xml / mib:8.2f} {cell(md and md['s'], 10)} {cell(rv and rv['s'], 11)} "
                  f"{cell(pd and pd['s'], 9)} {cell(pd and md and md['s'] / pd['s'], 9)} "
                  f"{cell(pd and rv and rv['s'] / pd['s'], 11)} "
                  f"{cell(md and rv and rv['s'] / max(md['s'], 1e-9), 8, '{:.2f}')} "
                  f"{cell(md and (md['rss'] - base) / xml, 10, '{:.1f}')} "
                  f"{cell(rv and (rv['rss'] - base) / xml, 12, '{:.1f}')}", flush=True)


if __name__ == "__main__":
    main()
