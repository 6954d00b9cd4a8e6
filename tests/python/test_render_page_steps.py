"""Page mechanics of the renderer on small built documents, read back from
the render report's page texts and the PDF's word boxes (pdftotext -bbox):
exact row heights, the footnote separator, columns of their own widths,
sections that start on an odd or even page, and rows cut across pages."""
import json
import re
import shutil
import subprocess

import pytest

from quorvel_redlines import _native
from test_render import W, package

pytestmark = pytest.mark.skipif(shutil.which("pdftotext") is None, reason="needs pdftotext")

R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
WORD = re.compile(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>')
PAGE = re.compile(r"<page [^>]*>(.*?)</page>", re.S)


def p(text, ppr="", rpr=""):
    return (f'<w:p><w:pPr>{ppr}</w:pPr><w:r><w:rPr>{rpr}</w:rPr>'
            f'<w:t xml:space="preserve">{text}</w:t></w:r></w:p>')


def pages(doc):
    """The words of every page: (text, x min, y min, x max, y max), y from the top."""
    out = subprocess.run(["pdftotext", "-bbox", "-", "-"], input=_native.docx_to_pdf(doc),
                         capture_output=True, check=True).stdout.decode()
    return [[(m[5], *map(float, m.groups()[:4])) for m in WORD.finditer(page)] for page in PAGE.findall(out)]


def report(doc):
    return json.loads(_native.render(doc, pdf=False)[2])


def page_texts(doc):
    return [page["text"] for page in report(doc)["pages"]]


def find(words, text):
    return [w for w in words if w[0] == text]


# --- exact row heights -------------------------------------------------------

def table(rows, cols=1, width=2000):
    grid = "".join(f'<w:gridCol w:w="{width}"/>' for _ in range(cols))
    return ('<w:tbl><w:tblPr><w:tblW w:w="0" w:type="auto"/><w:tblLayout w:type="fixed"/></w:tblPr>'
            f"<w:tblGrid>{grid}</w:tblGrid>{''.join(rows)}</w:tbl>")


def row(cells, height=None, rule="exact", trpr=""):
    h = f'<w:trHeight w:val="{height}" w:hRule="{rule}"/>' if height else ""
    return f"<w:tr><w:trPr>{h}{trpr}</w:trPr>{''.join(cells)}</w:tr>"


def cell(*paras, width=2000):
    return f'<w:tc><w:tcPr><w:tcW w:w="{width}" w:type="dxa"/></w:tcPr>{"".join(paras) or "<w:p/>"}</w:tc>'


@pytest.mark.parametrize("rule,shown", [
    # 12 pt exact: only the first line stands inside the row; the others are
    # drawn clipped to it, so they stay in the text layer.
    ("exact", ["alpha", "beta", "gamma"]),
    # At least 12 pt: the row grows to its three lines.
    ("atLeast", ["alpha", "beta", "gamma"]),
])
def test_an_exact_row_clips_the_lines_outside_it(rule, shown):
    lines = [p(w) for w in ("alpha", "beta", "gamma")]
    doc = package(table([row([cell(*lines)], 240, rule), row([cell(p("next"))])]))
    words = pages(doc)[0]
    assert [w[0] for w in words if w[0] != "next"] == shown
    nxt = find(words, "next")[0]
    clips = exact_clips(doc)
    if rule == "exact":
        first = find(words, "alpha")[0]
        assert nxt[2] - first[2] == pytest.approx(12, abs=1.5)
        # Nothing is painted past the row's foot, above the next row's text.
        assert len(clips) == 1 and clips[0][3] == pytest.approx(12, abs=0.01)
        assert 792 - clips[0][1] <= nxt[2] + 0.5
    else:
        assert not clips
        # Nothing painted over the next row's text: every line stands a line above it.
        assert all(w[2] <= nxt[2] - 10 for w in words if w[0] != "next")


def exact_clips(doc):
    """The clip rectangles of the PDF's first page: (x, y, w, h), y up."""
    pdf = _native.docx_to_pdf(doc).decode("latin-1")
    return [tuple(map(float, m)) for m in re.findall(r"q (-?[\d.]+) (-?[\d.]+) ([\d.]+) ([\d.]+) re W n", pdf)]


def test_an_exact_row_of_two_cells_clips_each_cell():
    doc = package(table([row([cell(p("a1"), p("a2")), cell(p("b1"))], 240), row([cell(p("c")), cell(p("d"))])], 2))
    assert sorted(page_texts(doc)[0].split()) == ["a1", "a2", "b1", "c", "d"]
    assert len(exact_clips(doc)) == 2


# --- the footnote separator --------------------------------------------------

def notes_doc(separator):
    """A one-page document with one footnote; `separator` is the separator
    note's XML (None: the footnotes part has no separator note)."""
    notes = separator or ""
    notes += ('<w:footnote w:id="1"><w:p><w:r><w:rPr><w:vertAlign w:val="superscript"/></w:rPr>'
              '<w:footnoteRef/></w:r><w:r><w:t xml:space="preserve"> The note.</w:t></w:r></w:p></w:footnote>')
    body = ('<w:p><w:r><w:t>Body</w:t></w:r><w:r><w:rPr><w:vertAlign w:val="superscript"/></w:rPr>'
            '<w:footnoteReference w:id="1"/></w:r></w:p>')
    part = ("word/footnotes.xml", f"<w:footnotes {W}>{notes}</w:footnotes>")
    return package(body, parts=[part], rels=f'<Relationship Id="rFn" Type="{R}footnotes" Target="footnotes.xml"/>')


def separator_rules(doc):
    """The short filled rules above the notes on page 1 (x, y, w, h)."""
    ops = _native.docx_to_pdf(doc, compress=False)
    found = re.findall(rb"([\d.]+) ([\d.]+) ([\d.]+) 0\.50 re", ops)
    return [tuple(map(float, f)) for f in found]


SEPARATOR = '<w:footnote w:type="separator" w:id="-1"><w:p><w:r><w:separator/></w:r></w:p></w:footnote>'


@pytest.mark.parametrize("separator,rule", [
    (SEPARATOR, True),
    (None, False),  # no separator note
    ('<w:footnote w:type="separator" w:id="-1"><w:p/></w:footnote>', False),  # an empty one
    ('<w:footnote w:type="separator" w:id="-1"><w:p><w:r><w:continuationSeparator/></w:r></w:p></w:footnote>', True),
])
def test_the_separator_rule_comes_from_the_separator_note(separator, rule):
    doc = notes_doc(separator)
    assert "The note." in page_texts(doc)[0]
    assert bool(separator_rules(doc)) == rule
    # The notes stand where they stood with a rule: only the rule goes.
    note = find(pages(doc)[0], "note.")[0]
    assert note[2] == pytest.approx(find(pages(notes_doc(SEPARATOR))[0], "note.")[0][2], abs=0.1)


# --- columns of their own widths ---------------------------------------------

def column_doc(cols, words=120):
    text = " ".join(f"w{i}" for i in range(words))
    return package(p(text) + p("end", '<w:jc w:val="left"/>'),
                   sect=f'<w:sectPr><w:pgSz w:w="12240" w:h="15840"/><w:pgMar w:top="1440" w:right="1440" '
                        f'w:bottom="1440" w:left="1440" w:header="720" w:footer="720"/>{cols}</w:sectPr>')


def column_lines(words):
    """Every line piece of the page: (left x, right x), words of one line
    more than 6 pt apart counting as pieces of different columns."""
    rows = {}
    for w in words:
        if w[0][:1] == "w" and w[0][1:].isdigit():
            rows.setdefault(round(w[2]), []).append(w)
    out = []
    for line in rows.values():
        line.sort(key=lambda w: w[1])
        start = line[0]
        for prev, w in zip(line, line[1:] + [None]):
            if w is None or w[1] - prev[3] > 6:
                out.append((start[1], prev[3]))
                start = w
    return out


@pytest.mark.parametrize("cols,spans", [
    # Equal columns: 468 - 36 = 432, two of 216 pt.
    ('<w:cols w:num="2" w:space="720"/>', [(72, 288), (324, 540)]),
    # Own widths: 100 pt then 10 pt of space, then 358 pt.
    ('<w:cols w:num="2" w:space="720" w:equalWidth="0"><w:col w:w="2000" w:space="200"/><w:col w:w="7160"/></w:cols>',
     [(72, 172), (182, 540)]),
    # A width of 0 counts as 40 pt: the second column starts at 72 + 40 + 10.
    ('<w:cols w:num="2" w:equalWidth="0"><w:col w:w="0" w:space="200"/><w:col w:w="6000"/></w:cols>',
     [(72, 112), (122, 422)]),
    # Three columns of 72, 144 and 216 pt with 18 pt between them.
    ('<w:cols w:num="3" w:equalWidth="0"><w:col w:w="1440" w:space="360"/><w:col w:w="2880" w:space="360"/>'
     '<w:col w:w="4320"/></w:cols>', [(72, 144), (162, 306), (324, 540)]),
])
def test_columns_take_their_own_widths(cols, spans):
    lines = column_lines(pages(column_doc(cols, 600))[0])
    starts = sorted({round(a) for a, _ in lines})
    assert starts == [a for a, _ in spans]
    for a, b in spans:
        ends = [e for s, e in lines if round(s) == a]
        assert max(ends) <= b + 1
        # The column is filled to near its width.
        assert max(ends) > b - 30


# --- sections on odd and even pages -------------------------------------------

def sect(type_="", extra=""):
    t = f'<w:type w:val="{type_}"/>' if type_ else ""
    return f"<w:sectPr>{t}{extra}</w:sectPr>"


def sections_doc(chunks, sects, settings=None):
    """Body chunks, each ended by the section of the same index (the last is the body's)."""
    text = ""
    for chunk, s in zip(chunks, sects[:-1]):
        text += chunk + f"<w:p><w:pPr>{s}</w:pPr></w:p>"
    text += chunks[-1]
    parts, rels = [], ""
    if settings:
        parts.append(("word/settings.xml", f"<w:settings {W}>{settings}</w:settings>"))
        rels = f'<Relationship Id="rSet" Type="{R}settings" Target="settings.xml"/>'
    return package(text, sect=sects[-1], parts=parts, rels=rels)


BREAK = '<w:p><w:r><w:br w:type="page"/></w:r></w:p>'
EVEN_ODD = "<w:evenAndOddHeaders/>"
RESTART = '<w:pgNumType w:start="1"/>'


@pytest.mark.parametrize("first,type_,extra,settings,expected", [
    # After page 1 an odd-page section needs an empty page 2.
    (p("one"), "oddPage", "", None, ["one", "", "two"]),
    # After page 2 it starts on page 3 at once.
    (p("one") + BREAK + p("one b"), "oddPage", "", None, ["one", "one b", "two"]),
    # An even-page section after page 1 starts on page 2; after page 2 it needs page 3 empty.
    (p("one"), "evenPage", "", None, ["one", "two"]),
    (p("one") + BREAK + p("one b"), "evenPage", "", None, ["one", "one b", "", "two"]),
    # Restarting at 1 after page 1: with odd and even headers an empty page comes between.
    (p("one"), "nextPage", RESTART, EVEN_ODD, ["one", "", "two"]),
    (p("one"), "nextPage", RESTART, None, ["one", "two"]),
    (p("one") + BREAK + p("one b"), "nextPage", RESTART, EVEN_ODD, ["one", "one b", "two"]),
    # Restarting at 1 on an odd-page section after page 1.
    (p("one"), "oddPage", RESTART, None, ["one", "", "two"]),
    # A plain next-page section inserts nothing.
    (p("one"), "", "", None, ["one", "two"]),
])
def test_a_section_starts_on_the_page_side_it_asks_for(first, type_, extra, settings, expected):
    # The type and numbering belong to the section that starts after the break.
    doc = sections_doc([first, p("two")], [sect("", ""), sect(type_, extra)], settings)
    assert [t.strip() for t in page_texts(doc)] == expected


def test_the_empty_page_has_no_header_and_the_numbers_run_on():
    footer = (f'<w:ftr {W}><w:p><w:r><w:t xml:space="preserve">Page </w:t></w:r>'
              '<w:fldSimple w:instr=" PAGE "><w:r><w:t>9</w:t></w:r></w:fldSimple></w:p></w:ftr>')
    rels = f'<Relationship Id="rF" Type="{R}footer" Target="footer1.xml"/>'
    ref = '<w:footerReference w:type="default" r:id="rF"/>'
    body = p("one") + f'<w:p><w:pPr><w:sectPr>{ref}</w:sectPr></w:pPr></w:p>' + p("two")
    doc = package(body, sect=f'<w:sectPr>{ref}<w:type w:val="oddPage"/></w:sectPr>',
                  parts=[("word/footer1.xml", footer)], rels=rels)
    texts = [t.split() for t in page_texts(doc)]
    assert texts == [["one", "Page", "1"], [], ["two", "Page", "3"]]
    assert report(doc)["page_count"] == 3


# --- rows cut across pages ----------------------------------------------------

def settings_doc(body, mode):
    parts = [("word/settings.xml", f'<w:settings {W}><w:compat><w:compatSetting w:name="compatibilityMode" '
              f'w:uri="http://schemas.microsoft.com/office/word" w:val="{mode}"/></w:compat></w:settings>')]
    return package(body, parts=parts, rels=f'<Relationship Id="rSet" Type="{R}settings" Target="settings.xml"/>')


def filler(n, spacing=""):
    return "".join(p(f"filler{i}", f'<w:spacing w:after="0" {spacing}/>') for i in range(n))


def cell_lines(words, ppr="<w:widowControl/>", spacing=""):
    runs = '<w:r><w:br/></w:r>'.join(f'<w:r><w:t>{w}</w:t></w:r>' for w in words)
    return f'<w:p><w:pPr>{ppr}<w:spacing w:after="0" {spacing}/></w:pPr>{runs}</w:p>'


EXACT_12 = 'w:line="240" w:lineRule="exact"'


@pytest.mark.parametrize("mode,ppr,spacing,fit,first", [
    # Four of five lines fit: widow control leaves two for the next page.
    (15, "<w:widowControl/>", "", 4, ["l1", "l2", "l3"]),
    # Lines of an exact 12 pt, whose letters reach below their boxes: a cut
    # at a line's foot splits no line.
    (15, "<w:widowControl/>", EXACT_12, 4, ["l1", "l2", "l3"]),
    # Without widow control, or before Word 2013, four stay.
    (15, '<w:widowControl w:val="0"/>', "", 4, ["l1", "l2", "l3", "l4"]),
    (14, "<w:widowControl/>", "", 4, ["l1", "l2", "l3", "l4"]),
    (14, "<w:widowControl/>", EXACT_12, 4, ["l1", "l2", "l3", "l4"]),
    # Three of five fit: three stay.
    (15, "<w:widowControl/>", "", 3, ["l1", "l2", "l3"]),
])
def test_a_cell_paragraph_cut_across_pages(mode, ppr, spacing, fit, first):
    words = [f"l{i}" for i in range(1, 6)]

    def doc(count, mode, ppr):
        return settings_doc(filler(count, spacing) + table([row([cell(cell_lines(words, ppr, spacing))])]), mode)

    # The filler that leaves room for `fit` lines of the cell, found with
    # the plain cut (no widow control) that keeps what fits.
    count = next(n for n in range(60, 20, -1)
                 if sum(w[0].startswith("l") for w in pages(doc(n, 14, '<w:widowControl w:val="0"/>'))[0]) == fit)
    got = pages(doc(count, mode, ppr))
    assert [w[0] for w in got[0] if w[0].startswith("l")] == first
    assert [w[0] for w in got[1] if w[0].startswith("l")] == words[len(first):]


@pytest.mark.parametrize("mode,words,first", [
    # All five lines fit but the cell's bottom margin does not: the last
    # line goes on with it.
    (14, 5, ["l1", "l2", "l3", "l4"]),
    # Under widow control in Word 2013 mode two go on.
    (15, 5, ["l1", "l2", "l3"]),
    # Three lines would keep one: the paragraph goes on whole.
    (15, 3, []),
])
def test_a_cell_paragraph_that_fits_still_sends_its_last_line_on(mode, words, first):
    words = [f"l{i}" for i in range(1, words + 1)]
    margins = '<w:tblCellMar><w:bottom w:w="400" w:type="dxa"/></w:tblCellMar>'

    def doc(count):
        body = table([row([cell(cell_lines(words))])]).replace("</w:tblPr>", margins + "</w:tblPr>")
        return settings_doc(filler(count) + p("lead") + body, mode)

    # The most filler that leaves the table on page 1: one filler line more
    # (15 pt) leaves the lines on the page and the 20 pt margin below them not.
    count = max(n for n in range(20, 60) if len(pages(doc(n))) == 1)
    got = pages(doc(count + 1))
    assert [w[0] for w in got[0] if w[0] in words] == first
    assert [w[0] for w in got[1] if w[0] in words] == words[len(first):]


@pytest.mark.parametrize("trpr,on_first", [
    # The tall nested row may be cut: its first lines stay on page 1.
    ("", True),
    # It may not (cantSplit, or an exact height): the nested table is not
    # cut, and the row, which a fresh page takes whole, goes on whole.
    ("<w:cantSplit/>", False),
    ('<w:trHeight w:val="4600" w:hRule="exact"/>', False),
])
def test_a_nested_row_that_may_not_split_is_not_cut(trpr, on_first):
    tall = "".join(p(f"m{i}", '<w:spacing w:after="0"/>') for i in range(1, 16))
    nested = table([row([cell(p("r1", '<w:spacing w:after="0"/>'), width=1500)]),
                    row([cell(tall, width=1500)], trpr=trpr)], 1, 1500)
    outer = table([row([cell(p("intro", '<w:spacing w:after="0"/>') + nested + "<w:p/>", width=3000)])], 1, 3000)
    got = pages(package(filler(28) + outer))
    first = [w[0] for w in got[0] if w[0] in ("intro", "r1") or w[0].startswith("m")]
    if on_first:
        assert first[:3] == ["intro", "r1", "m1"] and 5 < len(first) < 17
    else:
        assert first == []
        assert [w[0] for w in got[1]][:3] == ["intro", "r1", "m1"]
    rest = [w[0] for w in got[1] if w[0].startswith("m")]
    assert [w for w in first if w.startswith("m")] + rest == [f"m{i}" for i in range(1, 16)]


# --- continuous section changes ----------------------------------------------

def two_sections(first, first_cols, second, second_cols):
    return package(first + f'<w:p><w:pPr><w:sectPr>{first_cols}</w:sectPr></w:pPr></w:p>' + second,
                   sect=f'<w:sectPr><w:type w:val="continuous"/>{second_cols}</w:sectPr>')


def test_a_continuous_change_to_one_column_goes_below_the_deeper_column():
    # Column 1 is filled by one long paragraph; column 2 holds one line.
    text = " ".join(f"w{i}" for i in range(150))
    doc = two_sections(p(text) + '<w:p><w:r><w:br w:type="column"/></w:r></w:p>' + p("short"),
                       '<w:cols w:num="2"/>', p("after"), "")
    words = pages(doc)
    last = words[0] if find(words[0], "after") else words[1]
    after = find(last, "after")[0]
    deepest = max(w[4] for w in last if w[0].startswith("w") and w[0][1:].isdigit())
    assert after[2] > deepest


def test_a_continuous_section_of_two_columns_starts_both_where_it_begins():
    text = " ".join(f"w{i}" for i in range(900))
    doc = two_sections(p("intro " * 40), "", p(text), '<w:cols w:num="2"/>')
    words = pages(doc)[0]
    intro_bottom = max(w[4] for w in words if w[0] == "intro")
    second = [w for w in words if w[0].startswith("w") and w[1] > 300]
    assert second, "the text reaches the second column"
    assert min(w[2] for w in second) > intro_bottom


# --- change bars ----------------------------------------------------------------

def bar_xs(doc):
    """The x of the change bars (0.72 pt wide black rules) on each page."""
    pdf = _native.docx_to_pdf(doc, compress=False)
    out = []
    for stream in re.findall(rb"stream\r?\n(.*?)endstream", pdf, re.S):
        xs = [float(m[0]) for m in re.findall(rb"([\d.]+) ([\d.]+) 0\.72 ([\d.]+) re", stream)]
        if b" Tj" in stream or xs:
            out.append(xs)
    return out


def test_change_bars_stand_in_the_outside_margin_with_odd_and_even_headers():
    ins = '<w:p><w:ins w:id="{0}" w:author="a"><w:r><w:t>changed {0}</w:t></w:r></w:ins></w:p>'
    body = ins.format(1) + '<w:p><w:r><w:br w:type="page"/></w:r></w:p>' + ins.format(2)
    plain = package(body)
    settings = [("word/settings.xml", f"<w:settings {W}><w:evenAndOddHeaders/></w:settings>")]
    mirrored = package(body, parts=settings,
                       rels=f'<Relationship Id="rSet" Type="{R}settings" Target="settings.xml"/>')
    assert [set(x) for x in bar_xs(plain)] == [{36.0}, {36.0}]
    # Page 1 is odd: its bar stands at the right edge's mirror place.
    assert [set(x) for x in bar_xs(mirrored)] == [{612 - 36.0}, {36.0}]


# --- floating tables aligned on the page ------------------------------------------

@pytest.mark.parametrize("anchor,spec,top", [
    ("page", "top", 0),        # its top at the page's top edge
    ("margin", "top", 72),     # at the top margin
    ("page", "bottom", 792),   # its foot at the page's foot
    ("margin", "bottom", 720),  # at the bottom margin
    ("margin", "center", 396),  # its middle in the middle of the margins
])
def test_a_floating_table_aligned_on_the_page(anchor, spec, top):
    pos = f'<w:tblpPr w:vertAnchor="{anchor}" w:horzAnchor="margin" w:tblpYSpec="{spec}"/>'
    t = table([row([cell(p("floating"))], 720)]).replace("<w:tblPr>", "<w:tblPr>" + pos)
    words = pages(package(t + p("after")))[0]
    box = find(words, "floating")[0]
    # The row is 36 pt high; its line starts at the row's top.
    row_top = {0: 0, 72: 72, 792: 792 - 36, 720: 720 - 36, 396: 396 - 18}[top]
    assert box[2] == pytest.approx(row_top, abs=3)
    assert find(words, "after")


def test_a_centred_floating_table_at_the_top_pushes_the_page_down():
    pos = ('<w:tblpPr w:vertAnchor="margin" w:horzAnchor="margin" w:tblpXSpec="center" w:tblpY="0" '
           'w:bottomFromText="200"/>')
    t = table([row([cell(p("floating"))], 720)]).replace("<w:tblPr>", "<w:tblPr>" + pos)
    plain = pages(package(p("one") + p("two") + p("after")))[0]
    words = pages(package(p("one") + p("two") + t + p("after")))[0]
    # The table stands at the top of the body; the two paragraphs before
    # it move down by its 36 pt and 10 pt below it, the one after follows them.
    assert find(words, "floating")[0][2] == pytest.approx(72, abs=3)
    for w in ("one", "two", "after"):
        assert find(words, w)[0][2] == pytest.approx(find(plain, w)[0][2] + 46, abs=1)


def test_a_floating_table_that_does_not_fit_starts_at_its_place_and_runs_on():
    pos = '<w:tblpPr w:vertAnchor="page" w:horzAnchor="margin" w:tblpY="12000"/>'
    rows = [row([cell(p(f"row{i}", '<w:spacing w:after="0"/>'))], 600) for i in range(10)]
    t = table(rows).replace("<w:tblPr>", "<w:tblPr>" + pos)
    got = pages(package(p("before") + t + p("after")))
    # 300 pt of rows from 600 pt down do not fit above the 72 pt margin;
    # the table's first rows that fit in a body must end above the page's
    # foot, so it starts 300 pt above it (492 pt down) and runs on.
    first = [w for w in got[0] if w[0].startswith("row")]
    assert first[0][2] == pytest.approx(792 - 300, abs=3)
    assert [w[0] for w in first] == [f"row{i}" for i in range(7)]
    assert [w[0] for w in got[1] if w[0].startswith("row")] == [f"row{i}" for i in range(7, 10)]


def test_a_separator_note_of_text_draws_its_text_for_the_rule():
    sep = ('<w:footnote w:type="separator" w:id="-1"><w:p><w:pPr><w:spacing w:after="0"/></w:pPr>'
           '<w:r><w:t>~~~~</w:t></w:r></w:p></w:footnote>')
    doc = notes_doc(sep)
    words = pages(doc)[0]
    assert not separator_rules(doc)
    tilde, note = find(words, "~~~~")[0], find(words, "note.")[0]
    body = find(words, "Body")[0]
    assert body[2] < tilde[2] < note[2]


# --- page number labels and the header of each page ---------------------------

def page_footer_doc(pg):
    footer = (f'<w:ftr {W}><w:p><w:r><w:t xml:space="preserve">Page </w:t></w:r>'
              '<w:fldSimple w:instr=" PAGE "><w:r><w:t>9</w:t></w:r></w:fldSimple></w:p></w:ftr>')
    rels = f'<Relationship Id="rF" Type="{R}footer" Target="footer1.xml"/>'
    ref = '<w:footerReference w:type="default" r:id="rF"/>'
    return package(p("one"), sect=f"<w:sectPr>{ref}{pg}</w:sectPr>",
                   parts=[("word/footer1.xml", footer)], rels=rels)


@pytest.mark.parametrize("fmt,start,label", [
    # Formats page numbers do not know are decimal.
    ("bullet", 3, "3"), ("none", 3, "3"), ("chineseCounting", 3, "3"), ("chineseCountingThousand", 12, "12"),
    ("decimalZero", 7, "07"), ("decimalZero", 0, "00"), ("hex", 255, "FF"), ("upperRoman", 0, "0"),
    ("chicago", 6, "\u2020\u2020"), ("chicago", 0, "*"), ("lowerLetter", 0, "a"),
    ("ideographZodiacTraditional", 11, "\u7532\u620c"), ("aiueo", 47, "\uff71"), ("hebrew2", 23, "\u05d0"),
])
def test_page_numbers_in_the_sections_format(fmt, start, label):
    doc = page_footer_doc(f'<w:pgNumType w:fmt="{fmt}" w:start="{start}"/>')
    assert page_texts(doc)[0].split() == ["one", "Page", label]


def chrome_doc(body, refs, sect_extra="", settings=None):
    """Headers of the given (name, type, text), referenced by the body's section."""
    rels = "".join(f'<Relationship Id="r{n}" Type="{R}header" Target="{n}.xml"/>' for n, _, _ in refs)
    ref = "".join(f'<w:headerReference w:type="{t}" r:id="r{n}"/>' for n, t, _ in refs)
    parts = [(f"word/{n}.xml", f"<w:hdr {W}>{text}</w:hdr>") for n, _, text in refs]
    if settings:
        parts.append(("word/settings.xml", f"<w:settings {W}>{settings}</w:settings>"))
        rels += f'<Relationship Id="rSet" Type="{R}settings" Target="settings.xml"/>'
    sect = ('<w:sectPr>' + ref + '<w:pgSz w:w="12240" w:h="15840"/><w:pgMar w:top="1440" w:right="1440" '
            f'w:bottom="1440" w:left="1440" w:header="720" w:footer="720"/>{sect_extra}</w:sectPr>')
    return package(body, sect=sect, parts=parts, rels=rels)


@pytest.mark.parametrize("title,settings,heads", [
    ("<w:titlePg/>", EVEN_ODD, ["First", "Even", "Odd"]),
    # Without odd and even headers no even part is shown.
    ("<w:titlePg/>", None, ["First", "Odd", "Odd"]),
    ('<w:titlePg w:val="0"/>', EVEN_ODD, ["Odd", "Even", "Odd"]),
])
def test_each_page_shows_its_header(title, settings, heads):
    body = p("one") + BREAK + p("two") + BREAK + p("three")
    refs = [("hf", "first", p("First")), ("he", "even", p("Even")), ("hd", "default", p("Odd"))]
    doc = chrome_doc(body, refs, title, settings)
    assert [t.split()[0] for t in page_texts(doc)] == heads


@pytest.mark.parametrize("height,margin,body_top", [
    # A header 50 pt tall 36 pt below the page top pushes the body to 86 pt; one 20 pt tall does not.
    (50, "1440", 86), (20, "1440", 72),
    # A negative top margin fixes the body at the margin whatever the header.
    (200, "-1440", 72),
])
def test_the_body_starts_below_the_header(height, margin, body_top):
    head = (f'<w:p><w:pPr><w:spacing w:before="0" w:after="0" w:line="{height * 20}" w:lineRule="exact"/></w:pPr>'
            '<w:r><w:t>Head</w:t></w:r></w:p>')
    doc = chrome_doc(p("Body"), [("hd", "default", head)], sect_extra="")
    if margin != "1440":
        doc = package(p("Body"), sect=f'<w:sectPr><w:headerReference w:type="default" r:id="rhd"/><w:pgMar '
                      f'w:top="{margin}" w:right="1440" w:bottom="1440" w:left="1440" w:header="720" w:footer="720"/>'
                      '</w:sectPr>', parts=[("word/hd.xml", f"<w:hdr {W}>{head}</w:hdr>")],
                      rels=f'<Relationship Id="rhd" Type="{R}header" Target="hd.xml"/>')
    body = find(pages(doc)[0], "Body")[0]
    assert body[2] == pytest.approx(body_top, abs=0.5)


CHAPTERS = (f'<w:numbering {W}><w:abstractNum w:abstractNumId="0"><w:lvl w:ilvl="0"><w:start w:val="1"/>'
            '<w:numFmt w:val="decimal"/><w:lvlText w:val="%1"/></w:lvl></w:abstractNum>'
            '<w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num></w:numbering>')
PAGE_FIELD = '<w:fldSimple w:instr=" PAGE "><w:r><w:t>9</w:t></w:r></w:fldSimple>'


def chapter_doc(sep, headings):
    """Page 5 of a section numbered by chapters; a footer and a header with the page
    number, and a body page number after the headings."""
    rels = (f'<Relationship Id="rF" Type="{R}footer" Target="f.xml"/>'
            f'<Relationship Id="rH" Type="{R}header" Target="h.xml"/>'
            f'<Relationship Id="rN" Type="{R}numbering" Target="numbering.xml"/>')
    refs = '<w:headerReference w:type="default" r:id="rH"/><w:footerReference w:type="default" r:id="rF"/>'
    heading = p("Chapter", ppr='<w:outlineLvl w:val="0"/><w:numPr><w:ilvl w:val="0"/><w:numId w:val="1"/></w:numPr>')
    body = heading * headings + f'<w:p><w:r><w:t xml:space="preserve">Here </w:t></w:r>{PAGE_FIELD}</w:p>'
    sep_attr = f' w:chapSep="{sep}"' if sep else ""
    parts = [("word/f.xml", f'<w:ftr {W}><w:p><w:r><w:t xml:space="preserve">Foot </w:t></w:r>{PAGE_FIELD}</w:p></w:ftr>'),
             ("word/h.xml", f'<w:hdr {W}><w:p><w:r><w:t xml:space="preserve">Head </w:t></w:r>{PAGE_FIELD}</w:p></w:hdr>'),
             ("word/numbering.xml", CHAPTERS)]
    return package(body, sect=f'<w:sectPr>{refs}<w:pgNumType w:start="5" w:chapStyle="1"{sep_attr}/></w:sectPr>',
                   parts=parts, rels=rels)


@pytest.mark.parametrize("sep,headings,head,here", [
    ("colon", 1, "1:5", "1:5"),
    (None, 1, "1-5", "1-5"),
    ("emDash", 1, "1\u20145", "1\u20145"),
    # No chapter heading yet: the page number alone.
    ("colon", 0, "5", "5"),
    # Two chapter headings on the page: header and footer show the first one's
    # chapter, a page number after the second its chapter.
    ("colon", 2, "1:5", "2:5"),
])
def test_chapter_page_numbers(sep, headings, head, here):
    words = page_texts(chapter_doc(sep, headings))[0].split()
    assert words[words.index("Head") + 1] == head
    assert words[words.index("Foot") + 1] == head
    assert words[words.index("Here") + 1] == here


# --- floats of the next paragraph ---------------------------------------------

LETTER = ('<w:sectPr><w:pgSz w:w="12240" w:h="15840"/><w:pgMar w:top="1440" w:right="1440" w:bottom="1440" '
          'w:left="1440" w:header="720" w:footer="720"/></w:sectPr>')


@pytest.mark.parametrize("width,wrap,jumps", [
    (612, '<wp:wrapSquare wrapText="bothSides"/>', True),
    (540, '<wp:wrapSquare wrapText="right"/>', True),
    # Leaving 18 pt or more beside it, a square float lets the lines above it run on.
    (400, '<wp:wrapSquare wrapText="bothSides"/>', False),
    # No text stands beside a top-and-bottom float, whatever its width.
    (612, "<wp:wrapTopAndBottom/>", True),
    (200, "<wp:wrapTopAndBottom/>", True),
])
def test_a_float_of_the_next_paragraph_moves_this_ones_lines_below_it(width, wrap, jumps):
    from test_render_drawing_steps import anchored_rect, off, pos
    rect = anchored_rect(pos("H", "page", off(0)), pos("V", "page", off(100)), wrap)
    rect = rect.replace('cx="1270000"', f'cx="{int(width * 12700)}"')
    doc = package(p(" ".join(f"w{i}" for i in range(150))) + rect, sect=LETTER)
    tops = sorted({round(w[2]) for w in pages(doc)[0] if w[0].startswith("w")})
    # The float covers 100 to 150 pt from the page top.
    assert tops[0] == 72
    assert (tops[1] >= 150) == jumps


@pytest.mark.parametrize("rel,moves", [("page", False), ("margin", False), ("paragraph", True)])
def test_a_float_placed_on_the_page_stays_on_a_vertically_centred_page(rel, moves):
    from test_render_drawing_steps import anchored_rect, extent, off, painted, pos
    rect = anchored_rect(pos("H", "page", off(100)), pos("V", rel, off(200)), "<wp:wrapNone/>")
    top = {}
    for valign in ("", '<w:vAlign w:val="center"/>'):
        doc = package(p("Hello") + rect, sect=LETTER.replace("</w:sectPr>", valign + "</w:sectPr>"))
        top[valign] = extent(painted(doc))[1]
    assert (abs(top[""] - top['<w:vAlign w:val="center"/>']) > 100) == moves
