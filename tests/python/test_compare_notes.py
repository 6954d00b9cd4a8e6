"""Footnotes through a comparison: a note referenced twice, many notes, custom
marks. Every reference of the redline must name a note that reads, after
accepting all, as the modified document's and, after rejecting all, as the
original's."""
import io
import json

import docx
import pytest

from quorvel_redlines import _native

from builders import build, referenced_notes, with_notes


def texts(data):
    return [p.text for p in docx.Document(io.BytesIO(data)).paragraphs]


def check_readings(original, modified):
    redline = _native.compare_documents(original, modified)
    accepted, rejected = _native.accept_revisions(redline), _native.reject_revisions(redline)
    assert referenced_notes(accepted) == referenced_notes(modified)
    assert referenced_notes(rejected) == referenced_notes(original)
    assert texts(accepted) == texts(modified)
    assert texts(rejected) == texts(original)
    return json.loads(_native.get_revisions_json(redline))


BASE = build(["x"])


@pytest.mark.parametrize("edited", [False, True])
def test_footnote_referenced_twice(edited):
    paragraphs = [("First mention", ["1"]), ("Second mention", ["1"]), ("Other", ["2"])]
    original = with_notes(BASE, paragraphs, [("1", "Shared note text."), ("2", "Second note.")])
    shared = "Shared note text edited." if edited else "Shared note text."
    modified = with_notes(BASE, paragraphs, [("1", shared), ("2", "Second note.")])
    revisions = check_readings(original, modified)
    # The shared note is shown at both references, each with its own copy.
    assert [r["text"] for r in revisions] == ([" edited", " edited"] if edited else [])


def test_footnote_referenced_twice_on_one_side_only():
    original = with_notes(BASE, [("Mention", ["4"]), ("Again", ["4"])], [("4", "Only note.")])
    modified = with_notes(BASE, [("Mention", ["4"]), ("Again", [])], [("4", "Only note.")])
    check_readings(original, modified)


def test_twelve_hundred_footnotes():
    # More references than the spacing of the two id ranges: the modified
    # document's notes must never be taken for the original's.
    n = 1200
    paragraphs = [(f"Para {i}", [str(i)]) for i in range(1, n + 1)]
    original = with_notes(BASE, paragraphs, [(str(i), f"Note number {i}.") for i in range(1, n + 1)])
    modified = with_notes(
        BASE, paragraphs, [(str(i), f"Note number {i}{' amended' if i % 100 == 0 else ''}.") for i in range(1, n + 1)])
    revisions = check_readings(original, modified)
    assert [r["text"] for r in revisions] == [" amended"] * 12


def test_note_ids_that_collide_with_the_renumbered_range():
    # An original whose own ids lie where the renumbering puts them.
    ids = ["1002", "1001", "7"]
    paragraphs = [(f"Para {i}", [i]) for i in ids]
    original = with_notes(BASE, paragraphs, [(i, f"Note {i}.") for i in ids])
    modified = with_notes(BASE, paragraphs, [(i, f"Note {i} changed.") for i in ids])
    revisions = check_readings(original, modified)
    assert len(revisions) == 3


def test_custom_mark_notes():
    original = with_notes(BASE, [("Starred", [("1", "*")]), ("Plain", ["2"])], [("1", "Star note."), ("2", "Plain note.")])
    modified = with_notes(BASE, [("Plain", ["2"])], [("2", "Plain note changed.")])
    check_readings(original, modified)


@pytest.mark.parametrize("deleted", [True, False])
def test_footnote_referenced_twice_deleted_or_inserted_whole(deleted):
    twice = with_notes(BASE, [("Keep", []), ("Mention", ["4"]), ("Again", ["4"])], [("4", "Only note.")])
    none = with_notes(BASE, [("Keep", [])], [])
    original, modified = (twice, none) if deleted else (none, twice)
    check_readings(original, modified)
