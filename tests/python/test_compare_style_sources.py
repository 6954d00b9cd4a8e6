"""Styles that two unrelated writers set apart: document defaults that one
writer states and the other leaves to the built-in values, a Normal style not
marked as the default, styles named but never defined. Each row is two small
python-docx documents of one shape, compared both ways: the accepted redline
compared with the modified lists no change, the rejected one with the
original neither, and a row whose shape really differs keeps a change."""
import io
import json
import re
import zipfile

import docx
from docx.oxml import OxmlElement
from docx.oxml.ns import qn
import pytest

from quorvel_redlines import _native

PYDOCX_RPR = ('<w:rFonts w:asciiTheme="minorHAnsi" w:eastAsiaTheme="minorEastAsia" w:hAnsiTheme="minorHAnsi" '
              'w:cstheme="minorBidi"/><w:sz w:val="22"/><w:szCs w:val="22"/>'
              '<w:lang w:val="en-US" w:eastAsia="en-US" w:bidi="ar-SA"/>')
# The run defaults a Google Docs export states: every property written out,
# most of them at what no property reads.
STATED_RPR = ('<w:rFonts w:ascii="Arial" w:cs="Arial" w:eastAsia="Arial" w:hAnsi="Arial"/><w:b w:val="0"/>'
              '<w:i w:val="0"/><w:smallCaps w:val="0"/><w:strike w:val="0"/><w:color w:val="%s"/>'
              '<w:sz w:val="22"/><w:szCs w:val="22"/><w:u w:val="none"/><w:shd w:fill="auto" w:val="clear"/>'
              '<w:vertAlign w:val="baseline"/><w:lang w:val="en"/>')


def parts(data):
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        return {n: z.read(n) for n in z.namelist()}


def repack(files):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        for name, data in files.items():
            z.writestr(name, data)
    return out.getvalue()


def _rtl_off():
    rtl = OxmlElement("w:rtl")
    rtl.set(qn("w:val"), "0")
    return rtl


def document(words, rpr=None, styles_edit=None):
    """A python-docx document of the given paragraphs whose run defaults are
    rpr (python-docx's own when None), its styles part then edited."""
    d = docx.Document()
    for text in words:
        # Google Docs states the direction of every run.
        d.add_paragraph().add_run(text)._r.get_or_add_rPr().append(_rtl_off())
    out = io.BytesIO()
    d.save(out)
    files = parts(out.getvalue())
    styles = files["word/styles.xml"].decode()
    if rpr is not None:
        styles = re.sub(r"(<w:rPrDefault><w:rPr>).*?(</w:rPr>)", lambda m: m.group(1) + rpr + m.group(2), styles, 1,
                        re.S)
    if styles_edit:
        styles = styles_edit(styles)
    files["word/styles.xml"] = styles.encode()
    return repack(files)


def listed(original, modified):
    return json.loads(_native.list_changes_json(_native.compare_documents(original, modified)))


ORIGINAL_WORDS = ["Harbour lantern meadow.", "Quarry orchard thistle."]
MODIFIED_WORDS = ["Satellite protocol network.", "Latency cluster payload.", "Router kernel module."]

# name -> (original's run defaults, modified's run defaults, whether the
# documents' text reads otherwise beyond its words).
DEFAULTS_ROWS = {
    # Black stated in the modified's defaults, automatic in the original's:
    # the merged Normal did not carry it, so accepting read automatic.
    "defaults in black": (None, STATED_RPR % "000000", True),
    "defaults in red": (None, STATED_RPR % "C00000", True),
    # Every property at what no property reads, the fonts and language aside.
    "defaults stating what none states": (None, STATED_RPR.replace('<w:color w:val="%s"/>', ""), True),
    "the same defaults": (None, PYDOCX_RPR, False),
    # No run defaults at all: Times New Roman at ten points in the
    # factory's language; the theme fonts and English of python-docx's
    # defaults could not be taken off by Normal.
    "no run defaults": (None, "", True),
    "no run defaults against the factory's": ("", '<w:rFonts w:ascii="Times New Roman" w:hAnsi="Times New Roman"/>'
                                               '<w:sz w:val="20"/><w:lang w:val="en-US"/>', False),
}


@pytest.mark.parametrize("name", list(DEFAULTS_ROWS))
@pytest.mark.parametrize("backwards", [False, True], ids=["forwards", "backwards"])
def test_each_reading_shows_its_own_run_defaults(name, backwards):
    old, new, differs = DEFAULTS_ROWS[name]
    original, modified = document(ORIGINAL_WORDS, old), document(MODIFIED_WORDS, new)
    if backwards:
        original, modified = document(ORIGINAL_WORDS, new), document(MODIFIED_WORDS, old)
    redline = _native.compare_documents(original, modified)
    assert listed(modified, _native.accept_revisions(redline)) == []
    assert listed(original, _native.reject_revisions(redline)) == []
    # The same words under both defaults: only the defaults can differ.
    same_words = listed(document(ORIGINAL_WORDS, old), document(ORIGINAL_WORDS, new))
    assert bool(same_words) == differs


def _normal_unmarked(styles):
    """Normal not marked the default paragraph style, as LibreOffice may
    write it, with run properties of its own."""
    return styles.replace('<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/>',
                          '<w:style w:type="paragraph" w:styleId="Normal"><w:name w:val="Normal"/>'
                          '<w:rPr><w:sz w:val="24"/></w:rPr>', 1)


def _normal_named(document_xml):
    """Every paragraph naming Normal and its direction, as LibreOffice writes them."""
    return document_xml.replace(b"<w:p><w:r>", b'<w:p><w:pPr><w:pStyle w:val="Normal"/><w:bidi w:val="0"/></w:pPr><w:r>')


def _with_main(data, edit):
    files = parts(data)
    files["word/document.xml"] = edit(files["word/document.xml"])
    return repack(files)


def _large_normal(styles):
    return styles.replace('<w:name w:val="Normal"/>', '<w:name w:val="Normal"/><w:rPr><w:sz w:val="24"/></w:rPr>', 1)


# name -> (edit of the original's styles, of the modified's, whether the two
# read otherwise beyond their words).
NORMAL_ROWS = {
    # Paragraphs naming an unmarked Normal read as Normal's, as paragraphs
    # naming the default style do.
    "Normal unmarked, the same size": (_large_normal, _normal_unmarked, False),
    "Normal unmarked, another size": (None, _normal_unmarked, True),
}


@pytest.mark.parametrize("name", list(NORMAL_ROWS))
@pytest.mark.parametrize("backwards", [False, True], ids=["forwards", "backwards"])
def test_an_unmarked_normal_is_the_default_paragraph_style(name, backwards):
    old, new, differs = NORMAL_ROWS[name]
    make = lambda words, edit: _with_main(document(words, styles_edit=edit), _normal_named) if edit is new else \
        document(words, styles_edit=edit)
    original, modified = make(ORIGINAL_WORDS, old), make(MODIFIED_WORDS, new)
    if backwards:
        original, modified = make(ORIGINAL_WORDS, new), make(MODIFIED_WORDS, old)
    redline = _native.compare_documents(original, modified)
    assert listed(modified, _native.accept_revisions(redline)) == []
    assert listed(original, _native.reject_revisions(redline)) == []
    assert bool(listed(make(ORIGINAL_WORDS, old), make(ORIGINAL_WORDS, new))) == differs

