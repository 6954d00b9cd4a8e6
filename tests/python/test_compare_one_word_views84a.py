"""One word edited in a short document: the redline marks that word and
nothing else. Built shapes first, then the real documents of the corpus
where the conformance run found them (skipped when the corpus is absent)."""
import io
import json
import pathlib
import zipfile

import pytest

from quorvel_redlines import _native

from builders import body_paragraphs, package

REAL = pathlib.Path(__file__).resolve().parents[2].parent / "shared" / "corpus" / "real"


def _changes(redline):
    return [(c["kind"], c["target"], c["text"]) for c in json.loads(_native.list_changes_json(redline))]


def _redline(original, modified):
    redline = _native.compare_documents(original, modified)
    assert body_paragraphs(_native.accept_revisions(redline)) == body_paragraphs(modified)
    assert body_paragraphs(_native.reject_revisions(redline)) == body_paragraphs(original)
    return redline


def _p(text, ppr="", rpr=""):
    return f'<w:p>{ppr}<w:r>{rpr}<w:t xml:space="preserve">{text}</w:t></w:r></w:p>'


BREAK = '<w:p><w:r><w:br w:type="page"/></w:r></w:p>'
SPACED = '<w:pPr><w:spacing w:before="0" w:after="0"/></w:pPr>'


# A short text whose only long word is the one edited, before empty
# paragraphs, was once read as another document and replaced whole.
@pytest.mark.parametrize("before, after, tail, word", [
    ("Page 1", "Zyxwv 1", "<w:p/>", ("Page", "Zyxwv")),
    ("Page 1", "Zyxwv 1", BREAK + BREAK + "<w:p/>", ("Page", "Zyxwv")),
    ("Un due tre prova", "Un due tre zyxwv", "<w:p/>", ("prova", "zyxwv")),
    ("Un due tre prova", "Un due tre zyxwv", "<w:p/><w:p/>", ("prova", "zyxwv")),
])
def test_one_word_of_a_short_text_before_empty_paragraphs(before, after, tail, word):
    redline = _redline(package(_p(before) + tail), package(_p(after) + tail))
    assert _changes(redline) == [("insertion", "text", word[1]), ("deletion", "text", word[0])]


# A paragraph of one word replaced keeps its punctuation, alone, before an
# empty paragraph, or in a cell (where the word's space is kept).
@pytest.mark.parametrize("before, after, tail, word", [
    ("Hola,", "Qwerty,", "", ("Hola", "Qwerty")),
    ("Hola,", "Qwerty,", "<w:p/>", ("Hola", "Qwerty")),
    ("Interruption.", "Zyxwv.", _p("Next paragraph stays."), ("Interruption", "Zyxwv")),
])
def test_one_word_paragraph_keeps_its_punctuation(before, after, tail, word):
    redline = _redline(package(_p(before) + tail), package(_p(after) + tail))
    assert _changes(redline) == [("insertion", "text", word[1]), ("deletion", "text", word[0])]


def test_one_word_cell_keeps_its_space():
    def table(first):
        cells = "".join(f"<w:tc>{_p(t)}</w:tc>" for t in (first, "Second cell"))
        return f"<w:tbl><w:tr>{cells}</w:tr></w:tbl><w:p/>"
    redline = _redline(package(table("Сначала ")), package(table("Zyxwv ")))
    assert _changes(redline) == [("insertion", "text", "Zyxwv"), ("deletion", "text", "Сначала")]


# A paragraph of several words replaced whole still takes its full stop.
def test_a_sentence_replaced_whole_takes_its_full_stop():
    redline = _redline(package(_p("Completely different.") + _p("Kept paragraph here.")),
                       package(_p("Another remark.") + _p("Kept paragraph here.")))
    assert _changes(redline) == [("insertion", "text", "Another remark."),
                                 ("deletion", "text", "Completely different.")]


# Two texts with nothing in common are still replaced whole.
def test_unrelated_short_texts_are_replaced_whole():
    redline = _redline(package(_p("Alpha bravo") + "<w:p/>"), package(_p("Delta echo") + "<w:p/>"))
    assert ("deletion", "paragraph_mark", "") in _changes(redline)


def _spacing_recorded(redline):
    return b"w:pPrChange" in zipfile.ZipFile(io.BytesIO(redline)).read("word/document.xml")


# The closing paragraph's words all rewritten: its spacing, the same in both
# documents, is no change (it was once recorded as one, and dropped from the
# accepted paragraph).
@pytest.mark.parametrize("spacing", [SPACED, '<w:pPr><w:spacing w:before="240" w:after="120"/></w:pPr>'])
def test_closing_paragraph_rewritten_keeps_its_equal_spacing(spacing):
    redline = _redline(package(_p("TEST", spacing)), package(_p("ZyxwvTEST", spacing)))
    assert _changes(redline) == [("insertion", "text", "ZyxwvTEST"), ("deletion", "text", "TEST")]
    assert not _spacing_recorded(redline)
    assert b"w:spacing" in zipfile.ZipFile(io.BytesIO(_native.accept_revisions(redline))).read("word/document.xml")


def test_closing_paragraph_rewritten_with_other_spacing_records_it():
    other = '<w:pPr><w:spacing w:before="240" w:after="0"/></w:pPr>'
    redline = _redline(package(_p("TEST", SPACED)), package(_p("ZyxwvTEST", other)))
    assert ("formatting", "properties", "ZyxwvTESTTEST") in _changes(redline)


def _word_replaced(data, old, new):
    # A plain byte edit of the main part, every other part kept as it is.
    out = io.BytesIO()
    with zipfile.ZipFile(io.BytesIO(data)) as src, zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for info in src.infolist():
            part = src.read(info)
            if info.filename == "word/document.xml":
                assert old.encode() in part
                part = part.replace(old.encode(), new.encode(), 1)
            z.writestr(info, part)
    return out.getvalue()


@pytest.mark.parametrize("name, old, new, want", [
    ("poi-60293.docx", ">Page 1<", ">Zyxwv 1<", [("insertion", "text", "Zyxwv"), ("deletion", "text", "Page")]),
    ("poi-protected_sample.docx", ">prova<", ">zyxwv<",
     [("insertion", "text", "zyxwv"), ("deletion", "text", "prova")]),
    ("poi-55733.docx", ">TEST<", ">ZyxwvTEST<",
     [("insertion", "text", "ZyxwvTEST"), ("deletion", "text", "TEST")]),
    ("pandoc-lists_continuing.docx", ">Interruption.<", ">Zyxwv.<",
     [("insertion", "text", "Zyxwv"), ("deletion", "text", "Interruption")]),
    ("poi-WordWithAttachments.docx", ">Сначала <", ">Zyxwv <",
     [("insertion", "text", "Zyxwv"), ("deletion", "text", "Сначала")]),
])
def test_real_document_with_one_word_replaced(name, old, new, want):
    path = REAL / name
    if not path.exists():
        pytest.skip("real corpus absent")
    original = path.read_bytes()
    redline = _redline(original, _word_replaced(original, old, new))
    assert _changes(redline) == want
