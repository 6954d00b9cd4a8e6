"""Real documents whose redlines once read wrong: the pairs in
/work/shared/fixtures/faults, each redline accepting to the modified
document's paragraphs and rejecting to the original's (as python-docx reads
them), with the changes a reviewer counts where a pair pins them."""
import json
import pathlib

import pytest

from quorvel_redlines import _native

from builders import body_paragraphs

FAULTS = pathlib.Path("/work/shared/fixtures/faults")

# name: the revision texts a reviewer reads, or None where only the readings are pinned
PAIRS = {
    "cell-date": ["11/2/2007", "10/17/2003"],
}


@pytest.mark.parametrize("name", list(PAIRS))
def test_fault_pair_reads_both_documents(name):
    original_path, modified_path = FAULTS / f"{name}.docx", FAULTS / f"{name}.modified.docx"
    if not original_path.exists() or not modified_path.exists():
        pytest.skip(f"{FAULTS} is not here")
    original, modified = original_path.read_bytes(), modified_path.read_bytes()
    redline = _native.compare_documents(original, modified)
    assert body_paragraphs(_native.accept_revisions(redline)) == body_paragraphs(modified)
    assert body_paragraphs(_native.reject_revisions(redline)) == body_paragraphs(original)
    if PAIRS[name] is not None:
        texts = [r["text"] for r in json.loads(_native.get_revisions_json(redline))]
        assert texts == PAIRS[name]
