"""The Markdown views sent back through redline_documents, on shapes the
road back met in real documents: a note reference inside an edited word."""
import io
import json
import zipfile

import pytest

from builders import build, with_notes
from quorvel_redlines import _native
from test_markdown_views_back import VIEWS, WHO, own_changes, redline


def notes_document():
    """Paragraphs whose note references stand between letters of a word
    (the paragraph text reads "Blahdeblah1": a reference shows no
    character)."""
    data = with_notes(build(["x"]), [("Blahdeblah", [1]), ("Alpha beta", [2])], [(1, "First note"), (2, "Second")])
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        parts = {n: z.read(n) for n in z.namelist()}
    main = parts["word/document.xml"].decode()
    for note, after in (("1", "1"), ("2", "gamma delta.")):
        ref = f'<w:footnoteReference w:id="{note}"/></w:r>'
        main = main.replace(ref, ref + f'<w:r><w:t xml:space="preserve">{after}</w:t></w:r>', 1)
    parts["word/document.xml"] = main.encode()
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        for n, part in parts.items():
            z.writestr(n, part)
    return out.getvalue()


def note_references(docx):
    with zipfile.ZipFile(io.BytesIO(docx)) as z:
        return z.read("word/document.xml").decode().count("<w:footnoteReference")


@pytest.mark.parametrize("view", VIEWS)
@pytest.mark.parametrize("old, new, expected", [
    ("Blahdeblah", "Zyxwv", {("deletion", "Blahdeblah"), ("insertion", "Zyxwv")}),
    ("gamma", "omega", {("deletion", "gamma"), ("insertion", "omega")}),
    ("beta", "theta", {("deletion", "beta"), ("insertion", "theta")}),
])
def test_a_note_reference_inside_an_edited_word_stays(view, old, new, expected):
    docx = notes_document()
    text = VIEWS[view](docx)
    assert own_changes(redline(docx, text)) == []
    assert text.count(old) == 1, text
    red = redline(docx, text.replace(old, new))
    assert {(c["kind"], c["text"]) for c in own_changes(red)} == expected, text
    # The note is neither deleted nor made again.
    assert note_references(_native.accept_revisions(red)) == 2
    hunks = json.loads(_native.diff_json(docx, text.replace(old, new), old_name="a", new_name="b", **WHO)[1])
    assert [h["at"] for h in hunks] == ["body:p:" + ("0" if old == "Blahdeblah" else "1")], hunks


def picture_then_tables():
    """A picture whose description is also the text of a later paragraph,
    then a table; the same table again after that paragraph."""
    import docx
    from docx.shared import Inches

    from builders import png

    d = docx.Document()
    d.add_paragraph("Plot of the estimates.")
    d.add_paragraph().add_run().add_picture(io.BytesIO(png(9, 9, 9)), width=Inches(0.5))
    d.inline_shapes[0]._inline.docPr.set("descr", "Survival Curves")
    for heading in ("First results.", "Survival Curves"):
        d.add_paragraph(heading)
        t = d.add_table(rows=2, cols=2)
        for r, row in enumerate([["Test of Equality over Strata", "DF"], ["Log-Rank", "1"]]):
            for c, text in enumerate(row):
                t.cell(r, c).text = text
    out = io.BytesIO()
    d.save(out)
    return out.getvalue()


@pytest.mark.parametrize("view", VIEWS)
def test_a_hunk_after_a_picture_is_located_at_its_paragraph(view):
    docx = picture_then_tables()
    text = VIEWS[view](docx)
    assert "Survival Curves](" in text, text
    at = text.index("over")
    edited = text[:at] + "Zyxwv" + text[at + len("over"):]
    hunks = json.loads(_native.diff_json(docx, edited, old_name="a", new_name="b", **WHO)[1])
    paragraphs = json.loads(_native.inspect_json(docx))["paragraphs"]
    assert len(hunks) == 1 and hunks[0]["at"].startswith("body:p:"), hunks
    index = int(hunks[0]["at"].split(":")[2])
    first_cell = next(p["index"] for p in paragraphs if p["text"] == "Test of Equality over Strata")
    assert index == first_cell, (hunks, paragraphs)


def ruby(base, reading, base_rpr=""):
    return ('<w:r><w:ruby><w:rubyPr><w:rubyAlign w:val="distributeSpace"/><w:hps w:val="11"/>'
            '<w:hpsRaise w:val="20"/><w:hpsBaseText w:val="22"/><w:lid w:val="ja-JP"/></w:rubyPr>'
            f'<w:rt><w:r><w:t>{reading}</w:t></w:r></w:rt>'
            f'<w:rubyBase><w:r><w:rPr>{base_rpr}</w:rPr><w:t>{base}</w:t></w:r></w:rubyBase></w:ruby></w:r>')


def text_run(text):
    return f'<w:r><w:t xml:space="preserve">{text}</w:t></w:r>'


def ruby_document():
    from builders import with_body

    body = ("<w:p>" + text_run("Visit ") + ruby("東京", "とうきょう") + text_run(" in spring, then ")
            + ruby("京都", "きょうと", "<w:b/>") + text_run(".") + "</w:p>"
            + "<w:p>" + ruby("漢字", "かんじ") + "</w:p>"
            + '<w:tbl><w:tblGrid><w:gridCol/></w:tblGrid><w:tr><w:tc><w:p>' + text_run("Cell with ")
            + ruby("日本", "にほん") + text_run(" words") + "</w:p></w:tc></w:tr></w:tbl>"
            + "<w:p>" + text_run("Last words here.") + "</w:p>")
    return with_body(build(["x"]), body)


@pytest.mark.parametrize("view", VIEWS)
def test_the_views_write_ruby_groups_and_read_them_back(view):
    docx = ruby_document()
    text = VIEWS[view](docx)
    for shown in ("Visit <ruby>東京<rt>とうきょう</rt></ruby> in spring", "<ruby>**京都**<rt>きょうと</rt></ruby>.",
                  "<ruby>漢字<rt>かんじ</rt></ruby>", "Cell with <ruby>日本<rt>にほん</rt></ruby> words"):
        assert shown in text, text
    assert own_changes(redline(docx, text)) == []
    for old, new, at in (("spring", "autumn", "body:p:0"), ("words", "terms", "body:p:2"),
                         ("Last", "First", "body:p:3")):
        edited = text.replace(old, new, 1)
        assert {(c["kind"], c["text"]) for c in own_changes(redline(docx, edited))} == {
            ("deletion", old), ("insertion", new)}, old
        hunks = json.loads(_native.diff_json(docx, edited, old_name="a", new_name="b", **WHO)[1])
        assert [h["at"] for h in hunks] == [at], hunks


@pytest.mark.parametrize("view", VIEWS)
@pytest.mark.parametrize("old, new", [("きょうと", "きょと"), ("漢字", "感じ")])
def test_an_edited_ruby_group_is_told_and_changes_nothing(view, old, new):
    docx = ruby_document()
    text = VIEWS[view](docx)
    with pytest.warns(UserWarning, match="ruby text .* not applied"):
        red = _native.redline_documents(docx, text.replace(old, new), **WHO)
    assert own_changes(red) == []


def test_a_paragraph_with_a_ruby_group_is_not_replaced_when_its_rewrite_is_refused():
    from builders import with_body

    # "see" and the field's result "3" make one word, so the edit crosses a
    # field mark and the rewrite is refused.
    body = ("<w:p>" + text_run("Visit ") + ruby("東京", "とうきょう") + text_run(" see")
            + '<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText xml:space="preserve"> PAGE </w:instrText>'
            '</w:r><w:r><w:fldChar w:fldCharType="separate"/></w:r>' + text_run("3")
            + '<w:r><w:fldChar w:fldCharType="end"/></w:r>' + text_run(" now.") + "</w:p>")
    docx = with_body(build(["x"]), body)
    text = VIEWS["plain"](docx)
    assert "see3 now" in text, text
    with pytest.warns(UserWarning, match="not applied"):
        red = _native.redline_documents(docx, text.replace("see3", "look4"), **WHO)
    assert own_changes(red) == []
    assert "<ruby>東京<rt>とうきょう</rt></ruby>" in VIEWS["plain"](_native.accept_revisions(red))


RELS_URL = ('<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            '<Relationship Id="rIdU" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/'
            'hyperlink" Target="http://example.com/data" TargetMode="External"/></Relationships>')


def located_document():
    """Blocks whose text the review patch reads apart from the paragraph's
    letters (a link written as its address, a number typed in the text),
    each followed by a paragraph that begins as they do."""
    from builders import with_body

    def para(*runs):
        return "<w:p>" + "".join(runs) + "</w:p>"

    body = (para(text_run("Probes from the center ("),
                 '<w:hyperlink r:id="rIdU"><w:r><w:t>http://example.com/data</w:t></w:r></w:hyperlink>',
                 text_run(") were labelled."))
            + para(text_run("1.\tBaudat F and Massy B, meiotic recombination in mammals."))
            + para(text_run("Probes")) + para(text_run("Baudat")) + para(text_run("Last words here.")))
    return with_body(build(["x"]), body, {"word/_rels/document.xml.rels": RELS_URL})


@pytest.mark.parametrize("view", VIEWS)
@pytest.mark.parametrize("old, new, at", [("labelled", "marked", 0), ("meiotic", "mitotic", 1),
                                          ("Last", "First", 4)])
def test_a_hunk_is_located_at_its_paragraph_past_autolinks_and_typed_numbers(view, old, new, at):
    docx = located_document()
    text = VIEWS[view](docx)
    assert "<http://example.com/data>" in text, text
    edited = text.replace(old, new, 1)
    hunks = json.loads(_native.diff_json(docx, edited, old_name="a", new_name="b", **WHO)[1])
    assert [h["at"] for h in hunks] == [f"body:p:{at}"], hunks
