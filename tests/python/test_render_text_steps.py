"""Text the body walk must not lose or misdraw: markup-compatibility
alternatives at every level, style toggles switched off over a base style,
the document's letters in the text layer of small capitals, faces for
characters a run's own face lacks, and the current text of a STYLEREF to a
character style. Each case is a small built document read back from the
render report's page text, the PDF's text layer or the PNG page."""
import json
import os
import shutil
import subprocess
import tempfile
from pathlib import Path

import pytest

from quorvel_redlines import _native
from test_render import W, package

SHARED = Path(__file__).resolve().parents[2] / ".." / "shared"
MC = 'xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006"'
W14 = 'xmlns:w14="http://schemas.microsoft.com/office/word/2010/wordml"'
UNKNOWN = 'xmlns:x9="urn:example:not-understood"'
R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"


def page_texts(doc):
    return [p["text"] for p in json.loads(_native.render(doc, pdf=False)[2])["pages"]]


def pdf_text(doc, *args):
    if shutil.which("pdftotext") is None:
        pytest.skip("needs pdftotext")
    with tempfile.NamedTemporaryFile(suffix=".pdf") as f:
        f.write(_native.docx_to_pdf(doc))
        f.flush()
        return subprocess.run(["pdftotext", *args, f.name, "-"], capture_output=True, text=True, check=True).stdout


def run(text, rpr=""):
    return f'<w:r>{"<w:rPr>" + rpr + "</w:rPr>" if rpr else ""}<w:t xml:space="preserve">{text}</w:t></w:r>'


def para(text):
    return f"<w:p>{run(text)}</w:p>"


# --- Alternatives -----------------------------------------------------------

def alternative(choice, fallback, kind):
    """An mc:AlternateContent whose Choice is understood ("known"), names a
    namespace the renderer does not read ("unknown"), or is missing
    ("fallback only")."""
    branches = ""
    if kind == "known":
        branches += f'<mc:Choice Requires="w14">{choice}</mc:Choice>'
    elif kind == "unknown":
        branches += f'<mc:Choice Requires="x9">{choice}</mc:Choice>'
    elif kind == "undeclared":
        branches += f'<mc:Choice Requires="zz">{choice}</mc:Choice>'
    branches += f"<mc:Fallback>{fallback}</mc:Fallback>"
    return f"<mc:AlternateContent {MC} {W14} {UNKNOWN}>{branches}</mc:AlternateContent>"


def at_level(level, kind):
    """A document whose alternative stands at the level named, holding
    "Chosen" in its Choice and "Fallen" in its Fallback."""
    if level == "run":
        body = f'<w:p>{run("Start ")}{alternative(run("Chosen"), run("Fallen"), kind)}{run(" end")}</w:p>'
    elif level == "inside run":
        body = (f'<w:p>{run("Start ")}<w:r>{alternative("<w:t>Chosen</w:t>", "<w:t>Fallen</w:t>", kind)}</w:r>'
                f'{run(" end")}</w:p>')
    elif level == "paragraph":
        body = para("Start") + alternative(para("Chosen"), para("Fallen"), kind) + para("end")
    elif level == "cell":
        cell = alternative(para("Chosen"), para("Fallen"), kind)
        body = (para("Start") + '<w:tbl><w:tblGrid><w:gridCol w:w="4000"/></w:tblGrid><w:tr><w:tc>'
                f'<w:tcPr><w:tcW w:w="4000" w:type="dxa"/></w:tcPr>{cell}</w:tc></w:tr></w:tbl>' + para("end"))
    elif level == "content control":
        body = para("Start") + f'<w:sdt><w:sdtContent>{alternative(para("Chosen"), para("Fallen"), kind)}' \
                               f'</w:sdtContent></w:sdt>' + para("end")
    elif level == "header":
        header = f'<w:hdr {W}>{alternative(para("Chosen"), para("Fallen"), kind)}</w:hdr>'
        sect = '<w:sectPr><w:headerReference xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/' \
               'relationships" w:type="default" r:id="rH"/></w:sectPr>'
        return package(para("Start") + para("end"), sect=sect, parts=[("word/header1.xml", header)],
                       rels=f'<Relationship Id="rH" Type="{R}header" Target="header1.xml"/>')
    return package(body)


@pytest.mark.parametrize("level", ["run", "inside run", "paragraph", "cell", "content control", "header"])
@pytest.mark.parametrize("kind, shown", [("known", "Chosen"), ("unknown", "Fallen"), ("undeclared", "Fallen"),
                                         ("fallback only", "Fallen")])
def test_an_alternative_shows_one_branch_at_every_level(level, kind, shown):
    text = " ".join(page_texts(at_level(level, kind))).split()
    assert "Start" in text and "end" in text
    assert shown in text and ("Fallen" if shown == "Chosen" else "Chosen") not in text


def test_alternative_run_properties_and_nested_alternatives_are_settled():
    # The Fallback's w:rFonts of a run-property alternative is read (a
    # symbol extension Choice is not understood), and an alternative inside
    # the branch taken is settled in turn.
    w16se = 'xmlns:w16se="http://schemas.microsoft.com/office/word/2015/wordml/symex"'
    props = (f'<w:rPr><mc:AlternateContent {MC} {w16se}><mc:Choice Requires="w16se"/><mc:Fallback>'
             '<w:rFonts w:ascii="Courier New" w:hAnsi="Courier New"/></mc:Fallback></mc:AlternateContent></w:rPr>')
    nested = alternative(alternative(run("Inner"), run("Outer fallback"), "unknown"), run("Fallen"), "known")
    doc = package(f'<w:p><w:r>{props}<w:t xml:space="preserve">Mono </w:t></w:r>{nested}</w:p>')
    report = json.loads(_native.render(doc, pdf=False)[2])
    assert report["pages"][0]["text"].split() == ["Mono", "Outer", "fallback"]
    assert "Courier New" in {f["requested"] for f in report["fonts"]}


# --- Toggles switched off, and the text layer of small capitals -------------

def styled(base_rpr, heading_rpr, text="Komisia pre", normal_rpr=""):
    """A document whose Normal style sets base_rpr and whose heading style,
    based on it, sets heading_rpr; one paragraph of each style."""
    styles = (f'<w:styles {W}><w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/>'
              f'<w:rPr><w:rFonts w:ascii="Times New Roman" w:hAnsi="Times New Roman"/>{base_rpr}</w:rPr></w:style>'
              '<w:style w:type="paragraph" w:styleId="H"><w:name w:val="heading 1"/><w:basedOn w:val="Normal"/>'
              f'<w:rPr>{heading_rpr}</w:rPr></w:style></w:styles>')
    body = (f'<w:p><w:pPr><w:pStyle w:val="H"/></w:pPr>{run(text)}</w:p>'
            f'<w:p>{run(text, normal_rpr)}</w:p>')
    return package(body, parts=[("word/styles.xml", styles)],
                   rels=f'<Relationship Id="rS" Type="{R}styles" Target="styles.xml"/>')


def word_boxes(doc):
    """(word, width) of the first page's words through pdftotext -bbox."""
    import re
    out = pdf_text(doc, "-bbox", "-f", "1", "-l", "1")
    words = []  # [text, x0, x1, y1]; pieces of one word in two sizes (small capitals) joined
    for m in re.finditer(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>', out):
        x0, x1, y1 = float(m.group(1)), float(m.group(3)), float(m.group(4))
        if words and abs(words[-1][3] - y1) < 2 and x0 - words[-1][2] < 0.5:
            words[-1][0] += m.group(5)
            words[-1][2] = x1
        else:
            words.append([m.group(5), x0, x1, y1])
    return [(w, x1 - x0) for w, x0, x1, _ in words]


@pytest.mark.parametrize("toggle", ["smallCaps", "caps", "b", "strike"])
def test_a_style_that_switches_a_toggle_off_over_its_base_draws_it_off(toggle):
    plain = word_boxes(styled("", ""))
    off = word_boxes(styled(f"<w:{toggle}/>", f'<w:{toggle} w:val="0"/>'))
    on = word_boxes(styled(f"<w:{toggle}/>", ""))
    # The heading (first paragraph) reads and measures as plain text when
    # its style switches the toggle off; the Normal paragraph keeps it on.
    assert [w for w, _ in off[:2]] == ["Komisia", "pre"]
    assert off[0][1] == pytest.approx(plain[0][1], abs=0.3)
    if toggle != "strike":
        assert on[0][1] > plain[0][1] + 1 and off[2][1] == pytest.approx(on[2][1], abs=0.3)


def longest_dark_row(doc):
    """The longest stretch of dark pixels in one row of the first page at 72 dpi."""
    from test_render_drawings import page
    best = 0
    for row in page(doc):
        n = 0
        for px in row:
            n = n + 1 if sum(px) < 600 else 0
            best = max(best, n)
    return best


def test_a_direct_run_format_keeps_the_strike_of_its_style():
    # A run whose own rPr names only its size keeps the style's strike: the
    # line runs through the whole word (letters alone are never that long).
    sized = '<w:sz w:val="24"/>'
    struck = styled("<w:strike/>", '<w:strike w:val="0"/>', text="Struck words", normal_rpr=sized)
    plain = styled("", "", text="Struck words", normal_rpr=sized)
    assert longest_dark_row(struck) > 40 and longest_dark_row(plain) < 20


def test_small_capitals_keep_the_documents_letters_in_the_text_layer():
    doc = package(f'<w:p>{run("Meno a priezvisko", "<w:smallCaps/>")}</w:p>')
    assert pdf_text(doc).split() == ["Meno", "a", "priezvisko"]
    assert page_texts(doc)[0].split() == ["Meno", "a", "priezvisko"]
    # Drawn as capitals at 0.8 of the size, the text layer spanning them.
    pdf = _native.docx_to_pdf(doc, compress=False)
    assert b"/ActualText (eno)>> BDC (ENO) Tj" in pdf and b"(priezvisko)>> BDC (PRIEZVISKO)" in pdf


FAULT = SHARED / "fixtures" / "faults" / "render-small-caps-off.docx"


@pytest.mark.skipif(not FAULT.exists(), reason="../shared/fixtures/faults is absent")
def test_small_capitals_switched_off_by_the_heading_style_read_as_written():
    lines = [line.strip() for line in pdf_text(FAULT.read_bytes(), "-f", "1", "-l", "1").splitlines() if line.strip()]
    assert lines[:4] == ["Komisia SAV pre posudzovanie vedeckej kvalifikácie zamestnancov",
                         "Prehľad vybraných kvantitatívnych údajov",
                         "uchádzača o preradenie do vedeckého kvalifikačného stupňa IIa a I.",
                         "Meno, priezvisko, tituly uchádzača:"]


@pytest.mark.slow
@pytest.mark.skipif(not FAULT.exists() or shutil.which("soffice") is None, reason="needs LibreOffice and ../shared")
def test_small_capitals_switched_off_read_as_libreoffice_reads_page_one():
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run(["soffice", "--headless", f"-env:UserInstallation=file://{tmp}/profile", "--convert-to", "pdf",
                        "--outdir", tmp, str(FAULT)], capture_output=True, check=True, timeout=300)
        theirs = subprocess.run(["pdftotext", "-f", "1", "-l", "1", f"{tmp}/{FAULT.stem}.pdf", "-"],
                                capture_output=True, text=True, check=True).stdout
    ours = pdf_text(FAULT.read_bytes(), "-f", "1", "-l", "1")
    first = lambda text: [line.strip() for line in text.splitlines() if line.strip()][:8]
    assert first(ours) == first(theirs)


# --- Faces for characters the run's face lacks -----------------------------

LOMA = Path("/usr/share/fonts/truetype/tlwg/Loma.ttf")
DEJAVU = Path("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")


def base_fonts(pdf):
    import re
    return set(re.findall(rb"/BaseFont\s*/([A-Za-z0-9+-]+)", pdf))


def generic_entries(report):
    return {(f["requested"], f["physical"]) for f in report["fonts"] if f["step"] == "generic"}


def test_a_character_the_runs_face_lacks_is_inked_by_the_fallback_chain():
    # Carlito (for Calibri) has no bitcoin sign; the catalogue's Liberation
    # Sans has: only that character takes it, and the report names it.
    doc = package("<w:p>" + run("Price \u20bf 100") + "</w:p>")
    report = json.loads(_native.render(doc, pdf=False)[2])
    assert report["pages"][0]["text"].split() == ["Price", "\u20bf", "100"]
    assert generic_entries(report) == {("Calibri", "LiberationSans")}
    assert {b"Carlito", b"LiberationSans"} <= base_fonts(_native.docx_to_pdf(doc))
    # Text the face inks whole resolves as before: no fallback entry.
    plain = json.loads(_native.render(package(para("Price 100")), pdf=False)[2])
    assert generic_entries(plain) == set()


ARIAL = '<w:rFonts w:ascii="Arial" w:hAnsi="Arial"/>'
SCRIPTS = package("<w:p>" + run("Thai \u0e01\u0e02\u0e03 text", ARIAL) + "</w:p>"
                  "<w:p>" + run("Arabic \u0645\u0631\u062d\u0628\u0627 text", ARIAL) + "</w:p>")


@pytest.mark.skipif(not LOMA.exists() or not DEJAVU.exists(),
                    reason="needs the Loma (fonts-tlwg-loma-ttf) and DejaVu Sans faces")
def test_script_text_the_runs_face_lacks_takes_an_installed_face_of_its_script():
    from test_render_drawn_content import in_child, render_in_child
    import base64
    report = render_in_child(SCRIPTS, True)
    assert {("Arial", "Loma"), ("Arial", "DejaVuSans")} <= generic_entries(report)
    pdf = base64.b64decode(in_child(SCRIPTS, True, "sys.stdout.write(base64.b64encode(_native.docx_to_pdf(doc)).decode())"))
    assert {b"Loma", b"DejaVuSans", b"LiberationSans"} <= base_fonts(pdf)
    # The Latin words around them keep the run's own face.
    with tempfile.NamedTemporaryFile(suffix=".pdf") as f:
        f.write(pdf)
        f.flush()
        text = subprocess.run(["pdftotext", f.name, "-"], capture_output=True, text=True, check=True).stdout
    assert "\u0e01\u0e02\u0e03" in text and "Thai" in text
    # Without the machine's faces nothing inks them: no fallback is named.
    assert generic_entries(render_in_child(SCRIPTS, False)) == set()


# --- Style references to a character style ---------------------------------

def test_styleref_to_a_character_style_shows_the_current_text_of_that_style():
    from test_render_tables import complex_field
    styles = (f'<w:styles {W}><w:style w:type="character" w:styleId="Strong"><w:name w:val="Strong"/>'
              '<w:rPr><w:b/></w:rPr></w:style></w:styles>')
    header = f'<w:hdr {W}><w:p>{complex_field("STYLEREF Strong", "stale")}</w:p></w:hdr>'
    strong = '<w:rStyle w:val="Strong"/>'
    page_break = '<w:p><w:r><w:br w:type="page"/></w:r></w:p>'
    body = (para("Intro") + page_break +
            f'<w:p>{run("Party ")}{run("Alpha Ltd", strong)}{run(" and ")}{run("Beta", strong)}</w:p>' +
            page_break + para("more") + page_break + f'<w:p>{run("Gamma", strong)}</w:p>')
    sect = ('<w:sectPr><w:headerReference xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/'
            'relationships" w:type="default" r:id="rH"/></w:sectPr>')
    doc = package(body, sect=sect, parts=[("word/header1.xml", header), ("word/styles.xml", styles)],
                  rels=f'<Relationship Id="rH" Type="{R}header" Target="header1.xml"/>'
                       f'<Relationship Id="rS" Type="{R}styles" Target="styles.xml"/>')
    # The page's first text of the style (its runs joined), else the last
    # one before; on the pages before any, the first one after.
    assert [t.splitlines()[0] for t in page_texts(doc)] == ["Alpha Ltd", "Alpha Ltd", "Beta", "Gamma"]


def test_east_asian_and_other_pieces_of_one_run_paint_in_their_own_families():
    # Two ideographs and three Latin letters in one run: the letters take
    # the ASCII family (Courier New: Liberation Mono here), not the East
    # Asian one.
    rpr = '<w:rFonts w:ascii="Courier New" w:hAnsi="Courier New" w:eastAsia="Arial"/>'
    doc = package("<w:p>" + run("\u6f22\u5b57abc", rpr) + "</w:p>")
    assert b"LiberationMono" in base_fonts(_native.docx_to_pdf(doc))
    assert page_texts(doc)[0].split() in (["\u6f22\u5b57abc"], ["\u6f22\u5b57", "abc"])


@pytest.mark.parametrize("text, hint, high", [
    ("caf\u00e9 au lait", "", True),          # a Latin letter outside ASCII takes the high-ANSI family
    ("caf\u00e9 au lait", "eastAsia", True),  # in an East Asian context too
    ("wait\u2026 then", "", True),            # punctuation outside ASCII outside that context
    ("wait\u2026 then", "eastAsia", False),   # but not in it
    ("plain ASCII only", "", False),
])
def test_characters_outside_ascii_take_the_high_ansi_family(text, hint, high):
    hint_attr = f' w:hint="{hint}"' if hint else ""
    rpr = f'<w:rFonts w:ascii="Courier New" w:hAnsi="Arial"{hint_attr}/>'
    found = base_fonts(_native.docx_to_pdf(package("<w:p>" + run(text, rpr) + "</w:p>")))
    assert b"LiberationMono" in found and (b"LiberationSans" in found) == high


@pytest.mark.parametrize("instr, shown", [
    ("STYLEREF 1", ["Scope", "Scope", "Terms"]),           # a number names the heading level
    ("STYLEREF 1 \\l", ["Scope", "Law", "Terms"]),          # from the bottom of the page
    ('STYLEREF "Heading 1" \\n', ["stale", "stale", "stale"]),  # the paragraph number is not shown
    ('STYLEREF "Heading 1', ["stale", "stale", "stale"]),   # a quote not closed names nothing
])
def test_styleref_instructions(instr, shown):
    from test_render_tables import complex_field
    styles = (f'<w:styles {W}><w:style w:type="paragraph" w:styleId="Heading1"><w:name w:val="heading 1"/>'
              '</w:style></w:styles>')
    header = f'<w:hdr {W}><w:p>{complex_field(instr, "stale")}</w:p></w:hdr>'
    h1 = lambda t: f'<w:p><w:pPr><w:pStyle w:val="Heading1"/></w:pPr>{run(t)}</w:p>'
    page_break = '<w:p><w:r><w:br w:type="page"/></w:r></w:p>'
    body = para("Intro") + page_break + h1("Scope") + para("text") + h1("Law") + page_break + h1("Terms")
    sect = ('<w:sectPr><w:headerReference xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/'
            'relationships" w:type="default" r:id="rH"/></w:sectPr>')
    doc = package(body, sect=sect, parts=[("word/header1.xml", header), ("word/styles.xml", styles)],
                  rels=f'<Relationship Id="rH" Type="{R}header" Target="header1.xml"/>'
                       f'<Relationship Id="rS" Type="{R}styles" Target="styles.xml"/>')
    assert [t.splitlines()[0] for t in page_texts(doc)] == shown


@pytest.mark.parametrize("wrapper", ["w:unknownWrap", "x9:wrap"])
def test_runs_inside_an_element_the_walk_does_not_know_are_shown(wrapper):
    body = (f'<w:p>{run("Start ")}<{wrapper} {UNKNOWN}>{run("inner")}</{wrapper}>{run(" end")}</w:p>')
    assert page_texts(package(body))[0].split() == ["Start", "inner", "end"]


@pytest.mark.skipif(not LOMA.exists(), reason="needs the Loma face (fonts-tlwg-loma-ttf)")
def test_a_list_numbered_in_thai_digits_gets_the_thai_face():
    # No Thai character in the text: the numbering's format alone asks for it.
    from test_render_drawn_content import in_child
    import base64
    numbering = (f'<w:numbering {W}><w:abstractNum w:abstractNumId="0"><w:lvl w:ilvl="0"><w:start w:val="1"/>'
                 '<w:numFmt w:val="thaiNumbers"/><w:lvlText w:val="%1."/><w:lvlJc w:val="left"/>'
                 '<w:pPr><w:ind w:left="720" w:hanging="360"/></w:pPr></w:lvl></w:abstractNum>'
                 '<w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num></w:numbering>')
    item = '<w:p><w:pPr><w:numPr><w:ilvl w:val="0"/><w:numId w:val="1"/></w:numPr></w:pPr>' + run("Item") + "</w:p>"
    doc = package(item + item, parts=[("word/numbering.xml", numbering)],
                  rels=f'<Relationship Id="rN" Type="{R}numbering" Target="numbering.xml"/>')
    pdf = base64.b64decode(in_child(doc, True, "sys.stdout.write(base64.b64encode(_native.docx_to_pdf(doc)).decode())"))
    assert b"Loma" in base_fonts(pdf)
