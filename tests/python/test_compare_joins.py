"""Paragraphs joined and split: a paragraph mark that goes away or comes in.

Each row is a python-docx document, the same document with two paragraphs
joined (or, the other way round, one split), the changes the redline
lists, and both readings: accepting gives the edited document and
rejecting the original, down to the paragraph properties (each reading
compared again with the document it should equal lists no change)."""
import copy
import io
import json

import docx
import docx.enum.text
import docx.shared
import pytest
from lxml import etree

from quorvel_redlines import _native

W = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"
JUSTIFY = docx.enum.text.WD_ALIGN_PARAGRAPH.JUSTIFY
CENTER = docx.enum.text.WD_ALIGN_PARAGRAPH.CENTER
RIGHT = docx.enum.text.WD_ALIGN_PARAGRAPH.RIGHT


def document(paragraphs):
    """A document of (text, alignment, points of spacing before) paragraphs;
    a text of "{field}" is a simple merge field of that name."""
    d = docx.Document()
    for text, alignment, before in paragraphs:
        p = d.add_paragraph()
        if text.startswith("{") and text.endswith("}"):
            name = text[1:-1]
            field = etree.SubElement(p._p, W + "fldSimple")
            field.set(W + "instr", f" MERGEFIELD {name} ")
            etree.SubElement(etree.SubElement(field, W + "r"), W + "t").text = f"\u00ab{name}\u00bb"
        else:
            p.add_run(text)
        if alignment is not None:
            p.alignment = alignment
        if before:
            p.paragraph_format.space_before = docx.shared.Pt(before)
    out = io.BytesIO()
    d.save(out)
    return out.getvalue()


def joined(data, first):
    """The document with paragraph first and the one after it joined: the
    second's content goes to the end of the first, whose mark stays."""
    d = docx.Document(io.BytesIO(data))
    a, b = d.paragraphs[first]._p, d.paragraphs[first + 1]._p
    for child in list(b):
        if child.tag != W + "pPr":
            a.append(copy.deepcopy(child))
    b.getparent().remove(b)
    out = io.BytesIO()
    d.save(out)
    return out.getvalue()


def paragraphs(data):
    body = docx.Document(io.BytesIO(data)).element.body
    return ["".join(t.text or "" for t in p.iter(W + "t")) for p in body.iter(W + "p")]


def changes(original, modified):
    return json.loads(_native.list_changes_json(_native.compare_documents(original, modified)))


FIRST = "You may find it useful to note the following: "
SECOND = "Among 48 subjects receiving placebo, 29 developed new tumors while in the study."
THIRD = "Among 38 subjects receiving thiopeta, 18 developed new tumors while in the study."
# Both paragraphs start with the same word.
OPENING = "The first paragraph ends here. "
REPEATED = "The second one starts here and goes on."

# name: the paragraphs, which one is joined to the next, the changes the
# join lists and those the split (the other way round) lists.
JOINS = {
    # Rejecting a split takes the joined paragraph's properties from the
    # paragraph after the inserted mark: its alignment is kept, not
    # recorded as a change of a paragraph whose text the original only
    # holds joined.
    "justified paragraphs": ([(FIRST, JUSTIFY, 0), (SECOND, JUSTIFY, 0), (THIRD, JUSTIFY, 0)], 0, 1, 1),
    "centred paragraphs": ([(FIRST, CENTER, 0), (SECOND, CENTER, 0), (THIRD, CENTER, 0)], 0, 1, 1),
    "paragraphs of no alignment": ([(FIRST, None, 0), (SECOND, None, 0), (THIRD, None, 0)], 0, 1, 1),
    # The second paragraph's first word is the first one's too: only the
    # mark goes, the word is no deletion and insertion around it.
    "paragraphs opening alike": ([(OPENING, None, 0), (REPEATED, None, 0)], 0, 1, 1),
    "paragraphs opening alike, justified": ([(OPENING, JUSTIFY, 0), (REPEATED, JUSTIFY, 0)], 0, 1, 1),
    # The joined paragraph takes the first one's properties: the second's
    # alignment is recorded with the spacing both show.
    "a paragraph joined to one of its spacing and another alignment": (
        [("Academic Editor: David O. Carpenter ", None, 9),
         ("Copyright 2012 Michael D. Freeman and Sean S. Kohles. This is an open access article.", JUSTIFY, 9),
         ("Abstract", None, 0)], 0, 2, 2),
    # A simple field's result stays whole in the joined paragraph.
    "a paragraph of a simple field joined": (
        [("Dear Sir or Madam, the letter goes to ", None, 0), ("{Telefon}", None, 0), ("Yours sincerely", None, 0)],
        0, 1, 1),
    # Two fields side by side read as the same two fields as in paragraphs
    # of their own: the result of neither is split into pieces.
    "paragraphs of simple fields joined": ([("{Fornavn}", None, 0), ("{Telefon}", None, 0), ("Yours", None, 0)], 0, 1, 1),
}


@pytest.mark.parametrize("name", list(JOINS))
@pytest.mark.parametrize("split", [False, True], ids=["join", "split"])
def test_a_join_or_split_lists_the_mark_and_reads_both_documents(name, split):
    shape, first, join_count, split_count = JOINS[name]
    original = document(shape)
    modified = joined(original, first)
    if split:
        original, modified = modified, original
    redline = _native.compare_documents(original, modified)
    assert len(json.loads(_native.list_changes_json(redline))) == (split_count if split else join_count)
    for side, resolved in ((modified, _native.accept_revisions(redline)), (original, _native.reject_revisions(redline))):
        assert paragraphs(resolved) == paragraphs(side)
        assert changes(side, resolved) == []


# original paragraph, modified paragraph: a paragraph whose alignment alone
# went keeps its other properties on rejecting; one whose alignment really
# changed stays marked as such.
ALIGNMENTS = {
    "alignment taken off a spaced paragraph": ((CENTER, 9), (None, 9)),
    "alignment taken off a paragraph": ((CENTER, 0), (None, 0)),
    "alignment put on a spaced paragraph": ((None, 9), (CENTER, 9)),
    "alignment changed on a spaced paragraph": ((CENTER, 9), (RIGHT, 9)),
}


@pytest.mark.parametrize("name", list(ALIGNMENTS))
def test_an_alignment_change_is_listed_and_rejects_to_the_original_properties(name):
    (a_align, a_before), (b_align, b_before) = ALIGNMENTS[name]
    text = "The committee meets on the first Monday of every month."
    original = document([(text, a_align, a_before), ("Kept.", None, 0)])
    modified = document([(text, b_align, b_before), ("Kept.", None, 0)])
    redline = _native.compare_documents(original, modified)
    assert [c["kind"] for c in json.loads(_native.list_changes_json(redline))] == ["formatting"]
    for side, resolved in ((modified, _native.accept_revisions(redline)), (original, _native.reject_revisions(redline))):
        assert paragraphs(resolved) == paragraphs(side)
        assert changes(side, resolved) == []


def test_a_join_with_the_second_paragraphs_first_word_changed_keeps_the_word_marked():
    original = document([(OPENING, None, 0), (REPEATED, None, 0)])
    modified = document([(OPENING + REPEATED.replace("The second", "A second"), None, 0)])
    redline = _native.compare_documents(original, modified)
    revisions = json.loads(_native.get_revisions_json(redline))
    assert {("Inserted", "A"), ("Deleted", "The")} <= {(r["type"], r["text"].strip()) for r in revisions}
    assert paragraphs(_native.accept_revisions(redline)) == paragraphs(modified)
    assert paragraphs(_native.reject_revisions(redline)) == paragraphs(original)


def test_a_join_with_a_fields_name_changed_keeps_the_field_marked():
    original = document([("{Fornavn}", None, 0), ("{Telefon}", None, 0), ("Yours", None, 0)])
    modified = joined(document([("{Fornavn}", None, 0), ("{Mobil}", None, 0), ("Yours", None, 0)]), 0)
    redline = _native.compare_documents(original, modified)
    texts = {(r["type"], r["text"].strip()) for r in json.loads(_native.get_revisions_json(redline))}
    assert any(kind == "Inserted" and "Mobil" in text for kind, text in texts)
    assert any(kind == "Deleted" and "Telefon" in text for kind, text in texts)
    assert paragraphs(_native.accept_revisions(redline)) == paragraphs(modified)
    assert paragraphs(_native.reject_revisions(redline)) == paragraphs(original)
