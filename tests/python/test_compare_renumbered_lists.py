"""Lists under shifted ids: a program that writes the numbering part again
(LibreOffice drops an unused list and numbers the rest from 1) names every
list of the document by another id, and may write each level in a form of
its own (a number tab stop at 0, empty run properties). A paragraph whose
list shows as before lists no change; a list that really changed stays
marked; and after rejecting every paragraph shows the original's number
format, level text, start and indent, after accepting the modified's, read
through the redline's own numbering part."""
import io
import json
import pathlib
import zipfile

import docx
import pytest
from lxml import etree

from quorvel_redlines import _native

W = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"
RESAVES = pathlib.Path(__file__).resolve().parent.parent / "fixtures" / "resave"

NUMBERING = (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:numbering xmlns:w="{W[1:-1]}">'
             "{abstracts}{nums}</w:numbering>")


def level(ilvl, fmt, text, left, start="1", tabs="", rpr=""):
    return (f'<w:lvl w:ilvl="{ilvl}"><w:start w:val="{start}"/><w:numFmt w:val="{fmt}"/><w:lvlText w:val="{text}"/>'
            f'<w:lvlJc w:val="left"/><w:pPr>{tabs}<w:ind w:left="{left}" w:hanging="360"/></w:pPr>{rpr}</w:lvl>')


def definition(aid, fmt, text, left=720, start="1", forms=""):
    """Two levels of one format; forms "lo" writes each level as LibreOffice
    does (a number tab stop at 0, empty run properties), "indent" with a
    number tab stop at the level's indent, "between" with one between the
    label and the indent."""
    out = f'<w:abstractNum w:abstractNumId="{aid}"><w:multiLevelType w:val="hybridMultilevel"/>'
    for k in range(2):
        at = left + 720 * k
        tab = {"lo": 0, "indent": at, "between": at - 180}.get(forms)
        tabs = f'<w:tabs><w:tab w:val="num" w:pos="{tab}"/></w:tabs>' if tab is not None else ""
        out += level(k, fmt, f"%{k + 1}.", at, start, tabs, "<w:rPr></w:rPr>" if forms == "lo" else "")
    return out + "</w:abstractNum>"


def listed(abstracts, nums, paragraphs):
    """A python-docx document whose numbering part holds the definitions and
    the lists nums ({numId: abstractNumId, "@N" after it restarting the
    first level at N}), with one paragraph of each
    (text, numId, ilvl) of paragraphs."""
    d = docx.Document()
    for text, _, _ in paragraphs:
        d.add_paragraph(text)
    out = io.BytesIO()
    d.save(out)
    numbering = NUMBERING.format(abstracts="".join(abstracts), nums="".join(
        f'<w:num w:numId="{n}"><w:abstractNumId w:val="{a.split("@")[0]}"/>' + (
            f'<w:lvlOverride w:ilvl="0"><w:startOverride w:val="{a.split("@")[1]}"/></w:lvlOverride>'
            if "@" in a else "") + "</w:num>" for n, a in nums.items()))
    result = io.BytesIO()
    with zipfile.ZipFile(io.BytesIO(out.getvalue())) as z, zipfile.ZipFile(result, "w", zipfile.ZIP_DEFLATED) as w:
        for info in z.infolist():
            body = z.read(info)
            if info.filename == "word/numbering.xml":
                body = numbering.encode()
            elif info.filename == "word/document.xml":
                xml = body.decode()
                for text, num, ilvl in paragraphs:
                    if num is None:
                        continue
                    mark = (f'<w:p><w:pPr><w:numPr><w:ilvl w:val="{ilvl}"/><w:numId w:val="{num}"/></w:numPr></w:pPr>'
                            f'<w:r><w:t>{text}</w:t></w:r></w:p>')
                    old = f"<w:p><w:r><w:t>{text}</w:t></w:r></w:p>"
                    assert old in xml
                    xml = xml.replace(old, mark, 1)
                body = xml.encode()
            w.writestr(info, body)
    return result.getvalue()


def list_readings(data):
    """Each paragraph's text with the number format, level text, start and
    indent its list level resolves to through the document's numbering."""
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        body = etree.fromstring(z.read("word/document.xml")).find(W + "body")
        numbering = etree.fromstring(z.read("word/numbering.xml"))
    abstracts = {a.get(W + "abstractNumId"): a for a in numbering.findall(W + "abstractNum")}
    nums = {n.get(W + "numId"): n.find(W + "abstractNumId").get(W + "val") for n in numbering.findall(W + "num")}
    out = []
    for p in body.iter(W + "p"):
        text = "".join(t.text or "" for t in p.iter(W + "t"))
        num = p.find(f"{W}pPr/{W}numPr/{W}numId")
        if num is None or num.get(W + "val") == "0":
            out.append((text, None))
            continue
        ilvl = p.find(f"{W}pPr/{W}numPr/{W}ilvl")
        lvl = next(l for l in abstracts[nums[num.get(W + "val")]].findall(W + "lvl")
                   if l.get(W + "ilvl") == (ilvl.get(W + "val") if ilvl is not None else "0"))
        val = lambda name: lvl.find(W + name).get(W + "val") if lvl.find(W + name) is not None else None
        # A level names no start where it starts at zero.
        out.append((text, (val("numFmt"), val("lvlText"), val("start") or "0", lvl.find(f"{W}pPr/{W}ind").get(W + "left"))))
    return out


def labels(data):
    """Each list paragraph's label as Word counts it: the paragraphs of one
    definition count on together, a list restarting a level restarts it
    where it is first used."""
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        body = etree.fromstring(z.read("word/document.xml")).find(W + "body")
        numbering = etree.fromstring(z.read("word/numbering.xml"))
    abstracts = {a.get(W + "abstractNumId"): {int(l.get(W + "ilvl")): l for l in a.findall(W + "lvl")}
                 for a in numbering.findall(W + "abstractNum")}
    nums = {n.get(W + "numId"): n for n in numbering.findall(W + "num")}
    counts, restarted, out = {}, set(), []
    for p in body.iter(W + "p"):
        num = p.find(f"{W}pPr/{W}numPr/{W}numId")
        if num is None or num.get(W + "val") not in nums or num.get(W + "val") == "0":
            continue
        ilvl = p.find(f"{W}pPr/{W}numPr/{W}ilvl")
        k = int(ilvl.get(W + "val")) if ilvl is not None else 0
        n = nums[num.get(W + "val")]
        definition = n.find(W + "abstractNumId").get(W + "val")
        levels, count = abstracts[definition], counts.setdefault(definition, {})
        start = lambda j: int(levels[j].find(W + "start").get(W + "val")) if levels[j].find(W + "start") is not None else 0
        restart = [o.find(W + "startOverride") for o in n.findall(W + "lvlOverride") if int(o.get(W + "ilvl")) == k]
        if restart and restart[0] is not None and (num.get(W + "val"), k) not in restarted:
            restarted.add((num.get(W + "val"), k))
            count[k] = int(restart[0].get(W + "val"))
        else:
            count[k] = count.get(k, start(k) - 1) + 1
        for deeper in [j for j in count if j > k]:
            del count[deeper]
        text = levels[k].find(W + "lvlText").get(W + "val")
        for j in range(9):
            text = text.replace(f"%{j + 1}", str(count.get(j, start(j) if j in levels else 0)))
        out.append(text)
    return out


def redline_of(original, modified):
    """The change list of the redline, after checking both readings of its
    text and of its lists."""
    redline = _native.compare_documents(original, modified)
    with zipfile.ZipFile(io.BytesIO(redline)) as z:
        assert not [n for n in z.namelist() if b"urn:quorvel" in z.read(n)], "the comparison's own markup left"
    assert list_readings(_native.reject_revisions(redline)) == list_readings(original)
    assert list_readings(_native.accept_revisions(redline)) == list_readings(modified)
    assert labels(_native.reject_revisions(redline)) == labels(original)
    assert labels(_native.accept_revisions(redline)) == labels(modified)
    return json.loads(_native.list_changes_json(redline))


# The original: an unused bullet list under id 1, a numbered list under 2
# and a lettered one under 3 (pandoc's numbering); each re-save below drops
# the unused list and names the other two 1 and 2.
BULLETS = definition("0", "bullet", "o")
ORIGINAL = ([BULLETS, definition("1", "decimal", "%1."), definition("2", "lowerLetter", "%1.")],
            {"1": "0", "2": "1", "3": "2"},
            [("one", "2", "0"), ("two", "2", "0"), ("a", "3", "1"), ("b", "3", "1"), ("three", "2", "0")])


def shifted(numbered, lettered, nums=None, paragraphs=None):
    return ([numbered, lettered], nums or {"1": "0", "2": "1"},
            paragraphs or [("one", "1", "0"), ("two", "1", "0"), ("a", "2", "1"), ("b", "2", "1"), ("three", "1", "0")])


SHIFTED_LISTS = [
    ("the same lists under shifted ids",
     shifted(definition("0", "decimal", "%1."), definition("1", "lowerLetter", "%1.")), 0),
    ("the same lists in LibreOffice's forms", shifted(definition("0", "decimal", "%1.", forms="lo"),
                                                       definition("1", "lowerLetter", "%1.", forms="lo")), 0),
    ("a number tab stop at the indent", shifted(definition("0", "decimal", "%1.", forms="indent"),
                                                definition("1", "lowerLetter", "%1.")), 0),
    ("the lettered list in another format", shifted(definition("0", "decimal", "%1.", forms="lo"),
                                                    definition("1", "upperRoman", "%1.", forms="lo")), 2),
    ("the lettered list at another indent", shifted(definition("0", "decimal", "%1."),
                                                    definition("1", "lowerLetter", "%1.", left=1440)), 2),
    ("the numbered list from another start", shifted(definition("0", "decimal", "%1.", start="3", forms="lo"),
                                                     definition("1", "lowerLetter", "%1.")), 3),
    # The lettered paragraphs stay under the id the original's lettered list
    # had, which now names a numbered list: they changed list.
    ("the lettered paragraphs numbered under their old id",
     shifted(definition("0", "decimal", "%1."), definition("1", "lowerLetter", "%1."), {"1": "0", "2": "1", "3": "0"},
             [("one", "1", "0"), ("two", "1", "0"), ("a", "3", "1"), ("b", "3", "1"), ("three", "1", "0")]), 2),
]


@pytest.mark.parametrize("name,modified,changes", SHIFTED_LISTS, ids=[c[0] for c in SHIFTED_LISTS])
def test_lists_under_shifted_ids_read_as_the_documents_do(name, modified, changes):
    found = redline_of(listed(*ORIGINAL), listed(*modified))
    assert len(found) == changes, found


# Lists under the same ids whose levels are written in another form: the
# definitions are one, so the numbering merge keeps one and nothing is
# renumbered; a number tab stop the text after the label reaches is kept.
SAME_IDS = [
    ("LibreOffice's level forms", definition("1", "decimal", "%1.", forms="lo"), 0),
    ("a number tab stop at the indent", definition("1", "decimal", "%1.", forms="indent"), 0),
    ("a number tab stop between the label and the indent", definition("1", "decimal", "%1.", forms="between"), 3),
    ("another format", definition("1", "upperLetter", "%1.", forms="lo"), 3),
]


@pytest.mark.parametrize("name,numbered,changes", SAME_IDS, ids=[c[0] for c in SAME_IDS])
def test_a_definition_written_in_another_form_is_the_same_list(name, numbered, changes):
    abstracts, nums, paragraphs = ORIGINAL
    original = listed(*ORIGINAL)
    modified = listed([abstracts[0], numbered, abstracts[2]], nums, paragraphs)
    found = redline_of(original, modified)
    assert len(found) == changes, found


# A restarted list as LibreOffice writes it again: its first paragraph in a
# list restarting the definition, the others in a plain list of it, both
# under ids the original gives other lists. Rejecting counts the paragraphs
# on in the original's list, as the original does.
RESTARTED = [
    ("the first paragraph apart", {"1": "1", "2": "1@1"}, ["2", "1", "1"]),
    ("a paragraph apart in the middle", {"1": "1", "2": "1@2"}, ["1", "2", "1"]),
]


@pytest.mark.parametrize("name,nums,lists", RESTARTED, ids=[c[0] for c in RESTARTED])
def test_a_restarted_list_written_again_counts_as_the_original(name, nums, lists):
    numbered = definition("1", "decimal", "%1.")
    original = listed([BULLETS, numbered], {"3": "0", "5": "1@1"},
                      [("one", "5", "0"), ("two", "5", "0"), ("three", "5", "0")])
    modified = listed([definition("0", "bullet", "o"), numbered], nums,
                      [(text, num, "0") for text, num in zip(["one", "two", "three"], lists)])
    redline_of(original, modified)


@pytest.mark.parametrize("name,changes", [("pandoc-lists", 0), ("pandoc-golden-lists_9994", None)])
def test_a_libreoffice_resave_of_lists(name, changes):
    original = (RESAVES / f"{name}.docx").read_bytes()
    resaved = (RESAVES / f"{name}.libreoffice.docx").read_bytes()
    found = redline_of(original, resaved)
    if changes is not None:
        assert len(found) == changes, found


# Lists of one definition that override none of its levels give their
# paragraphs one look, however many lists there are; a list that overrides
# a level, and the id 0 that names no list, read apart even where a list of
# that id is defined.
ONE_DEFINITION = [
    ("a list for every paragraph against one list", {"4": "1", "5": "1", "6": "1"},
     [("one", "4", "0"), ("two", "5", "0"), ("three", "6", "0")], {"4": "1"},
     [("one", "4", "0"), ("two", "4", "0"), ("three", "4", "0")], 0),
    ("the id 0 beside a list of its definition", {"0": "1", "7": "1"}, [("one", "0", "0"), ("two", "7", "0")],
     {"0": "1", "7": "1"}, [("one", "0", "0"), ("two", None, None)], 1),
    ("a list restarting its definition beside one that does not", {"4": "1", "5": "1@4"},
     [("one", "4", "0"), ("two", "5", "0")], {"4": "1"}, [("one", "4", "0"), ("two", "4", "0")], 1),
]


@pytest.mark.parametrize("name,nums_a,paragraphs_a,nums_b,paragraphs_b,changes", ONE_DEFINITION,
                         ids=[c[0] for c in ONE_DEFINITION])
def test_lists_of_one_definition(name, nums_a, paragraphs_a, nums_b, paragraphs_b, changes):
    numbered = definition("1", "decimal", "%1.")
    found = redline_of(listed([BULLETS, numbered], nums_a, paragraphs_a),
                       listed([BULLETS, numbered], nums_b, paragraphs_b))
    assert len(found) == changes, found
