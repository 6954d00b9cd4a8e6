"""The body walk and the page chrome of the renderer on small built
documents, read back from the render report's page texts and the PDF's
word boxes (pdftotext -bbox): the line a page-break-only paragraph leaves,
and the text layer of pictures that hold laid-out formulas."""
import shutil

import pytest

from test_render_page_steps import EXACT_12, filler, p, report, settings_doc

pytestmark = pytest.mark.skipif(shutil.which("pdftotext") is None, reason="needs pdftotext")

SECT = ('<w:sectPr><w:pgSz w:w="12240" w:h="15840"/><w:pgMar w:top="1440" w:bottom="1440" w:left="1440" '
        'w:right="1440" w:header="0" w:footer="0"/></w:sectPr>')


# --- a paragraph of nothing but a page break ---------------------------------

def break_only(run_sz, mark_sz=None):
    mark = f'<w:pPr><w:rPr><w:sz w:val="{mark_sz}"/></w:rPr></w:pPr>' if mark_sz else ""
    return f'<w:p>{mark}<w:r><w:rPr><w:sz w:val="{run_sz}"/></w:rPr><w:br w:type="page"/></w:r></w:p>'


@pytest.mark.parametrize("mode,run_sz,mark_sz,page_count", [
    # 52 lines of 12 pt leave 24 pt of the 648 pt body: the line the break
    # leaves takes the height of the break's run, not of the mark.
    (15, 24, None, 2),
    (15, 96, None, 3),   # a 48 pt line does not fit: it opens page 2, the break page 3
    (15, 24, 96, 2),     # a large mark does not make the line large
    # Before Word 2013 the paragraph leaves only the break.
    (14, 96, None, 2),
])
def test_a_break_only_paragraph_leaves_a_line_in_its_break_runs_formatting(mode, run_sz, mark_sz, page_count):
    body = filler(52, EXACT_12) + break_only(run_sz, mark_sz) + p("Second") + SECT
    pages = [page["text"] for page in report(settings_doc(body, mode))["pages"]]
    assert len(pages) == page_count, pages
    assert pages[-1].strip() == "Second"


@pytest.mark.parametrize("type_,shown", [
    ("page", ["A\n", "B\n"]),
    # odd- and even-page breaks written on a break are page breaks too
    ("oddPage", ["A\n", "B\n"]),
    ("evenPage", ["A\n", "B\n"]),
    ("textWrapping", ["A\nB\n"]),
])
def test_the_break_types_that_end_a_page(type_, shown):
    from test_render import package
    body = f'<w:p><w:r><w:t>A</w:t><w:br w:type="{type_}"/><w:t>B</w:t></w:r></w:p>'
    assert [page["text"] for page in report(package(body + SECT))["pages"]] == shown


# --- breaks inside notes ---------------------------------------------------------

@pytest.mark.parametrize("kind", ["endnotes", "footnotes"])
@pytest.mark.parametrize("brk", ['<w:br w:type="page"/>', '<w:br w:type="column"/>'])
def test_a_break_inside_a_note_ends_its_line_not_the_page(kind, brk):
    from test_render import W, package
    from test_render_page_steps import R
    note = kind[:-1]
    part = (f'<w:{kind} {W}><w:{note} w:id="1"><w:p><w:r><w:{note}Ref/></w:r><w:r><w:t xml:space="preserve"> '
            f'first</w:t>{brk}<w:t>second</w:t></w:r></w:p></w:{note}></w:{kind}>')
    body = f'<w:p><w:r><w:t>Body</w:t></w:r><w:r><w:{note}Reference w:id="1"/></w:r></w:p>'
    doc = package(body + SECT, parts=[(f"word/{kind}.xml", part)],
                  rels=f'<Relationship Id="rN" Type="{R}{kind}" Target="{kind}.xml"/>')
    shown = [page["text"] for page in report(doc)["pages"]]
    assert len(shown) == 1
    lines = [line.strip() for line in shown[0].splitlines()]
    assert "first" in lines and "second" in lines, shown


# --- hidden text ---------------------------------------------------------------

HIDDEN_STYLES = ('<w:style w:type="character" w:styleId="Hid"><w:name w:val="Hid"/><w:rPr><w:vanish/></w:rPr>'
                 '</w:style><w:style w:type="paragraph" w:styleId="HP"><w:name w:val="HP"/><w:rPr><w:vanish/>'
                 '</w:rPr></w:style>')


@pytest.mark.parametrize("runs,shown", [
    # a direct w:vanish off wins over a hidden character style
    ('<w:r><w:rPr><w:rStyle w:val="Hid"/><w:vanish w:val="0"/></w:rPr><w:t>word</w:t></w:r>', "A word"),
    ('<w:r><w:rPr><w:rStyle w:val="Hid"/></w:rPr><w:t>word</w:t></w:r>', "A"),
    ('<w:r><w:rPr><w:rStyle w:val="Nope"/></w:rPr><w:t>word</w:t></w:r>', "A word"),
    # run properties written after the text do not format it
    ('<w:r><w:t>word</w:t><w:rPr><w:vanish/></w:rPr></w:r>', "A word"),
])
def test_hidden_runs(runs, shown):
    from test_render import W, package
    from test_render_page_steps import R
    body = f'<w:p><w:r><w:t xml:space="preserve">A </w:t></w:r>{runs}</w:p>'
    doc = package(body + SECT, parts=[("word/styles.xml", f"<w:styles {W}>{HIDDEN_STYLES}</w:styles>")],
                  rels=f'<Relationship Id="rS" Type="{R}styles" Target="styles.xml"/>')
    assert report(doc)["pages"][0]["text"].strip() == shown


def test_run_properties_after_the_text_do_not_size_it():
    from test_render import package
    from test_render_page_steps import pages
    lead = '<w:r><w:rPr><w:sz w:val="96"/></w:rPr><w:t>big</w:t></w:r>'
    late = '<w:r><w:t>late</w:t><w:rPr><w:sz w:val="96"/></w:rPr></w:r>'
    words = {w[0]: w for w in pages(package(f"<w:p>{lead}</w:p><w:p>{late}</w:p>" + SECT))[0]}
    assert words["big"][4] - words["big"][2] > 40
    assert words["late"][4] - words["late"][2] < 16


# --- comments anchored at their reference ---------------------------------------

@pytest.mark.parametrize("body,notes", [
    # a comment on a point, its range empty: its reference anchors it
    ('<w:p><w:r><w:t xml:space="preserve">Some text </w:t></w:r><w:commentRangeStart w:id="0"/>'
     '<w:commentRangeEnd w:id="0"/><w:r><w:commentReference w:id="0"/></w:r><w:r><w:t>more</w:t></w:r></w:p>', 1),
    # a reference without range marks
    ('<w:p><w:r><w:t>Text</w:t></w:r><w:r><w:commentReference w:id="0"/></w:r></w:p>', 1),
    # a paragraph of nothing but the reference, after another
    ('<w:p><w:r><w:t>Before</w:t></w:r></w:p><w:p><w:r><w:commentReference w:id="0"/></w:r></w:p>', 1),
    # a range over text, ended twice: one note
    ('<w:p><w:commentRangeStart w:id="0"/><w:r><w:t>a</w:t></w:r><w:commentRangeEnd w:id="0"/><w:r><w:t>b</w:t>'
     '</w:r><w:commentRangeEnd w:id="0"/><w:r><w:commentReference w:id="0"/></w:r></w:p>', 1),
    # a reference to a comment the comments part does not hold
    ('<w:p><w:r><w:t>Text</w:t></w:r><w:r><w:commentReference w:id="7"/></w:r></w:p>', 0),
])
def test_every_comment_with_a_reference_gets_its_note_and_balloon(body, notes):
    from quorvel_redlines import _native
    from test_render import W, package
    from test_render_page_steps import R
    comments = (f'<w:comments {W}><w:comment w:id="0" w:author="Ann" w:initials="A"><w:p><w:r><w:t>remark</w:t>'
                '</w:r></w:p></w:comment></w:comments>')
    doc = package(body + SECT, parts=[("word/comments.xml", comments)],
                  rels=f'<Relationship Id="rc" Type="{R}comments" Target="comments.xml"/>')
    pdf = _native.docx_to_pdf(doc)
    assert pdf.count(b"/Subtype /Text") + pdf.count(b"/Subtype/Text") == notes
    shown = report(doc)["pages"][0]["text"]
    assert ("Commented [A1]: remark" in shown) == bool(notes), shown
    # The words around the reference stay as they were.
    assert "Some text more" in shown or "Some text" not in body


# --- the comment listing after the last page -----------------------------------

def listed_doc(texts, breaks_before=()):
    """One paragraph per comment, each commented whole; a page break before
    the paragraphs whose index is in `breaks_before`."""
    from test_render import W, package
    from test_render_page_steps import R
    body = "".join(('<w:p><w:r><w:br w:type="page"/></w:r></w:p>' if i in breaks_before else "") +
                   f'<w:p><w:commentRangeStart w:id="{i}"/><w:r><w:t>Anchor{i}</w:t></w:r><w:commentRangeEnd '
                   f'w:id="{i}"/><w:r><w:commentReference w:id="{i}"/></w:r></w:p>' for i in range(len(texts)))
    comments = "".join(f'<w:comment w:id="{i}" w:author="Ann" w:initials="A"><w:p><w:r><w:t xml:space="preserve">'
                       f'{t}</w:t></w:r></w:p></w:comment>' for i, t in enumerate(texts))
    return package(body, sect=SECT, parts=[("word/comments.xml", f"<w:comments {W}>{comments}</w:comments>")],
                   rels=f'<Relationship Id="rc" Type="{R}comments" Target="comments.xml"/>')


def listing_words(doc):
    """The words of the pages after the document's own, (text, x min, y min,
    x max, y max), and the PDF."""
    from quorvel_redlines import _native
    from test_render_page_steps import PAGE, WORD
    import subprocess
    pdf = _native.docx_to_pdf(doc, move_comments=True)
    out = subprocess.run(["pdftotext", "-bbox", "-", "-"], input=pdf, capture_output=True, check=True).stdout.decode()
    pages = [[(m[5], *map(float, m.groups()[:4])) for m in WORD.finditer(page)] for page in PAGE.findall(out)]
    return pages, pdf


def test_no_comments_give_no_listing_page():
    from test_render_page_steps import p as para
    from test_render import package
    pages, _ = listing_words(package(para("Plain") + SECT))
    assert len(pages) == 1


def test_listed_comments_leave_the_pages_and_go_by_page_then_number():
    # Ten comments on page 1 (labels 1 to 10: numbers, not texts, so 10
    # comes last) and one on page 2.
    pages, pdf = listing_words(listed_doc([f"note{i}" for i in range(11)], breaks_before={10}))
    assert len(pages) == 3
    listing = [w[0] for w in pages[2]]
    assert [w for w in listing if w.startswith("note")] == [f"note{i}" for i in range(11)]
    assert listing[:4] == ["Comments", "[A1]", "Ann,", "page"]
    assert "[A10]" in listing and listing[listing.index("[A11]") + 3] == "2"
    # The listing stands in place of the comment notes.
    assert b"/Annot" not in pdf


def test_the_listing_geometry():
    long_text = " ".join(f"word{k}" for k in range(60))
    pages, _ = listing_words(listed_doc([long_text, "a\u00a0b"]))
    words = pages[1]
    heading = [w for w in words if w[0] == "Comments"][0]
    assert abs(heading[1] - 72) < 0.5
    label = [w for w in words if w[0] == "[A1]"][0]
    assert abs(label[1] - 72) < 0.5
    body = [w for w in words if w[0].startswith("word")]
    # Comment text stands 18 pt in, its lines 12.5 pt apart, within the
    # 468 pt less 18 of the text column.
    assert abs(body[0][1] - 90) < 0.5
    tops = sorted({round(w[2], 1) for w in body})
    assert len(tops) >= 2 and all(abs(b - a - 12.5) < 0.2 for a, b in zip(tops, tops[1:]))
    assert max(w[3] for w in body) <= 72 + 468 + 0.5
    # The first label line stands 25.5 pt below the heading's baseline, at
    # 10 pt (its box is under 14 pt high where the heading's is taller).
    assert label[4] - label[2] < heading[4] - heading[2]
    # A no-break space parts words like any blank.
    assert [w[0] for w in words if w[0] in ("a", "b")] == ["a", "b"]


def test_a_resolved_comment_is_listed_as_resolved():
    from test_render_page_steps import R
    doc = listed_doc(["Done already"])
    import io
    import zipfile
    ext = ('<w15:commentsEx xmlns:w15="http://schemas.microsoft.com/office/word/2012/wordml">'
           '<w15:commentEx w15:paraId="11111111" w15:done="1"/></w15:commentsEx>')
    src, out = zipfile.ZipFile(io.BytesIO(doc)), io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        for name in src.namelist():
            data = src.read(name)
            if name == "word/comments.xml":
                data = data.replace(b"<w:p>", b'<w:p xmlns:w14="http://schemas.microsoft.com/office/word/2010/'
                                    b'wordml" w14:paraId="11111111">')
            if name == "word/_rels/document.xml.rels":
                data = data.replace(b"</Relationships>", b'<Relationship Id="rX" Type="http://schemas.microsoft.'
                                    b'com/office/2011/relationships/commentsExtended" Target="commentsExtended.xml"/>'
                                    b"</Relationships>")
            z.writestr(name, data)
        z.writestr("word/commentsExtended.xml", ext)
    pages, _ = listing_words(out.getvalue())
    assert " ".join(w[0] for w in pages[1]) == "Comments [A1] Ann, page 1 (resolved) Done already"
