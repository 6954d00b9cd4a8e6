"""A Markdown view of a document sent back through redline_documents: the
unedited view changes nothing, one edit in it gives exactly that edit."""
import hashlib
import json
import pathlib
import re
import warnings

import pytest

from builders import W, build, with_body
from quorvel_redlines import _native

ROOT = pathlib.Path(__file__).resolve().parents[2]
WHO = {"author": "Back", "date": "2025-03-04T05:06:07Z"}
VIEWS = {
    "plain": lambda d: _native.markdown(d, "accept"),
    "agent": lambda d: _native.read_view(d, page_markers=False)[0],
}


def p(text, ppr="", rpr=""):
    return f'<w:p><w:pPr>{ppr}</w:pPr><w:r><w:rPr>{rpr}</w:rPr><w:t xml:space="preserve">{text}</w:t></w:r></w:p>'


def runs(*pieces):
    """A paragraph of runs, each (text, run properties)."""
    return "<w:p>" + "".join(f'<w:r><w:rPr>{rpr}</w:rPr><w:t xml:space="preserve">{t}</w:t></w:r>'
                             for t, rpr in pieces) + "</w:p>"


B, I = "<w:b/>", "<w:i/>"


def num(num_id, level):
    return f'<w:numPr><w:ilvl w:val="{level}"/><w:numId w:val="{num_id}"/></w:numPr>'


def cell(*paragraphs):
    return "<w:tc>" + "".join(p(t) for t in paragraphs) + "</w:tc>"


NUMBERING = (
    f'<w:numbering xmlns:w="{W}">'
    '<w:abstractNum w:abstractNumId="0">'
    + "".join(f'<w:lvl w:ilvl="{i}"><w:start w:val="1"/><w:numFmt w:val="{"decimal" if i == 0 else "bullet"}"/>'
              f'<w:lvlText w:val="{"%1." if i == 0 else "o"}"/></w:lvl>' for i in range(4))
    + '</w:abstractNum>'
    '<w:abstractNum w:abstractNumId="1"><w:lvl w:ilvl="0"><w:start w:val="1"/><w:numFmt w:val="decimal"/>'
    '<w:lvlText w:val="SECTION %1"/></w:lvl></w:abstractNum>'
    '<w:abstractNum w:abstractNumId="2"><w:lvl w:ilvl="0"><w:start w:val="1"/><w:numFmt w:val="decimal"/>'
    '<w:lvlText w:val="%1."/></w:lvl></w:abstractNum>'
    '<w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num><w:num w:numId="2"><w:abstractNumId w:val="1"/></w:num>'
    '<w:num w:numId="3"><w:abstractNumId w:val="2"/></w:num></w:numbering>')

NUMBERING_OVERRIDE = (
    f'<w:numbering xmlns:w="{W}"><w:abstractNum w:abstractNumId="0">'
    + "".join(f'<w:lvl w:ilvl="{i}"><w:start w:val="{17 if i else 1}"/><w:numFmt w:val="decimal"/>'
              f'<w:lvlText w:val="%{i + 1}."/></w:lvl>' for i in range(2))
    + '</w:abstractNum><w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num>'
    '<w:num w:numId="2"><w:abstractNumId w:val="0"/>'
    '<w:lvlOverride w:ilvl="0"><w:startOverride w:val="5"/></w:lvlOverride></w:num></w:numbering>')

RELS_LINK = ('<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
             '<Relationship Id="rIdL" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/'
             'hyperlink" Target="https://example.com/portal" TargetMode="External"/></Relationships>')
RELS_LINKS = ('<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
              + "".join(f'<Relationship Id="{i}" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
                        f'relationships/hyperlink" Target="{t}" TargetMode="External"/>'
                        for i, t in [("rM", "mailto:ann.lee@example.com"), ("rR", "../test"),
                                     ("rJ", "javascript:Open(this,'a b')"), ("rU", "https://example.com/x")])
              + '</Relationships>')

RELS_DANGLING = ('<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                 + "".join(f'<Relationship Id="r{k}" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
                           f'relationships/{k}" Target="{k}.xml"/>' for k in ("comments", "footnotes"))
                 + '</Relationships>')

MATH = 'xmlns:m="http://schemas.openxmlformats.org/officeDocument/2006/math"'


def equation(tex):
    return f'<m:oMath {MATH}><m:r><m:t>{tex}</m:t></m:r></m:oMath>'


EQUATIONS = ('<w:p><w:r><w:t xml:space="preserve">Value </w:t></w:r>' + equation("x+1")
             + '<w:r><w:t xml:space="preserve"> is here.</w:t></w:r></w:p>'
             + f'<w:p><m:oMathPara {MATH}>{equation("y=2")}</m:oMathPara></w:p>' + p("After the equations."))


def link(rel, text):
    return f'<w:hyperlink r:id="{rel}"><w:r><w:t xml:space="preserve">{text}</w:t></w:r></w:hyperlink>'


PICTURE = ('<w:p><w:r><w:t xml:space="preserve">A picture </w:t></w:r><w:r><w:drawing><wp:inline xmlns:wp="http://'
           'schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing"><wp:extent cx="91440" cy="91440"/>'
           '<wp:docPr id="1" name="Picture 1" descr="A green and round mark."/></wp:inline></w:drawing></w:r>'
           '<w:r><w:t xml:space="preserve"> stands beside the words.</w:t></w:r></w:p>')
TRACK = 'w:author="Ann Lee" w:date="2024-02-03T04:05:06Z"'
VML = ('xmlns:v="urn:schemas-microsoft-com:vml"')

# name: (body XML, extra parts, the edit as (old, new) in the view, the changes it gives)
CASES = {
    "run text that reads as markup": (
        p("Multiply 2*3*4 now.") + p("a*b_c [^x] and _x and a&lt;b and a &lt; b and == and ~~s~~")
        + p("[label](target) &amp;copy; `code` back\\slash"),
        None, ("now", "today"), {("deletion", "now"), ("insertion", "today")}),
    "plain text a reader drops": (
        p("Copyright &lt;year&gt; &lt;name of author&gt;") + p("«___»________") + p("Libraries \\&amp; Young")
        + p("*") + p("# not a heading") + p("- not an item") + p("> not a quote") + p("+ plus"),
        None, ("Young", "Old"), {("deletion", "Young"), ("insertion", "Old")}),
    "table cells of several paragraphs and a nested table": (
        p("Before the table.") + '<w:tbl><w:tblGrid><w:gridCol/><w:gridCol/></w:tblGrid>'
        '<w:tr>' + cell("Head") + '<w:tc>' + p("Other") + '<w:tbl><w:tblGrid><w:gridCol/><w:gridCol/></w:tblGrid>'
        '<w:tr>' + cell("in a") + cell("in b") + '</w:tr><w:tr>' + cell("in c") + cell("") + '</w:tr></w:tbl>'
        + p("") + '</w:tc></w:tr>'
        '<w:tr>' + cell("First line", "Second line") + cell("One", "", "Two") + '</w:tr></w:tbl>',
        None, ("Second line", "Second row"), {("deletion", "line"), ("insertion", "row")}),
    "nested and separate lists and numbered headings": (
        p("Intro", '<w:pStyle w:val="Heading1"/>' + num(2, 0)) + p("one", num(1, 0)) + p("two", num(1, 1))
        + p("three", num(1, 2)) + p("", num(1, 1)) + p("four", num(1, 3)) + p("five", num(1, 0))
        + p("alpha", num(3, 0)) + p("beta", num(3, 0)) + p("deep start", num(1, 2)),
        {"word/numbering.xml": NUMBERING}, ("four", "vier"), {("deletion", "four"), ("insertion", "vier")}),
    "text boxes and pictures": (
        p("Before the box.")
        + f'<w:p><w:r><w:pict><v:shape {VML}><v:textbox><w:txbxContent>{p("Boxed words here")}'
        '</w:txbxContent></v:textbox></v:shape></w:pict></w:r></w:p>'
        + p("After the box."),
        None, ("After", "Behind"), {("deletion", "After"), ("insertion", "Behind")}),
    "text box text edited, which stays as it was": (
        p("Before the box.")
        + f'<w:p><w:r><w:pict><v:shape {VML}><v:textbox><w:txbxContent>{p("Boxed words here")}'
        '</w:txbxContent></v:textbox></v:shape></w:pict></w:r></w:p>'
        + p("After the box."),
        None, ("Boxed words", "Boxed terms"), set()),
    "tracked changes and a comment": (
        '<w:p><w:r><w:t xml:space="preserve">Kept </w:t></w:r>'
        f'<w:ins w:id="1" {TRACK}><w:r><w:t>added </w:t></w:r></w:ins>'
        f'<w:del w:id="2" {TRACK}><w:r><w:delText>removed </w:delText></w:r></w:del>'
        '<w:commentRangeStart w:id="7"/><w:r><w:t>words.</w:t></w:r><w:commentRangeEnd w:id="7"/>'
        '<w:r><w:commentReference w:id="7"/></w:r></w:p>' + p("Second paragraph."),
        {"word/comments.xml": f'<w:comments xmlns:w="{W}"><w:comment w:id="7" {TRACK} w:initials="AL">'
                              f'{p("Check this.")}</w:comment></w:comments>'},
        ("Second", "Next"), {("deletion", "Second"), ("insertion", "Next")}),
    "a hyperlink's text and text beside it": (
        '<w:p><w:r><w:t xml:space="preserve">See the </w:t></w:r><w:hyperlink r:id="rIdL"><w:r><w:rPr>'
        '<w:rStyle w:val="Hyperlink"/></w:rPr><w:t>service portal</w:t></w:r></w:hyperlink>'
        '<w:r><w:t xml:space="preserve"> for the log.</w:t></w:r></w:p>' + p("Second paragraph."),
        {"word/_rels/document.xml.rels": RELS_LINK}, ("service portal", "help portal"),
        {("deletion", "service"), ("insertion", "help")}),
    "a content control's text": (
        '<w:p><w:r><w:t xml:space="preserve">Signed by </w:t></w:r><w:sdt><w:sdtPr><w:alias w:val="Name"/></w:sdtPr>'
        '<w:sdtContent><w:r><w:t>Jane Smith</w:t></w:r></w:sdtContent></w:sdt>'
        '<w:r><w:t xml:space="preserve"> today.</w:t></w:r></w:p>',
        None, ("Jane Smith", "Jane Jones"), {("deletion", "Smith"), ("insertion", "Jones")}),
    "a soft hyphen in a word the edit keeps": (
        '<w:p><w:r><w:t xml:space="preserve">Alpha bra</w:t></w:r><w:r><w:softHyphen/></w:r>'
        '<w:r><w:t xml:space="preserve">vo charlie delta.</w:t></w:r></w:p>',
        None, ("charlie", "golf"), {("deletion", "charlie"), ("insertion", "golf")}),
    "white space at the ends of a paragraph": (
        p("Drain the residual coolant. ") + p(" Isolate the supply."),
        None, ("residual", "spent"), {("deletion", "residual"), ("insertion", "spent")}),
    "a drop cap": (
        '<w:p><w:pPr><w:framePr w:dropCap="drop" w:lines="3" w:wrap="around" w:vAnchor="text" w:hAnchor="text"/>'
        '</w:pPr><w:r><w:t>D</w:t></w:r></w:p>' + p("rop cap opens the story.") + p("Plain after."),
        None, ("Drop cap opens the story", "Drop cap opens the tale"), {("deletion", "story"), ("insertion", "tale")}),
    "emphasis: a bold full stop, bold around italic, italic inside a word, runs of one formatting": (
        runs(("Plated onto agarose", ""), (".", B), (" Then grown.", ""))
        + runs(("Domestic pigs (", B), ("Sus scrofa", B + I), (")", B), (" were studied.", ""))
        + runs(("Student's ", ""), ("t-", I), ("test and the ", ""), ("in", I), (" ", ""), ("situ", I), (" probe.", ""))
        + runs(("Bold ", B), ("split ", B), ("words", B), ("end", ""), ("ing", B), (" here.", ""))
        + runs(("Under", "<w:u/>"), ("lined, ", ""), ("**stars**", B), (" and ", ""), ("_lines_", I)),
        None, ("studied", "counted"), {("deletion", "studied"), ("insertion", "counted")}),
    "single tildes, which a reader may take for strike-through": (
        p("~PLUS~ and ~5 mm") + p("From ~a to b~ here and a ~ b."),
        None, ("here", "there"), {("deletion", "here"), ("insertion", "there")}),
    "links whose text is the address, relative links and destinations with parentheses": (
        "<w:p><w:r><w:t xml:space=\"preserve\">Mail </w:t></w:r>" + link("rM", "ann.lee@example.com")
        + "<w:r><w:t xml:space=\"preserve\"> or see </w:t></w:r>" + link("rR", "../test")
        + "<w:r><w:t xml:space=\"preserve\"> and </w:t></w:r>" + link("rJ", "the popup.)")
        + "<w:r><w:t xml:space=\"preserve\"> and </w:t></w:r>" + link("rU", "https://example.com/x") + "</w:p>"
        + p("Second paragraph."),
        {"word/_rels/document.xml.rels": RELS_LINKS}, ("Second", "Next"),
        {("deletion", "Second"), ("insertion", "Next")}),
    # Every reading call refuses a package naming a part it does not hold;
    # the road back refuses it alike (None: both refuse).
    "a comments part and a notes part named but not held": (
        p("Alpha beta.") + p("Second paragraph."),
        {"word/_rels/document.xml.rels": RELS_DANGLING}, ("Second", "Next"), None),
    "a tag split over runs": (
        runs(("Write ", ""), ("&lt;", ""), ("xsl:param", B), (' name="x"/&gt; here.', "")) + p("Second paragraph."),
        None, ("Second", "Next"), {("deletion", "Second"), ("insertion", "Next")}),
    "list levels whose numbers start past 1": (
        p("Bullet after a paragraph.") + p("one", num(1, 0)) + p("two", num(1, 0)) + p("sub seventeen", num(1, 1))
        + p("sub eighteen", num(1, 1)) + p("three", num(1, 0)) + p("five", num(2, 0)) + p("six", num(2, 0)),
        {"word/numbering.xml": NUMBERING_OVERRIDE}, ("eighteen", "nineteen"),
        {("deletion", "eighteen"), ("insertion", "nineteen")}),
    "no-break hyphens and a paragraph of a page break": (
        '<w:p><w:r><w:t>Hyphen here:</w:t></w:r><w:r><w:noBreakHyphen/><w:t>and page break</w:t></w:r></w:p>'
        '<w:p><w:r><w:br w:type="page"/></w:r></w:p><w:p><w:r><w:t>After e</w:t></w:r><w:r><w:noBreakHyphen/>'
        '</w:r><w:r><w:t>commerce.</w:t></w:r></w:p>',
        None, ("page break", "page gap"), {("deletion", "break"), ("insertion", "gap")}),
    "paragraphs and a table in a content control inside a paragraph, one edited, which stays as it was": (
        '<w:p><w:r><w:t>Opening words.</w:t></w:r><w:sdt><w:sdtPr/><w:sdtContent><w:p/>' + p("Nested first line.")
        + '<w:tbl><w:tblGrid><w:gridCol/><w:gridCol/></w:tblGrid><w:tr>' + cell("name") + cell("phone")
        + '</w:tr></w:tbl><w:p/></w:sdtContent></w:sdt></w:p>' + p("Closing words."),
        None, ("Nested first", "Nested second"), set()),
    "equations, a word beside one edited": (
        EQUATIONS, None, ("here", "there"), {("deletion", "here"), ("insertion", "there")}),
    "an inline equation edited, which stays as it was": (EQUATIONS, None, ("x+1", "x+2"), set()),
    "a display equation edited, which stays as it was": (EQUATIONS, None, ("y=2", "y=3"), set()),
    "hidden text, a paragraph of it alone and one beside shown words": (
        runs(("Top of Form", "<w:vanish/>")) + runs(("Shown words ", ""), ("and hidden ones", "<w:vanish/>"), (".", ""))
        + p("After the form."),
        None, ("After", "Behind"), {("deletion", "After"), ("insertion", "Behind")}),
    "shown words beside hidden text edited, which stay as they were": (
        runs(("Shown words ", ""), ("and hidden ones", "<w:vanish/>"), (".", "")) + p("After the form."),
        None, ("Shown words", "Shown terms"), set()),
    "a bulleted heading": (
        p("Bulleted heading", '<w:pStyle w:val="Heading1"/>' + num(1, 1)) + p("Body text under it."),
        {"word/numbering.xml": NUMBERING}, ("Body text", "Body words"), {("deletion", "text"), ("insertion", "words")}),
    "a paragraph mark deleted before the paragraph edited": (
        p("Top line.") + f'<w:p><w:pPr><w:rPr><w:del w:id="3" {TRACK}/></w:rPr></w:pPr><w:r><w:t>Joined </w:t></w:r></w:p>'
        + p("half.") + p("The paragraph edited here."),
        None, ("edited", "changed"), {("deletion", "edited"), ("insertion", "changed")}),
    "a smart tag around the word edited, and a field elsewhere in its paragraph": (
        '<w:p><w:r><w:t xml:space="preserve">Copied from the Carnegie </w:t></w:r><w:smartTag w:uri="urn:x" w:element="place">'
        '<w:r><w:t>Mellon</w:t></w:r></w:smartTag><w:r><w:t xml:space="preserve"> site: </w:t></w:r>'
        '<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText xml:space="preserve"> PAGE </w:instrText></w:r>'
        '<w:r><w:fldChar w:fldCharType="separate"/></w:r><w:r><w:t>1</w:t></w:r><w:r><w:fldChar w:fldCharType="end"/></w:r>'
        '</w:p>',
        None, ("Mellon", "Zyxwv"), {("deletion", "Mellon"), ("insertion", "Zyxwv")}),
    "a picture's description edited, which stays as it was": (
        PICTURE, None, ("green and", "blue and"), set()),
    "words beside a picture with a description": (
        PICTURE, None, ("beside", "next to"), {("deletion", "beside"), ("insertion", "next to")}),
    "a symbol inside a word and a picture ending the paragraph": (
        '<w:p><w:r><w:t>The rank is n</w:t></w:r><w:r><w:sym w:font="Symbol" w:char="F02D"/></w:r>'
        '<w:r><w:t xml:space="preserve">1 here. </w:t></w:r><w:r><w:drawing><wp:inline xmlns:wp="http://schemas.'
        'openxmlformats.org/drawingml/2006/wordprocessingDrawing"><wp:extent cx="91440" cy="91440"/>'
        '<wp:docPr id="2" name="Picture 2"/></wp:inline></w:drawing></w:r></w:p>' + p("After it."),
        None, ("rank is", "order is"), {("deletion", "rank"), ("insertion", "order")}),
    "a table cell ending on a backslash": (
        '<w:tbl><w:tblGrid><w:gridCol/><w:gridCol/></w:tblGrid><w:tr>' + cell("Area")
        + cell("Office\\Open XML API\\") + '</w:tr><w:tr>' + cell("Owner") + cell("Jane Smith") + '</w:tr></w:tbl>',
        None, ("Jane Smith", "Jane Jones"), {("deletion", "Smith"), ("insertion", "Jones")}),
}


def document(body, parts):
    data = with_body(build(["x"]), body, parts)
    if parts and "word/comments.xml" in parts:
        import io
        import zipfile
        with zipfile.ZipFile(io.BytesIO(data)) as z:
            files = {n: z.read(n) for n in z.namelist()}
        files["[Content_Types].xml"] = files["[Content_Types].xml"].replace(
            b"</Types>", b'<Override PartName="/word/comments.xml" ContentType="application/'
                         b'vnd.openxmlformats-officedocument.wordprocessingml.comments+xml"/></Types>')
        files["word/_rels/document.xml.rels"] = files["word/_rels/document.xml.rels"].replace(
            b"</Relationships>", b'<Relationship Id="rIdC" Type="http://schemas.openxmlformats.org/officeDocument/'
                                 b'2006/relationships/comments" Target="comments.xml"/></Relationships>')
        out = io.BytesIO()
        with zipfile.ZipFile(out, "w") as z:
            for n, b in files.items():
                z.writestr(n, b)
        data = out.getvalue()
    return data


def own_changes(redline):
    return [c for c in json.loads(_native.list_changes_json(redline)) if c.get("author") == WHO["author"]]


def redline(docx, markdown):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        return _native.redline_documents(docx, markdown, **WHO)


def refused_alike(docx, make):
    """The view, or None where the views refuse the document: then the road
    back refuses it with the same code."""
    try:
        return make(docx)
    except _native.QuorvelError as e:
        assert str(e).startswith(REFUSALS), str(e)
        with pytest.raises(_native.QuorvelError, match=str(e).split(":", 1)[0]):
            redline(docx, "text\n")
        return None


@pytest.mark.parametrize("view", VIEWS)
@pytest.mark.parametrize("name", CASES)
def test_unedited_view_is_no_edit_and_one_edit_is_that_edit(name, view):
    body, parts, (old, new), expected = CASES[name]
    docx = document(body, parts)
    text = refused_alike(docx, VIEWS[view])
    if text is None:
        assert expected is None, name
        return
    assert own_changes(redline(docx, text)) == [], text
    assert text.count(old) == 1, text
    if expected:
        edited = own_changes(redline(docx, text.replace(old, new)))
    else:
        # An edit the road back cannot carry is told, and changes nothing.
        with pytest.warns(UserWarning, match="not applied"):
            edited = own_changes(_native.redline_documents(docx, text.replace(old, new), **WHO))
    assert {(c["kind"], c["text"]) for c in edited} == expected, text


def test_a_drop_cap_joined_to_its_paragraph_is_labelled_with_both_ids():
    body, parts, *_ = CASES["a drop cap"]
    text = VIEWS["agent"](document(body, parts))
    assert "<!-- p0-p1 -->\nDrop cap opens the story." in text and "<!-- p2 -->\nPlain after." in text, text


def fixture_documents():
    found = sorted((ROOT / "tests" / "fixtures").rglob("*.docx"))
    shared = ROOT.parent / "shared" / "fixtures"
    if not shared.is_dir():
        shared = pathlib.Path("/work/shared/fixtures")
    if shared.is_dir():
        found += sorted(shared.rglob("*.docx"))
    return found


def corpus_documents():
    corpus = ROOT.parent / "shared" / "corpus" / "real"
    if not corpus.is_dir():
        corpus = pathlib.Path("/work/shared/corpus/real")
    return sorted(corpus.glob("*.docx")) if corpus.is_dir() else []


# The codes of input the views refuse to read (the README lists them).
REFUSALS = ("LEGACY_DOC", "INVALID_PACKAGE", "INVALID_XML", "UNSUPPORTED_PACKAGE", "DUPLICATE_PART", "INPUT_LIMIT")


# Shared fixtures that show faults of other steps than the views' (the README's list).
UNEDITED_FAULTS = {}
ONE_WORD_FAULTS = dict(UNEDITED_FAULTS)


def unedited_params():
    for path in fixture_documents() + corpus_documents():
        reason = UNEDITED_FAULTS.get(path.name) if path.parent.name == "faults" else None
        marks = pytest.mark.xfail(strict=True, reason=reason) if reason else ()
        yield pytest.param(path, id=f"{path.parent.name}/{path.name}", marks=marks)


@pytest.mark.parametrize("path", unedited_params())
def test_unedited_views_of_every_fixture_are_no_edit(path):
    docx = path.read_bytes()
    for view, make in VIEWS.items():
        text = refused_alike(docx, make)
        if text is not None:
            assert own_changes(redline(docx, text)) == [], view


def test_typed_criticmarkup_warns_and_writes_no_braces():
    docx = build(["Alpha beta.", "Gamma delta."])
    text = _native.markdown(docx, "accept").replace("beta", "{++new ++}beta")
    with pytest.warns(UserWarning, match="CriticMarkup"):
        red = _native.redline_documents(docx, text, **WHO)
    assert "{++" not in _native.markdown(red, "accept")
    with pytest.warns(UserWarning, match="CriticMarkup"):
        _native.diff_json(docx, text, old_name="a", new_name="b", **WHO)


def test_comment_without_author_comes_back_as_that_comment():
    body = ('<w:p><w:commentRangeStart w:id="3"/><w:r><w:t>Noted text.</w:t></w:r><w:commentRangeEnd w:id="3"/>'
            '<w:r><w:commentReference w:id="3"/></w:r></w:p>')
    comments = (f'<w:comments xmlns:w="{W}"><w:comment w:id="3" w:author="" w:date="2025-06-07T11:31:00Z">'
                f'{p("The remark.")}</w:comment></w:comments>')
    docx = document(body, {"word/comments.xml": comments})
    text = _native.markdown(docx, "all")
    assert "{>>(2025-06-07T11:31:00Z): The remark.<<}" in text
    back = json.loads(_native.list_comments_json(_native.markdown_to_docx(text, author="Writer")))
    assert [(c["author"], c["date"], c["text"]) for c in back] == [("", "2025-06-07T11:31:00Z", "The remark.")]


# One word edited in a view of a real document: the first line of each kind
# (a sentence of a body paragraph, a table cell, a list item) that holds a
# word, and the middle one of its words.
LIST_ITEM = re.compile(r"\s*(?:[-*+]|\d+[.)])\s+(?:\[[ xX]\]\s+)?")
WORD = re.compile(r"(?<![\w\\/.:@#&=~^-])[^\W\d_]{4,}(?![\w\\/:@#&=~^-])")
NOT_TEXT = re.compile(r"<!--.*?-->|\{>>.*?<<\}|\{[-+~=]{2}.*?[-+~=]{2}\}|\]\([^)]*\)|<[^>]*>|`[^`]*`|\[\^[^\]]*\]")
NEW = "Qwerty"


def edit_targets(text):
    """(kind, word, offset in text) for each kind the view shows."""
    found, offset, fence = {}, 0, False
    lines = text.split("\n")
    front = lines[0] == "---"
    for n, line in enumerate(lines):
        s = line.strip()
        if front:
            front = n == 0 or s != "---"
        elif s.startswith(("```", "~~~")):
            fence = not fence
        elif s and not fence and not line.startswith("    "):
            item = LIST_ITEM.match(line)
            kind = "cell" if s.startswith("|") else "item" if item else None
            if kind is None and not s.startswith(("#", "<", ">", "[^", "![", "---", "{", "=")):
                kind = "sentence"
            if kind and kind not in found:
                body = NOT_TEXT.sub(lambda m: " " * len(m.group()), line)
                words = list(WORD.finditer(body, item.end() if item else 0))
                if words:
                    m = words[len(words) // 2]
                    found[kind] = (m.group(), offset + m.start())
        offset += len(line) + 1
    return [(k, w, at) for k, (w, at) in sorted(found.items())]


def joined_changes(red):
    """The author's changes in document order, a change split over runs of
    different formatting (one part a run) joined."""
    out = []
    for c in own_changes(red):
        if out and out[-1][0] == c["kind"]:
            out[-1] = (c["kind"], out[-1][1] + c["text"])
        else:
            out.append((c["kind"], c["text"]))
    return sorted(out)


def distinct_documents():
    seen, out = set(), []
    for path in fixture_documents():
        data = path.read_bytes()
        digest = hashlib.sha1(data).hexdigest()
        if digest in seen or len(data) > 1_000_000:
            continue
        seen.add(digest)
        marks = ()
        if path.parent.name == "faults" and path.name in ONE_WORD_FAULTS:
            marks = pytest.mark.xfail(strict=True, reason=ONE_WORD_FAULTS[path.name])
        out.append(pytest.param(path, id=f"{path.parent.name}/{path.name}", marks=marks))
    return out


@pytest.mark.parametrize("path", distinct_documents())
def test_one_word_edited_in_either_view_of_a_document_is_that_edit(path):
    docx = path.read_bytes()
    plain = refused_alike(docx, VIEWS["plain"])
    if plain is None:
        return
    own = json.dumps({"authors": [WHO["author"]]})
    tried = set()
    for view, make in VIEWS.items():
        text = make(docx)
        for kind, old, at in edit_targets(text):
            new = NEW if old[0].isupper() else NEW.lower()
            where = f"{view} view, {kind} {old!r}"
            with warnings.catch_warnings(record=True) as told:
                warnings.simplefilter("always")
                red = _native.redline_documents(docx, text[:at] + new + text[at + len(old):], **WHO)
            if any("not applied" in str(w.message) for w in told):
                # Refused, and told: the edit changes nothing.
                assert own_changes(red) == [], where
                tried.add(kind)
                continue
            assert not told, (where, [str(w.message) for w in told])
            assert joined_changes(red) == [("deletion", old), ("insertion", new)], where
            accepted = _native.markdown(_native.accept_changes(red, own), "accept")
            assert accepted.count(new) == 1 and accepted.replace(new, old) == plain, where
            assert _native.markdown(_native.reject_changes(red, own), "accept") == plain, where
            tried.add(kind)
    if not tried:
        pytest.skip("neither view shows a word of four letters to edit")
    assert "sentence" in tried or "cell" in tried


def test_a_word_changed_after_a_centred_paragraph_is_no_formatting_change():
    title = '<w:p><w:pPr><w:jc w:val="center"/></w:pPr><w:r><w:t>Quarterly Report</w:t></w:r></w:p>'
    old, new = (with_body(build(["x"]), title + p(f"Audit the {w} exits in every building.")) for w in ("fire", "gas"))
    red = _native.compare_documents(old, new, **WHO)
    assert sorted((c["kind"], c["text"]) for c in own_changes(red)) == [("deletion", "fire"), ("insertion", "gas")]


def full_stop_paragraph(last):
    return p(f"One two. Three four {last}.")


def full_stop_after_link(last):
    return ('<w:p><w:r><w:t xml:space="preserve">One two. See the </w:t></w:r><w:hyperlink r:id="rIdL"><w:r>'
            f'<w:t>operations {last}</w:t></w:r></w:hyperlink><w:r><w:t>.</w:t></w:r></w:p>')


@pytest.mark.parametrize("make", [full_stop_paragraph, full_stop_after_link])
def test_a_word_before_the_last_full_stop_changes_alone(make):
    old, new = (with_body(build(["x"]), make(w), None) for w in ("rate", "amount"))
    red = _native.compare_documents(old, new, **WHO)
    assert sorted((c["kind"], c["text"]) for c in own_changes(red)) == [("deletion", "rate"), ("insertion", "amount")]
