"""Package comparison end to end: pairs built here, each redline read back
through our own accept and reject, which must give the modified and the
original document."""
import io
import json
import zipfile

import docx
import pytest

from quorvel_redlines import _native

from builders import build

LONG = "The quick brown fox jumps over the lazy dog near the river bank"


def story_texts(data):
    """Body paragraphs, table cells, headers and footers as python-docx reads them."""
    d = docx.Document(io.BytesIO(data))
    out = [p.text for p in d.paragraphs]
    for t in d.tables:
        for row in t.rows:
            out.extend(c.text for c in row.cells)
    for s in d.sections:
        out.extend("header:" + p.text for p in s.header.paragraphs)
        out.extend("footer:" + p.text for p in s.footer.paragraphs)
    return out


PAIRS = {
    "words": (dict(paragraphs=["one two three four"]), dict(paragraphs=["one two 3 four five"])),
    "paragraphs": (
        dict(paragraphs=["First paragraph.", "Second paragraph.", "Third paragraph."]),
        dict(paragraphs=["First paragraph.", "A new paragraph.", "Third paragraph."]),
    ),
    "tables": (
        dict(paragraphs=["Before"], table=[["a", "b"], ["c", "d"]]),
        dict(paragraphs=["Before"], table=[["a", "B"], ["c", "d"], ["e", "f"]]),
    ),
    "lists": (
        dict(paragraphs=["Intro"], numbered=["alpha", "beta", "gamma"]),
        dict(paragraphs=["Intro"], numbered=["alpha", "gamma", "delta"]),
    ),
    "headers": (dict(paragraphs=["Body"], header="Old header"), dict(paragraphs=["Body"], header="New header")),
    "header added": (dict(paragraphs=["Body"]), dict(paragraphs=["Body"], header="Added header")),
    "header removed": (dict(paragraphs=["Body"], header="Gone header"), dict(paragraphs=["Body"])),
    "footers": (dict(paragraphs=["Body"], footer="Page footer"), dict(paragraphs=["Body"], footer="Changed footer")),
    "comments": (
        dict(paragraphs=["Body text"], comment=("Commented words", "Check this")),
        dict(paragraphs=["Body text changed"], comment=("Commented words", "Check this")),
    ),
    "moves": (
        dict(paragraphs=[LONG, "Middle paragraph stays.", "Closing words here."]),
        dict(paragraphs=["Middle paragraph stays.", "Closing words here.", LONG]),
    ),
}


def pair(name):
    a, b = PAIRS[name]
    return build(**a), build(**b)


@pytest.mark.parametrize("name", sorted(PAIRS))
def test_accept_all_gives_modified_and_reject_all_gives_original(name):
    original, modified = pair(name)
    redline = _native.compare_documents(original, modified)
    assert story_texts(_native.accept_revisions(redline)) == story_texts(modified)
    assert story_texts(_native.reject_revisions(redline)) == story_texts(original)
    # The engine's internal annotation namespace never reaches a saved part.
    with zipfile.ZipFile(io.BytesIO(redline)) as z:
        assert [n for n in z.namelist() if b"urn:quorvel:annotations" in z.read(n)] == []


def test_same_inputs_give_same_bytes():
    original, modified = pair("paragraphs")
    first = _native.compare_documents(original, modified, "A", "2024-05-06T07:08:09Z")
    assert _native.compare_documents(original, modified, "A", "2024-05-06T07:08:09Z") == first


def test_identical_inputs_give_no_revision():
    original, _ = pair("tables")
    assert _native.get_revisions_json(_native.compare_documents(original, original)) == "[]"
    # Equal content saved twice (different bytes) gives none either.
    again = build(**PAIRS["tables"][0])
    assert _native.get_revisions_json(_native.compare_documents(original, again)) == "[]"


def test_author_and_date_stamp_the_revisions():
    original, modified = pair("words")
    revisions = json.loads(_native.get_revisions_json(_native.compare_documents(original, modified, "Ann")))
    assert {r["author"] for r in revisions} == {"Ann"}
    assert {r["date"] for r in revisions} == {"1970-01-01T00:00:00Z"}
    with pytest.raises(TypeError):
        _native.compare_documents(original, modified, None)


def test_admission_refusal_names_the_side():
    original, _ = pair("words")
    with pytest.raises(_native.QuorvelError, match=r"modified document: "):
        _native.compare_documents(original, b"not a zip")
    with pytest.raises(_native.QuorvelError, match=r"^INPUT_LIMIT.*original document: "):
        _native.compare_documents(original, b"x", input_limits={"max_compressed_bytes": 10})


def test_revision_list_json_of_a_small_document():
    body = ('<w:p><w:ins w:id="1" w:author="A\\&quot;" w:date="d"><w:r><w:t xml:space="preserve">new\t</w:t></w:r></w:ins></w:p>')
    original = build(paragraphs=["x"])
    with zipfile.ZipFile(io.BytesIO(original)) as z:
        parts = {n: z.read(n) for n in z.namelist()}
    main = parts["word/document.xml"].decode()
    start = main.index("<w:body>") + len("<w:body>")
    main = main[:start] + body + main[main.index("<w:sectPr"):]
    parts["word/document.xml"] = main.encode()
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        for n, data in parts.items():
            z.writestr(n, data)
    assert _native.get_revisions_json(out.getvalue()) == (
        '[{"type":"Inserted","author":"A\\\\\\"","date":"d","part":"word/document.xml","moveGroupId":null,'
        '"isMoveSource":null,"formatChange":null,"text":"new\\t"}]')


W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"


def with_footnote(data, body_text, note_text):
    """The package with its body replaced by one paragraph holding a footnote reference."""
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        parts = {n: z.read(n) for n in z.namelist()}
    main = parts["word/document.xml"].decode()
    start = main.index("<w:body>") + len("<w:body>")
    main = (main[:start] + f'<w:p><w:r><w:t>{body_text}</w:t></w:r><w:r><w:rPr><w:rStyle w:val="FootnoteReference"/>'
            '</w:rPr><w:footnoteReference w:id="1"/></w:r></w:p>' + main[main.index("<w:sectPr"):])
    parts["word/document.xml"] = main.encode()
    parts["word/footnotes.xml"] = (
        f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:footnotes xmlns:w="{W}">'
        '<w:footnote w:type="separator" w:id="-1"><w:p><w:r><w:separator/></w:r></w:p></w:footnote>'
        '<w:footnote w:type="continuationSeparator" w:id="0"><w:p><w:r><w:continuationSeparator/></w:r></w:p></w:footnote>'
        f'<w:footnote w:id="1"><w:p><w:r><w:footnoteRef/></w:r><w:r><w:t xml:space="preserve"> {note_text}</w:t></w:r></w:p>'
        '</w:footnote></w:footnotes>').encode()
    rels = parts["word/_rels/document.xml.rels"].decode()
    parts["word/_rels/document.xml.rels"] = rels.replace(
        "</Relationships>",
        '<Relationship Id="rIdFn" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/footnotes" '
        'Target="footnotes.xml"/></Relationships>').encode()
    types = parts["[Content_Types].xml"].decode()
    parts["[Content_Types].xml"] = types.replace(
        "</Types>",
        '<Override PartName="/word/footnotes.xml" ContentType="application/'
        'vnd.openxmlformats-officedocument.wordprocessingml.footnotes+xml"/></Types>').encode()
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for n, data in parts.items():
            z.writestr(n, data)
    return out.getvalue()


def note_texts(data):
    """The texts of the notes the body references, in reference order."""
    import xml.etree.ElementTree as ET
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        body = ET.fromstring(z.read("word/document.xml"))
        notes = ET.fromstring(z.read("word/footnotes.xml"))
    by_id = {n.get(f"{{{W}}}id"): "".join(t.text or "" for t in n.iter(f"{{{W}}}t"))
             for n in notes.iter(f"{{{W}}}footnote")}
    return [by_id.get(r.get(f"{{{W}}}id")) for r in body.iter(f"{{{W}}}footnoteReference")]


def test_notes_accept_and_reject():
    base = build(paragraphs=["x"])
    original = with_footnote(base, "Body text", "Original note words")
    modified = with_footnote(base, "Body text", "Changed note words here")
    redline = _native.compare_documents(original, modified)
    assert note_texts(_native.accept_revisions(redline)) == [" Changed note words here"]
    assert note_texts(_native.reject_revisions(redline)) == [" Original note words"]
    assert story_texts(_native.accept_revisions(redline)) == story_texts(modified)


def test_styles_only_the_modified_defines_are_carried():
    from docx.enum.style import WD_STYLE_TYPE
    original = build(paragraphs=["Plain"])
    d = docx.Document(io.BytesIO(build(paragraphs=["Plain"])))
    d.styles.add_style("Special Note", WD_STYLE_TYPE.PARAGRAPH)
    d.add_paragraph("Styled words", style="Special Note")
    out = io.BytesIO()
    d.save(out)
    modified = out.getvalue()
    accepted = docx.Document(io.BytesIO(_native.accept_revisions(_native.compare_documents(original, modified))))
    assert [(p.text, p.style.name) for p in accepted.paragraphs][-1] == ("Styled words", "Special Note")


def _move_part(data, old, new):
    """The package with part old stored under new, its relationship and content type following."""
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        parts = {n: z.read(n) for n in z.namelist()}
    parts[new] = parts.pop(old)
    short_old, short_new = old.split("/", 1)[1], new.split("/", 1)[1]
    rels = "word/_rels/document.xml.rels"
    parts[rels] = parts[rels].replace(f'Target="{short_old}"'.encode(), f'Target="{short_new}"'.encode())
    parts["[Content_Types].xml"] = parts["[Content_Types].xml"].replace(f"/{old}".encode(), f"/{new}".encode())
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for n, part in parts.items():
            z.writestr(n, part)
    return out.getvalue()


@pytest.mark.parametrize("styles_name", ["word/styles.xml", "word/house-styles.xml"])
def test_styles_and_lists_are_found_through_the_main_part_relationships(styles_name):
    # The original keeps its styles and numbering under other names; the
    # modified document adds a style and a numbered list.
    from docx.enum.style import WD_STYLE_TYPE
    original = _move_part(build(paragraphs=["Plain"]), "word/styles.xml", styles_name)
    original = _move_part(original, "word/numbering.xml", "word/lists.xml")
    d = docx.Document(io.BytesIO(build(paragraphs=["Plain"])))
    d.styles.add_style("Special Note", WD_STYLE_TYPE.PARAGRAPH)
    d.add_paragraph("Styled words", style="Special Note")
    d.add_paragraph("First item", style="List Number")
    out = io.BytesIO()
    d.save(out)
    modified = out.getvalue()
    redline = _native.compare_documents(original, modified)
    with zipfile.ZipFile(io.BytesIO(redline)) as z:
        names = z.namelist()
    assert styles_name in names and "word/lists.xml" in names
    accepted = docx.Document(io.BytesIO(_native.accept_revisions(redline)))
    assert [(p.text, p.style.name) for p in accepted.paragraphs][-2:] == [
        ("Styled words", "Special Note"), ("First item", "List Number")]
    assert story_texts(_native.reject_revisions(redline)) == story_texts(original)


PNG = bytes.fromhex(
    "89504e470d0a1a0a0000000d4948445200000001000000010806000000"
    "1f15c4890000000d49444154789c6360000002000100e221bc330000000049454e44ae426082")


def _with_picture_bullet(data, picture, listed):
    """The package with a picture bullet related from its numbering part as rIdBullet; listed adds a list
    using it and a paragraph in that list."""
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        parts = {n: z.read(n) for n in z.namelist()}
    numbering = parts["word/numbering.xml"].decode()
    start = numbering.index("<w:abstractNum ")
    bullet = ('<w:numPicBullet w:numPicBulletId="0"><w:pict><v:shape id="b1" style="width:9pt;height:9pt">'
              '<v:imagedata r:id="rIdBullet" o:title=""/></v:shape></w:pict></w:numPicBullet>')
    numbering = numbering[:start] + bullet + numbering[start:]
    if listed:
        definition = ('<w:abstractNum w:abstractNumId="77"><w:multiLevelType w:val="singleLevel"/><w:lvl w:ilvl="0">'
                      '<w:start w:val="1"/><w:numFmt w:val="bullet"/><w:lvlText w:val="\u00b7"/>'
                      '<w:lvlPicBulletId w:val="0"/><w:lvlJc w:val="left"/></w:lvl></w:abstractNum>')
        end = numbering.index("<w:num ")
        numbering = (numbering[:end] + definition + numbering[end:]).replace(
            "</w:numbering>", '<w:num w:numId="77"><w:abstractNumId w:val="77"/></w:num></w:numbering>')
        main = parts["word/document.xml"].decode()
        at = main.index("<w:sectPr")
        parts["word/document.xml"] = (main[:at] + '<w:p><w:pPr><w:numPr><w:ilvl w:val="0"/><w:numId w:val="77"/>'
                                      '</w:numPr></w:pPr><w:r><w:t>Pictured item</w:t></w:r></w:p>' + main[at:]).encode()
    parts["word/numbering.xml"] = numbering.encode()
    parts["word/_rels/numbering.xml.rels"] = (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Relationships '
        'xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rIdBullet" '
        'Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/image" '
        'Target="media/bullet.png"/></Relationships>').encode()
    parts["word/media/bullet.png"] = picture
    parts["[Content_Types].xml"] = parts["[Content_Types].xml"].replace(
        b"<Default ", b'<Default Extension="png" ContentType="image/png"/><Default ', 1)
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for n, part in parts.items():
            z.writestr(n, part)
    return out.getvalue()


@pytest.mark.parametrize("original_has_bullet", [False, True])
def test_picture_bullets_carried_with_their_pictures(original_has_bullet):
    # The modified document adds a list whose bullet is a picture; the
    # original may relate another picture under the same relationship id.
    import re
    original = build(paragraphs=["Plain"])
    if original_has_bullet:
        original = _with_picture_bullet(original, PNG + b"original", listed=False)
    modified = _with_picture_bullet(build(paragraphs=["Plain"]), PNG, listed=True)
    redline = _native.compare_documents(original, modified)
    with zipfile.ZipFile(io.BytesIO(redline)) as z:
        numbering = z.read("word/numbering.xml").decode()
        rels = dict(re.findall(r'Id="([^"]+)"[^>]*Target="([^"]+)"', z.read("word/_rels/numbering.xml.rels").decode()))
        bullet_of = dict(re.findall(r'w:numPicBulletId="(\d+)">.*?r:id="([^"]+)"', numbering))
        used = re.search(r'w:abstractNumId="\d+">(?:(?!</w:abstractNum>).)*w:lvlPicBulletId w:val="(\d+)"', numbering)
        assert used
        assert z.read("word/" + rels[bullet_of[used.group(1)]]) == PNG
    assert story_texts(_native.accept_revisions(redline)) == story_texts(modified)
