"""A paragraph the views read with the drop cap that begins it: an edit of
the word the drop cap's letters begin."""
import json

import pytest

from test_markdown_views_back import VIEWS, WHO, document, own_changes, p, redline
from quorvel_redlines import _native

DROP_CAP = ('<w:p><w:pPr><w:framePr w:dropCap="{how}" w:lines="3" w:wrap="around" w:vAnchor="text" '
            'w:hAnchor="text"/></w:pPr><w:r><w:t>{cap}</w:t></w:r></w:p>')


def body(how="drop", cap="D", rest="rop cap opens the story."):
    return DROP_CAP.format(how=how, cap=cap) + p(rest) + p("Plain after.")


def texts(docx):
    import io
    import docx as python_docx
    return [q.text for q in python_docx.Document(io.BytesIO(docx)).paragraphs]


# (drop cap kind, its letters, the rest, the view's word, the new word, the changes).
KEPT = {
    "the letter kept": ("drop", "D", "rop cap opens the story.", "Drop", "Dribble",
                        {("deletion", "rop"), ("insertion", "ribble")}),
    "two letters kept, in the margin": ("margin", "Dr", "op cap opens the story.", "Drop", "Drip",
                                        {("deletion", "op"), ("insertion", "ip")}),
}


@pytest.mark.parametrize("view", VIEWS)
@pytest.mark.parametrize("name", KEPT)
def test_an_edit_that_keeps_the_drop_cap_letters_is_carried_into_the_rest(name, view):
    how, cap, rest, old, new, expected = KEPT[name]
    docx = document(body(how, cap, rest), None)
    text = VIEWS[view](docx)
    red = redline(docx, text.replace(old, new, 1))
    assert {(c["kind"], c["text"]) for c in own_changes(red)} == expected
    accepted = texts(_native.accept_revisions(red))
    assert accepted[:2] == [cap, (cap + rest).replace(old, new, 1)[len(cap):]]
    assert texts(_native.reject_revisions(red))[:2] == [cap, rest]


CHANGED = {
    "the word replaced": ("Drop", "Zyxwv"),
    "the letter alone changed": ("Drop", "Crop"),
    "the word and a later one": ("Drop cap opens the story", "Zyxwv cap opens the tale"),
}


@pytest.mark.parametrize("view", VIEWS)
@pytest.mark.parametrize("name", CHANGED)
def test_an_edit_of_the_drop_cap_letters_is_told_and_changes_nothing(name, view):
    old, new = CHANGED[name]
    docx = document(body(), None)
    text = VIEWS[view](docx)
    with pytest.warns(UserWarning, match="not applied: its first letters \"D\" stand in a drop cap"):
        red = _native.redline_documents(docx, text.replace(old, new, 1), **WHO)
    assert own_changes(red) == []
    assert texts(_native.accept_revisions(red))[:3] == ["D", "rop cap opens the story.", "Plain after."]


def test_an_edit_elsewhere_beside_a_refused_drop_cap_edit_is_applied():
    docx = document(body(), None)
    text = VIEWS["plain"](docx)
    with pytest.warns(UserWarning, match="not applied"):
        red = _native.redline_documents(docx, text.replace("Drop", "Zyxwv").replace("Plain", "Bare"), **WHO)
    assert {(c["kind"], c["text"]) for c in own_changes(red)} == {("deletion", "Plain"), ("insertion", "Bare")}


# A right single quote that closes a quoted word is punctuation, not part of
# the word; elsewhere it is the word's apostrophe.
Q = "\u2019"


def _compared(before, after):
    from builders import body_paragraphs, package
    original = package(f'<w:p><w:r><w:t xml:space="preserve">{before}</w:t></w:r></w:p>')
    modified = package(f'<w:p><w:r><w:t xml:space="preserve">{after}</w:t></w:r></w:p>')
    red = _native.compare_documents(original, modified)
    assert body_paragraphs(_native.accept_revisions(red)) == body_paragraphs(modified)
    assert body_paragraphs(_native.reject_revisions(red)) == body_paragraphs(original)
    return sorted((c["kind"], c["text"]) for c in json.loads(_native.list_changes_json(red)))


@pytest.mark.parametrize("before, after, expected", [
    (f"A paragraph in \u2018Having Typeface{Q} style.", f"A paragraph in \u2018Having Zyxwv{Q} style.",
     [("deletion", "Typeface"), ("insertion", "Zyxwv")]),
    (f"He said \u2018stop{Q}. Then left.", f"He said \u2018halt{Q}. Then left.",
     [("deletion", "stop"), ("insertion", "halt")]),
    (f"Quoted \u2018Typeface{Q}", f"Quoted \u2018Zyxwv{Q}", [("deletion", "Typeface"), ("insertion", "Zyxwv")]),
    (f"\u2018One{Q} and \u2018two{Q} here.", f"\u2018One{Q} and \u2018three{Q} here.",
     [("deletion", "two"), ("insertion", "three")]),
    # An apostrophe stays part of its word inside it; at its end where no
    # quote was opened (the plural possessive) it compares as part of its
    # word, but a quote both replaced words end in stays out of the change.
    (f"The parties{Q} rights stay.", f"The owners{Q} rights stay.",
     [("deletion", "parties"), ("insertion", "owners")]),
    (f"We don{Q}t agree.", f"We won{Q}t agree.", [("deletion", f"don{Q}t"), ("insertion", f"won{Q}t")]),
    (f"The buyer{Q}s deposit.", f"The seller{Q}s deposit.",
     [("deletion", f"buyer{Q}s"), ("insertion", f"seller{Q}s")]),
])
def test_a_closing_quote_after_an_edited_word_is_not_part_of_the_change(before, after, expected):
    assert _compared(before, after) == expected
