"""Equal text in two formattings, one of them removed or added: of the ways
the comparison could pair the equal text, it takes the one that keeps the
formatting, so the redline shows the removed (or added) text as deleted (or
inserted) and marks no format change that did not happen."""
import json

import pytest

import builders
from quorvel_redlines import _native

B, SUP, SUB = "<w:b/>", '<w:vertAlign w:val="superscript"/>', '<w:vertAlign w:val="subscript"/>'
HEADING = '<w:pStyle w:val="Heading1"/>'


def paragraph(runs, ppr=""):
    return f"<w:p><w:pPr>{ppr}</w:pPr>" + "".join(
        f'<w:r><w:rPr>{rpr}</w:rPr><w:t xml:space="preserve">{t}</w:t></w:r>' for t, rpr in runs) + "</w:p>"


def document(paragraphs):
    """Paragraphs as lists of (text, run properties), or (runs, paragraph properties)."""
    body = "".join(paragraph(*p) if isinstance(p, tuple) else paragraph(p) for p in paragraphs)
    return builders.with_body(builders.build(["x"]), body)


def agent_body(docx):
    return _native.read_view(docx, page_markers=False)[0].split("\n---\n", 1)[1]


SAME = [("Same text here.", "")]
# name: (original paragraphs, modified paragraphs, the kind of change, its text)
CASES = {
    "bold word before the plain one": ([[("Keep ", ""), ("word", B), (" or word here.", "")]],
                                       [[("Keep word here.", "")]], "deletion", "word or "),
    "plain word after the bold one": ([[("Keep ", ""), ("word", B), (" or word here.", "")]],
                                      [[("Keep ", ""), ("word", B), (" here.", "")]], "deletion", "or word "),
    "superscript before subscript": ([[("Area m", ""), ("2", SUP), (" or m", ""), ("2", SUB), (" here.", "")]],
                                     [[("Area m", ""), ("2", SUB), (" here.", "")]], "deletion", "m2 or "),
    "a paragraph of repeated words": ([[("go", B), (" go go", "")]], [[("go go", "")]], "deletion", "go "),
    "the first of many repeated words": ([[("go", B), (" go" * 300, "")]], [[("go" + " go" * 299, "")]],
                                         "deletion", "go "),
    "two words and nothing to anchor": ([[("word", B), (" word", "")]], [[("word", "")]], "deletion", "word "),
    "an added bold word before a plain one": ([[("Keep word here.", "")]],
                                              [[("Keep ", ""), ("word", B), (" or word here.", "")]],
                                              "insertion", "word or "),
    "a bold paragraph before a plain one": ([[("Same text here.", B)], SAME, [("Other.", "")]],
                                            [SAME, [("Other.", "")]], "deletion", "Same text here."),
    "a bold paragraph before the plain ones that end the story": ([[("Same text here.", B)]] + [SAME] * 6, [SAME] * 6,
                                                                  "deletion", "Same text here."),
    "a heading before a body paragraph": ([(SAME, HEADING), SAME, [("Other.", "")]],
                                          [SAME, [("Other.", "")]], "deletion", "Same text here."),
}


@pytest.mark.parametrize("name", CASES)
def test_the_changed_text_is_the_text_that_went(name):
    original, modified, kind, text = CASES[name]
    old, new = document(original), document(modified)
    redline = _native.redline_documents(old, new, author="R", date="2026-01-01T00:00:00Z")
    changes = json.loads(_native.list_changes_json(redline))
    assert {c["kind"] for c in changes} == {kind}, changes
    assert "".join(c["text"] for c in changes) == text
    assert agent_body(_native.accept_revisions(redline)) == agent_body(new)
    assert agent_body(_native.reject_revisions(redline)) == agent_body(old)


# Formatting that did change is still a format change, whatever repeats.
REFORMATTED = {
    "a repeated word made bold": ([[("x a b a b y", "")]], [[("x a b ", ""), ("a", B), (" b y", "")]], "a"),
    "every word made bold": ([[("a b a b", "")]], [[("a b a b", B)]], "a b a b"),
}


@pytest.mark.parametrize("name", REFORMATTED)
def test_a_real_format_change_stays_one(name):
    original, modified, text = REFORMATTED[name]
    redline = _native.redline_documents(document(original), document(modified), author="R",
                                        date="2026-01-01T00:00:00Z")
    changes = json.loads(_native.list_changes_json(redline))
    assert [(c["kind"], c["text"]) for c in changes] == [("formatting", text)]


def test_a_footnote_keeps_the_formatting_of_what_stays():
    # The note's text is written into its run as it stands: the markup splits
    # the note into a plain run, a bold one and a plain one.
    bold = ('Keep</w:t></w:r><w:r><w:rPr><w:b/></w:rPr><w:t xml:space="preserve"> word</w:t></w:r>'
            '<w:r><w:t xml:space="preserve"> or word here.')
    old = builders.with_notes(builders.build(["x"]), [("Body text.", [1])], [(1, bold)])
    new = builders.with_notes(builders.build(["x"]), [("Body text.", [1])], [(1, "Keep word here.")])
    redline = _native.redline_documents(old, new, author="R", date="2026-01-01T00:00:00Z")
    changes = json.loads(_native.list_changes_json(redline))
    assert {c["kind"] for c in changes} == {"deletion"}, changes
    assert "".join(c["text"] for c in changes) == " word or"
