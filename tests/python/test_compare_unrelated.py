"""Unrelated and wholly rewritten documents end to end: the redline is whole
insertions before the deletions they replace, with no scattered equal
fragments, and our own accept and reject give the two inputs; lightly edited
documents keep their word-level redline."""
import io
import json
import pathlib
import random
import re
import zipfile

import docx
from docx.enum.text import WD_ALIGN_PARAGRAPH
from docx.oxml import OxmlElement
from docx.oxml.ns import qn
import pytest

from quorvel_redlines import _native

from builders import build

VOCAB_A = ("harbour lantern meadow quarry orchard thistle granite willow cobble beacon ferry "
           "barley saddle copper ember hollow", )
VOCAB_B = ("satellite protocol network latency cluster payload router kernel module buffer "
           "socket thread cache vector tensor schema", )
FUNCTION = "the and of to in a for on with".split()


def prose(vocab, paragraphs, words, seed):
    rng = random.Random(seed)
    pool = vocab[0].split() + FUNCTION
    out = []
    for _ in range(paragraphs):
        text = " ".join(rng.choice(pool) for _ in range(words))
        out.append(text[0].upper() + text[1:] + ".")
    return out


def texts(data):
    return [p.text for p in docx.Document(io.BytesIO(data)).paragraphs]


def body_paragraph_kinds(redline):
    """One letter per body paragraph: '+' wholly inserted, '-' wholly deleted,
    '=' without revisions, 'm' mixed (equal text beside inserted or deleted text)."""
    xml = zipfile.ZipFile(io.BytesIO(redline)).read("word/document.xml").decode()
    body = xml[xml.index("<w:body>"):]
    kinds = []
    for para in re.findall(r"<w:p[ >].*?</w:p>", body, flags=re.S):
        inserted = "".join(re.findall(r"<w:ins [^>]*>(.*?)</w:ins>", para, flags=re.S))
        deleted = "".join(re.findall(r"<w:del [^>]*>(.*?)</w:del>", para, flags=re.S))
        plain = re.sub(r"<w:(ins|del) [^>]*>.*?</w:\1>", "", para, flags=re.S)
        has_plain = bool(re.search(r"<w:t[ >][^<]*[^<\s][^<]*</w:t>", plain))
        has_ins = "<w:t" in inserted
        has_del = "<w:delText" in deleted
        if has_plain and (has_ins or has_del):
            kinds.append("m")
        elif has_ins and has_del:
            kinds.append("m")
        elif has_ins:
            kinds.append("+")
        elif has_del:
            kinds.append("-")
        else:
            kinds.append("=")
    return "".join(kinds)


UNRELATED = {
    # Long texts on different subjects that share only function words.
    "long rewritten texts": (prose(VOCAB_A, 12, 30, 1), prose(VOCAB_B, 12, 30, 2)),
    "long rewritten, more paragraphs": (prose(VOCAB_A, 10, 25, 3), prose(VOCAB_B, 14, 25, 4)),
    # Leading empty paragraphs on both sides are matched before the replacement.
    "long rewritten texts after empty paragraphs": (["", ""] + prose(VOCAB_A, 10, 25, 7),
                                                    ["", "", ""] + prose(VOCAB_B, 10, 25, 8)),
    # Short texts sharing no word of four letters or more.
    "short unrelated texts": (["The cat sat on the mat."],
                              ["Quarterly revenue grew strongly in Europe.", "Costs fell."]),
    "short texts ending in an empty paragraph": (["Alpha bravo charlie", ""],
                                                 ["Delta echo foxtrot", "Golf hotel india", ""]),
}


@pytest.mark.parametrize("name", sorted(UNRELATED))
def test_unrelated_documents_are_block_insertions_before_deletions(name):
    a, b = UNRELATED[name]
    original, modified = build(paragraphs=a), build(paragraphs=b)
    redline = _native.compare_documents(original, modified)
    assert texts(_native.accept_revisions(redline)) == texts(modified)
    assert texts(_native.reject_revisions(redline)) == texts(original)
    kinds = body_paragraph_kinds(redline)
    # At most one seam paragraph holds both sides; insertions come first.
    assert kinds.count("m") <= 1, kinds
    stripped = kinds.replace("=", "").replace("m", "")
    assert re.fullmatch(r"\+*-*", stripped), kinds
    assert "+" in kinds and "-" in kinds.replace("m", "-")


def test_lightly_edited_documents_keep_their_word_level_redline():
    a = prose(VOCAB_A, 10, 25, 5)
    b = list(a)
    b[2] = b[2].replace(".", " and a lantern.", 1)
    b[6] = "Beacon " + b[6][0].lower() + b[6][1:]
    original, modified = build(paragraphs=a), build(paragraphs=b)
    redline = _native.compare_documents(original, modified)
    assert texts(_native.accept_revisions(redline)) == texts(modified)
    assert texts(_native.reject_revisions(redline)) == texts(original)
    kinds = body_paragraph_kinds(redline)
    assert kinds.count("m") == 2, kinds
    assert "+" not in kinds and "-" not in kinds, kinds


def test_rewritten_paragraphs_in_place_stay_word_level():
    # Every paragraph edited, none unchanged: the paragraphs still pair in order.
    a = prose(VOCAB_A, 8, 20, 6)
    b = [t[:-1] + " with an ember." for t in a]
    original, modified = build(paragraphs=a), build(paragraphs=b)
    redline = _native.compare_documents(original, modified)
    assert texts(_native.accept_revisions(redline)) == texts(modified)
    assert texts(_native.reject_revisions(redline)) == texts(original)
    assert set(body_paragraph_kinds(redline)) <= {"m", "="}


def with_trailing_bookmark_end(data):
    """The document with a bookmark opened in its first paragraph and closed
    after its last one, between the last paragraph and the section properties
    (as pandoc writes it)."""
    d = docx.Document(io.BytesIO(data))
    body = d.element.body
    start = OxmlElement("w:bookmarkStart")
    start.set(qn("w:id"), "7")
    start.set(qn("w:name"), "report")
    body.find(qn("w:p")).insert(0, start)
    end = OxmlElement("w:bookmarkEnd")
    end.set(qn("w:id"), "7")
    body.find(qn("w:sectPr")).addprevious(end)
    out = io.BytesIO()
    d.save(out)
    return out.getvalue()


@pytest.mark.parametrize("modified_closes", ["original", "modified", "both"])
def test_closing_paragraph_before_a_bookmark_end_pairs_with_the_original_empty_one(modified_closes):
    # The original ends in an empty paragraph, the modified in a text paragraph
    # after a table; a range end after either story's last paragraph must not
    # hide its closing mark (accepting all kept the original's empty paragraph).
    original = build(paragraphs=prose(VOCAB_A, 6, 20, 9) + [""])
    d = docx.Document(io.BytesIO(build(paragraphs=prose(VOCAB_B, 4, 20, 10),
                                       table=[["Quarter", "Tickets"], ["Q1", "120"]])))
    d.add_paragraph("The board asked for a follow-up review in twelve months.")
    out = io.BytesIO()
    d.save(out)
    modified = out.getvalue()
    if modified_closes in ("original", "both"):
        original = with_trailing_bookmark_end(original)
    if modified_closes in ("modified", "both"):
        modified = with_trailing_bookmark_end(modified)
    redline = _native.compare_documents(original, modified)
    assert texts(_native.accept_revisions(redline)) == texts(modified)
    assert texts(_native.reject_revisions(redline)) == texts(original)


CORPUS = pathlib.Path(__file__).resolve().parents[2] / ".." / "shared" / "corpus" / "real"


def empty_paragraphs(count, commented=(), centred=()):
    """A document of `count` paragraphs that hold no text; those in
    `commented` carry a comment anchored on an empty run, those in `centred`
    are centred."""
    d = docx.Document()
    for i in range(count):
        p = d.add_paragraph()
        if i in centred:
            p.alignment = WD_ALIGN_PARAGRAPH.CENTER
        if i in commented:
            made = d.add_comment([p.add_run("")], text=f"note {i}", author="Reviewer")
            made._comment_elm.set(qn("w:date"), "2026-01-01T00:00:00Z")
    out = io.BytesIO()
    d.save(out)
    return out.getvalue()


def listed(a, b):
    return [f"{c['kind']}/{c['target']}" for c in json.loads(_native.list_changes_json(_native.compare_documents(a, b)))]


def commented_text(texts, commented):
    d = docx.Document()
    for i, text in enumerate(texts):
        p = d.add_paragraph(text)
        if i in commented:
            made = d.add_comment(p.runs, text=f"note {i}", author="Reviewer")
            made._comment_elm.set(qn("w:date"), "2026-01-01T00:00:00Z")
    out = io.BytesIO()
    d.save(out)
    return out.getvalue()


@pytest.mark.parametrize(
    "original, modified, changes",
    [
        # A comment on an empty paragraph is no change of the paragraph.
        pytest.param(lambda: empty_paragraphs(2), lambda: empty_paragraphs(2, commented={0}), [],
                     id="comment-on-the-first-of-two"),
        pytest.param(lambda: empty_paragraphs(6), lambda: empty_paragraphs(6, commented={0}), [],
                     id="comment-on-the-first-of-six"),
        pytest.param(lambda: empty_paragraphs(2, commented={0}), lambda: empty_paragraphs(2), [],
                     id="comment-only-in-the-original"),
        # Paragraphs that really went or changed are still marked.
        pytest.param(lambda: empty_paragraphs(3), lambda: empty_paragraphs(2, commented={0}),
                     ["deletion/paragraph_mark"], id="one-paragraph-fewer"),
        pytest.param(lambda: empty_paragraphs(2), lambda: empty_paragraphs(2, commented={0}, centred={0}),
                     ["formatting/properties"], id="commented-and-centred"),
    ],
)
def test_documents_of_empty_paragraphs_pair_them(original, modified, changes):
    # Two stories of nothing but empty paragraphs share no text, and were
    # taken for unrelated ones: the commented empty paragraph replaced the
    # other's empty one (inserted beside it deleted).
    original, modified = original(), modified()
    assert sorted(listed(original, modified)) == sorted(changes)
    redline = _native.compare_documents(original, modified)
    for document, reading in ((modified, _native.accept_revisions(redline)),
                              (original, _native.reject_revisions(redline))):
        assert texts(reading) == texts(document)
        assert listed(document, reading) == []


@pytest.mark.parametrize(
    "original, modified",
    [
        pytest.param(lambda: empty_paragraphs(2), lambda: commented_text(["Some text", "More"], {0}),
                     id="built"),
        pytest.param(lambda: (CORPUS / "poi-59378.docx").read_bytes(),
                     lambda: (CORPUS / "pydocx-comments-rich-para.docx").read_bytes(), id="real-pair",
                     marks=pytest.mark.skipif(not CORPUS.exists(), reason="needs the shared corpus of real documents")),
    ],
)
def test_rejecting_commented_insertions_over_empty_paragraphs_gives_the_original(original, modified):
    # The modified's comment marks survive rejecting on the original's
    # empty paragraphs, which must still read as the original's.
    original, modified = original(), modified()
    redline = _native.compare_documents(original, modified)
    for document, reading in ((modified, _native.accept_revisions(redline)),
                              (original, _native.reject_revisions(redline))):
        assert texts(reading) == texts(document)
        assert listed(_native.accept_revisions(document), reading) == []


_W_NS = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"
_TAB_WORDS = '<w:p><w:r><w:t>a</w:t></w:r><w:r><w:tab/><w:t>b</w:t></w:r></w:p>'
_TAB_RUN = '<w:p><w:r><w:t>a</w:t><w:tab/><w:t>b</w:t></w:r></w:p>'
_CHECKBOX = ('<w:r><w:fldChar w:fldCharType="begin"><w:ffData><w:name w:val="Check1"/><w:enabled/>'
             '<w:calcOnExit w:val="0"/><w:checkBox><w:sizeAuto/><w:default w:val="1"/></w:checkBox></w:ffData>'
             '</w:fldChar></w:r><w:r><w:instrText xml:space="preserve"> FORMCHECKBOX </w:instrText></w:r>'
             '<w:r><w:fldChar w:fldCharType="separate"/></w:r><w:r><w:fldChar w:fldCharType="end"/></w:r>')


def _plain(*texts):
    return "".join(f"<w:p><w:r><w:t>{t}</w:t></w:r></w:p>" for t in texts)


def mark_kinds(redline):
    """Per body paragraph of the redline: "ins" or "del" where its mark is
    inserted or deleted, "kept" where it stands in both readings."""
    body = docx.Document(io.BytesIO(redline)).element.body
    kinds = []
    for p in body.iter(_W_NS + "p"):
        rpr = p.find(f"{_W_NS}pPr/{_W_NS}rPr")
        marked = [c.tag[len(_W_NS):] for c in rpr if c.tag in (_W_NS + "ins", _W_NS + "del")] if rpr is not None else []
        kinds.append("".join(marked) or "kept")
    return kinds


# name -> (original body, modified body, the redline's paragraph marks).
# A paragraph of words and a tab replaced whole once took a deleted mark as
# the body's last paragraph, where both documents have a mark: accepting then
# dropped a closing paragraph of fields alone, as Word reads a deleted last
# mark.
CLOSING_MARK_ROWS = {
    "the only paragraph replaced": (_TAB_RUN, _plain("x"), ["kept"]),
    "a paragraph of a checkbox alone closes the modified": (
        _TAB_WORDS, _plain("In Sequence:") + f"<w:p>{_CHECKBOX}</w:p>", ["ins", "kept"]),
    # Two paragraphs made one: the first's mark really goes.
    "two paragraphs made one": (_TAB_WORDS + _plain("c"), _plain("x"), ["del", "kept"]),
}


@pytest.mark.parametrize("name", list(CLOSING_MARK_ROWS))
def test_the_body_closing_mark_stays_when_its_paragraph_is_replaced(name):
    from builders import body_paragraphs, package

    original_body, modified_body, marks = CLOSING_MARK_ROWS[name]
    original, modified = package(original_body), package(modified_body)
    redline = _native.compare_documents(original, modified)
    assert mark_kinds(redline) == marks
    for document, reading in ((modified, _native.accept_revisions(redline)),
                              (original, _native.reject_revisions(redline))):
        assert body_paragraphs(reading) == body_paragraphs(document)
        assert listed(document, reading) == []


@pytest.mark.skipif(not CORPUS.exists(), reason="needs the shared corpus of real documents")
def test_a_closing_paragraph_of_checkboxes_keeps_its_mark_in_a_real_pair():
    original = (CORPUS / "poi-WithTabs.docx").read_bytes()
    modified = (CORPUS / "poi-checkboxes.docx").read_bytes()
    redline = _native.compare_documents(original, modified)
    assert mark_kinds(redline)[-1] == "kept"
    assert texts(_native.accept_revisions(redline)) == texts(modified)
    assert texts(_native.reject_revisions(redline)) == texts(original)
