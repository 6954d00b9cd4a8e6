"""Redlines the conformance run over real documents found wrong, each shape
built small: accepting all gives the modified document's paragraphs,
rejecting all the original's (as python-docx reads them), and validating
the redline finds nothing its inputs do not have."""
import json
import pathlib

import pytest

from quorvel_redlines import _native

from builders import body_paragraphs, package

REAL = pathlib.Path("/work/shared/corpus/real")


def _codes(data):
    return {f["code"] for f in json.loads(_native.validate_json(data))}


def _sound(original, modified):
    redline = _native.compare_documents(original, modified)
    assert body_paragraphs(_native.accept_revisions(redline)) == body_paragraphs(modified)
    assert body_paragraphs(_native.reject_revisions(redline)) == body_paragraphs(original)
    assert _codes(redline) <= _codes(original) | _codes(modified)
    return redline


def _p(inner):
    return f"<w:p>{inner}</w:p>"


def _r(text, rpr=""):
    return f'<w:r>{rpr}<w:t xml:space="preserve">{text}</w:t></w:r>'


# ---- Text doubled on accepting an inserted paragraph ----

SUPER = '<w:rPr><w:vertAlign w:val="superscript"/></w:rPr>'
SUB = '<w:rPr><w:vertAlign w:val="subscript"/></w:rPr>'
MATHS = [_p(_r("m") + _r("2", SUPER))] * 4 + [_p(_r("m") + _r("2", SUB))] * 4
INSERTED = _p(_r("Conformance inserted this paragraph here."))


@pytest.mark.parametrize("after", [0, 3, 7])
def test_a_paragraph_inserted_among_ones_of_a_raised_run_each(after):
    # Paragraphs alike but for their raised or lowered run: accepting the
    # insertion once read the first paragraph "m2m2".
    modified = MATHS[:after + 1] + [INSERTED] + MATHS[after + 1:]
    _sound(package("".join(MATHS)), package("".join(modified)))


def test_real_document_of_raised_runs_with_a_paragraph_inserted():
    import copy
    import io

    import docx
    from docx.oxml.ns import qn

    path = REAL / "pandoc-verbatim_subsuper.docx"
    if not path.exists():
        pytest.skip(f"{path} is not here")
    original = path.read_bytes()
    for after in range(8):
        d = docx.Document(io.BytesIO(original))
        at = [p for p in d.element.body if p.tag == qn("w:p")][after]
        new = copy.deepcopy(at)
        for c in list(new):
            if c.tag != qn("w:pPr"):
                new.remove(c)
        r = new.makeelement(qn("w:r"), {})
        t = r.makeelement(qn("w:t"), {})
        t.text = "Conformance inserted this paragraph here."
        r.append(t)
        new.append(r)
        at.addnext(new)
        out = io.BytesIO()
        d.save(out)
        _sound(original, out.getvalue())


# ---- Ruby text and base in the run a revision wraps whole ----

def _ruby(text, base):
    sized = '<w:rPr><w:sz w:val="11"/></w:rPr>'
    return ('<w:r><w:ruby><w:rubyPr><w:hps w:val="11"/><w:hpsRaise w:val="20"/><w:hpsBaseText w:val="22"/>'
            f'<w:lid w:val="ja-JP"/></w:rubyPr><w:rt>{_r(text, sized)}</w:rt>'
            f'<w:rubyBase>{_r(base)}</w:rubyBase></w:ruby></w:r>')


RUBY = _p(_ruby("とうきょう", "東京"))
PLAIN = _p(_r("A paragraph of plain words beside it."))


@pytest.mark.parametrize("original, modified", [
    (RUBY + PLAIN, PLAIN),
    (PLAIN, RUBY + PLAIN),
    (RUBY + PLAIN, _p(_ruby("zyxwv", "東京")) + PLAIN),
    (RUBY + _p(""), _p(""))
], ids=["deleted", "inserted", "text-replaced", "only-paragraph-deleted"])
def test_a_ruby_in_a_changed_run_is_revised_once(original, modified):
    # The run holding the ruby is wrapped whole; the runs of its text and
    # base were wrapped again, a revision nested in one of its own kind.
    redline = _sound(package(original), package(modified))
    assert "NESTED_SAME_REVISION" not in _codes(redline)
