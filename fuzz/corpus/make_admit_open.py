#!/usr/bin/env python3
"""Writes the seed corpus of the admit_open fuzz target (small packages made here)."""
import io, os, struct, zipfile, zlib

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "admit_open")
T = "http://schemas.openxmlformats.org"
S = "http://purl.oclc.org/ooxml"
CT = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
      f'<Types xmlns="{T}/package/2006/content-types">'
      '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
      '<Default Extension="xml" ContentType="application/xml"/>'
      '<Default Extension="png" ContentType="image/png"/>'
      '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>'
      '</Types>')
def rels(body):
    return f'<Relationships xmlns="{T}/package/2006/relationships">{body}</Relationships>'
PKG_RELS = rels(f'<Relationship Id="rId1" Type="{T}/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>')
DOC = (f'<w:document xmlns:w="{T}/wordprocessingml/2006/main"><w:body><w:p w:rsidR="00A1"><w:r><w:t>Hello</w:t></w:r></w:p>'
       '<w:sectPr/></w:body></w:document>')
DOC_RELS = rels(f'<Relationship Id="rId1" Type="{T}/officeDocument/2006/relationships/image" Target="media/a.png"/>'
                f'<Relationship Id="rId2" Type="{T}/officeDocument/2006/relationships/hyperlink" Target="http://x/?a&amp;b" TargetMode="External"/>'
                f'<Relationship Id="rId1" Type="{T}/officeDocument/2006/relationships/image" Target="media/a.png"></Relationship>')

def package(entries, method=zipfile.ZIP_DEFLATED):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", method) as z:
        for name, data in entries:
            z.writestr(zipfile.ZipInfo(name, (1980, 1, 1, 0, 0, 0)), data, compress_type=method)
    return buf.getvalue()

def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)

os.makedirs(HERE, exist_ok=True)
base = [("[Content_Types].xml", CT), ("_rels/.rels", PKG_RELS), ("word/document.xml", DOC)]
write("minimal.docx", package(base))
write("stored.docx", package(base, zipfile.ZIP_STORED))
write("with_parts.docx", package(base + [("word/", ""), ("word/_rels/document.xml.rels", DOC_RELS),
                                        ("word/media/a.png", b"\x89PNG\r\n\x1a\n" + bytes(64))]))
write("strict.docx", package([("[Content_Types].xml", CT), ("_rels/.rels", PKG_RELS.replace(f"{T}/officeDocument/2006/relationships", f"{S}/officeDocument/relationships")),
                              ("word/document.xml", DOC.replace(f"{T}/wordprocessingml/2006/main", f"{S}/wordprocessingml/main"))]))
write("utf16.docx", package(base[:2] + [("word/document.xml", "\ufeff" .encode("utf-16-le") + DOC.encode("utf-16-le"))]))
write("utf16_declared.docx", package(base[:2] + [("word/document.xml", ("\ufeff<?xml version='1.0' encoding='UTF-16'?>" + DOC).encode("utf-16-be"))]))
write("latin1.docx", package(base[:2] + [("word/document.xml", ("<?xml version='1.0' encoding='ISO-8859-1'?>" + DOC.replace("Hello", "H\u00e9llo")).encode("latin-1"))]))
write("doctype.docx", package(base[:2] + [("word/document.xml", "<!DOCTYPE w:document [<!ENTITY x 'y>'>]>" + DOC + "tail<w:p/>")]))
# Deflated zeros whose declared size lies: the budgets must stop them.
bomb = package(base + [("word/media/zeros.bin", bytes(4 << 20))])
write("zeros.docx", bomb)
# The same with a central directory that declares 10 inflated bytes.
at = bomb.rindex(b"PK\x01\x02" + bomb[bomb.rindex(b"PK\x01\x02") + 4:bomb.rindex(b"PK\x01\x02") + 6])
write("zeros_lying.docx", bomb[:at + 24] + struct.pack("<I", 10) + bomb[at + 28:])
write("not_zip.bin", b"{\\rtf1 hello}")
write("cfb.bin", bytes.fromhex("D0CF11E0A1B11AE1") + bytes(24))
write("end_record.bin", b"PK\x05\x06" + bytes(6) + b"\xff\xff" + bytes(10))
