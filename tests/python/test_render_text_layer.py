"""No text of a document is missing from its PDF's text layer: every word
of the `markdown` plain view of the body that the page shows (hidden text,
comments and alternative text left out) is found in pdftotext of the
render, the words of each paragraph in order. Over the fixtures of the
repository (tests/fixtures and samples), a document of every kind the tests'
builders make, and ../shared/fixtures with its faults when present."""
import bisect
import functools
import io
import re
import shutil
import subprocess
import tempfile
import zipfile
from pathlib import Path

import pytest

from quorvel_redlines import _native

ROOT = Path(__file__).resolve().parents[2]
SHARED = ROOT / ".." / "shared" / "fixtures"
FAULTS = SHARED / "faults"
W_NS = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
W = "{%s}" % W_NS

pytestmark = pytest.mark.skipif(shutil.which("pdftotext") is None, reason="needs pdftotext")

# Words: runs of letters, runs of digits (numbers are left out: page numbers
# and other field results are written anew by layout), each ideograph alone.
# Letters of a right-to-left script and other letters are words apart: the
# two stand on the line as runs of their own directions, in an order that
# depends on the paragraph's, so that a word of both ('ارمانAA') is shown
# in two pieces.
RTL = "\u0590-\u08ff\ufb1d-\ufdff\ufe70-\ufeff"
TOKEN = re.compile(r"[\u3000-\u9fff\uf900-\ufaff]|(?:(?=[^\W\d_])[" + RTL + r"])+|[^\W\d_\u3000-\u9fff\uf900-\ufaff"
                   + RTL + r"]+|\d+")
RTL_LETTER = re.compile("[" + RTL + "]")

# Documents whose text layer still lacks words, with why.
KNOWN = {
    "poi-drawing.docx": "one paragraph of text ('Ростовский водоканал получит кредитный рейтинг') "
    "comes out of the page's text layer away from its place in the document's reading order",
}


def words(text):
    # A hyphen between letters is left out on both sides: pdftotext joins a
    # word hyphenated at a line's end. Where it reads the line numbers of a
    # page between two lines, it does not: a hyphen ending a line is taken
    # out with the numbers that stand between it and the next line's word.
    text = re.sub(r"(?<=[^\W\d_])-[ \t]*\n(?:\s*\d+[ \t]*\n)+\s*(?=[^\W\d_])", "", text)
    text = re.sub(r"(?<=[^\W\d_])[-\u00ad\u2011](?=[^\W\d_])", "", text.lower())
    return [w for w in TOKEN.findall(text) if not w.isdigit()]


# --- Hidden text ------------------------------------------------------------

def _on(el):
    return el is not None and el.get(W + "val", "true") not in ("0", "false", "off")


def _hidden_of(rpr):
    """True, False or None (not said) for an rPr's w:vanish."""
    if rpr is None:
        return None
    v = rpr.find(W + "vanish")
    return None if v is None else _on(v)


def without_hidden_runs(data):
    """The package with every run whose text is hidden (w:vanish in its own
    properties, its character style, its paragraph style or the defaults,
    the nearest saying) taken out of the main part."""
    import xml.etree.ElementTree as ET
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        parts = {n: z.read(n) for n in z.namelist()}
    if "word/document.xml" not in parts:
        return data
    styles, default_para, default_hidden = {}, None, None
    if "word/styles.xml" in parts:
        root = ET.fromstring(parts["word/styles.xml"])
        defaults = root.find(f"{W}docDefaults/{W}rPrDefault/{W}rPr")
        default_hidden = _hidden_of(defaults)
        for st in root.findall(W + "style"):
            sid = st.get(W + "styleId")
            based = st.find(W + "basedOn")
            styles[sid] = (based.get(W + "val") if based is not None else None, _hidden_of(st.find(W + "rPr")))
            if st.get(W + "type") == "paragraph" and st.get(W + "default") in ("1", "true"):
                default_para = sid

    def style_hidden(sid):
        for _ in range(32):
            if sid not in styles:
                return None
            based, hidden = styles[sid]
            if hidden is not None:
                return hidden
            sid = based
        return None

    for name in ("word/document.xml",):
        text = parts[name].decode("utf-8", "replace")
        try:
            root = ET.fromstring(text)
        except ET.ParseError:
            continue
        parents = {c: p for p in root.iter() for c in p}
        changed = False
        for p in root.iter(W + "p"):
            ps = p.find(f"{W}pPr/{W}pStyle")
            para_style = ps.get(W + "val") if ps is not None else default_para
            for r in [r for r in p.iter(W + "r")]:
                rpr = r.find(W + "rPr")
                hidden = _hidden_of(rpr)
                if hidden is None and rpr is not None and rpr.find(W + "rStyle") is not None:
                    hidden = style_hidden(rpr.find(W + "rStyle").get(W + "val"))
                if hidden is None:
                    hidden = style_hidden(para_style)
                if hidden is None:
                    hidden = default_hidden
                if hidden:
                    parents[r].remove(r)
                    changed = True
        if changed:
            for prefix, uri in re.findall(r'xmlns:(\w+)="([^"]+)"', text):
                ET.register_namespace(prefix, uri)
            parts[name] = ET.tostring(root, encoding="utf-8")
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for n, b in parts.items():
            z.writestr(n, b)
    return out.getvalue()


# --- The check --------------------------------------------------------------

def view_paragraphs(data):
    """The words of each body paragraph of the markdown plain view of the
    document without its hidden runs (pictures' alternative text and link
    targets left out), with the paragraph's index in the view."""
    out = []
    for line in _native.markdown(without_hidden_runs(data)).splitlines():
        m = re.match(r"\[([\w-]+):p:(\d+)[^\]]*\]\s?(.*)$", line)
        text = m.group(3) if m else line
        text = re.sub(r"!\[[^\]]*\]\([^)]*\)", " ", text)
        text = re.sub(r"\]\([^)]*\)", " ", text)
        text = re.sub(r"\*\*|__|~~", "", text)
        # A single star marks italics (an italic letter inside a word:
        # 'adj*A*' reads 'adjA'); a star of the text is escaped.
        text = re.sub(r"(?<!\\)\*", "", text)
        if m:
            out.append((m.group(1), int(m.group(2)), words(text), text))
        elif out:
            out[-1][2].extend(words(text))
    return [(index, ws, text) for story, index, ws, text in out if story == "body" and ws]


def main_part(data):
    try:
        with zipfile.ZipFile(io.BytesIO(data)) as z:
            return z.read("word/document.xml")
    except (KeyError, zipfile.BadZipFile):
        return b""


def picture_paragraphs(data):
    """Indexes of the main part's paragraphs (in document order, as the view
    numbers them) that hold a picture or an embedded object."""
    import xml.etree.ElementTree as ET
    try:
        with zipfile.ZipFile(io.BytesIO(data)) as z:
            root = ET.fromstring(z.read("word/document.xml"))
    except (KeyError, zipfile.BadZipFile, ET.ParseError):
        return set()
    kinds = {W + "object", W + "pict", W + "drawing"}
    return {i for i, p in enumerate(root.iter(W + "p")) if any(e.tag in kinds for e in p.iter())}


def pdf_words(data, raw=False):
    with tempfile.NamedTemporaryFile(suffix=".pdf") as f:
        f.write(_native.docx_to_pdf(data))
        f.flush()
        args = ["pdftotext"] + (["-raw"] if raw else []) + [f.name, "-"]
        text = subprocess.run(args, capture_output=True, text=True, check=True).stdout
    return words(text)


def in_order(found, where):
    """Whether the words `found` stand in order, close together, in the
    reading whose positions `where` gives."""
    width = 4 * len(found) + 40
    rare = min(found, key=lambda w: len(where[w]))
    starts = set()
    for a in where[rare][:20]:
        first = where[found[0]]
        lo, hi = bisect.bisect_left(first, a - width), bisect.bisect_right(first, a)
        starts.update(first[max(lo, hi - 20):hi])
    for start in sorted(starts):
        pos, limit = start + 1, start + width
        for w in found[1:]:
            k = bisect.bisect_left(where[w], pos)
            if k == len(where[w]) or where[w][k] > limit:
                break
            pos = where[w][k] + 1
        else:
            return True
    return False


def positions(pdf, joined_rtl=False):
    """Where each word stands in a reading; with `joined_rtl`, also each two
    right-to-left words in a row read as one, at the first's place: read as
    written, a right-to-left word drawn in two runs (a comment or a format
    starting inside it) is its two pieces one after the other, not side by
    side."""
    where = {}
    for i, w in enumerate(pdf):
        where.setdefault(w, []).append(i)
    if joined_rtl:
        for i in range(len(pdf) - 1):
            if RTL_LETTER.match(pdf[i]) and RTL_LETTER.match(pdf[i + 1]):
                where.setdefault(pdf[i] + pdf[i + 1], []).append(i)
        for places in where.values():
            places.sort()
    return where


def missing_words(data, cap=4000):
    """Words of the view (the first `cap` of them) the text layer lacks, and
    paragraphs whose words it does not hold in order."""
    pdf = pdf_words(data)
    where = positions(pdf)
    vocab = set(pdf)
    joined = [w for w in vocab if len(w) > 3]

    def present(w):
        # Text drawn next to other text (a deletion before an insertion)
        # reads as one word.
        return w in vocab or any(w in v for v in joined)

    missing, disorder, seen = [], [], 0
    pictured, numbered_lines, raw_where = None, False, None
    for index, ws, text in view_paragraphs(data):
        if seen > cap:
            break
        seen += len(ws)
        missing += [w for w in ws if not present(w)]
        found = [w for w in ws if w in vocab]
        if len(found) < 2 or in_order(found, where):
            continue
        # pdftotext's reading by position splits a paragraph's words where
        # the page misleads it, and the text layer holds them in order when
        # it is read as written:
        # - a paragraph holding pictures of laid-out formulas: their limits,
        #   scripts and matrices stand above and below the line and reach
        #   into the lines around it;
        # - a paragraph holding right-to-left text: pdftotext takes one
        #   direction for the whole page, so on a page mostly left to right
        #   a line that mixes Arabic with digits or Latin reads in visual
        #   order (the same line reads right on a page of Arabic);
        # - a page with line numbers: their column beside the text makes it
        #   read a line's first word, standing apart before a widened space
        #   (a justified line's raised note mark), as a column of its own.
        if pictured is None:
            pictured = picture_paragraphs(data)
            numbered_lines = b"lnNumType" in main_part(data)
        if index in pictured or numbered_lines or RTL_LETTER.search(text):
            if raw_where is None:
                raw_where = positions(pdf_words(data, raw=True), joined_rtl=True)
            if all(w in raw_where for w in found) and in_order(found, raw_where):
                continue
        disorder.append(text[:60])
    return missing, disorder


@functools.lru_cache(maxsize=None)
def generated_documents():
    """A document of every kind the tests' builders make (tests/python/builders.py)."""
    import builders
    rtl = ('<w:p><w:pPr><w:bidi/></w:pPr><w:r><w:rPr><w:rtl/></w:rPr><w:t xml:space="preserve">بغداد 02-01 (اف ب) '
           '- فوق السرير </w:t></w:r><w:r><w:t>ABC</w:t></w:r><w:r><w:rPr><w:rtl/></w:rPr>'
           '<w:t xml:space="preserve"> الطفل الوليد</w:t></w:r></w:p>'
           '<w:p><w:r><w:t xml:space="preserve">Before it </w:t></w:r><w:r><w:rPr><w:rtl/></w:rPr>'
           '<w:t>قالت الطبيبة ان الحالة سهلة</w:t></w:r><w:r><w:t xml:space="preserve"> and after it.</w:t></w:r></w:p>')
    affiliation = ('<w:p><w:pPr><w:jc w:val="both"/></w:pPr><w:r><w:rPr><w:vertAlign w:val="superscript"/></w:rPr>'
                   '<w:t>1</w:t></w:r><w:r><w:t xml:space="preserve"> Université de Toulouse INPT ENSAT, UMR1388 '
                   'Génétique, Physiologie et Systèmes d’Elevage, F-31326 Castanet-Tolosan, France, with a goat '
                   'anti-mouse serum and more words</w:t></w:r></w:p>')
    numbered_lines = ('<w:sectPr><w:pgSz w:w="12240" w:h="15840"/><w:pgMar w:top="1440" w:right="1440" '
                      'w:bottom="1440" w:left="1440" w:header="720" w:footer="720" w:gutter="0"/>'
                      '<w:lnNumType w:countBy="1" w:restart="continuous"/></w:sectPr>')
    return {
        "built": builders.build(["Hello there, reader.", "Second paragraph of text."], table=[["a cell", "b cell"]],
                                header="Head text", footer="Foot text", comment=("Commented words", "a remark")),
        "blocks": builders.blocks(["Before the table", [["one", "two"], ["three", "four"]],
                                   ("bold", [("Mixed ", False), ("bold", True), (" runs", False)]),
                                   ("nested", [["outer", "cell"]])]),
        "numbered": builders.build(["Intro"], numbered=["First item", "Second item", "Third item"]),
        "notes": builders.with_notes(builders.build(["x"]), [("A sentence with a note", [1]), ("And one more", [])],
                                     [(1, ["The note's first words", "Its second paragraph"])]),
        "header": builders.with_header(["Header line one", "Header line two"]),
        "package": builders.package('<w:p><w:r><w:t>A minimal package of one paragraph</w:t></w:r></w:p>'),
        "pictures": builders.with_pictures(["Before the picture", (200, 30, 30), "After the picture"]),
        "right-to-left": builders.with_body(builders.build(["x"]), rtl),
        "line-numbers": builders.package(affiliation * 3 + numbered_lines),
    }


def documents():
    cases = []
    for path in sorted((ROOT / "tests" / "fixtures").rglob("*.docx")):
        marks = [pytest.mark.xfail(strict=True, reason=KNOWN[path.name])] if path.name in KNOWN else []
        cases.append(pytest.param(path, id=str(path.relative_to(ROOT / "tests" / "fixtures")), marks=marks))
    for path in sorted((ROOT / "samples").glob("*.docx")):
        cases.append(pytest.param(path, id="samples/" + path.name))
    for name in generated_documents():
        cases.append(pytest.param(name, id="generated/" + name))
    for folder, prefix in ((SHARED, "shared/"), (FAULTS, "faults/")):
        if folder.is_dir():
            for path in sorted(folder.glob("*.docx")):
                marks = [pytest.mark.xfail(strict=True, reason=KNOWN[path.name])] if path.name in KNOWN else []
                cases.append(pytest.param(path, id=prefix + path.name, marks=marks))
    return cases


@pytest.mark.parametrize("source", documents())
def test_no_text_of_the_document_is_missing_from_its_pdf(source):
    data = generated_documents()[source] if isinstance(source, str) else source.read_bytes()
    try:
        _native.inspect_json(data)
    except _native.QuorvelError:
        pytest.skip("not a document the engine opens")
    missing, disorder = missing_words(data)
    assert not missing and not disorder, (missing[:20], disorder[:5])
