#!/usr/bin/env python3
"""Hostile inputs, each small on disk: packages with lying ZIP headers, names
that are not UTF-8 and parts that are not well formed, plans with repeated
keys and out-of-range selectors.

Imported by the hostile-input tests; run as a script it writes every input
as a seed of the fuzz targets that read its kind:

    python3 tests/python/hostile_inputs.py fuzz/corpus
"""
import io
import json
import sys
import zipfile

W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"

CONTENT_TYPES = (
    '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
    '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
    '<Default Extension="xml" ContentType="application/xml"/>'
    '<Override PartName="/word/document.xml" ContentType="application/'
    'vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>')
PACKAGE_RELS = (
    '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
    '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
    'relationships/officeDocument" Target="word/document.xml"/></Relationships>')


def document_xml(body, root_attrs=""):
    return (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document xmlns:w="{W}"{root_attrs}>'
            f"<w:body>{body}<w:sectPr/></w:body></w:document>")


def paragraphs(texts):
    return "".join(f'<w:p><w:r><w:t xml:space="preserve">{t}</w:t></w:r></w:p>' for t in texts)


def package(document, extra=()):
    """A minimal package around the main part (text or bytes), with extra (name, bytes) entries."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", CONTENT_TYPES)
        z.writestr("_rels/.rels", PACKAGE_RELS)
        z.writestr("word/document.xml", document if isinstance(document, bytes) else document.encode())
        for name, data in extra:
            z.writestr(name, data)
    return out.getvalue()


PLAIN = package(document_xml(paragraphs(["one two three"])))


def renamed(data, placeholder, raw, central_only=False):
    """The archive with the entry name `placeholder` written as the raw bytes
    `raw` (same length) in the central directory, and in the local header too
    unless central_only."""
    assert len(placeholder) == len(raw)
    central = data.index(b"PK\x01\x02")
    head, tail = data[:central], data[central:]
    if not central_only:
        head = head.replace(placeholder, raw)
    return head + tail.replace(placeholder, raw)


def with_central_field(data, name, offset, change):
    """The package with one 32-bit central-directory field of entry `name` changed."""
    import struct
    b = bytearray(data)
    at = b.find(b"PK\x01\x02")
    while at >= 0:
        length = struct.unpack_from("<H", b, at + 28)[0]
        if bytes(b[at + 46:at + 46 + length]) == name:
            struct.pack_into("<I", b, at + offset, change(struct.unpack_from("<I", b, at + offset)[0]))
        at = b.find(b"PK\x01\x02", at + 4)
    return bytes(b)


def duplicate_main():
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        z.writestr("[Content_Types].xml", CONTENT_TYPES)
        z.writestr("_rels/.rels", PACKAGE_RELS)
        z.writestr("word/document.xml", document_xml(paragraphs(["one"])))
        with_dupe = zipfile.ZipInfo("word/document.xml")
        import warnings
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            z.writestr(with_dupe, document_xml(paragraphs(["two"])))
    return out.getvalue()


# Package faults: (name, bytes).
PACKAGE_FAULTS = {
    "name not UTF-8, local header differs": renamed(
        package(document_xml(paragraphs(["x"])), [("word/endnotes.xmQ", b"<a/>")]),
        b"word/endnotes.xmQ", b"word/endnotes.xm\xcf", central_only=True),
    "CRC mismatch": with_central_field(PLAIN, b"word/document.xml", 16, lambda v: v ^ 1),
    "duplicate main part": duplicate_main(),
    "local and central names differ": renamed(PLAIN, b"word/document.xml", b"word/documenT.xml", central_only=True),
}

# A package that is sound but for an entry name that is not UTF-8.
NON_UTF8_NAME = renamed(package(document_xml(paragraphs(["one two three"])), [("docProps/extraQ.xml", b"<a/>")]),
                        b"docProps/extraQ.xml", b"docProps/extra\xcf.xml")

# Main parts that are not well formed, each as the bytes of word/document.xml.
MALFORMED_PARTS = {
    "empty part": b"",
    "two roots": document_xml(paragraphs(["a"])).encode() + f'<w:document xmlns:w="{W}"><w:body>'
                 f'{paragraphs(["b"])}</w:body></w:document>'.encode(),
    "control character": document_xml(paragraphs(["a\x01b"])).encode(),
    "invalid UTF-8": document_xml(paragraphs(["a\udcff\udcfeb"])).encode("utf-8", "surrogateescape"),
    "duplicate attribute": document_xml('<w:p><w:r><w:t xml:space="preserve" xml:space="default">a</w:t></w:r></w:p>').encode(),
    "unbound prefix": document_xml("<w:p><zz:r><w:t>x</w:t></zz:r></w:p>").encode(),
    "reference to U+0000": document_xml(paragraphs(["a&#0;b"])).encode(),
    "undefined entity": document_xml(paragraphs(["a&lol9;b"])).encode(),
    "reference to a surrogate": document_xml(paragraphs(["a&#xD800;b"])).encode(),
}
MALFORMED = {name: package(part) for name, part in MALFORMED_PARTS.items()}

TWO_BODY_SECTIONS = package(document_xml(paragraphs(["one"]) + "<w:sectPr/>"))

PLAN_FAULTS = {
    "author twice": ('{"schema_version":1,"author":"A","author":"B","operations":[]}', "duplicate field `author`"),
    "operations twice": ('{"schema_version":1,"author":"A","operations":[],"operations":[]}',
                         "duplicate field `operations`"),
    "index 2^64": ('{"schema_version":1,"author":"A","operations":[{"kind":"delete","paragraph":'
                   '{"index":18446744073709551616},"find":"a"}]}', "`index` takes a whole number"),
    "index -1": ('{"schema_version":1,"author":"A","operations":[{"kind":"delete","paragraph":{"index":-1},'
                 '"find":"a"}]}', "`index` takes a whole number"),
    "index 1.5": ('{"schema_version":1,"author":"A","operations":[{"kind":"delete","paragraph":{"index":1.5},'
                  '"find":"a"}]}', "`index` takes a whole number"),
}


def large_png(size=4000):
    """A one-bit grey PNG of size x size pixels, about 2 KB."""
    import struct
    import zlib
    raw = (b"\x00" + b"\x00" * ((size + 7) // 8)) * size

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 1, 0, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def large_picture_referenced(times):
    """A document whose one large picture part stands inline `times` times."""
    import docx
    from docx.shared import Inches
    d = docx.Document()
    picture = large_png()
    for _ in range(times):
        d.add_paragraph().add_run().add_picture(io.BytesIO(picture), width=Inches(0.5))
    out = io.BytesIO()
    d.save(out)
    return out.getvalue()


def plan(operations):
    return json.dumps({"schema_version": 1, "author": "A", "operations": operations})


def inserted_paragraphs(count, words=0):
    return plan([{"kind": "insert_paragraph", "paragraph": {"index": 0}, "runs": [{"text": f"{i} " + "w " * words}]}
                 for i in range(count)])


def long_run(size):
    return plan([{"kind": "insert", "paragraph": {"index": 0}, "position": "end", "text": "a" * size}])


def table_rows(count):
    return plan([{"kind": "insert_table", "paragraph": {"index": 0}, "rows": [["a"]] * count}])


# Plans that grow the document past what the comparison takes, or nearly,
# each built when asked for (the largest is 20 MiB of text).
LARGE_PLANS = {
    "20,000 inserted paragraphs": lambda: inserted_paragraphs(20_000),
    "20,000 inserted paragraphs of 1 KiB": lambda: inserted_paragraphs(20_000, 511),
    "a 20 MiB run": lambda: long_run(20 << 20),
    "200,000 table rows": lambda: table_rows(200_000),
}
# The same shapes small enough to seed the plan fuzz targets.
GROWING_PLAN_SEEDS = {
    "inserted paragraphs": inserted_paragraphs(100),
    "long run": long_run(8 << 10),
    "table rows": table_rows(1000),
}


# Markdown texts.
MARKDOWN_FAULTS = {
    "many footnotes": "".join(f"Para {i}[^n{i}].\n\n" for i in range(200))
                      + "".join(f"[^n{i}]: note {i}\n" for i in range(200)),
    "unclosed critic marks": "{++ a {-- b {~~ c ~> d {>> e " * 50,
}


def all_inputs():
    """Every input above as (file name, bytes)."""
    def slug(text):
        return "".join(c if c.isalnum() else "_" for c in text)
    for name, data in PACKAGE_FAULTS.items():
        yield f"package_{slug(name)}.docx", data
    yield "non_utf8_name.docx", NON_UTF8_NAME
    for name, data in MALFORMED.items():
        yield f"malformed_{slug(name)}.docx", data
    yield "two_body_sections.docx", TWO_BODY_SECTIONS
    yield "large_picture_referenced.docx", large_picture_referenced(40)
    for name, (text, _) in PLAN_FAULTS.items():
        yield f"plan_{slug(name)}.json", text.encode()
    for name, text in GROWING_PLAN_SEEDS.items():
        yield f"plan_{slug(name)}.json", text.encode()
    for name, text in MARKDOWN_FAULTS.items():
        yield f"markdown_{slug(name)}.md", text.encode()


# The fuzz targets each kind of input seeds, by file extension.
FUZZ_TARGETS = {".docx": ["admit_open", "validate_repair", "markdown_convert", "render_pdf", "read_view"],
                ".json": ["edit_plan", "edit_json"], ".md": ["markdown_write"]}

if __name__ == "__main__":
    import pathlib
    target = pathlib.Path(sys.argv[1])
    for file_name, data in all_inputs():
        for fuzz_target in FUZZ_TARGETS[pathlib.Path(file_name).suffix]:
            (target / fuzz_target).mkdir(parents=True, exist_ok=True)
            (target / fuzz_target / f"hostile_{file_name}").write_bytes(data)
