"""Text moved across paragraph boundaries: a paragraph split in two, two
paragraphs joined, a sentence moved into the next paragraph. The redline shows
only the paragraph marks and the words that really changed, and reads back
through our own accept and reject as the two inputs."""
import io
import json

import docx
import pytest

from quorvel_redlines import _native

from builders import build

INTRO = "The parties agree to the following terms and conditions."
RENT = "The tenant shall pay the rent on the first day of each month."
FEE = "Late payments incur a fee of five percent per month."
REPAIR = "The landlord shall keep the premises in good repair and condition."
CLOSE = "Signed by both parties on the date written above."

# name: (original paragraphs, modified paragraphs, [(type, text), ...] expected revisions)
CASES = {
    "split": (
        [INTRO, RENT + " " + FEE, REPAIR],
        [INTRO, RENT, FEE, REPAIR],
        [("Inserted", "\n"), ("Deleted", " ")],
    ),
    "join": (
        [INTRO, RENT, FEE, REPAIR],
        [INTRO, RENT + " " + FEE, REPAIR],
        [("Inserted", " "), ("Deleted", "\n")],
    ),
    "split of the last paragraph": (
        [INTRO, RENT + " " + FEE],
        [INTRO, RENT, FEE],
        [("Inserted", "\n"), ("Deleted", " ")],
    ),
    "split with a word changed": (
        [INTRO, RENT + " " + FEE, REPAIR],
        [INTRO, RENT, FEE.replace("five", "ten"), REPAIR],
        [("Inserted", "\n"), ("Deleted", " "), ("Deleted", "five"), ("Inserted", "ten")],
    ),
    "sentence moved into the next paragraph": (
        [INTRO, RENT + " " + FEE, REPAIR, CLOSE],
        [INTRO, RENT, FEE + " " + REPAIR, CLOSE],
        [("Inserted", "\n"), ("Deleted", " "), ("Inserted", " "), ("Deleted", "\n")],
    ),
}


def texts(data):
    return [p.text for p in docx.Document(io.BytesIO(data)).paragraphs]


@pytest.mark.parametrize("name", sorted(CASES))
def test_moved_text_shows_only_marks_and_changed_words(name):
    a, b, expected = CASES[name]
    original, modified = build(a), build(b)
    redline = _native.compare_documents(original, modified)
    revisions = json.loads(_native.get_revisions_json(redline))
    assert sorted((r["type"], r["text"]) for r in revisions) == sorted(expected)
    assert texts(_native.accept_revisions(redline)) == b
    assert texts(_native.reject_revisions(redline)) == a


def test_unrelated_rewrite_is_left_to_the_matching():
    # Nothing moved across a boundary: the paragraphs are replaced whole.
    a = [INTRO, "Alpha bravo charlie delta echo.", CLOSE]
    b = [INTRO, "Quebec romeo sierra tango uniform.", CLOSE]
    redline = _native.compare_documents(build(a), build(b))
    revisions = json.loads(_native.get_revisions_json(redline))
    assert {r["type"] for r in revisions} == {"Inserted", "Deleted"}
    assert texts(_native.accept_revisions(redline)) == b
    assert texts(_native.reject_revisions(redline)) == a


WORDS = "alpha bravo charlie delta echo foxtrot golf hotel india juliet the of and a".split()


def _edited_pair(seed):
    """Paragraphs of short sentences, then a few splits, joins, sentences moved
    into the next paragraph, word edits, deletions and insertions."""
    import random

    r = random.Random(seed)

    def sentence():
        return " ".join(r.choice(WORDS) for _ in range(r.randint(1, 6))) + r.choice([".", ",", "", "!"])

    a = [" ".join(sentence() for _ in range(r.randint(1, 3))) for _ in range(r.randint(1, 7))]
    b = list(a)
    for _ in range(r.randint(1, 3)):
        i = r.randrange(len(b))
        op = r.choice(["split", "join", "move", "edit", "delete", "insert"])
        if op == "split" and " " in b[i]:
            k = r.choice([j for j, c in enumerate(b[i]) if c == " "])
            b[i:i + 1] = [b[i][:k], b[i][k + 1:]]
        elif op == "join" and i + 1 < len(b):
            b[i:i + 2] = [b[i] + " " + b[i + 1]]
        elif op == "move" and i + 1 < len(b) and " " in b[i]:
            k = b[i].rfind(" ")
            b[i], b[i + 1] = b[i][:k], b[i][k + 1:] + " " + b[i + 1]
        elif op == "edit":
            words = b[i].split(" ")
            words[r.randrange(len(words))] = r.choice(WORDS)
            b[i] = " ".join(words)
        elif op == "delete" and len(b) > 1:
            del b[i]
        elif op == "insert":
            b.insert(i, sentence())
    return a, b


@pytest.mark.parametrize("seed", range(40))
def test_mixed_edits_read_back_as_both_inputs(seed):
    a, b = _edited_pair(seed)
    redline = _native.compare_documents(build(a), build(b))
    assert texts(_native.accept_revisions(redline)) == b
    assert texts(_native.reject_revisions(redline)) == a
