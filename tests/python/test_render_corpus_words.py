"""Rendered words that a reader of the PDF's text must find as the page
shows them: characters drawn as boxes for want of a face keep their place
in the text layer, and list numbers count as Word counts them when a list
only reformats a level of its definition."""
import pathlib
import shutil
import subprocess
import tempfile

import pytest

from quorvel_redlines import _native
from test_render import W, package, texts

R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
ROOT = pathlib.Path(__file__).resolve().parents[2]
REAL = next((d for d in (ROOT.parent / "shared" / "corpus" / "real", pathlib.Path("/work/shared/corpus/real"))
             if d.is_dir()), None)
needs_poppler = pytest.mark.skipif(shutil.which("pdftotext") is None, reason="needs poppler")


def pdf_words(doc):
    with tempfile.TemporaryDirectory() as tmp:
        path = pathlib.Path(tmp) / "out.pdf"
        path.write_bytes(_native.docx_to_pdf(doc))
        out = subprocess.run(["pdftotext", "-q", "-enc", "UTF-8", str(path), "-"], capture_output=True, check=True)
    return out.stdout.decode().split()


def real(name):
    if REAL is None or not (REAL / name).is_file():
        pytest.skip("the corpus of real documents is absent")
    return (REAL / name).read_bytes()


def run(text, rpr=""):
    return f'<w:r><w:rPr>{rpr}</w:rPr><w:t xml:space="preserve">{text}</w:t></w:r>'


# Ideographs in runs of their own, in a face that may lack them: whether
# inked or drawn as boxes, the text layer reads them as one word with the
# full stop after them.
@needs_poppler
@pytest.mark.parametrize("runs", [
    [("Hello, ", ""), ("世", ""), ("界", '<w:rFonts w:ascii="MS Mincho" w:hAnsi="MS Mincho" w:hint="eastAsia"/>'),
     (". Done", "")],
    [("Hello, 世界. Done", "")],
    [("Hello, 世界", ""), (". Done", '<w:sz w:val="28"/>')],
])
def test_ideographs_keep_their_word_in_the_text_layer(runs):
    doc = package("<w:p>" + "".join(run(t, rpr) for t, rpr in runs) + "</w:p>")
    assert pdf_words(doc) == ["Hello,", "世界.", "Done"]


NUMBERING = (f'<w:numbering {W}><w:abstractNum w:abstractNumId="0">'
             '<w:lvl w:ilvl="0"><w:start w:val="1"/><w:numFmt w:val="decimal"/><w:lvlText w:val="%1"/></w:lvl>'
             '</w:abstractNum>'
             '<w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num>'
             # Reformats level 0 as letters: counts on with list 1.
             '<w:num w:numId="2"><w:abstractNumId w:val="0"/><w:lvlOverride w:ilvl="0"><w:lvl w:ilvl="0">'
             '<w:start w:val="1"/><w:numFmt w:val="upperLetter"/><w:lvlText w:val="%1"/></w:lvl></w:lvlOverride></w:num>'
             # Restarts level 0 at 7.
             '<w:num w:numId="3"><w:abstractNumId w:val="0"/><w:lvlOverride w:ilvl="0">'
             '<w:startOverride w:val="7"/></w:lvlOverride></w:num>'
             # Both: the start override restarts, in the overriding format.
             '<w:num w:numId="4"><w:abstractNumId w:val="0"/><w:lvlOverride w:ilvl="0"><w:startOverride w:val="2"/>'
             '<w:lvl w:ilvl="0"><w:start w:val="9"/><w:numFmt w:val="lowerRoman"/><w:lvlText w:val="%1"/></w:lvl>'
             '</w:lvlOverride></w:num>'
             # Reformats level 0 of a definition nothing has counted yet: it
             # begins at its own start.
             '<w:num w:numId="5"><w:abstractNumId w:val="1"/><w:lvlOverride w:ilvl="0"><w:lvl w:ilvl="0">'
             '<w:start w:val="5"/><w:numFmt w:val="decimal"/><w:lvlText w:val="(%1)"/></w:lvl></w:lvlOverride></w:num>'
             '<w:abstractNum w:abstractNumId="1">'
             '<w:lvl w:ilvl="0"><w:start w:val="1"/><w:numFmt w:val="decimal"/><w:lvlText w:val="%1"/></w:lvl>'
             '</w:abstractNum></w:numbering>')


def numbered(nums):
    body = "".join(f'<w:p><w:pPr><w:numPr><w:ilvl w:val="0"/><w:numId w:val="{n}"/></w:numPr></w:pPr>'
                   f'<w:r><w:t>item{i}</w:t></w:r></w:p>' for i, n in enumerate(nums))
    return package(body, parts=[("word/numbering.xml", NUMBERING)],
                   rels=f'<Relationship Id="rNum" Type="{R}numbering" Target="numbering.xml"/>')


@pytest.mark.parametrize("nums, labels, markers", [
    ([1, 2, 2, 1], ["1", "B", "C", "4"], ["1.", "2.", "3.", "4."]),
    ([2, 1], ["A", "2"], ["1.", "2."]),
    ([1, 3, 1], ["1", "7", "8"], ["1.", "7.", "8."]),
    ([1, 4, 4, 1], ["1", "ii", "iii", "4"], ["1.", "2.", "3.", "4."]),
    ([5, 5], ["(5)", "(6)"], ["5.", "6."]),
])
def test_a_list_that_only_reformats_a_level_counts_on(nums, labels, markers):
    doc = numbered(nums)
    lines = texts(doc)[0].splitlines()
    assert [line.split()[0] for line in lines] == labels
    # The views count the same way.
    view = _native.read_view(doc)[0]
    got = [line.split()[0] for line in view.splitlines() if line.split() and line.split()[-1].startswith("item")]
    assert got == markers


def test_real_list_format_override_counts_on():
    data = real("poi-NumberingWOverrides.docx")
    # Each item's text is the number Word shows beside it.
    lines = [line.split() for line in texts(data)[0].splitlines()]
    items = [w for w in lines if len(w) == 2]
    assert items and all(label == text for label, text in items)


@needs_poppler
def test_real_ideographs_read_as_one_word():
    words = pdf_words(real("pandoc-unicode.docx"))
    assert "世界." in words


NS = ('xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" '
      'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" '
      'xmlns:wps="http://schemas.microsoft.com/office/word/2010/wordprocessingShape" '
      'xmlns:wpg="http://schemas.microsoft.com/office/word/2010/wordprocessingGroup"')


def group_of_text_boxes(members, inner=False):
    """A group 288 x 288 pt at (72, 72) on the page whose child space is 1000 x 1000, one
    text box per (x, y, width, height, anchor, text); `inner` nests them in
    a group of the right half of the child space."""
    boxes = "".join(
        f'<wps:wsp><wps:cNvSpPr txBox="1"/><wps:spPr><a:xfrm><a:off x="{x}" y="{y}"/><a:ext cx="{w}" cy="{h}"/>'
        f'</a:xfrm><a:prstGeom prst="rect"/><a:noFill/></wps:spPr><wps:txbx><w:txbxContent><w:p><w:r><w:t>{text}'
        f'</w:t></w:r></w:p></w:txbxContent></wps:txbx><wps:bodyPr lIns="0" tIns="0" rIns="0" bIns="0" '
        f'anchor="{anchor}"/></wps:wsp>' for x, y, w, h, anchor, text in members)
    if inner:
        boxes = ('<wpg:grpSp><wpg:grpSpPr><a:xfrm><a:off x="500" y="0"/><a:ext cx="500" cy="1000"/>'
                 '<a:chOff x="0" y="0"/><a:chExt cx="1000" cy="1000"/></a:xfrm></wpg:grpSpPr>' + boxes + '</wpg:grpSp>')
    return package(f'<w:p><w:r><w:drawing><wp:anchor {NS} simplePos="0" relativeHeight="1" behindDoc="0" '
                   'locked="0" layoutInCell="1" allowOverlap="1"><wp:simplePos x="0" y="0"/><wp:positionH '
                   'relativeFrom="page"><wp:posOffset>914400</wp:posOffset></wp:positionH><wp:positionV '
                   'relativeFrom="page"><wp:posOffset>914400</wp:posOffset></wp:positionV>'
                   '<wp:extent cx="3657600" cy="3657600"/><wp:wrapNone/><wp:docPr id="1" name="Group"/><a:graphic>'
                   '<a:graphicData uri="http://schemas.microsoft.com/office/word/2010/wordprocessingGroup"><wpg:wgp>'
                   '<wpg:grpSpPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="3657600" cy="3657600"/><a:chOff x="0" y="0"/>'
                   f'<a:chExt cx="1000" cy="1000"/></a:xfrm></wpg:grpSpPr>{boxes}</wpg:wgp></a:graphicData>'
                   '</a:graphic></wp:anchor></w:drawing></w:r></w:p>')


def word_boxes(doc):
    with tempfile.TemporaryDirectory() as tmp:
        path = pathlib.Path(tmp) / "out.pdf"
        path.write_bytes(_native.docx_to_pdf(doc))
        out = subprocess.run(["pdftotext", "-bbox", str(path), "-"], capture_output=True, check=True).stdout.decode()
    import re
    return {m[4]: tuple(float(v) for v in m[:4]) for m in re.findall(
        r'xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]+)<', out)}


# Each text box of a group stands in its own member's frame, its text
# anchored as its own body properties say. The group stands at (72, 72)
# and is 288 pt square: one unit of its child space is 0.288 pt.
@needs_poppler
def test_the_text_boxes_of_a_group_stand_in_their_own_frames():
    got = word_boxes(group_of_text_boxes([(0, 0, 500, 500, "t", "Name"), (0, 500, 500, 500, "b", "Address"),
                                          (500, 0, 500, 1000, "ctr", "Middle")]))
    assert abs(got["Name"][0] - 72) < 1 and abs(got["Name"][1] - 72) < 3
    # Bottom of the lower half: its line ends at the group's foot.
    assert abs(got["Address"][0] - 72) < 1 and 72 + 288 - 20 < got["Address"][3] <= 72 + 288 + 1
    # The right half, its line in the middle of the group's height.
    assert abs(got["Middle"][0] - 216) < 1 and abs((got["Middle"][1] + got["Middle"][3]) / 2 - 216) < 8


@needs_poppler
def test_the_text_boxes_of_a_nested_group_stand_in_their_own_frames():
    # The inner group takes the right half; its lower box the lower half of that.
    got = word_boxes(group_of_text_boxes([(0, 0, 1000, 500, "t", "Upper"), (0, 500, 1000, 500, "t", "Lower")],
                                         inner=True))
    assert abs(got["Upper"][0] - 216) < 1 and abs(got["Upper"][1] - 72) < 3
    assert abs(got["Lower"][0] - 216) < 1 and abs(got["Lower"][1] - 216) < 3
