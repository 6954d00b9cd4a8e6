"""markdown_to_docx: argument refusals, warnings, determinism, and the
written package read back by pandoc and LibreOffice (black boxes) with the
CriticMarkup accepted and rejected."""
import io
import json
import os
import pathlib
import re
import shutil
import subprocess
import tempfile
import unicodedata
import warnings
import zipfile

import docx
import pytest

import quorvel_redlines._native as native

ROOT = pathlib.Path(__file__).resolve().parents[2]
SYSTEM_PYTHON = "/usr/bin/python3"

DRAFT = """---
title: Draft
---
# Terms {++and Conditions++}

The Supplier shall deliver {--the goods--}{++all goods++} within {~~ten~>five~~} days.

{++A wholly new paragraph of terms.++}

{--A paragraph that goes.--}

- first item
- {++second item++}

| Item | Price |
|:-----|------:|
| Pen | {--1--}{++2++} |

See the note[^1] and {==this phrase==}{>>Check it.<<}.

[^1]: The note text.

Closing words.
"""


def letters(text):
    return "".join(c.lower() for c in text if unicodedata.category(c)[0] in "LN")


def resolve(markdown, accept):
    """The CriticMarkup of the draft resolved to one side."""
    out = re.sub(r"\{>>.*?<<\}", "", markdown, flags=re.S)
    out = re.sub(r"\{==(.*?)==\}", r"\1", out, flags=re.S)
    out = re.sub(r"\{~~(.*?)~>(.*?)~~\}", (lambda m: m.group(2)) if accept else (lambda m: m.group(1)), out, flags=re.S)
    out = re.sub(r"\{\+\+(.*?)\+\+\}", r"\1" if accept else "", out, flags=re.S)
    out = re.sub(r"\{--(.*?)--\}", "" if accept else r"\1", out, flags=re.S)
    return out.split("---\n", 2)[2]


def pandoc_letters(data, mode):
    with tempfile.TemporaryDirectory() as tmp:
        path = pathlib.Path(tmp) / "doc.docx"
        path.write_bytes(data)
        out = subprocess.run(["pandoc", "-f", "docx", "-t", "plain", f"--track-changes={mode}", str(path)],
                             capture_output=True, text=True, check=True, timeout=120)
    return letters(out.stdout)


def test_page_and_track_changes_are_checked():
    with pytest.raises(native.QuorvelError, match=r'^INVALID_ARGUMENT: page must be letter or a4, not "A4"$'):
        native.markdown_to_docx("x", page="A4")
    with pytest.raises(native.QuorvelError, match=r'^INVALID_ARGUMENT: track_changes must be all, accept or reject, not "none\\n"$'):
        native.markdown_to_docx("x", track_changes="none\n")


def test_same_text_same_bytes_and_accept_is_accept_revisions():
    assert native.markdown_to_docx(DRAFT) == native.markdown_to_docx(DRAFT)
    assert native.markdown_to_docx(DRAFT, track_changes="accept") == native.accept_revisions(native.markdown_to_docx(DRAFT))
    assert native.markdown_to_docx(DRAFT, track_changes="reject") == native.reject_revisions(native.markdown_to_docx(DRAFT))


def test_author_date_and_comment():
    data = native.markdown_to_docx(DRAFT, author="Copy Desk", date="2024-05-01T09:30:00Z")
    z = zipfile.ZipFile(io.BytesIO(data))
    body = z.read("word/document.xml").decode()
    assert 'w:author="Copy Desk" w:date="2024-05-01T09:30:00Z"' in body
    comments = z.read("word/comments.xml").decode()
    assert 'w:initials="CD"' in comments and "Check it." in comments
    changes = json.loads(native.list_changes_json(data))
    assert changes and all(c.get("author") == "Copy Desk" for c in changes if "author" in c)


def test_reference_with_a4_warns_and_still_returns_bytes():
    ref = io.BytesIO()
    docx.Document().save(ref)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        data = native.markdown_to_docx("# Hello", reference=ref.getvalue(), page="a4")
    assert [str(w.message) for w in caught] == ["page size a4 ignored: the reference document's page setup is used"]
    assert all(w.category is UserWarning for w in caught)
    assert "Hello" in docx.Document(io.BytesIO(data)).paragraphs[0].text
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning):
            native.markdown_to_docx("# Hello", reference=ref.getvalue(), page="a4")
    with pytest.raises(native.QuorvelError, match=r"^INVALID_PACKAGE: reference document: not a readable \.docx: "):
        native.markdown_to_docx("x", reference=b"PK\x03\x04 broken")


def test_critic_off_keeps_the_marks_as_text():
    data = native.markdown_to_docx("a {++b++}", critic=False, track_changes="reject")
    assert docx.Document(io.BytesIO(data)).paragraphs[0].text == "a {++b++}"


def with_note_at_end(resolved):
    """pandoc writes the note text after the body."""
    return resolved.replace("[^1]: The note text.\n", "").replace("[^1]", "[1]") + "[1] The note text."


@pytest.mark.skipif(shutil.which("pandoc") is None, reason="pandoc is not installed")
def test_pandoc_reads_the_changes_accepted_and_rejected():
    data = native.markdown_to_docx(DRAFT)
    assert pandoc_letters(data, "accept") == letters(with_note_at_end(resolve(DRAFT, True)))
    assert pandoc_letters(data, "reject") == letters(with_note_at_end(resolve(DRAFT, False)))


def _office_ready():
    if shutil.which("soffice") is None or not os.path.exists(SYSTEM_PYTHON):
        return False
    return subprocess.run([SYSTEM_PYTHON, "-c", "import uno"], capture_output=True).returncode == 0


@pytest.mark.slow
@pytest.mark.skipif(not _office_ready(), reason="LibreOffice with python3-uno is not installed")
def test_libreoffice_accepts_and_rejects_as_our_engine():
    # The UNO reader cannot load documents with comments, and it reads note
    # numbers as text, so this draft has neither.
    draft = re.sub(r"\{>>.*?<<\}|\[\^1\](: The note text\.)?", "", DRAFT)
    data = native.markdown_to_docx(draft)
    with tempfile.TemporaryDirectory() as tmp:
        path = pathlib.Path(tmp) / "doc.docx"
        path.write_bytes(data)
        out = subprocess.run([SYSTEM_PYTHON, str(ROOT / "scripts" / "lo_readings.py"), str(path)],
                             capture_output=True, text=True, timeout=180, check=True)
    readings = json.loads(out.stdout)

    def ours(resolved):
        d = docx.Document(io.BytesIO(resolved))
        texts = [p.text for p in d.paragraphs]
        for t in d.tables:
            for row in t.rows:
                texts += [p.text for c in row.cells for p in c.paragraphs]
        return sorted(letters(t) for t in texts if letters(t))

    lo = lambda texts: sorted(letters(t) for t in texts if letters(t))
    assert lo(readings["accepted"]) == ours(native.accept_revisions(data))
    assert lo(readings["rejected"]) == ours(native.reject_revisions(data))


@pytest.mark.slow
@pytest.mark.skipif(shutil.which("soffice") is None, reason="LibreOffice is not installed")
def test_libreoffice_opens_the_draft_with_comments_and_notes():
    with tempfile.TemporaryDirectory() as tmp:
        path = pathlib.Path(tmp) / "draft.docx"
        path.write_bytes(native.markdown_to_docx(DRAFT))
        subprocess.run(["soffice", "--headless", f"-env:UserInstallation=file://{tmp}/profile", "--convert-to", "txt",
                        "--outdir", tmp, str(path)], capture_output=True, timeout=180, check=True)
        text = (pathlib.Path(tmp) / "draft.txt").read_text(encoding="utf-8-sig")
    assert "Closing words." in text and "this phrase" in text


def _generated(rng):
    """Paragraphs of a few words, with insertions and deletions wrapped
    around random spans of words and paragraph breaks."""
    words = ["alpha", "beta", "gamma", "delta", "eps"]
    tokens = []
    for _ in range(rng.randint(1, 5)):
        tokens += [rng.choice(words) for _ in range(rng.randint(1, 3))] + ["\n\n"]
    out, i = [], 0
    while i < len(tokens):
        j = rng.randint(i, min(len(tokens) - 1, i + 4))
        while j > i and tokens[j] == "\n\n":
            j -= 1
        if rng.random() < 0.3 and tokens[i] != "\n\n":
            mark = rng.choice(["++", "--"])
            out.append("{" + mark + " ".join(tokens[i:j + 1]) + mark[::-1] + "}")
            i = j + 1
        else:
            out.append(tokens[i])
            i += 1
    text = " ".join(out)
    return re.sub(r" ?\n\n ?", "\n\n", text)


def _paragraphs(data):
    return [p.text.strip() for p in docx.Document(io.BytesIO(data)).paragraphs]


def test_accept_and_reject_all_read_as_the_resolved_markdown():
    import random
    rng = random.Random(35)
    for _ in range(300):
        md = _generated(rng)
        data = native.markdown_to_docx(md)
        for accept, resolve_all in ((True, native.accept_revisions), (False, native.reject_revisions)):
            plain = re.sub(r"\{\+\+(.*?)\+\+\}", r"\1" if accept else "", md, flags=re.S)
            plain = re.sub(r"\{--(.*?)--\}", "" if accept else r"\1", plain, flags=re.S)
            want = _paragraphs(native.markdown_to_docx(plain, critic=False)) or [""]
            assert _paragraphs(resolve_all(data)) == want, (md, accept)


@pytest.mark.parametrize("name", ["contract", "table", "notes", "header-lists"])
def test_round_trip_of_the_markdown_view_keeps_both_readings(name):
    from test_markdown import block_letters
    path = ROOT / "tests" / "fixtures" / "changes" / f"{name}.tracked.docx"
    if not path.exists():
        pytest.skip(f"{path} missing")
    tracked = path.read_bytes()
    written = native.markdown_to_docx(native.markdown(tracked, "all"))
    for mode, resolve_all in (("accept", native.accept_revisions), ("reject", native.reject_revisions)):
        assert block_letters(native.markdown(resolve_all(written), "all")) == block_letters(native.markdown(tracked, mode))
