#!/usr/bin/env python3
"""compare_documents on generated pairs of 10, 100 and 500 pages in which 2%
of the paragraphs are split, joined or have a sentence moved into the next
paragraph; then two hostile cases: a whole replacement of 2,000 paragraphs a
side, and a region holding 200,000 punctuation-joined tokens. Each run is a
child process, so its peak memory is its own. When LibreOffice with
python3-uno is installed, its own comparison of the same pairs runs in the
same session and the ratio is printed.

    PYTHONPATH=build/python python3 bench/restream.py [pages ...]
"""
import io
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import textwrap
import zipfile

W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
WORDS = ["agreement", "party", "shall", "deliver", "the", "services", "within", "thirty", "days", "of",
         "notice", "payment", "term", "clause", "supplier", "client", "invoice", "premises"]


def sentence(p, s):
    words = [WORDS[(p * 7 + s * 3 + w) % len(WORDS)] for w in range(12)]
    return f"Section {p}.{s} " + " ".join(words) + "."


def package(paragraphs):
    body = "".join(f'<w:p><w:r><w:t xml:space="preserve">{t}</w:t></w:r></w:p>' for t in paragraphs)
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml",
                   '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
                   '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                   '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
                   '<Default Extension="xml" ContentType="application/xml"/>'
                   '<Override PartName="/word/document.xml" ContentType="application/'
                   'vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>')
        z.writestr("_rels/.rels",
                   '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
                   '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                   '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
                   'relationships/officeDocument" Target="word/document.xml"/></Relationships>')
        z.writestr("word/document.xml",
                   f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document xmlns:w="{W}">'
                   f"<w:body>{body}<w:sectPr/></w:body></w:document>")
    return out.getvalue()


def moved_pair(pages):
    """Ten paragraphs of two sentences a page; of every 50 paragraphs one is
    split, one joined with the next and one gives its second sentence to the
    next paragraph."""
    original, modified = [], []
    n = pages * 10
    p = 0
    while p < n:
        a, b = sentence(p, 0), sentence(p, 1)
        para = a + " " + b
        original.append(para)
        k = p % 50
        if k == 10:
            modified += [a, b]
        elif k == 20 and p + 1 < n:
            nxt = sentence(p + 1, 0) + " " + sentence(p + 1, 1)
            original.append(nxt)
            modified.append(para + " " + nxt)
            p += 1
        elif k == 30 and p + 1 < n:
            nxt = sentence(p + 1, 0) + " " + sentence(p + 1, 1)
            original.append(nxt)
            modified += [a, b + " " + nxt]
            p += 1
        else:
            modified.append(para)
        p += 1
    return package(original), package(modified)


def replacement_pair(n=2000):
    a = [f"Original clause {i} about delivery of goods and the premises of the client." for i in range(n)]
    b = [f"Replacement wording {i} on invoices, interest and the governing law." for i in range(n)]
    return package(a), package(b)


def punctuation_pair(tokens=200_000):
    run = ".".join(str(i) for i in range(tokens // 2))
    a = ["Intro.", f"Start {run} end. Tail sentence here.", "Close."]
    b = ["Intro.", f"Start {run} end.", "Tail sentence here.", "Close."]
    return package(a), package(b)


CHILD = textwrap.dedent("""
    import resource, sys, time
    from quorvel_redlines import _native
    a, b = open(sys.argv[1], "rb").read(), open(sys.argv[2], "rb").read()
    t = time.perf_counter()
    _native.compare_documents(a, b)
    print(time.perf_counter() - t, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss // 1024)
""")

LO_CHILD = textwrap.dedent("""
    import os, subprocess, sys, tempfile, time
    import uno
    from com.sun.star.beans import PropertyValue
    def prop(n, v):
        p = PropertyValue(); p.Name = n; p.Value = v; return p
    profile = tempfile.mkdtemp(prefix="qrv-lo-bench-")
    pipe = "qrvbench%d" % os.getpid()
    office = subprocess.Popen(["soffice", "--headless", "--invisible", "--norestore", "--nologo",
                               "-env:UserInstallation=file://" + profile, "--accept=pipe,name=%s;urp;" % pipe],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        local = uno.getComponentContext()
        resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
        ctx = None
        for _ in range(120):
            try:
                ctx = resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe); break
            except Exception:
                time.sleep(0.5)
        desktop = ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)
        helper = ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.DispatchHelper", ctx)
        for a, b in zip(sys.argv[1::2], sys.argv[2::2]):
            doc = desktop.loadComponentFromURL(uno.systemPathToFileUrl(a), "_blank", 0, (prop("Hidden", True),))
            frame = doc.getCurrentController().getFrame()
            t = time.perf_counter()
            helper.executeDispatch(frame, ".uno:CompareDocuments", "", 0, (prop("URL", uno.systemPathToFileUrl(b)),))
            seconds = time.perf_counter() - t
            print(seconds, doc.getRedlines().getCount(), flush=True)
            doc.close(True)
    finally:
        office.terminate()
        office.wait()
""")


def office_ready():
    if shutil.which("soffice") is None or not os.path.exists("/usr/bin/python3"):
        return False
    return subprocess.run(["/usr/bin/python3", "-c", "import uno"], capture_output=True).returncode == 0


def main():
    pages = [int(x) for x in sys.argv[1:]] or [10, 100, 500]
    cases = [(f"{p} pages, 2% split/joined/moved", moved_pair(p)) for p in pages]
    cases.append(("whole replacement, 2,000 paragraphs a side", replacement_pair()))
    cases.append(("200,000 punctuation-joined tokens", punctuation_pair()))
    with tempfile.TemporaryDirectory() as tmp:
        files = []
        for i, (name, (a, b)) in enumerate(cases):
            pa, pb = pathlib.Path(tmp, f"{i}a.docx"), pathlib.Path(tmp, f"{i}b.docx")
            pa.write_bytes(a)
            pb.write_bytes(b)
            files.append((name, str(pa), str(pb)))
        ours = {}
        for name, pa, pb in files:
            out = subprocess.run([sys.executable, "-c", CHILD, pa, pb], capture_output=True, text=True, check=True)
            seconds, mib = out.stdout.split()
            ours[name] = float(seconds)
            print(f"{name:45s} {float(seconds):8.3f} s  peak {int(mib):5d} MiB", flush=True)
        if office_ready():
            # One office per pair: a second comparison in the same office can bring it down.
            for name, pa, pb in files:
                if "pages" not in name:
                    continue
                out = subprocess.run(["/usr/bin/python3", "-c", LO_CHILD, pa, pb], capture_output=True, text=True,
                                     timeout=3600)
                if out.returncode != 0 or not out.stdout.split():
                    print(f"LibreOffice {name:33s} failed")
                    continue
                lo, changes = out.stdout.split()[:2]
                print(f"LibreOffice {name:33s} {float(lo):8.3f} s  ({changes} changes)  "
                      f"ours/LibreOffice {ours[name] / float(lo):6.2f}")
        else:
            print("LibreOffice with python3-uno is not installed: no peer timing")


if __name__ == "__main__":
    main()
