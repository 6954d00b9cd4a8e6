"""Metafile pictures as a reader sees them on the page: a WMF whose header
gives no box, a bitmap an EMF lays over its drawing by its alpha, and the
equation editor's MT Extra characters in equation previews."""
import shutil
import struct
import subprocess
from pathlib import Path

import pytest

from quorvel_redlines import _native
from test_render import package
from test_render_drawings import count, page_rows
from test_render_pictures import picture

SHARED = Path(__file__).resolve().parents[2] / ".." / "shared"
IMAGE = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image"


def doc_with_media(body, media):
    """A document whose pictures are the given parts (relationship id: (file name, bytes))."""
    rels = "".join(f'<Relationship Id="{rid}" Type="{IMAGE}" Target="media/{name}"/>'
                   for rid, (name, _) in media.items())
    return package(body, parts=[(f"word/media/{name}", data) for name, data in media.values()], rels=rels)


def rec(fn, *words):
    return struct.pack("<IH", 3 + len(words), fn) + b"".join(struct.pack("<H", w & 0xFFFF) for w in words)


def wmf(bbox, records, objects=4):
    header = struct.pack("<IHhhhhHIH", 0x9AC6CDD7, 0, *bbox, 1440, 0, 0)
    return header + struct.pack("<HHHIHIH", 1, 9, 0x300, 0, objects, 0, 0) + records + rec(0)


def polygon(points):
    return rec(0x0324, len(points), *[v for p in points for v in p])


def brush(colorref):
    return rec(0x02FC, 0, colorref & 0xFFFF, colorref >> 16, 0)


def test_a_wmf_whose_header_box_is_flat_is_drawn_in_its_window():
    # The header says 0 units high (as some converters write it); the records
    # set a 4000 x 100 window: a black bar with a white block inside.
    records = (rec(0x020B, 0, 0) + rec(0x020C, 100, 4000)
               + rec(0x02FA, 5, 0, 0, 0, 0) + rec(0x012D, 0)  # null pen
               + brush(0) + rec(0x012D, 1) + polygon([(0, 0), (4000, 0), (4000, 100), (0, 100)])
               + brush(0xFFFFFF) + rec(0x012D, 2) + polygon([(3000, 25), (3800, 25), (3800, 75), (3000, 75)]))
    doc = doc_with_media(picture("rId5", 400, 20), {"rId5": ("logo.wmf", wmf((0, 32767, 4000, 32767), records))})
    rows = page_rows(_native.render(doc, pdf=False, pages=[0], png_dpi=72.0)[1][0])
    box = (72, 72, 472, 92)
    assert count(rows, (0, 0, 0), box, 40) > 0.6 * 400 * 20  # the bar fills the picture's box
    inner = (72 + 310, 72 + 7, 72 + 370, 72 + 13)
    assert count(rows, (255, 255, 255), inner, 40) > 0.8 * 60 * 6  # its white block is there


def emf(bounds, records):
    head = struct.pack("<II4i4iIIIIHHIII", 1, 108, *bounds, 0, 0, 2540, 2540, 0x464D4520, 0x10000, 0, 0, 0, 0, 0, 0, 0)
    head = head.ljust(108, b"\0")
    body = b"".join(struct.pack("<II", t, 8 + len(p)) + p for t, p in records)
    eof = struct.pack("<IIIII", 14, 20, 0, 16, 20)
    total = len(head) + len(body) + len(eof)
    head = head[:48] + struct.pack("<I", total) + head[52:]
    return head + body + eof


def blend_record(kind, x, y, w, h, function, pixels, bw, bh):
    """An AlphaBlend (114) or TransparentBlt (116) of a top-down 32-bit bitmap."""
    info = struct.pack("<IiiHHIIiiII", 40, bw, -bh, 1, 32, 0, 0, 0, 0, 0, 0)
    bits = b"".join(bytes(p) for p in pixels)
    fixed = struct.pack("<4i4iIii", 0, 0, 0, 0, x, y, w, h, function, 0, 0)
    fixed += struct.pack("<6f", 1, 0, 0, 1, 0, 0) + struct.pack("<II", 0, 0)
    off_bmi = 8 + len(fixed) + 24
    fixed += struct.pack("<IIIIii", off_bmi, len(info), off_bmi + len(info), len(bits), bw, bh)
    return kind, fixed + info + bits


@pytest.mark.parametrize("kind, function, pixel, expected", [
    # premultiplied pixels with their own alpha: transparent leaves the white,
    # opaque shows its colour, half shows half of it over the white
    (114, 0x01FF0000, (0, 0, 255, 255), (255, 0, 0)),
    (114, 0x01FF0000, (0, 0, 0, 0), (255, 255, 255)),
    (114, 0x01FF0000, (0, 0, 128, 128), (255, 127, 127)),
    # no alpha of its own: the constant alpha of the blend function
    (114, 0x00800000, (0, 0, 255, 0), (255, 127, 127)),
    # a TransparentBlt leaves out its key colour (here blue) and copies the rest
    (116, 0xFF0000, (255, 0, 0, 0), (255, 255, 255)),
    (116, 0xFF0000, (0, 255, 0, 0), (0, 255, 0)),
])
def test_an_emf_lays_a_bitmap_over_its_drawing(kind, function, pixel, expected):
    # The left pixel is the case's, the right one opaque black.
    record = blend_record(kind, 0, 0, 100, 100, function, [pixel, (0, 0, 0, 255)], 2, 1)
    doc = doc_with_media(picture("rId5", 100, 100), {"rId5": ("icon.emf", emf((0, 0, 100, 100), [record]))})
    rows = page_rows(_native.render(doc, pdf=False, pages=[0], png_dpi=72.0)[1][0])
    got = rows[72 + 50][72 + 25]
    half = kind == 114 and (function >> 16) & 0xFF < 255
    assert all(abs(a - (127 if half else 0)) <= 3 for a in rows[72 + 50][72 + 75])
    assert all(abs(a - b) <= 3 for a, b in zip(got, expected)), got


@pytest.mark.skipif(shutil.which("pdftotext") is None, reason="needs pdftotext")
def test_mt_extra_codes_of_an_equation_preview_are_their_ellipses():
    font = struct.pack("<hhhhHBBBBBBBB", -100, 0, 0, 0, 400, 0, 0, 0, 2, 0, 0, 0, 0) + b"MT Extra\x00\x00"
    text = b"aLbMcO"
    records = (struct.pack("<IH", 3 + len(font) // 2, 0x02FB) + font + rec(0x012D, 0) + rec(0x012E, 24)
               + struct.pack("<IH", 3 + 1 + len(text) // 2 + 2, 0x0521) + struct.pack("<H", len(text))
               + text + struct.pack("<hh", 500, 100))
    doc = doc_with_media(picture("rId5", 200, 100), {"rId5": ("eq.wmf", wmf((0, 0, 2000, 1000), records))})
    out = subprocess.run(["pdftotext", "-", "-"], input=_native.docx_to_pdf(doc), capture_output=True,
                         check=True).stdout.decode()
    # The ellipses themselves, or the plain one where no installed face has them.
    line = next(line for line in out.splitlines() if line.startswith("a")).replace(" ", "")
    assert len(line) == 6 and line[0::2] == "abc", line
    assert all(c in choices for c, choices in zip(line[1::2], ("\u22ef\u2026", "\u22ee\u2026", "\u22f1\u2026")))


FAULTS = SHARED / "fixtures" / "faults"


@pytest.mark.skipif(not (FAULTS / "render-metafile-logo.docx").exists(), reason="needs ../shared/fixtures")
def test_the_metafile_logo_shows_its_word_on_its_bar():
    rows = page_rows(_native.render((FAULTS / "render-metafile-logo.docx").read_bytes(), pdf=False, pages=[0],
                                    png_dpi=72.0)[1][0])
    # The bar across the top of the page is black with the white word at its right end.
    bar = (60, 85, 530, 110)
    assert count(rows, (0, 0, 0), bar, 60) > 0.5 * 470 * 25
    assert count(rows, (255, 255, 255), (480, 90, 530, 105), 60) > 40


def test_a_png_watermark_is_centred_and_half_transparent_as_in_the_pdf():
    from test_render_tables import VML, W, chrome_doc, p, ref
    shape = (f'<w:p><w:r><w:pict><v:shape {VML} id="PowerPlusWaterMarkObject1" style="position:absolute;'
             'width:468pt;height:117pt;rotation:0" fillcolor="silver"><v:textpath string="DRAFT"/></v:shape>'
             '</w:pict></w:r></w:p>')
    doc = chrome_doc([p("")], [ref("header", "h1")], {"h1": ("header", f"<w:hdr {W}>{shape}</w:hdr>")})
    rows = page_rows(_native.render(doc, pdf=False, pages=[0], png_dpi=72.0)[1][0])
    inked = [(x, y) for y, row in enumerate(rows) for x, c in enumerate(row) if c != (255, 255, 255)]
    xs = [x for x, _ in inked]
    assert xs and abs((min(xs) + max(xs)) / 2 - 306) < 12  # centred on the text column (612 / 2)
    ys = [y for _, y in inked]
    assert abs((min(ys) + max(ys)) / 2 - 396) < 40  # and on the page's height
    darkest = min(sum(rows[y][x]) for x, y in inked)
    assert darkest > 3 * 150  # half transparent: lighter than the colour itself


W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"'
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"


def run_p(text):
    return f'<w:p><w:r><w:t>{text}</w:t></w:r></w:p>'


@pytest.mark.parametrize("inner, shown", [
    (run_p("plain"), ["plain"]),
    # paragraphs of a content control and of a table's cells, row by row
    (f'<w:sdt><w:sdtPr/><w:sdtContent>{run_p("controlled")}</w:sdtContent></w:sdt>', ["controlled"]),
    ('<w:tbl><w:tblGrid><w:gridCol w:w="2000"/><w:gridCol w:w="2000"/></w:tblGrid>'
     f'<w:tr><w:tc>{run_p("cellA")}</w:tc><w:tc>{run_p("cellB")}</w:tc></w:tr>'
     f'<w:tr><w:tc>{run_p("cellC")}</w:tc><w:tc>{run_p("cellD")}</w:tc></w:tr></w:tbl>',
     ["cellA", "cellB", "cellC", "cellD"]),
])
@pytest.mark.parametrize("kind", ["footnote", "endnote"])
def test_no_text_of_a_note_is_lost(kind, inner, shown):
    notes = (f'<w:{kind}s {W}><w:{kind} w:type="separator" w:id="-1"><w:p><w:r><w:separator/></w:r></w:p>'
             f'</w:{kind}><w:{kind} w:id="1">{run_p("lead")}{inner}</w:{kind}></w:{kind}s>')
    doc = package(f'<w:p><w:r><w:t>body</w:t></w:r><w:r><w:{kind}Reference w:id="1"/></w:r></w:p>',
                  parts=[(f"word/{kind}s.xml", notes)],
                  rels=f'<Relationship Id="rN" Type="{REL}{kind}s" Target="{kind}s.xml"/>')
    import json
    text = json.loads(_native.render(doc, pdf=False)[2])["pages"][0]["text"]
    words = text.split()
    at = [words.index(w) for w in ["lead"] + shown]
    assert at == sorted(at), text


@pytest.mark.parametrize("paragraphs, shown", [
    # a word split over runs stays one word
    ('<w:p><w:r><w:t>Ex</w:t></w:r><w:r><w:t>ample te</w:t></w:r><w:r><w:t>xt</w:t></w:r></w:p>', "Example text"),
    # paragraphs, tabs and breaks part by one space
    ('<w:p><w:r><w:t>One</w:t></w:r></w:p><w:p><w:r><w:t>two</w:t><w:tab/><w:t>three</w:t><w:br/>'
     '<w:t>four</w:t></w:r></w:p>', "One two three four"),
])
def test_a_comment_balloon_reads_the_comments_words(paragraphs, shown):
    import json
    comments = f'<w:comments {W}><w:comment w:id="0" w:author="A">{paragraphs}</w:comment></w:comments>'
    doc = package('<w:p><w:commentRangeStart w:id="0"/><w:r><w:t>body</w:t></w:r><w:commentRangeEnd w:id="0"/>'
                  '<w:r><w:commentReference w:id="0"/></w:r></w:p>', parts=[("word/comments.xml", comments)],
                  rels=f'<Relationship Id="rC" Type="{REL}comments" Target="comments.xml"/>')
    text = json.loads(_native.render(doc, pdf=False)[2])["pages"][0]["text"]
    assert shown in " ".join(text.split()), text


@pytest.mark.skipif(shutil.which("pdftotext") is None, reason="needs pdftotext")
def test_an_mt_extra_symbol_of_the_text_is_its_ellipsis():
    doc = package('<w:p><w:r><w:t>a</w:t></w:r><w:r><w:sym w:font="MT Extra" w:char="F04C"/></w:r>'
                  '<w:r><w:t>b</w:t></w:r></w:p>')
    out = subprocess.run(["pdftotext", "-", "-"], input=_native.docx_to_pdf(doc), capture_output=True,
                         check=True).stdout.decode()
    assert out.split()[0] in ("a\u22efb", "a\u2026b"), out
