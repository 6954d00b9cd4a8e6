"""What document loading and the body walk give the page, read back from the
PDF's text layer: a paragraph of nothing but a page break by the document's
Word version, a paragraph that only holds a contents field's instruction,
fractions without a bar stacked, tab stops a paragraph clears and sets,
and the widths of paragraph border edges."""
import pytest

from test_render import W, package
from test_render_walk_steps import para, report, run, where, words

SETTINGS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/settings"
EXACT = '<w:spacing w:before="0" w:after="0" w:line="240" w:lineRule="exact"/>'
M = 'xmlns:m="http://schemas.openxmlformats.org/officeDocument/2006/math"'


def with_mode(body, mode):
    settings = (f'<w:settings {W}><w:compat><w:compatSetting w:name="compatibilityMode" '
                f'w:uri="http://schemas.microsoft.com/office/word" w:val="{mode}"/></w:compat></w:settings>')
    return package(body, parts=[("word/settings.xml", settings)],
                   rels=f'<Relationship Id="rSet" Type="{SETTINGS}" Target="settings.xml"/>')


# --- A paragraph of nothing but a page break ---------------------------------

@pytest.mark.parametrize("mode, lines, before, bookmark, pages", [
    (15, 54, 0, "", 3),   # Word 2013 on: the paragraph's mark is a line before the break, on a page of its own here
    (14, 54, 0, "", 2),   # older documents: only the break
    (14, 54, 0, '<w:bookmarkStart w:id="1" w:name="here"/><w:bookmarkEnd w:id="1"/>', 3),  # a bookmark keeps the line
    (15, 53, 240, "", 2),  # the mark's line takes no space before: it fits the last 12 pt of the page
])
def test_a_paragraph_of_only_a_page_break_after_a_full_page(mode, lines, before, bookmark, pages):
    # 54 exact lines of 12 pt fill the 648 pt of the page's body.
    own = f'<w:spacing w:before="{before}" w:after="0" w:line="240" w:lineRule="exact"/>'
    body = ("".join(para(f"L{i}", EXACT) for i in range(lines))
            + f'<w:p><w:pPr>{own}</w:pPr>{bookmark}<w:r><w:br w:type="page"/></w:r></w:p>' + para("B", EXACT))
    sect = ('<w:sectPr><w:pgSz w:w="12240" w:h="15840"/><w:pgMar w:top="1440" w:bottom="1440" w:left="1440" '
            'w:right="1440" w:header="720" w:footer="720" w:gutter="0"/></w:sectPr>')
    texts = [p["text"] for p in report(with_mode(body + sect, mode))["pages"]]
    assert len(texts) == pages and texts[-1].split() == ["B"]


# --- A paragraph holding only a contents field's instruction -----------------

def field_paragraph(instr, text=""):
    own = run(text) if text else ""
    return (f'<w:p><w:pPr>{EXACT}</w:pPr><w:r><w:fldChar w:fldCharType="begin"/></w:r>'
            f'<w:r><w:instrText xml:space="preserve">{instr}</w:instrText></w:r>'
            f'<w:r><w:fldChar w:fldCharType="separate"/></w:r>{own}</w:p>')


@pytest.mark.parametrize("instr, text, gap", [
    (' TOC \\o "1-3" \\h ', "", 21),   # nothing painted, 9 pt of the page
    (' toc \\o "1-3" ', "", 21),       # the field's name in any case
    (' TOC \\o "1-3" ', "Contents", 24),  # text of its own: an ordinary 12 pt line
    (' INDEX ', "", 24),                # another field: an ordinary empty line
])
def test_a_paragraph_holding_only_a_contents_fields_instruction(instr, text, gap):
    end = '<w:r><w:fldChar w:fldCharType="end"/></w:r>'
    body = (para("A", EXACT) + field_paragraph(instr, text)
            + f'<w:p><w:pPr>{EXACT}</w:pPr>{run("B")}{end}</w:p>')
    a, b = where(package(body), "A"), where(package(body), "B")
    assert abs((b[1] - a[1]) - gap) < 0.2  # the text layer's positions are rounded


# --- Fractions ---------------------------------------------------------------

def fraction(kind, before="Before ", upper="12345", lower="67"):
    pr = f'<m:fPr><m:type m:val="{kind}"/></m:fPr>' if kind else ""
    mr = lambda t: f'<m:r><m:rPr><m:nor/></m:rPr><m:t>{t}</m:t></m:r>'
    return (f'<w:p>{run(before) if before else ""}<m:oMath {M}><m:f>{pr}<m:num>{mr(upper)}</m:num>'
            f'<m:den>{mr(lower)}</m:den></m:f></m:oMath>{run(" after")}</w:p>')


@pytest.mark.parametrize("kind, before, upper, lower, stacked", [
    ("noBar", "Before ", "12345", "67", True),
    ("NOBAR", "Before ", "12345", "67", True),
    ("noBar", "", "12345", "67", True),   # at the start of the line
    ("noBar", "Before ", "67", "12345", True),  # the wider half below
    ("bar", "Before ", "12345", "67", False),
    ("", "Before ", "12345", "67", False),
])
def test_a_fraction_without_a_bar_stacks_its_numerator_over_its_denominator(kind, before, upper, lower, stacked):
    found = words(package(fraction(kind, before, upper, lower)))
    at = {w: (x, y) for w, x, y in found}
    if not stacked:
        # One after the other on the line.
        assert upper + lower in at, found
        return
    num, den, after = at[upper], at[lower], at["after"]
    assert den[1] > num[1] + 3  # the denominator under the numerator
    wide, narrow = (num, den) if len(upper) > len(lower) else (den, num)
    assert wide[0] + 4 < narrow[0] < wide[0] + 10  # the narrower half centred over or under the wider
    # The text after them follows the wider half only.
    assert 15 < after[0] - wide[0] < 30


# --- Tab stops ---------------------------------------------------------------

TAB_STYLE = ('<w:style w:type="paragraph" w:styleId="T"><w:pPr><w:tabs><w:tab w:val="left" w:pos="720"/>'
             '<w:tab w:val="left" w:pos="1440"/></w:tabs></w:pPr></w:style>')


@pytest.mark.parametrize("tabs, b_x", [
    ('<w:tab w:val="clear" w:pos="720"/>', 144),                              # the 36 pt stop cleared
    ('<w:tab w:val="clear" w:pos="725"/>', 108),                              # nothing that close: kept
    ('<w:tab w:val="left" w:pos="2880"/><w:tab w:val="clear" w:pos="720"/><w:tab w:val="clear" w:pos="1440"/>',
     216),
    # a clear written after a stop at the same place clears the inherited one only
    ('<w:tab w:val="clear" w:pos="720"/><w:tab w:val="clear" w:pos="1440"/><w:tab w:val="left" w:pos="2880"/>'
     '<w:tab w:val="clear" w:pos="2880"/>', 216),
])
def test_a_paragraphs_tab_stops_over_its_styles(tabs, b_x):
    from test_render_walk_steps import with_styles
    body = f'<w:p><w:pPr><w:pStyle w:val="T"/><w:tabs>{tabs}</w:tabs></w:pPr>{run("A")}<w:r><w:tab/></w:r>{run("B")}</w:p>'
    assert round(where(with_styles(body, TAB_STYLE), "B")[0]) == b_x


# --- Paragraph border edges ----------------------------------------------------

@pytest.mark.parametrize("attrs, width", [
    ('w:sz="4"', 0.5), ('w:sz="3"', 0.24), ('w:sz="2"', 0.24), ("", 0.6), ('w:sz="16"', 2.0),
    ('w:sz="x"', 0.6), ('w:sz="200"', 12.0),
])
def test_a_bottom_borders_width_moves_the_next_paragraph_down(attrs, width):
    def gap(edge):
        ppr = f'{EXACT}<w:pBdr>{edge}</w:pBdr>' if edge else EXACT
        doc = package(para("A", ppr) + para("B", EXACT))
        return where(doc, "B")[1] - where(doc, "A")[1]
    moved = gap(f'<w:bottom w:val="single" {attrs} w:space="1" w:color="auto"/>') - gap("")
    assert abs(moved - (width + 1)) < 0.11  # the text layer's positions are rounded


@pytest.mark.parametrize("props, math_face", [
    ("<m:nor/>", False),                                  # normal text keeps the paragraph's face
    ('<m:nor m:val="1"/>', False),
    ('<m:nor m:val="off"/><m:sty m:val="p"/>', True),     # switched off: upright in the math face
    ('<m:sty m:val="p"/>', True),
    ("", True),
])
def test_normal_text_in_math_keeps_the_paragraphs_face(props, math_face):
    doc = package(f'<w:p>{run("Hi ")}<m:oMath {M}><m:r><m:rPr>{props}</m:rPr><m:t>xy</m:t></m:r></m:oMath></w:p>')
    fonts = {f["requested"] for f in report(doc)["fonts"]}
    assert ("Cambria Math" in fonts) == math_face
