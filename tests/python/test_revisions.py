"""Whole-document and selective accept and reject, and the change list, end to end."""
import io
import json
import pathlib

import docx
import pytest

from quorvel_redlines import _native

FIXTURES = pathlib.Path(__file__).resolve().parent.parent / "fixtures" / "changes"
NAMES = ["contract", "table", "notes", "header-lists"]


def read(name):
    return (FIXTURES / name).read_bytes()


def body_text(data):
    """Body paragraphs, table cells included, as python-docx reads them."""
    d = docx.Document(io.BytesIO(data))
    out = [p.text for p in d.paragraphs]
    for t in d.tables:
        for row in t.rows:
            out.extend(c.text for c in row.cells)
    return out


@pytest.mark.parametrize("name", NAMES)
def test_accept_all_gives_modified_and_reject_all_gives_original(name):
    tracked = read(f"{name}.tracked.docx")
    assert body_text(_native.accept_revisions(tracked)) == body_text(read(f"{name}.modified.docx"))
    assert body_text(_native.reject_revisions(tracked)) == body_text(read(f"{name}.docx"))


def test_change_list_and_selective_resolution():
    tracked = read("contract.tracked.docx")
    changes = json.loads(_native.list_changes_json(tracked))
    assert changes and all(c["id"].startswith("body:rev:") for c in changes)
    # The empty filter selects everything; an empty id list selects nothing.
    assert body_text(_native.accept_changes(tracked, "{}")) == body_text(_native.accept_revisions(tracked))
    kept = _native.accept_changes(tracked, '{"ids": []}')
    assert json.loads(_native.list_changes_json(kept)) == changes
    assert body_text(_native.reject_changes(tracked, '{"kinds": null}')) == body_text(
        _native.reject_revisions(tracked))


def test_refusals_reach_python_with_their_code_first():
    with pytest.raises(_native.QuorvelError, match=r"^INVALID_PACKAGE|^UNSUPPORTED_PACKAGE"):
        _native.accept_revisions(b"not a zip at all")
    with pytest.raises(_native.QuorvelError, match=r"^INVALID_ARGUMENT: invalid change filter: "):
        _native.accept_changes(read("contract.tracked.docx"), '{"kinds": ["insert"]}')


def test_unknown_change_id_and_selection_of_nothing():
    tracked = read("table.tracked.docx")
    with pytest.raises(_native.QuorvelError, match=r"^UNKNOWN_CHANGE: no tracked change body:rev:nope$"):
        _native.reject_changes(tracked, '{"ids": ["body:rev:nope"]}')
    # Nothing selected: the input comes back byte for byte.
    assert _native.reject_changes(tracked, '{"authors": ["Nobody at all"]}') == tracked


def test_each_listed_change_resolves_on_its_own():
    tracked = read("table.tracked.docx")
    changes = json.loads(_native.list_changes_json(tracked))
    for change in changes[:6]:
        selector = json.dumps({"ids": [change["id"]]})
        for resolve in (_native.accept_changes, _native.reject_changes):
            left = json.loads(_native.list_changes_json(resolve(tracked, selector)))
            assert change["id"] not in [c["id"] for c in left]


_TRANSITIONAL_TO_STRICT = [
    (b"http://schemas.openxmlformats.org/wordprocessingml/2006/main", b"http://purl.oclc.org/ooxml/wordprocessingml/main"),
    (b"http://schemas.openxmlformats.org/officeDocument/2006/relationships",
     b"http://purl.oclc.org/ooxml/officeDocument/relationships"),
]


def _as_strict(data):
    import zipfile

    with zipfile.ZipFile(io.BytesIO(data)) as z:
        files = {n: z.read(n) for n in z.namelist()}
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, part in files.items():
            if name.endswith(".xml") or name.endswith(".rels"):
                for old, new in _TRANSITIONAL_TO_STRICT:
                    part = part.replace(old, new)
            z.writestr(name, part)
    return out.getvalue()


def test_revision_list_of_a_strict_document_is_that_of_its_transitional_form():
    tracked = read("contract.tracked.docx")
    strict = _as_strict(tracked)
    listed = json.loads(_native.get_revisions_json(strict))
    assert listed and listed == json.loads(_native.get_revisions_json(tracked))
