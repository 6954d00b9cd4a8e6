"""The text diffs end to end: the Git patch that git and patch accept, the
review views of Markdown and Word sides."""
import json
import re
import pathlib
import shutil
import subprocess

import pytest

from quorvel_redlines import _native

import builders

QE = _native.QuorvelError
SHARED = pathlib.Path(__file__).resolve().parents[1] / "fixtures" / "changes"

PAIRS = [
    ("", "one\n"),
    ("one\n", ""),
    ("a\nb\nc\n", "a\nB\nc\n"),
    ("a", "a\n"),
    ("a\n", "a"),
    ("x\r\ny\r\n", "x\ny\r\n"),
    ("".join(f"line {i}\n" for i in range(40)), "".join(f"line {i}\n" for i in range(40) if i % 7) + "tail"),
    ("caf\u00e9\n\u00fcber\n", "caf\u00e9!\n\u00fcber\n"),
]


def run(args, cwd):
    return subprocess.run(args, cwd=cwd, capture_output=True, text=True)


@pytest.mark.skipif(shutil.which("git") is None or shutil.which("patch") is None, reason="git and patch")
@pytest.mark.parametrize("old, new", PAIRS)
def test_git_and_patch_accept_the_patch(tmp_path, old, new):
    text = _native.diff_unified(old, new, old_name="f.txt", new_name="f.txt")
    assert text.startswith("diff --git a/f.txt b/f.txt\n")
    (tmp_path / "f.txt").write_bytes(old.encode())
    (tmp_path / "p.diff").write_bytes(text.encode())
    checked = run(["git", "apply", "--check", "p.diff"], tmp_path)
    assert checked.returncode == 0, checked.stderr
    dry = run(["patch", "--dry-run", "-p1", "-i", "p.diff"], tmp_path)
    assert dry.returncode == 0, dry.stdout + dry.stderr
    applied = run(["git", "apply", "p.diff"], tmp_path)
    assert applied.returncode == 0, applied.stderr
    assert (tmp_path / "f.txt").read_bytes() == new.encode()


def test_unified_of_equal_and_named_sides():
    assert _native.diff_unified("same", "same") == ""
    text = _native.diff_unified("a\n", "b\n", old_name="my file.md", context=0)
    assert text == ('diff --git "a/my file.md" b/new.docx\n--- "a/my file.md"\n+++ b/new.docx\n'
                    "@@ -1 +1 @@\n-a\n+b\n")


def test_unified_of_word_sides_compares_their_text_views():
    old = builders.build(["Hello world", "Second"])
    new = builders.build(["Hello there", "Second"])
    text = _native.diff_unified(old, new)
    assert "-  \u00b6  Hello world\n+  \u00b6  Hello there\n" in text
    assert "[body]" in text
    # A Word side against Markdown: the Markdown is compared as it is.
    mixed = _native.diff_unified(old, "# Title\n")
    assert "+# Title\n" in mixed


def test_word_side_that_is_not_a_package_fails_with_the_view_message():
    with pytest.raises(QE):
        _native.diff_unified(b"not a zip", "x")
    with pytest.raises(QE):
        _native.diff_view(b"not a zip", b"also not")


@pytest.mark.parametrize("fmt, expected", [
    ("github", "diff --git a/old.docx b/new.docx\n--- a/old.docx\n+++ b/new.docx\n@@ -1,2 +1,2 @@\n a\n-b\n+c\n"),
    ("text", "diff --git a/old.docx b/new.docx\n--- a/old.docx\n+++ b/new.docx\n@@ -1,2 +1,2 @@\n a\n-b\n+c\n"),
    ("word", "{~~b~>c~~}\n"),
    ("normal", "2c2\n< b\n---\n> c\n"),
    ("context", "*** old.docx\n--- new.docx\n***************\n*** 1,2 ****\n  a\n! b\n--- 1,2 ----\n  a\n! c\n"),
    ("side-by-side", "a   a\nb | c\n"),
])
def test_views_of_markdown_sides(fmt, expected):
    assert _native.diff_view("a\nb\n", "a\nc\n", format=fmt) == expected


def test_markdown_marks_are_literal_unless_accepted():
    github = _native.diff_view("a b c\n", "a {++b++} c\n")
    assert "+a {++b++} c\n" in github
    assert _native.diff_view("a b c\n", "a {++b++} c\n", accept_changes=True) == ""
    assert _native.diff_view("a b c\n", "a {++b++} c\n", format="word") == ""
    assert _native.diff_view("x\n", "{--gone--}\nx\n", format="word") == ""


def test_full_lines_removes_the_window():
    old, new = "w " * 60 + "x\n", "w " * 60 + "y\n"
    windowed = _native.diff_view(old, new)
    assert "\u2026" in windowed
    assert _native.diff_view(old, new, full_lines=True) == _native.diff_unified(old, new)


def test_word_sides_in_the_views():
    old = builders.build(["The cat sat."])
    new = builders.build(["The dog sat."])
    assert _native.diff_view(old, new, format="word") == "  \u00b6  The {~~cat~>dog~~} sat.\n"


def test_tracked_insertions_show_as_critic_marks_in_github():
    tracked = (SHARED / "contract.tracked.docx").read_bytes()
    plain = (SHARED / "contract.docx").read_bytes()
    github = _native.diff_view(plain, tracked, full_lines=True)
    word = _native.diff_view(plain, tracked, format="word")
    assert "{++" in github or "{--" in github
    assert "{++" not in _native.diff_view(tracked, tracked, format="word")
    assert isinstance(word, str)


# ---- paragraph patches and redlines ----------------------------------------

NAMES = ["contract", "table", "notes", "header-lists"]
WHO = {"author": "Reviewer", "date": "2024-05-01T10:00:00Z"}
NAMED = {"old_name": "a.docx", "new_name": "b.docx", **WHO}


def fixture(name):
    return (SHARED / name).read_bytes()


def block_letters(markdown):
    import re
    import unicodedata
    letters = lambda t: "".join(c.lower() for c in t if unicodedata.category(c)[0] in "LN")
    return [letters(b) for b in re.split(r"\n\s*\n", markdown) if letters(b)]


@pytest.mark.parametrize("name", NAMES)
def test_word_patch_of_fixture_pairs(name):
    old, new = fixture(f"{name}.docx"), fixture(f"{name}.modified.docx")
    text, hunks = _native.diff_json(old, new, **NAMED)
    import json
    listed = json.loads(hunks)
    assert listed, name
    assert text.startswith("--- a/a.docx\n+++ b/b.docx\tReviewer\t2024-05-01T10:00:00Z\n")
    for hunk in listed:
        assert list(hunk) == ["at", "removed", "text"]
        assert ":p:" in hunk["at"]
        assert f"@@ {'-' if hunk['removed'] else ''}[{hunk['at']}] @@\n" in text
    # The redline of the two accepts to the new side and rejects to the old.
    redline = _native.redline_documents(old, new, **WHO)
    assert block_letters(_native.markdown(redline, "accept")) == block_letters(_native.markdown(new, "all"))
    assert block_letters(_native.markdown(redline, "reject")) == block_letters(_native.markdown(old, "all"))
    # The redline's own patch names the document on both sides.
    own_text, own_hunks = _native.redline_diff_json(redline, name="./doc.docx", **WHO)
    assert own_text.startswith("--- a/doc.docx\n+++ b/doc.docx\t")
    assert json.loads(own_hunks) == listed


def test_word_patch_with_critic_is_the_redline_as_markdown():
    old, new = fixture("contract.docx"), fixture("contract.modified.docx")
    text, hunks = _native.diff_json(old, new, critic=True, **NAMED)
    assert hunks == "[]"
    assert "{~~" in text or "{++" in text or "{--" in text


def test_markdown_patches():
    assert _native.diff_json("same\n", "same\n", **NAMED) == ("", "[]")
    assert _native.diff_json("same\n", "same\n", critic=True, **NAMED) == ("same\n", "[]")
    text, hunks = _native.diff_json("a\n\nx\n\nb\n", "a\n\nb\n", old_name="./a.md", new_name="/b.md", **WHO)
    assert text == "--- a/a.md\n+++ b/b.md\tReviewer\t2024-05-01T10:00:00Z\n@@ -[line:3] @@\n[-x-]\n"
    assert hunks == '[{"at":"line:3","removed":true,"text":"[-x-]"}]'
    long = "word " * 10 + "end\n"
    wrapped, _ = _native.diff_json(long, long.replace("end", "fin"), columns=20, **NAMED)
    assert all(len(line) <= 20 for line in wrapped.splitlines()[3:])
    flat, _ = _native.diff_json(long, long.replace("end", "fin"), columns=0, **NAMED)
    assert len(flat.splitlines()[3]) > 20


def test_own_only_keeps_the_changes_of_the_author_on_the_date():
    old, new = fixture("contract.docx"), fixture("contract.modified.docx")
    redline = _native.redline_documents(old, new, **WHO)
    full = _native.redline_diff_json(redline, name="d.docx", **WHO)
    assert _native.redline_diff_json(redline, name="d.docx", own_only=True, **WHO) == full
    other = {"author": "Reviewer", "date": "2030-01-01T00:00:00Z"}
    assert _native.redline_diff_json(redline, name="d.docx", own_only=True, **other) == ("", "[]")
    assert _native.redline_diff_json(old, name="d.docx", **WHO) == ("", "[]")


def test_a_markdown_side_against_a_word_side_is_redlined_with_its_edits():
    old = fixture("contract.docx")
    new_md = _native.markdown(fixture("contract.modified.docx"), "accept")
    redline = _native.redline_documents(old, new_md, **WHO)

    def words(md):
        return re.sub(r"[*_]", "", md)

    assert words(_native.markdown(redline, "accept")) == words(new_md)
    assert _native.markdown(redline, "reject") == _native.markdown(old, "accept")
    changes = json.loads(_native.list_changes_json(redline))
    assert changes and {c["author"] for c in changes} == {WHO["author"]}
    unified, _ = _native.diff_json(old, new_md, **NAMED)
    assert "{+twenty-four+}" in unified


def test_two_markdown_sides_are_written_and_compared():
    old_md = "# Terms\n\nThe fee is ten pounds.\n\nKept line.\n"
    new_md = "# Terms\n\nThe fee is twelve pounds.\n\nKept line.\n\nAn added clause.\n"
    redline = _native.redline_documents(old_md, new_md, **WHO)
    accepted = _native.markdown(redline, "accept")
    rejected = _native.markdown(redline, "reject")
    assert "twelve" in accepted and "An added clause." in accepted and "ten" not in accepted
    assert "ten" in rejected and "An added clause." not in rejected and "twelve" not in rejected
    authors = {c["author"] for c in json.loads(_native.list_changes_json(redline))}
    assert authors == {WHO["author"]}


@pytest.mark.parametrize("name", NAMES)
def test_markdown_that_says_what_the_document_says_gives_no_changes(name):
    old = fixture(f"{name}.docx")
    redline = _native.redline_documents(old, _native.markdown(old, "accept"), **WHO)
    assert _native.list_changes_json(redline) == "[]"
    assert block_letters(_native.markdown(redline, "all")) == block_letters(_native.markdown(old, "all"))


def test_two_word_sides_give_the_comparison_redline():
    old, new = fixture("table.docx"), fixture("table.modified.docx")
    assert _native.redline_documents(old, new, **WHO) == _native.compare_documents(old, new, **WHO)


@pytest.mark.parametrize("side", ["word", "markdown"])
def test_deleting_the_paragraph_before_a_table_is_one_hunk(side):
    table = [["A1", "B1"], ["A2", "B2"]]
    old = builders.blocks(["First paragraph.", "Goes away.", table, "After."])
    new = builders.blocks(["First paragraph.", table, "After."])
    if side == "markdown":
        old, new = _native.markdown(old, "accept"), _native.markdown(new, "accept")
    _, hunks = _native.diff_json(old, new, old_name="a", new_name="b", author="R", date="2026-01-01T00:00:00Z")
    hunks = json.loads(hunks)
    assert len(hunks) == 1 and hunks[0]["removed"] and hunks[0]["text"] == "[-Goes away.-]"


# ---- one of two runs with the same text removed through a Markdown view ----

SUP, SUB = '<w:vertAlign w:val="superscript"/>', '<w:vertAlign w:val="subscript"/>'


def twice(first_rpr, second_rpr, before="Keep ", text="word", between=" or "):
    """A paragraph holding the text twice, in two formattings: the runs,
    the runs left when the first is removed, the runs left when the second is."""
    runs = [(before, ""), (text, first_rpr), (between, ""), (text, second_rpr), (" here.", "")]
    return runs, [(before, ""), (text, second_rpr), (" here.", "")], [(before, ""), (text, first_rpr), (" here.", "")]


SCRIPTS = twice(SUP, SUB, "Area m", "2", " or m")
BOLD = twice("<w:b/>", "")
ITALIC = twice("<w:i/>", "")
STRONG = twice('<w:rStyle w:val="Strong"/>', "")
UNDERLINE = twice('<w:u w:val="single"/>', "")
# name: (the paragraph's runs and what is left of them, the text the edit removes from the view, which run goes)
SAME_TEXT = {
    "sup before sub": (SCRIPTS, "m<sup>2</sup> or ", 1),
    "sub after sup": (SCRIPTS, " or m<sub>2</sub>", 2),
    "bold before plain": (BOLD, "**word** or ", 1),
    "plain after bold": (BOLD, " or word", 2),
    "italic before plain": (ITALIC, "_word_ or ", 1),
    "plain after italic": (ITALIC, " or word", 2),
    "bold by character style before plain": (STRONG, "**word** or ", 1),
    "plain after bold by character style": (STRONG, " or word", 2),
    # Only the agent view writes underline.
    "underline before plain": (UNDERLINE, "<u>word</u> or ", 1),
    "plain after underline": (UNDERLINE, " or word", 2),
}
VIEWS_OF = {name: ["agent"] if case[0] is UNDERLINE else ["plain", "agent"] for name, case in SAME_TEXT.items()}


def same_text_document(runs):
    body = "<w:p>" + "".join(f'<w:r><w:rPr>{rpr}</w:rPr><w:t xml:space="preserve">{t}</w:t></w:r>' for t, rpr in runs)
    return builders.with_body(builders.build(["x"]), body + '</w:p><w:p><w:r><w:t>Other.</w:t></w:r></w:p>')


def agent_body(docx):
    return _native.read_view(docx, page_markers=False)[0].split("\n---\n", 1)[1]


def new_side(hunk_text):
    return re.sub(r"\{\+(.*?)\+\}", r"\1", re.sub(r"\[-.*?-\]", "", hunk_text))


@pytest.mark.parametrize("name, view", [(n, v) for n in SAME_TEXT for v in VIEWS_OF[n]])
def test_removing_one_of_two_runs_of_the_same_text_removes_that_run(name, view):
    runs_and_kept, removed, gone = SAME_TEXT[name]
    docx, kept = same_text_document(runs_and_kept[0]), same_text_document(runs_and_kept[gone])
    plain = _native.markdown(docx, "accept")
    text = plain if view == "plain" else _native.read_view(docx, page_markers=False)[0]
    assert text.count(removed) == 1, text
    redline = _native.redline_documents(docx, text.replace(removed, ""), **WHO)
    # The run the edit kept keeps its formatting; rejecting gives the original.
    assert _native.markdown(redline, "accept") == _native.markdown(kept, "accept")
    assert agent_body(_native.accept_revisions(redline)) == agent_body(kept)
    assert _native.markdown(redline, "reject") == plain
    _, hunks = _native.diff_json(docx, text.replace(removed, ""), **NAMED)
    hunks = json.loads(hunks)
    assert len(hunks) == 1 and hunks[0]["at"] == "body:p:0"
    assert new_side(hunks[0]["text"]) == _native.markdown(kept, "accept").split("\n")[0]


@pytest.mark.parametrize("name", [n for n in SAME_TEXT if "plain" in VIEWS_OF[n]])
def test_the_tracked_deletion_is_the_removed_run(name):
    runs_and_kept, removed, gone = SAME_TEXT[name]
    docx, kept = same_text_document(runs_and_kept[0]), same_text_document(runs_and_kept[gone])
    plain = _native.markdown(docx, "accept")
    redline = _native.redline_documents(docx, plain.replace(removed, ""), **WHO)
    assert [c["kind"] for c in json.loads(_native.list_changes_json(redline))] == ["deletion"]
    _, hunks = _native.diff_json(docx, plain.replace(removed, ""), **NAMED)
    text = json.loads(hunks)[0]["text"]
    assert new_side(text) == _native.markdown(kept, "accept").split("\n")[0]
    assert re.sub(r"\[-(.*?)-\]", r"\1", text) == plain.split("\n")[0]


def side_text(hunk_text, new):
    """A hunk's text as one side reads it."""
    keep, drop = (r"\{\+(.*?)\+\}", r"\[-.*?-\]") if new else (r"\[-(.*?)-\]", r"\{\+.*?\+\}")
    return re.sub(keep, r"\1", re.sub(drop, "", hunk_text, flags=re.S), flags=re.S)


def letters(text):
    return "".join(c.lower() for c in text if c.isalnum())


LICENCES = pathlib.Path("/work/shared/fixtures/faults")


@pytest.mark.skipif(not (LICENCES / "gpl-2.docx").is_file(), reason="the licence texts are not at hand")
def test_every_changed_paragraph_of_the_licences_is_in_a_hunk_located_at_it():
    old, new = (LICENCES / "gpl-1.docx").read_bytes(), (LICENCES / "gpl-2.docx").read_bytes()
    hunks = json.loads(_native.diff_json(old, new, **NAMED)[1])
    texts = [[p["text"] for p in json.loads(_native.inspect_json(d))["paragraphs"]] for d in (old, new)]
    located = [(h["removed"], int(h["at"].rsplit(":", 1)[1]), letters(side_text(h["text"], not h["removed"])))
               for h in hunks]
    # A hunk begins with its paragraph's own label and words.
    for removed, at, body in located:
        own = letters(texts[0 if removed else 1][at])
        assert own and re.sub(r"^\d+", "", body).startswith(own[:40]), (at, body[:80])
    # Every changed paragraph (one whose text the other side does not hold)
    # stands in a hunk located at it or at the paragraph its change begins in.
    for side in (0, 1):
        other = set(texts[1 - side])
        for k, text in enumerate(texts[side]):
            own = letters(text)
            if not own or text in other:
                continue
            bodies = [letters(side_text(h["text"], side == 1)) for h in hunks
                      if (0 if h["removed"] else 1) != side or int(h["at"].rsplit(":", 1)[1]) <= k]
            assert any(own in b for b in bodies), (side, k, text[:60])
