"""The module frame: identity, attributes, the 36 functions with their exact
text signatures and docstrings, and the interim answer of functions whose
engine is not in this build."""
import importlib
import inspect
import json
import pathlib
import sys

import pytest

from quorvel_redlines import _native

SIGNATURES = [
    'compare_documents(original, modified, author="quorvel", date=None, *, input_limits=None)',
    "read_view(docx, *, track_changes=None, comments=True, dates=False, page_markers=True, "
    "paragraphs=None, head=None, tail=None, changed=False, by=None, source=None, input_limits=None)",
    'flag_plan(verb, operations, docx, *, author, date=None, existing="auto")',
    "changed_view(docx, author, *, accepted=False, source=None)",
    "accept_revisions(docx)",
    "reject_revisions(docx)",
    "get_revisions_json(docx, *, input_limits=None)",
    "list_changes_json(docx)",
    "accept_changes(docx, filter_json)",
    "reject_changes(docx, filter_json)",
    'docx_to_pdf(docx, compress=False, revisions="conventional", revision_palette=None, '
    "move_comments=False, changed_only=False, *, input_limits=None)",
    'docx_to_png(docx, dpi=96.0, revisions="conventional", revision_palette=None, '
    "move_comments=False, changed_only=False, *, input_limits=None)",
    'render(docx, pdf=True, png_dpi=None, compress=False, revisions="conventional", '
    "revision_palette=None, pages=None, move_comments=False, changed_only=False, *, input_limits=None)",
    'diff_render_json(a, b, dpi=100.0, overlay=True, revisions="conventional", revision_palette=None)',
    "source_sha256(docx)",
    "inspect_json(docx)",
    "markdown(docx, track_changes=None)",
    "edit_json(docx, plan_json)",
    "preview_json(docx, plan_json)",
    "report_jsonl(report_json)",
    "capabilities_json()",
    "diff_json(old, new, *, old_name, new_name, author, date, columns=72, critic=False)",
    'diff_unified(old, new, *, old_name="old.docx", new_name="new.docx", context=...)',
    'diff_view(old, new, *, format="github", context=..., **view)',
    'parse_cli_json(arguments, program="quorvel-redlines", supported=None)',
    "redline_documents(old, new, *, author, date)",
    "redline_diff_json(docx, *, name, author, date, columns=72, own_only=False)",
    "list_comments_json(docx, author=None, latest=False)",
    "append_json(a, b, options_json)",
    "validate_json(docx)",
    "repair_json(docx)",
    "audit_tracked_json(original, edited, author)",
    'markdown_to_docx(text, *, reference=None, page="letter", author="Redline", date=None, '
    'critic=True, track_changes="all")',
    "update_fields(docx, *, input_limits=None)",
    "scrub_json(docx, options_json)",
    "audit_json(docx, rules=None, *, input_limits=None)",
]
NAMES = [s[: s.index("(")] for s in SIGNATURES]

# Docstring bodies that callers rely on word for word.
DOCS = {
    "edit_json": "Apply an edit plan (JSON) \u2192 `(ok, clean | None, redline | None, json)`.\n\n"
    "On success `json` is the report; on refusal it is the structured error\n"
    "(`code`, `operation`, `message`, `outcomes`) and both documents are `None`.\n"
    "Refusals are data, not exceptions: the Python layer raises\n"
    "`EditPlanError` from them so the outcomes stay attached.",
    "preview_json": "Resolve an edit plan without producing documents \u2192 `(ok, json)`; `json`\n"
    "is the report or the structured error.",
    "report_jsonl": "The JSON-lines form of a report JSON (`load`, `op`..., `summary`).",
    "flag_plan": "The plan the `edit`/`add` operation flags describe \u2192 `(plan_json,\n"
    "notes)`; `operations` is the parsed command's `operations` array as JSON.\n"
    "A `ValueError` is a usage error.",
    "append_json": "Append B after A (`options_json` as `quorvel::append::AppendOptions`)\n"
    "\u2192 `(docx_bytes, warnings_json)`.",
    "markdown": "Body paragraphs with ids, or Markdown with a tracked-change selection.",
    "read_view": "The agent view (`read`) \u2192 `(markdown, warnings)`: a YAML header, then\n"
    "Markdown with `<!-- pN -->` id lines and every change and comment with\n"
    'its id. `paragraphs` (`"p3,p10-p20,t0"`), `head` and `tail` select blocks;\n'
    "`changed` keeps the blocks with marks, `by` only one author's (a handle\n"
    "or a full name).",
    "changed_view": "The blocks of `docx` (a redline) carrying `author`'s marks, as the agent\n"
    "view `edit` and `add` print; `accepted` reads its accepted text.",
    "markdown_to_docx": "Markdown (with CriticMarkup) \u2192 DOCX bytes, as `quorvel convert draft.md`.\n\n"
    "`page` is `letter` or `a4` and applies when there is no `reference`\n"
    "(a `.docx` whose styles and page setup are taken). `track_changes` is\n"
    "`all`, `accept` or `reject`. `date` defaults to the engine's fixed epoch\n"
    "so the same Markdown writes the same bytes. Images are written as their\n"
    "alt text: this entry point reads no files. Each engine warning (such as\n"
    "a `page` overridden by the reference) is raised as a `UserWarning`.",
    "diff_unified": "Complete document text as a Git unified patch; no redline is constructed.",
    "diff_view": "A document review view, with the core display window by default.",
    "diff_json": "The changes from `old` to `new` (each Word bytes or Markdown text) \u2192\n"
    "`(text, hunks_json)`: the patch of the changed paragraphs at `columns`\n"
    "(0: not wrapped), or with `critic=True` the whole document as\n"
    "CriticMarkup and no hunks. `author` and `date` own the changes; a Word\n"
    "side is compared as `compare_documents` does, with them.",
    "redline_documents": "Word or Markdown sides as a Word tracked-changes document.",
    "redline_diff_json": "The changes a Word redline tracks, as `diff_json`'s patch of the\n"
    "document named `name` \u2192 `(text, hunks_json)`. `own_only` keeps only the\n"
    "changes by `author` on `date` (an edit plan under `keep`).",
}


def test_module_identity():
    assert _native.__name__ == "quorvel_redlines._native"
    assert _native.__version__ == "0.12.0"
    assert not _native.__doc__
    err = _native.QuorvelError
    assert err.__module__ == "quorvel_redlines"
    assert err.__qualname__ == "QuorvelError"
    assert err.__bases__ == (Exception,)
    assert err.__mro__[1] is Exception
    assert err.__doc__ == "Raised when the quorvel-redlines engine cannot process a document."
    e = err("a message")
    assert e.args == ("a message",) and str(e) == "a message"


def test_dir_lists_exactly_the_functions_the_error_and_the_version():
    public = {n for n in dir(_native) if not (n.startswith("__") and n.endswith("__"))}
    assert public == set(NAMES) | {"QuorvelError"}
    assert "__version__" in dir(_native)
    assert len(NAMES) == 36 and len(set(NAMES)) == 36


def test_functions_are_registered_in_table_order():
    order = [n for n in vars(_native) if n in set(NAMES)]
    assert order == NAMES


@pytest.mark.parametrize("line", SIGNATURES, ids=NAMES)
def test_exact_text_signature(line):
    name = line[: line.index("(")]
    fn = getattr(_native, name)
    assert fn.__name__ == name
    assert name + fn.__text_signature__ == line
    inspect.signature(fn)  # the interpreter can read every signature


def test_compare_documents_signature():
    assert str(inspect.signature(_native.compare_documents)) == (
        "(original, modified, author='quorvel', date=None, *, input_limits=None)"
    )
    params = inspect.signature(_native.diff_view).parameters
    assert params["view"].kind is inspect.Parameter.VAR_KEYWORD
    assert all(p.kind is not inspect.Parameter.POSITIONAL_ONLY
               for n in NAMES for p in inspect.signature(getattr(_native, n)).parameters.values())


@pytest.mark.parametrize("name", sorted(DOCS))
def test_docstring_body(name):
    assert getattr(_native, name).__doc__ == DOCS[name]


def test_every_function_has_a_description():
    for name in NAMES:
        assert getattr(_native, name).__doc__, name


def test_source_sha256():
    assert _native.source_sha256(b"") == (
        "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"
    )
    assert _native.source_sha256(b"abc") == (
        "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"
    )
    class B(bytes):
        pass
    assert _native.source_sha256(B(b"abc")) == _native.source_sha256(b"abc")
    with pytest.raises(TypeError):
        _native.source_sha256("abc")


def test_capabilities_json_is_stable_and_matches_the_version():
    text = _native.capabilities_json()
    assert text == _native.capabilities_json()
    caps = json.loads(text)
    assert list(caps) == ["schema_version", "engine_version", "runtime", "operations",
                          "edit_plan_versions", "edit_operations", "limits", "audit_rules"]
    assert caps["engine_version"] == _native.__version__


def test_parse_cli_json_answers_with_json():
    empty = json.loads(_native.parse_cli_json([]))
    assert isinstance(empty["exit_code"], int)
    task = json.loads(_native.parse_cli_json(["compare", "a.docx", "b.docx"]))
    assert task["command"] == "compare" and task["exit_code"] == 0
    # Any sequence of texts other than a str serves.
    assert json.loads(_native.parse_cli_json(("compare", "a.docx", "b.docx"))) == task


def test_parse_cli_json_supported_tasks():
    refused = json.loads(_native.parse_cli_json(["inspect", "a.docx"], supported=["read"]))
    assert refused["exit_code"] == 2
    assert "this task is not supported by this adapter" in refused["text"]
    for supported in (None, [], ["inspect"]):
        answer = json.loads(_native.parse_cli_json(["inspect", "a.docx"], supported=supported))
        assert answer["command"] == "inspect" and answer["exit_code"] == 0


def test_parse_cli_json_program_names_the_command_in_help():
    answer = json.loads(_native.parse_cli_json(["--help"], "my-tool"))
    assert "my-tool" in answer["text"]
    assert "quorvel-redlines" not in answer["text"]


# Valid arguments for every function whose engine is not in this build: each
# call converts everything and then answers with the interim message.
DOC = b"PK\x05\x06" + b"\0" * 18
PENDING = {
    "compare_documents": lambda f: f(DOC, DOC, "me", "2024-01-01T00:00:00Z", input_limits={"max_entries": 0}),
    "read_view": lambda f: f(DOC, track_changes="accept", comments=False, head=3),
    "flag_plan": lambda f: f("add", '[{"at":"p1","content":"x","styles":["A"]}]', DOC, author="me"),
    "changed_view": lambda f: f(DOC, "me", accepted=True, source="s"),
    "accept_revisions": lambda f: f(DOC),
    "reject_revisions": lambda f: f(docx=DOC),
    "get_revisions_json": lambda f: f(DOC, input_limits=None),
    "list_changes_json": lambda f: f(DOC),
    "accept_changes": lambda f: f(DOC, "{}"),
    "reject_changes": lambda f: f(DOC, '[["body:rev:1"]]'),
    "docx_to_pdf": lambda f: f(DOC, True, "word", None, True, True),
    "docx_to_png": lambda f: f(DOC, 1200),
    "render": lambda f: f(DOC, False, 72, pages=[2, 0, 2]),
    "diff_render_json": lambda f: f(DOC, DOC, overlay=False),
    "markdown": lambda f: f(DOC, "reject"),
    "edit_json": lambda f: f(DOC, "{}"),
    "preview_json": lambda f: f(DOC, "not even json"),
    "report_jsonl": lambda f: f("{}"),
    "diff_json": lambda f: f(DOC, "# md", old_name="a", new_name="b", author="c", date="d", columns=0),
    "diff_unified": lambda f: f("a", "b", context=0),
    "diff_view": lambda f: f(DOC, DOC, format="side-by-side", context=4294967295,
                             old_name="x", full_lines=True, accept_changes=False, new_name="y"),
    "redline_documents": lambda f: f("a", DOC, author="c", date="d"),
    "redline_diff_json": lambda f: f(DOC, name="n", author="c", date="d", own_only=True),
    "append_json": lambda f: f(DOC, DOC, "{}"),
    "validate_json": lambda f: f(DOC),
    "repair_json": lambda f: f(DOC),
    "audit_tracked_json": lambda f: f(DOC, DOC, "me"),
    "markdown_to_docx": lambda f: f("# T", reference=DOC, page="a4", track_changes="reject"),
    "update_fields": lambda f: f(DOC),
    "scrub_json": lambda f: f(DOC, "{}"),
    "audit_json": lambda f: f(DOC, ["a11y"]),
}


@pytest.mark.parametrize("name", sorted(PENDING))
def test_pending_function_names_itself(name):
    try:
        PENDING[name](getattr(_native, name))
    except _native.QuorvelError as e:
        if str(e).endswith("is not available in this build"):
            assert str(e) == f"{name} is not available in this build"
            assert e.args == (str(e),)
    else:
        pytest.skip(f"{name} has its engine in this build")


def test_pending_table_covers_every_function_but_the_finished_ones():
    finished = {"source_sha256", "capabilities_json", "parse_cli_json", "inspect_json", "list_comments_json"}
    assert set(PENDING) | finished == set(NAMES)


SAMPLE = pathlib.Path(__file__).resolve().parents[2] / "samples" / "original.docx"


def test_inspect_json_carries_the_source_digest():
    data = SAMPLE.read_bytes()
    snapshot = json.loads(_native.inspect_json(data))
    assert list(snapshot)[:2] == ["schema_version", "source_sha256"]
    assert snapshot["source_sha256"] == _native.source_sha256(data)


@pytest.mark.parametrize("data, code", [
    (b"", "INVALID_PACKAGE"),
    (b"{\\rtf1 hello}", "UNSUPPORTED_PACKAGE"),
    (b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1" + b"\0" * 8, "LEGACY_DOC"),
])
def test_admission_refusals_arrive_code_first(data, code):
    with pytest.raises(_native.QuorvelError) as info:
        _native.inspect_json(data)
    assert str(info.value).startswith(code + ": DOCX refused: ")
    with pytest.raises(_native.QuorvelError) as info:
        _native.list_comments_json(data)
    assert str(info.value).startswith(code + ": ")
    assert "I/O error" not in str(info.value)


def test_list_comments_json_of_a_document_without_comments():
    assert _native.list_comments_json(SAMPLE.read_bytes()) == "[]"


def test_second_import_reuses_the_exception_type():
    old = sys.modules.pop("quorvel_redlines._native")
    try:
        fresh = importlib.import_module("quorvel_redlines._native")
        assert fresh is not old
        assert fresh.QuorvelError is old.QuorvelError
    finally:
        sys.modules["quorvel_redlines._native"] = old
