#!/usr/bin/env python3
"""Hostile shapes that used to take quadratic time or unbounded memory, each at
growing sizes in a child process of its own (time and peak memory are its
own): the growth factor between sizes is printed beside each row. Near-linear
work shows factors close to the size factor; quadratic work shows its square.

    PYTHONPATH=build/python python3 bench/hostile.py [shape ...]
"""
import io
import json
import subprocess
import sys
import time
import zipfile

W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"


def package(body, root_attrs=""):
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
                   f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document xmlns:w="{W}"{root_attrs}>'
                   f"<w:body>{body}<w:sectPr/></w:body></w:document>")
    return out.getvalue()


def paragraphs(texts):
    return "".join(f'<w:p><w:r><w:t xml:space="preserve">{t}</w:t></w:r></w:p>' for t in texts)


# Each shape: (sizes, make(n) -> (call, inputs)); the call is run on the inputs.
def every_paragraph_changed(n):
    a = package(paragraphs(f"clause {i} alpha beta" for i in range(n)))
    b = package(paragraphs(f"clause {i} gamma delta" for i in range(n)))
    return "compare_documents", [a, b]


def long_paragraph_half_changed(n):
    words = [f"w{i}" for i in range(n)]
    changed = [w if i % 2 else f"x{i}" for i, w in enumerate(words)]
    return "compare_documents", [package(paragraphs([" ".join(words)])), package(paragraphs([" ".join(changed)]))]


def same_against_alternating(n):
    a = " ".join(["same"] * n)
    b = " ".join("same" if i % 2 == 0 else "diff" for i in range(n))
    return "compare_documents", [package(paragraphs([a])), package(paragraphs([b]))]


def namespace_declarations(n):
    attrs = "".join(f' xmlns:n{i}="urn:x-{i}"' for i in range(n))
    a = package(paragraphs(["one two three"]), attrs)
    b = package(paragraphs(["one two four"]), attrs)
    return "compare_documents", [a, b]


def namespace_declarations_accept(n):
    attrs = "".join(f' xmlns:n{i}="urn:x-{i}"' for i in range(n))
    return "accept_revisions", [package(paragraphs(["one two three"]), attrs)]


def field_begins_without_ends(n):
    runs = '<w:r><w:fldChar w:fldCharType="begin"/></w:r>' * n
    return "get_revisions_json", [package(f"<w:p>{runs}<w:r><w:t>x</w:t></w:r></w:p>")]


def nested_content_controls(n):
    def doc(text):
        return package("<w:sdt><w:sdtContent>" * n + paragraphs([text]) + "</w:sdtContent></w:sdt>" * n)
    limits = {"max_xml_depth": 2 * n + 10}
    return "compare_documents", [doc("one two three"), doc("one two four")], {"input_limits": limits}


def one_letter_paragraphs(n):
    a = package(paragraphs("a" for _ in range(n)))
    b = package(paragraphs("b" for _ in range(n)))
    return "compare_documents", [a, b]


def namespace_declarations_inspect(n):
    attrs = "".join(f' xmlns:n{i}="urn:x-{i}"' for i in range(n))
    return "inspect_json", [package(paragraphs(["one two three"]), attrs)]


def table_rows_against_short(n):
    rows = "<w:tr><w:tc><w:p/></w:tc><w:tc><w:p/></w:tc></w:tr>" * n
    return "compare_documents", [package(f"<w:tbl>{rows}</w:tbl>"), package(paragraphs(["short"]))]


def wide_row_in_banded_style(n):
    """A row of n cells in a table style whose row and column formats give
    its text properties (python-docx's "Light Shading Accent 1"), against the
    same with one word more before it: each cell's place in its row is read."""
    import docx
    import re
    d = docx.Document()
    d.add_paragraph("Before the table.")
    table = d.add_table(rows=2, cols=2)
    table.style = d.styles["Light Shading Accent 1"]
    raw = io.BytesIO()
    d.save(raw)

    def widened(word):
        out = io.BytesIO()
        with zipfile.ZipFile(io.BytesIO(raw.getvalue())) as zin, zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
            for info in zin.infolist():
                data = zin.read(info)
                if info.filename == "word/document.xml":
                    xml = data.decode()
                    cell = re.search(r"<w:tc>.*?</w:tc>", xml, re.S).group(0)
                    xml = re.sub(r"(<w:tr[ >].*?)<w:tc>.*?</w:tc><w:tc>.*?</w:tc>", lambda m: m.group(1) + cell * n,
                                 xml, count=2, flags=re.S)
                    data = xml.replace("Before the table.", word).encode()
                z.writestr(info, data)
        return out.getvalue()

    return "compare_documents", [widened("Before the table."), widened("Before the new table.")]


def plan_inserting_one_paragraph(body, after="p1"):
    plan = {"schema_version": 1, "author": "A", "operations": [
        {"kind": "insert_paragraph", "paragraph": after, "position": "after", "runs": [{"text": "new"}]}]}
    return "edit_json", [package(body), json.dumps(plan)]


def edit_one_paragraph_into_many(n):
    return plan_inserting_one_paragraph(paragraphs(f"p {i}" for i in range(n)))


def edit_one_paragraph_into_many_sections(n):
    section = "<w:p><w:pPr><w:sectPr/></w:pPr><w:r><w:t>s</w:t></w:r></w:p>"
    return plan_inserting_one_paragraph(section * n)


def edit_one_paragraph_into_many_bookmarks(n):
    marks = "".join(f'<w:bookmarkStart w:id="{i}" w:name="b{i}"/><w:bookmarkEnd w:id="{i}"/>' for i in range(n))
    # One paragraph holds them all: the new one goes after it.
    return plan_inserting_one_paragraph(f"<w:p>{marks}<w:r><w:t>x</w:t></w:r></w:p>", "p0")


def footnotes_against_short(n):
    notes_ns = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/footnotes"
    refs = "".join(f'<w:p><w:r><w:t>n{i}</w:t></w:r><w:r><w:footnoteReference w:id="{i + 1}"/></w:r></w:p>'
                   for i in range(n))
    notes = "".join(f'<w:footnote w:id="{i + 1}"><w:p><w:r><w:t>note {i}</w:t></w:r></w:p></w:footnote>'
                    for i in range(n))
    out = io.BytesIO()
    with zipfile.ZipFile(io.BytesIO(package(refs))) as src, zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for info in src.infolist():
            data = src.read(info)
            if info.filename == "[Content_Types].xml":
                data = data.replace(b"</Types>", b'<Override PartName="/word/footnotes.xml" ContentType="application/'
                                    b'vnd.openxmlformats-officedocument.wordprocessingml.footnotes+xml"/></Types>')
            z.writestr(info, data)
        z.writestr("word/_rels/document.xml.rels",
                   '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                   f'<Relationship Id="rId9" Type="{notes_ns}" Target="footnotes.xml"/></Relationships>')
        z.writestr("word/footnotes.xml", f'<w:footnotes xmlns:w="{W}">{notes}</w:footnotes>')
    return "compare_documents", [out.getvalue(), package(paragraphs(["short"]))]


def markdown_footnotes_redline(n):
    text = "".join(f"Para {i}[^n{i}].\n\n" for i in range(n)) + "".join(f"[^n{i}]: note {i}\n" for i in range(n))
    return "redline_documents", [text, "Para short.\n"], {"author": "A", "date": "2026-01-01T00:00:00Z"}


def read_view_tiny_paragraphs(n):
    return "read_view", [package("<w:p><w:r><w:t>a</w:t></w:r></w:p>" * n)]


SHAPES = {
    "every_paragraph_changed": ([1000, 2000, 4000, 20000], every_paragraph_changed),
    "long_paragraph_half_changed": ([25000, 50000, 100000, 200000], long_paragraph_half_changed),
    "same_against_alternating": ([50000, 100000, 200000], same_against_alternating),
    "namespace_declarations": ([25000, 50000, 100000], namespace_declarations),
    "namespace_declarations_accept": ([25000, 50000, 100000], namespace_declarations_accept),
    "field_begins_without_ends": ([2000, 5000, 50000], field_begins_without_ends),
    "nested_content_controls": ([50000, 100000, 500000], nested_content_controls),
    "one_letter_paragraphs": ([2000, 4000, 8000, 1800000], one_letter_paragraphs),
    "namespace_declarations_inspect": ([10000, 20000, 40000, 100000], namespace_declarations_inspect),
    "table_rows_against_short": ([10000, 25000, 50000, 100000], table_rows_against_short),
    "edit_one_paragraph_into_many": ([10000, 25000, 50000, 100000], edit_one_paragraph_into_many),
    "edit_one_paragraph_into_many_sections": ([10000, 25000, 50000, 100000], edit_one_paragraph_into_many_sections),
    "edit_one_paragraph_into_many_bookmarks": ([10000, 25000, 50000, 100000], edit_one_paragraph_into_many_bookmarks),
    "footnotes_against_short": ([2000, 4000, 8000], footnotes_against_short),
    "wide_row_in_banded_style": ([1000, 2000, 4000], wide_row_in_banded_style),
    "markdown_footnotes_redline": ([2500, 5000, 10000, 20000], markdown_footnotes_redline),
    "read_view_tiny_paragraphs": ([125000, 250000, 500000, 1000000], read_view_tiny_paragraphs),
}

CHILD = """
import json, resource, sys, time
from quorvel_redlines import _native
call, kwargs = sys.argv[1], json.loads(sys.argv[2])
inputs = [open(p, "rb").read() for p in sys.argv[3:]]
inputs = [i.decode() if p.endswith(".txt") else i for p, i in zip(sys.argv[3:], inputs)]
start = time.perf_counter()
try:
    out = getattr(_native, call)(*inputs, **kwargs)
    # An edit plan that failed returns its report: not the work measured.
    outcome = "plan failed" if call == "edit_json" and not out[0] else "result"
except MemoryError:
    outcome = "MemoryError"
except _native.QuorvelError as e:
    outcome = str(e)[:60]
took = time.perf_counter() - start
print(f"{took:.3f} {resource.getrusage(resource.RUSAGE_SELF).ru_maxrss // 1024} {outcome}")
"""


def run(call, inputs, kwargs, timeout):
    import tempfile
    import pathlib
    with tempfile.TemporaryDirectory() as tmp:
        paths = []
        for i, data in enumerate(inputs):
            text = isinstance(data, str)
            p = pathlib.Path(tmp) / f"in{i}.{'txt' if text else 'docx'}"
            p.write_bytes(data.encode() if text else data)
            paths.append(str(p))
        try:
            done = subprocess.run([sys.executable, "-c", CHILD, call, json.dumps(kwargs), *paths],
                                  capture_output=True, text=True,
                                  timeout=timeout)
        except subprocess.TimeoutExpired:
            return None, None, f"over {timeout} s"
        if done.returncode != 0:
            return None, None, f"exit {done.returncode}: {done.stderr[-200:]}"
        took, rss, outcome = done.stdout.split(" ", 2)
        return float(took), int(rss), outcome.strip()


def main():
    names = sys.argv[1:] or list(SHAPES)
    for name in names:
        sizes, make = SHAPES[name]
        print(name)
        last = None
        for n in sizes:
            made = make(n)
            call, inputs, kwargs = made if len(made) == 3 else (*made, {})
            took, rss, outcome = run(call, inputs, kwargs, 300)
            disk = sum(len(i) for i in inputs)
            if took is None:
                print(f"  n={n:>9,}  {disk / 1e3:9.1f} KB  {outcome}")
                last = None
                continue
            growth = f"x{took / last[1]:.1f} time for x{n / last[0]:.1f} size" if last and last[1] > 0.01 else ""
            print(f"  n={n:>9,}  {disk / 1e3:9.1f} KB  {took:8.2f} s  {rss:6} MiB  {outcome:12}  {growth}")
            last = (n, took)


if __name__ == "__main__":
    main()
