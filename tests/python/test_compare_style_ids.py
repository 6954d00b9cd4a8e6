"""Style ids across two documents: an id the original gives one style and the
modified another (of another type or name). Each row is two small
python-docx documents compared both ways: the accepted redline compared
with the modified lists no change, the rejected one with the original
neither, and the same words under both sets of styles list a change only
where the styles really read otherwise."""
import io
import json
import pathlib
import re
import zipfile

import docx
from docx.enum.section import WD_SECTION
import pytest

from quorvel_redlines import _native


def parts(data):
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        return {n: z.read(n) for n in z.namelist()}


def repack(files):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        for name, data in files.items():
            z.writestr(name, data)
    return out.getvalue()


def listed(original, modified):
    return json.loads(_native.list_changes_json(_native.compare_documents(original, modified)))


def styled(words, styles=(), pstyle=None, rstyle=None, restyle=None):
    """A python-docx document of the paragraphs, its styles part given the
    (type, id, name, properties) styles, its first paragraph naming pstyle
    and its first run rstyle where given. restyle maps ids of the template's
    own styles to the ids they stand under instead (the part's references
    to them too), or to None for a style the part leaves out."""
    d = docx.Document()
    for text in words:
        d.add_paragraph().add_run(text)
    out = io.BytesIO()
    d.save(out)
    files = parts(out.getvalue())
    added = "".join(f'<w:style w:type="{kind}" w:customStyle="1" w:styleId="{sid}"><w:name w:val="{name}"/>'
                    f'{props}</w:style>' for kind, sid, name, props in styles)
    text = files["word/styles.xml"].decode()
    for old, new in (restyle or {}).items():
        assert f'w:styleId="{old}"' in text
        if new is None:
            text = re.sub(rf'<w:style [^>]*w:styleId="{old}">.*?</w:style>', "", text, count=1)
        else:
            text = text.replace(f'"{old}"', f'"{new}"')
    files["word/styles.xml"] = text.replace("</w:styles>", added + "</w:styles>").encode()
    main = files["word/document.xml"].decode()
    first = "<w:p>" + (f'<w:pPr><w:pStyle w:val="{pstyle}"/></w:pPr>' if pstyle else "") + "<w:r>" + \
        (f'<w:rPr><w:rStyle w:val="{rstyle}"/></w:rPr>' if rstyle else "")
    assert "<w:p><w:r>" in main
    files["word/document.xml"] = main.replace("<w:p><w:r>", first, 1).encode()
    return repack(files)


BALLOON = ("paragraph", "a5", "Balloon Text", '<w:rPr><w:sz w:val="16"/></w:rPr>')
BALLOON_BOLD = ("paragraph", "a5", "Balloon Text", "<w:rPr><w:b/></w:rPr>")
REFERENCE = ("character", "a5", "footnote reference", '<w:rPr><w:vertAlign w:val="superscript"/></w:rPr>')
REFERENCE_ELSEWHERE = ("character", "a7", "footnote reference", '<w:rPr><w:vertAlign w:val="superscript"/></w:rPr>')
QUOTE_BOX = ("paragraph", "a5", "Quote Box", "<w:rPr><w:i/></w:rPr>")
STRONG = ("paragraph", "a5", "Strong Paragraph", "<w:rPr><w:b/></w:rPr>")
# Character styles of one id and other names, on the template's base
# style under an id of the document's own.
OWN_BASE_ID = {"DefaultParagraphFont": "a0"}
BODY_TEXT_CHAR = ("character", "a4", "Body Text Char", '<w:basedOn w:val="a0"/>')
PAGE_NUMBER = ("character", "a4", "page number", '<w:basedOn w:val="a0"/>')
PAGE_NUMBER_BOLD = ("character", "a4", "page number", '<w:basedOn w:val="a0"/><w:rPr><w:b/></w:rPr>')
# Character styles that state nothing but their base, on the template's
# base style.
PLAIN_BODY_TEXT_CHAR = ("character", "a5", "Body Text Char", '<w:basedOn w:val="DefaultParagraphFont"/>')
PLAIN_PAGE_NUMBER = ("character", "a5", "page number", '<w:basedOn w:val="DefaultParagraphFont"/>')
PLAIN_PAGE_NUMBER_ELSEWHERE = ("character", "a7", "page number", '<w:basedOn w:val="DefaultParagraphFont"/>')
# A custom style whose name is Normal's in other letters, beside Normal.
LOWER_NORMAL = ("paragraph", "normal0", "normal", '<w:basedOn w:val="Normal"/><w:pPr><w:spacing w:after="288"/></w:pPr>'
                '<w:rPr><w:rFonts w:ascii="Times New Roman" w:hAnsi="Times New Roman"/><w:sz w:val="24"/></w:rPr>')

# name -> (the original's styles and references, the modified's, whether the
# same words under the two read otherwise).
CLASHING_ROWS = {
    # The modified's run names its character style by the id the original
    # gives a paragraph style: accepting read the run under no style.
    "a character style under a paragraph style's id": (dict(styles=[BALLOON], pstyle="a5"),
                                                       dict(styles=[REFERENCE], rstyle="a5"), True),
    "two paragraph styles under one id": (dict(styles=[BALLOON], pstyle="a5"),
                                          dict(styles=[QUOTE_BOX], pstyle="a5"), True),
    # The original holds the modified's style under another id and gives
    # the modified's id to another style.
    "a style the original holds under another id": (
        dict(styles=[BALLOON, REFERENCE_ELSEWHERE], pstyle="a5", rstyle="a7"), dict(styles=[REFERENCE], rstyle="a5"),
        True),
    # The custom "normal" is no Normal: accepting read it as Normal.
    "a custom normal beside Normal": (dict(), dict(styles=[LOWER_NORMAL], pstyle="normal0"), True),
    "a custom normal in both": (dict(styles=[LOWER_NORMAL], pstyle="normal0"),
                                dict(styles=[LOWER_NORMAL], pstyle="normal0"), False),
    "the same styles under the same ids": (dict(styles=[BALLOON], pstyle="a5"),
                                           dict(styles=[BALLOON], pstyle="a5"), False),
    # Styles stating nothing of their own under one id read as one style
    # renamed, kept under that id: accepting read the original's.
    "two character styles of no properties under one id": (dict(styles=[PLAIN_BODY_TEXT_CHAR], rstyle="a5"),
                                                           dict(styles=[PLAIN_PAGE_NUMBER], rstyle="a5"), False),
    "the same under two ids": (dict(styles=[PLAIN_BODY_TEXT_CHAR], rstyle="a5"),
                               dict(styles=[PLAIN_PAGE_NUMBER_ELSEWHERE], rstyle="a7"), True),
    "a character style of no properties under the same id": (dict(styles=[PLAIN_PAGE_NUMBER], rstyle="a5"),
                                                             dict(styles=[PLAIN_PAGE_NUMBER], rstyle="a5"), False),
    # One document names an id it leaves undefined and the other defines:
    # there it reads as no style, as its own default.
    "a paragraph style one leaves undefined": (dict(styles=[BALLOON], pstyle="a5"), dict(pstyle="a5"), True),
    "a character style one leaves undefined": (dict(styles=[REFERENCE], rstyle="a5"), dict(rstyle="a5"), True),
    "a character style one leaves undefined under a paragraph style's id": (
        dict(styles=[BALLOON], pstyle="a5"), dict(styles=[BALLOON], rstyle="a5"), True),
    # An id neither defines reads as none, whatever names it.
    "an undefined style against none": (dict(pstyle="a5", rstyle="a7"), dict(), False),
    "two undefined styles": (dict(pstyle="a5", rstyle="a7"), dict(pstyle="a6", rstyle="a8"), False),
    # One document names Heading7 and leaves it undefined; heading 7 stands
    # under Titre7, which the redline's styles give Word's id Heading7:
    # rejecting read the undefined reference in heading 7.
    "an undefined Heading7 against heading 7 under another id": (
        dict(restyle={"Heading7": None}, pstyle="Heading7"), dict(restyle={"Heading7": "Titre7"}, pstyle="Titre7"),
        True),
    "an undefined Heading7 against a document naming none": (
        dict(restyle={"Heading7": None}, pstyle="Heading7"), dict(restyle={"Heading7": "Titre7"}), False),
    # The document itself defines heading 7 under Titre7.
    "an undefined Heading7 beside heading 7 under another id": (
        dict(restyle={"Heading7": "Titre7"}, pstyle="Heading7"), dict(pstyle="Heading7"), True),
    "an undefined Heading7 beside heading 7 under another id in both": (
        dict(restyle={"Heading7": "Titre7"}, pstyle="Heading7"),
        dict(restyle={"Heading7": "Titre7"}, pstyle="Heading7"), False),
    "heading 7 under another id against an undefined Heading7 beside it": (
        dict(restyle={"Heading7": "Titre7"}, pstyle="Titre7"), dict(restyle={"Heading7": "Titre7"}, pstyle="Heading7"),
        True),
}

# A style defined alike under its id is that style renamed, as a re-save
# may rename it, and no change: the redline keeps the id both give it (not
# the one Word gives the original's name, which the modified's style does
# not hold), and accepting reads as the modified again. Its base may stand
# under a document's own id in both ("a0"), which the redline gives Word's.
CLASHING_ROWS.update({
    "a style renamed under its id": (dict(styles=[BALLOON_BOLD], pstyle="a5"),
                                     dict(styles=[STRONG], pstyle="a5"), False),
    "a character style renamed under its id, its base under a document's id": (
        dict(styles=[BODY_TEXT_CHAR], rstyle="a4", restyle=OWN_BASE_ID),
        dict(styles=[PAGE_NUMBER], rstyle="a4", restyle=OWN_BASE_ID), False),
    "a character style renamed and made bold under its id": (
        dict(styles=[BODY_TEXT_CHAR], rstyle="a4", restyle=OWN_BASE_ID),
        dict(styles=[PAGE_NUMBER_BOLD], rstyle="a4", restyle=OWN_BASE_ID), True),
})

ORIGINAL_WORDS = ["Harbour lantern meadow.", "Quarry orchard thistle."]
MODIFIED_WORDS = ["Satellite protocol network.", "Latency cluster payload."]


@pytest.mark.parametrize("name", list(CLASHING_ROWS))
@pytest.mark.parametrize("backwards", [False, True], ids=["forwards", "backwards"])
def test_each_reading_reads_the_style_its_document_names(name, backwards):
    old, new, differs = CLASHING_ROWS[name]
    if backwards:
        old, new = new, old
    for modified_words in (MODIFIED_WORDS, ORIGINAL_WORDS):
        original, modified = styled(ORIGINAL_WORDS, **old), styled(modified_words, **new)
        redline = _native.compare_documents(original, modified)
        assert listed(modified, _native.accept_revisions(redline)) == []
        assert listed(original, _native.reject_revisions(redline)) == []
    assert bool(listed(styled(ORIGINAL_WORDS, **old), styled(ORIGINAL_WORDS, **new))) == differs


REAL = pathlib.Path(__file__).resolve().parents[2] / ".." / "shared" / "corpus" / "real"

# Unrelated real documents whose styles parts give one id to different
# styles: "a3", "a4" and "a5" are Normal (Web), Hyperlink and Balloon Text in
# the first, and footnote text, its character style and footnote reference in
# the second (whose notes name them); Heading1 is a character style in one
# and the paragraph style heading 1 in the other; a custom style "normal"
# beside Normal.
REAL_PAIRS = [
    ("poi-delins", "poi-footnotes"),
    ("poi-footnotes", "poi-delins"),
    ("pandoc-lists_restarting", "pandoc-golden-nested_anchors_in_header"),
    ("pandoc-golden-nested_anchors_in_header", "pandoc-lists_restarting"),
    ("pandoc-lists_restarting", "poi-smarttag-snippet"),
    ("poi-ThreeColHeadFoot", "poi-bug59058"),
    ("poi-bug59058", "poi-ThreeColHeadFoot"),
    # Normal marked the default paragraph style in the second alone.
    ("poi-bug66312", "pandoc-alternate_document_path"),
    ("pandoc-alternate_document_path", "poi-bug66312"),
    # Heading7 named and left undefined in the first; heading 7 under Titre7
    # in the second.
    ("pandoc-headers", "pandoc-image_vml_as_object"),
    ("pandoc-image_vml_as_object", "pandoc-headers"),
    # "a4" is "正文文本 字符" (Body Text Char) in the first and page number in
    # the second (in its headers), defined alike on a base under "a0".
    ("pandoc-instrText_hyperlink", "poi-WordWithAttachments"),
    ("poi-WordWithAttachments", "pandoc-instrText_hyperlink"),
]


@pytest.mark.skipif(not REAL.exists(), reason="needs the shared corpus of real documents")
@pytest.mark.parametrize("old,new", REAL_PAIRS)
def test_each_reading_of_documents_sharing_style_ids(old, new):
    original, modified = ((REAL / f"{name}.docx").read_bytes() for name in (old, new))
    redline = _native.compare_documents(original, modified)
    assert listed(modified, _native.accept_revisions(redline)) == []
    assert listed(original, _native.reject_revisions(redline)) == []


def _with_body(path, body):
    """The real document with its body's paragraphs replaced by body (its
    last section's properties kept)."""
    files = parts(path.read_bytes())
    main = next(n for n in files if n.startswith("word/document") and n.endswith(".xml"))
    text = files[main].decode()
    start = text.index("<w:body>") + len("<w:body>")
    end = text.index("<w:sectPr", start) if "<w:sectPr" in text[start:] else text.index("</w:body>")
    files[main] = (text[:start] + body + text[end:]).encode()
    return repack(files)


NAMED = '<w:p><w:pPr><w:pStyle w:val="Normal"/>%s</w:pPr>%s</w:p>'
RUN = "<w:r><w:t>%s</w:t></w:r>"
# name -> (the original's body, the modified's). The original (LibreOffice's)
# marks no paragraph style the default and names Normal on every paragraph;
# the modified marks Normal and names it on its last paragraph alone. Word
# takes Normal for a part that marks none: a paragraph naming it reads as
# one naming nothing, in both documents and in the redline, which holds the
# original's styles.
UNMARKED_NORMAL_ROWS = {
    "the last paragraph naming Normal in both": (
        NAMED % ('<w:bidi w:val="0"/><w:jc w:val="left"/>', RUN % "World") + NAMED % ('<w:bidi w:val="0"/>', ""),
        "<w:p>%s</w:p>" % (RUN % "Hello there") + NAMED % ("", "")),
    "every paragraph naming Normal in both": (
        NAMED % ("", RUN % "World") + NAMED % ("", ""), NAMED % ("", RUN % "Hello there") + NAMED % ("", "")),
    "the last paragraph centred in one": (
        NAMED % ("", RUN % "World") + NAMED % ('<w:jc w:val="center"/>', ""),
        "<w:p>%s</w:p>" % (RUN % "Hello there") + NAMED % ("", "")),
}


@pytest.mark.skipif(not REAL.exists(), reason="needs the shared corpus of real documents")
@pytest.mark.parametrize("name", list(UNMARKED_NORMAL_ROWS))
@pytest.mark.parametrize("backwards", [False, True], ids=["forwards", "backwards"])
def test_each_reading_of_a_normal_no_style_marks_the_default(name, backwards):
    old, new = UNMARKED_NORMAL_ROWS[name]
    unmarked, marked = REAL / "poi-bug66312.docx", REAL / "pandoc-alternate_document_path.docx"
    original, modified = _with_body(unmarked, old), _with_body(marked, new)
    if backwards:
        original, modified = modified, original
    redline = _native.compare_documents(original, modified)
    assert listed(modified, _native.accept_revisions(redline)) == []
    assert listed(original, _native.reject_revisions(redline)) == []
    # The two Normals really read otherwise (fonts and sizes): the last
    # paragraph stays marked.
    assert [c for c in listed(original, modified)
            if c["id"].startswith("body:") and c["kind"] == "formatting" and c["text"] == ""]



MARKED_NORMAL = '<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/>'


def normal_document(words, marked=True, named=(), normal=""):
    """A python-docx document of the paragraphs whose Normal is marked the
    default or not and states normal, the paragraphs of the indexes named
    naming it."""
    d = docx.Document()
    for text in words:
        d.add_paragraph().add_run(text)
    out = io.BytesIO()
    d.save(out)
    files = parts(out.getvalue())
    styles = files["word/styles.xml"].decode()
    assert MARKED_NORMAL in styles
    head = MARKED_NORMAL if marked else MARKED_NORMAL.replace(' w:default="1"', "")
    files["word/styles.xml"] = styles.replace(MARKED_NORMAL, head + normal, 1).encode()
    pieces = files["word/document.xml"].decode().split("<w:p>")
    for i in named:
        pieces[i + 1] = '<w:pPr><w:pStyle w:val="Normal"/></w:pPr>' + pieces[i + 1]
    files["word/document.xml"] = "<w:p>".join(pieces).encode()
    return repack(files)


THREE_WORDS = ["Harbour lantern meadow.", "Quarry orchard thistle.", "Copper kettle."]
# name -> (the unmarked Normal's properties, whether the Normals read otherwise).
UNMARKED_NORMALS = {
    "the same Normal": ("", False),
    "a centred Normal": ('<w:pPr><w:jc w:val="center"/></w:pPr>', True),
    "a larger Normal": ('<w:rPr><w:sz w:val="28"/></w:rPr>', True),
}


@pytest.mark.parametrize("name", list(UNMARKED_NORMALS))
@pytest.mark.parametrize("backwards", [False, True], ids=["forwards", "backwards"])
def test_a_paragraph_naming_an_unmarked_normal_reads_as_one_naming_none(name, backwards):
    """Every paragraph naming a Normal no style marks the default, against
    the same words naming none but the second under a marked Normal: the
    first paragraph's properties are alike (only the Normals may differ,
    and that change is the styles')."""
    normal, differs = UNMARKED_NORMALS[name]
    original = normal_document(THREE_WORDS, marked=False, named=(0, 1, 2), normal=normal)
    modified = normal_document(THREE_WORDS, named=(1,))
    if backwards:
        original, modified = modified, original
    redline = _native.compare_documents(original, modified)
    assert listed(modified, _native.accept_revisions(redline)) == []
    assert listed(original, _native.reject_revisions(redline)) == []
    changes = listed(original, modified)
    assert [c for c in changes if c["text"] == THREE_WORDS[0]] == []
    assert bool([c for c in changes if c["id"].startswith("styles:")]) == differs


# The modified's header parts the redline takes as its own (the original
# has none of them) name its styles by the ids the redline gives them: a
# header paragraph of "header" style named an id no style held once
# accepted.
# The header the comparison adopts for the modified's last section, the
# original having none, named "En-tte" (header) and "Listenumros" (List
# Number) once accepted, which the redline's styles give Word's ids.
ADOPTED_HEADER_PAIRS = [("poi-59030", "poi-Headers"), ("pandoc-cross_reference", "poi-Headers"),
                        ("pandoc-dummy_item_after_paragraph", "pandoc-anchor_header_after_anchor")]


def assert_headers_name_defined_styles(original, modified):
    """The pair's accepted headers name only styles its styles part defines,
    and both readings read as their documents."""
    redline = _native.compare_documents(original, modified)
    accepted = parts(_native.accept_revisions(redline))
    defined = set(re.findall(rb'w:styleId="([^"]*)"', accepted["word/styles.xml"]))
    named = {v for name, data in accepted.items() if re.match(r"word/(redlineB_)?(\d+_)?header\d*\.xml$", name)
             for v in re.findall(rb'<w:pStyle w:val="([^"]*)"', data)}
    assert named and named <= defined
    assert listed(modified, _native.accept_revisions(redline)) == []
    assert listed(original, _native.reject_revisions(redline)) == []


@pytest.mark.skipif(not REAL.exists(), reason="needs the shared corpus of real documents")
@pytest.mark.parametrize("old,new", ADOPTED_HEADER_PAIRS)
def test_adopted_headers_name_the_styles_the_redline_defines(old, new):
    original, modified = ((REAL / f"{name}.docx").read_bytes() for name in (old, new))
    assert_headers_name_defined_styles(original, modified)


def sectioned(sections, header=None, header_style="Header"):
    """A python-docx document of the sections' paragraphs, its last section
    given a header of the text where given; the template's header style
    stands under header_style (its references too)."""
    d = docx.Document()
    for i, words in enumerate(sections):
        if i:
            d.add_section(WD_SECTION.NEW_PAGE)
        for text in words:
            d.add_paragraph(text)
    if header:
        d.sections[-1].header.paragraphs[0].text = header
    out = io.BytesIO()
    d.save(out)
    files = parts(out.getvalue())
    for name in files:
        if name.startswith("word/") and name.endswith(".xml"):
            files[name] = files[name].replace(b'"Header"', f'"{header_style}"'.encode())
    return repack(files)


# The modified's header style's id (which the redline's styles give Word's
# id Header where it differs). The original has no header; the modified's
# inserted last section has one, which the comparison adopts for the
# section the original's continues as: the adopted part named "En-tte",
# which no style held once accepted.
ADOPTED_HEADER_STYLES = ["En-tte", "Header"]


@pytest.mark.parametrize("header_style", ADOPTED_HEADER_STYLES)
def test_a_header_adopted_for_an_inserted_section_names_defined_styles(header_style):
    original = sectioned([["Harbour lantern meadow."]])
    modified = sectioned([["Harbour lantern meadow."], ["Quarry orchard thistle."]], "Page head", header_style)
    assert_headers_name_defined_styles(original, modified)
    # The header's words are inserted, and stay marked.
    assert [c["text"] for c in listed(original, modified) if c["id"].startswith("header")] == ["Page head"]
