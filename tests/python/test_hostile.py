"""Hostile inputs, each run in a child process under an address-space limit:
the call must end in a result, MemoryError or QuorvelError, never an abort."""
import io
import json
import struct
import subprocess
import sys
import textwrap
import zipfile

import pytest

import builders
import hostile_inputs as hostile
from quorvel_redlines import _native

CHILD = textwrap.dedent("""
    import resource, sys
    resource.setrlimit(resource.RLIMIT_AS, ({limit}, {limit}))
    from quorvel_redlines import _native
    data = open(sys.argv[1], "rb").read()
    try:
        result = {call}
        print("result", len(result))
    except MemoryError:
        print("MemoryError")
    except _native.QuorvelError as e:
        print("QuorvelError", e)
""")


def run_child(tmp_path, data, call, limit=2 << 30):
    path = tmp_path / "input.bin"
    path.write_bytes(data)
    code = CHILD.format(limit=limit, call=call)
    done = subprocess.run([sys.executable, "-c", code, str(path)], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr[-2000:]
    return done.stdout.strip()


def with_long_paragraph(doc, mib):
    """The package with one paragraph of `mib` MiB of text (small on disk)."""
    src = zipfile.ZipFile(io.BytesIO(doc))
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for info in src.infolist():
            data = src.read(info)
            if info.filename == "word/document.xml":
                text = data.decode()
                at = text.index("<w:body>") + len("<w:body>")
                para = "<w:p><w:r><w:t>" + "a" * (mib << 20) + "</w:t></w:r></w:p>"
                data = (text[:at] + para + text[at:]).encode()
            z.writestr(info, data, compress_type=zipfile.ZIP_DEFLATED, compresslevel=9)
    return out.getvalue()


DOC = builders.build(["hello world"])


@pytest.mark.parametrize(
    "name,offset,change,message",
    [
        ("crc", 16, lambda v: v ^ 1, "word/document.xml: CRC-32 mismatch"),
        ("size", 24, lambda v: v + 1, "word/document.xml: inflated size"),
        ("short size", 24, lambda v: 5, "word/document.xml: inflated size exceeds the declared 5 bytes"),
    ],
)
@pytest.mark.parametrize("fn", ["accept_changes", "reject_changes", "accept_revisions"])
def test_central_directory_that_lies_is_refused(tmp_path, name, offset, change, message, fn):
    bad = hostile.with_central_field(DOC, b"word/document.xml", offset, change)
    call = f"_native.{fn}(data, '{{\"ids\": []}}')" if fn.endswith("changes") else f"_native.{fn}(data)"
    out = run_child(tmp_path, bad, call)
    assert out.startswith("QuorvelError INVALID_PACKAGE:"), out
    assert message in out


@pytest.mark.parametrize("limit_mib", [400, 450, 700])
def test_long_paragraph_under_a_memory_limit(tmp_path, limit_mib):
    # 60 MiB of text in one paragraph, under 100 KB on disk; whichever
    # allocation fails (reading, accepting or serialising), the call ends.
    doc = with_long_paragraph(DOC, 60)
    assert len(doc) < 200_000
    out = run_child(tmp_path, doc, "_native.accept_revisions(data)", limit=limit_mib << 20)
    assert out == "MemoryError" or out.startswith("result"), out


def test_list_argument_with_a_lying_length(tmp_path):
    # A sequence claiming 2^40 items holds two: nothing is reserved from the
    # claim, and the list ends where the items end.
    call = textwrap.dedent("""\
        _native.parse_cli_json(type("Liar", (), {
            "__len__": lambda self: 1 << 40,
            "__getitem__": lambda self, i: ["compare", "--help"][i]})())""").replace("\n", " ")
    out = run_child(tmp_path, b"", call, limit=1 << 30)
    assert out.startswith("result") or out.startswith("QuorvelError"), out


def with_document_bytes(doc, change):
    """The package with word/document.xml replaced by change(its text)."""
    src = zipfile.ZipFile(io.BytesIO(doc))
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for info in src.infolist():
            data = src.read(info)
            if info.filename == "word/document.xml":
                data = change(data.decode())
            z.writestr(info, data)
    return out.getvalue()


ACCENTED = builders.build(["h\u00e9llo world"])
LATIN = with_document_bytes(ACCENTED, lambda t: t.replace("encoding='UTF-8'", "encoding='ISO-8859-1'").encode("latin-1"))
UTF16 = with_document_bytes(ACCENTED, lambda t: t.replace("encoding='UTF-8'", "encoding='UTF-16'").encode("utf-16"))
ENCODING_CALLS = {
    "compare_documents": lambda d: _native.compare_documents(d, ACCENTED),
    "accept_revisions": lambda d: _native.accept_revisions(d),
    "reject_changes": lambda d: _native.reject_changes(d, '{"ids": ["1"]}'),
    "get_revisions_json": lambda d: _native.get_revisions_json(d),
    "inspect_json": lambda d: _native.inspect_json(d),
}


@pytest.mark.parametrize("fn", sorted(ENCODING_CALLS))
def test_encodings_other_than_utf8_and_utf16_are_refused_alike(fn):
    with pytest.raises(_native.QuorvelError) as e:
        ENCODING_CALLS[fn](LATIN)
    message = str(e.value)
    assert message.startswith("INVALID_XML: "), message
    assert 'word/document.xml: the part declares encoding "ISO-8859-1"' in message


def test_a_utf16_part_is_read_and_written_back_as_utf8():
    redline = _native.compare_documents(UTF16, ACCENTED)
    assert _native.get_revisions_json(redline) == "[]"
    for out in (redline, _native.accept_revisions(UTF16)):
        part = zipfile.ZipFile(io.BytesIO(out)).read("word/document.xml")
        assert part.startswith(b"<w:document") or part.startswith(b'<?xml version="1.0" encoding="UTF-8"'), part[:80]
        assert "h\u00e9llo world" in part.decode("utf-8")
    assert '"paragraphs":1' in _native.inspect_json(UTF16)


REDLINE = _native.compare_documents(builders.build(["hello world"]), builders.build(["hello there world"]))
# What the reading calls refuse, the calls that rewrite a document refuse
# alike: they write nothing the readers would not read.
READERS_REFUSE = {
    "a DTD with an internal subset": lambda t: t.replace("<w:document", "<!DOCTYPE w:document [<!ENTITY x 'y>'>]><w:document", 1),
}
# What the lenient read would drop is refused rather than dropped.
DROPPED = {
    "text and markup after the root": lambda t: t + "garbage <b>more</b> &amp; <?pi x?>",
    "a second root": lambda t: t + "<w:document/>",
}


@pytest.mark.parametrize("case", sorted(READERS_REFUSE))
def test_what_the_readers_refuse_is_not_rewritten(case):
    doc = with_document_bytes(REDLINE, lambda t: READERS_REFUSE[case](t).encode())
    with pytest.raises(_native.QuorvelError) as read:
        _native.markdown(doc)
    code = str(read.value).split(": ", 1)[0]
    for call in (lambda: _native.accept_changes(doc, '{"ids": []}'), lambda: _native.accept_revisions(doc),
                 lambda: _native.reject_revisions(doc), lambda: _native.scrub_json(doc, "{}")):
        with pytest.raises(_native.QuorvelError) as e:
            call()
        assert str(e.value) == str(read.value)
    assert code in [f["code"] for f in json.loads(_native.validate_json(doc))]


@pytest.mark.parametrize("case", sorted(DROPPED))
def test_what_a_lenient_read_would_drop_is_refused(case):
    doc = with_document_bytes(REDLINE, lambda t: DROPPED[case](t).encode())
    for call in (lambda: _native.accept_changes(doc, '{"ids": []}'), lambda: _native.accept_revisions(doc),
                 lambda: _native.reject_revisions(doc)):
        with pytest.raises(_native.QuorvelError, match="^INVALID_XML: .*input document: word/document.xml: "):
            call()


def package_of(body, root_attrs=""):
    """A minimal package around body XML (the root may carry extra attributes)."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml",
                   '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                   '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
                   '<Default Extension="xml" ContentType="application/xml"/>'
                   '<Override PartName="/word/document.xml" ContentType="application/'
                   'vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>')
        z.writestr("_rels/.rels",
                   '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                   '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
                   'relationships/officeDocument" Target="word/document.xml"/></Relationships>')
        z.writestr("word/document.xml",
                   f'<w:document xmlns:w="{builders.W}"{root_attrs}><w:body>{body}<w:sectPr/></w:body></w:document>')
    return out.getvalue()


def paragraphs(texts):
    return "".join(f"<w:p><w:r><w:t>{t}</w:t></w:r></w:p>" for t in texts)


def body_texts(doc):
    import re
    xml = zipfile.ZipFile(io.BytesIO(doc)).read("word/document.xml").decode()
    return [re.sub(r"<[^>]+>", "", p) for p in re.findall(r"<w:p[ >].*?</w:p>|<w:p/>", xml)]


def test_a_comparison_past_its_memory_budget_is_refused_before_it_starts(tmp_path):
    a = package_of(paragraphs("a" for _ in range(2000)))
    b = package_of(paragraphs("b" for _ in range(2000)))
    with pytest.raises(_native.QuorvelError) as e:
        _native.compare_documents(a, b, input_limits={"max_comparison_bytes": 1_000_000})
    message = str(e.value)
    assert message.startswith("INPUT_LIMIT: "), message
    assert "the budget is 1000000 (max_comparison_bytes)" in message
    assert _native.compare_documents(a, b, input_limits={"max_comparison_bytes": 1 << 40})


def test_many_one_letter_paragraphs_under_a_memory_limit(tmp_path):
    # 1.8 million paragraphs, under 300 KB on disk: refused by the default
    # budget before any memory is spent, in a process whose first C++
    # exception this may be.
    a = package_of(paragraphs("a" for _ in range(1_800_000)))
    b = package_of(paragraphs("b" for _ in range(1_800_000)))
    path = tmp_path / "b.docx"
    path.write_bytes(b)
    out = run_child(tmp_path, a, f"_native.compare_documents(data, open({str(path)!r}, 'rb').read())")
    assert out.startswith("QuorvelError INPUT_LIMIT: "), out
    assert "max_comparison_bytes" in out


def test_thousands_of_namespace_declarations_on_the_root():
    attrs = "".join(f' xmlns:n{i}="urn:x-{i}"' for i in range(20_000))
    a = package_of(paragraphs(["one two three"]), attrs)
    b = package_of(paragraphs(["one two four"]), attrs)
    redline = _native.compare_documents(a, b)
    root = zipfile.ZipFile(io.BytesIO(redline)).read("word/document.xml")[:2_000_000]
    assert root.count(b' xmlns:n') == 20_000
    assert body_texts(_native.accept_revisions(redline)) == ["one two four"]
    assert body_texts(_native.reject_revisions(redline)) == ["one two three"]


def test_deeply_nested_content_controls_with_the_depth_limit_lifted():
    def doc(text, depth):
        return package_of("<w:sdt><w:sdtContent>" * depth + paragraphs([text]) + "</w:sdtContent></w:sdt>" * depth)

    limits = {"max_xml_depth": 100_000}
    redline = _native.compare_documents(doc("one two three", 20_000), doc("one two four", 20_000), input_limits=limits)
    assert "Inserted" in _native.get_revisions_json(redline, input_limits=limits)


def with_part(doc, name, text):
    """The package with the named part stored as the given text."""
    src = zipfile.ZipFile(io.BytesIO(doc))
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for info in src.infolist():
            z.writestr(info, text.encode() if info.filename == name else src.read(info))
    return out.getvalue()


REVISION_ROOTS = {
    "main-ins": ("word/document.xml", "ins", "<w:r><w:t>x</w:t></w:r>"),
    "header-del": ("word/header1.xml", "del", "<w:p><w:r><w:delText>x</w:delText></w:r></w:p>"),
    "header-cell-del": ("word/header1.xml", "cellDel", "<w:p/>"),
}
ROOT_CALLS = {
    "accept_revisions": lambda d: _native.accept_revisions(d),
    "reject_revisions": lambda d: _native.reject_revisions(d),
    "compare_original": lambda d: _native.compare_documents(d, ACCENTED),
    "compare_modified": lambda d: _native.compare_documents(ACCENTED, d),
}


@pytest.mark.parametrize("fn", sorted(ROOT_CALLS))
@pytest.mark.parametrize("case", sorted(REVISION_ROOTS))
def test_a_part_whose_root_is_a_revision_mark_is_refused(case, fn):
    # Resolving such a root would leave the part without one. (The change
    # list does not see it, so a selection of changes selects nothing and
    # hands the package back as it is.)
    name, local, content = REVISION_ROOTS[case]
    text = (f'<?xml version="1.0"?><w:{local} xmlns:w="{builders.W}" w:id="1" w:author="a">'
            f"{content}</w:{local}>")
    doc = with_part(builders.build(["a"], header="h"), name, text)
    with pytest.raises(_native.QuorvelError, match=f"{name}: the root element is a revision mark \\(w:{local}\\)"):
        ROOT_CALLS[fn](doc)


# The table of hostile inputs: each call runs in a child process under an
# address-space limit, and ends in a result (whose packages every standard
# ZIP and XML reader opens), MemoryError, or QuorvelError whose message starts
# with its code.

TABLE_CHILD = textwrap.dedent("""
    import io, json, resource, sys, zipfile, xml.dom.minidom
    resource.setrlimit(resource.RLIMIT_AS, ({limit}, {limit}))
    from quorvel_redlines import _native
    data, other = (open(p, "rb").read() for p in sys.argv[1:3])
    calls = {calls!r}
    def packages(value):
        if isinstance(value, bytes) and value.startswith(b"PK"):
            yield value
        elif isinstance(value, (tuple, list)):
            for v in value:
                yield from packages(v)
    def opens(package):
        with zipfile.ZipFile(io.BytesIO(package)) as z:
            assert z.testzip() is None
            for name in z.namelist():
                if name.endswith((".xml", ".rels")):
                    xml.dom.minidom.parseString(z.read(name))
    for fn, call in sorted(calls.items()):
        try:
            result = eval(call)
        except MemoryError:
            print(fn, "MemoryError")
        except _native.QuorvelError as e:
            print(fn, "QuorvelError", " ".join(str(e).splitlines())[:300])
        else:
            for package in packages(result):
                opens(package)
            if isinstance(result, tuple) and isinstance(result[0], bool):
                # An edit plan's answer: applied, or refused with a code.
                report = json.loads(result[-1])
                print(fn, "result", "applied" if result[0] else
                      "refused " + report["code"] + " " + " ".join(report["message"].splitlines())[:300])
            else:
                print(fn, "result")
""")


def run_table_child(tmp_path, calls, data, other=b"", limit=2 << 30):
    """Each call's outcome line by function name, all run in one child."""
    a, b = tmp_path / "a.bin", tmp_path / "b.bin"
    a.write_bytes(data)
    b.write_bytes(other)
    code = TABLE_CHILD.format(limit=limit, calls=calls)
    done = subprocess.run([sys.executable, "-c", code, str(a), str(b)], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr[-2000:]
    return dict(line.split(" ", 1) for line in done.stdout.splitlines())


# Calls on one package `data` (`other` is a plain document).
PACKAGE_CALLS = {
    "inspect_json": "_native.inspect_json(data)",
    "accept_revisions": "_native.accept_revisions(data)",
    "reject_revisions": "_native.reject_revisions(data)",
    "accept_changes": "_native.accept_changes(data, '{\"ids\": []}')",
    "reject_changes": "_native.reject_changes(data, '{\"ids\": []}')",
    "get_revisions_json": "_native.get_revisions_json(data)",
    "docx_to_pdf": "_native.docx_to_pdf(data)",
    "validate_json": "_native.validate_json(data)",
    "repair_json": "_native.repair_json(data)",
    "markdown": "_native.markdown(data)",
    "compare_original": "_native.compare_documents(data, other)",
    "compare_modified": "_native.compare_documents(other, data)",
    "scrub_json": "_native.scrub_json(data, '{}')",
    "read_view": "_native.read_view(data)",
    "changed_view": "_native.changed_view(data, 'A')",
    "audit_json": "_native.audit_json(data)",
    "update_fields": "_native.update_fields(data)",
}

PACKAGE_FAULT_CODES = {
    "name not UTF-8, local header differs": "INVALID_PACKAGE",
    "CRC mismatch": "INVALID_PACKAGE",
    "duplicate main part": "DUPLICATE_PART",
    "local and central names differ": "INVALID_PACKAGE",
}


@pytest.mark.parametrize("case", sorted(PACKAGE_FAULT_CODES))
def test_package_faults_are_refused_alike_by_every_function(tmp_path, case):
    outcomes = run_table_child(tmp_path, PACKAGE_CALLS, hostile.PACKAGE_FAULTS[case], hostile.PLAIN)
    wrong = {fn: out for fn, out in outcomes.items()
             if not out.startswith(f"QuorvelError {PACKAGE_FAULT_CODES[case]}: ")}
    assert not wrong and len(outcomes) == len(PACKAGE_CALLS), wrong


def test_a_name_that_is_not_utf8_is_quoted_escaped():
    with pytest.raises(_native.QuorvelError) as e:
        _native.inspect_json(hostile.PACKAGE_FAULTS["name not UTF-8, local header differs"])
    assert "word/endnotes.xm\\xcf" in str(e.value)


def test_a_name_that_is_not_utf8_is_written_back_readable(tmp_path):
    fns = ["accept_revisions", "reject_revisions", "scrub_json", "update_fields", "accept_changes", "compare_original"]
    outcomes = run_table_child(tmp_path, {fn: PACKAGE_CALLS[fn] for fn in fns}, hostile.NON_UTF8_NAME, hostile.PLAIN)
    assert outcomes == {fn: "result" for fn in fns}


# Functions that read parts leniently and write them back, or read their
# text, refuse what the lenient read would change.
REFUSING = ["accept_revisions", "reject_revisions", "accept_changes", "reject_changes", "get_revisions_json",
            "compare_original", "compare_modified", "scrub_json", "repair_json", "inspect_json", "markdown",
            "read_view", "audit_json", "update_fields"]


@pytest.mark.parametrize("case", sorted(hostile.MALFORMED))
def test_parts_that_are_not_well_formed_are_refused(tmp_path, case):
    outcomes = run_table_child(tmp_path, {fn: PACKAGE_CALLS[fn] for fn in REFUSING}, hostile.MALFORMED[case],
                               hostile.PLAIN)
    wrong = {fn: out for fn, out in outcomes.items() if not out.startswith("QuorvelError INVALID_XML: ")}
    assert not wrong and len(outcomes) == len(REFUSING), wrong


@pytest.mark.parametrize("case", sorted(hostile.MALFORMED))
def test_validation_reports_parts_that_are_not_well_formed(case):
    findings = json.loads(_native.validate_json(hostile.MALFORMED[case]))
    assert [f["part"] for f in findings if f["code"] == "MALFORMED_XML"] == ["word/document.xml"], findings


def test_two_body_sections_are_refused_with_a_code():
    with pytest.raises(_native.QuorvelError, match=r"^INVALID_XML: .*multiple body-level sectPr"):
        _native.compare_documents(hostile.TWO_BODY_SECTIONS, hostile.PLAIN)


def test_a_reference_document_that_is_not_a_package_is_refused_code_first():
    with pytest.raises(_native.QuorvelError, match=r"^INVALID_PACKAGE: reference document: "):
        _native.markdown_to_docx("# x", reference=b"PK not a zip")


@pytest.mark.parametrize("case", sorted(hostile.PLAN_FAULTS))
@pytest.mark.parametrize("fn", ["edit_json", "preview_json"])
def test_plan_faults_are_refused_saying_what_is_wrong(case, fn):
    plan, message = hostile.PLAN_FAULTS[case]
    result = getattr(_native, fn)(hostile.PLAIN, plan)
    assert result[0] is False
    report = json.loads(result[-1])
    assert report["code"] == "INVALID_PLAN", report
    assert message in report["message"], report


PICTURE_CALLS = {"docx_to_pdf": "_native.docx_to_pdf(data{})", "docx_to_png": "_native.docx_to_png(data{})",
                 "render": "_native.render(data, png_dpi=10{})", "read_view": "_native.read_view(data{})",
                 "update_fields": "_native.update_fields(data{})", "audit_json": "_native.audit_json(data{})"}


def picture_calls(limits=None):
    return {fn: call.format(f", input_limits={limits!r}" if limits is not None else "")
            for fn, call in PICTURE_CALLS.items()}


def test_a_large_picture_referenced_often_is_decoded_once_within_a_budget(tmp_path):
    outcomes = run_table_child(tmp_path, picture_calls(), hostile.large_picture_referenced(40), limit=3 << 30)
    assert all(outcomes[fn].startswith("QuorvelError INPUT_LIMIT: ") for fn in ("docx_to_pdf", "docx_to_png",
                                                                              "render")), outcomes
    assert all(out == "result" or out.startswith("QuorvelError INPUT_LIMIT: ") for out in outcomes.values()), outcomes
    few = run_table_child(tmp_path, {"docx_to_pdf": PICTURE_CALLS["docx_to_pdf"].format("")},
                          hostile.large_picture_referenced(3))
    assert few == {"docx_to_pdf": "result"}


@pytest.mark.parametrize("pixels,refused", [(40_000_000, True), (48_000_000, False)])
def test_the_picture_budget_is_the_callers_to_set(tmp_path, pixels, refused):
    # Three references to one 4000 x 4000 picture hand out 48 million pixels.
    outcomes = run_table_child(tmp_path, picture_calls({"max_decoded_pixels": pixels}),
                               hostile.large_picture_referenced(3))
    reason = f"opening DOCX: the document's pictures decode to more than {pixels} pixels (max_decoded_pixels)"
    for fn, out in outcomes.items():
        if not refused:
            assert out == "result", (fn, out)
        elif fn == "read_view":
            assert out == "result", out  # the page markers come from the document's breaks
        else:
            assert out.startswith("QuorvelError INPUT_LIMIT: ") and out.endswith(reason), (fn, out)
    if refused:
        warnings = _native.read_view(hostile.large_picture_referenced(3), input_limits={"max_decoded_pixels": pixels})[1]
        assert any("INPUT_LIMIT: " in w for w in warnings), warnings


def test_the_render_functions_take_the_admission_budgets_too():
    doc = hostile.large_picture_referenced(1)
    for call in picture_calls({"max_entries": 3}).values():
        if "read_view" in call:
            continue
        with pytest.raises(_native.QuorvelError, match=r"^INPUT_LIMIT: .*ZIP entries; the limit is 3"):
            eval(call, {"_native": _native, "data": doc})


def test_link_targets_with_control_characters_are_written_readable(tmp_path):
    # XML cannot hold such characters: the relationship target carries them
    # as URI escapes.
    calls = {"markdown_to_docx": "_native.markdown_to_docx(data.decode())"}
    assert run_table_child(tmp_path, calls, b"[l](F\x0bv#a) and [m](G\x0ew)") == {"markdown_to_docx": "result"}


@pytest.mark.parametrize("case", sorted(hostile.LARGE_PLANS))
def test_preview_and_edit_agree_on_plans_that_grow_the_document(tmp_path, case):
    # What the preview lets through the edit applies, and what the edit
    # refuses the preview refuses alike, with the code first in the message.
    calls = {fn: f"_native.{fn}(data, other.decode())" for fn in ("preview_json", "edit_json")}
    outcomes = run_table_child(tmp_path, calls, hostile.PLAIN, hostile.LARGE_PLANS[case]().encode(), limit=3 << 30)
    preview, edit = outcomes["preview_json"], outcomes["edit_json"]
    assert preview.split(" ")[:3] == edit.split(" ")[:3], outcomes
    if edit.startswith("result refused"):
        code, message = edit.split(" ")[2], edit.split(" ", 3)[3]
        assert message.startswith(code + ": ") and "I/O error" not in message, outcomes


# Calls whose arguments the module refuses, each with the code its message
# starts with. `DOC` is a plain document, `REDLINE` one with a tracked change.
BAD_ARGUMENTS = {
    "read_view paragraph past the last": ("_native.read_view(DOC, paragraphs='p99')", "ANCHOR_NOT_FOUND"),
    "read_view table that is not there": ("_native.read_view(DOC, paragraphs='t9')", "ANCHOR_NOT_FOUND"),
    "read_view malformed selection": ("_native.read_view(DOC, paragraphs='zz')", "INVALID_ARGUMENT"),
    "read_view track_changes": ("_native.read_view(DOC, track_changes='x')", "INVALID_ARGUMENT"),
    "read_view by without changed": ("_native.read_view(DOC, by='x')", "INVALID_ARGUMENT"),
    "read_view changed with head": ("_native.read_view(DOC, changed=True, head=1)", "INVALID_ARGUMENT"),
    "read_view range past the last": ("_native.read_view(DOC, paragraphs='p1-p99')", "ANCHOR_NOT_FOUND"),
    "markdown track_changes": ("_native.markdown(DOC, track_changes='x')", "INVALID_ARGUMENT"),
    "accept_changes malformed filter": ("_native.accept_changes(DOC, '{')", "INVALID_ARGUMENT"),
    "accept_changes unknown id": ("_native.accept_changes(REDLINE, '{\"ids\":[\"999\"]}')", "UNKNOWN_CHANGE"),
    "reject_changes unknown id": ("_native.reject_changes(REDLINE, '{\"ids\":[\"999\"]}')", "UNKNOWN_CHANGE"),
    "compare unknown limit": ("_native.compare_documents(DOC, DOC, input_limits={'x': 1})", "INVALID_ARGUMENT"),
    "docx_to_pdf unknown limit": ("_native.docx_to_pdf(DOC, input_limits={'max_pixels': 1})", "INVALID_ARGUMENT"),
    "docx_to_pdf revisions": ("_native.docx_to_pdf(DOC, revisions='zz')", "INVALID_ARGUMENT"),
    "docx_to_pdf palette alone": ("_native.docx_to_pdf(DOC, revision_palette='zz')", "INVALID_ARGUMENT"),
    "docx_to_png dpi 0": ("_native.docx_to_png(DOC, dpi=0)", "INVALID_ARGUMENT"),
    "render page past the last": ("_native.render(DOC, pages=[99])", "INVALID_ARGUMENT"),
    "render dpi NaN": ("_native.render(DOC, png_dpi=float('nan'))", "INVALID_ARGUMENT"),
    "diff_render_json dpi 0": ("_native.diff_render_json(DOC, DOC, dpi=0)", "INVALID_ARGUMENT"),
    "report_jsonl malformed": ("_native.report_jsonl('{')", "INVALID_ARGUMENT"),
    "report_jsonl not a report": ("_native.report_jsonl('[]')", "INVALID_ARGUMENT"),
    "append_json malformed options": ("_native.append_json(DOC, DOC, '{')", "INVALID_ARGUMENT"),
    "markdown_to_docx page": ("_native.markdown_to_docx('x', page='zz')", "INVALID_ARGUMENT"),
    "markdown_to_docx track_changes": ("_native.markdown_to_docx('x', track_changes='zz')", "INVALID_ARGUMENT"),
    "scrub_json unknown option": ("_native.scrub_json(DOC, '{\"zz\":1}')", "INVALID_ARGUMENT"),
    "audit_json unknown rule": ("_native.audit_json(DOC, ['ZZ'])", "INVALID_ARGUMENT"),
    "update_fields picture budget": ("_native.update_fields(PICTURES, input_limits={'max_decoded_pixels': 1000})",
                                     "INPUT_LIMIT"),
    "audit_json picture budget": ("_native.audit_json(PICTURES, input_limits={'max_decoded_pixels': 1000})",
                                  "INPUT_LIMIT"),
}
ARGUMENT_VALUES = {"DOC": hostile.PLAIN, "REDLINE": REDLINE, "PICTURES": hostile.large_picture_referenced(1)}


@pytest.mark.parametrize("case", sorted(BAD_ARGUMENTS))
def test_refused_arguments_are_named_by_a_code_first(case):
    call, code = BAD_ARGUMENTS[case]
    with pytest.raises(_native.QuorvelError) as e:
        eval(call, {"_native": _native, **ARGUMENT_VALUES})
    assert str(e.value).startswith(code + ": "), str(e.value)


def lying_png(width, height):
    """A PNG whose header announces width x height pixels over almost no data."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    import zlib
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(b"\x00" * 64)) + chunk(b"IEND", b"")


def lying_jpeg(width, height):
    """A JPEG start and frame header announcing width x height, and nothing to decode."""
    jfif = b"\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00"
    frame = struct.pack(">BBHBHHB", 0xFF, 0xC0, 11, 8, height, width, 1) + b"\x01\x11\x00"
    return b"\xff\xd8" + jfif + frame + b"\xff\xd9"


def picture_document(picture, times):
    import docx
    from docx.shared import Inches
    d = docx.Document()
    for _ in range(times):
        d.add_paragraph().add_run().add_picture(io.BytesIO(picture), width=Inches(2), height=Inches(2))
    out = io.BytesIO()
    d.save(out)
    return out.getvalue()


# Picture bombs, each in a child under an address-space limit: the pictures
# are budgeted from their headers before they are decoded, every reference
# shares the one decoded copy, and a page raster holds a large picture at
# about the size it is drawn at. (limit in MiB, budget, the calls' outcomes)
PICTURE_BOMBS = {
    # Just under the pixel limit, one bit a pixel on disk: drawn within the
    # 3 bytes a pixel its one decoded copy takes.
    "one picture of 16383 x 16383": (lambda: picture_document(hostile.large_png(16383), 1), 1536, None, "result"),
    # 64 million pixels each: one copy decoded, the budget passed by the
    # fifth reference.
    "ten references to 8000 x 8000": (lambda: picture_document(hostile.large_png(8000), 10), 768, None,
                                      "INPUT_LIMIT"),
    # Refused from the header alone: nothing is decoded.
    "a picture over the caller's budget": (lambda: picture_document(hostile.large_png(16383), 1), 512, 1_000_000,
                                           "INPUT_LIMIT"),
    "a PNG header that lies": (lambda: picture_document(lying_png(16000, 16000), 3), 512, 1_000_000, "INPUT_LIMIT"),
    "a JPEG header that lies": (lambda: picture_document(lying_jpeg(60000, 4000), 3), 512, 1_000_000, "INPUT_LIMIT"),
}


@pytest.mark.parametrize("case", sorted(PICTURE_BOMBS))
def test_picture_bombs_stay_within_their_budget(tmp_path, case):
    make, mib, pixels, expected = PICTURE_BOMBS[case]
    limits = {"max_decoded_pixels": pixels} if pixels else None
    calls = {fn: call for fn, call in picture_calls(limits).items() if fn in ("docx_to_pdf", "docx_to_png", "render",
                                                                              "read_view")}
    outcomes = run_table_child(tmp_path, calls, make(), limit=mib << 20)
    for fn, out in outcomes.items():
        if expected == "result" or fn == "read_view":
            assert out == "result", (case, fn, out)
        else:
            assert out.startswith("QuorvelError INPUT_LIMIT: ") and "(max_decoded_pixels)" in out, (case, fn, out)
