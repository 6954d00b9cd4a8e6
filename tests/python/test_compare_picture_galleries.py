"""Paragraphs of nothing but pictures: a gallery whose pictures all stand in
the other document is compared picture by picture, so a word or an empty
smart tag added beside one picture is the only change marked; pictures
really replaced are still marked. Both readings give the two documents, and
comparing each with the document it should equal lists no change."""
import io
import json
import pathlib
import zipfile

import pytest

from quorvel_redlines import _native

from builders import body_paragraphs, with_pictures

CORPUS = pathlib.Path(__file__).resolve().parents[2] / ".." / "shared" / "corpus" / "real"

RED, GREEN, BLUE, GREY = (255, 0, 0), (0, 255, 0), (0, 0, 255), (90, 90, 90)
YELLOW, CYAN = (255, 255, 0), (0, 255, 255)
SMART_TAG = '<w:smartTag w:uri="urn:schemas-microsoft-com:office:smarttags" w:element="place"/>'
WORD = '<w:r><w:t xml:space="preserve"> Egypt</w:t></w:r>'


def with_last_paragraph_ending(data, xml):
    """The package with xml put at the end of the body's last paragraph."""
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        files = {n: z.read(n) for n in z.namelist()}
    main = files["word/document.xml"].decode()
    at = main.rindex("</w:p>")
    files["word/document.xml"] = (main[:at] + xml + main[at:]).encode()
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, part in files.items():
            z.writestr(name, part)
    return out.getvalue()


def listed(redline):
    return [(c["kind"], c["target"]) for c in json.loads(_native.list_changes_json(redline))]


def assert_readings(original, modified, redline):
    accepted, rejected = _native.accept_revisions(redline), _native.reject_revisions(redline)
    assert body_paragraphs(accepted) == body_paragraphs(modified)
    assert body_paragraphs(rejected) == body_paragraphs(original)
    assert listed(_native.compare_documents(modified, accepted)) == []
    assert listed(_native.compare_documents(original, rejected)) == []


GALLERY = [RED, GREEN, BLUE]

# (original, modified, the changes the redline lists)
ROWS = {
    # The gallery's paragraphs once read as unrelated to the modified's as
    # soon as one paragraph differed at all: every picture was replaced.
    "a word beside the last picture": (with_pictures(GALLERY), with_last_paragraph_ending(with_pictures(GALLERY), WORD),
                                       [("insertion", "text")]),
    "a word beside the last picture taken away": (with_last_paragraph_ending(with_pictures(GALLERY), WORD),
                                                  with_pictures(GALLERY), [("deletion", "text")]),
    "an empty smart tag beside the last picture": (with_pictures(GALLERY),
                                                   with_last_paragraph_ending(with_pictures(GALLERY), SMART_TAG), []),
    # A picture taken out of a gallery or put in it: the other pictures once
    # read as replaced too (every one after the first deleted and inserted).
    "a picture taken out of the gallery": (with_pictures(GALLERY + [YELLOW, CYAN]),
                                           with_pictures([RED, BLUE, YELLOW, CYAN]),
                                           [("deletion", "paragraph_mark"), ("deletion", "text")]),
    "a picture put in the gallery": (with_pictures([RED, BLUE, YELLOW, CYAN]), with_pictures(GALLERY + [YELLOW, CYAN]),
                                     [("insertion", "paragraph_mark"), ("insertion", "text")]),
    "the last picture taken out of the gallery": (with_pictures(GALLERY + [YELLOW, CYAN]), with_pictures(GALLERY + [YELLOW]),
                                                  [("deletion", "paragraph_mark"), ("deletion", "text")]),
    # Words really changed beside the pictures are marked.
    "the word beside the last picture changed": (
        with_last_paragraph_ending(with_pictures(GALLERY), WORD),
        with_last_paragraph_ending(with_pictures(GALLERY), SMART_TAG + WORD.replace("Egypt", "Israel")),
        [("deletion", "text"), ("insertion", "text")]),
}


@pytest.mark.parametrize("name", list(ROWS))
def test_a_gallery_whose_pictures_stand_on_both_sides_marks_only_what_changed(name):
    original, modified, changes = ROWS[name]
    redline = _native.compare_documents(original, modified)
    assert sorted(listed(redline)) == sorted(changes)
    assert_readings(original, modified, redline)


@pytest.mark.parametrize("modified", [["Holiday notes", GREY, (10, 200, 10), (200, 10, 200)], [RED, GREY, BLUE]],
                         ids=["other pictures and text", "one picture replaced"])
def test_a_gallery_whose_pictures_do_not_all_stand_on_the_other_side_is_replaced_whole(modified):
    original, modified = with_pictures(GALLERY), with_pictures(modified)
    redline = _native.compare_documents(original, modified)
    kinds = listed(redline)
    assert kinds.count(("deletion", "text")) == 3 and ("insertion", "text") in kinds
    assert_readings(original, modified, redline)


# Real pairs whose redline's readings once compared with their documents as
# changed: a gallery of pictures against a text the accepted redline left
# empty smart tags of.
REAL_PAIRS = [
    ("pydocx-having-images", "pandoc-nested_smart_tags"),
    ("pandoc-nested_smart_tags", "pydocx-having-images"),
]


@pytest.mark.skipif(not CORPUS.exists(), reason="needs the shared corpus of real documents")
@pytest.mark.parametrize("original,modified", REAL_PAIRS, ids=[f"{a}->{b}" for a, b in REAL_PAIRS])
def test_real_pairs_read_back_as_their_documents(original, modified):
    a = (CORPUS / f"{original}.docx").read_bytes()
    b = (CORPUS / f"{modified}.docx").read_bytes()
    assert_readings(a, b, _native.compare_documents(a, b))
