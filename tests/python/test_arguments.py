"""Argument matching and conversion: the errors, their types and notes, and
the option records built before any engine work."""
import json

import pytest

from quorvel_redlines import _native

DOC = b"PK\x05\x06" + b"\0" * 18
QE = _native.QuorvelError


def notes(info):
    return getattr(info.value, "__notes__", [])


@pytest.mark.parametrize("call, fragment", [
    (lambda: _native.accept_revisions(), "missing required argument 'docx'"),
    (lambda: _native.capabilities_json(1), "takes no arguments"),
    (lambda: _native.accept_revisions(DOC, DOC), "takes 1 positional argument but 2 were given"),
    (lambda: _native.compare_documents(DOC, DOC, "a", None, {}), "takes 4 positional arguments but 5 were given"),
    (lambda: _native.compare_documents(DOC, DOC, colour=1), "unexpected keyword argument 'colour'"),
    (lambda: _native.compare_documents(DOC, DOC, original=DOC), "multiple values for argument 'original'"),
    (lambda: _native.flag_plan("edit", "[]", DOC), "missing required keyword-only argument 'author'"),
    (lambda: _native.read_view(DOC, None), "takes 1 positional argument but 2 were given"),
    (lambda: _native.diff_view(DOC, DOC, DOC), "takes 2 positional arguments but 3 were given"),
    (lambda: _native.source_sha256(**{"1": b""}), "unexpected keyword argument '1'"),
])
def test_matching_errors(call, fragment):
    with pytest.raises(TypeError) as info:
        call()
    assert fragment in str(info.value)
    assert not notes(info)


# (function, positional arguments with one bad value, the parameter it names)
DOCUMENT_PARAMS = [
    ("compare_documents", (bytearray(b"x"), DOC), "original"),
    ("compare_documents", (DOC, memoryview(b"x")), "modified"),
    ("accept_revisions", ("text",), "docx"),
    ("diff_render_json", (DOC, bytearray()), "b"),
    ("append_json", (bytearray(), DOC, "{}"), "a"),
    ("audit_tracked_json", (DOC, bytearray(), "me"), "edited"),
    ("flag_plan", ("edit", "[]", bytearray()), "docx"),
    ("edit_json", (None, "{}"), "docx"),
    ("source_sha256", (bytearray(b"abc"),), "docx"),
]


@pytest.mark.parametrize("name, args, param", DOCUMENT_PARAMS)
def test_documents_take_bytes_only(name, args, param):
    kwargs = {"author": "me"} if name == "flag_plan" else {}
    with pytest.raises(TypeError) as info:
        getattr(_native, name)(*args, **kwargs)
    assert notes(info) == [f"while processing '{param}'"]


def test_bytearray_original_names_original_and_compares_nothing():
    with pytest.raises(TypeError) as info:
        _native.compare_documents(bytearray(b"..."), b"...")
    assert "bytearray" in str(info.value)
    assert notes(info) == ["while processing 'original'"]


@pytest.mark.parametrize("call, exc, param", [
    (lambda: _native.compare_documents(DOC, DOC, author=None), TypeError, "author"),
    (lambda: _native.compare_documents(DOC, DOC, date=5), TypeError, "date"),
    (lambda: _native.docx_to_pdf(DOC, compress=1), TypeError, "compress"),
    (lambda: _native.docx_to_pdf(DOC, revisions=None), TypeError, "revisions"),
    (lambda: _native.docx_to_png(DOC, dpi="high"), TypeError, "dpi"),
    (lambda: _native.render(DOC, pages="1"), TypeError, "pages"),
    (lambda: _native.render(DOC, pages=[-1]), OverflowError, "pages"),
    (lambda: _native.render(DOC, pages=[2 ** 64]), OverflowError, "pages"),
    (lambda: _native.render(DOC, pages=[1.0]), TypeError, "pages"),
    (lambda: _native.read_view(DOC, head=-1), OverflowError, "head"),
    (lambda: _native.read_view(DOC, comments=None), TypeError, "comments"),
    (lambda: _native.list_comments_json(DOC, latest=None), TypeError, "latest"),
    (lambda: _native.diff_json(DOC, DOC, old_name="a", new_name="b", author="c", date="d", columns=-1),
     OverflowError, "columns"),
    (lambda: _native.parse_cli_json("compare a b"), TypeError, "arguments"),
    (lambda: _native.parse_cli_json(["a", 1]), TypeError, "arguments"),
    (lambda: _native.parse_cli_json([], None), TypeError, "program"),
    (lambda: _native.parse_cli_json([], supported="read"), TypeError, "supported"),
    (lambda: _native.audit_json(DOC, "a11y"), TypeError, "rules"),
    (lambda: _native.markdown_to_docx("x", reference="ref.docx"), TypeError, "reference"),
    (lambda: _native.markdown_to_docx("x", critic=None), TypeError, "critic"),
    (lambda: _native.changed_view(DOC, "a\ud800"), TypeError, "author"),
])
def test_conversion_errors_keep_their_type_and_name_the_parameter(call, exc, param):
    with pytest.raises(exc) as info:
        call()
    assert type(info.value) is exc
    assert notes(info) == [f"while processing '{param}'"]


# A text holding a lone surrogate cannot be encoded: every call answers it
# with the same TypeError, naming the parameter and the encoder's reason.
@pytest.mark.parametrize("call, param", [
    (lambda s: _native.markdown_to_docx(s), "text"),
    (lambda s: _native.markdown_to_docx("x", author=s), "author"),
    (lambda s: _native.diff_unified(s, "x"), "old"),
    (lambda s: _native.diff_unified("x", s), "new"),
    (lambda s: _native.redline_documents(s, "x", author="A", date="2026-01-01T00:00:00Z"), "old"),
    (lambda s: _native.redline_documents("x", "y", author=s, date="2026-01-01T00:00:00Z"), "author"),
    (lambda s: _native.diff_unified("x", "y", old_name=s), "old_name"),
])
def test_lone_surrogates_are_type_errors(call, param):
    for text in ("a\ud800b", "\udfff", "x\udc80"):
        with pytest.raises(TypeError) as info:
            call(text)
        assert type(info.value) is TypeError
        assert "surrogates not allowed" in str(info.value)
        assert notes(info) == [f"while processing '{param}'"]


def test_conversions_run_in_parameter_order():
    # Both are wrong; the first parameter is reported.
    with pytest.raises(TypeError) as info:
        _native.docx_to_pdf(bytearray(), compress=1)
    assert notes(info) == ["while processing 'docx'"]
    # A bad document comes before a bad option record.
    with pytest.raises(TypeError):
        _native.accept_changes(bytearray(), "not json")
    with pytest.raises(TypeError):
        _native.compare_documents(DOC, DOC, author=1, input_limits={"bad": 1})


def test_counts_accept_integer_like_objects():
    class Index:
        def __index__(self):
            return 2
    with pytest.raises(QE):
        _native.render(DOC, pages=(Index(), 0))
    with pytest.raises(QE):
        _native.read_view(DOC, tail=2 ** 64 - 1)


def test_numpy_booleans_are_flags():
    np = pytest.importorskip("numpy")
    with pytest.raises(QE):
        _native.docx_to_pdf(DOC, compress=np.bool_(True))


# ---- input limits -----------------------------------------------------------

LIMIT_KEYS = ("`max_compressed_bytes`, `max_entries`, `max_part_bytes`, "
              "`max_uncompressed_bytes`, `max_xml_depth`, `max_comparison_bytes`, `max_decoded_pixels`")


@pytest.mark.parametrize("fn", ["compare_documents", "get_revisions_json", "docx_to_pdf", "docx_to_png", "render",
                                "read_view", "update_fields", "audit_json"])
def test_input_limits_unknown_key(fn):
    args = (DOC, DOC) if fn == "compare_documents" else (DOC,)
    with pytest.raises(QE) as info:
        getattr(_native, fn)(*args, input_limits={"max_depth": 3})
    assert str(info.value) == (
        "INVALID_ARGUMENT: invalid input limits: unknown field `max_depth`, expected one of "
        + LIMIT_KEYS + " at line 1 column 12")
    assert not notes(info)


@pytest.mark.parametrize("limits, exc", [
    ({"max_entries": -1}, OverflowError),
    ({"max_entries": 2 ** 64}, OverflowError),
    ({"max_entries": 1.5}, TypeError),
    ({"max_entries": "5"}, TypeError),
    ({5: 1}, TypeError),
    ([("max_entries", 5)], TypeError),
])
def test_input_limits_mapping_is_checked_by_the_binding(limits, exc):
    with pytest.raises(exc) as info:
        _native.compare_documents(DOC, DOC, input_limits=limits)
    assert notes(info) == ["while processing 'input_limits'"]


@pytest.mark.parametrize("limits", [None, {}, {"max_entries": 0}, {"max_xml_depth": 2 ** 64 - 1},
                                    {k: 1 for k in ("max_compressed_bytes", "max_entries", "max_part_bytes",
                                                    "max_uncompressed_bytes", "max_xml_depth",
                                                    "max_comparison_bytes", "max_decoded_pixels")}])
def test_input_limits_accepted(limits):
    with pytest.raises(QE) as info:
        _native.compare_documents(DOC, DOC, input_limits=limits)
    assert "invalid input limits" not in str(info.value)


def test_input_limits_key_with_quotes_is_named_verbatim():
    with pytest.raises(QE) as info:
        _native.get_revisions_json(DOC, input_limits={'a"b': 1})
    assert str(info.value).startswith('INVALID_ARGUMENT: invalid input limits: unknown field `a"b`, expected one of ')


# ---- change filter ----------------------------------------------------------

@pytest.mark.parametrize("fn", ["accept_changes", "reject_changes"])
@pytest.mark.parametrize("text, message", [
    ('{"kinds":["insert"]}', "unknown variant `insert`, expected one of `insertion`, `deletion`, "
                             "`move`, `formatting` at line 1 column 18"),
    ('{"ids":[]} x', "trailing characters at line 1 column 12"),
    ('{"ids":[],"ids":[]}', "duplicate field `ids` at line 1 column 15"),
    ('{"who":[]}', "unknown field `who`, expected one of `ids`, `authors`, `kinds` at line 1 column 6"),
    ('{"authors":[1]}', "invalid type: integer `1`, expected a string at line 1 column 13"),
    ("", "EOF while parsing a value at line 1 column 0"),
    ("[[],[],[],[]]", "invalid length 4, expected fewer elements in array at line 1 column 13"),
])
def test_change_filter_refusals(fn, text, message):
    with pytest.raises(QE) as info:
        getattr(_native, fn)(DOC, text)
    assert str(info.value) == "INVALID_ARGUMENT: invalid change filter: " + message


@pytest.mark.parametrize("text", ["{}", ' {"ids": []} ', '{"kinds": null}', '[["body:rev:1"]]',
                                  '{"ids":["body:rev:1"],"authors":["A"],"kinds":["move","formatting"]}'])
def test_change_filter_accepted(text):
    with pytest.raises(QE) as info:
        _native.accept_changes(DOC, text)
    assert not str(info.value).startswith("INVALID_ARGUMENT: invalid change filter")


def test_change_filter_must_be_text():
    with pytest.raises(TypeError) as info:
        _native.accept_changes(DOC, {"ids": []})
    assert notes(info) == ["while processing 'filter_json'"]


# ---- sides, context and the view options ---------------------------------

@pytest.mark.parametrize("fn, kwargs", [
    ("diff_json", {"old_name": "a", "new_name": "b", "author": "c", "date": "d"}),
    ("diff_unified", {}),
    ("diff_view", {}),
    ("redline_documents", {"author": "c", "date": "d"}),
])
def test_side_refuses_what_is_neither_bytes_nor_text(fn, kwargs):
    for bad, param, args in ((bytearray(b"x"), "old", None), (memoryview(b"x"), "new", None),
                             (None, "new", None)):
        args = (bad, "md") if param == "old" else (DOC, bad)
        with pytest.raises(TypeError) as info:
            getattr(_native, fn)(*args, **kwargs)
        text = str(info.value)
        assert "Side (Word | Markdown)" in text
        assert "\n- Word: " in text and "\n- Markdown: " in text
        assert notes(info) == [f"while processing '{param}'"]
    # Word bytes against Markdown text is a valid pair.
    with pytest.raises(QE):
        getattr(_native, fn)(DOC, "# text", **kwargs)


@pytest.mark.parametrize("fn", ["diff_unified", "diff_view"])
@pytest.mark.parametrize("context", [True, False, None, -1, 2 ** 32, 1.0, "3"])
def test_context_refusals(fn, context):
    with pytest.raises(ValueError) as info:
        getattr(_native, fn)(DOC, DOC, context=context)
    assert str(info.value) == "context must be an integer in the u32 range (0..4294967295)"
    assert notes(info) == ["while processing 'context'"]


@pytest.mark.parametrize("fn", ["diff_unified", "diff_view"])
@pytest.mark.parametrize("context", [0, 3, 4294967295])
def test_context_accepted(fn, context):
    with pytest.raises(QE):
        getattr(_native, fn)(DOC, DOC, context=context)


def test_view_options():
    with pytest.raises(TypeError) as info:
        _native.diff_view(DOC, DOC, window=3)
    assert str(info.value) == "unexpected keyword argument 'window'"
    with pytest.raises(TypeError) as info:
        _native.diff_view(DOC, DOC, full_lines=1)
    assert not notes(info)
    # Read in the order given: the first bad one is reported.
    with pytest.raises(TypeError) as info:
        _native.diff_view(DOC, DOC, zeta=1, old_name=5)
    assert str(info.value) == "unexpected keyword argument 'zeta'"
    with pytest.raises(TypeError) as info:
        _native.diff_view(DOC, DOC, format=1)
    assert notes(info) == ["while processing 'format'"]
    # old and new may come as keywords; they are not view options.
    with pytest.raises(QE):
        _native.diff_view(new=DOC, old=DOC, format="unified")


@pytest.mark.parametrize("fmt", ["Github", "markdown", ""])
def test_view_format_refusals(fmt):
    with pytest.raises(ValueError) as info:
        _native.diff_view(DOC, DOC, format=fmt)
    assert str(info.value) == "format must be github, word, normal, context or side-by-side"


def test_view_options_come_before_the_format_check():
    with pytest.raises(TypeError):
        _native.diff_view(DOC, DOC, format="bad", window=1)


# ---- flag plans -----------------------------------------------------------

@pytest.mark.parametrize("verb, ops, existing, message", [
    ("Edit", "[]", "auto", 'unknown verb "Edit": edit or add'),
    ('a"\\\n', "[]", "auto", 'unknown verb "a\\"\\\\\\n": edit or add'),
    ("edit", "{}", "auto", "operations: invalid type: map, expected a sequence at line 1 column 1"),
    ("edit", "[] x", "auto", "operations: trailing characters at line 1 column 4"),
    ("edit", '[{"at":"p1","at":"p2"}]', "auto", "operations: duplicate field `at` at line 1 column 16"),
    ("edit", '[{"delete":1}]', "auto",
     "operations: invalid type: integer `1`, expected a boolean at line 1 column 12"),
    ("edit", "[", "Keep", "operations: EOF while parsing a list at line 1 column 1"),
    ("add", "[]", "Keep", 'existing revisions "Keep": auto, keep, accept, reject or refuse'),
])
def test_flag_plan_usage_errors(verb, ops, existing, message):
    with pytest.raises(ValueError) as info:
        _native.flag_plan(verb, ops, DOC, author="me", existing=existing)
    assert str(info.value) == message


@pytest.mark.parametrize("ops, answer", [
    ("[]", "no operation: give -p WHERE with its flags, or --plan"),
    (' [ {"at":"p1","content":"x","colour":"red","colour":"blue"} ] ',
     [{"kind": "rewrite", "paragraph": "p1", "text": "x"}]),
    ('[{"at":"p1","anchor":null,"content":null,"delete":true,"resolve":false,"before":true,'
     '"comment":false,"styles":["Heading1","Title"]}]', "-p p1: --style: one paragraph style per operation"),
    ('[["p1", "anchor", null, true]]', [{"kind": "delete", "paragraph": "p1", "find": "anchor"}]),
])
def test_flag_plan_reads_operations(ops, answer):
    for existing in ("auto", "keep", "accept", "reject", "refuse"):
        if isinstance(answer, str):
            with pytest.raises(ValueError) as info:
                _native.flag_plan("edit", ops, DOC, author="me", existing=existing)
            assert str(info.value) == answer
            continue
        plan, notes = _native.flag_plan("edit", ops, DOC, author="me", existing=existing)
        assert notes == []
        assert json.loads(plan) == {"schema_version": 1, "author": "me",
                                    "existing_revisions": "refuse" if existing == "auto" else existing,
                                    "operations": answer}


# ---- Markdown options -------------------------------------------------------

@pytest.mark.parametrize("call, message", [
    (lambda: _native.markdown(DOC, "All"), "INVALID_ARGUMENT: track_changes must be all, accept or reject"),
    (lambda: _native.read_view(DOC, track_changes="none", by="AC"), "INVALID_ARGUMENT: track_changes must be all, accept or reject"),
    (lambda: _native.read_view(DOC, by="AC", paragraphs="p1"), "INVALID_ARGUMENT: by needs changed"),
    (lambda: _native.read_view(DOC, changed=True, head=1), "INVALID_ARGUMENT: changed excludes paragraphs, head and tail"),
    (lambda: _native.read_view(DOC, changed=True, paragraphs=""), "INVALID_ARGUMENT: changed excludes paragraphs, head and tail"),
    (lambda: _native.markdown_to_docx("x", page="A4"), 'INVALID_ARGUMENT: page must be letter or a4, not "A4"'),
    (lambda: _native.markdown_to_docx("x", page='a"\t'), 'INVALID_ARGUMENT: page must be letter or a4, not "a\\"\\t"'),
    (lambda: _native.markdown_to_docx("x", page="\x01\u0085"), 'INVALID_ARGUMENT: page must be letter or a4, not "\\u{1}\\u{85}"'),
    (lambda: _native.markdown_to_docx("x", track_changes="ALL"),
     'INVALID_ARGUMENT: track_changes must be all, accept or reject, not "ALL"'),
])
def test_markdown_option_refusals(call, message):
    with pytest.raises(QE) as info:
        call()
    assert str(info.value) == message


# ---- append and scrub options -------------------------------------------------

@pytest.mark.parametrize("text", ["{}", '{"section_break":"continuous","keep_sections":true,"comments":"carry"}',
                                  '{"colour":1,"colour":2}', '["none", false]', " {} "])
def test_append_options_accepted(text):
    with pytest.raises(QE) as info:
        _native.append_json(DOC, DOC, text)
    assert not str(info.value).startswith("INVALID_ARGUMENT: invalid append options")


@pytest.mark.parametrize("text, message", [
    ('{"section_break":"page"}', "unknown variant `page`, expected one of `next_page`, `continuous`, `none` "
                                 "at line 1 column 23"),
    ('{"comments":"keep"}', "unknown variant `keep`, expected `drop` or `carry` at line 1 column 18"),
    ('{"keep_sections":1}', "invalid type: integer `1`, expected a boolean at line 1 column 18"),
    ('{"comments":"drop","comments":"drop"}', "duplicate field `comments` at line 1 column 29"),
    ("{} {}", "trailing characters at line 1 column 4"),
])
def test_append_options_refusals(text, message):
    with pytest.raises(QE) as info:
        _native.append_json(DOC, DOC, text)
    assert str(info.value) == "INVALID_ARGUMENT: invalid append options: " + message


@pytest.mark.parametrize("text", ["{}", '{"author_alias":null}', '{"author_alias":"A","rsids":true,'
                                  '"docprops":false,"comments":true}', "[null, true]"])
def test_scrub_options_accepted(text):
    with pytest.raises(QE) as info:
        _native.scrub_json(DOC, text)
    assert not str(info.value).startswith("INVALID_ARGUMENT: invalid scrub options")


@pytest.mark.parametrize("text, message", [
    ('{"rsids":1}', "invalid type: integer `1`, expected a boolean at line 1 column 10"),
    ('{"rsids":true,"colour":1}', "unknown field `colour`, expected one of `author_alias`, `rsids`, "
                                  "`docprops`, `comments` at line 1 column 22"),
    ('{"rsids":true,"rsids":true}', "duplicate field `rsids` at line 1 column 21"),
    ("[null, true, true, true, true]", "invalid length 5, expected fewer elements in array at line 1 column 30"),
    ("{", "EOF while parsing an object at line 1 column 1"),
])
def test_scrub_options_refusals(text, message):
    # The options are read before the document is looked at.
    with pytest.raises(QE) as info:
        _native.scrub_json(b"not a zip", text)
    assert str(info.value) == "INVALID_ARGUMENT: invalid scrub options: " + message
