import pytest

from quorvel_redlines import _native

from builders import build

DOC = build(["Hello"])


@pytest.mark.parametrize("call, message", [
    (lambda: _native.docx_to_pdf(DOC, revisions="custom"), 'INVALID_ARGUMENT: revisions "custom" needs a revision palette'),
    (lambda: _native.render(DOC, revisions="Word"), 'INVALID_ARGUMENT: unknown revisions "Word" (conventional, word, custom)'),
    (lambda: _native.docx_to_png(DOC, revisions="custom", revision_palette="del=#ff000"),
     "INVALID_ARGUMENT: '#ff000': colour must be #RRGGBB"),
    (lambda: _native.docx_to_pdf(DOC, revision_palette="del=#ff0000"),
     'INVALID_ARGUMENT: a revision palette needs revisions "custom"'),
    (lambda: _native.diff_render_json(DOC, DOC, revisions="custom", revision_palette="ins=#0000FF:"),
     "INVALID_ARGUMENT: unknown line style ''"),
])
def test_revision_options_answer_before_rendering(call, message):
    with pytest.raises(_native.QuorvelError) as caught:
        call()
    assert str(caught.value) == message


@pytest.mark.parametrize("name", ["docx_to_pdf", "docx_to_png", "render"])
def test_valid_options_render(name):
    assert getattr(_native, name)(DOC, revisions="custom", revision_palette="del=#00aa00:double-strike")
