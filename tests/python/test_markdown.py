"""markdown(docx) and markdown(docx, mode): the listing, plain Markdown with
CriticMarkup, and the accepted and rejected readings of the shared fixtures."""
import pathlib
import shutil
import subprocess
import re
import unicodedata

import pytest

import quorvel_redlines._native as native

ROOT = pathlib.Path(__file__).resolve().parents[2]
FIXTURES = ROOT / "tests" / "fixtures"
NAMES = ["contract", "table", "notes", "header-lists"]


def letters(text):
    return "".join(c.lower() for c in text if unicodedata.category(c)[0] in "LN")


def block_letters(markdown):
    return [letters(b) for b in re.split(r"\n\s*\n", markdown) if letters(b)]


def read(name):
    path = FIXTURES / ("comments" if name.startswith("review") else "changes") / name
    if not path.exists():
        pytest.skip(f"{path} missing")
    return path.read_bytes()


@pytest.mark.parametrize("name", NAMES)
def test_accept_and_reject_read_as_the_two_documents(name):
    tracked = read(f"{name}.tracked.docx")
    assert block_letters(native.markdown(tracked, "accept")) == block_letters(
        native.markdown(read(f"{name}.modified.docx"), "all"))
    assert block_letters(native.markdown(tracked, "reject")) == block_letters(
        native.markdown(read(f"{name}.docx"), "all"))


@pytest.mark.parametrize("name", NAMES)
def test_all_shows_tracked_changes_as_criticmarkup(name):
    text = native.markdown(read(f"{name}.tracked.docx"), "all")
    assert "{++" in text or "{--" in text or "{~~" in text
    assert text.endswith("\n") and not text.endswith("\n\n")


def test_review_fixture_has_comment_note_table_and_link():
    text = native.markdown(read("review.docx"), "all")
    assert "{==all twelve milestones==}{>>Alice Reviewer (2024-03-01T10:00:00Z): Please confirm" in text
    assert "|Quarter|Tickets|Median hours|\n|-|-|-|" in text
    assert "[service portal](https://example.com/portal)" in text
    assert "\n[^1]: The standard is set out in Schedule 2.\n" in text
    assert "   - one for travel costs" in text
    # The plain reading with the changes rejected writes no comments.
    assert "{>>" not in native.markdown(read("review.docx"), "reject")


def test_listing_shows_ids_styles_and_emphasis():
    text = native.markdown(read("review.docx"))
    assert text.startswith("[body:p:0 Title] Supplier Review\n\n")
    assert text.endswith("\n") and not text.endswith("\n\n")


def test_legacy_and_rtf_input_are_refused_first():
    with pytest.raises(native.QuorvelError, match="LEGACY_DOC"):
        native.markdown(b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1" + b"\0" * 16, "all")
    with pytest.raises(native.QuorvelError, match="UNSUPPORTED_PACKAGE"):
        native.markdown(b"{\\rtf1 hello}", "all")
    with pytest.raises(native.QuorvelError, match="^INVALID_PACKAGE: cannot read the document: not a ZIP file"):
        native.markdown(b"PK", "accept")


def test_bad_mode_is_refused():
    with pytest.raises(native.QuorvelError, match="^INVALID_ARGUMENT: track_changes must be all, accept or reject"):
        native.markdown(read("review.docx"), "All")


def _with_big_headers(count, size):
    """The review fixture plus header parts that each inflate to `size` bytes
    (an XML comment of blanks), written in chunks."""
    import io
    import zipfile
    src = zipfile.ZipFile(io.BytesIO(read("review.docx")))
    out = io.BytesIO()
    rels = src.read("word/_rels/document.xml.rels").decode()
    extra = "".join(
        f'<Relationship Id="big{i}" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/header"'
        f' Target="big{i}.xml"/>' for i in range(count))
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        for item in src.infolist():
            data = src.read(item.filename)
            if item.filename == "word/_rels/document.xml.rels":
                data = rels.replace("</Relationships>", extra + "</Relationships>").encode()
            z.writestr(item.filename, data)
        chunk = b" " * (1 << 20)
        for i in range(count):
            with z.open(f"word/big{i}.xml", "w", force_zip64=True) as f:
                f.write(b'<w:hdr xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><!--')
                for _ in range(size // len(chunk)):
                    f.write(chunk)
                f.write(b"--></w:hdr>")
    return out.getvalue()


def test_inflation_budget_counts_only_the_parts_a_view_reads():
    # Two headers of 135 MiB each pass the 256 MiB total: the plain view never
    # reads headers, the agent view stops with the admission limit.
    docx = _with_big_headers(2, 135 << 20)
    assert native.markdown(docx, "all").startswith("# Supplier Review")
    with pytest.raises(native.QuorvelError) as e:
        native.read_view(docx, page_markers=False)
    assert str(e.value).startswith("INPUT_LIMIT")


@pytest.mark.skipif(shutil.which("pandoc") is None, reason="pandoc not installed")
@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("mode", ["accept", "reject"])
def test_letters_agree_with_pandoc_in_the_same_reading(name, mode):
    # pandoc separates list items by blank lines where we keep tight lists,
    # so the letters are compared in reading order across blocks.
    path = FIXTURES / "changes" / f"{name}.tracked.docx"
    ours = "".join(block_letters(native.markdown(path.read_bytes(), mode)))
    theirs = subprocess.run(["pandoc", "-f", "docx", "-t", "gfm", f"--track-changes={mode}", str(path)],
                            capture_output=True, text=True, check=True).stdout
    assert ours == "".join(block_letters(theirs))


def _picture_with_alt(alt):
    import io
    import zipfile

    from builders import with_pictures

    data = with_pictures(["Before", (255, 0, 0), "After"])
    if alt is None:
        return data
    src = zipfile.ZipFile(io.BytesIO(data))
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for info in src.infolist():
            part = src.read(info)
            if info.filename == "word/document.xml":
                part = re.sub(rb"(<wp:docPr [^>]*?)/>", rb'\1 descr="' + alt.encode() + rb'"/>', part)
            z.writestr(info, part)
    return out.getvalue()


@pytest.mark.parametrize(
    "alt, expected",
    [
        ("A red square", "Before\n\n![A red square](image1.png)\n\nAfter\n"),
        # A picture without a description leaves nothing to write.
        (None, "Before\n\nAfter\n"),
    ],
)
def test_pictures_are_written_by_their_description_and_part_name(alt, expected):
    assert native.markdown(_picture_with_alt(alt), "all") == expected
