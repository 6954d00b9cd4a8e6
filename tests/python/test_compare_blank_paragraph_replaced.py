"""A paragraph of white space only, with properties of its own, replaced by a
paragraph of words between two that stay. The two paragraphs pair as one,
and the words of the one share nothing with the other: built as one
paragraph with the old mark deleted and the new one lost, accepting joined
the new words with the paragraph after them. Each row checks both readings
against their documents, both ways round."""
import io
import json

import docx
import pytest
from docx.shared import Pt

from quorvel_redlines import _native

from builders import body_paragraphs

AUTHOR = "quorvel"
BEFORE = "Alpha stays here."
AFTER = "Zulu stays too."
WORDS = "Fresh text instead now"


def _document(middle, look, before=True, after=True):
    """BEFORE, the middle paragraph in the given look and AFTER, the first or
    the last left out where asked."""
    d = docx.Document()
    if before:
        d.add_paragraph(BEFORE)
    p = d.add_paragraph()
    p.add_run(middle)
    if look == "no space after":
        p.paragraph_format.space_after = Pt(0)
    elif look == "space before":
        p.paragraph_format.space_before = Pt(6)
    elif look == "centred":
        p.alignment = 1
    elif look == "quote":
        p.style = "Quote"
    if after:
        d.add_paragraph(AFTER)
    out = io.BytesIO()
    d.save(out)
    return out.getvalue()


def _listed(a, b):
    return json.loads(_native.list_changes_json(_native.compare_documents(a, b, AUTHOR)))


# name: (the blank's text, its look, BEFORE kept, AFTER kept)
ROWS = {
    "a space, no space after": (" ", "no space after", True, True),
    "two spaces, no space after": ("  ", "no space after", True, True),
    "a space, space before": (" ", "space before", True, True),
    "a space, centred": (" ", "centred", True, True),
    "a space, in a style": (" ", "quote", True, True),
    "a space opening the body": (" ", "centred", False, True),
    # Where nothing follows, or the blank has no look of its own, it read
    # right before.
    "a space closing the body": (" ", "centred", True, False),
    "a space with no look": (" ", None, True, True),
    "an empty paragraph, centred": ("", "centred", True, True),
}


@pytest.mark.parametrize("name", list(ROWS))
@pytest.mark.parametrize("backwards", [False, True], ids=["forwards", "backwards"])
def test_a_blank_replaced_by_words_keeps_its_paragraphs_in_both_readings(name, backwards):
    blank, look, before, after = ROWS[name]
    original, modified = _document(blank, look, before, after), _document(WORDS, None, before, after)
    if backwards:
        original, modified = modified, original
    redline = _native.compare_documents(original, modified, AUTHOR)
    accepted, rejected = _native.accept_revisions(redline), _native.reject_revisions(redline)
    assert body_paragraphs(accepted) == body_paragraphs(modified)
    assert body_paragraphs(rejected) == body_paragraphs(original)
    assert _listed(modified, accepted) == []
    assert _listed(original, rejected) == []
