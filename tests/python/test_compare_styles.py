"""Styles of a redline: every style reference of every part names a style the
redline defines, no style id repeats, and our accept and reject still give
the two documents, for real writers' styles (LibreOffice, pandoc), pairs
whose style ids differ, and an original without a styles part."""
import io
import json
import pathlib
import re
import zipfile

import docx
import pytest

from quorvel_redlines import _native

from builders import build

FIXTURES = pathlib.Path(__file__).resolve().parents[1] / "fixtures" / "styles"
W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"


def parts(data):
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        return {n: z.read(n) for n in z.namelist()}


def repack(files):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        for name, data in files.items():
            z.writestr(name, data)
    return out.getvalue()


def style_problems(redline):
    """(repeated style ids, style references naming no defined style)."""
    files = parts(redline)
    # A package without a styles part defines no style.
    styles = files.get("word/styles.xml", b"").decode()
    ids = re.findall(r'<w:style\b[^>]*\bw:styleId="([^"]*)"', styles)
    repeated = sorted({i for i in ids if ids.count(i) > 1})
    dangling = []
    for name, data in sorted(files.items()):
        if not name.endswith(".xml"):
            continue
        for tag, value in re.findall(r'<w:(pStyle|rStyle|tblStyle|styleLink|numStyleLink)\b[^>]*\bw:val="([^"]*)"',
                                     data.decode("utf-8", "replace")):
            if value not in ids:
                dangling.append((name, tag, value))
    return repeated, dangling


def texts(data):
    return [p.text for p in docx.Document(io.BytesIO(data)).paragraphs]


def assert_sound(original, modified):
    redline = _native.compare_documents(original, modified)
    # A reference to a style its document leaves undefined stays undefined:
    # as the inputs hold it, or under an id of its own (numbered on) where
    # the other document defines that id.
    undefined = {(tag, value) for data in (original, modified) for _, tag, value in style_problems(data)[1]}
    defined = {i for data in (original, modified)
               for i in re.findall(r'<w:style\b[^>]*\bw:styleId="([^"]*)"',
                                   parts(data).get("word/styles.xml", b"").decode())}

    def as_held(tag, value):
        return (tag, value) in undefined or (
            value not in defined and any(t == tag and value.startswith(v) for t, v in undefined))

    repeated, dangling = style_problems(redline)
    assert (repeated, [d for d in dangling if not as_held(*d[1:])]) == ([], [])
    accept = _native.accept_revisions
    assert texts(accept(redline)) == texts(accept(modified))
    assert texts(_native.reject_revisions(redline)) == texts(accept(original))
    return redline


def main_style_ids(data):
    return set(re.findall(r'<w:pStyle w:val="([^"]*)"', parts(data)["word/document.xml"].decode()))


# (original, modified, style ids the redline's main part must use).
REAL_PAIRS = [
    ("contract.docx", "contract.modified.docx", {"Heading1", "Heading2"}),
    ("review.docx", "review.modified.docx", {"BodyText", "FirstParagraph"}),
    ("contract.docx", "review.docx", {"BodyText", "FirstParagraph"}),
    ("header-lists.docx", "table.docx", set()),
    # LibreOffice from flat ODT: the modified adds a paragraph in a style
    # only it defines.
    ("styles-lo.docx", "styles-lo.modified.docx", {"Note", "Clause", "BodyText"}),
    # pandoc with LibreOffice's styles as reference document: Body Text under
    # the id TextBody on one side and BodyText on the other.
    ("review.docx", "review.refdoc.docx", {"BodyText"}),
    ("review.refdoc.docx", "review.docx", {"BodyText"}),
]


@pytest.mark.parametrize("original,modified,used", REAL_PAIRS)
def test_real_writer_styles_resolve(original, modified, used):
    redline = assert_sound((FIXTURES / original).read_bytes(), (FIXTURES / modified).read_bytes())
    ids = main_style_ids(redline)
    assert used <= ids
    assert "TextBody" not in ids


def test_libreoffice_body_text_takes_its_canonical_id():
    # LibreOffice names the style "Body Text" with the id TextBody.
    redline = assert_sound((FIXTURES / "contract.docx").read_bytes(),
                           (FIXTURES / "contract.modified.docx").read_bytes())
    styles = parts(redline)["word/styles.xml"].decode()
    assert re.search(r'w:styleId="BodyText"[^>]*>\s*<w:name w:val="Body Text"', styles)
    assert 'w:styleId="TextBody"' not in styles


def with_styles(data, edit):
    files = parts(data)
    files["word/styles.xml"] = edit(files["word/styles.xml"].decode()).encode()
    return repack(files)


def test_styles_under_other_ids_and_on_one_side_only():
    original = build(paragraphs=["Intro text here.", "Closing words."])
    modified_doc = docx.Document()
    modified_doc.add_paragraph("Intro text here.")
    modified_doc.add_paragraph("A new heading", style="Heading 1")
    modified_doc.add_paragraph("A quoted line", style="Quote")
    modified_doc.add_paragraph("Closing words.")
    out = io.BytesIO()
    modified_doc.save(out)
    # The modified's heading style under a foreign id, referenced by it.
    modified = with_styles(out.getvalue(), lambda s: s.replace('w:styleId="Heading1"', 'w:styleId="Kop1"')
                           .replace('w:val="Heading1"', 'w:val="Kop1"'))
    files = parts(modified)
    files["word/document.xml"] = files["word/document.xml"].replace(b'w:val="Heading1"', b'w:val="Kop1"')
    modified = repack(files)
    redline = assert_sound(original, modified)
    main = parts(redline)["word/document.xml"].decode()
    assert 'w:pStyle w:val="Heading1"' in main and "Kop1" not in main


def without_styles_part(data):
    files = parts(data)
    del files["word/styles.xml"]
    files["[Content_Types].xml"] = re.sub(rb'<Override PartName="/word/styles.xml"[^>]*/>', b"",
                                          files["[Content_Types].xml"])
    files["word/_rels/document.xml.rels"] = re.sub(rb'<Relationship [^>]*Target="styles.xml"[^>]*/>', b"",
                                                   files["word/_rels/document.xml.rels"])
    return repack(files)


def test_original_without_styles_part_gets_the_factory_defaults():
    original = without_styles_part(build(paragraphs=["One paragraph.", "Two paragraphs."]))
    modified = build(paragraphs=["One paragraph.", "A new middle.", "Two paragraphs."], numbered=["item"])
    redline = assert_sound(original, modified)
    styles = parts(redline)["word/styles.xml"].decode()
    assert re.search(r'<w:pPrDefault><w:pPr[^>]*><w:spacing w:after="160" w:line="278" w:lineRule="auto" ?/>', styles)
    assert "w:pPrChange" in styles and "w:rPrChange" in styles
    # Our accept and reject resolve the style records too.
    for resolved in (_native.accept_revisions(redline), _native.reject_revisions(redline)):
        left = parts(resolved)["word/styles.xml"].decode()
        assert "w:pPrChange" not in left and "w:rPrChange" not in left


def test_compared_header_keeps_its_styles_resolved():
    # The modified's inserted header line is in Heading 1 under the id Kop1;
    # the original's heading style has the id Heading1.
    def make(lines, foreign_id):
        d = docx.Document()
        d.add_paragraph("Body")
        header = d.sections[0].header
        header.paragraphs[0].text = lines[0]
        for text in lines[1:]:
            header.add_paragraph(text, style="Heading 1")
        out = io.BytesIO()
        d.save(out)
        if not foreign_id:
            return out.getvalue()
        files = parts(out.getvalue())
        for name in files:
            if name.endswith(".xml"):
                files[name] = files[name].replace(b'"Heading1"', b'"Kop1"')
        return repack(files)

    redline = assert_sound(make(["Old header"], False), make(["Old header", "New header line"], True))
    header = parts(redline)["word/header1.xml"].decode()
    assert 'w:pStyle w:val="Heading1"' in header


def test_numbering_level_styles_follow_the_renames():
    # The original's heading style has the id Kop1 and a list level names it.
    def with_level_style(data):
        files = parts(data)
        for name in ("word/styles.xml", "word/document.xml"):
            files[name] = files[name].replace(b'"Heading1"', b'"Kop1"')
        files["word/numbering.xml"] = re.sub(rb'(<w:lvl w:ilvl="0"[^>]*>)', rb'\1<w:pStyle w:val="Kop1"/>',
                                             files["word/numbering.xml"], count=1)
        return repack(files)

    original = with_level_style(build(paragraphs=["Intro"], numbered=["alpha", "beta"]))
    modified = build(paragraphs=["Intro", "More"], numbered=["alpha", "beta"])
    assert b'<w:pStyle w:val="Kop1"/>' in parts(original)["word/numbering.xml"]
    redline = assert_sound(original, modified)
    assert re.search(rb'<w:pStyle w:val="Heading1" ?/>', parts(redline)["word/numbering.xml"])


def test_modified_without_styles_part_keeps_the_original_styles():
    original = with_styles(build(paragraphs=["Intro"]), lambda s: s.replace('w:styleId="Heading1"', 'w:styleId="Kop1"'))
    modified = without_styles_part(build(paragraphs=["Intro", "Added text."]))
    redline = assert_sound(original, modified)
    styles = parts(redline)["word/styles.xml"].decode()
    assert 'w:styleId="Heading1"' in styles and 'w:styleId="Kop1"' not in styles


def _listed(abstract, texts):
    """A document whose paragraphs are in list 5, that list drawn from abstract definition abstract."""
    files = parts(build(paragraphs=["x"]))
    main = files["word/document.xml"].decode()
    body = "".join('<w:p><w:pPr><w:numPr><w:ilvl w:val="0"/><w:numId w:val="5"/></w:numPr></w:pPr>'
                   f'<w:r><w:t>{text}</w:t></w:r></w:p>' for text in texts)
    start = main.index("<w:body>") + len("<w:body>")
    files["word/document.xml"] = (main[:start] + body + main[main.index("<w:sectPr"):]).encode()
    files["word/numbering.xml"] = files["word/numbering.xml"].replace(
        b"</w:numbering>", f'<w:num w:numId="5"><w:abstractNumId w:val="{abstract}"/></w:num></w:numbering>'.encode())
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in files.items():
            z.writestr(name, data)
    return out.getvalue()


def test_renumbered_list_references_are_recorded_under_fresh_ids():
    # The modified list 5 draws from another definition: the redline renames
    # it and records the old reference of each paragraph in it as a property
    # change, under ids no other revision holds.
    redline = _native.compare_documents(_listed(0, ["Kept item", "Old words here"]),
                                        _listed(1, ["Kept item", "New words here"]))
    main = parts(redline)["word/document.xml"].decode()
    recorded = re.findall(r'<w:pPrChange w:id="(\d+)"', main)
    others = re.findall(r'<w:(?:ins|del) [^>]*w:id="(\d+)"', main)
    assert len(recorded) == 2 and others
    assert len(set(recorded + others)) == len(recorded + others)
    assert min(map(int, recorded)) > max(map(int, others))
    assert 'w:numId w:val="5"' not in parts(_native.accept_revisions(redline))["word/document.xml"].decode()
    assert parts(_native.reject_revisions(redline))["word/document.xml"].decode().count('w:numId w:val="5"') == 2


def _normal_size(data):
    """The text size the Normal style gives: its own, else the document defaults'."""
    styles = parts(data)["word/styles.xml"].decode()
    normal = re.search(r'<w:style [^>]*w:styleId="Normal".*?</w:style>', styles, re.S).group(0)
    normal = re.sub(r"<w:rPrChange.*?</w:rPrChange>", "", normal, flags=re.S)
    own = re.search(r'<w:rPr>.*?<w:sz w:val="(\d+)"', normal, re.S)
    return (own or re.search(r'<w:rPrDefault>.*?<w:sz w:val="(\d+)"', styles, re.S)).group(1)


def test_document_default_size_change_reaches_both_readings():
    # Only the document defaults change (11 pt to 12 pt) under a Normal style
    # that holds no properties: accepting gives 12 pt, rejecting 11 pt.
    original = build(["One.", "Two."])
    files = parts(original)
    files["word/styles.xml"] = files["word/styles.xml"].replace(
        b'<w:sz w:val="22"/><w:szCs w:val="22"/>', b'<w:sz w:val="24"/><w:szCs w:val="24"/>', 1)
    modified = repack(files)
    assert (_normal_size(original), _normal_size(modified)) == ("22", "24")
    redline = _native.compare_documents(original, modified)
    assert _normal_size(_native.accept_revisions(redline)) == "24"
    assert _normal_size(_native.reject_revisions(redline)) == "22"


def with_main(data, edit):
    files = parts(data)
    files["word/document.xml"] = edit(files["word/document.xml"].decode()).encode()
    return repack(files)


def styled(data):
    """data's first paragraph in the undefined paragraph style Masthead, its last
    paragraph's run in the undefined character style Gone."""
    def edit(main):
        main = main.replace("<w:p>", '<w:p><w:pPr><w:pStyle w:val="Masthead"/></w:pPr>', 1)
        at = main.rfind("<w:r>")
        return main[:at] + '<w:r><w:rPr><w:rStyle w:val="Gone"/></w:rPr>' + main[at + len("<w:r>"):]
    return with_main(data, edit)


# (original paragraphs, modified paragraphs): an edit beside, before and in
# the paragraphs that name styles neither document defines.
UNDEFINED_STYLE_EDITS = [
    (["Cover title", "Body words here.", "Closing words."], ["Cover title", "Body words there.", "Closing words."]),
    (["Cover title", "Closing words."], ["Cover title", "A new middle.", "Closing words."]),
    (["Cover title", "Closing words."], ["Cover title changed", "Closing words added."]),
]


@pytest.mark.parametrize("old,new", UNDEFINED_STYLE_EDITS)
def test_styles_referenced_but_undefined_stand_in_the_redline_and_both_readings(old, new):
    original, modified = styled(build(paragraphs=old)), styled(build(paragraphs=new))
    for data in (original, modified):
        assert 'w:styleId="Masthead"' not in parts(data)["word/styles.xml"].decode()
    redline = assert_sound(original, modified)
    # A style no input defines is not defined by the redline either: the
    # references read as the default styles, as they do in the inputs.
    for data in (redline, _native.accept_revisions(redline), _native.reject_revisions(redline)):
        styles = parts(data)["word/styles.xml"].decode()
        assert 'w:styleId="Masthead"' not in styles and 'w:styleId="Gone"' not in styles
        main = parts(data)["word/document.xml"].decode()
        assert re.search(r'<w:pStyle w:val="Masthead" ?/>', main) and re.search(r'<w:rStyle w:val="Gone" ?/>', main)
    assert _native.markdown(_native.accept_revisions(redline)) == _native.markdown(modified)
    assert _native.markdown(_native.reject_revisions(redline)) == _native.markdown(original)
    # Both readings list no change against the documents they should be.
    for expected, got in ((modified, _native.accept_revisions(redline)), (original, _native.reject_revisions(redline))):
        assert json.loads(_native.list_changes_json(_native.compare_documents(expected, got))) == []


# An undefined paragraph style reads as the default one, as Word shows it:
# naming it or naming nothing is no change, while a defined style in its
# place is one, and both readings keep what each side wrote.
@pytest.mark.parametrize("new_style,changed", [(None, False), ("Masthead", False), ("Heading1", True)])
def test_an_undefined_paragraph_style_reads_as_the_default_one(new_style, changed):
    original = styled(build(paragraphs=["Cover title", "Closing words."]))

    def edit(main):
        named = "" if new_style is None else f'<w:pPr><w:pStyle w:val="{new_style}"/></w:pPr>'
        return main.replace('<w:pPr><w:pStyle w:val="Masthead"/></w:pPr>', named, 1)
    modified = with_main(original, edit)
    if new_style == "Heading1":
        assert 'w:styleId="Heading1"' in parts(modified)["word/styles.xml"].decode()
    redline = assert_sound(original, modified)
    listed = json.loads(_native.list_changes_json(redline))
    assert any(c["kind"] == "formatting" for c in listed) == changed
    for expected, got in ((modified, _native.accept_revisions(redline)), (original, _native.reject_revisions(redline))):
        assert json.loads(_native.list_changes_json(_native.compare_documents(expected, got))) == []
    styles = parts(redline)["word/styles.xml"].decode()
    assert 'w:styleId="Masthead"' not in styles


# Paragraphs of two styles, one of which already makes its text bold and
# keeps it with the next, in Latin and in Greek text: a run or paragraph
# that writes out what its style gives shows no change, the same markup
# under the other style does. The looks are read per style and per kind
# of text, however many paragraphs share the markup.
STYLED_ROWS = [
    ("Heading 1", "alpha words", False),
    ("Normal", "beta words", True),
    ("Heading 1", "gamma words", False),
    ("Heading 1", "\u03b3\u03ac\u03bc\u03bc\u03b1 \u03bb\u03ad\u03be\u03b5\u03b9\u03c2", False),
    ("Normal", "\u03b4\u03ad\u03bb\u03c4\u03b1 \u03bb\u03ad\u03be\u03b5\u03b9\u03c2", True),
    ("Normal", "epsilon words", True),
]


def _styled_rows(explicit):
    d = docx.Document()
    for style, text, _ in STYLED_ROWS:
        p = d.add_paragraph(style=style)
        run = p.add_run(text)
        if explicit:
            run.bold = True
            p.paragraph_format.keep_with_next = True
    out = io.BytesIO()
    d.save(out)
    return out.getvalue()


def test_properties_a_style_gives_read_as_unchanged_under_that_style_alone():
    original, modified = _styled_rows(False), _styled_rows(True)
    redline = assert_sound(original, modified)
    body = parts(redline)["word/document.xml"].decode()
    marked = []
    for para in re.findall(r"<w:p[ >].*?</w:p>", body):
        text = "".join(re.findall(r"<w:t[^>]*>([^<]*)", para))
        marked.append((text, "rPrChange" in para, "pPrChange" in para))
    assert marked == [(text, changed, changed) for _, text, changed in STYLED_ROWS]


# A list reached through a list style: the list style and its item style
# hold ids other than the ones their names give ("dash list" -> DashList),
# as Word writes for names of letters it leaves out of ids.
DASH_STYLES = (
    '<w:style w:type="numbering" w:customStyle="1" w:styleId="dashlist"><w:name w:val="dash list"/>'
    '<w:pPr><w:numPr><w:numId w:val="20"/></w:numPr></w:pPr></w:style>'
    '<w:style w:type="paragraph" w:customStyle="1" w:styleId="dashitem"><w:name w:val="dash item"/>'
    '<w:basedOn w:val="Normal"/><w:pPr><w:numPr><w:numId w:val="20"/></w:numPr></w:pPr></w:style>')
DASH_LIST = (
    '<w:abstractNum w:abstractNumId="30"><w:multiLevelType w:val="multilevel"/><w:styleLink w:val="dashlist"/>'
    + "".join('<w:lvl w:ilvl="%d"><w:start w:val="1"/><w:numFmt w:val="bullet"/>%s<w:lvlText w:val="-"/>'
              '<w:lvlJc w:val="left"/><w:pPr><w:ind w:left="%d" w:hanging="360"/></w:pPr></w:lvl>'
              % (level, '<w:pStyle w:val="dashitem"/>' if level == 0 else "", 720 * (level + 1))
              for level in range(3))
    + '</w:abstractNum>')


def _with_latin_fonts(styles):
    """Normal in Times New Roman, Heading 1 in Arial of its own (no theme font)."""
    styles = styles.replace('<w:name w:val="Normal"/><w:qFormat/>',
                            '<w:name w:val="Normal"/><w:qFormat/><w:rPr><w:rFonts w:ascii="Times New Roman" '
                            'w:hAnsi="Times New Roman"/></w:rPr>', 1)
    return re.sub(r'(w:styleId="Heading1".*?<w:rPr>)<w:rFonts [^>]*/>', r'\1<w:rFonts w:ascii="Arial" w:hAnsi="Arial"/>',
                  styles, count=1, flags=re.S)


def _with_dash_list(files):
    files["word/styles.xml"] = files["word/styles.xml"].replace(b"</w:styles>", DASH_STYLES.encode() + b"</w:styles>")
    numbering = files["word/numbering.xml"].decode()
    at = numbering.index("<w:num ")
    numbering = numbering[:at] + DASH_LIST + numbering[at:]
    files["word/numbering.xml"] = numbering.replace(
        "</w:numbering>", '<w:num w:numId="20"><w:abstractNumId w:val="30"/></w:num></w:numbering>').encode()
    return files


LINKED_CODE_STYLES = (
    '<w:style w:type="character" w:customStyle="1" w:styleId="VerbatimChar"><w:name w:val="Verbatim Char"/>'
    '<w:rPr><w:rFonts w:ascii="Consolas" w:hAnsi="Consolas"/><w:sz w:val="22"/></w:rPr></w:style>'
    '<w:style w:type="paragraph" w:customStyle="1" w:styleId="SourceCode"><w:name w:val="Source Code"/>'
    '<w:basedOn w:val="Normal"/><w:link w:val="VerbatimChar"/><w:pPr><w:wordWrap w:val="off"/></w:pPr></w:style>')


def _rejection_document(shape, edited):
    d = docx.Document()
    d.add_paragraph("Heading words", style="Heading 1")
    d.add_paragraph("Second heading words", style="Heading 2")
    d.add_paragraph("Body text of the document")
    if shape == "list paragraph under a theme font":
        d.add_paragraph("An item of the list", style="List Paragraph")
    if shape == "linked character style of its own":
        d.add_paragraph("print(words)")
        d.add_paragraph("Call ").add_run("print")
    out = io.BytesIO()
    d.save(out)
    files = parts(out.getvalue())
    files["word/styles.xml"] = _with_latin_fonts(files["word/styles.xml"].decode()).encode()
    if shape == "dash list":
        files = _with_dash_list(files)
        d = docx.Document(io.BytesIO(repack(files)))
        d.add_paragraph("First item words", style="dash item")
        nested = d.add_paragraph("Next level of the list", style="dash item")
        numbering = nested._p.get_or_add_pPr().get_or_add_numPr()
        numbering.get_or_add_ilvl().val = 1
        numbering.get_or_add_numId().val = 20
        out = io.BytesIO()
        d.save(out)
        files = parts(out.getvalue())
    styles = files["word/styles.xml"].decode()
    if shape == "heading colour of another theme":
        # Heading 1's shaded accent colour states the value an older theme
        # gave it; Word shows the one this document's theme gives.
        styles = re.sub(r'(w:styleId="Heading1".*?<w:color w:val=")365F91"', r'\g<1>2E74B5"', styles, count=1,
                        flags=re.S)
    if shape == "list paragraph under a theme font":
        # Normal reads the theme's font over the fonts it names; List
        # Paragraph rests on it with run properties of its own.
        styles = styles.replace('<w:rFonts w:ascii="Times New Roman" w:hAnsi="Times New Roman"/>',
                                '<w:rFonts w:ascii="Times New Roman" w:hAnsi="Times New Roman" w:asciiTheme="minorHAnsi" '
                                'w:hAnsiTheme="minorHAnsi"/>', 1)
        styles = re.sub(r'(w:styleId="ListParagraph".*?)</w:style>', r'\1<w:rPr><w:color w:val="1F3864"/></w:rPr></w:style>',
                        styles, count=1, flags=re.S)
    if shape == "linked character style of its own":
        # pandoc's code styles: Source Code links Verbatim Char, which sets
        # its own font and size and states no link back.
        styles = styles.replace("</w:styles>", LINKED_CODE_STYLES + "</w:styles>")
        files["word/document.xml"] = files["word/document.xml"].replace(
            b"<w:p><w:r><w:t>print(words)", b'<w:p><w:pPr><w:pStyle w:val="SourceCode"/></w:pPr><w:r><w:t>print(words)', 1
        ).replace(b"<w:r><w:t>print</w:t>", b'<w:r><w:rPr><w:rStyle w:val="VerbatimChar"/></w:rPr><w:t>print</w:t>', 1)
    if edited == "Source Code in red":
        styles = styles.replace('<w:wordWrap w:val="off"/></w:pPr>',
                                '<w:wordWrap w:val="off"/></w:pPr><w:rPr><w:color w:val="C00000"/></w:rPr>', 1)
    elif edited == "Verbatim Char larger":
        styles = styles.replace('<w:sz w:val="22"/>', '<w:sz w:val="24"/>', 1)
    if edited == "Normal in capitals":
        styles = styles.replace("<w:rPr><w:rFonts w:ascii=\"Times New Roman\"", "<w:rPr><w:caps/><w:rFonts w:ascii=\"Times New Roman\"", 1)
    elif edited == "Heading 2 larger":
        styles = re.sub(r'(w:styleId="Heading2".*?)<w:sz w:val="26"/>', r'\1<w:sz w:val="32"/>', styles, count=1, flags=re.S)
    files["word/styles.xml"] = styles.encode()
    if edited == "one word":
        files["word/document.xml"] = files["word/document.xml"].replace(b">Body text of", b">Main text of", 1)
    return repack(files)


# (document, edit of the modified, whether the redline marks the edit and
# accepting reads as the modified): rejecting all reads as the original, the
# heading keeping its own font and the list its list style. Capitals given
# to Normal are not marked yet (test_compare_resave_resave77.py pins that).
REJECTED_STYLE_ROWS = [
    ("fonts", "Heading 2 larger", True),
    ("fonts", "Normal in capitals", False),
    ("dash list", "one word", True),
    ("dash list", "Normal in capitals", False),
    ("heading colour of another theme", "Normal in capitals", True),
    ("heading colour of another theme", "Heading 2 larger", True),
    ("list paragraph under a theme font", "Heading 2 larger", True),
    ("list paragraph under a theme font", "one word", True),
    # The character style keeps the definition it had, whatever its
    # paragraph style's restored run properties read as.
    ("linked character style of its own", "Source Code in red", True),
    ("linked character style of its own", "Verbatim Char larger", True),
]


@pytest.mark.parametrize("shape,edited,accepted_too", REJECTED_STYLE_ROWS)
def test_rejecting_gives_back_the_original_styles(shape, edited, accepted_too):
    original, modified = _rejection_document(shape, None), _rejection_document(shape, edited)
    assert original != modified
    redline = assert_sound(original, modified)
    again = _native.compare_documents(original, _native.reject_revisions(redline))
    assert json.loads(_native.list_changes_json(again)) == []
    if accepted_too:
        assert json.loads(_native.list_changes_json(redline))
        again = _native.compare_documents(modified, _native.accept_revisions(redline))
        assert json.loads(_native.list_changes_json(again)) == []


def _defaults_edited(rpr=None, ppr=None, normal_rpr=None, extra=False, no_defaults=False):
    """A python-docx document of one paragraph (two with `extra`) whose
    document defaults hold other run or paragraph properties (or, with
    `no_defaults`, are not there) and whose Normal style holds the given run
    properties."""
    out = io.BytesIO()
    document = docx.Document()
    document.add_paragraph("Kept as it was.")
    if extra:
        document.add_paragraph("Inserted after it.")
    document.save(out)
    files = parts(out.getvalue())
    styles = files["word/styles.xml"].decode()
    if rpr is not None:
        styles = re.sub(r"(<w:rPrDefault><w:rPr>).*?(</w:rPr>)", lambda m: m.group(1) + rpr + m.group(2), styles, 1, re.S)
    if ppr is not None:
        styles = re.sub(r"(<w:pPrDefault><w:pPr>).*?(</w:pPr>)", lambda m: m.group(1) + ppr + m.group(2), styles, 1, re.S)
    if normal_rpr is not None:
        styles = re.sub(r'(<w:style w:type="paragraph" w:default="1" w:styleId="Normal">.*?)(</w:style>)',
                        lambda m: m.group(1) + "<w:rPr>" + normal_rpr + "</w:rPr>" + m.group(2), styles, 1, re.S)
    if no_defaults:
        styles = re.sub(r"<w:docDefaults>.*?</w:docDefaults>", "", styles, 1, re.S)
    files["word/styles.xml"] = styles.encode()
    return repack(files)


def _normal_reading(data):
    """What the Normal style shows of kerning, spacing after, line spacing
    and suppressed hyphenation: its own setting, else the document
    defaults', else what absence reads (no kerning, 0, 240, off)."""
    styles = parts(data)["word/styles.xml"].decode()
    styles = re.sub(r"<w:(rPrChange|pPrChange)\b.*?</w:\1>", "", styles, flags=re.S)
    normal = re.search(r'<w:style [^>]*w:styleId="Normal".*?</w:style>', styles, re.S).group(0)
    defaults = (re.search(r"<w:docDefaults>.*?</w:docDefaults>", styles, re.S) or re.match("", "")).group(0)

    def first(pattern, default):
        for source in (normal, defaults):
            found = re.search(pattern, source)
            if found:
                return found.group(1)
        return default

    hyphens = first(r'<w:suppressAutoHyphens(?: w:val="([^"]*)")?\s*/>', None)
    return {"kern": first(r'<w:kern w:val="(\d+)"', "0"), "after": first(r'<w:spacing [^>]*w:after="(\d+)"', "0"),
            "line": first(r'<w:spacing [^>]*w:line="(\d+)"', "240"),
            "hyphens suppressed": hyphens not in (None, "0", "false", "off") if re.search("<w:suppressAutoHyphens", normal + defaults) else False}


DEFAULTS_ROWS = {
    # The kerning the original's Normal states stayed under the modified's
    # Normal, which states none over defaults without kerning.
    "the original Normal's kerning": (dict(rpr='<w:kern w:val="2"/><w:sz w:val="22"/>',
                                           normal_rpr='<w:rFonts w:ascii="Arial" w:hAnsi="Arial"/><w:kern w:val="2"/>'),
                                      dict(rpr='<w:sz w:val="22"/>',
                                           normal_rpr='<w:rFonts w:ascii="Courier New" w:hAnsi="Courier New"/>')),
    # Kerning alone differing in the defaults was no change to Normal.
    "kerning of the defaults alone": (dict(rpr='<w:kern w:val="2"/><w:sz w:val="22"/>'), dict(rpr='<w:sz w:val="22"/>')),
    # Default spacing under two Normal styles stating none was not reconciled.
    "default spacing": (dict(ppr='<w:spacing w:after="200" w:line="276" w:lineRule="auto"/>'),
                        dict(ppr='<w:spacing w:after="0" w:line="240" w:lineRule="auto"/>')),
    "hyphenation suppressed in the defaults": (dict(ppr='<w:suppressAutoHyphens/><w:spacing w:after="0"/>'),
                                               dict(ppr='<w:spacing w:after="200"/>')),
    # The same reading written otherwise is no change: no record is needed.
    "the same defaults, kerning stated off": (dict(rpr='<w:kern w:val="0"/><w:sz w:val="22"/>'),
                                              dict(rpr='<w:sz w:val="22"/>')),
    # A styles part without document defaults read as Word's factory
    # spacing and kerning (160/278, kerning 2) on the modified's side only.
    "no document defaults against python-docx's": (dict(), dict(no_defaults=True)),
    "no document defaults against the built-in spacing": (
        dict(rpr="", ppr='<w:spacing w:after="0" w:line="240" w:lineRule="auto"/>'), dict(no_defaults=True)),
}


@pytest.mark.parametrize("name", list(DEFAULTS_ROWS))
@pytest.mark.parametrize("backwards", [False, True], ids=["forwards", "backwards"])
def test_normal_reads_as_each_document_over_other_defaults(name, backwards):
    # Accepting gives the Normal style the modified document shows over its
    # own document defaults, rejecting the original's, whichever defaults
    # the redline keeps.
    old, new = DEFAULTS_ROWS[name]
    original, modified = _defaults_edited(**old), _defaults_edited(**new, extra=True)
    if backwards:
        original, modified = (_defaults_edited(**new), _defaults_edited(**old, extra=True))
    redline = _native.compare_documents(original, modified)
    assert _normal_reading(_native.accept_revisions(redline)) == _normal_reading(modified)
    assert _normal_reading(_native.reject_revisions(redline)) == _normal_reading(original)
    if _normal_reading(original) == _normal_reading(modified):
        assert not re.search(rb'styleId="Normal".{0,2000}?Change\b', parts(redline)["word/styles.xml"], re.S)


@pytest.mark.parametrize("backwards", [False, True], ids=["forwards", "backwards"])
def test_styles_of_a_document_without_a_styles_part_come_back_unmarked(backwards):
    # Against a document with no styles part, every style of the other one
    # that no text of the styleless document uses took a record (82 of
    # python-docx's), and comparing the accepted redline again listed them.
    plain = docx.Document()
    plain.add_paragraph("Kept as it was.")
    out = io.BytesIO()
    plain.save(out)
    styled = out.getvalue()
    plain.add_paragraph("Inserted after it.")
    out = io.BytesIO()
    plain.save(out)
    original, modified = without_styles_part(styled), out.getvalue()
    if backwards:
        original, modified = without_styles_part(modified), styled
    redline = _native.compare_documents(original, modified)
    for side, resolved in ((modified, _native.accept_revisions(redline)), (original, _native.reject_revisions(redline))):
        assert [p.text for p in docx.Document(io.BytesIO(resolved)).paragraphs] == \
            [p.text for p in docx.Document(io.BytesIO(side)).paragraphs]
    accepted = _native.accept_revisions(redline)
    assert json.loads(_native.list_changes_json(_native.compare_documents(modified, accepted))) == []


FACTORY_DEFAULTS = ('<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:asciiTheme="minorHAnsi" '
                    'w:eastAsiaTheme="minorEastAsia" w:hAnsiTheme="minorHAnsi" w:cstheme="minorBidi"/>'
                    '<w:kern w:val="2"/><w:sz w:val="24"/><w:szCs w:val="24"/>'
                    '<w:lang w:val="en-US" w:eastAsia="en-US" w:bidi="ar-SA"/>'
                    '<w14:ligatures w14:val="standardContextual"/></w:rPr></w:rPrDefault>'
                    '<w:pPrDefault><w:pPr><w:spacing w:after="160" w:line="278" w:lineRule="auto"/></w:pPr>'
                    '</w:pPrDefault></w:docDefaults>')


def _factory_defaults(data):
    files = parts(data)
    styles = re.sub(r"<w:docDefaults>.*?</w:docDefaults>", FACTORY_DEFAULTS, files["word/styles.xml"].decode(),
                    flags=re.S)
    if "xmlns:w14=" not in styles:
        styles = styles.replace("<w:styles ", '<w:styles xmlns:w14="http://schemas.microsoft.com/office/word/2010/wordml" ', 1)
    files["word/styles.xml"] = styles.encode()
    return repack(files)


# (original's styles, whether the redline records its defaults under the
# factory's): python-docx's defaults (11 points, 200 after, 276 line) are not
# the factory's and stay marked; the factory's own read alike.
WITHOUT_STYLES_ROWS = {"python-docx defaults": (lambda d: d, True),
                       "the factory's defaults": (_factory_defaults, False)}


@pytest.mark.parametrize("name", list(WITHOUT_STYLES_ROWS))
def test_modified_without_styles_part_reads_back_both_ways(name):
    # Against a modified document with no styles part the redline kept the
    # original's styles and defaults unmarked, so accepting gave the
    # original's styles back and comparing the accepted redline with the
    # modified listed them.
    edit, recorded = WITHOUT_STYLES_ROWS[name]
    plain = docx.Document()
    plain.add_paragraph("Kept as it was.")
    plain.add_paragraph("A heading", style="Heading 1")
    out = io.BytesIO()
    plain.save(out)
    original = edit(out.getvalue())
    plain.add_paragraph("Inserted after it.")
    out = io.BytesIO()
    plain.save(out)
    modified = without_styles_part(out.getvalue())
    redline = _native.compare_documents(original, modified)
    styles = parts(redline)["word/styles.xml"].decode()
    assert bool(re.search(r"w:[pr]PrChange\b", styles)) == recorded
    accepted, rejected = _native.accept_revisions(redline), _native.reject_revisions(redline)
    assert texts(accepted) == texts(modified) and texts(rejected) == texts(original)
    for side, resolved in ((modified, accepted), (original, rejected)):
        assert json.loads(_native.list_changes_json(_native.compare_documents(side, resolved))) == []


def test_word_hyphenated_style_id_stands_in_the_redline():
    # The redline gave "Light Shading Accent 1" the id its name reads as
    # (LightShadingAccent1) in place of Word's own LightShading-Accent1.
    made = docx.Document()
    made.add_paragraph("Before the table.")
    made.add_table(rows=1, cols=2, style="Light Shading Accent 1").cell(0, 0).text = "cell"
    out = io.BytesIO()
    made.save(out)
    original = out.getvalue()
    made.add_paragraph("Added after it.")
    out = io.BytesIO()
    made.save(out)
    redline = assert_sound(original, out.getvalue())
    files = parts(redline)
    assert b'w:styleId="LightShading-Accent1"' in files["word/styles.xml"]
    assert b'w:styleId="LightShadingAccent1"' not in files["word/styles.xml"]
    assert re.search(rb'<w:tblStyle w:val="LightShading-Accent1" ?/>', files["word/document.xml"])


def _without_theme(data):
    files = parts(data)
    del files["word/theme/theme1.xml"]
    files["[Content_Types].xml"] = re.sub(rb'<Override PartName="/word/theme/theme1.xml"[^>]*/>', b"",
                                          files["[Content_Types].xml"])
    files["word/_rels/document.xml.rels"] = re.sub(rb'<Relationship [^>]*Target="theme/theme1.xml"[^>]*/>', b"",
                                                   files["word/_rels/document.xml.rels"])
    return repack(files)


def _naming_no_theme(data):
    files = parts(data)
    for name in [n for n in files if n.startswith("word/") and n.endswith(".xml")]:
        files[name] = re.sub(rb'<w:themeFontLang\b[^>]*/>', b"",
                             re.sub(rb' w:\w*[Tt]heme\w*="[^"]*"', b"", files[name]))
    return repack(files)


# (how the original is made from python-docx's document without its theme,
# whether the redline takes the modified's theme): an original naming no
# theme font or colour reads alike under any theme; one naming them is read
# by Word's own, the factory theme.
THEME_ROWS = {"naming no theme": (_naming_no_theme, True), "naming theme fonts": (lambda d: d, False)}


@pytest.mark.parametrize("name", list(THEME_ROWS))
def test_redline_of_an_original_without_a_theme_takes_the_modified_theme(name):
    # The redline took Word's factory theme in place of the modified's, so
    # accepting read the modified's theme fonts and colours by another theme.
    edit, carried_over = THEME_ROWS[name]
    made = docx.Document()
    made.add_paragraph("Kept as it was.")
    out = io.BytesIO()
    made.save(out)
    original = edit(_without_theme(out.getvalue()))
    made.add_paragraph("Added after it.")
    out = io.BytesIO()
    made.save(out)
    modified = out.getvalue()
    theme = parts(modified)["word/theme/theme1.xml"].replace(b"Calibri", b"Georgia")
    modified = repack({**parts(modified), "word/theme/theme1.xml": theme})
    redline = assert_sound(original, modified)
    carried = parts(redline)["word/theme/theme1.xml"]
    assert (b"Georgia" in carried and b"Calibri" not in carried) == carried_over
    if carried_over:
        accepted = _native.accept_revisions(redline)
        assert json.loads(_native.list_changes_json(_native.compare_documents(modified, accepted))) == []
