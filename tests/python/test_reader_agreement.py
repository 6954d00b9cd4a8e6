"""Every call reads a document by the same rules: what a reading call
refuses, validation reports as a finding of the same code (and repair mends
or says it cannot), the calls that rewrite a document refuse it alike, and
what they write reads back."""
import io
import json
import pathlib
import re
import sys
import zipfile

import pytest

import builders
from quorvel_redlines import _native

FUZZ = pathlib.Path(__file__).resolve().parents[2] / "fuzz"
sys.path.insert(0, str(FUZZ))
import readback  # noqa: E402

R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
BASE = builders.build(["hello world"])


def edited(change, data=BASE):
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        parts = {n: z.read(n).decode("utf-8", "surrogateescape") for n in z.namelist()}
    change(parts)
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, text in parts.items():
            z.writestr(name, text.encode("utf-8", "surrogateescape"))
    return out.getvalue()


def styles_target(target):
    def change(parts):
        rels = "word/_rels/document.xml.rels"
        parts[rels] = re.sub(r'(Type="[^"]*/styles" Target=")[^"]*"', lambda m: m.group(1) + target + '"', parts[rels])
    return change


def no_body(parts):
    parts["word/document.xml"] = re.sub(r"<w:body>.*</w:body>", "", parts["word/document.xml"], flags=re.S)


def external_main(parts):
    parts["_rels/.rels"] = re.sub(r'(Type="[^"]*/officeDocument" Target=")[^"]*"',
                                  r'\1file:///tmp/x.docx" TargetMode="External"', parts["_rels/.rels"])


def missing_footnotes(parts):
    rels = "word/_rels/document.xml.rels"
    parts[rels] = parts[rels].replace(
        "</Relationships>", f'<Relationship Id="rId99" Type="{R}/footnotes" Target="footnotes.xml"/></Relationships>')


def svg_with_entity(parts):
    parts["word/media/image1.svg"] = ('<?xml version="1.0"?><!DOCTYPE svg [<!ENTITY a "aaaa">]>'
                                      '<svg xmlns="http://www.w3.org/2000/svg">&a;</svg>')
    rels = "word/_rels/document.xml.rels"
    parts[rels] = parts[rels].replace(
        "</Relationships>", f'<Relationship Id="rId98" Type="{R}/image" Target="media/image1.svg"/></Relationships>')
    parts["[Content_Types].xml"] = parts["[Content_Types].xml"].replace(
        "</Types>", '<Default Extension="svg" ContentType="image/svg+xml"/></Types>')


# Packages the readers refuse, with the code they refuse with.
UNREADABLE = {
    "the body deleted": (no_body, "UNSUPPORTED_PACKAGE"),
    "an SVG picture declaring an entity": (svg_with_entity, "INVALID_XML"),
    "the main part an external file": (external_main, "INVALID_PACKAGE"),
    "a missing footnotes part": (missing_footnotes, "INVALID_PACKAGE"),
    "styles at a fragment": (styles_target("styles.xml#frag"), "INVALID_PACKAGE"),
    "styles at an escaped climb": (styles_target("%2e%2e/%2e%2e/etc/passwd"), "INVALID_PACKAGE"),
    "styles at a drive path": (styles_target("C:\\Windows\\win.ini"), "INVALID_PACKAGE"),
    "styles at the content types": (styles_target("[Content_Types].xml"), "INVALID_PACKAGE"),
}

REWRITERS = {
    "accept_revisions": lambda d: _native.accept_revisions(d),
    "reject_revisions": lambda d: _native.reject_revisions(d),
    "accept_changes": lambda d: _native.accept_changes(d, '{"ids": []}'),
    "reject_changes": lambda d: _native.reject_changes(d, '{"ids": []}'),
    "scrub_json": lambda d: _native.scrub_json(d, "{}"),
    "append_json": lambda d: _native.append_json(d, BASE, "{}"),
    "read_view": lambda d: _native.read_view(d),
}


@pytest.mark.parametrize("case", sorted(UNREADABLE))
def test_what_the_readers_refuse_every_call_refuses_and_validation_reports(case):
    change, code = UNREADABLE[case]
    doc = edited(change)
    with pytest.raises(_native.QuorvelError) as read:
        _native.markdown(doc)
    assert str(read.value).startswith(code + ": "), str(read.value)
    assert readback.refusals(doc).keys() == readback.READERS.keys()
    findings = json.loads(_native.validate_json(doc))
    assert code in [f["code"] for f in findings], findings
    repaired = json.loads(_native.repair_json(doc)[1])
    assert code in [f["code"] for f in repaired["remaining"]], repaired
    # The calls that rewrite it refuse it too: with the readers' refusal where
    # they would have written a document, else with their own.
    for name, call in REWRITERS.items():
        with pytest.raises(_native.QuorvelError, match=r"^[A-Z_]+: "):
            call(doc)


def test_a_readable_document_has_no_reading_finding_and_rewrites_read_back():
    assert readback.refusals(BASE) == {}
    assert json.loads(_native.validate_json(BASE)) == []
    assert readback.written_reads_back(BASE) is None


def corpus():
    """The packages of the fuzz seeds and of the mutation fuzzer's kept corpus."""
    return sorted(p for p in (FUZZ / "corpus").rglob("*") if p.is_file() and p.read_bytes()[:2] == b"PK")


def test_every_fuzz_input_reads_alike_and_what_is_written_reads_back():
    inputs = corpus()
    assert len(inputs) > 100
    problems = {}
    for path in inputs:
        data = path.read_bytes()
        for check in (readback.validation_agrees, readback.written_reads_back):
            if problem := check(data):
                problems[str(path.relative_to(FUZZ))] = problem
    assert problems == {}
