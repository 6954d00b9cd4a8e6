"""Small documents built with python-docx for the end-to-end tests."""
import io

import docx


def build(paragraphs=(), table=None, header=None, footer=None, comment=None, numbered=()):
    d = docx.Document()
    for text in paragraphs:
        d.add_paragraph(text)
    for text in numbered:
        d.add_paragraph(text, style="List Number")
    if table:
        t = d.add_table(rows=len(table), cols=len(table[0]))
        for r, row in enumerate(table):
            for c, text in enumerate(row):
                t.cell(r, c).text = text
    section = d.sections[0]
    if header is not None:
        section.header.paragraphs[0].text = header
    if footer is not None:
        section.footer.paragraphs[0].text = footer
    if comment:
        para = d.add_paragraph(comment[0])
        made = d.add_comment(para.runs, text=comment[1], author="Reviewer")
        # A fixed date, so two builds of one comment are the same comment.
        made._comment_elm.set("{%s}date" % W, "2026-01-01T00:00:00Z")
    out = io.BytesIO()
    d.save(out)
    return out.getvalue()


def blocks(items):
    """A document of blocks: a text is a paragraph, a list of rows a table,
    ("bold", [(text, bold), ...]) a paragraph of runs, ("nested", rows) a
    table whose first cell holds a 2x2 table."""
    d = docx.Document()
    for block in items:
        if isinstance(block, str):
            d.add_paragraph(block)
        elif block[0] == "bold":
            p = d.add_paragraph()
            for text, bold in block[1]:
                p.add_run(text).bold = bold
        else:
            rows = block[1] if block[0] == "nested" else block
            t = d.add_table(rows=len(rows), cols=len(rows[0]))
            for r, row in enumerate(rows):
                for c, text in enumerate(row):
                    t.cell(r, c).text = text
            if block[0] == "nested":
                inner = t.cell(0, 0).add_table(rows=2, cols=2)
                for r in range(2):
                    for c in range(2):
                        inner.cell(r, c).text = "n%d%d" % (r, c)
    out = io.BytesIO()
    d.save(out)
    return out.getvalue()


W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"


def with_notes(data, paragraphs, notes):
    """The package with its body replaced by paragraphs holding footnote references.

    paragraphs: (text, [reference, ...]) pairs; a reference is a note id, or
    (id, custom mark) for a reference whose mark text follows it.
    notes: (id, text) pairs, written after the separator notes; a text may be
    a list of paragraph texts, the first holding the note's mark.
    """
    import zipfile

    with zipfile.ZipFile(io.BytesIO(data)) as z:
        parts = {n: z.read(n) for n in z.namelist()}
    body = ""
    for text, refs in paragraphs:
        body += f'<w:p><w:r><w:t xml:space="preserve">{text}</w:t></w:r>'
        for ref in refs:
            note_id, mark = ref if isinstance(ref, tuple) else (ref, None)
            custom = ' w:customMarkFollows="1"' if mark else ""
            body += (f'<w:r><w:rPr><w:rStyle w:val="FootnoteReference"/></w:rPr>'
                     f'<w:footnoteReference{custom} w:id="{note_id}"/></w:r>')
            if mark:
                body += f'<w:r><w:rPr><w:rStyle w:val="FootnoteReference"/></w:rPr><w:t>{mark}</w:t></w:r>'
        body += "</w:p>"
    main = parts["word/document.xml"].decode()
    start = main.index("<w:body>") + len("<w:body>")
    parts["word/document.xml"] = (main[:start] + body + main[main.index("<w:sectPr"):]).encode()
    def note_paragraphs(texts):
        mark = '<w:r><w:rPr><w:rStyle w:val="FootnoteReference"/></w:rPr><w:footnoteRef/></w:r>'
        return "".join(f'<w:p><w:pPr><w:pStyle w:val="FootnoteText"/></w:pPr>{mark if k == 0 else ""}'
                       f'<w:r><w:t xml:space="preserve">{" " if k == 0 else ""}{t}</w:t></w:r></w:p>'
                       for k, t in enumerate(texts))

    defs = "".join(f'<w:footnote w:id="{i}">{note_paragraphs([t] if isinstance(t, str) else t)}</w:footnote>'
                   for i, t in notes)
    parts["word/footnotes.xml"] = (
        f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:footnotes xmlns:w="{W}">'
        '<w:footnote w:type="separator" w:id="-1"><w:p><w:r><w:separator/></w:r></w:p></w:footnote>'
        '<w:footnote w:type="continuationSeparator" w:id="0"><w:p><w:r><w:continuationSeparator/></w:r></w:p>'
        f'</w:footnote>{defs}</w:footnotes>').encode()
    rels = parts["word/_rels/document.xml.rels"].decode()
    parts["word/_rels/document.xml.rels"] = rels.replace(
        "</Relationships>",
        '<Relationship Id="rIdFn" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/footnotes" '
        'Target="footnotes.xml"/></Relationships>').encode()
    types = parts["[Content_Types].xml"].decode()
    parts["[Content_Types].xml"] = types.replace(
        "</Types>",
        '<Override PartName="/word/footnotes.xml" ContentType="application/'
        'vnd.openxmlformats-officedocument.wordprocessingml.footnotes+xml"/></Types>').encode()
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for n, part in parts.items():
            z.writestr(n, part)
    return out.getvalue()


def with_header(texts):
    """A one-paragraph document whose header holds the given paragraphs."""
    d = docx.Document()
    d.add_paragraph("The body stays as it is.")
    header = d.sections[0].header
    header.paragraphs[0].text = texts[0]
    for text in texts[1:]:
        header.add_paragraph(text, style=header.paragraphs[0].style)
    out = io.BytesIO()
    d.save(out)
    return out.getvalue()


def referenced_notes(data):
    """The text of the note each body reference names, in reference order."""
    import xml.etree.ElementTree as ET
    import zipfile

    with zipfile.ZipFile(io.BytesIO(data)) as z:
        body = ET.fromstring(z.read("word/document.xml"))
        notes = ET.fromstring(z.read("word/footnotes.xml"))
    by_id = {n.get(f"{{{W}}}id"): "".join(t.text or "" for t in n.iter(f"{{{W}}}t"))
             for n in notes.iter(f"{{{W}}}footnote")}
    return [by_id.get(r.get(f"{{{W}}}id")) for r in body.iter(f"{{{W}}}footnoteReference")]


_CT = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
       '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
       '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
       '<Default Extension="xml" ContentType="application/xml"/>'
       '<Override PartName="/word/document.xml" ContentType="application/'
       'vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>')
_RELS = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
         '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
         '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
         'relationships/officeDocument" Target="word/document.xml"/></Relationships>')
DOCUMENT_HEAD = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
                 f'<w:document xmlns:w="{W}" '
                 'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><w:body>')


def package(body, main=None):
    """A minimal package whose body is the given XML (or whose main part is main)."""
    import zipfile

    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", _CT)
        z.writestr("_rels/.rels", _RELS)
        z.writestr("word/document.xml", main if main is not None else DOCUMENT_HEAD + body + "</w:body></w:document>")
    return out.getvalue()


def body_paragraphs(data):
    """Every body paragraph's text in document order, table cells included, as python-docx reads it."""
    body = docx.Document(io.BytesIO(data)).element.body
    return ["".join(t.text or "" for t in p.iter(f"{{{W}}}t")) for p in body.iter(f"{{{W}}}p")]


def png(red, green, blue, size=2):
    """A tiny PNG of one colour."""
    import struct
    import zlib

    raw = b"".join(b"\x00" + bytes([red, green, blue]) * size for _ in range(size))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")


def with_pictures(items):
    """A document of paragraphs: a text, or an (r, g, b) colour for an inline picture of it."""
    from docx.shared import Inches

    d = docx.Document()
    for item in items:
        if isinstance(item, str):
            d.add_paragraph(item)
        else:
            d.add_paragraph().add_run().add_picture(io.BytesIO(png(*item)), width=Inches(0.5))
    out = io.BytesIO()
    d.save(out)
    return out.getvalue()


def with_body(data, body, extra_parts=None, namespaces=""):
    """The package with its body content replaced by the given XML (the final
    section properties kept) and further parts stored as they are given."""
    import zipfile

    with zipfile.ZipFile(io.BytesIO(data)) as z:
        parts = {n: z.read(n) for n in z.namelist()}
    main = parts["word/document.xml"].decode()
    start = main.index("<w:body>") + len("<w:body>")
    if namespaces:
        main = main.replace("<w:document ", f"<w:document {namespaces} ", 1)
        start = main.index("<w:body>") + len("<w:body>")
    parts["word/document.xml"] = (main[:start] + body + main[main.index("<w:sectPr"):]).encode()
    for name, content in (extra_parts or {}).items():
        parts[name] = content if isinstance(content, bytes) else content.encode()
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for n, part in parts.items():
            z.writestr(n, part)
    return out.getvalue()


def sound_redline(original, modified, shown, author):
    """The redline of the pair, once each of its readings is checked to show
    its document as `shown` reads it and to compare with it as no change."""
    import json

    from quorvel_redlines import _native

    redline = _native.compare_documents(original, modified, author)
    for side, document, reading in (("accept", modified, _native.accept_revisions(redline)),
                                    ("reject", original, _native.reject_revisions(redline))):
        assert shown(reading) == shown(document), side
        assert json.loads(_native.list_changes_json(_native.compare_documents(document, reading, author))) == [], side
    return redline
