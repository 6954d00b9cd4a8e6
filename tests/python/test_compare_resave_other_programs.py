"""Documents that programs other than Word wrote, against LibreOffice's save of
them: what LibreOffice writes again in another form that reads alike lists
no change; what it really changes stays marked. Both readings give the two
documents, and comparing each with the document it should equal lists no
change."""
import io
import json
import re
import zipfile

import pytest

from quorvel_redlines import _native

from builders import body_paragraphs, with_body, with_pictures

RED = (255, 0, 0)


def listed(redline):
    return [(c["kind"], c["target"]) for c in json.loads(_native.list_changes_json(redline))]


def assert_readings(original, modified, redline):
    accepted, rejected = _native.accept_revisions(redline), _native.reject_revisions(redline)
    assert body_paragraphs(accepted) == body_paragraphs(modified)
    assert body_paragraphs(rejected) == body_paragraphs(original)
    assert listed(_native.compare_documents(modified, accepted)) == []
    assert listed(_native.compare_documents(original, rejected)) == []


def anchored(behind="0", wrap='<wp:wrapSquare wrapText="bothSides"/>', offset=292100):
    """A document of one paragraph holding a picture anchored beside the text:
    laid behind the text or not, wrapped as wrap says, offset from the column."""
    data = with_pictures([RED])
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        parts = {n: z.read(n) for n in z.namelist()}
    main = parts["word/document.xml"].decode()
    inline = re.search(r"<wp:inline\b.*?</wp:inline>", main, re.S).group(0)
    extent = re.search(r"<wp:extent [^>]*/>", inline).group(0)
    doc_pr = re.search(r"<wp:docPr\b.*?(?:/>|</wp:docPr>)", inline, re.S).group(0)
    graphic = re.search(r"<a:graphic[ >].*</a:graphic>", inline, re.S).group(0)
    anchor = (f'<wp:anchor xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" '
              f'xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture" behindDoc="{behind}" distT="0" distB="0" distL="0" distR="0" simplePos="0" locked="0" '
              f'layoutInCell="1" allowOverlap="1" relativeHeight="0"><wp:simplePos x="0" y="0"/>'
              f'<wp:positionH relativeFrom="column"><wp:posOffset>{offset}</wp:posOffset></wp:positionH>'
              f'<wp:positionV relativeFrom="paragraph"><wp:posOffset>0</wp:posOffset></wp:positionV>'
              f'{extent}<wp:effectExtent l="0" t="0" r="0" b="0"/>{wrap}{doc_pr}{graphic}</wp:anchor>')
    parts["word/document.xml"] = main.replace(inline, anchor).encode()
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, part in parts.items():
            z.writestr(name, part)
    return out.getvalue()


def libreoffice_picture(data):
    """The anchored picture as LibreOffice writes it again: laid behind the
    text, out of table cells, a layer above, under another id."""
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        parts = {n: z.read(n) for n in z.namelist()}
    main = parts["word/document.xml"].decode()
    main = main.replace('behindDoc="0"', 'behindDoc="1"').replace('layoutInCell="1"', 'layoutInCell="0"')
    main = main.replace('relativeHeight="0"', 'relativeHeight="2"')
    main = re.sub(r'(<wp:docPr id=")\d+', r"\g<1>7", main)
    parts["word/document.xml"] = main.encode()
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, part in parts.items():
            z.writestr(name, part)
    return out.getvalue()


def vml_picture(z_index, wrap="square"):
    """A document of one paragraph holding a VML picture placed absolutely:
    laid behind the text where z_index is below nought, wrapped as wrap
    says (none where it is empty)."""
    data = with_pictures([RED])
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        parts = {n: z.read(n) for n in z.namelist()}
    main = parts["word/document.xml"].decode()
    drawing = re.search(r"<w:drawing>.*?</w:drawing>", main, re.S).group(0)
    image = re.search(r'r:embed="([^"]+)"', drawing).group(1)
    wrapping = f'<w10:wrap type="{wrap}"/>' if wrap else ""
    pict = (f'<w:pict><v:shape id="p1" style="position:absolute;margin-left:23pt;margin-top:0;width:36pt;'
            f'height:36pt;z-index:{z_index}"><v:imagedata r:id="{image}" o:title=""/>{wrapping}</v:shape></w:pict>')
    parts["word/document.xml"] = main.replace(drawing, pict).encode()
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, part in parts.items():
            z.writestr(name, part)
    return out.getvalue()


TOP_AND_BOTTOM = "<wp:wrapTopAndBottom/>"
NONE = "<wp:wrapNone/>"

# (original, modified, whether the redline marks the picture)
PICTURES = {
    # Text wrapped about the picture's box never meets it: laid behind the
    # text or in front of it, it reads alike. Both were marked.
    "square wrapping, laid behind the text": (anchored(), libreoffice_picture(anchored()), False),
    "square wrapping, laid in front again": (libreoffice_picture(anchored()), anchored(), False),
    "top and bottom wrapping, laid behind the text": (anchored(wrap=TOP_AND_BOTTOM),
                                                      libreoffice_picture(anchored(wrap=TOP_AND_BOTTOM)), False),
    "a VML picture of square wrapping, laid behind the text": (vml_picture(1), vml_picture(-1), False),
    # Over unwrapped text the picture covers the text or the text the picture.
    "no wrapping, laid behind the text": (anchored(wrap=NONE), anchored(behind="1", wrap=NONE), True),
    "a VML picture of no wrapping, laid behind the text": (vml_picture(1, wrap=""), vml_picture(-1, wrap=""), True),
    # A square-wrapped picture moved is marked, wherever it is laid.
    "square wrapping, laid behind the text and moved": (anchored(), libreoffice_picture(anchored(offset=1292100)),
                                                        True),
}


@pytest.mark.parametrize("name", list(PICTURES))
def test_an_anchored_pictures_layer_is_read_where_text_can_meet_it(name):
    original, modified, marked = PICTURES[name]
    redline = _native.compare_documents(original, modified)
    assert bool(listed(redline)) == marked
    assert_readings(original, modified, redline)


def run_of(rpr, text="Plain words of the essay"):
    """A python-docx document of one paragraph: a run of text of the given properties."""
    return with_body(with_pictures([]), f'<w:p><w:r><w:rPr>{rpr}</w:rPr><w:t>{text}</w:t></w:r></w:p>')


EN, EN_US, EN_GB = '<w:lang w:val="en"/>', '<w:lang w:val="en-US"/>', '<w:lang w:val="en-GB"/>'

# (original, modified, the changes the redline lists)
LANGUAGES = {
    # English of no region is proofed as English (US), which text of no
    # language is proofed in: a save that names the region, or leaves the
    # language to the defaults, reads alike. Both were marked.
    "English of no region, written as English (US)": (run_of(EN), run_of(EN_US), []),
    "English of no region, left to the defaults": (run_of(EN), run_of(""), []),
    "English (US), written as English of no region": (run_of(EN_US), run_of(EN), []),
    # Another region's English, or bold besides, is still marked.
    "English of no region, written as English (UK)": (run_of(EN), run_of(EN_GB), [("formatting", "properties")]),
    "English of no region, left to the defaults and bold": (run_of(EN), run_of("<w:b/>"),
                                                            [("formatting", "properties")]),
}


@pytest.mark.parametrize("name", list(LANGUAGES))
def test_english_of_no_region_reads_as_english_us(name):
    original, modified, changes = LANGUAGES[name]
    redline = _native.compare_documents(original, modified)
    assert listed(redline) == changes
    assert_readings(original, modified, redline)
