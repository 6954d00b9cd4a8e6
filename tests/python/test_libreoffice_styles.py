"""Style definitions that differ between the two documents show as tracked
style changes, and our accept and reject outputs read, in LibreOffice
(headless, a black box), with the modified's and the original's formatting.
The pairs are made here by real writers: LibreOffice from flat ODT with two
style sets, pandoc from one text with two reference documents. LibreOffice
does not read change records inside styles, so our outputs are read, not the
redline."""
import io
import json
import os
import pathlib
import re
import shutil
import subprocess
import tempfile
import zipfile

import pytest

from quorvel_redlines import _native

ROOT = pathlib.Path(__file__).resolve().parents[2]
SYSTEM_PYTHON = "/usr/bin/python3"


def _office_ready():
    if shutil.which("soffice") is None or not os.path.exists(SYSTEM_PYTHON):
        return False
    return subprocess.run([SYSTEM_PYTHON, "-c", "import uno"], capture_output=True).returncode == 0


pytestmark = [
    pytest.mark.slow,
    pytest.mark.skipif(not _office_ready(), reason="LibreOffice with python3-uno is not installed"),
]

FODT = """<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.text">
 <office:font-face-decls>
  <style:font-face style:name="Liberation Serif" svg:font-family="'Liberation Serif'" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"/>
  <style:font-face style:name="DejaVu Sans" svg:font-family="'DejaVu Sans'" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"/>
 </office:font-face-decls>
 <office:styles>
  <style:default-style style:family="paragraph">
   <style:paragraph-properties fo:margin-bottom="{dd_below}"/>
   <style:text-properties style:font-name="{font}" fo:font-size="{dd_size}"/>
  </style:default-style>
  <style:style style:name="Standard" style:family="paragraph"/>
  <style:style style:name="Text_20_body" style:display-name="Text body" style:family="paragraph" style:parent-style-name="Standard">
   <style:paragraph-properties fo:margin-top="{body_above}" fo:margin-bottom="{body_below}"/>
  </style:style>
  <style:style style:name="Heading_20_1" style:display-name="Heading 1" style:family="paragraph" style:parent-style-name="Standard">
   <style:text-properties fo:font-size="{h1_size}" fo:font-weight="bold" fo:font-style="{h1_style}"/>
  </style:style>
 </office:styles>
 <office:body><office:text>
  <text:h text:style-name="Heading_20_1" text:outline-level="1">Terms of the agreement</text:h>
  <text:p text:style-name="Text_20_body">The parties agree as follows.</text:p>
  <text:p text:style-name="Standard">Signed in two copies.</text:p>
 </office:text></office:body>
</office:document>
"""

ORIGINAL = dict(font="Liberation Serif", dd_size="12pt", dd_below="0cm", body_above="0cm", body_below="0.25cm",
                h1_size="18pt", h1_style="normal")
MODIFIED = dict(font="DejaVu Sans", dd_size="11pt", dd_below="0.2cm", body_above="0.3cm", body_below="0.5cm",
                h1_size="22pt", h1_style="italic")


def read(*documents):
    """Per document, [text, size, weight, posture, font, above, below, mode, height] per paragraph."""
    with tempfile.TemporaryDirectory() as tmp:
        paths = []
        for i, data in enumerate(documents):
            path = pathlib.Path(tmp) / ("doc%d.docx" % i)
            path.write_bytes(data)
            paths.append(str(path))
        out = subprocess.run([SYSTEM_PYTHON, str(ROOT / "scripts" / "lo_formatting.py"), *paths],
                             capture_output=True, text=True, timeout=300, check=True)
    return [[p for p in doc if p[0]] for doc in json.loads(out.stdout)]


def libreoffice_pair():
    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        for name, values in (("original", ORIGINAL), ("modified", MODIFIED)):
            (tmp / (name + ".fodt")).write_text(FODT.format(**values))
        subprocess.run(["soffice", "--headless", "-env:UserInstallation=file://%s/profile" % tmp, "--convert-to",
                        "docx:MS Word 2007 XML", "--outdir", str(tmp), str(tmp / "original.fodt"),
                        str(tmp / "modified.fodt")], capture_output=True, timeout=180, check=True)
        return (tmp / "original.docx").read_bytes(), (tmp / "modified.docx").read_bytes()


def pandoc_pair():
    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        reference = subprocess.run(["pandoc", "--print-default-data-file", "reference.docx"], capture_output=True,
                                   check=True).stdout
        with zipfile.ZipFile(io.BytesIO(reference)) as z:
            files = {n: z.read(n) for n in z.namelist()}
        styles = files["word/styles.xml"].decode()
        heading = re.search(r'<w:style [^>]*w:styleId="Heading1".*?</w:style>', styles, re.S).group(0)
        changed = re.sub(r'<w:sz w:val="\d+"\s*/>', '<w:sz w:val="44"/>', heading)
        changed = changed.replace("<w:rPr>", "<w:rPr><w:i/>", 1)
        files["word/styles.xml"] = styles.replace(heading, changed).encode()
        out = io.BytesIO()
        with zipfile.ZipFile(out, "w") as z:
            for name, data in files.items():
                z.writestr(name, data)
        (tmp / "a.docx").write_bytes(reference)
        (tmp / "b.docx").write_bytes(out.getvalue())
        (tmp / "text.md").write_text("# Terms of the agreement\n\nThe parties agree as follows.\n")
        made = []
        for ref in ("a", "b"):
            target = tmp / (ref + "-out.docx")
            subprocess.run(["pandoc", str(tmp / "text.md"), "--reference-doc", str(tmp / (ref + ".docx")), "-o",
                            str(target)], check=True, timeout=60)
            made.append(target.read_bytes())
        return made[0], made[1]


@pytest.mark.skipif(shutil.which("pandoc") is None, reason="pandoc is not installed")
@pytest.mark.parametrize("make", [libreoffice_pair, pandoc_pair], ids=["libreoffice", "pandoc"])
def test_style_changes_are_tracked_and_both_readings_hold(make):
    original, modified = make()
    redline = _native.compare_documents(original, modified)
    changes = json.loads(_native.list_changes_json(redline))
    styles = [c for c in changes if c["id"].startswith("styles:rev:")]
    assert styles and all(c["kind"] == "formatting" for c in styles)
    accepted, rejected = _native.accept_revisions(redline), _native.reject_revisions(redline)
    got_accept, want_accept, got_reject, want_reject = read(accepted, modified, rejected, original)
    assert got_accept == want_accept
    assert got_reject == want_reject


def test_equal_styles_leave_the_styles_part_as_it_was():
    original, _ = libreoffice_pair()
    redline = _native.compare_documents(original, original)
    with zipfile.ZipFile(io.BytesIO(redline)) as z:
        after = z.read("word/styles.xml")
    assert b"PrChange" not in after
    assert not [c for c in json.loads(_native.list_changes_json(redline)) if c["id"].startswith("styles:rev:")]
