"""An original without a theme, which names no theme font or colour, against
a modified whose styles name its theme's: the redline takes the modified's
theme, so that the styles it adopts from the modified (a heading in the
theme's accent colour and heading font) read in the accepted document as
they do in the modified. Settings that state the languages a theme's fonts
are read in (w:themeFontLang) name no theme font or colour: an original
holding them still lets the modified's theme in."""
import io
import json
import pathlib
import re
import zipfile

import docx
import pytest

from quorvel_redlines import _native

W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"

PLAIN_STYLES = (
    f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:styles xmlns:w="{W}">'
    '<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii="Liberation Serif" w:hAnsi="Liberation Serif"/>'
    '<w:sz w:val="24"/><w:lang w:val="de-DE"/></w:rPr></w:rPrDefault><w:pPrDefault/></w:docDefaults>'
    '<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/></w:style>'
    '</w:styles>')


def parts_of(data):
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        return {n: z.read(n) for n in z.namelist()}


def package(parts):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for n, part in parts.items():
            z.writestr(n, part)
    return out.getvalue()


def themeless_original(theme_languages):
    """A python-docx document of one paragraph without a theme part, whose
    styles name no theme font or colour; its settings state the theme's
    font languages or not."""
    d = docx.Document()
    d.add_paragraph("The text stays.")
    out = io.BytesIO()
    d.save(out)
    parts = parts_of(out.getvalue())
    for name in ("word/theme/theme1.xml", "word/stylesWithEffects.xml"):
        parts.pop(name, None)
    parts["word/styles.xml"] = PLAIN_STYLES.encode()
    rels = parts["word/_rels/document.xml.rels"].decode()
    parts["word/_rels/document.xml.rels"] = re.sub(
        r'<Relationship [^>]*(?:/theme|/stylesWithEffects)"[^>]*/>', "", rels).encode()
    types = parts["[Content_Types].xml"].decode()
    parts["[Content_Types].xml"] = re.sub(
        r'<Override PartName="/word/(?:theme/theme1|stylesWithEffects)\.xml"[^>]*/>', "", types).encode()
    settings = parts["word/settings.xml"].decode()
    if not theme_languages:
        settings = re.sub(r"<w:themeFontLang[^>]*/>", "", settings)
    parts["word/settings.xml"] = settings.encode()
    return package(parts)


def modified_with_heading():
    """The same text with a Heading 2 after it, in python-docx's template,
    whose heading style names its theme's accent colour and heading font."""
    d = docx.Document()
    d.add_paragraph("The text stays.")
    d.add_paragraph("A heading comes in.", style="Heading 2")
    out = io.BytesIO()
    d.save(out)
    return out.getvalue()


def theme_reading(data):
    """The accent colour and heading font of the theme the main part
    relates."""
    parts = parts_of(data)
    rels = parts["word/_rels/document.xml.rels"].decode()
    target = re.search(r'Type="[^"]*/theme" Target="([^"]+)"|Target="([^"]+)" Type="[^"]*/theme"', rels)
    theme = parts["word/" + (target.group(1) or target.group(2))].decode()
    accent = re.search(r"<a:accent1>\s*<a:(?:srgbClr|sysClr) [^>]*?(?:lastClr|val)=\"([0-9A-Fa-f]{6})\"", theme)
    major = re.search(r"<a:majorFont>\s*<a:latin typeface=\"([^\"]*)\"", theme)
    return accent.group(1).upper(), major.group(1)


def paragraphs(data):
    return [p.text for p in docx.Document(io.BytesIO(data)).paragraphs]


@pytest.mark.parametrize("theme_languages", [True, False], ids=["settings state theme font languages", "no theme settings"])
def test_a_themeless_original_takes_the_modified_theme(theme_languages):
    original, modified = themeless_original(theme_languages), modified_with_heading()
    redline = _native.compare_documents(original, modified)
    accepted, rejected = _native.accept_revisions(redline), _native.reject_revisions(redline)
    assert paragraphs(accepted) == paragraphs(modified)
    assert paragraphs(rejected) == paragraphs(original)
    # The heading reads its accent colour and font from the modified's theme.
    assert theme_reading(accepted) == theme_reading(modified)
    assert json.loads(_native.list_changes_json(_native.compare_documents(modified, accepted))) == []
    assert json.loads(_native.list_changes_json(_native.compare_documents(original, rejected))) == []
    # The heading is the body's one change.
    body = [c for c in json.loads(_native.list_changes_json(redline)) if c["id"].startswith("body:")]
    assert {c["kind"] for c in body} == {"insertion"}
    assert "".join(c["text"] for c in body) == "A heading comes in."


REAL = pathlib.Path(__file__).resolve().parents[2] / ".." / "shared" / "corpus" / "real"


# poi-Bug66988 (LibreOffice's, no theme; its settings state theme font
# languages) against pandoc-lists (a theme; its Heading 2 in accent 1).
@pytest.mark.skipif(not REAL.exists(), reason="needs the shared corpus of real documents")
def test_real_heading_reads_the_modified_theme():
    original = (REAL / "poi-Bug66988.docx").read_bytes()
    modified = (REAL / "pandoc-lists.docx").read_bytes()
    accepted = _native.accept_revisions(_native.compare_documents(original, modified))
    assert theme_reading(accepted) == theme_reading(modified)
    assert json.loads(_native.list_changes_json(_native.compare_documents(modified, accepted))) == []
